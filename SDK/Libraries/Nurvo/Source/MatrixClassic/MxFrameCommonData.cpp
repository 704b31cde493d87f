/*
 * Sets up and resets the audio and ancillary storage that both sides of a frame use. Init runs
 * once the frame has its row configuration and video standard: it makes the tables of contents,
 * then the audio channels with their buffers and services, and last the packet store. Clear then
 * returns all of this to an empty state for the next frame time without freeing memory. The audio
 * buffers point into the channel vector of the public frame, so that vector must keep its size
 * while they exist.
 */
#include "MatrixClassic/MxFrameCommonData.h"

#include "MatrixClassic/MxFrameImpl.h"
#include "MatrixData/MxAncTables.h"

namespace Zod1_0 {

CommonData::CommonData(MxFrameImpl* frame) : MxCommonData(frame)
{
}

CommonData::~CommonData()
{
    for (MxDataBufAudio* b : m_AudioBufs)
        if (b != nullptr)
            b->Release();
    for (MxAncToc*& t : m_AncToc)
    {
        delete t;
        t = nullptr;
    }
    // The packet store belongs to the collection's memory.
}

MxFrameImpl* CommonData::Frame() const
{
    return static_cast<MxFrameImpl*>(m_pFrame);
}

NURVO_RESULT CommonData::Init()
{
    // Only empty slots are filled, so a table that already exists is kept.
    for (MxAncToc*& t : m_AncToc)
        if (t == nullptr)
            t = new MxAncToc();
    const NURVO_RESULT result = InitAudio();
    if (result >= 4096)
        return result;
    return InitAnc();
}

KyMxAudioConfig CommonData::ChannelConfig(int channel) const
{
    // An entry for the channel's index wins over the row's default. Without a row, or with audio
    // disabled, the result is a default-constructed configuration.
    const MxRowConfig* row = m_pFrame->m_RowConfig;
    if (row == nullptr || !row->m_AudioEnable)
        return KyMxAudioConfig();
    for (const KyMxAudioConfig& c : row->m_Audio)
        if (c.m_Index == channel)
            return c;
    return row->m_AudioDefault;
}

NURVO_RESULT CommonData::InitAudio()
{
    const MxFramePropsSdi& props = m_pFrame->m_VidStdProps.m_FrameProps;
    // Channels are numbered through all links: 16 channels on each of 2 links give indexes 0 to
    // 31.
    const int n = props.m_AudioProps.m_NumAudioChannels * m_pFrame->m_VidStdProps.NumLogicalLinks();
    KyMxAudioData& audio = m_pFrame->m_Audio;
    audio.m_Channels.clear();
    // The full size is set before the loop because each buffer keeps the address of its element;
    // growing the vector later would leave those pointers dangling.
    audio.m_Channels.resize(static_cast<size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; i++)
    {
        const KyMxAudioConfig config = ChannelConfig(i);
        auto* buf = new MxDataBufAudio(&audio.m_Channels[static_cast<size_t>(i)]);
        // Stored before InitDesc can fail, so the destructor releases the buffer in that case too.
        m_AudioBufs.push_back(buf);
        NURVO_RESULT r = buf->InitDesc(i, config, props);
        if (r >= 4096)
            return r;
        // A channel that is neither enabled nor encoded gets a description but no sample memory.
        if (config.m_Enable || config.m_OutputMode == KY_MXOUTMODE_ENCODE)
        {
            r = buf->AllocMinSize(m_pFrame);
            if (r >= 4096)
                return r;
        }
    }
    audio.m_Services.clear();
    audio.m_Services.resize(static_cast<size_t>(n > 0 ? n : 0));
    // Room for every channel in every service: no allocation per frame time.
    for (size_t s = 0; s < audio.m_Services.size(); s++)
        audio.m_Services[s].m_Channels.reserve(static_cast<size_t>(n));
    return NURVO_OK;
}

NURVO_RESULT CommonData::InitAnc()
{
    const MxRowConfig* row = m_pFrame->m_RowConfig;
    if (row == nullptr || !row->m_AuxDataEnable
        || row->m_AuxData.m_Sdi.m_AncPackets.m_OutputMode != KY_MXOUTMODE_ENCODE)
        return NURVO_OK;
    const MxFramePropsSdi& p = m_pFrame->m_VidStdProps.m_FrameProps;
    // The sum is done in 64 bits because the store is sized in bytes as an int: 1073741823 words
    // are 2147483646 bytes and pass the check below, one word more does not.
    const int64_t words = (static_cast<int64_t>(p.NumLinesHanc()) * p.m_NumSymbolsHanc
                           + static_cast<int64_t>(p.NumLinesVanc(3)) * p.LineNumSymbolsVanc())
                          * m_pFrame->m_VidStdProps.NumLogicalLinks();
    if (words <= 0 || words * 2 > 0x7FFFFFFF)
        return NURVO_E_INVALID_SIZE;
    m_pAncWords = static_cast<uint16_t*>(m_pFrame->AllocDataBuffer(static_cast<int>(words * 2), 32));
    if (m_pAncWords == nullptr)
    {
        m_AncWordsSize = 0;
        m_pAncWrite = nullptr;
        return NURVO_E_OUT_OF_MEM;
    }
    m_AncWordsSize = static_cast<int>(words);
    m_pAncWrite = m_pAncWords;
    return NURVO_OK;
}

void CommonData::Clear()
{
    MxFrameImpl* frame = Frame();
    const int a = frame->AudioFrameNumber();
    const auto& seq = frame->m_VidStdProps.m_FrameProps.m_AudioProps.m_FrameSeq;
    const MxRowConfig* row = frame->m_RowConfig;
    for (MxDataBufAudio* b : m_AudioBufs)
    {
        KyMxAudioChannel* ch = b->m_pChannel;
        // Audio frame numbers count from 1 and the sequence repeats: with five entries, numbers 1
        // and 6 both take entry 0.
        ch->m_NumSamplesExpected = seq.empty() ? 0 : seq[static_cast<size_t>(a - 1) % seq.size()].m_NumSamples;
        ch->m_Valid = false;
        ch->m_NumSamples = 0;
        ch->m_Status.m_Valid = false;
        ch->m_Mode = (row == nullptr || !row->m_AudioEnable) ? 1 : ChannelConfig(ch->m_Index).m_Mode;
    }
    for (size_t s = 0; s < frame->m_Audio.m_Services.size(); s++)
    {
        KyMxAudioService& svc = frame->m_Audio.m_Services[s];
        svc.m_Valid = false;
        svc.m_Type = 0;
        // Clearing a vector keeps its capacity, so the room reserved in InitAudio lasts from frame
        // to frame.
        svc.m_Channels.clear();
        svc.m_AudioFrameNo = a;
    }
    for (MxAncToc* t : m_AncToc)
        if (t != nullptr)
            t->Clear();
    // Rewinds the store to its start; packets added next overwrite the old ones.
    m_pAncWrite = m_pAncWords;
}

} // namespace Zod1_0
