// Configuring, starting and stopping classic matrix processes on /dev/Orb7:
// the attach and start checks, the clock source, the decode and encode
// workers, a failed start that leaves no thread, a stop while the stages
// are busy and the profiling report.
#include "Matrix/MxPortImpl.h"
#include "MatrixClassic/MxProcessImpl.h"
#include "MatrixMemoryless/MxProfilingReport.h"
#include "MxProcessOrb7Rig.h"
#include "MxRowLineCases.h"
#include "StdoutCapture.h"
#include "Util/MxFramePropsSdi.h"
#include "Xp/Xp.h"

#include <climits>
#include <string>

namespace MxProcessConfigTests {

using namespace MxOrb7;

// Start() answers NURVO_E_NOT_INITIALIZED when no callback is registered, so the tests that only
// look at the start result or the chosen clock register this one.
void Noop(KyMxData*, void*) {}

constexpr int64_t UsbHdSdiSerial = 4700352000056;   // /dev/usb/Valmor/Yul2

class MxProcessConfig : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        SetUpCard("0.25");
    }
};

TEST_F(MxProcessConfig, AttachChecks)
{
    KyDevice orb0;
    ASSERT_EQ(NURVO_OK, orb0.AttachToSerial(Orb0Serial));
    // No standard is set on this port here, and the code expected from the attach is still the one
    // for the missing capability, not NURVO_E_NO_VIDSTD.
    KyMxPort noMatrix(&orb0, 1);
    KyDevice yul2;      // the USB HD-SDI device: input 1 joins the engine, output 2 does not
    ASSERT_EQ(NURVO_OK, yul2.AttachToSerial(UsbHdSdiSerial));
    KyMxPort usbInput(&yul2, 1), usbOutput(&yul2, 2);
    // Both USB ports get a valid standard, so the refusal of the output below cannot come from a
    // missing one.
    ASSERT_EQ(NURVO_OK, usbInput.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1));
    ASSERT_EQ(NURVO_OK, usbOutput.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1));
    // One port object made of the physical inputs 1 and 2. It is left without a standard on
    // purpose, which the attach has to report.
    KyMxPort twoPorts(&m_Orb7, 1);
    ASSERT_EQ(NURVO_OK, twoPorts.AddPhysicalPort(&m_Orb7, 2, 0, 0));
    const KyMxRowConfig config = VideoRow(KY_PXFMT_UYVY422_8B);
    // Each case returns the code of its deciding call. The results of the preparing calls are
    // mostly dropped, so a preparation that fails shows up only as a wrong final code.
    struct Case
    {
        const char* what;
        std::function<NURVO_RESULT(KyMxProcess&)> attach;
        NURVO_RESULT expected;
    } cases[] = {
        {"an input", [&](KyMxProcess& p) { return p.AttachRowToInput(0, Port(1, NURVO_VIDSTD_1080I50)); }, NURVO_OK},
        {"a second input to a row",
         [&](KyMxProcess& p) {
             // The result is dropped here; the NURVO_E_ATTACHED of the next call shows that this
             // attach took hold.
             p.AttachRowToInput(0, Port(1, NURVO_VIDSTD_1080I50));
             return p.AttachRowToInput(0, Port(2, NURVO_VIDSTD_1080I50));
         },
         NURVO_E_ATTACHED},
        {"an input to a configured row",
         [&](KyMxProcess& p) {
             // The row must be attached before SetRowConfig() accepts it. With only an output on
             // the row its input place is still free, so the refusal comes from the configuration
             // and not from an earlier input.
             p.AttachRowToOutput(0, Port(5, NURVO_VIDSTD_1080I50), 0);
             p.SetRowConfig(0, config);
             return p.AttachRowToInput(0, Port(1, NURVO_VIDSTD_1080I50));
         },
         NURVO_E_CONFIG},
        {"an output to a configured row",
         [&](KyMxProcess& p) {
             // Row 0 already has output 5 as well as a configuration; the expected code is the
             // configuration one, so a row's attachments must be complete before it is configured.
             p.AttachRowToOutput(0, Port(5, NURVO_VIDSTD_1080I50), 0);
             p.SetRowConfig(0, config);
             return p.AttachRowToOutput(0, Port(6, NURVO_VIDSTD_1080I50), 0);
         },
         NURVO_E_CONFIG},
        {"two ports without a standard", [&](KyMxProcess& p) { return p.AttachRowToInput(0, twoPorts); },
         NURVO_E_NO_VIDSTD},
        {"a port without the matrix capability", [&](KyMxProcess& p) { return p.AttachRowToInput(0, noMatrix); },
         NURVO_E_NOT_SUPPORTED},
        {"an output as an input",
         [&](KyMxProcess& p) { return p.AttachRowToInput(0, Port(5, NURVO_VIDSTD_1080I50)); },
         NURVO_E_NO_KY_INPUT},
        {"an input as an output",
         [&](KyMxProcess& p) { return p.AttachRowToOutput(0, Port(1, NURVO_VIDSTD_1080I50), 0); },
         NURVO_E_NO_KY_OUTPUT},
        {"an input on the USB device", [&](KyMxProcess& p) { return p.AttachRowToInput(0, usbInput); }, NURVO_OK},
        {"an output on the USB device, then its row configured",
         [&](KyMxProcess& p) {
             // Two checks in one code: the attach must be refused, and the refused attach must
             // leave the row unattached, so that configuring it gives NURVO_E_NOT_ATTACHED. Any
             // other attach result becomes NURVO_E_INTERNAL, which fails the case.
             const NURVO_RESULT r = p.AttachRowToOutput(0, usbOutput, 0);
             return r == NURVO_E_NOT_SUPPORTED ? p.SetRowConfig(0, config) : NURVO_E_INTERNAL;
         },
         NURVO_E_NOT_ATTACHED},
        {"a configuration of an unattached row",
         [&](KyMxProcess& p) {
             // An attached row 0 does not help row 3: the attachment is checked for the very row
             // that is configured.
             p.AttachRowToInput(0, Port(1, NURVO_VIDSTD_1080I50));
             return p.SetRowConfig(3, config);
         },
         NURVO_E_NOT_ATTACHED},
        {"a 17th output",
         [&](KyMxProcess& p) {
             // Rows 0 to 15 take the outputs 5, 6, 7, 8 in turn, for example k = 5 gives port 6,
             // so each physical output serves four rows. All sixteen attaches must succeed, or the
             // case ends with NURVO_E_INTERNAL.
             for (int k = 0; k < 16; k++)
                 if (p.AttachRowToOutput(k, Port(5 + k % 4, NURVO_VIDSTD_1080I50), 0) != NURVO_OK)
                     return NURVO_E_INTERNAL;
             // The extra output goes to row 0, so no row number above 15 is involved in the
             // refusal.
             return p.AttachRowToOutput(0, Port(5, NURVO_VIDSTD_1080I50), 0);
         },
         NURVO_E_NOT_SUPPORTED},
    };
    for (const Case& c : cases)
    {
        // A new process for each case, since attachments and configurations stay with the process
        // and would change the codes of the next case.
        KyMxProcess process;
        EXPECT_EQ(c.attach(process), c.expected) << c.what;
    }
    // Two rows on the same input ports share its stage, and a started input
    // runs one row only.
    KyMxProcess process;
    ASSERT_EQ(NURVO_OK, process.AttachRowToInput(0, Port(1, NURVO_VIDSTD_1080I50)));
    ASSERT_EQ(NURVO_OK, process.AttachRowToInput(1, Port(1, NURVO_VIDSTD_1080I50)));
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, config));
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(1, config));
    // With both rows configured and a callback present, the shared input is what remains for
    // Start() to refuse. The attaches themselves accept it.
    ASSERT_EQ(NURVO_OK, process.AddMatrixCbFunc(Noop, nullptr));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, process.Start());
    orb0.Detach();
    yul2.Detach();
}

