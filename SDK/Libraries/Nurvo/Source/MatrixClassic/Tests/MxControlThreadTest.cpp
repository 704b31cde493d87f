// The rules of the classic engine's control thread, driven one message at a
// time on a fake reference clock: the numbering of input interrupts, the
// frame clock, the input and output buffer states, the callback queues and
// the recoveries. The stages have no threads; the test plays them by
// answering each piece of work with its completion message.
#include "Matrix/MxRowConfig.h"
#include "MatrixClassic/MxProcessImpl.h"
#include "MxFrameTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Zod1_0;

namespace MxControlThreadTests {

constexpr int64_t P = 2160000;             // 1080i50 in 54 MHz ticks
constexpr int64_t Ms10 = 540000;
const KyVideoStandard Std1080i50{NURVO_VIDSTD_1080I50, 0};

class FakeClockProcess : public MxProcessImpl
{
public:
    int64_t ReadRefClk() override
    {
        if (m_Publish)
            Publish();
        return m_StageCounter ? MxProcessImpl::ReadRefClk() : m_Now.load();
    }
    std::atomic<int64_t> m_Now{0};
    // The clock source's stage answers instead of m_Now.
    bool m_StageCounter = false;

    // What a control thread of its own last showed of its state: it reads
    // the clock between messages, so a test can follow it from outside
    // without touching the fields the thread writes.
    struct Shown
    {
        int32_t m_InputState = MX_INPUT_RUNNING;
        bool m_ClockSeen = false;
        int64_t m_ZodTime = 0;
        int64_t m_RefFrame = 0;
    };
    bool m_Publish = false;     // set before the thread starts
    Shown Seen()
    {
        std::lock_guard<std::mutex> lock(m_ShownLock);
        return m_Shown;
    }

private:
    void Publish()
    {
        std::lock_guard<std::mutex> lock(m_ShownLock);
        m_Shown.m_InputState = m_NumInputs > 0 ? m_PreData[0].m_State : MX_INPUT_RUNNING;
        m_Shown.m_ClockSeen = m_ClockSeen;
        m_Shown.m_ZodTime = m_ZodTime;
        m_Shown.m_RefFrame = m_RefFrame;
    }
    std::mutex m_ShownLock;
    Shown m_Shown;
};

// A stage whose reference-clock counter reads what the test sets. A failed
// read leaves a far-off value in the count, as a read that stops half-way
// may.
template <class Stage>
class ScriptedCounter : public Stage
{
public:
    using Stage::Stage;
    NURVO_RESULT GetRefClkCnt(uint64_t& count) override
    {
        if (m_Fail)
        {
            count = ~0ULL >> 1;
            return NURVO_E_DEV_DRIVER;
        }
        count = m_Count;
        return NURVO_OK;
    }
    uint64_t m_Count = 0;
    bool m_Fail = false;
};

// What one callback phase saw of one row.
struct Seen
{
    int64_t m_FrameNo;
    int m_NumSkipped;
    std::vector<int64_t> m_Frames;              // per row
    std::vector<KyMxFrameStatus> m_Status;      // per row
};

// A process with rows of the kinds asked for, set up as Start sets them
// (without devices), its cache thread running and its control state at the
// thread's start.
class ControlRig
{
public:
    // Rows: 'i' an input row, 'b' an input row with an output, 'o' an
    // output-only row.
    // With ownThread the control thread is the test's to run.
    explicit ControlRig(const std::string& rows, int numBufs = 8, int phases = 1, int rowParam = 1,
                        bool ownThread = false)
        : m_OwnThread(ownThread)
    {
        FakeClockProcess& p = m_Process;
        p.m_NumPhases = phases;
        p.m_NumRows = static_cast<int>(rows.size());
        for (int r = 0; r < p.m_NumRows; r++)
        {
            KyMxRowConfig config;
            config.m_Enable = true;
            config.m_RowParam = rowParam;
            MxProcessImplRowData& row = p.m_Rows[r];
            row.m_pConfig = new MxRowConfig(config);
            if (rows[r] != 'o')
            {
                const int i = p.m_NumInputs++;
                row.m_InputIdx = i;
                MxPreProcData& d = p.m_PreData[i];
                d.m_NumBufs = numBufs;
                d.m_BufIdxUsed.assign(static_cast<size_t>(numBufs), MX_BUF_FREE);
                d.m_InputOnly = rows[r] == 'i';
                d.m_BufType = rows[r] == 'i' ? MX_FRAMEBUF_INPUT : MX_FRAMEBUF_INPUT_OUTPUT;
                d.m_Cache.AddRow(row.m_pConfig, r);
                d.m_Cache.m_VidStd = Std1080i50;
            }
            else
            {
                row.m_Cache.AddRow(row.m_pConfig, r);
                row.m_Cache.m_VidStd = Std1080i50;
            }
            if (rows[r] != 'i')
            {
                const int o = p.m_NumOutpDmas++;
                const int j = p.m_NumEncoders++;
                p.m_OutpDmas[o].reset(new MxFrameTest::HandOutpDma());
                p.m_OutpDmas[o]->Init(&p, o);
                row.m_EncodeIdx = j;
                row.m_OutpDmaIdx.push_back(o);
                p.m_PostData[j].m_OutpDmaIdx.push_back(o);
                MxOutpDmaData& d = p.m_OutpData[o];
                d.m_NumBufs = numBufs;
                d.m_BufIdxUsed.assign(static_cast<size_t>(numBufs), MX_BUF_FREE);
            }
        }
        int frames = 0;
        double ms = 0;
        p.GetDefEndToEndDelay(frames, ms);
        p.m_EndToEndDelay = frames;
        p.m_Depth = phases + (p.m_NumEncoders > 0 ? 2 : 0);
        p.m_ClockOutput = p.m_NumOutpDmas > 0 ? 0 : -1;
        p.m_ClockInput = p.m_NumOutpDmas > 0 ? -1 : 0;
        p.m_FramePeriod = P;
        if (p.m_NumInputs > 0)
        {
            p.m_LinesTime20 = static_cast<int>(P * 20 / 1125);
            p.m_InputHandlingTime = static_cast<int>(Ms10);
        }
        if (ownThread)
            return;
        EXPECT_TRUE(p.StartCacheThread());
        p.m_FirstFrame = 0;
        p.m_RefFrame = -p.m_EndToEndDelay;
        p.WaitForCollections();
        p.InitControlState();
        p.m_Now = 100 * P;
        p.m_ZodTime = p.m_Now;
        p.m_ClockSeen = false;
    }
    ~ControlRig()
    {
        std::vector<ProcMsg> none;
        if (!m_OwnThread)
            m_Process.Shutdown(none);
        EXPECT_EQ(MxFrameCollection::NumInUse(), 0);
    }

    int64_t L() const { return m_Process.m_EndToEndDelay; }
    MxPreProcData& In(int i = 0) { return m_Process.m_PreData[i]; }
    MxOutpDmaData& Out(int o = 0) { return m_Process.m_OutpData[o]; }

    static ProcMsg Msg(int type, int index)
    {
        ProcMsg m;
        m.m_Type = type;
        m.m_Index = index;
        return m;
    }
    static ProcMsg Interrupt(int input, int buffer, int64_t time, int advance = 1, int field = 1)
    {
        ProcMsg m = Msg(PROCMSG_INP_INTERRUPT, input);
        m.m_Frame = buffer;
        m.m_Time = time;
        m.m_Advance = advance;
        m.m_WaitStatus = field;
        return m;
    }
    static ProcMsg Clock(int64_t time, int field = 1, bool inSync = true)
    {
        ProcMsg m = Msg(PROCMSG_CLOCK, 0);
        m.m_Time = time;
        m.m_Advance = 1;
        m.m_WaitStatus = field;
        m.m_InSync = inSync;
        return m;
    }

