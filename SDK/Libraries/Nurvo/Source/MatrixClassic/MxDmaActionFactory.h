// The single DMA actions the input and output stages build their frame
// plans from: each is one MxActionDma with its link index, one new data
// buffer described from the transfer parameters, and those parameters, whose
// buffer size the stage's first channel fills in.
#ifndef NURVO_MATRIXCLASSIC_MXDMAACTIONFACTORY_H
#define NURVO_MATRIXCLASSIC_MXDMAACTIONFACTORY_H

#include "Nurvo.h"

class HdChannel;
class MxFramePropsSdi;
class MxVidStdPropsSdi;

namespace Zod1_0 {

class MxActionDma;

class MxDmaActionFactory
{
public:
    // Raw lines (frame lines start, count) in the data format; the buffer and
    // the action carry the link only with withLink (the buffer -1, the
    // action 0 without).
    static MxActionDma* Raw(HdChannel* channel, const MxFramePropsSdi& props, bool withLink, int link, int start,
                            int count, int dataFormat, int mode, int stride);
    // Video of a field: frame lines start, count; the buffer of bufferLink
    // (-1 none), the action of actionLink.
    static MxActionDma* Video(HdChannel* channel, const MxVidStdPropsSdi& props, int field, int bufferLink,
                              int actionLink, int scaling, int stride, int mode, int dataFormat, int start,
                              int count);
    // Ancillary data of frame lines first .. last of one link.
    static MxActionDma* Anc(HdChannel* channel, const MxFramePropsSdi& props, int link, int ancType, int stream,
                            bool planar, int first, int last, int dataFormat);
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXDMAACTIONFACTORY_H
