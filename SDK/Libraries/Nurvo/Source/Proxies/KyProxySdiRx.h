// The SDI receive blocks: the receiver of an input port, the framer, the
// protocol block, the receive channel with its DMA buffer and its variant
// without a link layer, the link-order block and the 12G-to-3G converter;
// and the receiver's protocol layer, which adds video-standard detection.
#ifndef NURVO_PROXIES_KYPROXYSDIRX_H
#define NURVO_PROXIES_KYPROXYSDIRX_H

#include "Proxies/KyAf.h"
#include "Proxies/KyProxy.h"

#include <string>
#include <vector>

constexpr unsigned KY_IOCTL_SDIRX = KyBlockIoctl(48, 0x70);    // 0xC030CD70
constexpr unsigned KY_IOCTL_SDIRXF = KyBlockIoctl(36, 0x71);   // 0xC024CD71
constexpr unsigned KY_IOCTL_SDIRXP = KyBlockIoctl(44, 0x72);   // 0xC02CCD72
constexpr unsigned KY_IOCTL_CHSDIRX = KyBlockIoctl(88, 0xAD);  // 0xC058CDAD
constexpr unsigned KY_IOCTL_CHSDIRXPHYONLY = KyBlockIoctl(88, 0xAE);   // 0xC058CDAE
constexpr unsigned KY_IOCTL_ST425LR = KyBlockIoctl(20, 0x93);  // 0xC014CD93
constexpr unsigned KY_IOCTL_S12GTO3G = KyBlockIoctl(20, 0x94); // 0xC014CD94

// The link-order block's mode read has a command of its own in the block's
// interface (the emulated block answers it too).
constexpr int KY_ST425LR_CMD_GET_OPMODE = 1;
// The DMA buffer of a receive channel is mapped from the device file at
// (port index + 1) times this offset.
constexpr uint64_t KY_CHSDIRX_MAP_STEP = uint64_t(1) << 28;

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

// What an SDI receive block measures of the signal (status words 1-11).
struct KySdiRxStatus
{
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

    // Decodes the eleven words from the offset of word 1 on; never fails on
    // the values (an unknown rate becomes -1, no period a rate of 0).
    void Decode(const unsigned char* words);
};

// The detection of all SDI receive layers: fills the detected standard from
// a receiver's status. A signal without both lock flags, or whose frame
// matches no standard, leaves standard -1 (the full fields untouched then).
// With singleLink a 4K picture on one physical link is reported as the
// standard of that link (the full fields keep the 4K standard).
void KySdiDetectVidStd(const KySdiRxStatus& status, KyDetVidStd& detected, bool singleLink);

class KyProxySDIRX : public KyProxyBase<KY_PROXY_SDIRX>
{
public:
    enum RxMode : int
    {
        RXMODE_0 = 0,
        RXMODE_1 = 1,
    };

    // What the receiver measures of the signal, with its clock detect.
    struct SdiStatus : KySdiRxStatus
    {
        bool m_ClockDetect = false;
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

// The receive framer.
class KyProxySDIRXF : public KyProxyBase<KY_PROXY_SDIRXF>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetFmtEventTiming(int& value1, int& value2, int& value3);
    NURVO_RESULT GetFrameProperties(int& value1, int& value2, int& value3, KySdiRate& rate, bool& flag);
    NURVO_RESULT GetMaxSdiRate(KySdiRate& rate);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetFmtEventTiming(int value1, int value2, int value3);
    // A rate outside 0-4 gives 4098.
    NURVO_RESULT SetFrameProperties(int value1, int value2, int value3, KySdiRate rate, bool flag);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    // Time-out in milliseconds.
    NURVO_RESULT WaitForFmtEvent(int timeout, int& counter, int& value, bool& flag);
    NURVO_RESULT GetStreamAlignment(int& alignment);
};

// The receive protocol block.
class KyProxySDIRXP : public KyProxyBase<KY_PROXY_SDIRXP>
{
public:
    typedef KySdiRxStatus SdiStatus;

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetCrcErrorCount(int& count);
    NURVO_RESULT GetMaxSdiRate(KySdiRate& rate);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT GetSdiRate(KySdiRate& rate);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    // A rate outside 0-4 gives 4098.
    NURVO_RESULT SetSdiRate(KySdiRate rate);
    NURVO_RESULT GetSdiStatus(SdiStatus& status);
};

// The SDI receive channel: an owner, a format, and a DMA buffer the driver
// allocates and that is mapped into the process.
class KyProxyCHSDIRX : public KyProxyBase<KY_PROXY_CHSDIRX>
{
public:
    typedef KySdiRxStatus SdiStatus;

