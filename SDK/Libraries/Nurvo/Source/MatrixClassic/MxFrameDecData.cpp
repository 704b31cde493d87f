/*
 * Creates the buffers of a frame's input side and has the input stage fill the decode lists that
 * work on them. The MxFramePart helpers are shared with the output side: they create and describe
 * a buffer, but only the line buffers also get memory there. DecData::Init sizes the lists first,
 * then creates the buffers that the row enables, and calls the input stage last, when the buffers
 * are in place. Results of 4096 and above are failures and end the setup at once.
 */
#include "MatrixClassic/MxFrameDecData.h"

#include "Matrix/MxRowConfig.h"
#include "MatrixClassic/MxFrameImpl.h"
#include "MatrixClassic/MxStages.h"

namespace Zod1_0 {

NURVO_RESULT MxFramePart::NewLineBuffer(MxFrameImpl* frame, int field, int line, KyMxPixelFormat format,
                                        MxDataBufVideo*& out)
{
    KyMxVideoConfig config;
    // Both fields get the same single line, so one configuration serves whichever field the buffer
    // is for.
    config.m_StartLine1 = config.m_StartLine2 = line;
    config.m_NumLines1 = config.m_NumLines2 = 1;
    config.m_Scaling = 1;
    config.m_PixelFormat = format;
    auto* buf = new MxDataBufVideo(field);
    // Handed out before any step that can fail, so the caller has the pointer to release even
    // after an error.
    out = buf;
    NURVO_RESULT r = buf->InitDesc(config, frame->m_VidStdProps.VideoProps(format));
    if (r < 4096)
        r = buf->AllocMinSize(frame);
    return r >= 4096 ? r : NURVO_OK;
}

NURVO_RESULT MxFramePart::NewVideoBuffer(MxFrameImpl* frame, const MxRowConfig& row, int field,
                                         MxDataBufVideo*& out)
{
    out = nullptr;
    const KyMxVideoProps props = frame->m_VidStdProps.VideoProps(row.m_Video.m_PixelFormat);
    const int numLines = field == 1 ? row.m_Video.m_NumLines1 : row.m_Video.m_NumLines2;
    // A second field exists only in interlaced formats, so a progressive picture yields a buffer
    // for field 1 alone.
    if (numLines <= 0 || (field == 2 && !props.IsInterlaced()))
        return NURVO_OK;
    out = new MxDataBufVideo(field, &frame->m_Video[field - 1]);
    const NURVO_RESULT r = out->InitDesc(row.m_Video, props);
    // No memory is allocated here; EncData::CreateVideoBuffers does that itself for the fields it
    // creates.
    return r >= 4096 ? r : NURVO_OK;
}

NURVO_RESULT MxFramePart::NewRawBuffer(MxFrameImpl* frame, const MxRowConfig& row, MxDataBufRawSdi*& out)
{
    out = new MxDataBufRawSdi(&frame->m_RawData);
    const NURVO_RESULT r = out->InitDesc(row.m_RawData.m_Sdi, frame->m_VidStdProps.m_FrameProps,
                                         frame->m_VidStdProps.NumLogicalLinks());
    return r >= 4096 ? r : NURVO_OK;
}

DecData::DecData(MxFrameImpl* frame) : MxDecData(frame)
{
}

DecData::~DecData()
{
    MxReleaseActionLists(m_DecodeLists);
}

void DecData::Clear()
{
    MxClearActionLists(m_DecodeLists);
}

NURVO_RESULT DecData::Init(MxRowConfig* row, MxPreProcess* inputStage, MxFrameImpl* frame)
{
    // At least one list is made, even without an input stage or when it reports no threads.
    const int threads = inputStage != nullptr && inputStage->NumDecodeThreads() > 0
                            ? inputStage->NumDecodeThreads() : 1;
    MxReleaseActionLists(m_DecodeLists);
    // The lists are sized before the row is checked, so they exist even when the call returns
    // NURVO_E_CONFIG.
    m_DecodeLists.resize(static_cast<size_t>(threads));
    if (row == nullptr)
        return NURVO_E_CONFIG;

    NURVO_RESULT r;
    if (row->m_VideoEnable)
    {
        for (int f = 1; f <= 2; f++)
        {
            r = MxFramePart::NewVideoBuffer(frame, *row, f, m_VideoBuf[f - 1]);
            if (r >= 4096)
                return r;
        }
    }
    if (row->m_RawDataEnable)
    {
        r = MxFramePart::NewRawBuffer(frame, *row, m_RawSdiBuf);
        if (r >= 4096)
            return r;
    }
    if (row->m_AuxDataEnable)
    {
        const MxFramePropsSdi& p = frame->m_VidStdProps.m_FrameProps;
        const KyMxAuxDataConfig& aux = row->m_AuxData;
        const bool wss = (aux.m_AllDefaults || aux.m_Sdi.m_Wss.m_Enable) && p.IsSd();
        const bool line21 = (aux.m_AllDefaults || aux.m_Sdi.m_Line21.m_Enable)
                            && frame->m_VidStdProps.IsVidStd(NURVO_VIDSTD_525I59_94);
        for (int f = 1; f <= 2; f++)
        {
            if (wss && (r = MxFramePart::NewLineBuffer(frame, f, 1, KY_PXFMT_Y_8B, m_WssBufs[f - 1])) >= 4096)
                return r;
            if (line21
                && (r = MxFramePart::NewLineBuffer(frame, f, 2, KY_PXFMT_Y_8B, m_Line21Bufs[f - 1])) >= 4096)
                return r;
        }
    }
    if (inputStage != nullptr)
        inputStage->BuildDecodeActions(frame, row, m_DecodeLists);
    return NURVO_OK;
}

} // namespace Zod1_0
