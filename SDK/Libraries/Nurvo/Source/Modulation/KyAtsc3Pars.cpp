/*
 * Gives an ATSC 3.0 parameter tree (a set holding subframes, each holding PLPs) its defaults,
 * comparison, validation and conversion from the kit's own record. CheckValidity tests ranges and
 * references itself first, then fetches a kit record for the set through ModPars and lets
 * atsc3_validate_params judge it, turning a kit field name back into a member name through the
 * error table. GetParamInfo needs a set that passes CheckValidity and repeats the conversion to
 * fetch cell counts and rates. KyAtsc3ParsFromRvPars works the other way, from kit record to set,
 * and ends with the same check.
 */
#include "Modulation/ModPars.h"

#include "Nurvo.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// One translation of a kit error. The table is declared with 80 elements and has 80 rows; a row
// dropped without lowering that size would leave a null m_KitField for the strcmp in
// CheckValidity.
struct ErrorRow
{
    // Compared whole and case-sensitively with the name the kit returns; a spelling that differs
    // ends in the NURVO_E_INVALID_MODPARS fallback.
    const char* m_KitField;
    // Handed to the caller as it stands, a leading "?" included. Kit fields may share a member:
    // num_plps and plps both give m_Plps, with different results.
    const char* m_Member;
    // Rows marked with "?" carry NURVO_E_INTERNAL, so a complaint about them does not read as a
    // mistake in a public member.
    NURVO_RESULT m_Result;
};

