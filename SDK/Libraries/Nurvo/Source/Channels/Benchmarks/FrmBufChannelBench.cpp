// The host rings of the frame-buffer channels on the emulated SDI matrix card
// (ideal clock), 1080i50 frames of 16-bit symbols: FrmBufOutpChannel::Write
// of whole frames into the ring in the hold state (two at a time, as a
// MATRIX2 port takes ahead of its start), and FrmBufInpChannel::Read
// of whole frames out of a ring the receive thread filled, each beside a
// memcpy of the same bytes timed in the same run. Goal: the counter
// "vs_memcpy" (memcpy time / channel time) at least 0.8.
#include "BenchEmulationDir.h"
#include "Channels/FrmBufInpChannel.h"
#include "Channels/FrmBufOutpChannel.h"
#include "Core/EmuControl.h"
#include "DefaultCards.h"
#include "Nurvo.h"
#include "Signals/EmuSdiFrame.h"
#include "Util/MxFramePropsSdi.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int FbbMode16 = 0x9100;
constexpr int FbbVidStd1080i50 = 67;

struct FbbRig
{
    FbbRig()
    {
        std::string cards = EmuControl::DefaultDescription();
        const std::string section = "[sdi-matrix]\n";
        cards.insert(cards.find(section) + section.size(), "video-clock = ideal\n");
        m_Dir.reset(new BenchEmulationDir(cards));
        KyVideoStandard vidStd;
        vidStd.m_VidStd = FbbVidStd1080i50;
        MxFramePropsSdi props;
        if (!props.Init(vidStd))
            return;
        EmuSdiFrame frame(props);
        frame.MakeBlack();
        frame.FixTimingAndChecksums();
        m_Bytes = props.FrameNumSymbols() * 2;
        m_Frame.assign(frame.Line(1), frame.Line(1) + props.FrameNumSymbols());
        m_Copy.resize(m_Frame.size());
        m_Ok = m_Device.AttachToSerial(Orb7Serial) == NURVO_OK;
    }
    ~FbbRig() { m_Device.Detach(); }

    // Microseconds of a memcpy of one frame.
    double MemcpyMicroseconds()
    {
        const auto begun = std::chrono::steady_clock::now();
        std::memcpy(m_Copy.data(), m_Frame.data(), static_cast<size_t>(m_Bytes));
        benchmark::DoNotOptimize(m_Copy.data());
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begun).count();
    }

    std::unique_ptr<BenchEmulationDir> m_Dir;
    KyDevice m_Device;
    bool m_Ok = false;
    int m_Bytes = 0;
    std::vector<uint16_t> m_Frame;
    std::vector<uint16_t> m_Copy;
};

void Report(benchmark::State& state, const FbbRig& rig, double channelMicroseconds, double memcpyMicroseconds)
{
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rig.m_Bytes));
    if (channelMicroseconds > 0)
        state.counters["vs_memcpy"] = memcpyMicroseconds / channelMicroseconds;
}

void BM_FrmBufOutpWrite(benchmark::State& state)
{
    FbbRig rig;
    FrmBufOutpChannel channel(6);
    if (!rig.m_Ok || channel.InitOutpChannel(rig.m_Device.m_pDevice) != NURVO_OK ||
        channel.SetTxMode(FbbMode16, 0) != NURVO_OK || channel.SetTxControl(2) != NURVO_OK)
    {
        state.SkipWithError("no emulated SDI output");
        return;
    }
    double channelMicroseconds = 0, memcpyMicroseconds = 0;
    int ahead = 0;
    for (auto _ : state)
    {
        // A port with MATRIX2 takes two frames ahead of the start: then the
        // ring starts again, outside the timing.
        if (ahead == 2)
        {
            state.PauseTiming();
            channel.SetTxControl(1);
            channel.SetTxControl(2);
            ahead = 0;
            state.ResumeTiming();
        }
        ++ahead;
        const auto begun = std::chrono::steady_clock::now();
        if (channel.Write(reinterpret_cast<char*>(rig.m_Frame.data()), rig.m_Bytes) != NURVO_OK)
        {
            state.SkipWithError("write failed");
            break;
        }
        channelMicroseconds +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begun).count();
        state.PauseTiming();
        memcpyMicroseconds += rig.MemcpyMicroseconds();
        state.ResumeTiming();
    }
    channel.SetTxControl(1);
    Report(state, rig, channelMicroseconds, memcpyMicroseconds);
}
BENCHMARK(BM_FrmBufOutpWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FrmBufInpRead(benchmark::State& state)
{
    FbbRig rig;
    FrmBufInpChannel channel(2);
    if (!rig.m_Ok || channel.InitInpChannel(rig.m_Device.m_pDevice, true) != NURVO_OK ||
        channel.SetRxMode(FbbMode16) != NURVO_OK || channel.SetRxControl(1) != NURVO_OK)
    {
        state.SkipWithError("no emulated SDI input");
        return;
    }
    std::vector<uint16_t> buffer(rig.m_Frame.size());
    double channelMicroseconds = 0, memcpyMicroseconds = 0;
    for (auto _ : state)
    {
        int load = 0;
        channel.GetFifoLoad(load);
        if (load < rig.m_Bytes)
        {
            // The card fills the ring at the frame rate: wait outside the
            // timing until a frame is there.
            state.PauseTiming();
            for (int polls = 0; polls < 2000 && load < rig.m_Bytes; ++polls)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                channel.GetFifoLoad(load);
            }
            state.ResumeTiming();
        }
        const auto begun = std::chrono::steady_clock::now();
        if (load < rig.m_Bytes || channel.Read(reinterpret_cast<char*>(buffer.data()), rig.m_Bytes) != NURVO_OK)
        {
            state.SkipWithError("no frame to read");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        channelMicroseconds +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begun).count();
        state.PauseTiming();
        memcpyMicroseconds += rig.MemcpyMicroseconds();
        state.ResumeTiming();
    }
    channel.SetRxControl(0);
    Report(state, rig, channelMicroseconds, memcpyMicroseconds);
}
BENCHMARK(BM_FrmBufInpRead)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50);

} // namespace
