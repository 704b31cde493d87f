// The RF synthesiser of the USB modulator (an HMC839 PLL): its frequency in
// steps of 100 MHz and its lock flag.
#ifndef NURVO_HAL_HMC839RFPLLCONTROL_H
#define NURVO_HAL_HMC839RFPLLCONTROL_H

#include "Hal/BlockRegAccess.h"

// The clock of the RF DAC.
class IRfDacClock
{
public:
    virtual NURVO_RESULT GetFrequency(int64_t&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetLock(bool&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetFrequency(int64_t) { return NURVO_E_NOT_SUPPORTED; }
    virtual ~IRfDacClock() {}
};

class Hmc839RfPllControl : public IRfDacClock
{
public:
    static constexpr int64_t StepHz = 100000000;

    Hmc839RfPllControl(uint32_t base, IKyHal* hal) : m_Access(base, hal) {}

    NURVO_RESULT GetFrequency(int64_t& hz) override;
    NURVO_RESULT GetLock(bool& locked) override;
    // Whole steps of 100 MHz (the rest is dropped) up to 25.5 GHz; a
    // frequency the field cannot hold gives NURVO_E_INVALID_ARG.
    NURVO_RESULT SetFrequency(int64_t hz) override;

private:
    BlockRegAccess m_Access;
};

#endif // NURVO_HAL_HMC839RFPLLCONTROL_H
