// The USB HD-SDI channel on the emulated device /dev/usb/Valmor/Yul2: frames
// of its input's raw-frame file (or of its output) come through the
// receive ring into the frame buffer, in the receive modes, with the
// stream's faults.
#include "Core/EmuControl.h"
#include "Core/EmuDefaultCards.h"
#include "EmulationFixture.h"
#include "HdUsbTestFrame.h"
#include "Matrix/FrameBufImpl.h"
#include "Matrix/HdChannelUsb.h"
#include "Matrix/HdUsbStream.h"
#include "PeerCheck.h"
#include "PeerProgram.h"
#include "SanitizedBuild.h"
#include "Yul/EmuYulHdInput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t Yul2Serial = 4700352000056;
constexpr const char* Yul2Path = "/dev/usb/Valmor/Yul2";

// A 32-byte aligned buffer.
struct UsbcBuffer
{
    explicit UsbcBuffer(size_t size) : m_Bytes(size + 32) {}
    uint8_t* Data()
    {
        const uintptr_t at = reinterpret_cast<uintptr_t>(m_Bytes.data());
        return m_Bytes.data() + ((32 - at % 32) % 32);
    }
    std::vector<uint8_t> m_Bytes;
};

// The 16-bit symbols of a read of lines.
std::vector<uint16_t> UsbcWords(const uint8_t* data, size_t count)
{
    std::vector<uint16_t> out(count);
    std::memcpy(out.data(), data, 2 * count);
    return out;
}

} // namespace

class HdChannelUsbTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        m_Buffer.reset();
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    // The device alone, with its standard, its input file of frames and
    // more keys of the input. The card clock runs at a tenth of real time, so
    // that a loaded machine reads frames well within the ring's window.
    void UseDevice(const char* ioStd, int vidStd, const std::vector<std::vector<uint16_t>>& frames,
                   const std::string& keys = "", const char* clock = "0.1")
    {
        std::string card = EmuDefaultYulHdCard();
        ASSERT_TRUE(ReplaceFirst(card, "io-config = IOSTD HDSDI 1080I50", std::string("io-config = IOSTD ") + ioStd));
        card += "sdi-input-std = " + std::to_string(vidStd) + "\nvideo-clock = " + clock + "\nsdi-input = input.raw\n" +
                keys;
        WriteCards(card);
        std::ofstream file(PathOf("input.raw"), std::ios::binary);
        for (const auto& frame : frames)
            file.write(reinterpret_cast<const char*>(frame.data()), static_cast<long>(2 * frame.size()));
        file.close();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Yul2Serial));
        m_Buffer.reset(new FrameBufImpl());
    }

    // Waits for the frame counter to pass the frame (WaitFrame answers within
    // 100 ms or times out); the last frame received.
    int64_t WaitPast(int64_t frame)
    {
        long long first = -1, last = -1;
        for (int tries = 0; tries < 400 && last < frame; tries++)
            m_Buffer->WaitFrame(first, last);
        return last;
    }

    KyDevice m_Device;
    std::unique_ptr<FrameBufImpl> m_Buffer;
};

// Attach and start refusals: the device's state flags, a driver block size
// that gives no ring, and what a USB input channel refuses.
TEST_F(HdChannelUsbTest, StartChecksTheDeviceAndTheRing)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_625I50);
    UseDevice("SDI 625I50", NURVO_VIDSTD_625I50, {HdUsbTestFrame(props, 1)});
    ASSERT_EQ(NURVO_OK, m_Buffer->AttachToInput(&m_Device, 1));
    ASSERT_NE(nullptr, dynamic_cast<HdChannelUsb*>(m_Buffer->InputChannel()));

    ASSERT_TRUE(EmuControl::SetUsbStateFlags(Yul2Path, -1, 0x4));
    EXPECT_EQ(NURVO_E_NOT_USB3, m_Buffer->Start(true));
    ASSERT_TRUE(EmuControl::SetUsbStateFlags(Yul2Path, -1, 0));
    ASSERT_TRUE(EmuControl::SetUsbStateFlags(Yul2Path, 1, 0x10000));
    EXPECT_EQ(NURVO_E_INSUF_BW, m_Buffer->Start(true));
    ASSERT_TRUE(EmuControl::SetUsbStateFlags(Yul2Path, 1, 0));

    HdChannelUsb& channel = *dynamic_cast<HdChannelUsb*>(m_Buffer->InputChannel());
    EXPECT_EQ(NURVO_E_INVALID_FRAME, channel.Start(-1, true, false, 0, 0, 0, false));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, channel.Start(0, true, true, 0, 0, 0, false));
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(true));
    EXPECT_EQ(88, channel.NumRxBlocks());
    EXPECT_EQ(8, channel.GetBufNumFrames());
    KyFrameBufTrParsVideo video(1, 1, -1, 0);
    EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, channel.WriteVideo(video, -1));
    EXPECT_EQ(NURVO_E_STARTED, m_Buffer->SetBitstreamCallback(nullptr, nullptr));
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(false));
    m_Buffer->Detach();

    // A 4 MiB block gives no ring of eight blocks: refused, nothing left.
    std::string card = EmuDefaultYulHdCard();
    ASSERT_TRUE(ReplaceFirst(card, "data-buf-size = 262144", "data-buf-size = 4194304"));
    RewriteCards(card);
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(Yul2Serial));
    FrameBufImpl buffer;
    ASSERT_EQ(NURVO_OK, buffer.AttachToInput(&device, 1));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, buffer.Start(true));
    EXPECT_EQ(0, dynamic_cast<HdChannelUsb*>(buffer.InputChannel())->NumRxBlocks());
    buffer.Detach();
    device.Detach();
}

