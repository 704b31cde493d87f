// The kit's FFT where FFTW is not at hand (the Windows build): an iterative
// radix-2 transform over the power-of-two sizes the kit serves, with the
// signs and scaling of FFTW's (forward e^-i, inverse e^+i, neither scaled).
//
// Each context keeps its twiddle factors, its bit-reversal table and one
// array of its own, through which a transform goes when its input and output
// overlap.
#include "dvbmd.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

struct fft2_ctx
{
    int m_Size = 0;
    std::vector<float> m_Twiddle;   // size/2 pairs cos, sin of the direction's sign
    std::vector<uint32_t> m_Reverse;
    std::vector<float> m_Copy;
};

namespace {

constexpr double Pi = 3.14159265358979323846;

bool Overlap(const float* a, const float* b, size_t floats)
{
    const uintptr_t x = reinterpret_cast<uintptr_t>(a);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = floats * sizeof(float);
    return x < y + bytes && y < x + bytes;
}

} // namespace

extern "C" fft2_ctx* fft2_init(int size, int mode)
{
    if (size < 2 || (size & (size - 1)) != 0 || (mode != FFT2_FORWARD && mode != FFT2_INVERSE))
        return nullptr;
    if (static_cast<uint64_t>(size) > SIZE_MAX / (2 * sizeof(float)))
        return nullptr;
    fft2_ctx* ctx = new (std::nothrow) fft2_ctx;
    if (ctx == nullptr)
        return nullptr;
    try
    {
        ctx->m_Size = size;
        const double sign = mode == FFT2_FORWARD ? -1.0 : 1.0;
        ctx->m_Twiddle.resize(static_cast<size_t>(size));
        for (int k = 0; k < size / 2; ++k)
        {
            const double angle = 2.0 * Pi * k / size;
            ctx->m_Twiddle[2 * static_cast<size_t>(k)] = static_cast<float>(std::cos(angle));
            ctx->m_Twiddle[2 * static_cast<size_t>(k) + 1] = static_cast<float>(sign * std::sin(angle));
        }
        int bits = 0;
        while ((1 << bits) < size)
            ++bits;
        ctx->m_Reverse.resize(static_cast<size_t>(size));
        for (uint32_t i = 0; i < static_cast<uint32_t>(size); ++i)
        {
            uint32_t r = 0;
            for (int b = 0; b < bits; ++b)
                r |= ((i >> b) & 1u) << (bits - 1 - b);
            ctx->m_Reverse[i] = r;
        }
        ctx->m_Copy.resize(2 * static_cast<size_t>(size));
    }
    catch (const std::bad_alloc&)
    {
        delete ctx;
        return nullptr;
    }
    return ctx;
}

extern "C" void fft2_ocalc(fft2_ctx* ctx, const float* in, float* out, float* work)
{
    (void)work;
    if (ctx == nullptr || in == nullptr || out == nullptr)
        return;
    const size_t n = static_cast<size_t>(ctx->m_Size);
    if (Overlap(in, out, 2 * n))
    {
        std::memcpy(ctx->m_Copy.data(), in, 2 * n * sizeof(float));
        in = ctx->m_Copy.data();
    }
    for (size_t i = 0; i < n; ++i)
    {
        const size_t r = ctx->m_Reverse[i];
        out[2 * r] = in[2 * i];
        out[2 * r + 1] = in[2 * i + 1];
    }
    const float* w = ctx->m_Twiddle.data();
    for (size_t half = 1; half < n; half *= 2)
    {
        const size_t step = n / (2 * half);
        for (size_t start = 0; start < n; start += 2 * half)
        {
            for (size_t k = 0; k < half; ++k)
            {
                const float wr = w[2 * k * step];
                const float wi = w[2 * k * step + 1];
                float* a = out + 2 * (start + k);
                float* b = out + 2 * (start + k + half);
                const float tr = b[0] * wr - b[1] * wi;
                const float ti = b[0] * wi + b[1] * wr;
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
        }
    }
}

extern "C" void fft2_end(fft2_ctx* ctx)
{
    delete ctx;
}
