// Trims the TS rate of a T2-MI transport-stream port so that the port
// consumes exactly what the modulator produces: a control loop on the bytes
// the port is behind the nominal rate, limited to +-10 ppm, restarted when
// the error exceeds a sixteenth of the nominal rate.
#ifndef NURVO_SOFTMODEM_T2MITSSYNC_H
#define NURVO_SOFTMODEM_T2MITSSYNC_H

#include <cstdint>
#include <functional>

class T2MiTsSync
{
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;

    T2MiTsSync();
    virtual ~T2MiTsSync() {}

    void Init(int rate);
    // Replaces the clock (tests); an empty function restores the default.
    void SetClock(Clock clock);
    void AddNumWritten(int n);
    // Milliseconds of the clock.
    int64_t GetNumMs();
    void StartSync(int load, int64_t t);
    // Feeds the port's FIFO load at time t (ms); true when rate holds a new
    // TS rate for the port.
    bool Sync(int load, int64_t t, int& rate);

    bool m_Enabled;
    int64_t m_ExpectedScaled;
    int64_t m_ConsumedScaled;
    int m_NominalRate;
    int64_t m_WrittenSinceSync;
    int64_t m_LastTimeMs;
    int m_LastLoad;
    double m_ErrFilt;
    int64_t m_ClockWraps;
    int m_PrevErr;
    int64_t m_LastClockMs;
    bool m_Started;
    double m_CurRate;

private:
    Clock m_Clock;
};

#endif // NURVO_SOFTMODEM_T2MITSSYNC_H
