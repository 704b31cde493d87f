/*
 * Does the sizing and fill accounting of a host ring of padded frame slots, and routes I/O
 * configuration between the base channel and the frame buffer. Allocate fixes the frame and slot
 * sizes that the fill queries then rely on. Read and write positions are byte offsets, and equal
 * offsets mean an empty ring.
 */
#include "Channels/FrmBufRing.h"

#include "Channels/ChannelCodes.h"
#include "Matrix/FrameBufImpl.h"
#include "Util/Utility.h"

#include <algorithm>
#include <cstring>

using namespace ChannelCodes;

int FrmBufRing::SdiModeFormat(int mode)
{
    if ((mode & 0x1F00) != 0x1100)
        return -1;
    // The tests run in priority order: 0x4000 wins over 0x10000, which wins over 0x8000.
    if ((mode & 0x4000) != 0)
        return 64;
    if ((mode & 0x10000) != 0)
        return 256;
    return (mode & 0x8000) != 0 ? 128 : 32;
}

namespace {

int64_t SymbolBits(int format) { return format == 32 ? 8 : format == 128 ? 16 : 10; }

} // namespace

int64_t FrmBufRing::FrameBytes(int64_t symbols, int format)
{
    return (symbols * SymbolBits(format) + 63) / 64 * 8;
}

int64_t FrmBufRing::SlotBytes(int64_t symbols, int format)
{
    // Rounds up to 32 bytes where FrameBytes rounds to 8, so a slot is never smaller than its
    // frame: five 10-bit symbols make 50 bits, an 8-byte frame in a 32-byte slot.
    return (symbols * SymbolBits(format) + 255) / 256 * 32;
}

KyMatrixMemTrSetup FrmBufRing::FifoSetup(int trType)
{
    KyMatrixMemTrSetup setup;
    setup.m_Frame = 0;
    setup.m_StartLine = setup.m_NumLines = 0;
    setup.m_TrType = trType;
    setup.m_DataFormat = setup.m_Mode = setup.m_Scaling = setup.m_Stream = setup.m_Stride = 0;
    setup.m_Extra = -1;
    return setup;
}

NURVO_RESULT FrmBufRing::SetIoConfig(bool asi, int port, std::unique_ptr<FrameBufImpl>& frameBuf, int group,
                                     int value, int subValue, long long parXtra0, long long parXtra1,
                                     const std::function<NURVO_RESULT()>& setBase,
                                     const std::function<NURVO_RESULT(bool asi)>& enter)
{
    // Only a switch between ASI and SDI takes this path; a change from one SDI standard to another
    // goes to the frame buffer below.
    if (group == GROUP_IOSTD && (value == VALUE_ASI) != asi)
    {
        // Leaving SDI operation frees the port for the base.
        if (!asi)
            frameBuf.reset();
        const NURVO_RESULT result = setBase();
        if (result >= 4096)
            return result;
        return enter(value == VALUE_ASI);
    }
    if (asi)
        return setBase();
    if (!frameBuf)
        return NURVO_E_NOT_ATTACHED;
    KyIoConfig config = FrameBufImpl::PortlessIoConfig(group, value, subValue, parXtra0, parXtra1);
    config.m_Port = port;
    return frameBuf->SetIoConfig(config);
}

bool FrmBufRing::Allocate(int64_t requested, int64_t frameBytes, int64_t slotBytes)
{
    Free();
    if (frameBytes <= 0 || slotBytes < frameBytes || requested < 0)
        return false;
    // At least two slots, so that a frame fits beside the 4 spare bytes.
    const int64_t slots = std::max<int64_t>(2, (requested + frameBytes - 1) / frameBytes);
    const int64_t size = slots * slotBytes;
    // The limit keeps the size within the int that MallocAligned is given.
    if (size > 0x7FFFF000)
        return false;
    m_pData = static_cast<uint8_t*>(Utility::MallocAligned(4096, static_cast<int>(size)));
    if (m_pData == nullptr)
        return false;
    // Every page touched now, not by the first frames that pass.
    std::memset(m_pData, 0, static_cast<size_t>(size));
    m_Size = size;
    m_FrameBytes = frameBytes;
    m_SlotBytes = slotBytes;
    Clear();
    return true;
}

void FrmBufRing::Free()
{
    Utility::FreeAligned(m_pData);
    m_pData = nullptr;
    m_Size = 0;
    Clear();
}

int64_t FrmBufRing::InUse() const
{
    const int64_t used = m_Write.load() - m_Read.load();
    return used < 0 ? used + m_Size : used;
}

int64_t FrmBufRing::DataBytes() const
{
    if (m_SlotBytes <= 0)
        return 0;
    const int64_t used = InUse();
    const int64_t slack = m_SlotBytes - m_FrameBytes;
    // Each whole slot loses its padding, and the remainder loses at most one padding, so it can't
    // go negative. With 40-byte frames in 64-byte slots, 100 used bytes give 100 - 24 - 24 = 52.
    return used - (used / m_SlotBytes) * slack - std::min(used % m_SlotBytes, slack);
}

int64_t FrmBufRing::ContiguousFree() const
{
    const int64_t read = m_Read.load(), write = m_Write.load();
    // With read at 0, filling to the end would wrap write onto read and look empty, hence the 4
    // spare bytes.
    if (write >= read)
        return m_Size - write - (read == 0 ? 4 : 0);
    return read - write - 4;
}
