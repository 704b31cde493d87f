// The line processor's audio post-processing: AES3 channel status from the
// de-embedded sub-frame words, samples in the row's audio format, and the
// audio services of the frame.
#include "MatrixMemoryless/MxPreProcessMemlessLineProcessor.h"

#include "Matrix/MxDataBufAudio.h"
#include "MatrixData/MxAncTables.h"
#include "MatrixData/MxCommonData.h"

#include <algorithm>

namespace {

const uint32_t kBlockStartBit = 0x8;            // Z: first sample of a status block
const uint32_t kStatusBit = 0x40000000u;        // C: the sample's channel-status bit
// A full block is 192 bits, which fill bytes 0 to 23 of the status data.
const int kStatusBits = 192;

// The count is held between 0 and the channel's capacity, so the loops over the samples stay
// inside the buffer even if the count is negative or too large; a channel without a buffer has 0
// samples.
int NumSamples(const KyMxAudioChannel& ch)
{
    if (ch.m_pSamples == nullptr)
        return 0;
    return std::max(0, std::min(ch.m_NumSamples, ch.m_MaxNumSamples));
}

// Collects the channel's status block. hint is the sample where a block is
// taken to start even without its Z bit (HD only; -1 none); it becomes the
// position of this channel's first block start, or -1.
void CollectStatus(KyMxAudioChannel& ch, bool hd, int& hint)
{
    KyMxAudioChannelStatus& status = ch.m_Status;
    status.m_Valid = false;
    const int n = NumSamples(ch);
    int j = 0;
    unsigned char byte = 0;
    // The hint is taken over and cleared at once, so a channel in which no block starts hands -1
    // on to the next one.
    int start = hint;
    hint = -1;
    for (int i = 0; i < n; i++)
    {
        const uint32_t w = static_cast<uint32_t>(ch.m_pSamples[i]);
        const bool blockStart = (w & kBlockStartBit) != 0 || (hd && i == start);
        // j counts the bits collected so far; while it is 0, samples are skipped until a block
        // starts.
        if (j == 0)
        {
            if (!blockStart)
                continue;
            hint = i;
        }
        else if (blockStart)
        {
            // A new block while collecting: start again on it.
            j = 0;
            // There is no continue here: the current sample falls through and supplies bit 0 of
            // the new block. Dropping the hinted start leaves the Z bits alone to decide from here
            // on.
            byte = 0;
            start = -1;
            hint = -1;
        }
        // Bits are packed from the top of each byte: j = 0 sets 0x80 in byte 0, and j = 9 sets
        // 0x40 in byte 1.
        if ((w & kStatusBit) != 0)
            byte = static_cast<unsigned char>(byte | (0x80 >> (j % 8)));
        j++;
        if (j % 8 == 0)
        {
            // j has already been advanced, hence the -1: j = 8 stores byte 0 and j = 192 stores
            // byte 23.
            status.m_Data[j / 8 - 1] = byte;
            byte = 0;
        }
        if (j == kStatusBits)
        {
            // The status becomes valid after a complete block. If the samples run out earlier,
            // some data bytes may be new, but m_Valid stays false.
            status.m_Valid = true;
            break;
        }
    }
}

// A missing or unreadable status counts as PCM, so a channel is taken as non-PCM only when its
// status says so.
bool SaysNonPcm(const KyMxAudioChannelStatus& status)
{
    bool pcm = true;
    return status.m_Valid && status.GetPcmAudio(pcm) == NURVO_OK && !pcm;
}

// The audio value left-aligned in 32 bits, the flags dropped.
void ConvertSamples(KyMxAudioChannel& ch)
{
    const int n = NumSamples(ch);
    for (int i = 0; i < n; i++)
    {
        const uint32_t w = static_cast<uint32_t>(ch.m_pSamples[i]);
        // The shift pushes out the top four bits, the status bit among them, and the mask clears
        // what were the low four, including Z. Bits 4 to 27 end up in bits 8 to 31: 0x41234568
        // becomes 0x12345600.
        ch.m_pSamples[i] = static_cast<int>((w << 4) & ~0xFFu);
    }
}

// Format 1 keeps the received words, 0 delivers PCM and 2 delivers non-PCM; a channel that does
// not match, or an unknown format, is emptied by setting its sample count to 0. Without a valid
// status, format 0 keeps the channel and format 2 empties it.
void ApplyFormat(KyMxAudioChannel& ch, int format)
{
    switch (format)
    {
    case 1:
        return;
    case 0:
        if (SaysNonPcm(ch.m_Status))
            ch.m_NumSamples = 0;
        else
            ConvertSamples(ch);
        return;
    case 2:
        if (SaysNonPcm(ch.m_Status))
            ConvertSamples(ch);
        else
            ch.m_NumSamples = 0;
        return;
    default:
        ch.m_NumSamples = 0;
        return;
    }
}

int CountBits(int mask)
{
    int n = 0;
    for (int bit = 0; bit < 4; bit++)
        n += (mask >> bit) & 1;
    return n;
}

} // namespace

