/*
 * Runs a software demodulation engine and turns the transport stream it delivers into the byte
 * layout of the chosen receive mode. The engine calls back with blocks of data; these are cut into
 * packets, trimmed, padded, stamped or given a trailer as the mode asks, and stored in a ring FIFO
 * that Read empties. The demodulator settings fix the packet size and open one stream under a
 * constant id, so they must be made before receiving starts. Reader and writer use separate locks
 * and each moves just its own FIFO pointer; emptying the FIFO takes both locks. Result codes from
 * 4096 up are treated as failures.
 */
#include "SoftModem/BasicSwDemod.h"

#include "Hal/IKyHal.h"
#include "Xp/Xp.h"

#include <cstdlib>
#include <cstring>

namespace {
// One id is enough because a new selection replaces the stream that was open before.
constexpr int64_t kStreamId = 1;

// The low byte is the base mode and bit 0x1000000 adds a time stamp per packet. Mode 20 has no
// stamped form, so 0x1000014 is refused.
bool KnownMode(int mode)
{
    switch (mode)
    {
    case 17: case 18: case 19: case 20: case 25:
    case 0x1000011: case 0x1000012: case 0x1000013: case 0x1000019:
        return true;
    default:
        return false;
    }
}
} // namespace

BasicSwDemod::BasicSwDemod(IKyHal* hal, int typeNumber, SwDemodReadFunc readFunc, void* readOpaque)
{
    // A failed allocation is tolerated: the object still works for control calls, while Read
    // reports out of memory and the writer discards its data.
    m_pFifoBase = SwDemodAllocAligned(m_FifoSize, m_pFifoAlloc);
    if (m_pFifoBase != nullptr)
    {
        m_pFifoEnd = m_pFifoBase + m_FifoSize;
        m_pFifoRead = m_pFifoBase;
        m_pFifoWrite = m_pFifoBase;
    }
    // A lock that cannot be initialised is deleted and set to null, so the destructor does not
    // close it.
    m_pLock = Xp::Instance()->NewCritSec();
    if (m_pLock != nullptr && m_pLock->Init() != NURVO_OK)
    {
        delete m_pLock;
        m_pLock = nullptr;
    }
    if (hal != nullptr)
    {
        uint64_t v = 0;
        // A failed query or a value of zero keeps the member's initial clock frequency, which
        // scales the time stamps.
        if (hal->PropertyGet("REF_CLK_FREQ", KyPropScope(), PROPERTY_VALUE_TYPE_INT, v) == NURVO_OK && v != 0)
            m_RefClkFreq = static_cast<int64_t>(v);
    }
    // The FIFO is set up before the engine gets its callbacks. Both callbacks receive this object
    // as their opaque pointer and cast it back.
    m_pSwDemod = new SoftDemodulation(typeNumber, readFunc, readOpaque, &BasicSwDemod::WriteDataFunc, this,
                                      &BasicSwDemod::BitrateChangedFunc, this, nullptr, nullptr);
    m_pSwDemod->SetHal(hal);
    // Goes through the engine as well, so it has to follow the engine's creation.
    ClearFlags(-1);
}

BasicSwDemod::~BasicSwDemod()
{
    // The engine must be stopped and deleted first, because its thread writes into the FIFO and
    // takes the lock that are released below.
    m_pSwDemod->StopSwDemod();
    delete m_pSwDemod;
    std::free(m_pFifoAlloc);
    if (m_pLock != nullptr)
    {
        m_pLock->Close();
        delete m_pLock;
    }
}

// ---- Receive side --------------------------------------------------------------

