#include "MxProcessCoreRig.h"
#include "MxThreadNames.h"
#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

// Records the call and waits while the test holds its phase.
void PcCallback(KyMxData* data, void* context)
{
    PcRecord& record = *static_cast<PcRecord*>(context);
    PcRecord::Callback cb;
    cb.m_Phase = data->m_Phase;
    cb.m_FrameNo = data->m_FrameNo;
    for (const KyMxRowData& row : data->m_Rows)
        cb.m_Rows.push_back(row.m_CurFrame != nullptr ? static_cast<IMxFrame*>(row.m_CurFrame)->m_FrameNo : -2);
    if (!data->m_Rows.empty())
        for (KyMxFrame* h : data->m_Rows[0].m_Hist)
            cb.m_Hist.push_back(static_cast<IMxFrame*>(h)->m_FrameNo);
    std::unique_lock<std::mutex> lock(record.m_Mutex);
    record.m_Callbacks.push_back(cb);
    record.m_Changed.notify_all();
    const int phase = data->m_Phase;
    record.m_Changed.wait_for(lock, std::chrono::seconds(30), [&] { return !record.m_Hold[phase]; });
}

void PcNoop(KyMxData*, void*) {}

// What a callback saw of each row's frame.
struct PcRowSeen
{
    int64_t m_FrameNo;
    KyMxFrameStatus m_Status;
    KyTimeOfDay m_Time;
};

// Keeps every row's frame of every callback.
struct PcRowsSeen
{
    std::mutex m_Mutex;
    std::vector<std::vector<PcRowSeen>> m_Cycles;

    static void Callback(KyMxData* data, void* context)
    {
        PcRowsSeen& seen = *static_cast<PcRowsSeen*>(context);
        std::vector<PcRowSeen> rows;
        for (const KyMxRowData& row : data->m_Rows)
        {
            const IMxFrame* f = static_cast<IMxFrame*>(row.m_CurFrame);
            rows.push_back(f != nullptr ? PcRowSeen{f->m_FrameNo, f->m_Status, f->m_TimeOfDay}
                                        : PcRowSeen{-2, KY_FRMSTATUS_OK, KyTimeOfDay()});
        }
        std::lock_guard<std::mutex> guard(seen.m_Mutex);
        seen.m_Cycles.push_back(std::move(rows));
    }
    std::vector<std::vector<PcRowSeen>> Cycles()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Cycles;
    }
    // Waits until no callback has come for 10 ms (2 s at most): a test that
    // steps its clock faster than real time lets the callbacks' thread
    // catch up, as the real frame period would.
    void Settle()
    {
        WaitUntilSteady([&] {
            std::lock_guard<std::mutex> guard(m_Mutex);
            return m_Cycles.size();
        });
    }
};

// The task id of the first thread of that name; -1 when none.
int PcThreadId(const std::string& wanted)
{
    for (const auto& t : MxThreads())
        if (t.second == wanted)
            return t.first;
    return -1;
}

size_t PcNumCallbacks(PcRecord& r)
{
    std::lock_guard<std::mutex> guard(r.m_Mutex);
    return r.m_Callbacks.size();
}

PcRecord::Callback PcCallbackAt(PcRecord& r, size_t i)
{
    std::lock_guard<std::mutex> guard(r.m_Mutex);
    return r.m_Callbacks.at(i);
}

// A process with input rows 0..numRows-1 and a recording callback, started.
class PcStarted
{
public:
    PcStarted(int numPhases, int numInputRows, int history = 1, int numOutputRows = 0)
    {
        for (int r = 0; r < numInputRows; r++)
            EXPECT_EQ(m_Proc.AttachRowToInput(r, PcPort()), NURVO_OK);
        for (int r = numInputRows; r < numInputRows + numOutputRows; r++)
            EXPECT_EQ(m_Proc.AttachRowToOutput(r, PcPort(), 0), NURVO_OK);
        for (int r = 0; r < numInputRows + numOutputRows; r++)
            EXPECT_EQ(m_Proc.SetRowConfig(r, PcRowConfig(history)), NURVO_OK);
        EXPECT_EQ(m_Proc.AddMatrixCbFunc(PcCallback, &m_Proc.m_Record), NURVO_OK);
        EXPECT_EQ(m_Proc.SetNumPhases(numPhases), NURVO_OK);
    }
    NURVO_RESULT Start() { return m_Proc.Start(); }
    void Hold(int phase, bool hold)
    {
        m_Proc.m_Record.Change([&] { m_Proc.m_Record.m_Hold[phase] = hold; });
    }
    void HoldPhases(int numPhases, bool hold)
    {
        for (int phase = 0; phase < numPhases; phase++)
            Hold(phase, hold);
    }
    // The row's input frames from to to, finished.
    bool Inputs(int row, int64_t from, int64_t to)
    {
        bool all = true;
        for (int64_t f = from; f <= to; f++)
            all = m_Proc.Input(row, f) && all;
        return all;
    }

    PcProcess m_Proc;
};

// Two output rows of one phase, started; the end-to-end delay 3.
void StartTwoOutputRows(PcStarted& s)
{
    ASSERT_EQ(s.Start(), NURVO_OK);
    ASSERT_EQ(s.m_Proc.EndToEndDelay(), 3);
}

} // namespace

