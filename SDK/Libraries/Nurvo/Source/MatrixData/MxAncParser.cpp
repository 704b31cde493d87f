// Matrix ancillary-data parser: contexts, packet scan, audio de-embedding,
// audio control, frame-sequence tracking and the buffer and line walks.
#include "MatrixData/MxAncParser.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Only bits 2 to 9 are compared, so 0x000 to 0x003 all count as a zero word. Preambles and packet
// prefixes are then still found when the two lowest bits of the 10-bit words were altered, as
// 8-bit equipment does.
bool Zero(uint16_t w)
{
    return (w & 0x3FC) == 0;
}

bool One(uint16_t w)
{
    return (w & 0x3FC) == 0x3FC;
}

// A null-length or overrun range has to come out false: callers probe at cur + 4, which may lie
// beyond end, so the pointer order is tested before the distance.
bool Preamble(const uint16_t* p, const uint16_t* end)
{
    return p <= end && end - p >= 3 && One(p[0]) && Zero(p[1]) && Zero(p[2]);
}

// A timing reference whose status word has bit 9 set.
bool Trs(const uint16_t* p, const uint16_t* end)
{
    return Preamble(p, end) && end - p >= 4 && (p[3] & 0x200) != 0;
}

// Four one-words in a row cannot be mistaken for a timing reference, whose second word is a
// zero-word, nor for a packet prefix, which starts with one.
bool EndMarker(const uint16_t* p, const uint16_t* end)
{
    return p <= end && end - p >= 4 && One(p[0]) && One(p[1]) && One(p[2]) && One(p[3]);
}

// On these streams the parser moves a packet's audio group up by 4 and its channels up by 16.
bool LinkBStream(int s)
{
    return s == 4 || s == 8;
}

// The link a payload identifier names, counting the two streams of a level-B
// link apart: the detailed number where the identifier has one (the stream
// bit of a 3G level-B identifier, link and stream of a quad-link one), else
// the plain link number. Even means the first stream.
int StreamLinkNumber(const KyMxSmpte352& vpid)
{
    // Preset to -1 so that an identifier without a detailed number falls back to the plain link
    // number.
    int sub = -1;
    const int link = vpid.GetLinkNumber(sub);
    return sub >= 0 ? sub : link;
}

// Flags() returns a reference, so the all-false answer for a line outside the frame needs an
// object that outlives the call.
const MxAncParser::LineFlags NO_FLAGS;

// The index is zero-based while sequence numbers start at 1, so callers pass number - 1.
int SeqCount(const MxFramePropsSdi& props, int index)
{
    return MxAnc::SeqEntry(props, index).m_NumSamples;
}

} // namespace

//-----------------------------------------------------------------------------
// Parse context

MxAncParser::MxParseContext::MxParseContext() {}

const MxAncParser::LineFlags& MxAncParser::MxParseContext::Flags(int line) const
{
    if (line < 1 || line > static_cast<int>(m_LineFlags.size()))
        return NO_FLAGS;
    return m_LineFlags[static_cast<size_t>(line - 1)];
}

// Builds the state that lasts across buffers: group table, channel base and line flags.
// m_pAudioBufs must be set beforehand if the groups are to pick up their keep setting; without it
// m_Keep stays false.
NURVO_RESULT MxAncParser::MxParseContext::Init(const MxVidStdPropsSdi& props, const MxRowConfig& config,
                                               int link)
{
    const MxFramePropsSdi& fp = props.m_FrameProps;
    if (!props.IsValid() || !fp.IsValid())
        return NURVO_E_NO_VIDSTD;
    const bool sd = fp.IsSd();
    // Each link owns a consecutive block of channels. With 16 channels per link, link 1 starts at
    // channel 16, and its group 1 covers channels 20 to 23. A negative link counts as link 0.
    m_ChannelBase = std::max(link, 0) * fp.m_AudioProps.m_NumAudioChannels;
    const int groups = fp.m_AudioProps.m_NumAudioGroups;
    m_AudioGroups.assign(static_cast<size_t>(groups), MxAudioGroupParseState());
    for (int g = 0; g < groups; g++)
    {
        MxAudioGroupParseState& s = m_AudioGroups[static_cast<size_t>(g)];
        for (int j = 0; j < 4; j++)
            s.m_Channels[j] = g * 4 + j + m_ChannelBase;
        // A group without a table entry keeps the default DID of -1.
        if (const MxAncDidInfoAudioGroup* info = MxAncDidInfoAudioGroup::ByGroup(g, !sd))
            s.m_AudioDid = info->m_Did;
        if (const MxAncDidInfoAudioControl* info = MxAncDidInfoAudioControl::ByGroup(g, !sd))
            s.m_CtrlDid = info->m_Did;
        // The first channel's output mode decides for the whole group. It is read here and not
        // again per buffer, so a later mode change takes effect only after another Init.
        const int first = s.m_Channels[0];
        if (m_pAudioBufs != nullptr && first < static_cast<int>(m_pAudioBufs->size())
            && (*m_pAudioBufs)[static_cast<size_t>(first)] != nullptr)
            s.m_Keep = (*m_pAudioBufs)[static_cast<size_t>(first)]->m_OutputMode == 1;
    }
    m_LineFlags.assign(static_cast<size_t>(fp.NumLines()), LineFlags());
    const KyMxAuxDataConfig& aux = config.m_AuxData;
    // Line flags drive the SD waveform decoders, so for HD, or with auxiliary data switched off,
    // all of them stay false.
    if (sd && config.m_AuxDataEnable)
    {
        // Configured line numbers outside the frame are ignored instead of indexing past the
        // vector.
        auto mark = [this](int line, int flag) {
            if (line >= 1 && line <= static_cast<int>(m_LineFlags.size()))
                m_LineFlags[static_cast<size_t>(line - 1)][flag] = true;
        };
        if (aux.m_AllDefaults || aux.m_Sdi.m_VideoIndex.m_Enable)
        {
            mark(aux.m_Sdi.m_VideoIndex.m_Line1, 0);
            mark(aux.m_Sdi.m_VideoIndex.m_Line2, 1);
        }
        if (aux.m_AllDefaults || aux.m_Sdi.m_Vitc.m_Enable)
        {
            mark(aux.m_Sdi.m_Vitc.m_Line1, 4);
            mark(aux.m_Sdi.m_Vitc.m_Line2, 5);
        }
        // Teletext lines are marked only in the 625-line standard: 6 to 22 in the first field and
        // 318 to 335 in the second.
        if ((aux.m_AllDefaults || aux.m_Sdi.m_Teletext.m_Enable) && fp.NumLines() == 625)
            for (int line = 1; line <= 625; line++)
                if ((line >= 6 && line <= 22) || (line >= 318 && line <= 335))
                    mark(line, 3);
    }
    m_LevelBField = m_LevelBFieldDetected = 2;
    m_LevelB = fp.Is3gLevelB();
    m_Initialized = true;
    return NURVO_OK;
}

