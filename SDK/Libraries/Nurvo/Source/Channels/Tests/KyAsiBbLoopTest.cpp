// ASI through the public channels on the emulated block-based card, whose
// output 2 feeds input 1 over an emulated ASI line: byte-exact loops in every
// receive mode, the line's rate and coding, stuffing, flags, exclusive access.
#include "Ky/EmuKy8b10b.h"
#include "Ky/EmuKyPcieCard.h"
#include "Device/IDevice.h"
#include "EmulationFixture.h"
#include "Nurvo.h"
#include "Proxies/KyAf.h"
#include "TestChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "DefaultCards.h"
#include "PeerCheck.h"
#include "PeerProgram.h"
#include "SanitizedBuild.h"

namespace {

constexpr int Rate = 10000000;
constexpr int AsiFifo = 8388608;

struct LineBuffer
{
    explicit LineBuffer(size_t size) : m_pData(static_cast<char*>(std::aligned_alloc(64, (size + 63) / 64 * 64))), m_Size(size)
    {
        std::memset(m_pData, 0, size);
    }
    ~LineBuffer() { std::free(m_pData); }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    char* data() const { return m_pData; }
    size_t size() const { return m_Size; }
    char* m_pData;
    size_t m_Size;
};

// FFmpeg's test picture as a transport stream, else counting packets.
std::vector<char> LineSourceStream(const std::string& dir, size_t size)
{
    const std::string path = dir + "/source.ts";
    // A constant rate, so that five seconds hold more than the size.
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 "
                                "-c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835k -muxrate 9M "
                                "-t 5 -f mpegts " + path + " >/dev/null 2>&1";
    std::vector<char> data;
    if (std::system(command.c_str()) == 0)
        data = ReadFile(path);
    if (data.size() < 188 * 128)
    {
        data.resize(size);
        for (size_t i = 0; i < size; i++)
            data[i] = i % 188 == 0 ? 0x47 : static_cast<char>(i * 7 / 188);
    }
    data.resize(std::min(data.size(), size) / 188 * 188);
    return data;
}

std::vector<char> CountingPackets(int count, int size)
{
    std::vector<char> data(static_cast<size_t>(count) * size);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = i % size == 0 ? 0x47 : static_cast<char>(i / size + i % size);
    return data;
}

template <class Done>
bool WaitFor(Done done, int seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class KyAsiBbLoop : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie0Serial));
    }
    void TearDown() override
    {
        m_Inp.Detach(0);
        m_Outp.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // The output's code words are captured to "line.bin".
    void CaptureTheLine()
    {
        m_Device.Detach();
        std::string cards = EmuKyPcieCard::DefaultDescription();
        const std::string feeds = "feeds = 1\n";
        cards.replace(cards.find(feeds), feeds.size(), feeds + "capture = line.bin\n");
        RewriteCards(cards);
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie0Serial));
    }
    void OpenLoop(int txMode, int rxMode, int stuffing = 0, int rate = Rate)
    {
        ASSERT_EQ(NURVO_OK, m_Outp.AttachToPort(&m_Device, 2));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxMode(txMode, stuffing));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTsRateBps(rate));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxHold));
        ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 1, true));
        ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(rxMode));
        ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    }
    // Writes the stream (odd-sized pieces) and reads what comes back.
    std::vector<char> Loop(const std::vector<char>& stream, size_t expected)
    {
        LineBuffer received(expected);
        std::atomic<NURVO_RESULT> readResult{NURVO_OK};
        std::thread reader([&]() {
            const size_t chunk = 188 * 204 * 4;
            for (size_t done = 0; done < expected && readResult == NURVO_OK; done += chunk)
                readResult = m_Inp.Read(received.data() + done, static_cast<int>(std::min(chunk, expected - done)),
                                        20000);
        });
        LineBuffer source(stream.size());
        std::memcpy(source.data(), stream.data(), stream.size());
        size_t done = 0;
        bool sending = false;
        for (size_t piece = 1000; done < stream.size(); piece = (piece * 3 % 70001 + 4) / 188 * 188 + 188)
        {
            const size_t n = std::min(piece, stream.size() - done);
            EXPECT_EQ(NURVO_OK, m_Outp.Write(source.data() + done, static_cast<int>(n)));
            done += n;
            if (!sending && done > stream.size() / 2)
            {
                EXPECT_EQ(NURVO_OK, m_Outp.SetTxControl(TxSend));
                sending = true;
            }
        }
        if (!sending)
        {
            EXPECT_EQ(NURVO_OK, m_Outp.SetTxControl(TxSend));
        }
        reader.join();
        EXPECT_EQ(NURVO_OK, readResult.load());
        return std::vector<char>(received.data(), received.data() + expected);
    }
    // The code words captured from the byte offset on (where a transmitter
    // started) decoded: a byte value or EmuKy8b10b::Comma per symbol; a
    // violation fails the test.
    void DecodeLine(std::vector<int>& line, size_t from = 0)
    {
        const std::vector<char> words = ReadFile(PathOf("line.bin"));
        int rd = 0;
        for (size_t at = from; at + 1 < words.size(); at += 2)
        {
            const int value = EmuKy8b10b::Decode(
                static_cast<uint16_t>(static_cast<unsigned char>(words[at]) |
                                      static_cast<unsigned char>(words[at + 1]) << 8),
                rd);
            ASSERT_GE(value, 0) << "violation at symbol " << at / 2;
            line.push_back(value);
        }
    }
    // The symbol index of every packet's first byte (packets of 188 bytes).
    static std::vector<size_t> PacketStarts(const std::vector<int>& line, std::vector<size_t>* ends = nullptr)
    {
        std::vector<size_t> starts;
        size_t data = 0;
        for (size_t i = 0; i < line.size(); i++)
            if (line[i] != EmuKy8b10b::Comma)
            {
                if (data % 188 == 0)
                    starts.push_back(i);
                if (data % 188 == 187 && ends != nullptr)
                    ends->push_back(i);
                data++;
            }
        return starts;
    }
    size_t CapturedBytes() const
    {
        std::ifstream file(PathOf("line.bin"), std::ios::binary | std::ios::ate);
        return file ? static_cast<size_t>(file.tellg()) : 0;
    }
    KyDevice m_Device;
    KyOutpChannel m_Outp;
    KyInpChannel m_Inp;
};

