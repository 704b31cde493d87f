// The XAddrs parse of discovery on arbitrary text: it ends, writes only the
// four address bytes and the port, and leaves them untouched when it refuses
// a number above 255.
//
// Input: the XAddrs text (cut at the first zero byte).
#include "NetDevice/ZepEnum.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Guard bytes around the address catch a write beyond its four bytes.
    uint8_t block[8] = {0xA5, 0xA5, 1, 2, 3, 4, 0x5A, 0x5A};
    uint32_t port = 0xDEADBEEF;
    const bool accepted = ZepEnum::ParseXAddrs(text.c_str(), block + 2, port);
    if (block[0] != 0xA5 || block[1] != 0xA5 || block[6] != 0x5A || block[7] != 0x5A)
        abort();
    if (!accepted && (memcmp(block + 2, "\x01\x02\x03\x04", 4) != 0 || port != 0xDEADBEEF))
        abort();
    // Text that does not start with the scheme gives all zeros.
    if (text.compare(0, 7, "http://") != 0
        && (!accepted || memcmp(block + 2, "\0\0\0\0", 4) != 0 || port != 0))
        abort();
    return 0;
}
