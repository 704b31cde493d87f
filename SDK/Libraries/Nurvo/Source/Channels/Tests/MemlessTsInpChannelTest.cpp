// The memoryless TS input on the emulated classic I/O card's AV-encoder
// port 8: the record processing on hand-made records, and the whole path
// from the emulated receiver's records to the application.
#include "Channels/MemlessTsInpChannel.h"
#include "Orb/EmuOrbMemless.h"
#include "EmulationFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "DefaultCards.h"
#include "PeerCheck.h"
#include "PeerProgram.h"

namespace {

// Records of a 4-byte stamp, a packet area, flags and a length are turned into FIFO entries, and
// these tests drive that at two levels. Some make a channel directly, place records in its DMA
// buffer and report a transfer count by hand, which gives exact control of boundaries and wraps.
// The others attach through KyInpChannel and let the emulated receiver produce the records in real
// time. In both, the mode is set before reception starts, and the channel is let go before the
// device it runs on.
constexpr int AvEncPort = 8;
constexpr int Rec = MemlessTsInpChannel::RecordSize;

// The filler counts up from the seed, so a copy from a wrong offset shows. Flags and length are
// written last, over the filler, at offsets 208 and 209; the packet area is bytes 4 to 207.
std::vector<unsigned char> Record(unsigned char flags, unsigned char length, unsigned char seed)
{
    std::vector<unsigned char> record(Rec);
    for (int i = 0; i < Rec; ++i)
        record[static_cast<size_t>(i)] = static_cast<unsigned char>(seed + i);
    record[208] = flags;
    record[209] = length;
    return record;
}

// Replaces the first occurrence only. A text without the passage comes back unchanged and without
// an error, so UseReceiver takes effect only while its literal matches the default description.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Offers both ways to the channel: Attach for the full path through m_Inp, and Direct for a bare
// channel whose records the test supplies.
class MemlessTsTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        m_Inp.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // The default cards with port 8's receiver keys replaced.
    void UseReceiver(const std::string& keys)
    {
        // The default rate line is removed along with the rest, so a test that depends on a rate
        // must name it in its keys. The cards have to be written before Attach or Direct opens the
        // device.
        WriteCards(Replace(EmuControl::DefaultDescription(), "property = REGISTERS_DMA 0x2900\nrate = 20000000\n",
                           "property = REGISTERS_DMA 0x2900\n" + keys));
    }
    void Attach()
    {
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
        ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, AvEncPort, true));
    }
    // A channel of port 8 made directly, receiving in the mode; the test
    // writes the records and tells the transfer count.
    std::unique_ptr<MemlessTsInpChannel> Direct(int mode)
    {
        // Ports are counted from 1 outside and from 0 in the channel, so port 8 becomes index 7. A
        // caller that makes several channels in one test must destroy each one and detach the
        // device before the next call.
        EXPECT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
        auto channel = std::make_unique<MemlessTsInpChannel>(AvEncPort - 1);
        EXPECT_EQ(NURVO_OK, channel->InitInpChannel(m_Device.m_pDevice, true));
        // A failed initialisation fails the test, the buffers keep it from
        // crashing.
        EXPECT_EQ(NURVO_OK, channel->AllocateBuffers());
        EXPECT_EQ(NURVO_OK, channel->SetRxMode(mode));
        EXPECT_EQ(NURVO_OK, channel->SetRxControl(1));
        return channel;
    }
    static std::vector<unsigned char> Take(MemlessTsInpChannel& channel)
    {
        std::vector<unsigned char> out(static_cast<size_t>(channel.FifoLoad()));
        EXPECT_TRUE(channel.TakeFromFifo(reinterpret_cast<char*>(out.data()), static_cast<int>(out.size())));
        return out;
    }

    KyDevice m_Device;
    KyInpChannel m_Inp;
};

