#include "NetDevice/ZepSvcClient.h"

#include "Xp/XpUtil.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t CmdServiceVersion = 0;
constexpr uint32_t CmdEventPipeRegister = 3;
constexpr uint32_t CmdGoodbye = 0xFFFFFFFFu;

constexpr size_t ServiceVersionReplySize = 24;
constexpr size_t EventPipeRegisterSize = 264;
constexpr size_t EventPipeRegisterReplySize = 8;
constexpr size_t EventPipeNameChars = 64;

// Event messages on the event pipe.
constexpr unsigned EventLengthTimeoutMs = 10;
constexpr unsigned EventPayloadTimeoutMs = 500;
constexpr size_t MaxEventLength = 1024;
constexpr size_t EventPayloadSize = 24;
constexpr size_t MinPayloadSize = 16;
constexpr int EventCategoryService = 3;

constexpr unsigned NoTimeLimit = 0xFFFFFFFFu;

void Put32(std::vector<unsigned char>& message, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        message[offset + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t Get32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8)
        | (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint64_t Get64(const unsigned char* bytes)
{
    return static_cast<uint64_t>(Get32(bytes)) | (static_cast<uint64_t>(Get32(bytes + 4)) << 32);
}

} // namespace

ZepSvcClient::ZepSvcClient() = default;

ZepSvcClient::~ZepSvcClient()
{
    CloseClient();
}

NURVO_RESULT ZepSvcClient::CheckNurvoServiceVersion(int major, int minor, int fix, int)
{
    if (major <= 2 || (major == 3 && minor <= 1) || (major == 3 && minor == 2 && fix < 0))
        return NURVO_E_SERVICE_INCOMP;
    return NURVO_OK;
}

bool ZepSvcClient::CommandIfInitialized()
{
    return m_Initialized;
}

NURVO_RESULT ZepSvcClient::ConnectRequestPipe()
{
    if (!PipeMessenger::Init())
        return NURVO_E_CONNECT_TO_SERVICE;
    const NURVO_RESULT result = MakePipeLock(m_pPipeLock);
    if (NurvoFailed(result))
        return result;
    PipeLock lock(m_pPipeLock);
    return PipeMessenger::Connect(RequestPipeName) ? NURVO_OK : NURVO_E_CONNECT_TO_SERVICE;
}

NURVO_RESULT ZepSvcClient::InitClient()
{
    if (m_Initialized)
        return NURVO_OK;
    NURVO_RESULT result = ConnectRequestPipe();
    if (NurvoFailed(result))
        return result;
    int major = 0;
    int minor = 0;
    int fix = 0;
    int build = 0;
    result = ServiceVersion(major, minor, fix, build);
    if (NurvoFailed(result))
        return result;
    result = CheckNurvoServiceVersion(major, minor, fix, build);
    if (NurvoFailed(result))
        return result;
    m_Initialized = true;
    return NURVO_OK;
}

NURVO_RESULT ZepSvcClient::Transfer(const std::vector<unsigned char>& request, size_t replySize,
                                    std::vector<unsigned char>& reply)
{
    reply.clear();
    PipeLock lock(m_pPipeLock);
    ClearRxPipe();
    char* body = nullptr;
    int length = 0;
    if (!WriteMsg(reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()))
        || !ReadMsg(body, length, NoTimeLimit))
    {
        // A broken pipe is mended for the next request; this one fails.
        PipeMessenger::Disconnect();
        PipeMessenger::Connect(RequestPipeName);
        return NURVO_E_INTERNAL;
    }
    const bool sizeOk = static_cast<size_t>(length) == replySize;
    if (sizeOk)
        reply.assign(body, body + length);
    free(body);
    if (!sizeOk)
        return NURVO_E_INTERNAL;
    return Get32(reply.data() + 4);
}

