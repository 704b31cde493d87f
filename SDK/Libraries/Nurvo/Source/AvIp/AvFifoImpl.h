// The implementation objects behind AvFifo::TxFifo and AvFifo::RxFifo: the
// network function and pipe of the port, the lifecycle flags, the queue of
// frames and the worker thread.
#ifndef NURVO_AVIP_AVFIFOIMPL_H
#define NURVO_AVIP_AVFIFOIMPL_H

#include "AvIp/AvFifoData.h"
#include "Xp/Xp.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace AvFifo {

// What both directions share.
class FifoCore
{
public:
    FifoCore() = default;
    FifoCore(const FifoCore&) = delete;
    FifoCore& operator=(const FifoCore&) = delete;

    bool UsesHwPipe(KyPalPipe_Nw::PipeType hardware) const;
    int GetMaxSize() const { return m_MaxFrames; }
    int GetDmaBufferSize() const { return m_DmaBufferSize; }

protected:
    ~FifoCore() = default;

    // Binds the network function and pipe of the 0-based port (throws;
    // detach is the caller's on failure).
    void AttachCore(KyDevice* device, int port, HwOrSwPipe choice);
    // The pipe pair of the choice; kindFirst, kindFallback: the kind's.
    void ChoosePipes(const KyPalPipe_Nw::PipeType kind[2], bool receive, KyPalPipe_Nw::PipeType pair[2]) const;
    // Attaches the pipe, reads the port's MAC and the pipe's type.
    void AttachPipe(const KyPalPipe_Nw::PipeType pair[2]);
    // Allocates the ring; a failure throws its name.
    void AllocateRing(int size);
    // Idles the pipe, releases the ring and detaches the pipe.
    void ReleasePipe();
    void DeleteAf();
    [[noreturn]] static void ThrowResult(NURVO_RESULT result);
    // A failure of a host-side step on the port's interface: what failed,
    // why (the interface, what the system said: error, the errno of the
    // call, 0 for none), the call, and the result's name.
    [[noreturn]] void ThrowHostFailure(const char* what, const char* call, NURVO_RESULT result, int error) const;

    // The pool limit and ring size, kept and handed to the data interface.
    template <class Data>
    void StoreMaxSize(Data* data, int frames)
    {
        if (m_Started)
            throw Exception("Already started");
        m_MaxFrames = frames;
        if (data != nullptr)
            data->SetMaxSize(frames);
    }
    template <class Data>
    void StoreDmaBufferSize(Data* data, int bytes)
    {
        if (m_Started)
            throw Exception("Already started");
        m_DmaBufferSize = bytes;
        if (data != nullptr)
            data->SetSharedBufSize(bytes);
    }
    // A new data interface takes the FIFO's pool limit and ring size (or
    // gives its own default ring size).
    template <class Data>
    void Adopt(Data& data)
    {
        data.SetMaxSize(m_MaxFrames);
        if (m_DmaBufferSize != 0)
            data.SetSharedBufSize(m_DmaBufferSize);
        else
            m_DmaBufferSize = data.GetSharedBufSize();
    }

    KyAf* m_pAf = nullptr;
    KyPalPipe_Nw* m_pPipe = nullptr;
    KyProxyNw* m_pNw = nullptr;
    HwOrSwPipe m_Choice = HWSW_AUTO;
    bool m_Attached = false;
    std::atomic<bool> m_Started{false};
    bool m_IpParsSet = false;
    IpPars m_IpPars;
    int m_MaxFrames = 4;
    int m_DmaBufferSize = 0;
    int m_RingSize = 0;
    KyPalPipe_Nw::PipeType m_PipeType = KyPalPipe_Nw::PIPE_NONE;
    unsigned char m_OwnMac[6] = {};
    IXpSocket* m_pSocket = nullptr;
    unsigned m_IfIndex = 0;
    std::thread m_Thread;
};