TEST_F(MemlessTsTest, EachModeStoresItsEntryOfARecord)
{
    // The rows differ in flags, length and mode. Bit 0x08 of the flags tells sync: 0x58 has it,
    // 0x50 does not. The row for mode 18 with length 188 expects bytes 4 to 191 and 16 zeros, 204
    // in all, while mode 17 stores just the first 188 of a 204-byte packet. A bad length of 200 is
    // dropped quietly, but 205 in mode 20 counts as a sync error.
    struct Case
    {
        const char* m_Name;
        int m_Mode;
        unsigned char m_Flags;
        unsigned char m_Length;
        // Entry: record bytes [from, to), then zeros.
        int m_StampBytes;
        int m_From;
        int m_To;
        int m_Zeros;
        bool m_SyncError;
    } const cases[] = {
        {"17, 188", 17, 0x58, 188, 0, 4, 192, 0, false},
        {"17, 204", 17, 0x58, 204, 0, 4, 192, 0, false},
        {"17, length 200 dropped", 17, 0x58, 200, 0, 0, 0, 0, false},
        {"17, out of sync dropped", 17, 0x50, 188, 0, 0, 0, 0, true},
        {"18, 188 padded", 18, 0x58, 188, 0, 4, 192, 16, false},
        {"18, 204", 18, 0x58, 204, 0, 4, 208, 0, false},
        {"19, 204", 19, 0x58, 204, 0, 4, 208, 0, false},
        {"20, any length, sync ignored", 20, 0x50, 100, 0, 4, 104, 0, false},
        {"20, longer than the packet area", 20, 0x58, 205, 0, 0, 0, 0, true},
        {"25, out of sync stored", 25, 0x50, 188, 0, 4, 212, 0, true},
        {"time stamps and 188", 0x1000011, 0x58, 188, 4, 4, 192, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // A new channel for each row, since flags latched by one row would show up in the next.
        auto channel = Direct(c.m_Mode);
        const std::vector<unsigned char> record = Record(c.m_Flags, c.m_Length, 0x21);
        channel->ProcessPacket(record.data());
        std::vector<unsigned char> expected(record.begin(), record.begin() + c.m_StampBytes);
        expected.insert(expected.end(), record.begin() + c.m_From, record.begin() + c.m_To);
        expected.insert(expected.end(), static_cast<size_t>(c.m_Zeros), 0);
        EXPECT_EQ(expected, Take(*channel));
        int flags = 0;
        int latched = 0;
        channel->OwnFlags(flags, latched);
        EXPECT_EQ(c.m_SyncError, (flags & 4) != 0);
        EXPECT_EQ(c.m_SyncError, (latched & 4) != 0);
        channel.reset();
        m_Device.Detach();
    }
}

// A record counts as complete once the transfer count is 1,024 bytes past its end: 1024 + 2 * Rec
// releases two records, and one byte short of 1024 + Rec releases none. The channel remembers how
// far it got, so each later count handles only what is new.
TEST_F(MemlessTsTest, TransferCountDrivesTheRecordWalk)
{
    auto channel = Direct(17);
    unsigned char* dma = channel->DmaBuffer();
    for (int i = 0; i < 8; ++i)
    {
        const std::vector<unsigned char> record = Record(0x58, 188, static_cast<unsigned char>(i));
        std::memcpy(dma + i * Rec, record.data(), Rec);
    }
    // Nothing until the hardware is 1,024 bytes past a record's end.
    ASSERT_EQ(NURVO_OK, channel->ProcessTransferCount(1024 + Rec - 1));
    EXPECT_EQ(0, channel->FifoLoad());
    ASSERT_EQ(NURVO_OK, channel->ProcessTransferCount(1024 + 2 * Rec));
    EXPECT_EQ(2 * 188, channel->FifoLoad());
    std::vector<unsigned char> out = Take(*channel);
    // The second packet must come from the second record, behind its 4-byte stamp.
    EXPECT_EQ(0, std::memcmp(out.data() + 188, dma + Rec + 4, 188));

    // A record with invalid flags halts the processing; the records behind
    // it are skipped and the FIFO answers RX_RATE_OVF until the next start.
    dma[3 * Rec + 208] = 0x48;
    // Records 2 to 5 are due now. Record 2 is stored, record 3 stops the walk, and 4 and 5 are
    // skipped, which leaves 188 bytes in the FIFO. FifoLoad still tells them, while GetFifoLoad
    // answers with the error.
    EXPECT_EQ(NURVO_E_RX_RATE_OVF, channel->ProcessTransferCount(1024 + 6 * Rec));
    EXPECT_EQ(188, channel->FifoLoad());
    int load = 0;
    EXPECT_EQ(NURVO_E_RX_RATE_OVF, channel->GetFifoLoad(load));
}

// The count is a 32-bit value that runs through 0, so progress has to be taken from the difference
// to the last count: 0x100 - 0xFFFFFF00 is 0x200 in 32 bits, or 512 bytes.
TEST_F(MemlessTsTest, CountWrapAndLappingHardware)
{
    // The card's count stands just below its wrap when receiving starts.
    UseReceiver("transfer-count-start = 0xFFFFFF00\n");
    auto channel = Direct(17);
    unsigned char* dma = channel->DmaBuffer();
    for (int i = 0; i < 4; ++i)
    {
        const std::vector<unsigned char> record = Record(0x58, 188, static_cast<unsigned char>(i));
        std::memcpy(dma + i * Rec, record.data(), Rec);
    }
    // The wrap to 0x100 adds 512 bytes: still within the first 1,024.
    ASSERT_EQ(NURVO_OK, channel->ProcessTransferCount(0x100));
    EXPECT_EQ(0, channel->FifoLoad());
    // Together with the 512 bytes before the previous call this makes 1024 + 2 * Rec since the
    // start, so exactly two records are due.
    ASSERT_EQ(NURVO_OK, channel->ProcessTransferCount(0x100 + 512 + 2 * Rec));
    ASSERT_EQ(2 * 188, channel->FifoLoad());
    std::vector<unsigned char> out = Take(*channel);
    EXPECT_EQ(0, std::memcmp(out.data(), dma + 4, 188));
    EXPECT_EQ(0, std::memcmp(out.data() + 188, dma + Rec + 4, 188));

    // More than a buffer ahead: overflow, no record handled, and the walk
    // goes on from whole records.
    const uint32_t lapped = 0x100 + 512 + 2 * Rec + MemlessTsInpChannel::DmaBufSize + Rec + 5;
    // The jump is one record and 5 bytes more than the buffer holds, so unread records have been
    // overwritten. The call itself succeeds, and the loss is told by flag 2 alone.
    ASSERT_EQ(NURVO_OK, channel->ProcessTransferCount(lapped));
    EXPECT_EQ(0, channel->FifoLoad());
    int flags = 0;
    int latched = 0;
    channel->OwnFlags(flags, latched);
    EXPECT_NE(0, flags & 2);
    EXPECT_NE(0, latched & 2);
}

// The boundary beside the overflow case: a lead of exactly one buffer has overwritten nothing
// unread. The walk starts at record 5, runs to the buffer's end and goes on with records 0 to 4.
TEST_F(MemlessTsTest, AWholeBufferAtOnceIsHandledNotSkipped)
{
    auto channel = Direct(19);
    unsigned char* dma = channel->DmaBuffer();
    constexpr int Records = MemlessTsInpChannel::DmaBufSize / Rec;
    for (int i = 0; i < Records; ++i)
    {
        const std::vector<unsigned char> record = Record(0x58, 188, static_cast<unsigned char>(i));
        std::memcpy(dma + static_cast<size_t>(i) * Rec, record.data(), Rec);
    }
    ASSERT_EQ(NURVO_OK, channel->ProcessTransferCount(1024 + 5 * Rec));
    ASSERT_EQ(5 * 188, channel->FifoLoad());
    Take(*channel);
    // Exactly one buffer later: every record of the lap is there.
    ASSERT_EQ(NURVO_OK, channel->ProcessTransferCount(1024 + 5 * Rec + MemlessTsInpChannel::DmaBufSize));
    EXPECT_EQ(Records * 188, channel->FifoLoad());
    int flags = 0;
    int latched = 0;
    channel->OwnFlags(flags, latched);
    EXPECT_EQ(0, latched & 2);
}

// Mode 25 stores 208 bytes per record, and the FIFO can be filled to 4 bytes below its size. A
// record that does not fit is dropped whole, so the load stays a multiple of 208.
TEST_F(MemlessTsTest, FullFifoDropsAndRaisesOverflow)
{
    auto channel = Direct(25);
    const std::vector<unsigned char> record = Record(0x58, 188, 3);
    const int fits = (MemlessTsInpChannel::FifoSize - 4) / 208;
    for (int i = 0; i < fits; ++i)
        channel->ProcessPacket(record.data());
    EXPECT_EQ(fits * 208, channel->FifoLoad());
    channel->ProcessPacket(record.data());
    EXPECT_EQ(fits * 208, channel->FifoLoad());
    int flags = 0;
    int latched = 0;
    channel->OwnFlags(flags, latched);
    EXPECT_NE(0, flags & 2);
    // Room again: the next stored record clears the current flag only.
    std::vector<char> some(208 * 4);
    ASSERT_TRUE(channel->TakeFromFifo(some.data(), static_cast<int>(some.size())));
    channel->ProcessPacket(record.data());
    channel->OwnFlags(flags, latched);
    EXPECT_EQ(0, flags & 2);
    EXPECT_NE(0, latched & 2);
}

// A record without the sync bit latches flag 4 in mode 17. Reset(0) must leave it latched,
// Reset(1) must clear it, and other values are refused.
TEST_F(MemlessTsTest, ResetClearsTheSyncFlagsOnlyInMode1)
{
    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        auto channel = Direct(17);
        channel->ProcessPacket(Record(0x50, 188, 0).data());
        ASSERT_EQ(NURVO_OK, channel->Reset(mode));
        int flags = 0;
        int latched = 0;
        channel->OwnFlags(flags, latched);
        EXPECT_EQ(mode == 0, (latched & 4) != 0);
        EXPECT_EQ(NURVO_E_INVALID_MODE, channel->Reset(2));
        channel.reset();
        m_Device.Detach();
    }
}

