// The classic input stage on the emulated matrix card /dev/Orb7 (output 5
// feeds input 1), driven by a small control loop that takes its messages.
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "Matrix/HdChannelPcie.h"
#include "Matrix/MxDataBufRawSdi.h"
#include "Matrix/MxRowConfig.h"
#include "MatrixClassic/MxActionDma.h"
#include "MatrixClassic/MxActionInit.h"
#include "MatrixClassic/MxFrameDecData.h"
#include "MatrixClassic/MxFrameDmaData.h"
#include "MatrixClassic/MxFrameEncData.h"
#include "MatrixClassic/MxStages.h"
#include "MxFrameTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

using namespace Zod1_0;
using MxFrameTest::Rig;

namespace {

// The control thread's queue.
class ControlLoop : public MxMsgSink
{
public:
    // Stage threads may call this while the test waits in Next, so the message is copied into the
    // queue under the lock.
    NURVO_RESULT NewMsg(const ProcMsg& msg) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Queue.push_back(msg);
        m_Cond.notify_all();
        return NURVO_OK;
    }
    // The next message of that type (others are dropped); false when none
    // comes within a bound far above any frame period.
    bool Next(int type, ProcMsg& msg, int seconds = 20)
    {
        // The deadline is fixed once, so messages of other types do not extend the wait. When
        // false is returned, msg may hold the last message that was passed over.
        std::unique_lock<std::mutex> lock(m_Lock);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;)
        {
            while (!m_Queue.empty())
            {
                msg = m_Queue.front();
                m_Queue.pop_front();
                if (msg.m_Type == type)
                    return true;
                // Passed-over messages are kept here so that Count still sees them; the one handed
                // to the caller is in neither queue and is no longer counted.
                m_Others.push_back(msg);
            }
            // A wake-up without a message just waits again. A message that arrives together with
            // the timeout is still examined, because false needs an empty queue as well.
            if (m_Cond.wait_until(lock, end) == std::cv_status::timeout && m_Queue.empty())
                return false;
        }
    }
    // Counts what has arrived since the last Clear, less the messages that Next returned. After
    // one successful Next, a count of 0 therefore means the message came exactly once.
    size_t Count(int type)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        size_t n = 0;
        for (const ProcMsg& m : m_Queue)
            n += m.m_Type == type ? 1 : 0;
        for (const ProcMsg& m : m_Others)
            n += m.m_Type == type ? 1 : 0;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Queue.clear();
        m_Others.clear();
    }

private:
    // Guards both queues; the wait in Next gives it up, so NewMsg can get in.
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::deque<ProcMsg> m_Queue;
    std::deque<ProcMsg> m_Others;
};

// Common ground for the tests: a running output 5 as the signal for input 1, a port list naming
// input 1 at 1080i50, and an initialised but unattached input stage. A test picks another standard
// by changing m_Ports before it attaches the stage.
class MxPreProcessOrb7Test : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        std::string cards = EmuControl::DefaultDescription();
        // The assertion stops the setup if the section header is not found, as the cards would
        // otherwise be written without the clock setting. The description has to be written before
        // the device is attached.
        ASSERT_TRUE(ReplaceFirst(cards, "[sdi-matrix]\n", "[sdi-matrix]\nvideo-clock = 0.25\n"));
        WriteCards(cards);
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb7Serial));
        ASSERT_EQ(NURVO_OK, m_Output.Attach(m_Device.m_pDevice, 5, 4, 0, false));
        // The output runs before any test attaches the input stage, so that port 1 already has a
        // signal.
        ASSERT_EQ(NURVO_OK, m_Output.Start(0, true, false, 0, 0, 0, false));
        m_Ports.AddPort(m_Device.m_pDevice, 1, false, 0, 0);
        m_Ports.m_VidStd.m_VidStd = NURVO_VIDSTD_1080I50;
        m_Stage.Init(&m_Loop, 2, Normal());
    }
    void TearDown() override
    {
        // The stage stops before its ports and the output go away, and the device users are
        // finished before the base class takes the emulation down. This also runs when an
        // assertion in SetUp failed.
        m_Stage.Stop();
        m_Stage.Reset();
        m_Ports.Reset();
        m_Output.Stop();
        m_Output.Detach();
        EmulationFixture::TearDown();
    }
    static KyMxThreadScheduling Normal()
    {
        KyMxThreadScheduling s;
        s.m_IoThreads = {{}, 0, 0};
        s.m_ProcThreads = {{}, 0, 0};
        return s;
    }
    KyDevice m_Device;
    HdChannelPcie m_Output{true};
    MxPortImpl m_Ports;
    // Declared before m_Stage and so destroyed after it: the stage holds a pointer to this sink.
    ControlLoop m_Loop;
    MxPreProcess m_Stage;
};

