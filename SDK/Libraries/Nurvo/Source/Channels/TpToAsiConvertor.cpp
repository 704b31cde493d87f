/*
 * Turns packet bytes into 10-bit symbols in calls that may stop wherever input or output runs out.
 * SetTxMode picks packet sizes and placement, SetBitrate derives the stuffing ratio, and Start
 * resets the coder; Convert then runs one of three loops. All loops share m_Rd, the running
 * disparity, and m_Position, the place in the output packet, so the next call resumes at the exact
 * symbol. The normal and burst loops pace themselves with the accumulator m_A and begin packets
 * through PacketStart, while the on-time loop is a state machine driven by time stamps.
 */
#include "Channels/TpToAsiConvertor.h"

#include <algorithm>
#include <cstring>

namespace {

// 5b/6b sub-blocks (abcdei) and 3b/4b sub-blocks (fghj) at RD-, first bit
// first; the RD+ form is the complement where the sub-block is unbalanced
// (and for D.07 and D.x.3).
const char* const Six[32] = {"100111", "011101", "101101", "110001", "110101", "101001", "011001", "111000",
                             "111001", "100101", "010101", "110100", "001101", "101100", "011100", "010111",
                             "011011", "100011", "010011", "110010", "001011", "101010", "011010", "111010",
                             "110011", "100110", "010110", "110110", "001110", "101110", "011110", "101011"};
const char* const Four[8] = {"1011", "1001", "0101", "1100", "1101", "1010", "0110", "1110"};
// Replaces Four[7] after certain six-bit blocks, where the usual form would make a run of five
// equal bits.
const char* const FourAlt7 = "0111";

// Character 0 lands in bit 0, so the first bit sent is the lowest: "100111" becomes 0x39 with four
// ones.
int Bits(const char* text, int& ones)
{
    int value = 0;
    ones = 0;
    for (int i = 0; text[i] != 0; i++)
        if (text[i] == '1')
        {
            value |= 1 << i;
            ones++;
        }
    return value;
}

// One sub-block at the disparity: its bits and the disparity after it.
int SubBlock(const char* text, int width, bool alwaysAlternate, int& rd)
{
    int ones = 0;
    int value = Bits(text, ones);
    // Equal ones and zeros leave the disparity alone. The listed unbalanced forms have two ones
    // too many and their complements two too few, so either one moves it to the other side.
    const bool unbalanced = 2 * ones != width;
    if (rd == 1 && (unbalanced || alwaysAlternate))
        value = ~value & ((1 << width) - 1);
    if (unbalanced)
        rd ^= 1;
    return value;
}

// Built once and then only read. Entries in m_Data are indexed by byte x 2 + disparity.
struct Tables
{
    Tables()
    {
        for (int byte = 0; byte < 256; byte++)
            for (int start = 0; start < 2; start++)
            {
                const int x = byte & 0x1F;
                const int y = byte >> 5;
                int rd = start;
                const int six = SubBlock(Six[x], 6, x == 7, rd);
                // Here rd is already the disparity after the six-bit block. For example x = 17
                // sends 100011, and 1110 after it would give five ones in a row; 0111 does not.
                const bool alt7 = y == 7 && ((rd == 0 && (x == 17 || x == 18 || x == 20)) ||
                                             (rd == 1 && (x == 11 || x == 13 || x == 14)));
                const int four = SubBlock(alt7 ? FourAlt7 : Four[y], 4, y == 3, rd);
                // Byte 0 from RD-: 100111 is 0x39 and moves to RD+, where 1011 is complemented to
                // 0100, value 2. The code is 0x39 | 2 << 6 = 0xB9 and the disparity is back at
                // RD-.
                m_Data[byte * 2 + start] = {static_cast<uint16_t>(six | four << 6), static_cast<uint16_t>(rd)};
            }
        // K28.5: 001111 1010 at RD-, 110000 0101 at RD+; each flips it.
        m_Comma[0] = {0x17C, 1};
        m_Comma[1] = {0x283, 0};
        // A group changes the running disparity whatever it starts from
        // (unbalanced groups flip it, balanced ones keep it): the loops
        // chain the disparity through this table alone.
        for (int byte = 0; byte < 256; byte++)
            m_Flip[byte] = static_cast<uint8_t>(m_Data[byte * 2].m_NextRd);
    }
    TpToAsiConvertor::CodeEntry m_Data[512];
    TpToAsiConvertor::CodeEntry m_Comma[2];
    uint8_t m_Flip[256];
};

// The local static is filled on the first call; the converter's constructor makes that call, so
// the cost does not fall into a conversion.
const Tables& CodeTables()
{
    static const Tables tables;
    return tables;
}

} // namespace

