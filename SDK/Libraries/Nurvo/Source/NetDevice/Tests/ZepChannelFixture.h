// A network device of three ports (1 input, 2 output, 3 of a direction the
// library does not know) served by the device stand-in on a loopback address
// of the test's own, published by the service stand-in; helpers to read what
// the device was asked and what its channels keep.
#ifndef NURVO_NETDEVICE_TESTS_ZEPCHANNELFIXTURE_H
#define NURVO_NETDEVICE_TESTS_ZEPCHANNELFIXTURE_H

#include "NetDevice/ZepHal.h"

#include "NetDevicePeer.h"
#include "PeerProgram.h"
#include "PipeFixtures.h"
#include "ZepStreamData.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace ZepChannelTests {

constexpr long long Serial = 3100000077LL;

inline std::string Description(const std::string& ip, int typeNumber, int firmwareVersion)
{
    return "[card]\n"
           "name = zepC\n"
           "family = zep\n"
           "type-number = " + std::to_string(typeNumber) + "\n"
           "serial = 3100000077\n"
           "firmware-version = " + std::to_string(firmwareVersion) + "\n"
           "firmware-variant = 1\n"
           "ip = " + ip + "\n"
           "mac = 00:14:f4:a1:b2:c7\n"
           "op-mode = 0\n"
           "property = REF_CLK_FREQ 54000000\n"
           "[port 1]\n"
           "caps = INPUT ASI\n"
           "io-config = IODIR INPUT\n"
           "[port 2]\n"
           "caps = OUTPUT ASI\n"
           "io-config = IODIR OUTPUT\n"
           "[port 3]\n"
           "caps = OUTPUT ASI\n"
           "io-code = 5\n";
}

class ZepChannelFixture : public ::testing::Test
{
protected:
    // The device of the given model and firmware, opened in m_Device.
    void Start(int typeNumber = 3120, int firmwareVersion = 12)
    {
        m_IpText = NetDevicePeer::UniqueLoopback(3);
        inet_pton(AF_INET, m_IpText.c_str(), m_Ip);
        const std::string description = Description(m_IpText, typeNumber, firmwareVersion);
        const std::string cards = m_Pipes.Base() + "/zep.ini";
        std::ofstream(cards) << description;
        m_Service.reset(new ServiceStandIn(m_Pipes));
        ASSERT_TRUE(m_Service->Start({"--network-devices", cards}));
        m_Peer.UseDevicePorts();
        ASSERT_TRUE(m_Peer.Start(m_IpText, description));
        ASSERT_EQ(NURVO_OK, m_Device.Open(m_Ip));
    }

    // The layer of one port (0-based), its channel attached.
    std::unique_ptr<ZepHal> Channel(int port)
    {
        IKyHal* clone = nullptr;
        EXPECT_EQ(NURVO_OK, m_Device.Clone(clone, port, false));
        return std::unique_ptr<ZepHal>(static_cast<ZepHal*>(clone));
    }

    size_t Count(const std::string& op)
    {
        const auto requests = m_Peer.Requests();
        return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                                 [&](const NetDevicePeer::Request& r) { return r.m_Op == op; }));
    }
    // The channel-port requests after the first `from`, in order.
    std::vector<std::string> ChannelOps(size_t from)
    {
        std::vector<std::string> ops;
        const auto requests = m_Peer.Requests();
        for (size_t i = from; i < requests.size(); i++)
            if (requests[i].m_Op.rfind("KyOutp:", 0) == 0 || requests[i].m_Op.rfind("KyInp:", 0) == 0)
                ops.push_back(requests[i].m_Op);
        return ops;
    }
    uint64_t Stat(int port, const std::string& name)
    {
        const std::string line = m_Peer.Control("stream " + std::to_string(port) + " stats");
        const size_t at = line.find(" " + name + "=");
        return at == std::string::npos ? 0 : strtoull(line.c_str() + at + name.size() + 2, nullptr, 10);
    }
    // What the device keeps of the channel attached on a port (counted
    // from 1); empty when none is.
    std::map<std::string, long long> Settings(int port, bool output)
    {
        std::istringstream in(m_Peer.Control("channel " + std::to_string(port) +
                                             (output ? " output" : " input")));
        std::map<std::string, long long> values;
        std::string word;
        in >> word;
        if (word != "channel")
            return values;
        while (in >> word)
        {
            const size_t eq = word.find('=');
            if (eq != std::string::npos)
                values[word.substr(0, eq)] = std::atoll(word.c_str() + eq + 1);
        }
        return values;
    }

    TempPipeDir m_Pipes;
    std::unique_ptr<ServiceStandIn> m_Service;
    NetDevicePeer m_Peer;
    std::string m_IpText;
    unsigned char m_Ip[4] = {};
    ZepHal m_Device;
};

} // namespace ZepChannelTests

#endif // NURVO_NETDEVICE_TESTS_ZEPCHANNELFIXTURE_H
