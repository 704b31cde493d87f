// DVB-T2 validation: ranges and combinations of the frame structure, the
// PLPs and the components; block-count and data-symbol optimisation; the
// T-design and compensating delays of the PLPs.
#include "Faults.h"
#include "Framing.h"
#include "dvbmd.h"

#include <cstring>
#include <initializer_list>

using namespace dvbmd;

namespace {

// Pilot patterns allowed per FFT code (rows) and guard code (columns),
// as bit sets of PP1 (bit 1) to PP8 (bit 8).
int AllowedPilots(int fft, int guard)
{
    // Turns a list of pattern numbers into a mask: {7, 4} sets bits 7 and 4 and gives 128 + 16 =
    // 144. An empty mask, from the default branches, means that no pattern fits and makes
    // CheckComponent return -11.
    auto set = [](std::initializer_list<int> pps) {
        int bits = 0;
        for (int pp : pps)
            bits |= 1 << pp;
        return bits;
    };
    if (fft <= 2) // 1K, 2K, 4K
    {
        switch (guard)
        {
        case 1: return set({7, 4});
        case 2: return set({4, 5});
        case 4: return set({2, 3});
        case 6: return set({1});
        default: return 0;
        }
    }
    if (fft == 3) // 8K
    {
        switch (guard)
        {
        case 0: return set({7});
        case 1: return set({7, 4, 6});
        case 2: case 3: return set({8, 4, 5});
        case 4: case 5: return set({8, 2, 3});
        case 6: return set({8, 1});
        default: return 0;
        }
    }
    if (fft == 4) // 16K
    {
        switch (guard)
        {
        case 0: return set({7});
        case 1: return set({7, 4, 6});
        case 2: case 3: return set({2, 8, 4, 5});
        case 4: case 5: return set({2, 3, 8});
        case 6: return set({1, 8});
        default: return 0;
        }
    }
    switch (guard) // 32K
    {
    case 0: return set({7});
    case 1: return set({4, 6});
    case 2: case 3: return set({2, 8, 4});
    case 4: case 5: return set({2, 8});
    default: return 0;
    }
}

// Time-interleaver memory of one PLP in cells.
constexpr long long kTiMemory = (1 << 19) + (1 << 15);

// Any profile value other than 1 is held to the rules of the base profile.
bool IsLite(const RvDvbt2Comp& comp)
{
    return comp.t2_profile == 1;
}

// Reads the component without changing it and returns the code of the first broken rule. Guard and
// FFT codes are checked first because the pilot table and the frame length depend on them.
int CheckComponent(const RvDvbt2Comp& comp)
{
    if (comp.guard < 0 || comp.guard > 6 || comp.fft_mode < 0 || comp.fft_mode > 5)
        return -3;
    // 19/256 and 19/128 need 8K or more; 1/4 is not defined for 32K.
    if ((comp.guard == 3 || comp.guard == 5) && comp.fft_mode < 3)
        return -3;
    if (comp.guard == 6 && comp.fft_mode == 5)
        return -3;
    if (comp.bwt_ext && comp.fft_mode < 3)
        return -9;
    if (comp.pilot_pattern < 1 || comp.pilot_pattern > 8
        || (AllowedPilots(comp.fft_mode, comp.guard) & (1 << comp.pilot_pattern)) == 0)
        return -11;
    // Lite needs T2 version 1 or later and does not take the 1K and 32K modes, codes 0 and 5.
    if (IsLite(comp))
    {
        if (comp.t2_version < 1 || comp.fft_mode == 5 || comp.fft_mode == 0)
            return -20;
    }
    if (comp.num_t2_frames < 1 || comp.num_t2_frames > 255)
        return -5;
    // At least three data symbols; a T2 frame lasts at most 250 ms.
    long long frame = T2FrameLength(comp);
    Q period = T2Period(comp.bandwidth);
    if (!Valid(period))
        return -4;
    // The period is a fraction of a microsecond, so 250000 stands for 250 ms and the test stays in
    // whole numbers. With a period of 7/64 the longest frame is 2,285,714 samples.
    if (comp.num_data_syms < 3 || frame * period.num > 250000LL * period.den)
        return -4;
    if (comp.num_subslices < 1 || comp.num_subslices > 32767)
        return -10;
    // The extension-frame fields are checked only when they are in use. The frame count must be a
    // multiple of the interval, fef_s2 must be odd, and Lite allows a length up to 2^24 - 1 where
    // the base profile stops at 2^22 - 1.
    if (comp.fef_enable)
    {
        long long limit = IsLite(comp) ? (1LL << 24) : (1LL << 22);
        if (comp.fef_length < 1 || comp.fef_length >= limit || comp.fef_interval < 1
            || comp.num_t2_frames % comp.fef_interval != 0 || comp.fef_type < 0
            || comp.fef_type > 15 || comp.fef_s1 < 0 || comp.fef_s1 > 7 || comp.fef_s2 < 1
            || comp.fef_s2 > 15 || comp.fef_s2 % 2 == 0 || comp.fef_signal < 0
            || comp.fef_signal > 2)
            return -13;
    }
    if (comp.num_rf_chans < 1 || comp.num_rf_chans > 7 || comp.start_rf_idx < 0
        || comp.start_rf_idx >= comp.num_rf_chans)
        return -19;
    if (comp.num_plps < 1 || comp.num_plps > 255 || comp.plps == nullptr)
        return -7;
    // The transmitter signature takes one of the 15 auxiliary places, so with aux_txsig set at
    // most 14 others fit.
    if (comp.num_aux < 0 || comp.num_aux + (comp.aux_txsig ? 1 : 0) > 15)
        return -15;

    long long cellsUsed = 0;
    int commonPerGroup[256] = {};
    bool seen[256] = {};
    for (int i = 0; i < comp.num_plps; i++)
    {
        const RvDvbt2Plp& plp = comp.plps[i];
        if (plp.id < 0 || plp.id > 255 || seen[plp.id])
            return -17;
        seen[plp.id] = true;
        if (plp.group_id < 0 || plp.group_id > 255 || plp.type < 0 || plp.type > 2)
            return -16;
        // Counts PLPs of type 0 per group; a second one in the same group fails. The group number
        // was range-checked just before, as it indexes the table.
        if (plp.type == 0 && ++commonPerGroup[plp.group_id] > 1)
            return -16;
        // Lite takes only FEC type 0 and excludes code rates 4 and 5, while rates 6 and 7 are for
        // Lite alone.
        if (IsLite(comp) ? (plp.fec_type != 0 || plp.code_rate == 4 || plp.code_rate == 5)
                         : (plp.code_rate == 6 || plp.code_rate == 7))
            return -20;
        // The frame count must be a multiple of the PLP's interval, and its first frame must fall
        // within the first interval.
        if (plp.frame_interval < 1 || comp.num_t2_frames % plp.frame_interval != 0
            || plp.first_frame_idx < 0 || plp.first_frame_idx >= plp.frame_interval)
            return -5;
        // Type 1 needs a length of at least 1 because the cell count below divides by it.
        if (plp.time_il_type < 0 || plp.time_il_type > 1 || plp.time_il_length < 0
            || plp.time_il_length > 255 || (plp.time_il_type == 1 && plp.time_il_length < 1))
            return -6;
        // A block of 0 cells or a Kbch of 0 marks a combination that the framing tables do not
        // offer.
        int blockCells = T2BlockCells(plp);
        if (plp.num_blocks < 1 || plp.num_blocks > 2047 || blockCells == 0
            || T2Kbch(plp.fec_type, plp.code_rate) == 0)
            return -8;
        // For type 0 the length is the number of interleaver blocks that share the FEC blocks; the
        // largest share, rounded up, must fit the memory. Ten blocks over a length of 3 make 4. At
        // 32,400 cells a block the memory of 557,056 cells holds 17 blocks.
        long long blocksPerTi = plp.num_blocks;
        if (plp.time_il_type == 0 && plp.time_il_length > 1)
            blocksPerTi = (plp.num_blocks + plp.time_il_length - 1) / plp.time_il_length;
        if (blocksPerTi * blockCells > kTiMemory)
            return -12;
        if (plp.num_other_plp_in_band < 0 || plp.num_other_plp_in_band > 254)
            return -14;
        for (int k = 0; k < plp.num_other_plp_in_band; k++)
        {
            int other = plp.other_plp_in_band[k];
            if (other < 0 || other > 255 || other == plp.id)
                return -14;
        }
        if (plp.issy_bufs < 0 || plp.issy_bufs > 2097152)
            return -18;
        // first_rf_idx must name an existing channel, and ff_flag needs at least two channels.
        if (plp.first_rf_idx < 0 || plp.first_rf_idx >= comp.num_rf_chans
            || (plp.ff_flag && comp.num_rf_chans < 2))
            return -19;
        // Cells per T2 frame: one interleaving frame spread over its frames.
        long long frames = plp.time_il_type == 1 ? plp.time_il_length : 1;
        // Rounded up, so a part cell counts as a whole one: 10 blocks of 32,400 cells over 3
        // frames take 108,000 cells in each.
        cellsUsed += (static_cast<long long>(plp.num_blocks) * blockCells + frames - 1) / frames;
        // A rate of 0 or less skips the capacity check; otherwise the rate may equal the exact
        // capacity but not exceed it.
        if (plp.ts_rate > 0)
        {
            Q capacity = T2PlpRate(comp, plp);
            if (!Valid(capacity) || static_cast<long long>(plp.ts_rate) * capacity.den > capacity.num)
                return -18;
        }
    }
    if (cellsUsed > T2FrameCells(comp))
        return -8;
    return 0;
}

// The first component is checked fully before the pair rules, so its own errors win. The second is
// read only when has_other is set.
int CheckComponents(RvDvbt2Pars& p)
{
    int result = CheckComponent(p.comp[0]);
    if (result != 0 || !p.has_other)
        return result;
    // A second component lives in the future extension frames of the first
    // and must be of the other profile.
    if (p.comp[0].t2_profile == p.comp[1].t2_profile)
        return -22;
    if (!p.comp[0].fef_enable)
        return -21;
    return CheckComponent(p.comp[1]);
}

// The largest block count of PLP 0 that fits the frame and the interleaver.
void OptimiseBlocks(RvDvbt2Comp& comp)
{
    // Runs before validation, so it must cope with unchecked values. Type 1 with length 0 gives 0
    // blocks here, is raised to 1 below and is then refused with -6. The whole frame is taken to
    // belong to PLP 0.
    RvDvbt2Plp& plp = comp.plps[0];
    int blockCells = T2BlockCells(plp);
    if (blockCells == 0)
        return;
    long long frames = plp.time_il_type == 1 ? plp.time_il_length : 1;
    long long blocks = T2FrameCells(comp) * frames / blockCells;
    // The memory limit holds per interleaver block, so type 0 with a length of 3 triples it: 17
    // blocks of 32,400 cells become 51. Dividing before multiplying keeps whole FEC blocks in each
    // part.
    long long n = plp.time_il_type == 0 && plp.time_il_length > 1 ? plp.time_il_length : 1;
    if (blocks > kTiMemory / blockCells * n)
        blocks = kTiMemory / blockCells * n;
    // Keeps the result within 1 to 2047, the range that CheckComponent accepts.
    plp.num_blocks = static_cast<int>(blocks < 1 ? 1 : blocks > 2047 ? 2047 : blocks);
}

// The largest data-symbol count whose frame stays within 250 ms.
void OptimiseSymbols(RvDvbt2Comp& comp)
{
    Q period = T2Period(comp.bandwidth);
    if (!Valid(period))
        return;
    // Starts with the caller's count, which is kept if even three symbols are too long;
    // CheckComponent then returns -4.
    int best = comp.num_data_syms;
    for (int n = 3; n <= 4000; n++)
    {
        // T2FrameLength reads the count from the component, so each trial is written there and the
        // best one is put back after the loop. Stopping at the first overlong frame relies on the
        // length growing with the count.
        comp.num_data_syms = n;
        if (T2FrameLength(comp) * period.num > 250000LL * period.den)
            break;
        best = n;
    }
    comp.num_data_syms = best;
}

// T-design and compensating delays: a TS PLP's design delay is the length
// of its interleaving frame; the compensating delay makes every TS PLP's
// total equal to the largest.
void FillDelays(RvDvbt2Comp& comp)
{
    // Takes two passes because the largest design delay must be known before any difference can be
    // formed. Delays are in samples, like the frame length, and PLPs with a payload type other
    // than 3 are left alone.
    long long frame = T2FrameLength(comp);
    long long total = 0;
    for (int i = 0; i < comp.num_plps; i++)
    {
        RvDvbt2Plp& plp = comp.plps[i];
        if (plp.payload_type != 3)
            continue;
        // 0 asks for the delay to be worked out; a value from the caller is kept and counts
        // towards the largest. The product is formed in 64 bits and limited to what an int holds.
        if (plp.t_design == 0)
        {
            long long frames = plp.frame_interval * (plp.time_il_type == 1 ? plp.time_il_length : 1);
            long long design = frame * frames;
            plp.t_design = static_cast<int>(design > 0x7FFFFFFF ? 0x7FFFFFFF : design);
        }
        if (plp.t_design > total)
            total = plp.t_design;
    }
    for (int i = 0; i < comp.num_plps; i++)
    {
        RvDvbt2Plp& plp = comp.plps[i];
        // Only -1 asks for a value; others are kept. Design delays of 200,000 and 600,000 get
        // 400,000 and 0.
        if (plp.payload_type == 3 && plp.compensating_delay == -1)
            plp.compensating_delay = static_cast<int>(total - plp.t_design);
    }
}

void FillInfo(RvDvbt2Info* info, const RvDvbt2Comp& comp)
{
    if (info == nullptr)
        return;
    // Clearing first leaves the entries past the last PLP at zero.
    std::memset(info, 0, sizeof(*info));
    long long frame = T2FrameLength(comp);
    info->frame_samples = static_cast<int>(frame);
    info->data_cells = static_cast<int>(T2FrameCells(comp));
    // Indexed by the FFT code without a check, so this must run only after CheckComponents has
    // passed.
    static const int p2[6] = {16, 8, 4, 2, 1, 1};
    info->p2_symbols = p2[comp.fft_mode];
    for (int i = 0; i < comp.num_plps && i < 255; i++)
    {
        info->plp_cells[i] = comp.plps[i].num_blocks * T2BlockCells(comp.plps[i]);
        Q rate = T2PlpRate(comp, comp.plps[i]);
        info->plp_rate[i].a = rate.num;
        info->plp_rate[i].b = rate.den;
    }
}

// Mode 0 only checks, mode 1 also sets the block count of PLP 0, and mode 2 sets the symbol count
// as well. The parameters are changed in place, and an optimised value stays even if a check then
// fails.
int Validate(RvDvbt2Info* info, RvDvbt2Info* info2, RvDvbt2Pars* params, int mode)
{
    int answer = 0;
    if (Fault("dvbt2", answer) == FAULT_ANSWER)
        return answer;
    if (params == nullptr || mode < 0 || mode > 2)
        return -1;
    // T2-MI input passes at once: nothing else is checked and the info records are not written.
    if (params->t2mi_input)
        return 0;
    if (mode >= 1 && params->comp[0].plps != nullptr && params->comp[0].num_plps >= 1)
    {
        // Symbols come first because the frame's cells, from which the block count is derived,
        // depend on them. Only the first component is optimised.
        if (mode == 2)
            OptimiseSymbols(params->comp[0]);
        OptimiseBlocks(params->comp[0]);
    }
    int result = CheckComponents(*params);
    if (result != 0)
        return result;
    // Delays are filled only after the checks, when intervals and interleaver lengths are known to
    // be valid.
    FillDelays(params->comp[0]);
    if (params->has_other)
        FillDelays(params->comp[1]);
    FillInfo(info, params->comp[0]);
    if (params->has_other)
        FillInfo(info2, params->comp[1]);
    return 0;
}

} // namespace

// A second component is still checked and its delays filled; only its info record is dropped.
extern "C" int dvbt2_validate_params(RvDvbt2Info* info, RvDvbt2Pars* params, int mode)
{
    return Validate(info, nullptr, params, mode);
}

extern "C" int dvbt2_validate_params2(RvDvbt2Info* info, RvDvbt2Info* info2, RvDvbt2Pars* params,
                                      int mode)
{
    return Validate(info, info2, params, mode);
}
