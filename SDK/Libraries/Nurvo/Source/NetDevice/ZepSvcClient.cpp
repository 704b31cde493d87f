/*
 * Talks to a local service over two pipes: one carries requests and their replies, the other
 * brings events back. InitClient connects the request pipe and checks the service's version, after
 * which the request methods build fixed-layout messages and pass them to Transfer, which lets one
 * exchange at a time use the pipe. RegisterCallback creates the event pipe, tells the service its
 * name and waits for it to connect; EventGetWait then reads events until EventGetCancel stops it.
 * CloseClient shuts the event side first, because ending the registration still needs the request
 * pipe.
 */
#include "NetDevice/ZepSvcClient.h"

#include "Xp/XpUtil.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Command numbers, which fill the first four bytes of a request.
constexpr uint32_t CmdServiceVersion = 0;
constexpr uint32_t CmdPropertyGetInt = 1;
constexpr uint32_t CmdGetDeviceListKeys = 2;
constexpr uint32_t CmdEventPipeRegister = 3;
constexpr uint32_t CmdAttach = 4;
constexpr uint32_t CmdDetach = 5;
constexpr uint32_t CmdExclusiveAccess = 6;
constexpr uint32_t CmdPropertyGetText = 7;
constexpr uint32_t CmdVpdClearCache = 8;
constexpr uint32_t CmdVpdReadItem = 9;
constexpr uint32_t CmdVpdUpdateCache = 10;
constexpr uint32_t CmdForceDiscovery = 11;
// Sent on closing without waiting for a reply.
constexpr uint32_t CmdGoodbye = 0xFFFFFFFFu;

// Whole message sizes in bytes, which Transfer compares exactly with what arrives. A reply has its
// result at offset 4 and its own fields from offset 8; here four 4-byte version numbers make 24.
constexpr size_t ServiceVersionReplySize = 24;
// 4 bytes of command, 64 name characters of 4 bytes and a 4-byte mask: 4 + 256 + 4 = 264.
constexpr size_t EventPipeRegisterSize = 264;
constexpr size_t EventPipeRegisterReplySize = 8;
constexpr size_t EventPipeNameChars = 64;
constexpr size_t ResultReplySize = 8;
constexpr size_t PropertyRequestSize = 72;
constexpr size_t PropertyIntReplySize = 24;
constexpr size_t PropertyTextReplySize = 108;
constexpr size_t PropertyTextBytes = 96;
// Two keys of 100 characters at 4 bytes each, after the first 8 bytes: 8 + 800 = 808.
constexpr size_t DeviceListKeysReplySize = 808;
constexpr size_t KeyChars = 100;
constexpr size_t AttachSize = 24;
constexpr size_t AttachReplySize = 16;
constexpr size_t DetachSize = 24;
constexpr size_t ExclusiveAccessSize = 32;
constexpr size_t VpdClearCacheSize = 16;
constexpr size_t VpdReadItemSize = 40;
constexpr size_t VpdReadItemReplySize = 268;
// Leaves 256 bytes for the data from offset 40, then the flag byte at 296; the bytes after it stay
// zero.
constexpr size_t VpdUpdateCacheSize = 304;

// Event messages on the event pipe.
constexpr unsigned EventLengthTimeoutMs = 10;
// Longer than the wait for a length, since once a length has arrived its payload should follow.
constexpr unsigned EventPayloadTimeoutMs = 500;
// Also the size of the stack buffer in EventGetWait, so the length check there must keep using it.
constexpr size_t MaxEventLength = 1024;
constexpr size_t EventPayloadSize = 24;
constexpr size_t MinPayloadSize = 16;
constexpr int EventCategoryService = 3;

