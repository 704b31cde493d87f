// The baseband-frame inputs of block-based and classic devices on emulated
// demodulator ports whose frames the emulation builds from a transport
// stream (EmuBbFrames.h), and the conversion of data fields into TS packets
// on hand-made frames.
#include "Channels/L3InpChannel_Bb2.h"
#include "Channels/L3InpChannel_Hal.h"
#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Signals/EmuBbFrames.h"
#include "EmulationFixture.h"
#include "Hal/IKyHal.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxyCORE.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Each test writes a card description, opens a receive channel on it and compares what arrives
// with a second EmuBbFrames built in the test from the same keys, so card and expectation share
// one recipe. The block-based and classic fixtures own the device objects below the channel. They
// stop the receiver before changing mode, because a mode change while receiving is refused. The
// last tests need no device: they feed hand-made frames straight into L3ToTsPackets and drain the
// FIFO.
constexpr int ClassicType = 2144;
constexpr long long ClassicSerial = 4702144000099;

// The frame source a description's keys make, as the card makes it.
EmuBbFrames Source(const std::string& keys)
{
    // The keys follow a port section here, whereas BlockCard puts them in a DMA block; the frames
    // must come out the same from either place. Parse and load errors are reported as failures
    // with their text, and at() throws instead of reading a missing card or part.
    std::vector<EmuCardDesc> cards;
    std::string error;
    EXPECT_TRUE(EmuParseDescription("[card]\n[port 1]\nbb-frames = true\n" + keys, cards, error)) << error;
    EmuBbFrames::Config config;
    EXPECT_TRUE(EmuBbFrames::Load(cards.at(0).m_Parts.at(0), config, error)) << error;
    return EmuBbFrames(config, "");
}

// Block-based frames: time of day in front, data fields padded.
const char* const BlockFrames = "bb-stamp = 8\nbb-full-frame = true\n";

// A block-based card whose port 1 DMA channel delivers the frames.
std::string BlockCard(const std::string& keys)
{
    // The order of the text matters: BlockFrames and the keys belong to the BC_CDMAC_1 section
    // because they stand before the next bracketed header. The keys must therefore end with a
    // newline, or that header would be glued to the last key.
    return "[card]\nname = demod\nfamily = kypcie\ntype-number = 2180\nserial = 77\n"
           "[port 1]\ncaps = INPUT RX_DVBS2\n"
           "[function AF_DMA]\nport = 1\nblocks = BC_CDMAC_1 BC_BURSTFIFO_1\n"
           "[block BC_CDMAC_1]\ncode = 4\nbb-frames = true\n" + std::string(BlockFrames) + keys +
           "[block BC_BURSTFIFO_1]\ncode = 32\nsize = 65536\n";
}

// A classic card whose port 1 receive FIFO holds the frames.
std::string ClassicCard(const std::string& keys)
{
    // Type and serial come from the constants that Open later attaches by and passes to the
    // channel, so they cannot drift apart. The keys are appended last and so fall into the port 1
    // section.
    return "[card]\nname = orbdemod\nfamily = orb\ntype-number = " + std::to_string(ClassicType) +
           "\nsub-type = 0\nserial = " + std::to_string(ClassicSerial) +
           "\nfirmware-version = 6\nfirmware-variant = 0\ndriver-version = 4.28.0.170\n"
           "pci-ids = 0xD860 0x1A0E 0x1A0E 0x0860\npci-location = 7 0\nref-clock = 54000000\n"
           "vpd-size = 512\nvpd-id = Orb-2144 DVB-S2 receiver\nvpd = PN ORB-2144\nvpd = SN " +
           std::to_string(ClassicSerial) +
           "\nproperty = DMA_READ_UP_TO_LAST_BYTE 1\nproperty = REF_CLK_SUPPORTS_CNT 1\n"
           "property = REF_CLK_WIDTH 54\nproperty = DMA_MEM_ALIGNMENT 32\n"
           "[port 1]\ncaps = INPUT RX_DVBS2\nio-config = IODIR INPUT INPUT\nproperty = REGISTERS_RX 0x1000\n"
           "bb-frames = true\n" + keys;
}

// Reads until the channel has delivered count bytes (or nothing more comes).
Bytes Collect(L3InpChannel& channel, size_t count)
{
    // Only consecutive empty polls count towards giving up: 400 polls of 5 ms are about 2 seconds
    // without data, and any data sets the count back. The whole load is taken each time, so the
    // result can be longer than count; callers that compare exactly thus also notice surplus
    // bytes.
    Bytes out;
    int idle = 0;
    while (out.size() < count && idle < 400)
    {
        int load = 0;
        EXPECT_EQ(NURVO_OK, channel.GetFifoLoad(load));
        if (load == 0)
        {
            ++idle;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        idle = 0;
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(load));
        EXPECT_EQ(NURVO_OK, channel.Read(reinterpret_cast<char*>(&out[at]), load));
    }
    return out;
}

