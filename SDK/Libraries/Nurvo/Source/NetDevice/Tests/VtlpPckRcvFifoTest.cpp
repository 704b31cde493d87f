// The receive FIFO: order by sequence number, places of missing datagrams,
// dummy packets, the playout delay, whole packets as load, and reads.
#include "NetDevice/VtlpPckRcvFifo.h"
#include "Xp/XpUtil.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each test gets a fresh FIFO from SetUp, pushes 1,024-byte payloads under chosen sequence numbers
// and receive times, then looks at the load, the flags and the bytes read back. The playout delay
// is steered without sleeping: a time from Due() or NotDue() decides whether a slot can be handed
// out. The order of calls matters, because asking for the load commits the due slots, and a place
// committed empty no longer takes its datagram. The Write, Load and Read helpers expect success
// themselves, so refusals are tested on m_Fifo directly.
const int Delay = 100;

// Byte i is seq * 31 + i modulo 256, so Payload(1) starts at 31 and Payload(2) at 62. A swapped or
// shifted slot therefore shows up in a comparison.
std::vector<unsigned char> Payload(int seq)
{
    std::vector<unsigned char> p(1024);
    for (size_t i = 0; i < p.size(); i++)
        p[i] = static_cast<unsigned char>(seq * 31 + i);
    return p;
}

class VtlpPckRcvFifoTest : public ::testing::Test
{
protected:
    // A maximum gap of 16, and mode 20, which has no packet size: until a test sets another mode,
    // every committed byte counts as load.
    void SetUp() override { ASSERT_EQ(NURVO_OK, m_Fifo.Init(64 * 1024, 16, Delay, 20)); }

    // A receive time whose slot is due at once, or only much later.
    static uint32_t Due() { return XpUtil::GetTickCount() - Delay - 1; }
    static uint32_t NotDue() { return XpUtil::GetTickCount() + 100000; }

    // Returns how many places this write newly found missing; first receives the sequence number
    // of the first one. A datagram that the FIFO drops or ignores must still return NURVO_OK here.
    int Write(int seq, uint32_t time, int* numMissing = nullptr, uint16_t* first = nullptr)
    {
        const std::vector<unsigned char> p = Payload(seq);
        uint16_t f = 0;
        int n = 0;
        EXPECT_EQ(NURVO_OK, m_Fifo.Write(static_cast<uint16_t>(seq), time, p.data(), f, n));
        if (numMissing)
            *numMissing = n;
        if (first)
            *first = f;
        return n;
    }
    int Load()
    {
        int load = -1;
        EXPECT_EQ(NURVO_OK, m_Fifo.GetFifoLoad(load));
        return load;
    }
    std::vector<unsigned char> Read(int n)
    {
        std::vector<unsigned char> out(static_cast<size_t>(n));
        EXPECT_EQ(NURVO_OK, m_Fifo.Read(out.data(), n, 1000));
        return out;
    }

    VtlpPckRcvFifo m_Fifo;
};

TEST_F(VtlpPckRcvFifoTest, ADatagramMissingBetweenOthersIsReportedOnceAndFilledWhenItComes)
{
    const uint32_t t = NotDue();
    int missing = 0;
    uint16_t first = 0;
    EXPECT_EQ(0, Write(1, t));
    EXPECT_EQ(0, Write(2, t));
    // After 2 comes 4, so place 3 stays open: one missing, starting at 3. The write of 5 must not
    // count that gap again.
    Write(4, t, &missing, &first);
    EXPECT_EQ(1, missing);
    EXPECT_EQ(3, first);
    EXPECT_EQ(0, Write(5, t));
    EXPECT_EQ(0, Write(3, t)) << "late, within the delay";
    EXPECT_EQ(0, Load()) << "nothing is due yet";
    EXPECT_EQ(0, m_Fifo.GetFlags());
}

TEST_F(VtlpPckRcvFifoTest, LateDatagramsCompleteTheStreamUntilTheirPlaceIsDue)
{
    const uint32_t t = Due();
    Write(1, t);
    Write(2, t);
    Write(4, t);
    // Place 3 is already due, but nothing has asked for the load since the gap opened, so it can
    // still be filled. With Load() before this write it would be too late, as in the next test.
    Write(3, t);
    EXPECT_EQ(4 * 1024, Load());
    std::vector<unsigned char> expected;
    for (int s = 1; s <= 4; s++)
    {
        const std::vector<unsigned char> p = Payload(s);
        expected.insert(expected.end(), p.begin(), p.end());
    }
    EXPECT_EQ(expected, Read(4 * 1024));
    EXPECT_EQ(0, m_Fifo.GetFlags());
}

