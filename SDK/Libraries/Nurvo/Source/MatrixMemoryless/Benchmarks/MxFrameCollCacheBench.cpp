// A 1080p50 frame (V210 video, 16 audio channels, ANC packets) taken from
// its row's cache and released, beside allocating, touching and freeing the
// same data blocks as a frame made per frame time would (goal: the cache at
// least 20 times as fast).
#include "MatrixMemoryless/MxFrameCollCache.h"
#include "MatrixMemoryless/Tests/MxMemlessTestRig.h"
#include "Xp/XpFrameMemory.h"

#include <benchmark/benchmark.h>

namespace {

void BmCacheTakeRelease(benchmark::State& state)
{
    auto cache = MemlessCache(MemlessFullRow(), NURVO_VIDSTD_1080P50, -1, 4, 0);
    int64_t n = 0;
    for (auto _ : state)
    {
        IMxFrameCollection* c = cache->GetFree(n++, KY_FRMSTATUS_OK, MX_FRAMETYPE_REGULAR);
        if (c == nullptr)
        {
            state.SkipWithError("no free collection");
            break;
        }
        benchmark::DoNotOptimize(c);
        c->Release();
    }
}
BENCHMARK(BmCacheTakeRelease);

void BmCacheAllocTouchFree(benchmark::State& state)
{
    auto cache = MemlessCache(MemlessFullRow(), NURVO_VIDSTD_1080P50, -1, 1, 0);
    auto* c = static_cast<MxFrameCollection*>(cache->GetFree(0, KY_FRMSTATUS_OK, MX_FRAMETYPE_REGULAR));
    if (c == nullptr)
    {
        state.SkipWithError("no collection");
        return;
    }
    const std::vector<int> sizes = c->DataBufferSizes();
    c->Release();
    for (auto _ : state)
    {
        XpFrameBlocks blocks;
        for (int size : sizes)
            blocks.Alloc(size, 32);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BmCacheAllocTouchFree);

} // namespace
