// Ancillary data of FrameBufImpl: raw HANC and VANC transfers, and packets
// and embedded audio through a ring of per-frame caches that are read from
// the input frame, edited, rebuilt and written into the output frame.
#include "Matrix/AncBuilder.h"
#include "Matrix/AncCache.h"
#include "Matrix/AncParser.h"
#include "Matrix/FrameBufImpl.h"
#include "Matrix/HdChannelUsb.h"
#include "Matrix/HdSdiUtil.h"
#include "Xp/Xp.h"

#include <new>

namespace {

// The group index 0-3 of an audio group code; -1 for another code.
int AudioGroup(int group) { return IAncCache::GroupIndex(group); }

// Exactly one area is accepted, not a mask: with HANC 2 and VANC 4, the combined value 6 is
// refused. Operations that take an ancTypeMask don't use this test.
bool IsAncType(int ancType) { return ancType == AncCode::SPACE_HANC || ancType == AncCode::SPACE_VANC; }

} // namespace

//-----------------------------------------------------------------------------
// Raw ancillary data

NURVO_RESULT FrameBufImpl::AncRawChecks(KyFrameBufTrParsAnc& pars, HdChannel* channel, bool attached)
{
    // Attachment comes first because the next check dereferences channel, which may be null while
    // nothing is attached.
    if (!attached)
        return NURVO_E_NOT_ATTACHED;
    NURVO_RESULT result = CheckBufAndFormat(pars.m_pBuf, pars.m_DataFormat, *channel);
    if (NurvoFailed(result))
        return result;
    if (!IsAncType(pars.m_AncType))
        return NURVO_E_INVALID_ANC;
    if (pars.m_AncType == AncCode::SPACE_VANC)
    {
        // VANC callers have to give an explicit line count. For HANC a count of -1 is passed on to
        // the line validation instead of being refused here.
        if (pars.m_NumLines == -1)
            return NURVO_E_INVALID_LINE;
        // The validation takes the start line and count by reference, so it may rewrite them in
        // pars. Callers must therefore run these checks before they build the transfer record from
        // pars.
        return ValidateStartLineAndNumLinesVanc(pars.m_StartLine, pars.m_NumLines, NUMBERING_FRAME, 3);
    }
    return ValidateStartLineAndNumLinesHanc(pars.m_StartLine, pars.m_NumLines, NUMBERING_FRAME, 3);
}

NURVO_RESULT FrameBufImpl::AncReadRaw(KyFrameBufTrParsAnc& pars)
{
    NURVO_RESULT result = AncRawChecks(pars, m_pInput, InputAttached());
    if (NurvoFailed(result))
        return result;
    // Built only after the checks, so that it takes over the line range as validated.
    KyFrameBufTrParsAnc2 anc(pars);
    result = m_pInput->AncRead(anc, -1);
    // The channel works on anc, so the size it reports has to be carried back by hand. Unless the
    // result is NURVO_OK, the caller's record keeps the size it came with.
    if (result == NURVO_OK)
        pars.m_BufSize = anc.m_BufSize;
    return result;
}

NURVO_RESULT FrameBufImpl::AncWriteRaw(KyFrameBufTrParsAnc& pars)
{
    const NURVO_RESULT result = AncRawChecks(pars, m_pFirstOutput, OutputAttached());
    if (NurvoFailed(result))
        return result;
    KyFrameBufTrParsAnc2 anc(pars);
    return m_pFirstOutput->AncWrite(anc, -1);
}

namespace {

// The record of a short raw form; the flag selects the area with its timing
// references.
KyFrameBufTrParsAnc RawRecord(long long frame, unsigned char* buffer, int bufferSize, int dataFormat,
                              int startLine, int numLines, int ancType, bool flag)
{
    // The stream code stays at the constructor's 0 unless the flag is set for one of the two
    // areas. Another ancType passes through here unchanged and is refused later by AncRawChecks.
    KyFrameBufTrParsAnc pars(ancType, 0);
    pars.SetCommon(frame, buffer, bufferSize, dataFormat, startLine, numLines);
    if (flag && ancType == AncCode::SPACE_HANC)
        pars.m_Stream = 1;
    else if (flag && ancType == AncCode::SPACE_VANC)
        pars.m_Stream = 3;
    return pars;
}

} // namespace