NURVO_RESULT MxPreProcessMemless::LineProcessor::PostProcessAudio(IMxFrame& frame)
{
    if (frame.m_pCommon == nullptr || frame.m_pCommon->m_AudioBufs.empty())
        return NURVO_OK;
    std::vector<MxDataBufAudio*>& bufs = frame.m_pCommon->m_AudioBufs;
    const MxFramePropsSdi& props = frame.m_VidStdProps.m_FrameProps;
    const bool hd = !props.IsSd();

    int hint = -1;
    int prevIndex = -2;
    for (MxDataBufAudio* buf : bufs)
    {
        if (buf == nullptr || buf->m_pChannel == nullptr)
        {
            hint = -1;
            prevIndex = -2;
            continue;
        }
        KyMxAudioChannel& ch = *buf->m_pChannel;
        // The hint passes only from a channel to an odd-numbered one directly after it: from 4 to
        // 5 it is kept, from 5 to 6 it is dropped.
        if (!((ch.m_Index & 1) != 0 && ch.m_Index == prevIndex + 1))
            hint = -1;
        // The status has to be collected first: ApplyFormat decides by it, and the conversion
        // wipes the Z and status bits out of the samples in place.
        CollectStatus(ch, hd, hint);
        ApplyFormat(ch, buf->m_Mode);
        prevIndex = ch.m_Index;
    }

    KyFixedVector<KyMxAudioService>& services = frame.m_Audio.m_Services;
    const int perLink = props.m_AudioProps.m_NumAudioChannels;
    const int seqLen = static_cast<int>(props.m_AudioProps.m_FrameSeq.size());
    // d walks the services and i the buffers. They advance separately because one service can take
    // several buffers, and an empty buffer uses up no service.
    size_t d = 0;
    size_t i = 0;
    while (i < bufs.size())
    {
        if (bufs[i] == nullptr || bufs[i]->m_pChannel == nullptr)
        {
            i++;
            continue;
        }
        KyMxAudioChannel& ch = *bufs[i]->m_pChannel;
        if (!ch.m_Valid || d >= services.size())
        {
            ch.m_ServiceIndex = -1;
            d++;
            i++;
            continue;
        }
        KyMxAudioService& svc = services[d];
        svc.m_Valid = false;
        svc.m_Channels.clear();
        svc.m_Channels.push_back(ch.m_Index);
        svc.m_NumSamples = ch.m_NumSamples;
        ch.m_ServiceIndex = static_cast<int>(d);

        const MxAncParser::MxAudioGroupParseState* group = nullptr;
        if (perLink > 0 && ch.m_Index >= 0)
        {
            // With 16 channels per link, channel 21 is on link 1 and, as its fifth channel counted
            // from 0, in group 1.
            const size_t link = static_cast<size_t>(ch.m_Index / perLink);
            const size_t g = static_cast<size_t>((ch.m_Index % perLink) / 4);
            if (link < m_HancContexts.size() && g < m_HancContexts[link].m_AudioGroups.size())
                group = &m_HancContexts[link].m_AudioGroups[g];
        }
        if (group != nullptr)
            svc.m_AudioFrameNo = (group->m_CtrlReceived && group->m_AudioFrameNo >= 1
                                  && group->m_AudioFrameNo <= seqLen)
                ? group->m_AudioFrameNo
                : group->m_ExpectedSeq;
        else
            svc.m_AudioFrameNo = MxAnc::SeqFromFrameNo(frame.m_FrameNo, MxAnc::SeqLength(props));

        int n;
        const KyMxAudioChannelStatus& status = ch.m_Status;
        if (status.m_Valid)
        {
            bool pcm = true;
            status.GetPcmAudio(pcm);
            svc.m_NonPcm = !pcm;
            int rate = 48000;
            status.GetSampleRate(rate);
            svc.m_SampleRate = rate;
            int bits = -1, aux = 0;
            if (!pcm || status.GetPcmNumBits(bits, aux) != NURVO_OK)
                bits = -1;
            svc.m_PcmNumBits = bits;
            // Because the bits were packed from the top, the high nibble holds status bits 8 to
            // 11. It decides how many channels the service takes: 0x20 gives 2, hence type 1 with
            // one channel.
            switch (status.m_Data[1] >> 4)
            {
            case 0: case 1: case 3:
                svc.m_Type = 2; n = 2; break;
            case 2: case 7:
                svc.m_Type = 1; n = 1; break;
            case 4: case 8: case 9:
                svc.m_Type = 3; n = 2; break;
            default:
                svc.m_Type = 0; n = 1; break;
            }
        }
        else if (group != nullptr && group->m_CtrlReceived)
        {
            svc.m_NonPcm = false;
            svc.m_SampleRate = group->m_SampleRate;
            svc.m_PcmNumBits = hd ? 24 : 20;
            n = CountBits(group->m_ActiveChannels);
            svc.m_Type = n == 1 ? 1 : 2;
        }
        else
        {
            // With neither a status block nor a control packet, a 48 kHz PCM pair is assumed.
            svc.m_NonPcm = false;
            svc.m_SampleRate = 48000;
            svc.m_PcmNumBits = hd ? 24 : 20;
            n = 2;
            svc.m_Type = 2;
        }
        i++;
        // The service takes the following buffers until it has n channels, stepping over empty
        // ones. i moves past them, so the outer loop does not start another service on a channel
        // already taken.
        while (static_cast<int>(svc.m_Channels.size()) < n && i < bufs.size())
        {
            if (bufs[i] != nullptr && bufs[i]->m_pChannel != nullptr)
            {
                KyMxAudioChannel& next = *bufs[i]->m_pChannel;
                next.m_ServiceIndex = static_cast<int>(d);
                svc.m_Channels.push_back(next.m_Index);
                svc.m_NumSamples += next.m_NumSamples;
            }
            i++;
        }
        // If the buffers ran out before n channels were found, the service stays invalid.
        svc.m_Valid = static_cast<int>(svc.m_Channels.size()) == n;
        d++;
    }
    return NURVO_OK;
}
