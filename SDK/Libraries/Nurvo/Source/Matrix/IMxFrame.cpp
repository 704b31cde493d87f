/*
 * Gives matrix frames their shared bookkeeping: counting and buffer allocation go to the
 * collection, which the frame does not own, and the validity flags follow the row configuration.
 */
#include "Matrix/IMxFrame.h"

#include "Matrix/MxRowConfig.h"

IMxFrame::IMxFrame(IMxFrameCollection* collection, int row, const KyVideoStandard& vidStd, int linkStd)
    : m_Row(row), m_VidStdProps(vidStd, linkStd), m_pCollection(collection)
{
    m_VidStd = vidStd;
}

IMxFrame::IMxFrame(IMxFrameCollection* collection, int row, const MxVidStdPropsSdi& props)
    : m_Row(row), m_VidStdProps(props), m_pCollection(collection)
{
    m_VidStd = props.IsValid() ? props.m_VidStd : KyVideoStandard();
}

IMxFrame::~IMxFrame()
{
    // The frame gives up one reference on its configuration and on each owned object, so whoever
    // sets them must hand that reference over.
    if (m_RowConfig != nullptr)
        m_RowConfig->Release();
    for (MxRefCountObject* o : m_OwnedData)
        if (o != nullptr)
            o->Release();
}

int64_t IMxFrame::AddRef()
{
    // Without a collection there is no count: all three calls return 0 and nothing is deleted.
    return m_pCollection != nullptr ? m_pCollection->AddRef() : 0;
}

int64_t IMxFrame::Release()
{
    return m_pCollection != nullptr ? m_pCollection->Release() : 0;
}

int64_t IMxFrame::ReferenceCount()
{
    return m_pCollection != nullptr ? m_pCollection->ReferenceCount() : 0;
}

void* IMxFrame::AllocDataBuffer(int size, int alignment)
{
    return m_pCollection != nullptr ? m_pCollection->AllocDataBuffer(size, alignment) : nullptr;
}

void IMxFrame::MarkAsInvalid(KyMxFrameStatus status)
{
    m_RawDataValid = m_VideoValid = m_ExtraVideoValid = m_AudioValid = m_AuxDataValid = false;
    m_Status = status;
}

void IMxFrame::MarkAsValid(KyMxFrameStatus status)
{
    const MxRowConfig* c = m_RowConfig;
    // Without a row configuration every flag ends up false, although the status is still set.
    // Extra video needs both video and weave enabled.
    m_RawDataValid = c != nullptr && c->m_RawDataEnable;
    m_VideoValid = c != nullptr && c->m_VideoEnable;
    m_ExtraVideoValid = c != nullptr && c->m_VideoEnable && c->m_Video.m_Weave;
    m_AudioValid = c != nullptr && c->m_AudioEnable;
    m_AuxDataValid = c != nullptr && c->m_AuxDataEnable;
    m_Status = status;
}
