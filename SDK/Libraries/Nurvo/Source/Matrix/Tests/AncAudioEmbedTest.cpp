// Tests of audio embedding: 100 frames of HD audio in four groups built,
// parsed and extracted sample-exact with the frame cadence, control packets,
// data block numbers, ECC words against a bit-serial encoder and checksums
// against an independent summer; SD audio in 16 and 24 bits; the per-frame
// state of the audio sequence; the channel-status blocks' CRCs.
#include "Matrix/AncBuilder.h"
#include "Matrix/AncParser.h"
#include "Matrix/Tests/AncTestData.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace AncTest;

// Lets the loops use a group index from 0 to 3 for the code, the DIDs and the counters alike.
const int kGroupCodes[4] = {AncCode::GROUP1, AncCode::GROUP2, AncCode::GROUP3, AncCode::GROUP4};

// A 24-bit test sample of a group, channel and running sample index.
uint32_t TestSample(int g, int c, int i)
{
    // The value depends only on the arguments, so the check can recompute it instead of keeping
    // what was sent. The unsigned products wrap by design, and the shift mixes high bits into the
    // 24 that are kept.
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u + static_cast<uint32_t>(g * 4 + c) * 40503u;
    x ^= x >> 13;
    return x & 0xFFFFFF;
}

// ST 299-1 ECC bytes of words 0-23 computed one bit plane and one bit at a
// time: six register bits per plane, the input bit fed back into taps 0, 2,
// 3, 4 and 5 after each shift.
void SerialEcc(const uint16_t* words, int ecc[6])
{
    for (int i = 0; i < 6; i++)
        ecc[i] = 0;
    for (int plane = 0; plane < 8; plane++)
    {
        int r[6] = {0, 0, 0, 0, 0, 0};
        for (int k = 0; k < 24; k++)
        {
            // Only bits 0 to 7 of a word enter the code; the parity bits 8 and 9 are left out.
            const int fb = r[0] ^ ((words[k] >> plane) & 1);
            for (int j = 0; j < 5; j++)
                r[j] = r[j + 1];
            // Position 5 is emptied by the shift, so tap 5 below simply loads the feedback bit
            // into it.
            r[5] = 0;
            for (int tap : {0, 2, 3, 4, 5})
                r[tap] ^= fb;
        }
        // Turns the planes back into bytes: register bit j of plane 3, for instance, becomes bit 3
        // of ECC byte j.
        for (int j = 0; j < 6; j++)
            ecc[j] |= r[j] << plane;
    }
}

// AES3 channel-status CRC: bit by bit in transmission order, ones to start.
int Aes3Crc(const uint8_t* block)
{
    int r = 0xFF;
    for (int n = 0; n < 23 * 8; n++)
    {
        // Covers the first 23 bytes, 184 bits, starting at bit 7 of a byte: n = 9 reads bit 6 of
        // byte 1. The 24th byte holds the CRC and stays out.
        const int bit = (block[n / 8] >> (7 - n % 8)) & 1;
        const int fb = ((r >> 7) & 1) ^ bit;
        r = (r << 1) & 0xFF;
        if (fb)
            r ^= 0x1D;
    }
    return r;
}

TEST(AncAudioEmbedTest, ChannelStatusBlocksCarryTheirCrc)
{
    EXPECT_EQ(Aes3Crc(AncBuilder::SD_AUDIO_STATUS_WORD), AncBuilder::SD_AUDIO_STATUS_WORD[23]);
    EXPECT_EQ(Aes3Crc(AncBuilder::HD_AUDIO_STATUS_WORD), AncBuilder::HD_AUDIO_STATUS_WORD[23]);
    // Two literal values pin the table down independently of Par. Bit 8 makes the parity even and
    // bit 9 is its inverse: 0 has no bits set and gives 0x200, 1 has one and gives 0x101.
    EXPECT_EQ(AncBuilder::PARITY_TABLE256_DATA[0], 0x200);
    EXPECT_EQ(AncBuilder::PARITY_TABLE256_DATA[1], 0x101);
    for (int d = 0; d < 256; d++)
        ASSERT_EQ(AncBuilder::PARITY_TABLE256_DATA[d], Par(d));
}

