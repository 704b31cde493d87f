// The memoryless SDI receive channel on the inputs of the emulated
// /dev/KyPcie4: the receive block's configuration, frames read in place
// (headers, lines, the bounce buffer at the ring end), the header checks
// and the search, the ring given back, and the refusals.
#include "MatrixMemoryless/MxChannelMemlessRx.h"

#include "GuardedBuffer.h"
#include "MxMemlessInputRig.h"
#include "Proxies/KyProxySdiRx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

namespace {

// The configuration records the receive blocks got, as the driver saw them.
struct SeenConfig
{
    std::vector<int> m_Ports;
    int32_t m_Words[10] = {};   // size, period, A, B, HANC, video, lines, rate, interlaced, downscale
};

class MxChannelMemlessRxTest : public MemlessInputFixture
{
protected:
    void TapConfigs(int replyAlignmentBits = -1)
    {
        EmuControl::SetRequestTap([this, replyAlignmentBits](const EmuControl::Request& raw, int& result) {
            if (raw.m_Code != KY_IOCTL_CHSDIRX)
                return false;
            uint8_t* framed = static_cast<uint8_t*>(raw.m_pArgument);
            int32_t command = 0;
            std::memcpy(&command, framed + 8 + 8, 4);
            if (command == 8 && replyAlignmentBits != -1)
            {
                const int32_t reply[5] = {3, 0, 0, 0, replyAlignmentBits};
                std::memcpy(framed, reply, sizeof(reply));
                result = 0;
                return true;
            }
            if (command != 1)
                return false;
            const uint8_t* payload = framed + 8 + 16;
            SeenConfig seen;
            int32_t count = 0;
            std::memcpy(&count, payload, 4);
            for (int i = 0; i < count && i < 4; ++i)
            {
                int32_t port = 0;
                std::memcpy(&port, payload + 4 + 4 * i, 4);
                seen.m_Ports.push_back(port + 1);
            }
            std::memcpy(seen.m_Words, payload + 20, sizeof(seen.m_Words));
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Configs.push_back(seen);
            return false;
        });
    }
    std::vector<SeenConfig> Configs()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Configs;
    }

    // Waits for a format event of the type; false after 5 s without one.
    static bool WaitEvent(MxChannelMemlessRx& rx, int type, MxChannelMemless::FormatEventStatus& status)
    {
        for (int i = 0; i < 50; ++i)
            if (rx.WaitFormatEvent(status, 100) == NURVO_OK && (type == -1 || status.m_EventType == type))
                return true;
        return false;
    }
    // Waits until at least n whole lines are in the ring.
    static bool WaitLines(MxChannelMemlessRx& rx, int n)
    {
        MxChannelMemless::FormatEventStatus status;
        for (int i = 0; i < 100 && rx.GetNumLinesAvail() < n; ++i)
            rx.WaitFormatEvent(status, 50);
        return rx.GetNumLinesAvail() >= n;
    }

    std::mutex m_Mutex;
    std::vector<SeenConfig> m_Configs;
};

