// Host demodulation: a sample-read thread fills a 16 MiB ring from the
// hardware layer or a read callback, a demodulation thread hands 1 MiB
// blocks to the modulation kit's demodulator, whose outputs go to the open
// streams; statistics come from the kit's status.
#ifndef NURVO_SOFTDEMODULATION_H
#define NURVO_SOFTDEMODULATION_H

#include "Nurvo.h"
#include "Demodulation/FicDecoder.h"
#include "SoftModem/DemodAtsc3TxIdScanner.h"
#include "Nurvo.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include <dvbmd_demod.h>

struct RvDemodulator;
struct RvDemodState;
struct RvFrac;
struct RvPlotData;
class IKyHal;
class IXpCritSec;
class IXpThread;
class DemodDecoder;

// Identity of a selection: stream type and two values of 9 bits each.
class StreamSelId
{
public:
    StreamSelId() = default;
    explicit StreamSelId(const KyStreamSelPars& sel);
    virtual ~StreamSelId() = default;
    void SetId(int type, int first, int second);
    uint32_t Key() const { return m_Key; }
    bool operator==(const StreamSelId& o) const { return m_Key == o.m_Key; }

private:
    uint32_t m_Key = 0;
};

// A block of size + 4,103 bytes whose base is 4,096-byte aligned and at
// least 8 bytes in; alloc receives what std::free takes. Null when short.
unsigned char* SwDemodAllocAligned(int size, unsigned char*& alloc);

// Holds a critical section for a scope (none: no lock).
class SwDemodLocker
{
public:
    explicit SwDemodLocker(IXpCritSec* lock);
    ~SwDemodLocker();
    SwDemodLocker(const SwDemodLocker&) = delete;
    SwDemodLocker& operator=(const SwDemodLocker&) = delete;

private:
    IXpCritSec* m_pLock;
};

typedef void (*SwDemodReadFunc)(void* opaque, unsigned char* buffer, int maxBytes, int& written);
typedef void (*SwDemodWriteFunc)(void* opaque, KyStreamSelPars& sel, const unsigned char* data, int length,
                                 KyFractionInt64 time);
typedef void (*SwDemodRateFunc)(void* opaque, KyStreamSelPars& sel, int bitRate);
struct KyMeasurement;
typedef void (*SwDemodMeasFunc)(void* opaque, KyStreamSelPars& sel, KyMeasurement* meas);

class SoftDemodulation
{
public:
    SoftDemodulation(int typeNumber, SwDemodReadFunc readFunc, void* readOpaque, SwDemodWriteFunc writeFunc,
                     void* writeOpaque, SwDemodRateFunc rateFunc, void* rateOpaque, SwDemodMeasFunc measFunc,
                     void* measOpaque);
    virtual ~SoftDemodulation();
    SoftDemodulation(const SoftDemodulation&) = delete;
    SoftDemodulation& operator=(const SoftDemodulation&) = delete;

    // The sample source; none: the read callback.
    void SetHal(IKyHal* hal) { m_pHal = hal; }
    // Type number of the model whose hardware FIFO load above 66,060,288
    // bytes counts as an overflow (-1 none).
    void SetOverflowByLoadModel(int typeNumber) { m_OverflowByLoadModel = typeNumber; }

    NURVO_RESULT Init();
    void Uninit();
    NURVO_RESULT Start();
    NURVO_RESULT Stop();
    NURVO_RESULT Reset(int mode);
    NURVO_RESULT StopSwDemod();
    NURVO_RESULT SetDemodControl(const KyDemodPars* pars, bool ifMode, double ifFreq, double sampleRate);
    NURVO_RESULT GetDemodControl(KyDemodPars* pars);
    NURVO_RESULT SetTunerFrequency(int64_t freq);
    NURVO_RESULT SetRxControl(int control);
    NURVO_RESULT GetRxControl(int& control);
    NURVO_RESULT GetFlags(int& status, int& latched);
    NURVO_RESULT ClearFlags(int mask);
    NURVO_RESULT SetSpectrumInversion(bool inv);
    NURVO_RESULT SetPars(int count, KyPar* pars);
    NURVO_RESULT GetPars(int count, KyPar* pars);
    NURVO_RESULT GetSupportedPars(int& count, KyPar* pars);
    bool IsSupported(const KyDemodPars& pars) const;
    bool IsSwDemod() const { return IsSupported(m_DemodPars); }

