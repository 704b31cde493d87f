/*
 * Assembles the horizontal or vertical ancillary data of an SDI frame, line by line, as 16-bit
 * symbols in a buffer the builder owns. Create picks the HD or SD form, and Init must allocate the
 * buffer before a line can be built. Build prepares the frame in BeginBuild, then has BuildLine
 * merge timing words, embedded audio, cached packets, new packets and the payload ID, appending at
 * m_OutPos. GetBuf reports the result of the last build through m_SymbolsWritten, and
 * WriteVancFields sends it to a channel. FindLineWithRoom runs the same line code as a trial, so
 * it overwrites the buffer.
 */
#include "Matrix/AncBuilder.h"

#include "Matrix/HdChannel.h"
#include "Matrix/HdSdiUtil.h"
#include "Util/Utility.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

// Maps a data byte to its 10-bit ancillary word: bit 8 makes the number of ones in bits 0-8 even,
// bit 9 is the inverse of bit 8. For 0x41 (two ones) the entry is 0x241, for 0x01 (one) it is
// 0x101.
struct ParityTable
{
    uint16_t m_W[256];
    constexpr ParityTable() : m_W()
    {
        for (int d = 0; d < 256; d++)
        {
            int ones = 0;
            for (int b = 0; b < 8; b++)
                ones += (d >> b) & 1;
            const int p = ones & 1;
            m_W[d] = static_cast<uint16_t>(d | (p << 8) | ((p ^ 1) << 9));
        }
    }
};

constexpr ParityTable kParity;

// Fills the stream up to the position with one word.
void Fill(AncBuilder::Out& out, int to, uint16_t word)
{
    // A target at or before the current position is a no-op, so callers need not compare first.
    // The stream's limit is not checked here; the target must lie inside the array.
    if (to > out.m_Pos)
    {
        std::fill(out.m_pSym + out.m_Pos, out.m_pSym + to, word);
        out.m_Pos = to;
    }
}

// Chroma word k to output word 2k, luma word k to 2k + 1; eight words of
// each stream at a time.
void Interleave(const uint16_t* chroma, const uint16_t* luma, int n, uint16_t* out)
{
    int k = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // The unaligned loads and stores matter because the output starts at m_OutPos, which can be
    // any symbol. For n = 19 this loop handles 16 words of each stream and the scalar loop below
    // the last 3.
    for (; k + 8 <= n; k += 8)
    {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + k));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_unpacklo_epi16(c, y));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 8), _mm_unpackhi_epi16(c, y));
    }
#endif
    for (; k < n; k++)
    {
        out[2 * k] = chroma[k];
        out[2 * k + 1] = luma[k];
    }
}

constexpr int RoundUp(long long v, int a)
{
    // Needs a positive a and a v that is not negative: 33 rounded to 32 gives 64, while 32 stays
    // 32. The sum is formed in 64 bits; the result must fit an int.
    return static_cast<int>((v + a - 1) / a * a);
}

} // namespace

// The macros spell out 256 constant elements from kParity, so the table is ready before dynamic
// initializers of other translation units run.
const uint16_t AncBuilder::PARITY_TABLE256_DATA[256] = {
#define NURVO_P(i) kParity.m_W[i]
#define NURVO_P8(i) NURVO_P(i), NURVO_P(i + 1), NURVO_P(i + 2), NURVO_P(i + 3), NURVO_P(i + 4), \
    NURVO_P(i + 5), NURVO_P(i + 6), NURVO_P(i + 7)
#define NURVO_P64(i) NURVO_P8(i), NURVO_P8(i + 8), NURVO_P8(i + 16), NURVO_P8(i + 24), NURVO_P8(i + 32), \
    NURVO_P8(i + 40), NURVO_P8(i + 48), NURVO_P8(i + 56)
    NURVO_P64(0), NURVO_P64(64), NURVO_P64(128), NURVO_P64(192)
#undef NURVO_P64
#undef NURVO_P8
#undef NURVO_P
};

