// The frame channel of the USB HD-SDI model's input: the device streams each
// received frame over USB into a ring of blocks shared with the driver; a
// worker thread parses the stream into a ring of 8 frame slots in host
// memory, which the reads convert into the caller's format.
//
// Receive ring (registered with the driver): a 20-byte header of five words
// (total size, loss flag, reads in flight, number of blocks B, first block
// the driver fills), B descriptors of two words (filled flag, byte count)
// and B blocks of the driver's block size S;
// B = (g_RxBufSize MiB - 20) / (S + 8) rounded down to a multiple of 8.
#ifndef NURVO_MATRIX_HDCHANNELUSB_H
#define NURVO_MATRIX_HDCHANNELUSB_H

#include "Matrix/HdChannel.h"
#include "Matrix/HdUsbStream.h"
#include "Util/MxFramePropsSdi.h"

#include <atomic>
#include <memory>

class IXpCritSec;
class IXpEvent;
class IXpThread;
class IYulHal;

// Size of the shared receive buffer in MiB and the driver reads in flight.
extern int g_RxBufSize;
extern int g_NumAsyncReads;

// Type numbers that select the USB channels.
namespace HdUsbModels {
constexpr int USB_HDSDI_TYPE = 352;         // the USB HD-SDI model
constexpr int USB_MATRIX_FIRST = 350;       // the classic engine's USB matrix range
constexpr int USB_MATRIX_LAST = 359;
constexpr int USB_FIRST = 200;              // the maker's USB devices
constexpr int USB_LAST = 399;
inline bool IsUsbHdSdi(int typeNumber) { return typeNumber == USB_HDSDI_TYPE; }
inline bool IsUsbMatrix(int typeNumber) { return typeNumber >= USB_MATRIX_FIRST && typeNumber <= USB_MATRIX_LAST; }
inline bool IsUsb(int typeNumber) { return typeNumber >= USB_FIRST && typeNumber <= USB_LAST; }
} // namespace HdUsbModels

// The shared receive buffer of a USB frame channel: its layout, allocation
// and the driver-written fields read safely.
class HdUsbRxRing
{
public:
    static constexpr int HEADER_SIZE = 20;

    HdUsbRxRing() = default;
    ~HdUsbRxRing() { Free(); }
    HdUsbRxRing(const HdUsbRxRing&) = delete;
    HdUsbRxRing& operator=(const HdUsbRxRing&) = delete;

    // Blocks of a ring of totalMiB for a driver block size; 0 when none fit.
    static int NumBlocksFor(int totalMiB, int blockSize);
    // Allocates and initialises the buffer; NURVO_E_DEV_DRIVER for a block
    // size that gives fewer than 8 blocks.
    NURVO_RESULT Alloc(int blockSize);
    void Free();

    char* Buffer() const { return reinterpret_cast<char*>(m_pBuf); }
    int TotalSize() const { return m_TotalSize; }
    int NumBlocks() const { return m_NumBlocks; }
    int BlockSize() const { return m_BlockSize; }

    // A new pass: loss flag clear, descriptors zero, first index -1.
    void Prepare();
    bool Loss() const;
    void ClearLoss();
    // The first-block index the driver published (-1 before).
    int FirstBlock() const;
    bool Filled(int block) const;
    uint32_t ByteCount(int block) const;
    const uint8_t* Block(int block) const { return m_pData + static_cast<size_t>(block) * m_BlockSize; }
    void HandBack(int block);
    void HandBackAll();

private:
    uint32_t* Word(int index) const { return reinterpret_cast<uint32_t*>(m_pBuf) + index; }
    uint32_t* Desc(int block) const { return Word(5 + 2 * block); }

    uint8_t* m_pBuf = nullptr;
    uint8_t* m_pData = nullptr;
    int m_TotalSize = 0;
    int m_NumBlocks = 0;
    int m_BlockSize = 0;
};

class HdChannelUsb : public HdChannel, protected IHdUsbParserSink
{
public:
    typedef void (*BitstreamCallback)(unsigned char* data, int length, void* context);

    // The frame properties are not owned; they must outlive the channel.
    explicit HdChannelUsb(const MxFramePropsSdi& props);
    ~HdChannelUsb() override;

