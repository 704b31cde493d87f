// A statistics request through the stand-in demodulation service whose reply
// carries an ATSC 3.0 L1 record of 64 PLPs; set against the XML encode and
// decode of the same record alone (DemodXmlBench.cpp).
#include "Demodulation/DemodSvcClient.h"
#include "PipeFixtures.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The stand-in and an attached client, kept for the whole run.
struct Service
{
    Service()
    {
        if (!m_Service.Start())
            return;
        m_pClient.reset(new DemodSvcClient());
        if (m_pClient->Init(4702144000017, 0, 2139) != NURVO_OK)
            m_pClient.reset();
    }
    TempPipeDir m_Dir;
    ServiceStandIn m_Service{m_Dir};
    std::unique_ptr<DemodSvcClient> m_pClient;
};

void BM_Atsc3StatisticThroughService(benchmark::State& state)
{
    static Service service;
    if (!service.m_pClient)
    {
        state.SkipWithError("the stand-in service did not start");
        return;
    }
    for (auto _ : state)
    {
        KyStatistic stat(NURVO_STAT_ATSC3_L1);
        const NURVO_RESULT result = service.m_pClient->GetStatistics(1, &stat);
        if (result != NURVO_OK || stat.m_NurvoResult != NURVO_OK)
        {
            state.SkipWithError("the statistics request failed");
            return;
        }
        benchmark::DoNotOptimize(stat.m_pValue);
    }
}
BENCHMARK(BM_Atsc3StatisticThroughService)->Unit(benchmark::kMicrosecond);

} // namespace