// Binds the context to the next buffer. The pointers are stored before Init runs because Init
// reads m_pAudioBufs. Pointers are borrowed, so the frame, buffer and table of contents must live
// as long as the context uses them.
NURVO_RESULT MxAncParser::MxParseContext::SetData(IMxFrame& frame, MxDataBufAnc& buf, MxAncToc& toc,
                                                  std::vector<MxDataBufAudio*>& audio,
                                                  KyFixedVector<KyMxAudioService>& services)
{
    if (frame.m_RowConfig == nullptr)
        return NURVO_E_INTERNAL;
    m_pFrame = &frame;
    m_pRowConfig = frame.m_RowConfig;
    m_pAncBuf = &buf;
    m_pToc = &toc;
    m_pAudioBufs = &audio;
    m_pServices = &services;
    m_pTeletext = &frame.m_TeletextPackets;
    m_Compact = buf.m_Compact;
    m_LevelB = frame.m_VidStdProps.m_FrameProps.Is3gLevelB();
    // An initialized context keeps its groups, so the audio sequence lock and number carry over
    // from one frame to the next; only the level-B field is taken afresh.
    if (m_Initialized)
    {
        m_LevelBField = m_LevelBFieldDetected = frame.m_LevelBField;
        return NURVO_OK;
    }
    const NURVO_RESULT r = Init(frame.m_VidStdProps, *frame.m_RowConfig, buf.m_LinkIndex);
    // Init sets both fields to 2, so the frame's value has to be written after it.
    m_LevelBField = m_LevelBFieldDetected = frame.m_LevelBField;   // the first frame too
    return r;
}

NURVO_RESULT MxAncParser::MxParseContext::SetData(IMxFrame& frame, MxDataBufAnc& buf)
{
    if (frame.m_RowConfig == nullptr || frame.m_pCommon == nullptr)
        return NURVO_E_INTERNAL;
    // The clamp keeps the index within the four tables of contents, 0 to 3.
    const int link = std::min(std::max(buf.m_LinkIndex, 0), 3);
    MxAncToc* toc = frame.m_pCommon->m_AncToc[link];
    if (toc == nullptr)
        return NURVO_E_INTERNAL;
    return SetData(frame, buf, *toc, frame.m_pCommon->m_AudioBufs, frame.m_Audio.m_Services);
}

//-----------------------------------------------------------------------------
// Parser

MxAncParser* MxAncParser::Create(const MxFramePropsSdi& props)
{
    if (props.IsSd())
        return new MxSdAncParser(props);
    return new MxHdAncParser(props);
}

// Does nothing on an initialized context, so it can be called repeatedly without losing group
// state. A bound frame supplies the video properties; otherwise they are put together from the
// parser's own frame properties.
NURVO_RESULT MxAncParser::InitContext(MxParseContext& ctx, const MxRowConfig& config, int link)
{
    if (ctx.m_Initialized)
        return NURVO_OK;
    if (ctx.m_pFrame != nullptr)
        return ctx.Init(ctx.m_pFrame->m_VidStdProps, config, link);
    MxVidStdPropsSdi props;
    props.m_VidStd = m_pFrameProps->m_VidStd;
    props.m_FrameProps = *m_pFrameProps;
    return ctx.Init(props, config, link);
}

