// The input and output channels of SDI matrix ports on the emulated card
// /dev/Orb7: in SDI operation whole raw frames written to output 6 arrive
// on input 2 as a stream of whole frames; the rules of modes, states and
// sizes; in ASI operation a transport stream from output 5 to input 1.
#include "Channels/FrmBufInpChannel.h"
#include "Channels/FrmBufOutpChannel.h"
#include "Channels/FrmBufRing.h"
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "PeerCheck.h"
#include "PeerProgram.h"
#include "Starvation.h"
#include "Matrix/FrameBufImpl.h"
#include "Util/MxFramePropsSdi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int FbcIoStd = 1, FbcAsi = 34, FbcSdi = 47, FbcLines625 = 89, FbcHdSdi = 40, FbcHd1080i50 = 67;
constexpr int FbcMode16 = 0x9100;
// The card clock of the loop: slow enough for a loaded machine; an
// unoptimised build checks fewer frames.
#ifdef NDEBUG
constexpr const char* FbcClock = "0.2";
constexpr int FbcChecked = 50;
#else
constexpr const char* FbcClock = "0.04";
constexpr int FbcChecked = 8;
#endif

// A raw frame of 16-bit symbols with its timing references; the active
// area carries the frame number k and words that are never 000 or 3FF.
std::vector<uint16_t> FbcFrame(const MxFramePropsSdi& props, int k)
{
    const int line = props.LineNumSymbols();
    const bool hd = props.IsHd();
    const int streams = hd ? 2 : 1;
    std::vector<uint16_t> symbols(static_cast<size_t>(line) * props.NumLines());
    for (int l = 1; l <= props.NumLines(); ++l)
    {
        uint16_t* w = &symbols[static_cast<size_t>(l - 1) * line];
        int at = 0;
        const auto trs = [&](uint16_t xyz) {
            for (uint16_t v : {uint16_t(0x3FF), uint16_t(0), uint16_t(0), xyz})
                for (int s = 0; s < streams; ++s)
                    w[at++] = v;
        };
        trs(static_cast<uint16_t>(props.ComputeStatusWord(l, true)));
        if (hd)
        {
            const uint16_t ln0 = static_cast<uint16_t>(((l & 0x7F) << 2) | ((~l & 0x40) << 3));
            const uint16_t ln1 = static_cast<uint16_t>((((l >> 7) & 0xF) << 2) | 0x200);
            for (uint16_t v : {ln0, ln0, ln1, ln1, uint16_t(0x200), uint16_t(0x200), uint16_t(0x200), uint16_t(0x200)})
                w[at++] = v;
        }
        for (int i = 0; i < props.m_NumSymbolsHanc; ++i)
            w[at++] = (i % 2) == 0 ? 0x200 : 0x040;
        trs(static_cast<uint16_t>(props.ComputeStatusWord(l, false)));
        for (int i = 0; i < props.m_NumSymbolsVideo; ++i)
            w[at++] = static_cast<uint16_t>(0x040 + ((k * 131 + l * 7 + i) % 0x37F));
        w[line - props.m_NumSymbolsVideo] = static_cast<uint16_t>(0x100 + k);
    }
    return symbols;
}

MxFramePropsSdi FbcProps(int vidStd)
{
    KyVideoStandard standard;
    standard.m_VidStd = vidStd;
    return MxFramePropsSdi(standard);
}

class FrmBufChannelTest : public EmulationFixture
{
protected:
    void UseCard(const char* clock)
    {
        std::string cards = EmuControl::DefaultDescription();
        ASSERT_TRUE(ReplaceFirst(cards, "[sdi-matrix]\n", std::string("[sdi-matrix]\nvideo-clock = ") + clock + "\n"));
        RewriteCards(cards);
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb7Serial));
    }
    void TearDown() override
    {
        m_Inp.Detach(0);
        m_Outp.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    KyDevice m_Device;
    KyInpChannel m_Inp;
    KyOutpChannel m_Outp;
};

