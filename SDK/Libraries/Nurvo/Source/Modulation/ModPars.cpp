/*
 * Keeps the parameters of one modulator and derives from them the rates, bandwidth, filter choice,
 * IQ packing and hardware mode. The setters store values and drop a cached parameter block when a
 * change affects it; pRvPars() builds that block again on first use, and the rate, ratio and layer
 * queries hand it to the dvbmd library. Questions that need the sample rate of this setup are
 * answered on temporary ModPars objects, which leaves the cached block of the asking object alone.
 * DetermineScaleFactor() reads m_HwModMode, so DetermineModMode() has to run before it. Rates are
 * exact fractions, and a negative one generally means that no value could be determined.
 */
#include "Modulation/ModPars.h"

#include "Hal/ModelTypes.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Serves two purposes: as a result it reports that a rate is unknown, and as an argument to
// RequiresSrc() it selects the TS rate already stored in the object.
const KyFraction kUndetermined(-1, 1);

bool IsNegative(const KyFraction& f)
{
    return f.m_Num < 0;
}

} // namespace

ModPars::ModPars()
    : m_HwModMode(-1), m_HwModType(-1), m_IqMapSel(0), m_SfnUpConvDelay(0), m_TypeNumber(-1),
      m_HasAd9789(false), m_HasProgRollOff(false), m_LevelMax(-1), m_LevelRange(-1),
      m_LevelRangeDigital(-1), m_LevelStepSize(-1), m_ClassicHwMod(true), m_HwModPossible(true),
      m_SuppIqPacking(0), m_BusBandwidthMbps(-1), m_SampRateHwAbsMax(-1), m_SampRateHwAbsMin(-1),
      m_SampRateHwMax(-1), m_SampRateHwMin(-1), m_SampRateSrcAbsMax(-1), m_SampRateSrcAbsMin(-1),
      m_SampRateSrcMax(-1), m_SampRateSrcMin(-1), m_RvParsValid(false), m_RvPars{},
      m_RvParsArea(), m_MultiModRvPars(), m_TsRateCache(0, 1), m_NumMultiMod(1),
      m_MultiModSpacing(0)
{
}

// Takes over the modulation control values and the RF frequency only. TS rate, symbol rate,
// channel modelling and the multi-carrier setup stay at their defaults, so a caller that needs
// them has to set them afterwards, as ComputeSampleRate() does.
ModPars::ModPars(KyModPars& p) : ModPars()
{
    m_ModPars.SetModControl(p.m_ModType, p.m_ParXtra0, p.m_ParXtra1, p.m_ParXtra2, p.m_pXtraPars);
    m_ModPars.m_RfFreqHz = p.m_RfFreqHz;
}

ModPars::~ModPars()
{
    CleanupRvPars();
    // params may point at the member m_RvParsArea, which is part of this object and must not reach
    // dvbmd_free().
    if (m_RvPars.params != nullptr && m_RvPars.params != m_RvParsArea)
        dvbmd_free(m_RvPars.params);
    m_RvPars.params = nullptr;
}

// Marks the cached block as stale. Pointers obtained earlier from pRvPars() must not be used after
// this, because the next request fills the same member again. Calling it twice in a row does the
// cleanup once.
void ModPars::Invalidate()
{
    if (m_RvParsValid)
        CleanupRvPars();
    m_RvParsValid = false;
}

bool ModPars::IsKestrel() const
{
    return m_TypeNumber == ModelTypes::KESTREL;
}

bool ModPars::IsMerlin() const
{
    return m_TypeNumber == ModelTypes::MERLIN;
}

bool ModPars::IsIqModel() const
{
    return m_TypeNumber == ModelTypes::HERON || IsMerlin() || IsKestrel();
}

//-- Setters

NURVO_RESULT ModPars::SetModControl(int modType, int parXtra0, int parXtra1, int parXtra2,
                                    void* xtraPars)
{
    Invalidate();
    return m_ModPars.SetModControl(modType, parXtra0, parXtra1, parXtra2, xtraPars);
}

NURVO_RESULT ModPars::SetModControl(unsigned char* modCtrlBytes)
{
    Invalidate();
    // A null pointer leaves the stored bytes as they are and still returns NURVO_OK. Otherwise the
    // caller's buffer must hold at least as many bytes as m_ModCtrlBytes, since no length is
    // passed in.
    if (modCtrlBytes != nullptr)
        std::memcpy(m_ModPars.m_ModCtrlBytes, modCtrlBytes, sizeof(m_ModPars.m_ModCtrlBytes));
    return NURVO_OK;
}

NURVO_RESULT ModPars::SetModControl(KyDvbCidPars& cid)
{
    Invalidate();
    KyDvbCidPars& own = m_ModPars.m_DvbCidPars;
    own.m_Enable = cid.m_Enable;
    own.m_ExtFlag = cid.m_ExtFlag;
    own.m_GuidGiven = cid.m_GuidGiven;
    own.m_GuidHigh = cid.m_GuidHigh;
    own.m_GuidLow = cid.m_GuidLow;
    // The content isn't assigned when the caller hands in this object's own CID parameters.
    if (&own != &cid)
        own.m_Content = cid.m_Content;
    return NURVO_OK;
}