// 625i50 in mode 3: the video of both fields in every format, the lines
// rebuilt from timing words, the stored packets and blanking, frame numbers
// without gaps and no stream errors; then mode 2 line for line.
TEST_F(HdChannelUsbTest, SdFramesInModesThreeAndTwo)
{
    // The four frames read in every form stay in the slot ring for five
    // frame periods: 2 s, a sanitized build's reads take up to 1 s a frame
    // on a loaded machine and get 8 s.
    const double clock = NurvoSanitizedBuild ? 0.025 : 0.1;
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_625I50);
    const std::vector<std::vector<uint16_t>> frames = {HdUsbTestFrame(props, 1), HdUsbTestFrame(props, 2)};
    UseDevice("SDI 625I50", NURVO_VIDSTD_625I50, frames, "", std::to_string(clock).c_str());
    ASSERT_EQ(NURVO_OK, m_Buffer->AttachToInput(&m_Device, 1));
    long long modeFrame = 0;
    ASSERT_EQ(NURVO_OK, m_Buffer->SetRxMode(0x10003, modeFrame));
    EXPECT_EQ(-1, modeFrame);
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(true));
    const int ls = props.LineNumSymbols(), a = props.LineNumSymbolsVideo(), lines = props.NumLines();
    UsbcBuffer buffer(static_cast<size_t>(2 * ls * lines));
    const int64_t last = WaitPast(4);
    ASSERT_GE(last, 4);

    // Which file frame a frame is: its first active symbol tells.
    auto source = [&](int64_t frame) -> const std::vector<uint16_t>& {
        int size = static_cast<int>(buffer.m_Bytes.size() - 32), count = 1;
        EXPECT_EQ(NURVO_OK, m_Buffer->ReadVideo(frame, buffer.Data(), size, 1, 1, 128, 1, count));
        const uint16_t first = static_cast<uint16_t>(buffer.Data()[0] | buffer.Data()[1] << 8);
        const size_t at = static_cast<size_t>(props.FieldVideoStartLine(1) - 1) * ls + (ls - a);
        return frames[0][at] == first ? frames[0] : frames[1];
    };
    std::vector<long long> stamps;
    for (int64_t frame = last - 3; frame <= last; frame++)
    {
        SCOPED_TRACE(frame);
        const std::vector<uint16_t>& want = source(frame);
        KyFrameInfo info;
        ASSERT_EQ(NURVO_OK, m_Buffer->GetFrameInfo(frame, info));
        EXPECT_EQ(0, info.m_FrameStatus);
        stamps.push_back(info.m_Timestamp);
        EXPECT_EQ(0x10003, info.m_RxMode);
        for (int field = 1; field <= 2; field++)
            for (int format : {128, 64, 32})
            {
                SCOPED_TRACE(::testing::Message() << "field " << field << " format " << format);
                const int first = props.FieldVideoStartLine(field);
                int count = props.FieldVideoEndLine(field) - first + 1;
                int size = static_cast<int>(buffer.m_Bytes.size() - 32);
                // Video lines count from the field's first active line.
                ASSERT_EQ(NURVO_OK, m_Buffer->ReadVideo(frame, buffer.Data(), size, field, 1, format, 1, count));
                for (int i = 0; i < count; i++)
                    for (int s = 0; s < a; s += 13)
                    {
                        const uint16_t symbol = want[static_cast<size_t>(first + i - 1) * ls + (ls - a) + s];
                        const int64_t index = static_cast<int64_t>(i) * a + s;
                        uint16_t got;
                        if (format == 128)
                            got = static_cast<uint16_t>(buffer.Data()[2 * index] | buffer.Data()[2 * index + 1] << 8);
                        else if (format == 32)
                            got = static_cast<uint16_t>(buffer.Data()[index] << 2);
                        else
                        {
                            const uint8_t* at = buffer.Data() + index * 10 / 8;
                            got = static_cast<uint16_t>(((at[0] | at[1] << 8) >> (index * 10 % 8)) & 0x3FF);
                        }
                        ASSERT_EQ(format == 32 ? symbol & 0x3FC : symbol, got) << i << " " << s;
                    }
            }
        // The rebuilt lines equal the frame: its packets start their areas.
        int size = static_cast<int>(buffer.m_Bytes.size() - 32);
        int count = lines;
        ASSERT_EQ(NURVO_OK, m_Buffer->ReadSdiLines(frame, buffer.Data(), size, 128, 1, count));
        EXPECT_EQ(want, UsbcWords(buffer.Data(), want.size()));
    }
    // The stamps (reference-clock counts) follow the card's frames at its
    // clock: 2,160,000 counts a frame at real time on average.
    for (size_t i = 1; i < stamps.size(); i++)
        EXPECT_LT(stamps[i - 1], stamps[i]);
    const long long mean = (stamps.back() - stamps.front()) / static_cast<long long>(stamps.size() - 1);
    EXPECT_GT(mean, 2160000 / clock / 5);
    EXPECT_LT(mean, 2160000 / clock * 5);
    KyStatistic stats[2] = {KyStatistic(276), KyStatistic(277)};
    ASSERT_EQ(NURVO_OK, m_Buffer->GetStatistics(2, stats));
    EXPECT_EQ(0, stats[0].m_ValueInt);
    EXPECT_EQ(0, stats[1].m_ValueInt);

    // The packets through the frame buffer, each with its line: a count of
    // 0 and no array answer how many; HANC and VANC apart.
    int count = 0;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, m_Buffer->AncGetPacket(last, 0x41, 0x01, nullptr, count, 2, -1));
    EXPECT_EQ(lines / 7, count);
    std::vector<AncPacket> packets(static_cast<size_t>(count) + 4);
    count = static_cast<int>(packets.size());
    ASSERT_EQ(NURVO_OK, m_Buffer->AncGetPacket(last, 0x41, 0x01, packets.data(), count, 2, -1));
    ASSERT_EQ(lines / 7, count);
    for (int i = 0; i < count; i++)
    {
        EXPECT_EQ(7 * (i + 1), packets[static_cast<size_t>(i)].m_Line);
        EXPECT_EQ(3 + packets[static_cast<size_t>(i)].m_Line % 5, packets[static_cast<size_t>(i)].m_NumUserWords);
    }
    count = static_cast<int>(packets.size());
    ASSERT_EQ(NURVO_OK, m_Buffer->AncGetPacket(last, 0x61, 0x01, packets.data(), count, 4, -1));
    int vancLines = 0;
    for (int line = 3; line <= lines; line += 3)
        vancLines += props.IsVancLine(line) ? 1 : 0;
    EXPECT_EQ(vancLines, count);
    EXPECT_EQ(3, packets[0].m_Line);

    // Mode 2: whole lines, symbol for symbol, also from an odd line.
    ASSERT_EQ(NURVO_OK, m_Buffer->SetRxMode(0x10002, modeFrame));
    const int64_t reached = WaitPast(modeFrame + 1);
    ASSERT_GE(reached, modeFrame + 1);
    KyFrameInfo info;
    ASSERT_EQ(NURVO_OK, m_Buffer->GetFrameInfo(modeFrame, info));
    EXPECT_EQ(0x10002, info.m_RxMode);
    ASSERT_EQ(NURVO_OK, m_Buffer->GetFrameInfo(modeFrame - 1, info));
    EXPECT_EQ(0x10003, info.m_RxMode);
    const std::vector<uint16_t>& want = source(reached);
    for (int format : {128, 64})
    {
        int size = static_cast<int>(buffer.m_Bytes.size() - 32);
        int count = 3;
        ASSERT_EQ(NURVO_OK, m_Buffer->ReadSdiLines(reached, buffer.Data(), size, format, 5, count));
        for (int s = 0; s < 3 * ls; s++)
        {
            const uint16_t symbol = want[static_cast<size_t>(4 * ls + s)];
            uint16_t got;
            if (format == 128)
                got = static_cast<uint16_t>(buffer.Data()[2 * s] | buffer.Data()[2 * s + 1] << 8);
            else
            {
                const uint8_t* at = buffer.Data() + s * 10 / 8;
                got = static_cast<uint16_t>(((at[0] | at[1] << 8) >> (s * 10 % 8)) & 0x3FF);
            }
            ASSERT_EQ(symbol, got) << s;
        }
    }
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(false));
}

