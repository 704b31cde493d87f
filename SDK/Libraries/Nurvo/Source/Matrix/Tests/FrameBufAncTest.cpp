// Tests of the ancillary data of frame buffers on the emulated SDI matrix
// card /dev/Orb7: packets and embedded audio committed to frames of output 5
// come back from input 1 through the input's caches; raw HANC and VANC
// transfers; the checks and codes of every operation.
#include "AncGstPeer.h"
#include "AncTestData.h"
#include "Core/EmuDefaultCards.h"
#include "DefaultCards.h"
#include "Device/IDevice.h"
#include "EmulationFixture.h"
#include "Hal/OrbHal.h"
#include "HdUsbTestFrame.h"
#include "PeerCheck.h"
#include "PeerProgram.h"
#include "StoppingThread.h"
#include "Matrix/AncBuilder.h"
#include "Matrix/AncCache.h"
#include "Matrix/AncPacket.h"
#include "Matrix/FrameBufImpl.h"
#include "Matrix/HdChannelUsb.h"
#include "Util/MxFramePropsSdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace {

// The card clock of the loops; an unoptimised (sanitized) build runs a
// slower clock and checks fewer frames.
#ifdef NDEBUG
constexpr const char* FbAncClock = "0.1";
constexpr int FbAncChecked = 3;
#else
constexpr const char* FbAncClock = "0.02";
constexpr int FbAncChecked = 1;
#endif

constexpr int FbAncGroup1 = 767;
constexpr int FbAncGroups[2] = {767, 509};
constexpr int FbAncFormat24 = 1;        // 3 bytes a sample
#if defined(NURVO_HAVE_GSTVIDEO)
constexpr bool FbAncHaveGst = true;
#else
constexpr bool FbAncHaveGst = false;
#endif

// 32-byte aligned storage.
class FbAncBuffer
{
public:
    explicit FbAncBuffer(size_t bytes) : m_Storage(bytes + 32) {}
    unsigned char* Data()
    {
        return m_Storage.data() + (32 - reinterpret_cast<uintptr_t>(m_Storage.data()) % 32) % 32;
    }

private:
    std::vector<unsigned char> m_Storage;
};

// A standard of the loop: where its packets go (the HANC line, a VANC
// line of field 1 and one behind the active video), its SD-ness.
struct FbAncStandard
{
    int m_Value, m_SubValue;    // I/O-standard codes
    int m_Lines[3];
    bool m_Fractional;
};

// Two channels of 24-bit samples of a frame, interleaved by sample period;
// SD carries 20 bits of each.
std::vector<unsigned char> FbAncAudio(long long frame, int samples, bool sd)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(samples) * 2 * 3);
    uint32_t state = static_cast<uint32_t>(frame) * 2654435761u + 12345u;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<unsigned char>(state >> 24);
        if (sd && i % 3 == 0)
            bytes[i] &= 0xF0;
    }
    return bytes;
}

AncPacket FbAncPacket(int did, int sdid, int line, const AncTest::Words& words)
{
    AncPacket packet;
    EXPECT_EQ(NURVO_OK, packet.Create(words.data(), static_cast<int>(words.size())));
    packet.m_Did = did;
    packet.m_SdidOrDbn = sdid;
    packet.m_Line = line;
    return packet;
}

// A packet whose user words carry the frame number.
AncPacket FbAncPacket(int did, int sdid, int line, long long frame, int numWords)
{
    AncTest::Words words;
    // Words 0 and 1 hold the frame number's lower 16 bits.
    for (int i = 0; i < numWords; ++i)
        words.push_back(AncTest::Par(static_cast<int>(i < 2 ? frame >> (8 * i) : frame * 7 + i * 17)));
    return FbAncPacket(did, sdid, line, words);
}

// The time of a frame of 1080i50 (25 frames a second) from 10:00:00:00:
// hours, minutes, seconds and frames.
struct FbAncTime
{
    explicit FbAncTime(long long frame)
    {
        const long long t = frame + 10LL * 3600 * 25;
        m_Frames = static_cast<int>(t % 25);
        m_Seconds = static_cast<int>(t / 25 % 60);
        m_Minutes = static_cast<int>(t / (25 * 60) % 60);
        m_Hours = static_cast<int>(t / (25 * 3600) % 24);
    }
    int m_Hours, m_Minutes, m_Seconds, m_Frames;
};

// The user words of an ST 12-2 ancillary time code of a frame, payload
// LTC: the 64 data bits of the 25-frame LTC word, four in bits 4-7 of each
// of the 16 words (from units of frames and binary group 1 to tens of hours
// and binary group 8); bit 3 carries the payload type (DBB1) and DBB2, both
// 0. The binary groups carry the frame number; the polarity correction bit
// (59) gives the 80-bit word with its sync word an even number of zeros.
AncTest::Words FbAncTimeCode(long long frame)
{
    const FbAncTime t(frame);
    const unsigned digits[8] = {
        static_cast<unsigned>(t.m_Frames % 10), static_cast<unsigned>(t.m_Frames / 10),
        static_cast<unsigned>(t.m_Seconds % 10), static_cast<unsigned>(t.m_Seconds / 10),
        static_cast<unsigned>(t.m_Minutes % 10), static_cast<unsigned>(t.m_Minutes / 10),
        static_cast<unsigned>(t.m_Hours % 10), static_cast<unsigned>(t.m_Hours / 10)};
    const uint32_t groups = static_cast<uint32_t>(frame) * 0x9E3779B1u;
    uint64_t bits = 0;
    for (int k = 0; k < 8; ++k)
        bits |= (static_cast<uint64_t>(digits[k]) | static_cast<uint64_t>((groups >> (4 * k)) & 0xF) << 4) << (8 * k);
    constexpr int SyncOnes = 13;    // 0011 1111 1111 1101
    int ones = SyncOnes;
    for (int b = 0; b < 64; ++b)
        ones += static_cast<int>((bits >> b) & 1);
    if (ones % 2 != 0)
        bits |= uint64_t(1) << 59;
    AncTest::Words words;
    for (int k = 0; k < 16; ++k)
        words.push_back(AncTest::Par(static_cast<int>((bits >> (4 * k)) & 0xF) << 4));
    return words;
}

