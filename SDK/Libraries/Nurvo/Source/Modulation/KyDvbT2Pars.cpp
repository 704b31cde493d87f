/*
 * Provides defaults, comparison and checking for DVB-T2 parameter sets, and puts questions about
 * them to a modulation kit. A set is itself the first component and carries a second one beside
 * it. Checking, T-design, parameter info and optimisation go through RunKit, which loads the set
 * into a ModPars model, lets the kit work on the block there and turns its result into a NURVO
 * code. Answers are read from that block or from the kit's info structure. Comparisons leave out
 * the detailed settings of many features that are switched off.
 */
#include "Modulation/ModPars.h"
#include "Util/Int128.h"

#include "Nurvo.h"

#include <cstring>
#include <memory>

namespace {

// An unusable capacity becomes the maximum instead of an error: 0 and 300 both give 255, while 16
// stays 16. SetPlpCapacity is stricter and rejects such values.
int Capacity(int capacity)
{
    return capacity < 1 || capacity > 255 ? 255 : capacity;
}

// PLP settings and PLP inputs live in two lists that share one count. Both must be at least that
// long, because later loops index them by the count alone. Longer lists are fine, since capacity
// may exceed use.
bool CountFits(const KyDvbT2ComponentPars& comp)
{
    return comp.m_NumPlps >= 1 && comp.m_NumPlps <= 255
           && static_cast<size_t>(comp.m_NumPlps) <= comp.m_Plps.size()
           && static_cast<size_t>(comp.m_NumPlps) <= comp.m_PlpInputs.size();
}

// Codes without an entry of their own end in the default, among them the -1 that RunKit sets when
// the kit throws.
NURVO_RESULT MapKitResult(int result)
{
    switch (result)
    {
    case 0: return NURVO_OK;
    case -3: return NURVO_E_INVALID_GUARD;
    case -4: return NURVO_E_INVALID_NUMDTSYM;
    case -5: return NURVO_E_FRAME_INTERVAL;
    case -6: return NURVO_E_INVALID_TIME_IL;
    case -7: return NURVO_E_NUM_PLP;
    case -8: return NURVO_E_PLP_NUMBLOCKS;
    case -9: return NURVO_E_INVALID_BWT_EXT;
    case -10: return NURVO_E_SUBSLICES;
    case -11: return NURVO_E_PILOT_PATTERN;
    case -12: return NURVO_E_TI_MEM_OVF;
    case -13: return NURVO_E_FEF;
    case -14: return NURVO_E_OTHER_PLP_IN_BAND;
    case -15: return NURVO_E_BIAS_BAL_CELLS;
    case -16: return NURVO_E_COMMON_PLP_COUNT;
    case -17: return NURVO_E_PLP_ID;
    case -18: return NURVO_E_BUFS;
    case -19: return NURVO_E_FIXED_CELL_PARS;
    case -20: return NURVO_E_T2_LITE;
    case -21: return NURVO_E_COMP_OVERLAP;
    case -22: return NURVO_E_MULTI_COMPS;
    default: return NURVO_E_INVALID_PARS;
    }
}

// Runs the kit's validation on a model of the set; the block stays in the
// model for the caller to read.
NURVO_RESULT RunKit(KyDvbT2Pars& pars, ModPars& model, RvDvbt2Info* info, RvDvbt2Info* info2,
                    int mode, RvDvbt2Pars*& area)
{
    model.SetModControl(11, -1, -1, -1, &pars);
    RvModulatorPars* block = model.pRvPars();
    if (block == nullptr)
        return NURVO_E_INVALID_PARS;
    // The pointer handed out leads into the model's block, so callers must keep the model alive
    // for as long as they read through it.
    area = static_cast<RvDvbt2Pars*>(block->params);
    int result = -1;
    // An exception from the kit stops here and becomes NURVO_E_INVALID_PARS through the mapping,
    // so callers deal with result codes only.
    try
    {
        result = dvbt2_validate_params2(info, info2, area, mode);
    }
    catch (...)
    {
        result = -1;
    }
    return MapKitResult(result);
}

void CopyInfo(const RvDvbt2Info& kit, int numPlps, KyDvbT2ParamInfo& info)
{
    // Clearing first leaves zeros in the entries of unused PLPs. It also means KyDvbT2ParamInfo
    // has to remain plain data, without members such as vectors.
    std::memset(&info, 0, sizeof(info));
    info.m_FrameSamples = kit.frame_samples;
    info.m_DataCells = kit.data_cells;
    info.m_NumP2Symbols = kit.p2_symbols;
    for (int i = 0; i < numPlps && i < 255; i++)
    {
        info.m_PlpCells[i] = kit.plp_cells[i];
        // The kit gives the rate as a fraction; a denominator of zero or less yields 0 instead of
        // a division.
        info.m_PlpBitRate[i] = kit.plp_rate[i].b > 0
                                   ? static_cast<int>(KyFraction(kit.plp_rate[i].a, kit.plp_rate[i].b).Round())
                                   : 0;
    }
}

// The kit optimises a copy of the set in its block; the record stays as it is.
NURVO_RESULT Optimise(KyDvbT2Pars& pars, KyDvbT2ParamInfo& info, int mode, int& numBlocks,
                      int& numDataSyms)
{
    // The answers are read from the first PLP of the first component, so a set with more PLPs is
    // refused before the kit runs.
    if (pars.m_NumPlps != 1)
        return NURVO_E_NUMPLPS_MUSTBE_1;
    ModPars model;
    RvDvbt2Pars* area = nullptr;
    auto kit = std::make_unique<RvDvbt2Info>();
    NURVO_RESULT r = RunKit(pars, model, kit.get(), nullptr, mode, area);
    if (r != NURVO_OK)
        return r;
    // Outputs are written only after the kit has succeeded; on failure the caller's variables keep
    // their values.
    numBlocks = area->comp[0].plps[0].num_blocks;
    numDataSyms = area->comp[0].num_data_syms;
    CopyInfo(*kit, 1, info);
    return NURVO_OK;
}

} // namespace