// The status variables start with values the call must not return, such as -1 for the packet size,
// so a value left unwritten is noticed.
TEST_F(MemlessTsTest, ModesStatusAndRateOnTheCard)
{
    Attach();
    for (int mode : {16, 21, 24, 26, 0x0100})
        EXPECT_EQ(NURVO_E_INVALID_MODE, m_Inp.SetRxMode(mode)) << mode;
    int packetSize = -1, inversions = 0, clock = -1, lock = 0, rateOk = -1, inversion = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetStatus(packetSize, inversions, clock, lock, rateOk, inversion));
    EXPECT_EQ(0, packetSize);
    EXPECT_EQ(0, rateOk);
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(17));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    EXPECT_EQ(NURVO_E_NOT_IDLE, m_Inp.SetRxMode(18));
    ASSERT_EQ(NURVO_OK, m_Inp.GetStatus(packetSize, inversions, clock, lock, rateOk, inversion));
    EXPECT_EQ(2, packetSize);
    EXPECT_EQ(1, clock);
    EXPECT_EQ(1, rateOk);
    EXPECT_EQ(-1, inversions);
    int rate = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetTsRateBps(rate));
    EXPECT_EQ(20000000, rate);
    int max = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetMaxFifoSize(max));
    EXPECT_EQ(MemlessTsInpChannel::FifoSize, max);
    char odd[8];
    // Six bytes are not a multiple of 4, unlike the other reads in these tests. The read is
    // refused for its size although the channel is receiving.
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Inp.Read(odd, 6));
}

