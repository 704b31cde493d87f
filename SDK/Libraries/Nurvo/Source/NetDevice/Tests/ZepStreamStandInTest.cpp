// Streams of the stand-in device's ports through the input and output
// handlers: the ports are set up over SOAP as the hardware layer will do it,
// the data moves over Vtlp on loopback.
#include "NetDevice/ZepInpHandler.h"
#include "NetDevice/ZepOutpHandler.h"
#include "NetDevicePeer.h"
#include "Soap/ZepStubs.h"
#include "PeerCheck.h"
#include "PeerProgram.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool WaitForCondition(const std::function<bool()>& condition, int ms = 10000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!condition())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One SOAP call on a fresh context of the port's namespace table; the
// device's result, or 4166 when the call failed.
template <class Response, class Call>
uint64_t Soap(const struct Namespace* table, Response& response, Call&& call)
{
    struct soap* s = soap_new();
    soap_set_namespaces(s, table);
    s->recv_timeout = 30;
    s->send_timeout = 30;
    const int rc = call(s);
    const uint64_t result = rc == SOAP_OK ? response.NurvoResult : NURVO_E_COMMUNICATION;
    soap_destroy(s);
    soap_end(s);
    soap_free(s);
    return result;
}

std::string TempDir()
{
    char tmpl[] = "/tmp/nurvo-vtlp-XXXXXX";
    return mkdtemp(tmpl) != nullptr ? tmpl : "";
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
}

std::vector<uint8_t> Joined(std::vector<uint8_t> first, const std::vector<uint8_t>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Transport packets of three PIDs with continuity counters and a random
// payload.
std::vector<uint8_t> TsPackets(size_t count)
{
    std::vector<uint8_t> data(count * 188);
    uint32_t x = 2463534242u;
    for (size_t p = 0; p < count; p++)
    {
        uint8_t* pkt = &data[p * 188];
        pkt[0] = 0x47;
        pkt[1] = 0x01;
        pkt[2] = static_cast<uint8_t>(p % 3);
        pkt[3] = static_cast<uint8_t>(0x10 | ((p / 3) & 0x0F));
        for (int i = 4; i < 188; i++)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            pkt[i] = static_cast<uint8_t>(x);
        }
    }
    return data;
}

class ZepStreamStandIn : public ::testing::Test
{
protected:
    // The stand-in serves the streams on the device's own UDP ports, where
    // the handlers send; on an address of this process's own, so that test
    // runs side by side do not meet there.
    void Start()
    {
        m_Address = NetDevicePeer::UniqueLoopback(1);
        inet_pton(AF_INET, m_Address.c_str(), m_Ip);
        m_Peer.UseDevicePorts();
        ASSERT_TRUE(m_Peer.Start(m_Address));
        m_Dir = TempDir();
        ASSERT_FALSE(m_Dir.empty());
        m_Endpoint = m_Peer.DeviceEndpoint();
    }
    void TearDown() override
    {
        m_Inp.Detach();
        m_Outp.Detach();
        if (!m_Dir.empty())
            std::system(("rm -rf " + m_Dir).c_str());
    }
    void Control(const std::string& command) { ASSERT_EQ("OK", m_Peer.Control(command)) << command; }
    uint64_t Stat(int port, const std::string& name)
    {
        const std::string line = m_Peer.Control("stream " + std::to_string(port) + " stats");
        const size_t at = line.find(" " + name + "=");
        return at == std::string::npos ? 0 : strtoull(line.c_str() + at + name.size() + 2, nullptr, 10);
    }
    NurvoSoap::Nurvo__KyTsIpPars IpPars(const unsigned char local[4], int port)
    {
        NurvoSoap::Nurvo__KyTsIpPars p{};
        memcpy(p.m_Ip, local, 4);
        p.m_Port = static_cast<unsigned short>(port);
        return p;
    }

