// Matrix processes on the emulated classic matrix card /dev/Orb7 (outputs
// 5-8 feed inputs 1-4), their callbacks recorded, and FFmpeg's test
// pictures as the frames written and expected.
#ifndef NURVO_MATRIXCLASSIC_TESTS_MXPROCESSORB7RIG_H
#define NURVO_MATRIXCLASSIC_TESTS_MXPROCESSORB7RIG_H

#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "Matrix/MxUtility.h"
#include "Nurvo.h"
#include "PeerCheck.h"
#include "PeerProgram.h"
#include "SanitizedBuild.h"
#include "ThreadCpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace MxOrb7 {

// The threads of this process.
inline int NumThreads()
{
    return static_cast<int>(ThreadCpuById().size());
}

// Frames of FFmpeg's lavfi source in one raw pixel format, each whole.
struct Pictures
{
    std::vector<std::vector<uint8_t>> m_Frames;
    int m_Width = 0;
    int m_Height = 0;
};

// `count` frames of the lavfi source (e.g. "testsrc=size=1920x1080:rate=25",
// or other input arguments without lavfi) converted with the arguments (e.g.
// "-pix_fmt uyvy422"); empty on failure.
inline Pictures FfmpegPictures(const std::string& source, const std::string& args, int count, size_t frameBytes,
                               bool lavfi = true)
{
    Pictures p;
    const std::string command = "ffmpeg -v error " + std::string(lavfi ? "-f lavfi -i " : "") + source +
                                " -frames:v " + std::to_string(count) + " " + args + " -f rawvideo -";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return p;
    std::vector<uint8_t> frame(frameBytes);
    for (int i = 0; i < count; i++)
    {
        if (std::fread(frame.data(), 1, frameBytes, pipe) != frameBytes)
            break;
        p.m_Frames.push_back(frame);
    }
    if (::pclose(pipe) != 0 || static_cast<int>(p.m_Frames.size()) != count)
        p.m_Frames.clear();
    return p;
}

// The pictures converted by FFmpeg from their raw pixel format (its FFmpeg
// name) with the arguments, through a file at path (removed after); empty
// on failure.
inline Pictures FfmpegConvert(const Pictures& in, const std::string& format, const std::string& args,
                              size_t frameBytes, const std::string& path)
{
    Pictures out;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return out;
    bool ok = true;
    for (const std::vector<uint8_t>& f : in.m_Frames)
        ok = ok && std::fwrite(f.data(), 1, f.size(), file) == f.size();
    ok = std::fclose(file) == 0 && ok;
    if (ok)
    {
        const std::string source = "-f rawvideo -pix_fmt " + format + " -s " + std::to_string(in.m_Width) + "x" +
                                   std::to_string(in.m_Height) + " -i " + path;
        out = FfmpegPictures(source, args, static_cast<int>(in.m_Frames.size()), frameBytes, false);
        out.m_Width = in.m_Width;
        out.m_Height = in.m_Height;
    }
    std::remove(path.c_str());
    return out;
}

// One plane of a packed reference picture: its line bytes and lines, and
// where it starts in the frame.
struct PlaneLayout
{
    size_t m_Offset;
    size_t m_LineBytes;
    int m_Lines;
};

// The planes of a whole picture in a pixel format.
inline std::vector<PlaneLayout> Planes(KyMxPixelFormat format, int width, int height)
{
    std::vector<PlaneLayout> planes;
    size_t offset = 0;
    for (int p = 0; p < MxUtility::PixelFmt2NumPlanes(format); p++)
    {
        const size_t line = static_cast<size_t>(MxUtility::ToStride(format, p, width, -1));
        planes.push_back({offset, line, height});
        offset += line * static_cast<size_t>(height);
    }
    return planes;
}

inline size_t FrameBytes(KyMxPixelFormat format, int width, int height)
{
    size_t bytes = 0;
    for (const PlaneLayout& p : Planes(format, width, height))
        bytes += p.m_LineBytes * static_cast<size_t>(p.m_Lines);
    return bytes;
}