TEST_F(MxPreProcessOrb7Test, AttachStartAndRowValidation)
{
    // Results below 4096 count as success here, so a nonzero code under that bound passes too; the
    // exact comparison with NURVO_OK would be too strict for Attach.
    ASSERT_LT(m_Stage.Attach(m_Ports, 0), 4096u);
    EXPECT_EQ(m_Stage.Attach(m_Ports, 0), NURVO_E_ATTACHED);
    // The row checks below measure against the lines of this standard, so it has to be set before
    // ValidateRowConfig.
    ASSERT_EQ(m_Stage.SetVidStd(m_Ports.m_VidStd), NURVO_OK);
    EXPECT_EQ(m_Stage.GetFrameProps().NumLines(), 1125);
    EXPECT_EQ(m_Stage.GetBufNumFrames(), 8);
    EXPECT_EQ(m_Stage.Start(2, 1), NURVO_E_NOT_SUPPORTED);
    // Ports count from 1 and rows from 0, on inputs and outputs alike: port 1 gives row 0, port 6
    // gives row 5.
    EXPECT_EQ(MxPreProcess::Port2RowIdx(m_Device.m_pDevice, 1), 0);
    EXPECT_EQ(MxPreProcess::Port2RowIdx(m_Device.m_pDevice, 6), 5);

    // Each case changes an enabled default config just enough to touch one rule, and several
    // rejected cases have an accepted neighbour that shows where the limit lies.
    struct Case
    {
        const char* what;
        std::function<void(KyMxRowConfig&)> set;
        NURVO_RESULT expected;
    } cases[] = {
        {"disabled", [](KyMxRowConfig& r) { r.m_Enable = false; }, NURVO_E_NOT_SUPPORTED},
        {"raw with video", [](KyMxRowConfig& r) { r.m_RawDataEnable = r.m_VideoEnable = true; }, NURVO_E_CONFIG},
        {"raw 8-bit", [](KyMxRowConfig& r) { r.m_RawDataEnable = true; r.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_8B; },
         NURVO_E_CONFIG},
        {"raw 16-bit", [](KyMxRowConfig& r) { r.m_RawDataEnable = true; r.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_16B; },
         NURVO_OK},
        {"raw beyond the frame",
         [](KyMxRowConfig& r) {
             r.m_RawDataEnable = true;
             // The last line would be 1100 + 30 - 1 = 1129, past the 1125 lines of the frame.
             r.m_RawData.m_Sdi.m_StartLine = 1100;
             r.m_RawData.m_Sdi.m_NumLines = 30;
         },
         NURVO_E_CONFIG},
        {"raw count below -1",
         [](KyMxRowConfig& r) {
             r.m_RawDataEnable = true;
             r.m_RawData.m_Sdi.m_StartLine = 10;
             r.m_RawData.m_Sdi.m_NumLines = -5;
         },
         NURVO_E_CONFIG},
        {"field 1 count below -1",
         [](KyMxRowConfig& r) {
             r.m_VideoEnable = true;
             r.m_Video.m_StartLine1 = 20;
             r.m_Video.m_NumLines1 = -7;
         },
         NURVO_E_CONFIG},
        {"scaled part of a field",
         [](KyMxRowConfig& r) {
             r.m_VideoEnable = true;
             // Scaling needs whole fields: 100 lines of a 540-line field are refused, while the
             // next case keeps the default line counts and passes.
             r.m_Video.m_Scaling = 2;
             r.m_Video.m_NumLines1 = 100;
         },
         NURVO_E_CONFIG},
        {"scaled whole fields", [](KyMxRowConfig& r) { r.m_VideoEnable = true; r.m_Video.m_Scaling = 2; }, NURVO_OK},
        {"scaling 4", [](KyMxRowConfig& r) { r.m_VideoEnable = true; r.m_Video.m_Scaling = 4; }, NURVO_E_CONFIG},
        {"line alignment 3", [](KyMxRowConfig& r) { r.m_VideoEnable = true; r.m_Video.m_LineAlignment = 3; },
         NURVO_E_CONFIG},
        {"BGRX", [](KyMxRowConfig& r) { r.m_VideoEnable = true; r.m_Video.m_PixelFormat = KY_PXFMT_BGRX_8B; },
         NURVO_E_CONFIG},
        {"option flag", [](KyMxRowConfig& r) { r.m_VideoEnable = true; r.m_Video.m_Option = true; }, NURVO_E_CONFIG},
        {"audio channel 16 of 16",
         [](KyMxRowConfig& r) {
             r.m_AudioEnable = true;
             KyMxAudioConfig c;
             // Channel indices start at 0, so 15 is the last of 16 channels.
             c.m_Index = 16;
             r.m_Audio.push_back(c);
         },
         NURVO_E_CONFIG},
        {"audio channel twice",
         [](KyMxRowConfig& r) {
             r.m_AudioEnable = true;
             KyMxAudioConfig c;
             // Index 3 is valid by itself; the second entry for the same channel is what makes the
             // config fail.
             c.m_Index = 3;
             r.m_Audio.push_back(c);
             r.m_Audio.push_back(c);
         },
         NURVO_E_CONFIG},
        {"audio group mixed",
         [](KyMxRowConfig& r) {
             r.m_AudioEnable = true;
             r.m_AudioDefault.m_OutputMode = KY_MXOUTMODE_COPY;
             KyMxAudioConfig c;
             // Channel 3 shares its group of four with channels 0 to 2, which take the default
             // copy mode. One group cannot be partly copied and partly encoded.
             c.m_Index = 3;
             c.m_OutputMode = KY_MXOUTMODE_ENCODE;
             r.m_Audio.push_back(c);
         },
         NURVO_E_CONFIG},
        {"audio all copied", [](KyMxRowConfig& r) { r.m_AudioEnable = true; }, NURVO_OK},
        {"video index on an active line",
         [](KyMxRowConfig& r) {
             r.m_AuxDataEnable = true;
             r.m_AuxData.m_Sdi.m_VideoIndex.m_Enable = true;
             r.m_AuxData.m_Sdi.m_VideoIndex.m_Line1 = 100;
         },
         NURVO_E_CONFIG},
        {"video index on a VANC line",
         [](KyMxRowConfig& r) {
             r.m_AuxDataEnable = true;
             r.m_AuxData.m_Sdi.m_VideoIndex.m_Enable = true;
             r.m_AuxData.m_Sdi.m_VideoIndex.m_Line1 = 9;
         },
         NURVO_OK},
    };
    for (const Case& c : cases)
    {
        // A fresh config for each case keeps one case's settings out of the next.
        KyMxRowConfig config;
        config.m_Enable = true;
        c.set(config);
        // The row goes in as written, without the Normalize call that Rig::Build makes, so the
        // stage judges the raw values. Rows are reference counted and end with Release, not
        // delete.
        auto* row = new MxRowConfig(config);
        EXPECT_EQ(m_Stage.ValidateRowConfig(*row), c.expected) << c.what;
        row->Release();
    }
}