// The user words of an ST 334-2 caption distribution packet of a frame at
// 25 frames a second: header (identifier, length, frame rate, flags:
// time code, cc_data and caption service active), the time code section,
// the cc_data section of 24 entries (two CEA-608 characters of field 1, a
// field 2 null pair, DTVCC padding) and the footer with the sequence
// counter of the header and the checksum that brings the bytes' sum to 0.
AncTest::Words FbAncCaptions(long long frame)
{
    const FbAncTime t(frame);
    const int counter = static_cast<int>(frame & 0xFFFF);
    constexpr int Entries = 24;         // 25 frames a second
    constexpr int Length = 7 + 5 + 2 + 3 * Entries + 4;
    auto odd = [](int c) {
        int ones = 0;
        for (int b = 0; b < 7; ++b)
            ones += (c >> b) & 1;
        return (c & 0x7F) | (ones % 2 == 0 ? 0x80 : 0);
    };
    static const char Text[] = "NURVO CAPTIONS  ";     // an even number of characters
    const int at = static_cast<int>(2 * frame % static_cast<long long>(sizeof(Text) - 1));
    std::vector<int> bytes = {0x96, 0x69, Length, 0x3F, 0xC3, counter >> 8, counter & 0xFF};
    const std::vector<int> timeCode = {0x71, 0xC0 | (t.m_Hours / 10) << 4 | t.m_Hours % 10,
                                       0x80 | (t.m_Minutes / 10) << 4 | t.m_Minutes % 10,
                                       (t.m_Seconds / 10) << 4 | t.m_Seconds % 10,
                                       (t.m_Frames / 10) << 4 | t.m_Frames % 10};
    bytes.insert(bytes.end(), timeCode.begin(), timeCode.end());
    bytes.push_back(0x72);
    bytes.push_back(0xE0 | Entries);
    const std::vector<int> entries = {0xFC, odd(Text[at]), odd(Text[at + 1]), 0xFD, 0x80, 0x80};
    bytes.insert(bytes.end(), entries.begin(), entries.end());
    for (int i = 2; i < Entries; ++i)
        bytes.insert(bytes.end(), {0xFA, 0x00, 0x00});
    bytes.insert(bytes.end(), {0x74, counter >> 8, counter & 0xFF});
    int sum = 0;
    for (int b : bytes)
        sum += b;
    bytes.push_back((256 - sum % 256) % 256);
    EXPECT_EQ(static_cast<size_t>(Length), bytes.size());
    AncTest::Words words;
    for (int b : bytes)
        words.push_back(AncTest::Par(b));
    return words;
}

// A packet of the luma stream of a VANC line.
struct FbAncVancPacket
{
    int m_Did, m_Sdid, m_Line;
    AncTest::Words m_Words;
};

// The time code and caption packets of a frame of 1080i50, on lines 10
// and 11.
std::vector<FbAncVancPacket> FbAncTimeCodeAndCaptions(long long frame)
{
    return {{0x60, 0x60, 10, FbAncTimeCode(frame)}, {0x61, 0x01, 11, FbAncCaptions(frame)}};
}
constexpr int FbAncTcLine = 10;     // the first of their lines
constexpr int FbAncVancWords = 3840;        // a 1080-line VANC line, both streams

// The packets of the loop: one in the luma stream of HANC, one in the
// chroma stream of a VANC line of field 1 and one in the luma stream of a
// VANC line after the active video (HD; SD has one stream).
struct FbAncPlace
{
    int m_Did, m_Sdid, m_Type, m_Stream, m_Words;
};
const FbAncPlace FbAncPlaces[] = {
    {0x50, 0x01, 2, 2, 9},
    {0x51, 0x02, 4, 1, 4},
    {0x52, 0x03, 4, 2, 200},
};

class FrameBufAncTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        std::string cards = EmuControl::DefaultDescription();
        ASSERT_TRUE(ReplaceFirst(cards, "[sdi-matrix]\n", std::string("[sdi-matrix]\nvideo-clock = ") + FbAncClock + "\n"));
        RewriteCards(cards);
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb7Serial));
    }
    int Stream(const FbAncPlace& p) const { return m_Props.IsSd() ? -1 : p.m_Stream; }
    // Output 5 and input 1 in 1080i50, the packets on HANC line 10 and VANC
    // lines 15 and 580.
    void Use1080i50(KyFrameBuffer& output, KyFrameBuffer& input)
    {
        KyVideoStandard vidStd;
        vidStd.m_VidStd = 67;
        ASSERT_TRUE(m_Props.Init(vidStd));
        const int lines[3] = {10, 15, 580};
        std::memcpy(m_Lines, lines, sizeof(m_Lines));
        ASSERT_EQ(NURVO_OK, output.AttachToOutput(&m_Device, 5, 0));
        ASSERT_EQ(NURVO_OK, input.AttachToInput(&m_Device, 1));
    }
    int Samples(long long frame) const
    {
        const auto& cadence = m_Props.m_AudioProps.m_FrameSeq;
        return cadence[static_cast<size_t>(frame % static_cast<long long>(cadence.size()))].m_NumSamples;
    }
    void Commit(KyFrameBuffer& output, long long frame)
    {
        for (int i = 0; i < 3; ++i)
        {
            const FbAncPlace& p = FbAncPlaces[i];
            AncPacket packet = FbAncPacket(p.m_Did, p.m_Sdid, m_Lines[i], frame, p.m_Words);
            ASSERT_EQ(NURVO_OK, output.AncAddPacket(frame, packet, p.m_Type, Stream(p))) << frame;
        }
        if (m_TimeCodes)
        {
            for (const FbAncVancPacket& p : FbAncTimeCodeAndCaptions(frame))
            {
                AncPacket packet = FbAncPacket(p.m_Did, p.m_Sdid, p.m_Line, p.m_Words);
                ASSERT_EQ(NURVO_OK, output.AncAddPacket(frame, packet, AncCode::SPACE_VANC, AncCode::STREAM_LUMA))
                    << frame;
            }
        }
        for (int group = 0; group < (m_Pcm[0].empty() ? 1 : 2); ++group)
        {
            std::vector<unsigned char> audio = Audio(frame, group);
            int size = static_cast<int>(audio.size());
            ASSERT_EQ(NURVO_OK, output.AncAddAudio(frame, audio.data(), size, FbAncFormat24, 3, FbAncGroups[group]));
            EXPECT_EQ(static_cast<int>(audio.size()), size);
        }
        ASSERT_EQ(NURVO_OK, output.AncCommit(frame)) << frame;
    }
    // The output frame whose packets a received frame carries; -1 for a
    // frame the output sent before its first commit.
    long long Check(KyFrameBuffer& input, long long received)
    {
        // Count 0 and no array: the number of matches.
        int count = 0;
        const FbAncPlace& first = FbAncPlaces[0];
        const NURVO_RESULT counted =
            input.AncGetPacket(received, first.m_Did, first.m_Sdid, nullptr, count, 6, Stream(first));
        if (count == 0)
        {
            EXPECT_EQ(NURVO_OK, counted);
            return -1;
        }
        EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, counted);
        EXPECT_EQ(1, count);
        AncPacket packets[2];
        count = 2;
        EXPECT_EQ(NURVO_OK, input.AncGetPacket(received, first.m_Did, first.m_Sdid, packets, count, 2, Stream(first)));
        EXPECT_EQ(1, count);
        const long long frame = (packets[0].m_pUserWords[0] & 0xFF) | ((packets[0].m_pUserWords[1] & 0xFF) << 8);
        for (int i = 0; i < 3; ++i)
        {
            const FbAncPlace& p = FbAncPlaces[i];
            const AncPacket expected = FbAncPacket(p.m_Did, p.m_Sdid, m_Lines[i], frame, p.m_Words);
            AncPacket got[1];
            count = 1;
            if (!m_Props.IsSd())
            {
                // The other stream holds none of them.
                int other = 0;
                EXPECT_NE(NURVO_E_BUF_TOO_SMALL, input.AncGetPacket(received, p.m_Did, p.m_Sdid, nullptr, other,
                                                                   p.m_Type, 3 - p.m_Stream));
                EXPECT_EQ(0, other) << p.m_Did;
            }
            EXPECT_EQ(NURVO_OK, input.AncGetPacket(received, p.m_Did, p.m_Sdid, got, count, p.m_Type, Stream(p)))
                << p.m_Did;
            EXPECT_EQ(1, count);
            EXPECT_EQ(p.m_Did, got[0].m_Did);
            EXPECT_EQ(p.m_Sdid, got[0].m_SdidOrDbn);
            EXPECT_EQ(m_Lines[i], got[0].m_Line);
            EXPECT_EQ(p.m_Words, got[0].m_NumUserWords) << p.m_Did;
            if (got[0].m_NumUserWords == p.m_Words)
            {
                EXPECT_EQ(0, std::memcmp(expected.m_pUserWords, got[0].m_pUserWords, p.m_Words * 2)) << p.m_Did;
            }
        }
        if (m_TimeCodes)
            CheckTimeCodeAndCaptions(input, received, frame);
        for (int group = 0; group < (m_Pcm[0].empty() ? 1 : 2); ++group)
        {
            const std::vector<unsigned char> expected = Audio(frame, group);
            std::vector<unsigned char> audio(expected.size() + 64);
            int size = static_cast<int>(audio.size()), mask = 3;
            EXPECT_EQ(NURVO_OK, input.AncGetAudio(received, audio.data(), size, FbAncFormat24, mask, FbAncGroups[group]));
            EXPECT_EQ(3, mask);
            EXPECT_EQ(static_cast<int>(expected.size()), size);
            EXPECT_EQ(0, std::memcmp(expected.data(), audio.data(), expected.size())) << frame << " group " << group;
        }
        return frame;
    }

    // Rounds of the loop (at most 12) until a number of received frames
    // carried packets: each commits the frames of the output's window ahead
    // of the one it plays and checks the input's last frame. A check answers
    // the output frame the received one carries, -1 for one the output sent
    // before its first commit.
    void RunLoop(KyFrameBuffer& output, KyFrameBuffer& input, const std::function<void(long long)>& commit,
                 const std::function<long long(long long)>& check, int frames = FbAncChecked)
    {
        long long next = -1, lastSent = -1;
        int checked = 0;
        for (int round = 0; round < 12 && checked < frames; ++round)
        {
            long long first = 0, last = 0;
            ASSERT_EQ(NURVO_OK, output.WaitFrame(first, last));
            // The first round from the frame two ahead of the one playing.
            const long long from = next < 0 ? std::min(first + 2, last - 1) : std::max(next, first + 1);
            for (long long frame = from; frame <= last; ++frame)
                ASSERT_NO_FATAL_FAILURE(commit(frame));
            next = last + 1;
            ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
            const long long sent = check(last);
            if (sent < 0)
            {
                ASSERT_LT(lastSent, 0) << "a frame without packets after one with";
                continue;
            }
            if (lastSent >= 0)
            {
                EXPECT_GT(sent, lastSent);
            }
            lastSent = sent;
            ++checked;
        }
        EXPECT_EQ(frames, checked);
    }

    // The time code and caption packets of a received frame: the user words
    // and checksum through the cache, the whole packet word for word on its
    // raw line, and GStreamer's parser reading it with the same DID, SDID,
    // data count and data.
    void CheckTimeCodeAndCaptions(KyFrameBuffer& input, long long received, long long frame)
    {
        const std::vector<FbAncVancPacket> sent = FbAncTimeCodeAndCaptions(frame);
        FbAncBuffer raw(sent.size() * FbAncVancWords * 2);
        int size = static_cast<int>(sent.size()) * FbAncVancWords * 2;
        ASSERT_EQ(NURVO_OK, input.AncReadRaw(received, raw.Data(), size, 128, FbAncTcLine,
                                             static_cast<int>(sent.size()), AncCode::SPACE_VANC, false));
        ASSERT_EQ(static_cast<int>(sent.size()) * FbAncVancWords * 2, size);
        for (size_t i = 0; i < sent.size(); ++i)
        {
            const FbAncVancPacket& p = sent[i];
            SCOPED_TRACE(p.m_Did);
            const int numWords = static_cast<int>(p.m_Words.size());
            const AncTest::Words whole = AncTest::Packet(p.m_Did, p.m_Sdid, p.m_Words);
            AncPacket got[1];
            int count = 1;
            EXPECT_EQ(NURVO_OK, input.AncGetPacket(received, p.m_Did, p.m_Sdid, got, count, AncCode::SPACE_VANC,
                                                   AncCode::STREAM_LUMA));
            ASSERT_EQ(1, count);
            EXPECT_EQ(p.m_Line, got[0].m_Line);
            EXPECT_EQ(whole.back() & 0x1FF, got[0].m_Checksum);
            ASSERT_EQ(numWords, got[0].m_NumUserWords);
            EXPECT_TRUE(std::equal(p.m_Words.begin(), p.m_Words.end(), got[0].m_pUserWords));

            const uint16_t* line = reinterpret_cast<const uint16_t*>(raw.Data()) + i * FbAncVancWords;
            ASSERT_EQ(FbAncTcLine + static_cast<int>(i), p.m_Line);
            AncTest::Words luma;
            for (int k = AncCode::STREAM_LUMA - 1; k < FbAncVancWords; k += 2)
                luma.push_back(line[k]);
            EXPECT_NE(luma.end(), std::search(luma.begin(), luma.end(), whole.begin(), whole.end()))
                << "the packet's words on line " << p.m_Line;
            if (!m_Gst)
                continue;
#if defined(NURVO_HAVE_GSTVIDEO)
            AncTest::GstLineParser gst(FbAncVancWords / 2);
            ASSERT_TRUE(gst.IsValid());
            AncTest::GstPacket expected{p.m_Did, p.m_Sdid, {}};
            for (uint16_t w : p.m_Words)
                expected.m_Data.push_back(static_cast<uint8_t>(w & 0xFF));
            EXPECT_EQ(std::vector<AncTest::GstPacket>{expected}, gst.Parse(line, FbAncVancWords))
                << "GStreamer on line " << p.m_Line;
#endif
        }
    }

    // The samples of a frame in an audio group: FFmpeg's sine when the test
    // made it, else random ones.
    std::vector<unsigned char> Audio(long long frame, int group) const
    {
        if (m_Pcm[group].empty())
            return FbAncAudio(frame, Samples(frame), m_Props.IsSd());
        const size_t bytes = static_cast<size_t>(Samples(frame)) * 2 * 3;
        const size_t chunks = m_Pcm[group].size() / bytes;
        const size_t at = static_cast<size_t>(frame % static_cast<long long>(chunks)) * bytes;
        return std::vector<unsigned char>(m_Pcm[group].begin() + static_cast<long>(at),
                                          m_Pcm[group].begin() + static_cast<long>(at + bytes));
    }

    KyDevice m_Device;
    MxFramePropsSdi m_Props;
    int m_Lines[3] = {};
    std::vector<unsigned char> m_Pcm[2];
    bool m_TimeCodes = false;       // 1080i50 frames carry a time code and captions
    bool m_Gst = false;             // GStreamer's parser reads them too
};