// The stream's 216-byte records fill the 2 MiB receive ring more than twice,
// and the ring's size is no multiple of a record: records straddle its end.
TEST_F(KyAsiBbLoop, AFourMegabyteStreamCrossesTheLineByteExact)
{
    OpenLoop(0x31, 17);
    const std::vector<char> stream = LineSourceStream(Dir(), 4 << 20);
    ASSERT_GT(stream.size() / 188 * 216, 2u << 21);
    const std::vector<char> received = Loop(stream, stream.size());
    ASSERT_EQ(stream.size(), received.size());
    EXPECT_TRUE(stream == received);

    if (OptionalPeer(std::system("ffprobe -version >/dev/null 2>&1") == 0, "ffprobe is not installed"))
    {
        std::ofstream(PathOf("capture.ts"), std::ios::binary).write(received.data(), static_cast<long>(received.size()));
        const std::string probe = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                                  PathOf("capture.ts") + " > " + PathOf("probe.txt");
        ASSERT_EQ(0, std::system(probe.c_str()));
        std::ifstream result(PathOf("probe.txt"));
        std::string codec;
        std::getline(result, codec);
        EXPECT_EQ(0u, codec.find("mpeg2video")) << codec;
    }
}

// Each receive mode gives the packets in its form.
TEST_F(KyAsiBbLoop, EveryReceiveModeGivesThePacketsInItsForm)
{
    struct Case
    {
        int m_TxMode;
        int m_RxMode;
        int m_Prefix;       // bytes in front of each packet
        int m_Out;          // bytes of each packet out
    } cases[] = {
        {0x11, 18, 0, 204}, {0x31, 19, 0, 188}, {0x31, 20, 0, 188},
        {0x31, 17 | 0x1000000, 4, 188}, {0x31, 17 | 0x4000000, 8, 188}, {0x31, 25, 0, 208},
    };
    const int packets = 1500;
    const std::vector<char> stream = CountingPackets(packets, 188);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_RxMode);
        OpenLoop(c.m_TxMode, c.m_RxMode);
        const size_t each = static_cast<size_t>(c.m_Prefix + c.m_Out);
        const std::vector<char> received = Loop(stream, each * packets);
        for (int p = 0; p < packets; p++)
        {
            const char* got = received.data() + each * p + c.m_Prefix;
            ASSERT_EQ(0, std::memcmp(stream.data() + 188 * p, got, 188)) << "packet " << p;
            if (c.m_Out == 204)
            {
                ASSERT_EQ(std::string(16, '\0'), std::string(got + 188, 16));
            }
            if (c.m_Out == 208)
            {
                ASSERT_EQ(188, static_cast<unsigned char>(got[205])) << "length in the trailer";
            }
        }
        ASSERT_EQ(NURVO_OK, m_Inp.Detach(0));
        ASSERT_EQ(NURVO_OK, m_Outp.Detach(0));
    }
}