// Result codes from 4096 up are errors; lower ones let the work go on. After an error ParseDone is
// skipped, so neither the level-B field nor the audio sequence is updated from a half-read buffer.
NURVO_RESULT MxAncParser::Parse(MxParseContext& ctx)
{
    const NURVO_RESULT r = ParseImpl(ctx);
    if (r >= 4096)
        return r;
    return ParseDone(ctx);
}

// Handles one line and does not run ParseDone, so a caller that feeds lines must call that itself
// after the last one. Except for HD HANC, which carries its own line numbers, the caller must also
// set m_CurLine first. Codes below 4096 are folded into NURVO_OK.
NURVO_RESULT MxAncParser::ParseLine(MxParseContext& ctx, const uint16_t* a, const uint16_t* b, int count)
{
    const NURVO_RESULT r = ParseLineImpl(ctx, a, b, count);
    return r >= 4096 ? r : NURVO_OK;
}

// Closes a HANC buffer (type 2); other types carry no audio to settle.
NURVO_RESULT MxAncParser::ParseDone(MxParseContext& ctx)
{
    if (ctx.m_pAncBuf == nullptr || ctx.m_pAncBuf->m_Buf.m_AncType != 2)
        return NURVO_OK;
    // Streams, and through them channel numbers, were derived from the field value the frame came
    // with. If the payload identifiers showed another layout, the samples were filed under the
    // wrong assumption, so the channels are emptied and the frame takes the detected value. This
    // must come before the sequence step, which looks at the channel records.
    if (ctx.m_LevelB && ctx.m_pFrame != nullptr && ctx.m_LevelBFieldDetected != ctx.m_pFrame->m_LevelBField)
    {
        for (KyMxAudioChannel& ch : ctx.m_pFrame->m_Audio.m_Channels)
        {
            ch.m_Valid = false;
            ch.m_NumSamples = 0;
        }
        ctx.m_pFrame->m_LevelBField = ctx.m_LevelBFieldDetected;
    }
    return DeduceAudioFrameNumber(ctx);
}

// Works out where each group stands in the repeating pattern of samples per frame, by comparing
// the received count with the table. After the call m_ExpectedSeq holds the number given to this
// frame, from 1 to n; the next call adds one to it.
NURVO_RESULT MxAncParser::DeduceAudioFrameNumber(MxParseContext& ctx)
{
    if (ctx.m_pAncBuf == nullptr || ctx.m_pAncBuf->m_Buf.m_AncType != 2)
        return NURVO_OK;
    const MxFramePropsSdi& fp = *m_pFrameProps;
    const int n = MxAnc::SeqLength(fp);
    const int fromFrameNo = MxAnc::SeqFromFrameNo(ctx.m_pFrame != nullptr ? ctx.m_pFrame->m_FrameNo : 0, n);
    for (MxAudioGroupParseState& g : ctx.m_AudioGroups)
    {
        const KyMxAudioChannel* record = nullptr;
        // The group's first channel stands for all four.
        const int first = g.m_Channels[0];
        if (ctx.m_pAudioBufs != nullptr && first >= 0 && first < static_cast<int>(ctx.m_pAudioBufs->size())
            && (*ctx.m_pAudioBufs)[static_cast<size_t>(first)] != nullptr)
            record = (*ctx.m_pAudioBufs)[static_cast<size_t>(first)]->m_pChannel;
        // With no audio to count, the lock is dropped and the number follows the frame number, so
        // the next frame with audio is tested against the number after it.
        if (record == nullptr || !record->m_Valid || record->m_NumSamples <= 0)
        {
            g.m_Locked = false;
            g.m_ExpectedSeq = fromFrameNo;
            continue;
        }
        const int s = record->m_NumSamples;
        // Advance by one and wrap: with n = 5, 4 becomes 5 and 5 becomes 1.
        int number = g.m_ExpectedSeq < n ? g.m_ExpectedSeq + 1 : 1;
        if (n <= 1)
        {
            number = 1;
            g.m_Locked = true;
        }
        else if (s != SeqCount(fp, number - 1))
        {
            // Restart at the first position that fits the count. Take the pattern 1602, 1601,
            // 1602, 1601, 1602, entered at its third frame: the counts 1602, 1601, 1602 pass as
            // numbers 1, 2, 3, but the next 1602 does not fit number 4. It becomes number 1, which
            // is its true place.
            g.m_Locked = false;
            number = s == SeqCount(fp, 0) ? 1 : 2;
        }
        else if (number == n)
            g.m_Locked = true;
        g.m_ExpectedSeq = number;
    }
    return NURVO_OK;
}

