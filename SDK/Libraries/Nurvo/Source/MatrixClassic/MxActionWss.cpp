// 625-line wide-screen signalling: a 29-element run-in, a 24-element start
// code and bi-phase data bits at 5 MHz elements (2.7 samples at 13.5 MHz).
#include "MatrixClassic/MxActionWss.h"

#include "MatrixClassic/MxActionSdLine.h"

#include <algorithm>

namespace Zod1_0 {

namespace {

// The decoder's threshold of 100 lies between the edge samples 67 and 118 that the encoder derives
// from these two levels.
constexpr int kBlack = 16;
constexpr int kHigh = 169;
constexpr int kChroma = 128;
constexpr int kMaxBits = 32;
constexpr int kLeadSamples = 15;
// Run-in and start code, alternating from high.
constexpr int kStartRuns[15] = {5, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 4, 5, 5};

struct WssRun
{
    int elements;
    int level;
};

} // namespace

void MxActionWssEnc::EncodeLine(const KyMxSdWss& wss, uint8_t* luma, uint8_t* chroma, int width)
{
    if (width <= 0)
        return;
    std::fill(chroma, chroma + width, uint8_t(kChroma));
    std::fill(luma, luma + width, uint8_t(kBlack));
    // The limit keeps the runs within their array, which has room for two halves of each of 32
    // bits.
    const int numBits = std::min(wss.m_NumBits, kMaxBits);
    if (wss.m_Type != 1 || numBits <= 0)
        return;

    const uint32_t data = uint32_t(wss.m_Data);
    // With 32 bits in use, the look at the following bit asks for bit 32; the range test answers 0
    // instead of shifting by the full word width.
    auto bit = [data](int k) { return k < kMaxBits && ((data >> k) & 1) != 0; };
    WssRun runs[15 + 2 * kMaxBits];
    int n = 0;
    for (int i = 0; i < 15; i++)
        runs[n++] = WssRun{kStartRuns[i], (i & 1) ? kBlack : kHigh};
    // A one is high then low, a zero low then high, so there is a level change in the middle of
    // every bit.
    for (int k = 0; k < numBits; k++)
    {
        runs[n++] = WssRun{3, bit(k) ? kHigh : kBlack};
        runs[n++] = WssRun{3, bit(k) ? kBlack : kHigh};
    }
    // After the last half: the first half of the bit that would follow.
    const int after = bit(numBits) ? kHigh : kBlack;

    // An element lasts 864 / 320 = 2.7 samples, and the carried remainder prevents drift: 5
    // elements give 4320 / 320 = 13 samples with 160 left over, the next 3 give 2752 / 320 = 8.
    int pos = kLeadSamples, rem = 0, prev = kBlack;
    auto put = [&](int v) {
        if (pos < width)
            luma[pos] = uint8_t(v);
        pos++;
    };
    for (int r = 0; r < n; r++)
    {
        const int c = runs[r].level;
        const int next = r + 1 < n ? runs[r + 1].level : after;
        const int t = rem + 864 * runs[r].elements;
        const int samples = t / 320;
        rem = t - 320 * samples;
        // The first and last sample of a run lean a third towards its neighbour: a rise from 16 to
        // 169 passes through 67 and 118. Between equal levels the formula gives the level itself.
        put((prev + 2 * c) / 3);
        for (int s = 0; s < samples - 2; s++)
            put(c);
        put((2 * c + next) / 3);
        prev = c;
    }
    put((prev + 32) / 3);
}

NURVO_RESULT MxActionWssEnc::Encode(const KyMxSdWss& wss, MxDataBufVideo* buf)
{
    uint8_t* luma = nullptr;
    uint8_t* chroma = nullptr;
    int width = 0;
    if (!SdLineTarget(buf, luma, chroma, width))
        return NURVO_E_INVALID_BUF;
    EncodeLine(wss, luma, chroma, width);
    return NURVO_OK;
}

void MxActionWssDec::DecodeLine(KyMxSdWss& wss, const uint8_t* luma, int width)
{
    // The record is cleared first, so a line without signalling leaves type 0 rather than an
    // earlier result.
    wss.m_Type = 0;
    wss.m_Data = 0;
    wss.m_NumBits = 0;
    const int limit = std::min(width, 720);
    if (limit <= 0)
        return;
    // Runs of samples on either side of the threshold, the first counting
    // the leading low samples.
    int runs[721];
    const int numRuns = SplitRuns(luma, limit, 100, runs);
    // Rounds samples to elements: 8 samples give 93 / 27 = 3, and 13 or 14 give 5.
    auto elements = [&runs](int r) { return (runs[r] * 10 + 13) / 27; };
    if (runs[0] < 10 || runs[0] > 20 || numRuns <= 15)
        return;
    for (int r = 1; r <= 14; r++)
        if (elements(r) != kStartRuns[r - 1])
            return;
    if (elements(15) < 5)
        return;

    // The current run holds the first half of a bit; its level is the
    // bit's first half.
    int cur = 15;
    bool curHigh = true;
    // The last start code run is high. Exactly 5 elements mean that the first bit begins low in
    // the next run; a longer run already contains the high first half of a one.
    if (elements(15) == 5)
    {
        cur = 16;
        curHigh = false;
    }
    uint32_t data = 0;
    int bits = 0;
    while (cur + 1 < numRuns && bits < kMaxBits)
    {
        const int e = elements(cur + 1);
        // Three elements are a second half alone, so the next bit starts in a new run at the same
        // level and has the same value.
        if (e == 3)
        {
            data |= uint32_t(curHigh ? 1 : 0) << bits;
            bits++;
            // Six elements join this bit's second half to the first half of the next bit, which
            // therefore has the opposite value.
            cur += 2;
        }
        else if (e == 6)
        {
            data |= uint32_t(curHigh ? 1 : 0) << bits;
            bits++;
            cur += 1;
            curHigh = !curHigh;
        }
        else
            break;
    }
    if (bits <= 3)
        return;
    // Cuts back to the end of a complete data group, at 4, 8, 11 or 14 bits; 9 bits read keep 8,
    // with the mask 0xFF.
    int keep = 4;
    if (bits >= 14)
        keep = 14;
    else if (bits >= 11)
        keep = 11;
    else if (bits >= 8)
        keep = 8;
    wss.m_Type = 1;
    wss.m_Data = int(data & ((1u << keep) - 1));
    wss.m_NumBits = keep;
}

NURVO_RESULT MxActionWssDec::Decode(KyMxSdWss& wss, MxDataBufVideo* buf)
{
    int width = 0;
    const uint8_t* luma = SdLinePlane(buf, KY_PXFMT_Y_8B, 0, width);
    if (luma == nullptr)
        return NURVO_E_INVALID_BUF;
    DecodeLine(wss, luma, width);
    return NURVO_OK;
}

} // namespace Zod1_0
