// The public device class: attach through the device scan, then forward to
// the internal device, converting the public 1-based port numbers.
#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Hal/ModelTypes.h"
#include "Device/OrbDevice.h"
#include "Device/PcieDevice.h"
#include "Device/YulDevice.h"
#include "Hal/VexorAudioSelector.h"
#include "Programming/KyDeviceInt.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxyDataPath.h"
#include "NetDevice/ZepDevice.h"
#include "Events/KyEvents.h"
#include "Xp/NwUtility.h"
#include "Util/Utility.h"

#include "Nurvo.h"

#include <algorithm>
#include <cstring>

using namespace DeviceCodes;

namespace {

// Serial numbers of network-attached devices.
constexpr long long NetworkSerialFirst = 3100000000LL;
// Inclusive bound: together the two limits cover every ten-digit serial that starts with 31. The
// values exceed a 32-bit int, hence long long.
constexpr long long NetworkSerialLast = 3199999999LL;

// Device events a subscription may ask for; -1 asks for all of them.
constexpr int DeviceEventMask = static_cast<int>(0x8000001C);

// Display names and VPD keywords: at most 15 characters.
constexpr int ShortTextLength = 15;

// Tests a single capability given by its index, not by a ready-made mask; HasCaps below is the one
// that tests a whole set at once.
bool HasCap(const KyCaps& caps, int index)
{
    return (caps & KyCaps(index)) != 0;
}

// A family operation: the device's family interface I, or
// NURVO_E_NOT_SUPPORTED for a device of another family.
template <class I, class Call>
NURVO_RESULT OfFamily(IDevice* device, Call call)
{
    // A detached KyDevice holds a null device, so this check doubles as the attach check and the
    // family operations below need none of their own.
    if (device == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // The cast on the object's real type decides the family, so the callable runs only with a
    // valid interface and its result is returned unchanged.
    I* family = dynamic_cast<I*>(device);
    if (family == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return call(*family);
}

// The PCIe-card interface of a device: through its block-based class when it
// works block-based, else its classic one; null for other families.
IOrbDevice* PcieCard(IDevice* device)
{
    // The device must not be null here, so callers check IsAttached first. A block-based device
    // that is not a PcieDevice yields null, which callers report as NURVO_E_NOT_SUPPORTED.
    if (device->IsBb20())
        return dynamic_cast<PcieDevice*>(device);
    return dynamic_cast<IOrbDevice*>(device);
}

// A wide text of at most ShortTextLength characters to a terminated narrow
// one, each character cut to its low byte.
void NarrowShort(const wchar_t* in, char (&out)[ShortTextLength + 1])
{
    // A longer text is cut without notice: 15 characters fill indexes 0 to 14 and the terminator
    // takes index 15, the last element. Cutting to the low byte turns U+0141 into 0x41, the letter
    // A, so only characters up to U+00FF keep their value.
    int i = 0;
    for (; i < ShortTextLength && in[i] != L'\0'; i++)
        out[i] = static_cast<char>(in[i] & 0xFF);
    out[i] = '\0';
}

// The MAC address of an IP port: from the hardware layer, else from the
// network block of a block-based device.
NURVO_RESULT PortMacAddress(IDevice* device, int port, unsigned char* mac)
{
    // The port is zero-based here. When a hardware layer exists its answer is final, even if it is
    // a failure; the network block is tried only for devices without one.
    if (IKyHal* hal = device->GetKyHal())
        return hal->NwMacAddressGet(port, mac);
    KyProxyCORE* core = device->GetProxyCore();
    if (core == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    KyAf function;
    NURVO_RESULT result = function.Init(KY_AF_NW, core, port);
    if (result != NURVO_OK)
        return result;
    KyProxyNw* network = nullptr;
    result = function.GetProxy(network);
    if (result != NURVO_OK)
        return result;
    return network->GetMacAddress(mac);
}

// The addresses of an IP port's network interface; left zero when the MAC
// address cannot be read or stands for any local interface.
void PortAddresses(IDevice* device, int port, KyHwFuncDesc& func)
{
    // Expects a freshly reset descriptor, as HwFuncScan provides, because an early return leaves
    // the address fields as they were. The MAC address must be read first since it is the key for
    // finding the matching network interface in the operating system.
    if (PortMacAddress(device, port, func.m_MacAddr) != NURVO_OK)
        return;
    if (NwUtility::IsAnyLocalNic(func.m_MacAddr))
        return;
    NwUtility::GetIpAddress(func.m_MacAddr, 0, static_cast<KyAddressType>(0), func.m_IpAddr,
                            nullptr, nullptr, nullptr);
    // Address type 0 went into the IPv4 field; types 1 to 3 are packed into the IPv6 array without
    // gaps. If only types 1 and 3 are found, they land in slots 0 and 1, because a failed lookup
    // does not advance the slot and the next type reuses it.
    int slot = 0;
    for (int type = 1; type <= 3; type++)
        if (NwUtility::GetIpAddress(func.m_MacAddr, 0, static_cast<KyAddressType>(type),
                                    func.m_Ip6Addr[slot], nullptr, nullptr, nullptr)
            == NURVO_OK)
            slot++;
}

} // namespace

KyDevice::KyDevice()
    : m_pDevice(nullptr), m_pHwFuncDesc(nullptr)
{
}

KyDevice::~KyDevice()
{
    // Without a device there is nothing to free: the descriptor table and the subscriptions are
    // only created while attached, and DetachDevice clears them together with the device.
    if (m_pDevice != nullptr)
        DetachDevice();
}

//-----------------------------------------------------------------------------
// Attach and detach

NURVO_RESULT KyDevice::AttachToSerial(long long serial)
{
    // Checked before the scan in each attach method, because the scan writes straight into
    // m_pDevice and would overwrite a device that is still held, losing the pointer needed to
    // release it.
    if (IsAttached())
        return NURVO_E_ATTACHED;
    // The serial alone tells whether the scan has to look at network-attached devices: 3100000005
    // sets the flag, 2100000005 does not. AttachToIpAddr passes true in the same argument.
    const bool network = serial >= NetworkSerialFirst && serial <= NetworkSerialLast;
    int found = 0;
    return AttachResult(Utility::DeviceScan(Utility::SCAN_SERIAL, 0, 0, found, nullptr,
                                            &m_pDevice, -1, -1, -1, -1, serial, nullptr, false,
                                            network, false, false));
}

NURVO_RESULT KyDevice::AttachToType(int typeNumber, int index)
{
    if (IsAttached())
        return NURVO_E_ATTACHED;
    // Search criteria that do not apply to this kind of scan are passed as -1; here only the type
    // number and the index among devices of that type count.
    int found = 0;
    return AttachResult(Utility::DeviceScan(Utility::SCAN_TYPE_INDEX, 0, 0, found, nullptr, &m_pDevice,
                                            -1, -1, typeNumber, index, -1, nullptr, false, false,
                                            false, false));
}

NURVO_RESULT KyDevice::AttachToSlot(int pciBus, int slot)
{
    if (IsAttached())
        return NURVO_E_ATTACHED;
    int found = 0;
    return AttachResult(Utility::DeviceScan(Utility::SCAN_SLOT, 0, 0, found, nullptr, &m_pDevice,
                                            pciBus, slot, -1, -1, -1, nullptr, false, false,
                                            false, false));
}

NURVO_RESULT KyDevice::AttachToIpAddr(unsigned char* ip)
{
    if (IsAttached())
        return NURVO_E_ATTACHED;
    // A null address is refused here, after the attach check, so an object that is already
    // attached reports NURVO_E_ATTACHED whatever the argument.
    if (ip == nullptr)
        return NURVO_E_INVALID_ARG;
    int found = 0;
    return AttachResult(Utility::DeviceScan(Utility::SCAN_IPV4, 0, 0, found, nullptr,
                                            &m_pDevice, -1, -1, -1, -1, -1, ip, false, true,
                                            false, false));
}

// Common end of the attach methods: turns the outcome of the scan into either a fully loaded
// device or a clean detached state. Codes from 0x1000 up are failures, lower non-zero codes are
// warnings that still attach.
NURVO_RESULT KyDevice::AttachResult(NURVO_RESULT scanResult)
{
    if (scanResult >= 0x1000 || m_pDevice == nullptr)
    {
        // A failed scan may still have delivered a device; it is released here, and the pointer is
        // cleared so that IsAttached reports false and a new attach can be tried.
        if (m_pDevice != nullptr)
            m_pDevice->Release();
        m_pDevice = nullptr;
        // Just two failures reach the caller: an incompatible driver keeps its own code, and
        // everything else becomes NURVO_E_NO_SUCH_DEVICE. That includes a scan that succeeded but
        // delivered no device.
        return scanResult == NURVO_E_DRIVER_INCOMP ? NURVO_E_DRIVER_INCOMP
                                                   : NURVO_E_NO_SUCH_DEVICE;
    }
    // Must run before the firmware status is looked at, since it fills m_DvcDesc.
    LoadDeviceData();
    // Both firmware codes replace the scan's own result, including a warning from it. The device
    // stays attached in these cases, so the caller has to detach it as after NURVO_OK.
    if (m_DvcDesc.m_FwStatus == 5)
        return NURVO_OK_OBSOLETE_FW;
    if (m_DvcDesc.m_FwStatus == 4)
        return NURVO_OK_TAINTED_FW;
    return scanResult;
}

NURVO_RESULT KyDevice::Detach()
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    DetachDevice();
    return NURVO_OK;
}

// Shared by Detach and the destructor. Subscriptions end first because they were made on
// m_pDevice, which must still exist then; the device is released last, and clearing each member
// leaves the object ready for another attach.
void KyDevice::DetachDevice()
{
    for (void* handle : m_Subscriptions)
        KyEvents::Instance().Unsubscribe(handle);
    m_Subscriptions.clear();
    delete[] m_pHwFuncDesc;
    m_pHwFuncDesc = nullptr;
    if (m_pDevice != nullptr)
        m_pDevice->Release();
    m_pDevice = nullptr;
}

bool KyDevice::IsAttached() const
{
    return m_pDevice != nullptr;
}

// Refreshes the cached device descriptor and builds a new port table from it. The descriptor comes
// first because its port count sets the size of the table.
NURVO_RESULT KyDevice::LoadDeviceData()
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    GetDescriptor(m_DvcDesc);
    delete[] m_pHwFuncDesc;
    // A negative port count is treated as 0, because it cannot be used as an array size; the scan
    // then runs with an empty table.
    const int numPorts = std::max(m_DvcDesc.m_NumPorts, 0);
    m_pHwFuncDesc = new KyHwFuncDesc[numPorts];
    int found = 0;
    return HwFuncScan(numPorts, found, m_pHwFuncDesc);
}

//-----------------------------------------------------------------------------
// Identity and properties

int KyDevice::Category()
{
    // The getters that return a plain int have no result code to report a missing device, so they
    // use -1 for the detached state.
    return IsAttached() ? m_pDevice->Category() : -1;
}

int KyDevice::FirmwareVersion()
{
    return IsAttached() ? m_pDevice->FirmwareVersion() : -1;
}

int KyDevice::FwPackageVersion()
{
    return IsAttached() ? m_pDevice->FwPackageVersion() : -1;
}

int KyDevice::FwPackageStatus()
{
    return IsAttached() ? m_pDevice->FwPackageStatus() : -1;
}

int KyDevice::TypeNumber()
{
    return IsAttached() ? m_pDevice->TypeNumber() : -1;
}

NURVO_RESULT KyDevice::GetFirmwareVersion(int& version)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    version = m_pDevice->FirmwareVersion();
    // A negative version from the device is reported as not attached, although this object still
    // holds its device. The output has already been overwritten by then.
    return version < 0 ? NURVO_E_NOT_ATTACHED : NURVO_OK;
}

