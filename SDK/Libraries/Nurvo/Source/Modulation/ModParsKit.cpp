// Conversion of the modulation model into the modulation kit's parameter
// block: kit modulator, common header, the standard's fields, the symbol
// rate and the sample-rate limits; several carriers through the
// multi-carrier modulator.
#include "Modulation/ModCodTable.h"
#include "Modulation/ModPars.h"

#include "Hal/ModelTypes.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// One size serves the three modulators named by UsesHeapArea, so it has to hold the largest of
// their parameter structures, which are filled in place.
constexpr size_t kHeapArea = 1024;

// A count of zero or less gives null without an allocation. Callers therefore test the count
// together with the pointer to tell an empty list from a failed allocation. The memory belongs to
// the kit's allocator and goes back through dvbmd_free.
template <class T>
T* NewArray(int count)
{
    if (count <= 0)
        return nullptr;
    return static_cast<T*>(dvbmd_mallocz(sizeof(T) * static_cast<size_t>(count)));
}

// Decides where a single-carrier block lives: these modulators get an allocated area, the others
// use the embedded m_RvParsArea. Carriers of a multi-carrier block are allocated whatever their
// modulator.
bool UsesHeapArea(const RvModulator* m)
{
    return m == &atsc3_modulator || m == &dvbc2_modulator || m == &dvbt2_modulator;
}

} // namespace

//-- Code mappers

int ModPars::DvbS_2RvCodeRate(int codeRate)
{
    // The public codes have gaps in the kit: 3 and 5 give -1, while 4 maps to 3 and 6 to 4. DVB-T
    // uses the same table through DvbT2RvCodeRate.
    static const int codes[7] = {0, 1, 2, -1, 3, -1, 4};
    return codeRate >= 0 && codeRate <= 6 ? codes[codeRate] : -1;
}

int ModPars::DvbS2_2RvModCod(int modType, int codeRate, int fecFrame)
{
    // The lookup's own result is not used; an index it leaves alone stays -1 and so reports an
    // unknown combination.
    int index = -1;
    ModCodTable::DvbS2X_2TableIdx(modType, codeRate, fecFrame, index);
    return index;
}

int ModPars::DvbS2_2RvPilots(int pilots)
{
    return pilots == 0 || pilots == 1 ? pilots : -1;
}

// From 0x300 to 0x800 the result is 8 minus the high byte, so 0x300 gives 5 and 0x700 gives 1.
// Both 0 and 0xFF00 share code 0 with 0x800.
int ModPars::DvbS2_2RvRollOff(int rollOff)
{
    switch (rollOff)
    {
    case 0x000: case 0x800: case 0xFF00: return 0;
    case 0x700: return 1;
    case 0x600: return 2;
    case 0x500: return 3;
    case 0x400: return 4;
    case 0x300: return 5;
    default: return -1;
    }
}

// Kit code 2 is not produced here; FillStandard sets it directly for the L3 modes.
int ModPars::DvbS2_2RvPayload(int inputKind)
{
    return inputKind == 0 ? 0 : inputKind == 1 ? 3 : -1;
}

// Unlike most mappers this one has a fallback: a label outside 0 to 2 becomes 2, not -1.
int ModPars::DvbS2_2RvGseLabel(int label)
{
    return label >= 0 && label <= 2 ? label : 2;
}

int ModPars::DvbT2RvBandwidth(int bandwidth)
{
    return bandwidth >= 1 && bandwidth <= 4 ? bandwidth + 4 : -1;
}

int ModPars::DvbT2RvConstel(int constellation)
{
    switch (constellation)
    {
    case 0x10: return 0;
    case 0x20: return 1;
    case 0x30: return 2;
    default: return -1;
    }
}

int ModPars::DvbT2RvGuard(int guard)
{
    // Valid codes are whole multiples of 0x100: 0x300 gives 2, while 0x280 is refused because its
    // low byte is not zero.
    return guard >= 0x100 && guard <= 0x400 && (guard & 0xFF) == 0 ? (guard >> 8) - 1 : -1;
}

int ModPars::DvbT2RvHarch(int hierarchy)
{
    switch (hierarchy)
    {
    case 0: return 0;
    case 0x1000000: return 1;
    case 0x2000000: return 2;
    case 0x3000000: return 3;
    default: return -1;
    }
}

int ModPars::DvbT2RvInDepth(int interleaving)
{
    // The order is reversed between the two sides: the lower public code gives 1, the higher one
    // 0.
    return interleaving == 0x1000 ? 1 : interleaving == 0x2000 ? 0 : -1;
}

int ModPars::DvbT2RvMode(int mode)
{
    switch (mode)
    {
    case 0x10000: return 0;
    case 0x20000: return 1;
    case 0x30000: return 2;
    default: return -1;
    }
}

int ModPars::DvbT2RvS48S49(int dvbh)
{
    // -1 means the setting is absent. It has to be tested first, since all its bits are set and
    // the line below would turn it into 3. Otherwise bit 20 weighs 2 and bit 21 weighs 1.
    if (dvbh == -1)
        return 0;
    return ((dvbh & 0x100000) != 0 ? 2 : 0) + ((dvbh & 0x200000) != 0 ? 1 : 0);
}

int ModPars::DvbC2RvQamType(int modType)
{
    return modType >= 4 && modType <= 8 ? modType - 4 : -1;
}

int ModPars::QamB2RvQamType(int modType)
{
    return modType == 6 ? 0 : modType == 8 ? 1 : -1;
}

// Values without a kit equivalent, such as 11, 13 or anything negative, fall back to 1 instead of
// reporting -1.
int ModPars::QamB2RvCw(int interleaving)
{
    if (interleaving >= 0 && interleaving <= 10)
        return interleaving;
    if (interleaving == 12 || interleaving == 14)
        return interleaving;
    return 1;
}

int ModPars::Atsc2RvConstel(int parXtra0)
{
    // Only the two low bits count; higher bits of the word are ignored. Values 2 and 3 are
    // refused.
    int c = parXtra0 & 3;
    return c == 0 ? 0 : c == 1 ? 4 : -1;
}

int ModPars::Cmmb2RvBandwidth(int bandwidth)
{
    return bandwidth == 0 || bandwidth == 1 ? bandwidth : -1;
}

// The DTMB settings share one word, a nibble each: bandwidth at bit 0, code rate at 8,
// constellation at 12, frame header at 16, interleaver at 20, pilots at 24 and frame numbering at
// 28. Settings count from 1, so an unset nibble of 0 gives -1. A bandwidth nibble of 4 becomes 8.
int ModPars::Dtmb2RvBandwidth(int word)
{
    int bw = word & 0xF;
    return bw >= 1 && bw <= 4 ? bw + 4 : -1;
}

int ModPars::Dtmb2RvCodeRate(int word)
{
    int v = (word >> 8) & 0xF;
    return v >= 1 && v <= 3 ? v - 1 : -1;
}

int ModPars::Dtmb2RvConstel(int word)
{
    int v = (word >> 12) & 0xF;
    return v >= 1 && v <= 5 ? v - 1 : -1;
}

int ModPars::Dtmb2RvFrameHeader(int word)
{
    int v = (word >> 16) & 0xF;
    return v >= 1 && v <= 3 ? v - 1 : -1;
}

int ModPars::Dtmb2RvIntlvMode(int word)
{
    int v = (word >> 20) & 0xF;
    return v >= 1 && v <= 3 ? v - 1 : -1;
}

int ModPars::Dtmb2RvPilots(int word)
{
    int v = (word >> 24) & 0xF;
    return v == 1 || v == 2 ? v - 1 : -1;
}

int ModPars::Dtmb2RvUseFrameNo(int word)
{
    // With bit 31 set the word is negative and the shift may bring in ones from the left; the mask
    // removes them.
    int v = (word >> 28) & 0xF;
    return v == 1 || v == 2 ? v - 1 : -1;
}

// The ISDB-T word is packed too: segment count in bits 0 to 3, bandwidth in 4 to 7, sample rate in
// 8 to 11 and sub-channel in 12 to 17.
int ModPars::Isdbt2RvBandwidth(int word)
{
    int v = (word >> 4) & 0xF;
    return v >= 1 && v <= 4 ? v + 4 : -1;
}

// The nibble holds the segment count itself, not a code, so it is returned unchanged once it
// proves to be 1, 3 or 13.
int ModPars::Isdbt2RvNumSegm(int word)
{
    int v = word & 0xF;
    return v == 1 || v == 3 || v == 13 ? v : -1;
}

int ModPars::Isdbt2RvSampleRate(int word)
{
    int v = (word >> 8) & 0xF;
    return v >= 1 && v <= 6 ? v - 1 : -1;
}

// Without a sub-channel in the word, 22 is used. FillStandard passes true and so takes the six
// bits as they are.
int ModPars::Isdbt2RvSubChannel(int word, bool subChannelSet)
{
    return subChannelSet ? (word >> 12) & 0x3F : 22;
}

//-- Blocks

