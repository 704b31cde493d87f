// Matrix ancillary-data builder: contexts, frame and line assembly, timing
// references, payload identifier, table-of-contents packets and blanking.
#include "MatrixData/MxAncBuilder.h"

#include "Matrix/HdSdiUtil.h"
#include "Util/CpuInfo.h"

#include <algorithm>
#include <immintrin.h>

namespace {

MxDataBufAnc EMPTY_ANC;
MxAncToc EMPTY_TOC;
std::vector<MxDataBufAudio*> EMPTY_AUDIO;
KyFixedVector<KyMxAudioService> EMPTY_SERVICES;
std::vector<KyMxTeletextPacket> EMPTY_TELETEXT;
const MxAncBuilder::LineProcessingFlags NO_FLAGS;

// Streams are single bits: 2 and 8 carry luma, 1 and 4 chroma. The SD builder's stream value of -1
// fails the s > 0 test in both helpers, so BuildLineHanc has to check for it separately.
bool IsYStream(int s)
{
    return s > 0 && (s & 0xA) == s;
}

bool IsCStream(int s)
{
    return s > 0 && (s & 0x5) == s;
}

bool Is525(const MxFramePropsSdi& props)
{
    return props.IsSd() && props.NumLines() == 525;
}

bool Is625(const MxFramePropsSdi& props)
{
    return props.IsSd() && props.NumLines() == 625;
}

// Entry (0-based) of the level-B flags for frame line i.
int LevelBIndexA(int i)
{
    return i == 1 ? 1124 : (i >> 1) - 1;
}

int LevelBIndexB(int i)
{
    return (i & 1) ? (i >> 1) + 562 : (i >> 1) + 561;
}

using MxAnc::Room;

} // namespace

//-----------------------------------------------------------------------------
// Build context

MxAncBuilder::MxBuildContext::MxBuildContext()
    : m_pAncBuf(&EMPTY_ANC), m_pToc(&EMPTY_TOC), m_pAudioBufs(&EMPTY_AUDIO),
      m_pServices(&EMPTY_SERVICES), m_pTeletext(&EMPTY_TELETEXT)
{}

// For level B with a field set, the index goes through the same mapping that Init used to fill the
// table, so the two must change together. Lines outside the table get a flag set that is all false
// instead of an error.
const MxAncBuilder::LineProcessingFlags& MxAncBuilder::MxBuildContext::Flags(int line) const
{
    int index = line - 1;
    if (m_FrameProps.Is3gLevelB() && m_LevelBField != 0 && line >= 1)
        index = m_LevelBField == 2 ? LevelBIndexB(line) : LevelBIndexA(line);
    if (index < 0 || index >= static_cast<int>(m_LineFlags.size()))
        return NO_FLAGS;
    return m_LineFlags[static_cast<size_t>(index)];
}

