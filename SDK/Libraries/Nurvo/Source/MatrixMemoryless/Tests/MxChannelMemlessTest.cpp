// What both directions of the memoryless SDI channel share: the state
// machine, the frame counter, the ring size and line geometry, the frame
// headers, the ring-line descriptors and the I/O configuration of a port's
// physical ports (on the emulated /dev/KyPcie4).
#include "MatrixMemoryless/MxChannelMemless.h"

#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "Device/IDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

// A direction whose steps are recorded and may fail.
class StepChannel : public MxChannelMemless
{
public:
    NURVO_RESULT Attach(const MxPortImpl& port) override
    {
        m_Port = port;
        m_Attached = true;
        // Mode -1 stands for an unknown state. It makes the change to idle run a real step, so a
        // successful Attach leaves "s2i" in m_Steps and the mode at 0.
        m_OpMode = -1;
        return SetOperationMode(KY_OPMODE_IDLE);
    }
    NURVO_RESULT Detach() override
    {
        m_Attached = false;
        return NURVO_OK;
    }
    const CodedLineProps& GetLineProps() const override { return m_LineProps; }
    using MxChannelMemless::GetLines;
    NURVO_RESULT GetLines(int, CodedLineDesc*, int& numLines) const override
    {
        numLines = 0;
        return NURVO_OK;
    }
    bool IsAttached() const override { return m_Attached; }
    int NumCodedLinesPerFrame() const override { return 0; }
    NURVO_RESULT SetVidStd(const MxVidStdPropsSdi& props, int) override
    {
        m_CodedFrameProps = props;
        return NURVO_OK;
    }
    using MxChannelMemless::ExtendFrameId;
    using MxChannelMemless::SetOperationMode;
    // Places the channel in a state without walking there, so a case can begin anywhere, also at
    // -1, with no steps recorded.
    void SetMode(int mode) { m_OpMode = mode; }

    std::vector<std::string> m_Steps;
    std::string m_Fails;        // the step that fails
    bool m_Attached = false;

protected:
    NURVO_RESULT Step(const char* name)
    {
        // The step is recorded before its result is chosen, so a failing step also shows up in
        // m_Steps. An empty m_Fails matches no step name.
        m_Steps.push_back(name);
        return m_Fails == name ? NURVO_E_DEV_DRIVER : NURVO_OK;
    }
    NURVO_RESULT DoIdleToStandyImpl() override { return Step("i2s"); }
    NURVO_RESULT DoStandbyToIdleImpl() override { return Step("s2i"); }
    NURVO_RESULT DoStandbyToRunImpl() override { return Step("s2r"); }
    NURVO_RESULT DoRunToStandbyImpl() override { return Step("r2s"); }
    NURVO_RESULT InitChannel() override { return NURVO_OK; }
    NURVO_RESULT InitSlavePorts() override { return NURVO_OK; }
    NURVO_RESULT GetProxies() override { return NURVO_OK; }

    CodedLineProps m_LineProps;
};

MxVidStdPropsSdi Props(int code, int linkStd = -1)
{
    return MxVidStdPropsSdi(KyVideoStandard{code, 0}, linkStd);
}

