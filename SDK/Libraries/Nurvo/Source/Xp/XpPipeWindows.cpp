/*
 * Carries messages between local processes over one duplex named pipe, with overlapped I/O so that
 * a waiting call can be stopped or timed out. A listener's WaitConnection makes a pipe instance,
 * waits for a client and hands the instance to a new server-end connection, while a client gets
 * its end through Connect. From then on both ends share the same Read and Write, which start an
 * operation and leave its completion, time-out or stop to FinishIo. Each object has one overlapped
 * block, so it can have a single operation under way at a time. Init must succeed before a
 * listener waits, whereas Connect makes missing events itself.
 */
#include "Xp/XpPipeWindows.h"

#include "Xp/XpSecurityWindows.h"
#include "Xp/XpUtil.h"

#include <new>

// Null when memory runs out, since the allocation does not throw.
IXpPipeConnection* Xp::NewPipeConnection()
{
    return new (std::nothrow) XpPipeConnectionWindows();
}

IXpPipeListener* Xp::NewPipeListener()
{
    return new (std::nothrow) XpPipeListenerWindows();
}

namespace {

// Nine characters once the escapes are resolved; both ends put it before the name, so equal names
// meet at the same pipe.
const char* const PipePrefix = "\\\\.\\pipe\\";
// Equal to INFINITE, so it can be passed to the Windows wait functions unchanged.
const DWORD NoTimeLimit = 0xFFFFFFFF;

} // namespace

//-----------------------------------------------------------------------------
// Base

XpPipeBaseWindows::XpPipeBaseWindows()
    : m_StopEvent(nullptr)
    , m_Overlapped()
{
}

XpPipeBaseWindows::~XpPipeBaseWindows()
{
    CloseEvents();
}

// Can be called repeatedly: events that exist are kept. The overlapped event is manual-reset
// because both the wait and GetOverlappedResult look at it, so the first must not consume the
// signal. The stop event resets itself when a wait takes it.
bool XpPipeBaseWindows::CreateEvents()
{
    const bool madeOverlapped = m_Overlapped.hEvent == nullptr;
    if (madeOverlapped)
        m_Overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_Overlapped.hEvent == nullptr)
        return false;
    if (m_StopEvent == nullptr)
        m_StopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Undo what this call made, but leave an overlapped event from an earlier call alone.
    if (m_StopEvent == nullptr && madeOverlapped)
    {
        CloseHandle(m_Overlapped.hEvent);
        m_Overlapped.hEvent = nullptr;
    }
    return m_StopEvent != nullptr;
}

// The handles are nulled so that a second call does nothing and CreateEvents can make them anew.
void XpPipeBaseWindows::CloseEvents()
{
    if (m_StopEvent != nullptr)
        CloseHandle(m_StopEvent);
    m_StopEvent = nullptr;
    if (m_Overlapped.hEvent != nullptr)
        CloseHandle(m_Overlapped.hEvent);
    m_Overlapped.hEvent = nullptr;
}