// 625i50 frames written to output 6 from the middle of a frame come back
// from input 2 whole, in order, starting at a frame boundary, with no
// overflow or underflow. Every frame read is the frame written for its
// number, whole, on every run. A frame out of order, or one not written,
// while the output flags it late or underflowed is one the card played
// again, or black, because the host's threads came too late: a loss that
// only a starved run may show. A run whose
// threads waited for a processor more than a quarter of the two frame
// periods the card's buffers hold ahead at the least (in real time, at the
// slowed card clock) within any stretch of those two periods is starved and
// runs again, twice at most, with frame numbers of its own.
TEST_F(FrmBufChannelTest, WholeFramesThroughALoop)
{
    UseCard(FbcClock);
    for (int port : {2, 6})
        ASSERT_EQ(NURVO_OK, m_Device.SetIoConfig(port, FbcIoStd, FbcSdi, FbcLines625));
    const MxFramePropsSdi props = FbcProps(FbcLines625);
    const int frameBytes = props.FrameNumSymbols() * 2;
    ASSERT_EQ(NURVO_OK, m_Outp.AttachToPort(&m_Device, 6));
    ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 2, true));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxMode(FbcMode16, 0));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(FbcMode16));
    constexpr int Checked = FbcChecked, Frames = FbcChecked + 10, Tries = 3;
    constexpr int LateOrUnderflow = 0x200 | 2;
    const double periodNs = 1e9 * props.m_Fps.m_Den / props.m_Fps.m_Num / std::atof(FbcClock);
    const int64_t windowNs = static_cast<int64_t>(2 * periodNs);
    int base = -Frames;
    const ::testing::AssertionResult inOrder = MeetsTimingUnlessStarved(Tries, windowNs / 4, [&](TimingRun& run) {
        base += Frames;     // frame numbers of this run: base .. base + Frames - 1
        ASSERT_EQ(NURVO_OK, m_Outp.ClearFlags(-1));
        ASSERT_EQ(NURVO_OK, m_Inp.ClearFlags(-1));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(2));
        // Half a frame first: dropped up to the next frame start.
        std::vector<uint16_t> partial = FbcFrame(props, 700);
        ASSERT_EQ(NURVO_OK, m_Outp.Write(reinterpret_cast<char*>(partial.data() + partial.size() / 2),
                                         frameBytes / 2));
        std::vector<uint16_t> first = FbcFrame(props, base);
        ASSERT_EQ(NURVO_OK, m_Outp.Write(reinterpret_cast<char*>(first.data()), frameBytes));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(3));
        ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
        std::atomic<NURVO_RESULT> writeResult{NURVO_OK};
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (int k = base + 1; k < base + Frames && writeResult == NURVO_OK && !stop; ++k)
            {
                std::vector<uint16_t> frame = FbcFrame(props, k);
                // In pieces that do not fall on frame boundaries.
                const char* bytes = reinterpret_cast<const char*>(frame.data());
                for (int at = 0; at < frameBytes && writeResult == NURVO_OK; at += 300000)
                    writeResult = m_Outp.Write(const_cast<char*>(bytes + at), std::min(300000, frameBytes - at));
            }
        });
        std::vector<uint16_t> got(static_cast<size_t>(frameBytes / 2));
        int expected = -1, checked = 0;
        run.m_Met = true;
        for (int polls = 0; polls < 20000 && checked < Checked; ++polls)
        {
            int load = 0;
            ASSERT_EQ(NURVO_OK, m_Inp.GetFifoLoad(load));
            if (load < frameBytes)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            ASSERT_EQ(NURVO_OK, m_Inp.Read(reinterpret_cast<char*>(got.data()), frameBytes));
            const int k = got[props.LineNumSymbols() - props.m_NumSymbolsVideo] - 0x100;
            const bool ours = k >= base && k < base + Frames;
            if (expected < 0 && !ours)
                continue;   // black frames (or an earlier run's) before the first one written
            if (ours)
            {
                EXPECT_EQ(0, std::memcmp(FbcFrame(props, k).data(), got.data(), static_cast<size_t>(frameBytes)))
                    << k;
            }
            if (expected < 0)
                expected = k;
            // Out of order, or a frame this run did not write (the black one
            // an underflowed output plays, tag 256, or an earlier run's).
            if (expected != k)
            {
                int status = 0, latched = 0;
                ASSERT_EQ(NURVO_OK, m_Outp.GetFlags(status, latched));
                run.m_Figure = (ours ? "frame " + std::to_string(k - base)
                                     : "a frame not written in this run (tag " + std::to_string(k) + ")") +
                               " in place of " + std::to_string(expected - base) + ", output flags " +
                               std::to_string(latched);
                if ((latched & LateOrUnderflow) == 0)
                    ADD_FAILURE() << run.m_Figure << ": out of order with the output on time";
                run.m_Met = false;
                break;
            }
            ++expected;
            ++checked;
        }
        run.End();
        if (run.m_Met)
        {
            EXPECT_EQ(Checked, checked);
            run.m_Figure = std::to_string(checked) + " frames in order";
        }
        int status = 0, latched = 0;
        ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(status, latched));
        EXPECT_EQ(0, latched & 2);
        ASSERT_EQ(NURVO_OK, m_Outp.GetFlags(status, latched));
        if (run.m_Met)
        {
            EXPECT_EQ(0, latched & 2);
        }
        stop = true;
        writer.join();
        EXPECT_EQ(NURVO_OK, writeResult.load());
        EXPECT_EQ(NURVO_OK, m_Inp.SetRxControl(0));
        EXPECT_EQ(NURVO_OK, m_Outp.SetTxControl(1));
    }, windowNs);
    EXPECT_TRUE(inOrder);
}

