/*
 * Every factory method follows the same path: create the action, attach a new buffer, fill in the
 * transfer parameters, ask the channel for the size it needs, then hand the finished parameters to
 * the buffer and the action. The size query has to come before InitDesc and AttachTrPars, since
 * both receive the parameters with the size already in them. The methods only describe the
 * transfer; memory for the data is allocated later by other code, on the input side by
 * MxDmaData::InitDmaActions.
 */
#include "MatrixClassic/MxDmaActionFactory.h"

#include "Matrix/HdChannel.h"
#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufRawSdi.h"
#include "Matrix/MxDataBufVideo.h"
#include "MatrixClassic/MxActionDma.h"
#include "Util/MxVidStdPropsSdi.h"

namespace Zod1_0 {

MxActionDma* MxDmaActionFactory::Raw(HdChannel* channel, const MxFramePropsSdi& props, bool withLink, int link,
                                     int start, int count, int dataFormat, int mode, int stride)
{
    auto* action = new MxActionDma();
    action->m_LinkIndex = withLink ? link : 0;
    auto* buf = new MxDataBufRawSdi(nullptr, withLink ? link : -1);
    action->AttachData(buf);
    KyFrameBufTrParsRaw pars(mode, stride);
    pars.SetCommon(0, nullptr, 0, dataFormat, start, count);
    int size = 0;
    // Results below 4096 count as success. Without a channel, or when the query fails, m_BufSize
    // keeps the value it had and the action is still built.
    if (channel != nullptr && channel->GetReqDmaSize(pars, size) < 4096)
        pars.m_BufSize = size;
    buf->InitDesc(pars, props, 1);
    action->AttachTrPars(pars);
    // Drops the creator's reference, so that the buffer lives as long as the action holds it.
    buf->Release();
    return action;
}

MxActionDma* MxDmaActionFactory::Video(HdChannel* channel, const MxVidStdPropsSdi& props, int field,
                                       int bufferLink, int actionLink, int scaling, int stride, int mode,
                                       int dataFormat, int start, int count)
{
    auto* action = new MxActionDma();
    action->m_LinkIndex = actionLink;
    auto* buf = new MxDataBufVideo(field, nullptr, bufferLink);
    action->AttachData(buf);
    KyFrameBufTrParsVideo pars(field, scaling, stride, mode);
    pars.SetCommon(0, nullptr, 0, dataFormat, start, count);
    int size = 0;
    if (channel != nullptr && channel->GetReqDmaSize(pars, size) < 4096)
        pars.m_BufSize = size;
    buf->InitDesc(pars, props);
    action->AttachTrPars(pars);
    buf->Release();
    return action;
}

MxActionDma* MxDmaActionFactory::Anc(HdChannel* channel, const MxFramePropsSdi& props, int link, int ancType,
                                     int stream, bool planar, int first, int last, int dataFormat)
{
    auto* action = new MxActionDma();
    action->m_LinkIndex = link;
    auto* buf = new MxDataBufAnc();
    action->AttachData(buf);
    KyFrameBufTrParsAnc2 pars(ancType, stream, planar);
    // Both ends are included: first 10 and last 12 give a count of 3.
    pars.SetCommon(0, nullptr, 0, dataFormat, first, last - first + 1);
    int size = 0;
    int extra = 0;
    if (channel != nullptr && channel->GetReqDmaSize(pars, size, extra) < 4096)
        pars.m_BufSize = size;
    buf->InitDesc(pars, props, link);
    action->AttachTrPars(pars);
    buf->Release();
    return action;
}

} // namespace Zod1_0