// Kit field names of the ATSC 3.0 validator and the public members they
// stand for; "?" marks a kit field without a public member.
const ErrorRow ATSC3_RVPARS_ERROR_TABLE[80] = {
    {"read_data_plp_opaque", "?m_ReadDataPlpOpaque", NURVO_E_INTERNAL},
    {"plp_id", "m_Id", NURVO_E_PLP_ID},
    {"slt_exist", "m_LlsFlag", NURVO_E_INVALID_MODPARS},
    {"plp_layer", "m_Layer", NURVO_E_INVALID_LAYER},
    {"mod", "m_Modulation", NURVO_E_INVALID_CONSTEL},
    {"coderate", "m_CodeRate", NURVO_E_INVALID_CODERATE},
    {"outer_code_type", "m_FecOuterCode", NURVO_E_INVALID_FECTYPE},
    {"inner_code_length", "m_FecCodeLength", NURVO_E_INVALID_FECTYPE},
    {"ldm_injection_level", "m_LdmInjectLevel", NURVO_E_INVALID_LDM_LEVEL},
    {"plp_type", "m_PlpType", NURVO_E_INVALID_PLP_TYPE},
    {"num_subslices", "m_NumSubslices", NURVO_E_NUM_SUBSLICES},
    {"subslice_interval", "m_SubsliceInterval", NURVO_E_SUBSLICE_INTERVAL},
    {"ti_mode", "m_TiMode", NURVO_E_INVALID_TIME_IL},
    {"ci_depth", "m_CtiDepth", NURVO_E_INVALID_TIME_IL},
    {"ti_extended_interleaving", "m_TiExtInterleaving", NURVO_E_INVALID_TIME_IL},
    {"num_channel_bonded", "m_NumChannelBonded", NURVO_E_INVALID_BONDING},
    {"bonded_rf_id", "m_BondedRfId", NURVO_E_INVALID_BONDING},
    {"hti_inter_subframe", "m_HtiInterSubframe", NURVO_E_INVALID_HTI_PARS},
    {"hti_num_ti_blocks", "m_HtiNumTiBlocks", NURVO_E_INVALID_HTI_PARS},
    {"hti_num_fec_blocks_max", "m_HtiNumFecBlocksMax", NURVO_E_INVALID_HTI_PARS},
    {"hti_cell_interleaver", "m_HtiCellInterleaver", NURVO_E_INVALID_HTI_PARS},
    {"core_layer_plp_id", "m_CoreLayerPlpId", NURVO_E_INVALID_PLP_REF},
    {"plp_size", "m_PlpSize", NURVO_E_INVALID_PLP_SIZE},
    {"hti_num_fec_blocks", "m_HtiNumFecBlocks", NURVO_E_INVALID_HTI_PARS},
    {"plp_start", "m_PlpStart", NURVO_E_INVALID_PLP_START},
    {"miso", "m_Miso", NURVO_E_INVALID_MISO},
    {"miso_m", "m_MisoNumTx", NURVO_E_INVALID_MISO},
    {"miso_index", "m_MisoTxIndex", NURVO_E_INVALID_MISO},
    {"fft_size", "m_FftSize", NURVO_E_INVALID_FFTMODE},
    {"reduced_carriers", "m_ReducedCarriers", NURVO_E_INVALID_CRED},
    {"guard_interval", "m_GuardInterval", NURVO_E_INVALID_GUARD},
    {"pilot_pattern", "m_PilotPattern", NURVO_E_PILOT_PATTERN},
    {"pilot_boost", "m_PilotBoost", NURVO_E_PILOT_BOOST},
    {"sbs_first", "m_SbsFirst", NURVO_E_INVALID_MODPARS},
    {"sbs_last", "m_SbsLast", NURVO_E_INVALID_MODPARS},
    {"frequency_interleaver", "m_FreqInterleaver", NURVO_E_INVALID_MODPARS},
    {"num_ofdm_symbols", "m_NumOfdmSymbols", NURVO_E_NUM_SYMBOLS},
    {"num_plps", "m_Plps", NURVO_E_NUM_PLP},
    {"plps", "m_Plps", NURVO_E_INVALID_MODPARS},
    {"tp_write_opaque", "?m_TpWriteOpaque", NURVO_E_INTERNAL},
    {"tp_write_data", "?m_TpWriteData", NURVO_E_INTERNAL},
    {"read_data_opaque", "?m_pReadDataOpaque", NURVO_E_INTERNAL},
    {"read_data", "?m_pReadDataFunc", NURVO_E_INTERNAL},
    {"spectrum_inversion", "?m_SpectrumInversion", NURVO_E_INTERNAL},
    {"eas_wake_up", "m_EasWakeup", NURVO_E_INVALID_EAS},
    {"bandwidth", "m_Bandwidth", NURVO_E_INVALID_BANDWIDTH},
    {"bootstrap_test_mode", "?m_BootstrapTestMode", NURVO_E_INTERNAL},
    {"bootstrap_q", "?m_BootstrapQ", NURVO_E_INTERNAL},
    {"bootstrap_minor_version", "m_MinorVersion", NURVO_E_INTERNAL},
    {"bootstrap_pn_seed", "?m_BootstrapPnSeed", NURVO_E_INTERNAL},
    {"bootstrap_num_symb", "?m_BootstrapNumSymb", NURVO_E_INTERNAL},
    {"bootstrap_custom_data_enable", "?m_BootstrapCustomDataEnable", NURVO_E_INTERNAL},
    {"bootstrap_custom_data", "?m_BootstrapCustomData", NURVO_E_INTERNAL},
    {"bootstrap_custom_data_len", "?m_BootstrapCustomDataLen", NURVO_E_INTERNAL},
    {"lls_flag", "m_LlsFlag", NURVO_E_INVALID_MODPARS},
    {"time_info_flag", "m_TimeInfoFlag", NURVO_E_INVALID_TIME},
    {"time_sec", "m_TimeSeconds", NURVO_E_INVALID_TIME},
    {"time_nsec", "m_TimeNanoseconds", NURVO_E_INVALID_TIME},
    {"papr", "m_Papr", NURVO_E_INVALID_PAPR},
    {"frame_length_mode", "m_FrameLengthMode", NURVO_E_INVALID_FRAMEMODE},
    {"frame_length", "m_FrameLength", NURVO_E_INVALID_FRAMELENGTH},
    {"l1_basic_mode", "m_L1BasicFecMode", NURVO_E_INVALID_FECMODE},
    {"preamble", "m_PreambleXxxx", NURVO_E_PREAMBLE_PAR_COMBI},
    {"preamble_fft_size", "m_PreambleFftSize", NURVO_E_INVALID_FFTMODE},
    {"preamble_guard_interval", "m_PreambleGuardInterval", NURVO_E_INVALID_GUARD},
    {"preamble_dx", "m_PreamblePilotDx", NURVO_E_PILOT_PATTERN},
    {"preamble_reduced_carriers", "m_PreambleReducedCarriers", NURVO_E_INVALID_CRED},
    {"preamble_frequency_interleaver", "?m_PreambleFrequencyInterleaver", NURVO_E_INTERNAL},
    {"preamble_block_interleaver", "?m_PreambleBlockInterleaver", NURVO_E_INTERNAL},
    {"l1_detail_fec_type", "m_L1DetailFecMode", NURVO_E_INVALID_FECMODE},
    {"l1_detail_additional_parity_mode", "m_L1DetailAddParity", NURVO_E_INVALID_PARITY},
    {"txid_injection_level_code", "m_TxIdInjectLevelCode", NURVO_E_INVALID_TXID_INJ},
    {"txid_address", "m_TxIdAddress", NURVO_E_INVALID_TXID},
    {"l1_detail_reserved_size", "?m_L1DetailReservedSize", NURVO_E_INTERNAL},
    {"l1_dummy", "?m_L1Dummy", NURVO_E_INTERNAL},
    {"num_subframes", "m_Subframes", NURVO_E_NUM_SUBFRAMES},
    {"subframes", "m_Subframes", NURVO_E_INVALID_MODPARS},
    {"l1d_version", "m_L1DetailVersion", NURVO_E_INVALID_BONDING},
    {"num_rf", "m_NumRf", NURVO_E_INVALID_BONDING},
    {"bonded_bsid", "m_BondedBsId", NURVO_E_INVALID_BONDING},
};

// Both bounds are allowed values: In(12, 1, 12) is true and In(0, 1, 12) is false.
bool In(int v, int lo, int hi)
{
    return v >= lo && v <= hi;
}

} // namespace

//-- PLP

void KyAtsc3PlpPars::Init(int id)
{
    // Stored unchecked; CheckValidity later wants 0 to 63.
    m_Id = id;
    m_LlsFlag = false;
    m_Layer = 0;
    m_Modulation = 0;
    // Value 7 is NURVO_ATSC3_COD_9_15 in the XML names; the valid range is 0 to 11.
    m_CodeRate = 7;
    m_FecCodeLength = 1;
    m_FecOuterCode = 0;
    m_LdmInjectLevel = 0;
    m_CounterMode = false;
    m_PlpType = 0;
    // Zero passes while m_PlpType is 0. Switching a core layer PLP to type 1 means setting both
    // subslice values too, because CheckValidity then wants at least 1 for each.
    m_NumSubslices = 0;
    m_SubsliceInterval = 0;
    m_TiMode = 0;
    m_CtiDepth = 0;
    m_TiExtInterleaving = false;
    m_HtiInterSubframe = false;
    // CheckValidity reads the HTI counts just for m_TiMode 2, where 0 is refused. A caller who
    // selects that mode must fill in m_HtiNumTiBlocks, m_HtiNumFecBlocksMax and m_HtiNumFecBlocks.
    m_HtiNumTiBlocks = 0;
    m_HtiNumFecBlocksMax = 0;
    m_HtiCellInterleaver = false;
    m_NumChannelBonded = 0;
    // Entry 0 alone is reset. The others keep what they held, which goes unread by IsEqual and
    // CheckValidity while m_NumChannelBonded is 0.
    m_BondedRfId[0] = 0;
    m_CoreLayerPlpId = 0;
    m_HtiNumFecBlocks = 0;
    // CheckValidity has no range test of its own for m_PlpSize and m_PlpStart, so a -1 here is
    // left to the conversion and the kit.
    m_PlpSize = -1;
    m_PlpStart = -1;
}

