// Log back-end on Linux: debug lines to standard output, event log to syslog.
#ifndef NURVO_XP_XPLOGLINUX_H
#define NURVO_XP_XPLOGLINUX_H

#include "Xp/Xp.h"

class XpLogLinux : public IXpLog
{
public:
    XpLogLinux();
    ~XpLogLinux() override;

    void DbgLog(LogLevel level, LogLevel threshold, const char* file, unsigned line,
                const char* format, va_list args) override;
    NURVO_RESULT DbgPrint(const char* text) override;
    NURVO_RESULT EventLogOpen(const char* name, IXpEventLogStore* store) override;
    void EventLog(int id, int count, va_list args) override;
    NURVO_RESULT EventLogClose() override;

private:
    IXpEventLogStore* m_pStore;
    // The system log keeps a pointer to its identity: it lives here, not in
    // the caller's text.
    char m_Ident[128];
};

#endif // NURVO_XP_XPLOGLINUX_H
