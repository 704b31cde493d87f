// Test helpers of the data transforms: planes placed against inaccessible
// pages, random fills, and descriptors over them.
#ifndef NURVO_MATRIXDATA_TESTS_MXTRANSFORMTESTUTIL_H
#define NURVO_MATRIXDATA_TESTS_MXTRANSFORMTESTUTIL_H

#include "MatrixData/MxTransform.h"
#include "Util/CpuInfo.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace MxTransformTest {

using Zod1_0::KyPlaneDescs;
using Zod1_0::MxTransform;

// A run of bytes with an inaccessible page right before and right after the
// accessible pages; the data starts headOffset bytes after the first
// accessible page, or, with headOffset -1, ends at the last accessible byte.
class GuardedBytes
{
public:
    GuardedBytes(size_t bytes, int headOffset) : m_Bytes(bytes)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t slack = headOffset < 0 ? 0 : size_t(headOffset);
        m_Inner = ((bytes + slack + page - 1) / page) * page;
        if (m_Inner == 0)
            m_Inner = page;
        m_Size = m_Inner + 2 * page;
        void* p = mmap(nullptr, m_Size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        m_Map = static_cast<uint8_t*>(p);
        m_Lo = m_Map + page;
        mprotect(m_Lo, m_Inner, PROT_READ | PROT_WRITE);
        m_Data = headOffset < 0 ? m_Lo + m_Inner - bytes : m_Lo + headOffset;
    }
    ~GuardedBytes() { munmap(m_Map, m_Size); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    uint8_t* Data() const { return m_Data; }
    size_t Bytes() const { return m_Bytes; }
    // Every accessible byte, in and around the data.
    uint8_t* Lo() const { return m_Lo; }
    size_t Accessible() const { return m_Inner; }
    std::vector<uint8_t> Snapshot() const { return std::vector<uint8_t>(m_Lo, m_Lo + m_Inner); }
    // Random bytes over every accessible byte (xorshift, seeded from rng).
    void Fill(std::mt19937& rng)
    {
        uint64_t x = (uint64_t(rng()) << 32) | rng() | 1;
        for (size_t i = 0; i < m_Inner; i += 8)
        {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(m_Lo + i, &x, 8);  // the mapping is whole pages
        }
    }

private:
    size_t m_Bytes;
    size_t m_Inner = 0;
    size_t m_Size = 0;
    uint8_t* m_Map = nullptr;
    uint8_t* m_Lo = nullptr;
    uint8_t* m_Data = nullptr;
};

// One plane as a test lays it out.
struct PlaneSpec
{
    int symbols;
    int lines;
    int64_t lineBytes;
    bool strideOfPlane0 = false;  // addressed with plane 0's stride (4:2:0 chroma)
};

enum StrideKind { STRIDE_CONTINUE = 0, STRIDE_NATURAL = 1, STRIDE_PADDED = 2 };

inline int StrideFor(const PlaneSpec& p, int kind)
{
    return kind == STRIDE_CONTINUE ? -1 : kind == STRIDE_NATURAL ? int(p.lineBytes) : int(p.lineBytes) + 37;
}

inline int64_t SpanOf(const PlaneSpec& p, int stride)
{
    if (p.lines < 1)
        return 0;
    const int64_t s = stride == -1 ? p.lineBytes : stride;
    return (p.lines - 1) * s + p.lineBytes;
}

// Planes of one side of an operation, each between guard pages.
struct GuardedPlanes
{
    GuardedPlanes(const std::vector<PlaneSpec>& specs, int strideKind, int headOffset)
    {
        int stride0 = -1;
        for (size_t k = 0; k < specs.size(); k++)
        {
            const PlaneSpec& p = specs[k];
            int stride = StrideFor(p, strideKind);
            if (p.strideOfPlane0)
                stride = stride0 == -1 ? int(specs[0].lineBytes) : stride0;
            if (k == 0)
                stride0 = stride;
            const int64_t span = SpanOf(p, p.strideOfPlane0 ? stride : stride);
            m_Bufs.emplace_back(new GuardedBytes(size_t(span), headOffset));
            KyPlaneDesc d(m_Bufs.back()->Data(), p.symbols, p.lines, p.strideOfPlane0 ? -1 : stride);
            m_Descs.push_back(d);
            m_Strides.push_back(stride);
        }
    }
    void Fill(std::mt19937& rng)
    {
        for (auto& b : m_Bufs)
            b->Fill(rng);
    }
    std::vector<std::vector<uint8_t>> Snapshot() const
    {
        std::vector<std::vector<uint8_t>> r;
        for (auto& b : m_Bufs)
            r.push_back(b->Snapshot());
        return r;
    }
    std::vector<std::unique_ptr<GuardedBytes>> m_Bufs;
    KyPlaneDescs m_Descs;
    std::vector<int> m_Strides;
};

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// A picture as lines of symbol values from 0 to max.
inline std::vector<std::vector<uint16_t>> RandomLines(int N, int S, unsigned max, uint32_t seed)
{
    std::mt19937 rng(seed);
    auto p = std::vector<std::vector<uint16_t>>(size_t(N), std::vector<uint16_t>(size_t(S)));
    for (auto& l : p)
        for (auto& v : l)
            v = uint16_t(rng() % (max + 1));
    return p;
}

// A processor report for CpuInfo with the given features.
struct FakeCpu
{
    static inline bool s_Ssse3 = false, s_Sse41 = false, s_Avx = false, s_Avx2 = false, s_OsYmm = false;
    static void CpuId(unsigned int regs[4], unsigned int leaf, unsigned int)
    {
        regs[0] = regs[1] = regs[2] = regs[3] = 0;
        if (leaf == 0)
            regs[0] = 7;
        else if (leaf == 1)
        {
            regs[3] = 1u << 26;
            regs[2] = (s_Ssse3 ? 1u << 9 : 0) | (s_Sse41 ? 1u << 19 : 0) |
                      (s_Avx ? (1u << 28) | (1u << 27) : 0);
        }
        else if (leaf == 7)
            regs[1] = s_Avx2 ? 1u << 5 : 0;
    }
    static bool OsYmm() { return s_OsYmm; }
    static CpuInfo Make(bool ssse3, bool sse41, bool avx, bool avx2, bool osYmm)
    {
        s_Ssse3 = ssse3, s_Sse41 = sse41, s_Avx = avx, s_Avx2 = avx2, s_OsYmm = osYmm;
        return CpuInfo(&CpuId, &OsYmm);
    }
};

// The classes this processor can run, scalar first.
inline std::vector<MxTransform::Isa> RunnableIsas()
{
    const MxTransform::Isa best = MxTransform::BestIsa(CpuInfo());
    std::vector<MxTransform::Isa> r;
    for (int i = MxTransform::ISA_SCALAR; i <= best; i++)
        r.push_back(MxTransform::Isa(i));
    return r;
}

} // namespace MxTransformTest

#endif
