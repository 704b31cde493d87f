// Frames returned with transmit time stamps: the payload position found in
// them must lie within the frame.
#include "Xp/XpSocketLinux.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int length = size > 65536 ? 65536 : static_cast<int>(size);
    const int offset = XpSocketLinux::UdpPayloadOffset(data, length);
    if (offset != -1 && (offset < 0 || offset > length))
        std::abort();
    return 0;
}
