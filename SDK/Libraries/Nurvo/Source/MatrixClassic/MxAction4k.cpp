// The 4K split and combine actions: an output frame's split cuts its chunk of
// the user's picture, or the whole raw frame, into the link buffers; an input
// frame's combine merges the link buffers into the 4K buffer.
#include "MatrixClassic/MxAction4k.h"

#include "Matrix/MxDataBufRawSdi.h"
#include "Matrix/MxDataBufVideo.h"
#include "Matrix/MxRowConfig.h"
#include "Matrix/MxUtility.h"
#include "MatrixClassic/MxFrameImpl.h"

#include <algorithm>

namespace Zod1_0 {

namespace {

// References the actions hold on their buffers and transforms.
template <class T>
T* Hold(T* p)
{
    if (p != nullptr)
        p->AddRef();
    return p;
}

template <class T>
void Drop(T*& p)
{
    if (p != nullptr)
        p->Release();
    p = nullptr;
}

// Null buffers are not entered, so DropAll and the Run methods can use the entries without a test.
template <class T>
void HoldIn(std::vector<T*>& list, T* p)
{
    if (p != nullptr)
        list.push_back(Hold(p));
}

template <class T>
void DropAll(std::vector<T*>& list)
{
    for (T* p : list)
        p->Release();
    list.clear();
}

// Without a frame or a valid standard the link standard is -1.
int LinkStdOf(const IMxFrame* frame)
{
    return frame != nullptr && frame->m_VidStdProps.IsValid() ? frame->m_VidStdProps.m_LinkStd : -1;
}

// A transform from one buffer into another, sharing the input when it can.
MxActionTf* NewPreTransform(IMxFrame* frame, MxDataBuf* from, MxDataBuf* to)
{
    MxActionTf* tf = new MxActionTf();
    tf->AttachInData(from);
    tf->AttachData(to);
    tf->ComputeTransforms(frame);
    // An exact comparison: a copy joined with another transform does not count as plain. A plain
    // copy can be saved by letting the output use the input's memory, so only the remaining cases
    // allocate a buffer.
    const bool plainCopy = tf->m_Transforms == MxActionTf::MX_TF_COPY;
    if (tf->CanTfThroughPointerMagic() || plainCopy)
    {
        tf->m_PointerMagic = true;
        tf->SetOutputBufFromInput();
    }
    else
        to->AllocMinSize(frame);
    return tf;
}

} // namespace

// firstLine counts picture lines from 1. The chunk is fixed for the life of the action, and the
// source stays referenced until the destructor.
MxActionSplit4k::MxActionSplit4k(MxDataBufVideo* src, int firstLine, int numLines)
    : MxAction(MX_ACTION_SPLIT4K), m_pSrc(Hold(src)), m_FirstLine(firstLine), m_NumLines(numLines)
{
}

MxActionSplit4k::~MxActionSplit4k()
{
    Drop(m_pPreTf);
    Drop(m_pIntermediate);
    DropAll(m_Outputs);
    Drop(m_pSrc);
}

void MxActionSplit4k::AddOutputBuf(MxDataBufVideo* buf) { HoldIn(m_Outputs, buf); }

NURVO_RESULT MxActionSplit4k::ComputeTransforms(IMxFrame* frame)
{
    // The outputs must have been added before this call, as the first one's format decides the
    // conversion. Once m_pPreTf exists a further call is refused, which keeps the references from
    // being overwritten.
    if (m_pSrc == nullptr || m_Outputs.empty() || frame == nullptr || m_pPreTf != nullptr)
        return NURVO_E_INVALID_BUF;
    const int inFmt = m_pSrc->m_pVideo->m_PixelFormat;
    const int outFmt = m_Outputs[0]->m_pVideo->m_PixelFormat;
    const bool twoSi = frame->m_VidStdProps.Is4k_2SI();
    // Chooses whether the chunk is first converted to the links' format or split as it is. Input
    // formats 3 to 6 and 11 to 14 are converted for either division, the others listed only for
    // two-sample interleave. For example, input 7 gives true with Is4k_2SI and false without it,
    // and input 2 is converted only if the links have format 1.
    const bool convert = (inFmt >= 3 && inFmt <= 6) || (inFmt >= 11 && inFmt <= 14)
                         || (twoSi && ((inFmt == 2 && outFmt == 1) || inFmt == 7 || inFmt == 8 || inFmt == 15
                                       || inFmt > 16));
    KyMxVideoConfig config;
    // The intermediate covers just this action's chunk, so actions on other chunks of the same
    // picture work on separate buffers. The second line range stays empty.
    config.m_StartLine1 = m_FirstLine;
    config.m_NumLines1 = m_NumLines;
    config.m_StartLine2 = 1;
    config.m_NumLines2 = 0;
    config.m_Scaling = 1;
    config.m_PixelFormat = KyMxPixelFormat(convert ? outFmt : inFmt);
    // Converted lines get an alignment of 16. Unconverted ones keep the row's own, which matters
    // because NewPreTransform may put the intermediate on the source's memory.
    config.m_LineAlignment = convert ? 16
                             : frame->m_RowConfig != nullptr ? frame->m_RowConfig->m_Video.m_LineAlignment
                                                             : -1;
    m_pIntermediate = new MxDataBufVideo(1);
    const NURVO_RESULT r =
        m_pIntermediate->InitDesc(config, KyMxVideoProps(frame->m_VidStdProps.m_VidStd, config.m_PixelFormat));
    if (r >= 4096)
        return r;
    m_pPreTf = NewPreTransform(frame, m_pSrc, m_pIntermediate);
    return NURVO_OK;
}

NURVO_RESULT MxActionSplit4k::Execute(MxFrameImpl* frame, bool inputValid) { return Run(frame, inputValid); }

NURVO_RESULT MxActionSplit4k::Run(IMxFrame* frame, bool inputValid)
{
    // Failures also leave through Complete, or the actions waiting for this one would never wake.
    if (!inputValid || frame == nullptr)
        return Complete(NURVO_E_INTERNAL);
    if (m_pPreTf == nullptr || m_pIntermediate == nullptr)
        return Complete(NURVO_E_INVALID_BUF);
    // The pre-transform has to finish before the split, which reads only the intermediate. Its
    // failure ends the action before the links are written.
    NURVO_RESULT r = m_pPreTf->Run(frame, true);
    if (r >= 4096)
        return Complete(r);

    const KyMxVideoBuf& iv = *m_pIntermediate->m_pVideo;
    KyPlaneDescs in, out;
    for (int p = 0; p < iv.m_NumPlanes && p < 3; p++)
        in.push_back(MxActionTf::PlaneOf(iv, p));
    // Plane 0 is the only one taken from a link buffer, while the intermediate may have up to
    // three.
    for (MxDataBufVideo* b : m_Outputs)
        out.push_back(MxActionTf::PlaneOf(*b->m_pVideo, 0));

    // The lines of each output that the chunk covers.
    const size_t n = out.size();
    // skip[i] counts the lines dropped at the top of link i and trim[i] those at its bottom, so
    // that the chunk writes only its own lines and leaves the others to the actions of other
    // chunks.
    std::vector<int> skip(n, 0), trim(n, 0);
    auto first = [this](size_t i) { return m_Outputs[i]->m_pVideo->m_Planes[0].m_StartLine; };
    auto lines = [this](size_t i) { return m_Outputs[i]->m_pVideo->m_Planes[0].m_NumLines; };
    const int s = m_FirstLine, c = m_NumLines;
    if (frame->m_VidStdProps.Is4k_SquareDivision())
    {
        const int H = KyMxVideoProps(frame->m_VidStdProps.m_VidStd, iv.m_PixelFormat).m_NumLines;
        const int q = s > H / 2 ? s - H / 2 : s;
        const int sk = std::max(0, q - first(0));
        for (size_t i = 0; i < std::min<size_t>(2, n); i++)
            skip[i] = sk;
        // The last chunk line, again counted within its half, trims the last two outputs. With H =
        // 2160, s = 721, c = 720 and four links of 1080 lines, e is 1440 - 1080 = 360: the upper
        // pair skips 720 lines, the lower pair trims 720, and each link keeps 360.
        int e = s + c - 1;
        if (e > H / 2)
            e -= H / 2;
        if (n >= 2)
        {
            const size_t k = n - 2;
            const int tr = std::max(0, first(k) + lines(k) - 1 - e);
            trim[k] = trim[k + 1] = tr;
        }
    }
    else
    {
        const int sk01 = std::max(0, (s + 1) / 2 - first(0));
        const int tr01 = std::max(0, lines(0) - (c + 1) / 2 - sk01);
        for (size_t i = 0; i < std::min<size_t>(2, n); i++)
            skip[i] = sk01, trim[i] = tr01;
        if (n >= 3)
        {
            const int sk23 = std::max(0, (s + 2) / 2 - first(2));
            const int tr23 = std::max(0, lines(2) - c / 2 - sk23);
            for (size_t i = 2; i < n; i++)
                skip[i] = sk23, trim[i] = tr23;
        }
    }
    const KyMxPixelFormat outFmt = m_Outputs[0]->m_pVideo->m_PixelFormat;
    for (size_t i = 0; i < n; i++)
    {
        // A stride of -1 gives no byte distance to move by, so it is worked out from the format.
        // The links carry two symbols a pixel, hence the halved symbol count as width.
        const int stride = out[i].m_Stride != -1 ? out[i].m_Stride
                                                 : MxUtility::ToStride(outFmt, 0, out[i].m_NumSymbols / 2, -1);
        out[i].m_pBuf += int64_t(stride) * skip[i];
        // Only the local descriptors are changed, so each frame starts from the full link planes
        // again. A link outside the chunk ends up with zero lines instead of a negative count.
        out[i].m_NumLines = std::max(0, out[i].m_NumLines - skip[i] - trim[i]);
    }
    r = DoPxFmtTransform(in, iv.m_PixelFormat, out, outFmt, LinkStdOf(frame));
    return Complete(r);
}

MxActionSplit4kRaw::MxActionSplit4kRaw(MxDataBufRawSdi* src) : MxAction(MX_ACTION_SPLIT4KRAW), m_pSrc(Hold(src)) {}

MxActionSplit4kRaw::~MxActionSplit4kRaw()
{
    Drop(m_pPreTf);
    Drop(m_pIntermediate);
    DropAll(m_Outputs);
    Drop(m_pSrc);
}

void MxActionSplit4kRaw::AddOutputBuf(MxDataBufRawSdi* buf) { HoldIn(m_Outputs, buf); }

NURVO_RESULT MxActionSplit4kRaw::ComputeTransforms(IMxFrame* frame)
{
    // As with the video split, the outputs come first and the call is refused once the
    // pre-transform exists.
    if (m_pSrc == nullptr || m_Outputs.empty() || frame == nullptr || m_pPreTf != nullptr)
        return NURVO_E_INVALID_BUF;
    const KyMxRawDataSdi& src = *m_pSrc->m_pRaw;
    KyMxRawConfigSdi config;
    // Format and line range are the source's, so the split sees the same lines; only the alignment
    // is set apart, to -1.
    config.m_Format = src.m_Format;
    config.m_StartLine = src.m_StartLine;
    config.m_NumLines = src.m_NumLines;
    config.m_LineAlignment = -1;
    m_pIntermediate = new MxDataBufRawSdi();
    const NURVO_RESULT r = m_pIntermediate->InitDesc(config, frame->m_VidStdProps.m_FrameProps, 4);
    if (r >= 4096)
        return r;
    m_pPreTf = NewPreTransform(frame, m_pSrc, m_pIntermediate);
    return NURVO_OK;
}

NURVO_RESULT MxActionSplit4kRaw::Execute(MxFrameImpl* frame, bool inputValid) { return Run(frame, inputValid); }

NURVO_RESULT MxActionSplit4kRaw::Run(IMxFrame* frame, bool inputValid)
{
    if (!inputValid || frame == nullptr)
        return Complete(NURVO_E_INTERNAL);
    if (m_pPreTf == nullptr || m_pIntermediate == nullptr)
        return Complete(NURVO_E_INVALID_BUF);
    NURVO_RESULT r = m_pPreTf->Run(frame, true);
    if (r >= 4096)
        return Complete(r);
    // Raw data is described as a single plane and split as a whole, so no lines are skipped or
    // trimmed as for video chunks.
    KyPlaneDescs in{MxActionTf::PlaneOf(*m_pIntermediate->m_pRaw)}, out;
    for (MxDataBufRawSdi* b : m_Outputs)
        out.push_back(MxActionTf::PlaneOf(*b->m_pRaw));
    r = DoPxFmtTransform(in, m_pIntermediate->m_pRaw->m_Format, out, m_Outputs[0]->m_pRaw->m_Format,
                         LinkStdOf(frame));
    return Complete(r);
}

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.
// Combine

namespace {

// Whether a merge kernel writes the output format directly.
bool StraightMerge(int inFmt, int outFmt, bool square)
{
    auto in = [outFmt](int lo, int hi) { return outFmt >= lo && outFmt <= hi; };
    // The answer must match what DoPxFmtTransform can merge. A wrong false costs only an extra
    // buffer and pass, but after a true ComputeTransforms sets up no second step to fall back on.
    // For input 1, outputs 1, 10 and 16 merge directly in both divisions, output 2 only when
    // square is false.
    if (inFmt == 1)
    {
        if (outFmt == 1 || outFmt == 10 || outFmt == 16)
            return true;
        if (outFmt == 0 || in(3, 9) || in(11, 14))
            return false;
        return !square;
    }
    if (inFmt == 2)
    {
        if (outFmt == 0 || outFmt == 1 || in(3, 9) || in(11, 14) || outFmt == 16)
            return false;
        if (outFmt == 10)
            return !square;
        return true;
    }
    // Reached for inputs other than 1 and 2. Apart from outputs 0 and 9, a direct merge exists
    // here only for square division.
    if (outFmt == 0)
        return true;
    if (outFmt == 4 || outFmt == 7 || outFmt == 11 || outFmt == 14)
        return false;
    if (outFmt == 9)
        return !square;
    return square;
}

// Plane 0 speaks for the whole buffer in the line arithmetic below.
int FirstLine(const MxDataBufVideo* b) { return b->m_pVideo->m_Planes[0].m_StartLine; }
int NumLines(const MxDataBufVideo* b) { return b->m_pVideo->m_Planes[0].m_NumLines; }

} // namespace

MxActionCombine4k::MxActionCombine4k(MxDataBufVideo* out) : MxAction(MX_ACTION_COMBINE4K), m_pOut(Hold(out)) {}

MxActionCombine4k::~MxActionCombine4k()
{
    Drop(m_pPostTf);
    Drop(m_pIntermediate);
    DropAll(m_Inputs);
    Drop(m_pOut);
}

void MxActionCombine4k::AddInputBuf(MxDataBufVideo* buf) { HoldIn(m_Inputs, buf); }

NURVO_RESULT MxActionCombine4k::ComputeTransforms(IMxFrame* frame)
{
    // m_pIntermediate marks that the setup has been done, since m_pPostTf stays null after a
    // direct merge.
    if (m_pOut == nullptr || m_Inputs.empty() || frame == nullptr || m_pIntermediate != nullptr)
        return NURVO_E_INVALID_BUF;
    if (m_pOut->GetState() != MxDataBuf::STATE_MEMORY)
    {
        const NURVO_RESULT r = m_pOut->AllocMinSize(frame);
        if (r >= 4096)
            return r;
    }
    const MxDataBufVideo* in0 = m_Inputs[0];
    const KyMxPixelFormat inFmt = in0->m_pVideo->m_PixelFormat;
    const KyMxPixelFormat outFmt = m_pOut->m_pVideo->m_PixelFormat;
    const MxVidStdPropsSdi& props = frame->m_VidStdProps;
    const bool square = props.Is4k_SquareDivision();
    // The merge itself doubles the link width, say 1920 to 3840. An output of another width needs
    // the intermediate and the transform after it, even if its format could be merged directly.
    if (StraightMerge(inFmt, outFmt, square) && m_pOut->m_pVideo->m_Width == 2 * in0->m_pVideo->m_Width)
    {
        // The destructor drops m_pIntermediate and m_pOut separately, so the shared buffer needs a
        // second reference.
        m_pOut->AddRef();
        m_pIntermediate = m_pOut;
        return NURVO_OK;
    }
    KyMxVideoConfig config;
    int first = FirstLine(in0);
    if (props.Is4k_2SI())
        first = 2 * first - 1;
    else if (in0->m_LinkIndex == 2)
        first += props.m_FrameProps.NumLinesVideo(1);
    config.m_StartLine1 = first;
    // The third input opens the second pair, whose lines add to the height: four links of 1080
    // lines make 2160, two make 1080.
    config.m_NumLines1 = NumLines(in0) + (m_Inputs.size() >= 3 ? NumLines(m_Inputs[2]) : 0);
    config.m_StartLine2 = 1;
    config.m_NumLines2 = 0;
    config.m_Scaling = 1;
    config.m_PixelFormat = inFmt;
    config.m_LineAlignment = 16;
    m_pIntermediate = new MxDataBufVideo(1);
    NURVO_RESULT r = m_pIntermediate->InitDesc(config, KyMxVideoProps(props.m_VidStd, inFmt));
    if (r < 4096)
        r = m_pIntermediate->AllocMinSize(frame);
    if (r >= 4096)
        return r;
    // The second step of Run: the merged picture, still in the links' format, is brought into the
    // output's format and size.
    m_pPostTf = new MxActionTf();
    m_pPostTf->AttachInData(m_pIntermediate);
    m_pPostTf->AttachData(m_pOut);
    m_pPostTf->ComputeTransforms(frame);
    // The output has memory of its own: the data is always moved.
    if (m_pPostTf->CanTfThroughPointerMagic())
        m_pPostTf->m_Transforms |= MxActionTf::MX_TF_COPY;
    return NURVO_OK;
}

NURVO_RESULT MxActionCombine4k::Execute(MxFrameImpl* frame, bool inputValid) { return Run(frame, inputValid); }

NURVO_RESULT MxActionCombine4k::Run(IMxFrame* frame, bool inputValid)
{
    if (!inputValid || frame == nullptr)
        return Complete(NURVO_E_INTERNAL);
    if (m_pIntermediate == nullptr)
        return Complete(NURVO_E_INVALID_BUF);
    const MxVidStdPropsSdi& props = frame->m_VidStdProps;
    const KyMxVideoBuf& iv = *m_pIntermediate->m_pVideo;
    const MxDataBufVideo* in0 = m_Inputs[0];
    const KyMxPixelFormat inFmt = in0->m_pVideo->m_PixelFormat;
    KyPlaneDescs in, out;
    for (MxDataBufVideo* b : m_Inputs)
        in.push_back(MxActionTf::PlaneOf(*b->m_pVideo, 0));
    for (int p = 0; p < iv.m_NumPlanes && p < 3; p++)
        out.push_back(MxActionTf::PlaneOf(iv, p));
    // The first link's stride serves for moving every link, so all inputs must have the same line
    // length.
    const int stride0 = in[0].m_Stride != -1 ? in[0].m_Stride
                                             : MxUtility::ToStride(inFmt, 0, in0->m_pVideo->m_Width, -1);
    auto cut = [stride0](KyPlaneDesc& d, int lines) {
        d.m_pBuf += int64_t(stride0) * lines;
        d.m_NumLines = std::max(0, d.m_NumLines - lines);
    };
    // First picture line of the merge target. After a direct setup this is the output itself,
    // which may begin below the links' first line; the surplus link lines are then cut off the
    // top.
    const int f = iv.m_Planes[0].m_StartLine;
    if (props.Is4k_SquareDivision())
    {
        int offset = f - FirstLine(in0);
        if (in0->m_LinkIndex == 2)
            offset -= props.m_FrameProps.NumLinesVideo(1);
        if (offset > 0)
            for (size_t i = 0; i < std::min<size_t>(2, in.size()); i++)
                cut(in[i], offset);
    }
    else
    {
        // First link lines of the pairs for odd and even picture lines; 0 marks a pair that is not
        // there.
        int start[2] = {FirstLine(in0), 0};
        if (in.size() >= 4)
            start[1] = FirstLine(m_Inputs[2]);
        else
        {
            // One pair: empty descriptors stand for the other.
            in.resize(2);
            in.push_back(KyPlaneDesc());
            in.push_back(KyPlaneDesc());
            // A lone pair that starts with link index 2 carries the even picture lines, so it
            // moves to the second place and the empty descriptors to the first.
            if (in0->m_LinkIndex == 2)
            {
                std::swap(in[0], in[2]);
                std::swap(in[1], in[3]);
                start[0] = 0;
                start[1] = FirstLine(in0);
            }
        }
        for (int p = 0; p < 2; p++)
        {
            const int d = (f - p) / 2 + 1 - start[p];
            if (d > 0 && start[p] != 0)
            {
                cut(in[size_t(2 * p)], d);
                cut(in[size_t(2 * p + 1)], d);
            }
        }
        // With an even f the target's first line comes from the even pair, which therefore has to
        // stand first. The swap must follow the cuts, which rely on the odd pair being at index 0.
        if (f % 2 == 0)
        {
            std::swap(in[0], in[2]);
            std::swap(in[1], in[3]);
        }
    }
    NURVO_RESULT r = DoPxFmtTransform(in, inFmt, out, iv.m_PixelFormat, LinkStdOf(frame));
    // The post-transform reads what the merge has just written, so it is left out after a failed
    // merge, whose code then becomes the result.
    if (r < 4096 && m_pPostTf != nullptr)
        r = m_pPostTf->Run(frame, true);
    return Complete(r);
}

MxActionCombine4kRaw::MxActionCombine4kRaw(MxDataBufRawSdi* out)
    : MxAction(MX_ACTION_COMBINE4KRAW), m_pOut(Hold(out))
{
}

MxActionCombine4kRaw::~MxActionCombine4kRaw()
{
    DropAll(m_Inputs);
    Drop(m_pOut);
}

void MxActionCombine4kRaw::AddInputBuf(MxDataBufRawSdi* buf) { HoldIn(m_Inputs, buf); }

NURVO_RESULT MxActionCombine4kRaw::ComputeTransforms(IMxFrame* frame)
{
    if (m_pOut == nullptr || m_Inputs.empty() || frame == nullptr)
        return NURVO_E_INVALID_BUF;
    // No intermediate is needed for raw data, so the output's memory is all there is to prepare,
    // and a repeated call does no harm.
    if (m_pOut->GetState() == MxDataBuf::STATE_MEMORY)
        return NURVO_OK;
    return m_pOut->AllocMinSize(frame);
}

NURVO_RESULT MxActionCombine4kRaw::Execute(MxFrameImpl* frame, bool inputValid) { return Run(frame, inputValid); }

NURVO_RESULT MxActionCombine4kRaw::Run(IMxFrame* frame, bool inputValid)
{
    if (!inputValid || frame == nullptr)
        return Complete(NURVO_E_INTERNAL);
    if (m_pOut == nullptr || m_Inputs.empty())
        return Complete(NURVO_E_INVALID_BUF);
    KyPlaneDescs in, out{MxActionTf::PlaneOf(*m_pOut->m_pRaw)};
    for (MxDataBufRawSdi* b : m_Inputs)
        in.push_back(MxActionTf::PlaneOf(*b->m_pRaw));
    // The links merge straight into the output with no conversion step after it, so
    // DoPxFmtTransform has to handle the format pair by itself; its code becomes the action's
    // result.
    return Complete(DoPxFmtTransform(in, m_Inputs[0]->m_pRaw->m_Format, out, m_pOut->m_pRaw->m_Format,
                                     LinkStdOf(frame)));
}

} // namespace Zod1_0
