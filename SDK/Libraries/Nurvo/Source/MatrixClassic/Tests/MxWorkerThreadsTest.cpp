// The classic engine's worker threads and callback stage, driven by a small
// control loop that collects their messages.
#include "MatrixClassic/MxActionDma.h"
#include "MatrixClassic/MxFrameDecData.h"
#include "MatrixClassic/MxFrameDmaData.h"
#include "MatrixClassic/MxThread.h"
#include "MatrixClassic/MxUserProcess.h"
#include "MxFakeHdChannel.h"
#include "MxFrameTestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace Zod1_0;

namespace {

// The control thread's side: every message, in arrival order.
class MsgLog : public MxMsgSink
{
public:
    // Runs on whichever worker thread posts. The lock keeps messages whole and in arrival order
    // when several threads post at once, and the answer is NURVO_OK every time, so a sender has no
    // refusal to handle.
    NURVO_RESULT NewMsg(const ProcMsg& msg) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Msgs.push_back(msg);
        m_Cond.notify_all();
        return NURVO_OK;
    }
    // Waits (bounded generously) until n messages have arrived.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // The predicate is tested before the first sleep, so messages that came before the call
        // count too. False means that twenty seconds passed with fewer than n messages.
        return m_Cond.wait_for(lock, std::chrono::seconds(20), [&] { return m_Msgs.size() >= n; });
    }
    // Returns a copy taken under the lock, so a test can walk through it while threads still post.
    std::vector<ProcMsg> Msgs()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Msgs;
    }
    size_t Count(int type)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        size_t n = 0;
        for (const ProcMsg& m : m_Msgs)
            n += m.m_Type == type ? 1 : 0;
        return n;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::vector<ProcMsg> m_Msgs;
};

// An action that completes only when the test runs it.
class ManualAction : public MxAction
{
public:
    explicit ManualAction(NURVO_RESULT answer = NURVO_OK) : MxAction(MX_ACTION_TF), m_Answer(answer) {}
    // Ignores the frame, so a test may pass null. Invalid input completes the action with
    // NURVO_E_INTERNAL whatever m_Answer holds, which lets a test tell a run on real input from
    // one that was cut short.
    NURVO_RESULT Execute(MxFrameImpl*, bool inputValid) override
    {
        m_Runs++;
        m_LastValid = inputValid;
        return Complete(inputValid ? m_Answer : NURVO_E_INTERNAL);
    }
    NURVO_RESULT m_Answer;
    // Atomic because a worker thread runs the action while the test's thread reads the figures.
    std::atomic<int> m_Runs{0};
    std::atomic<bool> m_LastValid{false};
};

const KyMxSchedulingArgs Normal{{}, 0, 0};

// Each stage is armed for four completions, and four threads then report theirs at once. Exactly
// one of them may see the count run out and post. Twenty rounds give a race a chance to show and
// prove that arming again starts a new count.
TEST(MxStageCompletion, OnlyTheLastOfFourThreadsPostsTheStageMessage)
{
    MsgLog log;
    MxPreProcess pre;
    MxPostProcess post;
    MxOutpDma outDma;
    // The three stages get different indices, so a message that carries another stage's index is
    // noticed.
    pre.SetMsgSink(&log, 2);
    post.SetMsgSink(&log, 3);
    outDma.SetMsgSink(&log, 1);
    struct Case
    {
        std::function<void()> arm;
        std::function<void()> done;
        int type;
        int index;
    } cases[] = {
        {[&] { pre.ArmDma(4); }, [&] { pre.DmaDone(0); }, PROCMSG_INP_DMA_DONE, 2},
        {[&] { pre.ArmDecode(4); }, [&] { pre.DecodeDone(); }, PROCMSG_DECODE_DONE, 2},
        {[&] { post.ArmEncode(4); }, [&] { post.EncodeDone(); }, PROCMSG_ENCODE_DONE, 3},
        {[&] { outDma.ArmDma(4); }, [&] { outDma.DmaDone(250); }, PROCMSG_OUTP_DMA_DONE, 1},
    };
    // Runs on over all cases because the log is not emptied between them: the first round of the
    // second case expects 21 messages, the last round of the fourth 80.
    size_t expected = 0;
    for (const Case& c : cases)
    {
        for (int round = 0; round < 20; round++)
        {
            c.arm();
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; t++)
                threads.emplace_back(c.done);
            // The posts are made inside the done calls, so after the joins the log is complete and
            // its size can be checked without waiting.
            for (std::thread& t : threads)
                t.join();
            expected++;
            ASSERT_EQ(log.Msgs().size(), expected);
            const ProcMsg m = log.Msgs().back();
            EXPECT_EQ(m.m_Type, c.type);
            EXPECT_EQ(m.m_Index, c.index);
            if (c.type == PROCMSG_OUTP_DMA_DONE)
            {
                // All four threads report 250, so the expected time does not depend on which of
                // them finished last.
                EXPECT_EQ(m.m_DmaTime, 250u);
            }
        }
    }
}