NURVO_RESULT MxAncBuilder::MxBuildContext::Init(const MxVidStdPropsSdi& props,
                                                const MxRowConfig& config, int link, bool classic)
{
    const MxFramePropsSdi& fp = props.m_FrameProps;
    if (!props.IsValid() || !fp.IsValid())
        return NURVO_E_NO_VIDSTD;
    m_LinkIndex = std::max(link, 0);
    const bool levelB = fp.Is3gLevelB();
    // Only a starting value: both NewFrame methods replace it with the frame's own field after
    // Init returns.
    m_LevelBField = levelB ? 2 : 0;

    // Audio groups with their DIDs and timing.
    const bool sd = fp.IsSd();
    const int numGroups = fp.m_AudioProps.m_NumAudioGroups;
    m_AudioGroups.assign(static_cast<size_t>(numGroups), MxAudioGroupEmbedState());
    const double d = static_cast<double>(fp.AudioClockPhaseIncr());
    const int cpl = fp.LineNumSymbols() / 2;
    const int s1 = fp.m_AudioProps.m_FrameSeq.empty() ? 0 : fp.m_AudioProps.m_FrameSeq[0].m_NumSamples;
    // The clocks left in a frame once its first-sequence sample count has been spaced out, less
    // one clock and floored at 0. With 2640 clocks per line, 1125 lines, 1920 samples and d =
    // 1546.875, this is 2970000 - 1919 * 1546.875 = 1546.875, stored as 1545.875. Level B takes
    // off one more line of clocks.
    double offset = static_cast<double>(cpl) * fp.NumLines() - (s1 - 1) * d;
    if (levelB)
        offset -= cpl;
    offset = offset > 1 ? offset - 1 : 0;
    for (int i = 0; i < numGroups; i++)
    {
        MxAudioGroupEmbedState& g = m_AudioGroups[static_cast<size_t>(i)];
        // In level B, groups from 4 up reuse the identifiers of the first four, so group 5 takes
        // row 1. If a lookup returns null, the group keeps its default identifiers.
        const int row = levelB && i >= 4 ? i - 4 : i;
        if (const MxAncDidInfoAudioGroup* info = MxAncDidInfoAudioGroup::ByGroup(row, !sd))
            g.m_DidInfo = *info;
        if (const MxAncDidInfoAudioControl* info = MxAncDidInfoAudioControl::ByGroup(row, !sd))
            g.m_CtrlDidInfo = *info;
        g.m_X = 0;
        g.m_ClocksPerSample = d;
        g.m_ClocksPerLine = cpl;
        g.m_FrameStartOffset = offset;
    }

    // Line flags.
    const int numLines = fp.NumLines();
    m_LineFlags.assign(static_cast<size_t>(numLines), LineProcessingFlags());
    const KyMxAuxConfigSdi& aux = config.m_AuxData.m_Sdi;
    // A configured line of 0 or -1 selects the default for the SD format. Other formats get -1,
    // which equals no line number, so the flag stays clear.
    auto defaultLine = [&fp](int line, int def525, int def625) {
        if (line != 0 && line != -1)
            return line;
        return Is525(fp) ? def525 : Is625(fp) ? def625 : -1;
    };
    const bool vi = aux.m_VideoIndex.m_OutputMode == 0 || aux.m_VideoIndex.m_OutputMode == 1;
    const bool vitc = aux.m_Vitc.m_OutputMode == 0 || aux.m_Vitc.m_OutputMode == 1;
    const bool txt = (aux.m_Teletext.m_OutputMode == 0 || aux.m_Teletext.m_OutputMode == 1) && Is625(fp);
    const int vi1 = defaultLine(aux.m_VideoIndex.m_Line1, 11, 19);
    const int vi2 = defaultLine(aux.m_VideoIndex.m_Line2, 274, 332);
    const int vitc1 = defaultLine(aux.m_Vitc.m_Line1, 11, 9);
    const int vitc2 = defaultLine(aux.m_Vitc.m_Line2, 274, 322);
    for (int line = 1; line <= numLines; line++)
    {
        LineProcessingFlags& f = m_LineFlags[static_cast<size_t>(line - 1)];
        f[4] = fp.IsSwitchingLine(line - 3) && !classic
            && !(config.m_AuxDataEnable && config.m_AuxData.m_NoVpidInsert);
        if (config.m_AudioEnable)
        {
            f[0] = !fp.IsSwitchingLine(line - 1);
            f[1] = fp.IsSwitchingLine(line - 2);
        }
        if (config.m_AuxDataEnable)
        {
            if (vi)
            {
                f[2] = line == vi1;
                f[3] = line == vi2;
            }
            if (vitc)
            {
                f[6] = line == vitc1;
                f[7] = line == vitc2;
            }
            if (txt)
                f[5] = (line >= 6 && line <= 22) || (line >= 318 && line <= 335);
        }
    }
    if (levelB)
    {
        std::vector<LineProcessingFlags> flags(m_LineFlags.size());
        const int n = static_cast<int>(flags.size());
        for (int i = 1; i <= n; i++)
        {
            const int a = LevelBIndexA(i), b = LevelBIndexB(i);
            for (int k = 0; k < 8; k++)
            {
                if (a < n)
                    flags[static_cast<size_t>(a)][k] |= m_LineFlags[static_cast<size_t>(i - 1)][k];
                if (b < n)
                    flags[static_cast<size_t>(b)][k] |= m_LineFlags[static_cast<size_t>(i - 1)][k];
            }
        }
        m_LineFlags.swap(flags);
    }

    // Payload identifiers.
    m_VpidA = HdSdiUtil::ComputeVpid(props.m_VidStd, props.m_LinkStd, m_LinkIndex, false);
    m_VpidB = HdSdiUtil::ComputeVpid(props.m_VidStd, props.m_LinkStd, m_LinkIndex, true);
    m_VpidInsertA = m_VpidA;
    m_VpidInsertB = m_VpidB;
    // A configured pair replaces the computed identifiers only if the list reaches this link;
    // otherwise the computed values are inserted.
    if (config.m_AuxDataEnable && m_LinkIndex < static_cast<int>(config.m_AuxData.m_Vpids.size()))
    {
        m_VpidInsertA = config.m_AuxData.m_Vpids[static_cast<size_t>(m_LinkIndex)].first;
        m_VpidInsertB = config.m_AuxData.m_Vpids[static_cast<size_t>(m_LinkIndex)].second;
    }
    // Set last, so a context rejected by the checks at the top stays uninitialized. Build and
    // BuildLine then refuse it, and the next NewFrame tries Init again.
    m_FrameProps = fp;
    m_Initialized = true;
    return NURVO_OK;
}