// The picture lines of a field of a frame's video buffer (field 1 takes the
// picture's lines 0, 2, ... of an interlaced frame; all of a progressive
// one): copied in (toBuffer) or compared; false on the first difference.
inline bool FieldLines(KyMxVideoBuf& video, const std::vector<uint8_t>& picture, KyMxPixelFormat format, int width,
                       int height, int field, bool interlaced, bool toBuffer)
{
    const std::vector<PlaneLayout> planes = Planes(format, width, height);
    if (video.m_NumPlanes != static_cast<int>(planes.size()))
        return false;
    for (size_t p = 0; p < planes.size(); p++)
    {
        KyMxVideoPlaneBuf& plane = video.m_Planes[p];
        const PlaneLayout& ref = planes[p];
        const size_t stride = plane.m_Stride > 0 ? static_cast<size_t>(plane.m_Stride) : ref.m_LineBytes;
        const int lines = interlaced ? ref.m_Lines / 2 : ref.m_Lines;
        if (plane.m_pBuf == nullptr || plane.m_NumLines < lines)
            return false;
        for (int l = 0; l < lines; l++)
        {
            const int row = interlaced ? 2 * l + (field - 1) : l;
            const uint8_t* src = picture.data() + ref.m_Offset + ref.m_LineBytes * static_cast<size_t>(row);
            uint8_t* dst = plane.m_pBuf + stride * static_cast<size_t>(l);
            if (toBuffer)
                std::memcpy(dst, src, ref.m_LineBytes);
            else if (std::memcmp(dst, src, ref.m_LineBytes) != 0)
                return false;
        }
    }
    return true;
}

// A card clock of the tests for this build: a sanitized build spends many
// times as long on each frame and runs a factor at a fifth of it.
inline std::string TestClock(const std::string& clock)
{
    char* end = nullptr;
    const double factor = std::strtod(clock.c_str(), &end);
    if (!NurvoSanitizedBuild || end == clock.c_str() || *end != '\0')
        return clock;
    char text[32];
    std::snprintf(text, sizeof(text), "%g", factor / 5);
    return text;
}

// Why a test that needs every frame time of an HD loop to arrive whole
// skips in a sanitized build: unoptimised, the engine and the card spend
// longer on a frame than a card rate that fits a test's time leaves it.
constexpr const char* SanitizedSkip = "an unoptimised sanitized build loses HD frame times in the engine";

// The card set with the matrix card's video clock (TestClock).
inline std::string Orb7Cards(const std::string& clock)
{
    std::string cards = EmuControl::DefaultDescription();
    ReplaceFirst(cards, "[sdi-matrix]\n", "[sdi-matrix]\nvideo-clock = " + TestClock(clock) + "\n");
    return cards;
}

class Fixture : public EmulationFixture
{
protected:
    // The clock of the card: tests slow it, so that a loaded machine keeps
    // up, or make its periods exact.
    void SetUpCard(const std::string& clock)
    {
        WriteCards(Orb7Cards(clock));
        ASSERT_EQ(NURVO_OK, m_Orb7.AttachToSerial(Orb7Serial));
    }
    void TearDown() override
    {
        m_Orb7.Detach();
        EmulationFixture::TearDown();
    }
    KyMxPort Port(int port, int vidStd, int linkStd = -1)
    {
        KyMxPort p(&m_Orb7, port);
        EXPECT_EQ(NURVO_OK, p.SetVideoStandard(KyVideoStandard{vidStd, 0}, linkStd));
        return p;
    }

    KyDevice m_Orb7;
};

// A callback as a function object, with the number of its calls.
class Callbacks
{
public:
    using Function = std::function<void(KyMxData&)>;
    explicit Callbacks(Function f) : m_Function(std::move(f)) {}

    static void Entry(KyMxData* data, void* context)
    {
        auto* c = static_cast<Callbacks*>(context);
        c->m_Function(*data);
        c->m_Calls++;
    }
    NURVO_RESULT AddTo(KyMxProcess& process) { return process.AddMatrixCbFunc(&Callbacks::Entry, this); }
    // Waits until the callbacks ran n times, bounded far above the card's
    // frame periods; false when they did not.
    bool WaitFor(int n, int seconds = 120)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (m_Calls.load() < n)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Waits until done() holds (asked from this thread between polls) or
    // the callbacks ran `limit` times, bounded far above the card's frame
    // periods; whether done() held.
    bool WaitUntil(const std::function<bool()>& done, int limit, int seconds = 300)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done())
        {
            if (m_Calls.load() >= limit || std::chrono::steady_clock::now() > end)
                return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    int Calls() const { return m_Calls.load(); }

private:
    Function m_Function;
    std::atomic<int> m_Calls{0};
};

