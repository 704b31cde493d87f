// The WSS and Line 21 actions: encoders draw the frame's record of their
// field into a one-line buffer, decoders read it back.
#include "MatrixClassic/MxActionLine21.h"
#include "MatrixClassic/MxActionWss.h"

#include "Matrix/MxDataBufVideo.h"
#include "MatrixClassic/MxFrameImpl.h"

namespace Zod1_0 {

namespace {

// Has to hold before the actions below may cast their buffer to MxDataBufVideo.
bool IsVideo(const MxDataBuf* buf) { return buf != nullptr && buf->Type() == MX_DATABUF_VIDEO; }

} // namespace

// The action keeps a reference, not a copy, so the record must outlive it; the same holds for the
// other three actions.
MxActionWssEnc::MxActionWssEnc(KyMxSdWss& wss) : MxAction(MX_ACTION_WSSENC), m_Wss(wss) {}

NURVO_RESULT MxActionWssEnc::Execute(MxFrameImpl* frame, bool inputValid) { return Run(frame, inputValid); }

// Type 0 is accepted as well as type 1: the encoder then draws a plain black line, which
// overwrites whatever the buffer held before.
NURVO_RESULT MxActionWssEnc::Run(IMxFrame*, bool inputValid)
{
    NURVO_RESULT r;
    if (!inputValid || !IsVideo(m_pData))
        r = NURVO_E_INVALID_BUF;
    else if (m_Wss.m_Type == 0 || m_Wss.m_Type == 1)
        r = Encode(m_Wss, static_cast<MxDataBufVideo*>(m_pData));
    else
        r = NURVO_E_NOT_SUPPORTED;  // other kinds are not drawn
    Complete(r);
    return NURVO_OK;
}

MxActionWssDec::MxActionWssDec(KyMxSdWss& wss) : MxAction(MX_ACTION_WSSDEC), m_Wss(wss) {}

NURVO_RESULT MxActionWssDec::Execute(MxFrameImpl* frame, bool inputValid) { return Run(frame, inputValid); }

// The frame is needed only for its video standard. If the buffer or the standard is refused,
// Decode is not called and the record keeps its old content.
NURVO_RESULT MxActionWssDec::Run(IMxFrame* frame, bool inputValid)
{
    NURVO_RESULT r;
    if (!inputValid || !IsVideo(m_pData))
        r = NURVO_E_INVALID_BUF;
    else if (frame == nullptr || !frame->m_VidStdProps.IsVidStd(NURVO_VIDSTD_625I50))
        r = NURVO_E_NOT_SUPPORTED;
    else
        r = Decode(m_Wss, static_cast<MxDataBufVideo*>(m_pData));
    Complete(r);
    return NURVO_OK;
}

MxActionLine21Enc::MxActionLine21Enc(KyMxLine21& rec) : MxAction(MX_ACTION_LINE21ENC), m_Line21(rec) {}

NURVO_RESULT MxActionLine21Enc::Execute(MxFrameImpl* frame, bool inputValid) { return Run(frame, inputValid); }

// With invalid input or a wrong buffer the record stays valid. Once Encode has been called the
// record is used up, even if Encode refuses the buffer's format.
NURVO_RESULT MxActionLine21Enc::Run(IMxFrame*, bool inputValid)
{
    NURVO_RESULT r;
    if (!inputValid || !IsVideo(m_pData))
        r = NURVO_E_INVALID_BUF;
    else
    {
        r = Encode(m_Line21, static_cast<MxDataBufVideo*>(m_pData));
        // Sent once: the application sets it again for the next frame.
        m_Line21.m_Valid = false;
    }
    Complete(r);
    return NURVO_OK;
}

MxActionLine21Dec::MxActionLine21Dec(KyMxLine21& rec) : MxAction(MX_ACTION_LINE21DEC), m_Line21(rec) {}

NURVO_RESULT MxActionLine21Dec::Execute(MxFrameImpl* frame, bool inputValid) { return Run(frame, inputValid); }

// The frame is not consulted, so the video standard is not checked here, unlike in the wide-screen
// decoder.
NURVO_RESULT MxActionLine21Dec::Run(IMxFrame*, bool inputValid)
{
    NURVO_RESULT r;
    if (!inputValid || !IsVideo(m_pData))
        r = NURVO_E_INVALID_BUF;
    else
        r = Decode(m_Line21, static_cast<MxDataBufVideo*>(m_pData));
    Complete(r);
    return NURVO_OK;
}

} // namespace Zod1_0