    // Input port 1: its channel attached over SOAP, told where the host is,
    // receiving.
    void OpenInput(int playoutDelay, int maxGap = 16)
    {
        unsigned char local[4];
        int port = 0;
        ASSERT_EQ(NURVO_OK, m_Inp.Attach(m_Ip, 1, 8 << 20, 100, 200, maxGap, playoutDelay, local, port));
        ASSERT_EQ(NURVO_OK, m_Inp.Start());
        ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
        const char* ep = m_Endpoint.c_str();
        NurvoSoap::KyInp__AttachResponse a;
        ASSERT_EQ(NURVO_OK, Soap(NurvoSoap::NamespaceKyInpChannelRpc, a, [&](soap* s) {
                      return NurvoSoap::soap_call_KyInp__Attach(s, ep, nullptr, 1, false, a);
                  }));
        const unsigned int id = a.ChannelId;
        NurvoSoap::Nurvo__KyTsIpPars pars = IpPars(local, port);
        NurvoSoap::KyInp__ChannelSetIpParsResponse ipr;
        ASSERT_EQ(NURVO_OK, Soap(NurvoSoap::NamespaceKyInpChannelRpc, ipr, [&](soap* s) {
                      return NurvoSoap::soap_call_KyInp__SetIpPars(s, ep, nullptr, id, &pars, ipr);
                  }));
        NurvoSoap::KyInp__SetRxControlResponse rc;
        ASSERT_EQ(NURVO_OK, Soap(NurvoSoap::NamespaceKyInpChannelRpc, rc, [&](soap* s) {
                      return NurvoSoap::soap_call_KyInp__SetRxControl(s, ep, nullptr, id, 1, rc);
                  }));
    }

    // Output port 2 the same way; the device holds.
    void OpenOutput(int rate)
    {
        unsigned char local[4];
        int port = 0;
        ASSERT_EQ(NURVO_OK, m_Outp.Attach(m_Ip, 2, 8 << 20, 100, 250, 16, 100, local, port));
        const char* ep = m_Endpoint.c_str();
        NurvoSoap::KyOutp__AttachResponse a;
        ASSERT_EQ(NURVO_OK, Soap(NurvoSoap::NamespaceKyOutpChannelRpc, a, [&](soap* s) {
                      return NurvoSoap::soap_call_KyOutp__Attach(s, ep, nullptr, 2, false, a);
                  }));
        m_OutId = a.ChannelId;
        NurvoSoap::Nurvo__KyTsIpPars pars = IpPars(local, port);
        NurvoSoap::KyOutp__ChannelSetIpParsResponse ipr;
        ASSERT_EQ(NURVO_OK, Soap(NurvoSoap::NamespaceKyOutpChannelRpc, ipr, [&](soap* s) {
                      return NurvoSoap::soap_call_KyOutp__SetIpPars(s, ep, nullptr, m_OutId, &pars, ipr);
                  }));
        NurvoSoap::KyOutp__SetTsRateBpsResponse rr;
        ASSERT_EQ(NURVO_OK, Soap(NurvoSoap::NamespaceKyOutpChannelRpc, rr, [&](soap* s) {
                      return NurvoSoap::soap_call_KyOutp__SetTsRateBps(s, ep, nullptr, m_OutId, rate, rr);
                  }));
        ASSERT_EQ(NURVO_OK, m_Outp.Start());
        ASSERT_EQ(NURVO_OK, m_Outp.SetTsRateBps(rate));
        Hold();
    }
    void DeviceTxControl(int control)
    {
        const char* ep = m_Endpoint.c_str();
        NurvoSoap::KyOutp__SetTxControlResponse r;
        ASSERT_EQ(NURVO_OK, Soap(NurvoSoap::NamespaceKyOutpChannelRpc, r, [&](soap* s) {
                      return NurvoSoap::soap_call_KyOutp__SetTxControl(s, ep, nullptr, m_OutId, control, r);
                  }));
    }
    // Device code 1 is hold, 3 send.
    void Hold()
    {
        DeviceTxControl(1);
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(ZepOutpHandler::TxHold));
    }
    void Send()
    {
        DeviceTxControl(3);
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(ZepOutpHandler::TxSend));
    }
    // Started, output port 2 open at the rate and holding; the path of its
    // capture file.
    std::string StartCapturing(int rate)
    {
        Start();
        const std::string capture = m_Dir + "/capture.ts";
        Control("stream 2 capture " + capture);
        OpenOutput(rate);
        return capture;
    }
    // The device's FIFO and the handler's cleared.
    void ClearBothEnds()
    {
        const char* ep = m_Endpoint.c_str();
        NurvoSoap::KyOutp__ClearFifoResponse cr;
        ASSERT_EQ(NURVO_OK, Soap(NurvoSoap::NamespaceKyOutpChannelRpc, cr, [&](soap* s) {
                      return NurvoSoap::soap_call_KyOutp__ClearFifo(s, ep, nullptr, m_OutId, cr);
                  }));
        ASSERT_EQ(NURVO_OK, m_Outp.ClearFifo());
    }
    // Holds, writes the data and sends, until the device played it after
    // the bytes it played before.
    void HoldWriteSend(const std::vector<uint8_t>& data, size_t playedBefore)
    {
        Hold();
        Write(data);
        Send();
        ASSERT_TRUE(WaitForCondition([&] { return Stat(2, "played") >= playedBefore + data.size(); }, 30000))
            << m_Peer.Control("stream 2 stats");
    }
    // Writes without letting the device's buffer grow past 2 MB.
    void Write(const std::vector<uint8_t>& data)
    {
        for (size_t at = 0; at < data.size();)
        {
            int load = 0;
            ASSERT_EQ(NURVO_OK, m_Outp.GetFifoLoad(load));
            if (load > (2 << 20))
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const size_t n = std::min<size_t>(64 * 1024, data.size() - at);
            ASSERT_EQ(NURVO_OK, m_Outp.Write(data.data() + at, static_cast<int>(n), -1));
            at += n;
        }
    }

    NetDevicePeer m_Peer;
    std::string m_Address, m_Dir, m_Endpoint;
    unsigned char m_Ip[4] = {};
    ZepInpHandler m_Inp;
    ZepOutpHandler m_Outp;
    unsigned int m_OutId = 0;
};

