/*
 * Turns time-stamped byte counts into a bit rate. AddSample gathers bytes until a sample comes
 * late enough to close the interval, and Append puts that interval into the window and recomputes
 * the rate. GetBitrate returns this rate as long as the last interval began recently.
 */
#include "Channels/BitrateMeas.h"

BitrateMeas::BitrateMeas(long long windowNs, int toleranceBytes)
    : m_MinWindow(windowNs / 10), m_Window(windowNs), m_Tolerance(toleranceBytes)
{
}

void BitrateMeas::SetFirstSample(KyTimeOfDay time, int bytes)
{
    m_Samples.clear();
    m_PendingBytes = bytes;
    m_LastTime = time;
    m_TotalTime = 0;
    m_TotalBytes = 0;
    m_Drift = 0;
    m_Bitrate = 0;
    m_NeedFirst = false;
}

void BitrateMeas::Append(long long duration, long long bytes)
{
    m_Samples.push_back(BrSample{duration, bytes});
    m_TotalTime += duration;
    m_TotalBytes += bytes;
    if (m_TotalTime > 0)
        m_Bitrate = static_cast<double>(m_TotalBytes) * 8e9 / static_cast<double>(m_TotalTime);
}

void BitrateMeas::Restart(long long duration, int bytes, KyTimeOfDay time, int newBytes)
{
    SetFirstSample(time, newBytes);
    Append(duration, bytes);
}

void BitrateMeas::AddSample(KyTimeOfDay time, int bytes)
{
    if (m_NeedFirst)
    {
        SetFirstSample(time, bytes);
        return;
    }
    const long long delta = time - m_LastTime;
    if (delta < 0 || delta > m_MaxGap)
    {
        SetFirstSample(time, bytes);
        return;
    }
    if (delta < m_MergeTime)
    {
        m_PendingBytes += bytes;
        return;
    }
    // A sample's bytes count for the time after it: 1,000 bytes followed by a sample 10 ms later
    // make 800,000 bit/s.
    const int closed = m_PendingBytes;
    m_PendingBytes = bytes;
    m_LastTime = time;
    if (m_TotalTime > m_Window && !m_Samples.empty())
    {
        m_TotalTime -= m_Samples.front().m_Duration;
        m_TotalBytes -= m_Samples.front().m_Bytes;
        m_Samples.pop_front();
    }
    Append(delta, closed);
    if (m_TotalTime >= m_MinWindow)
    {
        // Sums received minus predicted bytes, while a millionth of the old sum leaks away. Beyond
        // the tolerance, this interval alone becomes the new window.
        m_Drift = closed - static_cast<double>(delta) * m_Bitrate / 8e9 + (m_Drift - m_Drift / 1e6);
        if (m_Drift < -m_Tolerance || m_Drift > m_Tolerance)
            Restart(delta, closed, time, bytes);
    }
}

double BitrateMeas::GetBitrate(KyTimeOfDay now) const
{
    if (m_NeedFirst)
        return 0;
    const long long age = now - m_LastTime;
    if (age < 0 || age > m_MaxGap)
        return 0;
    return m_Bitrate;
}
