/*
 * Sends and receives uncompressed video as RTP packets whose payload headers give the length, row
 * and offset of up to three row pieces. On the sending side Init settles the payload size, the
 * packet count and the packet spacing, in that order, and TransferFrame cuts the rows accordingly.
 * The receiver is told no picture size: it watches packets up to a marker, derives a buffer size
 * from them and then joins the following packets into frames, relearning the size when the stream
 * contradicts it. Both sides share the sample converters at the top, which reorder groups of four
 * 10-bit samples in scalar or AVX2 code.
 */
#include "AvIp/AvSt2110Video.h"

#include "AvIp/AvFifoImpl.h"
#include "Util/CpuInfo.h"

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace AvFifo {

namespace {

// Reads 8 bytes in host order from an address of any alignment. For a 5-byte group that is 3 bytes
// more than its own, which is why WideGroups limits its use.
uint64_t Load64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

uint64_t Swap64(uint64_t v)
{
#if defined(_MSC_VER)
    return _byteswap_uint64(v);
#else
    return __builtin_bswap64(v);
#endif
}

// The samples of a group in the other order: memory (first sample in the low
// bits) to network (first sample in the high bits) and back.
uint64_t SwapSamples(uint64_t v)
{
    // The function is its own inverse, so both directions use it. Samples 1, 2, 3, 4 counted from
    // the low bits come out as 4, 3, 2, 1 counted from the low bits. Bits above the 40 of the
    // group are masked away.
    return (v & 0x3FF) << 30 | ((v >> 10) & 0x3FF) << 20 | ((v >> 20) & 0x3FF) << 10 | ((v >> 30) & 0x3FF);
}

// Groups that can be read 8 bytes at a time (3 bytes after each group).
int WideGroups(int groups)
{
    // Behind each group but the last lie at least 5 more bytes, enough for the 3 that an 8-byte
    // load reads too far.
    return groups > 1 ? groups - 1 : 0;
}

// On a little-endian host: memory groups load as numbers, network groups
// store byte-swapped; the last group goes byte by byte so that nothing past
// the buffers is read or written.
void PackedToNetworkScalar(const unsigned char* in, unsigned char* out, int groups)
{
    const int wide = WideGroups(groups);
    for (int g = 0; g < wide; ++g, in += 5, out += 5)
    {
        // Shifting by 24 puts the 40 bits at the top of the word, so after the byte swap they are
        // the first five bytes in memory. Only those five are stored.
        const uint64_t w = Swap64(SwapSamples(Load64(in) & 0xFFFFFFFFFFULL) << 24);
        std::memcpy(out, &w, 5);
    }
    for (int g = wide; g < groups; ++g, in += 5, out += 5)
    {
        const uint64_t v = static_cast<uint64_t>(in[0]) | static_cast<uint64_t>(in[1]) << 8 |
                           static_cast<uint64_t>(in[2]) << 16 | static_cast<uint64_t>(in[3]) << 24 |
                           static_cast<uint64_t>(in[4]) << 32;
        const uint64_t w = SwapSamples(v);
        for (int i = 0; i < 5; ++i)
            out[i] = static_cast<unsigned char>(w >> (32 - 8 * i));
    }
}

void NetworkToPackedScalar(const unsigned char* in, unsigned char* out, int groups)
{
    const int wide = WideGroups(groups);
    for (int g = 0; g < wide; ++g, in += 5, out += 5)
    {
        // The byte swap leaves the group in the upper 40 bits and the 3 bytes read too far in the
        // lower 24, which the shift drops.
        const uint64_t v = SwapSamples(Swap64(Load64(in)) >> 24);
        std::memcpy(out, &v, 5);
    }
    for (int g = wide; g < groups; ++g, in += 5, out += 5)
    {
        const uint64_t w = static_cast<uint64_t>(in[0]) << 32 | static_cast<uint64_t>(in[1]) << 24 |
                           static_cast<uint64_t>(in[2]) << 16 | static_cast<uint64_t>(in[3]) << 8 | in[4];
        const uint64_t v = SwapSamples(w);
        for (int i = 0; i < 5; ++i)
            out[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define NURVO_AVIP_AVX2 1

// Four groups a step, two in each 128-bit lane. Each group's five bytes go
// into a 64-bit element as one number (little-endian from memory,
// byte-reversed from the network) one byte up, so that shifted 2 bits left
// (T) and right (U) every sample lies at a byte-aligned distance from where
// it goes: in both directions two samples move by whole bytes from T and the
// two others from U. The five bytes of each group in the other order are
// then picked from T and from U, masked to their samples' bits and joined. A
// step reads and writes 26 bytes for the 20 of its groups, so it runs while
// six groups are left; the rest goes the scalar way.
__attribute__((target("avx2"))) int SwapGroupsAvx2(const unsigned char* in, unsigned char* out, int groups,
                                                   bool toNetwork)
{
    // Each group lands in bytes 1 to 5 of its 64-bit element; the empty byte 0 gives the shift to
    // the right two bits of space, so nothing is lost there.
    const __m256i gather =
        toNetwork ? _mm256_setr_epi8(-1, 0, 1, 2, 3, 4, -1, -1, -1, 5, 6, 7, 8, 9, -1, -1, -1, 0, 1, 2, 3, 4, -1, -1,
                                     -1, 5, 6, 7, 8, 9, -1, -1)
                  : _mm256_setr_epi8(-1, 4, 3, 2, 1, 0, -1, -1, -1, 9, 8, 7, 6, 5, -1, -1, -1, 4, 3, 2, 1, 0, -1, -1,
                                     -1, 9, 8, 7, 6, 5, -1, -1);
    const __m256i fromT =
        toNetwork ? _mm256_setr_epi8(-1, 3, 2, 6, 5, -1, 11, 10, 14, 13, -1, -1, -1, -1, -1, -1, -1, 3, 2, 6, 5, -1,
                                     11, 10, 14, 13, -1, -1, -1, -1, -1, -1)
                  : _mm256_setr_epi8(5, 6, 2, 3, -1, 13, 14, 10, 11, -1, -1, -1, -1, -1, -1, -1, 5, 6, 2, 3, -1, 13,
                                     14, 10, 11, -1, -1, -1, -1, -1, -1, -1);
    // Example for the way to the network: the first output byte is byte 1 of U, the upper 8 bits
    // of the first sample. The second output byte takes the upper 6 bits of the second sample from
    // byte 3 of T (mask 0x3F) and the lower 2 bits of the first sample from byte 0 of U.
    const __m256i fromU =
        toNetwork ? _mm256_setr_epi8(1, 0, 4, 3, -1, 9, 8, 12, 11, -1, -1, -1, -1, -1, -1, -1, 1, 0, 4, 3, -1, 9, 8,
                                     12, 11, -1, -1, -1, -1, -1, -1, -1)
                  : _mm256_setr_epi8(-1, 3, 4, 0, 1, -1, 11, 12, 8, 9, -1, -1, -1, -1, -1, -1, -1, 3, 4, 0, 1, -1,
                                     11, 12, 8, 9, -1, -1, -1, -1, -1, -1);
    // The bits each output byte takes from T; U gives the rest of the ten
    // bytes of a lane.
    const __m256i maskT =
        toNetwork ? _mm256_setr_epi8(0, 0x3F, -16, 0x03, -1, 0, 0x3F, -16, 0x03, -1, 0, 0, 0, 0, 0, 0, 0, 0x3F, -16,
                                     0x03, -1, 0, 0x3F, -16, 0x03, -1, 0, 0, 0, 0, 0, 0)
                  : _mm256_setr_epi8(-1, 0x03, -16, 0x3F, 0, -1, 0x03, -16, 0x3F, 0, 0, 0, 0, 0, 0, 0, -1, 0x03, -16,
                                     0x3F, 0, -1, 0x03, -16, 0x3F, 0, 0, 0, 0, 0, 0, 0);
    const __m256i lane = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1,
                                          -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0);
    const __m256i maskU = _mm256_xor_si256(maskT, lane);
    int g = 0;
    // Six groups are 30 bytes and cover the 26 touched by a step; five would be only 25. With 10
    // groups two steps run and 2 groups are left for the scalar code.
    for (; groups - g >= 6; g += 4, in += 20, out += 20)
    {
        const __m256i bytes =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 10)), 1);
        const __m256i v = _mm256_shuffle_epi8(bytes, gather);
        const __m256i t = _mm256_shuffle_epi8(_mm256_slli_epi64(v, 2), fromT);
        const __m256i u = _mm256_shuffle_epi8(_mm256_srli_epi64(v, 2), fromU);
        const __m256i packed = _mm256_or_si256(_mm256_and_si256(t, maskT), _mm256_and_si256(u, maskU));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
        // This store has to come second: the first one writes zeros to bytes 10 to 15, which
        // belong to the third and fourth group. The zeros that this store puts behind byte 20 are
        // overwritten by the next step or the scalar rest. For the same reason in and out must not
        // overlap.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 10), _mm256_extracti128_si256(packed, 1));
    }
    return g;
}

#endif

} // namespace

