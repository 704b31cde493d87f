// The two ancillary-data models read each other's frames: packets built by
// the matrix builder are found by the frame buffers' parser, and packets
// built by the frame buffers' builder by the matrix parser, with the same
// identity, data count, user words, line and stream; the same packets built
// by both differ only in the checksum word; embedded audio carries the same
// samples both ways, with ECC words that both encoders agree on.
#include "Matrix/AncBuilder.h"
#include "Matrix/AncCache.h"
#include "Matrix/AncParser.h"
#include "Matrix/Tests/AncTestData.h"
#include "MatrixData/MxAncParser.h"
#include "MatrixData/Tests/MxAncTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct CrossPacket
{
    int did, sdid, line, stream;    // stream 1 chroma, 2 luma
    std::vector<uint16_t> udw;      // 10-bit words with parity
};

std::vector<CrossPacket> CrossPackets()
{
    using AncTest::Par;
    return {
        {0x61, 0x01, 12, 2, {Par(0x11), Par(0x22), Par(0x33)}},
        {0x50, 0x05, 20, 1, {Par(0x01), Par(0x80), Par(0xFF), Par(0x00), Par(0x7E)}},
        {0x43, 0x02, 600, 2, {Par(0x5A)}},
    };
}

// Whole-frame HANC of 1080i50: the matrix planes (plane 0 luma, plane 1
// chroma, line after line) and the interleaved words (chroma first).
void Interleave(const MxAncTestBuf& planes, std::vector<uint16_t>& words)
{
    words.resize(planes.m_Words[0].size() * 2);
    for (size_t k = 0; k < planes.m_Words[0].size(); k++)
    {
        words[2 * k] = planes.m_Words[1][k];
        words[2 * k + 1] = planes.m_Words[0][k];
    }
}

// The frame buffers' builder: the HANC of the cache's frame, interleaved.
std::vector<uint16_t> FrameBufferHanc(const MxFramePropsSdi& props, AncCachePcie& cache)
{
    std::unique_ptr<AncBuilder> builder(AncBuilder::Create(props, 2));
    EXPECT_EQ(NURVO_OK, builder->Init(0x80));
    EXPECT_EQ(NURVO_OK, builder->Build(cache, false, 0, KyVideoStandard(), 0));
    uint16_t* words = nullptr;
    int size = 0;
    EXPECT_EQ(NURVO_OK, builder->GetBuf(words, size, 32));
    return std::vector<uint16_t>(words, words + props.NumLines() * props.LineNumSymbolsHanc(true));
}

// The matrix builder: the HANC of the rig's frame, interleaved.
std::vector<uint16_t> MatrixHanc(MxAncTestRig& rig)
{
    MxAncTestBuf hanc(rig.Props(), 2, false);
    std::unique_ptr<MxAncBuilder> builder(MxAncBuilder::Create(rig.Props()));
    MxAncBuilder::MxBuildContext ctx;
    rig.m_Toc[0].SortEntries();
    EXPECT_EQ(NURVO_OK, ctx.NewFrame(rig.m_Frame, hanc.m_Desc, rig.m_Toc[0], rig.m_AudioPtrs,
                                     rig.m_Frame.m_Audio.m_Services, rig.m_Frame.m_TeletextPackets));
    EXPECT_EQ(NURVO_OK, builder->Build(ctx));
    std::vector<uint16_t> words;
    Interleave(hanc, words);
    return words;
}

// The matrix parser over interleaved HANC words of the rig's standard, put
// into the buffer (which the packets listed point into).
void MatrixParse(MxAncTestRig& rig, const std::vector<uint16_t>& words, MxAncTestBuf& hanc)
{
    ASSERT_GE(words.size(), hanc.m_Words[0].size() * 2);
    for (size_t k = 0; k < hanc.m_Words[0].size(); k++)
    {
        hanc.m_Words[1][k] = words[2 * k];
        hanc.m_Words[0][k] = words[2 * k + 1];
    }
    hanc.m_Desc.SetNumSymbols(static_cast<int>(hanc.m_Words[0].size() * 2));
    std::unique_ptr<MxAncParser> parser(MxAncParser::Create(rig.Props()));
    MxAncParser::MxParseContext ctx;
    ASSERT_EQ(NURVO_OK, ctx.SetData(rig.m_Frame, hanc.m_Desc, rig.m_Toc[0], rig.m_AudioPtrs,
                                    rig.m_Frame.m_Audio.m_Services));
    ASSERT_EQ(NURVO_OK, parser->Parse(ctx));
}

