/*
 * Holds the ancillary data of one frame: the received symbols with an index of their packets, and
 * the audio and packets queued for output. For the PCIe cache, SetFrame picks the frame and drops
 * the content of another one, then Cache reads the HANC and VANC symbols into buffers and has the
 * parser enter the packets in m_Toc. Audio extraction follows those index records back into the
 * symbols. Deleting or clearing received packets just sets flags on the records, which the builder
 * acts on later. The USB cache copies no symbols in its Cache call and shares the audio
 * extraction.
 */
#include "Matrix/AncCache.h"

#include "Matrix/AncParser.h"
#include "Matrix/HdSdiUtil.h"
#include "Util/Utility.h"
#include "Xp/Xp.h"

#include <cstring>

// The sample buffer has a fixed size and is left unfilled; m_NumSamples tells how much of it
// counts.
IAncCache::AudioCache::AudioCache() : m_pSamples(new uint8_t[AUDIO_BUF_SIZE])
{
    std::memset(m_ChanStatus, 0, sizeof(m_ChanStatus));
    for (int i = 0; i < 256; i++)
    {
        unsigned crc = static_cast<unsigned>(i);
        // CRC-8 with polynomial 0x1D, top bit first. Entry 1 is shifted up to 0x80 in seven steps
        // and becomes 0x1D in the eighth.
        for (int b = 0; b < 8; b++)
            crc = (crc & 0x80) ? ((crc << 1) ^ 0x1D) & 0xFF : (crc << 1) & 0xFF;
        m_CrcTable[i] = static_cast<uint8_t>(crc);
    }
}

IAncCache::IAncCache(const MxFramePropsSdi& props)
    : m_pProps(&props), m_pLock(Xp::Instance()->NewCritSec())
{
    if (m_pLock)
        m_pLock->Init();
}

IAncCache::~IAncCache()
{
    if (m_pLock)
    {
        m_pLock->Close();
        delete m_pLock;
    }
}

int IAncCache::GroupIndex(int group)
{
    switch (group)
    {
    case AncCode::GROUP1: return 0;
    case AncCode::GROUP2: return 1;
    case AncCode::GROUP3: return 2;
    case AncCode::GROUP4: return 3;
    default: return -1;
    }
}

// An unknown group falls back to index 1, the second group, where GroupIndex would report -1.
// Callers of this variant thus get a usable array index and no error.
int IAncCache::GroupIndexLoose(int group)
{
    const int idx = GroupIndex(group);
    return idx < 0 ? 1 : idx;
}

// Sample buffers stay allocated; zeroing the counts and masks is enough to empty them. Frame -1
// means that no frame is set.
void IAncCache::ResetContent()
{
    m_Frame = -1;
    m_NumHanc = m_NumVanc = 0;
    m_Toc.Clear();
    m_NewPackets.clear();
    for (AudioCache& a : m_Audio)
    {
        a.m_NumSamples = 0;
        a.m_ChannelMask = 0;
        std::memset(a.m_ChanStatus, 0, sizeof(a.m_ChanStatus));
    }
}

