// Length-framed messages over a local pipe connection: the base of every
// client of the background service.
//
// Frame (little-endian): a body shorter than 65535 bytes is preceded by its
// 2-byte length; a longer one by FF FF 00 00 and its 4-byte length. A 2-byte
// length of FF FF therefore always announces the long form.
#ifndef NURVO_SERVICES_PIPEMESSENGER_H
#define NURVO_SERVICES_PIPEMESSENGER_H

#include "Xp/Xp.h"

// Holds a client's pipe lock, when there is one, for a scope.
class PipeLock
{
public:
    explicit PipeLock(IXpMutex* lock) : m_pLock(lock)
    {
        if (m_pLock != nullptr)
            m_pLock->Lock();
    }
    ~PipeLock()
    {
        if (m_pLock != nullptr)
            m_pLock->Unlock();
    }
    PipeLock(const PipeLock&) = delete;
    PipeLock& operator=(const PipeLock&) = delete;

private:
    IXpMutex* m_pLock;
};

class PipeMessenger
{
public:
    // Largest body a peer may announce; a longer one is refused before any
    // memory is taken for it.
    static const unsigned MAX_BODY_LENGTH = 16u * 1024u * 1024u;
    // Longest wait for a reply that the clients of the service allow.
    static const unsigned REPLY_TIMEOUT_MS = 30000u;

    // Makes and owns a new connection.
    PipeMessenger();
    // Adopts a connection that is already connected (a listener's server
    // end); it is deleted with the messenger too.
    explicit PipeMessenger(IXpPipeConnection* connection);
    virtual ~PipeMessenger();
    PipeMessenger(const PipeMessenger&) = delete;
    PipeMessenger& operator=(const PipeMessenger&) = delete;

    // Discards unread input.
    virtual NURVO_RESULT ClearRxPipe();
    virtual bool Connect(const char* name);
    virtual void Disconnect();
    // True at once for an adopted connection.
    virtual bool Init();
    // Reads one message into a body allocated with malloc, which the caller
    // frees; on failure the body is null and the length 0.
    virtual bool ReadMsg(char*& body, int& length, unsigned timeoutMs);
    // Makes blocked reads and writes return.
    virtual NURVO_RESULT StopRW();
    virtual bool WriteMsg(const char* body, int length);

protected:
    // Makes and initialises a client's pipe lock when there is none yet; on
    // failure the lock stays null.
    static NURVO_RESULT MakePipeLock(IXpMutex*& lock);
    // Closes and deletes the lock.
    static void DeletePipeLock(IXpMutex*& lock);

    // Makes the listener of a client's event pipe (the service connects to
    // it by the name the client registers). The name is `prefix`; when that
    // is taken by a file that cannot be replaced (another user's, say), it is
    // `prefix`, "_" and eight random hexadecimal digits, a fresh one a few
    // times, so that no one can block the pipe by taking its name in advance.
    // The name goes to `name` (size bytes); on failure the listener is null.
    static NURVO_RESULT MakeEventListener(const char* prefix, char* name, int size, IXpPipeListener*& listener);

    // ReadMsg with the reason of a failure: the connection's result code, or
    // NURVO_E_TOO_LONG for a body above MAX_BODY_LENGTH, NURVO_E_OUT_OF_MEM
    // when the body cannot be allocated.
    NURVO_RESULT ReadMessage(char*& body, int& length, unsigned timeoutMs);

    bool m_OwnConnection;
    IXpPipeConnection* m_pConnection;
};

#endif // NURVO_SERVICES_PIPEMESSENGER_H
