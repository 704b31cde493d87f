// Tests of the PCIe frame channel on the emulated SDI matrix card /dev/Orb7:
// attach and detach, the frame window of a wait, sizes of transfers and the
// split of a transfer above the largest DMA.
#include "DefaultCards.h"
#include "Device/IDevice.h"
#include "EmulationFixture.h"
#include "Hal/OrbHal.h"
#include "HdChannelLoop.h"
#include "Matrix/HdChannelPcie.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class HdChannelPcieTest : public EmulationFixture
{
protected:
    void Attach(const char* replaceFrom = nullptr, const char* replaceTo = nullptr)
    {
        if (replaceFrom != nullptr)
        {
            std::string cards = EmuControl::DefaultDescription();
            ASSERT_TRUE(ReplaceFirst(cards, replaceFrom, replaceTo));
            WriteCards(cards);
        }
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb7Serial));
        m_pDevice = m_Device.m_pDevice;
    }

    KyDevice m_Device;
    IDevice* m_pDevice = nullptr;
};

TEST_F(HdChannelPcieTest, AttachAndDetach)
{
    Attach();
    HdChannelPcie input(false);
    int64_t frame = 5;
    // The receive mode is kept while detached.
    EXPECT_EQ(NURVO_OK, input.SetRxMode(0x10001, frame));
    EXPECT_EQ(-1, frame);
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, input.Detach());
    EXPECT_EQ(NURVO_E_DEVICE, input.Attach(nullptr, 1, 0, -1, false));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, input.Attach(m_pDevice, 0, 0, -1, false));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, input.Attach(m_pDevice, 9, 0, -1, false));
    EXPECT_FALSE(input.IsAttached());

    ASSERT_EQ(NURVO_OK, input.Attach(m_pDevice, 1, 0, -1, false));
    EXPECT_EQ(NURVO_E_ATTACHED, input.Attach(m_pDevice, 2, 1, -1, false));
    EXPECT_EQ(1, input.Port());
    EXPECT_EQ(-1, input.Delay());
    EXPECT_EQ(8, input.GetBufNumFrames());

    HdChannelPcie output(true);
    ASSERT_EQ(NURVO_OK, output.Attach(m_pDevice, 5, 4, 2, false));
    EXPECT_EQ(2, output.Delay());
    EXPECT_EQ(NURVO_E_INTERNAL, output.ResetSdiFrontend());
    int status = -1, latched = -1;
    EXPECT_EQ(NURVO_OK, output.GetFlags(status, latched));
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, latched);

    // Direction checks come before anything is asked.
    alignas(32) unsigned char buffer[64];
    KyFrameBufTrParsRaw raw(0, -1);
    raw.SetCommon(0, buffer, sizeof(buffer), 128, 1, 1);
    EXPECT_EQ(NURVO_E_INTERNAL, output.ReadSdiLines(raw, -1));
    EXPECT_EQ(NURVO_E_INTERNAL, input.WriteSdiLines(raw, -1));
    raw.m_pBuf = nullptr;
    EXPECT_EQ(NURVO_E_INVALID_BUF, input.ReadSdiLines(raw, -1));

    EXPECT_EQ(NURVO_OK, input.Detach());
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, input.Detach());
    EXPECT_EQ(1, input.Port());
    EXPECT_EQ(NURVO_OK, input.Attach(m_pDevice, 1, 0, -1, true));
}