// Sends known samples through the builder, a memory channel, the parser and the extraction, then
// checks the raw packets as well. It returns void because the ASSERT macros need that; a failed
// one leaves only this function, and the calling test goes on.
void HdRoundTrip(int code, int frames)
{
    const MxFramePropsSdi props(KyVideoStandard{code, 0});
    std::unique_ptr<AncBuilder> builder(AncBuilder::Create(props, 2));
    ASSERT_EQ(builder->Init(0x80), NURVO_OK);
    HdAncParser parser;
    AncCachePcie out(props), in(props);
    const auto& seq = props.m_AudioProps.m_FrameSeq;
    ASSERT_FALSE(seq.empty());
    // The switching lines fix where packets may be: audio must avoid the line after one, and a
    // control packet is expected two lines after each.
    std::vector<int> switching;
    for (int line = 1; line <= props.NumLines(); line++)
        if (props.IsSwitchingLine(line))
            switching.push_back(line);
    // Both counters run across frames. Starting the last block number at 0 makes 1 the first
    // expected value.
    int sampleIdx[4] = {0, 0, 0, 0};
    int lastDbn[4] = {0, 0, 0, 0};
    for (int f = 0; f < frames; f++)
    {
        // The sample count follows the cadence. At 29.97 frames per second a frame lasts 1601.6
        // samples of 48 kHz, so whole counts must vary and add up to 8008 over five frames.
        const int n = seq[f % seq.size()].m_NumSamples;
        out.SetFrame(f);
        for (int g = 0; g < 4; g++)
        {
            std::vector<uint8_t> s;
            // Samples are interleaved by channel, three bytes each with the lowest byte first,
            // which is the order the comparison below reads.
            for (int i = 0; i < n; i++)
                for (int c = 0; c < 4; c++)
                    for (int b = 0; b < 3; b++)
                        s.push_back(static_cast<uint8_t>(TestSample(g, c, sampleIdx[g] + i) >> (8 * b)));
            ASSERT_EQ(out.AddAudio(kGroupCodes[g], 0xF, s.data(), n, 1), NURVO_OK);
        }
        ASSERT_EQ(builder->Build(out, false, 0, KyVideoStandard(), 0), NURVO_OK);
        uint16_t* buf = nullptr;
        int size = 0;
        ASSERT_EQ(builder->GetBuf(buf, size, 32), NURVO_OK);

        MemChannel ch;
        ch.m_Hanc.assign(buf, buf + props.NumLines() * props.LineNumSymbolsHanc(true));
        in.SetFrame(f);
        ASSERT_EQ(in.Cache(&ch, &parser), NURVO_OK);
        for (int g = 0; g < 4; g++)
        {
            // The buffer has 30 spare bytes, so the size must come back changed to exactly n * 12
            // and cannot pass by keeping its input value.
            std::vector<uint8_t> got(static_cast<size_t>(n) * 4 * 3 + 30);
            int bytes = static_cast<int>(got.size()), mask = 0xF;
            ASSERT_EQ(in.GetAudio(&parser, got.data(), bytes, 1, mask, kGroupCodes[g]), NURVO_OK);
            ASSERT_EQ(bytes, n * 4 * 3) << "frame " << f << " group " << g;
            ASSERT_EQ(mask, 0xF);
            for (int i = 0; i < n; i++)
                for (int c = 0; c < 4; c++)
                {
                    const uint8_t* p = &got[static_cast<size_t>(i * 4 + c) * 3];
                    ASSERT_EQ(static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)),
                              TestSample(g, c, sampleIdx[g] + i))
                        << "frame " << f << " group " << g << " sample " << i;
                }
            // Advanced only after the comparison, since building and checking use the same start
            // index.
            sampleIdx[g] += n;

            int pktIdx = 0;
            for (const AncPktInfo* rec : in.m_Toc.GetPackets(AncCode::HD_AUDIO_DID[g], 0, 2, 1))
            {
                for (int sw : switching)
                    ASSERT_NE(rec->m_Line, sw + 1) << "audio on the line after a switching line";
                Words w;
                // Two streams alternate in the buffer, so a packet's words are two apart. The 31
                // words are three of header flag, DID, block number, count, 24 of user data and
                // the checksum.
                for (int k = 0; k < 31; k++)
                    w.push_back(in.m_pHanc[2 * (rec->m_Position + k)]);
                const int dbn = w[4] & 0xFF;
                // Block numbers run from 1 to 255 and skip 0 on wrapping: 254, 255, 1.
                ASSERT_EQ(dbn, lastDbn[g] == 255 ? 1 : lastDbn[g] + 1);
                lastDbn[g] = dbn;
                // The bit-serial encoder is slow: every 8th packet.
                if (pktIdx++ % 8 == 0)
                {
                    int ecc[6];
                    SerialEcc(w.data(), ecc);
                    for (int i = 0; i < 6; i++)
                        ASSERT_EQ(w[24 + i], Par(ecc[i]));
                }
                // The checksum covers 27 words, from the DID in w[3] to the last ECC word in
                // w[29].
                ASSERT_EQ(w[30], Checksum(&w[3], 27));
            }
            const AncCacheToc::PktList& ctl = in.m_Toc.GetPackets(AncCode::HD_CONTROL_DID[g], 0, 2, 2);
            ASSERT_EQ(ctl.size(), switching.size());
            for (size_t i = 0; i < ctl.size(); i++)
            {
                EXPECT_EQ(ctl[i]->m_Line, switching[i] + 2);
                AncPacket pkt;
                // Control packets lie in the other stream, hence the start at the odd words, with
                // half the buffer's length.
                KySdiSymbolPtr16bBase<SdiSymbolPropHD> ptr(in.m_pHanc + 1, in.m_NumHanc / 2);
                ptr += ctl[i]->m_Position;
                ASSERT_EQ(AncParser::GetPacket(pkt, ptr), NURVO_OK);
                ASSERT_EQ(pkt.m_NumUserWords, 11);
                // The frame number counts from 1 within the cadence: with a sequence of five,
                // frames 0 and 5 both carry 1.
                EXPECT_EQ(pkt.m_pUserWords[0] & 0xFF, static_cast<int>(f % seq.size()) + 1);
                EXPECT_EQ(pkt.m_pUserWords[2] & 0xF, 0xF);
            }
        }
    }
    // There is one packet per sample, so more than 255 samples in a group prove that the check
    // above saw the step from 255 to 1.
    for (int g = 0; g < 4; g++)
        EXPECT_GT(sampleIdx[g], 255) << "the DBN has wrapped";
}

