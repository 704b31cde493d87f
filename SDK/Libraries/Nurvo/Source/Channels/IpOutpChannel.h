// Output channel of a classic card's Ethernet port: TS over UDP or RTP (with
// SMPTE 2022-1 row/column FEC) and SD-SDI as ST 2022-6. The library builds
// every frame (descriptor, Ethernet, IP, UDP, RTP, FEC headers, checksums)
// in a ring it shares with the driver; the card sends each frame when its
// reference clock reaches the time in the frame's descriptor.
#ifndef NURVO_CHANNELS_IPOUTPCHANNEL_H
#define NURVO_CHANNELS_IPOUTPCHANNEL_H

#include "Channels/OutpChannel.h"
#include "Util/Int128.h"

#include <cstdint>
#include <mutex>
#include <vector>

class IpOutpChannel : public OutpChannel
{
public:
    // Time in reference-clock ticks, 32.32 fixed point with room for wraps.
    typedef Uint128 Ticks;

    static constexpr int MaxRecord = 1646;
    static constexpr int RingHeader = 24;
    static constexpr int DefaultFifoSize = 8388608;
    static constexpr int MaxFifoSize = 134217728;

    IpOutpChannel(int port, bool* detaching);
    ~IpOutpChannel() override;

    NURVO_RESULT InitOutpChannel(IDevice* device) override;
    NURVO_RESULT SetIpPars(KyIpPars2* pars) override;
    NURVO_RESULT GetIpPars(KyIpPars2* pars) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT ClearFlags(int flags) override;
    NURVO_RESULT NwEnableLoopBack(bool enable) override;
    NURVO_RESULT WriteRawNdisIpPacket(unsigned char* frame, int length) override;
    NURVO_RESULT SetJitter(int maximum, int exponent) override;
    NURVO_RESULT SetPacketRemoval(int media, int row, int column) override;
    NURVO_RESULT LedControl(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetExtClkFreq(int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetTsRateRatio(int, int) override { return NURVO_E_NOT_SUPPORTED; }

    NURVO_RESULT SetTxMode(int mode, int stuffing) override;
    NURVO_RESULT GetTxMode(int& mode, int& stuffing) override;
    NURVO_RESULT SetTxControl(int control) override;
    NURVO_RESULT GetTxControl(int& control) override;
    NURVO_RESULT SetTsRate(int rate) override;
    NURVO_RESULT GetTsRate(int& rate) override;
    using OutpChannel::GetTsRate;
    using OutpChannel::SetTsRate;
    NURVO_RESULT SetFifoSize(int size) override;
    NURVO_RESULT GetFifoSize(int& size) override;
    NURVO_RESULT GetFifoSizeMax(int& size) override;
    NURVO_RESULT GetFifoSizeTyp(int& size) override;
    NURVO_RESULT GetExitLoad(int& load) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    using OutpChannel::GetFifoLoad;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT Write(char* data, int length) override;
    using OutpChannel::Write;
    NURVO_RESULT WriteRawDvbIpPacket(unsigned char* record, int length) override;
    virtual NURVO_RESULT GetFifoLoadNoPartial(int& load);
    virtual NURVO_RESULT WriteSdiFrame(unsigned char* frame, int length);

    // Closes the classic driver channel; a derived channel that closes
    // itself first clears m_Attached.
    void Close();

    // The record layout of the current parameters and mode.
    struct Layout
    {
        int m_Gap = 0;          // alignment gap behind the descriptor
        int m_Eth = 32;         // offset of the Ethernet header
        int m_Ip = 0;           // offset of the IP header
        int m_Udp = 0;
        int m_Rtp = 0;          // offset of the RTP header (or the payload without RTP)
        int m_H = 0;            // offset of the media payload
        int m_P = 0;            // payload bytes
        int m_T = 0;            // record length
    };
    const Layout& RecordLayout() const { return m_Layout; }
    int RingSize() const { return m_RingSize; }
    // The whole ticks of a 32.32 time.
    static uint64_t Whole(Ticks t) { return static_cast<uint64_t>(t >> 32); }

protected:
    static void IpEventCallback(int event, const KyEventArgs* args);

    // What the block-based twin does its own way: the link, the own address
    // and source port, the hand-over of the parameters, the ring, the
    // descriptor, the RTP clock and the hardware's transmit control.
    virtual NURVO_RESULT ReadLink(int port) const;
    virtual NURVO_RESULT PortMac(int port, uint8_t* mac) const;
    // The own address, mask, gateway and interface index for dst; with
    // socket and srcPort also a socket bound to it and its port.
    virtual NURVO_RESULT PrepareSource(bool ipv6, const uint8_t* mac, int vlanId, const uint8_t* dst, uint8_t* ip,
                                       uint8_t* mask, uint8_t* gateway, unsigned& ifIndex, IXpSocket** socket,
                                       uint16_t* srcPort) const;
    virtual NURVO_RESULT HandOverPars(bool pair);
    virtual NURVO_RESULT AllocateRing(int size);
    virtual void FreeRing(bool tellDriver);
    // Empties the ring at a reset of the transmit state.
    virtual void ClearRing();
    // Where the record at the write position is built.
    virtual uint8_t* RecordSlot();
    // Commits the record built in the slot (padded length); a removed
    // record is not published and the next one takes its place.
    virtual void CommitRecord(int padded, bool publish);
    // Commits a record built elsewhere.
    virtual void CommitCopy(const uint8_t* record, int padded);
    virtual NURVO_RESULT WaitForFifoSpace();
    virtual void BuildDmaHeader(uint8_t* record, int length, bool fec);
    virtual uint32_t RtpTimestamp() const;
    // The packet interval of SDI datagrams (unchanged for other standards).
    virtual Ticks SdiInterval() const;
    // The transmit time a reset starts from.
    virtual Ticks StartTime() { return 0; }
    // Sets the hardware's transmit control (and re-times queued records).
    virtual NURVO_RESULT ApplyTxControl(int control);
    virtual void RecalculateStoredTimestamps();

    // The time of the next descriptor by the jitter and FEC rules; oneTick
    // keeps descriptor times in distinct ticks.
    Ticks DescriptorTime(bool fec, bool oneTick);
    // The time of the next queued record while queued records are re-timed.
    Ticks RetimeNext(bool fec);
    bool RingExists() const { return m_RingSize > 0; }
    int PadRecord(int n) const { return (n + m_RecordAlign - 1) & ~(m_RecordAlign - 1); }

    // Parameters and addresses.
    NURVO_RESULT CheckIpPars(const KyIpPars2& pars) const;
    NURVO_RESULT GetOwnIpAddressForTx(bool ipv6, const uint8_t* mac, int vlanId,
                                      const uint8_t* dst, uint8_t* ip, uint8_t* mask,
                                      uint8_t* gateway, unsigned& ifIndex) const;
    NURVO_RESULT GetDstMacAddress(bool ipv6, const uint8_t* dst, const uint8_t* ownIp,
                                  const uint8_t* mask, const uint8_t* gateway, bool gatewayOverride,
                                  unsigned ifIndex, int port, uint8_t* mac) const;
    bool OnLink(bool ipv6, const uint8_t* dst, const uint8_t* ip, const uint8_t* mask) const;
    void ApplyAddressChange();

    // Ring and FEC buffers.
    void ComputeLayout();
    NURVO_RESULT RebuildBuffers();
    void ResetTxState();
    void ComputeTimeStampDelta();

    // Records.
    uint8_t* Ring() const { return m_pShared + RingHeader; }
    uint32_t ReadOffset() const;
    uint32_t WriteOffset() const;
    void Publish(uint32_t offset);
    int RingUsed() const;
    uint32_t Advance(uint32_t position, int length) const;
    // Builds the headers of a record whose payload is in place: kind 0 media,
    // 1 column FEC, 2 row FEC.
    void BuildPacket(uint8_t* record, int kind, bool marker);
    NURVO_RESULT WriteNextPacket(bool marker);
    NURVO_RESULT WriteFecPacket(int kind, int column);
    void StartFec(std::vector<uint8_t>& acc, const uint8_t* media, int kind);
    void AddFec(std::vector<uint8_t>& acc, const uint8_t* media);
    NURVO_RESULT AccumulateFec(const uint8_t* media);
    void CopyPacket(const uint8_t* packet);
    NURVO_RESULT WriteRaw(const uint8_t* data, int length);
    bool FecOn() const { return m_FecMode >= 1 && m_FecMode <= 4; }
    int FecOffset() const { return m_Sdi ? m_Layout.m_H - 8 : m_Layout.m_H; }
    int FecProtected() const { return m_Sdi ? 1384 : m_Layout.m_P; }

    bool* m_pDetaching;
    bool m_Attached = false;
    int m_TxChan = -1;
    void* m_pNwEventSub = nullptr;
    uint64_t m_RefClkFreq = 54000000;
    bool m_IpPairCap = false;
    bool m_MacType1 = false;
    // The firmware fills the IPv4 and UDP checksums.
    bool m_HwChecksums = false;
    int m_DescSize = 32;
    int m_RecordAlign = 4;
    bool m_ParsSet = false;
    KyIpPars2 m_Pars;
    uint8_t m_Mac[6] = {};
    uint8_t m_Mac2[6] = {};
    uint8_t m_OwnIp[16] = {};
    uint8_t m_Mask[16] = {};
    uint8_t m_Gateway[16] = {};
    unsigned m_IfIndex = 0;
    bool m_GatewayOverride = false;
    uint8_t m_OwnIp2[16] = {};
    uint8_t m_Mask2[16] = {};
    uint8_t m_Gateway2[16] = {};
    unsigned m_IfIndex2 = 0;
    bool m_GatewayOverride2 = false;
    uint8_t m_DstMac[6] = {};
    uint8_t m_DstMac2[6] = {};
    IXpSocket* m_pSrcSocket = nullptr;
    uint16_t m_SrcPort = 0;
    int m_Ttl = 1;
    uint32_t m_RtpOffset = 0;
    // Address change seen by the event thread, taken by the record builder.
    std::mutex m_ChangeMutex;
    bool m_ChangePending = false;
    uint8_t m_NewIp[16] = {};
    uint8_t m_NewMask[16] = {};
    uint8_t m_NewGateway[16] = {};

    // Transmit state.
    int m_TxControl = 1;
    int m_TxMode = 17;
    int m_InSize = 188;
    int m_OutSize = 188;
    int m_TsRate = 0;
    int m_FifoSize = DefaultFifoSize;
    bool m_Sdi = false;
    int m_VideoStd = 0;
    int m_NumTpPerIp = 7;
    int m_FecMode = 0;
    int m_FecRows = 0;
    int m_FecCols = 0;
    Layout m_Layout;
    uint8_t* m_pShared = nullptr;
    int m_RingSize = 0;
    bool m_RingRegistered = false;
    uint32_t m_RecStart = 0;        // start of the record being filled
    int m_NumPackets = 0;           // packets in the current datagram
    uint8_t m_Partial[204] = {};
    int m_PartialBytes = 0;
    Ticks m_TxTime = 0;
    Ticks m_MediaTime = 0;
    uint64_t m_LastMediaTime = 0;
    Ticks m_Interval = 0;
    Ticks m_Step = 0;
    Ticks m_LastDescTime = 0;
    int m_JitterMax = 0;
    int m_JitterExp = 0;
    uint16_t m_IpId = 0;
    uint32_t m_MediaSeq = 0;
    uint32_t m_RowSeq = 0;
    uint32_t m_ColSeq = 0;
    uint8_t m_FrameCount = 0;
    int m_RemoveMedia = 0;
    int m_RemoveRow = 0;
    int m_RemoveCol = 0;
    // FEC state.
    std::vector<uint8_t> m_RowAcc;
    std::vector<std::vector<uint8_t>> m_ColAcc;
    std::vector<int> m_ColCount;
    uint16_t m_MediaIndex = 0;
    std::vector<uint8_t> m_FecRecord;
};

#endif // NURVO_CHANNELS_IPOUTPCHANNEL_H