TEST_F(KyAsiBbLoop, TheLineCarriesTheRateWithTheForcedCommas)
{
    CaptureTheLine();
    OpenLoop(0x11, 17);
    const std::vector<char> stream = CountingPackets(2000, 188);
    const std::vector<char> received = Loop(stream, stream.size());
    EXPECT_TRUE(stream == received);
    int rate = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetTsRateBps(rate));
    // The library codes the whole line in real time (27 million code words
    // a second): unoptimised, on two processors, it falls a little behind
    // even alone, the card idles the line between packets and the receiver
    // measures less. The normal build checks the receiver's rate; the
    // captured line below is checked in both.
    if (NurvoSanitizedBuild)
        EXPECT_GT(rate, 0);
    else
        EXPECT_NEAR(Rate, rate, Rate * 0.001);
    ASSERT_EQ(NURVO_OK, m_Outp.Detach(0));

    // The captured code words: commas, then data; two commas before every
    // packet; data symbols at the rate.
    std::vector<int> line;
    ASSERT_NO_FATAL_FAILURE(DecodeLine(line));
    const std::vector<size_t> starts = PacketStarts(line);
    ASSERT_EQ(2000u, starts.size());
    for (size_t start : starts)
    {
        ASSERT_GE(start, 2u);
        EXPECT_EQ(EmuKy8b10b::Comma, line[start - 1]);
        EXPECT_EQ(EmuKy8b10b::Comma, line[start - 2]);
    }
    const double lineRate = 1999.0 * 1504 * 27e6 / static_cast<double>(starts.back() - starts.front());
    EXPECT_NEAR(Rate, lineRate, Rate * 0.001);
}