// Receive modes changed mid-stream: each change names the first frame of
// the new mode and every frame reports its own; mode 4 read at half size
// equals the scaling rule; mode 5 gives its stored half-size rows and no
// full-size picture; mode 7 has no ancillary data.
TEST_F(HdChannelUsbTest, ModeChangesMidStream)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_1080I50);
    const std::vector<uint16_t> frame = HdUsbTestFrame(props, 9);
    UseDevice("HDSDI 1080I50", NURVO_VIDSTD_1080I50, {frame});
    ASSERT_EQ(NURVO_OK, m_Buffer->AttachToInput(&m_Device, 1));
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(true));
    const int64_t firstFrames = WaitPast(1);
    ASSERT_GE(firstFrames, 1);
    // HD ancillary segments are received and discarded: no packet is found.
    int packets = 0;
    EXPECT_EQ(NURVO_OK, m_Buffer->AncGetPacket(firstFrames, 0x41, 0x01, nullptr, packets, 2, 1));
    EXPECT_EQ(0, packets);
    const int ls = props.LineNumSymbols(), a = props.LineNumSymbolsVideo();
    const int first = props.FieldVideoStartLine(1);
    const int fieldLines = props.FieldVideoEndLine(1) - first + 1;
    UsbcBuffer buffer(static_cast<size_t>(4 * ls * props.NumLines()));
    long long previous = -1;
    for (int mode : {0x10004, 0x10005, 0x10006, 0x10007})
    {
        SCOPED_TRACE(mode);
        long long modeFrame = -1;
        ASSERT_EQ(NURVO_OK, m_Buffer->SetRxMode(mode, modeFrame));
        EXPECT_GT(modeFrame, previous);
        ASSERT_GE(WaitPast(modeFrame), modeFrame);
        KyFrameInfo info;
        ASSERT_EQ(NURVO_OK, m_Buffer->GetFrameInfo(modeFrame, info));
        EXPECT_EQ(mode, info.m_RxMode);
        if (modeFrame - 1 >= 0 && previous >= 0)
        {
            ASSERT_EQ(NURVO_OK, m_Buffer->GetFrameInfo(modeFrame - 1, info));
            EXPECT_NE(mode, info.m_RxMode);
        }
        previous = modeFrame;
        int size = static_cast<int>(buffer.m_Bytes.size() - 32);
        int count = fieldLines;
        if (mode == 0x10004 || mode == 0x10005)
        {
            // Half size: 270 lines of 1,920 bytes by the scaling rule over the
            // field's lines (chroma from the lower line, luma the mean of 4).
            ASSERT_EQ(NURVO_OK, m_Buffer->ReadVideo(modeFrame, buffer.Data(), size, 1, 2, 32, 1, count));
            std::vector<uint8_t> want(static_cast<size_t>(fieldLines / 2 * a / 2));
            for (int r = 0; r < fieldLines / 2; r++)
                for (int g = 0; g < a / 8; g++)
                {
                    const uint16_t* top = &frame[static_cast<size_t>(first + 2 * r - 1) * ls + (ls - a) + 8 * g];
                    const uint16_t* low = top + ls;
                    uint8_t* out = &want[static_cast<size_t>(r) * (a / 2) + 4 * g];
                    if (mode == 0x10004)
                    {
                        // 8-bit samples, then the mean.
                        out[0] = static_cast<uint8_t>(low[0] >> 2);
                        out[1] = static_cast<uint8_t>(((top[1] >> 2) + (top[3] >> 2) + (low[1] >> 2) + (low[3] >> 2)) / 4);
                        out[2] = static_cast<uint8_t>(low[2] >> 2);
                        out[3] = static_cast<uint8_t>(((top[5] >> 2) + (top[7] >> 2) + (low[5] >> 2) + (low[7] >> 2)) / 4);
                    }
                    else
                    {
                        // The device's rows: 10-bit mean, shifted.
                        out[0] = static_cast<uint8_t>(low[0] >> 2);
                        out[1] = static_cast<uint8_t>(((top[1] + top[3] + low[1] + low[3]) / 4) >> 2);
                        out[2] = static_cast<uint8_t>(low[2] >> 2);
                        out[3] = static_cast<uint8_t>(((top[5] + top[7] + low[5] + low[7]) / 4) >> 2);
                    }
                }
            EXPECT_EQ(0, std::memcmp(want.data(), buffer.Data(), want.size()));
        }
        if (mode == 0x10004)
        {
            // The channel scales a record of both fields' 1,080 lines into
            // 540 lines of 1,920 bytes: blocks of two active lines in the
            // slot's order (field 1, then field 2).
            std::vector<int> active;
            for (int field = 1; field <= 2; field++)
                for (int line = props.FieldVideoStartLine(field); line <= props.FieldVideoEndLine(field); line++)
                    active.push_back(line);
            ASSERT_EQ(1080u, active.size());
            KyFrameBufTrParsVideo video(1, 2, -1, 0);
            video.SetCommon(modeFrame, buffer.Data(), static_cast<int>(buffer.m_Bytes.size() - 32), 32, first, 1080);
            ASSERT_EQ(NURVO_OK, m_Buffer->InputChannel()->ReadVideo(video, -1));
            EXPECT_EQ(540 * 1920, video.m_BufSize);
            for (int r = 0; r < 540; r++)
                for (int g = 0; g < a / 8; g++)
                {
                    const uint16_t* top = &frame[static_cast<size_t>(active[2 * r] - 1) * ls + (ls - a) + 8 * g];
                    const uint16_t* low = &frame[static_cast<size_t>(active[2 * r + 1] - 1) * ls + (ls - a) + 8 * g];
                    const uint8_t want[4] = {
                        static_cast<uint8_t>(low[0] >> 2),
                        static_cast<uint8_t>(((top[1] >> 2) + (top[3] >> 2) + (low[1] >> 2) + (low[3] >> 2)) / 4),
                        static_cast<uint8_t>(low[2] >> 2),
                        static_cast<uint8_t>(((top[5] >> 2) + (top[7] >> 2) + (low[5] >> 2) + (low[7] >> 2)) / 4)};
                    ASSERT_EQ(0, std::memcmp(want, buffer.Data() + static_cast<size_t>(r) * 1920 + 4 * g, 4))
                        << "row " << r << " group " << g;
                }
        }
        if (mode == 0x10005 || mode == 0x10006)
        {
            size = static_cast<int>(buffer.m_Bytes.size() - 32);
            count = fieldLines;
            EXPECT_EQ(NURVO_E_UNSUP_FORMAT, m_Buffer->ReadVideo(modeFrame, buffer.Data(), size, 1, 1, 32, 1, count));
        }
        if (mode == 0x10007)
        {
            size = static_cast<int>(buffer.m_Bytes.size() - 32);
            EXPECT_EQ(NURVO_E_UNSUP_FORMAT, m_Buffer->AncReadRaw(modeFrame, buffer.Data(), size, 128, 1, 10, 2, false));
        }
    }
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(false));
}

