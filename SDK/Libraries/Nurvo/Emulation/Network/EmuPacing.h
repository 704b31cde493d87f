// The waits of an emulated network port's transmit thread until its next
// record falls due, so that a record leaves within microseconds of its time
// as a card's pacing hardware sends it, not when a coarse timer fires: the
// thread runs at the lowest real-time priority where the system allows it
// (a busy machine does not hold it up) with its timer slack cut to a
// nanosecond (instead of 50 us), waits on a timer to shortly before the
// time and spins the rest without the lock. How long before is the timer's
// own lateness, which the thread measures at every wake: tens of
// microseconds on a loaded virtual machine (a guest with all its
// processors busy: 20 us at the median, 60 to 80 us at the 99th
// percentile), less where the machine has room.
// The spin covers the largest lateness of the recent wakes and a margin,
// at most 100 us and three quarters of the wait: the thread still sleeps a
// quarter of the time (one that spins without pause was held up for 50 ms
// at a time). The spun end of a wait is fixed when the wait for a time
// begins: a notification that ends the timer wait early does not shorten
// it.
#ifndef NURVO_EMULATION_EMUPACING_H
#define NURVO_EMULATION_EMUPACING_H

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

// The lock that the transmit thread shares with the host's requests: with
// priority inheritance, so that a request preempted while it holds the lock
// runs at the thread's priority until it lets go.
class EmuPiMutex
{
public:
    EmuPiMutex();
    ~EmuPiMutex() { pthread_mutex_destroy(&m_Mutex); }
    EmuPiMutex(const EmuPiMutex&) = delete;
    EmuPiMutex& operator=(const EmuPiMutex&) = delete;
    void lock() { pthread_mutex_lock(&m_Mutex); }
    void unlock() { pthread_mutex_unlock(&m_Mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_Mutex) == 0; }

private:
    pthread_mutex_t m_Mutex;
};

class EmuPacing
{
public:
    // Records due this soon go out with those due now, in one system call.
    static constexpr int64_t EarlyNs = 2000;
    // The longest end of a wait that is spun, and the margin of the spin
    // over the timer's lateness.
    static constexpr int64_t SpinNs = 100000;
    static constexpr int64_t MarginNs = 10000;

    // For the calling thread, which is the one that waits.
    EmuPacing();

    // Waits until the card's time reaches dueNs (nowNs: its time now; the
    // card's clock runs at factor times real time), or until wake is
    // notified (the caller then looks again); the lock is held on return.
    void WaitUntil(std::unique_lock<EmuPiMutex>& lock, std::condition_variable_any& wake, int64_t dueNs, int64_t nowNs,
                   double factor);

private:
    // The time waited for and the length of its spun end in real time; the
    // timer's lateness: the largest of the recent wakes, less 1/4096 a wake.
    int64_t m_DueNs = INT64_MIN;
    int64_t m_SpinNs = 0;
    int64_t m_LateNs = SpinNs;
};

#endif // NURVO_EMULATION_EMUPACING_H
