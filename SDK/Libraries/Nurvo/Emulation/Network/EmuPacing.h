// The waits of an emulated network port's transmit thread until its next
// record falls due: a timer wait to shortly before the time (the thread's
// timer slack cut to a nanosecond, instead of the 50 us a thread has by
// default), then a spin without the lock for the rest, so that a record
// leaves within microseconds of its time, not when a coarse timer fires.
#ifndef NURVO_EMULATION_EMUPACING_H
#define NURVO_EMULATION_EMUPACING_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

class EmuPacing
{
public:
    // Records due this soon go out with those due now, in one system call.
    static constexpr int64_t EarlyNs = 2000;
    // The end of a wait that is spun.
    static constexpr int64_t SpinNs = 30000;

    // For the calling thread, which is the one that waits.
    EmuPacing();

    // Waits until the card's time has advanced by cardNs (the card's clock
    // runs at factor times real time), or until wake is notified; the lock is
    // held on return. A wait longer than the spin ends that much early: the
    // caller looks again and comes back for the rest.
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t cardNs,
                   double factor) const;
};

#endif // NURVO_EMULATION_EMUPACING_H