// The expected packets are made again from their index and the rate, so the 20000000 here must
// equal the rate of the default card. Starting at k = 0 also proves that nothing is lost at the
// start of reception. The 376,000 bytes take about 0.15 s to arrive, well within the 5-second
// limit.
TEST_F(MemlessTsTest, BuiltInStreamArrivesAsWholePackets)
{
    Attach();
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(17));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    std::vector<unsigned char> data(188 * 2000);
    ASSERT_EQ(NURVO_OK, m_Inp.Read(reinterpret_cast<char*>(data.data()), static_cast<int>(data.size()), 5000));
    for (size_t k = 0; k < 2000; ++k)
    {
        unsigned char packet[188];
        EmuOrbMemless::BuiltInPacket(k, 20000000, packet);
        ASSERT_EQ(0, std::memcmp(packet, data.data() + k * 188, 188)) << k;
    }
    EXPECT_EQ(0x47, data[0]);
    EXPECT_EQ(0, data[1] & 0x1F);   // the PAT first
}

// Reception has not been started, and no wait could ever gather more than the FIFO holds, so the
// call must return instead of waiting for data.
TEST_F(MemlessTsTest, IdleReadLargerThanTheFifoReturnsAtOnce)
{
    Attach();
    std::vector<char> big(MemlessTsInpChannel::FifoSize + 4);
    EXPECT_EQ(NURVO_E_IDLE, m_Inp.Read(big.data(), static_cast<int>(big.size())));
}