//-- PLP and sub-records

void KyDvbT2PlpPars::Init(int index)
{
    m_Hem = true;
    m_Npd = false;
    m_Issy = 0;
    m_IssyBufs = 0;
    m_TDesign = 0;
    m_CompensatingDelay = -1;
    m_TsRate = 0;
    m_GseLabelType = 2;
    m_Id = index;
    m_GroupId = 1;
    m_Type = 1;
    m_PayloadType = 3;
    m_CodeRate = 1;
    m_Modulation = 4;
    m_Rotation = true;
    m_FecType = 1;
    m_FrameInterval = 1;
    m_FirstFrameIdx = 0;
    m_TimeIlLength = 3;
    m_TimeIlType = 0;
    m_InBandAFlag = false;
    m_InBandBFlag = false;
    m_NumBlocks = 202;
    m_PlpFlag = false;
    m_NumOtherPlpInBand = 0;
    // Lists the ids 0 to 254 without the PLP's own. For index 3 that is 0, 1, 2, 4 and on to 254,
    // which fills the 254 slots exactly.
    int n = 0;
    for (int id = 0; id <= 254 && n < 254; id++)
        if (id != index)
            m_OtherPlpInBand[n++] = id;
    while (n < 254)
        m_OtherPlpInBand[n++] = 255;
    m_FfFlag = false;
    m_FirstRfIdx = 0;
}

