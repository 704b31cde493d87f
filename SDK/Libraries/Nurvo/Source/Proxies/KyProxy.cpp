/*
 * Builds the driver requests of the block proxies, sends them and unpacks the replies. A
 * word-based call runs from GetWord, SetWords or Query through WordRequest, which lays out the
 * 16-byte header and the payload, to Send, which makes the IoCtl call. Transfer takes a similar
 * way for byte data, with ReadAt and WriteAt on top of it. Exclusive access calls IoCtl directly
 * because it also needs the driver's status word, which Send does not ask for. Allocation failures
 * do not throw: the buffer stays invalid until a check turns that into an error code.
 */
#include "Proxies/KyProxy.h"

#include <algorithm>
#include <new>

//-----------------------------------------------------------------------------
// KyVersion, KyProxyId

int KyVersion::Compare(const KyVersion& other) const
{
    const int mine[4] = {m_Major, m_Minor, m_Micro, m_Build};
    const int theirs[4] = {other.m_Major, other.m_Minor, other.m_Micro, other.m_Build};
    for (int i = 0; i < 4; ++i)
        if (mine[i] != theirs[i])
            return mine[i] < theirs[i] ? -1 : 1;
    return 0;
}

bool KyProxyId::operator<(const KyProxyId& other) const
{
    if (m_Type != other.m_Type)
        return m_Type < other.m_Type;
    // For "SDI" and "SDI2" the three common bytes are equal, so the sizes decide and "SDI" sorts
    // first. Limiting memcmp to the shorter length keeps it inside both strings.
    size_t common = std::min(m_Role.size(), other.m_Role.size());
    int order = std::memcmp(m_Role.data(), other.m_Role.data(), common);
    if (order != 0)
        return order < 0;
    return m_Role.size() < other.m_Role.size();
}

//-----------------------------------------------------------------------------
// Buffers

KyProxyBuffer::KyProxyBuffer(size_t size) : m_Size(size)
{
    // The trailing parentheses zero the bytes, so fields that are not filled in read as 0. Size 0
    // leaves a null pointer, which Valid() still accepts.
    if (size > 0)
        m_pData = new (std::nothrow) unsigned char[size]();
}

KyProxyBuffer::~KyProxyBuffer()
{
    // A moved-from buffer holds null here, so the bytes are freed once, by the buffer that took
    // them over.
    delete[] m_pData;
}

void KyProxyBuffer::PutBytes(size_t offset, const void* data, size_t size)
{
    // memcpy must not be given a null pointer even for zero bytes. The caller has to size the
    // buffer for offset plus size.
    if (size > 0)
        std::memcpy(m_pData + offset, data, size);
}

void KyProxyBuffer::PutName(size_t offset, const char* name, size_t fieldSize)
{
    // One byte is kept back for the terminator: in a field of 50 a 60-character name is cut to 49
    // bytes plus the NUL. The field size must be at least 1.
    size_t length = strnlen(name, fieldSize - 1);
    std::memcpy(m_pData + offset, name, length);
    m_pData[offset + length] = 0;
}

KyProxyRequest::KyProxyRequest(int uuid, int port, int command, size_t payload, int qualifier)
    : KyProxyBuffer(KY_REQUEST_HEADER_SIZE + payload)
{
    // The header cannot be written without memory. The object stays invalid, and callers test
    // Valid() before using its data.
    if (!Valid())
        return;
    Put<int32_t>(0, uuid);
    Put<int32_t>(4, port);
    Put<int32_t>(8, command);
    Put<int32_t>(12, qualifier);
}

//-----------------------------------------------------------------------------
// KyProxy

KyProxy::KyProxy(IXpDriver* driver, KyProxyType type, const std::string& role, int port, int uuid)
    : m_pDriver(driver), m_ProxyType(type), m_Role(role), m_PortIndex(port), m_InstanceUuid(uuid)
{
}

KyProxy::~KyProxy() {}

