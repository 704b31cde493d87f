// Software modulation engine of modulator outputs whose device takes I/Q
// samples: the kit's modulated blocks are packed into the device's frames
// (PckIqFormat) in the output FIFO, stamped with their transmit time when
// SFN is enabled.
//
// Up to four input paths, each a PreModBuffer the application writes, feed
// the kit on a modulation thread; a copy thread writes whole chunks of the
// output FIFO to the device (through its modulator control, else the
// hardware layer) and switches it between idle, hold and send.
//
// With SFN enabled and packed output every frame carries the nanosecond of
// its first sample; outside trigger mode the engine checks the blocks'
// times, fixes the start reference from the first timed block and switches
// the device to send shortly before it.
//
// Not available yet, refused by SwmInit with NURVO_E_NOT_SUPPORTED: ISDB-T
// re-multiplexing.
#ifndef NURVO_SOFTMODEM_SOFTMODULATION_H
#define NURVO_SOFTMODEM_SOFTMODULATION_H

#include "SoftModem/ModFifo.h"
#include "SoftModem/PckIqFormat.h"
#include "SoftModem/PreModBuffer.h"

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
    NURVO_RESULT SwmUnInit();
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
    // Kit callback of GSE-Lite input: the next record of path 0 when the kit
    // time allows; returns the bytes copied. A record longer than capacity
    // stays where it is (0 is returned).
    static int ReadGseLiteDataPacket(void* engine, int reserved, unsigned char* dest, int capacity, RvFrac now);

    static constexpr int MAX_PATHS = 4;
    // A time as whole seconds (since 1970 when absolute) and the part of a
    // second in [0, 1).
    struct SfnTime
    {
        long long sec = 0;
        KyFraction frac{0, 1};
        void Add(const KyFraction& d);
        double Minus(const SfnTime& other) const;
        bool Above(long long s) const { return sec > s || (sec == s && frac.m_Num > 0); }
    };
    // The host's UTC clock (seconds since 1970) that "now" is aligned to;
    // the system clock unless replaced.
    typedef KyFraction (*UtcClock)();
    // Set by the owner: the file (a FILE*, not owned) every kit block is
    // appended to as delivered, null for none; and the capture of the
    // re-multiplexed ISDB-T stream. The paths lock is the
    // engine's; the owner holds it while it changes the simulation settings
    // and then sets the change flag.
    void* m_pIqCaptFile = nullptr;
    void* m_pIsdbtCaptFile = nullptr;
    IXpCritSec* m_pPathsLock;
    std::atomic<bool> m_PathsChanged;

private:
    friend class SoftModulationTestAccess;

    NURVO_RESULT SwmInitSteps(IDevice* device, IKyHal* hal, IModControl* control, ModPars* pars,
                              bool refPtEveryTenth, int preModSize, int devFifoLimit);
    NURVO_RESULT SwmInitModulate();
    void SwmInitRvPaths();
    NURVO_RESULT SwmAllocateBuffers();
    void SwmReleaseBuffers();
    void SwmStopThreads();
    void SwmSetTxControlInCopyThread(int state);
    void SwmApplyTxState(int state);
    void SwmCreateRefPt();
    unsigned SwmGetRefClkCnt();
    int SwmGetOFifoLoad();
    void SwmClearHwFlags(int flags);
    static void SwmThrCopyBegin(void* engine);
    static void SwmThrModBegin(void* engine);
    void SwmThreadCopy();
    void SwmThreadMod();
    void SwmThreadModGseLite();
    int ReadGseLite(unsigned char* dest, int capacity, RvFrac now);
    // The readers of record and unit inputs; each returns the bytes it took
    // from the path's buffer, discarded ones included.
    int SwmModDataPackets(int path);
    int SwmModIsdbS3(int path);
    int SwmModDrm(int path);
    // Finds a record (data packet 'D','P' or DRM AF packet) at the read
    // position of a path, discarding bytes before it; waits up to waitMs for
    // the whole record. Returns false when none is there (yet).
    bool TakeRecord(int path, bool drm, int waitMs, const uint8_t*& record, int& headerLen, int& payloadLen,
                    int& total, int& discarded);
    void ModulateUnit(int path, const uint8_t* data, int length);
    // Modulates the payload of the next record of a path.
    int ModRecord(int path, bool drm);
    bool ValidPath(int path) const;

    // Frame geometry and output buffers of a packing code; 4187 for an
    // unknown code.
    NURVO_RESULT SetupPacking(int code);
    NURVO_RESULT AllocateOutput();
    void ReleaseOutput();
    // The time of a kit block, when it has one (relative: within a second).
    bool SfnBlockTime(const RvMetaData* meta, SfnTime& t, bool& relative);
    // The bookkeeping of a block of n pairs before packing: its time within
    // the second for the stamps; false when the block is to be discarded.
    bool SfnBlock(const RvMetaData* meta, long long n, KyFraction& frac);
    // Now from the device's GPS nanoseconds; false when they cannot be read.
    bool SfnNow(int& gpsNs, SfnTime& now);
    // The timed start of the copy thread: true once the device is sending.
    void SfnTimedStart();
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
    // Written by the modulation thread; GetSwmBufLoadsRaw reads it on the
    // owner's thread.
    std::atomic<int> m_StagedBytes;
    int m_StagedTimeStamp;
    int m_ChunkSize;
    int m_TransferSize;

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
    SfnTime m_StartRef;
    SfnTime m_ExpectedTime;
    std::atomic<bool> m_RefEstablished;
    long long m_SamplesWithoutTime;
    long long m_SfnAllowedDiffNs;
    std::atomic<int> m_TargetTxState;
    bool m_FirstStartDone;
    UtcClock m_UtcClock;

    std::atomic<bool> m_ModStop;

    // Engine
    RvState* m_Kit;
    int m_DevFifoLimit;
    int m_PreModSize;
    unsigned m_RefClkFreq;
    bool m_DevRefClk;
    ModPars* m_Pars;
    IKyHal* m_Hal;
    IDevice* m_Device;
    IModControl* m_Control;
    int m_NumPaths;
    std::vector<RvSimPath> m_SimPaths;
    double m_SimSnr;
    KyFraction m_OutByteRate;
    // Under-run flags, current and latched: output FIFO (0x100), device
    // (0x200), pre-modulation buffers (2).
    std::atomic<bool> m_OFifoUnder, m_OFifoUnderLatched;
    std::atomic<bool> m_DevUnder, m_DevUnderLatched;
    std::atomic<bool> m_PreModUnder, m_PreModUnderLatched;
    PreModBuffer m_PreMod[MAX_PATHS];
    std::atomic<int> m_PublishedOutLoad;
    std::atomic<int> m_DevLoad;
    IXpCritSec* m_BalanceLock;
    unsigned m_RefClkAtRef;
    bool m_RefPtEveryTenth;
    IXpThread* m_CopyThread;
    std::atomic<bool> m_CopyStop;
    std::atomic<int> m_TxState;
    std::atomic<int> m_TxRequest;
    IXpEvent* m_RequestDone;
    IXpThread* m_ModThread;
    std::atomic<bool> m_ModStarted;
    std::vector<uint8_t> m_Scratch;     // a record that wraps in its ring
    KyFraction m_GseReleased;
    KyFraction m_GsePrevKit;
    KyFraction m_GseCurKit;
};

#endif // NURVO_SOFTMODEM_SOFTMODULATION_H