// The caller owns the builder, and gets null if the allocation fails. The builder keeps a pointer
// to props, which must therefore outlive it.
AncBuilder* AncBuilder::Create(const MxFramePropsSdi& props, int space)
{
    if (props.IsHd())
        return new (std::nothrow) HdAncBuilder(props, space);
    return new (std::nothrow) SdAncBuilder(props, space);
}

AncBuilder::AncBuilder(const MxFramePropsSdi& props, int space) : m_pProps(&props), m_Space(space)
{
    m_SavWord[0] = m_EavWord[0] = 0;
    // The status words of the EAV and SAV are computed once per line number, up to the 1125 lines
    // that BuildLine accepts. Later changes to props do not reach these tables.
    for (int line = 1; line <= 1125; line++)
    {
        m_SavWord[line] = static_cast<uint16_t>(props.ComputeStatusWord(line, false));
        m_EavWord[line] = static_cast<uint16_t>(props.ComputeStatusWord(line, true));
    }
    for (AudioEmbedState& st : m_Audio)
        st.Init(props);
}

AncBuilder::~AncBuilder()
{
    Utility::FreeAligned(m_pOutBuf);
}

// Can be called again, for instance with another format: a buffer that is large enough is kept
// with its contents, otherwise it is replaced.
NURVO_RESULT AncBuilder::Init(int symbolFormat)
{
    if (!m_pProps->IsValid())
        return NURVO_E_NO_VIDSTD;
    m_SymbolFormat = symbolFormat;
    m_SymbolsPerLine = m_Space == AncCode::SPACE_HANC ? m_pProps->LineNumSymbolsHanc(true)
                                                      : m_pProps->LineNumSymbolsVanc();
    m_FrameSymbols = m_SymbolsPerLine * m_pProps->NumLines();
    m_BitsPerSymbol = (symbolFormat & HdSdiUtil::FMT_16B) ? 16
        : (symbolFormat & (HdSdiUtil::FMT_10B | HdSdiUtil::FMT_10B_MSB)) ? 10 : 8;
    // The builder writes 16-bit symbols whatever the format: the buffer holds
    // them all, the format only scales the size GetBuf reports.
    const int needed = RoundUp((static_cast<long long>(m_FrameSymbols) + 2) * 2, 32);
    if (m_pOutBuf && m_OutCapacity >= needed)
    {
        m_OutPos = 0;
        return NURVO_OK;
    }
    // The capacity is cleared before the new allocation, so a failure leaves a null buffer with
    // capacity 0, which BuildLine rejects with NURVO_E_INVALID_BUF.
    Utility::FreeAligned(m_pOutBuf);
    m_OutCapacity = 0;
    m_pOutBuf = static_cast<uint16_t*>(Utility::MallocAligned(32, needed));
    if (!m_pOutBuf)
        return NURVO_E_OUT_OF_MEM;
    m_OutCapacity = needed;
    m_SymbolsWritten = 0;
    m_OutPos = 0;
    // Presets blanking in interleaved order: 0x200 (chroma) at even positions and 0x040 (luma) at
    // odd ones.
    for (int i = 0; i + 1 < needed / 2; i += 2)
    {
        m_pOutBuf[i] = 0x200;
        m_pOutBuf[i + 1] = 0x040;
    }
    return NURVO_OK;
}

NURVO_RESULT AncBuilder::GetBuf(uint16_t*& buffer, int& size, int alignment)
{
    if (alignment <= 0)
        return NURVO_E_INVALID_ARG;
    buffer = m_pOutBuf;
    // The size is counted in the symbol format, not in the 16 bits stored: 1000 symbols of 10 bits
    // give 1250 bytes, padded to 1280 for an alignment of 32. Nothing is zeroed then, as the
    // written symbols reach byte 2000. With 16 bits it is 2000 padded to 2016, and the last 16
    // bytes are zeroed.
    size = static_cast<int>(static_cast<long long>(m_SymbolsWritten) * m_BitsPerSymbol / 8);
    const int padded = RoundUp(size, alignment);
    if (padded > m_OutCapacity)
        return NURVO_E_INTERNAL;
    // The padding is zeroed, but never a written symbol: with fewer bits per
    // symbol than the 16 written the reported size ends inside them.
    const int from = std::max(size, m_SymbolsWritten * 2);
    if (padded > from)
        std::memset(reinterpret_cast<uint8_t*>(m_pOutBuf) + from, 0, static_cast<size_t>(padded - from));
    size = padded;
    return NURVO_OK;
}

