// The part of a classic-engine frame that its input and output sides share:
// the audio channel buffers, one ancillary table of contents per logical
// link and the store of packets added to the frame.
#ifndef NURVO_MATRIXCLASSIC_MXFRAMECOMMONDATA_H
#define NURVO_MATRIXCLASSIC_MXFRAMECOMMONDATA_H

#include "MatrixData/MxCommonData.h"

namespace Zod1_0 {

class MxFrameImpl;

class CommonData : public MxCommonData
{
public:
    explicit CommonData(MxFrameImpl* frame);
    ~CommonData() override;

    // Resets per frame time: expected samples, services, tables, store.
    void Clear() override;
    // The engine builds the part with Init().
    NURVO_RESULT Init(IMxFrame*, MxRowConfig*) override { return NURVO_E_NOT_IMPLEMENTED; }
    NURVO_RESULT Init();

    MxFrameImpl* Frame() const;

private:
    NURVO_RESULT InitAudio();
    NURVO_RESULT InitAnc();
    // The configuration of audio channel i of the row.
    KyMxAudioConfig ChannelConfig(int channel) const;
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXFRAMECOMMONDATA_H
