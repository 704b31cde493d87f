// Signalling of the kit's demodulators: layer-1 descriptions, DVB-T TPS,
// mode-adaptation data and transmitter identification. The contents come
// from what the demodulator measured (lock, PLPs seen, constellation) and
// from the state's parameter block; a test may replace them.
#include "DemodState.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dvbmd_demod {

// The arrays live in vectors, so the pointers and counts inside head are not used: ToKit sets both
// from the vectors. Measured and test descriptions share this form.
struct T2L1Store
{
    RvDvbT2L1 head{};
    std::vector<RvDvbT2L1Plp> plps;
    std::vector<RvDvbT2L1Aux> aux;
};

// plps runs parallel to slices: plps[k] holds the PLPs of slices[k]. Both must have the same
// length, because ToKit indexes plps by slice number without a check.
struct C2L1Store
{
    RvDvbC2L1Part2 head{};
    std::vector<RvDvbC2L1DSlice> slices;
    std::vector<std::vector<RvDvbC2L1Plp>> plps;
    std::vector<RvDvbC2L1Notch> notches;
};

// As with the C2 store, plps[k] belongs to subframes[k], and whoever adds a subframe must add a
// PLP list, even an empty one.
struct A3L1Store
{
    RvAtsc3L1 head{};
    std::vector<RvAtsc3L1Subframe> subframes;
    std::vector<std::vector<RvAtsc3L1Plp>> plps;
};

// Guarded by the state's hookLock.
struct Signalling
{
    // A null store means no test description is set, and Current then measures instead.
    std::unique_ptr<T2L1Store> t2;
    std::unique_ptr<C2L1Store> c2;
    std::unique_ptr<A3L1Store> a3;
    bool tpsSet = false;
    RvDvbTDemodInfo tps{};
    // Keyed by PLP id. Setting an id again replaces its data, and a PLP without an entry keeps
    // what its caller already had in the info structure.
    std::map<int, RvMaData> ma;
    std::map<int, float> t2TxSig;                   // id -> level
    // The sub-identifier is the key, so two main identifiers with the same sub-identifier cannot
    // be held together; the later one replaces the earlier.
    std::map<int, std::pair<int, float>> dabTii;    // sub-identifier -> (main, level)
    std::map<int, float> a3TxId;                    // address -> level
    // ATSC 3.0 measurement window.
    int a3First = 0, a3Last = 0;
    void* a3Context = nullptr;
    RvAtsc3TxIdReport a3Report = nullptr;
    float a3Threshold = 0;
};

// Defined where Signalling is a complete type, so that delete runs the destructors of its maps and
// stores.
void SignallingDeleter::operator()(Signalling* p) const
{
    delete p;
}

// Gives null rather than throwing when the object itself cannot be allocated, so the caller has to
// test the result.
Signalling* NewSignalling()
{
    return new (std::nothrow) Signalling;
}

