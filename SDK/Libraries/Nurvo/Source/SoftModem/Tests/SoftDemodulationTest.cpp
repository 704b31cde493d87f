// Host demodulation fed by a read callback with the kit's loop-back
// waveform: parameter blocks, parameters, stream opens, deliveries with
// their times, statistics, and the channel adaptor's receive FIFO.
#include "SoftModem/BasicSwDemod.h"
#include "SoftModem/DemodDecoder.h"
#include "SoftModem/SoftDemodulation.h"

#include "KitDvbtWaveform.h"

#include <dvbmd_demod.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace
{
// Rate the loop-back waveform is made for. Tests that play the waveform must pass this same rate
// to SetDemodControl, or the samples would be read on the wrong time base.
constexpr double kDvbtRate = KitDvbtSampleRate;

// Samples handed out by the read callback, then silence.
struct Source
{
    std::vector<unsigned char> bytes;
    // Byte position of the next read. It grows only by what was copied out, so it stays at or
    // below bytes.size() and the subtraction in Read cannot wrap around.
    size_t at = 0;
    int countOverride = 0;      // 1: report more than offered, -1: a negative count
    bool ready = false;         // nothing is handed out before the test receives
    // Guards the position and the two switches, which the test changes while the engine may be
    // reading. The bytes themselves are filled without it, before reception starts.
    std::mutex lock;
    // Changes both switches and rewinds in one step, so a read never sees a mix of old and new
    // settings. The rewind matters after a run of negative counts: those reads still moved the
    // position although they reported nothing usable.
    void Set(bool r, int over)
    {
        std::lock_guard<std::mutex> g(lock);
        ready = r;
        countOverride = over;
        at = 0;
    }
    static void Read(void* ctx, unsigned char* buf, int max, int& written)
    {
        Source& s = *static_cast<Source*>(ctx);
        std::lock_guard<std::mutex> g(s.lock);
        const size_t n = s.ready ? std::min(static_cast<size_t>(max), s.bytes.size() - s.at) : 0;
        // At the end of the waveform, or before the source is ready, nothing is copied and a count
        // of zero is reported.
        if (n > 0)
            std::memcpy(buf, s.bytes.data() + s.at, n);
        s.at += n;
        written = static_cast<int>(n);
        // Only the reported count is falsified; the buffer never receives more than max bytes. The
        // override applies even to reads that copied nothing.
        if (s.countOverride > 0)
            written = max + 4096;
        else if (s.countOverride < 0)
            written = -5;
    }
};

// One call of the write callback. The bytes are copied, so a test can compare them long after the
// callback has returned.
struct Delivery
{
    int64_t id;
    std::vector<unsigned char> data;
    KyFractionInt64 time;
};

// Meeting point of the engine's callbacks and the waiting test. The lock guards got and rates. The
// results in fromCallback are written outside it, but before the delivery is stored under it, so a
// test that has waited for that delivery may read them.
struct Sink
{
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Delivery> got;
    std::map<int64_t, int> rates;
    SoftDemodulation* engine = nullptr;
    std::atomic<bool> callEngine{false};
    std::vector<NURVO_RESULT> fromCallback;

    static void Write(void* ctx, KyStreamSelPars& sel, const unsigned char* d, int n, KyFractionInt64 t)
    {
        Sink& s = *static_cast<Sink*>(ctx);
        // Happens once: the flag is cleared after the three calls, which leaves exactly three
        // results. It runs before the lock is taken, because a callback raised from inside one of
        // these calls would need the same lock.
        if (s.callEngine && s.engine != nullptr)
        {
            // Calls that would wait for this very thread are refused here.
            KyDemodPars p;
            p.SetModType(NURVO_MOD_DVBT);
            s.fromCallback.push_back(s.engine->SetDemodControl(&p, false, 0, kDvbtRate));
            s.fromCallback.push_back(s.engine->Reset(1));
            s.fromCallback.push_back(s.engine->Stop());
            s.callEngine = false;
        }
        std::lock_guard<std::mutex> g(s.lock);
        s.got.push_back(Delivery{sel.m_Id, std::vector<unsigned char>(d, d + n), t});
        s.cv.notify_all();
    }
    static void Rate(void* ctx, KyStreamSelPars& sel, int bps)
    {
        Sink& s = *static_cast<Sink*>(ctx);
        std::lock_guard<std::mutex> g(s.lock);
        // Keeps the latest rate per stream only. An identifier with no report reads as 0 through
        // the map, which the test for a positive rate catches.
        s.rates[sel.m_Id] = bps;
    }
    // Waits (bounded) until the deliveries of id hold at least bytes.
    size_t WaitFor(int64_t id, size_t bytes)
    {
        std::unique_lock<std::mutex> g(lock);
        size_t have = 0;
        cv.wait_for(g, std::chrono::seconds(60), [&] {
            // The condition may run many times, so the sum starts again from zero on each pass
            // rather than counting old deliveries twice.
            have = 0;
            for (auto& d : got)
                if (d.id == id)
                    have += d.data.size();
            return have >= bytes;
        });
        // After a timeout this is what did arrive, so the caller's comparison fails with the real
        // byte count instead of hanging.
        return have;
    }
    std::vector<unsigned char> Bytes(int64_t id)
    {
        std::lock_guard<std::mutex> g(lock);
        // Joined in order of arrival, so a lost or repeated piece shows up as a break in the byte
        // sequence. The result is a snapshot; deliveries may go on while the test examines it.
        std::vector<unsigned char> out;
        for (auto& d : got)
            if (d.id == id)
                out.insert(out.end(), d.data.begin(), d.data.end());
        return out;
    }
};

// Words not given stay 0: a list of {4, -1} sets words 0 and 1 and leaves the others at zero. The
// list must not be longer than m_Words.
KyStreamSelPars Sel(int64_t id, KyStreamType type, std::initializer_list<int> words = {})
{
    KyStreamSelPars s{};
    s.m_Id = id;
    s.m_StreamType = type;
    for (int& w : s.m_Words)
        w = 0;
    int i = 0;
    for (int w : words)
        s.m_Words[i++] = w;
    return s;
}

KyDemodPars Pars(int type)
{
    KyDemodPars p;
    p.SetModType(type);
    return p;
}

// Reads a field of the raw block by byte offset. Copying avoids reading through a pointer of
// another type and makes no demand on alignment; the caller must choose the type that is stored
// there.
template <typename T>
T At(const unsigned char* block, int offset)
{
    T v;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}

// Wires source and sink to one demodulation object. The order of members matters: src and sink are
// built before eng and destroyed after it, so the pointers the engine holds remain valid for its
// whole life. liveBefore comes last, so it already includes whatever constructing the engine
// allocated, and leak checks compare against that.
struct Engine
{
    Source src;
    Sink sink;
    SoftDemodulation eng{-1, &Source::Read, &src, &Sink::Write, &sink, &Sink::Rate, &sink, nullptr, nullptr};
    long long liveBefore = dvbmd_live_allocations();
    Engine() { sink.engine = &eng; }
};
} // namespace

