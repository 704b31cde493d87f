// Transparent-packet records through a receive ring as the block-based ASI
// and demodulator channels read it: the converter reads only the bytes it is
// given, consumes no more than those, never stalls on a full ring, and writes
// no packet larger than the room the host FIFO reported.
#include "Channels/Fuzz/ConverterRing.h"
#include "Channels/TrpFmtConverter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t setup = in.Byte();
    const int mode = fuzz::ReceiveMode(setup);
    // The ASI channel peeks four records when out of sync, the demodulator
    // channels gather three.
    const bool asi = (setup & 0x80) != 0;
    const int room = fuzz::HostRoom(in.Byte());
    const int ringSize = 4 * TrpFmtConverter::RECORD_SIZE + in.Int(8192);

    fuzz::Sink sink(room);
    TrpFmtConverter converter(sink);
    converter.Init(mode);
    fuzz::Ring ring(ringSize);
    constexpr int Record = TrpFmtConverter::RECORD_SIZE;
    auto need = [](const TrpFmtConverter& c) { return c.OutOfSync() ? 4 * Record : Record; };
    auto gather = [asi](const TrpFmtConverter& c, int, int contiguous) {
        const int n = c.OutOfSync() ? 4 * Record : Record;
        if (contiguous >= n)
            return 0;
        if (asi)
            return n;
        return c.OutOfSync() ? TrpFmtConverter::SYNC_RECORDS * Record : Record;
    };
    auto scratch = [](const TrpFmtConverter& c) { return c.Scratch(); };
    fuzz::FeedInChunks(in, ring, sink, room, [&] {
        fuzz::ConvertPass(ring, converter, need, gather, scratch, TrpFmtConverter::SCRATCH_SIZE);
    });

    fuzz::CheckFlagsAndRate(converter);
    return 0;
}
