/*
 * Sets up, clears and gives access to the frames of the memoryless matrix rows. Init checks the
 * frames and their row configurations, then gives each enabled one three objects in a fixed order:
 * the common data (audio, packet tables, raw VBI lookup), the input side's buffers and the output
 * side's, which share the input side's video and VBI-lines buffers where they exist. Clear resets
 * the contents for the next use. The packet and raw VBI calls check their arguments against the
 * row configuration and the video standard, then work on the common data.
 */
#include "MatrixMemoryless/MxFrame.h"

#include "Matrix/MxDataBufAudio.h"

#include <algorithm>

namespace {

constexpr int VIDSTD_525 = 88;
constexpr int VIDSTD_625 = 89;

// The audio part of a channel: the row's entry with that index, the row's
// default without one, the library default when the row has no audio.
KyMxAudioConfig AudioConfigOf(const MxRowConfig& config, int channel)
{
    if (!config.m_AudioEnable)
        return KyMxAudioConfig();
    for (const KyMxAudioConfig& entry : config.m_Audio)
        if (entry.m_Index == channel)
            return entry;
    return config.m_AudioDefault;
}

KyMxPixelFormat AncFormat(const MxFramePropsSdi& props)
{
    return props.IsSd() ? KY_PXFMT_UYVY422_16B : KY_PXFMT_YUV422P2_16B;
}

// Takes over the caller's reference to buf and drops the one the slot held. A buffer that another
// slot also holds therefore needs an AddRef before the call, or the two slots would release one
// reference twice.
template <typename T>
void Keep(T*& slot, T* buf)
{
    if (slot != nullptr)
        slot->Release();
    slot = buf;
}

// New buffer in its slot, described and given its memory.
template <typename T, typename Describe>
NURVO_RESULT MakeBuf(T*& slot, T* buf, IMxFrame& frame, Describe describe)
{
    // The slot gets the buffer before anything can fail, so an error return below leaves it
    // reachable through its side and the callers have nothing to release themselves.
    Keep(slot, buf);
    NURVO_RESULT result = describe(*buf);
    // Throughout this code results of 4096 and above are failures; lower values let the set-up go
    // on.
    if (result >= 4096)
        return result;
    return buf->AllocMinSize(&frame);
}

// The VANC lines of a frame as the pieces give them: width of the first,
// lines of all.
NURVO_RESULT VancPieces(const MxVidStdPropsSdi& props, std::vector<KyMxVancProps>& pieces, int& width,
                        int& numLines)
{
    pieces = props.VancProps(AncFormat(props.m_FrameProps));
    if (pieces.empty())
        return NURVO_E_INVALID_VIDSTD;
    numLines = 0;
    for (const KyMxVancProps& p : pieces)
    {
        if (!p.IsValid())
            return NURVO_E_INVALID_VIDSTD;
        numLines += p.m_NumLines;
    }
    // The callers put the lines of all pieces into one buffer, with the first piece's width for
    // each of them.
    width = pieces[0].m_Width;
    return NURVO_OK;
}

// The listed lines inside the active picture, sorted, and their runs of
// consecutive lines as VANC pieces.
void ActiveVbiLines(const MxFrame& frame, const std::vector<int>& lines, int width, std::vector<int>& active,
                    std::vector<KyMxVancProps>& runs)
{
    const MxFramePropsSdi& fp = frame.m_VidStdProps.m_FrameProps;
    active.clear();
    runs.clear();
    for (int line : lines)
        if (fp.IsVideoLine(line))
            active.push_back(line);
    std::sort(active.begin(), active.end());
    // A repeated line would not be its predecessor plus one and would split a run in two, so
    // duplicates go before the runs are formed.
    active.erase(std::unique(active.begin(), active.end()), active.end());
    size_t first = 0;
    for (size_t i = 1; i <= active.size(); i++)
    {
        if (i < active.size() && active[i] == active[i - 1] + 1)
            continue;
        runs.emplace_back(AncFormat(fp), width, static_cast<int>(i - first), active[first]);
        first = i;
    }
}

// The buffer of the listed lines inside the active picture (the input
// side's when the output side has it), with the lines looked up in it.
NURVO_RESULT VbiLinesBuf(MxFrameSideData& side, MxFrameSideData* dec, MxFrame& frame, const std::vector<int>& lines,
                         int width, std::map<int, MxRawVbiLine>& table)
{
    std::vector<int> active;
    std::vector<KyMxVancProps> runs;
    ActiveVbiLines(frame, lines, width, active, runs);
    // Emptied before any return, so a caller never merges entries of an earlier set-up.
    table.clear();
    // Both sides pass the same line list and width, so the runs worked out above also describe the
    // layout of the input side's buffer.
    if (dec != nullptr && dec->m_pVbiBuf != nullptr)
    {
        dec->m_pVbiBuf->AddRef();
        Keep(side.m_pVbiBuf, dec->m_pVbiBuf);
    }
    else
    {
        // With no listed line inside the picture there is no buffer to make; the empty table is a
        // normal result, as the lines may all be VANC lines.
        if (active.empty())
            return NURVO_OK;
        // The lines are packed one after the other although they need not be consecutive in the
        // frame. The buffer itself has no start line (-1); the runs carry the line numbers when
        // the table is built.
        const KyMxVancProps props(AncFormat(frame.m_VidStdProps.m_FrameProps), width,
                                  static_cast<int>(active.size()), -1);
        NURVO_RESULT result = MakeBuf(side.m_pVbiBuf, new MxDataBufAnc(), frame,
                                      [&](MxDataBufAnc& b) { return b.InitDesc(props, 0); });
        if (result >= 4096)
            return result;
    }
    if (side.m_pVbiBuf != nullptr)
        table = side.m_pVbiBuf->ToVbiLookupTable(runs, active);
    return NURVO_OK;
}

// The SD lines that carry line-21 (525) or WSS (625) data: one 8-bit line
// of each field.
NURVO_RESULT MakeSdDataLines(MxFrameSideData& side, MxFrame& frame, bool line21)
{
    const KyMxVideoProps props = frame.m_VidStdProps.VideoProps(KY_PXFMT_YUV422P2_8B);
    KyMxVideoConfig config;
    config.m_StartLine1 = config.m_StartLine2 = line21 ? 2 : 1;
    config.m_NumLines1 = config.m_NumLines2 = 1;
    config.m_PixelFormat = KY_PXFMT_YUV422P2_8B;
    MxDataBufVideo** slots = line21 ? side.m_Line21Bufs : side.m_WssBufs;
    for (int f = 0; f < 2; f++)
    {
        MxDataBufVideo* buf = new MxDataBufVideo(f + 1);
        NURVO_RESULT result = MakeBuf(slots[f], buf, frame, [&](MxDataBufVideo& b) {
            NURVO_RESULT r = b.InitDesc(config, props);
            (line21 ? b.m_Line21 : b.m_Wss) = true;
            return r;
        });
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

// The buffers of one side of a frame. The output side reuses the input
// side's video and VBI-lines buffers when it has them.
NURVO_RESULT InitSide(MxFrameSideData& side, MxFrame& frame, const MxRowConfig& c, bool output)
{
    const MxVidStdPropsSdi& vp = frame.m_VidStdProps;
    const MxFramePropsSdi& fp = vp.m_FrameProps;
    const int numLinks = vp.NumLogicalLinks();
    const KyMxAuxConfigSdi& aux = c.m_AuxData.m_Sdi;
    // Null on the input side, so the sharing branches below apply to the output side only. They
    // need the input side to be complete, which the order in MxFrame::Init ensures.
    MxFrameSideData* dec = output ? frame.Dec() : nullptr;
    NURVO_RESULT result = NURVO_OK;

    if (c.m_RawDataEnable)
    {
        result = MakeBuf(side.m_RawSdiBuf, new MxDataBufRawSdi(&frame.m_RawData), frame,
                         [&](MxDataBufRawSdi& b) { return b.InitDesc(c.m_RawData.m_Sdi, fp, 1); });
        if (result >= 4096)
            return result;
    }

    if (c.m_VideoEnable)
    {
        const KyMxVideoProps props = vp.VideoProps(c.m_Video.m_PixelFormat);
        const bool interlaced = props.IsInterlaced();
        // An interlaced picture is shared only when both fields exist; the loop below dereferences
        // both. On this path m_ExtraVideo and its valid flag stay as the input side set them.
        if (dec != nullptr && dec->m_VideoBuf[0] != nullptr && (!interlaced || dec->m_VideoBuf[1] != nullptr))
        {
            for (int f = 0; f < (interlaced ? 2 : 1); f++)
            {
                dec->m_VideoBuf[f]->AddRef();
                Keep(side.m_VideoBuf[f], dec->m_VideoBuf[f]);
            }
        }
        else if (interlaced)
        {
            // The fields do not go through MakeBuf because one call allocates for the two
            // together, with or without weaving. Both must have been described before that call.
            Keep(side.m_VideoBuf[0], new MxDataBufVideo(1, &frame.m_Video[0]));
            Keep(side.m_VideoBuf[1], new MxDataBufVideo(2, &frame.m_Video[1]));
            MxDataBufVideo& f1 = *side.m_VideoBuf[0];
            MxDataBufVideo& f2 = *side.m_VideoBuf[1];
            result = f1.InitDesc(c.m_Video, props);
            if (result < 4096)
                result = f2.InitDesc(c.m_Video, props);
            if (result < 4096)
                result = f1.AllocMinSize(&frame, f2, c.m_Video.m_Weave);
            if (result >= 4096)
                return result;
            // Only woven fields form one picture.
            if (c.m_Video.m_Weave)
            {
                frame.m_ExtraVideo = f1.ToWeavedView(f2);
                // A woven view without a pixel format means that the two fields could not be
                // joined into one picture, which fails the whole set-up.
                if (frame.m_ExtraVideo.m_PixelFormat == KY_PXFMT_INVALID)
                    return NURVO_E_INIT_ERROR;
            }
            else
                frame.m_ExtraVideo = KyMxVideoBuf();
            frame.m_ExtraVideoValid = c.m_Video.m_Weave;
        }
        else
        {
            result = MakeBuf(side.m_VideoBuf[0], new MxDataBufVideo(1, &frame.m_Video[0]), frame,
                             [&](MxDataBufVideo& b) { return b.InitDesc(c.m_Video, props); });
            if (result >= 4096)
                return result;
            frame.m_ExtraVideoValid = false;
        }
    }

    const KyMxPixelFormat ancFormat = AncFormat(fp);
    // The output side gets HANC buffers even when audio and auxiliary data are both off; the input
    // side only when one of them is on.
    if (output || c.m_AudioEnable || c.m_AuxDataEnable)
    {
        KyMxHancProps hanc = vp.HancProps(ancFormat);
        if (!hanc.IsValid())
            return NURVO_E_INVALID_VIDSTD;
        // The output side builds HANC line by line.
        if (output && !hanc.Init(ancFormat, hanc.m_Width, 1, -1))
            return NURVO_E_INVALID_VIDSTD;
        // One buffer for each logical link: the whole frame's HANC on the input side, a single
        // line on the output side.
        for (int j = 0; j < numLinks; j++)
        {
            result = MakeBuf(side.m_HancBufs[j], new MxDataBufAnc(), frame,
                             [&](MxDataBufAnc& b) { return b.InitDesc(hanc, j); });
            if (result >= 4096)
                return result;
        }
    }

    if (!c.m_AuxDataEnable)
        return NURVO_OK;

    const bool sd = fp.IsSd();
    // Raw VBI lines exist for SD only and need a non-empty list. The input side goes by the enable
    // flag, the output side by the encode mode, so either side can have them without the other.
    const bool rawVbi = sd && !aux.m_RawVbiLines.empty() &&
                        (output ? aux.m_RawVbi.m_OutputMode == KY_MXOUTMODE_ENCODE : aux.m_RawVbi.m_Enable);
    std::vector<KyMxVancProps> pieces;
    int vancWidth = 0;
    int vancLines = 0;
    result = VancPieces(vp, pieces, vancWidth, vancLines);
    if (result >= 4096)
        return result;
    // The output side normally needs just one VANC line at a time. With raw VBI it needs all of
    // them, because the lookup table below is built over the whole VANC of the frame.
    const KyMxVancProps vanc(ancFormat, vancWidth, (output && !rawVbi) ? 1 : vancLines, -1);
    for (int j = 0; j < numLinks; j++)
    {
        result = MakeBuf(side.m_VancBufs[j], new MxDataBufAnc(), frame,
                         [&](MxDataBufAnc& b) { return b.InitDesc(vanc, j); });
        if (result >= 4096)
            return result;
    }

    if (rawVbi)
    {
        MxFrame::CommonData* common = frame.Common();
        if (common == nullptr)
            return NURVO_E_INIT_ERROR;
        // The VANC lines replace the old table and the lines inside the picture are merged in
        // after that; the other way round they would be lost. When both sides use raw VBI, the
        // output side runs last and its table is the one that stays.
        common->SetRawVbiLines(side.m_VancBufs[0]->ToVbiLookupTable(pieces, aux.m_RawVbiLines));
        std::map<int, MxRawVbiLine> active;
        result = VbiLinesBuf(side, dec, frame, aux.m_RawVbiLines, vancWidth, active);
        if (result >= 4096)
            return result;
        common->MergeRawVbiLines(active);
        // The table must end up with one entry for each listed line. A line found in neither the
        // VANC nor the picture fails here, and so does a repeated one: the list 20, 20 has size 2
        // but gives one entry.
        if (common->m_RawVbiLines.size() != aux.m_RawVbiLines.size())
            return NURVO_E_INIT_ERROR;
    }

    const int code = vp.m_VidStd.m_VidStd;
    // With a non-zero type the input side makes the line-21 or WSS buffers even when their own
    // enable flags are off. The output side looks at its encode mode alone.
    const bool sdi = c.m_AuxData.m_Type != 0;
    if (code == VIDSTD_525 &&
        (output ? aux.m_Line21.m_OutputMode == KY_MXOUTMODE_ENCODE : (aux.m_Line21.m_Enable || sdi)))
        return MakeSdDataLines(side, frame, true);
    if (code == VIDSTD_625 &&
        (output ? aux.m_Wss.m_OutputMode == KY_MXOUTMODE_ENCODE : (aux.m_Wss.m_Enable || sdi)))
        return MakeSdDataLines(side, frame, false);
    return NURVO_OK;
}

} // namespace

//-----------------------------------------------------------------------------
// MxFrame::CommonData

MxFrame::CommonData::CommonData(IMxFrame* frame) : MxCommonData(frame)
{
    // m_AncToc points at tables inside this object, so the object must not be copied or moved.
    for (int i = 0; i < 4; i++)
        m_AncToc[i] = &m_Tocs[i];
}

MxFrame::CommonData::~CommonData()
{
    for (MxDataBufAudio* buf : m_AudioBufs)
        buf->Release();
}

NURVO_RESULT MxFrame::CommonData::Init(IMxFrame* frame, MxRowConfig* config)
{
    MxFrame* f = static_cast<MxFrame*>(frame);
    if (f == nullptr || config == nullptr)
        return NURVO_E_INVALID_ARG;
    m_pFrame = frame;
    NURVO_RESULT result = InitAudio(*f, *config);
    if (result >= 4096)
        return result;
    result = InitAnc(*f, *config);
    return result >= 4096 ? result : NURVO_OK;
}

NURVO_RESULT MxFrame::CommonData::InitAudio(MxFrame& frame, const MxRowConfig& config)
{
    const MxFramePropsSdi& fp = frame.m_VidStdProps.m_FrameProps;
    // Channels are numbered across the links: 16 channels on each of four links would give 64,
    // indexed 0 to 63.
    const int n = fp.m_AudioProps.m_NumAudioChannels * frame.m_VidStdProps.NumLogicalLinks();
    // The buffers keep pointers to the channels: the vector is sized once.
    frame.m_Audio.m_Channels = KyFixedVector<KyMxAudioChannel>(static_cast<size_t>(std::max(n, 0)));
    for (int i = 0; i < n; i++)
    {
        const KyMxAudioConfig audio = AudioConfigOf(config, i);
        MxDataBufAudio* buf = new MxDataBufAudio(&frame.m_Audio.m_Channels[static_cast<size_t>(i)]);
        // The list takes the buffer before it is described, so the destructor releases it even
        // when the set-up stops at this channel.
        m_AudioBufs.push_back(buf);
        NURVO_RESULT result = buf->InitDesc(i, audio, fp);
        if (result >= 4096)
            return result;
        // Each channel is described, but only one that is captured or encoded gets memory for
        // samples.
        if (audio.m_OutputMode == KY_MXOUTMODE_ENCODE || audio.m_Enable)
        {
            result = buf->AllocMinSize(&frame);
            if (result >= 4096)
                return result;
        }
    }
    // As many services as channels, which is enough even if each channel were a service of its
    // own.
    frame.m_Audio.m_Services = KyFixedVector<KyMxAudioService>(static_cast<size_t>(std::max(n, 0)));
    return NURVO_OK;
}

NURVO_RESULT MxFrame::CommonData::InitAnc(MxFrame& frame, const MxRowConfig& config)
{
    // The word store serves packet editing. AncAddPacket refuses rows that fail this same test, so
    // going without a store is no error here.
    if (!config.m_AuxDataEnable || config.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode != KY_MXOUTMODE_ENCODE)
        return NURVO_OK;
    const MxFramePropsSdi& fp = frame.m_VidStdProps.m_FrameProps;
    // Room for the HANC of its lines at the HANC width and for the VANC lines at the video width,
    // on each logical link. The sum is formed in 64 bits so that it cannot overflow before the
    // range check.
    const long long words =
        (static_cast<long long>(fp.NumLinesHanc()) * fp.m_NumSymbolsHanc +
         static_cast<long long>(fp.NumLinesVanc(3)) * fp.m_NumSymbolsVideo) *
        frame.m_VidStdProps.NumLogicalLinks();
    // 2^29 words are 2^30 bytes, so the byte count passed on below still fits an int.
    if (words <= 0 || words > (1LL << 29))
        return NURVO_E_INVALID_VIDSTD;
    void* store = frame.AllocDataBuffer(static_cast<int>(2 * words), 32);
    if (store == nullptr)
        return NURVO_E_OUT_OF_MEM;
    m_pAncWords = static_cast<uint16_t*>(store);
    // Counted in 16-bit words, not in the bytes that were allocated.
    m_AncWordsSize = static_cast<int>(words);
    m_pAncWrite = m_pAncWords;
    return NURVO_OK;
}

void MxFrame::CommonData::SetRawVbiLines(const std::map<int, MxRawVbiLine>& table)
{
    // m_RawVbiStore owns the entries and m_RawVbiLines points into it. Assigning the store can
    // replace its entries, so the pointers are all dropped and built again.
    m_RawVbiStore = table;
    m_RawVbiLines.clear();
    for (auto& entry : m_RawVbiStore)
        m_RawVbiLines[entry.first] = &entry.second;
}

void MxFrame::CommonData::MergeRawVbiLines(const std::map<int, MxRawVbiLine>& table)
{
    for (const auto& entry : table)
    {
        // An entry for a line already in the table is overwritten. Adding to a std::map does not
        // move its other entries, so pointers taken earlier stay good.
        m_RawVbiStore[entry.first] = entry.second;
        m_RawVbiLines[entry.first] = &m_RawVbiStore[entry.first];
    }
}

void MxFrame::CommonData::Clear()
{
    MxFrame* frame = static_cast<MxFrame*>(m_pFrame);
    if (frame == nullptr)
        return;
    const int a = frame->AudioFrameNumber();
    const std::vector<MxFramePropsSdi::AudioProps::FrameSequenceProps>& cadence =
        frame->m_VidStdProps.m_FrameProps.m_AudioProps.m_FrameSeq;
    const MxRowConfig* config = frame->m_RowConfig;
    KyFixedVector<KyMxAudioChannel>& channels = frame->m_Audio.m_Channels;
    for (size_t i = 0; i < channels.size(); i++)
    {
        KyMxAudioChannel& ch = channels[i];
        ch.m_Valid = false;
        ch.m_NumSamples = 0;
        ch.m_Status.m_Valid = false;
        // The audio frame number starts at 1, hence the - 1. With a cadence of five entries,
        // number 3 takes entry 2. Without a cadence no samples are expected.
        ch.m_NumSamplesExpected =
            cadence.empty() ? 0 : cadence[static_cast<size_t>(a - 1) % cadence.size()].m_NumSamples;
        ch.m_Mode = (config != nullptr && config->m_AudioEnable)
                        ? AudioConfigOf(*config, static_cast<int>(i)).m_Mode
                        : 1;
    }
    // The services are emptied but keep their places in the vector, stamped with the current audio
    // frame number.
    for (KyMxAudioService& service : frame->m_Audio.m_Services)
    {
        service.m_Valid = false;
        service.m_NumSamples = 0;
        service.m_Channels.clear();
        service.m_AudioFrameNo = a;
    }
    for (MxAncToc& toc : m_Tocs)
        toc.Clear();
    // The write position goes back to the start of the store together with the cleared packet
    // tables; doing only one of the two would leave tables that disagree with the store.
    m_pAncWrite = m_pAncWords;
    // Only the valid flags are reset. The lookup pointers refer to these same entries, so
    // RawVbiGetLines sees the change at once.
    for (auto& entry : m_RawVbiStore)
        entry.second.m_Valid = 0;
}

//-----------------------------------------------------------------------------
// MxFrame::DecData, MxFrame::EncData

NURVO_RESULT MxFrame::DecData::Init(IMxFrame* frame, MxRowConfig* config)
{
    if (frame == nullptr || config == nullptr)
        return NURVO_E_INVALID_ARG;
    m_pFrame = frame;
    return InitSide(*this, *static_cast<MxFrame*>(frame), *config, false);
}

NURVO_RESULT MxFrame::EncData::Init(IMxFrame* frame, MxRowConfig* config)
{
    if (frame == nullptr || config == nullptr)
        return NURVO_E_INVALID_ARG;
    m_pFrame = frame;
    return InitSide(*this, *static_cast<MxFrame*>(frame), *config, true);
}

//-----------------------------------------------------------------------------
// MxFrame

MxFrame::MxFrame(IMxFrameCollection* owner, int row, const KyVideoStandard& vidStd, int linkStd)
    : IMxFrame(owner, row, vidStd, linkStd)
{
}

MxFrame::MxFrame(IMxFrameCollection* owner, int row, const MxVidStdPropsSdi& props)
    : IMxFrame(owner, row, props)
{
}

// Works in two passes: all frames are checked and their row configurations normalized before the
// first one gets any memory. A null entry, a frame of another type or one without a configuration
// thus fails the call with nothing allocated, and the second pass can cast without checking again.
NURVO_RESULT MxFrame::Init(const std::vector<IMxFrame*>& frames, MxFrameBufType)
{
    for (IMxFrame* entry : frames)
    {
        MxFrame* f = dynamic_cast<MxFrame*>(entry);
        if (f == nullptr || f->m_RowConfig == nullptr)
            return NURVO_E_INVALID_ARG;
        if (!f->m_RowConfig->IsNormalized())
            f->m_RowConfig->Normalize(f->m_VidStdProps);
    }
    for (IMxFrame* entry : frames)
    {
        MxFrame* f = static_cast<MxFrame*>(entry);
        MxRowConfig* config = f->m_RowConfig;
        // A frame of a disabled row gets no data objects here, yet it is marked as set up at the
        // end. The accessors therefore test Common() and do not rely on m_SetUp alone.
        if (!config->m_Enable)
            continue;
        f->m_InpTimeValid = false;
        // Each object joins the frame's list at once, so that it is released
        // with the frame also when its set-up fails (the list has the room).
        f->m_OwnedData.reserve(f->m_OwnedData.size() + 3);
        // The common data comes first because both sides enter their raw VBI lines in it. The
        // input side comes before the output side, which looks for buffers to share.
        CommonData* common = new CommonData(f);
        f->m_pCommon = common;
        f->m_OwnedData.push_back(common);
        NURVO_RESULT result = common->Init(f, config);
        if (result >= 4096)
            return result;
        DecData* dec = new DecData(f);
        f->m_pDec = dec;
        f->m_OwnedData.push_back(dec);
        result = dec->Init(f, config);
        if (result >= 4096)
            return result;
        EncData* enc = new EncData(f);
        f->m_pEnc = enc;
        f->m_OwnedData.push_back(enc);
        result = enc->Init(f, config);
        if (result >= 4096)
            return result;
    }
    // Reached only when the whole group succeeded; after a failure none of the frames is marked by
    // this call.
    for (IMxFrame* entry : frames)
        static_cast<MxFrame*>(entry)->m_SetUp = true;
    return NURVO_OK;
}

int MxFrame::AudioFrameNumber() const
{
    const size_t length = m_VidStdProps.m_FrameProps.m_AudioProps.m_FrameSeq.size();
    // Negating as an unsigned value also works for the smallest 64-bit number, which has no
    // positive counterpart.
    const uint64_t magnitude =
        m_FrameNo < 0 ? 0 - static_cast<uint64_t>(m_FrameNo) : static_cast<uint64_t>(m_FrameNo);
    // The position in the audio cadence, from 1: with five entries, frame 7 gives 7 % 5 + 1 = 3,
    // and so does frame -7. An empty cadence counts as length 1 and gives 1.
    return static_cast<int>(magnitude % (length == 0 ? 1 : length)) + 1;
}

void MxFrame::DeriveAudioFrameNumber()
{
    // Needed when the frame number changes after Clear, which stamped the services with the number
    // of that time. The sample counts expected of the channels are not worked out again here.
    const int a = AudioFrameNumber();
    for (KyMxAudioService& service : m_Audio.m_Services)
        service.m_AudioFrameNo = a;
}

void MxFrame::SetTimestamp(const KyTimeOfDay& time)
{
    m_TimeOfDay = time;
    m_InpTimeValid = true;
    m_InpTime = static_cast<int64_t>((static_cast<uint64_t>(time.m_Seconds) * 54000000000ULL +
                                      static_cast<uint64_t>(time.m_Nanoseconds) * 54ULL) /
                                     1000ULL);
}

void MxFrame::Clear()
{
    for (MxRefCountObject* object : m_OwnedData)
    {
        // The list holds plain base pointers, so comparing addresses decides which cast is right.
        // Objects that are none of the three are left alone.
        if (object == m_pCommon)
            static_cast<CommonData*>(object)->Clear();
        else if (object == m_pDec || object == m_pEnc)
            static_cast<MxFrameSideData*>(object)->Clear();
    }
    // The validity flags of the row's parts; the status stays.
    IMxFrame::MarkAsValid(m_Status);
    const MxRowConfig* c = m_RowConfig;
    for (int f = 0; f < 2; f++)
    {
        m_VideoIndex[f] = KyMxSdVideoIndex();
        m_Wss[f] = KyMxSdWss();
        m_Line21[f] = KyMxLine21();
    }
    m_TeletextPackets.clear();
    m_BlackFrame = false;
    m_CbHandedOver = false;
    m_ZeroCopyMapped = false;
    m_InpStageTime = m_CbTime = m_OutpStageTime = 0;
    m_TimingValid = false;
    // The raw data type follows the row configuration again, in case it was changed while the
    // frame was in use.
    m_RawDataType = c != nullptr ? c->m_RawData.m_Type : 0;
}

//-----------------------------------------------------------------------------
// Packet access

bool MxFrame::IsStreamValidForEdit(int stream) const
{
    const MxFramePropsSdi& fp = m_VidStdProps.m_FrameProps;
    // SD has no separate streams, so only -1 is accepted. Elsewhere an edit names exactly one
    // stream: a combination such as 3 is refused here, although AncGetPacket takes it for reading.
    if (fp.IsSd())
        return stream == -1;
    if (fp.Is3gLevelB())
        return stream == 1 || stream == 2 || stream == 4 || stream == 8;
    return stream == 1 || stream == 2;
}

bool MxFrame::ResolveLink(int& link) const
{
    // Changes the caller's variable, which then serves as an index into m_Tocs. A link of -1
    // becomes link 0.
    if (link == -1)
        link = 0;
    return link >= 0 && link < m_VidStdProps.NumLogicalLinks();
}

NURVO_RESULT MxFrame::AncAddPacket(KyMxAncPacket& packet, int hancVanc, int stream, int link)
{
    const MxRowConfig* c = m_RowConfig;
    if (c == nullptr || !c->m_AuxDataEnable ||
        c->m_AuxData.m_Sdi.m_AncPackets.m_OutputMode != KY_MXOUTMODE_ENCODE)
        return NURVO_E_CONFIG;
    // A packet goes into one area, 2 or 4. The sum of both is accepted only by AncGetPacket.
    if (hancVanc != 2 && hancVanc != 4)
        return NURVO_E_INVALID_ANC;
    if (packet.m_Line < 1 || packet.m_Line > m_VidStdProps.m_FrameProps.NumLines())
        return NURVO_E_INVALID_LINE;
    if (packet.m_Dc < 0 || packet.m_Dc > 255)
        return NURVO_E_INVALID_SIZE;
    if (!IsStreamValidForEdit(stream))
        return NURVO_E_INVALID_STREAM;
    // Has to come before ResolveLink, which would turn -1 into link 0. With several links the
    // caller must say which one takes the packet.
    if (link == -1 && m_VidStdProps.NumLogicalLinks() != 1)
        return NURVO_E_INVALID_LINK;
    if (!ResolveLink(link))
        return NURVO_E_INVALID_LINK;
    CommonData* common = Common();
    if (common == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // The common data goes along because it holds the word store and its write position, which the
    // tables of all links share.
    return common->m_Tocs[link].AddPacket(packet, hancVanc, stream, *common);
}

NURVO_RESULT MxFrame::AncDelPacket(int did, int sdid, int firstLine, int numLines, int hancVanc, int stream,
                                   int mode, int link)
{
    const MxRowConfig* c = m_RowConfig;
    // Deleting needs both directions: packets that come in (enabled, or a non-zero type) and an
    // output that encodes them again.
    if (c == nullptr || !c->m_AuxDataEnable ||
        !(c->m_AuxData.m_Sdi.m_AncPackets.m_Enable || c->m_AuxData.m_Type != 0) ||
        c->m_AuxData.m_Sdi.m_AncPackets.m_OutputMode != KY_MXOUTMODE_ENCODE)
        return NURVO_E_CONFIG;
    // The DID must be given here, while -1 is let through for the SDID; AncGetPacket lets -1
    // through for both.
    if (did < 0 || did > 255 || sdid < -1 || sdid > 255)
        return NURVO_E_INVALID_ARG;
    if (hancVanc != 2 && hancVanc != 4)
        return NURVO_E_INVALID_ANC;
    if (!IsStreamValidForEdit(stream))
        return NURVO_E_INVALID_STREAM;
    if (mode != 1 && mode != 2)
        return NURVO_E_INVALID_MODE;
    const int lines = m_VidStdProps.m_FrameProps.NumLines();
    if (firstLine < 1 || firstLine > lines)
        return NURVO_E_INVALID_LINE;
    if (numLines != -1 && (numLines < 1 || firstLine + numLines - 1 > lines))
        return NURVO_E_INVALID_LINE;
    if (!ResolveLink(link))
        return NURVO_E_INVALID_LINK;
    CommonData* common = Common();
    if (common == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return common->m_Tocs[link].DelPackets(did, sdid, firstLine, numLines == -1 ? -1 : firstLine + numLines - 1,
                                           hancVanc, stream, mode);
}

// On entry num is the room in the packets array, on return the number of packets reported. A null
// array counts as no room. Area 2 is searched before area 4, and the results of both stand one
// after the other in the array. If a search fails, num may already have been changed.
NURVO_RESULT MxFrame::AncGetPacket(int did, int sdid, KyMxAncPacket* packets, int& num, int hancVanc, int stream,
                                   int link, int firstLine, int numLines)
{
    const MxRowConfig* c = m_RowConfig;
    if (c == nullptr || !c->m_AuxDataEnable ||
        !(c->m_AuxData.m_Sdi.m_AncPackets.m_Enable || c->m_AuxData.m_Type != 0))
        return NURVO_E_CONFIG;
    if (did < -1 || did > 255 || sdid < -1 || sdid > 255)
        return NURVO_E_INVALID_ARG;
    // Only the bits 2 and 4 may be set, and at least one of them must be.
    if (hancVanc == 0 || (hancVanc & ~6) != 0)
        return NURVO_E_INVALID_ANC;
    const MxFramePropsSdi& fp = m_VidStdProps.m_FrameProps;
    const int lines = fp.NumLines();
    if (firstLine != -1 && (firstLine < 1 || firstLine > lines))
        return NURVO_E_INVALID_LINE;
    int first = firstLine;
    int last = -1;
    if (numLines != -1)
    {
        const int from = firstLine == -1 ? 1 : firstLine;
        if (numLines < 1 || from + numLines - 1 > lines)
            return NURVO_E_INVALID_LINE;
        first = from;
        last = from + numLines - 1;
    }
    else if (firstLine != -1)
        last = lines;
    if (stream != -1)
    {
        const int mask = fp.IsSd() ? 0 : fp.Is3gLevelB() ? 0xF : 0x3;
        // One matching bit is enough: 6 passes with the mask 3 because bit 2 matches. The SD mask
        // is 0, so SD refuses any stream other than -1.
        if ((stream & mask) == 0)
            return NURVO_E_INVALID_STREAM;
    }
    if (!ResolveLink(link))
        return NURVO_E_INVALID_LINK;
    CommonData* common = Common();
    if (common == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    const MxAncToc& toc = common->m_Tocs[link];
    int room = packets != nullptr ? std::max(num, 0) : 0;
    num = 0;
    if ((hancVanc & 2) != 0)
    {
        int count = room;
        const NURVO_RESULT result = toc.GetPackets(did, sdid, packets, count, 2, stream, first, last);
        if (result >= 4096)
            return result;
        num = count;
        room -= count;
    }
    if ((hancVanc & 4) != 0)
    {
        // When the first search has used up the array, the second gets a null pointer and a count
        // of 0, not an address past the end. The test for zero or less also covers a first search
        // that reports more packets than it had room for.
        const bool countOnly = packets == nullptr || room <= 0;
        int count = countOnly ? 0 : room;
        const NURVO_RESULT result =
            toc.GetPackets(did, sdid, countOnly ? nullptr : packets + num, count, 4, stream, first, last);
        if (result >= 4096)
            return result;
        num += count;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Raw VBI lines

NURVO_RESULT MxFrame::RawVbiMarkAsValid(const std::vector<int>& lines)
{
    if (!m_SetUp || m_RowConfig == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    if (!m_VidStdProps.m_FrameProps.IsSd() || Enc() == nullptr || Common() == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if (!m_RowConfig->m_AuxDataEnable ||
        m_RowConfig->m_AuxData.m_Sdi.m_RawVbi.m_OutputMode != KY_MXOUTMODE_ENCODE)
        return NURVO_E_CONFIG;
    // An unknown line does not stop the loop: the other lines are still marked and the call
    // reports NURVO_E_NOT_FOUND at the end. An error thus does not mean that nothing was changed.
    NURVO_RESULT result = NURVO_OK;
    std::map<int, KyMxRawVbiLine*>& map = Common()->m_RawVbiLines;
    for (int line : lines)
    {
        const auto found = map.find(line);
        if (found == map.end())
            result = NURVO_E_NOT_FOUND;
        else
            found->second->m_Valid = 1;
    }
    return result;
}

NURVO_RESULT MxFrame::RawVbiGetLines(const std::vector<int>& lines, std::vector<const KyMxRawVbiLine*>& out)
{
    if (!m_SetUp || m_RowConfig == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    if (!m_VidStdProps.m_FrameProps.IsSd())
        return NURVO_E_NOT_SUPPORTED;
    const KyMxAuxObjConfig& rawVbi = m_RowConfig->m_AuxData.m_Sdi.m_RawVbi;
    if (!m_RowConfig->m_AuxDataEnable)
        return NURVO_E_CONFIG_AUX;
    if (!rawVbi.m_Enable && rawVbi.m_OutputMode != KY_MXOUTMODE_ENCODE)
        return NURVO_E_CONFIG_AUX_RAWVBI;
    // A frame without common data has no lines to give, which counts as success with nothing
    // added.
    if (Common() == nullptr)
        return NURVO_OK;
    const std::map<int, KyMxRawVbiLine*>& map = Common()->m_RawVbiLines;
    for (int line : lines)
    {
        const auto found = map.find(line);
        // Lines that are unknown or not marked as valid are skipped without an error, so the
        // caller has to look at what was added. The vector is not emptied first, and its pointers
        // refer to the frame's own entries, whose valid flags the next Clear resets.
        if (found != map.end() && found->second->m_Valid != 0)
            out.push_back(found->second);
    }
    return NURVO_OK;
}

NURVO_RESULT MxFrame::RawVbiGetLines(std::vector<const KyMxRawVbiLine*>& out)
{
    // Checked here as well because the line list is read from the configuration before the other
    // overload can test it.
    if (m_RowConfig == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return RawVbiGetLines(m_RowConfig->m_AuxData.m_Sdi.m_RawVbiLines, out);
}
