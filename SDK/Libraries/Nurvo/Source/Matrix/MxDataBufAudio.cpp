/*
 * Fixes how much sample memory one audio channel needs and ties that memory to the channel.
 * InitDesc must come first: it resets the channel and sets the size, and OnNewBuf then attaches or
 * detaches memory and refuses in other states.
 */
#include "Matrix/MxDataBufAudio.h"

#include "Matrix/MxUtility.h"

MxDataBufAudio::MxDataBufAudio(KyMxAudioChannel* channel) : MxDataBuf(MX_DATABUF_AUDIO)
{
    // Only a channel created here is kept in m_pOwnChannel, so the destructor leaves a caller's
    // channel alone.
    if (channel == nullptr)
        channel = m_pOwnChannel = new KyMxAudioChannel();
    m_pChannel = channel;
}

MxDataBufAudio::~MxDataBufAudio()
{
    delete m_pOwnChannel;
}

int MxDataBufAudio::ComputeSize(const MxFramePropsSdi& props) const
{
    int most = 0;
    // Frames of a cadence differ in length, so the longest decides: with 1602 and 1601 samples,
    // 1602 * 8 = 12816 bytes before rounding up to m_Alignment.
    for (const MxFramePropsSdi::AudioProps::FrameSequenceProps& frame : props.m_AudioProps.m_FrameSeq)
        most = frame.m_NumSamples > most ? frame.m_NumSamples : most;
    return MxUtility::ToStride(most * 8, m_Alignment);
}

NURVO_RESULT MxDataBufAudio::InitDesc(int channel, const KyMxAudioConfig& config,
                                      const MxFramePropsSdi& props)
{
    if (m_State != STATE_EMPTY)
        return NURVO_E_INIT_ERROR;
    if (!props.IsValid())
        return NURVO_E_NOT_INITIALIZED;
    m_Mode = config.m_Mode;
    m_OutputMode = config.m_OutputMode;
    m_Enable = config.m_Enable;
    m_pChannel->m_Index = channel;
    m_pChannel->m_Valid = false;
    m_pChannel->m_ServiceIndex = -1;
    m_pChannel->m_pSamples = nullptr;
    m_pChannel->m_MaxNumSamples = 0;
    m_pChannel->m_NumSamples = 0;
    // Encoded output needs memory even when m_Enable is false; otherwise a disabled channel is
    // described with size 0.
    const bool needsMemory = m_OutputMode == KY_MXOUTMODE_ENCODE || m_Enable;
    Described(needsMemory ? ComputeSize(props) : 0);
    return NURVO_OK;
}

NURVO_RESULT MxDataBufAudio::OnNewBuf(unsigned char* memory, int size)
{
    if (m_State != STATE_DESCRIBED)
        return NURVO_E_NOT_INITIALIZED;
    if (memory == nullptr)
    {
        m_pChannel->m_pSamples = nullptr;
        m_pChannel->m_MaxNumSamples = 0;
        m_pChannel->m_NumSamples = 0;
        return NURVO_OK;
    }
    if (size < m_MinSize)
        return NURVO_E_BUF_TOO_SMALL;
    m_pChannel->m_pSamples = reinterpret_cast<int*>(memory);
    // Capacity counts 4-byte ints in the size actually given, which may exceed m_MinSize.
    m_pChannel->m_MaxNumSamples = size / 4;
    m_pChannel->m_NumSamples = 0;
    return NURVO_OK;
}