namespace {

// The samples of the channels in mask of HD audio packets, one sample
// period per packet; packets that are not whole 24-word audio packets are
// skipped.
template <class P>
NURVO_RESULT ExtractHdAudio(const AncCacheToc::PktList& pkts, int stride, uint8_t* out, int& size,
                            int bytes, int& mask)
{
    auto at = [stride](const AncPktInfo* p) {
        const int off = stride == 2 && p->m_Stream == AncCode::STREAM_LUMA ? 1 : 0;
        // Number of words of the packet's own stream. In an interleaved buffer of 9 words chroma
        // has 5 and luma, starting at offset 1, has 4.
        const int num = stride == 2 ? (p->m_BufLen - off + 1) / 2 : p->m_BufLen;
        KySdiSymbolPtr16bBase<P> ptr(const_cast<uint16_t*>(p->m_pBuf) + off, num);
        ptr += p->m_Position;
        return ptr;
    };
    // The channels present come from the first whole packet; without one the
    // first packet's error is the answer.
    int present = 0;
    int valid = 0;
    NURVO_RESULT firstError = NURVO_OK;
    // The first pass decodes nothing; it counts the usable packets so that the size can be checked
    // before a sample is written.
    for (const AncPktInfo* p : pkts)
    {
        KySdiSymbolPtr16bBase<P> ptr = at(p);
        int m = 0;
        const NURVO_RESULT res = p->m_Position < 0 ? NURVO_E_INTERNAL : HdAncParser::GetAudioChannels(ptr, m);
        if (res != NURVO_OK)
        {
            if (firstError == NURVO_OK)
                firstError = res;
            continue;
        }
        if (valid++ == 0)
            present = m;
    }
    if (valid == 0)
        return firstError;
    // On entry mask holds the wanted channels, from here on those that are both wanted and
    // present.
    mask &= present;
    if (mask == 0)
    {
        size = 0;
        return NURVO_OK;
    }
    // Three-byte samples of two channels in 1602 packets need 9612 bytes.
    const int total = bytes * HdSdiUtil::CountNumAudioChannel(mask) * valid;
    if (size < total)
        return NURVO_E_BUF_TOO_SMALL;
    int n = 0;
    for (const AncPktInfo* p : pkts)
    {
        KySdiSymbolPtr16bBase<P> ptr = at(p);
        int m = 0;
        // Must skip the same packets as the first pass, or more samples could be written than the
        // size check allowed for.
        if (p->m_Position < 0 || HdAncParser::GetAudioChannels(ptr, m) != NURVO_OK)
            continue;
        for (int c = 0; c < 4; c++)
        {
            if (!(mask & (1 << c)))
                continue;
            const unsigned w0 = ptr[4 * c] & 0xFF, w1 = ptr[4 * c + 1] & 0xFF;
            const unsigned w2 = ptr[4 * c + 2] & 0xFF, w3 = ptr[4 * c + 3] & 0xFF;
            // Undoes the four-bit shift of HdAncBuilder::EmbedAudio: the bytes 0x60, 0x45, 0x23,
            // 0x01 give 0x123456. ptr has to stand on the first channel's first word, as channel c
            // is read from 4 * c on.
            const uint32_t v = ((w0 >> 4) & 0xF) | (w1 << 4) | (w2 << 12) | ((w3 & 0xF) << 20);
            AncCode::PutSample(out + n, v, bytes);
            n += bytes;
        }
    }
    size = n;
    return NURVO_OK;
}

} // namespace