// Modes, states and sizes of SDI operation.
TEST_F(FrmBufChannelTest, ModesStatesAndSizes)
{
    UseCard("0.25");
    ASSERT_EQ(NURVO_OK, m_Outp.AttachToPort(&m_Device, 6));
    ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 2, true));
    const struct
    {
        int m_Mode;
        int m_Format;
    } modes[] = {{0x5100, 64}, {0x1100, 32}, {0x9100, 128}, {0x11100, 256}, {0x1000, -1}, {0x1200, -1}};
    for (const auto& m : modes)
        EXPECT_EQ(m.m_Format, FrmBufRing::SdiModeFormat(m.m_Mode)) << m.m_Mode;
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Inp.SetRxMode(0x1005100));
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Outp.SetTxMode(0x1200, 0));
    int frame[4] = {};
    EXPECT_EQ(NURVO_E_IDLE, m_Outp.Write(reinterpret_cast<char*>(frame), 16));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(2));
    EXPECT_EQ(NURVO_E_NOT_IDLE, m_Outp.SetTxMode(0x9100, 0));
    EXPECT_EQ(NURVO_E_NOT_IDLE, m_Outp.SetFifoSize(1000000));
    EXPECT_EQ(NURVO_E_NOT_IDLE, m_Outp.SetIoConfig(FbcIoStd, FbcHdSdi, FbcHd1080i50));
    // Less than a frame in the ring: no send.
    EXPECT_EQ(NURVO_E_INSUF_LOAD, m_Outp.SetTxControl(3));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(1));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Outp.SetFifoSize(0));
    EXPECT_EQ(NURVO_E_INVALID_SIZE, m_Outp.SetFifoSize(67108865));
    // A FIFO smaller than a frame still holds two slots: a frame fits.
    ASSERT_EQ(NURVO_OK, m_Outp.SetFifoSize(16));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(2));
    const MxFramePropsSdi props = FbcProps(FbcHd1080i50);
    std::vector<uint16_t> whole = FbcFrame(props, 1);
    ASSERT_EQ(NURVO_OK, m_Outp.Write(reinterpret_cast<char*>(whole.data()), props.FrameNumSymbols() * 2));
    int load = 0;
    ASSERT_EQ(NURVO_OK, m_Outp.GetFifoLoad(load));
    EXPECT_EQ(props.FrameNumSymbols() * 2, load);

    // The input: exclusive access only; the frame size in words.
    FrmBufInpChannel direct(2);
    EXPECT_EQ(NURVO_E_EXCL_MANDATORY, direct.InitInpChannel(m_Device.m_pDevice, false));
    ASSERT_EQ(NURVO_OK, direct.InitInpChannel(m_Device.m_pDevice, true));
    ASSERT_EQ(NURVO_OK, direct.SetRxMode(0x5100));
    const int words = static_cast<int>(FrmBufRing::FrameBytes(props.FrameNumSymbols(), 64) / 4);
    int count = words - 1;
    bool found = true;
    unsigned int dummy[4] = {};
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, direct.GetFrame(dummy, count, found));
    count = words;
    ASSERT_EQ(NURVO_OK, direct.GetFrame(dummy, count, found));
    EXPECT_EQ(words, count);
    EXPECT_FALSE(found);
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    EXPECT_EQ(NURVO_E_NOT_IDLE, m_Inp.SetIoConfig(FbcIoStd, FbcHdSdi, FbcHd1080i50));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(0));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(1));
}