// Checks the path between the modes -1 (unknown), 0 (idle), 1 (standby) and 2 (run). Idle and run
// are never joined directly, so a change between them takes two steps through standby.
TEST(MxChannelMemless, StateMachineWalksThroughStandby)
{
    struct Case
    {
        int m_From;
        KyOperationalMode m_To;
        std::vector<std::string> m_Steps;
        const char* m_Fails;
        int m_End;
    };
    // From -1 the channel is first treated as standby and brought to idle. A change to run
    // therefore goes 1 to 0 by "s2i", 0 to 1 by "i2s" and 1 to 2 by "s2r"; if that first "s2i"
    // fails, the mode stays at 1, as in the last case.
    const Case cases[] = {
        {-1, KY_OPMODE_RUN, {"s2i", "i2s", "s2r"}, "", 2},
        {-1, KY_OPMODE_IDLE, {"s2i"}, "", 0},
        {0, KY_OPMODE_STANDBY, {"i2s"}, "", 1},
        {0, KY_OPMODE_RUN, {"i2s", "s2r"}, "", 2},
        {1, KY_OPMODE_IDLE, {"s2i"}, "", 0},
        {1, KY_OPMODE_RUN, {"s2r"}, "", 2},
        {2, KY_OPMODE_STANDBY, {"r2s"}, "", 1},
        {2, KY_OPMODE_IDLE, {"r2s", "s2i"}, "", 0},
        {2, KY_OPMODE_RUN, {}, "", 2},
        // The first failing step ends the walk where it stands.
        {2, KY_OPMODE_IDLE, {"r2s"}, "r2s", 2},
        {2, KY_OPMODE_IDLE, {"r2s", "s2i"}, "s2i", 1},
        {0, KY_OPMODE_RUN, {"i2s", "s2r"}, "s2r", 1},
        {-1, KY_OPMODE_RUN, {"s2i"}, "s2i", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("from " + std::to_string(c.m_From) + " to " + std::to_string(c.m_To) + " failing " + c.m_Fails);
        StepChannel channel;
        // The flag is set directly instead of calling Attach, which would add its own "s2i" to the
        // recorded steps.
        channel.m_Attached = true;
        channel.SetMode(c.m_From);
        channel.m_Fails = c.m_Fails;
        const NURVO_RESULT result = channel.SetOperationMode(c.m_To);
        // A case that names a failing step expects that step's error to come back unchanged from
        // SetOperationMode.
        EXPECT_EQ(*c.m_Fails != '\0' ? NURVO_E_DEV_DRIVER : NURVO_OK, result);
        EXPECT_EQ(c.m_Steps, channel.m_Steps);
        EXPECT_EQ(c.m_End, channel.OpMode());
    }

    StepChannel channel;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, channel.SetOperationMode(KY_OPMODE_IDLE));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, channel.Stop());
    channel.m_Attached = true;
    EXPECT_EQ(NURVO_E_INVALID_MODE, channel.SetOperationMode(KyOperationalMode(3)));
    EXPECT_EQ(NURVO_E_INVALID_MODE, channel.SetOperationMode(KyOperationalMode(-1)));
    // The refused calls must not have run any step: the checks of attachment and mode come before
    // the walk.
    EXPECT_TRUE(channel.m_Steps.empty());
    EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, channel.GetLines(1, nullptr));
}

// Start sets the frame counter to its argument, and Stop followed by another Start sets it anew.
// Pausing a running channel leaves the counter alone.
TEST(MxChannelMemless, StartPauseAndStopRebaseTheFrameCounter)
{
    StepChannel channel;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, channel.Start(1));
    ASSERT_EQ(NURVO_OK, channel.Attach(MxPortImpl()));
    // Without a standard nothing changes.
    EXPECT_EQ(NURVO_E_NO_VIDSTD, channel.Start(100));
    EXPECT_EQ(NURVO_E_NO_VIDSTD, channel.Pause(100));
    EXPECT_EQ(0, channel.OpMode());
    ASSERT_EQ(NURVO_OK, channel.SetVidStd(Props(NURVO_VIDSTD_1080P50), 5));

    ASSERT_EQ(NURVO_OK, channel.Start(100));
    EXPECT_EQ(2, channel.OpMode());
    EXPECT_EQ(100, channel.FrameCount());
    EXPECT_EQ(100, channel.LastFrameId());
    // The last id is derived from the start value and not yet received, so it is marked as not
    // valid. ExtendFrameId relies on this to avoid a carry on the first id.
    EXPECT_FALSE(channel.LastFrameIdValid());
    // The argument 5 has no effect when pausing from run: the counter stays at 100.
    ASSERT_EQ(NURVO_OK, channel.Pause(5));
    EXPECT_EQ(1, channel.OpMode());
    EXPECT_EQ(100, channel.FrameCount());
    ASSERT_EQ(NURVO_OK, channel.Stop());
    EXPECT_EQ(0, channel.OpMode());
    // The counter keeps the whole value, while the last frame id holds its low 16 bits: 0x12345
    // gives 0x2345.
    ASSERT_EQ(NURVO_OK, channel.Start(0x12345));
    EXPECT_EQ(0x12345, channel.FrameCount());
    EXPECT_EQ(0x2345, channel.LastFrameId());

    // From run, a failing run-to-standby keeps the state.
    channel.m_Fails = "r2s";
    EXPECT_EQ(NURVO_E_DEV_DRIVER, channel.Stop());
    EXPECT_EQ(2, channel.OpMode());
}

