// Device base class: VPD items and raw VPD, registers, I2C, PHY and MAC
// counters, EEPROM protection, the DDR front end, events and asynchronous
// requests, the reference clock, GPS, board monitoring, LED, driver version
// and the DVB carrier-ID GUID.
#include "Device/Device.h"

#include "Device/DeviceCodes.h"
#include "Proxies/KyProxyBoardBlocks.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyDataPath.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

using namespace DeviceCodes;

namespace {

// VPD sections and write flags of the lower layers.
constexpr int VPD_SECTION_ID = 1;
constexpr int VPD_SECTION_RO = 2;
constexpr int VPD_SECTION_RW = 4;
// The section values are single bits, so 6 is 2 | 4 and a read that passes it covers the read-only
// and the read-write section in one call.
constexpr int VPD_SECTION_RO_RW = 6;
constexpr int VPD_FLAG_RW = 1;
constexpr int VPD_FLAG_RO = 2;
constexpr int VPD_FLAG_RO_LOCK = 3;
constexpr int VPD_KEYWORD_MIN = 2;
constexpr int VPD_KEYWORD_MAX = 15;
constexpr int VPD_TEXT_SIZE = 64;           // narrow text forms, with the terminator
constexpr int VPD_WIDE_READ_SIZE = 65536;   // longest item the wide text form reads

// Keyword by which a caller asks for the ID string. On the HAL path VpdRead turns it into a read
// of the ID section instead of a search by keyword.
const char VPD_ID_KEYWORD[] = "VPDID";

// Counts characters up to the terminator but stops at limit, so an overlong or unterminated string
// is not read beyond that many characters. Being a template, it gives narrow and wide keywords the
// same length rule.
template <class Char>
size_t BoundedLength(const Char* text, size_t limit)
{
    size_t n = 0;
    while (n < limit && text[n] != 0)
        n++;
    return n;
}

bool KeywordFits(size_t length)
{
    return length >= VPD_KEYWORD_MIN && length <= VPD_KEYWORD_MAX;
}

bool ValidKeyword(const char* keyword)
{
    // The limit is one more than the longest keyword, so anything overlong counts as 16 and fails
    // the range test. A keyword of 2 characters passes, one of 1 character or an empty one fails.
    return keyword != nullptr && KeywordFits(BoundedLength(keyword, VPD_KEYWORD_MAX + 1));
}

// A narrow copy of a wide keyword of 2 to 15 characters, one byte each.
bool NarrowKeyword(const wchar_t* keyword, char (&narrow)[VPD_KEYWORD_MAX + 1])
{
    if (keyword == nullptr)
        return false;
    const size_t length = BoundedLength(keyword, VPD_KEYWORD_MAX + 1);
    if (!KeywordFits(length))
        return false;
    for (size_t i = 0; i < length; i++)
        narrow[i] = static_cast<char>(keyword[i]);
    // KeywordFits has capped length at 15, so the terminator lands at the latest in the last of
    // the 16 elements.
    narrow[length] = 0;
    return true;
}

// The core's VPD proxy is given an empty string where the caller passed no keyword, while the HAL
// calls receive the null pointer itself.
const char* CoreKeyword(const char* keyword)
{
    return keyword != nullptr ? keyword : "";
}

} // namespace

//-----------------------------------------------------------------------------
// VPD items

int Device::VpdMaxItemLength(const char* keyword) const
{
    // The limit depends on the keyword's length alone: two characters select the read-only limit,
    // any other length the read-write limit. The keyword must not be null, which the wide text
    // forms ensure by narrowing it first.
    return std::strlen(keyword) == 2 ? m_VpdMaxItemLengthRo : m_VpdMaxItemLengthRw;
}

// The other reads by keyword end up here. On entry length is the room in buffer, and the lower
// layer gets it by reference to report the item's length. The HAL has priority: the core's proxy
// is used only when there is no HAL, and a failing HAL read is not repeated through the core.
NURVO_RESULT Device::VpdRead(const char* keyword, char* buffer, int& length)
{
    if (!ValidKeyword(keyword))
        return NURVO_E_KEYWORD;
    if (length < 0)
        return NURVO_E_INVALID_SIZE;
    if (m_pHal != nullptr)
    {
        // The ID string has a section of its own and is read there without a keyword. The core
        // path makes no such distinction and passes the keyword on as it is.
        if (std::strcmp(keyword, VPD_ID_KEYWORD) == 0)
            return m_pHal->VpdReadItem(VPD_SECTION_ID, nullptr, buffer, length, -1);
        return m_pHal->VpdReadItem(VPD_SECTION_RO_RW, keyword, buffer, length, -1);
    }
    if (m_pCore != nullptr && m_pCore->m_pProxyVpd != nullptr)
        return m_pCore->m_pProxyVpd->ReadItem(VPD_SECTION_RO_RW, keyword, buffer, length, -1);
    return NURVO_E_NOT_SUPPORTED;
}

