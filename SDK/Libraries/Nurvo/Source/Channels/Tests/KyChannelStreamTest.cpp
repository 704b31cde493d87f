// Transport streams through the public channels on the emulated classic
// card, whose output 3 feeds input 1, and the USB device, whose output 2
// feeds input 1: byte-exact loops, rates, flags, detach while waiting,
// events, exclusive access.
#include "Channels/InpChannel.h"
#include "EmulationFixture.h"
#include "TestChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "DefaultCards.h"
#include "PeerCheck.h"
#include "PeerProgram.h"

namespace {

// Buffers that the card's DMA takes: 32-byte aligned.
struct Aligned
{
    // aligned_alloc takes only sizes that are a multiple of the alignment, so the allocation is
    // rounded up: 188000 bytes become 2938 * 64 = 188032. m_Size keeps the size that was asked
    // for, and only that many bytes are filled.
    explicit Aligned(size_t size, char fill = 0)
        : m_pData(static_cast<char*>(std::aligned_alloc(64, (size + 63) / 64 * 64))), m_Size(size)
    {
        std::memset(m_pData, fill, size);
    }
    ~Aligned() { std::free(m_pData); }
    // The destructor frees the pointer, so a copy would free the same block twice.
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
    char* data() const { return m_pData; }
    size_t size() const { return m_Size; }

    char* m_pData;
    size_t m_Size;
};


// An output and the input it feeds.
struct Loop
{
    const char* m_Name;
    // Chooses the device: a loop lies within one card, so a test attaches to this serial before it
    // opens the ports.
    int64_t m_Serial;
    int m_Output;
    int m_Input;
};
constexpr Loop Orb0Loop = {"Orb0", Orb0Serial, 3, 1};
constexpr Loop Yul0Loop = {"Yul0", Yul0Serial, 2, 1};
constexpr int TsRate = 20000000;

// A transport stream of about the size: FFmpeg's test source when FFmpeg is
// there, else packets with a counter in every byte after the header.
std::vector<char> SourceStream(const std::string& dir, size_t size)
{
    const std::string path = dir + "/source.ts";
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 "
                                "-c:v mpeg2video -b:v 8M -t 4 -f mpegts " + path +
                                " >/dev/null 2>&1";
    // Stays empty when the command fails, which leads to the packets made below.
    std::vector<char> data;
    if (std::system(command.c_str()) == 0)
        data = ReadFile(path);
    if (data.size() < 188)
    {
        data.resize(size);
        // The value rises by 7 per packet, about one step every 27 bytes: byte 27 holds 1, byte
        // 187 holds 6, byte 189 holds 7. Neighbouring packets therefore differ, and a lost or
        // shifted packet shows in a comparison. The pattern repeats only after 256 packets.
        for (size_t i = 0; i < size; i++)
            data[i] = i % 188 == 0 ? 0x47 : static_cast<char>(i * 7 / 188);
    }
    // Cut down to whole blocks of 128 packets (24064 bytes), because callers step through the
    // stream in such blocks without handling a shorter last one. 4 MiB gives 174 blocks, 4187136
    // bytes; anything below one block gives an empty stream.
    data.resize(std::min(data.size(), size) / (188 * 128) * (188 * 128));
    return data;
}

class KyChannelStream : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb0Serial));
    }
    void TearDown() override
    {
        // Channels go before the device they are attached to, and the device before the emulation.
        // The results are not checked, since a test may have detached its channels already.
        m_Inp.Detach(0);
        m_Outp.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // The loop's output at the rate in the mode, held; its input receiving.
    void OpenLoop(int txMode = 0x11, int rate = TsRate, const Loop& loop = Orb0Loop)
    {
        // The output is held before the input starts to receive, so the test decides with
        // SetTxControl(TxSend) when data starts to flow, and the input is ready by then.
        ASSERT_EQ(NURVO_OK, m_Outp.AttachToPort(&m_Device, loop.m_Output));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxMode(txMode, 0));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTsRateBps(rate));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxHold));
        ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, loop.m_Input, true));
        // The input's mode has to match the output's packet size: 19 is 0x13 and 17 is 0x11. Any
        // other txMode also gets 17.
        ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(txMode == 0x13 ? 19 : 17));
        ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    }
    KyDevice m_Device;
    KyOutpChannel m_Outp;
    KyInpChannel m_Inp;
};

