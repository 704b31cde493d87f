/*
 * Runs one network pipe over a ring buffer that host and device share. AttachPipe obtains the pipe
 * id that PipeRequest puts into the requests, and AllocateSharedBuffer hands the ring to the
 * device and caches the pipe's direction. From then on each side moves one offset: the host reads
 * on a receive pipe and writes on a transmit pipe, and the device moves the other one. GetLoad and
 * FreeOf derive the fill level from m_HostOffset and a freshly queried device offset, and the
 * pointer, Seek and Write calls build on them. The order is attach, allocate, run, then release
 * and detach.
 */
#include "Proxies/KyPalPipe_Nw.h"
#include "Proxies/KyPalCDMAC.h"

#include "Util/Utility.h"
#include "Xp/XpUtil.h"


#include <algorithm>
#include <cstring>

namespace {

constexpr int PageSize = 4096;

// A receive pipe works with CMD_SET_READ and CMD_GET_WRITE, a transmit pipe with CMD_SET_WRITE and
// CMD_GET_READ, since the host sets its own offset and asks for the device's.
enum PipeCommand : int
{
    CMD_ALLOCATE = 0,
    CMD_RELEASE = 2,
    CMD_PROPERTIES = 3,
    CMD_STATUS = 4,
    CMD_FLUSH = 5,
    CMD_OPMODE = 6,
    CMD_SET_READ = 7,
    CMD_GET_WRITE = 8,
    CMD_SET_WRITE = 9,
    CMD_GET_READ = 10,
    CMD_REGISTER = 11,
    CMD_DEREGISTER = 12,
    CMD_IP_FILTER = 13,
};

// Pipe kinds on the wire: 3-6, none -1.
int32_t PipeCode(KyPalPipe_Nw::PipeType type)
{
    // PIPE_RX_0 (0) becomes 3 and PIPE_TX_3 (3) becomes 6; GetProperties applies the reverse.
    return type == KyPalPipe_Nw::PIPE_NONE ? -1 : 3 + static_cast<int32_t>(type);
}

} // namespace

KyPalPipe_Nw::~KyPalPipe_Nw()
{
    // The device is idled first so that it is no longer running on the ring when the memory goes
    // away.
    if (m_Attached)
        SetOperationalMode(KY_OPMODE_IDLE);
    if (m_pBuffer != nullptr)
        ReleaseSharedBuffer();
    if (m_Attached)
        DetachPipe();
    // ReleaseSharedBuffer returns early on a detached pipe, so a buffer still held after
    // DetachPipe is freed here. After a normal release the pointer is null and this does nothing.
    FreeSharedBuffer();
}

void KyPalPipe_Nw::FreeSharedBuffer()
{
    if (m_pBuffer == nullptr)
        return;
    // The pages go back to the heap: children inherit them again.
    XpUtil::SetInheritedByChildren(m_pBuffer, static_cast<size_t>(m_BufSize), true);
    Utility::FreeAligned(m_pBuffer);
    m_pBuffer = nullptr;
}

KyProxyRequest KyPalPipe_Nw::PipeRequest(int command, size_t payload) const
{
    return KyProxyRequest(static_cast<int>(m_PipeId), m_PortIndex, command, payload);
}

NURVO_RESULT KyPalPipe_Nw::SendPipe(KyProxyRequest& request, KyProxyBuffer* reply) const
{
    return Send(KY_IOCTL_NW_PIPE_OP, request, reply);
}

NURVO_RESULT KyPalPipe_Nw::PipeWord(int command, unsigned& value) const
{
    KyProxyRequest request = PipeRequest(command, 0);
    KyProxyBuffer reply(4);
    NURVO_RESULT result = SendPipe(request, &reply);
    if (result == NURVO_OK)
        value = reply.Get<uint32_t>(0);
    return result;
}

NURVO_RESULT KyPalPipe_Nw::PipeSet(int command, int32_t value) const
{
    KyProxyRequest request = PipeRequest(command, 4);
    if (request.Valid())
        request.Put<int32_t>(16, value);
    return SendPipe(request, nullptr);
}

NURVO_RESULT KyPalPipe_Nw::OpenOnPort(KyAf& af, KyProxyCORE* core, int port, PipeType first, PipeType second,
                                      KyPalPipe_Nw*& pipe, KyProxyNw*& nw)
{
    // Each step runs only if the one before succeeded. pipe and nw can already be set when
    // AttachPipe fails, so the caller has to go by the result and not by the pointers.
    NURVO_RESULT result = af.Init(KY_AF_NW, core, port);
    if (result == NURVO_OK)
        result = af.GetPal(pipe);
    if (result == NURVO_OK)
        result = af.GetProxy(nw);
    if (result == NURVO_OK)
        result = pipe->AttachPipe(first, second);
    return result;
}