// Each SetDemodControl rewrites the block, and the same offset means different things per
// standard: offset 56 holds 8 for DVB-T, a pointer for DAB and the symbol rate for QAM. A changed
// layout therefore has to be checked standard by standard.
TEST(SoftDemodulation, ParameterBlockPerStandard)
{
    Engine e;
    KyPar threads(1);
    threads.SetValue(4);
    ASSERT_EQ(e.eng.SetPars(1, &threads), NURVO_OK);

    KyDemodPars dvbt = Pars(NURVO_MOD_DVBT);
    dvbt.DvbT()->m_Bandwidth = 4;
    ASSERT_EQ(e.eng.SetDemodControl(&dvbt, false, 0, kDvbtRate), NURVO_OK);
    const unsigned char* b = e.eng.KitParams();
    EXPECT_EQ(At<int>(b, 0), 4);
    EXPECT_FLOAT_EQ(At<float>(b, 4), static_cast<float>(kDvbtRate));
    // Offset 8 tells the input form: 1 here, 10 once IF mode is chosen below, where offset 12 then
    // carries the intermediate frequency.
    EXPECT_EQ(At<int>(b, 8), 1);
    EXPECT_EQ(At<int>(b, 16), 1);
    EXPECT_EQ(At<void*>(b, 24), &e.eng);
    EXPECT_EQ(At<int>(b, 56), 8);

    // IF mode, DAB: one thread whatever the setting.
    ASSERT_EQ(e.eng.SetDemodControl(&dvbt, true, 5127117, 20647059), NURVO_OK);
    EXPECT_EQ(At<int>(e.eng.KitParams(), 8), 10);
    EXPECT_FLOAT_EQ(At<float>(e.eng.KitParams(), 12), 5127117.0f);
    KyDemodPars dab = Pars(NURVO_MOD_DAB);
    ASSERT_EQ(e.eng.SetDemodControl(&dab, false, 0, 2048000), NURVO_OK);
    EXPECT_EQ(At<int>(e.eng.KitParams(), 0), 1);
    EXPECT_NE(At<void*>(e.eng.KitParams(), 56), nullptr);

    // QAM needs a symbol rate; annex C rolls off at 0.13.
    KyDemodPars qam = Pars(NURVO_MOD_QAM64);
    qam.Qam()->m_Annex = 1;
    // With -1 the whole setup is refused. The same object is then accepted once it carries a real
    // rate, so nothing else in it was at fault.
    qam.Qam()->m_SymRate = -1;
    EXPECT_EQ(e.eng.SetDemodControl(&qam, false, 0, 6900000), NURVO_E_INVALID_SYMRATE);
    qam.Qam()->m_SymRate = 6900000;
    ASSERT_EQ(e.eng.SetDemodControl(&qam, false, 0, 6900000), NURVO_OK);
    EXPECT_EQ(At<int>(e.eng.KitParams(), 56), 6900000);
    EXPECT_EQ(At<int>(e.eng.KitParams(), 64), 2);
    EXPECT_FLOAT_EQ(At<float>(e.eng.KitParams(), 60), 0.13f);

    // DVB-S code rate 3 (4/5) keeps the kit's defaults; 2/3 fills them.
    KyDemodPars dvbs = Pars(NURVO_MOD_DVBS_QPSK);
    dvbs.DvbS()->m_CodeRate = 3;
    dvbs.DvbS()->m_SymRate = 27500000;
    ASSERT_EQ(e.eng.SetDemodControl(&dvbs, false, 0, 30e6), NURVO_OK);
    // Offset 60 would hold the symbol rate, yet it is 0 although 27,500,000 was set: this code
    // rate leaves out the entire group, not just its own field. With code rate 1 below the same
    // rate appears there.
    for (int off : {56, 60, 64, 68})
        EXPECT_EQ(At<int>(e.eng.KitParams(), off), 0) << off;
    dvbs.DvbS()->m_CodeRate = 1;
    dvbs.DvbS()->m_SpecInv = 0x10;
    ASSERT_EQ(e.eng.SetDemodControl(&dvbs, false, 0, 30e6), NURVO_OK);
    EXPECT_EQ(At<int>(e.eng.KitParams(), 56), 1);
    EXPECT_EQ(At<int>(e.eng.KitParams(), 60), 27500000);
    EXPECT_EQ(At<int>(e.eng.KitParams(), 64), 1);
    EXPECT_EQ(At<int>(e.eng.KitParams(), 68), 32);

    KyDemodPars t2 = Pars(NURVO_MOD_DVBT2);
    t2.DvbT2()->m_Bandwidth = 4;
    ASSERT_EQ(e.eng.SetDemodControl(&t2, false, 0, kDvbtRate), NURVO_OK);
    EXPECT_EQ(At<int>(e.eng.KitParams(), 68), 50);      // LDPC maximum by default
    EXPECT_EQ(At<int>(e.eng.KitParams(), 72), 20);
    EXPECT_EQ(At<int>(e.eng.KitParams(), 136), 1);

    KyDemodPars iq = Pars(NURVO_MOD_IQDIRECT);
    // A refused modulation type leaves the DVB-T2 setup in force, which is why reception can be
    // started on the next line.
    EXPECT_EQ(e.eng.SetDemodControl(&iq, false, 0, kDvbtRate), NURVO_E_INVALID_MODTYPE);
    ASSERT_EQ(e.eng.SetRxControl(1), NURVO_OK);
    // During reception neither a new setup nor a teardown is accepted. The order to keep is
    // SetRxControl(0), then StopSwDemod; after that the kit state is gone and reception needs a
    // fresh SetDemodControl.
    EXPECT_EQ(e.eng.SetDemodControl(&t2, false, 0, kDvbtRate), NURVO_E_NOT_IDLE);
    EXPECT_EQ(e.eng.StopSwDemod(), NURVO_E_NOT_IDLE);
    ASSERT_EQ(e.eng.SetRxControl(0), NURVO_OK);
    ASSERT_EQ(e.eng.StopSwDemod(), NURVO_OK);
    EXPECT_EQ(e.eng.KitState(), nullptr);
    EXPECT_EQ(e.eng.SetRxControl(1), NURVO_E_INVALID_MODPARS);
}