// Compares the plain members first and then the bonded RF ids in use. Stale ids beyond the bonded
// count do not make two PLPs differ.
bool KyAtsc3PlpPars::IsEqual(const KyAtsc3PlpPars& o) const
{
    if (m_Id != o.m_Id || m_LlsFlag != o.m_LlsFlag || m_Layer != o.m_Layer
        || m_Modulation != o.m_Modulation || m_CodeRate != o.m_CodeRate
        || m_FecCodeLength != o.m_FecCodeLength || m_FecOuterCode != o.m_FecOuterCode
        || m_LdmInjectLevel != o.m_LdmInjectLevel || m_CounterMode != o.m_CounterMode
        || m_PlpType != o.m_PlpType || m_NumSubslices != o.m_NumSubslices
        || m_SubsliceInterval != o.m_SubsliceInterval || m_TiMode != o.m_TiMode
        || m_CtiDepth != o.m_CtiDepth || m_TiExtInterleaving != o.m_TiExtInterleaving
        || m_HtiInterSubframe != o.m_HtiInterSubframe || m_HtiNumTiBlocks != o.m_HtiNumTiBlocks
        || m_HtiNumFecBlocksMax != o.m_HtiNumFecBlocksMax
        || m_HtiCellInterleaver != o.m_HtiCellInterleaver
        || m_NumChannelBonded != o.m_NumChannelBonded || m_CoreLayerPlpId != o.m_CoreLayerPlpId
        || m_HtiNumFecBlocks != o.m_HtiNumFecBlocks || m_PlpSize != o.m_PlpSize
        || m_PlpStart != o.m_PlpStart)
        return false;
    // Entries 0 to the bonded count, within the array.
    int last = m_NumChannelBonded > 7 ? 7 : m_NumChannelBonded;
    // Both counts are known to be equal here, so one limit serves both objects. A count of 2
    // compares entries 0, 1 and 2; a count of 0 compares none, as the first half of the condition
    // stops the loop before entry 0.
    for (int i = 0; m_NumChannelBonded > 0 && i <= last; i++)
        if (m_BondedRfId[i] != o.m_BondedRfId[i])
            return false;
    return true;
}

//-- Subframe

void KyAtsc3SubframePars::Init()
{
    // With m_Miso at 0 CheckValidity skips the two members after it; their defaults 2 and 0 are
    // values it accepts once m_Miso is set.
    m_Miso = 0;
    m_MisoNumTx = 2;
    m_MisoTxIndex = 0;
    m_FftSize = 0;
    m_ReducedCarriers = 0;
    // Guard intervals run from 1 to 12, so 0 would not be a valid default.
    m_GuardInterval = 5;
    m_PilotPattern = 1;
    m_PilotBoost = 4;
    m_SbsFirst = false;
    m_SbsLast = true;
    m_NumOfdmSymbols = 72;
    m_FreqInterleaver = false;
    // Leaves the subframe without PLPs, which CheckValidity refuses; the caller has to add at
    // least one.
    m_Plps.clear();
}

// The vector comparison checks the number of PLPs and then each pair in order, so the same PLPs in
// another order make the subframes unequal.
bool KyAtsc3SubframePars::IsEqual(const KyAtsc3SubframePars& o) const
{
    return m_Miso == o.m_Miso && m_MisoNumTx == o.m_MisoNumTx && m_MisoTxIndex == o.m_MisoTxIndex
           && m_FftSize == o.m_FftSize && m_ReducedCarriers == o.m_ReducedCarriers
           && m_GuardInterval == o.m_GuardInterval && m_PilotPattern == o.m_PilotPattern
           && m_PilotBoost == o.m_PilotBoost && m_SbsFirst == o.m_SbsFirst
           && m_SbsLast == o.m_SbsLast && m_NumOfdmSymbols == o.m_NumOfdmSymbols
           && m_FreqInterleaver == o.m_FreqInterleaver && m_Plps == o.m_Plps;
}

//-- Parameter set

void KyAtsc3Pars::Init()
{
    // An initialised set is not yet valid: its frame values pass the range tests, but without
    // subframes CheckValidity stops at m_Subframes with NURVO_E_NUM_SUBFRAMES.
    m_Bandwidth = 0;
    m_MinorVersion = 0;
    m_EasWakeup = 0;
    m_PreambleFftSize = 0;
    m_PreambleGuardInterval = 5;
    m_PreamblePilotDx = 0;
    m_PreambleReducedCarriers = 0;
    m_L1BasicFecMode = 1;
    m_L1DetailFecMode = 1;
    m_L1DetailAddParity = 0;
    m_L1DetailVersion = 0;
    m_TxIdInjectLevelCode = 0;
    m_TxIdAddress = 0;
    m_TimeInfoFlag = 0;
    m_TimeSeconds = 0;
    m_TimeNanoseconds = 0;
    m_LlsFlag = false;
    m_Papr = 0;
    // Mode 1 goes with a frame length of exactly 0, mode 0 with 10 to 1000, so the two have to be
    // changed together.
    m_FrameLengthMode = 1;
    m_FrameLength = 0;
    // m_BondedBsId is not cleared. With m_NumRf at 0 neither the comparison nor the check reads
    // its entries.
    m_NumRf = 0;
    m_BsId = 0;
    m_Subframes.clear();
    m_NumPlpInputs = 0;
    // Resets all 64 records, not just those in use, so raising m_NumPlpInputs later brings in
    // records initialised with their index and ALP, the type CheckValidity requires.
    for (int k = 0; k < 64; k++)
        m_PlpInputs[k].Init(k, KyPlpInpPars::ALP);
    m_VirtOutput.Init();
    m_TestPoint.Init();
}

