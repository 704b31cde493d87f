/*
 * Turns calls on the core proxies into driver requests and decodes the replies into library
 * values. A typical operation builds a KyProxyRequest whose payload starts at byte 16, behind the
 * header, passes it to Send under its block's ioctl code with a command number, and on NURVO_OK
 * reads the reply at fixed offsets. These offsets and sizes are a binary contract with the driver,
 * so neither side can change them alone. Event waits take another path: GetEventPrepIoCtl only
 * fills an asynchronous request, the device core issues it, and GetEventGetResult decodes it after
 * completion. Event types, VPD flags and I/O port numbers are also translated here between library
 * and driver numbering.
 */
#include "Proxies/KyProxyCoreBlocks.h"

#include "Hal/DriverUtils.h"
#include "Hal/OrbIoctl.h"
#include "Util/Int128.h"

namespace {

// Exchanges bits 0 and 1 of the VPD write flags on the way to the driver.
int SwapFlagBits(int flags)
{
    // The other bits pass unchanged: 1 becomes 2, 2 becomes 1, 3 stays 3, and 5 becomes 6.
    return (flags & ~3) | ((flags & 1) << 1) | ((flags >> 1) & 1);
}

// Payload sizes exclude the 16-byte header, so this layout ends at byte 104, which is where a
// table query appends its entry limit.
constexpr size_t PropertyRequestSize = 88;      // payload of the property layout
// One entry holds the 32-bit port index at 0 and the group name from byte 4.
constexpr size_t IoConfigGetEntry = 56;
// One entry holds the value name at 0, the sub-value name at 50 and four 64-bit words at 104,
// which end at 136.
constexpr size_t IoConfigReplyEntry = 136;
// The field must also hold a terminator, so a keyword has at most 15 characters.
constexpr int VpdKeywordField = 16;

} // namespace

//-----------------------------------------------------------------------------
// KyProxyCORE_DEBUG

NURVO_RESULT KyProxyCORE_DEBUG::BulkRead(uint32_t start, int count, std::vector<uint32_t>& values)
{
    // A negative count would turn into a huge size in the cast below; zero is accepted and gives
    // an empty vector.
    if (count < 0)
        return NURVO_E_INVALID_ARG;
    KyProxyRequest request = NewRequest(0, 8);
    // Fields are written only if the request has its buffer. Send is called either way, and its
    // result is what the caller gets.
    if (request.Valid())
    {
        request.Put<uint32_t>(16, start);
        request.Put<int32_t>(20, count);
    }
    // The values follow 16 leading reply bytes, so 3 values need a reply of 28 bytes.
    KyProxyBuffer reply(16 + 4 * static_cast<size_t>(count));
    NURVO_RESULT result = Send(KY_IOCTL_CORE_DEBUG, request, &reply);
    if (result != NURVO_OK)
        return result;
    // The vector is resized only after success, so a failed read leaves the caller's old values in
    // place.
    values.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = reply.Get<uint32_t>(16 + 4 * i);
    return NURVO_OK;
}

NURVO_RESULT KyProxyCORE_DEBUG::ReadRegisters(const std::vector<uint32_t>& addresses,
                                              std::vector<KyAddrDataPair>& values)
{
    size_t count = addresses.size();
    // The payload is a count followed by one 32-bit address per register: 3 registers take 16
    // bytes, with the addresses at 20, 24 and 28.
    KyProxyRequest request = NewRequest(1, 4 + 4 * count);
    if (request.Valid())
    {
        request.Put<int32_t>(16, static_cast<int32_t>(count));
        for (size_t i = 0; i < count; ++i)
            request.Put<uint32_t>(20 + 4 * i, addresses[i]);
    }
    KyProxyBuffer reply(4 + 8 * count);
    NURVO_RESULT result = Send(KY_IOCTL_CORE_DEBUG, request, &reply);
    if (result != NURVO_OK)
        return result;
    values.resize(count);
    for (size_t i = 0; i < count; ++i)
    {
        // The address comes from the reply, not from the request, so each pair shows what the
        // driver says it read. Pairs start at byte 4 and are 8 bytes apart.
        values[i].m_Address = reply.Get<uint32_t>(4 + 8 * i);
        values[i].m_Data = reply.Get<uint32_t>(8 + 8 * i);
    }
    return NURVO_OK;
}