NURVO_RESULT BasicSwDemod::Read(char* buffer, int count)
{
    int control = 0;
    // Data can be read only while receive control is 1; any other state gives NURVO_E_IDLE, even
    // with bytes left in the FIFO.
    m_pSwDemod->GetRxControl(control);
    if (control != 1)
        return NURVO_E_IDLE;
    if (m_pFifoBase == nullptr)
        return NURVO_E_OUT_OF_MEM;
    std::lock_guard<std::mutex> reader(m_ReadLock);
    unsigned char* rd = m_pFifoRead;
    unsigned char* wr = m_pFifoWrite;
    // Equal pointers mean an empty FIFO. With a size of 1000, a read position of 900 and a write
    // position of 100, the load is 1000 - 800 = 200.
    const long long load = wr >= rd ? wr - rd : m_FifoSize - (rd - wr);
    // Nothing is consumed when fewer bytes are present than asked for, so a caller checks
    // GetFifoLoad first. There is no waiting and no partial read.
    if (count < 0 || count > load)
        return NURVO_E_INTERNAL;
    // Splits the copy at the end of the ring. With size 1000, position 900 and count 150, 100
    // bytes come from the end and 50 from the start, and the new position is 1050 - 1000 = 50.
    const long long first = m_pFifoEnd - rd < count ? m_pFifoEnd - rd : count;
    std::memcpy(buffer, rd, static_cast<size_t>(first));
    std::memcpy(buffer + first, m_pFifoBase, static_cast<size_t>(count - first));
    rd += count;
    if (rd >= m_pFifoEnd)
        rd -= m_FifoSize;
    // Stored after the copying, since moving the pointer hands the space to the writer.
    m_pFifoRead = rd;
    return NURVO_OK;
}

// A snapshot taken without a lock: the writer may add data right after it, so the value can be
// outdated on return.
NURVO_RESULT BasicSwDemod::GetFifoLoad(int& load)
{
    unsigned char* rd = m_pFifoRead;
    unsigned char* wr = m_pFifoWrite;
    load = static_cast<int>(wr >= rd ? wr - rd : m_FifoSize - (rd - wr));
    return NURVO_OK;
}

NURVO_RESULT BasicSwDemod::GetMaxFifoSize(int& size)
{
    // The writer keeps 4 bytes free, so a full FIFO never has equal pointers and cannot be taken
    // for an empty one.
    size = m_FifoSize - 4;
    return NURVO_OK;
}

NURVO_RESULT BasicSwDemod::GetRxMode(int& mode)
{
    mode = m_RxMode;
    return NURVO_OK;
}

NURVO_RESULT BasicSwDemod::SetRxMode(int mode)
{
    if (!KnownMode(mode))
        return NURVO_E_NOT_SUPPORTED;
    // The writer picks this up at its next block; bytes already in the FIFO keep the layout they
    // were written in.
    m_RxMode = mode;
    return NURVO_OK;
}

NURVO_RESULT BasicSwDemod::GetRxControl(int& control)
{
    return m_pSwDemod->GetRxControl(control);
}

void BasicSwDemod::EmptyFifo()
{
    // Between reads, and with the writer held off.
    std::lock_guard<std::mutex> reader(m_ReadLock);
    // The reader lock is taken before the writer lock. Read takes just the first and the writer
    // just the second, so keep this order wherever both are needed.
    SwDemodLocker g(m_pLock);
    m_pFifoRead = m_pFifoBase;
    m_pFifoWrite = m_pFifoBase;
}

NURVO_RESULT BasicSwDemod::SetRxControl(int control)
{
    const NURVO_RESULT rc = m_pSwDemod->SetRxControl(control);
    if (rc >= 4096)
        return rc;
    // The engine has accepted the stop by now, and unread data is dropped so that a new start
    // begins with an empty FIFO.
    if (control == 0)
        EmptyFifo();
    else if (control == 1)
    {
        // A packet size of -1 marks a stream without fixed packets, which can be delivered only in
        // mode 20, where the bytes pass unaltered.
        if (m_PacketSize == -1 && m_RxMode != 20)
            return NURVO_E_INVALID_MODE;
        int rate = 0;
        // Seeds the stored rate; later changes arrive through BitrateChangedFunc. A failure here
        // keeps the old value and does not fail the start.
        if (m_pSwDemod->GetTsRateBps(kStreamId, rate) == NURVO_OK)
            m_TsRate = rate;
    }
    return NURVO_OK;
}

NURVO_RESULT BasicSwDemod::GetFlags(int& status, int& latched)
{
    status = 0;
    latched = 0;
    const NURVO_RESULT rc = m_pSwDemod->GetFlags(status, latched);
    if (rc >= 4096)
        return rc;
    // Merges the engine's flags with the FIFO overflow flag, which is kept in this class.
    status |= m_StatusFlags;
    latched |= m_LatchedFlags;
    return NURVO_OK;
}

