// A stand-in for network-attached devices: serves the five SOAP ports of
// every "family = zep" card of an emulation description on the card's own
// address, so that the library's network-device code can be tested without
// the devices.
//
//   NetDeviceStandIn --description <file> [--log <file>]
//                    [--device-port <n>] [--service-port <n>]
//                    [--stream-port-base <n>] [--probe-log <file>]
//                    [--state <dir>]
//
// The device, input- and output-channel ports listen on the device port
// (8000), the manufacturing and debug ports on the service port (8001); 0
// takes any free port. The stream endpoints of port i are UDP base + i - 1
// (inputs) and base + 100 + i - 1 (outputs) with a base of 7000; a base of 0
// takes free ports. Once every port listens it prints one line
// "LISTEN <name> <ip> <device port> <service port> <i>:<UDP port>..." per
// device (the pairs for the port's stream endpoints, none when the device has
// no streams) and then "READY". Each device also answers WS-Discovery probes (StandInDiscovery.h;
// the probes are logged to --probe-log). With --state the devices' display
// names, VPD, I/O configuration, application and configuration memories
// live in files of that directory, so that one run's writes are the next
// run's reads. Each line on standard input is a control command (see
// StandInServer.h, StandInDiscovery.h and, for the stream endpoints,
// StandInStreams.h) answered by one line; the program
// ends at the end of its input or on SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Core/EmuDescription.h"
#include "StandInDiscovery.h"
#include "StandInServer.h"
#include "StandInStreams.h"

namespace {

int Usage()
{
    std::cerr << "usage: NetDeviceStandIn --description <file> [--log <file>]"
                 " [--device-port <n>] [--service-port <n>] [--stream-port-base <n>]"
                 " [--probe-log <file>] [--state <dir>]\n";
    return 2;
}

bool ParsePort(const char* text, int& port)
{
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 65535)
        return false;
    port = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string description, log, probeLog, state;
    int devicePort = 8000, servicePort = 8001, streamBase = 7000;
    for (int i = 1; i < argc; i++)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const char* value = argv[++i];
        if (arg == "--description")
            description = value;
        else if (arg == "--log")
            log = value;
        else if (arg == "--probe-log")
            probeLog = value;
        else if (arg == "--state")
            state = value;
        else if (arg == "--device-port" && ParsePort(value, devicePort))
            continue;
        else if (arg == "--service-port" && ParsePort(value, servicePort))
            continue;
        else if (arg == "--stream-port-base" && ParsePort(value, streamBase))
            continue;
        else
            return Usage();
    }
    if (description.empty())
        return Usage();
    signal(SIGPIPE, SIG_IGN);

    std::ifstream file(description);
    if (!file)
    {
        std::cerr << "NetDeviceStandIn: cannot read " << description << "\n";
        return 1;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::vector<EmuCardDesc> cards;
    std::string error;
    if (!EmuParseDescription(text.str(), cards, error))
    {
        std::cerr << "NetDeviceStandIn: " << error << "\n";
        return 1;
    }
    std::vector<std::unique_ptr<StandInDevice>> devices;
    for (const EmuCardDesc& card : cards)
    {
        std::string family;
        if (!card.m_Card.GetString("family", family, error))
        {
            std::cerr << "NetDeviceStandIn: " << error << "\n";
            return 1;
        }
        if (family != "zep")
            continue;
        auto device = std::make_unique<StandInDevice>();
        if (!device->Load(card, error, state))
        {
            std::cerr << "NetDeviceStandIn: " << error << "\n";
            return 1;
        }
        devices.push_back(std::move(device));
    }
    if (devices.empty())
    {
        std::cerr << "NetDeviceStandIn: no family = zep card in " << description << "\n";
        return 1;
    }

    StandInServer server(devices);
    if ((!log.empty() && !server.OpenLog(log, error)) ||
        !server.Listen(devicePort, servicePort, error))
    {
        std::cerr << "NetDeviceStandIn: " << error << "\n";
        return 1;
    }
    server.Start();
    StandInDiscoveryHooks discoveryHooks;
    if (!probeLog.empty() && !discoveryHooks.OpenLog(probeLog, error))
    {
        std::cerr << "NetDeviceStandIn: " << error << "\n";
        return 1;
    }
    std::vector<std::unique_ptr<StandInDiscovery>> responders;
    std::vector<std::string> listening = server.Describe();
    for (size_t i = 0; i < devices.size() && i < listening.size(); i++)
    {
        // "LISTEN <name> <ip> <device port> <service port>"
        std::istringstream fields(listening[i]);
        std::string word;
        int port = 0;
        fields >> word >> word >> word >> port;
        responders.push_back(std::make_unique<StandInDiscovery>(*devices[i], port, discoveryHooks));
        // A device without discovery still serves its ports.
        if (!responders.back()->Start(error))
            std::cerr << "NetDeviceStandIn: " << error << "\n";
    }
    std::vector<std::unique_ptr<StandInStreams>> streams;
    for (size_t i = 0; i < devices.size(); i++)
    {
        // Stand-ins of one address may run side by side for SOAP alone: the
        // one that cannot have the stream ports serves without them.
        auto deviceStreams = std::make_unique<StandInStreams>(*devices[i]);
        if (!deviceStreams->Start(streamBase, error))
        {
            std::cerr << "NetDeviceStandIn: " << error << ", no streams\n";
            continue;
        }
        if (i < listening.size())
            listening[i] += deviceStreams->Describe();
        streams.push_back(std::move(deviceStreams));
    }
    for (const std::string& line : listening)
        std::cout << line << "\n";
    std::cout << "READY" << std::endl;

    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line.empty())
            continue;
        if (line.rfind("stream ", 0) == 0)
        {
            std::string answer = "ERROR no such stream port";
            for (auto& s : streams)
            {
                const std::string a = s->Control(line);
                if (!a.empty())
                {
                    answer = a;
                    break;
                }
            }
            std::cout << answer << std::endl;
            continue;
        }
        std::string answer = discoveryHooks.Control(line);
        if (line == "clear")
            discoveryHooks.Clear();
        if (answer.empty())
            answer = server.Control(line);
        std::cout << answer << std::endl;
    }
    // The listener threads serve until the process ends.
    std::cout.flush();
    _exit(0);
}
