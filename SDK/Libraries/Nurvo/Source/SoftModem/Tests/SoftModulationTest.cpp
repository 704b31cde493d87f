// The software modulation engine, its device side on a test modulator
// control: frames reach the device whole and demodulate to what was written.
#include "Hal/IModControl.h"
#include "Modulation/ModPars.h"
#include "SoftModulationTestAccess.h"
#include "StubDevice.h"
#include "Xp/XpUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
// A device that keeps what it was given; its FIFO holds what was written
// until it sends, and then empties at once.
class SinkControl : public IModControl
{
public:
    // Appends the bytes and notes the length of the call, so a test can check both the content and
    // the size of each write. The third argument is ignored, so no count is reported back through
    // it.
    NURVO_RESULT Write(char* data, int length, int*) override
    {
        std::lock_guard<std::mutex> l(m_Lock);
        m_Bytes.insert(m_Bytes.end(), data, data + length);
        m_Writes.push_back(length);
        return NURVO_OK;
    }
    NURVO_RESULT SetTxControl(int state, int rate) override
    {
        std::lock_guard<std::mutex> l(m_Lock);
        m_States.push_back(state);
        m_Rate = rate;
        return NURVO_OK;
    }
    NURVO_RESULT GetTxFifoLoad(int& load) override
    {
        std::lock_guard<std::mutex> l(m_Lock);
        // Only the last state decides: in state 3 everything written so far counts as sent, and
        // the load below comes out as 0. In any other state m_Sent stays put, so the load grows
        // with each write.
        if (!m_States.empty() && m_States.back() == 3)
            m_Sent = m_Bytes.size();
        load = static_cast<int>(m_Bytes.size() - m_Sent);
        return NURVO_OK;
    }
    NURVO_RESULT GetTxFlags(int& flags, int& latched) override
    {
        flags = latched = 0;
        return NURVO_OK;
    }
    NURVO_RESULT ClearTxFlags(int) override { return NURVO_OK; }
    // Names the five operations overridden above; the list and the overrides have to be kept in
    // step.
    uint64_t OverriddenOps() const override
    {
        return ModControlOps({ModControlOp::Write, ModControlOp::SetTxControl, ModControlOp::GetTxFifoLoad,
                              ModControlOp::GetTxFlags, ModControlOp::ClearTxFlags});
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> l(m_Lock);
        return m_Bytes.size();
    }
    std::vector<int> States()
    {
        std::lock_guard<std::mutex> l(m_Lock);
        return m_States;
    }

    // Guards the members below, since the engine's threads write while the test polls through
    // Size() and States().
    std::mutex m_Lock;
    std::vector<uint8_t> m_Bytes;
    std::vector<int> m_Writes;
    std::vector<int> m_States;
    int m_Rate = 0;
    // How much of m_Bytes counts as sent. The bytes themselves are kept for the check at the end,
    // so the load is a difference and not the size of the vector.
    size_t m_Sent = 0;
};

class ZeroClockDevice : public StubDevice
{
};

// A failed ASSERT returns from this helper only; the calling test is marked as failed but runs on.
void SetDvbtPars(ModPars& m)
{
    KyDvbTPars t;
    ASSERT_EQ(NURVO_OK, m.SetModControl(9, -1, -1, -1, &t));
    m.m_SuppIqPacking = 0x20;   // 16-bit frames, Q first
    m.m_BusBandwidthMbps = -1;
    RvModulatorPars* block = m.pRvPars();
    ASSERT_NE(block, nullptr);
    // The kit has to deliver 16-bit pairs, because the first test reads the frames back as shorts
    // and hands them to the demodulator unchanged.
    static_cast<RvCommonPars*>(block->params)->output_format = RV_OUT_IQ16;
}

// Builds 188-byte packets that start with 0x47, the rest filled from a generator with a fixed
// seed. The same call gives the same bytes on each run, so output can be compared with input byte
// for byte.
std::vector<uint8_t> TsStream(int packets)
{
    std::vector<uint8_t> ts(static_cast<size_t>(packets) * 188);
    unsigned x = 7;
    for (size_t i = 0; i < ts.size(); ++i)
    {
        x = x * 1103515245u + 12345u;
        ts[i] = i % 188 == 0 ? 0x47 : static_cast<uint8_t>(x >> 16);
    }
    return ts;
}

// Waits (up to about 20 s) for a condition that the engine's threads make
// true.
template <typename F> bool WaitUntil(F cond)
{
    for (int i = 0; i < 2000 && !cond(); ++i)
        XpUtil::Sleep(10);
    // The condition is evaluated once more here even when it has just ended the loop, so it must
    // stay true once reached and bear repeated calls.
    return cond();
}

// Payload callback of the demodulator: ctx is the vector given at its init, which therefore has to
// outlive the demodulator. Blocks are appended in the order they arrive.
void OnPayload(void* ctx, int, unsigned, const unsigned char* data, int length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(ctx);
    out->insert(out->end(), data, data + length);
}
} // namespace

