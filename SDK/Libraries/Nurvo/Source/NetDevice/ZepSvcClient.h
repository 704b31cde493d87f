// Client of the background network-device service: request-reply commands on
// the service's request pipe "ZepRecvPipe" and the service's events on an
// event pipe of the client's own, on which the service connects back.
//
// Messages are little-endian: a request starts with its 32-bit command code;
// a reply holds a word the client does not read and, at byte 4, the service's
// 32-bit result code, then the command's fields.
//
// This is the part the library's global event watcher needs: connecting,
// the service version and its check, and the event side. The device
// commands of the service (attach, exclusive access, properties, VPD cache,
// the shared device list) are not here yet.
#ifndef NURVO_NETDEVICE_ZEPSVCCLIENT_H
#define NURVO_NETDEVICE_ZEPSVCCLIENT_H

#include "Services/PipeMessenger.h"

#include <atomic>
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
    // event pipe.
    virtual NURVO_RESULT RegisterCallback(int mask);
    // Connects, reads the service's version and checks it; 0 at once when
    // initialised already.
    virtual NURVO_RESULT InitClient();
    // Closes the event side, says goodbye on the request pipe and
    // disconnects.
    virtual NURVO_RESULT CloseClient();
    virtual NURVO_RESULT ServiceVersion(int& major, int& minor, int& fix, int& build);

private:
    // One request and its reply of exactly replySize bytes; 4126
    // NURVO_E_INTERNAL for a failed transfer or a reply of another size.
    NURVO_RESULT Transfer(const std::vector<unsigned char>& request, size_t replySize,
                          std::vector<unsigned char>& reply);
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
};

#endif // NURVO_NETDEVICE_ZEPSVCCLIENT_H