TEST(SoftDemodulation, ParametersAreCheckedAndListed)
{
    Engine e;
    // Identifier 4 takes 16, 24 and 256 but not 20 or 264, which fits multiples of 8 up to 256.
    // The order of the rows counts: refused values must leave the stored one alone, so the last
    // accepted ones, 256 and 1, are read back below.
    struct Case { int id; int value; NURVO_RESULT rc; } cases[] = {
        {4, 20, NURVO_E_INVALID_ARG}, {4, 16, NURVO_OK}, {4, 24, NURVO_OK}, {4, 256, NURVO_OK},
        {4, 264, NURVO_E_INVALID_ARG}, {5, 8, NURVO_E_INVALID_ARG}, {6, 0, NURVO_E_INVALID_ARG}, {6, 1, NURVO_OK},
    };
    for (const Case& c : cases)
    {
        KyPar p(c.id);
        p.SetValue(c.value);
        EXPECT_EQ(e.eng.SetPars(1, &p), c.rc) << c.id << " " << c.value;
    }
    // Identifier 5 sets the DFE taps only.
    KyPar dfe(5);
    dfe.SetValue(40);
    ASSERT_EQ(e.eng.SetPars(1, &dfe), NURVO_OK);
    KyPar got[3] = {KyPar(4), KyPar(5), KyPar(6)};
    ASSERT_EQ(e.eng.GetPars(3, got), NURVO_OK);
    EXPECT_EQ(got[0].m_ValueInt, 256);
    EXPECT_EQ(got[1].m_ValueInt, 40);
    EXPECT_EQ(got[2].m_ValueInt, 1);
    // A value of the wrong kind stops the list; earlier entries stay.
    KyPar mixed[2] = {KyPar(2), KyPar(7)};
    mixed[0].SetValue(30);
    mixed[1].m_ValueType = 3;
    EXPECT_EQ(e.eng.SetPars(2, mixed), NURVO_E_INVALID_TYPE);
    KyPar ldpc(2);
    e.eng.GetPars(1, &ldpc);
    EXPECT_EQ(ldpc.m_ValueInt, 30);
    EXPECT_EQ(e.eng.SetPars(1, nullptr), NURVO_E_INVALID_BUF);

    KyPar list[8];
    // The count goes in as the room available and comes back as the total. With room for 3,
    // entries 0 to 2 are filled, entry 3 keeps its default identifier 0, and 8 is returned so that
    // the caller can try again with enough space.
    int count = 3;
    EXPECT_EQ(e.eng.GetSupportedPars(count, list), NURVO_E_BUF_TOO_SMALL);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(list[2].m_ParId, 3);
    EXPECT_EQ(list[3].m_ParId, 0);
    count = 8;
    EXPECT_EQ(e.eng.GetSupportedPars(count, list), NURVO_OK);
    EXPECT_EQ(list[7].m_ParId, 8);

    KyDemodPars dvbt = Pars(NURVO_MOD_DVBT);
    ASSERT_EQ(e.eng.SetDemodControl(&dvbt, false, 0, kDvbtRate), NURVO_OK);
    // A successful setup is enough to lock the parameters, even though reception never started.
    // They have to be set before SetDemodControl.
    EXPECT_EQ(e.eng.SetPars(1, &dfe), NURVO_E_NOT_IDLE);
}