// The output stage's row rules on a 1080i50 output: whole fields of 540
// picture lines, no scaling, the pixel formats it can encode.
TEST_F(MxPreProcessOrb7Test, OutputRowValidation)
{
    // A local stage that reports to the same loop as m_Stage. TearDown does not know it, so the
    // test has to reset it itself.
    MxOutpDma out;
    out.Init(&m_Loop, 1, Normal());
    MxPortImpl outPorts;
    // Port 6, because the fixture's own output is attached to port 5.
    outPorts.AddPort(m_Device.m_pDevice, 6, false, 0, 0);
    outPorts.m_VidStd.m_VidStd = NURVO_VIDSTD_1080I50;
    ASSERT_LT(out.Attach(outPorts, -1), 4096u);
    outPorts.Reset();
    // The port list is already reset here, so the standard comes from the stage, which took it
    // over in Attach.
    ASSERT_EQ(out.SetVidStd(out.GetVidStd()), NURVO_OK);
    // The rules differ from the input side: scaled whole fields pass there and must fail here,
    // although both stages accept 16-bit raw data.
    struct Case
    {
        const char* what;
        std::function<void(KyMxRowConfig&)> set;
        NURVO_RESULT expected;
    } cases[] = {
        {"disabled", [](KyMxRowConfig& r) { r.m_Enable = false; }, NURVO_E_NOT_SUPPORTED},
        {"raw with audio", [](KyMxRowConfig& r) { r.m_RawDataEnable = r.m_AudioEnable = true; }, NURVO_E_CONFIG},
        {"raw 16-bit, whole frame",
         [](KyMxRowConfig& r) {
             r.m_RawDataEnable = true;
             r.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_16B;
         },
         NURVO_OK},
        {"raw count below -1",
         [](KyMxRowConfig& r) {
             r.m_RawDataEnable = true;
             r.m_RawData.m_Sdi.m_StartLine = 10;
             r.m_RawData.m_Sdi.m_NumLines = -5;
         },
         NURVO_E_CONFIG},
        {"raw to the last line",
         [](KyMxRowConfig& r) {
             r.m_RawDataEnable = true;
             // 1100 + 26 - 1 = 1125 is exactly the last line of the frame; one line more, as in
             // the next case, is refused.
             r.m_RawData.m_Sdi.m_StartLine = 1100;
             r.m_RawData.m_Sdi.m_NumLines = 26;
         },
         NURVO_OK},
        {"raw beyond the frame",
         [](KyMxRowConfig& r) {
             r.m_RawDataEnable = true;
             r.m_RawData.m_Sdi.m_StartLine = 1100;
             r.m_RawData.m_Sdi.m_NumLines = 27;
         },
         NURVO_E_CONFIG},
        {"field 1 count below -1",
         [](KyMxRowConfig& r) {
             r.m_VideoEnable = true;
             r.m_Video.m_StartLine1 = 20;
             r.m_Video.m_NumLines1 = -7;
         },
         NURVO_E_CONFIG},
        {"field 2 count below -1",
         [](KyMxRowConfig& r) {
             r.m_VideoEnable = true;
             // Only field 2 is wrong here, which shows that its count is checked separately from
             // that of field 1.
             r.m_Video.m_NumLines2 = -2;
         },
         NURVO_E_CONFIG},
        {"field 2 to its last line",
         [](KyMxRowConfig& r) {
             r.m_VideoEnable = true;
             // Video lines count from 1 within the field's picture, unlike raw lines, which count
             // through the whole frame: 101 + 440 - 1 = 540 is the field's last picture line.
             r.m_Video.m_StartLine2 = 101;
             r.m_Video.m_NumLines2 = 440;
         },
         NURVO_OK},
        {"field 2 past its last line",
         [](KyMxRowConfig& r) {
             r.m_VideoEnable = true;
             r.m_Video.m_StartLine2 = 101;
             // 101 + 441 - 1 = 541 is one past the 540 picture lines of the field.
             r.m_Video.m_NumLines2 = 441;
         },
         NURVO_E_CONFIG},
        {"scaled whole fields", [](KyMxRowConfig& r) { r.m_VideoEnable = true; r.m_Video.m_Scaling = 2; },
         NURVO_E_CONFIG},
        {"buffer alignment 8192", [](KyMxRowConfig& r) { r.m_VideoEnable = true; r.m_Video.m_BufAlignment = 8192; },
         NURVO_E_CONFIG},
        {"luma only", [](KyMxRowConfig& r) { r.m_VideoEnable = true; r.m_Video.m_PixelFormat = KY_PXFMT_Y_8B; },
         NURVO_E_CONFIG},
        {"V210", [](KyMxRowConfig& r) { r.m_VideoEnable = true; r.m_Video.m_PixelFormat = KY_PXFMT_V210; }, NURVO_OK},
    };
    for (const Case& c : cases)
    {
        KyMxRowConfig config;
        config.m_Enable = true;
        c.set(config);
        auto* row = new MxRowConfig(config);
        EXPECT_EQ(out.ValidateRowConfig(*row), c.expected) << c.what;
        row->Release();
    }
    out.Reset();
}

