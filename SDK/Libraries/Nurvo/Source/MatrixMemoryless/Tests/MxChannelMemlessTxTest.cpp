// The memoryless SDI transmit channel on the emulated /dev/KyPcie4: its
// ring geometry and headers, lines written in place and across the ring
// end, what the card sends (its capture), format events, underflow, the
// quad-link extension, and the input an output feeds.
#include "MatrixMemoryless/MxChannelMemlessTx.h"

#include "MatrixMemoryless/MxChannelMemlessRx.h"

#include "Channels/AsiSdiTxSlavePorts_Bb2.h"
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "Matrix/MxPortImpl.h"
#include "MatrixMemoryless/Tests/MxCodedFrameRig.h"
#include "PeerProgram.h"
#include "Signals/EmuSdiFrame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* CardPath = "/dev/KyPcie4";

} // namespace

class MxChannelMemlessTxTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        m_Tx.reset();
        m_Set.reset();
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // The default set with a capture on port 5, the card's clock and alignment.
    void UseCard(const std::string& clock, int alignmentBits = 128)
    {
        std::string cards = EmuControl::DefaultDescription();
        const size_t card = cards.find("kypcie2174");
        ASSERT_TRUE(ReplaceFirst(cards, "video-clock = real", "video-clock = " + clock, card));
        ASSERT_TRUE(ReplaceFirst(cards, "stream-alignment = 128", "stream-alignment = " + std::to_string(alignmentBits),
                                 card));
        ASSERT_TRUE(ReplaceFirst(cards, "[port 5]\n", "[port 5]\ncapture = out5.sdi\n", card));
        WriteCards(cards);
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie4Serial));
    }
    // Output 5 at 1080p50 and input 1, which it feeds, on the ideal clock;
    // neither started.
    void FeedInputOne(const MxVidStdPropsSdi& props, MxChannelMemlessRx& rx)
    {
        UseCard("ideal");
        ASSERT_EQ(NURVO_OK, Attach(5, NURVO_VIDSTD_1080P50, -1));
        ASSERT_EQ(NURVO_OK, m_Tx->SetVidStd(props, 5));
        m_In.AddPort(m_Device.m_pDevice, 1, false, 0, 0);
        m_In.m_VidStd = KyVideoStandard{NURVO_VIDSTD_1080P50, 0};
        ASSERT_EQ(NURVO_OK, rx.Attach(m_In));
        ASSERT_EQ(NURVO_OK, rx.SetVidStd(props, 5));
    }
    NURVO_RESULT Attach(int port, int code, int linkStd)
    {
        KyMxPort set(&m_Device, port);
        NURVO_RESULT r = set.SetVideoStandard(KyVideoStandard{code, 0}, linkStd);
        if (r >= 4096)
            return r;
        m_Set.reset(set.m_pImpl->Expand());
        m_Tx.reset(new MxChannelMemlessTx());
        return m_Tx->Attach(*m_Set);
    }
    std::vector<uint8_t> Capture() const { return ReadBytes(PathOf("out5.sdi")); }
    // Writes one frame: its header and every line, committed in runs of up
    // to `batch` lines as the ring has room.
    void WriteFrame(int number, const std::vector<std::vector<uint8_t>>& lines, int batch = 64)
    {
        ASSERT_EQ(NURVO_OK, m_Tx->WriteFrameHeader(number));
        const int n = m_Tx->NumCodedLinesPerFrame();
        std::vector<MxChannelMemless::CodedLineDesc> descs(static_cast<size_t>(batch));
        const int size = m_Tx->GetLineProps().m_LineSize;
        for (int done = 0; done < n;)
        {
            int got = 0;
            ASSERT_EQ(NURVO_OK, m_Tx->GetLines(std::min(batch, n - done), descs.data(), got));
            if (got == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            for (int i = 0; i < got; i++)
            {
                uint8_t* at = descs[static_cast<size_t>(i)].m_Prefix != nullptr ? descs[static_cast<size_t>(i)].m_Prefix
                                                                                 : descs[static_cast<size_t>(i)].m_Hanc[0].m_Data;
                std::memcpy(at, lines[static_cast<size_t>(done + i)].data(), static_cast<size_t>(size));
            }
            ASSERT_EQ(NURVO_OK, m_Tx->CommitLines(got, descs.data()));
            done += got;
        }
    }

    KyDevice m_Device;
    std::unique_ptr<MxPortImpl> m_Set;
    std::unique_ptr<MxChannelMemlessTx> m_Tx;
    MxPortImpl m_In;
};