// Frame ids have 16 bits. ExtendFrameId joins them to the upper bits of the 64-bit counter and
// adds 65536 when the ids wrap.
TEST(MxChannelMemless, FrameIdsExtendToSixtyFourBits)
{
    struct Case
    {
        int64_t m_Start;
        std::vector<int> m_Ids;
        std::vector<int64_t> m_Counts;
    };
    const int64_t base = int64_t(7) << 16;
    // The carry needs a previous id of at least 65520, so 65520 followed by 3 gives base + 65539,
    // but 65519 followed by 3 gives base + 3. In the last case the id 0x1FFFF is cut to its low 16
    // bits, 0xFFFF, before it is used.
    const Case cases[] = {
        // A wrap from the last 16 ids carries.
        {base, {65530, 65535, 2}, {base + 65530, base + 65535, base + 65536 + 2}},
        {base, {65519, 3}, {base + 65519, base + 3}},
        {base, {65520, 3}, {base + 65520, base + 65536 + 3}},
        // Any other step back is taken as it comes.
        {base, {40000, 30000}, {base + 40000, base + 30000}},
        // The first id after a start never carries.
        {base + 65535, {0}, {base}},
        {0, {5, 6, 0x1FFFF}, {5, 6, 0xFFFF}},
    };
    for (const Case& c : cases)
    {
        StepChannel channel;
        ASSERT_EQ(NURVO_OK, channel.Attach(MxPortImpl()));
        ASSERT_EQ(NURVO_OK, channel.SetVidStd(Props(NURVO_VIDSTD_1080P50), 5));
        ASSERT_EQ(NURVO_OK, channel.Start(c.m_Start));
        for (size_t i = 0; i < c.m_Ids.size(); i++)
        {
            MxChannelMemless::FormatEventStatus status;
            status.m_FrameId = c.m_Ids[i];
            channel.ExtendFrameId(status);
            EXPECT_EQ(c.m_Counts[i], status.m_FrameCount) << "id " << c.m_Ids[i];
            // The channel's own counter must follow the status, because the next id is extended
            // from it.
            EXPECT_EQ(c.m_Counts[i], channel.FrameCount());
        }
    }
}

// The ring size is frames times frame size, rounded up to a power of two and held between 8388608
// (2^23) and 268435456 (2^28).
TEST(MxChannelMemless, RingSizeIsAPowerOfTwoWithinLimits)
{
    struct Case
    {
        int m_Frames;
        int m_FrameSize;
        int m_Size;
    };
    // Three frames of 5000000 bytes need 15000000 and get 2^24 = 16777216, while four of 4194304
    // are exactly 2^24 and are not doubled. The frame size 7434016 is 1125 lines of 6608 bytes
    // plus a 16-byte header. The last case exceeds 32 bits already in the product, so the
    // multiplication has to be done in a wider type.
    const Case cases[] = {
        {1, 1, 8388608},
        {3, 5000000, 16777216},
        {4, 4194304, 16777216},
        {100, 10000000, 268435456},
        {5, 7434016, 67108864},
        {5, 29736016, 268435456},
        {7, 7434016, 67108864},
        {0, 1000, 8388608},
        // Beyond 2^30 the next power of two would overflow 32 bits.
        {2, 600000000, 268435456},
        {1, 1073741825, 268435456},
        {2000, 2000000000, 268435456},
    };
    StepChannel channel;
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Size, channel.NumFramesToDmaBufferSize(c.m_Frames, c.m_FrameSize))
            << c.m_Frames << " x " << c.m_FrameSize;
}