// The receiver reset of ports 1 to 4 of a card over two driver instances.
TEST_F(HdChannelPcieTest, ResetOfTheSdiFrontEnd)
{
    Attach();
    KyDevice orb1;
    ASSERT_EQ(NURVO_OK, orb1.AttachToSerial(4702178000025LL));
    const struct
    {
        int m_Port;
        const char* m_Path;
    } cases[] = {{1, "/dev/Orb1"}, {3, "/dev/Orb2"}};
    for (const auto& c : cases)
    {
        HdChannelPcie channel(false);
        ASSERT_EQ(NURVO_OK, channel.Attach(orb1.m_pDevice, c.m_Port, c.m_Port - 1, -1, true)) << c.m_Port;
        EXPECT_EQ(NURVO_OK, channel.ResetSdiFrontend()) << c.m_Port;
        uint32_t value = 0;
        ASSERT_TRUE(EmuControl::PeekRegister(c.m_Path, 0x304, value));
        EXPECT_EQ(0x100u, value & 0x100u) << c.m_Path;
    }
    // A card of one instance has no sub-devices to address.
    HdChannelPcie single(false);
    ASSERT_EQ(NURVO_OK, single.Attach(m_pDevice, 1, 0, -1, true));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, single.ResetSdiFrontend());
}

// The window of frames a wait reports on a ring of four frames.
TEST_F(HdChannelPcieTest, WaitReportsTheWindowOfTheRing)
{
    Attach("[sdi-matrix]\nframes = 8", "[sdi-matrix]\nframes = 4");
    HdChannelPcie input(false), output(true);
    ASSERT_EQ(NURVO_OK, input.Attach(m_pDevice, 1, 0, -1, false));
    ASSERT_EQ(NURVO_OK, output.Attach(m_pDevice, 5, 4, 0, false));
    ASSERT_EQ(4, input.GetBufNumFrames());
    int64_t first = 0, last = 0;
    EXPECT_EQ(NURVO_E_TIMEOUT, input.WaitFrame(first, last));
    ASSERT_EQ(NURVO_OK, input.Start(100, true, false, 0, 0, 0, false));
    // No signal while the output that feeds the input is stopped.
    KyVideoStandard detected;
    ASSERT_EQ(NURVO_OK, input.DetectedVidStd(detected));
    EXPECT_TRUE(NurvoFailed(NurvoIsVideoStandardValid(detected))) << detected.m_VidStd;
    ASSERT_EQ(NURVO_OK, output.Start(100, true, false, 0, 0, 0, false));
    ASSERT_EQ(NURVO_OK, input.DetectedVidStd(detected));
    EXPECT_EQ(NURVO_VIDSTD_1080I50, detected.m_VidStd);
    ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
    EXPECT_EQ(98, first);
    EXPECT_EQ(100, last);
    ASSERT_EQ(NURVO_OK, output.WaitFrame(first, last));
    EXPECT_GE(first, 102);
    EXPECT_EQ(first + 2, last);

    // The extended wait: slot, the frame's time stamps, the frame.
    int64_t slot = -1, stamp1 = 0, stamp2 = 0, frame = -1;
    int status = -1;
    ASSERT_EQ(NURVO_OK, input.WaitFrame(slot, stamp1, stamp2, frame, status));
    EXPECT_EQ(frame % 4, slot);
    EXPECT_EQ(2160000, stamp2 - stamp1);
    EXPECT_EQ(0, status);
    int64_t begin = 0, end = 0;
    int rxMode = 0;
    ASSERT_EQ(NURVO_OK, input.GetFrameStatus(frame, status, rxMode, begin, end));
    EXPECT_EQ(stamp1, begin);
    EXPECT_EQ(stamp2, end);
    EXPECT_EQ(0x10003, rxMode);
    EXPECT_EQ(NURVO_OK, input.Stop());
    EXPECT_EQ(NURVO_OK, output.Stop());
    ASSERT_EQ(NURVO_OK, input.DetectedVidStd(detected));
    EXPECT_TRUE(NurvoFailed(NurvoIsVideoStandardValid(detected))) << detected.m_VidStd;
}

