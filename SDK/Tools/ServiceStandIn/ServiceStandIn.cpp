// A stand-in for the background service, for the tests.
//
//   ServiceStandIn --transcript <file> [--services-version A.B.C.D]
//                  [--global-version A.B.C.D] [--exit-on <pipe>:<command>]...
//                  [--network-devices <description> [--zep-version A.B.C.D]
//                   [--zep-hook no-list|list-version-2|refuse-discovery|long-replies]...
//                   [--zep-delay <command>:<ms>]...]
//                  [--demod-version A.B.C.D] [--demod-events <script>]
//                  [--demod-fault <command>|*:<fault>]... [--demod-stats <file>]
//
// The demodulation pipe's faults: delay=<ms>, drop (the connection ends
// without a reply), short (a byte less), long (four bytes more),
// no-terminator (a text reply without its zero unit), bad-xml (a text reply
// that is not well-formed), result=<code> (the reply's result field).
//
// The statistics file, read again at every statistics request (a missing
// file changes nothing), sets the answers of single statistics, one a line:
//   <id> <value>            the value (a number; 0 or 1 for a flag)
//   <id> result <code>      the entry's result, its value untouched
//
// With --network-devices it also serves "ZepRecvPipe" and publishes the
// description's "family = zep" cards in the shared device list.
//
// Prints "READY" on standard output once its pipes are listening; ends
// cleanly (removing its pipes) on SIGTERM or SIGINT, and in the Windows
// build also when its standard input ends (StandInLinux.cpp,
// StandInWindows.cpp). The Windows build serves no network devices.
#include "StandIn.h"

#include "Services/PipeMessenger.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

namespace StandIn {

const char* const GLOBAL_PIPE_NAME = "KyGlobalRecvPipe";
const char* const SERVICES_PIPE_NAME = "ServicesPipe";

namespace {

//-----------------------------------------------------------------------------
// Transcript escaping

void AppendEscaped(std::string& line, const std::wstring& text)
{
    for (wchar_t c : text)
    {
        const uint32_t u = static_cast<uint32_t>(c);
        if (c == L'\\')
            line += "\\\\";
        else if (c == L'\t')
            line += "\\t";
        else if (c == L'\r')
            line += "\\r";
        else if (c == L'\n')
            line += "\\n";
        else if (u >= 0x20 && u < 0x7F)
            line += static_cast<char>(u);
        else
        {
            char hex[16];
            snprintf(hex, sizeof(hex), "\\x{%X}", u);
            line += hex;
        }
    }
}

//-----------------------------------------------------------------------------
// Connections

class Server
{
public:
    Server(const Options& options, Transcript& transcript)
        : m_Options(options)
        , m_Transcript(transcript)
    {
    }

    // Accepts connections until the listener is stopped.
    void Listen(IXpPipeListener& listener, Handler handler)
    {
        for (;;)
        {
            IXpPipeConnection* connection = nullptr;
            if (listener.WaitConnection(connection) != NURVO_OK)
                return;
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Messengers.emplace_back(new PipeMessenger(connection));
            PipeMessenger* messenger = m_Messengers.back().get();
            m_Threads.emplace_back([this, messenger, handler] { Serve(*messenger, handler); });
        }
    }