// The frames of one stream as L3 mode 21 passes them: from the L3 header,
// without padding.
Bytes FramesOf(const EmuBbFrames& source, int stream, int prefix)
{
    // The 14 bytes are the 4-byte L3 header and the 10-byte baseband header, with the data field
    // right behind them. The prefix length is the caller's to give: 8 for the block-based source,
    // 4 for the classic one.
    Bytes out;
    for (const EmuBbFrames::Frame& frame : source.Frames())
        if (frame.m_Stream == stream)
        {
            const unsigned char* at = &source.Bytes()[frame.m_Offset + static_cast<size_t>(prefix)];
            out.insert(out.end(), at, at + 14 + frame.m_DataBytes);
        }
    return out;
}

// Splits L3 frames (no prefix) written end to end: DFL gives each length.
struct Parsed
{
    // Both vectors grow together, one entry per frame, so an index means the same frame in each.
    std::vector<unsigned char> m_Counters;
    std::vector<bool> m_Dummy;
};
Parsed Split(const Bytes& bytes, size_t prefix)
{
    // DFL stands in bytes 8 and 9 of the L3 frame, high byte first, in bits. With 0x7D and 0x80 it
    // is 32128 bits or 4016 bytes, so the next frame starts 4030 bytes on, plus the prefix. A
    // wrong length shows up as a missing 0xB8 at the next start, or as leftover bytes in the final
    // comparison.
    Parsed parsed;
    size_t at = 0;
    while (at + prefix + 14 <= bytes.size())
    {
        const unsigned char* f = &bytes[at + prefix];
        EXPECT_EQ(0xB8, f[0]);
        const size_t dfl = static_cast<size_t>(f[8] << 8 | f[9]) / 8;
        const bool dummy = f[1] == 0 && dfl == 0;
        parsed.m_Counters.push_back(f[3]);
        parsed.m_Dummy.push_back(dummy);
        at += prefix + (dummy ? 14 : 14 + dfl);
    }
    EXPECT_EQ(bytes.size(), at);
    return parsed;
}

// Holds the chain from proxy to function to channel for a block-based card. The channel gets plain
// pointers to PALs obtained from m_Af, which was itself initialised with m_Core, so the three must
// live and die in that order.
class L3BlockTest : public EmulationFixture
{
protected:
    // Top of the chain first: the channel uses PALs from m_Af, and m_Af uses m_Core. All three go
    // before the emulation beneath them is taken down.
    void TearDown() override
    {
        m_Channel.reset();
        m_Af.reset();
        m_Core.reset();
        EmulationFixture::TearDown();
    }
    // May be called repeatedly in one test, since it drops the earlier chain before building the
    // new one. Its ASSERTs leave just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop on a failed step instead of using a null channel.
    void Open(const std::string& keys)
    {
        RewriteCards(BlockCard(keys));
        m_Channel.reset();
        m_Af.reset();
        m_Core.reset(new KyPcieProxyCORE);
        ASSERT_EQ(NURVO_OK, m_Core->Open(0, true));
        m_Af.reset(new KyAf);
        ASSERT_EQ(NURVO_OK, m_Af->Init(KY_AF_DMA, std::string(), m_Core.get(), 0));
        KyPalCDMAC_Rx* dma = nullptr;
        KyPalBURSTFIFO_Rx* burst = nullptr;
        ASSERT_EQ(NURVO_OK, m_Af->GetPal(dma));
        ASSERT_EQ(NURVO_OK, m_Af->GetPal(burst));
        ASSERT_EQ(NURVO_OK, dma->Init(1 << 22));
        m_Channel.reset(new L3InpChannel_Bb2(dma, burst, nullptr, 0, KyCaps(DeviceCodes::CAP_RX_DVBS2), true));
    }
    // Selection and mode are set before reception starts, because SetRxMode answers NOT_IDLE while
    // receiving. The channel is left running so that the caller can still read flags or the rate;
    // it must be stopped before another Receive.
    Bytes Receive(int mode, size_t count, int selection = 0)
    {
        KyDvbS2StreamSelPars pars{selection};
        EXPECT_EQ(NURVO_OK, m_Channel->SetStreamSelection(pars));
        EXPECT_EQ(NURVO_OK, m_Channel->SetRxMode(mode));
        EXPECT_EQ(NURVO_OK, m_Channel->SetRxControl(1));
        return Collect(*m_Channel, count);
    }

