// The FFT wrapper: transforms against a direct DFT, the round trip, and the
// result codes of its life cycle.
#include "Programming/KyFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace {

// Deterministic samples in [-1, 1).
void Fill(float* samples, int size, uint32_t seed)
{
    uint32_t state = seed * 2654435761u + 1;
    for (int i = 0; i < 2 * size; ++i)
    {
        state = state * 1664525u + 1013904223u;
        samples[i] = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
}

// Bin k of the DFT with the given exponent sign, in double precision.
std::complex<double> Dft(const float* in, int size, int k, double sign)
{
    std::complex<double> sum = 0;
    const double step = sign * 2.0 * M_PI * k / size;
    for (int n = 0; n < size; ++n)
    {
        // Reduce k*n first so that the angle stays exact for large sizes.
        double angle = step / k * static_cast<double>((static_cast<int64_t>(k) * n) % size);
        sum += std::complex<double>(in[2 * n], in[2 * n + 1]) * std::polar(1.0, k == 0 ? 0.0 : angle);
    }
    return sum;
}

TEST(KyFftTest, MatchesADirectDftInBothDirections)
{
    for (int bits = 1; bits <= 16; ++bits)
        for (bool inverse : {false, true})
        {
            const int size = 1 << bits;
            KyFft fft;
            ASSERT_EQ(NURVO_OK, fft.Init(size, inverse)) << size;
            Fill(fft.InputBuffer(), size, static_cast<uint32_t>(bits));
            ASSERT_EQ(NURVO_OK, fft.DoFft());
            // Every bin of the small sizes, a spread of bins of the large ones.
            const int stride = size <= 1024 ? 1 : size / 64 + 1;
            const double tolerance = 1e-6 * (bits + 1) * std::sqrt(static_cast<double>(size)) * 8;
            for (int k = 0; k < size; k += stride)
            {
                std::complex<double> want = Dft(fft.InputBuffer(), size, k, inverse ? 1.0 : -1.0);
                std::complex<double> got(fft.OutputBuffer()[2 * k], fft.OutputBuffer()[2 * k + 1]);
                ASSERT_LT(std::abs(got - want), tolerance) << "size " << size << " bin " << k
                                                           << (inverse ? " inverse" : " forward");
            }
        }
}

TEST(KyFftTest, ForwardThenInverseGivesTheInputTimesTheSize)
{
    const int size = 4096;
    KyFft forward;
    KyFft inverse;
    ASSERT_EQ(NURVO_OK, forward.Init(size, false));
    ASSERT_EQ(NURVO_OK, inverse.Init(size, true));
    Fill(forward.InputBuffer(), size, 7);
    ASSERT_EQ(NURVO_OK, forward.DoFft());
    std::copy(forward.OutputBuffer(), forward.OutputBuffer() + 2 * size, inverse.InputBuffer());
    ASSERT_EQ(NURVO_OK, inverse.DoFft());
    for (int i = 0; i < 2 * size; ++i)
        ASSERT_NEAR(forward.InputBuffer()[i] * size, inverse.OutputBuffer()[i], 2e-2) << i;
}

TEST(KyFftTest, ResultCodesOfItsLifeCycle)
{
    KyFft fft;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, fft.DoFft());
    for (int size : {0, 6, -8, 12, 1000})
        EXPECT_EQ(NURVO_E_INVALID_SIZE, fft.Init(size, false)) << size;
    // The kit refuses a single point: nothing is left behind.
    EXPECT_EQ(NURVO_E_OUT_OF_MEM, fft.Init(1, false));
    EXPECT_EQ(nullptr, fft.InputBuffer());
    EXPECT_EQ(nullptr, fft.OutputBuffer());
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, fft.DoFft());

    ASSERT_EQ(NURVO_OK, fft.Init(8, false));
    EXPECT_EQ(NURVO_E_INIT_ERROR, fft.Init(8, true));
    EXPECT_EQ(NURVO_E_INIT_ERROR, fft.Init(16, false));
    // Still the first transform: a forward one of 8 points.
    Fill(fft.InputBuffer(), 8, 3);
    ASSERT_EQ(NURVO_OK, fft.DoFft());
    EXPECT_NEAR(Dft(fft.InputBuffer(), 8, 1, -1.0).imag(), fft.OutputBuffer()[3], 1e-5);

    fft.CleanUp();
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, fft.DoFft());
    EXPECT_EQ(NURVO_OK, fft.Init(2, true));
    fft.InputBuffer()[0] = 1;
    fft.InputBuffer()[1] = 0;
    fft.InputBuffer()[2] = 0;
    fft.InputBuffer()[3] = 1;
    ASSERT_EQ(NURVO_OK, fft.DoFft());
    EXPECT_FLOAT_EQ(1, fft.OutputBuffer()[0]);
    EXPECT_FLOAT_EQ(1, fft.OutputBuffer()[1]);
    EXPECT_FLOAT_EQ(1, fft.OutputBuffer()[2]);
    EXPECT_FLOAT_EQ(-1, fft.OutputBuffer()[3]);
}

TEST(KyFftTest, BufferSizesDoNotWrapAt32Bits)
{
    size_t bytes = 0;
    ASSERT_TRUE(KyFft::BufferBytes(1 << 28, bytes));
    EXPECT_EQ(static_cast<uint64_t>(1) << 31, static_cast<uint64_t>(bytes));
    ASSERT_TRUE(KyFft::BufferBytes(1 << 30, bytes));
    EXPECT_EQ(static_cast<uint64_t>(1) << 33, static_cast<uint64_t>(bytes));
    EXPECT_FALSE(KyFft::BufferBytes(-2, bytes));
}

} // namespace
