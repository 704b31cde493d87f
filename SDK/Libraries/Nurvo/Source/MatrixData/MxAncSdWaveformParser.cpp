// SD vertical-interval waveforms read by the SD parser: the video index from
// the chroma samples, VITC and 625-line teletext from the luminance.
#include "MatrixData/MxAncParser.h"
#include "MatrixData/MxAncSdWaveforms.h"

#include <cstring>

namespace {

constexpr int VANC_WORDS = 1440;

bool WholeLine(const uint16_t* words, const uint16_t* end)
{
    return words != nullptr && end >= words && end - words >= VANC_WORDS;
}

// Alternating run lengths, the first one of low samples (may be 0 long).
template <typename T, typename IsLow>
std::vector<int> Runs(const T* samples, int count, IsLow isLow)
{
    // Even entries are low runs and odd ones high, which both callers rely on. High, high, low
    // gives 0, 2, 1; the lengths add up to count.
    std::vector<int> runs;
    bool low = true;
    int length = 0;
    for (int i = 0; i < count; i++)
    {
        if (isLow(samples[i]) != low)
        {
            runs.push_back(length);
            low = !low;
            length = 0;
        }
        length++;
    }
    runs.push_back(length);
    return runs;
}

} // namespace

const double MxSdAncParser::FilterCoeffs1[8] = {
    -0.059326171875,   0.035919189453125, 0.20819091796875,  0.365142822265625,
    0.365142822265625, 0.20819091796875,  0.035919189453125, -0.059326171875,
};

// Run lengths in cells, beginning with a high one: the last 12 run-in cells, then 3, 2 and 1 from
// the framing code 11100100. The first run-in cells are left out, so they may be damaged.
const int MxSdAncParser::StartCode[15] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 2, 1};

// A line without a single 1 bit is no error: it returns NURVO_OK with m_Valid false and m_Line -1.
NURVO_RESULT MxSdAncParser::ParseRp186(MxParseContext& ctx, const uint16_t* words, const uint16_t* end,
                                       KyMxSdVideoIndex& index)
{
    std::memset(index.m_Data, 0, sizeof(index.m_Data));
    index.m_Valid = false;
    index.m_Line = -1;
    if (!WholeLine(words, end))
        return NURVO_E_INVALID_ANC;
    bool any = false;
    unsigned char data[90] = {};
    for (int i = 0; i < 720; i++)
    {
        const uint16_t c = words[2 * i];
        // The chroma word must lie in 0x200 to 0x207; its two lowest bits are ignored, so 0x204 to
        // 0x207 read as 1.
        if ((c & 0x3F8) != 0x200)
            return NURVO_E_INVALID_ANC;
        if ((c & 0x3FC) == 0x204)
        {
            data[i / 8] = static_cast<unsigned char>(data[i / 8] | (1 << (i % 8)));
            any = true;
        }
    }
    // Copied only once all 720 words have passed, so a refused line leaves the index zeroed.
    std::memcpy(index.m_Data, data, sizeof(data));
    index.m_Valid = any;
    index.m_Line = any ? ctx.m_CurLine : -1;
    return NURVO_OK;
}

