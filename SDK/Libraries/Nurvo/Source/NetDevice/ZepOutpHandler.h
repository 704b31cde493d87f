// The sending end of a network device's transport-stream output port: cuts
// the caller's data into 1,024-byte datagrams, keeps them in a history to
// answer packet requests, follows the device's status datagrams to estimate
// its buffer load, paces the first writes of a held output and keeps the
// link alive.
#ifndef NURVO_NETDEVICE_ZEPOUTPHANDLER_H
#define NURVO_NETDEVICE_ZEPOUTPHANDLER_H

#include "NetDevice/VtlpPckSndFifo.h"
#include "NetDevice/ZepStreamHandler.h"

class ZepOutpHandler : public ZepStreamHandler
{
public:
    // Transmit control values.
    static constexpr int TxIdle = 1;
    static constexpr int TxHold = 2;
    static constexpr int TxSend = 3;

    ZepOutpHandler();
    ~ZepOutpHandler() override;

    // portNumber counts from 1; the device's UDP port is 7099 + portNumber.
    // The no-data time-out is ten times noDataPar milliseconds; maxGap is
    // not used on this side.
    NURVO_RESULT Attach(const unsigned char deviceIp[4], int portNumber, int maxFifoSize,
                        int keepAliveMs, int noDataPar, int maxGap, int pacingDelayMs,
                        unsigned char localIp[4], int& localPort);
    NURVO_RESULT Reset(int mode);
    NURVO_RESULT SetTxControl(int txControl);
    NURVO_RESULT GetTxControl(int& txControl);
    NURVO_RESULT SetTsRateBps(int bps);
    NURVO_RESULT ClearFifo();
    NURVO_RESULT SetFifoSize(int bytes);
    NURVO_RESULT GetFifoSize(int& bytes);
    NURVO_RESULT GetMaxFifoSize(int& bytes);
    NURVO_RESULT GetFifoLoad(int& load);
    NURVO_RESULT Write(const unsigned char* data, int n, int unused);
    // Takes the bytes that wait for a full datagram (fewer than 1,024) out
    // of the staging buffer into out (1,024 bytes); their count, 0 when
    // none wait.
    int TakeStaged(unsigned char* out);
    // Whether datagrams of data went out since the last call (or the last
    // clear); resets it.
    bool TakeDataSent() { return m_DataSent.exchange(false); }
    // Fills the bytes from `used` to `size` with null packets (PID 0x1FFF),
    // the last one cut at the end.
    static void PadWithNullPackets(unsigned char* buffer, int used, int size);
    // Set when the device reported that its output ran empty while sending;
    // read and reset by the hardware layer.
    bool GetUnderflowSeen() const { return m_UnderflowSeen; }
    void ResetUnderflowSeen() { m_UnderflowSeen = false; }

    void HandleVtlpMessage(VtlpMessage& message);

private:
    void ReleaseFifo() override;
    static void ZepOutpCallback(void* context, VtlpMessage& message);
    NURVO_RESULT SendBlock(const unsigned char* block);
    int EstimateLoad();

    VtlpPckSndFifo* m_pFifo = nullptr;
    IXpCritSec* m_pStatusLock;
    int m_MaxFifoSize = 0;
    std::atomic<int> m_LoadLimit{0};
    std::atomic<int> m_TxControl{TxIdle};
    std::atomic<bool> m_HoldPacing{false};
    std::atomic<bool> m_UnderflowSeen{false};
    std::atomic<int64_t> m_TsRate{0};
    int m_PacingDelayMs = 0;
    unsigned char m_Staging[Vtlp::PayloadSize];
    std::atomic<int> m_StageFill{0};
    std::atomic<bool> m_DataSent{false};
    // Last device status, under the status lock.
    uint16_t m_DevSeqNum = 0;
    uint32_t m_DevLoad = 0;
    uint32_t m_StatusTime = 0;
};

#endif // NURVO_NETDEVICE_ZEPOUTPHANDLER_H
