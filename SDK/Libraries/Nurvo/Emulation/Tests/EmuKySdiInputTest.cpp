// The inputs of /dev/KyPcie4 through their receive channel: without a signal
// or with another standard the format events say so and nothing is
// written; a frame is its header and its lines, in bursts, with the events
// of the frame period; a ring without room drops frames whole; the line
// errors of the file are counted; the description and the controls choose
// the file, and refuse what is none.
#include "Nurvo.h"

#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "FfmpegVideo.h"
#include "SdiCodedFiles.h"
#include "Device/IDevice.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalSdiRx.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxySdiRx.h"
#include "Util/MxVidStdPropsSdi.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* InputCardPath = "/dev/KyPcie4";
// A 625-line frame at the card's 128-bit alignment: the 16-byte header,
// then 625 lines of 2176 bytes (288 HANC and 1440 active symbols, EAV and
// SAV, one 16-bit word each).
constexpr int HeaderSize = 16;
constexpr int SdLineSize = 2176;
constexpr int SdLines = 625;
constexpr int SdFrameSize = HeaderSize + SdLines * SdLineSize;
constexpr int64_t SdPeriodNs = 40000000;

const MxVidStdPropsSdi& SdProps()
{
    static const MxVidStdPropsSdi props(KyVideoStandard{NURVO_VIDSTD_625I50, 0}, -1);
    return props;
}

std::vector<Yuv422p10Picture> SdPictures(int count)
{
    std::vector<Yuv422p10Picture> pictures(static_cast<size_t>(count), Yuv422p10Picture(720, 576));
    for (size_t i = 0; i < pictures.size(); ++i)
    {
        std::fill(pictures[i].m_Y.begin(), pictures[i].m_Y.end(), static_cast<uint16_t>(100 + 200 * i));
        std::fill(pictures[i].m_Cb.begin(), pictures[i].m_Cb.end(), static_cast<uint16_t>(512));
        std::fill(pictures[i].m_Cr.begin(), pictures[i].m_Cr.end(), static_cast<uint16_t>(512));
    }
    return pictures;
}

uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The receive block of the device's port 1 through an API function, not
// attached; null when it cannot be had.
KyPalCHSDIRX* PortOneBlock(KyDevice& device, KyAf& af)
{
    KyProxyCORE* core = device.m_pDevice != nullptr ? device.m_pDevice->GetProxyCore() : nullptr;
    KyPalCHSDIRX* pal = nullptr;
    if (core == nullptr || af.Init(KY_AF_ASISDIRX, core, 0) != NURVO_OK || af.GetPal(pal) != NURVO_OK)
        return nullptr;
    return pal;
}

struct Event
{
    int m_Id = -1;
    int m_Type = -1;
    bool m_Valid = false;
};

