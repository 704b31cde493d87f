// Rate queries: input, output and symbol rates from each standard's framing.
#include "Faults.h"
#include "Framing.h"
#include "dvbmd.h"

#include <stdexcept>

using namespace dvbmd;

namespace {

// DVB-S and DVB-T code rates 0-4: 1/2, 2/3, 3/4, 5/6, 7/8.
Q PunctureRate(int code)
{
    // The table index is the code itself. Any other code gives {0, 0}, which SymbolRatio and
    // DvbtRate catch with Valid; isdbt_get_parameters checks the range first because it divides by
    // the denominator.
    static const Q rates[5] = {{1, 2}, {2, 3}, {3, 4}, {5, 6}, {7, 8}};
    return code >= 0 && code <= 4 ? rates[code] : Q{0, 0};
}

// DVB-S2 physical-layer frame of a MODCOD entry in symbols.
long long Dvbs2FrameSymbols(const RvDvbs2ModcodInfo& info, bool pilots)
{
    // Rounds up to whole symbols, then to whole 90-symbol slots. With 64,800 coded bits at 2 bits
    // per symbol this gives 32,400 symbols and 360 slots.
    long long symbols = (info.nldpc + info.bits_per_symbol - 1) / info.bits_per_symbol;
    long long slots = (symbols + 89) / 90;
    long long total = slots * 90;
    // A 36-symbol pilot block sits between groups of 16 slots and never after the last slot, hence
    // slots - 1: 16 slots get none, 17 get one, and 360 get 22, or 792 symbols.
    if (pilots)
        total += 36 * ((slots - 1) / 16);
    // Spreading repeats the header as well as the payload, so the header is added before the
    // multiplication.
    return (total + info.header_symbols) * info.spreading;
}

// Symbols per input byte of a MODCOD: frame symbols over the bytes of a
// frame (data field of TS or GSE input, the whole frame for baseband frames).
Q Dvbs2Ratio(int modcod, bool pilots, bool bbframes)
{
    RvDvbs2ModcodInfo info;
    if (dvbs2_get_modcod_info(modcod, &info) < 0)
        return {0, 0};
    // Sizes in info are in bits. The 80 bits taken off are the baseband header, which the
    // modulator adds itself for TS or GSE input: a kbch of 32,208 gives 4,026 bytes as a whole
    // frame but 4,016 as data field.
    long long bytes = bbframes ? info.kbch / 8 : (info.kbch - 80) / 8;
    return MakeQ(Dvbs2FrameSymbols(info, pilots), bytes);
}

// ISDB-S: a frame of 39,936 symbols carries 48 slots of 188 bytes at TC8PSK
// 2/3; other transmission modes carry the slots in proportion to their
// efficiency (bits per symbol).
Q IsdbsRatio(int modeCode)
{
    static const Q efficiency[8] = {{0, 0}, {1, 2}, {1, 1}, {4, 3}, {3, 2}, {5, 3}, {7, 4}, {2, 1}};
    if (modeCode < 1 || modeCode > 7)
        return {0, 0};
    // The first fraction is symbols per byte scaled to an efficiency of 1; TC8PSK 2/3 carries 2
    // bits per symbol, hence the factor 2. Mode 7 gives back 39936 / 9024, about 4.43, and mode 1
    // at 1/2 needs four times as many symbols.
    return Div(MakeQ(39936 * 2, 48 * 188), efficiency[modeCode]);
}

// Gives symbols per input byte, the inverse view of a rate, so that InputRate can divide the
// symbol rate by it. The params pointer is cast according to m->kind and must point to the
// matching structure. The stream index matters only for the multiplexed DVB-S2 case; kinds without
// such a ratio give {0, 0}.
Q SymbolRatio(const RvModulator* m, int stream, void* params)
{
    switch (m->kind)
    {
    case RV_MOD_DVBS:
    {
        auto& p = *static_cast<RvDvbsPars*>(params);
        // At code rate 3/4 the ratio is 1632 / 376 divided by 3/4, about 5.79 symbols per byte. An
        // invalid rate must leave here, before it becomes a divisor.
        Q cr = PunctureRate(p.code_rate);
        if (!Valid(cr))
            return cr;
        // 188 bytes become 204 after Reed-Solomon, 2 coded bits per symbol.
        return Div(MakeQ(204 * 8, 188 * 2), cr);
    }
    case RV_MOD_DVBS2:
    {
        auto& p = *static_cast<RvDvbs2Pars*>(params);
        return Dvbs2Ratio(p.modcod, p.pilots != 0, p.bbframe_input != 0);
    }
    case RV_MOD_DVBS2_MUX:
    {
        auto& p = *static_cast<RvDvbs2MuxPars*>(params);
        if (stream < 0 || stream >= p.num_streams || p.streams == nullptr
            || p.streams[stream].num_modcods < 1 || p.streams[stream].modcods == nullptr)
            return {0, 0};
        // The first MODCOD entry of the stream alone sets the ratio, with pilots counted and the
        // data field, not the whole baseband frame, as payload.
        return Dvbs2Ratio(p.streams[stream].modcods[0].modcod, true, false);
    }
    case RV_MOD_DVBC:
    {
        auto& p = *static_cast<RvDvbcPars*>(params);
        if (p.qam_type < 0 || p.qam_type > 4)
            return {0, 0};
        // QAM types 0 to 4 stand for 4 to 8 bits per symbol. Type 2 carries 6 bits, so the ratio
        // is 1632 / 1128, about 1.45.
        return MakeQ(204 * 8, 188LL * (p.qam_type + 4));
    }
    case RV_MOD_QAMB:
    {
        // J.83 annex B FEC frames: 64-QAM 60 RS blocks of 128 7-bit symbols
        // plus 42 sync bits, 5.6 information bits per symbol after the 14/15
        // trellis; 256-QAM 88 blocks plus 40 sync bits, 7.6 bits per symbol.
        // Each block carries 122 7-bit information symbols.
        auto& p = *static_cast<RvQambPars*>(params);
        // The factor 10 over 56 expresses 5.6 bits per symbol in integers, keeping the fraction
        // exact. A 64-QAM frame has 53,802 bits, or 9,607.5 symbols, for 6,405 bytes: 1.5 symbols
        // per byte.
        if (p.qam_type == 0)
            return Div(MakeQ((60 * 128 * 7 + 42) * 10, 56), MakeQ(60 * 122 * 7, 8));
        if (p.qam_type == 1)
            return Div(MakeQ((88 * 128 * 7 + 40) * 10, 76), MakeQ(88 * 122 * 7, 8));
        return {0, 0};
    }
    case RV_MOD_VSB:
    {
        // A field of 313 segments of 832 symbols carries 312 packets (8-VSB)
        // or 624 (16-VSB).
        auto& p = *static_cast<RvVsbPars*>(params);
        // Constellation 4 alone selects the doubled packet count; every other value is computed as
        // 8-VSB, about 4.44 symbols per byte.
        long long packets = p.constellation == 4 ? 2 * 312 : 312;
        return MakeQ(313 * 832, packets * 188);
    }
    case RV_MOD_ISDBS:
    {
        auto& p = *static_cast<RvIsdbsPars*>(params);
        // Mode 2 takes the caller's mode code, mode 1 is fixed to table entry 1 and the remaining
        // modes to entry 7.
        return IsdbsRatio(p.mode == 2 ? p.mode_code : p.mode == 1 ? 1 : 7);
    }
    default:
        return {0, 0};
    }
}

// Kinds without a symbol rate give -1, which both callers reject together with zero. ISDB-S3 is
// answered here for the output rate although SymbolRatio has no case for it.
int SymbolRate(const RvModulator* m, void* params)
{
    switch (m->kind)
    {
    case RV_MOD_DVBS: return static_cast<RvDvbsPars*>(params)->symbol_rate;
    case RV_MOD_DVBS2: return static_cast<RvDvbs2Pars*>(params)->symbol_rate;
    case RV_MOD_DVBS2_MUX: return static_cast<RvDvbs2MuxPars*>(params)->symbol_rate;
    case RV_MOD_DVBC: return static_cast<RvDvbcPars*>(params)->symbol_rate;
    case RV_MOD_QAMB: return static_cast<RvQambPars*>(params)->symbol_rate;
    case RV_MOD_VSB: return static_cast<RvVsbPars*>(params)->symbol_rate;
    case RV_MOD_ISDBS: return static_cast<RvIsdbsPars*>(params)->symbol_rate;
    case RV_MOD_ISDBS3: return static_cast<RvIsdbs3Pars*>(params)->symbol_rate;
    default: return -1;
    }
}

// DVB-T: data carriers of the modes 2K, 8K, 4K (kit codes 0, 1, 2).
Q DvbtRate(const RvDvbtPars& p, int stream)
{
    static const int fft[3] = {2048, 8192, 4096};
    static const int carriers[3] = {1512, 6048, 3024};
    static const Q guard[4] = {{1, 32}, {1, 16}, {1, 8}, {1, 4}};
    if (p.mode < 0 || p.mode > 2 || p.guard < 0 || p.guard > 3 || p.constellation < 0
        || p.constellation > 2 || p.bandwidth < 5 || p.bandwidth > 8)
        return {0, 0};
    // Constellations 0, 1 and 2 carry 2, 4 and 6 bits per cell.
    int bits = 2 * (p.constellation + 1);
    int rateCode = p.rate_hp;
    if (p.hierarchy != 0)
    {
        // The high-priority stream takes two bits of every cell, the
        // low-priority stream the rest.
        if (p.constellation == 0 || stream < 0 || stream > 1)
            return {0, 0};
        // With 64-QAM the high-priority stream gets 2 bits and the low-priority one 4. A 2-bit
        // constellation would leave nothing for the second stream, so it was refused above.
        bits = stream == 0 ? 2 : bits - 2;
        rateCode = stream == 0 ? p.rate_hp : p.rate_lp;
    }
    else if (stream != 0)
        return {0, 0};
    Q cr = PunctureRate(rateCode);
    if (!Valid(cr))
        return cr;
    // Elementary period 7 / (8 * bandwidth) us.
    long long n = fft[p.mode];
    // The division is exact, since each FFT size is a multiple of 32: 8K with guard 1/32 gives
    // 8192 + 256 = 8,448 samples.
    long long symbol = n + n * guard[p.guard].num / guard[p.guard].den;
    // At 8 MHz those 8,448 samples last 924 us.
    Q seconds = MakeQ(symbol * 7, 8LL * p.bandwidth * 1000000);
    // The factor 188 / 204 removes the Reed-Solomon overhead. For 8K, 64-QAM, rate 2/3, guard 1/32
    // at 8 MHz this is about 22,295 bits per symbol, or 24.13 Mbit/s. The result is in bits;
    // InputRate divides by 8.
    Q bitsPerSymbol = Mul(MakeQ(static_cast<long long>(carriers[p.mode]) * bits * 188, 204), cr);
    return Div(bitsPerSymbol, seconds);
}

// DTMB: 7.56 MS/s at 8 MHz, a frame of header plus 3,780 symbols of which
// 3,744 carry data; LDPC blocks of 7,488 bits carry 3,008, 4,512 or 6,016
// bits after BCH.
Q DtmbRate(const RvDmbthPars& p)
{
    static const int header[3] = {420, 595, 945};
    static const int payload[3] = {3008, 4512, 6016};
    static const int bits[5] = {1, 2, 4, 5, 6};
    if (p.frame_header < 0 || p.frame_header > 2 || p.code_rate < 0 || p.code_rate > 2
        || p.constellation < 0 || p.constellation > 4 || p.bandwidth < 5 || p.bandwidth > 8)
        return {0, 0};
    Q symbolRate = MakeQ(7560000LL * p.bandwidth, 8);
    // Constellation 2, code rate 1 and frame header 0 give 3744 * 4 * 4512 / 7488 = 9,024 bits per
    // frame of 4,200 symbols, which is 16.2432 Mbit/s at 8 MHz.
    Q bitsPerFrame = MakeQ(3744LL * bits[p.constellation] * payload[p.code_rate], 7488);
    return Mul(Div(bitsPerFrame, MakeQ(header[p.frame_header] + 3780, 1)), symbolRate);
}

// ISDB-T FFT sampling rate: 512/63 MHz at 6 MHz, in proportion otherwise.
Q IsdbtFftRate(int bandwidth)
{
    if (bandwidth < 5 || bandwidth > 8)
        return {0, 0};
    // The bandwidth in MHz is multiplied in before dividing, so the rate stays an exact fraction;
    // 6 MHz gives about 8,126,984 Hz.
    return MakeQ(512000000LL * bandwidth, 63 * 6);
}

// Streams are numbered across both components: first the PLPs of component 0, then those of
// component 1 if present. T2-MI input bypasses this numbering and converts its configured bit rate
// to bytes.
Q Dvbt2InputRate(RvDvbt2Pars& p, int stream)
{
    if (p.t2mi_input)
        return p.t2mi_input_rate > 0 ? MakeQ(p.t2mi_input_rate, 8) : Q{0, 0};
    for (int c = 0; c < (p.has_other ? 2 : 1); c++)
    {
        RvDvbt2Comp& comp = p.comp[c];
        if (comp.plps == nullptr || comp.num_plps < 0)
            return {0, 0};
        // With three PLPs in component 0, stream 4 becomes index 1 of component 1. A negative
        // index always lands in this branch for component 0 and is refused before it reaches the
        // array.
        if (stream < comp.num_plps)
            return stream < 0 ? Q{0, 0} : Mul(T2PlpRate(comp, comp.plps[stream]), MakeQ(1, 8));
        stream -= comp.num_plps;
    }
    return {0, 0};
}

// Uses one running PLP index over all data slices, reduced by each slice's PLP count until it
// falls inside a slice. The PLP bit rate is then converted to bytes.
Q Dvbc2InputRate(RvDvbc2Pars& p, int stream)
{
    if (p.dslices == nullptr || stream < 0)
        return {0, 0};
    for (int s = 0; s < p.num_dslices; s++)
    {
        RvDvbc2DSlice& slice = p.dslices[s];
        if (stream < slice.num_plps && slice.plps != nullptr)
            return Mul(C2PlpRate(p, slice, slice.plps[stream]), MakeQ(1, 8));
        stream -= slice.num_plps;
    }
    return {0, 0};
}

// Leaves the rate calculation to atsc3_validate_params, which fills the result arrays prepared
// here, and then picks the PLP asked for.
Q Atsc3InputRate(RvAtsc3Pars& p, int stream)
{
    if (p.subframes == nullptr || p.num_subframes < 1 || p.num_subframes > 256 || stream < 0)
        return {0, 0};
    RvAtsc3SubframeInfo subframes[256];
    // Holds the largest accepted case, 256 subframes of 64 PLPs. Static storage keeps this large
    // array off the stack, and thread_local gives concurrent callers separate copies.
    static thread_local RvAtsc3PlpInfo plps[256 * 64];
    int used = 0;
    for (int s = 0; s < p.num_subframes; s++)
    {
        int n = p.subframes[s].num_plps;
        // This limit also bounds the running sum, so the slices handed out below cannot pass the
        // end of the array.
        if (n < 0 || n > 64)
            return {0, 0};
        // The slices lie back to back, which lets the flat stream index address the whole array
        // later: with 2 PLPs in the first subframe, stream 2 is the first PLP of the second.
        subframes[s].plps = plps + used;
        used += n;
    }
    RvAtsc3Info info;
    info.subframes = subframes;
    // The buffer survives between calls and may hold older results, so an entry is read only after
    // validation succeeded and the index lies within the slices used now.
    if (atsc3_validate_params(&info, nullptr, &p) < 0 || stream >= used)
        return {0, 0};
    return MakeQ(plps[stream].byte_rate.a, plps[stream].byte_rate.b);
}

// Declared early because MultimodInputRate and InputRate call each other.
Q InputRate(const RvModulator* m, int stream, void* params);

// Here the stream index chooses a carrier, and that carrier is then asked for its own stream 0.
Q MultimodInputRate(RvMultimodPars& p, int stream)
{
    if (p.carriers == nullptr || stream < 0 || stream >= p.num_carriers)
        return {0, 0};
    RvModulatorPars& carrier = p.carriers[stream];
    // Refusing a multi-carrier modulator inside another keeps the recursion to one level.
    if (carrier.modulator == nullptr || carrier.params == nullptr
        || carrier.modulator->kind == RV_MOD_MULTIMOD)
        return {0, 0};
    return InputRate(carrier.modulator, 0, carrier.params);
}

// Gives the input rate in bytes per second as a fraction, with {0, 0} for a bad stream index, bad
// parameters or a kind without a computed rate. Parameters are cast by m->kind, as in SymbolRatio.
Q InputRate(const RvModulator* m, int stream, void* params)
{
    switch (m->kind)
    {
    case RV_MOD_DVBS:
    case RV_MOD_DVBS2:
    case RV_MOD_DVBS2_MUX:
    case RV_MOD_DVBC:
    case RV_MOD_QAMB:
    case RV_MOD_VSB:
    case RV_MOD_ISDBS:
    {
        int symbolRate = SymbolRate(m, params);
        // The symbol rate is checked before the ratio is used. Only the DVB-S2 multiplex may have
        // a stream other than 0, and SymbolRatio checks that index.
        if (symbolRate <= 0 || (m->kind != RV_MOD_DVBS2_MUX && stream != 0))
            return {0, 0};
        // For DVB-S at 27.5 MS/s and rate 3/4, 27,500,000 divided by about 5.79 gives roughly
        // 4,751,838 bytes per second, or 38.01 Mbit/s.
        return Div(MakeQ(symbolRate, 1), SymbolRatio(m, stream, params));
    }
    case RV_MOD_DVBT:
        return Mul(DvbtRate(*static_cast<RvDvbtPars*>(params), stream), MakeQ(1, 8));
    case RV_MOD_DVBT2:
        return Dvbt2InputRate(*static_cast<RvDvbt2Pars*>(params), stream);
    case RV_MOD_DVBC2:
        return Dvbc2InputRate(*static_cast<RvDvbc2Pars*>(params), stream);
    case RV_MOD_ATSC3:
        return Atsc3InputRate(*static_cast<RvAtsc3Pars*>(params), stream);
    case RV_MOD_ISDBT:
    {
        // The broadcast stream of 204-byte packets runs at four times the
        // FFT sampling rate in bit/s; an ISDB-Tmm sub-signal of n segments
        // takes n/13 of it.
        auto& p = *static_cast<RvIsdbtPars*>(params);
        // Four bits per FFT sample are half a byte, so 6 MHz gives about 4,063,492 bytes per
        // second.
        Q bytes = Mul(IsdbtFftRate(p.bandwidth), MakeQ(4, 8));
        if (p.num_subsignals > 0)
        {
            // The index is held below 14 regardless of the configured sub-signal count.
            if (stream < 0 || stream >= p.num_subsignals || stream >= 14)
                return {0, 0};
            return Mul(bytes, MakeQ(p.subsignal_segments[stream], 13));
        }
        return stream == 0 ? bytes : Q{0, 0};
    }
    case RV_MOD_DMBTH:
        return stream == 0 ? Mul(DtmbRate(*static_cast<RvDmbthPars*>(params)), MakeQ(1, 8)) : Q{0, 0};
    case RV_MOD_CMMB:
    {
        auto& p = *static_cast<RvCmmbPars*>(params);
        // This rate is passed on unscaled, unlike the T2-MI rate, which is divided by 8.
        return stream == 0 && p.input_rate > 0 ? MakeQ(p.input_rate, 1) : Q{0, 0};
    }
    case RV_MOD_DAB:
        // Ensemble transport interface frames: 6,144 bytes every 24 ms.
        return stream == 0 ? MakeQ(6144 * 1000, 24) : Q{0, 0};
    case RV_MOD_PASSTHRU:
    {
        auto& p = *static_cast<RvPassthruPars*>(params);
        return stream == 0 && p.rate_num > 0 && p.rate_den > 0 ? MakeQ(p.rate_num, p.rate_den)
                                                                : Q{0, 0};
    }
    case RV_MOD_MULTIMOD:
        return MultimodInputRate(*static_cast<RvMultimodPars*>(params), stream);
    default:
        // DRM, ISDB-S3 and STLTP input rates follow the stream itself.
        return {0, 0};
    }
}

Q OutputRate(const RvModulator* m, void* params);

Q SymbolOutputRate(const RvModulator* m, void* params)
{
    int symbolRate = SymbolRate(m, params);
    if (symbolRate <= 0)
        return {0, 0};
    // The cast relies on the common parameters lying at the start of the structure of each
    // symbol-rate modulator.
    const RvCommonPars& c = *static_cast<const RvCommonPars*>(params);
    // The smallest whole oversampling that reaches the minimum rate.
    long long factor = 1;
    // Rounding up gives the smallest factor: 6.9 MS/s with a minimum of 10 MHz gives factor 2 and
    // 13.8 MHz. A minimum at or below the symbol rate leaves the factor at 1.
    if (c.min_sample_rate > symbolRate)
        factor = (c.min_sample_rate + symbolRate - 1) / symbolRate;
    long long rate = factor * symbolRate;
    // A maximum of zero or less means no limit. If the chosen multiple is too high there is no
    // answer, because any smaller multiple would miss the minimum: a maximum of 12 MHz rules out
    // the 13.8 MHz above.
    if (c.max_sample_rate > 0 && rate > c.max_sample_rate)
        return {0, 0};
    return MakeQ(rate, 1);
}

Q OutputRate(const RvModulator* m, void* params)
{
    switch (m->kind)
    {
    case RV_MOD_DVBS:
    case RV_MOD_DVBS2:
    case RV_MOD_DVBS2_MUX:
    case RV_MOD_DVBC:
    case RV_MOD_QAMB:
    case RV_MOD_VSB:
    case RV_MOD_ISDBS:
    case RV_MOD_ISDBS3:
        return SymbolOutputRate(m, params);
    case RV_MOD_DVBT:
    {
        int bw = static_cast<RvDvbtPars*>(params)->bandwidth;
        // This is the inverse of the elementary period used in DvbtRate: 64/7 MHz, about 9.14 MHz,
        // at 8 MHz.
        return bw >= 5 && bw <= 8 ? MakeQ(8000000LL * bw, 7) : Q{0, 0};
    }
    case RV_MOD_DVBT2:
    {
        auto& p = *static_cast<RvDvbt2Pars*>(params);
        int code = p.t2mi_input ? p.t2mi_input_bandwidth : p.comp[0].bandwidth;
        Q period = T2Period(code);
        // The period is inverted, and the factor 1,000,000 turns microseconds into a rate per
        // second. An invalid period is returned as it is, so its parts never reach MakeQ.
        return Valid(period) ? MakeQ(period.den * 1000000, period.num) : period;
    }
    case RV_MOD_DVBC2:
    {
        int bw = static_cast<RvDvbc2Pars*>(params)->bandwidth;
        return bw == 6 || bw == 8 ? MakeQ(8000000LL * bw, 7) : Q{0, 0};
    }
    case RV_MOD_ISDBT:
    {
        auto& p = *static_cast<RvIsdbtPars*>(params);
        if (p.sample_rate < 0 || p.sample_rate > 5)
            return {0, 0};
        // Sample-rate code n: n + 1 times the FFT rate.
        return Mul(IsdbtFftRate(p.bandwidth), MakeQ(p.sample_rate + 1, 1));
    }
    case RV_MOD_DMBTH:
    {
        int bw = static_cast<RvDmbthPars*>(params)->bandwidth;
        // Equals the symbol rate in DtmbRate, so the output has one sample per symbol.
        return bw >= 5 && bw <= 8 ? MakeQ(7560000LL * bw, 8) : Q{0, 0};
    }
    case RV_MOD_CMMB:
    {
        int bw = static_cast<RvCmmbPars*>(params)->bandwidth;
        // The bandwidth is a code here, not a figure in MHz as in the DVB-T case.
        return bw == 0 ? MakeQ(2500000, 1) : bw == 1 ? MakeQ(10000000, 1) : Q{0, 0};
    }
    case RV_MOD_DAB:
        return MakeQ(2048000, 1);
    case RV_MOD_DRM:
        return MakeQ(static_cast<RvDrmPars*>(params)->robustness == 4 ? 192000 : 48000, 1);
    case RV_MOD_ATSC3:
    case RV_MOD_ATSC3_STLTP:
    {
        // The two kinds keep the bandwidth code in different structures, so the cast has to follow
        // the kind. Codes 0, 1 and 2 give 6.912, 8.064 and 9.216 MHz.
        int bw = m->kind == RV_MOD_ATSC3 ? static_cast<RvAtsc3Pars*>(params)->bandwidth
                                         : static_cast<RvAtsc3StltpPars*>(params)->bandwidth;
        // (16 + N) * 0.384 MHz with N 2, 5, 8.
        return bw >= 0 && bw <= 2 ? MakeQ((18LL + 3 * bw) * 384000, 1) : Q{0, 0};
    }
    case RV_MOD_PASSTHRU:
    {
        auto& p = *static_cast<RvPassthruPars*>(params);
        return p.rate_num > 0 && p.rate_den > 0 ? MakeQ(p.rate_num, p.rate_den) : Q{0, 0};
    }
    case RV_MOD_MULTIMOD:
    {
        // All carriers in one stream: the carrier rate times their number.
        auto& p = *static_cast<RvMultimodPars*>(params);
        // Only carrier 0 is examined, and its rate stands for all of them. Nested multi-carrier
        // modulators are refused, so the call below goes one level deep.
        if (p.carriers == nullptr || p.num_carriers < 1 || p.num_carriers > 4
            || p.carriers[0].modulator == nullptr || p.carriers[0].params == nullptr
            || p.carriers[0].modulator->kind == RV_MOD_MULTIMOD)
            return {0, 0};
        return Mul(OutputRate(p.carriers[0].modulator, p.carriers[0].params), MakeQ(p.num_carriers, 1));
    }
    default:
        return {0, 0};
    }
}

// Applies an injected fault to a computed answer.
int Faulted(const char* call, Q q, RvPair& out)
{
    int answer = 0;
    // The rate has been computed by this point; an injected fault replaces only what is reported.
    // Without one, Answer turns the fraction into the return code and the output pair.
    switch (Fault(call, answer))
    {
    case FAULT_NEGATIVE:
        return -1;
    case FAULT_ZERO_DENOMINATOR:
        // Reports success with the real numerator over zero, so that a caller's handling of such a
        // pair can be exercised.
        out.a = q.num;
        out.b = 0;
        return 0;
    case FAULT_EXCEPTION:
        throw std::runtime_error(call);
    case FAULT_ANSWER:
        out.a = answer;
        out.b = 1;
        return 0;
    default:
        return Answer(q, out);
    }
}

} // namespace

