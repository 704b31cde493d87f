// Signalling of the host demodulation: the kit's TPS, layer-1 descriptions,
// ISDB-T parameters, mode-adaptation data, DAB ensemble and transmitter
// identification converted into the public records. Every kit call and
// every release of kit memory runs under the engine lock; the records are
// filled outside it.
#include "SoftModem/SoftDemodulation.h"

#include "Xp/Xp.h"

#include <dvbmd_demod.h>

#include <algorithm>

namespace {

// Kit value v mapped through table (index = kit value); -1 outside it.
template <size_t N>
int MapKit(int v, const int (&table)[N])
{
    // N is deduced from the array, so the bound follows the table. With the five-entry rate table
    // of GetDvbTTpsInfo, 4 gives 6 and 5 gives -1.
    return v >= 0 && static_cast<size_t>(v) < N ? table[v] : -1;
}

// Reads count bits from index first as one number, most significant bit first. Each array element
// holds a single bit and any non-zero element counts as 1, so the elements 0, 1, 1, 1, 1, 1 give
// 31.
int TpsBits(const unsigned char* bits, int first, int count)
{
    int v = 0;
    for (int b = first; b < first + count; ++b)
        v = v * 2 + (bits[b] != 0 ? 1 : 0);
    return v;
}

// Bits 48 and 49 become two independent flags that add up: both set gives 0x300000, neither gives
// 0.
int DvbhSignalling(const unsigned char* bits)
{
    return (bits[48] != 0 ? 0x100000 : 0) + (bits[49] != 0 ? 0x200000 : 0);
}

// The values are passed on as the kit holds them, without mapping to other constants. The record
// is a copy, so it outlives the kit's PLP array.
KyDvbT2DemodL1PostPlp ToRecord(const RvDvbT2L1Plp& k)
{
    KyDvbT2DemodL1PostPlp p;
    p.m_PlpId = k.plp_id;
    p.m_PlpType = k.plp_type;
    p.m_PlpPayloadType = k.payload_type;
    p.m_FfFlag = k.ff_flag;
    p.m_FirstRfIdx = k.first_rf_idx;
    p.m_FirstFrameIdx = k.first_frame_idx;
    p.m_PlpGroupId = k.group_id;
    p.m_PlpCod = k.cod;
    p.m_PlpMod = k.mod;
    p.m_PlpRotation = k.rotation;
    p.m_PlpFecType = k.fec_type;
    p.m_PlpNumBlocksMax = k.num_blocks_max;
    p.m_FrameInterval = k.frame_interval;
    p.m_TimeIlLength = k.time_il_length;
    p.m_TimeIlType = k.time_il_type;
    p.m_InBandAFlag = k.in_band_a;
    p.m_InBandBFlag = k.in_band_b;
    p.m_Reserved1 = k.reserved1;
    p.m_PlpMode = k.plp_mode;
    p.m_StaticFlag = k.static_flag;
    p.m_StaticPaddingFlag = k.static_padding;
    return p;
}

// Fills a whole T2 record from the kit's description. Each list is cleared before it is filled, so
// a caller can pass the same record again without entries piling up. ConvertL1 frees the
// description afterwards, so the record must not keep pointers into it.
void ToRecord(const RvDvbT2L1& k, KyDvbT2DemodL1Data& d)
{
    // P1 is marked valid without a test, because this code runs only when the kit returned a
    // description. L1-pre and L1-post have validity flags of their own below.
    d.m_P1.m_Valid = true;
    d.m_P1.m_FftMode = k.fft_size;
    d.m_P1.m_Miso = k.miso;
    d.m_P1.m_Fef = k.fef;
    d.m_P1.m_T2Profile = k.t2_profile;

    KyDvbT2DemodL1Pre& pre = d.m_L1Pre;
    // The fields that follow are copied whatever this flag says, so a reader has to check m_Valid
    // before using them. The same holds for the L1-post.
    pre.m_Valid = k.l1pre_valid != 0;
    pre.m_StreamType = k.stream_type;
    pre.m_BwExt = k.bw_ext;
    pre.m_S1 = k.s1;
    pre.m_S2 = k.s2;
    pre.m_L1Repetition = k.l1_repetition;
    pre.m_GuardInterval = k.guard_interval;
    pre.m_Papr = k.papr;
    pre.m_L1Mod = k.l1_mod;
    pre.m_L1Cod = k.l1_cod;
    pre.m_L1FecType = k.l1_fec_type;
    pre.m_L1PostSize = k.l1_post_size;
    pre.m_L1PostInfoSize = k.l1_post_info_size;
    pre.m_PilotPattern = k.pilot_pattern;
    pre.m_TxIdAvailability = k.tx_id_availability;
    pre.m_CellId = k.cell_id;
    pre.m_NetworkId = k.network_id;
    pre.m_T2SystemId = k.t2_system_id;
    pre.m_NumT2Frames = k.num_t2_frames;
    pre.m_NumDataSymbols = k.num_data_symbols;
    pre.m_RegenFlag = k.regen_flag;
    pre.m_L1PostExtension = k.l1_post_extension;
    pre.m_NumRf = k.num_rf;
    pre.m_CurrentRfIdx = k.current_rf_idx;
    pre.m_T2Version = k.t2_version;
    pre.m_L1PostScrambled = k.l1_post_scrambled;
    pre.m_T2BaseLite = k.t2_base_lite;

    KyDvbT2DemodL1Post& post = d.m_L1Post;
    post.m_Valid = k.l1post_valid != 0;
    post.m_NumSubSlices = k.num_sub_slices;
    post.m_NumPlps = k.num_plps;
    post.m_NumAux = k.num_aux;
    post.m_FefType = k.fef_type;
    post.m_FefLength = k.fef_length;
    post.m_FefInterval = k.fef_interval;
    // The kit holds at most RV_T2_MAX_RF frequencies whatever the L1-pre
    // announces.
    post.m_RfPars.clear();
    for (int r = 0; r < k.num_rf && r < RV_T2_MAX_RF; ++r)
        post.m_RfPars.push_back(KyDvbT2DemodRfPars{k.rf[r].rf_idx, k.rf[r].frequency});
    post.m_Plps.clear();
    // A null array is taken as empty whatever the count says, so m_NumPlps can be larger than the
    // number of entries in m_Plps. The auxiliary streams below follow the same rule.
    for (int n = 0; k.plps != nullptr && n < k.num_plps; ++n)
        post.m_Plps.push_back(ToRecord(k.plps[n]));
    post.m_AuxPars.clear();
    for (int n = 0; k.aux != nullptr && n < k.num_aux; ++n)
        post.m_AuxPars.push_back(KyDvbT2DemodAuxPars{k.aux[n].stream_type, k.aux[n].private_conf});
}

// Copies a nested description: data slices, the PLPs inside each slice, and the notches. As in the
// T2 conversion, the outer lists are cleared first and a null array counts as empty, while the
// announced counts are stored unchanged.
void ToRecord(const RvDvbC2L1Part2& k, KyDvbC2DemodL1Part2Data& d)
{
    d.m_NetworkId = k.network_id;
    d.m_C2SystemId = k.c2_system_id;
    d.m_StartFrequency = k.start_frequency;
    d.m_C2Bandwidth = k.c2_bandwidth;
    d.m_GuardInterval = k.guard_interval;
    d.m_C2FrameLength = k.c2_frame_length;
    d.m_L1P2ChangeCounter = k.l1p2_change_counter;
    d.m_ReservedTone = k.reserved_tone;
    d.m_ExtFlag = k.ext_flag != 0;
    d.m_ExtValue = k.ext_value;
    d.m_NumDSlices = k.num_dslices;
    d.m_NumNotches = k.num_notches;
    d.m_DSlices.clear();
    for (int n = 0; k.dslices != nullptr && n < k.num_dslices; ++n)
    {
        const RvDvbC2L1DSlice& ks = k.dslices[n];
        // Declared inside the loop so that every slice starts with an empty PLP list; a record
        // shared between passes would carry the PLPs of one slice into the next.
        KyDvbC2DemodL1Part2DSlice s;
        s.m_DSliceId = ks.id;
        s.m_DSliceTunePos = ks.tune_pos;
        s.m_DSliceOffsetLeft = ks.offset_left;
        s.m_DSliceOffsetRight = ks.offset_right;
        s.m_DSliceTiDepth = ks.ti_depth;
        s.m_DSliceType = ks.type;
        s.m_FecHeaderType = ks.fec_header_type;
        s.m_DSliceConstConf = ks.const_conf;
        s.m_DSliceLeftNotch = ks.left_notch;
        s.m_NumPlps = ks.num_plps;
        for (int m = 0; ks.plps != nullptr && m < ks.num_plps; ++m)
        {
            const RvDvbC2L1Plp& kp = ks.plps[m];
            KyDvbC2DemodL1Part2Plp p;
            p.m_PlpId = kp.plp_id;
            p.m_PlpBundled = kp.bundled;
            p.m_PlpType = kp.type;
            p.m_PlpPayloadType = kp.payload_type;
            p.m_PlpGroupId = kp.group_id;
            p.m_PlpStart = kp.start;
            p.m_PlpFecType = kp.fec_type;
            p.m_PlpMod = kp.mod;
            p.m_PlpCod = kp.cod;
            p.m_PsiSiReprocessing = kp.psi_si_reprocessing;
            p.m_TsId = kp.ts_id;
            p.m_OnwId = kp.onw_id;
            s.m_Plps.push_back(p);
        }
        // The list stores a copy, so the slice is added only after its PLPs have been collected.
        d.m_DSlices.push_back(s);
    }
    d.m_Notches.clear();
    for (int n = 0; k.notches != nullptr && n < k.num_notches; ++n)
    {
        KyDvbC2NotchPars notch;
        notch.m_Start = k.notches[n].start;
        notch.m_Width = k.notches[n].width;
        d.m_Notches.push_back(notch);
    }
}

KyAtsc3DemodL1PlpData ToRecord(const RvAtsc3L1Plp& k)
{
    KyAtsc3DemodL1PlpData p{};
    p.m_Id = k.id;
    p.m_LlsFlag = k.lls_flag != 0;
    p.m_Layer = k.layer;
    p.m_PlpStart = k.plp_start;
    p.m_PlpSize = k.plp_size;
    p.m_ScramblerType = k.scrambler_type;
    // The kit combines the code length (bit 0) and the outer code (bits 1, 2).
    p.m_FecCodeLength = k.fec_type & 1;
    // With fec_type 5 (binary 101) the code length is 1 and the outer code is 2.
    p.m_FecOuterCode = (k.fec_type >> 1) & 3;
    p.m_Modulation = k.modulation;
    p.m_CodeRate = k.code_rate;
    p.m_TiMode = k.ti_mode;
    p.m_FecBlockStart = k.fec_block_start;
    p.m_CtiFecBlockStart = k.cti_fec_block_start;
    p.m_NumChannelBonded = k.num_channel_bonded;
    p.m_ChannelBondingFormat = k.channel_bonding_format;
    // The kit's array sets the number of elements copied, so the record's array must be at least
    // as long. This also applies to the FEC block counts and the bonded BSIDs.
    std::copy(std::begin(k.bonded_rf_id), std::end(k.bonded_rf_id), p.m_BondedRfId);
    p.m_PlpType = k.plp_type;
    p.m_NumSubslices = k.num_subslices;
    p.m_SubsliceInterval = k.subslice_interval;
    p.m_TiExtInterleaving = k.ti_ext_interleaving != 0;
    p.m_CtiDepth = k.cti_depth;
    p.m_CtiStartRow = k.cti_start_row;
    p.m_HtiInterSubframe = k.hti_inter_subframe != 0;
    p.m_HtiNumTiBlocks = k.hti_num_ti_blocks;
    p.m_HtiNumFecBlocksMax = k.hti_num_fec_blocks_max;
    std::copy(std::begin(k.hti_num_fec_blocks), std::end(k.hti_num_fec_blocks), p.m_HtiNumFecBlocks);
    p.m_HtiCellInterleaver = k.hti_cell_interleaver != 0;
    p.m_LdmInjectLevel = k.ldm_inject_level;
    return p;
}

// Spreads the kit's flat structure over the bootstrap, L1-basic and L1-detail parts of the record.
// m_AgeOfTime is not set here, because it depends on the sample count and sample rate;
// GetAtsc3DemodL1Data adds it after this conversion.
void ToRecord(const RvAtsc3L1& k, KyAtsc3DemodL1Data& d)
{
    KyAtsc3DemodBootstrapData& b = d.m_Bootstrap;
    b.m_MinorVersion = k.minor_version;
    b.m_NumSymbols = k.num_symbols;
    b.m_EasWakeup = k.eas_wakeup;
    b.m_MinTimeToNext = k.min_time_to_next;
    b.m_Bandwidth = k.bandwidth;
    b.m_BsrCoefficient = k.bsr_coefficient;
    b.m_PreambleStructure = k.preamble_structure;
    b.m_L1BasicFecMode = k.l1b_fec_mode;
    b.m_PreambleFftSize = k.preamble_fft_size;
    b.m_PreambleGuardInterval = k.preamble_guard_interval;
    b.m_PreamblePilotDx = k.preamble_pilot_dx;

    KyAtsc3DemodL1BasicData& l = d.m_L1Basic;
    l.m_Version = k.version;
    l.m_MimoScatteredPilotEncoding = k.mimo_sp_encoding;
    l.m_LlsFlag = k.lls_flag != 0;
    l.m_TimeInfoFlag = k.time_info_flag;
    l.m_ReturnChannelFlag = k.return_channel_flag != 0;
    l.m_Papr = k.papr;
    l.m_FrameLengthMode = k.frame_length_mode;
    l.m_FrameLength = k.frame_length;
    l.m_ExcessSamplesPerSymbol = k.excess_samples_per_symbol;
    l.m_TimeOffset = k.time_offset;
    l.m_AdditionalSamples = k.additional_samples;
    l.m_NumSubframes = k.num_subframes;
    l.m_PreambleNumSymbols = k.preamble_num_symbols;
    l.m_PreambleReducedCarriers = k.preamble_reduced_carriers;
    l.m_L1DetailContentTag = k.l1d_content_tag;
    l.m_L1DetailSizeBytes = k.l1d_size_bytes;
    l.m_L1DetailFecType = k.l1d_fec_type;
    l.m_L1DetailAddParityMode = k.l1d_add_parity_mode;
    l.m_L1DetailTotalCells = k.l1d_total_cells;
    l.m_FirstSubMimo = k.first_sub_mimo != 0;
    l.m_FirstSubMiso = k.first_sub_miso;
    l.m_FirstSubFftSize = k.first_sub_fft_size;
    l.m_FirstSubReducedCarriers = k.first_sub_reduced_carriers;
    l.m_FirstSubGuardInterval = k.first_sub_guard_interval;
    l.m_FirstSubNumOfdmSymbols = k.first_sub_num_ofdm_symbols;
    l.m_FirstSubPilotPattern = k.first_sub_pilot_pattern;
    l.m_FirstSubPilotBoost = k.first_sub_pilot_boost;
    l.m_FirstSubSbsFirst = k.first_sub_sbs_first != 0;
    l.m_FirstSubSbsLast = k.first_sub_sbs_last != 0;

    KyAtsc3DemodL1DetailData& det = d.m_L1Detail;
    det.m_Version = k.l1d_version;
    det.m_NumRf = k.num_rf;
    std::copy(std::begin(k.bonded_bsid), std::end(k.bonded_bsid), det.m_BondedBsId);
    // Only a presence value of exactly 1 lets the BSID through. The -1 used otherwise keeps a
    // missing identifier apart from an identifier of 0.
    det.m_BsId = k.bsid_present == 1 ? k.bsid : -1;
    det.m_TimeSeconds = k.time_sec;
    det.m_TimeMilliseconds = k.time_msec;
    det.m_TimeMicroseconds = k.time_usec;
    det.m_TimeNanoseconds = k.time_nsec;
    det.m_Subframes.clear();
    // The loop runs to num_subframe_entries. The separate field num_subframes is copied to
    // L1-basic unchanged and must not be taken as the bound of this array.
    for (int n = 0; k.subframes != nullptr && n < k.num_subframe_entries; ++n)
    {
        const RvAtsc3L1Subframe& ks = k.subframes[n];
        KyAtsc3DemodL1SubframeData s{};
        s.m_Mimo = ks.mimo != 0;
        s.m_Miso = ks.miso;
        s.m_FftSize = ks.fft_size;
        s.m_ReducedCarriers = ks.reduced_carriers;
        s.m_GuardInterval = ks.guard_interval;
        s.m_NumOfdmSymbols = ks.num_ofdm_symbols;
        s.m_PilotPattern = ks.pilot_pattern;
        s.m_PilotBoost = ks.pilot_boost;
        s.m_SbsFirst = ks.sbs_first != 0;
        s.m_SbsLast = ks.sbs_last != 0;
        s.m_SubframeMultiplex = ks.subframe_multiplex;
        s.m_FreqInterleaver = ks.freq_interleaver != 0;
        s.m_SbsNullCells = ks.sbs_null_cells;
        for (int m = 0; ks.plps != nullptr && m < ks.num_plps; ++m)
            s.m_Plps.push_back(ToRecord(ks.plps[m]));
        det.m_Subframes.push_back(s);
    }
}

KyDemodMaLayerData ToRecord(const RvMaData& k)
{
    KyDemodMaLayerData m{};
    m.m_Hem = k.hem != 0;
    m.m_Npd = k.npd != 0;
    // Folds two kit fields into one: 0 without ISSY, 1 for the short form, 2 for the long form.
    // issy_long matters only when issy is set, so issy 0 with issy_long 1 still gives 0.
    m.m_Issy = k.issy == 0 ? 0 : (k.issy_long != 0 ? 2 : 1);
    m.m_Bufs = k.bufs;
    m.m_Tto = k.tto;
    m.m_BufStat = k.buf_stat;
    return m;
}
} // namespace