TEST_F(MxChannelMemlessRxTest, BlocksGetTheRecordOfTheStandard)
{
    UseCard();
    TapConfigs();
    struct Case
    {
        std::vector<int> m_Ports;
        int m_VidStd;
        int m_LinkStd;
        std::vector<int> m_Want;    // ports
        int32_t m_Words[10];
        int m_LineSize;
        int m_Lines;
    };
    const Case cases[] = {
        {{1}, NURVO_VIDSTD_1080P50, -1, {1}, {67108864, 5000, 200, 4, 1440, 3840, 1125, 2, 0, 0}, 6608, 1125},
        {{3}, NURVO_VIDSTD_1080I50, -1, {3}, {67108864, 10000, 200, 4, 1440, 3840, 1125, 1, 1, 0}, 6608, 1125},
        {{1, 2, 3, 4}, NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE425, {1, 2, 3, 4},
         {268435456, 5000, 200, 4, 5760, 15360, 1125, 4, 0, 0}, 13216, 2250},
        {{1, 2, 3, 4}, NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE425B, {1, 2, 3, 4},
         {268435456, 5000, 200, 4, 5760, 15360, 1125, 4, 0, 0}, 13216, 2250},
        {{1}, NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE2082, {1},
         {268435456, 5000, 200, 4, 5760, 15360, 1125, 4, 0, 0}, 13216, 2250},
        {{2}, NURVO_VIDSTD_625I50, -1, {2}, {8388608, 10000, 200, 4, 288, 1440, 625, 0, 1, 0}, 2176, 625},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("standard " + std::to_string(c.m_VidStd) + " link " + std::to_string(c.m_LinkStd));
        m_Configs.clear();
        MxChannelMemlessRx rx;
        ASSERT_EQ(NURVO_OK, rx.Attach(Ports(c.m_Ports, c.m_VidStd, c.m_LinkStd)));
        EXPECT_EQ(0, rx.OpMode());
        ASSERT_EQ(NURVO_OK, rx.SetVidStd(MemlessProps(c.m_VidStd, c.m_LinkStd), 5));
        const std::vector<SeenConfig> seen = Configs();
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ(c.m_Want, seen[0].m_Ports);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(c.m_Words[i], seen[0].m_Words[i]) << "word " << i;
        EXPECT_EQ(c.m_LineSize, rx.GetLineProps().m_LineSize);
        EXPECT_EQ(c.m_Lines, rx.NumCodedLinesPerFrame());
        EXPECT_EQ(16, rx.SimpleProps().m_FrameHeaderSize);
        EXPECT_EQ(MxVidStdPropsSdi::Is4k(KyVideoStandard{c.m_VidStd, 0}) ? 1 : 0, rx.SimpleProps().m_CodedLineFormat);
        // A new standard in the same attachment configures a new ring.
        ASSERT_EQ(NURVO_OK, rx.SetVidStd(MemlessProps(c.m_VidStd, c.m_LinkStd), 7));
        EXPECT_EQ(2u, Configs().size());
        ASSERT_EQ(NURVO_OK, rx.Detach());
    }
}

TEST_F(MxChannelMemlessRxTest, RefusesWhatItCannotServe)
{
    UseCard();
    MxChannelMemlessRx rx;
    EXPECT_EQ(NURVO_E_INVALID_PORT, rx.Attach(MxPortImpl()));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, rx.Attach(Ports({0}, NURVO_VIDSTD_1080P50)));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, rx.Attach(Ports({15}, NURVO_VIDSTD_1080P50)));
    EXPECT_FALSE(rx.IsAttached());
    KyDevice other;
    ASSERT_EQ(NURVO_OK, other.AttachToSerial(KyPcie0Serial));
    MxPortImpl two = Ports({1}, NURVO_VIDSTD_1080P50);
    two.AddPort(other.m_pDevice, 1, false, 0, 0);
    EXPECT_EQ(NURVO_E_DEVICE, rx.Attach(two));
    two.Reset();
    other.Detach();

    EXPECT_EQ(NURVO_E_NOT_ATTACHED, rx.SetVidStd(MemlessProps(NURVO_VIDSTD_1080P50), 5));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, rx.Start(0));
    EXPECT_EQ(0, rx.GetNumLinesAvail());
    ASSERT_EQ(NURVO_OK, rx.Attach(Ports({1}, NURVO_VIDSTD_1080P50)));
    EXPECT_EQ(NURVO_E_ATTACHED, rx.Attach(Ports({1}, NURVO_VIDSTD_1080P50)));
    EXPECT_EQ(NURVO_E_NO_VIDSTD, rx.Start(0));
    EXPECT_EQ(NURVO_E_NO_VIDSTD, rx.SetVidStd(MxVidStdPropsSdi(), 5));
    EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, rx.GetLines(1, nullptr));
    // The port cannot carry 4K alone.
    EXPECT_EQ(NURVO_E_INVALID_VIDSTD, rx.SetVidStd(MemlessProps(NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE425), 5));
    ASSERT_EQ(NURVO_OK, rx.SetVidStd(MemlessProps(NURVO_VIDSTD_1080P50), 5));
    ASSERT_EQ(NURVO_OK, rx.Start(0));
    EXPECT_EQ(NURVO_E_NOT_IDLE, rx.SetVidStd(MemlessProps(NURVO_VIDSTD_1080P50), 5));
    ASSERT_EQ(NURVO_OK, rx.Stop());
    // Stopped: nothing is received.
    MxChannelMemless::FormatEventStatus status;
    EXPECT_EQ(NURVO_E_IDLE, rx.WaitFormatEvent(status, 10));
    EXPECT_EQ(NURVO_E_IDLE, rx.MarkAsProcessed(-1));
    int seq = -1;
    KyTimeOfDay time;
    EXPECT_EQ(NURVO_E_NOT_FOUND, rx.FindFrameHeader(seq, time, -1));
    EXPECT_EQ(NURVO_E_IDLE, rx.CheckFrameHeader(seq, time, false));
    int got = 5;
    EXPECT_EQ(NURVO_OK, rx.GetLines(4, nullptr, got));
    EXPECT_EQ(0, got);
}