TEST_F(MxPreProcessOrb7Test, DetectModeWithTwoPortsNeedsAQuadLinkStandard)
{
    // A copy, so the second port does not reach the fixture's list.
    MxPortImpl two = m_Ports;
    two.AddPort(m_Device.m_pDevice, 2, false, 0, 0);
    // A default-constructed standard asks the stage to detect the signal.
    const KyVideoStandard detect;
    for (int linkStd : {-1, 0, 1, 2, 3})
    {
        two.m_LinkStd = linkStd;
        ASSERT_LT(m_Stage.Attach(two, 0), 4096u) << linkStd;
        const NURVO_RESULT result = m_Stage.SetVidStd(detect);
        // For link standards 2 and 3 the test rules out only this one error and leaves the outcome
        // of the detection open; the other values must give exactly this error.
        if (linkStd == 2 || linkStd == 3)
            EXPECT_NE(result, NURVO_E_NO_VIDSTD) << linkStd;
        else
            EXPECT_EQ(result, NURVO_E_NO_VIDSTD) << linkStd;
        // Without the reset, the next round's Attach would return NURVO_E_ATTACHED.
        m_Stage.Reset();
    }
}

// The DMA plan of one frame of the rows, built by the stage on port 1.
struct Plan
{
    // Each config gets its own one-row collection, and the stage then plans one set of transfers
    // for all the rows on the first collection's frame. The stage must already be attached and
    // have its standard set.
    explicit Plan(MxPreProcess& stage, const std::vector<KyMxRowConfig>& configs, int vidStd, int linkStd = -1,
                  bool wholeFrame = false)
    {
        std::vector<MxRowConfig*> rows;
        for (const KyMxRowConfig& c : configs)
        {
            // The rig's own input stage has no plan set, so m_Actions holds nothing but what the
            // tested stage adds below.
            m_Colls.push_back(m_Rig.Build(c, vidStd, MX_FRAMEBUF_INPUT, linkStd));
            // A borrowed pointer; m_Colls keeps the row's frame alive for as long as the plan
            // exists.
            rows.push_back(m_Colls.back()->Frames()[0]->m_RowConfig);
        }
        m_Frame = m_Colls[0]->Frames()[0];
        stage.BuildDmaActions(m_Frame, rows, m_Actions, wholeFrame);
    }
    ~Plan()
    {
        // The actions were built into this vector and not into a frame, so their references are
        // released here, while the collections still exist.
        for (MxActionDma* a : m_Actions)
            a->Release();
    }
    int Count(int dataType) const
    {
        int n = 0;
        for (MxActionDma* a : m_Actions)
            n += a->DataType() == dataType ? 1 : 0;
        return n;
    }
    // The first line of the transfer within the field's active lines.
    int VideoStart(const MxActionDma* a) const
    {
        // The cast holds only for video transfers, so callers check DataType first. The result
        // counts from 1: a transfer that begins on the field's first picture line gives 1, one ten
        // lines lower gives 11.
        const auto* p = static_cast<const KyFrameBufTrParsVideo*>(a->TrPars());
        return p->m_StartLine - m_Frame->m_VidStdProps.m_FrameProps.FieldVideoStartLine(p->m_Field) + 1;
    }

