// The PCIe card layer: construction, opening and initialisation, driver
// versions, the driver's property store and tables, port maps and device
// information.
#include "Hal/OrbHal.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Also bounds the walk over sub-devices in PortMapGet.
constexpr int MaxDevices = 50;

// The map form of "SUBDVC_PORT_MAP" holds at most this many entries; ports
// of a card are numbered below the same bound.
constexpr uint32_t PortMapEntries = 16;
// Upper limit for the 1-based port numbers in a driver's port map, tested before such a number is
// used to size a vector.
constexpr uint64_t MaxPortNumber = 256;

// Fills the name and library version of a property or table request; false
// when the name and its terminator do not fit the name field.
template <class Input>
bool PutName(Input& input, const char* name)
{
    // The terminator has to fit too, so a field of N bytes takes names of up to N - 1 characters.
    // Nothing is written to the request when the name is too long.
    const size_t length = std::strlen(name);
    if (length + 1 > sizeof(input.m_Name))
        return false;
    std::memcpy(input.m_Name, name, length + 1);
    input.m_LibVersion[0] = ORB_IOCTL_LIB_VERSION_MAJOR;
    input.m_LibVersion[1] = ORB_IOCTL_LIB_VERSION_MINOR;
    input.m_LibVersion[2] = ORB_IOCTL_LIB_VERSION_BUGFIX;
    return true;
}

NURVO_RESULT DriverVersionRequest(IXpDriver& driver, unsigned code, int& major, int& minor,
                                  int& bugFix, int& build)
{
    _OrbIoctlGetDriverVersionOutput version = {};
    unsigned size = sizeof(version);
    const NURVO_RESULT result = driver.IoCtl(code, nullptr, 0, &version, &size, nullptr);
    if (NurvoFailed(result))
    {
        // A failed request sets all four numbers to -1, so a caller does not mistake old values
        // for a version.
        major = minor = bugFix = build = -1;
        return result;
    }
    major = version.m_Major;
    minor = version.m_Minor;
    bugFix = version.m_BugFix;
    build = version.m_Build;
    return result;
}

} // namespace

const _XpDriverIf& OrbHal::m_DriverIf = _XpDriverIf::Orb;
// The model whose GPS register block Init looks up.
const int OrbHal::m_GpsModel = 2115;

// Creates the driver object but opens nothing. Null pointers and offsets of -1 mean that a block
// is absent. The driver pointer may be null, which Open and the request methods check.
OrbHal::OrbHal()
    : m_pDriver(Xp::Instance()->NewDriver(&m_DriverIf)),
      m_PortIndex(-1),
      m_pWindow(nullptr),
      m_WindowSize(0),
      m_pMapping(nullptr),
      m_MappingSize(0),
      m_pTxRegs(nullptr),
      m_pRxRegs(nullptr),
      m_pDmaRegs(nullptr),
      m_pSpiRegs(nullptr),
      m_pModRegs(nullptr),
      m_pRfRegs(nullptr),
      m_pGpsRegs(nullptr),
      m_AdcRegsOffset(-1),
      m_IqdRegsOffset(-1),
      m_SrcRegsOffset(-1),
      m_RpmRegsOffset(-1),
      m_RxLedRegsOffset(-1),
      m_HasRxLedRegs(false),
      m_DmaAlignment(4),
      m_DmaReadUpToLastByte(false),
      m_HasIfAdc(false),
      m_HasMatrix(false),
      m_HasExtClkFreq(false),
      m_NumMatrixPorts(0),
      m_FanCount(0),
      m_FanType(-1),
      m_FanI2cAddr(0),
      m_FanAddr(0),
      m_TempSensCount(0),
      m_TempSensType(-1),
      m_TempSensI2cAddr(0),
      m_FirmwareVersion(-1),
      m_IdentityWord(-1),
      m_FirmwareVariant(-1),
      m_SubDvcIndex(-1),
      m_pMemTestRegs(nullptr)
{}

OrbHal::~OrbHal()
{
    // Close still uses the driver, so it has to come before the delete.
    Close();
    delete m_pDriver;
}

