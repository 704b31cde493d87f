// Family interfaces of the PCIe devices: IOrbDevice (classic and block-based
// PCIe devices) and IOrbDeviceInt (classic PCIe cards, service side). The
// public device class finds them by dynamic type.
#ifndef NURVO_DEVICE_IORBDEVICE_H
#define NURVO_DEVICE_IORBDEVICE_H

#include "Hal/OrbHal.h"
#include "Nurvo.h"

#include <cstdint>
#include <vector>

class IOrbDevice : public IInterface
{
public:
    virtual NURVO_RESULT GetOrbDeviceLocationInfo(OrbDeviceLocationInfo& info) = 0;
    virtual NURVO_RESULT GetGenlockState(KyGenlockState& state) = 0;
    virtual NURVO_RESULT GetNwSpeed(int port, bool& enable, int& speed) = 0;
    virtual NURVO_RESULT GetRefClkCnt(int& count) = 0;
    virtual NURVO_RESULT GetRefClkCnt(unsigned long long& count) = 0;
    virtual NURVO_RESULT GetTimeOfDay(KyTimeOfDay& time) = 0;
    virtual NURVO_RESULT GetTimeOfDayState(KyTimeOfDayState& state) = 0;
    // Offsets in ppm of a transmit clock.
    virtual NURVO_RESULT GetTxClockOffset(int clock, double& offset) = 0;
    virtual NURVO_RESULT GetTxClockProperties(std::vector<KyTxClockProperties>& clocks) = 0;
    virtual NURVO_RESULT GetVcxoState(bool& enable, bool& lock, int& range) = 0;
    virtual NURVO_RESULT SetNwSpeed(int port, bool enable, int speed) = 0;
    virtual NURVO_RESULT SetVcxoState(bool enable, int range) = 0;
    virtual NURVO_RESULT SetTxClockOffset(int clock, double offset) = 0;
};

class IOrbDeviceInt : public IInterface
{
public:
    virtual NURVO_RESULT VexorDebugRead(int value, unsigned char* buffer, int& length,
                                        int second) = 0;
    virtual NURVO_RESULT GetRefClkReg(char*& address) = 0;
    virtual NURVO_RESULT GetLastDmaStats(int port, KyDmaStats& stats) = 0;
    virtual NURVO_RESULT MemTestGetErrors(uint16_t& errors) = 0;
    virtual NURVO_RESULT MemTestInit(uint16_t pattern, uint32_t size, int timeout) = 0;
    // Starts the memory test and waits up to the time-out for it to end.
    virtual NURVO_RESULT MemTestExecute(int timeout) = 0;
    // Stops a running memory test, trying for up to the time-out (ms).
    virtual NURVO_RESULT MemTestStop(int timeout) = 0;
    virtual NURVO_RESULT SetMemoryTestMode(bool on) = 0;
};

#endif // NURVO_DEVICE_IORBDEVICE_H
