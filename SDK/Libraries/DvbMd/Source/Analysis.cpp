// Rates measured on captured transport streams: the stream's clock comes
// from its program clock references (the first and the last PCR of the
// capture, on any PID), the byte count from the packets in between.
#include "Faults.h"
#include "Framing.h"
#include "dvbmd.h"

#include <stdexcept>

using namespace dvbmd;

namespace {

constexpr int kPacket = 188;
constexpr long long kPcrClock = 27000000;
constexpr long long kPcrWrap = (1LL << 33) * 300;

// PCR of a packet in 27 MHz ticks; -1 when it has none.
long long Pcr(const unsigned char* p)
{
    if ((p[3] & 0x20) == 0 || p[4] < 7 || (p[5] & 0x10) == 0)
        return -1;
    long long base = (static_cast<long long>(p[6]) << 25) | (p[7] << 17) | (p[8] << 9)
                     | (p[9] << 1) | (p[10] >> 7);
    long long ext = ((p[10] & 1) << 8) | p[11];
    return base * 300 + ext;
}

// Bytes per second of the packets on pid (-1: every packet) between the
// first and the last PCR of the capture.
Q MeasureRate(const unsigned char* data, int length, int pid)
{
    if (data == nullptr || length < 2 * kPacket)
        return {0, 0};
    long long first = -1;
    long long last = -1;
    long long ticks = 0;
    long long bytes = 0;
    long long pendingBytes = 0;
    for (long long pos = 0; pos + kPacket <= length; pos += kPacket)
    {
        const unsigned char* p = data + pos;
        if (p[0] != 0x47)
            return {0, 0};
        int packetPid = ((p[1] & 0x1F) << 8) | p[2];
        long long pcr = Pcr(p);
        if (pcr >= 0)
        {
            if (first < 0)
                first = pcr;
            else
            {
                ticks += (pcr - last + kPcrWrap) % kPcrWrap;
                bytes += pendingBytes;
                pendingBytes = 0;
            }
            last = pcr;
        }
        if (first >= 0 && (pid < 0 || packetPid == pid))
            pendingBytes += kPacket;
    }
    if (ticks <= 0 || bytes <= 0)
        return {0, 0};
    return MakeQ(bytes * kPcrClock, ticks);
}

int Measured(const char* call, Q q, RvPair& out)
{
    int answer = 0;
    switch (Fault(call, answer))
    {
    case FAULT_NEGATIVE:
        return -1;
    case FAULT_ZERO_DENOMINATOR:
        out.a = 1;
        out.b = 0;
        return 0;
    case FAULT_EXCEPTION:
        throw std::runtime_error(call);
    default:
        return Answer(q, out);
    }
}

} // namespace

extern "C" int dvbt2mi_compute_ts_rate(RvPair& rate, int unit, const unsigned char* data, int length,
                                       int pid)
{
    if (unit != 8 || pid < 0 || pid > 8191)
        return -1;
    return Measured("t2mi_rate", MeasureRate(data, length, pid), rate);
}

extern "C" int cmmb_compute_ts_rate(RvPair& rate, int, const char* data, int length)
{
    return Measured("cmmb_rate", MeasureRate(reinterpret_cast<const unsigned char*>(data), length, -1),
                    rate);
}