// Sends up to two blocks per field, the lines before and after the active video. The blocks are
// taken back to back, so the buffer must hold exactly these lines in this order, each of full
// length. If a later block fails, the earlier ones have already been written to the channel.
NURVO_RESULT AncBuilder::WriteVancFields(HdChannel& channel, int64_t frame, int driverArg)
{
    uint16_t* symbols = nullptr;
    int size = 0;
    NURVO_RESULT result = GetBuf(symbols, size, 32);
    if (NurvoFailed(result))
        return result;
    const MxFramePropsSdi& props = *m_pProps;
    const long long bytesPerLine = static_cast<long long>(m_SymbolsPerLine) * 2;
    unsigned char* at = reinterpret_cast<unsigned char*>(symbols);
    const int fields = props.IsInterlaced() ? 2 : 1;
    for (int field = 1; field <= fields; field++)
    {
        const int blocks[2][2] = {{props.FieldStartLine(field), props.FieldVideoStartLine(field) - 1},
                                  {props.FieldVideoEndLine(field) + 1, props.FieldEndLine(field)}};
        for (const auto& block : blocks)
        {
            const int lines = block[1] - block[0] + 1;
            if (lines <= 0)
                continue;
            const long long bytes = lines * bytesPerLine;
            // Line lengths are counted at 2 bytes per symbol, so a size reported for a narrower
            // format ends too early and is caught here.
            if (at + bytes > reinterpret_cast<unsigned char*>(symbols) + size)
                return NURVO_E_INTERNAL;
            KyFrameBufTrParsAnc2 pars(AncCode::SPACE_VANC, 0, false);
            pars.SetCommon(frame, at, static_cast<int>(bytes), HdSdiUtil::FMT_16B, block[0], lines);
            result = channel.AncWrite(pars, driverArg);
            if (NurvoFailed(result))
                return result;
            at += bytes;
        }
    }
    return NURVO_OK;
}

void AncBuilder::RemoveReplaced(IAncCache& cache)
{
    // Mode 1 removes the cached payload ID packets without writing new ones; BuildLine inserts its
    // own only for modes above 1, and removal keeps it from appearing twice.
    if (m_VpidMode != 0)
        cache.DelPacket(0x41, 0x01, AncCode::SPACE_HANC, AncCode::STREAM_SD, 1, m_pProps->NumLines(), 2);
}

void HdAncBuilder::RemoveReplaced(IAncCache& cache)
{
    const int lines = m_pProps->NumLines();
    if (m_VpidMode != 0)
        cache.DelPacket(0x41, 0x01, AncCode::SPACE_HANC, AncCode::STREAM_LUMA, 1, lines, 2);
    // BuildLine writes its own control packet for each audio group with active channels, so the
    // cached ones of those groups must go first.
    for (int g = 0; g < 4; g++)
        if (m_Audio[g].m_ChannelMask != 0)
            cache.DelPacket(AncCode::HD_CONTROL_DID[g], 0, AncCode::SPACE_HANC, AncCode::STREAM_LUMA, 1,
                            lines, 2);
}

NURVO_RESULT AncBuilder::Build(IAncCache& cache, bool noFill, int vpidMode, const KyVideoStandard& vidStd,
                               int vpidArg)
{
    NURVO_RESULT res = BeginBuild(cache, noFill, vpidMode, vidStd, vpidArg);
    // Stops at the first result other than NURVO_OK, leaving the lines built so far in the buffer.
    for (int line = 1; res == NURVO_OK && line <= m_pProps->NumLines(); line++)
        if (BuildsLine(line))
            res = BuildLine(line, cache);
    return res;
}

