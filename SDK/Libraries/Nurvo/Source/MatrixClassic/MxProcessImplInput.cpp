// The input path of the classic engine's control thread: input interrupts
// numbered against the frame clock, the input's device buffers, one input
// DMA and one decode at a time per input.
#include "MatrixClassic/MxControlLog.h"
#include "MatrixClassic/MxProcessImpl.h"

namespace Zod1_0 {

MxFrameCollection* MxProcessImpl::EmptyInputFrame(MxPreProcData& data, int64_t frame, KyMxFrameStatus status)
{
    MxFrameCollection* c = data.m_Cache.GetCollection(this, frame, MX_FRAMEBUF_OUTPUT, status);
    for (MxFrameImpl* f : c->Frames())
    {
        f->m_InputDone = true;
        // Nothing was received: a black picture (and black raw frame), not
        // what the buffers held from an earlier use, goes on to an output.
        for (KyMxVideoBuf& v : f->m_Video)
            if (v.m_NumPlanes > 0 && v.m_Planes[0].m_pBuf != nullptr)
                v.InitBuf(KY_MXPATTERN_BLACK);
        if (f->m_RawData.m_pBuf != nullptr)
            f->m_RawData.InitBuf(KY_MXPATTERN_BLACK, f->m_VidStdProps.m_VidStd, f->m_VidStdProps.m_LinkStd);
    }
    return c;
}

// Picks the buffer that is to be armed behind the current one. The scan starts at 1 because index
// 0 is the fallback: with states 1 armed, 2 free, 3 free it takes 2. When none is free
// m_NextBufIdx stays 0, and the interrupt that later finds 0 as its current buffer delivers no
// frame.
void MxProcessImpl::SetNextInputFrameBufIdx(MxPreProcData& data)
{
    data.m_NextBufIdx = 0;
    for (int b = 1; b < data.m_NumBufs && static_cast<size_t>(b) < data.m_BufIdxUsed.size(); b++)
        if (data.m_BufIdxUsed[b] == MX_BUF_FREE)
        {
            SetBufState(data.m_BufIdxUsed, b, MX_BUF_ARMED);
            data.m_NextBufIdx = b;
            return;
        }
    MX_CONTROL_LOG(1, "ERROR: No free input buffer, use buf idx 0");
}

// Gives back the buffer that a finished DMA kept for a possible repetition, and drops its queue
// element with it. The state test matters: a buffer still marked MX_BUF_INP_DMA is being read, so
// it is left to OnProcMsgInpDmaDone.
void MxProcessImpl::ClearLastInpDmaBuf(MxPreProcData& data)
{
    std::deque<HwFrameBufInp>& q = data.m_HwQueue;
    if (q.empty() || !q.front().m_Started)
        return;
    // A repetition behind the head still needs its buffer.
    if (q.size() > 1 && q[1].m_Kind == KY_FRMSTATUS_DUPLICATE)
        return;
    const int b = q.front().m_BufIdx;
    if (b < 0 || static_cast<size_t>(b) >= data.m_BufIdxUsed.size() || data.m_BufIdxUsed[b] != MX_BUF_INP_KEPT)
        return;
    SetBufState(data.m_BufIdxUsed, b, MX_BUF_FREE);
    q.pop_front();
}

// Accounts for one frame time without a picture of its own, so that the numbers behind the input
// stay gapless. If the newest queued element is a received frame, it is repeated from the same
// buffer. Otherwise an ending recovery sends a black frame directly to the callbacks, and normal
// running queues an element without a buffer whose kind is the input's present state.
void MxProcessImpl::FillInputFrameTime(MxPreProcData& d, int64_t frame, bool recovering)
{
    std::deque<HwFrameBufInp>& q = d.m_HwQueue;
    if (!q.empty() && q.back().m_Kind == KY_FRMSTATUS_OK)
    {
        MX_CONTROL_LOG(2, "Insert duplicate: Frame=%lld", static_cast<long long>(frame));
        HwFrameBufInp rep;
        // Two queue elements now name one buffer. ClearLastInpDmaBuf and OnProcMsgInpDmaDone both
        // look for this duplicate behind the head before they free the buffer.
        rep.m_BufIdx = q.back().m_BufIdx;
        rep.m_Frame = frame;
        rep.m_Kind = KY_FRMSTATUS_DUPLICATE;
        q.push_back(rep);
        d.m_Repeat = true;
    }
    else if (recovering)
        AddFramesToCbQueue(EmptyInputFrame(d, frame, KY_FRMSTATUS_LATE)->Frames());
    else
    {
        HwFrameBufInp none;
        none.m_Frame = frame;
        none.m_Kind = d.m_State;
        q.push_back(none);
        d.m_Repeat = false;
    }
}

// Looks for another input whose last numbered stamp lies a whole number of periods from t, and
// derives the number t would have on that input. Returns -1 if there is none. Inputs whose
// m_NumberedTime is negative were skipped or unsettled at their last numbering and give no
// reference.
int64_t MxProcessImpl::AlignedInputFrame(int input, int64_t t) const
{
    const int64_t p = m_FramePeriod;
    for (int j = 0; j < m_NumInputs && p > 0; j++)
    {
        const MxPreProcData& other = m_PreData[j];
        if (j == input || other.m_NumberedTime < 0 || other.m_LevelB)
            continue;
        const int64_t d = t - other.m_NumberedTime;
        // Rounds to the nearest period; the half period takes the sign of d because integer
        // division truncates toward zero. With p = 1000 and d = 1998 this gives 2498 / 1000 = 2
        // and a rest of -2; d = -1998 gives -2 and a rest of 2.
        const int64_t periods = (d + (d >= 0 ? p / 2 : -p / 2)) / p;
        const int64_t rest = d - periods * p;
        if (periods >= -2 && periods <= 2 && rest >= -SameStampTicks && rest <= SameStampTicks)
            return other.m_NumberedFrame + periods;
    }
    return -1;
}

// Handles one input interrupt: rotates the device buffers, decides whether the filled buffer is
// usable, gives its frame a number and queues it for DMA. The rotation comes before the early
// returns, so the card has a next buffer even when this frame is dropped. Each return before
// numbering leaves m_NextFrameNo alone; the gap is settled by a later interrupt.
void MxProcessImpl::OnProcMsgInpInt(const ProcMsg& msg)
{
    const int i = msg.m_Index;
    MxPreProcData& d = m_PreData[i];
    MxPreProcess& stage = *m_PreProcs[i];
    const int64_t t = msg.m_Time;
    MX_CONTROL_LOG(4, "[%d] Input interrupt, frame-index=%d (=%d). NextFrame=%lld", i, static_cast<int>(msg.m_Frame),
                   d.m_CurBufIdx, static_cast<long long>(d.m_NextFrameNo));
    if (d.m_LastIntTime != -1)
        MX_CONTROL_LOG(4, "Input frame time=%.1lf ms", MxTicksToMs(t - d.m_LastIntTime));
    d.m_LastIntTime = t;

    // 2: the buffer just filled; the next one becomes current, another is
    // armed behind it. A buffer armed after this boundary (the previous
    // interrupt was handled a period late) left the card on b: it reports b
    // complete but is filling it again, so b does not hold this frame.
    const int b = d.m_CurBufIdx;
    const bool refilling = d.m_ArmTime >= t;
    d.m_CurBufIdx = d.m_NextBufIdx;
    SetNextInputFrameBufIdx(d);
    stage.SetNextInputFrame(d.m_NextBufIdx);
    // Read after the arming call, so the next interrupt can tell whether its boundary came before
    // the arm. The value -1 switches that test off for stages whose stamps are not boundaries.
    d.m_ArmTime = stage.StampsAreBoundaries() ? ReadRefClk() : -1;

    // 3: missed interrupts.
    if (msg.m_Advance != 1)
    {
        MX_CONTROL_LOG(1, "[%d] Missed %d interrupts", i, msg.m_Advance - 1);
        // The fallback buffer 0 is never marked as armed by SetNextInputFrameBufIdx, so there is
        // no state to undo for it.
        if (b != 0)
            SetBufState(d.m_BufIdxUsed, b, MX_BUF_FREE);
        ClearLastInpDmaBuf(d);
        StartPreProcRecovery(i, d, stage);
        return;
    }
    // 4: the fallback buffer carries no frame.
    if (b == 0)
    {
        ClearLastInpDmaBuf(d);
        return;
    }
    // 5: a recovery ends at the first interrupt without DMA and decode.
    const bool recovering = d.m_Recovery;
    bool discard = false;
    if (d.m_Recovery)
    {
        // A DMA or decode begun before the recovery still owns its frames, so new input is thrown
        // away until both have finished. The frame of the interrupt that ends the recovery is
        // itself used, and counts as unsettled below.
        if (d.m_DmaBusy || d.m_DecodeBusy)
            discard = true;
        else
        {
            MX_CONTROL_LOG(2, "[%d] Stop PreProcRecovery", i);
            d.m_Recovery = false;
        }
    }
    // 6, 7: another buffer than expected, or the second field of level B.
    if (discard || refilling || b != msg.m_Frame || (d.m_LevelB && msg.m_WaitStatus == 2))
    {
        MX_CONTROL_LOG(1, "[%d] Clear buf idx %d", i, b);
        SetBufState(d.m_BufIdxUsed, b, MX_BUF_FREE);
        ClearLastInpDmaBuf(d);
        return;
    }

    // 8: the frame's number.
    const int64_t e = m_RefFrame + m_EndToEndDelay;
    const int64_t n = d.m_NextFrameNo;
    // Phase in periods, with 0 one period after m_ZodTime. For a period of 1000 and m_ZodTime
    // 5000, a stamp of 5900 gives -0.1 and a stamp of 5000 gives -1. Where a case below picks a
    // neighbouring number, it usually shifts the phase by whole periods to match.
    double phase = static_cast<double>(t - (m_ZodTime + m_FramePeriod)) / static_cast<double>(m_FramePeriod);
    const bool unsettled = recovering || d.m_Repeat || d.m_Resync;
    MX_CONTROL_LOG(4, "%lld / %lld.  Phase=%lf. Zod clock=%lld. refclk=%lld", static_cast<long long>(e),
                   static_cast<long long>(n), phase, static_cast<long long>(m_ZodTime), static_cast<long long>(t));
    int64_t f = e;
    bool skip = false;
    int64_t next = n;
    if (n == e && unsettled && phase <= -0.998)
    {
        // The stamp lies practically on the start of the period, so an unsettled input treats the
        // picture as surplus of the frame before. next remains n, which leaves that number for the
        // following picture.
        f = e - 1;
        skip = true;
    }
    else if (n == e)
        next = e + 1;
    else if (n == e + 1 && phase >= -0.25)
    {
        // The input is one ahead of the clock, but its stamp is late enough in the period to
        // belong to the next frame time. With e = 100, n = 101 and phase 0.1 the frame is 101, its
        // phase -0.9 and the next number 102.
        f = e + 1;
        next = e + 2;
        phase -= 1;
    }
    else if (d.m_LevelB && n == e + 1 && phase >= -1.25)
    {
        f = e + 1;
        next = e + 2;
        phase -= 1;
    }
    else if (d.m_LevelB && n == e + 2 && phase >= -1.25)
    {
        f = e + 2;
        next = e + 3;
        phase -= 2;
    }
    else if (n == e - 1 && unsettled && phase < -1)
    {
        f = n;
        skip = true;
    }
    else if (n == e - 1 && t < m_ZodTime + m_LinesTime20)
    {
        // The stamp is from before or just after the latest clock tick, so the frame still belongs
        // to the previous number and nothing has to be filled.
        f = n;
        next = n + 1;
        phase += 1;
    }
    else if (n > e)
    {
        // The input already used number e and has delivered another picture too early for e + 1.
        // The picture is marked as skipped and takes no new number: with e = 100, n = 101 and
        // phase -0.6, next stays 101.
        f = e - 1;
        skip = true;
    }
    else
    {
        // Late: frame time n is filled first, the frame is numbered e.
        f = e;
        // With e = 100 and n = 99, frame time 99 is filled, this picture becomes 100 and the next
        // number is 101.
        next = n + 2;
        FillInputFrameTime(d, n, recovering);
    }
    // An unsettled input whose stamps are those of a settled input (one
    // card, one clock) takes that input's number for the stamp, so that
    // both present one instant in one frame time.
    if (unsettled && !skip && f == n && !d.m_LevelB)
    {
        const int64_t aligned = AlignedInputFrame(i, t);
        if (aligned == f + 1)
        {
            MX_CONTROL_LOG(2, "[%d] Align frame %lld to %lld", i, static_cast<long long>(f),
                           static_cast<long long>(aligned));
            // The settled input is one number ahead for the same instant. The number passed over
            // is filled first, so the queue keeps ascending numbers; with f = 100 and aligned =
            // 101, 100 is filled and next becomes 102.
            FillInputFrameTime(d, f, recovering);
            f = aligned;
            next = f + 1;
            phase -= 1;
        }
        else if (aligned == f - 1)
        {
            MX_CONTROL_LOG(2, "[%d] Align frame %lld to %lld", i, static_cast<long long>(f),
                           static_cast<long long>(aligned));
            // The settled input already counted this instant one lower. The picture is skipped and
            // number n stays available for the following one.
            f = aligned;
            next = n;
            skip = true;
        }
    }
    // 9
    d.m_NextFrameNo = next;
    d.m_Resync = false;
    d.m_State = MX_INPUT_RUNNING;
    // 10: level B: field 1 belongs to even frames, field 2 to odd ones.
    if (d.m_LevelB)
    {
        const int field = msg.m_WaitStatus;
        if ((field == 1 && (f & 1) != 0) || (field == 2 && (f & 1) == 0))
        {
            MX_CONTROL_LOG(1, "Frame=%lld. %s. Phase=%lf", static_cast<long long>(f), field == 1 ? "top" : "bottom",
                           phase);
            // A field of the wrong parity is moved by one frame. An early one is skipped and its
            // number taken back; otherwise the present number is filled with a late, empty element
            // and the field moves up, for example from 101 to 102 for field 1.
            if (phase < -1)
            {
                d.m_NextFrameNo--;
                skip = true;
            }
            else
            {
                HwFrameBufInp late;
                late.m_Frame = f;
                late.m_Kind = KY_FRMSTATUS_LATE;
                late.m_PhaseValid = true;
                late.m_Phase = phase;
                d.m_HwQueue.push_back(late);
                f++;
                phase -= 1;
                d.m_NextFrameNo++;
            }
        }
    }
    // 11
    MX_CONTROL_LOG(4, "Frame=%lld. Phase=%lf. Skip=%d", static_cast<long long>(f), phase, skip ? 1 : 0);
    // Other inputs may align to this stamp only if the number was neither skipped nor found while
    // unsettled; otherwise one uncertain numbering could spread to them.
    d.m_NumberedTime = skip || unsettled ? -1 : t;
    d.m_NumberedFrame = f;
    HwFrameBufInp received;
    received.m_BufIdx = b;
    received.m_Time = t;
    received.m_Frame = f;
    received.m_Kind = KY_FRMSTATUS_OK;
    received.m_PhaseValid = true;
    received.m_Phase = phase;
    received.m_Skip = skip;
    d.m_HwQueue.push_back(received);
    // Overwrites what FillInputFrameTime may have set above: after a numbered interrupt the flag
    // tells whether this frame was skipped, which makes the next one unsettled.
    d.m_Repeat = skip;
    // Runs after the new elements are queued, since it must see whether a duplicate behind the
    // head still needs the kept buffer.
    ClearLastInpDmaBuf(d);
    HandlePreProc(d, stage);
}

// Starts whatever the input can do next, at most one DMA and one decode. Elements without data go
// directly to the decode queue, and only while no DMA runs; a DMA's frames join that queue on
// completion. This keeps the decode queue in the order of the hardware queue.
void MxProcessImpl::HandlePreProc(MxPreProcData& d, MxPreProcess& stage)
{
    if (d.m_Recovery)
        return;
    std::deque<HwFrameBufInp>& q = d.m_HwQueue;
    if (!d.m_DmaBusy)
    {
        // A started head whose DMA is complete gives way to a newer element.
        if (q.size() >= 2 && q.front().m_Started)
            q.pop_front();
        while (!q.empty() && !q.front().m_Started)
        {
            HwFrameBufInp& head = q.front();
            head.m_Started = true;
            const int k = head.m_Kind;
            const bool data = k == KY_FRMSTATUS_OK || k == KY_FRMSTATUS_DUPLICATE;
            MxFrameCollection* c =
                data ? d.m_Cache.GetCollection(this, head.m_Frame, d.m_BufType, static_cast<KyMxFrameStatus>(k))
                     : EmptyInputFrame(d, head.m_Frame, static_cast<KyMxFrameStatus>(k));
            std::vector<MxFrameImpl*> frames = c->Frames();
            for (MxFrameImpl* f : frames)
            {
                f->m_InpPhaseValid = head.m_PhaseValid;
                f->m_InpPhase = head.m_Phase;
                f->m_CtrlFlag = head.m_Skip;
                f->m_InpTimeValid = head.m_Time != -1;
                f->m_InpTime = head.m_Time;
                f->m_DevFrame = -1;
            }
            if (data)
            {
                d.m_LastDmaWasRepeat = k == KY_FRMSTATUS_DUPLICATE;
                SetBufState(d.m_BufIdxUsed, head.m_BufIdx, MX_BUF_INP_DMA);
                MX_CONTROL_LOG(4, "Start Input DMA (buf idx %d)", head.m_BufIdx);
                d.m_DmaProfile.Start();
                d.m_DmaBufIdx = head.m_BufIdx;
                d.m_DmaFrames = frames;
                d.m_DmaBusy = true;
                // Copied because head refers into the queue and dangles once pop_front has removed
                // the element.
                const int buffer = head.m_BufIdx;
                // A received frame alone keeps its buffer for a repetition.
                if (q.size() > 1 || k == KY_FRMSTATUS_DUPLICATE)
                    q.pop_front();
                stage.StartDma(buffer, d.m_DmaFrames);
                break;
            }
            q.pop_front();
            // The loop goes on after an empty frame, so several of them can pass before the next
            // element with data starts a DMA.
            d.m_DecodeQueue.push_back(frames);
        }
    }
    if (!d.m_DecodeBusy && !d.m_DecodeQueue.empty())
    {
        d.m_DecodeFrames = d.m_DecodeQueue.front();
        d.m_DecodeQueue.pop_front();
        d.m_DecodeProfile.Start();
        for (MxFrameImpl* f : d.m_DecodeFrames)
            f->m_LevelBField = d.m_LevelB ? d.m_LevelBField : 0;
        d.m_DecodeBusy = true;
        stage.StartDecode(d.m_DecodeFrames);
    }
}

// Ends an input DMA: settles what happens to the device buffer, then hands the frames to the
// decode, or releases them in a recovery.
void MxProcessImpl::OnProcMsgInpDmaDone(const ProcMsg& msg)
{
    const int i = msg.m_Index;
    if (i < 0 || i >= m_NumInputs || !m_PreData[i].m_DmaBusy)
        return;
    MxPreProcData& d = m_PreData[i];
    MxPreProcess& stage = *m_PreProcs[i];
    const int64_t first = d.m_DmaFrames.empty() ? -1 : d.m_DmaFrames[0]->m_FrameNo;
    MX_CONTROL_LOG(4, "[%d] Input DMA done (frame=%lld)", i, static_cast<long long>(first));
    SetBufState(d.m_BufIdxUsed, d.m_DmaBufIdx, MX_BUF_INP_KEPT);
    std::deque<HwFrameBufInp>& q = d.m_HwQueue;
    const HwFrameBufInp* next = nullptr;
    if (!q.empty())
        next = q.front().m_Started ? (q.size() > 1 ? &q[1] : nullptr) : &q.front();
    // The buffer is kept while a repetition is queued next or could still be queued, that is, when
    // nothing follows. A buffer that has just served a repetition is freed.
    const bool keep = !d.m_Recovery && !d.m_LastDmaWasRepeat &&
                      (next == nullptr || next->m_Kind == KY_FRMSTATUS_DUPLICATE);
    if (!keep)
        SetBufState(d.m_BufIdxUsed, d.m_DmaBufIdx, MX_BUF_FREE);
    if (!q.empty() && q.front().m_Started)
    {
        const int b = d.m_DmaBufIdx;
        const bool freed = b >= 0 && static_cast<size_t>(b) < d.m_BufIdxUsed.size() && d.m_BufIdxUsed[b] == MX_BUF_FREE;
        // A lone head with a kept buffer stays queued, so that FillInputFrameTime can find it and
        // repeat it. ClearLastInpDmaBuf removes it when a new picture arrives.
        if (q.size() > 1 || freed)
            q.pop_front();
    }
    for (MxFrameImpl* f : d.m_DmaFrames)
        f->m_InputDone = true;
    d.m_DmaBusy = false;
    // Too little time is left for the later stages. With m_RefFrame 100 and m_Depth 3, frame 103
    // starts a recovery and 104 goes on.
    if (first <= m_RefFrame + m_Depth)
        StartPreProcRecovery(i, d, stage);
    if (d.m_Recovery)
        ReleaseFrames(d.m_DmaFrames);
    else
    {
        d.m_DecodeQueue.push_back(d.m_DmaFrames);
        d.m_DmaFrames.clear();
        HandlePreProc(d, stage);
    }
}

// Passes decoded frames to the callback queues and starts the next decode. The level B field is
// switched before the recovery test, so a decode whose frames are discarded still counts in the
// alternation.
void MxProcessImpl::OnProcMsgInpDecodeDone(const ProcMsg& msg)
{
    const int i = msg.m_Index;
    if (i < 0 || i >= m_NumInputs || !m_PreData[i].m_DecodeBusy)
        return;
    MxPreProcData& d = m_PreData[i];
    MxPreProcess& stage = *m_PreProcs[i];
    MX_CONTROL_LOG(4, "[%d] Decode done", i);
    d.m_DecodeProfile.Stop();
    const MxFrameImpl* first = d.m_DecodeFrames.empty() ? nullptr : d.m_DecodeFrames[0];
    if (d.m_LevelB && first != nullptr)
        d.m_LevelBField = first->m_LevelBField == 2 ? 1 : 2;
    if (first != nullptr && first->m_FrameNo <= m_RefFrame + m_Depth)
        StartPreProcRecovery(i, d, stage);
    d.m_DecodeBusy = false;
    if (d.m_Recovery)
    {
        ReleaseFrames(d.m_DecodeFrames);
        return;
    }
    std::vector<MxFrameImpl*> frames;
    // Empties the member before HandlePreProc may store the frames of the next decode in it.
    frames.swap(d.m_DecodeFrames);
    AddFramesToCbQueue(frames);
    HandlePreProc(d, stage);
    MaybeStartCallbacks();
}

} // namespace Zod1_0