// The frame buffers' cache of a frame received with interleaved HANC words.
void FrameBufferReceive(AncCachePcie& in, const std::vector<uint16_t>& words)
{
    AncTest::MemChannel channel;
    channel.m_Hanc = words;
    HdAncParser parser;
    in.SetFrame(0);
    ASSERT_EQ(NURVO_OK, in.Cache(&channel, &parser));
}

void AddPacketsToMatrixFrame(MxAncTestRig& rig)
{
    for (const CrossPacket& p : CrossPackets())
        ASSERT_EQ(NURVO_OK, rig.AddPacket(p.did, p.sdid, p.line, p.udw, 2, p.stream));
}

void AddPacketsToCache(AncCachePcie& cache)
{
    cache.SetFrame(0);
    for (const CrossPacket& p : CrossPackets())
    {
        AncPacket pkt;
        ASSERT_EQ(NURVO_OK, pkt.Create(p.udw.data(), static_cast<int>(p.udw.size())));
        pkt.m_Did = p.did;
        pkt.m_SdidOrDbn = p.sdid;
        pkt.m_Line = p.line;
        ASSERT_EQ(NURVO_OK, cache.AddPacket(pkt, 2, p.stream));
    }
}

TEST(MxAncCrossCheck, MatrixBuiltPacketsParseInTheFrameBufferModel)
{
    MxAncTestRig rig(NURVO_VIDSTD_1080I50);
    AddPacketsToMatrixFrame(rig);
    AncCachePcie in(rig.Props());
    FrameBufferReceive(in, MatrixHanc(rig));
    for (const CrossPacket& p : CrossPackets())
    {
        const AncCacheToc::PktList& found = in.m_Toc.GetPackets(p.did, p.sdid, 2, p.stream);
        ASSERT_EQ(1u, found.size()) << std::hex << p.did;
        EXPECT_EQ(p.line, found[0]->m_Line);
        AncPacket pkt;
        KySdiSymbolPtr16bBase<SdiSymbolPropHD> ptr(in.m_pHanc + (p.stream == 2 ? 1 : 0), in.m_NumHanc / 2);
        ptr += found[0]->m_Position;
        ASSERT_EQ(NURVO_OK, AncParser::GetPacket(pkt, ptr));
        EXPECT_EQ(p.did, pkt.m_Did & 0xFF);
        EXPECT_EQ(p.sdid, pkt.m_SdidOrDbn & 0xFF);
        ASSERT_EQ(static_cast<int>(p.udw.size()), pkt.m_NumUserWords);
        EXPECT_EQ(p.udw, std::vector<uint16_t>(pkt.m_pUserWords, pkt.m_pUserWords + pkt.m_NumUserWords));
    }
}

TEST(MxAncCrossCheck, FrameBufferBuiltPacketsParseInTheMatrixModel)
{
    const MxFramePropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080I50, 0});
    AncCachePcie out(props);
    AddPacketsToCache(out);
    MxAncTestRig rig(NURVO_VIDSTD_1080I50);
    rig.m_Config.m_AuxDataEnable = true;
    rig.m_Config.m_AuxData.m_Sdi.m_AncPackets.m_Enable = true;
    MxAncTestBuf hanc(rig.Props(), 2, false);
    MatrixParse(rig, FrameBufferHanc(props, out), hanc);
    for (const CrossPacket& p : CrossPackets())
    {
        KyMxAncPacket got[2];
        int count = 2;
        ASSERT_EQ(NURVO_OK, rig.m_Toc[0].GetPackets(p.did, p.sdid, got, count, 2, p.stream, -1, -1));
        ASSERT_EQ(1, count) << std::hex << p.did;
        EXPECT_EQ(p.line, got[0].m_Line);
        ASSERT_EQ(static_cast<int>(p.udw.size()), got[0].m_Dc);
        EXPECT_EQ(p.udw, std::vector<uint16_t>(got[0].m_pUdw, got[0].m_pUdw + got[0].m_Dc));
    }
}