NURVO_RESULT XpPipeBaseWindows::FinishIo(HANDLE pipe, DWORD timeoutMs, DWORD& bytes,
                                         bool* moreData)
{
    // When both events are set, the wait reports the lower index, so an operation that has
    // finished wins over a stop.
    HANDLE events[2] = {m_Overlapped.hEvent, m_StopEvent};
    const DWORD answer = WaitForMultipleObjects(2, events, FALSE, timeoutMs);
    NURVO_RESULT result = NURVO_OK;
    if (answer != WAIT_OBJECT_0)
    {
        // The buffer must not be written after the caller has it back.
        CancelIo(pipe);
        result = answer == WAIT_TIMEOUT ? NURVO_E_TIMEOUT
                 : answer == WAIT_OBJECT_0 + 1 ? NURVO_E_CANCELLED : NURVO_E_INTERNAL;
    }
    bytes = 0;
    // Waiting here (TRUE) is what makes the cancel complete: until then the system may still write
    // to the buffer and to m_Overlapped. A time-out or stop is reported even if the operation
    // finished in the meantime.
    const BOOL done = GetOverlappedResult(pipe, &m_Overlapped, &bytes, TRUE);
    if (result != NURVO_OK)
        return result;
    if (!done)
    {
        // ERROR_MORE_DATA means the buffer was filled and the message goes on. A caller that
        // passes no moreData, as Write does, gets it as a failure.
        if (moreData == nullptr || GetLastError() != ERROR_MORE_DATA)
            return NURVO_E_INTERNAL;
        *moreData = true;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Connection

XpPipeConnectionWindows::XpPipeConnectionWindows()
    : m_Server(false)
    , m_Pipe(INVALID_HANDLE_VALUE)
    , m_Stopped(false)
{
}

// Takes over the handle: Close, and so the destructor, disconnects and closes it. Init must follow
// before any I/O, because the events do not exist yet.
XpPipeConnectionWindows::XpPipeConnectionWindows(HANDLE serverPipe)
    : m_Server(true)
    , m_Pipe(serverPipe)
    , m_Stopped(false)
{
}

// Runs before the base destructor, so the pipe is closed while the events still exist.
XpPipeConnectionWindows::~XpPipeConnectionWindows()
{
    Close();
}

NURVO_RESULT XpPipeConnectionWindows::Init()
{
    const bool hadStop = m_StopEvent != nullptr;
    if (!CreateEvents())
        return NURVO_E_INTERNAL;
    // A StopIo from earlier use may have left the event set, which would cancel the first
    // operation. A newly made event starts unset.
    if (hadStop)
        ResetEvent(m_StopEvent);
    m_Stopped = false;
    return NURVO_OK;
}

NURVO_RESULT XpPipeConnectionWindows::Connect(const char* name)
{
    if (m_Pipe != INVALID_HANDLE_VALUE)
        return NURVO_E_IN_USE;
    if (name == nullptr)
        return NURVO_E_INVALID_ARG;
    char path[MAX_PATH];
    const NURVO_RESULT result = XpUtil::Sprintf(path, sizeof(path), "%s%s", PipePrefix, name);
    if (result != NURVO_OK)
        return result;
    if (m_StopEvent == nullptr && !CreateEvents())
        return NURVO_E_INTERNAL;
    // Overlapped like the server end, so that StopIo and the time-outs end a
    // read or write that waits.
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // WaitNamedPipeA reserves nothing: another client can take the free instance before
    // CreateFileA runs, hence the repeated tries. With a busy pipe each round waits up to 1000 ms;
    // an error other than ERROR_PIPE_BUSY ends the loop at once.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        pipe = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY
            || !WaitNamedPipeA(path, 1000))
            break;
    }
    if (pipe == INVALID_HANDLE_VALUE)
        return NURVO_E_NOT_FOUND;
    // Messages stay whole: a read ends at the end of a message.
    DWORD mode = PIPE_READMODE_MESSAGE;
    // A client handle starts in byte-read mode even when the pipe was created with message type.
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    m_Pipe = pipe;
    // A client end must not call DisconnectNamedPipe in Close.
    m_Server = false;
    return NURVO_OK;
}

NURVO_RESULT XpPipeConnectionWindows::ReadSome(char* buffer, unsigned size, DWORD timeoutMs,
                                               DWORD& bytes, bool& moreData)
{
    bytes = 0;
    moreData = false;
    // The event may still be set from the previous operation, and FinishIo would then take this
    // one for finished.
    ResetEvent(m_Overlapped.hEvent);
    if (!ReadFile(m_Pipe, buffer, size, nullptr, &m_Overlapped))
    {
        const DWORD error = GetLastError();
        // Neither error is a failure: the read is either still running or has filled the buffer
        // with part of a message. FinishIo sorts out both.
        if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA)
            return NURVO_E_INTERNAL;
    }
    return FinishIo(m_Pipe, timeoutMs, bytes, &moreData);
}

// Discards what was waiting at the time of the peek; messages that arrive later stay. With
// messages of 30 and 150 bytes, waiting starts at 180 and the reads take 30, 100 and 50, because a
// read stops at the end of a message.
NURVO_RESULT XpPipeConnectionWindows::ClearRx()
{
    if (m_Pipe == INVALID_HANDLE_VALUE)
        return NURVO_E_NOT_INITIALIZED;
    DWORD waiting = 0;
    if (!PeekNamedPipe(m_Pipe, nullptr, 0, nullptr, &waiting, nullptr))
        return NURVO_OK;
    char piece[100];
    while (waiting > 0)
    {
        DWORD bytes = 0;
        bool moreData = false;
        const unsigned size = waiting < sizeof(piece) ? waiting : sizeof(piece);
        // A read of 0 bytes would not lower the count, so it ends the loop too.
        if (ReadSome(piece, size, 0, bytes, moreData) != NURVO_OK || bytes == 0)
            break;
        waiting -= bytes < waiting ? bytes : waiting;
    }
    return NURVO_OK;
}