// Adds one PLP to one subframe and sets the input count to match, since CheckValidity wants at
// least one input and no more inputs than PLPs.
void KyAtsc3Pars::SetDefaultPars()
{
    Init();
    KyAtsc3SubframePars subframe;
    subframe.m_Plps.push_back(KyAtsc3PlpPars());
    // push_back copies the subframe, so the PLP has to be added before this call; a later change
    // to the local object would not reach the set.
    m_Subframes.push_back(subframe);
    m_NumPlpInputs = 1;
}

// Leaves at the first difference, testing the scalar members before the subframe tree. m_NumRf is
// among them, so the loop below can use one count for both sets.
bool KyAtsc3Pars::IsEqual(const KyAtsc3Pars& o) const
{
    if (m_Bandwidth != o.m_Bandwidth || m_MinorVersion != o.m_MinorVersion
        || m_EasWakeup != o.m_EasWakeup || m_PreambleFftSize != o.m_PreambleFftSize
        || m_PreambleGuardInterval != o.m_PreambleGuardInterval
        || m_PreamblePilotDx != o.m_PreamblePilotDx
        || m_PreambleReducedCarriers != o.m_PreambleReducedCarriers
        || m_L1BasicFecMode != o.m_L1BasicFecMode || m_L1DetailFecMode != o.m_L1DetailFecMode
        || m_L1DetailAddParity != o.m_L1DetailAddParity
        || m_L1DetailVersion != o.m_L1DetailVersion || m_TimeInfoFlag != o.m_TimeInfoFlag
        || m_TimeSeconds != o.m_TimeSeconds || m_TimeNanoseconds != o.m_TimeNanoseconds
        || m_LlsFlag != o.m_LlsFlag || m_Papr != o.m_Papr
        || m_FrameLengthMode != o.m_FrameLengthMode || m_FrameLength != o.m_FrameLength
        || m_BsId != o.m_BsId || m_NumRf != o.m_NumRf)
        return false;
    // The cap keeps the index inside the 7 identifiers even for a set that was never checked: an
    // m_NumRf of 9 compares entries 0 to 6. Unlike with the RF ids of a PLP, the entry at the
    // count itself is not in use.
    int bonded = m_NumRf > 7 ? 7 : m_NumRf;
    for (int i = 0; i < bonded; i++)
        if (m_BondedBsId[i] != o.m_BondedBsId[i])
            return false;
    return m_Subframes == o.m_Subframes;
}

