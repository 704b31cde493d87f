// Input channel of a classic card's Ethernet port: the driver receives the
// stream (RTP and FEC, reordering, de-jittering) and writes it into a ring at
// the start of a buffer shared with it; the channel sets the driver up, holds
// the host's multicast memberships and reads the ring.
#ifndef NURVO_CHANNELS_IPINPCHANNEL_H
#define NURVO_CHANNELS_IPINPCHANNEL_H

#include "Channels/InpChannel.h"
#include "Xp/Xp.h"

#include <cstdint>
#include <mutex>

class IpInpChannel : public InpChannel
{
public:
    static constexpr int SharedHeader = 12;
    static constexpr int WorkSize = 16384;
    static constexpr int DefaultRingSize = 4194036;
    static constexpr int MaxFifoSize = 0x8000000;

    explicit IpInpChannel(int index);
    ~IpInpChannel() override;

    NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive) override;
    NURVO_RESULT SetLoopBackMode(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT CheckReadParameters(char* buffer, int numBytes) override;
    NURVO_RESULT ClearFlags(int latched) override;
    NURVO_RESULT Equalise(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT FindFrame(unsigned int* frame, unsigned int* dest, int& count, bool& found) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetFrame(unsigned int* frame, int& count, bool& found) override;
    NURVO_RESULT GetMaxFifoSize(int& size) override;
    NURVO_RESULT GetRxControl(int& state) override;
    NURVO_RESULT GetRxMode(int& mode) override;
    NURVO_RESULT GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                           int& asiInv) override;
    NURVO_RESULT GetTsRateBps(int& rate) override;
    NURVO_RESULT Read(char* buffer, int numBytes) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetRxControl(int state) override;
    NURVO_RESULT SetRxMode(int mode) override;
    NURVO_RESULT GetIpPars(KyIpPars2* pars) override;
    NURVO_RESULT GetIpStat(KyIpStat* stat) override;
    NURVO_RESULT SetIpPars(KyIpPars2* pars) override;
    NURVO_RESULT SetFifoSize(int size) override;

    // The figures of the shared buffer (after SetIpPars).
    int RingSize() const { return m_RingSize; }
    int PktBufSize() const { return m_PktBufSize; }
    int NumPktSlots() const { return m_NumPktSlots; }
    // Sizes the shared buffer for a parameter set (m_FecRows and m_FecCols
    // must be set).
    void ComputeSharedBufferValues(const KyIpPars2* pars);
    // Whether a receive address suits the source filters: any for a
    // multicast group, none for a broadcast or unicast address; a unicast
    // address must be the interface's own and an IPv4 one becomes 0.0.0.0.
    // The parameter checks both IP inputs make, in their order; the video
    // standards each accepts differ.
    static NURVO_RESULT CheckInputPars(const KyIpPars2& pars, int rxCtrl, bool pairCap, int port,
                                       bool (*videoStdValid)(int));
    static NURVO_RESULT CheckValidIpAddress(bool ipv6, const uint8_t* mac, int vlan, uint8_t* address,
                                            const std::vector<_KyIpSrcFlt>& filters, const uint8_t* mask);

private:
    void Close();
    static void IpEventCallback(int type, const KyEventArgs* args);
    int PrefixWords() const;

    NURVO_RESULT CheckIpPars(const KyIpPars2& pars) const;
    NURVO_RESULT PrepareInputChannel(bool ipv6, const uint8_t* mac, int vlan, uint8_t* localIp,
                                     uint8_t* localMask, const uint8_t* group, uint16_t port,
                                     IXpSocket*& socket, unsigned& ifIndex);
    void SetLocalIpPars(bool ipv6, std::vector<_KyIpSrcFlt>& drvFilters, uint8_t* drvAddress,
                        unsigned short& drvPort, const uint8_t* localIp, const uint8_t* mask,
                        const uint8_t* address, const std::vector<_KyIpSrcFlt>& filters, uint16_t port);
    NURVO_RESULT CreateSharedBuffer();
    void DeleteSharedBuffer(bool final);
    NURVO_RESULT AddMultiCastMemberShip(bool ipv6, unsigned ifIndex, IXpSocket* socket,
                                        const uint8_t* localIp, const uint8_t* group,
                                        const std::vector<_KyIpSrcFlt>& filters, bool& joined);
    void DropMultiCastMemberShip(unsigned ifIndex, IXpSocket* socket, const uint8_t* localIp,
                                 const uint8_t* group, const std::vector<_KyIpSrcFlt>& filters,
                                 bool& joined);

    bool m_RxChanAttached = false;
    int m_RxChan = -1;
    int m_RxCtrl = 0;
    int m_RxMode = 17;
    bool m_IpPairCap = false;
    int m_LastVidStd = -1;
    IXpSocket* m_pSocket = nullptr;
    void* m_pEventSub = nullptr;
    KyIpPars2 m_IpPars;
    bool m_IpParsSet = false;
    bool m_McJoined = false;
    uint8_t m_MacAddr[6] = {};
    unsigned m_IfIndex = 0;
    uint8_t m_LocalIp[16] = {};
    uint8_t m_LocalMask[16] = {};
    int m_FecRows = 0;
    int m_FecCols = 0;
    IXpSocket* m_pSocket2 = nullptr;
    bool m_McJoined2 = false;
    uint8_t m_MacAddr2[6] = {};
    unsigned m_IfIndex2 = 0;
    uint8_t m_LocalIp2[16] = {};
    uint8_t m_LocalMask2[16] = {};
    uint8_t* m_pSharedBuf = nullptr;
    uint8_t* m_pRingData = nullptr;
    int m_RingSize = 0;
    int m_FifoSizeReq = 0;
    int m_PktBufSize = 0;
    int m_WorkSize = WorkSize;
    int m_NumPktSlots = 0;
    // Guards the local address against the event thread.
    std::mutex m_AddrMutex;
};

#endif // NURVO_CHANNELS_IPINPCHANNEL_H