const TpToAsiConvertor::CodeEntry* TpToAsiConvertor::DataTable()
{
    return CodeTables().m_Data;
}

const TpToAsiConvertor::CodeEntry* TpToAsiConvertor::CommaTable()
{
    return CodeTables().m_Comma;
}

namespace {

// The code groups of a span of bytes from the running disparity on; the
// disparity after them.
inline int EmitSpan(const TpToAsiConvertor::CodeEntry* data, const uint8_t* flip, unsigned char const* in, int n,
                    uint16_t* out, int rd)
{
    for (int i = 0; i < n; i++)
    {
        const unsigned byte = in[i];
        out[i] = data[byte * 2 + rd].m_Code;
        rd ^= flip[byte];
    }
    return rd;
}

} // namespace

// Both macros work on names of the calling method: out, op and either data or comma must be in
// scope. The caller checks for output room first.
#define NURVO_EMIT_DATA(byte)                                                                      \
    do                                                                                             \
    {                                                                                              \
        const CodeEntry& entry_ = data[static_cast<unsigned>(byte) * 2 + m_Rd];                    \
        out[op++] = entry_.m_Code;                                                                 \
        m_Rd = entry_.m_NextRd;                                                                    \
    } while (0)
#define NURVO_EMIT_COMMA()                                                                         \
    do                                                                                             \
    {                                                                                              \
        out[op++] = comma[m_Rd].m_Code;                                                            \
        m_Rd = comma[m_Rd].m_NextRd;                                                               \
    } while (0)

TpToAsiConvertor::TpToAsiConvertor()
{
    CodeTables();
}

// An unknown format returns before any member is written, so the former mode stays in force.
NURVO_RESULT TpToAsiConvertor::SetTxMode(int mode)
{
    struct Format
    {
        // Bytes per packet taken from the input, sent to the output, and copied from one to the
        // other. Format 20 copies 188 and adds 16 zero bytes to reach 204; format 21 copies 188
        // and drops the last 16 of 204.
        int m_Format, m_F0, m_F4, m_F8;
        bool m_Raw;
    };
    static const Format Formats[] = {
        {17, 188, 188, 188, false}, {19, 204, 204, 204, false}, {20, 188, 204, 188, false},
        {21, 204, 188, 188, false}, {23, 188, 188, 188, true},
    };
    const int format = mode & 0x1F;
    const Format* found = nullptr;
    for (const Format& f : Formats)
        if (f.m_Format == format)
            found = &f;
    if (found == nullptr)
        return format == 24 ? NURVO_E_NOT_IMPLEMENTED : NURVO_E_INVALID_ARG;
    m_F0 = found->m_F0;
    m_F4 = found->m_F4;
    m_F8 = found->m_F8;
    m_Raw = found->m_Raw;
    m_OnTime = (mode & 0x40) != 0;
    m_Burst = (mode & 0x20) != 0;
    // The increment depends on m_F4, so a running converter needs its ratio worked out again.
    if (m_Started)
        return SetBitrate(m_Rate);
    return NURVO_OK;
}

// Finds D and E so that D of every E symbols are data, not counting K commas forced ahead of each
// packet. The members change only on success. At 40,000,000 with 188-byte packets D is
// 7,520,000,000, E is 40,528,000,000 and K is 2.
NURVO_RESULT TpToAsiConvertor::SetBitrate(KyFraction rate)
{
    rate.MakeNumBits(32);
    if (m_F4 <= 0 || rate.m_Den == 0)
        return NURVO_E_INVALID_RATE;
    // D equal to LINE is a line full of data: 216,000,000 at 188 bytes is the highest rate
    // accepted.
    const long long d = (rate * KyFraction(m_F4)).Round();
    if (d < 1 || d > LINE)
        return NURVO_E_INVALID_RATE;
    long long e = LINE;
    int k = 0;
    if (!m_Raw)
    {
        k = 2;
        // Forced commas take rate x K out of the line. If the data no longer fits in the rest, one
        // comma is given up, then the other: at 214,000,000 two leave 40,180,000,000 for a D of
        // 40,232,000,000, while one leaves 40,394,000,000.
        e = LINE - (rate * KyFraction(2)).Round();
        if (e < d)
        {
            k = 1;
            e = LINE - rate.Round();
        }
        if (e < d)
        {
            k = 0;
            e = LINE;
        }
    }
    m_D = d;
    m_E = e;
    m_K = k;
    m_Rate = rate;
    return NURVO_OK;
}

