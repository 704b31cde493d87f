/*
 * Measures how many bytes left the port's FIFO against what the nominal rate calls for and turns
 * the difference into a slowly moving rate. AddNumWritten gathers the bytes written between two
 * Sync calls; Sync adds the change in load, updates the running sums and steers m_CurRate.
 * StartSync clears the sums, and Sync calls it for the first sample and after too large an error.
 * With m_Enabled false, nothing is counted.
 */
#include "SoftModem/T2MiTsSync.h"

#include <algorithm>
#include <chrono>

namespace
{
int64_t T2MiSyncMonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

T2MiTsSync::T2MiTsSync()
    : m_Enabled(false), m_ExpectedScaled(0), m_ConsumedScaled(0), m_NominalRate(0), m_WrittenSinceSync(0),
      m_LastTimeMs(0), m_LastLoad(0), m_ErrFilt(0.0), m_ClockWraps(0), m_PrevErr(0), m_LastClockMs(0),
      m_Started(false), m_CurRate(0.0)
{
}

void T2MiTsSync::Init(int rate)
{
    m_Started = false;
    m_NominalRate = rate;
    m_LastClockMs = 0;
    m_ClockWraps = 0;
    m_CurRate = rate;
}

void T2MiTsSync::SetClock(Clock clock)
{
    m_Clock = std::move(clock);
}

void T2MiTsSync::AddNumWritten(int n)
{
    if (m_Enabled)
        m_WrittenSinceSync += n;
}

int64_t T2MiTsSync::GetNumMs()
{
    const int64_t t = m_Clock ? m_Clock() : T2MiSyncMonotonicMs();
    // A clock that went back by more than 30 s counts as wrapped.
    if (m_LastClockMs > t + 30000)
        m_ClockWraps += 1;
    m_LastClockMs = t;
    // For a clock that restarts every 60,000 ms, 59,990 followed by 10 gives 60,010.
    return t + 60000 * m_ClockWraps;
}

void T2MiTsSync::StartSync(int load, int64_t t)
{
    if (!m_Enabled)
        return;
    m_LastTimeMs = t;
    m_Started = true;
    m_ExpectedScaled = 0;
    m_ConsumedScaled = 0;
    m_WrittenSinceSync = 0;
    m_PrevErr = 0;
    m_CurRate = m_NominalRate;
    m_ErrFilt = 0.0;
    m_LastLoad = load;
}

bool T2MiTsSync::Sync(int load, int64_t t, int& rate)
{
    rate = static_cast<int>(m_CurRate);
    if (!m_Enabled)
        return false;
    if (!m_Started)
    {
        StartSync(load, t);
        rate = m_NominalRate;
        return true;
    }
    // Both sums are in bits x 1000: rate (bit/s) x ms, bytes x 8000.
    m_ExpectedScaled += static_cast<int64_t>(m_NominalRate) * (t - m_LastTimeMs);
    m_LastTimeMs = t;
    // Load 1,000, then 500 bytes written and load 900 means that 600 bytes left the FIFO.
    m_ConsumedScaled += (m_WrittenSinceSync + m_LastLoad - load) * 8000;
    m_LastLoad = load;
    m_WrittenSinceSync = 0;
    const int err = static_cast<int>((m_ExpectedScaled - m_ConsumedScaled) / 8000);

    const int64_t absErr = err < 0 ? -static_cast<int64_t>(err) : err;
    if (absErr > m_NominalRate / 16)
    {
        StartSync(load, t);
        return true;
    }
    m_ErrFilt = 0.001 * (err - m_PrevErr) + 0.999 * m_ErrFilt;
    m_PrevErr = err;
    double newRate = err * 1e-7 + 0.001 * m_ErrFilt + m_CurRate;
    newRate = std::min(std::max(newRate, 0.99999 * m_NominalRate), 1.00001 * m_NominalRate);
    m_CurRate = newRate;
    // Fractions build up in m_CurRate over several calls; the caller hears of a change once the
    // whole number differs.
    if (static_cast<int>(newRate) == rate)
        return false;
    rate = static_cast<int>(newRate);
    return true;
}
