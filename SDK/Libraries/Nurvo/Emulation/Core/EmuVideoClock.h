// The clock of a video card's frame timing. The description key
// `video-clock` chooses it:
//   real   (default) card time runs with the host's steady clock;
//   k      a positive factor: card time runs at k x real time (0.25 slows
//          the frame clock, its time stamps and counters four times);
//   ideal  exact frame periods at real time, and transfers take no
//          modelled time (they complete within the request); a card may
//          move frames as soon as there is room, their time stamps a
//          frame period apart (the SDI ports of EmuKyPcieCard.h).
// Card time is counted in nanoseconds from the card's load.
#ifndef NURVO_EMULATION_EMUVIDEOCLOCK_H
#define NURVO_EMULATION_EMUVIDEOCLOCK_H

#include "Core/EmuDescription.h"

#include <chrono>
#include <cstdint>
#include <string>

class EmuVideoClock
{
public:
    EmuVideoClock();

    // Reads `video-clock` of the section (absent: real).
    bool Load(const EmuSection& section, std::string& error);
    // Changes the clock to a `video-clock` text; card time goes on from
    // where it stands. Not safe against readers on other threads: the owner
    // guards it. False (clock unchanged) for a text that is not one.
    bool Set(const std::string& text, std::string& error);

    int64_t NowNs() const;
    // Sleeps until card time reaches ns.
    void SleepUntilNs(int64_t ns) const;
    // Real time that card time takes for ns (at least 0).
    std::chrono::nanoseconds RealOf(int64_t ns) const;
    // The steady-clock time at which card time reaches ns (for waits that
    // must end early on a stop).
    std::chrono::steady_clock::time_point RealTimeOf(int64_t ns) const { return m_Epoch + RealOf(ns - m_EpochNs); }
    double Factor() const { return m_Factor; }
    bool Ideal() const { return m_Ideal; }

private:
    std::chrono::steady_clock::time_point m_Epoch;
    int64_t m_EpochNs = 0;      // card time at the epoch
    double m_Factor = 1.0;
    bool m_Ideal = false;
};

#endif // NURVO_EMULATION_EMUVIDEOCLOCK_H