// Faults of the stream: a header with mode 12 counts one syntax error and
// the next frame comes; a frame lost in the ring counts an overflow; the
// halted flag stops WaitFrame; a dropped frame leaves the counter.
TEST_F(HdChannelUsbTest, StreamFaultsAndDroppedFrames)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_625I50);
    UseDevice("SDI 625I50", NURVO_VIDSTD_625I50, {HdUsbTestFrame(props, 3)},
              "fault-bad-mode = 3\nfault-lost-blocks = 8\nblock-fill = 4092\n");
    ASSERT_EQ(NURVO_OK, m_Buffer->AttachToInput(&m_Device, 1));
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(true));
    const int64_t last = WaitPast(10);
    ASSERT_GE(last, 10);
    KyStatistic stats[3] = {KyStatistic(276), KyStatistic(277), KyStatistic(100)};
    ASSERT_EQ(NURVO_OK, m_Buffer->GetStatistics(3, stats));
    EXPECT_EQ(1, stats[0].m_ValueInt);
    EXPECT_EQ(1, stats[1].m_ValueInt);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, stats[2].m_NurvoResult);
    int status = 0, latched = 0;
    ASSERT_EQ(NURVO_OK, m_Buffer->GetFlags(status, latched));
    EXPECT_EQ(0x300, latched);
    EXPECT_EQ(0, status);   // cleared by the frames after
    ASSERT_EQ(NURVO_OK, m_Buffer->ClearFlags(0x100));
    ASSERT_EQ(NURVO_OK, m_Buffer->GetFlags(status, latched));
    EXPECT_EQ(0x200, latched);

    // A dropped frame: the counter stays, the frame event still comes. The
    // drop is armed right after a frame event, a frame period before the
    // next frame. A frame that a stalled machine lets in between reading
    // the counter and arming the drop takes the count and leaves the drop
    // to the frame after it; such a try is made again (a drop that does not
    // take fails every try).
    long long before = -1, after = -1, counter = -1;
    for (int tries = 0; tries < 3 && (tries == 0 || counter != before); tries++)
    {
        ASSERT_GE(WaitPast(0), 0);
        ASSERT_EQ(NURVO_OK, m_Buffer->GetCurFrame(before));
        ASSERT_EQ(NURVO_OK, m_Buffer->DropFrame(0));
        // The next frame event (any frame since reads at least before - 1).
        after = WaitPast(before - 1);
        ASSERT_GE(after, before - 1);
        ASSERT_EQ(NURVO_OK, m_Buffer->GetCurFrame(counter));
    }
    EXPECT_EQ(before, counter);
    EXPECT_EQ(before - 1, after);

    // A halted stream (the channel's answer; the frame buffer reports any
    // wait without a frame as a time-out).
    ASSERT_TRUE(EmuControl::SetUsbStateFlags(Yul2Path, 1, 0x20000));
    int64_t firstFrame = -1, lastFrame = -1;
    EXPECT_EQ(NURVO_E_MATRIX_HALTED, m_Buffer->InputChannel()->WaitFrame(firstFrame, lastFrame));
    ASSERT_TRUE(EmuControl::SetUsbStateFlags(Yul2Path, 1, 0));
    ASSERT_GE(WaitPast(counter + 2), counter + 2);

    // Frames not in the ring are refused, not answered with another's data.
    UsbcBuffer buffer(1 << 20);
    int size = 1 << 20, count = 10;
    EXPECT_EQ(NURVO_E_INVALID_FRAME, m_Buffer->ReadSdiLines(counter - 20, buffer.Data(), size, 128, 1, count));
    KyFrameInfo info;
    EXPECT_EQ(NURVO_E_INVALID_FRAME, m_Buffer->GetFrameInfo(-1, info));
    EXPECT_EQ(NURVO_E_INVALID_FRAME, m_Buffer->GetFrameInfo(counter + 20, info));
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(false));
}