// The same packets built by both builders are the same words but for the
// checksum: the frame buffers' builder writes the sum, the matrix builder
// the placeholder 0x0CC that the card replaces.
TEST(MxAncCrossCheck, PacketsOfBothBuildersDifferOnlyInTheChecksumWord)
{
    MxAncTestRig rig(NURVO_VIDSTD_1080I50);
    AddPacketsToMatrixFrame(rig);
    AncCachePcie out(rig.Props());
    AddPacketsToCache(out);
    const std::vector<uint16_t> fbWords = FrameBufferHanc(rig.Props(), out);
    const std::vector<uint16_t> mxWords = MatrixHanc(rig);
    ASSERT_EQ(fbWords.size(), mxWords.size());
    // Each packet where the frame buffers' parser finds it in either frame.
    HdAncParser parser;
    for (bool inMatrixFrame : {true, false})
    {
        const std::vector<uint16_t>& words = inMatrixFrame ? mxWords : fbWords;
        AncCacheToc toc;
        ASSERT_EQ(NURVO_OK, parser.Parse(words.data(), static_cast<int>(words.size()), 0x80, 2, toc, 1, 0));
        for (const CrossPacket& p : CrossPackets())
        {
            const AncCacheToc::PktList& found = toc.GetPackets(p.did, p.sdid, 2, p.stream);
            ASSERT_EQ(1u, found.size()) << std::hex << p.did;
            EXPECT_EQ(p.line, found[0]->m_Line);
            const int len = found[0]->m_Length;
            ASSERT_EQ(static_cast<int>(p.udw.size()) + 7, len);
            std::vector<uint16_t> fbPkt, mxPkt;
            for (int k = 0; k < len; k++)
            {
                const size_t at = 2 * static_cast<size_t>(found[0]->m_Position + k) + (p.stream == 2 ? 1 : 0);
                fbPkt.push_back(fbWords[at]);
                mxPkt.push_back(mxWords[at]);
            }
            EXPECT_TRUE(std::equal(fbPkt.begin(), fbPkt.end() - 1, mxPkt.begin())) << std::hex << p.did;
            EXPECT_EQ(0x0CC, mxPkt.back());
            EXPECT_EQ(AncTest::Checksum(&fbPkt[3], len - 4), fbPkt.back());
        }
    }
}

// A 24-bit test sample of a channel and a running sample index.
uint32_t CrossSample(int c, int i)
{
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u + static_cast<uint32_t>(c) * 40503u;
    x ^= x >> 13;
    return x & 0xFFFFFF;
}

// Every HD audio packet of group 1 in interleaved HANC words carries the ECC
// words that both builders' encoders give for its words 0-23.
void CheckEcc(const std::vector<uint16_t>& words, const char* built)
{
    HdAncParser parser;
    AncCacheToc toc;
    ASSERT_EQ(NURVO_OK, parser.Parse(words.data(), static_cast<int>(words.size()), 0x80, 2, toc, 1, 0));
    const AncCacheToc::PktList& pkts = toc.GetPackets(0xE7, 0, 2, 1);
    ASSERT_GT(pkts.size(), 1000u) << built;
    for (const AncPktInfo* rec : pkts)
    {
        ASSERT_EQ(31, rec->m_Length);
        uint16_t w[31];
        for (int k = 0; k < 31; k++)
            w[k] = words[2 * static_cast<size_t>(rec->m_Position + k)];
        MxHdAncBuilder::MxBchEncoder mx;
        HdAncBuilder::BchEncoder fb;
        for (int k = 0; k < 24; k++)
        {
            mx.Add(w[k]);
            fb.Add(w[k]);
        }
        for (int i = 0; i < 6; i++)
        {
            ASSERT_EQ(PARITY_TABLE256[mx.Byte(i)], w[24 + i]) << built << " line " << rec->m_Line;
            ASSERT_EQ(AncBuilder::PARITY_TABLE256_DATA[fb.Byte(i)], w[24 + i]) << built << " line " << rec->m_Line;
        }
    }
}