TEST(SoftDemodulation, RefusedOpens)
{
    Engine e;
    // Streams can be opened only after a standard has been set up.
    EXPECT_EQ(e.eng.OpenStream(Sel(1, STREAM_DVBT2)), NURVO_E_IDLE);
    KyDemodPars t2 = Pars(NURVO_MOD_DVBT2);
    ASSERT_EQ(e.eng.SetDemodControl(&t2, false, 0, kDvbtRate), NURVO_OK);
    ASSERT_EQ(e.eng.OpenStream(Sel(1, STREAM_DVBT2, {4, -1})), NURVO_OK);
    // Stream 1 on PLP 4 stays open throughout, and the refusals rely on it. None of these rows may
    // succeed, or the list of open streams checked afterwards would grow.
    struct Case { KyStreamSelPars sel; NURVO_RESULT rc; } cases[] = {
        {Sel(1, STREAM_DVBT2, {5, -1}), NURVO_E_IN_USE},            // same identifier
        {Sel(2, STREAM_DVBT2_BBFRAME, {4, -1}), NURVO_E_IN_USE},    // same PLP
        {Sel(3, STREAM_DVBT2, {256, -1}), NURVO_E_PLP_ID},
        {Sel(4, STREAM_T2MI, {0x1000, -1}), NURVO_E_IN_USE},        // T2-MI beside a PLP stream
        {Sel(5, STREAM_DVBT), NURVO_E_INVALID_MODE},
        {Sel(6, static_cast<KyStreamType>(25)), NURVO_E_INVALID_STREAM},
        {Sel(7, STREAM_SPECTRUM, {0, 0, 0}), NURVO_E_NOT_SUPPORTED}, // the kit plots no spectrum
    };
    for (const Case& c : cases)
        EXPECT_EQ(e.eng.OpenStream(c.sel), c.rc) << c.sel.m_Id;
    EXPECT_EQ(e.eng.OpenStream(Sel(8, STREAM_CONSTELLATION, {0, 0, 0, 0})), NURVO_OK);
    std::vector<KyStreamSelPars> open;
    ASSERT_EQ(e.eng.GetOpenStreams(open), NURVO_OK);
    // Only the two accepted opens appear; the refused ones left no entry behind.
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].m_Id, 1);
    EXPECT_EQ(open[1].m_Id, 8);
    EXPECT_EQ(e.eng.CloseStream(99), NURVO_E_NOT_FOUND);
    ASSERT_EQ(e.eng.CloseStream(1), NURVO_OK);
    // The selection that was refused while stream 1 held PLP 4 now opens, so closing a stream also
    // releases its PLP.
    EXPECT_EQ(e.eng.OpenStream(Sel(2, STREAM_DVBT2_BBFRAME, {4, -1})), NURVO_OK);

    KyDemodPars a3 = Pars(NURVO_MOD_ATSC3);
    ASSERT_EQ(e.eng.SetDemodControl(&a3, false, 0, 6912000), NURVO_OK);
    // The limit is tested from both sides: 63 is the highest PLP accepted for ATSC 3.0, against
    // 255 or less for DVB-T2 above.
    EXPECT_EQ(e.eng.OpenStream(Sel(1, STREAM_ATSC3_ALP, {64})), NURVO_E_PLP_ID);
    EXPECT_EQ(e.eng.OpenStream(Sel(1, STREAM_ATSC3_ALP, {63})), NURVO_OK);

    KyDemodPars dab = Pars(NURVO_MOD_DAB);
    // Setting up another standard drops the streams of the one before. Identifier 1 was still open
    // for ATSC 3.0, and the accepted DAB open below uses it again.
    ASSERT_EQ(e.eng.SetDemodControl(&dab, false, 0, 2048000), NURVO_OK);
    // Words: bit rate, level, form, EEP option, start address, output kind.
    struct DabCase { std::initializer_list<int> w; NURVO_RESULT rc; } dabCases[] = {
        {{36, 2, 0, 0, 0, 0}, NURVO_E_INVALID_RATE},
        {{2048, 2, 1, 0, 864, 0}, NURVO_E_INVALID_PARS},
        {{64, 2, 1, 2, 0, 0}, NURVO_E_INVALID_PARS},
        {{64, 5, 1, 0, 0, 0}, NURVO_E_INVALID_PARS},
        {{64, 2, 1, 0, 0, 3}, NURVO_E_INVALID_PARS},
        {{64, 2, 2, 0, 0, 0}, NURVO_E_INVALID_PARS},
    };
    for (const DabCase& c : dabCases)
        EXPECT_EQ(e.eng.OpenStream(Sel(1, STREAM_DAB, c.w)), c.rc);
    ASSERT_EQ(e.eng.OpenStream(Sel(1, STREAM_DAB, {64, 2, 1, 0, 96, 1})), NURVO_OK);
    // ETI output is refused while a single DAB stream is open.
    EXPECT_EQ(e.eng.OpenStream(Sel(2, STREAM_DAB_ETI)), NURVO_E_IN_USE);
    e.eng.StopSwDemod();
}

