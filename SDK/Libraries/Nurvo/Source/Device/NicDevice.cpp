// Host network cards as devices, and their family scan.
#include "Device/NicDevice.h"

#include "Device/FamilyScan.h"
#include "Hal/NicHal.h"

#include <cstring>
#include <memory>
#include <new>

// The layer goes to the base and is kept a second time under its own type, so card-specific calls
// need no cast. The addresses are zeros until InitDeviceInfo fills them.
NicDevice::NicDevice(NicHal* hal)
    : Device(KY_CATEGORY_NIC, hal, nullptr), m_pNicHal(hal), m_IpV4(), m_IpV6(), m_MacAddr()
{}

int NicDevice::MaxDevicesSupported()
{
    return NicHal::MaxDevicesSupported();
}

// If the layer's read fails, the members keep their former values. The type number doubles as the
// device id.
NURVO_RESULT NicDevice::InitDeviceInfo()
{
    NicDeviceInfo info;
    const NURVO_RESULT result = m_pNicHal->GetDeviceInfo(info);
    if (NurvoFailed(result))
        return result;
    m_TypeNumber = info.m_TypeNumber;
    m_DeviceId = info.m_TypeNumber;
    m_SubType = info.m_SubType;
    m_Serial = info.m_Serial;
    std::memcpy(m_IpV4, info.m_IpV4, sizeof(m_IpV4));
    std::memcpy(m_IpV6, info.m_IpV6, sizeof(m_IpV6));
    std::memcpy(m_MacAddr, info.m_MacAddr, sizeof(m_MacAddr));
    return NURVO_OK;
}

// The addresses are added even when the base call fails, and its result is still what the caller
// gets. The descriptor's fields set the copy lengths, so they must not outgrow the members.
NURVO_RESULT NicDevice::GetDescriptor(KyDeviceDesc& desc)
{
    const NURVO_RESULT result = Device::GetDescriptor(desc);
    std::memcpy(desc.m_IpAddr, m_IpV4, sizeof(desc.m_IpAddr));
    std::memcpy(desc.m_Ip6Addr, m_IpV6, sizeof(desc.m_Ip6Addr));
    std::memcpy(desc.m_MacAddr, m_MacAddr, sizeof(desc.m_MacAddr));
    return result;
}

// The new device owns the cloned layer, so after a failed Init it is the device that gets
// released, not the layer. The caller's pointer is written on success alone.
NURVO_RESULT NicDevice::Clone(IDevice*& clone, bool exclusive)
{
    IKyHal* layer = nullptr;
    NURVO_RESULT result = m_pHal->Clone(layer, -1, exclusive);
    if (NurvoFailed(result))
        return result;
    NicDevice* device = new NicDevice(static_cast<NicHal*>(layer));
    result = device->Init();
    if (NurvoFailed(result))
    {
        device->Release();
        return result;
    }
    clone = device;
    return result;
}

NURVO_RESULT NicDevice::VpdFormat(int, bool, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NicDevice::RebootFirmware(int)
{
    return NURVO_E_NOT_SUPPORTED;
}

//-----------------------------------------------------------------------------
// Family scan

namespace {

// Whether a card's addresses are the ones a scan by address looks for.
bool AddressMatches(Utility::EScanType type, const NicDeviceInfo& info, const unsigned char* ip)
{
    // Any type other than IPv4 is compared as IPv6, so the caller must have set the non-address
    // scans apart.
    if (type == Utility::SCAN_IPV4)
        return std::memcmp(info.m_IpV4, ip, 4) == 0;
    for (const unsigned char* own : info.m_IpV6)
        if (std::memcmp(own, ip, 16) == 0)
            return true;
    return false;
}

} // namespace

NURVO_RESULT NicDevice::DeviceScan(Utility::EScanType type, int room, int& found,
                                   KyDeviceDesc* descs, IDevice** device, int typeNumber,
                                   int index, int64_t serial, const unsigned char* ip)
{
    int typeCount = 0;
    FamilyScan scan(type, room, found, descs, device, -1, -1, typeNumber, index, typeCount,
                    serial);
    // A card has no PCI location: a scan by bus and slot finds nothing, at
    // once.
    const bool byAddress = type == Utility::SCAN_IPV4 || type == Utility::SCAN_IPV6;
    if (type == Utility::SCAN_SLOT || (!scan.IsServed() && !byAddress))
        return NURVO_E_NO_SUCH_DEVICE;
    if (byAddress && ip == nullptr)
        return NURVO_E_INVALID_ARG;

    NURVO_RESULT failure = NURVO_OK;
    std::unique_ptr<NicHal> hal;        // one layer serves the numbers that fail
    for (int number = 0; number < MaxDevicesSupported(); number++)
    {
        // True on the first round and after a device has taken the previous layer.
        if (!hal)
            hal.reset(new (std::nothrow) NicHal);
        if (!hal)
        {
            failure = NURVO_E_OUT_OF_MEM;
            break;
        }
        NicDeviceInfo info;
        // A number without a usable card is passed over and does not become the scan's error.
        if (NurvoFailed(hal->Open(number, -1, false)) || NurvoFailed(hal->GetDeviceInfo(info)))
            continue;
        // FamilyScan is not given the address, so scans by address use their own comparison.
        if (byAddress ? !AddressMatches(type, info, ip)
                      : !scan.Matches(info.m_Serial, false, -1, -1, info.m_TypeNumber))
            continue;
        NicDevice* nic = new (std::nothrow) NicDevice(hal.get());
        if (nic == nullptr)
        {
            failure = NURVO_E_OUT_OF_MEM;
            break;
        }
        // Letting go after the device exists means that a failed allocation still leaves the layer
        // to the unique_ptr.
        hal.release();      // the device owns it
        if (scan.Settle(nic, nic->Init(), failure))
            break;
    }
    return scan.Result(failure);
}
