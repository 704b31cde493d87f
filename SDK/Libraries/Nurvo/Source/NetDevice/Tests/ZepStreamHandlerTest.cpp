// The input and output stream handlers against a device end in the test.
#include "NetDevice/ZepInpHandler.h"
#include "NetDevice/ZepOutpHandler.h"
#include "Starvation.h"
#include "VtlpTestPeer.h"
#include "Xp/XpUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Polls on the calling thread, so a condition with side effects, such as sending a status
// datagram, repeats them about every 2 ms. The condition is checked before the clock, so it is
// evaluated at least once and a success on the last pass still counts.
bool Eventually(const std::function<bool()>& condition, int ms = 5000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!condition())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each byte depends on the sequence number and the offset: Block(2)[10] is 2 * 7 + 10 * 3 = 44,
// and the same byte of Block(3) is 51. A missing or swapped datagram therefore shows up in a plain
// comparison of contents.
std::vector<uint8_t> Block(int seq)
{
    std::vector<uint8_t> b(1024);
    for (size_t i = 0; i < b.size(); i++)
        b[i] = static_cast<uint8_t>(seq * 7 + i * 3);
    return b;
}

// A size below 1024 cuts the block short, and a larger one would pad it with zeros. The sequence
// number wraps to 16 bits.
VtlpDatagram Data(int seq, size_t size = 1024)
{
    VtlpDatagram d;
    d.m_Flags = 0x10;
    d.m_Seq = static_cast<uint16_t>(seq);
    d.m_Payload = Block(seq);
    d.m_Payload.resize(size);
    return d;
}

// The load is what the device says it still holds after taking datagram seq. The fields m_A and
// m_B are left to the caller.
VtlpDatagram Status(int seq, uint32_t load, uint16_t status = 0, uint16_t error = 0)
{
    VtlpDatagram d;
    d.m_Status = true;
    d.m_Seq = static_cast<uint16_t>(seq);
    d.m_Load = load;
    d.m_DevStatus = status;
    d.m_Error = error;
    return d;
}

// A handler attached to port 1 of a device at `ip`, the device end bound
// where the handler sends.
template <class Handler>
struct Stream
{
    ::testing::AssertionResult Open(const char* ip, int udpPort, int noData, int fifo = 1 << 20,
                                    int delay = 100)
    {
        // The device end is bound before the handler starts, so the handler's first datagrams
        // already find a receiver.
        if (!m_Peer.Bind(ip, udpPort))
            return ::testing::AssertionFailure() << "cannot bind " << ip << ":" << udpPort;
        inet_pton(AF_INET, ip, m_Ip);
        // The 16 is the largest gap and delay the playout delay. Attach fills in m_Local and
        // m_LocalPort, which the peer needs as its target, so the peer can send only after this
        // call.
        const NURVO_RESULT r =
            m_Handler.Attach(m_Ip, 1, fifo, 100, noData, 16, delay, m_Local, m_LocalPort);
        if (r != NURVO_OK)
            return ::testing::AssertionFailure() << "Attach " << r;
        if (m_Handler.Start() != NURVO_OK)
            return ::testing::AssertionFailure() << "Start";
        m_Peer.SetTarget(m_Local, m_LocalPort);
        return ::testing::AssertionSuccess();
    }
    // Declared before the handler and so destroyed after it: the device end outlives the handler
    // that sends to it.
    VtlpTestPeer m_Peer;
    Handler m_Handler;
    unsigned char m_Ip[4] = {};
    unsigned char m_Local[4] = {};
    int m_LocalPort = 0;
};