// Binds the parts by address, without copying, so they must outlive the build. Init runs until it
// has succeeded once; after that the line flags, identifiers and group setup are kept, and a
// change of format or row configuration does not reach them through this call. The packet
// positions are left alone because Build resets them.
NURVO_RESULT MxAncBuilder::MxBuildContext::NewFrame(IMxFrame& frame, MxDataBufAnc& buf,
                                                    MxAncToc& toc, std::vector<MxDataBufAudio*>& audio,
                                                    KyFixedVector<KyMxAudioService>& services,
                                                    std::vector<KyMxTeletextPacket>& teletext)
{
    if (frame.m_RowConfig == nullptr)
        return NURVO_E_INTERNAL;
    m_pFrame = &frame;
    m_pRowConfig = frame.m_RowConfig;
    m_pAncBuf = &buf;
    m_pToc = &toc;
    m_pAudioBufs = &audio;
    m_pServices = &services;
    m_LevelBField = frame.m_LevelBField;
    const MxFramePropsSdi& fp = frame.m_VidStdProps.m_FrameProps;
    // Teletext packets are bound only for output mode 0 on a valid 625-line frame; in other cases
    // the shared empty list takes their place.
    const bool txt = frame.m_RowConfig->m_AuxData.m_Sdi.m_Teletext.m_OutputMode == 0
        && frame.m_VidStdProps.IsValid() && Is625(fp);
    m_pTeletext = txt ? &teletext : &EMPTY_TELETEXT;
    if (m_Initialized)
        return NURVO_OK;
    const NURVO_RESULT r = Init(frame.m_VidStdProps, *frame.m_RowConfig, buf.m_LinkIndex, true);
    m_LevelBField = frame.m_LevelBField;   // the first frame too is built with its own layout
    return r;
}

// Used with BuildLine, which does not rewind the packet positions as Build does, so this method
// rewinds them for each later frame. The first frame relies on their initial zeros.
NURVO_RESULT MxAncBuilder::MxBuildContext::NewFrame(IMxFrame& frame, MxDataBufAnc& buf)
{
    if (frame.m_RowConfig == nullptr)
        return NURVO_E_INTERNAL;
    m_pFrame = &frame;
    m_pRowConfig = frame.m_RowConfig;
    m_pAncBuf = &buf;
    const int link = std::min(std::max(buf.m_LinkIndex, 0), 3);
    MxCommonData* common = frame.m_pCommon;
    m_pToc = common != nullptr && common->m_AncToc[link] != nullptr ? common->m_AncToc[link] : &EMPTY_TOC;
    m_pAudioBufs = common != nullptr ? &common->m_AudioBufs : &EMPTY_AUDIO;
    m_pServices = &frame.m_Audio.m_Services;
    m_pTeletext = &frame.m_TeletextPackets;
    m_LevelBField = frame.m_LevelBField;
    if (m_Initialized)
    {
        // Clears the 2 by 2 array as four consecutive ints: HANC and VANC, two planes each.
        std::fill(&m_TocPos[0][0], &m_TocPos[0][0] + 4, 0);
        m_CurLine = 1;
        return NURVO_OK;
    }
    const NURVO_RESULT r = Init(frame.m_VidStdProps, *frame.m_RowConfig, buf.m_LinkIndex, false);
    // Init has just set the level-B field to its default of 2, so the frame's value has to be put
    // back.
    m_LevelBField = frame.m_LevelBField;
    return r;
}

//-----------------------------------------------------------------------------
// Builder

MxAncBuilder* MxAncBuilder::Create(const MxFramePropsSdi& props)
{
    // The caller owns the returned builder. Invalid properties yield an HD builder rather than
    // null; its Build and BuildLine then return NURVO_E_NO_VIDSTD.
    if (props.IsValid() && props.NumLines() <= 625)
        return new MxSdAncBuilder(props);
    return new MxHdAncBuilder(props);
}

MxAncBuilder::MxAncBuilder(MxBuilderType type, const MxFramePropsSdi& props)
    : m_Type(type), m_FrameProps(props)
{
    // The status words are worked out once per line here, as the line builders need two for each
    // HANC line. The table is indexed by the 1-based line number, so row 0 stays unused and 1125
    // is the highest line it holds. Invalid properties leave it all zero.
    const int lines = std::min(props.IsValid() ? props.NumLines() : 0, 1125);
    for (int line = 1; line <= lines; line++)
    {
        m_XyzWords[line][0] = static_cast<uint16_t>(ComputeXyzWord(props, line, false));
        m_XyzWords[line][1] = static_cast<uint16_t>(ComputeXyzWord(props, line, true));
    }
}

