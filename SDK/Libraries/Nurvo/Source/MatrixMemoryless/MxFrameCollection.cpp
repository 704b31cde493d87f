/*
 * Builds one frame per row and counts references for the whole group. Init sets the count to the
 * number of frames, and the release that brings it to 0 hands the collection to its cache, which
 * gives it out again through Init. Frames and buffers are set up once, in the constructor, whose
 * result the cache checks.
 */
#include "MatrixMemoryless/MxFrameCollection.h"

#include "MatrixMemoryless/MxFrameCollCache.h"
#include "Xp/XpUtil.h"

MxFrameCollection::MxFrameCollection(MxFrameCollCache* cache, const std::vector<RowAllocData>& rows,
                                     const MxVidStdPropsSdi& props)
    : m_Cache(cache)
{
    // Without memory for a part, the frames made so far go with the
    // exception.
    try
    {
        // With the room reserved, push_back cannot throw and lose a frame that is not yet in the
        // list.
        m_Frames.reserve(rows.size());
        for (const RowAllocData& row : rows)
        {
            MxFrame* frame = new MxFrame(this, row.m_Row, props);
            if (row.m_RowConfig != nullptr)
                row.m_RowConfig->AddRef();
            frame->m_RowConfig = row.m_RowConfig;
            m_Frames.push_back(frame);
        }
        m_SetUpResult = MxFrame::Init(m_Frames, MX_FRAMEBUF_DEFAULT);
    }
    catch (...)
    {
        // The destructor does not run when the constructor throws.
        for (IMxFrame* frame : m_Frames)
            delete frame;
        throw;
    }
}

MxFrameCollection::~MxFrameCollection()
{
    for (IMxFrame* frame : m_Frames)
        delete frame;
}

void* MxFrameCollection::AllocDataBuffer(int size, int alignment)
{
    // Committed before the engine runs (zeroed, every page mapped for
    // writing), so that the frame path takes no page faults.
    return m_DataBuffers.Alloc(size, alignment);
}

std::vector<int> MxFrameCollection::DataBufferSizes() const
{
    std::vector<int> sizes;
    for (size_t i = 0; i < m_DataBuffers.Count(); i++)
        sizes.push_back(static_cast<int>(m_DataBuffers.Size(i)));
    return sizes;
}

int64_t MxFrameCollection::AddRef()
{
    return XpUtil::AtomicIncrement(&m_RefCount);
}

NURVO_RESULT MxFrameCollection::Init(int64_t frameNo, KyMxFrameStatus status)
{
    // Overwrites the count, so no reference may be outstanding. With 3 rows it starts at 3, and
    // the third release returns the collection.
    XpUtil::AtomicSet(&m_RefCount, static_cast<int64_t>(m_Frames.size()));
    m_InUse = true;
    for (IMxFrame* frame : m_Frames)
    {
        if (status != KY_FRMSTATUS_OK)
            frame->MarkAsInvalid(status);
        else
            frame->MarkAsValid(KY_FRMSTATUS_OK);
        frame->m_FrameNo = frameNo;
        frame->Clear();
    }
    return NURVO_OK;
}

int64_t MxFrameCollection::Release()
{
    const int64_t count = XpUtil::AtomicDecrement(&m_RefCount);
    if (count == 0)
    {
        // Cleared before Free: from then on another thread may take the collection and set the
        // flag again, so no member is touched afterwards.
        m_InUse = false;
        if (m_Cache != nullptr)
            m_Cache->Free(this);
    }
    return count;
}

int64_t MxFrameCollection::ReferenceCount() const
{
    // Exchanging 0 for 0 never changes the count; it only reads it atomically.
    return XpUtil::AtomicCompareExchange(const_cast<int64_t*>(&m_RefCount), 0, 0);
}

MxFrameType MxFrameCollection::GetType() const
{
    return m_Frames.empty() ? MX_FRAMETYPE_REGULAR : Frame(0)->m_FrameType;
}

void MxFrameCollection::SetType(MxFrameType type)
{
    for (size_t i = 0; i < m_Frames.size(); i++)
        Frame(i)->m_FrameType = type;
}