TEST_F(MxProcessConfig, StartChecks)
{
    const KyMxRowConfig config = VideoRow(KY_PXFMT_UYVY422_8B);
    struct Case
    {
        const char* what;
        // Prepares the process only and returns nothing: the verdict is taken from Start(), after
        // the loop has added a callback.
        std::function<void(KyMxProcess&)> set;
        NURVO_RESULT expected;
    } cases[] = {
        {"rows 0 and 2 in use, row 1 not configured",
         [&](KyMxProcess& p) {
             // Nothing is attached to row 1 and it has no configuration. The rows in use must
             // therefore have no gap below the highest one, even though rows 0 and 2 are complete
             // in themselves.
             p.AttachRowToOutput(0, Port(5, NURVO_VIDSTD_1080I50), 0);
             p.AttachRowToOutput(2, Port(6, NURVO_VIDSTD_1080I50), 0);
             p.SetRowConfig(0, config);
             p.SetRowConfig(2, config);
         },
         NURVO_E_CONFIG},
        {"an input at 50 Hz, an output at 59.94 Hz",
         [&](KyMxProcess& p) {
             // The two standards sit on different rows, so each row is consistent alone; the frame
             // rate has to agree over the whole process.
             p.AttachRowToInput(0, Port(1, NURVO_VIDSTD_1080I50));
             p.AttachRowToOutput(1, Port(6, NURVO_VIDSTD_1080I59_94), 0);
             p.SetRowConfig(0, config);
             p.SetRowConfig(1, config);
         },
         NURVO_E_FRAMERATE_MISMATCH},
        {"1080i50 in, 1080p25 out on one row",
         [&](KyMxProcess& p) {
             // 1080i50 carries 50 fields, that is 25 frames a second, the same rate as 1080p25.
             // The rates agree, and the row is still refused because its input and output must
             // have the same standard.
             p.AttachRowToInput(0, Port(1, NURVO_VIDSTD_1080I50));
             p.AttachRowToOutput(0, Port(6, NURVO_VIDSTD_1080P25), 0);
             p.SetRowConfig(0, config);
         },
         NURVO_E_INVALID_VIDSTD},
        {"a delay below the minimum",
         [&](KyMxProcess& p) {
             p.AttachRowToInput(0, Port(1, NURVO_VIDSTD_1080I50));
             p.AttachRowToOutput(0, Port(6, NURVO_VIDSTD_1080I50), 0);
             p.SetRowConfig(0, config);
             // The delay is accepted or refused at Start(), not judged here. For comparison, the
             // profiling test below sets no delay for its 1080i50 rows and its report shows 8.
             p.SetEndToEndDelay(6);
         },
         NURVO_E_INVALID_DELAY},
        {"a disabled row",
         [&](KyMxProcess& p) {
             p.AttachRowToInput(0, Port(1, NURVO_VIDSTD_1080I50));
             // The shared configuration is const, so the case changes a copy. The disabled row is
             // the only one, which leaves the process with nothing to run.
             KyMxRowConfig off = config;
             off.m_Enable = false;
             p.SetRowConfig(0, off);
         },
         NURVO_E_NOT_SUPPORTED},
    };
    for (const Case& c : cases)
    {
        KyMxProcess process;
        c.set(process);
        // Added for every case, because a missing callback has its own error code and could hide
        // the one under test.
        ASSERT_EQ(NURVO_OK, process.AddMatrixCbFunc(Noop, nullptr)) << c.what;
        EXPECT_EQ(process.Start(), c.expected) << c.what;
        EXPECT_FALSE(process.IsStarted()) << c.what;
    }
    // The history a row may ask: 1 to 64 frames, as in the memoryless engine.
    const struct
    {
        int m_History;
        NURVO_RESULT m_Expected;
    } histories[] = {{64, NURVO_OK}, {65, NURVO_E_CONFIG}, {INT_MAX, NURVO_E_CONFIG}, {0, NURVO_E_CONFIG}};
    // 64 is the last accepted value and 65 the first one past it; INT_MAX checks that a huge
    // request is refused rather than overflowing into an accepted one, and 0 is just below the
    // range.
    for (const auto& h : histories)
    {
        SCOPED_TRACE("history " + std::to_string(h.m_History));
        KyMxProcess process;
        ASSERT_EQ(NURVO_OK, process.AttachRowToInput(0, Port(1, NURVO_VIDSTD_1080I50)));
        ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, Port(6, NURVO_VIDSTD_1080I50), 0));
        KyMxRowConfig row = config;
        row.m_RowParam = h.m_History;
        // An out-of-range history passes here with NURVO_OK; the range is enforced at Start().
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, row));
        ASSERT_EQ(NURVO_OK, process.AddMatrixCbFunc(Noop, nullptr));
        // The capture spans Start() alone, so the text belongs to it: a refused history must print
        // a message and an accepted one must print nothing.
        testing::internal::CaptureStderr();
        EXPECT_EQ(process.Start(), h.m_Expected);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(process.IsStarted(), h.m_Expected == NURVO_OK);
        EXPECT_EQ(message.empty(), h.m_Expected == NURVO_OK) << message;
        if (h.m_Expected == NURVO_OK)
        {
            EXPECT_EQ(NURVO_OK, process.Stop());
        }
    }
    // Without callbacks: refused, and no thread of the engine is left.
    KyMxProcess process;
    ASSERT_EQ(NURVO_OK, process.AttachRowToInput(0, Port(1, NURVO_VIDSTD_1080I50)));
    ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, Port(6, NURVO_VIDSTD_1080I50), 0));
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, config));
    // Counted right before Start(), so that threads which existed already are not charged to the
    // failed start.
    const int threads = NumThreads();
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, process.Start());
    EXPECT_EQ(NumThreads(), threads);
    EXPECT_FALSE(process.IsStarted());
}