TEST_F(ZepStreamStandIn, TwentyMegabytesArriveIntactThroughLossReorderingAndResends)
{
    Start();
    const size_t total = 20 * 1000 * 1000 / 188 * 188;
    const std::vector<uint8_t> ts = TsPackets(total / 188 + 20000);
    const std::string source = m_Dir + "/source.ts";
    WriteFile(source, ts);
    // The stream wraps its sequence numbers; datagram 3000 is lost for good.
    const int startSeq = 60000;
    const size_t refused = 3000;
    Control("stream 1 file " + source);
    Control("stream 1 rate 50000000");
    Control("stream 1 start-seq " + std::to_string(startSeq));
    Control("stream 1 loss 10");
    Control("stream 1 reorder 10");
    Control("stream 1 duplicate 5");
    Control("stream 1 short " + std::to_string(startSeq + 100));
    Control("stream 1 refuse " + std::to_string((startSeq + refused) & 0xFFFF));
    // The reader is ready before the stream starts: touching 20 MB can take
    // longer on a busy machine than the FIFO holds of the stream.
    std::vector<uint8_t> read(total);
    // A machine busy enough to stall the receiving thread makes the kernel
    // drop runs of datagrams: they are asked for again rather than skipped.
    OpenInput(250, 1024);

    const size_t chunk = 188 * 1000;
    for (size_t at = 0; at < total; at += chunk)
    {
        const NURVO_RESULT r =
            m_Inp.Read(read.data() + at, static_cast<int>(std::min(chunk, total - at)), 20000);
        int flags = 0, latched = 0, load = 0;
        m_Inp.GetFlags(flags, latched);
        m_Inp.GetFifoLoad(load);
        ASSERT_EQ(NURVO_OK, r) << at << " flags " << latched << " load " << load << " "
                               << m_Peer.Control("stream 1 stats");
    }

    // Every packet outside the refused datagram is the one sent; those
    // inside it are dummy packets.
    const size_t r0 = refused * 1024, r1 = r0 + 1024;
    size_t dummies = 0, differing = 0;
    for (size_t p = 0; p < total; p += 188)
    {
        if (p + 188 <= r0 || p >= r1)
        {
            differing += memcmp(&read[p], &ts[p], 188) != 0;
            continue;
        }
        if (p >= r0 && p + 188 <= r1)
        {
            EXPECT_EQ(0x47, read[p]);
            EXPECT_EQ(0x1F, read[p + 1] & 0x1F) << "PID 0x1FFF";
            EXPECT_EQ(0x80, read[p + 1] & 0x80) << "transport error";
            EXPECT_EQ(0xFF, read[p + 2]);
            dummies++;
        }
    }
    EXPECT_EQ(0u, differing) << m_Peer.Control("stream 1 stats");
    EXPECT_GE(dummies, 4u);
    int flags = 0, latched = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(flags, latched));
    EXPECT_EQ(0x80, latched & 0x80);
    EXPECT_EQ(0, latched & 0x02) << "no overflow";
    EXPECT_GT(Stat(1, "lost"), 100u);
    EXPECT_GT(Stat(1, "resent"), 100u);
    EXPECT_GE(Stat(1, "refused"), 1u);
}