// Orders by falling level. The comparison has to stay strict, as std::stable_sort requires: equal
// levels compare false both ways and so keep the order in which GetAtsc3TxIdInfo collected them.
bool SoftDemodulation::SortTxIdOnLevel(const KyAtsc3TxId& a, const KyAtsc3TxId& b)
{
    return a.m_Level > b.m_Level;
}

// Translates the kit's enumeration values into public constants through index tables and reads the
// remaining fields straight from the TPS bits of the odd and even frames. Without lock it returns
// before writing to tps.
NURVO_RESULT SoftDemodulation::GetDvbTTpsInfo(KyDvbTTpsInfo& tps)
{
    RvDvbTDemodInfo i{};
    if (!ReadInfo(&dvbt_demod_get_info, i) || i.lock == 0)
        return NURVO_E_NOT_LOCKED;
    static const int constellations[] = {0x10, 0x20, 0x30};
    // The public rate values have gaps: index 3 maps to 4 and index 4 to 6, so the kit's value
    // cannot be passed on directly.
    static const int rates[] = {0, 1, 2, 4, 6};
    static const int guards[] = {0x100, 0x200, 0x300, 0x400};
    static const int modes[] = {0x10000, 0x20000, 0x30000};
    static const int hierarchies[] = {0, 0x1000000, 0x2000000, 0x3000000};
    tps.m_LengthIndicator = TpsBits(i.tps_odd, 17, 6);
    tps.m_Constellation = MapKit(i.constellation, constellations);
    tps.m_HpCodeRate = MapKit(i.rate_hp, rates);
    tps.m_LpCodeRate = MapKit(i.rate_lp, rates);
    tps.m_Guard = MapKit(i.guard, guards);
    tps.m_Interleaving = i.interleaver != 0 ? 0x1000 : 0x2000;
    tps.m_TransmissionMode = MapKit(i.mode, modes);
    tps.m_Hierarchy = MapKit(i.hierarchy, hierarchies);
    // The mask keeps a valid identifier within 0 to 65535, so -1 can only mean that there is none.
    tps.m_CellId = i.cell_id_valid != 0 ? (i.cell_id & 0xFFFF) : -1;
    // The indicator has six bits, so 32 and above means that its top bit, TPS bit 17, is set.
    // Below that both signalling fields become -1 and not 0, since 0 says that the flags were read
    // and are off. Odd frames supply the high-priority flags, even frames the low-priority ones.
    const bool dvbh = tps.m_LengthIndicator >= 32;
    tps.m_HpDvbhSignalling = dvbh ? DvbhSignalling(i.tps_odd) : -1;
    tps.m_LpDvbhSignalling = dvbh ? DvbhSignalling(i.tps_even) : -1;
    tps.m_OddFrameBits = TpsBits(i.tps_odd, 50, 4);
    tps.m_EvenFrameBits = TpsBits(i.tps_even, 50, 4);
    return NURVO_OK;
}