int MxAncBuilder::ComputeXyzWord(const MxFramePropsSdi& props, int line, bool eav)
{
    return props.ComputeStatusWord(line, eav);
}

uint16_t MxAncBuilder::XyzWord(int line, bool eav) const
{
    if (line >= 1 && line <= 1125)
        return m_XyzWords[line][eav ? 1 : 0];
    return static_cast<uint16_t>(ComputeXyzWord(m_FrameProps, line, eav));
}

// Needs a context that has been through NewFrame. Results of 4096 and above count as failures and
// stop the build; lower ones are reported as NURVO_OK. Audio is prepared before the first line,
// and only for HANC buffers (type 2), since VANC lines embed none.
NURVO_RESULT MxAncBuilder::Build(MxBuildContext& ctx)
{
    if (!m_FrameProps.IsValid())
        return NURVO_E_NO_VIDSTD;
    if (!ctx.m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    const MxDataBufAnc& buf = *ctx.m_pAncBuf;
    ctx.m_Compact = ctx.m_InsertSav = buf.m_Compact;
    if (buf.m_Buf.m_NumPlanes >= 1)
        ctx.m_TocPos[0][0] = ctx.m_TocPos[1][0] = 0;
    if (buf.m_Buf.m_NumPlanes > 1)
        ctx.m_TocPos[0][1] = ctx.m_TocPos[1][1] = 0;
    if (buf.m_Buf.m_AncType == 2)
    {
        const NURVO_RESULT r = PreProcessAudio(ctx);
        if (r >= 4096)
            return r;
    }
    const NURVO_RESULT r = BuildSpecific(ctx);
    return r >= 4096 ? r : NURVO_OK;
}

// The count is a by-value copy here, so the length that the HD builder writes back is lost to the
// caller. Use the other overload where the resulting length matters.
NURVO_RESULT MxAncBuilder::BuildLine(MxBuildContext& ctx, uint16_t* p0, uint16_t* p1, int count)
{
    return BuildLine(ctx, p0, p1, count, ctx.m_Compact);
}

// The SAV symbols are split evenly between the planes: 8 symbols on two planes reserve 4 words in
// each. A plane count of 0 is treated as 1.
int MxAncBuilder::SavReserve(const MxBuildContext& ctx) const
{
    const int planes = std::max(ctx.m_pAncBuf->m_Buf.m_NumPlanes, 1);
    return m_FrameProps.m_NumSymbolsSav / planes;
}

// Writes one stream's HANC in a fixed order: EAV, payload identifier, audio control, audio data,
// table-of-contents packets, then blanking and SAV. On HD the control packets go into luma and the
// audio data into chroma; SD's stream -1 takes both. Whatever comes first gets the space first, so
// a crowded line loses its later packets.
NURVO_RESULT MxAncBuilder::BuildLineHanc(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx)
{
    const int line = ctx.m_CurLine;
    const LineProcessingFlags& flags = ctx.Flags(line);
    const int stream = ctx.m_CurStream;
    // The SAV ends the line at the limit: nothing else may use its words.
    uint16_t* const packetLimit = limit - std::min<long>(SavReserve(ctx), std::max<long>(limit - cur, 0));
    InsertEav(cur, packetLimit, line);
    NURVO_RESULT r = NURVO_OK;
    if (flags[4] && (r = EmbedVpid(cur, packetLimit, ctx)) >= 4096)
        return r;
    if ((stream == -1 || IsYStream(stream)) && flags[1]
        && (r = EmbedAudioControl(cur, packetLimit, ctx)) >= 4096)
        return r;
    if (stream == -1 || IsCStream(stream))
    {
        if (flags[0] && (r = EmbedAudio(cur, packetLimit, ctx)) >= 4096)
            return r;
        // The clock moves on even on lines where audio is held back, so the samples due there are
        // not lost from the timing. Doing this in the chroma branch advances it once per line, not
        // once per plane.
        for (MxAudioGroupEmbedState& g : ctx.m_AudioGroups)
            if (g.m_Active)
                g.m_LineEndClock += g.m_ClocksPerLine;
    }
    if ((r = AddPacketsFromToc(cur, packetLimit, ctx)) >= 4096)
        return r;
    // A full line is blanked up to the reserved words so that the SAV ends it. A compact line
    // skips the blanking, and its SAV, if requested, follows the last packet directly.
    if (!ctx.m_Compact)
    {
        BlankSymbols(cur, packetLimit, ctx);
        InsertSav(cur, limit, line);
    }
    else if (ctx.m_InsertSav)
        InsertSav(cur, limit, line);
    return NURVO_OK;
}

NURVO_RESULT MxAncBuilder::BuildLineVanc(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx)
{
    const NURVO_RESULT r = AddPacketsFromToc(cur, limit, ctx);
    if (r >= 4096)
        return r;
    if (!ctx.m_Compact)
        BlankSymbols(cur, limit, ctx);
    return NURVO_OK;
}

// Each plane has its own position in the list, and it only moves forward. The list must therefore
// be sorted by line and the lines built in ascending order; entries passed over are not visited
// again in the same frame.
NURVO_RESULT MxAncBuilder::AddPacketsFromToc(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx)
{
    const int kind = ctx.m_pAncBuf->m_Buf.m_AncType == 2 ? 0 : 1;
    const std::vector<MxAncToc::MxTocEntry>& list = ctx.m_pToc->List(kind == 0 ? 2 : 4);
    const int plane = ctx.m_CurPlane == 1 ? 1 : 0;
    int pos = ctx.m_TocPos[kind][plane];
    const int line = ctx.m_CurLine;
    while (pos < static_cast<int>(list.size()))
    {
        const MxAncToc::MxTocEntry& e = list[static_cast<size_t>(pos)];
        if (e.m_Line > line)
            break;
        if (e.m_Line == line && e.m_Stream == ctx.m_CurStream && !e.m_Removed)
        {
            // Seven words is the smallest packet: three of preamble, two of identification, the
            // count and the checksum. An entry that is unusable or does not fit ends this line's
            // packets, including later ones that might fit. The position stays on it, and the next
            // higher line steps past it.
            if (e.m_pWords == nullptr || e.m_NumWords < 7 || !Room(cur, limit, e.m_NumWords))
                break;
            std::copy(e.m_pWords, e.m_pWords + e.m_NumWords, cur);
            // Word 3 follows the three-word preamble and is the data identifier; 0x80 there marks
            // the packet as deleted.
            if (e.m_MarkDeleted)
                cur[3] = 0x080;
            cur += e.m_NumWords;
        }
        pos++;
    }
    ctx.m_TocPos[kind][plane] = pos;
    return NURVO_OK;
}

// The value goes out lowest byte first: 0x11223344 is sent as 0x44, 0x33, 0x22, 0x11, each looked
// up in PARITY_TABLE256. Without room for all 11 words nothing is written, and the result is still
// NURVO_OK.
NURVO_RESULT MxAncBuilder::EmbedVpid(uint16_t*& cur, uint16_t* limit, uint32_t v)
{
    if (!Room(cur, limit, 11))
        return NURVO_OK;
    const uint16_t words[11] = {0x000, 0x3FF, 0x3FF, 0x241, 0x101, 0x104,
                                PARITY_TABLE256[v & 0xFF], PARITY_TABLE256[(v >> 8) & 0xFF],
                                PARITY_TABLE256[(v >> 16) & 0xFF], PARITY_TABLE256[v >> 24], 0x0CC};
    cur = std::copy(words, words + 11, cur);
    return NURVO_OK;
}

void MxAncBuilder::InsertPreamble(uint16_t*& cur, uint16_t* limit)
{
    if (!Room(cur, limit, 3))
        return;
    *cur++ = 0x3FF;
    *cur++ = 0x000;
    *cur++ = 0x000;
}

//-----------------------------------------------------------------------------
// SD builder

NURVO_RESULT MxSdAncBuilder::EmbedVpid(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx)
{
    return EmbedVpid(cur, limit, static_cast<uint32_t>(ctx.m_VpidInsertA));
}

void MxSdAncBuilder::InsertEav(uint16_t*& cur, uint16_t* limit, int line)
{
    // Room is checked for the whole sequence before the preamble, so a timing reference is not cut
    // off halfway.
    if (!Room(cur, limit, 4))
        return;
    InsertPreamble(cur, limit);
    *cur++ = XyzWord(line, true);
}

void MxSdAncBuilder::InsertSav(uint16_t*& cur, uint16_t* limit, int line)
{
    if (!Room(cur, limit, 4))
        return;
    InsertPreamble(cur, limit);
    *cur++ = XyzWord(line, false);
}

void MxSdAncBuilder::BlankSymbols(uint16_t*& cur, uint16_t* limit, MxBuildContext&)
{
    if (cur >= limit)
        return;
    // SD words alternate chroma (0x200) and luma (0x040), and the line must end on luma. If an odd
    // number is left, a luma word goes first: five words become 040, 200, 040, 200, 040.
    if ((limit - cur) & 1)
        *cur++ = 0x040;
    while (cur < limit)
    {
        *cur++ = 0x200;
        *cur++ = 0x040;
    }
}

NURVO_RESULT MxSdAncBuilder::BuildVancLine(MxBuildContext& ctx, uint16_t*& cur, uint16_t* limit,
                                           bool useFlags)
{
    const int line = ctx.m_CurLine;
    IMxFrame* frame = ctx.m_pFrame;
    if (frame != nullptr && useFlags)
    {
        const LineProcessingFlags& f = ctx.Flags(line);
        if (f[2] && frame->m_VideoIndex[0].m_Valid)
            return BuildRp186(ctx, cur, limit, frame->m_VideoIndex[0]);
        if (f[3] && frame->m_VideoIndex[1].m_Valid)
            return BuildRp186(ctx, cur, limit, frame->m_VideoIndex[1]);
        if (f[6] && frame->m_Vitc[0].m_Valid)
            return BuildVitc(ctx, cur, limit, frame->m_Vitc[0]);
        if (f[7] && frame->m_Vitc[1].m_Valid)
            return BuildVitc(ctx, cur, limit, frame->m_Vitc[1]);
    }
    else if (frame != nullptr && ctx.m_pRowConfig != nullptr)
    {
        // The configured or stored lines, without defaults.
        const KyMxAuxConfigSdi& aux = ctx.m_pRowConfig->m_AuxData.m_Sdi;
        // Mode 1 places a record on the line stored with it, mode 0 on the configured line; other
        // modes match nothing.
        auto onLine = [line](int mode, int stored, int configured) {
            return (mode == 1 && stored == line) || (mode == 0 && configured == line);
        };
        const int viMode = aux.m_VideoIndex.m_OutputMode;
        for (int f = 0; f < 2; f++)
        {
            const KyMxSdVideoIndex& rec = frame->m_VideoIndex[f];
            if (onLine(viMode, rec.m_Line, f == 0 ? aux.m_VideoIndex.m_Line1 : aux.m_VideoIndex.m_Line2)
                && rec.m_Valid)
                return BuildRp186(ctx, cur, limit, rec);
        }
        const int vitcMode = aux.m_Vitc.m_OutputMode;
        for (int f = 0; f < 2; f++)
        {
            const KyMxSdVitc& rec = frame->m_Vitc[f];
            if (onLine(vitcMode, rec.m_Line, f == 0 ? aux.m_Vitc.m_Line1 : aux.m_Vitc.m_Line2)
                && rec.m_Valid)
                return BuildVitc(ctx, cur, limit, rec);
        }
    }
    return BuildLineVanc(cur, limit, ctx);
}

NURVO_RESULT MxSdAncBuilder::BuildSpecific(MxBuildContext& ctx)
{
    MxDataBufAnc& buf = *ctx.m_pAncBuf;
    uint16_t* const start = reinterpret_cast<uint16_t*>(buf.m_Buf.m_Planes[0].m_pBuf);
    if (start == nullptr && buf.m_Buf.m_NumLines > 0)
        return NURVO_E_INVALID_BUF;
    // The write position carries over from line to line, so compact HANC lines lie back to back
    // and the final count covers just the words written.
    uint16_t* cur = start;
    for (int line = buf.m_Buf.m_StartLine; line < buf.m_Buf.m_StartLine + buf.m_Buf.m_NumLines; line++)
    {
        ctx.m_CurLine = line;
        ctx.m_CurStream = -1;
        ctx.m_CurPlane = 0;
        uint16_t* const limit = cur + buf.m_SymbolsPerLine;
        const NURVO_RESULT r = buf.m_Buf.m_AncType == 2 ? BuildLineHanc(cur, limit, ctx)
                                                  : BuildVancLine(ctx, cur, limit, false);
        if (r >= 4096)
            return r;
    }
    buf.SetNumSymbols(static_cast<int>(cur - start));
    return NURVO_OK;
}

// Builds the line in ctx.m_CurLine, which the caller must set first. The second pointer and the
// compact argument are ignored; the context's own m_Compact applies, and count is not updated.
NURVO_RESULT MxSdAncBuilder::BuildLine(MxBuildContext& ctx, uint16_t* p0, uint16_t*, int& count,
                                       bool)
{
    if (!m_FrameProps.IsValid())
        return NURVO_E_NO_VIDSTD;
    if (!ctx.m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    ctx.m_CurStream = -1;
    ctx.m_CurPlane = 0;
    uint16_t* cur = p0;
    uint16_t* const limit = p0 + std::max(count, 0);
    if (ctx.m_pAncBuf->m_Buf.m_AncType == 2)
        return BuildLineHanc(cur, limit, ctx);
    return BuildVancLine(ctx, cur, limit, true);
}

// Unlike the base version, this blanks up to the limit in compact mode too. Teletext comes after
// the table's packets and so gets the space they leave.
NURVO_RESULT MxSdAncBuilder::BuildLineVanc(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx)
{
    NURVO_RESULT r = AddPacketsFromToc(cur, limit, ctx);
    if (r >= 4096)
        return r;
    if (ctx.Flags(ctx.m_CurLine)[5] && (r = AddTeletext(cur, limit, ctx)) >= 4096)
        return r;
    BlankSymbols(cur, limit, ctx);
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// HD builder

MxHdAncBuilder::MxHdAncBuilder(const MxFramePropsSdi& props) : MxAncBuilder(BUILDER_HD, props)
{
    // The CPU flag alone is not enough: the operating system must also save the YMM registers, or
    // AVX code cannot run.
    const CpuInfo cpu;
    m_pBlank = cpu.m_Avx && TestOsSaveYmm() ? BlankSymbols_Avx : BlankSymbols_Sse;
}

int MxHdAncBuilder::PlaneToStream(const MxBuildContext& ctx, int plane)
{
    return MxAnc::PlaneToStream(ctx.m_FrameProps.Is3gLevelB(), ctx.m_LevelBField, ctx.m_CurLine, plane);
}

NURVO_RESULT MxHdAncBuilder::EmbedVpid(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx)
{
    const MxFramePropsSdi& fp = ctx.m_FrameProps;
    const int s = ctx.m_CurStream;
    const bool hd15 = !fp.IsSd() && !fp.Is3g();
    // In 1.5G and level-B formats the identifier goes into luma only; other 3G formats carry it in
    // both planes. For level B, stream 8 then gets the link B value and stream 2 the link A value.
    if (IsCStream(s) && (hd15 || fp.Is3gLevelB()))
        return NURVO_OK;
    const bool linkB = fp.Is3gLevelB() && (s == 4 || s == 8);
    return EmbedVpid(cur, limit, static_cast<uint32_t>(linkB ? ctx.m_VpidInsertB : ctx.m_VpidInsertA));
}

void MxHdAncBuilder::InsertEav(uint16_t*& cur, uint16_t* limit, int line)
{
    if (!Room(cur, limit, 8))
        return;
    InsertPreamble(cur, limit);
    *cur++ = XyzWord(line, true);
    *cur++ = static_cast<uint16_t>(((line & 0x7F) << 2) | ((line & 0x40) == 0 ? 0x200 : 0));
    *cur++ = static_cast<uint16_t>(((line >> 5) & 0x3C) | 0x200);
    *cur++ = 0x200;
    *cur++ = 0x200;
}

void MxHdAncBuilder::InsertSav(uint16_t*& cur, uint16_t* limit, int line)
{
    if (!Room(cur, limit, 4))
        return;
    InsertPreamble(cur, limit);
    *cur++ = XyzWord(line, false);
}

// Written whole or not at all, so a plane with fewer than four free words ends without a marker.
void MxHdAncBuilder::InsertEndOfAncMarker(uint16_t*& cur, uint16_t* limit)
{
    if (!Room(cur, limit, 4))
        return;
    for (int i = 0; i < 4; i++)
        *cur++ = 0x3FF;
}

void MxHdAncBuilder::BlankSymbols_Sse(uint16_t*& cur, uint16_t* limit, uint16_t value)
{
    if (cur >= limit)
        return;
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    // Stores eight words at a time without needing alignment, then finishes one by one: 21 words
    // take two stores and five single writes.
    while (limit - cur >= 8)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cur), v);
        cur += 8;
    }
    while (cur < limit)
        *cur++ = value;
}

