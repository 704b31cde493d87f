// One video field (or progressive frame) of a matrix frame: the planes of a
// public video buffer and one line descriptor per line. Two fields can share
// one block of memory, field 2 after field 1 or woven line by line, so that
// the frame can also be seen as one interlaced picture.
#ifndef NURVO_MATRIX_MXDATABUFVIDEO_H
#define NURVO_MATRIX_MXDATABUFVIDEO_H

#include "Matrix/MxDataBuf.h"
#include "Util/MxVidStdPropsSdi.h"

#include <vector>

class MxDataBufVideo : public MxDataBuf
{
public:
    // Over the frame's video buffer, or over one of its own (null).
    MxDataBufVideo(int field, KyMxVideoBuf* video = nullptr, int linkIndex = -1);
    ~MxDataBufVideo() override;

    // The planes of the public buffer's format, width and height, lines
    // 16-byte aligned.
    NURVO_RESULT InitDesc();
    // The configured part of this field of a picture of those properties.
    NURVO_RESULT InitDesc(const KyMxVideoConfig& config, const KyMxVideoProps& props);
    // The lines of a frame-buffer video transfer of a standard.
    NURVO_RESULT InitDesc(const KyFrameBufTrParsVideo& pars, const MxVidStdPropsSdi& props);

    int ComputeSize(const KyMxVideoBuf& video, int plane) const;
    int ComputeSize(const KyMxVideoBuf& video) const;

    // Memory of its own: no longer shared with a field 1.
    NURVO_RESULT AllocMinSize(IMxFrame* frame) override;
    // One block for this field 1 and field2: field 2 after field 1, or with
    // weave the lines of both interleaved.
    NURVO_RESULT AllocMinSize(IMxFrame* frame, MxDataBufVideo& field2, bool weave);

    // Both woven fields as one picture: lines of field 1 and field 2 in
    // turn; an empty buffer when field2 is not woven with this one.
    KyMxVideoBuf ToWeavedView(MxDataBufVideo& field2);
    NURVO_RESULT GetLine(int line, KyMxVideoLine& out) const;
    // Same field, and this buffer's lines lie within the other's.
    bool IsWithinValidArea(const MxDataBufVideo& other) const;

    NURVO_RESULT OnNewBuf(unsigned char* memory, int size) override;
    NURVO_RESULT InitTrParsBufAndSize(KyFrameBufTrPars& pars, bool usedSymbols) override;

    KyMxVideoBuf* m_pVideo;
    int m_LinkIndex;
    int m_ResClass = 2;             // 1 SD, 2 HD, 3 2160 lines
    bool m_Line21 = false;
    bool m_Wss = false;
    std::vector<KyMxVideoLine> m_LineDescs;
    int m_Field;
    MxDataBufVideo* m_pPartner = nullptr;   // field 1 owning the shared memory
    bool m_Woven = false;

private:
    void DropPartner();
    // Plane lines that share one line of the plane (2 for 4:2:0 chroma).
    int LinesPerPlaneLine(int plane) const;
    void BuildLines();

    KyMxVideoBuf* m_pOwnVideo = nullptr;
    // Bytes between the starts of consecutive planes of a woven pair (the
    // larger field's plane); empty: each plane's own size.
    std::vector<int> m_PlaneSpans;
};

#endif // NURVO_MATRIX_MXDATABUFVIDEO_H