TEST(MxProcessCoreTest, StartRules)
{
    {
        PcProcess proc;
        EXPECT_EQ(proc.Start(), NURVO_E_NOT_ATTACHED);
        ASSERT_EQ(proc.AttachRowToInput(3, PcPort()), NURVO_OK);
        EXPECT_EQ(proc.AttachRowToInput(3, PcPort()), NURVO_E_ATTACHED);
        // Attached, not configured.
        EXPECT_EQ(proc.Start(), NURVO_E_NOT_ATTACHED);
        EXPECT_EQ(proc.SetRowConfig(2, PcRowConfig()), NURVO_E_NOT_ATTACHED);
        ASSERT_EQ(proc.SetRowConfig(3, PcRowConfig()), NURVO_OK);
        EXPECT_EQ(proc.AttachRowToOutput(3, PcPort(), 0), NURVO_E_CONFIG);
        EXPECT_EQ(proc.SetVidStd(3, KyVideoStandard{NURVO_VIDSTD_1080I50, 0}), NURVO_OK);
        EXPECT_EQ(proc.SetVidStd(4, KyVideoStandard{NURVO_VIDSTD_1080I50, 0}), NURVO_E_NOT_ATTACHED);
        // Rows 0-2 are below the highest configured row but have nothing.
        EXPECT_EQ(proc.Start(), NURVO_E_NOT_ATTACHED);
        EXPECT_EQ(proc.State(), 0);
        EXPECT_FALSE(proc.IsStarted());
    }
    {
        // Attached below a configured row, not configured.
        PcProcess proc;
        ASSERT_EQ(proc.AttachRowToInput(0, PcPort()), NURVO_OK);
        ASSERT_EQ(proc.AttachRowToInput(1, PcPort()), NURVO_OK);
        ASSERT_EQ(proc.SetRowConfig(1, PcRowConfig()), NURVO_OK);
        ASSERT_EQ(proc.AddMatrixCbFunc(PcNoop, nullptr), NURVO_OK);
        EXPECT_EQ(proc.Start(), NURVO_E_CONFIG);
        ASSERT_EQ(proc.SetRowConfig(0, PcRowConfig(0)), NURVO_OK);
        EXPECT_EQ(proc.Start(), NURVO_E_CONFIG) << "a history count of 0";
        ASSERT_EQ(proc.SetRowConfig(0, PcRowConfig(1)), NURVO_OK);
        EXPECT_EQ(proc.Start(), NURVO_OK);
        EXPECT_EQ(proc.Start(), NURVO_E_STARTED);
        EXPECT_TRUE(proc.IsStarted());
        EXPECT_EQ(proc.Stop(), NURVO_OK);
        EXPECT_FALSE(proc.IsStarted());
    }
    {
        // Ports: none, or several without a standard.
        PcProcess proc;
        proc.m_CheckPorts = true;
        EXPECT_EQ(proc.AttachRowToInput(0, MxPortImpl()), NURVO_E_NOT_ATTACHED);
        MxPortImpl two = PcPort();
        two.AddPort(nullptr, 2, false, 0, 0);
        EXPECT_EQ(proc.AttachRowToOutput(0, two, 0), NURVO_E_NO_VIDSTD);
        EXPECT_EQ(proc.NumPreProcess() + proc.NumPostProcess(), 0);
    }
}

// A row keeps at most 64 frames of history: at the bound the caches hold
// H + 2D + 3 regular frames; above it, and at counts whose cache size does
// not fit an int, the start is refused with the configuration code and a
// message naming the row, and nothing is made.
TEST(MxProcessCoreTest, HistoryCountsFromOneToTheBound)
{
    const struct
    {
        int m_History;
        NURVO_RESULT m_Expected;
    } cases[] = {
        {1, NURVO_OK}, {64, NURVO_OK}, {65, NURVO_E_CONFIG}, {1000, NURVO_E_CONFIG},
        {INT_MAX, NURVO_E_CONFIG}, {0, NURVO_E_CONFIG}, {-3, NURVO_E_CONFIG}, {INT_MIN, NURVO_E_CONFIG},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("history " + std::to_string(c.m_History));
        PcProcess p;
        ASSERT_EQ(p.AttachRowToInput(0, PcPort()), NURVO_OK);
        ASSERT_EQ(p.AttachRowToOutput(1, PcPort(), 0), NURVO_OK);
        ASSERT_EQ(p.SetRowConfig(0, PcRowConfig()), NURVO_OK);
        ASSERT_EQ(p.SetRowConfig(1, PcRowConfig(c.m_History)), NURVO_OK);
        ASSERT_EQ(p.AddMatrixCbFunc(PcNoop, nullptr), NURVO_OK);
        testing::internal::CaptureStderr();
        const NURVO_RESULT result = p.Start();
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.m_Expected);
        if (c.m_Expected == NURVO_OK)
        {
            EXPECT_EQ(message, "");
            EXPECT_EQ(p.Row(1)->m_Cache.NumCollections(), c.m_History + 2 * 4 + 3 + 4 + 2);
            EXPECT_EQ(p.Stop(), NURVO_OK);
            continue;
        }
        EXPECT_NE(message.find("row 1"), std::string::npos) << message;
        EXPECT_NE(message.find("64"), std::string::npos) << message;
        EXPECT_FALSE(p.IsStarted());
        EXPECT_EQ(p.State(), 0);
        EXPECT_EQ(p.m_Record.m_StageThreads, 0);
        ASSERT_NE(p.Row(1), nullptr);
        EXPECT_EQ(p.Row(1)->m_Cache.NumCollections(), 0);
    }
}

// A row whose frames cannot be set up fails the start with out-of-memory;
// nothing runs and nothing of the caches stays, and the next start with a
// sound row succeeds.
TEST(MxProcessCoreTest, RowWhoseFramesFailSetUpFailsTheStart)
{
    PcProcess proc;
    ASSERT_EQ(proc.AttachRowToInput(0, PcPort()), NURVO_OK);
    ASSERT_EQ(proc.AttachRowToOutput(1, PcPort(), 0), NURVO_OK);
    ASSERT_EQ(proc.SetRowConfig(0, PcRowConfig()), NURVO_OK);
    // The stage doubles accept it; its frames get no video buffers.
    KyMxRowConfig broken = PcRowConfig();
    broken.m_VideoEnable = true;
    broken.m_Video.m_PixelFormat = KY_PXFMT_INVALID;
    ASSERT_EQ(proc.SetRowConfig(1, broken), NURVO_OK);
    ASSERT_EQ(proc.AddMatrixCbFunc(PcNoop, nullptr), NURVO_OK);
    const std::multiset<std::string> before = MxThreadNamesSettled();

    EXPECT_EQ(proc.Start(), NURVO_E_OUT_OF_MEM);
    EXPECT_FALSE(proc.IsStarted());
    EXPECT_EQ(proc.State(), 0);
    EXPECT_EQ(proc.m_Record.m_StageThreads, 0);
    EXPECT_EQ(MxThreadNamesBecome(before), before);
    EXPECT_EQ(proc.Row(1)->m_Cache.Size(), 0);
    EXPECT_EQ(proc.GetFrameFromCache(1, 0, MX_FRAMETYPE_REGULAR), nullptr);
    EXPECT_EQ(proc.NumPreProcess(), 1);
    EXPECT_EQ(proc.NumPostProcess(), 1);

    // The same row sound: the start goes through with full caches.
    KyMxRowConfig sound = PcRowConfig();
    sound.m_VideoEnable = true;
    sound.m_Video.m_PixelFormat = KY_PXFMT_V210;
    ASSERT_EQ(proc.SetRowConfig(1, sound), NURVO_OK);
    ASSERT_EQ(proc.Start(), NURVO_OK);
    EXPECT_EQ(proc.Row(1)->m_Cache.Size(), 1 + 8 + 3 + 6);
    MxFrame* frame = proc.GetFrameFromCache(1, 0, MX_FRAMETYPE_REGULAR);
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(frame->m_Video[0].m_Planes[0].m_pBuf, nullptr);
    frame->Release();
    EXPECT_EQ(proc.Stop(), NURVO_OK);
}

