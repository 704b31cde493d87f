/*
 * Client end of a demodulation service reached over pipes. A public call packs its arguments into
 * a byte message, either at fixed offsets or as XML text, and TransferSvcMsg sends it and reads
 * the reply under m_pPipeLock, so one exchange runs at a time. Init comes first: it opens the
 * request pipe, attaches to a device and port, initialises the demodulator and sets up a second
 * pipe for events. A thread owned by the client reads that second pipe and passes tuning changes
 * to the registered handler and scan progress to the scan callbacks, which m_ScanLock guards.
 */
#include "Demodulation/DemodSvcClient.h"

#include "Markup.h"
#include "Xp/XpUtil.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

// ConnectRequestPipe narrows this name by keeping the low byte of each character, so it has to
// stay plain ASCII.
const wchar_t* const NurvoService::DEMOD_SERVICE_PIPE_NAME = L"DemodRecvPipe";

// Shared by the clients of the process, so two clients on the same port, or one client initialised
// twice, still get different event pipe names.
std::atomic<int> DemodSvcClient::m_EvPipeIndex(0);

namespace {

// Request codes.
enum : int32_t
{
    // These values go out as the first four bytes of a request, so changing one here alone breaks
    // the agreement with the service.
    CmdVersion = 0,
    CmdAttach = 1,
    CmdDetach = 2,
    CmdInitDemod = 3,
    CmdControlGet = 6,
    CmdTuneParsGet = 11,
    CmdTuneParsSet = 12,
    CmdControlSet = 15,
    CmdLnbEnable = 16,
    CmdLnbVoltage = 17,
    CmdLnbTone = 18,
    CmdLnbBurst = 19,
    CmdDiseqc = 20,
    CmdAntPower = 25,
    CmdEventPipeRegister = 26,
    CmdTune = 27,
    CmdStatsMode = 32,
    CmdAgcReset = 34,
    CmdParsGet = 35,
    CmdParsSet = 36,
    CmdTunePars = 37,
    CmdStatistics = 38,
    CmdC2SelGet = 39,
    CmdC2SelSet = 40,
    CmdT2SelGet = 41,
    CmdT2SelSet = 42,
    CmdEqualise = 43,
    CmdTunerFreqGet = 45,
    CmdTunerFreqSet = 46,
    CmdTuningMode = 47,
    CmdPolling = 49,
    CmdBlindScan = 50,
    CmdBlindScanCancel = 51,
    CmdSpectrumScan = 52,
    CmdSpectrumScanCancel = 53,
    CmdSupportedStatistics = 54,
    CmdAttribute = 55,
    CmdConstellation = 56,
    CmdOpenStream = 57,
    CmdCloseStream = 58,
    CmdStreamList = 59,
    CmdS2SelGet = 60,
    CmdS2SelSet = 61,
    // Travels as four 0xFF bytes. CleanupConnection sends it without reading a reply.
    CmdClose = -1,
};

// Four leading bytes that are not examined here, then the 32-bit result at offset 4. Longer
// replies keep this start and put their data from offset 8.
constexpr int ResultReply = 8;
// The 8 leading bytes plus four 32-bit version numbers: 8 + 4 * 4 = 24.
constexpr int VersionReply = 24;
// The nine 32-bit fields of KyTunePars, 9 * 4 = 36, in the order PutTunePars and GetTunePars
// share.
constexpr int TuneParsBytes = 36;
constexpr int TuneParsReply = 8 + TuneParsBytes;
// Code (4) + name (64 units of 4 = 256) + 4 zero bytes that bring the mask to offset 264, a
// multiple of 8, + the 64-bit mask (8) = 272.
constexpr int EventRegisterSize = 272;
// Counts the closing zero unit, which leaves room for 63 characters.
constexpr size_t EventNameUnits = 64;
// Events start with 24 bytes, of which DispatchEvents reads the first four as the event kind; the
// payload begins at offset 24.
constexpr int EventHeader = 24;
constexpr unsigned ConnectWaitMs = 1000;
// Kept short because the event thread looks at m_StopThread only between reads; this bounds how
// long an idle thread delays CloseEventThread.
constexpr unsigned EventLengthTimeoutMs = 5;
// Longer than the wait for the length, since once a length has arrived its body is expected to
// follow.
constexpr unsigned EventBodyTimeoutMs = 500;

using Bytes = std::vector<char>;

// Writes the low byte first, one byte at a time, so the layout depends on neither the host's byte
// order nor alignment: 272 (0x110) becomes 10 01 00 00. The offset is not checked; the caller
// sizes the message so that offset + 4 fits.
void Put32(Bytes& message, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; i++)
        message[offset + i] = static_cast<char>(value >> (8 * i));
}

void Put64(Bytes& message, size_t offset, uint64_t value)
{
    Put32(message, offset, static_cast<uint32_t>(value));
    Put32(message, offset + 4, static_cast<uint32_t>(value >> 32));
}