    // Plays the stages: every piece of work running is answered with its
    // completion, until none runs; callback phases are recorded.
    void Pump(bool outputs = true)
    {
        FakeClockProcess& p = m_Process;
        for (bool again = true; again;)
        {
            again = false;
            for (int i = 0; i < p.m_NumInputs; i++)
            {
                if (p.m_PreData[i].m_DmaBusy)
                    Step(Msg(PROCMSG_INP_DMA_DONE, i), again);
                if (p.m_PreData[i].m_DecodeBusy)
                    Step(Msg(PROCMSG_DECODE_DONE, i), again);
            }
            for (int ph = 0; ph < p.m_NumPhases; ph++)
                if (p.m_UserData.m_Busy[ph])
                {
                    Record(p.m_UserData.m_Data[ph]);
                    Step(Msg(PROCMSG_CB_DONE, ph), again);
                }
            for (int j = 0; j < p.m_NumEncoders; j++)
                if (p.m_PostData[j].m_Busy)
                    Step(Msg(PROCMSG_ENCODE_DONE, j), again);
            for (int o = 0; outputs && o < p.m_NumOutpDmas; o++)
                if (p.m_OutpData[o].m_Busy)
                    Step(Msg(PROCMSG_OUTP_DMA_DONE, o), again);
        }
    }
    // One frame period of an output clock (and of input 0 when there is one,
    // its buffer as the hardware filled it), then the inputs' handling.
    void Period(bool pumpOutputs = true)
    {
        FakeClockProcess& p = m_Process;
        p.m_Now += P;
        if (p.m_ClockOutput >= 0)
            p.Dispatch(Clock(p.m_Now));
        for (int i = 0; i < p.m_NumInputs; i++)
            p.Dispatch(Interrupt(i, p.m_PreData[i].m_CurBufIdx, p.m_Now));
        Pump(pumpOutputs);
        p.m_Now += Ms10;
        p.HandleIdle();
        Pump(pumpOutputs);
        p.m_Now -= Ms10;
    }
    void Record(const KyMxData& data)
    {
        Seen s;
        s.m_FrameNo = data.m_FrameNo;
        s.m_NumSkipped = data.m_NumSkipped;
        for (const KyMxRowData& row : data.m_Rows)
        {
            s.m_Frames.push_back(static_cast<MxFrameImpl*>(row.m_CurFrame)->m_FrameNo);
            s.m_Status.push_back(row.m_CurFrame->m_Status);
        }
        m_Seen.push_back(s);
    }
    // R = 20 without underflow checks, and output 0's transfer of the frame
    // `ahead` frame times after R started.
    void StartOutputTransfer(int64_t ahead)
    {
        m_Process.m_RefFrame = 20;
        m_Process.m_FirstFrame = 1000;
        Out().m_Queue.push_back(NewFrame(0, m_Process.m_RefFrame + ahead));
        m_Process.MaybeStartOutpDma(0);
    }
    // A frame of the row's cache (an input's or the row's own), numbered f.
    MxFrameImpl* NewFrame(int row, int64_t f, KyMxFrameStatus status = KY_FRMSTATUS_OK)
    {
        FakeClockProcess& p = m_Process;
        MxProcessImplRowData& r = p.m_Rows[row];
        MxFrameColCache& cache = r.m_InputIdx >= 0 ? p.m_PreData[r.m_InputIdx].m_Cache : r.m_Cache;
        return cache.GetCollection(&p, f, MX_FRAMEBUF_OUTPUT, status)->Frames()[0];
    }