// Returns at the first problem, with the member's name and the indexes that lead to it. The tests
// run from frame to subframe to PLP, and later ones build on earlier ones, so their order matters.
// The kit is called last, for a set that has passed the tests made here.
NURVO_RESULT KyAtsc3Pars::CheckValidity(std::string& member, int& subframeIdx, int& plpIdx,
                                        int& thirdIdx)
{
    member.clear();
    // An index of -1 says that no subframe, PLP or third item is concerned, as with a bad
    // m_Bandwidth.
    subframeIdx = plpIdx = thirdIdx = -1;
    // Stores the name and hands the code straight back, so a failing test needs just one return
    // statement.
    auto fail = [&member](const char* name, NURVO_RESULT code) {
        member = name;
        return code;
    };
    // A range test written as data, with both limits allowed. Rows run from top to bottom, so the
    // first one out of range decides which member is reported.
    struct Check
    {
        int value;
        int lo;
        int hi;
        const char* name;
        NURVO_RESULT code;
    };
    // m_NumRf has to be tested in this first table: the loop after it indexes m_BondedBsId up to
    // that count, and 7 is the number of identifiers the array holds.
    const Check frame[] = {
        {m_Bandwidth, 0, 2, "m_Bandwidth", NURVO_E_INVALID_BANDWIDTH},
        {m_MinorVersion, 0, 7, "m_MinorVersion", NURVO_E_INVALID_VERSION},
        {m_EasWakeup, 0, 3, "m_EasWakeup", NURVO_E_INVALID_EAS},
        {m_L1BasicFecMode, 1, 5, "m_L1BasicFecMode", NURVO_E_INVALID_FECMODE},
        {m_PreambleFftSize, 0, 2, "m_PreambleFftSize", NURVO_E_INVALID_FFTMODE},
        {m_PreambleGuardInterval, 1, 12, "m_PreambleGuardInterval", NURVO_E_INVALID_GUARD},
        {m_PreamblePilotDx, 0, 7, "m_PreamblePilotDx", NURVO_E_PILOT_PATTERN},
        {m_PreambleReducedCarriers, 0, 4, "m_PreambleReducedCarriers", NURVO_E_INVALID_CRED},
        {m_L1DetailFecMode, 1, 7, "m_L1DetailFecMode", NURVO_E_INVALID_FECMODE},
        {m_L1DetailAddParity, 0, 2, "m_L1DetailAddParity", NURVO_E_INVALID_PARITY},
        {m_L1DetailVersion, 0, 1, "m_L1DetailVersion", NURVO_E_INVALID_VERSION},
        {m_NumRf, 0, 7, "m_NumRf", NURVO_E_INVALID_FREQ},
        {m_BsId, 0, 65535, "m_BsId", NURVO_E_INVALID_BSID},
    };
    for (const Check& c : frame)
        if (!In(c.value, c.lo, c.hi))
            return fail(c.name, c.code);
    for (int i = 0; i < m_NumRf; i++)
        if (!In(m_BondedBsId[i], 0, 65535))
            return fail("m_BondedBsId", NURVO_E_INVALID_BSID);
    const Check frame2[] = {
        {m_TimeInfoFlag, 0, 3, "m_TimeInfoFlag", NURVO_E_INVALID_TIME},
        {m_Papr, 0, 3, "m_Papr", NURVO_E_INVALID_PAPR},
        {m_TxIdInjectLevelCode, 0, 13, "m_TxIdInjectLevelCode", NURVO_E_INVALID_TXID_INJ},
        {m_TxIdAddress, 0, 8191, "m_TxIdAddress", NURVO_E_INVALID_TXID},
        {m_FrameLengthMode, 0, 1, "m_FrameLengthMode", NURVO_E_INVALID_FRAMEMODE},
    };
    for (const Check& c : frame2)
        if (!In(c.value, c.lo, c.hi))
            return fail(c.name, c.code);
    // Mode 1 with a length of 100 fails here, and so does mode 0 with a length of 0.
    if (m_FrameLengthMode == 1 ? m_FrameLength != 0 : !In(m_FrameLength, 10, 1000))
        return fail("m_FrameLength", NURVO_E_INVALID_FRAMEMODE);
    if (m_Subframes.empty() || m_Subframes.size() > 256)
        return fail("m_Subframes", NURVO_E_NUM_SUBFRAMES);

    // Summed over the frame, because the limit of 64 in each subframe does not bound the total:
    // two subframes of 40 PLPs pass one by one and fail together with 80.
    size_t totalPlps = 0;
    for (size_t i = 0; i < m_Subframes.size(); i++)
    {
        const KyAtsc3SubframePars& sf = m_Subframes[i];
        // Set before the tests, so that a failure below points to this subframe.
        subframeIdx = static_cast<int>(i);
        if (!In(sf.m_Miso, 0, 2))
            return fail("m_Miso", NURVO_E_INVALID_MISO);
        if (sf.m_Miso != 0)
        {
            if (!In(sf.m_MisoNumTx, 2, 4))
                return fail("m_MisoNumTx", NURVO_E_INVALID_MISO);
            // The index counts from 0, so its upper limit follows from the number just tested:
            // with 3 transmitters, 0 to 2 pass.
            if (!In(sf.m_MisoTxIndex, 0, sf.m_MisoNumTx - 1))
                return fail("m_MisoTxIndex", NURVO_E_INVALID_MISO);
        }
        const Check sub[] = {
            {sf.m_FftSize, 0, 2, "m_FftSize", NURVO_E_INVALID_FFTMODE},
            {sf.m_ReducedCarriers, 0, 4, "m_ReducedCarriers", NURVO_E_INVALID_CRED},
            {sf.m_GuardInterval, 1, 12, "m_GuardInterval", NURVO_E_INVALID_GUARD},
            {sf.m_PilotPattern, 0, 15, "m_PilotPattern", NURVO_E_PILOT_PATTERN},
            {sf.m_PilotBoost, 0, 4, "m_PilotBoost", NURVO_E_PILOT_BOOST},
            {sf.m_NumOfdmSymbols, 4, 2048, "m_NumOfdmSymbols", NURVO_E_NUM_SYMBOLS},
        };
        for (const Check& c : sub)
            if (!In(c.value, c.lo, c.hi))
                return fail(c.name, c.code);
        if (sf.m_Plps.empty() || sf.m_Plps.size() > 64)
            return fail("m_Plps", NURVO_E_NUM_PLP);
        totalPlps += sf.m_Plps.size();
        for (size_t j = 0; j < sf.m_Plps.size(); j++)
        {
            const KyAtsc3PlpPars& plp = sf.m_Plps[j];
            plpIdx = static_cast<int>(j);
            const Check plpChecks[] = {
                {plp.m_Id, 0, 63, "m_Id", NURVO_E_PLP_ID},
                {plp.m_Layer, 0, 1, "m_Layer", NURVO_E_INVALID_LAYER},
                {plp.m_Modulation, 0, 5, "m_Modulation", NURVO_E_INVALID_CONSTEL},
                {plp.m_CodeRate, 0, 11, "m_CodeRate", NURVO_E_INVALID_CODERATE},
                {plp.m_FecCodeLength, 0, 1, "m_FecCodeLength", NURVO_E_INVALID_FECTYPE},
                {plp.m_FecOuterCode, 0, 2, "m_FecOuterCode", NURVO_E_INVALID_FECTYPE},
                {plp.m_LdmInjectLevel, 0, 30, "m_LdmInjectLevel", NURVO_E_INVALID_LDM_LEVEL},
                {plp.m_PlpType, 0, 1, "m_PlpType", NURVO_E_INVALID_PLP_TYPE},
            };
            for (const Check& c : plpChecks)
                if (!In(c.value, c.lo, c.hi))
                    return fail(c.name, c.code);
            // Subslice values are tested for type 1 PLPs of the core layer alone; an enhanced
            // layer PLP passes with zeros.
            if (plp.m_PlpType == 1 && plp.m_Layer == 0)
            {
                if (!In(plp.m_NumSubslices, 1, 16384))
                    return fail("m_NumSubslices", NURVO_E_NUM_SUBSLICES);
                if (!In(plp.m_SubsliceInterval, 1, 16777215))
                    return fail("m_SubsliceInterval", NURVO_E_SUBSLICE_INTERVAL);
            }
            if (!In(plp.m_TiMode, 0, 2))
                return fail("m_TiMode", NURVO_E_INVALID_TIME_IL);
            if (!In(plp.m_CtiDepth, 0, 3))
                return fail("m_CtiDepth", NURVO_E_INVALID_TIME_IL);
            // Mode 2 is NURVO_ATSC3_TIMODE_HTI in the XML names. It needs its counts filled in; in
            // the other modes the two HTI flags must be off, while leftover counts are ignored.
            bool hti = plp.m_TiMode == 2;
            if (hti)
            {
                if (!In(plp.m_HtiNumTiBlocks, 1, 16))
                    return fail("m_HtiNumTiBlocks", NURVO_E_INVALID_HTI_PARS);
                if (!In(plp.m_HtiNumFecBlocksMax, 1, 4096))
                    return fail("m_HtiNumFecBlocksMax", NURVO_E_INVALID_HTI_PARS);
            }
            else
            {
                if (plp.m_HtiInterSubframe)
                    return fail("m_HtiInterSubframe", NURVO_E_INVALID_HTI_PARS);
                if (plp.m_HtiCellInterleaver)
                    return fail("m_HtiCellInterleaver", NURVO_E_INVALID_HTI_PARS);
            }
            // A PLP cannot bond more channels than the frame has. As m_NumRf is at most 7, the
            // loop below reads no further than entry 7.
            if (!In(plp.m_NumChannelBonded, 0, m_NumRf))
                return fail("m_NumChannelBonded", NURVO_E_INVALID_BONDING);
            // Reads one entry more than the count: 1 bonded channel means entries 0 and 1, while 0
            // means none.
            for (int k = 0; plp.m_NumChannelBonded > 0 && k <= plp.m_NumChannelBonded; k++)
                if (!In(plp.m_BondedRfId[k], 0, 7))
                    return fail("m_BondedRfId", NURVO_E_INVALID_BONDING);
            if (!In(plp.m_CoreLayerPlpId, 0, 63))
                return fail("m_CoreLayerPlpId", NURVO_E_PLP_ID);
            // An enhanced layer PLP needs its core PLP in the same subframe. With m_CoreLayerPlpId
            // 3, some PLP of this subframe must have id 3 and layer 0; one in another subframe
            // does not count.
            if (plp.m_Layer == 1)
            {
                bool found = false;
                for (const KyAtsc3PlpPars& other : sf.m_Plps)
                    found = found || (other.m_Id == plp.m_CoreLayerPlpId && other.m_Layer == 0);
                if (!found)
                    return fail("m_CoreLayerPlpId", NURVO_E_INVALID_PLP_REF);
            }
            if (hti && !In(plp.m_HtiNumFecBlocks, 1, 4096))
                return fail("m_HtiNumFecBlocks", NURVO_E_INVALID_HTI_PARS);
        }
    }
    // Counts list entries, not distinct ids, so id 0 used in two subframes counts twice. This
    // return leaves member empty.
    if (totalPlps < 1 || totalPlps > 64)
        return NURVO_E_NUM_PLP;
    // The upper bound also keeps k below 64 in the next loop, the number of records Init sets up
    // in m_PlpInputs.
    if (m_NumPlpInputs < 1 || static_cast<size_t>(m_NumPlpInputs) > totalPlps)
        return fail("m_NumPlpInputs", NURVO_E_NUM_PLP_INPUTS);
    for (int k = 0; k < m_NumPlpInputs; k++)
    {
        if (m_PlpInputs[k].m_DataType != KyPlpInpPars::ALP)
            return fail("m_DataType", NURVO_E_INVALID_INP_TYPE);
        if (m_PlpInputs[k].m_BigTsSplit.m_Enabled)
            return fail("m_BigTsSplit", NURVO_E_INVALID_MODPARS);
    }

    // The kit's validation of the converted parameters.
    auto model = std::make_unique<ModPars>();
    // The last argument is the set itself. The model stays in scope until the kit has read the
    // record fetched from it.
    model->SetModControl(69, -1, -1, -1, this);
    RvModulatorPars* block = model->pRvPars();
    if (block == nullptr)
        return NURVO_E_INVALID_PARS;
    // Starts without a position or a name, so a failure the kit does not describe gives indexes of
    // -1 and matches no table row.
    RvAtsc3Error error = {-1, -1, -1, {0}};
    int result = -1;
    try
    {
        result = atsc3_validate_params(nullptr, &error, static_cast<RvAtsc3Pars*>(block->params));
    }
    catch (...)
    {
        // An exception counts as a plain failure. Clearing the name keeps a partly written one out
        // of the lookup, so the result is NURVO_E_INVALID_MODPARS.
        result = -1;
        error.field[0] = '\0';
    }
    if (result >= 0)
        return NURVO_OK;
    // The kit's position replaces the indexes that the loops above left behind.
    subframeIdx = error.subframe;
    plpIdx = error.plp;
    thirdIdx = error.third;
    // Told apart before the lookup, since this result is reported without naming a member.
    if (result == -2)
        return NURVO_E_PLP_COLLISION;
    // strcmp needs a terminator even if the kit filled the whole field.
    error.field[sizeof(error.field) - 1] = '\0';
    for (const ErrorRow& row : ATSC3_RVPARS_ERROR_TABLE)
        if (std::strcmp(row.m_KitField, error.field) == 0)
            return fail(row.m_Member, row.m_Result);
    // A field without a row is a failed validation, not an attach state.
    return NURVO_E_INVALID_MODPARS;
}

