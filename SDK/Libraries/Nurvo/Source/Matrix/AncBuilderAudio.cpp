// Audio embedding of the HANC builders: ST 272 audio data packets in SD,
// ST 299-1 audio data packets with ECC words and audio control packets in HD.
#include "Matrix/AncBuilder.h"

#include "Matrix/HdSdiUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// The last byte covers the first 23, so changing one of them means replacing byte 23 as well.
// StatusBit sends each byte from its top bit, so 0x81 goes out as 1,0,0,0,0,0,0,1 over eight
// sample periods.
const uint8_t AncBuilder::SD_AUDIO_STATUS_WORD[24] = {0x81, 0x00, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0x75};
const uint8_t AncBuilder::HD_AUDIO_STATUS_WORD[24] = {0x81, 0x00, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0x83};

namespace {

// Each fold XORs the upper half of the remaining bits onto the lower one until bit 0 holds the XOR
// of all 32; the result is 1 for an odd number of set bits, as for 0x7.
int Parity(uint32_t v)
{
    v ^= v >> 16;
    v ^= v >> 8;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return static_cast<int>(v & 1);
}

// Bit n of a channel-status block, most significant bit of each byte first.
int StatusBit(const uint8_t* block, int n)
{
    return (block[n / 8] >> (7 - n % 8)) & 1;
}

// Bit 9 = NOT bit 8.
uint16_t Word9(unsigned w)
{
    w &= 0x1FF;
    // 0x005 becomes 0x205, while 0x105 stays 0x105.
    return static_cast<uint16_t>(w | ((~w & 0x100) << 1));
}

} // namespace

// The fill value 0x200 is a zero byte with its parity bits, so unused words are valid as they are.
// The two meaningful words are written after the fill, which would otherwise wipe them.
void AncBuilder::ControlPacket(AncPacket& packet, int did, int words, int maskWord, int mask, int seqPos)
{
    packet.Create(words);
    packet.m_Did = did;
    packet.m_SdidOrDbn = 0;
    for (int i = 0; i < words; i++)
        packet.m_pUserWords[i] = 0x200;
    packet.m_pUserWords[0] = Par(seqPos);
    packet.m_pUserWords[maskWord] = Par(mask & 0xF);
    packet.m_NumUserWords = words;
}

// Derives the per-line rates from the audio frame sequence. With frames of 1602, 1601, 1602, 1601
// and 1602 samples on 1125 lines, the average is 1601.6, m_SamplesPerLine about 1.4236 and
// m_FirstFrameOffset 0.4.
void AncBuilder::AudioEmbedState::Init(const MxFramePropsSdi& props)
{
    m_SeqSamples.clear();
    m_SeqMaxPerLine.clear();
    for (const auto& f : props.m_AudioProps.m_FrameSeq)
    {
        m_SeqSamples.push_back(f.m_NumSamples);
        m_SeqMaxPerLine.push_back(f.m_MaxSamplesPerLine);
    }
    double sum = 0;
    for (int s : m_SeqSamples)
        sum += s;
    const double average = m_SeqSamples.empty() ? 0 : sum / static_cast<double>(m_SeqSamples.size());
    const int lines = props.NumLines();
    m_SamplesPerLine = lines > 0 ? average / lines : 1.0;
    m_Due = 0;
    m_Phase = 0;
    const KyFraction incr = props.AudioClockPhaseIncr();
    m_PhaseIncr = incr.m_Den != 0 ? static_cast<double>(incr.m_Num) / static_cast<double>(incr.m_Den) : 0;
    m_ClocksPerLine = props.LineNumSymbols() / 2;
    // HdAncBuilder::EmbedAudio takes a remainder by this value, so it must not be zero.
    if (m_ClocksPerLine <= 0)
        m_ClocksPerLine = 1;
    m_FirstFrameOffset = m_SeqSamples.empty() ? 0 : m_SeqSamples[0] - average;
}

