// Fills a buffer that no source writes, once per collection: black video, an
// empty ancillary area, or a raw SDI blanking frame.
#ifndef NURVO_MATRIXCLASSIC_MXACTIONINIT_H
#define NURVO_MATRIXCLASSIC_MXACTIONINIT_H

#include "MatrixClassic/MxAction.h"

class KyMxRawDataSdi;
class MxFramePropsSdi;

namespace Zod1_0 {

class MxActionInit : public MxAction
{
public:
    MxActionInit() : MxAction(MX_ACTION_INIT) {}

    // The event stays set after the single execution.
    void Clear() override {}
    // Works on the first execution with valid input; later ones answer the
    // first one's result again.
    NURVO_RESULT Execute(MxFrameImpl* frame, bool inputValid) override;

    bool IsInitialized() const { return m_Initialized; }

    // A blanking frame over the raw data's lines: timing references (with
    // line numbers in HD), blanking and black, in the raw data's symbol
    // coding; nothing written beyond a line or the buffer.
    static NURVO_RESULT WriteBlankingFrame(KyMxRawDataSdi& raw, const MxFramePropsSdi& props);

private:
    NURVO_RESULT InitAnc(MxFrameImpl* frame);

    bool m_Initialized = false;
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXACTIONINIT_H
