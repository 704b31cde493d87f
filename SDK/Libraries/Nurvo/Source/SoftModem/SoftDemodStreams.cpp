// Stream outputs of the host demodulation: opening streams on the kit and
// routing its deliveries to the owner's callbacks.
#include "SoftModem/DemodDecoder.h"
#include "SoftModem/SoftDemodulation.h"

#include "Xp/Xp.h"

#include <dvbmd_demod.h>

#include <cmath>
#include <cstring>

namespace {

// Opens and closes the outputs of a running demodulator and carries what the kit delivers to the
// owner's callbacks. OpenStreamLocked checks a selection against the standard and the streams
// already open, opens the matching kit object and records it in m_Streams under the caller's id.
// The kit then calls the static Demod functions with that id; they look up the entry and forward
// data through its decoder, or pass on rates and plots. Standards with a single transport stream
// open nothing on the kit: m_SingleTs redirects deliveries to the one registered id. CloseStream
// undoes this according to m_Kind.
bool FitsStandard(int type, const KyDemodPars& p)
{
    switch (type)
    {
    case 0: return p.IsAtsc();
    case 1: case 2: return p.IsAtsc3();
    case 4: case 5: case 6: return p.IsDab();
    case 7: case 8: case 9: return p.IsDvbC2();
    case 10: return p.IsDvbS();
    case 11: return p.IsDvbT();
    case 12: case 13: case 14: case 20: return p.IsDvbT2();
    case 16: return p.IsIsdbt();
    case 18: return p.IsQam();
    default: return true;   // measurements
    }
}

bool IsMeasurement(int type)
{
    return type == 3 || type == 15 || type == 17 || type == 19 || (type >= 21 && type <= 24);
}

// Translates a plot stream type into the kit's kind and copies as many parameter words as that
// kind uses. Types 21 to 23 become kinds 1 to 3. The kinds table in DemodPlot is the inverse and
// has to be changed together with this switch. The caller fills in the id afterwards.
NURVO_RESULT ConvertToRvPlotPars(const KyStreamSelPars& sel, RvPlotParameters& out)
{
    std::memset(&out, 0, sizeof out);
    int words = 0;
    switch (sel.m_StreamType)
    {
    case 3: out.kind = 5; words = 4; break;
    case 15: out.kind = 0; words = 2; break;
    case 17: out.kind = 4; words = 1; break;
    case 19: out.kind = 6; words = 3; break;
    case 21: case 22: case 23: out.kind = sel.m_StreamType - 20; words = 2; break;
    case 24: out.kind = 7; words = 3; break;
    default: return NURVO_E_INTERNAL;
    }
    for (int i = 0; i < words; ++i)
        out.par[i] = sel.m_Words[i];
    return NURVO_OK;
}
} // namespace

// Builds a key that tells whether two selections claim the same source, even under different ids.
// Types 7 to 9 share one key per PLP, as do 12 to 14, so types 13 and 14 on PLP 5 collide. Types
// in the default branch can be open once.
StreamSelId::StreamSelId(const KyStreamSelPars& sel)
{
    const int t = sel.m_StreamType;
    const int* w = sel.m_Words;
    switch (t)
    {
    case 1: SetId(1, w[0], -1); break;
    // Folds two words into two byte-sized parts: w[1] = 1 and w[2] = 300 give 129 and 44.
    case 3: SetId(3, ((w[1] * 128) | (w[2] / 256)) & 0xFF, w[2] & 0xFF); break;
    case 4: SetId(4, sel.m_Dab.m_StartAddress & 0xFF, (sel.m_Dab.m_StartAddress / 256) & 0xFF); break;
    case 7: case 8: case 9: SetId(7, w[1], -1); break;
    case 12: case 13: case 14: SetId(12, w[0], -1); break;
    case 15: case 21: case 22: case 23: case 24: SetId(t, w[1], -1); break;
    default: SetId(t, -1, -1); break;
    }
}