// A block alignment that would divide by zero, break the offset mask, or
// not be a whole byte is refused before the ring is made.
TEST_F(MxChannelMemlessRxTest, RefusesAnAlignmentTheRingCannotUse)
{
    UseCard();
    for (int bits : {0, 24, 4, 96})
    {
        SCOPED_TRACE(bits);
        TapConfigs(bits);
        m_Configs.clear();
        MxChannelMemlessRx rx;
        ASSERT_EQ(NURVO_OK, rx.Attach(Ports({1}, NURVO_VIDSTD_1080P50)));
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, rx.SetVidStd(MemlessProps(NURVO_VIDSTD_1080P50), 5));
        EXPECT_TRUE(Configs().empty());
        EXPECT_EQ(NURVO_E_NO_VIDSTD, rx.Start(0));
    }
}

TEST_F(MxChannelMemlessRxTest, HeaderCheck)
{
    UseCard();
    MxChannelMemlessRx rx;
    ASSERT_EQ(NURVO_OK, rx.Attach(Ports({1}, NURVO_VIDSTD_1080P50)));
    ASSERT_EQ(NURVO_OK, rx.SetVidStd(MemlessProps(NURVO_VIDSTD_1080P50), 5));
    struct Case
    {
        uint32_t m_Marker;
        int m_Format;
        int m_HeaderSeq;
        int m_Expected;
        NURVO_RESULT m_Result;
        int m_SeqAfter;
        bool m_TimeSet;
    };
    const Case cases[] = {
        {MxChannelMemless::SYNC_MARKER, 0, 8, -1, NURVO_OK, 8, true},
        {MxChannelMemless::SYNC_MARKER, 0, 8, 8, NURVO_OK, 8, true},
        {MxChannelMemless::SYNC_MARKER, 0, 8, 7, NURVO_E_INVALID, 8, true},
        {MxChannelMemless::SYNC_MARKER, 1, 8, 8, NURVO_E_INVALID_FORMAT, 8, true},
        {MxChannelMemless::SYNC_MARKER, 1, 8, 7, NURVO_E_INVALID, 8, true},
        {0xFFEFFBFF, 0, 8, 7, NURVO_E_OUT_OF_SYNC, 7, false},
    };
    for (const Case& c : cases)
    {
        MxChannelMemlessRx::FrameHeader header;
        header.m_SyncMarker = c.m_Marker;
        header.m_CodedLineFormat = c.m_Format;
        header.m_SeqNum = static_cast<uint16_t>(c.m_HeaderSeq);
        header.m_Time = KyTimeOfDay(5u, 6u);
        int seq = c.m_Expected;
        KyTimeOfDay time;
        EXPECT_EQ(c.m_Result, rx.CheckFrameHeader(header, seq, time));
        EXPECT_EQ(c.m_SeqAfter, seq);
        EXPECT_EQ(c.m_TimeSet ? 5u : 0u, time.m_Seconds);
    }
}

