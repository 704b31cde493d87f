/*
 * Checks the ancillary data types of SD video (video index, VITC time code and aspect-ratio
 * signalling) together with the channel-status CRC of the audio data. Two bit-serial helpers
 * compute the CRCs straight from their definitions, and the tests compare the library's bytes with
 * them; one further test sends random blocks through Python's crcmod. The field tests write a
 * value, read it back and then confirm that neighbouring bits and refused values changed nothing.
 * The random generators have fixed seeds, so a failure repeats on the next run.
 */
#include "Nurvo.h"

#include "PeerCheck.h"
#include "PeerProgram.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Shifts the data through an eight-bit register most significant bit first, starting from 0xFF and
// applying 0x1D whenever the outgoing bit differs from the data bit. There is no final xor, so n =
// 0 returns 0xFF.
unsigned char AuxBitSerialCrc8(const unsigned char* data, int n)
{
    unsigned crc = 0xFF;
    for (int i = 0; i < n; i++)
        for (int b = 7; b >= 0; b--)
        {
            // For a first byte of 0x80 the register's top bit and the data bit are both 1, so top
            // is 0 and 0xFF simply becomes 0xFE.
            const unsigned top = ((crc >> 7) ^ (data[i] >> b)) & 1;
            // The mask keeps the register at eight bits; without it crc >> 7 would bring older
            // bits into the comparison.
            crc = (crc << 1) & 0xFF;
            if (top)
                crc ^= 0x1D;
        }
    return static_cast<unsigned char>(crc);
}

// The VITC CRC written from its definition: x^8 + 1 over the 90 bits as
// sent (sync 1 0, eight data bits least significant first; then sync 1 0).
int VitcCrcBySerialisation(const std::vector<unsigned char>& raw)
{
    // Needs at least eight entries. raw[8] is not read, so callers can pass the full nine-byte
    // code and compare the result with its last byte. The list grows to 8 x 10 + 2 = 82 bits.
    std::vector<int> bits;
    for (int i = 0; i < 8; i++)
    {
        bits.push_back(1);
        bits.push_back(0);
        for (int b = 0; b < 8; b++)
            bits.push_back((raw[i] >> b) & 1);
    }
    bits.push_back(1);
    bits.push_back(0);
    // x^8 + 1: each output bit is the xor of the input bit and the bit
    // eight places earlier in the running sum.
    int reg[8] = {};
    for (int b : bits)
    {
        // reg[0] is the output from eight steps ago. After 82 bits it holds the xor of bits 2, 10,
        // 18 and so on up to 74, which becomes bit 0 of the CRC.
        const int fb = reg[0] ^ b;
        for (int i = 0; i < 7; i++)
            reg[i] = reg[i + 1];
        reg[7] = fb;
    }
    int crc = 0;
    for (int i = 0; i < 8; i++)
        crc |= reg[i] << i;
    return crc;
}