// Packets from before the bad record may still be read, so the loop goes on until a read fails.
// The stop and start then clear the error. The last read asks for 50 packets, fewer than the 100
// in bad-record.
TEST_F(MemlessTsTest, InvalidRecordStopsUntilTheNextStart)
{
    UseReceiver("rate = 20000000\nbad-record = 100\n");
    Attach();
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(17));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    std::vector<char> data(188 * 50);
    NURVO_RESULT result = NURVO_OK;
    for (int i = 0; i < 200 && result == NURVO_OK; ++i)
        result = m_Inp.Read(data.data(), static_cast<int>(data.size()), 5000);
    EXPECT_EQ(NURVO_E_RX_RATE_OVF, result);
    int load = 0;
    EXPECT_EQ(NURVO_E_RX_RATE_OVF, m_Inp.GetFifoLoad(load));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(0));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    EXPECT_EQ(NURVO_OK, m_Inp.Read(data.data(), static_cast<int>(data.size()), 5000));
}

TEST_F(MemlessTsTest, PausedReaderLosesWholeRecordsOnly)
{
    // Packets that carry their number; at 1 Gb/s the ring of 39,568
    // records lasts about 0.06 s.
    constexpr uint32_t Packets = 100000;
    UseReceiver("rate = 1000000000\ninput = numbered.ts\n");
    {
        std::ofstream out(PathOf("numbered.ts"), std::ios::binary);
        for (uint32_t k = 0; k < Packets; ++k)
        {
            char packet[188];
            // Each byte depends on the packet number and its position, so a packet pieced together
            // from two records fails the check. The number itself is stored in bytes 4 to 7, and
            // bytes from 8 on are verified against it.
            for (int i = 0; i < 188; ++i)
                packet[i] = static_cast<char>(k * 3 + static_cast<uint32_t>(i));
            packet[0] = 0x47;
            std::memcpy(packet + 4, &k, sizeof(k));
            out.write(packet, sizeof(packet));
        }
    }
    Attach();
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(17));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    // Every packet is a whole one of the source, in order; the pause leaves
    // a gap between two of them, read once the packets from before it are
    // taken (how many depends on how far the receiver got). The source
    // loops, so the gap may cross its end.
    std::vector<char> data(188 * 1000);
    uint32_t previous = 0;
    bool first = true;
    int gaps = 0;
    const auto check = [&]() {
        for (size_t at = 0; at < data.size(); at += 188)
        {
            uint32_t k = 0;
            std::memcpy(&k, data.data() + at + 4, sizeof(k));
            ASSERT_LT(k, Packets) << at;
            for (int i = 8; i < 188; ++i)
                ASSERT_EQ(static_cast<char>(k * 3 + static_cast<uint32_t>(i)), data[at + static_cast<size_t>(i)])
                    << at;
            ASSERT_EQ(0x47, data[at]);
            // The source starts over after its last packet, so 99,999 followed by 0 is no gap.
            if (!first && k != (previous + 1) % Packets)
                ++gaps;
            previous = k;
            first = false;
        }
    };
    ASSERT_EQ(NURVO_OK, m_Inp.Read(data.data(), static_cast<int>(data.size()), 5000));
    check();
    // At about 0.06 s per lap, 200 ms let the receiver run round the ring more than three times.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // An ASSERT inside the lambda leaves only the lambda, so the loop has to ask for a fatal
    // failure itself.
    for (int reads = 0; reads < 200 && gaps == 0 && !HasFatalFailure(); ++reads)
    {
        ASSERT_EQ(NURVO_OK, m_Inp.Read(data.data(), static_cast<int>(data.size()), 5000));
        check();
    }
    int flags = 0;
    int latched = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(flags, latched));
    EXPECT_NE(0, latched & 2);
    EXPECT_GE(gaps, 1);
}