bool KyDvbT2PlpPars::IsEqual(const KyDvbT2PlpPars& o) const
{
    if (m_Hem != o.m_Hem || m_Npd != o.m_Npd || m_Issy != o.m_Issy || m_IssyBufs != o.m_IssyBufs
        || m_TDesign != o.m_TDesign || m_CompensatingDelay != o.m_CompensatingDelay
        || m_TsRate != o.m_TsRate || m_GseLabelType != o.m_GseLabelType || m_Id != o.m_Id
        || m_GroupId != o.m_GroupId || m_Type != o.m_Type || m_PayloadType != o.m_PayloadType
        || m_CodeRate != o.m_CodeRate || m_Modulation != o.m_Modulation
        || m_Rotation != o.m_Rotation || m_FecType != o.m_FecType
        || m_FrameInterval != o.m_FrameInterval || m_FirstFrameIdx != o.m_FirstFrameIdx
        || m_TimeIlLength != o.m_TimeIlLength || m_TimeIlType != o.m_TimeIlType
        || m_InBandAFlag != o.m_InBandAFlag || m_InBandBFlag != o.m_InBandBFlag
        || m_NumBlocks != o.m_NumBlocks || m_PlpFlag != o.m_PlpFlag
        || m_NumOtherPlpInBand != o.m_NumOtherPlpInBand || m_FfFlag != o.m_FfFlag
        || m_FirstRfIdx != o.m_FirstRfIdx)
        return false;
    // Only the announced entries count. The clamp keeps a bad count inside the array: -5 compares
    // nothing and 300 compares 254 entries.
    int used = m_NumOtherPlpInBand < 0 ? 0 : m_NumOtherPlpInBand > 254 ? 254 : m_NumOtherPlpInBand;
    for (int i = 0; i < used; i++)
        if (m_OtherPlpInBand[i] != o.m_OtherPlpInBand[i])
            return false;
    return true;
}

void KyDvbT2PaprPars::Init()
{
    m_AceEnabled = false;
    m_AceVClip = 1.0;
    m_AceGain = 0.0;
    m_AceMaxExt = 0.7;
    m_AceInterpFactor = 4;
    m_AcePlp = 0;
    m_TrEnabled = false;
    m_TrVariant = false;
    m_TrVClip = 1.0;
    m_TrMaxIter = 1;
    m_SpareKitValue = 0;
    m_ExtraEnabled = false;
    m_ExtraLevel = 0.1;
    m_L1PostScrambled = false;
    m_SpareKitValue2 = 0;
    m_SpareKitFlag = 1;
    m_TrValue2 = 1;
}

bool KyDvbT2PaprPars::operator==(const KyDvbT2PaprPars& o) const
{
    if (m_AceEnabled != o.m_AceEnabled || m_TrEnabled != o.m_TrEnabled
        || m_ExtraEnabled != o.m_ExtraEnabled || m_SpareKitValue != o.m_SpareKitValue
        || m_SpareKitValue2 != o.m_SpareKitValue2 || m_SpareKitFlag != o.m_SpareKitFlag
        || m_L1PostScrambled != o.m_L1PostScrambled)
        return false;
    // The flags are known to be equal by now, so testing one side is enough. Clipping settings
    // that differ do not matter while the stage is off in both records.
    if (m_AceEnabled
        && (m_AceVClip != o.m_AceVClip || m_AceGain != o.m_AceGain || m_AceMaxExt != o.m_AceMaxExt
            || m_AceInterpFactor != o.m_AceInterpFactor))
        return false;
    if (m_TrEnabled
        && (m_TrVariant != o.m_TrVariant || m_TrVClip != o.m_TrVClip || m_TrMaxIter != o.m_TrMaxIter
            || m_TrValue2 != o.m_TrValue2))
        return false;
    return !m_ExtraEnabled || m_ExtraLevel == o.m_ExtraLevel;
}

bool KyDvbT2TxSigPars::operator==(const KyDvbT2TxSigPars& o) const
{
    if (m_AuxTxSigEnabled != o.m_AuxTxSigEnabled || m_FefTxSigEnabled != o.m_FefTxSigEnabled)
        return false;
    // The sizeof covers the whole block only while these members are arrays; turned into pointers,
    // they would be compared by address and read too short.
    if (m_AuxTxSigEnabled && std::memcmp(m_AuxTxSigPars, o.m_AuxTxSigPars, sizeof(m_AuxTxSigPars)) != 0)
        return false;
    return !m_FefTxSigEnabled || std::memcmp(m_FefTxSigPars, o.m_FefTxSigPars, sizeof(m_FefTxSigPars)) == 0;
}

bool KyDvbT2RbmValidation::operator==(const KyDvbT2RbmValidation& o) const
{
    if (m_Enabled != o.m_Enabled)
        return false;
    // Two disabled records are equal whatever else they hold. Enabled ones must also share the
    // same callback and opaque pointer, compared by address and not by what lies behind them.
    return !m_Enabled || (m_RbmFlag == o.m_RbmFlag && m_RbmValue == o.m_RbmValue
                          && m_pOpaque == o.m_pOpaque && m_pCallback == o.m_pCallback);
}