NURVO_RESULT KyDevice::GetFirmwareVariant(int& variant)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    variant = m_pDevice->FirmwareVariant();
    return variant < 0 ? NURVO_E_NOT_ATTACHED : NURVO_OK;
}

NURVO_RESULT KyDevice::GetFwPackageVersion(int& version)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    version = m_pDevice->FwPackageVersion();
    return NURVO_OK;
}

NURVO_RESULT KyDevice::GetRefClkFreq(int& freqHz)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // The device's frequency is narrowed to the int of the public interface, in Hz.
    freqHz = static_cast<int>(m_pDevice->RefClkFreqHz());
    return NURVO_OK;
}

NURVO_RESULT KyDevice::GetDescriptor(KyDeviceDesc& desc)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    m_pDevice->GetDescriptor(desc);
    return NURVO_OK;
}

NURVO_RESULT KyDevice::GetDeviceDriverVersion(int& major, int& minor, int& micro, int& build)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->GetDeviceDriverVersion(major, minor, micro, build);
}

NURVO_RESULT KyDevice::ClearGpsErrors()
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->ClearGpsErrors();
}

NURVO_RESULT KyDevice::GetGpsStatus(int& status, int& errors)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->GetGpsStatus(status, errors);
}

NURVO_RESULT KyDevice::GetGpsTime(int& seconds)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->GetGpsTime(seconds);
}

