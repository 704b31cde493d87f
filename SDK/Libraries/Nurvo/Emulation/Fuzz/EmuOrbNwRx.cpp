// The classic network receive channel's reordering and FEC recovery: any
// sequence of media and FEC datagrams is taken without a crash, and the
// ring never holds more than its size.
//
// Input: records of one control byte (bits 0-1 the stream: 0 media, 1 column
// FEC, 2 row FEC, 3 a flush; bit 2 a reset before the datagram), a 16-bit
// big-endian length and that many payload bytes.
#include "Network/EmuOrbNwRx.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EmuOrbNwRx rx([] { return uint64_t(0); }, 54000000);
    // Room for 40 TS packets: overflow is reached too.
    const int ring = 188 * 40 + 1;
    std::vector<uint8_t> block(12 + ring);
    rx.SetBuffer(block.data(), static_cast<int>(block.size()));
    rx.SetRingSize(ring);
    rx.SetMode(2);
    size_t at = 0;
    while (at + 3 <= size)
    {
        const uint8_t control = data[at];
        size_t length = static_cast<size_t>((data[at + 1] << 8) | data[at + 2]);
        at += 3;
        if (length > size - at)
            length = size - at;
        if ((control & 0x04) != 0)
            rx.Reset();
        const unsigned stream = control & 0x03;
        if (stream == 3)
            rx.Flush();
        else
            rx.Datagram(static_cast<EmuOrbNwRx::Stream>(stream), data + at, length);
        at += length;
        // The reader keeps up now and then.
        if ((control & 0x08) != 0)
        {
            int32_t* header = reinterpret_cast<int32_t*>(block.data());
            header[0] = header[1];
        }
    }
    rx.Flush();
    const int32_t* header = reinterpret_cast<const int32_t*>(block.data());
    if (header[1] < 0 || header[1] >= ring)
        std::abort();
    uint64_t received = 0;
    uint64_t recovered = 0;
    uint64_t lost = 0;
    rx.Counters(received, recovered, lost);
    return 0;
}
