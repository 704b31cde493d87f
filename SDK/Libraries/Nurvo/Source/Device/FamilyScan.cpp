// Shared steps of the device families' scans.
#include "Device/FamilyScan.h"

#include "Xp/Xp.h"

#include <cstdio>
#include <memory>

namespace {

// Driver instances (device files) a family scans.
constexpr int MaxDeviceFiles = 50;

} // namespace

FamilyScan::FamilyScan(Utility::EScanType type, int room, int& found, KyDeviceDesc* descs,
                       IDevice** device, int bus, int slot, int typeNumber, int index,
                       int& typeCount, int64_t serial)
    : m_Type(type), m_Room(room), m_Found(found), m_pDescs(descs), m_ppDevice(device),
      m_Bus(bus), m_Slot(slot), m_TypeNumber(typeNumber), m_Index(index),
      m_TypeCount(typeCount), m_Serial(serial)
{
    m_Found = 0;
    m_TypeCount = 0;
}

// Call this once per device, because a search by type and index counts as it goes.
bool FamilyScan::Matches(int64_t serial, bool hasSlot, int bus, int slot, int typeNumber)
{
    switch (m_Type)
    {
    case Utility::SCAN_ALL:
        return true;
    case Utility::SCAN_SERIAL:
        return serial == m_Serial;
    case Utility::SCAN_SLOT:
        return hasSlot && bus == m_Bus && slot == m_Slot;
    case Utility::SCAN_TYPE_INDEX:
        // The count rises only when the type fits, as && skips the increment otherwise. For index
        // 1 the first fitting device compares 0 and fails, the second compares 1 and matches.
        return typeNumber == m_TypeNumber && m_TypeCount++ == m_Index;
    default:
        return false;
    }
}

void FamilyScan::Skip(NURVO_RESULT result)
{
    // Only the first failure is kept; later ones do not replace it.
    if (NurvoFailed(result) && m_Skipped == NURVO_OK)
        m_Skipped = result;
}

// Takes over the caller's reference and returns true when the scan should stop.
bool FamilyScan::Accept(IDevice* device)
{
    // A device skipped earlier may have belonged to this type, which makes the index unreliable.
    // The scan stops, and Result reports the stored failure.
    if (m_Type == Utility::SCAN_TYPE_INDEX && m_Skipped != NURVO_OK)
    {
        device->Release();
        return true;
    }
    if (m_pDescs != nullptr && m_Room > 0 && m_Found < m_Room)
        device->GetDescriptor(m_pDescs[m_Found]);
    // Counting goes on past the room, so three devices with room for two give 3 and Result returns
    // NURVO_E_BUF_TOO_SMALL.
    m_Found++;
    // Here the device passes to the caller unreleased; on the other paths it is released.
    if (!IsListing() && m_ppDevice != nullptr)
    {
        *m_ppDevice = device;
        return true;
    }
    device->Release();
    return !IsListing();
}

bool FamilyScan::Settle(IDevice* device, NURVO_RESULT result, NURVO_RESULT& failure)
{
    if (!NurvoFailed(result))
        return Accept(device);
    device->Release();
    // A listing notes the failure and continues, while a search for one device ends with it.
    if (IsListing())
    {
        Skip(result);
        return false;
    }
    failure = result;
    return true;
}

NURVO_RESULT FamilyScan::Result(NURVO_RESULT failure) const
{
    if (IsListing())
    {
        // A skipped device outranks the other outcomes, even if some were found.
        if (m_Skipped != NURVO_OK)
            return m_Skipped;
        if (m_Found == 0)
            return NURVO_E_NO_DEVICE;
        return m_Found > m_Room ? NURVO_E_BUF_TOO_SMALL : NURVO_OK;
    }
    if (NurvoFailed(failure))
        return failure;
    if (m_Type == Utility::SCAN_TYPE_INDEX && m_Skipped != NURVO_OK)
        return m_Skipped;
    return m_Found > 0 ? NURVO_OK : NURVO_E_NO_SUCH_DEVICE;
}

NURVO_RESULT FamilyScan::NoDriver() const
{
    return IsListing() ? NURVO_E_NO_DEVICE : NURVO_E_NO_SUCH_DEVICE;
}

NURVO_RESULT FamilyScan::LegacyDriverVersion(const char* prefix, unsigned code, int& major,
                                             int& minor, int& micro, int& build)
{
    for (int index = 0; index < MaxDeviceFiles; index++)
    {
        const _XpDriverIf family = {prefix, MaxDeviceFiles};
        std::unique_ptr<IXpDriver> driver(Xp::Instance()->NewDriver(&family));
        // Instances that are absent or do not open are passed over, and the smart pointer deletes
        // each driver object before the next attempt.
        if (!driver || driver->Open(static_cast<unsigned>(index), false, true, nullptr, nullptr) != NURVO_OK)
            continue;
        int32_t parts[4] = {0, 0, 0, 0};
        unsigned size = sizeof(parts);
        // The first instance that answers supplies the version; the outputs stay untouched if none
        // does.
        if (driver->IoCtl(code, nullptr, 0, parts, &size, nullptr) != NURVO_OK)
            continue;
        major = parts[0];
        minor = parts[1];
        micro = parts[2];
        build = parts[3];
        return NURVO_OK;
    }
    return NURVO_E_NO_DEVICE;
}