NURVO_RESULT ModPars::SetSymRate(int symRate)
{
    // A negative rate is ignored with NURVO_OK, so the former rate and the cached block both
    // survive. Zero is accepted, and ComputeTsRate() later treats it as a rate of 0.
    if (symRate < 0)
        return NURVO_OK;
    Invalidate();
    m_ModPars.m_SymRate = symRate;
    return NURVO_OK;
}

NURVO_RESULT ModPars::SetTsRate(KyFraction tsRate)
{
    // Rates that can't be valid are skipped without an error. CopyToTrial() and
    // ComputeSampleRate() rely on this: they pass on a stored TS rate that may still be unset, and
    // the temporary object then keeps its default.
    if (IsNegative(tsRate) || tsRate.m_Den <= 0)
        return NURVO_OK;
    Invalidate();
    // The fit to 31 bits has to precede the two casts to int, which would cut off larger values.
    // The parameter is passed by value, so the caller's fraction isn't altered.
    tsRate.MakeNumBits(31);
    m_ModPars.m_TsRate.m_Num = static_cast<int>(tsRate.m_Num);
    m_ModPars.m_TsRate.m_Den = static_cast<int>(tsRate.m_Den);
    return NURVO_OK;
}

NURVO_RESULT ModPars::SetOutputLevel(int level)
{
    Invalidate();
    m_ModPars.m_OutputLevel = level;
    return NURVO_OK;
}

NURVO_RESULT ModPars::SetSfnControl(int mode, int timeOffset)
{
    Invalidate();
    m_ModPars.m_SfnMode = mode;
    m_ModPars.m_SfnTimeOffset = timeOffset;
    return NURVO_OK;
}

NURVO_RESULT ModPars::SetSfnAllowedTimeDiff(int timeDiff)
{
    Invalidate();
    m_ModPars.m_SfnAllowedTimeDiff = timeDiff;
    return NURVO_OK;
}

NURVO_RESULT ModPars::SetChannelAttenuation(bool enable, double attenuation)
{
    // Only switching attenuation on or off discards the cached block; a new attenuation value
    // alone is stored without a rebuild.
    if (enable != m_ModPars.m_ChanAttenEnable)
        Invalidate();
    m_ModPars.m_ChanAttenEnable = enable;
    m_ModPars.m_ChanAttenuation = attenuation;
    return NURVO_OK;
}

NURVO_RESULT ModPars::SetChannelModelling(bool enable, KyCmPars& pars, int slot)
{
    // The cast folds both range checks into one: slot -1 turns into a huge unsigned number and
    // fails just like slot 16. Slots 0 to 15 pass.
    if (static_cast<unsigned int>(slot) > 15)
        return NURVO_E_CM_CHANNEL;
    if (enable != m_ModPars.m_CmEnable[slot])
        Invalidate();
    m_ModPars.m_CmEnable[slot] = enable;
    m_ModPars.m_CmPars[slot] = pars;
    if (!enable)
        return NURVO_OK;
    if (pars.m_Paths.size() > 32)
        return NURVO_E_CM_NUMPATHS;
    // Both steps work on the stored copy, so the delays and paths in a separate KyCmPars of the
    // caller stay as they were given.
    CmAdjustMinDelay(m_ModPars.m_CmPars[slot]);
    CmMergePathsWithSameDelay(m_ModPars.m_CmPars[slot]);
    return NURVO_OK;
}

NURVO_RESULT ModPars::SetCustomRollOff(bool enable, KyFilterPars& filter)
{
    // Checked before anything is changed, so a filter with more than 64 coefficients leaves the
    // previous roll-off setting and the cached block in force.
    if (filter.m_FiltCoeffs.size() > 64)
        return NURVO_E_INVALID_ROLLOFF;
    Invalidate();
    m_ModPars.m_RollOffEnable = enable;
    m_ModPars.m_RollOffFilter = filter;
    return NURVO_OK;
}

NURVO_RESULT ModPars::SetMultiModConfig(int numCarriers, int spacingHz)
{
    if (numCarriers < 1 || numCarriers > 4)
        return NURVO_E_NUM_CHAN;
    Invalidate();
    m_NumMultiMod = numCarriers;
    m_MultiModSpacing = spacingHz;
    return NURVO_OK;
}

// Shifts the delays so that the shortest path starts at 0 while the distances between paths stay
// the same: 5, 2 and 9 become 3, 0 and 7. Negative delays are lifted in the same way.
void ModPars::CmAdjustMinDelay(KyCmPars& pars)
{
    if (pars.m_Paths.empty())
        return;
    double least = 1000000.0;
    for (const KyCmPath& path : pars.m_Paths)
        if (path.m_Delay < least)
            least = path.m_Delay;
    for (KyCmPath& path : pars.m_Paths)
        path.m_Delay -= least;
}

