/*
 * Measures how many bytes a selected port's stream moves per period and queues the results until
 * the host fetches them. No timer runs: the commands that report or read the queue first call
 * Update, which closes the periods that have ended. EmuKySwitch stores the selected port in the
 * stream of its own port, where SelectedBytes looks it up at every sample. Lock order is the
 * FIFO's mutex first, then that of the selected stream.
 */
#include "Ky/EmuKyAccuFifo.h"

#include "Ky/EmuKyPcieCard.h"
#include "Core/EmuStatus.h"

#include <algorithm>
#include <limits>

// Where the layouts leave an effect open: measurements start with the first
// restart (or the first request); a full FIFO drops the oldest measurement
// and raises the status flag until the next restart; the bytes of periods
// that ended between two requests are spread evenly over them. A read hands
// out at most the number asked for, oldest first.

bool EmuKyAccuFifo::Load(const EmuSection& section, std::string& error)
{
    if (!section.GetInt("max-measurements", m_MaxMeasurements, error))
        return false;
    if (m_MaxMeasurements < 1 || m_MaxMeasurements > 65536)
    {
        error = section.Where() + ": \"max-measurements\" lies in 1 to 65536";
        return false;
    }
    return true;
}

void EmuKyAccuFifo::Reboot()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Period = 100000000;
    m_NumMeasurements = 16;
    // With this cleared, the next Update calls Restart, which also resets the dropped flag and the
    // start of the period.
    m_Started = false;
    m_Measurements.clear();
}

uint64_t EmuKyAccuFifo::SelectedBytes(Clock::time_point now) const
{
    const int port = m_pCard->Stream(m_Port).m_AccuPort.load();
    EmuKyStream& stream = m_pCard->Stream(port);
    std::lock_guard<std::mutex> guard(stream.m_Mutex);
    return stream.BytesNow(now);
}

// Needs m_Mutex held. The byte count taken here is the baseline, so bytes moved earlier do not
// enter the first period.
void EmuKyAccuFifo::Restart()
{
    m_Measurements.clear();
    m_Dropped = false;
    m_Started = true;
    m_PeriodStart = Clock::now();
    m_PeriodBytes = SelectedBytes(m_PeriodStart);
}

void EmuKyAccuFifo::Update()
{
    if (!m_Started)
        Restart();
    // Command 6 refuses periods of zero or less, so the division below has a positive divisor.
    const Clock::duration period = std::chrono::nanoseconds(m_Period);
    const int64_t periods = (Clock::now() - m_PeriodStart) / period;
    if (periods <= 0)
        return;
    // Only whole periods are closed: with 100 ms periods and 350 ms elapsed, three end at 300 ms
    // and the other 50 ms count towards the next update.
    const Clock::time_point end = m_PeriodStart + periods * period;
    // A newly selected port may have a lower count than the baseline; the maximum then gives zero
    // bytes instead of an unsigned wrap.
    const uint64_t bytes = std::max(SelectedBytes(end), m_PeriodBytes);
    const uint64_t each = (bytes - m_PeriodBytes) / static_cast<uint64_t>(periods);
    // After a long pause more rounds than the capacity would only replace equal values, so the
    // loop stops there.
    for (int64_t i = 0; i < periods && i < m_MaxMeasurements; ++i)
    {
        if (static_cast<int>(m_Measurements.size()) >= m_MaxMeasurements)
        {
            m_Measurements.pop_front();
            m_Dropped = true;
        }
        m_Measurements.push_back(
            static_cast<int32_t>(std::min<uint64_t>(each, std::numeric_limits<int32_t>::max())));
    }
    m_PeriodStart = end;
    m_PeriodBytes = bytes;
}

int EmuKyAccuFifo::Handle(EmuKyRequest& request)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const int32_t value = request.In<int32_t>(0);
    switch (request.m_Command)
    {
    case 0: request.Out<int32_t>(0, m_Period); return 0;
    case 1: request.Out<int32_t>(0, m_MaxMeasurements); return 0;
    case 2:
        Update();
        request.Out<int32_t>(0, static_cast<int32_t>(m_Measurements.size()));
        request.Out<int32_t>(4, m_Dropped ? 1 : 0);
        return 0;
    case 3: request.Out<int32_t>(0, m_NumMeasurements); return 0;
    case 4:
    {
        // The reply is a count word and one word per measurement, so 16 measurements need 68
        // bytes. The 64-bit product cannot overflow for a large count.
        if (value < 0 || 4 + 4 * static_cast<int64_t>(value) > request.m_OutSize)
            return EMU_ST_INVALID_ARG;
        Update();
        const size_t count = std::min<size_t>(static_cast<size_t>(value), m_Measurements.size());
        request.m_Reply.assign(4 + 4 * count, 0);
        request.Out<int32_t>(0, static_cast<int32_t>(count));
        for (size_t i = 0; i < count; ++i)
        {
            request.Out<int32_t>(4 + 4 * i, m_Measurements.front());
            m_Measurements.pop_front();
        }
        return 0;
    }
    case 5: Restart(); return 0;
    case 6:
        if (value <= 0)
            return EMU_ST_INVALID_ARG;
        // Restarting discards measurements of the old period length, so the queue does not mix two
        // lengths.
        m_Period = value;
        Restart();
        return 0;
    case 7:
        if (value < 1 || value > m_MaxMeasurements)
            return EMU_ST_INVALID_ARG;
        // Only kept for command 3; a read takes its count from its own request.
        m_NumMeasurements = value;
        return 0;
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

//-----------------------------------------------------------------------------
// EmuKySwitch

void EmuKySwitch::Reboot()
{
    m_Position[0] = 0;
    m_Position[1] = 0;
    m_Mode = 0;
    Select();
}

// Must follow every change of m_Position[0], or the FIFO goes on counting the former port. In
// other roles the position is merely kept.
void EmuKySwitch::Select()
{
    if (m_Role == "DMA_ACCU_SWITCH")
        m_pCard->Stream(m_Port).m_AccuPort = m_Position[0].load();
}

int EmuKySwitch::Handle(EmuKyRequest& request)
{
    switch (request.m_Command)
    {
    case 0:
        request.Out<int32_t>(0, static_cast<int32_t>(m_pCard->PortCount()));
        request.Out<int32_t>(4, 1);
        return 0;
    case 1:
        request.Out<int32_t>(0, m_Position[0].load());
        request.Out<int32_t>(4, m_Position[1].load());
        return 0;
    case 2:
        m_Position[0] = request.In<int32_t>(0);
        m_Position[1] = request.In<int32_t>(4);
        Select();
        return 0;
    case 3:
        m_Position[0] = 0;
        m_Position[1] = 0;
        Select();
        return 0;
    case 4: request.Out<int32_t>(0, m_Mode); return 0;
    case 5:
    {
        const int32_t mode = request.In<int32_t>(0);
        if (mode != 0 && mode != 2)
            return EMU_ST_INVALID_ARG;
        m_Mode = mode;
        return 0;
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}