TEST_F(ZepStreamStandIn, AGeneratedStreamKeepsItsCountersAcrossAJumpAndSilence)
{
    Start();
    Control("stream 1 generate");
    Control("stream 1 rate 20000000");
    OpenInput(100);
    std::vector<uint8_t> read(188 * 2000);
    ASSERT_EQ(NURVO_OK, m_Inp.Read(read.data(), static_cast<int>(read.size()), 20000));
    Control("stream 1 jump 1000");
    std::vector<uint8_t> more(188 * 2000);
    ASSERT_EQ(NURVO_OK, m_Inp.Read(more.data(), static_cast<int>(more.size()), 20000));
    read.insert(read.end(), more.begin(), more.end());
    int cc = read[3] & 0x0F;
    for (size_t p = 0; p < read.size(); p += 188)
    {
        ASSERT_EQ(0x47, read[p]) << p;
        ASSERT_EQ(0x01, read[p + 1]) << p;
        ASSERT_EQ(cc, read[p + 3] & 0x0F) << p;
        cc = (cc + 1) & 0x0F;
    }
    int flags = 0, latched = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(flags, latched));
    // 0x40 (no data) may join it when the loaded host stalls a thread.
    EXPECT_EQ(0x80, latched & ~0x40) << "the jump restarted the FIFO";

    // Status datagrams carry the rate and the port's status.
    int rate = 0, size, numInv, clk, lock, rateOk, inv;
    ASSERT_EQ(NURVO_OK, m_Inp.GetTsRateBps(rate));
    EXPECT_EQ(20000000, rate);
    ASSERT_EQ(NURVO_OK, m_Inp.GetStatus(size, numInv, clk, lock, rateOk, inv));
    EXPECT_EQ(2, size);
    EXPECT_EQ(1, lock);
    Control("stream 1 status 0x41e 3");
    ASSERT_TRUE(WaitForCondition([&] {
        m_Inp.GetFlags(flags, latched);
        return flags == 0x84;
    }));

    // A silent device shows as no data, and recovers.
    Control("stream 1 silence 600");
    ASSERT_TRUE(WaitForCondition([&] {
        m_Inp.GetFlags(flags, latched);
        return (flags & 0x40) != 0;
    }));
    ASSERT_TRUE(WaitForCondition([&] {
        m_Inp.GetFlags(flags, latched);
        return (flags & 0x40) == 0;
    }));
}