TEST(AncAudioEmbedTest, HdInterlacedHundredFramesSampleExact)
{
    HdRoundTrip(NURVO_VIDSTD_1080I59_94, 100);
}

TEST(AncAudioEmbedTest, HdProgressiveHundredFramesSampleExact)
{
    HdRoundTrip(NURVO_VIDSTD_1080P59_94, 100);
}

TEST(AncAudioEmbedTest, HdOtherRastersSampleExact)
{
    for (int code : {NURVO_VIDSTD_1080I50, NURVO_VIDSTD_720P50, NURVO_VIDSTD_720P59_94, NURVO_VIDSTD_1080P50,
                     NURVO_VIDSTD_1080P50B})
    {
        SCOPED_TRACE(code);
        // Six frames are enough for the wrap: even at 50 frames per second one frame has 48000 /
        // 50 = 960 samples.
        HdRoundTrip(code, 6);
    }
}

TEST(AncAudioEmbedTest, HdAbsentChannelsAreMarkedInvalid)
{
    const MxFramePropsSdi props(KyVideoStandard{NURVO_VIDSTD_720P50, 0});
    HdAncBuilder b(props, 2);
    ASSERT_EQ(b.Init(0x80), NURVO_OK);
    AncCachePcie cache(props);
    cache.SetFrame(0);
    // One 720p50 frame: 960 samples of two channels with two bytes each. The mask 0x3 then leaves
    // channels 3 and 4 absent.
    std::vector<uint8_t> s(960 * 2 * 2, 0x5A);
    ASSERT_EQ(cache.AddAudio(AncCode::GROUP1, 0x3, s.data(), 960, 0), NURVO_OK);
    ASSERT_EQ(b.Build(cache, false, 0, KyVideoStandard(), 0), NURVO_OK);
    uint16_t* buf = nullptr;
    int size = 0;
    ASSERT_EQ(b.GetBuf(buf, size, 32), NURVO_OK);
    HdAncParser parser;
    AncCacheToc toc;
    ASSERT_EQ(parser.Parse(buf, size / 2, 0x80, 2, toc, 1, 0), NURVO_OK);
    const AncCacheToc::PktList& pkts = toc.GetPackets(0xE7, 0, 2, 1);
    ASSERT_EQ(pkts.size(), 960u);
    for (const AncPktInfo* p : pkts)
    {
        const uint16_t* w = buf + 2 * p->m_Position;
        // Words 16 to 23 hold channels 3 and 4, four words each. The fourth word is 0x290: bit 4
        // marks the sample invalid, bit 7 makes the channel's parity even, and bit 9 is the
        // inverse of bit 8. The others are zero data with their parity, 0x200.
        for (int k = 16; k < 24; k++)
            ASSERT_EQ(w[2 * k], (k % 4 == 3) ? 0x290 : 0x200);
    }
    EXPECT_EQ(toc.GetPackets(0xE3, 0, 2, 2).size(), 1u);
}