TEST(MxProcessCoreTest, DelaysAndPhases)
{
    PcProcess proc;
    ASSERT_EQ(proc.AttachRowToInput(0, PcPort()), NURVO_OK);
    ASSERT_EQ(proc.AttachRowToOutput(1, PcPort(), 0), NURVO_OK);
    ASSERT_EQ(proc.SetRowConfig(0, PcRowConfig()), NURVO_OK);
    ASSERT_EQ(proc.SetRowConfig(1, PcRowConfig()), NURVO_OK);
    ASSERT_EQ(proc.AddMatrixCbFunc(PcNoop, nullptr), NURVO_OK);
    int frames = 0;
    double value = 0;
    ASSERT_EQ(proc.GetMinEndToEndDelay(frames, value), NURVO_OK);
    EXPECT_EQ(frames, 3);
    EXPECT_DOUBLE_EQ(value, 1.0);
    ASSERT_EQ(proc.GetDefEndToEndDelay(frames, value), NURVO_OK);
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(proc.SetEndToEndDelay(1), NURVO_E_INVALID_DELAY);
    EXPECT_EQ(proc.SetEndToEndDelay(9), NURVO_E_INVALID_DELAY);
    ASSERT_EQ(proc.SetEndToEndDelay(2), NURVO_OK);
    EXPECT_EQ(proc.Start(), NURVO_E_INVALID_DELAY);
    EXPECT_EQ(proc.State(), 0);
    EXPECT_FALSE(proc.IsStarted());
    EXPECT_EQ(proc.NumPreProcess(), 1);
    EXPECT_EQ(proc.NumPostProcess(), 1);

    ASSERT_EQ(proc.SetEndToEndDelay(4), NURVO_OK);
    ASSERT_EQ(proc.SetNumPhases(2), NURVO_OK);
    ASSERT_EQ(proc.Start(), NURVO_OK);
    // Caches: H + 2D + 3 regular frames, D + 2 pre-initialised ones for the
    // output row.
    EXPECT_EQ(proc.Row(0)->m_Cache.NumCollections(), 1 + 8 + 3);
    EXPECT_EQ(proc.Row(1)->m_Cache.NumCollections(), 1 + 8 + 3 + 6);
    EXPECT_EQ(proc.CbLatency(), 3);
    EXPECT_EQ(proc.OutpClockSource(), 0);
    EXPECT_EQ(proc.InpClockSource(), -1);
    EXPECT_EQ(proc.GetFrameFromCache(2, 0, MX_FRAMETYPE_REGULAR), nullptr);
    EXPECT_EQ(proc.GetFrameFromCache(-1, 0, MX_FRAMETYPE_REGULAR), nullptr);
    EXPECT_EQ(proc.GetFrameFromCache(0, 0, MX_FRAMETYPE_PREINIT), nullptr) << "an input row has none";
    MxFrame* black = proc.GetFrameFromCache(1, 7, MX_FRAMETYPE_PREINIT);
    ASSERT_NE(black, nullptr);
    EXPECT_EQ(black->m_FrameNo, 7);
    EXPECT_EQ(black->m_Row, 1);
    black->Release();
    EXPECT_EQ(proc.Stop(), NURVO_OK);
    EXPECT_EQ(proc.State(), 0);
    // A stopped process starts again, with its caches made anew.
    ASSERT_EQ(proc.Start(), NURVO_OK);
    EXPECT_EQ(proc.Row(1)->m_Cache.Size(), 1 + 8 + 3 + 6);
    EXPECT_EQ(proc.Stop(), NURVO_OK);
    // The output row's standard goes to its stage.
    EXPECT_EQ(proc.SetVidStd(1, KyVideoStandard{NURVO_VIDSTD_1080I50, 0}), NURVO_OK);
    EXPECT_TRUE(proc.PostProcess(1)->m_VidStdProps.IsVidStd(NURVO_VIDSTD_1080I50));
    // Rows and settings stay; Reset drops them.
    EXPECT_EQ(proc.NumPreProcess(), 1);
    EXPECT_EQ(proc.Reset(), NURVO_OK);
    EXPECT_EQ(proc.NumPreProcess(), 0);
    EXPECT_EQ(proc.NumPhases(), 1);
    EXPECT_EQ(proc.EndToEndDelay(), -1);
    EXPECT_EQ(proc.Start(), NURVO_E_NOT_ATTACHED);

    // Phases beyond 8, with the default delay that follows from them.
    PcProcess ten;
    ASSERT_EQ(ten.AttachRowToInput(0, PcPort()), NURVO_OK);
    ASSERT_EQ(ten.SetRowConfig(0, PcRowConfig()), NURVO_OK);
    ASSERT_EQ(ten.AddMatrixCbFunc(PcNoop, nullptr), NURVO_OK);
    ASSERT_EQ(ten.SetNumPhases(10), NURVO_OK);
    EXPECT_EQ(ten.Start(), NURVO_E_INVALID_ARG);
    EXPECT_EQ(ten.State(), 0);
    ASSERT_EQ(ten.SetNumPhases(8), NURVO_OK);
    EXPECT_EQ(ten.Start(), NURVO_OK);
    ten.Stop();
}

TEST(MxProcessCoreTest, CallbacksAndClockSource)
{
    PcProcess proc;
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(proc.AddMatrixCbFunc(PcNoop, nullptr), NURVO_OK);
    EXPECT_EQ(proc.AddMatrixCbFunc(PcNoop, nullptr), NURVO_E_OUT_OF_RESOURCES);
    EXPECT_EQ(proc.AddMatrixCbFunc(nullptr, nullptr), NURVO_E_INVALID_ARG);

    // Input-only: the input stage of the highest priority, ties to the
    // earlier one.
    PcProcess inputs;
    ASSERT_EQ(inputs.AttachRowToInput(0, PcPort(2)), NURVO_OK);
    ASSERT_EQ(inputs.AttachRowToInput(1, PcPort(7)), NURVO_OK);
    ASSERT_EQ(inputs.AttachRowToInput(2, PcPort(7)), NURVO_OK);
    for (int r = 0; r < 3; r++)
        ASSERT_EQ(inputs.SetRowConfig(r, PcRowConfig()), NURVO_OK);
    ASSERT_EQ(inputs.AddMatrixCbFunc(PcNoop, nullptr), NURVO_OK);
    ASSERT_EQ(inputs.Start(), NURVO_OK);
    EXPECT_EQ(inputs.InpClockSource(), 1);
    EXPECT_TRUE(inputs.PreProcess(1)->m_ClockSource);
    EXPECT_FALSE(inputs.PreProcess(2)->m_ClockSource);
    inputs.Stop();

    // Two outputs of equal priority: the first attached.
    PcProcess outputs;
    ASSERT_EQ(outputs.AttachRowToOutput(1, PcPort(5), 0), NURVO_OK);
    ASSERT_EQ(outputs.AttachRowToOutput(0, PcPort(5), 0), NURVO_OK);
    ASSERT_EQ(outputs.AttachRowToInput(2, PcPort(9)), NURVO_OK);
    for (int r = 0; r < 3; r++)
        ASSERT_EQ(outputs.SetRowConfig(r, PcRowConfig()), NURVO_OK);
    ASSERT_EQ(outputs.AddMatrixCbFunc(PcNoop, nullptr), NURVO_OK);
    ASSERT_EQ(outputs.Start(), NURVO_OK);
    EXPECT_EQ(outputs.OutpClockSource(), 0);
    EXPECT_TRUE(outputs.PostProcess(1)->m_ClockSource);
    EXPECT_EQ(outputs.InpClockSource(), -1);
    EXPECT_FALSE(outputs.PreProcess(2)->m_ClockSource);
    outputs.Stop();
}

