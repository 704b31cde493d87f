// ATSC 3.0 validation and frame figures of the documented model:
// - sample rate (16 + N) * 0.384 MHz, N = 2, 5, 8 for 6, 7, 8 MHz; the
//   bootstrap takes 2 ms;
// - active carriers 6913, 13825, 27649 (8K, 16K, 32K) less 96, 192, 384
//   per carrier-reduction step; data cells of a symbol are those less one
//   scattered pilot per Dx * Dy cells and 1 % continual pilots; a
//   subframe-boundary symbol carries one pilot every Dx carriers instead;
// - L1-Basic 200 bits and L1-Detail (25 + 12 per subframe + 10 per PLP
//   bytes) coded at rate 1/(FEC mode + 2) onto QPSK cells;
// - PLPs without a size share the data cells of their subframe equally;
//   a FEC block of 64800 or 16200 bits carries (n + 2)/15 of its bits less
//   the outer code (BCH 192 or 168 bits, CRC 32 bits).
#include "Faults.h"
#include "Framing.h"
#include "dvbmd.h"

#include <cstdio>
#include <cstring>

using namespace dvbmd;

namespace {

// The three tables are read with the FFT code 0, 1 or 2 and have no bounds check of their own, so
// a code must pass its range check before any lookup.
const int kFft[3] = {8192, 16384, 32768};
const int kCarriers[3] = {6913, 13825, 27649};
const int kCredStep[3] = {96, 192, 384};
// Entry 0 only fills the slot so that codes 1 to 12 index directly; the checks reject guard code
// 0. Code 7 is 2048 samples, the longest that 8K takes, and code 11 is 4096, the longest for 16K.
const int kGuard[13] = {0, 192, 384, 512, 768, 1024, 1536, 2048, 2432, 3072, 3648, 4096, 4864};
// Pilot patterns come in pairs that share Dx: codes 4 and 5 both have Dx 6. The parity of the code
// then picks Dy in Validate, 2 for even and 4 for odd, so the order of this table must not change.
const int kDx[16] = {3, 3, 4, 4, 6, 6, 8, 8, 12, 12, 16, 16, 24, 24, 32, 32};
const int kPreambleDx[8] = {3, 4, 6, 8, 12, 16, 24, 32};

// Returns -1 in every case, so that a check can record its reason and leave in one statement. An
// index of -1 means that the level does not apply; the field name is cut to the size of the
// record's buffer.
int Fail(RvAtsc3Error* err, int subframe, int plp, int third, const char* field)
{
    if (err != nullptr)
    {
        err->subframe = subframe;
        err->plp = plp;
        err->third = third;
        std::snprintf(err->field, sizeof(err->field), "%s", field);
    }
    return -1;
}

// Both ends are included, so In(p.num_rf, 0, 7) accepts 0 and 7.
bool In(int v, int lo, int hi)
{
    return v >= lo && v <= hi;
}

// Expects both codes in range. 8K with four reduction steps keeps 6913 - 4 * 96 = 6529 carriers.
long long ActiveCarriers(int fft, int cred)
{
    return kCarriers[fft] - static_cast<long long>(cred) * kCredStep[fft];
}

// Both pilot counts are rounded up, so the result never overstates the data cells. For 8K, no
// reduction, Dx 3 and Dy 2: 6913 carriers less 1153 scattered and 70 continual pilots leave 5690
// cells.
long long SymbolCells(int fft, int cred, int dx, int dy)
{
    long long k = ActiveCarriers(fft, cred);
    long long spacing = static_cast<long long>(dx) * dy;
    return k - (k + spacing - 1) / spacing - (k + 99) / 100;
}

// Guard intervals a FFT size takes (1-7 8K, 1-11 16K, 1-12 32K).
bool GuardFits(int fft, int guard)
{
    // Tests the upper limit only; callers check first that the guard code is at least 1 and that
    // the FFT code is 0 to 2, since any other FFT code would be treated as 32K.
    return guard <= (fft == 0 ? 7 : fft == 1 ? 11 : 12);
}

// Returns 0, -1 with the failing field in err, or -2 for overlapping PLPs. It goes through the
// subframes twice: the first pass checks their ranges and adds up the frame length, the second
// needs that length and the preamble's spare cells to check the PLPs and work out rates. Checks
// run in order and the first failure ends the call, so moving one changes which field is reported
// and may let an unchecked code index a table.
int Validate(RvAtsc3Info* info, RvAtsc3Error* err, RvAtsc3Pars& p)
{
    if (!In(p.bandwidth, 0, 2))
        return Fail(err, -1, -1, -1, "bandwidth");
    if (!In(p.bootstrap_minor_version, 0, 7))
        return Fail(err, -1, -1, -1, "bootstrap_minor_version");
    if (!In(p.eas_wake_up, 0, 3))
        return Fail(err, -1, -1, -1, "eas_wake_up");
    if (!In(p.preamble_fft_size, 0, 2))
        return Fail(err, -1, -1, -1, "preamble_fft_size");
    // The general range comes first because GuardFits has no lower limit; the FFT code it reads
    // was checked just before.
    if (!In(p.preamble_guard_interval, 1, 12) || !GuardFits(p.preamble_fft_size, p.preamble_guard_interval))
        return Fail(err, -1, -1, -1, "preamble_guard_interval");
    if (!In(p.preamble_dx, 0, 7))
        return Fail(err, -1, -1, -1, "preamble_dx");
    if (!In(p.preamble_reduced_carriers, 0, 4))
        return Fail(err, -1, -1, -1, "preamble_reduced_carriers");
    if (!In(p.l1_basic_mode, 1, 5))
        return Fail(err, -1, -1, -1, "l1_basic_mode");
    if (!In(p.l1_detail_fec_type, 1, 7))
        return Fail(err, -1, -1, -1, "l1_detail_fec_type");
    if (!In(p.l1_detail_additional_parity_mode, 0, 2))
        return Fail(err, -1, -1, -1, "l1_detail_additional_parity_mode");
    if (!In(p.l1d_version, 0, 1))
        return Fail(err, -1, -1, -1, "l1d_version");
    if (!In(p.time_info_flag, 0, 3))
        return Fail(err, -1, -1, -1, "time_info_flag");
    if (p.time_nsec < 0 || p.time_nsec > 999999999)
        return Fail(err, -1, -1, -1, "time_nsec");
    if (!In(p.papr, 0, 3))
        return Fail(err, -1, -1, -1, "papr");
    if (!In(p.frame_length_mode, 0, 1))
        return Fail(err, -1, -1, -1, "frame_length_mode");
    if (!In(p.num_rf, 0, 7))
        return Fail(err, -1, -1, -1, "num_rf");
    // The pointer is tested together with the count because the preamble check that follows
    // already reads the first subframe.
    if (!In(p.num_subframes, 1, 256) || p.subframes == nullptr)
        return Fail(err, -1, -1, -1, "num_subframes");
    // The preamble's pilots must be at least as dense as the first
    // subframe's.
    if (kPreambleDx[p.preamble_dx] > kDx[In(p.subframes[0].pilot_pattern, 0, 15) ? p.subframes[0].pilot_pattern : 0]
        || p.preamble_fft_size > p.subframes[0].fft_size)
        return Fail(err, -1, -1, -1, "preamble");

    // Bandwidth codes 0, 1 and 2 give 6,912,000, 8,064,000 and 9,216,000 samples per second.
    long long fs = (18LL + 3 * p.bandwidth) * 384000;
    long long totalPlps = 0;
    // The PLP counts are needed here for the size of L1-Detail, before the subframe loop has
    // checked them. Only the counts are read, not the PLP arrays.
    for (int s = 0; s < p.num_subframes; s++)
        totalPlps += p.subframes[s].num_plps;
    // The factor (mode + 2) undoes the code rate and the division by 2 is for the two bits of a
    // QPSK cell: mode 1 gives 200 * 3 / 2 = 300 cells.
    long long l1BasicCells = 200LL * (p.l1_basic_mode + 2) / 2;
    // Each unit of num_rf adds two bytes. One subframe with one PLP and num_rf 0 takes 25 + 12 +
    // 10 = 47 bytes, which at FEC type 1 become 47 * 8 * 3 / 2 = 564 cells.
    long long l1DetailBytes = 25 + 12LL * p.num_subframes + 10 * totalPlps + 2LL * p.num_rf;
    long long l1DetailCells = l1DetailBytes * 8 * (p.l1_detail_fec_type + 2) / 2;
    // A Dy of 1 puts pilots on every Dx-th carrier of each preamble symbol. For 8K with Dx 3 and
    // no reduction this leaves 6913 - 2305 - 70 = 4538 cells.
    long long firstCells = SymbolCells(p.preamble_fft_size, p.preamble_reduced_carriers,
                                       kPreambleDx[p.preamble_dx], 1);
    long long preambleCells = firstCells;
    long long l1Cells = l1BasicCells + l1DetailCells;
    // What the first symbol cannot hold is spread over further symbols, rounded up. With 4538
    // cells a symbol, 864 L1 cells need one symbol and 5000 need two.
    long long numPreamble = l1Cells <= firstCells ? 1 : 1 + (l1Cells - firstCells + preambleCells - 1) / preambleCells;
    if (numPreamble > 8)
        return Fail(err, -1, -1, -1, "preamble");
    // Cells of the preamble that L1 leaves free; 4538 less 864 gives 3674. The second pass adds
    // them to the first subframe.
    long long preambleData = firstCells + (numPreamble - 1) * preambleCells - l1Cells;
    // The first term is the bootstrap, 13,824 samples at 6.912 MHz. The subframe loop adds its
    // symbols to this sum, which later divides the per-frame block counts.
    long long samples = 2 * fs / 1000
                        + numPreamble * (kFft[p.preamble_fft_size] + kGuard[p.preamble_guard_interval]);

    // Once this pass is over, each subframe's codes are known to index the tables safely and its
    // PLP list is known to exist, so the second pass does not test them again.
    for (int s = 0; s < p.num_subframes; s++)
    {
        RvAtsc3Subframe& sf = p.subframes[s];
        if (!In(sf.miso, 0, 2))
            return Fail(err, s, -1, -1, "miso");
        // The two MISO parameters are checked only when MISO is on; with miso 0 they may hold
        // anything. The index must lie below miso_m, so miso_m has to be checked first.
        if (sf.miso != 0 && !In(sf.miso_m, 2, 4))
            return Fail(err, s, -1, -1, "miso_m");
        if (sf.miso != 0 && !In(sf.miso_index, 0, sf.miso_m - 1))
            return Fail(err, s, -1, -1, "miso_index");
        if (!In(sf.fft_size, 0, 2))
            return Fail(err, s, -1, -1, "fft_size");
        if (!In(sf.reduced_carriers, 0, 4))
            return Fail(err, s, -1, -1, "reduced_carriers");
        if (!In(sf.guard_interval, 1, 12) || !GuardFits(sf.fft_size, sf.guard_interval))
            return Fail(err, s, -1, -1, "guard_interval");
        // The pilot spacing Dx must leave the guard interval covered:
        // Dx * guard samples at most the FFT size.
        if (!In(sf.pilot_pattern, 0, 15)
            || static_cast<long long>(kDx[sf.pilot_pattern]) * kGuard[sf.guard_interval] > kFft[sf.fft_size])
            return Fail(err, s, -1, -1, "pilot_pattern");
        if (!In(sf.pilot_boost, 0, 4))
            return Fail(err, s, -1, -1, "pilot_boost");
        if (!In(sf.num_ofdm_symbols, 4, 2048))
            return Fail(err, s, -1, -1, "num_ofdm_symbols");
        if (!In(sf.num_plps, 1, 64) || sf.plps == nullptr)
            return Fail(err, s, -1, -1, "num_plps");
        // The sum needs 64 bits: 2048 symbols of 32768 + 4864 samples already make about 77
        // million, and there may be 256 subframes.
        samples += static_cast<long long>(sf.num_ofdm_symbols) * (kFft[sf.fft_size] + kGuard[sf.guard_interval]);
    }
    // Time-aligned frames must hold their content.
    if (p.frame_length_mode == 0)
    {
        // The frame length counts steps of 5 ms, so 10 to 1000 stands for 50 ms to 5 s. Both sides
        // are multiplied by 1000 instead of dividing, so that no rounding lets an overlong frame
        // pass.
        if (!In(p.frame_length, 10, 1000) || samples * 1000 > p.frame_length * 5LL * fs)
            return Fail(err, -1, -1, -1, "frame_length");
        // From here the frame lasts its nominal time, not the sum of its symbols, and the rates
        // below are per that time. Length 10 at 6.912 MHz is 345,600 samples.
        samples = p.frame_length * 5LL * fs / 1000;
    }
    else if (p.frame_length != 0)
        return Fail(err, -1, -1, -1, "frame_length");

    for (int s = 0; s < p.num_subframes; s++)
    {
        RvAtsc3Subframe& sf = p.subframes[s];
        int dx = kDx[sf.pilot_pattern];
        int dy = (sf.pilot_pattern % 2) == 0 ? 2 : 4;
        long long symbolCells = SymbolCells(sf.fft_size, sf.reduced_carriers, dx, dy);
        long long k = ActiveCarriers(sf.fft_size, sf.reduced_carriers);
        // Dy drops out because a boundary symbol has a pilot at each Dx-th carrier. For 8K with Dx
        // 3 that is 4538 cells against 5690 in a normal symbol with Dy 2.
        long long sbsCells = k - (k + dx - 1) / dx - (k + 99) / 100;
        // At most two boundary symbols are taken off, and a subframe has at least four symbols, so
        // the count of normal symbols stays positive.
        int sbs = (sf.sbs_first ? 1 : 0) + (sf.sbs_last ? 1 : 0);
        long long cells = (sf.num_ofdm_symbols - sbs) * symbolCells + sbs * sbsCells;
        if (s == 0)
            cells += preambleData;
        int numCore = 0;
        for (int j = 0; j < sf.num_plps; j++)
        {
            RvAtsc3Plp& plp = sf.plps[j];
            if (!In(plp.plp_id, 0, 63))
                return Fail(err, s, j, -1, "plp_id");
            if (!In(plp.plp_layer, 0, 1))
                return Fail(err, s, j, -1, "plp_layer");
            if (!In(plp.mod, 0, 5))
                return Fail(err, s, j, -1, "mod");
            if (!In(plp.coderate, 0, 11))
                return Fail(err, s, j, -1, "coderate");
            if (!In(plp.outer_code_type, 0, 2))
                return Fail(err, s, j, -1, "outer_code_type");
            if (!In(plp.inner_code_length, 0, 1))
                return Fail(err, s, j, -1, "inner_code_length");
            // A negative size means that none was given and skips this test; a negative start
            // counts as cell 0. Start 100 with size 50 needs a subframe of at least 150 cells.
            if (plp.plp_size >= 0 && (plp.plp_start < 0 ? 0LL : plp.plp_start) + plp.plp_size > cells)
                return Fail(err, s, j, -1, "plp_size");
            // This catches a start past the end even when the PLP has no size.
            if (plp.plp_start >= cells)
                return Fail(err, s, j, -1, "plp_start");
            if (plp.plp_layer == 0)
                numCore++;
        }
        // Core-layer PLPs with a given start and size must not overlap.
        for (int j = 0; j < sf.num_plps; j++)
        {
            // Only core-layer PLPs with both values set take part; a PLP of layer 1 may lie over a
            // core one.
            const RvAtsc3Plp& a = sf.plps[j];
            if (a.plp_layer != 0 || a.plp_start < 0 || a.plp_size < 0)
                continue;
            // Starting at j + 1 visits each pair once and avoids comparing a PLP with itself, so
            // err->plp is the lower index and err->third the higher.
            for (int m = j + 1; m < sf.num_plps; m++)
            {
                const RvAtsc3Plp& b = sf.plps[m];
                if (b.plp_layer != 0 || b.plp_start < 0 || b.plp_size < 0)
                    continue;
                // The ranges exclude their end cell, so neighbours may touch: 0 to 100 and 100 to
                // 150 pass because 100 < 100 is false.
                if (static_cast<long long>(a.plp_start) < static_cast<long long>(b.plp_start) + b.plp_size
                    && static_cast<long long>(b.plp_start) < static_cast<long long>(a.plp_start) + a.plp_size)
                {
                    // An overlap has its own code, -2, and names no field; the two PLP indexes say
                    // what collided.
                    if (err != nullptr)
                    {
                        err->subframe = s;
                        err->plp = j;
                        err->third = m;
                        err->field[0] = '\0';
                    }
                    return -2;
                }
            }
        }
        // This comes after the checks, so a caller without an info record still has every subframe
        // validated.
        if (info == nullptr || info->subframes == nullptr)
            continue;
        // The caller must supply one record per subframe and, where si.plps is set, one per PLP.
        // These records are filled as the loop goes, so they count only when the call returns 0.
        RvAtsc3SubframeInfo& si = info->subframes[s];
        si.num_data_cells = static_cast<int>(cells);
        si.symbol_cells = static_cast<int>(symbolCells);
        si.sbs_cells = static_cast<int>(sbsCells);
        for (int j = 0; j < sf.num_plps && si.plps != nullptr; j++)
        {
            const RvAtsc3Plp& plp = sf.plps[j];
            // The share is rounded down: 10,000 cells among three core PLPs give 3333 each. The
            // inner condition avoids a division by zero when all PLPs are in layer 1.
            long long plpCells = plp.plp_size >= 0 ? plp.plp_size : cells / (numCore > 0 ? numCore : 1);
            long long n = plp.inner_code_length == 1 ? 64800 : 16200;
            // Modulation codes 0 to 5 give 2, 4, 6, 8, 10 and 12 bits per cell.
            long long bitsPerCell = 2 + 2LL * plp.mod;
            long long outer = plp.outer_code_type == 0 ? (n == 64800 ? 192 : 168)
                              : plp.outer_code_type == 1 ? 32 : 0;
            // Code rates 0 to 11 run from 2/15 to 13/15. A 64800-bit block at code 6 holds 64800 *
            // 8 / 15 = 34,560 bits, less 192 for BCH, so 34,368.
            long long payload = n * (plp.coderate + 2) / 15 - outer;
            // Only whole blocks count; the division drops a part block at the end of the frame.
            long long blocksPerFrame = plpCells * bitsPerCell / n;
            // Per second: blocks per frame over samples / fs.
            Q blocks = MakeQ(blocksPerFrame * fs, samples);
            // Dividing by 8 turns payload bits into bytes: 34,368 bits make 4296 bytes per block.
            // The rate stays an exact fraction.
            Q bytes = Mul(blocks, MakeQ(payload, 8));
            si.plps[j].fec_block_rate = {blocks.num, blocks.den};
            si.plps[j].byte_rate = {bytes.num, bytes.den};
        }
    }
    // The frame-level figures are written only once every subframe has passed.
    if (info != nullptr)
    {
        info->l1_basic_cells = static_cast<int>(l1BasicCells);
        info->l1_detail_cells = static_cast<int>(l1DetailCells);
        info->l1_detail_bytes = static_cast<int>(l1DetailBytes);
        info->num_preamble_symbols = static_cast<int>(numPreamble);
        info->first_preamble_cells = static_cast<int>(firstCells);
        info->preamble_cells = static_cast<int>(preambleCells);
        info->preamble_data_cells = static_cast<int>(preambleData);
        info->frame_length_samples = static_cast<int>(samples);
    }
    return 0;
}

} // namespace

// The fault hook is asked before any pointer is looked at, so a forced result also works with null
// parameters. A forced negative fills err with indexes 0 and the hook's field name; null
// parameters return -1 and leave err as it was.
extern "C" int atsc3_validate_params(RvAtsc3Info* info, RvAtsc3Error* err, RvAtsc3Pars* params)
{
    int answer = 0;
    int fault = Fault("atsc3", answer);
    if (fault == FAULT_ANSWER)
        return answer;
    if (fault == FAULT_NEGATIVE)
        return Fail(err, 0, 0, 0, FaultField());
    if (params == nullptr)
        return -1;
    return Validate(info, err, *params);
}
