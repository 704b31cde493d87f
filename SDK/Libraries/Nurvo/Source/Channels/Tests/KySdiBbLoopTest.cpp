// SDI frames through the public channels on the emulated block-based card,
// whose output 2 feeds input 1 over an emulated SDI line: frames written
// mid-frame in odd-sized pieces come back whole, in every symbol width;
// the engines' modes, flags and refusals.
#include "EmulationFixture.h"
#include "Matrix/HdSdiUtil.h"
#include "Nurvo.h"
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <chrono>
#include <vector>
#include "DefaultCards.h"
#include "SdiTestFrames.h"

namespace {

constexpr int TxIdle = 1;
constexpr int GroupIoStd = 1;
constexpr int ValueSdi = 47;
constexpr int Value625i50 = 89;

std::vector<unsigned> Frame625(unsigned seed)
{
    return SdiFrameSymbols(Value625i50, seed);
}

class KySdiBbLoop : public EmulationFixture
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
    void OpenSdi(int mode, int value = ValueSdi, int standard = Value625i50)
    {
        ASSERT_EQ(NURVO_OK, m_Outp.AttachToPort(&m_Device, 2));
        ASSERT_EQ(NURVO_OK, m_Outp.SetIoConfig(GroupIoStd, value, standard));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxMode(mode, 0));
        ASSERT_EQ(NURVO_OK, m_Inp.AttachToPort(&m_Device, 1, true));
        ASSERT_EQ(NURVO_OK, m_Inp.SetIoConfig(GroupIoStd, value, standard));
        ASSERT_EQ(NURVO_OK, m_Inp.SetRxMode(mode));
    }
    // Writes the frames, led by the tail of the last one, in odd-sized
    // pieces, and reads them back whole.
    void LoopFrames(const std::vector<std::vector<char>>& frames)
    {
        const size_t frameSize = frames[0].size();
        std::vector<char> stream(frames.back().end() - static_cast<long>(frameSize / 3), frames.back().end());
        for (const std::vector<char>& frame : frames)
            stream.insert(stream.end(), frame.begin(), frame.end());

        ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxHold));
        for (size_t done = 0, piece = 777; done < stream.size(); piece = piece * 7 % 300007 + 1)
        {
            const size_t n = std::min(piece, stream.size() - done);
            ASSERT_EQ(NURVO_OK, m_Outp.Write(stream.data() + done, static_cast<int>(n)));
            done += n;
        }
        ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxSend));
        std::vector<unsigned> frame(frameSize / 4 + 16);
        for (size_t i = 0; i < frames.size(); ++i)
        {
            int size = static_cast<int>(frame.size() * 4);
            ASSERT_EQ(NURVO_OK, m_Inp.ReadFrame(frame.data(), size, 10000)) << i;
            ASSERT_EQ(frameSize, static_cast<size_t>(size));
            EXPECT_EQ(0, std::memcmp(frames[i].data(), frame.data(), frameSize)) << "frame " << i;
        }
    }
    KyDevice m_Device;
    KyOutpChannel m_Outp;
    KyInpChannel m_Inp;
};

TEST_F(KySdiBbLoop, FramesWrittenMidFrameComeBackWhole)
{
    struct Case
    {
        int m_Mode;
        int m_Width;
    } cases[] = {{0x5100, 10}, {0x1100, 8}, {0x9100, 16}, {0x15100, 10}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Mode);
        OpenSdi(c.m_Mode);
        std::vector<std::vector<char>> frames;
        for (unsigned i = 0; i < 4; ++i)
            frames.push_back(SdiPackSymbols(Frame625(i + 1), c.m_Width, (c.m_Mode & 0x10000) != 0));
        LoopFrames(frames);
        int value = 0;
        int subValue = 0;
        ASSERT_EQ(NURVO_OK, m_Inp.DetectIoStd(value, subValue));
        EXPECT_EQ(ValueSdi, value);
        EXPECT_EQ(Value625i50, subValue);
        // Nothing more written: the output runs dry.
        int status = 0;
        int latched = 0;
        for (int tries = 0; tries < 400 && (latched & 2) == 0; ++tries)
        {
            ASSERT_EQ(NURVO_OK, m_Outp.GetFlags(status, latched));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(2, latched & 2);
        m_Inp.Detach(0);
        m_Outp.Detach(0);
    }
}

