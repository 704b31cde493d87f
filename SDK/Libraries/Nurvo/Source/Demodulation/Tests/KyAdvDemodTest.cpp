// The advanced demodulator's virtual attachment: samples of the kit's DVB-T
// modulator fed through the read callback come out as a transport stream
// and as constellation measurements through the callbacks; the calls a
// virtual attachment has no port for; detach against calls in progress.
#include "Demodulation/AdvDemod.h"
#include "AdvDemodReception.h"

#include "DefaultCards.h"
#include "Signals/EmuSignalFiles.h"
#include "EmulationFixture.h"
#include "PeerProgram.h"
#include "TestStreamCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class KyAdvDemodTest : public EmulationFixture
{
protected:
    void AttachVirtually()
    {
        WriteCards(AdvDemodCard());
        ASSERT_EQ(NURVO_OK, m_Device.AttachToType(2139));
        ASSERT_EQ(NURVO_OK, m_Demod.AttachVirtual(&m_Device, &AdvDemodSource::Read, &m_Source));
    }
    void TearDown() override
    {
        m_Demod.Detach(0);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    KyDevice m_Device;
    KyAdvDemod m_Demod;
    AdvDemodSource m_Source;
};

TEST(KyAdvDemodTime, SecondsBecomeTicksOfThe54MHzClock)
{
    const struct
    {
        long long m_Num;
        long long m_Den;
        long long m_Ticks;
    } cases[] = {
        {3, 2, 81000000},                        // one and a half seconds
        {-1, 1, 0},                              // no time
        {0, 1, 0},
        {7, 3, 126000000},                       // 2 1/3 s exactly
        {1, 1000000000, 0},                      // one nanosecond, below a tick
        {37, 1000000000, 1},                     // 37 ns: 1.998 ticks, truncated
        {86400LL * 365 * 100, 1, 86400LL * 365 * 100 * 54000000},   // a century without overflow
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Ticks, AdvDemod::Ticks54MHz(KyFractionInt64{c.m_Num, c.m_Den})) << c.m_Num << "/" << c.m_Den;
}

TEST_F(KyAdvDemodTest, VirtualAttachNeedsAnAttachedDeviceWithHostDemodulation)
{
    KyDevice detached;
    EXPECT_EQ(NURVO_E_DEVICE, m_Demod.AttachVirtual(nullptr, &AdvDemodSource::Read, &m_Source));
    EXPECT_EQ(NURVO_E_DEVICE, m_Demod.AttachVirtual(&detached, &AdvDemodSource::Read, &m_Source));
    // The default cards offer no host demodulation.
    KyDevice plain;
    ASSERT_EQ(NURVO_OK, plain.AttachToSerial(Orb0Serial));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Demod.AttachVirtual(&plain, &AdvDemodSource::Read, &m_Source));
    KyHwFuncDesc desc;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Demod.GetDescriptor(desc));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Demod.Detach(0));
    plain.Detach();
}

TEST_F(KyAdvDemodTest, VirtualAttachmentDescribesTheDevicesDemodulation)
{
    AttachVirtually();
    EXPECT_EQ(NURVO_E_ATTACHED, m_Demod.AttachVirtual(&m_Device, &AdvDemodSource::Read, &m_Source));
    KyHwFuncDesc desc;
    ASSERT_EQ(NURVO_OK, m_Demod.GetDescriptor(desc));
    EXPECT_EQ(2, desc.m_ChanType);
    EXPECT_EQ(m_Device.m_DvcDesc.m_Serial, desc.m_DvcDesc.m_Serial);
    // The port's receive capabilities that host demodulation uses; not its
    // direction or its QAM annex A.
    KyCaps expected;
    for (int cap : {89, 39, 200})
        expected = expected | KyCaps(cap);
    EXPECT_TRUE(desc.m_Flags == expected);
}

TEST_F(KyAdvDemodTest, PortOperationsAreRefusedOnAVirtualAttachment)
{
    AttachVirtually();
    KyDemodPars dvbt;
    ASSERT_EQ(NURVO_OK, dvbt.SetModType(NURVO_MOD_DVBT));
    long long frequency = 0;
    int value = 0, subValue = 0;
    long long par0 = 0, par1 = 0;
    const NURVO_RESULT results[] = {
        m_Demod.Tune(474000000, NURVO_MOD_DVBT, -1, -1, -1),
        m_Demod.Tune(474000000, &dvbt),
        m_Demod.GetTunerFrequency(frequency),
        m_Demod.LedControl(5),
        m_Demod.SetAntPower(1),
        m_Demod.GetIoConfig(0, value),
        m_Demod.GetIoConfig(0, value, subValue),
        m_Demod.GetIoConfig(0, value, subValue, par0),
        m_Demod.GetIoConfig(0, value, subValue, par0, par1),
        m_Demod.SetIoConfig(0, 21),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i)
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, results[i]) << i;
    // A QAM set: the card's port offers it, but not the virtual attachment.
    KyDemodPars qam;
    ASSERT_EQ(NURVO_OK, qam.SetModType(NURVO_MOD_QAM64));
    qam.Qam()->m_Annex = 2;
    qam.Qam()->m_SymRate = 6900000;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, m_Demod.SetDemodControl(&qam));
    EXPECT_EQ(NURVO_E_INVALID_MODE, m_Demod.Reset(2));
}

