/*
 * Reads firmware images from flash, hashes them with MD5 and compares the result as text with the
 * described hash. The package check runs the variant check on each entry and turns its result into
 * a record. A mismatch is remembered while the loop goes on, whereas another failure stops it.
 */
#include "Programming/FwImageHash.h"

#include "Programming/Md5.h"

std::string FwImageHashText(const std::vector<uint8_t>& data)
{
    return "0x" + Md5::ComputeHash(data);
}

NURVO_RESULT CheckFwVariantHash(IFwImageFlash& flash, const KyFirmwareVariantDescInt& variant, std::string& hash)
{
    hash.clear();
    // Tested while still signed: cast to uint32_t, an address of -1 would become 0xFFFFFFFF.
    if (variant.m_ImageAddress < 0 || variant.m_ImageSize < 0)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = flash.ExclAccess(true);
    if (result >= NURVO_E_ATTACHED)
        return result;
    std::vector<uint8_t> image(static_cast<size_t>(variant.m_ImageSize), 0);
    NURVO_RESULT read = image.empty() ? NURVO_OK
                                      : flash.Read(static_cast<uint32_t>(variant.m_ImageAddress),
                                                   static_cast<uint32_t>(image.size()), image.data());
    // Access is given back before the read result is examined, so a failed read cannot keep it. If
    // both fail, the caller gets this error.
    result = flash.ExclAccess(false);
    if (result >= NURVO_E_ATTACHED)
        return result;
    if (read >= NURVO_E_ATTACHED)
        return read;
    hash = FwImageHashText(image);
    if (variant.m_Md5Hash.empty())
        return NURVO_OK;
    return hash == variant.m_Md5Hash ? NURVO_OK : NURVO_E_INVALID;
}

NURVO_RESULT CheckFwPackageHashes(IFwImageFlash& flash, const KyFirmwarePackageDescInt& package,
                                  std::vector<KyFirmwareVariantDescWithHash>& variants)
{
    NURVO_RESULT outcome = NURVO_OK;
    for (const auto& entry : package.m_Variants)
    {
        KyFirmwareVariantDescWithHash record;
        NURVO_RESULT result = CheckFwVariantHash(flash, entry.second, record.m_Hash);
        // The variant that fails this way gets no record.
        if (result != NURVO_OK && result != NURVO_E_INVALID)
            return result;
        record.m_Variant = entry.second;
        record.m_HashCorrect = result == NURVO_OK;
        variants.push_back(record);
        if (result != NURVO_OK)
            outcome = NURVO_E_INVALID;
    }
    return outcome;
}
