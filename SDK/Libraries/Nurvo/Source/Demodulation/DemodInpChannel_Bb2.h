// Demodulator input channel of block-based devices: the base of the
// variants that each own one data path from the device into the host. The
// demodulator itself belongs to the local demodulation service; an
// initialised channel owns a service client bound to its device and port,
// and turns the demodulator operations into requests on it. The base also
// holds the factory that picks the variant from the port's data types, the
// access probe, the receive control and mode with their gates, the read
// loop, the data callbacks and the DMA start-up.
//
// Gates: I the channel is initialised (NURVO_E_NOT_INITIALIZED), X it was
// initialised with exclusive access (NURVO_E_EXCL_ACCESS_REQD), V the port
// is not virtual (NURVO_E_NOT_SUPPORTED).
#ifndef NURVO_DEMODULATION_DEMODINPCHANNEL_BB2_H
#define NURVO_DEMODULATION_DEMODINPCHANNEL_BB2_H

#include "Channels/InpChannel.h"
#include "Device/IDevice.h"

#include <atomic>
#include <mutex>
#include <vector>

class DemodSvcClient;
class IXpCritSec;
class IXpEvent;
class IXpThread;
class KyAf;
enum KyAfType : int;
class KyCircBuf;
class KyPalCDMAC_Rx;
class KyPalBURSTFIFO_Rx;

// Data-type values of "PORT_DATATYPE#" properties.
enum KyPortDataTypeValue : int
{
    KY_PORT_DATATYPE_NONE = 0,
    KY_PORT_DATATYPE_IQ = 1,
    KY_PORT_DATATYPE_L3 = 2,
    KY_PORT_DATATYPE_PS = 3,
    KY_PORT_DATATYPE_TRP = 6,
};

class DemodInpChannel_Bb2 : public InpChannel
{
public:
    typedef void (*DataCallback)(void* opaque, KyStreamSelPars& stream, const unsigned char* data,
                                 int length);
    typedef void (*StampedDataCallback)(void* opaque, KyStreamSelPars& stream, const unsigned char* data,
                                        int length, long long time54);

    // A new uninitialised channel of the variant the port's data types ask
    // for (owned by the caller), or null.
    static DemodInpChannel_Bb2* Make(IDevice* device, int port);
    // 0 when the port's function blocks could be taken for exclusive use now.
    static NURVO_RESULT ProbeAccess(IDevice* device, int port);
    // One demodulator attribute through a temporary service client.
    static NURVO_RESULT GetAttribute(IDevice* device, int port, int attribute, int& value);
    // The one-element list the port's capabilities imply (empty for a bad
    // device or port).
    static std::vector<_KyPortDataType> DeducePortDataTypes(IDevice* device, int port);
    // The port's data types, deduced when none is given.
    static std::vector<_KyPortDataType> PortDataTypes(IDevice* device, int port);

    ~DemodInpChannel_Bb2() override;

    NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive) override
    {
        return InitInpChannel(device, exclusive, false);
    }
    // callbackDelivery: converted data goes to the data callbacks instead of
    // the host FIFO.
    virtual NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive, bool callbackDelivery);
    NURVO_RESULT Cleanup();
    bool IsInitialized() const { return m_Initialized; }
    bool Exclusive() override { return m_Exclusive; }
    bool IsVirtual() const;

    // Data operations.
    NURVO_RESULT CheckReadParameters(char* buffer, int length) override;
    NURVO_RESULT ClearFlags(int flags) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetFlags(int& flags, int& latched) override;
    NURVO_RESULT GetMaxFifoSize(int& size) override;
    NURVO_RESULT GetRxControl(int& control) override;
    NURVO_RESULT GetRxMode(int& mode) override;
    NURVO_RESULT GetTsRateBps(int& rate) override;
    NURVO_RESULT Read(char* buffer, int length) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetRxControl(int control) override;
    NURVO_RESULT SetRxMode(int mode) override;
    NURVO_RESULT SetSpectrumInversion(bool inversion) override;
    int GetRxControl() const { return m_RxControl; }
    int GetRxMode() const { return m_RxMode; }

    // Demodulator operations through the service.
    using InpChannel::GetStreamSelection;
    using InpChannel::SetStreamSelection;
    NURVO_RESULT BlindScan(int numEntries, int& numFound, KyTransmitter* transmitters, long long freqStepHz,
                           long long startFreqHz, long long endFreqHz) override;
    NURVO_RESULT BlindScan(KyBsProgressCallback callback, void* opaque, const KyDemodPars& pars,
                           long long freqStepHz, long long startFreqHz, long long endFreqHz) override;
    NURVO_RESULT CancelBlindScan() override;
    NURVO_RESULT CancelSpectrumScan() override;
    NURVO_RESULT GetAttribute(int attribute, int& value);
    NURVO_RESULT GetConstellationPoints(int numPoints, KyConstelPoint* points, int streamId) override;
    NURVO_RESULT GetDemodControl(int& modType, int& parXtra0, int& parXtra1, int& parXtra2) override;
    NURVO_RESULT GetDemodControl(KyDemodPars* pars) override;
    NURVO_RESULT GetPars(int count, KyPar* pars) override;
    NURVO_RESULT GetStatistics(int count, KyStatistic* stats) override;
    NURVO_RESULT GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                           int& asiInv) override;
    NURVO_RESULT GetStreamSelection(KyAtsc3StreamSelPars& pars) override;
    NURVO_RESULT GetStreamSelection(KyDvbC2StreamSelPars& pars) override;
    NURVO_RESULT GetStreamSelection(KyDvbS2StreamSelPars& pars) override;
    NURVO_RESULT GetStreamSelection(KyDvbT2StreamSelPars& pars) override;
    NURVO_RESULT GetStreamSelection(KyIsdbtStreamSelPars& pars) override;
    NURVO_RESULT GetStreamSelection(std::vector<KyStreamSelPars>& list);
    NURVO_RESULT GetSupportedPars(int& count, KyPar* pars) override;
    NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats) override;
    NURVO_RESULT GetTunerFrequency(long long& freqHz, int tunerId) override;
    NURVO_RESULT LnbEnable(bool enable) override;
    NURVO_RESULT LnbEnableTone(bool enable) override;
    NURVO_RESULT LnbSendBurst(int burst) override;
    NURVO_RESULT LnbSendDiseqcMessage(const unsigned char* message, int length) override;
    NURVO_RESULT LnbSendDiseqcMessage(const unsigned char* message, int length, unsigned char* reply,
                                      int& replyLength) override;
    NURVO_RESULT LnbSetVoltage(int voltage) override;
    NURVO_RESULT RegisterDemodCallback(IKyDemodEvent* handler, long long events) override;
    NURVO_RESULT ResetAgc(int value) override;
    NURVO_RESULT SetAntPower(int value) override;
    NURVO_RESULT SetDemodControl(int modType, int parXtra0, int parXtra1, int parXtra2) override;
    NURVO_RESULT SetDemodControl(KyDemodPars* pars) override;
    NURVO_RESULT SetErrorStatsMode(int mode1, int mode2) override;
    NURVO_RESULT SetPars(int count, KyPar* pars) override;
    NURVO_RESULT SetStreamSelection(KyAtsc3StreamSelPars& pars) override;
    NURVO_RESULT SetStreamSelection(KyDvbC2StreamSelPars& pars) override;
    NURVO_RESULT SetStreamSelection(KyDvbS2StreamSelPars& pars) override;
    NURVO_RESULT SetStreamSelection(KyDvbT2StreamSelPars& pars) override;
    NURVO_RESULT SetTunerFrequency(long long freqHz, int tunerId) override;
    NURVO_RESULT SetTuningMode(int mode) override;
    NURVO_RESULT SpectrumScan(KySpsProgressCallback callback, void* opaque, int scanType, long long freqStepHz,
                              long long startFreqHz, long long endFreqHz) override;
    NURVO_RESULT StatisticsPollingEnable(bool enable) override;
    NURVO_RESULT Tune(long long freqHz, int modType, int parXtra0, int parXtra1, int parXtra2) override;
    NURVO_RESULT Tune(long long freqHz, KyDemodPars* pars) override;
    NURVO_RESULT OpenStream(KyStreamSelPars& pars);
    NURVO_RESULT CloseStream(long long streamId);

    // Data callbacks: one form at a time (the other form set: NURVO_E_IN_USE);
    // null clears.
    NURVO_RESULT RegisterCallback(DataCallback callback, void* opaque);
    NURVO_RESULT RegisterCallback(StampedDataCallback callback, void* opaque);

    // The type numbers of the two I/Q demodulator models.
    static constexpr int WIDE_BAND_IQ_MODEL = 2192;
    static constexpr int NARROW_BAND_IQ_MODEL = 2191;

