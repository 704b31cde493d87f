#include "SoftModem/SoftModulation.h"

#include <cstdlib>
#include <cstring>

namespace
{
constexpr int OFIFO_WAIT_MS = 10;
constexpr long long NS_PER_S = 1000000000LL;

inline void StoreLe32(uint8_t* p, uint32_t w)
{
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
}

inline void StoreLe16(uint8_t* p, uint16_t w)
{
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
}

inline uint16_t LoadComp(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Components of pairs pairs, each through the rounding table, concatenated
// most-significant bit first into little-endian words of W bits.
template <int B, bool IFirst, int W>
void PackComponents(const uint16_t* table, const uint8_t* src, uint8_t* dst, int pairs)
{
    uint64_t acc = 0;
    int bits = 0;
    for (int p = 0; p < pairs; ++p, src += 4)
    {
        const uint16_t i = table[LoadComp(src)];
        const uint16_t q = table[LoadComp(src + 2)];
        const uint64_t first = IFirst ? i : q;
        const uint64_t second = IFirst ? q : i;
        acc = (acc << (2 * B)) | (first << B) | second;
        bits += 2 * B;
        while (bits >= W)
        {
            bits -= W;
            if (W == 32)
                StoreLe32(dst, static_cast<uint32_t>(acc >> bits));
            else
                StoreLe16(dst, static_cast<uint16_t>(acc >> bits));
            dst += W / 8;
        }
    }
    if (bits > 0)   // a count the code's rule refuses never gets here
    {
        if (W == 32)
            StoreLe32(dst, static_cast<uint32_t>(acc << (W - bits)));
        else
            StoreLe16(dst, static_cast<uint16_t>(acc << (W - bits)));
    }
}

// 16-bit components need no table: one word per pair.
template <bool IFirst>
void Pack16(const uint8_t* src, uint8_t* dst, int pairs)
{
    for (int p = 0; p < pairs; ++p, src += 4, dst += 4)
    {
        const uint32_t i = LoadComp(src);
        const uint32_t q = LoadComp(src + 2);
        StoreLe32(dst, IFirst ? (i << 16) | q : (q << 16) | i);
    }
}
} // namespace

SoftModulation::SoftModulation()
    : m_PckCode(0), m_Format(PckIqFormat::Get(0)), m_FrameSize(4), m_PairsPerFrame(1),
      m_RoundTable(65536, 0), m_Staging(nullptr), m_StagedBytes(0), m_StagedTimeStamp(0),
      m_ChunkSize(-1), m_TransferSize(-1), m_IqCaptureFile(nullptr), m_SfnEnabled(false),
      m_SfnMode(0), m_SfnTimeOffsetNs(0), m_SfnUpConvDelayNs(0), m_StartTimeSec(0),
      m_StartTimeFrac(0, 1), m_HwSampleRate(0, 1), m_SfnModDelay(0), m_ModStop(false)
{
    for (auto& e : m_SfnErrors)
        e = false;
}

SoftModulation::~SoftModulation()
{
    ReleaseOutput();
}

// ---- Owner's operations -----------------------------------------------------

NURVO_RESULT SoftModulation::SwmInit(IDevice*, IKyHal*, IModControl*, ModPars*, bool, int, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT SoftModulation::SwmTxIdle2Hold() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT SoftModulation::SwmTxHold2Send() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT SoftModulation::SwmTxSend2Hold() { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT SoftModulation::SwmTxHold2Idle()
{
    ClearSfnErrors();
    return NURVO_E_NOT_SUPPORTED;
}

void SoftModulation::SwmUnInit()
{
    m_ModStop = true;
    ReleaseOutput();
}

NURVO_RESULT SoftModulation::SwmWriteToPreMod(const uint8_t*, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT SoftModulation::SwmWritePacketToPreMod(const uint8_t*, int, KyFraction)
{
    return NURVO_E_NOT_SUPPORTED;
}
NURVO_RESULT SoftModulation::SwmGetFifoLoad(int&, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT SoftModulation::GetSwmBufLoads(int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT SoftModulation::GetSwmBufLoadsRaw(int&, int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT SoftModulation::SwmGetFlags(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT SoftModulation::SwmClearFlags(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT SoftModulation::SwmSetSymRate() { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT SoftModulation::GetSfnStatus(int& status, int& errors)
{
    static const int bits[4] = {4, 8, 16, 32};
    status = 0;
    errors = 0;
    for (int i = 0; i < 4; ++i)
        if (m_SfnErrors[i])
            errors |= bits[i];
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::ClearSfnErrors()
{
    for (auto& e : m_SfnErrors)
        e = false;
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::GetSfnModDelay(int& delayMs)
{
    delayMs = m_SfnModDelay;
    return NURVO_OK;
}

// ---- Packing ------------------------------------------------------------------

NURVO_RESULT SoftModulation::InitPckRoundingTable(int code)
{
    const PckIqFormat* f = PckIqFormat::Get(code);
    if (f == nullptr)
        return NURVO_E_INTERNAL;
    if (f->m_Bits == 16)
        return NURVO_OK;
    for (int x = 0; x < 65536; ++x)
        m_RoundTable[static_cast<size_t>(x)] = PackAndRoundEven(static_cast<short>(x), f->m_Bits);
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::ConvertToPckIqFrame(const short* src, uint8_t* dst, int pairs, int code,
                                                 bool timeStamped, int timeStamp)
{
    const PckIqFormat* f = PckIqFormat::Get(code);
    if (f == nullptr || f->m_Header == PckHeader::None || src == nullptr || dst == nullptr)
        return NURVO_E_INVALID_ARG;
    switch (f->m_Header)
    {
    case PckHeader::Full16:
    {
        uint32_t word1 = static_cast<uint32_t>(f->m_Bits);
        if (pairs >= 0 && pairs <= 0xFFFF)
            word1 |= static_cast<uint32_t>(pairs) << 16;
        if (timeStamped)
            word1 |= PCK_IQ_TIMESTAMP_VALID;
        StoreLe32(dst, PCK_IQ_MARKER);
        StoreLe32(dst + 4, word1);
        StoreLe32(dst + 8, timeStamped ? static_cast<uint32_t>(timeStamp) : 0u);
        StoreLe32(dst + 12, 0);
        break;
    }
    case PckHeader::Marker32: StoreLe32(dst, PCK_IQ_MARKER); break;
    case PckHeader::Marker16: StoreLe16(dst, PCK_IQ_MARKER16); break;
    case PckHeader::None: break;
    }
    if (!f->PairCountValid(pairs))
        return NURVO_E_INVALID_ARG;

    const uint8_t* in = reinterpret_cast<const uint8_t*>(src);
    uint8_t* out = dst + f->HeaderBytes();
    const uint16_t* t = m_RoundTable.data();
    switch (code)
    {
    case 1: Pack16<false>(in, out, pairs); break;
    case 8: Pack16<true>(in, out, pairs); break;
    case 2: PackComponents<14, false, 32>(t, in, out, pairs); break;
    case 9: PackComponents<14, true, 32>(t, in, out, pairs); break;
    case 3: PackComponents<12, false, 32>(t, in, out, pairs); break;
    case 4:
    case 10: PackComponents<12, true, 32>(t, in, out, pairs); break;
    case 5: PackComponents<10, false, 32>(t, in, out, pairs); break;
    case 6: PackComponents<10, true, 16>(t, in, out, pairs); break;
    case 11: PackComponents<10, true, 32>(t, in, out, pairs); break;
    case 7: PackComponents<8, false, 32>(t, in, out, pairs); break;
    case 12: PackComponents<8, true, 32>(t, in, out, pairs); break;
    default: return NURVO_E_INVALID_ARG;
    }
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::SetupPacking(int code)
{
    const PckIqFormat* f = PckIqFormat::Get(code);
    if (f == nullptr)
        return NURVO_E_UNSUP_FORMAT;
    m_PckCode = code;
    m_Format = f;
    m_FrameSize = f->m_FrameBytes;
    m_PairsPerFrame = f->m_PairsPerFrame;
    m_ChunkSize = f->ChunkSize();
    m_TransferSize = f->TransferSize();
    return InitPckRoundingTable(code);
}

NURVO_RESULT SoftModulation::AllocateOutput()
{
    NURVO_RESULT rc = m_OFifo.Allocate(m_Format->OutputFifoSize());
    if (rc >= 4096)
        return rc;
    if (m_PckCode != 0)
    {
        m_Staging = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(m_PairsPerFrame) * 4));
        if (m_Staging == nullptr)
        {
            m_OFifo.Release();
            return NURVO_E_OUT_OF_MEM;
        }
    }
    m_StagedBytes = 0;
    return NURVO_OK;
}

void SoftModulation::ReleaseOutput()
{
    m_OFifo.Release();
    std::free(m_Staging);
    m_Staging = nullptr;
    m_StagedBytes = 0;
}

// ---- SFN time of a block ------------------------------------------------------

bool SoftModulation::SfnBlockTime(const RvMetaData* meta, KyFraction& frac)
{
    if (!m_SfnEnabled || m_SfnMode == 5)
        return false;
    // Whole seconds do not change a position within the second.
    KyFraction part(0, 1);
    if (m_SfnMode == 1)
        part = m_StartTimeFrac;
    else if (meta != nullptr && meta->kind != 0 && meta->den > 0)
        part = KyFraction(meta->num, meta->den) % KyFraction(1);
    else
        return false;
    KyFraction adj = part + KyFraction(m_SfnTimeOffsetNs - m_SfnUpConvDelayNs, NS_PER_S);
    frac = adj % KyFraction(1);
    return true;
}

int SoftModulation::FrameTimeStamp(const KyFraction& frac, long long k) const
{
    KyFraction t = frac;
    if (k != 0 && m_HwSampleRate.m_Num > 0)
        t += KyFraction(k) / m_HwSampleRate;
    t %= KyFraction(1);
    // round(t * 1e9) without overflow: t < 1.
    __int128 num = static_cast<__int128>(t.m_Num) * NS_PER_S;
    __int128 den = t.m_Den;
    long long ns = static_cast<long long>((2 * num + den) / (2 * den));
    return static_cast<int>(ns >= NS_PER_S ? ns - NS_PER_S : ns);
}

// ---- Write-symbols callback ---------------------------------------------------

void SoftModulation::SwmWriteSyms(void* engine, const uint8_t* bytes, int length, const RvMetaData* meta)
{
    if (engine != nullptr)
        static_cast<SoftModulation*>(engine)->SwmWriteSyms(bytes, length, meta);
}

void SoftModulation::PackFrame(const uint8_t* pairs, uint8_t* dst, bool timeStamped, int timeStamp)
{
    // Whole frames of the table's pair count always meet the code's rule.
    ConvertToPckIqFrame(reinterpret_cast<const short*>(pairs), dst, m_PairsPerFrame, m_PckCode,
                        timeStamped, timeStamp);
}

void SoftModulation::SwmWriteSyms(const uint8_t* bytes, int length, const RvMetaData* meta)
{
    if (bytes == nullptr || length <= 0 || m_OFifo.Size() == 0)
        return;
    if (m_IqCaptureFile != nullptr)
        std::fwrite(bytes, 1, static_cast<size_t>(length), m_IqCaptureFile);

    if (m_PckCode == 0)
    {
        // Pieces the ring can hold, so that a long block cannot wait forever.
        const int piece = m_OFifo.Size() - 4;
        while (length > 0 && !m_ModStop)
        {
            const int n = length < piece ? length : piece;
            NURVO_RESULT rc;
            do
                rc = m_OFifo.Write(bytes, n, OFIFO_WAIT_MS);
            while (rc == NURVO_E_TIMEOUT && !m_ModStop);
            if (rc != NURVO_OK)
                return;
            bytes += n;
            length -= n;
        }
        return;
    }

    KyFraction blockFrac(0, 1);
    SfnBlockTime(meta, blockFrac);
    const int frameIn = m_PairsPerFrame * 4;
    const long long blockPairs = length / 4;
    int pos = 0;
    while (pos < length && !m_ModStop)
    {
        uint8_t* dst = nullptr;
        int count = 0;
        NURVO_RESULT rc = m_OFifo.GetWritePtr(dst, count, m_FrameSize, OFIFO_WAIT_MS);
        if (rc == NURVO_E_TIMEOUT)
            continue;
        if (rc != NURVO_OK)
            return;
        const int stamp = m_SfnEnabled ? FrameTimeStamp(blockFrac, pos / 4) : 0;
        const int remaining = length - pos;
        if (m_StagedBytes + remaining < frameIn)
        {
            if (m_StagedBytes == 0)
                m_StagedTimeStamp = stamp;
            std::memcpy(m_Staging + m_StagedBytes, bytes + pos, static_cast<size_t>(remaining));
            m_StagedBytes += remaining;
            pos = length;
            break;
        }
        if (m_StagedBytes > 0)
        {
            const int top = frameIn - m_StagedBytes;
            std::memcpy(m_Staging + m_StagedBytes, bytes + pos, static_cast<size_t>(top));
            pos += top;
            PackFrame(m_Staging, dst, m_SfnEnabled, m_StagedTimeStamp);
            m_StagedBytes = 0;
        }
        else
        {
            PackFrame(bytes + pos, dst, m_SfnEnabled, stamp);
            pos += frameIn;
        }
        m_OFifo.ReleaseWritePtr(m_FrameSize);
    }
    if (m_SfnEnabled && m_SfnMode == 1 && m_HwSampleRate.m_Num > 0)
    {
        KyFraction t = m_StartTimeFrac + KyFraction(blockPairs) / m_HwSampleRate;
        KyFraction frac = t % KyFraction(1);
        KyFraction whole = t - frac;
        m_StartTimeSec += whole.m_Num / whole.m_Den;
        m_StartTimeFrac = frac;
    }
}