NURVO_RESULT TpToAsiConvertor::Start()
{
    m_SyncErr = false;
    m_SyncErrLatched = false;
    // On-time placement follows the stamps and needs no rate.
    if (!m_OnTime)
    {
        const NURVO_RESULT result = SetBitrate(m_Rate);
        if (result != NURVO_OK)
            return result;
    }
    m_Rd = 0;
    m_A = 0;
    m_Position = 0;
    m_Commas = 0;
    m_Skip = 0;
    m_OtState = 0;
    m_SyncChecked = false;
    m_Started = true;
    return NURVO_OK;
}

void TpToAsiConvertor::PacketDone()
{
    m_Position = 0;
    m_Commas = 0;
    m_SyncChecked = false;
    // Input bytes that are not copied, 16 for format 21. They are dropped at the next packet
    // start, since they may not have arrived yet.
    m_Skip = m_F0 - m_F8;
}

// Skips leftover input, finds the 0x47 and sends the forced commas, each step resumable by its own
// member. The 0x47 is not consumed here; the calling loop codes it as the first payload byte.
bool TpToAsiConvertor::PacketStart(unsigned char const* in, int inLen, int& ip, uint16_t* out, int outSyms, int& op)
{
    if (m_Position != 0 || m_Raw)
        return true;
    if (m_Skip > 0)
    {
        const int drop = std::min(m_Skip, inLen - ip);
        ip += drop;
        m_Skip -= drop;
        if (m_Skip > 0)
            return false;
    }
    if (!m_SyncChecked)
    {
        if (ip == inLen)
            return false;
        if (in[ip] != 0x47)
        {
            // The current error flag stays set through the packet found by searching and is
            // cleared when a later packet has its 0x47 in place.
            SyncError();
            unsigned char const* next = static_cast<unsigned char const*>(std::memchr(in + ip, 0x47, inLen - ip));
            if (next == nullptr)
            {
                ip = inLen;
                return false;
            }
            ip = static_cast<int>(next - in);
        }
        else
            m_SyncErr = false;
        // Remembered in case the commas below run out of output. A second check would find the
        // 0x47 just searched for and clear the error too early.
        m_SyncChecked = true;
    }
    const CodeEntry* comma = CommaTable();
    while (m_Commas < m_K)
    {
        if (op == outSyms)
            return false;
        NURVO_EMIT_COMMA();
        m_Commas++;
    }
    return true;
}

void TpToAsiConvertor::ConvertNormal(unsigned char const* in, int inLen, int& ip, uint16_t* out, int outSyms,
                                     int& op)
{
    const Tables& tables = CodeTables();
    const CodeEntry* data = tables.m_Data;
    const uint8_t* flip = tables.m_Flip;
    const CodeEntry* comma = tables.m_Comma;
    const long long d = m_D;
    // A comma adds D to the accumulator and a data symbol adds D - E. With D = 1 and E = 4, a data
    // symbol takes it from -1 to -4 and three commas bring it back: one data symbol in four.
    const long long step = m_D - m_E;
    for (;;)
    {
        if (!PacketStart(in, inLen, ip, out, outSyms, op))
            return;
        // The packet's state lives in locals while its symbols are made.
        int rd = m_Rd;
        long long a = m_A;
        int position = m_Position;
        bool whole = true;
        const int f4 = m_F4;
        const int f8 = m_F8;
        while (position < f4)
        {
            if (op == outSyms)
            {
                whole = false;
                break;
            }
            // Decided before input is looked at, so a comma that is due goes out even when no byte
            // is waiting.
            if (a + d < 0)
            {
                a += d;
                out[op++] = comma[rd].m_Code;
                rd = comma[rd].m_NextRd;
                continue;
            }
            unsigned byte = 0;
            if (position < f8)
            {
                if (ip == inLen)
                {
                    whole = false;
                    break;
                }
                byte = in[ip++];
            }
            out[op++] = data[byte * 2 + rd].m_Code;
            rd ^= flip[byte];
            a += step;
            position++;
        }
        m_Rd = rd;
        m_A = a;
        m_Position = position;
        if (!whole)
            return;
        PacketDone();
    }
}

