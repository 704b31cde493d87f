/*
 * Runs a software demodulator: it turns a modulation choice into a kit parameter block, then keeps
 * two threads working on one ring buffer until stopped. SetDemodControl stops what runs, stores
 * the settings and calls Start, which goes through Uninit and Init before it creates the threads.
 * While they run, DoHwRead moves the write position and DoDemodulate the read position, except
 * that an overflow puts both back to the base under the engine lock. The demodulation thread holds
 * that lock for each block, so status readers on other threads wait for the block in progress.
 */
#include "SoftModem/SoftDemodulation.h"

#include "Hal/IKyHal.h"
#include "SoftModem/DemodDecoder.h"
#include "Xp/Xp.h"
#include "Xp/XpUtil.h"

#include <dvbmd_demod.h>

#include <cstdlib>
#include <cstring>

namespace {
// Transfer unit in bytes: 262,144 samples of 4 bytes. The ring size must stay a multiple of it
// (16,777,216 is 16 blocks), because the read position moves in whole blocks and has to land
// exactly on the ring end.
constexpr int kBlock = 1048576;
constexpr int kParamsFallback = 1024;

// The template argument fixes how many bytes are written, so callers spell it out: Put<float>
// stores 4 bytes, while a plain 0.0 would deduce double and overwrite the next field too. The copy
// needs no alignment of the target.
template <typename T>
void Put(unsigned char* block, int offset, T value)
{
    std::memcpy(block + offset, &value, sizeof value);
}

} // namespace

unsigned char* SwDemodAllocAligned(int size, unsigned char*& alloc)
{
    // 4103 is 8 bytes for the stored pointer plus at most 4095 bytes of rounding, so size bytes
    // still fit behind the aligned base.
    alloc = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size) + 4103));
    if (alloc == nullptr)
        return nullptr;
    // Adds the 8 bytes first and then rounds up, which leaves room for the pointer even when the
    // allocation is already aligned: 8192 gives 12295 / 4096 * 4096 = 12288, and 8184 gives
    // exactly 8192.
    const uintptr_t base = (reinterpret_cast<uintptr_t>(alloc) + 8 + 4095) / 4096 * 4096;
    unsigned char* b = reinterpret_cast<unsigned char*>(base);
    std::memcpy(b - 8, &alloc, sizeof alloc);
    return b;
}

SwDemodLocker::SwDemodLocker(IXpCritSec* lock) : m_pLock(lock)
{
    if (m_pLock != nullptr)
        m_pLock->Lock();
}

SwDemodLocker::~SwDemodLocker()
{
    if (m_pLock != nullptr)
        m_pLock->Unlock();
}

SoftDemodulation::SoftDemodulation(int typeNumber, SwDemodReadFunc readFunc, void* readOpaque,
                                   SwDemodWriteFunc writeFunc, void* writeOpaque, SwDemodRateFunc rateFunc,
                                   void* rateOpaque, SwDemodMeasFunc measFunc, void* measOpaque)
    : m_TypeNumber(typeNumber), m_ReadFunc(readFunc), m_ReadOpaque(readOpaque), m_WriteFunc(writeFunc),
      m_WriteOpaque(writeOpaque), m_RateFunc(rateFunc), m_RateOpaque(rateOpaque), m_MeasFunc(measFunc),
      m_MeasOpaque(measOpaque)
{
    // Allocation failures are not reported here. A null ring or lock stays in the members, and
    // Start turns either into NURVO_E_OUT_OF_MEM.
    m_pRingBase = SwDemodAllocAligned(m_RingSize, m_pRingAlloc);
    if (m_pRingBase != nullptr)
    {
        m_pRingEnd = m_pRingBase + m_RingSize;
        m_pRingRead = m_pRingBase;
        m_pRingWrite = m_pRingBase;
    }
    m_pLock = Xp::Instance()->NewCritSec();
    if (m_pLock != nullptr && m_pLock->Init() != NURVO_OK)
    {
        delete m_pLock;
        m_pLock = nullptr;
    }
    m_DemodPars.SetModType(-1);
}

SoftDemodulation::~SoftDemodulation()
{
    // The threads must be gone before the ring and the lock are released, as both use them. Stop
    // refuses to run on the demodulation thread, so the object must not be destroyed from a kit
    // callback.
    Stop();
    RxOff();
    std::free(m_pRingAlloc);
    if (m_pLock != nullptr)
    {
        m_pLock->Close();
        delete m_pLock;
    }
    dvbmd_free(m_pDemodParams);
}