NURVO_RESULT ModPars::Mod2RvModulator(const RvModulator*& modulator) const
{
    const KyModPars& p = m_ModPars;
    // Cleared first, so a type that matches no test below returns null together with
    // NURVO_E_INVALID_MODE. The first matching test wins. Several types can share one modulator,
    // such as the five DVB-S2 kinds or DVB-T2 and T2-MI, and FillStandard has to tell those apart
    // again by type.
    modulator = nullptr;
    if (p.IsAdtbtDtmb())
        modulator = &dmbth_modulator;
    else if (p.IsAtsc() || p.IsAtscMh())
        modulator = &vsb_modulator;
    else if (p.IsAtsc3())
        modulator = &atsc3_modulator;
    else if (p.IsAtsc3Stltp())
        modulator = &atsc3_stltp_modulator;
    else if (p.IsCmmb())
        modulator = &cmmb_modulator;
    else if (p.IsDab())
        modulator = &dab_modulator;
    else if (p.IsDrm())
        modulator = &drm_modulator;
    else if (p.IsQamAC())
        modulator = &dvbc_modulator;
    else if (p.IsDvbC2())
        modulator = &dvbc2_modulator;
    else if (p.IsDvbS())
        modulator = &dvbs_modulator;
    else if (p.IsDvbS2() || p.IsDvbS2Apsk() || p.IsDvbS2L3() || p.IsDvbS2X() || p.IsDvbS2XL3())
        modulator = &dvbs2_modulator;
    else if (p.IsDvbS2Mux())
        modulator = &dvbs2_mux_modulator;
    else if (p.IsDvbT())
        modulator = &dvbt_modulator;
    else if (p.IsDvbT2() || p.IsT2Mi())
        modulator = &dvbt2_modulator;
    else if (p.IsIqDirect())
        modulator = &passthru_modulator;
    else if (p.IsIsdbS())
        modulator = &isdbs_modulator;
    else if (p.IsIsdbS3())
        modulator = &isdbs3_modulator;
    else if (p.IsIsdbT() || p.IsIsdbTmm())
        modulator = &isdbt_modulator;
    else if (p.IsQamB())
        modulator = &qamb_modulator;
    return modulator != nullptr ? NURVO_OK : NURVO_E_INVALID_MODE;
}

// Rebuilds the member block from the public parameters. A single carrier is written straight into
// m_RvPars; with two or more, m_RvPars becomes the multi-carrier header and each carrier gets a
// block of its own. After an error the partly built lists stay in place until the next
// CleanupRvPars. m_RvParsValid is not changed here.
NURVO_RESULT ModPars::KyModPars2RvPars()
{
    // Has to come before modulator and params are replaced, because the cleanup uses the old
    // modulator to know which lists the old area holds.
    CleanupRvPars();
    const RvModulator* modulator = nullptr;
    if (m_NumMultiMod < 2)
    {
        NURVO_RESULT r = Mod2RvModulator(modulator);
        if (r != NURVO_OK)
            return r;
        if (UsesHeapArea(modulator))
        {
            // An allocated area from an earlier build is used again. The embedded area does not
            // count as one, so it is replaced by a fresh allocation.
            if (m_RvPars.params == nullptr || m_RvPars.params == m_RvParsArea)
                m_RvPars.params = dvbmd_mallocz(kHeapArea);
            if (m_RvPars.params == nullptr)
                return NURVO_E_OUT_OF_MEM;
        }
        else
        {
            // Gives back the allocated area of an earlier ATSC 3.0, DVB-C2 or DVB-T2 build. The
            // comparison keeps the embedded array, which is part of this object, away from
            // dvbmd_free.
            if (m_RvPars.params != nullptr && m_RvPars.params != m_RvParsArea)
                dvbmd_free(m_RvPars.params);
            m_RvPars.freq_offset = 0;
            // Nothing is lost here: if the previous build had several carriers, CleanupRvPars has
            // already released their areas.
            std::memset(m_MultiModRvPars, 0, sizeof(m_MultiModRvPars));
            m_RvPars.params = m_RvParsArea;
        }
        m_RvPars.modulator = modulator;
        return KyModPars2RvPars(m_RvPars);
    }

    if (m_RvPars.params != nullptr && m_RvPars.params != m_RvParsArea)
        dvbmd_free(m_RvPars.params);
    std::memset(m_MultiModRvPars, 0, sizeof(m_MultiModRvPars));
    // Set before any carrier is allocated, so a build that stops halfway is still recognised as
    // multi-carrier by CleanupRvPars and its carriers are released.
    m_RvPars.modulator = &multimod_modulator;
    m_RvPars.params = m_RvParsArea;
    m_RvPars.freq_offset = 0;
    // Fills only the common header of the enclosing block. The carrier count and list are written
    // at the end, since this call first puts the kit's defaults into the area.
    NURVO_RESULT r = KyModPars2RvPars(m_RvPars);
    if (r != NURVO_OK)
        return r;
    r = Mod2RvModulator(modulator);
    if (r != NURVO_OK)
        return r;
    const int n = m_NumMultiMod;
    // Centres the carriers around zero. Four carriers at 8,000,000 Hz spacing start at -12,000,000
    // and continue at -4,000,000, 4,000,000 and 12,000,000. The product is computed in 64 bits so
    // that it cannot overflow an int. m_MultiModRvPars has four entries, so n must not exceed 4.
    const long long offset0 = (static_cast<long long>(1 - n) * m_MultiModSpacing) / 2;
    for (int i = 0; i < n; i++)
    {
        RvModulatorPars& carrier = m_MultiModRvPars[i];
        carrier.modulator = modulator;
        // Each carrier owns its area, sized by the kit. A modulator that reports no parameter size
        // leaves the pointer null and ends in the same error as a failed allocation.
        carrier.params = modulator->params_size > 0
                             ? dvbmd_mallocz(static_cast<size_t>(modulator->params_size))
                             : nullptr;
        carrier.freq_offset = static_cast<int>(offset0 + static_cast<long long>(i) * m_MultiModSpacing);
        if (carrier.params == nullptr)
            return NURVO_E_OUT_OF_MEM;
        r = KyModPars2RvPars(carrier);
        if (r != NURVO_OK)
            return r;
        auto* c = static_cast<RvCommonPars*>(carrier.params);
        // The powers of independent carriers add up, so each one is lowered by the square root of
        // their number to keep the total near that of a single carrier. With four carriers an
        // amplitude of 13503 becomes 6751.5.
        c->amplitude = static_cast<float>(c->amplitude / std::sqrt(static_cast<double>(n)));
    }
    auto* area = static_cast<RvMultimodPars*>(m_RvPars.params);
    area->num_carriers = n;
    // The header points at the member array and does not copy it, so the block is usable only as
    // long as this object lives and its carriers are not cleaned up.
    area->carriers = m_MultiModRvPars;
    return NURVO_OK;
}