// A row whose video field or raw part would hold no line is refused at
// start with the configuration code and a line naming the row; the
// narrowest rows that hold lines run, and their frames marked valid have
// their buffers. Row 0 is output 5, row 1 input 1, which it feeds.
TEST_F(MxProcessConfig, RowsWithoutLinesAreRefusedAtStart)
{
    for (const MxRowLineCase& c : MxRowLineCases())
    {
        SCOPED_TRACE(c.m_What);
        // The case's configuration goes to this row and the other row gets the plain one, so a
        // refusal can be traced to the row under test.
        const int row = c.m_OnInput ? 1 : 0;
        const KyMxRowConfig plain = VideoRow(KY_PXFMT_UYVY422_8B);
        KyMxProcess process;
        ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, Port(5, c.m_VidStd), 0));
        ASSERT_EQ(NURVO_OK, process.AttachRowToInput(1, Port(1, c.m_VidStd)));
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, row == 0 ? c.m_Config : plain));
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(1, row == 1 ? c.m_Config : plain));
        const bool interlaced = MxFramePropsSdi(KyVideoStandard{c.m_VidStd, 0}).IsInterlaced();
        // Atomic because the callback counts while the test thread polls the sums in the wait loop
        // below.
        std::atomic<int> whole{0}, broken{0};
        Callbacks cb([&](KyMxData& data) {
            const KyMxFrame& frame = *data.m_Rows[static_cast<size_t>(row)].m_CurFrame;
            // Frames with another status count in neither sum, so a late or repeated frame neither
            // passes nor fails the test.
            if (frame.m_Status == KY_FRMSTATUS_OK)
                (MxValidPartsHaveBuffers(frame, interlaced) ? whole : broken)++;
        });
        ASSERT_EQ(NURVO_OK, cb.AddTo(process));
        // False means there is no running process to watch, so the case ends here.
        if (!MxStartOrRefuseRow(process, row, c.m_Expected))
            continue;
        // Until a received frame of the row came whole (the first may come
        // late or repeated).
        for (int n = 4; whole.load() + broken.load() == 0 && n <= 100; n += 4)
            if (!cb.WaitFor(n))
                break;
        EXPECT_EQ(NURVO_OK, process.Stop());
        EXPECT_GT(whole.load(), 0);
        EXPECT_EQ(broken.load(), 0);
    }
}

