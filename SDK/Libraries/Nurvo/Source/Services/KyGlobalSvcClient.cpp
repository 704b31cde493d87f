// Client of the background service's global pipe.
#include "Services/KyGlobalSvcClient.h"

#include <cstdlib>
#include <cstring>

const wchar_t* const KYGLOBAL_SERVICE_PIPE_NAME = L"KyGlobalRecvPipe";

namespace {

const int32_t kCmdVersion = 0;
const int32_t kCmdDeviceState = 1;
const int32_t kCmdClose = -1;
// Size of the fixed name field in a device-state request, including at least one terminating zero.
const size_t kNameSize = 260;
// Six words of 4 bytes each; the device-state reply below has two.
const int kVersionReplyLength = 24;
const int kDeviceStateReplyLength = 8;

// The index counts words, so index 1 reads bytes 4 to 7, where both replies hold their result.
// Nothing is checked against the message length here, so callers compare the length first.
int32_t WordAt(const char* message, int index)
{
    int32_t word;
    memcpy(&word, message + 4 * index, sizeof(word));
    return word;
}

} // namespace

KyGlobalSvcClient::KyGlobalSvcClient()
    : m_ReplyTimeoutMs(REPLY_TIMEOUT_MS)
    , m_Initialised(false)
    , m_pPipeLock(nullptr)
    , m_Connected(false)
{
}

KyGlobalSvcClient::~KyGlobalSvcClient()
{
    // Runs before the base destructor deletes the connection, which the close notice still needs.
    Close();
}

std::string KyGlobalSvcClient::PipeName()
{
    std::string name;
    for (const wchar_t* c = KYGLOBAL_SERVICE_PIPE_NAME; *c != L'\0'; c++)
        name += static_cast<char>(*c);
    return name;
}

bool KyGlobalSvcClient::CommandIfInitialized()
{
    return m_Initialised;
}

NURVO_RESULT KyGlobalSvcClient::CheckNurvoServiceVersion(int major, int minor, int patch, int)
{
    // 3.1.9 fails on the minor number, while 3.2.0 and 4.0.0 pass. The build number plays no part.
    if (major <= 2 || (major == 3 && (minor < 2 || (minor == 2 && patch < 0))))
        return NURVO_E_SERVICE_INCOMP;
    return NURVO_OK;
}

// Can be repeated: an existing lock and an open connection are both kept. The lock has to exist
// before PipeLock is constructed, because PipeLock does nothing when given null.
NURVO_RESULT KyGlobalSvcClient::SetUpConnection()
{
    if (!Init())
        return NURVO_E_CONNECT_TO_SERVICE;
    const NURVO_RESULT result = MakePipeLock(m_pPipeLock);
    if (result != NURVO_OK)
        return result;
    PipeLock lock(m_pPipeLock);
    if (!m_Connected)
        m_Connected = Connect(PipeName().c_str());
    return m_Connected ? NURVO_OK : NURVO_E_CONNECT_TO_SERVICE;
}

NURVO_RESULT KyGlobalSvcClient::InitClient()
{
    if (m_Initialised)
        return NURVO_OK;
    NURVO_RESULT result = SetUpConnection();
    // Results from 4096 up count as failures here; lower ones let the set-up continue.
    if (result >= 4096)
        return result;
    int major = 0;
    int minor = 0;
    int patch = 0;
    int build = 0;
    result = ServiceVersion(major, minor, patch, build);
    if (result < 4096)
        result = CheckNurvoServiceVersion(major, minor, patch, build);
    if (result >= 4096)
    {
        // Leave the pipe closed, so that a later InitClient starts afresh.
        PipeLock lock(m_pPipeLock);
        Disconnect();
        m_Connected = false;
        return result;
    }
    // Set only after the version check has passed, so SetDeviceState stays refused until then.
    m_Initialised = true;
    return NURVO_OK;
}