int OrbHal::MaxDevicesSupported() { return MaxDevices; }

//-----------------------------------------------------------------------------
// Life cycle

NURVO_RESULT OrbHal::Clone(IKyHal*& clone, int port, bool exclusive)
{
    // Until release, each early return destroys the half-built layer, and with it the cloned
    // driver.
    std::unique_ptr<OrbHal> hal(new (std::nothrow) OrbHal);
    if (!hal)
        return NURVO_E_OUT_OF_MEM;
    IXpDriver* driver = m_pDriver != nullptr ? m_pDriver->Clone(exclusive) : nullptr;
    if (driver == nullptr)
        return NURVO_E_OUT_OF_RESOURCES;
    // The constructor has already made a driver object of its own; it is freed before the clone of
    // this layer's driver takes its place.
    delete hal->m_pDriver;
    hal->m_pDriver = driver;
    // The new layer reads its register map and properties afresh for its own port instead of
    // copying this layer's fields.
    const NURVO_RESULT result = hal->Init(port, exclusive);
    if (NurvoFailed(result))
        return result;
    clone = hal.release();
    return NURVO_OK;
}

NURVO_RESULT OrbHal::Open(int index, int port, bool exclusive)
{
    // Closing first releases the old register window and sets the block fields back to absent.
    // Init relies on this, since it leaves a field alone when its property is missing.
    Close();
    if (m_pDriver == nullptr)
        return NURVO_E_OUT_OF_MEM;
    if (index < 0)
        return NURVO_E_NOT_FOUND;
    const NURVO_RESULT result =
        m_pDriver->Open(static_cast<unsigned>(index), exclusive, true, nullptr, nullptr);
    if (NurvoFailed(result))
        return result;
    return Init(port, exclusive);
}

NURVO_RESULT OrbHal::Close()
{
    // The window has to be released while the driver is still open and before ResetBlocks forgets
    // the pointer.
    if (m_pWindow != nullptr)
        ReleaseAddressRegs(0, 1);
    ResetBlocks();
    return m_pDriver != nullptr ? m_pDriver->Close() : NURVO_OK;
}

// The block pointers point into the register window and would dangle once it is released, so they
// are cleared together with it. The fan, sensor and capability fields are left alone here.
void OrbHal::ResetBlocks()
{
    m_pWindow = nullptr;
    m_WindowSize = 0;
    m_pTxRegs = m_pRxRegs = m_pDmaRegs = m_pSpiRegs = nullptr;
    m_pModRegs = m_pRfRegs = m_pGpsRegs = m_pMemTestRegs = nullptr;
    m_AdcRegsOffset = m_IqdRegsOffset = m_SrcRegsOffset = m_RpmRegsOffset = -1;
    m_RxLedRegsOffset = -1;
    m_HasRxLedRegs = false;
    m_HasGpsRegs = false;
}