// A thread that cannot be created.
class UncreatableThread : public IXpThread
{
public:
    // Fails without running the passed function. The setters below succeed, so creation is the
    // step that reports the failure.
    NURVO_RESULT Create(void (*)(void*), void*) override { return NURVO_E_OUT_OF_MEM; }
    NURVO_RESULT SetAffinity(const std::vector<int>&) override { return NURVO_OK; }
    NURVO_RESULT SetName(const char*) override { return NURVO_OK; }
    NURVO_RESULT SetPriority(ThreadPrioLevel) override { return NURVO_OK; }
    NURVO_RESULT SetPriority(int, int) override { return NURVO_OK; }
    NURVO_RESULT WaitFinished() override { return NURVO_E_NOT_STARTED; }
    NURVO_RESULT Close() override { return NURVO_OK; }
};

// A process whose second engine thread of each start (the frame-cache
// thread, after the control thread) cannot be created while m_FailCache is
// set.
class NoCacheThreadProcess : public Zod1_0::MxProcessImpl
{
public:
    IXpThread* NewEngineThread() override
    {
        // The count is raised before the flag is tested, so it also advances when creation is
        // allowed. Calls 0 and 2 are the first threads of two starts and get real ones; calls 1
        // and 3 are the second threads, and fail only while the flag is set.
        if (m_Made++ % 2 == 1 && m_FailCache)
            return new UncreatableThread();
        return MxProcessImpl::NewEngineThread();
    }
    std::atomic<bool> m_FailCache{true};
    std::atomic<int> m_Made{0};
};

