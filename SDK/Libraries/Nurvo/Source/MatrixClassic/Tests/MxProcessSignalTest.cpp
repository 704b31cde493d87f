// Output underflow and loss of signal through the public matrix process on
// /dev/Orb7: before its first frame an output plays the black frame; an
// input whose signal goes away delivers a placeholder each frame period on
// the clock the engine makes up, and frames again once the signal is back.
#include "Core/EmuControl.h"
#include "MxProcessOrb7Rig.h"
#include "Util/MxFramePropsSdi.h"

#include <fstream>
#include <map>

namespace MxSignalTests {

using namespace MxOrb7;

class MxProcessSignal : public Fixture
{
};

// FFmpeg's signalstats of a UYVY picture: YMIN, YMAX, UMIN, UMAX, VMIN,
// VMAX; empty on failure.
std::vector<int> SignalStats(const std::vector<uint8_t>& uyvy, int width, int height, const std::string& dir)
{
    const std::string raw = dir + "/picture.raw", meta = dir + "/stats.txt";
    std::vector<int> stats;
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(uyvy.data()), static_cast<std::streamsize>(uyvy.size()));
    }
    const std::string cmd = "ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt uyvy422 -s " +
                            std::to_string(width) + "x" + std::to_string(height) + " -i " + raw +
                            " -vf signalstats,metadata=mode=print:file=" + meta + " -f null - >/dev/null 2>&1";
    const bool ran = std::system(cmd.c_str()) == 0;
    std::ifstream in(meta);
    std::string line;
    std::map<std::string, int> values;
    while (ran && std::getline(in, line))
    {
        const size_t eq = line.find('=');
        if (line.rfind("lavfi.signalstats.", 0) == 0 && eq != std::string::npos)
            values[line.substr(18, eq - 18)] = static_cast<int>(std::strtod(line.c_str() + eq + 1, nullptr));
    }
    for (const char* key : {"YMIN", "YMAX", "UMIN", "UMAX", "VMIN", "VMAX"})
        if (values.count(key) != 0)
            stats.push_back(values[key]);
    std::remove(raw.c_str());
    std::remove(meta.c_str());
    return stats.size() == 6 ? stats : std::vector<int>();
}

