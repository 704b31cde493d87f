// Requests of the classic driver for the emulation tests, sent through the
// library's driver access exactly as the hardware layer sends them.
#ifndef NURVO_EMULATION_TESTS_ORBTESTREQUESTS_H
#define NURVO_EMULATION_TESTS_ORBTESTREQUESTS_H

#include "Hal/OrbIoctl.h"
#include "Xp/Xp.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The caller gets the open driver or null. The optional result receives the code of Open in both
// cases, which lets a test check why an open was refused.
inline std::unique_ptr<IXpDriver> OpenOrb(unsigned index, NURVO_RESULT* result = nullptr)
{
    std::unique_ptr<IXpDriver> driver(Xp::Instance()->NewDriver(&_XpDriverIf::Orb));
    NURVO_RESULT opened = driver->Open(index, false, true, nullptr, nullptr);
    if (result != nullptr)
        *result = opened;
    return opened == NURVO_OK ? std::move(driver) : nullptr;
}

// Both structures travel as raw bytes, so they must have the exact layout of the request. The size
// variable tells the driver the room in the reply; the length it may hand back is not passed on.
// The const_cast is there because IoCtl takes a non-const input pointer.
template <class In, class Out>
NURVO_RESULT OrbRequest(IXpDriver& driver, unsigned code, const In& in, Out& out, unsigned* osError = nullptr)
{
    unsigned size = sizeof(Out);
    return driver.IoCtl(code, const_cast<In*>(&in), sizeof(In), &out, &size, osError);
}

template <class In>
NURVO_RESULT OrbSend(IXpDriver& driver, unsigned code, const In& in)
{
    return driver.IoCtl(code, const_cast<In*>(&in), sizeof(In), nullptr, nullptr, nullptr);
}

template <class Out>
NURVO_RESULT OrbGet(IXpDriver& driver, unsigned code, Out& out)
{
    unsigned size = sizeof(Out);
    return driver.IoCtl(code, nullptr, 0, &out, &size, nullptr);
}

// The structure starts zeroed and the copy stops one byte short of the name field, so the name
// stays terminated even when it is too long and gets cut.
inline _OrbIoctlGetPropertyInput PropertyInput(const char* name, int port, int type = -1, int sub = 0)
{
    _OrbIoctlGetPropertyInput input = {};
    input.m_TypeNumber = type;
    input.m_SubDvc = sub;
    input.m_Filter[2] = -1;
    input.m_PortIndex = port;
    std::strncpy(input.m_Name, name, sizeof(input.m_Name) - 1);
    input.m_LibVersion[0] = ORB_IOCTL_LIB_VERSION_MAJOR;
    input.m_LibVersion[1] = ORB_IOCTL_LIB_VERSION_MINOR;
    return input;
}

// The value is written on success alone; after a failure the caller's variable is unchanged.
inline NURVO_RESULT OrbProperty(IXpDriver& driver, const char* name, int port, uint64_t& value, int type = -1,
                                int sub = 0)
{
    _OrbIoctlGetPropertyOutput output = {};
    NURVO_RESULT result = OrbRequest(driver, ORB_IOCTL_GET_PROPERTY, PropertyInput(name, port, type, sub), output);
    if (result == NURVO_OK)
        value = output.m_Value;
    return result;
}

inline NURVO_RESULT OrbStrProperty(IXpDriver& driver, const char* name, int port, std::string& value)
{
    _OrbIoctlGetStrPropertyOutput output = {};
    NURVO_RESULT result = OrbRequest(driver, ORB_IOCTL_GET_STR_PROPERTY, PropertyInput(name, port), output);
    if (result == NURVO_OK)
        value = output.m_Str;
    return result;
}

using OrbTable = std::vector<std::pair<uint64_t, uint64_t>>;

// A table read with room for `max` entries; count is the driver's count.
inline NURVO_RESULT OrbGetTable(IXpDriver& driver, const char* name, int port, int type, int sub, unsigned max,
                                uint32_t& count, OrbTable& entries)
{
    _OrbIoctlGetTableInput input = {};
    input.m_TypeNumber = type;
    input.m_SubDvc = sub;
    input.m_PortIndex = port;
    std::strncpy(input.m_Name, name, sizeof(input.m_Name) - 1);
    input.m_MaxNumEntries = max;
    // The reply is an 8-byte head, whose first four bytes are the count, followed by the entries.
    // The 0xEE fill keeps bytes that the driver did not write from passing for zeros.
    std::vector<unsigned char> output(8 + ORB_TABLE_ENTRY_SIZE * max, 0xEE);
    unsigned size = static_cast<unsigned>(output.size());
    NURVO_RESULT result = driver.IoCtl(ORB_IOCTL_GET_TABLE, &input, sizeof(input), output.data(), &size, nullptr);
    entries.clear();
    if (result != NURVO_OK)
        return result;
    std::memcpy(&count, output.data(), 4);
    // The count may exceed the room, so both limits are needed: a count of 10 with room for 4
    // yields 4 entries while count still reports 10. After a failure the entries are empty and
    // count is unchanged.
    for (unsigned i = 0; i < count && i < max; ++i)
    {
        uint64_t words[2];
        std::memcpy(words, &output[8 + ORB_TABLE_ENTRY_SIZE * i], sizeof(words));
        entries.emplace_back(words[0], words[1]);
    }
    return result;
}

// One exclusive-access request of a family (general command 1, encoder/
// decoder command 0, programming interface command 0).
inline NURVO_RESULT OrbExclusive(IXpDriver& driver, unsigned code, int index, uint32_t sub)
{
    uint32_t command = code == ORB_IOCTL_GEN_CMD ? ORB_GEN_CMD_EXCL_ACCESS : 0;
    _OrbIoctlExclAccessInput input = {{command, index}, sub};
    return OrbSend(driver, code, input);
}

#endif // NURVO_EMULATION_TESTS_ORBTESTREQUESTS_H