// Symbols take 10 bits, and each section is rounded up to the alignment by itself before the
// sections are added up to a line.
TEST(MxChannelMemless, CodedLineGeometry)
{
    struct Case
    {
        int m_VidStd;
        int m_LinkStd;
        int m_AlignBits;
        bool m_Prefix;
        int m_Sections;
        int m_HancSymbols, m_HancBytes, m_VideoSymbols, m_VideoBytes, m_VancSymbols, m_VancBytes;
        int m_Prefixes, m_LineSize, m_Lines;
    };
    const Case cases[] = {
        {NURVO_VIDSTD_1080P50, -1, 128, false, 1, 1440, 1808, 3840, 4800, 3840, 4800, 0, 6608, 1125},
        {NURVO_VIDSTD_1080P50, -1, 128, true, 1, 1440, 1808, 3840, 4800, 3840, 4800, 0, 6608, 1125},
        {NURVO_VIDSTD_1080P50, -1, 256, false, 1, 1440, 1824, 3840, 4800, 3840, 4800, 0, 6624, 1125},
        {NURVO_VIDSTD_1080P50, -1, 32, false, 1, 1440, 1800, 3840, 4800, 3840, 4800, 0, 6600, 1125},
        {NURVO_VIDSTD_1080P50, -1, 8, false, 1, 1440, 1800, 3840, 4800, 3840, 4800, 0, 6600, 1125},
        {NURVO_VIDSTD_1080I50, -1, 128, false, 1, 1440, 1808, 3840, 4800, 3840, 4800, 0, 6608, 1125},
        {NURVO_VIDSTD_625I50, -1, 128, false, 1, 288, 368, 1440, 1808, 1440, 1808, 0, 2176, 625},
        {NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE425, 128, false, 2, 1440, 1808, 7680, 9600, 3840, 4800, 0,
         13216, 2250},
        {NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE2082, 128, true, 2, 1440, 1808, 7680, 9600, 3840, 4800, 16,
         13232, 2250},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("standard " + std::to_string(c.m_VidStd) + " alignment " + std::to_string(c.m_AlignBits));
        CodedLineProps p;
        int lines = 0, align = 0;
        ASSERT_EQ(NURVO_OK, MxChannelMemless::InitCodedLineGeometry(Props(c.m_VidStd, c.m_LinkStd), c.m_AlignBits,
                                                                     c.m_Prefix, 32768, p, lines, align));
        // The alignment goes in as bits and comes back as bytes.
        EXPECT_EQ(c.m_AlignBits / 8, align);
        EXPECT_EQ(c.m_Sections, p.m_NumHancSections);
        EXPECT_EQ(c.m_Sections, p.m_NumVancSections);
        for (int s = 0; s < c.m_Sections; s++)
        {
            EXPECT_EQ(c.m_HancSymbols, p.m_HancSections[s].m_NumSymbols);
            EXPECT_EQ(c.m_HancBytes, p.m_HancSections[s].m_NumBytes);
            EXPECT_EQ(c.m_VancSymbols, p.m_VancSections[s].m_NumSymbols);
            EXPECT_EQ(c.m_VancBytes, p.m_VancSections[s].m_NumBytes);
        }
        EXPECT_EQ(c.m_VideoSymbols, p.m_VideoSection.m_NumSymbols);
        EXPECT_EQ(c.m_VideoBytes, p.m_VideoSection.m_NumBytes);
        EXPECT_EQ(c.m_Prefixes, p.m_PrefixSize);
        EXPECT_EQ(c.m_LineSize, p.m_LineSize);
        EXPECT_EQ(c.m_Lines, lines);
    }

    // Alignments that would divide by zero or break the offset mask, and
    // lines longer than the bounce buffer, are refused.
    CodedLineProps p;
    int lines = 0, align = 0;
    // The value 4 is less than a byte, 24 and 96 are not powers of two, and -128 is negative.
    for (int bits : {0, 4, 24, 96, -128})
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, MxChannelMemless::InitCodedLineGeometry(Props(NURVO_VIDSTD_1080P50), bits,
                                                                                  false, 32768, p, lines, align))
            << bits;
    // With its prefix this line takes 13232 bytes, so a limit of 13231 is one byte too small.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED,
              MxChannelMemless::InitCodedLineGeometry(Props(NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE425), 128,
                                                      true, 13231, p, lines, align));
    // Default-constructed properties hold no valid standard, which gives a different error from an
    // unusable alignment.
    EXPECT_EQ(NURVO_E_INVALID_VIDSTD, MxChannelMemless::InitCodedLineGeometry(MxVidStdPropsSdi(), 128, false, 32768,
                                                                               p, lines, align));
}