TEST_F(FrameBufAncTest, PacketsAndAudioCommittedToAnOutputComeBackFromItsInput)
{
    constexpr int IOSTD = 1, FRACMODE = 14, TRUE_CODE = 18, FALSE_CODE = 19;
    const FbAncStandard standards[] = {
        {40, 67, {10, 15, 580}, false},        // 1080i50: VANC of field 2
        {40, 86, {10, 15, 747}, true},         // 720p59.94: VANC behind the video
        {47, 89, {10, 15, 320}, false},        // 625i50, one stream
    };
    for (const FbAncStandard& standard : standards)
    {
        SCOPED_TRACE(standard.m_SubValue);
        KyVideoStandard vidStd;
        vidStd.m_VidStd = standard.m_SubValue;
        ASSERT_TRUE(m_Props.Init(vidStd));
        std::memcpy(m_Lines, standard.m_Lines, sizeof(m_Lines));
        KyFrameBuffer output, input;
        ASSERT_EQ(NURVO_OK, output.AttachToOutput(&m_Device, 5, 0));
        ASSERT_EQ(NURVO_OK, input.AttachToInput(&m_Device, 1));
        ASSERT_EQ(NURVO_OK, output.SetIoConfig(IOSTD, standard.m_Value, standard.m_SubValue, -1, -1));
        ASSERT_EQ(NURVO_OK, input.SetIoConfig(IOSTD, standard.m_Value, standard.m_SubValue, -1, -1));
        ASSERT_EQ(NURVO_OK, output.SetIoConfig(FRACMODE, standard.m_Fractional ? TRUE_CODE : FALSE_CODE, -1, -1, -1));
        ASSERT_EQ(NURVO_OK, output.Start(true));
        ASSERT_EQ(NURVO_OK, input.Start(true));
        ASSERT_NO_FATAL_FAILURE(RunLoop(
            output, input, [&](long long frame) { Commit(output, frame); },
            [&](long long received) { return Check(input, received); }));
        EXPECT_EQ(NURVO_OK, input.Start(false));
        EXPECT_EQ(NURVO_OK, output.Start(false));
    }
}

// A hundred 1080i50 frames of output 5, each committed with its packets, an
// ST 12-2 time code, an ST 334-2 caption packet and two audio groups of
// FFmpeg's sine (1,920 24-bit samples of two channels a frame), come back
// from input 1 in a row: every packet with its words and line, the time code
// and captions word for word and read by GStreamer's parser, the samples bit
// for bit.
TEST_F(FrameBufAncTest, PacketsTimeCodeCaptionsAndTwoSineGroupsOnAHundredFrames)
{
    // A frame period is some ten times the processor time a frame takes (the
    // commit and the checks, 30 ms; a sanitized build ten times that), and
    // the writer's five frames ahead span 1.6 s.
#ifdef NDEBUG
    constexpr const char* Clock = "0.125";
    constexpr int Frames = 100;
#else
    constexpr const char* Clock = "0.02";
    constexpr int Frames = 4;
#endif
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=sine", "filter=amerge"}));
    constexpr int Chunks = 25;      // frames of sound, looped
    const char* tones[2][2] = {{"440", "1000"}, {"660", "1500"}};
    for (int group = 0; group < 2; ++group)
    {
        m_Pcm[group] = CommandOutput(std::string("ffmpeg -v error -f lavfi -i sine=frequency=") + tones[group][0] +
                                     ":sample_rate=48000 -f lavfi -i sine=frequency=" + tones[group][1] +
                                     ":sample_rate=48000 -filter_complex amerge=inputs=2 -t 1 -f s24le -");
        ASSERT_GE(m_Pcm[group].size(), size_t(Chunks) * 1920 * 6) << "ffmpeg gave no sine";
        m_Pcm[group].resize(size_t(Chunks) * 1920 * 6);
    }
    m_TimeCodes = true;
    m_Gst = OptionalPeer(FbAncHaveGst, "libgstvideo (libgstreamer-plugins-base1.0-dev) was not found at build time; "
                                       "GStreamer does not read the time code and captions");
    std::string cards = EmuControl::DefaultDescription();
    ASSERT_TRUE(ReplaceFirst(cards, "[sdi-matrix]\n", std::string("[sdi-matrix]\nvideo-clock = ") + Clock + "\n"));
    RewriteCards(cards);
    m_Device.Detach();
    ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb7Serial));
    KyFrameBuffer output, input;
    ASSERT_NO_FATAL_FAILURE(Use1080i50(output, input));
    ASSERT_EQ(NURVO_OK, output.Start(true));
    ASSERT_EQ(NURVO_OK, input.Start(true));

    // The writer commits every frame of the output's window ahead of the
    // next one to play.
    std::atomic<bool> stop{false};
    std::atomic<long long> missed{0};
    std::atomic<NURVO_RESULT> failure{NURVO_OK};
    StoppingThread writer(stop, [&] {
        long long next = -1;
        while (!stop.load())
        {
            long long first = 0, last = 0;
            const NURVO_RESULT result = output.WaitFrame(first, last);
            if (result != NURVO_OK)
            {
                failure = result;
                return;
            }
            long long from = next < 0 ? last - 1 : next;
            if (from < first + 1)
            {
                missed += first + 1 - from;
                from = first + 1;
            }
            for (long long frame = from; frame <= last; ++frame)
                Commit(output, frame);
            next = last + 1;
        }
    });
    long long next = -1, previous = -1;
    int checked = 0;
    for (int waits = 0; waits < 5 * Frames && checked < Frames && !HasFailure(); ++waits)
    {
        long long first = 0, last = 0;
        ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
        if (next >= 0)
        {
            ASSERT_GE(next, first) << "the reader fell behind the input's ring";
        }
        for (long long frame = next < 0 ? last : next; frame <= last && checked < Frames; ++frame)
        {
            SCOPED_TRACE(frame);
            const long long sent = Check(input, frame);
            if (sent < 0)
            {
                ASSERT_LT(previous, 0) << "a frame without packets after one with";
                continue;
            }
            if (previous >= 0)
            {
                ASSERT_EQ(previous + 1, sent) << "the frames committed come back in a row";
            }
            previous = sent;
            ++checked;
        }
        next = last + 1;
    }
    writer.Join();
    EXPECT_EQ(Frames, checked);
    EXPECT_EQ(0, missed.load()) << "frames the writer came too late for";
    EXPECT_EQ(NURVO_OK, failure.load());
    EXPECT_EQ(NURVO_OK, input.Start(false));
    EXPECT_EQ(NURVO_OK, output.Start(false));
}