// Samples land in the order the packets are scanned, since each one goes behind the last. The
// count is not reset here, so the record must be emptied before a new frame. Words that cannot be
// taken are dropped silently, which keeps the packet scan going.
void MxAncParser::AppendSample(MxParseContext& ctx, int channel, uint32_t word, bool v)
{
    if (ctx.m_pAudioBufs == nullptr || channel < 0 || channel >= static_cast<int>(ctx.m_pAudioBufs->size()))
        return;
    MxDataBufAudio* buf = (*ctx.m_pAudioBufs)[static_cast<size_t>(channel)];
    // v is the validity bit of the AES3 word, which is set when the sample is not fit for use;
    // mode 0 drops such samples, other modes store them.
    if (buf == nullptr || buf->m_pChannel == nullptr || !buf->m_Enable || (v && buf->m_Mode == 0))
        return;
    KyMxAudioChannel& record = *buf->m_pChannel;
    // A full record keeps what it has and ignores the rest.
    if (record.m_pSamples == nullptr || record.m_NumSamples < 0 || record.m_NumSamples >= record.m_MaxNumSamples)
        return;
    record.m_pSamples[record.m_NumSamples++] = static_cast<int32_t>(word);
    record.m_Valid = true;
}

int MxAncParser::HdEavLine(const uint16_t* w, const uint16_t* end)
{
    // Eight words are needed: four of the reference, two of line number and two of CRC. Bit 6 of
    // the status word tells an EAV from an SAV.
    if (!Preamble(w, end) || end - w < 8 || (w[3] & 0x40) == 0)
        return -1;
    return ((w[5] & 0x3C) << 5) | ((w[4] >> 2) & 0x7F);
}

// Words that belong to neither a packet nor a marker are skipped. The caller must check where cur
// ended up, because reaching a marker and running to the end both return NURVO_OK. offset is the
// distance of cur from the start of the line part, used for the horizontal position.
NURVO_RESULT MxAncParser::ParseData(MxParseContext& ctx, const uint16_t*& cur, const uint16_t* end, int offset)
{
    const MxRowConfig* config = ctx.m_pRowConfig;
    const KyMxAuxObjConfig* anc = config != nullptr ? &config->m_AuxData.m_Sdi.m_AncPackets : nullptr;
    // The null test on config comes first, since anc is null whenever config is.
    const bool store = config != nullptr && config->m_AuxDataEnable
        && (config->m_AuxData.m_AllDefaults || anc->m_Enable || anc->m_OutputMode == 1);
    const bool removeStored = anc != nullptr && anc->m_OutputMode == 2;
    const bool hanc = ctx.m_pAncBuf != nullptr && ctx.m_pAncBuf->m_Buf.m_AncType == 2;
    const int kind = hanc ? 2 : 4;
    const uint16_t* const start = cur;
    // Each HD plane carries half of the line's symbols, SD has them all in one plane. HANC follows
    // the active part, so this length is added to HANC positions.
    const int activeLen = m_pFrameProps->LineNumSymbolsVideo() / (m_Type == PARSER_SD ? 1 : 2);

    // A prefix or preamble is three words long and made of zero- and one-words alone, so looking
    // at every third word is bound to touch it. On a hit, the starts from i - 2 to i are tried,
    // but none before cur.
    const uint16_t* i = cur + 2;
    while (i < end)
    {
        if (!Zero(*i) && !One(*i))
        {
            i += 3;
            continue;
        }
        const uint16_t* packet = nullptr;
        for (const uint16_t* j = std::max(cur, i - 2); j <= i && packet == nullptr; j++)
        {
            if (end - j < 3)
                break;
            if (Zero(j[0]) && One(j[1]) && One(j[2]))
                packet = j;
            else if ((One(j[0]) && Zero(j[1]) && Zero(j[2])) || EndMarker(j, end))
            {
                cur = j;
                return NURVO_OK;
            }
        }
        if (packet == nullptr)
        {
            i += 3;
            continue;
        }
        // The smallest packet has seven words: three of prefix, DID, SDID or block number, data
        // count and checksum. The count has to be in range before it is read, and the full length
        // before the entry is built. A count of 24 makes 31 words.
        if (end - packet < 7)
            return NURVO_E_OUT_OF_SYNC;
        const int dc = packet[5] & 0xFF;
        if (end - packet < 7 + dc)
            return NURVO_E_OUT_OF_SYNC;
        MxAncToc::MxTocEntry e;
        // The entry points into the parsed buffer and does not copy the words, so it is valid only
        // while that buffer is.
        e.m_pWords = packet;
        // The mask strips the parity bits, leaving an index of 0 to 255 for the lookup.
        e.m_Did = packet[3] & 0xFF;
        e.m_SdidOrDbn = packet[4] & 0xFF;
        e.m_NumWords = dc + 7;
        e.m_Line = ctx.m_CurLine;
        e.m_Stream = ctx.m_CurStream;
        const long pos = offset + (packet - start) + (hanc ? activeLen : 0);
        e.m_HorPos = pos >= 0 ? static_cast<int>(pos) : -1;
        e.m_Removed = removeStored;

        const MxAncDidInfo& info = DID_LOOKUP[e.m_Did];
        const uint16_t* next = packet + e.m_NumWords;
        switch (info.m_Type)
        {
        case MxAncDidInfo::DID_AUDIO_SD:
        case MxAncDidInfo::DID_AUDIO_HD:
        case MxAncDidInfo::DID_AUDIO_CTRL_SD:
        case MxAncDidInfo::DID_AUDIO_CTRL_HD:
        {
            const auto& group = static_cast<const MxAncDidInfoGroupBase&>(info);
            const bool audio = info.m_Type == MxAncDidInfo::DID_AUDIO_SD || info.m_Type == MxAncDidInfo::DID_AUDIO_HD;
            const NURVO_RESULT r = audio ? DeEmbedAudio(ctx, e, group) : ParseAudioControl(ctx, e, group);
            if (r >= 4096)
            {
                // A rejected audio packet does not end the parse. Its data count may be wrong too,
                // so the scan resumes right behind the prefix rather than past the claimed length,
                // and the packet is not listed.
                next = packet + 3;
                break;
            }
            // Audio and control packets are listed by their group's keep setting, not by the
            // general store setting. Groups of a second-link stream sit four places higher, as in
            // the control parser.
            const int gi = group.m_Group + (LinkBStream(ctx.m_CurStream) ? 4 : 0);
            if (ctx.m_pToc != nullptr && gi < static_cast<int>(ctx.m_AudioGroups.size())
                && ctx.m_AudioGroups[static_cast<size_t>(gi)].m_Keep)
                ctx.m_pToc->Add(e, kind);
            break;
        }
        default:
            if (info.m_Type == MxAncDidInfo::DID_DELETED)
                e.m_Removed = true;
            if (ctx.m_LevelB && hanc && e.m_Did == 0x41 && e.m_SdidOrDbn == 0x01)
            {
                KyMxAncPacket p;
                p.m_Did = 0x41;
                p.m_SdidOrDbn = 0x01;
                p.m_Dc = dc;
                p.m_pUdw = const_cast<uint16_t*>(packet + 6);
                KyMxSmpte352 vpid;
                if (vpid.FromAnc(p) == NURVO_OK && StreamLinkNumber(vpid) % 2 == 0)
                    ctx.m_LevelBFieldDetected = (ctx.m_CurLine & 1) ? 2 : 1;
            }
            if (store && ctx.m_pToc != nullptr)
                ctx.m_pToc->Add(e, kind);
            break;
        }
        cur = next;
        i = cur + 2;
    }
    // No marker was met; callers that require one find cur at end and report the loss of sync.
    cur = end;
    return NURVO_OK;
}

