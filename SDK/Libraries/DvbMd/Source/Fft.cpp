// The kit's FFT over FFTW 3 in single precision.
//
// Each context holds one plan made for its size and direction on two arrays
// of its own. Buffers that the plan may take directly (distinct, and aligned
// as the planning arrays) are transformed in place of those; any others go
// through the context's arrays.
#include "dvbmd.h"

#include <fftw3.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

struct fft2_ctx
{
    int m_Size = 0;
    fftwf_plan m_Plan = nullptr;
    fftwf_complex* m_pIn = nullptr;
    fftwf_complex* m_pOut = nullptr;
};

namespace {

// The FFTW planner is not reentrant.
std::mutex& PlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

void Free(fft2_ctx* ctx)
{
    {
        std::lock_guard<std::mutex> guard(PlannerMutex());
        if (ctx->m_Plan != nullptr)
            fftwf_destroy_plan(ctx->m_Plan);
    }
    fftwf_free(ctx->m_pIn);
    fftwf_free(ctx->m_pOut);
    delete ctx;
}

bool Direct(const fft2_ctx* ctx, const float* in, const float* out)
{
    return in != out && fftwf_alignment_of(const_cast<float*>(in)) == fftwf_alignment_of(&ctx->m_pIn[0][0]) &&
           fftwf_alignment_of(const_cast<float*>(out)) == fftwf_alignment_of(&ctx->m_pOut[0][0]);
}

} // namespace

extern "C" fft2_ctx* fft2_init(int size, int mode)
{
    if (size < 2 || (size & (size - 1)) != 0 || (mode != FFT2_FORWARD && mode != FFT2_INVERSE))
        return nullptr;
    if (static_cast<uint64_t>(size) > SIZE_MAX / sizeof(fftwf_complex))
        return nullptr;
    fft2_ctx* ctx = new (std::nothrow) fft2_ctx;
    if (ctx == nullptr)
        return nullptr;
    ctx->m_Size = size;
    size_t bytes = static_cast<size_t>(size) * sizeof(fftwf_complex);
    ctx->m_pIn = static_cast<fftwf_complex*>(fftwf_malloc(bytes));
    ctx->m_pOut = static_cast<fftwf_complex*>(fftwf_malloc(bytes));
    if (ctx->m_pIn != nullptr && ctx->m_pOut != nullptr)
    {
        // FFTW_ESTIMATE leaves the arrays untouched.
        std::lock_guard<std::mutex> guard(PlannerMutex());
        ctx->m_Plan = fftwf_plan_dft_1d(size, ctx->m_pIn, ctx->m_pOut,
                                        mode == FFT2_FORWARD ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
    }
    if (ctx->m_Plan == nullptr)
    {
        Free(ctx);
        return nullptr;
    }
    return ctx;
}

extern "C" void fft2_ocalc(fft2_ctx* ctx, const float* in, float* out, float* work)
{
    (void)work;
    if (ctx == nullptr || in == nullptr || out == nullptr)
        return;
    if (Direct(ctx, in, out))
    {
        // New-array execution: the plan's arrays only told it the alignment.
        fftwf_execute_dft(ctx->m_Plan, reinterpret_cast<fftwf_complex*>(const_cast<float*>(in)),
                          reinterpret_cast<fftwf_complex*>(out));
        return;
    }
    size_t bytes = static_cast<size_t>(ctx->m_Size) * sizeof(fftwf_complex);
    std::memmove(ctx->m_pIn, in, bytes);
    fftwf_execute(ctx->m_Plan);
    std::memcpy(out, ctx->m_pOut, bytes);
}

extern "C" void fft2_end(fft2_ctx* ctx)
{
    if (ctx != nullptr)
        Free(ctx);
}
