// The channel side of the network-device layer against the device stand-in:
// a layer cloned for one port opens the port's stream, moves transport
// streams both ways through IKyHal and spares the SOAP calls its caches
// answer.
#include "NetDevice/ZepHal.h"

#include "NetDevicePeer.h"
#include "PipeFixtures.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

namespace {

std::string Description(const std::string& ip)
{
    return "[card]\n"
           "name = zepC\n"
           "family = zep\n"
           "type-number = 3120\n"
           "serial = 3100000077\n"
           "firmware-version = 12\n"
           "firmware-variant = 1\n"
           "ip = " + ip + "\n"
           "mac = 00:14:f4:a1:b2:c7\n"
           "op-mode = 0\n"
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

bool Eventually(const std::function<bool()>& condition, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> TsPackets(size_t count)
{
    std::vector<uint8_t> data(count * 188);
    for (size_t p = 0; p < count; p++)
    {
        uint8_t* pkt = &data[p * 188];
        pkt[0] = 0x47;
        pkt[1] = 0x02;
        pkt[2] = 0x00;
        pkt[3] = static_cast<uint8_t>(0x10 | (p & 0x0F));
        for (int i = 4; i < 188; i++)
            pkt[i] = static_cast<uint8_t>(p * 13 + static_cast<size_t>(i));
    }
    return data;
}

class ZepHalChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_IpText = NetDevicePeer::UniqueLoopback(3);
        inet_pton(AF_INET, m_IpText.c_str(), m_Ip);
        const std::string cards = m_Pipes.Base() + "/zep.ini";
        std::ofstream(cards) << Description(m_IpText);
        m_Service.reset(new ServiceStandIn(m_Pipes));
        ASSERT_TRUE(m_Service->Start({"--network-devices", cards}));
        m_Peer.UseDevicePorts();
        ASSERT_TRUE(m_Peer.Start(m_IpText, Description(m_IpText)));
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

    TempPipeDir m_Pipes;
    std::unique_ptr<ServiceStandIn> m_Service;
    NetDevicePeer m_Peer;
    std::string m_IpText;
    unsigned char m_Ip[4] = {};
    ZepHal m_Device;
};

TEST_F(ZepHalChannelTest, AStreamTheDeviceSendsComesOutOfRead)
{
    std::unique_ptr<ZepHal> inp = Channel(0);
    ASSERT_TRUE(inp);
    char buffer[188 * 50];
    int count = 0;
    EXPECT_EQ(NURVO_E_EXCL_MANDATORY, inp->Read(buffer, sizeof(buffer), &count)) << "no stream yet";
    int control = 0;
    EXPECT_EQ(NURVO_E_EXCL_MANDATORY, inp->RxControlSet(1));
    EXPECT_EQ(NURVO_E_EXCL_MANDATORY, inp->RxControlGet(control));

    ASSERT_EQ("OK", m_Peer.Control("stream 1 generate"));
    ASSERT_EQ("OK", m_Peer.Control("stream 1 rate 10000000"));
    ASSERT_EQ(NURVO_OK, inp->OpenPort(0, true));
    ASSERT_EQ(NURVO_OK, inp->RxModeTsSet(17));
    const size_t controls = Count("KyInp:SetRxControl");
    ASSERT_EQ(NURVO_OK, inp->RxControlSet(1));
    ASSERT_EQ(NURVO_OK, inp->RxControlSet(1));
    EXPECT_EQ(controls + 1, Count("KyInp:SetRxControl")) << "the second is the cached value";
    ASSERT_EQ(NURVO_OK, inp->RxControlGet(control));
    EXPECT_EQ(1, control);

    std::vector<uint8_t> read(188 * 2000);
    ASSERT_EQ(NURVO_OK, inp->Read(reinterpret_cast<char*>(read.data()), static_cast<int>(read.size()), &count));
    EXPECT_EQ(static_cast<int>(read.size()), count);
    int cc = read[3] & 0x0F;
    for (size_t p = 0; p < read.size(); p += 188)
    {
        ASSERT_EQ(0x47, read[p]) << p;
        ASSERT_EQ(cc, read[p + 3] & 0x0F) << p;
        cc = (cc + 1) & 0x0F;
    }
    int mode = 0;
    ASSERT_EQ(NURVO_OK, inp->RxModeTsGet(mode));
    EXPECT_EQ(17, mode);
    EXPECT_TRUE(Eventually([&] {
        int rate = 0;
        return inp->RxTsRateBpsGet(rate) == NURVO_OK && rate == 10000000;
    }));

    // Values outside the tables change nothing.
    const size_t before = m_Peer.Requests().size();
    EXPECT_EQ(NURVO_E_DEV_DRIVER, inp->RxModeTsSet(22));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, inp->RxReset(2));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, inp->RxPolarityControl(1));
    EXPECT_TRUE(ChannelOps(before).empty());
    ASSERT_EQ(NURVO_OK, inp->RxControlGet(control));
    EXPECT_EQ(1, control);

