// ST 2110-30 audio and ST 2110-40 ancillary data on a ring in memory: packet
// cutting with held bytes, time stamps and times, ANC packet counts, the
// checks, and the receivers taking back what the transmitters sent.
#include "AvIp/AvSt2110AudioAnc.h"
#include "AvRamRing.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace {

using namespace AvFifo;

// An Exception becomes its text, so a refusal can be compared in one EXPECT_EQ. An exception of
// another type passes through to the test framework.
std::string AudioThrown(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const Exception& e)
    {
        return e.what();
    }
    return "";
}

// The stamp is bytes 4 to 7 of the RTP header, most significant first. The bytes are widened to
// uint32_t before shifting because p[0] << 24 as an int could reach the sign bit.
uint32_t RtpStamp(const std::vector<unsigned char>& r)
{
    const unsigned char* p = r.data() + AvRamRing::HeaderSize + 4;
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// The record header holds nanoseconds at byte 8 and seconds at byte 12, in the machine's own byte
// order, hence memcpy instead of shifts. A time of 4999985200 ns is stored as 4 s and 999985200
// ns.
uint64_t DueNs(const std::vector<unsigned char>& r)
{
    uint32_t ns = 0, s = 0;
    std::memcpy(&ns, &r[8], 4);
    std::memcpy(&s, &r[12], 4);
    return static_cast<uint64_t>(s) * 1000000000ULL + ns;
}

// Runs a transmitter of either kind on its own 1 MiB ring. The rig takes ownership of the raw
// pointer, so tests pass a fresh new expression and reach the transmitter through m_Tx.
template <class Tx>
struct KindRig
{
    explicit KindRig(Tx* tx) : m_Tx(tx), m_Ring(1 << 20, false)
    {
        m_Tx->SetMaxSize(8);
        m_Tx->Start(&m_Ring, AvRamRing::Builder(), 97, nullptr);
    }
    // One frame goes the whole way: a buffer from the pool, filled, transferred, then the
    // resulting records taken off the ring. Because Take empties the ring, a test sees just the
    // packets that this call produced.
    std::vector<std::vector<unsigned char>> Send(const std::vector<unsigned char>& bytes, uint64_t todNs,
                                                 uint32_t rtp, int field = 0)
    {
        Frame frame = m_Tx->GetEmptyFrame(static_cast<int>(bytes.size()));
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty())
            std::memcpy(frame.Data, bytes.data(), bytes.size());
        frame.Size = static_cast<int>(bytes.size());
        frame.Tod = KyTimeOfDay(static_cast<unsigned long long>(todNs));
        frame.RtpTimestamp = rtp;
        frame.Field = field;
        EXPECT_TRUE(m_Tx->TransferFrame(frame));
        return m_Ring.Take();
    }
    std::unique_ptr<Tx> m_Tx;
    AvRamRing m_Ring;
};

// Values wrap after 255, and start lets one run continue another: Counting(100) followed by
// Counting(100, 100) equals Counting(200). The held-bytes test relies on that.
std::vector<unsigned char> Counting(size_t n, int start = 0)
{
    std::vector<unsigned char> bytes(n);
    std::iota(bytes.begin(), bytes.end(), static_cast<unsigned char>(start));
    return bytes;
}

// The tests use format 0 with 2 bytes a sample, format 1 with 3, and format 2 for frames sent
// uncut.
St2110::TxConfigAudio AudioConfig(int format, int channels, int samples)
{
    St2110::TxConfigAudio config;
    config.AudioFormat = format;
    config.NumChannels = channels;
    config.NumSamplesPerIpPacket = samples;
    config.SampleRate = 48000;
    return config;
}