TEST_F(KySdiBbLoop, HdFramesComeBackWholeOnAnHdPort)
{
    constexpr int ValueHdSdi = 40;
    constexpr int Value1080i50 = 67;
    OpenSdi(0x5100, ValueHdSdi, Value1080i50);
    std::vector<std::vector<char>> frames;
    for (unsigned i = 0; i < 2; ++i)
        frames.push_back(SdiPackSymbols(SdiFrameSymbols(Value1080i50, i + 11), 10));
    LoopFrames(frames);
    // The receiver sees the standard on the line.
    int value = 0;
    int subValue = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.DetectIoStd(value, subValue));
    EXPECT_EQ(ValueHdSdi, value);
    EXPECT_EQ(Value1080i50, subValue);
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxIdle));
    EXPECT_NE(NURVO_OK, m_Inp.DetectIoStd(value, subValue));
}

// The receive engine's rules through the public input.
TEST_F(KySdiBbLoop, TheReceiveEngineKeepsItsRules)
{
    OpenSdi(0x5100);
    int mode = 0;
    ASSERT_EQ(NURVO_OK, m_Inp.GetRxMode(mode));
    EXPECT_EQ(0x5100, mode);
    struct Case
    {
        int m_Mode;
        NURVO_RESULT m_Result;
    } cases[] = {{0x1100, NURVO_OK}, {0x9100, NURVO_OK}, {0x5100, NURVO_OK},
                 {0x1200, NURVO_E_INVALID_MODE}, {0x5100 | 0x1000000, NURVO_E_INVALID_MODE}};
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Result, m_Inp.SetRxMode(c.m_Mode)) << std::hex << c.m_Mode;
    EXPECT_EQ(NURVO_OK, m_Inp.PolarityControl(2));

    // Idle: no load, and a read has nothing to wait for.
    int load = -1;
    ASSERT_EQ(NURVO_OK, m_Inp.GetFifoLoad(load));
    EXPECT_EQ(0, load);
    std::vector<char> buffer(4096);
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Inp.Read(buffer.data(), 4096, 50));

    // While receiving the configuration stays.
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    EXPECT_EQ(NURVO_E_NOT_IDLE, m_Inp.SetIoConfig(GroupIoStd, ValueSdi, Value625i50));
    EXPECT_EQ(NURVO_E_NOT_IDLE, m_Inp.SetRxMode(0x1100));
    ASSERT_EQ(NURVO_OK, m_Inp.SetRxControl(0));
}

// A shared attach of an SDI input serves status; only an exclusive one
// receives.
TEST_F(KySdiBbLoop, ASharedAttachOfAnSdiInputServesStatus)
{
    OpenSdi(0x5100);
    m_Inp.Detach(0);
    KyInpChannel shared;
    ASSERT_EQ(NURVO_OK, shared.AttachToPort(&m_Device, 1, false));
    int packetSize = 0, numInv = 0, clkDet = 0, asiLock = 0, rateOk = 0, asiInv = 0;
    EXPECT_EQ(NURVO_OK, shared.GetStatus(packetSize, numInv, clkDet, asiLock, rateOk, asiInv));
    EXPECT_EQ(-1, numInv);
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, shared.SetRxControl(1));
    shared.Detach(0);
}

// The transmit engine's rules through the public output.
TEST_F(KySdiBbLoop, TheTransmitEngineKeepsItsRules)
{
    OpenSdi(0x9100);
    int txMode = 0, stuffing = -1;
    ASSERT_EQ(NURVO_OK, m_Outp.GetTxMode(txMode, stuffing));
    EXPECT_EQ(0x9100, txMode);
    EXPECT_EQ(0, stuffing);
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Outp.SetTxMode(0x1200, 0));
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Outp.SetTxControl(4));
    std::vector<char> frame = SdiPackSymbols(Frame625(7), 16);
    EXPECT_EQ(NURVO_E_IDLE, m_Outp.Write(frame.data(), 64));

    // Send wants a whole frame.
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxHold));
    ASSERT_EQ(NURVO_OK, m_Outp.Write(frame.data(), static_cast<int>(frame.size() / 2)));
    EXPECT_EQ(NURVO_E_INSUF_LOAD, m_Outp.SetTxControl(TxSend));
    int control = 0;
    ASSERT_EQ(NURVO_OK, m_Outp.GetTxControl(control));
    EXPECT_EQ(TxHold, control);
    EXPECT_EQ(NURVO_E_NOT_IDLE, m_Outp.SetFifoSize(1 << 20));

    // Holding, nothing drains: a write beyond the room fails (the ring of
    // whole frames keeps 4 bytes free).
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxIdle));
    ASSERT_EQ(NURVO_OK, m_Outp.SetFifoSize(static_cast<int>(frame.size() * 3)));
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxHold));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(NURVO_OK, m_Outp.Write(frame.data(), static_cast<int>(frame.size())));
    int load = 0;
    ASSERT_EQ(NURVO_OK, m_Outp.GetFifoLoad(load));
    EXPECT_EQ(static_cast<int>(frame.size() * 2), load);
    EXPECT_EQ(NURVO_E_FIFO_FULL, m_Outp.Write(frame.data(), static_cast<int>(frame.size())));

    // A FIFO of less than two frames is refused when holding starts.
    ASSERT_EQ(NURVO_OK, m_Outp.SetTxControl(TxIdle));
    ASSERT_EQ(NURVO_OK, m_Outp.SetFifoSize(static_cast<int>(frame.size())));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, m_Outp.SetTxControl(TxHold));
}