// A DMA thread with one action that waits for an input which never comes.
struct DmaFixture
{
    DmaFixture() : channel(true), thread(&log, &pre, &channel, 0), data(nullptr)
    {
        pre.SetMsgSink(&log, 5);
        auto* a = new MxActionDma();
        a->m_LinkIndex = 0;
        // The prerequisite is the fixture's own ManualAction, so the test decides whether the
        // transfer may begin: as long as nobody executes it, the thread has to wait.
        a->AddPrerequisite(&input);
        data.m_Actions.push_back(a);
    }
    MsgLog log;
    MxPreProcess pre;
    MxFrameTest::FakeHdChannel channel;
    // Declared after the log, stage and channel whose addresses it takes, so those exist before it
    // and outlive it. The data and the input are destroyed before it, so a test stops the thread
    // before the fixture goes out of scope.
    MxThreadDma thread;
    MxDmaData data;
    ManualAction input;
};

TEST(MxThreadDma, StopWhileWaitingForAnInputThatNeverCompletesReturns)
{
    DmaFixture f;
    ASSERT_EQ(f.thread.Start(Normal), NURVO_OK);
    // Arming comes before the wake: the thread may finish at once, and its completion has to find
    // the count already set.
    f.pre.ArmDma(1);
    f.thread.Wake(&f.data);
    // Let the thread take the work and block on the input.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(f.thread.Stop(), NURVO_OK);
    // The action ran without valid input, and the stage still completed.
    MxActionDma* a = f.data.m_Actions[0];
    EXPECT_TRUE(a->IsDone());
    EXPECT_EQ(a->Result(), NURVO_E_INTERNAL);
    EXPECT_EQ(f.log.Count(PROCMSG_INP_DMA_DONE), 1u);
    // Index 5 is the one the fixture gave the stage with SetMsgSink.
    EXPECT_EQ(f.log.Msgs().at(0).m_Index, 5);
}

// Stop follows the wake at once, so the thread may or may not have picked up the work when the
// request reaches it. Both orders must give one completion, neither a lost nor a doubled one; ten
// rounds with fresh fixtures vary the timing.
TEST(MxThreadDma, WorkHandedOverJustBeforeStopIsStillCompletedOnce)
{
    for (int round = 0; round < 10; round++)
    {
        DmaFixture f;
        // Completes the prerequisite beforehand, so unlike in the test above nothing holds the
        // action back.
        f.input.Execute(nullptr, true);
        ASSERT_EQ(f.thread.Start(Normal), NURVO_OK);
        f.pre.ArmDma(1);
        f.thread.Wake(&f.data);
        EXPECT_EQ(f.thread.Stop(), NURVO_OK);
        EXPECT_EQ(f.log.Count(PROCMSG_INP_DMA_DONE), 1u) << "round " << round;
        EXPECT_TRUE(f.data.m_Actions[0]->IsDone());
    }
}