TEST(KyMxSdVideoIndex, FieldsKeepTheirNeighbours)
{
    KyMxSdVideoIndex vi;
    // Bit 7 belongs to neither field set below, so it must survive both setters: 0x80 | 0x50 | 5 =
    // 0xD5.
    vi.m_Data[0] = 0x80;
    ASSERT_EQ(NURVO_OK, vi.SetScanningSystem(5));
    ASSERT_EQ(NURVO_OK, vi.SetAfd(10));
    EXPECT_EQ(0x80 | (10 << 3) | 5, vi.m_Data[0]);
    // Four bits hold 0 to 15; a value on either side is refused and must leave the byte as it was.
    EXPECT_EQ(NURVO_E_INVALID_ARG, vi.SetAfd(16));
    EXPECT_EQ(NURVO_E_INVALID_ARG, vi.SetAfd(-1));
    EXPECT_EQ(0x80 | (10 << 3) | 5, vi.m_Data[0]);

    // Pairs a setter and its getter with the field's largest value. The byte number is used only
    // in the failure message.
    struct Case
    {
        NURVO_RESULT (KyMxSdVideoIndex::*set)(int);
        NURVO_RESULT (KyMxSdVideoIndex::*get)(int&) const;
        int max;
        int byte;
    };
    const Case cases[] = {
        {&KyMxSdVideoIndex::SetScanningSystem, &KyMxSdVideoIndex::GetScanningSystem, 7, 0},
        {&KyMxSdVideoIndex::SetAfd, &KyMxSdVideoIndex::GetAfd, 15, 0},
        {&KyMxSdVideoIndex::SetSignalForm, &KyMxSdVideoIndex::GetSignalForm, 15, 1},
        {&KyMxSdVideoIndex::SetSamplingStructure, &KyMxSdVideoIndex::GetSamplingStructure, 15, 2},
        {&KyMxSdVideoIndex::SetColorField, &KyMxSdVideoIndex::GetColorField, 15, 12},
        {&KyMxSdVideoIndex::SetVideoFieldsFilmRates, &KyMxSdVideoIndex::GetVideoFieldsFilmRates, 15, 12},
        {&KyMxSdVideoIndex::SetFilmFrameRate, &KyMxSdVideoIndex::GetFilmFrameRate, 255, 13},
    };
    for (const Case& c : cases)
    {
        KyMxSdVideoIndex x;
        // With every bit set, a setter that clears more than its own field on the way to 0 leaves
        // a hole that the later maximum does not fill.
        std::fill(std::begin(x.m_Data), std::end(x.m_Data), 0xFF);
        ASSERT_EQ(NURVO_OK, (x.*c.set)(0));
        // No field can hold -1, so a getter that writes nothing fails the comparison with 0.
        int v = -1;
        (x.*c.get)(v);
        EXPECT_EQ(0, v);
        ASSERT_EQ(NURVO_OK, (x.*c.set)(c.max));
        (x.*c.get)(v);
        EXPECT_EQ(c.max, v);
        EXPECT_EQ(NURVO_E_INVALID_ARG, (x.*c.set)(c.max + 1));
        // Everything else of the index is untouched.
        for (int i = 0; i < 90; i++)
            EXPECT_EQ(0xFF, x.m_Data[i]) << "byte " << i << " field of byte " << c.byte;
    }
}

TEST(KyMxSdVideoIndex, PanAndScanIsSigned15Bit)
{
    KyMxSdVideoIndex vi;
    // As 15-bit two's complement these are 0x4000, 0x3FFF and 0x7FFF. Each is stored low byte
    // first, with its flag in bit 7 of the high byte: -1 with a true flag gives 0xFF, 0xFF.
    const int values[3] = {-16384, 16383, -1};
    const bool flags[3] = {true, false, true};
    ASSERT_EQ(NURVO_OK, vi.SetPanAndScan(values, flags));
    EXPECT_EQ(0x00, vi.m_Data[4]);
    EXPECT_EQ(0x40 | 0x80, vi.m_Data[5]);
    EXPECT_EQ(0xFF, vi.m_Data[6]);
    // The second value continues in byte 8 because byte 7 is the CRC slot of its group, as
    // GroupCrcs shows. Its flag is false, so bit 7 stays clear.
    EXPECT_EQ(0x3F, vi.m_Data[8]);
    EXPECT_EQ(0xFF, vi.m_Data[9]);
    EXPECT_EQ(0xFF, vi.m_Data[10]);
    int back[3];
    bool backFlags[3];
    ASSERT_EQ(NURVO_OK, vi.GetPanAndScan(back, backFlags));
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(values[i], back[i]);
        EXPECT_EQ(flags[i], backFlags[i]);
    }
    // 16384 is one above the largest 15-bit signed value. The stored 16383 must still be there
    // after the refusal.
    const int tooBig[3] = {0, 16384, 0};
    EXPECT_EQ(NURVO_E_INVALID_ARG, vi.SetPanAndScan(tooBig, flags));
    ASSERT_EQ(NURVO_OK, vi.GetPanAndScan(back, backFlags));
    EXPECT_EQ(16383, back[1]);
}

