// The common part of the baseband-frame (L3) input channels that the
// demodulator input channels create for DVB-S2 baseband-frame reception: the
// frame cache, an 8 MiB circular FIFO the application reads, the status
// flags, and the re-insertion of the dummy PL frames the hardware drops,
// with a running symbol-rate estimate. The variants supply the hardware
// access (the operations ending in Hw) and decide what goes into the FIFO.
//
// Flags: 2 FIFO overflow, 4 frame sync lost.
#ifndef NURVO_CHANNELS_L3INPCHANNEL_H
#define NURVO_CHANNELS_L3INPCHANNEL_H

#include "Channels/L3FrameCache.h"
#include "Channels/L3ModCod.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

constexpr int STREAMTYPE_GENERIC_PACKETIZED = 0;
constexpr int STREAMTYPE_GENERIC_CONTINUOUS = 1;
constexpr int STREAMTYPE_TRANSPORT = 3;

// The fields of MATYPE-1 (and the input stream of MATYPE-2).
struct MaTypeFields
{
    int m_StreamType = 0;       // bits 7-6
    bool m_SingleStream = false;
    bool m_Ccm = false;
    bool m_Issyi = false;
    bool m_Npd = false;
    int m_InputStream = 0;      // MATYPE-2 for several streams, else 0

    MaTypeFields(unsigned char matype1, unsigned char matype2);
};

class L3InpChannel
{
public:
    static constexpr int FifoSize = 8388608;
    static constexpr int DummyFrameSize = 18;
    static constexpr int EstSymRatesSize = 20;
    static constexpr int RefClockFreq = 54000000;

    explicit L3InpChannel(KyCaps caps);
    virtual ~L3InpChannel();
    L3InpChannel(const L3InpChannel&) = delete;
    L3InpChannel& operator=(const L3InpChannel&) = delete;

    // Header offset h and whether frames carry their whole data field.
    void Init(int headerOffset, bool fullFrame);
    void EnableReading();
    void DisableReading();
    // An L3 receive mode is set.
    bool IsValid() const { return m_Valid; }

    virtual NURVO_RESULT ClearFlags(int flags);
    virtual NURVO_RESULT GetFifoLoad(int& load);
    virtual NURVO_RESULT GetFlags(int& flags, int& latched);
    virtual NURVO_RESULT GetMaxFifoSize(int& size);
    virtual NURVO_RESULT GetRxControl(int& control);
    virtual NURVO_RESULT GetRxMode(int& mode);
    virtual NURVO_RESULT GetTsRateBps(int& rate);
    virtual NURVO_RESULT Read(char* buffer, int length);
    virtual NURVO_RESULT Reset(int mode);
    virtual NURVO_RESULT SetRxMode(int mode);
    virtual NURVO_RESULT SetRxControl(int control);

    // Copies the block into the FIFO; a block that does not fit is dropped
    // whole and raises flag 2.
    void WriteDataIntoFifo(const unsigned char* data, int length);
    // Writes the dummy frames that the counter gap before this frame and
    // the time since the previous one show (frame points at the prefix).
    void AddDummyFrames(const unsigned char* frame, int timeStamp, bool withTimeStamps);

    // The symbol-rate estimate: the mean of the last estimates, 27,500,000
    // without any.
    void UpdateEstSymRate(double seconds, int symbols);
    int GetEstSymRate() const;
    void ClearEstSymRate();
    // The dummy frames before a frame; see AddDummyFrames.
    void ComputeNumDummyFrame(const unsigned char* frame, int timeStamp, bool firstFrame, int& count,
                              unsigned char& nextCounter, int& firstTimeStamp, int& step);
    int FifoLoad() const;

protected:
    virtual NURVO_RESULT ClearFlagsHw(int flags) = 0;
    virtual NURVO_RESULT ReadL3FramesFromHw() = 0;
    virtual NURVO_RESULT GetFlagsHw(int& flags, int& latched) = 0;
    virtual NURVO_RESULT ResetHw(int mode) = 0;
    virtual NURVO_RESULT SetRxControlHw(int control) = 0;

    void EmptyFifo();
    // A loss of sync: flag 4 unless it happens right after enabling.
    void NoteSyncLoss(bool found);
    // The hardware side of a variant: the bytes waiting, and a read of some.
    struct FrameSource
    {
        std::function<NURVO_RESULT(int& load)> m_Load;
        std::function<NURVO_RESULT(unsigned char* to, int count)> m_Read;
    };
    // The next complete frame while reading is enabled, re-synchronising
    // after a loss and reading from the hardware as needed. A null frame:
    // the hardware has no more for now (or a call failed: its result).
    NURVO_RESULT NextFrame(const FrameSource& source, unsigned char*& frame, int& length);

    unsigned char m_LastFrameCounter = 0;
    int m_LastTimeStamp = 0;
    KyCaps m_PortCaps;
    bool m_FirstFrame = false;
    std::atomic<bool> m_ReadingEnabled{false};
    int m_Flags = 0;
    bool m_Valid = false;
    int m_LatchedFlags = 0;
    std::unique_ptr<L3FrameCache> m_pFrameCache;
    std::atomic<int> m_RxControl{0};
    int m_RxMode = -1;
    int m_HeaderOffset = 4;
    double m_EstSymRates[EstSymRatesSize] = {};
    int m_EstSymRatesCount = 0;
    int m_EstSymRatesIndex = 0;
    unsigned char m_DummyFrame[DummyFrameSize] = {};
    unsigned char* m_pFifo = nullptr;
    int m_FifoSize = 0;
    std::atomic<int> m_ReadOffset{0};
    std::atomic<int> m_WriteOffset{0};
};

#endif // NURVO_CHANNELS_L3INPCHANNEL_H
