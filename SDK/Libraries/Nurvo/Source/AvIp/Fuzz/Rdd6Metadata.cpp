// Dolby metadata from a card's ST 2020 words and from ancillary packets:
// whatever the bytes, collecting and parsing ends and reads nothing outside
// them.
//
// Input: the card's words (32-bit little-endian, three 10-bit words each);
// the same bytes are also given as one ancillary packet.
#include "AvIp/Rdd6Parser.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Rdd6Parser parser;
    const std::vector<uint8_t> bytes(data, data + size);
    parser.AddSmpte2020Words(bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(bytes.size()));
    parser.AddAncPacket(bytes);
    std::vector<KyRdd6Data> records;
    parser.Parse(records);
    return 0;
}
