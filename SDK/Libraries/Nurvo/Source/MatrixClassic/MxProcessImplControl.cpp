// The classic engine's control thread: start-up, the wait for the first
// clock, the main message loop, the shutdown, and the frame-cache thread
// beside it.
#include "MatrixClassic/MxControlLog.h"
#include "MatrixClassic/MxProcessImpl.h"
#include "Xp/Xp.h"

#include <utility>

namespace Zod1_0 {

namespace {

// Counts of the 54 MHz reference clock: 54,000,000 per second times 0.1 s is 5,400,000. It is
// compared with differences of ReadRefClk, while the constant below is in milliseconds for an
// event wait.
constexpr int64_t ClockWaitTicks = 5400000;     // 100 ms
constexpr unsigned FirstClockWaitMs = 100;

} // namespace

// Threads are started with a plain function and one pointer, so the object travels as void*. The
// pointer must be the MxProcessImpl itself: the class has two bases, and a base pointer sent
// through void* could come back as a wrong address.
void MxProcessImpl::ControlThreadStart(void* process)
{
    static_cast<MxProcessImpl*>(process)->ControlThread();
}

void MxProcessImpl::CacheFrameThreadStart(void* process)
{
    static_cast<MxProcessImpl*>(process)->CacheFrameThread();
}

// An index outside the table is ignored, so callers may pass -1 for "no buffer" without a check of
// their own.
void MxProcessImpl::SetBufState(std::vector<int32_t>& states, int buffer, int32_t state)
{
    if (buffer < 0 || static_cast<size_t>(buffer) >= states.size())
        return;
    MX_CONTROL_LOG(3, "Set buf-idx-used (%d) state (%d=>%d)", buffer, states[static_cast<size_t>(buffer)], state);
    states[static_cast<size_t>(buffer)] = state;
}

// Clearing the list after the releases makes a second call harmless. Shutdown depends on this: it
// releases the same lists once for a completion and again in its final sweep.
void MxProcessImpl::ReleaseFrames(std::vector<MxFrameImpl*>& frames)
{
    for (MxFrameImpl* f : frames)
        if (f != nullptr)
            f->Release();
    frames.clear();
}

//-----------------------------------------------------------------------------
// Frame cache

bool MxProcessImpl::StartCacheThread()
{
    Xp* xp = Xp::Instance();
    m_pCacheLock = xp->NewCritSec();
    bool ok = m_pCacheLock != nullptr && m_pCacheLock->Init() < 4096;
    IXpEvent** events[] = {&m_pCacheRequest, &m_pCacheReady, &m_pCacheStop};
    // The loop goes on after a failure so that each later event pointer becomes null instead of
    // keeping an old value for StopCacheThread to find.
    for (IXpEvent** e : events)
    {
        *e = ok ? MxNewAutoEvent() : nullptr;
        ok = ok && *e != nullptr;
    }
    if (ok)
    {
        // One loop serves both arrays only because MaxStages and MaxRows are both 16; they must
        // stay equal. The caches get the lock before the thread is created, so the thread never
        // meets a cache without it.
        for (int i = 0; i < MaxStages; i++)
        {
            m_PreData[i].m_Cache.SetLock(m_pCacheLock);
            m_Rows[i].m_Cache.SetLock(m_pCacheLock);
        }
        m_pCacheThread = NewEngineThread();
        ok = m_pCacheThread != nullptr && m_pCacheThread->Create(&MxProcessImpl::CacheFrameThreadStart, this) < 4096;
        // A thread that could not be created is deleted here, and its pointer cleared, so that
        // StopCacheThread does not wait for the end of a thread that never ran.
        if (!ok)
        {
            delete m_pCacheThread;
            m_pCacheThread = nullptr;
        }
    }
    if (m_pCacheThread != nullptr)
    {
        m_pCacheThread->SetName("MX cache");
        m_pCacheThread->SetPriority(m_Scheduling.m_IoThreads.m_Policy, m_Scheduling.m_IoThreads.m_Priority);
        if (!m_Scheduling.m_IoThreads.m_CpuAffinity.empty())
            m_pCacheThread->SetAffinity(m_Scheduling.m_IoThreads.m_CpuAffinity);
        return true;
    }
    // Without a thread this skips the join and only takes the lock from the caches and gives back
    // whatever was created.
    StopCacheThread();
    return false;
}

void MxProcessImpl::StopCacheThread()
{
    if (m_pCacheThread != nullptr)
    {
        // Stop must be set before Request. The thread looks at Stop only at the top of its loop
        // and sleeps on Request; woken first, it could find no stop, build nothing and sleep
        // again, and WaitFinished would not return.
        m_pCacheStop->Set();
        m_pCacheRequest->Set();
        m_pCacheThread->WaitFinished();
        MxCloseAndDelete(m_pCacheThread);
    }
    // The caches let go of the lock before it is deleted below; otherwise they would keep a
    // pointer to a dead object.
    for (int i = 0; i < MaxStages; i++)
    {
        m_PreData[i].m_Cache.SetLock(nullptr);
        m_Rows[i].m_Cache.SetLock(nullptr);
    }
    MxCloseAndDelete(m_pCacheStop);
    MxCloseAndDelete(m_pCacheRequest);
    MxCloseAndDelete(m_pCacheReady);
    MxCloseAndDelete(m_pCacheLock);
}

void MxProcessImpl::RequestCollections()
{
    // The event exists only between StartCacheThread and StopCacheThread; outside that time a
    // request does nothing.
    if (m_pCacheRequest != nullptr)
        m_pCacheRequest->Set();
}

void MxProcessImpl::WaitForCollections()
{
    // Ready is set after every pass of the cache thread, so this can return for a pass that ended
    // before the latest request. The caller must not hold the cache lock, since the thread needs
    // it to finish a pass.
    if (m_pCacheReady != nullptr)
        m_pCacheReady->Wait();
}

void MxProcessImpl::CacheFrameThread()
{
    // Each pass fills every empty cache it is responsible for, and the thread sleeps only after a
    // pass that built nothing. A collection taken while it was building is therefore replaced
    // without a new request, and a request made during a pass stays set until the wait.
    for (;;)
    {
        if (m_pCacheStop->WaitTimeout(0) == NURVO_OK)
            return;
        bool built = false;
        {
            CritSecAutoLock lock(m_pCacheLock);
            for (int i = 0; i < m_NumInputs; i++)
            {
                MxPreProcData& d = m_PreData[i];
                // Walks the buffer types by value, so the enumerators from input to output must
                // stay consecutive.
                for (int k = MX_FRAMEBUF_INPUT; k <= MX_FRAMEBUF_OUTPUT; k++)
                {
                    const auto kind = static_cast<MxFrameBufType>(k);
                    // Types this input does not use are left out. An input-only one gets no
                    // input-output collections, and one whose buffers are input-output gets no
                    // plain input collections. Output collections are built for every input.
                    if ((kind == MX_FRAMEBUF_INPUT_OUTPUT && d.m_InputOnly) ||
                        (kind == MX_FRAMEBUF_INPUT && d.m_BufType == MX_FRAMEBUF_INPUT_OUTPUT))
                        continue;
                    if (d.m_Cache.IsEmpty(kind))
                    {
                        d.m_Cache.Build(this, kind);
                        built = true;
                    }
                }
            }
            for (int r = 0; r < m_NumRows; r++)
            {
                MxProcessImplRowData& row = m_Rows[r];
                // Only a row without an input but with an output DMA draws on its own cache; a row
                // with an input is served by that input's cache above.
                if (row.m_InputIdx >= 0 || row.m_OutpDmaIdx.empty() || !row.m_Cache.IsEmpty(MX_FRAMEBUF_OUTPUT))
                    continue;
                row.m_Cache.Build(this, MX_FRAMEBUF_OUTPUT);
                built = true;
            }
        }
        m_pCacheReady->Set();
        if (!built)
            m_pCacheRequest->Wait();
    }
}

//-----------------------------------------------------------------------------
// Thread

void MxProcessImpl::ComputeRefClkOffsets()
{
    // The offset turns a time of the input's card into the clock source's time. If the source
    // reads 1,000,000 while the card reads 400,000, the offset is 600,000, and an interrupt
    // stamped 410,000 becomes 1,010,000. The frame clock repeats this whenever the frame number is
    // a multiple of 100, so that drift between cards does not add up. A clock output takes
    // precedence over a clock input.
    IKyHal* sourceHal = nullptr;
    if (m_ClockOutput >= 0)
        sourceHal = m_OutpDmas[m_ClockOutput]->RefClkHal();
    else if (m_ClockInput >= 0)
        sourceHal = m_PreProcs[m_ClockInput]->RefClkHal();
    for (int i = 0; i < m_NumInputs; i++)
    {
        // An input of the clock source's card reads the same counter: two
        // reads one after the other would only measure the time between
        // them, and put the input's interrupts before a clock they share.
        if (sourceHal != nullptr && m_PreProcs[i]->RefClkHal() == sourceHal)
        {
            m_PreData[i].m_RefClkOffset = 0;
            continue;
        }
        uint64_t count = 0;
        // The two counters are read back to back, because the time between the reads goes straight
        // into the offset. If the card's read fails, the previous offset stays in force.
        const int64_t source = ReadRefClk();
        if (m_PreProcs[i]->GetRefClkCnt(count) < 4096)
            m_PreData[i].m_RefClkOffset = source - static_cast<int64_t>(count);
    }
}

void MxProcessImpl::InitControlState()
{
    ComputeRefClkOffsets();
    for (int i = 0; i < m_NumInputs; i++)
    {
        MxPreProcData& d = m_PreData[i];
        d.m_NextFrameNo = 0;
        // No frame has been received yet, so the input starts out resyncing, and -1 marks both
        // times below as not set.
        d.m_Resync = true;
        d.m_NumberedTime = -1;
        d.m_ArmTime = -1;
        SetNextInputFrameBufIdx(d);
        MX_CONTROL_LOG(4, "[%d] Initial in-frame (%lld:%d)", i, static_cast<long long>(d.m_NextFrameNo),
                       d.m_NextBufIdx);
        m_PreProcs[i]->SetNextInputFrame(d.m_NextBufIdx);
    }
    // Rows without an input have no interrupts to number their frames; OnProcZodClockInputs takes
    // the numbers from this counter, one per clock.
    for (int j = 0; j < m_NumEncoders; j++)
        m_PostData[j].m_FrameCounter = m_FirstFrame;
}

void MxProcessImpl::ControlThread()
{
    m_FirstFrame = 0;
    // Starting at minus the delay gives the pipeline its lead. With a delay of 4 the reference
    // frame starts at -4, so input frame 0 is first due at the next clock (-3 + 4 = 1, and 0 is
    // below 1), and the reference reaches 0, the first frame, after four clocks.
    m_RefFrame = -m_EndToEndDelay;
    std::vector<ProcMsg> pending;
    // Without the cache thread no frame can be had: straight to shutdown.
    bool stop = !StartCacheThread();
    if (!stop)
    {
        // The first pass must be over before any frame is needed.
        m_pCacheReady->Wait();
        InitControlState();
        // What was queued during start-up counts only for the state of the inputs, where the last
        // message wins, and for a stop. Clocks and interrupt times are dropped here, so an old one
        // cannot become the first clock.
        std::vector<ProcMsg> queued;
        {
            CritSecAutoLock lock(m_pMsgLock);
            queued.swap(m_Msgs);
        }
        for (const ProcMsg& msg : queued)
        {
            const bool input = msg.m_Index >= 0 && msg.m_Index < m_NumInputs;
            if (msg.m_Type == PROCMSG_INP_NO_SIGNAL && input)
                m_PreData[msg.m_Index].m_State = MX_INPUT_NO_SIGNAL;
            else if (msg.m_Type == PROCMSG_INP_WRONG_VIDSTD && input)
                m_PreData[msg.m_Index].m_State = MX_INPUT_WRONG_VIDSTD;
            else if (msg.m_Type == PROCMSG_INP_INTERRUPT && input)
                m_PreData[msg.m_Index].m_State = MX_INPUT_RUNNING;
            else if (msg.m_Type == PROCMSG_STOP)
                stop = true;
        }
        m_ClockSeen = false;

        MX_CONTROL_LOG(4, "Wait for ZOD clock event");
        const int64_t t0 = ReadRefClk();
        // The first clock only sets the clock time; it does not advance the reference frame. It
        // comes from a clock message, from an interrupt of the clock input, or, after 100 ms of
        // silence, from the current counter.
        while (!stop && !m_ClockSeen)
        {
            if (m_pMsgEvent != nullptr)
                m_pMsgEvent->WaitTimeout(FirstClockWaitMs);
            bool empty = false;
            // Messages are taken one at a time rather than by a swap, so those behind the first
            // clock stay queued for the main loop.
            while (!stop && !m_ClockSeen)
            {
                ProcMsg msg;
                {
                    CritSecAutoLock lock(m_pMsgLock);
                    empty = m_Msgs.empty();
                    if (empty)
                        break;
                    msg = m_Msgs.front();
                    m_Msgs.erase(m_Msgs.begin());
                }
                const bool input = msg.m_Index >= 0 && msg.m_Index < m_NumInputs;
                switch (msg.m_Type)
                {
                case PROCMSG_INP_INTERRUPT:
                    if (!input)
                        break;
                    m_PreData[msg.m_Index].m_State = MX_INPUT_RUNNING;
                    if (msg.m_Index == m_ClockInput)
                    {
                        // Interrupts carry the card's own count, so it is converted before it
                        // serves as clock time.
                        m_ZodTime = msg.m_Time + m_PreData[msg.m_Index].m_RefClkOffset;
                        m_ClockSeen = true;
                    }
                    break;
                case PROCMSG_INP_NO_SIGNAL:
                    if (input)
                        m_PreData[msg.m_Index].m_State = MX_INPUT_NO_SIGNAL;
                    break;
                case PROCMSG_INP_WRONG_VIDSTD:
                    if (input)
                        m_PreData[msg.m_Index].m_State = MX_INPUT_WRONG_VIDSTD;
                    break;
                case PROCMSG_CLOCK:
                    m_ZodTime = msg.m_Time;
                    m_ClockSeen = true;
                    break;
                case PROCMSG_STOP:
                    stop = true;
                    break;
                default:
                    break;      // completions before the first clock
                }
            }
            // Nothing has given a clock in time, for example because the clock input has no
            // signal. The engine starts on its own time; without a clock output, MaybeFakeZodClock
            // then keeps it going.
            if (!stop && !m_ClockSeen && empty && ReadRefClk() - t0 > ClockWaitTicks)
            {
                m_ZodTime = ReadRefClk();
                m_ClockSeen = true;
            }
        }
    }
    MX_CONTROL_LOG(4, "Start main message loop");
    std::vector<ProcMsg> local;
    // Messages are swapped out in batches and handled outside the lock, so a stage thread posting
    // a message waits only for the swap. The first round has an empty batch and goes straight to
    // the idle work.
    while (!stop)
    {
        for (size_t k = 0; k < local.size(); k++)
        {
            if (local[k].m_Type == PROCMSG_STOP)
            {
                stop = true;
                // Messages behind the stop are not dispatched, as that could start new work, but
                // their completions still hold frames and buffers that Shutdown must give back.
                pending.assign(local.begin() + static_cast<std::ptrdiff_t>(k) + 1, local.end());
                break;
            }
            Dispatch(local[k]);
        }
        if (stop)
            break;
        local.clear();
        // Runs after every batch, also when more messages are already waiting.
        HandleIdle();
        {
            CritSecAutoLock lock(m_pMsgLock);
            local.swap(m_Msgs);
        }
        if (!local.empty())
            continue;
        if (m_pMsgEvent != nullptr)
        {
            // While a clock's inputs are outstanding, poll every millisecond for their due time.
            // Without a clock output, wake at least every 10 ms to notice a silent clock; a
            // made-up clock shortens this to 1 ms, since its inputs are now outstanding. With a
            // clock output the next message is enough to wake the thread.
            if (m_ClockSeen)
                m_pMsgEvent->WaitTimeout(1);
            else if (m_ClockOutput < 0)
                m_pMsgEvent->WaitTimeout(MaybeFakeZodClock() ? 1 : 10);
            else
                m_pMsgEvent->Wait();
        }
        CritSecAutoLock lock(m_pMsgLock);
        local.swap(m_Msgs);
    }
    Shutdown(pending);
}

void MxProcessImpl::HandleIdle()
{
    // The delay lets an input whose interrupt comes shortly after the clock deliver its frame
    // before a repetition takes its place. With 10 ms, or 540,000 counts, a clock at 1,000,000 is
    // handled from 1,540,000 on. OnProcZodClockInputs clears m_ClockSeen, so this happens once per
    // clock.
    if (m_ClockSeen && ReadRefClk() - m_ZodTime >= m_InputHandlingTime)
        OnProcZodClockInputs();
}

// Taken by value because the time of an interrupt is rewritten to the clock source's time. A
// change of signal state makes no frame by itself; the state is used when the next clock finds a
// frame missing.
void MxProcessImpl::Dispatch(ProcMsg msg)
{
    const bool input = msg.m_Index >= 0 && msg.m_Index < m_NumInputs;
    switch (msg.m_Type)
    {
    case PROCMSG_INP_INTERRUPT:
        if (!input)
            break;
        msg.m_Time += m_PreData[msg.m_Index].m_RefClkOffset;
        // The clock goes first, so the reference frame and clock time are already advanced when
        // the same interrupt numbers its input frame.
        if (msg.m_Index == m_ClockInput)
            OnProcMsgZodClock(msg);
        OnProcMsgInpInt(msg);
        break;
    case PROCMSG_INP_NO_SIGNAL:
        if (input)
            m_PreData[msg.m_Index].m_State = MX_INPUT_NO_SIGNAL;
        break;
    case PROCMSG_INP_WRONG_VIDSTD:
        if (input)
            m_PreData[msg.m_Index].m_State = MX_INPUT_WRONG_VIDSTD;
        break;
    case PROCMSG_INP_DMA_DONE:
        OnProcMsgInpDmaDone(msg);
        break;
    case PROCMSG_DECODE_DONE:
        OnProcMsgInpDecodeDone(msg);
        break;
    case PROCMSG_CB_DONE:
        OnProcMsgCbDone(msg);
        break;
    case PROCMSG_ENCODE_DONE:
        OnProcMsgOutpEncodeDone(msg);
        break;
    case PROCMSG_OUTP_DMA_DONE:
        OnProcMsgOutpDmaDone(msg);
        break;
    case PROCMSG_CLOCK:
        OnProcMsgZodClock(msg);
        break;
    default:
        MX_CONTROL_LOG(1, "Unknown message type: %d", msg.m_Type);
        break;
    }
}

//-----------------------------------------------------------------------------
// Shutdown

void MxProcessImpl::Shutdown(std::vector<ProcMsg>& pending)
{
    // 1: the stages stop; their workers finish or abandon what they hold and
    // post its completion.
    for (int i = 0; i < m_NumInputs; i++)
    {
        // All stages are cancelled before the first one is stopped, so that they wind down side by
        // side instead of each Stop waiting for a full piece of work.
        m_PreProcs[i]->CancelDma();
        m_PreProcs[i]->CancelDecode();
    }
    for (int j = 0; j < m_NumEncoders; j++)
        m_PostProcs[j]->CancelEncode();
    for (int o = 0; o < m_NumOutpDmas; o++)
        m_OutpDmas[o]->CancelDma();
    for (int p = 0; p < m_NumPhases; p++)
        m_UserProcess.CancelCallbacks(p);
    for (int i = 0; i < m_NumInputs; i++)
        m_PreProcs[i]->Stop();
    for (int j = 0; j < m_NumEncoders; j++)
        m_PostProcs[j]->Stop();
    for (int o = 0; o < m_NumOutpDmas; o++)
        m_OutpDmas[o]->Stop();
    m_UserProcess.Stop();

    // 2: the completions, without new work.
    {
        CritSecAutoLock lock(m_pMsgLock);
        // Appended behind the messages that followed the stop, which keeps the order of posting.
        // This must come after the stops above, or late completions would be missed.
        pending.insert(pending.end(), m_Msgs.begin(), m_Msgs.end());
        m_Msgs.clear();
    }
    for (const ProcMsg& msg : pending)
    {
        const int x = msg.m_Index;
        switch (msg.m_Type)
        {
        case PROCMSG_INP_DMA_DONE:
            if (x >= 0 && x < m_NumInputs)
            {
                MxPreProcData& d = m_PreData[x];
                // Marked as kept rather than free; step 5 looks for this state at the head of the
                // hardware queue and frees the buffer there.
                SetBufState(d.m_BufIdxUsed, d.m_DmaBufIdx, MX_BUF_INP_KEPT);
                d.m_DmaBusy = false;
                ReleaseFrames(d.m_DmaFrames);
                ClearLastInpDmaBuf(d);
            }
            break;
        case PROCMSG_DECODE_DONE:
            if (x >= 0 && x < m_NumInputs)
            {
                ReleaseFrames(m_PreData[x].m_DecodeFrames);
                m_PreData[x].m_DecodeBusy = false;
            }
            break;
        case PROCMSG_CB_DONE:
            if (x >= 0 && x < MaxPhases)
            {
                m_UserData.m_Busy[x] = false;
                // Every reference is cleared once released, because step 4 walks the same rows
                // again for phases whose completion never came and would otherwise release the
                // frames twice.
                for (KyMxRowData& row : m_UserData.m_Data[x].m_Rows)
                {
                    for (KyMxFrame* h : row.m_Hist)
                        static_cast<MxFrameImpl*>(h)->Release();
                    row.m_Hist.clear();
                    if (row.m_CurFrame != nullptr)
                        static_cast<MxFrameImpl*>(row.m_CurFrame)->Release();
                    row.m_CurFrame = nullptr;
                }
            }
            break;
        case PROCMSG_ENCODE_DONE:
            if (x >= 0 && x < m_NumEncoders && m_PostData[x].m_Frame != nullptr)
            {
                m_PostData[x].m_Frame->Release();
                m_PostData[x].m_Frame = nullptr;
                m_PostData[x].m_Busy = false;
            }
            break;
        case PROCMSG_OUTP_DMA_DONE:
            if (x >= 0 && x < m_NumOutpDmas)
            {
                MxOutpDmaData& d = m_OutpData[x];
                // The picture will not be played any more, so its buffer goes straight back to
                // free instead of joining the ready queue.
                SetBufState(d.m_BufIdxUsed, d.m_DmaBufIdx, MX_BUF_FREE);
                if (d.m_Frame != nullptr)
                    d.m_Frame->Release();
                d.m_Frame = nullptr;
                d.m_DmaBufIdx = -1;
                d.m_Busy = false;
            }
            break;
        default:
            break;
        }
    }
    pending.clear();

    // 3: the cache thread ends.
    if (m_pCacheThread != nullptr)
    {
        // Only the thread ends here, again with Stop set before Request. The lock and events stay
        // until step 6, because the caches still point to the lock while the frames below are
        // released.
        m_pCacheStop->Set();
        m_pCacheRequest->Set();
        m_pCacheThread->WaitFinished();
        MxCloseAndDelete(m_pCacheThread);
    }

    // 4: every frame still queued; a frame held by work whose completion
    // never came is released too, so that no collection stays in use.
    for (int r = 0; r < MaxRows; r++)
    {
        // This and the next loops run over the full arrays, not just the configured counts; unused
        // entries are simply empty.
        for (MxFrameImpl* f : m_UserData.m_CbQueues[r])
            f->Release();
        m_UserData.m_CbQueues[r].clear();
        for (MxFrameImpl* f : m_UserData.m_Hist[r])
            f->Release();
        m_UserData.m_Hist[r].clear();
    }
    for (int j = 0; j < MaxStages; j++)
    {
        MxPostProcData& d = m_PostData[j];
        for (MxFrameImpl* f : d.m_Queue)
            f->Release();
        d.m_Queue.clear();
        if (d.m_Frame != nullptr)
            d.m_Frame->Release();
        d.m_Frame = nullptr;
        d.m_Busy = false;
    }
    for (int o = 0; o < MaxStages; o++)
    {
        MxOutpDmaData& d = m_OutpData[o];
        for (MxFrameImpl* f : d.m_Queue)
            f->Release();
        d.m_Queue.clear();
        for (const HwFrameBuf& b : d.m_Ready)
            SetBufState(d.m_BufIdxUsed, b.m_BufIdx, MX_BUF_FREE);
        d.m_Ready.clear();
        // A frame still set here means that the DMA's completion never arrived, so its buffer is
        // freed along with it. After a handled completion the frame is null and the index -1.
        if (d.m_Frame != nullptr)
        {
            d.m_Frame->Release();
            SetBufState(d.m_BufIdxUsed, d.m_DmaBufIdx, MX_BUF_FREE);
        }
        d.m_Frame = nullptr;
        d.m_DmaBufIdx = -1;
        d.m_Busy = false;
    }
    for (int p = 0; p < MaxPhases; p++)
        for (KyMxRowData& row : m_UserData.m_Data[p].m_Rows)
        {
            for (KyMxFrame* h : row.m_Hist)
                static_cast<MxFrameImpl*>(h)->Release();
            row.m_Hist.clear();
            if (row.m_CurFrame != nullptr)
                static_cast<MxFrameImpl*>(row.m_CurFrame)->Release();
            row.m_CurFrame = nullptr;
        }

    // 5: input buffers.
    for (int i = 0; i < m_NumInputs; i++)
    {
        MxPreProcData& d = m_PreData[i];
        ReleaseFrames(d.m_DmaFrames);
        ReleaseFrames(d.m_DecodeFrames);
        for (std::vector<MxFrameImpl*>& frames : d.m_DecodeQueue)
            ReleaseFrames(frames);
        d.m_DecodeQueue.clear();
        d.m_DmaBusy = false;
        d.m_DecodeBusy = false;
        // After the last DMA the head of the queue may still hold a kept buffer. Only that state
        // is freed; an armed buffer is left as it is.
        if (!d.m_HwQueue.empty())
        {
            const int b = d.m_HwQueue.front().m_BufIdx;
            if (b >= 0 && static_cast<size_t>(b) < d.m_BufIdxUsed.size() && d.m_BufIdxUsed[b] == MX_BUF_INP_KEPT)
                SetBufState(d.m_BufIdxUsed, b, MX_BUF_FREE);
        }
        // A check for the log only: by now each buffer should be free, armed or ready for output.
        // One in another state gets the whole table printed, so it can be seen next to its
        // neighbours; nothing is corrected.
        bool odd = false;
        for (int32_t s : d.m_BufIdxUsed)
            odd = odd || (s != MX_BUF_FREE && s != MX_BUF_ARMED && s != MX_BUF_OUTP_READY);
        if (odd)
            for (size_t b = 0; b < d.m_BufIdxUsed.size(); b++)
                MX_CONTROL_LOG(1, "m_pBufIdxUsed[%d] => %d", static_cast<int>(b), d.m_BufIdxUsed[b]);
    }

    // 6: the cache lock and events.
    StopCacheThread();
}

} // namespace Zod1_0
