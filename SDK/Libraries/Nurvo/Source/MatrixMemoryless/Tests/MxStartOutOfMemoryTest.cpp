// A start of the memoryless process that runs out of memory: each of the
// allocations the start makes on its caller's thread fails in turn, and the
// start answers NURVO_E_OUT_OF_MEM, no exception leaves it, and the process
// is as it was (idle, nothing of the start kept, the next start whole).
#include "AllocationFaultsNew.h"
#include "MxProcessCoreRig.h"

#include <gtest/gtest.h>

namespace {

void OomNoop(KyMxData*, void*) {}

TEST(MxStartOutOfMemory, EachAllocationOfAStartMayFail)
{
    // An input row and an output row with audio, two phases and a history:
    // frames with data objects and buffers of their own.
    PcProcess p;
    ASSERT_EQ(p.AttachRowToInput(0, PcPort()), NURVO_OK);
    ASSERT_EQ(p.AttachRowToOutput(1, PcPort(), 0), NURVO_OK);
    KyMxRowConfig row = PcRowConfig(3);
    row.m_AudioEnable = true;
    row.m_AudioDefault.m_Enable = true;
    ASSERT_EQ(p.SetRowConfig(0, row), NURVO_OK);
    ASSERT_EQ(p.SetRowConfig(1, row), NURVO_OK);
    ASSERT_EQ(p.AddMatrixCbFunc(OomNoop, nullptr), NURVO_OK);
    ASSERT_EQ(p.SetNumPhases(2), NURVO_OK);

    const long count = AllocationFaults::CountedAllocations([&p] { return p.Start(); });
    ASSERT_GT(count, 100);
    const int made = p.Row(1)->m_Cache.NumCollections();
    ASSERT_EQ(p.Stop(), NURVO_OK);

    // Some hundred starts, their failures spread over all the allocations.
    AllocationFaults::EachAllocationFails(
        count, 100, [&p] { return p.Start(); }, [&p] { return p.Stop(); },
        [&p]
        {
            EXPECT_FALSE(p.IsStarted());
            EXPECT_EQ(p.State(), 0);
            EXPECT_EQ(p.m_Record.m_StageThreads, 0);
            for (int r = 0; r < 2; r++)
                EXPECT_EQ(p.Row(r) == nullptr ? 0 : p.Row(r)->m_Cache.NumCollections(), 0) << "row " << r;
        });
    // The process is whole: the next start makes everything anew.
    ASSERT_EQ(p.Start(), NURVO_OK);
    EXPECT_EQ(p.Row(1)->m_Cache.NumCollections(), made);
    ASSERT_EQ(p.Stop(), NURVO_OK);
}

} // namespace