NURVO_RESULT FrameBufImpl::AncReadRaw(long long frame, unsigned char* buffer, int& bufferSize, int dataFormat,
                                      int startLine, int numLines, int ancType, bool flag)
{
    KyFrameBufTrParsAnc pars = RawRecord(frame, buffer, bufferSize, dataFormat, startLine, numLines, ancType, flag);
    const NURVO_RESULT result = AncReadRaw(pars);
    // Copied back whatever the result, because pars is a local record and the caller sees only
    // bufferSize.
    bufferSize = pars.m_BufSize;
    return result;
}

NURVO_RESULT FrameBufImpl::AncWriteRaw(long long frame, unsigned char* buffer, int& bufferSize, int dataFormat,
                                       int startLine, int numLines, int ancType, bool flag)
{
    KyFrameBufTrParsAnc pars = RawRecord(frame, buffer, bufferSize, dataFormat, startLine, numLines, ancType, flag);
    const NURVO_RESULT result = AncWriteRaw(pars);
    bufferSize = pars.m_BufSize;
    return result;
}

//-----------------------------------------------------------------------------
// The cache list

NURVO_RESULT FrameBufImpl::CreateCacheList(int count)
{
    // The caches are used by frame operations while started, and growing the list changes which
    // slot a frame maps to, so the list can only be changed while stopped.
    if (m_Started)
        return NURVO_E_STARTED;
    if (!m_FrameProps.IsValid())
        return NURVO_E_INVALID_VIDSTD;
    // The list only grows here. A list that is already long enough is left as it is, including the
    // frames its caches hold.
    if (CacheListLength() >= count)
        return NURVO_OK;
    // Growing the list moves frames to other slots: frame 5 sits in slot 1 of 4 but in slot 5 of
    // 8. Marking the old caches with frame -1 keeps a stale slot from matching a real frame, since
    // negative frames are refused.
    for (AncCachePcie* cache : m_AncCaches)
    {
        CritSecAutoLock lock(cache->m_pLock);
        cache->SetFrame(-1);
    }
    while (CacheListLength() < count)
    {
        // If an allocation fails, the caches added so far stay in the list, which owns them until
        // DestroyCacheList.
        AncCachePcie* cache = new (std::nothrow) AncCachePcie(m_FrameProps);
        if (cache == nullptr)
            return NURVO_E_OUT_OF_MEM;
        m_AncCaches.push_back(cache);
    }
    m_HighestCachedFrame = -1;
    return NURVO_OK;
}

// Takes no cache lock, and pointers handed out by CacheFor dangle afterwards, so no operation on a
// cache may be running when this is called.
NURVO_RESULT FrameBufImpl::DestroyCacheList()
{
    for (AncCachePcie* cache : m_AncCaches)
        delete cache;
    m_AncCaches.clear();
    return NURVO_OK;
}

AncCachePcie* FrameBufImpl::CacheOf(long long frame) const
{
    if (frame < 0 || m_AncCaches.empty())
        return nullptr;
    // The list is a ring. With 4 caches, frame 10 uses slot 2, as do frames 6 and 14, so whoever
    // uses the slot must compare m_Frame before trusting its contents. The checks above keep the
    // index from being negative and the divisor from being zero.
    return m_AncCaches[static_cast<size_t>(frame % static_cast<long long>(m_AncCaches.size()))];
}

