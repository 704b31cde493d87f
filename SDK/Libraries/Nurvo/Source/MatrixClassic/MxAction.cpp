/*
 * Gives actions their shared bookkeeping: a completion event, a stored result, one referenced
 * buffer and the actions they wait for. In each frame time the events are cleared, then
 * MxRunActionList waits for an action's prerequisites and calls Execute, which is to end in
 * Complete and so wake the dependants. Clearing has to come before any list of the frame runs,
 * since an event still set from the last frame would let dependants start early.
 */
#include "MatrixClassic/MxAction.h"

#include "MatrixClassic/MxFrameImpl.h"
#include "Xp/Xp.h"

namespace Zod1_0 {

MxAction::MxAction(MxActionType type) : m_Type(type)
{
    IXpEvent* event = Xp::Instance()->NewEvent();
    if (event != nullptr && event->Init(true) >= 4096)
    {
        delete event;
        event = nullptr;
    }
    m_pDoneEvent = event;
}

MxAction::~MxAction()
{
    if (m_pData != nullptr)
        m_pData->Release();
    if (m_pDoneEvent != nullptr)
    {
        m_pDoneEvent->Close();
        delete m_pDoneEvent;
    }
}

void MxAction::Clear()
{
    if (m_pDoneEvent != nullptr)
        m_pDoneEvent->Reset();
}

void MxAction::AttachData(MxDataBuf* buffer)
{
    if (buffer == m_pData)
        return;
    // Taking the new reference first keeps the buffer alive even if the old one held the last
    // reference to it.
    if (buffer != nullptr)
        buffer->AddRef();
    if (m_pData != nullptr)
        m_pData->Release();
    m_pData = buffer;
}

NURVO_RESULT MxAction::AllocDataBuf(MxFrameImpl* frame)
{
    if (m_pData == nullptr || m_pData->GetState() == MxDataBuf::STATE_MEMORY)
        return NURVO_OK;
    const NURVO_RESULT result = m_pData->AllocMinSize(frame);
    return result >= 4096 ? result : NURVO_OK;
}

void MxAction::AddPrerequisite(MxAction* action)
{
    if (action != nullptr && action != this)
        m_Prerequisites.push_back(action);
}

NURVO_RESULT MxAction::WaitDone() const
{
    // Without an event (no memory at construction) the action never ran
    // for anyone: a failure, never a wait without end.
    return m_pDoneEvent != nullptr ? m_pDoneEvent->Wait() : NURVO_E_OUT_OF_MEM;
}

NURVO_RESULT MxAction::WaitDone(unsigned ms) const
{
    return m_pDoneEvent != nullptr ? m_pDoneEvent->WaitTimeout(ms) : NURVO_E_OUT_OF_MEM;
}

bool MxAction::IsDone() const
{
    return m_pDoneEvent != nullptr && m_pDoneEvent->WaitTimeout(0) < 4096;
}

bool MxAction::WaitPrerequisites() const
{
    bool valid = true;
    // The loop goes on after a failure, so that no prerequisite is still running when the action
    // starts.
    for (const MxAction* p : m_Prerequisites)
    {
        if (p->WaitDone() >= 4096 || p->Result() >= 4096)
            valid = false;
    }
    return valid;
}

NURVO_RESULT MxAction::Complete(NURVO_RESULT result)
{
    // This order lets a waiter that wakes read the result of this frame.
    m_Result.store(result, std::memory_order_release);
    if (m_pDoneEvent != nullptr)
        m_pDoneEvent->Set();
    return result;
}

NURVO_RESULT MxRunActionList(MxFrameImpl* frame, const MxActionList& list)
{
    NURVO_RESULT first = NURVO_OK;
    for (MxAction* a : list)
    {
        if (a == nullptr || a->Type() == MX_ACTION_DMA)
            continue;
        const bool valid = a->WaitPrerequisites();
        // Execute is called with invalid input too, because it must still set the event that
        // dependants wait for.
        const NURVO_RESULT r = a->Execute(frame, valid);
        if (r >= 4096 && first < 4096)
            first = r;
    }
    return first;
}

void MxClearActionLists(std::vector<MxActionList>& lists)
{
    for (MxActionList& l : lists)
        for (MxAction* a : l)
            a->Clear();
}

void MxReleaseActionLists(std::vector<MxActionList>& lists)
{
    for (MxActionList& l : lists)
    {
        for (MxAction* a : l)
            a->Release();
        l.clear();
    }
}

} // namespace Zod1_0