// Burst packets leave as one run of symbols, normal ones spread over the
// line; on-time packets leave when the line's 54 MHz clock reaches their
// stamps.
TEST_F(KyAsiBbLoop, PacketsArePlacedOnTheLineAsTheTransmitModeSays)
{
    const struct
    {
        int m_TxMode;
        bool m_Contiguous;
    } cases[] = {{0x11, false}, {0x31, true}};
    CaptureTheLine();
    const int packets = 400;
    const std::vector<char> stream = CountingPackets(packets, 188);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_TxMode);
        const size_t from = CapturedBytes();
        OpenLoop(c.m_TxMode, 17);
        EXPECT_TRUE(Loop(stream, stream.size()) == stream);
        ASSERT_EQ(NURVO_OK, m_Inp.Detach(0));
        ASSERT_EQ(NURVO_OK, m_Outp.Detach(0));
        std::vector<int> line;
        ASSERT_NO_FATAL_FAILURE(DecodeLine(line, from));
        std::vector<size_t> ends;
        const std::vector<size_t> starts = PacketStarts(line, &ends);
        ASSERT_EQ(static_cast<size_t>(packets), ends.size());
        for (int p = 0; p < packets; p++)
            ASSERT_EQ(c.m_Contiguous, ends[p] - starts[p] == 187) << "packet " << p;
    }

    // On time: a 4-byte stamp in front of every packet, irregularly spaced
    // but never closer than a packet lasts (188 symbols, 376 ticks), on the
    // line's grid of 2 ticks per symbol.
    const size_t from = CapturedBytes();
    OpenLoop(0x51, 17);
    std::vector<uint32_t> stamps;
    std::vector<char> stamped;
    uint32_t stamp = 0xFFFF0000u;           // wraps on the way
    for (int p = 0; p < packets; p++)
    {
        stamp += 2 * (200 + static_cast<uint32_t>(p * 397 % 2500));
        stamps.push_back(stamp);
        for (int b = 0; b < 4; b++)
            stamped.push_back(static_cast<char>(stamp >> (8 * b)));
        stamped.insert(stamped.end(), stream.begin() + 188 * p, stream.begin() + 188 * (p + 1));
    }
    EXPECT_TRUE(Loop(stamped, stream.size()) == stream);
    ASSERT_EQ(NURVO_OK, m_Outp.Detach(0));
    std::vector<int> line;
    ASSERT_NO_FATAL_FAILURE(DecodeLine(line, from));
    const std::vector<size_t> starts = PacketStarts(line);
    ASSERT_EQ(static_cast<size_t>(packets), starts.size());
    for (int p = 1; p < packets; p++)
        ASSERT_EQ(stamps[p] - stamps[0], 2 * (starts[p] - starts[0])) << "packet " << p;
}

// Bytes that are no packet cost only themselves: the output drops them
// up to the next sync byte (flag 4), or in the raw format sends them and the
// receiver finds the packets again.
TEST_F(KyAsiBbLoop, GarbageBetweenPacketsCostsOnlyItself)
{
    const struct
    {
        int m_TxMode;
        int m_OutputFlag;
    } cases[] = {{0x11, 4}, {0x17, 0}};
    const int packets = 600;
    const std::vector<char> stream = CountingPackets(packets, 188);
    std::vector<char> dirty;
    for (int p = 0; p < packets; p++)
    {
        if (p % 100 == 50)
            for (int g = 0; g < 100 + p % 7; g++)
                dirty.push_back(static_cast<char>(0x10 + g % 0x30));
        dirty.insert(dirty.end(), stream.begin() + 188 * p, stream.begin() + 188 * (p + 1));
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_TxMode);
        OpenLoop(c.m_TxMode, 17);
        EXPECT_TRUE(Loop(dirty, stream.size()) == stream);
        int flags = 0;
        int latched = 0;
        ASSERT_EQ(NURVO_OK, m_Outp.GetFlags(flags, latched));
        EXPECT_EQ(c.m_OutputFlag, latched & 4);
        ASSERT_EQ(NURVO_OK, m_Inp.Detach(0));
        ASSERT_EQ(NURVO_OK, m_Outp.Detach(0));
    }
}

