// The plane descriptions of a conversion task's script runs, shared by the
// input and output line processors.
#ifndef NURVO_MATRIXMEMORYLESS_MXPXCNVPLANES_H
#define NURVO_MATRIXMEMORYLESS_MXPXCNVPLANES_H

#include "PixelConversion/PxCnvScript.h"
#include "Nurvo.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

// No lines in any plane of either side.
inline void MxClearPxCnvPlanes(PixelConversions::PxCnvInOut& io)
{
    for (int p = 0; p < 3; p++)
    {
        io.m_InPlanes[p].m_NumLines = 0;
        io.m_OutPlanes[p].m_NumLines = 0;
    }
}

// The planes of a frame piece, without lines yet.
inline void MxDescribePxCnvPlanes(PixelConversions::PxPlaneLines* planes, int64_t& numPlanes,
                                  const KyMxFramePieceProps& piece)
{
    numPlanes = std::min<int64_t>(3, piece.NumPlanes());
    for (int p = 0; p < 3; p++)
    {
        planes[p].m_NumLines = 0;
        planes[p].m_NumSymbols = p < numPlanes ? piece.m_Planes[static_cast<size_t>(p)].m_NumSymbols : 0;
        std::fill(std::begin(planes[p].m_Lines), std::end(planes[p].m_Lines), nullptr);
    }
}

#endif // NURVO_MATRIXMEMORYLESS_MXPXCNVPLANES_H
