// Network-attached devices as devices, and their family scan.
#include "NetDevice/ZepDevice.h"

#include "NetDevice/ZepHal.h"
#include "Util/Utility.h"
#include "Xp/Xp.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

ZepDevice::ZepDevice(ZepHal* hal)
    : Device(KY_CATEGORY_NETWORK, hal, nullptr), m_pZepHal(hal), m_IpAddr(), m_MacAddr()
{
    // Stays -1 until InitDeviceInfo has read the real type.
    m_TypeNumber = -1;
}

NURVO_RESULT ZepDevice::Clone(IDevice*&, bool)
{
    return NURVO_E_NOT_SUPPORTED;
}

// Copies the identity out of the HAL's list entry; when the HAL fails, the members keep their
// values. The type number doubles as the device id.
NURVO_RESULT ZepDevice::InitDeviceInfo()
{
    NurvoService::ZepListEntry entry;
    const NURVO_RESULT result = m_pZepHal->GetDeviceInfo(entry);
    if (NurvoFailed(result))
        return result;
    m_Serial = entry.m_Serial;
    m_TypeNumber = static_cast<int>(entry.m_TypeNumber);
    m_DeviceId = m_TypeNumber;
    m_FirmwareVersion = static_cast<int>(entry.m_FirmwareVersion);
    m_FirmwareVariant = static_cast<int>(entry.m_FirmwareVariant);
    m_HwRevision = 0;
    std::memcpy(m_IpAddr, entry.m_Ip, sizeof(m_IpAddr));
    std::memcpy(m_MacAddr, entry.m_Mac, sizeof(m_MacAddr));
    return NURVO_OK;
}

// The addresses are filled in after the base class has run, even if it reports a failure, and its
// result is passed on.
NURVO_RESULT ZepDevice::GetDescriptor(KyDeviceDesc& desc)
{
    const NURVO_RESULT result = Device::GetDescriptor(desc);
    std::memcpy(desc.m_IpAddr, m_IpAddr, sizeof(m_IpAddr));
    std::memcpy(desc.m_MacAddr, m_MacAddr, sizeof(m_MacAddr));
    return result;
}

NURVO_RESULT ZepDevice::VpdFormat(int, bool, int)
{
    return NURVO_E_NOT_IMPLEMENTED;
}