// Fills one block whose modulator and area the caller has set up: defaults, common header, the
// standard's fields, symbol rate and limits, in that order. Lists from an earlier fill have to be
// released with CleanupRvPars first, because their pointers are overwritten. It can also update
// m_SymRate in the public parameters.
NURVO_RESULT ModPars::KyModPars2RvPars(RvModulatorPars& block)
{
    if (block.modulator == nullptr || block.params == nullptr)
        return NURVO_E_INVALID_MODE;
    const KyModPars& p = m_ModPars;
    dvbmd_set_default_params(block.modulator, block.params);
    // The cast relies on every kit parameter structure starting with the common header.
    auto& c = *static_cast<RvCommonPars*>(block.params);
    // The enclosing multi-carrier block gets only header values. It skips the standard's fields
    // and the symbol rate, which are filled in when this method runs for each carrier.
    const bool multi = block.modulator == &multimod_modulator;
    // The packet size matters just for standards without an input format of their own. Sizes other
    // than 188 and 204 then leave the kit's default in place.
    const int packetSize = GetTpSizeSrc();

    // Input format.
    if (multi)
    {
        if (packetSize == 204)
            c.input_format = RV_IN_TS204;
        else if (packetSize == 188)
            c.input_format = RV_IN_TS188;
    }
    else if (p.IsAtsc3() || p.IsAtsc3Stltp() || p.IsDab() || p.IsDrm() || p.IsIsdbS3())
        c.input_format = RV_IN_NATIVE;
    else if (p.IsIqDirect())
        c.input_format = RV_IN_IQ;
    else if (p.IsIsdbT() || p.IsIsdbTmm() || p.IsIsdbS() || packetSize == 204)
        c.input_format = RV_IN_TS204;
    else if (packetSize == 188)
        c.input_format = RV_IN_TS188;

    // Output format.
    if (multi && m_NumMultiMod > 1)
        c.output_format = RV_OUT_IQ16;
    else if (p.IsDvbCidEnable() || p.IsSfnEnable() || !m_HwModPossible)
        c.output_format = RV_OUT_IQ16;
    else if (p.IsDvbS2() || p.IsIsdbS())
        c.output_format = RV_OUT_SYM_8PSK;
    else if (p.IsDvbS2Apsk() || p.IsDvbS2L3() || p.IsDvbS2Mux() || p.IsDvbS())
        c.output_format = RV_OUT_SYM_APSK;
    else if (p.IsQam() && !p.m_CmEnable[0] && !RequiresSrc(KyFraction(-1, 1)))
        c.output_format = RV_OUT_SYM_QAM;
    else
        c.output_format = RV_OUT_IQ16;

    // Has to be set before FillStandard, which derives the VSB tap count from it. The same goes
    // for output_format, from which the QAM-B branch takes its I/Q flag.
    c.sw_rolloff = IsSwRollOffUsed() ? 1 : 0;

    if (!multi)
    {
        // Comes before the symbol rate because the kit works out the ratio from the fields filled
        // in here.
        NURVO_RESULT r = FillStandard(block);
        if (r != NURVO_OK)
            return r;

        // Symbol rate from the TS rate.
        if (p.HasSymRate())
        {
            // A positive TS rate takes precedence over the symbol rate already stored. Without
            // one, or in the excluded DVB-S2X mode, m_SymRate is used as it stands.
            if (p.m_TsRate.m_Num > 0 && p.m_TsRate.m_Den > 0 && !p.IsDvbS2XGseLiteHem())
            {
                RvPair ratio = {0, 0};
                // The limits are opened to 0 and INT_MAX for the duration of the query and put
                // back afterwards, so that they do not constrain the ratio.
                int minRate = c.min_sample_rate;
                int maxRate = c.max_sample_rate;
                c.min_sample_rate = 0;
                c.max_sample_rate = INT_MAX;
                int result = -1;
                // An exception from the kit is turned into a failed result, so the saved limits
                // are restored on that path as well.
                try
                {
                    result = dvbmd_get_symbol_ratio(block.modulator, ratio, 0, block.params);
                }
                catch (...)
                {
                    result = -1;
                }
                c.min_sample_rate = minRate;
                c.max_sample_rate = maxRate;
                // A failed query or a ratio that is not positive keeps the earlier m_SymRate.
                if (result >= 0 && ratio.a > 0 && ratio.b > 0)
                {
                    // The ratio counts symbols per byte while the TS rate is in bits, hence the
                    // factor 8. With a ratio of 68/47, 37,600,000 bit/s gives 37,600,000 x 68 /
                    // 376 = 6,800,000 symbols per second.
                    KyFraction sym = KyFraction(p.m_TsRate.m_Num, p.m_TsRate.m_Den)
                                     * KyFraction(ratio.a, 8 * ratio.b);
                    long long rounded = sym.Round();
                    // The result goes into the model itself and not just the block, so later
                    // queries see the derived rate. Values beyond the int range are capped.
                    m_ModPars.m_SymRate = rounded > INT_MAX ? INT_MAX : static_cast<int>(rounded);
                }
            }
            int sym = m_ModPars.m_SymRate;
            // A rate of zero or less leaves the block's own value alone. The L3 modes are left out
            // below because FillStandard has already taken their rate from m_ParXtra0.
            if (sym >= 1)
            {
                if (block.modulator == &dvbc_modulator)
                    static_cast<RvDvbcPars*>(block.params)->symbol_rate = sym;
                else if (block.modulator == &qamb_modulator)
                    static_cast<RvQambPars*>(block.params)->symbol_rate = sym;
                else if (block.modulator == &dvbs_modulator)
                    static_cast<RvDvbsPars*>(block.params)->symbol_rate = sym;
                else if (block.modulator == &dvbs2_modulator && !p.IsDvbS2L3() && !p.IsDvbS2XL3())
                    static_cast<RvDvbs2Pars*>(block.params)->symbol_rate = sym;
                else if (block.modulator == &vsb_modulator)
                {
                    auto* vsb = static_cast<RvVsbPars*>(block.params);
                    vsb->symbol_rate = sym;
                    // The comparison is exact: a rate one symbol per second away from 10,762,238
                    // already counts as custom.
                    vsb->custom_symbol_rate = sym != 10762238 ? 1 : 0;
                }
            }
        }
    }

    // Sample-rate limits.
    if (m_SampRateHwMax == m_SampRateHwAbsMax && m_SampRateHwMax > 0)
        c.max_sample_rate = m_SampRateHwMax;
    // As with the maximum, the hardware limit is passed on only when it equals the absolute one
    // and is positive; otherwise the value in the block stays.
    if (m_SampRateHwMin == m_SampRateHwAbsMin && m_SampRateHwMin > 0)
        c.min_sample_rate = m_SampRateHwMin;
    return NURVO_OK;
}

// Looks up the output amplitude by standard and by hardware. Standards without an entry, such as
// DVB-S, ISDB-S and direct I/Q, return -1, which FillStandard takes as a reason to leave the
// block's amplitude alone. Only DVB-T can report an error through result.
float ModPars::Amplitude(NURVO_RESULT& result) const
{
    result = NURVO_OK;
    const KyModPars& p = m_ModPars;
    const bool iqModel = IsIqModel();
    const bool a = m_HasAd9789;
    // The I/Q column wins over the other two, so m_HasAd9789 matters only for models that are not
    // I/Q models.
    auto pick = [&](double iq, double withA, double withoutA) {
        return static_cast<float>(iqModel ? iq : a ? withA : withoutA);
    };
    if (p.IsAdtbT())
        return pick(13473, 8961.078, 8989.724);
    if (p.IsAtsc() || p.IsAtscMh())
        return pick(13427, 8992.925, 8926.311);
    if (p.IsAtsc3() || p.IsAtsc3Stltp())
        return pick(IsMerlin() ? 8069 : 9590, 5010.3, 5060);
    if (p.IsDvbC2())
        return pick(9590, 5010.3, 5060);
    if (p.IsCmmb())
        return pick(9635, 6420, 6420);
    if (p.IsDab() || p.IsDrm())
        return pick(9566, 6320, 6364);
    if (p.IsDtmb())
        return pick(9535, 6465.891, 6508.006);
    if (p.IsQamAC())
        return pick(13503, 9042, p.IsQamC() ? 8969 : 9042);
    if (p.IsQamB())
        return pick(13653, 9028.5, p.m_ModType == 6 ? 8925.2 : 8950.2);
    if (p.IsT2Mi())
        return pick(9590, 4971.6, 5047);
    if (p.IsDvbT2())
        return pick(9590, 5005.2, 5047);
    if (p.IsDvbT())
    {
        // The third value is never picked, since one of the two conditions holds here. Other
        // hardware needs a value per bandwidth and goes on to the table.
        if (iqModel || a)
            return pick(9668.5, 6346.983, 0);
        static const double byBandwidth[4] = {6283.33, 6313.4, 6345.9, 6379.27};
        // Bandwidth codes count from 1: code 4 picks the last entry, 6379.27. Codes outside 1 to 4
        // are refused before the table is indexed.
        int bw = static_cast<const KyDvbTPars*>(p.m_pXtraPars)->m_Bandwidth;
        if (bw < 1 || bw > 4)
        {
            result = NURVO_E_INVALID_BANDWIDTH;
            return 0.0f;
        }
        return static_cast<float>(byBandwidth[bw - 1]);
    }
    if (p.IsIsdbT())
        return pick(9553, 6346.748, 6308.6);
    if (p.IsIsdbTmm())
        return pick(9546, 6346.748, 6308.6);
    // The Merlin condition affects only the I/Q column: DVB-S2X and modulation type 35 drop from
    // 13502 to 12032, the value the L3 modes use as well.
    if (p.IsDvbS2() || p.IsDvbS2Apsk() || p.IsDvbS2X())
        return pick(IsMerlin() && (p.IsDvbS2X() || p.m_ModType == 35) ? 12032 : 13502, 9028.5, 9028.5);
    if (p.IsDvbS2L3() || p.IsDvbS2XL3())
        return pick(12032, 9028.5, 9028.5);
    if (p.IsIsdbS3())
        return pick(13502, 9028.5, 9028.5);
    return -1.0f;   // the kit's default
}

// Lets a virtual output replace the format and amplitude chosen earlier. Callers run it after
// their own fields so that it has the last word; when disabled it changes nothing. Data types
// other than the two sample formats are refused.
NURVO_RESULT ModPars::FillVirtualOutput(RvCommonPars& c, const KyVirtualOutPars& out) const
{
    if (!out.m_Enabled)
        return NURVO_OK;
    if (out.m_DataType == KyVirtualOutData::IQ_INT16)
        c.output_format = RV_OUT_IQ16;
    else if (out.m_DataType == KyVirtualOutData::IQ_FLOAT32)
        c.output_format = RV_OUT_IQFLOAT;
    else
        return NURVO_E_INVALID_PARS;
    c.amplitude = static_cast<float>(out.m_Gain);
    return NURVO_OK;
}

