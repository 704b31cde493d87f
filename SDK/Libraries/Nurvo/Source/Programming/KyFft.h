// A complex FFT of a power-of-two size over the modulation kit's transform:
// fill InputBuffer, call DoFft, read OutputBuffer. A sample is two floats,
// real part first. With the direction flag set the transform is the kit's
// inverse (exponent +), else its forward one (exponent -); neither scales,
// so a forward then an inverse transform returns the input times the size.
#ifndef NURVO_PROGRAMMING_KYFFT_H
#define NURVO_PROGRAMMING_KYFFT_H

#include "Nurvo.h"

#include <cstddef>

struct fft2_ctx;

class KyFft
{
public:
    KyFft() = default;
    ~KyFft();
    KyFft(const KyFft&) = delete;
    KyFft& operator=(const KyFft&) = delete;

    // NURVO_E_INIT_ERROR when initialised already; NURVO_E_INVALID_SIZE for a
    // size that is not a power of two; NURVO_E_OUT_OF_MEM when the kit refuses
    // the size or a buffer cannot be had (the object is left clean).
    NURVO_RESULT Init(int size, bool inverse);
    // NURVO_E_NOT_INITIALIZED before Init.
    NURVO_RESULT DoFft();
    // Releases buffers and context; Init may follow.
    void CleanUp();

    float* InputBuffer() const { return m_pInput; }
    float* OutputBuffer() const { return m_pOutput; }
    int Size() const { return m_Size; }

    // The bytes of one buffer of size samples, computed without overflow;
    // false when they exceed what the host can address.
    static bool BufferBytes(int size, size_t& bytes);

private:
    int m_Size = 0;
    fft2_ctx* m_pContext = nullptr;
    float* m_pInput = nullptr;
    float* m_pOutput = nullptr;
    float* m_pWork = nullptr;
};

#endif // NURVO_PROGRAMMING_KYFFT_H
