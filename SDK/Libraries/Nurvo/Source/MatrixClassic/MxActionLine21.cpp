// Line 21 closed captions: a seven-cycle clock run-in, then a start bit and
// two bytes, least significant bit first, at 32/858 bits a sample.
#include "MatrixClassic/MxActionLine21.h"

#include "MatrixClassic/MxActionSdLine.h"

#include <algorithm>

namespace Zod1_0 {

namespace {

constexpr int kLow = 1;
constexpr int kHigh = 117;
constexpr int kChroma = 128;
// Must equal the length of the table, since the data bits are placed directly behind it.
constexpr int kRunInSamples = 221;

// Blank lead, the clock run-in from the 0 IRE level, and the gap before the
// data bits.
const uint8_t kRunIn[kRunInSamples] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 7,
    15, 25, 36, 49, 63, 76, 89, 99, 108, 114, 117, 116, 113, 107, 98, 87,
    74, 60, 47, 34, 23, 13, 6, 2, 1, 3, 8, 16, 27, 39, 52, 66,
    79, 91, 101, 109, 115, 117, 116, 112, 105, 96, 84, 71, 58, 45, 32, 21,
    12, 5, 2, 1, 4, 10, 18, 29, 41, 55, 68, 81, 93, 103, 111, 115,
    117, 116, 111, 104, 94, 82, 69, 55, 42, 30, 19, 10, 4, 1, 2, 5,
    11, 20, 31, 44, 57, 71, 83, 95, 105, 112, 116, 117, 115, 110, 102, 92,
    80, 66, 53, 40, 27, 17, 9, 3, 1, 2, 6, 13, 22, 33, 46, 60,
    73, 86, 97, 106, 113, 116, 117, 114, 108, 100, 89, 77, 64, 50, 37, 25,
    15, 8, 3, 1, 2, 7, 14, 24, 36, 49, 62, 76, 88, 99, 108, 114,
    117, 117, 113, 107, 98, 87, 75, 61, 48, 35, 23, 14, 7, 2, 1, 3,
    8, 16, 26, 38, 51, 65, 78, 90, 101, 109, 114, 117, 116, 112, 106, 96,
    85, 72, 59, 45, 33, 21, 12, 5, 2, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

int Level(int bit) { return bit ? kHigh : kLow; }

// The five samples of a level change from a to b; the first two end the
// earlier bit, the last three start the later one.
void Transition(int a, int b, int out[5])
{
    out[0] = a * 935 / 1000 + b * 65 / 1000;
    out[1] = 3 * a / 4 + b / 4;
    out[2] = a / 2 + b / 2;
    out[3] = a / 4 + 3 * b / 4;
    out[4] = a * 65 / 1000 + b * 935 / 1000;
}

} // namespace

void MxActionLine21Enc::EncodeLine(const KyMxLine21& rec, uint8_t* luma, uint8_t* chroma, int width)
{
    if (width <= 0)
        return;
    std::fill(chroma, chroma + width, uint8_t(kChroma));
    std::fill(luma, luma + width, uint8_t(kLow));
    // A line narrower than the run-in gets only its beginning.
    std::copy(kRunIn, kRunIn + std::min(width, kRunInSamples), luma);
    if (!rec.m_Valid)
        return;

    // Bit 0 low, bit 1 the start bit, bits 2 to 17 the bytes, bit 18 low.
    const uint32_t w = ((uint32_t(rec.m_Byte2 & 0xFF) * 256 + uint32_t(rec.m_Byte1 & 0xFF)) * 4) + 2;
    // The loop below asks for bit -1 when it draws bit 0; answering low matches the end of the
    // run-in, so no edge is drawn there.
    auto bit = [w](int k) { return k < 0 ? 0 : int((w >> k) & 1); };
    // A bit lasts 858 / 32 = 26.8125 samples. The remainder is carried in 32nds of a sample, so
    // spans of 26 and 27 alternate as needed without drift: the first is 852 / 32 = 26 with 20
    // left over, the next 878 / 32 = 27.
    int pos = kRunInSamples, rem = -6;
    auto put = [&](int v) {
        if (pos < width)
            luma[pos] = uint8_t(v);
        pos++;
    };
    int t[5];
    for (int k = 1; k <= 18; k++)
    {
        const int total = rem + 858;
        const int span = total / 32;
        rem = total - 32 * span;
        const int c = Level(bit(k - 1));
        int drawn = 0;
        if (bit(k - 2) != bit(k - 1))
        {
            Transition(Level(bit(k - 2)), c, t);
            for (int i = 2; i < 5; i++)
                put(t[i]);
            drawn = 3;
        }
        const bool changes = bit(k - 1) != bit(k);
        // The span includes both edges, so the flat part leaves room for the two samples that lead
        // into a change.
        for (; drawn < span - (changes ? 2 : 0); drawn++)
            put(c);
        if (changes)
        {
            Transition(c, Level(bit(k)), t);
            put(t[0]);
            put(t[1]);
        }
    }
    // The loop has drawn only the first two samples of a final fall; these three complete it
    // behind the last bit.
    if (bit(18) != bit(17))
    {
        Transition(Level(bit(17)), Level(bit(18)), t);
        for (int i = 2; i < 5; i++)
            put(t[i]);
    }
}

NURVO_RESULT MxActionLine21Enc::Encode(const KyMxLine21& rec, MxDataBufVideo* buf)
{
    uint8_t* luma = nullptr;
    uint8_t* chroma = nullptr;
    int width = 0;
    if (!SdLineTarget(buf, luma, chroma, width))
        return NURVO_E_INVALID_BUF;
    EncodeLine(rec, luma, chroma, width);
    return NURVO_OK;
}

void MxActionLine21Dec::DecodeLine(KyMxLine21& rec, const uint8_t* luma, int width)
{
    const int limit = std::min(width, 720);
    if (limit <= 0)
        return;
    // SplitRuns can fill one entry more than there are samples.
    int runs[721];
    const int numRuns = SplitRuns(luma, limit, 64, runs);
    if (runs[0] < 15 || runs[0] > 25 || numRuns <= 15)
        return;
    // The seven run-in cycles appear as 13 runs of about half a cycle each; the last low half
    // merges into the long gap checked next.
    for (int r = 1; r <= 13; r++)
        if (runs[r] < 10 || runs[r] > 16)
            return;
    if (runs[14] < 49 || runs[14] > 59 || runs[15] < 10)
        return;
    // The start bit shares its run with any one bits after it. If the first data bit is 0, a run
    // of 26 samples becomes -1 and rounds to no bits.
    runs[15] -= 27;  // the start bit
    uint32_t data = 0;
    int bits = 0;
    for (int r = 15; r < numRuns && bits < 32; r++)
    {
        // Rounds to the nearest number of 27-sample bits, so 54 samples give 67 / 27 = 2. The cap
        // of 32 keeps the shift below within the word.
        const int n = std::min((runs[r] + 13) / 27, 32 - bits);
        if (((r - 15) & 1) == 0)
            for (int i = 0; i < n; i++)
                data |= 1u << (bits + i);
        bits += n;
    }
    if (bits <= 15)
        return;
    rec.m_Byte1 = int(data & 0xFF);
    rec.m_Byte2 = int((data >> 8) & 0xFF);
    rec.m_Valid = true;
}

// Answers NURVO_OK also when no caption is found; m_Valid then keeps its earlier value.
NURVO_RESULT MxActionLine21Dec::Decode(KyMxLine21& rec, MxDataBufVideo* buf)
{
    int width = 0;
    const uint8_t* luma = SdLinePlane(buf, KY_PXFMT_Y_8B, 0, width);
    if (luma == nullptr)
        return NURVO_E_INVALID_BUF;
    DecodeLine(rec, luma, width);
    return NURVO_OK;
}

} // namespace Zod1_0
