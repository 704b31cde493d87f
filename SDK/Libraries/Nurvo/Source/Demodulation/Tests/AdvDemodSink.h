// What the advanced demodulator's callbacks receive of a DVB-T reception:
// the TS with its time stamps, the output rate and the constellations.
#ifndef NURVO_DEMODULATION_TESTS_ADVDEMODSINK_H
#define NURVO_DEMODULATION_TESTS_ADVDEMODSINK_H

#include "Nurvo.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// Collects what the demodulator's callbacks deliver so that a test can wait for it and then check
// it. The static callbacks get the sink back from their opaque pointer and store under its lock,
// and WaitFor sleeps on the condition variable until enough has come in. WaitFor releases the lock
// on return, so a reader of the fields takes it again while callbacks may still run.
struct AdvDemodSink
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<unsigned char> ts;
    std::vector<long long> stamps;
    int rate = 0;
    int constellations = 0;
    int points = 0;
    // Stays -1 until a constellation with points has arrived.
    long long measuredStream = -1;

    static void Stream(void* opaque, KyStreamSelPars& selection, const unsigned char* data, int length,
                       long long timestamp)
    {
        auto& self = *static_cast<AdvDemodSink*>(opaque);
        std::lock_guard<std::mutex> hold(self.lock);
        if (selection.m_StreamType == STREAM_DVBT)
        {
            self.ts.insert(self.ts.end(), data, data + length);
            // One stamp per call, however many packets the call carries.
            self.stamps.push_back(timestamp);
        }
        self.changed.notify_all();
    }
    // Wakes no waiter, as the condition in WaitFor does not depend on the rate.
    static void Rate(void* opaque, KyStreamSelPars& selection, int rate)
    {
        auto& self = *static_cast<AdvDemodSink*>(opaque);
        std::lock_guard<std::mutex> hold(self.lock);
        if (selection.m_StreamType == STREAM_DVBT)
            self.rate = rate;
    }
    // Constellations with points only.
    static void Measurement(void* opaque, KyStreamSelPars& selection, KyMeasurement* measurement)
    {
        auto& self = *static_cast<AdvDemodSink*>(opaque);
        std::lock_guard<std::mutex> hold(self.lock);
        if (measurement != nullptr && measurement->m_MeasurementType == STREAM_CONSTELLATION &&
            measurement->m_NumPoints > 0)
        {
            ++self.constellations;
            self.points = measurement->m_NumPoints;
            self.measuredStream = selection.m_Id;
        }
        self.changed.notify_all();
    }
    static void Plain(void*, KyStreamSelPars&, const unsigned char*, int) {}

    // Waits (bounded) for that many TS bytes and one constellation.
    template <class Duration>
    bool WaitFor(size_t bytes, Duration patience)
    {
        std::unique_lock<std::mutex> hold(lock);
        // Totals count from the sink's creation, so data that came before the wait counts too; at
        // the timeout the result is the condition's last value.
        return changed.wait_for(hold, patience, [&] { return ts.size() >= bytes && constellations > 0; });
    }
    bool WaitFor(size_t bytes) { return WaitFor(bytes, std::chrono::seconds(60)); }
};

#endif // NURVO_DEMODULATION_TESTS_ADVDEMODSINK_H
