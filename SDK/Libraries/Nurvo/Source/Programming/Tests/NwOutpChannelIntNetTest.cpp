// Loop-back packets of the internal IP output channel on the wire: the
// classic I/O card's output port (/dev/Orb3 port 2, backed by the interface
// that carries its MAC) joined to a peer namespace where tshark captures what
// arrives.
#include "EmulationFixture.h"
#include "NetNamespace.h"
#include "Nurvo.h"
#include "Programming/NwOutpChannelInt.h"
#include "PeerCheck.h"
#include "PeerProgram.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "DefaultCards.h"

namespace {

constexpr int OutPort = 2;
constexpr const char* OutMac = "02:4e:56:00:01:02";
constexpr int TsRate = 10000000;

// The frames of a pcap file.
std::vector<std::vector<uint8_t>> PcapFrames(const std::string& path)
{
    const std::vector<uint8_t> pcap = ReadBytes(path);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 24; at + 16 <= pcap.size();)
    {
        uint32_t length = 0;
        std::memcpy(&length, &pcap[at + 8], 4);
        at += 16;
        if (at + length > pcap.size())
            break;
        frames.emplace_back(pcap.begin() + static_cast<long>(at), pcap.begin() + static_cast<long>(at + length));
        at += length;
    }
    return frames;
}

class NwOutpChannelIntNet : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        NURVO_REQUIRE_NET_NAMESPACES();
        std::string output;
        if (NetNamespace::RunCommand({"tshark", "-v"}, output) != 0)
            NURVO_PEER_MISSING() << "tshark is not available";
        ASSERT_TRUE(NetNamespace::MakeEach({&m_Card, &m_Peer}));
        ASSERT_TRUE(NetNamespace::AddVethPair(*m_Card, "eth2", OutMac, *m_Peer, "vb2", "02:00:00:00:0b:02"));
        ASSERT_TRUE(m_Card->Ip("addr add 10.78.2.1/24 dev eth2") && m_Peer->Ip("addr add 10.78.2.2/24 dev vb2"))
            << m_Card->Error() << m_Peer->Error();
    }

    // Captures `count` frames that match `filter` on the peer's interface
    // while `send` runs every 50 ms (tshark starts capturing at its own
    // pace); the frames captured.
    std::vector<std::vector<uint8_t>> Capture(const std::string& filter, int count,
                                              const std::function<void()>& send)
    {
        const std::string capture = Dir() + "-loopback.pcap";
        int status = -1;
        std::atomic<bool> done(false);
        std::thread peer([&]() {
            std::string log;
            status = NetNamespace::RunCommand({"ip", "netns", "exec", m_Peer->Name(), "tshark", "-i", "vb2", "-F",
                                               "pcap", "-w", capture, "-c", std::to_string(count), "-a",
                                               "duration:30", "-f", filter},
                                              log);
            done = true;
        });
        for (int i = 0; i < 500 && !done; ++i)
        {
            send();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        peer.join();
        EXPECT_EQ(0, status);
        std::vector<std::vector<uint8_t>> frames = PcapFrames(capture);
        std::remove(capture.c_str());
        return frames;
    }

    std::unique_ptr<NetNamespace> m_Card;
    std::unique_ptr<NetNamespace> m_Peer;
};

TEST_F(NwOutpChannelIntNet, LoopBackPacketsReachThePeer)
{
    NetNamespace::Enter inCard(*m_Card);
    ASSERT_TRUE(inCard.Ok());
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb3Serial));
    NwOutpChannelInt channel;
    ASSERT_EQ(NURVO_OK, channel.AttachToPort(&device, OutPort));
    KyIpPars2 pars;
    inet_pton(AF_INET, "10.78.2.2", pars.m_Ip);
    pars.m_Port = 5000;
    pars.m_NumTpPerIp = 7;
    ASSERT_EQ(NURVO_OK, channel.SetIpPars(&pars));
    ASSERT_EQ(NURVO_OK, channel.SetTsRateBps(TsRate));
    ASSERT_EQ(NURVO_OK, channel.SetTxControl(3));

    // Through the transmit ring: each packet's payload leaves as one frame,
    // here three Ethernet frames for the peer cut from 3,000 bytes.
    std::vector<char> data(3000);
    const uint8_t dst[6] = {0x02, 0x00, 0x00, 0x00, 0x0b, 0x02};
    const uint8_t src[6] = {0x02, 0x4e, 0x56, 0x00, 0x01, 0x02};
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + 1);
    for (size_t start : {size_t(0), size_t(1400), size_t(2800)})
    {
        std::memcpy(&data[start], dst, 6);
        std::memcpy(&data[start + 6], src, 6);
        data[start + 12] = static_cast<char>(0x88);
        data[start + 13] = static_cast<char>(0xB5);
    }
    const std::vector<std::vector<uint8_t>> frames = Capture("ether proto 0x88b5", 6, [&]() {
        EXPECT_EQ(NURVO_OK, channel.NwWriteLoopBackDvb(data.data(), static_cast<int>(data.size())));
    });
    ASSERT_EQ(6u, frames.size());
    const std::vector<uint8_t> bytes(data.begin(), data.end());
    const std::vector<uint8_t> pieces[3] = {{bytes.begin(), bytes.begin() + 1400},
                                            {bytes.begin() + 1400, bytes.begin() + 2800},
                                            {bytes.begin() + 2800, bytes.end()}};
    // Wherever the capture began, the frames follow the packets' order.
    size_t first = 0;
    while (first < 3 && frames[0] != pieces[first])
        ++first;
    ASSERT_LT(first, 3u);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(pieces[(first + i) % 3], frames[i]) << i;

    // Through the NDIS path the whole packet is the frame: the header with
    // its tag, size, time stamp (a whole number of steps) and length, then
    // the data.
    const uint32_t step = static_cast<uint32_t>(NwOutpChannelInt::LOOPBACK_STEP_TICKS / TsRate);
    const char small[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<std::vector<uint8_t>> raw = Capture("ether[0:4] = 0xa042524f", 1, [&]() {
        EXPECT_EQ(NURVO_OK, channel.NwWriteLoopBackNdis(const_cast<char*>(small), sizeof(small)));
    });
    ASSERT_EQ(1u, raw.size());
    ASSERT_EQ(42u, raw[0].size());
    uint32_t tag = 0;
    uint32_t stamp = 0;
    std::memcpy(&tag, raw[0].data(), 4);
    std::memcpy(&stamp, raw[0].data() + 8, 4);
    EXPECT_EQ(NwOutpChannelInt::LOOPBACK_TAG, tag);
    EXPECT_EQ(32, raw[0][4]);
    EXPECT_EQ(1, raw[0][7]);
    EXPECT_EQ(10, raw[0][16]);
    EXPECT_EQ(0, raw[0][17]);
    EXPECT_EQ(0u, stamp % step);
    EXPECT_GE(stamp, 6 * step);
    EXPECT_EQ(0, std::memcmp(small, raw[0].data() + 32, sizeof(small)));

    channel.Detach(0);
    device.Detach();
}

} // namespace
