// ASI/SDI input channel of block-based devices: a front that caches the
// port's direction, standard and genlock-reference configuration and hands
// every stream operation to the receive engine of the port's I/O standard
// (the ASI engine for ASI, the SDI engine otherwise). A change of standard
// between ASI and the others replaces the engine.
#ifndef NURVO_CHANNELS_ASISDIINPCHANNEL_BB2_H
#define NURVO_CHANNELS_ASISDIINPCHANNEL_BB2_H

#include "Channels/AsiSdiRxImpl_Bb2.h"
#include "Channels/InpChannel.h"

class AsiSdiInpChannel_Bb2 : public InpChannel
{
public:
    // detaching: the public channel's detach flag, handed to every engine.
    explicit AsiSdiInpChannel_Bb2(int port, const bool* detaching = nullptr);
    ~AsiSdiInpChannel_Bb2() override;

    // NURVO_OK when the receive function blocks of the zero-based port (the
    // ASI/SDI receiver and its DMA) could be taken exclusively now; else the
    // refusal, NURVO_E_IN_USE when another process holds one of them.
    static NURVO_RESULT ProbeAccess(IDevice* device, int port);

    NURVO_RESULT DetectIoStd(int& value, int& subValue) override;
    bool Exclusive() override { return m_Exclusive; }
    NURVO_RESULT GetViolCount(int& count) override;
    NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive) override;
    NURVO_RESULT InvalidateCachedSettings() override;
    // Only while idle (NURVO_E_NOT_IDLE); the receive mode is applied again.
    NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long parXtra0,
                             long long parXtra1) override;
    using InpChannel::SetIoConfig;
    NURVO_RESULT SetLoopBackMode(int mode) override;
    NURVO_RESULT CheckReadParameters(char* buffer, int numBytes) override;
    NURVO_RESULT ClearFlags(int latched) override;
    NURVO_RESULT Equalise(int mode) override;
    NURVO_RESULT FindFrame(unsigned int* frame, unsigned int* start, int& count,
                           bool& found) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetFrame(unsigned int* frame, int& count, bool& found) override;
    NURVO_RESULT GetMaxFifoSize(int& size) override;
    NURVO_RESULT GetRxControl(int& control) override;
    NURVO_RESULT GetRxMode(int& mode) override;
    NURVO_RESULT GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                           int& asiInv) override;
    NURVO_RESULT GetTsRateBps(int& rate) override;
    NURVO_RESULT IsValidFrameMode(bool& valid, int& unit) override;
    NURVO_RESULT LedControl(int state) override;
    NURVO_RESULT PolarityControl(int polarity) override;
    NURVO_RESULT Read(char* buffer, int numBytes) override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetRxControl(int control) override;
    NURVO_RESULT SetRxMode(int mode) override;
    NURVO_RESULT GetStatistics(int count, KyStatistic* statistics) override;

private:
    // A new engine of the standard, initialised; null and its failure when
    // it could not be made.
    NURVO_RESULT MakeEngine(bool asi);

    KyIoConfig m_IoDirConfig;
    KyIoConfig m_IoStdConfig;
    KyIoConfig m_GenRefConfig;
    bool m_Exclusive = false;
    AsiSdiRxImpl_Bb2* m_pRxImpl = nullptr;
    const bool* m_pDetaching;
};

#endif // NURVO_CHANNELS_ASISDIINPCHANNEL_BB2_H