TEST(KyMxSdVideoIndex, GroupCrcs)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 20; round++)
    {
        KyMxSdVideoIndex vi;
        // Round 0 keeps the index as constructed; the other 19 rounds fill it with random bytes.
        if (round > 0)
            for (unsigned char& b : vi.m_Data)
                b = static_cast<unsigned char>(rng());
        const std::vector<unsigned char> before(vi.m_Data, vi.m_Data + 90);
        vi.UpdateCrcs();
        for (int g = 0; g < 6; g++)
        {
            // A group is three data bytes followed by their CRC, so six groups cover bytes 0 to
            // 23, and group 1 has its CRC in byte 7.
            EXPECT_EQ(AuxBitSerialCrc8(vi.m_Data + 4 * g, 3), vi.m_Data[4 * g + 3]) << g;
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(before[4 * g + i], vi.m_Data[4 * g + i]);
        }
        for (int i = 24; i < 90; i++)
            EXPECT_EQ(before[i], vi.m_Data[i]);
    }
}

// The python interpreter that has crcmod; empty when none has.
std::string PythonWithCrcmod()
{
    // The fixed path is tried before whatever python3 the search path finds. Only the exit status
    // of the import counts, so its output is discarded.
    for (const char* py : {"/usr/bin/python3", "python3"})
        if (std::system((std::string(py) + " -c 'import crcmod' >/dev/null 2>&1").c_str()) == 0)
            return py;
    return std::string();
}

