// Input channel of a host network card: a receive thread reads datagrams
// from the card's socket, tells RTP from plain UDP, converts the TS packets
// into the receive mode, keeps RTP datagrams in sequence order and queues
// them for Read; it also measures the received rate.
#ifndef NURVO_CHANNELS_NICINPCHANNEL_H
#define NURVO_CHANNELS_NICINPCHANNEL_H

#include "Channels/InpChannel.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class INicHal;

class NicInpChannel : public InpChannel
{
public:
    explicit NicInpChannel(int port) : InpChannel(port) {}
    ~NicInpChannel() override;

    NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive) override;
    NURVO_RESULT SetIoConfig(int, int, int, long long, long long) override { return NURVO_E_NOT_SUPPORTED; }
    using InpChannel::SetIoConfig;
    NURVO_RESULT SetLoopBackMode(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT FindFrame(unsigned int*, unsigned int*, int&, bool&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetFrame(unsigned int*, int&, bool&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT IsValidFrameMode(bool&, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetIpStat(KyIpStat*) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT CheckReadParameters(char* buffer, int numBytes) override;
    NURVO_RESULT ClearFlags(int mask) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetMaxFifoSize(int& size) override;
    NURVO_RESULT GetRxControl(int& control) override;
    NURVO_RESULT GetRxMode(int& mode) override;
    NURVO_RESULT GetStatus(int& packetSize, int& unused1, int& rateOk, int& unused2, int& rateHigh,
                           int& unused3) override;
    NURVO_RESULT GetTsRateBps(int& rate) override;
    NURVO_RESULT Read(char* buffer, int numBytes) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetRxControl(int control) override;
    NURVO_RESULT SetRxMode(int mode) override;
    NURVO_RESULT GetIpPars(KyIpPars2* pars) override;
    NURVO_RESULT SetIpPars(KyIpPars2* pars) override;

    static constexpr int NumBuffers = 2827;
    static constexpr int BufferData = 1484;
    static constexpr int MaxFifoSize = 4194304;

    // Whether a datagram is RTP (1), plain UDP (0) or neither (-1); for RTP
    // and UDP, where its payload starts.
    static int DeduceProtocol(const uint8_t* data, int length, int& payloadOffset);

    // The TS packets of a datagram: RTP (1) or plain UDP (0), where they
    // start, their size (188 or 204) and count.
    struct Datagram
    {
        int m_Protocol = -1;
        int m_Offset = 0;
        int m_PacketSize = 0;
        int m_Packets = 0;
    };
    // False when the datagram carries no whole TS packets.
    static bool ParseDatagram(const uint8_t* data, int length, Datagram& datagram);
    // Stores the datagram's packets as Read delivers them in the receive
    // mode (time stamp, size of the mode, trailer) into a buffer of
    // BufferData bytes, dropping the packets that do not fit; the bytes
    // stored.
    static size_t StorePackets(const uint8_t* data, const Datagram& datagram, int rxMode, uint32_t stamp,
                               uint16_t& packetCounter, char* to);

private:
    struct Buffer
    {
        char m_Data[BufferData];
        uint32_t m_Length = 0;
        uint32_t m_Sequence = 0;
        uint32_t m_TimeStamp = 0;
        uint32_t m_Protocol = 0;
    };

    NURVO_RESULT CheckAttached() const { return m_Attached ? NURVO_OK : NURVO_E_NOT_ATTACHED; }
    void ReceiveLoop();
    void StopThread();
    void Queue(Buffer* buffer);
    void SampleRate(uint32_t now);

    INicHal* m_pNic = nullptr;
    bool m_Attached = false;
    int m_RxControl = 0;
    int m_RxMode = 19;
    bool m_ParsSet = false;
    KyIpPars2 m_Pars;

    std::vector<Buffer> m_Buffers;
    std::vector<Buffer*> m_Free;
    std::deque<Buffer*> m_Received;
    size_t m_HeadConsumed = 0;          // bytes already read from the oldest buffer
    std::mutex m_Mutex;
    std::atomic<int> m_Load{0};
    std::atomic<int> m_Status{0};
    std::atomic<int> m_Latched{0};

    std::atomic<int> m_SizeCode{0};
    std::atomic<int> m_Protocol{2};
    std::atomic<int> m_Rate{0};
    std::atomic<bool> m_RatePresent{false};
    struct Sample
    {
        uint32_t m_Start;
        uint32_t m_End;
        uint64_t m_Bytes;
    };
    std::deque<Sample> m_Samples;
    uint32_t m_SampleStart = 0;
    uint64_t m_SampleBytes = 0;
    bool m_Rate204 = false;
    uint32_t m_LastStamp = 0;
    uint16_t m_UdpCounter = 0;
    uint16_t m_PacketCounter = 0;

    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
};

#endif // NURVO_CHANNELS_NICINPCHANNEL_H