    struct Configuration
    {
        std::vector<int> m_LinkPorts;   // 1-based port numbers, at most 4
        int m_BufferSize = 0;
        int m_FramePeriod = 0;          // 250,000 x rate denominator / numerator
        int m_ValueA = 200;
        int m_ValueB = 4;
        int m_HancSymbols = 0;
        int m_VideoSymbols = 0;
        int m_NumLines = 0;
        KySdiRate m_SdiRate = KY_SDIRATE_SD;
        bool m_Interlaced = false;
        bool m_ChannelFlag = false;
    };
    struct ChannelProperties
    {
        int m_Flags = 0;                // bits 0 and 1
        int m_Value1 = 0;
        int m_Value2 = 0;
        int m_Value3 = 0;
        int m_StreamAlignment = 0;
    };

    using KyProxyBase::KyProxyBase;
    // Unmaps a buffer it still holds.
    ~KyProxyCHSDIRX() override;

    // A name of 1 to 64 characters.
    NURVO_RESULT Attach(bool flag, const std::string& name);
    // At most 4 link ports (4140); a rate outside 0-4 gives 4109.
    NURVO_RESULT Configure(const Configuration& config);
    // Unmaps what MapDmaBufferToUser mapped.
    NURVO_RESULT Detach();
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    // Time-out in milliseconds; none within it gives the driver's 4157.
    NURVO_RESULT WaitForFmtEvent(int timeout, int& counter, int& value, bool& flag);
    NURVO_RESULT GetWriteOffset(unsigned& offset);
    NURVO_RESULT SetReadOffset(unsigned offset);
    NURVO_RESULT GetProperties(ChannelProperties& properties);
    NURVO_RESULT GetSdiStatus(SdiStatus& status);
    // The buffer's address in the process, its size and maximum load: a
    // buffer the driver did not map is mapped here from the device file.
    NURVO_RESULT MapDmaBufferToUser(unsigned char*& buffer, int& size, int& maxLoad);

private:
    unsigned char* m_pMapped = nullptr;
    int m_MappedSize = 0;
};

// The receive channel without a link layer.
class KyProxyCHSDIRXPHYONLY : public KyProxyBase<KY_PROXY_CHSDIRXPHYONLY>
{
public:
    typedef KySdiRxStatus SdiStatus;
    struct Configuration
    {
        KySdiRate m_SdiRate = KY_SDIRATE_SD;
    };

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT Attach(bool flag, const std::string& name);
    NURVO_RESULT Configure(const Configuration& config);
    NURVO_RESULT Detach();
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT GetSdiStatus(SdiStatus& status);
};

// Link reordering of multi-link formats.
class KyProxyST425LR : public KyProxyBase<KY_PROXY_ST425LR>
{
public:
    using KyProxyBase::KyProxyBase;
    // Exactly four link numbers.
    NURVO_RESULT GetLinkOrder(std::vector<int>& order);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetLinkOrder(const std::vector<int>& order);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
};

// 12G-to-3G conversion with an optional scaling stage.
class KyProxyS12GTO3G : public KyProxyBase<KY_PROXY_S12GTO3G>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT GetScalingEnable(bool& enable);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetScalingEnable(bool enable);
};

#endif // NURVO_PROXIES_KYPROXYSDIRX_H