NURVO_RESULT BasicSwDemod::ClearFlags(int mask)
{
    const NURVO_RESULT rc = m_pSwDemod->ClearFlags(mask);
    if (rc >= 4096)
        return rc;
    // The mask applies to the latched flags alone; the current status is cleared whole and set
    // again by the next overflow. A mask of -1 clears all latched flags.
    m_LatchedFlags &= ~mask;
    m_StatusFlags = 0;
    return NURVO_OK;
}

NURVO_RESULT BasicSwDemod::Reset(int mode)
{
    const NURVO_RESULT rc = m_pSwDemod->Reset(mode);
    if (rc >= 4096)
        return rc;
    // Emptied after the engine has reset, and the flags are cleared last so that an overflow from
    // the old data does not remain.
    EmptyFifo();
    return ClearFlags(-1);
}

NURVO_RESULT BasicSwDemod::GetTsRateBps(int& bitRate)
{
    const NURVO_RESULT rc = m_pSwDemod->GetTsRateBps(kStreamId, bitRate);
    if (rc >= 4096)
        return rc;
    // The engine's rate is scaled from 188-byte to 204-byte packets. The product needs 64 bits:
    // 38000000 * 204 exceeds an int, and the result after division is 41234042.
    if (m_RxMode == 20 && m_PacketSize == 204)
        bitRate = static_cast<int>(static_cast<int64_t>(bitRate) * 204 / 188);
    return NURVO_OK;
}

NURVO_RESULT BasicSwDemod::GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                                     int& asiInv)
{
    const bool lock = m_pSwDemod->GetLocked();
    // While locked, 2 stands for 188-byte packets and 3 for any other packet size; without lock
    // the value is 0. The clock and rate outputs follow the same lock.
    packetSize = lock ? (m_PacketSize == 188 ? 2 : 3) : 0;
    numInv = 0;
    clkDet = lock ? 1 : 0;
    asiLock = -1;
    rateOk = lock ? 1 : 0;
    asiInv = -1;
    return NURVO_OK;
}

NURVO_RESULT BasicSwDemod::GetDemodStatus(int& fLock, int& rLock, int& mer)
{
    const bool lock = m_pSwDemod->GetLocked();
    // Both lock outputs come from the engine's single lock state, and mer is -1 whether locked or
    // not.
    fLock = rLock = lock ? 1 : 0;
    mer = -1;
    return NURVO_OK;
}

// ---- FIFO writer (the engine's demodulation thread) -------------------------------------

void BasicSwDemod::WriteDataFunc(void* opaque, KyStreamSelPars&, const unsigned char* data, int length,
                                 KyFractionInt64 time)
{
    static_cast<BasicSwDemod*>(opaque)->WriteData(data, length, time);
}

void BasicSwDemod::BitrateChangedFunc(void* opaque, KyStreamSelPars&, int bitRate)
{
    // Runs when the engine reports a new rate and just stores it; GetTsRateBps asks the engine
    // itself.
    static_cast<BasicSwDemod*>(opaque)->m_TsRate = bitRate;
}

