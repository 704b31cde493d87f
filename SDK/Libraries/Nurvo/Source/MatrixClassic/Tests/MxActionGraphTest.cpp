// The mechanics every action shares: completion events, results handed to
// dependents, list execution across worker threads, buffer references.
#include "MatrixClassic/MxAction.h"
#include "Matrix/MxDataBufAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Zod1_0;

namespace {

// Records what it saw and answers a set result.
class GraphProbeAction : public MxAction
{
public:
    // All probes of a test share one clock, which has to outlive their last run. The type defaults
    // to MX_ACTION_TF, so a probe runs on the list's thread unless a test asks for a DMA action.
    GraphProbeAction(NURVO_RESULT answer, std::atomic<int>* clock, MxActionType type = MX_ACTION_TF)
        : MxAction(type), m_Answer(answer), m_pClock(clock)
    {
    }
    NURVO_RESULT Execute(MxFrameImpl*, bool inputValid) override
    {
        m_Runs++;
        m_InputValid = inputValid;
        // The order is taken before Complete, so a dependent released on another thread by the
        // completion draws a higher number. fetch_add returns the old value: the first action to
        // run gets 0.
        m_Order = m_pClock->fetch_add(1);
        // Invalid input overrides the set answer: d is built with NURVO_OK but completes with
        // NURVO_E_INTERNAL because b failed.
        return Complete(inputValid ? m_Answer : NURVO_E_INTERNAL);
    }
    NURVO_RESULT m_Answer;
    std::atomic<int>* m_pClock;
    // Adds up over the rounds; clearing a list does not reset it.
    int m_Runs = 0;
    bool m_InputValid = false;
    int m_Order = -1;
};

} // namespace

TEST(MxActionGraph, DependentsAcrossListsRunAfterTheirPrerequisitesWithTheirValidity)
{
    std::atomic<int> clock{0};
    // List 1: a (ok), b (fails). List 0: c after a, d after b, e after d, f
    // after nothing.
    auto* a = new GraphProbeAction(NURVO_OK, &clock);
    auto* b = new GraphProbeAction(NURVO_E_INVALID_BUF, &clock);
    auto* c = new GraphProbeAction(NURVO_OK, &clock);
    auto* d = new GraphProbeAction(NURVO_OK, &clock);
    auto* e = new GraphProbeAction(NURVO_OK, &clock);
    auto* f = new GraphProbeAction(NURVO_OK, &clock);
    c->AddPrerequisite(a);
    d->AddPrerequisite(b);
    e->AddPrerequisite(d);
    e->AddPrerequisite(a);
    // Both prerequisites from outside list 0, a and b, sit in list 1, so the thread on list 0 has
    // to wait for the other thread's completions.
    std::vector<MxActionList> lists{{c, d, e, f}, {a, b}};

    for (int round = 0; round < 3; round++)
    {
        // Without the clear, the completions of the previous round would already satisfy c, d and
        // e.
        MxClearActionLists(lists);
        for (MxAction* x : {a, b, c, d, e, f})
            EXPECT_FALSE(x->IsDone());
        std::atomic<NURVO_RESULT> r0{NURVO_OK};
        std::thread t0([&] { r0 = MxRunActionList(nullptr, lists[0]); });
        const NURVO_RESULT r1 = MxRunActionList(nullptr, lists[1]);
        t0.join();
        EXPECT_EQ(r1, NURVO_E_INVALID_BUF);
        // c and f succeed and d and e fail, so the list's result is the failure even though its
        // last action, f, returned NURVO_OK.
        EXPECT_EQ(r0.load(), NURVO_E_INTERNAL);
        EXPECT_LT(a->m_Order, c->m_Order);
        EXPECT_LT(b->m_Order, d->m_Order);
        EXPECT_LT(d->m_Order, e->m_Order);
        EXPECT_TRUE(c->m_InputValid);
        EXPECT_FALSE(d->m_InputValid);
        EXPECT_FALSE(e->m_InputValid);     // invalid input travels down the graph
        EXPECT_TRUE(f->m_InputValid);
        for (MxAction* x : {a, b, c, d, e, f})
            EXPECT_TRUE(x->IsDone());
    }
    EXPECT_EQ(a->m_Runs, 3);
    // Gives back the actions too, which is why none is released singly.
    MxReleaseActionLists(lists);
}

TEST(MxActionGraph, DmaActionsInAListAreLeftToTheDmaThreads)
{
    std::atomic<int> clock{0};
    auto* dma = new GraphProbeAction(NURVO_OK, &clock, MX_ACTION_DMA);
    auto* tf = new GraphProbeAction(NURVO_OK, &clock);
    // The DMA action comes first but tf has no prerequisite on it, so the list goes past it
    // without waiting.
    std::vector<MxActionList> lists{{dma, tf}};
    EXPECT_EQ(MxRunActionList(nullptr, lists[0]), NURVO_OK);
    EXPECT_EQ(dma->m_Runs, 0);
    EXPECT_EQ(tf->m_Runs, 1);
    MxReleaseActionLists(lists);
}

TEST(MxActionGraph, AttachedBuffersAreCounted)
{
    auto* buffer = new MxDataBufAudio();
    auto* other = new MxDataBufAudio();
    std::atomic<int> clock{0};
    auto* action = new GraphProbeAction(NURVO_OK, &clock);
    action->AttachData(buffer);
    EXPECT_EQ(buffer->RefCount(), 2);
    // Attaching the buffer already held leaves the count at 2; a second reference here would never
    // be given back by the single detach below.
    action->AttachData(buffer);
    EXPECT_EQ(buffer->RefCount(), 2);
    action->AttachData(other);
    EXPECT_EQ(buffer->RefCount(), 1);
    EXPECT_EQ(other->RefCount(), 2);
    // Attaching null only drops the reference held, leaving the test's own.
    action->AttachData(nullptr);
    EXPECT_EQ(other->RefCount(), 1);
    EXPECT_EQ(action->AllocDataBuf(nullptr), NURVO_OK);     // nothing attached
    action->Release();
    buffer->Release();
    other->Release();
}