TEST(SoftModulation, WritesReachTheDeviceAsWholeFramesAndDemodulate)
{
    ModPars m;
    SetDvbtPars(m);
    SinkControl control;
    ZeroClockDevice* device = new ZeroClockDevice;
    SoftModulation engine;
    SoftModulationTestAccess a(engine);
    ASSERT_EQ(engine.SwmInit(device, nullptr, &control, &m, false, 8 << 20, 4 << 20), NURVO_OK);
    EXPECT_EQ(a.RefClkFreq(), 54000000u) << "a device clock of 0 Hz is not divided by";
    // A chunk is two device frames of 8176 bytes, and a transfer is 32 chunks: 32 * 16352 =
    // 523264.
    EXPECT_EQ(a.ChunkSize(), 16352);
    EXPECT_EQ(a.TransferSize(), 523264);
    EXPECT_EQ(control.States(), std::vector<int>{1});

    const std::vector<uint8_t> ts = TsStream(8 * 400);
    // There is one channel, so only index 0 is valid. A refused write must leave nothing behind,
    // or the stream compared at the end would be shifted by its 10 bytes.
    EXPECT_EQ(engine.SwmWriteToPreMod(ts.data(), 10, -1), NURVO_E_NUM_CHAN);
    EXPECT_EQ(engine.SwmWriteToPreMod(ts.data(), 10, 1), NURVO_E_NUM_CHAN);
    ASSERT_EQ(engine.SwmWriteToPreMod(ts.data(), static_cast<int>(ts.size()), 0), NURVO_OK);
    ASSERT_EQ(engine.SwmTxIdle2Hold(), NURVO_OK);
    EXPECT_EQ(control.States(), (std::vector<int>{1, 2}));

    // Everything the kit has completed in whole chunks goes to the device.
    ASSERT_TRUE(WaitUntil([&] { return control.Size() >= 16352u * 50; }));
    ASSERT_EQ(engine.SwmTxHold2Send(), NURVO_OK);
    EXPECT_EQ(control.States().back(), 3);
    EXPECT_GT(control.m_Rate, 0);
    // Sending empties the device: all input is modulated and every whole
    // chunk copied.
    ASSERT_TRUE(WaitUntil([&] {
        int preMod, out, dev, limit;
        engine.GetSwmBufLoadsRaw(preMod, out, dev, limit);
        return preMod == 0 && a.OFifo().GetLoad() < 16352;
    }));
    engine.SwmTxSend2Hold();
    engine.SwmTxHold2Idle();
    EXPECT_EQ(control.States().back(), 1);

    std::vector<uint8_t> dev = control.m_Bytes;
    // A frame is a 16-byte header and 2040 pairs of two shorts: 16 + 2040 * 4 = 8176.
    ASSERT_EQ(dev.size() % 8176, 0u);
    for (int w : control.m_Writes)
        EXPECT_EQ(w % 16352, 0);
    // Unpack: each frame's header and its pairs as the kit made them.
    std::vector<short> iq;
    for (size_t f = 0; f < dev.size(); f += 8176)
    {
        uint32_t marker, word1;
        // Copying the header words avoids reading a byte buffer through a uint32_t pointer; they
        // are taken in the byte order of the host.
        std::memcpy(&marker, &dev[f], 4);
        std::memcpy(&word1, &dev[f + 4], 4);
        ASSERT_EQ(marker, 0x789A8765u);
        // The high half is the number of pairs in the frame, the low half equals the byte offset
        // at which the pairs start.
        ASSERT_EQ(word1, 2040u * 65536 + 16);
        const short* p = reinterpret_cast<const short*>(&dev[f + 16]);
        iq.insert(iq.end(), p, p + 2040 * 2);
    }
    std::vector<uint8_t> out;
    // The demodulator gets the modulator and parameter block that the engine was set up with, so
    // both sides agree on the signal.
    RvLoopDemod* dm = dvbmd_loop_demod_init(m.pRvPars()->modulator, m.pRvPars(), &OnPayload, &out);
    ASSERT_NE(dm, nullptr);
    // The length is counted in pairs, hence half the number of shorts.
    dvbmd_loop_demod_write(dm, iq.data(), static_cast<int>(iq.size() / 2));
    RvLoopStats st{};
    // The statistics have to be fetched before the demodulator is ended on the next line.
    dvbmd_loop_demod_stats(dm, &st);
    dvbmd_loop_demod_end(dm);
    EXPECT_EQ(st.frames_bad, 0);
    // All but the kit frames still held in the kit, the staging buffer and
    // the last part chunk.
    EXPECT_GE(st.frames_ok, 395);
    // This must hold before the comparison, which walks the whole of out and would otherwise run
    // past the end of ts. A shorter out is fine: it only has to be a prefix of the input.
    ASSERT_LE(out.size(), ts.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), ts.begin()));
    device->Release();
}

