// Line 21 closed captions of 525-line SD video: two bytes a field, drawn into
// and read from the second active line at 13.5 MHz.
#ifndef NURVO_MATRIXCLASSIC_MXACTIONLINE21_H
#define NURVO_MATRIXCLASSIC_MXACTIONLINE21_H

#include "MatrixClassic/MxAction.h"

#include "Nurvo.h"

#include <cstdint>

class MxDataBufVideo;

namespace Zod1_0 {

// Draws the frame's record of its field into the attached buffer; a record
// is sent once and then marked invalid.
class MxActionLine21Enc : public MxAction
{
public:
    explicit MxActionLine21Enc(KyMxLine21& rec);
    // The outcome stays in the result; answers NURVO_OK.
    NURVO_RESULT Execute(MxFrameImpl* frame, bool inputValid) override;
    NURVO_RESULT Run(IMxFrame* frame, bool inputValid);

    // The record's line into a YUV422P2_8B buffer of one line.
    static NURVO_RESULT Encode(const KyMxLine21& rec, MxDataBufVideo* buf);
    // width luma samples and width chroma bytes; the clock run-in always,
    // the two bytes when the record is valid.
    static void EncodeLine(const KyMxLine21& rec, uint8_t* luma, uint8_t* chroma, int width);

    KyMxLine21& m_Line21;
};

// Reads the record of its field from the attached buffer.
class MxActionLine21Dec : public MxAction
{
public:
    explicit MxActionLine21Dec(KyMxLine21& rec);
    NURVO_RESULT Execute(MxFrameImpl* frame, bool inputValid) override;
    NURVO_RESULT Run(IMxFrame* frame, bool inputValid);

    // The record from a Y_8B buffer of one line; unchanged when the line
    // carries no caption.
    static NURVO_RESULT Decode(KyMxLine21& rec, MxDataBufVideo* buf);
    static void DecodeLine(KyMxLine21& rec, const uint8_t* luma, int width);

    KyMxLine21& m_Line21;
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXACTIONLINE21_H
