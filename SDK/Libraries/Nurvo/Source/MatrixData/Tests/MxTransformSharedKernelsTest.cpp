// The raw SDI interleave of the transforms and the pixel conversions' 4K
// line kernels agree: the same four link lines from one 10-bit 4K line, and
// the same 4K line back.
#include "MatrixData/MxTransformLines.h"
#include "PixelConversion/PxLineKernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(MxTransformSharedKernels, RawSdiSplitAndMergeEqualThePixelConversionKernels)
{
    std::mt19937 rng(17);
    for (int symbols : {8, 96, 3840 * 2, 4096 * 2})
    {
        const size_t lineBytes = (static_cast<size_t>(symbols) * 10 + 7) / 8;
        const size_t linkBytes = (static_cast<size_t>(symbols / 4) * 10 + 7) / 8;
        std::vector<uint8_t> line(lineBytes);
        for (uint8_t& b : line)
            b = static_cast<uint8_t>(rng());
        std::vector<std::vector<uint8_t>> ours(4, std::vector<uint8_t>(linkBytes, 0)),
            theirs(4, std::vector<uint8_t>(linkBytes, 0));
        uint8_t* oursPtr[4] = {ours[0].data(), ours[1].data(), ours[2].data(), ours[3].data()};
        uint8_t* theirsPtr[4] = {theirs[0].data(), theirs[1].data(), theirs[2].data(), theirs[3].data()};
        Zod1_0::MxLines::Demux4kLine(line.data(), oursPtr, symbols, Zod1_0::MxLines::C10);
        PxLine::Demux4k(line.data(), theirsPtr, symbols);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(theirs[k], ours[k]) << symbols << " symbols, link " << k;

        std::vector<uint8_t> mergedOurs(lineBytes, 0), mergedTheirs(lineBytes, 0);
        const uint8_t* in[4] = {ours[0].data(), ours[1].data(), ours[2].data(), ours[3].data()};
        Zod1_0::MxLines::Mux4kLine(oursPtr, mergedOurs.data(), symbols, Zod1_0::MxLines::C10);
        PxLine::Mux4k(in, mergedTheirs.data(), symbols);
        EXPECT_EQ(mergedTheirs, mergedOurs) << symbols;
        EXPECT_EQ(line, mergedOurs) << symbols;
    }
}

} // namespace