    std::unique_ptr<KyPcieProxyCORE> m_Core;
    std::unique_ptr<KyAf> m_Af;
    std::unique_ptr<L3InpChannel_Bb2> m_Channel;
};

// Each case reopens the card with other keys and expects the transport stream back as if nothing
// had been deleted, cut or marked along the way. Packets with a bad CRC are the exception: the
// source's expectation already leaves them out.
TEST_F(L3BlockTest, TransportStreamComesBackByteExact)
{
    struct Case
    {
        const char* m_Name;
        std::string m_Keys;
    } const cases[] = {
        {"plain", ""},
        {"deleted nulls re-inserted", "bb-nulls = 4\nbb-npd = true\n"},
        {"deleted nulls and ISSY", "bb-nulls = 3\nbb-npd = true\nbb-issy = true\n"},
        {"short data fields: many packets cut", "bb-nulls = 2\nbb-npd = true\nbb-data-bytes = 700\n"},
        {"bad packet CRCs dropped", "bb-crc-error-every = 7\n"},
        {"a file source", "bb-input = source.ts\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        ASSERT_NO_FATAL_FAILURE(Open(c.m_Keys));
        if (c.m_Keys.find("source.ts") != std::string::npos)
        {
            // Any TS: the built-in one with a few nulls, written as a file.
            const EmuBbFrames builtIn = Source("bb-packets = 1500\nbb-nulls = 1\n");
            FILE* file = std::fopen(PathOf("source.ts").c_str(), "wb");
            ASSERT_NE(nullptr, file);
            std::fwrite(builtIn.Expected(0).data(), 1, builtIn.Expected(0).size(), file);
            std::fclose(file);
        }
        // The card's description gives the file by its bare name, while this second source gets
        // the path from PathOf. The other cases use their keys unchanged.
        const EmuBbFrames source = Source(BlockFrames + (c.m_Keys.find("source.ts") != std::string::npos
                                                             ? "bb-input = " + PathOf("source.ts") + "\n"
                                                             : c.m_Keys));
        const Bytes& expected = source.Expected(0);
        // Guards against an empty pass: without it, a source that makes nothing would equal a
        // channel that delivers nothing. The bound is about 532 packets.
        ASSERT_GT(expected.size(), 100000u);
        EXPECT_TRUE(expected == Receive(17, expected.size()));
        int flags = 0;
        int latched = 0;
        EXPECT_EQ(NURVO_OK, m_Channel->GetFlags(flags, latched));
        // Bit 4 is the one that the garbage test below sees latched when sync is lost; here
        // neither it nor bit 2 may have been raised at any time during the reception.
        EXPECT_EQ(0, latched & 6);
        EXPECT_EQ(NURVO_OK, m_Channel->SetRxControl(0));
    }
}

// The source numbers its streams by position and the channel selects them by identifier: position
// 0 is stream 3 and position 1 is stream 7. That is why Expected(1) is compared with a reception
// for 7, and frames of position 0 with one for 3.
TEST_F(L3BlockTest, StreamSelectionAndFrameModes)
{
    const std::string keys = "bb-streams = 3 7\nbb-npd = true\nbb-nulls = 1\n";
    ASSERT_NO_FATAL_FAILURE(Open(keys));
    const EmuBbFrames source = Source(BlockFrames + keys);
    // TS mode: only the selected stream's packets.
    EXPECT_TRUE(source.Expected(1) == Receive(17, source.Expected(1).size(), 7));
    EXPECT_EQ(NURVO_OK, m_Channel->SetRxControl(0));

    // Mode 21: the selected stream's frames without prefix and padding.
    const Bytes frames = FramesOf(source, 0, 8);
    EXPECT_TRUE(frames == Receive(21, frames.size(), 3));
    EXPECT_EQ(NURVO_OK, m_Channel->SetRxControl(0));

    // With time stamps each frame starts with its 4-byte 54 MHz stamp.
    size_t ownFrames = 0;
    for (const EmuBbFrames::Frame& frame : source.Frames())
        ownFrames += frame.m_Stream == 0 ? 1 : 0;
    // 0x1000015 is mode 21 (0x15) with the time-stamp bit 0x1000000. The byte count grows by 4 for
    // each frame of the selected stream.
    const Bytes stamped = Receive(0x1000015, frames.size() + 4 * ownFrames, 3);
    EXPECT_EQ(NURVO_OK, m_Channel->SetRxControl(0));
    size_t at = 0;
    for (const EmuBbFrames::Frame& frame : source.Frames())
    {
        if (frame.m_Stream != 0)
            continue;
        ASSERT_LE(at + 4 + 14 + frame.m_DataBytes, stamped.size());
        const unsigned char* prefix = &source.Bytes()[frame.m_Offset];
        // The prefix holds seconds and then nanoseconds, both low byte first. The top bytes are
        // widened before the shift, as a value of 0x80 or more would otherwise turn negative and
        // spread ones through the upper half of the sum.
        const unsigned long long ns = 1000000000ULL * (prefix[0] | prefix[1] << 8 | prefix[2] << 16 |
                                                       static_cast<unsigned long long>(prefix[3]) << 24) +
                                      (prefix[4] | prefix[5] << 8 | prefix[6] << 16 |
                                       static_cast<unsigned long long>(prefix[7]) << 24);
        // 54 MHz is 0.054 ticks per nanosecond, which is 27/500 exactly. One millisecond,
        // 1,000,000 ns, gives 54,000 ticks.
        const uint32_t ticks = static_cast<uint32_t>(ns * 27 / 500 % 0xFFFFFFFFULL);
        uint32_t got = 0;
        std::memcpy(&got, &stamped[at], 4);
        EXPECT_EQ(ticks, got);
        EXPECT_EQ(0, std::memcmp(&stamped[at + 4], prefix + 8, 14 + frame.m_DataBytes));
        at += 4 + 14 + frame.m_DataBytes;
    }
    EXPECT_EQ(stamped.size(), at);

    // Mode 26: every frame, with its padding.
    Bytes all;
    for (const EmuBbFrames::Frame& frame : source.Frames())
        all.insert(all.end(), source.Bytes().begin() + static_cast<long>(frame.m_Offset) + 8,
                   source.Bytes().begin() + static_cast<long>(frame.m_Offset + frame.m_Length));
    // The selection falls back to 0 here, which is neither 3 nor 7, yet the frames of both streams
    // are expected: this mode does not filter by stream.
    EXPECT_TRUE(all == Receive(26, all.size()));
}

// Dummy frames that the demodulator drops still advance the frame counter, and mode 22 must put a
// bare header back for each number that is missing. The expected size therefore adds 14 bytes per
// dropped dummy, and Split must find an unbroken count afterwards.
TEST_F(L3BlockTest, DummyFramesFillTheCounterGaps)
{
    const std::string keys = "bb-dummy-every = 3\nbb-dummy-run = 2\nbb-symbol-rate = 20000000\n";
    ASSERT_NO_FATAL_FAILURE(Open(keys));
    const EmuBbFrames source = Source(BlockFrames + keys);
    size_t dropped = 0;
    size_t bytes = 0;
    for (const EmuBbFrames::Frame& frame : source.Frames())
    {
        dropped += static_cast<size_t>(frame.m_DummiesBefore);
        bytes += 14 + frame.m_DataBytes + 14 * static_cast<size_t>(frame.m_DummiesBefore);
    }
    // With few or no dropped dummies the checks below would pass without exercising the filling.
    ASSERT_GT(dropped, 10u);
    const Parsed parsed = Split(Receive(22, bytes), 0);
    ASSERT_EQ(source.Frames().size() + dropped, parsed.m_Counters.size());
    size_t dummies = 0;
    for (size_t i = 0; i < parsed.m_Counters.size(); ++i)
    {
        dummies += parsed.m_Dummy[i] ? 1 : 0;
        if (i > 0)
        {
            // The counter is one byte wide, so the cast makes 255 + 1 come out as 0 instead of
            // 256.
            EXPECT_EQ(static_cast<unsigned char>(parsed.m_Counters[i - 1] + 1), parsed.m_Counters[i]) << i;
        }
    }
    EXPECT_EQ(dropped, dummies);
}

// Frames with a broken header are left out of the expected size, as the channel must skip them
// along with the garbage. Split then proves the alignment: any garbage let through would put
// something other than 0xB8 where a frame should start.
TEST_F(L3BlockTest, GarbageAndBrokenHeadersLoseSyncAndFindItAgain)
{
    const std::string keys = "bb-garbage-every = 9\nbb-garbage-bytes = 333\nbb-header-error-every = 13\n";
    ASSERT_NO_FATAL_FAILURE(Open(keys));
    const EmuBbFrames source = Source(BlockFrames + keys);
    size_t expected = 0;
    for (const EmuBbFrames::Frame& frame : source.Frames())
        expected += frame.m_BadHeader ? 0 : 14 + frame.m_DataBytes;
    const Bytes frames = Receive(21, expected);
    // Every intact frame, nothing else.
    const Parsed parsed = Split(frames, 0);
    EXPECT_EQ(expected, frames.size());
    int flags = 0;
    int latched = 0;
    EXPECT_EQ(NURVO_OK, m_Channel->GetFlags(flags, latched));
    // The latched flag remembers the loss while the current one has gone back to 0, since sync was
    // found again. The latched bit stays until ClearFlags removes it.
    EXPECT_EQ(4, latched & 4);
    EXPECT_EQ(0, flags & 4);
    EXPECT_EQ(NURVO_OK, m_Channel->ClearFlags(4));
    EXPECT_EQ(NURVO_OK, m_Channel->GetFlags(flags, latched));
    EXPECT_EQ(0, latched & 4);
}

// Walks one channel through its states: refused modes while idle, reception, a refused mode change
// while receiving, and the same change accepted after the stop. 0x1000014 is mode 20 with the
// time-stamp bit.
TEST_F(L3BlockTest, RateModeRulesAndStop)
{
    const std::string keys = "bb-packets = 6000\n";
    ASSERT_NO_FATAL_FAILURE(Open(keys));
    const EmuBbFrames source = Source(BlockFrames + keys);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Channel->SetRxMode(23));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Channel->SetRxMode(0x1000014));
    EXPECT_TRUE(source.Expected(0) == Receive(17, source.Expected(0).size()));
    EXPECT_EQ(NURVO_E_NOT_IDLE, m_Channel->SetRxMode(18));
    // The rate of the stream's packets on the frames' clock: data-field bits
    // of a frame per frame time, less the sync slots the receiver adds back.
    const double frameSeconds = 32490.0 / 27500000.0;
    // A frame lasts 32490 / 27500000 s, about 1.181 ms, and carries 4016 * 8 = 32128 data bits,
    // which gives about 27.19 Mbit/s. The 1% tolerance below is about 0.27 Mbit/s either way.
    const double expectedRate = 4016.0 * 8 / frameSeconds;
    int rate = 0;
    EXPECT_EQ(NURVO_OK, m_Channel->GetTsRateBps(rate));
    EXPECT_NEAR(expectedRate, rate, expectedRate * 0.01);
    EXPECT_EQ(NURVO_OK, m_Channel->SetRxControl(0));
    char byte = 0;
    EXPECT_EQ(NURVO_E_IDLE, m_Channel->Read(&byte, 1));
    EXPECT_EQ(NURVO_OK, m_Channel->SetRxMode(18));
    // Without its PALs' consent (enable false) the channel is unusable.
    L3InpChannel_Bb2 disabled(nullptr, nullptr, nullptr, 0, KyCaps(), false);
    int value = 0;
    EXPECT_EQ(NURVO_E_INVALID_MODE, disabled.GetTsRateBps(value));
    EXPECT_EQ(NURVO_E_INVALID_MODE, disabled.SetRxControl(1));
}

