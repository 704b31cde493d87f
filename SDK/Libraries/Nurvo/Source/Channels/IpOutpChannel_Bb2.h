// Output channel of a block-based card's Ethernet port: the streams,
// parameters, RTP and FEC of the classic channel, sent through the transmit
// pipe of the port's network block. Each record carries an 18-byte
// descriptor with its transmit time of day; the firmware fills the IPv4 and
// UDP checksums. Times are nanoseconds of the time of day in 32.32 fixed
// point.
#ifndef NURVO_CHANNELS_IPOUTPCHANNEL_BB2_H
#define NURVO_CHANNELS_IPOUTPCHANNEL_BB2_H

#include "Channels/IpOutpChannel.h"

class KyAf;
class KyPalPipe_Nw;
class KyProxyNw;

class IpOutpChannel_Bb2 : public IpOutpChannel
{
public:
    static constexpr int Descriptor = 18;
    // A record built in place needs this many contiguous bytes.
    static constexpr int InPlaceRoom = 1600;

    IpOutpChannel_Bb2(int port, bool* detaching);
    ~IpOutpChannel_Bb2() override;

    NURVO_RESULT InitOutpChannel(IDevice* device) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT ClearFlags(int) override { return NURVO_OK; }
    NURVO_RESULT NwEnableLoopBack(bool) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT WriteRawNdisIpPacket(unsigned char*, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT WriteRawDvbIpPacket(unsigned char*, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetLoopBackMode(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetTxMode(int mode, int stuffing) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    using IpOutpChannel::GetFifoLoad;
    NURVO_RESULT GetFifoLoadNoPartial(int& load) override;
    NURVO_RESULT Reset(int mode) override;

    void CloseBb();

protected:
    NURVO_RESULT ReadLink(int port) const override;
    NURVO_RESULT PortMac(int port, uint8_t* mac) const override;
    NURVO_RESULT PrepareSource(bool ipv6, const uint8_t* mac, int vlanId, const uint8_t* dst, uint8_t* ip,
                               uint8_t* mask, uint8_t* gateway, unsigned& ifIndex, IXpSocket** socket,
                               uint16_t* srcPort) const override;
    NURVO_RESULT HandOverPars(bool) override { return NURVO_OK; }
    NURVO_RESULT AllocateRing(int size) override;
    void FreeRing(bool tellDriver) override;
    void ClearRing() override;
    uint8_t* RecordSlot() override;
    void CommitRecord(int padded, bool publish) override;
    void CommitCopy(const uint8_t* record, int padded) override;
    NURVO_RESULT WaitForFifoSpace() override;
    void BuildDmaHeader(uint8_t* record, int length, bool fec) override;
    uint32_t RtpTimestamp() const override;
    Ticks SdiInterval() const override;
    Ticks StartTime() override;
    NURVO_RESULT ApplyTxControl(int control) override;
    void RecalculateStoredTimestamps() override;

private:
    // The time of day in nanoseconds, 0 when it cannot be read.
    uint64_t NowNs() const;

    KyAf* m_pAf = nullptr;
    KyPalPipe_Nw* m_pPipe = nullptr;
    KyProxyNw* m_pNw = nullptr;
    int m_BufSize = 0;
    // The record being filled: in the pipe, or in the staging buffer when
    // the pipe has too little room before its end.
    uint8_t* m_pSlot = nullptr;
    std::vector<uint8_t> m_Staging;
    int m_LastLoad = -1;
};

#endif // NURVO_CHANNELS_IPOUTPCHANNEL_BB2_H