// The I/O standard chooses the operation: an SDI standard keeps a frame
// buffer of that standard and the SDI defaults on both channels; ASI (on the
// input) drops it and takes the ASI default mode, and going back to SDI
// attaches a new one.
TEST_F(FrmBufChannelTest, IoStandardChoosesTheOperation)
{
    UseCard("0.25");
    FrmBufInpChannel inp(2);
    FrmBufOutpChannel outp(6);
    ASSERT_EQ(NURVO_OK, inp.InitInpChannel(m_Device.m_pDevice, true));
    ASSERT_EQ(NURVO_OK, outp.InitOutpChannel(m_Device.m_pDevice));
    const struct
    {
        int m_Value, m_SubValue;
        int m_Lines;        // of the frame buffer's standard; 0 for none
        int m_RxMode;
        bool m_Output;      // the output channel too
    } steps[] = {
        {FbcSdi, FbcLines625, 625, 0x5100, true},
        {FbcHdSdi, FbcHd1080i50, 1125, 0x5100, true},
        {FbcAsi, -1, 0, 17, false},
        {FbcSdi, FbcLines625, 625, 0x5100, true},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(::testing::Message() << "I/O standard " << step.m_Value << "/" << step.m_SubValue);
        ASSERT_EQ(NURVO_OK, inp.SetIoConfig(FbcIoStd, step.m_Value, step.m_SubValue, -1, -1));
        ASSERT_EQ(step.m_Lines == 0, inp.FrameBuffer() == nullptr);
        if (step.m_Lines != 0)
        {
            EXPECT_EQ(step.m_Lines, inp.FrameBuffer()->FrameProps().NumLines());
        }
        int value = -1, subValue = -1;
        long long x0 = 0, x1 = 0;
        ASSERT_EQ(NURVO_OK, inp.GetIoConfig(FbcIoStd, value, subValue, x0, x1));
        EXPECT_EQ(step.m_Value, value);
        int mode = -1, stuff = -1;
        ASSERT_EQ(NURVO_OK, inp.GetRxMode(mode));
        EXPECT_EQ(step.m_RxMode, mode);
        if (!step.m_Output)
            continue;
        ASSERT_EQ(NURVO_OK, outp.SetIoConfig(FbcIoStd, step.m_Value, step.m_SubValue, -1, -1));
        ASSERT_NE(nullptr, outp.FrameBuffer());
        EXPECT_EQ(step.m_Lines, outp.FrameBuffer()->FrameProps().NumLines());
        ASSERT_EQ(NURVO_OK, outp.GetTxMode(mode, stuff));
        EXPECT_EQ(FbcMode16, mode);
    }
}

// A writer waiting for room in a full ring while another thread sets the
// channel idle gets NURVO_E_IDLE: the ring it waited for is gone, and
// nothing is copied into the freed memory. (The public channel serialises
// its calls; the channel itself is called from two threads here.)
TEST_F(FrmBufChannelTest, AWriterWaitingWhenTheChannelGoesIdle)
{
    UseCard("0.25");
    const MxFramePropsSdi props = FbcProps(FbcHd1080i50);
    const int frameBytes = props.FrameNumSymbols() * 2;
    FrmBufOutpChannel outp(5);
    ASSERT_EQ(NURVO_OK, outp.InitOutpChannel(m_Device.m_pDevice));
    ASSERT_EQ(NURVO_OK, outp.SetTxMode(FbcMode16, 0));
    // A ring of two slots holds one frame and the spare bytes.
    ASSERT_EQ(NURVO_OK, outp.SetFifoSize(frameBytes));
    ASSERT_EQ(NURVO_OK, outp.SetTxControl(2));
    std::vector<uint16_t> frame = FbcFrame(props, 1);
    ASSERT_EQ(NURVO_OK, outp.Write(reinterpret_cast<char*>(frame.data()), frameBytes));
    std::atomic<NURVO_RESULT> result{NURVO_OK};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        result = outp.Write(reinterpret_cast<char*>(frame.data()), frameBytes);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load()) << "a second frame found room in the ring";
    ASSERT_EQ(NURVO_OK, outp.SetTxControl(1));
    writer.join();
    EXPECT_EQ(NURVO_E_IDLE, result.load());
}

