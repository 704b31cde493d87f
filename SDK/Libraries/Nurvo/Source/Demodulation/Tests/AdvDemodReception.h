// The advanced demodulator's virtual attachment on both platforms: the
// samples its read callback hands out, the card whose demodulator port allows
// host demodulation, and a DVB-T reception from samples to packets.
#ifndef NURVO_DEMODULATION_TESTS_ADVDEMODRECEPTION_H
#define NURVO_DEMODULATION_TESTS_ADVDEMODRECEPTION_H

#include "Nurvo.h"
#include "AdvDemodSink.h"
#include "KitDvbtWaveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Samples handed to the demodulator once it receives, then silence.
struct AdvDemodSource
{
    std::mutex lock;
    std::vector<unsigned char> bytes;
    size_t at = 0;
    bool ready = false;
    void Start()
    {
        std::lock_guard<std::mutex> hold(lock);
        ready = true;
    }
    static void Read(void* opaque, unsigned char* buffer, int size, int& numRead)
    {
        auto& self = *static_cast<AdvDemodSource*>(opaque);
        std::lock_guard<std::mutex> hold(self.lock);
        const size_t n = self.ready ? std::min(static_cast<size_t>(size), self.bytes.size() - self.at) : 0;
        std::copy(self.bytes.begin() + static_cast<long>(self.at), self.bytes.begin() + static_cast<long>(self.at + n),
                  buffer);
        self.at += n;
        numRead = static_cast<int>(n);
    }
};

// A classic card with one demodulator port that allows host demodulation.
inline std::string AdvDemodCard()
{
    return "[card]\nname = orbadv\nfamily = orb\ntype-number = 2139\nsub-type = 0\nserial = 4702139000012\n"
           "firmware-version = 3\nfirmware-variant = 0\ndriver-version = 4.28.0.170\n"
           "pci-ids = 0xD85B 0x1A0E 0x1A0E 0x085B\npci-location = 9 0\nref-clock = 54000000\n"
           "property = DMA_READ_UP_TO_LAST_BYTE 1\nproperty = REF_CLK_SUPPORTS_CNT 1\n"
           "property = REF_CLK_WIDTH 54\n"
           "[port 1]\ncaps = INPUT DEMOD RX_ADV_BASIC RX_DVBT RX_QAMA\nio-config = IODIR INPUT INPUT\n"
           "property = REGISTERS_RX 0x1000\n";
}

inline KyStreamSelPars AdvDemodSelection(long long id, KyStreamType type)
{
    KyStreamSelPars selection{};
    selection.m_Id = id;
    selection.m_StreamType = type;
    for (int& word : selection.m_Words)
        word = 0;
    return selection;
}

// Samples of the kit's DVB-T modulator through the read callback of the
// demodulator that attach() attaches virtually to the card of AdvDemodCard:
// the transmitted packets come out from some packet on, with rising time
// stamps, an output rate and constellations.
inline void CheckDvbtReception(KyAdvDemod& demod, AdvDemodSource& source, const std::function<void()>& attach)
{
    KitDvbtWaveform waveform(1);
    const std::vector<unsigned char> ts = KitTsPackets(8 * 400, 0);
    waveform.Modulate(0, ts.data(), ts.size());
    source.bytes = waveform.bytes;
    attach();
    if (::testing::Test::HasFatalFailure())
        return;

    AdvDemodSink sink;
    ASSERT_EQ(NURVO_OK, demod.RegisterCallback(&AdvDemodSink::Stream, &sink));
    ASSERT_EQ(NURVO_OK, demod.RegisterCallback(&AdvDemodSink::Rate, &sink));
    ASSERT_EQ(NURVO_OK, demod.RegisterCallback(&AdvDemodSink::Measurement, &sink));
    KyDemodPars dvbt;
    ASSERT_EQ(NURVO_OK, dvbt.SetModType(NURVO_MOD_DVBT));
    // 8 MHz; the rest detected.
    *dvbt.DvbT() = KyDemodParsDvbT{15, 4, 0xF0, 0xF00, 0xF000, 0xF0000};
    ASSERT_EQ(NURVO_OK, demod.SetDemodControl(&dvbt));
    KyDemodPars current;
    ASSERT_EQ(NURVO_OK, demod.GetDemodControl(&current));
    EXPECT_EQ(NURVO_MOD_DVBT, current.GetModType());
    ASSERT_EQ(NURVO_OK, demod.OpenStream(AdvDemodSelection(5, STREAM_DVBT)));
    ASSERT_EQ(NURVO_OK, demod.OpenStream(AdvDemodSelection(6, STREAM_CONSTELLATION)));
    std::vector<KyStreamSelPars> open;
    ASSERT_EQ(NURVO_OK, demod.GetStreamSelection(open));
    ASSERT_EQ(2u, open.size());
    ASSERT_EQ(NURVO_OK, demod.SetRxControl(1));
    source.Start();

    ASSERT_TRUE(sink.WaitFor(150 * 1504));
    ASSERT_EQ(NURVO_OK, demod.SetRxControl(0));
    int rate = 0;
    EXPECT_EQ(NURVO_OK, demod.GetTsRateBps(5, rate));
    EXPECT_GT(rate, 0);
    std::lock_guard<std::mutex> hold(sink.lock);
    // The stream is the transmitted one from some packet on.
    const auto start = std::search(ts.begin(), ts.end(), sink.ts.begin(), sink.ts.begin() + 1504);
    ASSERT_NE(ts.end(), start);
    ASSERT_LE(sink.ts.size(), static_cast<size_t>(ts.end() - start));
    EXPECT_TRUE(std::equal(sink.ts.begin(), sink.ts.end(), start));
    // Stamps of the 54 MHz clock that never go back.
    EXPECT_TRUE(std::is_sorted(sink.stamps.begin(), sink.stamps.end()));
    EXPECT_GT(sink.rate, 0);
    EXPECT_EQ(6, sink.measuredStream);
    EXPECT_GT(sink.points, 0);
}

#endif // NURVO_DEMODULATION_TESTS_ADVDEMODRECEPTION_H