// Reads frames in place: each header with the sequence number of its type-0
// event and the time stamp one period after the last, the whole header area
// consumed, every coded line as the file has it (across the ring end in the
// bounce buffer), lines given back as they are read.
class MxChannelMemlessRxRead : public MxChannelMemlessRxTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(MxChannelMemlessRxRead, FramesAsTheFileHasThem)
{
    UseCard("ideal", GetParam());
    const MxVidStdPropsSdi props = MemlessProps(NURVO_VIDSTD_1080P50);
    WriteInput("in.sdi", props, Pictures(props, 3));
    EmuSdiCodedFile file;
    {
        const std::vector<char> bytes = [&] {
            std::FILE* f = std::fopen(PathOf("in.sdi").c_str(), "rb");
            std::vector<char> b;
            char chunk[1 << 16];
            size_t got;
            while (f != nullptr && (got = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
                b.insert(b.end(), chunk, chunk + got);
            if (f != nullptr)
                std::fclose(f);
            return b;
        }();
        std::string error;
        ASSERT_TRUE(file.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), m_AlignmentBytes, error))
            << error;
    }
    SetInput(1, "in.sdi", "3GSDI 1080P50");
    MxChannelMemlessRx rx;
    ASSERT_EQ(NURVO_OK, rx.Attach(Ports({1}, NURVO_VIDSTD_1080P50)));
    ASSERT_EQ(NURVO_OK, rx.SetVidStd(props, 5));
    const int lines = rx.NumCodedLinesPerFrame();
    const int size = rx.GetLineProps().m_LineSize;
    ASSERT_EQ(file.LineSize(), size);
    ASSERT_EQ(NURVO_OK, rx.Start(0));

    MxChannelMemless::FormatEventStatus event;
    ASSERT_TRUE(WaitEvent(rx, 0, event));
    EXPECT_TRUE(event.m_IsValid);
    int seq = event.m_FrameId & 0xFFFF;
    KyTimeOfDay time;
    ASSERT_EQ(NURVO_OK, rx.FindFrameHeader(seq, time, -1));
    EXPECT_EQ(event.m_FrameId & 0xFFFF, seq);

    std::vector<MxChannelMemless::CodedLineDesc> descs(static_cast<size_t>(lines));
    int bounced = 0;
    KyTimeOfDay last;
    int lastSeq = -1;
    for (int frame = 0; frame < 12; ++frame)
    {
        SCOPED_TRACE("frame " + std::to_string(frame));
        ASSERT_TRUE(WaitLines(rx, 1));
        int want = lastSeq == -1 ? seq : (lastSeq + 1) & 0xFFFF;
        ASSERT_EQ(NURVO_OK, rx.CheckFrameHeader(want, time, false));
        if (lastSeq != -1)
        {
            EXPECT_EQ(20000000, time - last);
        }
        last = time;
        lastSeq = want;
        const uint8_t* expect = file.FrameLines(frame % 3);
        int done = 0;
        while (done < lines)
        {
            ASSERT_TRUE(WaitLines(rx, 1));
            int got = 0;
            ASSERT_EQ(NURVO_OK, rx.GetLines(std::min(lines - done, rx.GetNumLinesAvail()), descs.data(), got));
            ASSERT_GT(got, 0);
            for (int i = 0; i < got; ++i)
            {
                const MxChannelMemless::CodedLineDesc& d = descs[static_cast<size_t>(i)];
                bounced += d.m_InDmaBuf ? 0 : 1;
                EXPECT_EQ(nullptr, d.m_Prefix);
                ASSERT_EQ(0, std::memcmp(d.m_Hanc[0].m_Data, expect + static_cast<size_t>(done + i) * size,
                                         static_cast<size_t>(size)))
                    << "line " << done + i + 1;
                EXPECT_EQ(d.m_Hanc[0].m_Data + rx.GetLineProps().m_HancSections[0].m_NumBytes, d.m_Video.m_Data);
            }
            ASSERT_EQ(NURVO_OK, rx.MarkAsProcessed(got));
            done += got;
        }
    }
    // The ring holds nine frames: the tenth lies across its end.
    EXPECT_EQ(1, bounced);

    // Everything received is dropped at once. The signal goes first: the
    // card writes nothing after a frame header that says there is none, so
    // no frame that a slow test did not read yet arrives behind the drop.
    ASSERT_TRUE(WaitLines(rx, 2));
    SetInput(1, "", "");
    bool gone = false;
    for (int i = 0; i < 10 && !gone; ++i)
    {
        ASSERT_TRUE(WaitEvent(rx, 0, event));
        gone = !event.m_IsValid;
    }
    ASSERT_TRUE(gone);
    ASSERT_GT(rx.GetNumLinesAvail(), 0);
    ASSERT_EQ(NURVO_OK, rx.MarkAsProcessed(-1));
    EXPECT_EQ(0, rx.GetNumLinesAvail());
    ASSERT_EQ(NURVO_OK, rx.Stop());
}

