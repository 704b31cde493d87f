// Embedded audio of the matrix ancillary-data builder: per-frame binding of
// the frame's audio to the group states, PCM to AES3 subframe words, the
// timing that spreads a frame's samples over its lines, and the SD and HD
// audio data and HD audio control packets.
#include "MatrixData/MxAncBuilder.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using MxAnc::Room;
using MxAnc::SeqEntry;
using MxAnc::SeqLength;

// Keeps nine bits and sets bit 9 to the inverse of bit 8: 0x0FF becomes 0x2FF, while 0x100 stays
// 0x100.
uint16_t Word9(uint32_t bits)
{
    bits &= 0x1FF;
    return static_cast<uint16_t>(bits | ((~bits & 0x100) << 1));
}

} // namespace

//-----------------------------------------------------------------------------
// Channel state

MxAncBuilder::MxAudioChannelEmbedState::MxAudioChannelEmbedState(const MxAudioChannelEmbedState& other)
{
    *this = other;
}

// Copies borrowed sample pointers but never owned memory, so a copy of an owning state comes out
// with no samples and needs Init before use. The copy constructor also runs through here, so
// m_pOwned must start out null for Free.
MxAncBuilder::MxAudioChannelEmbedState&
MxAncBuilder::MxAudioChannelEmbedState::operator=(const MxAudioChannelEmbedState& other)
{
    if (this == &other)
        return *this;
    Free();
    m_Channel = other.m_Channel;
    m_StatusBitIndex = other.m_StatusBitIndex;
    // The owned samples stay with the other state.
    if (other.m_pOwned != nullptr && other.m_Channel.m_pSamples == other.m_pOwned)
    {
        // Keeping the pointer would leave this state reading memory that the other one deletes.
        m_Channel.m_pSamples = nullptr;
        m_Channel.m_MaxNumSamples = 0;
        m_Channel.m_NumSamples = 0;
        m_pNext = nullptr;
        m_NumLeft = 0;
    }
    else
    {
        m_pNext = other.m_pNext;
        m_NumLeft = other.m_NumLeft;
    }
    return *this;
}

// Reuses the buffer when it is large enough, so steady frame sizes cause no new allocation.
// Contents are neither cleared nor kept on growth. The capacity reported in m_Channel is that of
// the buffer and may exceed n.
void MxAncBuilder::MxAudioChannelEmbedState::Alloc(int n)
{
    if (m_pOwned == nullptr || m_OwnedSize < n)
    {
        Free();
        if (n > 0)
        {
            m_pOwned = new int32_t[static_cast<size_t>(n)];
            m_OwnedSize = n;
        }
    }
    m_Channel.m_pSamples = m_pOwned;
    m_Channel.m_MaxNumSamples = m_OwnedSize;
}

// Leaves m_Channel.m_pSamples alone, so after owning samples a caller has to overwrite m_Channel,
// as the assignment and Init do.
void MxAncBuilder::MxAudioChannelEmbedState::Free()
{
    delete[] m_pOwned;
    m_pOwned = nullptr;
    m_OwnedSize = 0;
}

// With own set, the state gets room for the samples but not the samples themselves: the caller
// must write m_NumLeft words into m_pOwned. Otherwise it reads the record's memory in place, which
// must stay valid while packets are built.
void MxAncBuilder::MxAudioChannelEmbedState::Init(const KyMxAudioChannel& record, bool own)
{
    m_Channel = record;
    if (own)
        Alloc(record.m_MaxNumSamples);
    else
        Free();
    m_pNext = m_Channel.m_pSamples;
    // The record's own maximum counts as well because a reused buffer may be larger: with room for
    // 2000, a record maximum of 1602 and a count of 1800, the result is 1602. Negative counts end
    // as 0 below.
    const int count = std::min(m_Channel.m_NumSamples, std::min(m_Channel.m_MaxNumSamples, record.m_MaxNumSamples));
    m_NumLeft = m_pNext != nullptr ? std::max(count, 0) : 0;
    m_Channel.m_NumSamples = m_NumLeft;
}

//-----------------------------------------------------------------------------
// Group timing