// Combines paths of kind 0 that have the same delay by adding their powers. Attenuations are in
// dB, so each is turned into a linear power, summed and converted back: two paths of 10 dB give
// 0.1 + 0.1 = 0.2, or about 6.99 dB. Paths of another kind are copied unmerged, and the order of
// the remaining paths is kept.
void ModPars::CmMergePathsWithSameDelay(KyCmPars& pars)
{
    // Marker written into a path that has been absorbed by an earlier one. An input path with
    // exactly this attenuation is left out of the result too.
    const double dropped = 9999.0;
    std::vector<KyCmPath> result;
    std::vector<KyCmPath>& paths = pars.m_Paths;
    for (size_t i = 0; i < paths.size(); i++)
    {
        if (paths[i].m_Attenuation == dropped)
            continue;
        KyCmPath merged = paths[i];
        if (merged.m_Kind == 0)
        {
            for (size_t k = i + 1; k < paths.size(); k++)
            {
                KyCmPath& later = paths[k];
                // Delays are compared for exact equality, so paths that differ by the smallest
                // amount stay separate.
                if (later.m_Kind != 0 || later.m_Delay != merged.m_Delay || later.m_Attenuation == dropped)
                    continue;
                merged.m_Attenuation = -10.0 * std::log10(std::pow(10.0, -merged.m_Attenuation / 10.0)
                                                          + std::pow(10.0, -later.m_Attenuation / 10.0));
                // Without this mark the outer loop would reach the absorbed path later and add its
                // power to the list a second time.
                later.m_Attenuation = dropped;
            }
        }
        result.push_back(merged);
    }
    paths = result;
}

//-- Queries

NURVO_RESULT ModPars::GetModControl(int& modType, int& parXtra0, int& parXtra1, int& parXtra2,
                                    void*& xtraPars) const
{
    modType = m_ModPars.m_ModType;
    parXtra0 = m_ModPars.m_ParXtra0;
    parXtra1 = m_ModPars.m_ParXtra1;
    parXtra2 = m_ModPars.m_ParXtra2;
    xtraPars = m_ModPars.m_pXtraPars;
    return NURVO_OK;
}

bool ModPars::IsIsdbtWithMuxing() const
{
    // The order matters: the extra parameters may be read as KyIsdbtPars only once the type is
    // known to be ISDB-T and the pointer isn't null.
    return m_ModPars.IsIsdbT() && m_ModPars.m_pXtraPars != nullptr
           && static_cast<const KyIsdbtPars*>(m_ModPars.m_pXtraPars)->m_DoMux;
}

// Gives null for modulation types other than these three, the L3 variants included, so callers
// have to test the result.
KyDvbS2ModPars* ModPars::pDvbS2ModPars() const
{
    if (!m_ModPars.IsDvbS2() && !m_ModPars.IsDvbS2Apsk() && !m_ModPars.IsDvbS2X())
        return nullptr;
    return m_ModPars.pDvbS2ModPars();
}

// Accepts a single carrier for any modulation type. With two to four carriers the listed types are
// refused.
NURVO_RESULT ModPars::CheckMultiModPars() const
{
    if (m_NumMultiMod <= 1)
        return NURVO_OK;
    if (m_NumMultiMod > 4)
        return NURVO_E_NUM_CHAN;
    const KyModPars& p = m_ModPars;
    if (p.IsAtsc3Stltp() || p.IsDrm() || p.IsDvbS() || p.IsDvbS2() || p.IsDvbS2Apsk()
        || p.IsDvbS2L3() || p.IsDvbS2X() || p.IsDvbS2XL3() || p.IsIsdbS() || p.IsIsdbS3())
        return NURVO_E_MULTIMOD_UNSUP;
    return NURVO_OK;
}

// Prepares a temporary object with the settings used for a sample rate estimate: modulation,
// carriers, the channel modelling switch of slot 0 and a TS rate. A null tsRate means the stored
// one.
void ModPars::CopyToTrial(ModPars& trial, const KyFraction* tsRate) const
{
    trial.m_NumMultiMod = m_NumMultiMod;
    trial.m_MultiModSpacing = m_MultiModSpacing;
    trial.SetModControl(m_ModPars.m_ModType, m_ModPars.m_ParXtra0, m_ModPars.m_ParXtra1,
                        m_ModPars.m_ParXtra2, m_ModPars.m_pXtraPars);
    // Only the switch is carried over; the path list is left empty, which CmAdjustMinDelay() and
    // the merge step both accept.
    KyCmPars empty;
    trial.SetChannelModelling(m_ModPars.m_CmEnable[0], empty, 0);
    if (tsRate != nullptr)
        trial.SetTsRate(*tsRate);
    else
        trial.SetTsRate(KyFraction(m_ModPars.m_TsRate.m_Num, m_ModPars.m_TsRate.m_Den));
}

// Finds the rounded sample rate this setup would have at the given TS rate, or -1 if it is
// undetermined. The work is done on a separate object because setting the rate here would
// overwrite the user's value and discard the cached block.
long long ModPars::TrialSampleRate(const KyFraction* tsRate)
{
    ModPars trial;
    CopyToTrial(trial, tsRate);
    KyFraction rate = trial.ComputeSampleRate();
    return IsNegative(rate) || rate.m_Den == 0 ? -1 : rate.Round();
}

bool ModPars::RequiresSrc(KyFraction tsRate)
{
    // Negative limits mean the hardware range is unknown. A freshly built temporary object has
    // these defaults, so a nested call inside a trial ends here instead of starting another trial.
    if (m_SampRateHwMin < 0 || m_SampRateHwMax < 0)
        return false;
    long long s = TrialSampleRate(IsNegative(tsRate) ? nullptr : &tsRate);
    // Sample rate conversion helps only if the limit in force is the hardware's own and the
    // converter has a different one. With both hardware minima at 4000000 and a converter minimum
    // of 1000000, a rate of 2000000 gives true. The upper limit is handled alike.
    if (s < m_SampRateHwMin && m_SampRateHwMin == m_SampRateHwAbsMin
        && m_SampRateHwMin != m_SampRateSrcMin)
        return true;
    if (s > m_SampRateHwMax && m_SampRateHwMax == m_SampRateHwAbsMax)
        return m_SampRateSrcMax != m_SampRateHwMax;
    return false;
}