TEST(SoftDemodulation, DeliversTheStreamWithTimesAndStatistics)
{
    KitDvbtWaveform wf(1);
    // 3200 packets are sent, but the wait below asks for 150 * 1504 = 225,600 bytes, or 1200
    // packets of 188. The surplus covers what passes before the receiver has locked.
    const std::vector<unsigned char> ts = KitTsPackets(8 * 400, 0);
    wf.Modulate(0, ts.data(), ts.size());
    Engine e;
    e.src.bytes = wf.bytes;
    KyDemodPars dvbt = Pars(NURVO_MOD_DVBT);
    dvbt.DvbT()->m_Bandwidth = 4;
    ASSERT_EQ(e.eng.SetDemodControl(&dvbt, false, 0, kDvbtRate), NURVO_OK);
    ASSERT_EQ(e.eng.OpenStream(Sel(5, STREAM_DVBT)), NURVO_OK);
    ASSERT_EQ(e.eng.SetRxControl(1), NURVO_OK);
    e.src.Set(true, 0);
    ASSERT_GE(e.sink.WaitFor(5, 150 * 1504), 150u * 1504);

    const std::vector<unsigned char> got = e.sink.Bytes(5);
    // The start of reception is not fixed, so the first 1504 received bytes are located in what
    // was sent. From there on the two must agree byte for byte, which rules out gaps and repeats.
    const auto start = std::search(ts.begin(), ts.end(), got.begin(), got.begin() + 1504);
    ASSERT_NE(start, ts.end());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), start));

    // Times without kit time: each delivery adds its bytes at the reported rate.
    {
        // The engine is still running and may append to the list, which could move its elements
        // during the loop.
        std::lock_guard<std::mutex> g(e.sink.lock);
        ASSERT_GT(e.sink.rates[5], 0);
        const double bytesPerSecond = e.sink.rates[5] / 8.0;
        int64_t prev = -1;
        for (const Delivery& d : e.sink.got)
        {
            // With this denominator the numerators are nanoseconds. At 24 Mbit/s, for example,
            // 1504 bytes at 3,000,000 bytes per second should advance the time by about 501,333
            // ns, with a tolerance of about 1.5 ns.
            ASSERT_EQ(d.time.m_Den, 1000000000);
            // The first delivery has no predecessor and is skipped. Each later step is measured by
            // the size of the delivery that ends it.
            if (prev >= 0)
            {
                EXPECT_NEAR(static_cast<double>(d.time.m_Num - prev), d.data.size() * 1e9 / bytesPerSecond,
                            d.data.size() * 1e9 / bytesPerSecond * 1e-6 + 1);
            }
            prev = d.time.m_Num;
        }
    }
    int bps = 0;
    ASSERT_EQ(e.eng.GetTsRateBps(5, bps), NURVO_OK);
    EXPECT_NEAR(bps, e.sink.rates[5], 1);

    KyStatistic st[3] = {KyStatistic(512), KyStatistic(262), KyStatistic(260)};
    ASSERT_EQ(e.eng.GetStatistics(3, st), NURVO_OK);
    EXPECT_EQ(st[0].m_NurvoResult, NURVO_OK);
    EXPECT_TRUE(st[0].m_ValueBool);
    EXPECT_EQ(st[1].m_NurvoResult, NURVO_OK);
    // MER is given in tenths of a dB, so this asks for more than 30.0 dB.
    EXPECT_GT(st[1].m_ValueInt, 300);
    EXPECT_EQ(st[2].m_IdXtra[0], 0);
    // The call as a whole succeeds even when a single entry has no value, so the entry's own
    // result decides whether its value may be read.
    if (st[2].m_NurvoResult == NURVO_OK)
    {
        EXPECT_GE(st[2].m_ValueDouble, 0.0);
    }
    KyDemodPars detected;
    ASSERT_EQ(e.eng.GetDemodControl(&detected), NURVO_OK);
    ASSERT_TRUE(detected.IsDvbT());
    EXPECT_EQ(detected.DvbT()->m_Bandwidth, 4);
    // The test set a bandwidth but no constellation, so this value has to come from the received
    // signal.
    EXPECT_EQ(detected.DvbT()->m_Constellation, 0x20);
    EXPECT_GT(e.eng.NumSamples(), 0);
    // Samples are counted in whole blocks of 262,144, so the total never stands partway through a
    // block.
    EXPECT_EQ(e.eng.NumSamples() % 262144, 0);

    e.eng.SetRxControl(0);
    e.eng.StopSwDemod();
    // Reception and the demodulator have to be stopped first, since their working memory would be
    // counted too.
    EXPECT_EQ(dvbmd_live_allocations(), e.liveBefore + 1);    // the kept parameter block
    EXPECT_EQ(dvbmd_demod_thread_violations(), 0);
}