TEST_F(KyChannelStream, AStreamCrossesTheLoopByteExact)
{
    const std::vector<char> stream = SourceStream(Dir(), 4 << 20);
    ASSERT_GE(stream.size(), 188u * 128);
    Aligned source(stream.size());
    std::memcpy(source.data(), stream.data(), stream.size());
    for (const Loop& loop : {Orb0Loop, Yul0Loop})
    {
        SCOPED_TRACE(loop.m_Name);
        // SetUp attached the first card; each round replaces the device with the one its loop is
        // on.
        m_Device.Detach();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(loop.m_Serial));
        OpenLoop(0x11, TsRate, loop);
        Aligned received(stream.size());
        // The reader only records its failure here; the test's own thread judges it after the
        // join.
        std::atomic<NURVO_RESULT> readResult{NURVO_OK};
        std::thread reader([&]() {
            // Half of the writer's block. Both sizes divide the stream's length, so neither loop
            // runs past the end of its buffer.
            const size_t chunk = 188 * 64;
            for (size_t done = 0; done < received.size(); done += chunk)
            {
                const NURVO_RESULT result =
                    m_Inp.Read(received.data() + done, static_cast<int>(chunk), 1000);
                if (result != NURVO_OK)
                {
                    readResult = result;
                    return;
                }
            }
        });
        // Up to the join the checks are EXPECT, not ASSERT: an ASSERT would return from the test
        // with the thread still joinable, and its destructor would then end the process.
        EXPECT_EQ(NURVO_OK, m_Outp.SetTxControl(TxSend));
        const size_t chunk = 188 * 128;
        for (size_t done = 0; done < source.size(); done += chunk)
            EXPECT_EQ(NURVO_OK, m_Outp.Write(source.data() + done, static_cast<int>(chunk)));
        // The received bytes and the result are complete only after the join. The reader's finite
        // time-out lets it give up when data stops coming, so the join is reached even then.
        reader.join();
        ASSERT_EQ(NURVO_OK, readResult.load());
        EXPECT_EQ(0, std::memcmp(source.data(), received.data(), source.size()));
        int rate = 0;
        ASSERT_EQ(NURVO_OK, m_Inp.GetTsRateBps(rate));
        // A tolerance of 0.1 percent: 19980000 to 20020000 passes.
        EXPECT_NEAR(TsRate, rate, TsRate * 0.001);

        // FFmpeg finds the source's streams in what came back.
        if (OptionalPeer(std::system("ffprobe -version >/dev/null 2>&1") == 0, "ffprobe is not installed"))
        {
            const std::string capture = PathOf("capture.ts");
            // The unnamed stream is destroyed at the end of this statement, which flushes and
            // closes the file before ffprobe opens it.
            std::ofstream(capture, std::ios::binary)
                .write(received.data(), static_cast<long>(received.size()));
            const std::string probe = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                                      capture + " > " + PathOf("probe.txt");
            ASSERT_EQ(0, std::system(probe.c_str()));
            std::ifstream result(PathOf("probe.txt"));
            std::string codec;
            std::getline(result, codec);
            // Position 0 means the first line starts with the codec's name; whatever follows it on
            // the line is accepted.
            EXPECT_EQ(0u, codec.find("mpeg2video")) << codec;
        }
        // Both channels must be free again, as the next round attaches the same objects to another
        // device.
        ASSERT_EQ(NURVO_OK, m_Inp.Detach(0));
        ASSERT_EQ(NURVO_OK, m_Outp.Detach(0));
    }
}