// Reports bytes per second. Null pointers give -1 before a fault is looked up, and out is then
// left unchanged.
extern "C" int dvbmd_get_input_rate(const RvModulator* modulator, RvPair& out, int stream,
                                    void* params)
{
    if (modulator == nullptr || params == nullptr)
        return -1;
    return Faulted("input_rate", InputRate(modulator, stream, params), out);
}

// Reports samples per second, with the same null handling as the input rate.
extern "C" int dvbmd_get_output_rate(const RvModulator* modulator, RvPair& out, void* params)
{
    if (modulator == nullptr || params == nullptr)
        return -1;
    return Faulted("output_rate", OutputRate(modulator, params), out);
}

// Reports symbols per input byte, for the kinds that SymbolRatio covers.
extern "C" int dvbmd_get_symbol_ratio(const RvModulator* modulator, RvPair& out, int stream,
                                      void* params)
{
    if (modulator == nullptr || params == nullptr)
        return -1;
    return Faulted("symbol_ratio", SymbolRatio(modulator, stream, params), out);
}

// Counts layers or streams from the parameters without validating them, and no injected fault
// applies. Kinds not listed have one.
extern "C" int dvbmd_get_nb_layers(const RvModulator* modulator, void* params)
{
    if (modulator == nullptr || params == nullptr)
        return -1;
    switch (modulator->kind)
    {
    case RV_MOD_DVBT:
        return static_cast<RvDvbtPars*>(params)->hierarchy != 0 ? 2 : 1;
    case RV_MOD_DVBT2:
    {
        auto& p = *static_cast<RvDvbt2Pars*>(params);
        if (p.t2mi_input)
            return 1;
        // The second component counts only when present, matching the stream numbering in
        // Dvbt2InputRate.
        return p.comp[0].num_plps + (p.has_other ? p.comp[1].num_plps : 0);
    }
    case RV_MOD_DVBC2:
    {
        auto& p = *static_cast<RvDvbc2Pars*>(params);
        int n = 0;
        // A null slice array ends the loop at once and gives 0.
        for (int s = 0; s < p.num_dslices && p.dslices != nullptr; s++)
            n += p.dslices[s].num_plps;
        return n;
    }
    case RV_MOD_ATSC3:
    {
        auto& p = *static_cast<RvAtsc3Pars*>(params);
        int n = 0;
        for (int s = 0; s < p.num_subframes && p.subframes != nullptr; s++)
            n += p.subframes[s].num_plps;
        return n;
    }
    case RV_MOD_ISDBT:
    {
        auto& p = *static_cast<RvIsdbtPars*>(params);
        // Without sub-signals the count is the three hierarchical layers, although InputRate then
        // accepts stream 0 alone.
        return p.num_subsignals > 0 ? p.num_subsignals : 3;
    }
    case RV_MOD_DVBS2_MUX:
        return static_cast<RvDvbs2MuxPars*>(params)->num_streams;
    case RV_MOD_MULTIMOD:
        return static_cast<RvMultimodPars*>(params)->num_carriers;
    default:
        return 1;
    }
}

