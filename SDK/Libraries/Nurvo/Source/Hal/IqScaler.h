// The I/Q scaler of the USB modulator: spectrum inversion, mute, output gain
// and output-level offset after the sample path.
#ifndef NURVO_HAL_IQSCALER_H
#define NURVO_HAL_IQSCALER_H

#include "Hal/BlockRegAccess.h"

class IIqPostProcessor
{
public:
    virtual NURVO_RESULT GetMute(bool&, bool&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetOutputGain(double&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetOutputLevelOffset(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetSpectrumInv(bool&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetMute(bool, bool) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetOutputGain(double) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetOutputLevelOffset(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetSpectrumInv(bool) { return NURVO_E_NOT_SUPPORTED; }
    virtual ~IIqPostProcessor() {}
};

class IqScaler : public IIqPostProcessor
{
public:
    IqScaler(uint32_t base, IKyHal* hal) : m_Access(base, hal) {}

    NURVO_RESULT GetMute(bool& first, bool& second) override;
    // dB = 20 log10(field / 32768); 0 dB is 32768, the largest gain about
    // +6 dB. A larger gain sets the largest; not a number gives
    // NURVO_E_INVALID_ARG.
    NURVO_RESULT GetOutputGain(double& dB) override;
    // An 18-bit two's-complement offset.
    NURVO_RESULT GetOutputLevelOffset(int& offset) override;
    NURVO_RESULT GetSpectrumInv(bool& inverted) override;
    NURVO_RESULT SetMute(bool first, bool second) override;
    NURVO_RESULT SetOutputGain(double dB) override;
    NURVO_RESULT SetOutputLevelOffset(int offset) override;
    NURVO_RESULT SetSpectrumInv(bool inverted) override;

private:
    BlockRegAccess m_Access;
};

#endif // NURVO_HAL_IQSCALER_H