TEST_F(KyAsiBbLoop, StuffingFillsAStarvedLineWithNullPackets)
{
    for (int stuffing : {1, 0})
    {
        SCOPED_TRACE(stuffing);
        OpenLoop(0x11, 17, stuffing);
        const std::vector<char> stream = CountingPackets(500, 188);
        // All of it before the output sends: the null packets follow it.
        LineBuffer source(stream.size());
        std::memcpy(source.data(), stream.data(), stream.size());
        ASSERT_EQ(NURVO_OK, m_Outp.Write(source.data(), static_cast<int>(source.size())));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxSend));
        LineBuffer received(stream.size());
        ASSERT_EQ(NURVO_OK, m_Inp.Read(received.data(), static_cast<int>(received.size()), 10000));
        EXPECT_EQ(0, std::memcmp(stream.data(), received.data(), stream.size()));
        int flags = 0;
        int latched = 0;
        if (stuffing == 1)
        {
            EXPECT_TRUE(WaitFor([&]() { return m_Outp.GetFlags(flags, latched) == NURVO_OK && (flags & 2) != 0; }));
            LineBuffer more(188 * 100);
            ASSERT_EQ(NURVO_OK, m_Inp.Read(more.data(), static_cast<int>(more.size()), 10000));
            for (int p = 0; p < 100; p++)
            {
                const unsigned char* packet = reinterpret_cast<unsigned char*>(more.data()) + 188 * p;
                EXPECT_EQ(0x47, packet[0]);
                EXPECT_EQ(0x1FFF, (packet[1] & 0x1F) << 8 | packet[2]) << p;
            }
        }
        else
        {
            int load = 0;
            EXPECT_TRUE(WaitFor([&]() { return m_Outp.GetFifoLoad(load) == NURVO_OK && load == 0; }));
            // The line idles a while: nothing more arrives, no flag rises.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(NURVO_OK, m_Outp.GetFlags(flags, latched));
            EXPECT_EQ(0, latched & 2);
            ASSERT_EQ(NURVO_OK, m_Inp.GetFifoLoad(load));
            EXPECT_EQ(0, load) << "nothing after the stream";
        }
        ASSERT_EQ(NURVO_OK, m_Inp.Detach(0));
        ASSERT_EQ(NURVO_OK, m_Outp.Detach(0));
    }
}

TEST_F(KyAsiBbLoop, AnInputNotReadOverflowsUntilFlagsAreCleared)
{
    OpenLoop(0x11, 17, 1, 200000000);
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxSend));
    int flags = 0;
    int latched = 0;
    ASSERT_TRUE(WaitFor([&]() { return m_Inp.GetFlags(flags, latched) == NURVO_OK && (latched & 2) != 0; }));
    // The current flag means "the overflow count moved since the last refresh",
    // and the receive worker refreshes too: while the overflow goes on, some
    // query sees it, not necessarily the first one that sees the latched flag.
    EXPECT_TRUE(WaitFor([&]() { return m_Inp.GetFlags(flags, latched) == NURVO_OK && (flags & 2) != 0; }));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxHold));
    // Read what came, until nothing more comes; the latched flag stays.
    LineBuffer buffer(AsiFifo);
    int load = 0;
    for (int quiet = 0; quiet < 20;)
    {
        ASSERT_EQ(NURVO_OK, m_Inp.GetFifoLoad(load));
        load = load / 188 * 188;
        if (load == 0)
        {
            quiet++;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        quiet = 0;
        ASSERT_EQ(NURVO_OK, m_Inp.Read(buffer.data(), load, 1000));
    }
    ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(flags, latched));
    EXPECT_EQ(2, latched & 2);
    ASSERT_EQ(NURVO_OK, m_Inp.ClearFlags(2));
    ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(flags, latched));
    EXPECT_EQ(0, latched & 2);
    int rate = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetTsRateBps(rate));
    int packetSize = 0, numInv = 0, clkDet = 0, asiLock = 0, rateOk = 0, asiInv = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetStatus(packetSize, numInv, clkDet, asiLock, rateOk, asiInv));
    EXPECT_EQ(1, clkDet);
}

TEST_F(KyAsiBbLoop, ADetachEndsAReadWaitingInTheEngine)
{
    OpenLoop(0x11, 17);
    // More than the FIFO holds and no time-out: the engine itself waits.
    LineBuffer buffer(AsiFifo + 188 * 100);
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    NURVO_RESULT result = NURVO_OK;
    std::thread reader([&]() {
        started = true;
        result = m_Inp.Read(buffer.data(), static_cast<int>(buffer.size()), 0);
        ended = true;
    });
    ASSERT_TRUE(WaitFor([&]() { return started.load(); }));
    // Some of it arrives while the read waits for the rest.
    const std::vector<char> stream = CountingPackets(200, 188);
    LineBuffer source(stream.size());
    std::memcpy(source.data(), stream.data(), stream.size());
    ASSERT_EQ(NURVO_OK, m_Outp.Write(source.data(), static_cast<int>(source.size())));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxSend));
    int load = -1;
    EXPECT_TRUE(WaitFor([&]() { return m_Outp.GetFifoLoad(load) == NURVO_OK && load == 0; }));
    EXPECT_FALSE(ended);
    EXPECT_EQ(NURVO_OK, m_Inp.Detach(0));
    reader.join();
    EXPECT_EQ(NURVO_E_CANCELLED, result);
    // The port is free again.
    EXPECT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 1, true));
}

