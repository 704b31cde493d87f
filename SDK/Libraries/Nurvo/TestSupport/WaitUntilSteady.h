// Waiting for a figure that other threads move to come to rest.
#ifndef NURVO_TESTSUPPORT_WAITUNTILSTEADY_H
#define NURVO_TESTSUPPORT_WAITUNTILSTEADY_H

#include <chrono>
#include <thread>

// Reads the figure every step until two readings in a row agree, or tries
// readings were taken; returns the last reading.
template <typename Read>
auto WaitUntilSteady(Read read, std::chrono::milliseconds step = std::chrono::milliseconds(10), int tries = 200)
    -> decltype(read())
{
    auto last = read();
    for (int i = 1; i < tries; i++)
    {
        std::this_thread::sleep_for(step);
        const auto now = read();
        if (now == last)
            break;
        last = now;
    }
    return last;
}

#endif // NURVO_TESTSUPPORT_WAITUNTILSTEADY_H