// The frame information of a frame the slot ring no longer (or not yet)
// holds is refused and leaves the caller's record as it was; a frame of the
// ring fills it.
TEST_F(HdChannelUsbTest, FrameInfoOutsideTheRingIsRefusedAndFillsNothing)
{
    // Frames of 160 ms: a frame just received stays in the ring for 1.1 s.
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_625I50);
    UseDevice("SDI 625I50", NURVO_VIDSTD_625I50, {HdUsbTestFrame(props, 1)}, "", "0.25");
    ASSERT_EQ(NURVO_OK, m_Buffer->AttachToInput(&m_Device, 1));
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(true));
    const int64_t last = WaitPast(9);
    ASSERT_GE(last, 9);
    KyFrameInfo untouched;
    untouched.m_VidStd = 12345;
    untouched.m_LinkStd = 7;
    untouched.m_Timestamp = 99;
    untouched.m_Frame = 4711;
    untouched.m_Reserved = 5;
    untouched.m_RxMode = 3;
    untouched.m_FrameStatus = 42;
    // The slots of last - 8 and last - 9 hold newer frames; that of last + 20
    // an older one.
    for (const int64_t frame : {last - 8, last - 9, int64_t(-1), last + 20})
    {
        SCOPED_TRACE(frame);
        KyFrameInfo info = untouched;
        EXPECT_EQ(NURVO_E_INVALID_FRAME, m_Buffer->GetFrameInfo(frame, info));
        EXPECT_EQ(12345, info.m_VidStd);
        EXPECT_EQ(7, info.m_LinkStd);
        EXPECT_EQ(99, info.m_Timestamp);
        EXPECT_EQ(4711, info.m_Frame);
        EXPECT_EQ(5, info.m_Reserved);
        EXPECT_EQ(3, info.m_RxMode);
        EXPECT_EQ(42, info.m_FrameStatus);
    }
    const int64_t received = WaitPast(last + 1);
    KyFrameInfo info = untouched;
    ASSERT_EQ(NURVO_OK, m_Buffer->GetFrameInfo(received, info));
    EXPECT_EQ(NURVO_VIDSTD_625I50, info.m_VidStd);
    EXPECT_EQ(0, info.m_LinkStd);
    EXPECT_EQ(received, info.m_Frame);
    EXPECT_EQ(0, info.m_Reserved);
    EXPECT_EQ(0, info.m_FrameStatus);
    EXPECT_EQ(0x10003, info.m_RxMode);
    EXPECT_GT(info.m_Timestamp, 0);
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(false));
}

