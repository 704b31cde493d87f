// Ancillary-data actions of a frame: decoding an ANC buffer into the frame's
// tables of contents, audio channels and aux records; encoding them into an
// ANC buffer; and the audio post-processing that follows every decode.
#ifndef NURVO_MATRIXCLASSIC_MXACTIONANC_H
#define NURVO_MATRIXCLASSIC_MXACTIONANC_H

#include "MatrixClassic/MxAction.h"

#include <memory>

class MxAncBuilder;
class MxAncParser;

namespace Zod1_0 {

class MxActionAncDec : public MxAction
{
public:
    explicit MxActionAncDec(MxFrameImpl* frame);
    ~MxActionAncDec() override;

    // Registers a read of every line, then attaches.
    void AttachData(MxDataBuf* buffer);
    // Answers NURVO_OK; the parse result stays the action's result.
    NURVO_RESULT Execute(MxFrameImpl* frame, bool inputValid) override;
    MxFrameImpl* Frame() const { return m_pFrame; }

private:
    MxFrameImpl* m_pFrame;
    std::unique_ptr<MxAncParser> m_pParser;
};

class MxActionAncEnc : public MxAction
{
public:
    explicit MxActionAncEnc(MxFrameImpl* frame);
    ~MxActionAncEnc() override;

    NURVO_RESULT Execute(MxFrameImpl* frame, bool inputValid) override;
    MxFrameImpl* Frame() const { return m_pFrame; }

private:
    MxFrameImpl* m_pFrame;
    std::unique_ptr<MxAncBuilder> m_pBuilder;
};

// Channel status, sample modes and audio services of the decoded channels.
class MxActionAudioPostProc : public MxAction
{
public:
    MxActionAudioPostProc() : MxAction(MX_ACTION_AUDIOPOSTPROC) {}

    NURVO_RESULT Execute(MxFrameImpl* frame, bool inputValid) override;

    // Collects the channel-status block of a channel from its samples; s is
    // the start index carried between the channels of a pair (-1 none).
    static void CollectChannelStatus(KyMxAudioChannel& channel, bool hd, int& s);
    // Applies the channel's sample mode (0 PCM, 1 as received, 2 non-PCM).
    static void ApplyMode(KyMxAudioChannel& channel, int mode);
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXACTIONANC_H
