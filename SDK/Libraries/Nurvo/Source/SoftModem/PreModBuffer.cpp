/*
 * Buffers modulator input and estimates how much of it has not yet been sent out. Init picks the
 * path for written data: through the ISDB-T multiplexer, as time-stamped records, or straight into
 * the FIFO. For standards with a balance, the Update methods keep a running count in input bytes,
 * CreateRefPt or TxSend2Hold freezes it as a reference load, and GetFifoLoad extrapolates from
 * there. The writes themselves leave the balance alone, so the caller must report the bytes
 * separately.
 */
#include "SoftModem/PreModBuffer.h"

#include "Modulation/ModPars.h"

#include <cmath>
#include <cstring>

PreModBuffer::PreModBuffer()
    : m_Muxing(false), m_TxState(1), m_Pars(nullptr), m_Path(0), m_InRate(0, 1), m_InPerOut(0, 1), m_InPerKit(0, 1), m_RefLoad(0),
      m_BalanceOn(false), m_Balance(0, 1), m_LastSkipped(0), m_WrittenSinceRef(0), m_Records(false)
{
}

PreModBuffer::~PreModBuffer()
{
    m_Fifo.Release();
}

NURVO_RESULT PreModBuffer::Init(ModPars* pars, int path, KyFraction packingRatio)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    m_Pars = pars;
    m_Path = path;
    m_TxState = 1;
    m_InRate = pars->ComputeByteRate(0);
    m_Balance = KyFraction(0, 1);
    const KyModPars& mp = pars->m_ModPars;
    m_Records = mp.IsAtsc3Stltp() || mp.IsDvbS2XGseLiteHem();
    // Both record standards are in this list, so records and balance are never on together;
    // GetFifoLoad then reads the real FIFO load.
    m_BalanceOn = !(mp.IsDvbS2L3() || mp.IsDvbS2XL3() || mp.IsDvbS2XGseLiteHem() || mp.IsDrm() || mp.IsIsdbS3()
                    || mp.IsT2Mi() || mp.IsAtsc3Stltp());
    m_WrittenSinceRef = 0;
    m_RefLoad = 0;
    m_LastSkipped = 0;
    m_Muxing = pars->IsIsdbtWithMuxing();
    if (m_Muxing)
    {
        // Results below 4096 do not stop the set-up.
        NURVO_RESULT rc = m_Mux.IsdbtMuxInit(pars, &PreModBuffer::WriteIsdbtMuxData, this);
        if (rc >= 4096)
            return rc;
    }

    RvModulatorPars* block = pars->pRvPars();
    // Starting at 0/0 makes a ratio left unfilled fail the checks below.
    RvFrac ratio{0, 0};
    if (block == nullptr || dvbmd_get_output_ratio(block->modulator, path, block, &ratio) < 0 || ratio.num <= 0
        || ratio.den <= 0)
        return NURVO_E_INTERNAL;
    // The path's own parameter area holds its sample types.
    const RvCommonPars* common = static_cast<const RvCommonPars*>(block->params);
    if (block->modulator->kind == RV_MOD_MULTIMOD)
        common = static_cast<const RvCommonPars*>(static_cast<RvMultimodPars*>(block->params)->carriers[path].params);
    const int inBits = dvbmd_get_bits_per_sample(common->input_format);
    const int outBits = dvbmd_get_bits_per_sample(common->output_format);
    if (inBits <= 0 || outBits <= 0)
        return NURVO_E_INTERNAL;
    // Input bytes per kit output byte: a ratio of 2/1 with 8 bits in and 16 bits out gives 1/2 *
    // 8/16 = 1/4.
    m_InPerKit = KyFraction(ratio.den, ratio.num) * KyFraction(inBits, outBits);
    // The multiplexer turns 188-byte packets into 204-byte ones.
    if (m_Muxing && pars->GetTpSizeSrc() == 188)
        m_InPerKit = m_InPerKit * KyFraction(188, 204);
    // Input bytes per device byte: 1/4 with a packing ratio of 511/256 becomes 511/1024.
    m_InPerOut = m_InPerKit * packingRatio;
    return NURVO_OK;
}

NURVO_RESULT PreModBuffer::AllocateBuffers(int size)
{
    // Releasing first lets the buffer be allocated again with another size.
    m_Fifo.Release();
    return m_Fifo.Allocate(size) == NURVO_OK ? NURVO_OK : NURVO_E_OUT_OF_MEM;
}

NURVO_RESULT PreModBuffer::ReleaseBuffers()
{
    return m_Fifo.Release();
}

NURVO_RESULT PreModBuffer::WriteRecord(const uint8_t* data, int length, KyFraction time)
{
    if (length < 0 || length > MAX_RECORD_PAYLOAD)
        return NURVO_E_INVALID_SIZE;
    uint8_t header[RECORD_HEADER] = {};
    header[0] = 'D';
    header[1] = 'P';
    const uint16_t len = static_cast<uint16_t>(length);
    // The length and both time values are stored in host byte order.
    std::memcpy(header + 2, &len, 2);
    std::memcpy(header + 16, &time.m_Num, 8);
    std::memcpy(header + 24, &time.m_Den, 8);
    NURVO_RESULT rc = m_Fifo.Write(header, RECORD_HEADER, -1);
    if (rc != NURVO_OK)
        return rc;
    return m_Fifo.Write(data, length, -1);
}