IAncCache* FrameBufImpl::InputCacheOf(long long frame) const
{
    // The cast is tried only with an input attached; otherwise the frame falls through to the
    // list.
    HdChannelUsb* usb = InputAttached() ? dynamic_cast<HdChannelUsb*>(m_pInput) : nullptr;
    if (usb != nullptr)
        return frame < 0 ? nullptr : usb->GetAncCache(frame);
    return CacheOf(frame);
}

NURVO_RESULT FrameBufImpl::CacheFrame(long long frame, int)
{
    if (!InputAttached())
        return NURVO_E_NOT_ATTACHED;
    if (!m_Started)
        return NURVO_E_NOT_STARTED;
    if (m_pAncParser == nullptr)
        return NURVO_E_INTERNAL;
    // A negative frame has no slot; an old one's slot holds a newer frame.
    if (frame < 0)
        return NURVO_E_INVALID_FRAME;
    // The USB channel's slots keep their frame's packets as received.
    const bool usb = dynamic_cast<HdChannelUsb*>(m_pInput) != nullptr;
    // Refuses frames whose slot has been passed by the ring. With 8 caches and highest frame 100,
    // frame 92 is refused because its slot belongs to 100, while 93 is the oldest still accepted.
    // The value -1 means nothing has been cached yet, so any frame may be the first.
    if (!usb && m_HighestCachedFrame != -1 && frame <= m_HighestCachedFrame - CacheListLength())
        return NURVO_E_INVALID_FRAME;
    IAncCache* cache = InputCacheOf(frame);
    if (cache == nullptr)
        return NURVO_E_INTERNAL;
    CritSecAutoLock lock(cache->m_pLock);
    // The slot is switched to the new frame before loading, under the lock, so packets of the
    // previous frame aren't taken for this one's.
    if (cache->m_Frame != frame)
        cache->SetFrame(frame);
    const NURVO_RESULT result = cache->Cache(m_pInput, m_pAncParser);
    // Only a successful read moves the mark. Rereading an older frame that is still in the ring
    // leaves it alone, so the age check above never slips backwards.
    if (result == NURVO_OK && frame > m_HighestCachedFrame)
        m_HighestCachedFrame = frame;
    return result;
}

IAncCache* FrameBufImpl::CacheFor(long long frame) const
{
    return InputAttached() ? InputCacheOf(frame) : CacheOf(frame);
}

// Every packet, audio and commit operation goes through here, so op can rely on a locked cache
// that holds the requested frame. Op isn't run at all if the frame is negative, no cache exists or
// loading fails.
template <class Op>
NURVO_RESULT FrameBufImpl::WithCache(long long frame, Op op)
{
    IAncCache* cache = CacheFor(frame);
    if (cache == nullptr)
        return frame < 0 ? NURVO_E_INVALID_FRAME : NURVO_E_INTERNAL;
    // Held until op returns. CacheFrame locks the same cache again on this thread, and AncAddAudio
    // re-enters WithCache from inside its op, so the lock has to be recursive.
    CritSecAutoLock lock(cache->m_pLock);
    NURVO_RESULT result = NURVO_OK;
    // With an input, the frame's received data is loaded first. With only an output, a slot that
    // already holds this frame is left untouched, so packets from several calls collect there
    // until AncCommit.
    if (InputAttached())
        result = CacheFrame(frame, 128);
    else if (cache->m_Frame != frame)
        cache->SetFrame(frame);
    if (NurvoFailed(result))
        return result;
    return op(*cache);
}

// SD has a single stream, while the other standards need the caller to name chroma or luma. Stream
// codes are not interchangeable between the two cases.
NURVO_RESULT FrameBufImpl::CheckStream(int stream) const
{
    if (m_FrameProps.IsSd())
        return stream == AncCode::STREAM_SD ? NURVO_OK : NURVO_E_INVALID_STREAM;
    return stream == AncCode::STREAM_CHROMA || stream == AncCode::STREAM_LUMA ? NURVO_OK
                                                                              : NURVO_E_INVALID_STREAM;
}

//-----------------------------------------------------------------------------
// Packets