void KyDvbT2MiPars::Init()
{
    m_Enabled = false;
    m_Pid = 4096;
    m_StreamId = 0;
    m_Pid2 = 4097;
    m_StreamId2 = 1;
    m_PcrPid = -1;
    m_PmtPid = -1;
    m_TsRate = 0;
    m_TimeValue1 = 0;
    m_TimeValue2 = 0;
    m_TimeValue3 = 0;
    m_TimeMode = 3;
    m_TimeEnabled = true;
    m_SyncFlag = false;
}

bool KyDvbT2MiPars::operator==(const KyDvbT2MiPars& o) const
{
    if (m_Enabled != o.m_Enabled)
        return false;
    // As with the other optional parts, the fields matter only when the feature is on.
    return !m_Enabled
           || (m_Pid == o.m_Pid && m_StreamId == o.m_StreamId && m_Pid2 == o.m_Pid2
               && m_StreamId2 == o.m_StreamId2 && m_PcrPid == o.m_PcrPid && m_PmtPid == o.m_PmtPid
               && m_TsRate == o.m_TsRate && m_TimeValue1 == o.m_TimeValue1
               && m_TimeValue2 == o.m_TimeValue2 && m_TimeValue3 == o.m_TimeValue3
               && m_TimeMode == o.m_TimeMode && m_TimeEnabled == o.m_TimeEnabled
               && m_SyncFlag == o.m_SyncFlag);
}

//-- Component

void KyDvbT2ComponentPars::Init(int capacity)
{
    m_T2Version = 0;
    m_T2Profile = 0;
    m_T2BaseLite = false;
    m_Bandwidth = 4;
    m_FftMode = 5;
    m_Miso = 0;
    m_GuardInterval = 0;
    m_Papr = 0;
    m_BwtExt = true;
    m_PilotPattern = 7;
    m_L1Modulation = 3;
    m_CellId = 0;
    m_NetworkId = 0x3085;
    m_T2SystemId = 0x8001;
    m_L1Repetition = false;
    m_NumT2Frames = 2;
    m_NumDataSyms = 59;
    m_NumSubslices = 1;
    m_SpareInt = 0;
    m_FefEnable = false;
    m_FefType = 0;
    m_FefS1 = 2;
    m_FefS2 = 1;
    m_FefSignal = 2;
    m_FefLength = 78848;
    m_FefInterval = 255;
    m_NumRfChans = 1;
    m_RfChanFreqs[0] = 474000000;
    for (int i = 1; i < 7; i++)
        m_RfChanFreqs[i] = 0;
    m_StartRfIdx = 0;
    m_NumPlps = 1;
    // The capacity sets the length of the lists only; the number of PLPs in use stays at the 1 set
    // above.
    int n = Capacity(capacity);
    m_Plps.resize(static_cast<size_t>(n));
    m_PlpInputs.resize(static_cast<size_t>(n));
    // Entries are numbered by position, so PLP ids are distinct from the start: the entry at
    // position 7 gets id 7.
    for (int i = 0; i < n; i++)
    {
        m_Plps[static_cast<size_t>(i)].Init(i);
        m_PlpInputs[static_cast<size_t>(i)].Init(i, KyPlpInpPars::TS188);
    }
    m_Aux = KyDvbT2AuxPars();
    m_PaprPars.Init();
    m_TxSignature = KyDvbT2TxSigPars();
    m_RbmValidation = KyDvbT2RbmValidation();
    m_TestPointOutput.Init();
    m_L1ChangeCounter = 0;
}

// Changes the list lengths without losing the PLPs that remain. Growing from 4 to 6 initialises
// just entries 4 and 5; shrinking drops the tail. m_NumPlps is not adjusted, so a count that is
// now too large is reported later by CheckValidity. Resizing can move the elements, which makes
// earlier pointers and references into the lists unusable.
NURVO_RESULT KyDvbT2ComponentPars::SetPlpCapacity(int capacity)
{
    if (capacity < 1 || capacity > 255)
        return NURVO_E_INVALID_ARG;
    // Both old lengths are noted before the resize because the two lists may differ in length.
    size_t old = m_Plps.size();
    size_t oldInputs = m_PlpInputs.size();
    m_Plps.resize(static_cast<size_t>(capacity));
    m_PlpInputs.resize(static_cast<size_t>(capacity));
    for (size_t i = old; i < m_Plps.size(); i++)
        m_Plps[i].Init(static_cast<int>(i));
    for (size_t i = oldInputs; i < m_PlpInputs.size(); i++)
        m_PlpInputs[i].Init(static_cast<int>(i), KyPlpInpPars::TS188);
    return NURVO_OK;
}

// Compares two components over the PLPs in use. A non-zero skipSignalling leaves out the cell,
// network and system ids and the RF channel list, so sets that differ only there count as equal.
bool KyDvbT2ComponentPars::IsEqual(const KyDvbT2ComponentPars& o, int skipSignalling) const
{
    if (m_T2Version != o.m_T2Version || m_T2Profile != o.m_T2Profile
        || m_T2BaseLite != o.m_T2BaseLite || m_Bandwidth != o.m_Bandwidth
        || m_FftMode != o.m_FftMode || m_Miso != o.m_Miso || m_GuardInterval != o.m_GuardInterval
        || m_Papr != o.m_Papr || m_BwtExt != o.m_BwtExt || m_PilotPattern != o.m_PilotPattern
        || m_L1Modulation != o.m_L1Modulation || m_L1Repetition != o.m_L1Repetition
        || m_NumT2Frames != o.m_NumT2Frames || m_NumDataSyms != o.m_NumDataSyms
        || m_NumSubslices != o.m_NumSubslices || m_SpareInt != o.m_SpareInt
        || m_FefEnable != o.m_FefEnable || m_StartRfIdx != o.m_StartRfIdx
        || m_L1ChangeCounter != o.m_L1ChangeCounter || m_NumPlps != o.m_NumPlps)
        return false;
    // The count is compared within both lists.
    size_t used = m_NumPlps < 0 ? 0 : static_cast<size_t>(m_NumPlps);
    // A count beyond any of the lists gives false before an element is touched. Such a record is
    // unequal even to itself.
    if (used > m_Plps.size() || used > o.m_Plps.size() || used > m_PlpInputs.size()
        || used > o.m_PlpInputs.size())
        return false;
    for (size_t i = 0; i < used; i++)
        if (m_Plps[i] != o.m_Plps[i] || m_PlpInputs[i] != o.m_PlpInputs[i])
            return false;
    // FEF details are compared only when it is enabled; the enable flags were already found equal.
    if (m_FefEnable
        && (m_FefType != o.m_FefType || m_FefS1 != o.m_FefS1 || m_FefS2 != o.m_FefS2
            || m_FefSignal != o.m_FefSignal || m_FefLength != o.m_FefLength
            || m_FefInterval != o.m_FefInterval))
        return false;
    if (m_Aux != o.m_Aux || m_PaprPars != o.m_PaprPars || m_TxSignature != o.m_TxSignature
        || m_RbmValidation != o.m_RbmValidation || m_TestPointOutput != o.m_TestPointOutput)
        return false;
    if (skipSignalling != 0)
        return true;
    if (m_CellId != o.m_CellId || m_NetworkId != o.m_NetworkId || m_T2SystemId != o.m_T2SystemId
        || m_NumRfChans != o.m_NumRfChans)
        return false;
    // The frequency array has seven entries, so a larger count is cut to 7 and a negative one to
    // 0.
    int chans = m_NumRfChans < 0 ? 0 : m_NumRfChans > 7 ? 7 : m_NumRfChans;
    for (int i = 0; i < chans; i++)
        if (m_RfChanFreqs[i] != o.m_RfChanFreqs[i])
            return false;
    return true;
}

//-- Parameter set

void KyDvbT2Pars::Init(int capacity)
{
    // The qualified call sets up the inherited part, which is the first component.
    KyDvbT2ComponentPars::Init(capacity);
    m_T2Mi.Init();
    m_VirtualOutput.Init();
    m_NumOtherComps = 0;
    // The second component is prepared although it is not in use, so raising m_NumOtherComps later
    // finds lists of the right length.
    m_OtherComp.Init(capacity);
}

