// One 1080i50 input row of the public matrix process on the emulated USB
// HD-SDI device /dev/usb/Valmor/Yul2, at the device's frame rate: its
// output 2, driven by the ordinary output channel, sends eight distinct
// pictures in turn; 200 frame times from the first picture received.
// Counters: the frame times in a row from the first picture whose frame was
// received and equals, byte for byte, the picture its time stamp numbers
// (`exact_in_a_row`, 200 when none was lost), the frame times lost
// (skipped, repeated or late), the received frames that equal no picture
// (`mismatched`, 0), and per frame the process's processor time, the emulated
// device's share (its input and stream threads, its output writes) and the
// host's.
#include "BenchCpuFigures.h"
#include "BenchEmulationDir.h"
#include "Core/EmuDefaultCards.h"
#include "DefaultCards.h"
#include "Nurvo.h"
#include "SdiTestPicture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t Yul2Serial = 4700352000056;
constexpr int Width = 1920, Height = 1080, Pictures = 8;
constexpr int64_t Period = 54000000 / 25;

// Picture k in the yuv422p10le layout: planes of ramps that differ per k.
std::vector<uint8_t> Picture(int k)
{
    const size_t y = size_t(Width) * Height, c = y / 2;
    std::vector<uint8_t> planar(2 * (y + 2 * c));
    auto put = [&](size_t i, int v) {
        planar[2 * i] = static_cast<uint8_t>(v);
        planar[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    };
    for (int r = 0; r < Height; r++)
        for (int x = 0; x < Width; x++)
        {
            const size_t at = size_t(r) * Width + x;
            put(at, 64 + (x + 3 * r + 101 * k) % 876);
            if (x < Width / 2)
            {
                const size_t ca = size_t(r) * (Width / 2) + x;
                put(y + ca, 64 + (2 * x + r + 37 * k) % 896);
                put(y + c + ca, 64 + (x + 5 * r + 59 * k) % 896);
            }
        }
    return planar;
}

// Whether the frame's two fields (YUV422P_16B planes) hold the picture.
bool Holds(const KyMxFrame& frame, const std::vector<uint8_t>& planar)
{
    const size_t planeBytes[3] = {size_t(Width) * 2, size_t(Width), size_t(Width)};
    const size_t planeStart[3] = {0, size_t(Width) * Height * 2, size_t(Width) * Height * 3};
    for (int f = 0; f < 2; f++)
    {
        const KyMxVideoBuf& video = frame.m_Video[f];
        if (video.m_NumPlanes != 3)
            return false;
        for (int p = 0; p < 3; p++)
        {
            const KyMxVideoPlaneBuf& plane = video.m_Planes[p];
            const size_t stride = plane.m_Stride > 0 ? size_t(plane.m_Stride) : planeBytes[p];
            if (plane.m_pBuf == nullptr || plane.m_NumLines < Height / 2)
                return false;
            for (int l = 0; l < Height / 2; l++)
                if (std::memcmp(plane.m_pBuf + stride * l,
                                planar.data() + planeStart[p] + planeBytes[p] * size_t(2 * l + f), planeBytes[p]) != 0)
                    return false;
        }
    }
    return true;
}

struct UsbCounts
{
    std::mutex m_Lock;
    std::vector<std::vector<uint8_t>>* m_Pictures = nullptr;
    int m_Target = 0;           // frame times counted
    int m_Frames = 0;           // frame times from the first picture on
    int m_InARow = 0;           // of them, exact in a row from the first
    bool m_Broken = false;
    int m_Lost = 0;
    int m_Mismatched = 0;
    int m_FirstPicture = -1;
    int64_t m_FirstTime = 0;
};

void CountUsbFrame(KyMxData* data, void* context)
{
    auto* c = static_cast<UsbCounts*>(context);
    const KyMxFrame& in = *data->m_Rows[0].m_CurFrame;
    const bool received = in.m_Status == KY_FRMSTATUS_OK && in.m_InpTimeValid;
    int picture = -1;
    for (int k = 0; k < Pictures && received && picture < 0; k++)
        picture = Holds(in, (*c->m_Pictures)[size_t(k)]) ? k : -1;
    std::lock_guard<std::mutex> guard(c->m_Lock);
    if (c->m_Frames >= c->m_Target)
        return;
    if (c->m_FirstPicture < 0)
    {
        if (picture < 0)
            return;
        c->m_FirstPicture = picture;
        c->m_FirstTime = in.m_InpTime;
    }
    c->m_Frames++;
    c->m_Lost += data->m_NumSkipped + (received ? 0 : 1);
    c->m_Mismatched += received && picture < 0 ? 1 : 0;
    const int64_t periods = (in.m_InpTime - c->m_FirstTime + Period / 2) / Period;
    const bool exact = received && picture == static_cast<int>((c->m_FirstPicture + periods) % Pictures) &&
                       data->m_NumSkipped == 0;
    c->m_Broken = c->m_Broken || !exact;
    c->m_InARow += c->m_Broken ? 0 : 1;
}

void BM_ClassicUsbInput(benchmark::State& state)
{
    // The CI's single pass runs a few frame times only.
    const int frames = std::getenv("NURVO_BENCHMARK_SMOKE") != nullptr ? 20 : 200;
    std::vector<std::vector<uint8_t>> pictures, packed;
    const KyVideoStandard standard{NURVO_VIDSTD_1080I50, 0};
    const MxFramePropsSdi props(standard);
    const std::vector<int> rows = SdiPictureRowLines(props);
    for (int k = 0; k < Pictures; k++)
    {
        pictures.push_back(Picture(k));
        EmuSdiFrame frame(props);
        SdiPictureFrame(frame, rows, Width, pictures.back().data());
        packed.emplace_back(size_t(EmuSdiFrame::RunBytes(props.FrameNumSymbols(), 64)));
        EmuSdiFrame::Pack(frame.Line(1), props.FrameNumSymbols(), 64, packed.back().data());
    }
    for (auto _ : state)
    {
        BenchEmulationDir dir(std::string(EmuDefaultYulHdCard()) + "video-clock = ideal\n");
        KyDevice device;
        KyOutpChannel output;
        UsbCounts counts;
        counts.m_Pictures = &pictures;
        counts.m_Target = frames;
        std::atomic<bool> stop{false};
        std::thread writer;
        BenchFrameCpu cpu;
        bool ok = device.AttachToSerial(Yul2Serial) == NURVO_OK && output.AttachToPort(&device, 2) == NURVO_OK &&
                  output.SetTxControl(TxHold) == NURVO_OK;
        auto write = [&](int k) {
            std::vector<uint8_t>& f = packed[size_t(k % Pictures)];
            return output.Write(reinterpret_cast<char*>(f.data()), static_cast<int>(f.size())) == NURVO_OK;
        };
        for (int k = 0; k < 4 && ok; k++)
            ok = write(k);
        ok = ok && output.SetTxControl(TxSend) == NURVO_OK;
        if (ok)
            writer = std::thread([&]() {
                for (int k = 4; !stop.load() && write(k); k++)
                {
                }
            });
        {
            KyMxProcess process;
            KyMxPort input(&device, 1);
            KyMxRowConfig config;
            config.m_Enable = true;
            config.m_VideoEnable = true;
            config.m_Video.m_PixelFormat = KY_PXFMT_YUV422P_16B;
            ok = ok && input.SetVideoStandard(standard, -1) == NURVO_OK &&
                 process.AttachRowToInput(0, input) == NURVO_OK && process.SetRowConfig(0, config) == NURVO_OK &&
                 process.AddMatrixCbFunc(&CountUsbFrame, &counts) == NURVO_OK && process.Start() == NURVO_OK;
            if (ok)
            {
                const BenchCpuMark cpu0 = BenchCpuMark::Now();
                // Bounded far above the run's 40 ms frames.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5 + frames / 10);
                auto done = [&]() {
                    std::lock_guard<std::mutex> guard(counts.m_Lock);
                    return counts.m_Frames >= frames;
                };
                while (!done() && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::lock_guard<std::mutex> guard(counts.m_Lock);
                cpu = BenchFrameCpu(cpu0, BenchCpuMark::Now(), counts.m_Frames);
                ok = process.Stop() == NURVO_OK;
            }
        }
        stop = true;
        if (writer.joinable())
            writer.join();
        output.Detach(0);
        device.Detach();
        if (!ok)
        {
            state.SkipWithError("the USB input process did not run");
            return;
        }
        std::lock_guard<std::mutex> guard(counts.m_Lock);
        state.counters["frames"] = counts.m_Frames;
        state.counters["exact_in_a_row"] = counts.m_InARow;
        state.counters["lost"] = counts.m_Lost;
        state.counters["mismatched"] = counts.m_Mismatched;
        BenchReportFrameCpu(state, cpu, 0);
    }
}

} // namespace

BENCHMARK(BM_ClassicUsbInput)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