NURVO_RESULT XpPipeConnectionWindows::Write(const char* data, unsigned size, unsigned timeoutMs)
{
    if (m_Pipe == INVALID_HANDLE_VALUE)
        return NURVO_E_NOT_INITIALIZED;
    // The flag refuses calls made after a stop, when the event may already have been consumed by
    // an earlier wait.
    if (m_Stopped)
        return NURVO_E_CANCELLED;
    ResetEvent(m_Overlapped.hEvent);
    if (!WriteFile(m_Pipe, data, size, nullptr, &m_Overlapped)
        && GetLastError() != ERROR_IO_PENDING)
        return NURVO_E_INTERNAL;
    DWORD bytes = 0;
    const NURVO_RESULT result = FinishIo(m_Pipe, timeoutMs, bytes, nullptr);
    if (result != NURVO_OK)
        return result;
    return bytes == size ? NURVO_OK : NURVO_E_COMMUNICATION;
}

// Succeeds when exactly size bytes arrive. With size 200, a message of 300 gives 200 and leaves
// 100 for the next call, while one of 50 is consumed and gives NURVO_E_COMMUNICATION.
NURVO_RESULT XpPipeConnectionWindows::Read(char* buffer, unsigned size, unsigned timeoutMs)
{
    if (m_Pipe == INVALID_HANDLE_VALUE)
        return NURVO_E_NOT_INITIALIZED;
    if (m_Stopped)
        return NURVO_E_CANCELLED;
    DWORD left = timeoutMs;
    if (timeoutMs != NoTimeLimit)
    {
        // Poll until data waits: the time-out bounds the wait for a message,
        // not its transfer.
        for (;;)
        {
            DWORD waiting = 0;
            if (!PeekNamedPipe(m_Pipe, nullptr, 0, nullptr, &waiting, nullptr))
                return NURVO_E_INTERNAL;
            if (waiting > 0)
                break;
            // Tested after the peek, so a time-out of 0 still reads data that is already there.
            if (left == 0)
                return NURVO_E_TIMEOUT;
            const DWORD before = GetTickCount();
            // Serves as the 1 ms pause between peeks and lets StopIo end it early.
            if (WaitForSingleObject(m_StopEvent, 1) == WAIT_OBJECT_0)
                return NURVO_E_CANCELLED;
            // Unsigned subtraction stays right when the tick count wraps. Ticks are coarse, so a
            // round may count as 0 or as some 16 ms; with 5 ms left, 16 elapsed gives 0 rather
            // than wrapping below it.
            const DWORD elapsed = GetTickCount() - before;
            left = elapsed >= left ? 0 : left - elapsed;
        }
    }
    DWORD bytes = 0;
    bool moreData = false;
    const NURVO_RESULT result = ReadSome(buffer, size, left, bytes, moreData);
    if (result != NURVO_OK)
        return result;
    // A longer message keeps its rest for the next read.
    return bytes == size ? NURVO_OK : NURVO_E_COMMUNICATION;
}

// The flag is set before the event, so a call woken by the event finds later calls already
// refused. The flag lasts until ResumeIo or Init.
NURVO_RESULT XpPipeConnectionWindows::StopIo()
{
    m_Stopped = true;
    if (m_StopEvent != nullptr)
        SetEvent(m_StopEvent);
    return NURVO_OK;
}

NURVO_RESULT XpPipeConnectionWindows::ResumeIo()
{
    if (m_Pipe == INVALID_HANDLE_VALUE)
        return NURVO_E_NOT_INITIALIZED;
    // Clear a stop signal that no wait consumed, or it would cancel the next operation.
    if (m_StopEvent != nullptr && !ResetEvent(m_StopEvent))
        return NURVO_E_INTERNAL;
    m_Stopped = false;
    return NURVO_OK;
}

// The events are kept, so the object can connect again. A repeated call does nothing.
void XpPipeConnectionWindows::Close()
{
    if (m_Pipe == INVALID_HANDLE_VALUE)
        return;
    // Disconnecting the server end drops data the client has not read yet.
    if (m_Server)
        DisconnectNamedPipe(m_Pipe);
    CloseHandle(m_Pipe);
    m_Pipe = INVALID_HANDLE_VALUE;
}

bool XpPipeConnectionWindows::CleanupOrphanPipe(const char* /*name*/, int /*pid*/)
{
    return true;    // a pipe ends with its last handle: nothing is left behind
}

//-----------------------------------------------------------------------------
// Listener

XpPipeListenerWindows::XpPipeListenerWindows()
    : m_Initialized(false)
    , m_Path()
    , m_CreatedEvent(nullptr)
{
}