NURVO_RESULT KyProxyCORE_DEBUG::WriteRegisters(const std::vector<KyAddrDataPair>& values)
{
    size_t count = values.size();
    // Address and data alternate behind the count, so pair i has its address at 20 + 8 * i and its
    // data 4 bytes later.
    KyProxyRequest request = NewRequest(2, 4 + 8 * count);
    if (request.Valid())
    {
        request.Put<int32_t>(16, static_cast<int32_t>(count));
        for (size_t i = 0; i < count; ++i)
        {
            request.Put<uint32_t>(20 + 8 * i, values[i].m_Address);
            request.Put<uint32_t>(24 + 8 * i, values[i].m_Data);
        }
    }
    return Send(KY_IOCTL_CORE_DEBUG, request, nullptr);
}

//-----------------------------------------------------------------------------
// KyProxyCORE_EVENT

NURVO_RESULT KyProxyCORE_EVENT::GetEventPrepIoCtl(IXpAsyncIoCtl* request)
{
    if (m_pDriver == nullptr)
        return NURVO_E_DEV_DRIVER;
    if (request == nullptr)
        return NURVO_E_INVALID_ARG;
    // The command has no payload, so the header alone is the whole input. It is built in a local
    // object and copied, because the caller's request must outlive this call.
    KyProxyRequest header = NewRequest(0, 0);
    if (!header.Valid())
        return NURVO_E_OUT_OF_MEM;
    // The input size has to be set before GetInputBuf is asked for the buffer, since the copy
    // below relies on room for the whole header.
    request->SetInputSize(header.Size());
    unsigned size = 0;
    std::memcpy(request->GetInputBuf(size), header.Data(), header.Size());
    request->m_IoCtlCode = KY_IOCTL_CORE_EVENT;
    // Room for the three 32-bit words that GetEventGetResult decodes; that method rejects a
    // shorter reply.
    request->SetOutputSize(12);
    return NURVO_OK;
}

NURVO_RESULT KyProxyCORE_EVENT::GetEventGetResult(IXpAsyncIoCtl* request, int& type, int& value1, int& value2)
{
    if (m_pDriver == nullptr)
        return NURVO_E_DEV_DRIVER;
    if (request == nullptr)
        return NURVO_E_INVALID_ARG;
    unsigned size = 0;
    const unsigned char* reply = request->GetOutputBuf(size);
    if (size < 12)
        return NURVO_E_DEV_DRIVER;
    int32_t words[3];
    std::memcpy(words, reply, sizeof(words));
    // The outputs are cleared first, so an event code not handled below returns NURVO_OK with type
    // 0. Callers must check the type, not just the result.
    type = 0;
    value1 = 0;
    value2 = 0;
    switch (words[0])
    {
    case 1:
        type = 4;
        // The driver and the library number these two states the opposite way round: 1 becomes 2,
        // 2 becomes 1, and other values become 0.
        value1 = words[1] == 1 ? 2 : words[1] == 2 ? 1 : 0;
        break;
    case 2:
        type = 8;
        // Here 1 and 2 keep their meaning, unlike in the case above; other values become 0.
        value1 = words[1] == 1 || words[1] == 2 ? words[1] : 0;
        break;
    case 4:
        type = 16;
        // The second word is raised by one for the library, so a driver value of 0 is reported as
        // 1. The third word passes unchanged.
        value1 = words[1] + 1;
        value2 = words[2];
        break;
    default:
        break;
    }
    return NURVO_OK;
}

NURVO_RESULT KyProxyCORE_EVENT::Register(int mask)
{
    // -1 goes to the driver as it is and bypasses the translation.
    int32_t driverMask = -1;
    if (mask != -1)
    {
        // One unsupported bit rejects the whole mask before anything is sent. Type 8 can be
        // decoded by GetEventGetResult but cannot be selected here by itself; it needs the mask
        // -1.
        if ((mask & ~(4 | 16)) != 0)
            return NURVO_E_NOT_SUPPORTED;
        // Library type bits become driver bits: 4 becomes 1, 16 becomes 4, and 20 becomes 5.
        driverMask = ((mask & 4) != 0 ? 1 : 0) | ((mask & 16) != 0 ? 4 : 0);
    }
    return SetWord(KY_IOCTL_CORE_EVENT, 1, driverMask);
}

