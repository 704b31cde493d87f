// The AD9789 RF DAC of the boards that report "MOD_HW_HAS_AD9789", driven
// through the port's hardware layer (ModAd9789Write). Every register it
// writes has a shadow here, so read-modify-write updates never read the
// chip; multi-byte values go least significant byte first to consecutive
// registers. A failing write ends an operation with its result (the shadow
// already holds the new value). No lock: the channel serialises.
#ifndef NURVO_MODULATION_AD9789CTRL_H
#define NURVO_MODULATION_AD9789CTRL_H

#include "Nurvo.h"

#include <cstdint>

class IKyHal;

class Ad9789Ctrl
{
public:
    Ad9789Ctrl() = default;
    virtual ~Ad9789Ctrl() {}

    // altClock: the board revision with the alternative clock set-up.
    NURVO_RESULT Init(IKyHal* hal, bool altClock);
    NURVO_RESULT SetFullScaleCurrent(int value);
    // mode: 1 I/Q samples, 3 symbols mapped by the card, 4 hardware QAM.
    NURVO_RESULT SetModTypeIqMap(int mode, int modType, int iqMap);
    NURVO_RESULT SetModulationRate(int rate, int mode);
    NURVO_RESULT SetRfControl(double hz);
    // Selector 0: RF mode (1 output off, 2 to 4 test patterns); another
    // selector: spectrum inversion.
    NURVO_RESULT SetRfMode(int selector, int value);
    NURVO_RESULT SetScale(int mode, double factor);
    NURVO_RESULT SetRollOff(int code);

    uint8_t Shadow(int address) const { return m_Shadow[address & 0xFF]; }

private:
    // Writes count bytes of value (least significant first) from address on.
    NURVO_RESULT Write(int address, uint32_t value, int count = 1);
    NURVO_RESULT SetBits(int address, uint8_t mask, uint8_t bits);

    uint8_t m_Shadow[256] = {};
    bool m_AltClock = false;
    IKyHal* m_pHal = nullptr;
};

#endif // NURVO_MODULATION_AD9789CTRL_H