NURVO_RESULT FrameBufImpl::AncAddPacket(long long frame, AncPacket& packet, int ancType, int stream)
{
    if (!m_Started)
        return NURVO_E_NOT_STARTED;
    if (!OutputAttached())
        return NURVO_E_NOT_ATTACHED;
    NURVO_RESULT result = CheckStream(stream);
    if (NurvoFailed(result))
        return result;
    if (!IsAncType(ancType))
        return NURVO_E_INVALID_ANC;
    // Line -1 asks for a line to be chosen, so it must be handled before the range check below,
    // which would refuse it.
    if (packet.m_Line == -1)
        return WithCache(frame, [&](IAncCache& cache) -> NURVO_RESULT {
            return AddPacketWithoutLine(cache, frame, packet, ancType, stream);
        });
    if (packet.m_Line < 1 || packet.m_Line > m_FrameProps.NumLines())
        return NURVO_E_INVALID_LINE;
    return WithCache(frame,
                     [&](IAncCache& cache) -> NURVO_RESULT { return cache.AddPacket(packet, ancType, stream); });
}

NURVO_RESULT FrameBufImpl::AddPacketWithoutLine(IAncCache& cache, long long frame, AncPacket& packet, int ancType,
                                                int stream)
{
    // Checked before the search because the room needed is computed from the packet's own word
    // count.
    NURVO_RESULT result = IAncCache::CheckPacket(packet);
    if (NurvoFailed(result))
        return result;
    // Uses the same builder settings as AncCommit, so a line judged to have room here is laid out
    // the same way when the frame is built.
    const AreaBuild area = CommitBuild(frame, ancType);
    if (area.m_pBuilder == nullptr)
        return NURVO_E_INTERNAL;
    const KyVideoStandard none;
    // An ancillary packet adds 7 words to its user words: three of header flag, DID, SDID or block
    // number, data count and checksum. A packet with 10 user words thus needs room for 17.
    const int line = area.m_pBuilder->FindLineWithRoom(cache, area.m_NoFill, area.m_VpidMode, none, -1, stream,
                                                       packet.m_NumUserWords + 7);
    if (line < 0)
        return NURVO_E_BUF_TOO_LARGE;
    // The cache files the packet by its line, so the line is set first. If adding fails it returns
    // to -1, and the caller can retry with the same packet and still have a line chosen.
    packet.m_Line = line;
    result = cache.AddPacket(packet, ancType, stream);
    if (NurvoFailed(result))
        packet.m_Line = -1;
    return result;
}

NURVO_RESULT FrameBufImpl::AncClear(long long frame, int ancType, int stream)
{
    if (!m_Started)
        return NURVO_E_NOT_STARTED;
    // Both sides are required, unlike AncAddPacket, which needs only the output.
    if (!InputAttached() || !OutputAttached())
        return NURVO_E_NOT_ATTACHED;
    if (!IsAncType(ancType))
        return NURVO_E_INVALID_ANC;
    NURVO_RESULT result = CheckStream(stream);
    if (NurvoFailed(result))
        return result;
    return WithCache(frame, [&](IAncCache& cache) -> NURVO_RESULT { return cache.Clear(ancType, stream); });
}

NURVO_RESULT FrameBufImpl::AncDelPacket(long long frame, int did, int sdid, int startLine, int numLines,
                                        int ancTypeMask, int stream, int mode)
{
    if (!m_Started)
        return NURVO_E_NOT_STARTED;
    if (!InputAttached() || !OutputAttached())
        return NURVO_E_NOT_ATTACHED;
    NURVO_RESULT result = CheckStream(stream);
    if (NurvoFailed(result))
        return result;
    if (mode != 1 && mode != 2)
        return NURVO_E_INVALID_MODE;
    // The last line is inclusive: start 10 with 3 lines ends at 12. A count of -1 runs to the end
    // of the frame.
    const int lastLine = numLines == -1 ? m_FrameProps.NumLines() : startLine + numLines - 1;
    return WithCache(frame, [&](IAncCache& cache) -> NURVO_RESULT {
        return cache.DelPacket(did, sdid, ancTypeMask, stream, startLine, lastLine, mode);
    });
}