// Each symbol after the forced commas adds D, and a finished packet takes off m_F4 x E. The debt
// left is paid in commas before the next packet, which keeps the same average as the normal
// placement.
void TpToAsiConvertor::ConvertBurst(unsigned char const* in, int inLen, int& ip, uint16_t* out, int outSyms,
                                    int& op)
{
    const CodeEntry* data = DataTable();
    const CodeEntry* comma = CommaTable();
    for (;;)
    {
        if (!PacketStart(in, inLen, ip, out, outSyms, op))
            return;
        while (m_A < 0)
        {
            // The debt divided by D, rounded up. At 40,000,000 a 188-byte packet leaves
            // -6,205,504,000,000, which takes 826 commas; the 6,016,000,000 left over carries into
            // the next packet.
            long long n = (m_D - 1 - m_A) / m_D;
            n = std::min<long long>(n, outSyms - op);
            for (long long i = 0; i < n; i++)
                NURVO_EMIT_COMMA();
            m_A += n * m_D;
            if (m_A < 0)
                return;
        }
        // The inner minimum keeps the count at 0 when a call resumes among the padding zeros, past
        // m_F8.
        const int payload = std::min(m_F8 - std::min(m_Position, m_F8),
                                     std::min(inLen - ip, outSyms - op));
        m_Rd = EmitSpan(data, CodeTables().m_Flip, in + ip, payload, out + op, m_Rd);
        op += payload;
        ip += payload;
        m_Position += payload;
        m_A += payload * m_D;
        if (m_Position < m_F8)
            return;
        while (m_Position < m_F4)
        {
            if (op == outSyms)
                return;
            NURVO_EMIT_DATA(0);
            m_Position++;
            m_A += m_D;
        }
        m_A -= m_F4 * m_E;
        PacketDone();
    }
}

// States: 0 resets, 1 collects the stamp, 2 checks the 0x47, 3 sends the packet, 4 drops input
// that is not copied. A break only leaves the switch, so the loop goes on with the next state.
void TpToAsiConvertor::ConvertOnTime(unsigned char const* in, int inLen, int& ip, uint16_t* out, int outSyms,
                                     int& op)
{
    const CodeEntry* data = DataTable();
    const CodeEntry* comma = CommaTable();
    for (;;)
    {
        switch (m_OtState)
        {
        case 0:
            m_OutTime = 0;
            m_PktTime = 0;
            m_FirstStamp = true;
            m_Position = 0;
            m_WindowBytes = 0;
            m_OtState = 1;
            break;
        case 1:
            while (m_WindowBytes < 4)
            {
                if (ip == inLen)
                    return;
                // The first byte ends up lowest: 01 02 03 04 gives 0x04030201.
                m_Window = m_Window >> 8 | uint32_t(in[ip++]) << 24;
                m_WindowBytes++;
            }
            m_OtState = 2;
            break;
        case 2:
            if (ip == inLen)
                return;
            if (in[ip] != 0x47)
            {
                SyncError();
                // The window slides along with the search, so it holds the four bytes right before
                // the 0x47 found, which then serve as its stamp.
                while (ip < inLen && in[ip] != 0x47)
                    m_Window = m_Window >> 8 | uint32_t(in[ip++]) << 24;
                if (ip == inLen)
                    return;
            }
            m_SyncErr = false;
            m_PktTime = m_Window;
            if (m_FirstStamp)
            {
                // The first stamp sets the output clock, so the first packet leaves without
                // stuffing.
                m_OutTime = m_PktTime;
                m_FirstStamp = false;
            }
            m_OtState = 3;
            break;
        case 3:
            // The signed difference survives the wrap of the 32-bit clock: from 0xFFFFFFFE to 2 it
            // is 4, two commas. A stamp already passed gives no commas.
            if (m_Position == 0)
                while (static_cast<int32_t>(m_PktTime - m_OutTime) > 0)
                {
                    if (op == outSyms)
                        return;
                    NURVO_EMIT_COMMA();
                    // One symbol lasts two ticks of the 54 MHz clock.
                    m_OutTime += 2;
                }
            if (m_Position < m_F8)
            {
                const int payload = std::min(m_F8 - m_Position, std::min(inLen - ip, outSyms - op));
                m_Rd = EmitSpan(data, CodeTables().m_Flip, in + ip, payload, out + op, m_Rd);
                op += payload;
                ip += payload;
                m_OutTime += 2 * static_cast<uint32_t>(payload);
                m_Position += payload;
                if (m_Position < m_F8)
                    return;
            }
            while (m_Position < m_F4)
            {
                if (op == outSyms)
                    return;
                NURVO_EMIT_DATA(0);
                m_OutTime += 2;
                m_Position++;
            }
            m_Position = 0;
            m_Skip = m_F0 - m_F8;
            m_WindowBytes = 0;
            m_OtState = m_Skip > 0 ? 4 : 1;
            break;
        default:
        {
            const int drop = std::min(m_Skip, inLen - ip);
            ip += drop;
            m_Skip -= drop;
            if (m_Skip > 0)
                return;
            m_Position = 0;
            m_WindowBytes = 0;
            m_OtState = 1;
            break;
        }
        }
    }
}