// Without auto-advance a port stays on its frame until another is armed; a
// repeat holds the frame one period longer.
TEST_F(HdChannelPcieTest, ArmedFramesAndRepeats)
{
    // Each wait must come before the next boundary: a slow card clock.
    Attach("[sdi-matrix]\n", "[sdi-matrix]\nvideo-clock = 0.1\n");
    HdChannelPcie input(false);
    ASSERT_EQ(NURVO_OK, input.Attach(m_pDevice, 1, 0, -1, false));
    ASSERT_EQ(NURVO_OK, input.Start(50, false, false, 0, 0, 0, false));
    int64_t first = 0, last = 0;
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
        EXPECT_EQ(50, last);
    }
    ASSERT_EQ(NURVO_OK, input.SetNextFrame(60));
    ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
    if (last == 50)     // armed just before a boundary: it takes the next one
    {
        ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
    }
    EXPECT_EQ(60, last);
    ASSERT_EQ(NURVO_OK, input.Stop());

    // With auto-advance: a repeat fills the frame in progress again.
    ASSERT_EQ(NURVO_OK, input.Start(100, true, false, 0, 0, 0, false));
    ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
    ASSERT_EQ(NURVO_OK, input.RepeatFrame());
    int64_t before = last;
    ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
    ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
    ASSERT_EQ(NURVO_OK, input.WaitFrame(first, last));
    // Three boundaries completed two new frame numbers.
    EXPECT_EQ(before + 2, last);
    EXPECT_EQ(NURVO_OK, input.Stop());

    // An output plays its current frame once more: its window moves on by
    // two frames in three boundaries.
    HdChannelPcie output(true);
    ASSERT_EQ(NURVO_OK, output.Attach(m_pDevice, 5, 4, 0, false));
    ASSERT_EQ(NURVO_OK, output.Start(100, true, false, 0, 0, 0, false));
    ASSERT_EQ(NURVO_OK, output.WaitFrame(first, last));
    ASSERT_EQ(NURVO_OK, output.RepeatFrame());
    before = last;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(NURVO_OK, output.WaitFrame(first, last));
    EXPECT_EQ(before + 2, last);
    EXPECT_EQ(NURVO_OK, output.Stop());
}

