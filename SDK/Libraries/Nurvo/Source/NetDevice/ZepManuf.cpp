/*
 * Turns method calls into single calls on m_Rpc for one device, once AttachToIpAddr has named it
 * by address. Attaching yields a device id, which later requests carry until Detach drops the
 * attached mark. The request methods share one path: a macro checks the mark, makes the call and
 * lets Outcome choose between the device's result and the communication error. No lock is taken
 * here, so threads that share an object must order their own calls.
 */
#include "NetDevice/ZepManuf.h"

#include <cstdio>

namespace {

// The manufacturing and debug ports' TCP port.
constexpr int ServicePort = 8001;

} // namespace

// Returns from the calling method on both paths, so nothing placed after it would run. The
// argument names result, the local declared in here, which is why the call has to be expanded as
// text.
#define ZEP_MANUF_CALL(call)                                                                      \
    do                                                                                            \
    {                                                                                             \
        if (!m_Attached)                                                                          \
            return NURVO_E_NOT_ATTACHED;                                                          \
        uint32_t result = NURVO_E_COMMUNICATION;                                                  \
        const int rpc = (call);                                                                   \
        return Outcome(rpc, result);                                                              \
    } while (0)

ZepManuf::ZepManuf() = default;

ZepManuf::~ZepManuf()
{
    // A virtual call from a destructor stays in this class, so a subclass's own Detach is not
    // reached. The result is dropped.
    Detach();
}

// The result comes by reference because Detach writes the call and the result as arguments of one
// expression; a copy could be taken before the call had filled it.
NURVO_RESULT ZepManuf::Outcome(int call, const uint32_t& result)
{
    return call != 0 ? NURVO_E_COMMUNICATION : result;
}

NURVO_RESULT ZepManuf::AttachToIpAddr(const unsigned char ip[4])
{
    if (m_Attached)
        return NURVO_E_ATTACHED;
    std::snprintf(m_Endpoint, sizeof(m_Endpoint), "http://%d.%d.%d.%d:%d", ip[0], ip[1], ip[2],
                  ip[3], ServicePort);
    // The text sits in a member, so it outlives this method and stays valid for later calls.
    m_Rpc.SetEndpoint(m_Endpoint);
    const uint32_t key = static_cast<uint32_t>(ip[0]) | (static_cast<uint32_t>(ip[1]) << 8)
                       | (static_cast<uint32_t>(ip[2]) << 16) | (static_cast<uint32_t>(ip[3]) << 24);
    uint32_t result = NURVO_E_COMMUNICATION;
    uint32_t deviceId = 0;
    const int code = m_Rpc.Attach(key, result, deviceId);
    if (code != 0)
        return NURVO_E_COMMUNICATION;
    // A result of 1 also attaches and is handed back unchanged, so a caller that tests for
    // NURVO_OK alone would miss it.
    if (result == NURVO_OK || result == 1)
    {
        m_Attached = true;
        m_DeviceId = deviceId;
    }
    return result;
}

NURVO_RESULT ZepManuf::Detach()
{
    if (!m_Attached)
        return NURVO_OK;
    // Cleared before the call, so a second Detach sends nothing even if this one fails.
    m_Attached = false;
    uint32_t result = NURVO_E_COMMUNICATION;
    return Outcome(m_Rpc.Detach(m_DeviceId, result), result);
}

NURVO_RESULT ZepManuf::ExecuteTest(uint32_t command, uint32_t argument, uint32_t flags,
                                   uint32_t& code)
{
    ZEP_MANUF_CALL(m_Rpc.ExecuteTest(m_DeviceId, command, argument, flags, result, code));
}

NURVO_RESULT ZepManuf::GetApplication(uint32_t& application)
{
    ZEP_MANUF_CALL(m_Rpc.GetApplication(m_DeviceId, result, application));
}

NURVO_RESULT ZepManuf::SetApplication(uint32_t application, uint32_t flags)
{
    ZEP_MANUF_CALL(m_Rpc.SetApplication(m_DeviceId, application, flags, result));
}

NURVO_RESULT ZepManuf::UploadFirmware(const uint8_t* data, uint32_t length, uint32_t flags,
                                      uint32_t& progress)
{
    ZEP_MANUF_CALL(m_Rpc.UploadFirmware(m_DeviceId, data, length, flags, 0, result, progress));
}

NURVO_RESULT ZepManuf::VpdDelete(uint32_t section, const char* keyword)
{
    ZEP_MANUF_CALL(m_Rpc.VpdDelete(m_DeviceId, section, 0, keyword, 0, result));
}

NURVO_RESULT ZepManuf::VpdRead(uint32_t section, const char* keyword, char* buffer, int& length)
{
    ZEP_MANUF_CALL(m_Rpc.VpdRead(m_DeviceId, section, 0, keyword, result, buffer, length));
}

NURVO_RESULT ZepManuf::VpdWrite(uint32_t section, const char* keyword, const char* data,
                                int length)
{
    ZEP_MANUF_CALL(m_Rpc.VpdWrite(m_DeviceId, section, 0, keyword, data, length, 0, result));
}

NURVO_RESULT ZepManuf::VpdReadRaw(uint32_t section, uint32_t offset, uint8_t* buffer, int& length)
{
    ZEP_MANUF_CALL(m_Rpc.VpdReadRaw(m_DeviceId, section, 0, offset, result, buffer, length));
}

NURVO_RESULT ZepManuf::VpdWriteRaw(uint32_t section, uint32_t offset, const uint8_t* data,
                                   int length)
{
    ZEP_MANUF_CALL(m_Rpc.VpdWriteRaw(m_DeviceId, section, 0, offset, data, length, 0, result));
}