// Packs three fields of 9 bits. The ninth bit keeps the filler -1, stored as 511, apart from the
// byte values 0 to 255.
void StreamSelId::SetId(int type, int first, int second)
{
    m_Key = (static_cast<uint32_t>(type) & 0x1FF) | ((static_cast<uint32_t>(first) & 0x1FF) << 9)
            | ((static_cast<uint32_t>(second) & 0x1FF) << 18);
}

// Checks for a running demodulator and takes the lock; OpenStreamLocked relies on both having been
// done.
NURVO_RESULT SoftDemodulation::OpenStream(const KyStreamSelPars& sel)
{
    if (m_pDemodState == nullptr)
        return NURVO_E_IDLE;
    SwDemodLocker g(m_pLock);
    return OpenStreamLocked(sel);
}

// Errors return before the entry is added to m_Streams, so a refused selection leaves no stream
// registered. The id must be unused, and so must the source described by StreamSelId.
NURVO_RESULT SoftDemodulation::OpenStreamLocked(const KyStreamSelPars& sel)
{
    if (m_Streams.count(sel.m_Id) != 0)
        return NURVO_E_IN_USE;
    const StreamSelId key(sel);
    for (auto& s : m_Streams)
        if (s.second.m_SelId == key)
            return NURVO_E_IN_USE;
    const int type = sel.m_StreamType;
    // Has to precede FitsStandard, which answers true for types it doesn't know and would let 25
    // through.
    if (type > 24 || type < 0)
        return NURVO_E_INVALID_STREAM;
    if (!FitsStandard(type, m_DemodPars))
        return NURVO_E_INVALID_MODE;
    // Used for outputs that exclude each other: type 20 against 12 to 14, and type 4 against 5.
    auto hasType = [this](std::initializer_list<int> types) {
        for (auto& s : m_Streams)
            for (int t : types)
                if (s.second.m_Selection.m_StreamType == t)
                    return true;
        return false;
    };
    StreamSelInfo info;
    info.m_Selection = sel;
    info.m_SelId = key;
    // The kind tells CloseStream what to undo: 1 is a handle closed as a PLP, 2 a plot, 3 the
    // single transport stream and 0 the FIC output. Kinds 0 and 3 have no kit handle.
    info.m_Kind = 1;
    bool dabPlus = false;
    int dabRate = 0;
    const int* w = sel.m_Words;
    switch (type)
    {
    case 0: case 10: case 18:
        m_SingleTs = true;
        m_SingleTsId = sel.m_Id;
        info.m_Kind = 3;
        break;
    case 6:
        m_FicOutput = true;
        m_FicStreamId = sel.m_Id;
        info.m_Kind = 0;
        break;
    case 1: case 2:
        if (w[0] > 63)
            return NURVO_E_PLP_ID;
        info.m_pKitHandle = dvbmd_demod_plp_open(m_pDemodState, sel.m_Id, w[0], type == 1 ? 4 : 2);
        break;
    case 7: case 8: case 9:
        if (w[1] > 255)
            return NURVO_E_PLP_ID;
        // The mode combines the type with a flag for w[2] being set: type 8 gives 2 when w[2] is
        // -1 and 3 otherwise. Types 12 to 14 use the same scheme with w[1].
        info.m_pKitHandle = dvbmd_demod_plp_open(m_pDemodState, sel.m_Id, w[1],
                                                 (type - 7) * 2 + (w[2] != -1 ? 1 : 0));
        break;
    case 12: case 13: case 14:
        if (hasType({20}))
            return NURVO_E_IN_USE;
        if (w[0] > 255)
            return NURVO_E_PLP_ID;
        info.m_pKitHandle = dvbmd_demod_plp_open(m_pDemodState, sel.m_Id, w[0],
                                                 (type - 12) * 2 + (w[1] != -1 ? 1 : 0));
        break;
    case 11: case 16:
        info.m_pKitHandle = dvbmd_demod_plp_open(m_pDemodState, sel.m_Id, 0, 0);
        break;
    case 20:
    {
        if (hasType({12, 13, 14}))
            return NURVO_E_IN_USE;
        RvT2MiOpenPars t{};
        t.pid = w[0];
        // A negative w[1] requests automatic rate; zero or more is passed as the fixed rate.
        t.rate_auto = w[1] < 0 ? 1 : 0;
        t.rate = w[1];
        t.unit = 8;
        info.m_pKitHandle = dvbt2_demod_t2mi_open(m_pDemodState, sel.m_Id, &t);
        break;
    }
    case 4:
    {
        if (hasType({5}))
            return NURVO_E_IN_USE;
        const KyDabStreamSelPars& d = sel.m_Dab;
        if (d.m_ProtectionType == 0)
        {
            // The two protection types accept different rates, but both insist on multiples of 8:
            // 100 is refused because it leaves a remainder of 4. Start addresses end at 863 in
            // either case.
            if (d.m_BitRate < 32 || d.m_BitRate > 384 || d.m_BitRate % 8 != 0)
                return NURVO_E_INVALID_RATE;
            if (d.m_StartAddress > 863)
                return NURVO_E_INVALID_PARS;
        }
        else if (d.m_ProtectionType == 1)
        {
            if (d.m_BitRate < 8 || d.m_BitRate > 2048 || d.m_BitRate % 8 != 0)
                return NURVO_E_INVALID_RATE;
            if (d.m_StartAddress > 863 || (d.m_EepOption != 0 && d.m_EepOption != 1))
                return NURVO_E_INVALID_PARS;
        }
        else
            return NURVO_E_INVALID_PARS;
        if ((d.m_ProtectionLevel == 5 && d.m_ProtectionType == 1) || d.m_OutputType > 2)
            return NURVO_E_INVALID_PARS;
        RvDabSubchPars p{};
        p.start_address = static_cast<short>(d.m_StartAddress);
        p.form = d.m_ProtectionType;
        p.level = d.m_ProtectionLevel;
        p.bit_rate = d.m_BitRate;
        p.option = d.m_EepOption;
        p.packet_mode = d.m_OutputType == 2 ? 1 : 0;
        info.m_pKitHandle = dab_demod_plp_open(m_pDemodState, sel.m_Id, &p);
        // Output type 1 gets an AacDecoder built for the sub-channel's bit rate, type 2 switches
        // the kit to packet mode, and both 2 and 0 use the plain decoder.
        dabPlus = d.m_OutputType == 1;
        dabRate = d.m_BitRate;
        break;
    }
    case 5:
        if (hasType({4}))
            return NURVO_E_IN_USE;
        info.m_pKitHandle = dab_demod_eti_open(m_pDemodState, sel.m_Id);
        break;
    default:
    {
        RvPlotParameters pp{};
        const NURVO_RESULT rc = ConvertToRvPlotPars(sel, pp);
        if (rc != NURVO_OK)
            return rc;
        pp.id = sel.m_Id;
        info.m_pKitHandle = dvbmd_demod_plot_open(m_pDemodState, &pp, 1);
        // A missing plot handle is reported as unsupported here, while the general check below
        // reports a missing handle of kind 1 as an internal error.
        if (info.m_pKitHandle == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        info.m_Kind = 2;
        break;
    }
    }
    if (info.m_Kind == 1 && info.m_pKitHandle == nullptr)
        return NURVO_E_INTERNAL;
    // The decoder is created after the last check that can refuse the stream. The map entry holds
    // the raw pointer, and CloseStream deletes it.
    info.m_pDecoder = dabPlus ? new AacDecoder(dabRate) : new DemodDecoder;
    (void)IsMeasurement;
    m_Streams.emplace(sel.m_Id, info);
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::CloseStream(int64_t id)
{
    if (m_pDemodState == nullptr)
        return NURVO_E_INVALID_MODE;
    SwDemodLocker g(m_pLock);
    auto it = m_Streams.find(id);
    if (it == m_Streams.end())
        return NURVO_E_NOT_FOUND;
    // The kit side is shut down while the decoder still exists, because DemodWriteData decodes
    // through it.
    switch (it->second.m_Kind)
    {
    case 1: dvbmd_demod_plp_close(m_pDemodState, it->second.m_pKitHandle); break;
    case 2: dvbmd_demod_plot_close(m_pDemodState, it->second.m_pKitHandle); break;
    case 0: m_FicOutput = false; break;
    case 3: m_SingleTs = false; break;
    default: break;
    }
    delete it->second.m_pDecoder;
    m_Streams.erase(it);
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::GetOpenStreams(std::vector<KyStreamSelPars>& list)
{
    if (m_pDemodState == nullptr)
        return NURVO_E_INVALID_MODE;
    SwDemodLocker g(m_pLock);
    list.clear();
    for (auto& s : m_Streams)
        list.push_back(s.second.m_Selection);
    return NURVO_OK;
}

// Corrects the rate last reported by the kit with the current sample rate offset and rounds to
// whole bits: 1000000 bytes per second at an offset of 0.00001 give 7999920. Type 16 is scaled
// from 204-byte to 188-byte packets.
NURVO_RESULT SoftDemodulation::GetTsRateBps(int64_t id, int& bitRate)
{
    if (m_pDemodState == nullptr)
        return NURVO_E_INVALID_MODE;
    SwDemodLocker g(m_pLock);
    auto it = m_Streams.find(id);
    if (it == m_Streams.end())
        return NURVO_E_NOT_FOUND;
    double r = it->second.m_TsRate * (1.0 - GetSampleRateOffset()) * 8.0;
    if (it->second.m_Selection.m_StreamType == 16)
        r = r * 188.0 / 204.0;
    bitRate = static_cast<int>(r + 0.5);
    return NURVO_OK;
}

// Receives data from the kit, with ctx being the SoftDemodulation object. Data is dropped while
// m_RxControl is 0, without a write callback or for an unknown id. The time is the kit's own if
// supplied, otherwise it is derived from the amount of data and the rate.
void SoftDemodulation::DemodWriteData(void* ctx, long long id, const unsigned char* data, int length, int flags,
                                      const RvFrac* time)
{
    auto* self = static_cast<SoftDemodulation*>(ctx);
    if (self->m_RxControl == 0)
        return;
    if (self->m_SingleTs)
        id = self->m_SingleTsId;
    auto it = self->m_Streams.find(id);
    if (it == self->m_Streams.end() || self->m_WriteFunc == nullptr)
        return;
    StreamSelInfo& s = it->second;
    // The pair -1 over 1 stands for an unknown time and is passed on when the kit gives none and
    // no rate has arrived yet.
    KyFractionInt64 t{-1, 1};
    if (time != nullptr)
        t = KyFractionInt64{time->num, time->den};
    else if (s.m_TsRate > 0)
    {
        // Querying the offset means fetching a status record, so the stored value is refreshed on
        // every tenth delivery that needs it.
        if (--s.m_OffsetCountdown <= 0)
        {
            s.m_SampleRateOffset = self->GetSampleRateOffset();
            s.m_OffsetCountdown = 10;
        }
        // Adds the duration of this block to the stream clock: 188 bytes at 1880000 bytes per
        // second last 100000 ns with no offset. The part below one nanosecond is carried over,
        // since dropping it each time would make the clock drift. The resulting time marks the end
        // of the block.
        const double ns = (1.0 + s.m_SampleRateOffset) * length * 1e9 / s.m_TsRate + s.m_TimeFraction;
        const double whole = std::floor(ns);
        s.m_TimeFraction = ns - whole;
        s.m_TimeNs += static_cast<int64_t>(whole);
        t = KyFractionInt64{s.m_TimeNs, 1000000000};
    }
    KyStreamSelPars sel = s.m_Selection;
    if (flags == 1 && (length == 188 || length == 204))
    {
        // The input is const, so the packet is copied before bit 7 of its second byte, the MPEG
        // transport error indicator, is set. The buffer holds the larger of the two accepted
        // lengths.
        unsigned char copy[204];
        std::memcpy(copy, data, static_cast<size_t>(length));
        copy[1] |= 0x80;
        s.m_pDecoder->Decode(copy, length, self->m_WriteFunc, self->m_WriteOpaque, sel, t);
        return;
    }
    s.m_pDecoder->Decode(data, length, self->m_WriteFunc, self->m_WriteOpaque, sel, t);
}

void SoftDemodulation::DemodSetTsRate(void* ctx, long long id, double bytesPerSecond)
{
    auto* self = static_cast<SoftDemodulation*>(ctx);
    if (self->m_SingleTs)
        id = self->m_SingleTsId;
    auto it = self->m_Streams.find(id);
    if (it == self->m_Streams.end())
        return;
    // Stored before the receive state is tested, so GetTsRateBps and the derived timestamps have a
    // rate even when no callback is made.
    it->second.m_TsRate = bytesPerSecond;
    if (self->m_RxControl == 0 || self->m_RateFunc == nullptr)
        return;
    const bool isdbt = it->second.m_Selection.m_StreamType == 16;
    // Reports the nominal rate without the offset correction of GetTsRateBps. For type 16, 204000
    // bytes per second become 1504000 bits per second.
    const int bps = static_cast<int>(isdbt ? bytesPerSecond * 8 * 188 / 204 + 0.5 : bytesPerSecond * 8 + 0.5);
    KyStreamSelPars sel = it->second.m_Selection;
    self->m_RateFunc(self->m_RateOpaque, sel, bps);
}

void SoftDemodulation::DemodWriteFib(void* ctx, const unsigned char* fib, int group, int index)
{
    auto* self = static_cast<SoftDemodulation*>(ctx);
    if (self->m_RxControl == 0)
        return;
    // The FIC decoder gets each block while receiving, whether or not a FIC stream is open;
    // forwarding the raw bytes is a separate step.
    self->m_FicDecoder.DecodeFib(fib, group, index);
    if (!self->m_FicOutput || self->m_WriteFunc == nullptr)
        return;
    auto it = self->m_Streams.find(self->m_FicStreamId);
    if (it == self->m_Streams.end())
        return;
    KyStreamSelPars sel = it->second.m_Selection;
    // Group and index travel in the words of the copied selection, so the stored one stays
    // unchanged.
    sel.m_Words[0] = group;
    sel.m_Words[1] = index;
    self->m_WriteFunc(self->m_WriteOpaque, sel, fib, 30, KyFractionInt64{-1, 1});
}

void SoftDemodulation::DemodPlot(void* ctx, long long id, RvPlotData* data)
{
    auto* self = static_cast<SoftDemodulation*>(ctx);
    if (self->m_RxControl == 0 || data == nullptr)
        return;
    if (self->m_SingleTs)
        id = self->m_SingleTsId;
    auto it = self->m_Streams.find(id);
    if (it == self->m_Streams.end())
        return;
    static const int kinds[] = {15, 21, 22, 23, 17, 3, 19, 24};
    // Rewrites the kit's kind in place as a stream type, for example 5 as 3; values outside 0 to 7
    // stay as they are. It must happen before the cast below, which hands the same memory to the
    // callback and so requires both structures to have the same layout.
    if (data->kind >= 0 && data->kind <= 7)
        data->kind = kinds[data->kind];
    if (self->m_MeasFunc != nullptr)
    {
        KyStreamSelPars sel = it->second.m_Selection;
        self->m_MeasFunc(self->m_MeasOpaque, sel, reinterpret_cast<KyMeasurement*>(data));
    }
}