// m_CurLine must hold the first line on entry. A region that opens with the end marker has no
// packets and is accepted.
NURVO_RESULT MxAncParser::ParseCompactVanc(MxParseContext& ctx, const uint16_t* cur, const uint16_t* end, int plane)
{
    const bool hd = m_Type == PARSER_HD;
    if (EndMarker(cur, end))
        return NURVO_OK;
    if (!Trs(cur, end))
        return NURVO_E_OUT_OF_SYNC;
    for (;;)
    {
        // Bounds the line count, so a region with too many references ends in an error rather than
        // in lines the frame does not have.
        if (ctx.m_CurLine > m_pFrameProps->NumLines())
            return NURVO_E_OUT_OF_SYNC;
        // The stream can depend on the line, so it is worked out again on each pass.
        if (hd)
            ctx.m_CurStream = MxAnc::PlaneToStream(ctx.m_LevelB, ctx.m_LevelBField, ctx.m_CurLine, plane);
        cur += 4;
        const NURVO_RESULT r = ParseData(ctx, cur, end, 0);
        if (r >= 4096)
            return r;
        if (EndMarker(cur, end))
            return NURVO_OK;
        if (!Trs(cur, end))
            return NURVO_E_OUT_OF_SYNC;
        // HD counts a line where a second reference follows the first.
        if (!hd || Trs(cur + 4, end))
            ctx.m_CurLine++;
    }
}

//-----------------------------------------------------------------------------
// SD parser

NURVO_RESULT MxSdAncParser::DeEmbedAudio(MxParseContext& ctx, MxAncToc::MxTocEntry& e,
                                         const MxAncDidInfoGroupBase& info)
{
    // Each SD sample takes three words that name their own channel, so the four channels of a
    // group may come in any order.
    if (info.m_Type != MxAncDidInfo::DID_AUDIO_SD)
        return NURVO_E_INVALID_ANC;
    const int c0 = info.m_FirstChannel + (LinkBStream(ctx.m_CurStream) ? 16 : 0);
    const int numBufs = ctx.m_pAudioBufs != nullptr ? static_cast<int>(ctx.m_pAudioBufs->size()) : 0;
    // All four channels of the group must exist before any sample is stored. The error makes
    // ParseData rescan behind the prefix.
    if (c0 + 3 >= numBufs)
        return NURVO_E_INVALID_CHANNEL;
    const MxDataBufAudio* first = (*ctx.m_pAudioBufs)[static_cast<size_t>(c0)];
    if (first == nullptr || first->m_OutputMode != 1)
        e.m_Removed = true;
    const int dc = e.m_NumWords - 7;
    const uint16_t* udw = e.m_pWords + 6;
    // One or two words left over at the end do not make a sample and are ignored.
    for (int k = 0; k + 2 < dc; k += 3)
    {
        const uint32_t x0 = udw[k], x1 = udw[k + 1], x2 = udw[k + 2];
        const int channel = static_cast<int>((x0 >> 1) & 3);
        // Rebuilds the AES3 subframe: 20 audio bits go to bits 8 to 27, the block-start flag to
        // bit 3, and V, U, C and P to bits 28 to 31. Bit 9 of x2 is shifted out. The words 0x20A,
        // 0x200, 0x200 give channel 1 of the group and 0x100.
        const uint32_t word = ((x0 & 0x1F8u) << 5) | ((x0 & 1u) << 3) | ((x1 & 0x1FFu) << 14) | (x2 << 23);
        AppendSample(ctx, c0 + channel, word, (x2 & 0x20) != 0);
    }
    return NURVO_OK;
}

