// What arrives at a classic PCIe card from outside: the genlock reference
// and the video signal on an input port.
//
//   [genlock]      sub-device = N (default 0), state = 1|2|3 (1 no
//                  reference, 2 and 3 a reference; default 2), vidstd =
//                  driver video-standard code of the reference (default -1)
//   [signal PORT]  the signal on public port PORT: vidstd = driver code
//                  (default -1, none), payload = N, payload2 = N (SMPTE 352
//                  payload identifiers), aspect-ratio = 1|2|3, lock = 0|1
//                  and clock-detect = 0|1 (the HD-SDI receiver's status,
//                  default 1 with a standard), ts-rate = bits per second
//                  (the receive block's rate register, when given)
//
// The genlock state request and the detected-standard command of the port
// answer from these; the receive block ("REGISTERS_RX") shows lock and clock
// detect in bits 9 and 10 of its register 0x08.
#ifndef NURVO_EMULATION_EMUVIDEOSIGNAL_H
#define NURVO_EMULATION_EMUVIDEOSIGNAL_H

#include "Orb/EmuPortFeature.h"

class EmuGenlock : public EmuFeature
{
public:
    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;
    bool Request(EmuOpenFile& file, unsigned long code, void* argument, int& result) override;

private:
    int m_SubDvc = 0;
    int m_State = 2;
    int m_VidStd = -1;
};

class EmuSdiSignal : public EmuPortFeature
{
public:
    void AddRegisters(EmuRegisterWindow& window, int subDvc) override;
    bool Request(EmuOpenFile& file, unsigned long code, void* argument, int& result) override;

protected:
    bool LoadPort(const EmuSection& section, std::string& error) override;

private:
    int m_VidStd = -1;
    int64_t m_Payload[2] = {};
    int m_AspectRatio = 0;
    bool m_Lock = false;
    bool m_ClockDetect = false;
    int64_t m_TsRate = -1;
};

#endif // NURVO_EMULATION_EMUVIDEOSIGNAL_H