// Timing is worked out from the frame number and not carried over from the frame built before.
// m_Dbn and m_StatusPos do run on across frames. The sample and status pointers are borrowed, so
// the store must outlive the embedding of this frame.
void AncBuilder::AudioEmbedState::NewFrame(int64_t frame, const MxFramePropsSdi& props,
                                           const IAncCache::AudioCache& store)
{
    m_Remaining = store.m_NumSamples;
    m_ChannelMask = store.m_ChannelMask;
    m_Channels = HdSdiUtil::CountNumAudioChannel(m_ChannelMask);
    if (m_Remaining != 0)
    {
        m_pData = store.m_pSamples.get();
        m_Format = store.m_Format;
        m_BytesPerSample = store.m_Format == 0 ? 2 : store.m_Format == 1 ? 3 : 4;
    }
    else
        m_pData = nullptr;
    for (int c = 0; c < 4; c++)
        m_pStatus[c] = store.m_ChanStatus[c];
    const int entries = static_cast<int>(m_SeqSamples.size());
    if (entries == 0)
    {
        m_SeqPos = 0;
        return;
    }
    // Negating in unsigned arithmetic keeps the most negative frame number from overflowing.
    const uint64_t absFrame = frame < 0 ? 0 - static_cast<uint64_t>(frame) : static_cast<uint64_t>(frame);
    const int pos = static_cast<int>(absFrame % static_cast<uint64_t>(entries));
    // Counted from 1; 0 stands for an empty sequence, for which ComputeNumAudioSamplesToInsert
    // returns 0.
    m_SeqPos = pos + 1;
    double before = 0;
    for (int i = 0; i < pos; i++)
        before += m_SeqSamples[i];
    const int lines = props.NumLines();
    // Samples owed at the start of this frame: the ideal running total less what earlier frames of
    // the sequence carried. In the 1602, 1601, ... sequence, position 2 gives 0.4 + 3203.2 - 3203
    // = 0.6, and 0.6 + 1601.6 lets the frame take its 1602 samples.
    m_Due = m_FirstFrameOffset + (static_cast<double>(pos) * lines) * m_SamplesPerLine - before;
    m_Phase = (before + (m_SamplesPerLine > 0 ? m_FirstFrameOffset / m_SamplesPerLine : 0)) * m_PhaseIncr;
    m_LineStartClock = static_cast<double>(pos) * lines * m_ClocksPerLine;
}

void AncBuilder::AudioEmbedState::Clear()
{
    m_pData = nullptr;
    m_Remaining = 0;
    m_Dbn = 1;
    m_Channels = 0;
}

// Reads little-endian samples: 16-bit 0x1234 gives 0x123400, and 32-bit 0x12345678 loses its low
// byte and gives 0x123456. There is no end check here; the caller's count has to stay within
// m_Remaining.
uint32_t AncBuilder::AudioEmbedState::NextSample()
{
    const uint8_t* d = m_pData;
    m_pData += m_BytesPerSample;
    const uint32_t low = d[0] | static_cast<uint32_t>(d[1]) << 8;
    if (m_BytesPerSample == 2)
        return low << 8;
    const uint32_t v24 = low | static_cast<uint32_t>(d[2]) << 16;
    return m_BytesPerSample == 4 ? (v24 >> 8) | static_cast<uint32_t>(d[3]) << 16 : v24;
}

int AncBuilder::ComputeMaxNumAudioSamplesPerLine()
{
    const MxFramePropsSdi& p = *m_pProps;
    if (p.m_Fps.m_Num <= 0 || p.m_Fps.m_Den <= 0)
        return 0;
    // At 30000/1001 frames per second this is 1601.6 rounded to 1602. Spread over 1123 usable
    // lines, the integer division gives 1, and the added 1 makes room for the remainder.
    const int perFrame = static_cast<int>(48000.0 * p.m_Fps.m_Den / p.m_Fps.m_Num + 0.5);
    const int lines = p.NumLines() - p.NumSwitchingLines();
    return lines > 0 ? perFrame / lines + 1 : 0;
}

