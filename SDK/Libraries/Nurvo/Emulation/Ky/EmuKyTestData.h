// The test source and sink of the emulated block-based card. The source
// makes the port's receive data while it runs: pattern words at its data
// rate; the sink takes the port's transmit data at its rate, and counts the
// words that break the pattern when checking. Standby holds the sink (the
// burst FIFO fills). Rates are bytes per second (-1 the fastest), intervals
// microseconds. Their counters are the port's data path (EmuKyStream).
//
// Keys of the [block] section:
//   top-rate = N     the fastest the test runs, bytes per second (default:
//                    as fast as the host ring allows); tests change it with
//                    EmuControl::SetTestTopRate
#ifndef NURVO_EMULATION_EMUKYTESTDATA_H
#define NURVO_EMULATION_EMUKYTESTDATA_H

#include "Ky/EmuKyBlocks.h"
#include "Ky/EmuKyStream.h"

#include <chrono>

class EmuKyTestData : public EmuKyBlock
{
public:
    explicit EmuKyTestData(bool sink) : m_Sink(sink) {}

    bool Load(const EmuSection& section, std::string& error) override;
    void Placed() override;
    bool LocksItself() const override { return true; }
    bool TakesExclusiveAccess() const override { return true; }
    void Reboot() override;
    int Handle(EmuKyRequest& request) override;

private:
    EmuKyStream* m_pStream = nullptr;
    bool m_Sink;
    int64_t m_TopRate = -1;
    int32_t m_Interval = 1000000;
    bool m_IntervalStarted = false;
    std::chrono::steady_clock::time_point m_IntervalEnd;
};

#endif // NURVO_EMULATION_EMUKYTESTDATA_H
