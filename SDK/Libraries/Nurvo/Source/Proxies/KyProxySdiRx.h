// The SDI receiver block of an input port and its protocol layer, which adds
// video-standard detection to the block's operations.
#ifndef NURVO_PROXIES_KYPROXYSDIRX_H
#define NURVO_PROXIES_KYPROXYSDIRX_H

#include "Proxies/KyAf.h"
#include "Proxies/KyProxy.h"

constexpr unsigned KY_IOCTL_SDIRX = KyBlockIoctl(48, 0x70);    // 0xC030CD70

// SDI line rate of a receiver.
enum KySdiRate : int
{
    KY_SDIRATE_UNKNOWN = -1,
    KY_SDIRATE_SD = 0,
    KY_SDIRATE_HD = 1,
    KY_SDIRATE_3G = 2,
    KY_SDIRATE_6G = 3,
    KY_SDIRATE_12G = 4,
};

class KyProxySDIRX : public KyProxyBase<KY_PROXY_SDIRX>
{
public:
    enum RxMode : int
    {
        RXMODE_0 = 0,
        RXMODE_1 = 1,
    };

    // What the receiver measures of the signal.
    struct SdiStatus
    {
        bool m_ClockDetect = false;
        bool m_Flag1 = false;           // lock flags: detection needs 1 and 3
        bool m_Flag2 = false;
        bool m_Flag3 = false;
        int m_HancSymbols = 0;          // per line, with the timing references
        int m_ActiveSymbols = 0;        // per line
        int m_Field1Lines = 0;
        int m_Field2Lines = 0;          // 0 for progressive frames
        bool m_LevelB = false;
        int m_Vpid = 0;                 // ST 352 payload identifier; 0 none
        double m_FrameRate = 0.0;       // frames per second; 0 without a period
        KySdiRate m_SdiRate = KY_SDIRATE_UNKNOWN;
    };

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetMaxSdiRate(KySdiRate& rate);
    // Idle and run only.
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT GetRxMode(RxMode& mode);
    NURVO_RESULT GetSdiRate(KySdiRate& rate);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetRxMode(RxMode mode);
    NURVO_RESULT SetSdiRate(KySdiRate rate);
    // Never fails on the reply's values: an unknown rate becomes -1.
    NURVO_RESULT GetSdiStatus(SdiStatus& status);

private:
    NURVO_RESULT GetRate(int command, KySdiRate& rate);
};

// The receiver block with video-standard detection.
class KyPalSDIRX : public KyPalTransparent<KyProxySDIRX>
{
public:
    explicit KyPalSDIRX(const KyProxy& proxy) : KyPalTransparent<KyProxySDIRX>(proxy) {}

    // Fills the detected standard from the receiver's status; a signal the
    // receiver has not locked to, or whose frame matches no standard, gives
    // NURVO_OK with standard -1. The full fields are left alone then. With
    // singleLink a 4K picture on one physical link is reported as the
    // standard of that link (the full fields keep the 4K standard).
    NURVO_RESULT DetectVidStd(KyDetVidStd& detected, bool singleLink);
};

#endif // NURVO_PROXIES_KYPROXYSDIRX_H
