// Audio of a matrix frame: interleaved sample exchange and AES3 channel
// status.
#include "Nurvo.h"

#include "Matrix/MxUtility.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Byte 1 channel-mode bits of service types 0 to 4.
const unsigned char ChannelModeBits[5] = {0x00, 0x20, 0x10, 0x40, 0x40};

// The upper bytes of a left-aligned 32-bit sample, little-endian.
template <int Bytes>
inline void PutSample(unsigned char* dst, int sample)
{
    // For Bytes = 2 the shifts are 16 and 24, so 0x12345678 is stored as 34 12 and its two low
    // bytes are dropped without rounding. The unsigned copy keeps the right shift free of sign
    // extension.
    const uint32_t v = static_cast<uint32_t>(sample);
    for (int b = 0; b < Bytes; b++)
        dst[b] = static_cast<unsigned char>(v >> (8 * (4 - Bytes + b)));
}

// The inverse of PutSample: the bytes land at the top of the word and the low bytes stay zero, so
// 34 12 becomes 0x12340000. It reads exactly Bytes bytes, which makes it the form to use for the
// last sample of a buffer.
template <int Bytes>
inline int GetSample(const unsigned char* src)
{
    uint32_t v = 0;
    for (int b = 0; b < Bytes; b++)
        v |= static_cast<uint32_t>(src[b]) << (8 * (4 - Bytes + b));
    return static_cast<int>(v);
}

// A sample followed by at least 4 - Bytes more bytes of the buffer: one
// 32-bit access (the store's extra bytes belong to the sample written next).
template <int Bytes>
inline int GetSampleWide(const unsigned char* src)
{
    uint32_t v;
    // memcpy because src need not be aligned to four bytes. The word is taken in host order, so
    // this matches GetSample on a little-endian host only.
    std::memcpy(&v, src, 4);
    // The left shift pushes the bytes of the following sample out at the top: 34 12 CD AB loads as
    // 0xABCD1234 and becomes 0x12340000 for Bytes = 2.
    return static_cast<int>(v << (8 * (4 - Bytes)));
}

template <int Bytes>
inline void PutSampleWide(unsigned char* dst, int sample)
{
    // The shift leaves zeros in the upper 4 - Bytes bytes, and the store puts them over the start
    // of the next slot. Samples must therefore be written in ascending order, or a finished
    // neighbour would be cleared.
    const uint32_t v = static_cast<uint32_t>(sample) >> (8 * (4 - Bytes));
    std::memcpy(dst, &v, 4);
}

// Per-channel pointers of a service, on the stack for the usual counts.
template <typename T>
class ChannelArray
{
public:
    // The vector stays empty up to Local elements, so no heap allocation happens then. Both stores
    // are value-initialized, so the elements start as null or zero.
    explicit ChannelArray(int n) : m_Heap(n > Local ? static_cast<size_t>(n) : 0)
    {
        // m_pData can point into the object itself. A member-wise copy would still point at the
        // source's m_Local, so an instance is used in place and handed on through data().
        m_pData = n > Local ? m_Heap.data() : m_Local;
    }
    T& operator[](int k) { return m_pData[k]; }
    T* data() { return m_pData; }

private:
    static constexpr int Local = 64;
    T m_Local[Local] = {};
    std::vector<T> m_Heap;
    T* m_pData;
};

// n interleaved channels of count sample times into their sample memory,
// time by time, so that the buffer is read in order.
template <int Bytes>
void Deinterleave(const unsigned char* src, int count, int* const* dst, int n)
{
    // Computed in 64 bits because count times n can exceed an int. It serves to recognize the very
    // last sample, which has no bytes after it for a four-byte load.
    const int64_t total = static_cast<int64_t>(count) * n;
    int64_t i = 0;
    for (int j = 0; j < count; j++)
        for (int k = 0; k < n; k++, i++, src += Bytes)
            dst[k][j] = i + 1 < total ? GetSampleWide<Bytes>(src) : GetSample<Bytes>(src);
}

