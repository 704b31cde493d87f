// The symbol-to-I/Q tables of modulators that map symbols themselves.
#include "Hal/IModControl.h"
#include "Modulation/ModPars.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

int RoundHalfAway(double v)
{
    return static_cast<int>(v >= 0 ? v + 0.5 : v - 0.5);
}

void Put(KyIqData& entry, int first, int second, bool swap)
{
    entry.m_I = swap ? second : first;
    entry.m_Q = swap ? first : second;
}

// The generators call this before touching the table or capacity, so a refused call leaves both as
// they were.
bool Fits(KyIqData* table, int capacity, int needed)
{
    return table != nullptr && capacity >= needed;
}

// First-quadrant points of 4- to 256-QAM, by symbol value within the
// quadrant.
const std::pair<int, int> Qam16[] = {{1, 1}, {3, 1}, {1, 3}, {3, 3}};
// The quadrant is a cross without its corner: no {5, 5} point, and 5 is the largest component,
// which is the divisor used for this size.
const std::pair<int, int> Qam32[] = {{1, 1}, {3, 1}, {3, 5}, {5, 1}, {1, 3}, {3, 3}, {1, 5}, {5, 3}};
const std::pair<int, int> Qam64[] = {{1, 1}, {3, 1}, {1, 3}, {3, 3}, {7, 1}, {5, 1}, {7, 3}, {5, 3},
                                     {1, 7}, {3, 7}, {1, 5}, {3, 5}, {7, 7}, {5, 7}, {7, 5}, {5, 5}};
const std::pair<int, int> Qam128[] = {{1, 1},  {3, 1},  {1, 3},  {3, 3},  {7, 1},  {5, 1},  {7, 3},  {5, 3},
                                      {7, 9},  {5, 9},  {7, 11}, {5, 11}, {9, 1},  {11, 1}, {9, 3},  {11, 3},
                                      {1, 7},  {3, 7},  {1, 5},  {3, 5},  {7, 7},  {5, 7},  {7, 5},  {5, 5},
                                      {1, 9},  {3, 9},  {1, 11}, {3, 11}, {9, 7},  {11, 7}, {9, 5},  {11, 5}};
// The position in the list is the value of the symbol's low six bits, so reordering entries
// changes which bits each point carries.
const std::pair<int, int> Qam256[] = {
    {1, 1},   {3, 1},   {1, 3},   {3, 3},   {7, 1},   {5, 1},   {7, 3},   {5, 3},   {1, 7},   {3, 7},   {1, 5},
    {3, 5},   {7, 7},   {5, 7},   {7, 5},   {5, 5},   {15, 1},  {13, 1},  {15, 3},  {13, 3},  {9, 1},   {11, 1},
    {9, 3},   {11, 3},  {15, 7},  {13, 7},  {15, 5},  {13, 5},  {9, 7},   {11, 7},  {9, 5},   {11, 5},  {1, 15},
    {3, 15},  {1, 13},  {3, 13},  {7, 15},  {5, 15},  {7, 13},  {5, 13},  {1, 9},   {3, 9},   {1, 11},  {3, 11},
    {7, 9},   {5, 9},   {7, 11},  {5, 11},  {15, 15}, {13, 15}, {15, 13}, {13, 13}, {9, 15},  {11, 15}, {9, 13},
    {11, 13}, {15, 9},  {13, 9},  {15, 11}, {13, 11}, {9, 9},   {11, 9},  {9, 11},  {11, 11}};

// The kit's 280 DVB-S2 points, scaled to the largest component.
void Dvbs2Points(double scale, bool variant, int out[560])
{
    // Two floats per point, first and second component in turn: point n sits at 2n and 2n + 1.
    float points[560];
    dvbs2_get_symbol_values(points, variant);
    // The maximum runs over all 280 points, so a caller that takes part of the list keeps its size
    // relative to the rest.
    float largest = 0;
    for (float v : points)
        largest = std::max(largest, std::fabs(v));
    const float s = static_cast<float>(scale);
    // A list of zeros gives zeros instead of a division by zero.
    for (int i = 0; i < 560; ++i)
        out[i] = largest > 0 ? RoundHalfAway(static_cast<double>(points[i] * s / largest) * 32767.0) : 0;
}

} // namespace

NURVO_RESULT ModPars::GenerateDvbS_QpskSymTable(KyIqData* table, int& capacity, double scale, bool swap)
{
    if (!Fits(table, capacity, 4))
        return NURVO_E_BUF_TOO_SMALL;
    // Adding 0.5 rounds correctly for a non-negative scale; 0.5 gives 9074. Signs are applied
    // afterwards, which keeps the four points symmetrical. Bit 1 of the symbol negates the first
    // component, bit 0 the second.
    const int a = static_cast<int>(scale * 18147 + 0.5);
    Put(table[0], a, a, swap);
    Put(table[1], a, -a, swap);
    Put(table[2], -a, a, swap);
    Put(table[3], -a, -a, swap);
    capacity = 4;
    return NURVO_OK;
}