bool KyDvbT2Pars::IsEqual(const KyDvbT2Pars& o, int skipSignalling) const
{
    if (!KyDvbT2ComponentPars::IsEqual(o, skipSignalling) || m_T2Mi != o.m_T2Mi
        || m_VirtualOutput != o.m_VirtualOutput || m_NumOtherComps != o.m_NumOtherComps)
        return false;
    // The second component takes part only when it is in use, and the counts are equal at this
    // point.
    return m_NumOtherComps <= 0 || m_OtherComp.IsEqual(o.m_OtherComp, skipSignalling);
}

// Passes the set to the kit first and then applies rules on how PLP payloads, rates and inputs fit
// together. A kit error is returned before these rules are looked at.
NURVO_RESULT KyDvbT2Pars::CheckValidity()
{
    // Has to come first, since the loops below use the counts as list bounds without further
    // tests.
    if (!CountFits(*this) || (m_NumOtherComps > 0 && !CountFits(m_OtherComp)))
        return NURVO_E_NUM_PLP;
    ModPars model;
    RvDvbt2Pars* area = nullptr;
    NURVO_RESULT r = RunKit(*this, model, nullptr, nullptr, 0, area);
    if (r != NURVO_OK)
        return r;
    // A single PLP of the first component with null packet deletion, a TS rate or a payload other
    // than 3 switches the whole set to rate-driven. Payload 3 PLPs then need both ISSY and a rate
    // of their own. If PLP 1 has m_TsRate 5000000 and PLP 0 has 0, PLP 0 fails with NURVO_E_ISSY,
    // or with NURVO_E_NO_TSRATE once its m_Issy is set.
    bool rateDriven = false;
    for (int i = 0; i < m_NumPlps; i++)
    {
        const KyDvbT2PlpPars& plp = m_Plps[static_cast<size_t>(i)];
        rateDriven = rateDriven || plp.m_Npd || plp.m_TsRate != 0 || plp.m_PayloadType != 3;
    }
    // The set doubles as its own first component, so one loop serves both; the second slot is
    // visited only when another component is in use.
    const KyDvbT2ComponentPars* comps[2] = {this, &m_OtherComp};
    for (int c = 0; c < (m_NumOtherComps > 0 ? 2 : 1); c++)
    {
        const KyDvbT2ComponentPars& comp = *comps[c];
        for (int i = 0; i < comp.m_NumPlps; i++)
        {
            const KyDvbT2PlpPars& plp = comp.m_Plps[static_cast<size_t>(i)];
            const KyPlpInpPars& input = comp.m_PlpInputs[static_cast<size_t>(i)];
            if (plp.m_PayloadType == 3)
            {
                if (rateDriven && plp.m_Issy == 0)
                    return NURVO_E_ISSY;
                if (rateDriven && plp.m_TsRate < 1)
                    return NURVO_E_NO_TSRATE;
                if (input.m_DataType != KyPlpInpPars::TS188 && input.m_DataType != KyPlpInpPars::TS204)
                    return NURVO_E_INVALID_INP_TYPE;
            }
            else if (plp.m_PayloadType == 2)
            {
                if (input.m_DataType != KyPlpInpPars::GSE)
                    return NURVO_E_INVALID_INP_TYPE;
                if (input.m_BigTsSplit.m_Enabled)
                    return NURVO_E_NOT_SUPPORTED;
            }
        }
    }
    return NURVO_OK;
}

