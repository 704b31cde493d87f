// Client of the background service's global pipe: the service version, and
// device states by device name. Every request and reply is one framed
// message of 32-bit little-endian words:
//   version request       {0}                 reply {0, result, major, minor, patch, build}
//   device-state request  {1, name[260], state} reply {1, result}
//   close notice          {-1}                no reply
#ifndef NURVO_SERVICES_KYGLOBALSVCCLIENT_H
#define NURVO_SERVICES_KYGLOBALSVCCLIENT_H

#include "Services/PipeMessenger.h"

#include <string>

extern const wchar_t* const KYGLOBAL_SERVICE_PIPE_NAME;

class KyGlobalSvcClient : public PipeMessenger
{
public:
    KyGlobalSvcClient();
    ~KyGlobalSvcClient() override;

    // Name: at most 259 characters; state: on (true) or off.
    virtual NURVO_RESULT SetDeviceState(const std::string& name, bool state);
    // NURVO_E_SERVICE_INCOMP for a service older than 3.2.0.
    virtual NURVO_RESULT CheckNurvoServiceVersion(int major, int minor, int patch, int build);
    virtual bool CommandIfInitialized();
    // Connects and checks the service version, once.
    virtual NURVO_RESULT InitClient();
    // Sends the close notice and disconnects.
    virtual NURVO_RESULT CloseClient();
    virtual NURVO_RESULT ServiceVersion(int& major, int& minor, int& patch, int& build);

protected:
    // Longest wait for a reply.
    unsigned m_ReplyTimeoutMs;

private:
    NURVO_RESULT SetUpConnection();
    // One request and its reply (allocated with malloc) under the pipe lock:
    // NURVO_OK, NURVO_E_TIMEOUT when no reply came in time, or
    // NURVO_E_INTERNAL when the pipe failed. After a failure the pipe is
    // connected again, or at the next exchange when the service was away.
    NURVO_RESULT Exchange(const void* request, int length, char*& reply, int& replyLength);
    void Close();
    static std::string PipeName();

    bool m_Initialised;
    IXpMutex* m_pPipeLock;
    bool m_Connected;
};

#endif // NURVO_SERVICES_KYGLOBALSVCCLIENT_H