// Returns the first line whose given stream has room for that many words, or -1. The count must
// cover the whole packet: 4 user words need 11. Audio state is restored afterwards, but packets
// dropped from the cache by BeginBuild stay dropped, and the frame must be built again before
// GetBuf is of use.
int AncBuilder::FindLineWithRoom(IAncCache& cache, bool noFill, int vpidMode, const KyVideoStandard& vidStd,
                                 int vpidArg, int stream, int words)
{
    // The audio embedding carries its state from frame to frame.
    AudioEmbedState audio[4];
    std::copy(std::begin(m_Audio), std::end(m_Audio), audio);
    const int index = stream == AncCode::STREAM_LUMA ? 1 : 0;
    int found = -1;
    if (BeginBuild(cache, noFill, vpidMode, vidStd, vpidArg) == NURVO_OK)
        for (int line = 1; found < 0 && line <= m_pProps->NumLines(); line++)
        {
            if (!BuildsLine(line))
                continue;
            // Each line is measured at the buffer's start.
            m_OutPos = 0;
            // The result can be ignored: a line that fails before its room is measured leaves
            // m_Room at -1, which satisfies no request of 0 or more words.
            BuildLine(line, cache);
            if (m_Room[index] >= words)
                found = line;
        }
    std::copy(std::begin(audio), std::end(audio), m_Audio);
    m_OutPos = 0;
    m_SymbolsWritten = 0;
    return found;
}

NURVO_RESULT AncBuilder::BeginBuild(IAncCache& cache, bool noFill, int vpidMode, const KyVideoStandard& vidStd,
                                    int vpidArg)
{
    m_OutPos = 0;
    // Must be set before RemoveReplaced, which reads it. That call also precedes the validity
    // check, so the cache is changed even when NURVO_E_NO_VIDSTD is returned.
    m_VpidMode = vpidMode & 0xFF;
    RemoveReplaced(cache);
    if (!m_pProps->IsValid())
        return NURVO_E_NO_VIDSTD;
    m_NoFill = noFill;
    // A video standard of -1 selects the one of the frame properties for the payload ID.
    m_VidStd = vidStd.m_VidStd == -1 ? m_pProps->m_VidStd : vidStd;
    m_VpidArg = vpidArg;
    m_SymbolsWritten = 0;
    m_MaxSamplesPerLine = ComputeMaxNumAudioSamplesPerLine();
    for (int g = 0; g < 4; g++)
    {
        if (m_Space == AncCode::SPACE_VANC)
            m_Audio[g].Clear();
        else
            m_Audio[g].NewFrame(cache.m_Frame, *m_pProps, cache.m_Audio[g]);
    }
    return NURVO_OK;
}

// Builds a run of lines without audio reset or payload ID, and with filler so that lines keep
// their full length. Unlike Build it does not ask BuildsLine, so each line of the range is built.
NURVO_RESULT AncBuilder::BuildVanc(IAncCache& cache, int firstLine, int numLines)
{
    if (!m_pProps->IsValid())
        return NURVO_E_NO_VIDSTD;
    const int lines = m_pProps->NumLines();
    // Comparing with the lines left avoids overflow in firstLine + numLines: of 1125 lines, a
    // start at 1120 allows at most 6.
    if (firstLine < 1 || numLines < 0 || firstLine > lines || numLines > lines - firstLine + 1)
        return NURVO_E_INVALID_ARG;
    m_NoFill = false;
    m_VpidMode = 0;
    m_SymbolsWritten = 0;
    m_OutPos = 0;
    for (int line = firstLine; line < firstLine + numLines; line++)
    {
        const NURVO_RESULT res = BuildLine(line, cache);
        // Results below 0x1000 do not stop the run, whereas Build stops at anything but NURVO_OK.
        if (res >= 0x1000)
            return res;
    }
    return NURVO_OK;
}