// Sizes: what a short buffer reports, and a transfer larger than one DMA.
TEST_F(HdChannelPcieTest, TransferSizesAndTheSplitOfLargeTransfers)
{
    // A slow card clock: 20 MB move twice while the frame stays in the
    // window, also on a busy machine (slower still in an unoptimised build).
#ifdef NDEBUG
    Attach("[sdi-matrix]\n", "[sdi-matrix]\nvideo-clock = 0.05\n");
#else
    Attach("[sdi-matrix]\n", "[sdi-matrix]\nvideo-clock = 0.01\n");
#endif
    HdChannelPcie input(false), output(true);
    ASSERT_EQ(NURVO_OK, input.Attach(m_pDevice, 1, 0, -1, false));
    ASSERT_EQ(NURVO_OK, output.Attach(m_pDevice, 5, 4, 0, false));
    ASSERT_EQ(NURVO_OK, output.Start(0, true, false, 0, 0, 0, false));
    ASSERT_EQ(NURVO_OK, input.Start(0, true, false, 0, 0, 0, false));

    // 1,000 lines 20,000 bytes apart: 20,000,000 bytes, more than one DMA.
    constexpr int Lines = 1000, Stride = 20000;
    std::vector<unsigned char> storage(size_t(Lines) * Stride + 64);
    unsigned char* data = storage.data() + (32 - reinterpret_cast<uintptr_t>(storage.data()) % 32) % 32;
    for (int line = 0; line < Lines; ++line)
        for (int i = 0; i < 5280; ++i)
        {
            const uint16_t word = static_cast<uint16_t>(64 + (line * 7 + i) % 900);
            std::memcpy(data + size_t(line) * Stride + 2 * i, &word, 2);
        }
    int64_t first = 0, last = 0;
    ASSERT_EQ(NURVO_OK, output.WaitFrame(first, last));
    // Lines 101-1100 of a frame ahead of the one playing.
    const int64_t written = first + 2;
    KyFrameBufTrParsRaw raw(0, Stride);
    raw.SetCommon(written, data, Lines * Stride, 128, 101, Lines);
    int size = 0;
    ASSERT_EQ(NURVO_OK, output.GetReqDmaSize(raw, size));
    EXPECT_EQ(20000000, size);
    ASSERT_EQ(NURVO_OK, output.WriteSdiLines(raw, -1));
    EXPECT_EQ(20000000, raw.m_BufSize);

    // The input receives it; then read it back whole.
    const int64_t received = ReceivedAs(output, input, written);
    ASSERT_GE(received, 0);
    std::vector<unsigned char> back(storage.size());
    unsigned char* read = back.data() + (32 - reinterpret_cast<uintptr_t>(back.data()) % 32) % 32;
    // One byte short: nothing moves and the size stays.
    raw.SetCommon(received, read, Lines * Stride - 1, 128, 101, Lines);
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, input.ReadSdiLines(raw, -1));
    EXPECT_EQ(Lines * Stride - 1, raw.m_BufSize);
    raw.m_BufSize = Lines * Stride;
    ASSERT_EQ(NURVO_OK, input.ReadSdiLines(raw, -1));
    EXPECT_EQ(20000000, raw.m_BufSize);
    // All but the four CRC words, which the output writes over what it got.
    for (int line = 0; line < Lines; ++line)
    {
        const size_t at = size_t(line) * Stride;
        ASSERT_EQ(0, std::memcmp(data + at, read + at, 24)) << line;
        ASSERT_EQ(0, std::memcmp(data + at + 32, read + at + 32, 5280 * 2 - 32)) << line;
    }

    // A section in the same case reports the size it needs; a section of
    // more than one DMA moves nothing (no line ranges to split it by).
    KyFrameBufTrParsSect sect(SECTION_LINES);
    sect.SetCommon(received, read, 100, 128, 1, 2, -1, 0, 1);
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, input.ReadSection(sect, -1));
    EXPECT_EQ(2 * 5280 * 2, sect.m_BufSize);
    std::memset(read, 0, 64);
    sect.SetCommon(received, read, Lines * Stride, 128, 101, Lines, Stride, 0, 1);
    EXPECT_EQ(NURVO_E_BUF_TOO_LARGE, input.ReadSection(sect, -1));
    EXPECT_EQ(0, sect.m_BufSize);
    EXPECT_EQ(0, read[0]);

    // Ancillary sizes: the query without a buffer, and a size without one.
    KyFrameBufTrParsAnc2 anc(2, 0, false);
    anc.SetCommon(received, nullptr, 0, 128, 1, 10);
    ASSERT_EQ(NURVO_OK, input.AncRead(anc, -1));
    EXPECT_EQ(10 * 1416 * 2, anc.m_BufSize);
    anc.m_BufSize = 64;
    EXPECT_EQ(NURVO_E_INVALID_BUF, input.AncRead(anc, -1));
    anc.m_AltFormat = true;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, input.AncRead(anc, -1));
    // A size the driver cannot give is its failure, not an empty area.
    KyFrameBufTrParsAnc2 beyond(2, 0, false);
    beyond.SetCommon(received, nullptr, 0, 128, 1200, 10);
    EXPECT_TRUE(NurvoFailed(input.AncRead(beyond, -1)));
    EXPECT_EQ(0, beyond.m_BufSize);

    // A frame outside the window fails in the driver.
    ASSERT_EQ(NURVO_OK, input.GetCurFrame(first));
    raw.SetCommon(first, read, Lines * Stride, 128, 101, Lines);
    EXPECT_TRUE(NurvoFailed(input.ReadSdiLines(raw, -1)));
    KyDmaStats stats;
    ASSERT_EQ(NURVO_OK, input.GetLastDmaStats(stats));
    EXPECT_GE(stats.m_Stats[1], 2u);
}