// Compares the encoded headers with fixed bytes as well as decoding them again, since a mistake
// made in the same way by Encode and Decode would pass a round trip alone.
TEST(MxChannelMemless, FrameHeadersRoundTrip)
{
    MxChannelMemless::RxFrameHeader rx;
    rx.m_SyncMarker = MxChannelMemless::SYNC_MARKER;
    rx.m_CodedLineFormat = 1;
    rx.m_SeqNum = 0xBEEF;
    rx.m_Time = KyTimeOfDay(12345u, 678901234u);
    uint8_t bytes[32];
    rx.Encode(bytes);
    // Fields are little-endian: 0xBEEF is stored as EF BE, and 12345 = 0x3039 as 39 30 00 00. The
    // line format sits in the high four bits of byte 4, so format 1 gives 0x10.
    const uint8_t want[16] = {0xFE, 0xFB, 0xEF, 0xFF, 0x10, 0, 0xEF, 0xBE, 0x39, 0x30, 0, 0, 0xF2, 0x35, 0x77, 0x28};
    EXPECT_EQ(0, std::memcmp(want, bytes, 16));
    // The low bits of byte 4 and byte 5 are not examined.
    bytes[4] |= 0x0F;
    bytes[5] = 0xA5;
    MxChannelMemless::RxFrameHeader back;
    back.Decode(bytes);
    EXPECT_EQ(rx.m_SyncMarker, back.m_SyncMarker);
    EXPECT_EQ(1, back.m_CodedLineFormat);
    EXPECT_EQ(0xBEEF, back.m_SeqNum);
    EXPECT_EQ(12345u, back.m_Time.m_Seconds);
    EXPECT_EQ(678901234u, back.m_Time.m_Nanoseconds);

    CodedLineProps p;
    int lines = 0, align = 0;
    ASSERT_EQ(NURVO_OK, MxChannelMemless::InitCodedLineGeometry(Props(NURVO_VIDSTD_1080P50), 128, true, 16384, p,
                                                                 lines, align));
    MxChannelMemless::TxFrameHeader tx;
    ASSERT_TRUE(tx.Init(0, lines, p, align));
    tx.m_FrameNumber = 0x1234;
    tx.Encode(bytes);
    // Section sizes are stored in units of the 16-byte alignment: 1808 / 16 = 113 for HANC and
    // 4800 / 16 = 300 = 0x012C for video. The 1125 lines appear as 65 04, and the frame number is
    // in bytes 8 and 9.
    const uint8_t txWant[20] = {0xFE, 0xFB, 0xEF, 0xFF, 0, 0, 0, 0, 0x34, 0x12,
                                0x65, 0x04, 113, 0, 0xA0, 0x05, 0x2C, 0x01, 0x00, 0x0F};
    EXPECT_EQ(0, std::memcmp(txWant, bytes, 20));
    MxChannelMemless::TxFrameHeader txBack;
    txBack.Decode(bytes);
    EXPECT_EQ(1125, txBack.m_NumLines);
    EXPECT_EQ(113, txBack.m_HancUnits);
    EXPECT_EQ(1440, txBack.m_HancSymbols);
    EXPECT_EQ(300, txBack.m_VideoUnits);
    EXPECT_EQ(3840, txBack.m_VideoSymbols);
    EXPECT_EQ(0x1234, txBack.m_FrameNumber);
    // The line count has a 16-bit field, so 70000 is above its limit of 65535 and Init must refuse
    // it.
    EXPECT_FALSE(tx.Init(0, 70000, p, align));
}