bool ModPars::IsIqSamplesUsed(KyFraction tsRate)
{
    const KyModPars& p = m_ModPars;
    // The first matching test decides, so these conditions force IQ samples even for types such as
    // DVB-S that are listed below as not using them. The TS rate matters only for QAM, which alone
    // gets to the last test.
    if (IsKestrel() || m_NumMultiMod > 1 || p.IsSfnEnable() || p.IsDvbCidEnable())
        return true;
    if (p.IsDvbS() || p.IsDvbS2() || p.IsDvbS2Apsk() || p.IsDvbS2L3() || p.IsIsdbS())
        return false;
    if (p.IsDvbS2X() || p.IsDvbS2XL3() || p.IsIsdbS3())
        return true;
    if (!p.IsQam())
        return true;
    if (p.m_CmEnable[0])
        return true;
    return RequiresSrc(tsRate);
}

bool ModPars::ReqSwm(KyFraction tsRate)
{
    const KyModPars& p = m_ModPars;
    if (!p.IsModTypeSet() || p.m_ModType == 78126316)
        return false;
    const auto* iq = static_cast<const KyIqDirectPars*>(p.m_pXtraPars);
    // The extra parameters are dereferenced only after the type check, since for other modulation
    // types the pointer may refer to a different structure.
    if (p.m_ModType == 15 && iq != nullptr && iq->m_SampFormat == 2)
        return false;
    if (p.m_ModType == 15 || p.m_ModType == 78126315)
    {
        if (p.m_CmEnable[0] || p.m_ChanAttenEnable || RequiresSrc(tsRate))
            return true;
        if (p.IsSfnEnable() && !IsSfnTriggerMode())
            return true;
        // Packing 0 is the one result that works without the software modulator. A result of -1,
        // meaning no suitable packing, counts as a need for it as well.
        return DetermineIqPacking() != 0;
    }
    if (IsIqSamplesUsed(tsRate) || p.IsDvbS2() || p.IsDvbS2Apsk() || p.IsDvbS2L3() || p.IsDvbS2X()
        || p.IsDvbS2XL3() || p.IsQamB() || p.IsIsdbS() || p.IsIsdbS3())
        return true;
    // What is left here doesn't use IQ samples. QAM-A, QAM-C and DVB-S then need software only
    // when the classic hardware modulator isn't there.
    return !m_ClassicHwMod && (p.IsQamAC() || p.IsDvbS());
}

bool ModPars::IsSwRollOffUsed()
{
    const KyModPars& p = m_ModPars;
    // A custom filter goes to the programmable hardware filter when there is one, so software has
    // nothing to do.
    if (p.m_RollOffEnable && m_HasProgRollOff)
        return false;
    if (!IsIqSamplesUsed(kUndetermined))
        return false;
    if (!p.IsQam() && !p.IsAdtbT() && !p.IsAtsc() && !p.IsAtscMh())
        return false;
    // These cases need the filter in software even if the hardware has a programmable one;
    // otherwise that hardware feature alone decides.
    if (m_NumMultiMod > 1 || p.m_CmEnable[0] || RequiresSrc(kUndetermined))
        return true;
    return !m_HasProgRollOff;
}

// Chooses the packing code for IQ samples, or -1 if none fits. Packings on offer are the bits of
// m_SuppIqPacking. An explicit sample format narrows the choice, otherwise the bus bandwidth
// decides, and the general preference is the fallback.
int ModPars::DetermineIqPacking()
{
    const KyModPars& p = m_ModPars;
    const int f = m_SuppIqPacking;
    if (!IsIqSamplesUsed(kUndetermined))
        return 0;
    const auto* iq = p.IsIqDirect() ? static_cast<const KyIqDirectPars*>(p.m_pXtraPars) : nullptr;
    if (p.m_ModType == 15 && iq != nullptr && iq->m_SampFormat == 2)
        return 0;

    struct Offer
    {
        // Pairs a packing code with the bit of m_SuppIqPacking that offers it. The two don't
        // follow the same order: code 1 belongs to bit 0x20 and code 6 to bit 0x2.
        int code;
        int bit;
    };
    // The order of the list is the order of preference. With supported bits 0x28, the list p0, p1,
    // p8, p3, p10, p5 yields code 1, because p1 (0x20) stands before p5 (0x8).
    auto first = [f](std::initializer_list<Offer> offers) {
        for (const Offer& o : offers)
            if ((f & o.bit) != 0)
                return o.code;
        return -1;
    };
    const Offer p0{0, 0x1}, p1{1, 0x20}, p3{3, 0x10}, p4{4, 0x4}, p5{5, 0x8}, p6{6, 0x2},
        p8{8, 0x100}, p10{10, 0x80}, p11{11, 0x40};

    int preferred;
    // With SFN active outside trigger mode only codes 1 and 8 are acceptable, so other supported
    // bits are ignored here.
    if (p.IsSfnEnable() && !IsSfnTriggerMode())
        preferred = (f & 0x20) != 0 ? 1 : (f & 0x100) != 0 ? 8 : -1;
    else
        preferred = first({p0, p1, p8, p3, p10, p5, p11, p6});

    if (iq != nullptr)
    {
        switch (iq->m_SampFormat)
        {
        case 2: return 0;
        case 1: return preferred;
        case 3: return first({p3, p10, p4});
        case 4: return first({p5, p11, p6});
        case 0:
        // Formats 0 and 255 name no particular packing and go on to the automatic choice below.
        case 255: break;
        default: return -1;
        }
    }
    if (f == 0x1)
        return 0;
    if ((f & 0x2) != 0)
        return 6;
    if (m_BusBandwidthMbps < 0)
        return preferred;
    // Whole millions of samples per second, rounded down: 9142857 gives 9. An undetermined rate of
    // -1 becomes 0 and, with a bandwidth above 0, ends in the preferred packing.
    long long m = TrialSampleRate(nullptr) / 1000000;
    long long b = m_BusBandwidthMbps;
    if (64 * m < b)
        return preferred;
    // Compares the bandwidth with 64 and 48 bits per sample. For m = 9 these are 576 and 432 Mbps:
    // a bus of 600 keeps the preferred packing, 500 tries p4 first, and 400 tries p5 first.
    int choice = b <= 48 * m ? first({p5, p11, p4, p3, p10}) : first({p4, p3, p10, p5, p11});
    return choice >= 0 ? choice : preferred;
}

