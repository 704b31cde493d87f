/*
 * Gives DVB-C2 parameter sets their defaults, compares them and checks them against the modulator
 * kit. Initialising a set cascades into its slices, notches, inputs and output records, and
 * comparison follows the same nesting but leaves out settings that have no effect. For a check,
 * the set is handed to a temporary ModPars, whose kit block goes to the kit's validator; the
 * verdict is translated to a Nurvo code, and rules on rates and inputs follow. GetParamInfo builds
 * on that check and asks the kit a second time for derived figures.
 */
#include "Modulation/ModPars.h"

#include "Nurvo.h"

#include <memory>

void KyDvbC2XFecFrameHeader::Init()
{
    m_FecType = 1;
    m_Modulation = 3;
    m_CodeRate = 2;
    m_XFecFrameCount = 0;
    m_Count = 1;
}

bool KyDvbC2XFecFrameHeader::IsEqual(const KyDvbC2XFecFrameHeader& o) const
{
    return m_FecType == o.m_FecType && m_Modulation == o.m_Modulation && m_CodeRate == o.m_CodeRate
           && m_XFecFrameCount == o.m_XFecFrameCount;
}

void KyDvbC2PlpPars::Init(int index)
{
    m_PlpValue = 1;
    m_Hem = true;
    m_Npd = false;
    m_Issy = 0;
    m_IssyBufs = 0;
    m_IssyValue = 0;
    m_TsRate = 0;
    m_GseLabelType = 2;
    m_Id = index;
    m_Bundled = false;
    m_Type = 2;
    m_PayloadType = 3;
    m_Start = 0;
    m_FecType = 1;
    m_CodeRate = 2;
    m_Modulation = 3;
    m_XFecFrameCount = 0;
    m_XFecHeaders.clear();
    m_PsiSiReprocessing = true;
    m_TsId = 0;
    m_OnwId = 0;
    m_NoRateNeeded = false;
}

bool KyDvbC2PlpPars::IsEqual(const KyDvbC2PlpPars& o) const
{
    if (m_PlpValue != o.m_PlpValue || m_Hem != o.m_Hem || m_Npd != o.m_Npd || m_Issy != o.m_Issy
        || m_IssyBufs != o.m_IssyBufs || m_IssyValue != o.m_IssyValue || m_TsRate != o.m_TsRate
        || m_GseLabelType != o.m_GseLabelType || m_Id != o.m_Id || m_Bundled != o.m_Bundled
        || m_Type != o.m_Type || m_PayloadType != o.m_PayloadType || m_Start != o.m_Start
        || m_FecType != o.m_FecType || m_CodeRate != o.m_CodeRate || m_Modulation != o.m_Modulation
        || m_XFecFrameCount != o.m_XFecFrameCount || m_XFecHeaders != o.m_XFecHeaders
        || m_PsiSiReprocessing != o.m_PsiSiReprocessing || m_NoRateNeeded != o.m_NoRateNeeded)
        return false;
    // The two identifiers count only when PSI/SI reprocessing is off; testing one flag is enough,
    // as both are known to be equal here.
    return m_PsiSiReprocessing || (m_TsId == o.m_TsId && m_OnwId == o.m_OnwId);
}

void KyDvbC2DSlicePars::Init(int index)
{
    m_Id = index;
    // The offsets are relative to the tune position, so the default slice runs from 142 - 142 = 0
    // to 142 + 142 = 284, which is the default m_C2Bandwidth.
    m_TunePos = 142;
    m_OffsetLeft = -142;
    m_OffsetRight = 142;
    m_TiDepth = 0;
    m_Type = 1;
    m_FecHdrType = 0;
    m_ConstConf = true;
    m_LeftNotch = false;
    m_Plps.clear();
}

bool KyDvbC2DSlicePars::IsEqual(const KyDvbC2DSlicePars& o) const
{
    return m_Id == o.m_Id && m_TunePos == o.m_TunePos && m_OffsetLeft == o.m_OffsetLeft
           && m_OffsetRight == o.m_OffsetRight && m_TiDepth == o.m_TiDepth && m_Type == o.m_Type
           && m_FecHdrType == o.m_FecHdrType && m_ConstConf == o.m_ConstConf
           && m_LeftNotch == o.m_LeftNotch && m_Plps == o.m_Plps;
}

void KyDvbC2PaprPars::Init()
{
    m_Enabled = false;
    m_TrVClip = 1.0;
    m_TrMaxIter = 1;
}

bool KyDvbC2PaprPars::IsEqual(const KyDvbC2PaprPars& o) const
{
    if (m_Enabled != o.m_Enabled)
        return false;
    // With the stage disabled on both sides the clipping settings are ignored, so two disabled
    // records are equal whatever values they hold.
    return !m_Enabled || (m_TrVClip == o.m_TrVClip && m_TrMaxIter == o.m_TrMaxIter);
}