TEST_F(KyChannelStream, SdiFramesCrossTheLoopWhole)
{
    // Both ports carry 625-line SDI; 10-bit full frames.
    const int IoStd = 1, Sdi = 47, Lines625 = 89, TenBitFullFrames = 0x5100;
    // 625 lines of 540 words of 4 bytes: 625 * 540 * 4 = 1350000.
    const size_t frameBytes = 1350000;
    ASSERT_EQ(NURVO_OK, m_Device.SetIoConfig(3, IoStd, Sdi, Lines625));
    ASSERT_EQ(NURVO_OK, m_Device.SetIoConfig(1, IoStd, Sdi, Lines625));
    ASSERT_EQ(NURVO_OK, m_Outp.AttachToPort(&m_Device, 3));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxMode(TenBitFullFrames, 0));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxHold));
    ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 1, true));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(TenBitFullFrames));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));

    // Three frames with the timing references of every line, the active
    // video of each line (words 90 to 539 of its 540) numbered.
    const int frames = 3;
    Aligned source(frameBytes * frames);
    unsigned int* words = reinterpret_cast<unsigned int*>(source.data());
    const size_t frameWords = frameBytes / 4;
    KySdi sdi;
    for (int f = 0; f < frames; f++)
    {
        unsigned int* frame = words + f * frameWords;
        int size = static_cast<int>(frameBytes);
        ASSERT_EQ(NURVO_OK, sdi.CreateBlackFrame(frame, size, 0x49));
        // Words 0 to 89 of each line keep what CreateBlackFrame put there. The index stays below
        // 337500 and so never reaches the top byte, which holds the frame number: word 90 of frame
        // 2 is 0x0200005A. No two numbered words are equal, so a repeated, missing or shifted
        // frame fails the comparison.
        for (size_t i = 0; i < frameWords; i++)
            if (i % 540 >= 90)
                frame[i] = static_cast<unsigned int>(f * 0x01000000 + i);
    }
    // All three frames are written while the output is held, so once it sends it cannot run dry
    // between two of them.
    ASSERT_EQ(NURVO_OK, m_Outp.Write(source.data(), static_cast<int>(source.size())));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxSend));
    Aligned received(frameBytes + 64);
    for (int f = 0; f < frames; f++)
    {
        SCOPED_TRACE(f);
        // ReadFrame takes the buffer's size and gives back the frame's, so it is set anew for each
        // frame.
        int size = static_cast<int>(frameBytes);
        ASSERT_EQ(NURVO_OK, m_Inp.ReadFrame(reinterpret_cast<unsigned int*>(received.data()), size, 2000));
        ASSERT_EQ(static_cast<int>(frameBytes), size);
        EXPECT_EQ(0, std::memcmp(source.data() + f * frameBytes, received.data(), frameBytes));
    }
}

TEST_F(KyChannelStream, TheInputMeasuresTheRateOfThePackets)
{
    struct Case
    {
        int m_TxMode;
        int m_Rate;
        // Equal to the set rate in both modes. If whole 204-byte packets were counted, the second
        // case would give about 20000000 * 204 / 188 = 21702128, far outside the tolerance of
        // 20000.
        int64_t m_Expected;
    } cases[] = {
        {0x11, TsRate, TsRate},
        // 204-byte packets count as their 188-byte payload.
        {0x13, TsRate, static_cast<int64_t>(TsRate)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_TxMode);
        OpenLoop(c.m_TxMode, c.m_Rate);
        // Nothing is written in this test: the input has to measure what the output sends with an
        // empty FIFO.
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxSend));
        int rate = 0;
        ASSERT_EQ(NURVO_OK, m_Inp.GetTsRateBps(rate));
        EXPECT_NEAR(static_cast<double>(c.m_Expected), rate, c.m_Expected * 0.001);
        int packetSize = 0, numInv = 0, clkDet = 0, asiLock = 0, rateOk = 0, asiInv = 0;
        ASSERT_EQ(NURVO_OK, m_Inp.GetStatus(packetSize, numInv, clkDet, asiLock, rateOk, asiInv));
        // The packet size comes back as a code, not in bytes: 3 in the 204-byte mode, 2 in the
        // 188-byte mode.
        EXPECT_EQ(c.m_TxMode == 0x13 ? 3 : 2, packetSize);
        EXPECT_EQ(1, clkDet);
        EXPECT_EQ(1, asiLock);
        ASSERT_EQ(NURVO_OK, m_Inp.Detach(0));
        ASSERT_EQ(NURVO_OK, m_Outp.Detach(0));
    }
}