    // Streams.
    NURVO_RESULT OpenStream(const KyStreamSelPars& sel);
    NURVO_RESULT CloseStream(int64_t id);
    NURVO_RESULT GetOpenStreams(std::vector<KyStreamSelPars>& list);
    NURVO_RESULT GetTsRateBps(int64_t id, int& bitRate);

    // Statistics.
    NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats);
    NURVO_RESULT GetStatistics(int count, KyStatistic* stats);
    void CollectBitErrorInfo();
    NURVO_RESULT ComputeErrorRate(int xid, int statId, double& rate);
    bool GetLocked();
    double GetSampleRateOffset();
    int GetLdpcMax() const;
    int GetLdpcAvg() const;

    // Signalling records; each fills a caller's record.
    NURVO_RESULT GetDvbTTpsInfo(KyDvbTTpsInfo& tps);
    NURVO_RESULT GetDemodL1Data(KyDvbT2DemodL1Data& data);
    NURVO_RESULT GetDemodL1Part2Data(KyDvbC2DemodL1Part2Data& data);
    NURVO_RESULT GetDemodL1PlpSigData(KyDvbC2DemodL1PlpSigData& data);
    NURVO_RESULT GetAtsc3DemodL1Data(KyAtsc3DemodL1Data& data);
    NURVO_RESULT GetParamsData(KyIsdbtParamsData& data);
    NURVO_RESULT GetDvbT2MaLayerData(int plpId, KyDemodMaLayerData& data);
    NURVO_RESULT GetDvbC2MaLayerData(int plpId, KyDemodMaLayerData& data);
    NURVO_RESULT GetDabEnsembleInfo(KyDabEnsembleInfo& info);
    NURVO_RESULT GetDvbT2TxIdInfo(KyDvbT2TransmitterIdInfo& info);
    NURVO_RESULT GetDabTxIdInfo(KyDabTransmitterIdInfo& info);
    NURVO_RESULT GetAtsc3TxIdInfo(KyAtsc3TxIdInfo& info);
    // Order of the ATSC 3.0 identification list: highest level first.
    static bool SortTxIdOnLevel(const KyAtsc3TxId& a, const KyAtsc3TxId& b);

    // The kit state (test hooks); null when not initialised.
    RvDemodState* KitState() const { return m_pDemodState; }
    const unsigned char* KitParams() const { return m_pDemodParams; }
    double SampleRate() const { return m_SampleRate; }
    bool IfMode() const { return m_IfMode; }
    int64_t NumSamples() const { return m_NumSamples; }

