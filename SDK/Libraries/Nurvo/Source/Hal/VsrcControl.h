// The variable sample-rate converter of the USB modulator: the ratio of its
// input clock to the sample rate, held as 2^32 / ratio.
#ifndef NURVO_HAL_VSRCCONTROL_H
#define NURVO_HAL_VSRCCONTROL_H

#include "Hal/BlockRegAccess.h"

class ISampleRateControl
{
public:
    virtual NURVO_RESULT GetSampleRate(KyFraction&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetSampleRate(KyFraction) { return NURVO_E_NOT_SUPPORTED; }
    virtual ~ISampleRateControl() {}
};

class VsrcControl : public ISampleRateControl
{
public:
    VsrcControl(uint32_t base, IKyHal* hal) : m_Access(base, hal) {}

    // The ratio 2^32 / register, reduced; a register of 0 (no ratio set)
    // gives NURVO_E_NOT_INITIALIZED.
    NURVO_RESULT GetSampleRate(KyFraction& ratio) override;
    // The register takes truncate(2^32 / ratio); a ratio of 1 or less, whose
    // value would not fit the register, gives NURVO_E_INVALID_RATE.
    NURVO_RESULT SetSampleRate(KyFraction ratio) override;

private:
    BlockRegAccess m_Access;
};

#endif // NURVO_HAL_VSRCCONTROL_H