    // Declared before m_Colls so that the collections are destroyed first, while the process they
    // point to still exists.
    Rig m_Rig{true, false};
    std::vector<std::unique_ptr<MxFrameCollection>> m_Colls;
    MxFrameImpl* m_Frame = nullptr;
    std::vector<MxActionDma*> m_Actions;
};

// Values that DataType() returns for the three kinds of transfer; an action has one kind and is
// compared for equality.
constexpr int PlanRaw = 1;
constexpr int PlanVideo = 2;
constexpr int PlanAnc = 4;

TEST_F(MxPreProcessOrb7Test, DmaPlansOfMergedRows)
{
    ASSERT_LT(m_Stage.Attach(m_Ports, 0), 4096u);
    ASSERT_EQ(m_Stage.SetVidStd(m_Ports.m_VidStd), NURVO_OK);
    KyMxRowConfig raw;
    raw.m_Enable = true;
    raw.m_RawDataEnable = true;
    raw.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_16B;
    raw.m_RawData.m_Sdi.m_StartLine = 20;
    raw.m_RawData.m_Sdi.m_NumLines = 10;
    KyMxRowConfig video;
    video.m_Enable = true;
    video.m_VideoEnable = true;
    video.m_Video.m_PixelFormat = KY_PXFMT_YUYV422_8B;
    KyMxRowConfig audio;
    audio.m_Enable = true;
    audio.m_AudioEnable = true;
    // Still asks for video but is disabled, so the plans below show that m_Enable overrides the
    // other settings.
    KyMxRowConfig off = video;
    off.m_Enable = false;
    {
        // A raw row beside a video row: the whole frame as 10-bit raw lines.
        Plan plan(m_Stage, {raw, video}, NURVO_VIDSTD_1080I50);
        ASSERT_EQ(plan.m_Actions.size(), 1u);
        const KyFrameBufTrPars* p = plan.m_Actions[0]->TrPars();
        EXPECT_EQ(plan.m_Actions[0]->DataType(), PlanRaw);
        EXPECT_EQ(p->m_StartLine, 1);
        EXPECT_EQ(p->m_NumLines, 1125);
        // Here 64 stands for 10-bit data, although the raw row asked for 16 bits; the same row
        // alone gets 128 below.
        EXPECT_EQ(p->m_DataFormat, 64);
    }
    {
        // Raw alone keeps its lines and 16-bit symbols.
        Plan plan(m_Stage, {raw}, NURVO_VIDSTD_1080I50);
        ASSERT_EQ(plan.m_Actions.size(), 1u);
        EXPECT_EQ(plan.m_Actions[0]->TrPars()->m_StartLine, 20);
        EXPECT_EQ(plan.m_Actions[0]->TrPars()->m_NumLines, 10);
        EXPECT_EQ(plan.m_Actions[0]->TrPars()->m_DataFormat, 128);
    }
    {
        // Video per field in the card's swapped order; no ANC without a
        // row that needs it.
        Plan plan(m_Stage, {video, off}, NURVO_VIDSTD_1080I50);
        // One transfer for each field of the enabled row; the disabled one adds none.
        ASSERT_EQ(plan.m_Actions.size(), 2u);
        for (const MxActionDma* a : plan.m_Actions)
        {
            ASSERT_EQ(a->DataType(), PlanVideo);
            EXPECT_EQ(static_cast<const KyFrameBufTrParsVideo*>(a->TrPars())->m_Mode, 3);
            EXPECT_EQ(a->TrPars()->m_NumLines, 540);
        }
    }
    {
        // Audio: VANC above and below the picture of each field, and HANC.
        Plan plan(m_Stage, {video, audio}, NURVO_VIDSTD_1080I50);
        EXPECT_EQ(plan.Count(PlanVideo), 2);
        // Two VANC areas in each of two fields make four, and one HANC transfer brings the total
        // to five.
        EXPECT_EQ(plan.Count(PlanAnc), 5);
    }
    {
        // Nothing enabled: no plan.
        Plan plan(m_Stage, {off}, NURVO_VIDSTD_1080I50);
        EXPECT_TRUE(plan.m_Actions.empty());
    }
}