// size is the buffer's capacity in bytes on entry and the bytes written on success; mask goes from
// wanted to delivered channels. g indexes the DID tables and must be 0 to 3.
NURVO_RESULT IAncCache::ExtractAudio(void* buffer, int& size, int format, int& mask, int g,
                                     bool interleaved)
{
    const bool hd = m_pProps->IsHd();
    const int did = hd ? AncCode::HD_AUDIO_DID[g] : AncCode::SD_AUDIO_DID[g];
    const AncCacheToc::PktList& pkts =
        m_Toc.GetPackets(did, 255, AncCode::SPACE_HANC, hd ? AncCode::STREAM_CHROMA : AncCode::STREAM_SD);
    // Tested before the buffer, so a frame without audio succeeds even with a null buffer.
    if (pkts.empty())
    {
        size = 0;
        mask = 0;
        return NURVO_OK;
    }
    const int bytes = format == 0 ? 2 : format == 1 ? 3 : 4;
    if (!buffer)
        return NURVO_E_INVALID_BUF;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (hd)
    {
        NURVO_RESULT res = interleaved
            ? ExtractHdAudio<SdiSymbolPropHD>(pkts, 2, out, size, bytes, mask)
            : ExtractHdAudio<SdiSymbolPropHDSplit>(pkts, 1, out, size, bytes, mask);
        if (res == NURVO_OK && size == 0)
            mask = 0;
        return res;
    }
    int n = 0;
    int delivered = 0;
    // SD counts in samples, not bytes: the room left is handed to GetAudio in count, which comes
    // back as the number of samples delivered.
    const int capacity = size / bytes;
    for (const AncPktInfo* p : pkts)
    {
        if (p->m_Position < 0 || p->m_Position >= p->m_BufLen)
            continue;
        KySdiSymbolPtr16bBase<SdiSymbolPropSD> ptr(const_cast<uint16_t*>(p->m_pBuf), p->m_BufLen);
        ptr += p->m_Position;
        int count = capacity - n;
        // Starts again from the wanted mask for each packet, so a channel missing in one packet is
        // still looked for in the next.
        int m = mask;
        const NURVO_RESULT res = SdAncParser::GetAudio(out + n * bytes, count, m, format, ptr);
        if (res != NURVO_OK)
            return res;
        n += count;
        delivered |= m;
    }
    size = n * bytes;
    mask = delivered;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------

AncCachePcie::AncCachePcie(const MxFramePropsSdi& props) : IAncCache(props)
{
    Reset();
}

AncCachePcie::~AncCachePcie()
{
    // These buffers come from MallocAligned and need the matching release.
    Utility::FreeAligned(m_pHanc);
    Utility::FreeAligned(m_pVanc);
}

// The symbol buffers survive a reset, so the next frame can reuse them if they are large enough.
void AncCachePcie::Reset()
{
    ResetContent();
    m_HancCached = m_VancCached = false;
}

// n counts samples per channel, while m_NumSamples counts them over all channels of the group. The
// first call for a group stores the data as it is; later calls weave new channels in and must
// bring the same format and length.
NURVO_RESULT AncCachePcie::AddAudio(int group, int mask, const void* data, int n, int format)
{
    const int g = GroupIndex(group);
    if (g < 0)
        return NURVO_E_INVALID_GROUP;
    if ((mask & ~0xF) != 0)
        return NURVO_E_INVALID_ARG;
    if (n < 0)
        return NURVO_E_INVALID_SIZE;
    if (n == 0)
        return NURVO_OK;
    if (!data)
        return NURVO_E_INVALID_ARG;
    AudioCache& a = m_Audio[g];
    const int chans = HdSdiUtil::CountNumAudioChannel(mask);
    // The 64-bit product keeps a huge n from wrapping round and passing the limit below.
    const long long added = static_cast<long long>(chans) * n;
    if (a.m_NumSamples + added > MAX_AUDIO_SAMPLES)
        return NURVO_E_INVALID_SIZE;
    if ((mask & a.m_ChannelMask) != 0)
        return NURVO_E_CHAN_ALREADY_ADDED;
    const int oldChans = HdSdiUtil::CountNumAudioChannel(a.m_ChannelMask);
    // With 3204 stored samples of two channels, n has to be 1602, because the merge takes one
    // sample of each channel per period.
    if (oldChans != 0 && n != a.m_NumSamples / oldChans)
        return NURVO_E_INVALID_SIZE;
    const int bytes = AncCode::BytesPerSample(format);
    if (bytes < 0)
        return NURVO_E_INVALID_FORMAT;
    if (oldChans == 0)
    {
        std::memcpy(a.m_pSamples.get(), data, static_cast<size_t>(added) * bytes);
        a.m_NumSamples = static_cast<int>(added);
        a.m_ChannelMask = mask;
        a.m_Format = format;
        return NURVO_OK;
    }
    if (format != a.m_Format)
        return NURVO_E_INVALID_FORMAT;
    // The merged data is longer and is written from the front of the same buffer, so without this
    // copy old samples would be overwritten before they are read.
    std::unique_ptr<uint8_t[]> old(new uint8_t[static_cast<size_t>(a.m_NumSamples) * bytes]);
    std::memcpy(old.get(), a.m_pSamples.get(), static_cast<size_t>(a.m_NumSamples) * bytes);
    const uint8_t* src = old.get();
    const uint8_t* add = static_cast<const uint8_t*>(data);
    uint8_t* dst = a.m_pSamples.get();
    for (int period = 0; period < n; period++)
        for (int c = 0; c < 4; c++)
        {
            const int bit = 1 << c;
            // A pointer to the source pointer, so that the source used moves on and the other
            // stays. With channel bits 0 and 2 stored and bit 1 added, each period is written as
            // old, new, old.
            const uint8_t** from = (a.m_ChannelMask & bit) ? &src : (mask & bit) ? &add : nullptr;
            if (!from)
                continue;
            std::memcpy(dst, *from, bytes);
            *from += bytes;
            dst += bytes;
        }
    a.m_NumSamples += static_cast<int>(added);
    a.m_ChannelMask |= mask;
    return NURVO_OK;
}

// Replaces the status of the whole group: channels outside the mask are zeroed, so blocks for
// several channels do not add up over separate calls.
NURVO_RESULT AncCachePcie::AddAudioStatusWord(int group, int mask, const uint8_t* block)
{
    if (!block)
        return NURVO_E_INVALID_ARG;
    AudioCache& a = m_Audio[GroupIndexLoose(group)];
    for (int c = 0; c < 4; c++)
    {
        if (mask & (1 << c))
            std::memcpy(a.m_ChanStatus[c], block, 24);
        else
            std::memset(a.m_ChanStatus[c], 0, 24);
    }
    return NURVO_OK;
}

// A packet without user words passes with a null word pointer; a positive count needs one.
NURVO_RESULT IAncCache::CheckPacket(const AncPacket& packet)
{
    // The builder writes DC from eight bits: a longer packet could not be
    // sent with a data count that agrees with its length.
    if (packet.m_NumUserWords < 0 || packet.m_NumUserWords > 255
        || (packet.m_NumUserWords > 0 && !packet.m_pUserWords))
        return NURVO_E_INVALID_SIZE;
    return NURVO_OK;
}

NURVO_RESULT AncCachePcie::AddPacket(const AncPacket& packet, int space, int stream)
{
    const NURVO_RESULT result = CheckPacket(packet);
    if (NurvoFailed(result))
        return result;
    // Packets with the same line, space and stream queue up in the order they were added;
    // duplicates are kept.
    m_NewPackets[AncPktId::LineKey(packet.m_Line, space, stream)].push_back(packet);
    return NURVO_OK;
}

// Affects received packets; queued audio and added packets stay. m_Deleted is taken back because a
// deleted packet is still sent, with DID 0x80, while a removed one is left out.
NURVO_RESULT AncCachePcie::Clear()
{
    int count = 0;
    AncPktInfo* recs = m_Toc.GetAllPackets(count);
    for (int i = 0; i < count; i++)
    {
        recs[i].m_Deleted = false;
        recs[i].m_Removed = true;
    }
    return NURVO_OK;
}

NURVO_RESULT AncCachePcie::Clear(int space, int stream)
{
    if (space != AncCode::SPACE_HANC && space != AncCode::SPACE_VANC)
        return NURVO_E_INVALID_ANC;
    if (stream != 1 && stream != 2 && stream != -1)
        return NURVO_E_INVALID_STREAM;
    int count = 0;
    AncPktInfo* recs = m_Toc.GetAllPackets(count);
    for (int i = 0; i < count; i++)
        if (recs[i].m_Space == space && recs[i].m_Stream == stream)
        {
            recs[i].m_Deleted = false;
            recs[i].m_Removed = true;
        }
    return NURVO_OK;
}

// Mode 1 marks the packets as deleted, other modes as removed. Both flags are written each time,
// so the latest call decides. The line range includes both ends, and spaceBits may name HANC and
// VANC together.
NURVO_RESULT AncCachePcie::DelPacket(int did, int sdid, int spaceBits, int stream, int firstLine,
                                     int lastLine, int mode)
{
    for (int space : {AncCode::SPACE_HANC, AncCode::SPACE_VANC})
    {
        if (!(spaceBits & space))
            continue;
        for (AncPktInfo* rec : m_Toc.GetPackets(did, sdid, space, stream))
        {
            if (rec->m_Line < firstLine || rec->m_Line > lastLine)
                continue;
            rec->m_Deleted = mode == 1;
            rec->m_Removed = mode != 1;
        }
    }
    return NURVO_OK;
}

NURVO_RESULT AncCachePcie::GetAudio(AncParser* /*parser*/, void* buffer, int& size, int format,
                                    int& mask, int group)
{
    const int g = GroupIndex(group);
    if (g < 0)
        return NURVO_E_INVALID_GROUP;
    const int did = m_pProps->IsHd() ? AncCode::HD_AUDIO_DID[g] : AncCode::SD_AUDIO_DID[g];
    const int stream = m_pProps->IsHd() ? AncCode::STREAM_CHROMA : AncCode::STREAM_SD;
    // A bad format is an error when there is audio to convert; without audio packets the call
    // succeeds with size 0.
    if (!m_Toc.GetPackets(did, 255, AncCode::SPACE_HANC, stream).empty()
        && AncCode::BytesPerSample(format) < 0)
        return NURVO_E_INVALID_FORMAT;
    return ExtractAudio(buffer, size, format, mask, g, true);
}

NURVO_RESULT AncCachePcie::SetFrame(int64_t frame)
{
    // Setting the same frame again keeps its index, flags and queued data. A new frame discards
    // them, so audio and packets have to be added after SetFrame.
    if (m_Frame == -1 || m_Frame != frame)
        Reset();
    m_Frame = frame;
    return NURVO_OK;
}

bool AncCachePcie::IsCached(int64_t frame) const
{
    return m_Frame != -1 && m_Frame == frame && m_HancCached && m_VancCached;
}

// Works on either area's buffer and its bookkeeping through the references. A buffer that is large
// enough is kept, so it grows but does not shrink.
NURVO_RESULT AncCachePcie::Alloc(uint16_t*& buf, int& capacity, int& count, bool& cached, int bytes)
{
    if (bytes < 0)
        return NURVO_E_INVALID_SIZE;
    if (buf && capacity >= bytes)
        return NURVO_OK;
    Utility::FreeAligned(buf);
    buf = nullptr;
    capacity = 0;
    // Count and flag described the released buffer. Clearing them before the allocation leaves a
    // consistent empty state if it fails.
    count = 0;
    cached = false;
    // A request for 0 bytes still allocates 32, so a null pointer here means that memory ran out.
    buf = static_cast<uint16_t*>(Utility::MallocAligned(32, bytes > 0 ? bytes : 32));
    if (!buf)
        return NURVO_E_OUT_OF_MEM;
    capacity = bytes;
    return NURVO_OK;
}

NURVO_RESULT AncCachePcie::AllocHancCache(int bytes)
{
    return Alloc(m_pHanc, m_HancCapacity, m_NumHanc, m_HancCached, bytes);
}

NURVO_RESULT AncCachePcie::AllocVancCache(int bytes)
{
    return Alloc(m_pVanc, m_VancCapacity, m_NumVanc, m_VancCached, bytes);
}

NURVO_RESULT AncCachePcie::Cache(IAncCacheChannel* channel, AncParser* parser)
{
    if (m_Frame == -1)
        return NURVO_E_NO_FRAME;
    if (!channel || !parser)
        return NURVO_E_INTERNAL;
    if (IsCached(m_Frame))
        return NURVO_OK;
    // Both areas are read again even if one was cached, so records from an earlier attempt must go
    // first; they may refer to a buffer that Alloc is about to replace.
    m_Toc.Clear();
    const NURVO_RESULT res = CacheHanc(channel, parser);
    if (res != NURVO_OK)
        return res;
    return CacheVanc(channel, parser);
}

NURVO_RESULT AncCachePcie::CacheHanc(IAncCacheChannel* channel, AncParser* parser)
{
    if (!channel || !parser)
        return NURVO_E_INTERNAL;
    m_HancCached = false;
    m_NumHanc = 0;
    const int lines = m_pProps->NumLinesHanc();
    int size = 0;
    // A first call without a buffer asks for the size in bytes; the second one, below, reads the
    // data.
    NURVO_RESULT res = channel->AncRead(m_Frame, nullptr, size, HdSdiUtil::FMT_16B, 1, lines,
                                        AncCode::SPACE_HANC, 1);
    if (res != NURVO_OK)
        return res;
    res = AllocHancCache(size);
    if (res != NURVO_OK)
        return res;
    // Passes the whole capacity in; the call returns the bytes read in the same variable, which is
    // checked before it is used.
    size = m_HancCapacity;
    res = channel->AncRead(m_Frame, reinterpret_cast<unsigned char*>(m_pHanc), size,
                           HdSdiUtil::FMT_16B, 1, lines, AncCode::SPACE_HANC, 1);
    if (res != NURVO_OK)
        return res;
    if (size < 0 || size > m_HancCapacity)
        return NURVO_E_INTERNAL;
    m_NumHanc = size / 2;
    res = parser->Parse(m_pHanc, m_NumHanc, HdSdiUtil::FMT_16B, AncCode::SPACE_HANC, m_Toc, 1, 0);
    if (res == NURVO_OK)
        m_HancCached = true;
    return res;
}

NURVO_RESULT AncCachePcie::CacheVanc(IAncCacheChannel* channel, AncParser* parser)
{
    if (!channel || !parser)
        return NURVO_E_INTERNAL;
    m_VancCached = false;
    m_NumVanc = 0;
    const int fields = m_pProps->IsInterlaced() ? 2 : 1;
    long long total = 0;
    for (int f = 1; f <= fields; f++)
    {
        int size = 0;
        // The shift turns the field number into a field bit: 1 for field 1, 2 for field 2.
        const NURVO_RESULT res = channel->AncRead(m_Frame, nullptr, size, HdSdiUtil::FMT_16B,
            m_pProps->FieldStartLine(f), m_pProps->NumLinesVanc(1 << (f - 1)), AncCode::SPACE_VANC, 3);
        if (res != NURVO_OK)
            return res;
        // Each of the field's two blocks is read rounded up to 32 bytes.
        total += size + 2 * 32;
    }
    if (total > 0x7FFFFFFF)
        return NURVO_E_INVALID_SIZE;
    NURVO_RESULT res = AllocVancCache(static_cast<int>(total));
    if (res != NURVO_OK)
        return res;
    int left = m_VancCapacity;
    for (int f = 1; f <= fields; f++)
    {
        const int blocks[2][2] = {
            {m_pProps->FieldStartLine(f), m_pProps->FieldVideoStartLine(f) - 1},
            {m_pProps->FieldVideoEndLine(f) + 1, m_pProps->FieldEndLine(f)}};
        for (int b = 0; b < 2; b++)
        {
            // The picture reaches the field's last line, so there is no lower block to read.
            if (b == 1 && m_pProps->FieldEndLine(f) == m_pProps->FieldVideoEndLine(f))
                continue;
            const int first = blocks[b][0];
            const int num = blocks[b][1] - first + 1;
            int size = left;
            res = channel->AncRead(m_Frame, reinterpret_cast<unsigned char*>(m_pVanc + m_NumVanc), size,
                                   HdSdiUtil::FMT_16B, first, num, AncCode::SPACE_VANC, 3);
            if (res != NURVO_OK)
                return res;
            if (size < 0 || size > left)
                return NURVO_E_INTERNAL;
            const int n = size / 2;
            // An empty block has nothing to parse (and no timing reference).
            if (n > 0)
            {
                // Blocks lie one behind the other in m_pVanc. The parser gets the start of the
                // buffer, the end of the new block and the offset where it begins, along with its
                // first line number.
                res = parser->Parse(m_pVanc, m_NumVanc + n, HdSdiUtil::FMT_16B, AncCode::SPACE_VANC,
                                    m_Toc, first, m_NumVanc);
                if (res != NURVO_OK)
                    return res;
            }
            m_NumVanc += n;
            left -= size;
        }
    }
    // Reached when the blocks of all fields have been read and parsed; an earlier return leaves
    // the flag false, so the next Cache call reads the frame again.
    m_VancCached = true;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------

NURVO_RESULT AncCacheUsb::Cache(IAncCacheChannel* channel, AncParser* /*parser*/)
{
    // Nothing is read or indexed here; the call reports whether the channel has data for the
    // frame, and a null channel counts as having none.
    return channel && channel->HasAncData(m_Frame) ? NURVO_OK : NURVO_E_NO_ANC_DATA;
}

NURVO_RESULT AncCacheUsb::GetAudio(AncParser* /*parser*/, void* buffer, int& size, int format,
                                   int& mask, int group)
{
    // Passes false for interleaved, so HD packets are read with a stride of one word from separate
    // streams. An unknown group reads the second group here, where the PCIe cache returns an
    // error.
    return ExtractAudio(buffer, size, format, mask, GroupIndexLoose(group), false);
}
