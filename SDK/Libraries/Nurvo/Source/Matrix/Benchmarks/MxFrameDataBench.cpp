// Test pictures and audio exchange of matrix frames against the plain loops
// they replace (goals: InitBuf of a 1080-line picture at least half the
// speed of a memset of the same bytes, a raw 1080i frame at least a quarter;
// AddAudio + GetAudio of 16 channels at least as fast as a per-sample
// interleave loop).
#include "Nurvo.h"

#include "Matrix/MxUtility.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Times the black fill of a 1920 by 1080 picture in one plane. The picture structure is given a
// pointer into the vector's memory, which therefore has to stay in place until the loop is done.
// The line stride comes from the library, so the byte count includes any padding of the lines.
void BmVideoInitBuf(benchmark::State& state)
{
    const KyMxPixelFormat fmt = static_cast<KyMxPixelFormat>(state.range(0));
    KyMxVideoBuf buf;
    buf.m_PixelFormat = fmt;
    buf.m_Width = 1920;
    buf.m_Height = 1080;
    buf.m_NumPlanes = 1;
    const int stride = MxUtility::ToStride(fmt, 0, 1920, 128);
    std::vector<unsigned char> mem(static_cast<size_t>(stride) * 1080);
    buf.m_Planes[0] = KyMxVideoPlaneBuf();
    buf.m_Planes[0].m_pBuf = mem.data();
    buf.m_Planes[0].m_BufSize = static_cast<int>(mem.size());
    buf.m_Planes[0].m_Stride = stride;
    buf.m_Planes[0].m_NumLines = 1080;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(buf.InitBuf(KY_MXPATTERN_BLACK));
        benchmark::ClobberMemory();
    }
    // The formats can differ in size, so the rate in bytes per second is what can be set beside
    // BmMemset.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mem.size()));
}
BENCHMARK(BmVideoInitBuf)->Arg(KY_PXFMT_V210)->Arg(KY_PXFMT_UYVY422_10B);

void BmRawInitBuf1080i(benchmark::State& state)
{
    KyVidStdInfo info;
    NurvoGetVidStdInfo(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1, info);
    // Ten bits a symbol: 5280 symbols on 1125 lines are 5,940,000, packed into 7,425,000 bytes.
    std::vector<unsigned char> mem(static_cast<size_t>(info.m_FrameNumSymbols) * 10 / 8);
    KyMxRawDataSdi raw;
    raw.m_pBuf = mem.data();
    raw.m_BufSize = static_cast<int>(mem.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(raw.InitBuf(KY_MXPATTERN_BLACK, KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mem.size()));
}
BENCHMARK(BmRawInitBuf1080i);

// The reference beside both: a memset of the bytes of a 1080-line V210
// picture.
void BmMemset(benchmark::State& state)
{
    // The same size as in the V210 case of BmVideoInitBuf, so the fill and the memset work on
    // equally large buffers.
    std::vector<unsigned char> mem(static_cast<size_t>(MxUtility::ToStride(KY_PXFMT_V210, 0, 1920, 128)) * 1080);
    for (auto _ : state)
    {
        std::memset(mem.data(), 0x40, mem.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mem.size()));
}
BENCHMARK(BmMemset);

constexpr int CHANNELS = 16;
constexpr int SAMPLES = 1920;

void BmAudioExchange(benchmark::State& state)
{
    // One block per channel, sized once here: the channel entries below are given raw pointers
    // into them, which a later resize could leave dangling.
    std::vector<std::vector<int>> memory(CHANNELS, std::vector<int>(SAMPLES));
    KyMxAudioData data;
    data.m_Channels.resize(CHANNELS);
    KyMxAudioService service;
    service.m_Valid = true;
    for (int c = 0; c < CHANNELS; c++)
    {
        data.m_Channels[c].m_Valid = true;
        data.m_Channels[c].m_pSamples = memory[c].data();
        data.m_Channels[c].m_MaxNumSamples = SAMPLES;
        data.m_Channels[c].m_NumSamplesExpected = SAMPLES;
        service.m_Channels.push_back(c);
    }
    // push_back stores a copy, so the service's channel list has to be complete by now.
    data.m_Services.push_back(service);
    std::vector<unsigned char> in(CHANNELS * SAMPLES * 3, 0x5A), out(in.size());
    for (auto _ : state)
    {
        // Counts the samples of all channels together, 16 * 1920 = 30,720; at three bytes each
        // that is 92,160 bytes each way.
        int n = CHANNELS * SAMPLES;
        data.AddAudio(0, in.data(), n, 24);
        data.GetAudio(0, out.data(), n, 24);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BmAudioExchange);

// A plain per-sample interleave loop both ways over the same data.
void BmAudioPlainLoop(benchmark::State& state)
{
    std::vector<std::vector<int>> memory(CHANNELS, std::vector<int>(SAMPLES));
    std::vector<unsigned char> in(CHANNELS * SAMPLES * 3, 0x5A), out(in.size());
    for (auto _ : state)
    {
        const unsigned char* src = in.data();
        // The outer loop runs over time and the inner one over channels, as interleaved data lies.
        // Each 24-bit sample, low byte first, goes into the upper three bytes of the int with a
        // zero byte below: 5A 5A 5A becomes 0x5A5A5A00. The sample's sign bit thus lands in bit
        // 31.
        for (int s = 0; s < SAMPLES; s++)
            for (int c = 0; c < CHANNELS; c++, src += 3)
                memory[c][s] = static_cast<int>(static_cast<uint32_t>(src[0]) << 8 | static_cast<uint32_t>(src[1]) << 16
                                                | static_cast<uint32_t>(src[2]) << 24);
        unsigned char* dst = out.data();
        for (int s = 0; s < SAMPLES; s++)
            for (int c = 0; c < CHANNELS; c++, dst += 3)
            {
                // The way back leaves out the low byte, which was zero on the way in, so the
                // samples come out unchanged.
                const uint32_t v = static_cast<uint32_t>(memory[c][s]);
                dst[0] = static_cast<unsigned char>(v >> 8);
                dst[1] = static_cast<unsigned char>(v >> 16);
                dst[2] = static_cast<unsigned char>(v >> 24);
            }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BmAudioPlainLoop);

} // namespace
