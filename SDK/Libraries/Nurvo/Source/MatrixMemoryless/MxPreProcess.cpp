// The base of every input stage of the memoryless engine.
#include "MatrixMemoryless/MxPreProcess.h"

// Messages taken by the loop go through OnMsg_CheckAndForward to OnMsg, and types the base does
// not handle go on to the concrete stage's OnMsgEx.
MxPreProcess::MxPreProcess(MxProcess* process)
    : MxProcessStage(process, "MX PreProc", [this](ThreadMessage& msg) { OnMsg_CheckAndForward(msg); },
                     true)
{
}

void MxPreProcess::EvRefFrame(int64_t frame, const KyTimeOfDay& time)
{
    PostMsg(new PreProcMsg(PreProcMsg::MSG_REF_FRAME, frame, time));
}

void MxPreProcess::OnMsg_CheckAndForward(ThreadMessage& msg)
{
    // The cast tests the C++ type, not m_MsgClass; a message that is not a PreProcMsg gives null
    // and is dropped here.
    if (PreProcMsg* pre = dynamic_cast<PreProcMsg*>(&msg))
        OnMsg(*pre);
}

void MxPreProcess::OnMsg(PreProcMsg& msg)
{
    switch (msg.m_MsgType)
    {
    case 0:
        break;
    case PreProcMsg::MSG_REF_FRAME:
        OnRefFrame(msg.m_FrameNo, msg.m_Time);
        break;
    default:
        OnMsgEx(msg);
        break;
    }
}

NURVO_RESULT MxPreProcess::ValidateRowConfigVideo(const KyMxVideoConfig& video)
{
    return ValidateVideo(video, true);
}

// Returns the first failure found. A service that is not enabled is not checked, so its line
// numbers may hold anything.
NURVO_RESULT MxPreProcess::ValidateRowConfigAux(const KyMxAuxConfigSdi& aux)
{
    const bool sd = IsSd();
    if (aux.m_Line21.m_Enable && !sd)
        return NURVO_E_CONFIG_AUX_LINE21;
    if (aux.m_RawVbi.m_Enable && !sd)
        return NURVO_E_CONFIG_AUX_RAWVBI;
    // Narrower than the SD tests around it: an SD standard other than 625i50 is refused too.
    if (aux.m_Teletext.m_Enable && !m_VidStdProps.IsVidStd(NURVO_VIDSTD_625I50))
        return NURVO_E_CONFIG_AUX_TELETEXT;
    if (aux.m_VideoIndex.m_Enable && !sd)
        return NURVO_E_CONFIG_AUX_VIDINDEX;
    if (aux.m_Vitc.m_Enable && !sd)
        return NURVO_E_CONFIG_AUX_VITC;
    if (aux.m_Wss.m_Enable && !sd)
        return NURVO_E_CONFIG_AUX_WSS;
    // Same code as for a non-SD standard above, so the caller cannot tell the two causes apart.
    if (aux.m_RawVbi.m_Enable && !AreRawVbiLinesValid(aux.m_RawVbiLines))
        return NURVO_E_CONFIG_AUX_RAWVBI;
    if (aux.m_VideoIndex.m_Enable &&
        (!IsVancLineOfField(aux.m_VideoIndex.m_Line1, 1) || !IsVancLineOfField(aux.m_VideoIndex.m_Line2, 2)))
        return NURVO_E_CONFIG_AUX_VIDINDEX;
    if (aux.m_Vitc.m_Enable &&
        (!IsVancLineOfField(aux.m_Vitc.m_Line1, 1) || !IsVancLineOfField(aux.m_Vitc.m_Line2, 2)))
        return NURVO_E_CONFIG_AUX_VITC;
    return NURVO_OK;
}
