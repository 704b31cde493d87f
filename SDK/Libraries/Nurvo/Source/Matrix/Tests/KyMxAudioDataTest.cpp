/*
 * Tests how KyMxAudioData moves interleaved little-endian PCM in and out of per-channel int
 * memory, and how it builds the 24-byte channel status blocks. Most tests build an AudioFixture,
 * change one field of its service or channels, and check both the result code and the count passed
 * by reference. AddAudio fills the channels of a service and GetAudio reads them back, so the
 * round-trip tests call them in that order. Status blocks are made by InitChannelStatus from the
 * service's settings and checked through raw bytes, getters and a separately written CRC. The sine
 * test also needs the ffmpeg program and a writable /tmp.
 */
#include "Nurvo.h"

#include "PeerCheck.h"
#include "PeerProgram.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Independent bit-serial CRC-8 (x^8 + x^4 + x^3 + x^2 + 1, initial 0xFF,
// most significant bit first).
unsigned char BitSerialCrc8(const unsigned char* data, int n)
{
    unsigned crc = 0xFF;
    for (int i = 0; i < n; i++)
        for (int b = 7; b >= 0; b--)
        {
            // Each byte is fed from bit 7 down to bit 0, so 0x80 supplies a one first and then
            // seven zeros.
            const unsigned in = (data[i] >> b) & 1;
            const unsigned top = (crc >> 7) & 1;
            crc = (crc << 1) & 0xFF;
            // The register's outgoing bit is combined with the data bit before the polynomial is
            // applied, so no trailing zero bits are needed to flush the message. 0x1D holds the
            // terms below x^8: 16 + 8 + 4 + 1.
            if (top ^ in)
                crc ^= 0x1D;
        }
    return static_cast<unsigned char>(crc);
}

// Audio data with one service over the given channels, each with its own
// memory of the given capacity and the expected count.
struct AudioFixture
{
    AudioFixture(int numChannels, int capacity, int expected)
        : m_Memory(numChannels, std::vector<int>(capacity))
    {
        m_Data.m_Channels.resize(numChannels);
        KyMxAudioService s;
        s.m_Valid = true;
        for (int c = 0; c < numChannels; c++)
        {
            KyMxAudioChannel& ch = m_Data.m_Channels[c];
            ch.m_Index = c;
            ch.m_Valid = true;
            // The channel keeps a raw pointer into m_Memory, so a test that replaces or
            // reallocates an inner vector must set m_pSamples again.
            ch.m_pSamples = capacity > 0 ? m_Memory[c].data() : nullptr;
            ch.m_MaxNumSamples = capacity;
            ch.m_NumSamplesExpected = expected;
            ch.m_ServiceIndex = 0;
            s.m_Channels.push_back(c);
        }
        m_Data.m_Services.push_back(s);
    }
    // Declared before m_Data so that it is built first and destroyed last, outliving the pointers
    // that the channels hold into it.
    std::vector<std::vector<int>> m_Memory;
    KyMxAudioData m_Data;
};

TEST(KyMxAudioData, AddAudioSizeQueriesAndRefusals)
{
    AudioFixture f(2, 1920, 1920);
    int n = 0;
    // A null buffer with a zero count is a size query. The answer counts samples over all
    // channels, not bytes: 2 channels x 1920 = 3840.
    EXPECT_EQ(NURVO_OK, f.m_Data.AddAudio(0, nullptr, n, 24));
    EXPECT_EQ(3840, n);
    std::vector<unsigned char> buf(3840 * 4);
    // One sample short of the need is refused, and n is overwritten with the required 3840 so the
    // caller can retry.
    n = 3839;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, f.m_Data.AddAudio(0, buf.data(), n, 24));
    EXPECT_EQ(3840, n);

    struct Case
    {
        int service;
        bool withBuf;
        int count;
        int bits;
        NURVO_RESULT expected;
    };
    const Case cases[] = {
        {1, true, 10, 24, NURVO_E_INVALID_ARG},      // no such service
        {-1, true, 10, 24, NURVO_E_INVALID_ARG},
        {0, false, 10, 24, NURVO_E_INVALID_BUF},     // no buffer but a count
        {0, true, 0, 24, NURVO_E_INVALID_BUF},       // a buffer without count
        {0, true, 10, 20, NURVO_E_INVALID_SIZE},
        {0, true, 10, 8, NURVO_E_INVALID_SIZE},
    };
    for (const Case& c : cases)
    {
        int count = c.count;
        EXPECT_EQ(c.expected, f.m_Data.AddAudio(c.service, c.withBuf ? buf.data() : nullptr, count, c.bits))
            << c.service << " " << c.count << " " << c.bits;
        // The count is an in/out argument, so it is set again to give GetAudio the same input that
        // AddAudio had.
        count = c.count;
        EXPECT_EQ(c.expected, f.m_Data.GetAudio(c.service, c.withBuf ? buf.data() : nullptr, count, c.bits));
    }
    // The fixture has only channels 0 and 1, so index 7 in the service's list refers to no
    // channel.
    f.m_Data.m_Services[0].m_Channels.push_back(7);
    n = 3840;
    EXPECT_EQ(NURVO_E_INVALID_CHANNEL, f.m_Data.AddAudio(0, buf.data(), n, 24));
    f.m_Data.m_Services[0].m_Valid = false;
    // The bad index is taken out again, which leaves the cleared valid flag as the reason for the
    // refusal.
    f.m_Data.m_Services[0].m_Channels.pop_back();
    EXPECT_EQ(NURVO_E_INVALID_ARG, f.m_Data.AddAudio(0, buf.data(), n, 24));
}