// Frames go to the phases in turn; a busy phase holds back every later
// frame; a row without a frame holds back all rows.
TEST(MxProcessCoreTest, PhasesTakeFramesInTurn)
{
    PcStarted s(3, 2);
    PcProcess& p = s.m_Proc;
    s.HoldPhases(3, true);
    ASSERT_EQ(s.Start(), NURVO_OK);
    // Callback latency 3, delay 5: frames from ref + 3 to ref + 5 are due.
    ASSERT_TRUE(p.Clock(0));
    ASSERT_TRUE(s.Inputs(0, 3, 5));
    ASSERT_TRUE(p.Barrier());
    EXPECT_EQ(PcNumCallbacks(p.m_Record), 0u) << "row 1 has no frame yet";
    ASSERT_TRUE(s.Inputs(1, 3, 5));
    ASSERT_TRUE(p.m_Record.WaitFor([&] { return p.m_Record.m_Callbacks.size() == 3; }));
    std::vector<PcRecord::Callback> first;
    for (size_t i = 0; i < 3; i++)
        first.push_back(PcCallbackAt(p.m_Record, i));
    // The phases' threads record in any order.
    std::sort(first.begin(), first.end(),
              [](const PcRecord::Callback& a, const PcRecord::Callback& b) { return a.m_Phase < b.m_Phase; });
    for (int i = 0; i < 3; i++)
    {
        const PcRecord::Callback& cb = first[static_cast<size_t>(i)];
        EXPECT_EQ(cb.m_Phase, i);
        EXPECT_EQ(cb.m_FrameNo, 3 + i);
        EXPECT_EQ(cb.m_Rows, (std::vector<int64_t>{3 + i, 3 + i}));
    }
    // Frame 6 is due at ref 1, but phase 0 is busy.
    ASSERT_TRUE(p.Clock(1));
    ASSERT_TRUE(p.Input(0, 6));
    ASSERT_TRUE(p.Input(1, 6));
    s.Hold(1, false);       // a later phase ending changes nothing
    ASSERT_TRUE(p.Barrier());
    ASSERT_TRUE(p.Barrier());
    EXPECT_EQ(PcNumCallbacks(p.m_Record), 3u);
    s.Hold(0, false);
    ASSERT_TRUE(p.m_Record.WaitFor([&] { return p.m_Record.m_Callbacks.size() == 4; }));
    EXPECT_EQ(PcCallbackAt(p.m_Record, 3).m_Phase, 0);
    EXPECT_EQ(PcCallbackAt(p.m_Record, 3).m_FrameNo, 6);
    s.Hold(2, false);
    p.Stop();
}

// A frame older than ref + latency in front of a queue prunes every row's
// stale frames.
TEST(MxProcessCoreTest, LateFramesArePruned)
{
    PcStarted s(1, 2);
    PcProcess& p = s.m_Proc;
    ASSERT_EQ(s.Start(), NURVO_OK);
    ASSERT_TRUE(p.Clock(10));
    ASSERT_TRUE(p.Input(0, 11));        // latency 1: 11 is not late
    ASSERT_TRUE(p.Clock(20));
    ASSERT_TRUE(p.Input(0, 21));        // row 0's front 11 < 21: pruned
    ASSERT_TRUE(p.Input(1, 21));
    ASSERT_TRUE(p.m_Record.WaitFor([&] { return p.m_Record.m_Callbacks.size() == 1; }));
    EXPECT_EQ(PcCallbackAt(p.m_Record, 0).m_Rows, (std::vector<int64_t>{21, 21}));
    EXPECT_EQ(PcCallbackAt(p.m_Record, 0).m_FrameNo, 21);
    p.Stop();
}

// A history count of N gives every callback the N - 1 earlier frames.
TEST(MxProcessCoreTest, HistoryHoldsCountMinusOneEarlierFrames)
{
    PcStarted s(1, 1, 3);
    PcProcess& p = s.m_Proc;
    ASSERT_EQ(s.Start(), NURVO_OK);
    p.PostMsg(new MxProcess::ProcMsg(0));     // ignored
    for (int64_t f = 1; f <= 5; f++)
    {
        ASSERT_TRUE(p.Clock(f - 1));
        ASSERT_TRUE(p.Input(0, f));
        ASSERT_TRUE(p.m_Record.WaitFor([&] { return p.m_Record.m_Callbacks.size() == static_cast<size_t>(f); }));
    }
    const std::vector<int64_t> expect[] = {{}, {1}, {2, 1}, {3, 2}, {4, 3}};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(PcCallbackAt(p.m_Record, i).m_Hist, expect[i]) << "frame " << i + 1;
    EXPECT_EQ(PcCallbackAt(p.m_Record, 4).m_FrameNo, 5);
    p.Stop();
}

