// The public channels on the ports of a network device: a stream written
// through the output channel arrives at the device, a stream the device sends
// comes out of the input channel, and the output's TS rate is the device's.
#include "ZepChannelFixture.h"
#include "PeerProgram.h"
#include "DefaultCards.h"

namespace {

using namespace ZepChannelTests;

// Library codes: 188-byte packets, stuffing off, hold, send, receive.
constexpr int Ts188 = 17;
constexpr int NoStuffing = 0;
constexpr int RxReceive = 1;

char* WriteBuffer(const std::vector<uint8_t>& data, size_t from = 0)
{
    return reinterpret_cast<char*>(const_cast<uint8_t*>(data.data())) + from;
}

class ZepPortChannelTest : public ZepChannelFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_EQ(NURVO_OK, m_KyDevice.AttachToSerial(Serial));
    }
    void TearDown() override { m_KyDevice.Detach(); }

    // Output port 2 attached, 188-byte packets at the rate, holding; what it
    // plays goes to the capture file of that name.
    void OpenOutput(KyOutpChannel& output, const std::string& name, int rate)
    {
        ASSERT_EQ("OK", m_Peer.Control("stream 2 capture " + m_Pipes.Base() + "/" + name));
        ASSERT_EQ(NURVO_OK, output.AttachToPort(&m_KyDevice, 2));
        ASSERT_EQ(NURVO_OK, output.SetTxMode(Ts188, NoStuffing));
        ASSERT_EQ(NURVO_OK, output.SetTsRateBps(rate));
        ASSERT_EQ(NURVO_OK, output.SetTxControl(TxHold));
    }
    // The capture file once the device counted at least `bytes` played: its
    // port's thread may write the last of them after the channel detached.
    std::vector<uint8_t> Captured(const std::string& name, size_t bytes)
    {
        Eventually([&] { return Stat(2, "played") >= bytes; });
        return ReadBytes(m_Pipes.Base() + "/" + name);
    }
    // The data written while holding at 40 kbit/s, sent, and the channel
    // detached waiting for it; what the device played.
    void SendAndDetachWaiting(const std::vector<uint8_t>& data, std::vector<uint8_t>& played)
    {
        KyOutpChannel output;
        ASSERT_NO_FATAL_FAILURE(OpenOutput(output, "played.ts", 40000));
        ASSERT_EQ(NURVO_OK, output.Write(WriteBuffer(data), static_cast<int>(data.size())));
        ASSERT_EQ(NURVO_OK, output.SetTxControl(TxSend));
        ASSERT_EQ(NURVO_OK, output.Detach(2));
        played = Captured("played.ts", data.size());
    }

    KyDevice m_KyDevice;
};

TEST_F(ZepPortChannelTest, WhatTheOutputChannelWritesArrivesAtTheDevice)
{
    KyOutpChannel output;
    ASSERT_NO_FATAL_FAILURE(OpenOutput(output, "capture.ts", 20000000));
    const std::vector<uint8_t> data = TsPackets(48128 / 188 * 8);
    ASSERT_EQ(NURVO_OK, output.Write(WriteBuffer(data), static_cast<int>(data.size())));
    ASSERT_EQ(NURVO_OK, output.SetTxControl(TxSend));
    ASSERT_TRUE(Eventually([&] { return Stat(2, "played") >= data.size(); }))
        << m_Peer.Control("stream 2 stats");
    EXPECT_EQ(data, Captured("capture.ts", data.size()));
    EXPECT_EQ(3, Settings(2, true)["TxControl"]) << "the device sends";

    ASSERT_EQ(NURVO_OK, output.Detach(0));
    EXPECT_TRUE(Settings(2, true).empty()) << "the channel is detached on the device";
}

// The capture holds the data, then null packets that start right after it
// (the last one may be cut).
void ExpectDataThenNullPackets(const std::vector<uint8_t>& captured, const std::vector<uint8_t>& data)
{
    ASSERT_GE(captured.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), captured.begin()));
    const uint8_t header[4] = {0x47, 0x1F, 0xFF, 0x10};
    for (size_t i = data.size(); i < captured.size(); i++)
    {
        const size_t inPacket = (i - data.size()) % 188;
        ASSERT_EQ(inPacket < 4 ? header[inPacket] : 0xFF, captured[i]) << "byte " << i;
    }
}

// The device takes whole 1,024-byte datagrams, so a stream's last bytes wait
// in the layer until a detach that waits for the data sends them, padded.
// The padding also covers what the device may still hold when the detach
// idles it. 13 packets leave 396 bytes after two datagrams.
TEST_F(ZepPortChannelTest, TheLastBytesGoOutPaddedWhenTheDetachWaitsForThem)
{
    const std::vector<uint8_t> data = TsPackets(13);
    std::vector<uint8_t> played;
    ASSERT_NO_FATAL_FAILURE(SendAndDetachWaiting(data, played));
    ExpectDataThenNullPackets(played, data);
}

