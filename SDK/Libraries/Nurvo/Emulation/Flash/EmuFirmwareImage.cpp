/*
 * Writes and recognises a magic string followed by a version number at the start of a firmware
 * image, byte by byte, so host byte order does not matter.
 */
#include "Flash/EmuFirmwareImage.h"

#include <cstring>

namespace {

constexpr char IdentityMagic[8] = {'V', 'L', 'M', 'R', 'F', 'W', 'I', 'D'};

} // namespace

void EmuPutFirmwareIdentity(uint8_t* image, int version)
{
    std::memcpy(image, IdentityMagic, sizeof(IdentityMagic));
    const uint32_t word = static_cast<uint32_t>(version);
    for (size_t i = 0; i < 4; ++i)
        image[sizeof(IdentityMagic) + i] = static_cast<uint8_t>(word >> (8 * i));
}

// On a mismatch version is left as it was, so callers can preload a default.
bool EmuGetFirmwareIdentity(const uint8_t* data, int& version)
{
    if (std::memcmp(data, IdentityMagic, sizeof(IdentityMagic)) != 0)
        return false;
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i)
        word |= static_cast<uint32_t>(data[sizeof(IdentityMagic) + i]) << (8 * i);
    version = static_cast<int>(word);
    return true;
}