// Writes the low byte first whatever the host's byte order: 11 becomes 0B 00 00 00. The offset is
// not checked, so the message must already have four bytes there.
void Put32(std::vector<unsigned char>& message, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        message[offset + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

void Put64(std::vector<unsigned char>& message, size_t offset, uint64_t value)
{
    Put32(message, offset, static_cast<uint32_t>(value));
    Put32(message, offset + 4, static_cast<uint32_t>(value >> 32));
}

// Copies no terminator; the zeros that Request fills in end the text, provided the field is longer
// than the text.
void PutText(std::vector<unsigned char>& message, size_t offset, const char* text, size_t length)
{
    memcpy(&message[offset], text, length);
}

// Starting from zeros means that gaps between fields and unset fields go out as 0.
std::vector<unsigned char> Request(size_t size, uint32_t command)
{
    std::vector<unsigned char> request(size, 0);
    Put32(request, 0, command);
    return request;
}

// The counterpart of Put32: 18 00 00 00 reads as 24. Widening before the shift keeps a high top
// byte out of a signed int's sign bit.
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

// The lowest version accepted is 3.2.0: 3.1.9 is refused, while 3.2.0 and 4.0.0 pass. The build
// number plays no part.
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
    // The lock is made before connecting. From here on its presence, not m_Initialized, tells
    // ServiceVersion and CloseRequestSide that there is a pipe to work with.
    const NURVO_RESULT result = MakePipeLock(m_pPipeLock);
    if (NurvoFailed(result))
        return result;
    PipeLock lock(m_pPipeLock);
    return PipeMessenger::Connect(RequestPipeName) ? NURVO_OK : NURVO_E_CONNECT_TO_SERVICE;
}

// Sets m_Initialized only after the version has passed, so a service that is too old leaves the
// other requests refused. A failure on the way does not close the pipe; CloseClient does that.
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

// Sends one request and waits for its reply under the pipe lock, so that two threads cannot take
// each other's answers. The reply is filled only when its length matches, even if the result in it
// is an error; callers therefore test reply.size() to tell an answer from a failed exchange. The
// reply size must be at least 8, because the result is read at offset 4.
NURVO_RESULT ZepSvcClient::Transfer(const std::vector<unsigned char>& request, size_t replySize,
                                    std::vector<unsigned char>& reply)
{
    reply.clear();
    PipeLock lock(m_pPipeLock);
    // Drops leftovers of an earlier exchange, which would otherwise be read as this reply.
    ClearRxPipe();
    char* body = nullptr;
    int length = 0;
    // Stands when the write fails and the read is skipped, so that case returns NURVO_E_INTERNAL.
    NURVO_RESULT readResult = NURVO_E_INTERNAL;
    if (!WriteMsg(reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()))
        || (readResult = ReadMessage(body, length, m_ReplyTimeoutMs)) != NURVO_OK)
    {
        // A broken pipe, or a service that does not answer, is mended for
        // the next request (a late reply must not answer it); this one fails.
        PipeMessenger::Disconnect();
        PipeMessenger::Connect(RequestPipeName);
        return readResult == NURVO_E_TIMEOUT ? NURVO_E_TIMEOUT : NURVO_E_INTERNAL;
    }
    const bool sizeOk = static_cast<size_t>(length) == replySize;
    if (sizeOk)
        reply.assign(body, body + length);
    // ReadMessage hands over an allocated body, so it is freed whether or not its length fits.
    free(body);
    if (!sizeOk)
        return NURVO_E_INTERNAL;
    return Get32(reply.data() + 4);
}

NURVO_RESULT ZepSvcClient::ServiceVersion(int& major, int& minor, int& fix, int& build)
{
    // Tests the lock instead of m_Initialized because InitClient calls this before that mark is
    // set.
    if (m_pPipeLock == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    std::vector<unsigned char> request(4, 0);
    Put32(request, 0, CmdServiceVersion);
    std::vector<unsigned char> reply;
    const NURVO_RESULT result = Transfer(request, ServiceVersionReplySize, reply);
    // Without a complete reply the four outputs keep the caller's values.
    if (reply.size() != ServiceVersionReplySize)
        return result;
    major = static_cast<int>(Get32(&reply[8]));
    minor = static_cast<int>(Get32(&reply[12]));
    fix = static_cast<int>(Get32(&reply[16]));
    build = static_cast<int>(Get32(&reply[20]));
    return result;
}

// Serves requests whose reply holds nothing but the result. The initialized check here covers
// callers that make none of their own, such as Detach and VpdClearCache.
NURVO_RESULT ZepSvcClient::Simple(const std::vector<unsigned char>& request)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    std::vector<unsigned char> reply;
    return Transfer(request, ResultReplySize, reply);
}