// The SD counterpart sends two channels of group 3 beside a full group 1, so the extraction has to
// pick out the right group as well as the right channels.
void SdRoundTrip(int code, int format)
{
    const MxFramePropsSdi props(KyVideoStandard{code, 0});
    SdAncBuilder b(props, 2);
    ASSERT_EQ(b.Init(0x80), NURVO_OK);
    SdAncParser parser;
    AncCachePcie out(props), in(props);
    const int bytes = format == 0 ? 2 : 3;
    const auto& seq = props.m_AudioProps.m_FrameSeq;
    int idx = 0;
    for (int f = 0; f < 10; f++)
    {
        const int n = seq[f % seq.size()].m_NumSamples;
        out.SetFrame(f);
        std::vector<uint8_t> s;
        for (int i = 0; i < n; i++)
            for (int c = 0; c < 2; c++)
                for (int k = 0; k < bytes; k++)
                    s.push_back(static_cast<uint8_t>(TestSample(0, c, idx + i) >> (8 * k)));
        // Mask 0x5 selects channels 1 and 3, while the sample data holds just these two,
        // interleaved without gaps.
        ASSERT_EQ(out.AddAudio(AncCode::GROUP3, 0x5, s.data(), n, format), NURVO_OK);
        ASSERT_EQ(out.AddAudio(AncCode::GROUP1, 0xF, std::vector<uint8_t>(n * 4 * bytes, 0).data(), n, format),
                  NURVO_OK);
        ASSERT_EQ(b.Build(out, false, 0, KyVideoStandard(), 0), NURVO_OK);
        uint16_t* buf = nullptr;
        int size = 0;
        ASSERT_EQ(b.GetBuf(buf, size, 32), NURVO_OK);
        MemChannel ch;
        ch.m_Hanc.assign(buf, buf + props.NumLines() * props.LineNumSymbolsHanc(true));
        in.SetFrame(f);
        ASSERT_EQ(in.Cache(&ch, &parser), NURVO_OK);
        std::vector<uint8_t> got(static_cast<size_t>(n) * 2 * bytes);
        // The mask goes in asking for four channels and must come back as the two that were sent.
        int gotSize = static_cast<int>(got.size()), mask = 0xF;
        ASSERT_EQ(in.GetAudio(&parser, got.data(), gotSize, format, mask, AncCode::GROUP3), NURVO_OK);
        ASSERT_EQ(gotSize, n * 2 * bytes);
        EXPECT_EQ(mask, 0x5);
        // With 24-bit input the lowest four bits are lost on the way: 0x123456 returns as
        // 0x123450. All 16-bit samples survive whole.
        const uint32_t keep = format == 0 ? 0xFFFF : 0xFFFFF0;     // ST 272 carries 20 bits
        for (int i = 0; i < n; i++)
            for (int c = 0; c < 2; c++)
            {
                const uint8_t* p = &got[static_cast<size_t>(i * 2 + c) * bytes];
                uint32_t v = p[0] | (p[1] << 8);
                if (bytes == 3)
                    v |= static_cast<uint32_t>(p[2]) << 16;
                const uint32_t want = TestSample(0, c, idx + i) & (format == 0 ? 0xFFFF : 0xFFFFFF);
                ASSERT_EQ(v, want & keep) << "frame " << f << " sample " << i;
            }
        idx += n;
        // At most four sample periods per packet; channels 2 and 4 marked V.
        for (const AncPktInfo* rec : in.m_Toc.GetPackets(0xFB, 0, 2, -1))
        {
            // SD has a single stream, so the position is used without the doubling of the HD test.
            const uint16_t* w = in.m_pHanc + rec->m_Position;
            const int dc = w[5] & 0xFF;
            // One sample period takes 12 words, three for each of four channels; 48 words are four
            // periods.
            ASSERT_TRUE(dc % 12 == 0 && dc >= 12 && dc <= 48) << dc;
            for (int t = 0; t < dc / 3; t++)
            {
                // Bits 1 and 2 of a sample's first word give its channel from 0 to 3, and bit 5 of
                // its third word is the validity flag. Channels 0 and 2 carry audio, so 1 and 3
                // must have the flag set.
                const int ch = (w[6 + 3 * t] >> 1) & 3;
                EXPECT_EQ((w[8 + 3 * t] >> 5) & 1, (ch == 1 || ch == 3) ? 1 : 0);
                EXPECT_EQ(ch, t % 4);
            }
            // The sum takes the user words plus DID, block number and count: for dc = 48 that is
            // 51 words, w[3] to w[53], with the checksum in w[54].
            EXPECT_EQ(w[6 + dc], Checksum(w + 3, dc + 3));
        }
    }
}

