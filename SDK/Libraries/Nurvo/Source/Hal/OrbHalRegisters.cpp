// The PCIe card layer: the register window and the accessors of its blocks,
// DMA and direct FIFO reads, shared buffers, the reference-clock counter and
// the memory test.
//
// Every register access goes through the platform layer's register
// accessors. An access is refused (NURVO_E_NOT_SUPPORTED for a block the
// card's properties did not give, NURVO_E_INVALID_ARG for an offset that
// does not name an aligned register inside the window) rather than made
// outside the mapped window.
#include "Hal/OrbHal.h"

#include "Hal/RegBlock.h"
#include "Xp/XpRegIo.h"
#include "Xp/XpUtil.h"

#include <cstring>

namespace {

constexpr uint32_t RefClkLowReg = 0x0C;
constexpr uint32_t RefClkHighReg = 0x18;
constexpr uint32_t RefClkHighMask = 0x3FFFFF;

constexpr uint32_t DmaCountReg = 0x34;
constexpr uint32_t RxFifoLoadReg = 0x18;
constexpr uint32_t RxFifoDataReg = 0x40;
// Bytes of a read that go through the FIFO data register when the DMA cannot
// end on the last byte.
constexpr int DirectTail = 40;

constexpr uint32_t MemTestControlReg = 4;
constexpr uint32_t MemTestStatusReg = 8;
constexpr uint32_t MemTestStartBit = 1u << 8;
constexpr uint32_t MemTestStopBit = 1u << 9;
constexpr uint32_t MemTestBusyBit = 1u << 8;
constexpr uint32_t MemTestValidBit = 1u << 9;
constexpr uint32_t MemTestSelectMask = 0x1FF0000;
constexpr uint32_t MemTestCountMask = 0xFF;
constexpr uint32_t AllMemories = 0x1FF;
constexpr int MemTestPollMs = 100;

} // namespace

//-----------------------------------------------------------------------------
// Register window

NURVO_RESULT OrbHal::GetAddressRegs(int selector, int selector2, volatile unsigned char** window)
{
    if (window != nullptr)
        *window = nullptr;
    _OrbIoctlAddressRegsInput input = {selector, selector2, 0};
    _OrbIoctlAddressRegsOutput output = {};
    NURVO_RESULT result =
        Request(ORB_IOCTL_GET_ADDRESS_REGS, &input, sizeof(input), &output, sizeof(output));
    if (NurvoFailed(result))
        return result;

    void* mapping = nullptr;
    if (output.m_Kind == ORB_ADDRESS_REGS_KIND_USER_MAP)
    {
        // The process maps the window itself and tells the driver where.
        const uint32_t size = output.m_Size;
        result = m_pDriver->MapMemory(size, &mapping, 0);
        if (NurvoFailed(result))
            return result;
        _OrbIoctlAddressRegsInput again = {selector, selector2,
                                           reinterpret_cast<uintptr_t>(mapping)};
        output = {};
        result = Request(ORB_IOCTL_GET_ADDRESS_REGS, &again, sizeof(again), &output, sizeof(output));
        if (NurvoFailed(result))
        {
            m_pDriver->UnMapMemory(size, mapping);
            return result;
        }
        m_pMapping = mapping;
        m_MappingSize = size;
    }
    m_WindowSize = output.m_Size;
    if (window != nullptr)
        *window = reinterpret_cast<volatile unsigned char*>(static_cast<uintptr_t>(output.m_Address));
    return NURVO_OK;
}

NURVO_RESULT OrbHal::ReleaseAddressRegs(int selector, int selector2)
{
    _OrbIoctlAddressRegsInput input = {selector, selector2, 0};
    _OrbIoctlAddressRegsOutput output = {};
    const NURVO_RESULT result =
        Request(ORB_IOCTL_RELEASE_ADDRESS_REGS, &input, 8, &output, sizeof(output));
    // Only the mapping this object made is undone: a clone shares the
    // driver file and holds a mapping of its own. It is undone even when the
    // driver refuses the release (a removed card): the process's mapping is
    // its own, and a kept one would be lost for good.
    if (m_pMapping != nullptr)
    {
        m_pDriver->UnMapMemory(m_MappingSize, m_pMapping);
        m_pMapping = nullptr;
        m_MappingSize = 0;
    }
    return result;
}

