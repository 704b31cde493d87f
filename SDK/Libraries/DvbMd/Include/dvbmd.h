// The modulation kit: modulator and demodulator descriptors, parameter
// blocks, modulation, rate queries, validators, FFT and allocation.
#ifndef DVBMD_H
#define DVBMD_H

#include <cstddef>

extern "C" {

// ---- Allocation ------------------------------------------------------------
// Memory handed to and taken from the kit.
void* dvbmd_malloc(size_t bytes);
void* dvbmd_mallocz(size_t bytes);
void dvbmd_free(void* p);

// ---- FFT -------------------------------------------------------------------
// Complex transforms of a power-of-two number of points; a sample is two
// floats, real part first. Mode FFT2_FORWARD computes
//   out[k] = sum over n of in[n] * exp(-2 pi i k n / size),
// mode FFT2_INVERSE the same with exp(+2 pi i k n / size). Neither scales:
// a forward then an inverse transform returns the input times size.
enum
{
    FFT2_FORWARD = 2,
    FFT2_INVERSE = 3,
};
typedef struct fft2_ctx fft2_ctx;

// A context for size points, or null: for a size that is not a power of two
// of at least 2 (0, 1 and odd sizes among them), an unknown mode, or memory
// that cannot be had.
fft2_ctx* fft2_init(int size, int mode);
// Transforms size samples of in into out. in and out may be the same buffer
// and need no particular alignment; work is room for size samples that the
// transform may use, or null.
void fft2_ocalc(fft2_ctx* ctx, const float* in, float* out, float* work);
// Frees the context (null is allowed).
void fft2_end(fft2_ctx* ctx);

} // extern "C"

#endif
