// Software modulation engine of modulator outputs whose device takes I/Q
// samples: the kit's modulated blocks are packed into the device's frames
// (PckIqFormat) in the output FIFO, stamped with their transmit time when
// SFN is enabled.
//
// Built so far: the packing (rounding table, frame conversion), the output
// FIFO with its write-symbols callback and the staging of short kit blocks,
// the frame time stamps and the SFN status queries. The threads, the
// pre-modulation paths and the device control are not: SwmInit answers
// NURVO_E_NOT_SUPPORTED and the data operations do nothing.
#ifndef NURVO_SOFTMODEM_SOFTMODULATION_H
#define NURVO_SOFTMODEM_SOFTMODULATION_H

#include "SoftModem/ModFifo.h"
#include "SoftModem/PckIqFormat.h"

#include <dvbmd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

class IDevice;
class IKyHal;
class IModControl;
class ModPars;

class SoftModulation
{
public:
    SoftModulation();
    ~SoftModulation();
    SoftModulation(const SoftModulation&) = delete;
    SoftModulation& operator=(const SoftModulation&) = delete;

    // ---- Owner's operations
    NURVO_RESULT SwmInit(IDevice* device, IKyHal* hal, IModControl* control, ModPars* pars,
                         bool refPtEveryTenth, int preModSize, int devFifoLimit);
    NURVO_RESULT SwmTxIdle2Hold();
    NURVO_RESULT SwmTxHold2Send();
    NURVO_RESULT SwmTxSend2Hold();
    NURVO_RESULT SwmTxHold2Idle();
    void SwmUnInit();
    NURVO_RESULT SwmWriteToPreMod(const uint8_t* data, int length, int path);
    NURVO_RESULT SwmWritePacketToPreMod(const uint8_t* data, int length, KyFraction time);
    NURVO_RESULT SwmGetFifoLoad(int& load, int path);
    NURVO_RESULT GetSwmBufLoads(int& outLoad, int& devLoad, int& devLimit);
    NURVO_RESULT GetSwmBufLoadsRaw(int& preModLoad, int& outLoad, int& devLoad, int& devLimit);
    NURVO_RESULT SwmGetFlags(int& status, int& latched);
    NURVO_RESULT SwmClearFlags(int flags);
    NURVO_RESULT SwmSetSymRate();
    NURVO_RESULT GetSfnStatus(int& status, int& errors);
    NURVO_RESULT ClearSfnErrors();
    NURVO_RESULT GetSfnModDelay(int& delayMs);
    // The file every kit block is appended to as delivered; null for none.
    void SetIqCaptureFile(std::FILE* file) { m_IqCaptureFile = file; }

    // ---- Packing
    // Fills the rounding table for the code's width; codes 0, 1 and 8 leave
    // it. 4126 for a code outside 0-12.
    NURVO_RESULT InitPckRoundingTable(int code);
    // One frame of pairs pairs from src (I, Q, I, Q, ...) at dst. 4140 for
    // code 0, a code above 12 or a pair count that breaks the code's rule
    // (the header is written then).
    NURVO_RESULT ConvertToPckIqFrame(const short* src, uint8_t* dst, int pairs, int code,
                                     bool timeStamped, int timeStamp);

    // ---- Kit callback: one block of length bytes (length / 4 pairs).
    static void SwmWriteSyms(void* engine, const uint8_t* bytes, int length, const RvMetaData* meta);
    void SwmWriteSyms(const uint8_t* bytes, int length, const RvMetaData* meta);

private:
    friend class SoftModulationTestAccess;

    // Frame geometry and output buffers of a packing code; 4187 for an
    // unknown code.
    NURVO_RESULT SetupPacking(int code);
    NURVO_RESULT AllocateOutput();
    void ReleaseOutput();
    // The block's time within the second (frac), when it has one.
    bool SfnBlockTime(const RvMetaData* meta, KyFraction& frac);
    // Nanoseconds within the second of pair k of a block whose time within
    // the second is frac.
    int FrameTimeStamp(const KyFraction& frac, long long k) const;
    void PackFrame(const uint8_t* pairs, uint8_t* dst, bool timeStamped, int timeStamp);

    // Packing
    int m_PckCode;
    const PckIqFormat* m_Format;
    int m_FrameSize;
    int m_PairsPerFrame;
    std::vector<uint16_t> m_RoundTable;
    ModFifo m_OFifo;
    uint8_t* m_Staging;
    int m_StagedBytes;
    int m_StagedTimeStamp;
    int m_ChunkSize;
    int m_TransferSize;
    std::FILE* m_IqCaptureFile;

    // SFN timing
    bool m_SfnEnabled;
    int m_SfnMode;
    long long m_SfnTimeOffsetNs;
    long long m_SfnUpConvDelayNs;
    long long m_StartTimeSec;
    KyFraction m_StartTimeFrac;
    KyFraction m_HwSampleRate;
    int m_SfnModDelay;
    std::atomic<bool> m_SfnErrors[4];   // bits 4, 8, 16, 32

    std::atomic<bool> m_ModStop;
};

#endif // NURVO_SOFTMODEM_SOFTMODULATION_H