TEST_F(KyAdvDemodTest, StreamCallbacksTakeOneKindAtATime)
{
    AttachVirtually();
    AdvDemodSink sink;
    ASSERT_EQ(NURVO_OK, m_Demod.RegisterCallback(&AdvDemodSink::Stream, &sink));
    EXPECT_EQ(NURVO_E_IN_USE, m_Demod.RegisterCallback(&AdvDemodSink::Plain, &sink));
    ASSERT_EQ(NURVO_OK, m_Demod.RegisterCallback(static_cast<KyAdvDemod::StreamTimeFunc>(nullptr), nullptr));
    ASSERT_EQ(NURVO_OK, m_Demod.RegisterCallback(&AdvDemodSink::Plain, &sink));
    EXPECT_EQ(NURVO_E_IN_USE, m_Demod.RegisterCallback(&AdvDemodSink::Stream, &sink));
}

TEST_F(KyAdvDemodTest, OneStatisticByItsKind)
{
    AttachVirtually();
    bool locked = true;
    int count = 0;
    double level = 0;
    EXPECT_EQ(NURVO_OK, m_Demod.GetStatistic(512, locked));
    EXPECT_FALSE(locked);
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Demod.GetStatistic(512, count));
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Demod.GetStatistic(9999, count));
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Demod.GetStatistic(512, level));
    // Not demodulating: the error rate has no value to give.
    double ber = -1.0;
    EXPECT_NE(NURVO_OK, m_Demod.GetStatistic(260, ber));
    EXPECT_EQ(-1.0, ber);
}

TEST_F(KyAdvDemodTest, DvbtSamplesComeOutAsStreamAndConstellation)
{
    CheckDvbtReception(m_Demod, m_Source, [this] { AttachVirtually(); });
}

TEST_F(KyAdvDemodTest, DetachWaitsForACallInProgress)
{
    AttachVirtually();
    // A call in progress holds the detach lock: the detach gives up and
    // leaves everything attached.
    ASSERT_EQ(NURVO_OK, m_Demod.DetachLock());
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Demod.Detach(0));
    int control = -1;
    EXPECT_EQ(NURVO_OK, m_Demod.GetRxControl(control));
    ASSERT_EQ(NURVO_OK, m_Demod.DetachUnlock());
    ASSERT_EQ(NURVO_OK, m_Demod.Detach(0));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Demod.GetRxControl(control));
    KyStatistic statistic(512);
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, m_Demod.GetStatistics(1, &statistic));
    // And it can attach again.
    EXPECT_EQ(NURVO_OK, m_Demod.AttachVirtual(&m_Device, &AdvDemodSource::Read, &m_Source));
}

TEST_F(KyAdvDemodTest, DemodulatorCardsIqFileThroughTheReadCallback)
{
    // The I/Q port's signal of /dev/Orb4 (DVB-T, 8 MHz), from its file in
    // the emulation directory.
    KyDevice card;
    ASSERT_EQ(NURVO_OK, card.AttachToSerial(Orb4Serial));
    const std::string path = PathOf("orb2126-port1.iq");
    std::string error;
    ASSERT_TRUE(EmuSignalFiles::WriteIfMissing("dvbt", path, error)) << error;
    m_Source.bytes = ReadBytes(path);
    ASSERT_FALSE(m_Source.bytes.empty());
    ASSERT_EQ(NURVO_OK, m_Demod.AttachVirtual(&card, &AdvDemodSource::Read, &m_Source));
    KyHwFuncDesc desc;
    ASSERT_EQ(NURVO_OK, m_Demod.GetDescriptor(desc));
    EXPECT_EQ(Orb4Serial, desc.m_DvcDesc.m_Serial);

    AdvDemodSink sink;
    ASSERT_EQ(NURVO_OK, m_Demod.RegisterCallback(&AdvDemodSink::Stream, &sink));
    ASSERT_EQ(NURVO_OK, m_Demod.RegisterCallback(&AdvDemodSink::Measurement, &sink));
    KyDemodPars dvbt;
    ASSERT_EQ(NURVO_OK, dvbt.SetModType(NURVO_MOD_DVBT));
    *dvbt.DvbT() = KyDemodParsDvbT{15, 4, 0xF0, 0xF00, 0xF000, 0xF0000};
    ASSERT_EQ(NURVO_OK, m_Demod.SetDemodControl(&dvbt));
    ASSERT_EQ(NURVO_OK, m_Demod.OpenStream(AdvDemodSelection(1, STREAM_DVBT)));
    ASSERT_EQ(NURVO_OK, m_Demod.OpenStream(AdvDemodSelection(2, STREAM_CONSTELLATION)));
    ASSERT_EQ(NURVO_OK, m_Demod.SetRxControl(1));
    m_Source.Start();
    ASSERT_TRUE(sink.WaitFor(300 * 188));
    ASSERT_EQ(NURVO_OK, m_Demod.SetRxControl(0));

    {
        std::lock_guard<std::mutex> hold(sink.lock);
        // The card's test stream: PID 0x0100, payload bytes and continuity
        // counter counting.
        int last = -1;
        for (size_t at = 0; at + 188 <= sink.ts.size(); at += 188)
            ASSERT_EQ("", TestStreamPacketFault(&sink.ts[at], last)) << at;
        EXPECT_EQ(2, sink.measuredStream);
        EXPECT_GT(sink.points, 0);
    }
    // Not under the sink's lock: the detach waits for the demodulation
    // thread, which may still be in a callback that takes it.
    m_Demod.Detach(0);
    card.Detach();
}
