// A row's pool of frame collections: every collection is made when the
// cache is initialised, taken by frame time while the engine runs and put
// back by its last release.
#ifndef NURVO_MATRIXMEMORYLESS_MXFRAMECOLLCACHE_H
#define NURVO_MATRIXMEMORYLESS_MXFRAMECOLLCACHE_H

#include "MatrixMemoryless/MxFrameCollection.h"
#include "Xp/Xp.h"

#include <vector>

class MxFrameCollCache
{
public:
    MxFrameCollCache();
    virtual ~MxFrameCollCache();
    MxFrameCollCache(const MxFrameCollCache&) = delete;
    MxFrameCollCache& operator=(const MxFrameCollCache&) = delete;

    // Makes numType0 regular and numType1 pre-initialised collections.
    // NURVO_E_OUT_OF_MEM when one cannot be made or set up; the ones made
    // before it stay free.
    NURVO_RESULT Init(int numType0, int numType1);
    // A new collection of the cache's rows, initialised; not pooled.
    MxFrameCollection* CreateCollection(int64_t frameNo, KyMxFrameStatus status);
    // The first free collection of the type, initialised; null without one.
    IMxFrameCollection* GetFree(int64_t frameNo, KyMxFrameStatus status, MxFrameType type);
    void Free(IMxFrameCollection* collection);
    int Size();
    // Deletes the free collections.
    void ClearCache();
    // Drops the rows and the free collections.
    void Reset();
    int NumCollections() const { return m_NumCollections; }

    std::vector<MxFrameCollection::RowAllocData> m_Rows;
    MxVidStdPropsSdi m_VidStdProps;

private:
    IXpCritSec* m_Lock;
    std::vector<IMxFrameCollection*> m_FreeList;
    int m_NumCollections = 0;
};

#endif // NURVO_MATRIXMEMORYLESS_MXFRAMECOLLCACHE_H
