// The one-line video buffers of the WSS and Line 21 coders.
#ifndef NURVO_MATRIXCLASSIC_MXACTIONSDLINE_H
#define NURVO_MATRIXCLASSIC_MXACTIONSDLINE_H

#include "Matrix/MxDataBufVideo.h"

#include <cstdint>

namespace Zod1_0 {

// The first line of a plane of the buffer when it holds at least width
// bytes (and the format is the one asked for); null otherwise.
inline uint8_t* SdLinePlane(MxDataBufVideo* buf, KyMxPixelFormat format, int plane, int& width)
{
    if (buf == nullptr || buf->Type() != MX_DATABUF_VIDEO || buf->m_pVideo == nullptr)
        return nullptr;
    const KyMxVideoBuf& v = *buf->m_pVideo;
    if (v.m_PixelFormat != format || plane >= v.m_NumPlanes)
        return nullptr;
    const KyMxVideoPlaneBuf& p = v.m_Planes[plane];
    width = v.m_Width;
    if (p.m_pBuf == nullptr || width <= 0 || p.m_BufSize < width)
        return nullptr;
    return p.m_pBuf;
}

// Both planes of a YUV422P2_8B line buffer (the encoders' target), each at
// least width bytes; false when the buffer is not one.
inline bool SdLineTarget(MxDataBufVideo* buf, uint8_t*& luma, uint8_t*& chroma, int& width)
{
    int chromaWidth = 0;
    luma = SdLinePlane(buf, KY_PXFMT_YUV422P2_8B, 0, width);
    chroma = SdLinePlane(buf, KY_PXFMT_YUV422P2_8B, 1, chromaWidth);
    return luma != nullptr && chroma != nullptr;
}

// Splits samples into runs on either side of a threshold (at or above is
// high); runs[0] counts the leading low samples (0 when the line starts
// high). runs needs room for count + 1 entries; answers the number of runs.
inline int SplitRuns(const uint8_t* samples, int count, int threshold, int* runs)
{
    int n = 0, len = 0;
    bool high = false;
    for (int i = 0; i < count; i++)
    {
        const bool h = samples[i] >= threshold;
        if (h != high)
        {
            runs[n++] = len;
            high = h;
            len = 0;
        }
        len++;
    }
    runs[n++] = len;
    return n;
}

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXACTIONSDLINE_H
