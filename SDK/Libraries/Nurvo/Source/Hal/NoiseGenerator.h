// The noise generator of the USB modulator: white noise at a level set from
// a wanted signal-to-noise ratio.
#ifndef NURVO_HAL_NOISEGENERATOR_H
#define NURVO_HAL_NOISEGENERATOR_H

#include "Hal/BlockRegAccess.h"

class INoiseGenerator
{
public:
    virtual NURVO_RESULT GetSnr(int&, double&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetSnr(int, double, double) { return NURVO_E_NOT_SUPPORTED; }
    virtual ~INoiseGenerator() {}
};

class NoiseGenerator : public INoiseGenerator
{
public:
    NoiseGenerator(uint32_t base, IKyHal* hal) : m_Access(base, hal) {}

    // Mode 0 (off) with SNR 0, or mode 1 with the SNR the level and shift
    // give (dB).
    NURVO_RESULT GetSnr(int& mode, double& snr) override;
    // Mode 0 switches the noise off; mode 1 sets the noise for the SNR (dB)
    // relative to the reference level (dB); other modes give
    // NURVO_E_INVALID_MODE.
    NURVO_RESULT SetSnr(int mode, double snr, double reference) override;

private:
    BlockRegAccess m_Access;
};

#endif // NURVO_HAL_NOISEGENERATOR_H