// An ST 2020 packet written into a blanking line of output 5 is what input
// 1's driver reports of the frame it received, with the checksum the output
// wrote.
TEST_F(HdChannelPcieTest, Smpte2020PacketsOfAReceivedFrame)
{
    Attach("[sdi-matrix]\n", "[sdi-matrix]\nvideo-clock = 0.25\n");
    HdChannelPcie input(false), output(true);
    ASSERT_EQ(NURVO_OK, input.Attach(m_pDevice, 1, 0, -1, false));
    ASSERT_EQ(NURVO_OK, output.Attach(m_pDevice, 5, 4, 0, false));
    ASSERT_EQ(NURVO_OK, output.Start(0, true, false, 0, 0, 0, false));
    ASSERT_EQ(NURVO_OK, input.Start(0, true, false, 0, 0, 0, false));
    int64_t first = 0, last = 0;
    ASSERT_EQ(NURVO_OK, output.WaitFrame(first, last));

    // Line 10 of field 1: timing words and blanking, then a packet in the
    // luma stream of the active area: DID 0x45, SDID 1, three user words.
    alignas(32) static uint16_t line[5280];
    for (int i = 0; i < 5280; ++i)
        line[i] = (i & 1) == 0 ? 0x200 : 0x040;
    const uint16_t timing[16] = {0x3FF, 0x3FF, 0, 0, 0, 0, 0x2AC, 0x2AC, 0x228, 0x228, 0x200, 0x200, 0, 0, 0, 0};
    std::memcpy(line, timing, sizeof(timing));
    const uint16_t sav[8] = {0x3FF, 0x3FF, 0, 0, 0, 0, 0x2AC, 0x2AC};
    std::memcpy(line + 16 + 1416, sav, sizeof(sav));
    const uint16_t packet[10] = {0x000, 0x3FF, 0x3FF, 0x245, 0x101, 0x103, 0x1CF, 0x2FC, 0x20A, 0x000};
    for (int i = 0; i < 10; ++i)
        line[16 + 1416 + 8 + 1 + 2 * i] = packet[i];
    // Into every frame the output may take, so that the frame the input
    // received last carries it however long the reads take.
    // A slow machine may have let the input run past the written frames:
    // then the window is written again and the next received frame read.
    IOrbHal* hal = dynamic_cast<IOrbHal*>(m_pDevice->GetKyHal());
    ASSERT_NE(nullptr, hal);
    std::vector<unsigned char> data(4096);
    int length = 0;
    for (int attempt = 0; attempt < 20 && length == 0; ++attempt)
    {
        if (attempt > 0)
        {
            ASSERT_EQ(NURVO_OK, output.WaitFrame(first, last));
        }
        // A frame the output took while the window was being written
        // refuses the write: the next attempt takes the new window.
        bool written = true;
        for (int64_t frame = first + 1; frame <= last && written; ++frame)
        {
            KyFrameBufTrParsRaw raw(0, -1);
            raw.SetCommon(frame, reinterpret_cast<unsigned char*>(line), sizeof(line), 128, 10, 1);
            written = output.WriteSdiLines(raw, -1) == NURVO_OK;
        }
        if (!written || ReceivedAs(output, input, first + 1) < 0)
            continue;
        ASSERT_EQ(NURVO_OK, hal->SdiAvRxGetSmpte2020(0, data.data(), 4096, length));
    }
    ASSERT_EQ(16, length);     // ten words and two spare in four 32-bit words
    uint32_t words[4];
    std::memcpy(words, data.data(), sizeof(words));
    EXPECT_EQ(0x3FFFFC00u, words[0]);
    EXPECT_EQ(0x245u | (0x101u << 10) | (0x103u << 20), words[1]);
    EXPECT_EQ(0x1CFu | (0x2FCu << 10) | (0x20Au << 20), words[2]);
    // The checksum: the 9-bit sum of DID to the last user word.
    const uint32_t sum = (0x245 + 0x101 + 0x103 + 0x1CF + 0x2FC + 0x20A) & 0x1FF;
    EXPECT_EQ(sum | ((~sum & 0x100) << 1), words[3] & 0x3FF);
}

} // namespace