namespace {

// The lines of a 1080-line frame as the host writes them: timing references
// and line numbers, CRC words left at 0x200, random pictures; and what the
// protocol block makes of them.
struct HostFrame
{
    HostFrame(const MxVidStdPropsSdi& props, int lineSize, int align, unsigned seed)
    {
        const MxFramePropsSdi& fp = props.m_FrameProps;
        EmuSdiFrame frame(fp);
        frame.MakeBlack();
        std::mt19937 rng(seed);
        const int hanc = fp.LineNumSymbolsHanc(true);
        const int hancBytes = RoundUp((hanc * 10 + 7) / 8, align);
        for (int line = 1; line <= fp.NumLines(); line++)
        {
            uint16_t* w = frame.Line(line);
            for (int i = 12; i < 16; i++)
                w[i] = 0x200;
            if (fp.IsVideoLine(line))
                for (int i = 0; i < fp.m_NumSymbolsVideo; i++)
                    w[hanc + i] = static_cast<uint16_t>(4 + rng() % 1016);
            std::vector<uint8_t> bytes(static_cast<size_t>(lineSize), 0);
            std::vector<uint8_t> fixed(bytes);
            for (int i = 0; i < hanc; i++)
                LpSet10(bytes.data(), i, w[i]);
            for (int i = 0; i < fp.m_NumSymbolsVideo; i++)
                LpSet10(bytes.data() + hancBytes, i, w[hanc + i]);
            std::vector<uint16_t> copy(w, w + fp.LineNumSymbols());
            EmuSdiFrame::FixLine(fp, line, copy.data());
            for (int i = 0; i < hanc; i++)
                LpSet10(fixed.data(), i, copy[static_cast<size_t>(i)]);
            for (int i = 0; i < fp.m_NumSymbolsVideo; i++)
                LpSet10(fixed.data() + hancBytes, i, copy[static_cast<size_t>(hanc + i)]);
            m_Lines.push_back(bytes);
            m_Sent.push_back(fixed);
        }
    }
    std::vector<std::vector<uint8_t>> m_Lines;
    std::vector<std::vector<uint8_t>> m_Sent;
};

bool WaitFor(const std::function<bool()>& done, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

TEST_F(MxChannelMemlessTxTest, FramesGoOutWithTheirHeadersAndCrcs)
{
    UseCard("ideal");
    ASSERT_EQ(NURVO_OK, Attach(5, NURVO_VIDSTD_1080P50, -1));
    const MxVidStdPropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080P50, 0}, -1);
    ASSERT_EQ(NURVO_OK, m_Tx->SetVidStd(props, 5));
    const MxChannelMemlessTx::SdiTxSimpleProps& sp = m_Tx->SimpleProps();
    EXPECT_EQ(16, sp.m_StreamAlignment);
    EXPECT_EQ(32, sp.m_FrameHeaderSize);
    EXPECT_EQ(1125, m_Tx->NumCodedLinesPerFrame());
    EXPECT_EQ(0, sp.m_LineProps.m_PrefixSize);
    EXPECT_EQ(1808, sp.m_LineProps.m_HancSections[0].m_NumBytes);
    EXPECT_EQ(6608, sp.m_LineProps.m_LineSize);
    // Port 5 can carry a quad link: the extension is there, its switches at
    // (0, 0) for one link.
    ASSERT_TRUE(m_Tx->HasQuadLinkExtension());
    EXPECT_EQ(0, m_Tx->QuadLink()->m_QuadLinkMode);
    // Standby: the frames wait in the ring; no underflow is reported.
    ASSERT_EQ(NURVO_OK, m_Tx->Pause(0));
    EXPECT_FALSE(m_Tx->HasUnderflowed());
    // A ring of 5 frames of 32 + 1125 x 6608 bytes: 64 MiB.
    int loaded = -1;
    const int free = m_Tx->GetNumLinesAvail(loaded);
    EXPECT_EQ(0, loaded);
    EXPECT_GT(free, 3 * 1125);
    std::vector<HostFrame> frames;
    for (unsigned i = 0; i < 3; i++)
        frames.emplace_back(props, sp.m_LineProps.m_LineSize, 16, i + 1);
    for (int i = 0; i < 3; i++)
        WriteFrame(100 + i, frames[static_cast<size_t>(i)].m_Lines, i == 1 ? 7 : 300);
    m_Tx->GetNumLinesAvail(loaded);
    EXPECT_GE(loaded, 1125);
    ASSERT_EQ(NURVO_OK, m_Tx->Start(100));
    EmuControl::KySdiTxCounters counters;
    ASSERT_TRUE(WaitFor([&] { return EmuControl::GetKySdiTxCounters(CardPath, 5, counters) && counters.m_Frames >= 3; }));
    // Format events of the frames sent, every 283 lines.
    MxChannelMemless::FormatEventStatus status;
    ASSERT_EQ(NURVO_OK, m_Tx->WaitFormatEvent(status, 1000));
    EXPECT_EQ(102, status.m_FrameId & 0xFFFF);
    EXPECT_EQ(102, status.m_FrameCount);
    EXPECT_EQ(NURVO_OK, m_Tx->Stop());

