// The firmware-package description that block-based PCIe devices keep in
// their firmware flash: the package and, per firmware variant, its image in
// the flash with its MD5 hash and its boot code.
#ifndef NURVO_DEVICE_KYFIRMWAREPACKAGEDESC_H
#define NURVO_DEVICE_KYFIRMWAREPACKAGEDESC_H

#include "Nurvo.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One firmware variant of the package.
struct KyFirmwareVariantDescInt
{
    std::wstring m_Mnemonic;
    int32_t m_Variant = 0;
    int32_t m_Version = 0;
    KyFwBuildDateTime m_BuildDate;
    std::vector<uint8_t> m_BootCode;
    int32_t m_ImageAddress = 0; // byte address in the firmware flash
    int32_t m_ImageSize = 0;    // bytes
    bool m_Compressed = false;
    std::string m_Md5Hash;      // empty, or "0x" and 32 hexadecimal digits
    std::wstring m_Name;
    std::wstring m_Description;
};

struct KyFirmwarePackageDescInt
{
    std::wstring m_Mnemonic;
    int32_t m_Version = 0;
    KyFwBuildDateTime m_BuildDate;
    std::map<int, KyFirmwareVariantDescInt> m_Variants; // by variant number
};

#endif // NURVO_DEVICE_KYFIRMWAREPACKAGEDESC_H