// The callbacks an exact comparison leaves out: each one after frame times
// the engine lost or whose rows did not all carry a received frame, and the
// delay + 2 after it, which may carry repetitions of earlier frames. Frame
// times are lost where callbacks were skipped (m_NumSkipped above 0) and
// where m_FrameNo moves on by more than that: clocks the engine missed
// raise it by their periods while the frames on their way keep the delay
// they were written with. A machine that keeps up loses none.
inline std::vector<bool> Unsettled(const std::vector<int64_t>& frameNos, const std::vector<int>& skipped,
                                   const std::vector<bool>& received, int delay)
{
    std::vector<bool> out(skipped.size(), false);
    for (size_t i = 0; i < skipped.size(); i++)
    {
        const bool jumped = i > 0 && i < frameNos.size() && frameNos[i] - frameNos[i - 1] > 1 + skipped[i];
        if (skipped[i] > 0 || jumped || (i < received.size() && !received[i]))
            for (size_t k = i; k < out.size() && k <= i + static_cast<size_t>(delay) + 2; k++)
                out[k] = true;
    }
    return out;
}

// An exact comparison of the callbacks: those compared (from the first
// that held the expected frame on, outside Unsettled), those of them that
// differed, the frame times the engine lost on the way (skipped callbacks
// and clocks it missed) and the callbacks whose rows did not all carry a
// received frame. Whether a compared callback k matched is same[k], or
// matches(k) where given, which leaves k out with no answer.
struct Comparison
{
    int m_Compared = 0;
    int m_Differences = 0;
    int m_LostFrameTimes = 0;
    int m_NotReceived = 0;
};

inline Comparison Compare(const std::vector<int64_t>& frameNos, const std::vector<int>& skipped,
                          const std::vector<bool>& received, const std::vector<bool>& same, int delay,
                          const std::function<std::optional<bool>(size_t)>& matches = nullptr)
{
    Comparison c;
    const std::vector<bool> unsettled = Unsettled(frameNos, skipped, received, delay);
    bool first = false;
    for (size_t k = 0; k < same.size() && k < unsettled.size(); k++)
    {
        c.m_LostFrameTimes += skipped[k];
        if (k > 0)
            c.m_LostFrameTimes += static_cast<int>(std::max<int64_t>(0, frameNos[k] - frameNos[k - 1] - 1 - skipped[k]));
        c.m_NotReceived += received[k] ? 0 : 1;
        first = first || same[k];
        if (!first || unsettled[k])
            continue;
        const std::optional<bool> match = matches ? matches(k) : std::optional<bool>(same[k]);
        if (!match)
            continue;
        c.m_Compared++;
        c.m_Differences += *match ? 0 : 1;
    }
    return c;
}

inline std::ostream& operator<<(std::ostream& os, const Comparison& c)
{
    return os << c.m_Compared << " callbacks compared, " << c.m_Differences << " differed; " << c.m_LostFrameTimes
              << " frame times lost, " << c.m_NotReceived << " callbacks without a received frame in every row";
}

// Callbacks beyond a test's own count that a loaded machine may need to
// bring the comparisons in: each loss leaves the delay + 3 behind it out.
inline int WithLosses(int calls, int delay)
{
    return calls + 10 * (delay + 3);
}

// A row configuration with its video part in a pixel format.
inline KyMxRowConfig VideoRow(KyMxPixelFormat format)
{
    KyMxRowConfig config;
    config.m_Enable = true;
    config.m_VideoEnable = true;
    config.m_Video.m_PixelFormat = format;
    return config;
}

} // namespace MxOrb7

#endif // NURVO_MATRIXCLASSIC_TESTS_MXPROCESSORB7RIG_H