// Dispatches on the block's modulator and converts the matching public record. A setting the
// mappers cannot represent is written into the block as -1 and is not reported as an error here.
// The larger standards go to their own Fill methods, which also allocate the nested lists.
NURVO_RESULT ModPars::FillStandard(RvModulatorPars& block)
{
    const KyModPars& p = m_ModPars;
    auto& c = *static_cast<RvCommonPars*>(block.params);
    NURVO_RESULT r = NURVO_OK;
    float amplitude = Amplitude(r);
    if (r != NURVO_OK)
        return r;
    // Amplitude has no entry for DVB-S and ISDB-S. They get 13502 on Kestrel models and keep the
    // kit's default on others.
    bool kestrelOnly = p.IsDvbS() || p.IsIsdbS();
    if (amplitude > 0.0f && !kestrelOnly)
        c.amplitude = amplitude;
    else if (kestrelOnly && IsKestrel())
        c.amplitude = 13502.0f;

    const RvModulator* m = block.modulator;
    if (m == &dmbth_modulator)
    {
        auto& a = *static_cast<RvDmbthPars*>(block.params);
        int w = p.m_ParXtra0;
        a.bandwidth = Dtmb2RvBandwidth(w);
        a.code_rate = Dtmb2RvCodeRate(w);
        a.constellation = Dtmb2RvConstel(w);
        a.frame_header = Dtmb2RvFrameHeader(w);
        a.interleaver = Dtmb2RvIntlvMode(w);
        a.use_frame_no = Dtmb2RvUseFrameNo(w);
        a.zero = 0;
        // Pilots exist only for ADTB-T; for DTMB the nibble is ignored and 0 is written.
        a.pilots = p.IsAdtbT() ? Dtmb2RvPilots(w) : 0;
        a.dtmb = p.IsDtmb() ? 1 : 0;
    }
    else if (m == &vsb_modulator)
    {
        auto& a = *static_cast<RvVsbPars*>(block.params);
        // ATSC M/H shares this modulator and has the fixed code 5, which Atsc2RvConstel does not
        // return.
        a.constellation = p.IsAtsc() ? Atsc2RvConstel(p.m_ParXtra0) : 5;
        // Tap counts outside 2 to 256 are replaced by 64. The count is used only with the software
        // roll-off filter and is 0 otherwise.
        int taps = p.m_ParXtra1 >= 2 && p.m_ParXtra1 <= 256 ? p.m_ParXtra1 : 64;
        a.taps = c.sw_rolloff ? taps : 0;
    }
    else if (m == &atsc3_modulator)
        return FillAtsc3(*static_cast<RvAtsc3Pars*>(block.params));
    else if (m == &atsc3_stltp_modulator)
    {
        if (p.m_pXtraPars == nullptr)
            return NURVO_E_INVALID_PARS;
        static_cast<RvAtsc3StltpPars*>(block.params)->bandwidth =
            static_cast<const KyAtsc3StltpPars*>(p.m_pXtraPars)->m_Bandwidth;
    }
    else if (m == &cmmb_modulator)
    {
        auto& a = *static_cast<RvCmmbPars*>(block.params);
        const auto* rec = static_cast<const KyCmmbPars*>(p.m_pXtraPars);
        a.bandwidth = Cmmb2RvBandwidth(rec->m_Bandwidth);
        a.word2 = rec->m_Word2;
        a.word3 = rec->m_Word3;
        a.word4 = rec->m_Word4 & 0x7F;
        // Converts bits to bytes per second; the integer division drops a remainder below 8 bits.
        a.input_rate = rec->m_TsRate / 8;
    }
    else if (m == &dab_modulator)
        static_cast<RvDabPars*>(block.params)->field = 0;
    else if (m == &drm_modulator)
    {
        auto& a = *static_cast<RvDrmPars*>(block.params);
        a.mode = 4;
        a.robustness = static_cast<const KyDrmPars*>(p.m_pXtraPars)->m_Mode == 0 ? 32 : 4;
        a.field[0] = a.field[1] = a.field[2] = 0;
    }
    else if (m == &dvbc_modulator)
    {
        auto& a = *static_cast<RvDvbcPars*>(block.params);
        a.qam_type = DvbC2RvQamType(p.m_ModType);
        // Annex A uses a roll-off of 0.15, annex C 0.13.
        a.rolloff = p.IsQamA() ? 0.15f : 0.13f;
        a.zero = 0;
    }
    else if (m == &qamb_modulator)
    {
        auto& a = *static_cast<RvQambPars*>(block.params);
        a.qam_type = QamB2RvQamType(p.m_ModType);
        a.interleaver = QamB2RvCw(p.m_ParXtra1);
        a.iq_output = c.output_format == RV_OUT_IQ16 ? 1 : 0;
    }
    else if (m == &dvbt2_modulator && p.IsT2Mi())
    {
        // T2-MI shares the DVB-T2 modulator but is described by the three parameter words. This
        // branch has to precede the general DVB-T2 one, which would read m_pXtraPars as a DVB-T2
        // record.
        auto& a = *static_cast<RvDvbt2Pars*>(block.params);
        a.t2mi_input = 1;
        a.t2mi_input_rate = p.m_ParXtra0;
        // The low nibble holds the bandwidth code; 15 is translated to 4 and the others pass
        // unchanged.
        int bw = p.m_ParXtra2 & 0xF;
        a.t2mi_input_bandwidth = bw == 15 ? 4 : bw;
        // The word carries the first PID in bits 0 to 12, a second one in bits 16 to 28 and its
        // enable flag in bit 29. So 0x21010100 selects PIDs 0x100 and 0x101. The value -1 means no
        // selection and is tested separately, because its set bits would otherwise read as two
        // PIDs of 0x1FFF.
        a.t2mi_input_pid = p.m_ParXtra1 == -1 ? -1 : p.m_ParXtra1 & 0x1FFF;
        a.t2mi_input_pid2_flag = p.m_ParXtra1 != -1 && (p.m_ParXtra1 & (1 << 29)) != 0 ? 1 : 0;
        a.t2mi_input_pid2 = a.t2mi_input_pid2_flag ? (p.m_ParXtra1 >> 16) & 0x1FFF : -1;
    }
    else if (m == &dvbs_modulator)
        static_cast<RvDvbsPars*>(block.params)->code_rate = DvbS_2RvCodeRate(p.m_ParXtra0);
    else if (m == &dvbs2_modulator)
    {
        auto& a = *static_cast<RvDvbs2Pars*>(block.params);
        std::memcpy(a.ctrl, p.m_ModCtrlBytes, sizeof(a.ctrl));
        a.s2x = p.IsDvbS2X() || p.IsDvbS2XL3() ? 1 : 0;
        if (p.IsDvbS2L3() || p.IsDvbS2XL3())
        {
            // The L3 modes take their rate from the first parameter word and return early, as the
            // rest of the branch reads the DVB-S2 record.
            a.symbol_rate = p.m_ParXtra0;
            a.payload = 2;
            a.bbframe_input = 1;
            a.zero[0] = 0;
            // A negative PLS code stands for unset and becomes 0.
            a.pls_code = p.m_ParXtra2 < 0 ? 0 : p.m_ParXtra2;
            a.cid_flag = 0;
            return NURVO_OK;
        }
        const KyDvbS2ModPars* s2 = p.pDvbS2ModPars();
        a.payload = DvbS2_2RvPayload(s2->m_InputKind);
        a.gse_label = DvbS2_2RvGseLabel(s2->m_GseLabel);
        a.zero[0] = a.zero[1] = a.zero[2] = 0;
        a.modcod = DvbS2_2RvModCod(s2->m_ModType, s2->m_CodeRate, s2->m_FecFrame);
        a.pilots = s2->m_Pilots;
        a.apsk_flag = s2->m_ApskOption == 0x80 ? 1 : 0;
        a.rolloff = DvbS2_2RvRollOff(s2->m_RollOff);
        a.pls_code = s2->m_PlsCode;
        // This rate is provisional: KyModPars2RvPars overwrites it later when the model has a
        // symbol rate of its own.
        if (s2->m_InputKind == 1)
            a.symbol_rate = s2->m_SymRate;
        const KyDvbCidPars& cid = p.m_DvbCidPars;
        if (cid.m_Enable)
        {
            a.cid_flag = 1;
            a.cid_ext = cid.m_ExtFlag ? 1 : 0;
            a.cid_guid_high = cid.m_GuidHigh;
            a.cid_guid_low = cid.m_GuidLow;
            // At most 32 content entries are copied and further ones are dropped without an error.
            // Each value is cut to 24 bits, and cid_num tells how many were stored.
            int n = 0;
            for (const auto& entry : cid.m_Content)
            {
                if (n == 32)
                    break;
                a.cid[n].id = static_cast<unsigned char>(entry.first);
                a.cid[n].value = entry.second & 0xFFFFFF;
                n++;
            }
            a.cid_num = n;
        }
        else
        {
            a.cid_flag = a.cid_ext = a.cid_num = 0;
            a.cid_guid_high = a.cid_guid_low = 0;
        }
    }
    else if (m == &dvbs2_mux_modulator)
        return FillDvbS2Mux(*static_cast<RvDvbs2MuxPars*>(block.params));
    else if (m == &dvbt_modulator)
    {
        auto& a = *static_cast<RvDvbtPars*>(block.params);
        const auto* t = static_cast<const KyDvbTPars*>(p.m_pXtraPars);
        a.mode = DvbT2RvMode(t->m_TransMode);
        a.constellation = DvbT2RvConstel(t->m_Constellation);
        a.hierarchy = DvbT2RvHarch(t->m_Hierarchy);
        a.rate_hp = DvbT2RvCodeRate(t->m_CodeRateHp);
        a.rate_lp = DvbT2RvCodeRate(t->m_CodeRateLp);
        a.guard = DvbT2RvGuard(t->m_GuardInterval);
        a.in_depth = DvbT2RvInDepth(t->m_Interleaving);
        // A negative cell identifier means that none is signalled.
        a.cell_id_present = t->m_CellId >= 0 ? 1 : 0;
        a.cell_id = t->m_CellId;
        // Presence is decided by the high-priority value alone. A low-priority value of -1 still
        // maps to 0.
        a.dvbh_present = t->m_DvbhHp != -1 ? 1 : 0;
        a.dvbh_hp = DvbT2RvS48S49(t->m_DvbhHp);
        a.dvbh_lp = DvbT2RvS48S49(t->m_DvbhLp);
        a.zero[0] = a.zero[1] = 0;
        a.bandwidth = DvbT2RvBandwidth(t->m_Bandwidth);
        a.sfn_mode3 = p.m_SfnMode == 3 ? 1 : 0;
    }
    else if (m == &dvbt2_modulator)
        return FillDvbT2(*static_cast<RvDvbt2Pars*>(block.params));
    else if (m == &dvbc2_modulator)
        return FillDvbC2(*static_cast<RvDvbc2Pars*>(block.params));
    else if (m == &passthru_modulator)
    {
        auto& a = *static_cast<RvPassthruPars*>(block.params);
        const auto* iq = static_cast<const KyIqDirectPars*>(p.m_pXtraPars);
        // Direct I/Q overrides the format and amplitude set earlier, so the samples pass with a
        // gain of 1.
        c.output_format = RV_OUT_IQ16;
        c.amplitude = 1.0f;
        a.rate_num = iq->m_SampRateNum;
        a.rate_den = iq->m_SampRateDen;
    }
    else if (m == &isdbt_modulator && p.IsIsdbT())
    {
        auto& a = *static_cast<RvIsdbtPars*>(block.params);
        const auto* rec = static_cast<const KyIsdbtPars*>(p.m_pXtraPars);
        int w = rec->m_ParXtra0;
        a.sample_rate = Isdbt2RvSampleRate(w);
        a.bandwidth = Isdbt2RvBandwidth(w);
        a.zero0 = 0;
        a.sub_channel = Isdbt2RvSubChannel(w, true);
        a.one = 1;
        a.num_segments = a.num_segments2 = Isdbt2RvNumSegm(w);
        a.zero1[0] = a.zero1[1] = 0;
    }
    else if (m == &isdbt_modulator)
    {
        auto& a = *static_cast<RvIsdbtPars*>(block.params);
        const auto* tmm = static_cast<const KyIsdbTmmPars*>(p.m_pXtraPars);
        int bwCode = tmm->m_Bandwidth;
        // The codes are the ISDB-T bandwidth nibble left in place at bits 4 to 7, so 0x30 gives 7
        // here as well.
        a.bandwidth = bwCode == 0x10 ? 5 : bwCode == 0x20 ? 6 : bwCode == 0x30 ? 7 : bwCode == 0x40 ? 8 : -1;
        a.tmm_words[0] = tmm->m_SubChannel;
        a.tmm_words[1] = tmm->m_NumTss;
        // The count is checked before it bounds the loop over the sub-signals.
        if (tmm->m_NumTss < 0 || tmm->m_NumTss > 14)
            return NURVO_E_INVALID_NUMTS;
        a.num_subsignals = tmm->m_NumTss;
        int total = 0;
        for (int i = 0; i < tmm->m_NumTss; i++)
        {
            // The low nibble has the same meaning as in the ISDB-T word and must be 13, 3 or 1.
            int segments = tmm->m_Tss[i].m_ParXtra0 & 0xF;
            if (segments != 13 && segments != 3 && segments != 1)
                return NURVO_E_INVALID_NUMSEGM;
            a.subsignal_segments[i] = segments;
            total += segments;
        }
        // One 13-segment and one 1-segment sub-signal add up to 14 and select mode 5; a single
        // 13-segment signal stays at 0.
        a.tmm_mode = total >= 14 ? 5 : 0;
        return FillVirtualOutput(c, tmm->m_VirtOutput);
    }
    else if (m == &isdbs_modulator)
    {
        auto& a = *static_cast<RvIsdbsPars*>(block.params);
        const auto* rec = static_cast<const KyIsdbsPars*>(p.m_pXtraPars);
        if (rec == nullptr)
            return NURVO_E_INVALID_PARS;
        a.symbol_rate = p.m_SymRate;
        if (rec->m_UseTmcc)
        {
            a.mode = 2;
            // Replaces the fixed 204-byte input chosen for ISDB-S in the common header: with TMCC
            // from the record, the actual packet size decides.
            c.input_format = GetTpSizeSrc() == 204 ? RV_IN_TS204 : RV_IN_TS188;
            a.mode_code = rec->m_Modes[0].m_ModeCode;
            a.ts_id = rec->m_TsId[0] & 0xFFFF;
            a.word = rec->m_Word;
        }
        else
            a.mode = rec->m_Flag1 ? 1 : 0;
    }
    else if (m == &isdbs3_modulator)
    {
        if (p.m_pXtraPars == nullptr)
            return NURVO_E_INVALID_PARS;
        static_cast<RvIsdbs3Pars*>(block.params)->symbol_rate =
            static_cast<const KyIsdbS3Pars*>(p.m_pXtraPars)->m_SymRate;
    }
    return NURVO_OK;
}

