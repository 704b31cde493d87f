// Small helpers of the IP channel tests: addresses, parameter sets,
// numbered TS packets, and the fixture that joins card ports to a peer
// namespace.
#ifndef NURVO_CHANNELS_TESTS_IPTESTSUPPORT_H
#define NURVO_CHANNELS_TESTS_IPTESTSUPPORT_H

#include "Nurvo.h"
#include "EmulationFixture.h"
#include "NetNamespace.h"
#include "PeerCheck.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

inline void SetIp(unsigned char* ip, const char* text)
{
    std::memset(ip, 0, 16);
    inet_pton(AF_INET, text, ip);
}

// TS to group:port, seven packets a datagram, RTP.
inline KyIpPars2 TsPars(const char* group, unsigned short port)
{
    KyIpPars2 pars;
    SetIp(pars.m_Ip, group);
    pars.m_Port = port;
    pars.m_NumTpPerIp = 7;
    pars.m_Protocol = 1;
    return pars;
}

// Numbered TS packets: bytes 4 and 5 carry the packet's index.
inline std::vector<char> NumberedPackets(int count)
{
    std::vector<char> data(static_cast<size_t>(count) * 188, 0);
    for (int i = 0; i < count; ++i)
    {
        char* packet = &data[static_cast<size_t>(i) * 188];
        packet[0] = 0x47;
        packet[1] = 0x01;
        packet[4] = static_cast<char>(i >> 8);
        packet[5] = static_cast<char>(i);
        for (int k = 6; k < 188; ++k)
            packet[k] = static_cast<char>(i * 31 + k);
    }
    return data;
}

// Reads until the bytes are there or 10 s pass without any.
inline std::vector<char> ReadBytes(KyInpChannel& in, size_t bytes)
{
    std::vector<char> got;
    std::vector<char> buffer(1 << 16);
    auto last = std::chrono::steady_clock::now();
    while (got.size() < bytes && std::chrono::steady_clock::now() - last < std::chrono::seconds(10))
    {
        int load = 0;
        EXPECT_EQ(NURVO_OK, in.GetFifoLoad(load));
        load = std::min<int>({load, static_cast<int>(buffer.size()), static_cast<int>(bytes - got.size())});
        if (load == 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        EXPECT_EQ(NURVO_OK, in.Read(buffer.data(), load, 0));
        got.insert(got.end(), buffer.begin(), buffer.begin() + load);
        last = std::chrono::steady_clock::now();
    }
    return got;
}

// The time per step of a paced sender, from (step, arrival time) points. A
// datagram never leaves before its time but may leave late on a busy host (a
// late start caught up, a stall): every arrival lies on or above the line of
// the datagrams' times. The lower convex hull of the arrivals follows that
// line where datagrams left on time; its longest edge gives the pace,
// however late the others were. 0 when that edge covers no more than an
// eighth of the steps: too few arrivals on time to tell.
inline double OnTimeSecondsPerStep(std::vector<std::pair<double, double>> points)
{
    std::sort(points.begin(), points.end());
    std::vector<std::pair<double, double>> hull;
    for (const auto& p : points)
    {
        while (hull.size() >= 2)
        {
            const auto& o = hull[hull.size() - 2];
            const auto& a = hull.back();
            if ((a.first - o.first) * (p.second - o.second) - (a.second - o.second) * (p.first - o.first) > 0)
                break;
            hull.pop_back();
        }
        hull.push_back(p);
    }
    if (hull.size() < 2)
        return 0;
    size_t longest = 0;
    for (size_t i = 1; i + 1 < hull.size(); ++i)
        if (hull[i + 1].first - hull[i].first > hull[longest + 1].first - hull[longest].first)
            longest = i;
    const double steps = hull[longest + 1].first - hull[longest].first;
    if (steps <= (points.back().first - points.front().first) / 8)
        return 0;
    return (hull[longest + 1].second - hull[longest].second) / steps;
}

// The emulated cards with a namespace for the card's ports and one for a
// peer; skipped, with the reason, where namespaces cannot be made.
class IpNetFixture : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        NURVO_REQUIRE_NET_NAMESPACES();
        ASSERT_TRUE(NetNamespace::MakeEach({&m_Card, &m_Peer}));
    }

    // Joins the card's interface (the port's MAC) to a peer interface, with
    // the addresses given (prefix length included).
    void Join(const char* cardDevice, const char* cardMac, const char* cardAddress, const char* peerDevice,
              const char* peerMac, const char* peerAddress)
    {
        ASSERT_TRUE(NetNamespace::AddVethPair(*m_Card, cardDevice, cardMac, *m_Peer, peerDevice, peerMac))
            << m_Card->Error() << m_Peer->Error();
        ASSERT_TRUE(m_Card->Ip(std::string("addr add ") + cardAddress + " dev " + cardDevice) &&
                    m_Peer->Ip(std::string("addr add ") + peerAddress + " dev " + peerDevice))
            << m_Card->Error() << m_Peer->Error();
    }

    std::unique_ptr<NetNamespace> m_Card;
    std::unique_ptr<NetNamespace> m_Peer;
};

#endif // NURVO_CHANNELS_TESTS_IPTESTSUPPORT_H