    const std::vector<uint8_t> capture = Capture();
    const size_t frameSize = 32 + 1125 * 6608;
    ASSERT_EQ(3 * frameSize, capture.size());
    for (size_t f = 0; f < 3; f++)
    {
        const uint8_t* h = capture.data() + f * frameSize;
        MxChannelMemless::TxFrameHeader header;
        header.Decode(h);
        EXPECT_EQ(MxChannelMemless::SYNC_MARKER, header.m_SyncMarker);
        EXPECT_EQ(100 + f, header.m_FrameNumber);
        EXPECT_EQ(1125, header.m_NumLines);
        EXPECT_EQ(113, header.m_HancUnits);
        EXPECT_EQ(1440, header.m_HancSymbols);
        EXPECT_EQ(300, header.m_VideoUnits);
        EXPECT_EQ(3840, header.m_VideoSymbols);
        for (size_t t = 0; t < 1125; t++)
            ASSERT_EQ(0, std::memcmp(frames[f].m_Sent[t].data(), h + 32 + t * 6608, 6608))
                << "frame " << f << " line " << t + 1;
    }
    EXPECT_EQ(0u, counters.m_BadHeaders);
    EXPECT_EQ(0u, counters.m_BlackFrames);
}

TEST_F(MxChannelMemlessTxTest, LinesAcrossTheRingEnd)
{
    UseCard("ideal");
    ASSERT_EQ(NURVO_OK, Attach(5, NURVO_VIDSTD_1080P50, -1));
    const MxVidStdPropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080P50, 0}, -1);
    // One frame of 7.4 MB in an 8 MiB ring: the second frame wraps.
    ASSERT_EQ(NURVO_OK, m_Tx->SetVidStd(props, 1));
    ASSERT_EQ(NURVO_OK, m_Tx->Start(0));
    const int size = m_Tx->GetLineProps().m_LineSize;
    std::vector<HostFrame> frames;
    for (unsigned i = 0; i < 3; i++)
        frames.emplace_back(props, size, 16, 10 + i);
    int bounce = 0;
    for (int i = 0; i < 3; i++)
    {
        // A descriptor in the bounce buffer while the frame straddles the end.
        std::vector<MxChannelMemless::CodedLineDesc> all(2000);
        int got = 0;
        ASSERT_TRUE(WaitFor([&] { return m_Tx->GetLines(2000, all.data(), got) == NURVO_OK && got >= 1126; }));
        for (int k = 0; k < got; k++)
            bounce += all[static_cast<size_t>(k)].m_InDmaBuf ? 0 : 1;
        WriteFrame(i, frames[static_cast<size_t>(i)].m_Lines, 100);
    }
    EXPECT_GE(bounce, 1);
    EmuControl::KySdiTxCounters counters;
    ASSERT_TRUE(WaitFor([&] { return EmuControl::GetKySdiTxCounters(CardPath, 5, counters) && counters.m_Frames >= 3; }));
    EXPECT_EQ(0u, counters.m_BadHeaders);
    EXPECT_EQ(0u, counters.m_BlackFrames);
    EXPECT_EQ(NURVO_E_NOT_IDLE, m_Tx->SetVidStd(props, 1));
    EXPECT_EQ(NURVO_OK, m_Tx->Stop());
    const std::vector<uint8_t> capture = Capture();
    const size_t frameSize = static_cast<size_t>(32 + 1125 * size);
    ASSERT_EQ(3 * frameSize, capture.size());
    for (size_t f = 0; f < 3; f++)
        for (size_t t = 0; t < 1125; t++)
            ASSERT_EQ(0, std::memcmp(frames[f].m_Sent[t].data(), capture.data() + f * frameSize + 32 + t * size,
                                     static_cast<size_t>(size)))
                << "frame " << f << " line " << t + 1;
}