template <class P>
NURVO_RESULT FrameBufImpl::GetPackets(long long frame, int did, int sdid, AncPacket* packets, int& count,
                                      int ancTypeMask, int stream)
{
    if (!InputAttached())
        return NURVO_E_NOT_ATTACHED;
    if (!m_Started)
        return NURVO_E_NOT_STARTED;
    // A null array is allowed with a count of 0, which lets a caller ask only for the number of
    // matches.
    if (count < 0 || (packets == nullptr && count != 0))
        return NURVO_E_INVALID_BUF;
    if ((ancTypeMask & ~(AncCode::SPACE_HANC | AncCode::SPACE_VANC)) != 0)
        return NURVO_E_INVALID_ARG;
    // A stream pointer over the interleaved HD words reads one stream only.
    const int streams = P::Distance;
    int found = 0;
    const NURVO_RESULT result = WithCache(frame, [&](IAncCache& cache) -> NURVO_RESULT {
        for (int space : {AncCode::SPACE_HANC, AncCode::SPACE_VANC})
        {
            if ((ancTypeMask & space) == 0)
                continue;
            for (const AncPktInfo* match : cache.m_Toc.GetPackets(did, sdid, space, stream))
            {
                // Matches beyond the array are still counted but not parsed. With room for 2 and 5
                // matches, two packets are filled, count returns 5 and the result is
                // NURVO_E_BUF_TOO_SMALL.
                if (found < count)
                {
                    const int offset = streams == 2 && stream == AncCode::STREAM_LUMA ? 1 : 0;
                    uint16_t* words = const_cast<uint16_t*>(match->m_pBuf) + offset;
                    // Length in symbols of one stream, rounded up. With two interleaved streams,
                    // 2001 words give chroma (2001 + 1) / 2 = 1001 symbols, and luma, starting one
                    // word later, 2001 / 2 = 1000.
                    KySdiSymbolPtr16bBase<P> ptr(words, (match->m_BufLen - offset + streams - 1) / streams);
                    ptr += match->m_Position;
                    const NURVO_RESULT parsed = AncParser::GetPacket(packets[found], ptr);
                    if (parsed != NURVO_OK)
                        return parsed;
                    packets[found].m_Line = match->m_Line;
                }
                found++;
            }
        }
        return NURVO_OK;
    });
    // On failure count keeps the caller's value, though some packets may already have been filled.
    if (NurvoFailed(result))
        return result;
    const bool tooSmall = found > count;
    count = found;
    return tooSmall ? NURVO_E_BUF_TOO_SMALL : NURVO_OK;
}

// The symbol type fixes how many words the reader steps per symbol, so it must match how the cache
// stores them. A null m_pInput is harmless here, as the cast yields null and GetPackets then
// reports that nothing is attached.
NURVO_RESULT FrameBufImpl::AncGetPacket(long long frame, int did, int sdid, AncPacket* packets, int& count,
                                        int ancTypeMask, int stream)
{
    // The USB channel keeps SD packets only, one symbol a word.
    if (!m_FrameProps.IsHd() || dynamic_cast<HdChannelUsb*>(m_pInput) != nullptr)
        return GetPackets<SdiSymbolPropSD>(frame, did, sdid, packets, count, ancTypeMask, stream);
    return GetPackets<SdiSymbolPropHD>(frame, did, sdid, packets, count, ancTypeMask, stream);
}

//-----------------------------------------------------------------------------
// Audio