TEST(MxThreadDma, AFailedTransferMarksTheFrameAndOnlyItsOwnLinkRuns)
{
    MxFrameTest::Rig rig(true, false);
    KyMxRowConfig row;
    row.m_Enable = true;
    auto coll = rig.Build(row, NURVO_VIDSTD_1080I50, MX_FRAMEBUF_INPUT);
    MxFrameImpl* frame = coll->Frames()[0];
    // The frame starts out with status OK, so the error status found at the end can only come from
    // the failed transfer.
    ASSERT_EQ(coll->Init(0, KY_FRMSTATUS_OK), NURVO_OK);

    MsgLog log;
    MxPreProcess pre;
    pre.SetMsgSink(&log, 0);
    MxFrameTest::FakeHdChannel channel(false);
    MxThreadDma thread(&log, &pre, &channel, 1);
    MxDmaData data(frame);
    // Link 0's action is another thread's; link 1's has no buffer and fails.
    for (int link = 0; link < 2; link++)
    {
        auto* a = new MxActionDma();
        a->m_LinkIndex = link;
        data.m_Actions.push_back(a);
    }
    ASSERT_EQ(thread.Start(Normal), NURVO_OK);
    // Armed for one completion although the data holds two actions: the count is of threads, and
    // only the thread for link 1 exists here.
    pre.ArmDma(1);
    thread.Wake(&data);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_EQ(thread.Stop(), NURVO_OK);
    EXPECT_FALSE(data.m_Actions[0]->IsDone());
    EXPECT_EQ(data.m_Actions[1]->Result(), NURVO_E_INVALID_BUF);
    EXPECT_EQ(frame->m_Status, KY_FRMSTATUS_ERROR_INTERNAL);
    coll->Frames()[0]->Release();
}

TEST(MxThreadInpDecode, DecodesOnlyFramesThatCarryAPictureAndAlwaysCompletes)
{
    // The status the frame arrives with, whether its row is enabled and what the action answers,
    // then the status and number of runs expected. A duplicate still carries a picture, so it is
    // decoded and keeps its status; a failed action turns OK into an internal error.
    struct Case
    {
        KyMxFrameStatus status;
        bool enabled;
        NURVO_RESULT actionAnswer;
        KyMxFrameStatus after;
        int runs;
    } cases[] = {
        {KY_FRMSTATUS_OK, true, NURVO_OK, KY_FRMSTATUS_OK, 1},
        {KY_FRMSTATUS_DUPLICATE, true, NURVO_OK, KY_FRMSTATUS_DUPLICATE, 1},
        {KY_FRMSTATUS_OK, true, NURVO_E_INVALID_ARG, KY_FRMSTATUS_ERROR_INTERNAL, 1},
        {KY_FRMSTATUS_OK, false, NURVO_OK, KY_FRMSTATUS_DISABLED, 0},
        {KY_FRMSTATUS_LATE, true, NURVO_OK, KY_FRMSTATUS_LATE, 0},
        {KY_FRMSTATUS_NO_SIGNAL, true, NURVO_OK, KY_FRMSTATUS_NO_SIGNAL, 0},
    };
    for (const Case& c : cases)
    {
        MxFrameTest::Rig rig(true, false);
        KyMxRowConfig row;
        row.m_Enable = true;
        auto coll = rig.Build(row, NURVO_VIDSTD_1080I50, MX_FRAMEBUF_INPUT);
        MxFrameImpl* frame = coll->Frames()[0];
        ASSERT_EQ(coll->Init(0, c.status), NURVO_OK);
        frame->m_Status = c.status;
        ASSERT_NE(frame->m_RowConfig, nullptr);
        // Switched on the built frame, because the collection itself was built from an enabled
        // row. It is set back below before the frame is released.
        frame->m_RowConfig->m_Enable = c.enabled;
        auto* action = new ManualAction(c.actionAnswer);
        ASSERT_FALSE(frame->Dec()->m_DecodeLists.empty());
        frame->Dec()->m_DecodeLists[0].push_back(action);

        MsgLog log;
        rig.m_pPre->SetMsgSink(&log, 3);
        MxThreadInpDecode thread(&log, rig.m_pPre, 0);
        ASSERT_EQ(thread.Start(Normal), NURVO_OK);
        rig.m_pPre->ArmDecode(1);
        thread.Wake(frame);
        // The message must come even for the three cases in which nothing is decoded; a control
        // loop waiting for the stage would otherwise hang.
        ASSERT_TRUE(log.WaitFor(1));
        EXPECT_EQ(thread.Stop(), NURVO_OK);
        EXPECT_EQ(log.Count(PROCMSG_DECODE_DONE), 1u);
        EXPECT_EQ(frame->m_Status, c.after) << "status " << c.status;
        EXPECT_EQ(action->m_Runs.load(), c.runs) << "status " << c.status;
        frame->m_RowConfig->m_Enable = true;
        frame->Release();
    }
}