// No size is passed, so text must have room for VPD_TEXT_SIZE characters, the terminator included.
NURVO_RESULT Device::VpdRead(const char* keyword, char* text)
{
    if (text == nullptr)
        return NURVO_E_INVALID_BUF;
    int length = VPD_TEXT_SIZE;
    const NURVO_RESULT result = VpdRead(keyword, text, length);
    // The terminator goes behind the item but no further than index 63. An item of 10 bytes is
    // closed at text[10]; one that fills all 64 bytes gives up its last byte to the terminator.
    // After a failure text is not terminated here.
    if (result == NURVO_OK)
        text[length < VPD_TEXT_SIZE - 1 ? length : VPD_TEXT_SIZE - 1] = 0;
    return result;
}

NURVO_RESULT Device::VpdRead(const wchar_t* keyword, char* buffer, int& length)
{
    char narrow[VPD_KEYWORD_MAX + 1];
    if (!NarrowKeyword(keyword, narrow))
        return NURVO_E_KEYWORD;
    return VpdRead(narrow, buffer, length);
}

// No size is passed, so text must have room for VpdMaxItemLength(keyword) wide characters; the
// length test below relies on that.
NURVO_RESULT Device::VpdRead(const wchar_t* keyword, wchar_t* text)
{
    char narrow[VPD_KEYWORD_MAX + 1];
    if (!NarrowKeyword(keyword, narrow))
        return NURVO_E_KEYWORD;
    if (text == nullptr)
        return NURVO_E_INVALID_BUF;
    // The nothrow form turns a failed allocation into a result code instead of an exception, and
    // the smart pointer frees the buffer on every return below.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[VPD_WIDE_READ_SIZE]);
    if (!buffer)
        return NURVO_E_OUT_OF_MEM;
    int length = VPD_WIDE_READ_SIZE;
    const NURVO_RESULT result = VpdRead(narrow, buffer.get(), length);
    if (result != NURVO_OK)
        return result;
    // This test guards the caller's array: the length has to stay below the limit so that the
    // terminator still fits. With a limit of 128, an item of 127 bytes is copied and one of 128 is
    // refused before text is touched.
    if (length < 0 || length >= VpdMaxItemLength(narrow))
        return NURVO_E_EEPROM_FORMAT;
    // Going through unsigned char keeps bytes above 127 positive: 0xE9 becomes the character
    // 0x00E9. Where char is signed, a direct conversion would extend the sign.
    for (int i = 0; i < length; i++)
        text[i] = static_cast<unsigned char>(buffer[i]);
    text[length] = 0;
    return NURVO_OK;
}

NURVO_RESULT Device::VpdWrite(const char* keyword, char* data, int length)
{
    if (!ValidKeyword(keyword))
        return NURVO_E_KEYWORD;
    // A null pointer is accepted only together with length 0, which makes an empty item possible
    // without a buffer.
    if (length < 0 || (data == nullptr && length > 0))
        return NURVO_E_INVALID_SIZE;
    return VpdWrite(VPD_SECTION_RW, keyword, data, length, VPD_FLAG_RW);
}

NURVO_RESULT Device::VpdWrite(const char* keyword, char* text)
{
    if (text == nullptr)
        return NURVO_E_INVALID_BUF;
    // The terminator is not counted, so it does not become part of the stored item. The keyword is
    // checked by the overload called here.
    return VpdWrite(keyword, text, static_cast<int>(std::strlen(text)));
}

NURVO_RESULT Device::VpdWrite(const wchar_t* keyword, char* data, int length)
{
    char narrow[VPD_KEYWORD_MAX + 1];
    if (!NarrowKeyword(keyword, narrow))
        return NURVO_E_KEYWORD;
    return VpdWrite(narrow, data, length);
}

NURVO_RESULT Device::VpdWrite(const wchar_t* keyword, wchar_t* text)
{
    char narrow[VPD_KEYWORD_MAX + 1];
    if (!NarrowKeyword(keyword, narrow))
        return NURVO_E_KEYWORD;
    if (text == nullptr)
        return NURVO_E_INVALID_BUF;
    const size_t length = std::wcslen(text);
    // The length must stay below the limit, the same bound the wide read applies, so an item
    // written here is not refused for its length when it is read back through that form.
    if (length >= static_cast<size_t>(VpdMaxItemLength(narrow)))
        return NURVO_E_KEYWORD;
    // The extra zero element keeps the bytes terminated and gives even an empty text a real
    // buffer. The length passed on leaves it out.
    std::vector<char> bytes(length + 1);
    for (size_t i = 0; i < length; i++)
        bytes[i] = static_cast<char>(text[i]);
    return VpdWrite(narrow, bytes.data(), static_cast<int>(length));
}