namespace {

// Copies the bytes instead of casting the pointer, so the field needs no alignment. T must be
// trivially copyable, and offset plus its size must stay within the block.
template <typename T>
T BlockField(const RvDemodState& s, int offset)
{
    T v;
    std::memcpy(&v, s.block + offset, sizeof v);
    return v;
}

// Constellation index (0 QPSK, 1 16-QAM, 2 64-QAM, 3 256-QAM) of the
// measured symbol size.
int MeasuredMod(RvDemodState& s)
{
    // Values between the steps go up to the next constellation: 2 bits give 0, 4 give 1, 6 give 2,
    // and anything above 6, such as 8, gives 3.
    const int bps = dvbmd_loop_demod_bits_per_symbol(s.loop);
    return bps <= 2 ? 0 : (bps <= 4 ? 1 : (bps <= 6 ? 2 : 3));
}

// Builds a description from the block and the PLPs seen. Fields not set here stay zero through the
// value initialisation of head and of each PLP.
T2L1Store MeasuredT2(RvDemodState& s)
{
    T2L1Store st;
    RvDvbT2L1& h = st.head;
    h.fft_size = 3;
    h.t2_profile = BlockField<int>(s, 60);
    h.l1pre_valid = 1;
    // Any value of 4 or more in the integer at offset 56 sets the extension flag; 3 or less leaves
    // it 0.
    h.bw_ext = BlockField<int>(s, 56) >= 4 ? 1 : 0;
    h.num_rf = 1;
    h.t2_version = 2;
    h.l1post_valid = 1;
    h.num_sub_slices = 1;
    // There is one measured symbol size for the whole signal, so every PLP is given the same
    // constellation.
    for (int id : PlpIds(s))
    {
        RvDvbT2L1Plp p{};
        p.plp_id = static_cast<unsigned char>(id);
        p.plp_type = 1;
        p.mod = static_cast<unsigned char>(MeasuredMod(s));
        p.fec_type = 1;
        p.frame_interval = 1;
        st.plps.push_back(p);
    }
    h.num_plps = static_cast<int>(st.plps.size());
    return st;
}

C2L1Store MeasuredC2(RvDemodState& s)
{
    C2L1Store st;
    RvDvbC2L1Part2& h = st.head;
    // Offset 60 is read as a float here but as an integer for T2: the layout of the block depends
    // on the standard. The cast drops any fraction.
    h.start_frequency = static_cast<int>(BlockField<float>(s, 60));
    h.c2_bandwidth = BlockField<int>(s, 56);
    h.c2_frame_length = 448;
    RvDvbC2L1DSlice d{};
    std::vector<RvDvbC2L1Plp> plps;
    for (int id : PlpIds(s))
    {
        RvDvbC2L1Plp p{};
        p.plp_id = static_cast<unsigned char>(id);
        p.type = 1;
        p.fec_type = 1;
        p.mod = static_cast<unsigned char>(MeasuredMod(s));
        plps.push_back(p);
    }
    // All PLPs seen go into one data slice, since the measurement gives no split between slices.
    // The slice is added even when no PLP was seen, which keeps slices and plps the same length.
    d.num_plps = static_cast<int>(plps.size());
    st.slices.push_back(d);
    st.plps.push_back(plps);
    h.num_dslices = 1;
    return st;
}

A3L1Store MeasuredA3(RvDemodState& s)
{
    A3L1Store st;
    RvAtsc3L1& h = st.head;
    // These are fixed defaults; only the bandwidth, the PLP ids and the modulation come from the
    // state.
    h.num_symbols = 3;
    h.bandwidth = s.block[56];
    h.num_subframes = 0;        // coded as the count minus 1
    h.first_sub_fft_size = 2;
    RvAtsc3L1Subframe sf{};
    sf.fft_size = 2;
    std::vector<RvAtsc3L1Plp> plps;
    for (int id : PlpIds(s))
    {
        RvAtsc3L1Plp p{};
        p.id = id;
        p.modulation = MeasuredMod(s);
        plps.push_back(p);
    }
    // The single subframe and its PLP list are pushed together, so index 0 matches in both
    // vectors.
    sf.num_plps = static_cast<int>(plps.size());
    st.subframes.push_back(sf);
    st.plps.push_back(plps);
    return st;
}

// Null means either an empty vector or no memory. Elements are copied as they are, so pointers
// inside them must be replaced by the caller, as the C2 and ATSC 3.0 overloads of ToKit do.
template <typename T>
T* KitArray(const std::vector<T>& v)
{
    if (v.empty())
        return nullptr;
    auto* a = static_cast<T*>(dvbmd_mallocz(sizeof(T) * v.size()));
    if (a != nullptr)
        std::copy(v.begin(), v.end(), a);
    return a;
}

// Copies the store into kit memory; null when short of memory.
RvDvbT2L1* ToKit(const T2L1Store& st)
{
    auto* l1 = static_cast<RvDvbT2L1*>(dvbmd_mallocz(sizeof(RvDvbT2L1)));
    if (l1 == nullptr)
        return nullptr;
    *l1 = st.head;
    // Counts are taken from the vectors, not from head. A test that passed num_plps 3 with a null
    // array therefore gets 0 back.
    l1->num_plps = static_cast<int>(st.plps.size());
    l1->num_aux = static_cast<int>(st.aux.size());
    l1->plps = KitArray(st.plps);
    l1->aux = KitArray(st.aux);
    return l1;
}

RvDvbC2L1Part2* ToKit(const C2L1Store& st)
{
    auto* l1 = static_cast<RvDvbC2L1Part2*>(dvbmd_mallocz(sizeof(RvDvbC2L1Part2)));
    if (l1 == nullptr)
        return nullptr;
    *l1 = st.head;
    l1->num_dslices = static_cast<int>(st.slices.size());
    l1->dslices = KitArray(st.slices);
    // The copied slices hold no PLP pointer of their own yet, so each gets a separate kit array
    // here. The loop is skipped when the slice array is null.
    for (int k = 0; l1->dslices != nullptr && k < l1->num_dslices; ++k)
    {
        l1->dslices[k].num_plps = static_cast<int>(st.plps[static_cast<size_t>(k)].size());
        l1->dslices[k].plps = KitArray(st.plps[static_cast<size_t>(k)]);
    }
    l1->num_notches = static_cast<int>(st.notches.size());
    l1->notches = KitArray(st.notches);
    return l1;
}

RvAtsc3L1* ToKit(const A3L1Store& st)
{
    auto* l1 = static_cast<RvAtsc3L1*>(dvbmd_mallocz(sizeof(RvAtsc3L1)));
    if (l1 == nullptr)
        return nullptr;
    *l1 = st.head;
    // This is the true number of entries, unlike num_subframes in head, which is coded one lower:
    // one subframe gives 1 here and 0 there.
    l1->num_subframe_entries = static_cast<int>(st.subframes.size());
    l1->subframes = KitArray(st.subframes);
    for (int k = 0; l1->subframes != nullptr && k < l1->num_subframe_entries; ++k)
    {
        l1->subframes[k].num_plps = static_cast<int>(st.plps[static_cast<size_t>(k)].size());
        l1->subframes[k].plps = KitArray(st.plps[static_cast<size_t>(k)]);
    }
    return l1;
}

// The test's description, else the measured one.
template <typename Store>
Store Current(RvDemodState& s, std::unique_ptr<Store> Signalling::*member, Store (*measure)(RvDemodState&))
{
    {
        // The store is copied while the lock is held, so the caller's copy stays valid if a test
        // replaces the original. The inner block ends the lock before measure runs.
        std::lock_guard<std::mutex> g(s.hookLock);
        const std::unique_ptr<Store>& set = (*s.signalling).*member;
        if (set)
            return *set;
    }
    return measure(s);
}

// The outputs are cleared first, so they read 0 and null both for an empty list, which is a
// success, and after a failed allocation, which returns -1. fill must write exactly n entries.
template <typename Entry, typename Fill>
int KitList(int* count, Entry** entries, size_t n, Fill fill)
{
    *count = 0;
    *entries = nullptr;
    if (n == 0)
        return 0;
    auto* a = static_cast<Entry*>(dvbmd_mallocz(sizeof(Entry) * n));
    if (a == nullptr)
        return -1;
    fill(a);
    *count = static_cast<int>(n);
    *entries = a;
    return 0;
}

} // namespace