int AncBuilder::ComputeNumAudioSamplesToInsert(const AudioEmbedState& st)
{
    if (st.m_Channels <= 0 || st.m_SeqMaxPerLine.empty() || st.m_SeqPos < 1)
        return 0;
    // The small margin keeps a sum such as 1.9999999 from being cut to 1 by rounding error. The
    // count is then limited by the whole sample periods left, since m_Remaining counts samples of
    // all channels, and by the sequence's maximum per line.
    int n = static_cast<int>(std::floor(st.m_Due + 1e-6));
    n = std::min(n, st.m_Remaining / st.m_Channels);
    const int entries = static_cast<int>(st.m_SeqMaxPerLine.size());
    n = std::min(n, st.m_SeqMaxPerLine[(st.m_SeqPos - 1) % entries]);
    return std::max(n, 0);
}

// Has to run once per line in line order, because the due count and line clock advance even on
// lines that carry no audio.
NURVO_RESULT AncBuilder::EmbedLineAudio(int line, Out& out)
{
    const bool afterSwitch = m_pProps->IsSwitchingLine(line - 1);
    const bool hd = m_pProps->IsHd();
    for (int g = 0; g < 4; g++)
    {
        AudioEmbedState& st = m_Audio[g];
        // Added before the skip below, so samples held back on the line after a switching line
        // stay due and go out on the following lines.
        st.m_Due += st.m_SamplesPerLine;
        if (st.m_Remaining <= 0 || afterSwitch)
            continue;
        const int n = ComputeNumAudioSamplesToInsert(st);
        if (n == 0)
            continue;
        const NURVO_RESULT res =
            EmbedAudio(out, hd ? AncCode::HD_AUDIO_DID[g] : AncCode::SD_AUDIO_DID[g], st, n);
        if (res != NURVO_OK)
            return res;
    }
    // Moved on after embedding, so that EmbedAudio sees the start clock of the line being built.
    for (AudioEmbedState& st : m_Audio)
        st.m_LineStartClock += st.m_ClocksPerLine;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------

NURVO_RESULT SdAncBuilder::EmbedAudio(Out& out, int did, AudioEmbedState& st, int n)
{
    int left = n;
    while (left > 0)
    {
        // A packet holds up to four sample periods of 4 channels x 3 words, so six periods become
        // packets of 48 and 24 user words.
        const int periods = std::min(left, 4);
        const int dc = 12 * periods;
        if (out.Free() < dc + 7)
            return NURVO_E_INTERNAL;
        out.Put(0x000);
        out.Put(0x3FF);
        out.Put(0x3FF);
        m_Checksum.Start();
        for (uint16_t w : {Par(did), Par(st.m_Dbn), Par(dc)})
        {
            out.Put(w);
            m_Checksum.Add(w);
        }
        st.NextDbn();
        for (int p = 0; p < periods; p++)
            for (int c = 0; c < 4; c++)
            {
                const bool present = (st.m_ChannelMask & (1 << c)) != 0;
                // An absent channel still fills its three words, but takes no sample, because the
                // data holds the present channels alone.
                const uint32_t v = present ? st.NextSample() : 0;
                const int pos = st.m_StatusPos[c];
                const unsigned z = (pos == 0 && (c == 0 || c == 2)) ? 1 : 0;
                const unsigned cbit = static_cast<unsigned>(StatusBit(SD_AUDIO_STATUS_WORD, pos));
                // The upper 20 of the 24 bits are sent: bits 4-9 in the first word, 10-18 in the
                // second and 19-23 in the third.
                const unsigned w1 = z | (static_cast<unsigned>(c) << 1) | (((v >> 4) & 0x3F) << 3);
                const unsigned w2 = (v >> 10) & 0x1FF;
                unsigned w3 = ((v >> 19) & 0x1F) | (present ? 0 : 0x20) | (cbit << 7);
                // Bit 8 of the third word makes the number of ones even over the three 9-bit
                // words. It must be set before Word9 derives bit 9 from it.
                const int parity = Parity(w1 & 0x1FF) ^ Parity(w2 & 0x1FF) ^ Parity(w3 & 0xFF);
                w3 |= static_cast<unsigned>(parity) << 8;
                for (unsigned w : {w1, w2, w3})
                {
                    const uint16_t word = Word9(w);
                    out.Put(word);
                    m_Checksum.Add(word);
                }
                st.m_StatusPos[c] = (pos + 1) % 192;
            }
        out.Put(m_Checksum.Word());
        left -= periods;
    }
    st.m_Remaining -= n * st.m_Channels;
    st.m_Due -= n;
    return NURVO_OK;
}

void SdAncBuilder::CreateAudioControlPacket(AncPacket& packet, int group, int mask, int seqPos)
{
    ControlPacket(packet, AncCode::SD_CONTROL_DID[group & 3], 18, 3, mask, seqPos);
}

//-----------------------------------------------------------------------------

NURVO_RESULT HdAncBuilder::EmbedAudio(Out& out, int did, AudioEmbedState& st, int n)
{
    // A packet is 31 words: 3 of ADF, DID, DBN, DC, 24 user words and the checksum. Room for all n
    // is checked first, so a failure writes nothing and consumes no samples.
    if (out.Free() < 31 * n)
        return NURVO_E_INTERNAL;
    const long long clocksPerLine = static_cast<long long>(st.m_ClocksPerLine);
    for (int p = 0; p < n; p++)
    {
        uint16_t w[31];
        w[0] = 0x000;
        w[1] = 0x3FF;
        w[2] = 0x3FF;
        w[3] = Par(did);
        w[4] = Par(st.m_Dbn);
        st.NextDbn();
        w[5] = Par(24);
        const long long k = static_cast<long long>(st.m_Phase + 0.5) % clocksPerLine;
        // Set when the sample's clock lies before the start of the previous line, that is, when
        // its packet goes out more than one line late.
        const int mpf = st.m_LineStartClock - st.m_ClocksPerLine > st.m_Phase + 1e-6 ? 1 : 0;
        w[6] = Par(static_cast<int>(k & 0xFF));
        // The clock has 13 bits, and bit 12 sits apart in bit 5. For k = 4200 (0x1068) the words
        // carry 0x68 and 0x20, plus 0x10 if mpf is set.
        w[7] = Par(static_cast<int>(((k >> 8) & 0xF) | (mpf << 4) | (((k >> 12) & 1) << 5)));
        st.m_Phase += st.m_PhaseIncr;
        for (int c = 0; c < 4; c++)
        {
            uint16_t* cw = &w[8 + 4 * c];
            if (!(st.m_ChannelMask & (1 << c)))
            {
                cw[0] = cw[1] = cw[2] = 0x200;
                // 0x90 sets bits 28 and 31 of the 32-bit subframe: the validity flag and the
                // parity bit that evens it out.
                cw[3] = 0x290;
                continue;
            }
            const uint32_t v = st.NextSample();
            const int pos = st.m_StatusPos[c];
            uint32_t f = (v << 4) | ((pos == 0 && (c == 0 || c == 2)) ? 0x8u : 0u)
                | (static_cast<uint32_t>(StatusBit(HD_AUDIO_STATUS_WORD, pos)) << 30);
            // The shift leaves out the low four bits, so the block-start flag in bit 3 does not
            // count towards the parity.
            f |= static_cast<uint32_t>(Parity(f >> 4)) << 31;
            for (int b = 0; b < 4; b++)
                cw[b] = Par(static_cast<int>((f >> (8 * b)) & 0xFF));
            st.m_StatusPos[c] = (pos + 1) % 192;
        }
        BchEncoder ecc;
        // The error-correction words cover the packet from its ADF on, whereas the checksum below
        // starts at the DID and includes the ECC words. They must therefore be filled in first.
        for (int i = 0; i < 24; i++)
            ecc.Add(w[i]);
        for (int i = 0; i < 6; i++)
            w[24 + i] = Par(ecc.Byte(i));
        m_Checksum.Start();
        for (int i = 3; i < 30; i++)
            m_Checksum.Add(w[i]);
        w[30] = m_Checksum.Word();
        for (uint16_t word : w)
            out.Put(word);
        st.m_Due -= 1;
    }
    st.m_Remaining -= n * st.m_Channels;
    return NURVO_OK;
}

void HdAncBuilder::CreateAudioControlPacket(AncPacket& packet, int group, int mask, int seqPos)
{
    ControlPacket(packet, AncCode::HD_CONTROL_DID[group & 3], 11, 2, mask, seqPos);
}