// An output row: a black frame starts fast recovery, the next D frames
// bypass the callbacks, the callbacks resume from the frame the exit is
// scheduled for, and the log lines tell each step. Each frame period the
// driver waits for the frame due in it, so that the callbacks keep pace.
TEST(MxProcessCoreTest, FastRecoveryAfterBlackFrame)
{
    // What the run saw; checked once standard output is back.
    int delay = 0;
    bool steps = true;
    int stateBefore = -1, stateAfterBlack = -1, stateEnd = -1, stateAgain = -1, stateUnderflow = -1;
    size_t callbacksBefore = 0;
    std::vector<std::pair<int64_t, int>> sent;
    std::vector<int64_t> called;
    std::string text;
    {
        StdoutToFile out("mxproc");
        MxUtility::Instance()->StartLogger();
        {
            PcStarted s(1, 0, 1, 1);
            PcProcess& p = s.m_Proc;
            p.SetLogLevel(2);
            steps = s.Start() == NURVO_OK;
            delay = p.EndToEndDelay();
            // Period k: clock k, the output double reports frame k + 1 sent,
            // and frame k + D leaves for the output (filled or bypassing).
            auto sentAs = [&](int64_t frame, int type) {
                return p.m_Record.WaitFor([&] {
                    for (const auto& f : p.m_Record.m_Sent)
                        if (f.first == frame && (type < 0 || f.second == type))
                            return true;
                    return false;
                });
            };
            auto period = [&](int64_t k, bool black) {
                // Out of fast recovery the clock hands frame k + D to the
                // callbacks: it is back before the output reports.
                const bool filled = k >= 1 && p.FastRecoveryState() == 0;
                steps = steps && p.Clock(k);
                if (filled)
                    steps = steps && sentAs(k + delay, MX_FRAMETYPE_REGULAR);
                steps = steps && p.Output(0, k + 1, black);
                if (k >= 1)
                    steps = steps && sentAs(k + delay, -1);
                steps = steps && p.Barrier();
            };
            for (int64_t k = 0; k < 9 && steps; k++)
                period(k, false);
            stateBefore = p.FastRecoveryState();
            callbacksBefore = PcNumCallbacks(p.m_Record);
            period(9, true);        // frame 10 went out black
            stateAfterBlack = p.FastRecoveryState();
            for (int64_t k = 10; k < 20 && steps; k++)
                period(k, false);
            stateEnd = p.FastRecoveryState();
            {
                std::lock_guard<std::mutex> guard(p.m_Record.m_Mutex);
                sent = p.m_Record.m_Sent;
                for (const PcRecord::Callback& cb : p.m_Record.m_Callbacks)
                    called.push_back(cb.m_FrameNo);
            }
            // Again, ended by an underflow report.
            period(20, true);
            stateAgain = p.FastRecoveryState();
            p.EvPostProcUnderflow(0, 21);
            steps = steps && p.Barrier();
            stateUnderflow = p.FastRecoveryState();
            p.Stop();
        }
        text = out.WaitFor("Left fast recovery on frame #");
        MxUtility::Instance()->StopLogger();
    }
    ASSERT_TRUE(steps) << "the process did not answer the driver";
    ASSERT_EQ(delay, 3);
    EXPECT_EQ(stateBefore, 0);
    EXPECT_GE(callbacksBefore, 7u);
    EXPECT_EQ(stateAfterBlack, 1);
    EXPECT_EQ(stateEnd, 0);
    EXPECT_EQ(stateAgain, 1);
    EXPECT_EQ(stateUnderflow, 0);

    // Frames 11 to 15 go out pre-initialised (11 and 12 had already been
    // through the callbacks) and 13 to 15 skip the callbacks; from 16 on the
    // callbacks fill the frames again.
    for (int64_t f = 11; f <= 15; f++)
        EXPECT_NE(std::find(sent.begin(), sent.end(), std::make_pair(f, 1)), sent.end()) << "frame " << f;
    for (const auto& f : sent)
    {
        if (f.first >= 13 && f.first <= 15)
        {
            EXPECT_EQ(f.second, MX_FRAMETYPE_PREINIT) << "frame " << f.first;
        }
        else if (f.first >= 16)
        {
            EXPECT_EQ(f.second, MX_FRAMETYPE_REGULAR) << "frame " << f.first;
        }
    }
    for (int64_t f : called)
        EXPECT_TRUE(f < 13 || f > 15) << "callback on frame " << f;
    for (int64_t f = 16; f <= 22; f++)
        EXPECT_NE(std::find(called.begin(), called.end(), f), called.end()) << "frame " << f;

    ASSERT_FALSE(text.empty()) << "no log line";
    const size_t enter = text.find("Entering fast recovery on frame #10");
    const size_t stay = text.find("Min. stay in fast recovery done on frame #13");
    const size_t schedule = text.find("Schedule fast recovery exit for frame #16");
    const size_t left = text.find("Left fast recovery on frame #16");
    ASSERT_NE(enter, std::string::npos) << text.substr(0, 400);
    ASSERT_NE(stay, std::string::npos);
    ASSERT_NE(schedule, std::string::npos);
    ASSERT_NE(left, std::string::npos);
    EXPECT_LT(enter, stay);
    EXPECT_LT(stay, schedule);
    EXPECT_LT(schedule, left);
    EXPECT_NE(text.find("MxProcess("), std::string::npos);
}

// Callback phases lagging behind the outputs count as trouble too.
TEST(MxProcessCoreTest, BusyPhaseAtOutputStartsFastRecovery)
{
    PcStarted s(1, 0, 1, 1);
    PcProcess& p = s.m_Proc;
    s.Hold(0, true);
    ASSERT_EQ(s.Start(), NURVO_OK);
    for (int64_t k = 0; k < 3; k++)
    {
        ASSERT_TRUE(p.Clock(k));
        ASSERT_TRUE(p.Output(0, k + 1));
    }
    // Frame 4 (1 + D) is in the callbacks and held there.
    ASSERT_TRUE(p.m_Record.WaitFor([&] { return p.m_Record.m_Callbacks.size() == 1; }));
    EXPECT_EQ(PcCallbackAt(p.m_Record, 0).m_FrameNo, 4);
    for (int64_t k = 3; k < 5; k++)
    {
        ASSERT_TRUE(p.Clock(k));
        ASSERT_TRUE(p.Output(0, k + 1));
        ASSERT_TRUE(p.Barrier());
    }
    EXPECT_EQ(p.FastRecoveryState(), 1);
    s.Hold(0, false);
    p.Stop();
}