bool SampleIsaAvailable(SampleIsa isa)
{
#if defined(NURVO_AVIP_AVX2)
    // The processor is asked once, at the first call; later calls reuse the answer.
    static const bool avx2 = CpuInfo().m_Avx2;
    return isa == SampleIsa::SCALAR || avx2;
#else
    return isa == SampleIsa::SCALAR;
#endif
}

// Asking for AVX2 requires that SampleIsaAvailable has confirmed it, as the processor is not
// checked here. In builds without the AVX2 code isa has no effect and the scalar code does all
// groups. The vector part reports how many groups it did, and the scalar part continues from
// there.
void PackedToNetwork(const unsigned char* in, unsigned char* out, int groups, SampleIsa isa)
{
    int done = 0;
#if defined(NURVO_AVIP_AVX2)
    if (isa == SampleIsa::AVX2)
        done = SwapGroupsAvx2(in, out, groups, true);
#endif
    PackedToNetworkScalar(in + 5 * done, out + 5 * done, groups - done);
}

void NetworkToPacked(const unsigned char* in, unsigned char* out, int groups, SampleIsa isa)
{
    int done = 0;
#if defined(NURVO_AVIP_AVX2)
    if (isa == SampleIsa::AVX2)
        done = SwapGroupsAvx2(in, out, groups, false);
#endif
    NetworkToPackedScalar(in + 5 * done, out + 5 * done, groups - done);
}

