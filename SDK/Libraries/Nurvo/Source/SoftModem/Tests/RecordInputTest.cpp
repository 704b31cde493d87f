// Inputs read as records or units: data packets, DRM AF packets, ISDB-S3
// units and GSE-Lite pulls.
#include "Modulation/ModPars.h"
#include "SoftModulationTestAccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// A kit of the loop-back waveform without packet synchronisation whose
// output is demodulated as it comes.
struct LoopKit
{
    // The buffer is cast to parameter structs, hence the alignment. pars.params and both callback
    // contexts point into this object, so it must not be copied or moved.
    alignas(8) unsigned char area[RV_PARAMS_MAX_SIZE] = {};
    RvModulatorPars pars{};
    RvState* kit = nullptr;
    RvLoopDemod* demod = nullptr;
    std::vector<uint8_t> received;

    LoopKit()
    {
        dvbmd_set_default_params(&dvbt_modulator, area);
        auto* p = reinterpret_cast<RvDvbtPars*>(area);
        p->c.input_format = RV_IN_NATIVE;
        p->c.output_format = RV_OUT_IQ16;
        pars.modulator = &dvbt_modulator;
        pars.params = area;
        pars.write_symbols = &LoopKit::Samples;
        pars.write_context = this;
        kit = dvbmd_modulate_init(&dvbt_modulator, &pars);
        demod = dvbmd_loop_demod_init(&dvbt_modulator, &pars, &LoopKit::Payload, this);
    }
    ~LoopKit()
    {
        // The modulator ends first because its output callback writes into demod.
        dvbmd_modulate_end(kit);
        dvbmd_loop_demod_end(demod);
    }
    static void Samples(void* ctx, const unsigned char* bytes, int length, const RvMetaData*)
    {
        LoopKit* k = static_cast<LoopKit*>(ctx);
        // One IQ16 sample is a pair of 16-bit values, so four bytes make one sample.
        dvbmd_loop_demod_write(k->demod, reinterpret_cast<const short*>(bytes), length / 4);
    }
    static void Payload(void* ctx, int, unsigned, const unsigned char* data, int length)
    {
        LoopKit* k = static_cast<LoopKit*>(ctx);
        k->received.insert(k->received.end(), data, data + length);
    }
};

void SetStltp(ModPars& m)
{
    KyAtsc3StltpPars p;
    // A failing ASSERT_EQ returns from this helper only; the calling test goes on.
    ASSERT_EQ(NURVO_OK, m.SetModControl(72, -1, -1, -1, &p));
}

std::vector<uint8_t> Payload(int n, int seed)
{
    std::vector<uint8_t> p(static_cast<size_t>(n));
    // The value wraps modulo 256 and the seed shifts the pattern, so neighbouring records differ.
    // Payload(20, 1) begins 1, 8, 15.
    for (int i = 0; i < n; ++i)
        p[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + seed);
    return p;
}
} // namespace

TEST(RecordInput, DataPacketsSkipGarbageAndSurviveTheRingEnd)
{
    ModPars m;
    SetStltp(m);
    LoopKit k;
    ASSERT_NE(k.kit, nullptr);
    SoftModulation engine;
    SoftModulationTestAccess a(engine);
    // Each record takes 32 + 1504 = 1536 bytes, so the 40 records pass through this 8192-byte ring
    // more than seven times and some must straddle its end.
    ASSERT_EQ(a.SetupRecordPath(&m, 8192, k.kit), NURVO_OK);
    ModFifo& f = a.PreMod().Fifo();
    std::vector<uint8_t> expected;
    int taken = 0;
    for (int r = 0; r < 40; ++r)
    {
        // True for r = 3, 10, 17, 24, 31 and 38, which gives the six garbage runs counted below.
        if (r % 7 == 3)
        {
            // Garbage, and a header whose payload is above the limit.
            uint8_t junk[40] = {'D', 'P', 0xFF, 0xFF};
            ASSERT_EQ(f.Write(junk, sizeof junk, 0), NURVO_OK);
        }
        const std::vector<uint8_t> p = Payload(1504, r);
        ASSERT_EQ(a.PreMod().WritePacket(p.data(), 1504, KyFraction(r, 1000)), NURVO_OK);
        expected.insert(expected.end(), p.begin(), p.end());
        int n;
        // Draining after each write keeps room in the ring for the next record.
        while ((n = a.ModDataPackets()) > 0)
            taken += n;
    }
    EXPECT_EQ(f.GetLoad(), 0);
    // The return values count consumed bytes, including record headers and skipped garbage: 61,440
    // + 240 = 61,680.
    EXPECT_EQ(taken, 40 * (32 + 1504) + 6 * 40);
    // All frames but those still in the kit's last block.
    ASSERT_GE(k.received.size(), 37u * 1504);
    EXPECT_TRUE(std::equal(k.received.begin(), k.received.end(), expected.begin()));
    // The kit belongs to k, whose destructor ends it, so the engine has to let go of it first.
    a.DetachKit();
}

