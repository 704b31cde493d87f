// SDI helpers shared by the channels, the ancillary builders and the matrix.
#include "Matrix/HdSdiUtil.h"

#include "Util/MxVidStdPropsSdi.h"

namespace {

// EAV of the first and of the last line of an SD frame.
const unsigned SD_EAV_FIRST_LINE[4] = {0x3FC, 0x000, 0x000, 0x2D8};
// Both tables hold symbols with the two low bits cleared, as SdEavMatches compares them. The
// status words are 0xB6 and 0xF1 shifted left by 2: both mark EAV in vertical blanking, the first
// in field 1 and the last in field 2.
const unsigned SD_EAV_LAST_LINE[4] = {0x3FC, 0x000, 0x000, 0x3C4};

bool Is4kCode(int code)
{
    return (code >= 50 && code <= 55) || (code >= 62 && code <= 66);
}

// The line number of an HD line whose symbols begin at p; -1 without an EAV
// preamble or when the two streams disagree.
int HdLineNumber(const unsigned char* data, long long p, int flags)
{
    // The two HD streams alternate symbol by symbol, so each word of the preamble appears twice:
    // symbols 0 to 5 are the preamble, 6 and 7 the status words, 8 to 11 the line number.
    auto s = [&](int i) { return HdSdiUtil::Symbol(data, p + i, flags); };
    if ((s(0) & 0x3FC) != 0x3FC || (s(1) & 0x3FC) != 0x3FC || s(2) != 0 || s(3) != 0 || s(4) != 0
        || s(5) != 0)
        return -1;
    // The line number has 11 bits, seven in the first word and four in the second, each starting
    // at bit 2. For 0x194 and 0x220 that is 101 + 8 * 128 = 1125.
    const int a = static_cast<int>(((s(8) >> 2) & 0x7F) | ((s(10) >> 2) & 0xF) << 7);
    const int b = static_cast<int>(((s(9) >> 2) & 0x7F) | ((s(11) >> 2) & 0xF) << 7);
    return a == b ? a : -1;
}

bool SdEavMatches(const unsigned char* data, long long p, int flags, const unsigned* expected)
{
    // The two low bits are ignored because 8-bit data does not carry them: 0xFF is read as 0x3FC,
    // not 0x3FF.
    for (int i = 0; i < 4; i++)
        if ((HdSdiUtil::Symbol(data, p + i, flags) & 0x3FC) != expected[i])
            return false;
    return true;
}

} // namespace

int HdSdiUtil::SymbolBits(int flags)
{
    // When several form bits are set, 16-bit wins over 10-bit. Without any of the tested bits the
    // form is 8-bit.
    if ((flags & FMT_16B) != 0)
        return 16;
    if ((flags & (FMT_10B | FMT_10B_MSB)) != 0)
        return 10;
    return 8;
}

unsigned HdSdiUtil::Symbol(const unsigned char* data, long long i, int flags)
{
    const int bits = SymbolBits(flags);
    if (bits == 8)
        return static_cast<unsigned>(data[i]) << 2;
    if (bits == 16)
        return static_cast<unsigned>(data[2 * i]) | static_cast<unsigned>(data[2 * i + 1]) << 8;
    // Bits 10i to 10i + 9 of the stream always span two bytes.
    const long long bit = i * 10;
    const long long first = bit / 8;
    // The shift is 0, 2, 4 or 6. Symbol 3 starts at bit 30, which is byte 3 with shift 6, and ends
    // with the last bit of byte 4.
    const int shift = static_cast<int>(bit % 8);
    const unsigned a = data[first];
    const unsigned b = data[first + 1];
    // With the most significant bit first, the two bytes form a big-endian word and 6 - shift bits
    // remain below the symbol. Symbol 1 has shift 2, so the word moves right by 4.
    if ((flags & FMT_10B_MSB) != 0)
        return ((a << 8 | b) >> (6 - shift)) & 0x3FF;
    return ((a | b << 8) >> shift) & 0x3FF;
}

NURVO_RESULT HdSdiUtil::CheckFrameSync(const unsigned char* frame, int size,
                                       const KyVideoStandard& vidStd, int flags)
{
    // The geometry of a 4K standard depends on its link standard.
    if (Is4kCode(vidStd.m_VidStd))
        return NURVO_E_INVALID_VIDSTD;
    KyVidStdInfo info;
    if (NurvoGetVidStdInfo(vidStd, info) >= 4096 || info.m_NumLines <= 0
        || info.m_LineNumSymbols <= 0 || info.m_FrameNumSymbols <= 0)
        return NURVO_E_INVALID_VIDSTD;
    // Rounded up to whole bytes. A 625-line frame of 1,728 symbols a line has 1,080,000 symbols,
    // which is 1,350,000 bytes at 10 bits.
    const long long required = (static_cast<long long>(SymbolBits(flags)) * info.m_FrameNumSymbols + 7) / 8;
    // The size is tested before the pointer, so a null frame with too small a size reports the
    // size error.
    if (size < required)
        return NURVO_E_BUF_TOO_SMALL;
    if (frame == nullptr)
        return NURVO_E_INVALID_BUF;
    // First symbol of the last line. Only the first and last lines are examined, so a fault
    // between them goes unnoticed, but a frame with another line count fails.
    const long long last = static_cast<long long>(info.m_NumLines - 1) * info.m_LineNumSymbols;
    if (!info.m_IsHd)
        return SdEavMatches(frame, 0, flags, SD_EAV_FIRST_LINE)
                && SdEavMatches(frame, last, flags, SD_EAV_LAST_LINE)
            ? NURVO_OK : NURVO_E_OUT_OF_SYNC;
    return HdLineNumber(frame, 0, flags) == 1 && HdLineNumber(frame, last, flags) == info.m_NumLines
        ? NURVO_OK : NURVO_E_OUT_OF_SYNC;
}

