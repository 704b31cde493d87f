// The builders and parsers against GStreamer's ancillary-data encoder and
// parser (libgstvideo) over v210 lines: packets the VANC builder writes are
// read by GStreamer's parser with the same DID, SDID, data count and data;
// packets GStreamer's encoder writes are found by the HD parser. Skipped with
// the reason when the library is not there.
#include "Matrix/AncBuilder.h"
#include "Matrix/AncParser.h"
#include "Matrix/Tests/AncGstPeer.h"
#include "Matrix/Tests/AncTestData.h"
#include "PeerCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <tuple>

namespace {

using namespace AncTest;

#if defined(NURVO_HAVE_GSTVIDEO)

// v210 words run Cb Y Cr Y ..., the interleaved chroma-first order of an HD
// line.
Words FromV210(const uint8_t* line, int pixels)
{
    Words w;
    for (int i = 0; i < 2 * pixels; i += 3)
    {
        uint32_t v = 0;
        for (int b = 0; b < 4; b++)
            v |= static_cast<uint32_t>(line[static_cast<size_t>(i / 3) * 4 + b]) << (8 * b);
        for (int k = 0; k < 3 && i + k < 2 * pixels; k++)
            w.push_back(static_cast<uint16_t>((v >> (10 * k)) & 0x3FF));
    }
    return w;
}

std::vector<GstPacket> RandomPackets(std::mt19937& rng, int n)
{
    std::vector<GstPacket> out;
    const int counts[] = {0, 1, 254, 255};
    for (int i = 0; i < n; i++)
    {
        GstPacket p;
        p.m_Did = (i % 2) ? 0x80 + static_cast<int>(rng() % 0x70) : 0x41 + static_cast<int>(rng() % 0x3E);
        p.m_Sdid = 1 + static_cast<int>(rng() % 250);
        const int dc = i < 4 ? counts[i] : 1 + static_cast<int>(rng() % 40);
        for (int k = 0; k < dc; k++)
            p.m_Data.push_back(static_cast<uint8_t>(1 + rng() % 254));
        out.push_back(p);
    }
    return out;
}

TEST(AncGstPeerTest, GStreamerReadsThePacketsTheVancBuilderWrites)
{
    // GStreamer's parser drops a packet whose checksum is wrong, so reading
    // them back also checks the builder's checksums.
    const MxFramePropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080I50, 0});
    HdAncBuilder builder(props, 4);
    ASSERT_EQ(builder.Init(0x80), NURVO_OK);
    AncCachePcie cache(props);
    cache.SetFrame(0);
    std::mt19937 rng(99);
    std::vector<int> vancLines;
    for (int line = 1; line <= props.NumLines(); line++)
        if (props.IsVancLine(line))
            vancLines.push_back(line);
    // Packets on every VANC line in both streams, DC 0, 1, 254 and 255 among them.
    std::map<int, std::vector<GstPacket>> want;
    std::map<std::pair<int, int>, int> used;
    const std::vector<GstPacket> pkts = RandomPackets(rng, 400);
    for (size_t i = 0; i < pkts.size(); i++)
    {
        const int line = vancLines[i % vancLines.size()];
        const int stream = 1 + static_cast<int>(i / vancLines.size()) % 2;
        int& room = used[{line, stream}];
        if (room + static_cast<int>(pkts[i].m_Data.size()) + 7 > props.LineNumSymbolsVanc() / 2)
            continue;
        room += static_cast<int>(pkts[i].m_Data.size()) + 7;
        AncPacket p;
        Words user;
        for (uint8_t d : pkts[i].m_Data)
            user.push_back(Par(d));
        p.Create(user.data(), static_cast<int>(user.size()));
        p.m_Did = pkts[i].m_Did;
        p.m_SdidOrDbn = pkts[i].m_Sdid;
        p.m_Line = line;
        ASSERT_EQ(cache.AddPacket(p, 4, stream), NURVO_OK);
        want[line].push_back(pkts[i]);
    }
    ASSERT_EQ(builder.Build(cache, false, 0, KyVideoStandard(), 0), NURVO_OK);
    uint16_t* buf = nullptr;
    int size = 0;
    ASSERT_EQ(builder.GetBuf(buf, size, 32), NURVO_OK);
    const int spl = props.LineNumSymbolsVanc();
    const int pixels = spl / 2;
    GstLineParser parser(pixels);
    ASSERT_TRUE(parser.IsValid());
    size_t total = 0;
    auto order = [](const GstPacket& a, const GstPacket& b) {
        return std::tie(a.m_Did, a.m_Sdid, a.m_Data) < std::tie(b.m_Did, b.m_Sdid, b.m_Data);
    };
    for (size_t i = 0; i < vancLines.size(); i++)
    {
        // The output holds the VANC lines one after the other.
        std::vector<GstPacket> got = parser.Parse(buf + i * static_cast<size_t>(spl), spl);
        std::vector<GstPacket> expect = want[vancLines[i]];
        std::sort(got.begin(), got.end(), order);
        std::sort(expect.begin(), expect.end(), order);
        EXPECT_EQ(got, expect) << "line " << vancLines[i];
        total += got.size();
    }
    EXPECT_GT(total, 300u);
}