NURVO_RESULT KyDevice::GetAttribute(int attribute, int& value)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->GetAttribute(attribute, value);
}

NURVO_RESULT KyDevice::DetectIoStd(int port, int& value, int& subValue)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Public ports count from 1 and the internal device counts from 0, so port 1 becomes index 0.
    // There is no range check here as in CheckPort.
    return m_pDevice->DetectIoStd(port - 1, value, subValue);
}

NURVO_RESULT KyDevice::GetFanSpeed(int fan, int& speed)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Fans, like the sensors below, are numbered from 1, but the number goes to the device
    // unchanged, unlike a port number.
    if (fan <= 0)
        return NURVO_E_INVALID_PORT;
    return m_pDevice->GetFanSpeed(fan, speed);
}

NURVO_RESULT KyDevice::GetTemperature(int sensor, int& temperature)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (sensor <= 0)
        return NURVO_E_INVALID_PORT;
    return m_pDevice->GetTemperature(sensor, temperature);
}

//-----------------------------------------------------------------------------
// VPD

NURVO_RESULT KyDevice::VpdDelete(const char* keyword)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->VpdDelete(keyword);
}

NURVO_RESULT KyDevice::VpdDelete(const wchar_t* keyword)
{
    if (keyword == nullptr)
        return NURVO_E_KEYWORD;
    // A keyword that is too long is refused rather than cut, since NarrowShort would shorten it to
    // 15 characters and the delete could hit another entry. These keyword checks come before the
    // attach check, which the narrow overload makes.
    if (std::wcslen(keyword) > ShortTextLength)
        return NURVO_E_KEYWORD;
    char narrow[ShortTextLength + 1];
    NarrowShort(keyword, narrow);
    return VpdDelete(narrow);
}

NURVO_RESULT KyDevice::VpdRead(const char* keyword, char* text)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->VpdRead(keyword, text);
}

NURVO_RESULT KyDevice::VpdRead(const wchar_t* keyword, wchar_t* text)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->VpdRead(keyword, text);
}

NURVO_RESULT KyDevice::VpdRead(const char* keyword, char* buffer, int& length)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->VpdRead(keyword, buffer, length);
}

NURVO_RESULT KyDevice::VpdRead(const wchar_t* keyword, char* buffer, int& length)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->VpdRead(keyword, buffer, length);
}

NURVO_RESULT KyDevice::VpdWrite(const char* keyword, char* text)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->VpdWrite(keyword, text);
}

NURVO_RESULT KyDevice::VpdWrite(const wchar_t* keyword, wchar_t* text)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->VpdWrite(keyword, text);
}

