// Tests of the matrix utility: logger, CRC-8, strides against FFmpeg's v210
// encoder, format helpers and frame-timing statistics.
#include "Matrix/MxUtility.h"

#include "PeerCheck.h"
#include "PeerProgram.h"
#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Exercises the matrix utility through its one shared instance and its static helpers, then frame
// timing on profile objects made fresh for each scenario. Expected values come from tables worked
// out by hand, from FFmpeg's output size, or from the system clock. The logger is the shared
// state: it runs while starts outnumber stops, so a test that starts it has to stop it equally
// often or it stays running for the tests after it. Timing samples are mostly fed in as fixed
// microseconds, so those checks don't depend on the machine's speed.
TEST(MxUtility, LoggerRunsByCountAndPrintsLines)
{
    MxUtility* util = MxUtility::Instance();
    ASSERT_EQ(util, MxUtility::Instance());
    util->StartLogger();
    util->StartLogger();
    EXPECT_TRUE(util->IsRunning());
    // Two starts need two stops, so after this first one the logger still has to run.
    util->StopLogger();
    EXPECT_TRUE(util->IsRunning());

    StdoutToFile out;
    // Disabled: the enabled level is below the line's.
    util->Log(LogLevel(0), LogLevel(3), "MxProc.cpp", 12, "hidden %d", 1);
    // A line whose level equals the enabled level is printed; only a higher one is held back.
    util->Log(LogLevel(3), LogLevel(3), "MxProc.cpp", 34, "frame %d late", 7);
    // A line longer than the buffer is cut, keeping its newline.
    const std::string longText(3000, 'x');
    // The 3000 x's push "|end" past the cut, so finding it in the output would mean the line was
    // not shortened.
    util->Log(LogLevel(4), LogLevel(1), "MxLong.cpp", 56, "%s|end", longText.c_str());
    util->Log(LogLevel(4), LogLevel(4), "MxLast.cpp", 78, "last");
    // This marker belongs to the last line logged, so once it appears the earlier lines can be
    // searched too.
    const std::string text = out.WaitFor("MxLast.cpp(78)");
    ASSERT_FALSE(text.empty()) << "the logger printed nothing";
    EXPECT_EQ(std::string::npos, text.find("hidden"));
    // The time differs from run to run, so only its shape is matched: digits, a point and one
    // decimal. The leading ^ also requires this to be the first output, with nothing from the
    // disabled line before it.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^MxProc\.cpp\(34\): \[[0-9]+\.[0-9] ms\] frame 7 late\n)")))
        << text.substr(0, 200);
    const size_t longStart = text.find("MxLong.cpp(56)");
    ASSERT_NE(std::string::npos, longStart);
    const size_t longEnd = text.find('\n', longStart);
    // The newline is not part of the difference. With it the line takes MAX_LINE - 1 characters,
    // which leaves one for a terminating zero.
    EXPECT_EQ(static_cast<size_t>(MxUtility::MAX_LINE - 2), longEnd - longStart);
    EXPECT_EQ(std::string::npos, text.find("|end"));

    util->StopLogger();
    EXPECT_FALSE(util->IsRunning());
    // Stopped: a line has no logger and is dropped.
    util->Log(LogLevel(3), LogLevel(3), "MxProc.cpp", 90, "dropped");
    util->StartLogger();
    EXPECT_TRUE(util->IsRunning());
    util->StopLogger();
    EXPECT_FALSE(util->IsRunning());
}

TEST(MxUtility, Crc8CheckValues)
{
    // CRC-8/SAE-J1850 (poly 0x1D, init 0xFF) has the check value 0x4B after
    // its final inversion: 0xB4 without it.
    struct Case
    {
        const char* m_Data;
        unsigned char m_Crc;
    } cases[] = {{"abc", 0x65}, {"123456789", 0xB4}, {"", 0xFF}};
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Crc, MxUtility::Instance()->ComputeCrc8(reinterpret_cast<const unsigned char*>(c.m_Data),
                                                              static_cast<int>(std::strlen(c.m_Data))))
            << c.m_Data;
    // A null pointer gives the start value 0xFF whatever the length, so the 5 bytes are not read.
    EXPECT_EQ(0xFF, MxUtility::Instance()->ComputeCrc8(nullptr, 5));
}

