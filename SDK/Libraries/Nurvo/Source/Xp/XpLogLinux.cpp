/*
 * Prints debug lines to standard output and forwards event records to the system log. A record
 * arrives as an id with arguments: the store given to EventLogOpen supplies the priority and the
 * format, and the arguments fill that format. EventLog therefore drops every record until a store
 * has been set.
 */
#include "Xp/XpLogLinux.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <syslog.h>

IXpLog* Xp::NewLog()
{
    return new (std::nothrow) XpLogLinux();
}

XpLogLinux::XpLogLinux()
    : m_pStore(nullptr)
    , m_Ident()
{
}

XpLogLinux::~XpLogLinux() = default;

void XpLogLinux::DbgLog(LogLevel level, LogLevel threshold, const char* file, unsigned line,
                        const char* format, va_list args)
{
    // A level equal to the threshold is still printed.
    if (level < threshold)
        return;
    // One locked stretch per line, so that lines of several threads do not mix.
    flockfile(stdout);
    std::printf("[%s, line %u] ", file != nullptr ? file : "", line);
    if (format != nullptr)
        std::vprintf(format, args);
    std::putchar('\n');
    // Flushed before the stream is unlocked, so a finished line does not linger in the buffer if
    // the process dies.
    std::fflush(stdout);
    funlockfile(stdout);
}

NURVO_RESULT XpLogLinux::DbgPrint(const char* text)
{
    if (text == nullptr)
        return NURVO_E_INVALID_ARG;
    std::fputs(text, stdout);
    std::fflush(stdout);
    return NURVO_OK;
}

NURVO_RESULT XpLogLinux::EventLogOpen(const char* name, IXpEventLogStore* store)
{
    if (store == nullptr)
        return NURVO_E_INVALID_ARG;
    m_pStore = store;
    // Filled before openlog, which keeps the pointer. Names longer than 127 characters are cut,
    // and a null name becomes an empty identity.
    std::snprintf(m_Ident, sizeof(m_Ident), "%s", name != nullptr ? name : "");
    openlog(m_Ident, 0, LOG_DAEMON);
    return NURVO_OK;
}

void XpLogLinux::EventLog(int id, int /*count*/, va_list args)
{
    int priority = 0;
    const char* format = nullptr;
    // An id the store does not know, or one without a format, is dropped silently, since the
    // caller gets no result.
    if (m_pStore == nullptr || !m_pStore->GetEventLogMessage(id, priority, format)
        || format == nullptr)
        return;
    // LOG_PRI keeps the low three bits, so the store's value cannot alter the facility: 27 becomes
    // 3, still under LOG_DAEMON.
    vsyslog(LOG_MAKEPRI(LOG_DAEMON, LOG_PRI(priority)), format, args);
}

NURVO_RESULT XpLogLinux::EventLogClose()
{
    closelog();
    return NURVO_OK;
}
