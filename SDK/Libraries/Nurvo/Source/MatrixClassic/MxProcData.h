// The classic engine's per-stage records: what the control thread keeps of
// each input, encode stage, output and callback phase while frames flow, and
// the rows of the process.
#ifndef NURVO_MATRIXCLASSIC_MXPROCDATA_H
#define NURVO_MATRIXCLASSIC_MXPROCDATA_H

#include "Matrix/MxUtility.h"
#include "MatrixClassic/MxFrameImpl.h"

#include <cstdint>
#include <deque>
#include <vector>

class MxRowConfig;

namespace Zod1_0 {

// Use states of a device frame buffer.
enum MxBufState : int32_t
{
    MX_BUF_FREE = 0,
    MX_BUF_ARMED = 1,           // handed to the hardware as the next input frame
    MX_BUF_INP_DMA = 2,         // input DMA running from it
    MX_BUF_INP_KEPT = 3,        // input DMA done; kept for a repetition
    MX_BUF_OUTP_DMA = 5,        // output DMA running into it
    MX_BUF_OUTP_READY = 6,      // output DMA done; waiting to be played, or playing
};

// A device buffer of an output and the frame it holds.
struct HwFrameBuf
{
    int32_t m_BufIdx = -1;
    int64_t m_Frame = 0;
};

// One element of an input's hardware queue. Its kind is the status its
// frames get: 0 received, 3 a repetition of the previous received frame,
// 4 to 7 a frame without data.
struct HwFrameBufInp
{
    int32_t m_BufIdx = -1;      // -1 without device data
    int64_t m_Time = -1;        // -1 without an interrupt
    int64_t m_Frame = 0;
    int32_t m_Kind = 0;
    bool m_Started = false;
    bool m_PhaseValid = false;
    double m_Phase = 0.0;
    bool m_Skip = false;
};

// Input states; each is also the status of a frame made up for the input.
enum MxInputState : int32_t
{
    MX_INPUT_RUNNING = KY_FRMSTATUS_LATE,
    MX_INPUT_NO_SIGNAL = KY_FRMSTATUS_NO_SIGNAL,
    MX_INPUT_WRONG_VIDSTD = KY_FRMSTATUS_WRONG_VIDSTD,
};

class MxPreProcData
{
public:
    void Reset();

    int32_t m_LinkedOutpDma = -1;           // never set: inputs own their buffers
    int32_t m_NumBufs = -1;
    std::vector<int32_t> m_BufIdxUsed;      // MxBufState per device buffer
    bool m_InputOnly = false;
    bool m_LevelB = false;
    int32_t m_LevelBField = 0;              // 0, or 1 and 2 alternating
    MxFrameBufType m_BufType = MX_FRAMEBUF_INPUT;
    int64_t m_LastIntTime = -1;
    int32_t m_CurBufIdx = 0;                // being filled
    int32_t m_NextBufIdx = 0;               // filled after it
    // The reference clock after the next buffer was armed (-1: not known);
    // armed after the boundary it was meant for, it leaves the card on the
    // current buffer for another period.
    int64_t m_ArmTime = -1;
    // The stamp and number of the last frame numbered while settled (-1:
    // none, or the last one was not).
    int64_t m_NumberedTime = -1;
    int64_t m_NumberedFrame = 0;
    bool m_LastDmaWasRepeat = false;
    bool m_DmaBusy = false;
    int32_t m_DmaBufIdx = -1;
    std::deque<HwFrameBufInp> m_HwQueue;
    std::vector<MxFrameImpl*> m_DmaFrames;
    bool m_DecodeBusy = false;
    std::vector<MxFrameImpl*> m_DecodeFrames;
    std::deque<std::vector<MxFrameImpl*>> m_DecodeQueue;
    int64_t m_NextFrameNo = 0;
    bool m_Recovery = false;
    bool m_Resync = false;
    int32_t m_State = MX_INPUT_RUNNING;
    bool m_Repeat = false;
    int64_t m_RefClkOffset = 0;
    MxFrameColCache m_Cache;
    MxProfile m_DmaProfile;
    MxProfile m_DecodeProfile;
};

class MxPostProcData
{
public:
    void Reset();

    bool m_Busy = false;
    std::deque<MxFrameImpl*> m_Queue;
    int64_t m_FrameCounter = 0;             // frames of an output-only row
    std::vector<int32_t> m_OutpDmaIdx;      // the outputs the stage feeds
    int32_t m_LevelBField = 2;
    MxFrameImpl* m_Frame = nullptr;         // being encoded
    MxProfile m_Profile;
};

class MxOutpDmaData
{
public:
    void Reset();

    bool m_BufShared = false;               // never set
    int32_t m_NumBufs = -1;
    std::vector<int32_t> m_BufIdxUsed;      // MxBufState per device buffer
    bool m_InSync = true;
    std::deque<HwFrameBuf> m_Ready;         // transferred, waiting for their clock
    int32_t m_PlayingBuf = -1;
    int32_t m_NextBuf = -1;
    // Buffers the card may still be playing because a later one was armed
    // after its boundary; each is freed at the clock m_Frame.
    std::vector<HwFrameBuf> m_OnAir;
    bool m_Busy = false;
    int32_t m_DmaBufIdx = -1;
    std::deque<MxFrameImpl*> m_Queue;
    MxFrameImpl* m_Frame = nullptr;         // being transferred
    int32_t m_OutputDelay = 0;
    MxProfile m_Profile;
};

class MxUserProcData
{
public:
    static constexpr int MaxPhases = 8;
    static constexpr int MaxRows = 16;

    void Reset();

    int32_t m_NextPhase = 0;
    int64_t m_LastCbFrame = -1;
    bool m_Busy[MaxPhases] = {};
    KyMxData m_Data[MaxPhases];
    std::deque<MxFrameImpl*> m_CbQueues[MaxRows];
    std::deque<MxFrameImpl*> m_Hist[MaxRows];       // most recent first
    MxProfile m_Profiles[MaxPhases];
};

class MxProcessImplRowData
{
public:
    MxProcessImplRowData() = default;
    ~MxProcessImplRowData();
    MxProcessImplRowData(const MxProcessImplRowData&) = delete;
    MxProcessImplRowData& operator=(const MxProcessImplRowData&) = delete;

    bool InUse() const { return m_pConfig != nullptr || m_InputIdx >= 0 || !m_OutpDmaIdx.empty(); }
    void Reset();

    MxRowConfig* m_pConfig = nullptr;       // one reference
    int32_t m_InputIdx = -1;
    int32_t m_EncodeIdx = -1;
    std::vector<int32_t> m_OutpDmaIdx;
    MxFrameColCache m_Cache;                // output-only rows
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXPROCDATA_H