NURVO_RESULT ZepSvcClient::Attach(const unsigned char ip[4], int64_t serial, int port,
                                  uint32_t& inputChannelId, uint32_t& channelHandle)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    std::vector<unsigned char> request = Request(AttachSize, CmdAttach);
    memcpy(&request[4], ip, 4);
    Put64(request, 8, static_cast<uint64_t>(serial));
    // Ports travel one higher than the caller's number: port 0 is sent as 1, and -1 as 0.
    Put32(request, 16, static_cast<uint32_t>(port + 1));
    std::vector<unsigned char> reply;
    const NURVO_RESULT result = Transfer(request, AttachReplySize, reply);
    // The outputs are set from a complete reply even when its result is a failure, so the result
    // has to be looked at first.
    if (reply.size() == AttachReplySize)
    {
        inputChannelId = Get32(&reply[8]);
        channelHandle = Get32(&reply[12]);
    }
    return result;
}

NURVO_RESULT ZepSvcClient::Detach(int64_t serial, int port, uint32_t channelHandle)
{
    std::vector<unsigned char> request = Request(DetachSize, CmdDetach);
    Put64(request, 8, static_cast<uint64_t>(serial));
    Put32(request, 16, static_cast<uint32_t>(port + 1));
    Put32(request, 20, channelHandle);
    return Simple(request);
}

NURVO_RESULT ZepSvcClient::ExclusiveAccess(int64_t serial, int port, int command,
                                           uint32_t channelHandle)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // Commands 1 to 3 are sent as 0 to 2. Checking before the subtraction keeps 0 from going out
    // as 0xFFFFFFFF.
    if (command < 1 || command > 3)
        return NURVO_E_NOT_SUPPORTED;
    std::vector<unsigned char> request = Request(ExclusiveAccessSize, CmdExclusiveAccess);
    Put64(request, 8, static_cast<uint64_t>(serial));
    Put32(request, 16, static_cast<uint32_t>(port + 1));
    Put32(request, 20, channelHandle);
    Put32(request, 24, static_cast<uint32_t>(command - 1));
    return Simple(request);
}

NURVO_RESULT ZepSvcClient::ForceDiscovery()
{
    return Simple(Request(4, CmdForceDiscovery));
}

// Narrows two keys from 4-byte characters to char. Both caller buffers need room for MaxKeyLength
// characters and the terminator, since no size is passed.
NURVO_RESULT ZepSvcClient::GetDeviceListKeys(char* mutexKey, char* sharedMemKey)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    std::vector<unsigned char> reply;
    const NURVO_RESULT result =
        Transfer(Request(4, CmdGetDeviceListKeys), DeviceListKeysReplySize, reply);
    if (reply.size() != DeviceListKeysReplySize)
        return result;
    char* keys[2] = {mutexKey, sharedMemKey};
    for (size_t k = 0; k < 2; k++)
    {
        // The first key starts at offset 8, the second at 8 + 4 * 100 = 408.
        const unsigned char* wide = &reply[8 + k * 4 * KeyChars];
        size_t i = 0;
        // Stops at a zero character or at MaxKeyLength, so a key field without a terminator still
        // ends.
        for (; i < MaxKeyLength; i++)
        {
            const uint32_t unit = Get32(wide + 4 * i);
            if (unit == 0)
                break;
            // Keys are ASCII; anything else cannot name a platform object.
            keys[k][i] = unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        keys[k][i] = '\0';
    }
    return result;
}

namespace {

// Lays out the name from offset 4, with 52 bytes before the first number at 56. The name's length
// is not checked here; PropertyTransfer does that before calling.
std::vector<unsigned char> PropertyRequest(uint32_t command, const char* name, int typeNumber,
                                           int firmwareVersion, int third, int port)
{
    std::vector<unsigned char> request = Request(PropertyRequestSize, command);
    PutText(request, 4, name, strlen(name));
    Put32(request, 56, static_cast<uint32_t>(typeNumber));
    Put32(request, 60, static_cast<uint32_t>(firmwareVersion));
    Put32(request, 64, static_cast<uint32_t>(third));
    Put32(request, 68, static_cast<uint32_t>(port + 1));
    return request;
}

} // namespace

