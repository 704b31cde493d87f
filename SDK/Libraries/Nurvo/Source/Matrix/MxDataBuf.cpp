/*
 * Keeps the state of one frame buffer as it goes from empty through described to having memory,
 * and records who uses it. A derived class calls Described once it knows its layout; Alloc or
 * SetBuf then passes memory to its OnNewBuf, and the state advances only if that succeeds. Access
 * requests are a separate list that does not depend on the state.
 */
#include "Matrix/MxDataBuf.h"

#include "Matrix/MxUtility.h"

MxDataBuf::MxDataBuf(MxDataBufType type) : m_Type(type) {}

NURVO_RESULT MxDataBuf::SetBuf(unsigned char* memory, int size)
{
    const NURVO_RESULT result = OnNewBuf(memory, size);
    if (result != NURVO_OK)
        return result;
    if (memory != nullptr && size > 0)
        m_State = STATE_MEMORY;
    return NURVO_OK;
}

NURVO_RESULT MxDataBuf::Alloc(IMxFrame* frame, int size, int alignment)
{
    // Memory is asked for only when it can be attached.
    if (m_State != STATE_DESCRIBED)
        return NURVO_E_NOT_INITIALIZED;
    if (frame == nullptr || size < 0)
        return NURVO_E_INVALID_ARG;
    // The rounded size is both requested and attached: 100 bytes at alignment 32 become 128.
    const int bytes = MxUtility::ToStride(size, alignment);
    unsigned char* memory = static_cast<unsigned char*>(frame->AllocDataBuffer(bytes, alignment));
    if (memory == nullptr)
        return NURVO_E_OUT_OF_MEM;
    return SetBuf(memory, bytes);
}

NURVO_RESULT MxDataBuf::AllocMinSize(IMxFrame* frame)
{
    return Alloc(frame, m_MinSize, m_Alignment);
}

NURVO_RESULT MxDataBuf::SetBufExternal()
{
    // OnNewBuf is not called, so no layout is computed here.
    m_State = STATE_MEMORY;
    return NURVO_OK;
}

int MxDataBuf::GetMinAllocSize() const
{
    return m_State == STATE_EMPTY ? -1 : m_MinSize;
}

void MxDataBuf::Described(int minSize)
{
    m_MinSize = minSize;
    m_State = STATE_DESCRIBED;
}

int MxDataBuf::LinesSize(int stride, int numLines, KyMxPixelFormat format, int plane, int pixels) const
{
    // Without a stride numLines is ignored, so pixels must already cover all the lines. With one,
    // 3 lines of 1000 bytes give 3000, rounded up to 3008 at alignment 32.
    const int bytes = stride > 0 ? stride * numLines : MxUtility::ToStride(format, plane, pixels, -1);
    return MxUtility::ToStride(bytes > 0 ? bytes : 0, m_Alignment);
}

bool MxDataBuf::ProbeAccess(MxAccessMode mode, int /*startLine*/, int numLines) const
{
    // Only whole-buffer requests conflict; the first lines are not compared.
    if (m_Requests.empty())
        return true;
    const bool allLines = numLines == -1;
    for (const MxAccessRequest& r : m_Requests)
    {
        // Reads never conflict with other reads, just with a takeover.
        if (mode == MX_ACCESS_READ)
        {
            if (r.m_Mode == MX_ACCESS_REUSE && (allLines || r.m_NumLines == -1))
                return false;
        }
        else if (allLines || r.m_NumLines == -1)
            return false;
    }
    return true;
}

bool MxDataBuf::RequestAccess(MxAccessMode mode, int startLine, int numLines)
{
    if (mode == MX_ACCESS_NONE)
        return true;
    if (!ProbeAccess(mode, startLine, numLines))
        return false;
    m_Requests.push_back(MxAccessRequest{startLine, numLines, mode});
    return true;
}