TEST(KyMxAudioData, SamplesAreLeftAlignedAndNarrowedOnTheWayOut)
{
    AudioFixture f(1, 4, 1);
    // Little-endian 0x1234 is stored in the top half of the int as 0x12340000. Reading it at 24
    // bits keeps the upper three bytes, 0x123400, which come out lowest byte first as 00 34 12.
    const unsigned char in16[2] = {0x34, 0x12};
    int n = 1;
    ASSERT_EQ(NURVO_OK, f.m_Data.AddAudio(0, in16, n, 16));
    EXPECT_EQ(1, n);
    EXPECT_EQ(0x12340000, f.m_Memory[0][0]);
    unsigned char out[3] = {};
    n = 1;
    ASSERT_EQ(NURVO_OK, f.m_Data.GetAudio(0, out, n, 24));
    EXPECT_EQ(0x00, out[0]);
    EXPECT_EQ(0x34, out[1]);
    EXPECT_EQ(0x12, out[2]);
}

TEST(KyMxAudioData, ShorterChannelsArePaddedAndSmallMemoryIsNeverOverrun)
{
    // Channel 1 has a quarter of the memory of channel 0: the count every
    // channel takes is bounded by the smallest capacity.
    AudioFixture f(2, 8, 4);
    f.m_Memory[1].assign(2 + 4, 0x7777);   // 2 usable, 4 guard words
    f.m_Data.m_Channels[1].m_pSamples = f.m_Memory[1].data();
    f.m_Data.m_Channels[1].m_MaxNumSamples = 2;
    std::vector<unsigned char> in(8 * 2 * 2);
    // The bytes run from 1 to 32, none of them zero, so padding in the output cannot be mistaken
    // for input.
    for (size_t i = 0; i < in.size(); i++)
        in[i] = static_cast<unsigned char>(i + 1);
    // 16 samples offer 8 to each channel, but channel 1 has room for 2, so both take 2 and n comes
    // back as 2 x 2 = 4.
    int n = 16;
    ASSERT_EQ(NURVO_OK, f.m_Data.AddAudio(0, in.data(), n, 16));
    EXPECT_EQ(4, n);
    for (int g = 2; g < 6; g++)
        EXPECT_EQ(0x7777, f.m_Memory[1][g]) << "guard word " << g;

    // GetAudio: channel 0 holds 2 samples, channel 1 now 1: padded with 0.
    f.m_Data.m_Channels[1].m_NumSamples = 1;
    // The 0xEE fill shows that the padding zeros are really written by GetAudio and were not there
    // beforehand.
    std::vector<unsigned char> out(4 * 2, 0xEE);
    n = 0;
    ASSERT_EQ(NURVO_OK, f.m_Data.GetAudio(0, nullptr, n, 16));
    EXPECT_EQ(4, n);
    n = 4;
    ASSERT_EQ(NURVO_OK, f.m_Data.GetAudio(0, out.data(), n, 16));
    // Samples alternate by channel: first of channel 0, first of channel 1, second of channel 0,
    // then the padded second of channel 1.
    const std::vector<unsigned char> want = {in[0], in[1], in[2], in[3], in[4], in[5], 0, 0};
    EXPECT_EQ(want, out);

    // A channel without memory is refused before anything is written.
    f.m_Data.m_Channels[1].m_pSamples = nullptr;
    n = 16;
    EXPECT_EQ(NURVO_E_INVALID_BUF, f.m_Data.AddAudio(0, in.data(), n, 16));
}