NURVO_RESULT KyPalPipe_Nw::AttachPipe(PipeType first, PipeType second)
{
    if (m_Attached)
        return NURVO_E_ATTACHED;
    // The first kind must be a real one, while the second may be PIPE_NONE, which goes out as -1.
    if (first < PIPE_RX_0 || first > PIPE_TX_3 || second < PIPE_RX_0 || second > PIPE_NONE)
        return NURVO_E_INVALID_ARG;
    unsigned id = 0;
    NURVO_RESULT result = OpenPipe(PipeCode(first), PipeCode(second), id);
    if (result == NURVO_OK)
    {
        m_PipeId = id;
        m_Attached = true;
    }
    return result;
}

NURVO_RESULT KyPalPipe_Nw::DetachPipe()
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    NURVO_RESULT result = ClosePipe(m_PipeId);
    // If closing fails the pipe stays attached, so DetachPipe can be called again and the
    // destructor tries once more.
    if (result == NURVO_OK)
        m_Attached = false;
    return result;
}

NURVO_RESULT KyPalPipe_Nw::AllocateSharedBuffer(int size, unsigned char** buffer, int& bufSize, int& maxLoad,
                                                int extra)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    if (size <= 0 || extra < 0)
        return NURVO_E_INVALID_ARG;
    if (m_pBuffer != nullptr)
        return NURVO_E_INIT_ERROR;
    // The pipe must be idle before its ring is set up; a failure here ends the call before
    // anything has been allocated.
    NURVO_RESULT result = SetOperationalMode(KY_OPMODE_IDLE);
    if (result != NURVO_OK)
        return result;
    PipeProperties properties;
    result = GetProperties(properties);
    if (result != NURVO_OK)
        return result;
    m_HostOffset = 0;
    // Receives() and Transmits() read this copy. Until it is filled both are false, so
    // SetReadOffset and SetWriteOffset return NURVO_E_INVALID_MODE.
    m_Capabilities = properties.m_Capabilities;
    // The granularity counts pages. Raising it to at least 1 keeps the next line from dividing by
    // zero, and 64 bits keep the rounding from overflowing.
    const int64_t granule = static_cast<int64_t>(std::max(properties.m_Granularity, 1)) * PageSize;
    // Rounds up to whole granules: with a granularity of 16 pages a granule is 65536 bytes, and a
    // size of 100000 becomes 131072.
    const int64_t total = (size + granule - 1) / granule * granule;
    // 0x7FFFF000 is the last page boundary that fits an int, so the casts and the sum with extra
    // below cannot overflow.
    if (total + extra > 0x7FFFF000)
        return NURVO_E_OUT_OF_MEM;
    m_BufSize = static_cast<int>(total);
    // The reserve comes in bits: 1024 bits take 128 bytes off the usable load.
    m_MaxLoad = m_BufSize - properties.m_Reserve / 8;
    // The extra bytes lie behind the ring for the caller's use; the device is told only m_BufSize,
    // and offsets wrap there.
    m_pBuffer = static_cast<unsigned char*>(Utility::MallocAligned(PageSize, m_BufSize + extra));
    if (m_pBuffer == nullptr)
        return NURVO_E_OUT_OF_MEM;
    KyProxyRequest request = PipeRequest(CMD_ALLOCATE, 16);
    if (request.Valid())
    {
        // The address travels as 64 bits whatever the pointer size of the process, so the size
        // field stays at byte 24.
        request.Put<uint64_t>(16, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m_pBuffer)));
        request.Put<int32_t>(24, m_BufSize);
    }
    KyProxyBuffer reply(4);
    result = SendPipe(request, &reply);
    if (result != NURVO_OK)
    {
        // Freed directly and not through FreeSharedBuffer, because the pages have not yet been
        // taken out of inheritance at this point.
        Utility::FreeAligned(m_pBuffer);
        m_pBuffer = nullptr;
        return result;
    }
    if (buffer != nullptr)
        *buffer = m_pBuffer;
    bufSize = m_BufSize;
    maxLoad = m_MaxLoad;
    // Child processes do not inherit the ring while the device uses it; FreeSharedBuffer turns
    // this back before freeing.
    XpUtil::SetInheritedByChildren(m_pBuffer, static_cast<size_t>(m_BufSize), false);
    return NURVO_OK;
}