// The bit stream: the blocks handed to the callback, in order, are the
// stream the device sent.
TEST_F(HdChannelUsbTest, BitstreamCallbackGetsTheDevicesStream)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_625I50);
    UseDevice("SDI 625I50", NURVO_VIDSTD_625I50, {HdUsbTestFrame(props, 5)}, "stream-dump = dump.bin\n");
    ASSERT_EQ(NURVO_OK, m_Buffer->AttachToInput(&m_Device, 1));
    struct Received
    {
        std::mutex m_Mutex;
        std::vector<uint8_t> m_Bytes;
        int m_Losses = 0;
    } received;
    auto callback = [](unsigned char* data, int length, void* context) {
        Received& r = *static_cast<Received*>(context);
        std::lock_guard<std::mutex> guard(r.m_Mutex);
        if (data == nullptr)
            r.m_Losses++;
        else
            r.m_Bytes.insert(r.m_Bytes.end(), data, data + length);
    };
    ASSERT_EQ(NURVO_OK, m_Buffer->SetBitstreamCallback(callback, &received));
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(true));
    for (int i = 0; i < 200; i++)
    {
        {
            std::lock_guard<std::mutex> guard(received.m_Mutex);
            if (received.m_Bytes.size() > 3u << 20)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(false));
    std::vector<uint8_t> dump = ReadBytes(PathOf("dump.bin"));
    std::lock_guard<std::mutex> guard(received.m_Mutex);
    ASSERT_GT(received.m_Bytes.size(), 3u << 20);
    ASSERT_GE(dump.size(), received.m_Bytes.size());
    EXPECT_TRUE(std::equal(received.m_Bytes.begin(), received.m_Bytes.end(), dump.begin()));
    EXPECT_EQ(0, received.m_Losses);
    std::remove(PathOf("dump.bin").c_str());
}