// Builds the stream list and a list of modcods for each stream. After an error the lists built so
// far stay in the block for CleanupRvPars. That works because each count and pointer is stored as
// soon as it is known and the arrays start zeroed, so entries not yet reached hold null pointers.
NURVO_RESULT ModPars::FillDvbS2Mux(RvDvbs2MuxPars& a)
{
    const auto* rec = static_cast<const KyDvbS2Pars*>(m_ModPars.m_pXtraPars);
    if (rec == nullptr)
        return NURVO_E_INVALID_PARS;
    a.pls_code = rec->m_PlsCode;
    // Gives the same codes as DvbS2_2RvRollOff for 0x300 to 0x700, but other values become 0 and
    // not -1.
    switch (rec->m_RollOff)
    {
    case 0x300: a.rolloff = 5; break;
    case 0x400: a.rolloff = 4; break;
    case 0x500: a.rolloff = 3; break;
    case 0x600: a.rolloff = 2; break;
    case 0x700: a.rolloff = 1; break;
    default: a.rolloff = 0; break;
    }
    int n = static_cast<int>(rec->m_Streams.size());
    if (n > 255)
        return NURVO_E_INVALID_ARG;
    a.num_streams = n;
    a.streams = NewArray<RvDvbs2MuxStream>(n);
    if (n > 0 && a.streams == nullptr)
        return NURVO_E_OUT_OF_MEM;
    a.vlsnr = 0;
    for (int i = 0; i < n; i++)
    {
        const KyDvbS2Pars::Stream& s = rec->m_Streams[i];
        RvDvbs2MuxStream& k = a.streams[i];
        k.flag0 = s.m_Flag0;
        k.flag1 = s.m_Flag1;
        // Each non-zero mode sets acm; mode 2 sets flag2 in addition.
        k.acm = s.m_Mode != 0 ? 1 : 0;
        k.flag2 = s.m_Mode == 2 ? 1 : 0;
        k.value0 = s.m_Value0;
        k.value1 = s.m_Value1;
        // The record has bits per second, the kit takes bytes.
        k.rate = static_cast<long long>(s.m_Rate) / 8;
        k.value3 = s.m_Value3;
        k.value4 = s.m_Value4;
        int m = static_cast<int>(s.m_ModCods.size());
        k.num_modcods = m;
        k.modcods = NewArray<RvDvbs2MuxModcod>(m);
        if (m > 0 && k.modcods == nullptr)
            return NURVO_E_OUT_OF_MEM;
        for (int j = 0; j < m; j++)
        {
            const KyDvbS2Pars::ModCod& mc = s.m_ModCods[j];
            k.modcods[j].modcod = DvbS2_2RvModCod(mc.m_ModType, mc.m_CodeRate, mc.m_FecFrame);
            k.modcods[j].flag = mc.m_Flag;
            k.modcods[j].value = mc.m_Value;
            // One modcod index of 117 or higher in any stream is enough to set the flag for the
            // whole block. A combination without an index gives -1 and does not set it.
            if (k.modcods[j].modcod >= 117)
                a.vlsnr = 1;
        }
    }
    return NURVO_OK;
}

