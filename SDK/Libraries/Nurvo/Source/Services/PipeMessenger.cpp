// Length-framed messages over a local pipe connection.
#include "Services/PipeMessenger.h"

#include "Xp/XpUtil.h"

#include <cstdlib>
#include <random>

namespace {

const unsigned kUnlimited = 0xFFFFFFFFu;
// Applies to the body in both directions. A reader's own time-out covers only the header, so a
// peer that announces a body must deliver it within this limit.
const unsigned kBodyTimeoutMs = 500;
// Bodies of this length or more use the long header.
const unsigned kLongForm = 0xFFFF;
// Names tried for an event pipe before giving up.
const int kEventPipeNameTries = 8;

} // namespace

PipeMessenger::PipeMessenger()
    : m_OwnConnection(true)
    , m_pConnection(Xp::Instance()->NewPipeConnection())
{
}

PipeMessenger::PipeMessenger(IXpPipeConnection* connection)
    : m_OwnConnection(false)
    , m_pConnection(connection)
{
}

PipeMessenger::~PipeMessenger()
{
    // Both constructors hand over ownership; m_OwnConnection only decides whether Init has to
    // initialise the connection.
    delete m_pConnection;
}

NURVO_RESULT PipeMessenger::MakePipeLock(IXpMutex*& lock)
{
    if (lock != nullptr)
        return NURVO_OK;
    lock = Xp::Instance()->NewMutex();
    if (lock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT result = lock->Init();
    if (result != NURVO_OK)
    {
        // A lock that failed to initialise is removed, so a non-null lock is one whose Init
        // succeeded and a later call can try again.
        delete lock;
        lock = nullptr;
    }
    return result;
}

void PipeMessenger::DeletePipeLock(IXpMutex*& lock)
{
    if (lock == nullptr)
        return;
    // The caller must have released the lock by now, as it is deleted next.
    lock->Close();
    delete lock;
    lock = nullptr;
}

NURVO_RESULT PipeMessenger::ClearRxPipe()
{
    return m_pConnection != nullptr ? m_pConnection->ClearRx() : NURVO_E_NOT_INITIALIZED;
}

bool PipeMessenger::Connect(const char* name)
{
    return m_pConnection != nullptr && m_pConnection->Connect(name) == NURVO_OK;
}

void PipeMessenger::Disconnect()
{
    if (m_pConnection != nullptr)
        m_pConnection->Close();
}

bool PipeMessenger::Init()
{
    if (m_pConnection == nullptr)
        return false;
    if (!m_OwnConnection)
        return true;
    return m_pConnection->Init() == NURVO_OK;
}

NURVO_RESULT PipeMessenger::StopRW()
{
    return m_pConnection != nullptr ? m_pConnection->StopIo() : NURVO_E_NOT_INITIALIZED;
}

// Sends the header and the body as two writes, so callers sharing a connection need a lock around
// the call. A null body is accepted only with length 0.
bool PipeMessenger::WriteMsg(const char* body, int length)
{
    if (m_pConnection == nullptr || length < 0 || (body == nullptr && length > 0))
        return false;
    const unsigned size = static_cast<unsigned>(length);
    unsigned char header[8];
    unsigned headerSize;
    if (size >= kLongForm)
    {
        header[0] = 0xFF;
        header[1] = 0xFF;
        header[2] = 0;
        header[3] = 0;
        // Lowest byte first: a body of 70000 bytes (0x11170) gives 70 11 01 00 after the FF FF 00
        // 00 marker.
        for (int i = 0; i < 4; i++)
            header[4 + i] = static_cast<unsigned char>(size >> (8 * i));
        headerSize = 8;
    }
    else
    {
        // A body of 300 bytes gets the header 2C 01.
        header[0] = static_cast<unsigned char>(size);
        header[1] = static_cast<unsigned char>(size >> 8);
        headerSize = 2;
    }
    if (m_pConnection->Write(reinterpret_cast<const char*>(header), headerSize, kUnlimited)
        != NURVO_OK)
        return false;
    // An empty message is just the header 00 00, and ReadMessage likewise skips the body read for
    // size 0.
    return size == 0 || m_pConnection->Write(body, size, kBodyTimeoutMs) == NURVO_OK;
}

bool PipeMessenger::ReadMsg(char*& body, int& length, unsigned timeoutMs)
{
    return ReadMessage(body, length, timeoutMs) == NURVO_OK;
}

// Reads two header bytes, six more for the long form, then the body. A failure can leave the
// stream in the middle of a message, which is why KyGlobalSvcClient reconnects after one instead
// of reading on.
NURVO_RESULT PipeMessenger::ReadMessage(char*& body, int& length, unsigned timeoutMs)
{
    // Cleared first and set only at the very end, so every failing return leaves a null body and
    // length 0.
    body = nullptr;
    length = 0;
    if (m_pConnection == nullptr)
        return NURVO_E_NOT_INITIALIZED;

    unsigned char header[8];
    NURVO_RESULT result = m_pConnection->Read(reinterpret_cast<char*>(header), 2, timeoutMs);
    if (result != NURVO_OK)
        return result;
    // The bytes 2C 01 give 0x2C + 0x100 = 300.
    unsigned size = header[0] | (header[1] << 8);
    if (size == kLongForm)
    {
        result = m_pConnection->Read(reinterpret_cast<char*>(header) + 2, 6, timeoutMs);
        if (result != NURVO_OK)
            return result;
        // Rebuilt from header bytes 4 to 7; bytes 2 and 3 are read but not examined.
        size = 0;
        for (int i = 0; i < 4; i++)
            size |= static_cast<unsigned>(header[4 + i]) << (8 * i);
    }
    // A body of exactly 16 MiB is still accepted. The limit also keeps the size within the range
    // of the int returned as the length.
    if (size > MAX_BODY_LENGTH)
        return NURVO_E_TOO_LONG;

    // At least one byte, so that an empty message has a body to free too.
    char* data = static_cast<char*>(malloc(size > 0 ? size : 1));
    if (data == nullptr)
        return NURVO_E_OUT_OF_MEM;
    if (size > 0)
    {
        result = m_pConnection->Read(data, size, kBodyTimeoutMs);
        if (result != NURVO_OK)
        {
            // The part already received is dropped, so the caller has nothing to free.
            free(data);
            return result;
        }
    }
    body = data;
    length = static_cast<int>(size);
    return NURVO_OK;
}

NURVO_RESULT PipeMessenger::MakeEventListener(const char* prefix, char* name, int size, IXpPipeListener*& listener)
{
    // Nulled before anything can fail, and again after each unsuccessful try, so a listener is
    // returned only together with NURVO_OK.
    listener = nullptr;
    std::random_device random;
    NURVO_RESULT result = NURVO_E_INTERNAL;
    for (int attempt = 0; attempt < kEventPipeNameTries; ++attempt)
    {
        // The plain name first: the service makes each connection's FIFOs
        // under this name, with room for 100 bytes of path, which a random
        // part on every name can use up.
        result = attempt == 0 ? XpUtil::Sprintf(name, size, "%s", prefix)
                              : XpUtil::Sprintf(name, size, "%s_%08x", prefix, static_cast<unsigned>(random()));
        if (NurvoFailed(result))
            return result;
        listener = Xp::Instance()->NewPipeListener();
        if (listener == nullptr)
            return NURVO_E_OUT_OF_MEM;
        // Init is the test of whether the name can be used. NURVO_E_INTERNAL leads to another
        // name, up to eight in all; any other failure ends the loop.
        result = listener->Init(name);
        if (!NurvoFailed(result))
            return NURVO_OK;
        delete listener;
        listener = nullptr;
        // A file of that name that cannot be replaced gives NURVO_E_INTERNAL.
        if (result != NURVO_E_INTERNAL)
            break;
    }
    // Reached when no name worked: the caller gets an empty name and the result of the last Init.
    name[0] = '\0';
    return result;
}