private:
    struct StreamSelInfo
    {
        KyStreamSelPars m_Selection;
        StreamSelId m_SelId;
        double m_TsRate = 0;
        double m_SampleRateOffset = 0;
        int m_OffsetCountdown = 0;
        int64_t m_TimeNs = 0;
        double m_TimeFraction = 0;
        DemodDecoder* m_pDecoder = nullptr;
        void* m_pKitHandle = nullptr;
        int m_Kind = 0;
    };
    // Snapshot of cumulative counters of one stream.
    struct BitErrorMeas
    {
        int rsLock = 0;
        int64_t rs[5] = {};         // unsync bytes, packets, uncorrectable, corrected bytes, corrected bits
        int64_t vitBits = 0, vitErrors = 0;
        int64_t fec[11] = {};
    };
    struct BitErrorInfo
    {
        int key = 0;
        int generation = 0;
        std::vector<BitErrorMeas> samples;
    };

    static void ThreadDemod(void* self);
    static void ThreadRead(void* self);
    void DoDemodulate();
    void DoHwRead();
    void RxOff();
    bool OnDemodThread() const;
    NURVO_RESULT OpenStreamLocked(const KyStreamSelPars& sel);
    void AddBitErrorSample(int key, const BitErrorMeas& m);
    // Samples every PLP of a status record (when ok) and frees its array.
    template <typename Info, typename FromFec>
    void SamplePlps(bool ok, Info& info, FromFec fromFec)
    {
        for (int k = 0; ok && k < info.num_plps; ++k)
        {
            BitErrorMeas m;
            fromFec(m, info.plps[k].fec);
            AddBitErrorSample(info.plps[k].plp_id, m);
        }
        dvbmd_free(info.plps);
        info.plps = nullptr;
    }

    // Kit callbacks.
    static void DemodWriteData(void* ctx, long long id, const unsigned char* data, int length, int flags,
                               const RvFrac* time);
    static void DemodSetTsRate(void* ctx, long long id, double bytesPerSecond);
    static void DemodWriteFib(void* ctx, const unsigned char* fib, int group, int index);
    static void DemodPlot(void* ctx, long long id, RvPlotData* data);

    // Status getters (the engine lock is taken around the kit call).
    template <typename Info>
    bool ReadInfo(int (*get)(RvDemodState*, Info*), Info& info)
    {
        if (m_pDemodState == nullptr)
            return false;
        SwDemodLocker g(m_pLock);
        return get(m_pDemodState, &info) == 0;
    }
    NURVO_RESULT GetStatistic(KyStatistic& st);
    NURVO_RESULT GetSignallingStatistic(KyStatistic& st);
    template <typename Rec>
    NURVO_RESULT StoreRecord(KyStatistic& st, NURVO_RESULT (SoftDemodulation::*get)(Rec&))
    {
        Rec r{};
        const NURVO_RESULT rc = (this->*get)(r);
        return rc == NURVO_OK ? st.SetValue(r) : rc;
    }
    // A layer-1 description of the kit as a record; after sees the kit's
    // description and the processed-sample count taken with it.
    template <typename L1, typename Rec, typename After>
    NURVO_RESULT ConvertL1(L1* (*get)(RvDemodState*), void (*release)(RvDemodState*, L1*), NURVO_RESULT none,
                           Rec& data, After after);
    // A PLP's record from a locked status, under the engine lock; frees the
    // array.
    template <typename Info, typename Plp>
    bool FindPlpLocked(int (*get)(RvDemodState*, Info*), int plpId, Plp& found);

    DemodAtsc3TxIdScanner m_TxIdScanner;
    FicDecoder m_FicDecoder;
    KyDemodPars m_DemodPars;
    int64_t m_NumSamples = 0;
    double m_SampleRate = 0;
    double m_IfFreq = 0;
    bool m_IfMode = false;
    int m_TypeNumber;
    int64_t m_TunerFreq = 490018000;
    const RvDemodulator* m_pDemodulator = nullptr;
    unsigned char* m_pDemodParams = nullptr;
    std::atomic<int> m_RxControl{0};
    unsigned char* m_pRingAlloc = nullptr;
    unsigned char* m_pRingBase = nullptr;
    unsigned char* m_pRingEnd = nullptr;
    int m_RingSize = 16777216;
    std::atomic<unsigned char*> m_pRingRead{nullptr};
    std::atomic<unsigned char*> m_pRingWrite{nullptr};
    IKyHal* m_pHal = nullptr;
    std::atomic<int> m_LatchedFlags{0};
    std::atomic<int> m_StatusFlags{0};
    SwDemodReadFunc m_ReadFunc;
    void* m_ReadOpaque;
    SwDemodWriteFunc m_WriteFunc;
    void* m_WriteOpaque;
    SwDemodRateFunc m_RateFunc;
    void* m_RateOpaque;
    SwDemodMeasFunc m_MeasFunc;
    void* m_MeasOpaque;
    IXpThread* m_pDemodThread = nullptr;
    IXpThread* m_pReadThread = nullptr;
    std::atomic<std::thread::id> m_DemodThreadId{};
    RvDemodState* m_pDemodState = nullptr;
    std::map<int64_t, StreamSelInfo> m_Streams;
    bool m_FicOutput = false;
    int64_t m_FicStreamId = 0;
    bool m_SingleTs = false;
    int64_t m_SingleTsId = 0;
    std::map<int, BitErrorInfo> m_BitErrors;
    int m_Generation = 0;
    int m_DemodThreads = 4;
    int m_LdpcMax = -1;
    int m_LdpcAvg = -1;
    int m_NumFfeTaps = 96;
    int m_NumDfeTaps = 24;
    int m_ClockSyncDelay = 50;
    bool m_EnaMerMeasurement = true;
    bool m_EnaQamSpecInversion = false;
    bool m_SpectrumInversion = false;
    IXpCritSec* m_pLock = nullptr;
    std::atomic<bool> m_StopDemod{false};
    std::atomic<bool> m_StopRead{false};
    int m_OverflowByLoadModel = -1;
};

#endif