NURVO_RESULT KyDevice::VpdWrite(const char* keyword, char* buffer, int length)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->VpdWrite(keyword, buffer, length);
}

NURVO_RESULT KyDevice::VpdWrite(const wchar_t* keyword, char* buffer, int length)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->VpdWrite(keyword, buffer, length);
}

//-----------------------------------------------------------------------------
// Ports and capabilities

NURVO_RESULT KyDevice::CheckPort(int port)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT status = m_pDevice->CheckFirmwareStatus();
    // Only codes from 0x1000 up block the port; a firmware warning lets the operation go on and is
    // not passed to the caller.
    if (status >= 0x1000)
        return status;
    if (port < 1 || port > m_pDevice->NumPublicPorts())
        return NURVO_E_NO_SUCH_PORT;
    return NURVO_OK;
}

bool KyDevice::HasCaps(int port, KyCaps caps)
{
    if (!IsAttached())
        return false;
    // Every requested capability has to be present: if two are asked for and the port has one of
    // them, the answer is false.
    return (m_pDevice->PortCaps(port - 1) & caps) == caps;
}

// Works out the current channel type in two stages: capabilities give the answer for a port with a
// fixed role, and the I/O direction setting is read only when the port can change its role. A port
// that is out of range, a detached device or a failed read gives -1.
int KyDevice::ChanType(int port)
{
    // The attach test has to stand before the port count is read, because m_pDevice is null while
    // detached.
    if (port < 1 || !IsAttached() || port > m_pDevice->NumPublicPorts())
        return -1;
    const KyCaps caps = m_pDevice->PortCaps(port - 1);
    const bool input = HasCap(caps, CAP_INPUT);
    const bool output = HasCap(caps, CAP_OUTPUT);
    // The order sets the priority: IP wins over output and output over input, so a port with both
    // input and output capability starts as 2 here.
    const int byCaps = HasCap(caps, CAP_IP) ? 3 : output ? 2 : input ? 1 : 0;
    // Example: an output-only port without the other listed capabilities returns 2 straight away,
    // while a port with both input and output capability goes on to the query.
    const bool configurable = HasCap(caps, CAP_DBLBUF) || HasCap(caps, CAP_LOOPTHR)
                           || HasCap(caps, CAP_DISABLED) || (input && output);
    if (!configurable)
        return byCaps;
    int value = -1;
    int subValue = -1;
    if (GetIoConfig(port, GROUP_IODIR, value, subValue) != NURVO_OK)
        return -1;
    switch (value)
    {
    case VALUE_DISABLED:
        return 0;
    case VALUE_INPUT:
        return 1;
    case VALUE_OUTPUT:
        // The sub-value refines an output: double-buffered gives 4, loop-through gives 8 and
        // anything else is a plain output, 2.
        return subValue == VALUE_DBLBUF ? 4 : subValue == VALUE_LOOPTHR ? 8 : 2;
    default:
        // A direction value that is none of the three falls back to the type derived from the
        // capabilities.
        return byCaps;
    }
}

// Describes the ports in ascending order and counts all of them, even those that do not fit. A
// caller can therefore pass a null array with 0 entries to learn the needed size from numFound,
// and gets NURVO_E_BUF_TOO_SMALL if there are ports.
NURVO_RESULT KyDevice::HwFuncScan(int numEntries, int& numFound, KyHwFuncDesc* funcs)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    numFound = 0;
    int filled = 0;
    KyDeviceDesc desc;
    // The count is raised in the loop header so that the continue below still counts the port.
    // With 4 ports and room for 2, two entries are filled, numFound ends at 4 and the result is
    // NURVO_E_BUF_TOO_SMALL.
    for (int port = 1; port <= m_pDevice->NumPublicPorts(); port++, numFound++)
    {
        if (filled >= numEntries || funcs == nullptr)
            continue;
        // The device descriptor is the same for all ports, so it is read once, when the first
        // entry is about to be filled, and then copied into each one.
        if (filled == 0)
        {
            const NURVO_RESULT result = GetDescriptor(desc);
            if (result != NURVO_OK)
                return result;
        }
        KyHwFuncDesc& func = funcs[filled++];
        // Resets whatever the caller's array held, so fields that are not set below, such as the
        // addresses of a port without IP, keep their defaults.
        func = KyHwFuncDesc();
        func.m_DvcDesc = desc;
        func.m_Port = port;
        func.m_ChanType = ChanType(port);
        func.m_Flags = m_pDevice->PortCaps(port - 1);
        // Addresses are looked up for IP ports only, and the helper takes the zero-based port
        // while m_Port keeps the public number.
        if (HasCap(func.m_Flags, CAP_IP))
            PortAddresses(m_pDevice, port - 1, func);
    }
    // Inputs and outputs are numbered separately from 0 in port order; types other than 1 and 2
    // get -1. Channel types 1, 2, 1, 4 give the indexes 0, 0, 1, -1.
    int inputs = 0;
    int outputs = 0;
    for (int i = 0; i < filled; i++)
    {
        KyHwFuncDesc& func = funcs[i];
        func.m_IndexOnDvc = func.m_ChanType == 1 ? inputs++ : func.m_ChanType == 2 ? outputs++ : -1;
    }
    return numFound > numEntries ? NURVO_E_BUF_TOO_SMALL : NURVO_OK;
}

