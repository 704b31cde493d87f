/*
 * Moves ancillary data between a frame's per-link buffers and its tables, and turns the decoded
 * audio channels into services. Decoding fills a parse context of the frame's pre-process stage
 * for the buffer's link, and encoding feeds a build context of the post-process stage from the
 * same tables of contents, audio buffers and services. The audio post-processing reads the samples
 * and the audio-group state left in the parse contexts, so it has to run after the decodes of the
 * frame. Result codes of 4096 and above are treated as failures throughout.
 */
#include "MatrixClassic/MxActionAnc.h"

#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufAudio.h"
#include "Matrix/MxRowConfig.h"
#include "Matrix/MxUtility.h"
#include "MatrixClassic/MxFrameCommonData.h"
#include "MatrixClassic/MxFrameImpl.h"
#include "MatrixClassic/MxStages.h"
#include "MatrixData/MxAncBuilder.h"
#include "MatrixData/MxAncParser.h"
#include "MatrixData/MxAncTables.h"

namespace Zod1_0 {

namespace {

// The cast is valid only for an ANC buffer, so callers test Type() first. A link index outside 0
// to 3 becomes 0, which keeps the per-link lookups in range: 3 stays 3, while -1 and 4 give 0.
int LinkOf(const MxDataBuf* buf)
{
    const int link = buf != nullptr ? static_cast<const MxDataBufAnc*>(buf)->m_LinkIndex : -1;
    return link < 0 || link > 3 ? 0 : link;
}

} // namespace

// The frame must not be null, since its video standard is read here to create the parser.
MxActionAncDec::MxActionAncDec(MxFrameImpl* frame)
    : MxAction(MX_ACTION_ANCDEC), m_pFrame(frame),
      m_pParser(MxAncParser::Create(frame->m_VidStdProps.m_FrameProps))
{
}

// Defined here because the header only forward-declares MxAncParser, and the unique_ptr needs the
// complete type to delete it.
MxActionAncDec::~MxActionAncDec() = default;

void MxActionAncDec::AttachData(MxDataBuf* buffer)
{
    if (buffer != nullptr)
        buffer->RequestAccess(MX_ACCESS_READ, 1, -1);
    MxAction::AttachData(buffer);
}

NURVO_RESULT MxActionAncDec::Execute(MxFrameImpl* frame, bool inputValid)
{
    if (!inputValid || frame == nullptr || m_pData == nullptr || m_pData->Type() != MX_DATABUF_ANC)
    {
        if (frame != nullptr)
            frame->m_AudioValid = frame->m_AuxDataValid = false;
        Complete(NURVO_E_INVALID_BUF);
        return NURVO_OK;
    }
    const int link = LinkOf(m_pData);
    MxPreProcess* pre = frame->PreProcess();
    CommonData* common = frame->Common();
    // Starting from an error sends a missing stage, table, parser or row configuration down the
    // same failure path as a failed parse.
    NURVO_RESULT result = NURVO_E_INTERNAL;
    if (pre != nullptr && common != nullptr && common->m_AncToc[link] != nullptr && m_pParser != nullptr
        && frame->m_RowConfig != nullptr)
    {
        MxAncParser::MxParseContext& ctx = pre->ParseContext(link);
        // The three steps build on one another, and each runs only if the one before it succeeded.
        result = ctx.SetData(*frame, *static_cast<MxDataBufAnc*>(m_pData), *common->m_AncToc[link],
                             common->m_AudioBufs, frame->m_Audio.m_Services);
        if (result < 4096)
            result = m_pParser->InitContext(ctx, *frame->m_RowConfig, link);
        if (result < 4096)
            result = m_pParser->Parse(ctx);
    }
    // A failed parse is logged and clears the audio and aux flags; success leaves them as they
    // were.
    if (result >= 4096)
    {
        MxUtility::Instance()->Log(LogLevel(0), LOG_LEVEL_DEBUG, __FILE__, __LINE__,
                                   "Parsing of ANC failed (ERROR=%s)", NurvoResult2Str(result));
        frame->m_AudioValid = frame->m_AuxDataValid = false;
    }
    Complete(result);
    return NURVO_OK;
}

MxActionAncEnc::MxActionAncEnc(MxFrameImpl* frame)
    : MxAction(MX_ACTION_ANCENC), m_pFrame(frame),
      m_pBuilder(MxAncBuilder::Create(frame->m_VidStdProps.m_FrameProps))
{
}

MxActionAncEnc::~MxActionAncEnc() = default;

NURVO_RESULT MxActionAncEnc::Execute(MxFrameImpl* frame, bool inputValid)
{
    if (!inputValid || frame == nullptr || m_pData == nullptr || m_pData->Type() != MX_DATABUF_ANC)
    {
        Complete(NURVO_E_INTERNAL);
        return NURVO_OK;
    }
    const int link = LinkOf(m_pData);
    MxPostProcess* post = frame->PostProcess();
    CommonData* common = frame->Common();
    if (post == nullptr || common == nullptr || common->m_AncToc[link] == nullptr || m_pBuilder == nullptr
        || frame->m_RowConfig == nullptr)
        return Complete(NURVO_E_INTERNAL);
    MxAncBuilder::MxBuildContext& ctx = post->BuildContext(link);
    NURVO_RESULT result = NURVO_OK;
    // The context is set up once per link and reused by later frames for as long as it stays
    // marked initialized.
    if (!ctx.m_Initialized)
        result = ctx.Init(frame->m_VidStdProps, *frame->m_RowConfig, link, true);
    MxAncToc& toc = *common->m_AncToc[link];
    toc.SortEntries();
    if (result < 4096)
        result = ctx.NewFrame(*frame, *static_cast<MxDataBufAnc*>(m_pData), toc, common->m_AudioBufs,
                              frame->m_Audio.m_Services, frame->m_TeletextPackets);
    if (result < 4096)
        result = m_pBuilder->Build(ctx);
    return Complete(result);
}

// A block is 192 status bits, one per sample, and becomes valid only when all of them follow a
// start mark. With 1602 samples and a start at index 1500 only 102 bits arrive, so the status
// stays invalid.
void MxActionAudioPostProc::CollectChannelStatus(KyMxAudioChannel& channel, bool hd, int& s)
{
    KyMxAudioChannelStatus& status = channel.m_Status;
    status.m_Valid = false;
    const int n = channel.m_pSamples != nullptr ? std::min(channel.m_NumSamples, channel.m_MaxNumSamples) : 0;
    bool collecting = false;
    int bit = 0;
    for (int i = 0; i < n; i++)
    {
        const uint32_t w = static_cast<uint32_t>(channel.m_pSamples[i]);
        // Bit 3 of a sample word marks a block start. On HD the start index found in the first
        // channel of a pair also counts as a start in the second; -1 never matches an index.
        const bool start = (w & 0x8) != 0 || (hd && i == s);
        if (start)
        {
            // A second start before 192 bits are in discards the partial block and begins again at
            // this sample. It also resets s, so the partner channel does not inherit the index.
            if (!collecting)
            {
                collecting = true;
                s = i;
            }
            else
                s = -1;
            bit = 0;
            std::fill(std::begin(status.m_Data), std::end(status.m_Data), 0);
        }
        if (!collecting)
            continue;
        // Bit 30 carries the status bit, stored with the first one highest: bit 0 sets 0x80 of
        // byte 0, bit 9 sets 0x40 of byte 1.
        if ((w & 0x40000000u) != 0)
            status.m_Data[bit / 8] = static_cast<unsigned char>(status.m_Data[bit / 8] | (0x80 >> (bit % 8)));
        if (++bit == 192)
        {
            status.m_Valid = true;
            break;
        }
    }
}

void MxActionAudioPostProc::ApplyMode(KyMxAudioChannel& channel, int mode)
{
    if (mode != 0 && mode != 2)
        return;
    bool pcm = true;
    // A channel without a valid status counts as PCM, so mode 0 keeps it and mode 2 drops it.
    const bool nonPcm = channel.m_Status.m_Valid && channel.m_Status.GetPcmAudio(pcm) < 4096 && !pcm;
    // Mode 0 keeps PCM only, mode 2 non-PCM only; what is kept is left-aligned.
    if ((mode == 0) == nonPcm)
    {
        channel.m_NumSamples = 0;
        return;
    }
    const int n = channel.m_pSamples != nullptr ? std::min(channel.m_NumSamples, channel.m_MaxNumSamples) : 0;
    for (int i = 0; i < n; i++)
    {
        const uint32_t w = static_cast<uint32_t>(channel.m_pSamples[i]);
        // Moves bits 4 to 27 up to 8 to 31 and loses the flag bits, so 0x48000018 becomes
        // 0x80000100. The channel status must therefore be collected before this runs.
        channel.m_pSamples[i] = static_cast<int>(((w >> 4) & 0xFFFFFFu) << 8);
    }
}

NURVO_RESULT MxActionAudioPostProc::Execute(MxFrameImpl* frame, bool inputValid)
{
    if (frame == nullptr)
        return Complete(NURVO_E_INVALID_BUF);
    if (!inputValid)
    {
        frame->m_AudioValid = false;
        Complete(NURVO_E_INVALID_BUF);
        return NURVO_OK;
    }
    CommonData* common = frame->Common();
    const MxFramePropsSdi& props = frame->m_VidStdProps.m_FrameProps;
    const bool hd = !props.IsSd();
    std::vector<MxDataBufAudio*>& bufs = common->m_AudioBufs;

    int s = -1;
    int prevNumber = -2;
    for (MxDataBufAudio* b : bufs)
    {
        KyMxAudioChannel& ch = *b->m_pChannel;
        const int number = ch.m_Index;
        // The start index survives only from an even channel to the odd one right after it: 4 to 5
        // keeps it, while 3 to 5 or 5 to 6 resets it.
        if (!((number & 1) != 0 && number == prevNumber + 1))
            s = -1;
        CollectChannelStatus(ch, hd, s);
        ApplyMode(ch, b->m_Mode);
        prevNumber = number;
    }

    KyFixedVector<KyMxAudioService>& services = frame->m_Audio.m_Services;
    const int perLink = props.m_AudioProps.m_NumAudioChannels > 0 ? props.m_AudioProps.m_NumAudioChannels : 16;
    const int seqLen = static_cast<int>(props.m_AudioProps.m_FrameSeq.size());
    MxPreProcess* pre = frame->PreProcess();
    size_t n = 0;
    // Here i walks the channels and n the services; one service may take several channels. An
    // invalid channel still uses up a service slot.
    for (size_t i = 0; i < bufs.size() && n < services.size();)
    {
        KyMxAudioChannel& ch = *bufs[i]->m_pChannel;
        if (!ch.m_Valid)
        {
            ch.m_ServiceIndex = -1;
            n++;
            i++;
            continue;
        }
        KyMxAudioService& svc = services[n];
        svc.m_Valid = false;
        svc.m_Channels.clear();
        svc.m_Channels.push_back(ch.m_Index);
        ch.m_ServiceIndex = static_cast<int>(n);
        svc.m_NumSamples = ch.m_NumSamples;

        // With 16 channels per link, channel 21 is on link 1 in group 1, as groups hold four
        // channels.
        const int link = ch.m_Index / perLink;
        const size_t group = static_cast<size_t>((ch.m_Index % perLink) / 4);
        const MxAncParser::MxAudioGroupParseState* g = nullptr;
        if (pre != nullptr && link >= 0 && link < 4 && group < pre->ParseContext(link).m_AudioGroups.size())
            g = &pre->ParseContext(link).m_AudioGroups[group];
        int afn = frame->AudioFrameNumber();
        // The number from the group's control data is used only if received and within the frame
        // sequence; otherwise the expected one stands in.
        if (g != nullptr)
            afn = (g->m_CtrlReceived && g->m_AudioFrameNo >= 1 && g->m_AudioFrameNo <= seqLen) ? g->m_AudioFrameNo
                                                                                                 : g->m_ExpectedSeq;
        // Level B counts in pairs: 1 and 2 become 1, 3 and 4 become 2.
        if (props.Is3gLevelB())
            afn = (afn - 1) / 2 + 1;
        svc.m_AudioFrameNo = afn;

        int channels;
        if (!ch.m_Status.m_Valid)
        {
            svc.m_NonPcm = false;
            svc.m_PcmNumBits = hd ? 24 : 20;
            if (g == nullptr || !g->m_CtrlReceived)
            {
                svc.m_SampleRate = 48000;
                channels = 2;
                svc.m_Type = 2;
            }
            else
            {
                svc.m_SampleRate = g->m_SampleRate;
                channels = 0;
                // Active-channel bits 0011 give two channels. If none is set the count is 0, which
                // the one channel already listed can never equal, so the service stays invalid.
                for (int bit = 0; bit < 4; bit++)
                    channels += (g->m_ActiveChannels >> bit) & 1;
                svc.m_Type = channels == 1 ? 1 : 2;
            }
        }
        else
        {
            bool pcm = true;
            ch.m_Status.GetPcmAudio(pcm);
            svc.m_NonPcm = !pcm;
            int rate = 48000;
            if (ch.m_Status.GetSampleRate(rate) < 4096)
                svc.m_SampleRate = rate;
            int bits = -1, aux = 0;
            if (!pcm || ch.m_Status.GetPcmNumBits(bits, aux) >= 4096)
                bits = -1;
            svc.m_PcmNumBits = bits;
            // The upper half of byte 1 is the AES3 channel mode, first bit highest. A byte of 0x10
            // selects 1: type 2 with two channels.
            switch (ch.m_Status.m_Data[1] >> 4)
            {
            case 0: case 1: case 3:
                svc.m_Type = 2; channels = 2; break;
            case 2: case 7:
                svc.m_Type = 1; channels = 1; break;
            case 4: case 8: case 9:
                svc.m_Type = 3; channels = 2; break;
            default:
                svc.m_Type = 0; channels = 1; break;
            }
        }
        i++;
        while (static_cast<int>(svc.m_Channels.size()) < channels && i < bufs.size())
        {
            KyMxAudioChannel& next = *bufs[i]->m_pChannel;
            next.m_ServiceIndex = static_cast<int>(n);
            svc.m_Channels.push_back(next.m_Index);
            // The count is a sum over channels, so two channels of 1602 samples give 3204.
            svc.m_NumSamples += next.m_NumSamples;
            i++;
        }
        // If the buffers run out early, as with a lone last channel of a two-channel service, the
        // service is left invalid.
        svc.m_Valid = static_cast<int>(svc.m_Channels.size()) == channels;
        n++;
    }
    return Complete(NURVO_OK);
}

} // namespace Zod1_0