TEST(SoftModulation, SendNeedsLoadAndUnderRunsLatch)
{
    ModPars m;
    SetDvbtPars(m);
    SinkControl control;
    SoftModulation engine;
    SoftModulationTestAccess a(engine);
    ASSERT_EQ(engine.SwmInit(nullptr, nullptr, &control, &m, false, 8 << 20, 4 << 20), NURVO_OK);
    ASSERT_EQ(engine.SwmTxIdle2Hold(), NURVO_OK);
    // Nothing has been written yet, so the change to send is refused and the device must not be
    // given state 3.
    EXPECT_EQ(engine.SwmTxHold2Send(), NURVO_E_INSUF_LOAD);
    EXPECT_EQ(control.States().back(), 2) << "the device stays in hold";

    // Enough for the send threshold, then the writer stops: the buffers run
    // dry while sending.
    const std::vector<uint8_t> ts = TsStream(8 * 100);
    ASSERT_EQ(engine.SwmWriteToPreMod(ts.data(), static_cast<int>(ts.size()), 0), NURVO_OK);
    ASSERT_EQ(engine.SwmTxHold2Send(), NURVO_OK);
    int status = 0, latched = 0;
    ASSERT_TRUE(WaitUntil([&] {
        engine.SwmGetFlags(status, latched);
        // Both bits of 0x102 are required. As they are latched, they may have been raised at
        // different moments.
        return (latched & 0x102) == 0x102;
    }));
    engine.SwmTxSend2Hold();
    engine.SwmGetFlags(status, latched);
    EXPECT_EQ(status, 0) << "outside send";
    EXPECT_EQ(latched & 0x102, 0x102) << "latched until cleared";
    // The mask covers the two bits awaited above and also 0x200, so that latched can be compared
    // with plain 0 afterwards.
    engine.SwmClearFlags(0x302);
    engine.SwmGetFlags(status, latched);
    EXPECT_EQ(latched, 0);
    engine.SwmTxHold2Idle();
}

TEST(SoftModulation, RefusesWhatItCannotDo)
{
    SinkControl control;
    SoftModulation engine;
    EXPECT_EQ(engine.SwmInit(nullptr, nullptr, &control, nullptr, false, 1 << 20, 1 << 20), NURVO_E_INVALID_ARG);
    // SFN on its own time line needs the device's GPS time.
    ModPars m;
    SetDvbtPars(m);
    ASSERT_EQ(m.SetSfnControl(1, 0), NURVO_OK);
    EXPECT_EQ(engine.SwmInit(nullptr, nullptr, &control, &m, false, 1 << 20, 1 << 20), NURVO_E_NOT_SUPPORTED);
    int load = 0;
    // Both inits were refused, so the engine has no channels and even index 0 is out of range.
    EXPECT_EQ(engine.SwmGetFifoLoad(load, 0), NURVO_E_NUM_CHAN);
    // Starts at -1 so that the 0 expected below proves the call has written it.
    int delay = -1;
    EXPECT_EQ(engine.GetSfnModDelay(delay), NURVO_OK);
    EXPECT_EQ(delay, 0);
}

TEST(SoftModulation, ChannelSimulatorSettings)
{
    // One row of settings with the result expected from them. With noise at 20 dB, signal and
    // noise powers of 100 and 1 add up to 101; scaling the sum to 1 gives a gain of sqrt(100/101),
    // about 0.995, and the expected SNR is 10 * log10(101), about 20.04 dB. An attenuation of 6 dB
    // gives 10^(-6/20), about 0.501.
    struct Case
    {
        const char* what;
        bool atten;
        double attenDb;
        bool model;
        bool noise;
        double snr;
        size_t paths;
        double gain;
        double expectedSnr;
    } cases[] = {
        {"neither: the kit keeps its defaults", false, 0, false, false, 0, 0, 0, 100.0},
        {"attenuation 6 dB", true, 6.0, false, false, 0, 1, std::pow(10.0, -0.3), 100.0},
        {"noise at 20 dB", false, 0, true, true, 20.0, 1, std::pow(10.0, -(10 * std::log10(101.0) - 20) / 20),
         10 * std::log10(101.0)},
    };
    for (const Case& c : cases)
    {
        // Names the row in any failure message, including those raised inside SetDvbtPars.
        SCOPED_TRACE(c.what);
        ModPars m;
        SetDvbtPars(m);
        if (c.atten)
        {
            ASSERT_EQ(m.SetChannelAttenuation(true, c.attenDb), NURVO_OK);
        }
        if (c.model)
        {
            KyCmPars cm;
            cm.m_NoiseEnable = c.noise;
            cm.m_Snr = c.snr;
            ASSERT_EQ(m.SetChannelModelling(true, cm, 0), NURVO_OK);
        }
        SoftModulation engine;
        SoftModulationTestAccess a(engine);
        a.InitRvPaths(&m, nullptr);
        EXPECT_EQ(a.SimPaths().size(), c.paths);
        // The row without attenuation or modelling expects no path at all, so there is no first
        // element to look at.
        if (c.paths > 0)
        {
            EXPECT_NEAR(a.SimPaths()[0].gain, c.gain, 1e-6);
            EXPECT_EQ(a.SimPaths()[0].delay, 0);
        }
        EXPECT_NEAR(a.SimSnr(), c.expectedSnr, 1e-4);
        a.DetachKit();
    }
}
