/*
 * Computes frame durations, cell capacities and PLP bit rates for DVB-T2 and DVB-C2 as fractions.
 * Small lookups turn parameter codes into sizes, periods and guard fractions; the frame functions
 * combine these, and the two PLP rate functions divide payload bits by frame time. Bad parameters
 * travel as values: integer functions give 0 and fractions give {0, 0}, which Mul and Div pass on
 * until Answer turns them into -1.
 */
#include "Framing.h"

#include "Util/Int128.h"

#include <numeric>

namespace dvbmd {

namespace {

long long Gcd(long long a, long long b)
{
    return std::gcd(a < 0 ? -a : a, b < 0 ? -b : b);
}

// Reduces a 128-bit quotient until both terms fit 62 bits.
Q Reduce(Int128 num, Int128 den)
{
    if (den == 0)
        return {0, 0};
    if (den < 0)
    {
        num = -num;
        den = -den;
    }
    Int128 a = num < 0 ? -num : num;
    Int128 b = den;
    while (b != 0)
    {
        Int128 t = a % b;
        a = b;
        b = t;
    }
    if (a > 1)
    {
        num /= a;
        den /= a;
    }
    const Int128 limit = static_cast<Int128>(1) << 62;
    // Reached with common factors already removed, so each halving rounds and the result becomes
    // an approximation. A denominator that shrinks to 0 makes the quotient invalid.
    while (num >= limit || num <= -limit || den >= limit)
    {
        num /= 2;
        den /= 2;
        if (den == 0)
            return {0, 0};
    }
    return {static_cast<long long>(num), static_cast<long long>(den)};
}

const int kT2Carriers[6] = {853, 1705, 3409, 6817, 13633, 27265};
// Differs from the normal table only from mode 3 on, since extended bandwidth starts with the 8K
// transform.
const int kT2CarriersExt[6] = {853, 1705, 3409, 6913, 13921, 27841};
const int kT2P2Symbols[6] = {16, 8, 4, 2, 1, 1};
const int kT2P2Cells[6] = {558, 1116, 2232, 4464, 8928, 22432};
// Indexed by pilot patterns 1 to 8. Slot 0 must not be used, as its zero spacing would be a
// divisor in T2FrameCells.
const int kPilotDx[9] = {0, 3, 6, 6, 12, 12, 24, 24, 6};
const int kPilotDy[9] = {0, 4, 2, 4, 2, 4, 2, 4, 16};

int CellBits(int modulation)
{
    static const int bits[5] = {1, 2, 4, 6, 8};
    return modulation >= 0 && modulation <= 4 ? bits[modulation] : 0;
}

} // namespace

Q MakeQ(long long num, long long den)
{
    return Reduce(num, den);
}

// Cancels across the two fractions before multiplying, which keeps the products small: for 2/3 *
// 3/4, g1 is 2 and g2 is 3, leaving 1/2.
Q Mul(Q a, Q b)
{
    if (!Valid(a) || !Valid(b))
        return {0, 0};
    long long g1 = Gcd(a.num, b.den);
    long long g2 = Gcd(b.num, a.den);
    if (g1 == 0)
        g1 = 1;
    if (g2 == 0)
        g2 = 1;
    return Reduce(static_cast<Int128>(a.num / g1) * (b.num / g2),
                  static_cast<Int128>(a.den / g2) * (b.den / g1));
}

Q Div(Q a, Q b)
{
    if (!Valid(a) || !Valid(b) || b.num == 0)
        return {0, 0};
    // Reduce moves a negative divisor's sign to the numerator, so the reciprocal still passes
    // Valid.
    return Mul(a, Reduce(b.den, b.num));
}

bool Valid(Q q)
{
    return q.den > 0;
}

// Hands out a fraction only if it is valid and not negative; otherwise out is unchanged. Zero
// counts as an answer.
int Answer(Q q, RvPair& out)
{
    if (!Valid(q) || q.num < 0)
        return -1;
    out.a = q.num;
    out.b = q.den;
    return 0;
}

// BCH input bits for FEC type 1 (64800-bit frames) or 0 (16200-bit frames). Codes 0 to 5 run from
// rate 1/2 to 5/6, and the lower rates 1/3 and 2/5 follow as 6 and 7.
int T2Kbch(int fecType, int codeRate)
{
    static const int normal[8] = {32208, 38688, 43040, 48408, 51648, 53840, 21408, 25728};
    static const int shortFrames[8] = {7032, 9552, 10632, 11712, 12432, 13152, 5232, 6312};
    if (codeRate < 0 || codeRate > 7)
        return 0;
    if (fecType == 1)
        return normal[codeRate];
    if (fecType == 0)
        return shortFrames[codeRate];
    return 0;
}

// Elementary period in microseconds per sample, indexed by bandwidth code.
Q T2Period(int bandwidthCode)
{
    static const Q periods[6] = {{71, 131}, {7, 40}, {7, 48}, {1, 8}, {7, 64}, {7, 80}};
    if (bandwidthCode < 0 || bandwidthCode > 5)
        return {0, 0};
    return periods[bandwidthCode];
}

int T2FftSize(int fftMode)
{
    return fftMode >= 0 && fftMode <= 5 ? 1024 << fftMode : 0;
}

Q T2Guard(int guard)
{
    static const Q guards[7] = {{1, 128}, {1, 32}, {1, 16}, {19, 256}, {1, 8}, {19, 128}, {1, 4}};
    if (guard < 0 || guard > 6)
        return {0, 0};
    return guards[guard];
}

// Length in samples: the 2048-sample P1 symbol, then P2 and data symbols with their guard
// intervals. The guard division is exact for all listed sizes, for example 32768 * 19 / 256 =
// 2432.
long long T2FrameLength(const RvDvbt2Comp& comp)
{
    int n = T2FftSize(comp.fft_mode);
    Q g = T2Guard(comp.guard);
    if (n == 0 || !Valid(g) || comp.num_data_syms < 0)
        return 0;
    long long symbol = n + n * g.num / g.den;
    return 2048 + (kT2P2Symbols[comp.fft_mode] + static_cast<long long>(comp.num_data_syms)) * symbol;
}

// Estimates the data cells of a frame. For the descriptor defaults a symbol keeps 27841 - 291 -
// 148 = 27402 cells and signalling takes 1840 + 134, so the frame has 22432 - 1974 + 59 * 27402 =
// 1637176.
long long T2FrameCells(const RvDvbt2Comp& comp)
{
    if (comp.fft_mode < 0 || comp.fft_mode > 5 || comp.pilot_pattern < 1 || comp.pilot_pattern > 8
        || comp.l1_modulation < 0 || comp.l1_modulation > 3 || comp.num_data_syms < 0)
        return 0;
    long long k = comp.bwt_ext ? kT2CarriersExt[comp.fft_mode] : kT2Carriers[comp.fft_mode];
    long long spacing = kPilotDx[comp.pilot_pattern] * kPilotDy[comp.pilot_pattern];
    // Scattered pilots one per Dx * Dy cells, continual pilots about 0.53 %.
    long long dataCells = k - (k + spacing - 1) / spacing - (k * 53 + 9999) / 10000;
    static const int l1Bits[4] = {1, 2, 4, 6};
    long long numPlps = comp.num_plps > 0 ? comp.num_plps : 0;
    // L1-pre takes 1840 cells; L1-post about 400 + 89 bits per PLP at rate 1/2.
    long long l1Cells = 1840 + (2 * (400 + 89 * numPlps) + l1Bits[comp.l1_modulation] - 1)
                                   / l1Bits[comp.l1_modulation];
    long long p2Cells = static_cast<long long>(kT2P2Symbols[comp.fft_mode]) * kT2P2Cells[comp.fft_mode];
    long long cells = p2Cells - l1Cells + comp.num_data_syms * dataCells;
    return cells > 0 ? cells : 0;
}

int T2BlockCells(const RvDvbt2Plp& plp)
{
    int bits = CellBits(plp.modulation);
    if (bits == 0 || (plp.fec_type != 0 && plp.fec_type != 1))
        return 0;
    return (plp.fec_type == 1 ? 64800 : 16200) / bits;
}

// Bit rate of a PLP: payload bits of its blocks over the time of one interleaving frame. With a
// 216.944 ms frame, 100 normal blocks at code 2 carry 100 * (43040 - 80) bits, about 19.8 Mbit/s.
Q T2PlpRate(const RvDvbt2Comp& comp, const RvDvbt2Plp& plp)
{
    int kbch = T2Kbch(plp.fec_type, plp.code_rate);
    long long frame = T2FrameLength(comp);
    Q period = T2Period(comp.bandwidth);
    if (kbch == 0 || frame == 0 || !Valid(period) || plp.num_blocks < 0 || plp.frame_interval < 1)
        return {0, 0};
    long long frames = plp.frame_interval;
    // With this type one interleaving frame spans several T2 frames, so the same blocks take
    // longer; a length of 0 counts as 1.
    if (plp.time_il_type == 1)
        frames *= plp.time_il_length > 0 ? plp.time_il_length : 1;
    // Seconds per interleaving frame: frame * period (us) * frames / 1e6.
    Q seconds = Mul(MakeQ(frame * frames, 1000000), period);
    Q bits = MakeQ(static_cast<long long>(plp.num_blocks) * (kbch - 80), 1);
    Q rate = Div(bits, seconds);
    // High-efficiency mode drops the sync byte of every TS packet.
    if (plp.hem && plp.payload_type == 3)
        rate = Mul(rate, MakeQ(188, 187));
    return rate;
}

int C2Dx(const RvDvbc2Pars& p)
{
    return p.guard == 1 ? 12 : 24;
}

// With guard 1, 8 MHz and no slices, one preamble symbol and 448 data symbols of 4160 samples last
// 449 * 4160 * 7/64 us = 204.295 ms. More signalling bits add preamble symbols.
Q C2FrameSeconds(const RvDvbc2Pars& p)
{
    Q period = p.bandwidth == 6 ? Q{7, 48} : Q{7, 64};
    long long tu = 4096;
    long long symbol = tu + (p.guard == 1 ? tu / 64 : tu / 128);
    long long plps = 0;
    for (int i = 0; i < p.num_dslices && p.dslices != nullptr; i++)
        plps += p.dslices[i].num_plps;
    long long l1Bits = 100 + 40LL * p.num_dslices + 60 * plps + 32LL * p.num_notches;
    long long preamble = 1 + l1Bits / 6816;
    return Mul(MakeQ((preamble + 448) * symbol, 1000000), period);
}

long long C2SliceCells(const RvDvbc2Pars& p, const RvDvbc2DSlice& slice)
{
    long long dx = C2Dx(p);
    // Offsets count in steps of dx carriers: 0 to 284 with dx 12 is 3408 carriers, of which one in
    // 12 is taken off for pilots.
    long long width = static_cast<long long>(slice.offset_right - slice.offset_left) * dx;
    if (width <= 0)
        return 0;
    return 448 * (width - width / dx);
}

Q C2PlpRate(const RvDvbc2Pars& p, const RvDvbc2DSlice& slice, const RvDvbc2Plp& plp)
{
    static const int bits[6] = {0, 4, 6, 8, 10, 12};
    if (plp.modulation < 1 || plp.modulation > 5 || slice.num_plps < 1)
        return {0, 0};
    int kbch = 0;
    // Codes 1 to 4 are rates 2/3 to 5/6, one below their T2Kbch index. Code 5 lies outside that
    // table: 9/10 for normal frames, 8/9 for short ones.
    if (plp.code_rate >= 1 && plp.code_rate <= 4)
        kbch = T2Kbch(plp.fec_type, plp.code_rate + 1);
    else if (plp.code_rate == 5)
        kbch = plp.fec_type == 1 ? 58192 : plp.fec_type == 0 ? 14232 : 0;
    if (kbch == 0)
        return {0, 0};
    long long nldpc = plp.fec_type == 1 ? 64800 : 16200;
    // The PLPs of a slice share its cells equally. Fractions are kept, so the block count may be
    // an average and not a whole number.
    Q cells = MakeQ(C2SliceCells(p, slice), slice.num_plps);
    Q blocks = Mul(cells, MakeQ(bits[plp.modulation], nldpc));
    Q rate = Div(Mul(blocks, MakeQ(kbch - 80, 1)), C2FrameSeconds(p));
    if (plp.hem && plp.payload_type == 3)
        rate = Mul(rate, MakeQ(188, 187));
    return rate;
}

} // namespace dvbmd