TEST(MxUtility, StridesAndFormatHelpers)
{
    struct Case
    {
        KyMxPixelFormat m_Format;
        int m_Plane;
        int m_Width;
        // -1 and 0 both leave the stride unaligned.
        int m_Align;
        int m_Bytes;
    };
    // Bytes per line, rounded up to the alignment. V210 stores 6 pixels in 16 bytes: 1920 / 6 * 16
    // = 5120. Packed 10-bit 4:2:2 takes 2.5 bytes a pixel, so 1921 pixels need 4802.5, hence 4803.
    // An odd width rounds its chroma up: 1919 gives 960 samples, or 1920 bytes at 16 bits. BGR at
    // width 10 is 30 bytes, aligned to 32.
    const Case cases[] = {
        {KY_PXFMT_V210, 0, 1920, -1, 5120},
        {KY_PXFMT_UYVY422_10B, 0, 1920, 64, 4800},
        {KY_PXFMT_UYVY422_10B, 0, 1921, -1, 4803},
        {KY_PXFMT_YUV422P_8B, 1, 1919, -1, 960},
        {KY_PXFMT_YUV422P_8B, 0, 1919, -1, 1919},
        {KY_PXFMT_YUV422P_16B, 2, 1919, -1, 1920},
        {KY_PXFMT_BGRX_8B, 0, 1920, -1, 0},
        {KY_PXFMT_BGR_8B, 0, 10, 16, 32},
        {KY_PXFMT_UYVY422_16B, 0, 720, 0, 2880},    // alignment 0: none
        {KY_PXFMT_Y_16B, 0, 7, 4, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Bytes, MxUtility::ToStride(c.m_Format, c.m_Plane, c.m_Width, c.m_Align))
            << KyMxPixelFormatProps::ToName(c.m_Format) << " " << c.m_Width;
    // This overload takes a byte count instead of a format: 100 stays 100 unaligned and becomes 2
    // * 64 = 128.
    EXPECT_EQ(100, MxUtility::ToStride(100, -1));
    EXPECT_EQ(128, MxUtility::ToStride(100, 64));

    EXPECT_EQ(1, MxUtility::PixelFmt2NumPlanes(KY_PXFMT_V210));
    EXPECT_EQ(2, MxUtility::PixelFmt2NumPlanes(KY_PXFMT_YUV420P2_8B));
    EXPECT_EQ(3, MxUtility::PixelFmt2NumPlanes(KY_PXFMT_BGRX_8B));
    EXPECT_TRUE(MxUtility::IsPlanar(KY_PXFMT_YUV422P_16B));
    EXPECT_FALSE(MxUtility::IsPlanar(KY_PXFMT_UYVY422_10B_NBO));
    // The result follows the sample size and not the component order: 32 for 8 bits, 64 for 10,
    // 128 for 16. The NBO form of 10 bits has its own value, 256.
    const std::pair<KyMxPixelFormat, int> dataFormats[] = {
        {KY_PXFMT_UYVY422_8B, 32},  {KY_PXFMT_YUYV422_8B, 32},  {KY_PXFMT_Y_8B, 32},
        {KY_PXFMT_UYVY422_10B, 64}, {KY_PXFMT_YUYV422_10B, 64}, {KY_PXFMT_UYVY422_16B, 128},
        {KY_PXFMT_YUYV422_16B, 128}, {KY_PXFMT_Y_16B, 128},     {KY_PXFMT_UYVY422_10B_NBO, 256}};
    for (const auto& f : dataFormats)
        EXPECT_EQ(f.second, MxUtility::PixelFmt2DataFormat(f.first)) << f.first;

    // Rates are in hundredths of a frame per second, so 2997 is 29.97. Interlaced codes give
    // frames and not fields: 67 is 2500. Codes outside 50 to 89 give -1.
    const std::pair<int, int> rates[] = {{67, 2500}, {68, 2997}, {69, 3000}, {88, 2997}, {89, 2500},
                                         {56, 5000}, {59, 5994}, {61, 6000}, {70, 2398}, {76, 2400},
                                         {50, 5000}, {1002, -1}, {1000, -1}, {49, -1}, {90, -1}};
    for (const auto& r : rates)
        EXPECT_EQ(r.second, MxUtility::VidStd2FrameRate(KyVideoStandard{r.first, 0})) << r.first;

    EXPECT_STREQ("KY_FRMSTATUS_OK", NurvoMxFrameStatus2Str(KY_FRMSTATUS_OK));
    EXPECT_STREQ("KY_FRMSTATUS_WRONG_VIDSTD", NurvoMxFrameStatus2Str(KY_FRMSTATUS_WRONG_VIDSTD));
    EXPECT_STREQ("KY_FRMSTATUS_INVALID", NurvoMxFrameStatus2Str(KY_FRMSTATUS_INVALID));
    // Values without a name, above or below the named ones, give a printable string instead of a
    // null pointer.
    EXPECT_STREQ("???", NurvoMxFrameStatus2Str(static_cast<KyMxFrameStatus>(10)));
    EXPECT_STREQ("???", NurvoMxFrameStatus2Str(static_cast<KyMxFrameStatus>(-1)));
}

// FFmpeg's v210 encoder pads each line to 128 bytes: its output size over
// the picture height is the line stride.
TEST(MxUtility, V210StridesEqualFfmpegs)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc2", "encoder=v210"}));
    // 128 bytes of v210 hold 48 pixels. Widths 720, 960, 1920 and 3840 fill whole blocks, while
    // 360, 640 and 1280 need padding: 1280 / 48 is 26.7, so 27 blocks or 3456 bytes.
    for (int width : {360, 640, 720, 960, 1280, 1920, 3840})
    {
        SCOPED_TRACE(width);
        const int height = 2;
        // wc turns the binary picture into one decimal number, and FFmpeg's messages are discarded
        // so that nothing else reaches the pipe.
        const std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=s=" + std::to_string(width)
            + "x" + std::to_string(height) + " -frames 1 -c:v v210 -f rawvideo - 2>/dev/null | wc -c";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(nullptr, pipe);
        long bytes = 0;
        ASSERT_EQ(1, std::fscanf(pipe, "%ld", &bytes));
        pclose(pipe);
        // wc prints 0 when FFmpeg fails, so the read above succeeds even then and the failure
        // shows only here.
        ASSERT_GT(bytes, 0) << "ffmpeg made no picture";
        const int line = static_cast<int>(bytes / height);
        EXPECT_EQ(line, MxUtility::ToStride(KY_PXFMT_V210, 0, width, 128));
        const KyMxVancProps piece(KY_PXFMT_V210, width, height, 1);
        ASSERT_TRUE(piece.IsValid());
        EXPECT_EQ(line, piece.m_Planes[0].NumBytesPerLine(128));
    }
}