NURVO_RESULT ZepSvcClient::PropertyTransfer(uint32_t command, const char* name, int typeNumber,
                                            int firmwareVersion, int third, int port,
                                            size_t replySize, std::vector<unsigned char>& reply)
{
    // Emptied before the checks, so that after a refusal the callers' size test fails and their
    // outputs stay untouched.
    reply.clear();
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    if (name == nullptr || strlen(name) > MaxPropertyName)
        return NURVO_E_BUF_TOO_SMALL;
    return Transfer(PropertyRequest(command, name, typeNumber, firmwareVersion, third, port),
                    replySize, reply);
}

NURVO_RESULT ZepSvcClient::PropertyGet(const char* name, int typeNumber, int firmwareVersion,
                                       int third, int port, uint64_t& value,
                                       _KyPropertyValueType& valueType, int& scope)
{
    std::vector<unsigned char> reply;
    const NURVO_RESULT result = PropertyTransfer(CmdPropertyGetInt, name, typeNumber,
                                                 firmwareVersion, third, port,
                                                 PropertyIntReplySize, reply);
    if (reply.size() != PropertyIntReplySize)
        return result;
    // The value takes 8 bytes from offset 8, followed by its type at 16 and scope at 20.
    value = Get64(&reply[8]);
    valueType = static_cast<_KyPropertyValueType>(Get32(&reply[16]));
    scope = static_cast<int>(Get32(&reply[20]));
    return result;
}

// Takes its numbers in a different order from the integer form: here `third` comes before
// firmwareVersion, and the name after both. On entry length is the buffer's capacity, on return
// the text's length without its terminator.
NURVO_RESULT ZepSvcClient::PropertyGet(int typeNumber, int third, int firmwareVersion,
                                       const char* name, int port, char* buffer, int& length,
                                       int& scope)
{
    const int capacity = length;
    // Cleared at once, so a failed request reports a length of 0.
    length = 0;
    std::vector<unsigned char> reply;
    const NURVO_RESULT result = PropertyTransfer(CmdPropertyGetText, name, typeNumber,
                                                 firmwareVersion, third, port,
                                                 PropertyTextReplySize, reply);
    if (reply.size() != PropertyTextReplySize)
        return result;
    scope = static_cast<int>(Get32(&reply[8]));
    if (NurvoFailed(result))
        return result;
    const char* text = reinterpret_cast<const char*>(&reply[12]);
    // Looks at no more than 95 characters, which keeps the search inside the 96-byte field if no
    // terminator came.
    const size_t textLength = strnlen(text, PropertyTextBytes - 1);
    // Set before the room check, so a caller with a short buffer learns the length. A text of 10
    // characters needs a capacity of 11; with 10 the call returns NURVO_E_BUF_TOO_SMALL and length
    // 10.
    length = static_cast<int>(textLength);
    if (buffer == nullptr || capacity < 0 || textLength >= static_cast<size_t>(capacity))
        return NURVO_E_BUF_TOO_SMALL;
    memcpy(buffer, text, textLength);
    buffer[textLength] = '\0';
    return result;
}

NURVO_RESULT ZepSvcClient::VpdClearCache(int64_t serial)
{
    std::vector<unsigned char> request = Request(VpdClearCacheSize, CmdVpdClearCache);
    Put64(request, 8, static_cast<uint64_t>(serial));
    return Simple(request);
}

// On entry length is the room in buffer, on return the item's size. The item is copied as raw
// bytes with no terminator added.
NURVO_RESULT ZepSvcClient::VpdReadItem(int64_t serial, int section, const char* keyword,
                                       unsigned char* buffer, int& length)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    // A bad keyword, a null buffer and a negative length share this one code, so it does not
    // always mean a short buffer.
    if (keyword == nullptr || strlen(keyword) > MaxKeyword || buffer == nullptr || length < 0)
        return NURVO_E_BUF_TOO_SMALL;
    std::vector<unsigned char> request = Request(VpdReadItemSize, CmdVpdReadItem);
    Put64(request, 8, static_cast<uint64_t>(serial));
    PutText(request, 16, keyword, strlen(keyword));
    Put32(request, 32, static_cast<uint32_t>(section));
    std::vector<unsigned char> reply;
    const NURVO_RESULT result = Transfer(request, VpdReadItemReplySize, reply);
    if (reply.size() != VpdReadItemReplySize)
        return result;
    const uint32_t itemLength = Get32(&reply[8]);
    // A length the item field cannot hold is a broken reply.
    if (itemLength > static_cast<uint32_t>(MaxVpdItem))
        return NURVO_E_INTERNAL;
    // A length of 0 skips this check, so such a caller must provide room for the largest item.
    // When the check fails, length keeps the caller's value. It comes before the test of the
    // result, so it can hide a failure the service reported.
    if (length != 0 && static_cast<uint32_t>(length) < itemLength)
        return NURVO_E_BUF_TOO_SMALL;
    if (NurvoFailed(result))
    {
        length = 0;
        return result;
    }
    memcpy(buffer, &reply[12], itemLength);
    length = static_cast<int>(itemLength);
    return result;
}

