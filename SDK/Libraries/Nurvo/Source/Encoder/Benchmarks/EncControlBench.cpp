// Encoder parameter XML forms against the XML kit's own load and save of
// the same document, and the statistics of the emulated encoder board
// against one word read from it. Each pair runs in the same program: the
// goals are the ratios (XML forms at most 3x the kit, all eight statistics
// at most 7x one word: one status request and five structure reads).
#include "BenchEmulationDir.h"
#include "DefaultCards.h"
#include "Encoder/VexorEncControl.h"
#include "Hal/ModelTypes.h"
#include "Markup.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

KyEncPars EightServices()
{
    KyEncPars p(ModelTypes::ENCODER_MODEL_B);
    for (int i = 0; i < 8; ++i)
    {
        KyEncAudPars& a = p.m_AudPars[static_cast<size_t>(i)];
        a.m_Enable = true;
        a.m_AudChans = {2 * i, 2 * i + 1};
        a.m_Bitrate = 192000;
        p.m_MuxPars.m_AudEsPars[static_cast<size_t>(i)].m_StreamId = 189;
    }
    return p;
}

void BM_EncParsXmlRoundTrip(benchmark::State& state)
{
    KyEncPars pars = EightServices();
    for (auto _ : state)
    {
        std::wstring xml;
        pars.ToXml(xml);
        KyEncPars back(ModelTypes::ENCODER_MODEL_B);
        back.FromXml(xml);
        benchmark::DoNotOptimize(back.m_MuxPars.m_Bitrate);
    }
}
BENCHMARK(BM_EncParsXmlRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_MarkupLoadSave(benchmark::State& state)
{
    KyEncPars pars = EightServices();
    std::wstring xml;
    pars.ToXml(xml);
    for (auto _ : state)
    {
        Markup doc;
        doc.SetDoc(xml);
        std::wstring again = doc.GetDoc();
        benchmark::DoNotOptimize(again.data());
    }
}
BENCHMARK(BM_MarkupLoadSave)->Unit(benchmark::kMicrosecond);

// One emulated card set and one initialised encoder control for both board
// benchmarks.
struct Board
{
    BenchEmulationDir dir;
    KyDevice device;
    std::unique_ptr<VexorEncControl> enc;
    bool ok = false;

    Board()
    {
        if (device.AttachToSerial(Orb3Serial) != NURVO_OK)
            return;
        enc.reset(new VexorEncControl(7));
        ok = enc->InitChannel(device.m_pDevice) == NURVO_OK && enc->WaitForInitialized(5000) == NURVO_OK;
    }
    ~Board()
    {
        enc.reset();
        device.Detach();
    }
};

Board& TheBoard()
{
    static Board board;
    return board;
}

void BM_BoardStatistics(benchmark::State& state)
{
    Board& board = TheBoard();
    if (!board.ok)
    {
        state.SkipWithError("the emulated encoder board did not initialise");
        return;
    }
    KyStatistic stats[8];
    int count = 8;
    board.enc->GetSupportedStatistics(count, stats);
    stats[0].m_IdXtra[0] = 0;
    stats[1].m_IdXtra[0] = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(board.enc->GetStatistics(8, stats));
}
BENCHMARK(BM_BoardStatistics)->Unit(benchmark::kMicrosecond);

void BM_BoardWordRead(benchmark::State& state)
{
    Board& board = TheBoard();
    if (!board.ok)
    {
        state.SkipWithError("the emulated encoder board did not initialise");
        return;
    }
    unsigned word = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(board.enc->VexorDmaReadUInt32(12, word));
}
BENCHMARK(BM_BoardWordRead)->Unit(benchmark::kMicrosecond);

} // namespace