TEST_F(MxProcessSignal, BeforeItsFirstFrameAnOutputPlaysTheBlackFrame)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=signalstats", "filter=metadata"}));
    SetUpCard("0.5");
    KyMxProcess process;
    ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, Port(6, NURVO_VIDSTD_1080I50), 0));
    ASSERT_EQ(NURVO_OK, process.AttachRowToInput(1, Port(2, NURVO_VIDSTD_1080I50)));
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, VideoRow(KY_PXFMT_UYVY422_8B)));
    KyMxRowConfig raw;
    raw.m_Enable = true;
    raw.m_RawDataEnable = true;
    raw.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_16B;
    ASSERT_EQ(NURVO_OK, process.SetRowConfig(1, raw));
    // The first frame input 2 receives: what output 6 played before the
    // engine's first frame (callback 0 writes white, which comes later).
    std::mutex lock;
    std::vector<uint16_t> first;
    int firstAt = -1, calls = 0;
    Callbacks cb([&](KyMxData& data) {
        std::lock_guard<std::mutex> guard(lock);
        data.m_Rows[0].m_CurFrame->m_Video[0].InitBuf(KY_MXPATTERN_WHITE);
        data.m_Rows[0].m_CurFrame->m_Video[1].InitBuf(KY_MXPATTERN_WHITE);
        const KyMxFrame& in = *data.m_Rows[1].m_CurFrame;
        if (first.empty() && in.m_Status == KY_FRMSTATUS_OK && in.m_RawDataValid && in.m_RawData.m_pBuf != nullptr)
        {
            const auto* s = reinterpret_cast<const uint16_t*>(in.m_RawData.m_pBuf);
            first.assign(s, s + in.m_RawData.m_BufSize / 2);
            firstAt = calls;
        }
        calls++;
    });
    ASSERT_EQ(NURVO_OK, cb.AddTo(process));
    ASSERT_EQ(NURVO_OK, process.Start());
    const bool ran = cb.WaitFor(12);
    ASSERT_EQ(NURVO_OK, process.Stop());
    ASSERT_TRUE(ran);
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_FALSE(first.empty()) << "input 2 received nothing";
    int delay = 0;
    double ms = 0;
    ASSERT_EQ(NURVO_OK, process.GetDefEndToEndDelay(delay, ms));
    EXPECT_LT(firstAt, delay);

    const MxFramePropsSdi props(KyVideoStandard{NURVO_VIDSTD_1080I50, 0});
    const size_t ls = static_cast<size_t>(props.LineNumSymbols());
    ASSERT_GE(first.size(), ls * static_cast<size_t>(props.NumLines()));
    const size_t active = ls - static_cast<size_t>(props.LineNumSymbolsVideo());
    int badTiming = 0, badNumbers = 0;
    std::vector<uint8_t> picture;
    for (int line = 1; line <= props.NumLines(); line++)
    {
        const uint16_t* w = first.data() + ls * static_cast<size_t>(line - 1);
        const uint16_t eav = static_cast<uint16_t>(props.ComputeStatusWord(line, true));
        const uint16_t sav = static_cast<uint16_t>(props.ComputeStatusWord(line, false));
        const uint16_t* s = w + active - 8;
        for (int stream = 0; stream < 2; stream++)
        {
            badTiming += (w[stream] != 0x3FF || w[2 + stream] != 0 || w[4 + stream] != 0 || w[6 + stream] != eav ||
                          s[stream] != 0x3FF || s[2 + stream] != 0 || s[4 + stream] != 0 || s[6 + stream] != sav)
                             ? 1 : 0;
            const uint16_t ln0 = static_cast<uint16_t>((line & 0x7F) << 2), ln1 = static_cast<uint16_t>(((line >> 7) & 0xF) << 2);
            auto nine = [](uint16_t v) { return static_cast<uint16_t>(v | ((~v & 0x100) << 1)); };
            badNumbers += (w[8 + stream] != nine(ln0) || w[10 + stream] != nine(ln1)) ? 1 : 0;
        }
        if (props.IsVideoLine(line))
            for (size_t i = active; i < ls; i++)
                picture.push_back(static_cast<uint8_t>(w[i] >> 2));
    }
    EXPECT_EQ(badTiming, 0);
    EXPECT_EQ(badNumbers, 0);
    // The payload identifier in the luma HANC of lines 10 and 572.
    for (int line : {10, 572})
    {
        const uint16_t* h = first.data() + ls * static_cast<size_t>(line - 1) + 16 + 1;
        EXPECT_EQ(h[0], 0x000) << line;
        EXPECT_EQ(h[2], 0x3FF) << line;
        EXPECT_EQ(h[4], 0x3FF) << line;
        EXPECT_EQ(h[6] & 0xFF, 0x41) << line;
        EXPECT_EQ(h[8] & 0xFF, 0x01) << line;
        EXPECT_EQ(h[12] & 0xFF, 0x85) << line;    // 1080-line interlaced at 1.5 Gb/s
    }
    // FFmpeg: luma 16, chroma 128 everywhere in the picture.
    ASSERT_EQ(picture.size(), size_t(1920 * 2 * 1080));
    EXPECT_EQ(SignalStats(picture, 1920, 1080, Dir()), (std::vector<int>{16, 16, 128, 128, 128, 128}));
}

