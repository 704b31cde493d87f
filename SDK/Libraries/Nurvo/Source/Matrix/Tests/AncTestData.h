// Hand-made ancillary data for the tests of the caches, parsers and builders,
// written from the packet and timing-reference formats without the library's
// tables, and a frame channel that serves such data from memory.
#ifndef NURVO_MATRIX_TESTS_ANCTESTDATA_H
#define NURVO_MATRIX_TESTS_ANCTESTDATA_H

#include "Matrix/AncCache.h"

#include <cstring>
#include <map>
#include <vector>

namespace AncTest {

using Words = std::vector<uint16_t>;

// An 8-bit value as a 10-bit word: even parity over bits 0-8, bit 9 = NOT 8.
inline uint16_t Par(int d)
{
    d &= 0xFF;
    int ones = 0;
    for (int b = 0; b < 8; b++)
        ones += (d >> b) & 1;
    const int p = ones & 1;
    return static_cast<uint16_t>(d | (p << 8) | ((p ^ 1) << 9));
}

// Independent checksum of a packet's words: DID to last user word.
inline uint16_t Checksum(const uint16_t* fromDid, int n)
{
    unsigned sum = 0;
    for (int i = 0; i < n; i++)
        sum += fromDid[i] & 0x1FF;
    sum &= 0x1FF;
    return static_cast<uint16_t>(sum | (((sum >> 8) & 1) ^ 1) << 9);
}

// A whole packet with parity words and checksum; user words as given.
inline Words Packet(int did, int sdid, const Words& user)
{
    Words w = {0x000, 0x3FF, 0x3FF, Par(did), Par(sdid), Par(static_cast<int>(user.size()))};
    w.insert(w.end(), user.begin(), user.end());
    w.push_back(Checksum(&w[3], static_cast<int>(w.size()) - 3));
    return w;
}

inline Words Trs(uint16_t xyz) { return {0x3FF, 0x000, 0x000, xyz}; }

inline void Append(Words& to, const Words& from) { to.insert(to.end(), from.begin(), from.end()); }

// SD HANC lines: EAV, the line's words, blanking to hancWords, SAV.
inline Words SdHanc(const std::vector<Words>& lines, int hancWords = 280)
{
    Words out;
    for (const Words& l : lines)
    {
        Append(out, Trs(0x2D8));
        Append(out, l);
        for (int i = static_cast<int>(l.size()); i < hancWords; i++)
            out.push_back(i % 2 ? 0x040 : 0x200);
        Append(out, Trs(0x2AC));
    }
    return out;
}

inline Words Interleave(const Words& c, const Words& y)
{
    Words out;
    for (size_t k = 0; k < c.size() || k < y.size(); k++)
    {
        out.push_back(k < c.size() ? c[k] : 0x200);
        out.push_back(k < y.size() ? y[k] : 0x040);
    }
    return out;
}

// An HD EAV of a line with its line-number and CRC words.
inline Words HdEav(int line)
{
    const uint16_t ln0 = static_cast<uint16_t>(((line & 0x7F) << 2) | (((line >> 6) & 1) ? 0 : 0x200));
    const uint16_t ln1 = static_cast<uint16_t>((((line >> 7) & 0xF) << 2) | 0x200);
    return {0x3FF, 0x000, 0x000, 0x2D8, ln0, ln1, 0x200, 0x200};
}

// ST 272 triplet of channel c (0-3) carrying the 20 upper bits of a 24-bit
// sample; V marks the sample invalid.
inline Words SdTriplet(int c, uint32_t v, bool invalid = false)
{
    auto nine = [](unsigned w) { return static_cast<uint16_t>((w & 0x1FF) | ((~w & 0x100) << 1)); };
    const unsigned w1 = (static_cast<unsigned>(c) << 1) | (((v >> 4) & 0x3F) << 3);
    const unsigned w2 = (v >> 10) & 0x1FF;
    unsigned w3 = ((v >> 19) & 0x1F) | (invalid ? 0x20 : 0);
    int ones = 0;
    for (unsigned x : {w1 & 0x1FF, w2 & 0x1FF, w3 & 0xFF})
        for (int b = 0; b < 9; b++)
            ones += (x >> b) & 1;
    w3 |= static_cast<unsigned>(ones & 1) << 8;
    return {nine(w1), nine(w2), nine(w3)};
}

// ST 299-1 audio data packet of one sample period (ECC words left zero):
// samples of the channels in mask, the others marked invalid.
inline Words HdAudioPacket(int did, const uint32_t v[4], int mask)
{
    Words user = {Par(0), Par(0)};
    for (int c = 0; c < 4; c++)
    {
        if (!(mask & (1 << c)))
        {
            Append(user, {0x200, 0x200, 0x200, 0x290});
            continue;
        }
        const uint32_t f = (v[c] & 0xFFFFFF) << 4;
        for (int b = 0; b < 4; b++)
            user.push_back(Par(static_cast<int>(f >> (8 * b))));
    }
    for (int i = 0; i < 6; i++)
        user.push_back(Par(0));
    return Packet(did, 1, user);
}

// A line of interleaved words (Cb Y Cr Y ...) as a v210 line of the given
// width: three 10-bit words per 32-bit little-endian word, 128 bytes per 48
// pixels; words beyond those given are blanking.
inline std::vector<uint8_t> ToV210(const uint16_t* words, int numWords, int pixels)
{
    const size_t stride = static_cast<size_t>((pixels + 47) / 48) * 128;
    std::vector<uint8_t> line(stride, 0);
    for (int i = 0; i < 2 * pixels; i += 3)
    {
        uint32_t v = 0;
        for (int k = 0; k < 3 && i + k < 2 * pixels; k++)
        {
            const int j = i + k;
            const uint16_t w = j < numWords ? words[j] : (j % 2 ? 0x040 : 0x200);
            v |= static_cast<uint32_t>(w & 0x3FF) << (10 * k);
        }
        for (int b = 0; b < 4; b++)
            line[static_cast<size_t>(i / 3) * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    return line;
}

// A frame channel serving HANC and VANC blocks from memory.
class MemChannel : public IAncCacheChannel
{
public:
    NURVO_RESULT AncRead(int64_t frame, unsigned char* buffer, int& size, int /*format*/, int startLine,
                         int /*numLines*/, int ancType, int /*stream*/) override
    {
        m_Frames.push_back(frame);
        if (m_Fail)
            return m_Fail;
        const bool hanc = ancType == 2;
        if (!buffer)
        {
            size_t bytes = 0;
            if (hanc)
                bytes = m_Hanc.size() * 2;
            else
                for (const auto& b : m_Vanc)
                    bytes += b.second.size() * 2;
            size = static_cast<int>((bytes + 31) / 32 * 32);
            m_Sizings++;
            return NURVO_OK;
        }
        m_Reads++;
        static const Words none;
        const auto it = m_Vanc.find(startLine);
        const Words& src = hanc ? m_Hanc : it == m_Vanc.end() ? none : it->second;
        const int bytes = static_cast<int>(src.size() * 2);
        if (bytes > size)
            return NURVO_E_BUF_TOO_SMALL;
        if (bytes > 0)
            std::memcpy(buffer, src.data(), static_cast<size_t>(bytes));
        size = bytes;
        return NURVO_OK;
    }
    bool HasAncData(int64_t frame) const override { return frame == m_HasFrame; }

    Words m_Hanc;
    std::map<int, Words> m_Vanc;    // by first line of the block
    NURVO_RESULT m_Fail = NURVO_OK;
    int m_Sizings = 0;
    int m_Reads = 0;
    std::vector<int64_t> m_Frames;
    int64_t m_HasFrame = -2;
};

} // namespace AncTest

#endif // NURVO_MATRIX_TESTS_ANCTESTDATA_H