// Holds an attached device, a clone of its HAL and the channel that works on the clone. The
// fixture, not the channel, deletes the clone.
class L3ClassicTest : public EmulationFixture
{
protected:
    // The channel goes before the HAL clone it uses, and the clone before the device it was made
    // from. If Open failed early, m_pHal is still null and the delete does nothing.
    void TearDown() override
    {
        m_Channel.reset();
        delete m_pHal;
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    void Open(const std::string& keys)
    {
        WriteCards(ClassicCard(keys));
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(ClassicSerial));
        ASSERT_NE(nullptr, m_Device.m_pDevice->GetKyHal());
        ASSERT_EQ(NURVO_OK, m_Device.m_pDevice->GetKyHal()->Clone(m_pHal, 0, false));
        m_Channel.reset(new L3InpChannel_Hal(m_pHal, m_Device.m_pDevice->PortCaps(0), ClassicType, 0));
    }

    KyDevice m_Device;
    IKyHal* m_pHal = nullptr;
    std::unique_ptr<L3InpChannel_Hal> m_Channel;
};

// Classic frames carry a 4-byte prefix that already is the time stamp. Mode 21 must strip it, and
// the same mode with the stamp bit passes it through untouched, where the block-based channel
// converts its 8-byte prefix.
TEST_F(L3ClassicTest, FramesWithAndWithoutTheirPrefix)
{
    const std::string keys = "bb-data-bytes = 3000\nbb-npd = true\n";
    ASSERT_NO_FATAL_FAILURE(Open(keys));
    const EmuBbFrames source = Source(keys);
    int value = 0;
    // Invalid until a frame mode is set.
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Channel->GetFifoLoad(value));
    ASSERT_EQ(NURVO_OK, m_Channel->SetRxMode(21));
    ASSERT_EQ(NURVO_OK, m_Channel->SetRxControl(1));
    const Bytes frames = FramesOf(source, 0, 4);
    EXPECT_TRUE(frames == Collect(*m_Channel, frames.size()));
    EXPECT_EQ(NURVO_E_NOT_IDLE, m_Channel->SetRxMode(22));
    ASSERT_EQ(NURVO_OK, m_Channel->SetRxControl(0));

    // With time stamps: the frames as they came, prefix and all.
    ASSERT_EQ(NURVO_OK, m_Channel->SetRxMode(0x1000015));
    ASSERT_EQ(NURVO_OK, m_Channel->SetRxControl(1));
    Bytes whole;
    for (const EmuBbFrames::Frame& frame : source.Frames())
        whole.insert(whole.end(), source.Bytes().begin() + static_cast<long>(frame.m_Offset),
                     source.Bytes().begin() + static_cast<long>(frame.m_Offset + frame.m_Length));
    EXPECT_TRUE(whole == Collect(*m_Channel, whole.size()));
    ASSERT_EQ(NURVO_OK, m_Channel->SetRxControl(0));

    // A TS packet mode makes the channel invalid; bits outside the mode are
    // refused.
    ASSERT_EQ(NURVO_OK, m_Channel->SetRxMode(17));
    // SetRxMode accepted 17 just before, yet the channel cannot be used in it: the refusal shows
    // up in the calls that follow. The stray bit in 0x2000015, by contrast, is refused by
    // SetRxMode itself.
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Channel->GetFifoLoad(value));
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Channel->SetRxControl(1));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Channel->SetRxMode(0x2000015));
}