// Writes a whole packet or nothing, returning its length in words or -1. The 7 extra words are the
// three-word preamble, DID, SDID or DBN, data count and checksum; checking the room for all of
// them up front lets the writes below go unchecked.
int AncBuilder::AddPacket(const AncPacket& packet, Out& out)
{
    const int dc = packet.m_NumUserWords;
    if (dc < 0 || dc > 255 || (dc > 0 && !packet.m_pUserWords) || out.Free() < dc + 7)
        return -1;
    out.Put(0x000);
    out.Put(0x3FF);
    out.Put(0x3FF);
    // The checksum starts after the preamble and covers the DID through the last user word.
    m_Checksum.Start();
    for (uint16_t w : {Par(packet.m_Did), Par(packet.m_SdidOrDbn), Par(dc)})
    {
        out.Put(w);
        m_Checksum.Add(w);
    }
    for (int i = 0; i < dc; i++)
    {
        // User words are cut to 10 bits but get no parity here; the caller must supply it.
        const uint16_t w = packet.m_pUserWords[i] & 0x3FF;
        out.Put(w);
        m_Checksum.Add(w);
    }
    out.Put(m_Checksum.Word());
    return dc + 7;
}

int AncBuilder::EmbedVideoPayloadId(Out& out, int link, bool levelB)
{
    const unsigned vpid = static_cast<unsigned>(HdSdiUtil::ComputeVpid(m_VidStd, m_VpidArg, link, levelB));
    uint16_t words[4];
    // The lowest byte goes first: 0x04030201 is sent as the bytes 0x01, 0x02, 0x03, 0x04.
    for (int i = 0; i < 4; i++)
        words[i] = Par(static_cast<int>((vpid >> (8 * i)) & 0xFF));
    AncPacket packet;
    packet.Create(words, 4);
    packet.m_Did = 0x41;
    packet.m_SdidOrDbn = 0x01;
    return AddPacket(packet, out);
}

// Returns false only when the output lacks room; a record that is too short to be a packet or runs
// past its buffer is skipped and still gives true. Stride and offset select one stream: 2 and 1
// read the odd words of an interleaved buffer, 1 and 0 read consecutive words.
bool AncBuilder::CopyCachedPacket(const AncPktInfo& rec, int stride, int offset, Out& out)
{
    if (rec.m_Length < 7)
        return true;
    if (out.Free() < rec.m_Length)
        return false;
    // Index of the packet's last word. Position 10, length 11, stride 2 and offset 1 give 20 * 2 +
    // 1 = 41, so the buffer must hold at least 42 words.
    const long long last = (static_cast<long long>(rec.m_Position) + rec.m_Length - 1) * stride + offset;
    if (!rec.m_pBuf || rec.m_Position < 0 || last >= rec.m_BufLen)
        return true;    // cut by the end of its buffer: left out
    for (int i = 0; i < rec.m_Length; i++)
        out.Put(rec.m_pBuf[(static_cast<long long>(rec.m_Position) + i) * stride + offset]);
    // Word 3, right after the preamble, is the DID. It is overwritten in the output only; the
    // cached buffer keeps the original packet.
    if (rec.m_Deleted)
        out.m_pSym[out.m_Pos - rec.m_Length + 3] = AncCode::DELETED_DID_WORD;
    return true;
}

//-----------------------------------------------------------------------------