NURVO_RESULT KyDevice::GetAttribute(int port, int attribute, int& value)
{
    // Port -1 asks for an attribute of the device itself, so it bypasses CheckPort with its range
    // and firmware tests; the device-level overload still checks the attachment.
    if (port == -1)
        return GetAttribute(attribute, value);
    const NURVO_RESULT result = CheckPort(port);
    if (result != NURVO_OK)
        return result;
    return m_pDevice->GetAttribute(port - 1, attribute, value);
}

NURVO_RESULT KyDevice::GetAttribute(int port, int attribute, KyModPars& modPars, int& value)
{
    const NURVO_RESULT result = CheckPort(port);
    if (result != NURVO_OK)
        return result;
    return m_pDevice->GetAttribute(port - 1, attribute, modPars, value);
}

NURVO_RESULT KyDevice::GetFailsafeAlive(int port, bool& alive)
{
    const NURVO_RESULT result = CheckPort(port);
    if (result != NURVO_OK)
        return result;
    return m_pDevice->GetFailsafeAlive(port - 1, alive);
}

NURVO_RESULT KyDevice::GetFailsafeConfig(int port, bool& enable, int& timeout)
{
    const NURVO_RESULT result = CheckPort(port);
    if (result != NURVO_OK)
        return result;
    return m_pDevice->GetFailsafeConfig(port - 1, enable, timeout);
}

NURVO_RESULT KyDevice::SetFailsafeAlive(int port)
{
    const NURVO_RESULT result = CheckPort(port);
    if (result != NURVO_OK)
        return result;
    return m_pDevice->SetFailsafeAlive(port - 1);
}

NURVO_RESULT KyDevice::SetFailsafeConfig(int port, bool enable, int timeout)
{
    const NURVO_RESULT result = CheckPort(port);
    if (result != NURVO_OK)
        return result;
    return m_pDevice->SetFailsafeConfig(port - 1, enable, timeout);
}

NURVO_RESULT KyDevice::GetNwSpeed(int port, bool& enable, int& speed)
{
    NURVO_RESULT result = CheckPort(port);
    if (result != NURVO_OK)
        return result;
    // The capability test needs a valid index, so it follows CheckPort. A port without IP gives
    // NURVO_E_INVALID_TSTYPE, while an IP port on a device outside this family gives
    // NURVO_E_NOT_SUPPORTED from OfFamily.
    if (!HasCap(m_pDevice->PortCaps(port - 1), CAP_IP))
        return NURVO_E_INVALID_TSTYPE;
    return OfFamily<IOrbDevice>(m_pDevice, [&](IOrbDevice& orb) {
        return orb.GetNwSpeed(port - 1, enable, speed);
    });
}

NURVO_RESULT KyDevice::SetNwSpeed(int port, bool enable, int speed)
{
    NURVO_RESULT result = CheckPort(port);
    if (result != NURVO_OK)
        return result;
    if (!HasCap(m_pDevice->PortCaps(port - 1), CAP_IP))
        return NURVO_E_INVALID_TSTYPE;
    // The cast turns a negative speed into a very large number, so one comparison limits the range
    // to 0 to 6. This applies even when enable is false.
    if (static_cast<unsigned>(speed) > 6)
        return NURVO_E_INVALID_ARG;
    return OfFamily<IOrbDevice>(m_pDevice, [&](IOrbDevice& orb) {
        return orb.SetNwSpeed(port - 1, enable, speed);
    });
}

//-----------------------------------------------------------------------------
// I/O configuration

NURVO_RESULT KyDevice::GetIoConfig(int port, int group, int& value, int& subValue,
                                   long long& parXtra0, long long& parXtra1)
{
    // All four outputs are set before the first check, so after an early failure the caller reads
    // -1 rather than old values. The shorter overloads below end up here and drop the values they
    // do not return.
    value = -1;
    subValue = -1;
    parXtra0 = -1;
    parXtra1 = -1;
    NURVO_RESULT result = CheckPort(port);
    if (result != NURVO_OK)
        return result;
    KyCaps groupCaps;
    // The group is translated into the capabilities that support it; a port needs just one of
    // them, so the test below fails only when none is present.
    result = KyConfigDefs::Instance()->GetGroupCaps(group, groupCaps);
    if (result != NURVO_OK)
        return result;
    if ((m_pDevice->PortCaps(port - 1) & groupCaps) == 0)
        return NURVO_E_NOT_SUPPORTED;
    // The device interface takes int64_t references, which on some platforms is a different type
    // from long long and could not bind to the public parameters, hence the local copies.
    int64_t par0 = -1;
    int64_t par1 = -1;
    result = m_pDevice->GetIoConfig(port - 1, group, value, subValue, par0, par1);
    parXtra0 = par0;
    parXtra1 = par1;
    return result;
}

NURVO_RESULT KyDevice::GetIoConfig(int port, int group, int& value, int& subValue,
                                   long long& parXtra0)
{
    long long parXtra1 = -1;
    return GetIoConfig(port, group, value, subValue, parXtra0, parXtra1);
}

NURVO_RESULT KyDevice::GetIoConfig(int port, int group, int& value, int& subValue)
{
    long long parXtra0 = -1;
    return GetIoConfig(port, group, value, subValue, parXtra0);
}

NURVO_RESULT KyDevice::GetIoConfig(int port, int group, int& value)
{
    int subValue = -1;
    return GetIoConfig(port, group, value, subValue);
}

