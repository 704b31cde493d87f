// DVB-C2 validation of the documented model: the C2 band, data slices,
// notches, PLPs and the output window.
#include "Faults.h"
#include "Framing.h"
#include "dvbmd.h"

#include <cstring>

using namespace dvbmd;

namespace {

// A data slice spans at most 3,408 carriers; a notch wider than 47 carriers
// is a broadband notch, of which a band holds one.
constexpr long long kMaxSliceCarriers = 3408;
constexpr long long kNarrowNotchCarriers = 47;
constexpr long long kMaxL1Part2Bits = 32766;

// Each rule has its own negative code, -1 being shared by the basic ranges, and the first broken
// rule decides the result. Bandwidth and guard are checked before C2Dx is given the parameters.
// info is written only on success.
int Validate(RvDvbc2Info* info, RvDvbc2Pars& p)
{
    if (p.bandwidth != 6 && p.bandwidth != 8)
        return -1;
    if (p.guard != 0 && p.guard != 1)
        return -1;
    long long dx = C2Dx(p);
    if (p.c2_bandwidth < 1)
        return -1;
    // c2_bandwidth, tune positions, slice offsets and notches count in steps of dx carriers, while
    // the output window and the slice and notch limits are in carriers. Hence the multiplications
    // by dx here and below.
    long long band = p.c2_bandwidth * dx;
    // Output window within the band.
    if (p.output_start < 0 || p.output_width < 0 || p.output_start > band
        || (p.output_start > 0 && p.output_width == 0) || p.output_start + p.output_width > band)
        return -2;
    if (p.start_frequency < 0 || p.start_frequency % dx != 0)
        return -3;
    if (p.num_dslices < 1 || p.num_dslices > 255 || p.dslices == nullptr)
        return -1;
    if (p.num_notches < 0 || p.num_notches > 16)
        return -1;
    long long plps = 0;
    // One table serves all slices, so identifiers are compared across the whole band and not per
    // slice.
    bool ids[256] = {};
    for (int s = 0; s < p.num_dslices; s++)
    {
        const RvDvbc2DSlice& slice = p.dslices[s];
        if (slice.tune_pos < 0 || slice.tune_pos > p.c2_bandwidth)
            return -4;
        // Offsets are relative to the tuning position and may be negative. Widening before the
        // addition keeps extreme values from overflowing.
        long long left = static_cast<long long>(slice.tune_pos) + slice.offset_left;
        long long right = static_cast<long long>(slice.tune_pos) + slice.offset_right;
        // With a dx of 24, a slice of 142 steps is exactly 3408 carriers and passes; 143 steps
        // fail.
        if (slice.offset_left >= slice.offset_right || left < 0 || right > p.c2_bandwidth
            || (right - left) * dx > kMaxSliceCarriers)
            return -5;
        // Comparing with earlier slices only covers each pair once. Slices may touch: 10 to 20 and
        // 20 to 30 do not overlap.
        for (int o = 0; o < s; o++)
        {
            const RvDvbc2DSlice& other = p.dslices[o];
            long long oLeft = static_cast<long long>(other.tune_pos) + other.offset_left;
            long long oRight = static_cast<long long>(other.tune_pos) + other.offset_right;
            if (left < oRight && oLeft < right)
                return -6;
        }
        if (slice.num_plps < 0 || (slice.num_plps > 0 && slice.plps == nullptr))
            return -1;
        plps += slice.num_plps;
        for (int k = 0; k < slice.num_plps; k++)
        {
            const RvDvbc2Plp& plp = slice.plps[k];
            // The range test comes first because the identifier indexes the table. A repeated
            // identifier passes only if the PLP that repeats it is marked bundled, so the order of
            // the PLPs matters.
            if (plp.id < 0 || plp.id > 255 || (ids[plp.id] && !plp.bundled))
                return -8;
            ids[plp.id] = true;
            if (slice.type == 0 && plp.npd)
                return -12;
            // In a slice of type 0, payload type 3 must state a rate of at least 1 unless
            // no_rate_needed is set.
            if (slice.type == 0 && plp.payload_type == 3 && plp.ts_rate < 1 && !plp.no_rate_needed)
                return -13;
            Q capacity = C2PlpRate(p, slice, plp);
            if (!Valid(capacity))
                return -14;
            // Cross-multiplying compares with the exact capacity. With a capacity of 10/3, a rate
            // of 3 passes as 9 <= 10 and 4 fails as 12 > 10; equality passes.
            if (plp.ts_rate > 0 && static_cast<long long>(plp.ts_rate) * capacity.den > capacity.num)
                return -14;
        }
    }
    // A bundled PLP needs its identifier in another data slice.
    for (int s = 0; s < p.num_dslices; s++)
    {
        // This needs a second pass, as the partner may be in a later slice, whose PLP list must
        // have been checked before it is read. The partner need not be marked bundled itself.
        for (int k = 0; k < p.dslices[s].num_plps; k++)
        {
            const RvDvbc2Plp& plp = p.dslices[s].plps[k];
            if (!plp.bundled)
                continue;
            bool found = false;
            for (int o = 0; o < p.num_dslices && !found; o++)
                for (int j = 0; j < p.dslices[o].num_plps && !found; j++)
                    found = o != s && p.dslices[o].plps[j].id == plp.id;
            if (!found)
                return -9;
        }
    }
    int broadband = 0;
    for (int n = 0; n < p.num_notches; n++)
    {
        const RvDvbc2Notch& notch = p.notches[n];
        if (notch.start < 0 || notch.width < 1
            || static_cast<long long>(notch.start) + notch.width > p.c2_bandwidth)
            return -7;
        // The counter goes up only for a wide notch, since && skips it otherwise. With a dx of 24,
        // one step is narrow and two steps, 48 carriers, are broadband; the second such notch
        // fails.
        if (notch.width * dx > kNarrowNotchCarriers && ++broadband > 1)
            return -10;
    }
    // One slice with one PLP and no notch takes 100 + 40 + 60 = 200 bits. Each full 6816 bits adds
    // a symbol to the frame length below, so 200 bits give 449 symbols and 6816 give 450.
    long long l1Bits = 100 + 40LL * p.num_dslices + 60 * plps + 32LL * p.num_notches;
    if (l1Bits > kMaxL1Part2Bits)
        return -11;
    if (info != nullptr)
    {
        info->dx = static_cast<int>(dx);
        info->band_carriers = static_cast<int>(band);
        info->frame_symbols = static_cast<int>(449 + l1Bits / 6816);
        info->l1_part2_bits = static_cast<int>(l1Bits);
    }
    return 0;
}

} // namespace

// Only a forced answer is honoured here; after any other fault value the normal validation runs.
extern "C" int dvbc2_validate_params(RvDvbc2Info* info, RvDvbc2Pars* params)
{
    int answer = 0;
    if (Fault("dvbc2", answer) == FAULT_ANSWER)
        return answer;
    if (params == nullptr)
        return -1;
    return Validate(info, *params);
}