//-----------------------------------------------------------------------------
// Callback stage

struct CbRecord
{
    std::atomic<int> m_Calls{0};
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    // True lets callbacks pass straight through. A test that sets it false holds them in the
    // callback until it sets it true under m_Lock and notifies m_Cond.
    bool m_Release = true;
    int m_SleepMs = 0;
    bool m_Throw = false;
};

void RecordingCallback(KyMxData*, void* context)
{
    auto* r = static_cast<CbRecord*>(context);
    // Counted on entry, before any sleep or wait, so a test can see that the callback is running
    // while it is still held.
    r->m_Calls++;
    if (r->m_SleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(r->m_SleepMs));
    {
        std::unique_lock<std::mutex> lock(r->m_Lock);
        r->m_Cond.wait(lock, [&] { return r->m_Release; });
    }
    // An int is not a std::exception, so only a catch-all handler or one for int stops it. It is
    // thrown after the lock's scope has closed.
    if (r->m_Throw)
        throw 7;
}

TEST(MxUserProcess, RegistrationAndStartErrors)
{
    MsgLog log;
    MxUserProcess up;
    up.Init(&log);
    CbRecord r;
    // Init alone is not enough to start with a phase: without a callback the answer is
    // NURVO_E_NOT_INITIALIZED.
    EXPECT_EQ(up.Start(1), NURVO_E_NOT_INITIALIZED);
    EXPECT_EQ(up.AddCallback(nullptr, &r), NURVO_E_INVALID_ARG);
    // The same function and context fill every slot, so repeated registrations are accepted and
    // only the number is limited.
    for (int i = 0; i < MxUserProcess::MaxCallbacks; i++)
        ASSERT_EQ(up.AddCallback(RecordingCallback, &r), NURVO_OK);
    EXPECT_EQ(up.AddCallback(RecordingCallback, &r), NURVO_E_OUT_OF_RESOURCES);
    EXPECT_EQ(up.Reset(), NURVO_OK);
    ASSERT_EQ(up.AddCallback(RecordingCallback, &r), NURVO_OK);
    ASSERT_EQ(up.Start(0), NURVO_OK);      // no phase: no thread, started
    EXPECT_TRUE(up.IsStarted());
    EXPECT_EQ(up.Start(1), NURVO_E_STARTED);
    EXPECT_EQ(up.AddCallback(RecordingCallback, &r), NURVO_E_STARTED);
    EXPECT_EQ(up.Stop(), NURVO_OK);
    EXPECT_EQ(up.NumCallbacks(), 1u);       // kept over a stop
}