NURVO_RESULT MxAncBuilder::MxAudioGroupEmbedState::NewFrame(int q, const MxFramePropsSdi& props, int)
{
    // Used as a divisor below, so the sequence must not be empty.
    const int n = SeqLength(props);
    // Number of sequence frames before this one: q = 3 in a sequence of 5 gives 2, so the sample
    // counts of entries 0 and 1 are added up.
    const int h = std::abs(q - 1) % n;
    long long before = 0;
    for (int i = 0; i < h; i++)
        before += SeqEntry(props, i).m_NumSamples;
    m_SeqNum = q;
    // Clock position of the frame's first sample, counted from the start of the sequence. It stays
    // fractional so that the spacing does not drift by rounding.
    m_X = static_cast<double>(before) * m_ClocksPerSample + m_FrameStartOffset;
    // The double modulo keeps the index in range for q below 1: q = 0 with n = 5 gives 4.
    const int index = ((q - 1) % n + n) % n;
    m_NumLeft = SeqEntry(props, index).m_NumSamples;
    // End of the frame's first line on the same clock scale as m_X: q = 2 with 1125 lines gives
    // 1126 line lengths.
    m_LineEndClock = m_ClocksPerLine * ((q - 1) * props.NumLines() + 1);
    m_NumDue = 0;
    return NURVO_OK;
}

int MxAncBuilder::ComputeNumAudioSamplesToInsert(MxAudioGroupEmbedState& group) const
{
    const int n = SeqLength(m_FrameProps);
    const int index = ((group.m_SeqNum - 1) % n + n) % n;
    // A line takes no more than the sequence entry's limit, nor more than the frame still has to
    // give.
    const int cap = std::min(SeqEntry(m_FrameProps, index).m_MaxSamplesPerLine, group.m_NumLeft);
    int due = 0;
    // Counts the sample positions that lie before the line end. With 1000 clocks per sample and
    // m_X at 500, a line end of 2600 gives 3 (500, 1500, 2500). The tiny subtraction makes the
    // bound exclusive: a line end of 2500 gives 2, and the third sample waits for the next line.
    if (static_cast<double>(group.m_LineEndClock) > group.m_X && group.m_ClocksPerSample > 0)
        due = static_cast<int>((group.m_LineEndClock - group.m_X - 1e-12) / group.m_ClocksPerSample) + 1;
    return std::max(std::min(due, cap), 0);
}

//-----------------------------------------------------------------------------
// Per-frame preparation

uint32_t MxAncBuilder::ToAes3(int32_t sample, int channel, MxAudioChannelEmbedState& state)
{
    // Going through unsigned keeps the place within 0 to 191 even for a negative index.
    const unsigned k = static_cast<unsigned>(state.m_StatusBitIndex) % 192;
    // The upper 24 bits of the sample land in bits 4 to 27 and the low 8 are dropped: 0x12345678
    // becomes 0x01234560.
    uint32_t w = ((static_cast<uint32_t>(sample) >> 8) << 4) & 0x0FFFFFF0u;
    // Status bits are read from the top of each byte, so place 0 is bit 7 of byte 0. Without
    // status data the bit stays 0.
    if (m_StatusParser.m_pData != nullptr && ((m_StatusParser.m_pData[k >> 3] >> (7 - (k & 7))) & 1))
        w |= 1u << 30;
    // Makes the number of ones in bits 4 to 31 even. It must come before the block-start mark,
    // which is not counted.
    w |= static_cast<uint32_t>(__builtin_parity(w)) << 31;
    // Only the first channel of each pair marks the start of a status block.
    if (k == 0 && (channel == 0 || channel == 2))
        w |= 0x8;
    state.m_StatusBitIndex = k == 191 ? 0 : static_cast<int>(k + 1);
    return w;
}

