// Statistics of the host demodulation: the lists per standard, values from
// the kit's status records and error rates from a sliding counter history.
#include "SoftModem/SoftDemodulation.h"

#include "Xp/Xp.h"

#include <dvbmd_demod.h>

#include <algorithm>
#include <climits>
#include <iterator>

namespace {
// Answers statistic requests for a software demodulator and turns its running counters into error
// rates. A direct request passes through GetStatistic, which reads one status record from the kit
// under m_pLock, checks the id against the table of the current standard and then converts the
// wanted value. Error rates take a second path: CollectBitErrorInfo must be called repeatedly to
// store counter samples in m_BitErrors, and ComputeErrorRate later compares the oldest sample with
// the newest. Without earlier sampling under lock, a rate request finds no history and fails. The
// ids from 768 upwards are mostly signalling records and are passed on to GetSignallingStatistic.
enum StatId
{
    S_RELOCK = 10, S_T2MI_OVF = 11, S_T2_L1PRE = 12, S_T2_L1POST = 13, S_C2_L1HDR = 14, S_C2_L1P2 = 15,
    S_C2_DSLICE = 16, S_A3_L1B = 31, S_A3_L1D = 32, S_BER_POST_LDPC = 257, S_BER_POST_VIT = 258,
    S_BER_PRE_RS = 259, S_BER_PRE_VIT = 260, S_MER = 262, S_SNR = 263, S_PER = 264, S_FREQ_SHIFT = 267,
    S_SRO = 268, S_BER_PRE_BCH = 269, S_BER_PRE_LDPC = 270, S_FER_POST_BCH = 278, S_LOCK = 512,
    S_C2L1P2 = 768, S_C2PLPSIG = 769, S_T2L1 = 770, S_ISDBT_PARS = 771, S_LDPC = 772, S_MADATA = 773,
    S_MASTATS = 774, S_PLPBLOCKS = 775, S_DAB_ENS = 776, S_VIT = 777, S_RS = 778, S_TPS = 779, S_DAB_TII = 780,
    S_A3L1 = 781, S_T2TXID = 782, S_A3TXID = 783
};

// Pairs a statistic id with the selector that GetSupportedStatistics copies into m_IdXtra[0]. The
// value -1 marks entries listed without a PLP, layer or sub-channel. Other values are starting
// values that a caller replaces: for ISDB-T the table holds 0, while GetStatistic accepts 1, 2 or
// 4 there.
struct ListEntry
{
    int id;
    int xid;
};

// Statistics after "Lock" per standard.
const std::vector<ListEntry>& ListOf(const KyDemodPars& p)
{
    // The tables are function statics, so the returned reference stays valid after the call. An
    // entry here does two jobs: it advertises the statistic and it lets GetStatistic serve it, so
    // a new id needs both a table entry and a case in the switch.
    static const std::vector<ListEntry> none;
    static const std::vector<ListEntry> dvbs = {{S_MER, -1}, {S_BER_POST_VIT, -1}, {S_BER_PRE_RS, -1},
        {S_BER_PRE_VIT, -1}, {S_FREQ_SHIFT, -1}, {S_PER, -1}, {S_RS, -1}, {S_SRO, -1}, {S_VIT, -1}};
    static const std::vector<ListEntry> qam = {{S_MER, -1}, {S_BER_PRE_RS, -1}, {S_FREQ_SHIFT, -1}, {S_PER, -1},
        {S_RS, -1}, {S_SRO, -1}};
    static const std::vector<ListEntry> dvbt = {{S_MER, -1}, {S_BER_POST_VIT, -1}, {S_BER_PRE_RS, -1},
        {S_BER_PRE_VIT, -1}, {S_TPS, -1}, {S_FREQ_SHIFT, -1}, {S_PER, -1}, {S_SRO, -1}, {S_RS, -1}, {S_SNR, -1},
        {S_VIT, -1}};
    static const std::vector<ListEntry> t2 = {{S_MER, 3}, {S_BER_POST_LDPC, 3}, {S_BER_PRE_BCH, 3},
        {S_BER_PRE_LDPC, 3}, {S_T2L1, -1}, {S_T2_L1POST, -1}, {S_T2_L1PRE, -1}, {S_T2TXID, -1},
        {S_FER_POST_BCH, 3}, {S_FREQ_SHIFT, -1}, {S_LDPC, 3}, {S_MADATA, 3}, {S_MASTATS, 3}, {S_PLPBLOCKS, 3},
        {S_RELOCK, -1}, {S_SRO, -1}, {S_SNR, -1}, {S_T2MI_OVF, -1}};
    static const std::vector<ListEntry> isdbt = {{S_MER, -1}, {S_BER_POST_VIT, 0}, {S_BER_PRE_RS, 0},
        {S_BER_PRE_VIT, 0}, {S_FREQ_SHIFT, -1}, {S_ISDBT_PARS, -1}, {S_PER, 0}, {S_RS, 0}, {S_SRO, -1},
        {S_SNR, -1}, {S_VIT, 0}};
    static const std::vector<ListEntry> c2 = {{S_MER, 3}, {S_BER_POST_LDPC, 3}, {S_BER_PRE_BCH, 3},
        {S_BER_PRE_LDPC, 3}, {S_C2_DSLICE, -1}, {S_C2_L1HDR, -1}, {S_C2_L1P2, -1}, {S_C2L1P2, -1},
        {S_C2PLPSIG, -1}, {S_FER_POST_BCH, 3}, {S_FREQ_SHIFT, -1}, {S_LDPC, 3}, {S_MADATA, 3}, {S_MASTATS, 3},
        {S_RELOCK, -1}, {S_SNR, -1}, {S_SRO, -1}};
    static const std::vector<ListEntry> dab = {{S_MER, -1}, {S_BER_POST_VIT, 4}, {S_BER_PRE_RS, 4},
        {S_BER_PRE_VIT, 4}, {S_DAB_ENS, -1}, {S_DAB_TII, -1}, {S_FREQ_SHIFT, -1}, {S_PER, 4}, {S_RS, 4},
        {S_SNR, -1}, {S_VIT, 4}};
    static const std::vector<ListEntry> a3 = {{S_MER, 3}, {S_A3_L1B, -1}, {S_A3_L1D, -1}, {S_BER_POST_LDPC, 3},
        {S_BER_PRE_BCH, 3}, {S_BER_PRE_LDPC, 3}, {S_FER_POST_BCH, 3}, {S_A3L1, -1}, {S_A3TXID, -1},
        {S_FREQ_SHIFT, -1}, {S_LDPC, 3}, {S_RELOCK, -1}, {S_SRO, -1}, {S_SNR, -1}};
    if (p.IsDvbS())
        return dvbs;
    if (p.IsQam() || p.IsAtsc())
        return qam;
    if (p.IsDvbT())
        return dvbt;
    if (p.IsDvbT2())
        return t2;
    if (p.IsIsdbt())
        return isdbt;
    if (p.IsDvbC2())
        return c2;
    if (p.IsDab())
        return dab;
    if (p.IsAtsc3())
        return a3;
    // A standard without a table gets the empty list, which leaves the lock state as the one
    // statistic advertised.
    return none;
}

// Clamps at the upper end, so a 64-bit counter of 3000000000 reads as 2147483647 instead of
// wrapping to a negative int.
int Sat(long long v)
{
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// Converts decibels to whole tenths and truncates toward zero: 23.47 dB becomes 234, not 235.
int Tenths(float db)
{
    return static_cast<int>(static_cast<double>(db) * 10.0);
}

// The lock is a separate argument because its source differs: DVB-S, QAM and ATSC pass the
// demodulator's lock, whereas DVB-T, ISDB-T and DAB pass the rs_lock of a layer or sub-channel.
KyRsDecStats RsOf(int lock, const RvRsCounters& c)
{
    KyRsDecStats r{};
    r.m_Lock = lock != 0;
    r.m_NumUnsyncBytes = c.unsync_bytes;
    r.m_NumPackets = c.packets;
    r.m_NumUncorrPackets = c.uncorr_packets;
    r.m_NumCorrBytes = c.corr_bytes;
    r.m_NumCorrBits = c.corr_bits;
    return r;
}


// The status record of the current standard, lock and offsets only.
struct Common
{
    // GetStatistic fills this struct by position, as in Common{i.lock, i.mer, ...}. Reordering or
    // inserting fields would shift values into the wrong places, often without an error, because
    // several neighbours share a type.
    int lock = 0;
    float mer = 0;
    int merValid = 0;
    float snr = 0;
    int snrValid = 0;
    float freqShift = 0;
    float sro = 0;
    int64_t relock = 0;
};
} // namespace


namespace {
template <typename Info>
void FreePlps(Info& info)
{
    // Releases the PLP array that came with a T2 or C2 record and clears the pointer, so the
    // record can't be used to reach or free it again.
    dvbmd_free(info.plps);
    info.plps = nullptr;
}
} // namespace

// Goes through GetStatistic, so an idle engine, an unsupported standard and a missing lock all
// read as false.
bool SoftDemodulation::GetLocked()
{
    KyStatistic st(S_LOCK);
    return GetStatistic(st) == NURVO_OK && st.m_ValueBool;
}

// Returns the offset as a fraction, so 0.00001 means 10 ppm, and 0.0 when idle, unlocked or on a
// standard without a branch here. The sign is flipped for ATSC, T2 and C2, whereas S_SRO in
// GetStatistic keeps the kit's sign, so the two values are not interchangeable. It takes no lock
// itself; GetTsRateBps calls it with m_pLock already held.
double SoftDemodulation::GetSampleRateOffset()
{
    if (m_pDemodState == nullptr)
        return 0.0;
    const KyDemodPars& p = m_DemodPars;
    RvDemodState* s = m_pDemodState;
    if (p.IsDvbS())
    {
        RvDvbSDemodInfo i{};
        return dvbs_demod_get_info(s, &i) == 0 && i.lock != 0 ? i.sample_rate_offset : 0.0;
    }
    if (p.IsQamAC())
    {
        RvQamACDemodInfo i{};
        return dvbc_demod_get_info(s, &i) == 0 && i.lock != 0 ? i.sample_rate_offset : 0.0;
    }
    if (p.IsQamB())
    {
        RvQamBDemodInfo i{};
        return qamb_demod_get_info(s, &i) == 0 && i.lock != 0 ? i.sample_rate_offset : 0.0;
    }
    if (p.IsAtsc())
    {
        RvAtscDemodInfo i{};
        return atsc_demod_get_info(s, &i) == 0 && i.lock != 0 ? -static_cast<double>(i.sample_rate_offset) : 0.0;
    }
    if (p.IsDvbT())
    {
        RvDvbTDemodInfo i{};
        return dvbt_demod_get_info(s, &i) == 0 && i.lock != 0 ? i.sample_rate_offset : 0.0;
    }
    if (p.IsIsdbt())
    {
        RvIsdbtDemodInfo i{};
        return isdbt_demod_get_info(s, &i) == 0 && i.lock != 0 ? i.sample_rate_offset : 0.0;
    }
    if (p.IsDvbT2())
    {
        RvDvbT2DemodInfo i{};
        const bool ok = dvbt2_demod_get_info(s, &i) == 0;
        // The array is released before the result is examined, so the failure path and the
        // unlocked path free it too. The scalar fields used below are part of the record and
        // survive this.
        FreePlps(i);
        return ok && i.p1_lock != 0 ? -static_cast<double>(i.sample_rate_offset) : 0.0;
    }
    if (p.IsDvbC2())
    {
        RvDvbC2DemodInfo i{};
        const bool ok = dvbc2_demod_get_info(s, &i) == 0;
        FreePlps(i);
        return ok && i.lock != 0 ? -static_cast<double>(i.sample_rate_offset) : 0.0;
    }
    return 0.0;
}

// On entry count is the capacity of stats; on return it is the number required. A null stats
// counts as capacity 0, which lets a caller ask for the size first: for DVB-S it gets
// NURVO_E_BUF_TOO_SMALL and count 10, the lock plus nine table entries. A buffer that is too short
// is still filled as far as it goes.
NURVO_RESULT SoftDemodulation::GetSupportedStatistics(int& count, KyStatistic* stats)
{
    const int given = stats == nullptr ? 0 : count;
    const std::vector<ListEntry>& list = ListOf(m_DemodPars);
    const int total = 1 + static_cast<int>(list.size());
    for (int i = 0; i < total && i < given; ++i)
    {
        // Entry 0 is the lock, which no table contains, so table index i - 1 belongs to output
        // index i.
        const ListEntry e = i == 0 ? ListEntry{S_LOCK, -1} : list[static_cast<size_t>(i - 1)];
        stats[i] = KyStatistic(e.id);
        stats[i].m_IdXtra[0] = e.xid;
    }
    count = total;
    return given < total ? NURVO_E_BUF_TOO_SMALL : NURVO_OK;
}

// Returns NURVO_OK even if single requests fail, so callers must look at m_NurvoResult of each
// entry. A count of zero or less is accepted before the pointer is tested, so a null stats is then
// no error.
NURVO_RESULT SoftDemodulation::GetStatistics(int count, KyStatistic* stats)
{
    if (count <= 0)
        return NURVO_OK;
    if (stats == nullptr)
        return NURVO_E_INVALID_BUF;
    for (int i = 0; i < count; ++i)
    {
        stats[i].m_NurvoResult = NURVO_E_NOT_SUPPORTED;
        const NURVO_RESULT rc = GetStatistic(stats[i]);
        stats[i].m_NurvoResult = rc;
    }
    return NURVO_OK;
}

namespace {
// The PLP of a status record: its FEC statistics and MER; frees the array.
template <typename Info, typename Plp>
bool FindPlp(Info& info, int plpId, Plp& found)
{
    // The match is copied into found before the array is released, so the caller may go on using
    // it. Without a match found keeps the caller's contents, which is why callers pass a zeroed
    // record and look at the returned flag. The loop doesn't stop at a hit, so the last of several
    // equal ids would win.
    bool ok = false;
    for (int k = 0; k < info.num_plps && info.plps != nullptr; ++k)
        if (info.plps[k].plp_id == plpId)
        {
            found = info.plps[k];
            ok = true;
        }
    dvbmd_free(info.plps);
    info.plps = nullptr;
    return ok;
}
} // namespace

// Works in two stages: a branch per standard copies the kit's record into common locals under the
// lock, then the switch converts the requested one. The order of checks decides which error a
// caller sees: idle engine, unknown standard, statistic not listed, no lock, and finally a missing
// PLP or value.
NURVO_RESULT SoftDemodulation::GetStatistic(KyStatistic& st)
{
    const KyDemodPars& p = m_DemodPars;
    const int id = st.m_StatisticId;
    const int xid = st.m_IdXtra[0];
    Common c;
    KyRsDecStats rs{};
    KyVitDecStats vit{};
    bool haveRs = false, haveVit = false;
    RvFecStats fec{};
    bool plpFound = false;
    int plpBlocks = 0;
    int64_t counters[3] = {};
    int64_t maStats[4] = {};
    const bool plpStd = p.IsDvbT2() || p.IsDvbC2() || p.IsAtsc3();
    // Ids 768 to 783 are signalling except the five counter records named here, which run through
    // the normal path below. S_TPS (779), for example, is forwarded for DVB-T but gives
    // NURVO_E_NOT_SUPPORTED for DVB-S, whose table lacks it. This happens before the idle check
    // and before m_pLock is taken.
    if (id >= S_C2L1P2 && id <= S_A3TXID && id != S_LDPC && id != S_MASTATS && id != S_PLPBLOCKS
        && id != S_VIT && id != S_RS)
    {
        // Signalling records follow their own rules of lock and state.
        for (const ListEntry& e : ListOf(p))
            if (e.id == id)
                return GetSignallingStatistic(st);
        return NURVO_E_NOT_SUPPORTED;
    }
    // An idle engine has a valid answer to the lock question, namely false with NURVO_OK.
    // Everything else that reaches this point needs a running demodulator.
    if (m_pDemodState == nullptr)
        return id == S_LOCK ? (st.SetValue(false), NURVO_OK) : NURVO_E_NOT_LOCKED;
    {
        // The guard lives only in this inner block. It must be released before the switch, because
        // ComputeErrorRate takes m_pLock itself.
        SwDemodLocker g(m_pLock);
        RvDemodState* s = m_pDemodState;
        if (p.IsDvbS())
        {
            // The kit's return code isn't used in these branches. The record starts zeroed, so if
            // a call leaves it untouched, lock reads 0 and the request ends as unlocked.
            RvDvbSDemodInfo i{};
            dvbs_demod_get_info(s, &i);
            c = Common{i.lock, i.mer, i.mer_valid, 0, 0, i.freq_shift, i.sample_rate_offset, 0};
            rs = RsOf(i.lock, i.rs);
            vit = KyVitDecStats{i.vit_bits, i.vit_errors};
            haveRs = haveVit = true;
        }
        else if (p.IsQamAC() || p.IsAtsc())
        {
            RvQamACDemodInfo i{};
            p.IsAtsc() ? atsc_demod_get_info(s, &i) : dvbc_demod_get_info(s, &i);
            c = Common{i.lock, i.mer, i.mer_valid, 0, 0, i.freq_shift, i.sample_rate_offset, 0};
            rs = RsOf(i.lock, i.rs);
            haveRs = true;
        }
        else if (p.IsQamB())
        {
            RvQamBDemodInfo i{};
            qamb_demod_get_info(s, &i);
            c = Common{i.lock, i.mer, i.mer_valid, 0, 0, i.freq_shift, i.sample_rate_offset, 0};
            // QAM-B counts code words instead of packets, so they go into the packet fields;
            // m_NumUnsyncBytes stays 0.
            rs.m_Lock = i.lock != 0;
            rs.m_NumPackets = i.code_words;
            rs.m_NumUncorrPackets = i.uncorr_code_words;
            rs.m_NumCorrBytes = i.corr_bytes;
            rs.m_NumCorrBits = i.corr_bits;
            haveRs = true;
        }
        else if (p.IsDvbT())
        {
            RvDvbTDemodInfo i{};
            dvbt_demod_get_info(s, &i);
            c = Common{i.lock, i.mer, i.mer_valid, i.snr, i.snr_valid, i.freq_shift, i.sample_rate_offset, 0};
            // Layer 0 is the one reported for DVB-T, in line with the error rates, which are
            // forced to key 0 further down.
            rs = RsOf(i.layers[0].rs_lock, i.layers[0].rs);
            vit = KyVitDecStats{i.layers[0].vit_bits, i.layers[0].vit_errors};
            haveRs = haveVit = true;
        }
        else if (p.IsIsdbt())
        {
            RvIsdbtDemodInfo i{};
            isdbt_demod_get_info(s, &i);
            c = Common{i.lock, i.mer, i.mer_valid, i.snr, i.snr_valid, i.freq_shift, i.sample_rate_offset, 0};
            // The layer is resolved just for these two ids, so MER, SNR and the offsets work with
            // any selector, including the listed -1.
            if (id == S_RS || id == S_VIT)
            {
                // The selector is a single bit per layer: 1, 2 and 4 become index 0, 1 and 2.
                // Combinations such as 3, and also 0, give -1 and are refused before the array is
                // indexed.
                const int layer = xid == 1 ? 0 : (xid == 2 ? 1 : (xid == 4 ? 2 : -1));
                if (layer < 0)
                    return NURVO_E_INVALID_PARS;
                if (i.lock != 0 && i.layers[layer].valid == 0)
                    return NURVO_E_NOT_LOCKED;
                rs = RsOf(i.layers[layer].rs_lock, i.layers[layer].rs);
                vit = KyVitDecStats{i.layers[layer].vit_bits, i.layers[layer].vit_errors};
                haveRs = haveVit = true;
            }
        }
        else if (p.IsDab())
        {
            RvDabDemodInfo i{};
            dab_demod_get_info(s, &i);
            c = Common{i.lock, i.mer, i.mer_valid, i.snr, i.snr_valid, i.freq_shift, 0, 0};
            // Selector -1 asks for the Viterbi counters in the main DAB record. Any other
            // selector, and S_RS in general, is taken as the start address of a sub-channel.
            if (id == S_VIT && xid == -1)
            {
                vit = KyVitDecStats{i.vit_bits, i.vit_errors};
                haveVit = true;
            }
            else if (id == S_VIT || id == S_RS)
            {
                // Sub-channel counters exist only behind a kit handle, so the sub-channel must
                // have been opened as a STREAM_DAB stream. Without a matching open stream the
                // answer is NURVO_E_NOT_FOUND.
                void* handle = nullptr;
                for (auto& e : m_Streams)
                    if (e.second.m_Selection.m_StreamType == STREAM_DAB
                        && e.second.m_Selection.m_Dab.m_StartAddress == xid && e.second.m_pKitHandle != nullptr)
                        handle = e.second.m_pKitHandle;
                if (handle == nullptr)
                    return NURVO_E_NOT_FOUND;
                RvDabSubchInfo si{};
                dab_demod_plp_get_info(s, handle, &si);
                vit = KyVitDecStats{si.vit_bits, si.vit_errors};
                rs = RsOf(si.rs_lock, si.rs);
                haveRs = haveVit = true;
            }
        }
        else if (p.IsDvbT2())
        {
            RvDvbT2DemodInfo i{};
            i.plps = nullptr;
            dvbt2_demod_get_info(s, &i);
            // MER is left at 0 here because T2, C2 and ATSC 3.0 take it from the selected PLP
            // after FindPlp. The same xid thus chooses the PLP for MER, LDPC and block statistics.
            c = Common{i.p1_lock, 0, 0, i.snr, i.snr_valid, i.freq_shift, i.sample_rate_offset, i.resyncs};
            counters[0] = i.t2mi_overflows;
            counters[1] = i.l1pre_errors;
            counters[2] = i.l1post_errors;
            RvDvbT2DemodPlpInfo plp{};
            plpFound = FindPlp(i, xid, plp);
            fec = plp.fec;
            c.mer = plp.mer;
            c.merValid = plp.mer_valid;
            plpBlocks = plp.blocks_cur;
            std::copy(std::begin(plp.ma_stats), std::end(plp.ma_stats), maStats);
            // Reading these ids has a side effect: the kit is told to reset that group of counters
            // for this PLP. The values were copied out above, so the reset can't disturb the
            // current answer, but two independent pollers of one id would influence each other.
            if (plpFound && (id == S_LDPC || id == S_PLPBLOCKS || id == S_MASTATS))
                dvbt2_demod_reset_info(s, id == S_LDPC ? 4 : (id == S_MASTATS ? 8 : 16), xid);
        }
        else if (p.IsDvbC2())
        {
            RvDvbC2DemodInfo i{};
            i.plps = nullptr;
            dvbc2_demod_get_info(s, &i);
            c = Common{i.lock, 0, 0, i.snr, i.snr_valid, i.freq_shift, i.sample_rate_offset, i.resyncs};
            counters[0] = i.l1hdr_errors;
            counters[1] = i.l1p2_errors;
            counters[2] = i.dslice_discontinuities;
            RvDvbC2DemodPlpInfo plp{};
            plpFound = FindPlp(i, xid, plp);
            fec = plp.fec;
            c.mer = plp.mer;
            c.merValid = plp.mer_valid;
            std::copy(std::begin(plp.ma_stats), std::end(plp.ma_stats), maStats);
            if (plpFound && (id == S_LDPC || id == S_MASTATS))
                dvbc2_demod_reset_info(s, id == S_LDPC ? 4 : 8, xid);
        }
        else if (p.IsAtsc3())
        {
            RvAtsc3DemodInfo i{};
            i.plps = nullptr;
            atsc3_demod_get_info(s, &i);
            c = Common{i.lock, 0, 0, i.snr, i.snr_valid, i.freq_shift, i.sample_rate_offset, i.resyncs};
            counters[0] = i.l1b_errors;
            counters[1] = i.l1d_errors;
            RvAtsc3DemodPlpInfo plp{};
            plpFound = FindPlp(i, xid, plp);
            fec = plp.fec;
            c.mer = plp.mer;
            c.merValid = plp.mer_valid;
            if (plpFound && id == S_LDPC)
                atsc3_demod_reset_info(s, 4, xid);
        }
        else
            return NURVO_E_NOT_SUPPORTED;
    }
    if (id == S_LOCK)
        return st.SetValue(c.lock != 0);
    bool served = false;
    // Besides refusing foreign ids, this check keeps the counters array unambiguous. Slot 0 holds
    // T2-MI overflows for T2, L1 header errors for C2 and l1b_errors for ATSC 3.0, and each id
    // that reads it is listed for its own standard alone.
    for (const ListEntry& e : ListOf(p))
        served = served || e.id == id;
    if (!served)
        return NURVO_E_NOT_SUPPORTED;
    if (c.lock == 0)
        return NURVO_E_NOT_LOCKED;
    switch (id)
    {
    case S_MER:
        // A PLP that isn't present reports NURVO_E_NOT_LOCKED. Without this test its zeroed record
        // would reach the next check and look like a measurement still pending.
        if (plpStd && !plpFound)
            return NURVO_E_NOT_LOCKED;
        if (c.merValid == 0)
            return NURVO_E_NOT_INITIALIZED;
        return st.SetValue(Tenths(c.mer));
    case S_SNR:
        if (c.snrValid == 0)
            return NURVO_E_NOT_INITIALIZED;
        return st.SetValue(Tenths(c.snr));
    case S_FREQ_SHIFT: return st.SetValue(static_cast<double>(c.freqShift));
    // Scales the fraction to parts per million: 0.00001 is reported as 10.0.
    case S_SRO: return st.SetValue(static_cast<double>(c.sro) * 1000000.0);
    case S_RELOCK: return st.SetValue(Sat(c.relock));
    case S_T2MI_OVF: return st.SetValue(Sat(counters[0]));
    case S_T2_L1PRE: return st.SetValue(Sat(counters[1]));
    case S_T2_L1POST: return st.SetValue(Sat(counters[2]));
    case S_C2_L1HDR: return st.SetValue(Sat(counters[0]));
    case S_C2_L1P2: return st.SetValue(Sat(counters[1]));
    case S_C2_DSLICE: return st.SetValue(Sat(counters[2]));
    case S_A3_L1B: return st.SetValue(Sat(counters[0]));
    case S_A3_L1D: return st.SetValue(Sat(counters[1]));
    case S_RS: return haveRs ? st.SetValue(rs) : NURVO_E_NOT_SUPPORTED;
    case S_VIT: return haveVit ? st.SetValue(vit) : NURVO_E_NOT_SUPPORTED;
    case S_LDPC:
    {
        if (!plpFound)
            return NURVO_E_NOT_LOCKED;
        KyDemodLdpcStats l{};
        l.m_NumFecBlocks = fec.blocks;
        l.m_NumFecBlockErrors = fec.bch_failed;
        l.m_NumIterBlocks = fec.iter_blocks;
        l.m_SumIterations = fec.iter_sum;
        l.m_MinIterations = fec.iter_min;
        l.m_MaxIterations = fec.iter_max;
        l.m_NumBits = fec.ldpc_bits;
        l.m_NumBitErrors = fec.ldpc_errors;
        return st.SetValue(l);
    }
    case S_PLPBLOCKS:
        if (!plpFound)
            return NURVO_E_NOT_LOCKED;
        return st.SetValue(plpBlocks);
    case S_MASTATS:
    {
        if (!plpFound)
            return NURVO_E_NOT_LOCKED;
        KyDemodMaLayerStats m{maStats[0], maStats[1], maStats[2], maStats[3]};
        return st.SetValue(m);
    }
    case S_BER_POST_LDPC: case S_BER_POST_VIT: case S_BER_PRE_RS: case S_BER_PRE_VIT: case S_PER:
    case S_BER_PRE_BCH: case S_BER_PRE_LDPC: case S_FER_POST_BCH:
    {
        int key = xid;
        // These standards have a single history under key 0, so the caller's selector is ignored
        // and 0 is written back into the request. For the rest the selector goes on as it is;
        // ComputeErrorRate translates ISDB-T layers.
        if (p.IsAtsc() || p.IsQam() || p.IsDvbS() || p.IsDvbT())
        {
            st.m_IdXtra[0] = 0;
            key = 0;
        }
        double rate = 0;
        const NURVO_RESULT rc = ComputeErrorRate(key, id, rate);
        if (rc != NURVO_OK)
            return rc;
        return st.SetValue(rate);
    }
    default:
        // Not a statistic of this engine.
        return NURVO_E_NOT_SUPPORTED;
    }
}

// Creates the history for a key on first use and stamps it with the current generation, which
// protects it from the purge at the end of CollectBitErrorInfo. The caller must hold m_pLock.
void SoftDemodulation::AddBitErrorSample(int key, const BitErrorMeas& m)
{
    BitErrorInfo& e = m_BitErrors[key];
    e.key = key;
    e.generation = m_Generation;
    e.samples.push_back(m);
    // The oldest sample is dropped as soon as the 50th arrives, so 49 remain and a full window
    // spans 48 sampling intervals.
    if (e.samples.size() >= 50)
        e.samples.erase(e.samples.begin());
}

// Takes one snapshot of the counters per call, so the caller's polling rate sets how much time the
// error rates cover. When idle it returns early and leaves the existing history alone.
void SoftDemodulation::CollectBitErrorInfo()
{
    if (m_pDemodState == nullptr)
        return;
    SwDemodLocker g(m_pLock);
    // Must come before sampling: entries stamped with the new number survive the purge, and the
    // others are removed.
    ++m_Generation;
    const KyDemodPars& p = m_DemodPars;
    RvDemodState* s = m_pDemodState;
    // The slot numbers are a contract with ComputeErrorRate, which reads 1 as packets, 2 as
    // uncorrectable packets and 4 as corrected bits.
    auto fromRs = [](BitErrorMeas& m, int lock, const RvRsCounters& c) {
        m.rsLock = lock;
        m.rs[0] = c.unsync_bytes;
        m.rs[1] = c.packets;
        m.rs[2] = c.uncorr_packets;
        m.rs[3] = c.corr_bytes;
        m.rs[4] = c.corr_bits;
    };
    auto fromFec = [](BitErrorMeas& m, const RvFecStats& f) {
        // ComputeErrorRate addresses these words by index, so their order must not change. The two
        // iteration limits share word 4, maximum in the upper half; the cast to uint32_t keeps a
        // negative minimum from spreading its sign into that half.
        const int64_t w[11] = {f.blocks, f.bch_failed, f.iter_blocks, f.iter_sum,
                               (static_cast<int64_t>(f.iter_max) << 32) | static_cast<uint32_t>(f.iter_min),
                               f.ldpc_bits, f.ldpc_errors, f.bch_blocks, f.bch_bits, f.spare0, f.spare1};
        for (int k = 0; k < 11; ++k)
            m.fec[k] = w[k];
    };
    if (p.IsDvbS())
    {
        RvDvbSDemodInfo i{};
        if (dvbs_demod_get_info(s, &i) == 0 && i.lock == 1)
        {
            BitErrorMeas m;
            fromRs(m, i.lock, i.rs);
            m.vitBits = i.vit_bits;
            m.vitErrors = i.vit_errors;
            AddBitErrorSample(0, m);
        }
    }
    else if (p.IsQamAC() || p.IsAtsc() || p.IsQamB())
    {
        RvQamACDemodInfo i{};
        int lock = 0;
        RvRsCounters c{};
        if (p.IsQamB())
        {
            RvQamBDemodInfo b{};
            if (qamb_demod_get_info(s, &b) == 0)
            {
                lock = b.lock;
                c = RvRsCounters{0, b.code_words, b.uncorr_code_words, b.corr_bytes, b.corr_bits};
            }
        }
        else if ((p.IsAtsc() ? atsc_demod_get_info(s, &i) : dvbc_demod_get_info(s, &i)) == 0)
        {
            lock = i.lock;
            c = i.rs;
        }
        if (lock == 1)
        {
            BitErrorMeas m;
            fromRs(m, lock, c);
            AddBitErrorSample(0, m);
        }
    }
    else if (p.IsDvbT())
    {
        RvDvbTDemodInfo i{};
        if (dvbt_demod_get_info(s, &i) == 0 && i.lock != 0)
            for (int k = 0; k < 2; ++k)
            {
                BitErrorMeas m;
                fromRs(m, i.layers[k].rs_lock, i.layers[k].rs);
                m.vitBits = i.layers[k].vit_bits;
                m.vitErrors = i.layers[k].vit_errors;
                AddBitErrorSample(k, m);
            }
    }
    else if (p.IsIsdbt())
    {
        RvIsdbtDemodInfo i{};
        if (isdbt_demod_get_info(s, &i) == 0 && i.lock != 0)
            for (int k = 0; k < 3; ++k)
                if (i.layers[k].valid != 0)
                {
                    // Keys are the layer indexes 0 to 2 that ComputeErrorRate derives from the
                    // selectors 1, 2 and 4. A layer that turns invalid gets no sample, so its
                    // history is purged in the same call.
                    BitErrorMeas m;
                    fromRs(m, i.layers[k].rs_lock, i.layers[k].rs);
                    m.vitBits = i.layers[k].vit_bits;
                    m.vitErrors = i.layers[k].vit_errors;
                    AddBitErrorSample(k, m);
                }
    }
    else if (p.IsDab())
    {
        RvDabDemodInfo i{};
        if (dab_demod_get_info(s, &i) == 0 && i.lock != 0)
        {
            BitErrorMeas m;
            m.vitBits = i.vit_bits;
            m.vitErrors = i.vit_errors;
            // Key -1 holds the main DAB record, matching selector -1 in GetStatistic. The
            // sub-channels below use their start address as key.
            AddBitErrorSample(-1, m);
            for (auto& e : m_Streams)
                if (e.second.m_Selection.m_StreamType == STREAM_DAB && e.second.m_pKitHandle != nullptr)
                {
                    RvDabSubchInfo si{};
                    dab_demod_plp_get_info(s, e.second.m_pKitHandle, &si);
                    BitErrorMeas sm;
                    sm.vitBits = si.vit_bits;
                    sm.vitErrors = si.vit_errors;
                    if (si.valid == 1)
                        fromRs(sm, si.rs_lock, si.rs);
                    AddBitErrorSample(e.second.m_Selection.m_Dab.m_StartAddress, sm);
                }
        }
    }
    else if (p.IsDvbT2())
    {
        RvDvbT2DemodInfo i{};
        // T2 samples need l1post_lock, whereas GetStatistic treats p1_lock as locked, so a rate
        // can still be missing while the lock statistic is already true. SamplePlps is called even
        // when ok is false.
        const bool ok = dvbt2_demod_get_info(s, &i) == 0 && i.l1post_lock != 0;
        SamplePlps(ok, i, fromFec);
    }
    else if (p.IsDvbC2())
    {
        RvDvbC2DemodInfo i{};
        const bool ok = dvbc2_demod_get_info(s, &i) == 0 && i.lock != 0;
        SamplePlps(ok, i, fromFec);
    }
    else if (p.IsAtsc3())
    {
        RvAtsc3DemodInfo i{};
        const bool ok = atsc3_demod_get_info(s, &i) == 0 && i.lock != 0;
        SamplePlps(ok, i, fromFec);
    }
    // Drops each history that got no sample in this call. After a loss of lock or a closed
    // sub-channel, a new history starts from scratch, and no rate is computed across the gap.
    for (auto it = m_BitErrors.begin(); it != m_BitErrors.end();)
        it = it->second.generation != m_Generation ? m_BitErrors.erase(it) : std::next(it);
}

// Subtracts the oldest sample from the newest, which turns counters running since start into a
// rate over the window. The outcome is NURVO_E_NOT_FOUND if nothing was sampled for the key.
NURVO_RESULT SoftDemodulation::ComputeErrorRate(int xid, int statId, double& rate)
{
    const KyDemodPars& p = m_DemodPars;
    int key = xid;
    if (p.IsIsdbt())
    {
        if (xid == 1)
            key = 0;
        else if (xid == 2)
            key = 1;
        else if (xid == 4)
            key = 2;
        else
            return NURVO_E_INVALID_PARS;
    }
    SwDemodLocker g(m_pLock);
    auto it = m_BitErrors.find(key);
    if (it == m_BitErrors.end() || it->second.samples.empty())
        return NURVO_E_NOT_FOUND;
    // Both references point into m_BitErrors, so the lock has to be held until the rate is
    // computed. With a single sample they are the same element and all differences are 0.
    const BitErrorMeas& a = it->second.samples.front();
    const BitErrorMeas& b = it->second.samples.back();
    auto ratio = [&](int64_t num, int64_t den) {
        // An empty interval or a counter that moved backwards yields the worst rate, 1.0, together
        // with NURVO_OK. Otherwise 30 errors in 1000000 bits give 0.00003.
        rate = den <= 0 || num < 0 ? 1.0 : static_cast<double>(num) / static_cast<double>(den);
        return NURVO_OK;
    };
    // Lock is tested at both ends of the window; a loss in between isn't noticed here.
    const bool rsLock = a.rsLock != 0 && b.rsLock != 0;
    if (p.IsDvbS() || p.IsDvbT() || p.IsIsdbt() || p.IsDab())
    {
        if (statId == S_BER_PRE_VIT)
            return ratio(b.vitErrors - a.vitErrors, b.vitBits - a.vitBits);
        // Packets are converted to bits with 1504, which is 188 times 8. With 47 corrected bits in
        // 100 packets the rate is 47 / 150400 = 0.0003125.
        if (statId == S_BER_POST_VIT || statId == S_BER_PRE_RS)
            return rsLock ? ratio(b.rs[4] - a.rs[4], (b.rs[1] - a.rs[1]) * 1504) : NURVO_E_NOT_LOCKED;
        if (statId == S_PER)
            return rsLock ? ratio(b.rs[2] - a.rs[2], b.rs[1] - a.rs[1]) : NURVO_E_NOT_LOCKED;
        return NURVO_E_NOT_SUPPORTED;
    }
    if (p.IsQam() || p.IsAtsc())
    {
        if (statId == S_BER_PRE_RS && p.IsQamB())
            return ratio(b.rs[4] - a.rs[4], (b.rs[1] - a.rs[1]) * 889);
        if (statId == S_BER_PRE_RS)
            return ratio(b.rs[4] - a.rs[4], (b.rs[1] - a.rs[1]) * 1504);
        if (statId == S_PER)
            return rsLock ? ratio(b.rs[2] - a.rs[2], b.rs[1] - a.rs[1]) : NURVO_E_NOT_LOCKED;
        return NURVO_E_NOT_SUPPORTED;
    }
    if (p.IsDvbT2() || p.IsDvbC2() || p.IsAtsc3())
    {
        // The indexes follow the table in fromFec: 6 over 5 is ldpc_errors over ldpc_bits, and 1
        // over 0 further down is bch_failed over blocks. Two failed blocks out of 400 give a frame
        // error rate of 0.005.
        if (statId == S_BER_PRE_LDPC)
            return ratio(b.fec[6] - a.fec[6], b.fec[5] - a.fec[5]);
        if (statId == S_BER_POST_LDPC || statId == S_BER_PRE_BCH)
            return ratio(b.fec[8] - a.fec[8], b.fec[5] - a.fec[5]);
        if (statId == S_FER_POST_BCH)
            return ratio(b.fec[1] - a.fec[1], b.fec[0] - a.fec[0]);
    }
    return NURVO_E_NOT_SUPPORTED;
}