TEST_F(MxPreProcessOrb7Test, DmaPlanOfWssWithoutVideoTakesTwoLumaLinesPerField)
{
    // Changed before Attach and SetVidStd, so that the stage and the frame built below agree on
    // 625i50.
    m_Ports.m_VidStd.m_VidStd = NURVO_VIDSTD_625I50;
    ASSERT_LT(m_Stage.Attach(m_Ports, 0), 4096u);
    ASSERT_EQ(m_Stage.SetVidStd(m_Ports.m_VidStd), NURVO_OK);
    KyMxRowConfig wss;
    wss.m_Enable = true;
    wss.m_AuxDataEnable = true;
    // Packets are switched off explicitly so that WSS is the only auxiliary data asked for.
    wss.m_AuxData.m_Sdi.m_AncPackets.m_Enable = false;
    wss.m_AuxData.m_Sdi.m_Wss.m_Enable = true;
    Plan plan(m_Stage, {wss}, NURVO_VIDSTD_625I50);
    ASSERT_EQ(plan.Count(PlanVideo), 2);
    for (const MxActionDma* a : plan.m_Actions)
    {
        // Other kinds of transfer may be in the plan; only the video ones are checked.
        if (a->DataType() != PlanVideo)
            continue;
        const auto* p = static_cast<const KyFrameBufTrParsVideo*>(a->TrPars());
        EXPECT_EQ(plan.VideoStart(a), 1);
        EXPECT_EQ(p->m_NumLines, 2);
        EXPECT_EQ(p->m_Mode, 1);                // luminance only
        EXPECT_EQ(p->m_DataFormat, 32);
    }
}

TEST_F(MxPreProcessOrb7Test, DmaPlansOfQuadLinkFrames)
{
    ASSERT_LT(m_Stage.Attach(m_Ports, 0), 4096u);
    // The stage itself stays on one port at 1080i50. The frames below are built as 2160p50, and
    // the split over the links follows the frame.
    ASSERT_EQ(m_Stage.SetVidStd(m_Ports.m_VidStd), NURVO_OK);
    KyMxRowConfig row;
    row.m_Enable = true;
    row.m_VideoEnable = true;
    row.m_Video.m_PixelFormat = KY_PXFMT_V210;
    struct Case
    {
        int linkStd;
        int start;
        int count;
        std::vector<std::pair<int, int>> perLink;   // start, count of links 0-3 (0, 0: none)
    } cases[] = {
        {1, 1000, 201, {{1000, 81}, {1000, 81}, {1, 120}, {1, 120}}},
        {1, 1, 1080, {{1, 1080}, {1, 1080}, {0, 0}, {0, 0}}},
        {1, 1200, 100, {{0, 0}, {0, 0}, {120, 100}, {120, 100}}},
        {0, 1, 2160, {{1, 1080}, {1, 1080}, {1, 1080}, {1, 1080}}},
        {0, 1, 400, {{1, 200}, {1, 200}, {1, 200}, {1, 200}}},
    };
    for (const Case& c : cases)
    {
        // The frame is progressive, so the members for field 1 describe the whole picture.
        row.m_Video.m_StartLine1 = c.start;
        row.m_Video.m_NumLines1 = c.count;
        Plan plan(m_Stage, {row}, NURVO_VIDSTD_2160P50, c.linkStd);
        // Starts as all zeros, so a link without a transfer compares equal to the table's 0, 0.
        std::pair<int, int> got[4] = {};
        for (const MxActionDma* a : plan.m_Actions)
        {
            ASSERT_EQ(a->DataType(), PlanVideo);
            // The index is checked before it is used on the four-element array.
            ASSERT_GE(a->m_LinkIndex, 0);
            ASSERT_LT(a->m_LinkIndex, 4);
            got[a->m_LinkIndex] = {plan.VideoStart(a), a->TrPars()->m_NumLines};
            EXPECT_EQ(a->TrPars()->m_DataFormat, 64);
        }
        for (int link = 0; link < 4; link++)
            EXPECT_EQ(got[link], c.perLink[static_cast<size_t>(link)])
                << "link standard " << c.linkStd << " lines " << c.start << "+" << c.count << " link " << link;
    }
}