NURVO_RESULT SdAncBuilder::BuildLine(int line, IAncCache& cache)
{
    const int stream = AncCode::STREAM_SD;
    const AncCacheToc::PktList& cached = cache.m_Toc.GetLine(line, m_Space, stream);
    const auto added = cache.m_NewPackets.find(AncPktId::LineKey(line, m_Space, stream));
    m_Room[0] = m_Room[1] = -1;
    if (!m_pOutBuf)
        return NURVO_E_INVALID_BUF;
    if (!LineFits(m_SymbolsPerLine) || line < 1 || line > 1125)
        return NURVO_E_INTERNAL;
    const bool hanc = m_Space == AncCode::SPACE_HANC;
    // In horizontal space the limit holds back the SAV symbols, so packets cannot take their
    // place; the limit is raised again just before the SAV is written.
    Out out{m_pOutBuf, m_OutPos, m_OutPos + m_SymbolsPerLine - (hanc ? m_pProps->m_NumSymbolsSav : 0)};
    NURVO_RESULT res = NURVO_OK;
    if (hanc)
    {
        for (uint16_t w : {uint16_t(0x3FF), uint16_t(0), uint16_t(0), m_EavWord[line]})
            out.Put(w);
        res = EmbedLineAudio(line, out);
    }
    for (const AncPktInfo* rec : cached)
        if (res == NURVO_OK && !rec->m_Removed && !CopyCachedPacket(*rec, 1, 0, out))
            res = NURVO_E_BUF_TOO_SMALL;
    if (res == NURVO_OK && added != cache.m_NewPackets.end())
        for (const AncPacket& pkt : added->second)
            if (res == NURVO_OK && AddPacket(pkt, out) < 0)
                res = NURVO_E_BUF_TOO_SMALL;
    const bool vpid = hanc && m_VpidMode > 1 && line > 3 && m_pProps->IsSwitchingLine(line - 3);
    // Room is measured before filler, less the words of the payload ID still to come, so
    // FindLineWithRoom does not offer space that is already spoken for.
    if (res == NURVO_OK)
        m_Room[0] = out.Free() - (vpid ? VPID_WORDS : 0);
    if (res == NURVO_OK && vpid && EmbedVideoPayloadId(out, 0, false) < 0)
        res = NURVO_E_INTERNAL;
    if (res == NURVO_OK && !m_NoFill)
    {
        // One 0x040 at an odd position restores the pairing, keeping 0x200 on even and 0x040 on
        // odd positions.
        if ((out.m_Pos & 1) && out.Free() > 0)
            out.Put(0x040);
        while (out.Free() >= 2)
        {
            out.Put(0x200);
            out.Put(0x040);
        }
    }
    if (res == NURVO_OK && hanc)
    {
        out.m_Limit += m_pProps->m_NumSymbolsSav;
        for (uint16_t w : {uint16_t(0x3FF), uint16_t(0), uint16_t(0), m_SavWord[line]})
            out.Put(w);
    }
    m_OutPos = out.m_Pos;
    m_SymbolsWritten = m_OutPos;
    return res;
}

//-----------------------------------------------------------------------------

