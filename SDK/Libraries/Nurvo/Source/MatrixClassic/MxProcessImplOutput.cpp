// The callback, encode and output path of the classic engine's control
// thread: one frame time of every row to a callback phase, the encode
// stages in step, and each encoded frame into a free device buffer of every
// output that plays it at its frame time.
#include "Matrix/MxRowConfig.h"
#include "MatrixClassic/MxControlLog.h"
#include "MatrixClassic/MxProcessImpl.h"

#include <algorithm>

namespace Zod1_0 {

// Takes over the callers' references and queues each frame on its row. Lateness is judged by the
// oldest frame waiting in the row, not by the one just added, so a stalled row is noticed even
// when the new frame is in time. When already in fast recovery, new frames are the occasion to try
// to leave it.
void MxProcessImpl::AddFramesToCbQueue(const std::vector<MxFrameImpl*>& frames)
{
    bool late = false;
    for (MxFrameImpl* f : frames)
    {
        if (f == nullptr || f->m_Row < 0 || f->m_Row >= MaxRows)
            continue;
        std::deque<MxFrameImpl*>& q = m_UserData.m_CbQueues[f->m_Row];
        q.push_back(f);
        if (m_RefFrame >= q.front()->m_FrameNo)
        {
            MX_CONTROL_LOG(1, "[%d] callback too late", f->m_Row);
            late = true;
        }
    }
    if (!m_FastRecovery && late)
        EnterFastRecovery();
    else if (m_FastRecovery)
        TryExitFastRecovery();
}

// Releases the waiting frames of every row, keeping at most the first one if its number is at
// least the given frame. With keepFirst false the number has no effect.
void MxProcessImpl::CleanCbFrameQueue(bool keepFirst, int64_t frame)
{
    for (int r = 0; r < m_NumRows; r++)
    {
        std::deque<MxFrameImpl*>& q = m_UserData.m_CbQueues[r];
        MxFrameImpl* kept = nullptr;
        if (keepFirst && !q.empty() && q.front()->m_FrameNo >= frame)
        {
            kept = q.front();
            q.pop_front();
        }
        for (MxFrameImpl* f : q)
            f->Release();
        q.clear();
        if (kept != nullptr)
            q.push_back(kept);
    }
}

// Starts one callback phase once every row has a frame to offer. Phases are used strictly in turn,
// so a busy next phase holds back the callbacks even if another is idle. Up to the last row test
// nothing of the phase is changed, and a call that returns early can simply be repeated.
void MxProcessImpl::MaybeStartCallbacks()
{
    if (m_FastRecovery || m_NumRows == 0)
        return;
    MxUserProcData& u = m_UserData;
    const int p = u.m_NextPhase;
    if (p < 0 || p >= MaxPhases || u.m_Busy[p])
        return;
    // Skipped frames go on only linked to the frame behind them.
    for (int r = 0; r < m_NumRows; r++)
    {
        std::deque<MxFrameImpl*>& q = u.m_CbQueues[r];
        while (!q.empty() && q.front()->m_CtrlFlag)
        {
            // A skipped frame at the end of its queue waits, as there is nothing yet to link it
            // to.
            if (q.size() < 2)
                return;
            MxFrameImpl* skipped = q.front();
            skipped->m_Status = KY_FRMSTATUS_SKIPPED;
            q.pop_front();
            MxFrameImpl* next = q.front();
            if (next->m_LinkedFrame != nullptr)
                static_cast<MxFrameImpl*>(next->m_LinkedFrame)->Release();
            // The queue's reference to the skipped frame passes to this link. If next is skipped
            // too, the loop links it to its own successor and a chain forms.
            next->m_LinkedFrame = skipped;
        }
    }
    for (int r = 0; r < m_NumRows; r++)
        if (u.m_CbQueues[r].empty())
            return;
    const int64_t f0 = u.m_CbQueues[0].front()->m_FrameNo;
    KyMxData& data = u.m_Data[p];
    data.m_Phase = p;
    u.m_NextPhase = m_NumPhases > 0 ? (p + 1) % m_NumPhases : 0;
    data.m_FrameNo = f0 + m_FrameNoOffset;
    // Counts the numbers passed over since the last callback: 0 for consecutive frames, 2 when 103
    // follows 100. Row 0 supplies the number for the whole phase.
    data.m_NumSkipped = static_cast<int32_t>(f0 - u.m_LastCbFrame - 1);
    u.m_LastCbFrame = f0;
    data.m_Rows.resize(static_cast<size_t>(m_NumRows));
    for (int r = 0; r < m_NumRows; r++)
    {
        std::deque<MxFrameImpl*>& q = u.m_CbQueues[r];
        MxFrameImpl* f = q.front();
        q.pop_front();
        KyMxRowData& row = data.m_Rows[static_cast<size_t>(r)];
        row.m_CurFrame = f;
        // Stays true for a row without an encoder; otherwise one output out of sync is enough to
        // clear it.
        f->m_OutputsInSync = true;
        const int encoder = m_Rows[r].m_EncodeIdx;
        if (encoder >= 0)
            for (int o : m_PostData[encoder].m_OutpDmaIdx)
                if (!m_OutpData[o].m_InSync)
                    f->m_OutputsInSync = false;
        std::deque<MxFrameImpl*>& hist = u.m_Hist[r];
        // The history holds its own reference beside the one that moves from the queue to
        // m_CurFrame, so the frame can leave either independently.
        f->AddRef();
        hist.push_front(f);
        const size_t keep = static_cast<size_t>(
            std::max(1, f->m_RowConfig != nullptr ? f->m_RowConfig->m_RowParam : 1));
        while (hist.size() > keep)
        {
            hist.back()->Release();
            hist.pop_back();
        }
        row.m_Hist.clear();
        for (size_t h = 1; h < hist.size(); h++)
        {
            // The callback gets separate references to the older frames, because a later phase may
            // drop them from the history while this one still runs. With m_RowParam 3 the history
            // holds three frames and the callback sees the two older ones here.
            hist[h]->AddRef();
            row.m_Hist.push_back(hist[h]);
        }
    }
    MX_CONTROL_LOG(4, "Start user callback phase %d. frame %lld", p, static_cast<long long>(data.m_FrameNo));
    u.m_Busy[p] = true;
    u.m_Profiles[p].Start();
    m_UserProcess.StartCallbacks(&data);
}

// Takes back a phase from the user callbacks. References to the older frames are dropped, while
// that to the current frame moves on to the row's encoder or is released if the row has none. The
// freed phase and the new encoder input may unblock every later stage, so all of them are tried.
void MxProcessImpl::OnProcMsgCbDone(const ProcMsg& msg)
{
    const int p = msg.m_Index;
    if (p < 0 || p >= MaxPhases || !m_UserData.m_Busy[p])
        return;
    m_UserData.m_Busy[p] = false;
    m_UserData.m_Profiles[p].Stop();
    KyMxData& data = m_UserData.m_Data[p];
    MX_CONTROL_LOG(4, "[%d] User callback done, frame=%lld", p,
                   static_cast<long long>(data.m_Rows.empty() || data.m_Rows[0].m_CurFrame == nullptr
                                              ? -1 : static_cast<MxFrameImpl*>(data.m_Rows[0].m_CurFrame)->m_FrameNo));
    for (size_t r = 0; r < data.m_Rows.size(); r++)
    {
        KyMxRowData& row = data.m_Rows[r];
        for (KyMxFrame* h : row.m_Hist)
            static_cast<MxFrameImpl*>(h)->Release();
        row.m_Hist.clear();
        auto* f = static_cast<MxFrameImpl*>(row.m_CurFrame);
        row.m_CurFrame = nullptr;
        if (f == nullptr)
            continue;
        const int encoder = m_Rows[r].m_EncodeIdx;
        if (encoder < 0)
            f->Release();
        else
            m_PostData[encoder].m_Queue.push_back(f);
    }
    MaybeStartCallbacks();
    MaybeStartEncode();
    for (int o = 0; o < m_NumOutpDmas; o++)
        MaybeStartOutpDma(o);
}

// Starts one frame on all encoders together. Nothing starts until each encoder is idle and has a
// frame, which keeps them in step.
void MxProcessImpl::MaybeStartEncode()
{
    if (m_FastRecovery || m_NumEncoders == 0)
        return;
    for (int j = 0; j < m_NumEncoders; j++)
        if (m_PostData[j].m_Busy || m_PostData[j].m_Queue.empty())
            return;
    for (int j = 0; j < m_NumEncoders; j++)
    {
        MxPostProcData& d = m_PostData[j];
        // A frame whose number the clock has already reached can no longer be played, so the
        // output path recovers instead of encoding it.
        if (m_RefFrame >= d.m_Queue.front()->m_FrameNo)
        {
            MX_CONTROL_LOG(1, "[%d] DMA start too late", j);
            EnterFastRecovery();
            return;
        }
        MxFrameImpl* f = d.m_Queue.front();
        d.m_Queue.pop_front();
        f->m_LevelBField = d.m_LevelBField;
        d.m_LevelBField = d.m_LevelBField == 1 ? 2 : 1;
        d.m_Frame = f;
        MX_CONTROL_LOG(4, "Start encode frame %lld", static_cast<long long>(f->m_FrameNo));
        d.m_Profile.Start();
        d.m_Busy = true;
        // The outputs take their references before the encode can end.
        for (int o : d.m_OutpDmaIdx)
        {
            // One reference for each output, besides the encoder's own, which
            // OnProcMsgOutpEncodeDone releases. Output DMAs can be started while the encode still
            // runs.
            f->AddRef();
            m_OutpData[o].m_Queue.push_back(f);
        }
        m_PostProcs[j]->StartEncode(f);
    }
}

void MxProcessImpl::OnProcMsgOutpEncodeDone(const ProcMsg& msg)
{
    const int j = msg.m_Index;
    if (j < 0 || j >= m_NumEncoders || !m_PostData[j].m_Busy)
        return;
    MxPostProcData& d = m_PostData[j];
    d.m_Profile.Stop();
    MX_CONTROL_LOG(4, "[%d] Encode done, frame=%lld", j,
                   static_cast<long long>(d.m_Frame != nullptr ? d.m_Frame->m_FrameNo : -1));
    if (d.m_Frame != nullptr)
        d.m_Frame->Release();
    d.m_Frame = nullptr;
    d.m_Busy = false;
    MaybeStartEncode();
    for (int o = 0; o < m_NumOutpDmas; o++)
        MaybeStartOutpDma(o);
}

// Moves the oldest waiting frame into a free device buffer, if the output is idle. Without a free
// buffer the frame stays queued until a later call. With n = 4 the candidates are 0, 1 and 2, and
// 3 is left to the black frame; fewer than two buffers leave no candidate.
void MxProcessImpl::MaybeStartOutpDma(int output)
{
    if (output < 0 || output >= m_NumOutpDmas)
        return;
    MxOutpDmaData& d = m_OutpData[output];
    if (m_FastRecovery || d.m_Busy || d.m_Queue.empty())
        return;
    const int n = d.m_NumBufs;
    if (n < 2 || static_cast<size_t>(n) > d.m_BufIdxUsed.size())
        return;
    // Buffer n - 1 holds the black frame.
    int buffer = -1;
    if (d.m_BufIdxUsed[0] == MX_BUF_FREE)
        buffer = 0;
    for (int b = 1; buffer < 0 && b <= n - 2; b++)
        if (d.m_BufIdxUsed[b] == MX_BUF_FREE)
            buffer = b;
    if (buffer < 0)
        return;
    SetBufState(d.m_BufIdxUsed, buffer, MX_BUF_OUTP_DMA);
    d.m_DmaBufIdx = buffer;
    d.m_Busy = true;
    MxFrameImpl* f = d.m_Queue.front();
    d.m_Queue.pop_front();
    d.m_Frame = f;
    d.m_Profile.Start();
    MX_CONTROL_LOG(4, "Start output DMA frame %lld:%d", static_cast<long long>(f->m_FrameNo), buffer);
    m_OutpDmas[output]->StartDma(buffer, f);
}

// Arms a buffer and protects the one on air if the arm came too late. With a period of 1000,
// m_ZodTime 5000 and a clock of 6200, late is 1; at m_RefFrame 100 the buffer on air is then held
// with frame 102.
void MxProcessImpl::SetNextOutputBuf(int output, int buffer, int onAir)
{
    m_OutpDmas[output]->SetNextOutputFrame(buffer);
    // Armed after the boundary it was meant for, the buffer plays from the
    // boundary after the arm; until then the card stays on onAir.
    const int64_t late = m_FramePeriod > 0 ? (ReadRefClk() - m_ZodTime) / m_FramePeriod : 0;
    if (late < 1 || onAir < 0)
        return;
    MX_CONTROL_LOG(1, "[%d] Output frame armed %lld frame(s) late, buf idx %d still plays", output,
                   static_cast<long long>(late), onAir);
    MxOutpDmaData& d = m_OutpData[output];
    for (HwFrameBuf& held : d.m_OnAir)
        if (held.m_BufIdx == onAir)
        {
            // A buffer already held takes the later of both times, so a second late arm cannot
            // shorten the hold.
            held.m_Frame = std::max(held.m_Frame, m_RefFrame + late + 1);
            return;
        }
    HwFrameBuf held;
    held.m_BufIdx = onAir;
    held.m_Frame = m_RefFrame + late + 1;
    d.m_OnAir.push_back(held);
}

void MxProcessImpl::FreeOutputBuf(MxOutpDmaData& data, int buffer)
{
    for (const HwFrameBuf& held : data.m_OnAir)
        if (held.m_BufIdx == buffer)
            return;         // freed when the card has left it
    SetBufState(data.m_BufIdxUsed, buffer, MX_BUF_FREE);
}

// Decides what becomes of a filled output buffer by its frame number. At m_RefFrame 100, frame 100
// is too late and starts fast recovery, 101 is armed at once, and 102 or later waits in m_Ready.
void MxProcessImpl::OnProcMsgOutpDmaDone(const ProcMsg& msg)
{
    const int o = msg.m_Index;
    if (o < 0 || o >= m_NumOutpDmas || !m_OutpData[o].m_Busy)
        return;
    MxOutpDmaData& d = m_OutpData[o];
    // The time the DMA threads waited for the frame's data is not the DMA's.
    d.m_Profile.m_PausedTime = static_cast<int64_t>(msg.m_DmaTime);
    d.m_Profile.Stop();
    MxFrameImpl* f = d.m_Frame;
    const int64_t frame = f != nullptr ? f->m_FrameNo : -1;
    const int b = d.m_DmaBufIdx;
    MX_CONTROL_LOG(4, "[%d] Output DMA done (frame=%lld:%d, ref=%lld). %.1lf ms", o, static_cast<long long>(frame), b,
                   static_cast<long long>(m_RefFrame), static_cast<double>(d.m_Profile.m_LastActiveTime) / 1000.0);
    if (m_FastRecovery)
        SetBufState(d.m_BufIdxUsed, b, MX_BUF_FREE);
    else if (frame <= m_RefFrame)
    {
        SetBufState(d.m_BufIdxUsed, b, MX_BUF_FREE);
        MX_CONTROL_LOG(1, "[%d] DMA done too late (Frame %lld)", o, static_cast<long long>(frame));
        EnterFastRecovery();
    }
    else if (frame == m_RefFrame + 1)
    {
        // A buffer armed before for the same frame time is let go.
        const int before = d.m_NextBuf != -1 ? d.m_NextBuf : d.m_PlayingBuf;
        d.m_NextBuf = b;
        MX_CONTROL_LOG(4, "[%d] SetNextOutputFrame(%lld:%d)", o, static_cast<long long>(frame), b);
        // Has to come before FreeOutputBuf: a late arm enters the earlier buffer in m_OnAir, and
        // that entry keeps it from being freed while the card still plays it.
        SetNextOutputBuf(o, b, before);
        // The playing buffer is not freed here, since it is still on air up to the next boundary.
        if (before != d.m_PlayingBuf && before != b)
            FreeOutputBuf(d, before);
        SetBufState(d.m_BufIdxUsed, b, MX_BUF_OUTP_READY);
    }
    else
    {
        SetBufState(d.m_BufIdxUsed, b, MX_BUF_OUTP_READY);
        HwFrameBuf ready;
        ready.m_BufIdx = b;
        ready.m_Frame = frame;
        d.m_Ready.push_back(ready);
    }
    d.m_Busy = false;
    if (f != nullptr)
        f->Release();
    d.m_Frame = nullptr;
    d.m_DmaBufIdx = -1;
    // Called last, when the busy mark and the frame are cleared, as it would otherwise return
    // without starting the next frame.
    MaybeStartOutpDma(o);
}

} // namespace Zod1_0