TEST_F(MxProcessConfig, WithoutItsCacheThreadTheControlThreadShutsDownAndStopReturns)
{
    // The count is static and not tied to one process, so the test compares with this starting
    // value instead of with zero.
    const int64_t frames = Zod1_0::MxFrameCollection::NumInUse();
    NoCacheThreadProcess process;
    KyMxPort out(&m_Orb7, 5), in(&m_Orb7, 1);
    ASSERT_EQ(NURVO_OK, out.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1));
    ASSERT_EQ(NURVO_OK, in.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1));
    // The implementation class takes the implementation of a port, hence m_pImpl here where the
    // tests on KyMxProcess pass the port itself.
    ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, *out.m_pImpl, 0));
    ASSERT_EQ(NURVO_OK, process.AttachRowToInput(1, *in.m_pImpl));
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, VideoRow(KY_PXFMT_UYVY422_8B)));
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(1, VideoRow(KY_PXFMT_UYVY422_8B)));
    std::atomic<int> calls{0};
    // The lambda captures nothing, so it converts to a plain function pointer; the counter travels
    // as the user pointer and must stay alive until the process has stopped.
    ASSERT_EQ(NURVO_OK, process.AddMatrixCbFunc([](KyMxData*, void* c) { ++*static_cast<std::atomic<int>*>(c); },
                                                &calls));
    const int threads = NumThreads();
    // The stages and the control thread start; the control thread then
    // finds no cache thread, stops every stage and ends by itself.
    ASSERT_EQ(NURVO_OK, process.Start());
    // Polls for up to 2000 times 5 ms, about 10 seconds, until the thread count is back at its
    // starting value. Stop() is not called yet, so the threads must have ended without it.
    for (int k = 0; k < 2000 && NumThreads() != threads; k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(NumThreads(), threads);
    // One control thread and one failed cache thread: the engine did not try again.
    EXPECT_EQ(process.m_Made.load(), 2);
    // Stop() must still succeed after the engine has ended by itself, and no callback may have run
    // on the way.
    EXPECT_EQ(NURVO_OK, process.Stop());
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(Zod1_0::MxFrameCollection::NumInUse(), frames);
    // Nothing is left behind: the process starts again, with its cache
    // thread, and stops.
    process.m_FailCache = false;
    ASSERT_EQ(NURVO_OK, process.Start());
    EXPECT_EQ(NURVO_OK, process.Stop());
    // Two more threads for the second start, which shows that it asked for new ones instead of
    // reusing the first pair.
    EXPECT_EQ(process.m_Made.load(), 4);
    EXPECT_EQ(NumThreads(), threads);
    EXPECT_EQ(Zod1_0::MxFrameCollection::NumInUse(), frames);
}

