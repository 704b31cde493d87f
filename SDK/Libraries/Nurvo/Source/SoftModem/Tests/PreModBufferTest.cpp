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

TEST(PreModBuffer, IsdbtStreamReMultiplexedIntoTheFifo)
{
    KyIsdbtPars rec;
    rec.m_ParXtra0 = 0x1612D;
    rec.m_DoMux = true;
    rec.m_FilledOut = true;
    rec.m_BType = 0;
    rec.m_Mode = 3;
    rec.m_Guard = 2;
    rec.m_PartialRx = 0;
    rec.m_Emergency = 0;
    rec.m_IipPid = 0x1FF0;
    rec.m_LayerOther = 1;
    rec.m_LayerPars[0] = {13, 3, 2, 2, 0};
    rec.m_LayerPars[1] = {0, 0, 0, 0, 0};
    rec.m_LayerPars[2] = {0, 0, 0, 0, 0};
    ModPars m;
    ASSERT_EQ(NURVO_OK, m.SetModControl(NURVO_MOD_ISDBT, rec.m_ParXtra0, -1, -1, &rec));
    RvModulatorPars* block = m.pRvPars();
    ASSERT_NE(block, nullptr);
    static_cast<RvCommonPars*>(block->params)->output_format = RV_OUT_IQ16;

    PreModBuffer plain;
    KyIsdbtPars noMux = rec;
    noMux.m_DoMux = false;
    ModPars m204;
    ASSERT_EQ(NURVO_OK, m204.SetModControl(NURVO_MOD_ISDBT, noMux.m_ParXtra0, -1, -1, &noMux));
    static_cast<RvCommonPars*>(m204.pRvPars()->params)->output_format = RV_OUT_IQ16;
    ASSERT_EQ(NURVO_OK, plain.Init(&m204, 0, KyFraction(1, 1)));

    PreModBuffer b;
    ASSERT_EQ(NURVO_OK, b.Init(&m, 0, KyFraction(1, 1)));
    EXPECT_TRUE(b.Muxing());
    // 188 application bytes become 204 for the kit.
    EXPECT_TRUE(b.InPerKitByte() == plain.InPerKitByte() * KyFraction(188, 204));
    ASSERT_EQ(NURVO_OK, b.AllocateBuffers(2 * 4608 * 204 + 8192));

    // One frame and the next sync byte: one frame of 204-byte packets.
    std::vector<uint8_t> tsp(188, 0x11);
    tsp[0] = 0x47;
    tsp[1] = 0x01;
    tsp[2] = 0x00;
    tsp[3] = 0x10;
    for (int k = 0; k < 4608; ++k)
        ASSERT_EQ(NURVO_OK, b.Write(tsp.data(), 188));
    EXPECT_EQ(0, b.Fifo().GetLoad());
    ASSERT_EQ(NURVO_OK, b.Write(tsp.data(), 1));
    ASSERT_EQ(4608 * 204, b.Fifo().GetLoad());
    std::vector<uint8_t> first(204);
    ASSERT_EQ(NURVO_OK, b.Fifo().Peek(first.data(), 204));
    EXPECT_EQ(0x47, first[0]);
    EXPECT_EQ(0xA2, first[188]) << "first packet of the first frame";
    EXPECT_EQ(0x1F, first[189]) << "layer A";
    EXPECT_EQ(0x11, first[100]);
}
