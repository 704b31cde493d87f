// Wide-screen signalling of 625-line SD video: drawn into, and read from, the
// first active line of a field at 13.5 MHz.
#ifndef NURVO_MATRIXCLASSIC_MXACTIONWSS_H
#define NURVO_MATRIXCLASSIC_MXACTIONWSS_H

#include "MatrixClassic/MxAction.h"

#include "Nurvo.h"

#include <cstdint>

class MxDataBufVideo;

namespace Zod1_0 {

// Draws the frame's record of its field into the attached buffer.
class MxActionWssEnc : public MxAction
{
public:
    explicit MxActionWssEnc(KyMxSdWss& wss);
    // The outcome stays in the result; answers NURVO_OK.
    NURVO_RESULT Execute(MxFrameImpl* frame, bool inputValid) override;
    NURVO_RESULT Run(IMxFrame* frame, bool inputValid);

    // The record's line into a YUV422P2_8B buffer of one line.
    static NURVO_RESULT Encode(const KyMxSdWss& wss, MxDataBufVideo* buf);
    // width luma samples and width chroma bytes (interleaved Cb/Cr).
    static void EncodeLine(const KyMxSdWss& wss, uint8_t* luma, uint8_t* chroma, int width);

    KyMxSdWss& m_Wss;
};

// Reads the record of its field from the attached buffer (625-line frames).
class MxActionWssDec : public MxAction
{
public:
    explicit MxActionWssDec(KyMxSdWss& wss);
    NURVO_RESULT Execute(MxFrameImpl* frame, bool inputValid) override;
    NURVO_RESULT Run(IMxFrame* frame, bool inputValid);

    // The record from a Y_8B buffer of one line.
    static NURVO_RESULT Decode(KyMxSdWss& wss, MxDataBufVideo* buf);
    static void DecodeLine(KyMxSdWss& wss, const uint8_t* luma, int width);

    KyMxSdWss& m_Wss;
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXACTIONWSS_H