    FakeClockProcess m_Process;
    std::vector<Seen> m_Seen;

private:
    bool m_OwnThread;
    void Step(const ProcMsg& msg, bool& again)
    {
        m_Process.Dispatch(msg);
        again = true;
    }
};

//-----------------------------------------------------------------------------
// The thread

TEST(MxControlThread, TheThreadStartsWithoutAClockAfter100MsAndAStopBeforeOneEndsIt)
{
    {
        // A stop queued before the first clock: no clock is ever taken.
        ControlRig rig("o", 8, 1, 1, true);
        FakeClockProcess& p = rig.m_Process;
        p.NewMsg(ControlRig::Msg(PROCMSG_STOP, 0));
        std::thread control([&] { p.ControlThread(); });
        control.join();
        EXPECT_EQ(p.m_RefFrame, -rig.L());
        EXPECT_FALSE(p.m_ClockSeen);
    }
    {
        ControlRig rig("o" "i", 8, 1, 1, true);
        FakeClockProcess& p = rig.m_Process;
        p.m_Now = 1000 * P;
        p.m_Publish = true;
        std::thread control([&] { p.ControlThread(); });
        // Completions before the first clock are dropped; the input's state
        // is kept.
        for (int type = PROCMSG_INP_DMA_DONE; type <= PROCMSG_OUTP_DMA_DONE; type++)
            p.NewMsg(ControlRig::Msg(type, 0));
        p.NewMsg(ControlRig::Msg(PROCMSG_INP_NO_SIGNAL, 0));
        // (The test follows what the thread shows while it runs, bounded far
        // above any scheduling delay.)
        auto until = [&p](const std::function<bool(const FakeClockProcess::Shown&)>& done) {
            for (int k = 0; k < 2000 && !done(p.Seen()); k++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return p.Seen();
        };
        until([](const FakeClockProcess::Shown& s) { return s.m_InputState == MX_INPUT_NO_SIGNAL; });
        // No clock for 100 ms of the reference clock: it starts on its count.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int64_t start = 1000 * P + 5400001;
        p.m_Now = start;
        EXPECT_EQ(until([](const FakeClockProcess::Shown& s) { return s.m_ClockSeen; }).m_ZodTime, start);
        // A message of no known type is dropped; the next one is handled.
        p.NewMsg(ControlRig::Msg(42, 0));
        p.NewMsg(ControlRig::Clock(start + P));
        until([&](const FakeClockProcess::Shown& s) { return s.m_RefFrame == -rig.L() + 1; });
        p.NewMsg(ControlRig::Msg(PROCMSG_STOP, 0));
        control.join();
        EXPECT_EQ(p.m_RefFrame, -rig.L() + 1);
        EXPECT_EQ(p.m_ZodTime, start + P);
        EXPECT_EQ(rig.In().m_State, MX_INPUT_NO_SIGNAL);
        EXPECT_EQ(MxFrameCollection::NumInUse(), 0);
    }
}

//-----------------------------------------------------------------------------
// Input numbering

TEST(MxControlThread, InputInterruptsAreNumberedByTheirPhaseAgainstTheClock)
{
    struct Case
    {
        const char* what;
        int64_t n;              // N_in - E
        double phase;           // of the interrupt; NaN-free: -1 is at the last clock
        bool unsettled;
        bool levelB;
        int64_t frame;          // expected, - E
        bool skip;
        int64_t next;           // expected N_in - E
        double phaseAfter;
    } cases[] = {
        {"on time, unsettled, at the clock", 0, -1.0, true, false, -1, true, 0, -1.0},
        {"on time", 0, -1.0, false, false, 0, false, 1, -1.0},
        {"one ahead, late in the period", 1, -0.2, false, false, 1, false, 2, -1.2},
        {"one ahead, too early", 1, -0.5, false, false, -1, true, 1, -0.5},
        {"one ahead, level B", 1, -1.1, false, true, 1, true, 1, -2.1},
        {"two ahead, level B", 2, -1.0, false, true, 2, false, 3, -3.0},
        {"one behind, unsettled, early", -1, -1.5, true, false, -1, true, -1, -1.5},
        {"one behind, unsettled, at the clock", -1, -1.0, true, false, -1, false, 0, 0.0},
        {"one behind, just after the clock", -1, -1.0 + 100.0 / P, false, false, -1, false, 0, 100.0 / P},
        {"two ahead", 4, -1.0, false, false, -1, true, 4, -1.0},
    };
    for (const Case& c : cases)
    {
        ControlRig rig("i");
        FakeClockProcess& p = rig.m_Process;
        MxPreProcData& d = rig.In();
        p.m_RefFrame = 10;
        const int64_t e = p.m_RefFrame + rig.L();
        d.m_NextFrameNo = e + c.n;
        d.m_Resync = c.unsettled;
        d.m_Repeat = false;
        d.m_LevelB = c.levelB;
        d.m_CurBufIdx = 3;
        d.m_BufIdxUsed[3] = MX_BUF_ARMED;
        // A DMA running keeps the queue as the numbering leaves it.
        d.m_DmaBusy = true;
        const int64_t t = p.m_ZodTime + P + static_cast<int64_t>(c.phase * P);
        p.OnProcMsgInpInt(ControlRig::Interrupt(0, 3, t));
        ASSERT_FALSE(d.m_HwQueue.empty()) << c.what;
        const HwFrameBufInp& last = d.m_HwQueue.back();
        EXPECT_EQ(last.m_Frame, e + c.frame) << c.what;
        EXPECT_EQ(last.m_Skip, c.skip) << c.what;
        EXPECT_EQ(last.m_BufIdx, 3) << c.what;
        EXPECT_EQ(last.m_Kind, KY_FRMSTATUS_OK) << c.what;
        EXPECT_NEAR(last.m_Phase, c.phaseAfter, 1e-6) << c.what;
        EXPECT_EQ(d.m_NextFrameNo, e + c.next) << c.what;
        EXPECT_FALSE(d.m_Resync) << c.what;
        d.m_DmaBusy = false;
    }
}

TEST(MxControlThread, AnUnsettledInputTakesTheNumberASettledInputGaveTheSameStamp)
{
    struct Case
    {
        const char* what;
        bool unsettled;
        int64_t other;          // the other input's number for the stamp, - E
        int64_t otherTime;      // its stamp, - this one's
        int64_t frame;          // expected, - E
        bool skip;
        int64_t next;           // expected N_in - E
        bool filled;            // frame time E filled first
    } cases[] = {
        {"one lower than the other input", true, 1, 0, 1, false, 2, true},
        {"one lower, the other's stamp a period before", true, 0, -P, 1, false, 2, true},
        {"one higher than the other input", true, -1, 0, -1, true, 0, false},
        {"the same number", true, 0, 0, 0, false, 1, false},
        {"a settled input keeps its own", false, 1, 0, 0, false, 1, false},
        {"another clock's stamps", true, 1, 500, 0, false, 1, false},
    };
    for (const Case& c : cases)
    {
        ControlRig rig("ii");
        FakeClockProcess& p = rig.m_Process;
        MxPreProcData& d = rig.In(0);
        p.m_RefFrame = 10;
        const int64_t e = p.m_RefFrame + rig.L();
        // An interrupt one period after the last clock, before its own.
        const int64_t t = p.m_ZodTime + P;
        rig.In(1).m_NumberedTime = t + c.otherTime;
        rig.In(1).m_NumberedFrame = e + c.other;
        d.m_NextFrameNo = e;
        d.m_Resync = c.unsettled;
        d.m_Repeat = false;
        d.m_CurBufIdx = 3;
        d.m_BufIdxUsed[3] = MX_BUF_ARMED;
        d.m_DmaBusy = true;
        p.OnProcMsgInpInt(ControlRig::Interrupt(0, 3, t));
        ASSERT_FALSE(d.m_HwQueue.empty()) << c.what;
        const HwFrameBufInp& last = d.m_HwQueue.back();
        EXPECT_EQ(last.m_Frame, e + c.frame) << c.what;
        EXPECT_EQ(last.m_Skip, c.skip) << c.what;
        EXPECT_EQ(d.m_NextFrameNo, e + c.next) << c.what;
        ASSERT_EQ(d.m_HwQueue.size(), c.filled ? 2u : 1u) << c.what;
        if (c.filled)
        {
            EXPECT_EQ(d.m_HwQueue.front().m_Frame, e) << c.what;
            EXPECT_EQ(d.m_HwQueue.front().m_BufIdx, -1) << c.what;
        }
        // A frame numbered while settled is the reference for the others.
        EXPECT_EQ(d.m_NumberedTime, c.unsettled || c.skip ? -1 : t) << c.what;
        d.m_DmaBusy = false;
    }
}

TEST(MxControlThread, ALateInputFillsTheMissingFrameTimeFirst)
{
    struct Case
    {
        const char* what;
        int64_t n;                  // N_in - E
        bool received;              // a received frame is queued before
        bool recovering;
        int64_t next;               // N_in - E after
        int32_t fillKind;           // -1: the fill went to the callbacks
    } cases[] = {
        {"one behind, later than 20 lines", -1, false, false, 1, KY_FRMSTATUS_LATE},
        {"three behind: only one time filled", -3, false, false, -1, KY_FRMSTATUS_LATE},
        {"a repetition of the received frame", -1, true, false, 1, KY_FRMSTATUS_DUPLICATE},
        {"recovering: an empty frame", -1, false, true, 1, -1},
    };
    for (const Case& c : cases)
    {
        ControlRig rig("i");
        FakeClockProcess& p = rig.m_Process;
        MxPreProcData& d = rig.In();
        p.m_RefFrame = 10;
        const int64_t e = p.m_RefFrame + rig.L();
        d.m_NextFrameNo = e + c.n;
        d.m_Resync = false;
        d.m_Recovery = c.recovering;
        d.m_CurBufIdx = 3;
        d.m_BufIdxUsed[3] = MX_BUF_ARMED;
        d.m_DmaBusy = !c.recovering;
        if (c.received)
        {
            HwFrameBufInp prev;
            prev.m_BufIdx = 5;
            prev.m_Frame = e + c.n - 1;
            prev.m_Started = true;
            d.m_HwQueue.push_back(prev);
        }
        const int64_t t = p.m_ZodTime + P * 11 / 10;
        p.OnProcMsgInpInt(ControlRig::Interrupt(0, 3, t));
        EXPECT_EQ(d.m_NextFrameNo, e + c.next) << c.what;
        ASSERT_FALSE(d.m_HwQueue.empty()) << c.what;
        EXPECT_EQ(d.m_HwQueue.back().m_Frame, e) << c.what;
        EXPECT_FALSE(d.m_HwQueue.back().m_Skip) << c.what;
        if (c.fillKind >= 0)
        {
            ASSERT_GE(d.m_HwQueue.size(), 2u) << c.what;
            const HwFrameBufInp& fill = d.m_HwQueue[d.m_HwQueue.size() - 2];
            EXPECT_EQ(fill.m_Frame, e + c.n) << c.what;
            EXPECT_EQ(fill.m_Kind, c.fillKind) << c.what;
            EXPECT_EQ(fill.m_BufIdx, c.fillKind == KY_FRMSTATUS_DUPLICATE ? 5 : -1) << c.what;
        }
        else
        {
            const std::deque<MxFrameImpl*>& cb = p.m_UserData.m_CbQueues[0];
            ASSERT_EQ(cb.size(), 1u) << c.what;
            EXPECT_EQ(cb.front()->m_FrameNo, e + c.n) << c.what;
            EXPECT_EQ(cb.front()->m_Status, KY_FRMSTATUS_LATE) << c.what;
        }
        d.m_DmaBusy = false;
        d.m_Recovery = false;
    }
}

TEST(MxControlThread, InputBufferStates)
{
    ControlRig rig("i");
    FakeClockProcess& p = rig.m_Process;
    MxPreProcData& d = rig.In();
    auto states = [&](std::vector<int32_t> head) {
        head.resize(d.m_BufIdxUsed.size(), MX_BUF_FREE);
        return head;
    };
    // Thread start armed buffer 1; buffer 0 is being filled and its frame is
    // dropped at the first interrupt.
    EXPECT_EQ(d.m_CurBufIdx, 0);
    EXPECT_EQ(d.m_BufIdxUsed, states({0, 1}));
    p.m_Now += P;
    p.Dispatch(ControlRig::Interrupt(0, 0, p.m_Now));
    EXPECT_TRUE(d.m_HwQueue.empty());
    EXPECT_EQ(d.m_BufIdxUsed, states({0, 1, 1}));
    // Buffer 1's frame: its DMA; when done, the buffer is kept (a
    // repetition may need it) as long as the frame is alone in the queue.
    p.m_Now += P;
    p.Dispatch(ControlRig::Interrupt(0, 1, p.m_Now));
    EXPECT_TRUE(d.m_DmaBusy);
    EXPECT_EQ(d.m_BufIdxUsed, states({0, 2, 1, 1}));
    p.Dispatch(ControlRig::Msg(PROCMSG_INP_DMA_DONE, 0));
    EXPECT_EQ(d.m_BufIdxUsed, states({0, 3, 1, 1}));
    ASSERT_EQ(d.m_HwQueue.size(), 1u);
    EXPECT_TRUE(d.m_HwQueue.front().m_Started);
    rig.Pump();
    // The next interrupt releases it.
    p.m_Now += P;
    p.Dispatch(ControlRig::Interrupt(0, 2, p.m_Now));
    EXPECT_EQ(d.m_BufIdxUsed, states({0, 0, 2, 1, 1}));
    rig.Pump();
    // The hardware reports another buffer than it was given: no frame; the
    // buffer it was given and the one kept are free again.
    EXPECT_EQ(d.m_BufIdxUsed, states({0, 0, 3, 1, 1}));
    ASSERT_EQ(d.m_HwQueue.size(), 1u);
    p.m_Now += P;
    p.Dispatch(ControlRig::Interrupt(0, 6, p.m_Now));
    EXPECT_EQ(d.m_BufIdxUsed, states({0, 1, 0, 0, 1}));
    EXPECT_TRUE(d.m_HwQueue.empty());
    // No buffer free: the next one is 0, whose frame is dropped.
    for (size_t b = 1; b < d.m_BufIdxUsed.size(); b++)
        if (d.m_BufIdxUsed[b] == MX_BUF_FREE)
            d.m_BufIdxUsed[b] = MX_BUF_OUTP_READY;
    p.m_Now += P;
    p.Dispatch(ControlRig::Interrupt(0, 4, p.m_Now));
    EXPECT_EQ(d.m_NextBufIdx, 0);
    rig.Pump();
    p.m_Now += P;
    p.Dispatch(ControlRig::Interrupt(0, 5, p.m_Now));
    rig.Pump();
    EXPECT_EQ(d.m_CurBufIdx, 0);
    const size_t before = d.m_HwQueue.size();
    p.m_Now += P;
    p.Dispatch(ControlRig::Interrupt(0, 0, p.m_Now));
    EXPECT_EQ(d.m_HwQueue.size(), before);
    rig.Pump();
}

TEST(MxControlThread, MissedInterruptsPutTheInputIntoRecoveryUntilItsWorkIsDone)
{
    ControlRig rig("i");
    FakeClockProcess& p = rig.m_Process;
    MxPreProcData& d = rig.In();
    for (int k = 0; k < 6; k++)
    {
        p.m_Now += P;
        p.Dispatch(ControlRig::Interrupt(0, d.m_CurBufIdx, p.m_Now));
        p.Dispatch(ControlRig::Msg(PROCMSG_INP_DMA_DONE, 0));
    }
    // A DMA runs when two interrupts come at once.
    p.m_Now += 3 * P;
    const int b = d.m_CurBufIdx;
    p.Dispatch(ControlRig::Interrupt(0, b, p.m_Now, 3));
    EXPECT_TRUE(d.m_Recovery);
    EXPECT_EQ(d.m_BufIdxUsed[b], MX_BUF_FREE);
    // The decode still runs: the next interrupt only frees its buffer.
    ASSERT_TRUE(d.m_DecodeBusy);
    p.m_Now += P;
    const int c = d.m_CurBufIdx;
    p.Dispatch(ControlRig::Interrupt(0, c, p.m_Now));
    EXPECT_TRUE(d.m_Recovery);
    EXPECT_EQ(d.m_BufIdxUsed[c], MX_BUF_FREE);
    // The decoded frame is dropped; its time reached the callbacks as an
    // empty frame when the recovery started.
    const size_t cb = p.m_UserData.m_CbQueues[0].size();
    p.Dispatch(ControlRig::Msg(PROCMSG_DECODE_DONE, 0));
    EXPECT_EQ(p.m_UserData.m_CbQueues[0].size(), cb);
    // The first interrupt with nothing running ends it and is numbered.
    p.m_Now += P;
    p.Dispatch(ControlRig::Interrupt(0, d.m_CurBufIdx, p.m_Now));
    EXPECT_FALSE(d.m_Recovery);
    EXPECT_TRUE(d.m_DmaBusy);
    rig.Pump();
}

// A decode far slower than the card: each period's DMA completes after the
// clock, so a DMA runs at every clock while the frames wait for the decode.
// Frames that fall due while waiting put the input into recovery, which
// gives their collections back; without that every period held one more.
TEST(MxControlThread, FramesWaitingForASlowDecodeRecoverWhenDueAndHoldNoMoreCollections)
{
    ControlRig rig("i");
    FakeClockProcess& p = rig.m_Process;
    MxPreProcData& d = rig.In();
    auto answerCallbacks = [&] {
        for (int ph = 0; ph < p.m_NumPhases; ph++)
            if (p.m_UserData.m_Busy[ph])
            {
                rig.Record(p.m_UserData.m_Data[ph]);
                p.Dispatch(ControlRig::Msg(PROCMSG_CB_DONE, ph));
            }
    };
    const int64_t stuckPeriods = 6 * rig.L();
    int64_t mostInUse = 0;
    int recoveries = 0;
    bool wasRecovering = false;
    int64_t dueWaiting = -1;        // the first period a due frame waited after the clock
    for (int64_t k = 0; k < stuckPeriods + 4 * rig.L(); k++)
    {
        const bool stuck = k < stuckPeriods;
        p.m_Now += P;
        // Last period's DMA completes only after this clock.
        const bool dma = d.m_DmaBusy;
        p.Dispatch(ControlRig::Interrupt(0, d.m_CurBufIdx, p.m_Now));
        if (dueWaiting < 0 && !d.m_DecodeQueue.empty() &&
            d.m_DecodeQueue.front()[0]->m_FrameNo <= p.m_RefFrame + p.m_Depth)
            dueWaiting = k;
        if (dma && d.m_DmaBusy)
            p.Dispatch(ControlRig::Msg(PROCMSG_INP_DMA_DONE, 0));
        // The decode answers only after the slow phase, and at once in it
        // when the recovery cancelled it.
        if (d.m_DecodeBusy && (!stuck || d.m_Recovery))
            p.Dispatch(ControlRig::Msg(PROCMSG_DECODE_DONE, 0));
        answerCallbacks();
        p.m_Now += Ms10;
        p.HandleIdle();
        answerCallbacks();
        p.m_Now -= Ms10;
        if (d.m_Recovery && !wasRecovering)
            recoveries++;
        wasRecovering = d.m_Recovery;
        mostInUse = std::max(mostInUse, MxFrameCollection::NumInUse());
    }
    EXPECT_EQ(dueWaiting, -1);
    EXPECT_GE(recoveries, 2);
    // The frames of one end-to-end delay, one being decoded, one in DMA and
    // the empty frames handed to the callbacks for a recovery's dropped ones.
    EXPECT_LE(mostInUse, 2 * rig.L() + 4);
    // Once the decode keeps up, frames arrive in order with status OK.
    ASSERT_GE(rig.m_Seen.size(), 4u);
    for (size_t s = rig.m_Seen.size() - 3; s < rig.m_Seen.size(); s++)
    {
        EXPECT_EQ(rig.m_Seen[s].m_Status[0], KY_FRMSTATUS_OK);
        EXPECT_EQ(rig.m_Seen[s].m_FrameNo, rig.m_Seen[s - 1].m_FrameNo + 1);
    }
    rig.Pump();
}

// Interrupts on either side of the clock, one handled a period late, and a
// decode held for a few periods put the input through recoveries while a
// skipped frame (numbered like a frame time already given, or like the one
// behind it) is still in its pipeline. Its frame time must not reach the
// callbacks a second time: every callback comes after the last with the
// frame times it skipped counted.
TEST(MxControlThread, RecoveriesGiveEachFrameTimeToTheCallbacksOnceAndInOrder)
{
    struct Case
    {
        const char* interrupts;     // per period: 'a' just after the clock, 'b' just before it,
                                    // 'l' handled after the next clock, '-' none
        const char* decodeHeld;     // per period: how many periods a decode started then is held
    } cases[] = {
        {"aaalaa--bbab", "000302020000"},
        {"baala-aaabbbb", "0130000000203"},
        {"lablaaaalbaaaall", "0000121020313010"},
    };
    for (const Case& c : cases)
    {
        ControlRig rig("b");
        FakeClockProcess& p = rig.m_Process;
        MxPreProcData& d = rig.In();
        const std::string irq = c.interrupts;
        int held = 0;
        int64_t lateTime = -1;
        int lateBuf = 0;
        for (size_t k = 0; k < irq.size(); k++)
        {
            p.m_Now += P;
            if (c.decodeHeld[k] != '0')
                held = c.decodeHeld[k] - '0';
            if (irq[k] == 'b')
                p.Dispatch(ControlRig::Interrupt(0, d.m_CurBufIdx, p.m_Now - 50));
            p.Dispatch(ControlRig::Clock(p.m_Now));
            if (lateTime >= 0)
                p.Dispatch(ControlRig::Interrupt(0, lateBuf, lateTime));
            lateTime = -1;
            if (irq[k] == 'a')
                p.Dispatch(ControlRig::Interrupt(0, d.m_CurBufIdx, p.m_Now + 50));
            if (irq[k] == 'l')
            {
                lateTime = p.m_Now + 50;
                lateBuf = d.m_CurBufIdx;
            }
            for (bool again = true; again;)
            {
                again = false;
                auto answer = [&](bool busy, int type) {
                    if (!busy)
                        return;
                    if (type == PROCMSG_CB_DONE)
                        rig.Record(p.m_UserData.m_Data[0]);
                    p.Dispatch(ControlRig::Msg(type, 0));
                    again = true;
                };
                answer(d.m_DmaBusy, PROCMSG_INP_DMA_DONE);
                // A cancelled decode answers at once.
                answer(d.m_DecodeBusy && (held == 0 || d.m_Recovery), PROCMSG_DECODE_DONE);
                answer(p.m_UserData.m_Busy[0], PROCMSG_CB_DONE);
                answer(p.m_PostData[0].m_Busy, PROCMSG_ENCODE_DONE);
                answer(p.m_OutpData[0].m_Busy, PROCMSG_OUTP_DMA_DONE);
            }
            if (held > 0)
                held--;
            p.m_Now += Ms10;
            p.HandleIdle();
            p.m_Now -= Ms10;
        }
        ASSERT_GE(rig.m_Seen.size(), 8u) << c.interrupts;
        for (size_t s = 1; s < rig.m_Seen.size(); s++)
        {
            const Seen& prev = rig.m_Seen[s - 1];
            const Seen& cur = rig.m_Seen[s];
            EXPECT_GE(cur.m_NumSkipped, 0) << c.interrupts << ", callback " << s;
            EXPECT_EQ(cur.m_Frames[0], prev.m_Frames[0] + 1 + cur.m_NumSkipped) << c.interrupts << ", callback " << s;
        }
        rig.Pump();
    }
}

TEST(MxControlThread, AnInputBufferArmedAfterItsBoundaryIsNotReadWhileTheCardFillsItAgain)
{
    ControlRig rig("i");
    FakeClockProcess& p = rig.m_Process;
    MxPreProcData& d = rig.In();
    for (int k = 0; k < 4; k++)
        rig.Period();
    // An interrupt handled after the next boundary: the buffer it arms comes
    // a period late, so the card fills the current one (a) once more.
    const int64_t t = p.m_Now + P;
    p.m_Now = t + P + P / 10;
    p.Dispatch(ControlRig::Interrupt(0, d.m_CurBufIdx, t));
    EXPECT_GE(d.m_ArmTime, t + P);
    rig.Pump();
    const int a = d.m_CurBufIdx;
    // The card reports a complete while it fills it again: no frame of it,
    // no transfer from it.
    const size_t queued = d.m_HwQueue.size();
    p.Dispatch(ControlRig::Interrupt(0, a, t + P));
    EXPECT_FALSE(d.m_DmaBusy);
    EXPECT_NE(d.m_BufIdxUsed[a], MX_BUF_INP_DMA);
    EXPECT_LE(d.m_HwQueue.size(), queued);
    for (const HwFrameBufInp& e : d.m_HwQueue)
        EXPECT_NE(e.m_BufIdx, a);
    // Its second filling completes at the next boundary, where the engine
    // expected another buffer: dropped too. Then the buffers line up again
    // and the missing frame times are filled.
    p.m_Now = t + 2 * P;
    p.Dispatch(ControlRig::Interrupt(0, a, p.m_Now));
    EXPECT_FALSE(d.m_DmaBusy);
    p.m_Now += P;
    p.Dispatch(ControlRig::Interrupt(0, d.m_CurBufIdx, p.m_Now));
    EXPECT_TRUE(d.m_DmaBusy);
    rig.Pump();
    for (int k = 0; k < 2 * rig.L(); k++)
        rig.Period();
    ASSERT_FALSE(rig.m_Seen.empty());
    for (size_t k = 1; k < rig.m_Seen.size(); k++)
        EXPECT_EQ(rig.m_Seen[k].m_Frames[0], rig.m_Seen[k - 1].m_Frames[0] + 1);
}

//-----------------------------------------------------------------------------
// Frame clock

TEST(MxControlThread, ClockEventsAdvanceTheReferenceFrameByTheirDistance)
{
    struct Case
    {
        double distance;        // periods after the last clock
        int64_t frames;         // R advances
        int64_t offset;         // frame-number offset grows
        double clockAfter;      // H - old H, periods
    } cases[] = {
        {1.0, 1, 0, 1.0},
        {0.4, 0, 0, 0.0},
        {2.0, 1, 1, 2.0},
        {1.4, 1, 0, 1.4},
        {0.9, 1, 0, 0.95},
    };
    for (const Case& c : cases)
    {
        ControlRig rig("o");
        FakeClockProcess& p = rig.m_Process;
        p.m_RefFrame = 5;
        const int64_t h = p.m_ZodTime;
        p.Dispatch(ControlRig::Clock(h + static_cast<int64_t>(c.distance * P)));
        EXPECT_EQ(p.m_RefFrame, 5 + c.frames) << c.distance;
        EXPECT_EQ(p.m_FrameNoOffset, c.offset) << c.distance;
        EXPECT_EQ(p.m_ZodTime, h + static_cast<int64_t>(c.clockAfter * P)) << c.distance;
        rig.Pump();
    }
}

TEST(MxControlThread, ALevelBClockOutputCountsFields)
{
    ControlRig rig("o");
    FakeClockProcess& p = rig.m_Process;
    p.m_LevelBClock = true;
    p.m_RefFrame = 4;
    p.m_Now = p.m_ZodTime + P;
    p.Dispatch(ControlRig::Clock(p.m_Now, 1));
    EXPECT_EQ(p.m_RefFrame, 4) << "R even takes a field-2 clock only";
    p.Dispatch(ControlRig::Clock(p.m_Now, 2));
    EXPECT_EQ(p.m_RefFrame, 5);
    p.m_Now += P;
    p.Dispatch(ControlRig::Clock(p.m_Now, 2));
    EXPECT_EQ(p.m_RefFrame, 5) << "R odd takes a field-1 clock only";
    p.Dispatch(ControlRig::Clock(p.m_Now, 1));
    EXPECT_EQ(p.m_RefFrame, 6);
    rig.Pump();
}

TEST(MxControlThread, AFailedCounterReadGivesTheLastGoodValue)
{
    struct Step
    {
        bool m_Fail;
        uint64_t m_Count;
        int64_t m_Expected;
    } steps[] = {
        {true, 0, 0},           // none good yet
        {false, 1000, 1000},
        {true, 0, 1000},
        {false, 2000, 2000},
        {true, 0, 2000},
        {true, 0, 2000},
    };
    for (bool output : {true, false})
    {
        SCOPED_TRACE(output ? "clock output" : "clock input");
        ControlRig rig(output ? "o" : "i");
        FakeClockProcess& p = rig.m_Process;
        p.m_StageCounter = true;
        ScriptedCounter<MxFrameTest::HandOutpDma>* out = nullptr;
        ScriptedCounter<MxPreProcess>* in = nullptr;
        if (output)
        {
            out = new ScriptedCounter<MxFrameTest::HandOutpDma>();
            p.m_OutpDmas[0].reset(out);
            out->Init(&p, 0);
        }
        else
        {
            in = new ScriptedCounter<MxPreProcess>();
            p.m_PreProcs[0].reset(in);
        }
        for (const Step& s : steps)
        {
            (output ? out->m_Fail : in->m_Fail) = s.m_Fail;
            (output ? out->m_Count : in->m_Count) = s.m_Count;
            EXPECT_EQ(p.ReadRefClk(), s.m_Expected);
        }
        if (output)
            continue;
        // A silent input clock is made up on the last good count, not on
        // what a failed read left.
        const int64_t h = 100 * P;
        p.m_ZodTime = h;
        p.m_RefFrame = 3;
        in->m_Fail = false;
        in->m_Count = static_cast<uint64_t>(h + P);
        EXPECT_FALSE(p.MaybeFakeZodClock());
        in->m_Fail = true;
        EXPECT_FALSE(p.MaybeFakeZodClock());
        EXPECT_EQ(p.m_RefFrame, 3);
        in->m_Fail = false;
        in->m_Count = static_cast<uint64_t>(h + 2 * P);
        EXPECT_TRUE(p.MaybeFakeZodClock());
        EXPECT_EQ(p.m_RefFrame, 4);
        EXPECT_EQ(p.m_ZodTime, h + P);
        rig.Pump();
    }
}

TEST(MxControlThread, ASilentInputClockIsMadeUpTwoPeriodsLate)
{
    ControlRig rig("i");
    FakeClockProcess& p = rig.m_Process;
    p.m_RefFrame = 3;
    const int64_t h = p.m_ZodTime;
    p.m_Now = h + 2 * P - 1;
    EXPECT_FALSE(p.MaybeFakeZodClock());
    EXPECT_EQ(p.m_RefFrame, 3);
    p.m_Now = h + 2 * P;
    EXPECT_TRUE(p.MaybeFakeZodClock());
    EXPECT_EQ(p.m_RefFrame, 4);
    EXPECT_EQ(p.m_ZodTime, h + P);
    rig.Pump();
}

TEST(MxControlThread, AnInputWithoutInterruptsGetsRepetitionsThenFramesOfItsState)
{
    ControlRig rig("o" "i");
    FakeClockProcess& p = rig.m_Process;
    for (int k = 0; k < 3 * rig.L(); k++)
        rig.Period();
    ASSERT_FALSE(rig.m_Seen.empty());
    EXPECT_EQ(rig.m_Seen.back().m_Status[1], KY_FRMSTATUS_OK);
    // The interrupts stop: the clock goes on.
    auto clockOnly = [&] {
        p.m_Now += P;
        p.Dispatch(ControlRig::Clock(p.m_Now));
        rig.Pump();
        p.m_Now += Ms10;
        p.HandleIdle();
        rig.Pump();
        p.m_Now -= Ms10;
    };
    const size_t from = rig.m_Seen.size();
    clockOnly();
    clockOnly();
    clockOnly();
    p.Dispatch(ControlRig::Msg(PROCMSG_INP_NO_SIGNAL, 0));
    for (int k = 0; k < 2 * rig.L(); k++)
        clockOnly();
    std::vector<KyMxFrameStatus> statuses;
    for (size_t s = from; s < rig.m_Seen.size(); s++)
        statuses.push_back(rig.m_Seen[s].m_Status[1]);
    ASSERT_GE(statuses.size(), 6u);
    // The frames in the pipeline, one repetition, placeholders, then those of
    // the reported state.
    size_t k = 0;
    while (k < statuses.size() && statuses[k] == KY_FRMSTATUS_OK)
        k++;
    ASSERT_LT(k, statuses.size());
    EXPECT_EQ(statuses[k], KY_FRMSTATUS_DUPLICATE);
    EXPECT_EQ(statuses[k + 1], KY_FRMSTATUS_LATE);
    EXPECT_EQ(statuses.back(), KY_FRMSTATUS_NO_SIGNAL);
    // Every frame time reached the callbacks, in order.
    for (size_t s = 1; s < rig.m_Seen.size(); s++)
    {
        EXPECT_EQ(rig.m_Seen[s].m_FrameNo, rig.m_Seen[s - 1].m_FrameNo + 1);
        EXPECT_EQ(rig.m_Seen[s].m_NumSkipped, 0);
        EXPECT_EQ(rig.m_Seen[s].m_Frames[1], rig.m_Seen[s].m_Frames[0]);
    }
}

//-----------------------------------------------------------------------------
// Output path

TEST(MxControlThread, OutputTransfersBecomeTheNextBufferAtTheirFrameTime)
{
    struct Case
    {
        const char* what;
        int64_t frame;          // - R
        int32_t state;          // of the buffer after the DMA
        bool next;              // armed at once
        bool ready;             // waits in the ready queue
        bool recovery;
    } cases[] = {
        {"the next frame time", 1, MX_BUF_OUTP_READY, true, false, false},
        {"a later frame time", 3, MX_BUF_OUTP_READY, false, true, false},
        {"too late", 0, MX_BUF_FREE, false, false, true},
    };
    for (const Case& c : cases)
    {
        ControlRig rig("o");
        FakeClockProcess& p = rig.m_Process;
        MxOutpDmaData& out = rig.Out();
        rig.StartOutputTransfer(c.frame);
        ASSERT_TRUE(out.m_Busy) << c.what;
        EXPECT_EQ(out.m_DmaBufIdx, 0) << c.what;
        EXPECT_EQ(out.m_BufIdxUsed[0], MX_BUF_OUTP_DMA) << c.what;
        ProcMsg done = ControlRig::Msg(PROCMSG_OUTP_DMA_DONE, 0);
        p.Dispatch(done);
        EXPECT_EQ(out.m_BufIdxUsed[0], c.state) << c.what;
        EXPECT_EQ(out.m_NextBuf, c.next ? 0 : -1) << c.what;
        EXPECT_EQ(out.m_Ready.size(), c.ready ? 1u : 0u) << c.what;
        EXPECT_EQ(p.m_FastRecovery, c.recovery) << c.what;
        if (c.ready)
        {
            // Armed at the clock before its time, playing at its time; the
            // buffer played before is then free.
            p.m_Now = p.m_ZodTime + P;
            p.Dispatch(ControlRig::Clock(p.m_Now));
            EXPECT_EQ(out.m_NextBuf, -1);
            p.m_Now += P;
            p.Dispatch(ControlRig::Clock(p.m_Now));
            EXPECT_EQ(out.m_NextBuf, 0);
            EXPECT_TRUE(out.m_Ready.empty());
            p.m_Now += P;
            p.Dispatch(ControlRig::Clock(p.m_Now));
            EXPECT_EQ(out.m_PlayingBuf, 0);
        }
        p.m_FastRecovery = false;
    }
}

TEST(MxControlThread, AnOutputBufferStaysInUseWhileTheCardStillPlaysItAfterALateArm)
{
    struct Case
    {
        const char* what;
        bool atClock;           // armed at a clock (else when its transfer is done)
        bool late;              // armed after the boundary it was meant for
    } cases[] = {
        {"transfer done in time", false, false},
        {"transfer done after the boundary", false, true},
        {"armed at its clock in time", true, false},
        {"armed at its clock after the next boundary", true, true},
    };
    for (const Case& c : cases)
    {
        ControlRig rig("o");
        FakeClockProcess& p = rig.m_Process;
        MxOutpDmaData& out = rig.Out();
        // Buffer 2 plays.
        out.m_PlayingBuf = 2;
        out.m_BufIdxUsed[2] = MX_BUF_OUTP_READY;
        const int64_t h = p.m_ZodTime;
        int64_t clock = h + P;
        rig.StartOutputTransfer(c.atClock ? 2 : 1);
        ASSERT_EQ(out.m_DmaBufIdx, 0) << c.what;
        if (c.atClock)
        {
            p.Dispatch(ControlRig::Msg(PROCMSG_OUTP_DMA_DONE, 0));
            ASSERT_EQ(out.m_Ready.size(), 1u) << c.what;
            p.m_Now = clock + (c.late ? P + P / 10 : 0);
            p.Dispatch(ControlRig::Clock(clock));
            clock += P;
        }
        else
        {
            p.m_Now = c.late ? clock + P / 10 : h + P / 2;
            p.Dispatch(ControlRig::Msg(PROCMSG_OUTP_DMA_DONE, 0));
        }
        ASSERT_EQ(out.m_NextBuf, 0) << c.what;
        // The next clock: buffer 0 is taken as playing; the card left 2 only
        // if the arm was in time.
        p.m_Now = clock;
        p.Dispatch(ControlRig::Clock(clock));
        EXPECT_EQ(out.m_PlayingBuf, 0) << c.what;
        EXPECT_EQ(out.m_BufIdxUsed[2], c.late ? MX_BUF_OUTP_READY : MX_BUF_FREE) << c.what;
        if (c.late)
        {
            // No transfer goes into it while it may be on air.
            out.m_Queue.push_back(rig.NewFrame(0, p.m_RefFrame + 3));
            p.MaybeStartOutpDma(0);
            EXPECT_NE(out.m_DmaBufIdx, 2) << c.what;
            p.Dispatch(ControlRig::Msg(PROCMSG_OUTP_DMA_DONE, 0));
        }
        // One clock later the card has left it.
        clock += P;
        p.m_Now = clock;
        p.Dispatch(ControlRig::Clock(clock));
        EXPECT_EQ(out.m_BufIdxUsed[2], MX_BUF_FREE) << c.what;
        EXPECT_TRUE(out.m_OnAir.empty()) << c.what;
    }
}

TEST(MxControlThread, OutputBuffersRotateAndTheHighestKeepsTheBlackFrame)
{
    ControlRig rig("o", 4);
    FakeClockProcess& p = rig.m_Process;
    MxOutpDmaData& out = rig.Out();
    std::vector<int> used;
    for (int k = 0; k < 4 * rig.L(); k++)
    {
        rig.Period();
        for (size_t b = 0; b < out.m_BufIdxUsed.size(); b++)
            if (out.m_BufIdxUsed[b] != MX_BUF_FREE)
                used.push_back(static_cast<int>(b));
        EXPECT_EQ(out.m_BufIdxUsed[3], MX_BUF_FREE);
    }
    EXPECT_FALSE(p.m_FastRecovery);
    EXPECT_NE(std::find(used.begin(), used.end(), 1), used.end());
    EXPECT_NE(std::find(used.begin(), used.end(), 2), used.end());
    EXPECT_EQ(std::find(used.begin(), used.end(), 3), used.end());
    ASSERT_GT(rig.m_Seen.size(), 3u);
    for (size_t s = 1; s < rig.m_Seen.size(); s++)
        EXPECT_EQ(rig.m_Seen[s].m_FrameNo, rig.m_Seen[s - 1].m_FrameNo + 1);
}

TEST(MxControlThread, AnOutputThatUnderflowsPutsTheEngineIntoFastRecoveryUntilEveryRowHasAFrame)
{
    ControlRig rig("o");
    FakeClockProcess& p = rig.m_Process;
    // No underflow while R is below F0 = 0, although nothing plays yet.
    for (int k = 0; k < rig.L() - 1; k++)
        rig.Period(false);
    EXPECT_LT(p.m_RefFrame, 0);
    EXPECT_FALSE(p.m_FastRecovery);
    // The output's transfers stop answering: it underflows.
    for (int k = 0; k < 3 && !p.m_FastRecovery; k++)
        rig.Period(false);
    ASSERT_TRUE(p.m_FastRecovery);
    // The stages complete; the recovery ends when every row has a frame,
    // and the outputs are not checked before R reaches that frame.
    rig.Pump();
    for (int k = 0; k < 2 && p.m_FastRecovery; k++)
        rig.Period();
    EXPECT_FALSE(p.m_FastRecovery);
    EXPECT_GT(p.m_FirstFrame, p.m_RefFrame);
    for (int k = 0; k < 2 * rig.L(); k++)
        rig.Period();
    EXPECT_FALSE(p.m_FastRecovery);
}

// Three loops (an output row beside the input row it feeds) in fast
// recovery, their frames arriving as on the card: in each frame period the
// inputs deliver frame n, then the outputs frame n + 1. A head older than
// the newest must leave every row, not only the rows up to the first that
// runs empty; a row left holding it keeps it while the others take newer
// frames, and the heads never meet again.
TEST(MxControlThread, AFastRecoveryEndsWithinTwoPeriodsWhenTheInputsDeliverBehindTheOutputs)
{
    ControlRig rig("oioioi");
    FakeClockProcess& p = rig.m_Process;
    p.m_RefFrame = 2;
    p.EnterFastRecovery();
    const auto heads = [&p] {
        std::string text;
        for (int r = 0; r < p.m_NumRows; r++)
        {
            const std::deque<MxFrameImpl*>& q = p.m_UserData.m_CbQueues[r];
            text += " " + (q.empty() ? std::string("-") : std::to_string(q.front()->m_FrameNo));
        }
        return text;
    };
    int periods = 0;
    for (int64_t n = 9; periods < 40 && p.m_FastRecovery; n++, periods++)
    {
        p.m_RefFrame = n - 7;
        for (int row : {3, 5, 1, 0, 2, 4})
        {
            p.AddFramesToCbQueue({rig.NewFrame(row, row % 2 == 1 ? n : n + 1)});
            if (!p.m_FastRecovery)
                break;
        }
    }
    ASSERT_FALSE(p.m_FastRecovery) << "still recovering after " << periods << " periods; heads" << heads()
                                   << ", R " << p.m_RefFrame;
    EXPECT_LE(periods, 2) << "heads" << heads();
    for (int r = 0; r < p.m_NumRows; r++)
    {
        ASSERT_FALSE(p.m_UserData.m_CbQueues[r].empty()) << "row " << r;
        EXPECT_EQ(p.m_UserData.m_CbQueues[r].front()->m_FrameNo, p.m_FirstFrame) << "row " << r << "; heads" << heads();
    }
    EXPECT_GT(p.m_FirstFrame, p.m_RefFrame);
}

//-----------------------------------------------------------------------------
// Callbacks

TEST(MxControlThread, SkippedFramesReachTheCallbacksLinkedToTheFrameBehindThem)
{
    ControlRig rig("i");
    FakeClockProcess& p = rig.m_Process;
    p.m_RefFrame = 0;
    std::deque<MxFrameImpl*>& q = p.m_UserData.m_CbQueues[0];
    MxFrameImpl* s1 = rig.NewFrame(0, 10);
    MxFrameImpl* s2 = rig.NewFrame(0, 10);
    s1->m_CtrlFlag = true;
    s2->m_CtrlFlag = true;
    q.push_back(s1);
    q.push_back(s2);
    p.MaybeStartCallbacks();
    EXPECT_FALSE(p.m_UserData.m_Busy[0]) << "a skipped head waits for the frame behind it";
    MxFrameImpl* f = rig.NewFrame(0, 11);
    q.push_back(f);
    p.MaybeStartCallbacks();
    ASSERT_TRUE(p.m_UserData.m_Busy[0]);
    const KyMxData& data = p.m_UserData.m_Data[0];
    EXPECT_EQ(data.m_Rows[0].m_CurFrame, f);
    ASSERT_EQ(f->m_LinkedFrame, s2);
    EXPECT_EQ(s2->m_Status, KY_FRMSTATUS_SKIPPED);
    EXPECT_EQ(s2->m_LinkedFrame, s1);
    EXPECT_EQ(s1->m_Status, KY_FRMSTATUS_SKIPPED);
    EXPECT_EQ(data.m_NumSkipped, 11);
    p.Dispatch(ControlRig::Msg(PROCMSG_CB_DONE, 0));
}

TEST(MxControlThread, HistoryFramesAndTheFramesBetweenCallbacks)
{
    ControlRig rig("i", 8, 1, 3);
    FakeClockProcess& p = rig.m_Process;
    std::deque<MxFrameImpl*>& q = p.m_UserData.m_CbQueues[0];
    const int64_t numbers[] = {5, 6, 7, 10};
    std::vector<MxFrameImpl*> frames;
    for (int64_t n : numbers)
    {
        frames.push_back(rig.NewFrame(0, n));
        q.push_back(frames.back());
        p.MaybeStartCallbacks();
        ASSERT_TRUE(p.m_UserData.m_Busy[0]);
        const KyMxData& data = p.m_UserData.m_Data[0];
        rig.Record(data);
        // The two previous frames of the row, most recent first.
        const std::vector<KyMxFrame*>& hist = data.m_Rows[0].m_Hist;
        const size_t k = frames.size() - 1;
        ASSERT_EQ(hist.size(), std::min<size_t>(k, 2));
        for (size_t h = 0; h < hist.size(); h++)
            EXPECT_EQ(hist[h], frames[k - 1 - h]);
        p.Dispatch(ControlRig::Msg(PROCMSG_CB_DONE, 0));
    }
    std::vector<int> skipped;
    for (const Seen& s : rig.m_Seen)
        skipped.push_back(s.m_NumSkipped);
    EXPECT_EQ(skipped, (std::vector<int>{5, 0, 0, 2}));
}

TEST(MxControlThread, TwoPhasesTakeTheFrameTimesInTurn)
{
    ControlRig rig("i", 8, 2);
    FakeClockProcess& p = rig.m_Process;
    std::deque<MxFrameImpl*>& q = p.m_UserData.m_CbQueues[0];
    for (int64_t n = 0; n < 3; n++)
        q.push_back(rig.NewFrame(0, n));
    p.MaybeStartCallbacks();
    p.MaybeStartCallbacks();
    EXPECT_TRUE(p.m_UserData.m_Busy[0]);
    EXPECT_TRUE(p.m_UserData.m_Busy[1]);
    EXPECT_EQ(p.m_UserData.m_Data[0].m_FrameNo, 0);
    EXPECT_EQ(p.m_UserData.m_Data[1].m_FrameNo, 1);
    // Phase 0's turn again, but it is busy: frame 2 waits, also when phase 1
    // is done.
    p.Dispatch(ControlRig::Msg(PROCMSG_CB_DONE, 1));
    EXPECT_EQ(q.size(), 1u);
    p.Dispatch(ControlRig::Msg(PROCMSG_CB_DONE, 0));
    EXPECT_TRUE(p.m_UserData.m_Busy[0]);
    EXPECT_EQ(p.m_UserData.m_Data[0].m_FrameNo, 2);
    p.Dispatch(ControlRig::Msg(PROCMSG_CB_DONE, 0));
}

TEST(MxControlThread, ShutdownReleasesEveryFrameWhateverTheStagesHold)
{
    ControlRig rig("o" "b");
    FakeClockProcess& p = rig.m_Process;
    for (int k = 0; k < 2 * rig.L(); k++)
        rig.Period();
    // Leave work running everywhere and frames queued.
    p.m_Now += P;
    p.Dispatch(ControlRig::Clock(p.m_Now));
    p.Dispatch(ControlRig::Interrupt(0, rig.In().m_CurBufIdx, p.m_Now));
    p.m_Now += Ms10;
    p.HandleIdle();
    EXPECT_GT(MxFrameCollection::NumInUse(), 0);
    std::vector<ProcMsg> pending = {ControlRig::Msg(PROCMSG_INP_DMA_DONE, 0)};
    p.Shutdown(pending);
    EXPECT_EQ(MxFrameCollection::NumInUse(), 0);
    for (int32_t s : rig.In().m_BufIdxUsed)
        EXPECT_TRUE(s == MX_BUF_FREE || s == MX_BUF_ARMED || s == MX_BUF_OUTP_READY);
    ASSERT_TRUE(p.StartCacheThread());     // the rig's own shutdown
}

} // namespace MxControlThreadTests