// An empty channel list counts as success, so the returned count of 0 is the only sign that none
// of the 4 offered samples were used.
TEST(KyMxAudioData, ServiceWithoutChannelsTakesNothing)
{
    KyMxAudioData d;
    KyMxAudioService s;
    s.m_Valid = true;
    d.m_Services.push_back(s);
    unsigned char buf[4] = {};
    int n = 4;
    EXPECT_EQ(NURVO_OK, d.AddAudio(0, buf, n, 16));
    EXPECT_EQ(0, n);
}

// FFmpeg's interleaved sine goes in and comes out byte-identical.
TEST(KyMxAudioData, FfmpegSineRoundTripsEveryWidthAndServiceSize)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=sine", "filter=aformat", "encoder=pcm_s16le", "encoder=pcm_s24le", "encoder=pcm_s32le"}));
    char dir[] = "/tmp/nurvo-mxaudio-XXXXXX";
    // mkdtemp writes the final name into dir itself, so dir has to be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(nullptr, mkdtemp(dir));
    for (int channels : {2, 8, 16})
        for (int bits : {16, 24, 32})
        {
            const std::string path = std::string(dir) + "/sine.raw";
            // 0.04 s at 48000 Hz gives 1920 samples per channel, which is the perChannel value
            // used below.
            const std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 0.04 "
                                    "-af aformat=channel_layouts=" + std::to_string(channels) + "c -ac "
                                    + std::to_string(channels) + " -f s" + std::to_string(bits) + "le -c:a pcm_s"
                                    + std::to_string(bits) + "le " + path;
            ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
            std::vector<char> raw = ReadFile(path);
            // The file is removed in each round because rmdir at the end succeeds only on an empty
            // directory.
            std::remove(path.c_str());
            const int perChannel = 1920;
            ASSERT_EQ(static_cast<size_t>(perChannel) * channels * bits / 8, raw.size());
            AudioFixture f(channels, perChannel, perChannel);
            int n = perChannel * channels;
            ASSERT_EQ(NURVO_OK, f.m_Data.AddAudio(0, reinterpret_cast<unsigned char*>(raw.data()), n, bits));
            ASSERT_EQ(perChannel * channels, n);
            std::vector<char> back(raw.size());
            ASSERT_EQ(NURVO_OK, f.m_Data.GetAudio(0, reinterpret_cast<unsigned char*>(back.data()), n, bits));
            EXPECT_TRUE(raw == back) << channels << " channels, " << bits << " bits";
        }
    rmdir(dir);
}

TEST(KyMxAudioData, ChannelStatusOfAService)
{
    AudioFixture f(2, 4, 4);
    KyMxAudioService& s = f.m_Data.m_Services[0];
    s.m_PcmNumBits = 24;
    ASSERT_EQ(NURVO_OK, f.m_Data.InitChannelStatus());
    for (const KyMxAudioChannel& ch : f.m_Data.m_Channels)
    {
        EXPECT_TRUE(ch.m_Status.m_Valid);
        EXPECT_EQ(0x81, ch.m_Status.m_Data[0]);
        EXPECT_EQ(0x34, ch.m_Status.m_Data[2]);
        EXPECT_EQ(BitSerialCrc8(ch.m_Status.m_Data, 23), ch.m_Status.m_Data[23]);
        bool pcm = false;
        // aux starts at -1 so that the expected 0 proves the getter wrote it.
        int rate = 0, bits = 0, aux = -1;
        EXPECT_EQ(NURVO_OK, ch.m_Status.GetPcmAudio(pcm));
        EXPECT_TRUE(pcm);
        EXPECT_EQ(NURVO_OK, ch.m_Status.GetSampleRate(rate));
        EXPECT_EQ(48000, rate);
        EXPECT_EQ(NURVO_OK, ch.m_Status.GetPcmNumBits(bits, aux));
        EXPECT_EQ(24, bits);
        EXPECT_EQ(0, aux);
    }
    // Service types give the channel mode of byte 1.
    const int modes[5] = {0x00, 0x20, 0x10, 0x40, 0x40};
    for (int type = 0; type <= 4; type++)
    {
        s.m_Type = type;
        ASSERT_EQ(NURVO_OK, f.m_Data.InitChannelStatus(0));
        EXPECT_EQ(modes[type], f.m_Data.m_Channels[0].m_Status.m_Data[1] & 0xF0);
    }
    s.m_Type = 5;
    EXPECT_EQ(NURVO_E_INVALID_TYPE, f.m_Data.InitChannelStatus(0));
    // A failed call also clears the valid flag that the previous successful call had left set.
    EXPECT_FALSE(f.m_Data.m_Channels[0].m_Status.m_Valid);
    s.m_Type = 0;
    s.m_SampleRate = 96000;
    EXPECT_EQ(NURVO_E_INVALID_RATE, f.m_Data.InitChannelStatus(0));
    s.m_SampleRate = 44100;
    s.m_NonPcm = true;
    ASSERT_EQ(NURVO_OK, f.m_Data.InitChannelStatus(0));
    // The argument of InitChannelStatus is a service index, so channel 1 is rebuilt as well. Byte
    // 2 is now 0x00 although m_PcmNumBits is still 24, unlike the PCM case above, which gave 0x34.
    EXPECT_EQ(0xC2, f.m_Data.m_Channels[1].m_Status.m_Data[0]);
    EXPECT_EQ(0x00, f.m_Data.m_Channels[1].m_Status.m_Data[2]);
    s.m_Channels.push_back(5);
    EXPECT_EQ(NURVO_E_INVALID_CHANNEL, f.m_Data.InitChannelStatus(0));
}