// A run that stops before its last format event was waited for leaves no
// event to the next run: the next run's first wait would take the old
// frame's id, and with the old id just before the wrap, the next run's
// frames would count a wrap they never made (a clocking output's frames
// then all look 65536 frames late).
TEST_F(MxChannelMemlessTxTest, AnEventOfAnEarlierRunIsNotAnswered)
{
    UseCard("ideal");
    ASSERT_EQ(NURVO_OK, Attach(5, NURVO_VIDSTD_1080P50, -1));
    const MxVidStdPropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080P50, 0}, -1);
    ASSERT_EQ(NURVO_OK, m_Tx->SetVidStd(props, 5));
    const int size = m_Tx->GetLineProps().m_LineSize;
    HostFrame frame(props, size, 16, 5);
    // The first run sends frames -2 and -1 (ids 0xFFFE, 0xFFFF) and stops
    // with their events unanswered.
    ASSERT_EQ(NURVO_OK, m_Tx->Pause(-2));
    WriteFrame(-2, frame.m_Lines);
    WriteFrame(-1, frame.m_Lines);
    ASSERT_EQ(NURVO_OK, m_Tx->Start(-2));
    EmuControl::KySdiTxCounters counters;
    ASSERT_TRUE(WaitFor([&] { return EmuControl::GetKySdiTxCounters(CardPath, 5, counters) && counters.m_Frames >= 2; }));
    ASSERT_EQ(NURVO_OK, m_Tx->Stop());
    // The next one: nothing sent in standby, so no event.
    ASSERT_EQ(NURVO_OK, m_Tx->Pause(-6));
    MxChannelMemless::FormatEventStatus status;
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Tx->WaitFormatEvent(status, 100))
        << "answered id " << (status.m_FrameId & 0xFFFF) << ", frame count " << status.m_FrameCount;
    for (int n = -6; n <= -4; n++)
        WriteFrame(n, frame.m_Lines);
    ASSERT_EQ(NURVO_OK, m_Tx->Start(-6));
    ASSERT_TRUE(WaitFor([&] { return EmuControl::GetKySdiTxCounters(CardPath, 5, counters) && counters.m_Frames >= 5; }));
    ASSERT_EQ(NURVO_OK, m_Tx->WaitFormatEvent(status, 1000));
    EXPECT_EQ(0xFFFC, status.m_FrameId & 0xFFFF);
    EXPECT_EQ(-4, status.m_FrameCount);
    EXPECT_EQ(NURVO_OK, m_Tx->Stop());
}

