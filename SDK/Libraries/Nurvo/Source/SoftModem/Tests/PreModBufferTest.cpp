// The buffer of a modulator input path: records, balance and the load the
// application sees.
#include "Modulation/ModPars.h"
#include "SoftModem/PckIqFormat.h"
#include "SoftModem/PreModBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// DVB-T with the kit's 16-bit I/Q output.
void SetDvbt(ModPars& m)
{
    KyDvbTPars t;
    ASSERT_EQ(NURVO_OK, m.SetModControl(9, -1, -1, -1, &t));
    ASSERT_EQ(NURVO_OK, m.SetTsRate(KyFraction(-1, 1)));
    RvModulatorPars* block = m.pRvPars();
    ASSERT_NE(block, nullptr);
    static_cast<RvCommonPars*>(block->params)->output_format = RV_OUT_IQ16;
}
} // namespace

TEST(PreModBuffer, InputBytesPerOutputByteFollowTheKitAndThePacking)
{
    ModPars m;
    SetDvbt(m);
    PreModBuffer b;
    const KyFraction packing = PckIqFormat::Get(7)->PackingRatio();
    ASSERT_EQ(b.Init(&m, 0, packing), NURVO_OK);
    EXPECT_TRUE(b.BalanceOn());
    RvFrac r{};
    ASSERT_EQ(dvbmd_get_output_ratio(m.pRvPars()->modulator, 0, m.pRvPars(), &r), 0);
    // Bytes per sample over 4 bytes per sample.
    EXPECT_TRUE(b.InPerKitByte() == KyFraction(r.den, r.num * 4));
    EXPECT_TRUE(b.InPerOutByte() == b.InPerKitByte() * packing);
    EXPECT_EQ(b.Init(nullptr, 0, packing), NURVO_E_INVALID_ARG);
}

TEST(PreModBuffer, BalanceAndReportedLoad)
{
    ModPars m;
    SetDvbt(m);
    PreModBuffer b;
    ASSERT_EQ(b.Init(&m, 0, KyFraction(1, 1)), NURVO_OK);
    ASSERT_EQ(b.AllocateBuffers(1 << 16), NURVO_OK);
    int load = -1;
    b.UpdateBalancePreModWritten(10000);
    ASSERT_EQ(b.GetFifoLoad(load, 0.0), NURVO_OK);
    EXPECT_EQ(load, 0) << "idle";
    b.TxIdle2Hold();
    ASSERT_EQ(b.GetFifoLoad(load, 0.0), NURVO_OK);
    EXPECT_EQ(load, 10000);
    // The device took n bytes: the balance drops by n input bytes per output
    // byte; with those bytes still in the device the load stays.
    const int n = 4000;
    b.UpdateBalanceHwOut(n);
    b.CreateRefPt(n, nullptr);
    ASSERT_EQ(b.GetFifoLoad(load, 0.0), NURVO_OK);
    EXPECT_NEAR(load, 10000, 1);
    // Device drained: only the software part remains.
    b.CreateRefPt(0, nullptr);
    ASSERT_EQ(b.GetFifoLoad(load, 0.0), NURVO_OK);
    const double expected = 10000 - n * static_cast<double>(b.InPerOutByte());
    EXPECT_NEAR(load, expected, 1);
    // In send the nominal rate drains it; long after, 0 and never negative.
    b.TxHold2Send();
    ASSERT_EQ(b.GetFifoLoad(load, 1000.0), NURVO_OK);
    EXPECT_EQ(load, 0);
    b.TxSend2Hold(0);
    ASSERT_EQ(b.GetFifoLoad(load, 1000.0), NURVO_OK);
    EXPECT_NEAR(load, expected, 1);
}

TEST(PreModBuffer, RecordsUpToTheLargestTakenPayload)
{
    ModPars m;
    KyAtsc3StltpPars stltp;
    ASSERT_EQ(NURVO_OK, m.SetModControl(72, -1, -1, -1, &stltp));
    PreModBuffer b;
    b.Init(&m, 0, KyFraction(1, 1));   // the kit may not rate this stream
    EXPECT_TRUE(b.UsesRecords());
    EXPECT_FALSE(b.BalanceOn());
    ASSERT_EQ(b.AllocateBuffers(1 << 18), NURVO_OK);
    std::vector<uint8_t> payload(65535, 0x5A);
    EXPECT_EQ(b.Write(payload.data(), 65505), NURVO_E_INVALID_SIZE);
    EXPECT_EQ(b.WritePacket(payload.data(), 65535, KyFraction(1, 2)), NURVO_E_INVALID_SIZE);
    EXPECT_EQ(b.Fifo().GetLoad(), 0) << "nothing of a refused record is written";
    ASSERT_EQ(b.WritePacket(payload.data(), 65504, KyFraction(3, 4)), NURVO_OK);
    EXPECT_EQ(b.Fifo().GetLoad(), 32 + 65504);
    uint8_t header[32];
    ASSERT_EQ(b.Fifo().Peek(header, 32), NURVO_OK);
    EXPECT_EQ(header[0], 'D');
    EXPECT_EQ(header[1], 'P');
    uint16_t len;
    long long num, den;
    std::memcpy(&len, header + 2, 2);
    std::memcpy(&num, header + 16, 8);
    std::memcpy(&den, header + 24, 8);
    EXPECT_EQ(len, 65504);
    EXPECT_EQ(num, 3);
    EXPECT_EQ(den, 4);
    // Balance off: the load is the ring's, and balance updates change nothing.
    b.TxIdle2Hold();
    b.UpdateBalancePreModWritten(1000);
    b.CreateRefPt(5000, nullptr);
    int load = 0;
    ASSERT_EQ(b.GetFifoLoad(load, 0.0), NURVO_OK);
    EXPECT_EQ(load, 32 + 65504);

    ModPars t;
    SetDvbt(t);
    PreModBuffer ts;
    ASSERT_EQ(ts.Init(&t, 0, KyFraction(1, 1)), NURVO_OK);
    EXPECT_EQ(ts.WritePacket(payload.data(), 10, KyFraction(0, 1)), NURVO_E_NOT_SUPPORTED);
}