// Fills the TPS of a DVB-T status: the test's values, else the measured
// constellation with the defaults of the other values and their bits.
void SignallingFillTps(RvDemodState& s, RvDvbTDemodInfo& info)
{
    {
        // Only the listed fields are copied, so whatever else the caller has put into info is
        // kept. The early return keeps the measured defaults from overwriting the test's values.
        std::lock_guard<std::mutex> g(s.hookLock);
        if (s.signalling->tpsSet)
        {
            const RvDvbTDemodInfo& t = s.signalling->tps;
            info.mode = t.mode;
            info.guard = t.guard;
            info.hierarchy = t.hierarchy;
            info.constellation = t.constellation;
            info.rate_hp = t.rate_hp;
            info.rate_lp = t.rate_lp;
            info.interleaver = t.interleaver;
            std::memcpy(info.tps_odd, t.tps_odd, sizeof info.tps_odd);
            std::memcpy(info.tps_even, t.tps_even, sizeof info.tps_even);
            info.cell_id = t.cell_id;
            info.cell_id_valid = t.cell_id_valid;
            return;
        }
    }
    // DVB-T goes no higher than 64-QAM, so a measured index of 3 is limited to 2.
    info.constellation = MeasuredMod(s) > 2 ? 2 : MeasuredMod(s);
    info.mode = 1;
    info.guard = 0;
    info.rate_hp = 1;
    info.rate_lp = 1;
    info.interleaver = 0;
    // Bits s17 to s22: length indicator 23; s25, s26: constellation;
    // s30 to s35: code rates; s36, s37: guard; s38, s39: mode.
    auto put = [&](int first, int n, int v) {
        for (int i = 0; i < n; ++i)
        {
            // The most significant bit goes first. Length 23 in 6 bits is 010111, so s17 to s22
            // become 0, 1, 0, 1, 1, 1. Odd and even frames get the same bit.
            const unsigned char bit = static_cast<unsigned char>((v >> (n - 1 - i)) & 1);
            info.tps_odd[first + i] = bit;
            info.tps_even[first + i] = bit;
        }
    };
    put(17, 6, 23);
    // The bits are made from the fields set above, so those must be assigned first. 64-QAM, value
    // 2, gives s25 = 1 and s26 = 0. Positions not covered by a put keep the caller's contents.
    put(25, 2, info.constellation);
    put(30, 3, info.rate_hp);
    put(33, 3, info.rate_lp);
    put(36, 2, info.guard);
    put(38, 2, info.mode);
}

