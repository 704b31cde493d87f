// Packet-stream records through a receive ring as the demodulator channels
// read it: the converter reads only the bytes it is given, consumes no more
// than those, never stalls on a full ring, and writes no packet larger than
// the room the host FIFO reported.
#include "Channels/Fuzz/ConverterRing.h"
#include "Demodulation/PsFmtConverter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t setup = in.Byte();
    const int mode = fuzz::ReceiveMode(setup);
    const int room = fuzz::HostRoom(in.Byte());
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

    fuzz::CheckFlagsAndRate(converter);
    return 0;
}