// Sends an item's bytes together with a flag for whether it is present. A length of 0 is allowed,
// with data null or not, and leaves the data field zero.
NURVO_RESULT ZepSvcClient::VpdUpdateCache(int64_t serial, int section, bool present,
                                          const char* keyword, const unsigned char* data,
                                          int length)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    if (keyword == nullptr || strlen(keyword) > MaxKeyword || length < 0 || length > MaxVpdItem
        || (length > 0 && data == nullptr))
        return NURVO_E_BUF_TOO_SMALL;
    std::vector<unsigned char> request = Request(VpdUpdateCacheSize, CmdVpdUpdateCache);
    Put64(request, 8, static_cast<uint64_t>(serial));
    PutText(request, 16, keyword, strlen(keyword));
    Put32(request, 32, static_cast<uint32_t>(section));
    Put32(request, 36, static_cast<uint32_t>(length));
    // The length limit checked above keeps the copy from running into the flag at offset 296.
    if (length > 0)
        memcpy(&request[40], data, static_cast<size_t>(length));
    request[296] = present ? 1 : 0;
    return Simple(request);
}

// Gives the service the event pipe's name and the mask; CloseEventSide sends a mask of 0. It goes
// straight to Transfer, so its callers check m_Initialized.
NURVO_RESULT ZepSvcClient::SendEventPipeRegister(int mask)
{
    std::vector<unsigned char> request(EventPipeRegisterSize, 0);
    Put32(request, 0, CmdEventPipeRegister);
    // Characters are widened to 4 bytes, through unsigned char so that a high one is not
    // sign-extended. A name of 64 characters fills the field up to the mask at 260 and has no
    // terminator.
    for (size_t i = 0; i < EventPipeNameChars && m_EventPipeName[i] != '\0'; i++)
        Put32(request, 4 + 4 * i, static_cast<unsigned char>(m_EventPipeName[i]));
    Put32(request, 260, static_cast<uint32_t>(mask));
    std::vector<unsigned char> reply;
    return Transfer(request, EventPipeRegisterReplySize, reply);
}

// Runs on the helper thread that RegisterCallback starts. The blocking wait happens before the
// mutex is taken, because RegisterCallback needs that mutex for its own timed wait.
void ZepSvcClient::AcceptThreadEntry(void* arg)
{
    ZepSvcClient* client = static_cast<ZepSvcClient*>(arg);
    IXpPipeConnection* connection = nullptr;
    const NURVO_RESULT result = client->m_pEventListener->WaitConnection(connection);
    std::lock_guard<std::mutex> lock(client->m_AcceptMutex);
    client->m_AcceptResult = result;
    if (!NurvoFailed(result))
        client->m_pEventConnection = connection;
    // Set after the result and the connection, under the same mutex, so whoever sees it true also
    // sees those two.
    client->m_Accepted = true;
    client->m_AcceptDone.notify_all();
}