// The video-index group CRCs and the AES3 channel-status CRC of random
// blocks equal crcmod's CRC-8 (polynomial 0x1D, initial 0xFF, not
// reflected).
TEST(KyMxSdVideoIndex, CrcsEqualCrcmod)
{
    const std::string python = PythonWithCrcmod();
    if (python.empty())
        NURVO_PEER_MISSING() << "python3 with crcmod (python3-crcmod) is not installed";
    std::mt19937 rng(5);
    // The two lists run in parallel: ours[i] is the library's CRC of blocks[i]. Each round adds a
    // three-byte and a 23-byte block, 200 in all.
    std::vector<std::vector<unsigned char>> blocks;
    std::vector<int> ours;
    for (int i = 0; i < 100; i++)
    {
        KyMxSdVideoIndex vi;
        for (unsigned char& b : vi.m_Data)
            b = static_cast<unsigned char>(rng());
        vi.UpdateCrcs();
        blocks.emplace_back(vi.m_Data, vi.m_Data + 3);
        ours.push_back(vi.m_Data[3]);
        KyMxAudioData audio;
        int samples[4];
        audio.m_Channels.resize(1);
        audio.m_Channels[0].m_pSamples = samples;
        KyMxAudioService s;
        s.m_Valid = true;
        s.m_Channels = {0};
        s.m_Type = static_cast<int>(rng() % 5);
        // Gives 16 to 24 bits, so the channel-status bytes vary between rounds.
        s.m_PcmNumBits = 16 + static_cast<int>(rng() % 9);
        s.m_NonPcm = (rng() & 1) != 0;
        audio.m_Services.push_back(s);
        ASSERT_EQ(NURVO_OK, audio.InitChannelStatus());
        const unsigned char* st = audio.m_Channels[0].m_Status.m_Data;
        // The CRC is byte 23 of the channel status and covers the 23 bytes before it.
        blocks.emplace_back(st, st + 23);
        ours.push_back(st[23]);
    }
    char dir[] = "/tmp/nurvo-crc8-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string in = std::string(dir) + "/blocks.txt", out = std::string(dir) + "/crcs.txt";
    {
        FILE* f = std::fopen(in.c_str(), "w");
        ASSERT_NE(nullptr, f);
        for (const auto& b : blocks)
        {
            for (unsigned char c : b)
                std::fprintf(f, "%02x", c);
            std::fprintf(f, "\n");
        }
        // Closing flushes the blocks to disk before Python opens the file.
        std::fclose(f);
    }
    // crcmod wants the polynomial with its x^8 term written out, so 0x1D becomes 0x11D. It prints
    // one decimal CRC per input line, in order.
    const std::string cmd = python + " -c 'import crcmod,sys\n"
                            "f=crcmod.mkCrcFun(0x11D, initCrc=0xFF, rev=False, xorOut=0)\n"
                            "[print(f(bytes.fromhex(l.strip()))) for l in open(sys.argv[1])]' "
                            + in + " > " + out;
    ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
    std::istringstream crcs(ReadText(out));
    for (size_t i = 0; i < ours.size(); i++)
    {
        // If the output ends early the extraction leaves -1, which no CRC equals.
        int want = -1;
        crcs >> want;
        EXPECT_EQ(want, ours[i]) << "block " << i;
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
}

TEST(KyVitcInfo, KnownCodeAndCrc)
{
    KyVitcInfo tc;
    tc.m_Hours = 12;
    tc.m_Minutes = 34;
    tc.m_Seconds = 56;
    tc.m_Frames = 20;
    std::vector<unsigned char> raw;
    ASSERT_EQ(NURVO_OK, tc.ToRaw(raw, false));
    ASSERT_EQ(9u, raw.size());
    // One decimal digit per byte, units before tens, from frames up to hours: 20 gives 0, 2 and 56
    // gives 6, 5.
    const unsigned char want[8] = {0, 2, 6, 5, 4, 3, 2, 1};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(want[i], raw[i]) << i;
    EXPECT_EQ(VitcCrcBySerialisation(raw), raw[8]);
    KyVitcInfo back;
    ASSERT_EQ(NURVO_OK, back.FromRaw(raw, false));
    EXPECT_EQ(12, back.m_Hours);
    EXPECT_EQ(34, back.m_Minutes);
    EXPECT_EQ(56, back.m_Seconds);
    EXPECT_EQ(20, back.m_Frames);

    // A single wrong CRC bit makes the code invalid, whereas a code without its ninth byte is a
    // bad argument.
    raw[8] ^= 1;
    EXPECT_EQ(NURVO_E_INVALID, back.FromRaw(raw, false));
    raw.resize(8);
    EXPECT_EQ(NURVO_E_INVALID_ARG, back.FromRaw(raw, false));
    EXPECT_EQ(0, KyVitcInfo::ComputeCrc(std::vector<unsigned char>(7)));
    // Frame 29 is the highest accepted, as the validity table shows, so 30 is refused on writing.
    tc.m_Frames = 30;
    EXPECT_EQ(NURVO_E_INVALID_ARG, tc.ToRaw(raw, false));
}

TEST(KyVitcInfo, ValidityTable)
{
    struct Case
    {
        int h, m, s, f, df, cf, fm, bgf;
        NURVO_RESULT expected;
    };
    // The second row puts every field at its upper limit; each refused row moves one field just
    // outside its range.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, NURVO_OK},
        {23, 59, 59, 29, 1, 1, 1, 7, NURVO_OK},
        {24, 0, 0, 0, 0, 0, 0, 0, NURVO_E_INVALID_ARG},
        {0, 60, 0, 0, 0, 0, 0, 0, NURVO_E_INVALID_ARG},
        {0, 0, 60, 0, 0, 0, 0, 0, NURVO_E_INVALID_ARG},
        {0, 0, 0, -1, 0, 0, 0, 0, NURVO_E_INVALID_ARG},
        {0, 0, 0, 0, 2, 0, 0, 0, NURVO_E_INVALID_ARG},
        {0, 0, 0, 0, 0, -1, 0, 0, NURVO_E_INVALID_ARG},
        {0, 0, 0, 0, 0, 0, 2, 0, NURVO_E_INVALID_ARG},
        {0, 0, 0, 0, 0, 0, 0, 8, NURVO_E_INVALID_ARG},
    };
    for (const Case& c : cases)
    {
        KyVitcInfo tc;
        tc.m_Hours = c.h;
        tc.m_Minutes = c.m;
        tc.m_Seconds = c.s;
        tc.m_Frames = c.f;
        tc.m_DropFrame = c.df;
        tc.m_ColorFrame = c.cf;
        tc.m_FieldMark = c.fm;
        tc.m_BinaryGroupFlags = c.bgf;
        EXPECT_EQ(c.expected, tc.CheckValidity()) << c.h << ":" << c.m << ":" << c.s << ":" << c.f;
        KyMxSdVitc vitc;
        vitc.m_Line = 9;
        EXPECT_EQ(c.expected, vitc.SetVitcInfo(tc));
        EXPECT_EQ(c.expected == NURVO_OK, vitc.m_Valid);
        // The line number set to 9 above is reset whether or not the time code is accepted.
        EXPECT_EQ(-1, vitc.m_Line);
    }
    // An object that was never given a time code has none to return.
    KyMxSdVitc fresh;
    KyVitcInfo out;
    EXPECT_EQ(NURVO_E_INVALID, fresh.GetVitcInfo(out));
}