// Polls the channel's latched flags until the flag shows, at most about 100
// frame periods of the slowed card clock; the latched flags seen.
template <class Channel>
int FbcWaitForFlag(Channel& channel, int flag)
{
    int status = 0, latched = 0;
    for (int polls = 0; polls < 800 && (latched & flag) == 0; ++polls)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(NURVO_OK, channel.GetFlags(status, latched));
    }
    return latched;
}

// A writer that stops writing lets the output's ring run dry: the underflow
// flag rises once the frames written are played and its status clears when
// frames come again. A reader that stops reading lets the input's ring
// fill: the overflow flag rises (also earlier, when the receive thread of a
// slow build falls behind the card's ring) with frames waiting.
TEST_F(FrmBufChannelTest, StallsRaiseUnderflowAndOverflow)
{
    UseCard("0.25");
    const MxFramePropsSdi props = FbcProps(FbcHd1080i50);
    const int frameBytes = props.FrameNumSymbols() * 2;
    ASSERT_EQ(NURVO_OK, m_Outp.AttachToPort(&m_Device, 6));
    ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 2, true));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxMode(FbcMode16, 0));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(FbcMode16));

    // The writer stalls after two frames.
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(2));
    std::vector<uint16_t> frame = FbcFrame(props, 1);
    for (int k = 0; k < 2; ++k)
        ASSERT_EQ(NURVO_OK, m_Outp.Write(reinterpret_cast<char*>(frame.data()), frameBytes));
    int status = 0, latched = 0;
    ASSERT_EQ(NURVO_OK, m_Outp.GetFlags(status, latched));
    EXPECT_EQ(0, latched & 2);
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(3));
    EXPECT_NE(0, FbcWaitForFlag(m_Outp, 2) & 2);
    ASSERT_EQ(NURVO_OK, m_Outp.GetFlags(status, latched));
    EXPECT_NE(0, status & 2);
    // Frames again: the status clears, the latched flag stays until cleared.
    ASSERT_EQ(NURVO_OK, m_Outp.ClearFlags(2));
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(NURVO_OK, m_Outp.Write(reinterpret_cast<char*>(frame.data()), frameBytes));
    for (int polls = 0; polls < 800 && (status & 2) != 0; ++polls)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(NURVO_OK, m_Outp.GetFlags(status, latched));
    }
    EXPECT_EQ(0, status & 2);
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(1));

    // The reader never reads: the ring fills and overflows.
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(status, latched));
    EXPECT_EQ(0, latched & 2);
    EXPECT_NE(0, FbcWaitForFlag(m_Inp, 2) & 2);
    // The flag may rise before the ring holds a frame (the receive thread
    // kept from a processor fell behind the card's ring): frames come on.
    int load = -1;
    for (int polls = 0; polls < 800; ++polls)
    {
        ASSERT_EQ(NURVO_OK, m_Inp.GetFifoLoad(load));
        if (load >= frameBytes)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(load, frameBytes);
    // Reading makes room: whole frames come out.
    std::vector<uint16_t> got(static_cast<size_t>(frameBytes / 2));
    ASSERT_EQ(NURVO_OK, m_Inp.Read(reinterpret_cast<char*>(got.data()), frameBytes));
    ASSERT_EQ(NURVO_OK, m_Inp.ClearFlags(2));
    EXPECT_EQ(NURVO_OK, m_Inp.SetRxControl(0));
}