// A card whose matrix ports have two frames each.
class MxProcessTwoFrames : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::string cards = Orb7Cards("0.25");
        // The assertion guards the test: if the expected text were not found, the card would keep
        // its eight frames and the start check would test nothing.
        ASSERT_TRUE(ReplaceFirst(cards, "frames = 8\nloop = 5 1\n", "frames = 2\nloop = 5 1\n"));
        // The changed card text is written before the device attaches, so that the attach finds
        // two frames.
        WriteCards(cards);
        ASSERT_EQ(NURVO_OK, m_Orb7.AttachToSerial(Orb7Serial));
    }
};

TEST_F(MxProcessTwoFrames, AnOutputNeedsThreeDeviceBuffers)
{
    KyMxProcess process;
    // Attaching and configuring the output succeed; the number of buffers is checked at Start().
    ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, Port(5, NURVO_VIDSTD_1080I50), 0));
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, VideoRow(KY_PXFMT_UYVY422_8B)));
    ASSERT_EQ(NURVO_OK, process.AddMatrixCbFunc(Noop, nullptr));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, process.Start());
}

TEST_F(MxProcessConfig, TheClockSourceIsALevelBOutputFirstThenTheHighestPriority)
{
    // This local type hides the fixture's Port() helper inside the test, so the ports are built by
    // hand below, which also lets them carry a priority.
    struct Port
    {
        int m_Port;
        int m_VidStd;
        int m_Priority;
    };
    struct Case
    {
        const char* what;
        std::vector<Port> m_Outputs;
        std::vector<Port> m_Inputs;
        // Both clock fields are positions in the lists above, not port numbers, and -1 means none.
        // In the first case output 6 of level B wins with priority 1 over priority 5, giving 1.
        // Among the inputs, priorities 1, 4, 4 also give 1: the first of equals.
        int m_ClockOutput;
        int m_ClockInput;
    } cases[] = {
        {"level B first", {{5, NURVO_VIDSTD_1080P50, 5}, {6, NURVO_VIDSTD_1080P50B, 1}}, {}, 1, -1},
        {"two of level B: the first", {{5, NURVO_VIDSTD_1080P50B, 2}, {6, NURVO_VIDSTD_1080P50B, 2}}, {}, 0, -1},
        {"the higher priority", {{5, NURVO_VIDSTD_1080P50, 1}, {6, NURVO_VIDSTD_1080P50, 3}}, {}, 1, -1},
        {"inputs only: the higher priority",
         {},
         {{1, NURVO_VIDSTD_1080P50, 1}, {2, NURVO_VIDSTD_1080P50, 4}, {3, NURVO_VIDSTD_1080P50, 4}},
         -1,
         1},
    };
    for (const Case& c : cases)
    {
        Zod1_0::MxProcessImpl process;
        KyMxThreadScheduling normal;
        normal.m_IoThreads = {{}, 0, 0};
        normal.m_ProcThreads = {{}, 0, 0};
        process.SetThreadScheduling(normal);
        // Runs on through the outputs and then the inputs, so each port has a row of its own
        // without gaps. It is raised only in the SetRowConfig() call, after the attach has used
        // the same number.
        int row = 0;
        for (const Port& o : c.m_Outputs)
        {
            KyMxPort port(&m_Orb7, o.m_Port, o.m_Priority);
            ASSERT_EQ(NURVO_OK, port.SetVideoStandard(KyVideoStandard{o.m_VidStd, 0}, -1));
            ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(row, *port.m_pImpl, 0)) << c.what;
            ASSERT_EQ(NURVO_OK, process.SetRowConfig(row++, VideoRow(KY_PXFMT_UYVY422_8B)));
        }
        for (const Port& i : c.m_Inputs)
        {
            KyMxPort port(&m_Orb7, i.m_Port, i.m_Priority);
            ASSERT_EQ(NURVO_OK, port.SetVideoStandard(KyVideoStandard{i.m_VidStd, 0}, -1));
            ASSERT_EQ(NURVO_OK, process.AttachRowToInput(row, *port.m_pImpl)) << c.what;
            ASSERT_EQ(NURVO_OK, process.SetRowConfig(row++, VideoRow(KY_PXFMT_UYVY422_8B)));
        }
        ASSERT_EQ(NURVO_OK, process.AddMatrixCbFunc(Noop, nullptr));
        ASSERT_EQ(NURVO_OK, process.Start()) << c.what;
        EXPECT_EQ(process.m_ClockOutput, c.m_ClockOutput) << c.what;
        EXPECT_EQ(process.m_ClockInput, c.m_ClockInput) << c.what;
        // The size test must come first: with inputs only, the clock output is -1 and would index
        // far outside the empty list.
        EXPECT_EQ(process.m_LevelBClock, c.m_Outputs.size() > 0 &&
                                             c.m_Outputs[static_cast<size_t>(c.m_ClockOutput)].m_VidStd ==
                                                 NURVO_VIDSTD_1080P50B)
            << c.what;
        // Exactly the chosen output may say that it is the clock source; the others must deny it.
        for (int o = 0; o < process.m_NumOutpDmas; o++)
            EXPECT_EQ(process.m_OutpDmas[o]->IsClockSource(), o == c.m_ClockOutput) << c.what;
        // Every standard in the table runs at 50 frames a second, so one period holds for all
        // cases.
        EXPECT_EQ(process.m_FramePeriod, 1080000) << c.what;
        EXPECT_EQ(NURVO_OK, process.Stop());
        // Inputs of the clock source's card read its own counter: their
        // interrupts need no offset.
        for (int i = 0; i < process.m_NumInputs; i++)
            EXPECT_EQ(process.m_PreData[i].m_RefClkOffset, 0) << c.what << ": input " << i;
    }
}