// Holds the lock from the write to the end of the read, so that two threads cannot receive each
// other's replies. The caller frees the reply after NURVO_OK; after any other result it is null.
NURVO_RESULT KyGlobalSvcClient::Exchange(const void* request, int length, char*& reply,
                                         int& replyLength)
{
    reply = nullptr;
    replyLength = 0;
    PipeLock lock(m_pPipeLock);
    if (!m_Connected)
    {
        // The service was away at the last reconnect: try it again now.
        m_Connected = Connect(PipeName().c_str());
        if (!m_Connected)
            return NURVO_E_INTERNAL;
    }
    // Drops input left from before this request, which would otherwise be read as its reply.
    ClearRxPipe();
    NURVO_RESULT result = NURVO_E_INTERNAL;
    if (WriteMsg(static_cast<const char*>(request), length))
    {
        // Waited for with a time-out, so that a service that never answers
        // cannot hold the lock for ever.
        result = ReadMessage(reply, replyLength, m_ReplyTimeoutMs);
        // Only a time-out keeps its own code; NURVO_E_TOO_LONG, for instance, reaches the caller
        // as NURVO_E_INTERNAL.
        if (result != NURVO_OK && result != NURVO_E_TIMEOUT)
            result = NURVO_E_INTERNAL;
    }
    if (result != NURVO_OK)
    {
        // A reply arriving after the time-out belongs to the old connection, so it cannot be
        // mistaken for the answer to the next request.
        Disconnect();
        m_Connected = Connect(PipeName().c_str());
    }
    return result;
}

NURVO_RESULT KyGlobalSvcClient::ServiceVersion(int& major, int& minor, int& patch, int& build)
{
    // Tests the lock and not m_Initialised, because InitClient calls this before it sets that
    // flag.
    if (m_pPipeLock == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    char* reply = nullptr;
    int length = 0;
    NURVO_RESULT result = Exchange(&kCmdVersion, sizeof(kCmdVersion), reply, length);
    if (result != NURVO_OK)
        return result;
    // The exact length is required before words 1 to 5 are read. The version numbers are filled in
    // even when the result word reports a failure.
    if (length == kVersionReplyLength)
    {
        result = static_cast<NURVO_RESULT>(WordAt(reply, 1));
        major = WordAt(reply, 2);
        minor = WordAt(reply, 3);
        patch = WordAt(reply, 4);
        build = WordAt(reply, 5);
    }
    else
    {
        result = NURVO_E_INTERNAL;
    }
    free(reply);
    return result;
}

NURVO_RESULT KyGlobalSvcClient::SetDeviceState(const std::string& name, bool state)
{
    if (!m_Initialised)
        return NURVO_E_NOT_INITIALIZED;
    // A name of 259 characters fits and leaves one zero byte from the memset; 260 characters are
    // refused.
    if (name.size() >= kNameSize)
        return NURVO_E_INVALID_ARG;
    char request[4 + kNameSize + 4];
    memset(request, 0, sizeof(request));
    memcpy(request, &kCmdDeviceState, 4);
    memcpy(request + 4, name.data(), name.size());
    const int32_t on = state ? 1 : 0;
    // The state word starts at byte 264, after the 4-byte command and the 260-byte name, which
    // makes the request 268 bytes long.
    memcpy(request + 4 + kNameSize, &on, 4);

    char* reply = nullptr;
    int length = 0;
    NURVO_RESULT result = Exchange(request, sizeof(request), reply, length);
    if (result != NURVO_OK)
        return result;
    result = length == kDeviceStateReplyLength ? static_cast<NURVO_RESULT>(WordAt(reply, 1))
                                               : NURVO_E_INTERNAL;
    free(reply);
    return result;
}

NURVO_RESULT KyGlobalSvcClient::CloseClient()
{
    Close();
    return NURVO_OK;
}

void KyGlobalSvcClient::Close()
{
    {
        // The inner scope releases the lock before DeletePipeLock deletes it; otherwise PipeLock
        // would unlock a mutex that no longer exists.
        PipeLock lock(m_pPipeLock);
        WriteMsg(reinterpret_cast<const char*>(&kCmdClose), sizeof(kCmdClose));
        Disconnect();
        m_Connected = false;
    }
    DeletePipeLock(m_pPipeLock);
    // With the flag cleared and the lock null again, a later InitClient goes through the whole
    // set-up anew.
    m_Initialised = false;
}