class EmuKySdiInput : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        Open();
    }
    void TearDown() override
    {
        Close();
        EmulationFixture::TearDown();
    }
    void Open()
    {
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie4Serial));
        m_Rx = std::make_unique<KyAf>();
        m_Channel = PortOneBlock(m_Device, *m_Rx);
        ASSERT_NE(nullptr, m_Channel);
        ASSERT_EQ(NURVO_OK, m_Channel->Attach(true));
    }
    void Close()
    {
        if (m_Channel != nullptr)
        {
            m_Channel->SetRxControl(KyPalCHSDIRX::RX_IDLE);
            m_Channel->Detach();
            m_Channel = nullptr;
        }
        m_Rx.reset();
        m_Device.Detach();
    }
    // The block configured for 625i50 on port 1, receiving.
    void Receive(int bufferSize = 8 << 20)
    {
        KyProxyCHSDIRX::Configuration config;
        config.m_LinkPorts = {1};
        config.m_BufferSize = bufferSize;
        config.m_FramePeriod = 10000;
        config.m_HancSymbols = 288;
        config.m_VideoSymbols = 1440;
        config.m_NumLines = SdLines;
        config.m_SdiRate = KY_SDIRATE_SD;
        config.m_Interlaced = true;
        ASSERT_EQ(NURVO_OK, m_Channel->Configure(config));
        ASSERT_EQ(NURVO_OK, m_Channel->SetRxControl(KyPalCHSDIRX::RX_RECEIVE));
    }
    bool NextEvent(Event& event, int timeoutMs = 2000)
    {
        return m_Channel->WaitForFmtEvent(timeoutMs, event.m_Id, event.m_Type, event.m_Valid) == NURVO_OK;
    }
    // Waits for a type-0 event of the validity; false when none comes.
    bool NextFrameEvent(Event& event, bool valid, int maxEvents = 100)
    {
        for (int i = 0; i < maxEvents; ++i)
            if (NextEvent(event) && event.m_Type == 0 && event.m_Valid == valid)
                return true;
        return false;
    }
    int Load()
    {
        int load = -1;
        m_Channel->GetLoad(load);
        return load;
    }
    bool SetInput(const std::string& file, const std::string& ioStd)
    {
        std::string error;
        const bool ok = EmuControl::SetKySdiInput(InputCardPath, 1, file, ioStd, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    EmuControl::KySdiRxCounters Counters()
    {
        EmuControl::KySdiRxCounters counters;
        EXPECT_TRUE(EmuControl::GetKySdiRxCounters(InputCardPath, 1, counters));
        return counters;
    }

    KyDevice m_Device;
    std::unique_ptr<KyAf> m_Rx;
    KyPalCHSDIRX* m_Channel = nullptr;
};

TEST_F(EmuKySdiInput, WithoutTheSignalEventsSayInvalidAndNothingArrives)
{
    const MxVidStdPropsSdi hd(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1);
    std::vector<Yuv422p10Picture> hdPictures(1, Yuv422p10Picture(1920, 1080));
    for (Yuv422p10Picture& p : hdPictures)
    {
        std::fill(p.m_Y.begin(), p.m_Y.end(), static_cast<uint16_t>(64));
        std::fill(p.m_Cb.begin(), p.m_Cb.end(), static_cast<uint16_t>(512));
        std::fill(p.m_Cr.begin(), p.m_Cr.end(), static_cast<uint16_t>(512));
    }
    ASSERT_TRUE(WriteSdiCodedFile(PathOf("i50.sdi"), hd, 16, hdPictures, nullptr));
    Receive();
    KyDetVidStd detected;
    for (const bool wrongStandard : {false, true})
    {
        SCOPED_TRACE(wrongStandard ? "1080i50 on the line" : "no signal");
        if (wrongStandard)
        {
            ASSERT_TRUE(SetInput("i50.sdi", "HDSDI 1080I50"));
        }
        ASSERT_EQ(NURVO_OK, m_Channel->DetectVidStd(detected, false));
        EXPECT_EQ(wrongStandard ? NURVO_VIDSTD_1080I50 : -1, detected.m_VidStd.m_VidStd);
        // Events a slow reader left in the queue came before this signal.
        for (Event stale; NextEvent(stale, 0);)
        {
        }
        const EmuControl::KySdiRxCounters before = Counters();
        // A type-2 and a type-0 event a frame period, both not valid, the
        // frame number one up each period; no quarter events.
        Event event;
        ASSERT_TRUE(NextFrameEvent(event, false));
        int id = event.m_Id;
        for (int period = 0; period < 5; ++period)
        {
            Event second, zero;
            ASSERT_TRUE(NextEvent(second));
            ASSERT_TRUE(NextEvent(zero));
            EXPECT_EQ(2, second.m_Type);
            EXPECT_EQ(0, zero.m_Type);
            EXPECT_FALSE(second.m_Valid);
            EXPECT_FALSE(zero.m_Valid);
            EXPECT_EQ((id + 1) & 0xFFFF, zero.m_Id);
            EXPECT_EQ(zero.m_Id, second.m_Id);
            id = zero.m_Id;
        }
        EXPECT_EQ(0, Load());
        // Every period without a frame is counted; the events read may have
        // been queued before the first count was taken.
        EmuControl::KySdiRxCounters after = Counters();
        for (int i = 0; i < 100 && after.m_Invalid - before.m_Invalid < 3; ++i)
        {
            ASSERT_TRUE(NextEvent(event));
            after = Counters();
        }
        EXPECT_EQ(before.m_Frames, after.m_Frames);
        EXPECT_GE(after.m_Invalid - before.m_Invalid, 3u);
    }
}

TEST_F(EmuKySdiInput, AFrameIsItsHeaderThenItsLinesInBursts)
{
    ASSERT_TRUE(WriteSdiCodedFile(PathOf("sd.sdi"), SdProps(), 16, SdPictures(2), nullptr));
    SdiCodedFileReader file(16);
    ASSERT_TRUE(file.Open(PathOf("sd.sdi")));
    ASSERT_TRUE(SetInput("sd.sdi", "SDI 625I50"));
    Receive();
    KyDetVidStd detected;
    ASSERT_EQ(NURVO_OK, m_Channel->DetectVidStd(detected, false));
    EXPECT_EQ(NURVO_VIDSTD_625I50, detected.m_VidStd.m_VidStd);

    // The type-0 event comes after the header, before the lines are all in.
    Event event;
    ASSERT_TRUE(NextFrameEvent(event, true));
    std::vector<uint8_t> frame(SdFrameSize);
    int load = Load();
    EXPECT_GE(load, HeaderSize);
    EXPECT_LT(load, SdFrameSize);
    ASSERT_EQ(NURVO_OK, m_Channel->Peek(frame.data(), HeaderSize));
    EXPECT_EQ(0xFFEFFBFEu, Le32(frame.data()));
    EXPECT_EQ(0, frame[4]);
    EXPECT_EQ(event.m_Id, frame[6] | frame[7] << 8);
    const int64_t tod = int64_t(Le32(frame.data() + 8)) * 1000000000 + Le32(frame.data() + 12);
    // Then one type-1 event each quarter of the lines, with the lines in.
    for (int quarter = 1; quarter <= 4; ++quarter)
    {
        SCOPED_TRACE(quarter);
        Event one;
        ASSERT_TRUE(NextEvent(one));
        EXPECT_EQ(1, one.m_Type);
        EXPECT_TRUE(one.m_Valid);
        EXPECT_EQ(event.m_Id, one.m_Id);
        EXPECT_GE(Load(), HeaderSize + SdLines * quarter / 4 * SdLineSize);
    }
    ASSERT_EQ(NURVO_OK, m_Channel->Read(frame.data(), SdFrameSize));
    // The next period: its type-2 event, its header a period later.
    Event second, zero;
    ASSERT_TRUE(NextEvent(second));
    ASSERT_TRUE(NextEvent(zero));
    EXPECT_EQ(2, second.m_Type);
    EXPECT_EQ(0, zero.m_Type);
    EXPECT_EQ((event.m_Id + 1) & 0xFFFF, zero.m_Id);
    std::vector<uint8_t> next(SdFrameSize);
    while (Load() < SdFrameSize)
        ASSERT_TRUE(NextEvent(second));
    ASSERT_EQ(NURVO_OK, m_Channel->Read(next.data(), SdFrameSize));
    EXPECT_EQ(zero.m_Id, next[6] | next[7] << 8);
    const int64_t nextTod = int64_t(Le32(next.data() + 8)) * 1000000000 + Le32(next.data() + 12);
    EXPECT_EQ(SdPeriodNs, nextTod - tod);
    // The frames are the file's, one after the other, without its header
    // area.
    ASSERT_TRUE(file.Next());
    const bool firstIsFileFrame0 =
        std::memcmp(frame.data() + HeaderSize, file.Frame().FrameLines(0), SdFrameSize - HeaderSize) == 0;
    ASSERT_TRUE(file.Next());
    const bool firstIsFileFrame1 =
        std::memcmp(frame.data() + HeaderSize, file.Frame().FrameLines(0), SdFrameSize - HeaderSize) == 0;
    ASSERT_NE(firstIsFileFrame0, firstIsFileFrame1);
    if (firstIsFileFrame0)
    {
        EXPECT_EQ(0, std::memcmp(next.data() + HeaderSize, file.Frame().FrameLines(0), SdFrameSize - HeaderSize));
    }
    EXPECT_GE(Counters().m_Frames, 2u);
}

TEST_F(EmuKySdiInput, ARingWithoutRoomDropsFramesWhole)
{
    ASSERT_TRUE(WriteSdiCodedFile(PathOf("sd.sdi"), SdProps(), 16, SdPictures(3), nullptr));
    ASSERT_TRUE(SetInput("sd.sdi", "SDI 625I50"));
    // Room for three frames; the host reads nothing for a while.
    Receive(3 * SdFrameSize + 4096);
    Event event;
    EmuControl::KySdiRxCounters counters;
    for (int i = 0; i < 100 && (counters = Counters()).m_Dropped < 2; ++i)
        NextEvent(event);
    ASSERT_GE(counters.m_Dropped, 2u);
    EXPECT_EQ(3 * SdFrameSize, Load());
    // Three whole frames, one after the other; the next one written after
    // the host read is later by the frames dropped.
    std::vector<uint8_t> frame(SdFrameSize);
    int seq = -1;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(NURVO_OK, m_Channel->Read(frame.data(), SdFrameSize));
        EXPECT_EQ(0xFFEFFBFEu, Le32(frame.data()));
        const int got = frame[6] | frame[7] << 8;
        if (seq != -1)
        {
            EXPECT_EQ((seq + 1) & 0xFFFF, got);
        }
        seq = got;
    }
    ASSERT_TRUE(NextFrameEvent(event, true));
    while (Load() < HeaderSize)
        ASSERT_TRUE(NextEvent(event));
    ASSERT_EQ(NURVO_OK, m_Channel->Peek(frame.data(), HeaderSize));
    const int next = frame[6] | frame[7] << 8;
    counters = Counters();
    EXPECT_EQ(static_cast<int>(counters.m_Dropped), ((next - seq) & 0xFFFF) - 1);
    EXPECT_GE(counters.m_Frames, 3u);
    // The line carried the file's frames on meanwhile: the next frame is the
    // file's frame of its period.
    SdiCodedFileReader file(16);
    ASSERT_TRUE(file.Open(PathOf("sd.sdi")));
    std::vector<std::vector<uint8_t>> fileFrames;
    while (file.Next())
        fileFrames.emplace_back(file.Frame().FrameLines(0), file.Frame().FrameLines(0) + SdFrameSize - HeaderSize);
    ASSERT_EQ(3u, fileFrames.size());
    const auto indexOf = [&](const std::vector<uint8_t>& f) {
        for (size_t i = 0; i < fileFrames.size(); ++i)
            if (std::memcmp(f.data() + HeaderSize, fileFrames[i].data(), fileFrames[i].size()) == 0)
                return static_cast<int>(i);
        return -1;
    };
    const int last = indexOf(frame);
    ASSERT_GE(last, 0);
    while (Load() < SdFrameSize)
        ASSERT_TRUE(NextEvent(event));
    ASSERT_EQ(NURVO_OK, m_Channel->Read(frame.data(), SdFrameSize));
    EXPECT_EQ((last + ((next - seq) & 0xFFFF)) % 3, indexOf(frame));
}