// 5 packets leave only 84 bytes of their datagram for padding, less than the
// device may still hold at the detach: one datagram of padding follows.
TEST_F(ZepPortChannelTest, AShortRestOfTheLastDatagramGetsOneMoreOfPadding)
{
    const std::vector<uint8_t> data = TsPackets(5);
    std::vector<uint8_t> played;
    ASSERT_NO_FATAL_FAILURE(SendAndDetachWaiting(data, played));
    ExpectDataThenNullPackets(played, data);
    EXPECT_GT(played.size(), 1024u) << "the second datagram played in part";
}

// Data that ends on a datagram's end leaves nothing waiting, but the device
// may still hold its last bytes when the detach idles it: a datagram of null
// packets follows.
TEST_F(ZepPortChannelTest, DataEndingOnADatagramIsFollowedByOneOfPadding)
{
    std::vector<uint8_t> data = TsPackets(11);
    data.resize(2048);
    std::vector<uint8_t> played;
    ASSERT_NO_FATAL_FAILURE(SendAndDetachWaiting(data, played));
    ExpectDataThenNullPackets(played, data);
}

// A write after the device ran empty starts the stream again from a clear
// FIFO; the bytes the write before left waiting go out first. The second
// write of 4 packets ends 124 bytes into a datagram.
TEST_F(ZepPortChannelTest, BytesLeftWaitingWhenTheDeviceRunsEmptyGoOutWithTheNextWrite)
{
    KyOutpChannel output;
    ASSERT_NO_FATAL_FAILURE(OpenOutput(output, "restart.ts", 40000));
    const std::vector<uint8_t> data = TsPackets(17);
    const int first = 13 * 188;
    ASSERT_EQ(NURVO_OK, output.Write(WriteBuffer(data), first));
    ASSERT_EQ(NURVO_OK, output.SetTxControl(TxSend));
    // The two whole datagrams played, the device reports that it ran empty.
    ASSERT_TRUE(Eventually([&] {
        int status = 0, latched = 0;
        return output.GetFlags(status, latched) == NURVO_OK && (latched & 0x02) != 0;
    })) << m_Peer.Control("stream 2 stats");
    ASSERT_EQ(NURVO_OK, output.Write(WriteBuffer(data, first), static_cast<int>(data.size()) - first));
    ASSERT_EQ(NURVO_OK, output.Detach(2));
    ExpectDataThenNullPackets(Captured("restart.ts", data.size()), data);
}

TEST_F(ZepPortChannelTest, WhatTheDeviceSendsComesOutOfTheInputChannel)
{
    ASSERT_EQ("OK", m_Peer.Control("stream 1 generate"));
    ASSERT_EQ("OK", m_Peer.Control("stream 1 rate 10000000"));
    KyInpChannel input;
    ASSERT_EQ(NURVO_OK, input.AttachToPort(&m_KyDevice, 1, true));
    ASSERT_EQ(NURVO_OK, input.SetRxMode(Ts188));
    ASSERT_EQ(NURVO_OK, input.SetRxControl(RxReceive));
    EXPECT_EQ(1, Settings(1, false)["RxControl"]);

    std::vector<uint8_t> read(188 * 2000);
    ASSERT_EQ(NURVO_OK, input.Read(reinterpret_cast<char*>(read.data()), static_cast<int>(read.size()), 20000));
    ASSERT_NO_FATAL_FAILURE(ExpectCountingPackets(read));
    EXPECT_TRUE(Eventually([&] {
        int rate = 0;
        return input.GetTsRateBps(rate) == NURVO_OK && rate == 10000000;
    }));
    ASSERT_EQ(NURVO_OK, input.Detach(0));
    EXPECT_TRUE(Settings(1, false).empty());
}

TEST_F(ZepPortChannelTest, TheOutputRateIsTheDevicesAndItsRefusalsComeBack)
{
    KyOutpChannel output;
    ASSERT_EQ(NURVO_OK, output.AttachToPort(&m_KyDevice, 2));
    int rate = 0;
    ASSERT_EQ(NURVO_OK, output.SetTsRateBps(38000000));
    EXPECT_EQ(38000000, Settings(2, true)["TsRate"]);
    ASSERT_EQ(NURVO_OK, output.GetTsRateBps(rate));
    EXPECT_EQ(38000000, rate);

    // The device refuses a rate: the last one stays.
    ASSERT_EQ("OK", m_Peer.Control("result KyOutp:SetTsRateBps 4147"));
    EXPECT_EQ(4147u, output.SetTsRateBps(250000000));
    ASSERT_EQ(NURVO_OK, output.GetTsRateBps(rate));
    EXPECT_EQ(38000000, rate);
    ASSERT_EQ("OK", m_Peer.Control("clear"));
    ASSERT_EQ("OK", m_Peer.Control("drop KyOutp:SetTsRateBps"));
    EXPECT_EQ(NURVO_E_COMMUNICATION, output.SetTsRateBps(12000000));
    ASSERT_EQ("OK", m_Peer.Control("clear"));
    ASSERT_EQ(NURVO_OK, output.GetTsRateBps(rate));
    EXPECT_EQ(38000000, rate);

    // A rate set through the channel paces its stream.
    ASSERT_EQ(NURVO_OK, output.SetTsRateBps(12000000));
    EXPECT_EQ(12000000, Settings(2, true)["TsRate"]);
    ASSERT_EQ(NURVO_OK, output.GetTsRateBps(rate));
    EXPECT_EQ(12000000, rate);
}

} // namespace
