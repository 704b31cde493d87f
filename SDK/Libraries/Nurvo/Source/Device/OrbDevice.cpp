// The classic PCIe device family: scan, identity, failsafe, clocks, memory
// test, video-standard detection and VPD formatting.
#include "Device/OrbDevice.h"

#include "Device/DeviceCodes.h"
#include "Device/FamilyScan.h"
#include "Hal/OrbMultiHal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

using namespace DeviceCodes;

namespace {

// The oldest driver the family accepts: 4.20.1.
constexpr int MinDriverMajor = 4;
constexpr int MinDriverMinor = 20;

// Files of the legacy driver and its bare driver-version request.
const char LegacyDevicePrefix[] = "/dev/Orb1xx";

// Vendor id of the maker of the PCI bridge that some cards carry, and the
// bridge whose configuration block is longer.
constexpr uint16_t BridgeVendorId = 0x10B5;
constexpr uint16_t LongBlockDeviceId = 0x9056;

// VPD image layout.
constexpr size_t VpdImageSize = 512;
// The VPD resources begin behind the bridge's 88-byte block, or at 99 when that block is the
// longer one. Cards without the bridge use 88 too.
constexpr size_t VpdStart = 88;
constexpr size_t VpdStartLongBlock = 99;
// Smallest room that must follow the basic image for an extended one, so VPD_SIZE has to be at
// least 512 + 1024 = 1536.
constexpr size_t VpdMinExtSize = 1024;
const char MakerName[] = "Valmor";

// Video-standard codes the detection adjusts.
constexpr int VidStd2160p50 = 50;
// These numbers equal the codes of the same formats in the KyConfigDefs table; 74, for instance,
// is 1080P30 in both.
constexpr int VidStd2160p59_94 = 52;
constexpr int VidStd2160p60 = 54;
constexpr int VidStd1080p50 = 56;
constexpr int VidStd1080p60B = 61;
constexpr int VidStd2160p23_98 = 62;
constexpr int VidStd2160p30 = 66;
constexpr int VidStd1080p30 = 74;

// Link standards of a 4K picture.
constexpr int LinkStdQuadLevelA = 0;
constexpr int LinkStd2SI = 1;       // the level B forms
constexpr int LinkStd6G = 2;
constexpr int LinkStd12G = 3;

// The memory test's wait per stop attempt.
constexpr int MemTestStopSliceMs = 100;

// High byte first, for the bridge's block. The caller guarantees that pos + 1 lies inside the
// image.
void Put16Be(std::vector<uint8_t>& image, size_t pos, unsigned value)
{
    image[pos] = static_cast<uint8_t>(value >> 8);
    image[pos + 1] = static_cast<uint8_t>(value);
}

// Low byte first, the order of the length fields in PCI VPD resources.
void Put16Le(std::vector<uint8_t>& image, size_t pos, size_t value)
{
    image[pos] = static_cast<uint8_t>(value);
    image[pos + 1] = static_cast<uint8_t>(value >> 8);
}

void PutBytes(std::vector<uint8_t>& image, size_t pos, std::initializer_list<uint8_t> bytes)
{
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(pos));
}

// Priorities other than 0 and 2, unexpected ones included, share the byte 0x08.
uint8_t BridgeDmaPrioByte(int priority)
{
    switch (priority)
    {
    case 0: return 0x00;
    case 2: return 0x10;
    default: return 0x08;
    }
}

} // namespace

// A non-zero payload decides by itself: an unknown one gives -1 and does not fall back to the
// video standard. Without a payload the standard decides for the 12G and 6G pictures, and any
// other standard gives -1.
int OrbDevice::DetectedLinkStd(int vidStd, unsigned payload)
{
    if (payload != 0)
    {
        // The mask drops bits 8 to 11 and everything above bit 15, so 0xC597 becomes 0xC097 and
        // counts as quad level A.
        switch (payload & 0xF0FF)
        {
        case 0x4098:
        case 0xC098: return LinkStd2SI;
        case 0xC097: return LinkStdQuadLevelA;
        case 0xC0C0: return LinkStd6G;
        case 0xC0CE: return LinkStd12G;
        default: return -1;
        }
    }
    if (vidStd == VidStd2160p50 || vidStd == VidStd2160p59_94 || vidStd == VidStd2160p60)
        return LinkStd12G;
    if (vidStd >= VidStd2160p23_98 && vidStd <= VidStd2160p30)
        return LinkStd6G;
    return -1;
}