// Drops the member name. The shorter forms below drop the indexes as well, but they all end in the
// full check, kit call included.
NURVO_RESULT KyAtsc3Pars::CheckValidity(int& subframeIdx, int& plpIdx, int& thirdIdx)
{
    std::string member;
    return CheckValidity(member, subframeIdx, plpIdx, thirdIdx);
}

NURVO_RESULT KyAtsc3Pars::CheckValidity(int& subframeIdx, int& plpIdx)
{
    int thirdIdx = -1;
    return CheckValidity(subframeIdx, plpIdx, thirdIdx);
}

NURVO_RESULT KyAtsc3Pars::CheckValidity()
{
    int subframeIdx = -1;
    int plpIdx = -1;
    return CheckValidity(subframeIdx, plpIdx);
}

// Converts the set a second time, because CheckValidity hands out no kit record. info is written
// after the last possible failure, so on an error the caller's values stay as they were.
NURVO_RESULT KyAtsc3Pars::GetParamInfo(KyAtsc3ParamInfo& info)
{
    NURVO_RESULT r = CheckValidity();
    if (r != NURVO_OK)
        return r;
    auto model = std::make_unique<ModPars>();
    model->SetModControl(69, -1, -1, -1, this);
    RvModulatorPars* block = model->pRvPars();
    if (block == nullptr)
        return NURVO_E_INVALID_PARS;
    auto* params = static_cast<RvAtsc3Pars*>(block->params);
    // The kit delivers its results through plain pointers, so the arrays are sized from the
    // converted record first and must not be resized once their addresses are stored.
    std::vector<RvAtsc3SubframeInfo> subframes(static_cast<size_t>(params->num_subframes));
    std::vector<std::vector<RvAtsc3PlpInfo>> plps(subframes.size());
    for (size_t s = 0; s < subframes.size(); s++)
    {
        plps[s].resize(static_cast<size_t>(params->subframes[s].num_plps));
        subframes[s].plps = plps[s].data();
    }
    // The order counts: run after the assignment below, memset would wipe the subframes pointer.
    RvAtsc3Info kit;
    std::memset(&kit, 0, sizeof(kit));
    kit.subframes = subframes.data();
    int result = -1;
    try
    {
        // Asks for the results and passes no error record, as an invalid set was already turned
        // away above.
        result = atsc3_validate_params(&kit, nullptr, params);
    }
    catch (...)
    {
        result = -1;
    }
    if (result < 0)
        return NURVO_E_INVALID_MODPARS;
    info.m_L1BasicCells = kit.l1_basic_cells;
    info.m_L1DetailCells = kit.l1_detail_cells;
    info.m_L1DetailBytes = kit.l1_detail_bytes;
    info.m_NumPreambleSymbols = kit.num_preamble_symbols;
    info.m_FirstPreambleCells = kit.first_preamble_cells;
    info.m_PreambleCells = kit.preamble_cells;
    info.m_PreambleDataCells = kit.preamble_data_cells;
    info.m_FrameLengthSamples = kit.frame_length_samples;
    // A caller may pass the same info again; without this, the subframes of the earlier call would
    // stay in front of the new ones.
    info.m_Subframes.clear();
    for (size_t s = 0; s < subframes.size(); s++)
    {
        KyAtsc3SubframeInfo si;
        si.m_NumDataCells = subframes[s].num_data_cells;
        si.m_SymbolCells = subframes[s].symbol_cells;
        si.m_SbsCells = subframes[s].sbs_cells;
        for (const RvAtsc3PlpInfo& p : plps[s])
        {
            KyAtsc3PlpInfo pi;
            // Rates arrive as a fraction a/b. A denominator of 0 or less gives 0 instead of a
            // division by zero.
            pi.m_FecBlockRate = p.fec_block_rate.b > 0
                                    ? static_cast<int>(KyFraction(p.fec_block_rate.a, p.fec_block_rate.b).Round())
                                    : 0;
            // Bytes become bits before the rounding: 1000/3 bytes give 8000/3, about 2666.7, where
            // rounding first would give 8 x 333 = 2664.
            pi.m_BitRate = p.byte_rate.b > 0
                               ? static_cast<int>(KyFraction(8 * p.byte_rate.a, p.byte_rate.b).Round())
                               : 0;
            si.m_Plps.push_back(pi);
        }
        info.m_Subframes.push_back(si);
    }
    return NURVO_OK;
}

