// Joining the two parts of a raw SDI line into a user's raw line and
// splitting it again. Packed 10-bit lines may begin at bit 2, 4 or 6 of a
// byte; the bits around the line keep their values.
#include "PixelConversion/Px10.h"
#include "PixelConversion/PxCnvMetadata.h"

namespace PixelConversions {

namespace {

const int kChunk = 256;

// Writes n symbols from bit startBit (0 to 7) of line on: the bits below
// the start and above the last symbol in its last byte keep their values.
void WriteBits10(uint8_t* line, int startBit, const uint16_t* src, int n, uint64_t& acc, int& bits,
                 uint8_t*& p, bool first, bool last)
{
    if (first)
    {
        p = line;
        bits = startBit;
        acc = startBit != 0 ? (line[0] & ((1u << startBit) - 1)) : 0;
    }
    for (int i = 0; i < n; ++i)
    {
        acc |= static_cast<uint64_t>(src[i] & 0x3FF) << bits;
        bits += 10;
        while (bits >= 8)
        {
            *p++ = static_cast<uint8_t>(acc);
            acc >>= 8;
            bits -= 8;
        }
    }
    if (last && bits > 0)
    {
        const unsigned keep = 0xFFu << bits;
        *p = static_cast<uint8_t>((*p & keep) | (acc & ~keep & 0xFF));
    }
}

// Reads n symbols from bit startBit (0 to 7) of line on, touching only the
// bytes that hold them.
struct BitReader
{
    BitReader(const uint8_t* line, int startBit) : p(line), acc(0), bits(0), skip(startBit) {}
    void Read(uint16_t* dst, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            while (bits < 10 + skip)
            {
                acc |= static_cast<uint64_t>(*p++) << bits;
                bits += 8;
            }
            if (skip != 0)
            {
                acc >>= skip;
                bits -= skip;
                skip = 0;
            }
            dst[i] = static_cast<uint16_t>(acc & 0x3FF);
            acc >>= 10;
            bits -= 10;
        }
    }
    const uint8_t* p;
    uint64_t acc;
    int bits;
    int skip;
};

// Copies n symbols of a byte-aligned line to another byte-aligned line;
// the bits above the last symbol in the target's last byte keep their
// values.
void CopyAligned10(uint8_t* dst, const uint8_t* src, int n)
{
    const int whole = (10 * n) / 8;
    std::memcpy(dst, src, static_cast<size_t>(whole));
    const int rest = (10 * n) % 8;
    if (rest != 0)
    {
        const unsigned low = (1u << rest) - 1;
        dst[whole] = static_cast<uint8_t>((dst[whole] & ~low) | (src[whole] & low));
    }
}

} // namespace

void PxCnv::Concat_Uyvy10(int offset, const PxPlaneLines* parts, const PxPlaneLines& out)
{
    long long bit = offset;
    for (int part = 0; part < 2; ++part)
    {
        const int n = parts[part].m_NumSymbols;
        const uint8_t* src = parts[part].m_Lines[0];
        uint8_t* dst = out.m_Lines[0] + (bit >> 3);
        const int start = static_cast<int>(bit & 7);
        if (n > 0 && start == 0)
            CopyAligned10(dst, src, n);
        else if (n > 0)
        {
            uint16_t buf[kChunk];
            uint64_t acc = 0;
            int bits = 0;
            uint8_t* p = dst;
            for (int done = 0; done < n; done += kChunk)
            {
                const int m = n - done < kChunk ? n - done : kChunk;
                Unpack10(src + Bytes10(done), buf, m);
                WriteBits10(dst, start, buf, m, acc, bits, p, done == 0, done + m == n);
            }
        }
        bit += 10LL * n;
    }
}

void PxCnv::Split_Uyvy10(int offset, const PxPlaneLines& in, const PxPlaneLines* parts)
{
    long long bit = offset;
    for (int part = 0; part < 2; ++part)
    {
        const int n = parts[part].m_NumSymbols;
        uint8_t* dst = parts[part].m_Lines[0];
        const uint8_t* src = in.m_Lines[0] + (bit >> 3);
        const int start = static_cast<int>(bit & 7);
        if (n > 0 && start == 0)
            CopyAligned10(dst, src, n);
        else if (n > 0)
        {
            uint16_t buf[kChunk];
            BitReader rd(src, start);
            for (int done = 0; done < n; done += kChunk)
            {
                const int m = n - done < kChunk ? n - done : kChunk;
                rd.Read(buf, m);
                // Chunks hold whole 5-byte groups, so each starts on a byte.
                uint8_t* at = dst + Bytes10(done);
                if (done + m == n && (10 * m) % 8 != 0)
                {
                    uint64_t acc = 0;
                    int bits = 0;
                    uint8_t* p = at;
                    WriteBits10(at, 0, buf, m, acc, bits, p, true, true);
                }
                else
                    Pack10(at, buf, m);
            }
        }
        bit += 10LL * n;
    }
}

namespace {

// One line in, one line out, through a kernel pointer.
void CallLine(PxCnvKernel kernel, const uint8_t* in, uint8_t* out, int n)
{
    PxCnvInOut io;
    io.m_NumInPlanes = 1;
    io.m_NumOutPlanes = 1;
    io.m_InPlanes[0].m_NumLines = 1;
    io.m_InPlanes[0].m_Lines[0] = const_cast<uint8_t*>(in);
    io.m_InPlanes[0].m_NumSymbols = n;
    io.m_OutPlanes[0].m_NumLines = 1;
    io.m_OutPlanes[0].m_Lines[0] = out;
    io.m_OutPlanes[0].m_NumSymbols = n;
    kernel(io);
}

} // namespace

void PxCnv::Concat_Uyvy10_Uyvy16(int, const PxPlaneLines* parts, const PxPlaneLines& out)
{
    uint8_t* pos = out.m_Lines[0];
    for (int part = 0; part < 2; ++part)
    {
        CallLine(PxCnv::Cnv10_16, parts[part].m_Lines[0], pos, parts[part].m_NumSymbols);
        pos += 2 * parts[part].m_NumSymbols;
    }
}

void PxCnv::Concat_Uyvy10_Uyvy8(int, const PxPlaneLines* parts, const PxPlaneLines& out)
{
    uint8_t* pos = out.m_Lines[0];
    for (int part = 0; part < 2; ++part)
    {
        CallLine(PxCnv::Cnv10_8, parts[part].m_Lines[0], pos, parts[part].m_NumSymbols);
        pos += parts[part].m_NumSymbols;
    }
}

void PxCnv::Split_Uyvy16_Uyvy10(int, const PxPlaneLines& in, const PxPlaneLines* parts)
{
    const uint8_t* pos = in.m_Lines[0];
    for (int part = 0; part < 2; ++part)
    {
        CallLine(PxCnv::Cnv16_10, pos, parts[part].m_Lines[0], parts[part].m_NumSymbols);
        pos += 2 * parts[part].m_NumSymbols;
    }
}

void PxCnv::Split_Uyvy8_Uyvy10(int, const PxPlaneLines& in, const PxPlaneLines* parts)
{
    const uint8_t* pos = in.m_Lines[0];
    for (int part = 0; part < 2; ++part)
    {
        CallLine(PxCnv::Cnv8_10, pos, parts[part].m_Lines[0], parts[part].m_NumSymbols);
        pos += parts[part].m_NumSymbols;
    }
}

} // namespace PixelConversions