// A keep-alive every 100 ms or a little more. The pace is timing: five
// intervals may come 100 ms short of 90 ms each, so a run whose threads
// waited for a processor more than a quarter of that is starved and is run
// again, twice at most.
TEST(ZepInpHandlerTest, KeepsTheLinkAliveOnUdpPort7000ForPortOne)
{
    Stream<ZepInpHandler> s;
    ASSERT_TRUE(s.Open("127.0.26.10", 7000, 200));
    // 25000000 is the quarter of the 100 ms slack, 25 ms in nanoseconds.
    const ::testing::AssertionResult pace = MeetsTimingUnlessStarved(3, 25000000, [&](TimingRun& run) {
        std::vector<Clock::time_point> times;
        // Six arrival times enclose five intervals, hence the division by 5 below. It is an
        // integer division: 450 ms in all gives 90 and meets the bound, 449 ms gives 89 and does
        // not.
        while (times.size() < 6)
        {
            VtlpDatagram d = s.m_Peer.Receive(2000);
            // Eight bytes are a bare header without payload. A failed ASSERT leaves only this
            // lambda, not the test.
            ASSERT_EQ(8, d.m_Size);
            EXPECT_EQ(0x40, d.m_Flags);
            times.push_back(Clock::now());
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(times.back() - times[0]);
        run.m_Met = ms.count() / 5 >= 90 && ms.count() / 5 <= 250;
        run.m_Figure = "keep-alives " + std::to_string(ms.count() / 5) + " ms apart, bounds 90 and 250 ms";
    });
    EXPECT_TRUE(pace);
}

TEST(ZepInpHandlerTest, AsksOnceForAMissingDatagramAndReadsTheStreamInOrder)
{
    Stream<ZepInpHandler> s;
    ASSERT_TRUE(s.Open("127.0.26.11", 7000, 200));
    ASSERT_EQ(NURVO_OK, s.m_Handler.SetRxControl(1));
    // Datagram 4 is what reveals that 3 is missing.
    for (int seq : {1, 2, 4, 5})
        s.m_Peer.Send(Data(seq));
    VtlpDatagram request = s.m_Peer.ReceiveData();
    EXPECT_EQ(0x20, request.m_Flags);
    EXPECT_EQ(3, request.m_Seq);
    EXPECT_EQ(8, request.m_Size);
    s.m_Peer.Send(Data(3));
    // 188-byte packets: five slots hold 27 whole packets.
    std::vector<uint8_t> read(27 * 188);
    ASSERT_EQ(NURVO_OK, s.m_Handler.Read(read.data(), static_cast<int>(read.size()), 5000));
    std::vector<uint8_t> sent;
    for (int seq = 1; seq <= 5; seq++)
    {
        const std::vector<uint8_t> b = Block(seq);
        sent.insert(sent.end(), b.begin(), b.end());
    }
    // Five blocks are 5120 bytes and 27 packets are 5076, so the last 44 bytes are not compared.
    sent.resize(read.size());
    EXPECT_EQ(sent, read);
    EXPECT_EQ(0, s.m_Peer.ReceiveData(150).m_Size) << "no second request";
    int flags = -1, latched = -1;
    ASSERT_EQ(NURVO_OK, s.m_Handler.GetFlags(flags, latched));
    // 0x80 would stand for a loss. A gap that is filled before its data is due must not latch it.
    EXPECT_EQ(0, latched & 0x80);
}

TEST(ZepInpHandlerTest, APayloadOfAnotherSizeIsDroppedAsLost)
{
    Stream<ZepInpHandler> s;
    ASSERT_TRUE(s.Open("127.0.26.12", 7000, 200));
    ASSERT_EQ(NURVO_OK, s.m_Handler.SetRxControl(1));
    s.m_Peer.Send(Data(1));
    s.m_Peer.Send(Data(2, 1000));
    // Datagram 2 came with 1000 bytes and is dropped, so the arrival of 3 exposes a gap and 2 is
    // asked for as if it had never come.
    s.m_Peer.Send(Data(3));
    VtlpDatagram request = s.m_Peer.ReceiveData();
    EXPECT_EQ(0x20, request.m_Flags);
    EXPECT_EQ(2, request.m_Seq);
}

TEST(ZepInpHandlerTest, ReceiveControlGatesTheDataAndGuardsTheFifo)
{
    Stream<ZepInpHandler> s;
    // Never attached: queries and Start are refused, while Detach succeeds as a no-op.
    ZepInpHandler detached;
    int value = 0;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, detached.GetRxControl(value));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, detached.Start());
    EXPECT_EQ(NURVO_OK, detached.Detach());

    ASSERT_TRUE(s.Open("127.0.26.13", 7000, 200));
    unsigned char local[4];
    int port = 0;
    EXPECT_EQ(NURVO_E_ATTACHED, s.m_Handler.Attach(s.m_Ip, 1, 1 << 20, 100, 200, 16, 100, local, port));
    EXPECT_EQ(NURVO_E_INVALID_ARG, s.m_Handler.SetRxControl(2));
    s.m_Peer.Send(Data(1));
    s.m_Peer.Send(Data(2));
    // The wait also gives both datagrams time to arrive, so the zero load below means they were
    // discarded rather than still on their way.
    EXPECT_EQ(0, s.m_Peer.ReceiveData(150).m_Size);
    int load = -1;
    ASSERT_EQ(NURVO_OK, s.m_Handler.GetFifoLoad(load));
    EXPECT_EQ(0, load) << "receive control off";
    // The size can change only while receive control is off; the same call after switching it on
    // gives NURVO_E_IN_USE.
    ASSERT_EQ(NURVO_OK, s.m_Handler.SetFifoSize(64 * 1024));
    ASSERT_EQ(NURVO_OK, s.m_Handler.SetRxControl(1));
    EXPECT_EQ(NURVO_E_IN_USE, s.m_Handler.SetFifoSize(32 * 1024));
    unsigned char b[16];
    EXPECT_EQ(NURVO_E_INVALID_TIMEOUT, s.m_Handler.Read(b, 16, 0));
    // A read as large as the whole FIFO is refused even with the time-out -1. The buffer has 16
    // bytes, so the refusal has to come before any copying.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, s.m_Handler.Read(b, 64 * 1024, -1));
    ASSERT_EQ(NURVO_OK, s.m_Handler.GetMaxFifoSize(value));
    // The maximum stays the size given to Attach, not the 64 KiB set since.
    EXPECT_EQ(1 << 20, value);
    ASSERT_EQ(NURVO_OK, s.m_Handler.SetRxMode(18));
    ASSERT_EQ(NURVO_OK, s.m_Handler.GetRxMode(value));
    EXPECT_EQ(18, value);
    // Reset puts the mode back from 18 to 17 and turns receive control off.
    ASSERT_EQ(NURVO_OK, s.m_Handler.Reset(0));
    ASSERT_EQ(NURVO_OK, s.m_Handler.GetRxMode(value));
    EXPECT_EQ(17, value);
    ASSERT_EQ(NURVO_OK, s.m_Handler.GetRxControl(value));
    EXPECT_EQ(0, value);
}