// Rewrites what was detected on one link into the 4K picture it is part of. The answers are
// gathered in locals and written at the end, so an early return leaves the detection as it was.
// Standard 56 with payload 0x80000097 becomes picture 50 on link 3.
void OrbDevice::AdjustDetected4k(KyDetVidStd& detected)
{
    const int vidStd = detected.m_VidStd.m_VidStd;
    // Unsigned, so that the shift by 30 below yields 0 to 3 and does not drag in a sign.
    const unsigned payload = static_cast<unsigned>(detected.m_Vpid);
    const unsigned lowByte = payload & 0xFF;
    int linkStd = -1;
    int linkNr = 1;
    int picture = vidStd;
    if (vidStd == VidStd2160p50 || vidStd == VidStd2160p59_94 || vidStd == VidStd2160p60)
        linkStd = LinkStd12G;
    else if (vidStd >= VidStd1080p50 && vidStd <= VidStd1080p60B)
    {
        // 56, 58, 60 are the level A forms, 57, 59, 61 level B; the pictures
        // 50, 52, 54 and 51, 53, 55 lie six codes lower.
        const bool levelA = (vidStd - VidStd1080p50) % 2 == 0;
        // Without the payload byte that goes with its level, the signal is treated as plain 1080p
        // and left alone.
        if (lowByte != (levelA ? 0x97u : 0x98u))
            return;
        picture = vidStd - 6;
        linkStd = LinkStdQuadLevelA;
        // The top two bits count the links from 0, so the number runs from 1 to 4.
        linkNr = static_cast<int>(payload >> 30) + 1;
    }
    else if (vidStd >= VidStd2160p23_98 && vidStd <= VidStd2160p30)
        linkStd = LinkStd6G;
    else if (vidStd == VidStd1080p30 && lowByte == 0xC0)
    {
        // The payload overrules the detected standard here: a 1080P30 with low byte 0xC0 is
        // reported as 2160P30 on a 6G link.
        picture = VidStd2160p30;
        linkStd = LinkStd6G;
    }
    else
        return;
    detected.m_VidStd.m_VidStd = picture;
    detected.m_VidStd.m_Variant = 0;
    detected.m_LinkStd = linkStd;
    detected.m_LinkNr = linkNr;
}

// The cast gives null when the layer does not implement IOrbHal, which is why methods that need
// the classic interface test m_pOrbHal first. Otherwise both pointers lead to the same layer.
OrbDevice::OrbDevice(IKyHal* hal)
    : Device(0, hal, nullptr), m_pOrbHal(dynamic_cast<IOrbHal*>(hal))
{
}

//-----------------------------------------------------------------------------
// Driver versions

int OrbDevice::MaxDevicesSupported()
{
    return OrbHal::MaxDevicesSupported();
}

// Takes the version from the first instance that answers. If none does, the old request is tried
// on the legacy device files, which lets DeviceScan refuse an outdated driver by its version.
NURVO_RESULT OrbDevice::GetDrvVersion(int& major, int& minor, int& micro, int& build)
{
    for (int index = 0; index < MaxDevicesSupported(); index++)
        if (OrbHal::GetDeviceDriverVersion(index, major, minor, micro, build) == NURVO_OK)
            return NURVO_OK;
    return FamilyScan::LegacyDriverVersion(LegacyDevicePrefix, ORB_IOCTL_GET_DRIVER_VERSION_OLD,
                                           major, minor, micro, build);
}

// Compares major, minor and micro in that order: 4.20.1 and 4.21.0 pass, 4.20.0 and 4.19.9 do not.
// The build number plays no part.
NURVO_RESULT OrbDevice::CheckDrvVersion(int major, int minor, int micro, int /*build*/)
{
    if (major < MinDriverMajor || (major == MinDriverMajor && minor < MinDriverMinor)
        || (major == MinDriverMajor && minor == MinDriverMinor && micro <= 0))
        return NURVO_E_DRIVER_INCOMP;
    return NURVO_OK;
}

NURVO_RESULT OrbDevice::GetNwDrvVersion(int& major, int& minor, int& micro, int& build)
{
    OrbHal hal;
    for (int index = 0; index < MaxDevicesSupported(); index++)
    {
        if (hal.Open(index, -1, false) != NURVO_OK)
            continue;
        const NURVO_RESULT result = hal.GetNwDeviceDriverVersion(major, minor, micro, build);
        // Closed before the result is looked at, so the same object can open the next index
        // whatever came back.
        hal.Close();
        if (result == NURVO_OK)
            return NURVO_OK;
    }
    return NURVO_E_NO_DEVICE;
}

//-----------------------------------------------------------------------------
// Scan

