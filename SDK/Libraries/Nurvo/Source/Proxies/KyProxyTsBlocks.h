// Proxies of the blocks that receive, format and transmit transport streams
// and route data paths: the ASI receiver, the ASI transmit generator and
// serialiser, the transport-stream receive formatter, the serial input and
// the data-path switch.
#ifndef NURVO_PROXIES_KYPROXYTSBLOCKS_H
#define NURVO_PROXIES_KYPROXYTSBLOCKS_H

#include "Proxies/KyProxy.h"

constexpr unsigned KY_IOCTL_ASIRX = KyBlockIoctl(20, 0x63);      // 0xC014CD63
constexpr unsigned KY_IOCTL_ASITXG = KyBlockIoctl(20, 0x64);     // 0xC014CD64
constexpr unsigned KY_IOCTL_ASITXSER = KyBlockIoctl(20, 0x65);   // 0xC014CD65
constexpr unsigned KY_IOCTL_TSRXFMT = KyBlockIoctl(20, 0x7C);    // 0xC014CD7C
constexpr unsigned KY_IOCTL_IOSERIN = KyBlockIoctl(20, 0x9E);    // 0xC014CD9E
constexpr unsigned KY_IOCTL_SWITCH = KyBlockIoctl(24, 0x7A);     // 0xC018CD7A

// The ASI receiver of an input port; idle and run only.
class KyProxyASIRX : public KyProxyBase<KY_PROXY_ASIRX>
{
public:
    enum PacketMode : int { PACKET_MODE_0 = 0, PACKET_MODE_1 = 1 };
    enum TsSyncMode : int { SYNC_MODE_0 = 0, SYNC_MODE_1 = 1, SYNC_MODE_2 = 2 };

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetOperationalStatus(KyOperationalStatus& status);
    NURVO_RESULT GetPacketMode(PacketMode& mode);
    // 0, 2 or 3.
    NURVO_RESULT GetPolarityCtrl(int& control);
    // Packet size 0, 2 or 3 (204-byte packets); clock detect and lock 0 or
    // 1; inversion 0, 1 or -1 (unknown).
    NURVO_RESULT GetStatus(int& packetSize, int& clockDetect, int& asiLock, int& asiInversion);
    NURVO_RESULT GetSyncMode(TsSyncMode& mode);
    // Bits per second.
    NURVO_RESULT GetTsBitrate(int& bitrate);
    NURVO_RESULT GetViolCount(int& count);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetPacketMode(PacketMode mode);
    NURVO_RESULT SetPolarityCtrl(int control);
    NURVO_RESULT SetSyncMode(TsSyncMode mode);
};

// The ASI transmit generator of an output port.
class KyProxyASITXG : public KyProxyBase<KY_PROXY_ASITXG>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetAsiPolarity(int& polarity);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetAsiPolarity(int polarity);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT ClearInputState();
};

// The ASI serialiser of an output port.
class KyProxyASITXSER : public KyProxyBase<KY_PROXY_ASITXSER>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
};

// The transport-stream receive formatter.
class KyProxyTSRXFMT : public KyProxyBase<KY_PROXY_TSRXFMT>
{
public:
    enum PacketMode : int { PACKET_MODE_0 = 0, PACKET_MODE_1 = 1 };
    enum TsSyncMode : int { SYNC_MODE_0 = 0, SYNC_MODE_1 = 1, SYNC_MODE_2 = 2 };

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetOperationalStatus(KyOperationalStatus& status);
    NURVO_RESULT GetPacketMode(PacketMode& mode);
    // 0, 2 or 3, as the ASI receiver's.
    NURVO_RESULT GetPacketSize(int& packetSize);
    NURVO_RESULT GetSyncMode(TsSyncMode& mode);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetPacketMode(PacketMode mode);
    NURVO_RESULT SetSyncMode(TsSyncMode mode);
};

// A serial input block with only an operational mode.
class KyProxyIOSERIN : public KyProxyBase<KY_PROXY_IOSERIN>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
};

// A data-path switch with a two-value position; idle and run only.
class KyProxySWITCH : public KyProxyBase<KY_PROXY_SWITCH>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetConfiguration(int& first, int& second);
    NURVO_RESULT GetPosition(int& first, int& second);
    NURVO_RESULT SetPosition(int first, int second);
    NURVO_RESULT Clear();
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);

private:
    NURVO_RESULT GetPair(int command, int& first, int& second);
};

#endif // NURVO_PROXIES_KYPROXYTSBLOCKS_H