TEST(KyMxAudioData, ChannelStatusCrcMatchesABitSerialCrcOnRandomBlocks)
{
    // A fixed seed gives the same sequence of settings on every run with the same C library, so a
    // failure can be repeated.
    srand(7);
    AudioFixture f(1, 1, 1);
    for (int i = 0; i < 100; i++)
    {
        KyMxAudioService& s = f.m_Data.m_Services[0];
        s.m_Type = rand() % 5;
        // Gives 16 to 24 bits, so each setting drawn here is one that InitChannelStatus must
        // accept.
        s.m_PcmNumBits = 16 + rand() % 9;
        s.m_NonPcm = rand() % 2 == 0;
        static const int Rates[3] = {48000, 44100, 32000};
        s.m_SampleRate = Rates[rand() % 3];
        ASSERT_EQ(NURVO_OK, f.m_Data.InitChannelStatus(0));
        const KyMxAudioChannelStatus& st = f.m_Data.m_Channels[0].m_Status;
        // The CRC covers bytes 0 to 22 and is stored in byte 23, the last of the block.
        EXPECT_EQ(BitSerialCrc8(st.m_Data, 23), st.m_Data[23]);
    }
}

TEST(KyMxAudioChannelStatus, WordLengthsRoundTrip)
{
    for (int aux : {0, 4})
        for (int bits = aux == 0 ? 16 : 20; bits + aux <= 24; bits++)
        {
            KyMxAudioChannelStatus st;
            st.m_Valid = true;
            ASSERT_EQ(NURVO_OK, st.SetPcmNumBits(bits, aux)) << bits << "+" << aux;
            int gotBits = 0, gotAux = -1;
            ASSERT_EQ(NURVO_OK, st.GetPcmNumBits(gotBits, gotAux));
            EXPECT_EQ(bits, gotBits) << aux;
            EXPECT_EQ(aux, gotAux) << bits;
        }
    KyMxAudioChannelStatus st;
    EXPECT_EQ(NURVO_E_INVALID_ARG, st.SetPcmNumBits(15, 0));
    // With the aux bits in use only 20 bits have a code: 16 to 19 would be
    // stored as 20.
    for (int bits = 16; bits < 20; bits++)
        EXPECT_EQ(NURVO_E_INVALID_ARG, st.SetPcmNumBits(bits, 4)) << bits;
    // 22 + 4 exceeds 24 bits in total; the next call fails because of an aux count of 2.
    EXPECT_EQ(NURVO_E_INVALID_ARG, st.SetPcmNumBits(22, 4));
    EXPECT_EQ(NURVO_E_INVALID_ARG, st.SetPcmNumBits(20, 2));
    // Getters of a block that is not valid.
    bool pcm;
    int v1, v2;
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, st.GetPcmAudio(pcm));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, st.GetSampleRate(v1));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, st.GetPcmNumBits(v1, v2));
    EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, st.SetSampleRate(48000));
    // Rates given in byte 4.
    st.m_Valid = true;
    // The rate code sits one bit up in byte 4, so code 4 is stored as 8 and reads back as 96000, a
    // rate that InitChannelStatus refuses.
    st.m_Data[4] = 4 << 1;
    EXPECT_EQ(NURVO_OK, st.GetSampleRate(v1));
    EXPECT_EQ(96000, v1);
    // Code 15 still returns NURVO_OK but yields a rate of -1, so callers have to check the value
    // as well as the result.
    st.m_Data[4] = 15 << 1;
    EXPECT_EQ(NURVO_OK, st.GetSampleRate(v1));
    EXPECT_EQ(-1, v1);
}

} // namespace