// Sets m_HwModMode, m_HwModType and m_IqMapSel, for software modulation from the output format of
// the parameter block, otherwise from the modulation type. The members are reset first, so a type
// that the hardware branch doesn't handle ends with -1 in both and still returns NURVO_OK.
NURVO_RESULT ModPars::DetermineModMode(bool software)
{
    m_HwModMode = -1;
    m_HwModType = -1;
    m_IqMapSel = 0;
    const KyModPars& p = m_ModPars;
    if (software)
    {
        RvModulatorPars* block = pRvPars();
        int outputFormat = block != nullptr && block->params != nullptr
                               ? static_cast<RvCommonPars*>(block->params)->output_format
                               : -1;
        if (outputFormat == RV_OUT_IQ16)
        {
            m_HwModMode = 1;
            // Packings that share a line use the same hardware type. When no packing fits, the
            // error return leaves mode 1 set with type -1, so the members are only meaningful
            // after NURVO_OK.
            switch (DetermineIqPacking())
            {
            case 0: case 6: m_HwModType = 13; break;
            case 1: case 8: m_HwModType = 15; break;
            case 3: case 10: m_HwModType = 16; break;
            case 4: m_HwModType = 14; break;
            case 5: case 11: m_HwModType = 17; break;
            default: return NURVO_E_INTERNAL;
            }
        }
        else if (outputFormat == RV_OUT_SYM_8PSK)
        {
            m_HwModMode = 3;
            m_HwModType = 12;
        }
        else if (outputFormat == RV_OUT_SYM_APSK)
        {
            m_HwModMode = 3;
            m_HwModType = 11;
        }
        else
        {
            m_HwModMode = 3;
            m_HwModType = 9;
            m_IqMapSel = p.m_ModType == 6 ? 4 : 0;
        }
        return NURVO_OK;
    }
    if (p.m_ModType == 0)
    {
        m_HwModMode = 5;
        m_HwModType = 0;
    }
    else if (p.IsQam())
    {
        m_HwModMode = 4;
        m_HwModType = p.m_ModType;
    }
    else if (p.m_ModType == 78126315 || p.m_ModType == 78126316)
    {
        m_HwModMode = 1;
        m_HwModType = 13;
    }
    else if (p.m_ModType == 15)
    {
        const auto* iq = static_cast<const KyIqDirectPars*>(p.m_pXtraPars);
        m_HwModMode = 1;
        m_HwModType = iq != nullptr && iq->m_SampFormat == 2 ? 14 : 13;
    }
    return NURVO_OK;
}

void ModPars::DetermineScaleFactor(double& factor) const
{
    factor = 1.0;
    const KyModPars& p = m_ModPars;
    bool annexC = p.IsQamC();
    // The range check also protects the tables below, where types 3 to 8 map to entries 0 to 5.
    if (m_HwModMode == 4 && p.m_ModType >= 3 && p.m_ModType <= 8)
    {
        int i = p.m_ModType - 3;
        static const double ad9789[6] = {0.8, 0.8256, 0.9691, 1.0038, 1.435, 1.0};
        static const double merlin[6] = {1.0, 0.631, 0.748, 0.721, 0.811, 0.769};
        static const double other[6] = {0.8, 1.0289, 0.976, 1.0125, 1.441, 1.0};
        // The order sets the priority: the AD9789 values win over the Merlin ones, and the annex C
        // exceptions apply only if neither does. Type 6 thus gives 1.0038 with an AD9789, but
        // 1.006 for annex C without one when the Merlin case doesn't apply.
        if (m_HasAd9789)
            factor = ad9789[i];
        else if (IsMerlin() && !m_HwModPossible)
            factor = merlin[i];
        else if (p.m_ModType == 6 && annexC)
            factor = 1.006;
        else if (p.m_ModType == 8 && annexC)
            factor = 0.9916;
        else
            factor = other[i];
        return;
    }
    if (m_HwModMode == 3 && p.IsQamB())
    {
        factor = m_HasAd9789 ? 1.0 : p.m_ModType == 6 ? 0.982 : 0.977;
        return;
    }
    // Merlin is tested first so that it keeps a factor of 1.0 for DVB-C2 and DVB-T2 too.
    if (IsMerlin())
        factor = 1.0;
    else if (p.IsDvbC2())
        factor = 1.197;
    else if (p.IsDvbT2() || p.IsT2Mi())
        factor = 1.2724;
}

