// XML encode and decode of the statistics that carry the largest signalling
// record: an ATSC 3.0 L1 record of 64 PLPs.
#include "Nurvo.h"

#include <benchmark/benchmark.h>

namespace {

// Fills an L1 record with 4 subframes of 16 PLPs each. The ids run on across subframes, so s = 2
// and p = 5 give 37 and the 64 PLPs have the ids 0 to 63 without repeats.
KyStatistic BigAtsc3Statistic()
{
    KyAtsc3DemodL1Data l1{};
    l1.m_L1Detail.m_AgeOfTime = 5000000000LL;
    for (int s = 0; s < 4; s++)
    {
        KyAtsc3DemodL1SubframeData sf{};
        sf.m_FftSize = s;
        for (int p = 0; p < 16; p++)
        {
            KyAtsc3DemodL1PlpData plp{};
            plp.m_Id = s * 16 + p;
            plp.m_PlpSize = 100000 + p;
            for (int i = 0; i < 16; i++)
                plp.m_HtiNumFecBlocks[i] = i;
            sf.m_Plps.push_back(plp);
        }
        l1.m_L1Detail.m_Subframes.push_back(sf);
    }
    KyStatistic stat(NURVO_STAT_ATSC3_L1);
    stat.SetValue(l1);
    return stat;
}

void BM_Atsc3StatisticToXml(benchmark::State& state)
{
    KyStatistic stat = BigAtsc3Statistic();
    std::wstring xml;
    for (auto _ : state)
    {
        KyStatistic::ToXml(&stat, 1, xml);
        benchmark::DoNotOptimize(xml.data());
    }
    // The length of the last encode, which shows how much text one iteration produces.
    state.counters["chars"] = static_cast<double>(xml.size());
}
BENCHMARK(BM_Atsc3StatisticToXml);

void BM_Atsc3StatisticFromXml(benchmark::State& state)
{
    KyStatistic stat = BigAtsc3Statistic();
    std::wstring xml;
    // Encoded once ahead of the loop, so that the timing covers the decode alone.
    KyStatistic::ToXml(&stat, 1, xml);
    KyStatistic back;
    for (auto _ : state)
    {
        // Set afresh in each iteration, so that every decode is given the same one-element array.
        KyStatistic* array = &back;
        int count = 1;
        KyStatistic::FromXml(xml, array, count);
        // Makes the compiler treat memory as read here, so the decoded result cannot be optimised
        // away.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Atsc3StatisticFromXml);

} // namespace