TEST_F(KyChannelStream, UnderAndOverflowStayLatchedUntilCleared)
{
    // The fastest rate the NCO takes fills the receive FIFO quickly.
    OpenLoop(0x11, 216000000);
    Aligned data(1 << 20, 0x47);
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxSend));
    // 10 MiB, roughly 0.4 seconds of line time at 216 Mbit/s, with no reader on the input.
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(NURVO_OK, m_Outp.Write(data.data(), static_cast<int>(data.size())));
    // The first value shows the state at the moment, the second keeps a bit once it was set. Bit
    // 0x2 is the underflow on an output and the overflow on an input.
    int flags = 0;
    int latched = 0;
    // The writer stopped: the output runs dry.
    while ((flags & 0x2) == 0)
    {
        ASSERT_EQ(NURVO_OK, m_Outp.GetFlags(flags, latched));
        std::this_thread::yield();
    }
    EXPECT_EQ(0x2, flags & 0x2);
    EXPECT_EQ(0x2, latched & 0x2);
    // Nobody read: the input overflowed.
    ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(flags, latched));
    EXPECT_EQ(0x2, latched & 0x2);

    // Holding ends the underflow itself, so the live bit goes while the latched one stays.
    // Clearing comes after that, when the output no longer runs dry.
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxHold));
    ASSERT_EQ(NURVO_OK, m_Outp.GetFlags(flags, latched));
    EXPECT_EQ(0, flags & 0x2);
    EXPECT_EQ(0x2, latched & 0x2) << "latched until cleared";
    ASSERT_EQ(NURVO_OK, m_Outp.ClearFlags(0x2));
    ASSERT_EQ(NURVO_OK, m_Outp.GetFlags(flags, latched));
    EXPECT_EQ(0, latched & 0x2);
    ASSERT_EQ(NURVO_OK, m_Inp.ClearFlags(0x2));
    ASSERT_EQ(NURVO_OK, m_Inp.GetFlags(flags, latched));
    EXPECT_EQ(0, latched & 0x2);
}

TEST_F(KyChannelStream, DetachWaitsForTheFifoToDrainOnlyWhenAsked)
{
    OpenLoop();
    // A refused detach must leave the channel as it was, which the next call checks.
    EXPECT_EQ(NURVO_E_INVALID_FLAGS, m_Outp.Detach(3));
    int control = 0;
    EXPECT_EQ(NURVO_OK, m_Outp.GetTxControl(control)) << "still attached";

    Aligned data(1 << 20, 0x47);
    ASSERT_EQ(NURVO_OK, m_Outp.Write(data.data(), static_cast<int>(data.size())));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxSend));
    ASSERT_EQ(NURVO_OK, m_Outp.Detach(2));
    int load = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetFifoLoad(load));
    // 1048576 bytes are 5577 packets of 188 bytes and 100 bytes more, so the end may not arrive as
    // a whole packet; the bound leaves 204 bytes for that. Without the wait in Detach(2) the load
    // could be far lower here.
    EXPECT_GE(load, static_cast<int>(data.size()) - 204);
}

TEST_F(KyChannelStream, DetachAfterDrainingEndsWhenTheOutputDoesNotSend)
{
    OpenLoop();
    Aligned data(188 * 1024, 0x47);
    // OpenLoop left the output held, so these bytes are still in the FIFO when the detach is asked
    // to drain it.
    ASSERT_EQ(NURVO_OK, m_Outp.Write(data.data(), static_cast<int>(data.size())));
    // Held: the FIFO never drains, and the detach does not wait for it.
    EXPECT_EQ(NURVO_OK, m_Outp.Detach(2));
}

TEST_F(KyChannelStream, DetectIoStdLeavesThePortAsItWas)
{
    OpenLoop();
    int value = -1;
    int subValue = -1;
    // Nothing on the line: every standard is tried, none found.
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(1));
    EXPECT_EQ(NURVO_E_NO_VIDSTD, m_Inp.DetectIoStd(value, subValue));
    int standard = -1;
    // Detection tries other standards on the port, so both the configuration and the receive
    // control have to be put back even when it finds nothing.
    ASSERT_EQ(NURVO_OK, m_Inp.GetIoConfig(1, standard));
    EXPECT_EQ(34, standard) << "ASI as before";
    int control = -1;
    ASSERT_EQ(NURVO_OK, m_Inp.GetRxControl(control));
    EXPECT_EQ(1, control) << "receiving as before";

    // A locked ASI signal is known at once.
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxSend));
    ASSERT_EQ(NURVO_OK, m_Inp.DetectIoStd(value, subValue));
    EXPECT_EQ(34, value);
    EXPECT_EQ(-1, subValue);
}

TEST_F(KyChannelStream, AWaitingReadEndsWhenTheChannelIsDetached)
{
    OpenLoop();
    // Both time-outs have to wait until the detach: a read that came back with a time-out for 0
    // would fail the check at the end.
    for (int timeOut : {-1, 0})
    {
        SCOPED_TRACE(timeOut);
        if (timeOut == 0)
        {
            ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 1, true));
            ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
        }
        Aligned buffer(188 * 1000);
        std::atomic<NURVO_RESULT> result{NURVO_OK};
        // Set just before the read, so the detach can still get ahead of it; that is why two
        // results are accepted below.
        std::atomic<bool> started{false};
        std::thread reader([&]() {
            started = true;
            result = m_Inp.Read(buffer.data(), static_cast<int>(buffer.size()), timeOut);
        });
        while (!started)
            std::this_thread::yield();
        NURVO_RESULT detached;
        // Detach may time out while the read is still in the channel, so it is repeated until it
        // gives another answer.
        while ((detached = m_Inp.Detach(0)) == NURVO_E_TIMEOUT)
            ;
        // The buffer belongs to this round and must outlive the reader.
        reader.join();
        EXPECT_EQ(NURVO_OK, detached);
        // Either the read was waiting, or it had not entered yet.
        EXPECT_TRUE(result == NURVO_E_CANCELLED || result == NURVO_E_NOT_ATTACHED) << result;
    }
}