int ModPars::GetQamRollOff() const
{
    const KyModPars& p = m_ModPars;
    if (p.IsQamA())
        return 7;
    if (p.IsQamC())
        return 6;
    if (p.IsQamB())
        return p.m_ModType == 6 ? 8 : p.m_ModType == 8 ? 5 : 7;
    return 7;
}

// Returns the filter code for the modulation type, 0 standing for none or the default. Types with
// a roll-off get their code regardless of lowPass; those after the lowPass test get a channel
// filter only when the caller asks for one.
int ModPars::GetRollOffOrLpFilter(bool lowPass) const
{
    const KyModPars& p = m_ModPars;
    if (m_NumMultiMod > 1)
        return 0;
    if (p.IsAdtbT())
        return 2;
    if (p.IsAtsc() || p.IsAtscMh())
        return 4;
    if (p.IsIsdbS())
        return 11;
    if (p.IsIsdbS3())
        return 1;
    if (p.IsDvbS() || p.IsDvbS2() || p.IsDvbS2Apsk() || p.IsDvbS2L3() || p.IsDvbS2X()
        || p.IsDvbS2XL3())
    {
        const KyDvbS2ModPars* s2 = p.pDvbS2ModPars();
        // Without separate DVB-S2 parameters the roll-off comes from the high byte of m_ParXtra1:
        // 0x0213 is masked to 0x200 and gives 1.
        int code = s2 != nullptr ? s2->m_RollOff : p.m_ParXtra1 & 0xFF00;
        switch (code)
        {
        case 0x100: return 0;
        case 0x200: return 1;
        case 0x300: return 2;
        case 0x400: return 3;
        case 0x500: return 7;
        case 0x600: return 9;
        case 0x700: return 10;
        default: return 11;
        }
    }
    if (p.IsQam())
        return GetQamRollOff();
    if (p.IsIqDirect())
    {
        const auto* iq = static_cast<const KyIqDirectPars*>(p.m_pXtraPars);
        static const int filters[12] = {1, 2, 3, 7, 9, 10, 11, 12, 13, 14, 15, 16};
        int code = iq != nullptr ? iq->m_RollOff : 0;
        // Only multiples of 0x100 from 0x200 to 0xD00 are valid, which keeps the index within 0 to
        // 11. Code 0x500 selects entry 3, filter 7.
        if (code >= 0x200 && code <= 0xD00 && (code & 0xFF) == 0)
            return filters[(code >> 8) - 2];
        return 0;
    }
    if (!lowPass)
        return 0;
    if (p.IsAtsc3Stltp())
        return 16;
    if (p.IsCmmb())
        return static_cast<const KyCmmbPars*>(p.m_pXtraPars)->m_Bandwidth == 0 ? 12 : 14;
    if (p.IsDab())
        return 14;
    if (p.IsDrm() || p.IsDtmb())
        return 0;
    if (p.IsDvbC2() || p.IsDvbT())
        return 15;
    if (p.IsDvbT2())
        return static_cast<const KyDvbT2Pars*>(p.m_pXtraPars)->m_BwtExt ? 16 : 15;
    if (p.IsIsdbT() || p.IsIsdbTmm())
        return 13;
    if (p.IsT2Mi())
        return 16;
    return 0;
}

// Returns the cached block, building it if needed, or null if the parameters can't be converted.
// The object keeps ownership, and the pointer is good only until the next change that invalidates
// the cache.
RvModulatorPars* ModPars::pRvPars()
{
    if (m_RvParsValid)
        return &m_RvPars;
    if (KyModPars2RvPars() != NURVO_OK)
        return nullptr;
    // Must be set before ComputeTsRate(), which calls pRvPars() again; with the flag still false
    // the two would call each other without end.
    m_RvParsValid = true;
    if (!m_ModPars.HasSymRate())
        m_TsRateCache = ComputeTsRate(0);
    return &m_RvPars;
}

//-- Rates

