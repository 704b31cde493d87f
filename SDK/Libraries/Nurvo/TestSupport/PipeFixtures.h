// Test fixtures for local pipes and the background service: a private pipe
// directory per test, a listener served in the background, and the stand-in
// service process with its transcript.
#ifndef NURVO_TESTSUPPORT_PIPEFIXTURES_H
#define NURVO_TESTSUPPORT_PIPEFIXTURES_H

#include "Xp/Xp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// Milliseconds since a point in time.
inline long long MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                 - start)
        .count();
}

// A fresh temporary directory for the pipes of one test, set as
// NURVO_PIPES_PATH (without a trailing slash) while the object lives; it is
// removed with everything in it at the end.
class TempPipeDir
{
public:
    TempPipeDir();
    ~TempPipeDir();
    TempPipeDir(const TempPipeDir&) = delete;
    TempPipeDir& operator=(const TempPipeDir&) = delete;

    // The directory that holds the pipe directory and the transcript.
    const std::string& Base() const { return m_Base; }
    // The pipe directory, ending in "/".
    std::string Pipes() const { return m_Base + "/pipes/"; }
    // Names of the files in the pipe directory, sorted.
    std::vector<std::string> PipeFiles() const;

private:
    std::string m_Base;
    bool m_HadOld;
    std::string m_Old;
};

// A listener of one pipe whose connections are accepted in the background.
class PipeServer
{
public:
    explicit PipeServer(const char* name);
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Starts waiting for the next connection.
    void Accept();
    // The connection accepted since Accept (null when the wait failed).
    std::unique_ptr<IXpPipeConnection> Accepted();
    // The result of the last wait.
    NURVO_RESULT Result() const { return m_Result; }
    IXpPipeListener& Listener() { return *m_pListener; }

private:
    std::unique_ptr<IXpPipeListener> m_pListener;
    std::future<IXpPipeConnection*> m_Accepted;
    std::atomic<NURVO_RESULT> m_Result;
};

// A connected client end and the server end the listener made for it.
struct PipePair
{
    std::unique_ptr<IXpPipeConnection> m_Client;
    std::unique_ptr<IXpPipeConnection> m_Server;
};

// Connects a new client end to the server's pipe `name`.
PipePair ConnectPair(PipeServer& server, const char* name);

// One message received by the stand-in (see SDK/Tools/ServiceStandIn).
struct TranscriptEntry
{
    std::string m_Pipe;
    int m_Length = 0;
    std::string m_Cmd;                  // decimal, empty for a message without one
    std::vector<std::wstring> m_Fields; // the fields after the command, unescaped

    // The document of a services request (empty when there is none).
    std::wstring Xml() const { return m_Fields.empty() ? std::wstring() : m_Fields[0]; }
};

// Runs `attach` again, up to `attempts` times in all, while it fails only to
// connect to the service: the connection handshake gives the service 500 ms
// to answer, which a heavily loaded test machine can miss.
NURVO_RESULT RetryWhileServiceUnreachable(const std::function<NURVO_RESULT()>& attach,
                                          int attempts = 5);

// The stand-in service, serving the pipes of a TempPipeDir.
class ServiceStandIn
{
public:
    explicit ServiceStandIn(const TempPipeDir& dir);
    ~ServiceStandIn();
    ServiceStandIn(const ServiceStandIn&) = delete;
    ServiceStandIn& operator=(const ServiceStandIn&) = delete;

    // Starts it with extra options and waits until both pipes listen.
    ::testing::AssertionResult Start(const std::vector<std::string>& options = {});
    // Ends it with SIGTERM and returns its exit status (-1 when it was not
    // running, 128 + signal when a signal ended it).
    int Stop();
    // Ends it at once, as a crash would.
    void Kill();
    // Waits until it ends by itself; its exit status as for Stop.
    int WaitExit();

    std::vector<TranscriptEntry> Transcript() const;
    // The transcript once it holds at least `count` entries (or after a
    // generous safety time-out).
    std::vector<TranscriptEntry> WaitTranscript(size_t count) const;
    const std::string& TranscriptPath() const { return m_Transcript; }

    static std::string Executable();
    // Its process id while it runs, else -1.
    pid_t Pid() const { return m_Pid; }

private:
    std::string m_Transcript;
    pid_t m_Pid;
};

#endif // NURVO_TESTSUPPORT_PIPEFIXTURES_H