bool KyDvbC2L1UpdateDSlicePars::operator==(const KyDvbC2L1UpdateDSlicePars& o) const
{
    return m_Enabled == o.m_Enabled && m_OffsetLeft == o.m_OffsetLeft
           && m_OffsetRight == o.m_OffsetRight && m_Plps == o.m_Plps;
}

bool KyDvbC2L1UpdatePars::operator==(const KyDvbC2L1UpdatePars& o) const
{
    return m_NumFrames == o.m_NumFrames && m_DSlices == o.m_DSlices && m_UpdateFlag == o.m_UpdateFlag;
}

void KyDvbC2Pars::Init()
{
    m_Bandwidth = 8;
    m_NetworkId = 0;
    m_C2SystemId = 0;
    m_StartFrequency = 217824;
    m_C2Bandwidth = 284;
    m_GuardInterval = 1;
    m_ReservedTone = false;
    m_C2Flag = false;
    m_C2Value = 0;
    m_L1TiMode = 0;
    m_NumDSlices = 1;
    // All 255 slots are set, not just the one in use, so a later increase of m_NumDSlices exposes
    // slices with defaults and their own index as identifier. They hold no PLPs until the caller
    // adds some.
    for (int i = 0; i < 255; i++)
        m_DSlices[i].Init(i);
    m_NumNotches = 0;
    for (KyDvbC2NotchPars& notch : m_Notches)
        notch.Init();
    m_NumPlpInputs = 1;
    // TS188 inputs match payload type 3, the default of a PLP, so the two defaults pass the input
    // type check in CheckValidity together.
    for (int i = 0; i < 255; i++)
        m_PlpInputs[i].Init(i, KyPlpInpPars::TS188);
    m_PaprPars.Init();
    m_VirtualOutput.Init();
    m_TestPointOutput.Init();
    m_OutputStart = 0;
    m_OutputWidth = 0;
    m_L1Updates.clear();
    m_KitValue1 = 0;
    m_NotchFlag = false;
    m_KitValue2 = 0;
}

bool KyDvbC2Pars::IsEqual(const KyDvbC2Pars& o) const
{
    if (m_Bandwidth != o.m_Bandwidth || m_NetworkId != o.m_NetworkId
        || m_C2SystemId != o.m_C2SystemId || m_StartFrequency != o.m_StartFrequency
        || m_C2Bandwidth != o.m_C2Bandwidth || m_GuardInterval != o.m_GuardInterval
        || m_ReservedTone != o.m_ReservedTone || m_C2Flag != o.m_C2Flag || m_C2Value != o.m_C2Value
        || m_L1TiMode != o.m_L1TiMode || m_NumDSlices != o.m_NumDSlices
        || m_NumNotches != o.m_NumNotches || m_NumPlpInputs != o.m_NumPlpInputs
        || m_OutputStart != o.m_OutputStart || m_OutputWidth != o.m_OutputWidth
        || m_KitValue1 != o.m_KitValue1 || m_NotchFlag != o.m_NotchFlag
        || m_KitValue2 != o.m_KitValue2)
        return false;
    // Counts stay within the embedded arrays.
    auto used = [](int n, int capacity) { return n < 0 ? 0 : n > capacity ? capacity : n; };
    // The counts were found equal above, so one bound serves both objects. Slots past the count
    // may differ without making the sets unequal, and a count of 300 compares 255 slices.
    for (int i = 0; i < used(m_NumDSlices, 255); i++)
        if (m_DSlices[i] != o.m_DSlices[i])
            return false;
    for (int i = 0; i < used(m_NumNotches, 16); i++)
        if (m_Notches[i] != o.m_Notches[i])
            return false;
    for (int i = 0; i < used(m_NumPlpInputs, 255); i++)
        if (m_PlpInputs[i] != o.m_PlpInputs[i])
            return false;
    return m_PaprPars == o.m_PaprPars && m_VirtualOutput == o.m_VirtualOutput
           && m_TestPointOutput == o.m_TestPointOutput && m_L1Updates == o.m_L1Updates;
}