    // Makes every connection stop and waits for their threads.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (auto& messenger : m_Messengers)
                messenger->StopRW();
        }
        for (std::thread& thread : m_Threads)
            thread.join();
    }

private:
    void Serve(PipeMessenger& messenger, Handler handler)
    {
        for (;;)
        {
            char* body = nullptr;
            int length = 0;
            if (!messenger.ReadMsg(body, length, 0xFFFFFFFFu))
                break;
            const bool goOn = handler(messenger, body, length, m_Options, m_Transcript);
            free(body);
            if (!goOn)
                break;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        messenger.Disconnect();
    }

    const Options& m_Options;
    Transcript& m_Transcript;
    std::mutex m_Mutex;
    std::list<std::unique_ptr<PipeMessenger>> m_Messengers;
    std::list<std::thread> m_Threads;
};

//-----------------------------------------------------------------------------
// Command line

bool ParseVersion(const char* text, int (&version)[4])
{
    return sscanf(text, "%d.%d.%d.%d", &version[0], &version[1], &version[2], &version[3]) == 4;
}

bool ParseExitOn(const char* text, Options& options)
{
    const char* colon = strrchr(text, ':');
    if (colon == nullptr || colon == text || colon[1] == '\0')
        return false;
    char* end = nullptr;
    const long cmd = strtol(colon + 1, &end, 10);
    if (*end != '\0')
        return false;
    options.m_ExitOn.emplace_back(std::string(text, colon), static_cast<int32_t>(cmd));
    return true;
}

bool ParseDemodFault(const char* text, Options& options)
{
    const char* colon = strchr(text, ':');
    if (colon == nullptr || colon == text || colon[1] == '\0')
        return false;
    const std::string code(text, colon);
    const std::string fault(colon + 1);
    if (fault != "drop" && fault != "short" && fault != "long" && fault != "no-terminator"
        && fault != "bad-xml" && fault.compare(0, 6, "delay=") != 0
        && fault.compare(0, 7, "result=") != 0)
        return false;
    int32_t cmd = AnyCommand;
    if (code != "*")
    {
        char* end = nullptr;
        cmd = static_cast<int32_t>(strtol(code.c_str(), &end, 10));
        if (*end != '\0')
            return false;
    }
    options.m_DemodFaults.emplace_back(cmd, fault);
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; i++)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (option == "--transcript")
            options.m_Transcript = value;
        else if (option == "--services-version")
        {
            if (!ParseVersion(value, options.m_ServicesVersion))
                return false;
        }
        else if (option == "--global-version")
        {
            if (!ParseVersion(value, options.m_GlobalVersion))
                return false;
        }
        else if (option == "--exit-on")
        {
            if (!ParseExitOn(value, options))
                return false;
        }
        else if (option == "--network-devices")
            options.m_NetDevices = value;
        else if (option == "--zep-version")
        {
            if (!ParseVersion(value, options.m_ZepVersion))
                return false;
        }
        else if (option == "--zep-hook")
        {
            const std::string hook = value;
            if (hook == "no-list")
                options.m_NoList = true;
            else if (hook == "list-version-2")
                options.m_ListVersion = 2;
            else if (hook == "refuse-discovery")
                options.m_RefuseDiscovery = true;
            else if (hook == "long-replies")
                options.m_LongReplies = true;
            else
                return false;
        }
        else if (option == "--demod-version")
        {
            if (!ParseVersion(value, options.m_DemodVersion))
                return false;
        }
        else if (option == "--demod-events")
            options.m_DemodEvents = value;
        else if (option == "--demod-stats")
            options.m_DemodStats = value;
        else if (option == "--demod-fault")
        {
            if (!ParseDemodFault(value, options))
                return false;
        }
        else if (option == "--zep-delay")
        {
            int cmd = 0;
            int ms = 0;
            char end = 0;
            if (sscanf(value, "%d:%d%c", &cmd, &ms, &end) != 2 || ms < 0)
                return false;
            options.m_ZepDelays.emplace_back(cmd, ms);
        }
        else
            return false;
    }
    return !options.m_Transcript.empty();
}

IXpPipeListener* MakeListener(const char* name)
{
    IXpPipeListener* listener = Xp::Instance()->NewPipeListener();
    if (listener == nullptr)
        return nullptr;
    const NURVO_RESULT result = listener->Init(name);
    if (result != NURVO_OK)
    {
        fprintf(stderr, "ServiceStandIn: cannot listen on %s (%u)\n", name, result);
        delete listener;
        return nullptr;
    }
    return listener;
}

} // namespace

//-----------------------------------------------------------------------------

Transcript::Transcript(const std::string& path)
    : m_pFile(fopen(path.c_str(), "a"))
{
}

Transcript::~Transcript()
{
    if (m_pFile != nullptr)
        fclose(m_pFile);
}