protected:
    explicit DemodInpChannel_Bb2(int port);

    // Variant hooks.
    virtual NURVO_RESULT InitInpChannel_Specific(IDevice* device, bool exclusive) = 0;
    virtual NURVO_RESULT Cleanup_Specific() = 0;
    virtual NURVO_RESULT ClearFlags_Specific(int flags) = 0;
    virtual NURVO_RESULT GetFifoLoad_Specific(int& load) = 0;
    virtual NURVO_RESULT GetFlags_Specific(int& flags, int& latched) = 0;
    virtual NURVO_RESULT GetMaxFifoSize_Specific(int& size) = 0;
    virtual NURVO_RESULT GetTsRateBps_Specific(int& rate) = 0;
    virtual NURVO_RESULT Read_Specific(char* buffer, int length) = 0;
    virtual NURVO_RESULT Reset_Specific(int mode) = 0;
    virtual NURVO_RESULT SetRxControl_Specific(int control) = 0;
    virtual NURVO_RESULT SetRxMode_Specific(int mode) = 0;
    virtual NURVO_RESULT SetSpectrumInversion_Specific(bool inversion) = 0;

    // For the variants.
    static NURVO_RESULT InitDma(KyPalCDMAC_Rx* dma, KyPalBURSTFIFO_Rx* fifo, int bufferSize);
    bool IsModTypeSupported(KyDemodPars* pars) const;
    NURVO_RESULT CheckDemodPars(KyDemodPars* pars);
    NURVO_RESULT CheckFrequency(long long freqHz);
    NURVO_RESULT InitAttributes();
    void CallbackHelper(const KyTimeOfDay& time, int streamId, const unsigned char* data, int length);
    bool CallbackDelivery() const { return m_CallbackDelivery; }
    const KyDemodPars& DemodPars() const { return m_DemodPars; }
    void StoreDemodPars(const KyDemodPars& pars) { m_DemodPars = pars; }
    DemodSvcClient* Client() const { return m_pClient; }

    // Makes the port's API function of a type and takes it for exclusive
    // use; held tells that it must be given back.
    NURVO_RESULT AcquireFunction(KyAf*& af, KyAfType type, bool& held);
    // Gives an API function back when held and deletes it: `result`, else
    // the release's failure.
    static NURVO_RESULT ReleaseFunction(KyAf*& af, bool& held, NURVO_RESULT result);
    // A variant's initialisation: a device is needed; a shared channel takes
    // nothing; an exclusive one needs its lock (`lockMade`), takes the port's
    // API function of a type (given back by Cleanup_Specific on every path)
    // and then goes on with `layers`.
    template <class Layers>
    NURVO_RESULT InitWithFunction(IDevice* device, bool exclusive, bool lockMade, KyAf*& af, KyAfType type,
                                  bool& held, Layers layers)
    {
        if (device == nullptr)
            return NURVO_E_INVALID_ARG;
        if (!exclusive)
            return NURVO_OK;
        if (!lockMade)
            return NURVO_E_OUT_OF_MEM;
        const NURVO_RESULT result = AcquireFunction(af, type, held);
        return result >= 4096 ? result : layers();
    }
    // The worker thread: a WorkerPass every few milliseconds until
    // StopWorker.
    NURVO_RESULT StartWorker();
    void StopWorker();
    virtual NURVO_RESULT WorkerPass() { return NURVO_OK; }
    // DVB-S2 stream selection through the service (gate I), for the
    // variants that offer it.
    NURVO_RESULT ServiceStreamSelGet(KyDvbS2StreamSelPars& pars);
    NURVO_RESULT ServiceStreamSelSet(KyDvbS2StreamSelPars& pars);

    // Empties a variant's host FIFO (if made) under the reader's discipline.
    void ResetHostFifo(KyCircBuf* fifo);
    // Read_Specific's copy from a host FIFO: NURVO_E_IDLE when a stop or
    // Reset emptied it after the caller saw its load.
    NURVO_RESULT ReadHostFifo(KyCircBuf* fifo, char* buffer, int length);

    // Serialises the reader's moves on the host FIFO: Read_Specific and the
    // FIFO resets of stop and Reset.
    std::mutex m_ReaderLock;

private:
    NURVO_RESULT GateI() const;
    NURVO_RESULT GateIX() const;
    NURVO_RESULT GateIV() const;
    NURVO_RESULT GateIVX() const;
    NURVO_RESULT GateIXV() const;
    // Stores one form of data callback unless the other form is set.
    template <class Callback, class Other>
    NURVO_RESULT StoreCallback(Callback& slot, void*& slotOpaque, Callback callback, void* opaque,
                               const Other& other, void* const& otherOpaque);
    NURVO_RESULT RefreshOpenStreams();
    static void WorkerEntry(void* channel);

    DemodSvcClient* m_pClient = nullptr;
    KyDemodPars m_DemodPars;
    std::vector<KyStreamSelPars> m_OpenStreams;
    StampedDataCallback m_pStampedCallback = nullptr;
    void* m_pStampedOpaque = nullptr;
    DataCallback m_pCallback = nullptr;
    void* m_pOpaque = nullptr;
    bool m_CallbackDelivery = false;
    IXpCritSec* m_pChannelLock = nullptr;
    IXpThread* m_pThread = nullptr;
    IXpEvent* m_pStopEvent = nullptr;
    // Written by the owner's calls, read by the worker thread too.
    std::atomic<int> m_RxControl{0};
    int m_RxMode = 17;
    int m_Attributes[4] = {};
    bool m_Initialized = false;
    bool m_Exclusive = false;
};

#endif // NURVO_DEMODULATION_DEMODINPCHANNEL_BB2_H
