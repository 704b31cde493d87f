// RTP time stamps anchored to the time-of-day epoch, on 128-bit arithmetic:
// a time in nanoseconds times a clock rate exceeds 64 bits.
#include "AvIp/UInt128.h"
#include "Nurvo.h"

namespace AvFifo {

namespace {

const UInt128 Billion(TimeConverter::NsPerSec);
const UInt128 Wrap(TimeConverter::RtpClockRange);

UInt128 Rate(int clockRate)
{
    // Zero would end up as a divisor in WrapStart, and a negative rate has no meaning in unsigned
    // arithmetic.
    if (clockRate <= 0)
        throw Exception("Invalid rate");
    return UInt128(clockRate);
}

// Whole RTP wraps since the epoch.
UInt128 Wraps(const UInt128& ns, const UInt128& rate)
{
    return ns * rate / (Billion * Wrap);
}

// The time in nanoseconds at which a wrap began.
UInt128 WrapStart(const UInt128& wraps, const UInt128& rate)
{
    return wraps * Wrap * Billion / rate;
}

// Both divisions round down, so the start of the wrap is not later than ns and the unsigned
// subtraction cannot go below zero. At 90000 Hz and 47722 s, one wrap has passed; it began at
// 47721858844444 ns, and the remaining 141155556 ns give timestamp 12704.
uint32_t Timestamp(const UInt128& ns, const UInt128& rate)
{
    const UInt128 start = WrapStart(Wraps(ns, rate), rate);
    return static_cast<uint32_t>((ns - start) * rate / Billion);
}

} // namespace

uint32_t TimeConverter::CalculateRtpTimestamp(int clockRate, const KyTimeOfDay& tod)
{
    return Timestamp(UInt128(static_cast<unsigned long long>(tod)), Rate(clockRate));
}

// The reference supplies the wrap count that a 32-bit timestamp lacks, so it must lie within about
// half a wrap of the true time.
KyTimeOfDay TimeConverter::CalculateTodFromRtpTimestamp(int clockRate, uint32_t rtpTimestamp,
                                                        const KyTimeOfDay& reference)
{
    const UInt128 rate = Rate(clockRate);
    const UInt128 ns(static_cast<unsigned long long>(reference));
    UInt128 wraps = Wraps(ns, rate);
    const uint32_t own = Timestamp(ns, rate);
    const int64_t difference = static_cast<int64_t>(rtpTimestamp) - static_cast<int64_t>(own);
    // A gap of more than half the 32-bit range means the two lie on either side of a wrap. With
    // own at 12704 and a received 4294960000, the difference is far above 2147483647, so the
    // packet belongs to the wrap before.
    if (difference < -2147483647)
        ++wraps;
    else if (difference > 2147483647)
        --wraps;
    const uint64_t start = static_cast<uint64_t>(WrapStart(wraps, rate));
    // 64 bits are enough here: the largest 32-bit timestamp times a billion is about 4.3e18.
    const uint64_t offset = static_cast<uint64_t>(rtpTimestamp) * NsPerSec / static_cast<uint64_t>(clockRate);
    return KyTimeOfDay(static_cast<unsigned long long>(start + offset));
}

// Counts whole periods since the epoch, rounding to the nearest, then turns the count back into
// nanoseconds, again rounded to the nearest. Working from the count keeps fractional periods from
// drifting. At 30000/1001, 50000000 ns is 1.498 periods, which rounds to 1 and gives 33366667 ns.
KyTimeOfDay TimeConverter::AlignTimestamp(const KyTimeOfDay& tod, const Ratio& rate)
{
    if (rate.Num <= 0 || rate.Den <= 0)
        throw Exception("Invalid rate");
    const UInt128 num(rate.Num);
    const UInt128 periodNs = UInt128(rate.Den) * Billion;
    const UInt128 periods = (UInt128(static_cast<unsigned long long>(tod)) * num + periodNs / UInt128(2)) / periodNs;
    const UInt128 ns = (periods * periodNs + num / UInt128(2)) / num;
    return KyTimeOfDay(static_cast<unsigned long long>(static_cast<uint64_t>(ns)));
}

KyTimeOfDay Tod2Grid_Video(const KyTimeOfDay& tod, const Ratio& frameRate)
{
    return TimeConverter::AlignTimestamp(tod, frameRate);
}

KyTimeOfDay Tod2Grid_Audio(const KyTimeOfDay& tod, int sampleRate)
{
    // The audio grid is one sample period, expressed as a rate of sampleRate over 1.
    Ratio rate;
    rate.Num = sampleRate;
    rate.Den = 1;
    return TimeConverter::AlignTimestamp(tod, rate);
}

namespace St2110 {

uint32_t Tod2Rtp_Video(const KyTimeOfDay& tod)
{
    return TimeConverter::CalculateRtpTimestamp(90000, tod);
}

uint32_t Tod2Rtp_Audio(const KyTimeOfDay& tod, int sampleRate)
{
    return TimeConverter::CalculateRtpTimestamp(sampleRate, tod);
}

KyTimeOfDay Rtp2Tod_Video(uint32_t rtpTimestamp, const KyTimeOfDay& reference)
{
    return TimeConverter::CalculateTodFromRtpTimestamp(90000, rtpTimestamp, reference);
}

KyTimeOfDay Rtp2Tod_Audio(uint32_t rtpTimestamp, const KyTimeOfDay& reference, int sampleRate)
{
    return TimeConverter::CalculateTodFromRtpTimestamp(sampleRate, rtpTimestamp, reference);
}

} // namespace St2110

namespace St2022 {

uint32_t Tod2Rtp(const KyTimeOfDay& tod)
{
    return TimeConverter::CalculateRtpTimestamp(27000000, tod);
}

} // namespace St2022

} // namespace AvFifo
