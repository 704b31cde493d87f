/*
 * Links each output DMA action to the work that must finish before it can run. For each DMA
 * buffer, Init looks for a source in a fixed order: data the frame itself holds or encodes, then
 * an input transfer of the same link that carries the same area, and last an init action.
 * Ancillary and raw work goes into the first encode list and ordinary video work into the last,
 * which are the same list with one thread. 4K links are collected first and served together by
 * split actions. Prerequisites enforce the order between actions, also across lists.
 */
#include "MatrixClassic/MxFrameEncData.h"

#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufRawSdi.h"
#include "Matrix/MxDataBufVideo.h"
#include "Matrix/MxRowConfig.h"
#include "MatrixClassic/MxAction4k.h"
#include "MatrixClassic/MxActionAnc.h"
#include "MatrixClassic/MxActionDma.h"
#include "MatrixClassic/MxActionInit.h"
#include "MatrixClassic/MxActionLine21.h"
#include "MatrixClassic/MxActionWss.h"
#include "MatrixClassic/MxFrameDecData.h"
#include "MatrixClassic/MxFrameDmaData.h"
#include "MatrixClassic/MxStages.h"
#include "MatrixData/MxActionTf.h"

#include <algorithm>

namespace Zod1_0 {

EncData::EncData(MxFrameImpl* frame) : MxEncData(frame)
{
}

EncData::~EncData()
{
    MxReleaseActionLists(m_EncodeLists);
}

void EncData::Clear()
{
    MxClearActionLists(m_EncodeLists);
}

NURVO_RESULT EncData::CreateVideoBuffers(MxRowConfig* row, MxFrameImpl* frame, MxFrameBufType kind)
{
    if (kind == MX_FRAMEBUF_OUTPUT)
    {
        for (int f = 1; f <= 2; f++)
        {
            NURVO_RESULT r = MxFramePart::NewVideoBuffer(frame, *row, f, m_VideoBuf[f - 1]);
            // A null buffer with a good result means that the configuration has no lines for this
            // field, so there is nothing to allocate.
            if (r < 4096 && m_VideoBuf[f - 1] != nullptr)
                r = m_VideoBuf[f - 1]->AllocMinSize(frame);
            if (r >= 4096)
                return r;
        }
        return NURVO_OK;
    }
    // The input side's fields are the output's.
    DecData* dec = frame->Dec();
    for (int f = 0; f < 2 && dec != nullptr; f++)
    {
        // Both sides then point to the same buffer, and the added reference is this side's own.
        m_VideoBuf[f] = dec->m_VideoBuf[f];
        if (m_VideoBuf[f] != nullptr)
            m_VideoBuf[f]->AddRef();
    }
    return NURVO_OK;
}

NURVO_RESULT EncData::CreateRawBuffer(MxRowConfig* row, MxFrameImpl* frame)
{
    NURVO_RESULT r = MxFramePart::NewRawBuffer(frame, *row, m_RawSdiBuf);
    if (r < 4096)
        r = m_RawSdiBuf->AllocMinSize(frame);
    return r >= 4096 ? r : NURVO_OK;
}

NURVO_RESULT EncData::CreateAuxBuffers(MxRowConfig* row, MxFrameImpl* frame)
{
    // Without a valid video standard neither service can apply, which counts as success with no
    // buffers.
    if (!frame->m_VidStdProps.IsValid())
        return NURVO_OK;
    const KyMxAuxConfigSdi& aux = row->m_AuxData.m_Sdi;
    const bool wss = aux.m_Wss.m_OutputMode == KY_MXOUTMODE_ENCODE
                     && frame->m_VidStdProps.IsVidStd(NURVO_VIDSTD_625I50);
    const bool line21 = aux.m_Line21.m_OutputMode == KY_MXOUTMODE_ENCODE
                        && frame->m_VidStdProps.IsVidStd(NURVO_VIDSTD_525I59_94);
    NURVO_RESULT r;
    for (int f = 1; f <= 2; f++)
    {
        // The output lines use a YUV 4:2:2 format, unlike the luma-only line buffers of the input
        // side.
        if (line21
            && (r = MxFramePart::NewLineBuffer(frame, f, 2, KY_PXFMT_YUV422P2_8B, m_Line21Bufs[f - 1])) >= 4096)
            return r;
        if (wss && (r = MxFramePart::NewLineBuffer(frame, f, 1, KY_PXFMT_YUV422P2_8B, m_WssBufs[f - 1])) >= 4096)
            return r;
    }
    return NURVO_OK;
}

namespace {

// The DMA action among the inputs of the same link whose buffer passes the
// test; null without one.
template <typename Test>
MxActionDma* FindInput(const std::vector<MxActionDma*>& inputs, int link, Test test)
{
    // The first match wins, and the test is called only with a buffer that exists.
    for (MxActionDma* i : inputs)
        if (i->m_LinkIndex == link && i->Data() != nullptr && test(i->Data()))
            return i;
    return nullptr;
}

} // namespace

MxActionTf* EncData::NewTransform(MxFrameImpl* frame, MxDataBuf* from, MxDataBuf* to, bool passCopies)
{
    // Both buffers must be attached before ComputeTransforms, whose result then decides between
    // sharing memory and allocating it. The caller puts the returned action into an encode list
    // and makes the DMA action wait for it.
    auto* tf = new MxActionTf();
    tf->AttachInData(from);
    tf->AttachData(to);
    tf->ComputeTransforms(frame);
    if (tf->CanTfThroughPointerMagic() || (passCopies && tf->m_Transforms == MxActionTf::MX_TF_COPY))
    {
        // The flag is set together with the redirect: the destination now uses the source's memory
        // and gets none of its own.
        tf->m_PointerMagic = true;
        tf->SetOutputBufFromInput();
    }
    else
        tf->AllocDataBuf(frame);
    return tf;
}

bool EncData::IsDmaBufFor4kVid(MxFrameImpl* frame, MxActionDma* a, MxDataBufVideo* s)
{
    const auto* b = static_cast<const MxDataBufVideo*>(a->Data());
    if (b == nullptr || s == nullptr)
        return false;
    // The DMA buffer counts lines within its link, while S counts them within the whole picture,
    // so the link's start line is converted first.
    const int l = b->m_pVideo->m_Planes[0].m_StartLine;
    const MxVidStdPropsSdi& props = frame->m_VidStdProps;
    int line;
    if (props.IsValid() && props.Is4k_SquareDivision())
        line = l + ((a->m_LinkIndex == 2 || a->m_LinkIndex == 3) ? props.m_FrameProps.NumLinesVideo(1) : 0);
    else
        line = 2 * l - 1;
    const KyMxVideoPlaneBuf& sp = s->m_pVideo->m_Planes[0];
    return line >= sp.m_StartLine && line <= sp.m_StartLine + sp.m_NumLines - 1;
}

void EncData::BuildVideoSource(MxFrameImpl* frame, MxActionDma* a, const std::vector<MxActionDma*>& inputs,
                               std::vector<MxActionDma*>& video4k, bool is4k)
{
    auto* b = static_cast<MxDataBufVideo*>(a->Data());
    const int f = b->m_Field == 1 ? 0 : 1;
    MxDataBufVideo* s = b->m_Line21 ? m_Line21Bufs[f] : b->m_Wss ? m_WssBufs[f] : m_VideoBuf[f];
    MxActionList& last = m_EncodeLists.back();
    if (s != nullptr && is4k && IsDmaBufFor4kVid(frame, a, s))
    {
        // Only noted here: BuildSplit4k needs the complete set of links before it can cut the
        // picture.
        video4k.push_back(a);
        return;
    }
    if (s != nullptr && !is4k && b->IsWithinValidArea(*s))
    {
        // The chain is coder, transform, DMA. The coder writes the line buffer and the transform
        // carries it into the DMA buffer, so the coder also enters the list ahead of the
        // transform.
        MxActionTf* tf = NewTransform(frame, s, b, false);
        MxAction* coder = nullptr;
        if (b->m_Line21)
            coder = new MxActionLine21Enc(frame->m_Line21[f]);
        else if (b->m_Wss)
            coder = new MxActionWssEnc(frame->m_Wss[f]);
        if (coder != nullptr)
        {
            coder->AttachData(s);
            coder->AllocDataBuf(frame);
            tf->AddPrerequisite(coder);
            last.push_back(coder);
        }
        a->AddPrerequisite(tf);
        last.push_back(tf);
        return;
    }
    const KyMxVideoPlaneBuf& bp = b->m_pVideo->m_Planes[0];
    // The frame has no source of its own for these lines, so an input video transfer of the same
    // link that covers them is passed through.
    MxActionDma* in = FindInput(inputs, a->m_LinkIndex, [b](MxDataBuf* i) {
        return i->Type() == MX_DATABUF_VIDEO && b->IsWithinValidArea(*static_cast<MxDataBufVideo*>(i));
    });
    MxAction* source;
    if (in != nullptr)
    {
        // Read access is requested for just the lines this output takes from the input.
        in->Data()->RequestAccess(MX_ACCESS_READ, bp.m_StartLine, bp.m_NumLines);
        source = NewTransform(frame, in->Data(), b, false);
    }
    else
    {
        // With no source at all, an init action supplies the buffer, and the buffer needs memory
        // of its own because no transform provides it.
        source = new MxActionInit();
        source->AttachData(b);
        source->AllocDataBuf(frame);
    }
    a->AddPrerequisite(source);
    last.push_back(source);
}

void EncData::BuildAncSource(MxFrameImpl* frame, const MxRowConfig& row, MxActionDma* a,
                             const std::vector<MxActionDma*>& inputs)
{
    auto* b = static_cast<MxDataBufAnc*>(a->Data());
    MxActionList& first = m_EncodeLists.front();
    MxDataBuf* from = nullptr;
    MxDataBufAnc* own = nullptr;
    // With both audio and auxiliary data disabled there is nothing to encode, so ancillary data
    // come from the input if possible.
    if (!row.m_AudioEnable && !row.m_AuxDataEnable)
    {
        // The areas must be equal here; an input that merely contains the wanted lines is not
        // enough, unlike for video and raw data.
        MxActionDma* in = FindInput(inputs, a->m_LinkIndex, [b](MxDataBuf* i) { return b->EqualArea(*i); });
        if (in != nullptr)
        {
            in->Data()->RequestAccess(MX_ACCESS_READ, 1, -1);
            from = in->Data();
        }
        else
        {
            // The init action works on an intermediate 16-bit buffer with the area of the DMA
            // buffer, and the transform below brings it into the DMA format.
            own = new MxDataBufAnc();
            own->InitDesc(*b, KY_PXFMT_UYVY422_16B, b->m_Buf.m_Stream);
            auto* init = new MxActionInit();
            init->AttachData(own);
            init->AllocDataBuf(frame);
            a->AddPrerequisite(init);
            first.push_back(init);
        }
    }
    else
    {
        // The encoder also writes to an intermediate buffer. SD takes the interleaved UYVY layout
        // and other formats the YUV422P2 one.
        own = new MxDataBufAnc();
        own->InitDesc(*b, frame->m_VidStdProps.m_FrameProps.IsSd() ? KY_PXFMT_UYVY422_16B : KY_PXFMT_YUV422P2_16B,
                      b->m_Buf.m_Stream);
        auto* enc = new MxActionAncEnc(frame);
        enc->AttachData(own);
        enc->AllocDataBuf(frame);
        a->AddPrerequisite(enc);
        first.push_back(enc);
    }
    if (own != nullptr)
        from = own;
    // Copies may be passed here: if only a plain copy were needed, the DMA buffer shares the
    // memory of its source instead.
    MxActionTf* tf = NewTransform(frame, from, b, true);
    if (own != nullptr)
        own->Release();     // the actions hold it
    a->AddPrerequisite(tf);
    first.push_back(tf);
}

void EncData::BuildRawSource(MxFrameImpl* frame, const MxRowConfig& row, MxActionDma* a,
                             const std::vector<MxActionDma*>& inputs, std::vector<MxActionDma*>& raw4k,
                             MxDataBufRawSdi*& raw4kSource, bool is4k, MxFrameBufType kind)
{
    auto* b = static_cast<MxDataBufRawSdi*>(a->Data());
    MxActionList& first = m_EncodeLists.front();
    if (row.m_RawDataEnable)
    {
        DecData* dec = frame->Dec();
        // An output frame holds raw data in its own buffer; other kinds of frame use the one from
        // the input side, if there is one.
        MxDataBufRawSdi* r = kind == MX_FRAMEBUF_OUTPUT ? m_RawSdiBuf : dec != nullptr ? dec->m_RawSdiBuf : nullptr;
        const bool within = r != nullptr && b->IsWithinValidArea(*r);
        if (is4k)
        {
            if (within)
            {
                // Every link of the frame uses the same source buffer, so setting it again for the
                // next link changes nothing. Init builds a single split action from the collected
                // list.
                raw4k.push_back(a);
                raw4kSource = r;
            }
            return;
        }
        // A buffer that the frame's raw data do not cover goes on to the input search below.
        if (within)
        {
            MxActionTf* tf = NewTransform(frame, r, b, false);
            a->AddPrerequisite(tf);
            first.push_back(tf);
            return;
        }
    }
    else if (is4k)
        return;
    const KyMxRawDataSdi& br = *b->m_pRaw;
    // The input must be raw data of the same link and contain all wanted lines.
    MxActionDma* in = FindInput(inputs, a->m_LinkIndex, [b](MxDataBuf* i) {
        return i->Type() == MX_DATABUF_RAWSDI && b->IsWithinValidArea(*static_cast<MxDataBufRawSdi*>(i));
    });
    MxAction* source;
    if (in != nullptr)
    {
        in->Data()->RequestAccess(MX_ACCESS_READ, br.m_StartLine, br.m_NumLines);
        source = NewTransform(frame, in->Data(), b, false);
    }
    else
    {
        source = new MxActionInit();
        source->AttachData(b);
        source->AllocDataBuf(frame);
    }
    a->AddPrerequisite(source);
    first.push_back(source);
}

void EncData::BuildSplit4k(MxFrameImpl* frame, const std::vector<MxActionDma*>& video4k)
{
    // A 4K picture is taken from the first field's buffer alone.
    MxDataBufVideo* video = m_VideoBuf[0];
    if (video == nullptr || video4k.empty())
        return;
    const KyMxVideoPlaneBuf& vp = video->m_pVideo->m_Planes[0];
    const int firstLine = vp.m_StartLine;
    const int n = vp.m_NumLines;
    const int t = static_cast<int>(m_EncodeLists.size());
    // With several threads the first list is left out, since it already holds the ancillary and
    // raw work.
    const int workers = std::max(1, t - 1);
    // At least 8 lines a chunk, a multiple of 8.
    const int chunk = std::max(8, (n / workers + 7) / 8 * 8);
    // Rounded up so that the rest gets a chunk too. With 2160 lines and 5 threads there are 4
    // workers with 540 lines each, rounded up to 544; that gives 4 chunks, the last with 528
    // lines.
    const int chunks = (n + chunk - 1) / chunk;
    const MxVidStdPropsSdi& props = frame->m_VidStdProps;
    const bool square = props.IsValid() && props.m_LinkStd == 1;
    const KyMxVideoProps picture = props.VideoProps(video->m_pVideo->m_PixelFormat);
    const int height = picture.NumLines(1) + (picture.IsInterlaced() ? picture.NumLines(2) : 0);
    for (int k = 0; k < chunks; k++)
    {
        // Chunk sizes are even, so each chunk start has the same parity as the picture's first
        // line.
        const int s = firstLine + k * chunk;
        const int c = std::min(chunk, n - k * chunk);
        auto* split = new MxActionSplit4k(video, s, c);
        // Chunks beyond the workers go round them again.
        const size_t list = t > 1 ? static_cast<size_t>(k % (t - 1) + 1) : 0;
        // With 17 lines and 3 threads the chunks are 8, 8 and 1 lines long and go to lists 1, 2
        // and 1.
        m_EncodeLists[list].push_back(split);
        std::vector<MxActionDma*> outputs;
        if (square)
        {
            for (MxActionDma* a : video4k)
            {
                const int link = a->Data() != nullptr ? static_cast<MxDataBufVideo*>(a->Data())->m_LinkIndex : -1;
                if (((link == 0 || link == 1) && s <= height / 2) || ((link == 2 || link == 3) && s + c - 1 > height / 2))
                    outputs.push_back(a);
            }
        }
        else if ((s & 1) != 0)
            outputs = video4k;
        else
        {
            // An even start, even of a single line, goes to links 2 and 3
            // first; only the links the list holds.
            static const int BufsToAdd[4] = {2, 3, 0, 1};
            for (int i : BufsToAdd)
                if (static_cast<size_t>(i) < video4k.size())
                    outputs.push_back(video4k[static_cast<size_t>(i)]);
        }
        for (MxActionDma* a : outputs)
        {
            split->AddOutputBuf(static_cast<MxDataBufVideo*>(a->Data()));
            // A link fed by several chunks gets one prerequisite from each, so its DMA waits until
            // the last of them is done.
            a->AddPrerequisite(split);
        }
        // Called after the loop, when the split knows all its output buffers.
        split->ComputeTransforms(frame);
    }
}

NURVO_RESULT EncData::Init(MxRowConfig* row, MxFrameImpl* frame, MxPostProcess* encodeStage,
                           std::vector<MxDmaData*> outputDma, MxFrameBufType kind)
{
    // At least one list is needed, because the build methods use the front and back of the vector
    // without checking for an empty one.
    const int threads = encodeStage != nullptr && encodeStage->NumEncodeThreads() > 0
                            ? encodeStage->NumEncodeThreads() : 1;
    MxReleaseActionLists(m_EncodeLists);
    m_EncodeLists.resize(static_cast<size_t>(threads));
    if (row == nullptr)
        return NURVO_E_CONFIG;
    NURVO_RESULT r = NURVO_OK;
    if (row->m_VideoEnable && (r = CreateVideoBuffers(row, frame, kind)) >= 4096)
        return r;
    // Other kinds of frame read raw data from the input side's buffer and need none here.
    if (row->m_RawDataEnable && kind == MX_FRAMEBUF_OUTPUT && (r = CreateRawBuffer(row, frame)) >= 4096)
        return r;
    if (row->m_AuxDataEnable && (r = CreateAuxBuffers(row, frame)) >= 4096)
        return r;

    // The input DMA data must be complete by now; with none the list stays empty and no input can
    // be passed through.
    std::vector<MxActionDma*> inputs;
    if (frame->m_pInpDmaData != nullptr)
        inputs = frame->m_pInpDmaData->m_Actions;
    const bool is4k = frame->m_VidStdProps.Is4k();
    for (MxDmaData* d : outputDma)
    {
        if (d == nullptr)
            continue;
        // Collected anew for each DMA set, so every output gets split actions of its own.
        std::vector<MxActionDma*> video4k, raw4k;
        MxDataBufRawSdi* raw4kSource = nullptr;
        for (MxActionDma* a : d->m_Actions)
        {
            MxDataBuf* b = a->Data();
            if (b == nullptr)
                continue;
            if (b->Type() == MX_DATABUF_VIDEO)
                BuildVideoSource(frame, a, inputs, video4k, is4k);
            else if (b->Type() == MX_DATABUF_ANC)
                BuildAncSource(frame, *row, a, inputs);
            else if (b->Type() == MX_DATABUF_RAWSDI)
                BuildRawSource(frame, *row, a, inputs, raw4k, raw4kSource, is4k, kind);
        }
        if (!raw4k.empty() && raw4kSource != nullptr)
        {
            // Raw data are not cut into chunks: one action in the first list serves all links.
            auto* split = new MxActionSplit4kRaw(raw4kSource);
            m_EncodeLists.front().push_back(split);
            for (MxActionDma* a : raw4k)
            {
                split->AddOutputBuf(static_cast<MxDataBufRawSdi*>(a->Data()));
                a->AddPrerequisite(split);
            }
            split->ComputeTransforms(frame);
        }
        // Runs after the loop over the actions, when all video links of this output are known; it
        // does nothing when none were collected.
        BuildSplit4k(frame, video4k);
    }
    return NURVO_OK;
}

} // namespace Zod1_0