NURVO_RESULT KyDevice::GetIoConfig(KyIoConfig& config)
{
    // The configuration is both input and output: port and group select the setting, and the value
    // fields are overwritten, with -1 when a check fails.
    return GetIoConfig(config.m_Port, config.m_Group, config.m_Value, config.m_SubValue,
                       config.m_ParXtra[0], config.m_ParXtra[1]);
}

NURVO_RESULT KyDevice::SetIoConfig(int port, int group, int value, int subValue,
                                   long long parXtra0, long long parXtra1)
{
    KyIoConfig config;
    config.m_Port = port;
    config.m_Group = group;
    config.m_Value = value;
    config.m_SubValue = subValue;
    config.m_ParXtra[0] = parXtra0;
    config.m_ParXtra[1] = parXtra1;
    // A single setting goes through the list version as a list of one, so it gets the same checks
    // and the same refresh of the cached port data.
    return SetIoConfig(&config, 1);
}

// Checks the complete list, then applies it in one call and brings the cached descriptors up to
// date. Nothing is written if any entry has a bad port or an invalid combination, so an error in
// the last entry also stops the first.
NURVO_RESULT KyDevice::SetIoConfig(KyIoConfig* configs, int count)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // An empty list is accepted even with a null pointer; it still reaches the device and still
    // refreshes the cached data.
    if (count < 0 || (configs == nullptr && count > 0))
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = m_pDevice->CheckFirmwareStatus();
    if (result >= 0x1000)
        return result;
    GetDescriptor(m_DvcDesc);
    // The count before the change is kept because a new configuration can alter the number of
    // ports, and with it the needed size of the table.
    const int numPorts = m_DvcDesc.m_NumPorts;
    for (int i = 0; i < count; i++)
    {
        const KyIoConfig& config = configs[i];
        if (config.m_Port < 1 || config.m_Port > m_pDevice->NumPublicPorts())
            return NURVO_E_NO_SUCH_PORT;
        result = KyConfigDefs::Instance()->IsValidConfig(config.m_Group, config.m_Value,
                                                         config.m_SubValue);
        if (result != NURVO_OK)
            return result;
    }
    const NURVO_RESULT applied = m_pDevice->SetIoConfig(configs, count);
    GetDescriptor(m_DvcDesc);
    // The table is reallocated only when its size no longer fits or it does not exist yet;
    // otherwise the scan below overwrites it in place. Pointers into the old table become invalid
    // after a reallocation.
    if (m_DvcDesc.m_NumPorts != numPorts || m_pHwFuncDesc == nullptr)
    {
        delete[] m_pHwFuncDesc;
        m_pHwFuncDesc = new KyHwFuncDesc[std::max(m_DvcDesc.m_NumPorts, 0)];
    }
    int found = 0;
    // The scan runs even if the device refused the settings, since part of the list may have taken
    // effect. Its own result is dropped so that the caller sees the outcome of the configuration.
    HwFuncScan(m_DvcDesc.m_NumPorts, found, m_pHwFuncDesc);
    return applied;
}

//-----------------------------------------------------------------------------
// Family operations

NURVO_RESULT KyDevice::GetGenlockState(KyGenlockState& state)
{
    return OfFamily<IOrbDevice>(m_pDevice, [&](IOrbDevice& orb) {
        return orb.GetGenlockState(state);
    });
}

NURVO_RESULT KyDevice::GetGenlockState(int& lockState, int& vidStd, int& vidStd2)
{
    KyGenlockState state;
    state.m_TimeOfDay = KyTimeOfDay();
    const NURVO_RESULT result = GetGenlockState(state);
    // The outputs are written only on success, so on failure the caller's variables keep their
    // earlier values, unlike GetIoConfig, which resets them. The shorter overloads build on this
    // one.
    if (result == NURVO_OK)
    {
        lockState = state.m_LockState;
        vidStd = state.m_VidStd;
        vidStd2 = state.m_VidStd2;
    }
    return result;
}

NURVO_RESULT KyDevice::GetGenlockState(int& lockState, int& vidStd)
{
    int vidStd2 = -1;
    return GetGenlockState(lockState, vidStd, vidStd2);
}

NURVO_RESULT KyDevice::GetGenlockState(int& lockState)
{
    int vidStd = -1;
    return GetGenlockState(lockState, vidStd);
}

NURVO_RESULT KyDevice::GetTimeOfDay(KyTimeOfDay& time)
{
    return OfFamily<IOrbDevice>(m_pDevice, [&](IOrbDevice& orb) { return orb.GetTimeOfDay(time); });
}

NURVO_RESULT KyDevice::GetTimeOfDayState(KyTimeOfDayState& state)
{
    return OfFamily<IOrbDevice>(m_pDevice, [&](IOrbDevice& orb) {
        return orb.GetTimeOfDayState(state);
    });
}

NURVO_RESULT KyDevice::GetTxClockOffset(int clock, double& offsetPpm)
{
    return OfFamily<IOrbDevice>(m_pDevice, [&](IOrbDevice& orb) {
        return orb.GetTxClockOffset(clock, offsetPpm);
    });
}

NURVO_RESULT KyDevice::SetTxClockOffset(int clock, double offsetPpm)
{
    return OfFamily<IOrbDevice>(m_pDevice, [&](IOrbDevice& orb) {
        return orb.SetTxClockOffset(clock, offsetPpm);
    });
}