// Common path of the L1 getters: fetch a description under the lock, convert it with the lock
// free, then take the lock again to release it. none is the result when the kit has no
// description. after runs once the record is filled and gets the description and the sample count,
// for values that ToRecord cannot work out alone.
template <typename L1, typename Rec, typename After>
NURVO_RESULT SoftDemodulation::ConvertL1(L1* (*get)(RvDemodState*), void (*release)(RvDemodState*, L1*),
                                         NURVO_RESULT none, Rec& data, After after)
{
    if (m_pDemodState == nullptr)
        return NURVO_E_IDLE;
    L1* l1;
    int64_t processed;
    {
        SwDemodLocker g(m_pLock);
        l1 = get(m_pDemodState);
        // Read in the same hold of the lock as the description, so that the count can be compared
        // with sample positions inside it.
        processed = m_NumSamples;
    }
    if (l1 == nullptr)
        return none;
    // The type of the description selects the ToRecord overload, so a further L1 type needs an
    // overload of its own.
    ToRecord(*l1, data);
    after(*l1, processed);
    // The release has to follow the call of after, which still reads the description. A return
    // added between the null test and this point would leave the description unreleased.
    SwDemodLocker g(m_pLock);
    release(m_pDemodState, l1);
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::GetDemodL1Data(KyDvbT2DemodL1Data& data)
{
    return ConvertL1(&dvbt2_demod_get_L1, &dvbt2_demod_free_L1, NURVO_E_NOT_INITIALIZED, data,
                     [](const RvDvbT2L1&, int64_t) {});
}

NURVO_RESULT SoftDemodulation::GetDemodL1Part2Data(KyDvbC2DemodL1Part2Data& data)
{
    return ConvertL1(&dvbc2_demod_get_L1, &dvbc2_demod_free_L1, NURVO_E_NOT_LOCKED, data,
                     [](const RvDvbC2L1Part2&, int64_t) {});
}

// Takes the PLP list from the general demodulator info, which has no release function of its own
// kind, so it does not go through ConvertL1. The outcome is kept in rc instead of being returned
// at once, so that every path reaches the free at the end.
NURVO_RESULT SoftDemodulation::GetDemodL1PlpSigData(KyDvbC2DemodL1PlpSigData& data)
{
    RvDvbC2DemodInfo i{};
    // Must be null before the call, because the pointer is freed below even when ReadInfo fails.
    i.plps = nullptr;
    const bool ok = ReadInfo(&dvbc2_demod_get_info, i);
    NURVO_RESULT rc = NURVO_OK;
    // Missing lock and a missing PLP list are told apart: a locked demodulator without PLPs gives
    // not initialized. In both cases data keeps its former contents.
    if (!ok || i.lock == 0)
        rc = NURVO_E_NOT_LOCKED;
    else if (i.num_plps <= 0 || i.plps == nullptr)
        rc = NURVO_E_NOT_INITIALIZED;
    else
    {
        data.m_NumPlps = i.num_plps;
        data.m_Plps.clear();
        for (int k = 0; k < i.num_plps; ++k)
        {
            KyDvbC2DemodL1PlpSigDataPlp p;
            p.m_PlpId = i.plps[k].plp_id;
            p.m_PlpFecType = i.plps[k].fec_type;
            p.m_PlpMod = i.plps[k].mod;
            p.m_PlpCod = i.plps[k].cod;
            p.m_HeaderCounter = i.plps[k].header_counter;
            data.m_Plps.push_back(p);
        }
    }
    SwDemodLocker g(m_pLock);
    dvbmd_free(i.plps);
    return rc;
}

NURVO_RESULT SoftDemodulation::GetAtsc3DemodL1Data(KyAtsc3DemodL1Data& data)
{
    // Copied once and captured by value, so that the test against zero and the division in the
    // lambda see the same rate.
    const double rate = m_SampleRate;
    return ConvertL1(&atsc3_demod_get_L1, &atsc3_demod_free_L1, NURVO_E_NOT_LOCKED, data,
                     [&data, rate](const RvAtsc3L1& l1, int64_t processed) {
                         // Age of the time information in nanoseconds.
                         int64_t& age = data.m_L1Detail.m_AgeOfTime;
                         // The age stays 0 when no time is signalled, when the sample count has
                         // not passed the position of the time information, or when the rate is
                         // not positive.
                         age = 0;
                         // For example, 4,000,000 samples past the position at 8,000,000 samples
                         // per second give 500,000,000 ns. The product is formed in double because
                         // a 64-bit integer would overflow beyond about 9.2 billion samples.
                         if (l1.time_info_flag != 0 && processed > l1.time_sample_pos && rate > 0)
                             age = static_cast<int64_t>(static_cast<double>(processed - l1.time_sample_pos)
                                                        * 1000000000.0 / rate);
                     });
}

// The kit delivers plain arrays, so the meaning lies in the index order: four general parameters
// first, then one row for each of the three layers with segments, modulation, code rate and time
// interleaving.
NURVO_RESULT SoftDemodulation::GetParamsData(KyIsdbtParamsData& data)
{
    // Tested ahead of ReadInfo so that an idle demodulator gets its own result and is not reported
    // as merely unlocked.
    if (m_pDemodState == nullptr)
        return NURVO_E_IDLE;
    RvIsdbtDemodInfo i{};
    if (!ReadInfo(&isdbt_demod_get_info, i) || i.lock == 0)
        return NURVO_E_NOT_LOCKED;
    data.m_BType = i.pars[0];
    data.m_Mode = i.pars[1];
    data.m_Guard = i.pars[2];
    data.m_PartialRx = i.pars[3];
    for (int l = 0; l < 3; ++l)
    {
        data.m_Layers[l].m_NumSegments = i.layer_pars[l][0];
        data.m_Layers[l].m_Modulation = i.layer_pars[l][1];
        data.m_Layers[l].m_CodeRate = i.layer_pars[l][2];
        data.m_Layers[l].m_TimeInterleaving = i.layer_pars[l][3];
    }
    return NURVO_OK;
}

namespace {
// The two info structures name their lock field differently; this pair of overloads lets
// FindPlpLocked test either one. For DVB-T2 it is the P1 lock that counts.
int LockOf(const RvDvbT2DemodInfo& i)
{
    return i.p1_lock;
}

int LockOf(const RvDvbC2DemodInfo& i)
{
    return i.lock;
}
} // namespace

// Looks up a PLP by identifier in the DVB-T2 or DVB-C2 info, with fetch, search and free in one
// hold of the lock. False covers every cause alike: no demodulator, a failed call, no lock or no
// such PLP. found is then left as it was.
template <typename Info, typename Plp>
bool SoftDemodulation::FindPlpLocked(int (*get)(RvDemodState*, Info*), int plpId, Plp& found)
{
    Info i{};
    i.plps = nullptr;
    bool ok = false;
    SwDemodLocker g(m_pLock);
    if (m_pDemodState != nullptr && get(m_pDemodState, &i) == 0 && LockOf(i) != 0)
        for (int k = 0; i.plps != nullptr && k < i.num_plps; ++k)
            if (i.plps[k].plp_id == plpId)
            {
                // Copies the entry, because the list it sits in is freed before the function
                // returns. The search does not stop at a match, so the last entry wins if an
                // identifier occurs twice.
                found = i.plps[k];
                ok = true;
            }
    // Placed after the search and outside the conditions, since the call can have delivered a list
    // even when the lock test then fails.
    dvbmd_free(i.plps);
    return ok;
}

// An identifier that is not in the PLP list also ends as not locked, because FindPlpLocked does
// not say why it failed. The record is converted from the local copy, after the lock has been
// given back.
NURVO_RESULT SoftDemodulation::GetDvbT2MaLayerData(int plpId, KyDemodMaLayerData& data)
{
    RvDvbT2DemodPlpInfo plp{};
    if (!FindPlpLocked(&dvbt2_demod_get_info, plpId, plp))
        return NURVO_E_NOT_LOCKED;
    data = ToRecord(plp.ma);
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::GetDvbC2MaLayerData(int plpId, KyDemodMaLayerData& data)
{
    RvDvbC2DemodPlpInfo plp{};
    if (!FindPlpLocked(&dvbc2_demod_get_info, plpId, plp))
        return NURVO_E_NOT_LOCKED;
    data = ToRecord(plp.ma);
    return NURVO_OK;
}

// Joins two sources in one record: the transmission mode comes from the demodulator info, the
// ensemble data from the FIC decoder. Without lock info is not touched.
NURVO_RESULT SoftDemodulation::GetDabEnsembleInfo(KyDabEnsembleInfo& info)
{
    RvDabDemodInfo i{};
    if (!ReadInfo(&dab_demod_get_info, i) || i.lock == 0)
        return NURVO_E_NOT_LOCKED;
    info.m_TransmissionMode = i.mode;
    // Reported also before the decoder has seen a whole ensemble.
    m_FicDecoder.GetEnsembleInfo(info);
    return NURVO_OK;
}

// Works in three steps: check the P1 lock, fetch the transmitter list, then copy it and free it.
// The info is read only for the lock, but its PLP list still has to be freed.
NURVO_RESULT SoftDemodulation::GetDvbT2TxIdInfo(KyDvbT2TransmitterIdInfo& info)
{
    RvDvbT2DemodInfo i{};
    i.plps = nullptr;
    const bool locked = ReadInfo(&dvbt2_demod_get_info, i) && i.p1_lock != 0;
    int count = 0;
    RvDvbT2TxSigEntry* entries = nullptr;
    {
        SwDemodLocker g(m_pLock);
        // Stands before the lock test so that the early return does not leave the PLP list behind.
        dvbmd_free(i.plps);
        if (!locked)
            return NURVO_E_NOT_LOCKED;
        // A failed call is treated as an empty list and the function still returns success, so a
        // caller sees no transmitters rather than an error.
        if (dvbt2_demod_txsig_aux_get(m_pDemodState, &count, &entries) != 0)
            count = 0;
    }
    info.m_TxIds.clear();
    for (int k = 0; entries != nullptr && k < count; ++k)
        info.m_TxIds.push_back(KyDvbT2TransmitterId{entries[k].id, static_cast<double>(entries[k].level)});
    SwDemodLocker g(m_pLock);
    dvbmd_free(entries);
    return NURVO_OK;
}

// Follows the scheme of GetDvbT2TxIdInfo, with a main and a sub identifier for each transmitter;
// the DAB info brings no list that has to be freed.
NURVO_RESULT SoftDemodulation::GetDabTxIdInfo(KyDabTransmitterIdInfo& info)
{
    RvDabDemodInfo i{};
    if (!ReadInfo(&dab_demod_get_info, i) || i.lock == 0)
        return NURVO_E_NOT_LOCKED;
    int count = 0;
    RvDabTiiEntry* entries = nullptr;
    {
        SwDemodLocker g(m_pLock);
        // The lock was given back after ReadInfo, so the state pointer is tested again under this
        // hold before it is used.
        if (m_pDemodState == nullptr || dab_demod_tii_get(m_pDemodState, &count, &entries) != 0)
            count = 0;
    }
    info.m_TxIds.clear();
    for (int k = 0; entries != nullptr && k < count; ++k)
        info.m_TxIds.push_back(
            KyDabTransmitterId{entries[k].main_id, entries[k].sub_id, static_cast<double>(entries[k].level)});
    SwDemodLocker g(m_pLock);
    dvbmd_free(entries);
    return NURVO_OK;
}

// The scanner gives one level per identifier, with the identifier as the index. Those that reach
// the threshold are reported, strongest first.
NURVO_RESULT SoftDemodulation::GetAtsc3TxIdInfo(KyAtsc3TxIdInfo& info)
{
    // Reset before anything can fail, so that an error does not leave transmitters of an earlier
    // call in the list.
    info.m_ProgressCount = 0;
    info.m_TxIds.clear();
    std::vector<float> levels;
    NURVO_RESULT rc;
    {
        // One hold of the lock covers both reads, so that the progress count and the levels belong
        // together.
        SwDemodLocker g(m_pLock);
        rc = m_TxIdScanner.GetProgressCount(info.m_ProgressCount);
        if (rc == NURVO_OK)
            rc = m_TxIdScanner.GetTxIdLevels(levels);
    }
    if (rc != NURVO_OK)
        return rc;
    const float threshold = m_TxIdScanner.Threshold();
    // With a threshold of 0.5, the levels 0.2, 0.9, 0.5 and 0.9 keep the identifiers 1, 2 and 3,
    // and the sort below puts them in the order 1, 3, 2.
    for (size_t a = 0; a < levels.size(); ++a)
        if (levels[a] >= threshold)
            info.m_TxIds.push_back(KyAtsc3TxId{static_cast<int>(a), static_cast<double>(levels[a])});
    std::stable_sort(info.m_TxIds.begin(), info.m_TxIds.end(), &SoftDemodulation::SortTxIdOnLevel);
    return rc;
}

// One signalling statistic (st's identifier is one the standard lists).
NURVO_RESULT SoftDemodulation::GetSignallingStatistic(KyStatistic& st)
{
    // Used only by the mode-adaptation statistic, as the PLP identifier.
    const int xid = st.m_IdXtra[0];
    const KyDemodPars& p = m_DemodPars;
    // Most cases name a record type and the getter that fills it and leave the rest to
    // StoreRecord; a new statistic of that kind needs just such a case.
    switch (st.m_StatisticId)
    {
    case NURVO_STAT_DVBT_TPS: return StoreRecord<KyDvbTTpsInfo>(st, &SoftDemodulation::GetDvbTTpsInfo);
    case NURVO_STAT_DVBT2_L1: return StoreRecord<KyDvbT2DemodL1Data>(st, &SoftDemodulation::GetDemodL1Data);
    case NURVO_STAT_DVBC2_L1P2:
        return StoreRecord<KyDvbC2DemodL1Part2Data>(st, &SoftDemodulation::GetDemodL1Part2Data);
    case NURVO_STAT_DVBC2_PLPSIG:
        return StoreRecord<KyDvbC2DemodL1PlpSigData>(st, &SoftDemodulation::GetDemodL1PlpSigData);
    case NURVO_STAT_ATSC3_L1: return StoreRecord<KyAtsc3DemodL1Data>(st, &SoftDemodulation::GetAtsc3DemodL1Data);
    case NURVO_STAT_ISDBT_PARS: return StoreRecord<KyIsdbtParamsData>(st, &SoftDemodulation::GetParamsData);
    case NURVO_STAT_DAB_ENSEMBLE: return StoreRecord<KyDabEnsembleInfo>(st, &SoftDemodulation::GetDabEnsembleInfo);
    case NURVO_STAT_DVBT2_TXID:
        return StoreRecord<KyDvbT2TransmitterIdInfo>(st, &SoftDemodulation::GetDvbT2TxIdInfo);
    case NURVO_STAT_DAB_TXID: return StoreRecord<KyDabTransmitterIdInfo>(st, &SoftDemodulation::GetDabTxIdInfo);
    case NURVO_STAT_ATSC3_TXID: return StoreRecord<KyAtsc3TxIdInfo>(st, &SoftDemodulation::GetAtsc3TxIdInfo);
    case NURVO_STAT_MA_DATA:
    {
        // Handled by hand because these getters also take a PLP identifier. Everything other than
        // DVB-T2 goes to the DVB-C2 getter, which relies on the identifier having been checked
        // against the standard beforehand.
        KyDemodMaLayerData ma{};
        const NURVO_RESULT rc = p.IsDvbT2() ? GetDvbT2MaLayerData(xid, ma) : GetDvbC2MaLayerData(xid, ma);
        // The statistic receives a value only when the getter succeeded; otherwise the getter's
        // result is passed on.
        return rc == NURVO_OK ? st.SetValue(ma) : rc;
    }
    default: return NURVO_E_NOT_SUPPORTED;
    }
}