    NURVO_RESULT AncRead(KyFrameBufTrParsAnc2& pars, int driverArg) override;
    NURVO_RESULT AncWrite(KyFrameBufTrParsAnc2& pars, int driverArg) override;
    NURVO_RESULT Attach(IDevice* device, int port, int row, int delay, bool skipExclAccess) override;
    NURVO_RESULT ClearFlags(int latched) override;
    NURVO_RESULT Configure() override;
    NURVO_RESULT DetectedVidStd(KyVideoStandard& vidStd) override;
    int GetBufNumFrames() override;
    NURVO_RESULT GetCurFrame(int64_t& frame) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetFrameStatus(int64_t frame, int& status, int& rxMode, int64_t& timestamp1,
                                int64_t& timestamp2) override;
    NURVO_RESULT GetLastDmaStats(KyDmaStats& stats) override;
    NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsVideo& pars, int& size) override;
    NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsAnc2& pars, int& size, int& extra) override;
    NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsRaw& pars, int& size) override;
    NURVO_RESULT ReadSdiLines(KyFrameBufTrParsRaw& pars, int driverArg) override;
    NURVO_RESULT ReadSection(KyFrameBufTrParsSect& pars, int driverArg) override;
    NURVO_RESULT ReadVideo(KyFrameBufTrParsVideo& pars, int driverArg) override;
    NURVO_RESULT RepeatFrame() override;
    NURVO_RESULT ResetSdiFrontend() override;
    NURVO_RESULT SetIoConfig(KyIoConfig& config) override;
    NURVO_RESULT SetRxMode(int rxMode, int64_t& frame) override;
    NURVO_RESULT Start(int64_t startFrame, bool autoAdvance, bool multiLink, int pixelOffset,
                       unsigned vpid1, unsigned vpid2, bool flag3) override;
    NURVO_RESULT SetNextFrame(int64_t frame) override;
    NURVO_RESULT Stop() override;
    NURVO_RESULT WaitFrame(int64_t& firstFrame, int64_t& lastFrame) override;
    NURVO_RESULT WaitFrame(int64_t& bufIndex, int64_t& timestamp1, int64_t& timestamp2,
                           int64_t& frame, int& status) override;
    NURVO_RESULT WriteSection(KyFrameBufTrParsSect& pars, int driverArg) override;
    NURVO_RESULT WriteSdiLines(KyFrameBufTrParsRaw& pars, int driverArg) override;
    NURVO_RESULT WriteVideo(KyFrameBufTrParsVideo& pars, int driverArg) override;
    virtual NURVO_RESULT SetBitstreamCallback(BitstreamCallback callback, void* context);

    // The ancillary cache of slot frame modulo 8; null while stopped.
    IAncCache* GetAncCache(int64_t frame);
    // The slot of the frame holds it complete, in a mode with ancillary data.
    bool HasAncData(int64_t frame) const override;
    // Statistics: SDI stream syntax errors and overflows between driver and
    // library.
    int SyncErrorCount() const { return m_SyncErrCount.load(); }
    int OverflowCount() const { return m_OverflowCount.load(); }
    bool IsStarted() const { return m_Started; }
    int NumRxBlocks() const { return m_Ring.NumBlocks(); }

protected:
    // Hooks of the USB matrix channel: a new slot of the ring, the end time
    // stamp of a completed frame from the clock's reading, the back-off
    // rounds of 10 ms after a failed or non-zero state-flag read, and the
    // start of a reception pass.
    virtual HdUsbSlot* NewSlot();
    virtual int64_t EndTimeStamp(const HdUsbSlot& slot, int64_t now);
    virtual int BackOffRounds() { return 50; }
    virtual void OnPass() {}
    // The complete slot that holds the frame; null when none does.
    HdUsbSlot* CompleteSlot(int64_t frame) const;
    // The checks of a video or raw-line read, in their order: the required
    // size and the complete slot of the record's frame.
    NURVO_RESULT PrepareVideoRead(KyFrameBufTrParsVideo& pars, int& required, const HdUsbSlot*& slot) const;
    NURVO_RESULT PrepareLinesRead(KyFrameBufTrParsRaw& pars, int& required, const HdUsbSlot*& slot) const;
    HdUsbSlot* CurrentSlot() const { return m_Slots[m_CurSlot.load()].get(); }
    const MxFramePropsSdi& Props() const { return m_Props; }
    int LastSequence() const { return m_LastSequence; }

    // IHdUsbParserSink
    bool OnHeader(int sequence, int mode) override;
    uint8_t* Payload(int64_t& capacity) override;
    bool OnAncSegments(int line, bool vanc, const uint16_t* symbols, int count) override;
    void OnFrameComplete() override;

private:
    static void ProcThreadEntry(void* arg);
    void ProcLoop();
    void ProcLoopData();
    // Applies a requested receive mode at the frame given; sets the event.
    void AcknowledgeMode(int64_t frame);
    int64_t ModeFrameFromReply(int reply);
    void RaiseOverflow();
    void RaiseSyncError();
    bool StopRequested();
    IYulHal* YulHal() const;
    void DeleteSlots();

    BitstreamCallback m_pCallback = nullptr;
    void* m_pCallbackContext = nullptr;
    const MxFramePropsSdi& m_Props;
    IXpCritSec* m_pLock = nullptr;
    bool m_Started = false;
    HdUsbRxRing m_Ring;
    std::atomic<int> m_RxMode{0x10003};          // applied by the worker
    std::atomic<int> m_ReqRxMode{0x10003};       // requested by the caller
    std::atomic<int64_t> m_RxModeFrame{-1};
    IXpEvent* m_pRxModeEvent = nullptr;
    std::atomic<int32_t> m_OverflowCount{0};
    std::atomic<int32_t> m_SyncErrCount{0};
    std::atomic<bool> m_Overflow{false};
    std::atomic<bool> m_OverflowLatched{false};
    std::atomic<bool> m_SyncErr{false};
    std::atomic<bool> m_SyncErrLatched{false};
    IXpThread* m_pThread = nullptr;
    IXpEvent* m_pStopEvent = nullptr;
    IXpEvent* m_pFrameEvent = nullptr;
    std::atomic<int64_t> m_FrameCounter{0};
    std::atomic<bool> m_DropNext{false};
    std::atomic<int> m_CurSlot{0};
    bool m_AutoAdvance = true;
    std::atomic<int> m_NextSlot{0};
    std::atomic<int64_t> m_NextFrame{0};
    std::atomic<int> m_LastSlot{0};
    int m_LastSequence = -1;
    int64_t m_FrameAtHeader = 0;
    std::unique_ptr<HdUsbSlot> m_Slots[HdUsb::NUM_SLOTS];
    std::unique_ptr<HdUsbStreamParser> m_pParser;
};

#endif // NURVO_MATRIX_HDCHANNELUSB_H
