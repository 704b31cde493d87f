/*
 * Cuts a byte stream into L3 frames. The caller fills m_Main through GetWriteBuffer and reports
 * the count with IncrWritePtr, then alternates GetL3FramePtr and IncrL3FrameReadPtr until no frame
 * comes back. Bytes of an unfinished frame move to m_Carry, which is older than anything in m_Main
 * and so is read first. After NURVO_E_OUT_OF_SYNC, ReSync looks for the next header. The state has
 * no lock of its own, so calls must not overlap.
 */
#include "Channels/L3FrameCache.h"

#include "Channels/L3ModCod.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// CRC-8 with polynomial 0xD5 (x^8 + x^7 + x^6 + x^4 + x^2 + 1), most
// significant bit first.
std::array<unsigned char, 256> MakeCrcTable()
{
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i)
    {
        unsigned crc = static_cast<unsigned>(i);
        // Each entry is the CRC of one byte: for 1, seven shifts give 0x80 and the eighth drops
        // that bit and leaves 0xD5.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0xD5) & 0xFF : (crc << 1) & 0xFF;
        table[static_cast<size_t>(i)] = static_cast<unsigned char>(crc);
    }
    return table;
}

const std::array<unsigned char, 256>& CrcTable()
{
    static const std::array<unsigned char, 256> table = MakeCrcTable();
    return table;
}

int Be16(const unsigned char* p)
{
    return p[0] << 8 | p[1];
}

constexpr int MaxDfl = 0xE300;

} // namespace

// The carry has room for a header behind its bytes, for the search of
// ReSync.
L3FrameCache::L3FrameCache() : m_Carry(CarrySize + 32), m_Main(MainSize)
{
    CrcTable();
}

void L3FrameCache::Clear()
{
    m_CarryCount = 0;
    m_Read = m_Write = 0;
    m_LastLength = 0;
    m_LastInCarry = false;
    m_Padding = 0;
}

void L3FrameCache::GetWriteBuffer(unsigned char*& buffer, int& size)
{
    // m_Main is not circular: space is regained only by rewinding once all is read, so the size
    // offered shrinks until then.
    if (m_Read == m_Write)
        m_Read = m_Write = 0;
    buffer = m_Main.data() + m_Write;
    size = MainSize - m_Write;
}

void L3FrameCache::IncrWritePtr(int count)
{
    m_Write = std::min(MainSize, m_Write + std::max(count, 0));
}

unsigned char L3FrameCache::ComputeCrc8(const unsigned char* data, int length)
{
    const std::array<unsigned char, 256>& table = CrcTable();
    unsigned char crc = 0;
    for (int i = 0; i < length; ++i)
        crc = table[static_cast<unsigned char>(crc ^ data[i])];
    return crc;
}

unsigned char L3FrameCache::ComputeBbHeaderCrc(const unsigned char* bbHeader)
{
    return ComputeCrc8(bbHeader, 9);
}

bool L3FrameCache::IsInSync(const unsigned char* frame) const
{
    const unsigned char* l3 = frame + m_HeaderOffset;
    if (l3[L3IDX_L3SYNC] != 0xB8)
        return false;
    static const unsigned char dummy[9] = {0x1F, 0xFF, 0x10, 0, 0, 0, 0, 0, 0};
    // A run of zero bytes has CRC 0, so this filler pattern could pass the test below and is
    // refused by its content.
    if (std::memcmp(l3 + 1, dummy, sizeof(dummy)) == 0)
    {
        if (l3[10] == 0 && l3[11] == 0 && l3[12] == 0)
            return false;
    }
    else if (Be16(l3 + L3IDX_DFL) > MaxDfl)
        return false;
    const unsigned char crc = ComputeBbHeaderCrc(l3 + L3IDX_MATYPE1);
    // Bit 0 is left out of the comparison: a computed 0x46 accepts both 0x46 and 0x47.
    return (crc | 1) == (l3[L3IDX_CRC] | 1);
}

void L3FrameCache::AppendToCarry(const unsigned char* data, int count)
{
    // More than the carry holds: the oldest bytes go, they cannot start a
    // frame that fits.
    if (count > CarrySize)
    {
        data += count - CarrySize;
        count = CarrySize;
    }
    if (m_CarryCount + count > CarrySize)
    {
        // With room for 10 bytes and 30 arriving, the 20 oldest are dropped.
        const int drop = m_CarryCount + count - CarrySize;
        std::memmove(m_Carry.data(), m_Carry.data() + drop, static_cast<size_t>(m_CarryCount - drop));
        m_CarryCount -= drop;
    }
    std::memcpy(m_Carry.data() + m_CarryCount, data, static_cast<size_t>(count));
    m_CarryCount += count;
}