// The transmit ring of the attached pipe.
class PipeTxRing : public TxRing
{
public:
    PipeTxRing(KyPalPipe_Nw* pipe, int size) : m_pPipe(pipe), m_Size(size) {}
    unsigned char* Base() override { return m_pPipe->GetSharedBufPtr(); }
    int Size() const override { return m_Size; }
    unsigned char* WritePointer(int& free) override
    {
        int contiguous = 0;
        return m_pPipe->GetTxWritePointer(free, contiguous);
    }
    void Seek(int bytes) override { m_pPipe->Seek(bytes); }
    uint32_t Id() const override { return m_pPipe->PipeId(); }

private:
    KyPalPipe_Nw* m_pPipe;
    int m_Size;
};

class TxFifo::Impl : public FifoCore
{
public:
    Impl() = default;
    ~Impl();

    void Attach(KyDevice* device, int port, HwOrSwPipe choice);
    void Detach();
    // Makes the new data interface once the FIFO accepts a configuration.
    void Configure(const std::function<TxDataInterface*()>& make);
    void SetIpPars(const IpPars& pars);
    void Start();
    void Stop();
    bool IsStarted() const { return m_Started; }
    bool UsesHwPipe() const { return FifoCore::UsesHwPipe(KyPalPipe_Nw::PIPE_TX_2); }
    void SetMaxSize(int frames);
    void SetDmaBufferSize(int bytes);
    int GetFifoLoad();
    TxStatistics GetStatistics() const { return m_pData != nullptr ? m_pData->GetStatistics() : TxStatistics(); }
    void ClearFifo();
    Frame GetFrameFromMemPool(int size);
    void Write(const Frame& frame);

    // Prefix, Ethernet, IP and UDP headers of one packet.
    void BuildPacketHeaders(int& headerSize, unsigned char* buffer, int udpPayload, int portIndex);
    // The destination MAC of the stream (throws the failure's name).
    void GetDstMacAddress(unsigned ifIndex, const unsigned char* srcIp, const unsigned char* mask,
                          const unsigned char* gateway, const unsigned char* dstIp, bool ipv6, unsigned char* dstMac,
                          bool gatewayGiven);

private:
    void WriteThread();

    std::unique_ptr<TxDataInterface> m_pData;
    std::unique_ptr<PipeTxRing> m_pRing;
    std::mutex m_QueueMutex;
    std::deque<Frame> m_Queue;
    IXpEvent* m_pWake = nullptr;
    unsigned char m_DstMac[6] = {};
    unsigned char m_SrcIp[16] = {};
    unsigned char m_Mask[16] = {};
    unsigned char m_Gateway[16] = {};
    unsigned short m_SrcPort = 0;
    uint16_t m_IpId = 0;
};

class RxFifo::Impl : public FifoCore
{
public:
    Impl() = default;
    ~Impl();

    void Attach(KyDevice* device, int port, HwOrSwPipe choice);
    void Detach();
    void Configure(const std::function<RxDataInterface*()>& make);
    void SetIpPars(const IpPars& pars);
    void Start();
    void Stop();
    bool UsesHwPipe() const { return FifoCore::UsesHwPipe(KyPalPipe_Nw::PIPE_RX_0); }
    void SetMaxSize(int frames);
    void SetDmaBufferSize(int bytes);
    int GetFifoLoad();
    RxStatistics GetStatistics() const { return m_pData != nullptr ? m_pData->GetStatistics() : RxStatistics(); }
    void ClearFifo();
    Frame Read(int timeoutMs);
    void ReturnToMemPool(const Frame& frame);

    // Programs (on) or clears (off) the device's receive filter.
    void ProgramIpFilter(bool on);
    // One ring record; exceptions of the parser are dropped here.
    void ProcessDmaBuf(const unsigned char* record, int length);

private:
    void RxDataThread();
    void LeaveGroup();

    std::unique_ptr<RxDataInterface> m_pData;
    std::mutex m_QueueMutex;
    // Signalled when a frame is queued and when the FIFO stops.
    std::condition_variable m_Queued;
    std::deque<Frame> m_Queue;
    unsigned char m_LocalIp[16] = {};
    unsigned char m_Mask[16] = {};
    bool m_Joined = false;
};

} // namespace AvFifo

#endif // NURVO_AVIP_AVFIFOIMPL_H
