// Client of the local demodulation service: one client is bound to one port
// of one device (serial number, port, type number), sends that port's
// demodulator requests to the service over the pipe "DemodRecvPipe" and
// hears the service's events on an event pipe of its own, to which the
// service connects.
//
// Messages are little-endian and framed by PipeMessenger. A request starts
// with its 32-bit code; a reply carries the service's result at byte 4 and
// its data from byte 8. XML texts travel as zero-terminated wide characters.
//
// A reply that does not come within the reply time-out, or a broken pipe,
// fails that request with NURVO_E_INTERNAL and leaves the pipe reconnected
// and re-attached for the next one.
#ifndef NURVO_DEMODULATION_DEMODSVCCLIENT_H
#define NURVO_DEMODULATION_DEMODSVCCLIENT_H

#include "Nurvo.h"
#include "Hal/IDemodService.h"
#include "Services/PipeMessenger.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace NurvoService {
// The service's request pipe.
extern const wchar_t* const DEMOD_SERVICE_PIPE_NAME;
} // namespace NurvoService

class DemodSvcClient : public PipeMessenger, public IDemodService
{
public:
    DemodSvcClient();
    ~DemodSvcClient() override;

    // The messenger's own initialisation beside the client's.
    using PipeMessenger::Init;

    // Version of the running service, over a temporary connection of its
    // own (no version check).
    static NURVO_RESULT ServiceVersion(int& major, int& minor, int& patch, int& build);

    // Opens the request pipe; NURVO_E_CONNECT_TO_SERVICE when there is no
    // service.
    NURVO_RESULT InitServiceConnection();

    virtual NURVO_RESULT AntPowerSet(int value);
    NURVO_RESULT BlindScan(KyBsProgressCallback callback, void* opaque,
                                   const KyDemodPars& pars, int64_t freqStepHz,
                                   int64_t startFreqHz, int64_t endFreqHz) override;
    NURVO_RESULT BlindScanCancel() override;
    // NURVO_OK when the library works with that service version (3.2.0 or
    // later), else NURVO_E_SERVICE_INCOMP.
    NURVO_RESULT CheckNurvoServiceVersion(int major, int minor, int patch, int build) override;
    // Identifiers beyond 32 bits are refused (NURVO_E_INVALID_ARG).
    virtual NURVO_RESULT CloseStream(long streamId);
    NURVO_RESULT ConstellationPointsGet(int numPoints, KyConstelPoint* points,
                                                int streamId) override;
    NURVO_RESULT ControlGet(int& modType, int& parXtra0, int& parXtra1, int& parXtra2) override;
    NURVO_RESULT ControlGet(KyDemodPars& pars) override;
    NURVO_RESULT ControlSet(int modType, int parXtra0, int parXtra1, int parXtra2) override;
    NURVO_RESULT ControlSet(KyDemodPars& pars) override;
    // Registers (or, with null, clears) the tuning-event handler; needs the
    // event connection that Init makes.
    NURVO_RESULT CallbackRegisterEvents(IKyDemodEvent* handler, int64_t mask) override;
    NURVO_RESULT Equalise(int setting) override;
    virtual NURVO_RESULT GetAttribute(int attributeId, int& value);
    // Entries whose kind has no XML form are not sent and keep
    // NURVO_E_NOT_SUPPORTED; the others are read back in place.
    NURVO_RESULT GetStatistics(int count, KyStatistic* stats) override;
    NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats) override;
    // Connects, attaches to the port (0-based index), initialises the
    // demodulator and sets up the event pipe.
    NURVO_RESULT Init(int64_t serial, int port, int typeNumber) override;
    NURVO_RESULT LnbBurstSend(int burst) override;
    // `replyLength` is the reply buffer's capacity on entry and the reply's
    // length on success.
    NURVO_RESULT LnbDiseqcMessageSend(const uint8_t* message, int messageLength,
                                              uint8_t* reply, int& replyLength) override;
    NURVO_RESULT LnbEnable(bool enable) override;
    NURVO_RESULT LnbToneEnable(bool enable) override;
    NURVO_RESULT LnbVoltageSet(int voltage) override;
    virtual NURVO_RESULT OpenStream(KyStreamSelPars& pars);
    NURVO_RESULT StatisticsPollingEnable(bool enable) override;
    NURVO_RESULT StreamSelGet(KyDvbC2StreamSelPars& pars) override;
    NURVO_RESULT StreamSelGet(KyDvbT2StreamSelPars& pars) override;
    NURVO_RESULT StreamSelGet(KyDvbS2StreamSelPars& pars) override;
    virtual NURVO_RESULT StreamSelGet(std::vector<KyStreamSelPars>& list);
    NURVO_RESULT StreamSelSet(KyDvbC2StreamSelPars& pars) override;
    NURVO_RESULT StreamSelSet(KyDvbT2StreamSelPars& pars) override;
    NURVO_RESULT StreamSelSet(KyDvbS2StreamSelPars& pars) override;
    NURVO_RESULT SpectrumScan(KySpsProgressCallback callback, void* opaque, int scanType,
                                      int64_t freqStepHz, int64_t startFreqHz,
                                      int64_t endFreqHz) override;
    NURVO_RESULT SpectrumScanCancel() override;
    NURVO_RESULT Tune(int64_t frequencyHz, int modType, int parXtra0, int parXtra1,
                              int parXtra2) override;
    NURVO_RESULT Tune(int64_t frequencyHz, KyDemodPars& pars) override;
    NURVO_RESULT TunerFrequencyGet(int64_t& frequencyHz, int tunerId) override;
    NURVO_RESULT TunerFrequencySet(int64_t frequencyHz, int tunerId) override;
    NURVO_RESULT TuningModeSet(int mode) override;
    NURVO_RESULT TuneParsGet(KyTunePars* pars) override;
    NURVO_RESULT TuneParsSet(KyTunePars* pars) override;
    NURVO_RESULT AgcReset(int value) override;
    // Version of the service over this client's own connection; the outputs
    // are written only from a valid reply.
    NURVO_RESULT ServiceVersionInt(int& major, int& minor, int& patch, int& build) override;
    NURVO_RESULT StatsModeSet(int mode1, int mode2) override;

    // One request/reply exchange under the pipe lock. On true the caller owns
    // the reply (malloc'ed) and frees it; on false the reply is null, the
    // length 0, and the pipe has been reconnected and re-attached.
    bool TransferSvcMsg(const char* request, int length, char*& reply, int& replyLength);
    void LockPipe();
    void UnLockPipe();

    // The longest wait for a reply (PipeMessenger::REPLY_TIMEOUT_MS unless
    // set otherwise).
    void SetReplyTimeout(unsigned ms) { m_ReplyTimeoutMs = ms; }

    // Largest event body the client reads.
    static const int MAX_EVENT_LENGTH = 1024;