// Count of actions of a type in a list.
int CountOf(const MxActionList& list, MxActionType type)
{
    int n = 0;
    for (const MxAction* a : list)
        n += a->Type() == type ? 1 : 0;
    return n;
}

TEST_F(MxPreProcessOrb7Test, DecodePlanSplitsAncAndVideoWorkOverTheDecodeThreads)
{
    m_Ports.m_VidStd.m_VidStd = NURVO_VIDSTD_625I50;
    ASSERT_LT(m_Stage.Attach(m_Ports, 0), 4096u);
    ASSERT_EQ(m_Stage.SetVidStd(m_Ports.m_VidStd), NURVO_OK);
    KyMxRowConfig row;
    row.m_Enable = true;
    row.m_VideoEnable = true;
    row.m_Video.m_PixelFormat = KY_PXFMT_YUV422P_8B;
    row.m_AudioEnable = true;
    row.m_AuxDataEnable = true;
    row.m_AuxData.m_Sdi.m_Wss.m_Enable = true;
    for (bool withDma : {true, false})
    {
        // Two decode threads, hence the two lists examined below.
        Rig rig(true, false, 2);
        // The hand-set stage passes the work on to the real stage, so the planner's transfers land
        // in a complete frame. The captured references are good for the whole of Build, which
        // calls both plans.
        rig.m_pPre->m_DmaPlan = [&](MxFrameImpl* f, std::vector<MxActionDma*>& actions) {
            std::vector<MxRowConfig*> rows{f->m_RowConfig};
            // Leaving the transfers out shows that the decode plan follows the frame's DMA actions
            // and not only the row's settings.
            if (withDma)
                m_Stage.BuildDmaActions(f, rows, actions, false);
        };
        rig.m_pPre->m_DecodePlan = [&](MxFrameImpl* f, std::vector<MxActionList>& lists) {
            m_Stage.BuildDecodeActions(f, f->m_RowConfig, lists);
        };
        auto coll = rig.Build(row, NURVO_VIDSTD_625I50, MX_FRAMEBUF_INPUT);
        MxFrameImpl* f = coll->Frames()[0];
        ASSERT_NE(f->Dec(), nullptr);
        const std::vector<MxActionList>& lists = f->Dec()->m_DecodeLists;
        ASSERT_EQ(lists.size(), 2u);
        // Ancillary data and audio on the first thread, the audio
        // post-processing last, after every ANC decoder.
        ASSERT_FALSE(lists[0].empty());
        // It combines the results of the ANC decoders, so its place at the end matters as much as
        // its presence.
        EXPECT_EQ(lists[0].back()->Type(), MX_ACTION_AUDIOPOSTPROC);
        EXPECT_EQ(CountOf(lists[0], MX_ACTION_AUDIOPOSTPROC), 1);
        if (!withDma)
        {
            // Video and WSS are enabled in the row, yet without transfers there is no data to work
            // on; the audio post-processing alone remains.
            EXPECT_EQ(lists[0].size(), 1u);
            EXPECT_TRUE(lists[1].empty());
            continue;
        }
        // Counted from the frame's own actions, so the decoder count is tied to the real
        // transfers: one decoder for each ANC transfer.
        const int ancDmas = static_cast<int>(std::count_if(
            f->m_pInpDmaData->m_Actions.begin(), f->m_pInpDmaData->m_Actions.end(),
            [](const MxActionDma* a) { return a->DataType() == PlanAnc; }));
        EXPECT_EQ(ancDmas, 5);
        EXPECT_EQ(CountOf(lists[0], MX_ACTION_ANCDEC), ancDmas);
        // The position in the list orders work only within one thread; the prerequisites make the
        // step wait explicitly, here for as many actions as there are ANC decoders.
        EXPECT_EQ(static_cast<int>(lists[0].back()->Prerequisites().size()), ancDmas);
        // Video and WSS on the last: a WSS line and decoder per field, and
        // the picture transform per field.
        EXPECT_EQ(CountOf(lists[1], MX_ACTION_WSSDEC), 2);
        // Two fields with two transforms each, one for the WSS line and one for the picture.
        EXPECT_EQ(CountOf(lists[1], MX_ACTION_TF), 4);
        EXPECT_EQ(CountOf(lists[1], MX_ACTION_ANCDEC), 0);
    }
}

