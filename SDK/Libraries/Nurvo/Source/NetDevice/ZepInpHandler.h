// The receiving end of a network device's transport-stream input port: keeps
// the port's status and flags from its status datagrams, orders the payload
// in a VtlpPckRcvFifo, asks the device again for lost datagrams and keeps the
// stream alive; the reader gets whole transport packets.
#ifndef NURVO_NETDEVICE_ZEPINPHANDLER_H
#define NURVO_NETDEVICE_ZEPINPHANDLER_H

#include "NetDevice/VtlpPckRcvFifo.h"
#include "NetDevice/ZepStreamHandler.h"

class ZepInpHandler : public ZepStreamHandler
{
public:
    ZepInpHandler() = default;
    ~ZepInpHandler() override;

    // portNumber counts from 1; the device's UDP port is 6999 + portNumber.
    NURVO_RESULT Attach(const unsigned char deviceIp[4], int portNumber, int maxFifoSize,
                        int keepAliveMs, int noDataMs, int maxGap, int playoutDelayMs,
                        unsigned char localIp[4], int& localPort);
    NURVO_RESULT Reset(int mode);
    NURVO_RESULT SetRxControl(int rxControl);
    NURVO_RESULT GetRxControl(int& rxControl);
    NURVO_RESULT SetRxMode(int rxMode);
    NURVO_RESULT GetRxMode(int& rxMode);
    NURVO_RESULT ClearFifo();
    NURVO_RESULT SetFifoSize(int bytes);
    NURVO_RESULT GetMaxFifoSize(int& bytes);
    NURVO_RESULT GetFifoLoad(int& load);
    NURVO_RESULT Read(unsigned char* buffer, int n, int timeoutMs);
    NURVO_RESULT GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                           int& asiInv);
    NURVO_RESULT GetStatistics(int& count);
    NURVO_RESULT GetTsRateBps(int& bps);

    void HandleVtlpMessage(VtlpMessage& message);

private:
    void ReleaseFifo() override;
    int FifoFlags() override { return m_pFifo->GetFlags(); }
    void ClearFifoFlags(int mask) override { m_pFifo->ClearFlags(mask); }
    static void ZepInpCallback(void* context, VtlpMessage& message);
    void ResetStatus();

    VtlpPckRcvFifo* m_pFifo = nullptr;
    int m_MaxFifoSize = 0;
    std::atomic<int> m_RxControl{0};
    std::atomic<uint32_t> m_TsRate{0};        // status word A
    std::atomic<uint32_t> m_Statistics{0};    // status word B
    std::atomic<int> m_StatusBits{0};         // device status bits 0-5
};

#endif // NURVO_NETDEVICE_ZEPINPHANDLER_H
