// The raw-SDI engine of block-based cards whose ports lack the memoryless
// SDI functions (the dual ASI/SDI card), which the public matrix process
// uses on them. It
// serves one row with its raw-SDI part on one port: an input row takes each
// frame from the port's receive DMA channel, an output row hands each frame
// to the port's transmit DMA channel. The callbacks run on the engine
// thread, paced by the card's time of day.
#ifndef NURVO_MATRIXMEMORYLESS_MXPROCESSMEMLESSRAW_H
#define NURVO_MATRIXMEMORYLESS_MXPROCESSMEMLESSRAW_H

#include "Matrix/IMxFrame.h"
#include "Matrix/IMxProcess.h"
#include "Matrix/MxPortImpl.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class KyAf;
class KyPalCDMAC_Rx;
class KyPalCDMAC_Tx;
class KyProxyCORE_TOD;

// A frame of this engine: the raw SDI of one period; ancillary packets and
// raw VBI lines are not kept.
class MxMemlessFrame : public IMxFrame
{
public:
    MxMemlessFrame() : IMxFrame(nullptr, 0, KyVideoStandard(), -1) {}

    NURVO_RESULT AncAddPacket(KyMxAncPacket&, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT AncDelPacket(int, int, int, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT AncGetPacket(int, int, KyMxAncPacket*, int&, int, int, int, int, int) override
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    NURVO_RESULT RawVbiMarkAsValid(const std::vector<int>&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RawVbiGetLines(std::vector<const KyMxRawVbiLine*>&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RawVbiGetLines(const std::vector<int>&, std::vector<const KyMxRawVbiLine*>&) override
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    void Clear() override;
    void DeriveAudioFrameNumber() override {}
};

class MxProcessMemlessRaw : public IMxProcess
{
public:
    MxProcessMemlessRaw() = default;
    ~MxProcessMemlessRaw() override;

    NURVO_RESULT AddMatrixCbFunc(KyMxCallback callback, void* context) override;
    NURVO_RESULT Reset() override;
    NURVO_RESULT AttachRowToInput(int row, const MxPortImpl& port) override;
    NURVO_RESULT AttachRowToOutput(int row, const MxPortImpl& port, int delay) override;
    NURVO_RESULT SetClockControl(KyMxClockMode, KyDevice*, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT NewClockSample(int64_t, int) override { return NURVO_E_NOT_IMPLEMENTED; }
    NURVO_RESULT SetNumPhases(int numPhases) override;
    NURVO_RESULT SetRowConfig(int row, const KyMxRowConfig& config) override;
    NURVO_RESULT SetVidStd(int row, const KyVideoStandard& vidStd) override;
    NURVO_RESULT SetVidBufFreeCb(KyMxVidBufFreeCallback) override { return NURVO_E_NOT_IMPLEMENTED; }
    NURVO_RESULT GetMinEndToEndDelay(int& frames, double& ms) override;
    NURVO_RESULT GetDefEndToEndDelay(int& frames, double& ms) override;
    NURVO_RESULT SetEndToEndDelay(int frames) override;
    // Takes the port's DMA function exclusively (NURVO_E_IN_USE when another
    // user has it) and starts the engine thread.
    NURVO_RESULT Start() override;
    // Returns once no callback runs any more.
    NURVO_RESULT Stop() override;
    NURVO_RESULT SetThreadScheduling(const KyMxThreadScheduling& scheduling) override;
    NURVO_RESULT PrintProfilingInfo() override { return NURVO_OK; }

private:
    struct Row
    {
        int m_Index = -1;           // the one attached row
        bool m_Input = false;
        MxPortImpl m_Port;
        KyMxRowConfig m_Config;
    };
    struct Callback
    {
        KyMxCallback m_Function;
        void* m_Context;
    };

    NURVO_RESULT AttachRow(int row, const MxPortImpl& port, bool input);
    NURVO_RESULT OpenPort();
    void ClosePort();
    void Run();
    // Waits until the card's time reaches the nanoseconds; false when stopping.
    bool WaitUntil(unsigned long long ns);
    void InputPeriod(KyMxData& data);
    void OutputPeriod(KyMxData& data);
    void Call(KyMxData& data);
    void NewFrame(bool valid);
    double FrameRate() const;

    Row m_Row;
    std::vector<Callback> m_Callbacks;
    int m_EndToEndDelay = 1;
    int m_NumPhases = 1;
    KyMxThreadScheduling m_Scheduling;

    // While started.
    KyAf* m_pAfDma = nullptr;
    KyPalCDMAC_Rx* m_pRx = nullptr;
    KyPalCDMAC_Tx* m_pTx = nullptr;
    KyProxyCORE_TOD* m_pTod = nullptr;
    int m_FrameBytes = 0;           // bytes of one frame's symbols
    int m_LineBytes = 0;            // the frame on the line: a multiple of 4
    double m_FrameRate = 0.0;
    KyVidStdInfo m_Info;
    std::vector<unsigned char> m_Buffer;
    MxMemlessFrame m_Frame;
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stopping = false;
};

#endif // NURVO_MATRIXMEMORYLESS_MXPROCESSMEMLESSRAW_H