NURVO_RESULT Device::VpdDelete(const char* keyword)
{
    if (!ValidKeyword(keyword))
        return NURVO_E_KEYWORD;
    // Calls that take no sub-device argument of their own pass -1 in its place, here and in the
    // other VPD methods.
    if (m_pHal != nullptr)
        return m_pHal->VpdDeleteItem(VPD_SECTION_RW, keyword, -1);
    if (m_pCore != nullptr && m_pCore->m_pProxyVpd != nullptr)
        return m_pCore->m_pProxyVpd->DeleteItem(VPD_SECTION_RW, keyword, 0, -1);
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::VpdDeleteInRoSection(const char* keyword, int subDvc)
{
    if (!ValidKeyword(keyword))
        return NURVO_E_KEYWORD;
    if (m_pHal != nullptr)
        return m_pHal->VpdDeleteItem(VPD_SECTION_RO, keyword, subDvc);
    // The core's delete also takes a flag: VPD_FLAG_RO for this section, 0 for the read-write
    // section in VpdDelete. The HAL's call has no such parameter.
    if (m_pCore != nullptr && m_pCore->m_pProxyVpd != nullptr)
        return m_pCore->m_pProxyVpd->DeleteItem(VPD_SECTION_RO, keyword, VPD_FLAG_RO, subDvc);
    return NURVO_E_NOT_SUPPORTED;
}

// The keyword goes down as given, without the test for 2 to 15 characters that VpdWrite by keyword
// applies, so accepting or refusing it is left to the lower layer.
NURVO_RESULT Device::VpdWriteInRoSection(const char* keyword, const char* data,
                                         unsigned int length, bool flag, int subDvc)
{
    // The caller's flag only chooses between the two read-only write modes, 3 when it is set and 2
    // when it is not.
    const int flags = flag ? VPD_FLAG_RO_LOCK : VPD_FLAG_RO;
    if (data == nullptr && length > 0)
        return NURVO_E_INVALID_BUF;
    if (m_pHal != nullptr)
        return m_pHal->VpdWriteItem(VPD_SECTION_RO, keyword, data, length, flags, subDvc);
    if (m_pCore != nullptr && m_pCore->m_pProxyVpd != nullptr)
        return m_pCore->m_pProxyVpd->WriteItem(VPD_SECTION_RO, CoreKeyword(keyword), data,
                                               static_cast<int>(length), flags, subDvc);
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::VpdWriteInRoSection(const char* keyword, const char* text, bool flag,
                                         int subDvc)
{
    if (text == nullptr)
        return NURVO_E_INVALID_BUF;
    return VpdWriteInRoSection(keyword, text, static_cast<unsigned int>(std::strlen(text)), flag,
                               subDvc);
}

// Writing the ID string needs the HAL; a device that has only the core answers not supported even
// if its VPD proxy exists.
NURVO_RESULT Device::VpdWriteIdString(const char* text, bool flag, int subDvc)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (text == nullptr)
        return NURVO_E_INVALID_BUF;
    return m_pHal->VpdWriteItem(VPD_SECTION_ID, VPD_ID_KEYWORD, text,
                                static_cast<uint32_t>(std::strlen(text)),
                                flag ? VPD_FLAG_RO_LOCK : VPD_FLAG_RO, subDvc);
}

// The caller picks the section here and the keyword is not checked, so a null keyword is possible,
// as a read of the ID section uses.
NURVO_RESULT Device::VpdRead(int section, const char* keyword, char* buffer, int& length)
{
    if (m_pHal != nullptr)
        return m_pHal->VpdReadItem(section, keyword, buffer, length, -1);
    if (m_pCore != nullptr && m_pCore->m_pProxyVpd != nullptr)
        return m_pCore->m_pProxyVpd->ReadItem(section, CoreKeyword(keyword), buffer, length, -1);
    return NURVO_E_NOT_SUPPORTED;
}

// The read-write item writes end here, whichever keyword form they started from. Length is tested
// before the cast to unsigned, since a negative value would otherwise turn into a huge size.
NURVO_RESULT Device::VpdWrite(int section, const char* keyword, char* data, int length,
                              int flags)
{
    if (length < 0 || (data == nullptr && length > 0))
        return NURVO_E_INVALID_SIZE;
    if (m_pHal != nullptr)
        return m_pHal->VpdWriteItem(section, keyword, data, static_cast<uint32_t>(length), flags,
                                    -1);
    if (m_pCore != nullptr && m_pCore->m_pProxyVpd != nullptr)
        return m_pCore->m_pProxyVpd->WriteItem(section, CoreKeyword(keyword), data, length, flags,
                                               -1);
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::VpdReadRaw(int section, uint8_t* buffer, int offset, int& size, int subDvc)
{
    // Offset and size are tested first because both are cast to unsigned for the HAL.
    if (offset < 0 || size < 0 || (buffer == nullptr && size > 0))
        return NURVO_E_INVALID_ARG;
    if (m_pHal != nullptr)
    {
        // Raw VPD is reached through HalInt(), not through the general HAL interface. If a HAL is
        // present but HalInt() gives null, the answer is not supported and the core is not tried.
        if (HalInt() == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        uint32_t length = static_cast<uint32_t>(size);
        const NURVO_RESULT result = HalInt()->VpdReadRaw(section, buffer,
                                                         static_cast<uint32_t>(offset), length,
                                                         subDvc);
        // The caller's size changes only if the read did not fail. NurvoFailed decides this rather
        // than a comparison with NURVO_OK, so a result that is neither OK nor a failure still
        // delivers its length.
        if (!NurvoFailed(result))
            size = static_cast<int>(length);
        return result;
    }
    if (m_pCore != nullptr && m_pCore->m_pProxyVpd != nullptr)
        return m_pCore->m_pProxyVpd->ReadRaw(section, reinterpret_cast<char*>(buffer), offset,
                                             size, subDvc);
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::VpdWriteRaw(int section, const uint8_t* buffer, int offset, int size,
                                 int subDvc)
{
    if (offset < 0 || size < 0 || (buffer == nullptr && size > 0))
        return NURVO_E_INVALID_ARG;
    if (m_pHal != nullptr)
    {
        if (HalInt() == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        return HalInt()->VpdWriteRaw(section, buffer, static_cast<uint32_t>(offset),
                                     static_cast<uint32_t>(size), subDvc);
    }
    if (m_pCore != nullptr && m_pCore->m_pProxyVpd != nullptr)
        return m_pCore->m_pProxyVpd->WriteRaw(section, reinterpret_cast<const char*>(buffer),
                                              offset, size, subDvc);
    return NURVO_E_NOT_SUPPORTED;
}

//-----------------------------------------------------------------------------
// Registers

NURVO_RESULT Device::RegRead(uint32_t address, uint32_t& value)
{
    // A present HAL decides alone: without HalInt() the read is not supported, and the core's
    // debug proxy serves only devices that have no HAL.
    if (m_pHal != nullptr)
        return HalInt() != nullptr ? HalInt()->RegRead(address, value) : NURVO_E_NOT_SUPPORTED;
    if (m_pCore == nullptr || m_pCore->m_pProxyDebug == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    std::vector<KyAddrDataPair> pairs;
    // The proxy works on lists, so a single register is read as a list of one address. The
    // caller's value stays untouched unless a pair comes back.
    const NURVO_RESULT result = m_pCore->m_pProxyDebug->ReadRegisters({address}, pairs);
    if (result != NURVO_OK)
        return result;
    // A successful call with no pair would leave pairs[0] out of bounds, so it is reported as an
    // internal error.
    if (pairs.empty())
        return NURVO_E_INTERNAL;
    value = pairs[0].m_Data;
    return NURVO_OK;
}

NURVO_RESULT Device::RegWrite(uint32_t address, uint32_t value)
{
    if (m_pHal != nullptr)
        return HalInt() != nullptr ? HalInt()->RegWrite(address, value) : NURVO_E_NOT_SUPPORTED;
    if (m_pCore == nullptr || m_pCore->m_pProxyDebug == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pCore->m_pProxyDebug->WriteRegisters({KyAddrDataPair{address, value}});
}

NURVO_RESULT Device::RegReadMasked(uint32_t address, uint32_t mask, uint32_t shift,
                                   uint32_t& value)
{
    if (m_pHal != nullptr)
        return HalInt() != nullptr ? HalInt()->RegReadMasked(address, mask, shift, value)
                                   : NURVO_E_NOT_SUPPORTED;
    uint32_t raw = 0;
    const NURVO_RESULT result = RegRead(address, raw);
    // The mask applies to the unshifted register: raw 0x12345678 with mask 0xFF00 and shift 8
    // gives 0x5600 >> 8 = 0x56. Shifting a 32-bit value by 32 or more is undefined in C++, hence
    // the explicit 0.
    if (result == NURVO_OK)
        value = shift < 32 ? (raw & mask) >> shift : 0;
    return result;
}

NURVO_RESULT Device::RegWriteMasked(uint32_t address, uint32_t mask, uint32_t shift,
                                    uint32_t value)
{
    if (m_pHal != nullptr)
        return HalInt() != nullptr ? HalInt()->RegWriteMasked(address, mask, shift, value)
                                   : NURVO_E_NOT_SUPPORTED;
    uint32_t kept = 0;
    // The inverted mask with shift 0 fetches the bits outside the field, still in their own
    // places. If this read fails nothing is written.
    const NURVO_RESULT result = RegReadMasked(address, ~mask, 0, kept);
    if (result != NURVO_OK)
        return result;
    // Only the masked bits change.
    const uint32_t field = shift < 32 ? (value << shift) & mask : 0;
    // Example with mask 0xFF00, shift 8 and value 0xAB on a register holding 0x12345678: kept is
    // 0x12340078, the field is 0xAB00, and 0x1234AB78 is written. Value bits that fall outside the
    // mask are dropped.
    return RegWrite(address, kept | field);
}

NURVO_RESULT Device::RegRead(uint32_t address, uint32_t& value, int subDvc)
{
    // The forms with a sub-device have no core path; they work through HalInt() or not at all.
    if (HalInt() == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return HalInt()->RegRead(address, value, subDvc);
}

NURVO_RESULT Device::RegWrite(uint32_t address, uint32_t value, int subDvc)
{
    if (HalInt() == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return HalInt()->RegWrite(address, value, subDvc);
}

NURVO_RESULT Device::RegReadMasked(uint32_t address, uint32_t mask, uint32_t shift,
                                   uint32_t& value, int subDvc)
{
    if (HalInt() == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return HalInt()->RegReadMasked(address, mask, shift, value, subDvc);
}

NURVO_RESULT Device::RegWriteMasked(uint32_t address, uint32_t mask, uint32_t shift,
                                    uint32_t value, int subDvc)
{
    if (HalInt() == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return HalInt()->RegWriteMasked(address, mask, shift, value, subDvc);
}

// Callers must have checked HalInt() for null, as it is used here without a test. A negative
// subDvc means that none was chosen and selects the overload without that argument.
NURVO_RESULT Device::HalRegRead(uint32_t address, uint32_t& value, int subDvc)
{
    return subDvc >= 0 ? HalInt()->RegRead(address, value, subDvc)
                       : HalInt()->RegRead(address, value);
}

NURVO_RESULT Device::RegBulkRead(uint32_t address, int count, std::vector<uint32_t>& values,
                                 int subDvc)
{
    if (count < 0)
        return NURVO_E_INVALID_ARG;
    if (m_pHal != nullptr)
    {
        if (HalInt() == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        values.resize(count);
        for (int i = 0; i < count; i++)
        {
            // Registers are 4 bytes apart: address 0x100 with count 3 reads 0x100, 0x104 and
            // 0x108. The first result other than OK ends the loop, leaving values at its full size
            // with only the entries before that point known to be read.
            const NURVO_RESULT result = HalRegRead(address + 4u * i, values[i], subDvc);
            if (result != NURVO_OK)
                return result;
        }
        return NURVO_OK;
    }
    // The proxy's call has no sub-device parameter, so a request for a particular one is refused
    // instead of being answered without regard to it.
    if (m_pCore != nullptr && m_pCore->m_pProxyDebug != nullptr && subDvc < 0)
        return m_pCore->m_pProxyDebug->BulkRead(address, count, values);
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::RegRead(const std::vector<uint32_t>& addresses,
                             std::vector<KyAddrDataPair>& values, int subDvc)
{
    if (m_pHal != nullptr)
    {
        if (HalInt() == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        values.resize(addresses.size());
        for (size_t i = 0; i < addresses.size(); i++)
        {
            // The address is stored before the read, so each entry reached names its register,
            // even the one whose read fails.
            values[i].m_Address = addresses[i];
            const NURVO_RESULT result = HalRegRead(addresses[i], values[i].m_Data, subDvc);
            if (result != NURVO_OK)
                return result;
        }
        return NURVO_OK;
    }
    if (m_pCore != nullptr && m_pCore->m_pProxyDebug != nullptr && subDvc < 0)
        return m_pCore->m_pProxyDebug->ReadRegisters(addresses, values);
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::RegWrite(const std::vector<KyAddrDataPair>& values, int subDvc)
{
    if (m_pHal != nullptr)
    {
        if (HalInt() == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        // Writes follow the order of the list and stop at the first result other than OK.
        // Registers written before that keep their new values; nothing is rolled back.
        for (const KyAddrDataPair& pair : values)
        {
            const NURVO_RESULT result = subDvc >= 0
                ? HalInt()->RegWrite(pair.m_Address, pair.m_Data, subDvc)
                : HalInt()->RegWrite(pair.m_Address, pair.m_Data);
            if (result != NURVO_OK)
                return result;
        }
        return NURVO_OK;
    }
    if (m_pCore != nullptr && m_pCore->m_pProxyDebug != nullptr && subDvc < 0)
        return m_pCore->m_pProxyDebug->WriteRegisters(values);
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply,
                                 uint32_t& replyLength)
{
    if (HalInt() == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return HalInt()->RegisterCmd(command, length, reply, replyLength);
}

//-----------------------------------------------------------------------------
// I2C, PHY, MAC counters, EEPROM protection

NURVO_RESULT Device::I2cLock(int port, int timeout)
{
    // Locking goes only through HalInt(). There is no counterpart in the core's proxies here, so a
    // device without a HAL cannot use the I2C methods.
    return HalInt() != nullptr ? HalInt()->I2cLock(port, timeout) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::I2cUnlock(int port)
{
    return HalInt() != nullptr ? HalInt()->I2cUnlock(port) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::I2cRead(int port, int address, char* buffer, int length, int timeout)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // Port -1 selects the HAL's general I2C call, which takes no port but does take the timeout.
    if (port == -1)
        return m_pHal->I2cRead(address, buffer, length, timeout);
    return HalInt() != nullptr ? HalInt()->I2cRead(port, address, buffer, length)
                               : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::I2cWrite(int port, int address, char* buffer, int length, int timeout)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (port == -1)
        return m_pHal->I2cWrite(address, buffer, length, timeout);
    // The form with a port number has no timeout parameter, so the caller's timeout has an effect
    // only with port -1. The same holds for reading and for the combined transfer.
    return HalInt() != nullptr ? HalInt()->I2cWrite(port, address, buffer, length)
                               : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::I2cWriteRead(int port, int addressWrite, char* bufferWrite, int lengthWrite,
                                  int addressRead, char* bufferRead, int lengthRead, int timeout)
{
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (port == -1)
        return m_pHal->I2cWriteRead(addressWrite, bufferWrite, lengthWrite, addressRead,
                                    bufferRead, lengthRead, timeout);
    return HalInt() != nullptr
        ? HalInt()->I2cWriteRead(port, addressWrite, bufferWrite, lengthWrite, addressRead,
                                 bufferRead, lengthRead)
        : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::GetPhyRegister(int port, uint32_t address, uint32_t& value)
{
    // PHY registers, MAC counters and EEPROM protection are offered through HalInt() alone, with
    // no proxy as an alternative.
    return HalInt() != nullptr ? HalInt()->GetPhyRegister(port, address, value)
                               : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::SetPhyRegister(int port, uint32_t address, uint32_t value)
{
    return HalInt() != nullptr ? HalInt()->SetPhyRegister(port, address, value)
                               : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::GetMacCounter(int port, uint32_t counter, uint64_t& value)
{
    return HalInt() != nullptr ? HalInt()->GetMacCounter(port, counter, value)
                               : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::EepromProtect()
{
    return HalInt() != nullptr ? HalInt()->EepromProtect() : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::EepromProtectClear()
{
    return HalInt() != nullptr ? HalInt()->EepromProtectClear() : NURVO_E_NOT_SUPPORTED;
}

//-----------------------------------------------------------------------------
// DDR front end

NURVO_RESULT Device::DdrFrontReadAddress(uint32_t address, int count,
                                         std::vector<uint32_t>& words)
{
    // The DDR front end is the reverse of the register access: it works only through its proxy,
    // and a device with a HAL is refused even if the proxy exists.
    if (m_pHal != nullptr || m_pProxyDdrFront == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pProxyDdrFront->ReadAddress(address, count, words);
}

NURVO_RESULT Device::DdrFrontWriteAddress(uint32_t address, const std::vector<uint32_t>& words)
{
    if (m_pHal != nullptr || m_pProxyDdrFront == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pProxyDdrFront->WriteAddress(address, words);
}

NURVO_RESULT Device::GetDdrFrontProperties(int& value, long long& size)
{
    if (m_pHal != nullptr || m_pProxyDdrFront == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pProxyDdrFront->GetProperties(value, size);
}

//-----------------------------------------------------------------------------
// Events and asynchronous requests

NURVO_RESULT Device::EventsRegister(int mask)
{
    if (m_pHal != nullptr)
        return m_pHal->EventsRegister(mask);
    if (m_pCore != nullptr && m_pCore->m_pProxyEvent != nullptr)
        return m_pCore->m_pProxyEvent->Register(mask);
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::EventsUnregister()
{
    if (m_pHal != nullptr)
        return m_pHal->EventsUnregister();
    if (m_pCore != nullptr && m_pCore->m_pProxyEvent != nullptr)
        return m_pCore->m_pProxyEvent->Unregister();
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::PrepIoCtlEventsGetWait(IXpAsyncIoCtl* request)
{
    // The methods that handle a request all test the HAL first and then the core. As long as
    // m_pHal does not change, a request prepared by one side is therefore also submitted, awaited,
    // cancelled and evaluated by that side.
    if (m_pHal != nullptr)
        return m_pHal->PrepIoCtlEventsGetWait(request);
    if (m_pCore != nullptr && m_pCore->m_pProxyEvent != nullptr)
        return m_pCore->m_pProxyEvent->GetEventPrepIoCtl(request);
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::EventsGetWaitGetResult(IXpAsyncIoCtl* request, int& event, int& value1,
                                            int& value2)
{
    if (m_pHal != nullptr)
        return m_pHal->EventsGetWaitGetResult(request, event, value1, value2);
    if (m_pCore != nullptr && m_pCore->m_pProxyEvent != nullptr)
        return m_pCore->m_pProxyEvent->GetEventGetResult(request, event, value1, value2);
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::IoCtlAsync(IXpAsyncIoCtl* request)
{
    if (m_pHal != nullptr)
        return m_pHal->IoCtlAsync(request);
    // Submitting, cancelling and waiting go to the core object itself, not to its event proxy, so
    // they do not depend on m_pProxyEvent.
    return m_pCore != nullptr ? m_pCore->IoCtlAsync(request) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::CancelIoCtl(IXpAsyncIoCtl* request)
{
    if (m_pHal != nullptr)
        return m_pHal->CancelIoCtl(request);
    return m_pCore != nullptr ? m_pCore->CancelIoCtl(request) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::WaitIoCtl(IXpAsyncIoCtl* request)
{
    if (m_pHal != nullptr)
        return m_pHal->WaitIoCtl(request);
    return m_pCore != nullptr ? m_pCore->WaitIoCtl(request) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index)
{
    if (m_pHal != nullptr)
        return m_pHal->WaitIoCtl(requests, index);
    return m_pCore != nullptr ? m_pCore->WaitIoCtl(requests, index) : NURVO_E_NOT_SUPPORTED;
}

//-----------------------------------------------------------------------------
// Reference clock, board monitoring, LED, driver version

NURVO_RESULT Device::GetRefClkCnt(int& count)
{
    if (m_pHal != nullptr)
        return m_pHal->GetRefClkCnt(count);
    if (m_pCore == nullptr || m_pCore->m_pProxyTod == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    uint32_t counter = 0;
    const NURVO_RESULT result = m_pCore->m_pProxyTod->GetRefClkCnt(counter);
    // The 32-bit counter is stored in a signed int, so values above 2147483647 come out negative;
    // converting back to uint32_t restores the count.
    if (result == NURVO_OK)
        count = static_cast<int>(counter);
    return result;
}

NURVO_RESULT Device::GetRefClkCnt(unsigned long long& count)
{
    if (m_pHal != nullptr)
    {
        // The local counter is needed because uint64_t and unsigned long long can be distinct
        // types, as on 64-bit Linux, and a reference to one does not bind to the other.
        uint64_t counter = 0;
        const NURVO_RESULT result = m_pHal->GetRefClkCnt(counter);
        if (result == NURVO_OK)
            count = counter;
        return result;
    }
    if (m_pCore == nullptr || m_pCore->m_pProxyTod == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    uint64_t counter = 0;
    const NURVO_RESULT result = m_pCore->m_pProxyTod->GetRefClkCnt(counter);
    if (result == NURVO_OK)
        count = counter;
    return result;
}

NURVO_RESULT Device::GetTemperature(int sensor, int& temperature)
{
    // Callers number sensors from 1 and the lower layers from 0, so sensor 1 is passed on as 0.
    // Fans are converted in the same way.
    if (m_pHal != nullptr)
        return m_pHal->GetTemperature(sensor - 1, temperature);
    if (m_pProxyTempFanMgr != nullptr)
        return m_pProxyTempFanMgr->GetTemperature(sensor - 1, temperature);
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::GetFanSpeed(int fan, int& speed)
{
    if (m_pHal != nullptr)
        return m_pHal->GetFanSpeed(fan - 1, speed);
    if (m_pProxyTempFanMgr == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    KyProxyTEMPFANMGR::FanStatus status;
    // The proxy reports a whole status record, of which only the speed is handed on, and only
    // after success.
    const NURVO_RESULT result = m_pProxyTempFanMgr->GetFanStatus(fan - 1, status);
    if (result == NURVO_OK)
        speed = status.m_FanSpeed;
    return result;
}

NURVO_RESULT Device::LedControl(int state)
{
    // State 4 is refused on the HAL path only; the LED proxy receives every state unchanged and
    // decides for itself.
    if (m_pHal != nullptr)
        return state == 4 ? NURVO_E_INVALID_MODE : m_pHal->LedControl(state);
    if (m_pProxyLedBoard != nullptr)
        return m_pProxyLedBoard->SetLedControl(state);
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT Device::GetDeviceDriverVersion(int& major, int& minor, int& micro, int& build)
{
    if (m_pHal != nullptr)
        return m_pHal->GetDeviceDriverVersion(major, minor, micro, build);
    if (m_pCore == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    KyVersion version;
    const NURVO_RESULT result = m_pCore->GetDeviceDriverVersion(version);
    // The four outputs are set together or not at all, so after a failure the caller still has its
    // old values.
    if (result == NURVO_OK)
    {
        major = version.m_Major;
        minor = version.m_Minor;
        micro = version.m_Micro;
        build = version.m_Build;
    }
    return result;
}

//-----------------------------------------------------------------------------
// GPS

NURVO_RESULT Device::ClearGpsErrors()
{
    if (m_pHal != nullptr)
        return m_pHal->Gps1ppsErrorsClear();
    if (m_pProxyGpsTime == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    int errors = 0;
    bool synced = false;
    int value = 0;
    int frequencyKHz = 0;
    const NURVO_RESULT result = m_pProxyGpsTime->GetStatus(errors, synced, value, frequencyKHz);
    // Without a HAL the error counter itself is not reset. Its present value becomes the baseline
    // that GetGpsStatus compares with: after clearing at 7, a count of 7 reads as no error and 8
    // sets the error bit.
    if (result == NURVO_OK)
        m_GpsErrorBaseline = errors;
    return result;
}

NURVO_RESULT Device::GetGpsStatus(int& status, int& errors)
{
    // Both results are bit sets. In status, 2 stands for a usable reference clock and 1 for the
    // 1PPS sync; in errors, 1 stands for 1PPS errors, 2 for a clock frequency out of range and 4
    // for no clock at all.
    status = 0;
    errors = 0;
    if (m_pHal != nullptr)
    {
        int ppsErrors = 0;
        NURVO_RESULT result = m_pHal->Gps1ppsErrorsGet(ppsErrors);
        if (result != NURVO_OK)
            return result;
        if (ppsErrors != 0)
            errors |= 1;
        int frequency = 0;
        result = m_pHal->TxExtClkFreqGet(frequency);
        if (result != NURVO_OK)
            return result;
        // The accepted band is 1000 either side of 10000000. A frequency of 10000500 goes on to
        // the status queries, 5000000 sets error 2, and 0 sets error 4; in the last two cases
        // status stays 0.
        if (frequency != 0 && frequency >= 9999000 && frequency <= 10001000)
        {
            int clockStatus = 0;
            result = m_pHal->Gps10MHzStatusGet(clockStatus);
            if (result != NURVO_OK)
                return result;
            int ppsStatus = 0;
            // The 1PPS state is asked for only when the clock status has bit 2; otherwise
            // ppsStatus stays 0 and adds nothing to the combined status.
            if (clockStatus & 2)
            {
                result = m_pHal->Gps1ppsStatusGet(ppsStatus);
                if (result != NURVO_OK)
                    return result;
            }
            status = clockStatus | ppsStatus;
        }
        else
            errors |= frequency != 0 ? 2 : 4;
        return NURVO_OK;
    }
    if (m_pCore == nullptr || m_pProxyGpsTime == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    int clockSelect = -1;
    // Without a HAL, the configured clock source is checked before the GPS proxy is asked. Unless
    // the external reference is selected, the call ends with NURVO_E_NO_GPSCLKREF and no error
    // bits.
    NURVO_RESULT result = GetIoConfig(0, GROUP_RFCLKSEL, clockSelect);
    if (result != NURVO_OK)
        return result;
    if (clockSelect != VALUE_RFCLKEXT)
        return NURVO_E_NO_GPSCLKREF;
    int ppsErrors = 0;
    bool synced = false;
    int value = 0;
    int frequencyKHz = 0;
    result = m_pProxyGpsTime->GetStatus(ppsErrors, synced, value, frequencyKHz);
    if (result != NURVO_OK)
        return result;
    // The test is for a difference, not for a larger value, so a counter that has dropped below
    // the baseline also counts as an error.
    if (ppsErrors != m_GpsErrorBaseline)
        errors |= 1;
    // Here the frequency is in kHz and the band is 10 either side of 10000. With 10005 the status
    // is 3 when synced and 2 when not; 9000 gives error 2 and leaves status at 0.
    if (frequencyKHz == 0)
        errors |= 4;
    else if (frequencyKHz >= 9990 && frequencyKHz <= 10010)
        status = synced ? 3 : 2;
    else
        errors |= 2;
    return NURVO_OK;
}

NURVO_RESULT Device::GetGpsTime(int& seconds)
{
    int status = 0;
    int errors = 0;
    const NURVO_RESULT result = GetGpsStatus(status, errors);
    if (result != NURVO_OK)
        return result;
    // The time is read only with both status bits set. Status 2 has the clock but no sync and
    // gives NURVO_E_NO_GPSSYNC; 0 or 1 gives NURVO_E_NO_GPSCLKREF. The error bits are not
    // consulted, so earlier 1PPS errors alone do not block the time.
    if ((status & 3) != 3)
        return (status & 2) ? NURVO_E_NO_GPSSYNC : NURVO_E_NO_GPSCLKREF;
    if (m_pHal != nullptr)
        return m_pHal->GpsTimeGet(seconds);
    // The proxy needs no null test: without a HAL, GetGpsStatus returns OK only after it has found
    // the proxy present.
    return m_pProxyGpsTime->GetTime(seconds);
}

//-----------------------------------------------------------------------------
// DVB carrier-ID GUID

NURVO_RESULT Device::CreateDvbCidGuid(int port, uint64_t& guid)
{
    if (!HasCap(port, CAP_DVBCID))
        return NURVO_E_NOT_SUPPORTED;
    // 0xD is the default for each type number that matches neither of the two configured ones.
    uint64_t model = 0xD;
    if (m_TypeNumber == s_DvbCidSettings.m_TypeNumberModelE)
        model = 0xE;
    else if (m_TypeNumber == s_DvbCidSettings.m_TypeNumberModelF)
        model = 0xF;
    // From the low end: 14 bits of the serial number, a zero bit, the model code from bit 15,
    // 0xFFFE in bits 24 to 39 and the vendor ID from bit 40. Serial 1234567 is 0x12D687 and leaves
    // 0x1687; with model 0xD, shifted to 0x68000, the low 24 bits are 0x069687. Vendor ID bits
    // above the lowest 24 are shifted out.
    guid = (static_cast<uint64_t>(m_Serial) & 0x3FFF) | (model << 15) | (0xFFFEull << 24)
        | (static_cast<uint64_t>(s_DvbCidSettings.m_VendorId) << 40);
    return NURVO_OK;
}