NURVO_RESULT HdAncBuilder::BuildLine(int line, IAncCache& cache)
{
    const AncCacheToc::PktList* cached[2] = {&cache.m_Toc.GetLine(line, m_Space, AncCode::STREAM_CHROMA),
                                             &cache.m_Toc.GetLine(line, m_Space, AncCode::STREAM_LUMA)};
    const std::vector<AncPacket>* added[2] = {nullptr, nullptr};
    for (int s = 0; s < 2; s++)
    {
        // The map key uses s + 1 as the stream, so index 0 must stay chroma and index 1 luma, in
        // step with the cached lists above.
        const auto it = cache.m_NewPackets.find(AncPktId::LineKey(line, m_Space, s + 1));
        if (it != cache.m_NewPackets.end())
            added[s] = &it->second;
    }
    m_Room[0] = m_Room[1] = -1;
    if (!m_pOutBuf)
        return NURVO_E_INVALID_BUF;
    if (!LineFits(m_SymbolsPerLine) || line < 1 || line > 1125)
        return NURVO_E_INTERNAL;
    const bool hanc = m_Space == AncCode::SPACE_HANC;
    int limit = hanc ? (m_SymbolsPerLine - m_pProps->m_NumSymbolsSav) / 2 : m_SymbolsPerLine / 2;
    // Each stream gets half of the line, and 4 words of its array stay free for the SAV.
    limit = std::min(limit, MAX_STREAM_SYMBOLS - 4);
    Out c{m_Chroma, 0, limit};
    Out y{m_Luma, 0, limit};
    NURVO_RESULT res = NURVO_OK;
    if (hanc)
    {
        const uint16_t ln0 = static_cast<uint16_t>(((line & 0x7F) << 2) | ((~line & 0x40) << 3));
        const uint16_t ln1 = static_cast<uint16_t>((((line >> 7) & 0xF) << 2) | 0x200);
        for (Out* o : {&c, &y})
            for (uint16_t w : {uint16_t(0x3FF), uint16_t(0), uint16_t(0), m_EavWord[line], ln0, ln1,
                               uint16_t(0), uint16_t(0)})
                o->Put(w);
        // Audio control packets go in luma two lines after a switching line, while the audio
        // itself goes in chroma.
        if (m_pProps->IsSwitchingLine(line - 2))
            for (int g = 0; g < 4 && res == NURVO_OK; g++)
            {
                if (m_Audio[g].m_ChannelMask == 0)
                    continue;
                AncPacket ctl;
                CreateAudioControlPacket(ctl, g, m_Audio[g].m_ChannelMask, m_Audio[g].m_SeqPos);
                if (AddPacket(ctl, y) < 0)
                    res = NURVO_E_INTERNAL;
            }
        if (res == NURVO_OK)
            res = EmbedLineAudio(line, c);
        if (res == NURVO_OK && m_VpidMode > 1)
        {
            const bool levelB = m_pProps->Is3gLevelB();
            const bool here = levelB ? (line == 20 || line == 21)
                                     : line > 3 && m_pProps->IsSwitchingLine(line - 3);
            if (here && EmbedVideoPayloadId(y, m_VpidMode == 2 ? 0 : m_VpidMode - 3, levelB && line == 20) < 0)
                res = NURVO_E_INTERNAL;
        }
    }
    // A USB cache keeps each stream's words consecutively.
    const bool split = dynamic_cast<AncCacheUsb*>(&cache) != nullptr;
    Out* outs[2] = {&c, &y};
    for (int s = 0; s < 2 && res == NURVO_OK; s++)
        for (const AncPktInfo* rec : *cached[s])
            if (res == NURVO_OK && !rec->m_Removed
                && !CopyCachedPacket(*rec, split ? 1 : 2, split ? 0 : s, *outs[s]))
                res = NURVO_E_BUF_TOO_SMALL;
    for (int s = 0; s < 2 && res == NURVO_OK; s++)
        if (added[s])
            for (const AncPacket& pkt : *added[s])
                if (res == NURVO_OK && AddPacket(pkt, *outs[s]) < 0)
                    res = NURVO_E_BUF_TOO_SMALL;
    // Nothing has reached the output buffer yet, so a failed line leaves m_OutPos where it was and
    // both rooms at -1.
    if (res != NURVO_OK)
        return res;
    m_Room[0] = c.Free();
    m_Room[1] = y.Free();
    if (!m_NoFill)
    {
        Fill(c, c.m_Limit, 0x200);
        Fill(y, y.m_Limit, 0x040);
    }
    // Interleaving needs streams of equal length, even without filler: with chroma at 30 and luma
    // at 50, chroma is extended to 50 and the second call does nothing.
    Fill(c, y.m_Pos, 0x200);
    Fill(y, c.m_Pos, 0x040);
    if (hanc)
    {
        for (Out* o : {&c, &y})
        {
            o->m_Limit += 4;
            for (uint16_t w : {uint16_t(0x3FF), uint16_t(0), uint16_t(0), m_SavWord[line]})
                o->Put(w);
        }
    }
    const int n = c.m_Pos;
    // Checked again with the final length, as the line is written to the output buffer only now,
    // two symbols per stream position.
    if (!LineFits(2 * n))
        return NURVO_E_INTERNAL;
    Interleave(m_Chroma, m_Luma, n, m_pOutBuf + m_OutPos);
    m_OutPos += 2 * n;
    m_SymbolsWritten = m_OutPos;
    return NURVO_OK;
}