// On the ideal clock a frame waits instead, for room and for the host to
// have read all but one frame: nothing is dropped, and while it waits a type-1 event a period keeps the host's wait going,
// with the period's id (ids never step back: the host's count would take
// a step back for a wrap).
TEST_F(EmuKySdiInput, OnTheIdealClockAFrameWaitsForRoom)
{
    ASSERT_TRUE(EmuControl::SetVideoClock(InputCardPath, "ideal"));
    ASSERT_TRUE(WriteSdiCodedFile(PathOf("sd.sdi"), SdProps(), 16, SdPictures(2), nullptr));
    ASSERT_TRUE(SetInput("sd.sdi", "SDI 625I50"));
    Receive(3 * SdFrameSize + 4096);
    Event event;
    int last = -1;
    int heartbeats = 0;
    for (int i = 0; i < 60 && heartbeats < 5; ++i)
    {
        ASSERT_TRUE(NextEvent(event));
        if (last != -1)
        {
            EXPECT_LE((event.m_Id - last) & 0xFFFF, 1) << "after " << last;
        }
        last = event.m_Id;
        heartbeats += Load() == 2 * SdFrameSize && event.m_Type == 1;
    }
    EXPECT_EQ(5, heartbeats);
    EXPECT_EQ(0u, Counters().m_Dropped);
    EXPECT_EQ(2u, Counters().m_Frames);
    // One frame read: the waiting frame comes, the one after the two.
    std::vector<uint8_t> frame(SdFrameSize);
    ASSERT_EQ(NURVO_OK, m_Channel->Read(frame.data(), SdFrameSize));
    const int first = frame[6] | frame[7] << 8;
    ASSERT_TRUE(NextFrameEvent(event, true));
    EXPECT_EQ((first + 2) & 0xFFFF, event.m_Id);
}