#if defined(__GNUC__)
// Enables AVX for this function alone, so the rest of the file does not depend on it. Call it only
// after the check made in the constructor.
__attribute__((target("avx")))
#endif
void MxHdAncBuilder::BlankSymbols_Avx(uint16_t*& cur, uint16_t* limit, uint16_t value)
{
    if (cur >= limit)
        return;
    const __m256i v = _mm256_set1_epi16(static_cast<short>(value));
    while (limit - cur >= 16)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur), v);
        cur += 16;
    }
    while (cur < limit)
        *cur++ = value;
}

void MxHdAncBuilder::BlankSymbols(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx)
{
    m_pBlank(cur, limit, IsYStream(ctx.m_CurStream) ? 0x040 : 0x200);
}

NURVO_RESULT MxHdAncBuilder::BuildSpecific(MxBuildContext& ctx)
{
    MxDataBufAnc& buf = *ctx.m_pAncBuf;
    uint16_t* const start[2] = {reinterpret_cast<uint16_t*>(buf.m_Buf.m_Planes[0].m_pBuf), reinterpret_cast<uint16_t*>(buf.m_Buf.m_Planes[1].m_pBuf)};
    if ((start[0] == nullptr || start[1] == nullptr) && buf.m_Buf.m_NumLines > 0)
        return NURVO_E_INVALID_BUF;
    uint16_t* cur[2] = {start[0], start[1]};
    const int half = buf.m_SymbolsPerLine / 2;
    const bool hanc = buf.m_Buf.m_AncType == 2;
    const bool levelB = ctx.m_FrameProps.Is3gLevelB();
    const int64_t frameNo = ctx.m_pFrame != nullptr ? ctx.m_pFrame->m_FrameNo : 0;
    for (int line = buf.m_Buf.m_StartLine; line < buf.m_Buf.m_StartLine + buf.m_Buf.m_NumLines; line++)
    {
        ctx.m_CurLine = line;
        // Level-B lines alternate between the links, and the order flips with each frame: in even
        // frames the odd lines belong to link B, in odd frames the even ones. Without a frame,
        // number 0 is assumed.
        const bool linkB = levelB && ((frameNo & 1) != (line & 1));
        for (int p = 0; p < 2; p++)
        {
            ctx.m_CurPlane = p;
            ctx.m_CurStream = p == 0 ? (linkB ? 8 : 2) : (linkB ? 4 : 1);
            uint16_t* const limit = cur[p] + half;
            const NURVO_RESULT r = hanc ? BuildLineHanc(cur[p], limit, ctx)
                                        : BuildLineVanc(cur[p], limit, ctx);
            if (r >= 4096)
                return r;
        }
        if (hanc && buf.m_Compact)
        {
            const long a = cur[0] - start[0], b = cur[1] - start[1];
            // Both planes must start the next line at the same offset. The shorter one steps back
            // over its SAV, blanks the gap and writes the SAV again. With lengths 40 and 52 and a
            // 4-word SAV, plane 0 goes back to 36, is blanked to 48 and ends at 52.
            if (a != b)
            {
                const int p = a < b ? 0 : 1;
                const int sav = m_FrameProps.m_NumSymbolsSav / 2;
                if (cur[p] - start[p] >= sav)
                {
                    cur[p] -= sav;
                    ctx.m_CurPlane = p;
                    ctx.m_CurStream = p == 0 ? (linkB ? 8 : 2) : (linkB ? 4 : 1);
                    uint16_t* const fillEnd = cur[p] + (a > b ? a - b : b - a);
                    BlankSymbols(cur[p], fillEnd, ctx);
                    InsertSav(cur[p], cur[p] + sav, line);
                }
            }
        }
    }
    if (buf.m_Compact)
    {
        // The plane ends where the buffer's lines end.
        for (int p = 0; p < 2; p++)
            InsertEndOfAncMarker(cur[p], start[p] + static_cast<long>(half) * buf.m_Buf.m_NumLines);
    }
    buf.SetNumSymbols(static_cast<int>((cur[0] - start[0]) + (cur[1] - start[1])));
    return NURVO_OK;
}

