// Work items of the classic matrix engine's frames. An action is one unit of
// work on one frame's data (a DMA transfer, an initialisation, ancillary
// decode or encode, audio post-processing, a transform ...). Actions are
// built once with their frame collection and run once per frame time; each
// signals its completion through a manual-reset event that the actions
// depending on it wait for, and keeps its result for them.
#ifndef NURVO_MATRIXCLASSIC_MXACTION_H
#define NURVO_MATRIXCLASSIC_MXACTION_H

#include "Matrix/IMxFrame.h"
#include "Matrix/MxDataBuf.h"

#include <atomic>
#include <vector>

class IXpEvent;

namespace Zod1_0 {

class MxFrameImpl;

enum MxActionType : int32_t
{
    MX_ACTION_ANCDEC = 0,
    MX_ACTION_AUDIOPOSTPROC = 1,
    MX_ACTION_ANCENC = 2,
    MX_ACTION_DMA = 3,
    MX_ACTION_TF = 4,
    MX_ACTION_INIT = 5,
    MX_ACTION_SPLIT4K = 6,
    MX_ACTION_COMBINE4K = 7,
    MX_ACTION_SPLIT4KRAW = 8,
    MX_ACTION_COMBINE4KRAW = 9,
    MX_ACTION_WSSDEC = 10,
    MX_ACTION_WSSENC = 11,
    MX_ACTION_LINE21DEC = 12,
    MX_ACTION_LINE21ENC = 13,
};

class MxAction : public MxRefCountObject
{
public:
    explicit MxAction(MxActionType type);
    ~MxAction() override;
    MxAction(const MxAction&) = delete;
    MxAction& operator=(const MxAction&) = delete;

    // Prepares the action for a new frame time: resets the completion event.
    virtual void Clear();
    // Does the work, stores the result and sets the completion event on
    // every path; with inputValid false no work is done.
    virtual NURVO_RESULT Execute(MxFrameImpl* frame, bool inputValid) = 0;

    // Attaches a buffer with a reference, releasing the one before (null
    // detaches).
    void AttachData(MxDataBuf* buffer);
    // Memory of the frame for the attached buffer, unless it has some.
    NURVO_RESULT AllocDataBuf(MxFrameImpl* frame);
    // This action waits for that one (no reference: the lists own actions).
    void AddPrerequisite(MxAction* action);

    // Waits for every prerequisite; true when each completed with a result
    // below 4096.
    bool WaitPrerequisites() const;
    // Blocks until the action has completed in this frame time.
    NURVO_RESULT WaitDone() const;
    // As above, for at most ms milliseconds (NURVO_E_TIMEOUT).
    NURVO_RESULT WaitDone(unsigned ms) const;
    bool IsDone() const;

    MxActionType Type() const { return m_Type; }
    MxDataBuf* Data() const { return m_pData; }
    const std::vector<MxAction*>& Prerequisites() const { return m_Prerequisites; }
    NURVO_RESULT Result() const { return m_Result.load(std::memory_order_acquire); }

protected:
    // Stores the result, then sets the event; answers the result.
    NURVO_RESULT Complete(NURVO_RESULT result);

    MxDataBuf* m_pData = nullptr;
    std::vector<MxAction*> m_Prerequisites;
    IXpEvent* m_pDoneEvent = nullptr;
    std::atomic<NURVO_RESULT> m_Result{NURVO_OK};
    MxActionType m_Type;
};

// One ordered list of a frame part, executed by one worker thread; each
// entry holds one reference.
typedef std::vector<MxAction*> MxActionList;

// What worker thread t does with list t of a frame: every action in order
// (DMA actions excepted, the DMA threads run those), each after its
// prerequisites, with its input marked invalid when one of them failed.
// Answers the first failing code an action answered, else NURVO_OK.
NURVO_RESULT MxRunActionList(MxFrameImpl* frame, const MxActionList& list);
// Clears every action of the lists; releases them with ReleaseActionLists.
void MxClearActionLists(std::vector<MxActionList>& lists);
void MxReleaseActionLists(std::vector<MxActionList>& lists);

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXACTION_H
