// MD5 checks of the firmware-variant images in a board's firmware flash
// against the hashes of its firmware-package description.
//
// Hash texts are "0x" followed by 32 upper-case hexadecimal digits and are
// compared character for character (case matters).
#ifndef NURVO_PROGRAMMING_FWIMAGEHASH_H
#define NURVO_PROGRAMMING_FWIMAGEHASH_H

#include "Device/KyFirmwarePackageDesc.h"
#include "Nurvo.h"

#include <cstdint>
#include <string>
#include <vector>

// The firmware flash as the checks use it.
class IFwImageFlash
{
public:
    virtual ~IFwImageFlash() = default;
    // Takes (acquire) or gives back exclusive access to the flash.
    virtual NURVO_RESULT ExclAccess(bool acquire) = 0;
    virtual NURVO_RESULT Read(uint32_t address, uint32_t length, uint8_t* buffer) = 0;
};

// The outcome of one variant's check.
struct KyFirmwareVariantDescWithHash
{
    std::string m_Hash; // computed
    KyFirmwareVariantDescInt m_Variant;
    bool m_HashCorrect = false;
};

// "0x" and the MD5 digest of the data.
std::string FwImageHashText(const std::vector<uint8_t>& data);

// Reads the variant's image under exclusive access and hands out its hash
// text. NURVO_OK when it equals the description's hash or the description
// has none, NURVO_E_INVALID on a difference; NURVO_E_INVALID_ARG for a
// negative image address or size; an access or read failure is returned
// with an empty text (the access is always given back once taken).
NURVO_RESULT CheckFwVariantHash(IFwImageFlash& flash, const KyFirmwareVariantDescInt& variant,
                                std::string& hash);

// Checks every variant in ascending order and appends one record each (the
// vector is not emptied first). NURVO_OK when all match, NURVO_E_INVALID
// when one or more differ; any other failure ends the run and is returned,
// with the records appended so far.
NURVO_RESULT CheckFwPackageHashes(IFwImageFlash& flash, const KyFirmwarePackageDescInt& package,
                                  std::vector<KyFirmwareVariantDescWithHash>& variants);

#endif // NURVO_PROGRAMMING_FWIMAGEHASH_H