TEST(ZepInpHandlerTest, StatusDatagramsSetStatusRateAndFlags)
{
    Stream<ZepInpHandler> s;
    ASSERT_TRUE(s.Open("127.0.26.14", 7000, 200));
    // Packet-size code 3 (204 bytes), clock detected, ASI lock, rate OK,
    // bits 9 and 10, an error word.
    VtlpDatagram status = Status(0, 0, 0x0603 | 0x04 | 0x08 | 0x10, 5);
    status.m_A = 20400000;
    status.m_B = 17;
    s.m_Peer.Send(status);
    int flags = 0, latched = 0;
    ASSERT_TRUE(Eventually([&] {
        s.m_Handler.GetFlags(flags, latched);
        return latched != 0;
    }));
    // Status bit 9 gives 0x02, bit 10 gives 0x04 and the nonzero error word gives 0x80, together
    // 0x86.
    EXPECT_EQ(0x86, flags);
    EXPECT_EQ(0x86, latched);
    int size, numInv, clk, lock, rateOk, inv, count, rate;
    ASSERT_EQ(NURVO_OK, s.m_Handler.GetStatus(size, numInv, clk, lock, rateOk, inv));
    EXPECT_EQ(3, size);
    EXPECT_EQ(-1, numInv);
    EXPECT_EQ(1, clk);
    EXPECT_EQ(1, lock);
    EXPECT_EQ(1, rateOk);
    EXPECT_EQ(0, inv);
    ASSERT_EQ(NURVO_OK, s.m_Handler.GetStatistics(count));
    EXPECT_EQ(17, count);
    ASSERT_EQ(NURVO_OK, s.m_Handler.GetTsRateBps(rate));
    // 20400000 * 188 / 204 = 18800000. In mode 20, set next, the device's rate is returned
    // unscaled.
    EXPECT_EQ(18800000, rate) << "204-byte packets count as 188";
    ASSERT_EQ(NURVO_OK, s.m_Handler.SetRxMode(20));
    ASSERT_EQ(NURVO_OK, s.m_Handler.GetTsRateBps(rate));
    EXPECT_EQ(20400000, rate);

    // Only the named bit leaves the latched word, 0x86 to 0x06, while the current word reads 0
    // altogether.
    ASSERT_EQ(NURVO_OK, s.m_Handler.ClearFlags(0x80));
    ASSERT_EQ(NURVO_OK, s.m_Handler.GetFlags(flags, latched));
    EXPECT_EQ(0, flags);
    EXPECT_EQ(0x06, latched);
}