TEST(SoftDemodulation, TwoPlpStreamsAreDeliveredApart)
{
    KitDvbtWaveform wf(2);
    // The two calls differ in the last argument, which gives the PLPs different contents. A block
    // delivered on the wrong stream is then not found in the data it is compared with.
    const std::vector<unsigned char> a = KitTsPackets(8 * 240, 0), b = KitTsPackets(8 * 240, 100);
    // 60,160 bytes, or 320 packets, per turn. Each PLP has 1920 packets, so the loop makes six
    // turns; the total must remain a multiple of the span, or the last turn would read past the
    // end.
    const size_t span = 8 * 40 * 188;
    for (size_t at = 0; at < a.size(); at += span)
    {
        wf.Modulate(0, &a[at], span);
        wf.Modulate(1, &b[at], span);
    }
    Engine e;
    e.src.bytes = wf.bytes;
    KyDemodPars t2 = Pars(NURVO_MOD_DVBT2);
    ASSERT_EQ(e.eng.SetDemodControl(&t2, false, 0, kDvbtRate), NURVO_OK);
    ASSERT_EQ(e.eng.OpenStream(Sel(20, STREAM_DVBT2, {0, -1})), NURVO_OK);
    ASSERT_EQ(e.eng.OpenStream(Sel(21, STREAM_DVBT2, {1, -1})), NURVO_OK);
    ASSERT_EQ(e.eng.SetRxControl(1), NURVO_OK);
    e.src.Set(true, 0);
    // Only stream 21 is waited for, so stream 20 is required below to hold just one full block.
    ASSERT_GE(e.sink.WaitFor(21, 100 * 1504), 100u * 1504);
    for (auto [id, sent] : {std::pair<int64_t, const std::vector<unsigned char>*>{20, &a}, {21, &b}})
    {
        const std::vector<unsigned char> got = e.sink.Bytes(id);
        ASSERT_GE(got.size(), 1504u);
        // Each block is searched for on its own. This detects mixed or damaged data but, unlike
        // the single-stream test, not a gap between two blocks. A tail shorter than 1504 bytes is
        // ignored.
        for (size_t at = 0; at + 1504 <= got.size(); at += 1504)
        {
            const auto hit = std::search(sent->begin(), sent->end(), got.begin() + static_cast<long>(at),
                                         got.begin() + static_cast<long>(at + 1504));
            ASSERT_NE(hit, sent->end()) << id << " at " << at;
        }
    }
    // PLP-based statistics: the list, MER per PLP, a PLP not on air.
    KyStatistic list[5];
    int count = 5;
    EXPECT_EQ(e.eng.GetSupportedStatistics(count, list), NURVO_E_BUF_TOO_SMALL);
    EXPECT_EQ(count, 19);
    const int ids[5] = {512, 262, 257, 269, 270};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(list[i].m_StatisticId, ids[i]);
        EXPECT_EQ(list[i].m_IdXtra[0], i == 0 ? -1 : 3);
    }
    ASSERT_EQ(dvbmd_demod_test_set(e.eng.KitState(), "mer", 23.47), 0);
    KyStatistic mer[2] = {KyStatistic(262), KyStatistic(262)};
    mer[0].m_IdXtra[0] = 1;
    mer[1].m_IdXtra[0] = 9;
    ASSERT_EQ(e.eng.GetStatistics(2, mer), NURVO_OK);
    EXPECT_EQ(mer[0].m_NurvoResult, NURVO_OK);
    // 23.47 becomes 234.7 tenths and is cut to 234, not rounded to 235.
    EXPECT_EQ(mer[0].m_ValueInt, 234);
    EXPECT_EQ(mer[1].m_NurvoResult, NURVO_E_NOT_LOCKED);
    e.eng.SetRxControl(0);
}

TEST(SoftDemodulation, StatisticValuesAndRefusals)
{
    Engine e;
    KyDemodPars dvbt = Pars(NURVO_MOD_DVBT);
    ASSERT_EQ(e.eng.SetDemodControl(&dvbt, false, 0, kDvbtRate), NURVO_OK);
    KyStatistic st[4] = {KyStatistic(512), KyStatistic(268), KyStatistic(262), KyStatistic(10)};
    // A marker that must survive: an unsupported statistic reports its error and leaves the value
    // untouched.
    st[3].m_ValueInt = 77;
    ASSERT_EQ(e.eng.GetStatistics(4, st), NURVO_OK);
    EXPECT_EQ(st[0].m_NurvoResult, NURVO_OK);
    EXPECT_FALSE(st[0].m_ValueBool);
    EXPECT_EQ(st[1].m_NurvoResult, NURVO_E_NOT_LOCKED);
    EXPECT_EQ(st[3].m_NurvoResult, NURVO_E_NOT_SUPPORTED);     // not a DVB-T statistic
    EXPECT_EQ(st[3].m_ValueInt, 77);

    RvDemodState* kit = e.eng.KitState();
    ASSERT_EQ(dvbmd_demod_test_set(kit, "lock", 1), 0);
    ASSERT_EQ(dvbmd_demod_test_set(kit, "sample_rate_offset", 1.0 / 65536), 0);
    ASSERT_EQ(dvbmd_demod_test_set(kit, "mer", -0.05), 0);
    ASSERT_EQ(e.eng.GetStatistics(4, st), NURVO_OK);
    EXPECT_EQ(st[1].m_NurvoResult, NURVO_OK);
    // The offset is reported in parts per million: 1,000,000 / 65,536 = 15.2587890625. A power of
    // two was chosen as input, so the result is exact. GetSampleRateOffset returns the plain
    // ratio.
    EXPECT_DOUBLE_EQ(st[1].m_ValueDouble, 15.2587890625);
    // -0.05 gives -0.5 tenths, which is cut towards zero rather than down to -1.
    EXPECT_EQ(st[2].m_ValueInt, 0);
    EXPECT_DOUBLE_EQ(e.eng.GetSampleRateOffset(), 1.0 / 65536);

    // Error rates: none without history; 1.0 with one sample.
    KyStatistic ber(259);
    // A stale value, which the call has to replace with 0 even when it finds no error rate.
    ber.m_IdXtra[0] = 7;
    ASSERT_EQ(e.eng.GetStatistics(1, &ber), NURVO_OK);
    EXPECT_EQ(ber.m_NurvoResult, NURVO_E_NOT_FOUND);
    EXPECT_EQ(ber.m_IdXtra[0], 0);
    // Called by hand because reception is not running in this test. Each call with lock adds to
    // the history the error rates are computed from.
    e.eng.CollectBitErrorInfo();
    ASSERT_EQ(e.eng.GetStatistics(1, &ber), NURVO_OK);
    EXPECT_EQ(ber.m_NurvoResult, NURVO_OK);
    EXPECT_DOUBLE_EQ(ber.m_ValueDouble, 1.0);
    // Losing lock empties the history.
    ASSERT_EQ(dvbmd_demod_test_set(kit, "lock", 0), 0);
    e.eng.CollectBitErrorInfo();
    double rate = 0;
    EXPECT_EQ(e.eng.ComputeErrorRate(0, 259, rate), NURVO_E_NOT_FOUND);

    KyStatistic dummy;
    int count = 0;
    // A count of 0 serves to ask for the size. The answer depends on the standard: 12 for DVB-T
    // here, 19 for DVB-T2.
    EXPECT_EQ(e.eng.GetSupportedStatistics(count, &dummy), NURVO_E_BUF_TOO_SMALL);
    EXPECT_EQ(count, 12);
    EXPECT_EQ(e.eng.GetStatistics(1, nullptr), NURVO_E_INVALID_BUF);
    // A null list is accepted when no entries are asked for.
    EXPECT_EQ(e.eng.GetStatistics(0, nullptr), NURVO_OK);
}