// Returns n contiguous bytes without consuming them, or null when too few are there. Once the
// carry holds anything, the frame is completed there, taking just the missing bytes from m_Main;
// otherwise the pointer goes straight into m_Main. On a shortage all of m_Main ends up in the
// carry, which frees it for the next write.
unsigned char* L3FrameCache::GetL3Frame(int n)
{
    if (n > CarrySize)
        return nullptr;
    if (m_CarryCount > 0)
    {
        if (m_CarryCount < n)
        {
            const int take = std::min(n - m_CarryCount, MainAvailable());
            std::memcpy(m_Carry.data() + m_CarryCount, m_Main.data() + m_Read, static_cast<size_t>(take));
            m_CarryCount += take;
            m_Read += take;
            if (m_Read == m_Write)
                m_Read = m_Write = 0;
        }
        if (m_CarryCount < n)
            return nullptr;
        m_LastInCarry = true;
        return m_Carry.data();
    }
    if (MainAvailable() < n)
    {
        AppendToCarry(m_Main.data() + m_Read, MainAvailable());
        m_Read = m_Write = 0;
        return nullptr;
    }
    m_LastInCarry = false;
    return m_Main.data() + m_Read;
}

NURVO_RESULT L3FrameCache::GetL3FramePtr(unsigned char*& frame, int& length)
{
    length = 0;
    m_LastLength = 0;
    frame = nullptr;
    const int h = m_HeaderOffset;
    // 14 bytes are the 4-byte L3 header and the 10-byte baseband header, enough to check sync and
    // learn the length.
    unsigned char* head = GetL3Frame(h + 14);
    if (head == nullptr)
        return NURVO_OK;
    if (!IsInSync(head))
        return NURVO_E_OUT_OF_SYNC;
    const unsigned char* l3 = head + h;
    // DFL counts bits, so it is rounded up to bytes: 58112 gives 7264.
    const int data = (Be16(l3 + L3IDX_DFL) + 7) / 8;
    m_Padding = 0;
    int frameLength = h + 14 + data;
    if (m_FullFrame && data != 0)
    {
        int modType = 0, codeRate = 0, pilots = 0, frameSize = 0, bytes = -1;
        L3ModCod::AcmToModPars(l3[L3IDX_ACMCMD], modType, codeRate, pilots, frameSize, bytes);
        // The ACM command gives the full frame size, or -1. With 1000 bytes and 900 of data, the
        // padding is 90 and the frame takes h + 1004.
        if (bytes != -1 && data + 10 < bytes)
        {
            m_Padding = bytes - data - 10;
            frameLength = bytes + h + 4;
        }
    }
    // This call may move the bytes into the carry, so head and l3 must not be used after it.
    unsigned char* whole = GetL3Frame(frameLength);
    // NURVO_OK with a null frame asks for more input; the header is parsed again next time.
    if (whole == nullptr)
        return NURVO_OK;
    frame = whole;
    length = frameLength;
    m_LastLength = frameLength;
    return NURVO_OK;
}

void L3FrameCache::IncrL3FrameReadPtr()
{
    // The length is cleared below, so a second call without a new frame skips nothing.
    if (m_LastLength > 0)
    {
        if (m_LastInCarry)
        {
            // Bytes behind the frame stay for the next one.
            const int rest = std::max(m_CarryCount - m_LastLength, 0);
            std::memmove(m_Carry.data(), m_Carry.data() + m_LastLength, static_cast<size_t>(rest));
            m_CarryCount = rest;
        }
        else
        {
            m_Read += m_LastLength;
            if (m_Read >= m_Write)
                m_Read = m_Write = 0;
        }
    }
    m_LastLength = 0;
}

bool L3FrameCache::ReSync()
{
    m_LastLength = 0;
    const int h = m_HeaderOffset;
    int avail = MainAvailable();
    // Too few bytes for a whole header in m_Main: they wait in the carry, and no search is made
    // yet.
    if (avail <= h + 13)
    {
        AppendToCarry(m_Main.data() + m_Read, avail);
        m_Read = m_Write = 0;
        return false;
    }
    if (m_CarryCount > 0)
    {
        // Headers that cross into the main buffer are tested on a copy of
        // its first bytes behind the carry.
        const int peek = h + 14;
        std::memcpy(m_Carry.data() + m_CarryCount, m_Main.data() + m_Read, static_cast<size_t>(peek));
        for (int p = 0; p < m_CarryCount; ++p)
            if (p + peek <= m_CarryCount + peek && IsInSync(m_Carry.data() + p))
            {
                std::memmove(m_Carry.data(), m_Carry.data() + p, static_cast<size_t>(m_CarryCount - p));
                // The copied bytes are not counted, since they are still in m_Main and will be
                // taken from there.
                m_CarryCount -= p;
                return true;
            }
        // Each start position in the carry has been tested by now, so none of its bytes can begin
        // a frame.
        m_CarryCount = 0;
    }
    while (avail > h + 13)
    {
        if (IsInSync(m_Main.data() + m_Read))
            return true;
        ++m_Read;
        --avail;
    }
    // The last h + 13 bytes may be the start of a header, so they are kept for the next search.
    AppendToCarry(m_Main.data() + m_Read, avail);
    m_Read = m_Write = 0;
    return false;
}