// A ring of 10 lines, 5 lines from 2.5 lines before its end: 2 lines in
// place, 1 across the end in the bounce buffer, 2 from half a line into the
// ring start.
TEST(MxChannelMemless, RingLinesAcrossTheEndGoToTheBounceBuffer)
{
    CodedLineProps p;
    int lines = 0, align = 0;
    ASSERT_EQ(NURVO_OK, MxChannelMemless::InitCodedLineGeometry(Props(NURVO_VIDSTD_2160P50, NURVO_VIDLNK_4K_SMPTE425),
                                                                 128, true, 32768, p, lines, align));
    const int size = p.m_LineSize;
    std::vector<uint8_t> ring(static_cast<size_t>(10 * size));
    // The running byte pattern makes misplaced copies visible. The wrapped line begins at byte
    // 125704 with the value 8 and ends with the value 215, so neither end can be mistaken for an
    // empty bounce buffer.
    std::iota(ring.begin(), ring.end(), uint8_t(0));
    std::vector<uint8_t> bounce(32768, 0);
    for (bool copyIn : {true, false})
    {
        SCOPED_TRACE(copyIn);
        // The buffer is cleared for each pass, or the bytes copied in the first pass would spoil
        // the check that nothing is copied in the second.
        std::fill(bounce.begin(), bounce.end(), 0);
        // A line has 13232 bytes here, so the start is 7.5 lines into the ring and 2.5 lines, or
        // 33080 bytes, remain before its end.
        uint8_t* at = ring.data() + 7 * size + size / 2;
        MxChannelMemless::CodedLineDesc d[5];
        MxChannelMemless::DescribeRingLines(at, 2 * size + size / 2, ring.data(), 5, p, bounce.data(), copyIn, d);
        // Each count says how many lines lie in one piece from that line on: 2 and 1 before the
        // ring end, 0 for the line in the bounce buffer, then 2 and 1 again after the ring start.
        const int want[5] = {2, 1, 0, 2, 1};
        uint8_t* starts[5] = {at, at + size, bounce.data(), ring.data() + size / 2, ring.data() + size / 2 + size};
        for (int i = 0; i < 5; i++)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(want[i], d[i].m_NumContiguous);
            EXPECT_EQ(i != 2, d[i].m_InDmaBuf);
            // Prefix, two HANC sections, the active part with its two
            // VANC halves.
            EXPECT_EQ(starts[i], d[i].m_Prefix);
            // The offsets follow the order in the line: 16 bytes of prefix, two HANC sections of
            // 1808 each, then video at 16 + 3616. The second VANC section starts 4800 bytes, or
            // 3840 symbols, into the video section.
            EXPECT_EQ(starts[i] + 16, d[i].m_Hanc[0].m_Data);
            EXPECT_EQ(starts[i] + 16 + 1808, d[i].m_Hanc[1].m_Data);
            EXPECT_EQ(starts[i] + 16 + 3616, d[i].m_Video.m_Data);
            EXPECT_EQ(d[i].m_Video.m_Data, d[i].m_Vanc[0].m_Data);
            EXPECT_EQ(d[i].m_Video.m_Data + 4800, d[i].m_Vanc[1].m_Data);
            EXPECT_EQ(1440, d[i].m_Hanc[1].m_NumSymbols);
            EXPECT_EQ(7680, d[i].m_Video.m_NumSymbols);
            EXPECT_EQ(3840, d[i].m_Vanc[1].m_NumSymbols);
        }
        const size_t half = static_cast<size_t>(size / 2);
        if (copyIn)
        {
            // The bounce buffer must join the last half line of the ring and the first half line
            // from its start, in this order, so that the line reads as one piece.
            EXPECT_EQ(0, std::memcmp(bounce.data(), ring.data() + 9 * size + half, static_cast<size_t>(size) - half));
            EXPECT_EQ(0, std::memcmp(bounce.data() + size - half, ring.data(), half));
        }
        else
            EXPECT_EQ(0, bounce[0] | bounce[static_cast<size_t>(size) - 1]);
    }

    // A 1080-line line has one section each and no prefix.
    ASSERT_EQ(NURVO_OK, MxChannelMemless::InitCodedLineGeometry(Props(NURVO_VIDSTD_1080P50), 128, false, 32768, p,
                                                                 lines, align));
    MxChannelMemless::CodedLineDesc d;
    MxChannelMemless::DescribeLine(ring.data(), p, d);
    EXPECT_EQ(nullptr, d.m_Prefix);
    EXPECT_EQ(ring.data(), d.m_Hanc[0].m_Data);
    // The second HANC and VANC sections are reported with zero symbols, so a reader can tell from
    // the count that they are absent.
    EXPECT_EQ(0, d.m_Hanc[1].m_NumSymbols);
    EXPECT_EQ(0, d.m_Vanc[1].m_NumSymbols);
    EXPECT_EQ(ring.data() + 1808, d.m_Video.m_Data);
}