TEST_F(ZepStreamStandIn, TheOutputCaptureIsWhatWasWrittenAndRestartsAfterAnUnderflow)
{
    Start();
    std::vector<uint8_t> data;
    const std::string source = m_Dir + "/source.ts";
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 "
                             "-c:v mpeg2video -b:v 8M -t 2 -f mpegts " + source + " >/dev/null 2>&1";
    const bool ffmpeg = std::system(make.c_str()) == 0;
    if (ffmpeg)
        data = ReadBytes(source);
    if (data.size() < 48128)
        data = TsPackets(10000);
    // Whole datagrams only: a tail below 1,024 bytes stays staged.
    data.resize(data.size() / 48128 * 48128);
    const std::string capture = m_Dir + "/capture.ts";
    Control("stream 2 capture " + capture);
    Control("stream 2 drop 10");
    const int rate = 40000000;
    OpenOutput(rate);

    const size_t held = data.size() / 4 / 1024 * 1024;
    Write(std::vector<uint8_t>(data.begin(), data.begin() + held));
    Send();
    Write(std::vector<uint8_t>(data.begin() + held, data.end()));
    ASSERT_TRUE(WaitForCondition([&] { return Stat(2, "played") >= data.size(); }, 30000))
        << m_Peer.Control("stream 2 stats");
    EXPECT_EQ(data, ReadBytes(capture));
    EXPECT_GT(Stat(2, "requested"), 0u);
    EXPECT_GT(Stat(2, "repeats"), 0u);

    if (ffmpeg && OptionalPeer(std::system("ffprobe -version >/dev/null 2>&1") == 0, "ffprobe is not installed"))
    {
        const std::string probe = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                                  capture + " > " + m_Dir + "/probe.txt";
        ASSERT_EQ(0, std::system(probe.c_str()));
        std::ifstream result(m_Dir + "/probe.txt");
        std::string codec;
        std::getline(result, codec);
        EXPECT_EQ(0u, codec.find("mpeg2video")) << codec;
    }

    // The device ran empty while sending.
    ASSERT_TRUE(WaitForCondition([&] { return m_Outp.GetUnderflowSeen(); }));
    int flags = 0, latched = 0;
    ASSERT_EQ(NURVO_OK, m_Outp.GetFlags(flags, latched));
    EXPECT_EQ(0x02, latched & 0x02);

    // Idle, clear both ends, hold, write, send: the stream goes on.
    DeviceTxControl(0);
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(ZepOutpHandler::TxIdle));
    ASSERT_NO_FATAL_FAILURE(ClearBothEnds());
    EXPECT_FALSE(m_Outp.GetUnderflowSeen());
    const std::vector<uint8_t> second(data.begin(),
                                      data.begin() + static_cast<long>(std::min<size_t>(data.size(), 48128 * 4)));
    ASSERT_NO_FATAL_FAILURE(HoldWriteSend(second, data.size()));
    EXPECT_EQ(Joined(data, second), ReadBytes(capture));
}

// The host changes the channel and sends at once, while the port's thread
// still acts on its look from before the change (a thread the loaded machine
// does not run): the datagrams are taken under the change, from idle to hold
// and after a clear.
TEST_F(ZepStreamStandIn, DatagramsSentRightAfterAChangeOfTheChannelAreTakenUnderIt)
{
    const std::string capture = StartCapturing(40000000);
    std::vector<uint8_t> first = TsPackets(44), second = TsPackets(88);
    first.resize(8 * 1024);
    second.resize(16 * 1024);

    DeviceTxControl(0);
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(ZepOutpHandler::TxIdle));
    Control("stream 2 stall 200");
    ASSERT_NO_FATAL_FAILURE(HoldWriteSend(first, 0)) << "taken while idle";

    Control("stream 2 stall 200");
    ASSERT_NO_FATAL_FAILURE(ClearBothEnds());
    ASSERT_NO_FATAL_FAILURE(HoldWriteSend(second, first.size())) << "cleared after it was taken";
    EXPECT_EQ(Joined(first, second), ReadBytes(capture));
}

// The port's thread stands still while the host stops the channel that
// plays: what was due before the stop has gone out all the same.
TEST_F(ZepStreamStandIn, WhatWasDueBeforeAStopGoesOutWhileThePortsThreadStandsStill)
{
    // 64 KiB at 5 Mbit/s play in about 105 ms.
    const std::string capture = StartCapturing(5000000);
    std::vector<uint8_t> data = TsPackets(349);
    data.resize(64 * 1024);
    Write(data);
    ASSERT_TRUE(WaitForCondition([&] { return Stat(2, "received") >= 64; }));
    Send();
    ASSERT_TRUE(WaitForCondition([&] { return Stat(2, "played") > 0; }));
    Control("stream 2 stall 700");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    DeviceTxControl(0);
    ASSERT_TRUE(WaitForCondition([&] { return Stat(2, "played") >= data.size(); }, 3000))
        << m_Peer.Control("stream 2 stats");
    EXPECT_EQ(data, ReadBytes(capture));
}

} // namespace