NURVO_RESULT OrbDevice::ListInstances(bool checkDriver, std::vector<OrbInSystemInfo>& instances,
                                      NURVO_RESULT& skipped)
{
    // A refused driver fails the whole listing. For other trouble skipped takes the first error
    // and the walk goes on, so the caller can get a partial list together with NURVO_OK.
    skipped = NURVO_OK;
    // One layer object serves every instance in turn.
    OrbHal hal;
    for (int index = 0; index < MaxDevicesSupported(); index++)
    {
        const NURVO_RESULT opened = hal.Open(index, -1, false);
        if (opened != NURVO_OK)
        {
            // A device file that is there but does not answer is a device
            // the listing misses.
            if (opened != NURVO_E_NOT_FOUND && skipped == NURVO_OK)
                skipped = opened;
            continue;
        }
        if (checkDriver)
        {
            // The first instance that opens speaks for the driver.
            checkDriver = false;
            int major = -1, minor = -1, micro = -1, build = -1;
            NURVO_RESULT result = hal.GetDeviceDriverVersion(major, minor, micro, build);
            if (result == NURVO_OK)
                result = CheckDrvVersion(major, minor, micro, build);
            if (result != NURVO_OK)
            {
                hal.Close();
                return result;
            }
        }
        OrbInSystemInfo instance;
        instance.m_Instance = index;
        const NURVO_RESULT info = hal.GetDeviceInfo(instance.m_DevInfo);
        if (info == NURVO_OK)
        {
            // A failed or empty read counts as no port map. OpenCard uses the answer to choose
            // between the single and the combined layer.
            std::vector<KyPortMap> map;
            instance.m_HasPortMap = hal.PortMapGet(map) == NURVO_OK && !map.empty();
            instances.push_back(instance);
        }
        else if (skipped == NURVO_OK)
            skipped = info;
        hal.Close();
    }
    return NURVO_OK;
}

// Opens the layer for a whole card. On success the caller owns it; on failure hal is null. Without
// a port map an OrbHal opens the primary instance alone; with one, an OrbMultiHal spans the
// primary and the other instances that carry the same serial.
NURVO_RESULT OrbDevice::OpenCard(const OrbInSystemInfo& primary,
                                 const std::vector<OrbInSystemInfo>& instances, IKyHal*& hal)
{
    hal = nullptr;
    if (!primary.m_HasPortMap)
    {
        std::unique_ptr<OrbHal> card(new (std::nothrow) OrbHal);
        if (!card)
            return NURVO_E_OUT_OF_MEM;
        const NURVO_RESULT result = card->Open(primary.m_Instance, -1, false);
        if (NurvoFailed(result))
            return result;
        hal = card.release();
        return NURVO_OK;
    }
    // The primary instance first, then the card's other instances.
    std::vector<int> indices(1, primary.m_Instance);
    // Sub-device index 0 marks a primary instance. The card's own is already first in the list,
    // and this test keeps it from being added twice.
    for (const OrbInSystemInfo& other : instances)
        if (other.m_DevInfo.m_Serial == primary.m_DevInfo.m_Serial
            && other.m_DevInfo.m_SubDvcIndex != 0)
            indices.push_back(other.m_Instance);
    std::unique_ptr<OrbMultiHal> card(new (std::nothrow) OrbMultiHal);
    if (!card)
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT result = card->Open(indices);
    if (NurvoFailed(result))
        return result;
    hal = card.release();
    return NURVO_OK;
}

// Checks the driver, lists the instances, then makes a device of each matching primary instance
// and lets FamilyScan settle what happens to it. A card that cannot be opened or read is noted in
// the scan and passed over, while running out of memory for a device ends the loop.
NURVO_RESULT OrbDevice::DeviceScan(Utility::EScanType type, int /*flags*/, int room, int& found,
                                   KyDeviceDesc* descs, IDevice** device, int bus, int slot,
                                   int typeNumber, int index, int& typeCount, int64_t serial,
                                   bool skipDriverCheck)
{
    FamilyScan scan(type, room, found, descs, device, bus, slot, typeNumber, index, typeCount,
                    serial);
    if (!scan.IsServed())
        return NURVO_E_NO_SUCH_DEVICE;

    int major = -1, minor = -1, micro = -1, build = -1;
    if (GetDrvVersion(major, minor, micro, build) != NURVO_OK)
        return scan.NoDriver();
    if (!skipDriverCheck)
    {
        const NURVO_RESULT result = CheckDrvVersion(major, minor, micro, build);
        if (result != NURVO_OK)
            return result;
    }

    std::vector<OrbInSystemInfo> instances;
    NURVO_RESULT skipped = NURVO_OK;
    // The version was checked above on whichever index answered first. A search for one card has
    // ListInstances check again on the first instance it opens; a listing does not.
    const NURVO_RESULT listed =
        ListInstances(!skipDriverCheck && !scan.IsListing(), instances, skipped);
    if (listed != NURVO_OK)
        return listed;
    scan.Skip(skipped);

    NURVO_RESULT failure = NURVO_OK;
    for (const OrbInSystemInfo& primary : instances)
    {
        // The other instances of a card are reached through its primary in OpenCard, so a card
        // with several sub-devices is looked at once.
        if (primary.m_DevInfo.m_SubDvcIndex != 0)
            continue;
        IKyHal* hal = nullptr;
        const NURVO_RESULT opened = OpenCard(primary, instances, hal);
        if (opened != NURVO_OK)
        {
            scan.Skip(opened);
            continue;
        }
        _OrbIoctlGetDevInfoOutput4 info = {};
        // OpenCard makes an OrbHal or an OrbMultiHal, and both have to implement IOrbHal for this
        // cast to hold.
        const NURVO_RESULT read = dynamic_cast<IOrbHal*>(hal)->GetDeviceInfo(info);
        if (read != NURVO_OK)
            scan.Skip(read);
        if (read != NURVO_OK
            || !scan.Matches(static_cast<int64_t>(info.m_Serial), true,
                             static_cast<int>(info.m_PciBusNumber),
                             static_cast<int>(info.m_SlotNumber),
                             static_cast<int>(info.m_TypeNumber)))
        {
            // Until an OrbDevice takes the layer over, this loop owns it and has to delete it
            // before moving on.
            delete hal;
            continue;
        }
        OrbDevice* card = new (std::nothrow) OrbDevice(hal);
        if (card == nullptr)
        {
            delete hal;
            failure = NURVO_E_OUT_OF_MEM;
            break;
        }
        // Settle gets the device together with its Init result, and its answer decides whether the
        // loop goes on.
        if (scan.Settle(card, card->Init(), failure))
            break;
    }
    return scan.Result(failure);
}