// On the ideal clock a host that reads each frame at once gets the next one
// at once, not a period later: the frames' time stamps run one period apart
// while the card's time of day (real time on that clock) moves far less.
// The periods without signal keep to real time.
TEST_F(EmuKySdiInput, OnTheIdealClockFramesMoveAsSoonAsTheHostReads)
{
    ASSERT_TRUE(EmuControl::SetVideoClock(InputCardPath, "ideal"));
    ASSERT_TRUE(WriteSdiCodedFile(PathOf("sd.sdi"), SdProps(), 16, SdPictures(2), nullptr));
    ASSERT_TRUE(SetInput("sd.sdi", "SDI 625I50"));
    KyProxyCORE_TOD& tod = *m_Device.m_pDevice->GetProxyCore()->m_pProxyTod;
    Receive();
    const auto cardNow = [&] {
        KyTimeOfDay now;
        EXPECT_EQ(NURVO_OK, tod.GetTime(now));
        return static_cast<long long>(static_cast<unsigned long long>(now));
    };
    // 40 frames: 1.56 s of time stamps, which real-time pacing would take.
    constexpr int Frames = 40;
    std::vector<uint8_t> frame(SdFrameSize);
    long long begin = 0;
    long long firstStamp = 0, lastStamp = 0;
    int seq = -1;
    for (int i = 0; i < Frames; ++i)
    {
        SCOPED_TRACE(i);
        Event event;
        while (Load() < SdFrameSize)
            ASSERT_TRUE(NextEvent(event));
        if (i == 0)
            begin = cardNow();
        ASSERT_EQ(NURVO_OK, m_Channel->Read(frame.data(), SdFrameSize));
        ASSERT_EQ(0xFFEFFBFEu, Le32(frame.data()));
        const int got = frame[6] | frame[7] << 8;
        const long long stamp = static_cast<long long>(Le32(frame.data() + 8)) * 1000000000 + Le32(frame.data() + 12);
        if (i == 0)
            firstStamp = stamp;
        else
        {
            EXPECT_EQ((seq + 1) & 0xFFFF, got);
            EXPECT_EQ(SdPeriodNs, stamp - lastStamp);
        }
        seq = got;
        lastStamp = stamp;
    }
    const long long spent = cardNow() - begin;
    const long long stamped = lastStamp - firstStamp;
    EXPECT_EQ((Frames - 1) * SdPeriodNs, stamped);
    // Far below real time (tens of milliseconds here); half of it leaves a
    // loaded machine room.
    EXPECT_LT(spent, stamped / 2) << "the frames came at real time";
    EXPECT_EQ(0u, Counters().m_Dropped);

    // Without the signal a period of real time goes by per type-0 event. The
    // frame that waits for room comes first, and the events of the frames
    // read (up to the queue's 256) before it.
    ASSERT_TRUE(SetInput("", ""));
    Event event;
    for (int i = 0; i < 400 && !(event.m_Type == 0 && !event.m_Valid); ++i)
    {
        while (Load() >= SdFrameSize)
            ASSERT_EQ(NURVO_OK, m_Channel->Read(frame.data(), SdFrameSize));
        ASSERT_TRUE(NextEvent(event));
    }
    ASSERT_FALSE(event.m_Valid);
    // In 200 ms at most five periods and the one under way: a device thread
    // that came late starts the next period a whole one later.
    while (NextEvent(event, 0))
    {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int periods = 0;
    while (NextEvent(event, 0))
    {
        EXPECT_FALSE(event.m_Valid);
        periods += event.m_Type == 0;
    }
    EXPECT_LE(periods, 6);
}

// On a clock slowed so far that the quarters of a frame lie a second
// apart, type-1 events of the frame still come more often than the host's
// 100-ms event wait.
TEST_F(EmuKySdiInput, OnASlowClockTheHostsWaitDoesNotRunOut)
{
    ASSERT_TRUE(EmuControl::SetVideoClock(InputCardPath, "0.01"));
    ASSERT_TRUE(WriteSdiCodedFile(PathOf("sd.sdi"), SdProps(), 16, SdPictures(1), nullptr));
    ASSERT_TRUE(SetInput("sd.sdi", "SDI 625I50"));
    Receive();
    Event event;
    ASSERT_TRUE(NextFrameEvent(event, true));
    const int id = event.m_Id;
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_TRUE(NextEvent(event, 100));
        EXPECT_EQ(1, event.m_Type);
        EXPECT_TRUE(event.m_Valid);
        EXPECT_EQ(id, event.m_Id);
    }
    // Without the signal the waits run out between the periods (the frame
    // that arrives meanwhile takes up to 4 s of heartbeats).
    ASSERT_TRUE(SetInput("", ""));
    ASSERT_TRUE(NextFrameEvent(event, false, 1000));
    EXPECT_FALSE(NextEvent(event, 100)) << "type " << event.m_Type;
}