TEST(MxProfile, WarmUpRecordsLagAndClampedSamples)
{
    MxProfile profile;
    // Before Init the period is 20000 microseconds, that of 50 frames per second.
    EXPECT_EQ(20000, profile.m_Stats[0].m_FramePeriod);
    // 1000000 * 1001 / 60000 is 16683.3, cut to 16683 in each record.
    profile.Init(KyFractionInt{60000, 1001});
    for (const MxProfile::Stats& s : profile.m_Stats)
        EXPECT_EQ(16683, s.m_FramePeriod);
    // A rate of 0 keeps the period.
    profile.Init(KyFractionInt{0, 1});
    EXPECT_EQ(16683, profile.m_Stats[3].m_FramePeriod);
    profile.Init(KyFractionInt{25, 1});
    EXPECT_EQ(40000, profile.m_Stats[1].m_FramePeriod);
    // The minimum starts at the largest unsigned value, so the first sample replaces it.
    EXPECT_EQ(~0ULL, profile.m_Stats[0].m_Min);

    // The first 100 samples are the warm-up; the 101st goes to records 1 and 3.
    for (int i = 0; i < 100; i++)
        profile.AddSample(1000 + i, 500);
    // Records 0 and 1 hold elapsed time, 2 and 3 active time; the first of each pair is the
    // warm-up.
    EXPECT_EQ(100u, profile.m_Stats[0].m_Count);
    EXPECT_EQ(100u, profile.m_Stats[2].m_Count);
    EXPECT_EQ(0u, profile.m_Stats[1].m_Count);
    EXPECT_EQ(1099u, profile.m_Stats[0].m_Max);
    EXPECT_EQ(1000u, profile.m_Stats[0].m_Min);
    // The samples 1000 to 1099 add up to 100 * 1000 plus 0 + 1 + ... + 99 = 4950.
    EXPECT_EQ(100u * 1000 + 4950, profile.m_Stats[0].m_Sum);
    profile.AddSample(3000, 2000);
    EXPECT_EQ(100u, profile.m_Stats[0].m_Count);
    EXPECT_EQ(1u, profile.m_Stats[1].m_Count);
    EXPECT_EQ(1u, profile.m_Stats[3].m_Count);
    EXPECT_EQ(3000u, profile.m_Stats[1].m_Sum);
    EXPECT_EQ(2000u, profile.m_Stats[3].m_Max);
    EXPECT_EQ(2000, profile.m_LastActiveTime);

    // Lag: a late frame raises it, samples of one period lower it by 2 down
    // to the period.
    MxProfile lag;
    lag.Init(KyFractionInt{50, 1});
    lag.AddSample(20010, 20010);
    EXPECT_EQ(20000, lag.m_Stats[0].m_Lag);
    lag.AddSample(40000, 40000);
    // The sample is 20000 over the period: 20000 + 20000 - 2 = 39998.
    EXPECT_EQ(39998, lag.m_Stats[0].m_Lag);
    EXPECT_EQ(39998, lag.m_Stats[0].m_PeakLag);
    for (int i = 1; i <= 3; i++)
    {
        lag.AddSample(20000, 20000);
        EXPECT_EQ(39998 - 2 * i, lag.m_Stats[0].m_Lag);
    }
    // Five samples are already in, so the first 95 of these complete the warm-up and the other
    // 19905 go to record 1, whose lag ends at the period. Record 0 keeps its peak.
    for (int i = 0; i < 20000; i++)
        lag.AddSample(20000, 20000);
    EXPECT_EQ(20000, lag.m_Stats[1].m_Lag);
    EXPECT_EQ(39998, lag.m_Stats[0].m_PeakLag);

    // A clock stepped back records 0, not a huge unsigned time.
    MxProfile back;
    back.AddSample(-5, -7);
    EXPECT_EQ(0u, back.m_Stats[0].m_Max);
    EXPECT_EQ(0u, back.m_Stats[2].m_Sum);
    EXPECT_EQ(0, back.m_LastActiveTime);

    // A measurement with a pause: active time within elapsed.
    MxProfile measured;
    measured.Start();
    measured.Pause();
    // A second pause without a resume, and a stop while paused, must still give one sample and
    // leave the paused flag off.
    measured.Pause();
    measured.Resume();
    measured.Pause();
    measured.Stop();
    EXPECT_EQ(1u, measured.m_Stats[0].m_Count);
    EXPECT_LE(measured.m_Stats[2].m_Sum, measured.m_Stats[0].m_Sum);
    EXPECT_FALSE(measured.m_Paused);
    measured.Clear();
    EXPECT_FALSE(measured.m_HadPauses);
    EXPECT_EQ(0u, measured.m_Stats[0].m_Count);
}

TEST(MxTimer, MicrosecondsOfUtc)
{
    const int64_t before = static_cast<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
    const int64_t t = MxTimer::Time();
    const int64_t after = static_cast<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count());
    // The same clock, read between two readings of the system's.
    EXPECT_LE(before - 1, t);
    // The microsecond of slack on each side allows for different rounding of the two readings.
    EXPECT_LE(t, after + 1);
}

} // namespace
