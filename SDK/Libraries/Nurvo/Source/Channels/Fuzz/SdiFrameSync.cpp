// The frame checks of the SDI frame channels as FindFrame calls them on a
// frame read from the FIFO: the SD-SDI check of the classic channels (frame
// after its time-stamp words, format flags of the receive mode) and the check
// of the block-based SDI and SDI-over-IP channels (a video standard, 8-, 10-
// or 16-bit words, either bit order). Each frame is built in sync, then the
// input's byte errors are applied and its length may be off. A check reads
// nothing past the frame (which ends where its buffer ends), and accepts
// every frame that was left in sync.
#include "Channels/Fuzz/ConverterRing.h"
#include "Channels/KySdiUtility.h"
#include "Matrix/KyMxProcess.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Room for the largest frame checked; frames end at its end.
constexpr size_t Capacity = 48u << 20;

unsigned char* Tail(size_t bytes)
{
    static unsigned char* buffer = new unsigned char[Capacity];
    return buffer + (Capacity - bytes);
}

// Writes symbol i as HdSdiUtil::Symbol reads it.
void PutSymbol(unsigned char* data, long long i, unsigned value, int formatFlag, bool msbFirst)
{
    if (formatFlag == 32)
    {
        data[i] = static_cast<unsigned char>(value >> 2);
        return;
    }
    if (formatFlag == 128)
    {
        data[2 * i] = static_cast<unsigned char>(value);
        data[2 * i + 1] = static_cast<unsigned char>(value >> 8 & 3);
        return;
    }
    for (int k = 0; k < 10; ++k)
    {
        const long long pos = i * 10 + k;
        const unsigned bit = msbFirst ? (value >> (9 - k)) & 1 : (value >> k) & 1;
        const unsigned char mask = msbFirst ? static_cast<unsigned char>(0x80 >> (pos % 8))
                                            : static_cast<unsigned char>(1 << (pos % 8));
        if (bit != 0)
            data[pos / 8] = static_cast<unsigned char>(data[pos / 8] | mask);
        else
            data[pos / 8] = static_cast<unsigned char>(data[pos / 8] & ~mask);
    }
}

// Applies the rest of the input as byte errors: (offset, xor) pairs, the
// offset mostly near a line start. True when anything changed.
bool Corrupt(fuzz::Input& in, unsigned char* data, long long bytes, long long lineBytes)
{
    bool changed = false;
    while (in.Left() >= 4)
    {
        const uint8_t kind = in.Byte();
        const int a = in.Int(65536);
        const uint8_t x = in.Byte();
        long long at = (kind & 1) != 0 ? static_cast<long long>(a) * (lineBytes > 0 ? lineBytes : 1) + kind / 2 % 16
                                       : static_cast<long long>(a) * 97;
        at %= bytes;
        data[at] = static_cast<unsigned char>(data[at] ^ x);
        changed = changed || x != 0;
    }
    return changed;
}

void CheckSd(fuzz::Input& in)
{
    // The format flags the classic channels derive from the receive mode,
    // and those of the SDI-over-IP channel.
    static const int Flags[] = {0x49, 0x51, 0x4A, 0x52, 0x29, 0x31, 0x2A, 0x32, 0x21, 0x41, 0x89, 0x91};
    const uint8_t setup = in.Byte();
    const int flags = Flags[setup % 12];
    const int stamps = (setup >> 4) % 3;
    const int delta = (setup & 0x80) != 0 ? static_cast<int>(in.Byte() % 5) - 2 : 0;
    int frameWords = KySdiUtility::FrameWords(flags);
    if (frameWords <= 0)
        frameWords = 1 + in.Int(4096);
    const int count = stamps + frameWords + delta;
    if (count <= stamps)
        return;
    const size_t bytes = static_cast<size_t>(count) * 4;
    auto* frame = reinterpret_cast<unsigned int*>(Tail(bytes));
    std::memset(frame, 0, bytes);
    // An EAV at the start: 3FF 000 000 XYZ at the format's sample width.
    unsigned char* start = reinterpret_cast<unsigned char*>(frame + stamps);
    const unsigned eav[4] = {0x3FF, 0, 0, 0x274};
    for (int i = 0; i < 4 && count - stamps >= 2; ++i)
        PutSymbol(start, i, eav[i], (flags & 0x40) != 0 ? 64 : (flags & 0x80) != 0 ? 128 : 32, false);
    const bool changed = Corrupt(in, start, static_cast<long long>(count - stamps) * 4, 1);
    KySdiUtility utility;
    const int result = utility.CheckFrameSync(frame + stamps, (count - stamps) * 4, flags);
    if (result != 0 && result != -1)
        std::abort();
    if (result != 0 && !changed && delta == 0 && KySdiUtility::FrameWords(flags) > 0)
        std::abort();
}

