// Packet-stream records through a receive ring as the demodulator channels
// read it: the converter reads only the bytes it is given, consumes no more
// than those, never stalls on a full ring, and writes no packet larger than
// the room the host FIFO reported.
#include "Channels/Fuzz/ConverterRing.h"
#include "Demodulation/PsFmtConverter.h"

#include <cstdint>
#include <cstdlib>

namespace {

const int Modes[] = {17, 18, 19, 20, 25, 2};
const int Prefixes[] = {0, 0x1000000, 0x4000000};
const int Rooms[] = {1 << 20, 4096, 300, 192, 0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t setup = in.Byte();
    const int mode = Modes[setup % 6] | Prefixes[(setup / 6) % 3];
    const int room = Rooms[in.Byte() % 5];
    const int ringSize = PsFmtConverter::TEMP_BUF_SIZE + in.Int(8192);

    fuzz::Sink sink(room);
    PsFmtConverter converter(sink);
    converter.Init(mode);
    fuzz::Ring ring(ringSize);
    auto need = [](const PsFmtConverter& c) { return c.MinimumBufSize(); };
    auto gather = [](const PsFmtConverter& c, int load, int contiguous) { return c.GatherSize(load, contiguous); };
    auto scratch = [](const PsFmtConverter& c) {
        int n = 0;
        return c.GetTempBufPtr(n);
    };
    fuzz::FeedInChunks(in, ring, sink, room, [&] {
        fuzz::ConvertPass(ring, converter, need, gather, scratch, PsFmtConverter::TEMP_BUF_SIZE);
    });

    int status = 0;
    int latched = 0;
    converter.GetFlags(status, latched);
    if ((status & ~6) != 0 || (latched & ~6) != 0 || (status & ~latched) != 0)
        std::abort();
    int rate = 0;
    converter.GetTsBitrate(KyTimeOfDay(5, 0), rate);
    if (rate < 0)
        std::abort();
    return 0;
}