TEST_F(MxProcessConfig, WorkersPerStageByStandardAndTheListedProcessors)
{
    struct Case
    {
        int m_VidStd;
        // How many processors are listed; 0 leaves the list empty and the standard alone decides,
        // 3 workers for 2160p50 for example. With 12 listed 2160p50 gets 8, with 5 listed 2160p30
        // gets 5, while 625i50 stays at 1 however long the list is.
        int m_Cpus;
        int m_Workers;
    } cases[] = {
        {NURVO_VIDSTD_2160P50, 0, 3},    {NURVO_VIDSTD_1080P59_94, 0, 2}, {NURVO_VIDSTD_1080I50, 0, 1},
        {NURVO_VIDSTD_2160P50, 12, 8},   {NURVO_VIDSTD_2160P30, 5, 5},    {NURVO_VIDSTD_1080P50, 1, 1},
        {NURVO_VIDSTD_625I50, 12, 1},
    };
    for (const Case& c : cases)
    {
        Zod1_0::MxProcessImpl process;
        KyMxThreadScheduling s;
        for (int i = 0; i < c.m_Cpus; i++)
            s.m_ProcThreads.m_CpuAffinity.push_back(i);
        // The number of workers is asked directly, with no port attached and nothing started.
        process.SetThreadScheduling(s);
        EXPECT_EQ(process.NumWorkers(KyVideoStandard{c.m_VidStd, 0}), c.m_Workers) << c.m_VidStd << " " << c.m_Cpus;
    }
}