TEST_F(KyAsiBbLoop, EnginesAnswerTheirRules)
{
    OpenLoop(0x11, 17);
    EXPECT_NE(NURVO_OK, m_Inp.SetRxMode(17)) << "receiving";
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(0));
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Inp.SetRxMode(21));
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Inp.SetRxMode(17 | 0x2000000));
    int size = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetMaxFifoSize(size));
    EXPECT_EQ(8388608, size);
    int load = -1;
    ASSERT_EQ(NURVO_OK, m_Inp.GetFifoLoad(load));
    EXPECT_EQ(0, load);

    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Outp.SetTxMode(0x37, 1)) << "raw with stuffing";
    EXPECT_EQ(NURVO_E_NOT_IDLE, m_Outp.SetFifoSize(1 << 20)) << "holding";
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(1));
    EXPECT_NE(NURVO_OK, m_Outp.SetFifoSize(0));
    EXPECT_NE(NURVO_OK, m_Outp.SetFifoSize(8388609));
    EXPECT_EQ(NURVO_OK, m_Outp.SetFifoSize(8388608));

    // A second exclusive user of the ports is refused.
    KyInpChannel second;
    EXPECT_NE(NURVO_OK, second.AttachToPort(&m_Device, 1, true));
    KyOutpChannel secondOut;
    EXPECT_NE(NURVO_OK, secondOut.AttachToPort(&m_Device, 2));
    // A detached channel releases its blocks.
    ASSERT_EQ(NURVO_OK, m_Inp.Detach(0));
    EXPECT_EQ(NURVO_OK, second.AttachToPort(&m_Device, 1, true));
    second.Detach(0);
}

// The default card with two more ports: port 3 can be the double buffer of
// port 2 and repeats its line to port 4's receiver.
std::string CardWithPartner()
{
    std::string cards = EmuKyPcieCard::DefaultDescription();
    const std::string feeds = "feeds = 1\n";
    cards.replace(cards.find(feeds), feeds.size(), feeds + "partner-feeds = 3 4\n");
    return cards + R"(
[port 3]
caps = OUTPUT ASI SDI
io-config = IODIR OUTPUT OUTPUT
io-config = IOSTD ASI

[port 4]
caps = INPUT ASI
io-config = IODIR INPUT INPUT
io-config = IOSTD ASI
io-config = GENREF FALSE

[function AF_ASISDITX]
port = 3
blocks = DF_SDITXPHY_3

[block DF_SDITXPHY_3]
code = 20

[function AF_ASISDIRX]
port = 4
blocks = DF_ASIRX_4

[block DF_ASIRX_4]
code = 8

[function AF_DMA]
port = 4
blocks = BC_CDMAC_4 BC_BURSTFIFO_4

[block BC_CDMAC_4]
code = 4
reserve = 32768
rate = 3375000

[block BC_BURSTFIFO_4]
code = 32
size = 65536
)";
}