// Converts one or two components, their PLPs and the optional T2-MI output. The PLP arrays belong
// to the block and are released by CleanupRvPars, also after an error return.
NURVO_RESULT ModPars::FillDvbT2(RvDvbt2Pars& a)
{
    auto* rec = static_cast<KyDvbT2Pars*>(m_ModPars.m_pXtraPars);
    if (rec == nullptr)
        return NURVO_E_INVALID_PARS;
    // The record itself is the first component and its embedded m_OtherComp the second. Any
    // positive count of other components gives two, whatever its value.
    const KyDvbT2ComponentPars* comps[2] = {rec, &rec->m_OtherComp};
    int numComps = rec->m_NumOtherComps > 0 ? 2 : 1;
    a.has_other = numComps == 2 ? 1 : 0;
    // PLP counts above the lists are refused before the lists are read.
    for (int k = 0; k < numComps; k++)
    {
        const KyDvbT2ComponentPars& comp = *comps[k];
        // The lower bound of 1 also means that a null PLP array further down can only be a failed
        // allocation.
        if (comp.m_NumPlps < 1 || comp.m_NumPlps > 255
            || static_cast<size_t>(comp.m_NumPlps) > comp.m_Plps.size()
            || static_cast<size_t>(comp.m_NumPlps) > comp.m_PlpInputs.size())
            return NURVO_E_NUM_PLP;
    }
    // Looks at the first component alone. One PLP with null-packet deletion, a TS rate or a
    // payload type other than 3 is enough; a lone PLP of type 3 with neither leaves it false.
    bool rateDriven = false;
    for (int i = 0; i < rec->m_NumPlps; i++)
    {
        const KyDvbT2PlpPars& plp = rec->m_Plps[i];
        rateDriven = rateDriven || plp.m_Npd || plp.m_TsRate != 0 || plp.m_PayloadType != 3;
    }
    a.rate_driven = rateDriven ? 1 : 0;
    for (int k = 0; k < numComps; k++)
    {
        const KyDvbT2ComponentPars& s = *comps[k];
        RvDvbt2Comp& d = a.comp[k];
        d.t2_version = s.m_T2Version;
        d.t2_profile = s.m_T2Profile;
        d.t2_base_lite = s.m_T2BaseLite;
        d.bandwidth = s.m_Bandwidth;
        d.fft_mode = s.m_FftMode;
        d.miso = s.m_Miso;
        d.guard = s.m_GuardInterval;
        d.papr = s.m_Papr;
        d.bwt_ext = s.m_BwtExt;
        d.pilot_pattern = s.m_PilotPattern;
        d.l1_modulation = s.m_L1Modulation;
        d.cell_id = s.m_CellId;
        d.network_id = s.m_NetworkId;
        d.t2_system_id = s.m_T2SystemId;
        d.l1_repetition = s.m_L1Repetition;
        d.num_t2_frames = s.m_NumT2Frames;
        d.num_data_syms = s.m_NumDataSyms;
        d.num_subslices = s.m_NumSubslices;
        d.spare = s.m_SpareInt;
        d.fef_enable = s.m_FefEnable;
        d.fef_type = s.m_FefType;
        d.fef_s1 = s.m_FefS1;
        d.fef_s2 = s.m_FefS2;
        d.fef_signal = s.m_FefSignal;
        d.fef_length = s.m_FefLength;
        d.fef_interval = s.m_FefInterval;
        d.num_rf_chans = s.m_NumRfChans;
        std::memcpy(d.rf_freqs, s.m_RfChanFreqs, sizeof(d.rf_freqs));
        d.start_rf_idx = s.m_StartRfIdx;
        d.num_aux = s.m_Aux.m_NumAux;
        d.l1_change_counter = s.m_L1ChangeCounter;
        const KyDvbT2PaprPars& pp = s.m_PaprPars;
        d.ace_enabled = pp.m_AceEnabled;
        d.ace_vclip = static_cast<float>(pp.m_AceVClip);
        d.ace_gain = static_cast<float>(pp.m_AceGain);
        d.ace_max_ext = static_cast<float>(pp.m_AceMaxExt);
        d.ace_interp = pp.m_AceInterpFactor;
        d.ace_plp = pp.m_AcePlp;
        d.tr_enabled = pp.m_TrEnabled;
        d.tr_variant = pp.m_TrVariant;
        d.tr_vclip = static_cast<float>(pp.m_TrVClip);
        d.tr_max_iter = pp.m_TrMaxIter;
        d.spare_value = pp.m_SpareKitValue;
        d.extra_enabled = pp.m_ExtraEnabled;
        d.extra_level = static_cast<float>(pp.m_ExtraLevel);
        d.l1_post_scrambled = pp.m_L1PostScrambled;
        d.spare_value2 = pp.m_SpareKitValue2;
        d.spare_flag = pp.m_SpareKitFlag != 0 ? 1 : 0;
        d.tr_value2 = pp.m_TrValue2;
        const KyDvbT2TxSigPars& ts = s.m_TxSignature;
        d.aux_txsig = ts.m_AuxTxSigEnabled;
        // The signature parameters are copied only when enabled; otherwise the block's defaults
        // remain.
        if (ts.m_AuxTxSigEnabled)
            std::memcpy(d.aux_txsig_pars, ts.m_AuxTxSigPars, sizeof(d.aux_txsig_pars));
        d.fef_txsig = ts.m_FefTxSigEnabled;
        if (ts.m_FefTxSigEnabled)
            std::memcpy(d.fef_txsig_pars, ts.m_FefTxSigPars, sizeof(d.fef_txsig_pars));
        d.rbm_enabled = s.m_RbmValidation.m_Enabled;
        d.rbm_flag = s.m_RbmValidation.m_RbmFlag;
        d.rbm_value = s.m_RbmValidation.m_RbmValue;
        // The callback and its argument are handed on as plain pointers, so what they refer to has
        // to stay valid as long as the block is in use.
        d.rbm_opaque = s.m_RbmValidation.m_pOpaque;
        d.rbm_callback = s.m_RbmValidation.m_pCallback;
        d.num_plps = s.m_NumPlps;
        d.plps = NewArray<RvDvbt2Plp>(s.m_NumPlps);
        if (d.plps == nullptr)
            return NURVO_E_OUT_OF_MEM;
        for (int i = 0; i < s.m_NumPlps; i++)
        {
            const KyDvbT2PlpPars& sp = s.m_Plps[i];
            RvDvbt2Plp& dp = d.plps[i];
            dp.hem = sp.m_Hem;
            dp.npd = sp.m_Npd;
            dp.issy = sp.m_Issy;
            dp.issy_bufs = sp.m_IssyBufs;
            dp.t_design = sp.m_TDesign;
            dp.compensating_delay = sp.m_CompensatingDelay;
            dp.ts_rate = sp.m_TsRate;
            dp.gse_label = sp.m_GseLabelType;
            dp.id = sp.m_Id;
            dp.group_id = sp.m_GroupId;
            dp.type = sp.m_Type;
            dp.payload_type = sp.m_PayloadType;
            dp.code_rate = sp.m_CodeRate;
            dp.modulation = sp.m_Modulation;
            dp.rotation = sp.m_Rotation;
            dp.fec_type = sp.m_FecType;
            dp.frame_interval = sp.m_FrameInterval;
            dp.first_frame_idx = sp.m_FirstFrameIdx;
            dp.time_il_length = sp.m_TimeIlLength;
            dp.time_il_type = sp.m_TimeIlType;
            dp.in_band_a = sp.m_InBandAFlag;
            // In-band type B is suppressed for T2 version 0 even if the record asks for it.
            dp.in_band_b = s.m_T2Version != 0 && sp.m_InBandBFlag;
            dp.num_blocks = sp.m_NumBlocks;
            dp.plp_flag = sp.m_PlpFlag;
            int others = sp.m_NumOtherPlpInBand;
            // Checked before the copy, because the count determines how many bytes memcpy moves.
            if (others < 0 || others > 254)
                return NURVO_E_INVALID_PARS;
            dp.num_other_plp_in_band = others;
            std::memcpy(dp.other_plp_in_band, sp.m_OtherPlpInBand, sizeof(int) * static_cast<size_t>(others));
            dp.ff_flag = sp.m_FfFlag;
            dp.first_rf_idx = sp.m_FirstRfIdx;
            // The input list runs parallel to the PLP list; its length was checked along with the
            // PLP count.
            dp.input_type = s.m_PlpInputs[i].m_DataType;
        }
    }
    const KyDvbT2MiPars& t2mi = rec->m_T2Mi;
    a.t2mi_enabled = t2mi.m_Enabled;
    if (t2mi.m_Enabled)
    {
        // With T2-MI enabled the modulator delivers transport packets, not samples, so both
        // formats set in the common header are replaced. A rate of 0 stands for 72,000,000.
        auto& c = a.c;
        c.input_format = RV_IN_TS188;
        c.output_format = RV_OUT_TS188;
        a.t2mi_pid = t2mi.m_Pid;
        a.t2mi_stream_id = t2mi.m_StreamId;
        a.t2mi_pid2 = t2mi.m_Pid2;
        a.t2mi_stream_id2 = t2mi.m_StreamId2;
        a.t2mi_rate = t2mi.m_TsRate == 0 ? 72000000 : t2mi.m_TsRate;
        a.t2mi_time1 = t2mi.m_TimeValue1;
        a.t2mi_time2 = t2mi.m_TimeValue2;
        a.t2mi_time3 = t2mi.m_TimeValue3;
        a.t2mi_time_mode = t2mi.m_TimeMode;
        a.t2mi_time_enabled = t2mi.m_TimeEnabled;
    }
    // Runs after the T2-MI settings, so an enabled virtual output also replaces the
    // transport-stream output format.
    NURVO_RESULT r = FillVirtualOutput(a.c, rec->m_VirtualOutput);
    if (r != NURVO_OK)
        return r;
    // The kit fills the derived delays into the block.
    dvbt2_validate_params2(nullptr, nullptr, &a, 0);
    return NURVO_OK;
}

