// The common part of the baseband-frame inputs: FIFO, flags and dummy-frame
// re-insertion, on a channel whose hardware side delivers nothing.
#include "Channels/L3InpChannel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class QuietL3Channel : public L3InpChannel
{
public:
    explicit QuietL3Channel(bool valid) : L3InpChannel(KyCaps())
    {
        Init(4, false);
        m_Valid = valid;
    }
    // What the processing does after each frame.
    void FrameDone() { m_FirstFrame = false; }

protected:
    NURVO_RESULT ClearFlagsHw(int) override { return NURVO_OK; }
    NURVO_RESULT ReadL3FramesFromHw() override { return NURVO_OK; }
    NURVO_RESULT GetFlagsHw(int& flags, int& latched) override
    {
        flags = latched = 4 | 1;
        return NURVO_OK;
    }
    NURVO_RESULT ResetHw(int) override { return NURVO_OK; }
    NURVO_RESULT SetRxControlHw(int) override { return NURVO_OK; }
};

// The header of a frame with 4-byte prefix: MODCOD byte and counter.
std::vector<unsigned char> Header(unsigned char acm, unsigned char counter)
{
    std::vector<unsigned char> frame(18, 0);
    frame[4] = 0xB8;
    frame[5] = acm;
    frame[7] = counter;
    return frame;
}

TEST(L3InpChannel, InvalidChannelAnswersInvalidMode)
{
    QuietL3Channel channel(false);
    int value = 0;
    int other = 0;
    char byte = 0;
    EXPECT_EQ(NURVO_E_INVALID_MODE, channel.GetMaxFifoSize(value));
    EXPECT_EQ(NURVO_E_INVALID_MODE, channel.GetFifoLoad(value));
    EXPECT_EQ(NURVO_E_INVALID_MODE, channel.GetFlags(value, other));
    EXPECT_EQ(NURVO_E_INVALID_MODE, channel.SetRxControl(1));
    EXPECT_EQ(NURVO_E_INVALID_MODE, channel.Read(&byte, 1));
}

TEST(L3InpChannel, FifoReadsAndOverflow)
{
    QuietL3Channel channel(true);
    int size = 0;
    ASSERT_EQ(NURVO_OK, channel.GetMaxFifoSize(size));
    EXPECT_EQ(8388604, size);
    char out[8];
    EXPECT_EQ(NURVO_E_IDLE, channel.Read(out, 4));
    ASSERT_EQ(NURVO_OK, channel.SetRxControl(1));
    const unsigned char data[] = {1, 2, 3, 4, 5, 6};
    channel.WriteDataIntoFifo(data, sizeof(data));
    EXPECT_EQ(NURVO_E_INTERNAL, channel.Read(out, 7));
    ASSERT_EQ(NURVO_OK, channel.Read(out, 6));
    EXPECT_EQ(0, std::memcmp(out, data, 6));

    std::vector<unsigned char> big(8388605, 0x5A);
    channel.WriteDataIntoFifo(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(0, channel.FifoLoad());
    int flags = 0;
    int latched = 0;
    ASSERT_EQ(NURVO_OK, channel.GetFlags(flags, latched));
    // The hardware's bit 4 is replaced by the channel's own.
    EXPECT_EQ(2 | 1, flags);
    EXPECT_EQ(2 | 1, latched);
    channel.WriteDataIntoFifo(data, sizeof(data));
    ASSERT_EQ(NURVO_OK, channel.GetFlags(flags, latched));
    EXPECT_EQ(1, flags);
    EXPECT_EQ(2 | 1, latched);
}

TEST(L3InpChannel, CounterGapGivesDummyFrames)
{
    QuietL3Channel channel(true);
    ASSERT_EQ(NURVO_OK, channel.SetRxControl(1));
    EXPECT_EQ(27500000, channel.GetEstSymRate());
    // QPSK 1/2 normal frames (32,490 symbols) at 27.5 Msym/s; two dummy
    // frames (3,330 symbols each) were dropped between counters 10 and 13.
    const std::vector<unsigned char> first = Header(0x20, 10);
    channel.AddDummyFrames(first.data(), 1000, true);       // the first frame: none
    EXPECT_EQ(0, channel.FifoLoad());
    channel.FrameDone();
    const std::vector<unsigned char> second = Header(0x20, 13);
    const double seconds = (32490.0 + 2 * 3330.0) / 27500000.0;
    const int ticks = static_cast<int>(seconds * 54000000);
    int count = 0;
    unsigned char next = 0;
    int stamp = 0;
    int step = 0;
    channel.ComputeNumDummyFrame(second.data(), 1000 + ticks, false, count, next, stamp, step);
    EXPECT_EQ(2, count);
    EXPECT_EQ(11, next);
    EXPECT_EQ(static_cast<int>(3330.0 / 27500000 * 54000000), step);
    EXPECT_EQ(1000 + step, stamp);

    // Written with their counters and time stamps, after a frame that is
    // not the first.
    const std::vector<unsigned char> third = Header(0x20, 16);
    channel.AddDummyFrames(third.data(), 1000 + 2 * ticks, true);
    ASSERT_EQ(2 * L3InpChannel::DummyFrameSize, channel.FifoLoad());
    unsigned char dummies[2 * L3InpChannel::DummyFrameSize];
    ASSERT_EQ(NURVO_OK, channel.Read(reinterpret_cast<char*>(dummies), sizeof(dummies)));
    EXPECT_EQ(0xB8, dummies[4]);
    EXPECT_EQ(14, dummies[7]);
    EXPECT_EQ(15, dummies[L3InpChannel::DummyFrameSize + 7]);
}

TEST(L3InpChannel, SymbolRateEstimateIsTheMeanOfTheLast)
{
    QuietL3Channel channel(true);
    channel.UpdateEstSymRate(1.0, 10000000);
    channel.UpdateEstSymRate(1.0, 20000000);
    EXPECT_EQ(15000000, channel.GetEstSymRate());
    channel.UpdateEstSymRate(0.0, 20000000);
    channel.UpdateEstSymRate(1.0, -5);
    EXPECT_EQ(15000000, channel.GetEstSymRate());
    channel.UpdateEstSymRate(0.5, 200000000);
    EXPECT_EQ(static_cast<int>((10e6 + 20e6 + 100e6) / 3), channel.GetEstSymRate());
    channel.ClearEstSymRate();
    EXPECT_EQ(27500000, channel.GetEstSymRate());
}

} // namespace
