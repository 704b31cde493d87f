// The data converters of block-based demodulator ports, one core each:
// PS records into TS packets, and transparent-packet records of a TS that
// carries ALP packets on PID 0x2D into ALP packets. Counter ts_Mbit is
// the TS rate converted per second of processor time; x200Mbit is that
// rate over the 200 Mbit/s a port must keep up with (1/s or more: fast
// enough). The outputs take the data without copying it.
#include "Channels/TrpFmtConverter.h"
#include "Demodulation/PsFmtConverter.h"
#include "Demodulation/TsToAlp.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr int Records = 4096;

struct NullOutput : IConverterOutput
{
    int Free() const override { return INT_MAX; }
    void Write(KyTimeOfDay const&, int tag, unsigned char const* data, int length) override
    {
        benchmark::DoNotOptimize(data);
        m_Bytes += length + (tag & 0);
    }
    long long m_Bytes = 0;
};

// TS packets handed on one by one to the ALP extractor.
struct AlpOutput : IConverterOutput
{
    explicit AlpOutput(IConverterOutput& alp) : m_Alp(alp) {}
    int Free() const override { return INT_MAX; }
    void Write(KyTimeOfDay const& time, int, unsigned char const* data, int length) override
    {
        if (length == 188)
            m_Alp.ExtractAlp(data, time, true);
    }
    TsToAlp m_Alp;
};

void PutLe32(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void Report(benchmark::State& state, long long tsBytes)
{
    const double bits = static_cast<double>(tsBytes) * 8.0 * static_cast<double>(state.iterations());
    state.counters["ts_Mbit"] = benchmark::Counter(bits / 1e6, benchmark::Counter::kIsRate);
    state.counters["x200Mbit"] = benchmark::Counter(bits / 200e6, benchmark::Counter::kIsRate);
}

void BM_PsToTs(benchmark::State& state)
{
    std::vector<unsigned char> stream(static_cast<size_t>(Records) * 200);
    for (int i = 0; i < Records; i++)
    {
        unsigned char* record = &stream[static_cast<size_t>(i) * 200];
        record[0] = 0x48;
        record[1] = 2;
        PutLe32(record + 2, 100);
        PutLe32(record + 6, static_cast<uint32_t>(i) * 7520u);     // 200 Mbit/s
        record[10] = 0x80;
        record[11] = 187;
        record[12] = 0x47;
        std::memset(record + 13, i & 0xFF, 187);
    }
    NullOutput output;
    PsFmtConverter converter(output);
    converter.Init(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        int at = 0;
        int consumed = 0;
        while (static_cast<int>(stream.size()) - at > PsFmtConverter::MAX_UNCONVERTED)
        {
            converter.Convert(&stream[static_cast<size_t>(at)], static_cast<int>(stream.size()) - at, consumed);
            at += consumed;
        }
        converter.Init(static_cast<int>(state.range(0)));
    }
    Report(state, static_cast<long long>(Records) * 188);
}
BENCHMARK(BM_PsToTs)->Arg(17)->Arg(25)->Arg(17 | 0x1000000)->Unit(benchmark::kMicrosecond);

// A TS of 1,500-byte ALP packets, a PLP marker before every tenth, in
// transparent-packet records.
std::vector<unsigned char> TrpRecordsOfAlp()
{
    std::vector<unsigned char> alp;
    for (int i = 0; alp.size() < static_cast<size_t>(Records) * 184; i++)
    {
        if (i % 10 == 0)
            alp.insert(alp.end(), {0x08, 0x00, 0x05, 0xF1, 0x01, 0x14, 0x00});
        std::vector<unsigned char> packet(1500, static_cast<unsigned char>(i));
        packet[0] = static_cast<unsigned char>(1498 >> 8);
        packet[1] = static_cast<unsigned char>(1498 & 0xFF);
        alp.insert(alp.end(), packet.begin(), packet.end());
    }
    std::vector<unsigned char> records(static_cast<size_t>(Records) * 216, 0);
    size_t at = 0;
    for (int i = 0; i < Records; i++)
    {
        unsigned char* record = &records[static_cast<size_t>(i) * 216];
        PutLe32(record, 100);
        PutLe32(record + 4, static_cast<uint32_t>(i) * 7520u);
        unsigned char* packet = record + 8;
        packet[0] = 0x47;
        packet[2] = 0x2D;
        // A start packet every 40 packets, the pointer field ending the data
        // before it; continuation packets carry 185 bytes.
        if (i % 40 == 0)
        {
            packet[1] = 0x40;
            packet[3] = 0;
            std::memcpy(packet + 4, &alp[at], 184);
            at += 184;
        }
        else
        {
            std::memcpy(packet + 3, &alp[at], 185);
            at += 185;
        }
        record[212] = 0x58;
        record[213] = 188;
        record[214] = static_cast<unsigned char>(i);
        record[215] = static_cast<unsigned char>(i >> 8);
    }
    return records;
}

void BM_TrpToAlp(benchmark::State& state)
{
    const std::vector<unsigned char> records = TrpRecordsOfAlp();
    NullOutput alpPackets;
    AlpOutput tsPackets(alpPackets);
    TrpFmtConverter converter(tsPackets);
    converter.Init(17);
    for (auto _ : state)
    {
        int used = 0;
        converter.Convert(records.data(), static_cast<int>(records.size()), used);
        benchmark::DoNotOptimize(used);
    }
    if (alpPackets.m_Bytes == 0)
        state.SkipWithError("no ALP packet came out");
    Report(state, static_cast<long long>(Records) * 188);
}
BENCHMARK(BM_TrpToAlp)->Unit(benchmark::kMicrosecond);

} // namespace
