// Log back-end on Windows: debug lines to an attached debugger, event records
// to the Windows event log.
#ifndef NURVO_XP_XPLOGWINDOWS_H
#define NURVO_XP_XPLOGWINDOWS_H

#include "Xp/Xp.h"
#include "Xp/XpMutexWindows.h"

class XpLogWindows : public IXpLog
{
public:
    XpLogWindows();
    ~XpLogWindows() override;
    XpLogWindows(const XpLogWindows&) = delete;
    XpLogWindows& operator=(const XpLogWindows&) = delete;

    void DbgLog(LogLevel level, LogLevel threshold, const char* file, unsigned line,
                const char* format, va_list args) override;
    NURVO_RESULT DbgPrint(const char* text) override;
    // The message store is a Linux matter: giving one is refused.
    NURVO_RESULT EventLogOpen(const char* name, IXpEventLogStore* store) override;
    void EventLog(int id, int count, va_list args) override;
    NURVO_RESULT EventLogClose() override;

private:
    char m_Line[1000];
    char m_Source[100];         // event-source name
    XpCritSecWindows m_Lock;    // serialises the debug lines
};

#endif // NURVO_XP_XPLOGWINDOWS_H