// Builds two trees owned by the block: data slices with PLPs and their XFEC headers, then the L1
// updates with four flat arrays each. The slices have to be complete first, because the updates
// are sized and checked against their PLP counts. After an error CleanupRvPars releases what was
// built.
NURVO_RESULT ModPars::FillDvbC2(RvDvbc2Pars& a)
{
    const auto* rec = static_cast<const KyDvbC2Pars*>(m_ModPars.m_pXtraPars);
    if (rec == nullptr)
        return NURVO_E_INVALID_PARS;
    // Counts above the embedded arrays are refused before the arrays are read.
    if (rec->m_NumDSlices < 1 || rec->m_NumDSlices > 255)
        return NURVO_E_INVALID_PARS;
    if (rec->m_NumNotches < 0 || rec->m_NumNotches > 16)
        return NURVO_E_INVALID_PARS;
    if (rec->m_NumPlpInputs < 0 || rec->m_NumPlpInputs > 255)
        return NURVO_E_INVALID_PARS;
    a.bandwidth = rec->m_Bandwidth;
    a.network_id = rec->m_NetworkId;
    a.c2_system_id = rec->m_C2SystemId;
    a.start_frequency = rec->m_StartFrequency;
    a.c2_bandwidth = rec->m_C2Bandwidth;
    a.guard = rec->m_GuardInterval;
    a.reserved_tone = rec->m_ReservedTone;
    a.c2_flag = rec->m_C2Flag;
    a.c2_value = rec->m_C2Value;
    a.l1_ti_mode = rec->m_L1TiMode;
    a.num_notches = rec->m_NumNotches;
    for (int i = 0; i < rec->m_NumNotches; i++)
        a.notches[i] = {rec->m_Notches[i].m_Start, rec->m_Notches[i].m_Width};
    a.papr_enabled = rec->m_PaprPars.m_Enabled;
    if (rec->m_PaprPars.m_Enabled)
    {
        a.tr_vclip = static_cast<float>(rec->m_PaprPars.m_TrVClip);
        a.tr_max_iter = rec->m_PaprPars.m_TrMaxIter;
    }
    a.output_start = rec->m_OutputStart;
    a.output_width = rec->m_OutputWidth;
    a.kit_value1 = rec->m_KitValue1;
    a.notch_flag = rec->m_NotchFlag;
    a.kit_value2 = rec->m_KitValue2;
    a.num_dslices = rec->m_NumDSlices;
    a.dslices = NewArray<RvDvbc2DSlice>(rec->m_NumDSlices);
    if (a.dslices == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // The type of the first PLP input is applied to every PLP; without inputs it is 0.
    const int inputType = rec->m_NumPlpInputs > 0 ? rec->m_PlpInputs[0].m_DataType : 0;
    for (int s = 0; s < rec->m_NumDSlices; s++)
    {
        const KyDvbC2DSlicePars& ss = rec->m_DSlices[s];
        RvDvbc2DSlice& ds = a.dslices[s];
        ds.id = ss.m_Id;
        ds.tune_pos = ss.m_TunePos;
        ds.offset_left = ss.m_OffsetLeft;
        ds.offset_right = ss.m_OffsetRight;
        ds.ti_depth = ss.m_TiDepth;
        ds.type = ss.m_Type;
        ds.fec_hdr_type = ss.m_FecHdrType;
        ds.const_conf = ss.m_ConstConf;
        ds.left_notch = ss.m_LeftNotch;
        // Checked before the size is narrowed to int and used for the allocation.
        if (ss.m_Plps.size() > 255)
            return NURVO_E_NUM_PLP;
        ds.num_plps = static_cast<int>(ss.m_Plps.size());
        ds.plps = NewArray<RvDvbc2Plp>(ds.num_plps);
        if (ds.num_plps > 0 && ds.plps == nullptr)
            return NURVO_E_OUT_OF_MEM;
        for (int k = 0; k < ds.num_plps; k++)
        {
            const KyDvbC2PlpPars& sp = ss.m_Plps[k];
            RvDvbc2Plp& dp = ds.plps[k];
            dp.plp_value = sp.m_PlpValue;
            dp.hem = sp.m_Hem;
            dp.npd = sp.m_Npd;
            dp.issy = sp.m_Issy;
            dp.issy_bufs = sp.m_IssyBufs;
            dp.issy_value = sp.m_IssyValue;
            dp.ts_rate = sp.m_TsRate;
            dp.gse_label = sp.m_GseLabelType;
            dp.id = sp.m_Id;
            dp.bundled = sp.m_Bundled;
            dp.type = sp.m_Type;
            dp.payload_type = sp.m_PayloadType;
            dp.start = sp.m_Start;
            dp.fec_type = sp.m_FecType;
            dp.code_rate = sp.m_CodeRate;
            dp.modulation = sp.m_Modulation;
            dp.xfec_frame_count = sp.m_XFecFrameCount;
            dp.psi_si_reprocessing = sp.m_PsiSiReprocessing;
            dp.ts_id = sp.m_TsId;
            dp.onw_id = sp.m_OnwId;
            dp.no_rate_needed = sp.m_NoRateNeeded;
            dp.input_type = inputType;
            dp.num_xfec = static_cast<int>(sp.m_XFecHeaders.size());
            dp.xfec = NewArray<RvDvbc2XFec>(dp.num_xfec);
            if (dp.num_xfec > 0 && dp.xfec == nullptr)
                return NURVO_E_OUT_OF_MEM;
            for (int h = 0; h < dp.num_xfec; h++)
            {
                const KyDvbC2XFecFrameHeader& sh = sp.m_XFecHeaders[h];
                dp.xfec[h] = {sh.m_FecType, sh.m_Modulation, sh.m_CodeRate, sh.m_XFecFrameCount,
                              sh.m_Count};
            }
        }
    }
    int numUpdates = static_cast<int>(rec->m_L1Updates.size());
    a.num_l1_updates = numUpdates;
    a.l1_updates = NewArray<RvDvbc2L1Update>(numUpdates);
    if (numUpdates > 0 && a.l1_updates == nullptr)
        return NURVO_E_OUT_OF_MEM;
    for (int u = 0; u < numUpdates; u++)
    {
        const KyDvbC2L1UpdatePars& su = rec->m_L1Updates[u];
        RvDvbc2L1Update& du = a.l1_updates[u];
        du.num_frames = su.m_NumFrames;
        du.update_flag = su.m_UpdateFlag;
        // An update has to describe each data slice, since its arrays are indexed by slice number.
        if (static_cast<int>(su.m_DSlices.size()) != rec->m_NumDSlices)
            return NURVO_E_INVALID_PARS;
        du.num_dslices = rec->m_NumDSlices;
        du.dslice_enabled = NewArray<int>(du.num_dslices);
        // Two values per slice: the left offset at 2s, the right one at 2s + 1.
        du.offsets = NewArray<int>(2 * du.num_dslices);
        du.plp_counts = NewArray<int>(du.num_dslices);
        // The enable flags of all PLPs lie in one array, slice after slice. Slices with 2 and 3
        // PLPs need 5 flags, and those of the second slice start at index 2.
        int totalPlps = 0;
        for (int s = 0; s < rec->m_NumDSlices; s++)
            totalPlps += a.dslices[s].num_plps;
        du.plp_enabled = NewArray<int>(totalPlps);
        // There is at least one slice, so null in the first three arrays means a failed
        // allocation. The PLP array may be null when no slice has a PLP.
        if (du.dslice_enabled == nullptr || du.offsets == nullptr || du.plp_counts == nullptr
            || (totalPlps > 0 && du.plp_enabled == nullptr))
            return NURVO_E_OUT_OF_MEM;
        // Keeps counting across slices and is not reset for each one.
        int next = 0;
        for (int s = 0; s < rec->m_NumDSlices; s++)
        {
            const KyDvbC2L1UpdateDSlicePars& sd = su.m_DSlices[s];
            // The counts have to agree, or the flags would shift into the next slice's part or run
            // past the array sized from totalPlps.
            if (static_cast<int>(sd.m_Plps.size()) != a.dslices[s].num_plps)
                return NURVO_E_NUM_PLP;
            du.dslice_enabled[s] = sd.m_Enabled;
            du.offsets[2 * s] = sd.m_OffsetLeft;
            du.offsets[2 * s + 1] = sd.m_OffsetRight;
            du.plp_counts[s] = a.dslices[s].num_plps;
            for (const KyDvbC2L1UpdatePlpPars& plp : sd.m_Plps)
                du.plp_enabled[next++] = plp.m_Enabled;
        }
    }
    return FillVirtualOutput(a.c, rec->m_VirtualOutput);
}

// Copies the frame settings, then builds the subframes and their PLP arrays. The lists belong to
// the block; a failed call leaves the finished part for CleanupRvPars.
NURVO_RESULT ModPars::FillAtsc3(RvAtsc3Pars& a)
{
    const auto* rec = static_cast<const KyAtsc3Pars*>(m_ModPars.m_pXtraPars);
    if (rec == nullptr)
        return NURVO_E_INVALID_PARS;
    if (rec->m_Subframes.size() > 256)
        return NURVO_E_NUM_SUBFRAMES;
    a.bandwidth = rec->m_Bandwidth;
    a.bootstrap_minor_version = rec->m_MinorVersion;
    a.eas_wake_up = rec->m_EasWakeup;
    a.preamble_fft_size = rec->m_PreambleFftSize;
    a.preamble_guard_interval = rec->m_PreambleGuardInterval;
    a.preamble_dx = rec->m_PreamblePilotDx;
    a.preamble_reduced_carriers = rec->m_PreambleReducedCarriers;
    a.l1_basic_mode = rec->m_L1BasicFecMode;
    a.l1_detail_fec_type = rec->m_L1DetailFecMode;
    a.l1_detail_additional_parity_mode = rec->m_L1DetailAddParity;
    a.l1d_version = rec->m_L1DetailVersion;
    a.txid_injection_level_code = rec->m_TxIdInjectLevelCode;
    a.txid_address = rec->m_TxIdAddress;
    a.time_info_flag = rec->m_TimeInfoFlag;
    a.time_sec = rec->m_TimeSeconds;
    a.time_nsec = rec->m_TimeNanoseconds;
    a.lls_flag = rec->m_LlsFlag;
    a.papr = rec->m_Papr;
    a.frame_length_mode = rec->m_FrameLengthMode;
    a.frame_length = rec->m_FrameLength;
    a.num_rf = rec->m_NumRf;
    // Limits the copy to seven identifiers, and to none for a negative count, while num_rf keeps
    // the record's value. With m_NumRf at 9, seven are copied and num_rf stays 9.
    int bonded = rec->m_NumRf < 0 ? 0 : rec->m_NumRf > 7 ? 7 : rec->m_NumRf;
    for (int i = 0; i < bonded; i++)
        a.bonded_bsid[i] = rec->m_BondedBsId[i];
    a.bsid = rec->m_BsId;
    a.num_subframes = static_cast<int>(rec->m_Subframes.size());
    a.subframes = NewArray<RvAtsc3Subframe>(a.num_subframes);
    if (a.num_subframes > 0 && a.subframes == nullptr)
        return NURVO_E_OUT_OF_MEM;
    for (int s = 0; s < a.num_subframes; s++)
    {
        const KyAtsc3SubframePars& ss = rec->m_Subframes[s];
        RvAtsc3Subframe& ds = a.subframes[s];
        ds.miso = ss.m_Miso;
        ds.miso_m = ss.m_MisoNumTx;
        ds.miso_index = ss.m_MisoTxIndex;
        ds.fft_size = ss.m_FftSize;
        ds.reduced_carriers = ss.m_ReducedCarriers;
        ds.guard_interval = ss.m_GuardInterval;
        ds.pilot_pattern = ss.m_PilotPattern;
        ds.pilot_boost = ss.m_PilotBoost;
        ds.sbs_first = ss.m_SbsFirst;
        ds.sbs_last = ss.m_SbsLast;
        ds.num_ofdm_symbols = ss.m_NumOfdmSymbols;
        ds.frequency_interleaver = ss.m_FreqInterleaver;
        // Limits each subframe on its own; the total over the frame is not checked here.
        if (ss.m_Plps.size() > 64)
            return NURVO_E_NUM_PLP;
        ds.num_plps = static_cast<int>(ss.m_Plps.size());
        ds.plps = NewArray<RvAtsc3Plp>(ds.num_plps);
        if (ds.num_plps > 0 && ds.plps == nullptr)
            return NURVO_E_OUT_OF_MEM;
        for (int j = 0; j < ds.num_plps; j++)
        {
            const KyAtsc3PlpPars& sp = ss.m_Plps[j];
            RvAtsc3Plp& dp = ds.plps[j];
            dp.plp_id = sp.m_Id;
            dp.slt_exist = sp.m_LlsFlag;
            dp.plp_layer = sp.m_Layer;
            dp.mod = sp.m_Modulation;
            dp.coderate = sp.m_CodeRate;
            dp.outer_code_type = sp.m_FecOuterCode;
            dp.inner_code_length = sp.m_FecCodeLength;
            dp.ldm_injection_level = sp.m_LdmInjectLevel;
            dp.counter_mode = sp.m_CounterMode;
            dp.plp_type = sp.m_PlpType;
            dp.num_subslices = sp.m_NumSubslices;
            dp.subslice_interval = sp.m_SubsliceInterval;
            dp.ti_mode = sp.m_TiMode;
            dp.ci_depth = sp.m_CtiDepth;
            dp.ti_extended_interleaving = sp.m_TiExtInterleaving;
            dp.num_channel_bonded = sp.m_NumChannelBonded;
            // The length comes from the kit's array, so the record's array must be at least that
            // large.
            std::memcpy(dp.bonded_rf_id, sp.m_BondedRfId, sizeof(dp.bonded_rf_id));
            dp.hti_inter_subframe = sp.m_HtiInterSubframe;
            dp.hti_num_ti_blocks = sp.m_HtiNumTiBlocks;
            dp.hti_num_fec_blocks_max = sp.m_HtiNumFecBlocksMax;
            dp.hti_cell_interleaver = sp.m_HtiCellInterleaver;
            dp.core_layer_plp_id = sp.m_CoreLayerPlpId;
            dp.plp_size = sp.m_PlpSize;
            dp.hti_num_fec_blocks = sp.m_HtiNumFecBlocks;
            dp.plp_start = sp.m_PlpStart;
        }
    }
    return FillVirtualOutput(a.c, rec->m_VirtOutput);
}

// Releases the nested lists of the last build and, for several carriers, the carriers' own areas.
// The area behind m_RvPars is kept, so that KyModPars2RvPars can use it again or free it when the
// modulator changes.
void ModPars::CleanupRvPars()
{
    if (m_RvPars.modulator == &multimod_modulator)
    {
        for (RvModulatorPars& carrier : m_MultiModRvPars)
        {
            // The lists go first, as they can be reached only through the carrier's area.
            // Resetting the entry afterwards makes a repeated cleanup harmless.
            CleanupRvPars(carrier);
            dvbmd_free(carrier.params);
            carrier = RvModulatorPars{};
        }
    }
    CleanupRvPars(m_RvPars);
}

// Releases the lists inside one block but not its parameter area. The modulator has to be the one
// the block was filled for, since it decides how the area is read. Pointers and counts are reset,
// so a second call finds nothing to free; modulators without nested lists need no work.
void ModPars::CleanupRvPars(RvModulatorPars& block)
{
    if (block.params == nullptr)
        return;
    if (block.modulator == &atsc3_modulator)
    {
        auto& a = *static_cast<RvAtsc3Pars*>(block.params);
        // The fill methods store the count before they allocate, so after a failed allocation a
        // positive count can stand beside a null array. The pointer test covers that case, here
        // and in the loops below.
        for (int s = 0; s < a.num_subframes && a.subframes != nullptr; s++)
            dvbmd_free(a.subframes[s].plps);
        dvbmd_free(a.subframes);
        a.subframes = nullptr;
        a.num_subframes = 0;
    }
    else if (block.modulator == &dvbc2_modulator)
    {
        auto& a = *static_cast<RvDvbc2Pars*>(block.params);
        // Works from the inside out: XFEC headers, then PLPs, then the slices, because each level
        // holds the pointers to the next.
        for (int s = 0; s < a.num_dslices && a.dslices != nullptr; s++)
        {
            for (int k = 0; k < a.dslices[s].num_plps && a.dslices[s].plps != nullptr; k++)
                dvbmd_free(a.dslices[s].plps[k].xfec);
            dvbmd_free(a.dslices[s].plps);
        }
        dvbmd_free(a.dslices);
        a.dslices = nullptr;
        a.num_dslices = 0;
        for (int u = 0; u < a.num_l1_updates && a.l1_updates != nullptr; u++)
        {
            dvbmd_free(a.l1_updates[u].dslice_enabled);
            dvbmd_free(a.l1_updates[u].offsets);
            dvbmd_free(a.l1_updates[u].plp_counts);
            dvbmd_free(a.l1_updates[u].plp_enabled);
        }
        dvbmd_free(a.l1_updates);
        a.l1_updates = nullptr;
        a.num_l1_updates = 0;
    }
    else if (block.modulator == &dvbs2_mux_modulator)
    {
        auto& a = *static_cast<RvDvbs2MuxPars*>(block.params);
        for (int i = 0; i < a.num_streams && a.streams != nullptr; i++)
            dvbmd_free(a.streams[i].modcods);
        dvbmd_free(a.streams);
        a.streams = nullptr;
        a.num_streams = 0;
    }
    else if (block.modulator == &dvbt2_modulator)
    {
        auto& a = *static_cast<RvDvbt2Pars*>(block.params);
        // Visits both components whether or not the second is in use, so an unused one has to hold
        // a null pointer.
        for (RvDvbt2Comp& comp : a.comp)
        {
            dvbmd_free(comp.plps);
            comp.plps = nullptr;
            comp.num_plps = 0;
        }
    }
}

void ModPars::IsdbtParsKy2Rv(RvIsdbtModPars& out) const
{
    // Cleared first, so any type other than ISDB-T, or a null record, yields an all-zero
    // structure.
    std::memset(&out, 0, sizeof(out));
    const auto* rec = m_ModPars.IsIsdbT() ? static_cast<const KyIsdbtPars*>(m_ModPars.m_pXtraPars) : nullptr;
    if (rec == nullptr)
        return;
    out.btype = rec->m_BType;
    out.mode = rec->m_Mode;
    out.guard = rec->m_Guard;
    out.partial_rx = rec->m_PartialRx;
    for (int l = 0; l < 3; l++)
    {
        out.layers[l].num_segments = rec->m_LayerPars[l].m_NumSegments;
        out.layers[l].modulation = rec->m_LayerPars[l].m_Modulation;
        out.layers[l].code_rate = rec->m_LayerPars[l].m_CodeRate;
        out.layers[l].time_interleave = rec->m_LayerPars[l].m_TimeInterleave;
    }
}

// Lets the kit derive the output parameters from the layer settings. A failure, an exception
// included, is reported as NURVO_E_INVALID_ARG.
NURVO_RESULT ModPars::ComputeIsdbtOutPars(RvIsdbtOutPars& out) const
{
    RvIsdbtModPars in;
    IsdbtParsKy2Rv(in);
    const auto* rec = m_ModPars.IsIsdbT() ? static_cast<const KyIsdbtPars*>(m_ModPars.m_pXtraPars) : nullptr;
    // Without an ISDB-T record the kit is still called, with zeroed settings and a rate code of
    // -1. The same code results from a sample-rate nibble outside 1 to 6.
    int rateCode = rec != nullptr ? Isdbt2RvSampleRate(rec->m_ParXtra0) : -1;
    int result = -1;
    try
    {
        result = isdbt_get_parameters(out, in, rateCode);
    }
    catch (...)
    {
        result = -1;
    }
    return result < 0 ? NURVO_E_INVALID_ARG : NURVO_OK;
}