namespace {

SampleIsa BestSampleIsa()
{
#if defined(__OPTIMIZE__)
    static const SampleIsa best = SampleIsaAvailable(SampleIsa::AVX2) ? SampleIsa::AVX2 : SampleIsa::SCALAR;
#else
    // Unoptimised, every intrinsic is a call: the scalar code is faster.
    static const SampleIsa best = SampleIsa::SCALAR;
#endif
    return best;
}

} // namespace

void PackedToNetwork(const unsigned char* in, unsigned char* out, int groups)
{
    PackedToNetwork(in, out, groups, BestSampleIsa());
}

void NetworkToPacked(const unsigned char* in, unsigned char* out, int groups)
{
    NetworkToPacked(in, out, groups, BestSampleIsa());
}

// Keeps the upper 8 bits of each 10-bit sample and cuts off the lower 2 without rounding, so 0x203
// becomes 0x80. Five bytes in give four bytes out, with the samples in their network order.
void NetworkTo8Bit(const unsigned char* in, unsigned char* out, int groups)
{
    for (int g = 0; g < groups; ++g, in += 5, out += 4)
    {
        const uint64_t w = static_cast<uint64_t>(in[0]) << 32 | static_cast<uint64_t>(in[1]) << 24 |
                           static_cast<uint64_t>(in[2]) << 16 | static_cast<uint64_t>(in[3]) << 8 | in[4];
        out[0] = static_cast<unsigned char>(w >> 32);
        out[1] = static_cast<unsigned char>(w >> 22);
        out[2] = static_cast<unsigned char>(w >> 12);
        out[3] = static_cast<unsigned char>(w >> 2);
    }
}