NURVO_RESULT KyDevice::GetTxClockProperties(std::vector<KyTxClockProperties>& properties)
{
    return OfFamily<IOrbDevice>(m_pDevice, [&](IOrbDevice& orb) {
        return orb.GetTxClockProperties(properties);
    });
}

NURVO_RESULT KyDevice::GetVcxoState(bool& enable, bool& lock, int& range)
{
    return OfFamily<IOrbDevice>(m_pDevice, [&](IOrbDevice& orb) {
        return orb.GetVcxoState(enable, lock, range);
    });
}

NURVO_RESULT KyDevice::SetVcxoState(bool enable, int range)
{
    return OfFamily<IOrbDevice>(m_pDevice, [&](IOrbDevice& orb) {
        return orb.SetVcxoState(enable, range);
    });
}

NURVO_RESULT KyDevice::GetStateFlags(int port, int& flags)
{
    return OfFamily<IYulDevice>(m_pDevice, [&](IYulDevice& usb) {
        return usb.GetStateFlags(port, flags);
    });
}

NURVO_RESULT KyDevice::GetUsbSpeed(int& speed)
{
    return OfFamily<IYulDevice>(m_pDevice, [&](IYulDevice& usb) { return usb.GetUsbSpeed(speed); });
}

NURVO_RESULT KyDevice::FlashDisplay(int numPulses, int onTime, int offTime)
{
    return OfFamily<IZepDevice>(m_pDevice, [&](IZepDevice& network) {
        return network.FlashDisplay(numPulses, onTime, offTime);
    });
}

NURVO_RESULT KyDevice::GetDisplayName(char* name)
{
    return OfFamily<IZepDevice>(m_pDevice, [&](IZepDevice& network) {
        return network.GetDisplayName(name);
    });
}

NURVO_RESULT KyDevice::SetDisplayName(char* name)
{
    return OfFamily<IZepDevice>(m_pDevice, [&](IZepDevice& network) {
        return network.SetDisplayName(name);
    });
}

NURVO_RESULT KyDevice::GetDisplayName(wchar_t* name)
{
    // The buffer is checked before anything else, so a null pointer gives NURVO_E_INVALID_BUF even
    // while detached.
    if (name == nullptr)
        return NURVO_E_INVALID_BUF;
    // The narrow overload gets 16 zeroed characters, so the name delivered by the device must fit
    // in them with its terminator. The caller's wide buffer needs room for 16 characters too.
    char narrow[ShortTextLength + 1] = {};
    const NURVO_RESULT result = GetDisplayName(narrow);
    if (result != NURVO_OK)
        return result;
    int i = 0;
    for (; i < ShortTextLength && narrow[i] != '\0'; i++)
        name[i] = static_cast<wchar_t>(static_cast<signed char>(narrow[i]));
    name[i] = L'\0';
    return result;
}

NURVO_RESULT KyDevice::SetDisplayName(wchar_t* name)
{
    if (name == nullptr)
        return NURVO_E_INVALID_BUF;
    char narrow[ShortTextLength + 1];
    // A name longer than 15 characters is shortened here and not refused, in contrast to a VPD
    // keyword.
    NarrowShort(name, narrow);
    return SetDisplayName(narrow);
}

NURVO_RESULT KyDevice::GetRefClkCnt(int& count)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // The attach check above is required because PcieCard calls a method on the device before any
    // cast.
    IOrbDevice* card = PcieCard(m_pDevice);
    return card == nullptr ? NURVO_E_NOT_SUPPORTED : card->GetRefClkCnt(count);
}

NURVO_RESULT KyDevice::GetRefClkCnt(unsigned long long& count)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    IOrbDevice* card = PcieCard(m_pDevice);
    return card == nullptr ? NURVO_E_NOT_SUPPORTED : card->GetRefClkCnt(count);
}

NURVO_RESULT KyDevice::GetRefClkCnt(int& count, int& freqHz)
{
    const NURVO_RESULT result = GetRefClkCnt(count);
    // The frequency is asked for only after the count was read, so on failure freqHz is left
    // untouched and the count's error is returned.
    return result == NURVO_OK ? GetRefClkFreq(freqHz) : result;
}

NURVO_RESULT KyDevice::GetRefClkCnt(unsigned long long& count, int& freqHz)
{
    const NURVO_RESULT result = GetRefClkCnt(count);
    return result == NURVO_OK ? GetRefClkFreq(freqHz) : result;
}

NURVO_RESULT KyDevice::GetFirmwarePackageDesc(KyFirmwarePackageDesc& desc)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Only block-based PCIe devices have a package description to read; both conditions must hold,
    // otherwise the null pointer leads to NURVO_E_NOT_SUPPORTED.
    PcieDevice* device = m_pDevice->IsBb20() ? dynamic_cast<PcieDevice*>(m_pDevice) : nullptr;
    if (device == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // Reading into a local package first means the caller's description changes only after the
    // read succeeded.
    KyFirmwarePackageDescInt package;
    const NURVO_RESULT result = device->ReadFwPackageDesc(package, false);
    if (result != NURVO_OK)
        return result;
    desc.m_FwPackageVersion = package.m_Version;
    desc.m_BuildDateTime = package.m_BuildDate;
    // The map is emptied first, so variants from an earlier call do not survive next to the new
    // ones. The loop then creates each entry under the key it has in the internal package.
    desc.m_Variants.clear();
    for (const auto& entry : package.m_Variants)
    {
        KyFirmwareVariantDesc& variant = desc.m_Variants[entry.first];
        variant.m_FwVariant = entry.second.m_Variant;
        variant.m_FwVersion = entry.second.m_Version;
        variant.m_BuildDateTime = entry.second.m_BuildDate;
        variant.m_Name = entry.second.m_Name;
        variant.m_Description = entry.second.m_Description;
    }
    return result;
}