void Transcript::Write(const std::vector<std::wstring>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); i++)
    {
        if (i > 0)
            line += '\t';
        AppendEscaped(line, fields[i]);
    }
    line += '\n';
    std::lock_guard<std::mutex> lock(m_Mutex);
    fputs(line.c_str(), m_pFile);
    fflush(m_pFile);
}

std::wstring Field(long long value)
{
    return std::to_wstring(value);
}

std::wstring Field(const char* text)
{
    return std::wstring(text, text + strlen(text));
}

bool FirstWord(const char* body, int length, int32_t& word)
{
    if (length < 4)
        return false;
    memcpy(&word, body, sizeof(word));
    return true;
}

void ExitIfAsked(const Options& options, const char* pipe, int32_t cmd)
{
    for (const auto& exitOn : options.m_ExitOn)
    {
        if (exitOn.first == pipe && exitOn.second == cmd)
            std::_Exit(3);
    }
}

} // namespace StandIn

int main(int argc, char** argv)
{
    using namespace StandIn;

    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        fprintf(stderr,
                "usage: ServiceStandIn --transcript <file> [--services-version A.B.C.D]\n"
                "       [--global-version A.B.C.D] [--exit-on <pipe>:<command>]...\n"
                "       [--network-devices <description> [--zep-version A.B.C.D]\n"
                "        [--zep-hook no-list|list-version-2|refuse-discovery|long-replies]...\n"
                "        [--zep-delay <command>:<ms>]...]\n"
                "       [--demod-version A.B.C.D] [--demod-events <script>]\n"
                "       [--demod-fault <command>|*:<fault>]...\n");
        return 2;
    }
    Transcript transcript(options.m_Transcript);
    if (!transcript.IsOpen())
    {
        fprintf(stderr, "ServiceStandIn: cannot open %s\n", options.m_Transcript.c_str());
        return 2;
    }

    TakeEndRequests();

    std::unique_ptr<IXpPipeListener> global(MakeListener(GLOBAL_PIPE_NAME));
    std::unique_ptr<IXpPipeListener> services(MakeListener(SERVICES_PIPE_NAME));
    if (global == nullptr || services == nullptr)
        return 1;
    std::string demodError;
    if (!LoadDemodEvents(options, demodError))
    {
        fprintf(stderr, "ServiceStandIn: %s\n", demodError.c_str());
        return 1;
    }
    std::unique_ptr<IXpPipeListener> demod(MakeListener(DEMOD_PIPE_NAME));
    if (demod == nullptr)
        return 1;
    std::unique_ptr<IXpPipeListener> zep;
    if (!options.m_NetDevices.empty())
    {
        std::string error;
        if (!LoadNetworkDevices(options, error))
        {
            fprintf(stderr, "ServiceStandIn: %s\n", error.c_str());
            return 1;
        }
        zep.reset(MakeListener(ZEP_PIPE_NAME));
        if (zep == nullptr)
            return 1;
    }

    Server server(options, transcript);
    std::thread globalThread([&] { server.Listen(*global, HandleGlobal); });
    std::thread servicesThread([&] { server.Listen(*services, HandleServices); });
    std::thread demodThread([&] { server.Listen(*demod, HandleDemod); });
    std::thread zepThread;
    if (zep != nullptr)
        zepThread = std::thread([&] { server.Listen(*zep, HandleZep); });

    // Clients find the pipes once they exist (on Windows a pipe's first
    // instance is made by the first wait for a connection).
    for (IXpPipeListener* listener : {global.get(), services.get(), demod.get(), zep.get()})
        if (listener != nullptr && listener->WaitPipeCreated() != NURVO_OK)
            return 1;
    printf("READY\n");
    fflush(stdout);

    WaitForEndRequest();

    global->StopWaiting();
    services->StopWaiting();
    demod->StopWaiting();
    if (zep != nullptr)
        zep->StopWaiting();
    globalThread.join();
    servicesThread.join();
    demodThread.join();
    if (zepThread.joinable())
        zepThread.join();
    server.Stop();
    return 0;
}