NURVO_RESULT KyProxyCORE_EVENT::SetEvent(int kind, int value1, int value2, bool flag)
{
    // The kind is sent as given, without the translation that Register applies to its mask.
    const int32_t words[4] = {kind, value1, value2, flag ? 1 : 0};
    return SetWords(KY_IOCTL_CORE_EVENT, 2, words, 4);
}

NURVO_RESULT KyProxyCORE_EVENT::Unregister()
{
    return SetWords(KY_IOCTL_CORE_EVENT, 3, nullptr, 0);
}

//-----------------------------------------------------------------------------
// KyProxyCORE_IOCONFIG

NURVO_RESULT KyProxyCORE_IOCONFIG::Get(std::vector<KyIoConfig>& configs)
{
    // Checked before the names are converted, so a closed device is reported as a driver error and
    // not as a bad group.
    if (m_pDriver == nullptr)
        return NURVO_E_DEV_DRIVER;
    size_t count = configs.size();
    KyProxyRequest request = NewRequest(0, 4 + IoConfigGetEntry * count);
    if (!request.Valid())
        return NURVO_E_OUT_OF_MEM;
    request.Put<int32_t>(16, static_cast<int32_t>(count));
    KyConfigDefs* defs = KyConfigDefs::Instance();
    for (size_t i = 0; i < count; ++i)
    {
        size_t entry = 20 + IoConfigGetEntry * i;
        char group[KY_PROPERTY_NAME_SIZE] = {};
        NURVO_RESULT result = defs->GetName(configs[i].m_Group, group, KY_PROPERTY_NAME_SIZE);
        if (result != NURVO_OK)
            return result;
        // Library ports count from 1 and the driver's from 0, so port 1 is sent as 0.
        request.Put<int32_t>(entry, configs[i].m_Port - 1);
        request.PutName(entry + 4, group, KY_PROPERTY_NAME_SIZE);
    }
    KyProxyBuffer reply(8 + IoConfigReplyEntry * count);
    NURVO_RESULT result = Send(KY_IOCTL_CORE_IOCONFIG, request, &reply);
    if (result != NURVO_OK)
        return result;
    for (size_t i = 0; i < count; ++i)
    {
        size_t entry = 8 + IoConfigReplyEntry * i;
        // The extra zeroed byte terminates a name that fills its whole field in the reply.
        char value[KY_PROPERTY_NAME_SIZE + 1] = {};
        char subValue[KY_PROPERTY_NAME_SIZE + 1] = {};
        std::memcpy(value, reply.Data() + entry, KY_PROPERTY_NAME_SIZE);
        std::memcpy(subValue, reply.Data() + entry + 50, KY_PROPERTY_NAME_SIZE);
        int64_t extra[4];
        std::memcpy(extra, reply.Data() + entry + 104, sizeof(extra));
        // The group name and the zero-based port are taken back from the request, which still
        // holds them as sent, so the group needs no second look-up.
        const char* group = reinterpret_cast<const char*>(request.Data() + 20 + IoConfigGetEntry * i + 4);
        int port = request.Get<int32_t>(20 + IoConfigGetEntry * i);
        result = DriverUtils::PrepIoConfigForNurvo(port, group, value, subValue, extra, configs[i]);
        // A conversion error stops here, with the entries before this one already filled in.
        if (result != NURVO_OK)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT KyProxyCORE_IOCONFIG::Set(const std::vector<KyIoConfig>& configs)
{
    if (m_pDriver == nullptr)
        return NURVO_E_DEV_DRIVER;
    size_t count = configs.size();
    // The fixed part is 8 bytes although the count needs only 4, which puts the first record at
    // byte 24, a multiple of 8.
    KyProxyRequest request = NewRequest(1, 8 + sizeof(_KyIoctlIoConfig) * count);
    if (!request.Valid())
        return NURVO_E_OUT_OF_MEM;
    request.Put<int32_t>(16, static_cast<int32_t>(count));
    for (size_t i = 0; i < count; ++i)
    {
        _KyIoctlIoConfig record;
        NURVO_RESULT result = DriverUtils::PrepIoConfigForDriver(configs[i], record);
        // Nothing has been sent yet, so one entry that cannot be converted keeps the whole set
        // from reaching the driver.
        if (result != NURVO_OK)
            return result;
        // Set after the conversion because it depends on this proxy: the record is marked when its
        // port index equals the proxy's own.
        record.m_OwnPort = record.m_PortIndex == m_PortIndex ? 1 : 0;
        request.PutBytes(24 + sizeof(record) * i, &record, sizeof(record));
    }
    return Send(KY_IOCTL_CORE_IOCONFIG, request, nullptr);
}

//-----------------------------------------------------------------------------
// KyProxyCORE_PROPS

NURVO_RESULT KyProxyCORE_PROPS::Query(int command, const char* name, const KyPropertyFilter& filter,
                                      int maxEntries, KyProxyBuffer& reply)
{
    if (name == nullptr)
        return NURVO_E_INVALID_ARG;
    // The name must leave room for its terminator in the field. strnlen stops at the field size,
    // so an overlong name is refused instead of being cut to a different property's name.
    if (strnlen(name, KY_PROPERTY_NAME_SIZE) >= static_cast<size_t>(KY_PROPERTY_NAME_SIZE))
        return NURVO_E_BUF_TOO_SMALL;
    KyProxyRequest request = NewRequest(command, PropertyRequestSize + (command == 2 ? 4 : 0));
    if (request.Valid())
    {
        request.Put<int32_t>(16, filter.m_TypeNumber);
        request.Put<int16_t>(20, -1);
        // Only 16 bits are sent, so the default sub-type -1 arrives as 0xFFFF.
        request.Put<uint16_t>(22, static_cast<uint16_t>(filter.m_SubType));
        request.Put<int32_t>(24, filter.m_IdentityWord2);
        request.Put<int32_t>(28, filter.m_FwSelector1);
        request.Put<int32_t>(32, filter.m_FwSelector2);
        request.Put<int32_t>(36, filter.m_PortIndex);
        request.PutName(40, name, KY_PROPERTY_NAME_SIZE);
        request.Put<int32_t>(92, ORB_IOCTL_LIB_VERSION_MAJOR);
        request.Put<int32_t>(96, ORB_IOCTL_LIB_VERSION_MINOR);
        request.Put<int32_t>(100, ORB_IOCTL_LIB_VERSION_BUGFIX);
        // Only the table query, command 2, has this extra word; its payload was enlarged by 4
        // bytes above to hold it.
        if (command == 2)
            request.Put<int32_t>(104, maxEntries);
    }
    return Send(KY_IOCTL_CORE_PROPS, request, &reply);
}

NURVO_RESULT KyProxyCORE_PROPS::GetProperty(const char* name, const KyPropertyFilter& filter,
                                            _KyPropertyValueType, uint64_t& value)
{
    KyProxyBuffer reply(16);
    NURVO_RESULT result = Query(0, name, filter, 0, reply);
    // The value sits at byte 8 of the 16-byte reply. On failure the caller's variable keeps its
    // content, so a default set beforehand survives.
    if (result == NURVO_OK)
        value = reply.Get<uint64_t>(8);
    return result;
}

NURVO_RESULT KyProxyCORE_PROPS::GetProperty(const char* name, const KyPropertyFilter& filter, std::string& value)
{
    KyProxyBuffer reply(100);
    NURVO_RESULT result = Query(1, name, filter, 0, reply);
    if (result == NURVO_OK)
    {
        const char* text = reinterpret_cast<const char*>(reply.Data() + 4);
        // The text field is 96 bytes long, and strnlen keeps the read inside it even if the driver
        // sends no terminator.
        value.assign(text, strnlen(text, 96));
    }
    return result;
}

NURVO_RESULT KyProxyCORE_PROPS::GetTable(const char* name, const KyPropertyFilter& filter, int maxEntries,
                                         std::vector<_KyTableEntry>& entries, int& count)
{
    if (maxEntries < 0)
        return NURVO_E_INVALID_ARG;
    // Sized for an 8-byte head and 16 bytes per entry. With maxEntries 0 only the head is fetched,
    // which is enough to learn the table's size.
    KyProxyBuffer reply(8 + 16 * static_cast<size_t>(maxEntries));
    NURVO_RESULT result = Query(2, name, filter, maxEntries, reply);
    if (result != NURVO_OK)
        return result;
    int32_t entriesInTable = reply.Get<int32_t>(0);
    if (entriesInTable < 0)
        return NURVO_E_DEV_DRIVER;
    // Set before the size check so that the caller can enlarge its limit and retry: a table of 10
    // entries with maxEntries 4 gives count 10 and NURVO_E_BUF_TOO_SMALL.
    count = entriesInTable;
    if (entriesInTable > maxEntries)
        return NURVO_E_BUF_TOO_SMALL;
    entries.resize(static_cast<size_t>(entriesInTable));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        entries[i].m_Key = reply.Get<int64_t>(8 + 16 * i);
        entries[i].m_Value = reply.Get<int64_t>(16 + 16 * i);
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// KyProxyCORE_TOD

NURVO_RESULT KyProxyCORE_TOD::AdjustTime(int64_t offset)
{
    KyProxyRequest request = NewRequest(0, 8);
    if (request.Valid())
        request.Put<int64_t>(16, offset);
    return Send(KY_IOCTL_CORE_TOD, request, nullptr);
}

NURVO_RESULT KyProxyCORE_TOD::GetPhaseIncrement(KyFraction& increment)
{
    int32_t word = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_CORE_TOD, 1, word);
    // The word counts units of 2^-58. The cast through uint32_t prevents sign extension, so
    // 0x80000000 reads as 2^31 / 2^58 and not as a negative fraction.
    if (result == NURVO_OK)
        increment = KyFraction(static_cast<long long>(static_cast<uint32_t>(word)), 1LL << 58);
    return result;
}

NURVO_RESULT KyProxyCORE_TOD::GetProperties(uint32_t& value1, uint32_t& value2)
{
    KyProxyRequest request = NewRequest(2, 0);
    KyProxyBuffer reply(8);
    NURVO_RESULT result = Send(KY_IOCTL_CORE_TOD, request, &reply);
    if (result == NURVO_OK)
    {
        value1 = reply.Get<uint32_t>(0);
        value2 = reply.Get<uint32_t>(4);
    }
    return result;
}

NURVO_RESULT KyProxyCORE_TOD::GetTime(KyTimeOfDay& time, uint32_t& word)
{
    KyProxyRequest request = NewRequest(3, 0);
    KyProxyBuffer reply(12);
    NURVO_RESULT result = Send(KY_IOCTL_CORE_TOD, request, &reply);
    if (result == NURVO_OK)
    {
        time = KyTimeOfDay(reply.Get<uint32_t>(0), reply.Get<uint32_t>(4));
        word = reply.Get<uint32_t>(8);
    }
    return result;
}

NURVO_RESULT KyProxyCORE_TOD::GetTime(KyTimeOfDay& time)
{
    uint32_t word = 0;
    return GetTime(time, word);
}

NURVO_RESULT KyProxyCORE_TOD::SetPhaseIncrement(const KyFraction& increment)
{
    KyFraction value(increment);
    // A zero denominator must be caught here, before the division below.
    if (value.m_Den == 0)
        return NURVO_E_INVALID_ARG;
    // floor(num * 2^58 / den), exact in 128 bits.
    Int128 scaled = static_cast<Int128>(value.m_Num) * (static_cast<Int128>(1) << 58);
    // Integer division drops the fraction toward zero. For 4 / 1000000000, 2^60 / 10^9 gives
    // 1152921504 and the remainder is lost, so GetPhaseIncrement can return slightly less than was
    // set.
    Int128 quotient = scaled / value.m_Den;
    // For an inexact negative quotient, rounding toward zero is one above the floor, so it is
    // lowered: -0.5 is truncated to 0 and becomes -1.
    if ((scaled % value.m_Den != 0) && ((scaled < 0) != (value.m_Den < 0)))
        --quotient;
    // The driver takes the low 32 bits as an unsigned pattern, so the word represents increments
    // from 0 to just below 2^-26.
    return SetWord(KY_IOCTL_CORE_TOD, 4, static_cast<int32_t>(static_cast<uint32_t>(quotient)));
}

NURVO_RESULT KyProxyCORE_TOD::SetTime(const KyTimeOfDay& time)
{
    // Seconds come first, then nanoseconds, the order in which GetTime reads them. The casts keep
    // the low 32 bits, which GetTime reads back as unsigned.
    const int32_t words[2] = {static_cast<int32_t>(time.m_Seconds), static_cast<int32_t>(time.m_Nanoseconds)};
    return SetWords(KY_IOCTL_CORE_TOD, 5, words, 2);
}

NURVO_RESULT KyProxyCORE_TOD::AdjustPpm(int64_t value)
{
    KyProxyRequest request = NewRequest(6, 8);
    if (request.Valid())
        request.Put<int64_t>(16, value);
    return Send(KY_IOCTL_CORE_TOD, request, nullptr);
}

NURVO_RESULT KyProxyCORE_TOD::GetRefClkCnt(uint64_t& count)
{
    KyTimeOfDay time;
    NURVO_RESULT result = GetTime(time);
    // 54 MHz is 0.054 ticks per nanosecond, or 27 / 500. Multiplying first keeps the precision: 1
    // s and 500 ns give 54000000 + 27. The remainder below one tick is dropped.
    count = static_cast<uint64_t>(time.m_Seconds) * 54000000u + static_cast<uint64_t>(time.m_Nanoseconds) * 27u / 500u;
    return result;
}

NURVO_RESULT KyProxyCORE_TOD::GetRefClkCnt(uint32_t& count)
{
    uint64_t wide = 0;
    NURVO_RESULT result = GetRefClkCnt(wide);
    // Keeps the low 32 bits, so this count wraps about every 79.5 seconds: at 80 s, 4320000000
    // becomes 25032704. Compare two counts by unsigned difference.
    count = static_cast<uint32_t>(wide);
    return result;
}

//-----------------------------------------------------------------------------
// KyProxyCORE_VPD

NURVO_RESULT KyProxyCORE_VPD::Format(int sections, int flags)
{
    // Bits outside the three known sections are dropped. Unlike ItemRequest, an empty set is not
    // refused here but sent on.
    const int32_t words[2] = {sections & 7, SwapFlagBits(flags)};
    return SetWords(KY_IOCTL_CORE_VPD, 0, words, 2);
}

NURVO_RESULT KyProxyCORE_VPD::GetProperties(KyVpdProperties& properties)
{
    KyProxyRequest request = NewRequest(1, 0);
    KyProxyBuffer reply(24);
    NURVO_RESULT result = Send(KY_IOCTL_CORE_VPD, request, &reply);
    if (result == NURVO_OK)
    {
        properties.m_RoStart = reply.Get<int32_t>(0);
        properties.m_RoSize = reply.Get<int32_t>(4);
        properties.m_RwStart = reply.Get<int32_t>(8);
        properties.m_RwSize = reply.Get<int32_t>(12);
        properties.m_VpdSize = reply.Get<int32_t>(16);
        properties.m_MaxItemLength = reply.Get<int32_t>(20);
    }
    return result;
}

// Commands 2 (read), 3 (write) and 4 (delete): section set, keyword, then
// the command's words and data.
NURVO_RESULT KyProxyCORE_VPD::ItemRequest(int command, int sections, const char* keyword, int flags, int trailing,
                                          const char* data, int length, char* buffer, int* readLength)
{
    if (m_pDriver == nullptr)
        return NURVO_E_DEV_DRIVER;
    // At least one known section must be selected, and -1 is the only accepted trailing value.
    if ((sections & 7) == 0 || trailing != -1 || keyword == nullptr || length < 0)
        return NURVO_E_INVALID_ARG;
    size_t keyLength = strnlen(keyword, VpdKeywordField);
    if (keyLength >= static_cast<size_t>(VpdKeywordField))
        return NURVO_E_BUF_TOO_SMALL;
    // A null pointer is accepted for an empty item, since there is nothing to copy.
    if (command == 3 && length > 0 && data == nullptr)
        return NURVO_E_INVALID_BUF;
    // Sections, keyword length, the 16-byte keyword field and the flags take 28 bytes. Read and
    // write add a length word, and write adds its data: a 10-byte item has a payload of 42 with
    // the data from byte 48.
    size_t payload = command == 4 ? 28 : 32 + (command == 3 ? static_cast<size_t>(length) : 0);
    KyProxyRequest request(m_InstanceUuid, m_PortIndex, command, payload, trailing);
    if (!request.Valid())
        return NURVO_E_OUT_OF_MEM;
    request.Put<int32_t>(16, sections & 7);
    request.Put<int32_t>(20, static_cast<int32_t>(keyLength));
    request.PutBytes(24, keyword, keyLength);
    if (command != 2)
        request.Put<int32_t>(40, SwapFlagBits(flags));
    if (command == 3)
    {
        request.Put<int32_t>(44, length);
        request.PutBytes(48, data, static_cast<size_t>(length));
    }
    if (command != 2)
        return Send(KY_IOCTL_CORE_VPD, request, nullptr);

    // A read passes its limit in the word where a write passes the data length. Length 0 stands
    // for 65535, so a caller that gives a buffer with length 0 must provide that much room.
    int maximum = length == 0 ? 65535 : length;
    request.Put<int32_t>(44, maximum);
    KyProxyBuffer reply(4 + static_cast<size_t>(maximum));
    NURVO_RESULT result = Send(KY_IOCTL_CORE_VPD, request, &reply);
    // Separates a reply buffer that could not be allocated here from an out-of-memory result with
    // a valid reply, which is reported as a read error below.
    if (result == NURVO_E_OUT_OF_MEM && !reply.Valid())
        return result;
    // A missing item stays distinguishable for the caller; other failures are merged into
    // NURVO_E_EEPROM_READ.
    if (result != NURVO_OK)
        return result == NURVO_E_NOT_FOUND ? result : NURVO_E_EEPROM_READ;
    int32_t itemLength = reply.Get<int32_t>(0);
    // The length comes from the driver and sets the size of the copy below, so it must fit both
    // the reply and the caller's buffer.
    if (itemLength < 0 || itemLength > maximum)
        return NURVO_E_EEPROM_READ;
    // Only the item's bytes are copied, with no terminator added, so the caller must use the
    // returned length.
    if (buffer != nullptr)
        std::memcpy(buffer, reply.Data() + 4, static_cast<size_t>(itemLength));
    *readLength = itemLength;
    return NURVO_OK;
}

NURVO_RESULT KyProxyCORE_VPD::ReadItem(int sections, const char* keyword, char* buffer, int& length, int trailing)
{
    // length is passed twice: by value as the room available, and by address for the result, which
    // is written only on success.
    return ItemRequest(2, sections, keyword, 0, trailing, nullptr, length, buffer, &length);
}

NURVO_RESULT KyProxyCORE_VPD::WriteItem(int sections, const char* keyword, const char* data, int length, int flags,
                                        int trailing)
{
    // The null result pointer is fine because ItemRequest returns for writes and deletes before it
    // reaches the code that stores a length.
    return ItemRequest(3, sections, keyword, flags, trailing, data, length, nullptr, nullptr);
}

NURVO_RESULT KyProxyCORE_VPD::DeleteItem(int sections, const char* keyword, int flags, int trailing)
{
    return ItemRequest(4, sections, keyword, flags, trailing, nullptr, 0, nullptr, nullptr);
}

NURVO_RESULT KyProxyCORE_VPD::ReadRaw(int section, char* buffer, int start, int count, int trailing)
{
    // Raw access accepts only section 0, a plain number here and not a section set as in the item
    // calls.
    if (section != 0 || trailing != -1 || count < 0)
        return NURVO_E_INVALID_ARG;
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    KyProxyRequest request(m_InstanceUuid, m_PortIndex, 5, 8, trailing);
    if (request.Valid())
    {
        request.Put<int32_t>(16, start);
        request.Put<int32_t>(20, count);
    }
    KyProxyBuffer reply(4 + static_cast<size_t>(count));
    NURVO_RESULT result = Send(KY_IOCTL_CORE_VPD, request, &reply);
    if (result != NURVO_OK)
        return result;
    // The reply starts with the number of bytes read. A partial read counts as a failure and
    // leaves the caller's buffer untouched.
    if (reply.Get<int32_t>(0) != count)
        return NURVO_E_EEPROM_READ;
    std::memcpy(buffer, reply.Data() + 4, static_cast<size_t>(count));
    return NURVO_OK;
}

NURVO_RESULT KyProxyCORE_VPD::WriteRaw(int section, const char* data, int start, int count, int trailing)
{
    if (section != 0 || trailing != -1 || count < 0)
        return NURVO_E_INVALID_ARG;
    if (data == nullptr)
        return NURVO_E_INVALID_BUF;
    // Start and count take 8 bytes and the data follows at byte 24. The range itself is left for
    // the driver to judge.
    KyProxyRequest request(m_InstanceUuid, m_PortIndex, 6, 8 + static_cast<size_t>(count), trailing);
    if (request.Valid())
    {
        request.Put<int32_t>(16, start);
        request.Put<int32_t>(20, count);
        request.PutBytes(24, data, static_cast<size_t>(count));
    }
    return Send(KY_IOCTL_CORE_VPD, request, nullptr);
}