// The first half matches the block-based dummy test, but with stamps: 0x1000016 is mode 22 plus
// the stamp bit, so real and filled-in frames alike take 4 + 14 = 18 bytes before any data.
TEST_F(L3ClassicTest, DummyFramesAndTheSoftwareCounter)
{
    const std::string keys = "bb-dummy-every = 4\nbb-dummy-run = 3\n";
    ASSERT_NO_FATAL_FAILURE(Open(keys));
    const EmuBbFrames source = Source(keys);
    size_t dropped = 0;
    size_t bytes = 0;
    for (const EmuBbFrames::Frame& frame : source.Frames())
    {
        dropped += static_cast<size_t>(frame.m_DummiesBefore);
        bytes += 18 + frame.m_DataBytes + 18 * static_cast<size_t>(frame.m_DummiesBefore);
    }
    ASSERT_EQ(NURVO_OK, m_Channel->SetRxMode(0x1000016));
    ASSERT_EQ(NURVO_OK, m_Channel->SetRxControl(1));
    const Parsed parsed = Split(Collect(*m_Channel, bytes), 4);
    ASSERT_EQ(source.Frames().size() + dropped, parsed.m_Counters.size());
    for (size_t i = 1; i < parsed.m_Counters.size(); ++i)
    {
        EXPECT_EQ(static_cast<unsigned char>(parsed.m_Counters[i - 1] + 1), parsed.m_Counters[i]) << i;
    }
    ASSERT_EQ(NURVO_OK, m_Channel->SetRxControl(0));

    // A port whose counter the channel keeps itself: frames numbered from 0,
    // no gaps to fill.
    L3InpChannel_Hal::SetSoftwareFrameCounterPort(ClassicType, 0);
    // The static port setting must be in place when the channel is constructed. It is reset right
    // afterwards so that later channels keep the hardware counter, while this one goes on
    // numbering by itself. It shares the HAL with m_Channel, which has been stopped by now.
    L3InpChannel_Hal counted(m_pHal, m_Device.m_pDevice->PortCaps(0), ClassicType, 0);
    L3InpChannel_Hal::SetSoftwareFrameCounterPort(-1, -1);
    ASSERT_EQ(NURVO_OK, counted.SetRxMode(22));
    ASSERT_EQ(NURVO_OK, counted.SetRxControl(1));
    size_t plain = 0;
    for (const EmuBbFrames::Frame& frame : source.Frames())
        plain += 14 + frame.m_DataBytes;
    const Parsed renumbered = Split(Collect(counted, plain), 0);
    ASSERT_EQ(source.Frames().size(), renumbered.m_Counters.size());
    for (size_t i = 0; i < renumbered.m_Counters.size(); ++i)
    {
        EXPECT_EQ(static_cast<unsigned char>(i), renumbered.m_Counters[i]);
    }
    EXPECT_EQ(NURVO_OK, counted.SetRxControl(0));
}