// Mask 0 closes the event side. With a connection in place, another mask is simply sent again;
// otherwise a listener is made, a helper thread waits on it and the service is asked to connect.
// After a failure the listener may remain, and the next call or CloseClient removes it.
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
    // Needed after EventGetCancel, whose mark would otherwise make the next EventGetWait return at
    // once.
    m_Cancel = false;
    if (m_pEventListener != nullptr && m_pEventConnection != nullptr)
    {
        // A cancelled wait stopped the connection's transfers.
        m_pEventConnection->ResumeIo();
        return SendEventPipeRegister(mask);
    }
    // A listener without a connection is left from a failed attempt, so it is removed before a new
    // one is made.
    if (m_pEventListener != nullptr)
        CloseEventSide();
    // Stored a second time because CloseEventSide sets the mask to 0.
    m_EventMask = mask;

    char prefix[sizeof(m_EventPipeName)];
    // The process id keeps client processes from asking for the same name.
    XpUtil::Sprintf(prefix, sizeof(prefix), "NurvoZepSvc_EvPipe_%d", XpUtil::GetCurrentProcessId());
    NURVO_RESULT result =
        MakeEventListener(prefix, m_EventPipeName, sizeof(m_EventPipeName), m_pEventListener);
    if (NurvoFailed(result))
        return result;
    IXpThread* thread = Xp::Instance()->NewThread();
    if (thread == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // Reset before the thread starts, so that an earlier attempt's outcome is not taken for this
    // one.
    m_AcceptResult = NURVO_OK;
    m_Accepted = false;
    result = thread->Create(&ZepSvcClient::AcceptThreadEntry, this);
    // The pipe has to exist before the service is told its name, or the service could try to open
    // it too early.
    if (!NurvoFailed(result))
        result = m_pEventListener->WaitPipeCreated();
    if (!NurvoFailed(result))
        result = SendEventPipeRegister(mask);
    if (!NurvoFailed(result))
    {
        // A service that registered the pipe but never connects back must
        // not hold the caller for ever.
        std::unique_lock<std::mutex> lock(m_AcceptMutex);
        // The condition is tested before waiting, so a connection made while the request was still
        // under way is not missed.
        if (!m_AcceptDone.wait_for(lock, std::chrono::milliseconds(m_ReplyTimeoutMs),
                                   [this] { return m_Accepted; }))
            result = NURVO_E_TIMEOUT;
    }
    // Ends the helper's wait for a connection before its thread is closed and deleted.
    if (NurvoFailed(result))
        m_pEventListener->StopWaiting();
    thread->Close();
    delete thread;
    // Read after the thread is closed. An error from an earlier step is kept in preference to the
    // one that stopping the wait produces.
    if (!NurvoFailed(result))
        result = m_AcceptResult;
    if (!NurvoFailed(result) && m_pEventConnection == nullptr)
        result = NURVO_E_CONNECT_TO_SERVICE;
    return result;
}

// Waits in 10 ms slices and looks at m_Cancel between them. An event is a 2-byte length, low byte
// first, then a payload, so 18 00 announces 24 bytes. The payload's number at offset 0 must be 0;
// the serial is at 8 and the event at 16.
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
        // Cancelling stops the connection's transfers, which can make this read fail, so the mark
        // decides which code is returned.
        if (NurvoFailed(result))
            return m_Cancel.load() ? NURVO_E_CANCELLED : result;
        const size_t length = static_cast<size_t>(header[0]) | (static_cast<size_t>(header[1]) << 8);
        // Checked before reading, because the payload buffer holds MaxEventLength bytes. The pipe
        // is emptied and the wait goes on.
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
                // Drops what is left of the broken message, so its bytes are not taken for the
                // next length.
                connection->ClearRx();
                return result;
            }
        }
        // Also catches a length of 0, for which no payload was read. From 16 bytes up, an
        // unexpected kind or size is passed over and the wait continues.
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
    // Set before the transfers stop, so a read that fails because of it finds the mark already
    // there.
    m_Cancel = true;
    // Stopped rather than closed: the waiting thread may be reading from it.
    if (m_pEventConnection != nullptr)
        m_pEventConnection->StopIo();
    return NURVO_OK;
}

// Stops the wait for a connection, ends the registration with mask 0, then closes and frees both
// objects. The result of ending the registration is ignored, so closing goes on if the service is
// gone.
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

// Works from the lock, so it also closes a pipe left by an InitClient that failed its version
// check.
void ZepSvcClient::CloseRequestSide()
{
    if (m_pPipeLock == nullptr)
        return;
    {
        // The inner block releases the lock before DeletePipeLock removes it.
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
    // Lets a running EventGetWait see the cancel mark before the event side closes.
    m_Cancel = true;
    CloseEventSide();
    CloseRequestSide();
    return NURVO_OK;
}