TEST_F(EmuKySdiInput, TheFilesLineErrorsAreCounted)
{
    // 625i50: a wrong EAV word on line 5; 720p50: an active sample of line
    // 30 changed after its CRC.
    struct Case
    {
        MxVidStdPropsSdi m_Props;
        const char* m_IoStd;
        int m_Width, m_Height;
    };
    const Case cases[] = {{SdProps(), "SDI 625I50", 720, 576},
                          {MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_720P50, 0}, -1), "HDSDI 720P50", 1280, 720}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_IoStd);
        Yuv422p10Picture picture(c.m_Width, c.m_Height);
        std::fill(picture.m_Y.begin(), picture.m_Y.end(), static_cast<uint16_t>(300));
        std::fill(picture.m_Cb.begin(), picture.m_Cb.end(), static_cast<uint16_t>(512));
        std::fill(picture.m_Cr.begin(), picture.m_Cr.end(), static_cast<uint16_t>(512));
        const bool sd = c.m_Width == 720;
        const std::vector<uint8_t> bytes = SdiCodedFrame(c.m_Props, 16, picture, {}, 0, [sd](int, EmuSdiFrame& f) {
            if (sd)
                f.Line(5)[3] ^= 0x040;
            else
                f.Line(30)[f.ActiveStart() + 101] ^= 0x004;
        });
        ASSERT_FALSE(bytes.empty());
        std::FILE* out = std::fopen(PathOf("spoilt.sdi").c_str(), "wb");
        ASSERT_NE(nullptr, out);
        ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), out));
        ASSERT_EQ(0, std::fclose(out));
        ASSERT_TRUE(SetInput("spoilt.sdi", c.m_IoStd));

        KyProxyCHSDIRX::Configuration config;
        config.m_LinkPorts = {1};
        config.m_BufferSize = 64 << 20;
        const MxFramePropsSdi& link = c.m_Props.m_FrameProps;
        config.m_FramePeriod = sd ? 10000 : 5000;
        config.m_HancSymbols = link.LineNumSymbolsHanc(true);
        config.m_VideoSymbols = link.LineNumSymbolsVideo();
        config.m_NumLines = link.NumLines();
        config.m_SdiRate = sd ? KY_SDIRATE_SD : KY_SDIRATE_HD;
        config.m_Interlaced = sd;
        ASSERT_EQ(NURVO_OK, m_Channel->Configure(config));
        ASSERT_EQ(NURVO_OK, m_Channel->SetRxControl(KyPalCHSDIRX::RX_RECEIVE));
        Event event;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(NextFrameEvent(event, true));
        ASSERT_EQ(NURVO_OK, m_Channel->SetRxControl(KyPalCHSDIRX::RX_IDLE));
        const EmuControl::KySdiRxCounters counters = Counters();
        ASSERT_GE(counters.m_Frames, 2u);
        EXPECT_EQ(sd ? counters.m_Frames : 0u, counters.m_TimingErrors);
        EXPECT_EQ(0u, counters.m_LineNumberErrors);
        EXPECT_EQ(sd ? 0u : counters.m_Frames, counters.m_CrcErrors);
        Close();
        Open();
    }
}