// Stores the kit's T-design and compensating delay in the PLPs of this set, so unlike the optimise
// calls it changes the record. Nothing is written unless both kit runs succeed.
NURVO_RESULT KyDvbT2Pars::ComputeTDesign()
{
    NURVO_RESULT r = CheckValidity();
    if (r != NURVO_OK)
        return r;
    // The block used by CheckValidity went away with its local model, so the kit runs again to get
    // one that can be read.
    ModPars model;
    RvDvbt2Pars* area = nullptr;
    r = RunKit(*this, model, nullptr, nullptr, 0, area);
    if (r != NURVO_OK)
        return r;
    KyDvbT2ComponentPars* comps[2] = {this, &m_OtherComp};
    for (int c = 0; c < (m_NumOtherComps > 0 ? 2 : 1); c++)
    {
        // Stops at the smaller of the two counts, which keeps both the PLP list and the kit's
        // array within their filled parts.
        for (int i = 0; i < comps[c]->m_NumPlps && i < area->comp[c].num_plps; i++)
        {
            comps[c]->m_Plps[static_cast<size_t>(i)].m_TDesign = area->comp[c].plps[i].t_design;
            comps[c]->m_Plps[static_cast<size_t>(i)].m_CompensatingDelay =
                area->comp[c].plps[i].compensating_delay;
        }
    }
    return NURVO_OK;
}

NURVO_RESULT KyDvbT2Pars::GetParamInfo(KyDvbT2ParamInfo& info)
{
    // The kit run is the same; the figures of the second component are simply dropped.
    KyDvbT2ParamInfo unused;
    return GetParamInfo(info, unused);
}

NURVO_RESULT KyDvbT2Pars::GetParamInfo(KyDvbT2ParamInfo& info, KyDvbT2ParamInfo& info2)
{
    NURVO_RESULT r = CheckValidity();
    if (r != NURVO_OK)
        return r;
    ModPars model;
    RvDvbt2Pars* area = nullptr;
    auto kit = std::make_unique<RvDvbt2Info>();
    auto kit2 = std::make_unique<RvDvbt2Info>();
    std::memset(kit2.get(), 0, sizeof(RvDvbt2Info));
    r = RunKit(*this, model, kit.get(), kit2.get(), 0, area);
    if (r != NURVO_OK)
        return r;
    CopyInfo(*kit, m_NumPlps, info);
    // With no second component the PLP count is 0, so the per-PLP arrays of info2 come out as
    // zeros.
    CopyInfo(*kit2, m_NumOtherComps > 0 ? m_OtherComp.m_NumPlps : 0, info2);
    return NURVO_OK;
}

NURVO_RESULT KyDvbT2Pars::OptimisePlpNumBlocks(KyDvbT2ParamInfo& info, int& numBlocks)
{
    int numDataSyms = 0;
    // Mode 1 is used when only the block count is wanted; the number of data symbols read back
    // with it is discarded.
    return Optimise(*this, info, 1, numBlocks, numDataSyms);
}

NURVO_RESULT KyDvbT2Pars::OptimisePlpNumBlocks(KyDvbT2ParamInfo& info, int& numBlocks, int& numDataSyms)
{
    return Optimise(*this, info, 2, numBlocks, numDataSyms);
}

// Works out the transport stream rate of a T2-MI stream from captured packets. tsRate is written
// on success only.
NURVO_RESULT KyDvbT2Pars::RetrieveT2miTsRateFromTs(unsigned char* buffer, int length, int pid,
                                                   int& tsRate)
{
    // At least 5242880 bytes, or 5 MiB, are required. This also guarantees that buffer[188] exists
    // for the sync test below.
    if (length <= 5242879)
        return NURVO_E_INSUF_LOAD;
    // Two sync bytes 188 apart show that the buffer starts on a packet boundary and holds 188-byte
    // packets.
    if (buffer == nullptr || buffer[0] != 0x47 || buffer[188] != 0x47)
        return NURVO_E_INVALID_TSTYPE;
    RvPair rate = {0, 0};
    int result = -1;
    try
    {
        result = dvbt2mi_compute_ts_rate(rate, 8, buffer, length, pid);
    }
    catch (...)
    {
        result = -1;
    }
    // A zero denominator is as unusable as a failure.
    if (result != 0 || rate.b <= 0 || rate.a < 0)
        return NURVO_E_INVALID_TSTYPE;
    // The cast comes before the multiplication so that the product is formed in 128 bits and
    // cannot overflow. Division truncates: a = 1000 and b = 3 give 8000 / 3 = 2666.
    Int128 bits = static_cast<Int128>(rate.a) * 8 / rate.b;
    if (bits > 0x7FFFFFFF)
        return NURVO_E_INVALID_TSTYPE;
    tsRate = static_cast<int>(bits);
    return NURVO_OK;
}