NURVO_RESULT OrbHal::Init(int port, bool)
{
    m_PortIndex = port;
    // The window comes first because the block pointers below are computed from its start.
    NURVO_RESULT result = GetAddressRegs(0, 1, &m_pWindow);
    if (NurvoFailed(result))
        return result;

    // Both scopes carry type number -1: the card's type is not known until GetDeviceInfo below.
    // PropertySubDvc answers 0 for such scopes without reading a port map.
    const KyPropScope portScope(port, -1, -1, 0, 0, -1);
    const KyPropScope deviceScope(-1, -1, -1, 0, 0, -1);
    uint64_t value = 0;

    // The port's register map; a property that is not there leaves its
    // field as it was.
    if (port >= 0)
    {
        // Pairs each property name with the member it fills, so a further block needs one more row
        // here and a reset in ResetBlocks.
        const struct
        {
            const char* m_Name;
            Block OrbHal::*m_Block;
        } blocks[] = {
            {"REGISTERS_TX", &OrbHal::m_pTxRegs},   {"REGISTERS_RX", &OrbHal::m_pRxRegs},
            {"REGISTERS_DMA", &OrbHal::m_pDmaRegs}, {"REGISTERS_SPI", &OrbHal::m_pSpiRegs},
            {"REGISTERS_MOD", &OrbHal::m_pModRegs}, {"REGISTERS_RF", &OrbHal::m_pRfRegs},
        };
        for (const auto& block : blocks)
            if (!NurvoFailed(PropertyGet(block.m_Name, portScope, PROPERTY_VALUE_TYPE_UINT16, value)))
                this->*block.m_Block = m_pWindow + static_cast<uint16_t>(value);

        // These blocks are kept as offsets instead of pointers. A value cut to 16 bits lies
        // between 0 and 65535, so it cannot be confused with the -1 of an absent block.
        const struct
        {
            const char* m_Name;
            int OrbHal::*m_Offset;
        } offsets[] = {
            {"REGISTERS_ADC", &OrbHal::m_AdcRegsOffset},
            {"REGISTERS_IQD", &OrbHal::m_IqdRegsOffset},
            {"REGISTERS_SRC", &OrbHal::m_SrcRegsOffset},
            {"REGISTERS_RPM", &OrbHal::m_RpmRegsOffset},
        };
        for (const auto& offset : offsets)
            if (!NurvoFailed(PropertyGet(offset.m_Name, portScope, PROPERTY_VALUE_TYPE_UINT16, value)))
                this->*offset.m_Offset = static_cast<uint16_t>(value);

        if (!NurvoFailed(PropertyGet("REGISTERS_RXLED", portScope, PROPERTY_VALUE_TYPE_UINT16, value)))
        {
            m_RxLedRegsOffset = static_cast<uint16_t>(value);
            m_HasRxLedRegs = true;
        }

        // The alignment is given in bits.
        m_DmaAlignment = 4;
        // The division turns bits into bytes: 64 gives 8, and 32 gives the same 4 as the default.
        if (!NurvoFailed(PropertyGet("DMA_MEM_ALIGNMENT", portScope, PROPERTY_VALUE_TYPE_UINT16, value)))
            m_DmaAlignment = static_cast<uint16_t>(static_cast<uint16_t>(value) / 8);

        // Unlike the register properties above, these have to be readable: a failure ends Init.
        // The first is asked for the whole device, the other two for the port.
        const struct
        {
            const char* m_Name;
            const KyPropScope* m_pScope;
            bool OrbHal::*m_Flag;
        } flags[] = {
            {"DMA_READ_UP_TO_LAST_BYTE", &deviceScope, &OrbHal::m_DmaReadUpToLastByte},
            {"CAP_IFADC", &portScope, &OrbHal::m_HasIfAdc},
            {"CAP_MATRIX", &portScope, &OrbHal::m_HasMatrix},
        };
        for (const auto& flag : flags)
        {
            result = PropertyGet(flag.m_Name, *flag.m_pScope, PROPERTY_VALUE_TYPE_BOOL, value);
            if (NurvoFailed(result))
                return result;
            this->*flag.m_Flag = value != 0;
        }
    }

    result = CommonInit(port);
    if (NurvoFailed(result))
        return result;

    _OrbIoctlGetDevInfoOutput4 info;
    result = GetDeviceInfo(info);
    if (NurvoFailed(result))
        return result;
    // The type number and sub-device index have to be stored before the port map and the GPS test
    // below, which use them.
    m_TypeNumber = static_cast<int>(info.m_TypeNumber);
    m_DeviceId = info.m_DeviceId;
    m_SubDvcIndex = static_cast<int>(info.m_SubDvcIndex);
    m_IdentityWord = static_cast<int>(info.m_IdentityWord);
    m_FirmwareVersion = static_cast<int>(info.m_FirmwareVersion);
    m_FirmwareVariant = static_cast<int>(info.m_FirmwareVariant);

    m_PortMap.clear();
    // A card without a port map is accepted and leaves the map empty; other failures end Init.
    // Just the ports of this layer's own sub-device are filled in.
    result = PortMapGet(m_TypeNumber, m_SubDvcIndex, m_PortMap);
    if (NurvoFailed(result) && result != NURVO_E_NOT_FOUND)
        return result;

    // Matrix-capable ports of the whole device; a port whose flag cannot be
    // read counts as not capable.
    m_NumMatrixPorts = 0;
    result = PropertyGet("PORT_COUNT", deviceScope, PROPERTY_VALUE_TYPE_INT, value);
    if (NurvoFailed(result))
        return result;
    const int portCount = static_cast<int>(value);
    for (int p = 0; p < portCount; ++p)
    {
        // Declared inside the loop so that a failed read leaves 0 instead of the previous port's
        // answer.
        uint64_t matrix = 0;
        PropertyGet("CAP_MATRIX", KyPropScope(p, -1, -1, 0, 0, -1), PROPERTY_VALUE_TYPE_BOOL, matrix);
        if (matrix != 0)
            ++m_NumMatrixPorts;
    }

    // Fan and temperature sensors: defaults when the card does not say.
    const struct
    {
        const char* m_Name;
        _KyPropertyValueType m_Type;
        int m_Default;
        int* m_pInt;
        uint16_t* m_pU16;
        bool* m_pBool;
    } board[] = {
        {"FAN_COUNT", PROPERTY_VALUE_TYPE_INT, 0, &m_FanCount, nullptr, nullptr},
        {"FAN_TYPE", PROPERTY_VALUE_TYPE_INT, -1, &m_FanType, nullptr, nullptr},
        {"FAN_I2C_ADDR", PROPERTY_VALUE_TYPE_UINT16, 0, nullptr, &m_FanI2cAddr, nullptr},
        {"FAN_ADDR", PROPERTY_VALUE_TYPE_UINT16, 0, nullptr, &m_FanAddr, nullptr},
        {"HARDWARE_HAS_EXT_CLK_FREQ", PROPERTY_VALUE_TYPE_BOOL, 0, nullptr, nullptr, &m_HasExtClkFreq},
        {"TEMP_SENS_COUNT", PROPERTY_VALUE_TYPE_INT, 0, &m_TempSensCount, nullptr, nullptr},
        {"TEMP_SENS_TYPE", PROPERTY_VALUE_TYPE_INT, -1, &m_TempSensType, nullptr, nullptr},
        {"TEMP_SENS_I2C_ADDR", PROPERTY_VALUE_TYPE_UINT16, 0, nullptr, &m_TempSensI2cAddr, nullptr},
    };
    for (const auto& entry : board)
    {
        // The default passes through a signed 64-bit value so that -1 survives: it becomes all
        // ones and turns back into -1 when cast to int. The preset matters because PropertyGet
        // writes the value on NURVO_OK alone.
        uint64_t read = static_cast<uint64_t>(static_cast<int64_t>(entry.m_Default));
        if (NurvoFailed(PropertyGet(entry.m_Name, deviceScope, entry.m_Type, read)))
            read = static_cast<uint64_t>(static_cast<int64_t>(entry.m_Default));
        if (entry.m_pInt != nullptr)
            *entry.m_pInt = static_cast<int>(read);
        else if (entry.m_pU16 != nullptr)
            *entry.m_pU16 = static_cast<uint16_t>(read);
        else
            *entry.m_pBool = read != 0;
    }

    // The block is looked up at port 1, whichever port this layer was opened for. A card that does
    // not report it still initialises, with m_pGpsRegs left null.
    if (m_TypeNumber == m_GpsModel &&
        !NurvoFailed(PropertyGet("REGISTERS_GPS", KyPropScope(1, -1, -1, 0, 0, -1),
                                 PROPERTY_VALUE_TYPE_UINT16, value)))
    {
        m_pGpsRegs = m_pWindow + static_cast<uint16_t>(value);
        m_HasGpsRegs = true;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Requests and driver identity

NURVO_RESULT OrbHal::Request(unsigned code, const void* in, unsigned inSize, void* out,
                             unsigned outSize, unsigned* osError)
{
    if (m_pDriver == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // IoCtl takes the size by pointer, so it gets a local copy; a request without an output buffer
    // passes no size at all.
    unsigned size = outSize;
    return m_pDriver->IoCtl(code, const_cast<void*>(in), inSize, out,
                            out != nullptr ? &size : nullptr, osError);
}

NURVO_RESULT OrbHal::GetDeviceDriverVersion(int& major, int& minor, int& bugFix, int& build)
{
    if (m_pDriver == nullptr)
    {
        major = minor = bugFix = build = -1;
        return NURVO_E_NOT_INITIALIZED;
    }
    return DriverVersionRequest(*m_pDriver, ORB_IOCTL_GET_DRIVER_VERSION, major, minor, bugFix,
                                build);
}

NURVO_RESULT OrbHal::GetDeviceDriverVersion(int index, int& major, int& minor, int& bugFix,
                                            int& build)
{
    // Works on a temporary driver object, so the device this layer has open is not disturbed and
    // no register window is mapped. When the object cannot be made or opened, the four numbers
    // keep their old values.
    std::unique_ptr<IXpDriver> driver(Xp::Instance()->NewDriver(&m_DriverIf));
    if (!driver)
        return NURVO_E_OUT_OF_MEM;
    if (index < 0)
        return NURVO_E_NOT_FOUND;
    const NURVO_RESULT opened =
        driver->Open(static_cast<unsigned>(index), false, true, nullptr, nullptr);
    if (NurvoFailed(opened))
        return opened;
    const NURVO_RESULT result = DriverVersionRequest(*driver, ORB_IOCTL_GET_DRIVER_VERSION,
                                                     major, minor, bugFix, build);
    driver->Close();
    return result;
}

// Same reply record as the device driver's version, asked with a different request code.
NURVO_RESULT OrbHal::GetNwDeviceDriverVersion(int& major, int& minor, int& bugFix, int& build)
{
    if (m_pDriver == nullptr)
    {
        major = minor = bugFix = build = -1;
        return NURVO_E_NOT_INITIALIZED;
    }
    return DriverVersionRequest(*m_pDriver, ORB_IOCTL_GET_NW_DRIVER_VERSION, major, minor, bugFix,
                                build);
}

NURVO_RESULT OrbHal::GetDevicePath(std::vector<std::string>& paths)
{
    paths.clear();
    std::string path;
    const NURVO_RESULT result =
        m_pDriver != nullptr ? m_pDriver->GetDevicePath(path) : NURVO_E_NOT_INITIALIZED;
    // The list gets one entry even when the request fails, in line with the single sub-device
    // reported by NumSubDevices.
    paths.push_back(path);
    return result;
}

int OrbHal::NumSubDevices() { return 1; }

bool OrbHal::AllSubdvcsPresent() { return true; }

NURVO_RESULT OrbHal::LoadPldFirmwareVariant(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::PowerCtrl(bool, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::RegBulkWrite(KyAddrDataPair*, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::EepromProtect() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::EepromProtectClear() { return NURVO_E_NOT_SUPPORTED; }

//-----------------------------------------------------------------------------
// Property store

int OrbHal::PropertySubDvc(const KyPropScope& scope)
{
    // Without a type number there is no port map to consult, so sub-device 0 is taken.
    if (scope.m_TypeNumber == -1)
        return 0;
    // An explicit sub-device also ends what would otherwise be endless recursion: ToSubDvc reads
    // the port map through GetTable, which calls this method again, but that scope names its
    // sub-device and returns here.
    if (scope.m_SubDvc != -1)
        return scope.m_SubDvc;
    return ToSubDvc(scope.m_TypeNumber, scope.m_Port);
}

NURVO_RESULT OrbHal::PropertyInput(const char* name, const KyPropScope& scope,
                                   _OrbIoctlGetPropertyInput& input)
{
    if (name == nullptr)
        return NURVO_E_INVALID_ARG;
    if (!PutName(input, name))
        return NURVO_E_BUF_TOO_SMALL;
    input.m_TypeNumber = scope.m_TypeNumber;
    input.m_SubDvc = PropertySubDvc(scope);
    // The driver gets the three filters in this order: qualifier, firmware version, firmware
    // variant. GetTable passes the firmware variant alone.
    input.m_Filter[0] = scope.m_Qualifier;
    input.m_Filter[1] = scope.m_FwVersion;
    input.m_Filter[2] = scope.m_FwVariant;
    input.m_PortIndex = scope.m_Port;
    return NURVO_OK;
}

// The type argument is not used: the raw 64-bit value is returned and the caller narrows it. On a
// result other than NURVO_OK value stays as it was, so callers can preset a default.
NURVO_RESULT OrbHal::PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType,
                                 uint64_t& value)
{
    _OrbIoctlGetPropertyInput input = {};
    const NURVO_RESULT prepared = PropertyInput(name, scope, input);
    if (NurvoFailed(prepared))
        return prepared;
    _OrbIoctlGetPropertyOutput output = {};
    const NURVO_RESULT result =
        Request(ORB_IOCTL_GET_PROPERTY, &input, sizeof(input), &output, sizeof(output));
    if (result == NURVO_OK)
        value = output.m_Value;
    return result;
}

NURVO_RESULT OrbHal::PropertyGet(const char* name, KyPropScope scope, char* buffer, int& length)
{
    // length carries the buffer size in and the text length out, so the size is saved before it is
    // cleared.
    const int size = length;
    length = 0;
    _OrbIoctlGetPropertyInput input = {};
    const NURVO_RESULT prepared = PropertyInput(name, scope, input);
    if (NurvoFailed(prepared))
        return prepared;
    _OrbIoctlGetStrPropertyOutput output = {};
    const NURVO_RESULT result =
        Request(ORB_IOCTL_GET_STR_PROPERTY, &input, sizeof(input), &output, sizeof(output));
    if (result != NURVO_OK)
        return result;
    // A reply without a terminator ends at the end of its field.
    const size_t textLength = strnlen(output.m_Str, sizeof(output.m_Str));
    // Set before the size test, so a caller with a missing or short buffer learns the length and
    // can retry with one byte more. For "ABC" the length is 3 and the buffer needs 4 bytes.
    length = static_cast<int>(textLength);
    if (buffer == nullptr || size < 0 || static_cast<size_t>(size) < textLength + 1)
        return NURVO_E_BUF_TOO_SMALL;
    std::memcpy(buffer, output.m_Str, textLength);
    buffer[textLength] = '\0';
    return NURVO_OK;
}

NURVO_RESULT OrbHal::GetTable(KyPropScope scope, const char* name, uint32_t maxEntries,
                              _KyTableEntry* entries, uint32_t& count)
{
    count = 0;
    // A null array is accepted with a maximum of 0, which lets a caller ask just for the number of
    // entries.
    if (name == nullptr || (entries == nullptr && maxEntries > 0))
        return NURVO_E_INVALID_ARG;
    _OrbIoctlGetTableInput input = {};
    // A name that does not fit gets its own error here, because NURVO_E_BUF_TOO_SMALL means that
    // the table has more entries than the caller's array.
    if (!PutName(input, name))
        return NURVO_E_TOO_LONG;
    input.m_TypeNumber = scope.m_TypeNumber;
    input.m_SubDvc = PropertySubDvc(scope);
    input.m_Filter = scope.m_FwVariant;
    input.m_PortIndex = scope.m_Port;
    input.m_MaxNumEntries = maxEntries;

    // Computed in 64 bits so that a large maxEntries cannot wrap to a small buffer; a size beyond
    // 32 bits is refused, since the request carries an unsigned size.
    const uint64_t size =
        sizeof(_OrbIoctlGetTableOutputHdr) + uint64_t(ORB_TABLE_ENTRY_SIZE) * maxEntries;
    if (size > 0xFFFFFFFFu)
        return NURVO_E_OUT_OF_MEM;
    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[size]());
    if (!output)
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT result = Request(ORB_IOCTL_GET_TABLE, &input, sizeof(input), output.get(),
                                        static_cast<unsigned>(size));
    if (NurvoFailed(result))
        return result;
    // Copied out because the reply is a plain byte buffer; reading it through a header pointer
    // would break the aliasing rules.
    _OrbIoctlGetTableOutputHdr header;
    std::memcpy(&header, output.get(), sizeof(header));
    count = header.m_NumEntries;
    // Guards the copy below: a count above the maximum would run past both the reply buffer and
    // the caller's array. The count is still reported, so the caller knows how much room to
    // provide.
    if (count > maxEntries)
        return NURVO_E_BUF_TOO_SMALL;
    if (count > 0)
        std::memcpy(entries, output.get() + sizeof(header), size_t(ORB_TABLE_ENTRY_SIZE) * count);
    return result;
}

//-----------------------------------------------------------------------------
// Port maps

NURVO_RESULT OrbHal::PortMapGet(int typeNumber, int subDvc, std::vector<KyPortMap>& map)
{
    _KyTableEntry entries[PortMapEntries];
    uint32_t count = 0;
    const NURVO_RESULT result = GetTable(KyPropScope(-1, typeNumber, subDvc, 0, 0, -1),
                                         "SUBDVC_PORT_MAP", PortMapEntries, entries, count);
    if (NurvoFailed(result))
        return result;
    // Both numbers count from 1; a driver answer outside the card's port
    // range cannot name a port.
    for (uint32_t i = 0; i < count; ++i)
    {
        // The unsigned conversion turns a negative number into a huge one, so the upper bound
        // rejects it as well. All entries are checked before the first is stored, so a bad answer
        // leaves the map unchanged.
        const uint64_t port = static_cast<uint64_t>(entries[i].m_Key);
        const uint64_t dvcPort = static_cast<uint64_t>(entries[i].m_Value);
        if (port < 1 || port > MaxPortNumber || dvcPort < 1 || dvcPort > MaxPortNumber)
            return NURVO_E_DEV_DRIVER;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const int port = static_cast<int>(entries[i].m_Key);
        // The map grows to the highest port seen and is not cleared, so calls for several
        // sub-devices add up in one map. Key 3 with value 1 on sub-device 1 fills map[2] with port
        // 2, device port 0, sub-device 1. Ports that no entry names keep a default entry, and a
        // repeated port takes the later one.
        if (map.size() < static_cast<size_t>(port))
            map.resize(static_cast<size_t>(port));
        KyPortMap& entry = map[static_cast<size_t>(port - 1)];
        entry.m_Port = port - 1;
        entry.m_DvcPort = static_cast<int>(entries[i].m_Value) - 1;
        entry.m_SubDvc = subDvc;
    }
    return NURVO_OK;
}

NURVO_RESULT OrbHal::PortMapGet(int typeNumber, std::vector<KyPortMap>& map)
{
    // Up to the sub-device the driver does not know; a card has no more
    // sub-devices than the driver has instances.
    map.clear();
    // Sub-devices are expected to be numbered from 0 without gaps, as the first unknown one ends
    // the walk. An unknown card type therefore gives success with an empty map.
    for (int subDvc = 0; subDvc < MaxDevices; ++subDvc)
    {
        const NURVO_RESULT result = PortMapGet(typeNumber, subDvc, map);
        if (result == NURVO_E_NOT_FOUND)
            return NURVO_OK;
        if (NurvoFailed(result))
            return result;
    }
    return NURVO_OK;
}

// Covers the whole card, unlike m_PortMap. It needs the type number that Init stores.
NURVO_RESULT OrbHal::PortMapGet(std::vector<KyPortMap>& map)
{
    return PortMapGet(m_TypeNumber, map);
}

// Falls back to sub-device 0 when the port is the whole device, the map cannot be read or the port
// lies outside it. Each call reads the map from the driver again, so it costs several requests.
int OrbHal::ToSubDvc(int typeNumber, int port)
{
    if (port == -1)
        return 0;
    std::vector<KyPortMap> map;
    // The sign is tested before the conversion to size_t, which would turn a negative port into a
    // huge index.
    if (NurvoFailed(PortMapGet(typeNumber, map)) || port < 0 ||
        static_cast<size_t>(port) >= map.size())
        return 0;
    return map[static_cast<size_t>(port)].m_SubDvc;
}

//-----------------------------------------------------------------------------
// Device information

NURVO_RESULT OrbHal::GetDeviceInfo(_OrbIoctlGetDevInfoOutput4& info)
{
    // Asks for the newest record first and steps back one form at a time, but just while the
    // driver answers NURVO_E_NOT_SUPPORTED. Another error ends the chain, and a success skips the
    // remaining steps.
    NURVO_RESULT result = Request(ORB_IOCTL_GET_DEV_INFO4, nullptr, 0, &info, sizeof(info));
    if (result == NURVO_E_NOT_SUPPORTED)
    {
        // The same record without the word at 36 and with bytes 56-59 unused.
        _OrbIoctlGetDevInfoOutput4 older = {};
        result = Request(ORB_IOCTL_GET_DEV_INFO3, nullptr, 0, &older, sizeof(older));
        if (!NurvoFailed(result))
        {
            info = older;
            // -1 marks the word as not reported by this form of the record.
            info.m_Word36 = -1;
            // The older form keeps this word at the first position of the group, while the newest
            // has it at the third.
            info.m_Words48[2] = older.m_Words48[0];
        }
    }
    if (result == NURVO_E_NOT_SUPPORTED)
    {
        // Bytes 0-47 of the record.
        _OrbIoctlGetDevInfoOutput4 older = {};
        // The request passes the shorter size, although the buffer is a full record, so that the
        // driver sees the length belonging to this form.
        result = Request(ORB_IOCTL_GET_DEV_INFO2, nullptr, 0, &older, ORB_DEV_INFO2_SIZE);
        if (!NurvoFailed(result))
        {
            info = older;
            info.m_Word36 = -1;
            std::memset(info.m_Words48, 0, sizeof(info.m_Words48));
        }
    }
    if (result == NURVO_E_NOT_SUPPORTED)
    {
        // The oldest form has no sub-device word.
        _OrbIoctlGetDevInfoOutput oldest = {};
        result = Request(ORB_IOCTL_GET_DEV_INFO, nullptr, 0, &oldest, sizeof(oldest));
        if (!NurvoFailed(result))
        {
            // This record has a layout of its own, so the fields are carried over one by one and
            // those it lacks stay zero.
            std::memset(&info, 0, sizeof(info));
            info.m_DeviceId = oldest.m_DeviceId;
            info.m_VendorId = oldest.m_VendorId;
            info.m_SubVendorId = oldest.m_SubVendorId;
            info.m_SubSystemId = oldest.m_SubSystemId;
            info.m_PciBusNumber = oldest.m_PciBusNumber;
            info.m_SlotNumber = oldest.m_SlotNumber;
            info.m_TypeNumber = oldest.m_TypeNumber;
            info.m_SubDvcIndex = 0;
            info.m_IdentityWord = oldest.m_IdentityWord;
            info.m_FirmwareVersion = oldest.m_FirmwareVersion;
            info.m_FirmwareVariant = oldest.m_FirmwareVariant;
            info.m_Word36 = -1;
            info.m_Serial = oldest.m_Serial;
        }
    }
    // A caller gets either a filled record or an all-zero one, not leftovers of a failed attempt.
    if (NurvoFailed(result))
        std::memset(&info, 0, sizeof(info));
    return result;
}

NURVO_RESULT OrbHal::GetDeviceSubType(_OrbIoctlGetDevSubTypeOutput& subType)
{
    const NURVO_RESULT result =
        Request(ORB_IOCTL_GET_DEV_SUBTYPE, nullptr, 0, &subType, sizeof(subType));
    // A card whose driver cannot tell its sub-type reads as sub-type 0, with the error still
    // returned.
    if (NurvoFailed(result))
        subType.m_SubType = 0;
    return result;
}