TEST_F(EmuKySdiInput, TheDescriptionChoosesTheFile)
{
    Close();
    const std::string defaults = EmuControl::DefaultDescription();
    const size_t card = defaults.find("kypcie2174");
    ASSERT_NE(std::string::npos, card);
    std::string cards = defaults;
    ASSERT_TRUE(ReplaceFirst(cards, "[port 1]\n", "[port 1]\nsdi-input = sd.sdi\nsdi-input-std = SDI 625I50\n", card));
    // The cards load at the first use, after the file is written.
    RewriteCards(cards);
    ASSERT_TRUE(WriteSdiCodedFile(PathOf("sd.sdi"), SdProps(), 16, SdPictures(1), nullptr));
    Open();
    KyDetVidStd detected;
    ASSERT_EQ(NURVO_OK, m_Channel->DetectVidStd(detected, false));
    EXPECT_EQ(NURVO_VIDSTD_625I50, detected.m_VidStd.m_VidStd);
    Receive();
    Event event;
    EXPECT_TRUE(NextFrameEvent(event, true));
    Close();

    // A file that is not there, one outside the directory, a standard that
    // is none: the description does not load, and says where.
    const struct
    {
        const char* m_Keys;
        const char* m_Error;
    } wrong[] = {{"sdi-input = none.sdi\n", "cannot read the SDI input file none.sdi"},
                 {"sdi-input = ../sd.sdi\n", "\"sdi-input\" names a file in the emulation directory"},
                 {"sdi-input = sd.sdi\nsdi-input-std = SDI\n", "\"sdi-input-std\" is an SDI I/O standard"},
                 {"sdi-input = sd.sdi\nsdi-input-std = HDSDI 1080I50\n", "the frames are not those of HDSDI 1080I50"}};
    for (const auto& w : wrong)
    {
        SCOPED_TRACE(w.m_Keys);
        cards = defaults;
        ASSERT_TRUE(ReplaceFirst(cards, "[port 1]\n", std::string("[port 1]\n") + w.m_Keys, card));
        RewriteCards(cards);
        ASSERT_TRUE(WriteSdiCodedFile(PathOf("sd.sdi"), SdProps(), 16, SdPictures(1), nullptr));
        std::string error;
        EXPECT_FALSE(EmuControl::Load(error));
        EXPECT_NE(std::string::npos, error.find(w.m_Error)) << error;
        EXPECT_NE(std::string::npos, error.find("port")) << error;
    }
    RewriteCards(defaults);
    Open();
}