// Audio group 1 embedded by the frame buffers' builder comes out of the
// matrix parser as AES3 words carrying the same 24-bit samples, and the
// matrix builder's embedding comes out of the frame buffers' cache; the ECC
// words of either agree with both encoders.
TEST(MxAncCrossCheck, EmbeddedAudioCarriesTheSameSamplesBothWays)
{
    const MxFramePropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080I50, 0});
    const int n = props.m_AudioProps.m_FrameSeq[0].m_NumSamples;
    {
        AncCachePcie out(props);
        out.SetFrame(0);
        std::vector<uint8_t> bytes;
        for (int i = 0; i < n; i++)
            for (int c = 0; c < 4; c++)
                for (int b = 0; b < 3; b++)
                    bytes.push_back(static_cast<uint8_t>(CrossSample(c, i) >> (8 * b)));
        ASSERT_EQ(NURVO_OK, out.AddAudio(AncCode::GROUP1, 0xF, bytes.data(), n, 1));
        const std::vector<uint16_t> words = FrameBufferHanc(props, out);
        CheckEcc(words, "frame buffers");

        MxAncTestRig rig(NURVO_VIDSTD_1080I50);
        rig.m_Config.m_AudioEnable = true;
        for (size_t c = 0; c < rig.m_AudioBufs.size(); c++)
        {
            rig.SetSamples(static_cast<int>(c), {}, 4096);
            rig.m_Frame.m_Audio.m_Channels[c].m_Valid = false;
            rig.m_AudioBufs[c].m_Mode = 1;      // AES3 words as they are
        }
        MxAncTestBuf hanc(rig.Props(), 2, false);
        MatrixParse(rig, words, hanc);
        for (int c = 0; c < 4; c++)
        {
            const KyMxAudioChannel& got = rig.m_Frame.m_Audio.m_Channels[static_cast<size_t>(c)];
            ASSERT_EQ(n, got.m_NumSamples) << "channel " << c;
            for (int i = 0; i < n; i++)
                ASSERT_EQ(CrossSample(c, i), (static_cast<uint32_t>(got.m_pSamples[i]) >> 4) & 0xFFFFFF)
                    << "channel " << c << " sample " << i;
        }
    }
    {
        MxAncTestRig rig(NURVO_VIDSTD_1080I50);
        rig.m_Config.m_AudioEnable = true;
        std::vector<int> group;
        for (int c = 0; c < 4; c++)
        {
            std::vector<int32_t> aes;
            for (int i = 0; i < n; i++)
                aes.push_back(static_cast<int32_t>(CrossSample(c, i) << 4));
            rig.SetSamples(c, aes);
            rig.m_AudioBufs[static_cast<size_t>(c)].m_Mode = 1;
            group.push_back(c);
        }
        rig.AddService(group);
        const std::vector<uint16_t> words = MatrixHanc(rig);
        CheckEcc(words, "matrix");
        AncCachePcie in(props);
        FrameBufferReceive(in, words);
        HdAncParser parser;
        std::vector<uint8_t> got(static_cast<size_t>(n) * 4 * 3 + 30);
        int bytes = static_cast<int>(got.size()), mask = 0xF;
        ASSERT_EQ(NURVO_OK, in.GetAudio(&parser, got.data(), bytes, 1, mask, AncCode::GROUP1));
        ASSERT_EQ(n * 4 * 3, bytes);
        EXPECT_EQ(0xF, mask);
        for (int i = 0; i < n; i++)
            for (int c = 0; c < 4; c++)
            {
                const uint8_t* p = &got[static_cast<size_t>(i * 4 + c) * 3];
                ASSERT_EQ(CrossSample(c, i), static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)))
                    << "channel " << c << " sample " << i;
            }
    }
}

} // namespace