TEST_F(MxProcessSignal, ALostSignalGivesPlaceholdersOnTheMadeUpClockAndFramesAgainAfterItsReturn)
{
    SetUpCard("0.5");
    // Output 5 runs in a process of its own; the input process's clock is
    // its input.
    KyMxProcess sender;
    ASSERT_EQ(NURVO_OK, sender.AttachRowToOutput(0, Port(5, NURVO_VIDSTD_1080I50), 0));
    ASSERT_EQ(NURVO_OK, sender.SetRowConfig(0, VideoRow(KY_PXFMT_UYVY422_8B)));
    Callbacks writer([](KyMxData& data) {
        data.m_Rows[0].m_CurFrame->m_Video[0].InitBuf(KY_MXPATTERN_BLUE);
        data.m_Rows[0].m_CurFrame->m_Video[1].InitBuf(KY_MXPATTERN_BLUE);
    });
    ASSERT_EQ(NURVO_OK, writer.AddTo(sender));
    ASSERT_EQ(NURVO_OK, sender.Start());

    KyMxProcess receiver;
    ASSERT_EQ(NURVO_OK, receiver.AttachRowToInput(0, Port(1, NURVO_VIDSTD_1080I50)));
    ASSERT_EQ(NURVO_OK, receiver.SetRowConfig(0, VideoRow(KY_PXFMT_UYVY422_8B)));
    struct Seen
    {
        int64_t m_FrameNo;
        int m_NumSkipped;
        KyMxFrameStatus m_Status;
        int64_t m_Time;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    int cutAt = -1, joinAt = -1;
    Callbacks reader([&](KyMxData& data) {
        std::lock_guard<std::mutex> guard(lock);
        const KyMxFrame& frame = *data.m_Rows[0].m_CurFrame;
        const KyMxFrameStatus status = frame.m_Status;
        seen.push_back({data.m_FrameNo, data.m_NumSkipped, status, frame.m_InpTimeValid ? frame.m_InpTime : -1});
        const int k = static_cast<int>(seen.size()) - 1;
        // Cut once frames come, for 20 callbacks.
        if (cutAt < 0 && status == KY_FRMSTATUS_OK && k >= 5)
        {
            EmuControl::SetSdiLoopConnected("/dev/Orb7", 5, false);
            cutAt = k;
        }
        else if (cutAt >= 0 && joinAt < 0 && k == cutAt + 20)
        {
            EmuControl::SetSdiLoopConnected("/dev/Orb7", 5, true);
            joinAt = k;
        }
    });
    ASSERT_EQ(NURVO_OK, reader.AddTo(receiver));
    ASSERT_EQ(NURVO_OK, receiver.Start());
    const bool ran = reader.WaitFor(60);
    ASSERT_EQ(NURVO_OK, receiver.Stop());
    ASSERT_EQ(NURVO_OK, sender.Stop());
    ASSERT_TRUE(ran) << "the input's callbacks stopped with its signal";
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(cutAt, 0);
    ASSERT_GE(joinAt, 0);
    // One callback each frame period while the signal is away, on the clock
    // the engine makes up (a starved machine may skip some: they are
    // counted).
    int inStep = 0;
    for (int k = cutAt + 1; k <= joinAt; k++)
    {
        const Seen& s = seen[static_cast<size_t>(k)];
        EXPECT_EQ(s.m_FrameNo, seen[static_cast<size_t>(k - 1)].m_FrameNo + 1 + s.m_NumSkipped) << "callback " << k;
        inStep += s.m_NumSkipped == 0 ? 1 : 0;
    }
    EXPECT_GE(inStep, 15);
    // Without signal: placeholders reporting it (after the frames already on
    // their way and the first missing one).
    int noSignal = 0;
    for (int k = cutAt; k <= joinAt; k++)
    {
        const KyMxFrameStatus s = seen[static_cast<size_t>(k)].m_Status;
        EXPECT_TRUE(s == KY_FRMSTATUS_OK || s == KY_FRMSTATUS_DUPLICATE || s == KY_FRMSTATUS_LATE ||
                    s == KY_FRMSTATUS_NO_SIGNAL)
            << "callback " << k << ": " << NurvoMxFrameStatus2Str(s);
        noSignal += s == KY_FRMSTATUS_NO_SIGNAL ? 1 : 0;
    }
    EXPECT_GE(noSignal, 10);
    // Frames again within 10 frame periods of the return, and from then on.
    int back = -1;
    for (size_t k = static_cast<size_t>(joinAt); k < seen.size() && back < 0; k++)
        if (seen[k].m_Status == KY_FRMSTATUS_OK)
            back = static_cast<int>(k);
    ASSERT_GE(back, 0) << "no frame after the signal returned";
    EXPECT_LE(back - joinAt, 10);
    // The frame numbers count the card's frame periods across the outage
    // (the made-up clock runs a period late; the first real clock after it
    // takes up the period it lagged).
    int before = cutAt;
    while (before >= 0 && (seen[static_cast<size_t>(before)].m_Status != KY_FRMSTATUS_OK ||
                           seen[static_cast<size_t>(before)].m_Time < 0))
        before--;
    ASSERT_GE(before, 0);
    ASSERT_GE(seen[static_cast<size_t>(back)].m_Time, 0);
    const int64_t period = 2160000;     // a 1080i50 frame in 54 MHz ticks
    EXPECT_EQ(seen[static_cast<size_t>(back)].m_FrameNo - seen[static_cast<size_t>(before)].m_FrameNo,
              (seen[static_cast<size_t>(back)].m_Time - seen[static_cast<size_t>(before)].m_Time + period / 2) / period);
    int ok = 0;
    for (size_t k = static_cast<size_t>(back); k < seen.size(); k++)
    {
        EXPECT_NE(seen[k].m_Status, KY_FRMSTATUS_NO_SIGNAL) << "callback " << k;
        ok += seen[k].m_Status == KY_FRMSTATUS_OK ? 1 : 0;
    }
    EXPECT_GE(ok, 10);
}

} // namespace MxSignalTests