void BasicSwDemod::WriteData(const unsigned char* data, int length, KyFractionInt64 time)
{
    if (length <= 0)
        return;
    // Read once, so that a mode change during the call cannot mix two layouts within one block.
    const int mode = m_RxMode;
    // Raw delivery, also used when there is no packet size to divide by. The packet counter stays
    // as it is.
    if (mode == 20 || m_PacketSize <= 0)
    {
        WriteDataIntoFifo(data, length);
        return;
    }
    const int packets = length / m_PacketSize;
    // The packets already have the size that the mode asks for, so the block is stored in one
    // write. The counter still advances and wraps from 65535 to 0.
    if (mode == 19 || (mode == 17 && m_PacketSize == 188) || (mode == 18 && m_PacketSize == 204))
    {
        WriteDataIntoFifo(data, length);
        m_PacketCounter = static_cast<uint16_t>(m_PacketCounter + packets);
        return;
    }
    uint32_t stamp = 0;
    if (time.m_Den > 0)
    {
        // Whole part and remainder are multiplied apart, so that m_Num times the clock cannot
        // overflow for large times. A time of 7/2 with a clock of 1000 gives 3 * 1000 + 1000 / 2 =
        // 3500 ticks.
        const int64_t ticks = (time.m_Num / time.m_Den) * m_RefClkFreq
                              + ((time.m_Num % time.m_Den) * m_RefClkFreq) / time.m_Den;
        // Keeps the low 32 bits, so the stamp wraps around. The packets of one block share one
        // stamp, and a denominator of zero leaves it 0.
        stamp = static_cast<uint32_t>(ticks);
    }
    const bool stamped = (mode & 0x1000000) != 0;
    const int base = mode & 0xFF;
    std::vector<unsigned char> rec;
    // Works on whole packets; bytes after the last full packet of the block are not stored in this
    // path.
    for (int p = 0; p < packets; ++p)
    {
        const unsigned char* pk = data + static_cast<size_t>(p) * static_cast<size_t>(m_PacketSize);
        rec.clear();
        // The stamp goes first, least significant byte first: 0x01020304 is stored as 04 03 02 01.
        if (stamped)
            for (int k = 0; k < 4; ++k)
                rec.push_back(static_cast<unsigned char>(stamp >> (8 * k)));
        // Base mode 19 keeps the packet's own size. Mode 17 cuts a 204-byte packet to its first
        // 188 bytes, and modes 18 and 25 extend a 188-byte packet with 16 zero bytes.
        int size = m_PacketSize;
        if (base == 17)
            size = 188;
        else if (base == 18 || base == 25)
            size = 204;
        const int copy = size < m_PacketSize ? size : m_PacketSize;
        rec.insert(rec.end(), pk, pk + copy);
        rec.resize(rec.size() + static_cast<size_t>(size - copy), 0);
        // The trailer brings the record to 208 bytes, or 212 with a stamp. It holds a marker, the
        // packet size before padding and the counter, low byte first.
        if (base == 25)
        {
            rec.push_back(0x58);
            rec.push_back(static_cast<unsigned char>(m_PacketSize));
            rec.push_back(static_cast<unsigned char>(m_PacketCounter & 0xFF));
            rec.push_back(static_cast<unsigned char>(m_PacketCounter >> 8));
        }
        // Advances even if the FIFO then refuses the record, so a lost packet shows as a gap in
        // the mode 25 counters.
        ++m_PacketCounter;
        WriteDataIntoFifo(rec.data(), static_cast<int>(rec.size()));
    }
}

void BasicSwDemod::WriteDataIntoFifo(const unsigned char* data, int length)
{
    if (m_pFifoBase == nullptr)
        return;
    SwDemodLocker g(m_pLock);
    unsigned char* rd = m_pFifoRead;
    unsigned char* wr = m_pFifoWrite;
    const long long load = wr >= rd ? wr - rd : m_FifoSize - (rd - wr);
    // All or nothing: a write that does not fit is dropped whole, so a record is never cut. With
    // size 1000 and load 900, up to 96 bytes are accepted.
    if (m_FifoSize - 4 - load < length)
    {
        m_StatusFlags |= 2;
        m_LatchedFlags |= 2;
        return;
    }
    // The status flag ends with the next write that fits, while the latched flag remains until
    // ClearFlags.
    m_StatusFlags &= ~2;
    const long long first = m_pFifoEnd - wr < length ? m_pFifoEnd - wr : length;
    std::memcpy(wr, data, static_cast<size_t>(first));
    std::memcpy(m_pFifoBase, data + first, static_cast<size_t>(length - first));
    wr += length;
    if (wr >= m_pFifoEnd)
        wr -= m_FifoSize;
    // Stored last, so that the reader does not see a load that includes bytes not yet copied.
    m_pFifoWrite = wr;
}

// ---- Demodulator side ---------------------------------------------------------------

