// The memoryless engine's output side whole: an output row on /dev/KyPcie4
// port 5 on the `ideal` clock (a frame goes out as soon as it is
// committed), the callback copying a prepared V210 frame with 16 audio
// channels: frames per second against real time and per frame the
// process's processor time, the emulated card's share (its transmitter)
// and the host's, beside the memcpy of the frame's copies (the callback's
// and the coding into the ring: two passes over the V210 frame) in the same
// run.
#include "BenchCpuFigures.h"
#include "BenchEmulationDir.h"
#include "DefaultCards.h"
#include "MemlessBenchSupport.h"
#include "MatrixMemoryless/MxFrame.h"
#include "MatrixMemoryless/MxProcessMemless.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives a real MxProcessMemless row and reads its throughput from outside. BmOutputEngine fills
// one random V210 line, hands its address to the engine as the callback's context, and
// CopyPreparedFrame repeats that line over each frame it is given. The timed loop only sleeps; the
// results come from the transmitter's frame counter and processor time marks taken before and
// after it. The picture is written before Start and only read afterwards, so the callback needs no
// lock.
struct EnginePicture
{
    std::vector<uint8_t> m_Line;
};

void CopyPreparedFrame(KyMxData* data, void* context)
{
    const EnginePicture& picture = *static_cast<const EnginePicture*>(context);
    // Without a row or a current frame the callback leaves everything as it is, valid flags
    // included.
    if (data->m_Rows.empty() || data->m_Rows[0].m_CurFrame == nullptr)
        return;
    MxFrame& frame = *static_cast<MxFrame*>(data->m_Rows[0].m_CurFrame);
    KyMxVideoLine line;
    // A field without a buffer is skipped, and a field's lines end at the first number
    // GetVideoLine refuses, so no line count is needed here.
    for (int f = 0; f < 2; f++)
        for (int l = 0; frame.Enc()->m_VideoBuf[f] != nullptr && frame.Enc()->GetVideoLine(f, l, line) == NURVO_OK;
             l++)
            std::memcpy(line.m_Planes[0].m_pData, picture.m_Line.data(),
                        std::min<size_t>(picture.m_Line.size(), static_cast<size_t>((frame.m_Video[0].m_Width + 5) / 6 * 16)));
    frame.m_VideoValid = true;
    for (size_t ch = 0; ch < frame.m_Audio.m_Channels.size(); ch++)
    {
        KyMxAudioChannel& c = frame.m_Audio.m_Channels[ch];
        // The count is capped by the channel's own buffer size, which keeps the memset below
        // inside it.
        c.m_NumSamples = std::min(1920, c.m_MaxNumSamples);
        std::memset(c.m_pSamples, 0, sizeof(int32_t) * static_cast<size_t>(c.m_NumSamples));
        c.m_Valid = true;
    }
    // Service s takes the channel pair 2s and 2s + 1, so the last one, s = 7, takes channels 14
    // and 15.
    for (size_t s = 0; s < 8 && s < frame.m_Audio.m_Services.size(); s++)
    {
        frame.m_Audio.m_Services[s].m_Valid = true;
        frame.m_Audio.m_Services[s].m_Channels = {static_cast<int>(2 * s), static_cast<int>(2 * s + 1)};
    }
    frame.m_AudioValid = true;
}

void BmOutputEngine(benchmark::State& state)
{
    const bool uhd = state.range(0) != 0;
    BenchEmulationDir dir(IdealClockCards());
    KyDevice device;
    if (device.AttachToSerial(KyPcie4Serial) != NURVO_OK)
    {
        state.SkipWithError("no /dev/KyPcie4");
        return;
    }
    EnginePicture picture;
    // V210 packs 6 pixels into 16 bytes: 1920 / 6 * 16 = 5120, and 3840 gives 10240.
    picture.m_Line.resize(uhd ? 10240 : 5120);
    std::mt19937 rng(1);
    for (size_t i = 0; i + 4 <= picture.m_Line.size(); i += 4)
    {
        // A V210 word holds three 10-bit samples; the mask clears the two unused top bits. The
        // fixed seed gives the same line on every run.
        const uint32_t w = rng() & 0x3FFFFFFFu;
        std::memcpy(&picture.m_Line[i], &w, 4);
    }
    KyMxRowConfig config;
    config.m_Enable = true;
    config.m_VideoEnable = true;
    config.m_Video.m_PixelFormat = KY_PXFMT_V210;
    config.m_AudioEnable = true;
    config.m_AudioDefault.m_Enable = true;
    config.m_AudioDefault.m_OutputMode = KY_MXOUTMODE_ENCODE;
    KyMxPort port(&device, 5);
    port.SetVideoStandard(KyVideoStandard{uhd ? NURVO_VIDSTD_2160P50 : NURVO_VIDSTD_1080P50, 0},
                          uhd ? NURVO_VIDLNK_4K_SMPTE2082 : -1);
    // Declared after the picture, port and device, so on every return the process is destroyed
    // before the things it was given.
    std::unique_ptr<MxProcessMemless> process(new MxProcessMemless());
    if (process->AttachRowToOutput(0, *port.m_pImpl, 0) != NURVO_OK || process->SetRowConfig(0, config) != NURVO_OK ||
        process->AddMatrixCbFunc(CopyPreparedFrame, &picture) != NURVO_OK || process->Start() != NURVO_OK)
    {
        state.SkipWithError("the output row does not start");
        return;
    }
    auto sent = [] {
        EmuControl::KySdiTxCounters c;
        EmuControl::GetKySdiTxCounters("/dev/KyPcie4", 5, c);
        return c.m_Frames;
    };
    // Past the start.
    const auto warm = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for ten sent frames, but at most ten seconds, so a stalled output cannot hang the
    // benchmark.
    while (sent() < 10 && std::chrono::steady_clock::now() < warm)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint64_t first = sent();
    const BenchCpuMark cpu0 = BenchCpuMark::Now();
    const auto t0 = std::chrono::steady_clock::now();
    // With 20 iterations of 100 ms the engine is observed for about two seconds.
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double frames = static_cast<double>(sent() - first);
    const BenchFrameCpu cpu(cpu0, BenchCpuMark::Now(), static_cast<int>(frames));
    // The engine is stopped before the memcpy is timed, so that its work does not slow that
    // reference.
    process->Stop();
    process->Reset();
    state.counters["frames/s"] = frames / seconds;
    // Both standards run at 50 frames per second: 400 frames in 2 s are 200 frames/s, or 4 times
    // real time.
    state.counters["x realtime"] = frames / seconds / 50.0;
    const double memcpyMs = BenchFrameCopiesSeconds(picture.m_Line.size() * (uhd ? 2160 : 1080), 2) * 1000;
    BenchReportFrameCpu(state, cpu, memcpyMs);
    state.SetLabel(uhd ? "2160p50 12G output, ideal clock" : "1080p50 output, ideal clock");
}
// Real time is used because the benchmark's thread sleeps and uses hardly any processor time of
// its own.
BENCHMARK(BmOutputEngine)->Arg(0)->Arg(1)->ArgName("4k")->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