NURVO_RESULT KyPalPipe_Nw::AllocateSharedBuffer(int size, int& bufSize)
{
    int maxLoad = 0;
    return AllocateSharedBuffer(size, nullptr, bufSize, maxLoad, 0);
}

NURVO_RESULT KyPalPipe_Nw::ReleaseSharedBuffer()
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    if (m_pBuffer == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    KyProxyRequest request = PipeRequest(CMD_RELEASE, 0);
    NURVO_RESULT result = SendPipe(request, nullptr);
    FreeSharedBuffer();
    return result;
}

NURVO_RESULT KyPalPipe_Nw::GetProperties(PipeProperties& properties)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    KyProxyRequest request = PipeRequest(CMD_PROPERTIES, 0);
    KyProxyBuffer reply(16);
    NURVO_RESULT result = SendPipe(request, &reply);
    if (result != NURVO_OK)
        return result;
    properties.m_Capabilities = reply.Get<int32_t>(0) & (0x3F | 0x100);
    properties.m_Granularity = reply.Get<int32_t>(4);
    properties.m_Reserve = reply.Get<int32_t>(8);
    const int32_t code = reply.Get<int32_t>(12);
    // Codes outside 3 to 6 become PIPE_NONE, so an unknown kind cannot end up as an invalid enum
    // value.
    properties.m_PipeType = code >= 3 && code <= 6 ? static_cast<PipeType>(code - 3) : PIPE_NONE;
    return NURVO_OK;
}

NURVO_RESULT KyPalPipe_Nw::GetStatus(KyOperationalStatus& status, PipeStatusFlags& flags, PipeErrorFlags& errors)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    KyProxyRequest request = PipeRequest(CMD_STATUS, 0);
    KyProxyBuffer reply(12);
    NURVO_RESULT result = SendPipe(request, &reply);
    if (result != NURVO_OK)
        return result;
    const int32_t value = reply.Get<int32_t>(0);
    // Checked before the cast and before the outputs are written, so a bad status leaves the
    // caller's variables alone.
    if (value < 0 || value > 3)
        return NURVO_E_DEV_DRIVER;
    status = static_cast<KyOperationalStatus>(value);
    flags = reply.Get<int32_t>(4) & 3;
    errors = reply.Get<int32_t>(8) & (0x7 | 0x80 | 0x100);
    return NURVO_OK;
}

NURVO_RESULT KyPalPipe_Nw::DeviceOffset(unsigned& offset) const
{
    NURVO_RESULT result = PipeWord(Receives() ? CMD_GET_WRITE : CMD_GET_READ, offset);
    // An offset at or past the end of the ring would make the load and free arithmetic
    // meaningless, so it is reported as a driver error. Without a ring m_BufSize is 0 and there is
    // nothing to compare with.
    if (result == NURVO_OK && m_BufSize > 0 && offset >= static_cast<unsigned>(m_BufSize))
        return NURVO_E_DEV_DRIVER;
    return result;
}

NURVO_RESULT KyPalPipe_Nw::GetReadOffset(unsigned& offset)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    // On a receive pipe the host moves the read offset, so the local copy is the answer and no
    // request is needed.
    if (Receives())
    {
        offset = m_HostOffset;
        return NURVO_OK;
    }
    return PipeWord(CMD_GET_READ, offset);
}

NURVO_RESULT KyPalPipe_Nw::GetWriteOffset(unsigned& offset)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    if (!Receives())
    {
        offset = m_HostOffset;
        return NURVO_OK;
    }
    return PipeWord(CMD_GET_WRITE, offset);
}

NURVO_RESULT KyPalPipe_Nw::SetReadOffset(unsigned offset)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    if (!Receives())
        return NURVO_E_INVALID_MODE;
    NURVO_RESULT result = PipeSet(CMD_SET_READ, static_cast<int32_t>(offset));
    // The local copy follows only after the device took the offset, so a failed request leaves
    // both sides with the old position.
    if (result == NURVO_OK)
        m_HostOffset = offset;
    return result;
}

NURVO_RESULT KyPalPipe_Nw::SetWriteOffset(unsigned offset)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    if (!Transmits())
        return NURVO_E_INVALID_MODE;
    NURVO_RESULT result = PipeSet(CMD_SET_WRITE, static_cast<int32_t>(offset));
    if (result == NURVO_OK)
        m_HostOffset = offset;
    return result;
}

