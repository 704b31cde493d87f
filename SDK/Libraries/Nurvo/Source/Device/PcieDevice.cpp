// The block-based PCIe device family: scan, identity, failsafe, clocks, the
// firmware flash's boot code, VPD formatting.
#include "Device/PcieDevice.h"

#include "Device/DeviceCodes.h"
#include "Device/FamilyScan.h"
#include "Proxies/KyProxyBoardBlocks.h"
#include "Proxies/KyProxyBusBlocks.h"

#include <algorithm>
#include <cmath>
#include <new>

using namespace DeviceCodes;

namespace {

// The oldest driver the family accepts.
const KyVersion MinDriverVersion(1, 3, 1, 0);


// VPD formatting: all sections, the flags of a fresh image.
constexpr int VpdAllSections = 6;
constexpr int VpdFormatFlags = 3;

// The VCXO's control range and the offset it takes, in millionths of a ppm.
constexpr int VcxoMax = 1023;
// The control value that gives no offset. From here the range reaches 511 steps down to 0 and 512
// steps up to 1023.
constexpr int VcxoMid = 511;
// 100 ppm in millionths, spread over the whole control range. Divided by VcxoSteps, one step is
// 97656.25 units, or about 0.098 ppm.
constexpr double VcxoFullScale = 100000000.0;
constexpr double VcxoSteps = 1024.0;

// Scales between the ppm values of the public interface and the integer millionths the genlock
// block takes: 2.5 ppm is 2500000.
constexpr double MicroPerPpm = 1000000.0;

} // namespace

PcieDevice::PcieDevice(KyProxyCORE* core) : Device(KY_CATEGORY_PCIE, nullptr, core) {}

//-----------------------------------------------------------------------------
// Driver versions

int PcieDevice::MaxDevicesSupported()
{
    return KyPcieProxyCORE::MaxDevicesSupported();
}

NURVO_RESULT PcieDevice::GetDrvVersion(KyVersion& version)
{
    // An index without an answer doesn't end the search, since the indexes in use need not start
    // at 0 or be contiguous.
    for (int index = 0; index < MaxDevicesSupported(); index++)
        if (KyPcieProxyCORE::GetDeviceIndexDriverVersion(index, version) == NURVO_OK)
            return NURVO_OK;
    return NURVO_E_NO_DEVICE;
}

NURVO_RESULT PcieDevice::GetNwDrvVersion(KyVersion& version)
{
    for (int index = 0; index < MaxDevicesSupported(); index++)
        if (KyPcieProxyCORE::GetDeviceIndexNwDriverVersion(index, version) == NURVO_OK)
            return NURVO_OK;
    return NURVO_E_NO_DEVICE;
}

NURVO_RESULT PcieDevice::CheckDrvVersion(const KyVersion& version)
{
    return version < MinDriverVersion ? NURVO_E_DRIVER_INCOMP : NURVO_OK;
}

//-----------------------------------------------------------------------------
// Scan