TEST(SoftDemodulation, CallbacksCannotWaitForTheirOwnThreadAndCountsAreClamped)
{
    KitDvbtWaveform wf(1);
    const std::vector<unsigned char> ts = KitTsPackets(8 * 200, 0);
    wf.Modulate(0, ts.data(), ts.size());
    // Each kind of wrong count gets a fresh engine. The excessive count stays on for its whole
    // run, so data must still come through with the surplus cut off.
    for (int override : {1, -1})
    {
        Engine e;
        e.src.bytes = wf.bytes;
        KyDemodPars dvbt = Pars(NURVO_MOD_DVBT);
        ASSERT_EQ(e.eng.SetDemodControl(&dvbt, false, 0, kDvbtRate), NURVO_OK);
        ASSERT_EQ(e.eng.OpenStream(Sel(5, STREAM_DVBT)), NURVO_OK);
        // Set before reception starts, so the very first delivery makes the calls.
        e.sink.callEngine = true;
        ASSERT_EQ(e.eng.SetRxControl(1), NURVO_OK);
        e.src.Set(true, override);
        if (override < 0)
        {
            // A negative count is taken as nothing: the source is read again.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(e.eng.NumSamples(), 0);
            // Also rewinds the source, since the reads with negative counts had already used up
            // part of the waveform.
            e.src.Set(true, 0);
        }
        ASSERT_GE(e.sink.WaitFor(5, 1504), 1504u);
        ASSERT_EQ(e.sink.fromCallback.size(), 3u);
        for (NURVO_RESULT rc : e.sink.fromCallback)
            EXPECT_EQ(rc, NURVO_E_NOT_IDLE);
        e.eng.SetRxControl(0);
    }
}

TEST(BasicSwDemod, RecordsPerReceiveMode)
{
    // The low byte of the mode picks the record, and 0x1000000 adds a 4-byte stamp in front. Mode
    // 17 cuts to 188 bytes, so a stamped record is 4 + 188 = 192. Mode 18 pads to 204, mode 19
    // keeps the packet as it is. Mode 25 pads to 204 and appends 4 bytes: 208, or 212 with a
    // stamp.
    struct Case { int mode; int modType; int packet; size_t recordSize; } cases[] = {
        {0x1000011, NURVO_MOD_ISDBT, 204, 192}, {18, NURVO_MOD_DVBT, 188, 204}, {25, NURVO_MOD_DVBT, 188, 208},
        {0x1000019, NURVO_MOD_ISDBT, 204, 212}, {19, NURVO_MOD_ISDBT, 204, 204}, {17, NURVO_MOD_ISDBT, 204, 188},
    };
    for (const Case& c : cases)
    {
        BasicSwDemod sw(nullptr, -1);
        KyDemodPars p = Pars(c.modType);
        ASSERT_EQ(sw.SetDemodControl(p, false, 0, kDvbtRate), NURVO_OK);
        ASSERT_EQ(sw.PacketSize(), c.packet);
        ASSERT_EQ(sw.SetRxMode(c.mode), NURVO_OK);
        ASSERT_EQ(sw.SetRxControl(1), NURVO_OK);
        // The filler is not zero, so padding can be told apart from packet content.
        std::vector<unsigned char> pk(static_cast<size_t>(c.packet), 0x33);
        pk[0] = 0x47;
        KyStreamSelPars sel{};
        // The packet is handed in directly, as the demodulator would do it, with a time of half a
        // second.
        BasicSwDemod::WriteDataFunc(&sw, sel, pk.data(), c.packet, KyFractionInt64{1, 2});
        int load = 0;
        sw.GetFifoLoad(load);
        ASSERT_EQ(static_cast<size_t>(load), c.recordSize) << c.mode;
        std::vector<unsigned char> rec(c.recordSize);
        ASSERT_EQ(sw.Read(reinterpret_cast<char*>(rec.data()), load), NURVO_OK);
        const size_t off = (c.mode & 0x1000000) != 0 ? 4 : 0;
        if (off == 4)
        {
            // Half a second is 27,000,000 ticks of a 54 MHz clock, or 0x019BFCC0, stored with the
            // lowest byte first.
            const unsigned char stamp[4] = {0xC0, 0xFC, 0x9B, 0x01};     // 27,000,000
            EXPECT_EQ(0, std::memcmp(rec.data(), stamp, 4));
        }
        EXPECT_EQ(rec[off], 0x47);
        if ((c.mode & 0xFF) == 25)
        {
            // The trailer starts with 0x58, followed by the size of the packet as delivered, not
            // the padded size: 188 for the DVB-T row although its packet fills 204 bytes.
            EXPECT_EQ(rec[c.recordSize - 4], 0x58);
            EXPECT_EQ(rec[c.recordSize - 3], c.packet);
            EXPECT_EQ(rec[c.recordSize - 2], 0);
            if (c.packet < 204)
            {
                EXPECT_EQ(rec[off + static_cast<size_t>(c.packet)], 0);      // padding
            }
        }
        if (c.mode == 18)
        {
            EXPECT_EQ(rec[203], 0);
        }
        EXPECT_EQ(sw.PacketCounter(), 1);
        sw.SetRxControl(0);
    }
}

