// The internal device API's VPD operations: section sizes, whole-section
// listings in the device's layout, default values and manufacturer names.
#include "Programming/KyDeviceInt.h"

#include "Device/IDevice.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyCoreBlocks.h"
#include "Xp/XpUtil.h"

#include <cwchar>
#include <vector>

namespace {

// Sections of the device's raw VPD operations.
constexpr int SectionRaw = 0;
constexpr int SectionReadOnly = 2;
constexpr int SectionReadWrite = 4;
constexpr int SectionInternal = 8;
// VpdGetProperties fills in no size for this section, so VpdReadAllInt asks for this fixed room of
// 131072 bytes and lets VpdReadRawArea cut the buffer to what the device returns.
constexpr int InternalSectionSize = 0x20000;
// The read-write resource's items follow its tag and 16-bit length.
constexpr size_t ReadWriteItemsStart = 3;
// Default texts: EC and MN fit in 32 wide characters, VPDID in 65.
constexpr int VpdIdSize = 65;

} // namespace

//-----------------------------------------------------------------------------
// Sizes and listings

NURVO_RESULT KyDeviceInt::VpdGetProperties(KyVpdProperties& properties)
{
    // VpdReadAllRo and VpdReadAllRw make no attach check of their own. They call this method first
    // and rely on this test before they use m_pDevice.
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    KyProxyCORE* core = m_pDevice->GetProxyCore();
    // A device with a core proxy is answered by that proxy alone. If the core has no VPD proxy,
    // the query ends here as unsupported and does not fall back to the size properties below.
    if (core != nullptr)
    {
        if (core->m_pProxyVpd == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        return core->m_pProxyVpd->GetProperties(properties);
    }
    unsigned int roSize = 0;
    unsigned int rwSize = 0;
    unsigned int vpdSize = 0;
    // Each read runs only if the one before it succeeded, so result holds the first failure. The
    // caller's structure is not written until all three sizes are known.
    NURVO_RESULT result = PropertyGetUInt("VPD_RO_SIZE", -1, roSize);
    if (!NurvoFailed(result))
        result = PropertyGetUInt("VPD_RW_SIZE", -1, rwSize);
    if (!NurvoFailed(result))
        result = PropertyGetUInt("VPD_SIZE", -1, vpdSize);
    if (NurvoFailed(result))
        return result;
    // The size properties tell nothing about where the sections start, so both starts are -1.
    // VpdReadRawArea refuses a negative offset, so using such a start as a read position gives
    // NURVO_E_INVALID_SIZE.
    properties.m_RoStart = -1;
    properties.m_RoSize = static_cast<int>(roSize);
    properties.m_RwStart = -1;
    properties.m_RwSize = static_cast<int>(rwSize);
    properties.m_VpdSize = static_cast<int>(vpdSize);
    IKyHal* hal = m_pDevice->GetKyHal();
    // Without a HAL the maximum item length is reported as 0, and the call still succeeds with the
    // sizes it has.
    properties.m_MaxItemLength = hal != nullptr ? static_cast<int>(hal->VpdMaxItemLength()) : 0;
    return NURVO_OK;
}

bool KyDeviceInt::VpdIsNetworkDevice()
{
    return m_pDevice->Category() == KY_CATEGORY_NETWORK;
}

// Reads size bytes of a section into area, which ends up holding just the bytes that were
// returned. With room for 131072 bytes and a device that reports 256, area has 256 bytes
// afterwards.
NURVO_RESULT KyDeviceInt::VpdReadRawArea(int section, int offset, int size,
                                         std::vector<uint8_t>& area)
{
    if (size < 0 || offset < 0)
        return NURVO_E_INVALID_SIZE;
    IDeviceInt* deviceInt = DeviceInt();
    if (deviceInt == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    area.assign(static_cast<size_t>(size), 0);
    // read carries the room into VpdReadRaw and the number of bytes out of it.
    int read = size;
    const NURVO_RESULT result = deviceInt->VpdReadRaw(section, area.data(), offset, read, -1);
    if (NurvoFailed(result))
        return result;
    // The walk covers what came back, never more than the room.
    if (read >= 0 && read < size)
        area.resize(static_cast<size_t>(read));
    return NURVO_OK;
}

// This overload serves network devices and the KyPcie driver, where a section can be read and
// walked directly. The overload taking an area serves the remaining devices; each refuses the
// other's case, so a caller has to choose by the same two tests.
NURVO_RESULT KyDeviceInt::VpdReadAllItems(int section, int offset, int size, VpdItemList& items)
{
    if (!VpdIsNetworkDevice() && !IsUsingKyPcieDriver())
        return NURVO_E_NOT_SUPPORTED;
    std::vector<uint8_t> area;
    const NURVO_RESULT result = VpdReadRawArea(section, offset, size, area);
    if (NurvoFailed(result))
        return result;
    return VpdLayout::VpdReadAllItemsOfArea(area.data(), area.size(), items);
}

// Walks items in an area that has already been read. offset must point at the first item, past the
// tag and length of the resource that holds it.
NURVO_RESULT KyDeviceInt::VpdReadAllItems(const std::vector<uint8_t>& area, size_t offset,
                                          VpdItemList& items)
{
    if (VpdIsNetworkDevice() || IsUsingKyPcieDriver())
        return NURVO_E_NOT_SUPPORTED;
    return VpdLayout::VpdReadAllItems(area.data(), area.size(), offset, items);
}

NURVO_RESULT KyDeviceInt::VpdFindStartOfRoSection(const std::vector<uint8_t>& area,
                                                  size_t& roOffset)
{
    if (VpdIsNetworkDevice() || IsUsingKyPcieDriver())
        return NURVO_E_NOT_SUPPORTED;
    // The place where the search begins depends on the board type, so the type number goes into
    // the layout helper before the read-only section is looked for.
    const size_t start =
        VpdLayout::PciLayoutStart(area.data(), area.size(), m_pDevice->TypeNumber());
    return VpdLayout::VpdFindStartOfRoSection(area.data(), area.size(), start, roOffset);
}

NURVO_RESULT KyDeviceInt::VpdReadAllRo(VpdItemList& items)
{
    KyVpdProperties properties;
    NURVO_RESULT result = VpdGetProperties(properties);
    if (NurvoFailed(result))
        return result;
    // Three layouts are told apart here. A network device has a section of its own that starts at
    // 0, the KyPcie driver reads the raw section at the reported start, and other devices need the
    // raw bytes fetched first and the section searched for in them.
    if (VpdIsNetworkDevice())
        return VpdReadAllItems(SectionReadOnly, 0, properties.m_RoSize, items);
    if (IsUsingKyPcieDriver())
        return VpdReadAllItems(SectionRaw, properties.m_RoStart, properties.m_RoSize, items);
    std::vector<uint8_t> area;
    result = VpdReadRawArea(SectionRaw, 0, properties.m_RoSize, area);
    if (NurvoFailed(result))
        return result;
    size_t roOffset = 0;
    result = VpdFindStartOfRoSection(area, roOffset);
    if (NurvoFailed(result))
        return result;
    // roOffset is that of the resource's tag, and the 3 steps over the tag and its 16-bit length:
    // a section found at 0x40 has its first item at 0x43.
    return VpdReadAllItems(area, roOffset + 3, items);
}

NURVO_RESULT KyDeviceInt::VpdReadAllRw(VpdItemList& items)
{
    KyVpdProperties properties;
    NURVO_RESULT result = VpdGetProperties(properties);
    if (NurvoFailed(result))
        return result;
    if (VpdIsNetworkDevice())
        return VpdReadAllItems(SectionReadWrite, 0, properties.m_RwSize, items);
    if (IsUsingKyPcieDriver())
        return VpdReadAllItems(SectionRaw, properties.m_RwStart, properties.m_RwSize, items);
    std::vector<uint8_t> area;
    // The read-write part follows directly on the read-only part, so the read-only size is its
    // offset: with sizes of 256 and 256, bytes 256 to 511 are read. The resource's tag is then at
    // index 0 of area, and no search is needed.
    result = VpdReadRawArea(SectionRaw, properties.m_RoSize, properties.m_RwSize, area);
    if (NurvoFailed(result))
        return result;
    return VpdReadAllItems(area, ReadWriteItemsStart, items);
}

NURVO_RESULT KyDeviceInt::VpdReadAllInt(VpdItemList& items)
{
    // VpdGetProperties is not called on this path, so the attach check has to be made here before
    // m_pDevice is used.
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (!VpdIsNetworkDevice())
        return NURVO_E_NOT_SUPPORTED;
    return VpdReadAllItems(SectionInternal, 0, InternalSectionSize, items);
}

//-----------------------------------------------------------------------------
// Default values and manufacturer names

NURVO_RESULT KyDeviceInt::VpdGetDefaultValue(const wchar_t* keyword, wchar_t* value,
                                             int typeNumber)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (keyword == nullptr || value == nullptr)
        return NURVO_E_INVALID_ARG;
    // A type number of -1 selects the attached device's own type; another value asks for the
    // defaults of that board type.
    if (typeNumber == -1)
        typeNumber = m_pDevice->TypeNumber();
    std::wstring text;
    if (std::wcscmp(keyword, L"EC") == 0 || std::wcscmp(keyword, L"MN") == 0)
    {
        // Only EC and MN reach this branch, so the first letter is enough to tell them apart.
        const bool revision = keyword[0] == L'E';
        unsigned int number = 0;
        const NURVO_RESULT result =
            PropertyGetUInt(revision ? "PCB_LAST_REV" : "PCB_MANUF", -1, number, typeNumber);
        if (NurvoFailed(result))
            return result;
        text = revision ? VpdLayout::DefaultRevisionText(number)
                        : VpdLayout::DefaultManufacturerText(number);
    }
    else if (std::wcscmp(keyword, L"VPDID") == 0)
    {
        char id[VpdIdSize] = {};
        int length = VpdIdSize;
        const NURVO_RESULT result = PropertyGetString("VPD_ID", -1, id, length, typeNumber);
        if (NurvoFailed(result))
            return result;
        // Ends the text even if the property filled all 65 bytes, since the loop below stops only
        // at a zero.
        id[VpdIdSize - 1] = '\0';
        // The step through unsigned char keeps bytes above 0x7F positive: 0xE9 becomes 0x00E9,
        // where a signed char would be sign-extended.
        for (const char* c = id; *c != '\0'; c++)
            text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    }
    else
        return NURVO_E_NOT_FOUND;
    // value is written here and nowhere else, so an error return leaves the caller's buffer as it
    // was.
    std::wcscpy(value, text.c_str());
    return NURVO_OK;
}

const wchar_t* KyDeviceInt::VpdDeriveManufacturer(int code)
{
    // The name depends on the code alone, so no attached device is required.
    return VpdLayout::ManufacturerName(code);
}