NURVO_RESULT BasicSwDemod::SetDemodControl(const KyDemodPars& pars, bool ifMode, double ifFreq, double sampleRate)
{
    const int t = pars.GetModType();
    // The engine judges the parameters first; if it refuses them, packet size and open stream stay
    // as they were.
    NURVO_RESULT rc = m_pSwDemod->SetDemodControl(&pars, ifMode, ifFreq, sampleRate);
    if (rc >= 4096)
        return rc;
    switch (t)
    {
    // Each case sets the packet size before it opens the stream, because WriteData needs it for
    // the first block. ISDB-T uses 204 bytes; the types with -1 have no fixed packets.
    case 0: m_PacketSize = 188; return SetStreamSelection(KyDvbSStreamSelPars{});
    case 3: case 4: case 5: case 6: case 7: case 8: case 54:
        // QAM 4 and automatic QAM run the QAM demodulator too.
        m_PacketSize = 188;
        return SetStreamSelection(KyQamStreamSelPars{});
    case 9: m_PacketSize = 188; return SetStreamSelection(KyDvbTStreamSelPars{});
    case 10: m_PacketSize = 188; return SetStreamSelection(KyAtscStreamSelPars{});
    case 11: m_PacketSize = 188; return SetStreamSelection(KyDvbT2StreamSelPars{0, -2});
    case 12: m_PacketSize = 204; return SetStreamSelection(KyIsdbtStreamSelPars{});
    case 52: m_PacketSize = 188; return SetStreamSelection(KyDvbC2StreamSelPars{0, 0, -2});
    case 53: m_PacketSize = -1; return SetStreamSelection(KyDabEtiStreamSelPars{});
    case 69: m_PacketSize = -1; return SetStreamSelection(KyAtsc3StreamSelPars{0});
    default: return NURVO_E_NOT_IMPLEMENTED;
    }
}

NURVO_RESULT BasicSwDemod::GetDemodControl(KyDemodPars& pars)
{
    return m_pSwDemod->GetDemodControl(&pars);
}

NURVO_RESULT BasicSwDemod::SetTunerFrequency(int64_t freq)
{
    return m_pSwDemod->SetTunerFrequency(freq);
}

NURVO_RESULT BasicSwDemod::StopSwDemod()
{
    return m_pSwDemod->StopSwDemod();
}

bool BasicSwDemod::IsSupported(const KyDemodPars& pars) const
{
    return m_pSwDemod->IsSupported(pars);
}

bool BasicSwDemod::IsSwDemod() const
{
    return m_pSwDemod->IsSwDemod();
}

NURVO_RESULT BasicSwDemod::SetSpectrumInversion(bool inv)
{
    return m_pSwDemod->SetSpectrumInversion(inv);
}

NURVO_RESULT BasicSwDemod::GetPars(int count, KyPar* pars)
{
    return m_pSwDemod->GetPars(count, pars);
}

NURVO_RESULT BasicSwDemod::SetPars(int count, KyPar* pars)
{
    return m_pSwDemod->SetPars(count, pars);
}

NURVO_RESULT BasicSwDemod::GetSupportedPars(int& count, KyPar* pars)
{
    return m_pSwDemod->GetSupportedPars(count, pars);
}

NURVO_RESULT BasicSwDemod::GetStatistics(int count, KyStatistic* stats)
{
    return m_pSwDemod->GetStatistics(count, stats);
}

NURVO_RESULT BasicSwDemod::GetSupportedStatistics(int& count, KyStatistic* stats)
{
    return m_pSwDemod->GetSupportedStatistics(count, stats);
}

// ---- Stream selection --------------------------------------------------------------

NURVO_RESULT BasicSwDemod::Select(KyStreamType type, const int* words, int numWords)
{
    // The words are cleared and then filled from the front, so those a type does not use are 0.
    // The caller must keep numWords within the size of m_Words.
    KyStreamSelPars sel{};
    sel.m_Id = kStreamId;
    sel.m_StreamType = type;
    for (int& w : sel.m_Words)
        w = 0;
    for (int i = 0; i < numWords; ++i)
        sel.m_Words[i] = words[i];
    // Closed first because the new stream has the same id. The result is ignored, as there may be
    // nothing open yet.
    m_pSwDemod->CloseStream(kStreamId);
    return m_pSwDemod->OpenStream(sel);
}