// Once the pointers are accepted, the set is filled even if the final check fails, so the caller
// gets the values together with the verdict. What the set held before is lost.
NURVO_RESULT KyAtsc3ParsFromRvPars(RvAtsc3Pars* rv, KyAtsc3Pars* pars)
{
    if (rv == nullptr || pars == nullptr)
        return NURVO_E_INVALID_ARG;
    KyAtsc3Pars& p = *pars;
    // Gives members that are not read from the kit record, such as the input records and the
    // virtual output, their defaults.
    p.Init();
    p.m_Bandwidth = rv->bandwidth;
    p.m_MinorVersion = rv->bootstrap_minor_version;
    p.m_EasWakeup = rv->eas_wake_up;
    p.m_PreambleFftSize = rv->preamble_fft_size;
    p.m_PreambleGuardInterval = rv->preamble_guard_interval;
    p.m_PreamblePilotDx = rv->preamble_dx;
    p.m_PreambleReducedCarriers = rv->preamble_reduced_carriers;
    p.m_L1BasicFecMode = rv->l1_basic_mode;
    p.m_L1DetailFecMode = rv->l1_detail_fec_type;
    p.m_L1DetailAddParity = rv->l1_detail_additional_parity_mode;
    p.m_L1DetailVersion = rv->l1d_version;
    p.m_TxIdInjectLevelCode = rv->txid_injection_level_code;
    p.m_TxIdAddress = rv->txid_address;
    p.m_TimeInfoFlag = rv->time_info_flag;
    p.m_TimeSeconds = rv->time_sec;
    p.m_TimeNanoseconds = rv->time_nsec;
    p.m_LlsFlag = rv->lls_flag != 0;
    p.m_Papr = rv->papr;
    p.m_FrameLengthMode = rv->frame_length_mode;
    p.m_FrameLength = rv->frame_length;
    // Copied without a limit so that CheckValidity can refuse it: 9 copies just 7 identifiers
    // below, but stays 9 here and is out of range.
    p.m_NumRf = rv->num_rf;
    // At most the 7 identifiers the record holds.
    int bonded = rv->num_rf < 0 ? 0 : rv->num_rf > 7 ? 7 : rv->num_rf;
    for (int i = 0; i < bonded; i++)
        p.m_BondedBsId[i] = rv->bonded_bsid[i];
    p.m_BsId = rv->bsid;
    // A null array or a negative count gives an empty list, which the check at the end reports as
    // NURVO_E_NUM_SUBFRAMES unless a frame value fails first.
    int numSubframes = rv->subframes == nullptr || rv->num_subframes < 0 ? 0 : rv->num_subframes;
    p.m_Subframes.resize(static_cast<size_t>(numSubframes));
    int total = 0;
    for (int s = 0; s < numSubframes; s++)
    {
        const RvAtsc3Subframe& ks = rv->subframes[s];
        KyAtsc3SubframePars& sf = p.m_Subframes[static_cast<size_t>(s)];
        sf.m_Miso = ks.miso;
        sf.m_MisoNumTx = ks.miso_m;
        sf.m_MisoTxIndex = ks.miso_index;
        sf.m_FftSize = ks.fft_size;
        sf.m_ReducedCarriers = ks.reduced_carriers;
        sf.m_GuardInterval = ks.guard_interval;
        sf.m_PilotPattern = ks.pilot_pattern;
        sf.m_PilotBoost = ks.pilot_boost;
        // Kit flags are integers; a value other than 0 counts as true.
        sf.m_SbsFirst = ks.sbs_first != 0;
        sf.m_SbsLast = ks.sbs_last != 0;
        sf.m_NumOfdmSymbols = ks.num_ofdm_symbols;
        sf.m_FreqInterleaver = ks.frequency_interleaver != 0;
        // Makes sure that just the kit's PLPs end up in the list, whatever a new subframe starts
        // with.
        sf.m_Plps.clear();
        int numPlps = ks.plps == nullptr || ks.num_plps < 0 ? 0 : ks.num_plps;
        for (int j = 0; j < numPlps; j++)
        {
            const RvAtsc3Plp& kp = ks.plps[j];
            KyAtsc3PlpPars plp;
            plp.m_Id = kp.plp_id;
            // The kit's slt_exist feeds m_LlsFlag, the same pairing as in the error table.
            plp.m_LlsFlag = kp.slt_exist != 0;
            plp.m_Layer = kp.plp_layer;
            plp.m_Modulation = kp.mod;
            plp.m_CodeRate = kp.coderate;
            plp.m_FecCodeLength = kp.inner_code_length;
            plp.m_FecOuterCode = kp.outer_code_type;
            plp.m_LdmInjectLevel = kp.ldm_injection_level;
            plp.m_CounterMode = kp.counter_mode != 0;
            plp.m_PlpType = kp.plp_type;
            plp.m_NumSubslices = kp.num_subslices;
            plp.m_SubsliceInterval = kp.subslice_interval;
            plp.m_TiMode = kp.ti_mode;
            plp.m_CtiDepth = kp.ci_depth;
            plp.m_TiExtInterleaving = kp.ti_extended_interleaving != 0;
            plp.m_HtiInterSubframe = kp.hti_inter_subframe != 0;
            plp.m_HtiNumTiBlocks = kp.hti_num_ti_blocks;
            plp.m_HtiNumFecBlocksMax = kp.hti_num_fec_blocks_max;
            plp.m_HtiCellInterleaver = kp.hti_cell_interleaver != 0;
            plp.m_NumChannelBonded = kp.num_channel_bonded;
            // Copies the whole array whatever the bonded count is, so the kit's array must be at
            // least as large as the member.
            std::memcpy(plp.m_BondedRfId, kp.bonded_rf_id, sizeof(plp.m_BondedRfId));
            plp.m_CoreLayerPlpId = kp.core_layer_plp_id;
            plp.m_PlpSize = kp.plp_size;
            plp.m_HtiNumFecBlocks = kp.hti_num_fec_blocks;
            plp.m_PlpStart = kp.plp_start;
            sf.m_Plps.push_back(plp);
        }
        total += numPlps;
    }
    // One input for each PLP: subframes with 1 and 3 PLPs give 4. A total above 64 is refused by
    // CheckValidity before it looks at an input record.
    p.m_NumPlpInputs = total;
    return p.CheckValidity();
}
