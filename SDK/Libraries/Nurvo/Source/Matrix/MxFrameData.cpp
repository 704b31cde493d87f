/*
 * Owns the data buffers of one side of a frame: the destructor gives back the reference held on
 * each one, and the line lookups pass requests on to the field buffers.
 */
#include "Matrix/MxFrameData.h"

namespace {

template <typename T>
void ReleaseBuf(T*& buf)
{
    if (buf != nullptr)
        buf->Release();
    // A cleared pointer makes a second call on the same slot do nothing.
    buf = nullptr;
}

} // namespace

MxFrameSideData::~MxFrameSideData()
{
    for (int i = 0; i < 2; i++)
    {
        ReleaseBuf(m_VideoBuf[i]);
        ReleaseBuf(m_WssBufs[i]);
        ReleaseBuf(m_Line21Bufs[i]);
    }
    ReleaseBuf(m_pVbiBuf);
    for (int i = 0; i < 4; i++)
    {
        ReleaseBuf(m_HancBufs[i]);
        ReleaseBuf(m_VancBufs[i]);
    }
    ReleaseBuf(m_RawSdiBuf);
}

NURVO_RESULT MxFrameSideData::GetVideoLine(int field, int line, KyMxVideoLine& out)
{
    if (field < 0 || field > 1 || m_VideoBuf[field] == nullptr)
        return NURVO_E_NOT_FOUND;
    return m_VideoBuf[field]->GetLine(line, out);
}

NURVO_RESULT MxFrameSideData::GetVideoLine(int line, KyMxVideoLine& out)
{
    if (m_VideoBuf[0] == nullptr)
        return NURVO_E_NOT_FOUND;
    const int first = static_cast<int>(m_VideoBuf[0]->m_LineDescs.size());
    if (line < first)
        return GetVideoLine(0, line, out);
    if (m_VideoBuf[1] == nullptr)
        return NURVO_E_NOT_FOUND;
    return GetVideoLine(1, line - first, out);
}