//-----------------------------------------------------------------------------
// Register accessors

bool OrbHal::RegAddress(Block block, uint32_t offset, volatile void*& address) const
{
    if (block == nullptr || m_pWindow == nullptr || offset % 4 != 0)
        return false;
    const uint64_t inWindow = static_cast<uint64_t>(block - m_pWindow) + offset;
    if (m_WindowSize != 0 && inWindow + 4 > m_WindowSize)
        return false;
    address = block + offset;
    return true;
}

NURVO_RESULT OrbHal::BlockRead(Block block, uint32_t offset, uint32_t& value) const
{
    volatile void* address = nullptr;
    if (block == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (!RegAddress(block, offset, address))
        return NURVO_E_INVALID_ARG;
    value = XpRegRead32(address);
    return NURVO_OK;
}

NURVO_RESULT OrbHal::BlockWrite(Block block, uint32_t offset, uint32_t value) const
{
    volatile void* address = nullptr;
    if (block == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (!RegAddress(block, offset, address))
        return NURVO_E_INVALID_ARG;
    XpRegWrite32(address, value);
    return NURVO_OK;
}

NURVO_RESULT OrbHal::MaskedRead(NURVO_RESULT result, uint32_t word, uint32_t mask,
                                uint32_t shift, uint32_t& value)
{
    if (!NurvoFailed(result))
        value = RegFieldGet(word, mask, shift);
    return result;
}

// The masked forms of each block go through the object's plain accessors, so
// a derived layer that replaces those changes the masked ones too. A masked
// write changes only the bits under the mask.
#define ORB_HAL_BLOCK_ACCESSORS(Prefix, BlockMember)                                              \
    NURVO_RESULT OrbHal::Prefix##RegRead(uint32_t offset, uint32_t& value)                        \
    {                                                                                             \
        return BlockRead(BlockMember, offset, value);                                             \
    }                                                                                             \
    NURVO_RESULT OrbHal::Prefix##RegWrite(uint32_t offset, uint32_t value)                        \
    {                                                                                             \
        return BlockWrite(BlockMember, offset, value);                                            \
    }                                                                                             \
    NURVO_RESULT OrbHal::Prefix##RegReadMasked(uint32_t offset, uint32_t mask, uint32_t shift,    \
                                               uint32_t& value)                                   \
    {                                                                                             \
        uint32_t word = 0;                                                                        \
        const NURVO_RESULT result = Prefix##RegRead(offset, word);                                \
        return MaskedRead(result, word, mask, shift, value);                                      \
    }                                                                                             \
    NURVO_RESULT OrbHal::Prefix##RegWriteMasked(uint32_t offset, uint32_t mask, uint32_t shift,   \
                                                uint32_t value)                                   \
    {                                                                                             \
        uint32_t word = 0;                                                                        \
        const NURVO_RESULT result = Prefix##RegRead(offset, word);                                \
        if (NurvoFailed(result))                                                                  \
            return result;                                                                        \
        return Prefix##RegWrite(offset, RegFieldSet(word, mask, shift, value));                   \
    }

ORB_HAL_BLOCK_ACCESSORS(, m_pWindow)
ORB_HAL_BLOCK_ACCESSORS(Gps, m_pGpsRegs)
ORB_HAL_BLOCK_ACCESSORS(Mod, m_pModRegs)
ORB_HAL_BLOCK_ACCESSORS(Rf, m_pRfRegs)
ORB_HAL_BLOCK_ACCESSORS(Rx, m_pRxRegs)
ORB_HAL_BLOCK_ACCESSORS(Tx, m_pTxRegs)
ORB_HAL_BLOCK_ACCESSORS(Dma, m_pDmaRegs)

#undef ORB_HAL_BLOCK_ACCESSORS

