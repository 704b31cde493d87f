// The host network-card input channel: protocol deduction, and datagrams
// sent by the peer of a veth pair read back through the channel.
#include "Channels/NicInpChannel.h"
#include "NicChannelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each row gives DeduceProtocol a datagram's first bytes and length and expects 1 for RTP, 0 for
// plain UDP or -1 for neither, with the offset at which the transport packets begin. An RTP header
// takes 12 bytes, plus 4 per CSRC (two make 20), or plus a 4-byte extension header and its words
// (two words make 24). What follows has to be whole packets of 188 or 204 bytes, so 1000 bytes are
// refused.
TEST(NicInpChannelProtocol, RtpUdpOrNeither)
{
    struct Case
    {
        const char* name;
        // The row with 0x40, 0 claims 0x4000 extension words, 65536 bytes. That is 0 when cut to
        // 16 bits, which would make the 2 * 188 bytes after offset 16 look like a valid payload.
        std::vector<uint8_t> head;   // the first bytes; the rest are zero
        int length;
        int protocol;
        int offset;
    } cases[] = {
        {"RTP, 7 packets", {0x80, 0x21}, 12 + 7 * 188, 1, 12},
        {"RTP with marker", {0x80, 0xA1}, 12 + 188, 1, 12},
        {"RTP, two CSRCs", {0x82, 0x21}, 20 + 204, 1, 20},
        {"RTP with extension of 2 words", {0x90, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 24 + 188, 1, 24},
        {"extension longer than the datagram", {0x90, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0}, 16 + 2 * 188, -1, 0},
        {"RTP header only", {0x80, 0x21}, 12, -1, 0},
        {"other payload type, 1316 bytes", {0x80, 0x60}, 1316, 0, 0},
        {"plain UDP", {0x47}, 1316, 0, 0},
        {"plain UDP of 204-byte packets", {0x47}, 3 * 204, 0, 0},
        {"1000 bytes", {0x47}, 1000, -1, 0},
        {"shorter than an RTP header", {0x80, 0x21}, 8, -1, 0},
    };
    for (const Case& c : cases)
    {
        // The 16 spare bytes make room for the longest head even where the length is 8. The
        // function is told only c.length, so it has to refuse that row by length although both
        // header bytes are right.
        std::vector<uint8_t> datagram(static_cast<size_t>(c.length) + 16, 0);
        std::memcpy(datagram.data(), c.head.data(), std::min(c.head.size(), datagram.size()));
        int offset = -1;
        EXPECT_EQ(c.protocol, NicInpChannel::DeduceProtocol(datagram.data(), c.length, offset)) << c.name;
        // The offset has a meaning only when a protocol was found, so rows expecting -1 leave it
        // unchecked.
        if (c.protocol >= 0)
        {
            EXPECT_EQ(c.offset, offset) << c.name;
        }
    }
}

// The packets of one datagram as each receive mode stores them: the size
// per packet, the zero fill and the trailer, and no more packets than the
// buffer holds.
TEST(NicInpChannelStore, ModesShapeThePackets)
{
    struct Case
    {
        const char* name;
        int rxMode;
        int packetSize;
        int packets;
        // The sum of an optional 4-byte stamp, the packet as kept or filled, and a 4-byte trailer
        // in mode 25. Stamped mode 25 gives 4 + 204 + 4 = 212, and seven of those take 1484 bytes.
        size_t perPacket;       // bytes stored per packet, with the stamp
        int storedPackets;
    } cases[] = {
        {"mode 17 of 204-byte packets keeps 188", 17, 204, 7, 188, 7},
        {"mode 18 fills 188-byte packets to 204", 18, 188, 7, 204, 7},
        {"mode 19 as received", 19, 204, 7, 204, 7},
        {"mode 25 with trailer", 25, 188, 7, 208, 7},
        {"mode 25 stamped fills the buffer exactly", 25 | 0x1000000, 204, 7, 212, 7},
        {"mode 18 stamped: 1484 bytes hold seven", 18 | 0x1000000, 188, 7, 208, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> datagram(static_cast<size_t>(c.packetSize * c.packets));
        // The index runs on through the whole datagram, so the same place in two neighbouring
        // packets holds different bytes, and a packet copied from the wrong position fails the
        // comparison.
        for (size_t i = 0; i < datagram.size(); ++i)
            datagram[i] = static_cast<uint8_t>(i % static_cast<size_t>(c.packetSize) == 0 ? 0x47 : i);
        NicInpChannel::Datagram d;
        ASSERT_TRUE(NicInpChannel::ParseDatagram(datagram.data(), static_cast<int>(datagram.size()), d));
        EXPECT_EQ(0, d.m_Protocol);
        EXPECT_EQ(c.packetSize, d.m_PacketSize);
        EXPECT_EQ(c.packets, d.m_Packets);
        // Filled with 0x55 so that the zeros expected after a 188-byte packet can only come from
        // StorePackets.
        std::vector<char> buffer(NicInpChannel::BufferData, 0x55);
        uint16_t counter = 0x1234;
        const size_t stored =
            NicInpChannel::StorePackets(datagram.data(), d, c.rxMode, 0xA1B2C3D4u, counter, buffer.data());
        ASSERT_EQ(c.perPacket * static_cast<size_t>(c.storedPackets), stored);
        const bool stamped = (c.rxMode & 0x1000000) != 0;
        // The low five bits hold the mode and 0x1000000 asks for the stamp, so 25 | 0x1000000
        // gives mode 25 with stamped true.
        const int mode = c.rxMode & 0x1F;
        for (int p = 0; p < c.storedPackets; ++p)
        {
            const char* at = buffer.data() + static_cast<size_t>(p) * c.perPacket;
            if (stamped)
            {
                uint32_t stamp = 0;
                std::memcpy(&stamp, at, 4);
                EXPECT_EQ(0xA1B2C3D4u, stamp);
                // From here on the offsets 188 and 204 count from the packet's first byte, with or
                // without a stamp.
                at += 4;
            }
            // Mode 17 drops the last 16 bytes of a 204-byte packet. In the other modes all
            // received bytes are kept, 188 or 204.
            const size_t copied = std::min<size_t>(static_cast<size_t>(c.packetSize), mode == 17 ? 188 : 204);
            EXPECT_EQ(0, std::memcmp(at, datagram.data() + static_cast<size_t>(p * c.packetSize), copied));
            if ((mode == 18 || mode == 25) && c.packetSize == 188)
            {
                EXPECT_EQ(std::string(16, '\0'), std::string(at + 188, 16));
            }
            if (mode == 25)
            {
                const uint8_t* trailer = reinterpret_cast<const uint8_t*>(at + 204);
                EXPECT_EQ(0x58, trailer[0]);
                EXPECT_EQ(c.packetSize == 188 ? 0xBC : 0xCC, trailer[1]);
                // The counter lies low byte first and rises by one per packet: the third packet
                // carries 0x1236, stored as 0x36, 0x12.
                EXPECT_EQ((0x1234 + p) & 0xFFFF, trailer[2] | trailer[3] << 8);
            }
        }
        // The counter is passed by reference so that numbering runs on from one datagram to the
        // next. Seven packets in mode 25 leave it at 0x123B; modes without a trailer must not move
        // it.
        EXPECT_EQ(mode == 25 ? 0x1234 + c.storedPackets : 0x1234, counter);
    }
    // More packets than the buffer holds: the ones that do not fit go.
    std::vector<uint8_t> big(188 * 7, 0x47);
    NicInpChannel::Datagram d;
    ASSERT_TRUE(NicInpChannel::ParseDatagram(big.data(), static_cast<int>(big.size()), d));
    std::vector<char> buffer(NicInpChannel::BufferData);
    uint16_t counter = 0;
    EXPECT_EQ(size_t{212 * 7}, NicInpChannel::StorePackets(big.data(), d, 25 | 0x1000000, 0, counter, buffer.data()));
    // Raised by hand to get past what ParseDatagram found. Eight packets would need 8 * 212 = 1696
    // bytes, yet 1484 must come back; the source below really has eight packets, so reading the
    // last one would stay in bounds.
    d.m_Packets = 8;
    std::vector<uint8_t> eight(188 * 8, 0x47);
    EXPECT_EQ(size_t{212 * 7}, NicInpChannel::StorePackets(eight.data(), d, 25 | 0x1000000, 0, counter, buffer.data()));
}

class NicInpChannelTest : public NicChannelFixture<NicInpChannel>
{
protected:
    void SetUp() override
    {
        NicChannelFixture::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, and m_Channel
        // may still be null then.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The refused shared attempt comes first, and the same channel object must still accept
        // the exclusive one after it.
        EXPECT_EQ(NURVO_E_EXCL_MANDATORY, m_Channel->InitInpChannel(m_pDevice, false));
        ASSERT_EQ(NURVO_OK, m_Channel->InitInpChannel(m_pDevice, true));
    }

    // Reads n bytes, waiting for them.
    std::string ReadBytes(int n)
    {
        // n has to be a multiple of 4, as the channel refuses other sizes; 100, 1216 and 3948 are
        // what the tests ask for.
        std::vector<char> buffer(static_cast<size_t>(n));
        EXPECT_EQ(NURVO_OK, m_Channel->Read(buffer.data(), n));
        return std::string(buffer.begin(), buffer.end());
    }
};

// Byte k of packet number first + i is (first + i) * 7 + k, cut to 8 bits, behind the sync byte
// 0x47. Streams with neighbouring values of first differ by 7 at each place after the sync byte,
// so swapped datagrams do not compare equal: byte 1 is 71 for first = 10 and 78 for 11.
std::string Packets(int count, int first)
{
    std::string data(static_cast<size_t>(count) * 188, '\0');
    for (int i = 0; i < count; ++i)
    {
        data[static_cast<size_t>(i) * 188] = 0x47;
        for (int k = 1; k < 188; ++k)
            data[static_cast<size_t>(i) * 188 + k] = static_cast<char>((first + i) * 7 + k);
    }
    return data;
}

// The sequence goes in high byte first, as RTP has it. Timestamp and source stay zero in each
// datagram, so only the sequence can tell the channel their order.
std::string Rtp(int sequence, const std::string& payload)
{
    const char header[12] = {static_cast<char>(0x80), 33, static_cast<char>(sequence >> 8), static_cast<char>(sequence),
                             0, 0, 0, 0, 0, 0, 0, 0};
    return std::string(header, 12) + payload;
}

TEST_F(NicInpChannelTest, ChecksAndStates)
{
    struct Case
    {
        const char* name;
        int mode;
        // 0x1000019 has hexadecimal 19 in its low bits, which is mode 25 with the stamp. 0x33 is
        // mode 19 with bit 5 added, and that extra bit alone must get it refused.
        NURVO_RESULT expected;
    } modes[] = {
        {"17", 17, NURVO_OK},           {"18", 18, NURVO_OK},
        {"20", 20, NURVO_OK},           {"25", 25, NURVO_OK},
        {"stamped 19", 0x1000019, NURVO_OK}, {"21", 21, NURVO_E_NOT_SUPPORTED},
        {"bit 5", 0x33, NURVO_E_NOT_SUPPORTED},
    };
    for (const Case& c : modes)
        EXPECT_EQ(c.expected, m_Channel->SetRxMode(c.mode)) << c.name;
    // This test never calls SetPars, so there is no address to receive from.
    EXPECT_EQ(NURVO_E_NO_IPPARS, m_Channel->SetRxControl(1));
    // Aligned to 4 so that buffer + 1 is surely misaligned. Each of the two checks below then
    // breaks one rule only: size 6 at a good address, and a good size at a bad one.
    alignas(4) char buffer[8];
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Channel->CheckReadParameters(buffer, 6));
    EXPECT_EQ(NURVO_E_INVALID_BUF, m_Channel->CheckReadParameters(buffer + 1, 4));
    // The size must be refused before anything is copied, as the buffer has 8 bytes. It equals the
    // maximum FIFO size reported below, so a single read has to stay under that.
    EXPECT_EQ(NURVO_E_BUF_TOO_LARGE, m_Channel->Read(buffer, 4194304));
    // Idle and empty: the read does not wait for ever.
    EXPECT_EQ(NURVO_E_IDLE, m_Channel->Read(buffer, 4));
    int size = 0;
    ASSERT_EQ(NURVO_OK, m_Channel->GetMaxFifoSize(size));
    EXPECT_EQ(4194304, size);
}

// UDP, then RTP with 11 and 12 swapped: read in order, a partly read
// buffer keeps its rest for the next read.
TEST_F(NicInpChannelTest, DatagramsFromThePeerInOrder)
{
    ASSERT_EQ(NURVO_OK, SetPars("239.77.5.1", 6020));
    ASSERT_EQ(NURVO_OK, m_Channel->SetRxMode(17));
    // Address and mode have to be set first: receiving is refused without an address, and the mode
    // is locked once it runs.
    ASSERT_EQ(NURVO_OK, m_Channel->SetRxControl(1));
    EXPECT_EQ(NURVO_E_NOT_IDLE, m_Channel->SetRxMode(19));

    const std::string udp = Packets(7, 0);
    PeerSend("10.77.1.2", "239.77.5.1", 6020, udp);
    EXPECT_EQ(udp.substr(0, 100), ReadBytes(100));
    // The first read ended inside the datagram, so these 1216 bytes must come from the rest the
    // channel kept; no second datagram was sent.
    EXPECT_EQ(udp.substr(100), ReadBytes(7 * 188 - 100));
    int packetSize = 0, a = 0, b = 0, c = 0, d = 0, e = 0;
    ASSERT_EQ(NURVO_OK, m_Channel->GetStatus(packetSize, a, b, c, d, e));
    EXPECT_EQ(2, packetSize);
    EXPECT_EQ(-1, a);

    // The channel was set up with protocol 0 and has just delivered plain UDP. The RTP datagrams
    // that follow must be recognised without new parameters.
    const std::string p10 = Packets(7, 10), p11 = Packets(7, 11), p12 = Packets(7, 12);
    // Two datagrams with 11 and 12 swapped arrive before the read.
    PeerSend("10.77.1.2", "239.77.5.1", 6020, Rtp(10, p10));
    PeerSend("10.77.1.2", "239.77.5.1", 6020, Rtp(12, p12));
    PeerSend("10.77.1.2", "239.77.5.1", 6020, Rtp(11, p11));
    // 1000 bytes are no whole number of 188- or 204-byte packets, so this datagram must add
    // nothing to the data read or to the FIFO load checked below.
    PeerSend("10.77.1.2", "239.77.5.1", 6020, std::string(1000, 'x'));
    // One read spans three datagrams, 3948 bytes, with the 12-byte headers gone and 11 put back
    // before 12.
    EXPECT_EQ(p10 + p11 + p12, ReadBytes(3 * 7 * 188));
    int load = -1;
    ASSERT_EQ(NURVO_OK, m_Channel->GetFifoLoad(load));
    EXPECT_EQ(0, load);
    ASSERT_EQ(NURVO_OK, m_Channel->Reset(0));
    int control = -1;
    ASSERT_EQ(NURVO_OK, m_Channel->GetRxControl(control));
    // Reset also stops receiving: the control was 1 until then.
    EXPECT_EQ(0, control);
}

} // namespace
