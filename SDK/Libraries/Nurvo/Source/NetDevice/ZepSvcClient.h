// Client of the background network-device service: request-reply commands on
// the service's request pipe "ZepRecvPipe" and the service's events on an
// event pipe of the client's own, on which the service connects back.
//
// Messages are little-endian: a request starts with its 32-bit command code;
// a reply holds a word the client does not read and, at byte 4, the service's
// 32-bit result code, then the command's fields.
//
// Every command but ServiceVersion needs an initialised client (else 4223
// NURVO_E_NOT_INITIALIZED without sending). A failed transfer, or a reply of
// another size than the command's, gives 4126 NURVO_E_INTERNAL; a reply that
// does not come within the reply time-out gives 4157 NURVO_E_TIMEOUT. Both
// reconnect the request pipe for the next request. Port indices are 0-based.
#ifndef NURVO_NETDEVICE_ZEPSVCCLIENT_H
#define NURVO_NETDEVICE_ZEPSVCCLIENT_H

#include "Hal/IKyHal.h"
#include "Services/PipeMessenger.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

class ZepSvcClient : public PipeMessenger
{
public:
    // The service's request pipe.
    static constexpr const char* RequestPipeName = "ZepRecvPipe";

    ZepSvcClient();
    ~ZepSvcClient() override;

    // 4215 NURVO_E_SERVICE_INCOMP for a service older than 3.2, else 0.
    virtual NURVO_RESULT CheckNurvoServiceVersion(int major, int minor, int fix, int build);
    // Whether the service's version was accepted.
    virtual bool CommandIfInitialized();
    // Ends a waiting EventGetWait: sets the cancel flag and closes the event
    // connection.
    virtual NURVO_RESULT EventGetCancel();
    // Waits for the next event of the service: the event code, and in the
    // arguments source category 3 and the serial number of the device.
    // NURVO_E_CANCELLED after EventGetCancel, NURVO_E_NOT_INITIALIZED without
    // an event connection.
    virtual NURVO_RESULT EventGetWait(int& event, KyEventArgs& args);
    // Registers the event pipe with the service for the event mask; mask 0
    // closes the event side. Returns once the service has connected to the
    // event pipe, or 4157 NURVO_E_TIMEOUT when it has not within the reply
    // time-out.
    virtual NURVO_RESULT RegisterCallback(int mask);
    // Connects, reads the service's version and checks it; 0 at once when
    // initialised already.
    virtual NURVO_RESULT InitClient();
    // Closes the event side, says goodbye on the request pipe and
    // disconnects.
    virtual NURVO_RESULT CloseClient();
    virtual NURVO_RESULT ServiceVersion(int& major, int& minor, int& fix, int& build);

    // Attaches (serial, port) of the device at the IPv4 address (first
    // number first); both outputs are set from the reply whatever its result.
    virtual NURVO_RESULT Attach(const unsigned char ip[4], int64_t serial, int port,
                                uint32_t& inputChannelId, uint32_t& channelHandle);
    virtual NURVO_RESULT Detach(int64_t serial, int port, uint32_t channelHandle);
    // Exclusive-access commands 1, 2 and 3; any other gives 4119
    // NURVO_E_NOT_SUPPORTED without sending.
    virtual NURVO_RESULT ExclusiveAccess(int64_t serial, int port, int command,
                                         uint32_t channelHandle);
    virtual NURVO_RESULT ForceDiscovery();
    // The keys of the shared device list's named mutex and shared memory,
    // each into a buffer of MaxKeyLength + 1 bytes.
    virtual NURVO_RESULT GetDeviceListKeys(char* mutexKey, char* sharedMemKey);
    // An integer property; a name above MaxPropertyName characters gives
    // 4097 NURVO_E_BUF_TOO_SMALL without sending. The outputs are set from
    // the reply whatever its result.
    virtual NURVO_RESULT PropertyGet(const char* name, int typeNumber, int firmwareVersion,
                                     int third, int port, uint64_t& value,
                                     _KyPropertyValueType& valueType, int& scope);
    // A text property into `buffer` of `length` bytes; `length` becomes the
    // text's length (4097 when that does not fit below the capacity).
    virtual NURVO_RESULT PropertyGet(int typeNumber, int third, int firmwareVersion,
                                     const char* name, int port, char* buffer, int& length,
                                     int& scope);
    virtual NURVO_RESULT VpdClearCache(int64_t serial);
    // `length` is the buffer's capacity on entry (0: at least 256 bytes) and
    // the item's length on success.
    virtual NURVO_RESULT VpdReadItem(int64_t serial, int section, const char* keyword,
                                     unsigned char* buffer, int& length);
    virtual NURVO_RESULT VpdUpdateCache(int64_t serial, int section, bool present,
                                        const char* keyword, const unsigned char* data,
                                        int length);

    static constexpr size_t MaxKeyLength = 99;
    static constexpr size_t MaxPropertyName = 49;
    static constexpr size_t MaxKeyword = 15;
    static constexpr int MaxVpdItem = 256;

    // The longest wait for a reply (PipeMessenger::REPLY_TIMEOUT_MS unless
    // set otherwise).
    void SetReplyTimeout(unsigned ms) { m_ReplyTimeoutMs = ms; }

private:
    // One request and its reply of exactly replySize bytes; 4126
    // NURVO_E_INTERNAL for a failed transfer or a reply of another size.
    NURVO_RESULT Transfer(const std::vector<unsigned char>& request, size_t replySize,
                          std::vector<unsigned char>& reply);
    // Commands 1 and 7: the checks before sending, then the transfer.
    NURVO_RESULT PropertyTransfer(uint32_t command, const char* name, int typeNumber,
                                  int firmwareVersion, int third, int port, size_t replySize,
                                  std::vector<unsigned char>& reply);
    // A command whose reply holds nothing but the result.
    NURVO_RESULT Simple(const std::vector<unsigned char>& request);
    NURVO_RESULT ConnectRequestPipe();
    NURVO_RESULT SendEventPipeRegister(int mask);
    void CloseEventSide();
    void CloseRequestSide();
    static void AcceptThreadEntry(void* arg);

    bool m_Initialized = false;
    IXpMutex* m_pPipeLock = nullptr;
    std::atomic<bool> m_Cancel{false};
    int m_EventMask = 0;
    char m_EventPipeName[64] = {};
    IXpPipeConnection* m_pEventConnection = nullptr;
    IXpPipeListener* m_pEventListener = nullptr;
    NURVO_RESULT m_AcceptResult = NURVO_OK;
    unsigned m_ReplyTimeoutMs = REPLY_TIMEOUT_MS;
    std::mutex m_AcceptMutex;
    std::condition_variable m_AcceptDone;
    bool m_Accepted = false;
};

#endif // NURVO_NETDEVICE_ZEPSVCCLIENT_H