// Reads nothing, but success matters: ParseData then skips the whole packet and lists it if the
// group is kept.
NURVO_RESULT MxSdAncParser::ParseAudioControl(MxParseContext&, MxAncToc::MxTocEntry&, const MxAncDidInfoGroupBase&)
{
    return NURVO_OK;
}

NURVO_RESULT MxSdAncParser::ParseLineImpl(MxParseContext& ctx, const uint16_t* a, const uint16_t*, int count)
{
    if (a == nullptr || count < 0)
        return NURVO_E_OUT_OF_SYNC;
    const uint16_t* const end = a + count;
    const uint16_t* cur = a;
    if (ctx.m_pAncBuf != nullptr && ctx.m_pAncBuf->m_Buf.m_AncType == 2)
    {
        // A HANC line must open with a four-word reference and, after its packets, close with
        // another that fills it exactly.
        if (!Preamble(a, end) || count < 4)
            return NURVO_E_OUT_OF_SYNC;
        cur = a + 4;
        NURVO_RESULT r = ParseData(ctx, cur, end, 4);
        if (r >= 4096)
            return r;
        if (!Preamble(cur, end) || end - cur != 4)
            return NURVO_E_OUT_OF_SYNC;
        return NURVO_OK;
    }
    // The waveform decoders read the whole line and their results are not checked, so a failed
    // decode does not keep the packets of that line from being scanned.
    const LineFlags& f = ctx.Flags(ctx.m_CurLine);
    if (ctx.m_pFrame != nullptr)
    {
        if (f[0])
            ParseRp186(ctx, a, end, ctx.m_pFrame->m_VideoIndex[0]);
        if (f[1])
            ParseRp186(ctx, a, end, ctx.m_pFrame->m_VideoIndex[1]);
        if (f[3])
            ParseTeletext(ctx, a, end);
        if (f[4])
            ParseVitc(ctx, a, end, ctx.m_pFrame->m_Vitc[0]);
        if (f[5])
            ParseVitc(ctx, a, end, ctx.m_pFrame->m_Vitc[1]);
    }
    const NURVO_RESULT r = ParseData(ctx, cur, end, 0);
    if (r >= 4096)
        return r;
    // A reference or end marker inside a vertical-interval line stops the scan early, which counts
    // as lost sync.
    return cur == end ? NURVO_OK : NURVO_E_OUT_OF_SYNC;
}