NURVO_RESULT ZepSvcClient::ServiceVersion(int& major, int& minor, int& fix, int& build)
{
    if (m_pPipeLock == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    std::vector<unsigned char> request(4, 0);
    Put32(request, 0, CmdServiceVersion);
    std::vector<unsigned char> reply;
    const NURVO_RESULT result = Transfer(request, ServiceVersionReplySize, reply);
    if (reply.size() != ServiceVersionReplySize)
        return result;
    major = static_cast<int>(Get32(&reply[8]));
    minor = static_cast<int>(Get32(&reply[12]));
    fix = static_cast<int>(Get32(&reply[16]));
    build = static_cast<int>(Get32(&reply[20]));
    return result;
}

NURVO_RESULT ZepSvcClient::SendEventPipeRegister(int mask)
{
    std::vector<unsigned char> request(EventPipeRegisterSize, 0);
    Put32(request, 0, CmdEventPipeRegister);
    for (size_t i = 0; i < EventPipeNameChars && m_EventPipeName[i] != '\0'; i++)
        Put32(request, 4 + 4 * i, static_cast<unsigned char>(m_EventPipeName[i]));
    Put32(request, 260, static_cast<uint32_t>(mask));
    std::vector<unsigned char> reply;
    return Transfer(request, EventPipeRegisterReplySize, reply);
}

void ZepSvcClient::AcceptThreadEntry(void* arg)
{
    ZepSvcClient* client = static_cast<ZepSvcClient*>(arg);
    IXpPipeConnection* connection = nullptr;
    client->m_AcceptResult = client->m_pEventListener->WaitConnection(connection);
    if (!NurvoFailed(client->m_AcceptResult))
        client->m_pEventConnection = connection;
}

NURVO_RESULT ZepSvcClient::RegisterCallback(int mask)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    m_EventMask = mask;
    if (mask == 0)
    {
        if (m_pEventListener != nullptr)
        {
            m_Cancel = true;
            CloseEventSide();
        }
        return NURVO_OK;
    }
    m_Cancel = false;
    if (m_pEventListener != nullptr && m_pEventConnection != nullptr)
    {
        // A cancelled wait stopped the connection's transfers.
        m_pEventConnection->ResumeIo();
        return SendEventPipeRegister(mask);
    }
    if (m_pEventListener != nullptr)
        CloseEventSide();
    m_EventMask = mask;

    XpUtil::Sprintf(m_EventPipeName, sizeof(m_EventPipeName), "NurvoZepSvc_EvPipe_%d",
                    XpUtil::GetCurrentProcessId());
    m_pEventListener = Xp::Instance()->NewPipeListener();
    if (m_pEventListener == nullptr)
        return NURVO_E_OUT_OF_MEM;
    NURVO_RESULT result = m_pEventListener->Init(m_EventPipeName);
    if (NurvoFailed(result))
    {
        delete m_pEventListener;
        m_pEventListener = nullptr;
        return result;
    }
    IXpThread* thread = Xp::Instance()->NewThread();
    if (thread == nullptr)
        return NURVO_E_OUT_OF_MEM;
    m_AcceptResult = NURVO_OK;
    result = thread->Create(&ZepSvcClient::AcceptThreadEntry, this);
    if (!NurvoFailed(result))
        result = m_pEventListener->WaitPipeCreated();
    if (!NurvoFailed(result))
        result = SendEventPipeRegister(mask);
    if (NurvoFailed(result))
        m_pEventListener->StopWaiting();
    thread->Close();
    delete thread;
    if (!NurvoFailed(result))
        result = m_AcceptResult;
    if (!NurvoFailed(result) && m_pEventConnection == nullptr)
        result = NURVO_E_CONNECT_TO_SERVICE;
    return result;
}

NURVO_RESULT ZepSvcClient::EventGetWait(int& event, KyEventArgs& args)
{
    IXpPipeConnection* connection = m_pEventConnection;
    if (connection == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    for (;;)
    {
        if (m_Cancel.load())
            return NURVO_E_CANCELLED;
        unsigned char header[2];
        NURVO_RESULT result =
            connection->Read(reinterpret_cast<char*>(header), 2, EventLengthTimeoutMs);
        if (result == NURVO_E_TIMEOUT)
            continue;
        if (NurvoFailed(result))
            return m_Cancel.load() ? NURVO_E_CANCELLED : result;
        const size_t length = static_cast<size_t>(header[0]) | (static_cast<size_t>(header[1]) << 8);
        if (length > MaxEventLength)
        {
            connection->ClearRx();
            continue;
        }
        unsigned char payload[MaxEventLength];
        if (length > 0)
        {
            result = connection->Read(reinterpret_cast<char*>(payload),
                                      static_cast<unsigned>(length), EventPayloadTimeoutMs);
            if (NurvoFailed(result))
            {
                connection->ClearRx();
                return result;
            }
        }
        if (length < MinPayloadSize)
            return NURVO_E_INTERNAL;
        if (Get32(payload) != 0 || length != EventPayloadSize)
            continue;
        event = static_cast<int>(Get32(payload + 16));
        args.m_Category = EventCategoryService;
        args.m_Serial = static_cast<int64_t>(Get64(payload + 8));
        return NURVO_OK;
    }
}

NURVO_RESULT ZepSvcClient::EventGetCancel()
{
    m_Cancel = true;
    // Stopped rather than closed: the waiting thread may be reading from it.
    if (m_pEventConnection != nullptr)
        m_pEventConnection->StopIo();
    return NURVO_OK;
}

void ZepSvcClient::CloseEventSide()
{
    if (m_pEventListener != nullptr)
        m_pEventListener->StopWaiting();
    if (m_Initialized && m_pEventConnection != nullptr)
        SendEventPipeRegister(0);
    if (m_pEventConnection != nullptr)
    {
        m_pEventConnection->Close();
        delete m_pEventConnection;
        m_pEventConnection = nullptr;
    }
    delete m_pEventListener;
    m_pEventListener = nullptr;
    m_EventMask = 0;
}

void ZepSvcClient::CloseRequestSide()
{
    if (m_pPipeLock == nullptr)
        return;
    {
        PipeLock lock(m_pPipeLock);
        std::vector<unsigned char> goodbye(4, 0);
        Put32(goodbye, 0, CmdGoodbye);
        WriteMsg(reinterpret_cast<const char*>(goodbye.data()), 4);
        PipeMessenger::Disconnect();
    }
    DeletePipeLock(m_pPipeLock);
    m_Initialized = false;
}

NURVO_RESULT ZepSvcClient::CloseClient()
{
    m_Cancel = true;
    CloseEventSide();
    CloseRequestSide();
    return NURVO_OK;
}
