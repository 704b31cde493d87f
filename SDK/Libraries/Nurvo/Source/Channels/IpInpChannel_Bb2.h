// Input channel of a block-based card's network port. The port's firmware
// filters the datagrams addressed to the channel and writes their UDP
// payloads, each after a small record header with its arrival time, into a
// receive pipe in host memory; the channel's thread parses the pipe,
// recognises RTP and stores the transport stream in the receive mode's form
// in the channel's own FIFO, from which the application reads; SDI carried
// in RTP (payload type 98) is reassembled there into whole frames. The thread
// also measures the received bit rate.
#ifndef NURVO_CHANNELS_IPINPCHANNEL_BB2_H
#define NURVO_CHANNELS_IPINPCHANNEL_BB2_H

#include "Channels/InpChannel.h"
#include "Channels/IpPipeRecord.h"
#include "Xp/Xp.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class KyAf;
class KyPalPipe_Nw;
class KyProxyNw;

class IpInpChannel_Bb2 : public InpChannel
{
public:
    static constexpr int MaxFifoSize = 0x8000000;
    static constexpr int DefaultFifoSize = 4194036;
    static constexpr int FifoHeader = 12;
    // The longest record the pipe's length byte allows (255 units of 8).
    static constexpr int MaxRecord = IpPipeMaxRecord;

    explicit IpInpChannel_Bb2(int port);
    ~IpInpChannel_Bb2() override;

    NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive) override;
    NURVO_RESULT SetLoopBackMode(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT CheckReadParameters(char* buffer, int numBytes) override;
    NURVO_RESULT ClearFlags(int latched) override;
    NURVO_RESULT FindFrame(unsigned int* frame, unsigned int* from, int& size, bool& found) override;
    NURVO_RESULT GetFrame(unsigned int* frame, int& size, bool& found) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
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

    // The sizes of the FIFO and the pipe after SetIpPars.
    int FifoSize() const { return m_FifoSize; }
    int PipeSize() const { return m_PipeSize; }
    // The FIFO and pipe sizes a parameter set gives with an application's
    // FIFO size (0: computed).
    static void ComputeSizes(const KyIpPars2& pars, int userFifoSize, int& fifoSize, int& pipeSize);
    // The bytes of one stored SDI frame of a standard (10-bit words, four in
    // five bytes).
    static NURVO_RESULT SdiFrameSize(int vidStd, int& bytes);
    // The bit rate between two meter samples of the byte counter and the
    // arrival time (54 MHz ticks); rate when no time passed.
    static int MeterRate(uint32_t bytes, uint64_t time, uint32_t oldBytes, uint64_t oldTime, int rate);
    // The standard an SDI media payload header names, -1 when none.
    static int SdiVideoStd(const uint8_t* mediaHeader);

private:
    NURVO_RESULT CheckIpPars(const KyIpPars2& pars) const;
    NURVO_RESULT CheckSourceFilters(const KyIpPars2& pars) const;
    NURVO_RESULT CreateBuffers(const KyIpPars2& pars);
    void DeleteBuffers();
    NURVO_RESULT ProgramFilter(const KyIpPars2& pars);
    void DropMemberships();
    void Close();
    void StopThread();
    void ThreadLoop();
    // One record of the pipe: NURVO_OK when one was consumed,
    // NURVO_E_INSUF_LOAD when none is there yet.
    NURVO_RESULT ProcessRecord();
    void ProcessTs(const uint8_t* payload, int length, uint32_t time);
    // One SDI datagram (lock held): RTP header, media payload header and
    // the n data bytes behind it.
    void ProcessSdi(const uint8_t* rtp, const uint8_t* media, const uint8_t* data, int n, uint64_t time);
    // Starts a frame at the FIFO's write offset and writes its prefix;
    // NURVO_E_BUF_TOO_SMALL when the frame has no room.
    NURVO_RESULT StartFrame(const uint8_t* rtp, const uint8_t* media, uint64_t time);
    void FifoPut(int at, const uint8_t* bytes, int n);
    int FifoFree() const;
    // The bit-rate meter (lock held).
    void MeterClear();
    void MeterUpdate();
    uint64_t NowTicks() const;
    static void IpEventCallback(int type, const KyEventArgs* args);

    KyAf* m_pAf = nullptr;
    KyPalPipe_Nw* m_pPipe = nullptr;
    KyProxyNw* m_pNw = nullptr;
    void* m_pEventSub = nullptr;
    bool m_IpPairCap = false;
    uint8_t m_Mac[6] = {};

    KyIpPars2 m_IpPars;
    bool m_IpParsSet = false;
    unsigned m_IfIndex = 0;
    uint8_t m_LocalIp[16] = {};
    uint8_t m_LocalMask[16] = {};
    IXpSocket* m_pSocket = nullptr;
    IXpSocket* m_pSocket2 = nullptr;
    unsigned m_IfIndex2 = 0;
    uint8_t m_LocalIp2[16] = {};
    bool m_Joined = false;
    bool m_Joined2 = false;

    std::atomic<int> m_RxCtrl{0};
    int m_RxMode = 17;
    int m_UserFifoSize = 0;
    int m_FifoSize = 0;
    int m_PipeSize = 0;
    // The FIFO block: read offset, write offset, size word, then the data.
    uint8_t* m_pFifo = nullptr;
    std::vector<uint8_t> m_Temp;

    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    // Guards the flags, the meter, the detected values and the FIFO's
    // write side against the application's thread.
    std::mutex m_Mutex;
    // Guards the own address against the event thread.
    std::mutex m_AddrMutex;
    int m_Flags = 0;
    int m_Latched = 0;
    int m_PacketSize = 0;
    int m_PacketsInDatagram = 0;
    uint16_t m_TrailerCounter = 0;
    int m_DetectedVidStd = -1;

    // SDI reassembly: bytes of the current frame written (NoFrame: none
    // started, SkipFrame: the frame had no room and is dropped up to its
    // last datagram), its size, where its data begin and continue in the
    // FIFO, where its info record lies, the previous datagram's arrival,
    // the frame counter expected and bytes carried to the next datagram.
    static constexpr int NoFrame = -1;
    static constexpr int SkipFrame = -2;
    int m_FramePos = NoFrame;
    int m_FrameSize = 0;
    int m_FrameStart = 0;
    int m_FrameWrite = 0;
    int m_InfoAt = -1;
    uint64_t m_PrevTime = 0;
    uint8_t m_ExpectedCounter = 0;
    uint8_t m_Carry[4] = {};
    int m_CarryBytes = 0;

    // Bit-rate meter: byte counter, last arrival, samples.
    static constexpr int Samples = 50;
    uint32_t m_Bytes = 0;
    uint64_t m_LastArrival = 0;
    uint32_t m_SampleBytes[Samples] = {};
    uint64_t m_SampleTime[Samples] = {};
    int m_Newest = 0;
    int m_NumSamples = 0;
    int m_Rate = 0;
};

#endif // NURVO_CHANNELS_IPINPCHANNEL_BB2_H