NURVO_RESULT MxSdAncParser::ParseImpl(MxParseContext& ctx)
{
    if (ctx.m_pAncBuf == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    const MxDataBufAnc& buf = *ctx.m_pAncBuf;
    // SD has no stream numbers; -1 also keeps the second-link shift of groups and channels from
    // applying.
    ctx.m_CurStream = -1;
    ctx.m_CurLine = buf.m_Buf.m_StartLine;
    const uint16_t* const region = reinterpret_cast<uint16_t*>(buf.m_Buf.m_Planes[0].m_pBuf);
    const int total = std::max(buf.m_Buf.m_Planes[0].m_NumSymbols, 0);
    // A missing plane is fine when it claims no symbols and an error when it does.
    if (region == nullptr)
        return total > 0 ? NURVO_E_OUT_OF_SYNC : NURVO_OK;
    const uint16_t* const end = region + total;
    const int numLines = m_pFrameProps->NumLines();
    if (!buf.m_Compact)
    {
        const int spl = buf.m_SymbolsPerLine;
        if (spl <= 0)
            return NURVO_E_OUT_OF_SYNC;
        // Lines have a fixed stride here; a remainder shorter than one line is not parsed.
        for (const uint16_t* line = region; end - line >= spl; line += spl, ctx.m_CurLine++)
        {
            if (ctx.m_CurLine > numLines)
                return NURVO_E_OUT_OF_SYNC;
            const NURVO_RESULT r = ParseLine(ctx, line, nullptr, spl);
            if (r >= 4096)
                return r;
        }
        return NURVO_OK;
    }
    const uint16_t* cur = region;
    if (buf.m_Buf.m_AncType != 2)
        return ParseCompactVanc(ctx, cur, end, 0);
    if (!Preamble(cur, end))
        return NURVO_E_OUT_OF_SYNC;
    for (;;)
    {
        if (ctx.m_CurLine > numLines)
            return NURVO_E_OUT_OF_SYNC;
        cur += 4;
        const NURVO_RESULT r = ParseData(ctx, cur, end, 4);
        if (r >= 4096)
            return r;
        if (EndMarker(cur, end))
            return NURVO_OK;
        if (!Preamble(cur, end))
            return NURVO_E_OUT_OF_SYNC;
        // The reference just found closes the line. If another follows, it opens the next line,
        // and cur is moved onto it so that the top of the loop steps over it. If none follows, the
        // data is complete.
        if (!Preamble(cur + 4, end))
            return NURVO_OK;
        ctx.m_CurLine++;
        cur += 4;
    }
}

//-----------------------------------------------------------------------------
// HD parser

const int MxHdAncParser::UDW1_TABLE_BIT3_0[16] = {48000, 48000, 44100, 44100, 32000, 32000, -1, -1,
                                                  96000, 96000, -1,    -1,    -1,    -1,    -1, -1};

int MxHdAncParser::PlaneToStream(const MxParseContext& ctx, int plane)
{
    return MxAnc::PlaneToStream(ctx.m_LevelB, ctx.m_LevelBField, ctx.m_CurLine, plane);
}

NURVO_RESULT MxHdAncParser::DeEmbedAudio(MxParseContext& ctx, MxAncToc::MxTocEntry& e,
                                         const MxAncDidInfoGroupBase& info)
{
    if (info.m_Type != MxAncDidInfo::DID_AUDIO_HD)
        return NURVO_E_INVALID_ANC;
    // A first channel of 4 on stream 4 with base 0 gives channel 20.
    const int c0 = info.m_FirstChannel + (LinkBStream(ctx.m_CurStream) ? 16 : 0) + ctx.m_ChannelBase;
    const int numBufs = ctx.m_pAudioBufs != nullptr ? static_cast<int>(ctx.m_pAudioBufs->size()) : 0;
    if (c0 + 3 >= numBufs)
        return NURVO_E_INVALID_CHANNEL;
    // An HD audio packet has a fixed 24 data words: two of clock phase, four for each of four
    // channels, and six of error correction.
    if (e.m_NumWords - 7 != 24)
        return NURVO_E_INVALID_ANC;
    const uint16_t* udw = e.m_pWords + 6;
    for (int k = 0; k < 4; k++)
    {
        // Skips the clock words: channel 2 of the group is read from data words 10 to 13. Each
        // word gives its low eight bits, lowest byte first, and bit 4 of the last one becomes the
        // validity bit, bit 28.
        const uint16_t* w = udw + 4 * k + 2;
        const uint32_t word = (w[0] & 0xFFu) | (w[1] & 0xFFu) << 8 | (w[2] & 0xFFu) << 16 | (w[3] & 0xFFu) << 24;
        AppendSample(ctx, c0 + k, word, (w[3] & 0x10) != 0);
    }
    return NURVO_OK;
}

NURVO_RESULT MxHdAncParser::ParseAudioControl(MxParseContext& ctx, MxAncToc::MxTocEntry& e,
                                              const MxAncDidInfoGroupBase& info)
{
    if (info.m_Type != MxAncDidInfo::DID_AUDIO_CTRL_HD)
        return NURVO_E_INVALID_ANC;
    // The whole format is checked before any state changes, so a rejected packet leaves the group
    // as it was.
    if ((e.m_pWords[3] & 0xFF) != (info.m_Did & 0xFF) || (e.m_pWords[4] & 0xFF) != 0 || e.m_NumWords - 7 != 11)
        return NURVO_E_INVALID_ANC;
    const int gi = info.m_Group + (LinkBStream(ctx.m_CurStream) ? 4 : 0);
    if (gi >= static_cast<int>(ctx.m_AudioGroups.size()))
        return NURVO_E_INVALID_ANC;
    MxAudioGroupParseState& g = ctx.m_AudioGroups[static_cast<size_t>(gi)];
    const uint16_t* udw = e.m_pWords + 6;
    g.m_AudioFrameNo = udw[0] & 0x1FF;
    // Bit 0 is the asynchronous flag and the bits above it the rate, which is why the table holds
    // each rate twice: 2 means 44100 synchronous, 3 means 44100 asynchronous. Unassigned codes
    // give -1.
    const int index = udw[1] & 0xF;
    g.m_SampleRate = UDW1_TABLE_BIT3_0[index];
    g.m_Sync = (index & 1) == 0;
    g.m_CtrlReceived = true;
    g.m_ActiveChannels = udw[2] & 0xF;
    return NURVO_OK;
}

// HD HANC carries its line number, so it is read rather than counted. This must run before
// PlaneToStream, which uses m_CurLine.
NURVO_RESULT MxHdAncParser::ParseHancLine(MxParseContext& ctx, const uint16_t* w, const uint16_t* end)
{
    const int line = HdEavLine(w, end);
    if (line < 1 || line > m_pFrameProps->NumLines())
        return NURVO_E_OUT_OF_SYNC;
    ctx.m_CurLine = line;
    return NURVO_OK;
}

NURVO_RESULT MxHdAncParser::ParsePlane(MxParseContext& ctx, int plane)
{
    const MxDataBufAnc& buf = *ctx.m_pAncBuf;
    const uint16_t* const region = reinterpret_cast<uint16_t*>(buf.m_Buf.m_Planes[plane].m_pBuf);
    const int total = std::max(buf.m_Buf.m_Planes[plane].m_NumSymbols, 0);
    if (region == nullptr)
        return total > 0 ? NURVO_E_OUT_OF_SYNC : NURVO_OK;
    const uint16_t* const end = region + total;
    const int numLines = m_pFrameProps->NumLines();
    const bool hanc = buf.m_Buf.m_AncType == 2;
    // Each plane covers the same lines, so the count starts over.
    ctx.m_CurLine = buf.m_Buf.m_StartLine;
    const uint16_t* cur = region;
    NURVO_RESULT r = NURVO_OK;
    if (!buf.m_Compact && !hanc)
    {
        const int half = buf.m_SymbolsPerLine / 2;
        if (half <= 0)
            return NURVO_E_OUT_OF_SYNC;
        for (const uint16_t* line = region; end - line >= half; line += half, ctx.m_CurLine++)
        {
            if (ctx.m_CurLine > numLines)
                return NURVO_E_OUT_OF_SYNC;
            ctx.m_CurStream = PlaneToStream(ctx, plane);
            cur = line;
            if ((r = ParseData(ctx, cur, line + half, 0)) >= 4096)
                return r;
            // The scan must use up exactly this plane's half line; stopping on a marker before
            // that means the stride does not fit the data.
            if (cur != line + half)
                return NURVO_E_OUT_OF_SYNC;
        }
        return NURVO_OK;
    }
    if (!buf.m_Compact)
    {
        // Full HANC has no end marker: each line is an eight-word EAV with line number and CRC,
        // packets and a four-word SAV, and the last SAV must end exactly at the end of the region.
        while (cur < end)
        {
            if ((r = ParseHancLine(ctx, cur, end)) >= 4096)
                return r;
            ctx.m_CurStream = PlaneToStream(ctx, plane);
            cur += 8;
            if ((r = ParseData(ctx, cur, end, 8)) >= 4096)
                return r;
            if (!Preamble(cur, end) || end - cur < 4)
                return NURVO_E_OUT_OF_SYNC;
            cur += 4;
        }
        return NURVO_OK;
    }
    if (!hanc)
        return ParseCompactVanc(ctx, cur, end, plane);
    if ((r = ParseHancLine(ctx, cur, end)) >= 4096)
        return r;
    for (;;)
    {
        ctx.m_CurStream = PlaneToStream(ctx, plane);
        cur += 8;
        if ((r = ParseData(ctx, cur, end, 8)) >= 4096)
            return r;
        if (EndMarker(cur, end))
            return NURVO_OK;
        if (!Preamble(cur, end) || end - cur < 4)
            return NURVO_E_OUT_OF_SYNC;
        // No EAV behind the SAV ends the data normally, whereas an EAV with a line number outside
        // the frame is an error in the next step.
        if (HdEavLine(cur + 4, end) < 0)
            return NURVO_OK;
        if ((r = ParseHancLine(ctx, cur + 4, end)) >= 4096)
            return r;
        // Steps over the SAV only; the top of the loop steps over the EAV, line number and CRC.
        cur += 4;
    }
}

NURVO_RESULT MxHdAncParser::ParseImpl(MxParseContext& ctx)
{
    if (ctx.m_pAncBuf == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // At most two planes are read, and an error in the first leaves the second unparsed.
    for (int plane = 0; plane < 2 && plane < ctx.m_pAncBuf->m_Buf.m_NumPlanes; plane++)
    {
        ctx.m_CurStream = plane == 0 ? 2 : 1;
        const NURVO_RESULT r = ParsePlane(ctx, plane);
        if (r >= 4096)
            return r;
    }
    return NURVO_OK;
}

NURVO_RESULT MxHdAncParser::ParseLineImpl(MxParseContext& ctx, const uint16_t* a, const uint16_t* b, int count)
{
    const int half = std::max(count, 0) / 2;
    const bool hanc = ctx.m_pAncBuf != nullptr && ctx.m_pAncBuf->m_Buf.m_AncType == 2;
    // The arguments are swapped against the plane order: b is plane 0 and a is plane 1. Both are
    // required, and count covers the two together, so each holds half of it.
    const uint16_t* regions[2] = {b, a};   // plane 0, plane 1
    for (int plane = 0; plane < 2; plane++)
    {
        const uint16_t* cur = regions[plane];
        if (cur == nullptr)
            return NURVO_E_OUT_OF_SYNC;
        const uint16_t* const end = cur + half;
        NURVO_RESULT r;
        if (hanc)
        {
            if ((r = ParseHancLine(ctx, cur, end)) >= 4096)
                return r;
            ctx.m_CurStream = PlaneToStream(ctx, plane);
            cur += 8;
            if ((r = ParseData(ctx, cur, end, 8)) >= 4096)
                return r;
            if (!Preamble(cur, end))
                return NURVO_E_OUT_OF_SYNC;
        }
        else
        {
            // A vertical-interval line has no line number of its own, so the stream follows from
            // the m_CurLine set by the caller.
            ctx.m_CurStream = PlaneToStream(ctx, plane);
            if ((r = ParseData(ctx, cur, end, 0)) >= 4096)
                return r;
            if (cur != end)
                return NURVO_E_OUT_OF_SYNC;
        }
    }
    return NURVO_OK;
}