    EXPECT_EQ(NURVO_OK, inp->CloseInp());
    EXPECT_EQ(NURVO_E_EXCL_MANDATORY, inp->Read(buffer, sizeof(buffer), &count));
}

TEST_F(ZepHalChannelTest, WhatIsWrittenArrivesAtTheDevice)
{
    std::unique_ptr<ZepHal> outp = Channel(1);
    ASSERT_TRUE(outp);
    const std::string capture = m_Pipes.Base() + "/capture.ts";
    ASSERT_EQ("OK", m_Peer.Control("stream 2 capture " + capture));
    ASSERT_EQ(NURVO_OK, outp->OpenPort(1, false)) << "an output opens its stream always";

    const int rate = 20000000;
    ASSERT_EQ(NURVO_OK, outp->TxTsBitrateSet(rate));
    const size_t sets = Count("KyOutp:SetTsRateBps");
    ASSERT_EQ(NURVO_OK, outp->TxTsBitrateSet(rate));
    int back = 0;
    ASSERT_EQ(NURVO_OK, outp->TxTsBitrateGet(back));
    EXPECT_EQ(rate, back);
    EXPECT_EQ(sets, Count("KyOutp:SetTsRateBps"));
    EXPECT_EQ(0u, Count("KyOutp:GetTsRateBps")) << "the cache answers";

    ASSERT_EQ(NURVO_OK, outp->TxModeTsSet(17, 0));
    ASSERT_EQ(NURVO_OK, outp->TxControlSet(2));
    const std::vector<uint8_t> data = TsPackets(48128 / 188 * 8);
    int written = 0;
    ASSERT_EQ(NURVO_OK, outp->Write(reinterpret_cast<char*>(const_cast<uint8_t*>(data.data())),
                                    static_cast<int>(data.size()), &written));
    EXPECT_EQ(static_cast<int>(data.size()), written);
    ASSERT_EQ(NURVO_OK, outp->TxControlSet(3));
    ASSERT_TRUE(Eventually([&] { return Stat(2, "played") >= data.size(); }))
        << m_Peer.Control("stream 2 stats");
    EXPECT_EQ(data, ReadFile(capture));

    // A new mode with a cached send: idle, FIFO clear, the mode, send.
    const size_t from = m_Peer.Requests().size();
    ASSERT_EQ(NURVO_OK, outp->TxModeTsSet(18, 1));
    const std::vector<std::string> expected = {"KyOutp:SetTxControl", "KyOutp:ClearFifo",
                                               "KyOutp:SetTxMode", "KyOutp:SetTxControl"};
    EXPECT_EQ(expected, ChannelOps(from));
    int mode = 0, stuffing = 0;
    ASSERT_EQ(NURVO_OK, outp->TxModeTsGet(mode, stuffing));
    EXPECT_EQ(18, mode);
    EXPECT_EQ(1, stuffing);
    int control = 0;
    ASSERT_EQ(NURVO_OK, outp->TxControlGet(control));
    EXPECT_EQ(3, control);

    // Invalid values are refused before anything changes.
    const size_t before = m_Peer.Requests().size();
    EXPECT_EQ(NURVO_E_DEV_DRIVER, outp->TxModeTsSet(22, 0));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, outp->TxModeTsSet(17, 2));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, outp->TxReset(2));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, outp->TxPolaritySet(2));
    EXPECT_TRUE(ChannelOps(before).empty());

    int load = 0;
    EXPECT_EQ(NURVO_OK, outp->TxExitLoadGet(load));
    EXPECT_EQ(204, load);
    EXPECT_EQ(NURVO_OK, outp->TxLoopBackModeSet(0));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, outp->TxLoopBackModeSet(1));
    EXPECT_EQ(NURVO_OK, outp->CloseOutp());
    EXPECT_EQ(1u, Count("KyOutp:Detach"));
}

TEST_F(ZepHalChannelTest, AFailedStreamOpeningLeavesThePortDetached)
{
    std::unique_ptr<ZepHal> outp = Channel(1);
    ASSERT_TRUE(outp);
    // The device refuses the connection parameters.
    ASSERT_EQ("OK", m_Peer.Control("result KyOutp:SetConnectionParams 4098"));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, outp->OpenPort(1, false));
    EXPECT_EQ(1u, Count("KyOutp:Detach"));
    int load = 0;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, outp->TxFifoLoadGet(load));
    EXPECT_EQ(NURVO_OK, outp->CloseOutp());
    EXPECT_EQ(1u, Count("KyOutp:Detach")) << "nothing left to detach";
}

} // namespace