TEST(AncAudioEmbedTest, Sd625SixteenAndTwentyFourBits)
{
    SdRoundTrip(NURVO_VIDSTD_625I50, 0);
    SdRoundTrip(NURVO_VIDSTD_625I50, 1);
}

TEST(AncAudioEmbedTest, Sd525SixteenAndTwentyFourBits)
{
    // Unlike 625 lines with a constant 1920 samples per frame, this standard has a varying count,
    // so the running index also crosses frames of different length.
    SdRoundTrip(NURVO_VIDSTD_525I59_94, 0);
    SdRoundTrip(NURVO_VIDSTD_525I59_94, 1);
}

TEST(AncAudioEmbedTest, NewFrameDependsOnTheSequencePositionOnly)
{
    const MxFramePropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080I59_94, 0});
    IAncCache::AudioCache store;
    AncBuilder::AudioEmbedState a, b;
    a.Init(props);
    b.Init(props);
    for (int64_t f : {0LL, 1LL, 3LL, 4LL})
    {
        a.NewFrame(f, props, store);
        // A multiple of the sequence's length apart, or negative.
        for (int64_t other : {f + 5, f + 500, -f, -(f + 5)})
        {
            b.NewFrame(other, props, store);
            EXPECT_DOUBLE_EQ(a.m_Due, b.m_Due) << f << " " << other;
            EXPECT_DOUBLE_EQ(a.m_Phase, b.m_Phase);
            EXPECT_DOUBLE_EQ(a.m_LineStartClock, b.m_LineStartClock);
            EXPECT_EQ(a.m_SeqPos, b.m_SeqPos);
        }
    }
    // The per-line count never exceeds the frame's per-line maximum.
    HdAncBuilder builder(props, 2);
    a.NewFrame(2, props, store);
    // Plenty of samples remaining and far more due than fit on a line, so the per-line maximum is
    // the only limit left.
    a.m_Remaining = 100000;
    a.m_Channels = 4;
    a.m_Due = 50;
    EXPECT_EQ(builder.ComputeNumAudioSamplesToInsert(a), props.m_AudioProps.m_FrameSeq[2].m_MaxSamplesPerLine);
    // A due count a hair under 2 still gives 2, so rounding errors in the running sum do not delay
    // a sample.
    a.m_Due = 1.9999999;
    EXPECT_EQ(builder.ComputeNumAudioSamplesToInsert(a), 2);
    // A negative due count, when the line is ahead of the audio, gives 0 and not a negative
    // number.
    a.m_Due = -0.5;
    EXPECT_EQ(builder.ComputeNumAudioSamplesToInsert(a), 0);
    a.m_Due = 2;
    // The remaining count is over all channels: 7 values for 4 channels hold only one complete
    // sample, although two are due.
    a.m_Remaining = 7;
    EXPECT_EQ(builder.ComputeNumAudioSamplesToInsert(a), 1);
}

TEST(AncAudioEmbedTest, ControlPacketForms)
{
    AncPacket p;
    // The group argument counts from 0, so 1 gives the DID of group 2. The channel mask 0x3 and
    // the frame number 4 must appear with parity in user words 2 and 0.
    HdAncBuilder::CreateAudioControlPacket(p, 1, 0x3, 4);
    EXPECT_EQ(p.m_Did, 0xE2);
    EXPECT_EQ(p.m_SdidOrDbn, 0);
    ASSERT_EQ(p.m_NumUserWords, 11);
    EXPECT_EQ(p.m_pUserWords[0], Par(4));
    EXPECT_EQ(p.m_pUserWords[1], 0x200);
    EXPECT_EQ(p.m_pUserWords[2], Par(3));
    // The SD form is longer, 18 user words, and has the channel mask in word 3; its last word is
    // zero data with parity.
    SdAncBuilder::CreateAudioControlPacket(p, 3, 0xF, 2);
    EXPECT_EQ(p.m_Did, 0xEC);
    ASSERT_EQ(p.m_NumUserWords, 18);
    EXPECT_EQ(p.m_pUserWords[0], Par(2));
    EXPECT_EQ(p.m_pUserWords[3], Par(0xF));
    EXPECT_EQ(p.m_pUserWords[17], 0x200);
}

} // namespace