void CheckHd(fuzz::Input& in)
{
    const uint8_t setup = in.Byte();
    const int index = in.Byte() % 44;
    const int vidStd = index == 43 ? -1 : index < 40 ? 50 + index : 1000 + index - 40;
    static const int Widths[] = {32, 64, 128, 64};
    const int formatFlag = Widths[setup % 4];
    const bool msbFirst = (setup & 4) != 0;
    KyVidStdInfo info;
    if (NurvoGetVidStdInfo(KyVideoStandard{vidStd, 0}, info) >= 4096 || info.m_FrameNumSymbols <= 0)
    {
        // Unknown standards are refused before anything is read.
        unsigned char* small = Tail(16);
        if (HdSdiUtil::CheckFrameSync(small, 16, KyVideoStandard{vidStd, 0}, formatFlag, msbFirst) != -1)
            std::abort();
        return;
    }
    const int width = formatFlag == 32 ? 8 : formatFlag == 64 ? 10 : 16;
    const long long payload = (static_cast<long long>(info.m_FrameNumSymbols) * width + 7) / 8;
    // One frame, padded up to a whole 64-bit word, or a little off.
    const long long padded = (payload + 7) / 8 * 8;
    const long long bytes = (setup & 0x80) != 0 ? payload + static_cast<int>(in.Byte() % 12) - 2 : padded;
    if (bytes <= 0 || static_cast<size_t>(bytes) > Capacity)
        return;
    unsigned char* data = Tail(static_cast<size_t>(bytes));
    std::memset(data, 0, static_cast<size_t>(bytes));
    const int streams = info.m_IsHd ? 2 : 1;
    const long long lineSymbols = info.m_LineNumSymbols;
    const bool geometry = lineSymbols > 0 && lineSymbols * info.m_NumLines == info.m_FrameNumSymbols;
    if (geometry)
        for (int line = 0; line < info.m_NumLines; ++line)
        {
            const int number = line + 1;
            const bool field2 = info.m_Field2Start > 0 && number >= info.m_Field2Start && number <= info.m_Field2End;
            const bool video = field2 ? number >= info.m_Field2VideoStart && number <= info.m_Field2VideoEnd
                                      : number >= info.m_Field1VideoStart && number <= info.m_Field1VideoEnd;
            const unsigned xyz = 0x200 | (field2 ? 0x100 : 0) | (video ? 0 : 0x080) | 0x040;
            const long long at = line * lineSymbols;
            for (int s = 0; s < streams; ++s)
            {
                PutSymbol(data, at + s, 0x3FF, formatFlag, msbFirst);
                PutSymbol(data, at + 3 * streams + s, xyz, formatFlag, msbFirst);
            }
        }
    const bool changed = Corrupt(in, data, bytes, lineSymbols * width / 8);
    const int result =
        HdSdiUtil::CheckFrameSync(data, static_cast<int>(bytes), KyVideoStandard{vidStd, 0}, formatFlag, msbFirst);
    if (result != 0 && result != -1)
        std::abort();
    if (result != 0 && geometry && !changed && bytes == padded)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    if ((in.Byte() & 1) != 0)
        CheckHd(in);
    else
        CheckSd(in);
    return 0;
}
