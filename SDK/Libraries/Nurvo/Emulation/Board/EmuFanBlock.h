// The fan-monitor or fan-controller block of a classic PCIe card in its
// general register window.
//
//   [fan-block OFFSET]  OFFSET: the block's offset ("FAN_ADDR"); sub-device
//                       = N (default 0), rpm = N (the fan's speed, 0 to
//                       10230)
//
// The block measures the fan over a time base of 1 with a scale of 10: the
// rotation count (bits 9:0 of +0x04) is a tenth of the speed, the time base
// (bits 19:10) 1, the scale (+0x0C) 10. The minimum-rate register (+0x08)
// keeps what is written.
#ifndef NURVO_EMULATION_EMUFANBLOCK_H
#define NURVO_EMULATION_EMUFANBLOCK_H

#include "Core/EmuFeature.h"

class EmuFanBlock : public EmuFeature
{
public:
    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;
    void AddRegisters(EmuRegisterWindow& window, int subDvc) override;

private:
    uint32_t m_Offset = 0;
    int m_SubDvc = 0;
    int m_Rpm = 0;
};

#endif // NURVO_EMULATION_EMUFANBLOCK_H
