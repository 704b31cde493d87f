/*
 * Runs a power-of-two complex FFT and owns the memory for it. Init obtains a context and three
 * buffers of equal size, DoFft transforms from the input to the output buffer with the third as
 * work space, and CleanUp gives everything back. A non-null context marks an initialised object:
 * Init refuses to run on one and DoFft demands one.
 */
#include "Programming/KyFft.h"

#include "dvbmd.h"

#include <cstdint>

KyFft::~KyFft()
{
    CleanUp();
}

bool KyFft::BufferBytes(int size, size_t& bytes)
{
    if (size < 0)
        return false;
    // A sample is two 4-byte floats, so 1024 samples take 8192 bytes. The product is formed in 64
    // bits because it could wrap in a 32-bit size_t.
    uint64_t wanted = static_cast<uint64_t>(size) * 8u;
    if (wanted > SIZE_MAX)
        return false;
    bytes = static_cast<size_t>(wanted);
    return true;
}

NURVO_RESULT KyFft::Init(int size, bool inverse)
{
    if (m_pContext != nullptr)
        return NURVO_E_INIT_ERROR;
    if (size <= 0)
        return NURVO_E_INVALID_SIZE;
    // Halves the size until it is odd; only a power of two ends at 1. 8 is accepted, while 12 ends
    // at 3 and is refused. Zero would never become odd, which is why it is rejected above.
    unsigned odd = static_cast<unsigned>(size);
    while ((odd & 1u) == 0)
        odd >>= 1;
    if (odd != 1)
        return NURVO_E_INVALID_SIZE;

    size_t bytes = 0;
    if (BufferBytes(size, bytes))
    {
        m_pContext = fft2_init(size, inverse ? FFT2_INVERSE : FFT2_FORWARD);
        m_pInput = static_cast<float*>(dvbmd_malloc(bytes));
        m_pOutput = static_cast<float*>(dvbmd_malloc(bytes));
        m_pWork = static_cast<float*>(dvbmd_malloc(bytes));
    }
    // One test covers all four acquisitions, since CleanUp releases whichever of them succeeded
    // and skips null pointers.
    if (m_pContext == nullptr || m_pInput == nullptr || m_pOutput == nullptr || m_pWork == nullptr)
    {
        CleanUp();
        return NURVO_E_OUT_OF_MEM;
    }
    m_Size = size;
    return NURVO_OK;
}

NURVO_RESULT KyFft::DoFft()
{
    if (m_pContext == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    fft2_ocalc(m_pContext, m_pInput, m_pOutput, m_pWork);
    return NURVO_OK;
}

void KyFft::CleanUp()
{
    for (float** buffer : {&m_pInput, &m_pOutput, &m_pWork})
        if (*buffer != nullptr)
        {
            dvbmd_free(*buffer);
            *buffer = nullptr;
        }
    if (m_pContext != nullptr)
    {
        fft2_end(m_pContext);
        m_pContext = nullptr;
    }
    m_Size = 0;
}
