// Output channel of a host network card: the application's TS packets wait
// in a FIFO in host memory; a transmit thread sends one datagram's worth at
// a time (UDP, or RTP with payload type 33) through the card's socket,
// paced by the TS rate against the device's reference clock.
#ifndef NURVO_CHANNELS_NICOUTPCHANNEL_H
#define NURVO_CHANNELS_NICOUTPCHANNEL_H

#include "Channels/OutpChannel.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class INicHal;

class NicOutpChannel : public OutpChannel
{
public:
    explicit NicOutpChannel(int port) : OutpChannel(port) {}
    ~NicOutpChannel() override;

    NURVO_RESULT InitOutpChannel(IDevice* device) override;
    NURVO_RESULT SetIoConfig(int, int, int, long long, long long) override { return NURVO_E_NOT_SUPPORTED; }
    using OutpChannel::SetIoConfig;
    NURVO_RESULT LedControl(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetExitLoad(int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetTsRateRatio(int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT ClearFlags(int mask) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    using OutpChannel::GetFifoLoad;
    NURVO_RESULT GetFifoSize(int& size) override;
    NURVO_RESULT GetFifoSizeMax(int& size) override;
    NURVO_RESULT GetFifoSizeTyp(int& size) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetTsRate(int& rate) override;
    using OutpChannel::GetTsRate;
    NURVO_RESULT GetTxControl(int& control) override;
    NURVO_RESULT GetTxMode(int& mode, int& stuffing) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetFifoSize(int size) override;
    NURVO_RESULT SetTsRate(int rate) override;
    using OutpChannel::SetTsRate;
    NURVO_RESULT SetTxControl(int control) override;
    NURVO_RESULT SetTxMode(int mode, int stuffing) override;
    NURVO_RESULT Write(char* buffer, int numBytes) override;
    using OutpChannel::Write;
    NURVO_RESULT GetIpPars(KyIpPars2* pars) override;
    NURVO_RESULT SetIpPars(KyIpPars2* pars) override;

    static constexpr int FifoSizeTyp = 4194304;
    static constexpr int FifoSizeMax = 8388608;

private:
    enum Flag
    {
        Underflow = 0x2,
        SyncError = 0x4,
        TxError = 0x40,
    };

    NURVO_RESULT CheckAttached() const { return m_Attached ? NURVO_OK : NURVO_E_NOT_ATTACHED; }
    void TransmitLoop();
    void StopThread();
    void RaiseFlag(int flag);
    void ClearCurrent(int flag);

    INicHal* m_pNic = nullptr;
    bool m_Attached = false;
    int m_TxControl = 1;
    int m_TsRate = 0;
    int m_FifoSize = FifoSizeTyp;
    bool m_ParsSet = false;
    KyIpPars2 m_Pars;

    // The FIFO: the application writes behind m_Write, the thread reads
    // from m_Read; one byte always stays free.
    std::vector<char> m_Fifo;
    std::atomic<size_t> m_Read{0};
    std::atomic<size_t> m_Write{0};

    std::mutex m_FlagMutex;
    int m_Status = 0;
    int m_Latched = 0;

    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    uint16_t m_Sequence = 0;
    uint32_t m_Timestamp = 0;
};

#endif // NURVO_CHANNELS_NICOUTPCHANNEL_H