// Two output rows report every frame: a black frame on one of them starts
// fast recovery for both, and each report of a frame number gives each row
// one frame, in the recovery, at its exit and after it.
TEST(MxProcessCoreTest, FastRecoveryWithTwoOutputRowsGivesEachRowOneFrameANumber)
{
    PcStarted s(1, 0, 1, 2);
    PcProcess& p = s.m_Proc;
    ASSERT_EQ(s.Start(), NURVO_OK);
    const int delay = p.EndToEndDelay();
    ASSERT_EQ(delay, 3);
    auto sentAs = [&](int row, int64_t frame, int type) {
        return p.m_Record.WaitFor([&] {
            for (size_t i = 0; i < p.m_Record.m_Sent.size(); i++)
                if (p.m_Record.m_SentRow[i] == row && p.m_Record.m_Sent[i].first == frame &&
                    (type < 0 || p.m_Record.m_Sent[i].second == type))
                    return true;
            return false;
        });
    };
    bool steps = true;
    std::vector<int> states;
    // Period k: clock k, both rows report frame k + 1 sent (row 0 black in
    // period 9), and frame k + D leaves for both outputs.
    for (int64_t k = 0; k < 20 && steps; k++)
    {
        const bool filled = k >= 1 && p.FastRecoveryState() == 0;
        steps = steps && p.Clock(k);
        for (int row = 0; row < 2 && filled; row++)
            steps = steps && sentAs(row, k + delay, MX_FRAMETYPE_REGULAR);
        steps = steps && p.Output(0, k + 1, k == 9) && p.Output(1, k + 1);
        for (int row = 0; row < 2 && k >= 1; row++)
            steps = steps && sentAs(row, k + delay, -1);
        steps = steps && p.Barrier();
        states.push_back(p.FastRecoveryState());
    }
    ASSERT_TRUE(steps) << "the process did not answer the driver";
    EXPECT_EQ(states[8], 0);
    EXPECT_EQ(states[9], 1);
    EXPECT_EQ(states[19], 0);
    // Let the callbacks of the last frames come back before looking.
    ASSERT_TRUE(sentAs(0, 22, MX_FRAMETYPE_REGULAR) && sentAs(1, 22, MX_FRAMETYPE_REGULAR));
    ASSERT_TRUE(p.Barrier());
    std::lock_guard<std::mutex> guard(p.m_Record.m_Mutex);
    std::set<int64_t> called;
    for (const PcRecord::Callback& cb : p.m_Record.m_Callbacks)
    {
        EXPECT_TRUE(called.insert(cb.m_FrameNo).second) << "two callbacks on frame " << cb.m_FrameNo;
        EXPECT_EQ(cb.m_Rows, std::vector<int64_t>(2, cb.m_FrameNo)) << "frame " << cb.m_FrameNo;
        EXPECT_TRUE(cb.m_FrameNo < 13 || cb.m_FrameNo > 15) << "callback on frame " << cb.m_FrameNo;
    }
    for (int64_t f = 16; f <= 22; f++)
        EXPECT_EQ(called.count(f), 1u) << "frame " << f;
    // Per row: frames 11 to 15 pre-initialised once, 13 to 15 only so, each
    // later one filled once.
    std::set<std::tuple<int, int64_t, int>> sent;
    for (size_t i = 0; i < p.m_Record.m_Sent.size(); i++)
    {
        const int row = p.m_Record.m_SentRow[i];
        const int64_t f = p.m_Record.m_Sent[i].first;
        const int type = p.m_Record.m_Sent[i].second;
        EXPECT_TRUE(sent.insert(std::make_tuple(row, f, type)).second)
            << "row " << row << " got frame " << f << " of type " << type << " twice";
        if (f >= 13 && f <= 15)
        {
            EXPECT_EQ(type, MX_FRAMETYPE_PREINIT) << "row " << row << " frame " << f;
        }
        else if (f >= 16)
        {
            EXPECT_EQ(type, MX_FRAMETYPE_REGULAR) << "row " << row << " frame " << f;
        }
    }
    for (int row = 0; row < 2; row++)
    {
        for (int64_t f = 11; f <= 15; f++)
            EXPECT_EQ(sent.count(std::make_tuple(row, f, int(MX_FRAMETYPE_PREINIT))), 1u)
                << "row " << row << " frame " << f;
        for (int64_t f = 16; f <= 22; f++)
            EXPECT_EQ(sent.count(std::make_tuple(row, f, int(MX_FRAMETYPE_REGULAR))), 1u)
                << "row " << row << " frame " << f;
    }
}

// Rows with an input stage, alone or with an output stage too, reach the
// callbacks with the frames their stage delivered only: fast recovery ends
// with fresh frames for the output rows, and a frame an input never
// received is never handed over as received.
TEST(MxProcessCoreTest, InputRowsGetOnlyTheFramesTheirStageDelivered)
{
    // Row 0 delivers input frames and row 1 sends output frames; row 2, when
    // there is one, does both.
    for (const bool both : {false, true})
    {
        SCOPED_TRACE(both ? "an input-only row and a row of input and output" : "an input-only row");
        PcProcess p;
        ASSERT_EQ(p.AttachRowToInput(0, PcPort()), NURVO_OK);
        ASSERT_EQ(p.AttachRowToOutput(1, PcPort(), 0), NURVO_OK);
        std::vector<int> inputs = {0}, outputs = {1};
        if (both)
        {
            ASSERT_EQ(p.AttachRowToInput(2, PcPort()), NURVO_OK);
            ASSERT_EQ(p.AttachRowToOutput(2, PcPort(), 0), NURVO_OK);
            inputs.push_back(2);
            outputs.push_back(2);
        }
        for (int r = 0; r < (both ? 3 : 2); r++)
            ASSERT_EQ(p.SetRowConfig(r, PcRowConfig()), NURVO_OK);
        PcRowsSeen seen;
        ASSERT_EQ(p.AddMatrixCbFunc(PcRowsSeen::Callback, &seen), NURVO_OK);
        ASSERT_EQ(p.Start(), NURVO_OK);
        const int d = p.EndToEndDelay();
        ASSERT_EQ(d, 4);
        // Period k: clock k; the inputs deliver frame k + 2, just in time
        // for its callback; the outputs report frame k + 1 sent (row 1 black
        // in period 9: fast recovery). A row whose cache ran out delivers
        // or reports nothing then.
        bool steps = true;
        int missed = 0;
        for (int64_t k = 0; k < 30 && steps; k++)
        {
            steps = p.Clock(k);
            for (int row : inputs)
                missed += p.Input(row, k + 2) ? 0 : 1;
            for (int row : outputs)
                missed += p.Output(row, k + 1, row == 1 && k == 9) ? 0 : 1;
            steps = steps && p.Barrier();
            seen.Settle();
        }
        ASSERT_TRUE(steps) << "the process did not answer the driver";
        p.Stop();
        const std::vector<std::vector<PcRowSeen>> cycles = seen.Cycles();
        for (int row : inputs)
        {
            std::set<int64_t> numbers;
            for (const std::vector<PcRowSeen>& cycle : cycles)
            {
                ASSERT_GT(cycle.size(), static_cast<size_t>(row));
                const PcRowSeen& f = cycle[static_cast<size_t>(row)];
                EXPECT_TRUE(numbers.insert(f.m_FrameNo).second)
                    << "row " << row << " got frame " << f.m_FrameNo << " twice";
                if (f.m_Status == KY_FRMSTATUS_OK)
                {
                    EXPECT_EQ(static_cast<unsigned long long>(f.m_Time),
                              static_cast<unsigned long long>(PcReceivedAt(f.m_FrameNo)))
                        << "row " << row << " got frame " << f.m_FrameNo << " as received, but no input delivered it";
                }
            }
        }
        EXPECT_GE(cycles.size(), 15u);
        EXPECT_EQ(missed, 0) << "frames missing from the caches";
    }
}

