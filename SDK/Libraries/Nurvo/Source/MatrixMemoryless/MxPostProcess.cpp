// The base of every output stage of the memoryless engine.
#include "MatrixMemoryless/MxPostProcess.h"

#include "MatrixMemoryless/MxFrame.h"

// Moves frame events from any thread onto the stage's loop thread and checks a row's video and
// auxiliary settings against its video standard. EvNewFrame and EvRefFrame only build a
// PostProcMsg and post it; on the loop thread OnMsg_CheckAndForward and OnMsg unpack it and call
// OnNewFrame, OnRefFrame or OnMsgEx of the concrete stage. The message owns its frame reference,
// so deleting it, handled or not, gives that reference back here. The validators only read
// configuration and the standard, and all the auxiliary ones end in ValidateAuxSdi.
MxPostProcess::PostProcMsg::~PostProcMsg()
{
    if (m_pFrame != nullptr)
        m_pFrame->Release();
}

MxPostProcess::MxPostProcess(MxProcess* process)
    : MxProcessStage(process, "MX PostProc", [this](ThreadMessage& msg) { OnMsg_CheckAndForward(msg); },
                     false)
{
}

void MxPostProcess::EvNewFrame(MxFrame* frame)
{
    if (frame == nullptr)
        return;
    // The caller's reference moves into the message.
    PostMsg(new PostProcMsg(PostProcMsg::MSG_NEW_FRAME, frame));
}

void MxPostProcess::EvRefFrame(int64_t frame, const KyTimeOfDay& time)
{
    PostMsg(new PostProcMsg(PostProcMsg::MSG_REF_FRAME, nullptr, frame, time));
}

void MxPostProcess::EvClockRestart(int64_t)
{
}

NURVO_RESULT MxPostProcess::PrepFrameForZeroCopy(MxFrame*)
{
    return NURVO_E_NOT_SUPPORTED;
}

void MxPostProcess::OnMsg_CheckAndForward(ThreadMessage& msg)
{
    // Messages of another class fail the cast and are dropped here without reaching the concrete
    // stage.
    if (PostProcMsg* post = dynamic_cast<PostProcMsg*>(&msg))
        OnMsg(*post);
}

void MxPostProcess::OnMsg(PostProcMsg& msg)
{
    switch (msg.m_MsgType)
    {
    case 0:
        break;
    case PostProcMsg::MSG_NEW_FRAME:
        if (msg.m_pFrame != nullptr)
            OnNewFrame(msg.m_pFrame);
        break;
    case PostProcMsg::MSG_REF_FRAME:
        OnRefFrame(msg.m_FrameNo, msg.m_Time);
        break;
    default:
        OnMsgEx(msg);
        break;
    }
}

NURVO_RESULT MxPostProcess::ValidateRowConfigVideo(const KyMxVideoConfig& video)
{
    return ValidateVideo(video, false);
}

NURVO_RESULT MxPostProcess::ValidateRowConfigAux(const KyMxAuxDataConfig& aux)
{
    if (aux.m_Type != 0)
        return NURVO_E_CONFIG_AUX;
    return ValidateAuxSdi(aux.m_Sdi, aux.m_Vpids.size());
}

NURVO_RESULT MxPostProcess::ValidateRowConfigAux(const KyMxAuxConfigSdi& aux)
{
    // This form carries no payload identifiers; the count of 0 skips the link check in
    // ValidateAuxSdi.
    return ValidateAuxSdi(aux, 0);
}

NURVO_RESULT MxPostProcess::ValidateAuxSdi(const KyMxAuxConfigSdi& aux, size_t numVpids) const
{
    const bool sd = IsSd();
    const bool is625 = m_VidStdProps.IsVidStd(NURVO_VIDSTD_625I50);
    // Mode 2 (none) is the only one allowed where the standard has no such item.
    const auto modeValid = [](const KyMxAuxObjConfig& item, bool available) {
        const int mode = item.m_OutputMode;
        return mode >= 0 && mode <= 2 && (available || mode == KY_MXOUTMODE_NONE);
    };
    const auto encodes = [](const KyMxAuxObjConfig& item) { return item.m_OutputMode == KY_MXOUTMODE_ENCODE; };
    if (!modeValid(aux.m_AncPackets, true))
        return NURVO_E_CONFIG_AUX_ANC;
    if (!modeValid(aux.m_Line21, sd))
        return NURVO_E_CONFIG_AUX_LINE21;
    if (!modeValid(aux.m_RawVbi, sd))
        return NURVO_E_CONFIG_AUX_RAWVBI;
    if (!modeValid(aux.m_Teletext, is625))
        return NURVO_E_CONFIG_AUX_TELETEXT;
    if (!modeValid(aux.m_VideoIndex, sd))
        return NURVO_E_CONFIG_AUX_VIDINDEX;
    if (!modeValid(aux.m_Vitc, sd))
        return NURVO_E_CONFIG_AUX_VITC;
    if (!modeValid(aux.m_Wss, sd))
        return NURVO_E_CONFIG_AUX_WSS;
    // Line numbers matter only when the item is encoded; with another mode they may hold anything.
    if (encodes(aux.m_RawVbi) && !AreRawVbiLinesValid(aux.m_RawVbiLines))
        return NURVO_E_CONFIG_AUX_RAWVBI;
    // Identifiers are optional, but if given there must be one for each physical link: two for a
    // two-link standard, not one.
    if (numVpids != 0 && numVpids != static_cast<size_t>(m_VidStdProps.NumPhysicalLinks()))
        return NURVO_E_CONFIG_AUX_VPID;
    if (encodes(aux.m_VideoIndex) &&
        (!IsVancLineOfField(aux.m_VideoIndex.m_Line1, 1) || !IsVancLineOfField(aux.m_VideoIndex.m_Line2, 2)))
        return NURVO_E_CONFIG_AUX_VIDINDEX;
    if (encodes(aux.m_Vitc) && (!IsVancLineOfField(aux.m_Vitc.m_Line1, 1) || !IsVancLineOfField(aux.m_Vitc.m_Line2, 2)))
        return NURVO_E_CONFIG_AUX_VITC;
    return NURVO_OK;
}