TEST_F(MxProcessConfig, StopWhileTheStagesAreBusyReleasesEveryFrameAndTheReportCountsTheFrames)
{
    const int64_t before = Zod1_0::MxFrameCollection::NumInUse();
    KyMxProcess process;
    ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, Port(5, NURVO_VIDSTD_1080I50), 0));
    ASSERT_EQ(NURVO_OK, process.AttachRowToInput(1, Port(1, NURVO_VIDSTD_1080I50)));
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, VideoRow(KY_PXFMT_UYVY422_8B)));
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(1, VideoRow(KY_PXFMT_YUYV422_8B)));
    // Callbacks of a frame period and more: the stages have work queued
    // and running when the stop comes.
    Callbacks cb([](KyMxData&) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    ASSERT_EQ(NURVO_OK, cb.AddTo(process));
    ASSERT_EQ(NURVO_OK, process.Start());
    ASSERT_TRUE(cb.WaitFor(12));
    // Without frames in use at this point, the equality after the stop would prove nothing.
    EXPECT_GT(Zod1_0::MxFrameCollection::NumInUse(), before);
    ASSERT_EQ(NURVO_OK, process.Stop());
    EXPECT_EQ(Zod1_0::MxFrameCollection::NumInUse(), before);
    // The report: every stage of each row, and the callbacks counted.
    const int calls = cb.Calls();
    // The redirection must be in place before the report is printed.
    StdoutToFile out("classic_profile");
    ASSERT_EQ(NURVO_OK, process.PrintProfilingInfo());
    const std::string text = out.WaitFor("PHASE-0");
    for (const char* stage : {"IN-DMA", "DECODE", "ENCODE", "OUT-DMA", "PHASE-0", "- DMA"})
        EXPECT_NE(text.find(stage), std::string::npos) << stage;
    // Two rows, one registered callback and so one phase, and the delay that applies when none is
    // set.
    EXPECT_NE(text.find("== Config: #rows=2, #phases=1, delay=8"), std::string::npos) << text;
    const size_t phase = text.find("PHASE-0");
    ASSERT_NE(phase, std::string::npos);
    // Cuts out the single PHASE-0 line, so that the range of counted frames, such as 1..12 after
    // 12 calls, is not found in the line of another stage. Without a newline the length is clamped
    // to the end of the text.
    const std::string line = text.substr(phase, text.find('\n', phase) - phase);
    EXPECT_NE(line.find("1.." + std::to_string(calls)), std::string::npos) << line;
    // Lines of the classic layout: 99 characters.
    EXPECT_NE(text.find(std::string(99, '=') + "\n"), std::string::npos);
    // A search for 99 characters also succeeds inside a longer line, so the absence of 100 is what
    // makes the width exact.
    EXPECT_EQ(text.find(std::string(100, '=')), std::string::npos);
}

TEST(MxClassicReport, StrCenAndFmtTime)
{
    struct Time
    {
        double ms;
        bool seconds;
        const char* text;
    } times[] = {{250, false, "250.00"}, {250, true, "0.25s"}, {1500, false, "1.50s"}, {90000, false, "90s"},
                 {600000, false, "10.0min"}};
    // 250 ms keeps two decimals and no unit unless seconds are asked for. 1500 ms turns into
    // seconds even without the flag, 90000 ms loses its decimals and 600000 ms is given in
    // minutes.
    for (const Time& t : times)
        EXPECT_STREQ(MxProfilingReport::FmtTime(t.ms, t.seconds), t.text);
    char buf[32];
    // Width 5 leaves three spaces for a text of two: two go left and one right. With one spare
    // space it goes left, and a text wider than the field is kept whole. The calls share one
    // buffer, so each result is compared before the next call.
    EXPECT_STREQ(MxProfilingReport::StrCen(5, buf, sizeof(buf), "%s", "ab"), "  ab ");
    EXPECT_STREQ(MxProfilingReport::StrCen(3, buf, sizeof(buf), "%s", "ab"), " ab");
    EXPECT_STREQ(MxProfilingReport::StrCen(2, buf, sizeof(buf), "%s", "abc"), "abc");
}

} // namespace MxProcessConfigTests