TEST(AvSt2110Audio, PacketsHeldBytesTimesAndChecks)
{
    KindRig<St2110::AudioTx> l24(new St2110::AudioTx(AudioConfig(1, 2, 48)));
    // 48 samples * 2 channels * 3 bytes = 288.
    EXPECT_EQ(288, l24.m_Tx->PayloadSize());
    const auto three = l24.Send(Counting(1002), 5000000000ULL, 1000);
    ASSERT_EQ(3u, three.size());
    // 1002 bytes fill three packets of 288, and the remaining 1002 - 864 = 138 wait for the next
    // frame.
    EXPECT_EQ(138, l24.m_Tx->HeldBytes());
    for (size_t k = 0; k < three.size(); ++k)
    {
        // The stamp counts samples, so it advances by 48 a packet: 1000, 1048, 1096.
        EXPECT_EQ(1000 + 48 * k, RtpStamp(three[k]));
        // 48 samples at 48 kHz last 1 ms, hence 1000000 ns between packets. The first is due 14800
        // ns before the frame's own time.
        EXPECT_EQ(5000000000ULL - 14800 + 1000000 * k, DueNs(three[k]));
        EXPECT_EQ(0, std::memcmp(three[k].data() + AvRamRing::HeaderSize + 12, Counting(1002).data() + 288 * k, 288));
    }

    // 100 bytes are held; the next 100 send one packet with the first
    // frame's time stamp, the held bytes first.
    KindRig<St2110::AudioTx> l16(new St2110::AudioTx(AudioConfig(0, 2, 48)));
    // A packet needs 48 * 2 * 2 = 192 bytes, so 100 bytes send nothing.
    EXPECT_TRUE(l16.Send(Counting(100), 1000, 7).empty());
    EXPECT_EQ(100, l16.m_Tx->HeldBytes());
    const auto one = l16.Send(Counting(100, 100), 9000000, 99);
    ASSERT_EQ(1u, one.size());
    EXPECT_EQ(7u, RtpStamp(one[0]));
    // The packet joins the 100 held bytes to the first 92 new ones, leaving 8 held.
    EXPECT_EQ(0, std::memcmp(one[0].data() + AvRamRing::HeaderSize + 12, Counting(192).data(), 192));
    EXPECT_EQ(8, l16.m_Tx->HeldBytes());
    // Two channels of 2 bytes make 4-byte sample groups, which 5 bytes cannot fill evenly.
    EXPECT_EQ("Incorrect frame size", AudioThrown([&] { l16.Send(Counting(5), 0, 0); }));
    EXPECT_EQ(1, l16.m_Tx->GetStatistics().NumFrameSizeErrors);

    // Format 2: each frame is one packet.
    KindRig<St2110::AudioTx> whole(new St2110::AudioTx(AudioConfig(2, 2, 48)));
    // 777 is not a multiple of the sample group, yet in this format the frame is accepted as it
    // is.
    EXPECT_EQ(1u, whole.Send(Counting(777), 0, 0).size());
    EXPECT_EQ("Incorrect frame size", AudioThrown([&] { whole.Send(Counting(1441), 0, 0); }));

    // The first case asks for 64 * 8 * 3 = 1536 bytes a packet. The third has both counts at zero
    // and expects the samples message, which fixes the order of the two checks. In the last, the
    // byte count of 1.2e19 exceeds a signed 64-bit integer, so the size check must not be fooled
    // by overflow.
    struct Case
    {
        St2110::TxConfigAudio config;
        const char* text;
    } cases[] = {
        {AudioConfig(1, 8, 64), "NumSamplesPerIpPacket too big for the number of channels"},
        {AudioConfig(1, 0, 48), "Invalid NumChannels"},
        {AudioConfig(1, 0, 0), "Invalid NumSamplesPerIpPacket"},
        {AudioConfig(3, 2, 48), "Invalid AudioFormat"},
        {AudioConfig(1, 2000000000, 2000000000), "NumSamplesPerIpPacket too big for the number of channels"},
    };
    // The constructor itself refuses the configuration; Start is not needed.
    for (const Case& c : cases)
        EXPECT_EQ(c.text, AudioThrown([&] { St2110::AudioTx tx(c.config); }));
    St2110::TxConfigAudio noRate = AudioConfig(1, 2, 48);
    noRate.SampleRate = 0;
    EXPECT_EQ("Invalid SampleRate", AudioThrown([&] { St2110::AudioTx tx(noRate); }));
}

TEST(AvSt2110Audio, ReceiverChecksWhatItCopies)
{
    KindRig<St2110::AudioTx> tx(new St2110::AudioTx(AudioConfig(1, 2, 6)));
    const auto records = tx.Send(Counting(36), 0, 4242);
    ASSERT_EQ(1u, records.size());
    St2110::AudioRx rx(St2110::RxConfigAudio{});
    const std::vector<unsigned char> good = AvRamRing::AsReceived(records[0], 3, 4);
    const Frame frame = rx.ParseData(good.data(), static_cast<int>(good.size()));
    ASSERT_EQ(36, frame.Size);
    // The data is compared before ReturnToMemPool, since the buffer belongs to the pool again
    // afterwards.
    EXPECT_EQ(0, std::memcmp(frame.Data, Counting(36).data(), 36));
    EXPECT_EQ(4242u, frame.RtpTimestamp);
    EXPECT_EQ(3u, frame.Tod.m_Seconds);
    EXPECT_EQ(1, rx.GetStatistics().NumFrames);
    rx.ReturnToMemPool(frame);
    // The true UDP length is 8 + 12 + 36 = 56. Tried are 19, one short of the UDP and RTP headers;
    // 0; 57, one byte past the data; and the largest 16-bit value.
    for (unsigned udpLength : {19u, 0u, 8u + 12 + 37, 0xFFFFu})
    {
        std::vector<unsigned char> bad = good;
        // Bytes 56 and 57 of the record hold the UDP length in network order.
        bad[56] = static_cast<unsigned char>(udpLength >> 8);
        bad[57] = static_cast<unsigned char>(udpLength);
        EXPECT_EQ(nullptr, rx.ParseData(bad.data(), static_cast<int>(bad.size())).Data) << udpLength;
    }
    EXPECT_EQ(4, rx.GetStatistics().NumInvalidPackets);
}