NURVO_RESULT FrameBufImpl::AncDelAudio(long long frame, int group, int mode)
{
    const int index = AudioGroup(group);
    if (index < 0)
        return NURVO_E_INVALID_GROUP;
    const bool sd = m_FrameProps.IsSd();
    const int dids[2] = {sd ? AncCode::SD_AUDIO_DID[index] : AncCode::HD_AUDIO_DID[index],
                         sd ? AncCode::SD_CONTROL_DID[index] : AncCode::HD_CONTROL_DID[index]};
    const int stream = sd ? AncCode::STREAM_SD : AncCode::STREAM_CHROMA;
    for (int did : dids)
    {
        const NURVO_RESULT result = AncDelPacket(frame, did, 0, 1, -1, AncCode::SPACE_HANC, stream, mode);
        if (NurvoFailed(result))
            return result;
    }
    return NURVO_OK;
}

// Adds the samples first and then deletes the group's received packets. The result of that
// deletion is ignored: with only an output attached AncDelPacket reports NURVO_E_NOT_ATTACHED, yet
// the audio has been added.
NURVO_RESULT FrameBufImpl::AncAddAudio(long long frame, unsigned char* buffer, int& bufferSize, int format,
                                       int channelMask, int group)
{
    if (!m_Started)
        return NURVO_E_NOT_STARTED;
    if (!OutputAttached())
        return NURVO_E_NOT_ATTACHED;
    const int bytes = AncCode::BytesPerSample(format);
    if (bytes < 0)
        return NURVO_E_INVALID_FORMAT;
    // A group has four channels, one for each of bits 0 to 3, so a mask such as 0x10 is refused.
    if ((channelMask & ~0xF) != 0)
        return NURVO_E_INVALID_CHANNEL;
    if (AudioGroup(group) < 0)
        return NURVO_E_INVALID_GROUP;
    const auto& cadence = m_FrameProps.m_AudioProps.m_FrameSeq;
    if (cadence.empty())
        return NURVO_E_INVALID_VIDSTD;
    return WithCache(frame, [&](IAncCache& cache) -> NURVO_RESULT {
        // The samples per frame may vary in a repeating sequence, so the frame number picks the
        // entry: in a sequence of 5, frame 7 uses entry 2. WithCache has already refused negative
        // frames, which keeps the index valid.
        const int samples =
            cadence[static_cast<size_t>(frame % static_cast<long long>(cadence.size()))].m_NumSamples;
        const long long required =
            static_cast<long long>(samples) * HdSdiUtil::CountNumAudioChannel(channelMask) * bytes;
        // The caller must supply the frame's full amount: 1600 samples of two channels at 3 bytes
        // need 9600. If the buffer is smaller, the needed size is returned and no audio is added.
        if (bufferSize < required)
        {
            bufferSize = static_cast<int>(required);
            return NURVO_E_BUF_TOO_SMALL;
        }
        const NURVO_RESULT result = cache.AddAudio(group, channelMask, buffer, samples, format);
        if (NurvoFailed(result))
            return result;
        // The group's received packets give way to the embedded audio.
        AncDelAudio(frame, group, 2);
        bufferSize = static_cast<int>(required);
        return NURVO_OK;
    });
}

NURVO_RESULT FrameBufImpl::AncAddAudioStatusWord(long long frame, unsigned char* statusBytes, int channelMask,
                                                 int group)
{
    if (!m_Started)
        return NURVO_E_NOT_STARTED;
    if (!OutputAttached())
        return NURVO_E_NOT_ATTACHED;
    if ((channelMask & ~0xF) != 0)
        return NURVO_E_INVALID_CHANNEL;
    if (AudioGroup(group) < 0)
        return NURVO_E_INVALID_GROUP;
    if (statusBytes == nullptr)
        return NURVO_E_INVALID_BUF;
    return WithCache(frame, [&](IAncCache& cache) -> NURVO_RESULT {
        return cache.AddAudioStatusWord(group, channelMask, statusBytes);
    });
}