// The input stage's interrupt thread reports the frames of port 1, the
// output stage's (the clock source) those of port 5, on the card's clock;
// a transfer handed to the output stage is reported once; both stop.
TEST_F(MxPreProcessOrb7Test, StagesOnTheCardReportTheirFramesAndStop)
{
    // The output stage under test needs port 5, which feeds input 1, so the fixture's output has
    // to give it up first.
    m_Output.Stop();
    m_Output.Detach();
    MxOutpDma out;
    out.Init(&m_Loop, 1, Normal());
    MxPortImpl outPorts;
    outPorts.AddPort(m_Device.m_pDevice, 5, false, 0, 0);
    outPorts.m_VidStd.m_VidStd = NURVO_VIDSTD_1080I50;
    ASSERT_LT(out.Attach(outPorts, -1), 4096u);
    EXPECT_EQ(out.Attach(outPorts, -1), NURVO_E_ATTACHED);
    outPorts.Reset();
    ASSERT_EQ(out.SetVidStd(out.GetVidStd()), NURVO_OK);
    EXPECT_EQ(out.GetBufNumFrames(), 8);
    // Set before Start, so that the stage sends the clock messages awaited below from its first
    // frames on.
    out.SetIsClockSource(true);
    std::vector<std::pair<unsigned, unsigned>> vpids;
    ASSERT_EQ(out.Start(0, vpids, false), NURVO_OK);
    // One entry for the single port of this output.
    EXPECT_EQ(vpids.size(), 1u);

    ASSERT_LT(m_Stage.Attach(m_Ports, 0), 4096u);
    ASSERT_EQ(m_Stage.SetVidStd(m_Ports.m_VidStd), NURVO_OK);
    // Started after the output stage, whose signal it receives.
    ASSERT_EQ(m_Stage.Start(1, 2), NURVO_OK);

    ProcMsg a;
    ProcMsg b;
    ASSERT_TRUE(m_Loop.Next(PROCMSG_CLOCK, a));
    ASSERT_TRUE(m_Loop.Next(PROCMSG_CLOCK, b));
    EXPECT_TRUE(b.m_InSync);
    // Checked first, as a difference of 0 would also pass the remainder test below.
    EXPECT_GT(b.m_Time, a.m_Time);
    // 54,000,000 ticks / 25 frames = 2,160,000 per frame. The remainder is used because frames may
    // be missed between two messages, which leaves the difference a larger multiple.
    EXPECT_EQ((b.m_Time - a.m_Time) % 2160000, 0);     // whole 1080i50 periods of 54 MHz
    ProcMsg in;
    // Interrupts that came in during the two waits for the clock were set aside, so this waits for
    // a new one.
    ASSERT_TRUE(m_Loop.Next(PROCMSG_INP_INTERRUPT, in));
    EXPECT_EQ(in.m_Index, 2);
    EXPECT_GE(in.m_Frame, 0);
    // Frame numbers run over the stage's 8 buffers, 0 to 7.
    EXPECT_LT(in.m_Frame, 8);

    // A transfer with nothing to move still completes the stage once.
    KyMxRowConfig row;
    row.m_Enable = true;
    Rig rig(false, true);
    // Has to be in place before Build, which runs the plan. The action gets a link but no data to
    // transfer.
    rig.m_pOutDma->m_DmaPlan = [](MxFrameImpl*, std::vector<MxActionDma*>& actions) {
        auto* a = new MxActionDma();
        a->m_LinkIndex = 0;
        actions.push_back(a);
    };
    auto coll = rig.Build(row, NURVO_VIDSTD_1080I50, MX_FRAMEBUF_OUTPUT);
    MxFrameImpl* f = coll->Frames()[0];
    // The frame starts with a good status, so the error found later must come from the transfer.
    coll->Init(0, KY_FRMSTATUS_OK);
    // Empties both queues so that the count below covers only what follows StartDma.
    m_Loop.Clear();
    out.StartDma(2, f);
    ProcMsg done;
    ASSERT_TRUE(m_Loop.Next(PROCMSG_OUTP_DMA_DONE, done));
    EXPECT_EQ(done.m_Index, 1);
    // The done message says only that the transfer has ended; whether it worked is in the frame's
    // status, which here is an error because nothing could be moved.
    EXPECT_EQ(f->m_Status, KY_FRMSTATUS_ERROR_INTERNAL);
    // Next has already taken the one message out, so any message left would be a second report.
    EXPECT_EQ(m_Loop.Count(PROCMSG_OUTP_DMA_DONE), 0u);

    EXPECT_EQ(m_Stage.Stop(), NURVO_OK);
    // The fixture stops only m_Stage, so this local stage is stopped here, after the input that
    // depends on its signal.
    EXPECT_EQ(out.Stop(), NURVO_OK);
    // Released last, when neither stage is running and can still use the frame.
    f->Release();
}

} // namespace
