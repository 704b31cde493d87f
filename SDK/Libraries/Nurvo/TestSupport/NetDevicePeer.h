// Runs the network-device stand-in (SDK/Tools/NetDeviceStandIn) for a test:
// one emulated device on a loopback address, on ports of its own choosing
// (SOAP and streams) so that tests may run in parallel; sends it control
// commands and reads the requests it logged.
#ifndef NURVO_TESTSUPPORT_NETDEVICEPEER_H
#define NURVO_TESTSUPPORT_NETDEVICEPEER_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class NetDevicePeer
{
public:
    NetDevicePeer();
    ~NetDevicePeer();
    NetDevicePeer(const NetDevicePeer&) = delete;
    NetDevicePeer& operator=(const NetDevicePeer&) = delete;

    // A device of two ports (1 input, 2 output) at `ip`.
    static std::string DefaultDescription(const std::string& ip);
    // A loopback address of this process's own for its n-th device (n from
    // 1 to 3), so that stand-ins on the device's fixed ports run in parallel.
    static std::string UniqueLoopback(int n);

    // The next Start serves on the device's own ports (8000 and 8001, streams
    // on 7000 + i - 1 and 7100 + i - 1, see UniqueLoopback) and, when
    // stateDir is given, keeps the devices' state there.
    void UseDevicePorts(const std::string& stateDir = "");
    // Ends it at once, as a device that dies.
    void Kill();

    // Starts it over the description and waits for READY.
    ::testing::AssertionResult Start(const std::string& ip = "127.0.0.23",
                                     const std::string& description = "");
    // A control command; its answer line ("OK" for the hooks).
    std::string Control(const std::string& command);
    // The answer to a hand-written reply for `op` (see StandInServer.h).
    ::testing::AssertionResult Reply(const std::string& op, const std::string& body);
    uint64_t Accepts();

    // "http://ip:port" of the device port (device, input and output
    // channels) and of the service port (manufacturing and debug).
    std::string DeviceEndpoint() const;
    std::string ServiceEndpoint() const;
    // The UDP port of port n's stream endpoint; 0 when it has none.
    int StreamPort(int n) const;

    struct Request
    {
        std::string m_Op;       // request element, "KyDev:Attach"
        std::string m_Raw;      // HTTP request as received
        std::string Headers() const;
        std::string Envelope() const;   // the HTTP body
        std::string Body() const;       // what lies inside SOAP-ENV:Body
    };
    std::vector<Request> Requests() const;

    static std::string Executable();

private:
    std::string m_Dir;
    std::string m_Ip;
    int m_DevicePort = 0;
    int m_ServicePort = 0;
    std::map<int, int> m_StreamPorts;
    bool m_DevicePorts = false;
    std::string m_StateDir;
    pid_t m_Pid = -1;
    int m_In = -1;
    int m_Out = -1;
    std::string m_Pending;
    bool ReadLine(std::string& line);
};

#endif // NURVO_TESTSUPPORT_NETDEVICEPEER_H
