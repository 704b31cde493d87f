// The host-side ASI coding: TpToAsiConvertor in symbols per second per core
// in its three placements, against the line's 27,000,000 symbols per second
// (goal: ten times the line); TrpFmtConverter in records per second against
// the 143,600 records per second of a full 216 Mb/s line.
#include "Channels/TpToAsiConvertor.h"
#include "Channels/TrpFmtConverter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Times both converters on buffers built in memory before the timed loop, so set-up costs stay out
// of the rates. One converter object serves all iterations of a run and meets the same input each
// time, carrying its state over. Both benchmarks count what the converter reports as done, then
// publish that count as a rate and as a multiple of the line constants here: 270,000,000 symbols
// per second would show as 10.
constexpr double LineSymbols = 27000000.0;
constexpr double FullLineRecords = 143600.0;

void BM_TpToAsiConvertor(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const int packet = 188;
    const int packets = 4096;
    // Each slot is 192 bytes: a 4-byte stamp in host byte order, then the 188-byte packet. Packet
    // 2 starts at offset 384 with stamp 760.
    std::vector<unsigned char> ts(static_cast<size_t>(packets) * (packet + 4));
    uint32_t stamp = 0;
    for (int p = 0; p < packets; p++)
    {
        unsigned char* at = ts.data() + static_cast<size_t>(p) * (packet + 4);
        std::memcpy(at, &stamp, 4);
        at[4] = 0x47;
        for (int i = 1; i < packet; i++)
            at[4 + i] = static_cast<unsigned char>(p + i);
        stamp += 2 * 190;
    }
    // Of the registered modes only 0x51 has bit 0x40 and keeps the stamps; 0x11 and 0x31 get bare
    // packets, 770,048 bytes instead of 786,432. The lambda reads ts by reference, which works
    // because the assignment happens after it has returned.
    if ((mode & 0x40) == 0)
        ts = [&] {
            std::vector<unsigned char> plain;
            for (int p = 0; p < packets; p++)
                plain.insert(plain.end(), ts.begin() + p * (packet + 4) + 4, ts.begin() + (p + 1) * (packet + 4));
            return plain;
        }();
    std::vector<unsigned char> out(1 << 22);
    TpToAsiConvertor converter;
    converter.SetTxMode(mode);
    converter.SetBitrate(KyFraction(200000000));
    converter.Start();
    long long symbols = 0;
    for (auto _ : state)
    {
        int in = 0;
        while (in < static_cast<int>(ts.size()))
        {
            int consumed = 0;
            int produced = 0;
            converter.Convert(ts.data() + in, static_cast<int>(ts.size()) - in, out.data(),
                              static_cast<int>(out.size()), consumed, produced);
            in += consumed;
            // A symbol takes two output bytes, so the byte count is halved.
            symbols += produced / 2;
            benchmark::DoNotOptimize(out.data());
            // A call that takes no input would repeat forever; leaving here ends the pass.
            if (consumed == 0)
                break;
        }
    }
    state.counters["symbols/s"] = benchmark::Counter(static_cast<double>(symbols), benchmark::Counter::kIsRate);
    state.counters["x line"] = benchmark::Counter(static_cast<double>(symbols) / LineSymbols,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TpToAsiConvertor)->Arg(0x11)->Arg(0x31)->Arg(0x51)->Unit(benchmark::kMillisecond);

struct NullSink : IConverterOutput
{
    // Reports 1 GiB free at every call, far above the 1,769,472 input bytes, so lack of room does
    // not throttle the converter.
    int Free() const override { return 1 << 30; }
    void Write(KyTimeOfDay const&, int, unsigned char const* data, int length) override
    {
        benchmark::DoNotOptimize(data);
        m_Bytes += length;
    }
    long long m_Bytes = 0;
};

void BM_TrpFmtConverter(benchmark::State& state)
{
    const int records = 8192;
    std::vector<unsigned char> data(static_cast<size_t>(records) * 216, 0);
    for (int r = 0; r < records; r++)
    {
        unsigned char* record = data.data() + static_cast<size_t>(r) * 216;
        // With 8192 records the division gives 0, so all records carry second 100; the last one
        // has 8191 * 6964 = 57,042,124 ns.
        const uint32_t seconds = 100 + r / 143600;
        const uint32_t ns = static_cast<uint32_t>((r % 143600) * 6964LL);
        std::memcpy(record, &seconds, 4);
        std::memcpy(record + 4, &ns, 4);
        record[8] = 0x47;
        record[212] = 0x58;
        record[213] = 188;
        const uint16_t seq = static_cast<uint16_t>(r);
        std::memcpy(record + 214, &seq, 2);
    }
    NullSink sink;
    TrpFmtConverter converter(sink);
    converter.Init(static_cast<int>(state.range(0)));
    long long converted = 0;
    for (auto _ : state)
    {
        int used = 0;
        converter.Convert(data.data(), static_cast<int>(data.size()), used);
        // Counts whole 216-byte records from the consumed bytes, so input left unconsumed does not
        // raise the rate.
        converted += used / 216;
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(converted), benchmark::Counter::kIsRate);
    state.counters["x full line"] = benchmark::Counter(static_cast<double>(converted) / FullLineRecords,
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrpFmtConverter)->Arg(17)->Arg(18)->Arg(17 | 0x1000000);

} // namespace