// A transport stream of FFmpeg's, about 4 MB, written to output 5 in ASI
// comes back from input 1 byte for byte at 10 Mb/s: in transmit mode 17 as
// written, in mode 21 from 204-byte packets whose last 16 bytes the channel
// drops. The output's FIFO runs dry at the end: its underflow flag rises;
// the input, read as the stream comes, never overflows.
TEST_F(FrmBufChannelTest, TransportStreamThroughAsiPorts)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc2", "encoder=mpeg2video", "muxer=mpegts"}));
    // Whole reads of 16 packets (64-byte multiples, as the FIFO's DMA).
    constexpr int Chunk = 16 * 188, Chunks = 1330, Rate = 10000000;
    std::vector<uint8_t> ts = CommandOutput(
        "ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25 -t 8 -c:v mpeg2video -b:v 4M -maxrate 4M "
        "-bufsize 2M -muxrate 4500k -f mpegts -");
    ASSERT_GE(ts.size(), static_cast<size_t>(Chunk) * Chunks) << "ffmpeg made no transport stream";
    ts.resize(static_cast<size_t>(Chunk) * Chunks);
    ASSERT_EQ(0x47, ts[188]);
    UseCard(FbcClock);
    ASSERT_EQ(NURVO_OK, m_Outp.AttachToPort(&m_Device, 5));
    ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 1, true));
    ASSERT_EQ(NURVO_OK, m_Outp.SetIoConfig(FbcIoStd, FbcAsi, -1));
    ASSERT_EQ(NURVO_OK, m_Inp.SetIoConfig(FbcIoStd, FbcAsi, -1));
    for (const int mode : {17, 21})
    {
        SCOPED_TRACE(mode);
        std::vector<uint8_t> written;
        for (size_t at = 0; at < ts.size(); at += 188)
        {
            written.insert(written.end(), ts.begin() + static_cast<long>(at), ts.begin() + static_cast<long>(at) + 188);
            if (mode == 21)
                written.insert(written.end(), 16, static_cast<uint8_t>(at / 188));
        }
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxMode(mode, 0));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTsRateBps(Rate));
        ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(17));
        ASSERT_EQ(NURVO_OK, m_Outp.ClearFlags(-1));
        ASSERT_EQ(NURVO_OK, m_Inp.ClearFlags(-1));
        ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(2));
        // The first part before the output sends, the rest meanwhile.
        const int head = static_cast<int>(written.size() / 8);
        ASSERT_EQ(NURVO_OK, m_Outp.Write(reinterpret_cast<char*>(written.data()), head));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(3));
        std::atomic<NURVO_RESULT> writeResult{NURVO_OK};
        std::thread writer([&] {
            writeResult = m_Outp.Write(reinterpret_cast<char*>(written.data()) + head,
                                       static_cast<int>(written.size()) - head);
        });
        std::vector<uint8_t> got(ts.size());
        size_t done = 0;
        int rate = 0;
        for (int polls = 0; polls < 20000 && done < got.size(); ++polls)
        {
            int load = 0;
            ASSERT_EQ(NURVO_OK, m_Inp.GetFifoLoad(load));
            const size_t take = std::min(got.size() - done, static_cast<size_t>(load) / Chunk * Chunk);
            if (take == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            ASSERT_EQ(NURVO_OK, m_Inp.Read(reinterpret_cast<char*>(got.data() + done), static_cast<int>(take)));
            done += take;
            if (rate == 0)
            {
                ASSERT_EQ(NURVO_OK, m_Inp.GetTsRateBps(rate));
            }
        }
        writer.join();
        ASSERT_EQ(NURVO_OK, writeResult.load());
        ASSERT_EQ(got.size(), done);
        EXPECT_TRUE(got == ts) << "the stream read differs from the one written";
        EXPECT_NEAR(Rate, rate, Rate / 1000);
        int packetSize = -1, inv = 0, clkDet = 0, lock = 0, rateOk = 0, ignored = 0;
        ASSERT_EQ(NURVO_OK, m_Inp.GetStatus(packetSize, inv, clkDet, lock, rateOk, ignored));
        EXPECT_EQ(2, packetSize);       // 188-byte packets on the line
        EXPECT_EQ(1, clkDet);
        EXPECT_EQ(1, lock);
        int status = 0, latched = 0;
        ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(status, latched));
        EXPECT_EQ(0, latched & 2);
        for (int polls = 0; polls < 500 && (latched & 2) == 0; ++polls)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(NURVO_OK, m_Outp.GetFlags(status, latched));
        }
        EXPECT_NE(0, latched & 2) << "no underflow once the stream ran out";
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(1));
        ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(0));
    }
}

} // namespace