TEST_F(EmuKySdiInput, TheControlsTakeInputsOnly)
{
    ASSERT_TRUE(WriteSdiCodedFile(PathOf("sd.sdi"), SdProps(), 16, SdPictures(1), nullptr));
    std::string error;
    EXPECT_FALSE(EmuControl::SetKySdiInput("/dev/KyPcie49", 1, "sd.sdi", "SDI 625I50", error));
    EXPECT_FALSE(EmuControl::SetKySdiInput(InputCardPath, 99, "sd.sdi", "SDI 625I50", error));
    EXPECT_FALSE(EmuControl::SetKySdiInput(InputCardPath, 1, "dir/sd.sdi", "SDI 625I50", error));
    EXPECT_NE(std::string::npos, error.find("emulation directory")) << error;
    EXPECT_FALSE(EmuControl::SetKySdiInput(InputCardPath, 1, "none.sdi", "SDI 625I50", error));
    EXPECT_NE(std::string::npos, error.find("cannot read")) << error;
    EXPECT_FALSE(EmuControl::SetKySdiInput(InputCardPath, 1, "sd.sdi", "SDI", error));
    EXPECT_FALSE(EmuControl::SetKySdiInput(InputCardPath, 1, "sd.sdi", "SDI 2160P50", error));
    EXPECT_FALSE(EmuControl::SetKySdiInput(InputCardPath, 1, "sd.sdi", "3GSDI 1080P50", error));
    EXPECT_NE(std::string::npos, error.find("not those of")) << error;
    EXPECT_TRUE(EmuControl::SetKySdiInput(InputCardPath, 1, "sd.sdi", "SDI 625I50", error)) << error;
    EXPECT_TRUE(EmuControl::SetKySdiInput(InputCardPath, 1, "", "", error)) << error;

    EXPECT_TRUE(EmuControl::InjectKySdiFault(InputCardPath, 1, EmuControl::KySdiFault::LostFrame));
    EXPECT_FALSE(EmuControl::InjectKySdiFault("/dev/KyPcie49", 1, EmuControl::KySdiFault::LostFrame));
    EmuControl::KySdiRxCounters counters;
    EXPECT_TRUE(EmuControl::GetKySdiRxCounters(InputCardPath, 2, counters));
    EXPECT_FALSE(EmuControl::GetKySdiRxCounters("/dev/KyPcie49", 1, counters));
}

