// Proxies of the blocks that transmit SDI video: the transmit framer,
// protocol block and physical layer, the 12G demultiplexer and multiplexer
// and the receive/transmit configuration of bidirectional channels.
#ifndef NURVO_PROXIES_KYPROXYSDITXBLOCKS_H
#define NURVO_PROXIES_KYPROXYSDITXBLOCKS_H

#include "Proxies/KyProxySdiRx.h"

#include <vector>

constexpr unsigned KY_IOCTL_SDITXF = KyBlockIoctl(24, 0x73);     // 0xC018CD73
constexpr unsigned KY_IOCTL_SDITXP = KyBlockIoctl(28, 0x74);     // 0xC01CCD74
constexpr unsigned KY_IOCTL_SDITXPHY = KyBlockIoctl(28, 0x75);   // 0xC01CCD75
constexpr unsigned KY_IOCTL_SDIDMX12G = KyBlockIoctl(20, 0x91);  // 0xC014CD91
constexpr unsigned KY_IOCTL_SDIMUX12G = KyBlockIoctl(20, 0x92);  // 0xC014CD92
constexpr unsigned KY_IOCTL_SDIXCFG = KyBlockIoctl(24, 0x76);    // 0xC018CD76

// The protocol block's rate-and-level set has a command of its own in the
// block's interface (the emulated block answers it too).
constexpr int KY_SDITXP_CMD_SET_RATE_LVLA2B = 7;

class KyProxySDITXF : public KyProxyBase<KY_PROXY_SDITXF>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetFmtEventSetting(int& first, int& second);
    NURVO_RESULT GetFmtEventSetting(int& first);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetFmtEventSetting(int first, int second);
    NURVO_RESULT SetFmtEventSetting(int first) { return SetFmtEventSetting(first, 0); }
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    // Time-out in milliseconds.
    NURVO_RESULT WaitForFmtEvent(int timeout, int& counter, int& value, bool& flag, KyTimeOfDay& time,
                                 bool& flag2);
    NURVO_RESULT WaitForFmtEvent(int timeout, int& counter, int& value, bool& flag);
    NURVO_RESULT GetMaxSdiRate(KySdiRate& rate);
    NURVO_RESULT GetStreamAlignment(int& alignment);
};

// Idle and run only.
class KyProxySDITXP : public KyProxyBase<KY_PROXY_SDITXP>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetGenerationMode(bool& flag1, bool& flag2, bool& flag3);
    NURVO_RESULT GetMaxSdiRate(KySdiRate& rate);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT GetSdiRateAndLvlA2BEna(KySdiRate& rate, bool& levelAToB);
    NURVO_RESULT SetGenerationMode(bool flag1, bool flag2, bool flag3);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetSdiRateAndLvlA2BEna(KySdiRate rate, bool levelAToB);
};

class KyProxySDITXPHY : public KyProxyBase<KY_PROXY_SDITXPHY>
{
public:
    enum TxMode : int { TXMODE_0 = 0, TXMODE_1 = 1 };
    enum GenLockStatus : int { GENLOCK_0 = 0, GENLOCK_1 = 1 };
    struct SdiStatus
    {
        bool m_Flag = false;
    };

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT GetSdiRate(KySdiRate& rate, bool& flag);
    NURVO_RESULT GetSdiStatus(SdiStatus& status);
    NURVO_RESULT GetTxMode(TxMode& mode);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    // The mode from a time of day on.
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode, const KyTimeOfDay& time);
    NURVO_RESULT SetSdiRate(KySdiRate rate, bool flag);
    NURVO_RESULT SetTxMode(TxMode mode);
    NURVO_RESULT ClearUnderflowFlag();
    NURVO_RESULT GetUnderflowFlag(bool& underflow);
    NURVO_RESULT GetGenLockStatus(GenLockStatus& status);
    NURVO_RESULT GetMaxSdiRate(KySdiRate& rate);
    NURVO_RESULT GetStartOfFrameOffset(int& offset);
    NURVO_RESULT SetStartOfFrameOffset(int offset);
};

class KyProxySDIDMX12G : public KyProxyBase<KY_PROXY_SDIDMX12G>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT GetSdiRate(KySdiRate& rate);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetSdiRate(KySdiRate rate);
};

class KyProxySDIMUX12G : public KyProxyBase<KY_PROXY_SDIMUX12G>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
};

class KyProxySDIXCFG : public KyProxyBase<KY_PROXY_SDIXCFG>
{
public:
    enum RxTxMode : int { RXTX_MODE_0 = 0, RXTX_MODE_1 = 1, RXTX_MODE_2 = 2, RXTX_MODE_3 = 3 };
    struct ChannelConfig
    {
        int m_Value1 = 0;
        RxTxMode m_Mode = RXTX_MODE_0;
        int m_Value2 = 0;
    };

    using KyProxyBase::KyProxyBase;
    // At most ten channels (4155 when the block reports more).
    NURVO_RESULT GetConfig(std::vector<ChannelConfig>& configs);
    // Modes 0 and 1 only.
    NURVO_RESULT SetMode(RxTxMode mode, int value);
};

#endif // NURVO_PROXIES_KYPROXYSDITXBLOCKS_H
