// The raw SDI split and merge of every transform class against the pixel
// conversions' reference 4K kernels, line by line: the same four link lines
// from a 10-bit 4K line, and the same 4K line back.
#include "MxTransformTestUtil.h"

#include "MatrixData/MxTransformLines.h"
#include "PixelConversion/PxCnvKernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace MxTransformTest;

namespace {

using PixelConversions::PxCnvInOut;

// Unpacks n ten-bit symbols so that lines are compared by value. When n * 10 is no multiple of 8,
// the last byte has bits that belong to no symbol, and a byte comparison would depend on them.
std::vector<uint16_t> Symbols(const uint8_t* line, int n)
{
    std::vector<uint16_t> v(static_cast<size_t>(n));
    Zod1_0::MxLines::Unpack10(line, 0, v.data(), n);
    return v;
}

// Each class splits a random frame into four links and merges them back. Both results are checked
// line by line against the reference kernels, and the merged frame against the source.
TEST(MxTransformSharedKernels, RawSdiSplitAndMergeEqualThePixelConversionKernels)
{
    std::mt19937 rng(17);
    const int lines = 3;
    for (MxTransform::Isa isa : RunnableIsas())
    {
        std::unique_ptr<MxTransform> t(MxTransform::NewInstance(isa));
        // whole vector steps, a remainder of 8 and 16 symbols, 4K lines
        for (int symbols : {8, 24, 96, 136, 3840 * 2, 4096 * 2})
        {
            SCOPED_TRACE(testing::Message() << "class " << isa << ", " << symbols << " symbols");
            // A link carries a quarter of the symbols of each line: 136 symbols give 34 per link,
            // 340 bits, so that link line ends in the middle of a byte.
            const int linkSymbols = symbols / 4;
            const size_t lineBytes = size_t(Zod1_0::MxLines::Bytes10(symbols));
            const size_t linkBytes = size_t(Zod1_0::MxLines::Bytes10(linkSymbols));
            std::vector<uint8_t> frame(lineBytes * lines);
            for (uint8_t& b : frame)
                b = uint8_t(rng());
            std::vector<std::vector<uint8_t>> links(4, std::vector<uint8_t>(linkBytes * lines));
            KyPlaneDescs ld;
            // The position in the vector is the link number, and the descriptors point into links,
            // which must stay in place until the last comparison.
            for (auto& l : links)
                ld.push_back(KyPlaneDesc(l.data(), linkSymbols, lines));
            t->S425SplitSdi_422Uyvy_10B(KyPlaneDesc(frame.data(), symbols, lines), ld);

            std::vector<uint8_t> merged(frame.size(), 0);
            t->S425MergeToSdi_422Uyvy_10B(ld, KyPlaneDesc(merged.data(), symbols, lines));
            for (int i = 0; i < lines; i++)
            {
                // the reference demultiplexer of the pixel conversions
                std::vector<std::vector<uint8_t>> ref(4, std::vector<uint8_t>(linkBytes, 0));
                // The reference gets one line at a time, so its pointers advance by i lines, while
                // the class under test got all three lines in one call.
                PxCnvInOut io;
                io.m_NumInPlanes = 1;
                io.m_InPlanes[0] = {1, {frame.data() + i * lineBytes}, symbols};
                io.m_NumOutPlanes = 1;
                io.m_OutPlanes[0] = {4, {ref[0].data(), ref[1].data(), ref[2].data(), ref[3].data()}, linkSymbols};
                PixelConversions::Demux4k_Uyvy10_Ref(io);
                for (int k = 0; k < 4; k++)
                    ASSERT_EQ(Symbols(ref[size_t(k)].data(), linkSymbols),
                              Symbols(links[size_t(k)].data() + i * linkBytes, linkSymbols))
                        << "line " << i << ", link " << k;

                // The reference merge reads the links the tested split wrote, the same input the
                // tested merge had.
                std::vector<uint8_t> back(lineBytes, 0);
                PxCnvInOut mux;
                mux.m_NumInPlanes = 1;
                mux.m_InPlanes[0] = {4,
                                     {links[0].data() + i * linkBytes, links[1].data() + i * linkBytes,
                                      links[2].data() + i * linkBytes, links[3].data() + i * linkBytes},
                                     linkSymbols};
                mux.m_NumOutPlanes = 1;
                mux.m_OutPlanes[0] = {1, {back.data()}, symbols};
                PixelConversions::Mux4k_Uyvy10_Ref(mux);
                ASSERT_EQ(Symbols(back.data(), symbols), Symbols(merged.data() + i * lineBytes, symbols))
                    << "line " << i;
                // Closes the round trip: split and merge together must give back the symbols of
                // the random source.
                ASSERT_EQ(Symbols(frame.data() + i * lineBytes, symbols), Symbols(merged.data() + i * lineBytes, symbols))
                    << "line " << i;
            }
        }
    }
}

} // namespace