// The kit judges the set first; the checks after the switch run only when it returns 0. The first
// rule that fails decides the code returned.
NURVO_RESULT KyDvbC2Pars::CheckValidity()
{
    auto model = std::make_unique<ModPars>();
    model->SetModControl(52, -1, -1, -1, this);
    RvModulatorPars* block = model->pRvPars();
    if (block == nullptr)
        return NURVO_E_INVALID_PARS;
    int result = -1;
    try
    {
        // The null first argument asks for the verdict alone, without derived figures. An
        // exception leaves -1, which the default branch reports as invalid parameters.
        result = dvbc2_validate_params(nullptr, static_cast<RvDvbc2Pars*>(block->params));
    }
    catch (...)
    {
        result = -1;
    }
    switch (result)
    {
    case 0:
        break;
    case -2:
    {
        // The limit for the output window, computed in 64 bits to avoid overflow. With the default
        // m_C2Bandwidth of 284 it is 12 * 284 = 3408 for guard interval 1, and 24 * 284 = 6816
        // otherwise.
        long long width = static_cast<long long>(m_GuardInterval == 1 ? 12 : 24) * m_C2Bandwidth;
        if (m_OutputStart > width)
            return NURVO_E_INVALID_FREQ;
        // A start above zero needs a width too. Against a limit of 3408, start 3000 with width 500
        // ends at 3500 and is refused here, while start 3500 has already failed the test above.
        if ((m_OutputStart > 0 && m_OutputWidth == 0)
            || static_cast<long long>(m_OutputStart) + m_OutputWidth > width)
            return NURVO_E_INVALID_BANDWIDTH;
        // Reached when the window itself passes both tests, so the kit's -2 has some other cause.
        return NURVO_E_INVALID_PARS;
    }
    case -3: return NURVO_E_INVALID_START_FREQ;
    case -4: return NURVO_E_DSLICE_TUNE_POS;
    case -5: return NURVO_E_DSLICE_OFFSETS;
    case -6: return NURVO_E_DSLICE_OVERLAP;
    case -7: return NURVO_E_NOTCH_OFFSETS;
    case -8: return NURVO_E_PLP_ID;
    case -9: return NURVO_E_PLP_BUNDLED;
    case -10: return NURVO_E_BROADBAND_NOTCH;
    case -11: return NURVO_E_L1_PART2_TOO_LONG;
    case -12: return NURVO_E_DSLICE_T1_NDP;
    case -13: return NURVO_E_DSLICE_T1_TSRATE;
    case -14: return NURVO_E_INVALID_RATE;
    default: return NURVO_E_INVALID_PARS;
    }
    for (int s = 0; s < m_NumDSlices; s++)
    {
        const KyDvbC2DSlicePars& slice = m_DSlices[s];
        for (const KyDvbC2PlpPars& plp : slice.m_Plps)
        {
            // A missing rate matters for payload type 3 only if null packets are deleted, the
            // slice carries several PLPs or ISSY is in use. A lone PLP with m_Npd false and m_Issy
            // 0 passes with m_TsRate 0.
            if (plp.m_PayloadType == 3 && plp.m_TsRate < 1 && !plp.m_NoRateNeeded
                && (plp.m_Npd || slice.m_Plps.size() > 1 || plp.m_Issy != 0))
                return NURVO_E_NO_TSRATE;
        }
    }
    for (int s = 0; s < m_NumDSlices; s++)
    {
        const KyDvbC2DSlicePars& slice = m_DSlices[s];
        // A slice without PLPs needs no input, so it passes even when m_NumPlpInputs is 0.
        if (slice.m_Plps.empty())
            continue;
        if (m_NumPlpInputs < 1)
            return NURVO_E_NUM_PLP;
        const KyPlpInpPars& input = m_PlpInputs[0];
        for (const KyDvbC2PlpPars& plp : slice.m_Plps)
        {
            // Payload type 3 goes with TS188 or TS204 input and type 2 with GSE; other payload
            // types put no condition on the input type here.
            if (plp.m_PayloadType == 3 && input.m_DataType != KyPlpInpPars::TS188
                && input.m_DataType != KyPlpInpPars::TS204)
                return NURVO_E_INVALID_INP_TYPE;
            if (plp.m_PayloadType == 2 && input.m_DataType != KyPlpInpPars::GSE)
                return NURVO_E_INVALID_INP_TYPE;
            if (input.m_BigTsSplit.m_Enabled)
                return NURVO_E_NOT_SUPPORTED;
        }
    }
    return NURVO_OK;
}

NURVO_RESULT KyDvbC2Pars::GetParamInfo(KyDvbC2ParamInfo& info)
{
    // Checking first gives the caller the specific error code, where a failure of the second kit
    // call below yields only the general one. On any failure info is left untouched.
    NURVO_RESULT r = CheckValidity();
    if (r != NURVO_OK)
        return r;
    // The model used by CheckValidity is gone when that method returns, so the kit block has to be
    // built again.
    auto model = std::make_unique<ModPars>();
    model->SetModControl(52, -1, -1, -1, this);
    RvModulatorPars* block = model->pRvPars();
    if (block == nullptr)
        return NURVO_E_INVALID_PARS;
    RvDvbc2Info kit = {0, 0, 0, 0};
    // Passing a structure this time makes the same kit function fill in the derived figures as
    // well as judge the set.
    if (dvbc2_validate_params(&kit, static_cast<RvDvbc2Pars*>(block->params)) != 0)
        return NURVO_E_INVALID_PARS;
    info.m_Dx = kit.dx;
    info.m_BandCarriers = kit.band_carriers;
    info.m_FrameSymbols = kit.frame_symbols;
    info.m_L1Part2Bits = kit.l1_part2_bits;
    return NURVO_OK;
}