TEST_F(MxChannelMemlessTxTest, UnderflowLatchesUntilTheNextRun)
{
    UseCard("0.25");
    ASSERT_EQ(NURVO_OK, Attach(5, NURVO_VIDSTD_720P50, -1));
    const MxVidStdPropsSdi props(KyVideoStandard{NURVO_VIDSTD_720P50, 0}, -1);
    ASSERT_EQ(NURVO_OK, m_Tx->SetVidStd(props, 5));
    const int size = m_Tx->GetLineProps().m_LineSize;
    HostFrame frame(props, size, 16, 3);
    ASSERT_EQ(NURVO_OK, m_Tx->Pause(7));
    WriteFrame(7, frame.m_Lines);
    ASSERT_EQ(NURVO_OK, m_Tx->Start(7));
    // One frame, then nothing: the card runs dry and sends black.
    ASSERT_TRUE(WaitFor([&] { return m_Tx->HasUnderflowed(); }, 20000));
    EmuControl::KySdiTxCounters counters;
    ASSERT_TRUE(EmuControl::GetKySdiTxCounters(CardPath, 5, counters));
    EXPECT_GE(counters.m_Frames, 1u);
    EXPECT_EQ(NURVO_OK, m_Tx->Stop());
    EXPECT_FALSE(m_Tx->HasUnderflowed());
    // The next run starts without the old flag.
    ASSERT_EQ(NURVO_OK, m_Tx->Pause(8));
    WriteFrame(8, frame.m_Lines);
    ASSERT_EQ(NURVO_OK, m_Tx->Start(8));
    EXPECT_FALSE(m_Tx->HasUnderflowed());
    EXPECT_EQ(NURVO_OK, m_Tx->Stop());
    // The capture starts with the frame written, its lines as sent.
    const std::vector<uint8_t> capture = Capture();
    const size_t frameSize = static_cast<size_t>(32 + 750 * size);
    ASSERT_GE(capture.size(), frameSize);
    MxChannelMemless::TxFrameHeader header;
    header.Decode(capture.data());
    EXPECT_EQ(7, header.m_FrameNumber);
    for (size_t t = 0; t < 750; t++)
        ASSERT_EQ(0, std::memcmp(frame.m_Sent[t].data(), capture.data() + 32 + t * static_cast<size_t>(size),
                                 static_cast<size_t>(size)))
            << "line " << t + 1;
}

// Output 5 feeds input 1 on the ideal clock: its frames arrive valid, and
// once it stops the input's periods are without signal.
TEST_F(MxChannelMemlessTxTest, AnInputFedByAStoppedOutputLosesTheSignal)
{
    const MxVidStdPropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080P50, 0}, -1);
    MxChannelMemlessRx rx;
    ASSERT_NO_FATAL_FAILURE(FeedInputOne(props, rx));
    ASSERT_EQ(NURVO_OK, rx.Start(0));
    ASSERT_EQ(NURVO_OK, m_Tx->Start(0));
    const HostFrame frame(props, m_Tx->GetLineProps().m_LineSize, 16, 5);
    constexpr int Frames = 3;
    for (int i = 0; i < Frames; i++)
        WriteFrame(i, frame.m_Lines, 300);
    // The host takes the input's events and gives its ring back as frames come.
    MxChannelMemless::FormatEventStatus event;
    int valid = 0;
    for (int i = 0; i < 200 && valid < Frames; i++)
    {
        if (rx.WaitFormatEvent(event, 100) == NURVO_OK && event.m_EventType == 0)
            valid += event.m_IsValid ? 1 : 0;
        rx.MarkAsProcessed(-1);
    }
    ASSERT_EQ(Frames, valid);
    KyDetVidStd detected;
    ASSERT_EQ(NURVO_OK, rx.DetectVidStd(detected));
    EXPECT_EQ(NURVO_VIDSTD_1080P50, detected.m_VidStd.m_VidStd);
    EmuControl::KySdiRxCounters before;
    ASSERT_TRUE(EmuControl::GetKySdiRxCounters(CardPath, 1, before));

    // The input no longer waits for the output's next frame: within a few
    // events (the last frame's, type-1 events of the wait) a period says
    // there is no signal.
    ASSERT_EQ(NURVO_OK, m_Tx->Stop());
    int events = 0;
    bool lost = false;
    while (events < 50 && !lost)
    {
        if (rx.WaitFormatEvent(event, 100) != NURVO_OK)
            continue;
        ++events;
        lost = event.m_EventType == 0 && !event.m_IsValid;
        rx.MarkAsProcessed(-1);
    }
    EXPECT_TRUE(lost) << events << " events, none of a period without signal";
    EmuControl::KySdiRxCounters after;
    ASSERT_TRUE(EmuControl::GetKySdiRxCounters(CardPath, 1, after));
    EXPECT_GT(after.m_Invalid, before.m_Invalid);
    EXPECT_EQ(0u, after.m_CrcErrors);
    ASSERT_EQ(NURVO_OK, rx.DetectVidStd(detected));
    EXPECT_EQ(-1, detected.m_VidStd.m_VidStd);
    EXPECT_EQ(NURVO_OK, rx.Stop());
}