TEST(ZepInpHandlerTest, SilenceShowsAsNoDataUntilADatagramArrives)
{
    Stream<ZepInpHandler> s;
    ASSERT_TRUE(s.Open("127.0.26.15", 7000, 50));
    int flags = 0, latched = 0;
    ASSERT_TRUE(Eventually([&] {
        s.m_Handler.GetFlags(flags, latched);
        return (flags & 0x40) != 0;
    }));
    EXPECT_EQ(0x40, latched);
    // A steady stream of status datagrams keeps the current flag clear.
    ASSERT_TRUE(Eventually([&] {
        s.m_Peer.Send(Status(0, 0));
        s.m_Handler.GetFlags(flags, latched);
        return (flags & 0x40) == 0;
    }));
    // The latched bit outlives the recovery; it records that there was a silence.
    EXPECT_EQ(0x40, latched & 0x40);
}

TEST(ZepOutpHandlerTest, CutsWritesIntoDatagramsOnUdpPort7100ForPortOne)
{
    Stream<ZepOutpHandler> s;
    ASSERT_TRUE(s.Open("127.0.26.20", 7100, 250));
    std::vector<uint8_t> data(2048);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 5 + 1);
    // Refused while idle, and it must leave no trace: the first datagram below still has sequence
    // number 1 and starts at data[0].
    EXPECT_EQ(NURVO_E_IDLE, s.m_Handler.Write(data.data(), 1500, -1));
    ASSERT_EQ(NURVO_OK, s.m_Handler.SetTxControl(ZepOutpHandler::TxHold));
    ASSERT_EQ(NURVO_OK, s.m_Handler.Write(data.data(), 1500, -1));
    VtlpDatagram first = s.m_Peer.ReceiveData();
    EXPECT_EQ(0x10, first.m_Flags);
    // 8 bytes of header and 1024 of payload. The other 476 bytes of the write wait for a full
    // datagram.
    EXPECT_EQ(1032, first.m_Size);
    EXPECT_EQ(1, first.m_Seq);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 1024), first.m_Payload);
    int load = 0;
    ASSERT_EQ(NURVO_OK, s.m_Handler.GetFifoLoad(load));
    EXPECT_EQ(1500, load) << "one datagram sent and 476 bytes staged";
    // 476 staged bytes and these 548 make exactly 1024, which releases the second datagram.
    ASSERT_EQ(NURVO_OK, s.m_Handler.Write(data.data() + 1500, 548, -1));
    VtlpDatagram second = s.m_Peer.ReceiveData();
    EXPECT_EQ(2, second.m_Seq);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 1024, data.end()), second.m_Payload);
    ASSERT_EQ(NURVO_OK, s.m_Handler.GetFifoLoad(load));
    EXPECT_EQ(2048, load) << "nothing staged";

    // The device reports what it holds after datagram 1.
    s.m_Peer.Send(Status(1, 3000));
    ASSERT_TRUE(Eventually([&] {
        s.m_Handler.GetFifoLoad(load);
        // The report covers datagram 1 only, so the 1024 bytes of datagram 2, sent since, are
        // added to the device's 3000.
        return load == 1024 + 3000;
    }));
}

TEST(ZepOutpHandlerTest, AnswersPacketRequestsFromItsHistoryOnly)
{
    Stream<ZepOutpHandler> s;
    // A history of five datagrams.
    ASSERT_TRUE(s.Open("127.0.26.21", 7100, 250, 4096));
    ASSERT_EQ(NURVO_OK, s.m_Handler.SetTxControl(ZepOutpHandler::TxHold));
    for (int seq = 1; seq <= 8; seq++)
    {
        const std::vector<uint8_t> b = Block(seq);
        ASSERT_EQ(NURVO_OK, s.m_Handler.Write(b.data(), 1024, -1));
        EXPECT_EQ(seq, s.m_Peer.ReceiveData().m_Seq);
    }
    VtlpDatagram request;
    request.m_Flags = 0x20;
    // After eight writes the history holds 4 to 8: 3 has been pushed out and 9 was never sent. An
    // answer to either would arrive ahead of the expected ones and fail the sequence check below.
    for (int seq : {3, 9, 4, 8})
    {
        request.m_Seq = static_cast<uint16_t>(seq);
        s.m_Peer.Send(request);
    }
    for (int seq : {4, 8})
    {
        VtlpDatagram again = s.m_Peer.ReceiveData();
        // The data flag 0x10 with 0x100 added, which marks a repeat.
        EXPECT_EQ(0x110, again.m_Flags);
        EXPECT_EQ(seq, again.m_Seq);
        EXPECT_EQ(Block(seq), again.m_Payload);
    }
    // Idle: not answered.
    ASSERT_EQ(NURVO_OK, s.m_Handler.SetTxControl(ZepOutpHandler::TxIdle));
    // The request still names 8, which was answered a moment ago, so the silence is due to the
    // idle state and not to the history.
    s.m_Peer.Send(request);
    EXPECT_EQ(0, s.m_Peer.ReceiveData(150).m_Size);
}