// Every check of the packet, audio and commit operations, on an input and
// an output frame buffer each alone, before and after the start.
TEST_F(FrameBufAncTest, ChecksAndCodes)
{
    KyFrameBuffer output;
    FrameBufImpl input;
    ASSERT_EQ(NURVO_OK, output.AttachToOutput(&m_Device, 5, 0));
    ASSERT_EQ(NURVO_OK, input.AttachToInput(&m_Device, 1));
    AncPacket packets[2];
    int count = 2, mask = 3;
    FbAncBuffer buffer(1920 * 2 * 4);
    int size = 64;
    // Before the start: cache operations are refused, a raw read reaches the
    // channel (which sizes it).
    EXPECT_EQ(NURVO_E_NOT_STARTED, input.AncGetPacket(0, 0x50, 1, packets, count, 2, 1));
    EXPECT_EQ(NURVO_E_NOT_STARTED, input.AncGetAudio(0, buffer.Data(), size, 1, mask, FbAncGroup1));
    EXPECT_EQ(NURVO_E_NOT_STARTED, input.CacheFrame(0, 128));
    EXPECT_EQ(NURVO_E_NOT_STARTED, output.AncAddPacket(0, packets[0], 2, 1));
    EXPECT_EQ(NURVO_E_NOT_STARTED, output.AncCommit(0));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, input.AncReadRaw(0, buffer.Data(), size, 128, 1, 10, 2, false));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, output.AncAddAudioStatusWord(0, buffer.Data(), 3, FbAncGroup1));

    ASSERT_EQ(NURVO_OK, output.Start(true));
    ASSERT_EQ(NURVO_OK, input.Start(true));
    long long first = 0, last = 0;
    ASSERT_EQ(NURVO_OK, output.WaitFrame(first, last));
    const long long out = last;
    ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
    const long long in = last;
    AncPacket lineless = FbAncPacket(0x50, 1, -1, 0, 4);
    AncPacket beyond = FbAncPacket(0x50, 1, 1126, 0, 4);
    AncPacket good = FbAncPacket(0x50, 1, 9, 0, 4);
    unsigned char status[24] = {};
    const struct
    {
        const char* m_Name;
        std::function<NURVO_RESULT()> m_Call;
        NURVO_RESULT m_Result;
    } cases[] = {
        {"packet, SD stream on HD", [&] { return output.AncAddPacket(out, good, 2, -1); }, NURVO_E_INVALID_STREAM},
        {"packet, stream 3", [&] { return output.AncAddPacket(out, good, 4, 3); }, NURVO_E_INVALID_STREAM},
        {"packet, type 3", [&] { return output.AncAddPacket(out, good, 3, 1); }, NURVO_E_INVALID_ANC},
        {"packet, line 1126", [&] { return output.AncAddPacket(out, beyond, 2, 1); }, NURVO_E_INVALID_LINE},
        {"packet, negative frame", [&] { return output.AncAddPacket(-1, good, 2, 1); }, NURVO_E_INVALID_FRAME},
        {"packet, no line", [&] { return output.AncAddPacket(out, lineless, 2, 1); }, NURVO_OK},
        {"packet, on the input", [&] { return input.AncAddPacket(in, good, 2, 1); }, NURVO_E_NOT_ATTACHED},
        {"audio, format 3", [&] { size = 15360; return output.AncAddAudio(out, buffer.Data(), size, 3, 3, FbAncGroup1); },
         NURVO_E_INVALID_FORMAT},
        {"audio, mask 16", [&] { return output.AncAddAudio(out, buffer.Data(), size, 2, 16, FbAncGroup1); },
         NURVO_E_INVALID_CHANNEL},
        {"audio, group 768", [&] { return output.AncAddAudio(out, buffer.Data(), size, 2, 3, 768); },
         NURVO_E_INVALID_GROUP},
        {"audio, a byte short", [&] { size = 15359; return output.AncAddAudio(out, buffer.Data(), size, 2, 3, FbAncGroup1); },
         NURVO_E_BUF_TOO_SMALL},
        {"status word", [&] { return output.AncAddAudioStatusWord(out, status, 3, FbAncGroup1); },
         NURVO_E_NOT_SUPPORTED},
        {"delete, output alone", [&] { return output.AncDelPacket(out, 0x50, 1, 1, -1, 2, 1, 1); },
         NURVO_E_NOT_ATTACHED},
        {"delete audio, group 0", [&] { return output.AncDelAudio(out, 0, 1); }, NURVO_E_INVALID_GROUP},
        {"clear, output alone", [&] { return output.AncClear(out, 2, 1); }, NURVO_E_NOT_ATTACHED},
        {"get, output alone", [&] { return output.AncGetPacket(out, 0x50, 1, packets, count, 2, 1); },
         NURVO_E_NOT_ATTACHED},
        {"commit, negative frame", [&] { return output.AncCommit(-1); }, NURVO_E_INVALID_FRAME},
        {"commit, on the input", [&] { return input.AncCommit(in); }, NURVO_E_NOT_ATTACHED},
        {"get, negative frame", [&] { return input.AncGetPacket(-1, 0x50, 1, packets, count, 2, 1); },
         NURVO_E_INVALID_FRAME},
        {"get, no array", [&] { count = 1; return input.AncGetPacket(in, 0x50, 1, nullptr, count, 2, 1); },
         NURVO_E_INVALID_BUF},
        {"get, mask 8", [&] { count = 2; return input.AncGetPacket(in, 0x50, 1, packets, count, 8, 1); },
         NURVO_E_INVALID_ARG},
        {"get audio, no buffer", [&] { return input.AncGetAudio(in, nullptr, size, 1, mask, FbAncGroup1); },
         NURVO_E_INVALID_BUF},
        {"get audio, format 3", [&] { return input.AncGetAudio(in, buffer.Data(), size, 3, mask, FbAncGroup1); },
         NURVO_E_INVALID_FORMAT},
        {"get audio, mask 16", [&] { mask = 16; return input.AncGetAudio(in, buffer.Data(), size, 1, mask, FbAncGroup1); },
         NURVO_E_INVALID_CHANNEL},
        {"get audio, group 1", [&] { mask = 3; return input.AncGetAudio(in, buffer.Data(), size, 1, mask, 1); },
         NURVO_E_INVALID_GROUP},
        {"get, black frame", [&] { count = 0; return input.AncGetPacket(in, 0x50, 1, nullptr, count, 6, 1); },
         NURVO_OK},
        // The ring of one cache: the frame before the highest cached one
        // is gone.
        {"get, older frame", [&] { count = 0; return input.AncGetPacket(in - 1, 0x50, 1, nullptr, count, 6, 1); },
         NURVO_E_INVALID_FRAME},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Result, c.m_Call()) << c.m_Name;
    // The first HANC line has room in the chroma stream.
    EXPECT_EQ(1, lineless.m_Line);
    EXPECT_EQ(15360, size);     // 1920 samples of two 4-byte channels
    EXPECT_EQ(in, input.HighestCachedFrame());
    // A stop forgets every cached frame and keeps the ring's length.
    ASSERT_EQ(NURVO_OK, input.Start(false));
    EXPECT_EQ(-1, input.HighestCachedFrame());
    EXPECT_EQ(1, input.CacheListLength());
    EXPECT_EQ(NURVO_OK, output.Start(false));
}