// Gives the same words as the single-sample version, a run at a time. words must have room for n
// entries.
void MxAncBuilder::ToAes3(const int32_t* samples, int32_t* words, int n, int channel,
                          MxAudioChannelEmbedState& state)
{
    // The status bit (bit 30) of every place of the 192-sample block, twice
    // over: a stretch of up to one block from any place reads on.
    const unsigned char* status = m_StatusParser.m_pData;
    uint32_t bits[2 * 192];
    for (int j = 0; j < 192; j++)
        bits[j] = bits[j + 192] =
            status != nullptr ? static_cast<uint32_t>((status[j >> 3] >> (7 - (j & 7))) & 1) << 30 : 0;
    const uint32_t start = (channel == 0 || channel == 2) ? 0x8 : 0;
    int k = static_cast<int>(static_cast<unsigned>(state.m_StatusBitIndex) % 192);
    for (int i = 0; i < n;)
    {
        // A run of at most one block keeps k + j at or below 382, inside the doubled table, and
        // means that at most one block start falls in it.
        const int run = std::min(n - i, 192);
        const int32_t* in = samples + i;
        int32_t* out = words + i;
        int j = 0;
#if defined(__SSE2__)
        const __m128i audio = _mm_set1_epi32(0x0FFFFFF0);
        for (; j + 4 <= run; j += 4)
        {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
            __m128i w = _mm_and_si128(_mm_slli_epi32(_mm_srli_epi32(s, 8), 4), audio);
            w = _mm_or_si128(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + k + j)));
            // Folds the word onto itself until bit 0 holds the parity of all 32 bits; the final
            // shift by 31 moves that bit to the top and discards the rest.
            __m128i p = _mm_xor_si128(w, _mm_srli_epi32(w, 16));
            p = _mm_xor_si128(p, _mm_srli_epi32(p, 8));
            p = _mm_xor_si128(p, _mm_srli_epi32(p, 4));
            p = _mm_xor_si128(p, _mm_srli_epi32(p, 2));
            p = _mm_xor_si128(p, _mm_srli_epi32(p, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_or_si128(w, _mm_slli_epi32(p, 31)));
        }
#endif
        // Takes the last one to three samples of a run, or the whole run without SSE2.
        for (; j < run; j++)
        {
            uint32_t w = (((static_cast<uint32_t>(in[j]) >> 8) << 4) & 0x0FFFFFF0u) | bits[k + j];
            w |= static_cast<uint32_t>(__builtin_parity(w)) << 31;
            out[j] = static_cast<int32_t>(w);
        }
        // The block start, outside the parity.
        const int first = (192 - k) % 192;
        // With k = 190 the block starts at sample 2 of the run; a run of two samples or fewer does
        // not reach it, and the next one marks it.
        if (first < run)
            out[first] = static_cast<int32_t>(static_cast<uint32_t>(out[first]) | start);
        k = (k + run) % 192;
        i += run;
    }
    // The place carries over to the next call, so status blocks run on across frame boundaries.
    state.m_StatusBitIndex = k;
}

