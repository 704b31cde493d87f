// Local pipes on Windows: one duplex named pipe in message mode,
// "\\.\pipe\" followed by the pipe name.
#ifndef NURVO_XP_XPPIPEWINDOWS_H
#define NURVO_XP_XPPIPEWINDOWS_H

#include "Xp/Xp.h"

#include <windows.h>

// What a connection and a listener share: the stop event (automatic reset)
// and one overlapped block with a manual-reset event.
class XpPipeBaseWindows
{
public:
    XpPipeBaseWindows();
    ~XpPipeBaseWindows();
    XpPipeBaseWindows(const XpPipeBaseWindows&) = delete;
    XpPipeBaseWindows& operator=(const XpPipeBaseWindows&) = delete;

protected:
    // Creates the events that are missing; false when one cannot be made
    // (the overlapped event made by this call is closed again).
    bool CreateEvents();
    void CloseEvents();
    // Waits for the overlapped I/O started on pipe or for the stop event.
    // The I/O is over when it returns: a stop or time-out cancels it and
    // waits for the cancel. 0 with the byte count (moreData: the message
    // goes on), 4226 stopped, 4157 time-out, 4126 failure.
    NURVO_RESULT FinishIo(HANDLE pipe, DWORD timeoutMs, DWORD& bytes, bool* moreData);

    HANDLE m_StopEvent;
    OVERLAPPED m_Overlapped;
};

class XpPipeConnectionWindows : public IXpPipeConnection, public XpPipeBaseWindows
{
public:
    XpPipeConnectionWindows();
    // A server end over a connected pipe instance (owned from now on).
    explicit XpPipeConnectionWindows(HANDLE serverPipe);
    ~XpPipeConnectionWindows() override;

    NURVO_RESULT Init() override;
    NURVO_RESULT Connect(const char* name) override;
    NURVO_RESULT ClearRx() override;
    NURVO_RESULT Write(const char* data, unsigned size, unsigned timeoutMs) override;
    NURVO_RESULT Read(char* buffer, unsigned size, unsigned timeoutMs) override;
    NURVO_RESULT StopIo() override;
    NURVO_RESULT ResumeIo() override;
    void Close() override;
    bool CleanupOrphanPipe(const char* name, int pid) override;

private:
    // Reads at most size bytes of the next message; the count read.
    NURVO_RESULT ReadSome(char* buffer, unsigned size, DWORD timeoutMs, DWORD& bytes,
                          bool& moreData);

    bool m_Server;
    HANDLE m_Pipe;              // INVALID_HANDLE_VALUE while not connected
    volatile bool m_Stopped;
};

class XpPipeListenerWindows : public IXpPipeListener, public XpPipeBaseWindows
{
public:
    XpPipeListenerWindows();
    ~XpPipeListenerWindows() override;

    NURVO_RESULT Init(const char* name) override;
    NURVO_RESULT WaitConnection(IXpPipeConnection*& connection) override;
    NURVO_RESULT WaitPipeCreated() override;
    NURVO_RESULT StopWaiting() override;

private:
    bool m_Initialized;
    char m_Path[100];
    HANDLE m_CreatedEvent;      // manual reset: a first instance exists
};

#endif // NURVO_XP_XPPIPEWINDOWS_H