TEST_F(VtlpPckRcvFifoTest, APlaceDueWithoutItsDatagramBecomesDummyPacketsAndIgnoresItLater)
{
    ASSERT_EQ(NURVO_OK, m_Fifo.SetRxMode(17));
    const uint32_t t = Due();
    Write(1, t);
    Write(2, t);
    Write(4, t);
    const int load = Load();
    // 21 packets of 188 bytes make 3,948 of the 4,096; the last 148 bytes are held back until
    // their packet is complete.
    EXPECT_EQ(4 * 1024 - (4 * 1024) % 188, load);
    EXPECT_EQ(VtlpPckRcvFifo::FlagDiscontinuity, m_Fifo.GetFlags());
    Write(3, t);    // too late: the slot is committed
    const std::vector<unsigned char> data = Read(load);
    const std::vector<unsigned char> p1 = Payload(1), p2 = Payload(2), p4 = Payload(4);
    EXPECT_TRUE(std::equal(p1.begin(), p1.end(), data.begin()));
    EXPECT_TRUE(std::equal(p2.begin(), p2.end(), data.begin() + 1024));
    EXPECT_TRUE(std::equal(p4.begin(), p4.end() - (4096 - load), data.begin() + 3072));
    // Slot 3 starts with the rest of the packet begun in slot 2, then holds
    // dummy packets from the first packet boundary on.
    int at = 2048;
    // 2048 % 188 is 168, so 20 zero bytes end the open packet and the first dummy header is at
    // 2068. Five dummy packets fit before 3072; the one at 3008 runs on into slot 4, so the loop
    // below stops before it.
    while (at % 188 != 0)
        at++;
    for (int i = 2048; i < at; i++)
        EXPECT_EQ(0, data[i]) << i;
    for (; at + 188 <= 3072; at += 188)
    {
        SCOPED_TRACE(at);
        EXPECT_EQ(0x47, data[at]);
        EXPECT_EQ(0x9F, data[at + 1]) << "transport error set, PID 0x1FFF";
        EXPECT_EQ(0xFF, data[at + 2]);
        EXPECT_EQ(0x10, data[at + 3]);
        EXPECT_EQ(std::vector<unsigned char>(184, 0),
                  std::vector<unsigned char>(data.begin() + at + 4, data.begin() + at + 188));
    }
}

TEST_F(VtlpPckRcvFifoTest, SequenceNumbersWrapWithoutAGap)
{
    const uint32_t t = Due();
    for (int s : {65534, 65535, 0, 1})
        EXPECT_EQ(0, Write(s, t)) << s;
    EXPECT_EQ(4 * 1024, Load());
    EXPECT_EQ(0, m_Fifo.GetFlags());
    const std::vector<unsigned char> data = Read(4096);
    // 65534 and 65535 take the first two slots, so sequence number 0 starts at 2048 and this byte
    // is 5.
    EXPECT_EQ(Payload(0)[5], data[2048 + 5]);
}

TEST_F(VtlpPckRcvFifoTest, OnlyWholePacketsCountAsLoad)
{
    const struct
    {
        int m_Mode;
        int m_PacketSize;
    } cases[] = {{17, 188}, {18, 204}, {25, 208}, {17 | (1 << 24), 192}, {17 | (1 << 25), 196},
                 {20, -1}, {17 | 0x1000, -1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Mode);
        EXPECT_EQ(c.m_PacketSize, VtlpPckRcvFifo::DeterminePacketSize(c.m_Mode));
        // Clearing also forgets the last sequence number, so datagram 1 can be written afresh in
        // each round.
        ASSERT_EQ(NURVO_OK, m_Fifo.ClearFifo());
        ASSERT_EQ(NURVO_OK, m_Fifo.SetRxMode(c.m_Mode));
        Write(1, Due());
        // For 208-byte packets, 1024 % 208 is 192 and 832 bytes count. Modes without a packet size
        // show the whole slot.
        EXPECT_EQ(c.m_PacketSize > 0 ? 1024 - 1024 % c.m_PacketSize : 1024, Load());
    }
    // 188-byte packets: 940 after one slot, then the packet that straddles
    // the slots is complete after the second.
    ASSERT_EQ(NURVO_OK, m_Fifo.ClearFifo());
    ASSERT_EQ(NURVO_OK, m_Fifo.SetRxMode(17));
    Write(1, Due());
    EXPECT_EQ(940, Load());
    Write(2, Due());
    EXPECT_EQ(2048 - 2048 % 188, Load());
    Read(940);
    EXPECT_EQ(2048 - 2048 % 188 - 940, Load());
}

