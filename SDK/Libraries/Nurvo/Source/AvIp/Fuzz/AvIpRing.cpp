// The receive ring of the AV-over-IP FIFOs as the device leaves it: the
// walk from the host's position over what the device says is available,
// with wrapped records, resynchronisation and records longer than what is
// there. The ring lies in a buffer of exactly its size, so a read past it is
// caught; every record handed on lies inside the ring or the scratch buffer
// and goes to a video receiver's parser.
//
// Input: ring size (2 bytes, little-endian, 16 to 65535), host position (2
// bytes, modulo the size), available bytes (2 bytes), then the ring's bytes
// (zero-filled up to the size).
#include "AvIp/AvSt2110Video.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const int ringSize = std::max(16, data[0] | data[1] << 8);
    const int position = (data[2] | data[3] << 8) % ringSize;
    const int available = data[4] | data[5] << 8;
    std::vector<uint8_t> ring(static_cast<size_t>(ringSize), 0);
    std::memcpy(ring.data(), data + 6, std::min(size - 6, ring.size()));
    std::vector<uint8_t> scratch(AvFifo::RxScratchSize);
    AvFifo::St2110::RxConfigVideo config;
    config.OutputFormat = 2;
    AvFifo::St2110::VideoRx rx(config);
    rx.SetMaxSize(2);
    int processed = 0;
    const AvFifo::RxRingWalk walk = AvFifo::WalkRxRing(
        ring.data(), ringSize, ring.data() + position, available, scratch.data(),
        [&](const unsigned char* record, int length) {
            const bool inRing = record >= ring.data() && record + length <= ring.data() + ring.size();
            const bool inScratch = record == scratch.data() && length <= AvFifo::RxScratchSize;
            if ((!inRing && !inScratch) || length % 8 != 0 || length < 16)
                std::abort();
            processed += length;
            try
            {
                const AvFifo::Frame frame = rx.ParseData(record, length);
                if (frame.Data != nullptr)
                    rx.ReturnToMemPool(frame);
            }
            catch (const AvFifo::Exception&)
            {
            }
        });
    if (walk.m_Committed != processed || walk.m_Committed > available)
        std::abort();
    return 0;
}