// The channels' samples (have[k] of them, zeros after) interleaved for
// count sample times, in buffer order.
template <int Bytes>
void Interleave(const int* const* src, const int* have, int count, int n, unsigned char* dst)
{
    // As in Deinterleave, the total marks the last sample, whose four-byte store would run past
    // the end of dst when Bytes is 2 or 3.
    const int64_t total = static_cast<int64_t>(count) * n;
    int64_t i = 0;
    for (int j = 0; j < count; j++)
        for (int k = 0; k < n; k++, i++, dst += Bytes)
        {
            // src[k] is not touched once j reaches have[k], so a channel with have[k] == 0 may
            // have a null pointer and comes out as silence.
            const int v = j < have[k] ? src[k][j] : 0;
            if (i + 1 < total)
                PutSampleWide<Bytes>(dst, v);
            else
                PutSample<Bytes>(dst, v);
        }
}

} // namespace

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// KyMxAudioChannelStatus

NURVO_RESULT KyMxAudioChannelStatus::GetPcmAudio(bool& pcm) const
{
    // m_Valid is set at the end of InitChannelStatus. Until then the getters refuse and leave
    // their output arguments unchanged.
    if (!m_Valid)
        return NURVO_E_NOT_INITIALIZED;
    // The status bytes hold the first AES3 bit in the top position, so mask 0x40 is bit 1 of byte
    // 0; set means non-PCM.
    pcm = (m_Data[0] & 0x40) == 0;
    return NURVO_OK;
}

// Changes the one bit only. The CRC in byte 23 is not recomputed here, which is why
// InitChannelStatus calls this setter before it computes the CRC.
NURVO_RESULT KyMxAudioChannelStatus::SetPcmAudio(bool pcm)
{
    if (pcm)
        m_Data[0] &= static_cast<unsigned char>(~0x40);
    else
        m_Data[0] |= 0x40;
    return NURVO_OK;
}

NURVO_RESULT KyMxAudioChannelStatus::GetSampleRate(int& rate) const
{
    if (!m_Valid)
        return NURVO_E_NOT_INITIALIZED;
    // The two low bits hold one of three basic rates. Zero means that byte 0 gives no rate, and
    // the extended code in byte 4 decides.
    switch (m_Data[0] & 0x03)
    {
    case 1: rate = 48000; break;
    case 2: rate = 44100; break;
    case 3: rate = 32000; break;
    default:
    {
        // Given by AES3 bits 3-6 of byte 4; -1 for the user-defined code.
        static const int Byte4Rates[16] = {48000, 48000, 48000,  48000,  96000,  88200, 48000, 48000,
                                           24000, 22050, 48000, 48000, 192000, 176400, 48000, -1};
        // Example: byte 4 = 0x08 gives index 4 and 96000. Codes without a rate of their own fall
        // back to 48000, while index 15 yields -1 together with NURVO_OK, so callers must check
        // the value too.
        rate = Byte4Rates[(m_Data[4] >> 1) & 15];
        break;
    }
    }
    return NURVO_OK;
}

NURVO_RESULT KyMxAudioChannelStatus::SetSampleRate(int)
{
    return NURVO_E_NOT_IMPLEMENTED;
}

NURVO_RESULT KyMxAudioChannelStatus::GetPcmNumBits(int& numBits, int& auxBits) const
{
    if (!m_Valid)
        return NURVO_E_NOT_INITIALIZED;
    // The top three bits tell whether the word may use 24 bits or 20. The same length code d means
    // four bits less in the 20-bit range.
    const bool max24 = (m_Data[2] & 0xE0) == 0x20;
    const int d = (m_Data[2] >> 2) & 0x07;
    static const int Max24[6] = {0, 23, 22, 21, 20, 24};
    // Codes 0, 6 and 7 state no length and are read as 20 bits. Example: 0x24 has the 24-bit range
    // and d = 1, giving 23 bits; 0x04 has d = 1 in the 20-bit range, giving 19.
    if (d >= 1 && d <= 5)
        numBits = max24 ? Max24[d] : Max24[d] - 4;
    else
        numBits = 20;
    // Four aux bits are reported only if the 24-bit range is declared and the audio word leaves
    // them free, as for 0x30: 20 audio bits and 4 aux bits.
    auxBits = (max24 && numBits <= 20) ? 4 : 0;
    return NURVO_OK;
}