// A line that doesn't look like VITC is no error; m_Line then stays -1. Only failures of FromRaw
// and SetVitcInfo are returned.
NURVO_RESULT MxSdAncParser::ParseVitc(MxParseContext& ctx, const uint16_t* words, const uint16_t* end,
                                      KyMxSdVitc& vitc)
{
    vitc.m_Valid = false;
    vitc.m_Line = -1;
    if (!WholeLine(words, end))
        return NURVO_OK;
    uint16_t y[720];
    for (int i = 0; i < 720; i++)
        y[i] = words[2 * i + 1];
    // The threshold lies just under 416, the midpoint of the builder's levels 64 and 768, so a
    // midpoint sample counts as high.
    const std::vector<int> runs = Runs(y, 720, [](uint16_t v) { return v <= 415; });
    // The builder's lead-in is 26 low samples long; the window allows 6 either way.
    if (runs[0] < 20 || runs[0] > 32)
        return NURVO_OK;
    // The cells as bits, run after run, from the second run (high) on.
    std::vector<unsigned char> bits;
    for (size_t r = 1; r < runs.size(); r++)
    {
        // Rounds to whole cells of 7.5 samples, 337 being half of 675: 11 samples make 1 cell, 12
        // make 2, and a run under 4 samples vanishes.
        const int n = (runs[r] * 90 + 337) / 675;
        bits.insert(bits.end(), static_cast<size_t>(n), static_cast<unsigned char>(r & 1));
    }
    std::vector<unsigned char> raw(9, 0);
    size_t pos = 0;
    for (int b = 0; b < 9; b++)
    {
        // A sync 1 that its run ends, then a sync 0 (the low run may go on
        // into the data bits).
        if (pos + 10 > bits.size() || bits[pos] != 1 || bits[pos + 1] != 0)
            return NURVO_OK;
        pos += 2;
        for (int k = 0; k < 8; k++)
            raw[static_cast<size_t>(b)] = static_cast<unsigned char>(raw[static_cast<size_t>(b)] | (bits[pos++] << k));
    }
    KyVitcInfo info;
    // The line count comes from the frame being parsed if there is one, otherwise from the
    // parser's own frame properties.
    NURVO_RESULT r = info.FromRaw(raw, ctx.m_pFrame != nullptr
                                           ? ctx.m_pFrame->m_VidStdProps.m_FrameProps.NumLines() == 525
                                           : m_pFrameProps->NumLines() == 525);
    if (r == NURVO_OK)
        r = vitc.SetVitcInfo(info);
    if (r != NURVO_OK)
        return r;
    vitc.m_Line = ctx.m_CurLine;
    return NURVO_OK;
}

NURVO_RESULT MxSdAncParser::ParseTeletext(MxParseContext& ctx, const uint16_t* words, const uint16_t* end)
{
    if (ctx.m_pTeletext == nullptr || !WholeLine(words, end))
        return NURVO_OK;
    int y[720];
    for (int k = 0; k < 720; k++)
        y[k] = words[2 * k + 1] >> 2;
    double a[1440];
    InterleaveZeroApplyFilter<int, 8>(y, 720, a, FilterCoeffs1);
    double b[2880];
    // The second doubling to four values a sample, with a symmetric 4-tap filter written out
    // without the zero products.
    for (int k = 0; k < 1440; k++)
    {
        const double prev = k > 0 ? a[k - 1] : 0.0;
        b[2 * k] = 0.121185302734375 * a[k] + 0.393585205078125 * prev;
        b[2 * k + 1] = 0.121185302734375 * prev + 0.393585205078125 * a[k];
    }
    // After both filters a luminance of 620 settles near 43.9 and one of 64 near 4.5, so 25 is
    // about halfway.
    const std::vector<int> lengths = Runs(b, 2880, [](double v) { return v < 25.0; });
    std::vector<int> runs(lengths.size());
    for (size_t i = 0; i < lengths.size(); i++)
        runs[i] = static_cast<int>(lengths[i] / 7.783783783783784 + 0.5);
    if (runs[0] > 19 || runs.size() <= 16)
        return NURVO_OK;
    int before = runs[0];
    // Steps of two keep c on high runs. The start code has to begin within the first 20 cells,
    // which before counts.
    for (size_t c = 1; c + 15 < runs.size() && before < 20; c += 2)
    {
        bool match = runs[c + 15] > 1;
        for (int k = 0; k < 15 && match; k++)
            match = runs[c + static_cast<size_t>(k)] == StartCode[k];
        if (!match)
        {
            before += runs[c] + runs[c + 1];
            continue;
        }
        // Run c + 15 holds the framing code's last two zeros.
        KyMxTeletextPacket packet;
        packet.m_Line = ctx.m_CurLine;
        int filled = 0;
        auto put = [&packet, &filled](int bit, int n) {
            for (int i = 0; i < n && filled < 336; i++, filled++)
                if (bit)
                    packet.m_Data[filled / 8] = static_cast<unsigned char>(packet.m_Data[filled / 8] | (1 << (filled % 8)));
        };
        // Zeros beyond the framing code's two are already the first data bits, as runs don't stop
        // at the boundary.
        put(0, runs[c + 15] - 2);
        int bit = 1;
        for (size_t r = c + 16; r < runs.size() && filled < 336; r++, bit ^= 1)
            put(bit, runs[r]);
        // A packet cut off before its 42 bytes are full is dropped.
        if (filled == 336)
            ctx.m_pTeletext->push_back(packet);
        break;
    }
    return NURVO_OK;
}
