// Frames and caches of the memoryless engine for the tests: row
// configurations of a standard and a cache over one row.
#ifndef NURVO_MATRIXMEMORYLESS_TESTS_MXMEMLESSTESTRIG_H
#define NURVO_MATRIXMEMORYLESS_TESTS_MXMEMLESSTESTRIG_H

#include "MatrixMemoryless/MxFrameCollCache.h"

#include <memory>

inline KyVideoStandard MemlessStd(int code)
{
    KyVideoStandard s;
    s.m_VidStd = code;
    return s;
}

// A cache over one row of that configuration and standard, its collections
// made.
inline std::unique_ptr<MxFrameCollCache> MemlessCache(const KyMxRowConfig& config, int code, int linkStd,
                                                      int numRegular, int numPreInit, int row = 0)
{
    std::unique_ptr<MxFrameCollCache> cache(new MxFrameCollCache());
    MxFrameCollection::RowAllocData entry;
    entry.m_RowConfig = new MxRowConfig(config);
    entry.m_Row = row;
    cache->m_Rows.push_back(entry);
    cache->m_VidStdProps = MxVidStdPropsSdi(MemlessStd(code), linkStd);
    cache->Init(numRegular, numPreInit);
    return cache;
}

// Video in V210, 16 audio channels, ANC packets inserted.
inline KyMxRowConfig MemlessFullRow()
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_VideoEnable = true;
    c.m_Video.m_PixelFormat = KY_PXFMT_V210;
    c.m_AudioEnable = true;
    c.m_AudioDefault.m_Enable = true;
    c.m_AuxDataEnable = true;
    c.m_AuxData.m_Sdi.m_AncPackets.m_Enable = true;
    c.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = KY_MXOUTMODE_ENCODE;
    return c;
}

#endif // NURVO_MATRIXMEMORYLESS_TESTS_MXMEMLESSTESTRIG_H