TEST(BasicSwDemod, FifoCountsOverflowsAndRefusals)
{
    BasicSwDemod sw(nullptr, -1);
    int size = 0;
    ASSERT_EQ(sw.GetMaxFifoSize(size), NURVO_OK);
    EXPECT_EQ(size, 8388604);
    char buf[16];
    EXPECT_EQ(sw.Read(buf, 1), NURVO_E_IDLE);
    EXPECT_EQ(sw.SetRxMode(21), NURVO_E_NOT_SUPPORTED);
    KyDemodPars dvbt = Pars(NURVO_MOD_DVBT);
    ASSERT_EQ(sw.SetDemodControl(dvbt, false, 0, kDvbtRate), NURVO_OK);
    ASSERT_EQ(sw.SetRxMode(17), NURVO_OK);
    ASSERT_EQ(sw.SetRxControl(1), NURVO_OK);
    KyStreamSelPars sel{};
    std::vector<unsigned char> data(1000, 0x47);
    BasicSwDemod::WriteDataFunc(&sw, sel, data.data(), 1000, KyFractionInt64{-1, 1});
    int load = 0;
    sw.GetFifoLoad(load);
    EXPECT_EQ(load, 1000);
    // 1000 / 188 gives 5 whole packets. The remaining 60 bytes are not counted as a packet but are
    // still in the FIFO.
    EXPECT_EQ(sw.PacketCounter(), 5);
    // One byte more than is stored. The refusal has to come before any copying, since buf holds
    // only 16 bytes.
    EXPECT_EQ(sw.Read(buf, 1001), NURVO_E_INTERNAL);

    // Deliveries that do not fit are dropped whole and flagged.
    std::vector<unsigned char> big(8388604 - 1000 + 1, 0);
    BasicSwDemod::WriteDataFunc(&sw, sel, big.data(), static_cast<int>(big.size()), KyFractionInt64{-1, 1});
    sw.GetFifoLoad(load);
    EXPECT_EQ(load, 1000);
    int status = 0, latched = 0;
    sw.GetFlags(status, latched);
    EXPECT_EQ(status & 2, 2);
    EXPECT_EQ(latched & 2, 2);
    // Clears the latched flag only. The stored 1000 bytes remain until Reset empties the FIFO.
    ASSERT_EQ(sw.ClearFlags(2), NURVO_OK);
    sw.GetFlags(status, latched);
    EXPECT_EQ(latched & 2, 0);
    ASSERT_EQ(sw.Reset(0), NURVO_OK);
    sw.GetFifoLoad(load);
    EXPECT_EQ(load, 0);

    // A DVB-T2 selection with common PLP 3 fails and leaves stream 1.
    KyDemodPars t2 = Pars(NURVO_MOD_DVBT2);
    ASSERT_EQ(sw.SetRxControl(0), NURVO_OK);
    ASSERT_EQ(sw.SetDemodControl(t2, false, 0, kDvbtRate), NURVO_OK);
    EXPECT_EQ(sw.SetStreamSelection(KyDvbT2StreamSelPars{2, 3}), NURVO_E_PLP_ID);
    // Starts with values that match no result, so the check shows that the call really filled in
    // the selection.
    KyDvbT2StreamSelPars now{9, 9};
    ASSERT_EQ(sw.GetStreamSelection(now), NURVO_OK);
    EXPECT_EQ(now.m_PlpId, 0);
    EXPECT_EQ(now.m_CommonPlpId, -2);
    KyDvbTStreamSelPars none;
    EXPECT_EQ(sw.GetStreamSelection(none), NURVO_E_INVALID_MODE);

    // DAB delivers no packets: a packet mode cannot start.
    KyDemodPars dab = Pars(NURVO_MOD_DAB);
    ASSERT_EQ(sw.SetDemodControl(dab, false, 0, 2048000), NURVO_OK);
    // The mode is still 17 from above. It is checked against the standard when reception starts,
    // not when the demodulator is set up.
    EXPECT_EQ(sw.SetRxControl(1), NURVO_E_INVALID_MODE);
    sw.SetRxControl(0);
    ASSERT_EQ(sw.SetRxMode(20), NURVO_OK);
    EXPECT_EQ(sw.SetRxControl(1), NURVO_OK);
    sw.SetRxControl(0);

    // QAM 4 and automatic QAM get the QAM stream.
    for (int t : {3, 54})
    {
        KyDemodPars q = Pars(t);
        q.Qam()->m_Annex = 2;
        q.Qam()->m_SymRate = 6900000;
        EXPECT_EQ(sw.SetDemodControl(q, false, 0, 6900000), NURVO_OK) << t;
    }
}

TEST(DemodDecoder, CrcGeneratorCheckValues)
{
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const uint8_t abc[] = {'a', 'b', 'c'};
    // Starting from 0xFFFF, this polynomial gives 0x29B1 over the nine digits, the usual check
    // string; the final inversion turns that into 0xD64E. The second generator starts from 0 and
    // does not invert, so the pair covers both settings.
    const CrcGenerator au{16, 0x1021, 0xFFFF, 0xFFFF, 0xFFFF};
    const CrcGenerator fire{16, 0x782F, 0, 0, 0xFFFF};
    EXPECT_EQ(au.ComputeCrc(digits, 9), 0xD64E);
    EXPECT_EQ(au.ComputeCrc(abc, 3), 0xAEB5);
    EXPECT_EQ(fire.ComputeCrc(digits, 9), 0xF8FA);
}