NURVO_RESULT PreModBuffer::Write(const uint8_t* data, int length)
{
    if (data == nullptr && length > 0)
        return NURVO_E_INVALID_ARG;
    if (m_Muxing)
        return m_Mux.IsdbtMuxWrite(data, length);
    if (m_Records)
        return WriteRecord(data, length, KyFraction(0, 1));
    return m_Fifo.Write(data, length, -1);
}

// The context is the PreModBuffer that Init passed to the multiplexer.
void PreModBuffer::WriteIsdbtMuxData(void* buffer, uint8_t* data, int length)
{
    static_cast<PreModBuffer*>(buffer)->m_Fifo.Write(data, length, -1);
}

NURVO_RESULT PreModBuffer::WritePacket(const uint8_t* data, int length, KyFraction time)
{
    if (!m_Records)
        return NURVO_E_NOT_SUPPORTED;
    if (data == nullptr && length > 0)
        return NURVO_E_INVALID_ARG;
    return WriteRecord(data, length, time);
}

void PreModBuffer::UpdateBalancePreModWritten(int n)
{
    if (!m_BalanceOn)
        return;
    // Counted twice on purpose: this one restarts at each reference point, the balance runs on.
    m_WrittenSinceRef += n;
    m_Balance += KyFraction(n);
}

void PreModBuffer::UpdateBalanceHwOut(int n)
{
    // Here n is in device bytes; 1024 of them at 511/1024 take 511 input bytes off the balance.
    if (m_BalanceOn)
        m_Balance -= KyFraction(n) * m_InPerOut;
}

void PreModBuffer::UpdateBalanceModSkipped(int n)
{
    if (m_BalanceOn)
        m_Balance -= KyFraction(n) * m_InPerKit;
}

void PreModBuffer::SetRefLoad(int deviceLoad)
{
    // Bytes waiting in the device have already left the balance, so they are added back as input
    // bytes. A device load of 1024 at 511/1024 with a balance of 100 gives 611.
    const KyFraction dev = m_InPerOut * KyFraction(deviceLoad);
    m_RefLoad = static_cast<int>(std::floor(static_cast<double>(dev) + 0.5) + static_cast<double>(m_Balance.Round()));
}

void PreModBuffer::CreateRefPt(int deviceLoad, RvState* kit)
{
    if (!m_BalanceOn)
        return;
    m_WrittenSinceRef = 0;
    const long long skipped = kit != nullptr ? dvbmd_get_skipped_bytes(kit, m_Path, static_cast<double>(m_InPerOut)) : 0;
    if (skipped >= 0)
    {
        // The kit's count is cumulative, so only the growth is taken off: 500 after 300 removes
        // 200. A negative result leaves the balance unchanged.
        m_Balance -= KyFraction(skipped - m_LastSkipped);
        m_LastSkipped = skipped;
    }
    // Must come last, as it reads the corrected balance, which already includes the bytes written
    // before this point.
    SetRefLoad(deviceLoad);
}

void PreModBuffer::TxSend2Hold(int deviceLoad)
{
    m_WrittenSinceRef = 0;
    // In state 2 the load grows with writes but nothing is deducted for elapsed time.
    m_TxState = 2;
    SetRefLoad(deviceLoad);
}

NURVO_RESULT PreModBuffer::GetFifoLoad(int& load, double secondsSinceRef)
{
    long long l = 0;
    if (m_TxState == 1)
        l = 0;
    else if (m_BalanceOn)
    {
        l = static_cast<long long>(m_RefLoad) + m_WrittenSinceRef;
        if (m_TxState == 3 && m_Pars != nullptr)
        {
            const int tp = m_Pars->GetTpSizeSrc();
            // The rate is scaled from 188-byte packets to the source size. At 1,000,000 bytes/s,
            // 0.01 s and 204-byte packets, 10851 bytes are gone; a reference of 20000 plus 5000
            // written leaves 14149.
            const double consumed = static_cast<double>(m_InRate) * secondsSinceRef * (tp > 0 ? tp : 188) / 188.0;
            l -= static_cast<long long>(std::floor(consumed));
        }
    }
    else
        l = m_Fifo.GetLoad();
    // The estimate can run below zero when time passes without writes, so it is clamped to the int
    // range from 0.
    load = l < 0 ? 0 : (l > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(l));
    return NURVO_OK;
}

NURVO_RESULT PreModBuffer::ComputeNewInRate()
{
    // Only the rate is refreshed; the byte ratios stay as Init set them.
    if (m_Pars != nullptr)
        m_InRate = m_Pars->ComputeByteRate(0);
    return NURVO_OK;
}