bool SoftDemodulation::OnDemodThread() const
{
    // Outside DoDemodulate the stored id is the default one, which equals no running thread's id,
    // so the test is then false for every caller.
    return m_DemodThreadId.load() == std::this_thread::get_id();
}

bool SoftDemodulation::IsSupported(const KyDemodPars& p) const
{
    // Must agree with the chain in Init: a modulation accepted here without a branch there passes
    // SetDemodControl's check and then fails in Start with NURVO_E_INVALID_MODE.
    return p.IsAtsc() || p.IsAtsc3() || p.IsDab() || p.IsDvbS() || p.IsQam() || p.IsDvbC2() || p.IsDvbT()
           || p.IsDvbT2() || p.IsIsdbt();
}

int SoftDemodulation::GetLdpcMax() const
{
    // A negative setting means automatic: 20 for ATSC 3.0 and 50 otherwise. Zero counts as an
    // explicit value.
    return m_LdpcMax >= 0 ? m_LdpcMax : (m_DemodPars.IsAtsc3() ? 20 : 50);
}

int SoftDemodulation::GetLdpcAvg() const
{
    return m_LdpcAvg >= 0 ? m_LdpcAvg : 20;
}

// Builds the parameter block for the stored modulation and creates the kit state from it. Uninit
// has to run first, as Start arranges, because the state pointer is simply overwritten at the end.
NURVO_RESULT SoftDemodulation::Init()
{
    const KyDemodPars& p = m_DemodPars;
    const RvDemodulator* d = nullptr;
    if (p.IsAtsc())
        d = &atsc_demodulator;
    else if (p.IsAtsc3())
        d = &atsc3_demodulator;
    else if (p.IsDab())
        d = &dab_demodulator;
    else if (p.IsQamAC())
        d = &dvbc_demodulator;
    else if (p.IsQamB())
        d = &qamb_demodulator;
    else if (p.IsDvbC2())
        d = &dvbc2_demodulator;
    else if (p.IsDvbT2())
        d = &dvbt2_demodulator;
    else if (p.IsDvbS())
        d = &dvbs_demodulator;
    else if (p.IsDvbT())
        d = &dvbt_demodulator;
    else if (p.IsIsdbt())
        d = &isdbt_demodulator;
    else
        return NURVO_E_INVALID_MODE;
    // The block's size depends on the demodulator, so it is kept across restarts of the same one
    // and replaced when another is selected.
    if (d != m_pDemodulator || m_pDemodParams == nullptr)
    {
        m_pDemodulator = d;
        const int size = dvbmd_demod_get_params_size(d);
        unsigned char* block = static_cast<unsigned char*>(dvbmd_mallocz(static_cast<size_t>(size > 0 ? size : kParamsFallback)));
        if (block == nullptr)
            return NURVO_E_OUT_OF_MEM;
        dvbmd_free(m_pDemodParams);
        m_pDemodParams = block;
    }
    unsigned char* b = m_pDemodParams;
    // Defaults go in before any Put, so a field that a branch below leaves out keeps the kit's
    // value instead of one from an earlier run.
    dvbmd_demod_set_default_params(d, b);
    // Offsets 0 to 48 are written for every demodulator; from 56 on the meaning depends on the
    // branch. The offsets follow the kit's structure layout with 8-byte pointers, so they are tied
    // to that layout and to a 64-bit build.
    Put<int32_t>(b, 0, m_DemodThreads);
    Put<float>(b, 4, static_cast<float>(m_SampleRate));
    Put<int32_t>(b, 8, m_IfMode ? 10 : 1);
    Put<float>(b, 12, m_IfMode ? static_cast<float>(m_IfFreq) : 0.0f);
    Put<int32_t>(b, 16, m_EnaMerMeasurement ? 1 : 0);
    Put<void*>(b, 24, this);
    Put<RvDemodWriteData>(b, 32, &SoftDemodulation::DemodWriteData);
    Put<RvDemodSetTsRate>(b, 40, &SoftDemodulation::DemodSetTsRate);
    Put<RvDemodPlot>(b, 48, &SoftDemodulation::DemodPlot);

    if (p.IsAtsc())
    {
        Put<int32_t>(b, 56, 0);
        Put<int32_t>(b, 60, m_NumFfeTaps);
        Put<int32_t>(b, 64, m_NumDfeTaps);
        Put<int32_t>(b, 68, m_ClockSyncDelay);
    }
    else if (p.IsAtsc3())
    {
        b[56] = static_cast<unsigned char>(p.Atsc3()->m_Bandwidth);
        Put<int32_t>(b, 60, GetLdpcMax());
        Put<int32_t>(b, 64, GetLdpcMax());
        Put<int32_t>(b, 68, p.Atsc3()->m_Ainca ? 1 : 0);
    }
    else if (p.IsDab())
    {
        // Replaces the thread count written above, so m_DemodThreads has no effect for DAB.
        Put<int32_t>(b, 0, 1);
        Put<RvDemodWriteFib>(b, 56, &SoftDemodulation::DemodWriteFib);
    }
    else if (p.IsQamAC())
    {
        const KyDemodParsQam* q = p.Qam();
        if (q->m_SymRate == -1)
            return NURVO_E_INVALID_SYMRATE;
        Put<int32_t>(b, 56, q->m_SymRate);
        const int t = p.GetModType();
        // Types 4 to 8 become 0 to 4, for example 6 becomes 2. With another type the default at
        // offset 64 stands.
        if (t >= 4 && t <= 8)
            Put<int32_t>(b, 64, t - 4);
        Put<float>(b, 60, q->m_Annex == 1 ? 0.13f : 0.15f);
        Put<int32_t>(b, 68, m_EnaQamSpecInversion ? 1 : 0);
    }
    else if (p.IsQamB())
    {
        const KyDemodParsQam* q = p.Qam();
        if (q->m_SymRate == -1)
            return NURVO_E_INVALID_SYMRATE;
        Put<int32_t>(b, 60, q->m_SymRate);
        Put<int32_t>(b, 56, p.GetModType() == 6 ? 0 : 1);
        Put<int32_t>(b, 64, m_EnaQamSpecInversion ? 0 : 1);
        Put<int32_t>(b, 68, 0);
    }
    else if (p.IsDvbC2())
    {
        Put<int32_t>(b, 56, p.DvbC2()->m_Bandwidth);
        Put<float>(b, 60, static_cast<float>(m_TunerFreq));
        Put<int32_t>(b, 64, 1);
        Put<int32_t>(b, 68, GetLdpcMax());
        Put<int32_t>(b, 72, GetLdpcAvg());
        for (int off : {84, 88, 92, 100})
            Put<int32_t>(b, off, 0);
    }
    else if (p.IsDvbS())
    {
        const KyDemodParsDvbS* s = p.DvbS();
        // -2 marks a code rate without a mapping and is kept apart from -1, which is a value
        // passed to the kit. For an unmapped rate such as 3, none of the four fields is written
        // and the defaults stand, symbol rate included.
        int idx = -2;
        switch (s->m_CodeRate)
        {
        case 0: idx = 0; break;
        case 1: idx = 1; break;
        case 2: idx = 2; break;
        case 4: idx = 3; break;
        case 6: idx = 4; break;
        case 15: idx = -1; break;
        default: break;
        }
        if (idx != -2)
        {
            Put<int32_t>(b, 64, idx);
            Put<int32_t>(b, 60, s->m_SymRate);
            Put<int32_t>(b, 56, s->m_SpecInv == 0x10 ? 1 : 0);
            Put<int32_t>(b, 68, 32);
        }
    }
    else if (p.IsDvbT())
    {
        const int bw = p.DvbT()->m_Bandwidth;
        // Bandwidth codes 1, 3 and 4 become 5, 7 and 8; any other code, 2 included, becomes 6.
        Put<int32_t>(b, 56, bw == 1 ? 5 : (bw == 3 ? 7 : (bw == 4 ? 8 : 6)));
        Put<int32_t>(b, 60, 0);
    }
    else if (p.IsDvbT2())
    {
        Put<int32_t>(b, 56, p.DvbT2()->m_Bandwidth);
        Put<int32_t>(b, 60, p.DvbT2()->m_T2Profile);
        Put<int32_t>(b, 64, 1);
        Put<int32_t>(b, 68, GetLdpcMax());
        Put<int32_t>(b, 72, GetLdpcAvg());
        Put<int32_t>(b, 80, 4);
        Put<int32_t>(b, 84, 1);
        for (int off : {88, 96, 100, 108, 112, 116, 124, 128})
            Put<int32_t>(b, off, 0);
        Put<int32_t>(b, 136, 1);
        Put<double>(b, 144, 0.0);
        Put<double>(b, 152, 0.0);
    }
    else if (p.IsIsdbt())
    {
        const KyDemodParsIsdbt* i = p.Isdbt();
        switch (i->m_Bandwidth)
        {
        case 0x10: Put<int32_t>(b, 56, 5); break;
        case 0x20: Put<int32_t>(b, 56, 6); break;
        case 0x30: Put<int32_t>(b, 56, 7); break;
        case 0x40: Put<int32_t>(b, 56, 8); break;
        default: break;
        }
        Put<int32_t>(b, 60, i->m_SubChannel);
        Put<int32_t>(b, 64, i->m_NumberOfSegments);
        Put<int32_t>(b, 68, 1);
    }
    m_pDemodState = dvbmd_demod_init(d, b);
    if (m_pDemodState != nullptr && p.IsAtsc3())
    {
        // The demodulation thread calls the scanner's Next under this same lock, so starting and
        // stopping it take the lock as well.
        SwDemodLocker g(m_pLock);
        m_TxIdScanner.Start(m_pDemodState);
    }
    if (m_pDemodState != nullptr && p.IsDab())
        dab_demod_tii_set(m_pDemodState, 1, 50, -20.0f);
    return m_pDemodState == nullptr ? NURVO_E_INTERNAL : NURVO_OK;
}

