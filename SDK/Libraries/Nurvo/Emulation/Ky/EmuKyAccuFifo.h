// The accumulation FIFO of the emulated block-based card and the switch that
// selects the port it counts: per accumulation period (nanoseconds) the
// bytes the selected port's DMA channel moved are queued as one measurement.
// A switch whose role is "DMA_ACCU_SWITCH" selects the port with its first
// selector (the port index); without one the FIFO counts port 1.
//
// Keys of the FIFO's [block] section:
//   max-measurements = N     the FIFO's capacity (default 256)
#ifndef NURVO_EMULATION_EMUKYACCUFIFO_H
#define NURVO_EMULATION_EMUKYACCUFIFO_H

#include "Ky/EmuKyBlocks.h"

#include <atomic>

#include <chrono>
#include <deque>
#include <mutex>

class EmuKyAccuFifo : public EmuKyBlock
{
public:
    bool Load(const EmuSection& section, std::string& error) override;
    bool LocksItself() const override { return true; }
    bool TakesExclusiveAccess() const override { return true; }
    void Reboot() override;
    int Handle(EmuKyRequest& request) override;

private:
    typedef std::chrono::steady_clock Clock;

    uint64_t SelectedBytes(Clock::time_point now) const;
    void Restart();
    // Queues the periods that ended since the last update.
    void Update();

    std::mutex m_Mutex;
    int m_MaxMeasurements = 256;
    int32_t m_Period = 100000000;
    int32_t m_NumMeasurements = 16;
    std::deque<int32_t> m_Measurements;
    bool m_Dropped = false;
    bool m_Started = false;
    Clock::time_point m_PeriodStart;
    uint64_t m_PeriodBytes = 0;
};

// The data-path switch: position, configuration and mode (idle and run).
class EmuKySwitch : public EmuKyBlock
{
public:
    bool TakesExclusiveAccess() const override { return true; }
    void Reboot() override;
    int Handle(EmuKyRequest& request) override;
    // The position the host set, readable from a device thread.
    int32_t Position(int i) const { return m_Position[i]; }

private:
    void Select();

    std::atomic<int32_t> m_Position[2] = {{0}, {0}};
    int32_t m_Mode = 0;
};

#endif // NURVO_EMULATION_EMUKYACCUFIFO_H