TEST(ZepOutpHandlerTest, AnEmptyDeviceBufferWhileSendingIsAnUnderflow)
{
    Stream<ZepOutpHandler> s;
    ASSERT_TRUE(s.Open("127.0.26.22", 7100, 250));
    int flags = 0, latched = 0;
    // Holding: an empty buffer is expected.
    ASSERT_EQ(NURVO_OK, s.m_Handler.SetTxControl(ZepOutpHandler::TxHold));
    s.m_Peer.Send(Status(5, 0));
    // Same empty buffer, but bit 10 latches 0x04. Once that shows, the plain status sent before it
    // has been handled too, and the missing 0x02 proves that it raised no underflow.
    s.m_Peer.Send(Status(5, 0, 0x400));
    ASSERT_TRUE(Eventually([&] {
        s.m_Handler.GetFlags(flags, latched);
        return latched != 0;
    }));
    EXPECT_EQ(0x04, latched);
    EXPECT_FALSE(s.m_Handler.GetUnderflowSeen());
    ASSERT_EQ(NURVO_OK, s.m_Handler.SetTxControl(ZepOutpHandler::TxSend));
    s.m_Peer.Send(Status(5, 0));
    ASSERT_TRUE(Eventually([&] { return s.m_Handler.GetUnderflowSeen(); }));
    s.m_Handler.GetFlags(flags, latched);
    EXPECT_EQ(0x02, flags);
    // 0x04 is left from the hold phase and 0x02 is new; the current word has only the latter.
    EXPECT_EQ(0x06, latched);
    // Without this the next wait would be met at once by the old underflow.
    s.m_Handler.ResetUnderflowSeen();
    // Status bit 9 is an underflow in any state.
    ASSERT_EQ(NURVO_OK, s.m_Handler.SetTxControl(ZepOutpHandler::TxHold));
    // The load of 100 rules out the empty buffer as the cause, leaving bit 9 alone.
    s.m_Peer.Send(Status(5, 100, 0x200));
    ASSERT_TRUE(Eventually([&] { return s.m_Handler.GetUnderflowSeen(); }));
    ASSERT_EQ(NURVO_OK, s.m_Handler.ClearFifo());
    EXPECT_FALSE(s.m_Handler.GetUnderflowSeen());
}

TEST(ZepOutpHandlerTest, SilenceLongerThanTheNoDataTimeOutRefusesWrites)
{
    Stream<ZepOutpHandler> s;
    // Taken before Open, so the measured time includes the whole silence and cannot come out
    // shorter than it.
    const auto start = Clock::now();
    ASSERT_TRUE(s.Open("127.0.26.23", 7100, 250));
    ASSERT_EQ(NURVO_OK, s.m_Handler.SetTxControl(ZepOutpHandler::TxSend));
    unsigned char b[188] = {0x47};
    // Accepted although the device has not reported yet: a link counts as lost only after the
    // silence has lasted.
    ASSERT_EQ(NURVO_OK, s.m_Handler.Write(b, sizeof(b), -1));
    int flags = 0, latched = 0;
    ASSERT_TRUE(Eventually([&] {
        s.m_Handler.GetFlags(flags, latched);
        return (flags & 0x40) != 0;
    }, 10000));
    EXPECT_GT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
              2500);
    EXPECT_EQ(NURVO_E_NO_LINK, s.m_Handler.Write(b, sizeof(b), -1));
    // Each pass sends a status and tries a write, since the handler may take the status only after
    // the first attempts. The write that succeeds shows that the link is back without a new
    // Attach.
    ASSERT_TRUE(Eventually([&] {
        s.m_Peer.Send(Status(0, 0));
        return s.m_Handler.Write(b, sizeof(b), -1) == NURVO_OK;
    }));
}

} // namespace