// Output rows whose numbers lie far apart (the second restarted after an
// underflow of its own, for instance; row 1's run 100 ahead) through
// disturbances: a black frame of either row, the callbacks stalled across
// fast recovery's exit, stalled again and again. Fast recovery gives each
// row the frames of its own numbers, every callback pairs the rows' frames
// of one frame time, and after each disturbance every frame time has its
// callback again within D + 2 frame periods.
TEST(MxProcessCoreTest, OutputRowsStayInStepThroughDisturbances)
{
    struct Disturbance
    {
        int64_t m_From;         // the period it starts in
        int64_t m_To;           // the period it ends in
        int m_BlackRow;         // -1: the callbacks stall from m_From to m_To
    };
    const struct
    {
        const char* m_Name;
        std::vector<Disturbance> m_Disturbances;
    } cases[] = {
        {"row 0 black", {{9, 9, 0}}},
        {"row 1 black", {{9, 9, 1}}},
        {"row 0 black, the callbacks stall across the exit", {{9, 9, 0}, {13, 21, -1}}},
        {"row 1 black, the callbacks stall across the exit", {{9, 9, 1}, {13, 21, -1}}},
        {"the callbacks stall 3 periods in 8", {{10, 13, -1}, {18, 21, -1}, {26, 29, -1}, {34, 37, -1},
                                               {42, 45, -1}, {50, 53, -1}, {58, 61, -1}, {66, 69, -1}}},
        {"the callbacks stall 5 periods in 12", {{12, 17, -1}, {24, 29, -1}, {36, 41, -1}, {48, 53, -1},
                                                {60, 65, -1}}},
    };
    constexpr int64_t Apart = 100;
    constexpr int64_t Periods = 80;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        PcStarted s(1, 0, 1, 2);
        ASSERT_NO_FATAL_FAILURE(StartTwoOutputRows(s));
        PcProcess& p = s.m_Proc;
        const int d = p.EndToEndDelay();
        // Period k: clock k (row 0 clocks), row 0 reports frame k + 1 sent,
        // then row 1 frame k + 1 + Apart.
        bool steps = true;
        int missed = 0;
        for (int64_t k = 0; k < Periods && steps; k++)
        {
            int black = -1;
            for (const Disturbance& x : c.m_Disturbances)
            {
                if (x.m_BlackRow >= 0 && x.m_From == k)
                    black = x.m_BlackRow;
                if (x.m_BlackRow < 0 && x.m_From == k)
                    s.Hold(0, true);
                if (x.m_BlackRow < 0 && x.m_To == k)
                {
                    s.Hold(0, false);
                    steps = steps && p.Barrier();
                }
            }
            steps = steps && p.Clock(k);
            missed += p.Output(0, k + 1, black == 0) ? 0 : 1;
            missed += p.Output(1, k + 1 + Apart, black == 1) ? 0 : 1;
            steps = steps && p.Barrier();
        }
        ASSERT_TRUE(steps) << "the process did not answer the driver";
        std::vector<PcRecord::Callback> callbacks;
        {
            std::lock_guard<std::mutex> guard(p.m_Record.m_Mutex);
            callbacks = p.m_Record.m_Callbacks;
        }
        p.Stop();
        std::set<int64_t> called;
        int apart = 0;
        for (const PcRecord::Callback& cb : callbacks)
        {
            called.insert(cb.m_FrameNo);
            ASSERT_EQ(cb.m_Rows.size(), 2u);
            EXPECT_EQ(cb.m_Rows[0], cb.m_FrameNo);
            if (cb.m_Rows[1] != cb.m_FrameNo + Apart && apart++ < 3)
                ADD_FAILURE() << "frame " << cb.m_FrameNo << " came with row 1's frame " << cb.m_Rows[1];
        }
        EXPECT_EQ(apart, 0) << "callbacks whose rows were out of step";
        // Period k's callback is of frame k + D; frames before the first
        // disturbance have theirs, and again from D + 2 periods after each.
        std::string none;
        int64_t from = 1 + d;
        for (size_t i = 0; i <= c.m_Disturbances.size(); i++)
        {
            const int64_t until = i < c.m_Disturbances.size() ? c.m_Disturbances[i].m_From + d : Periods;
            for (int64_t f = from; f < until; f++)
                if (called.count(f) == 0)
                    none += " " + std::to_string(f);
            if (i < c.m_Disturbances.size())
                from = c.m_Disturbances[i].m_To + 2 * d + 2;
        }
        EXPECT_EQ(none, "") << "frames without a callback";
        EXPECT_EQ(missed, 0) << "frames missing from the caches";
    }
}

// The process loop held up while the phases' callbacks end and far more
// messages than its queue's size arrive: no phase's end is lost, every
// phase takes frames again, and Stop returns.
TEST(MxProcessCoreTest, AFloodOfMessagesLosesNoPhasesEnd)
{
    PcStarted s(3, 1);
    PcProcess& p = s.m_Proc;
    s.HoldPhases(3, true);
    ASSERT_EQ(s.Start(), NURVO_OK);
    // Latency 3, delay 5: frames 3 to 5 go to phases 0 to 2.
    ASSERT_TRUE(p.Clock(0));
    ASSERT_TRUE(s.Inputs(0, 3, 5));
    ASSERT_TRUE(p.m_Record.WaitFor([&] { return p.m_Record.m_Callbacks.size() == 3; }));
    ASSERT_TRUE(p.HoldLoop());
    s.HoldPhases(3, false);
    // The phases' ends wait in the queue, behind the held clock event.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (p.NumQueued() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(p.NumQueued(), 3u);
    // A slow loop meets a flood: clock events and output reports of a row
    // that has none.
    for (int i = 0; i < 600; i++)
    {
        p.EvZodClock(0, KyTimeOfDay());
        if (i % 2 == 0)
            p.EvPostProcUnderflow(7, i);
    }
    p.ReleaseLoop();
    ASSERT_TRUE(p.Barrier());
    for (int phase = 0; phase < 3; phase++)
        EXPECT_FALSE(p.UserData().m_Busy[phase]) << "phase " << phase << " never ended";
    // Every phase takes a frame again.
    ASSERT_TRUE(s.Inputs(0, 6, 8));
    ASSERT_TRUE(p.Clock(3));
    EXPECT_TRUE(p.m_Record.WaitFor([&] { return p.m_Record.m_Callbacks.size() == 6; }))
        << PcNumCallbacks(p.m_Record) << " callbacks";
    EXPECT_EQ(p.Stop(), NURVO_OK);
    EXPECT_EQ(p.State(), 0);
}

