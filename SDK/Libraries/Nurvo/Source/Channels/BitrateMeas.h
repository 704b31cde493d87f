// Bit rate of a packet stream from time-stamped byte counts: a sliding
// window of closed intervals, restarted after a pause, a step back in time
// or when the bytes received drift away from what the rate predicts.
#ifndef NURVO_CHANNELS_BITRATEMEAS_H
#define NURVO_CHANNELS_BITRATEMEAS_H

#include "Nurvo.h"

#include <deque>

class BitrateMeas
{
public:
    struct BrSample
    {
        long long m_Duration;           // ns
        long long m_Bytes;
    };

    BitrateMeas(long long windowNs, int toleranceBytes);
    virtual ~BitrateMeas() {}

    // The next sample starts the measurement.
    void Init() { m_NeedFirst = true; }
    void AddSample(KyTimeOfDay time, int bytes);
    // Bits per second; 0 without a recent measurement.
    double GetBitrate(KyTimeOfDay now) const;

private:
    void SetFirstSample(KyTimeOfDay time, int bytes);
    void Restart(long long duration, int bytes, KyTimeOfDay time, int newBytes);
    void Append(long long duration, long long bytes);

    std::deque<BrSample> m_Samples;
    long long m_TotalTime = 0;
    long long m_TotalBytes = 0;
    double m_Drift = 0;
    bool m_NeedFirst = false;
    KyTimeOfDay m_LastTime;
    int m_PendingBytes = 0;
    double m_Bitrate = 0;
    long long m_MinWindow;
    long long m_Window;
    int m_Tolerance;
    int m_MergeTime = 10000000;
    int m_MaxGap = 100000000;
};

#endif // NURVO_CHANNELS_BITRATEMEAS_H
