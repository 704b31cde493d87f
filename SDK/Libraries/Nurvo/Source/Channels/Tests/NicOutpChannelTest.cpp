// The host network-card output channel over a veth pair: parameter and
// state checks, and datagrams received by a plain socket in the peer.
#include "Channels/NicOutpChannel.h"
#include "NicChannelFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class NicOutpChannelTest : public NicChannelFixture<NicOutpChannel>
{
protected:
    void SetUp() override
    {
        NicChannelFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(NURVO_OK, m_Channel->InitOutpChannel(m_pDevice));
    }
};

std::vector<char> Packets(int count)
{
    std::vector<char> data(static_cast<size_t>(count) * 188);
    for (int i = 0; i < count; ++i)
    {
        char* p = &data[static_cast<size_t>(i) * 188];
        p[0] = 0x47;
        for (int k = 1; k < 188; ++k)
            p[k] = static_cast<char>(i * 13 + k);
    }
    return data;
}

TEST_F(NicOutpChannelTest, ParameterAndStateChecks)
{
    struct Case
    {
        const char* name;
        void (*change)(KyIpPars2&);
        NURVO_RESULT expected;
    } cases[] = {
        {"no packets", [](KyIpPars2& p) { p.m_NumTpPerIp = 0; }, NURVO_E_INVALID_ARG},
        {"eight packets", [](KyIpPars2& p) { p.m_NumTpPerIp = 8; }, NURVO_E_INVALID_ARG},
        {"FEC", [](KyIpPars2& p) { p.m_FecMode = 1; }, NURVO_E_INVALID_ARG},
        {"mode", [](KyIpPars2& p) { p.m_Mode = 1; }, NURVO_E_INVALID_MODE},
        {"flags", [](KyIpPars2& p) { p.m_Flags = 2; }, NURVO_E_INVALID_FLAGS},
        {"valid", [](KyIpPars2&) {}, NURVO_OK},
    };
    for (const Case& c : cases)
    {
        KyIpPars2 pars = MakePars("239.77.4.1", 6010, 1, 7);
        c.change(pars);
        EXPECT_EQ(c.expected, SetPars(pars)) << c.name;
    }
    KyIpPars2 stored;
    ASSERT_EQ(NURVO_OK, m_Channel->GetIpPars(&stored));
    EXPECT_EQ(6010, stored.m_Port);

    char packet[188] = {0x47};
    EXPECT_EQ(NURVO_E_IDLE, m_Channel->Write(packet, 188));
    EXPECT_EQ(NURVO_E_INVALID_RATE, m_Channel->SetTsRate(-1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Channel->SetTxMode(18, 0));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Channel->SetFifoSize(NicOutpChannel::FifoSizeMax + 1));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Channel->SetFifoSize(0));
    ASSERT_EQ(NURVO_OK, m_Channel->SetFifoSize(4096));
    // Sending needs a rate to pace by.
    EXPECT_EQ(NURVO_E_NO_TSRATE, m_Channel->SetTxControl(3));
    int control = 0;
    ASSERT_EQ(NURVO_OK, m_Channel->GetTxControl(control));
    EXPECT_EQ(2, control);
    EXPECT_EQ(NURVO_E_NOT_IDLE, SetPars("239.77.4.1", 6010));
    // A write that does not fit is refused whole.
    std::vector<char> big = Packets(22);
    EXPECT_EQ(NURVO_E_INTERNAL, m_Channel->Write(big.data(), static_cast<int>(big.size())));
    int load = -1;
    ASSERT_EQ(NURVO_OK, m_Channel->GetFifoLoad(load));
    EXPECT_EQ(0, load);
    ASSERT_EQ(NURVO_OK, m_Channel->Write(big.data(), 188 * 21));
    ASSERT_EQ(NURVO_OK, m_Channel->GetFifoLoad(load));
    EXPECT_EQ(188 * 21, load);
    ASSERT_EQ(NURVO_OK, m_Channel->Reset(0));
    ASSERT_EQ(NURVO_OK, m_Channel->GetFifoLoad(load));
    EXPECT_EQ(0, load);
}

// Datagrams at the peer: UDP and RTP, packets in order and whole, RTP
// sequence and 90 kHz timestamps counting up, a packet out of sync dropped
// with its datagram and flagged.
TEST_F(NicOutpChannelTest, DatagramsReachThePeer)
{
    struct Case
    {
        const char* name;
        int protocol;
        int packets;
    } cases[] = {{"UDP, 7 packets", 0, 7}, {"RTP, 7 packets", 1, 7}, {"RTP, 3 packets", 1, 3}};
    constexpr int Rate = 10000000;
    for (const Case& c : cases)
    {
        const int peer = PeerListen(false, 6010, "239.77.4.1");
        ASSERT_GE(peer, 0);
        ASSERT_EQ(NURVO_OK, SetPars("239.77.4.1", 6010, c.protocol, c.packets)) << c.name;
        ASSERT_EQ(NURVO_OK, m_Channel->SetTsRate(Rate));
        ASSERT_EQ(NURVO_OK, m_Channel->SetTxControl(3)) << c.name;
        const int datagrams = 20;
        std::vector<char> data = Packets(c.packets * datagrams);
        // The third datagram starts out of sync: it is not sent.
        std::vector<char> written = data;
        written[static_cast<size_t>(2 * c.packets) * 188] = 0x11;
        ASSERT_EQ(NURVO_OK, m_Channel->Write(written.data(), static_cast<int>(written.size())));
        const size_t header = c.protocol == 1 ? 12 : 0;
        const size_t payload = static_cast<size_t>(c.packets) * 188;
        std::vector<char> expected(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(2 * payload));
        expected.insert(expected.end(), data.begin() + static_cast<std::ptrdiff_t>(3 * payload), data.end());
        std::vector<char> got;
        for (int i = 0; i < datagrams - 1; ++i)
        {
            const std::string d = ReceiveOn(peer);
            ASSERT_EQ(header + payload, d.size()) << c.name;
            if (header != 0)
            {
                EXPECT_EQ(0x80, static_cast<uint8_t>(d[0]));
                EXPECT_EQ(33, d[1]);
                const unsigned seq = (static_cast<uint8_t>(d[2]) << 8) | static_cast<uint8_t>(d[3]);
                EXPECT_EQ(static_cast<unsigned>(i), seq) << c.name;
                uint32_t timestamp = 0;
                std::memcpy(&timestamp, d.data() + 4, 4);
                EXPECT_EQ(static_cast<uint32_t>(i) * static_cast<uint32_t>(c.packets * 1504ULL * 90000 / Rate),
                          ntohl(timestamp))
                    << c.name;
            }
            got.insert(got.end(), d.begin() + static_cast<std::ptrdiff_t>(header), d.end());
        }
        EXPECT_TRUE(got == expected) << c.name;
        int status = 0, latched = 0;
        ASSERT_EQ(NURVO_OK, m_Channel->GetFlags(status, latched));
        EXPECT_EQ(4, latched & 4) << c.name;
        ASSERT_EQ(NURVO_OK, m_Channel->ClearFlags(4));
        ASSERT_EQ(NURVO_OK, m_Channel->SetTxControl(1));
        ASSERT_EQ(NURVO_OK, m_Channel->GetFlags(status, latched));
        EXPECT_EQ(0, latched & 4) << c.name;
        close(peer);
        // A new channel starts its RTP count from 0 again.
        m_Channel.reset(new NicOutpChannel(0));
        ASSERT_EQ(NURVO_OK, m_Channel->InitOutpChannel(m_pDevice));
    }
}

} // namespace