NURVO_RESULT OrbHal::DmaTransferCountGet(unsigned& count)
{
    uint32_t value = 0;
    const NURVO_RESULT result = DmaRegRead(DmaCountReg, value);
    if (!NurvoFailed(result))
        count = value;
    return result;
}

//-----------------------------------------------------------------------------
// DMA and FIFO reads

namespace {

// The DMA rules for a buffer and a length: a length of 0 needs nothing.
NURVO_RESULT CheckDmaBuffer(const char* buffer, int length, uint16_t alignment)
{
    const uint32_t align = alignment != 0 ? alignment : 1;
    if (buffer == nullptr || reinterpret_cast<uintptr_t>(buffer) % align != 0)
        return NURVO_E_INVALID_BUF;
    if (length < 0 || static_cast<uint32_t>(length) % align != 0)
        return NURVO_E_INVALID_SIZE;
    return NURVO_OK;
}

} // namespace

NURVO_RESULT OrbHal::DmaRequest(unsigned code, char* buffer, int length, int* count)
{
    if (length == 0)
    {
        if (count != nullptr)
            *count = 0;
        return NURVO_OK;
    }
    NURVO_RESULT result = CheckDmaBuffer(buffer, length, m_DmaAlignment);
    if (NurvoFailed(result))
        return result;
    _OrbIoctlDmaInput input = {m_PortIndex, 0, reinterpret_cast<uintptr_t>(buffer), length, 0};
    uint32_t reply = 0;
    const bool read = code == ORB_IOCTL_DMA_READ;
    result = Request(code, &input, sizeof(input), read ? &reply : nullptr, read ? sizeof(reply) : 0);
    if (NurvoFailed(result) || count == nullptr)
        return result;
    // A matrix port's DMA block counts what it moved.
    if (m_HasMatrix)
    {
        unsigned transferred = 0;
        const NURVO_RESULT counted = DmaTransferCountGet(transferred);
        if (NurvoFailed(counted))
            return counted;
        *count = static_cast<int>(transferred);
    }
    else
        *count = length;
    return result;
}

NURVO_RESULT OrbHal::ReadDma(char* buffer, int length, int* count)
{
    return DmaRequest(ORB_IOCTL_DMA_READ, buffer, length, count);
}

NURVO_RESULT OrbHal::Write(char* buffer, int length, int* count)
{
    return DmaRequest(ORB_IOCTL_DMA_WRITE, buffer, length, count);
}

NURVO_RESULT OrbHal::Read(char* buffer, int length, int* count)
{
    uint32_t load = 0;
    if (m_DmaReadUpToLastByte || NurvoFailed(RxRegRead(RxFifoLoadReg, load)) ||
        static_cast<int64_t>(load) > static_cast<int64_t>(length) + DirectTail - 1)
        return ReadDma(buffer, length, count);

    // The DMA cannot end on the last byte: the tail comes through the FIFO
    // data register. A read shorter than the tail goes that way whole.
    if (length <= DirectTail)
    {
        if (buffer == nullptr || length < 0)
            return buffer == nullptr ? NURVO_E_INVALID_BUF : NURVO_E_INVALID_SIZE;
        const NURVO_RESULT result = ReadDirect(buffer, length);
        if (!NurvoFailed(result) && count != nullptr)
            *count = length;
        return result;
    }
    NURVO_RESULT result = ReadDma(buffer, length - DirectTail, count);
    if (NurvoFailed(result))
        return result;
    result = ReadDirect(buffer + length - DirectTail, DirectTail);
    if (!NurvoFailed(result) && count != nullptr)
        *count += DirectTail;
    return result;
}

NURVO_RESULT OrbHal::ReadDirect(char* buffer, int length)
{
    if (length <= 0)
        return NURVO_OK;
    // Wait for the bytes, backing off from 1 ms to 16 ms between looks.
    int sleepMs = 1;
    for (;;)
    {
        uint32_t load = 0;
        const NURVO_RESULT result = RxRegRead(RxFifoLoadReg, load);
        if (NurvoFailed(result))
            return result;
        if (load >= static_cast<uint32_t>(length))
            break;
        XpUtil::Sleep(sleepMs);
        if (sleepMs < 16)
            sleepMs *= 2;
    }
    // Whole words from the data register; the last one only as far as the
    // buffer reaches.
    for (int done = 0; done < length; done += 4)
    {
        uint32_t word = 0;
        const NURVO_RESULT result = RxRegRead(RxFifoDataReg, word);
        if (NurvoFailed(result))
            return result;
        std::memcpy(buffer + done, &word, static_cast<size_t>(length - done < 4 ? length - done : 4));
    }
    return NURVO_OK;
}

