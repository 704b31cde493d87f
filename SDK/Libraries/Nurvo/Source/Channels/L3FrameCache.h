// Collects the raw bytes a demodulator port delivers as DVB-S2 baseband
// frames (L3 frames), finds the frame boundaries, checks the baseband
// header's CRC-8 and re-synchronises after a loss.
//
// A frame: a time-stamp prefix of h bytes (the header offset), the 4-byte L3
// header (sync byte 0xB8, MODCOD byte, CNI, PL-frame counter), the 10-byte
// baseband header and the data field. Bytes arrive in a linear main buffer;
// the beginning of a frame whose rest has not arrived waits in a carry
// buffer.
#ifndef NURVO_CHANNELS_L3FRAMECACHE_H
#define NURVO_CHANNELS_L3FRAMECACHE_H

#include "Nurvo.h"

#include <vector>

// Field indices, relative to the end of the prefix.
enum L3FrameIndex
{
    L3IDX_TIMESTAMP = -1,
    L3IDX_L3SYNC = 0,
    L3IDX_ACMCMD = 1,
    L3IDX_CNI = 2,
    L3IDX_PLFRAMEID = 3,
    L3IDX_MATYPE1 = 4,
    L3IDX_MATYPE2 = 5,
    L3IDX_UPL = 6,
    L3IDX_DFL = 8,
    L3IDX_SYNC = 10,
    L3IDX_SYNCD = 11,
    L3IDX_CRC = 13,
    L3IDX_PAYLOAD = 14,
};

constexpr int L3_HEAD_SIZE_NO_TS = 4;
constexpr int L3_BB_HEAD_SIZE = 10;
constexpr int LEGACY_TIMESTAMP_SIZE = 4;

class L3FrameCache
{
public:
    static constexpr int CarrySize = 7288;
    static constexpr int MainSize = 1048576;

    L3FrameCache();

    void SetHeaderOffset(int headerOffset) { m_HeaderOffset = headerOffset; }
    void SetFullFrame(bool fullFrame) { m_FullFrame = fullFrame; }
    // Padding bytes of the frame handed out last (full frames only).
    int Padding() const { return m_Padding; }

    void Clear();
    // Where the next bytes from the hardware go, and how many fit.
    void GetWriteBuffer(unsigned char*& buffer, int& size);
    void IncrWritePtr(int count);
    // The next complete frame (null while it has not arrived, NURVO_OK), or
    // NURVO_E_OUT_OF_SYNC when no frame starts at the read position.
    NURVO_RESULT GetL3FramePtr(unsigned char*& frame, int& length);
    void IncrL3FrameReadPtr();
    // Looks for the next frame start; false when none was found (callers
    // then clear the cache).
    bool ReSync();
    // frame points at the prefix; h + 14 bytes must be readable.
    bool IsInSync(const unsigned char* frame) const;

    static unsigned char ComputeCrc8(const unsigned char* data, int length);
    // Over the 9 baseband-header bytes before the CRC.
    static unsigned char ComputeBbHeaderCrc(const unsigned char* bbHeader);

private:
    // n contiguous bytes of the current frame, or null.
    unsigned char* GetL3Frame(int n);
    void AppendToCarry(const unsigned char* data, int count);
    int MainAvailable() const { return m_Write - m_Read; }

    std::vector<unsigned char> m_Carry;
    int m_CarryCount = 0;
    std::vector<unsigned char> m_Main;
    int m_Read = 0;
    int m_Write = 0;
    int m_LastLength = 0;
    bool m_LastInCarry = false;
    int m_HeaderOffset = 4;
    bool m_FullFrame = false;
    int m_Padding = 0;
};

#endif // NURVO_CHANNELS_L3FRAMECACHE_H
