// The USB device family: scan, identity, family requests, video-standard
// detection and VPD formatting.
#include "Device/YulDevice.h"

#include "Device/DeviceCodes.h"
#include "Device/FamilyScan.h"
#include "Hal/YulHal.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

using namespace DeviceCodes;

namespace {

// The oldest driver the family accepts: 4.8.0.
constexpr int MinDriverMajor = 4;
constexpr int MinDriverMinor = 8;

// Start of the legacy driver's device file names, which GetDrvVersion tries after the current
// driver gave no version.
const char LegacyDevicePrefix[] = "/dev/usb/Valmor/Yul2xx-";

// Type numbers of USB devices, and of those with a USB 3 controller.
constexpr int UsbTypeFirst = 200;
// Both ends belong to the range, so VpdFormat accepts 200 and 399 and refuses 199 and 400.
constexpr int UsbTypeLast = 399;
// BuildVpdImage treats any number from here up as USB 3; keeping to the upper end of the range is
// up to VpdFormat.
constexpr int Usb3TypeFirst = 300;

// Where the VPD starts behind each boot header.
constexpr size_t Usb3VpdStart = 32;
constexpr size_t Usb2VpdStart = 88;
// The C2 boot record: loads a four-instruction program into the controller
// and releases it.
constexpr size_t C2RecordStart = 8;
// Copied to bytes 8 to 23, so a C2 image needs at least 24 bytes.
const uint8_t C2Record[16] = {0x00, 0x07, 0x00, 0x00, 0x90, 0xE6, 0x80, 0xE4,
                              0xF0, 0x80, 0xFE, 0x80, 0x01, 0xE6, 0x00, 0x00};
// Hardware revision from which one model's release word follows it.
constexpr int RevisionReleaseFrom = 600;

// Stores the low byte first, so 0x1A0E becomes 0E 1A. Bits above the sixteenth are dropped and the
// position is not checked, so callers must make sure that both bytes lie inside the image.
void Put16Le(std::vector<uint8_t>& image, size_t pos, unsigned value)
{
    image[pos] = static_cast<uint8_t>(value);
    image[pos + 1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

// By default four types get release 5, type 245 among them can take its release from the hardware
// revision, and type 225 uses the C2 format. The settings are shared by all devices, so a change
// affects every later format.
YulDevice::VpdHeaderSettings YulDevice::s_VpdHeaderSettings = {{205, 215, 245, 255}, 245, 225};

// The base class and m_pYulHal refer to the same HAL object. The cast leaves m_pYulHal null for a
// HAL of another family; InitDeviceInfo checks for that, and the family requests further down rely
// on it.
YulDevice::YulDevice(IKyHal* hal)
    : Device(KY_CATEGORY_USB, hal, nullptr), m_pYulHal(dynamic_cast<IYulHal*>(hal))
{
}

//-----------------------------------------------------------------------------
// Driver versions

int YulDevice::MaxDevicesSupported()
{
    return YulHal::MaxDevicesSupported();
}

NURVO_RESULT YulDevice::GetDrvVersion(int& major, int& minor, int& micro, int& build)
{
    YulHal hal;
    for (int index = 0; index < MaxDevicesSupported(); index++)
    {
        if (hal.Open(index, -1, false) != NURVO_OK)
            continue;
        const NURVO_RESULT result = hal.GetDeviceDriverVersion(major, minor, micro, build);
        // Closed whether or not the version could be read, so the same HAL can open the next
        // index.
        hal.Close();
        if (result == NURVO_OK)
            return NURVO_OK;
    }
    // Reached when no device both opened and told its version.
    return FamilyScan::LegacyDriverVersion(LegacyDevicePrefix, YUL_IOCTL_GET_DRIVER_VERSION_LEGACY,
                                           major, minor, micro, build);
}

NURVO_RESULT YulDevice::CheckDrvVersion(int major, int minor, int micro, int /*build*/)
{
    // Minor and micro count only while the numbers before them equal the minimum: 4.7.9 is
    // refused, 4.8.0 and 5.0.0 pass. The build number plays no part.
    if (major < MinDriverMajor || (major == MinDriverMajor && minor < MinDriverMinor)
        || (major == MinDriverMajor && minor == MinDriverMinor && micro < 0))
        return NURVO_E_DRIVER_INCOMP;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Scan

NURVO_RESULT YulDevice::DeviceScan(Utility::EScanType type, int /*flags*/, int room, int& found,
                                   KyDeviceDesc* descs, IDevice** device, int typeNumber,
                                   int index, int& typeCount, int64_t serial,
                                   bool skipDriverCheck)
{
    // The scan object holds what is searched for and decides when the search is over. The loop
    // opens the instances in turn, reads their info, turns a match into a device, initialises it
    // and hands it to Settle.
    FamilyScan scan(type, room, found, descs, device, -1, -1, typeNumber, index, typeCount,
                    serial);
    if (!scan.IsServed())
        return NURVO_E_NO_SUCH_DEVICE;
    if (MaxDevicesSupported() <= 0)
        return scan.NoDriver();

    NURVO_RESULT failure = NURVO_OK;
    std::unique_ptr<YulHal> hal;
    for (int instance = 0; instance < MaxDevicesSupported(); instance++)
    {
        // A HAL is reused as long as its instance did not open, could not be read or did not
        // match. A new one is needed once a device has taken over the last.
        if (!hal)
            hal.reset(new (std::nothrow) YulHal);
        if (!hal)
        {
            failure = NURVO_E_OUT_OF_MEM;
            break;
        }
        _YulIoctlGetDevInfoOutput info = {};
        if (hal->Open(instance, -1, false) != NURVO_OK)
            continue;
        const NURVO_RESULT read = hal->GetDeviceInfo(info);
        if (read != NURVO_OK)
        {
            // The scan is told of the failure and the loop goes on, so a listing can return the
            // other devices and still report that one was missed.
            scan.Skip(read);
            hal->Close();
            continue;
        }
        if (!scan.Matches(info.m_Serial, false, -1, -1, info.m_TypeNumber))
        {
            hal->Close();
            continue;
        }
        // The unique_ptr keeps the HAL until the allocation has succeeded, so running out of
        // memory here still deletes it.
        YulDevice* usb = new (std::nothrow) YulDevice(hal.get());
        if (usb == nullptr)
        {
            failure = NURVO_E_OUT_OF_MEM;
            break;
        }
        hal.release();      // the device owns it
        NURVO_RESULT result = NURVO_OK;
        // A listing shows devices even when their driver is too old, while a targeted scan refuses
        // to open them unless the caller skips the check.
        if (!scan.IsListing() && !skipDriverCheck)
        {
            int major = -1, minor = -1, micro = -1, build = -1;
            result = usb->GetDeviceDriverVersion(major, minor, micro, build);
            if (result == NURVO_OK)
                result = CheckDrvVersion(major, minor, micro, build);
        }
        if (result == NURVO_OK)
            result = usb->Init();
        // A device that fails does not keep the next from being found.
        if (scan.Settle(usb, result, failure))
            break;
    }
    return scan.Result(failure);
}

//-----------------------------------------------------------------------------
// Identity

NURVO_RESULT YulDevice::InitDeviceInfo()
{
    if (m_pYulHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    _YulIoctlGetDevInfoOutput info = {};
    NURVO_RESULT result = m_pYulHal->GetDeviceInfo(info);
    if (result != NURVO_OK)
        return result;
    m_DeviceId = info.m_DeviceId;
    m_UsbDeviceId = info.m_DeviceId;
    // The second id of the device info is the vendor id; GetDescriptor reports it as such.
    m_UsbVendorId = info.m_SecondId;
    m_UsbAddress = static_cast<int>(info.m_UsbAddress);
    m_TypeNumber = info.m_TypeNumber;
    m_HwRevision = info.m_HardwareRevision;
    m_FirmwareVersion = info.m_FirmwareVersion;
    m_FirmwareVariant = info.m_FirmwareVariant;
    m_Serial = info.m_Serial;
    // The sub-type request is made through the concrete YulHal, so any other HAL ends here with
    // "not supported". A failure at this point fails the whole initialisation, although the fields
    // above are already filled.
    YulHal* yulHal = dynamic_cast<YulHal*>(m_pHal);
    int subType = 0;
    result = yulHal != nullptr ? yulHal->GetDeviceSubType(subType) : NURVO_E_NOT_SUPPORTED;
    if (result != NURVO_OK)
        return result;
    m_SubType = subType;
    return NURVO_OK;
}

NURVO_RESULT YulDevice::GetDescriptor(KyDeviceDesc& desc)
{
    // The base class fills the descriptor first, and the USB ids and address then replace its
    // values, even when it reports a failure.
    const NURVO_RESULT result = Device::GetDescriptor(desc);
    desc.m_DeviceId = m_UsbDeviceId;
    desc.m_VendorId = m_UsbVendorId;
    desc.m_UsbAddress = m_UsbAddress;
    return result;
}

NURVO_RESULT YulDevice::Clone(IDevice*& clone, bool exclusive)
{
    clone = nullptr;
    IKyHal* hal = nullptr;
    const NURVO_RESULT result = m_pHal->Clone(hal, -1, exclusive);
    if (NurvoFailed(result))
        return result;
    YulDevice* device = new (std::nothrow) YulDevice(hal);
    // Without a device nobody owns the new HAL, so it is deleted here. HandOutClone is then called
    // with a null device.
    if (device == nullptr)
        delete hal;
    return HandOutClone(device, clone);
}

NURVO_RESULT YulDevice::RebootFirmware(int delay)
{
    return m_pHal->RebootFirmware(delay);
}

//-----------------------------------------------------------------------------
// Family requests

NURVO_RESULT YulDevice::GetUsbSpeed(int& speed)
{
    // Asks the driver on each call instead of keeping the value from initialisation; on failure
    // the caller's speed is left as it was.
    _YulIoctlGetDevInfoOutput info = {};
    const NURVO_RESULT result = m_pYulHal->GetDeviceInfo(info);
    if (result == NURVO_OK)
        speed = info.m_UsbSpeed;
    return result;
}

NURVO_RESULT YulDevice::GetStateFlags(int port, int& flags)
{
    // Public ports count from 1 and the driver's from 0, so port 1 becomes 0; -1 is passed on
    // unchanged.
    return m_pYulHal->GetStateFlags(port == -1 ? -1 : port - 1, flags);
}

NURVO_RESULT YulDevice::LoadPldFirmwareVariant(int variant)
{
    return m_pYulHal->LoadPldFirmwareVariant(variant);
}

NURVO_RESULT YulDevice::TriggerWatchdog()
{
    return m_pYulHal->TriggerWatchdog();
}

NURVO_RESULT YulDevice::UploadFpgaFw(unsigned char* image, int length)
{
    return m_pYulHal->UploadFpgaFw(image, length);
}

NURVO_RESULT YulDevice::VendorRequest(unsigned char request, unsigned short value,
                                      unsigned short index, int direction, unsigned char* buffer,
                                      int& length)
{
    return m_pYulHal->VendorRequest(request, value, index, direction, buffer, length);
}

//-----------------------------------------------------------------------------
// Video-standard detection

NURVO_RESULT YulDevice::DetectVidStd(int port, KyDetVidStd& detected)
{
    if (!HasCap(port, CAP_MATRIX2))
        return NURVO_E_NOT_SUPPORTED;
    // The HAL receives just the video standard, so the link and VPID fields are reset here, or
    // they would keep the caller's old values. A port without the capability returns earlier and
    // leaves the structure untouched.
    detected.m_VidStd.m_VidStd = -1;
    detected.m_VidStd.m_Variant = 0;
    detected.m_LinkStd = -1;
    detected.m_LinkNr = -1;
    detected.m_Vpid = 0;
    detected.m_Vpid2 = 0;
    return m_pYulHal->HdDetectedVidStd(port, detected.m_VidStd);
}

NURVO_RESULT YulDevice::DetectIoStd(int port, int& value, int& subValue)
{
    // CAP_MATRIX is enough here, while DetectVidStd asks for CAP_MATRIX2.
    if (!HasCap(port, CAP_MATRIX))
        return NURVO_E_NOT_SUPPORTED;
    KyVideoStandard vidStd;
    const NURVO_RESULT result = m_pYulHal->HdDetectedVidStd(port, vidStd);
    if (result != NURVO_OK)
        return result;
    return NurvoVidStd2IoStd(vidStd, -1, value, subValue);
}

//-----------------------------------------------------------------------------
// VPD formatting

NURVO_RESULT YulDevice::BuildVpdImage(const VpdImageFacts& facts, std::vector<uint8_t>& image)
{
    const VpdHeaderSettings& settings = s_VpdHeaderSettings;
    const bool usb3 = facts.m_TypeNumber >= Usb3TypeFirst;
    const bool c2 = !usb3 && facts.m_TypeNumber == settings.m_C2TypeNumber;
    const size_t start = usb3 ? Usb3VpdStart : Usb2VpdStart;
    // The area check below would refuse such a small image too; checking here first gives the
    // caller the more exact error.
    if (c2 && facts.m_Size < C2RecordStart + sizeof(C2Record))
        return NURVO_E_BUF_TOO_SMALL;
    // The resources must lie inside the image: the read-only one from the
    // start to VPD_RO_SIZE - 1, the read-write one up to the end tag.
    const uint64_t roSize = facts.m_RoSize;
    const uint64_t rwSize = facts.m_RwSize;
    // The six bytes hold the empty identifier and the read-only header, and the three bytes the
    // read-write header. Testing the minimum first keeps the subtractions from wrapping. Lengths
    // must fit in 16 bits, and the >= leaves room for the end tag: in 512 bytes, 256 + 255 passes
    // and 256 + 256 does not.
    if (roSize < start + 6 || roSize - start - 6 > 0xFFFF || rwSize < 3 || rwSize - 3 > 0xFFFF
        || roSize + rwSize >= facts.m_Size)
        return NURVO_E_EEPROM_FORMAT;

    try
    {
        image.assign(facts.m_Size, 0xFF);
    }
    catch (const std::bad_alloc&)
    {
        return NURVO_E_OUT_OF_MEM;
    }
    if (usb3)
    {
        const uint8_t signature[4] = {0x43, 0x59, 0x04, 0xB2};
        std::copy(std::begin(signature), std::end(signature), image.begin());
        // Device id before vendor id; the USB 2 header below has them the other way round.
        Put16Le(image, 4, facts.m_DeviceId);
        Put16Le(image, 6, facts.m_VendorId);
    }
    else
    {
        unsigned release = 0;
        if (!c2)
            for (int typeNumber : settings.m_Release5TypeNumbers)
                if (typeNumber == facts.m_TypeNumber)
                    release = 5;
        // Applies just to a type that already got release 5 from the list: revision 700 gives
        // release 7, while 599 keeps 5.
        if (release == 5 && facts.m_TypeNumber == settings.m_RevisionReleaseTypeNumber
            && facts.m_HwRevision >= RevisionReleaseFrom)
            release = static_cast<unsigned>(facts.m_HwRevision / 100);
        image[0] = c2 ? 0xC2 : 0xC0;
        Put16Le(image, 1, facts.m_VendorId);
        Put16Le(image, 3, facts.m_DeviceId);
        Put16Le(image, 5, release);
        image[7] = 0x04;
        if (c2)
            std::copy(std::begin(C2Record), std::end(C2Record), image.begin() + C2RecordStart);
    }

    // Clearing the area also sets the identifier's length to 0, so the tag written next describes
    // an empty string.
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(start), image.end(), 0);
    image[start] = 0x82;
    image[start + 3] = 0x90;
    // For a USB 3 image with a read-only size of 256 this is 256 - 32 - 6 = 218.
    Put16Le(image, start + 4, static_cast<unsigned>(roSize - start - 6));
    image[roSize] = 0x91;
    Put16Le(image, roSize + 1, static_cast<unsigned>(rwSize - 3));
    image[roSize + rwSize] = 0x78;
    return NURVO_OK;
}

NURVO_RESULT YulDevice::VpdFormat(int typeNumber, bool /*extended*/, int /*flags*/)
{
    VpdImageFacts facts;
    // -1 stands for the device's own type. Another number changes the header format, while the ids
    // and sizes still come from the device's properties.
    facts.m_TypeNumber = typeNumber == -1 ? m_TypeNumber : typeNumber;
    facts.m_HwRevision = m_HwRevision;
    if (facts.m_TypeNumber < UsbTypeFirst || facts.m_TypeNumber > UsbTypeLast)
        return NURVO_E_INVALID_TYPE;
    NURVO_RESULT result = PropertyGetUInt("VPD_SIZE", -1, facts.m_Size);
    if (result == NURVO_OK)
        result = PropertyGetUInt("VPD_RO_SIZE", -1, facts.m_RoSize);
    if (result == NURVO_OK)
        result = PropertyGetUInt("VPD_RW_SIZE", -1, facts.m_RwSize);
    if (result == NURVO_OK)
        result = PropertyGetUInt16("USB_VENDOR_ID", -1, facts.m_VendorId);
    if (result == NURVO_OK)
        result = PropertyGetUInt16("USB_DEVICE_ID", -1, facts.m_DeviceId);
    if (result != NURVO_OK)
        return result;
    // A size no write request can carry.
    if (facts.m_Size > static_cast<unsigned>(INT_MAX))
        return NURVO_E_INVALID_SIZE;

    std::vector<uint8_t> image;
    result = BuildVpdImage(facts, image);
    if (result != NURVO_OK)
        return result;
    // The image is complete before this write, so a type or size refused above leaves the EEPROM
    // as it was. If a later step fails, the formatted VPD stays, with an empty identifier.
    result = VpdWriteRaw(0, image.data(), 0, static_cast<int>(image.size()), -1);
    if (result != NURVO_OK)
        return result;
    char id[64] = {};
    // Passes the size of the buffer in, so the identifier has to fit in 64 bytes.
    int length = static_cast<int>(sizeof(id));
    result = PropertyGetString("VPD_ID", -1, id, length);
    if (result != NURVO_OK)
        return result;
    return VpdWriteIdString(id, true, -1);
}
