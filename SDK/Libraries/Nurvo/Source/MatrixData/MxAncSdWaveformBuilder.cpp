// SD vertical-interval waveforms written by the SD builder: the video index
// in the chroma samples, VITC and 625-line teletext as luminance waveforms.
#include "MatrixData/MxAncBuilder.h"
#include "MatrixData/MxAncSdWaveforms.h"

namespace {

constexpr int VANC_WORDS = 1440;
// The 45 even cells of 8 samples and 45 odd ones of 7 make 675 luminance samples, each with a
// chroma word before it.
constexpr int VITC_WORDS = 52 + 2 * 675 + 4;   // lead-in, 90 cells, lead-out

using MxAnc::Room;

} // namespace

// With zeros interleaved, each output sees only every other tap, so a steady level comes out about
// 0.55 times as high; AddTeletext doubles it again.
const double MxSdAncBuilder::TxtFilterCoeffs[6] = {
    -0.10061663171799783, 0.10577704488862091, 0.5449754973403936,
    0.5449754973403936,   0.10577704488862091, -0.10061663171799783,
};

// Bit i of the index, lowest bit of a byte first, goes into the chroma word of sample pair i: bit
// 9 is bit 1 of byte 1 and lands in word 18.
NURVO_RESULT MxSdAncBuilder::BuildRp186(MxBuildContext& ctx, uint16_t*& cur, uint16_t* limit,
                                        const KyMxSdVideoIndex& index)
{
    if (!Room(cur, limit, VANC_WORDS))
    {
        BlankSymbols(cur, limit, ctx);
        return NURVO_OK;
    }
    for (int i = 0; i < 720; i++)
    {
        *cur++ = ((index.m_Data[i / 8] >> (i % 8)) & 1) ? 0x204 : 0x200;
        *cur++ = 0x040;
    }
    return NURVO_OK;
}

// p, v and n are the levels of the cell before, this cell and the one after; the edge samples are
// weighted mixes of two of them. Rising from 64 to 768, an even cell starts with 416 and 664, an
// odd one with 592 and 664.
void MxSdAncBuilder::InsertVitcBit(uint16_t*& cur, int i, int p, int v, int n)
{
    const bool odd = (i & 1) != 0;
    *cur++ = 0x200;
    *cur++ = static_cast<uint16_t>(odd ? (176 * p + 528 * v) / 704 : (p + v) / 2);
    *cur++ = 0x200;
    *cur++ = static_cast<uint16_t>((104 * p + 600 * v) / 704);
    // Odd cells are one sample shorter: 7.5 samples a cell on average.
    for (int k = odd ? 1 : 0; k < 5; k++)
    {
        *cur++ = 0x200;
        *cur++ = static_cast<uint16_t>(v);
    }
    *cur++ = 0x200;
    *cur++ = static_cast<uint16_t>(odd ? (104 * n + 600 * v) / 704 : (176 * n + 528 * v) / 704);
}

NURVO_RESULT MxSdAncBuilder::BuildVitc(MxBuildContext& ctx, uint16_t*& cur, uint16_t* limit,
                                       const KyMxSdVitc& vitc)
{
    KyVitcInfo info;
    NURVO_RESULT r = vitc.GetVitcInfo(info);
    std::vector<unsigned char> raw;
    if (r == NURVO_OK)
        r = info.ToRaw(raw, ctx.m_FrameProps.NumLines() == 525);
    if (r != NURVO_OK)
        return r;
    if (!Room(cur, limit, VITC_WORDS))
    {
        BlankSymbols(cur, limit, ctx);
        return NURVO_OK;
    }
    constexpr int LOW = 0x040, HIGH = 0x300;
    for (int k = 0; k < 25; k++)
    {
        *cur++ = 0x200;
        *cur++ = LOW;
    }
    *cur++ = 0x200;
    *cur++ = 0x0A8;
    // Nine groups of ten cells: a sync 1, a sync 0, then one raw byte from its lowest bit, so
    // ToRaw has to deliver at least nine bytes.
    int levels[90];
    for (int b = 0; b < 9; b++)
    {
        levels[10 * b] = HIGH;
        levels[10 * b + 1] = LOW;
        for (int k = 0; k < 8; k++)
            levels[10 * b + 2 + k] = ((raw[static_cast<size_t>(b)] >> k) & 1) ? HIGH : LOW;
    }
    for (int i = 0; i < 90; i++)
        InsertVitcBit(cur, i, i == 0 ? LOW : levels[i - 1], levels[i], i == 89 ? LOW : levels[i + 1]);
    // The lead-out is the start of a low cell 90, by the even-cell formula; 38400 is 600 * 64.
    const int v = levels[89];
    *cur++ = 0x200;
    *cur++ = static_cast<uint16_t>((v + 64) / 2);
    *cur++ = 0x200;
    *cur++ = static_cast<uint16_t>((104 * v + 38400) / 704);
    while (Room(cur, limit, 2))
    {
        *cur++ = 0x200;
        *cur++ = LOW;
    }
    return NURVO_OK;
}

NURVO_RESULT MxSdAncBuilder::AddTeletext(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx)
{
    const KyMxTeletextPacket* packet = nullptr;
    for (const KyMxTeletextPacket& p : *ctx.m_pTeletext)
        if (p.m_Line == ctx.m_CurLine)
        {
            packet = &p;
            break;
        }
    if (packet == nullptr || !Room(cur, limit, VANC_WORDS))
        return NURVO_OK;

    constexpr int ONE = 620, ZERO = 64;
    // Run-in, framing code and 42 bytes take 16 + 8 + 336 = 360 cells. The low padding behind them
    // gives the resampling below input to read, as it runs on to about cell 370.
    int levels[444];
    int n = 0;
    for (int k = 0; k < 16; k++)
        levels[n++] = (k & 1) ? ZERO : ONE;
    static const int FRAMING[8] = {1, 1, 1, 0, 0, 1, 0, 0};
    for (int bit : FRAMING)
        levels[n++] = bit ? ONE : ZERO;
    for (int b = 0; b < 42; b++)
        for (int k = 0; k < 8; k++)
            levels[n++] = ((packet->m_Data[b] >> k) & 1) ? ONE : ZERO;
    while (n < 444)
        levels[n++] = ZERO;

    double s[888];
    InterleaveZeroApplyFilter<int, 6>(levels, 444, s, TxtFilterCoeffs);
    // s holds two values a cell, and the read position m + d / 864 advances by 37 / 36 a sample,
    // so a cell lasts 72 / 37, about 1.946 samples.
    int d = 0, m = 0;
    for (int j = 0; j < 720; j++)
    {
        // A steady ONE gives 2 * 341 = 682 and is cut to 620; a steady ZERO gives 70.
        int y = 2 * static_cast<int>((d * s[m + 1] + (864 - d) * s[m]) / 864 + 0.5);
        if (y > 620)
            y = 620;
        else if (y < 65)
            y = 64;
        *cur++ = 0x200;
        *cur++ = static_cast<uint16_t>(y);
        if (d + 24 > 864)
        {
            m += 2;
            d -= 840;
        }
        else
        {
            m += 1;
            d += 24;
        }
    }
    return NURVO_OK;
}