NURVO_RESULT ZepDevice::RebootFirmware(int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT ZepDevice::FlashDisplay(int numPulses, int onTime, int offTime)
{
    return m_pZepHal->FlashDisplay(numPulses, onTime, offTime);
}

NURVO_RESULT ZepDevice::GetDisplayName(char* name)
{
    return m_pZepHal->DisplayNameGet(name);
}

NURVO_RESULT ZepDevice::SetDisplayName(char* name)
{
    return m_pZepHal->DisplayNameSet(name);
}

NURVO_RESULT ZepDevice::ExecuteTest(uint32_t command, uint32_t argument, uint32_t flags,
                                    uint32_t& code)
{
    return m_pZepHal->ExecuteTest(command, argument, flags, code);
}

NURVO_RESULT ZepDevice::GetApplication(uint32_t& application)
{
    return m_pZepHal->GetApplication(application);
}

NURVO_RESULT ZepDevice::SetApplication(uint32_t application, uint32_t flags)
{
    return m_pZepHal->SetApplication(application, flags);
}

NURVO_RESULT ZepDevice::UploadFirmware(unsigned char* data, int length, int, int& progress)
{
    // A negative length would turn into a huge unsigned one in the cast below.
    if (length < 0)
        return NURVO_E_INVALID_SIZE;
    uint32_t reported = 0;
    // A length of 0 sets the HAL's third argument to 1, other lengths set it to 0. The progress is
    // handed back on failure too, and is 0 if the HAL reported none.
    const NURVO_RESULT result = m_pZepHal->UploadFirmware(
        data, static_cast<uint32_t>(length), length == 0 ? 1 : 0, reported);
    progress = static_cast<int>(reported);
    return result;
}

//-----------------------------------------------------------------------------
// Family scan

namespace {

bool Candidate(int scanType, const NurvoService::ZepListEntry& entry, int typeNumber, int index,
               int& numPassed, long long serial, const unsigned char* ip)
{
    switch (scanType)
    {
    case Utility::SCAN_ALL:
        return true;
    case Utility::SCAN_SERIAL:
        return entry.m_Serial == serial;
    case Utility::SCAN_TYPE_INDEX:
        // The count goes up only for entries of the wanted type, since && skips the rest
        // otherwise. With index 1, the first match compares 0 and leaves 1, and the second one is
        // taken.
        return static_cast<int>(entry.m_TypeNumber) == typeNumber && numPassed++ == index;
    case Utility::SCAN_IPV4:
        return ip != nullptr && std::memcmp(entry.m_Ip, ip, 4) == 0;
    default:
        return false;
    }
}

// A device the service lists but the listing leaves out says why.
void LogLeftOut(const NurvoService::ZepListEntry& entry, const char* why, NURVO_RESULT result)
{
    Xp::Instance()->DbgLog(LOG_LEVEL_WARNING, LOG_LEVEL_WARNING, __FILE__, __LINE__,
                           "Network device %lld at %u.%u.%u.%u is left out of the device list: "
                           "%s (result %u)",
                           static_cast<long long>(entry.m_Serial), entry.m_Ip[0], entry.m_Ip[1],
                           entry.m_Ip[2], entry.m_Ip[3], why, static_cast<unsigned>(result));
}

} // namespace

// Serves two uses. SCAN_ALL describes every device that can be opened and initialised; the other
// scan types stop at the first match and can hand it out as an open device. numFound and numPassed
// are reset first, so they are defined on each return.
NURVO_RESULT ZepDevice::DeviceScan(int scanType, int internal, int numEntries, int& numFound,
                                   KyDeviceDesc* descs, IDevice** device, int typeNumber,
                                   int index, int& numPassed, long long serial,
                                   const unsigned char* ip, bool forceDiscovery)
{
    numFound = 0;
    numPassed = 0;
    if (scanType == Utility::SCAN_SLOT)
        return NURVO_E_NO_SUCH_DEVICE;
    std::vector<NurvoService::ZepListEntry> entries;
    try
    {
        entries.resize(static_cast<size_t>(MaxDevicesSupported()));
    }
    catch (const std::bad_alloc&)
    {
        return NURVO_E_OUT_OF_MEM;
    }
    int count = MaxDevicesSupported();
    NURVO_RESULT result = ZepHal::EnumerateDevices(entries.data(), count, forceDiscovery);
    if (NurvoFailed(result))
        return result;

    const bool listing = scanType == Utility::SCAN_ALL;
    NURVO_RESULT failure = NURVO_OK;
    for (int i = 0; i < count; i++)
    {
        const NurvoService::ZepListEntry& entry = entries[static_cast<size_t>(i)];
        // Entries with a nonzero operation mode are passed over unless internal is 1. This comes
        // before Candidate, so they do not use up an index.
        if (entry.m_OperationMode != 0 && internal != 1)
            continue;
        if (!Candidate(scanType, entry, typeNumber, index, numPassed, serial, ip))
            continue;
        std::unique_ptr<ZepHal> hal(new (std::nothrow) ZepHal);
        if (!hal)
            return NURVO_E_OUT_OF_MEM;
        result = hal->Open(entry.m_Ip);
        const char* why = "it cannot be opened";
        ZepDevice* zep = nullptr;
        if (!NurvoFailed(result))
        {
            // From here the device holds the HAL, and releasing the device is what ends the use of
            // both.
            zep = new (std::nothrow) ZepDevice(hal.release());
            result = zep == nullptr ? NURVO_E_OUT_OF_MEM : zep->Init();
            if (zep != nullptr && NurvoFailed(result))
            {
                why = *zep->InitFailure() != '\0' ? zep->InitFailure() : "it cannot be initialised";
                zep->Release();
                zep = nullptr;
            }
        }
        if (zep == nullptr)
        {
            // One unusable device must not spoil a listing, so it is logged and not counted. In a
            // search for a single device it is the answer, and its error ends the loop.
            if (listing)
            {
                LogLeftOut(entry, why, result);
                continue;
            }
            failure = result;
            break;
        }
        if (descs != nullptr && numEntries > 0 && numFound < numEntries)
            zep->GetDescriptor(descs[numFound]);
        // Counts on beyond the caller's array: three devices with room for two fill two
        // descriptors and return NURVO_E_BUF_TOO_SMALL with numFound 3, the size needed.
        numFound++;
        // The caller takes over the device with its reference and has to release it. Without a
        // place to put it, the device was opened only to be described and is released below.
        if (!listing && device != nullptr)
        {
            *device = zep;
            break;
        }
        zep->Release();
        if (!listing)
            break;
    }

    if (listing)
    {
        // Also the result when the service listed devices but each one was left out.
        if (numFound == 0)
            return NURVO_E_NO_DEVICE;
        return numEntries < numFound ? NURVO_E_BUF_TOO_SMALL : NURVO_OK;
    }
    // A device that matched but failed to open or initialise reports its own error, which tells it
    // apart from one that was not found.
    if (NurvoFailed(failure))
        return failure;
    return numFound > 0 ? NURVO_OK : NURVO_E_NO_SUCH_DEVICE;
}