// Hand-made frames through the TS conversion, with the FIFO open for reads.
class OpenBb2 : public L3InpChannel_Bb2
{
public:
    // Sets by hand the state that a started channel would have, so that Read works with null PALs
    // and no hardware behind it. The mode decides the form in which packets are stored: 17 plain,
    // 0x1000011 with stamps.
    explicit OpenBb2(int mode) : L3InpChannel_Bb2(nullptr, nullptr, nullptr, 0, KyCaps(), true)
    {
        m_Valid = true;
        m_RxMode = mode;
        m_RxControl = 1;
        m_FirstFrame = false;
    }
    // Takes all that is in the FIFO. With nothing stored this is a read of 0 bytes, which must
    // still succeed; the cases that expect no packets rely on that.
    Bytes Take()
    {
        Bytes out(static_cast<size_t>(FifoLoad()));
        EXPECT_EQ(NURVO_OK, Read(reinterpret_cast<char*>(out.data()), static_cast<int>(out.size())));
        return out;
    }
};

// The payload counts up from the seed modulo 256, so two packets with different seeds differ in
// each byte after the sync byte and a mix-up cannot go unnoticed.
Bytes Packet(unsigned char seed)
{
    Bytes packet(188);
    packet[0] = 0x47;
    for (size_t i = 1; i < packet.size(); ++i)
        packet[i] = static_cast<unsigned char>(seed + i);
    return packet;
}