NURVO_RESULT PcieDevice::DeviceScan(Utility::EScanType type, int /*flags*/, int room, int& found,
                                    KyDeviceDesc* descs, IDevice** device, int bus, int slot,
                                    int typeNumber, int index, int& typeCount, int64_t serial,
                                    bool skipDriverCheck)
{
    FamilyScan scan(type, room, found, descs, device, bus, slot, typeNumber, index, typeCount,
                    serial);
    if (!scan.IsServed())
        return NURVO_E_NO_SUCH_DEVICE;

    KyVersion version;
    if (GetDrvVersion(version) != NURVO_OK)
        return scan.NoDriver();
    if (!skipDriverCheck)
    {
        // This check uses the version from the first index that answers and also applies to
        // listing scans. A failure ends the scan before any core is opened.
        const NURVO_RESULT result = CheckDrvVersion(version);
        if (result != NURVO_OK)
            return result;
    }

    // Scans that aren't listings check the version a second time, through an opened device. A
    // listing goes on without it, so it can still report the devices it finds.
    bool checkDriver = !skipDriverCheck && !scan.IsListing();
    NURVO_RESULT failure = NURVO_OK;
    KyProxyCORE* core = nullptr;
    for (int driverIndex = 0; driverIndex < MaxDevicesSupported(); driverIndex++)
    {
        // A core that was closed after a mismatch, or that failed to open, is used again for the
        // next index. A new one is needed only on the first pass and after a device has taken the
        // previous one.
        if (core == nullptr)
            core = new (std::nothrow) KyPcieProxyCORE;
        if (core == nullptr)
        {
            failure = NURVO_E_OUT_OF_MEM;
            break;
        }
        // An index that doesn't open is passed over without being recorded as a failure.
        if (core->Open(driverIndex, true) != NURVO_OK)
            continue;
        if (checkDriver)
        {
            // The first device that opens speaks for the driver.
            checkDriver = false;
            KyVersion own;
            NURVO_RESULT result = core->GetDeviceDriverVersion(own);
            if (result == NURVO_OK)
                result = CheckDrvVersion(own);
            if (result != NURVO_OK)
            {
                // The core is still owned here, so leaving the loop is enough: the delete after it
                // disposes of the core.
                failure = result;
                break;
            }
        }
        KyPcieDeviceInfo info;
        const NURVO_RESULT read = core->GetDeviceInfo(info);
        // The failure is reported to the scan, but the loop goes on with the other indexes. The
        // test below sees the failed read first and so never compares the unfilled info.
        if (read != NURVO_OK)
            scan.Skip(read);
        if (read != NURVO_OK
            || !scan.Matches(info.m_Serial, true, info.m_BusNumber, info.m_SlotNumber,
                             info.m_TypeNumber))
        {
            // Closing makes the core ready to be opened on the next index.
            core->Close();
            continue;
        }
        PcieDevice* pcie = new (std::nothrow) PcieDevice(core);
        if (pcie == nullptr)
        {
            // The device was never built, so the core hasn't changed hands and is deleted after
            // the loop.
            failure = NURVO_E_OUT_OF_MEM;
            break;
        }
        // Without this reset the next pass would reopen the device's core, and the delete after
        // the loop would destroy it under the device.
        core = nullptr;     // the device owns it
        // Init has already run when Settle is called and gets its result. Settle may set failure,
        // and its return value decides whether the remaining indexes are tried.
        if (scan.Settle(pcie, pcie->Init(), failure))
            break;
    }
    // Frees the core left from an index that gave no device. It is null when the last one went to
    // a device, and then this does nothing.
    delete core;
    return scan.Result(failure);
}

//-----------------------------------------------------------------------------
// Identity

NURVO_RESULT PcieDevice::InitDeviceInfo()
{
    // Reading into a local keeps the members unchanged when the read fails.
    KyPcieDeviceInfo info;
    const NURVO_RESULT result = m_pCore->GetDeviceInfo(info);
    if (result != NURVO_OK)
        return result;
    m_DeviceInfo = info;
    m_DeviceId = info.m_DeviceId;
    m_SubType = info.m_SubType;
    m_TypeNumber = info.m_TypeNumber;
    // The info record holds several values under neutral names, and the assignments here give them
    // their meaning: word 1 is the hardware revision and word 3 the package version. The build
    // date is split, with the year in the half word and month, day, hour and minute in bytes 0 to
    // 3.
    m_HwRevision = info.m_IdentityWord1;
    m_FirmwareVersion = info.m_FirmwareVersion;
    m_FirmwareVariant = info.m_FirmwareVariant;
    m_FwPackageVersion = info.m_IdentityWord3;
    m_FwStatus = info.m_FirmwareStatus;
    m_FwBuildYear = info.m_IdentityHalfWord;
    m_FwBuildMonth = info.m_IdentityBytes[0];
    m_FwBuildDay = info.m_IdentityBytes[1];
    m_FwBuildHour = info.m_IdentityBytes[2];
    m_FwBuildMinute = info.m_IdentityBytes[3];
    m_Serial = info.m_Serial;
    return NURVO_OK;
}

NURVO_RESULT PcieDevice::GetDescriptor(KyDeviceDesc& desc)
{
    // The base class fills the common fields first, so the PCI values below override whatever it
    // set. They are written even when it fails, and its result is what the caller gets.
    const NURVO_RESULT result = Device::GetDescriptor(desc);
    desc.m_DeviceId = m_DeviceInfo.m_DeviceId;
    // The second and third identifiers trade places.
    desc.m_VendorId = m_DeviceInfo.m_PciId1;
    desc.m_SubVendorId = m_DeviceInfo.m_PciId3;
    desc.m_SubSystemId = m_DeviceInfo.m_PciId2;
    desc.m_PciBusNumber = m_DeviceInfo.m_BusNumber;
    desc.m_SlotNumber = m_DeviceInfo.m_SlotNumber;
    // Copies the whole location array, so m_PcieLink must have room for at least as many elements.
    std::copy(std::begin(m_DeviceInfo.m_Location), std::end(m_DeviceInfo.m_Location),
              desc.m_PcieLink);
    return result;
}