NURVO_RESULT KyPalPipe_Nw::GetLoad(int& load)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    if (m_pBuffer == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    unsigned device = 0;
    NURVO_RESULT result = DeviceOffset(device);
    if (result != NURVO_OK)
        return result;
    const unsigned size = static_cast<unsigned>(m_BufSize);
    // Adding size keeps the unsigned difference from going below zero. With a ring of 65536, a
    // receive pipe's host offset of 65000 and device offset of 100 give a load of 636. For
    // transmit the roles swap: the load is what the device has yet to read. Equal offsets mean
    // empty.
    load = static_cast<int>(Receives() ? (size + device - m_HostOffset) % size : (size + m_HostOffset - device) % size);
    return NURVO_OK;
}

const unsigned char* KyPalPipe_Nw::GetRxReadPointer(int& load, int& contiguous)
{
    contiguous = 0;
    int value = 0;
    if (GetLoad(value) != NURVO_OK)
        return nullptr;
    load = value;
    // Stops at the end of the ring: of 636 bytes at offset 65000, 536 are contiguous and the other
    // 100 start at the beginning of the buffer.
    contiguous = std::min(value, m_BufSize - static_cast<int>(m_HostOffset));
    return m_pBuffer + m_HostOffset;
}

const unsigned char* KyPalPipe_Nw::GetRxReadPointer(int& load)
{
    int contiguous = 0;
    return GetRxReadPointer(load, contiguous);
}

const unsigned char* KyPalPipe_Nw::GetRxReadPointer()
{
    int load = 0;
    return GetRxReadPointer(load);
}

NURVO_RESULT KyPalPipe_Nw::FreeOf(unsigned& free)
{
    if (m_pBuffer == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    unsigned device = 0;
    NURVO_RESULT result = DeviceOffset(device);
    if (result != NURVO_OK)
        return result;
    // Without the gap a full ring would have equal offsets and look empty. In a ring of 65536,
    // offsets both at 0 give 65532 free bytes, while host 65532 and device 0 give 0. Doubling the
    // size keeps the unsigned value from going below zero.
    const unsigned size = static_cast<unsigned>(m_BufSize);
    // At least 4 bytes stay between the host and the device.
    free = (2 * size + device - m_HostOffset - 4) % size;
    return NURVO_OK;
}

unsigned char* KyPalPipe_Nw::GetTxWritePointer(int& free, int& contiguous)
{
    free = 0;
    contiguous = 0;
    if (!m_Attached)
        return nullptr;
    unsigned room = 0;
    if (FreeOf(room) != NURVO_OK)
        return nullptr;
    free = static_cast<int>(room);
    contiguous = std::min(free, m_BufSize - static_cast<int>(m_HostOffset));
    // A full ring still returns a pointer, with free and contiguous at 0; null stands for an
    // error.
    return m_pBuffer + m_HostOffset;
}

NURVO_RESULT KyPalPipe_Nw::Seek(int step)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    if (m_pBuffer == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    unsigned limit = 0;
    NURVO_RESULT result;
    // Receiving, a step gives read bytes back to the device and is bounded by the load.
    // Transmitting, it hands over bytes placed at GetTxWritePointer and is bounded by the free
    // space.
    if (Receives())
    {
        int load = 0;
        result = GetLoad(load);
        limit = static_cast<unsigned>(load);
    }
    else
        result = FreeOf(limit);
    if (result != NURVO_OK)
        return result;
    // Passing the device would hand out stale data as new.
    if (step < 0 || static_cast<unsigned>(step) > limit)
        return NURVO_E_INVALID_SIZE;
    const unsigned offset = (m_HostOffset + static_cast<unsigned>(step)) % static_cast<unsigned>(m_BufSize);
    return Receives() ? SetReadOffset(offset) : SetWriteOffset(offset);
}

NURVO_RESULT KyPalPipe_Nw::Write(const unsigned char* data, int n)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    if (!Transmits())
        return NURVO_E_INVALID_MODE;
    unsigned free = 0;
    NURVO_RESULT result = FreeOf(free);
    if (result != NURVO_OK)
        return result;
    // Takes all n bytes or none. Whole 32-bit words are required, in step with the 4-byte gap that
    // FreeOf keeps.
    if (n < 0 || (n & 3) != 0 || static_cast<unsigned>(n) > free)
        return NURVO_E_INVALID_SIZE;
    if (!KyRingAligned(data))
        return NURVO_E_INVALID_BUF;
    if (n == 0)
        return NURVO_OK;
    const unsigned size = static_cast<unsigned>(m_BufSize);
    // The bytes must be in the ring before the write offset goes out, since that offset tells the
    // device how far it may read. The copy itself wraps at the ring's end.
    KyRingCopyIn(m_pBuffer, size, m_HostOffset, data, static_cast<unsigned>(n));
    m_HostOffset = (m_HostOffset + static_cast<unsigned>(n)) % size;
    return PipeSet(CMD_SET_WRITE, static_cast<int32_t>(m_HostOffset));
}

