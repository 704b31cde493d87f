// The receive pipe of a block-based IP input read record by record as the
// channel's receive thread reads it: the pipe fills from the input in chunks
// and wraps at its end. Every record read lies within the bytes the pipe
// holds (or the scratch copy of a wrapped one), its datagram and the parts
// found in it lie within the record, a record is waited for only while the
// pipe holds less of it, and every step consumes something or waits.
#include "Channels/Fuzz/ConverterRing.h"
#include "Channels/IpPipeRecord.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void CheckWithin(const uint8_t* p, int n, const uint8_t* from, int length)
{
    if (p == nullptr || n < 0 || p < from || p + n > from + length)
        std::abort();
    volatile unsigned sum = 0;
    for (int i = 0; i < n; ++i)
        sum = sum + p[i];
}

// What the receive thread does with one record; false when it waits.
bool Step(fuzz::Ring& ring, uint8_t* scratch)
{
    const int load = ring.Load();
    const int contiguous = ring.Contiguous();
    if (load < 8)
        return false;
    const uint8_t* record = ring.ReadPointer();
    const IpPipeRecord r = ReadIpPipeRecord(record, load, contiguous, ring.Base(), scratch);
    switch (r.m_Kind)
    {
    case IpPipeRecord::OutOfSync:
        ring.Seek(load);
        return true;
    case IpPipeRecord::Incomplete:
        if (r.m_Length < 16 || r.m_Length <= load || r.m_Length > IpPipeMaxRecord)
            std::abort();
        return false;
    default:
        break;
    }
    if (r.m_Length < 16 || r.m_Length > load || r.m_Length > IpPipeMaxRecord || r.m_Length % 8 != 0)
        std::abort();
    // The record's bytes: in place, or the scratch copy of a wrapped one.
    const uint8_t* bytes = contiguous >= r.m_Length ? record : scratch;
    if (r.m_Kind == IpPipeRecord::Ts)
        CheckWithin(r.m_pData, r.m_DataLength, bytes, r.m_Length);
    else if (r.m_Kind == IpPipeRecord::Sdi)
    {
        CheckWithin(r.m_pRtp, 12, bytes, r.m_Length);
        CheckWithin(r.m_pMedia, 8, bytes, r.m_Length);
        CheckWithin(r.m_pData, r.m_DataLength, bytes, r.m_Length);
        if (r.m_pMedia < r.m_pRtp + 12 || r.m_pData < r.m_pMedia + 8)
            std::abort();
    }
    ring.Seek(r.m_Length);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    // The pipe holds at least one record of the longest kind.
    const int pipeSize = IpPipeMaxRecord + 8 + in.Int(6000);
    fuzz::Ring ring(pipeSize);
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[IpPipeMaxRecord]);
    unsigned seed = in.Byte();
    while (in.Left() > 0)
    {
        seed = seed * 1103515245u + 12345u;
        const int chunk = 1 + static_cast<int>((seed >> 16) % 2100);
        const int put = ring.Put(in.Rest(), static_cast<int>(std::min<size_t>(in.Left(), static_cast<size_t>(chunk))));
        in.Skip(static_cast<size_t>(put));
        int steps = 0;
        while (Step(ring, scratch.get()))
            if (++steps > pipeSize)
                std::abort();
        // A full pipe the thread would wait on for good.
        if (put == 0)
            std::abort();
    }
    return 0;
}