// Mode-adaptation data and the PLP's L1 signalling items.
void SignallingFillPlp(RvDemodState& s, RvDvbT2DemodPlpInfo& plp)
{
    // Only the mode-adaptation data is filled for T2, and only if a test has set it for this PLP.
    std::lock_guard<std::mutex> g(s.hookLock);
    auto it = s.signalling->ma.find(plp.plp_id);
    if (it != s.signalling->ma.end())
        plp.ma = it->second;
}

void SignallingFillPlp(RvDemodState& s, RvDvbC2DemodPlpInfo& plp)
{
    // Current takes hookLock itself and the mutex is not recursive, so this call has to come
    // before the lock below.
    const C2L1Store st = Current(s, &Signalling::c2, &MeasuredC2);
    for (size_t k = 0; k < st.plps.size(); ++k)
        for (const RvDvbC2L1Plp& p : st.plps[k])
            if (p.plp_id == plp.plp_id)
            {
                // The search does not stop at a match, so if an id occurs in several slices the
                // last one wins. Without a match the three fields stay as they were.
                plp.fec_type = p.fec_type;
                plp.mod = p.mod;
                plp.cod = p.cod;
            }
    std::lock_guard<std::mutex> g(s.hookLock);
    auto it = s.signalling->ma.find(plp.plp_id);
    if (it != s.signalling->ma.end())
        plp.ma = it->second;
}

// Reports the ATSC 3.0 window's levels while locked.
void SignallingOnWrite(RvDemodState& s)
{
    if (s.demod->kind != RV_DEMOD_ATSC3 || !Locked(s))
        return;
    std::vector<RvAtsc3TxIdEntry> entries;
    RvAtsc3TxIdReport report;
    void* context;
    {
        // Callback, context and entries are copied under the lock and the report is made after it
        // is released. The callback can then use a function that takes hookLock without blocking
        // on itself.
        std::lock_guard<std::mutex> g(s.hookLock);
        const Signalling& sig = *s.signalling;
        report = sig.a3Report;
        context = sig.a3Context;
        if (report == nullptr)
            return;
        // Both ends of the window and the threshold are inclusive. With window 10 to 20 and
        // threshold 0.5, address 20 at level 0.5 is reported and address 21 is not. Stored
        // addresses are at most 8191, so the cast to unsigned short loses nothing.
        for (const auto& e : sig.a3TxId)
            if (e.first >= sig.a3First && e.first <= sig.a3Last && e.second >= sig.a3Threshold)
                entries.push_back(RvAtsc3TxIdEntry{static_cast<unsigned short>(e.first), 0, e.second});
    }
    // Called even when no address passes, with a count of 0, so the receiver can tell that nothing
    // is in the window.
    report(context, entries.data(), static_cast<int>(entries.size()));
}

} // namespace dvbmd_demod