NURVO_RESULT KyPalPipe_Nw::IssuePipeFlush()
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    KyProxyRequest request = PipeRequest(CMD_FLUSH, 0);
    return SendPipe(request, nullptr);
}

NURVO_RESULT KyPalPipe_Nw::SetOperationalMode(KyOperationalMode mode)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    if (mode < KY_OPMODE_IDLE || mode > KY_OPMODE_RUN)
        return NURVO_E_INVALID_ARG;
    return PipeSet(CMD_OPMODE, mode);
}

// Serves both registration and deregistration: a null value means the shorter request without the
// value field.
NURVO_RESULT KyPalPipe_Nw::EventRequest(int command, IXpTrigEvtDriver* event, const unsigned* value)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    if (event == nullptr)
        return NURVO_E_INVALID_ARG;
    // Zeroed first, so fields the event does not fill are sent as 0.
    _KyTrigEvtDriver record{};
    NURVO_RESULT result = event->FillTrigEvtDriver(&record);
    if (result != NURVO_OK)
        return result;
    KyProxyRequest request = PipeRequest(command, value != nullptr ? 40 : 32);
    if (request.Valid())
    {
        request.PutBytes(16, &record, sizeof(record));
        // The value sits at byte 48, behind the 16 header bytes and the 32 bytes set aside for the
        // event record.
        if (value != nullptr)
            request.Put<uint32_t>(48, *value);
    }
    return SendPipe(request, nullptr);
}

NURVO_RESULT KyPalPipe_Nw::RegisterEvent(IXpTrigEvtDriver* event, unsigned value)
{
    return EventRequest(CMD_REGISTER, event, &value);
}

NURVO_RESULT KyPalPipe_Nw::DeregisterEvent(IXpTrigEvtDriver* event)
{
    return EventRequest(CMD_DEREGISTER, event, nullptr);
}

NURVO_RESULT KyPalPipe_Nw::SetIpFilter(const unsigned char* srcAddress, const unsigned char* dstAddress,
                                       const unsigned short* const* srcPorts, const unsigned short* const* dstPorts,
                                       bool enable, bool srcIpv6, bool dstIpv6, int value1, int value2)
{
    // A detached layer has no pipe id that still means this pipe.
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    // The 56 payload bytes hold the destination address at 16, its ports at 32, the source address
    // at 38, its ports at 54, the two values at 60 and 64 and the flags at 68. An IPv6 address
    // fills its 16 bytes exactly, up to the ports behind it.
    KyProxyRequest request = PipeRequest(CMD_IP_FILTER, 56);
    if (!request.Valid())
        return NURVO_E_OUT_OF_MEM;
    // Bit 0 enables, bits 1 and 2 mark an IPv4 or IPv6 source, bits 3 to 5 the source ports, bits
    // 6 and 7 the destination address and bits 8 to 10 its ports. An enabled filter on an IPv4
    // source and the first destination port gives 0x103.
    int32_t flags = enable ? 1 : 0;
    if (srcAddress != nullptr)
    {
        request.PutBytes(38, srcAddress, srcIpv6 ? 16 : 4);
        flags |= srcIpv6 ? 4 : 2;
    }
    if (dstAddress != nullptr)
    {
        request.PutBytes(16, dstAddress, dstIpv6 ? 16 : 4);
        flags |= dstIpv6 ? 0x80 : 0x40;
    }
    for (int i = 0; i < 3; ++i)
    {
        // Both the array and each of its three entries may be null; a port left out keeps its flag
        // clear.
        if (srcPorts != nullptr && srcPorts[i] != nullptr)
        {
            request.Put<uint16_t>(54 + 2 * static_cast<size_t>(i), *srcPorts[i]);
            flags |= 1 << (3 + i);
        }
        if (dstPorts != nullptr && dstPorts[i] != nullptr)
        {
            request.Put<uint16_t>(32 + 2 * static_cast<size_t>(i), *dstPorts[i]);
            flags |= 1 << (8 + i);
        }
    }
    request.Put<int32_t>(60, value1);
    request.Put<int32_t>(64, value2);
    request.Put<int32_t>(68, flags);
    return SendPipe(request, nullptr);
}
