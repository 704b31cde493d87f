// The SOAP side of the network-device stand-in: two listeners per device
// (device, input- and output-channel ports on one; manufacturing and debug
// ports on the other), the request log, the accept count and the test hooks.
#ifndef NURVO_TOOLS_STANDINSERVER_H
#define NURVO_TOOLS_STANDINSERVER_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StandInDevice.h"

struct soap;

class StandInServer;

// One listening socket of one device.
struct StandInListener
{
    StandInServer* m_Server = nullptr;
    StandInDevice* m_Device = nullptr;
    bool m_ServicePort = false;     // manufacturing and debug ports
    struct soap* m_Soap = nullptr;
    int m_Port = 0;                 // bound TCP port
    std::string m_Request;          // the raw bytes of the request being served
    size_t (*m_Recv)(struct soap*, char*, size_t) = nullptr;
    std::thread m_Thread;
};

class StandInServer
{
public:
    explicit StandInServer(std::vector<std::unique_ptr<StandInDevice>>& devices);
    ~StandInServer();

    bool OpenLog(const std::string& path, std::string& error);
    // Binds both listeners of every device; port 0 takes any free port.
    bool Listen(int devicePort, int servicePort, std::string& error);
    void Start();
    // "LISTEN <name> <ip> <device port> <service port>" per device.
    std::vector<std::string> Describe() const;

    // One control command; the answer line.
    //   result <op> <value>   every answer to <op> carries this NurvoResult
    //   delay <op> <ms>       <op> is answered after <ms> milliseconds
    //   drop <op>             the connection is closed without an answer
    //   fault <op>            <op> is answered with a SOAP Fault
    //   reply <op> <file>     the file's bytes are the answer's HTTP body
    //   clear                 forgets every hook
    //   accepts               "accepts <n>": connections accepted so far
    //   flashes [<name>]      "<n> <on> <off>" of the last FlashDisplay
    //   upload [<name>]       "<bytes> <flags> <hash>" of the last upload
    //   attached [<name>]     "<device handles> <channels>" attached now
    //   scan <polls> [<name>] blind scans answer 4104 <polls> times first
    //   channel <port> input|output [<name>]
    //                         "channel <key>=<value> ..." of the channel
    //                         attached on the port (ERROR when none)
    // <name> is a device's name; the first device without one.
    // <op> is a request element ("KyDev:Attach") or "*" for every one.
    std::string Control(const std::string& line);

    // Called by every operation before it is answered: logs the request and
    // applies the hooks. 0 to answer normally, else the code to return.
    int Before(struct soap* soap, const char* op);
    // The NurvoResult of an answer: the scripted one when there is one.
    uint64_t Result(const char* op, uint64_t result);

private:
    void Serve(StandInListener& listener);
    struct Hooks
    {
        std::map<std::string, uint64_t> m_Results;
        std::map<std::string, int> m_Delays;
        std::set<std::string> m_Drops;
        std::set<std::string> m_Faults;
        std::map<std::string, std::string> m_Replies;
    };
    template <class T>
    static const T* Lookup(const std::map<std::string, T>& map, const std::string& op);

    std::vector<std::unique_ptr<StandInDevice>>& m_Devices;
    std::vector<std::unique_ptr<StandInListener>> m_Listeners;
    std::mutex m_Lock;              // hooks and the log
    Hooks m_Hooks;
    FILE* m_Log = nullptr;
    std::atomic<uint64_t> m_Accepts{0};
};

#endif // NURVO_TOOLS_STANDINSERVER_H
