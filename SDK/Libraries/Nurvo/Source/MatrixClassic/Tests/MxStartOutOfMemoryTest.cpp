// A start of the classic process on /dev/Orb7 that runs out of memory: each
// of the allocations the start makes on its caller's thread fails in turn,
// and the start answers NURVO_E_OUT_OF_MEM, no exception leaves it, and the
// process is as it was (idle, no thread, frame or cache of the start kept,
// the next start whole).
#include "AllocationFaults.h"
#include "MatrixClassic/MxFrameImpl.h"
#include "MatrixClassic/MxProcessImpl.h"
#include "MxProcessOrb7Rig.h"

#include <gtest/gtest.h>

#include <string>

namespace MxStartOutOfMemoryTests {

using namespace MxOrb7;

// Waits, bounded far above a stage's stop, until the process has the
// threads it had; the threads it has then.
int SettledThreads(int threads)
{
    for (int k = 0; k < 2000 && NumThreads() != threads; k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return NumThreads();
}

// Whether no cache of the process holds a collection.
bool CachesEmpty(const Zod1_0::MxProcessImpl& p)
{
    for (int i = 0; i < Zod1_0::MxProcessImpl::MaxStages; i++)
        for (int k = Zod1_0::MX_FRAMEBUF_INPUT; k <= Zod1_0::MX_FRAMEBUF_OUTPUT; k++)
        {
            const auto kind = static_cast<Zod1_0::MxFrameBufType>(k);
            if (!p.m_PreData[i].m_Cache.IsEmpty(kind) || !p.m_Rows[i].m_Cache.IsEmpty(kind))
                return false;
        }
    return true;
}

class MxStartOutOfMemory : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        SetUpCard("0.25");
    }
};

TEST_F(MxStartOutOfMemory, EachAllocationOfAStartMayFail)
{
    // Output 5 looped to input 1, each with its row: an input, an encode and
    // an output stage, the callbacks and the control thread.
    Zod1_0::MxProcessImpl p;
    KyMxPort out = Port(5, NURVO_VIDSTD_1080I50), in = Port(1, NURVO_VIDSTD_1080I50);
    ASSERT_EQ(NURVO_OK, p.AttachRowToOutput(0, *out.m_pImpl, 0));
    ASSERT_EQ(NURVO_OK, p.AttachRowToInput(1, *in.m_pImpl));
    ASSERT_EQ(NURVO_OK, p.SetRowConfig(0, VideoRow(KY_PXFMT_UYVY422_8B)));
    ASSERT_EQ(NURVO_OK, p.SetRowConfig(1, VideoRow(KY_PXFMT_UYVY422_8B)));
    Callbacks callbacks([](KyMxData&) {});
    ASSERT_EQ(NURVO_OK, p.AddMatrixCbFunc(&Callbacks::Entry, &callbacks));
    const int threads = NumThreads();
    const int64_t frames = Zod1_0::MxFrameCollection::NumInUse();

    const long count = AllocationFaults::CountedAllocations([&p] { return p.Start(); });
    ASSERT_GT(count, 10);
    ASSERT_EQ(NURVO_OK, p.Stop());
    ASSERT_EQ(SettledThreads(threads), threads);

    // Some twenty starts, their failures spread over all the allocations.
    AllocationFaults::EachAllocationFails(
        count, 20, [&p] { return p.Start(); }, [&p] { return p.Stop(); },
        [&]
        {
            EXPECT_FALSE(p.IsStarted());
            EXPECT_EQ(SettledThreads(threads), threads);
            EXPECT_EQ(Zod1_0::MxFrameCollection::NumInUse(), frames);
            EXPECT_TRUE(CachesEmpty(p));
        });
    // The process is whole: the next start runs its callbacks.
    const int calls = callbacks.Calls();
    ASSERT_EQ(NURVO_OK, p.Start());
    EXPECT_TRUE(callbacks.WaitFor(calls + 3));
    ASSERT_EQ(NURVO_OK, p.Stop());
    EXPECT_EQ(SettledThreads(threads), threads);
    EXPECT_EQ(Zod1_0::MxFrameCollection::NumInUse(), frames);
}

} // namespace MxStartOutOfMemoryTests