//-----------------------------------------------------------------------------
// Identity

NURVO_RESULT OrbDevice::Init()
{
    // Cleared before anything can fail, so a device whose Init stops early offers no
    // reference-clock counter.
    m_RefClkSupportsCnt = false;
    m_RefClk64Bit = false;
    NURVO_RESULT result = Device::Init();
    if (result != NURVO_OK)
        return result;
    result = PropertyGetBool("REF_CLK_SUPPORTS_CNT", -1, m_RefClkSupportsCnt);
    if (result != NURVO_OK)
        return result;
    if (m_RefClkSupportsCnt)
    {
        unsigned int width = 0;
        // The width is optional: a missing property is no error, and the starting value 0 lies
        // outside the range tested below.
        result = PropertyGetUInt("REF_CLK_WIDTH", -1, width);
        if (result != NURVO_OK && result != NURVO_E_NOT_FOUND)
            return result;
        // A width of 33 to 64 bits opens the 64-bit counter read; with 32 bits the int overload is
        // the one that works.
        m_RefClk64Bit = width >= 33 && width <= 64;
    }
    // Absent sub-devices do not stop the device from coming up, but the separate code tells the
    // caller that the card is incomplete.
    return m_pOrbHal == nullptr || m_pOrbHal->AllSubdvcsPresent() ? NURVO_OK : NURVO_OK_PARTIAL_DEV;
}