NURVO_RESULT ModPars::GenerateQamModIqMap(int sel, KyIqData* table, int& capacity, double scale, bool swap)
{
    static const std::pair<int, int> Qam4[] = {{1, 1}};
    const struct
    {
        const std::pair<int, int>* m_pQuadrant;
        int m_Points;
        int m_Divisor;
    } sizes[] = {{Qam256, 256, 15}, {Qam4, 4, 1},     {Qam16, 16, 3}, {Qam32, 32, 5},
                 {Qam64, 64, 7},    {Qam128, 128, 11}, {Qam256, 256, 15}};
    // Selectors outside 0 to 6 use entry 0, which is 256-QAM like entry 6.
    const auto& size = sizes[sel >= 0 && sel <= 6 ? sel : 0];
    if (!Fits(table, capacity, size.m_Points))
        return NURVO_E_BUF_TOO_SMALL;
    // k becomes the bits per symbol. The low k - 2 bits pick a point in the quadrant and the top
    // two pick the quadrant; for 4-QAM the mask is 0.
    int k = 0;
    while ((1 << k) < size.m_Points)
        ++k;
    const int quadrantMask = (1 << (k - 2)) - 1;
    for (int s = 0; s < size.m_Points; ++s)
    {
        const int x = size.m_pQuadrant[s & quadrantMask].first;
        const int y = size.m_pQuadrant[s & quadrantMask].second;
        int i = x;
        int q = y;
        // The quadrants are rotations of the first. For 16-QAM symbol 5, the low bits 1 give (3,
        // 1) and quadrant 1 turns it into (1, -3); at scale 1 that is stored as 10922 and -32767.
        switch (s >> (k - 2))
        {
        case 1: i = y; q = -x; break;
        case 2: i = -y; q = x; break;
        case 3: i = -x; q = -y; break;
        default: break;
        }
        Put(table[s], RoundHalfAway(i * 32767.0 * scale / size.m_Divisor),
            RoundHalfAway(q * 32767.0 * scale / size.m_Divisor), swap);
    }
    capacity = size.m_Points;
    return NURVO_OK;
}

NURVO_RESULT ModPars::GenerateSymbIqMap(int sel, KyIqData* table, int& capacity, double scale, bool swap)
{
    if (!Fits(table, capacity, 256))
        return NURVO_E_BUF_TOO_SMALL;
    // Shorter level lists are centred in the 16 slots, and the slots around them stay 0. With
    // selector 2 only nibbles 6 to 9 give a non-zero level.
    int levels[16] = {};
    if (sel == 3)
    {
        const int l[] = {-15, -9, -3, 3, 9, 15};
        std::copy(l, l + 6, levels + 5);
    }
    else if (sel == 4)
    {
        const int l[] = {-14, -10, -6, -2, 2, 6, 10, 14};
        std::copy(l, l + 8, levels + 4);
    }
    else if (sel == 2)
    {
        const int l[] = {-12, -4, 4, 12};
        std::copy(l, l + 4, levels + 6);
    }
    else
        for (int i = 0; i < 16; ++i)
            levels[i] = -15 + 2 * i;
    int largest = 0;
    for (int l : levels)
        largest = std::max(largest, std::abs(l));
    // The high nibble selects the first component and the low nibble the second. With selector 2,
    // symbol 0x69 gives -12 and 12, thus -32767 and 32767 at scale 1.
    for (int s = 0; s < 256; ++s)
        Put(table[s], RoundHalfAway(levels[s >> 4] * 32767.0 * scale / largest),
            RoundHalfAway(levels[s & 15] * 32767.0 * scale / largest), swap);
    capacity = 256;
    return NURVO_OK;
}

NURVO_RESULT ModPars::GenerateDvbS2_ApskSymTable(KyIqData* table, int& capacity, double scale, bool swap,
                                                 bool variant)
{
    if (!Fits(table, capacity, 280))
        return NURVO_E_BUF_TOO_SMALL;
    int points[560];
    Dvbs2Points(scale, variant, points);
    for (int n = 0; n < 280; ++n)
        Put(table[n], points[2 * n], points[2 * n + 1], swap);
    capacity = 280;
    return NURVO_OK;
}

NURVO_RESULT ModPars::GenerateDvbS2_8PskSymTable(KyIqData* table, int& capacity, double scale, bool swap)
{
    if (!Fits(table, capacity, 8))
        return NURVO_E_BUF_TOO_SMALL;
    int points[560];
    // The 8-PSK points are entries 8 to 15 of the kit's list, read with the variant flag on. They
    // keep the scaling of the full list.
    Dvbs2Points(scale, true, points);
    for (int n = 0; n < 8; ++n)
        Put(table[n], points[2 * (n + 8)], points[2 * (n + 8) + 1], swap);
    capacity = 8;
    return NURVO_OK;
}
