/*
 * Keeps ready-made frame collections on a free list behind one lock, so that a frame time takes
 * one without building it. Init fills the list from m_Rows and m_VidStdProps, which therefore have
 * to be set first. GetFree takes a collection off the list, and its last release brings it back
 * through Free. Collections hold a plain pointer to the cache, so they must all be back before it
 * is destroyed.
 */
#include "MatrixMemoryless/MxFrameCollCache.h"

#include <new>

MxFrameCollCache::MxFrameCollCache() : m_Lock(Xp::Instance()->NewCritSec())
{
    if (m_Lock != nullptr)
        m_Lock->Init();
}

MxFrameCollCache::~MxFrameCollCache()
{
    // Has to come before the lock is deleted, since ClearCache takes it.
    Reset();
    if (m_Lock != nullptr)
    {
        m_Lock->Close();
        delete m_Lock;
    }
}

NURVO_RESULT MxFrameCollCache::Init(int numType0, int numType1)
{
    if (numType0 < 0 || numType1 < 0)
        return NURVO_E_INVALID_ARG;
    // The same thread takes this lock again in ClearCache and, through the last release of each
    // collection, in Free, so it must be re-entrant.
    CritSecAutoLock lock(m_Lock);
    ClearCache();
    m_NumCollections = numType0 + numType1;
    m_FreeList.reserve(static_cast<size_t>(m_NumCollections));
    for (int k = 0; k < m_NumCollections; k++)
    {
        MxFrameCollection* collection = CreateCollection(0, KY_FRMSTATUS_OK);
        if (collection == nullptr)
            return NURVO_E_OUT_OF_MEM;
        // A collection whose frames lack their buffers is of no use.
        if (collection->SetUpResult() >= 4096)
        {
            delete collection;
            return NURVO_E_OUT_OF_MEM;
        }
        // Init(3, 2) makes k = 0 to 2 regular and k = 3 and 4 pre-initialised. Both kinds share
        // one free list, so the type must be set before the release below.
        const MxFrameType type = k < numType0 ? MX_FRAMETYPE_REGULAR : MX_FRAMETYPE_PREINIT;
        collection->SetType(type);
        for (IMxFrame* f : collection->Frames())
        {
            MxFrame* frame = static_cast<MxFrame*>(f);
            if (type == MX_FRAMETYPE_PREINIT)
            {
                MxFrame::EncData* enc = frame->Enc();
                if (enc != nullptr && enc->m_RawSdiBuf != nullptr)
                    frame->m_RawData.InitBuf(KY_MXPATTERN_BLACK, frame->m_VidStdProps.m_VidStd,
                                             frame->m_VidStdProps.m_LinkStd);
                else if (enc != nullptr)
                    for (int field = 0; field < 2; field++)
                        if (enc->m_VideoBuf[field] != nullptr && enc->m_VideoBuf[field]->m_pVideo != nullptr)
                            enc->m_VideoBuf[field]->m_pVideo->InitBuf(KY_MXPATTERN_BLACK);
            }
            // The last release puts the collection on the free list.
            frame->Release();
        }
    }
    return NURVO_OK;
}

MxFrameCollection* MxFrameCollCache::CreateCollection(int64_t frameNo, KyMxFrameStatus status)
{
    MxFrameCollection* collection = new (std::nothrow) MxFrameCollection(this, m_Rows, m_VidStdProps);
    if (collection != nullptr)
        collection->Init(frameNo, status);
    return collection;
}

IMxFrameCollection* MxFrameCollCache::GetFree(int64_t frameNo, KyMxFrameStatus status, MxFrameType type)
{
    CritSecAutoLock lock(m_Lock);
    for (auto it = m_FreeList.begin(); it != m_FreeList.end(); ++it)
    {
        MxFrameCollection* collection = static_cast<MxFrameCollection*>(*it);
        if (collection->GetType() != type)
            continue;
        // Free appends at the back, so the collection of this type that has been free longest goes
        // first. The erase invalidates the iterator, which is why the loop ends here.
        m_FreeList.erase(it);
        collection->Init(frameNo, status);
        return collection;
    }
    return nullptr;
}

void MxFrameCollCache::Free(IMxFrameCollection* collection)
{
    CritSecAutoLock lock(m_Lock);
    m_FreeList.push_back(collection);
}

int MxFrameCollCache::Size()
{
    CritSecAutoLock lock(m_Lock);
    return static_cast<int>(m_FreeList.size());
}

void MxFrameCollCache::ClearCache()
{
    CritSecAutoLock lock(m_Lock);
    // Collections in use are not on the list, so they survive this and join it at their last
    // release.
    for (IMxFrameCollection* collection : m_FreeList)
        delete collection;
    m_FreeList.clear();
}

void MxFrameCollCache::Reset()
{
    for (MxFrameCollection::RowAllocData& row : m_Rows)
        if (row.m_RowConfig != nullptr)
            row.m_RowConfig->Release();
    m_Rows.clear();
    ClearCache();
    m_NumCollections = 0;
}