NURVO_RESULT BasicSwDemod::SetStreamSelection(const KyAtscStreamSelPars&) { return Select(STREAM_ATSC, nullptr, 0); }
NURVO_RESULT BasicSwDemod::SetStreamSelection(const KyQamStreamSelPars&) { return Select(STREAM_QAM, nullptr, 0); }
NURVO_RESULT BasicSwDemod::SetStreamSelection(const KyDvbSStreamSelPars&) { return Select(STREAM_DVBS, nullptr, 0); }
NURVO_RESULT BasicSwDemod::SetStreamSelection(const KyDvbTStreamSelPars&) { return Select(STREAM_DVBT, nullptr, 0); }
NURVO_RESULT BasicSwDemod::SetStreamSelection(const KyIsdbtStreamSelPars&) { return Select(STREAM_ISDBT, nullptr, 0); }
NURVO_RESULT BasicSwDemod::SetStreamSelection(const KyDabEtiStreamSelPars&)
{
    return Select(STREAM_DAB_ETI, nullptr, 0);
}

NURVO_RESULT BasicSwDemod::SetStreamSelection(const KyDabStreamSelPars& sel)
{
    // The position of each value in the array matters, as Select copies the words by index.
    const int w[6] = {sel.m_BitRate, sel.m_ProtectionLevel, sel.m_ProtectionType, sel.m_EepOption,
                      sel.m_StartAddress, sel.m_OutputType};
    return Select(STREAM_DAB, w, 6);
}

NURVO_RESULT BasicSwDemod::SetStreamSelection(const KyT2MiStreamSelPars& sel)
{
    const int w[2] = {sel.m_Pid, sel.m_Bitrate};
    return Select(STREAM_T2MI, w, 2);
}

// The first PLP of the L1 signalling statistic. The engine does not serve
// the signalling records yet: their failure is passed on, and a record
// without a PLP gives NURVO_E_PLP_ID.
NURVO_RESULT BasicSwDemod::FirstPlpFromSignalling(int statisticId)
{
    KyStatistic st(statisticId);
    // Preset to a failure, so a record that the engine leaves untouched is not taken for a
    // success. The result in the record decides, not the call's return value.
    st.m_NurvoResult = NURVO_E_NOT_SUPPORTED;
    m_pSwDemod->GetStatistics(1, &st);
    if (st.m_NurvoResult >= 4096)
        return st.m_NurvoResult;
    return NURVO_E_PLP_ID;
}

NURVO_RESULT BasicSwDemod::SetStreamSelection(const KyAtsc3StreamSelPars& sel)
{
    int plp = sel.m_PlpId;
    // A PLP of -2 is resolved from the signalling; other values go to the engine unchecked.
    if (plp == -2)
    {
        return FirstPlpFromSignalling(781);
    }
    const int w[1] = {plp};
    return Select(STREAM_ATSC3_ALP, w, 1);
}

NURVO_RESULT BasicSwDemod::SetStreamSelection(const KyDvbT2StreamSelPars& sel)
{
    // Checked before anything is closed, so a refused selection leaves the current stream running.
    // PLP 3 with common PLP -1 passes as the words 3 and -1, while a common PLP of 2 is refused.
    if (sel.m_CommonPlpId != -1 && sel.m_CommonPlpId != -2)
        return NURVO_E_PLP_ID;
    int plp = sel.m_PlpId;
    if (plp == -2)
    {
        return FirstPlpFromSignalling(770);
    }
    const int w[2] = {plp, sel.m_CommonPlpId};
    return Select(STREAM_DVBT2, w, 2);
}

NURVO_RESULT BasicSwDemod::SetStreamSelection(const KyDvbC2StreamSelPars& sel)
{
    if (sel.m_CommonPlpId != -1 && sel.m_CommonPlpId != -2)
        return NURVO_E_PLP_ID;
    if (sel.m_PlpId == -2)
    {
        return FirstPlpFromSignalling(768);
    }
    // The data slice comes first, so the PLP is the second word here and not the first as for
    // DVB-T2.
    const int w[3] = {sel.m_DSliceId, sel.m_PlpId, sel.m_CommonPlpId};
    return Select(STREAM_DVBC2, w, 3);
}

