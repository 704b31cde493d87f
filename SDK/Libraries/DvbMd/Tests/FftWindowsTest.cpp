// The kit's own FFT of the Windows build (no FFTW there): every size the
// kit serves against the plain discrete Fourier transform, in both
// directions and for buffers in place, with FFTW's signs and no scaling.
#include "dvbmd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

std::vector<std::complex<double>> Dft(const std::vector<float>& in, int sign)
{
    const size_t n = in.size() / 2;
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < n; ++j)
            out[k] += std::complex<double>(in[2 * j], in[2 * j + 1]) *
                      std::polar(1.0, sign * 2.0 * 3.14159265358979323846 * double(j * k % n) / double(n));
    return out;
}

TEST(DvbMdFftWindowsTest, EverySizeAgainstTheDiscreteTransform)
{
    for (int size : {2, 4, 8, 64, 512, 2048})
        for (int mode : {FFT2_FORWARD, FFT2_INVERSE})
        {
            std::vector<float> in(2 * static_cast<size_t>(size));
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<float>((i * 37 + 11) % 101) / 50.0f - 1.0f;
            const auto expected = Dft(in, mode == FFT2_FORWARD ? -1 : 1);
            fft2_ctx* ctx = fft2_init(size, mode);
            ASSERT_NE(nullptr, ctx) << size;
            std::vector<float> out(in.size());
            fft2_ocalc(ctx, in.data(), out.data(), nullptr);
            std::vector<float> same = in;
            fft2_ocalc(ctx, same.data(), same.data(), nullptr);
            fft2_end(ctx);
            const double tolerance = 1e-4 * size;
            for (int k = 0; k < size; ++k)
            {
                ASSERT_NEAR(expected[k].real(), out[2 * k], tolerance) << size << " " << mode << " " << k;
                ASSERT_NEAR(expected[k].imag(), out[2 * k + 1], tolerance) << size << " " << mode << " " << k;
                ASSERT_EQ(out[2 * k], same[2 * k]);
                ASSERT_EQ(out[2 * k + 1], same[2 * k + 1]);
            }
        }
    // Sizes and modes it refuses, as the FFTW form does.
    for (int size : {0, 1, 3, 6, 12, -4})
        EXPECT_EQ(nullptr, fft2_init(size, FFT2_FORWARD)) << size;
    EXPECT_EQ(nullptr, fft2_init(8, 0));
    fft2_end(nullptr);
}

} // namespace