// The I/O configuration of a four-port set on the emulated card.
class MxChannelMemlessIoConfig : public EmulationFixture
{
protected:
    void SetUp() override
    {
        // The base fixture has to be set up before the device is attached, and TearDown undoes the
        // two in reverse order.
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie4Serial));
    }
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // Reads back the standard of one physical port. Port numbers count from 1 here but from 0 in
    // GetIoConfig, hence the subtraction.
    void Std(int port, int& value, int& subValue)
    {
        // The preset -1 keeps a failed read from passing as an earlier value: a failing ASSERT
        // leaves just this helper, and the calling test goes on.
        value = subValue = -1;
        ASSERT_EQ(NURVO_OK, m_Device.m_pDevice->GetIoConfig(port - 1, IOSTD, value, subValue));
    }

    KyDevice m_Device;
};

TEST_F(MxChannelMemlessIoConfig, PortMinusOneConfiguresTheFirstPhysicalPort)
{
    constexpr int HDSDI = 40, SDI3G = 32, SDI12G = 31, V1080P25 = 72, V1080P50 = 56, V2160P50 = 50;
    MxPortImpl set;
    for (int port = 1; port <= 4; port++)
        set.AddPort(m_Device.m_pDevice, port, false, 0, 0);
    StepChannel channel;
    ASSERT_EQ(NURVO_OK, channel.Attach(set));
    // All four ports begin with the same configuration, so a change that reaches the wrong port
    // shows up below.
    for (int port = 1; port <= 4; port++)
        ASSERT_EQ(NURVO_OK, m_Device.SetIoConfig(port, IOSTD, SDI3G, V1080P50));

    KyIoConfig config;
    config.m_Group = IODIR;
    config.m_Value = config.m_SubValue = 21;
    // The direction group is refused even on an attached channel.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel.SetIoConfig(config));

    config.m_Group = IOSTD;
    config.m_Port = -1;
    config.m_Value = HDSDI;
    config.m_SubValue = V1080P25;
    ASSERT_EQ(NURVO_OK, channel.SetIoConfig(config));
    // The channel writes the port it chose back into the caller's record, replacing the -1.
    EXPECT_EQ(1, config.m_Port);
    int value = 0, subValue = 0;
    Std(1, value, subValue);
    EXPECT_EQ(HDSDI, value);
    EXPECT_EQ(V1080P25, subValue);
    for (int port = 2; port <= 4; port++)
    {
        Std(port, value, subValue);
        EXPECT_EQ(SDI3G, value) << port;
    }
    // An explicit port number addresses that physical port of the set, and port 2 next to it must
    // keep its value.
    config.m_Port = 3;
    ASSERT_EQ(NURVO_OK, channel.SetIoConfig(config));
    Std(3, value, subValue);
    EXPECT_EQ(HDSDI, value);
    Std(2, value, subValue);
    EXPECT_EQ(SDI3G, value);

    // The first physical port must carry what is asked; an unknown
    // configuration is refused before.
    MxPortImpl second;
    second.AddPort(m_Device.m_pDevice, 2, false, 0, 0);
    StepChannel other;
    ASSERT_EQ(NURVO_OK, other.Attach(second));
    // The record still holds port 3 from the call before, so -1 must be set again to select the
    // first port of this set, which is physical port 2.
    config.m_Port = -1;
    config.m_Value = SDI12G;
    config.m_SubValue = V2160P50;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, other.SetIoConfig(config));
    config.m_Value = 9999;
    EXPECT_EQ(NURVO_E_INVALID_ARG, other.SetIoConfig(config));
    StepChannel detached;
    // The record still holds the unknown value 9999, yet the result is the missing attachment:
    // that check comes before the value is looked at.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, detached.SetIoConfig(config));
}

} // namespace