// The caller must offer input beyond consumed again. Both counts are 0 on an error, and an odd
// last output byte is left unused.
NURVO_RESULT TpToAsiConvertor::Convert(unsigned char const* in, int inLen, unsigned char* out, int outBytes,
                                       int& consumed, int& produced)
{
    consumed = 0;
    produced = 0;
    if (in == nullptr || out == nullptr || inLen < 0 || outBytes < 0 || m_F4 <= 0)
        return in == nullptr || out == nullptr ? NURVO_E_INVALID_BUF : NURVO_E_INVALID_ARG;
    int ip = 0;
    int op = 0;
    const int outSyms = outBytes / 2;
    // The words are written in host order: a little-endian host is assumed.
    uint16_t* words = reinterpret_cast<uint16_t*>(out);
    if (m_OnTime)
        ConvertOnTime(in, inLen, ip, words, outSyms, op);
    else if (m_Burst)
        ConvertBurst(in, inLen, ip, words, outSyms, op);
    else
        ConvertNormal(in, inLen, ip, words, outSyms, op);
    consumed = ip;
    produced = 2 * op;
    return NURVO_OK;
}

void TpToAsiConvertor::StuffComma(unsigned char* out)
{
    const CodeEntry& entry = CommaTable()[m_Rd];
    std::memcpy(out, &entry.m_Code, 2);
    m_Rd = entry.m_NextRd;
    // Keeps the on-time clock in step with the line; m_A is not touched, so these commas do not
    // count towards the rate.
    m_OutTime += 2;
}

// Half the symbol bytes times D / E, cut to whole bytes: 65536 at 40,000,000 gives 6080. Doubles
// are used because the integer product could exceed 64 bits. Before a rate is set the result is 0.
void TpToAsiConvertor::ComputeTspLoad(int symbolBytes, int& tsBytes) const
{
    if (m_E <= 0 || m_D <= 0)
    {
        tsBytes = 0;
        return;
    }
    tsBytes = static_cast<int>(static_cast<double>(symbolBytes) * static_cast<double>(m_D) * 8.0 /
                               (static_cast<double>(m_E) * 16.0));
}

NURVO_RESULT TpToAsiConvertor::GetFlags(int& status, int& latched) const
{
    status = m_SyncErr ? 0x004 : 0;
    latched = m_SyncErrLatched ? 0x004 : 0;
    return NURVO_OK;
}

// Clears the current and the latched error together; other mask bits have no effect.
NURVO_RESULT TpToAsiConvertor::ClearFlags(int mask)
{
    if ((mask & 0x004) != 0)
        m_SyncErr = m_SyncErrLatched = false;
    return NURVO_OK;
}
