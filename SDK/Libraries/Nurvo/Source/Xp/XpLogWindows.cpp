/*
 * Sends debug lines to the debugger output and turns event ids into Windows event records. Debug
 * lines are assembled in one member buffer shared by the threads, so DbgLog holds the lock from
 * formatting until DbgPrint has passed the line on. EventLog registers and releases its source for
 * each record, which is why opening only stores the source name and closing has nothing to free.
 */
#include "Xp/XpLogWindows.h"

#include "Xp/XpUtil.h"

#include <cstring>
#include <new>
#include <vector>

IXpLog* Xp::NewLog()
{
    return new (std::nothrow) XpLogWindows();
}

XpLogWindows::XpLogWindows()
    : m_Line()
    , m_Source()
    , m_Lock()
{
    // Without this, Lock would answer NURVO_E_NOT_INITIALIZED and the line buffer would be
    // unguarded.
    m_Lock.Init();
}

XpLogWindows::~XpLogWindows() = default;

void XpLogWindows::DbgLog(LogLevel level, LogLevel threshold, const char* file, unsigned line,
                          const char* format, va_list args)
{
    CritSecAutoLock lock(&m_Lock);
    if (level < threshold)
        return;
    const int size = static_cast<int>(sizeof(m_Line));
    if (XpUtil::Sprintf(m_Line, size, "%s(%d): ", file != nullptr ? file : "",
                        static_cast<int>(line)) != NURVO_OK)
        return;
    // Message and line feed, each cut to what is left of the line.
    int used = static_cast<int>(std::strlen(m_Line));
    // _TRUNCATE cuts a long message and still terminates it, so the return value is not needed.
    // After a 20-character prefix, 979 characters of message fit in the 1000.
    if (format != nullptr && size - used > 1)
        _vsnprintf_s(m_Line + used, static_cast<size_t>(size - used), _TRUNCATE, format, args);
    used = static_cast<int>(std::strlen(m_Line));
    // A line that already fills all 999 characters goes out without a line feed, as there is no
    // room for one before the terminator.
    if (used < size - 1)
    {
        m_Line[used] = '\n';
        m_Line[used + 1] = '\0';
    }
    DbgPrint(m_Line);
}

NURVO_RESULT XpLogWindows::DbgPrint(const char* text)
{
    if (text == nullptr)
        return NURVO_E_INVALID_ARG;
    OutputDebugStringA(text);
    return NURVO_OK;
}

NURVO_RESULT XpLogWindows::EventLogOpen(const char* name, IXpEventLogStore* store)
{
    if (store != nullptr)
        return NURVO_E_INVALID_ARG;
    return XpUtil::Strcpy(m_Source, sizeof(m_Source), name != nullptr ? name : "");
}

void XpLogWindows::EventLog(int id, int count, va_list args)
{
    HANDLE source = RegisterEventSourceA(nullptr, m_Source);
    if (source == nullptr)
        return;
    // The severity field of Windows message identifiers: bits 31-30.
    static const WORD kTypes[] = {EVENTLOG_SUCCESS, EVENTLOG_INFORMATION_TYPE,
                                  EVENTLOG_WARNING_TYPE, EVENTLOG_ERROR_TYPE};
    // The two-bit mask keeps the index inside the four entries: 0xC0000005 gives 3, an error, and
    // 0x40000001 gives 1, information.
    const WORD type = kTypes[(static_cast<unsigned>(id) >> 30) & 3u];
    std::vector<const char*> texts;
    // Every variable argument must be a C string, whatever the id. The limit matches the WORD that
    // carries the number of strings: 65536 would wrap to 0.
    for (int i = 0; i < count && i < 0xFFFF; ++i)
        texts.push_back(va_arg(args, const char*));
    // The full id is passed, severity bits included. The strings are only borrowed, so they must
    // stay valid until this call returns.
    ReportEventA(source, type, 0, static_cast<DWORD>(id), nullptr,
                 static_cast<WORD>(texts.size()), 0, texts.empty() ? nullptr : texts.data(),
                 nullptr);
    DeregisterEventSource(source);
}

NURVO_RESULT XpLogWindows::EventLogClose()
{
    return NURVO_OK;
}