// The bytes are read as unsigned because plain char may be signed: a byte of 0xFF would otherwise
// extend its sign over the higher bytes of the result.
uint32_t Get32(const char* bytes)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8)
        | (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

int32_t GetInt(const char* bytes)
{
    return static_cast<int32_t>(Get32(bytes));
}

// Joins the halves as unsigned values, low half first, so that a set top bit in the low half does
// not spill into the high one.
int64_t Get64(const char* bytes)
{
    return static_cast<int64_t>(static_cast<uint64_t>(Get32(bytes))
                                | (static_cast<uint64_t>(Get32(bytes + 4)) << 32));
}

// The message starts out zeroed, so gaps in a layout, such as bytes 4 to 7 in Attach, and the end
// of a short name go out as zeros. The size must be at least 4 to hold the code.
Bytes Request(size_t size, int32_t code)
{
    Bytes request(size, 0);
    Put32(request, 0, static_cast<uint32_t>(code));
    return request;
}

// The wide text of a reply or event from `bytes`: whole 4-byte units up to
// the first zero unit or the end.
std::wstring WideText(const char* bytes, size_t size)
{
    std::wstring text;
    for (size_t i = 0; i + 4 <= size; i += 4)
    {
        const uint32_t unit = Get32(bytes + i);
        if (unit == 0)
            break;
        // Where wchar_t has 16 bits, only the low 16 bits of the unit are kept.
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

// Frees a reply buffer at the end of a scope.
struct ReplyBuffer
{
    // Released with free(), so a buffer stored here must come from malloc or its relatives. It
    // stays null when no reply was received, which free() accepts.
    char* m_pData = nullptr;
    int m_Length = 0;
    ~ReplyBuffer() { free(m_pData); }
};

// Keeps the low byte of each character, so only single-byte characters come through unchanged.
std::string Narrow(const wchar_t* text)
{
    std::string narrow;
    for (; *text != L'\0'; text++)
        narrow.push_back(static_cast<char>(*text));
    return narrow;
}

} // namespace

//-----------------------------------------------------------------------------
// XML parameters

namespace {

// Builds a document of one top-level element. There is no failing path, so AppendInt and
// AppendInt64 can drop the result of the functions built on this one.
NURVO_RESULT ParToXml(const std::wstring& name, const std::wstring& text, std::wstring& out)
{
    Markup xml;
    xml.AddElem(name, text);
    out = xml.GetDoc();
    return NURVO_OK;
}

// The text of the first top-level element `name`; false when there is none
// or it is empty.
bool ParText(const std::wstring& xml, const std::wstring& name, std::wstring& text)
{
    Markup doc;
    if (!doc.SetDoc(xml) || !doc.FindElem(name))
        return false;
    text = doc.ElemText();
    return !text.empty();
}

} // namespace

// Works byte by byte, not by character: a two-byte UTF-8 character comes out as two question
// marks.
NURVO_RESULT StrParToXml(const std::wstring& name, const std::string& value, std::wstring& out)
{
    std::wstring text;
    for (char c : value)
    {
        // Without the cast, a byte such as 0xE9 would be negative where char is signed and would
        // pass the test for being below 0x80.
        const unsigned char u = static_cast<unsigned char>(c);
        // Only ASCII has a defined character here.
        text.push_back(u < 0x80 ? static_cast<wchar_t>(u) : L'?');
    }
    return ParToXml(name, text, out);
}

NURVO_RESULT IntParToXml(const std::wstring& name, int value, std::wstring& out)
{
    return ParToXml(name, std::to_wstring(value), out);
}

NURVO_RESULT Int64ParToXml(const std::wstring& name, int64_t value, std::wstring& out)
{
    return ParToXml(name, std::to_wstring(value), out);
}

// %g keeps six significant digits, so 1234567.0 is written as 1.23457e+06.
NURVO_RESULT DoubleParToXml(const std::wstring& name, double value, std::wstring& out)
{
    wchar_t text[64];
    swprintf(text, sizeof(text) / sizeof(text[0]), L"%g", value);
    return ParToXml(name, text, out);
}

// A missing or empty element gives NURVO_E_INTERNAL and leaves value untouched. Text without
// leading digits reads as 0, and a number beyond 64 bits is held at the limit by wcstoll.
NURVO_RESULT Int64ParFromXml(const std::wstring& xml, const std::wstring& name, int64_t& value)
{
    std::wstring text;
    if (!ParText(xml, name, text))
        return NURVO_E_INTERNAL;
    value = static_cast<int64_t>(wcstoll(text.c_str(), nullptr, 10));
    return NURVO_OK;
}

// Reads 64 bits and keeps the low 32, so a value the sender wrote as unsigned is accepted too:
// 4294967295 becomes -1. On failure, value keeps what it had.
NURVO_RESULT IntParFromXml(const std::wstring& xml, const std::wstring& name, int& value)
{
    int64_t wide = 0;
    NURVO_RESULT result = Int64ParFromXml(xml, name, wide);
    if (result == NURVO_OK)
        value = static_cast<int>(static_cast<uint32_t>(wide));
    return result;
}

//-----------------------------------------------------------------------------
// Connection

DemodSvcClient::DemodSvcClient()
    : m_PortNumber(-1)
    , m_Serial(-1)
    , m_TypeNumber(-1)
    , m_pPipeLock(nullptr)
    , m_pEventHandler(nullptr)
    , m_BsCallback(nullptr)
    , m_pBsOpaque(nullptr)
    , m_SpsCallback(nullptr)
    , m_pSpsOpaque(nullptr)
    , m_pConnectedEvent(Xp::Instance()->NewEvent())
    , m_pPipeListener(nullptr)
    , m_pEventConnection(nullptr)
    , m_pEventThread(nullptr)
    , m_StopThread(false)
    , m_ReplyTimeoutMs(REPLY_TIMEOUT_MS)
{
    m_EvPipeName[0] = '\0';
    // A null event is not reported from here; InitEventHandler returns NURVO_E_OUT_OF_MEM for it
    // later.
    if (m_pConnectedEvent != nullptr)
        m_pConnectedEvent->Init(false);
}

// Takes things down in the order of their use: first the event registration, while the service can
// still be asked, then the request pipe under its lock, then the event thread, and after that the
// connection and listener the thread was using. It must not run on the event thread, because
// CloseEventThread would then wait for itself.
DemodSvcClient::~DemodSvcClient()
{
    CallbackRegisterEvents(nullptr, 0);
    // Without a lock, InitServiceConnection never got as far as opening the request pipe, so there
    // is nothing to detach from.
    if (m_pPipeLock != nullptr)
    {
        PipeLock lock(m_pPipeLock);
        // The result is ignored: the connection is closed even when the service no longer answers.
        Detach();
        CleanupConnection();
        Disconnect();
    }
    // The block above has already released the lock, which has to happen before it is deleted.
    DeletePipeLock(m_pPipeLock);
    CloseEventThread();
    // Taken only after the thread has ended, since EventProcess reads through this pointer without
    // a lock.
    IXpPipeConnection* connection = m_pEventConnection.exchange(nullptr);
    if (connection != nullptr)
    {
        connection->Close();
        delete connection;
    }
    if (m_pPipeListener != nullptr)
    {
        // CloseEventThread skips this call when there is no thread, so it is made here as well
        // before the listener goes.
        m_pPipeListener->StopWaiting();
        delete m_pPipeListener;
        m_pPipeListener = nullptr;
    }
    if (m_pConnectedEvent != nullptr)
    {
        m_pConnectedEvent->Close();
        delete m_pConnectedEvent;
    }
}

// The lowest accepted version is 3.2.0, and the fourth number is not looked at. 3.1.9 fails on its
// minor number, 3.2.0 and 3.5.1 pass, and 4.0.0 passes at the first test, whatever follows its
// major number.
NURVO_RESULT DemodSvcClient::CheckNurvoServiceVersion(int major, int minor, int patch, int)
{
    if (major > 3)
        return NURVO_OK;
    if (major < 3 || minor < 2 || (minor == 2 && patch < 0))
        return NURVO_E_SERVICE_INCOMP;
    return NURVO_OK;
}

// The caller holds the pipe lock, as InitServiceConnection and TransferSvcMsg both do, so no other
// thread can write to a connection that is being replaced.
bool DemodSvcClient::ConnectRequestPipe()
{
    return Connect(Narrow(NurvoService::DEMOD_SERVICE_PIPE_NAME).c_str());
}

// Makes the lock and opens the request pipe but does not attach to a port. That is enough for
// ServiceVersion, which needs no device; Init goes on to Attach.
NURVO_RESULT DemodSvcClient::InitServiceConnection()
{
    if (!Init())
        return NURVO_E_CONNECT_TO_SERVICE;
    NURVO_RESULT result = MakePipeLock(m_pPipeLock);
    if (NurvoFailed(result))
        return result;
    PipeLock lock(m_pPipeLock);
    // A second initialisation starts on a fresh connection.
    Disconnect();
    return ConnectRequestPipe() ? NURVO_OK : NURVO_E_CONNECT_TO_SERVICE;
}

// Does nothing before InitServiceConnection has made the lock. Do not initialise between LockPipe
// and UnLockPipe: the second would then release a lock the first never took.
void DemodSvcClient::LockPipe()
{
    if (m_pPipeLock != nullptr)
        m_pPipeLock->Lock();
}

void DemodSvcClient::UnLockPipe()
{
    if (m_pPipeLock != nullptr)
        m_pPipeLock->Unlock();
}

// Sends the serial at offset 8, the port at 16 and the type number at 20. It uses WriteMsg and
// ReadMsg directly because TransferSvcMsg calls it while recovering from a failure; going back
// through TransferSvcMsg could recurse without end. The caller holds the pipe lock.
NURVO_RESULT DemodSvcClient::Attach()
{
    Bytes request = Request(24, CmdAttach);
    Put64(request, 8, static_cast<uint64_t>(m_Serial));
    Put32(request, 16, static_cast<uint32_t>(m_PortNumber));
    Put32(request, 20, static_cast<uint32_t>(m_TypeNumber));
    ReplyBuffer reply;
    if (!WriteMsg(request.data(), static_cast<int>(request.size()))
        || !ReadMsg(reply.m_pData, reply.m_Length, m_ReplyTimeoutMs)
        || reply.m_Length != ResultReply)
        return NURVO_E_CONNECT_TO_SERVICE;
    return Get32(reply.m_pData + 4);
}

// Also bypasses TransferSvcMsg: on a failure that would reconnect and attach again in the middle
// of the teardown. The caller holds the pipe lock.
NURVO_RESULT DemodSvcClient::Detach()
{
    Bytes request = Request(4, CmdDetach);
    ReplyBuffer reply;
    if (!WriteMsg(request.data(), 4) || !ReadMsg(reply.m_pData, reply.m_Length, m_ReplyTimeoutMs)
        || reply.m_Length != ResultReply)
        return NURVO_E_INTERNAL;
    return Get32(reply.m_pData + 4);
}

// One-way message: neither a write error nor a reply is looked at, since the destructor
// disconnects straight afterwards.
void DemodSvcClient::CleanupConnection()
{
    Bytes request = Request(4, CmdClose);
    WriteMsg(request.data(), 4);
}

NURVO_RESULT DemodSvcClient::InitDemodulator()
{
    ReplyBuffer reply;
    Bytes request = Request(4, CmdInitDemod);
    if (!TransferSvcMsg(request.data(), 4, reply.m_pData, reply.m_Length)
        || reply.m_Length != ResultReply)
        return NURVO_E_CONNECT_TO_SERVICE;
    return Get32(reply.m_pData + 4);
}

// Runs the steps in the order they depend on each other. After the connection is open, any code
// other than NURVO_OK ends the initialisation, not just those NurvoFailed counts as failures. What
// was opened before the failure stays until a new Init or the destructor.
NURVO_RESULT DemodSvcClient::Init(int64_t serial, int port, int typeNumber)
{
    NURVO_RESULT result = InitServiceConnection();
    if (NurvoFailed(result))
        return result;
    m_Serial = serial;
    // Stored one higher, so port 0 becomes 1. A client that was never given a port keeps -1, and
    // TransferSvcMsg relies on this when it tests for a value above 0 before attaching again. The
    // three fields are set before Attach, which sends them.
    m_PortNumber = port + 1;
    m_TypeNumber = typeNumber;
    {
        // Needed because Attach does no locking itself. The scope ends before InitDemodulator,
        // whose TransferSvcMsg takes the same lock.
        PipeLock lock(m_pPipeLock);
        result = Attach();
    }
    if (result != NURVO_OK)
        return result;
    result = InitDemodulator();
    if (result != NURVO_OK)
        return result;
    return InitEventHandler();
}

// Returns true with a reply buffer that the caller must free; ReplyBuffer does this for the
// callers here. A failed request is not sent again after the reconnect, so the caller gets false
// and decides whether to repeat it.
bool DemodSvcClient::TransferSvcMsg(const char* request, int length, char*& reply,
                                    int& replyLength)
{
    reply = nullptr;
    replyLength = 0;
    // Nothing to send to before the request pipe was opened.
    if (m_pPipeLock == nullptr)
        return false;
    // Held across both the write and the read, so that two threads cannot pick up each other's
    // replies.
    PipeLock lock(m_pPipeLock);
    // Drops input left over from an earlier exchange, which would otherwise be taken for the reply
    // to this request.
    ClearRxPipe();
    if (WriteMsg(request, length) && ReadMsg(reply, replyLength, m_ReplyTimeoutMs))
        return true;
    // A broken pipe, or a service that does not answer in time: the next
    // request goes over a fresh, re-attached connection, where no late
    // reply can answer it.
    Disconnect();
    // The result can be ignored: without a connection the next request fails at its write and
    // comes back here to try again.
    ConnectRequestPipe();
    // A client used only for ServiceVersion has no port and is reconnected without attaching.
    if (m_PortNumber > 0)
        Attach();
    return false;
}

// The numbers are stored whenever a reply of the right size came, even if it carries a failure
// code; an empty reply means there was no valid exchange, and the arguments are left alone.
NURVO_RESULT DemodSvcClient::ServiceVersionInt(int& major, int& minor, int& patch, int& build)
{
    Bytes reply;
    NURVO_RESULT result = FixedRequest(Request(4, CmdVersion), VersionReply, reply);
    if (reply.empty())
        return result;
    major = GetInt(&reply[8]);
    minor = GetInt(&reply[12]);
    patch = GetInt(&reply[16]);
    build = GetInt(&reply[20]);
    return result;
}

// Uses a temporary client that opens the request pipe without attaching, so no device is needed.
// Its destructor closes the connection again on both return paths.
NURVO_RESULT DemodSvcClient::ServiceVersion(int& major, int& minor, int& patch, int& build)
{
    DemodSvcClient client;
    NURVO_RESULT result = client.InitServiceConnection();
    if (NurvoFailed(result))
        return result;
    return client.ServiceVersionInt(major, minor, patch, build);
}

//-----------------------------------------------------------------------------
// Event pipe

NURVO_RESULT DemodSvcClient::EventPipeRegister(const char* name, int64_t mask)
{
    Bytes request = Request(EventRegisterSize, CmdEventPipeRegister);
    // Stops after 63 characters, at i = 62, so the last unit, at offset 256, stays zero and a
    // longer name is cut but still terminated. Each character takes a 4-byte unit.
    for (size_t i = 0; i + 1 < EventNameUnits && name[i] != '\0'; i++)
        Put32(request, 4 + 4 * i, static_cast<unsigned char>(name[i]));
    Put64(request, 264, static_cast<uint64_t>(mask));
    return SimpleRequest(request);
}

// Builds the name from serial, port, process and a running index: serial 5, stored port 1, process
// 812 and index 0 give NurvoDemodSvc_EvPipe_5_1_812_0. MakeEventListener receives m_EvPipeName as
// its output buffer, and that is the name later sent to the service.
NURVO_RESULT DemodSvcClient::InitEvPipeListener(int processId)
{
    char prefix[sizeof(m_EvPipeName)];
    XpUtil::Sprintf(prefix, sizeof(prefix), "NurvoDemodSvc_EvPipe_%lld_%d_%d_%d",
                    static_cast<long long>(m_Serial), m_PortNumber, processId,
                    m_EvPipeIndex.fetch_add(1));
    return MakeEventListener(prefix, m_EvPipeName, sizeof(m_EvPipeName), m_pPipeListener);
}

NURVO_RESULT DemodSvcClient::StartEventThread()
{
    // CloseEventThread leaves this flag set, so it has to be cleared before the new thread can
    // test it.
    m_StopThread = false;
    m_pEventThread = Xp::Instance()->NewThread();
    if (m_pEventThread == nullptr)
        return NURVO_E_OUT_OF_MEM;
    NURVO_RESULT result = m_pEventThread->Create(&DemodSvcClient::EventThread, this);
    if (NurvoFailed(result))
    {
        // The pointer goes back to null so that CloseEventThread does not wait for a thread that
        // never started.
        m_pEventThread->Close();
        delete m_pEventThread;
        m_pEventThread = nullptr;
    }
    return result;
}

// Returns once the thread has ended, which can take as long as a pending body read or a running
// callback. It must therefore not be called from a handler or scan callback, as those run on that
// very thread.
void DemodSvcClient::CloseEventThread()
{
    // Set before the wake-up below: if the service connects at that moment, the thread finds the
    // flag at its first loop test and leaves.
    m_StopThread = true;
    if (m_pEventThread == nullptr)
        return;
    // A thread still waiting for the service's connection is woken too.
    if (m_pPipeListener != nullptr)
        m_pPipeListener->StopWaiting();
    m_pEventThread->WaitFinished();
    m_pEventThread->Close();
    delete m_pEventThread;
    m_pEventThread = nullptr;
}

// Sets up the pipe on which the service reports back. The listener is made, the thread starts
// waiting on it, the service is told the name, and the thread signals m_pConnectedEvent once the
// service has connected. Each step runs only if the ones before it succeeded.
NURVO_RESULT DemodSvcClient::InitEventHandler()
{
    // A repeated initialisation replaces the event side.
    CloseEventThread();
    IXpPipeConnection* old = m_pEventConnection.exchange(nullptr);
    if (old != nullptr)
    {
        old->Close();
        delete old;
    }
    // Nothing waits on the old listener any more, since the thread was joined above.
    delete m_pPipeListener;
    m_pPipeListener = nullptr;
    if (m_pConnectedEvent == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // A signal left from an earlier initialisation would end the wait below before the new
    // connection exists.
    m_pConnectedEvent->Reset();

    NURVO_RESULT result = InitEvPipeListener(XpUtil::GetCurrentProcessId());
    if (!NurvoFailed(result))
        result = StartEventThread();
    // The pipe must exist before the service hears its name, or the service could try to connect
    // too early.
    if (!NurvoFailed(result))
        result = m_pPipeListener->WaitPipeCreated();
    // Mask 0 is also what CallbackRegisterEvents sends without a handler; the real mask follows
    // when a handler is registered.
    if (!NurvoFailed(result))
        result = EventPipeRegister(m_EvPipeName, 0);
    if (!NurvoFailed(result))
        result = m_pConnectedEvent->WaitTimeout(ConnectWaitMs);
    if (NurvoFailed(result))
    {
        // Nothing of the event side is left behind, not even the pipe.
        CloseEventThread();
        // The service may have connected just after the time-out. With the thread joined first,
        // this exchange sees any connection it still stored.
        IXpPipeConnection* late = m_pEventConnection.exchange(nullptr);
        if (late != nullptr)
        {
            late->Close();
            delete late;
        }
        delete m_pPipeListener;
        m_pPipeListener = nullptr;
        return result;
    }
    return NURVO_OK;
}

// Waits for the service to connect, then handles events until m_StopThread is set. It returns
// early when StopWaiting ends the wait without a connection.
void DemodSvcClient::EventThread(void* arg)
{
    DemodSvcClient* client = static_cast<DemodSvcClient*>(arg);
    IXpPipeConnection* connection = nullptr;
    if (client->m_pPipeListener->WaitConnection(connection) != NURVO_OK || connection == nullptr)
        return;
    // Stored before the event is set: InitEventHandler returns on that signal, and its caller may
    // at once start a scan or register a handler, both of which test this pointer.
    client->m_pEventConnection = connection;
    client->m_pConnectedEvent->Set();
    while (!client->m_StopThread)
        client->EventProcess();
}

// Handles at most one event per call: a two-byte length, low byte first, then that many bytes of
// body. Returning after each time-out lets EventThread check its stop flag.
void DemodSvcClient::EventProcess()
{
    IXpPipeConnection* connection = m_pEventConnection;
    unsigned char header[2];
    NURVO_RESULT result = connection->Read(reinterpret_cast<char*>(header), 2, EventLengthTimeoutMs);
    if (result != NURVO_OK)
    {
        // A closed pipe fails at once: wait as long as a time-out would.
        if (result != NURVO_E_TIMEOUT)
            XpUtil::Sleep(static_cast<int>(EventLengthTimeoutMs));
        return;
    }
    // The bytes 28 00 (hex) give 40, the length of a frequency event.
    const int length = header[0] | (header[1] << 8);
    // Such a body would not fit the buffer below. The input is dropped as a whole, because without
    // reading the body the start of the next event cannot be found.
    if (length > MAX_EVENT_LENGTH)
    {
        connection->ClearRx();
        return;
    }
    alignas(8) char body[MAX_EVENT_LENGTH];
    // A zero length skips the read; DispatchEvents then discards the event as shorter than its
    // header. After a body that did not arrive in full, the rest is cleared so that it is not read
    // as a new length.
    if (length > 0
        && connection->Read(body, static_cast<unsigned>(length), EventBodyTimeoutMs) != NURVO_OK)
    {
        connection->ClearRx();
        return;
    }
    DispatchEvents(body, length);
}

// Runs on the event thread, and so do the handler and callbacks it calls. Kinds 0 and 1 must have
// their exact length, kinds 2 and 3 carry XML text after the header, and other kinds are ignored.
void DemodSvcClient::DispatchEvents(const char* body, int length)
{
    if (body == nullptr || length < EventHeader)
        return;
    switch (GetInt(body))
    {
    case 0:
    {
        // Copied once so that the null test and the call use the same pointer, even if
        // CallbackRegisterEvents clears the member in between.
        IKyDemodEvent* handler = m_pEventHandler;
        // 40 is the 24-byte header plus two 64-bit values.
        if (handler != nullptr && length == 40)
            handler->TuningFreqHasChanged(Get64(body + 24), Get64(body + 32));
        break;
    }
    case 1:
    {
        IKyDemodEvent* handler = m_pEventHandler;
        // 72 is the header plus two groups of 24 bytes, at offsets 24 and 48, each holding a
        // 64-bit value, a 32-bit value and three more 32-bit values.
        if (handler == nullptr || length != 72)
            break;
        // The arrays live on this stack frame, so the handler must copy what it wants to keep.
        int first[3] = {GetInt(body + 36), GetInt(body + 40), GetInt(body + 44)};
        int second[3] = {GetInt(body + 60), GetInt(body + 64), GetInt(body + 68)};
        handler->TuningParsHaveChanged(Get64(body + 24), GetInt(body + 32), first,
                                       Get64(body + 48), GetInt(body + 56), second);
        break;
    }
    case 2:
    {
        // Held during the callback, so StartScan on another thread cannot swap the callback or its
        // opaque pointer meanwhile. The mutex is recursive, which lets the callback start a scan
        // itself; it must not wait for another thread that is starting one.
        std::lock_guard<std::recursive_mutex> lock(m_ScanLock);
        if (m_BsCallback == nullptr || length == EventHeader)
            break;
        KyBsProgress progress;
        progress.FromXml(WideText(body + EventHeader, static_cast<size_t>(length - EventHeader)));
        m_BsCallback(progress, m_pBsOpaque);
        break;
    }
    case 3:
    {
        // Same locking as for the blind scan; both kinds of scan share this mutex.
        std::lock_guard<std::recursive_mutex> lock(m_ScanLock);
        if (m_SpsCallback == nullptr || length == EventHeader)
            break;
        KySpsProgress progress;
        progress.FromXml(WideText(body + EventHeader, static_cast<size_t>(length - EventHeader)));
        m_SpsCallback(progress, m_pSpsOpaque);
        break;
    }
    default:
        break;
    }
}

// Clears the handler first and stores the new one only after the service has accepted the
// registration, so a failure leaves no handler set. Events arriving in between are not delivered.
// It does not wait for a handler call already under way, so the old handler has to outlive that
// call.
NURVO_RESULT DemodSvcClient::CallbackRegisterEvents(IKyDemodEvent* handler, int64_t mask)
{
    m_pEventHandler = nullptr;
    if (m_pEventConnection.load() == nullptr)
        return NURVO_E_INTERNAL;
    // Without a handler the mask is forced to 0, whatever the caller passed.
    NURVO_RESULT result = EventPipeRegister(m_EvPipeName, handler != nullptr ? mask : 0);
    if (NurvoFailed(result))
        return result;
    m_pEventHandler = handler;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Exchanges

NURVO_RESULT DemodSvcClient::FixedRequest(const Bytes& request, int replySize, Bytes& reply)
{
    // An empty reply afterwards tells callers that the exchange itself failed, as opposed to a
    // service that answered with a failure code. The size must match exactly, and replySize must
    // be at least 8 because the result is read from offset 4.
    reply.clear();
    ReplyBuffer buffer;
    if (!TransferSvcMsg(request.data(), static_cast<int>(request.size()), buffer.m_pData,
                        buffer.m_Length)
        || buffer.m_Length != replySize)
        return NURVO_E_INTERNAL;
    reply.assign(buffer.m_pData, buffer.m_pData + buffer.m_Length);
    return Get32(buffer.m_pData + 4);
}

NURVO_RESULT DemodSvcClient::SimpleRequest(const Bytes& request)
{
    Bytes reply;
    return FixedRequest(request, ResultReply, reply);
}

namespace {

// Lays out the code, one 4-byte unit per character and a closing zero unit: three characters need
// 4 + 12 + 4 = 20 bytes. Empty text sends the code alone, 4 bytes with no terminator.
Bytes XmlBody(int32_t code, const std::wstring& xml)
{
    Bytes body = Request(4 * xml.size() + (xml.empty() ? 4 : 8), code);
    for (size_t i = 0; i < xml.size(); i++)
        Put32(body, 4 + 4 * i, static_cast<uint32_t>(xml[i]));
    return body;
}

} // namespace

NURVO_RESULT DemodSvcClient::XmlSet(int32_t code, const std::wstring& xml)
{
    return SimpleRequest(XmlBody(code, xml));
}

// The reply is the 8 leading bytes followed by zero-terminated text in 4-byte units. The text
// stays empty unless the call succeeds.
NURVO_RESULT DemodSvcClient::XmlGet(int32_t code, const std::wstring& xml, std::wstring& text)
{
    text.clear();
    const Bytes request = XmlBody(code, xml);
    ReplyBuffer reply;
    if (!TransferSvcMsg(request.data(), static_cast<int>(request.size()), reply.m_pData,
                        reply.m_Length)
        || reply.m_Length < ResultReply)
        return NURVO_E_INTERNAL;
    // Tested before the text, since a refusal need not carry any.
    const NURVO_RESULT result = Get32(reply.m_pData + 4);
    if (NurvoFailed(result))
        return result;
    const size_t units = static_cast<size_t>(reply.m_Length - ResultReply) / 4;
    // The last whole unit has to be the terminator, which catches text that was cut off. A 20-byte
    // reply has (20 - 8) / 4 = 3 units, and the one at offset 16 must be zero. A successful reply
    // without any text is rejected too.
    if (units == 0 || Get32(reply.m_pData + ResultReply + 4 * (units - 1)) != 0)
        return NURVO_E_INTERNAL;
    text = WideText(reply.m_pData + ResultReply, 4 * units);
    return result;
}

//-----------------------------------------------------------------------------
// Fixed-layout requests

namespace {

Bytes ValueRequest(int32_t code, int value)
{
    Bytes request = Request(8, code);
    Put32(request, 4, static_cast<uint32_t>(value));
    return request;
}

// The flag is a single byte at offset 4; the three bytes after it stay zero.
Bytes FlagRequest(int32_t code, bool on)
{
    Bytes request = Request(8, code);
    request[4] = on ? 1 : 0;
    return request;
}

} // namespace

NURVO_RESULT DemodSvcClient::ControlGet(int& modType, int& parXtra0, int& parXtra1, int& parXtra2)
{
    Bytes reply;
    NURVO_RESULT result = FixedRequest(Request(4, CmdControlGet), 24, reply);
    if (reply.empty())
        return result;
    modType = GetInt(&reply[8]);
    parXtra0 = GetInt(&reply[12]);
    parXtra1 = GetInt(&reply[16]);
    parXtra2 = GetInt(&reply[20]);
    return result;
}

NURVO_RESULT DemodSvcClient::ControlSet(int modType, int parXtra0, int parXtra1, int parXtra2)
{
    Bytes request = Request(20, CmdControlSet);
    Put32(request, 4, static_cast<uint32_t>(modType));
    Put32(request, 8, static_cast<uint32_t>(parXtra0));
    Put32(request, 12, static_cast<uint32_t>(parXtra1));
    Put32(request, 16, static_cast<uint32_t>(parXtra2));
    return SimpleRequest(request);
}

namespace {

// The array order is the order on the wire. GetTunePars has to list the same fields in the same
// order, or values land in the wrong members.
void PutTunePars(Bytes& message, size_t offset, const KyTunePars& pars)
{
    const int values[9] = {pars.m_Standard, pars.m_Bandwidth, pars.m_IfFreq,
                           pars.m_LpfCu,    pars.m_LpfOf,     pars.m_Hp,
                           pars.m_Dcn,      pars.m_Ifn,       pars.m_Ifn2R};
    for (size_t i = 0; i < 9; i++)
        Put32(message, offset + 4 * i, static_cast<uint32_t>(values[i]));
}

void GetTunePars(const char* bytes, KyTunePars& pars)
{
    int* values[9] = {&pars.m_Standard, &pars.m_Bandwidth, &pars.m_IfFreq,
                      &pars.m_LpfCu,    &pars.m_LpfOf,     &pars.m_Hp,
                      &pars.m_Dcn,      &pars.m_Ifn,       &pars.m_Ifn2R};
    for (size_t i = 0; i < 9; i++)
        *values[i] = GetInt(bytes + 4 * i);
}

} // namespace

NURVO_RESULT DemodSvcClient::TuneParsGet(KyTunePars* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    Bytes reply;
    NURVO_RESULT result = FixedRequest(Request(4, CmdTuneParsGet), TuneParsReply, reply);
    if (!reply.empty())
        GetTunePars(&reply[8], *pars);
    return result;
}

// The reply carries the full set of values again, and *pars is overwritten with them, even when
// the service's result is a failure. A failed exchange leaves *pars as it was.
NURVO_RESULT DemodSvcClient::TuneParsSet(KyTunePars* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    Bytes request = Request(4 + TuneParsBytes, CmdTuneParsSet);
    PutTunePars(request, 4, *pars);
    Bytes reply;
    NURVO_RESULT result = FixedRequest(request, TuneParsReply, reply);
    if (!reply.empty())
        GetTunePars(&reply[8], *pars);
    return result;
}

NURVO_RESULT DemodSvcClient::LnbEnable(bool enable)
{
    return SimpleRequest(FlagRequest(CmdLnbEnable, enable));
}

NURVO_RESULT DemodSvcClient::LnbVoltageSet(int voltage)
{
    return SimpleRequest(ValueRequest(CmdLnbVoltage, voltage));
}

NURVO_RESULT DemodSvcClient::LnbToneEnable(bool enable)
{
    return SimpleRequest(FlagRequest(CmdLnbTone, enable));
}

NURVO_RESULT DemodSvcClient::LnbBurstSend(int burst)
{
    return SimpleRequest(ValueRequest(CmdLnbBurst, burst));
}

NURVO_RESULT DemodSvcClient::AntPowerSet(int value)
{
    return SimpleRequest(ValueRequest(CmdAntPower, value));
}

NURVO_RESULT DemodSvcClient::AgcReset(int value)
{
    return SimpleRequest(ValueRequest(CmdAgcReset, value));
}

NURVO_RESULT DemodSvcClient::TuningModeSet(int mode)
{
    return SimpleRequest(ValueRequest(CmdTuningMode, mode));
}

NURVO_RESULT DemodSvcClient::StatsModeSet(int mode1, int mode2)
{
    Bytes request = Request(12, CmdStatsMode);
    Put32(request, 4, static_cast<uint32_t>(mode1));
    Put32(request, 8, static_cast<uint32_t>(mode2));
    return SimpleRequest(request);
}

// The frequency sits at offset 8, with bytes 4 to 7 left zero, and the four 32-bit parameters
// follow from 16 to 31.
NURVO_RESULT DemodSvcClient::Tune(int64_t frequencyHz, int modType, int parXtra0, int parXtra1,
                                  int parXtra2)
{
    Bytes request = Request(32, CmdTune);
    Put64(request, 8, static_cast<uint64_t>(frequencyHz));
    Put32(request, 16, static_cast<uint32_t>(modType));
    Put32(request, 20, static_cast<uint32_t>(parXtra0));
    Put32(request, 24, static_cast<uint32_t>(parXtra1));
    Put32(request, 28, static_cast<uint32_t>(parXtra2));
    return SimpleRequest(request);
}

// replyLength is the room in reply on entry and the number of bytes copied on return. On
// NURVO_E_BUF_TOO_SMALL and on failed exchanges both reply and replyLength are left unchanged.
NURVO_RESULT DemodSvcClient::LnbDiseqcMessageSend(const uint8_t* message, int messageLength,
                                                  uint8_t* reply, int& replyLength)
{
    // The upper limit keeps 12 + messageLength within int, the type in which the request length is
    // passed on.
    if (messageLength < 0 || (message == nullptr && messageLength > 0)
        || messageLength > INT_MAX - 12)
        return NURVO_E_INVALID_ARG;
    // Without a buffer nothing can be copied back.
    const int capacity = reply != nullptr ? replyLength : 0;
    Bytes request = Request(12 + static_cast<size_t>(messageLength), CmdDiseqc);
    Put32(request, 4, static_cast<uint32_t>(replyLength));
    Put32(request, 8, static_cast<uint32_t>(messageLength));
    if (messageLength > 0)
        memcpy(&request[12], message, static_cast<size_t>(messageLength));
    ReplyBuffer answer;
    if (!TransferSvcMsg(request.data(), static_cast<int>(request.size()), answer.m_pData,
                        answer.m_Length)
        || answer.m_Length <= 11)
        return NURVO_E_INTERNAL;
    // The count must agree with the bytes received: a 15-byte answer needs a count of 3. After
    // this test, the copy below cannot read past the answer.
    const int32_t n = GetInt(answer.m_pData + 8);
    if (n < 0 || n != answer.m_Length - 12)
        return NURVO_E_INTERNAL;
    const NURVO_RESULT result = Get32(answer.m_pData + 4);
    // Returns before the copy, so reply may be null when the answer holds no data.
    if (n == 0)
    {
        replyLength = 0;
        return result;
    }
    // Takes precedence over the service's own result. With a null reply the capacity is 0, so any
    // data ends here.
    if (n > capacity)
        return NURVO_E_BUF_TOO_SMALL;
    memcpy(reply, answer.m_pData + 12, static_cast<size_t>(n));
    replyLength = n;
    return result;
}

// Leaves m_BsCallback set, so progress events that still arrive after the cancel reach the
// callback. Unlike SimpleRequest, it accepts replies longer than 8 bytes.
NURVO_RESULT DemodSvcClient::BlindScanCancel()
{
    ReplyBuffer reply;
    const Bytes request = Request(4, CmdBlindScanCancel);
    if (!TransferSvcMsg(request.data(), 4, reply.m_pData, reply.m_Length)
        || reply.m_Length < ResultReply)
        return NURVO_E_INTERNAL;
    return Get32(reply.m_pData + 4);
}

NURVO_RESULT DemodSvcClient::SpectrumScanCancel()
{
    ReplyBuffer reply;
    const Bytes request = Request(4, CmdSpectrumScanCancel);
    if (!TransferSvcMsg(request.data(), 4, reply.m_pData, reply.m_Length)
        || reply.m_Length < ResultReply)
        return NURVO_E_INTERNAL;
    return Get32(reply.m_pData + 4);
}

//-----------------------------------------------------------------------------
// XML requests

namespace {

// Appends a parameter document to `xml`.
void AppendInt(std::wstring& xml, const wchar_t* name, int value)
{
    // Each value becomes a document of its own, so a request is a run of top-level elements placed
    // one after another.
    std::wstring one;
    IntParToXml(name, value, one);
    xml += one;
}

void AppendInt64(std::wstring& xml, const wchar_t* name, int64_t value)
{
    std::wstring one;
    Int64ParToXml(name, value, one);
    xml += one;
}

// Reads a record's document from a get request's text.
template <class R>
NURVO_RESULT ReadRecord(NURVO_RESULT requestResult, const std::wstring& text, R& record)
{
    // A failed request leaves the record untouched.
    if (NurvoFailed(requestResult))
        return requestResult;
    return record.FromXml(text);
}

} // namespace

// The text is passed by reference, so ReadRecord sees what XmlGet stored in it, whichever argument
// is evaluated first. The stream selection getters rely on the same thing.
NURVO_RESULT DemodSvcClient::ControlGet(KyDemodPars& pars)
{
    std::wstring text;
    return ReadRecord(XmlGet(CmdParsGet, std::wstring(), text), text, pars);
}

// Parameters that cannot be written as XML are reported before anything is sent.
NURVO_RESULT DemodSvcClient::ControlSet(KyDemodPars& pars)
{
    std::wstring xml;
    NURVO_RESULT result = pars.ToXml(xml);
    if (NurvoFailed(result))
        return result;
    return XmlSet(CmdParsSet, xml);
}

NURVO_RESULT DemodSvcClient::Tune(int64_t frequencyHz, KyDemodPars& pars)
{
    std::wstring doc;
    NURVO_RESULT result = pars.ToXml(doc);
    if (NurvoFailed(result))
        return result;
    std::wstring xml;
    AppendInt64(xml, L"FreqHz", frequencyHz);
    // The frequency element goes in front of the parameter document.
    return XmlSet(CmdTunePars, xml + doc);
}

// Asks for several statistics in one request and copies the answers back by position. The caller's
// array gets answers only after the reply has passed its checks; until then, only entries without
// an XML form are changed.
NURVO_RESULT DemodSvcClient::GetStatistics(int count, KyStatistic* stats)
{
    if (count < 0 || (stats == nullptr && count > 0))
        return NURVO_E_INVALID_ARG;
    // Entries without an XML form stay unanswered; the others are asked for.
    std::vector<int> sent;
    std::wstring xml;
    for (int i = 0; i < count; i++)
    {
        std::wstring one;
        if (NurvoFailed(stats[i].ToXml(one)))
        {
            stats[i].m_NurvoResult = NURVO_E_NOT_SUPPORTED;
            continue;
        }
        // Remembers where each answer belongs: if the second of three entries has no XML form,
        // sent is {0, 2} and answers[1] goes to stats[2].
        sent.push_back(i);
        xml += one;
    }
    // Also covers a count of 0. The call succeeds, and entries that could not be asked for carry
    // NURVO_E_NOT_SUPPORTED themselves.
    if (sent.empty())
        return NURVO_OK;
    std::wstring text;
    NURVO_RESULT result = XmlGet(CmdStatistics, xml, text);
    if (NurvoFailed(result))
        return result;
    std::unique_ptr<KyStatistic[]> answers(new (std::nothrow) KyStatistic[sent.size()]);
    if (!answers)
        return NURVO_E_OUT_OF_MEM;
    // Passed in as the size of the array and compared afterwards as the number of answers read.
    int read = static_cast<int>(sent.size());
    KyStatistic* array = answers.get();
    result = KyStatistic::FromXml(text, array, read);
    if (NurvoFailed(result))
        return result;
    // With a different number of answers, matching by position would assign values to the wrong
    // entries.
    if (read != static_cast<int>(sent.size()))
        return NURVO_E_INTERNAL;
    for (size_t j = 0; j < sent.size(); j++)
        stats[sent[j]] = answers[j];
    return result;
}

NURVO_RESULT DemodSvcClient::GetSupportedStatistics(int& count, KyStatistic* stats)
{
    if (count < 0)
        return NURVO_E_INVALID_ARG;
    std::wstring xml;
    IntParToXml(L"Count", count, xml);
    std::wstring text;
    NURVO_RESULT result = XmlGet(CmdSupportedStatistics, xml, text);
    if (NurvoFailed(result))
        return result;
    if (stats != nullptr)
        return KyStatistic::FromXml(text, stats, count);
    // Without an array only the number is wanted.
    KyStatistic* counted = nullptr;
    result = KyStatistic::FromXml(text, counted, count);
    // Whatever array FromXml left here belongs to this method, so it is freed before the result is
    // returned, on failure too; delete[] accepts null.
    delete[] counted;
    return result;
}

NURVO_RESULT DemodSvcClient::StreamSelGet(KyDvbC2StreamSelPars& pars)
{
    std::wstring text;
    return ReadRecord(XmlGet(CmdC2SelGet, std::wstring(), text), text, pars);
}

NURVO_RESULT DemodSvcClient::StreamSelGet(KyDvbT2StreamSelPars& pars)
{
    std::wstring text;
    return ReadRecord(XmlGet(CmdT2SelGet, std::wstring(), text), text, pars);
}

NURVO_RESULT DemodSvcClient::StreamSelGet(KyDvbS2StreamSelPars& pars)
{
    std::wstring text;
    return ReadRecord(XmlGet(CmdS2SelGet, std::wstring(), text), text, pars);
}

NURVO_RESULT DemodSvcClient::StreamSelGet(std::vector<KyStreamSelPars>& list)
{
    std::wstring text;
    NURVO_RESULT result = XmlGet(CmdStreamList, std::wstring(), text);
    if (NurvoFailed(result))
        return result;
    // Cleared only after the request succeeded, so a failed request leaves the caller's list as it
    // was.
    list.clear();
    return KyStreamSelPars::FromXml(text, list);
}

namespace {

template <class R>
NURVO_RESULT RecordDoc(R& record, std::wstring& xml)
{
    return record.ToXml(xml);
}

} // namespace

// The setters below share this pattern: a record that fails to convert is reported and no request
// goes out.
NURVO_RESULT DemodSvcClient::StreamSelSet(KyDvbC2StreamSelPars& pars)
{
    std::wstring xml;
    NURVO_RESULT result = RecordDoc(pars, xml);
    return NurvoFailed(result) ? result : XmlSet(CmdC2SelSet, xml);
}

NURVO_RESULT DemodSvcClient::StreamSelSet(KyDvbT2StreamSelPars& pars)
{
    std::wstring xml;
    NURVO_RESULT result = RecordDoc(pars, xml);
    return NurvoFailed(result) ? result : XmlSet(CmdT2SelSet, xml);
}

NURVO_RESULT DemodSvcClient::StreamSelSet(KyDvbS2StreamSelPars& pars)
{
    std::wstring xml;
    NURVO_RESULT result = RecordDoc(pars, xml);
    return NurvoFailed(result) ? result : XmlSet(CmdS2SelSet, xml);
}

NURVO_RESULT DemodSvcClient::OpenStream(KyStreamSelPars& pars)
{
    std::wstring xml;
    NURVO_RESULT result = RecordDoc(pars, xml);
    return NurvoFailed(result) ? result : XmlSet(CmdOpenStream, xml);
}

NURVO_RESULT DemodSvcClient::CloseStream(long streamId)
{
    // The identifier travels as 32 bits: a longer one would close another
    // stream.
    const long long id = streamId;
    // Accepts what fits 32 bits, signed or unsigned. The comparison is made in long long so that
    // it also holds where long has only 32 bits.
    if (id < INT32_MIN || id > static_cast<long long>(UINT32_MAX))
        return NURVO_E_INVALID_ARG;
    std::wstring xml;
    // Identifiers above INT32_MAX go out as negative numbers with the same bits: 4294967295 is
    // sent as -1.
    AppendInt(xml, L"StreamId", static_cast<int>(static_cast<uint32_t>(id)));
    return XmlSet(CmdCloseStream, xml);
}

NURVO_RESULT DemodSvcClient::Equalise(int setting)
{
    std::wstring xml;
    AppendInt(xml, L"EqualiserSetting", setting);
    return XmlSet(CmdEqualise, xml);
}

NURVO_RESULT DemodSvcClient::StatisticsPollingEnable(bool enable)
{
    std::wstring xml;
    AppendInt(xml, L"Enable", enable ? 1 : 0);
    return XmlSet(CmdPolling, xml);
}

// frequencyHz is written only when the reply contains a FreqHz element with text.
NURVO_RESULT DemodSvcClient::TunerFrequencyGet(int64_t& frequencyHz, int tunerId)
{
    std::wstring xml;
    AppendInt(xml, L"TunerId", tunerId);
    std::wstring text;
    NURVO_RESULT result = XmlGet(CmdTunerFreqGet, xml, text);
    if (NurvoFailed(result))
        return result;
    return Int64ParFromXml(text, L"FreqHz", frequencyHz);
}

NURVO_RESULT DemodSvcClient::TunerFrequencySet(int64_t frequencyHz, int tunerId)
{
    std::wstring xml;
    AppendInt64(xml, L"FreqHz", frequencyHz);
    AppendInt(xml, L"TunerId", tunerId);
    return XmlSet(CmdTunerFreqSet, xml);
}

NURVO_RESULT DemodSvcClient::GetAttribute(int attributeId, int& value)
{
    std::wstring xml;
    // Names the port in the request itself, in the stored form that is one higher than the port
    // given to Init.
    AppendInt(xml, L"Port", m_PortNumber);
    AppendInt(xml, L"AttributeId", attributeId);
    std::wstring text;
    NURVO_RESULT result = XmlGet(CmdAttribute, xml, text);
    if (NurvoFailed(result))
        return result;
    return IntParFromXml(text, L"Value", value);
}

// Succeeds only when the reply holds exactly numPoints points. On a mismatch the array may already
// be partly overwritten, so its contents count only on success.
NURVO_RESULT DemodSvcClient::ConstellationPointsGet(int numPoints, KyConstelPoint* points,
                                                    int streamId)
{
    if (numPoints < 0 || (points == nullptr && numPoints > 0))
        return NURVO_E_INVALID_ARG;
    std::wstring xml;
    AppendInt(xml, L"NumPoints", numPoints);
    AppendInt(xml, L"StreamId", streamId);
    std::wstring text;
    NURVO_RESULT result = XmlGet(CmdConstellation, xml, text);
    if (NurvoFailed(result))
        return result;
    Markup doc;
    if (!doc.SetDoc(text))
        return NURVO_E_INTERNAL;
    int found = 0;
    while (doc.FindElem(L"KyConstPoint"))
    {
        // Tested before the write, so a reply with too many points cannot run past the caller's
        // array.
        if (found == numPoints)
            return NURVO_E_INTERNAL;
        points[found].m_X = static_cast<int>(wcstol(doc.Attrib(L"X").c_str(), nullptr, 10));
        points[found].m_Y = static_cast<int>(wcstol(doc.Attrib(L"Y").c_str(), nullptr, 10));
        found++;
    }
    return found == numPoints ? result : NURVO_E_INTERNAL;
}

//-----------------------------------------------------------------------------
// Scans

namespace {

// Sends a scan's request; the callback is cleared when the service did not
// start the scan. It is stored before the request goes out: the service may
// report the first steps before its reply arrives.
template <class Callback, class Send>
NURVO_RESULT StartScan(Send send, std::recursive_mutex& lock, Callback& stored, void*& storedOpaque,
                       Callback callback, void* opaque)
{
    {
        // Callback and opaque pointer change together, so an event never pairs one with the
        // other's predecessor. The lock is released before the request goes out, because the event
        // thread needs it to deliver progress while the reply is still pending.
        std::lock_guard<std::recursive_mutex> hold(lock);
        stored = callback;
        storedOpaque = opaque;
    }
    const NURVO_RESULT result = send();
    if (NurvoFailed(result))
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        stored = nullptr;
        storedOpaque = nullptr;
        return result;
    }
    // Results that are not failures are all reported as NURVO_OK.
    return NURVO_OK;
}

void AppendRange(std::wstring& xml, int64_t freqStepHz, int64_t startFreqHz, int64_t endFreqHz)
{
    AppendInt64(xml, L"StartFreqHz", startFreqHz);
    AppendInt64(xml, L"FreqHzSteps", freqStepHz);
    AppendInt64(xml, L"EndFreqHz", endFreqHz);
}

} // namespace

// Returns once the service has answered the request; progress reaches the callback on the event
// thread, possibly before this call returns. The opaque pointer must therefore stay valid for as
// long as events can arrive, not just for this call.
NURVO_RESULT DemodSvcClient::BlindScan(KyBsProgressCallback callback, void* opaque,
                                       const KyDemodPars& pars, int64_t freqStepHz,
                                       int64_t startFreqHz, int64_t endFreqHz)
{
    // Progress comes over the event pipe, so without that connection the scan is refused before
    // anything is sent.
    if (m_pEventConnection.load() == nullptr)
        return NURVO_E_INTERNAL;
    KyDemodPars copy = pars;
    std::wstring xml;
    NURVO_RESULT result = copy.ToXml(xml);
    if (NurvoFailed(result))
        return result;
    AppendRange(xml, freqStepHz, startFreqHz, endFreqHz);
    // The lambda captures xml by reference, which holds because StartScan calls it before
    // returning.
    return StartScan([&] { return XmlSet(CmdBlindScan, xml); }, m_ScanLock, m_BsCallback, m_pBsOpaque,
                     callback, opaque);
}

// Follows the same course as BlindScan, with its own callback slot, so starting one kind of scan
// does not replace the other's callback.
NURVO_RESULT DemodSvcClient::SpectrumScan(KySpsProgressCallback callback, void* opaque,
                                          int scanType, int64_t freqStepHz, int64_t startFreqHz,
                                          int64_t endFreqHz)
{
    if (m_pEventConnection.load() == nullptr)
        return NURVO_E_INTERNAL;
    std::wstring xml;
    AppendInt(xml, L"ScanType", scanType);
    AppendRange(xml, freqStepHz, startFreqHz, endFreqHz);
    return StartScan([&] { return XmlSet(CmdSpectrumScan, xml); }, m_ScanLock, m_SpsCallback, m_pSpsOpaque,
                     callback, opaque);
}