KyFraction ModPars::GetSymTsRatio()
{
    // Finds the number of symbols per TS bit, needed to convert between symbol rate and TS rate.
    // The sample rate limits in the shared block are opened wide for the library call so that they
    // can't influence the ratio, and are put back afterwards.
    if (!m_ModPars.HasSymRate())
        return kUndetermined;
    RvModulatorPars* block = pRvPars();
    if (block == nullptr || block->params == nullptr)
        return kUndetermined;
    auto* c = static_cast<RvCommonPars*>(block->params);
    int minRate = c->min_sample_rate;
    int maxRate = c->max_sample_rate;
    c->min_sample_rate = 0;
    c->max_sample_rate = INT_MAX;
    // The modulator is compared as well, because params may be read as RvDvbs2Pars only when the
    // block was built for dvbs2_modulator.
    bool l3 = (m_ModPars.IsDvbS2L3() || m_ModPars.IsDvbS2XL3()) && block->modulator == &dvbs2_modulator;
    int bbframes = 0;
    if (l3)
    {
        bbframes = static_cast<RvDvbs2Pars*>(block->params)->bbframe_input;
        static_cast<RvDvbs2Pars*>(block->params)->bbframe_input = 1;
    }
    RvPair ratio = {0, 0};
    int result = -1;
    try
    {
        result = dvbmd_get_symbol_ratio(block->modulator, ratio, 0, block->params);
    }
    catch (...)
    {
        // Turning an exception into a failed result lets the code below run, so the cached block
        // never keeps the temporary limits or the temporary bbframe_input.
        result = -1;
    }
    c->min_sample_rate = minRate;
    c->max_sample_rate = maxRate;
    if (l3)
        static_cast<RvDvbs2Pars*>(block->params)->bbframe_input = bbframes;
    if (result < 0 || ratio.a <= 0 || ratio.b <= 0)
        return kUndetermined;
    // The library's ratio is per byte, hence the factor 8: 68/47 becomes 68/376 symbols per bit.
    // For 204-byte input the ratio is scaled up, as only 188 of the 204 bytes count as TS data.
    if (c->input_format == RV_IN_TS204)
        return KyFraction(ratio.a, 8 * ratio.b) * KyFraction(204, 188);
    return KyFraction(ratio.a, 8 * ratio.b);
}

KyFraction ModPars::ComputeTsRate(int stream)
{
    const KyModPars& p = m_ModPars;
    if (p.IsDvbS2XGseLiteHem())
        return kUndetermined;
    if (p.HasSymRate() && !IsIqSamplesUsed(kUndetermined))
    {
        if (p.m_SymRate == 0)
            return KyFraction(0, 1);
        // A positive symbol rate takes priority over the stored TS rate. At 6875000 symbols per
        // second and a ratio of 68/376, the TS rate is about 38014706 bit/s. A negative symbol
        // rate means unset, and the stored TS rate is used.
        if (p.m_SymRate > 0)
        {
            KyFraction ratio = GetSymTsRatio();
            if (ratio.m_Num <= 0)
                return kUndetermined;
            return KyFraction(p.m_SymRate) / ratio;
        }
        if (p.m_TsRate.m_Num >= 0 && p.m_TsRate.m_Den > 0)
            return KyFraction(p.m_TsRate.m_Num, p.m_TsRate.m_Den);
        return kUndetermined;
    }
    RvModulatorPars* block = pRvPars();
    if (block == nullptr || block->params == nullptr)
        return kUndetermined;
    RvPair rate = {0, 0};
    int result = -1;
    try
    {
        result = dvbmd_get_input_rate(block->modulator, rate, stream, block->params);
    }
    catch (...)
    {
        result = -1;
    }
    if (result < 0 || rate.b <= 0 || rate.a < 0)
        return kUndetermined;
    // IQ rates are returned unscaled, in samples; ComputeByteRate() depends on this.
    if (p.IsIqDirect())
        return KyFraction(rate.a, rate.b);
    // Bytes are converted to bits, counting 188 of each 204 for the longer packets: 204 bytes per
    // second give 1504 bit/s.
    if (static_cast<RvCommonPars*>(block->params)->input_format == RV_IN_TS204)
        return KyFraction(8 * 188, 204) * KyFraction(rate.a, rate.b);
    return KyFraction(8) * KyFraction(rate.a, rate.b);
}

KyFraction ModPars::ComputeSymbolRate()
{
    const KyModPars& p = m_ModPars;
    if (!p.HasSymRate())
        return kUndetermined;
    if (p.IsDvbS2XGseLiteHem())
        return KyFraction(p.pDvbS2ModPars()->m_SymRate);
    if (p.IsDvbS2L3() || p.IsDvbS2XL3())
        return KyFraction(p.m_ParXtra0);
    // Here a valid TS rate goes before the stored symbol rate, the reverse of ComputeTsRate().
    if (p.m_TsRate.m_Num >= 0 && p.m_TsRate.m_Den > 0)
    {
        KyFraction ratio = GetSymTsRatio();
        if (IsNegative(ratio))
            return kUndetermined;
        return ratio * KyFraction(p.m_TsRate.m_Num, p.m_TsRate.m_Den);
    }
    return p.m_SymRate >= 0 ? KyFraction(p.m_SymRate) : kUndetermined;
}

KyFraction ModPars::ComputeSampleRate()
{
    const KyModPars& p = m_ModPars;
    // A single carrier with a symbol rate runs at one sample per symbol, so the symbol rate is the
    // answer.
    if (p.HasSymRate() && m_NumMultiMod <= 1)
        return ComputeSymbolRate();
    if (p.IsIqDirect() && m_NumMultiMod <= 1)
    {
        const auto* iq = static_cast<const KyIqDirectPars*>(p.m_pXtraPars);
        if (iq == nullptr || iq->m_SampRateDen == 0)
            return kUndetermined;
        return KyFraction(iq->m_SampRateNum, iq->m_SampRateDen);
    }
    // The constructor copies only the modulation control values and the RF frequency, so whatever
    // else affects the output rate is added by hand.
    ModPars model(m_ModPars);
    model.m_NumMultiMod = m_NumMultiMod;
    model.m_MultiModSpacing = m_MultiModSpacing;
    KyCmPars empty;
    model.SetChannelModelling(p.m_CmEnable[0], empty, 0);
    // The denominator is raised to 1 if it isn't positive, so that the fraction is well formed; a
    // negative numerator is then ignored by SetTsRate().
    model.SetTsRate(KyFraction(p.m_TsRate.m_Num, p.m_TsRate.m_Den > 0 ? p.m_TsRate.m_Den : 1));
    return model.ComputeSampleRateHw();
}