// Undoes Init and forgets the open streams. It takes the state away without checking for users, so
// both threads must have ended; Stop and Start call it only then.
void SoftDemodulation::Uninit()
{
    {
        SwDemodLocker g(m_pLock);
        m_TxIdScanner.Stop();
    }
    // The scanner was given this state and is stopped before it ends. The state in turn carries
    // callbacks into this object, so it ends before the decoders and the stream table are cleared.
    if (m_pDemodState != nullptr)
        dvbmd_demod_end(m_pDemodState);
    m_pDemodState = nullptr;
    for (auto& s : m_Streams)
        delete s.second.m_pDecoder;
    m_Streams.clear();
    m_FicOutput = false;
    m_SingleTs = false;
}

NURVO_RESULT SoftDemodulation::Start()
{
    // A running engine is left as it is, so new settings take effect only after a Stop.
    if (m_pDemodThread != nullptr && m_pReadThread != nullptr)
        return NURVO_OK;
    if (m_pRingBase == nullptr || m_pLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // This also empties the stream table. Streams therefore have to be opened after Start, and a
    // restart that wants to keep them must save the list first, as SetTunerFrequency does.
    Uninit();
    NURVO_RESULT rc = Init();
    if (rc != NURVO_OK)
        return rc;
    // Flags and ring positions are set before either thread exists, since both loops read them
    // from their first pass.
    m_StopDemod = false;
    m_StopRead = false;
    m_pRingRead = m_pRingBase;
    m_pRingWrite = m_pRingBase;
    m_pDemodThread = Xp::Instance()->NewThread();
    if (m_pDemodThread == nullptr || m_pDemodThread->Create(&SoftDemodulation::ThreadDemod, this) != NURVO_OK)
    {
        if (m_pDemodThread != nullptr)
            m_pDemodThread->Close();
        delete m_pDemodThread;
        m_pDemodThread = nullptr;
        return NURVO_E_DEV_DRIVER;
    }
    m_pDemodThread->SetPriority(THREAD_PRIO_ABOVE_NORMAL);
    m_pReadThread = Xp::Instance()->NewThread();
    if (m_pReadThread == nullptr || m_pReadThread->Create(&SoftDemodulation::ThreadRead, this) != NURVO_OK)
    {
        if (m_pReadThread != nullptr)
            m_pReadThread->Close();
        delete m_pReadThread;
        m_pReadThread = nullptr;
        // The demodulation thread is already running here, so the full Stop is needed to end it
        // and release the kit state.
        Stop();
        return NURVO_E_DEV_DRIVER;
    }
    m_pReadThread->SetPriority(THREAD_PRIO_ABOVE_NORMAL);
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::Stop()
{
    // A callback on the demodulation thread cannot wait for that thread.
    if (OnDemodThread())
        return NURVO_E_NOT_IDLE;
    // Both flags are raised before the first Close, so the two loops wind down together. Uninit
    // comes last because the demodulation loop uses the kit state up to its final pass.
    m_StopDemod = true;
    m_StopRead = true;
    for (IXpThread** t : {&m_pDemodThread, &m_pReadThread})
        if (*t != nullptr)
        {
            (*t)->Close();
            delete *t;
            *t = nullptr;
        }
    Uninit();
    return NURVO_OK;
}

void SoftDemodulation::RxOff()
{
    if (m_pHal != nullptr)
        m_pHal->RxControlSet(0);
}

NURVO_RESULT SoftDemodulation::Reset(int mode)
{
    if (mode == 1 && OnDemodThread())
        return NURVO_E_NOT_IDLE;
    // Every mode drops the receive control to 0, but only mode 1 stops the threads, resets the
    // hardware and forgets the modulation. Results from 4096 up count as failures here; lower ones
    // let the call go on.
    m_RxControl = 0;
    if (mode == 1)
    {
        Stop();
        if (m_pHal != nullptr)
        {
            const NURVO_RESULT rc = m_pHal->RxReset(1);
            if (rc >= 4096)
                return rc;
        }
        m_DemodPars.SetModType(-1);
    }
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::StopSwDemod()
{
    if (m_RxControl != 0)
        return NURVO_E_NOT_IDLE;
    return Reset(1);
}

NURVO_RESULT SoftDemodulation::SetDemodControl(const KyDemodPars* pars, bool ifMode, double ifFreq,
                                               double sampleRate)
{
    if (OnDemodThread())
        return NURVO_E_NOT_IDLE;
    if (m_RxControl != 0)
        return NURVO_E_NOT_IDLE;
    // Checked before Stop, so a null or unsupported request leaves a running demodulator
    // undisturbed.
    if (pars == nullptr || !IsSupported(*pars))
        return NURVO_E_INVALID_MODTYPE;
    Stop();
    if (m_pHal != nullptr)
    {
        const NURVO_RESULT rc = m_pHal->RxControlSet(0);
        if (rc >= 4096)
            return rc;
    }
    m_DemodPars = *pars;
    m_IfMode = ifMode;
    m_IfFreq = ifFreq;
    m_SampleRate = sampleRate;
    m_NumSamples = 0;
    const NURVO_RESULT rc = Start();
    if (rc != NURVO_OK)
    {
        // Start can fail with a kit state left behind, so the engine is torn down and the receiver
        // switched off before the error is returned.
        Stop();
        RxOff();
        return rc;
    }
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::GetDemodControl(KyDemodPars* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    if (m_DemodPars.IsDvbT())
    {
        // For DVB-T the answer is what the kit detected, not what was set, except for the
        // bandwidth. Without a status the call fails with NURVO_E_NOT_LOCKED.
        RvDvbTDemodInfo info{};
        if (!ReadInfo(&dvbt_demod_get_info, info))
            return NURVO_E_NOT_LOCKED;
        const int bw = m_DemodPars.DvbT()->m_Bandwidth;
        pars->SetModType(9);
        KyDemodParsDvbT* t = pars->DvbT();
        t->m_Bandwidth = bw;
        // Maps the kit's rate index to this interface's code: index 3 gives 4. The other fields
        // are scaled, so constellation index 2 gives 0x30 and guard index 0 gives 0x100. An index
        // out of range leaves its field as SetModType set it.
        static const int rates[] = {0, 1, 2, 4, 6};
        if (info.rate_hp >= 0 && info.rate_hp <= 4)
            t->m_CodeRate = rates[info.rate_hp];
        if (info.constellation >= 0 && info.constellation <= 2)
            t->m_Constellation = 0x10 * (info.constellation + 1);
        if (info.guard >= 0 && info.guard <= 3)
            t->m_Guard = 0x100 * (info.guard + 1);
        t->m_Interleaving = info.interleaver == 0 ? 0x2000 : 0x1000;
        if (info.mode >= 0 && info.mode <= 2)
            t->m_TransmissionMode = 0x10000 * (info.mode + 1);
        return NURVO_OK;
    }
    *pars = m_DemodPars;
    if (m_DemodPars.IsQamB())
    {
        // 15 stays in place when the status cannot be read or reports a mode other than 0 to 10,
        // 12 or 14. The call succeeds in either case.
        pars->Qam()->m_Interleaving = 15;
        RvQamBDemodInfo info{};
        if (ReadInfo(&qamb_demod_get_info, info))
        {
            const int v = info.interleaver_mode;
            if ((v >= 0 && v <= 10) || v == 12 || v == 14)
                pars->Qam()->m_Interleaving = v;
        }
    }
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::SetTunerFrequency(int64_t freq)
{
    const bool c2 = m_DemodPars.IsDvbC2();
    if (c2 && m_RxControl != 0)
        return NURVO_E_NOT_IDLE;
    if (freq == m_TunerFreq)
        return NURVO_OK;
    if (c2 && OnDemodThread())
        return NURVO_E_NOT_IDLE;
    m_TunerFreq = freq;
    // Only the DVB-C2 parameter block contains the tuner frequency. Other modulations just store
    // it, and so does DVB-C2 without a kit state, where the next Init picks it up.
    if (!c2 || m_pDemodState == nullptr)
        return NURVO_OK;
    std::vector<KyStreamSelPars> open;
    // Taken before Stop, which clears the stream table. The streams are reopened from this copy,
    // and the first one that fails ends the call with the later ones still closed.
    GetOpenStreams(open);
    Stop();
    if (m_pHal != nullptr)
    {
        const NURVO_RESULT rc = m_pHal->RxControlSet(0);
        if (rc >= 4096)
            return rc;
    }
    NURVO_RESULT rc = Start();
    if (rc != NURVO_OK)
    {
        Stop();
        RxOff();
        return rc;
    }
    for (const KyStreamSelPars& s : open)
    {
        rc = OpenStream(s);
        if (rc != NURVO_OK)
            return rc;
    }
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::SetRxControl(int control)
{
    if (m_pDemodState == nullptr && control == 1)
        return NURVO_E_INVALID_MODPARS;
    if (control == 0)
    {
        // Under the lock the stream callbacks run in: none runs after this.
        SwDemodLocker g(m_pLock);
        m_FicDecoder.Clear();
        m_RxControl = 0;
        return NURVO_OK;
    }
    m_RxControl = control;
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::GetRxControl(int& control)
{
    control = m_RxControl;
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::GetFlags(int& status, int& latched)
{
    status = m_StatusFlags;
    latched = m_LatchedFlags;
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::ClearFlags(int mask)
{
    // The mask applies to the latched flags only. The status is cleared whole, and the read thread
    // sets it again on the next overflow it sees.
    m_StatusFlags = 0;
    m_LatchedFlags &= ~mask;
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::SetSpectrumInversion(bool inv)
{
    m_SpectrumInversion = inv;
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::SetPars(int count, KyPar* pars)
{
    if (count <= 0)
        return NURVO_OK;
    if (pars == nullptr)
        return NURVO_E_INVALID_BUF;
    // The values are read by Init, so they are accepted only while the threads are not running.
    if (m_pDemodThread != nullptr && m_pReadThread != nullptr)
        return NURVO_E_NOT_IDLE;
    for (int i = 0; i < count; ++i)
    {
        const KyPar& p = pars[i];
        // Ids above 8 are skipped without failing the call. Entries are applied one by one, so
        // those before a failing entry keep their new values.
        if (p.m_ParId > 8)
            continue;
        int v = 0;
        bool f = false;
        NURVO_RESULT rc = p.m_ParId >= 7 ? p.GetValue(f) : p.GetValue(v);
        if (rc != NURVO_OK)
            return rc;
        // Tap counts run from 16 to 256 in steps of 8: 96 passes, while 100 (remainder 4) and 264
        // do not. The test matters only for ids 4 and 5.
        const bool taps = v >= 16 && v <= 256 && v % 8 == 0;
        switch (p.m_ParId)
        {
        case 1: m_DemodThreads = v; break;
        case 2: m_LdpcMax = v; break;
        case 3: m_LdpcAvg = v; break;
        case 4:
            if (!taps)
                return NURVO_E_INVALID_ARG;
            m_NumFfeTaps = v;
            break;
        case 5:
            if (!taps)
                return NURVO_E_INVALID_ARG;
            m_NumDfeTaps = v;
            break;
        case 6:
            if (v <= 0)
                return NURVO_E_INVALID_ARG;
            m_ClockSyncDelay = v;
            break;
        case 7: m_EnaMerMeasurement = f; break;
        case 8: m_EnaQamSpecInversion = f; break;
        default: return NURVO_E_INVALID_TYPE;
        }
    }
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::GetPars(int count, KyPar* pars)
{
    if (count <= 0)
        return NURVO_OK;
    if (pars == nullptr)
        return NURVO_E_INVALID_BUF;
    for (int i = 0; i < count; ++i)
    {
        KyPar& p = pars[i];
        // Each entry carries its own result. An unknown id is marked there, and the call as a
        // whole still returns NURVO_OK.
        p.m_Result = NURVO_E_NOT_SUPPORTED;
        switch (p.m_ParId)
        {
        case 1: p.m_Result = p.SetValue(m_DemodThreads); break;
        case 2: p.m_Result = p.SetValue(m_LdpcMax); break;
        case 3: p.m_Result = p.SetValue(m_LdpcAvg); break;
        case 4: p.m_Result = p.SetValue(m_NumFfeTaps); break;
        case 5: p.m_Result = p.SetValue(m_NumDfeTaps); break;
        case 6: p.m_Result = p.SetValue(m_ClockSyncDelay); break;
        case 7: p.m_Result = p.SetValue(m_EnaMerMeasurement); break;
        case 8: p.m_Result = p.SetValue(m_EnaQamSpecInversion); break;
        default: break;
        }
    }
    return NURVO_OK;
}

NURVO_RESULT SoftDemodulation::GetSupportedPars(int& count, KyPar* pars)
{
    // The count is the capacity on entry and 8 on return. With 3 the ids 1 to 3 are filled in and
    // NURVO_E_BUF_TOO_SMALL is returned; with 0 the call just tells the size needed.
    const int given = count;
    for (int i = 0; i < 8 && i < given && pars != nullptr; ++i)
        pars[i].SetId(i + 1);
    count = 8;
    return given >= 8 ? NURVO_OK : NURVO_E_BUF_TOO_SMALL;
}

void SoftDemodulation::ThreadDemod(void* self)
{
    static_cast<SoftDemodulation*>(self)->DoDemodulate();
}

void SoftDemodulation::ThreadRead(void* self)
{
    static_cast<SoftDemodulation*>(self)->DoHwRead();
}

void SoftDemodulation::DoHwRead()
{
    if (m_pHal != nullptr)
    {
        m_pHal->RxReset(0);
        m_pHal->RxControlSet(1);
        m_pHal->RxClearFlags(-1);
    }
    m_StatusFlags = 0;
    m_LatchedFlags = 0;
    while (!m_StopRead)
    {
        // The demodulation thread may advance the read position after this load. That only adds
        // free space, so the figures below err on the low side.
        unsigned char* rd = m_pRingRead;
        unsigned char* wr = m_pRingWrite;
        long long freeContig;
        // Four bytes always stay unused, because equal positions mean an empty ring. With whole
        // blocks the ring holds at most 15: at that point 1,048,572 bytes are free, just short of
        // another block.
        if (rd > wr)
            freeContig = rd - wr - 4;
        else
        {
            const long long toEnd = m_pRingEnd - wr;
            const long long freeAll = m_RingSize - 4 - (wr - rd);
            freeContig = toEnd < freeAll ? toEnd : freeAll;
        }
        if (m_pHal != nullptr)
        {
            int load = 0, status = 0, latched = 0;
            const NURVO_RESULT lrc = m_pHal->RxFifoLoadGet(load);
            const NURVO_RESULT frc = m_pHal->RxFlagsGet(status, latched);
            // A failed flag query is handled as an overflow as well. The load limit, 63 blocks,
            // applies only to the configured model.
            const bool overflow = frc >= 4096 || (status & 2) != 0
                                  || (m_OverflowByLoadModel >= 0 && m_TypeNumber == m_OverflowByLoadModel
                                      && load > 66060288);
            if (overflow)
            {
                m_pHal->RxReset(0);
                m_pHal->RxControlSet(1);
                m_pHal->RxClearFlags(latched);
                // Samples were lost, so the buffered ones are dropped too. The demodulation thread
                // holds this lock from its second ring test until it has stored the new read
                // position, so the reset cannot fall in between.
                SwDemodLocker g(m_pLock);
                m_StatusFlags |= 2;
                m_LatchedFlags |= 2;
                m_pRingWrite = m_pRingBase;
                m_pRingRead = m_pRingBase;
                continue;
            }
            m_StatusFlags = 0;
            if (lrc >= 4096 || freeContig < kBlock || load < kBlock)
            {
                XpUtil::Sleep(10);
                continue;
            }
            m_pHal->Read(reinterpret_cast<char*>(wr), kBlock, nullptr);
            // Negates the first 16-bit value of each 4-byte sample and keeps the second. For I/Q
            // pairs this mirrors the spectrum.
            if (m_SpectrumInversion)
                for (int i = 0; i < kBlock; i += 4)
                {
                    int16_t v;
                    std::memcpy(&v, wr + i, 2);
                    v = static_cast<int16_t>(-v);
                    std::memcpy(wr + i, &v, 2);
                }
            wr += kBlock;
            if (wr >= m_pRingEnd)
                wr = m_pRingBase;
            // Stored only once the block is complete, since this is what makes it visible to the
            // other thread. From offset 15 MiB the position reaches the end and is stored as the
            // base.
            m_pRingWrite = wr;
            continue;
        }
        if (m_ReadFunc == nullptr)
        {
            XpUtil::Sleep(10);
            continue;
        }
        const long long used = wr >= rd ? wr - rd : m_RingSize - (rd - wr);
        if (m_RingSize - 4 - used < kBlock)
        {
            XpUtil::Sleep(10);
            continue;
        }
        // A callback may deliver odd amounts, so the write position need not sit on a block
        // boundary. Near the end the offer shrinks: with 1000 bytes left it is 1000, and the next
        // pass continues at the base.
        const int offered = static_cast<int>(freeContig < kBlock ? freeContig : kBlock);
        int count = 0;
        m_ReadFunc(m_ReadOpaque, wr, offered, count);
        // The callback's count is not trusted beyond what was offered.
        if (count < 0)
            count = 0;
        if (count > offered)
            count = offered;
        wr += count;
        if (wr >= m_pRingEnd)
            wr = m_pRingBase;
        m_pRingWrite = wr;
    }
}

void SoftDemodulation::DoDemodulate()
{
    m_DemodThreadId = std::this_thread::get_id();
    int counter = 10;
    double elapsed = 0;
    // Bytes readable without wrapping. When the writer has wrapped, this runs to the ring end,
    // which is at least one block away because the read position sits on a block boundary.
    auto contiguous = [this]() -> long long {
        unsigned char* rd = m_pRingRead;
        unsigned char* wr = m_pRingWrite;
        return wr >= rd ? wr - rd : m_pRingEnd - rd;
    };
    while (!m_StopDemod)
    {
        // The counter forces a pause after at most 11 passes in a row (10 down to -1), which gives
        // threads waiting for the lock a chance even when the ring stays full.
        if (counter < 0 || contiguous() < kBlock)
        {
            XpUtil::Sleep(10);
            counter = 10;
            continue;
        }
        --counter;
        SwDemodLocker g(m_pLock);
        // An overflow reset may have emptied the ring since the test above.
        if (contiguous() < kBlock)
            continue;
        unsigned char* rd = m_pRingRead;
        dvbmd_demod_write(m_pDemodState, rd, kBlock);
        rd += kBlock;
        if (rd >= m_pRingEnd)
            rd = m_pRingBase;
        m_pRingRead = rd;
        m_NumSamples += kBlock / 4;
        // Counts signal time, not clock time. At a sample rate of 10,000,000 a block lasts about
        // 0.026 s, so the counters are sampled after every fourth block.
        elapsed += kBlock / (4.0 * m_SampleRate);
        if (elapsed > 0.1)
        {
            CollectBitErrorInfo();
            elapsed = 0;
        }
        m_TxIdScanner.Next();
    }
    // Back to the default id, so that OnDemodThread cannot match a later thread that is given the
    // same id.
    m_DemodThreadId = std::thread::id();
}