NURVO_RESULT BasicSwDemod::FindOpen(std::initializer_list<int> types, KyStreamSelPars& found)
{
    std::vector<KyStreamSelPars> open;
    const NURVO_RESULT rc = m_pSwDemod->GetOpenStreams(open);
    if (rc >= 4096)
        return rc;
    // The first open stream with a listed type wins. Without a match the output is untouched and
    // the result is NURVO_E_INVALID_MODE.
    for (const KyStreamSelPars& s : open)
        for (int t : types)
            if (s.m_StreamType == t)
            {
                found = s;
                return NURVO_OK;
            }
    return NURVO_E_INVALID_MODE;
}

// For types without values to return: the record is not written, and the result alone tells
// whether such a stream is open.
#define NURVO_SWDEMOD_GET_EMPTY(Rec, Type)                                                        \
    NURVO_RESULT BasicSwDemod::GetStreamSelection(Rec&)                                            \
    {                                                                                              \
        KyStreamSelPars s{};                                                                       \
        return FindOpen({Type}, s);                                                                \
    }
NURVO_SWDEMOD_GET_EMPTY(KyDvbSStreamSelPars, STREAM_DVBS)
NURVO_SWDEMOD_GET_EMPTY(KyDvbTStreamSelPars, STREAM_DVBT)
NURVO_SWDEMOD_GET_EMPTY(KyIsdbtStreamSelPars, STREAM_ISDBT)
NURVO_SWDEMOD_GET_EMPTY(KyDabEtiStreamSelPars, STREAM_DAB_ETI)
#undef NURVO_SWDEMOD_GET_EMPTY

NURVO_RESULT BasicSwDemod::GetStreamSelection(KyDabStreamSelPars& sel)
{
    KyStreamSelPars s{};
    const NURVO_RESULT rc = FindOpen({STREAM_DAB}, s);
    // The caller's record changes only on NURVO_OK, so it keeps its old contents when another type
    // is open.
    if (rc == NURVO_OK)
        sel = s.m_Dab;
    return rc;
}

NURVO_RESULT BasicSwDemod::GetStreamSelection(KyT2MiStreamSelPars& sel)
{
    KyStreamSelPars s{};
    const NURVO_RESULT rc = FindOpen({STREAM_T2MI}, s);
    if (rc == NURVO_OK)
    {
        sel.m_Pid = s.m_T2Mi.m_Pid;
        sel.m_Bitrate = s.m_T2Mi.m_Bitrate;
    }
    return rc;
}

NURVO_RESULT BasicSwDemod::GetStreamSelection(KyAtsc3StreamSelPars& sel)
{
    KyStreamSelPars s{};
    const NURVO_RESULT rc = FindOpen({STREAM_ATSC3_ALP}, s);
    if (rc == NURVO_OK)
        sel.m_PlpId = s.m_Atsc3.m_PlpId;
    return rc;
}

NURVO_RESULT BasicSwDemod::GetStreamSelection(KyDvbT2StreamSelPars& sel)
{
    KyStreamSelPars s{};
    const NURVO_RESULT rc = FindOpen({STREAM_DVBT2}, s);
    if (rc == NURVO_OK)
    {
        sel.m_PlpId = s.m_DvbT2.m_PlpId;
        sel.m_CommonPlpId = s.m_DvbT2.m_CommonPlpId;
    }
    return rc;
}

NURVO_RESULT BasicSwDemod::GetStreamSelection(KyDvbC2StreamSelPars& sel)
{
    KyStreamSelPars s{};
    const NURVO_RESULT rc = FindOpen({STREAM_DVBC2}, s);
    // Fills the three values that SetStreamSelection takes for this type, again only when a DVB-C2
    // stream was found.
    if (rc == NURVO_OK)
    {
        sel.m_DSliceId = s.m_DvbC2.m_DSliceId;
        sel.m_PlpId = s.m_DvbC2.m_PlpId;
        sel.m_CommonPlpId = s.m_DvbC2.m_CommonPlpId;
    }
    return rc;
}