TEST(AncGstPeerTest, TheParserFindsThePacketsGStreamerEncodes)
{
    const int pixels = 1920;
    std::mt19937 rng(7);
    GstVideoVBIEncoder* enc = gst_video_vbi_encoder_new(GST_VIDEO_FORMAT_v210, pixels);
    ASSERT_NE(enc, nullptr);
    HdAncParser parser;
    Words area;
    std::vector<GstPacket> want;
    const std::vector<GstPacket> pkts = RandomPackets(rng, 12);
    for (int line = 0; line < 6; line++)
    {
        for (int i = 0; i < 2; i++)
        {
            const GstPacket& p = pkts[static_cast<size_t>(2 * line + i)];
            static const guint8 none = 0;     // the encoder wants data even for a count of 0
            ASSERT_TRUE(gst_video_vbi_encoder_add_ancillary(
                enc, FALSE, static_cast<guint8>(p.m_Did), static_cast<guint8>(p.m_Sdid),
                p.m_Data.empty() ? &none : p.m_Data.data(), static_cast<guint>(p.m_Data.size())))
                << "packet " << 2 * line + i;
            want.push_back(p);
        }
        std::vector<uint8_t> v210(static_cast<size_t>((pixels + 47) / 48) * 128, 0);
        gst_video_vbi_encoder_write_line(enc, v210.data());
        // A received VANC line: SAV in both streams, then the line's words.
        Append(area, Interleave(Trs(0x2AC), Trs(0x2AC)));
        Append(area, FromV210(v210.data(), pixels));
    }
    gst_video_vbi_encoder_free(enc);

    AncCacheToc toc;
    ASSERT_EQ(parser.Parse(area.data(), static_cast<int>(area.size()), 0x80, 4, toc, 9, 0), NURVO_OK);
    int n = 0;
    const AncPktInfo* recs = toc.GetAllPackets(n);
    std::vector<GstPacket> got;
    std::vector<int> lines;
    for (int i = 0; i < n; i++)
    {
        const int off = recs[i].m_Stream == 2 ? 1 : 0;
        KySdiSymbolPtr16bBase<SdiSymbolPropHD> ptr(area.data() + off, static_cast<int>(area.size() / 2));
        ptr += recs[i].m_Position;
        AncPacket p;
        ASSERT_EQ(AncParser::GetPacket(p, ptr), NURVO_OK);
        GstPacket q{p.m_Did, p.m_SdidOrDbn, {}};
        for (int k = 0; k < p.m_NumUserWords; k++)
            q.m_Data.push_back(static_cast<uint8_t>(p.m_pUserWords[k] & 0xFF));
        // GStreamer writes the checksum the builders' summer gives.
        Words whole;
        for (int k = 0; k < recs[i].m_Length; k++)
            whole.push_back(ptr[k]);
        EXPECT_EQ(whole.back(), Checksum(&whole[3], recs[i].m_Length - 4));
        got.push_back(q);
        lines.push_back(recs[i].m_Line);
    }
    EXPECT_EQ(got, want);
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(lines[i], 9 + static_cast<int>(i / 2));
}

#else

TEST(AncGstPeerTest, GStreamerReadsThePacketsTheVancBuilderWrites)
{
    NURVO_PEER_MISSING() << "libgstvideo (libgstreamer-plugins-base1.0-dev) was not found at build time";
}

TEST(AncGstPeerTest, TheParserFindsThePacketsGStreamerEncodes)
{
    NURVO_PEER_MISSING() << "libgstvideo (libgstreamer-plugins-base1.0-dev) was not found at build time";
}

#endif

} // namespace