// Every frame of an hour at 25 fps (625) and at 29.97 drop-frame (525),
// with random user bits and flags, survives ToRaw and FromRaw, and the CRC
// equals the serialised computation.
TEST(KyVitcInfo, AnHourOfCodesRoundTrips)
{
    std::mt19937 rng(11);
    for (bool is525 : {false, true})
    {
        const int fps = is525 ? 30 : 25;
        for (int m = 0; m < 60; m++)
            for (int s = 0; s < 60; s++)
                for (int f = 0; f < fps; f++)
                {
                    // Drop-frame counting skips numbers 0 and 1 in every minute not divisible by
                    // ten: 54 x 2 = 108 of the 108,000 numbers in the hour.
                    if (is525 && s == 0 && f < 2 && m % 10 != 0)
                        continue;   // dropped frame numbers
                    KyVitcInfo tc;
                    tc.m_Hours = 7;
                    tc.m_Minutes = m;
                    tc.m_Seconds = s;
                    tc.m_Frames = f;
                    tc.m_DropFrame = is525 ? 1 : 0;
                    tc.m_ColorFrame = rng() & 1;
                    tc.m_FieldMark = rng() & 1;
                    tc.m_BinaryGroupFlags = rng() & 7;
                    tc.m_UserBits = static_cast<int>(rng());
                    std::vector<unsigned char> raw;
                    // is525 goes to both ToRaw and FromRaw, so the code is read back under the
                    // same line standard it was written for.
                    ASSERT_EQ(NURVO_OK, tc.ToRaw(raw, is525));
                    ASSERT_EQ(VitcCrcBySerialisation(raw), raw[8]);
                    KyVitcInfo back;
                    ASSERT_EQ(NURVO_OK, back.FromRaw(raw, is525));
                    ASSERT_TRUE(back.m_Hours == tc.m_Hours && back.m_Minutes == m && back.m_Seconds == s
                                && back.m_Frames == f && back.m_DropFrame == tc.m_DropFrame
                                && back.m_ColorFrame == tc.m_ColorFrame && back.m_FieldMark == tc.m_FieldMark
                                && back.m_BinaryGroupFlags == tc.m_BinaryGroupFlags
                                && back.m_UserBits == tc.m_UserBits)
                        << (is525 ? "525 " : "625 ") << m << ":" << s << ":" << f;
                }
    }
}