// The block has one owner, as the driver gives it: a second attach, through
// the owner's own file or another one, exclusive or shared, is refused and
// leaves the owner's ring alone; once the owner detaches, another attaches.
TEST_F(EmuKySdiInput, TheBlockHasOneOwner)
{
    KyAf second;
    KyPalCHSDIRX* other = PortOneBlock(m_Device, second);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(NURVO_E_IN_USE, other->Attach(true));
    EXPECT_EQ(NURVO_E_IN_USE, other->Attach(false));
    KyDevice elsewhere;
    ASSERT_EQ(NURVO_OK, elsewhere.AttachToSerial(KyPcie4Serial));
    KyAf third;
    KyPalCHSDIRX* another = PortOneBlock(elsewhere, third);
    ASSERT_NE(nullptr, another);
    EXPECT_EQ(NURVO_E_IN_USE, another->Attach(true));

    // The owner's ring still carries its frames.
    ASSERT_TRUE(WriteSdiCodedFile(PathOf("sd.sdi"), SdProps(), 16, SdPictures(2), nullptr));
    ASSERT_TRUE(SetInput("sd.sdi", "SDI 625I50"));
    Receive();
    Event event;
    ASSERT_TRUE(NextFrameEvent(event, true));
    uint8_t header[HeaderSize] = {};
    ASSERT_EQ(NURVO_OK, m_Channel->Peek(header, HeaderSize));
    EXPECT_EQ(0xFFEFFBFEu, Le32(header));
    EXPECT_EQ(event.m_Id, header[6] | header[7] << 8);

    ASSERT_EQ(NURVO_OK, m_Channel->SetRxControl(KyPalCHSDIRX::RX_IDLE));
    ASSERT_EQ(NURVO_OK, m_Channel->Detach());
    m_Channel = nullptr;
    EXPECT_EQ(NURVO_OK, another->Attach(true));
    EXPECT_EQ(NURVO_E_IN_USE, other->Attach(true));
    EXPECT_EQ(NURVO_OK, another->Detach());
    EXPECT_EQ(NURVO_OK, other->Attach(true));
    EXPECT_EQ(NURVO_OK, other->Detach());
    elsewhere.Detach();
}

} // namespace
