/*
 * Returns the control thread's records of inputs, encode stages, outputs, callbacks and rows to
 * their idle values, which the engine does when it is built and when it is reset. Frame pointers
 * in the queues are only forgotten, not deleted here, while a row also gives back its reference on
 * the configuration. The input record and the row record empty their frame caches as well.
 */
#include "MatrixClassic/MxProcData.h"

#include "Matrix/MxRowConfig.h"

namespace Zod1_0 {

void MxPreProcData::Reset()
{
    m_LinkedOutpDma = -1;
    m_NumBufs = -1;
    m_BufIdxUsed.clear();
    m_InputOnly = false;
    m_LevelB = false;
    m_LevelBField = 0;
    m_BufType = MX_FRAMEBUF_INPUT;
    m_LastIntTime = -1;
    m_CurBufIdx = 0;
    m_NextBufIdx = 0;
    m_ArmTime = -1;
    m_NumberedTime = -1;
    m_NumberedFrame = 0;
    m_LastDmaWasRepeat = false;
    m_DmaBusy = false;
    m_DmaBufIdx = -1;
    m_HwQueue.clear();
    m_DmaFrames.clear();
    m_DecodeBusy = false;
    m_DecodeFrames.clear();
    m_DecodeQueue.clear();
    m_NextFrameNo = 0;
    m_Recovery = false;
    m_Resync = false;
    m_State = MX_INPUT_RUNNING;
    m_Repeat = false;
    m_RefClkOffset = 0;
    m_Cache.ClearRows();
    m_Cache.DeleteCollections();
}

void MxPostProcData::Reset()
{
    m_Busy = false;
    m_Queue.clear();
    m_FrameCounter = 0;
    m_OutpDmaIdx.clear();
    m_LevelBField = 2;
    m_Frame = nullptr;
}

void MxOutpDmaData::Reset()
{
    m_BufShared = false;
    m_NumBufs = -1;
    m_BufIdxUsed.clear();
    m_InSync = true;
    m_Ready.clear();
    m_PlayingBuf = -1;
    m_NextBuf = -1;
    m_OnAir.clear();
    m_Busy = false;
    m_DmaBufIdx = -1;
    m_Queue.clear();
    m_Frame = nullptr;
    m_OutputDelay = 0;
}

void MxUserProcData::Reset()
{
    m_NextPhase = 0;
    m_LastCbFrame = -1;
    for (bool& busy : m_Busy)
        busy = false;
}

MxProcessImplRowData::~MxProcessImplRowData()
{
    Reset();
}

void MxProcessImplRowData::Reset()
{
    // The row holds one reference. The pointer is cleared right after it is given back, so a
    // second Reset, such as the destructor's, releases nothing.
    if (m_pConfig != nullptr)
        m_pConfig->Release();
    m_pConfig = nullptr;
    m_InputIdx = -1;
    m_EncodeIdx = -1;
    m_OutpDmaIdx.clear();
    m_Cache.ClearRows();
    m_Cache.DeleteCollections();
}

} // namespace Zod1_0