INSTANTIATE_TEST_SUITE_P(Alignments, MxChannelMemlessRxRead, ::testing::Values(128, 256, 32));

// The search refuses other frames' headers and finds the wanted one behind
// them; a number the ring does not hold is not found.
TEST_F(MxChannelMemlessRxTest, SearchFindsTheWantedHeaderBehindOthers)
{
    UseCard("real");
    const MxVidStdPropsSdi props = MemlessProps(NURVO_VIDSTD_1080P50);
    WriteInput("in.sdi", props, Pictures(props, 2));
    SetInput(1, "in.sdi", "3GSDI 1080P50");
    MxChannelMemlessRx rx;
    ASSERT_EQ(NURVO_OK, rx.Attach(Ports({1}, NURVO_VIDSTD_1080P50)));
    ASSERT_EQ(NURVO_OK, rx.SetVidStd(props, 5));
    ASSERT_EQ(NURVO_OK, rx.Start(0));
    MxChannelMemless::FormatEventStatus event;
    ASSERT_TRUE(WaitEvent(rx, 0, event));
    const int first = event.m_FrameId & 0xFFFF;
    ASSERT_TRUE(WaitLines(rx, 4 * 1125 + 2));

    int seq = (first + 3) & 0xFFFF;
    KyTimeOfDay time;
    ASSERT_EQ(NURVO_OK, rx.FindFrameHeader(seq, time, -1));
    EXPECT_EQ((first + 3) & 0xFFFF, seq);
    int peeked = -1;
    KyTimeOfDay again;
    ASSERT_EQ(NURVO_OK, rx.CheckFrameHeader(peeked, again, true));
    EXPECT_EQ(seq, peeked);

    MxChannelMemless::CodedLineDesc before, after;
    int got = 0;
    ASSERT_EQ(NURVO_OK, rx.GetLines(1, &before, got));
    seq = (first + 1000) & 0xFFFF;
    KyTimeOfDay untouched;
    EXPECT_EQ(NURVO_E_NOT_FOUND, rx.FindFrameHeader(seq, untouched, 6608 * 2));
    EXPECT_EQ((first + 1000) & 0xFFFF, seq);
    EXPECT_EQ(0u, untouched.m_Seconds);
    // The search moved past what it scanned.
    ASSERT_EQ(NURVO_OK, rx.GetLines(1, &after, got));
    EXPECT_EQ(6608 * 2, after.m_Hanc[0].m_Data - before.m_Hanc[0].m_Data);
    ASSERT_EQ(NURVO_OK, rx.Stop());
}

// Candidates near the ring end are read in place only with all 16 bytes
// before it: with a 4-byte alignment the last ones would read past it.
TEST_F(MxChannelMemlessRxTest, ScanReadsNothingPastTheRingEnd)
{
    UseCard("ideal", 32);
    MxChannelMemlessRx rx;
    ASSERT_EQ(NURVO_OK, rx.Attach(Ports({1}, NURVO_VIDSTD_1080P50)));
    ASSERT_EQ(NURVO_OK, rx.SetVidStd(MemlessProps(NURVO_VIDSTD_1080P50), 5));
    ASSERT_EQ(4, rx.SimpleProps().m_StreamAlignment);
    ASSERT_EQ(16, rx.SimpleProps().m_FrameHeaderSize);
    for (GuardedBuffer::Placement placement : {GuardedBuffer::AT_END, GuardedBuffer::AT_START})
    {
        GuardedBuffer ring(40, placement);
        std::memset(ring.Data(), 0, ring.Size());
        uint8_t header[16];
        MxChannelMemless::RxFrameHeader h;
        h.m_SyncMarker = MxChannelMemless::SYNC_MARKER;
        h.m_SeqNum = 9;
        h.Encode(header);
        // A header at offset 24 ends at the ring end; one at 28 would not fit.
        std::memcpy(ring.Data() + 24, header, 16);
        int seq = 9, scanned = -1;
        KyTimeOfDay time;
        EXPECT_EQ(24, rx.ScanFrameHeaders(ring.Data(), 40, seq, time, scanned));
        seq = 10;
        EXPECT_EQ(-1, rx.ScanFrameHeaders(ring.Data(), 40, seq, time, scanned));
        EXPECT_EQ(10, seq);
        EXPECT_EQ(28, scanned);
    }
}

} // namespace