using namespace dvbmd_demod;

// Null stands for the wrong kind of demodulator, no lock or no memory. A test's description is
// also given only while locked. The result belongs to the caller and goes back through
// dvbt2_demod_free_L1.
extern "C" RvDvbT2L1* dvbt2_demod_get_L1(RvDemodState* s)
{
    if (!Is(s, RV_DEMOD_DVBT2))
        return nullptr;
    CallGuard guard(s);
    if (!Locked(*s))
        return nullptr;
    return ToKit(Current(*s, &Signalling::t2, &MeasuredT2));
}

extern "C" void dvbt2_demod_free_L1(RvDemodState*, RvDvbT2L1* l1)
{
    if (l1 == nullptr)
        return;
    // The arrays are reached through the structure, so it has to be freed last. The state argument
    // is not used.
    dvbmd_free(l1->plps);
    dvbmd_free(l1->aux);
    dvbmd_free(l1);
}

extern "C" RvDvbC2L1Part2* dvbc2_demod_get_L1(RvDemodState* s)
{
    if (!Is(s, RV_DEMOD_DVBC2))
        return nullptr;
    CallGuard guard(s);
    if (!Locked(*s))
        return nullptr;
    return ToKit(Current(*s, &Signalling::c2, &MeasuredC2));
}

// Frees from the inside out: each slice's PLP array, then the slices, then the structure that
// points to them.
extern "C" void dvbc2_demod_free_L1(RvDemodState*, RvDvbC2L1Part2* l1)
{
    if (l1 == nullptr)
        return;
    // The count can be above 0 while the array is null, if its allocation failed in ToKit, so the
    // pointer is tested as well.
    for (int k = 0; l1->dslices != nullptr && k < l1->num_dslices; ++k)
        dvbmd_free(l1->dslices[k].plps);
    dvbmd_free(l1->dslices);
    dvbmd_free(l1->notches);
    dvbmd_free(l1);
}

// Follows the T2 and C2 calls; the result has nested arrays and must be released with
// atsc3_demod_free_L1.
extern "C" RvAtsc3L1* atsc3_demod_get_L1(RvDemodState* s)
{
    if (!Is(s, RV_DEMOD_ATSC3))
        return nullptr;
    CallGuard guard(s);
    if (!Locked(*s))
        return nullptr;
    return ToKit(Current(*s, &Signalling::a3, &MeasuredA3));
}

extern "C" void atsc3_demod_free_L1(RvDemodState*, RvAtsc3L1* l1)
{
    if (l1 == nullptr)
        return;
    // Relies on num_subframe_entries being as ToKit set it; a caller that lowers it would leak the
    // PLP arrays beyond.
    for (int k = 0; l1->subframes != nullptr && k < l1->num_subframe_entries; ++k)
        dvbmd_free(l1->subframes[k].plps);
    dvbmd_free(l1->subframes);
    dvbmd_free(l1);
}

extern "C" int dvbt2_demod_txsig_aux_get(RvDemodState* s, int* count, RvDvbT2TxSigEntry** entries)
{
    if (!Is(s, RV_DEMOD_DVBT2) || count == nullptr || entries == nullptr)
        return -1;
    CallGuard guard(s);
    const bool locked = Locked(*s);
    // Held until the list is filled, so the size passed to KitList and the entries written cannot
    // differ. Without lock the size is 0, and the call succeeds with an empty list.
    std::lock_guard<std::mutex> g(s->hookLock);
    const auto& levels = s->signalling->t2TxSig;
    return KitList(count, entries, locked ? levels.size() : 0, [&](RvDvbT2TxSigEntry* a) {
        for (const auto& e : levels)
            *a++ = RvDvbT2TxSigEntry{e.first, e.second};
    });
}