NURVO_RESULT MxAncBuilder::PreProcessAudio(MxBuildContext& ctx)
{
    // Every group is cleared first because the loop below touches only groups that have usable
    // audio. The packet counter m_Dbn and the status places are left alone since they continue
    // from frame to frame.
    for (MxAudioGroupEmbedState& g : ctx.m_AudioGroups)
    {
        g.m_Active = false;
        // Marks the group as not yet timed, so that its first accepted channel calls NewFrame.
        g.m_SeqNum = -1;
        g.m_SampleRate = 48000;
        g.m_ActiveMask = 0;
        for (MxAudioChannelEmbedState& c : g.m_Channels)
        {
            c.m_pNext = nullptr;
            c.m_NumLeft = 0;
            c.m_Channel.m_NumSamples = 0;
        }
    }
    const MxFramePropsSdi& fp = ctx.m_FrameProps;
    const int perLink = fp.m_AudioProps.m_NumAudioChannels;
    // Each link carries its own range of channels: with 16 per link, link 1 takes channels 16 to
    // 31.
    const int first = ctx.m_LinkIndex * perLink;
    const int end = first + perLink;
    const int n = SeqLength(fp);
    const int64_t frameNo = ctx.m_pFrame != nullptr ? ctx.m_pFrame->m_FrameNo : 0;
    const int fromFrameNo = MxAnc::SeqFromFrameNo(frameNo, n);
    const KyFixedVector<KyMxAudioService> services = *ctx.m_pServices;
    const std::vector<MxDataBufAudio*>& bufs = *ctx.m_pAudioBufs;
    for (const KyMxAudioService& service : services)
    {
        if (!service.m_Valid || service.m_Channels.empty())
            continue;
        for (int ch : service.m_Channels)
        {
            if (ch < 0 || ch >= static_cast<int>(bufs.size()) || ch < first || ch >= end)
                continue;
            MxDataBufAudio* buf = bufs[static_cast<size_t>(ch)];
            if (buf == nullptr || buf->m_pChannel == nullptr || buf->m_pChannel->m_pSamples == nullptr
                || buf->m_OutputMode != 0)
                continue;
            KyMxAudioChannel& record = *buf->m_pChannel;
            // Modes 0 and 2 need the record marked valid; other modes need only samples.
            if (record.m_NumSamples < 1 || !(record.m_Valid || (buf->m_Mode != 0 && buf->m_Mode != 2)))
                continue;
            // Four channels form a group: channel 21 on a link starting at 16 is group 1, channel
            // 1. The slot is taken from the absolute number, which fits the group only while first
            // is a multiple of 4.
            const int gi = (ch - first) / 4, c = ch % 4;
            if (gi >= static_cast<int>(ctx.m_AudioGroups.size()))
                continue;
            MxAudioGroupEmbedState& g = ctx.m_AudioGroups[static_cast<size_t>(gi)];
            g.m_Active = true;
            g.m_ActiveMask |= 1 << c;
            MxAudioChannelEmbedState& state = g.m_Channels[c];
            state.m_pNext = nullptr;
            state.m_NumLeft = 0;
            // Mode 1 samples are embedded as they are, without conversion, so they must already be
            // subframe words.
            if (buf->m_Mode == 1)
                state.Init(record, false);
            else
            {
                // Init has to run first: it provides the buffer and limits m_NumLeft, which is
                // then the number of words converted.
                state.Init(record, true);
                // The parser is shared by all channels, so it must be attached to this channel's
                // status before each conversion.
                m_StatusParser.Attach(record.m_Status);
                ToAes3(record.m_pSamples, state.m_pOwned, state.m_NumLeft, c, state);
            }
            g.m_SampleRate = service.m_SampleRate;
            if (g.m_SeqNum == -1)
            {
                // A service's own frame number counts only within 1 to n; with n = 5, both 0 and 6
                // fall back to the position derived from the frame number.
                const int q = service.m_AudioFrameNo >= 1 && service.m_AudioFrameNo <= n
                    ? service.m_AudioFrameNo : fromFrameNo;
                g.NewFrame(q, fp, gi);
            }
        }
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// SD packets

const uint32_t MxSdAncBuilder::INVALID_SAMPLE[4] = {0x4800000, 0x800002, 0x800004, 0x4800006};

uint32_t MxSdAncBuilder::PcmToAes3(int32_t sample, int channel, MxAudioChannelEmbedState& state)
{
    return ToAes3(sample, channel, state);
}

// Writes nothing for SD and leaves the cursor where it is.
NURVO_RESULT MxSdAncBuilder::EmbedAudioControl(uint16_t*&, uint16_t*, MxBuildContext&)
{
    return NURVO_OK;
}

// Writes one packet with k samples of all four channels, three words per channel and sample. With
// the 7 words around them, k = 4 takes 55 words. If k is out of range or room is short, nothing is
// written or consumed, yet the result is still NURVO_OK.
NURVO_RESULT MxSdAncBuilder::EmbedAudio(uint16_t*& cur, uint16_t* limit, int k,
                                        MxAudioGroupEmbedState& group)
{
    if (k < 1 || k > 4 || !Room(cur, limit, 7 + 12 * k))
        return NURVO_OK;
    *cur++ = 0x000;
    *cur++ = 0x3FF;
    *cur++ = 0x3FF;
    *cur++ = PARITY_TABLE256[group.m_DidInfo.m_Did & 0xFF];
    *cur++ = PARITY_TABLE256[group.m_Dbn];
    // The counter runs from 1 to 255 and then returns to 1, never to 0.
    group.m_Dbn = static_cast<uint8_t>(group.m_Dbn + 1 == 256 ? 1 : group.m_Dbn + 1);
    *cur++ = PARITY_TABLE256[(12 * k) & 0xFC];
    for (int s = 0; s < k; s++)
    {
        // Once a channel carries the block-start bit, the later channels with data in the same
        // sample carry it too; it is cleared for each sample.
        uint32_t z = 0;
        for (int c = 0; c < 4; c++)
        {
            MxAudioChannelEmbedState& ch = group.m_Channels[c];
            uint32_t e;
            if (ch.m_NumLeft > 0 && ch.m_pNext != nullptr)
            {
                const uint32_t w = static_cast<uint32_t>(*ch.m_pNext++);
                ch.m_NumLeft--;
                z |= (w >> 3) & 1;
                // Bit 0 is the block start, bits 1 and 2 the channel, and bits 3 to 25 come from
                // bits 8 to 30 of the word, so the lowest four audio bits are lost. The parity is
                // computed afresh because the layout differs.
                e = (static_cast<uint32_t>(c) << 1) | z | ((w & 0x7FFFFF00u) >> 5);
                e |= static_cast<uint32_t>(__builtin_parity(e & 0x3FFFFFF)) << 26;
            }
            else
                e = INVALID_SAMPLE[c];
            *cur++ = Word9(e);
            *cur++ = Word9(e >> 9);
            *cur++ = Word9(e >> 18);
        }
    }
    *cur++ = 0x0CC;
    // The group moves on by k even if some channels ran out, which keeps all four on one time
    // scale.
    group.m_NumLeft -= k;
    group.m_X += k * group.m_ClocksPerSample;
    return NURVO_OK;
}

NURVO_RESULT MxSdAncBuilder::EmbedAudio(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx)
{
    for (MxAudioGroupEmbedState& g : ctx.m_AudioGroups)
    {
        if (!g.m_Active)
            continue;
        int n = ComputeNumAudioSamplesToInsert(g);
        if (n == 0)
            return NURVO_OK;
        while (n > 0)
        {
            // Seven samples due become one packet of 4 and one of 3.
            const int k = std::min(n, 4);
            if (!Room(cur, limit, 7 + 12 * k))
                return NURVO_OK;   // the rest stays due for the next lines
            EmbedAudio(cur, limit, k, g);
            n -= k;
        }
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// HD packets

uint32_t MxHdAncBuilder::PcmToAes3(int32_t sample, int channel, MxAudioChannelEmbedState& state)
{
    return ToAes3(sample, channel, state);
}

// Writes one sample of all four channels as 31 words: 8 leading words, 16 of audio, 6 of ECC and a
// closing one. Without room, the group's counters and the cursor stay unchanged.
NURVO_RESULT MxHdAncBuilder::EmbedAudio(uint16_t*& cur, uint16_t* limit, int,
                                        MxAudioGroupEmbedState& group)
{
    if (!Room(cur, limit, 31))
        return NURVO_OK;
    // Written through a local cursor; the ECC takes each word as it goes out.
    uint16_t* w = cur;
    // The ECC starts afresh for each packet and covers the first 24 words, from 0x000 to the last
    // audio word.
    m_Bch.Reset();
    auto put = [&w, this](uint16_t word) {
        *w++ = word;
        m_Bch.Add(word);
    };
    put(0x000);
    put(0x3FF);
    put(0x3FF);
    put(PARITY_TABLE256[group.m_DidInfo.m_Did & 0xFF]);
    put(PARITY_TABLE256[group.m_Dbn]);
    group.m_Dbn = static_cast<uint8_t>(group.m_Dbn + 1 == 256 ? 1 : group.m_Dbn + 1);
    put(0x218);
    const int cpl = std::max(group.m_ClocksPerLine, 1);
    const int r = static_cast<int>(group.m_X + 0.5);
    // Position of the sample within its line, kept non-negative: -3 with 2200 clocks per line
    // gives 2197.
    const int g = ((r % cpl) + cpl) % cpl;
    put(PARITY_TABLE256[g & 0xFF]);
    // Bits 8 to 11 of the position go to the low four bits and bit 12 to 0x20, so 0x1234 gives
    // 0x34 and then 0x22. The 0x10 flag says that the sample belongs before the start of the
    // current line and is sent late.
    put(PARITY_TABLE256[((g >> 8) & 0xF) | ((g & 0x1000) ? 0x20 : 0)
                        | (group.m_LineEndClock - group.m_ClocksPerLine > r ? 0x10 : 0)]);
    for (int c = 0; c < 4; c++)
    {
        MxAudioChannelEmbedState& ch = group.m_Channels[c];
        if (ch.m_NumLeft > 0 && ch.m_pNext != nullptr)
        {
            const uint32_t s = static_cast<uint32_t>(*ch.m_pNext++);
            ch.m_NumLeft--;
            // All 32 bits go out, lowest byte first: 0x01234560 is sent as 0x60, 0x45, 0x23, 0x01,
            // each through the parity table.
            put(PARITY_TABLE256[s & 0xFF]);
            put(PARITY_TABLE256[(s >> 8) & 0xFF]);
            put(PARITY_TABLE256[(s >> 16) & 0xFF]);
            put(PARITY_TABLE256[s >> 24]);
        }
        else
        {
            // A channel without samples still fills its four words, which keeps the packet length
            // fixed, and they count in the ECC.
            put(0x200);
            put(0x200);
            put(0x200);
            put(0x290);
        }
    }
    // Written past put, since the ECC must not take in its own bytes.
    for (int i = 0; i < 6; i++)
        *w++ = PARITY_TABLE256[m_Bch.Byte(i)];
    *w++ = 0x0CC;
    cur = w;
    group.m_NumDue--;
    group.m_NumLeft--;
    group.m_X += group.m_ClocksPerSample;
    return NURVO_OK;
}

NURVO_RESULT MxHdAncBuilder::EmbedAudio(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx)
{
    // Due counts are settled for all groups before any packet is written, because each packet
    // moves its group's m_X and m_NumLeft.
    for (MxAudioGroupEmbedState& g : ctx.m_AudioGroups)
        g.m_NumDue = g.m_Active ? ComputeNumAudioSamplesToInsert(g) : 0;
    const bool levelB = ctx.m_FrameProps.Is3gLevelB();
    const int groups = static_cast<int>(ctx.m_AudioGroups.size());
    // Groups take turns, one packet per pass: with 2 and 1 due, the order is group 0, group 1,
    // group 0. Each packet lowers a due count, so a pass that writes nothing must come and ends
    // the loop.
    bool wrote = true;
    while (wrote)
    {
        wrote = false;
        for (int i = 0; i < groups; i++)
        {
            MxAudioGroupEmbedState& g = ctx.m_AudioGroups[static_cast<size_t>(i)];
            if (g.m_NumDue <= 0)
                continue;
            // On level B the first four groups go only into stream 1 and the others only into
            // stream 4.
            if (levelB && ctx.m_CurStream != (i < 4 ? 1 : 4))
                continue;
            // The due count uses the exact position, but the packet carries the rounded one. A
            // sample at 2199.6 with the line end at 2200 rounds to 2200 and is left for the next
            // line.
            if (static_cast<int>(g.m_X + 0.5) >= g.m_LineEndClock)
                continue;
            if (!Room(cur, limit, 31))
                return NURVO_OK;   // the rest stays due for the next lines
            EmbedAudio(cur, limit, 1, g);
            wrote = true;
        }
    }
    return NURVO_OK;
}

// Writes one 18-word packet per active group and only reads the group state, so it does not
// disturb the sample timing.
NURVO_RESULT MxHdAncBuilder::EmbedAudioControl(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx)
{
    const bool levelB = ctx.m_FrameProps.Is3gLevelB();
    const int groups = static_cast<int>(ctx.m_AudioGroups.size());
    for (int i = 0; i < groups; i++)
    {
        const MxAudioGroupEmbedState& g = ctx.m_AudioGroups[static_cast<size_t>(i)];
        if (!g.m_Active)
            continue;
        if (levelB && ctx.m_CurStream != (i < 4 ? 2 : 8))
            continue;
        if (!Room(cur, limit, 18))
            return NURVO_OK;
        const int q = g.m_SeqNum;
        // Stays in use for 48000 and for any rate not listed below.
        int rate = 0x200;
        switch (g.m_SampleRate)
        {
        case 44100: rate = 0x202; break;
        case 32000: rate = 0x204; break;
        case 96000: rate = 0x208; break;
        default: break;
        }
        // Bit 9 of the frame number word is the inverse of bit 8: 3 gives 0x203, 256 gives 0x100.
        // The mask has one bit per active channel, so channels 0 and 1 alone give 0x3 before the
        // parity lookup.
        const uint16_t words[18] = {
            0x000, 0x3FF, 0x3FF, PARITY_TABLE256[g.m_CtrlDidInfo.m_Did & 0xFF], 0x200, 0x10B,
            static_cast<uint16_t>((q & 0x1FF) | (q <= 255 ? 0x200 : 0)), static_cast<uint16_t>(rate),
            PARITY_TABLE256[g.m_ActiveMask & 0xFF], 0x200, 0x200, 0x200, 0x200, 0x200, 0x200,
            0x200, 0x200, 0x0CC};
        cur = std::copy(words, words + 18, cur);
    }
    return NURVO_OK;
}
