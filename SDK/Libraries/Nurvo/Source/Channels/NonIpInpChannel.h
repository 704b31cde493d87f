// Input channel over the hardware layer of a classic device: exclusive
// access on request, the port's I/O configuration cached, receive modes
// checked against the I/O standard and the capabilities, and SDI frame
// reading.
#ifndef NURVO_CHANNELS_NONIPINPCHANNEL_H
#define NURVO_CHANNELS_NONIPINPCHANNEL_H

#include "Channels/InpChannel.h"
#include "Matrix/KySdiUtility.h"

#include <memory>

class NonIpInpChannel : public InpChannel
{
public:
    // Words of the cache of compressed SDI frames (the words read past a
    // frame, kept for the next one).
    static constexpr int SdiCacheWords = 675000;

    explicit NonIpInpChannel(int port);
    ~NonIpInpChannel() override;

    NURVO_RESULT InitInpChannel(IDevice* device, bool exclusive) override;
    bool Exclusive() override { return m_Exclusive; }
    NURVO_RESULT InvalidateCachedSettings() override;
    NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long parXtra0,
                             long long parXtra1) override;
    using InpChannel::SetIoConfig;
    NURVO_RESULT SetLoopBackMode(int mode) override;
    NURVO_RESULT CheckReadParameters(char* buffer, int numBytes) override;
    NURVO_RESULT ClearFlags(int flags) override;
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

protected:
    // Format flags of the SDI frames of the current receive mode.
    int GetSdiFrameFormat() const;
    int TimeStampWords() const;
    int IoStdValue() const { return m_IoConfig[1].m_Value; }
    // Compressed frames: each starts at a marker word (low 18 bits all
    // ones), preceded by its time-stamp words.
    void SdiFindCompressedFrame(unsigned int*& start, unsigned int*& end, int& count,
                                bool startKnown) const;
    NURVO_RESULT GetCompressedFrame(unsigned int* frame, int& count, bool& found);
    NURVO_RESULT FindCompressedFrame(unsigned int* frame, unsigned int* start, int& count,
                                     bool& found);

    bool m_Exclusive = false;
    KyIoConfig m_IoConfig[2];           // IODIR, IOSTD
    int m_RxMode = -1;
    std::unique_ptr<unsigned int[]> m_pSdiCache;
    int m_SdiCacheLoad = 0;
    std::unique_ptr<KySdiUtility> m_pSdiUtility;
};

#endif // NURVO_CHANNELS_NONIPINPCHANNEL_H