// Output 5 feeds input 1 on the ideal clock with line numbers the host
// spoilt (the protocol block passes them, its CRCs cover them): the input
// counts each frame's line errors whole, also of a frame it writes only half
// of and of one it loses.
TEST_F(MxChannelMemlessTxTest, AnInputCountsTheLineErrorsOfEveryFrameFed)
{
    const MxVidStdPropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080P50, 0}, -1);
    MxChannelMemlessRx rx;
    ASSERT_NO_FATAL_FAILURE(FeedInputOne(props, rx));
    HostFrame frame(props, m_Tx->GetLineProps().m_LineSize, 16, 9);
    // Words 8-11: line number 0 of streams 0 and 1, then line number 1. A
    // line early in the frame, one in its second half, the last one.
    const struct
    {
        int m_Line;
        std::vector<int> m_Words;
    } spoilt[] = {{10, {8}}, {700, {11}}, {1125, {8, 9}}};
    uint64_t perFrame = 0;
    for (const auto& c : spoilt)
        for (int w : c.m_Words)
        {
            uint8_t* bytes = frame.m_Lines[static_cast<size_t>(c.m_Line - 1)].data();
            LpSet10(bytes, w, LpGet10(bytes, w) ^ 0x004);
            ++perFrame;
        }
    ASSERT_TRUE(EmuControl::InjectKySdiFault(CardPath, 1, EmuControl::KySdiFault::HalfFrame));
    ASSERT_TRUE(EmuControl::InjectKySdiFault(CardPath, 1, EmuControl::KySdiFault::LostFrame));
    ASSERT_EQ(NURVO_OK, rx.Start(0));
    ASSERT_EQ(NURVO_OK, m_Tx->Start(0));
    constexpr int Frames = 4;
    for (int i = 0; i < Frames; i++)
        WriteFrame(i, frame.m_Lines, 300);
    EmuControl::KySdiRxCounters counters;
    MxChannelMemless::FormatEventStatus event;
    const auto all = [&] {
        return EmuControl::GetKySdiRxCounters(CardPath, 1, counters) && counters.m_Frames + counters.m_Lost >= Frames;
    };
    for (int i = 0; i < 400 && !all(); i++)
    {
        rx.WaitFormatEvent(event, 50);
        rx.MarkAsProcessed(-1);
    }
    ASSERT_TRUE(all()) << counters.m_Frames << " frames, " << counters.m_Lost << " lost";
    EXPECT_EQ(1u, counters.m_Lost);
    EXPECT_EQ(Frames * perFrame, counters.m_LineNumberErrors);
    EXPECT_EQ(0u, counters.m_TimingErrors);
    EXPECT_EQ(0u, counters.m_CrcErrors);
    EXPECT_EQ(NURVO_OK, m_Tx->Stop());
    EXPECT_EQ(NURVO_OK, rx.Stop());
}