// On entry count is the room in both planes together, on success the symbols used. The caller sets
// ctx.m_CurLine first, as the plane-to-stream mapping depends on it.
NURVO_RESULT MxHdAncBuilder::BuildLine(MxBuildContext& ctx, uint16_t* p0, uint16_t* p1, int& count,
                                       bool compact)
{
    if (!m_FrameProps.IsValid())
        return NURVO_E_NO_VIDSTD;
    if (!ctx.m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    ctx.m_Compact = compact;
    const bool hanc = ctx.m_pAncBuf->m_Buf.m_AncType == 2;
    const int half = std::max(count, 0) / 2;
    uint16_t* const start[2] = {p0, p1};
    uint16_t* cur[2] = {p0, p1};
    for (int p = 0; p < 2; p++)
    {
        ctx.m_CurPlane = p;
        ctx.m_CurStream = PlaneToStream(ctx, p);
        uint16_t* const limit = start[p] + half;
        const NURVO_RESULT r = hanc ? BuildLineHanc(cur[p], limit, ctx) : BuildLineVanc(cur[p], limit, ctx);
        if (r >= 4096)
            return r;
    }
    const int a = static_cast<int>(cur[0] - p0), b = static_cast<int>(cur[1] - p1);
    if (!compact)
    {
        count = 2 * a;
        return NURVO_OK;
    }
    // Pads the shorter plane to the length of the longer before the SAVs go in, so these line up.
    // With lengths 40 and 52 and 4 SAV words per plane, count becomes 2 * (52 + 4) = 112.
    // BuildLineHanc has kept the SAV words free.
    const int n = std::max(a, b);
    m_pBlank(cur[0], p0 + n, 0x040);
    m_pBlank(cur[1], p1 + n, 0x200);
    if (hanc)
    {
        const int sav = m_FrameProps.m_NumSymbolsSav / 2;
        InsertSav(cur[0], p0 + half, ctx.m_CurLine);
        InsertSav(cur[1], p1 + half, ctx.m_CurLine);
        count = 2 * (n + sav);
    }
    else
        count = 2 * n;
    return NURVO_OK;
}
