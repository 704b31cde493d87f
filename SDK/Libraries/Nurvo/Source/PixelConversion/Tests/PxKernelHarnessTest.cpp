// Every fast kernel of every catalogue entry against the entry's reference,
// on random lines between guard pages, for every width class, phase and
// both placements of the lines against the guards.
#include "PxHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using namespace PxTest;

// Pixel widths: below one vector step, one step, a step and a pair, the
// widths of real lines and widths that are not a multiple of 6 or 48.
const int kWidths[] = {2, 4, 6, 8, 10, 12, 14, 16, 18, 22, 24, 26, 32, 34, 48, 50, 64, 66, 180,
                       360, 720, 1280, 1282, 1918, 1920, 3840, 4096};

TEST(PxKernelHarness, EveryFastKernelWritesWhatItsReferenceWrites)
{
    std::mt19937 rng(20261218);
    int cases = 0;
    for (const Candidate& c : Candidates())
    {
        if (!Runs(c.m_Set))
            continue;
        const int granule = PixelGranularity(*c.m_Entry);
        for (const auto& pair : c.m_Entry->m_FmtPairs)
            for (int width : kWidths)
            {
                if (width % granule != 0)
                    continue;
                for (int phase = 0; phase < c.m_Entry->m_NumPhases; ++phase)
                    for (auto placement : {GuardedBuffer::AT_END, GuardedBuffer::AT_START})
                    {
                        const std::string err = RunCase(c, pair, width, phase, placement, rng);
                        ++cases;
                        ASSERT_EQ(err, "") << c.m_Name << " " << KyMxPixelFormatProps::ToName(pair.first) << " -> "
                                           << KyMxPixelFormatProps::ToName(pair.second) << " width " << width
                                           << " phase " << phase << (placement == GuardedBuffer::AT_END ? " at end" : " at start");
                    }
            }
    }
    EXPECT_GT(cases, 0);
}

// The 4K multiplexers and demultiplexers given counts that are not whole
// groups convert the whole groups and leave the symbols after them as they
// were, as their references do: counts below one vector step, vector steps
// followed by an incomplete group, 4K lines with an incomplete group.
TEST(PxKernelHarness, FourKKernelsLeaveAnIncompleteGroupAsItWas)
{
    std::mt19937 rng(20261219);
    // Symbols of the multiplexed line.
    const int kCounts[] = {12, 20, 24, 44, 52, 7688, 7692};
    int cases = 0;
    for (const Candidate& c : Candidates())
    {
        const PxCnvMetadata& e = *c.m_Entry;
        const bool demux = Has(e, PRIM_DEMUX4K) || Has(e, PRIM_DEMUX4K2SI);
        const bool twoSample = Has(e, PRIM_DEMUX4K2SI) || Has(e, PRIM_MUX4K2SI);
        if (!Runs(c.m_Set) || (!demux && !twoSample && !Has(e, PRIM_MUX4K)))
            continue;
        for (int n : kCounts)
        {
            Geometry g = GeometryOf(e, e.m_FmtPairs[0], 2);
            PlaneSpec& muxed = demux ? g.m_In[0] : g.m_Out[0];
            PlaneSpec& sub = demux ? g.m_Out[0] : g.m_In[0];
            muxed.m_Symbols = n;
            sub.m_Symbols = n / sub.m_Lines;
            for (auto placement : {GuardedBuffer::AT_END, GuardedBuffer::AT_START})
            {
                ++cases;
                ASSERT_EQ(RunGeometry(c, g, 0, placement, rng, n % (twoSample ? 16 : 8) == 0), "")
                    << c.m_Name << " count " << n << (placement == GuardedBuffer::AT_END ? " at end" : " at start");
            }
        }
    }
    EXPECT_GT(cases, 0);
}

} // namespace