TEST_F(MxChannelMemlessTxTest, QuadLinkAndTwelveGigabitGeometry)
{
    UseCard("ideal");
    struct Case
    {
        int linkStd;
        size_t ports;
        int mode;
    };
    uint64_t sent = 0;
    for (const Case& c : {Case{NURVO_VIDLNK_4K_SMPTE425, 4, 1}, Case{NURVO_VIDLNK_4K_SMPTE2082, 4, 0}})
    {
        SCOPED_TRACE(testing::Message() << "link " << c.linkStd);
        ASSERT_EQ(NURVO_OK, Attach(5, NURVO_VIDSTD_2160P50, c.linkStd));
        ASSERT_EQ(c.ports, m_Set->m_PhysPorts.size());
        ASSERT_TRUE(m_Tx->HasQuadLinkExtension());
        const MxVidStdPropsSdi props(KyVideoStandard{NURVO_VIDSTD_2160P50, 0}, c.linkStd);
        ASSERT_EQ(NURVO_OK, m_Tx->SetVidStd(props, 5));
        EXPECT_EQ(c.mode, m_Tx->QuadLink()->m_QuadLinkMode);
        EXPECT_EQ(2250, m_Tx->NumCodedLinesPerFrame());
        const CodedLineProps& lp = m_Tx->GetLineProps();
        EXPECT_EQ(16, lp.m_PrefixSize);
        EXPECT_EQ(2, lp.m_NumHancSections);
        EXPECT_EQ(13232, lp.m_LineSize);
        // The quad link's three other ports are slaves; a 12G link's sub-ports are not.
        EXPECT_EQ(c.mode == 1 ? 3u : 0u, m_Tx->SlavePorts()->Ports().size());
        ASSERT_EQ(NURVO_OK, m_Tx->Pause(0));
        unsigned offset = 0;
        ASSERT_EQ(NURVO_OK, m_Tx->WriteFrameHeader(0, offset));
        // The first lines of the frame after next, two frames further on.
        std::vector<MxChannelMemless::CodedLineDesc> descs(4);
        ASSERT_EQ(NURVO_OK, m_Tx->GetLinesAt(offset, 2, 4, descs.data()));
        uint8_t* ring = nullptr;
        std::vector<MxChannelMemless::CodedLineDesc> now(1);
        int got = 0;
        ASSERT_EQ(NURVO_OK, m_Tx->GetLines(1, now.data(), got));
        ring = now[0].m_Prefix;
        const int64_t frame = 32 + 2250 * 13232;
        EXPECT_EQ(ring + 2 * frame, descs[0].m_Prefix);
        // The frame's lines, then it goes out whole.
        std::vector<MxChannelMemless::CodedLineDesc> lines(2250);
        ASSERT_EQ(NURVO_OK, m_Tx->GetLines(2250, lines.data(), got));
        ASSERT_EQ(2250, got);
        for (const MxChannelMemless::CodedLineDesc& l : lines)
            if (l.m_InDmaBuf)
                std::memset(l.m_Prefix, 0, 13232);
        ASSERT_EQ(NURVO_OK, m_Tx->CommitLines(2250, lines.data()));
        ASSERT_EQ(NURVO_OK, m_Tx->Start(0));
        EmuControl::KySdiTxCounters counters;
        // A 4K frame's lines take the sanitized build's card some seconds.
        ASSERT_TRUE(WaitFor(
            [&] { return EmuControl::GetKySdiTxCounters(CardPath, 5, counters) && counters.m_Frames >= sent + 1; },
            60000));
        sent = counters.m_Frames;
        EXPECT_EQ(0u, counters.m_BadHeaders);
        EXPECT_EQ(NURVO_OK, m_Tx->Stop());
        m_Tx.reset();
    }
    // Both coded 4K frames in the capture, with their headers.
    const std::vector<uint8_t> capture = Capture();
    const size_t frameSize = 32 + 2250 * size_t(13232);
    ASSERT_EQ(2 * frameSize, capture.size());
    for (size_t f = 0; f < 2; f++)
    {
        MxChannelMemless::TxFrameHeader header;
        header.Decode(capture.data() + f * frameSize);
        EXPECT_EQ(1, header.m_CodedLineFormat);
        EXPECT_EQ(2250, header.m_NumLines);
        EXPECT_EQ(113, header.m_HancUnits);
        EXPECT_EQ(1440, header.m_HancSymbols);
        EXPECT_EQ(600, header.m_VideoUnits);
        EXPECT_EQ(7680, header.m_VideoSymbols);
    }
}

TEST_F(MxChannelMemlessTxTest, AlignmentsTheStagingCannotHold)
{
    // 128 bytes of alignment make a header area beyond the staging room.
    UseCard("ideal", 1024);
    ASSERT_EQ(NURVO_OK, Attach(7, NURVO_VIDSTD_1080P50, -1));
    const MxVidStdPropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080P50, 0}, -1);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Tx->SetVidStd(props, 5));
    EXPECT_EQ(NURVO_E_NO_VIDSTD, m_Tx->Start(0));
    EXPECT_EQ(NURVO_E_ATTACHED, m_Tx->Attach(*m_Set));
    EXPECT_EQ(NURVO_OK, m_Tx->Detach());
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Tx->SetVidStd(props, 5));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Tx->CommitLines(1, nullptr));
    EXPECT_FALSE(m_Tx->HasUnderflowed());
    EXPECT_EQ(0, m_Tx->GetNumLinesAvail());
}