extern "C" int dab_demod_tii_get(RvDemodState* s, int* count, RvDabTiiEntry** entries)
{
    if (!Is(s, RV_DEMOD_DAB) || count == nullptr || entries == nullptr)
        return -1;
    CallGuard guard(s);
    const bool locked = Locked(*s);
    std::lock_guard<std::mutex> g(s->hookLock);
    // KitList needs the final number before it allocates, so the levels are filtered into this
    // list first. Without lock, or with TII switched off, it stays empty and the call still
    // returns 0.
    std::vector<RvDabTiiEntry> list;
    if (locked && s->tiiEnable != 0)
        for (const auto& e : s->signalling->dabTii)      // by ascending sub-identifier
            if (e.second.second >= s->tiiThreshold)
                list.push_back(RvDabTiiEntry{static_cast<unsigned char>(e.second.first),
                                             static_cast<unsigned char>(e.first), e.second.second});
    return KitList(count, entries, list.size(), [&](RvDabTiiEntry* a) { std::copy(list.begin(), list.end(), a); });
}

extern "C" int atsc3_demod_set_txid(RvDemodState* s, int first, int last, int, void* context,
                                    RvAtsc3TxIdReport report, float threshold)
{
    // A null report switches reporting off, and the range is then not checked. Otherwise the
    // window must lie within 0 to 8191, the 13-bit addresses, with first not above last.
    if (!Is(s, RV_DEMOD_ATSC3) || (report != nullptr && (first < 0 || last > 8191 || first > last)))
        return -1;
    CallGuard guard(s);
    std::lock_guard<std::mutex> g(s->hookLock);
    Signalling& sig = *s->signalling;
    // All five values change under one lock, so SignallingOnWrite cannot pair a new window with an
    // old callback.
    sig.a3First = first;
    sig.a3Last = last;
    sig.a3Context = context;
    sig.a3Report = report;
    sig.a3Threshold = threshold;
    return 0;
}

// ---- Test hooks --------------------------------------------------------------------

extern "C" int dvbt2_demod_test_set_L1(RvDemodState* s, const RvDvbT2L1* l1)
{
    if (!Is(s, RV_DEMOD_DVBT2))
        return -1;
    // The copy is built before hookLock is taken, which keeps the lock short. A null l1 leaves st
    // empty, and storing that returns the demodulator to the measured description.
    std::unique_ptr<T2L1Store> st;
    if (l1 != nullptr)
    {
        st.reset(new T2L1Store);
        st->head = *l1;
        // A negative count is taken as 0, since assign needs an end that is not before its start.
        if (l1->plps != nullptr)
            st->plps.assign(l1->plps, l1->plps + std::max(0, l1->num_plps));
        if (l1->aux != nullptr)
            st->aux.assign(l1->aux, l1->aux + std::max(0, l1->num_aux));
        // These still point at the test's arrays, which may be gone later; the vectors hold the
        // copies.
        st->head.plps = nullptr;
        st->head.aux = nullptr;
    }
    std::lock_guard<std::mutex> g(s->hookLock);
    s->signalling->t2 = std::move(st);
    return 0;
}