// Words of the driver that lie outside the ring (a first-block index past
// the blocks, a block count above the block size) are losses, never read:
// each raises the overflow flags and counts once, and reception goes on.
TEST_F(HdChannelUsbTest, DriverWordsOutsideTheRingAreLosses)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_625I50);
    UseDevice("SDI 625I50", NURVO_VIDSTD_625I50, {HdUsbTestFrame(props, 6)},
              "fault-first-block = 1000\nfault-bad-count = 4\n");
    ASSERT_EQ(NURVO_OK, m_Buffer->AttachToInput(&m_Device, 1));
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(true));
    const int64_t last = WaitPast(6);
    ASSERT_GE(last, 6);
    KyStatistic stats[2] = {KyStatistic(276), KyStatistic(277)};
    ASSERT_EQ(NURVO_OK, m_Buffer->GetStatistics(2, stats));
    EXPECT_EQ(0, stats[0].m_ValueInt);
    EXPECT_EQ(2, stats[1].m_ValueInt);
    int status = 0, latched = 0;
    ASSERT_EQ(NURVO_OK, m_Buffer->GetFlags(status, latched));
    EXPECT_EQ(0x100, latched);
    // The frames after are whole.
    UsbcBuffer buffer(static_cast<size_t>(2 * props.FrameNumSymbols()));
    int size = 2 * props.FrameNumSymbols(), count = props.NumLines();
    ASSERT_EQ(NURVO_OK, m_Buffer->ReadSdiLines(last, buffer.Data(), size, 128, 1, count));
    EXPECT_EQ(HdUsbTestFrame(props, 6), UsbcWords(buffer.Data(), static_cast<size_t>(props.FrameNumSymbols())));
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(false));
}

