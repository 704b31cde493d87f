// The frame clock of the classic engine (one clock per frame period from
// the clock source, or made up when an input clock falls silent), the
// handling of the inputs at each clock, the recovery of a late input and
// the engine-wide fast recovery.
#include "MatrixClassic/MxControlLog.h"
#include "MatrixClassic/MxProcessImpl.h"

#include <algorithm>

namespace Zod1_0 {

void MxProcessImpl::OnProcMsgZodClock(const ProcMsg& msg)
{
    const int64_t p = m_FramePeriod;
    // 1: a level-B clock counts fields.
    if (m_LevelBClock)
    {
        const bool wanted = (m_RefFrame & 1) == 0 ? msg.m_WaitStatus == 2 : msg.m_WaitStatus == 1;
        if (!wanted)
        {
            MX_CONTROL_LOG(1, "Ignoring clock: RefFrame=%lld. %s", static_cast<long long>(m_RefFrame),
                           msg.m_WaitStatus == 1 ? "top" : "bottom");
            return;
        }
    }
    // 2
    const int64_t d = msg.m_Time - m_ZodTime;
    if (d < p / 2)
    {
        MX_CONTROL_LOG(1, "Ignoring ZOD clock. Too soon after previous one. Time=%.lf ms", MxTicksToMs(d));
        return;
    }
    // 3: the inputs of the previous clock first.
    if (m_ClockSeen)
        OnProcZodClockInputs();
    // 4: missed clocks still count as frame times.
    if (d > 3 * p / 2 && p > 0)
        m_FrameNoOffset += (d - p / 2) / p;
    // 5, 6
    m_RefFrame++;
    MX_CONTROL_LOG(4, "ZOD clock event (frame=%lld, time=%.1lf ms)", static_cast<long long>(m_RefFrame),
                   MxTicksToMs(d));
    m_ZodTime = std::max(m_ZodTime + 95 * p / 100, msg.m_Time);
    // 7
    if (m_RefFrame % 100 == 0)
        ComputeRefClkOffsets();
    // 8
    if (m_ClockOutput >= 0)
        m_OutpData[m_ClockOutput].m_InSync = msg.m_InSync;
    // 9: an input whose DMA or decode is still on a frame due in the
    // pipeline recovers. So does one, resyncing or not, whose oldest frame
    // waiting for the decode is due: its DMA completed in time, but with a
    // decode slower than the card the frames behind it would pile up, each
    // holding a collection, until a decode completes late.
    for (int i = 0; i < m_NumInputs; i++)
    {
        MxPreProcData& in = m_PreData[i];
        if (in.m_Recovery)
            continue;
        const int64_t due = m_RefFrame + m_Depth;
        auto isDue = [due](const std::vector<MxFrameImpl*>& frames) {
            return !frames.empty() && frames[0]->m_FrameNo <= due;
        };
        const bool waiting = !in.m_DecodeQueue.empty() && isDue(in.m_DecodeQueue.front());
        if (waiting || (!in.m_Resync && ((in.m_DmaBusy && isDue(in.m_DmaFrames)) ||
                                         (!in.m_DmaBusy && in.m_DecodeBusy && isDue(in.m_DecodeFrames)))))
            StartPreProcRecovery(i, in, *m_PreProcs[i]);
    }
    // 10: outputs.
    for (int o = 0; o < m_NumOutpDmas; o++)
    {
        MxOutpDmaData& out = m_OutpData[o];
        bool advanced = false;
        if (out.m_NextBuf != -1)
        {
            if (out.m_PlayingBuf != -1)
                FreeOutputBuf(out, out.m_PlayingBuf);
            out.m_PlayingBuf = out.m_NextBuf;
            out.m_NextBuf = -1;
            advanced = true;
        }
        for (size_t k = 0; k < out.m_OnAir.size();)
            if (out.m_OnAir[k].m_Frame <= m_RefFrame && out.m_OnAir[k].m_BufIdx != out.m_PlayingBuf)
            {
                SetBufState(out.m_BufIdxUsed, out.m_OnAir[k].m_BufIdx, MX_BUF_FREE);
                out.m_OnAir.erase(out.m_OnAir.begin() + static_cast<std::ptrdiff_t>(k));
            }
            else
                k++;
        // A frame whose time has passed gives its buffer back.
        while (!out.m_Ready.empty() && out.m_Ready.front().m_Frame <= m_RefFrame)
        {
            SetBufState(out.m_BufIdxUsed, out.m_Ready.front().m_BufIdx, MX_BUF_FREE);
            out.m_Ready.pop_front();
        }
        if (!out.m_Ready.empty() && out.m_Ready.front().m_Frame == m_RefFrame + 1)
        {
            const HwFrameBuf next = out.m_Ready.front();
            out.m_Ready.pop_front();
            out.m_NextBuf = next.m_BufIdx;
            MX_CONTROL_LOG(4, "[%d] SetNextOutputFrame from ZOD clk(%lld:%d)", o, static_cast<long long>(next.m_Frame),
                           next.m_BufIdx);
            SetNextOutputBuf(o, next.m_BufIdx, out.m_PlayingBuf);
        }
        if (!advanced && m_RefFrame >= m_FirstFrame && !m_FastRecovery)
        {
            const int64_t cur = out.m_Busy && out.m_Frame != nullptr ? out.m_Frame->m_FrameNo : -1;
            if (m_RefFrame >= cur)
            {
                MX_CONTROL_LOG(1, "[%d] Output DMA too slow (Ref=%lld, cur=%lld)", o,
                               static_cast<long long>(m_RefFrame), static_cast<long long>(cur));
                EnterFastRecovery();
            }
        }
    }
    // 11
    m_ClockSeen = true;
    for (int o = 0; o < m_NumOutpDmas; o++)
        MaybeStartOutpDma(o);
}

bool MxProcessImpl::MaybeFakeZodClock()
{
    if (ReadRefClk() < m_ZodTime + 2 * m_FramePeriod)
        return false;
    MX_CONTROL_LOG(2, "Insert fake ZOD clock. RefClk=%lld", static_cast<long long>(m_ZodTime + m_FramePeriod));
    ProcMsg clock;
    clock.m_Type = PROCMSG_CLOCK;
    clock.m_Time = m_ZodTime + m_FramePeriod;
    clock.m_Advance = 1;
    clock.m_WaitStatus = 2;
    OnProcMsgZodClock(clock);
    return true;
}

void MxProcessImpl::OnProcZodClockInputs()
{
    MX_CONTROL_LOG(4, "Handle ZOD clock for inputs (Ref=%lld)", static_cast<long long>(m_RefFrame));
    const int64_t e = m_RefFrame + m_EndToEndDelay;
    for (int i = 0; i < m_NumInputs; i++)
    {
        MxPreProcData& d = m_PreData[i];
        if (d.m_Recovery)
        {
            if (d.m_NextFrameNo < e)
            {
                MX_CONTROL_LOG(4, "[%d] Generate empty frame for inp, Recovery in OnProcZodClockInputs, frame=%lld", i,
                               static_cast<long long>(d.m_NextFrameNo));
                AddFramesToCbQueue(EmptyInputFrame(d, d.m_NextFrameNo, KY_FRMSTATUS_LATE)->Frames());
                d.m_NextFrameNo++;
            }
            continue;
        }
        if (d.m_NextFrameNo >= e)
            continue;
        // The input's frame for this time has not arrived: a repetition of
        // the last received frame, or, with nothing to repeat, a frame of
        // the input's state.
        std::deque<HwFrameBufInp>& q = d.m_HwQueue;
        if (!q.empty() && q.back().m_Kind == KY_FRMSTATUS_OK)
        {
            HwFrameBufInp rep;
            rep.m_BufIdx = q.back().m_BufIdx;
            rep.m_Frame = d.m_NextFrameNo++;
            rep.m_Kind = KY_FRMSTATUS_DUPLICATE;
            q.push_back(rep);
            d.m_Repeat = true;
            HandlePreProc(d, *m_PreProcs[i]);
            if (!d.m_Resync)
                continue;
        }
        else
            d.m_Resync = true;
        HwFrameBufInp none;
        none.m_Frame = d.m_NextFrameNo++;
        none.m_Kind = d.m_State;
        q.push_back(none);
        d.m_Repeat = true;
        HandlePreProc(d, *m_PreProcs[i]);
    }
    for (int r = 0; r < m_NumRows; r++)
    {
        MxProcessImplRowData& row = m_Rows[r];
        if (row.m_InputIdx >= 0 || row.m_EncodeIdx < 0)
            continue;
        MxPostProcData& counter = m_PostData[row.m_EncodeIdx];
        MxFrameCollection* c = row.m_Cache.GetCollection(this, counter.m_FrameCounter, MX_FRAMEBUF_OUTPUT, KY_FRMSTATUS_OK);
        counter.m_FrameCounter++;
        AddFramesToCbQueue(c->Frames());
    }
    m_ClockSeen = false;
    MaybeStartCallbacks();
}

void MxProcessImpl::StartPreProcRecovery(int input, MxPreProcData& d, MxPreProcess& stage)
{
    if (d.m_Recovery)
        return;
    MX_CONTROL_LOG(2, "[%d] StartPreProcRecovery", input);
    stage.CancelDma();
    stage.CancelDecode();
    d.m_Recovery = true;
    // Every frame the input still has in the pipeline becomes an empty one,
    // except a skipped frame: its number belongs to the frame behind it, or
    // to one already given, so an empty frame for it would hand that frame
    // time to the callbacks twice.
    auto replaced = [](const std::vector<MxFrameImpl*>& frames) {
        return !frames.empty() && !frames[0]->m_CtrlFlag;
    };
    if (d.m_DecodeBusy && replaced(d.m_DecodeFrames))
    {
        MX_CONTROL_LOG(4, "Empty dropped frame from decode: %lld", static_cast<long long>(d.m_DecodeFrames[0]->m_FrameNo));
        AddFramesToCbQueue(EmptyInputFrame(d, d.m_DecodeFrames[0]->m_FrameNo, KY_FRMSTATUS_LATE)->Frames());
    }
    for (std::vector<MxFrameImpl*>& frames : d.m_DecodeQueue)
    {
        if (replaced(frames))
        {
            MX_CONTROL_LOG(4, "Empty dropped frame from decode queue: %lld",
                           static_cast<long long>(frames[0]->m_FrameNo));
            AddFramesToCbQueue(EmptyInputFrame(d, frames[0]->m_FrameNo, KY_FRMSTATUS_LATE)->Frames());
        }
        ReleaseFrames(frames);
    }
    d.m_DecodeQueue.clear();
    if (d.m_DmaBusy && replaced(d.m_DmaFrames))
    {
        MX_CONTROL_LOG(4, "Empty dropped frame from DMA: %lld", static_cast<long long>(d.m_DmaFrames[0]->m_FrameNo));
        AddFramesToCbQueue(EmptyInputFrame(d, d.m_DmaFrames[0]->m_FrameNo, KY_FRMSTATUS_LATE)->Frames());
    }
    std::deque<HwFrameBufInp>& q = d.m_HwQueue;
    const bool keepHead = d.m_DmaBusy && !q.empty() && q.front().m_Started;
    std::deque<HwFrameBufInp> kept;
    if (keepHead)
    {
        kept.push_back(q.front());
        q.pop_front();
    }
    for (const HwFrameBufInp& e : q)
    {
        // A repetition's buffer is the received frame's.
        if (e.m_Kind != KY_FRMSTATUS_DUPLICATE)
            SetBufState(d.m_BufIdxUsed, e.m_BufIdx, MX_BUF_FREE);
        if (!e.m_Started && !e.m_Skip)
        {
            MX_CONTROL_LOG(4, "Empty dropped frame from DMA queue: %lld", static_cast<long long>(e.m_Frame));
            AddFramesToCbQueue(EmptyInputFrame(d, e.m_Frame, KY_FRMSTATUS_LATE)->Frames());
        }
    }
    q.swap(kept);
}

void MxProcessImpl::EnterFastRecovery()
{
    MX_CONTROL_LOG(1, "EnterFastRecovery. Frame %lld", static_cast<long long>(m_RefFrame));
    m_FastRecovery = true;
    for (int j = 0; j < m_NumEncoders; j++)
        m_PostProcs[j]->CancelEncode();
    for (int o = 0; o < m_NumOutpDmas; o++)
        m_OutpDmas[o]->CancelDma();
    CleanCbFrameQueue(false, -1);
    for (int j = 0; j < m_NumEncoders; j++)
    {
        for (MxFrameImpl* f : m_PostData[j].m_Queue)
            f->Release();
        m_PostData[j].m_Queue.clear();
    }
    for (int o = 0; o < m_NumOutpDmas; o++)
    {
        for (MxFrameImpl* f : m_OutpData[o].m_Queue)
            f->Release();
        m_OutpData[o].m_Queue.clear();
    }
}

void MxProcessImpl::TryExitFastRecovery()
{
    bool busy = false;
    for (int p = 0; p < MaxPhases; p++)
        busy = busy || m_UserData.m_Busy[p];
    for (int j = 0; j < m_NumEncoders; j++)
        busy = busy || m_PostData[j].m_Busy;
    for (int o = 0; o < m_NumOutpDmas; o++)
        busy = busy || m_OutpData[o].m_Busy;
    if (busy)
    {
        CleanCbFrameQueue(false, -1);
        return;
    }
    if (m_NumRows == 0)
    {
        m_FirstFrame = -1;
        MX_CONTROL_LOG(2, "ExitFastRecovery. RefFrame %lld, MaxFrame=%lld", static_cast<long long>(m_RefFrame), -1LL);
        m_FastRecovery = false;
        return;
    }
    for (int r = 0; r < m_NumRows; r++)
        if (m_UserData.m_CbQueues[r].empty())
        {
            CleanCbFrameQueue(true, m_RefFrame - m_Depth);
            return;
        }
    int64_t m = m_UserData.m_CbQueues[0].front()->m_FrameNo;
    for (int r = 1; r < m_NumRows; r++)
        m = std::max(m, m_UserData.m_CbQueues[r].front()->m_FrameNo);
    // Every row gives up its frames before m, also behind a row that runs
    // empty: a row left holding an older frame would hold it while the
    // others take newer ones, and the heads might never meet again.
    bool emptied = false;
    for (int r = 0; r < m_NumRows; r++)
    {
        std::deque<MxFrameImpl*>& q = m_UserData.m_CbQueues[r];
        while (!q.empty() && q.front()->m_FrameNo < m)
        {
            q.front()->Release();
            q.pop_front();
        }
        emptied = emptied || q.empty();
    }
    if (emptied)
        return;
    m_FirstFrame = m;
    MX_CONTROL_LOG(2, "ExitFastRecovery. RefFrame %lld, MaxFrame=%lld", static_cast<long long>(m_RefFrame),
                   static_cast<long long>(m));
    m_FastRecovery = false;
}

} // namespace Zod1_0