int PcieDevice::NumSubDevices()
{
    return 1;
}

NURVO_RESULT PcieDevice::Clone(IDevice*& clone, bool exclusive)
{
    // Cleared first, so the caller holds null if the core can't be cloned.
    clone = nullptr;
    KyProxyCORE* core = nullptr;
    const NURVO_RESULT result = m_pCore->Clone(core, exclusive);
    if (result != NURVO_OK)
        return result;
    PcieDevice* device = new (std::nothrow) PcieDevice(core);
    // With no device to own it, the cloned core has to be freed here. HandOutClone is then called
    // with null and supplies the result.
    if (device == nullptr)
        delete core;
    return HandOutClone(device, clone);
}

NURVO_RESULT PcieDevice::RebootFirmware(int delay)
{
    if (m_pProxyReboot == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pProxyReboot->Reboot(delay);
}

NURVO_RESULT PcieDevice::VpdFormat(int typeNumber, bool /*flag*/, int subDvc)
{
    // For typeNumber, -1 accepts the card as it is, and any other number must equal the card's
    // own. Sub-devices can't be formatted, so subDvc must be -1. Both are checked before anything
    // is erased or written.
    if (subDvc != -1 || (typeNumber != -1 && typeNumber != m_TypeNumber))
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = m_pCore->m_pProxyVpd->Format(VpdAllSections, VpdFormatFlags);
    if (result != NURVO_OK)
        return result;
    // The identifier is fetched and written only after the format, which would otherwise overwrite
    // it. A failure from here on returns with the format already done.
    char id[64] = {};
    int length = static_cast<int>(sizeof(id));
    result = PropertyGetString("VPD_ID", -1, id, length);
    if (result != NURVO_OK)
        return result;
    return VpdWriteInRoSection("VPDID", id, true, -1);
}

// Network speed, VCXO state and PCI location are the classic cards'.
NURVO_RESULT PcieDevice::GetOrbDeviceLocationInfo(OrbDeviceLocationInfo&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT PcieDevice::GetNwSpeed(int, bool&, int&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT PcieDevice::SetNwSpeed(int, bool, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT PcieDevice::GetVcxoState(bool&, bool&, int&)
{
    return NURVO_E_NOT_SUPPORTED;
}

//-----------------------------------------------------------------------------
// Failsafe

KyProxyKA* PcieDevice::FailsafeBlock(int port)
{
    // Joins both conditions, block present and port capable, so callers need only one null test.
    return m_pProxyKeepAlive != nullptr && HasCap(port, CAP_FAILSAFE) ? m_pProxyKeepAlive
                                                                      : nullptr;
}

NURVO_RESULT PcieDevice::CheckFailsafeConfigured(int port)
{
    // Gives two distinct refusals: not supported when the port can't do failsafe, and a
    // configuration error when it could but isn't set to it.
    if (FailsafeBlock(port) == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    int value = -1;
    const NURVO_RESULT result = GetIoConfig(port, GROUP_FAILSAFE, value);
    if (result != NURVO_OK)
        return result;
    return value == VALUE_TRUE ? NURVO_OK : NURVO_E_CONFIG;
}

NURVO_RESULT PcieDevice::GetFailsafeAlive(int port, bool& alive)
{
    // Needs only the capability, unlike the two configuration methods, which also demand that the
    // port is configured for failsafe.
    KyProxyKA* block = FailsafeBlock(port);
    if (block == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // The block reports all three values in one call; enable and timeout are dropped here.
    bool enable = false;
    int timeout = 0;
    return block->GetFailSafeInfo(enable, timeout, alive);
}

NURVO_RESULT PcieDevice::GetFailsafeConfig(int port, bool& enable, int& timeout)
{
    const NURVO_RESULT result = CheckFailsafeConfigured(port);
    if (result != NURVO_OK)
        return result;
    bool alive = false;
    // The successful check above implies that the keep-alive block exists, so the pointer needs no
    // test of its own. SetFailsafeConfig relies on the same.
    return m_pProxyKeepAlive->GetFailSafeInfo(enable, timeout, alive);
}

NURVO_RESULT PcieDevice::SetFailsafeAlive(int port)
{
    KyProxyKA* block = FailsafeBlock(port);
    if (block == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return block->Pulse();
}

NURVO_RESULT PcieDevice::SetFailsafeConfig(int port, bool enable, int timeout)
{
    const NURVO_RESULT result = CheckFailsafeConfigured(port);
    if (result != NURVO_OK)
        return result;
    return m_pProxyKeepAlive->SetFailSafeConfig(enable, timeout);
}

//-----------------------------------------------------------------------------
// Clocks

NURVO_RESULT PcieDevice::GetGenlockState(KyGenlockState& state)
{
    if (m_pProxyGenlockCtrl == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pProxyGenlockCtrl->GetState(state);
}

NURVO_RESULT PcieDevice::GetTimeOfDayState(KyTimeOfDayState& state)
{
    if (m_pProxyTodClkCtrl == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pProxyTodClkCtrl->GetState(state);
}

NURVO_RESULT PcieDevice::GetTimeOfDay(KyTimeOfDay& time)
{
    if (m_pCore->m_pProxyTod == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pCore->m_pProxyTod->GetTime(time);
}

NURVO_RESULT PcieDevice::GetRefClkCnt(int& count)
{
    // The qualified name is required: an unqualified call would reach this override again and
    // recurse without end.
    return Device::GetRefClkCnt(count);
}

NURVO_RESULT PcieDevice::GetRefClkCnt(unsigned long long& count)
{
    return Device::GetRefClkCnt(count);
}

NURVO_RESULT PcieDevice::SetVcxoState(bool enable, int range)
{
    if (m_pProxyGenlockCtrl == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // The range is checked even when enable is false and the value goes unused.
    if (range < 0 || range > VcxoMax)
        return NURVO_E_INVALID_ARG;
    // Range 511 gives 0, 512 gives 97656 (97656.25 plus 0.5, cut off) and 1023 gives 50000000, or
    // +50 ppm. Disabling sends an offset of 0.
    const int offset =
        enable ? static_cast<int>((range - VcxoMid) * VcxoFullScale / VcxoSteps + 0.5) : 0;
    return m_pProxyGenlockCtrl->SetDcoFreqOffset(-1, offset);
}

NURVO_RESULT PcieDevice::SetTxClockOffset(int clock, double offset)
{
    if (m_pProxyGenlockCtrl == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // The range test has to come before the cast, because converting a double that doesn't fit an
    // int is undefined. The limits allow roughly 2147 ppm either way; 2.5 ppm becomes 2500000.5
    // and is sent as 2500000.
    const double micro = offset * MicroPerPpm + 0.5;
    // Also refuses a value that is not a number.
    if (clock < 0 || !(micro >= -2147483648.0 && micro <= 2147483647.0))
        return NURVO_E_INVALID_ARG;
    return m_pProxyGenlockCtrl->SetDcoFreqOffset(clock, static_cast<int>(micro));
}

NURVO_RESULT PcieDevice::GetTxClockOffset(int clock, double& offset)
{
    if (clock < 0)
        return NURVO_E_INVALID_ARG;
    if (m_pProxyGenlockCtrl == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    int micro = 0;
    // The call demands this second output, but only micro is used.
    long long value = 0;
    const NURVO_RESULT result = m_pProxyGenlockCtrl->GetDcoFreqOffset(clock, micro, value);
    // The caller's offset is written only on success; 2500000 is returned as 2.5.
    if (result == NURVO_OK)
        offset = micro / MicroPerPpm;
    return result;
}

NURVO_RESULT PcieDevice::GetTxClockProperties(std::vector<KyTxClockProperties>& clocks)
{
    if (m_pProxyGenlockCtrl == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    std::vector<KyProxyGENLOCKCTRL::DcoClockProperties> dco;
    const NURVO_RESULT result = m_pProxyGenlockCtrl->GetDcoClockProperties(dco);
    if (result != NURVO_OK)
        return result;
    // Collects the SDI and ASI outputs once. The numbers are 1-based here although the loop and
    // HasCap count from 0, so port index 0 is listed as 1.
    std::vector<int> ports;
    for (int port = 0; port < m_NumPorts; port++)
        if (HasCap(port, CAP_OUTPUT) && (HasCap(port, CAP_SDI) || HasCap(port, CAP_ASI)))
            ports.push_back(port + 1);
    // Replaces the caller's list, one entry per clock of the block. It is left alone if the query
    // failed.
    clocks.resize(dco.size());
    for (size_t k = 0; k < dco.size(); k++)
    {
        clocks[k].m_ClockValue = dco[k].m_ClockValueA;
        clocks[k].m_Available = dco[k].m_Available;
        clocks[k].m_Frequency = static_cast<double>(dco[k].m_Frequency) / MicroPerPpm;
        clocks[k].m_RangeD = dco[k].m_RangeD / MicroPerPpm;
        clocks[k].m_RangeC = dco[k].m_RangeC / MicroPerPpm;
        // Every clock gets the same port list.
        clocks[k].m_Ports = ports;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Firmware flash

NURVO_RESULT PcieDevice::AcquireFirmwareFlash(KyProxySPIMF*& flash,
                                              KyProxySPIMF::FlashProperties& props)
{
    flash = GetProxySpiMf(FirmwareFlashRole);
    if (flash == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // Read before access is acquired, so a failure here leaves nothing to release.
    const NURVO_RESULT result = flash->GetProperties(props);
    if (result != NURVO_OK)
        return result;
    return flash->ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE);
}

NURVO_RESULT PcieDevice::BeginFirmwareFlash(KyProxySPIMF*& flash,
                                            KyProxySPIMF::FlashProperties& props)
{
    NURVO_RESULT result = AcquireFirmwareFlash(flash, props);
    if (result != NURVO_OK)
        return result;
    // False unlocks the device. If that fails, the access just acquired is given back, so callers
    // must call EndFirmwareFlash only after a success.
    result = flash->DeviceLock(false);
    if (result != NURVO_OK)
        flash->ExclusiveAccess(KY_EXCL_ACCESS_RELEASE);
    return result;
}

void PcieDevice::EndFirmwareFlash(KyProxySPIMF* flash)
{
    // Undoes BeginFirmwareFlash in reverse order: the device is locked again while this caller
    // still has exclusive access.
    flash->DeviceLock(true);
    flash->ExclusiveAccess(KY_EXCL_ACCESS_RELEASE);
}

NURVO_RESULT PcieDevice::ReadFwBootCode(std::vector<uint8_t>& code, int count)
{
    KyProxySPIMF* flash = nullptr;
    KyProxySPIMF::FlashProperties props;
    NURVO_RESULT result = BeginFirmwareFlash(flash, props);
    if (result != NURVO_OK)
        return result;
    // The upper limit comes from the flash properties, so it can be tested only after the flash
    // was acquired. For that reason a bad count sets result instead of returning, and the flash is
    // still locked and released below. A count of 0 is accepted.
    if (count < 0 || count > props.m_MemorySize)
        result = NURVO_E_INVALID_SIZE;
    else
    {
        code.resize(static_cast<size_t>(count));
        int read = 0;
        result = flash->Read(code.data(), 0, count, read);
    }
    EndFirmwareFlash(flash);
    return result;
}

NURVO_RESULT PcieDevice::WriteFwBootCode(const std::vector<uint8_t>& code)
{
    KyProxySPIMF* flash = nullptr;
    KyProxySPIMF::FlashProperties props;
    NURVO_RESULT result = BeginFirmwareFlash(flash, props);
    if (result != NURVO_OK)
        return result;
    // The boot code lives in the first sector and may not reach beyond it.
    if (props.m_SectorSize <= 0 || code.size() > static_cast<size_t>(props.m_SectorSize))
    {
        // An early return after a successful begin has to end the access itself.
        EndFirmwareFlash(flash);
        return NURVO_E_INVALID_SIZE;
    }
    // The flash is erased by sector, so the whole sector is read, changed in memory and written
    // back. With a 65536-byte sector and 1000 bytes of code, bytes 1000 to 65535 keep their old
    // content.
    std::vector<uint8_t> sector(static_cast<size_t>(props.m_SectorSize));
    int read = 0;
    result = flash->Read(sector.data(), 0, props.m_SectorSize, read);
    if (result == NURVO_OK)
    {
        std::copy(code.begin(), code.end(), sector.begin());
        // Reached only when the read succeeded, because from the erase until the write is done the
        // vector holds the only copy of the sector's remaining bytes.
        result = flash->Erase(0, props.m_SectorSize);
        if (result == NURVO_OK)
            result = flash->Write(sector.data(), 0, props.m_SectorSize);
    }
    // Success and failure of read, erase and write all pass through here, so the flash is locked
    // and released in each case.
    EndFirmwareFlash(flash);
    return result;
}