// Reports failure as 0 and not as a negative fraction, unlike the other rate methods, so a sign
// test doesn't detect it.
KyFraction ModPars::ComputeSampleRateHw()
{
    RvModulatorPars* block = pRvPars();
    if (block == nullptr || block->params == nullptr)
        return KyFraction(0, 1);
    RvPair rate = {0, 0};
    int result = -1;
    try
    {
        result = dvbmd_get_output_rate(block->modulator, rate, block->params);
    }
    catch (...)
    {
        result = -1;
    }
    if (result < 0 || rate.b <= 0 || rate.a < 0)
        return KyFraction(0, 1);
    return KyFraction(rate.a, rate.b);
}

KyFraction ModPars::ComputeByteRate(int stream)
{
    KyFraction rate = ComputeTsRate(stream);
    if (IsNegative(rate))
        return kUndetermined;
    // An IQ sample takes 4 bytes, while the other rates are in bits and are divided by 8.
    return m_ModPars.IsIqDirect() ? rate * KyFraction(4) : rate * KyFraction(1, 8);
}

int ModPars::GetBandwidth()
{
    const KyModPars& p = m_ModPars;
    static const int t2[6] = {1700000, 5000000, 6000000, 7000000, 8000000, 10000000};
    // Codes 1 to 4 stand for 5 to 8 MHz, so 4 gives 8000000. Other codes give -1, the value this
    // method uses for an unknown bandwidth.
    auto mhz = [](int code) { return code >= 1 && code <= 4 ? (code + 4) * 1000000 : -1; };
    if (p.IsQamA())
        return 8000000;
    if (p.IsQamB() || p.IsQamC() || p.IsAtsc())
        return 6000000;
    if (p.IsDvbT())
        return mhz(static_cast<const KyDvbTPars*>(p.m_pXtraPars)->m_Bandwidth);
    if (p.IsDvbT2())
    {
        int code = static_cast<const KyDvbT2Pars*>(p.m_pXtraPars)->m_Bandwidth;
        return code >= 0 && code <= 5 ? t2[code] : -1;
    }
    if (p.IsIsdbT())
        return mhz((static_cast<const KyIsdbtPars*>(p.m_pXtraPars)->m_ParXtra0 >> 4) & 0xF);
    if (p.IsIqDirect())
        return static_cast<int>(ComputeSampleRateHw().Round());
    if (p.IsAdtbtDtmb())
        return mhz(p.m_ParXtra0 & 0xF);
    if (p.IsCmmb())
    {
        int code = static_cast<const KyCmmbPars*>(p.m_pXtraPars)->m_Bandwidth;
        return code == 0 ? 2000000 : code == 1 ? 8000000 : -1;
    }
    if (p.IsT2Mi())
    {
        int code = p.m_ParXtra2 & 0xF;
        // The mask keeps the code between 0 and 15, so only the upper bound of the table needs a
        // check. Code 15 is treated as 8 MHz.
        return code <= 5 ? t2[code] : code == 15 ? 8000000 : -1;
    }
    if (p.IsDvbC2())
    {
        int bw = static_cast<const KyDvbC2Pars*>(p.m_pXtraPars)->m_Bandwidth;
        return bw == 6 || bw == 8 ? bw * 1000000 : -1;
    }
    if (p.IsDab())
        return 1712000;
    if (p.IsIsdbTmm())
        return mhz((static_cast<const KyIsdbTmmPars*>(p.m_pXtraPars)->m_Bandwidth >> 4) & 0xF);
    if (p.IsDrm())
        return static_cast<const KyDrmPars*>(p.m_pXtraPars)->m_Mode == 0 ? 20000 : 100000;
    if (p.IsAtsc3Stltp())
    {
        int code = static_cast<const KyAtsc3StltpPars*>(p.m_pXtraPars)->m_Bandwidth;
        return code >= 0 && code <= 2 ? (6 + code) * 1000000 : -1;
    }
    return -1;
}

int ModPars::GetOutputTypeSize()
{
    // Bits per output item, indexed by format minus 1. Formats 8 and 9 are whole packets: 188 * 8
    // = 1504 and 204 * 8 = 1632.
    static const int bits[11] = {32, 64, 8, 4, 2, 8, 8, 1504, 1632, 16, 32};
    RvModulatorPars* block = pRvPars();
    if (block == nullptr || block->params == nullptr)
        return -1;
    int format = static_cast<RvCommonPars*>(block->params)->output_format;
    return format >= 1 && format <= 11 ? bits[format - 1] : -1;
}

int ModPars::ComputeNumLayers()
{
    RvModulatorPars* block = pRvPars();
    // -1 tells the caller that no parameter block could be built; otherwise the library's result
    // is passed on unchanged.
    return block == nullptr ? -1 : dvbmd_get_nb_layers(block->modulator, block->params);
}

int ModPars::ComputeNumOutputs()
{
    RvModulatorPars* block = pRvPars();
    return block == nullptr ? -1 : dvbmd_get_nb_outputs(block->modulator, block->params);
}