TEST(MxUserProcess, ThreadsPerPhaseAndCallbackAndOneMessagePerPhaseCycle)
{
    MsgLog log;
    MxUserProcess up;
    up.Init(&log, Normal);
    CbRecord fast;
    CbRecord slow;
    slow.m_SleepMs = 30;
    ASSERT_EQ(up.AddCallback(RecordingCallback, &fast), NURVO_OK);
    ASSERT_EQ(up.AddCallback(RecordingCallback, &slow), NURVO_OK);
    ASSERT_EQ(up.Start(3), NURVO_OK);
    ASSERT_EQ(up.Phases().size(), 3u);
    for (size_t p = 0; p < 3; p++)
    {
        ASSERT_EQ(up.Phases()[p]->m_Threads.size(), 2u);
        for (size_t c = 0; c < 2; c++)
        {
            const MxCbThread* t = up.Phases()[p]->m_Threads[c];
            EXPECT_EQ(t->m_Name, "MX CbThread " + std::to_string(p) + "." + std::to_string(c));
            // The phase sits above the low sixteen bits and the callback below: callback 1 of
            // phase 2 has id 2 * 65536 + 1 = 131073.
            EXPECT_EQ(t->m_Id, static_cast<int>(p * 65536 + c));
        }
    }
    // One data object per phase, because the three phases run their callbacks at the same time.
    KyMxData data[3];
    for (int round = 0; round < 3; round++)
    {
        for (int p = 0; p < 3; p++)
        {
            data[p].m_Phase = p;
            up.StartCallbacks(&data[p]);
        }
        // Waits for the whole round, 3, 6, then 9 messages, so no phase is started again while its
        // slow callback is still running.
        ASSERT_TRUE(log.WaitFor(static_cast<size_t>(3 * (round + 1))));
    }
    // Leaves time for a surplus message to arrive, which the exact count below would then reveal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<ProcMsg> msgs = log.Msgs();
    ASSERT_EQ(msgs.size(), 9u);
    int perPhase[3] = {0, 0, 0};
    for (const ProcMsg& m : msgs)
    {
        EXPECT_EQ(m.m_Type, PROCMSG_CB_DONE);
        ASSERT_GE(m.m_Index, 0);
        ASSERT_LT(m.m_Index, 3);
        perPhase[m.m_Index]++;
    }
    EXPECT_EQ(perPhase[0], 3);
    EXPECT_EQ(perPhase[1], 3);
    EXPECT_EQ(perPhase[2], 3);
    EXPECT_EQ(fast.m_Calls.load(), 9);
    EXPECT_EQ(slow.m_Calls.load(), 9);
    EXPECT_EQ(up.Stop(), NURVO_OK);
}

TEST(MxUserProcess, ACallbackThatThrowsAnIntCountsAsDone)
{
    MsgLog log;
    MxUserProcess up;
    up.Init(&log, Normal);
    CbRecord r;
    r.m_Throw = true;
    ASSERT_EQ(up.AddCallback(RecordingCallback, &r), NURVO_OK);
    ASSERT_EQ(up.Start(1), NURVO_OK);
    KyMxData data;
    up.StartCallbacks(&data);
    ASSERT_TRUE(log.WaitFor(1));
    // The second cycle shows that the thread outlived the first exception.
    up.StartCallbacks(&data);
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_EQ(r.m_Calls.load(), 2);
    EXPECT_EQ(up.Stop(), NURVO_OK);
}

TEST(MxUserProcess, StopCompletesAWokenPhaseWithoutCallingItsCallback)
{
    MsgLog log;
    MxUserProcess up;
    up.Init(&log, Normal);
    CbRecord r;
    r.m_Release = false;
    ASSERT_EQ(up.AddCallback(RecordingCallback, &r), NURVO_OK);
    ASSERT_EQ(up.Start(1), NURVO_OK);
    MxCbThread* thread = up.Phases()[0]->m_Threads[0];
    KyMxData data;
    up.StartCallbacks(&data);
    while (r.m_Calls.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The callback is busy; wake the thread again, as for a second cycle
    // whose completion counts both.
    thread->Trigger(&data);
    // Trigger is called directly on the thread, so the count is set by hand: one completion for
    // the call in progress and one for the second wake. The single message is due when both are
    // in.
    up.Phases()[0]->m_Pending.store(2);
    // Stop has to wait for the held callback, so it runs on its own thread while this one lets the
    // callback go.
    std::thread stopper([&] { EXPECT_EQ(up.Stop(), NURVO_OK); });
    // The callback is released only once the stop request is visible. Released earlier, the thread
    // could take the second wake as an ordinary cycle and call the callback again.
    while (!thread->StopRequested())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard<std::mutex> lock(r.m_Lock);
        r.m_Release = true;
    }
    r.m_Cond.notify_all();
    stopper.join();
    EXPECT_EQ(r.m_Calls.load(), 1);
    EXPECT_EQ(log.Count(PROCMSG_CB_DONE), 1u);
}

} // namespace