TEST_F(VtlpPckRcvFifoTest, JumpsAndOverflowsRaiseTheirFlags)
{
    const uint32_t t = NotDue();
    Write(1, t);
    int missing = 0;
    // 2 is expected next, so 17 leaves 2 to 16 open. After that 18 is expected, and 34 would leave
    // 16 places open, which reaches the maximum gap: nothing is reported missing and the
    // discontinuity flag is raised instead.
    Write(2 + 15, t, &missing);
    EXPECT_EQ(15, missing) << "below the maximum gap";
    Write(18 + 16, t, &missing);
    EXPECT_EQ(0, missing) << "a jump of the maximum gap restarts the stream";
    EXPECT_EQ(VtlpPckRcvFifo::FlagDiscontinuity, m_Fifo.GetFlags());
    m_Fifo.ClearFlags(0xFF);
    Write(35, t, &missing);
    EXPECT_EQ(0, missing);

    // 64 KiB: 64 slots hold data, the 65th is dropped.
    ASSERT_EQ(NURVO_OK, m_Fifo.ClearFifo());
    for (int s = 1; s <= 64; s++)
        Write(s, t);
    EXPECT_EQ(0, m_Fifo.GetFlags());
    Write(65, t);
    EXPECT_EQ(VtlpPckRcvFifo::FlagOverflow, m_Fifo.GetFlags());
}

TEST_F(VtlpPckRcvFifoTest, ReadsRefuseWhatCanNeverBeReadyAndHandOutNothingUncommitted)
{
    std::vector<unsigned char> buffer(128 * 1024);
    EXPECT_EQ(NURVO_E_INVALID_TIMEOUT, m_Fifo.Read(buffer.data(), 10, 0));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Fifo.Read(buffer.data(), 64 * 1024 + 1, -1));
    ASSERT_EQ(NURVO_OK, m_Fifo.SetRxMode(17));
    // Up to 187 bytes of an unfinished packet can stay behind, so 65,349 bytes is the largest read
    // sure to be met; this asks for one more.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Fifo.Read(buffer.data(), 64 * 1024 - 186, -1))
        << "an incomplete packet may always be held back";

    Write(1, Due());
    Write(2, NotDue());
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Fifo.Read(buffer.data(), 1024, 30));
    EXPECT_EQ(940, Load()) << "nothing was taken";
    std::vector<unsigned char> out(940);
    EXPECT_EQ(NURVO_OK, m_Fifo.Read(out.data(), 940, 30));
    const std::vector<unsigned char> p1 = Payload(1);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), p1.begin()));
}

TEST_F(VtlpPckRcvFifoTest, WhatTheLoadShowsCanBeReadEvenBeyondTheSureLimit)
{
    // One slot in use: 1,024 - 187 bytes are sure to be held ready, but a
    // slot that ends on a packet boundary shows more.
    ASSERT_EQ(NURVO_OK, m_Fifo.Init(1024, 4, 0, 17));
    Write(1, Due());
    ASSERT_EQ(940, Load());
    std::vector<unsigned char> out(940);
    // 928 is above the sure limit of 837 but within the 940 shown, so it must succeed. Once both
    // reads have emptied the FIFO, 900 is judged by the limit alone.
    EXPECT_EQ(NURVO_OK, m_Fifo.Read(out.data(), 928, -1));
    EXPECT_EQ(NURVO_OK, m_Fifo.Read(out.data(), 12, -1));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Fifo.Read(out.data(), 900, -1)) << "not ready, never sure";
}

TEST_F(VtlpPckRcvFifoTest, TheSizeIsAWholeNumberOfSlotsWithinTheCapacity)
{
    int size = 0;
    ASSERT_EQ(NURVO_OK, m_Fifo.GetFifoSize(size));
    EXPECT_EQ(64 * 1024, size);
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Fifo.SetFifoSize(1000));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Fifo.SetFifoSize(0));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Fifo.SetFifoSize(66 * 1024)) << "beyond the capacity";
    // Init with 64 KiB leaves room for 65 slots, so one slot more is accepted and two are not.
    EXPECT_EQ(NURVO_OK, m_Fifo.SetFifoSize(65 * 1024));
    EXPECT_EQ(NURVO_OK, m_Fifo.SetFifoSize(2048));
    ASSERT_EQ(NURVO_OK, m_Fifo.GetFifoSize(size));
    EXPECT_EQ(2048, size);
    Write(1, Due());
    Write(2, Due());
    Write(3, Due());
    EXPECT_EQ(VtlpPckRcvFifo::FlagOverflow, m_Fifo.GetFlags());
    EXPECT_EQ(2048, Load());

    VtlpPckRcvFifo idle;
    std::vector<unsigned char> b(10);
    uint16_t f;
    int n;
    // Without Init, calls are refused with an internal error.
    EXPECT_EQ(NURVO_E_INTERNAL, idle.Write(1, 0, Payload(1).data(), f, n));
    EXPECT_EQ(NURVO_E_INTERNAL, idle.Read(b.data(), 10, 10));
    EXPECT_EQ(NURVO_E_INTERNAL, idle.ClearFifo());
}

} // namespace