NURVO_RESULT OrbHal::GetLastDmaStats(int port, KyDmaStats& stats)
{
    _OrbIoctlCmdHdr input = {ORB_GEN_CMD_LAST_DMA_STATS, port};
    _OrbIoctlDmaStatsOutput output = {};
    const NURVO_RESULT result =
        Request(ORB_IOCTL_GEN_CMD, &input, sizeof(input), &output, sizeof(output));
    if (!NurvoFailed(result))
        std::memcpy(stats.m_Stats, output.m_Stats, sizeof(stats.m_Stats));
    return result;
}

//-----------------------------------------------------------------------------
// Shared buffers

NURVO_RESULT OrbHal::SharedBufAlloc(int purpose, int channelIndex, int channelType, int size,
                                    char* buffer)
{
    _OrbIoctlSharedBufInput input = {};
    input.m_Hdr = {ORB_SHBUF_CMD_ALLOC, m_PortIndex};
    input.m_ChannelIndex = channelIndex;
    input.m_ChannelType = channelType;
    input.m_Purpose = purpose;
    input.m_BufferAddress = reinterpret_cast<uintptr_t>(buffer);
    input.m_BufferSize = size;
    return Request(ORB_IOCTL_SHARED_BUF_CMD, &input, sizeof(input), nullptr, 0);
}

NURVO_RESULT OrbHal::SharedBufFree(int channelIndex, int channelType)
{
    _OrbIoctlSharedBufInput input = {};
    input.m_Hdr = {ORB_SHBUF_CMD_FREE, m_PortIndex};
    input.m_ChannelIndex = channelIndex;
    input.m_ChannelType = channelType;
    return Request(ORB_IOCTL_SHARED_BUF_CMD, &input, ORB_SHBUF_FREE_SIZE, nullptr, 0);
}

// Reads and writes name no buffer: the driver uses the one given at
// allocation.
NURVO_RESULT OrbHal::SharedBufTransfer(uint32_t cmd, int offset, int length)
{
    _OrbIoctlSharedBufInput input = {};
    input.m_Hdr = {cmd, m_PortIndex};
    input.m_ChannelIndex = -1;
    input.m_ChannelType = 0;
    input.m_Purpose = offset;
    input.m_Length = length;
    return Request(ORB_IOCTL_SHARED_BUF_CMD, &input, ORB_SHBUF_RW_SIZE, nullptr, 0);
}

NURVO_RESULT OrbHal::SharedBufRead(char*, int offset, int length)
{
    return SharedBufTransfer(ORB_SHBUF_CMD_READ, offset, length);
}

NURVO_RESULT OrbHal::SharedBufWrite(char*, int offset, int length)
{
    return SharedBufTransfer(ORB_SHBUF_CMD_WRITE, offset, length);
}

//-----------------------------------------------------------------------------
// Reference-clock counter

NURVO_RESULT OrbHal::GetRefClkCnt(int& count)
{
    uint32_t low = 0;
    const NURVO_RESULT result = RegRead(RefClkLowReg, low);
    if (!NurvoFailed(result))
        count = static_cast<int>(low);
    return result;
}

NURVO_RESULT OrbHal::GetRefClkCnt(uint64_t& count)
{
    uint32_t low = 0;
    uint32_t high = 0;
    uint32_t low2 = 0;
    NURVO_RESULT result = RegRead(RefClkLowReg, low);
    if (!NurvoFailed(result))
        result = RegRead(RefClkHighReg, high);
    if (!NurvoFailed(result))
        result = RegRead(RefClkLowReg, low2);
    // The low word wrapped between the reads: the high word read before the
    // wrap belongs to the first low word only.
    if (!NurvoFailed(result) && low > low2)
    {
        result = RegRead(RefClkHighReg, high);
        low = low2;
    }
    if (NurvoFailed(result))
        return result;
    count = (static_cast<uint64_t>(high & RefClkHighMask) << 32) | low;
    return NURVO_OK;
}

