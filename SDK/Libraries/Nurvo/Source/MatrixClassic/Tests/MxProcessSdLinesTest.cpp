// WSS at 625i50 and Line 21 at 525i59.94 through the public matrix process
// on /dev/Orb7: two output-only rows encode each field's record, the input
// row one feeds decodes them, the other's input reads the lines raw, which
// libzvbi's raw decoder and FFmpeg's readeia608 read as well.
#include "MxProcessOrb7Rig.h"
#include "SdLineZvbi.h"

#include <fstream>

namespace MxSdLinesTests {

using namespace MxOrb7;

// A byte with odd parity in bit 7.
int OddParity(int v)
{
    v &= 0x7F;
    return __builtin_popcount(static_cast<unsigned>(v)) % 2 == 0 ? v | 0x80 : v;
}

// The word written for a field of callback m: 14 WSS bits, or the two
// caption bytes first | second << 8.
int Word(bool wss, int64_t m, int field)
{
    const int n = static_cast<int>(m % 64) * 2 + field;
    if (wss)
        return (n * 0x0A37 + 0x0123) & 0x1FFF;
    return OddParity(0x20 + n % 0x5F) | OddParity(0x21 + (n * 7) % 0x5E) << 8;
}

// The 720 luma samples (8 bits) of a frame line of a raw 16-bit capture
// (its lines packed without a stride, or m_Stride apart).
std::vector<uint8_t> Luma(const KyMxRawDataSdi& raw, int line, int videoSymbols)
{
    std::vector<uint8_t> luma(static_cast<size_t>(videoSymbols / 2));
    const int lineSymbols = 2 * raw.m_LineWidth;
    const size_t stride = raw.m_Stride > 0 ? static_cast<size_t>(raw.m_Stride) : 2 * static_cast<size_t>(lineSymbols);
    const auto* symbols =
        reinterpret_cast<const uint16_t*>(raw.m_pBuf + stride * static_cast<size_t>(line - raw.m_StartLine));
    const int active = lineSymbols - videoSymbols;
    for (size_t i = 0; i < luma.size(); i++)
        luma[i] = static_cast<uint8_t>(symbols[static_cast<size_t>(active) + 2 * i + 1] >> 2);
    return luma;
}

// readeia608's cc values of lines of 720 samples, one line a frame.
std::vector<int> ReadEia608(const std::vector<std::vector<uint8_t>>& lines, const std::string& dir)
{
    const std::string raw = dir + "/lines.raw", meta = dir + "/meta.txt";
    std::vector<int> codes;
    FILE* f = std::fopen(raw.c_str(), "wb");
    if (f == nullptr)
        return codes;
    for (const std::vector<uint8_t>& l : lines)
        std::fwrite(l.data(), 1, l.size(), f);
    std::fclose(f);
    const std::string cmd = "ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt gray -s 720x1 -i " + raw +
                            " -vf readeia608,metadata=mode=print:file=" + meta + " -f null - >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(meta);
    std::string line;
    const std::string key = "lavfi.readeia608.0.cc=0x";
    while (rc == 0 && std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            codes.push_back(static_cast<int>(std::strtol(line.c_str() + key.size(), nullptr, 16)));
    std::remove(raw.c_str());
    std::remove(meta.c_str());
    return codes;
}

class MxProcessSdLines : public Fixture
{
};

TEST_F(MxProcessSdLines, WssAndLine21RecordsComeBackAndPeersReadTheRawLines)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=readeia608", "filter=metadata"}));
    const bool zvbi = OptionalPeer(HaveZvbi(), "libzvbi (libzvbi-dev) to decode the raw lines");
#if defined(NURVO_HAVE_ZVBI)
    constexpr unsigned WssService = VBI_SLICED_WSS_625, CaptionService = VBI_SLICED_CAPTION_525;
#else
    constexpr unsigned WssService = 0, CaptionService = 0;
#endif
    SetUpCard("0.5");
    struct Case
    {
        const char* m_Name;
        int m_VidStd;
        bool m_Wss;
        // The frame lines of the fields' records (525 lines are numbered
        // from the first line of field 1, so line 21 is line 18).
        int m_Lines[2];
        // libzvbi's decoder: scanning, line, offset of the first sample.
        int m_Scanning;
        int m_ZvbiLine;
        int m_Offset;
        unsigned m_Service;
    } cases[] = {
        {"WSS 625i50", NURVO_VIDSTD_625I50, true, {23, 336}, 625, 23, 132, WssService},
        {"Line 21 525i59.94", NURVO_VIDSTD_525I59_94, false, {18, 281}, 525, 21, 122, CaptionService},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        KyMxProcess process;
        // Rows 0 and 1 write the same records on ports 5 and 6; row 2
        // decodes them from port 1, row 3 reads port 2 raw (a raw row has
        // no other part).
        ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, Port(5, c.m_VidStd), 0));
        ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(1, Port(6, c.m_VidStd), 0));
        ASSERT_EQ(NURVO_OK, process.AttachRowToInput(2, Port(1, c.m_VidStd)));
        ASSERT_EQ(NURVO_OK, process.AttachRowToInput(3, Port(2, c.m_VidStd)));
        KyMxRowConfig out;
        out.m_Enable = true;
        out.m_AuxDataEnable = true;
        KyMxAuxObjConfig& encode = c.m_Wss ? out.m_AuxData.m_Sdi.m_Wss : out.m_AuxData.m_Sdi.m_Line21;
        encode.m_Enable = true;
        encode.m_OutputMode = KY_MXOUTMODE_ENCODE;
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, out));
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(1, out));
        // The records decoded from the picture's lines; the whole frame raw.
        KyMxRowConfig in = VideoRow(KY_PXFMT_UYVY422_8B);
        in.m_AuxDataEnable = true;
        (c.m_Wss ? in.m_AuxData.m_Sdi.m_Wss : in.m_AuxData.m_Sdi.m_Line21).m_Enable = true;
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(2, in));
        KyMxRowConfig raw;
        raw.m_Enable = true;
        raw.m_RawDataEnable = true;
        raw.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_16B;
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(3, raw));
        int delay = 0;
        double ms = 0;
        ASSERT_EQ(NURVO_OK, process.GetDefEndToEndDelay(delay, ms));

        struct Seen
        {
            int64_t m_FrameNo;
            int m_NumSkipped;
            bool m_Received;
            bool m_Record;          // the input carried a record
            int m_Got[2];
            std::vector<uint8_t> m_Lines[2];
        };
        std::mutex lock;
        std::vector<Seen> seen;
        Callbacks cb([&](KyMxData& data) {
            std::lock_guard<std::mutex> guard(lock);
            const int64_t m = data.m_FrameNo;
            for (int row = 0; row < 2; row++)
            {
                KyMxFrame& o = *data.m_Rows[row].m_CurFrame;
                for (int field = 0; field < 2; field++)
                    if (c.m_Wss)
                    {
                        o.m_Wss[field].m_Type = 1;
                        o.m_Wss[field].m_Data = Word(true, m, field);
                        o.m_Wss[field].m_NumBits = 14;
                    }
                    else
                    {
                        o.m_Line21[field].m_Byte1 = Word(false, m, field) & 0xFF;
                        o.m_Line21[field].m_Byte2 = Word(false, m, field) >> 8;
                        o.m_Line21[field].m_Valid = true;
                    }
            }
            KyMxFrame& i = *data.m_Rows[2].m_CurFrame;
            const KyMxFrame& r = *data.m_Rows[3].m_CurFrame;
            Seen s{m, data.m_NumSkipped, i.m_Status == KY_FRMSTATUS_OK && r.m_Status == KY_FRMSTATUS_OK, false, {-1, -1}, {}};
            if (s.m_Received)
            {
                s.m_Record = c.m_Wss ? i.m_Wss[0].m_NumBits == 14 : i.m_Line21[0].m_Valid;
                for (int field = 0; field < 2; field++)
                {
                    s.m_Got[field] = c.m_Wss ? (i.m_Wss[field].m_Type == 1 && i.m_Wss[field].m_NumBits == 14
                                                    ? i.m_Wss[field].m_Data : -1)
                                             : (i.m_Line21[field].m_Valid
                                                    ? i.m_Line21[field].m_Byte1 | i.m_Line21[field].m_Byte2 << 8 : -1);
                    if (r.m_RawDataValid && r.m_RawData.m_pBuf != nullptr && r.m_RawData.m_StartLine == 1)
                        s.m_Lines[field] = Luma(r.m_RawData, c.m_Lines[field], 1440);
                }
            }
            seen.push_back(std::move(s));
        });
        // Callback m reads what callback m - delay wrote, from the first
        // record on (black before).
        int differences = 0, rawMissing = 0;
        std::vector<int> words;                         // the words written, field by field
        std::vector<std::vector<uint8_t>> lines;        // their raw lines
        const auto comparison = [&] {
            std::lock_guard<std::mutex> guard(lock);
            std::vector<int64_t> frameNos;
            std::vector<int> skipped;
            std::vector<bool> received;
            std::vector<bool> first;
            for (const Seen& s : seen)
            {
                frameNos.push_back(s.m_FrameNo);
                skipped.push_back(s.m_NumSkipped);
                received.push_back(s.m_Received);
                first.push_back(s.m_Received && s.m_Record);
            }
            differences = rawMissing = 0;
            words.clear();
            lines.clear();
            return Compare(frameNos, skipped, received, first, delay, [&](size_t k) -> std::optional<bool> {
                const Seen& s = seen[k];
                bool same = true;
                for (int field = 0; field < 2; field++)
                {
                    const int expected = Word(c.m_Wss, s.m_FrameNo - delay, field);
                    same = same && s.m_Got[field] == expected;
                    differences += s.m_Got[field] == expected ? 0 : 1;
                    words.push_back(expected);
                    rawMissing += s.m_Lines[field].empty() ? 1 : 0;
                    lines.push_back(s.m_Lines[field].empty() ? std::vector<uint8_t>(720, 0) : s.m_Lines[field]);
                }
                return same;
            });
        };
        // Until 2 * delay + 24 callbacks ran and enough of them compared:
        // frame times a loaded machine loses leave those behind them out.
        const int calls = 2 * delay + 24;
        ASSERT_EQ(NURVO_OK, cb.AddTo(process));
        ASSERT_EQ(NURVO_OK, process.Start());
        cb.WaitUntil([&] { return cb.Calls() >= calls && comparison().m_Compared >= 16; }, WithLosses(calls, delay));
        ASSERT_EQ(NURVO_OK, process.Stop());
        const Comparison compared = comparison();
        ASSERT_GE(cb.Calls(), calls) << compared;
        EXPECT_GE(compared.m_Compared, 16) << compared;
        EXPECT_EQ(differences, 0) << compared;
        EXPECT_EQ(rawMissing, 0) << compared;
        if (zvbi)
        {
#if defined(NURVO_HAVE_ZVBI)
            SdZvbi peer(c.m_Scanning, c.m_ZvbiLine, c.m_Offset, c.m_Service);
            ASSERT_NE(0u, peer.services);
            int peerDiffs = 0;
            for (size_t k = 0; k < lines.size(); k++)
            {
                uint8_t b[2];
                const int got = !peer.Decode(lines[k], b) ? -1
                                : c.m_Wss               ? b[0] | ((b[1] & 0x3F) << 8)
                                                        : b[0] | (b[1] << 8);
                peerDiffs += got == words[k] ? 0 : 1;
            }
            EXPECT_EQ(peerDiffs, 0);
#endif
        }
        if (!c.m_Wss)
        {
            // readeia608 gives the first byte high.
            const std::vector<int> codes = ReadEia608(lines, Dir());
            ASSERT_EQ(codes.size(), words.size());
            int peerDiffs = 0;
            for (size_t k = 0; k < codes.size(); k++)
                peerDiffs += codes[k] == ((words[k] & 0xFF) << 8 | words[k] >> 8) ? 0 : 1;
            EXPECT_EQ(peerDiffs, 0);
        }
    }
}

} // namespace MxSdLinesTests
