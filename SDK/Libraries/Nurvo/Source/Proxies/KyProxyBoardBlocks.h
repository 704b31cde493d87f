// Proxies of the device-wide clock, time and board-management blocks: genlock
// and DCO clocks, GPS time, time-of-day clock control, fail-safe keep-alive,
// LEDs, firmware reboot, temperature sensor, temperature and fan manager, and
// the LMH1981 sync separator status.
#ifndef NURVO_PROXIES_KYPROXYBOARDBLOCKS_H
#define NURVO_PROXIES_KYPROXYBOARDBLOCKS_H

#include "Proxies/KyProxy.h"

#include <string>
#include <vector>

constexpr unsigned KY_IOCTL_GENLOCKCTRL = KyBlockIoctl(40, 0x90);   // 0xC028CD90
constexpr unsigned KY_IOCTL_GPSTIME = KyBlockIoctl(20, 0xA0);       // 0xC014CDA0
constexpr unsigned KY_IOCTL_TODCLKCTRL = KyBlockIoctl(32, 0x96);    // 0xC020CD96
constexpr unsigned KY_IOCTL_KA = KyBlockIoctl(24, 0x6C);            // 0xC018CD6C
constexpr unsigned KY_IOCTL_LEDB = KyBlockIoctl(32, 0x6D);          // 0xC020CD6D
constexpr unsigned KY_IOCTL_REBOOT = KyBlockIoctl(20, 0x6F);        // 0xC014CD6F
constexpr unsigned KY_IOCTL_SENSTEMP = KyBlockIoctl(104, 0x89);     // 0xC068CD89
constexpr unsigned KY_IOCTL_TEMPFANMGR = KyBlockIoctl(104, 0x8A);   // 0xC068CD8A
constexpr unsigned KY_IOCTL_LMH1981 = KyBlockIoctl(24, 0x8F);       // 0xC018CD8F

class KyProxyGENLOCKCTRL : public KyProxyBase<KY_PROXY_GENLOCKCTRL>
{
public:
    struct DcoClockProperties
    {
        int m_ClockValueA = 0;
        int m_Available = 0;            // inverted from the reply's flag word
        long long m_Frequency = 0;      // in millionths
        int m_RangeD = 0;               // in millionths
        int m_RangeC = 0;               // in millionths
    };

    using KyProxyBase::KyProxyBase;
    // count in: the room to ask for; out: the number of clocks the block has.
    NURVO_RESULT GetDcoClockProperties(std::vector<DcoClockProperties>& clocks, int& count);
    // Asks for 4 and, when that is too small, once more for the block's count.
    NURVO_RESULT GetDcoClockProperties(std::vector<DcoClockProperties>& clocks);
    NURVO_RESULT GetDcoFreqOffset(int clock, int& offset, long long& value);
    // Clock -1 is the VCXO.
    NURVO_RESULT SetDcoFreqOffset(int clock, int offset);
    NURVO_RESULT GetState(KyGenlockState& state);
};

class KyProxyGPSTIME : public KyProxyBase<KY_PROXY_GPSTIME>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetStatus(int& ppsErrors, bool& ppsValid, int& value3, int& freq10MHzKHz);
    NURVO_RESULT GetTime(int& time);
    NURVO_RESULT GetHoldOff(bool& holdOff);
    NURVO_RESULT SetHoldOff(bool holdOff);
};

class KyProxyTODCLKCTRL : public KyProxyBase<KY_PROXY_TODCLKCTRL>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetState(KyTimeOfDayState& state);
    // The block offers no such request: always 4250, nothing sent.
    NURVO_RESULT SetClockReference(int& reference);
};

class KyProxyKA : public KyProxyBase<KY_PROXY_KA>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetFailSafeInfo(bool& enable, int& timeout, bool& alive);
    NURVO_RESULT Pulse();
    NURVO_RESULT SetFailSafeConfig(bool enable, int timeout);
};

class KyProxyLEDB : public KyProxyBase<KY_PROXY_LEDB>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetLedControl(bool& flag1, bool& flag2, bool& flag3, bool& flag4);
    NURVO_RESULT SetLedControl(bool flag1, bool flag2, bool flag3, bool flag4);
    // Control values 0 to 5 (5 = off).
    NURVO_RESULT GetLedControl(int& value);
    NURVO_RESULT SetLedControl(int value);
};

class KyProxyREBOOT : public KyProxyBase<KY_PROXY_REBOOT>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT Reboot(int argument);
};

struct KyTempSensProperties
{
    int m_Value1 = 0;
    int m_Value2 = 0;
    std::string m_Name;
};

class KyProxySENSTEMP : public KyProxyBase<KY_PROXY_SENSTEMP>
{
public:
    typedef KyTempSensProperties TempSensProperties;

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetProperties(TempSensProperties& properties);
    NURVO_RESULT GetTemperature(int& temperature);
};

class KyProxyTEMPFANMGR : public KyProxyBase<KY_PROXY_TEMPFANMGR>
{
public:
    struct FanStatus
    {
        int m_Value1 = 0;
        int m_FanSpeed = 0;
        bool m_Flag1 = false;
        bool m_Flag2 = false;
    };
    typedef KyTempSensProperties TempSensProperties;

    using KyProxyBase::KyProxyBase;
    // Fan and sensor indexes count from 0.
    NURVO_RESULT GetFanStatus(int fan, FanStatus& status);
    NURVO_RESULT GetNumFans(int& count);
    NURVO_RESULT GetNumTempSensors(int& count);
    NURVO_RESULT GetTempProperties(int sensor, TempSensProperties& properties);
    NURVO_RESULT GetTemperature(int sensor, int& temperature);
};

class KyProxyLMH1981 : public KyProxyBase<KY_PROXY_LMH1981>
{
public:
    struct LmhInpStatus
    {
        bool m_InputFlag = false;
        double m_Timing1 = 0;
        double m_Timing2 = 0;
        int m_Value3 = 0;
        int m_Value4 = 0;
        int m_Format = 0;               // 0 to 10
    };

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetInputStatus(LmhInpStatus& status);
};

#endif // NURVO_PROXIES_KYPROXYBOARDBLOCKS_H