NURVO_RESULT OrbHal::RefClkRegGet(char*& address)
{
    volatile void* reg = nullptr;
    if (!RegAddress(m_pWindow, RefClkLowReg, reg))
        return NURVO_E_NOT_INITIALIZED;
    address = const_cast<char*>(static_cast<volatile char*>(reg));
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Memory test

NURVO_RESULT OrbHal::SetMemoryTestMode(bool on)
{
    _OrbIoctlMemTestModeInput input = {on ? 1u : 0u};
    return Request(ORB_IOCTL_SET_MEMTEST_MODE, &input, sizeof(input), nullptr, 0);
}

NURVO_RESULT OrbHal::MemTestInit(uint16_t offset, uint32_t memories, int count)
{
    m_pMemTestRegs = m_pWindow != nullptr ? m_pWindow + offset : nullptr;
    if (count <= 0 || (memories & AllMemories) == 0)
        return NURVO_E_INVALID_ARG;
    // Memories 0-6 and 8 have a select bit; memory 7 has none.
    uint32_t select = MemTestSelectMask;
    if ((memories & AllMemories) != AllMemories)
        select = ((memories & 0x7F) << 16) | (((memories >> 8) & 1u) << 24);
    const NURVO_RESULT result = MemTestControl(MemTestSelectMask, select);
    if (NurvoFailed(result))
        return result;
    return MemTestControl(MemTestCountMask, static_cast<uint32_t>(count) & MemTestCountMask);
}

NURVO_RESULT OrbHal::MemTestStart() { return MemTestControl(0, MemTestStartBit); }

NURVO_RESULT OrbHal::MemTestStop() { return MemTestControl(0, MemTestStopBit); }

// Replaces the bits under the mask of the control word, and sets the bits.
NURVO_RESULT OrbHal::MemTestControl(uint32_t mask, uint32_t bits)
{
    uint32_t control = 0;
    const NURVO_RESULT result = BlockRead(m_pMemTestRegs, MemTestControlReg, control);
    if (NurvoFailed(result))
        return result;
    return BlockWrite(m_pMemTestRegs, MemTestControlReg, (control & ~mask) | bits);
}

NURVO_RESULT OrbHal::MemTestWaitReady(int timeoutMs)
{
    uint32_t status = 0;
    NURVO_RESULT result = BlockRead(m_pMemTestRegs, MemTestStatusReg, status);
    if (NurvoFailed(result))
        return result;
    if ((status & MemTestBusyBit) == 0)
        return NURVO_OK;
    if (timeoutMs != -1 && timeoutMs <= 0)
        return NURVO_E_TIMEOUT;
    for (int waited = 0; timeoutMs == -1 || waited < timeoutMs; waited += MemTestPollMs)
    {
        XpUtil::Sleep(MemTestPollMs);
        result = BlockRead(m_pMemTestRegs, MemTestStatusReg, status);
        if (NurvoFailed(result))
            return result;
        if ((status & MemTestBusyBit) == 0)
            return NURVO_OK;
    }
    return NURVO_E_TIMEOUT;
}

NURVO_RESULT OrbHal::MemTestErrorsGet(uint16_t& failed)
{
    uint32_t status = 0;
    const NURVO_RESULT result = BlockRead(m_pMemTestRegs, MemTestStatusReg, status);
    if (NurvoFailed(result))
        return result;
    if ((status & MemTestValidBit) == 0)
        failed = 0;
    else if ((status & MemTestSelectMask) == MemTestSelectMask)
        failed = AllMemories;
    else
        failed = static_cast<uint16_t>(((status >> 16) & 0x7F) | (((status >> 24) & 1u) << 8));
    return NURVO_OK;
}
