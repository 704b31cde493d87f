#include "PixelConversion/PxLineKernels.h"

#include "PixelConversion/PxCnvMetadata.h"

#include <algorithm>
#include <cstring>

namespace PxLine {

using namespace PixelConversions;

namespace {

// One input and one output line of the counts given.
void OneLine(PxCnvKernel kernel, const void* in, int inSymbols, void* out, int outSymbols)
{
    PxCnvInOut io;
    io.m_NumInPlanes = 1;
    io.m_InPlanes[0].m_NumLines = 1;
    io.m_InPlanes[0].m_Lines[0] = static_cast<uint8_t*>(const_cast<void*>(in));
    io.m_InPlanes[0].m_NumSymbols = inSymbols;
    io.m_NumOutPlanes = 1;
    io.m_OutPlanes[0].m_NumLines = 1;
    io.m_OutPlanes[0].m_Lines[0] = static_cast<uint8_t*>(out);
    io.m_OutPlanes[0].m_NumSymbols = outSymbols;
    kernel(io);
}

// The blanking of a line as bytes from its first, many times over: from an
// even symbol on, every byte of a blanked stretch is the byte of this
// pattern at its place (the bits past an even count are those of 0x200: 0).
const int kBlankGroups = 512;

struct BlankBytes
{
    BlankBytes()
    {
        static const uint8_t group[5] = {0x00, 0x02, 0x01, 0x20, 0x10};
        for (int i = 0; i < 5 * (kBlankGroups + 1); i++)
            m_Bytes[i] = group[i % 5];
    }
    uint8_t m_Bytes[5 * (kBlankGroups + 1)];
};

const BlankBytes kBlank;

} // namespace

void Blank10(uint8_t* line10, int from, int n)
{
    if (n <= 0)
        return;
    const long long first = 10LL * from;
    const long long end = 10LL * (from + n);
    long long i = first >> 3;
    const int shift = static_cast<int>(first & 7);
    const uint8_t keep = static_cast<uint8_t>((1u << shift) - 1);
    line10[i] = static_cast<uint8_t>((line10[i] & keep) | (kBlank.m_Bytes[i % 5] & ~keep));
    ++i;
    const long long last = (end + 7) >> 3;
    const int phase = static_cast<int>(i % 5);
    while (i < last)
    {
        const long long bytes = std::min<long long>(last - i, 5LL * kBlankGroups);
        std::memcpy(line10 + i, kBlank.m_Bytes + phase, static_cast<size_t>(bytes));
        i += bytes;
    }
}

void Cnv10_16(const uint8_t* in10, uint8_t* out16, int n) { OneLine(PxCnv::Cnv10_16, in10, n, out16, n); }
void Cnv16_10(const uint8_t* in16, uint8_t* out10, int n) { OneLine(PxCnv::Cnv16_10, in16, n, out10, n); }
void Cnv10_8(const uint8_t* in10, uint8_t* out8, int n) { OneLine(PxCnv::Cnv10_8, in10, n, out8, n); }
void SwapPairs10(const uint8_t* in10, uint8_t* out10, int n) { OneLine(PxCnv::Yuyv10_Uyvy10, in10, n, out10, n); }
void Uyvy10_V210(const uint8_t* in10, uint8_t* outV210, int n) { OneLine(PxCnv::Uyvy10_V210, in10, n, outV210, n); }
void V210_Uyvy10(const uint8_t* inV210, uint8_t* out10, int n) { OneLine(PxCnv::V210_Uyvy10, inV210, n, out10, n); }

} // namespace PxLine