//-----------------------------------------------------------------------------
// Model-specific operations

NURVO_RESULT KyDevice::GetPowerStatus(int& status)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // The model decides which inputs are examined: one selector for a single supply, two for a
    // pair. Other models are refused before the hardware layer is touched.
    std::vector<int> selectors;
    if (m_pDevice->TypeNumber() == ModelTypes::ENCODER_ONE_SUPPLY)
        selectors = {3};
    else if (m_pDevice->TypeNumber() == ModelTypes::ENCODER_TWO_SUPPLIES)
        selectors = {4, 5};
    else
        return NURVO_E_NOT_SUPPORTED;
    IKyHal* hal = m_pDevice->GetKyHal();
    if (hal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // Starts as true and stays so only if every selector reports 12 V. With two supplies and one
    // missing the status becomes 1; with both present it is 0. A failed read returns at once and
    // leaves status unset.
    bool allPresent = true;
    for (int index : selectors)
    {
        VexorAudioSelector selector;
        selector.Init(hal, index);
        bool present = false;
        const NURVO_RESULT result = selector.Get12VPrecense(present);
        if (result != NURVO_OK)
            return result;
        allPresent = allPresent && present;
    }
    status = allPresent ? 0 : 1;
    return NURVO_OK;
}

NURVO_RESULT KyDevice::LedControl(int state)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // As an unsigned number a negative state is far above 5, so this one test accepts exactly 0 to
    // 5.
    if (static_cast<unsigned>(state) > 5)
        return NURVO_E_INVALID_MODE;
    const int type = m_pDevice->TypeNumber();
    if (type == ModelTypes::LED_FIXED_A || type == ModelTypes::LED_FIXED_B)
        return NURVO_E_NOT_SUPPORTED;
    return m_pDevice->LedControl(state);
}

//-----------------------------------------------------------------------------
// Events

NURVO_RESULT KyDevice::RegisterCallback(pKyEventCallback callback, void* opaque, int eventMask,
                                        void** handle)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (handle == nullptr)
        return NURVO_E_INVALID_ARG;
    if (eventMask == 0)
        return NURVO_E_INVALID_TYPE;
    // Must precede the mask test below, which would reject -1 because it contains bits outside the
    // permitted set.
    if (eventMask == -1)
        eventMask = DeviceEventMask;
    // Any single bit outside the permitted set refuses the whole request: 0x0C passes, whereas
    // 0x24 fails because of bit 0x20.
    if ((eventMask & ~DeviceEventMask) != 0)
        return NURVO_E_INVALID_TYPE;
    void* subscription = nullptr;
    const NURVO_RESULT result =
        KyEvents::Instance().Subscribe(1, m_pDevice, callback, eventMask, opaque, subscription);
    if (result != NURVO_OK)
        return result;
    // The handle is remembered so that a detach can end the subscription; it is stored, and handed
    // to the caller, only after subscribing succeeded.
    m_Subscriptions.push_back(subscription);
    *handle = subscription;
    return NURVO_OK;
}

NURVO_RESULT KyDevice::UnregisterCallback(void* handle)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (handle == nullptr)
        return NURVO_E_INVALID_ARG;
    // Only this object's subscriptions: a handle ended elsewhere would be
    // ended a second time by this object's detach.
    auto found = std::find(m_Subscriptions.begin(), m_Subscriptions.end(), handle);
    if (found == m_Subscriptions.end())
        return NURVO_E_NOT_FOUND;
    const NURVO_RESULT result = KyEvents::Instance().Unsubscribe(handle);
    // If the subscription could not be ended, the handle stays in the list, so the caller can try
    // again and a detach will still attempt it.
    if (result != NURVO_OK)
        return result;
    m_Subscriptions.erase(std::remove(m_Subscriptions.begin(), m_Subscriptions.end(), handle),
                          m_Subscriptions.end());
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Firmware of a device by serial number, through the internal device API

NURVO_RESULT KyDevice::RebootFirmware(long long serial)
{
    // Works on a temporary device object of its own, so this object need not be attached and its
    // device is not used. Only a failed attach stops the call; a warning does not.
    KyDeviceInt device;
    const NURVO_RESULT result = device.AttachToSerial(serial, false);
    if (NurvoFailed(result))
        return result;
    return device.RebootFirmware();
}

NURVO_RESULT KyDevice::SetFirmwareVariant(long long serial, int variant, bool checkOnly)
{
    KyDeviceInt device;
    const NURVO_RESULT result = device.AttachToSerial(serial, false);
    if (NurvoFailed(result))
        return result;
    // The checkOnly flag is handed on unchanged, so the internal device decides what a check
    // without a change involves, and its result is returned as it is.
    return device.SetFirmwareVariant(variant, checkOnly, false);
}
