// SDI transmit engine of block-based ASI/SDI outputs: the written data is
// aligned to frame starts (the end of active video of the frame's first
// line), kept as whole frames in a host ring and handed, one frame per
// frame period, to a one-row matrix process that outputs it on the port.
#ifndef NURVO_CHANNELS_SDITXIMPL_BB2_H
#define NURVO_CHANNELS_SDITXIMPL_BB2_H

#include "Channels/AsiSdiTxImpl_Bb2.h"
#include "Matrix/HdSdiUtil.h"
#include "Nurvo.h"

#include <mutex>

class SdiTxImpl_Bb2 : public AsiSdiTxImpl_Bb2
{
public:
    SdiTxImpl_Bb2(IDevice* device, int port, KyProxyCORE* core);
    ~SdiTxImpl_Bb2() override;

    NURVO_RESULT ClearFlags(int flags) override;
    NURVO_RESULT GetFifoLoad(int& load) override;
    NURVO_RESULT GetFifoSize(int& size) override;
    NURVO_RESULT GetFifoSizeMax(int& size) override;
    NURVO_RESULT GetFifoSizeTyp(int& size) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetTxControl(int& control) override;
    NURVO_RESULT GetTxMode(int& txMode, int& stuffMode) override;
    NURVO_RESULT InitOutpChannel() override;
    NURVO_RESULT Reset(int mode) override;
    NURVO_RESULT SetFifoSize(int size) override;
    NURVO_RESULT SetIoConfig(KyIoConfig& config) override;
    NURVO_RESULT SetTxControl(int control) override;
    NURVO_RESULT SetTxMode(int txMode, int stuffMode) override;
    // In hold, data beyond the free FIFO space gives NURVO_E_FIFO_FULL.
    NURVO_RESULT Write(char* data, int length) override;
    NURVO_RESULT ForceBlocksToIdle(bool force) override;

    static constexpr int FifoSizeTyp = 50331648;
    static constexpr int FifoSizeMax = 67108864;

private:
    enum class Search { NeedMore, AtInput, Carried };

    static void OnNewFrameEntry(KyMxData* data, void* engine);
    void OnNewFrame(KyMxData* data);
    NURVO_RESULT TxIdle2Hold();
    NURVO_RESULT TxHold2Send();
    NURVO_RESULT TxSend2Hold();
    NURVO_RESULT TxHold2Idle();
    NURVO_RESULT ResizeTxFifo(int size);
    void FreeRing();
    NURVO_RESULT ConfigureTheMatrix();
    // Used bytes of the ring (lock held or no concurrent callback).
    int Used() const;
    int ComputeFifoLoad();
    NURVO_RESULT DoWrite(const char* data, int n);
    // The frame-start search at the input; consumed gives the bytes used up.
    NURVO_RESULT FindFrameStart(const char*& data, int& length, Search& outcome);
    bool IsFrameStart(const unsigned char* candidate);
    bool MatchesEav(const unsigned char* candidate, const unsigned short* reference, int symbols) const;
    bool IsSd() const;
    int EavBytes() const;
    unsigned long long TimeNow();

    KyIoConfig m_IoStdConfig;
    int m_TxCtrl = 1;
    int m_TxMode = 0x5100;
    bool m_Underflow = false;
    bool m_UnderflowLatched = false;
    bool m_FrameCount = false;
    bool m_FrameCountLatched = false;
    int m_Width = 10;
    int m_SymType = 1;
    unsigned char* m_pRing = nullptr;
    unsigned char* m_pRingEnd = nullptr;
    int m_RingSize = 0;
    unsigned char* m_pRead = nullptr;
    unsigned char* m_pWrite = nullptr;
    int m_FifoSize = FifoSizeTyp;
    int m_FrameSize = 0;
    int m_FrameBytes = 0;
    int m_FrameLeft = 0;
    std::mutex m_Lock;
    unsigned long long m_RefPoint = 0;
    double m_FrameRate = 0.0;
    unsigned char m_Carry[32] = {};
    int m_CarryCount = 0;
    int m_Skip = 0;                 // input bytes the search step still drops
    int m_SdState = 0;
    KyMxProcess m_MxProcess;
    int m_Row = 0;
};

#endif // NURVO_CHANNELS_SDITXIMPL_BB2_H