// Raw HANC and VANC: the sizes of the areas and their line checks, and a
// packet written into a VANC line of output 5 read back from input 1.
TEST_F(FrameBufAncTest, RawAreas)
{
    KyFrameBuffer output, input;
    ASSERT_EQ(NURVO_OK, output.AttachToOutput(&m_Device, 5, 0));
    ASSERT_EQ(NURVO_OK, input.AttachToInput(&m_Device, 1));
    ASSERT_EQ(NURVO_OK, output.Start(true));
    ASSERT_EQ(NURVO_OK, input.Start(true));

    // VANC line 12 of field 1, both streams: a packet in the luma stream.
    std::vector<uint16_t> line(3840);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = (i % 2) == 0 ? 0x200 : 0x040;
    const AncTest::Words packet = AncTest::Packet(0x61, 0x02, {AncTest::Par(1), AncTest::Par(2), AncTest::Par(3)});
    for (size_t i = 0; i < packet.size(); ++i)
        line[1 + 2 * i] = packet[i];
    FbAncBuffer written(line.size() * 2);
    std::memcpy(written.Data(), line.data(), line.size() * 2);
    long long first = 0, last = 0;
    ASSERT_EQ(NURVO_OK, output.WaitFrame(first, last));
    ASSERT_GE(last, first + 4);
    for (long long frame = first + 1; frame <= last; ++frame)
    {
        int size = 3840 * 2;
        ASSERT_EQ(NURVO_OK, output.AncWriteRaw(frame, written.Data(), size, 128, 12, 1, 4, false)) << frame;
    }
    // Three frames after the writes the input holds one of the written
    // frames (the output runs ahead of the input it feeds).
    ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
    const long long afterWrites = last;
    while (last < afterWrites + 3)
        ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));

    FbAncBuffer buffer(1125 * 1440 * 2);
    const struct
    {
        unsigned char* m_Buffer;
        int m_Format, m_Start, m_Lines, m_Type;
        bool m_Flag;
        NURVO_RESULT m_Result;
        int m_Size;
    } cases[] = {
        {buffer.Data() + 16, 128, 1, 1, 2, false, NURVO_E_INVALID_BUF, 0},
        {buffer.Data(), 48, 1, 1, 2, false, NURVO_E_INVALID_FORMAT, 0},
        {buffer.Data(), 128, 1, 1, 3, false, NURVO_E_INVALID_ANC, 0},
        {buffer.Data(), 128, 1, -1, 4, false, NURVO_E_INVALID_LINE, 0},
        {buffer.Data(), 128, 21, 1, 4, false, NURVO_E_INVALID_LINE, 0},       // active video
        {buffer.Data(), 128, 1126, 1, 2, false, NURVO_E_INVALID_LINE, 0},
        {buffer.Data(), 128, 1, -1, 2, false, NURVO_OK, 3186016},              // to the frame's end
        {buffer.Data(), 128, 1000, -1, 2, true, NURVO_OK, 126 * 1440 * 2},     // from EAV to SAV
        {buffer.Data(), 64, 1, 20, 4, false, NURVO_OK, 20 * 4800},
        {buffer.Data(), 128, 1, 20, 4, true, NURVO_OK, 20 * 3848 * 2},         // SAV and the area
    };
    for (const auto& c : cases)
    {
        int size = 1125 * 1440 * 2;
        EXPECT_EQ(c.m_Result, input.AncReadRaw(last, c.m_Buffer, size, c.m_Format, c.m_Start, c.m_Lines, c.m_Type,
                                               c.m_Flag))
            << c.m_Format << " " << c.m_Start << " " << c.m_Type;
        if (c.m_Result == NURVO_OK)
        {
            EXPECT_EQ(c.m_Size, size) << c.m_Start;
        }
    }
    // The line as written, with the checksum it carried.
    int size = 3840 * 2;
    ASSERT_EQ(NURVO_OK, input.AncReadRaw(last, buffer.Data(), size, 128, 12, 1, 4, false));
    EXPECT_EQ(0, std::memcmp(written.Data(), buffer.Data(), 3840 * 2));
    // The input has no output to write to.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, input.AncWriteRaw(last, buffer.Data(), size, 128, 12, 1, 4, false));
    EXPECT_EQ(NURVO_OK, input.Start(false));
    EXPECT_EQ(NURVO_OK, output.Start(false));
}

// The payload identifier given at the start of an output arrives on its
// input in both fields, in the luma stream; an output started without one
// sends no such packet.
TEST_F(FrameBufAncTest, OutputInsertsThePayloadIdentifierGivenAtStart)
{
    constexpr unsigned Vpid = 0x2001C685;        // 1080i50, 4:2:2 10-bit (byte 1 in bits 0-7)
    for (const unsigned vpid : {Vpid, 0u})
    {
        SCOPED_TRACE(vpid);
        FrameBufImpl output;
        KyFrameBuffer input;
        ASSERT_EQ(NURVO_OK, output.AttachToOutput(&m_Device, 5, 0));
        ASSERT_EQ(NURVO_OK, input.AttachToInput(&m_Device, 1));
        ASSERT_EQ(NURVO_OK, output.Start(true, -1, static_cast<int>(vpid), 0, 0));
        ASSERT_EQ(NURVO_OK, input.Start(true));
        long long first = 0, last = 0;
        for (int tries = 0; tries < 20 && last < 2; ++tries)
            ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
        ASSERT_GE(last, 2);
        AncPacket packets[3];
        int count = 3;
        ASSERT_EQ(NURVO_OK, input.AncGetPacket(last, 0x41, 0x01, packets, count, 2, 2));
        if (vpid == 0)
        {
            EXPECT_EQ(0, count);
        }
        else
        {
            ASSERT_EQ(2, count);
            EXPECT_EQ(10, packets[0].m_Line);
            EXPECT_EQ(572, packets[1].m_Line);
            for (int i = 0; i < count; ++i)
            {
                ASSERT_EQ(4, packets[i].m_NumUserWords);
                unsigned got = 0;
                for (int k = 0; k < 4; ++k)
                    got |= (packets[i].m_pUserWords[k] & 0xFFu) << (8 * k);
                EXPECT_EQ(vpid, got);
            }
            count = 3;
            ASSERT_EQ(NURVO_OK, input.AncGetPacket(last, 0x41, 0x01, packets, count, 2, 1));
            EXPECT_EQ(0, count);
        }
        EXPECT_EQ(NURVO_OK, input.Start(false));
        EXPECT_EQ(NURVO_OK, output.Start(false));
    }
}