// Frame synchronisation: a buffer that begins with one whole frame of the
// standard, from the EAV of line 1 to the EAV of its last line.
TEST(HdSdiUtil, CheckFrameSyncWantsOneFrameInItsRaster)
{
    const std::vector<unsigned> symbols = Frame625(3);
    const KyVideoStandard std625{Value625i50, 0};
    struct Case
    {
        int m_Width;
        int m_Flag;
    } widths[] = {{8, 32}, {10, 64}, {16, 128}};
    for (const Case& c : widths)
    {
        SCOPED_TRACE(c.m_Flag);
        std::vector<char> frame = SdiPackSymbols(symbols, c.m_Width);
        const unsigned char* data = reinterpret_cast<const unsigned char*>(frame.data());
        const int bytes = static_cast<int>(frame.size());
        EXPECT_EQ(NURVO_OK, HdSdiUtil::CheckFrameSync(data, bytes, std625, c.m_Flag));
        EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, HdSdiUtil::CheckFrameSync(data, bytes - 8, std625, c.m_Flag));
        EXPECT_EQ(NURVO_E_OUT_OF_SYNC, HdSdiUtil::CheckFrameSync(data, bytes, KyVideoStandard{88, 0}, c.m_Flag));
    }
    // 16-bit words read as bytes are out of sync.
    const std::vector<char> wide = SdiPackSymbols(symbols, 16);
    EXPECT_EQ(NURVO_E_OUT_OF_SYNC, HdSdiUtil::CheckFrameSync(reinterpret_cast<const unsigned char*>(wide.data()),
                                                             static_cast<int>(wide.size()), std625, 32));
    // Packed 10-bit words in the other bit order are read only as such.
    for (bool msbFirst : {false, true})
    {
        const std::vector<char> frame = SdiPackSymbols(symbols, 10, msbFirst);
        const unsigned char* data = reinterpret_cast<const unsigned char*>(frame.data());
        const int bytes = static_cast<int>(frame.size());
        const int own = msbFirst ? HdSdiUtil::FMT_10B_MSB : HdSdiUtil::FMT_10B;
        const int other = msbFirst ? HdSdiUtil::FMT_10B : HdSdiUtil::FMT_10B_MSB;
        EXPECT_EQ(NURVO_OK, HdSdiUtil::CheckFrameSync(data, bytes, std625, own)) << msbFirst;
        EXPECT_EQ(NURVO_E_OUT_OF_SYNC, HdSdiUtil::CheckFrameSync(data, bytes, std625, other)) << msbFirst;
    }
    // Starting at another blanking line of field 1 is out of sync.
    std::vector<unsigned> shifted(symbols.begin() + 1728 * 310, symbols.end());
    shifted.insert(shifted.end(), symbols.begin(), symbols.begin() + 1728 * 310);
    std::vector<char> frame = SdiPackSymbols(shifted, 10);
    EXPECT_EQ(NURVO_E_OUT_OF_SYNC, HdSdiUtil::CheckFrameSync(reinterpret_cast<const unsigned char*>(frame.data()),
                                                             static_cast<int>(frame.size()), std625, 64));
    // The last line without its timing reference.
    std::vector<unsigned> broken = symbols;
    broken[1728 * 624 + 3] = 0x200;
    frame = SdiPackSymbols(broken, 10);
    EXPECT_EQ(NURVO_E_OUT_OF_SYNC, HdSdiUtil::CheckFrameSync(reinterpret_cast<const unsigned char*>(frame.data()),
                                                             static_cast<int>(frame.size()), std625, 64));
}

} // namespace