void KyProxy::CopyIdentity(const KyProxy& other)
{
    // Only the driver pointer is copied, not the driver object, so both proxies then address the
    // same block instance through the same driver.
    m_pDriver = other.m_pDriver;
    m_ProxyType = other.m_ProxyType;
    m_Role = other.m_Role;
    m_PortIndex = other.m_PortIndex;
    m_InstanceUuid = other.m_InstanceUuid;
}

NURVO_RESULT KyProxy::ExclusiveAccess(KyExclAccessCmd cmd)
{
    return ExclusiveAccess(m_pDriver, m_InstanceUuid, m_PortIndex, cmd);
}

NURVO_RESULT KyProxy::ExclusiveAccess(IXpDriver* driver, int uuid, int port, KyExclAccessCmd cmd)
{
    if (driver == nullptr)
        return NURVO_E_DEV_DRIVER;
    if (cmd < KY_EXCL_ACCESS_ACQUIRE || cmd > KY_EXCL_ACCESS_CHECK)
        return NURVO_E_NOT_SUPPORTED;
    KyProxyRequest request(uuid, port, static_cast<int>(cmd) - 1, 0);
    if (!request.Valid())
        return NURVO_E_OUT_OF_MEM;
    unsigned status = 0;
    NURVO_RESULT result = driver->IoCtl(KY_IOCTL_EXCL_ACCESS, request.Data(), request.Size(), nullptr, nullptr,
                                        &status);
    // A release hands back the driver's result as it is; the in-use translation below serves the
    // other three commands.
    if (cmd == KY_EXCL_ACCESS_RELEASE)
        return result;
    // The driver's in-use status (65546), whatever the general mapping says.
    if (result >= 0x1000u && result != NURVO_E_COMMUNICATION && status == 65546u)
        return NURVO_E_IN_USE;
    return result;
}

NURVO_RESULT KyProxy::Send(unsigned code, KyProxyBuffer& request, KyProxyBuffer* reply) const
{
    if (m_pDriver == nullptr)
        return NURVO_E_DEV_DRIVER;
    // A failed allocation has a null pointer but a non-zero size, so it must be caught before
    // IoCtl gets the two.
    if (!request.Valid() || (reply != nullptr && !reply->Valid()))
        return NURVO_E_OUT_OF_MEM;
    // The size goes in as the room available; what the driver writes back to this local is not
    // passed on. Reply bytes it leaves alone stay 0 from the allocation.
    unsigned replySize = reply != nullptr ? reply->Size() : 0;
    return m_pDriver->IoCtl(code, request.Data(), request.Size(), reply != nullptr ? reply->Data() : nullptr,
                            reply != nullptr ? &replySize : nullptr, nullptr);
}

namespace {

// Two words give a 24-byte request with the words at bytes 16 and 20. With count 0 the words
// pointer is not read and may be null.
KyProxyRequest WordRequest(int uuid, int port, int command, const int32_t* words, size_t count)
{
    KyProxyRequest request(uuid, port, command, 4 * count);
    if (request.Valid())
        for (size_t i = 0; i < count; ++i)
            request.Put<int32_t>(KY_REQUEST_HEADER_SIZE + 4 * i, words[i]);
    return request;
}

} // namespace

NURVO_RESULT KyProxy::Query(unsigned code, int command, const int32_t* words, size_t count,
                            KyProxyBuffer& reply) const
{
    KyProxyRequest request = WordRequest(m_InstanceUuid, m_PortIndex, command, words, count);
    return Send(code, request, &reply);
}

NURVO_RESULT KyProxy::GetWord(unsigned code, int command, int32_t& value) const
{
    KyProxyBuffer reply(4);
    NURVO_RESULT result = Query(code, command, nullptr, 0, reply);
    if (result == NURVO_OK)
        value = reply.Get<int32_t>(0);
    return result;
}

NURVO_RESULT KyProxy::GetWord(unsigned code, int command, int32_t& value, int32_t argument) const
{
    KyProxyBuffer reply(4);
    NURVO_RESULT result = Query(code, command, &argument, 1, reply);
    if (result == NURVO_OK)
        value = reply.Get<int32_t>(0);
    return result;
}