TEST(KyMxSdWss, Decodings)
{
    struct Case
    {
        int type, data, numBits;
        NURVO_RESULT arResult;
        KyAspectRatio ar;
        NURVO_RESULT fmtResult;
        int format;
    };
    // The type 1 codes accepted here have an odd number of one bits (8 is 1000, 11 is 1011); 15
    // and 3 have an even number and are refused. The first row holds a good code but only three
    // bits of it, so there is no data yet.
    const Case cases[] = {
        {1, 8, 3, NURVO_E_NO_ANC_DATA, KY_AR_UNKNOWN, NURVO_E_NO_ANC_DATA, -1},
        {1, 8, 4, NURVO_OK, KY_AR_4_3, NURVO_OK, 0},
        {1, 11, 4, NURVO_OK, KY_AR_16_9, NURVO_OK, 3},
        {1, 4, 4, NURVO_OK, KY_AR_16_9, NURVO_OK, 4},
        {1, 7, 4, NURVO_OK, KY_AR_16_9, NURVO_OK, 5},
        {1, 1, 4, NURVO_OK, KY_AR_14_9, NURVO_OK, 6},
        {1, 2, 4, NURVO_OK, KY_AR_14_9, NURVO_OK, 7},
        {1, 14, 4, NURVO_OK, KY_AR_14_9, NURVO_OK, 8},
        {1, 13, 4, NURVO_OK, KY_AR_16_9, NURVO_OK, 9},
        {1, 15, 4, NURVO_E_UNSUP_FORMAT, KY_AR_UNKNOWN, NURVO_E_UNSUP_FORMAT, -1},
        {1, 3, 4, NURVO_E_UNSUP_FORMAT, KY_AR_UNKNOWN, NURVO_E_UNSUP_FORMAT, -1},
        {2, 0, 4, NURVO_OK, KY_AR_4_3, NURVO_OK, 0},
        {2, 2, 4, NURVO_OK, KY_AR_4_3, NURVO_OK, 1},
        {2, 1, 4, NURVO_OK, KY_AR_16_9, NURVO_OK, 2},
        {2, 3, 4, NURVO_OK, KY_AR_16_9, NURVO_OK, 3},
        {3, 8, 4, NURVO_E_NOT_SUPPORTED, KY_AR_UNKNOWN, NURVO_E_NOT_SUPPORTED, -1},
    };
    for (const Case& c : cases)
    {
        KyMxSdWss wss;
        wss.m_Type = c.type;
        wss.m_Data = c.data;
        wss.m_NumBits = c.numBits;
        KyAspectRatio ar = KY_AR_UNKNOWN;
        EXPECT_EQ(c.arResult, wss.GetAspectRatio(ar)) << c.type << "/" << c.data;
        EXPECT_EQ(c.ar, ar) << c.type << "/" << c.data;
        // Starts at -1 so that the table can also require a refused call to leave the output
        // alone.
        KyMxSdWss::AspectRatioFormat f = static_cast<KyMxSdWss::AspectRatioFormat>(-1);
        EXPECT_EQ(c.fmtResult, wss.GetAspectRatioFormat(f)) << c.type << "/" << c.data;
        EXPECT_EQ(c.format, static_cast<int>(f)) << c.type << "/" << c.data;
    }
    KyMxSdWss wss;
    wss.m_Type = 1;
    // Sets bits 3 and 8. The subtitle query finds no data while ten bits are held and returns true
    // once there are eleven.
    wss.m_Data = 0x108;
    wss.m_NumBits = 10;
    bool subtitles = false;
    EXPECT_EQ(NURVO_E_NO_ANC_DATA, wss.GetTeletextSubtitles(subtitles));
    wss.m_NumBits = 11;
    EXPECT_EQ(NURVO_OK, wss.GetTeletextSubtitles(subtitles));
    EXPECT_TRUE(subtitles);
    wss.m_Type = 2;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, wss.GetTeletextSubtitles(subtitles));
}

} // namespace