// Fills the identity from one device-info read, so the fields belong together. The PCI fields of
// GetDescriptor and the answer of GetOrbDeviceLocationInfo come from these copies, not from a new
// request.
NURVO_RESULT OrbDevice::InitDeviceInfo()
{
    if (m_pOrbHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    _OrbIoctlGetDevInfoOutput4 info = {};
    const NURVO_RESULT result = m_pOrbHal->GetDeviceInfo(info);
    if (result != NURVO_OK)
        return result;
    m_DeviceId = info.m_DeviceId;
    m_TypeNumber = static_cast<int>(info.m_TypeNumber);
    m_Serial = static_cast<int64_t>(info.m_Serial);
    m_FirmwareVersion = static_cast<int>(info.m_FirmwareVersion);
    m_FirmwareVariant = static_cast<int>(info.m_FirmwareVariant);
    m_FwPackageVersion = info.m_Word36;
    m_HwRevision = static_cast<int>(info.m_IdentityWord);
    m_Location.m_DeviceId = info.m_DeviceId;
    m_Location.m_VendorId = info.m_VendorId;
    m_Location.m_SubVendorId = info.m_SubVendorId;
    m_Location.m_SubSystemId = info.m_SubSystemId;
    m_Location.m_BusNumber = static_cast<int>(info.m_PciBusNumber);
    m_Location.m_SlotNumber = static_cast<int>(info.m_SlotNumber);
    std::copy(std::begin(info.m_Words48), std::end(info.m_Words48), m_InfoWords);
    _OrbIoctlGetDevSubTypeOutput subType = {};
    // A card that does not answer this request gets sub-type -1 and is still identified.
    m_SubType = m_pOrbHal->GetDeviceSubType(subType) == NURVO_OK ? subType.m_SubType : -1;
    return NURVO_OK;
}

NURVO_RESULT OrbDevice::GetDescriptor(KyDeviceDesc& desc)
{
    const NURVO_RESULT result = Device::GetDescriptor(desc);
    desc.m_PciBusNumber = m_Location.m_BusNumber;
    desc.m_SlotNumber = m_Location.m_SlotNumber;
    desc.m_DeviceId = m_Location.m_DeviceId;
    desc.m_VendorId = m_Location.m_VendorId;
    desc.m_SubVendorId = m_Location.m_SubVendorId;
    desc.m_SubSystemId = m_Location.m_SubSystemId;
    // The first four link entries are the info words stored by InitDeviceInfo; the last two have
    // no source in this family and are zero.
    for (int i = 0; i < 4; i++)
        desc.m_PcieLink[i] = static_cast<int>(m_InfoWords[i]);
    desc.m_PcieLink[4] = 0;
    desc.m_PcieLink[5] = 0;
    return result;
}

// Reads the info afresh instead of returning m_FwPackageVersion, so a change since Init shows. A
// failed read or the lack of a classic layer gives -1.
int OrbDevice::FwPackageVersion()
{
    _OrbIoctlGetDevInfoOutput4 info = {};
    if (m_pOrbHal == nullptr || m_pOrbHal->GetDeviceInfo(info) != NURVO_OK)
        return -1;
    return info.m_Word36;
}

int OrbDevice::NumSubDevices()
{
    return m_pOrbHal != nullptr ? m_pOrbHal->NumSubDevices() : 1;
}

NURVO_RESULT OrbDevice::Clone(IDevice*& clone, bool exclusive)
{
    clone = nullptr;
    IKyHal* hal = nullptr;
    const NURVO_RESULT result = m_pHal->Clone(hal, -1, exclusive);
    if (NurvoFailed(result))
        return result;
    OrbDevice* device = new (std::nothrow) OrbDevice(hal);
    // No device took the layer, so it is deleted here. HandOutClone is still called, with null,
    // and has to cope with that.
    if (device == nullptr)
        delete hal;
    return HandOutClone(device, clone);
}

NURVO_RESULT OrbDevice::RebootFirmware(int delay)
{
    return m_pHal->RebootFirmware(delay);
}

NURVO_RESULT OrbDevice::GetOrbDeviceLocationInfo(OrbDeviceLocationInfo& info)
{
    info = m_Location;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Clocks and network speed

NURVO_RESULT OrbDevice::GetGenlockState(KyGenlockState& state)
{
    // These fields are not delivered by the classic layer's call. They are set before the support
    // test, so they are defined even when the method is not supported.
    state.m_VidStd2 = -1;
    state.m_TimeOfDay = KyTimeOfDay();
    state.m_Value = 0;
    if (m_pOrbHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pOrbHal->GetGenlockState(state.m_LockState, state.m_VidStd);
}

NURVO_RESULT OrbDevice::GetNwSpeed(int port, bool& enable, int& speed)
{
    return m_pHal->NwSpeedGet(port, enable, speed);
}

NURVO_RESULT OrbDevice::SetNwSpeed(int port, bool enable, int speed)
{
    return m_pHal->NwSpeedSet(port, enable, speed);
}

// Joins two reads: the genref state gives enable and lock, the frequency read gives range. If the
// first fails, range is not touched.
NURVO_RESULT OrbDevice::GetVcxoState(bool& enable, bool& lock, int& range)
{
    const NURVO_RESULT result = m_pHal->RxGenrefStateGet(0, enable, lock);
    if (result != NURVO_OK)
        return result;
    return m_pHal->VcxoFreqGet(range);
}

// The highest range depends on GENLOCK_ARCH: 1000 for 1, 4093 for 2 and 1023 for 4, so with
// architecture 2 a range of 4093 passes and 4094 is refused. Other architectures have no upper
// limit here. The layer is told the architecture along with the range.
NURVO_RESULT OrbDevice::SetVcxoState(bool enable, int range)
{
    int architecture = 0;
    const NURVO_RESULT result = PropertyGetInt("GENLOCK_ARCH", -1, architecture);
    if (result != NURVO_OK)
        return result;
    if (range < 0)
        return NURVO_E_INVALID_ARG;
    int limit = -1;
    switch (architecture)
    {
    case 1: limit = 1000; break;
    case 2: limit = 4093; break;
    case 4: limit = 1023; break;
    default: break;
    }
    if (limit >= 0 && range > limit)
        return NURVO_E_INVALID_ARG;
    return m_pHal->VcxoStateSet(enable, range, architecture);
}

NURVO_RESULT OrbDevice::GetRefClkCnt(int& count)
{
    if (!m_RefClkSupportsCnt)
        return NURVO_E_NOT_SUPPORTED;
    return m_pHal->GetRefClkCnt(count);
}

// Needs both flags from Init: that the card counts at all, and that its counter is wider than 32
// bits.
NURVO_RESULT OrbDevice::GetRefClkCnt(unsigned long long& count)
{
    if (!m_RefClkSupportsCnt || !m_RefClk64Bit)
        return NURVO_E_NOT_SUPPORTED;
    // On some platforms, 64-bit Linux among them, uint64_t and unsigned long long are different
    // types, so the layer gets a variable of its own type and the value is copied over.
    uint64_t value = 0;
    const NURVO_RESULT result = m_pHal->GetRefClkCnt(value);
    count = value;
    return result;
}

NURVO_RESULT OrbDevice::GetRefClkReg(char*& address)
{
    if (!m_RefClkSupportsCnt)
        return NURVO_E_NOT_SUPPORTED;
    return HalInt()->RefClkRegGet(address);
}

// Time of day and transmit clocks belong to the block-based generation.
NURVO_RESULT OrbDevice::GetTimeOfDay(KyTimeOfDay&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT OrbDevice::GetTimeOfDayState(KyTimeOfDayState&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT OrbDevice::GetTxClockOffset(int, double&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT OrbDevice::GetTxClockProperties(std::vector<KyTxClockProperties>&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT OrbDevice::SetTxClockOffset(int, double)
{
    return NURVO_E_NOT_SUPPORTED;
}

//-----------------------------------------------------------------------------
// Memory test, DMA statistics, debug read

NURVO_RESULT OrbDevice::VexorDebugRead(int value, unsigned char* buffer, int& length, int second)
{
    if (m_pOrbHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pOrbHal->VexorDebugRead(value, buffer, length, second);
}

NURVO_RESULT OrbDevice::GetLastDmaStats(int port, KyDmaStats& stats)
{
    if (m_pOrbHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pOrbHal->GetLastDmaStats(port, stats);
}

NURVO_RESULT OrbDevice::SetMemoryTestMode(bool on)
{
    return m_pHal->SetMemoryTestMode(on);
}

NURVO_RESULT OrbDevice::MemTestGetErrors(uint16_t& errors)
{
    return m_pHal->MemTestErrorsGet(errors);
}

NURVO_RESULT OrbDevice::MemTestInit(uint16_t pattern, uint32_t size, int timeout)
{
    return m_pHal->MemTestInit(pattern, size, timeout);
}

// Starts the test and waits up to timeout for it to be ready; a start that fails is not waited
// for.
NURVO_RESULT OrbDevice::MemTestExecute(int timeout)
{
    const NURVO_RESULT result = m_pHal->MemTestStart();
    if (result != NURVO_OK)
        return result;
    return m_pHal->MemTestWaitReady(timeout);
}

// Alternates waiting and stopping: an attempt waits 100 ms for the test to end and sends a stop if
// it has not. A timeout of 1000 gives 10 attempts and 250 gives 2, as the remainder is dropped; -1
// and anything below 200 give one. When the attempts run out, the result of the last wait is
// returned.
NURVO_RESULT OrbDevice::MemTestStop(int timeout)
{
    if (timeout < -1)
        return NURVO_E_INVALID_ARG;
    const int attempts =
        timeout == -1 || timeout < 2 * MemTestStopSliceMs ? 1 : timeout / MemTestStopSliceMs;
    NURVO_RESULT result = NURVO_OK;
    for (int attempt = 0; attempt < attempts; attempt++)
    {
        result = m_pHal->MemTestWaitReady(MemTestStopSliceMs);
        if (result == NURVO_OK)
            return NURVO_OK;
        m_pHal->MemTestStop();
    }
    return result;
}

//-----------------------------------------------------------------------------
// Failsafe

NURVO_RESULT OrbDevice::CheckFailsafePort(int port)
{
    // The capability is enough for the alive calls. The configuration calls go through
    // CheckFailsafeConfigured, which begins with this test.
    return HasCap(port, CAP_FAILSAFE) ? NURVO_OK : NURVO_E_NOT_SUPPORTED;
}

// Asks for more than the capability: the port's failsafe setting must read TRUE. A capable port
// that is set otherwise gets NURVO_E_CONFIG, so callers can tell a missing setting from a missing
// ability.
NURVO_RESULT OrbDevice::CheckFailsafeConfigured(int port)
{
    NURVO_RESULT result = CheckFailsafePort(port);
    if (result != NURVO_OK)
        return result;
    int value = -1;
    result = GetIoConfig(port, GROUP_FAILSAFE, value);
    if (result != NURVO_OK)
        return result;
    return value == VALUE_TRUE ? NURVO_OK : NURVO_E_CONFIG;
}

NURVO_RESULT OrbDevice::SetFailsafeAlive(int port)
{
    const NURVO_RESULT result = CheckFailsafePort(port);
    if (result != NURVO_OK)
        return result;
    return m_pHal->TxFailsafeAliveSet(port);
}

NURVO_RESULT OrbDevice::GetFailsafeAlive(int port, bool& alive)
{
    const NURVO_RESULT result = CheckFailsafePort(port);
    if (result != NURVO_OK)
        return result;
    // The layer reports all three facts in one call; these two are received and dropped.
    bool enable = false;
    int timeout = 0;
    return m_pHal->TxFailsafeInfoGet(port, enable, timeout, alive);
}

NURVO_RESULT OrbDevice::GetFailsafeConfig(int port, bool& enable, int& timeout)
{
    const NURVO_RESULT result = CheckFailsafeConfigured(port);
    if (result != NURVO_OK)
        return result;
    bool alive = false;
    return m_pHal->TxFailsafeInfoGet(port, enable, timeout, alive);
}

NURVO_RESULT OrbDevice::SetFailsafeConfig(int port, bool enable, int timeout)
{
    const NURVO_RESULT result = CheckFailsafeConfigured(port);
    if (result != NURVO_OK)
        return result;
    return m_pHal->TxFailsafeConfigSet(port, enable, timeout);
}

//-----------------------------------------------------------------------------
// Video-standard detection

NURVO_RESULT OrbDevice::DetectVidStd(int port, KyDetVidStd& detected)
{
    // One of the three capabilities is enough.
    if (m_pOrbHal == nullptr
        || (!HasCap(port, CAP_MATRIX2) && !HasCap(port, CAP_SDIRX) && !HasCap(port, CAP_HDMI)))
        return NURVO_E_NOT_SUPPORTED;
    // Starting values for the case that nothing is detected. A failing layer call is not reported:
    // the method still returns NURVO_OK, so callers have to look at the standard and not just at
    // the result.
    detected.m_VidStd.m_VidStd = -1;
    detected.m_VidStd.m_Variant = 0;
    detected.m_LinkStd = -1;
    detected.m_LinkNr = -1;
    detected.m_Vpid = 0;
    detected.m_Vpid2 = 0;
    detected.m_AspectRatio = KY_AR_UNKNOWN;
    unsigned payload = 0;
    unsigned payload2 = 0;
    if (m_pOrbHal->DetectedVidStd(port, detected.m_VidStd, payload, payload2,
                                  detected.m_AspectRatio)
        == NURVO_OK)
    {
        detected.m_Vpid = static_cast<int>(payload);
        detected.m_Vpid2 = static_cast<int>(payload2);
    }
    // Runs after a failed detection too; a standard of -1 falls in none of its ranges and passes
    // through unchanged.
    AdjustDetected4k(detected);
    return NURVO_OK;
}

// Turns the detected signal into an I/O-standard value and sub-value. Unlike DetectVidStd it
// returns the layer's error, because without a standard there is nothing to convert. The standard
// goes on as detected, with the link standard worked out beside it, and AdjustDetected4k is not
// involved.
NURVO_RESULT OrbDevice::DetectIoStd(int port, int& value, int& subValue)
{
    if (m_pOrbHal == nullptr || (!HasCap(port, CAP_MATRIX) && !HasCap(port, CAP_MATRIX2)))
        return NURVO_E_NOT_SUPPORTED;
    KyVideoStandard vidStd;
    unsigned payload = 0;
    unsigned payload2 = 0;
    KyAspectRatio aspectRatio = KY_AR_UNKNOWN;
    const NURVO_RESULT result =
        m_pOrbHal->DetectedVidStd(port, vidStd, payload, payload2, aspectRatio);
    if (result != NURVO_OK)
        return result;
    return NurvoVidStd2IoStd(vidStd, DetectedLinkStd(vidStd.m_VidStd, payload), value, subValue);
}

//-----------------------------------------------------------------------------
// VPD formatting

NURVO_RESULT OrbDevice::ReadVpdImageFacts(VpdImageFacts& facts)
{
    NURVO_RESULT result = PropertyGetUInt16("PCI_VENDOR_ID", -1, facts.m_VendorId);
    if (result == NURVO_OK)
        result = PropertyGetUInt16("PCI_DEVICE_ID", -1, facts.m_DeviceId);
    // Without the bridge the two ids are enough: BuildVpdImage does not use the remaining facts
    // then, so their properties may be absent.
    if (result != NURVO_OK || facts.m_VendorId != BridgeVendorId)
        return result;
    result = PropertyGetUInt16("PCI_SUB_VENDOR_ID", -1, facts.m_SubVendorId);
    if (result == NURVO_OK)
        result = PropertyGetUInt16("PCI_SUB_SYSTEM_ID", -1, facts.m_SubSystemId);
    if (result == NURVO_OK)
        result = PropertyGetUInt16("PLX_REGS_ADDR_MASK", -1, facts.m_BridgeAddrMask);
    if (result == NURVO_OK)
        result = PropertyGetInt("PLX_DMA_PRIO", -1, facts.m_BridgeDmaPrio);
    return result;
}

// Lays out a blank VPD in memory; image must hold at least 512 bytes. It is filled with 0xFF, then
// gets the bridge block if the vendor id matches, then the resources from start on. Later steps
// overwrite earlier ones, so their order matters. On a card without the bridge bytes 0 to 87 stay
// 0xFF.
void OrbDevice::BuildVpdImage(const VpdImageFacts& facts, std::vector<uint8_t>& image)
{
    std::fill(image.begin(), image.end(), 0xFF);
    size_t start = VpdStart;
    if (facts.m_VendorId == BridgeVendorId)
    {
        // The bridge's configuration block, multi-byte values big-endian.
        std::fill(image.begin(), image.begin() + VpdStart, 0);
        Put16Be(image, 0, facts.m_DeviceId);
        Put16Be(image, 2, facts.m_VendorId);
        PutBytes(image, 4, {0x04, 0x80, 0x00, 0x00, 0x1A, 0x10, 0x01, 0x00});
        PutBytes(image, 20, {0xFF, 0xFF});
        // Inverts the mask and clears its low four bits, so 0x00FF is stored as 0xFF00. The cast
        // removes the high bits that integer promotion sets in the complement.
        Put16Be(image, 22, static_cast<uint16_t>(~facts.m_BridgeAddrMask) & 0xFFF0u);
        PutBytes(image, 26, {0x00, 0x01, 0x02, BridgeDmaPrioByte(facts.m_BridgeDmaPrio)});
        PutBytes(image, 33, {0x7F, 0x05});
        PutBytes(image, 44, {0x43, 0x43, 0x01, 0x43});
        Put16Be(image, 68, facts.m_SubSystemId);
        Put16Be(image, 70, facts.m_SubVendorId);
        PutBytes(image, 80, {0x03, 0x43});
        PutBytes(image, 86, {0x4C, 0x06});
        if (facts.m_DeviceId == LongBlockDeviceId)
        {
            // The longer block also takes bytes 88 to 98, zero except for the three set next, and
            // pushes the resources to 99.
            std::fill(image.begin() + VpdStart, image.begin() + VpdStartLongBlock, 0);
            PutBytes(image, 93, {0x02, 0x48, 0x01});
            start = VpdStartLongBlock;
        }
    }

    // The VPD resources: an empty identifier string, a read-only resource
    // that ends at byte 255, a read-write resource up to the end tag.
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(start),
              image.begin() + VpdImageSize, 0);
    // The two length bytes after this tag stay zero from the fill, which makes the string empty
    // and puts the next tag at start + 3.
    image[start] = 0x82;
    image[start + 3] = 0x90;
    // The data begin at start + 6, so 250 - start bytes reach exactly to byte 255: 162 bytes from
    // 94 when start is 88, or 151 bytes from 105 when it is 99.
    Put16Le(image, start + 4, 250 - start);
    // The length bytes 0xFC 0x00 mean 252, so the data run from 259 to 510, right up to the end
    // tag at 511.
    PutBytes(image, 256, {0x91, 0xFC, 0x00});
    image[VpdImageSize - 1] = 0x78;

    if (image.size() > VpdImageSize)
    {
        std::fill(image.begin() + VpdImageSize, image.end(), 0);
        // The low three bits of this tag hold the length of the name, 6. A longer or shorter name
        // would need another tag and would move the resource that follows at offset 7.
        image[VpdImageSize] = 0x76;
        std::memcpy(&image[VpdImageSize + 1], MakerName, sizeof(MakerName) - 1);
        image[VpdImageSize + 7] = 0x90;
        // The 11 bytes taken off are 7 for the tag and name, 3 for this header and 1 for the end
        // tag. An image of 1536 bytes gets 1536 - 512 - 11 = 1013, so the data run from 522 to
        // 1534.
        Put16Le(image, VpdImageSize + 8, image.size() - VpdImageSize - 11);
        image.back() = 0x78;
    }
}

// Replaces the VPD with a blank image and then writes the id string from the VPD_ID property into
// it. A type number of -1 skips the comparison; any other must equal the card's own. The size and
// the facts for the image are read before the first write, so a failure there leaves the stored
// VPD as it was.
NURVO_RESULT OrbDevice::VpdFormat(int typeNumber, bool extended, int flags)
{
    if (typeNumber != -1 && typeNumber != m_TypeNumber)
        return NURVO_E_INVALID_ARG;
    unsigned int vpdSize = 0;
    NURVO_RESULT result = PropertyGetUInt("VPD_SIZE", -1, vpdSize);
    if (result != NURVO_OK)
        return result;
    size_t imageSize = VpdImageSize;
    if (extended)
    {
        // A size of 1536 passes and 1535 does not. Without the extended flag the image stays at
        // 512 bytes whatever VPD_SIZE says.
        if (vpdSize < VpdImageSize + VpdMinExtSize)
            return NURVO_E_EEPROM_FORMAT;
        // A size no write request can carry.
        if (vpdSize > static_cast<unsigned int>(INT_MAX))
            return NURVO_E_INVALID_SIZE;
        imageSize = vpdSize;
    }
    VpdImageFacts facts;
    result = ReadVpdImageFacts(facts);
    if (result != NURVO_OK)
        return result;

    std::vector<uint8_t> image;
    try
    {
        // The size comes from a property and can be large, so a failed allocation is turned into a
        // result code and no exception leaves the method.
        image.resize(imageSize);
    }
    catch (const std::bad_alloc&)
    {
        return NURVO_E_OUT_OF_MEM;
    }
    BuildVpdImage(facts, image);
    result = VpdWriteRaw(0, image.data(), 0, static_cast<int>(image.size()), flags);
    if (result != NURVO_OK)
        return result;

    // The id string has to follow the image, because writing the image afterwards would wipe it
    // out.
    char id[64] = {};
    // Goes in as the room in the buffer.
    int length = static_cast<int>(sizeof(id));
    result = PropertyGetString("VPD_ID", -1, id, length);
    if (result != NURVO_OK)
        return result;
    return VpdWriteIdString(id, true, flags);
}