XpPipeListenerWindows::~XpPipeListenerWindows()
{
    if (m_CreatedEvent != nullptr)
        CloseHandle(m_CreatedEvent);
}

// m_Initialized is set last, so a failed call can be repeated. The 100-byte path holds the prefix,
// up to 90 characters of name and the terminator.
NURVO_RESULT XpPipeListenerWindows::Init(const char* name)
{
    if (m_Initialized)
        return NURVO_E_IN_USE;
    if (name == nullptr)
        return NURVO_E_INVALID_ARG;
    const NURVO_RESULT result = XpUtil::Sprintf(m_Path, sizeof(m_Path), "%s%s", PipePrefix, name);
    if (result != NURVO_OK)
    {
        m_Path[0] = '\0';
        return result;
    }
    if (!CreateEvents())
        return NURVO_E_INTERNAL;
    m_CreatedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_CreatedEvent == nullptr)
    {
        CloseEvents();
        return NURVO_E_INTERNAL;
    }
    m_Initialized = true;
    return NURVO_OK;
}

// Makes a fresh pipe instance per call and blocks until a client connects or StopWaiting is
// called. On success the caller gets a connection that is ready for I/O; otherwise connection
// stays null.
NURVO_RESULT XpPipeListenerWindows::WaitConnection(IXpPipeConnection*& connection)
{
    connection = nullptr;
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    XpObjectSecurity security(FILE_GENERIC_READ | FILE_GENERIC_WRITE, false);
    if (security.Get() == nullptr)
        return NURVO_E_INTERNAL;
    HANDLE pipe = CreateNamedPipeA(m_Path, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, security.Get());
    if (pipe == INVALID_HANDLE_VALUE)
        return NURVO_E_INTERNAL;
    ResetEvent(m_Overlapped.hEvent);
    bool early = false;         // a client came before the connect
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (ConnectNamedPipe(pipe, &m_Overlapped))
            break;      // completes through the event
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED)
        {
            // No overlapped operation was started in this case, so the event is set by hand and
            // the result must not be asked for later.
            early = true;
            SetEvent(m_Overlapped.hEvent);
            break;
        }
        if (error == ERROR_IO_PENDING)
            break;
        // A client came and left: once more on a clean instance.
        if (error == ERROR_NO_DATA && attempt == 0 && DisconnectNamedPipe(pipe))
            continue;
        CloseHandle(pipe);
        return NURVO_E_INTERNAL;
    }
    // Set once the instance exists and its connect is under way. Nothing resets it, so later
    // WaitPipeCreated calls return at once.
    SetEvent(m_CreatedEvent);
    HANDLE events[2] = {m_Overlapped.hEvent, m_StopEvent};
    const DWORD answer = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (answer != WAIT_OBJECT_0)
    {
        if (!early)
        {
            // The pending connect uses m_Overlapped, so it has to be over before the block is used
            // again.
            CancelIo(pipe);
            DWORD ignored = 0;
            GetOverlappedResult(pipe, &m_Overlapped, &ignored, TRUE);
        }
        CloseHandle(pipe);
        return answer == WAIT_OBJECT_0 + 1 ? NURVO_E_CANCELLED : NURVO_E_INTERNAL;
    }
    DWORD bytes = 0;
    if (!early && !GetOverlappedResult(pipe, &m_Overlapped, &bytes, FALSE))
    {
        CloseHandle(pipe);
        return NURVO_E_INTERNAL;
    }
    XpPipeConnectionWindows* end = new (std::nothrow) XpPipeConnectionWindows(pipe);
    if (end == nullptr)
    {
        CloseHandle(pipe);
        return NURVO_E_OUT_OF_MEM;
    }
    // From here the connection owns the pipe, so deleting it on failure also closes the handle.
    // Its events are its own, separate from the listener's.
    const NURVO_RESULT result = end->Init();
    if (result != NURVO_OK)
    {
        delete end;
        return result;
    }
    connection = end;
    return NURVO_OK;
}

// The event is set by WaitConnection alone, which therefore has to run on another thread or have
// run before.
NURVO_RESULT XpPipeListenerWindows::WaitPipeCreated()
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return WaitForSingleObject(m_CreatedEvent, INFINITE) == WAIT_OBJECT_0 ? NURVO_OK
                                                                           : NURVO_E_INTERNAL;
}

// A signal sent while nobody waits is kept and cancels the next WaitConnection.
NURVO_RESULT XpPipeListenerWindows::StopWaiting()
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return SetEvent(m_StopEvent) ? NURVO_OK : NURVO_E_INTERNAL;
}