// The USB channel has no conversion for MSB-first 10-bit symbols: its reads
// refuse the format rather than answer without writing.
TEST_F(HdChannelUsbTest, MsbFirstSymbolsAreRefused)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_625I50);
    UseDevice("SDI 625I50", NURVO_VIDSTD_625I50, {HdUsbTestFrame(props, 2)});
    ASSERT_EQ(NURVO_OK, m_Buffer->AttachToInput(&m_Device, 1));
    long long mode = 0;
    ASSERT_EQ(NURVO_OK, m_Buffer->SetRxMode(0x10003, mode));
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(true));
    const int64_t last = WaitPast(2);
    ASSERT_GE(last, 2);
    UsbcBuffer buffer(1 << 21);
    // The frame buffer refuses it on a port without SDI10BNBO.
    int size = 1 << 21, count = -1;
    EXPECT_EQ(NURVO_E_INVALID_FORMAT, m_Buffer->ReadVideo(last, buffer.Data(), size, 1, 1, 256, 1, count));
    HdChannel& channel = *m_Buffer->InputChannel();
    KyFrameBufTrParsVideo video(1, 1, -1, 0);
    video.SetCommon(last, buffer.Data(), 1 << 21, 256, props.FieldVideoStartLine(1), 288);
    video.m_Field = 1;
    EXPECT_EQ(NURVO_E_UNSUP_FORMAT, channel.ReadVideo(video, -1));
    KyFrameBufTrParsAnc2 anc(2, 0, false);
    anc.SetCommon(last, buffer.Data(), 1 << 21, 256, 1, 10);
    EXPECT_EQ(NURVO_E_UNSUP_FORMAT, channel.AncRead(anc, -1));
    KyFrameBufTrParsRaw raw(0, -1);
    raw.SetCommon(last, buffer.Data(), 1 << 21, 256, 1, 10);
    EXPECT_EQ(NURVO_E_UNSUP_FORMAT, channel.ReadSdiLines(raw, -1));
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(false));
}

// A bit-stream callback that holds the worker for 5 s: the device (4 KiB
// a block, so that the ring fills), whose blocks are not handed back for
// 200 ms, loses data (the callback is told
// with no data, an overflow is counted) and reception resumes; a receive
// mode asked for meanwhile answers a time-out after 1 s and stays pending,
// and the channel stops.
TEST_F(HdChannelUsbTest, AStalledCallbackLosesDataAndBoundsAModeChange)
{
    const MxFramePropsSdi props = HdUsbTestProps(NURVO_VIDSTD_625I50);
    UseDevice("SDI 625I50", NURVO_VIDSTD_625I50, {HdUsbTestFrame(props, 8)}, "block-fill = 4096\n");
    ASSERT_EQ(NURVO_OK, m_Buffer->AttachToInput(&m_Device, 1));
    struct State
    {
        std::atomic<long long> m_Bytes{0};
        std::atomic<int> m_Losses{0};
        std::atomic<bool> m_Stall{false};
        std::atomic<bool> m_Stalling{false};
    } state;
    auto callback = [](unsigned char* data, int length, void* context) {
        State& s = *static_cast<State*>(context);
        if (data == nullptr)
        {
            s.m_Losses++;
            return;
        }
        s.m_Bytes += length;
        if (s.m_Stall.exchange(false))
        {
            s.m_Stalling = true;
            std::this_thread::sleep_for(std::chrono::seconds(5));
            s.m_Stalling = false;
        }
    };
    ASSERT_EQ(NURVO_OK, m_Buffer->SetBitstreamCallback(callback, &state));
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(true));
    for (int i = 0; i < 500 && state.m_Bytes.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(state.m_Bytes.load(), 0);
    state.m_Stall = true;
    for (int i = 0; i < 500 && !state.m_Stalling.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(state.m_Stalling.load());
    long long frame = 0;
    EXPECT_EQ(NURVO_E_TIMEOUT, m_Buffer->SetRxMode(0x10002, frame));
    EXPECT_TRUE(state.m_Stalling.load()) << "the stall ended before the mode change gave up";
    for (int i = 0; i < 1000 && state.m_Losses.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(1, state.m_Losses.load());
    const long long before = state.m_Bytes.load();
    for (int i = 0; i < 500 && state.m_Bytes.load() == before; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(state.m_Bytes.load(), before) << "reception did not resume";
    KyStatistic overflow(277);
    ASSERT_EQ(NURVO_OK, m_Buffer->GetStatistics(1, &overflow));
    EXPECT_EQ(1, overflow.m_ValueInt);
    ASSERT_EQ(NURVO_OK, m_Buffer->Start(false));
}