// Two output rows, row 0 clocking the process: an underflow of row 1 tells
// nobody, one of row 0 tells row 1 the clock's new first frame (the D after
// its last committed frame skipped); a row that then moves its numbers on
// gets the frames its skipped commits would have made room for, once each.
TEST(MxProcessCoreTest, ClockRestartMovesTheOtherOutputsOn)
{
    PcStarted s(1, 0, 1, 2);
    ASSERT_NO_FATAL_FAILURE(StartTwoOutputRows(s));
    PcProcess& p = s.m_Proc;
    const int delay = p.EndToEndDelay();
    ASSERT_EQ(p.OutpClockSource(), 0);
    bool steps = true;
    for (int64_t k = 0; k < 4 && steps; k++)
        steps = p.Clock(k) && p.Output(0, k + 1) && p.Output(1, k + 1) && p.Barrier();
    p.EvPostProcUnderflow(1, 4);
    steps = steps && p.Barrier();
    std::vector<std::pair<int, int64_t>> afterOther;
    {
        std::lock_guard<std::mutex> guard(p.m_Record.m_Mutex);
        afterOther = p.m_Record.m_ClockRestarts;
    }
    p.EvPostProcUnderflow(0, 4);
    // Row 1 moved from 4 to 11: frames 12 to 14 are its; 7 was given for 4.
    p.EvPostProcMovedOn(1, 4, 11);
    p.EvPostProcMovedOn(1, 4, 11);
    steps = steps && p.Barrier();
    ASSERT_TRUE(steps) << "the process did not answer the driver";
    EXPECT_TRUE(afterOther.empty());
    {
        std::lock_guard<std::mutex> guard(p.m_Record.m_Mutex);
        EXPECT_EQ(p.m_Record.m_ClockRestarts, (std::vector<std::pair<int, int64_t>>{{1, 4 + delay + 1}}));
    }
    std::vector<int64_t> queued;
    for (const MxFrame* f : p.UserData().m_CbQueues[1])
        queued.push_back(f->m_FrameNo);
    EXPECT_EQ(queued, (std::vector<int64_t>{12, 13, 14}));
    p.Stop();
}

// A row that moves its numbers on after the clock's restart keeps in its
// callback queue none of the frames of its old numbers: its stage would
// drop each of them as too late, and each one queued ahead of its new
// frames would hand those to the callbacks one cycle later, after the stage
// had sent a black frame in their place.
TEST(MxProcessCoreTest, AMoveOnDropsTheFramesOfTheSkippedNumbers)
{
    PcStarted s(1, 0, 1, 2);
    ASSERT_NO_FATAL_FAILURE(StartTwoOutputRows(s));
    PcProcess& p = s.m_Proc;
    // Reference 0: the frames given for the reports, 4 to 7, are not due
    // and stay queued.
    bool steps = p.Clock(0);
    for (int64_t k = 1; k <= 4 && steps; k++)
        steps = p.Output(0, k) && p.Output(1, k) && p.Barrier();
    p.EvPostProcUnderflow(0, 4);
    p.EvPostProcMovedOn(1, 4, 11);
    steps = steps && p.Barrier();
    ASSERT_TRUE(steps) << "the process did not answer the driver";
    std::vector<int64_t> queued;
    for (const MxFrame* f : p.UserData().m_CbQueues[1])
        queued.push_back(f->m_FrameNo);
    EXPECT_EQ(queued, (std::vector<int64_t>{12, 13, 14}));
    p.Stop();
}

// The threads a start makes carry their names and scheduling; a stop ends
// them all.
TEST(MxProcessCoreTest, ThreadsOfAStart)
{
    const std::multiset<std::string> before = MxThreadNamesSettled();
    {
        PcProcess proc;
        ASSERT_EQ(proc.AttachRowToInput(0, PcPort()), NURVO_OK);
        ASSERT_EQ(proc.AttachRowToOutput(1, PcPort(), 0), NURVO_OK);
        ASSERT_EQ(proc.SetRowConfig(0, PcRowConfig()), NURVO_OK);
        ASSERT_EQ(proc.SetRowConfig(1, PcRowConfig()), NURVO_OK);
        ASSERT_EQ(proc.AddMatrixCbFunc(PcNoop, nullptr), NURVO_OK);
        ASSERT_EQ(proc.AddMatrixCbFunc(PcNoop, nullptr), NURVO_OK);
        ASSERT_EQ(proc.SetNumPhases(3), NURVO_OK);
        KyMxThreadScheduling sched;
        const int cpu = FirstAllowedCpu();
        sched.m_CbThreads.m_CpuAffinity = {cpu};
        ASSERT_EQ(proc.SetThreadScheduling(sched), NURVO_OK);
        ASSERT_EQ(proc.Start(), NURVO_OK);
        const std::multiset<std::string> names = MxThreadNames();
        for (const char* n : {"MX Proc", "MX PreProc", "MX PostProc"})
            EXPECT_EQ(names.count(n), before.count(n) + 1) << n;
        for (const char* n : {"MX CbThread 0.0", "MX CbThread 1.0", "MX CbThread 2.0", "MX CbThread 0.1",
                              "MX CbThread 1.1", "MX CbThread 2.1"})
            EXPECT_EQ(names.count(n), before.count(n) + 1) << n;

        const int procTask = PcThreadId("MX Proc");
        ASSERT_GT(procTask, 0);
        const int policy = sched_getscheduler(procTask);
        if (policy == SCHED_FIFO)
        {
            sched_param param{};
            ASSERT_EQ(sched_getparam(procTask, &param), 0);
            EXPECT_EQ(param.sched_priority, 20);
        }
        else
            std::printf("[ SKIPPED ] real-time policy of \"MX Proc\": the system refused it (policy %d)\n", policy);
        // The stages' loops run under the same record as the process loop.
        const int stageTask = PcThreadId("MX PostProc");
        ASSERT_GT(stageTask, 0);
        EXPECT_EQ(sched_getscheduler(stageTask), policy);
        const int cbTask = PcThreadId("MX CbThread 1.1");
        ASSERT_GT(cbTask, 0);
        EXPECT_EQ(sched_getscheduler(cbTask), SCHED_OTHER);
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        ASSERT_EQ(sched_getaffinity(cbTask, sizeof(cpus), &cpus), 0);
        EXPECT_EQ(CPU_COUNT(&cpus), 1);
        EXPECT_TRUE(CPU_ISSET(cpu, &cpus)) << cpu;
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(cbTask));
        if (nice != -10)
            std::printf("[ SKIPPED ] nice -10 of the callback threads: the system refused it (%d)\n", nice);
        proc.Stop();
        EXPECT_EQ(MxThreadNamesBecome(before), before);
    }
}
