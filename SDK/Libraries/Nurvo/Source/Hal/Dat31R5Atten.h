// The output step attenuator of the USB modulator (a DAT-31R5: 0 to 31.5 dB
// in 0.5 dB steps).
#ifndef NURVO_HAL_DAT31R5ATTEN_H
#define NURVO_HAL_DAT31R5ATTEN_H

#include "Hal/BlockRegAccess.h"

class IAttenuator
{
public:
    virtual NURVO_RESULT GetAttenuation(double&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetAttenuation(double) { return NURVO_E_NOT_SUPPORTED; }
    virtual ~IAttenuator() {}
};

class Dat31R5Atten : public IAttenuator
{
public:
    static constexpr double StepDb = 0.5;
    static constexpr int MaxSteps = 63;

    Dat31R5Atten(uint32_t base, IKyHal* hal) : m_Access(base, hal) {}

    NURVO_RESULT GetAttenuation(double& dB) override;
    // Rounded to the nearest step; a negative attenuation (or not a number)
    // gives NURVO_E_INVALID_ARG, one beyond the range sets the largest.
    NURVO_RESULT SetAttenuation(double dB) override;

private:
    BlockRegAccess m_Access;
};

#endif // NURVO_HAL_DAT31R5ATTEN_H