// One ANC packet in the ST 2110-40 layout with data count dc.
std::vector<unsigned char> AncPacket(int dc)
{
    // 72 bits are the 32-bit header word and four 10-bit words (DID, SDID, Data_Count, checksum).
    // Each data word adds 10 bits, and the sum is rounded up to whole 32-bit words: dc 0 gives 3
    // words or 12 bytes, dc 9 gives 162 bits, thus 6 words or 24 bytes.
    const size_t bytes = static_cast<size_t>((72 + 10 * dc + 31) / 32 * 4);
    std::vector<unsigned char> p(bytes, 0);
    // Header word, then DID 0x41, SDID 0x05, Data_Count as 10-bit words.
    uint64_t bits = 0x41ULL << 20 | 0x05ULL << 10 | static_cast<uint64_t>(dc);
    // Three 10-bit words fill 30 bits, so they are moved to the top of the 32-bit word. With dc 9,
    // bytes 4 to 7 become 0x10, 0x40, 0x50, 0x24.
    bits <<= 2;
    for (int i = 0; i < 4; ++i)
        p[4 + static_cast<size_t>(i)] = static_cast<unsigned char>(bits >> (8 * (3 - i)));
    return p;
}

TEST(AvSt2110Anc, PacketsCountedFramedAndTakenBack)
{
    EXPECT_EQ(12u, AncPacket(0).size());
    EXPECT_EQ(24u, AncPacket(9).size());
    std::vector<unsigned char> frame = AncPacket(0);
    const std::vector<unsigned char> second = AncPacket(9);
    frame.insert(frame.end(), second.begin(), second.end());
    // The packets differ in size, so finding the second depends on reading the first one's data
    // count and padding correctly.
    EXPECT_EQ(2, St2110::AncTx::CalcNumberOfAncPackets(frame.data(), static_cast<int>(frame.size())));

    St2110::TxConfigAnc config;
    config.Interlaced = 1;
    KindRig<St2110::AncTx> tx(new St2110::AncTx(config));
    St2110::AncRx rx(St2110::RxConfigAnc{});
    for (int field = 0; field < 2; ++field)
    {
        const auto records = tx.Send(frame, 1000000, 55, field);
        ASSERT_EQ(1u, records.size());
        const unsigned char* p = records[0].data() + AvRamRing::HeaderSize;
        EXPECT_EQ(0x80, p[1] & 0x80);
        // The payload header follows the 12 RTP bytes and the 2-byte extended sequence number:
        // Length is at 14, here 36, and the packet count at 16.
        EXPECT_EQ(frame.size(), static_cast<size_t>(p[14] << 8 | p[15]));
        EXPECT_EQ(2, p[16]);
        // The top two bits of byte 17 tell the field: 10 for the first, 11 for the second.
        EXPECT_EQ(field == 0 ? 0x80 : 0xC0, p[17]);
        const std::vector<unsigned char> r = AvRamRing::AsReceived(records[0]);
        const Frame back = rx.ParseData(r.data(), static_cast<int>(r.size()));
        ASSERT_EQ(static_cast<int>(frame.size()), back.Size);
        EXPECT_EQ(0, std::memcmp(back.Data, frame.data(), frame.size()));
        EXPECT_EQ(field, back.Field);
        rx.ReturnToMemPool(back);
    }
    // An empty frame is sent as nothing; a frame too long is refused.
    EXPECT_TRUE(tx.Send({}, 0, 0).empty());
    // The two fields and the empty frame make three: the empty one counts as sent although it put
    // no packet on the ring.
    EXPECT_EQ(3, tx.m_Tx->GetStatistics().NumFramesSent);
    EXPECT_EQ("Incorrect frame size", AudioThrown([&] { tx.Send(std::vector<unsigned char>(1433), 0, 0); }));

    // A Length beyond the packet is invalid.
    std::vector<unsigned char> r = AvRamRing::AsReceived(tx.Send(frame, 0, 0)[0]);
    // This replaces the high byte of Length, turning 0x0024 (36) into 0x1024 (4132).
    r[AvRamRing::HeaderSize + 14] = 0x10;
    EXPECT_EQ(nullptr, rx.ParseData(r.data(), static_cast<int>(r.size())).Data);
    EXPECT_EQ(1, rx.GetStatistics().NumInvalidPackets);
}

} // namespace