NURVO_RESULT KyMxAudioChannelStatus::SetPcmNumBits(int numBits, int auxBits)
{
    if (numBits < 16 || numBits + auxBits > 24 || (auxBits != 0 && auxBits != 4))
        return NURVO_E_INVALID_ARG;
    // The 24-bit range codes 20 to 24 bits only: a shorter word with the aux
    // bits in use has no code.
    if (auxBits == 4 && numBits < 20)
        return NURVO_E_INVALID_ARG;
    int maximum = 20;
    // Clears the range and the length code but keeps the two low bits of the byte, which this
    // setter does not handle.
    m_Data[2] &= 0x03;
    if (auxBits == 4 || numBits > 20)
    {
        m_Data[2] |= 0x20;
        maximum = 24;
    }
    // A full-length word has code 5; otherwise the code is the distance from the maximum. So 24
    // bits give 0x34, 23 give 0x24, 20 with aux give 0x30, and 16 give 0x10.
    const int d = numBits == maximum ? 5 : std::min(maximum - numBits, 4);
    m_Data[2] |= static_cast<unsigned char>(d << 2);
    return NURVO_OK;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// KyMxAudioData

NURVO_RESULT KyMxAudioData::CheckService(int service, bool bufMissing, int numSamples,
                                         int bitsPerSample) const
{
    if (service < 0 || service >= static_cast<int>(m_Services.size()) || !m_Services[service].m_Valid)
        return NURVO_E_INVALID_ARG;
    // A missing buffer is a size query and must come with a count of zero or less; a real buffer
    // needs a positive count.
    if ((bufMissing && numSamples > 0) || (!bufMissing && numSamples < 1))
        return NURVO_E_INVALID_BUF;
    if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
        return NURVO_E_INVALID_SIZE;
    // The channel indices are checked here once, so that AddAudio and GetAudio can index
    // m_Channels with them directly.
    for (int ch : m_Services[service].m_Channels)
        if (ch < 0 || ch >= static_cast<int>(m_Channels.size()))
            return NURVO_E_INVALID_CHANNEL;
    return NURVO_OK;
}

// Splits an interleaved buffer over the sample memories of the service's channels. numSamples
// counts samples over all channels: on entry what buf holds, on return what was taken, or what is
// needed for a query or a short buffer.
NURVO_RESULT KyMxAudioData::AddAudio(int service, const unsigned char* buf, int& numSamples,
                                     int bitsPerSample)
{
    NURVO_RESULT r = CheckService(service, buf == nullptr, numSamples, bitsPerSample);
    if (r != NURVO_OK)
        return r;
    const std::vector<int>& chans = m_Services[service].m_Channels;
    // The sum is kept in 64 bits, and a negative expected count adds nothing.
    long long needed = 0;
    for (int ch : chans)
        needed += std::max(0, m_Channels[ch].m_NumSamplesExpected);
    if (buf == nullptr)
    {
        numSamples = static_cast<int>(needed);
        return NURVO_OK;
    }
    if (numSamples < needed)
    {
        numSamples = static_cast<int>(needed);
        return NURVO_E_BUF_TOO_SMALL;
    }
    const int n = static_cast<int>(chans.size());
    // Also keeps the division below from dividing by zero.
    if (n == 0)
    {
        numSamples = 0;
        return NURVO_OK;
    }
    // Every channel takes the same count, bounded by the smallest memory.
    int d = numSamples / n;
    // Example: 3204 samples for two channels give d = 1602; if one memory holds 1600, both take
    // 1600 and numSamples returns 3200. This loop finishes before any channel is modified, so a
    // missing memory leaves all counts as they were.
    for (int ch : chans)
    {
        const KyMxAudioChannel& c = m_Channels[ch];
        if (c.m_pSamples == nullptr)
            return NURVO_E_INVALID_BUF;
        d = std::min(d, c.m_MaxNumSamples);
    }
    ChannelArray<int*> dst(n);
    for (int k = 0; k < n; k++)
    {
        KyMxAudioChannel& c = m_Channels[chans[k]];
        dst[k] = c.m_pSamples;
        c.m_NumSamples = d;
    }
    if (bitsPerSample == 16)
        Deinterleave<2>(buf, d, dst.data(), n);
    else if (bitsPerSample == 24)
        Deinterleave<3>(buf, d, dst.data(), n);
    else
        Deinterleave<4>(buf, d, dst.data(), n);
    numSamples = d * n;
    return NURVO_OK;
}

// The counterpart of AddAudio, with the same query and short-buffer protocol. The longest valid
// channel sets the length, and shorter or invalid channels keep their slot and are filled with
// zeros.
NURVO_RESULT KyMxAudioData::GetAudio(int service, unsigned char* buf, int& numSamples,
                                     int bitsPerSample) const
{
    NURVO_RESULT r = CheckService(service, buf == nullptr, numSamples, bitsPerSample);
    if (r != NURVO_OK)
        return r;
    const std::vector<int>& chans = m_Services[service].m_Channels;
    const int n = static_cast<int>(chans.size());
    int longest = 0;
    for (int ch : chans)
    {
        const KyMxAudioChannel& c = m_Channels[ch];
        if (c.m_Valid && c.m_pSamples != nullptr)
            longest = std::max(longest, std::min(c.m_NumSamples, c.m_MaxNumSamples));
    }
    // Example: channels with 1602 and 1600 samples need 2 * 1602 = 3204, and the second one ends
    // with two zeros.
    const long long needed = static_cast<long long>(n) * longest;
    if (buf == nullptr)
    {
        numSamples = static_cast<int>(needed);
        return NURVO_OK;
    }
    if (numSamples < needed)
    {
        numSamples = static_cast<int>(needed);
        return NURVO_E_BUF_TOO_SMALL;
    }
    ChannelArray<const int*> src(n);
    ChannelArray<int> have(n);
    for (int k = 0; k < n; k++)
    {
        const KyMxAudioChannel& c = m_Channels[chans[k]];
        src[k] = c.m_pSamples;
        // The count is limited by the channel's memory as well, so a stored count larger than the
        // memory can't cause reads beyond it; a negative one becomes zero.
        have[k] = (c.m_Valid && c.m_pSamples != nullptr)
                      ? std::max(0, std::min({c.m_NumSamples, c.m_MaxNumSamples, longest}))
                      : 0;
    }
    if (bitsPerSample == 16)
        Interleave<2>(src.data(), have.data(), longest, n, buf);
    else if (bitsPerSample == 24)
        Interleave<3>(src.data(), have.data(), longest, n, buf);
    else
        Interleave<4>(src.data(), have.data(), longest, n, buf);
    numSamples = static_cast<int>(needed);
    return NURVO_OK;
}

NURVO_RESULT KyMxAudioData::InitChannelStatus(int service)
{
    if (service < 0 || service >= static_cast<int>(m_Services.size()) || !m_Services[service].m_Valid)
        return NURVO_E_INVALID_ARG;
    const KyMxAudioService& s = m_Services[service];
    for (int ch : s.m_Channels)
    {
        if (ch < 0 || ch >= static_cast<int>(m_Channels.size()))
            return NURVO_E_INVALID_CHANNEL;
        KyMxAudioChannelStatus& st = m_Channels[ch].m_Status;
        // Invalid while the block is being rebuilt, so an early return below leaves this channel
        // unreadable. Channels finished earlier in the loop stay valid.
        st.m_Valid = false;
        std::fill(std::begin(st.m_Data), std::end(st.m_Data), 0);
        st.m_Data[0] = 0x80;
        switch (s.m_SampleRate)
        {
        case 48000: st.m_Data[0] |= 1; break;
        case 44100: st.m_Data[0] |= 2; break;
        case 32000: st.m_Data[0] |= 3; break;
        default: return NURVO_E_INVALID_RATE;
        }
        st.SetPcmAudio(!s.m_NonPcm);
        if (!s.m_NonPcm)
            st.SetPcmNumBits(s.m_PcmNumBits, 0);
        // Checked before the type is used as an index into the five entries of ChannelModeBits.
        if (s.m_Type < 0 || s.m_Type > 4)
            return NURVO_E_INVALID_TYPE;
        st.m_Data[1] = static_cast<unsigned char>((st.m_Data[1] & 0x0F) | ChannelModeBits[s.m_Type]);
        // Must follow all other writes: the CRC covers bytes 0 to 22 and is stored in byte 23.
        st.m_Data[23] = MxUtility::Instance()->ComputeCrc8(st.m_Data, 23);
        st.m_Valid = true;
    }
    return NURVO_OK;
}

NURVO_RESULT KyMxAudioData::InitChannelStatus()
{
    for (size_t i = 0; i < m_Services.size(); i++)
    {
        // Skipped here because the single-service overload would report an invalid service as an
        // error and end the loop.
        if (!m_Services[i].m_Valid)
            continue;
        NURVO_RESULT r = InitChannelStatus(static_cast<int>(i));
        if (r != NURVO_OK)
            return r;
    }
    return NURVO_OK;
}