TEST(RecordInput, DrmPacketsAndIsdbS3Units)
{
    ModPars m;
    SetStltp(m);
    LoopKit k;
    SoftModulation engine;
    SoftModulationTestAccess a(engine);
    ASSERT_EQ(a.SetupRecordPath(&m, 16384, k.kit), NURVO_OK);
    ModFifo& f = a.PreMod().Fifo();
    std::vector<uint8_t> expected;
    for (int r = 0; r < 12; ++r)
    {
        const std::vector<uint8_t> p = Payload(1504, r + 50);
        // Bytes 2 to 5 hold the payload length, most significant byte first: 0x05E0 is 1504.
        uint8_t hdr[10] = {'A', 'F', 0, 0, 0x05, 0xE0, 0, 0, 0, 'T'};
        // A false start: followed by the real header, its length bytes read 01 41 46 00, far too
        // large. The reader must discard it and find the genuine "AF" three bytes on.
        const uint8_t junk[3] = {'A', 'F', 1};
        ASSERT_EQ(f.Write(junk, 3, 0), NURVO_OK);
        ASSERT_EQ(f.Write(hdr, 10, 0), NURVO_OK);
        ASSERT_EQ(f.Write(p.data(), 1504, 0), NURVO_OK);
        // The same two bytes follow each different payload, so the reader is expected to consume
        // the CRC without rejecting a mismatch.
        const uint8_t crc[2] = {0x12, 0x34};
        ASSERT_EQ(f.Write(crc, 2, 0), NURVO_OK);
        expected.insert(expected.end(), p.begin(), p.end());
        int n;
        while ((n = a.ModDrm()) > 0)
        {
        }
    }
    EXPECT_EQ(f.GetLoad(), 0) << "header, payload and CRC consumed";
    ASSERT_GE(k.received.size(), 9u * 1504);
    EXPECT_TRUE(std::equal(k.received.begin(), k.received.end(), expected.begin()));

    // ISDB-S3 takes whole units of 5,810 bytes only.
    std::vector<uint8_t> unit(5809, 1);
    // One byte short of a unit: the reader returns 0 and leaves the bytes in place, so a single
    // further byte completes the unit.
    ASSERT_EQ(f.Write(unit.data(), 5809, 0), NURVO_OK);
    EXPECT_EQ(a.ModIsdbS3(), 0);
    ASSERT_EQ(f.Write(unit.data(), 1, 0), NURVO_OK);
    EXPECT_EQ(a.ModIsdbS3(), 5810);
    EXPECT_EQ(f.GetLoad(), 0);
    a.DetachKit();
}

TEST(RecordInput, GseLitePullReportsWhatWasCopiedAndKeepsWhatDoesNotFit)
{
    ModPars m;
    SetStltp(m);
    SoftModulation engine;
    SoftModulationTestAccess a(engine);
    // No kit is attached; the test calls the pull function itself and supplies the kit's time.
    ASSERT_EQ(a.SetupRecordPath(&m, 1 << 16, nullptr), NURVO_OK);
    const std::vector<uint8_t> p1 = Payload(20, 1), p2 = Payload(30, 2);
    ASSERT_EQ(a.PreMod().WritePacket(p1.data(), 20, KyFraction(1, 10)), NURVO_OK);
    // Both records carry 1/10, yet the second is expected at kit time 2/10 and not together with
    // the first.
    ASSERT_EQ(a.PreMod().WritePacket(p2.data(), 30, KyFraction(1, 10)), NURVO_OK);
    ModFifo& f = a.PreMod().Fifo();
    std::vector<uint8_t> buf(100, 0);
    // Kit time 0: nothing may be released yet.
    EXPECT_EQ(SoftModulation::ReadGseLiteDataPacket(&engine, 0, buf.data(), 100, RvFrac{0, 1}), 0);
    // Too small for the record: nothing copied, the record stays.
    EXPECT_EQ(SoftModulation::ReadGseLiteDataPacket(&engine, 0, buf.data(), 10, RvFrac{1, 10}), 0);
    // Two 32-byte record headers plus payloads of 20 and 30 bytes, so both records are still
    // whole.
    EXPECT_EQ(f.GetLoad(), 2 * 32 + 50);
    // The first payload byte would be 1, so a 0 here shows that nothing was copied.
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(SoftModulation::ReadGseLiteDataPacket(&engine, 0, buf.data(), 100, RvFrac{1, 10}), 20);
    EXPECT_TRUE(std::equal(p1.begin(), p1.end(), buf.begin()));
    // Released up to the kit's time: the next waits for the kit.
    EXPECT_EQ(SoftModulation::ReadGseLiteDataPacket(&engine, 0, buf.data(), 100, RvFrac{1, 10}), 0);
    EXPECT_EQ(SoftModulation::ReadGseLiteDataPacket(&engine, 0, buf.data(), 100, RvFrac{2, 10}), 30);
    EXPECT_TRUE(std::equal(p2.begin(), p2.end(), buf.begin()));
    EXPECT_EQ(f.GetLoad(), 0);
}
