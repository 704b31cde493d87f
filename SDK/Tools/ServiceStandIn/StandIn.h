// A stand-in for the background service, for the tests: it serves the global
// pipe "KyGlobalRecvPipe", the services pipe "ServicesPipe" and the
// demodulation pipe "DemodRecvPipe" in the pipe directory (NURVO_PIPES_PATH)
// and writes every message it receives to a transcript.
//
// Transcript: one line per received message, fields separated by a tab:
//   ServicesPipe      <length> <command> <document>
//   KyGlobalRecvPipe  <length> <command> [<device name> <state>]
//   DemodRecvPipe     <length> <command> <the message's bytes in hex>
// The command is the signed first word of the message (empty when the
// message is shorter). The document of a services request is empty for the
// close message and for a message that is not a well-formed request. In the
// text fields a backslash, tab, carriage return and line feed are written
// \\, \t, \r and \n, and every other unit outside the printable ASCII range
// as \x{<hex>}.
#ifndef SERVICE_STANDIN_STANDIN_H
#define SERVICE_STANDIN_STANDIN_H

#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class PipeMessenger;

namespace StandIn {

extern const char* const GLOBAL_PIPE_NAME;
extern const char* const SERVICES_PIPE_NAME;
extern const char* const ZEP_PIPE_NAME;
extern const char* const DEMOD_PIPE_NAME;

// A fault for every request code.
constexpr int32_t AnyCommand = INT32_MIN;

struct Options
{
    std::string m_Transcript;
    int m_ServicesVersion[4] = {4, 0, 0, 0};
    int m_GlobalVersion[4] = {3, 2, 0, 0};
    // Requests (pipe name, command) on which the process ends at once,
    // without an answer, as if it had crashed.
    std::vector<std::pair<std::string, int32_t>> m_ExitOn;

    // The network-device pipe, served when a description is given.
    std::string m_NetDevices;
    int m_ZepVersion[4] = {4, 0, 0, 0};
    uint32_t m_ListVersion = 1;     // the list's layout version
    bool m_NoList = false;          // command 2 finds no list
    bool m_RefuseDiscovery = false; // command 11 is refused
    bool m_LongReplies = false;     // replies but the version's have a byte more
    // Commands (code, milliseconds) answered late.
    std::vector<std::pair<int32_t, int>> m_ZepDelays;

    // The demodulation pipe: the service version, the event script, the
    // faults (request code or AnyCommand, fault) of its replies and the
    // statistics file.
    int m_DemodVersion[4] = {3, 2, 0, 0};
    std::string m_DemodEvents;
    std::vector<std::pair<int32_t, std::string>> m_DemodFaults;
    // A file of statistic answers, read at each statistics request.
    std::string m_DemodStats;
};

class Transcript
{
public:
    explicit Transcript(const std::string& path);
    ~Transcript();
    bool IsOpen() const { return m_pFile != nullptr; }
    // Writes one line of escaped fields and flushes it.
    void Write(const std::vector<std::wstring>& fields);

private:
    std::mutex m_Mutex;
    FILE* m_pFile;
};

// The requests to end the process (signals; on Windows also the end of the
// standard input): TakeEndRequests, before any other thread starts, makes
// them come to WaitForEndRequest, which returns at the first.
void TakeEndRequests();
void WaitForEndRequest();

// Ends the process when the options say so for this request.
void ExitIfAsked(const Options& options, const char* pipe, int32_t cmd);

// Answers one received message; false when the connection is to end.
typedef bool (*Handler)(PipeMessenger& messenger, const char* body, int length,
                        const Options& options, Transcript& transcript);
bool HandleGlobal(PipeMessenger& messenger, const char* body, int length, const Options& options,
                  Transcript& transcript);
bool HandleServices(PipeMessenger& messenger, const char* body, int length,
                    const Options& options, Transcript& transcript);

bool HandleDemod(PipeMessenger& messenger, const char* body, int length, const Options& options,
                 Transcript& transcript);
// Reads the event script of options.m_DemodEvents, when there is one.
bool LoadDemodEvents(const Options& options, std::string& error);

bool HandleZep(PipeMessenger& messenger, const char* body, int length, const Options& options,
               Transcript& transcript);
// Reads the "family = zep" cards of options.m_NetDevices and publishes the
// device list.
bool LoadNetworkDevices(const Options& options, std::string& error);
// The device list's named mutex and shared memory (by name and key) are
// removed when the stand-in ends, however it ends (on Windows the system
// does that with the last handle).
void ReapListMutex(const std::string& name, const std::string& key);
void ReapListMemory(const std::string& name, const std::string& key);

// The signed first word of a message, when it has one.
bool FirstWord(const char* body, int length, int32_t& word);

// A field of a transcript line from a number or an ASCII text.
std::wstring Field(long long value);
std::wstring Field(const char* text);

} // namespace StandIn

#endif // SERVICE_STANDIN_STANDIN_H