extern "C" int dvbc2_demod_test_set_L1(RvDemodState* s, const RvDvbC2L1Part2* l1)
{
    if (!Is(s, RV_DEMOD_DVBC2))
        return -1;
    std::unique_ptr<C2L1Store> st;
    if (l1 != nullptr)
    {
        st.reset(new C2L1Store);
        st->head = *l1;
        for (int k = 0; l1->dslices != nullptr && k < l1->num_dslices; ++k)
        {
            const RvDvbC2L1DSlice& d = l1->dslices[k];
            st->slices.push_back(d);
            st->slices.back().plps = nullptr;
            // Added for every slice, even one without PLPs, to keep plps in step with slices.
            st->plps.emplace_back();
            if (d.plps != nullptr)
                st->plps.back().assign(d.plps, d.plps + std::max(0, d.num_plps));
        }
        if (l1->notches != nullptr)
            st->notches.assign(l1->notches, l1->notches + std::max(0, l1->num_notches));
        st->head.dslices = nullptr;
        st->head.notches = nullptr;
    }
    std::lock_guard<std::mutex> g(s->hookLock);
    // The move frees the previous description, which is harmless to readers because Current hands
    // out copies made under this lock.
    s->signalling->c2 = std::move(st);
    return 0;
}

extern "C" int atsc3_demod_test_set_L1(RvDemodState* s, const RvAtsc3L1* l1)
{
    if (!Is(s, RV_DEMOD_ATSC3))
        return -1;
    std::unique_ptr<A3L1Store> st;
    if (l1 != nullptr)
    {
        st.reset(new A3L1Store);
        st->head = *l1;
        // Walks num_subframe_entries, the real number of array entries, and not the coded
        // num_subframes.
        for (int k = 0; l1->subframes != nullptr && k < l1->num_subframe_entries; ++k)
        {
            const RvAtsc3L1Subframe& sf = l1->subframes[k];
            st->subframes.push_back(sf);
            st->subframes.back().plps = nullptr;
            st->plps.emplace_back();
            if (sf.plps != nullptr)
                st->plps.back().assign(sf.plps, sf.plps + std::max(0, sf.num_plps));
        }
        st->head.subframes = nullptr;
    }
    std::lock_guard<std::mutex> g(s->hookLock);
    s->signalling->a3 = std::move(st);
    return 0;
}

extern "C" int dvbt_demod_test_set_tps(RvDemodState* s, const RvDvbTDemodInfo* tps)
{
    if (!Is(s, RV_DEMOD_DVBT))
        return -1;
    std::lock_guard<std::mutex> g(s->hookLock);
    // Passing null only clears the flag. The old values stay stored but are not used until a new
    // set arrives.
    s->signalling->tpsSet = tps != nullptr;
    if (tps != nullptr)
        s->signalling->tps = *tps;
    return 0;
}

extern "C" int dvbmd_demod_test_set_ma(RvDemodState* s, int plp, const RvMaData* ma)
{
    // Null data is an error here and does not remove an entry, unlike null in the L1 and TPS
    // hooks.
    if ((!Is(s, RV_DEMOD_DVBT2) && !Is(s, RV_DEMOD_DVBC2)) || ma == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(s->hookLock);
    s->signalling->ma[plp] = *ma;
    return 0;
}

extern "C" int dvbmd_demod_test_set_txid(RvDemodState* s, int kind, int id, int sub, double level)
{
    // Every kind other than 0 and 1 maps to ATSC 3.0 here, so the next test still has to reject
    // kinds outside 0 to 2.
    const int standard = kind == 0 ? RV_DEMOD_DVBT2 : (kind == 1 ? RV_DEMOD_DAB : RV_DEMOD_ATSC3);
    if (!Is(s, standard) || kind < 0 || kind > 2 || (kind == 2 && (id < 0 || id > 8191)))
        return -1;
    std::lock_guard<std::mutex> g(s->hookLock);
    Signalling& sig = *s->signalling;
    // NaN is the signal to remove an entry; removing one that is not there does nothing.
    const bool remove = std::isnan(level);
    const float v = static_cast<float>(level);
    // The casts to void give both branches one type, which the conditional operator needs. Only
    // kind 1 uses sub, as the key, with id stored as the main identifier.
    if (kind == 0)
        remove ? void(sig.t2TxSig.erase(id)) : void(sig.t2TxSig[id] = v);
    else if (kind == 1)
        remove ? void(sig.dabTii.erase(sub)) : void(sig.dabTii[sub] = {id, v});
    else
        remove ? void(sig.a3TxId.erase(id)) : void(sig.a3TxId[id] = v);
    return 0;
}
