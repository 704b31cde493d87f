// The kit's FFT: refused sizes and modes, and buffers that the plan cannot
// take directly (the same buffer in and out, odd alignment).
#include "dvbmd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(DvbMdFftTest, RefusesSizesAndModesItCannotServe)
{
    for (int size : {0, 1, 3, 6, 12, -4})
        EXPECT_EQ(nullptr, fft2_init(size, FFT2_FORWARD)) << size;
    for (int mode : {0, 1, 4, -1})
        EXPECT_EQ(nullptr, fft2_init(8, mode)) << mode;
    fft2_end(nullptr);
}

TEST(DvbMdFftTest, AnyBuffersGiveTheSameTransform)
{
    const int size = 256;
    fft2_ctx* ctx = fft2_init(size, FFT2_INVERSE);
    ASSERT_NE(nullptr, ctx);
    float* in = static_cast<float*>(dvbmd_malloc(2 * size * sizeof(float)));
    float* out = static_cast<float*>(dvbmd_malloc(2 * size * sizeof(float)));
    for (int i = 0; i < 2 * size; ++i)
        in[i] = static_cast<float>((i * 37) % 101) / 50.0f - 1.0f;
    fft2_ocalc(ctx, in, out, nullptr);

    // In place.
    std::vector<float> same(in, in + 2 * size);
    fft2_ocalc(ctx, same.data(), same.data(), nullptr);
    EXPECT_EQ(0, std::memcmp(out, same.data(), same.size() * sizeof(float)));

    // One float off the alignment of the kit's allocator.
    std::vector<float> shifted(2 * size + 2);
    std::vector<float> shiftedOut(2 * size + 2);
    std::memcpy(shifted.data() + 1, in, 2 * size * sizeof(float));
    fft2_ocalc(ctx, shifted.data() + 1, shiftedOut.data() + 1, nullptr);
    for (int i = 0; i < 2 * size; ++i)
        ASSERT_NEAR(out[i], shiftedOut[static_cast<size_t>(i) + 1], 1e-4) << i;

    dvbmd_free(in);
    dvbmd_free(out);
    fft2_end(ctx);
}

} // namespace