NURVO_RESULT KyProxy::SetWords(unsigned code, int command, const int32_t* words, size_t count) const
{
    KyProxyRequest request = WordRequest(m_InstanceUuid, m_PortIndex, command, words, count);
    return Send(code, request, nullptr);
}

NURVO_RESULT KyProxy::SetOpMode(unsigned code, int command, KyOperationalMode mode, bool withStandby) const
{
    // Standby passes only where withStandby is set; a refused mode sends no request.
    if (mode != KY_OPMODE_IDLE && mode != KY_OPMODE_RUN && !(withStandby && mode == KY_OPMODE_STANDBY))
        return NURVO_E_INVALID_ARG;
    return SetWord(code, command, mode);
}

NURVO_RESULT KyProxy::GetOpMode(unsigned code, int command, KyOperationalMode& mode, bool withStandby) const
{
    int32_t value = 0;
    NURVO_RESULT result = GetWord(code, command, value);
    if (result != NURVO_OK)
        return result;
    // A standby reply from a block without that mode counts as a driver error and leaves the
    // caller's mode unchanged.
    if (value != KY_OPMODE_IDLE && value != KY_OPMODE_RUN && !(withStandby && value == KY_OPMODE_STANDBY))
        return NURVO_E_DEV_DRIVER;
    mode = static_cast<KyOperationalMode>(value);
    return NURVO_OK;
}

NURVO_RESULT KyProxy::Transfer(unsigned code, int command, const int32_t* words, size_t numWords,
                               const void* data, int dataLength, int maxRead, void* buffer, int* read) const
{
    // This has to precede the cast to size_t, which would turn -1 into a huge size.
    if (dataLength < 0)
        return NURVO_E_INVALID_ARG;
    size_t fixed = 4 * numWords;
    KyProxyRequest request = NewRequest(command, fixed + static_cast<size_t>(dataLength));
    if (!request.Valid())
        return NURVO_E_OUT_OF_MEM;
    for (size_t i = 0; i < numWords; ++i)
        request.Put<int32_t>(KY_REQUEST_HEADER_SIZE + 4 * i, words[i]);
    if (dataLength > 0)
        request.PutBytes(KY_REQUEST_HEADER_SIZE + fixed, data, static_cast<size_t>(dataLength));
    // A negative maxRead means that no reply is expected; 0 still asks for one, holding just the
    // count.
    if (maxRead < 0)
        return Send(code, request, nullptr);

    KyProxyBuffer reply(4 + static_cast<size_t>(maxRead));
    NURVO_RESULT result = Send(code, request, &reply);
    if (result != NURVO_OK)
        return result;
    int32_t count = reply.Get<int32_t>(0);
    // Checked before the copy, because the caller's buffer holds maxRead bytes and no more.
    if (count > maxRead)
        return NURVO_E_OUTBUF_TOO_SMALL;
    // A negative count from the block is a driver fault, not "nothing read".
    if (count < 0)
        return NURVO_E_DEV_DRIVER;
    if (count > 0)
        std::memcpy(buffer, reply.Data() + 4, static_cast<size_t>(count));
    if (read != nullptr)
        *read = count;
    return NURVO_OK;
}

NURVO_RESULT KyProxy::ReadAt(unsigned code, int command, unsigned char* buffer, int start, int length,
                             int& read) const
{
    // The length becomes Transfer's maxRead, where a negative value would mean "no reply" instead
    // of an error.
    if (length < 0)
        return NURVO_E_INVALID_ARG;
    if (buffer == nullptr && length > 0)
        return NURVO_E_INVALID_BUF;
    const int32_t words[2] = {start, length};
    return Transfer(code, command, words, 2, nullptr, 0, length, buffer, &read);
}

NURVO_RESULT KyProxy::WriteAt(unsigned code, int command, const unsigned char* data, int start, int length) const
{
    // Null data is accepted for length 0. A negative length is refused by Transfer, where it
    // arrives as dataLength.
    if (data == nullptr && length > 0)
        return NURVO_E_INVALID_BUF;
    const int32_t words[2] = {start, length};
    return Transfer(code, command, words, 2, data, length, -1, nullptr, nullptr);
}
