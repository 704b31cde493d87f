// The RF DAC of the USB modulator (a MAX5868 with a numerically controlled
// oscillator). Its control block holds the reset; the DAC's own 8-bit
// registers lie one per 32-bit write at a second base of the register space.
#ifndef NURVO_HAL_MAX5868CONTROL_H
#define NURVO_HAL_MAX5868CONTROL_H

#include "Hal/BlockRegAccess.h"

class IRfDacControl
{
public:
    virtual NURVO_RESULT Init() { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT Reset(bool) { return NURVO_E_NOT_SUPPORTED; }
    virtual ~IRfDacControl() {}
};

class Max5868Control : public IRfDacControl
{
public:
    Max5868Control(uint32_t base, uint32_t dacBase, IKyHal* hal)
        : m_Access(base, hal), m_DacBase(dacBase), m_pHal(hal), m_NcoWord(0)
    {}

    // The DAC's power-on sequence, with the NCO word 0x34C21D62.
    NURVO_RESULT Init() override;
    // Holds or releases the DAC's reset; 20 ms later it has taken effect.
    NURVO_RESULT Reset(bool on) override;

    // The NCO frequency for the DAC sample rate fs (both in Hz): f = fs x
    // word / 2^33. The set form computes the word from f; a sample rate that
    // is not positive, or a word out of range, gives NURVO_E_INVALID_ARG.
    NURVO_RESULT GetNcoFrequency(double fs, double& f) const;
    NURVO_RESULT SetNcoFrequency(double fs, double f);
    uint32_t NcoWord() const { return m_NcoWord; }

private:
    NURVO_RESULT WriteDac(uint32_t reg, uint32_t value);
    NURVO_RESULT WriteNcoWord(uint32_t word);

    BlockRegAccess m_Access;
    uint32_t m_DacBase;       // the DAC's own registers
    IKyHal* m_pHal;           // not owned
    uint32_t m_NcoWord;
};

#endif // NURVO_HAL_MAX5868CONTROL_H