// With the count starting at 0xFFFFFF00, the wrap comes after 256 bytes, early in the capture. A
// lost or repeated record there would shift all that follows and break the comparison.
TEST_F(MemlessTsTest, FfmpegSourceIsByteExactAcrossTheCountWrap)
{
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0 || std::system("ffprobe -version >/dev/null 2>&1") != 0)
        NURVO_PEER_MISSING() << "ffmpeg and ffprobe are needed";
    UseReceiver("rate = 20000000\ninput = source.ts\ntransfer-count-start = 0xFFFFFF00\n");
    const std::string source = PathOf("source.ts");
    ASSERT_EQ(0, std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 1 -c:v mpeg2video "
                              "-b:v 4M -muxrate 6M -f mpegts '" + source + "'").c_str()));
    const std::vector<char> ts = ReadFile(source);
    ASSERT_GT(ts.size(), 188u * 1000);
    Attach();
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(17));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    const size_t whole = ts.size() / 188 * 188;
    std::vector<char> captured(whole);
    const size_t chunk = 188 * 512;
    for (size_t done = 0; done < whole; done += chunk)
    {
        // The last chunk is cut to what remains. Both the chunk and the total are whole packets,
        // so each read is too.
        const int size = static_cast<int>(std::min(chunk, whole - done));
        ASSERT_EQ(NURVO_OK, m_Inp.Read(captured.data() + done, size, 5000)) << done;
    }
    // The source loops on: the flags are read at once, while the FIFO still
    // has room for what arrived since the last read (about 3 s of the stream).
    int flags = 0;
    int latched = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(flags, latched));
    EXPECT_EQ(0, latched & 6);
    EXPECT_TRUE(std::equal(captured.begin(), captured.end(), ts.begin()));
    const std::string capture = PathOf("capture.ts");
    {
        std::ofstream out(capture, std::ios::binary);
        out.write(captured.data(), static_cast<std::streamsize>(captured.size()));
    }
    const std::string probe = PathOf("probe.txt");
    ASSERT_EQ(0, std::system(("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + capture + "' > '" +
                              probe + "'").c_str()));
    std::ifstream result(probe);
    std::string codec;
    std::getline(result, codec);
    // rfind with position 0 asks whether the line begins with the codec name, so anything that
    // follows it is accepted.
    EXPECT_EQ(0u, codec.rfind("mpeg2video", 0)) << codec;
}

} // namespace