// The input reports the channel status of the audio embedded in the frame it
// received last: the two channels committed, each with the whole block the
// builder embeds.
TEST_F(FrameBufAncTest, InputReportsTheChannelStatusOfItsEmbeddedAudio)
{
    KyFrameBuffer output, input;
    ASSERT_NO_FATAL_FAILURE(Use1080i50(output, input));
    IOrbHal* hal = dynamic_cast<IOrbHal*>(m_Device.m_pDevice->GetKyHal());
    ASSERT_NE(nullptr, hal);
    std::vector<KyAudChanStatus> status;
    ASSERT_EQ(NURVO_OK, hal->GetAudChanStatus(0, status));
    EXPECT_TRUE(status.empty());
    ASSERT_EQ(NURVO_OK, output.Start(true));
    ASSERT_EQ(NURVO_OK, input.Start(true));
    long long next = -1;
    for (int round = 0; round < 12 && status.empty(); ++round)
    {
        long long first = 0, last = 0;
        ASSERT_EQ(NURVO_OK, output.WaitFrame(first, last));
        for (long long frame = next < 0 ? last - 1 : std::max(next, first + 1); frame <= last; ++frame)
            Commit(output, frame);
        next = last + 1;
        ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
        ASSERT_EQ(NURVO_OK, hal->GetAudChanStatus(0, status));
    }
    ASSERT_EQ(2u, status.size());
    for (int i = 0; i < 2; ++i)
    {
        const KyAudChanStatus& channel = status[static_cast<size_t>(i)];
        EXPECT_EQ(i, channel.m_ChanIdx);
        EXPECT_TRUE(channel.m_Valid);
        EXPECT_EQ(1, channel.m_Kind);
        ASSERT_EQ(24, channel.m_DataLength);
        EXPECT_EQ(0, std::memcmp(AncBuilder::HD_AUDIO_STATUS_WORD, channel.m_Data, 24));
    }
    // An output port answers no channels.
    ASSERT_EQ(NURVO_OK, hal->GetAudChanStatus(4, status));
    EXPECT_TRUE(status.empty());
    EXPECT_EQ(NURVO_OK, input.Start(false));
    EXPECT_EQ(NURVO_OK, output.Start(false));
}

// Packets added without a line on 1080i50 frames of output 5, and packets on
// the last line, as input 1 receives them.
class FrameBufAncNoLineTest : public FrameBufAncTest
{
protected:
    // A packet placed in a stream of an area: the line given (-1 none) and
    // the line it must go out on.
    struct Placed
    {
        int m_Did, m_Type, m_Stream, m_Words, m_Given, m_Line;
    };
    // Line 1 of VANC carries seven 255-word packets in the luma stream
    // (1,834 of its 1,920 words); the packets without a line then take the
    // first line with room for them: 107 words go to line 2, 57 words still
    // fit line 1, 47 words go to line 2 behind the first. The first HANC
    // line has room in both streams. Line 1125 is the last of both areas.
    static constexpr int Fillers = 7;
    static constexpr int FillerDid = 0x60;
    static constexpr int FillerWords = 255;
    static const std::vector<Placed>& Packets()
    {
        static const std::vector<Placed> placed = {
            {0x62, AncCode::SPACE_HANC, AncCode::STREAM_LUMA, 9, -1, 1},
            {0x63, AncCode::SPACE_VANC, AncCode::STREAM_LUMA, 100, -1, 2},
            {0x64, AncCode::SPACE_VANC, AncCode::STREAM_LUMA, 50, -1, 1},
            {0x65, AncCode::SPACE_VANC, AncCode::STREAM_LUMA, 40, -1, 2},
            {0x66, AncCode::SPACE_HANC, AncCode::STREAM_CHROMA, 30, -1, 1},
            {0x67, AncCode::SPACE_VANC, AncCode::STREAM_LUMA, 200, 1125, 1125},
            {0x68, AncCode::SPACE_HANC, AncCode::STREAM_LUMA, 20, 1125, 1125},
        };
        return placed;
    }

    void CommitNoLine(KyFrameBuffer& output, long long frame)
    {
        for (int i = 0; i < Fillers; ++i)
        {
            AncPacket filler = FbAncPacket(FillerDid, i, 1, frame, FillerWords);
            ASSERT_EQ(NURVO_OK, output.AncAddPacket(frame, filler, AncCode::SPACE_VANC, AncCode::STREAM_LUMA));
        }
        for (const Placed& p : Packets())
        {
            AncPacket packet = FbAncPacket(p.m_Did, 1, p.m_Given, frame, p.m_Words);
            ASSERT_EQ(NURVO_OK, output.AncAddPacket(frame, packet, p.m_Type, p.m_Stream)) << p.m_Did;
            EXPECT_EQ(p.m_Line, packet.m_Line) << "the line written back for " << p.m_Did;
        }
        ASSERT_EQ(NURVO_OK, output.AncCommit(frame)) << frame;
    }

    // The output frame a received frame carries (-1 for one sent before
    // the first commit): every packet on its line with its words, and
    // GStreamer's parser finding the VANC packets on their raw lines.
    long long CheckNoLine(KyFrameBuffer& input, long long received)
    {
        // The first filler tells the frame.
        AncPacket got[Fillers + 1];
        int count = Fillers + 1;
        EXPECT_EQ(NURVO_OK, input.AncGetPacket(received, FillerDid, 0, got, count, AncCode::SPACE_VANC,
                                               AncCode::STREAM_LUMA));
        if (count == 0)
            return -1;
        EXPECT_EQ(1, count);
        EXPECT_EQ(1, got[0].m_Line);
        const long long frame = (got[0].m_pUserWords[0] & 0xFF) | ((got[0].m_pUserWords[1] & 0xFF) << 8);
        for (const Placed& p : Packets())
        {
            SCOPED_TRACE(p.m_Did);
            count = Fillers + 1;
            EXPECT_EQ(NURVO_OK, input.AncGetPacket(received, p.m_Did, 1, got, count, 6, p.m_Stream));
            EXPECT_EQ(1, count) << "packets of the DID received";
            if (count != 1)
                continue;
            EXPECT_EQ(p.m_Line, got[0].m_Line);
            const AncPacket sent = FbAncPacket(p.m_Did, 1, p.m_Line, frame, p.m_Words);
            EXPECT_EQ(p.m_Words, got[0].m_NumUserWords);
            if (got[0].m_NumUserWords == p.m_Words)
            {
                EXPECT_EQ(0, std::memcmp(sent.m_pUserWords, got[0].m_pUserWords, 2 * p.m_Words));
            }
        }
        if (m_Gst)
            CheckVancLinesWithGst(input, received, frame);
        return frame;
    }