NURVO_RESULT FrameBufImpl::AncGetAudio(long long frame, unsigned char* buffer, int& bufferSize, int format,
                                       int& channelMask, int group)
{
    if (!m_Started)
        return NURVO_E_NOT_STARTED;
    if (!InputAttached())
        return NURVO_E_NOT_ATTACHED;
    if (m_pAncParser == nullptr)
        return NURVO_E_INTERNAL;
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    if (AncCode::BytesPerSample(format) < 0)
        return NURVO_E_INVALID_FORMAT;
    if ((channelMask & ~0xF) != 0)
        return NURVO_E_INVALID_CHANNEL;
    if (AudioGroup(group) < 0)
        return NURVO_E_INVALID_GROUP;
    // The buffer size and channel mask go to the cache by reference, so both can come back
    // changed.
    return WithCache(frame, [&](IAncCache& cache) -> NURVO_RESULT {
        return cache.GetAudio(m_pAncParser, buffer, bufferSize, format, channelMask, group);
    });
}

//-----------------------------------------------------------------------------
// Commit

FrameBufImpl::AreaBuild FrameBufImpl::CommitBuild(long long frame, int ancType) const
{
    // The builder may be null, which callers have to check before using it.
    if (ancType == AncCode::SPACE_VANC)
        return AreaBuild{m_pVancBuilder, false, 0};
    // Even frames of level-B 3G embed no audio.
    const int audio = m_FrameProps.Is3gLevelB() && frame % 2 == 0 ? 0 : m_AudioEmbedding;
    return AreaBuild{m_pHancBuilder, true, audio};
}

NURVO_RESULT FrameBufImpl::CommitVanc(long long frame)
{
    // Sends what the last Build left in the VANC builder, so it must follow that call. AncCommit
    // has already checked the builder and the output that are dereferenced here.
    return m_pVancBuilder->WriteVancFields(*m_pFirstOutput, frame, -1);
}

NURVO_RESULT FrameBufImpl::AncCommit(long long frame)
{
    if (!m_Started)
        return NURVO_E_NOT_STARTED;
    if (!OutputAttached())
        return NURVO_E_NOT_ATTACHED;
    if (m_pHancBuilder == nullptr || m_pVancBuilder == nullptr)
        return NURVO_E_INTERNAL;
    return WithCache(frame, [&](IAncCache& cache) -> NURVO_RESULT {
        const AreaBuild hancArea = CommitBuild(frame, AncCode::SPACE_HANC);
        const AreaBuild vancArea = CommitBuild(frame, AncCode::SPACE_VANC);
        const KyVideoStandard none;
        // The build covers whatever the cache holds. With an input attached, WithCache has just
        // loaded the frame, so received packets that were not deleted go out along with the added
        // ones.
        NURVO_RESULT result = m_pHancBuilder->Build(cache, hancArea.m_NoFill, hancArea.m_VpidMode, none, -1);
        uint16_t* symbols = nullptr;
        int size = 0;
        if (result == NURVO_OK)
            result = m_pHancBuilder->GetBuf(symbols, size, 32);
        if (NurvoFailed(result))
            return result;
        KyFrameBufTrParsAnc2 hanc(AncCode::SPACE_HANC, 1, false);
        hanc.SetCommon(frame, reinterpret_cast<unsigned char*>(symbols), size, HdSdiUtil::FMT_16B, 1,
                       m_FrameProps.NumLinesHanc());
        result = m_pFirstOutput->AncWrite(hanc, -1);
        if (NurvoFailed(result))
            return result;
        // HANC is already written by now, so a failure from here on leaves the output frame with
        // new HANC only.
        result = m_pVancBuilder->Build(cache, vancArea.m_NoFill, vancArea.m_VpidMode, none, -1);
        if (result == NURVO_OK)
            result = CommitVanc(frame);
        if (NurvoFailed(result))
            return result;
        // Emptied only after both areas are written. An earlier failure returns with the packets
        // still in the cache, so the commit can be tried again.
        cache.Clear();
        return NURVO_OK;
    });
}