// Gives the implementation of an attached channel to the test.
class InpChannelProbe : public KyInpChannel
{
public:
    // Meant for use between attach and detach; the channel keeps ownership.
    InpChannel* Impl() { return m_pInp; }
};

TEST_F(KyChannelStream, EventsOfTheCardEndEveryCallButDetach)
{
    struct Case
    {
        bool m_Removal;
        NURVO_RESULT m_Result;
    } cases[] = {{false, NURVO_E_EVENT_POWER}, {true, NURVO_E_EVENT_REMOVAL}};
    for (const Case& c : cases)
    {
        // A new channel for each case, since an event leaves the channel failing its calls until
        // it is detached.
        InpChannelProbe inp;
        ASSERT_EQ(NURVO_OK, inp.AttachToPort(&m_Device, 1, true));
        int load = 0;
        if (c.m_Removal)
        {
            // Removal comes from the host's hot-plug monitor: the channel's
            // callback is where it arrives.
            KyEventArgs other = {0, Orb0Serial + 1, 0, 0, inp.Impl()};
            // The context is this channel but the serial is one off, so the callback has to
            // compare serials and ignore the event.
            InpChannel::EventCallback(2, &other);
            EXPECT_EQ(NURVO_OK, inp.GetFifoLoad(load)) << "another card's event";
            KyEventArgs args = {0, Orb0Serial, 0, 0, inp.Impl()};
            InpChannel::EventCallback(2, &args);
        }
        else
        {
            // The device's event watcher registers on its own thread.
            while (EmuControl::InjectEvent("/dev/Orb0", 1, 1, 0) < 1)
                std::this_thread::yield();
            // The power event arrives on another thread, so the test polls until the calls start
            // to fail. The removal above needs no wait, as its callback is called directly.
            while (inp.GetFifoLoad(load) == NURVO_OK)
                std::this_thread::yield();
        }
        EXPECT_EQ(c.m_Result, inp.GetFifoLoad(load));
        EXPECT_EQ(c.m_Result, inp.SetRxControl(1));
        EXPECT_EQ(NURVO_OK, inp.Detach(0));
    }
}

NURVO_TEST_CHILD_ROLE(HoldOrb0Input1)
{
    KyDevice device;
    KyInpChannel inp;
    if (device.AttachToSerial(Orb0Serial) != NURVO_OK || inp.AttachToPort(&device, 1, true) != NURVO_OK)
        return 1;
    // Reported only once the port is held exclusively, so the parent's attach cannot come too
    // early.
    TestChildReport("ready");
    // Staying here keeps the device and the channel attached; the role ends only when the parent
    // kills the process.
    for (;;)
        pause();
}

TEST_F(KyChannelStream, AHeldPortIsInUseForAnotherProcess)
{
    TestChild child;
    ASSERT_TRUE(child.Start("HoldOrb0Input1"));
    std::string line;
    ASSERT_TRUE(child.WaitReport(line));
    ASSERT_EQ("ready", line);
    EXPECT_EQ(NURVO_E_IN_USE, m_Inp.AttachToPort(&m_Device, 1, true));
    // Without exclusive access the port is shared, for the free operations.
    ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 1, false));
    int value = 0;
    EXPECT_EQ(NURVO_OK, m_Inp.GetMaxFifoSize(value));
    // One variable takes all six values, because only the result matters here.
    EXPECT_EQ(NURVO_OK, m_Inp.GetStatus(value, value, value, value, value, value));
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, m_Inp.GetFifoLoad(value));
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, m_Inp.SetRxControl(1));
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, m_Inp.Reset(0));
    char buffer[188];
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, m_Inp.Read(buffer, 188, 10));
    // The child never ends by itself, so it is killed and waited for before the fixture is torn
    // down.
    child.Kill(SIGKILL);
    child.Wait();
}

} // namespace
