// Cost of a media datagram in the classic network receive channel while a
// loss waits and hostile FEC packets that can never complete have been sent,
// against the same with no FEC packet at all. The counter "ratio" is the
// cost with the hostile packets over the cost without.
#include "EmuNwRxRig.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// Datagrams timed per round: fewer than the window, so the loss waits
// throughout.
constexpr uint16_t TimedDatagrams = 200;

// Seconds per media datagram of one round: ten datagrams, a loss, `hostile`
// FEC packets that each protect the lost packet and one from before the
// stream (with a payload of seven TS packets), then the timed datagrams.
double Round(unsigned hostile)
{
    EmuNwRxRig rig(TimedDatagrams + 16);
    for (uint16_t seq = 100; seq < 110; ++seq)
        rig.Media(seq);
    for (unsigned i = 0; i < hostile; ++i)
    {
        const uint8_t offset = static_cast<uint8_t>(11 + i % 10);
        std::vector<uint8_t> fec = RtpFec::Fec(static_cast<uint16_t>(110 - offset), offset,
                                               static_cast<uint8_t>(100 / offset));
        fec.resize(fec.size() + 6 * RtpFec::TsPacketSize);
        rig.Feed(EmuOrbNwRx::ColumnStream, fec);
    }
    std::vector<std::vector<uint8_t>> media;
    for (uint16_t seq = 111; seq < 111 + TimedDatagrams; ++seq)
        media.push_back(RtpFec::Media(seq));
    const auto start = std::chrono::steady_clock::now();
    for (const std::vector<uint8_t>& d : media)
        rig.Rx().Datagram(EmuOrbNwRx::MediaStream, d.data(), d.size());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count() / TimedDatagrams;
}

void BM_EmuOrbNwRx_HostileFecCost(benchmark::State& state)
{
    const unsigned hostile = static_cast<unsigned>(state.range(0));
    double clean = 0;
    double attacked = 0;
    for (auto _ : state)
    {
        const double withHostile = Round(hostile);
        const double without = Round(0);
        attacked += withHostile;
        clean += without;
        state.SetIterationTime(withHostile * TimedDatagrams);
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["clean_ns"] = clean / rounds * 1e9;
    state.counters["hostile_ns"] = attacked / rounds * 1e9;
    state.counters["ratio"] = clean > 0 ? attacked / clean : 0;
    state.SetItemsProcessed(state.iterations() * TimedDatagrams);
}
BENCHMARK(BM_EmuOrbNwRx_HostileFecCost)->Arg(16)->Arg(1024)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