int HdSdiUtil::ComputeVpid(const KyVideoStandard& vidStd, int linkStd, int link, bool secondStream)
{
    const int code = vidStd.m_VidStd;
    // The link number goes into bits 30 and 31, and one outside 0 to 3 counts as 0. Unsigned
    // arithmetic is needed because links 2 and 3 set the top bit.
    const unsigned linkBits = link >= 0 && link <= 3 ? static_cast<unsigned>(link) << 30 : 0;
    const unsigned second30 = secondStream ? 1u << 30 : 0;
    unsigned vpid = 0;
    switch (code)
    {
    case 50: case 52: case 54:
        vpid = linkStd == 3 ? 0xC0CE : linkStd == 0 ? 0xC097 | linkBits : 0xC089;
        break;
    case 51: case 53: case 55:
        // Where the link number occupies bits 30 and 31, the second stream is marked in bit 29;
        // otherwise it is marked in bit 30.
        vpid = linkStd == 0 ? 0x4098 | linkBits | (secondStream ? 1u << 29 : 0) : 0x408A | second30;
        break;
    case 56: case 58: case 60:
        vpid = 0xC089;
        break;
    case 57: case 59: case 61:
        vpid = 0x408A | second30;
        break;
    case 62: case 63: case 64: case 65: case 66:
        vpid = linkStd == 2 ? 0xC0C0 : linkStd == 0 ? 0xC097 | linkBits : 0xC085;
        break;
    case 67: case 68: case 69:
        vpid = 0x0085;
        break;
    case 70: case 71: case 72: case 73: case 74:
        vpid = 0xC085;
        break;
    case 75: case 76: case 77: case 78: case 79:
        vpid = 0x4085;
        break;
    case 80: case 81: case 82: case 83: case 84: case 85: case 86: case 87:
        vpid = 0x4084;  // the progressive-transport bit stays clear
        break;
    case 88: case 89:
        vpid = 0x0081;
        break;
    default:
        break;
    }
    vpid |= 1u << 24;   // 10-bit samples
    unsigned rate = 0;
    switch (code)
    {
    case 50: case 51: case 56: case 57: case 85: rate = 0x9; break;
    case 52: case 53: case 58: case 59: case 86: rate = 0xA; break;
    case 54: case 55: case 60: case 61: case 87: rate = 0xB; break;
    case 62: case 70: case 75: case 80: rate = 0x2; break;
    case 63: case 71: case 76: case 81: rate = 0x3; break;
    case 64: case 67: case 72: case 77: case 82: case 89: rate = 0x5; break;
    case 65: case 68: case 73: case 78: case 83: case 88: rate = 0x6; break;
    case 66: case 69: case 74: case 79: case 84: rate = 0x7; break;
    default: break;
    }
    // The base values above leave bits 8 to 11 clear for the rate. Code 50 with link standard 0
    // and link 2 gives 0x8100C997, a negative int.
    vpid |= rate << 8;
    // An unknown code is not reported as an error; it yields just the sample-depth bit,
    // 0x01000000.
    return static_cast<int>(vpid);
}

int HdSdiUtil::SdiRateFromVidStd(const KyVideoStandard& vidStd, int linkStd)
{
    const int code = vidStd.m_VidStd;
    if (Is4kCode(code))
    {
        if (linkStd < 0 || linkStd > 3)
            return -1;
        if (code <= 55 && linkStd == 3)
            return 4;
        if (code >= 62 && linkStd == 2)
            return 3;
        // The remaining 4K combinations take the class of the standard carried on each link. The
        // recursion goes one level at most, since a 4K code with link standard -1 is rejected
        // above.
        const MxVidStdPropsSdi props(vidStd, linkStd);
        if (!props.IsValid())
            return -1;
        return SdiRateFromVidStd(props.m_FrameProps.m_VidStd, -1);
    }
    // Standards outside the 4K codes have no link standard, so anything but -1 does not fit.
    if (linkStd != -1)
        return -1;
    if (code >= 56 && code <= 61)
        return 2;
    if (code >= 67 && code <= 87)
        return 1;
    if (code == 88 || code == 89)
        return 0;
    return -1;
}

int HdSdiUtil::AudioChannel2Idx(int channelBit)
{
    // Indexed by the bit value itself; 0 and combinations such as 3 or 6 map to -1.
    static const int INDEX[9] = {-1, 0, 1, -1, 2, -1, -1, -1, 3};
    return channelBit >= 0 && channelBit <= 8 ? INDEX[channelBit] : -1;
}

int HdSdiUtil::CountNumAudioChannel(int mask)
{
    static const int COUNT[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    // Bits above the lowest four are dropped, so 0x1F counts as 4 and a negative mask still gives
    // a valid index.
    return COUNT[mask & 0xF];
}