// PID 0x1FFF, payload only, continuity counter 0, and zeros to the end. The channel's re-inserted
// packets must match this byte for byte.
Bytes NullTs()
{
    Bytes packet(188, 0);
    packet[0] = 0x47;
    packet[1] = 0x1F;
    packet[2] = 0xFF;
    packet[3] = 0x10;
    return packet;
}

// A frame (8-byte prefix) whose data field is exactly the bytes given.
Bytes Frame(const Bytes& field, int syncd, int upl = 188 * 8)
{
    Bytes frame(8 + 14);
    frame[8] = 0xB8;
    unsigned char* bb = &frame[12];
    bb[0] = 0xF4;
    // The lengths are in bits, high byte first: the default user packet of 188 * 8 = 1504 is
    // 0x05E0, stored as 0x05 and 0xE0. DFL has 16 bits, so a field can be at most 8191 bytes long.
    // The header's last byte, bb[9], stays 0.
    bb[2] = static_cast<unsigned char>(upl >> 8);
    bb[3] = static_cast<unsigned char>(upl);
    bb[4] = static_cast<unsigned char>(field.size() * 8 >> 8);
    bb[5] = static_cast<unsigned char>(field.size() * 8);
    bb[6] = 0x47;
    bb[7] = static_cast<unsigned char>(syncd >> 8);
    bb[8] = static_cast<unsigned char>(syncd);
    frame.insert(frame.end(), field.begin(), field.end());
    return frame;
}

// One user packet behind its slot: 187 bytes, CRC, then its count of
// deleted nulls, which is the next packet's slot.
void Unit(Bytes& field, const Bytes& packet, unsigned char nulls, bool badCrc = false)
{
    // The sync byte is left out, so a unit takes 187 + 1 + 1 = 189 bytes. The CRC covers just
    // those 187 bytes, and flipping its lowest bit is enough to make the packet bad.
    field.insert(field.end(), packet.begin() + 1, packet.end());
    field.push_back(static_cast<unsigned char>(EmuBbFrames::Crc8(&packet[1], 187) ^ (badCrc ? 1 : 0)));
    field.push_back(nulls);
}