    void CheckVancLinesWithGst(KyFrameBuffer& input, long long received, long long frame)
    {
#if defined(NURVO_HAVE_GSTVIDEO)
        for (int line : {1, 2, 1125})
        {
            SCOPED_TRACE(line);
            std::vector<AncTest::GstPacket> expected;
            auto add = [&](int did, int sdid, int words) {
                const AncPacket sent = FbAncPacket(did, sdid, line, frame, words);
                AncTest::GstPacket g{did, sdid, {}};
                for (int i = 0; i < words; ++i)
                    g.m_Data.push_back(static_cast<uint8_t>(sent.m_pUserWords[i] & 0xFF));
                expected.push_back(g);
            };
            if (line == 1)
                for (int i = 0; i < Fillers; ++i)
                    add(FillerDid, i, FillerWords);
            for (const Placed& p : Packets())
                if (p.m_Type == AncCode::SPACE_VANC && p.m_Line == line)
                    add(p.m_Did, 1, p.m_Words);
            FbAncBuffer raw(FbAncVancWords * 2);
            int size = FbAncVancWords * 2;
            ASSERT_EQ(NURVO_OK, input.AncReadRaw(received, raw.Data(), size, 128, line, 1, AncCode::SPACE_VANC, false));
            ASSERT_EQ(FbAncVancWords * 2, size);
            AncTest::GstLineParser gst(FbAncVancWords / 2);
            ASSERT_TRUE(gst.IsValid());
            EXPECT_EQ(expected, gst.Parse(reinterpret_cast<const uint16_t*>(raw.Data()), FbAncVancWords));
        }
#else
        (void)input;
        (void)received;
        (void)frame;
#endif
    }
};

TEST_F(FrameBufAncNoLineTest, PacketsWithoutALineGoOutOnTheFirstLineWithRoom)
{
    m_Gst = OptionalPeer(FbAncHaveGst, "libgstvideo (libgstreamer-plugins-base1.0-dev) was not found at build time; "
                                       "GStreamer does not read the placed packets");
    KyFrameBuffer output, input;
    ASSERT_NO_FATAL_FAILURE(Use1080i50(output, input));
    ASSERT_EQ(NURVO_OK, output.Start(true));
    ASSERT_EQ(NURVO_OK, input.Start(true));
    // The placement is the same in every frame: one received frame tells.
    ASSERT_NO_FATAL_FAILURE(RunLoop(
        output, input, [&](long long frame) { CommitNoLine(output, frame); },
        [&](long long received) { return CheckNoLine(input, received); }, 1));
    EXPECT_EQ(NURVO_OK, input.Start(false));
    EXPECT_EQ(NURVO_OK, output.Start(false));
}

// A packet without a line that no line of its area has room for is refused
// and leaves the frame's cache and the caller's packet as they were; one
// that the first line still holds goes there.
TEST_F(FrameBufAncNoLineTest, APacketNoLineHasRoomForIsRefusedAndNothingIsStored)
{
    FrameBufImpl output;
    KyFrameBuffer input;
    ASSERT_NO_FATAL_FAILURE(Use1080i50(output, input));
    ASSERT_EQ(NURVO_OK, output.Start(true));
    long long first = 0, last = 0;
    ASSERT_EQ(NURVO_OK, output.WaitFrame(first, last));
    const long long frame = last;
    int stored = 0;
    for (int line = 1; line <= m_Props.NumLines(); ++line)
    {
        if (!m_Props.IsVancLine(line))
            continue;
        for (int i = 0; i < Fillers; ++i, ++stored)
        {
            AncPacket filler = FbAncPacket(FillerDid, i, line, frame, FillerWords);
            ASSERT_EQ(NURVO_OK, output.AncAddPacket(frame, filler, AncCode::SPACE_VANC, AncCode::STREAM_LUMA));
        }
    }
    auto packetsStored = [&] {
        int n = 0;
        for (const auto& entry : output.CacheFor(frame)->m_NewPackets)
            n += static_cast<int>(entry.second.size());
        return n;
    };
    ASSERT_EQ(stored, packetsStored());
    // 107 words: no VANC line of the luma stream has room left.
    AncPacket tooLong = FbAncPacket(0x63, 1, -1, frame, 100);
    EXPECT_EQ(NURVO_E_BUF_TOO_LARGE, output.AncAddPacket(frame, tooLong, AncCode::SPACE_VANC, AncCode::STREAM_LUMA));
    EXPECT_EQ(-1, tooLong.m_Line);
    EXPECT_EQ(stored, packetsStored());
    // The chroma stream of the same lines is empty.
    EXPECT_EQ(NURVO_OK, output.AncAddPacket(frame, tooLong, AncCode::SPACE_VANC, AncCode::STREAM_CHROMA));
    EXPECT_EQ(1, tooLong.m_Line);
    // 57 words fit the 86 each luma line has left.
    AncPacket fits = FbAncPacket(0x64, 1, -1, frame, 50);
    EXPECT_EQ(NURVO_OK, output.AncAddPacket(frame, fits, AncCode::SPACE_VANC, AncCode::STREAM_LUMA));
    EXPECT_EQ(1, fits.m_Line);
    EXPECT_EQ(stored + 2, packetsStored());
    EXPECT_EQ(NURVO_OK, output.AncCommit(frame));
    EXPECT_EQ(NURVO_OK, output.Start(false));
}

class FrameBufAncUsbTest : public EmulationFixture
{
};

// The cache every ancillary operation works on is the one the input frame
// was read into: the USB input's own slot cache, not the list's entry.
TEST_F(FrameBufAncUsbTest, OperationsUseTheSlotCacheOfTheInputFrame)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_625I50);
    std::string card = EmuDefaultYulHdCard();
    ASSERT_TRUE(ReplaceFirst(card, "io-config = IOSTD HDSDI 1080I50", "io-config = IOSTD SDI 625I50"));
    card += "sdi-input-std = " + std::to_string(NURVO_VIDSTD_625I50) + "\nvideo-clock = 0.1\nsdi-input = input.raw\n";
    WriteCards(card);
    const std::vector<uint16_t> frame = HdUsbTestFrame(props, 1);
    std::ofstream(PathOf("input.raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.data()), static_cast<long>(2 * frame.size()));
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(4700352000056));
    {
        FrameBufImpl buffer;
        ASSERT_EQ(NURVO_OK, buffer.AttachToInput(&device, 1));
        long long mode = 0;
        ASSERT_EQ(NURVO_OK, buffer.SetRxMode(0x10003, mode));
        ASSERT_EQ(NURVO_OK, buffer.Start(true));
        long long first = -1, last = -1;
        for (int tries = 0; tries < 400 && last < 2; tries++)
            buffer.WaitFrame(first, last);
        ASSERT_GE(last, 2);
        int count = 0;
        EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, buffer.AncGetPacket(last, 0x41, 0x01, nullptr, count, 2, -1));
        EXPECT_EQ(props.NumLines() / 7, count);

        HdChannelUsb* usb = dynamic_cast<HdChannelUsb*>(buffer.InputChannel());
        ASSERT_NE(nullptr, usb);
        IAncCache* cache = buffer.CacheFor(last);
        ASSERT_NE(nullptr, cache);
        EXPECT_EQ(usb->GetAncCache(last), cache);
        EXPECT_EQ(last, cache->m_Frame);
        EXPECT_EQ(static_cast<size_t>(count), cache->m_Toc.GetPackets(0x41, 0x01, 2, -1).size());
        EXPECT_EQ(nullptr, buffer.CacheFor(-1));
        count = 0;
        EXPECT_EQ(NURVO_E_INVALID_FRAME, buffer.AncGetPacket(-1, 0x41, 0x01, nullptr, count, 2, -1));
        ASSERT_EQ(NURVO_OK, buffer.Start(false));
        buffer.Detach();
    }
    device.Detach();
}

} // namespace