protected:
    // Hands one event body to the handler or the scan callbacks; malformed
    // bodies are dropped.
    void DispatchEvents(const char* body, int length);

private:
    NURVO_RESULT Attach();
    NURVO_RESULT Detach();
    NURVO_RESULT InitDemodulator();
    void CleanupConnection();
    NURVO_RESULT EventPipeRegister(const char* name, int64_t mask);
    NURVO_RESULT InitEventHandler();
    NURVO_RESULT InitEvPipeListener(int processId);
    NURVO_RESULT StartEventThread();
    void CloseEventThread();
    static void EventThread(void* arg);
    void EventProcess();
    bool ConnectRequestPipe();

    // A request whose reply holds the result only (exactly 8 bytes).
    NURVO_RESULT SimpleRequest(const std::vector<char>& request);
    // A fixed-layout request with data: the reply must be `replySize` bytes;
    // on success `reply` holds it.
    NURVO_RESULT FixedRequest(const std::vector<char>& request, int replySize,
                              std::vector<char>& reply);
    // An XML request (code, text, zero unit) whose reply holds the result
    // only.
    NURVO_RESULT XmlSet(int32_t code, const std::wstring& xml);
    // An XML request whose reply carries a text; on success `text` holds it.
    NURVO_RESULT XmlGet(int32_t code, const std::wstring& xml, std::wstring& text);

    int m_PortNumber;
    int64_t m_Serial;
    int m_TypeNumber;
    IXpMutex* m_pPipeLock;
    char m_EvPipeName[64];
    std::atomic<IKyDemodEvent*> m_pEventHandler;
    // A scan's callback and its opaque pointer change together under the
    // scan lock, which an event holds while it calls them: once a scan's
    // registration is replaced or cleared, its callback is not running and
    // is not called again. Recursive: a callback may start a scan.
    std::recursive_mutex m_ScanLock;
    KyBsProgressCallback m_BsCallback;
    void* m_pBsOpaque;
    KySpsProgressCallback m_SpsCallback;
    void* m_pSpsOpaque;
    IXpEvent* m_pConnectedEvent;
    IXpPipeListener* m_pPipeListener;
    std::atomic<IXpPipeConnection*> m_pEventConnection;
    IXpThread* m_pEventThread;
    std::atomic<bool> m_StopThread;
    unsigned m_ReplyTimeoutMs;

    static std::atomic<int> m_EvPipeIndex;
};

// XML documents of single parameters, as the demodulation service reads and
// writes them: one element whose text is the value.
NURVO_RESULT StrParToXml(const std::wstring& name, const std::string& value, std::wstring& out);
NURVO_RESULT IntParToXml(const std::wstring& name, int value, std::wstring& out);
NURVO_RESULT Int64ParToXml(const std::wstring& name, int64_t value, std::wstring& out);
NURVO_RESULT DoubleParToXml(const std::wstring& name, double value, std::wstring& out);
// NURVO_E_INTERNAL when the document has no top-level element `name` or its
// text is empty; the output is written only on success.
NURVO_RESULT IntParFromXml(const std::wstring& xml, const std::wstring& name, int& value);
NURVO_RESULT Int64ParFromXml(const std::wstring& xml, const std::wstring& name, int64_t& value);

#endif // NURVO_DEMODULATION_DEMODSVCCLIENT_H