namespace St2110 {

namespace {

// The RTP header with the extended sequence number takes 14 bytes and three row headers take 18.
// With the 8 bytes of the UDP header that makes 40, so a full payload fits whatever number of rows
// it holds.
constexpr int MaxVideoPayload = TxDataInterface::MaxIpPayload - 40;
// The largest frame the receiver takes a buffer for (an 8K picture of 4:4:4
// 12-bit samples is 150 MB); a larger learned size is a fault of the stream.
constexpr int64_t MaxFrameBytes = int64_t(1) << 30;
constexpr int CommitEvery = 101;

// The terms are later converted to unsigned and used as divisors, so zero and negative values have
// to be stopped here.
void CheckRate(const Ratio& rate)
{
    if (rate.Num < 1 || rate.Den < 1)
        throw Exception("Invalid rate");
}

Ratio MakeRatio(int num, int den)
{
    Ratio ratio;
    ratio.Num = num;
    ratio.Den = den;
    return ratio;
}

} // namespace

VideoTx::VideoTx(const TxConfigVideo& config) : TxDataInterface(67108864)
{
    if (config.FrameFormat != 0 && config.FrameFormat != 1)
        throw Exception("Invalid frame format");
    // Rows pack whole pixel groups of 2 pixels: an odd width would read past
    // each row's data.
    if (config.Width <= 0 || config.Width % 2 != 0)
        throw Exception("Invalid Width");
    if (config.Height <= 0)
        throw Exception("Invalid Height");
    CheckRate(config.Rate);
    m_Convert = config.FrameFormat == 1;
    m_PgBytes = config.FrameFormat == 1 ? 5 : 4;
    m_PgPixels = 2;
    // Format 1 needs 5 bytes for 2 pixels, so a width of 1920 gives rows of 4800 bytes.
    m_RowBytes = m_PgBytes * (config.Width / 2);
    m_Rows = config.Height;
    m_OneRowPerPacket = config.OneRowPerPacket != 0;
    m_PackingMode = config.PackingMode;
    m_Payload = config.PayloadSize;
    const bool fields = config.ScanType == 1 || config.ScanType == 2;
    const uint64_t num = static_cast<uint64_t>(config.Rate.Num);
    const uint64_t den = static_cast<uint64_t>(config.Rate.Den);
    uint64_t offset;
    // Each offset is a number of line times in nanoseconds: lines * 10^9 / (rate * total lines).
    // With two fields per frame the rate counts fields, hence the factor 2. Here 31250 is 50 *
    // 625, and a Den of 1 gives 26 lines of 64 us, or 1664000 ns.
    if (fields && config.Width == 720 && config.Rate.Num == 50)
    {
        m_RActive = MakeRatio(576, 625);
        offset = 2 * den * 26000000000ULL / 31250;
    }
    else if (fields && config.Width == 720)
    {
        m_RActive = MakeRatio(487, 525);
        offset = 2 * den * 20000000000ULL / (num * 525);
    }
    else if (fields)
    {
        m_RActive = MakeRatio(1080, 1125);
        offset = 2 * den * 22000000000ULL / (num * 1125);
    }
    else if (config.Height < 1080)
    {
        // The active share of 720 lines out of 750 is 0.96, the same as 1080 out of 1125, so this
        // ratio serves here too.
        m_RActive = MakeRatio(1080, 1125);
        offset = den * 28000000000ULL / (num * 750);
    }
    else
    {
        m_RActive = MakeRatio(1080, 1125);
        // For 1080 rows at 50/1 this is 43 * 10^9 / 56250 = 764444 ns.
        offset = den * 43000000000ULL / (num * 1125);
    }
    m_TrOffsetNs = static_cast<int64_t>(offset);
    m_Gapped = config.GappedMode != 0;
    Common(config.Rate, config.ScanType);
}

VideoTx::VideoTx(const TxConfigRawVideo& config) : TxDataInterface(67108864)
{
    if (config.PGroup.NumBytes < 1)
        throw Exception("Invalid PGroup.NumBytes");
    if (config.PGroup.NumPixels < 1)
        throw Exception("Invalid PGroup.NumPixels");
    if (config.RowSize <= 0)
        throw Exception("Invalid RowSize");
    if (config.RowSize % config.PGroup.NumBytes != 0)
        throw Exception("Invalid RowSize. Must be multiple of PGroup.NumBytes");
    if (config.NumRows <= 0)
        throw Exception("Invalid NumRows");
    CheckRate(config.Rate);
    m_Gapped = config.GappedMode != 0;
    // RActive is used only in the gapped branch of CalcTrs, where its Den is a divisor, so it may
    // be left unset otherwise.
    if (m_Gapped && (config.RActive.Num < 1 || config.RActive.Den < 1))
        throw Exception("Invalid RActive");
    m_PgBytes = config.PGroup.NumBytes;
    m_PgPixels = config.PGroup.NumPixels;
    m_RowBytes = config.RowSize;
    m_Rows = config.NumRows;
    m_RowStep2 = config.RowNumStep2 != 0;
    m_OneRowPerPacket = config.OneRowPerPacket != 0;
    m_PackingMode = config.PackingMode;
    m_Payload = config.PayloadSize;
    m_RActive = config.RActive;
    m_TrOffsetNs = config.TrOffset;
    Common(config.Rate, config.ScanType);
}

// Doubling Den turns a field rate into a frame rate: 50/1 becomes 50/2, or 25 frames. This must
// match m_PacketsPerFrame, which is counted from the rows of both fields, or the packet spacing
// would be wrong by a factor of two.
void VideoTx::Common(const Ratio& rate, int scanType)
{
    m_ScanType = scanType;
    m_Rate = rate;
    if (scanType == 1 || scanType == 2)
        m_Rate.Den *= 2;
}

void VideoTx::GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const
{
    first = KyPalPipe_Nw::PIPE_TX_2;
    fallback = KyPalPipe_Nw::PIPE_TX_3;
}

void VideoTx::Init()
{
    if (m_Payload != -1)
    {
        // A payload of whole pixel groups makes each row piece begin at a group boundary, which
        // both the pixel offset and the sample conversion rely on.
        if (m_Payload <= 0 || m_Payload % m_PgBytes != 0)
            throw Exception("Invalid PayloadSize. Must be multiple of PGroupSizeInBytes");
        if (m_Payload > MaxVideoPayload)
            throw Exception("Invalid PayloadSize. Payloadsize too large");
        if (m_PackingMode == 1 && m_Payload % 180 != 0)
            throw Exception("Invalid PayloadSize. Not multiple of 180 bytes.");
    }
    else
    {
        // Takes the largest size that fits and rounds it down. If the limit were 1432, groups of 5
        // bytes would give 1430, and packing mode 1 would give 1260. The result replaces the -1,
        // so a later Init checks it like a configured size.
        m_Payload = MaxVideoPayload / m_PgBytes * m_PgBytes;
        if (m_PackingMode == 1)
            m_Payload = m_Payload / 180 * 180;
        if (m_Payload <= 0)
            throw Exception("Invalid PayloadSize. Payloadsize too large");
    }
    m_BuildHeaders(m_HeaderSize, nullptr, 0, 0);
    // The order counts: the packet count needs the final payload size, and the spacing divides by
    // the packet count.
    CalcNumberOfIpPacketsPerFrame();
    CalcTrs();
    m_SegmentTimestamp = 0;
}

void VideoTx::CalcNumberOfIpPacketsPerFrame()
{
    const int64_t rows = m_Rows;
    const int64_t rowBytes = m_RowBytes;
    const int64_t payload = m_Payload;
    // With 1080 rows of 4800 bytes and a payload of 1400, one row per packet takes 4 packets a
    // row, 4320 in all. Running rows together takes 5184000 / 1400, rounded up to 3703. When three
    // rows or more would fit, the limit of three row headers decides: 10 such rows need 4 packets.
    if (m_OneRowPerPacket)
        m_PacketsPerFrame = rows * ((rowBytes + payload - 1) / payload);
    else if (payload / rowBytes < 3)
        m_PacketsPerFrame = (rows * rowBytes + payload - 1) / payload;
    else
        m_PacketsPerFrame = (rows + 2) / 3;
}

void VideoTx::CalcTrs()
{
    uint64_t num = static_cast<uint64_t>(m_Rate.Num);
    uint64_t den = static_cast<uint64_t>(m_Rate.Den);
    // The rate is reduced first to keep the products below within 64 bits. A den of 1001 with an
    // RActive.Num of 1080 already reaches about 1.08 * 10^18.
    ReduceRate(num, den);
    const uint64_t packets = static_cast<uint64_t>(m_PacketsPerFrame);
    if (m_Gapped)
        m_TrsPs = 1000ULL * 1000000000ULL * den * static_cast<uint64_t>(m_RActive.Num) /
                  (packets * num * static_cast<uint64_t>(m_RActive.Den));
    else
        m_TrsPs = 1000ULL * 1000000000ULL * den / (packets * num);
}

void VideoTx::CopyVideoData(const unsigned char* from, unsigned char* to, int length) const
{
    if (m_Convert)
        PackedToNetwork(from, to, length / 5);
    else
        std::memcpy(to, from, static_cast<size_t>(length));
}

// Sends one frame, or one field for scan types 1 and 2. Size and room are checked before the first
// record is written, so a false return leaves the sequence counter and the stored timestamp as
// they were.
bool VideoTx::TransferFrame(const Frame& frame)
{
    int rows = m_Rows;
    // For an odd height the first field has the extra row: 487 rows split into 244 and 243.
    if (m_ScanType == 1 || m_ScanType == 2)
        rows = m_Rows / 2 + (frame.Field == 0 && m_Rows % 2 != 0 ? 1 : 0);
    if (static_cast<int64_t>(rows) * m_RowBytes != frame.Size || frame.Data == nullptr)
        RefuseFrame(frame);
    RingWriter ring(*this, CommitEvery);
    if (!RoomFor(frame, static_cast<int>(std::min<int64_t>(m_PacketsPerFrame * MaxRecord, INT_MAX)), ring.Free()))
        return false;
    uint32_t timestamp = frame.RtpTimestamp;
    // In scan type 2 both halves belong to one picture, so the second one goes out with the
    // timestamp of the first. This needs Field 0 to be sent before its Field 1.
    if (m_ScanType == 2)
    {
        if (frame.Field == 0)
            m_SegmentTimestamp = frame.RtpTimestamp;
        else
            timestamp = m_SegmentTimestamp;
    }
    const bool field = frame.Field != 0;
    const int step = m_RowStep2 ? 2 : 1;
    const KyTimeOfDay first = frame.Tod + static_cast<long long>(m_TrOffsetNs - m_LatencyNs);
    int rowsLeft = rows;
    int rowNumber = 0;
    int offset = 0;
    const unsigned char* data = frame.Data;
    for (uint64_t k = 0; rowsLeft > 0; ++k)
    {
        unsigned char* record = ring.Record();
        unsigned char* rtp = record + m_HeaderSize;
        const int rest = m_RowBytes - offset;
        int count;
        // The number of row headers must be known before data is copied, because the data begins
        // behind them. With rows of 4800 and a payload of 1400, the fourth packet finds 600 bytes
        // left in the row, so it holds two pieces: 600 bytes and the first 800 of the next row.
        // Another row is added only while space remains, so no piece has length 0, which the
        // receiver would take for the end of the list.
        if (m_OneRowPerPacket || rest >= m_Payload || rowsLeft == 1)
            count = 1;
        else if (rest + m_RowBytes >= m_Payload || rowsLeft == 2)
            count = 2;
        else
            count = 3;
        unsigned char* out = rtp + 14 + 6 * count;
        int free = m_Payload;
        bool marker = false;
        for (int i = 0; i < count && rowsLeft > 0; ++i)
        {
            const int length = std::min(free, m_RowBytes - offset);
            unsigned char* srd = rtp + 14 + 6 * i;
            Put16(srd, static_cast<unsigned>(length));
            Put16(srd + 2, (field ? 0x8000u : 0u) | (static_cast<unsigned>(rowNumber) & 0x3FFF));
            // The top bit announces another row header. The offset is sent in pixels: byte 4200
            // with groups of 5 bytes and 2 pixels is pixel 1680.
            Put16(srd + 4, (i + 1 < count ? 0x8000u : 0u) |
                               (static_cast<unsigned>(offset / m_PgBytes * m_PgPixels) & 0x3FFF));
            CopyVideoData(data + offset, out, length);
            out += length;
            free -= length;
            offset += length;
            if (offset == m_RowBytes)
            {
                data += m_RowBytes;
                rowNumber += step;
                offset = 0;
                if (--rowsLeft == 0)
                    marker = true;
            }
        }
        // The RTP header is written after the rows, since only then is it known whether this
        // packet ends the frame and needs the marker.
        PutRtpHeader(rtp, marker, m_PayloadType, timestamp);
        Put16(rtp + 12, m_SeqCounter >> 16);
        ++m_SeqCounter;
        const int rtpLength = static_cast<int>(out - rtp);
        int headerSize = 0;
        m_BuildHeaders(headerSize, record, rtpLength, 0);
        // Multiplying before dividing keeps the fractions of a nanosecond from adding up: at
        // 4629629 ps packet 1000 goes out after 4629629 ns, where steps cut to 4629 ns would give
        // 4629000.
        SetTxTime(record, first + static_cast<long long>(k * m_TrsPs / 1000));
        ring.Put(record, headerSize + rtpLength);
    }
    ring.Commit();
    FrameSent(frame);
    return true;
}

//-----------------------------------------------------------------------------
// Receive

VideoRx::VideoRx(const RxConfigVideo& config) : RxDataInterface(67108864), m_OutputFormat(config.OutputFormat) {}

void VideoRx::GetPreferredPipeType(KyPalPipe_Nw::PipeType& first, KyPalPipe_Nw::PipeType& fallback) const
{
    first = KyPalPipe_Nw::PIPE_RX_0;
    fallback = KyPalPipe_Nw::PIPE_RX_1;
}

// Forgets what was learned, with -1 standing for unknown, and waits for the next marker. A partly
// filled frame is not touched, so callers that have one drop it and clear m_Written themselves.
void VideoRx::ResetFrameSizeCalculations()
{
    m_FrameSize = -1;
    m_RowCount = -1;
    m_RowLength = -1;
    m_Measured = -1;
    m_MeasuredRows = -1;
    m_PrevRowCount = -1;
    m_Interlaced = false;
    m_Step2 = false;
    m_Waiting = true;
}

// Fills srds, which must have room for three entries, and returns how many are used. A first
// length of 0 gives a count of 0, a packet without video data. Bad headers are counted and thrown,
// not returned.
int VideoRx::ParsePayloadHeader(const unsigned char* payload, int length, Srd* srds)
{
    // Every header and the data of all SRDs lie inside the payload.
    int count = 0;
    int64_t total = 0;
    bool more = true;
    while (more)
    {
        const int at = 14 + 6 * count;
        if (at + 6 > length)
        {
            ++m_Stats[INVALID];
            throw Exception("Invalid packet");
        }
        const unsigned char* h = payload + at;
        Srd srd;
        srd.m_Length = static_cast<int>(Get16(h));
        if (srd.m_Length == 0)
            break;
        srd.m_Field = (h[2] & 0x80) != 0;
        srd.m_Row = static_cast<int>(Get16(h + 2) & 0x7FFF);
        srd.m_Offset = static_cast<int>(Get16(h + 4) & 0x7FFF);
        more = (h[4] & 0x80) != 0;
        if (count == 2 && more)
        {
            ++m_Stats[INVALID];
            m_Waiting = true;
            throw Exception("Illegal number of rows");
        }
        // A field bit in a stream so far taken as progressive means that the known size was
        // computed for the wrong layout. It is learned anew; while no size is known yet, noting
        // the interlace is enough.
        if (srd.m_Field && !m_Interlaced)
        {
            if (m_FrameSize >= 0)
            {
                ++m_Stats[FRAME_ERRORS];
                ResetFrameSizeCalculations();
                DropFrame();
                m_Written = 0;
                throw Exception("Frame format error. Recalculate frame size");
            }
            m_Interlaced = true;
        }
        srds[count++] = srd;
        total += srd.m_Length;
    }
    if (14 + 6 * std::max(count, 1) + total > length)
    {
        ++m_Stats[INVALID];
        throw Exception("Invalid packet");
    }
    return count;
}

// Gathers two estimates while the receiver waits for a marker. One adds up the bytes of a frame
// seen from its first row without a gap; the other needs only the last row number and the length
// of the last row, so it also works when reception began in mid-frame.
void VideoRx::CountFrameSize(const Srd* srds, int count, uint32_t sequence)
{
    if (m_Measured < 0 && count > 0 && srds[0].m_Row == 0 && srds[0].m_Offset == 0)
    {
        m_Measured = 0;
        // Makes the first packet pass the Follows test just below, so that its bytes are counted
        // too.
        m_LastSeq = sequence - 1;
    }
    if (m_Measured >= 0)
    {
        if (Follows(sequence))
        {
            for (int i = 0; i < count; ++i)
                m_Measured += srds[i].m_Length;
            if (count > 0)
                m_MeasuredRows = srds[count - 1].m_Row + 1;
        }
        else
            m_Measured = -1;
    }
    if (count > 0)
    {
        m_RowCount = srds[count - 1].m_Row + 1;
        if (m_RowCount != m_PrevRowCount)
        {
            m_Step2 = m_RowCount - m_PrevRowCount == 2;
            m_PrevRowCount = m_RowCount;
        }
    }
    for (int i = 0; i < count; ++i)
    {
        // A row begins at offset 0 and its later pieces add up: 1400 + 1400 + 1400 + 600 gives
        // 4800. Until a row start has been seen the length stays unknown.
        if (srds[i].m_Offset == 0)
            m_RowLength = srds[i].m_Length;
        else if (m_RowLength >= 0)
            m_RowLength += srds[i].m_Length;
    }
}

// Compares with m_LastSeq, so it must be called before that is updated. If the upper half stays 0,
// 0x0000FFFF may be followed by 0x00000000.
bool VideoRx::Follows(uint32_t sequence) const
{
    if (sequence == m_LastSeq + 1)
        return true;
    // A sender that leaves the extended sequence number as it is (some write
    // 0 there) still counts the 16-bit number on through its wrap.
    return (m_LastSeq & 0xFFFF) == 0xFFFF && (sequence & 0xFFFF) == 0 && (sequence >> 16) == (m_LastSeq >> 16);
}

// Takes the larger of the two estimates as the buffer size; the size handed out with a frame is
// what was really written. The other field may have one row more, so interlaced video gets space
// for it: 540 rows of 4800 bytes give 541 * 4800 = 2596800. With neither estimate the result is
// -1, which ParseData rejects.
void VideoRx::CalculateFrameSize()
{
    int64_t size = static_cast<int64_t>(m_RowCount) * m_RowLength;
    if (m_Interlaced)
    {
        size = static_cast<int64_t>(m_RowCount + 1) * m_RowLength;
        if (m_Measured >= 0 && m_MeasuredRows > 0)
            m_Measured += m_Measured / m_MeasuredRows;
    }
    if (m_RowCount < 0 || m_RowLength < 0)
        size = -1;
    if (m_Measured > size)
        size = m_Measured;
    m_FrameSize = size;
}

// Adds one row piece to the frame. ParseData has checked beforehand that length more bytes fit,
// and no format writes more bytes than it reads.
void VideoRx::ConvertVideo(const unsigned char* data, int length)
{
    unsigned char* out = m_Frame.Data;
    switch (m_OutputFormat)
    {
    case 2:
    {
        const int groups = length / 5;
        NetworkToPacked(data, out + m_Written, groups);
        // Bytes behind the last whole group are copied as they are, so m_Written still advances by
        // the full length.
        std::memcpy(out + m_Written + groups * 5, data + groups * 5, static_cast<size_t>(length - groups * 5));
        m_Written += length;
        break;
    }
    case 3:
    {
        const int groups = length / 5;
        NetworkTo8Bit(data, out + m_Written, groups);
        m_Written += 4 * groups;
        break;
    }
    case 4:
    {
        // Splits groups of four 8-bit samples into planes: bytes 1 and 3 go to the first half,
        // byte 0 to the third quarter and byte 2 to the last. The planes are placed by the learned
        // m_FrameSize; for 8 bytes they begin at 0, 4 and 6.
        const int64_t quarter = m_FrameSize / 4;
        int64_t g = m_Written / 4;
        for (int i = 0; i + 4 <= length; i += 4, ++g)
        {
            out[2 * g] = data[i + 1];
            out[2 * g + 1] = data[i + 3];
            out[quarter * 2 + g] = data[i];
            out[quarter * 3 + g] = data[i + 2];
        }
        m_Written += length;
        break;
    }
    default:
        std::memcpy(out + m_Written, data, static_cast<size_t>(length));
        m_Written += length;
        break;
    }
}

// Returns an empty Frame until a marker completes one. Stream faults are thrown after the state
// has been set for the next packet.
Frame VideoRx::ParseData(const unsigned char* record, int length)
{
    RxPacket packet;
    if (!Packet(record, length, packet))
        return Frame();
    const unsigned char* rtp = packet.m_pPayload;
    const int rtpLength = packet.m_PayloadLength;
    if (rtpLength < 14)
    {
        ++m_Stats[INVALID];
        return Frame();
    }
    const bool marker = (rtp[1] & 0x80) != 0;
    const uint32_t sequence = Get16(rtp + 12) << 16 | Get16(rtp + 2);
    Srd srds[3];
    // If this throws, m_LastSeq keeps its old value, so the packet that comes next is seen as
    // following a gap.
    const int count = ParsePayloadHeader(rtp, rtpLength, srds);

    if (m_Waiting)
    {
        if (m_FrameSize < 0)
            CountFrameSize(srds, count, sequence);
        m_LastSeq = sequence;
        if (marker)
        {
            if (m_FrameSize < 0 && (m_RowCount == -1 || m_RowLength == -1) && m_Measured < 0)
                throw Exception("Not enough data to calculate the frame size.");
            // The next packet starts a frame: nothing of an earlier one is
            // kept in it.
            m_Waiting = false;
            m_Written = 0;
        }
        return Frame();
    }
    const bool inOrder = Follows(sequence);
    m_LastSeq = sequence;
    if (!inOrder)
    {
        // A gap is harmless to the current frame only if nothing was written yet and this packet
        // starts at row 0, offset 0. Otherwise the frame is given up, though its buffer stays in
        // m_Frame for the next one. If this packet carries the marker, the next packet already
        // starts a frame and there is no need to wait.
        if (m_Written > 0 || count == 0 || srds[0].m_Row != 0 || srds[0].m_Offset != 0)
        {
            ++m_Stats[MISSING];
            m_Written = 0;
            m_Waiting = !marker;
            throw Exception("Missing packets");
        }
        ++m_Stats[SEQ_GAPS];
    }
    if (m_Written == 0)
    {
        if (m_Frame.Data == nullptr)
        {
            if (m_FrameSize < 0)
            {
                if (!m_Interlaced && count > 0)
                    m_Interlaced = srds[count - 1].m_Field;
                CalculateFrameSize();
            }
            // A size that no pool buffer can hold is a fault of the stream.
            if (m_FrameSize <= 0 || m_FrameSize > MaxFrameBytes)
            {
                ++m_Stats[FRAME_ERRORS];
                ResetFrameSizeCalculations();
                throw Exception("Invalid frame size");
            }
            try
            {
                m_Frame = GetEmptyFrame(static_cast<int>(m_FrameSize), m_OutputFormat == 4);
            }
            catch (const Exception&)
            {
                // No buffer for the frame: it is lost whole (counted as an
                // overflow), never handed out from where a buffer came
                // back; the next frame starts behind its marker.
                m_Waiting = !marker;
                throw;
            }
        }
        m_Frame.RtpTimestamp = Get32(rtp + 4);
        m_Frame.Tod = packet.m_Arrival;
    }
    if (count > 0)
        m_RowCount = srds[count - 1].m_Row + 1;
    const unsigned char* data = rtp + 14 + 6 * std::max(count, 1);
    bool anyField = false;
    for (int i = 0; i < count; ++i)
    {
        // This test has to precede the write, as it alone keeps the pieces inside the buffer. It
        // fails when the stream has switched to a larger picture, and the size is then learned
        // again.
        if (m_FrameSize < m_Written + srds[i].m_Length)
        {
            ++m_Stats[FRAME_ERRORS];
            ResetFrameSizeCalculations();
            DropFrame();
            m_Written = 0;
            throw Exception("Frame size too big. Recalculate frame size");
        }
        ConvertVideo(data, srds[i].m_Length);
        data += srds[i].m_Length;
        anyField = anyField || srds[i].m_Field;
    }
    if (!marker)
        return Frame();
    ++m_Stats[FRAMES];
    // The buffer passes to the caller with the frame. Clearing m_Frame makes the next frame fetch
    // a new one, so the data handed out is not overwritten.
    Frame done = m_Frame;
    done.Size = static_cast<int>(m_Written);
    done.Field = anyField ? 1 : 0;
    done.RowNumStep2 = m_Step2 ? 1 : 0;
    done.RowCount = m_RowCount;
    m_Frame = Frame();
    m_Written = 0;
    return done;
}

} // namespace St2110

//-----------------------------------------------------------------------------
// Configuration of the FIFOs

void TxFifo::Configure(const St2110::TxConfigVideo& config)
{
    m_pImpl->Configure([&config]() -> TxDataInterface* { return new St2110::VideoTx(config); });
}

void TxFifo::Configure(const St2110::TxConfigRawVideo& config)
{
    // The type of config selects the VideoTx constructor: this one takes group and row sizes as
    // given, while the other derives them from the picture format.
    m_pImpl->Configure([&config]() -> TxDataInterface* { return new St2110::VideoTx(config); });
}

void RxFifo::Configure(const St2110::RxConfigVideo& config)
{
    m_pImpl->Configure([&config]() -> RxDataInterface* { return new St2110::VideoRx(config); });
}

} // namespace AvFifo