// An output's double-buffer partner repeats its signal while the output
// runs; the output takes the partner's blocks and gives them back when it
// goes.
TEST_F(KyAsiBbLoop, ADoubleBufferPartnerRepeatsTheOutput)
{
    m_Device.Detach();
    RewriteCards(CardWithPartner());
    ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie0Serial));
    const struct
    {
        int m_SubValue;
        bool m_Repeats;
    } cases[] = {{27 /* DBLBUF */, true}, {25 /* OUTPUT */, false}};
    const int packets = 300;
    const std::vector<char> stream = CountingPackets(packets, 188);
    KyDevice other;
    ASSERT_EQ(NURVO_OK, other.AttachToSerial(KyPcie0Serial));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_SubValue);
        KyIoConfig ioDir{3, 0, 25, c.m_SubValue, {2, -1}};
        ASSERT_EQ(NURVO_OK, m_Device.SetIoConfig(&ioDir, 1));
        KyInpChannel partnerInput;
        ASSERT_EQ(NURVO_OK, partnerInput.AttachToPort(&m_Device, 4, true));
        ASSERT_EQ(NURVO_OK, partnerInput.SetRxControl(1));
        OpenLoop(0x11, 17);

        // Another user cannot take a partner's blocks while the output runs.
        KyAf partnerBlocks;
        ASSERT_EQ(NURVO_OK, partnerBlocks.Init(KY_AF_ASISDITX, other.m_pDevice->GetProxyCore(), 2));
        const NURVO_RESULT taken = partnerBlocks.ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
        EXPECT_EQ(c.m_Repeats ? NURVO_E_IN_USE : NURVO_OK, taken);
        if (taken == NURVO_OK)
            partnerBlocks.ExclAccess(KY_EXCL_ACCESS_RELEASE);

        EXPECT_TRUE(Loop(stream, stream.size()) == stream);
        int load = 0;
        if (c.m_Repeats)
        {
            LineBuffer repeated(stream.size());
            ASSERT_EQ(NURVO_OK, partnerInput.Read(repeated.data(), static_cast<int>(repeated.size()), 10000));
            EXPECT_EQ(0, std::memcmp(stream.data(), repeated.data(), stream.size()));
        }
        else
        {
            ASSERT_EQ(NURVO_OK, partnerInput.GetFifoLoad(load));
            EXPECT_EQ(0, load);
        }
        ASSERT_EQ(NURVO_OK, m_Outp.Detach(0));
        ASSERT_EQ(NURVO_OK, m_Inp.Detach(0));
        EXPECT_EQ(NURVO_OK, partnerBlocks.ExclAccess(KY_EXCL_ACCESS_ACQUIRE)) << "given back";
        partnerBlocks.ExclAccess(KY_EXCL_ACCESS_RELEASE);
    }
}

// Another application receives on port 1 or transmits on port 2.
NURVO_TEST_CHILD_ROLE(ReceiveOnKyPcie0Port1)
{
    KyDevice device;
    KyInpChannel input;
    if (device.AttachToSerial(KyPcie0Serial) != NURVO_OK || input.AttachToPort(&device, 1, true) != NURVO_OK)
        return 2;
    TestChildReport("holding");
    for (;;)
        ::pause();
}

NURVO_TEST_CHILD_ROLE(TransmitOnKyPcie0Port2)
{
    KyDevice device;
    KyOutpChannel output;
    if (device.AttachToSerial(KyPcie0Serial) != NURVO_OK || output.AttachToPort(&device, 2) != NURVO_OK)
        return 2;
    TestChildReport("holding");
    for (;;)
        ::pause();
}

TEST_F(KyAsiBbLoop, APortAnotherProcessUsesIsInUse)
{
    const struct
    {
        const char* m_Role;
        int m_Port;
        bool m_Input;
    } cases[] = {{"ReceiveOnKyPcie0Port1", 1, true}, {"TransmitOnKyPcie0Port2", 2, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Role);
        TestChild child;
        ASSERT_TRUE(child.Start(c.m_Role));
        std::string line;
        ASSERT_TRUE(child.WaitReport(line));
        ASSERT_EQ("holding", line);
        auto attach = [&]() {
            return c.m_Input ? m_Inp.AttachToPort(&m_Device, c.m_Port, true) : m_Outp.AttachToPort(&m_Device, c.m_Port);
        };
        EXPECT_EQ(NURVO_E_IN_USE, attach());
        // Watching without taking the port is allowed.
        if (c.m_Input)
        {
            KyInpChannel shared;
            EXPECT_EQ(NURVO_OK, shared.AttachToPort(&m_Device, c.m_Port, false));
        }
        child.Kill(SIGKILL);
        child.Wait();
        // The dead process's hold ends with it.
        EXPECT_EQ(NURVO_OK, attach());
        c.m_Input ? m_Inp.Detach(0) : m_Outp.Detach(0);
    }
}

} // namespace