TEST(L3ToTsPackets, UntrustedFieldsAndTheirPackets)
{
    const Bytes a = Packet(1);
    const Bytes b = Packet(2);
    const Bytes null = NullTs();
    // A field: the CRC of a packet a frame start cut (SYNCD 0 points at it),
    // the first packet's slot, then the packets.
    auto units = [&](std::initializer_list<std::pair<const Bytes*, int>> list, bool badSecond = false) {
        Bytes field(2, 0);
        int i = 0;
        for (const auto& each : list)
        {
            Unit(field, *each.first, static_cast<unsigned char>(each.second), badSecond && i == 1);
            ++i;
        }
        return field;
    };
    struct Case
    {
        const char* m_Name;
        Bytes m_Field;
        int m_Syncd;
        int m_Upl;
        Bytes m_Expected;
    };
    auto cat = [](std::initializer_list<const Bytes*> parts) {
        Bytes out;
        for (const Bytes* part : parts)
            out.insert(out.end(), part->begin(), part->end());
        return out;
    };
    const Bytes twoWithNulls = units({{&a, 3}, {&b, 0}});
    // A count stands behind its packet but tells the nulls in front of it: {a, 3} gives three
    // nulls and then a. The two-unit field is 2 + 2 * 189 = 380 bytes, so a SYNCD of 380 * 8
    // points just past it. Cut to 190 bytes it ends with a's CRC, and without the count even a is
    // not delivered.
    const Case cases[] = {
        {"three nulls, then the packet", twoWithNulls, 0, 188 * 8, cat({&null, &null, &null, &a, &b})},
        {"bad CRC dropped, its nulls kept", units({{&a, 1}, {&b, 2}}, true), 0, 188 * 8, cat({&null, &a, &null, &null})},
        {"204-byte user packets: none", twoWithNulls, 0, 204 * 8, {}},
        {"no packet starts here", twoWithNulls, 0xFFFF, 188 * 8, {}},
        {"SYNCD past the data field", twoWithNulls, static_cast<int>(twoWithNulls.size()) * 8, 188 * 8, {}},
        {"field ends after a CRC, before its count", Bytes(twoWithNulls.begin(), twoWithNulls.begin() + 190), 0,
         188 * 8, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        OpenBb2 channel(17);
        // Exactly the frame's bytes: a read past the field is a fault.
        Bytes frame = Frame(c.m_Field, c.m_Syncd, c.m_Upl);
        std::unique_ptr<unsigned char[]> exact(new unsigned char[frame.size()]);
        std::memcpy(exact.get(), frame.data(), frame.size());
        int nulls = 0;
        int packets = 0;
        channel.L3ToTsPackets(exact.get(), static_cast<int>(frame.size()), true, false, false, 0, nulls, packets);
        EXPECT_TRUE(c.m_Expected == channel.Take());
        // The two counts together must equal the packets stored; a packet dropped for its CRC is
        // in neither.
        EXPECT_EQ(c.m_Expected.size() / 188, static_cast<size_t>(nulls + packets));
    }
}

TEST(L3ToTsPackets, PacketCutByAFrameEndIsCompleted)
{
    const Bytes a = Packet(5);
    const Bytes b = Packet(9);
    Bytes field(2, 0);
    Unit(field, a, 0);
    Unit(field, b, 2);
    // Frame 1 ends 100 bytes into b; frame 2 holds the rest, b's CRC and count.
    const size_t cut = 190 + 100;
    // The cut at 290 leaves b's slot and its first 99 payload bytes in frame 1, which is 100 of
    // its 188 bytes. The other 88 open frame 2, so its SYNCD of 88 * 8 = 704 bits points at b's
    // CRC.
    OpenBb2 channel(0x1000011);
    Bytes first = Frame(Bytes(field.begin(), field.begin() + static_cast<long>(cut)), 0);
    Bytes second = Frame(Bytes(field.begin() + static_cast<long>(cut), field.end()), (188 - 100) * 8);
    int nulls = 0;
    int packets = 0;
    channel.L3ToTsPackets(first.data(), static_cast<int>(first.size()), true, false, false, 1000, nulls, packets);
    EXPECT_EQ(1, packets);
    channel.L3ToTsPackets(second.data(), static_cast<int>(second.size()), true, false, false, 2000, nulls, packets);
    // Still 1, though both packets are complete by now: the counts cover one call, and this one
    // finished b alone.
    EXPECT_EQ(1, packets);
    EXPECT_EQ(2, nulls);
    // Mode 0x1000011: each packet behind its 4-byte time stamp; without a
    // measured rate the stamps follow the frames' legacy stamps.
    const Bytes out = channel.Take();
    ASSERT_EQ(4u * 192, out.size());
    // b's two nulls come before it, though their count arrived last. b and its nulls take the
    // second frame's stamp because they could not be stored until that frame completed them.
    const Bytes expected[] = {a, NullTs(), NullTs(), b};
    const uint32_t stamps[] = {1000, 2000, 2000, 2000};
    for (int i = 0; i < 4; ++i)
    {
        uint32_t stamp = 0;
        std::memcpy(&stamp, &out[static_cast<size_t>(i) * 192], 4);
        EXPECT_EQ(stamps[i], stamp) << i;
        EXPECT_EQ(0, std::memcmp(&out[static_cast<size_t>(i) * 192 + 4], expected[i].data(), 188)) << i;
    }
}

} // namespace