extern "C" int dvbmd_get_nb_outputs(const RvModulator* modulator, void* params)
{
    // Every modulator drives one RF output; several carriers are summed.
    return modulator == nullptr || params == nullptr ? -1 : 1;
}

extern "C" int isdbt_get_parameters(RvIsdbtOutPars& out, const RvIsdbtModPars& in,
                                    int sampleRateCode)
{
    int answer = 0;
    // Looked up before the inputs are checked, so an injected failure wins over any parameters; an
    // injected answer waits until the end.
    const int fault = dvbmd::Fault("isdbt", answer);
    if (fault == FAULT_NEGATIVE)
        return -1;
    // Each entry is 1,024 packets plus the guard fraction: 1/32 adds 32, 1/4 adds 256.
    static const int mode1Packets[4] = {1056, 1088, 1152, 1280};
    if (in.mode < 1 || in.mode > 3 || in.guard < 0 || in.guard > 3 || sampleRateCode < 0
        || sampleRateCode > 5)
        return -1;
    // Modes 1, 2 and 3 scale the packet counts by 1, 2 and 4.
    int scale = 1 << (in.mode - 1);
    // Results are collected in a local copy, so a failure part way leaves out unchanged.
    RvIsdbtOutPars result;
    result.packets_per_frame = mode1Packets[in.guard] * scale;
    int used = 0;
    int segments = 0;
    for (int l = 0; l < 3; l++)
    {
        const RvIsdbtLayer& layer = in.layers[l];
        if (layer.num_segments < 0 || layer.num_segments > 13)
            return -1;
        segments += layer.num_segments;
        result.layer_packets[l] = 0;
        // An empty layer is skipped before its modulation and code rate are checked, so those
        // fields may hold any value.
        if (layer.num_segments == 0)
            continue;
        if (layer.modulation < 0 || layer.modulation > 3 || layer.code_rate < 0
            || layer.code_rate > 4)
            return -1;
        // Mode 1: 96 data carriers of 204 symbols per segment and frame,
        // 12 packets per coded bit per carrier.
        static const int bits[4] = {2, 2, 4, 6};
        Q cr = PunctureRate(layer.code_rate);
        // Multiplying before dividing keeps this exact for all five code rates. In mode 3, 64-QAM
        // at 3/4 gives 12 * 6 * 3 / 4 * 4 = 216 packets per segment, or 2,808 for 13 segments.
        long long packets = 12LL * bits[layer.modulation] * cr.num / cr.den * scale;
        result.layer_packets[l] = static_cast<int>(packets * layer.num_segments);
        used += result.layer_packets[l];
    }
    // A 1-segment signal has a sixteenth, a 3-segment one a quarter of the
    // 13-segment FFT and so of its packets.
    if (segments == 1)
        result.packets_per_frame /= 16;
    else if (segments == 3)
        result.packets_per_frame /= 4;
    // These limits concern the sum over all layers, and the capacity must already be reduced for 1
    // or 3 segments, so they come last.
    if (segments > 13 || used > result.packets_per_frame)
        return -1;
    // Replaces the packet count after the capacity check, so the injected value is not tested
    // against the layers.
    if (fault == FAULT_ANSWER)
        result.packets_per_frame = answer;
    out = result;
    return 0;
}
