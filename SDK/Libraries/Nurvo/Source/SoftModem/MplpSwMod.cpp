/*
 * Takes transport streams and packets from caller threads through a software modulator kit and
 * hands the result to an output function. Start turns the parameters into inputs, FIFOs, splitters
 * and a kit handle, then runs a thread that pushes TS data into the kit or lets the kit pull GSE
 * and ALP packets, until Stop. Several inputs may read one FIFO, each at its own position. Data
 * calls register as writers so that Stop frees the FIFOs only after they have left. The modulation
 * type and output function must be set before Start.
 */
#include "SoftModem/MplpSwMod.h"

#include "Modulation/IsdbtMux.h"
#include "SoftModem/TsSplitter.h"
#include "Xp/Xp.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

namespace
{
void MplpSleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Holds the lock for the life of a scope, so that early returns release it too. A null lock is
// accepted and then nothing is locked.
class MplpLock
{
public:
    explicit MplpLock(IXpCritSec* lock) : m_pLock(lock)
    {
        if (m_pLock != nullptr)
            m_pLock->Lock();
    }
    ~MplpLock()
    {
        if (m_pLock != nullptr)
            m_pLock->Unlock();
    }
    MplpLock(const MplpLock&) = delete;
    MplpLock& operator=(const MplpLock&) = delete;

private:
    IXpCritSec* m_pLock;
};

// A name that the capability table does not know counts as not supported. The comparison with the
// single capability asks that it be wholly contained in caps.
bool MplpHasCap(const KyCaps& caps, const char* name)
{
    int index = -1;
    if (KyCapDefs::Instance()->GetCapIdx(name, index) != NURVO_OK || index < 0)
        return false;
    const KyCaps one(index);
    return (caps & one) == one;
}

// A time value with a positive denominator, reduced.
KyFraction MplpReduced(long long num, long long den)
{
    // The sign moves to the numerator, so 3/-4 becomes -3/4. A zero denominator gives zero time
    // instead of an invalid fraction.
    if (den < 0)
    {
        num = -num;
        den = -den;
    }
    return den == 0 ? KyFraction(0, 1) : KyFraction(num, den);
}

int64_t MplpRead64(const uint8_t* p)
{
    // Byte 0 is the least significant. Going from byte 7 down shifts it in last, which mirrors
    // MplpWrite64: 0x0102 is stored as 02 01 followed by six zero bytes.
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

void MplpWrite64(uint8_t* p, int64_t value)
{
    uint64_t v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i, v >>= 8)
        p[i] = static_cast<uint8_t>(v & 0xFF);
}

// The kit's modulate call; an exception counts as a failure.
int MplpKitModulate(RvState* mod, int stream, const uint8_t* data, int length)
{
    try
    {
        return dvbmd_modulate(mod, stream, data, length);
    }
    catch (...)
    {
        return -1;
    }
}
} // namespace

//-----------------------------------------------------------------------------
// FIFO

MplpSwMod::MplpFifo::MplpFifo()
{
    for (auto& r : m_pRead)
        r.store(0);
}

MplpSwMod::MplpFifo::~MplpFifo()
{
    delete[] m_pStart;
}

// The second modulo step makes a negative difference positive: in a ring of 100 with write at 10
// and read at 90, -80 becomes 20. The acquire loads pair with the release stores in Put and Skip,
// so bytes counted here have been completely written.
int MplpSwMod::MplpFifo::Load(int reader) const
{
    const int w = m_pWrite.load(std::memory_order_acquire);
    const int r = m_pRead[reader].load(std::memory_order_acquire);
    return ((w - r) % m_Size + m_Size) % m_Size;
}

// The slowest reader decides how full the FIFO is, because its bytes cannot be overwritten yet.
int MplpSwMod::MplpFifo::MaxLoad() const
{
    int load = 0;
    for (int i = 0; i < m_NumReaders; ++i)
        load = std::max(load, Load(i));
    return load;
}

int MplpSwMod::MplpFifo::Room() const
{
    // A FIFO without readers is never drained; it offers its whole room.
    if (m_NumReaders == 0)
        return m_Size - 4;
    // The reader with the highest load limits the room. Four bytes stay unused, since a write
    // position that caught up with a read position would look like an empty ring.
    int room = m_Size;
    for (int i = 0; i < m_NumReaders; ++i)
        room = std::min(room, m_Size - 4 - Load(i));
    return room;
}

// Copies as much as fits and returns that number, which may be less than n or 0; the caller has to
// offer the rest again. There must be one writer at a time per FIFO, because the write position is
// read and stored without a lock.
int MplpSwMod::MplpFifo::Put(const uint8_t* data, int n)
{
    n = std::min(n, Room());
    if (n <= 0)
        return 0;
    int w = m_pWrite.load(std::memory_order_relaxed);
    const int first = std::min(n, m_Size - w);
    std::memcpy(m_pStart + w, data, static_cast<size_t>(first));
    if (n > first)
        std::memcpy(m_pStart, data + first, static_cast<size_t>(n - first));
    w = (w + n) % m_Size;
    // The position is published only after the bytes are in place, so that a reader never counts
    // bytes that are still being copied.
    m_pWrite.store(w, std::memory_order_release);
    return n;
}

// Copies without testing the load, so the caller must have seen at least n bytes with Load for the
// same reader. Data that wraps is joined from the ring end and the ring start.
void MplpSwMod::MplpFifo::Peek(int reader, uint8_t* out, int n) const
{
    const int r = m_pRead[reader].load(std::memory_order_relaxed);
    const int first = std::min(n, m_Size - r);
    std::memcpy(out, m_pStart + r, static_cast<size_t>(first));
    if (n > first)
        std::memcpy(out + first, m_pStart, static_cast<size_t>(n - first));
}

// Gives n bytes back to the writer, which may overwrite them at once; whatever is needed must be
// taken with Peek first. Only this reader's position moves, so other readers of the FIFO still get
// the same bytes.
void MplpSwMod::MplpFifo::Skip(int reader, int n)
{
    const int r = m_pRead[reader].load(std::memory_order_relaxed);
    m_pRead[reader].store((r + n) % m_Size, std::memory_order_release);
}

void MplpSwMod::MplpFifo::Reset()
{
    for (auto& r : m_pRead)
        r.store(0);
    m_pWrite.store(0);
}

MplpSwMod::MplpInput::MplpInput() : m_Staging() {}

MplpSwMod::MplpInput::~MplpInput() = default;

//-----------------------------------------------------------------------------
// Construction and set-up

MplpSwMod::MplpSwMod()
    : m_NumOutputs(0), m_NumSimOutputs(0), m_OutDataType(0), m_StreamIds(), m_pTpContext(nullptr),
      m_pTpCallback(nullptr), m_NumFifos(0), m_C2Status(),
      m_S2Status(), m_T2Status(), m_T2StatusValue(), m_NoProgress(false), m_StatusReading(false),
      m_StatusWriting(false), m_NumInputs(0), m_hMod(nullptr), m_KitPacketSize(188), m_Started(false),
      m_Stop(false), m_pThread(Xp::Instance()->NewThread()), m_pLock(Xp::Instance()->NewCritSec()),
      m_CmChanged(false), m_TimeChanged(false), m_pOutContext(nullptr), m_pOutFunc(nullptr), m_ActiveWriters(0),
      m_MisoSim(false), m_StatusPending(false), m_PendingProgress(false)
{
    if (m_pLock != nullptr)
        m_pLock->Init();
}

MplpSwMod::~MplpSwMod()
{
    // Stop ends the thread and waits for writers before anything is freed. The Uninit after it
    // also clears what a failed Start left behind, when m_Started was never set.
    if (m_Started.load())
        Stop();
    Uninit();
    if (m_pLock != nullptr)
        m_pLock->Close();
    delete m_pLock;
    delete m_pThread;
}

NURVO_RESULT MplpSwMod::SetModControl(int modType, void* record, int typeNumber)
{
    // Refused while running, because the modulation thread reads m_ModPars without taking the
    // lock.
    if (m_Started.load())
        return NURVO_E_NOT_IDLE;
    const NURVO_RESULT result = m_ModPars.SetModControl(modType, -1, -1, -1, record);
    m_ModPars.m_TypeNumber = typeNumber;
    return result;
}

NURVO_RESULT MplpSwMod::SetOutputFunc(pKyVirtualOutFunc func, void* context)
{
    if (m_Started.load())
        return NURVO_E_NOT_IDLE;
    m_pOutFunc = func;
    m_pOutContext = context;
    return NURVO_OK;
}

NURVO_RESULT MplpSwMod::GetModControl(int& modType, void*& record) const
{
    int x0 = 0, x1 = 0, x2 = 0;
    return m_ModPars.GetModControl(modType, x0, x1, x2, record);
}

// Each modulation standard is tied to one transmit capability. For DVB-T2 the output decides: with
// T2-MI enabled the device needs TX_T2MI instead of TX_DVBT2. A type outside the list is not
// supported.
bool MplpSwMod::IsModTypeSupported(const KyCaps& caps) const
{
    const KyModPars& p = m_ModPars.m_ModPars;
    if (p.IsAtsc3())
        return MplpHasCap(caps, "TX_ATSC3");
    if (p.IsDvbC2())
        return MplpHasCap(caps, "TX_DVBC2");
    if (p.IsDvbS2Mux())
        return MplpHasCap(caps, "TX_DVBS2");
    if (p.IsDvbT())
        return MplpHasCap(caps, "TX_DVBT");
    if (p.IsDvbT2())
    {
        const auto* t2 = static_cast<const KyDvbT2Pars*>(p.m_pXtraPars);
        const bool t2mi = t2 != nullptr && t2->m_T2Mi.m_Enabled;
        return MplpHasCap(caps, t2mi ? "TX_T2MI" : "TX_DVBT2");
    }
    if (p.IsIsdbTmm())
        return MplpHasCap(caps, "TX_ISDBTMM");
    if (p.IsIsdbS3())
        return MplpHasCap(caps, "TX_ISDBS3");
    return false;
}

int MplpSwMod::FifoType(int fifo) const
{
    return fifo >= 0 && fifo < m_NumFifos ? m_pFifoTypes[static_cast<size_t>(fifo)] : FIFO_UNUSED;
}

int MplpSwMod::StreamId(int stream) const
{
    return stream >= 0 && stream < m_NumInputs ? m_pInputs[static_cast<size_t>(stream)]->m_StreamId : -1;
}

//-----------------------------------------------------------------------------
// Start and stop

NURVO_RESULT MplpSwMod::Start()
{
    if (m_Started.load())
        return NURVO_OK;
    if (m_pThread == nullptr || m_pLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // Removes the remains of an earlier Init that failed part of the way, so that Init starts from
    // empty lists and no kit handle.
    Uninit();
    const NURVO_RESULT result = Init();
    if (result >= 4096)
        return result;
    // The flags are reset before the thread exists, since it tests m_Stop at once and would
    // otherwise leave again after an earlier Stop.
    m_NoProgress.store(false);
    m_Stop.store(false);
    m_CmChanged = false;
    m_TimeChanged = false;
    if (m_pThread->Create(&MplpSwMod::DoModulateBegin, this) != NURVO_OK)
    {
        m_pThread->Close();
        return NURVO_E_INTERNAL;
    }
    // EnterWriter refuses data until this is set, so callers reach the FIFOs only when Init has
    // finished and the thread has been created.
    m_Started.store(true);
    return NURVO_OK;
}

NURVO_RESULT MplpSwMod::Stop()
{
    if (!m_Started.load())
        return NURVO_OK;
    // The flag has to come before Close, as the loops of the modulation thread, including those
    // that wait for input or for the output function, end only when they see it.
    m_Stop.store(true);
    m_pThread->Close();
    // Writers see the stop flag within one wait step and leave; the FIFOs
    // are freed only when none is left inside a data call.
    while (m_ActiveWriters.load() > 0)
        MplpSleepMs(1);
    Uninit();
    m_Started.store(false);
    return NURVO_OK;
}

bool MplpSwMod::EnterWriter() const
{
    // The count is raised before the flags are tested, while Stop sets its flag before it reads
    // the count. Either the writer sees the stop or Stop sees the writer; testing first would let
    // the FIFOs be freed under a caller that had just passed. LeaveWriter must follow only when
    // this returned true.
    m_ActiveWriters.fetch_add(1);
    if (m_Started.load() && !m_Stop.load())
        return true;
    m_ActiveWriters.fetch_sub(1);
    return false;
}

void MplpSwMod::LeaveWriter() const
{
    m_ActiveWriters.fetch_sub(1);
}

void MplpSwMod::Uninit()
{
    m_pFifos.clear();
    m_pFifoTypes.clear();
    // The multiplexers go before m_MuxTargets, because each one that was initialised was given the
    // address of its element there.
    m_pIsdbtMux.clear();
    m_MuxTargets.clear();
    m_NumFifos = 0;
    m_pInputs.clear();
    m_NumInputs = 0;
    if (m_hMod != nullptr)
    {
        dvbmd_modulate_end(m_hMod);
        m_hMod = nullptr;
    }
}

NURVO_RESULT MplpSwMod::Init()
{
    // Init works in a fixed order: check the parameters, collect the inputs, assign stream
    // numbers, create FIFOs and splitters, fill the kit's parameter block, and only then create
    // the kit handle that takes this block. The channel simulation comes last because it needs the
    // handle.
    NURVO_RESULT result = m_ModPars.CheckMultiModPars();
    if (result >= 4096)
        return result;
    result = m_ModPars.m_ModPars.CheckPars();
    if (result != NURVO_OK)
        return result;
    if (m_pOutFunc == nullptr)
        return NURVO_E_INTERNAL;
    m_pTpCallback = nullptr;
    m_pTpContext = nullptr;
    m_MisoSim = false;

    KyModPars& p = m_ModPars.m_ModPars;
    std::vector<KyPlpInpPars> inputs;
    // The first enabled test point wins; a later one is looked at only while no callback has been
    // found.
    auto useTestPoint = [this](const KyTestPointOutPars& tp) {
        if (m_pTpCallback == nullptr && tp.m_Enabled)
        {
            m_pTpCallback = tp.m_pCallback;
            m_pTpContext = tp.m_pOpaque;
        }
    };
    // DVB-T and ISDB-S3 can do without extra parameters, as their branches either test the pointer
    // or do not use it. The other branches dereference it directly.
    if (p.m_pXtraPars == nullptr && !p.IsDvbT() && !p.IsIsdbS3())
        return NURVO_E_INVALID_MODPARS;
    if (p.IsAtsc3())
    {
        const auto& a = *static_cast<const KyAtsc3Pars*>(p.m_pXtraPars);
        // The count is brought into 0 to 64 before it serves as a pointer range: -3 gives no
        // inputs and 70 gives 64.
        const int n = std::max(0, std::min(a.m_NumPlpInputs, 64));
        inputs.assign(a.m_PlpInputs, a.m_PlpInputs + n);
        m_OutDataType = a.m_VirtOutput.m_Enabled ? a.m_VirtOutput.m_DataType : 0;
    }
    else if (p.IsDvbT())
    {
        const auto* t = static_cast<const KyDvbTPars*>(p.m_pXtraPars);
        // DVB-T has no list of inputs in its parameters, so one 188-byte TS input is made here,
        // and a second one when m_Hierarchy is not zero.
        KyPlpInpPars in;
        in.Init(0, KyPlpInpPars::TS188);
        inputs.push_back(in);
        if (t != nullptr && t->m_Hierarchy != 0)
        {
            in.Init(1, KyPlpInpPars::TS188);
            inputs.push_back(in);
        }
        m_OutDataType = 0;
    }
    else if (p.IsDvbT2())
    {
        const auto& t2 = *static_cast<const KyDvbT2Pars*>(p.m_pXtraPars);
        auto addComp = [&inputs](const KyDvbT2ComponentPars& c) {
            const int n = std::max(0, std::min(c.m_NumPlps, static_cast<int>(c.m_PlpInputs.size())));
            inputs.insert(inputs.end(), c.m_PlpInputs.begin(), c.m_PlpInputs.begin() + n);
        };
        addComp(t2);
        if (t2.m_NumOtherComps > 0)
            addComp(t2.m_OtherComp);
        // With T2-MI enabled the only virtual output accepted is T2MI_TS188. Without a virtual
        // output, T2-MI selects that type by itself, and otherwise the type stays 0 and the symbol
        // callback drops the data.
        if (t2.m_VirtualOutput.m_Enabled)
        {
            m_OutDataType = t2.m_VirtualOutput.m_DataType;
            if (m_OutDataType != KyVirtualOutData::T2MI_TS188 && t2.m_T2Mi.m_Enabled)
                return NURVO_E_INVALID_OUTP_TYPE;
        }
        else
            m_OutDataType = t2.m_T2Mi.m_Enabled ? KyVirtualOutData::T2MI_TS188 : 0;
        useTestPoint(t2.m_TestPointOutput);
        if (t2.m_NumOtherComps > 0)
            useTestPoint(t2.m_OtherComp.m_TestPointOutput);
    }
    else if (p.IsDvbC2())
    {
        const auto& c2 = *static_cast<const KyDvbC2Pars*>(p.m_pXtraPars);
        const int n = std::max(0, std::min(c2.m_NumPlpInputs, 255));
        inputs.assign(c2.m_PlpInputs, c2.m_PlpInputs + n);
        m_OutDataType = c2.m_VirtualOutput.m_Enabled ? c2.m_VirtualOutput.m_DataType : 0;
        useTestPoint(c2.m_TestPointOutput);
    }
    else if (p.IsDvbS2Mux())
    {
        const auto& s2 = *static_cast<const KyDvbS2Pars*>(p.m_pXtraPars);
        const int n = std::max(0, std::min(s2.m_NumStreams, 255));
        inputs.assign(s2.m_Inputs, s2.m_Inputs + n);
        m_OutDataType = s2.m_VirtualOutput.m_Enabled ? s2.m_VirtualOutput.m_DataType : 0;
    }
    else if (p.IsIsdbS3())
    {
        KyPlpInpPars in;
        in.Init(0, KyPlpInpPars::ISDBS3);
        in.m_BigTsSplit.m_Enabled = false;
        inputs.push_back(in);
        m_OutDataType = 0;
    }
    else if (p.IsIsdbTmm())
    {
        const auto& tmm = *static_cast<const KyIsdbTmmPars*>(p.m_pXtraPars);
        const int n = std::max(0, std::min(tmm.m_NumTss, 14));
        inputs.assign(tmm.m_TsInputs, tmm.m_TsInputs + n);
        m_OutDataType = tmm.m_VirtOutput.m_Enabled ? tmm.m_VirtOutput.m_DataType : 0;
    }
    else
        return NURVO_E_INVALID_MODPARS;

    const int n = static_cast<int>(inputs.size());
    // By default an input's stream number is its index. These numbers must be final before
    // CreateFifoAndLayers, which copies them into the inputs.
    for (int i = 0; i < 512; ++i)
        m_StreamIds[i] = i;
    if (p.IsDvbC2())
    {
        const auto& c2 = *static_cast<const KyDvbC2Pars*>(p.m_pXtraPars);
        bool bundled[256] = {};
        int next = 0;
        for (int s = 0; s < std::min(c2.m_NumDSlices, 255); ++s)
        {
            const KyDvbC2DSlicePars& ds = c2.m_DSlices[s];
            // Data slices without PLPs, without width, or with only PLPs that need no rate get no
            // stream number, so they do not use up an entry of the table.
            if (ds.m_Plps.empty() || ds.m_OffsetLeft == ds.m_OffsetRight)
                continue;
            if (std::all_of(ds.m_Plps.begin(), ds.m_Plps.end(),
                            [](const KyDvbC2PlpPars& plp) { return plp.m_NoRateNeeded; }))
                continue;
            for (const KyDvbC2PlpPars& plp : ds.m_Plps)
            {
                const int id = plp.m_Id & 0xFF;
                // A bundled PLP takes one entry however many slices carry it; its number comes
                // from the first. If PLP 5 is bundled over slices 1 and 2, the entry is 5 + 256 *
                // 1 = 261 and slice 2 adds none. An unbundled PLP takes an entry in each slice.
                if (!plp.m_Bundled || !bundled[id])
                {
                    bundled[id] = plp.m_Bundled;
                    if (next < 512)
                        m_StreamIds[next++] = plp.m_Id + 256 * ds.m_Id;
                }
            }
        }
    }

    result = CreateFifoAndLayers(inputs.empty() ? nullptr : inputs.data(), n);
    if (result != NURVO_OK)
        return result;

    // The two-transmitter simulation changes the model's channel-model
    // slots, which rebuilds the kit block: do it before the block is taken.
    if (p.IsDvbT2())
    {
        result = InitDvbT2MisoSim();
        if (result != NURVO_OK)
            return result;
    }

    RvModulatorPars* block = m_ModPars.pRvPars();
    if (block == nullptr || block->params == nullptr)
        return NURVO_E_INTERNAL;
    // The kit delivers its output through this callback. It gets this object as context, so the
    // object must outlive the kit handle, which Uninit ends.
    block->write_symbols = &MplpSwMod::MplpSwmWriteSyms;
    block->write_context = this;

    m_NumOutputs = m_ModPars.ComputeNumOutputs();
    m_NumSimOutputs = m_NumOutputs;
    if (m_NumOutputs <= 0)
        return NURVO_E_INTERNAL;
    // An overall attenuation alone also switches the simulation on, because InitChannelSimulation
    // applies it as the gain of a path.
    bool cm = p.m_ChanAttenEnable;
    for (int i = 0; i < m_NumOutputs && i < 16; ++i)
        cm = cm || p.m_CmEnable[i];
    block->channel_sim = cm ? 1 : 0;

    // For these standards the kit asks for packets itself through ReadPacketData. ISDB-S3 packets
    // are pushed by DoModulate instead.
    if (p.IsAtsc3() || p.IsDvbT2() || p.IsDvbC2())
    {
        block->read_packet = &MplpSwMod::ReadPacketData;
        block->read_context = this;
    }
    if (m_MisoSim)
    {
        auto& t2 = *static_cast<RvDvbt2Pars*>(block->params);
        block->channel_sim = 1;
        t2.miso_sim[0] = 3;
        t2.miso_sim[1] = 2;
        t2.miso_sim[2] = 1;
        // Dividing the amplitude by the square root of two halves the power of each of the two
        // simulated transmitters, so that together they have the power of one. The number of
        // simulated outputs doubles, and one real output then uses channel slots 0 and 1.
        t2.c.amplitude = static_cast<float>(t2.c.amplitude / 1.4142135);
        m_NumSimOutputs = 2 * m_NumOutputs;
    }
    if (p.IsDvbT2())
    {
        // The T2-MI stage needs its settings and callback before the kit can write its first
        // output.
        result = InitT2MiOutput();
        if (result != NURVO_OK)
            return result;
    }

    m_StatusReading.store(false);
    m_StatusWriting.store(false);
    std::memset(m_C2Status, 0, sizeof(m_C2Status));
    std::memset(m_S2Status, 0, sizeof(m_S2Status));
    std::memset(m_T2Status, 0, sizeof(m_T2Status));
    m_T2StatusValue[0] = m_T2StatusValue[1] = 0.0f;
    m_NoProgress.store(false);
    m_StatusPending = false;

    // RefillStaging compares this size with each input's own packet size to decide whether packets
    // pass as they are, are cut, or are dropped. -1 stands for native packets without a fixed
    // size.
    const int format = static_cast<RvCommonPars*>(block->params)->input_format;
    if (format == RV_IN_TS188)
        m_KitPacketSize = 188;
    else if (format == RV_IN_TS204)
        m_KitPacketSize = 204;
    else if (format == RV_IN_NATIVE)
        m_KitPacketSize = -1;

    try
    {
        m_hMod = dvbmd_modulate_init(block->modulator, block);
    }
    catch (...)
    {
        m_hMod = nullptr;
    }
    if (m_hMod == nullptr)
        return NURVO_E_INTERNAL;
    return InitChannelSimulation();
}

NURVO_RESULT MplpSwMod::CreateFifoAndLayers(KyPlpInpPars* inputs, int n)
{
    if (n <= 0 || inputs == nullptr)
        return NURVO_E_INVALID_FIFO_IDX;
    // The comparison is unsigned so that a negative index is refused by the same upper limit: -1
    // turns into 4294967295.
    unsigned int highest = 0;
    for (int i = 0; i < n; ++i)
        highest = std::max(highest, static_cast<unsigned int>(inputs[i].m_FifoIdx));
    if (highest >= static_cast<unsigned int>(MAX_FIFOS))
        return NURVO_E_INVALID_FIFO_IDX;
    if (n > MAX_STREAMS)
        return NURVO_E_NUM_PLP;

    m_pInputs.clear();
    for (int i = 0; i < n; ++i)
    {
        std::unique_ptr<MplpInput> in(new (std::nothrow) MplpInput);
        if (!in)
            return NURVO_E_OUT_OF_MEM;
        // A packet size of -1 marks inputs whose FIFO holds records with a header and a variable
        // length. The TS loops skip them and ReadPacket accepts only them.
        switch (static_cast<int>(inputs[i].m_DataType))
        {
        case FIFO_TS188: in->m_PacketSize = 188; break;
        case FIFO_TS204: in->m_PacketSize = 204; break;
        case FIFO_GSE:
        case FIFO_ALP:
        case FIFO_ISDBS3: in->m_PacketSize = -1; break;
        default: m_pInputs.clear(); return NURVO_E_INVALID_INP_TYPE;
        }
        in->m_pSplitter.reset(new (std::nothrow) TsSplitter);
        if (!in->m_pSplitter)
            return NURVO_E_OUT_OF_MEM;
        in->m_FifoIdx = inputs[i].m_FifoIdx;
        in->m_StreamId = m_StreamIds[i];
        m_pInputs.push_back(std::move(in));
    }
    m_NumInputs = n;

    // The highest index sets the number of FIFOs. Inputs on FIFOs 0 and 3 give four, of which 1
    // and 2 keep FIFO_UNUSED, so that data calls on them are refused by type.
    m_NumFifos = static_cast<int>(highest) + 1;
    m_pFifoTypes.assign(static_cast<size_t>(m_NumFifos), FIFO_UNUSED);
    for (int i = 0; i < n; ++i)
    {
        int& type = m_pFifoTypes[static_cast<size_t>(inputs[i].m_FifoIdx)];
        const int t = static_cast<int>(inputs[i].m_DataType);
        // Inputs that share a FIFO read the same bytes and therefore must agree on the data type.
        if (type != FIFO_UNUSED && type != t)
            return NURVO_E_INVALID_INP_TYPE;
        type = t;
    }

    m_pFifos.clear();
    for (int k = 0; k < m_NumFifos; ++k)
    {
        std::unique_ptr<MplpFifo> f(new (std::nothrow) MplpFifo);
        uint8_t* ring = f ? new (std::nothrow) uint8_t[FIFO_SIZE] : nullptr;
        if (!f || ring == nullptr)
        {
            m_pFifos.clear();
            m_pFifoTypes.clear();
            m_NumFifos = 0;
            return NURVO_E_OUT_OF_MEM;
        }
        // From here the FIFO object owns the ring and frees it in its destructor.
        f->m_pStart = ring;
        f->m_pEnd = ring + FIFO_SIZE;
        f->m_Size = FIFO_SIZE;
        // Each input on this FIFO gets a read position of its own, numbered in input order. If
        // inputs 0 and 2 both use FIFO 1, they become its readers 0 and 1.
        for (int i = 0; i < n; ++i)
            if (m_pInputs[static_cast<size_t>(i)]->m_FifoIdx == k)
                m_pInputs[static_cast<size_t>(i)]->m_ReaderIdx = f->m_NumReaders++;
        m_pFifos.push_back(std::move(f));
    }

    const int modType = m_ModPars.m_ModPars.m_ModType;
    auto splitOn = [](const KyPlpInpPars& in, bool common) {
        return in.m_BigTsSplit.m_Enabled && in.m_BigTsSplit.m_IsCommonPlp == common;
    };
    // The first pass sets up the splitters of data PLPs, the second those of common PLPs. Both
    // give the splitter every data PLP split from the same FIFO, which in the first pass includes
    // the input itself. Begin, Next and End must be called in this order.
    for (int pass = 0; pass < 2; ++pass)
    {
        const bool common = pass == 1;
        for (int i = 0; i < n; ++i)
        {
            const KyBigTsSplitPars& s = inputs[i].m_BigTsSplit;
            if (!splitOn(inputs[i], common))
                continue;
            TsSplitter& sp = *m_pInputs[static_cast<size_t>(i)]->m_pSplitter;
            if (common)
                sp.InitCommonPlpBegin(s.m_SplitSdtIn, modType, s.m_Pids);
            else
                sp.InitDataPlpBegin(s.m_TsId, s.m_OnwId, s.m_ServiceId, s.m_PmtPid, s.m_NewTsId, s.m_SplitSdtIn,
                                    modType, s.m_Pids);
            for (int j = 0; j < n; ++j)
            {
                const KyBigTsSplitPars& o = inputs[j].m_BigTsSplit;
                if (inputs[j].m_FifoIdx != inputs[i].m_FifoIdx || !splitOn(inputs[j], false))
                    continue;
                // The length is kept between 0 and the size of the array, so that a wrong
                // parameter cannot make the splitter read beyond the loop data.
                const int len = std::max(0, std::min(o.m_SdtLoopDataLen, static_cast<int>(sizeof(o.m_SdtLoopData))));
                if (common)
                    sp.InitCommonPlpNext(o.m_TsId, o.m_OnwId, o.m_ServiceId, o.m_PmtPid, o.m_NewTsId, len,
                                         o.m_SdtLoopData);
                else
                    sp.InitDataPlpNext(o.m_TsId, o.m_OnwId, o.m_ServiceId, o.m_PmtPid, o.m_NewTsId, len,
                                       o.m_SdtLoopData);
            }
            if (common)
                sp.InitCommonPlpEnd();
            else
                sp.InitDataPlpEnd();
        }
    }

    if (m_ModPars.m_ModPars.IsIsdbTmm())
    {
        auto& tmm = *static_cast<KyIsdbTmmPars*>(m_ModPars.m_ModPars.m_pXtraPars);
        // The vector gets its full size before addresses of its elements are handed to the
        // multiplexers; growing it later would move the elements and leave those pointers
        // dangling.
        m_MuxTargets.assign(static_cast<size_t>(m_NumFifos), MuxTarget{this, 0, false});
        m_pIsdbtMux.clear();
        for (int m = 0; m < m_NumFifos; ++m)
        {
            m_MuxTargets[static_cast<size_t>(m)].m_Fifo = m;
            m_pIsdbtMux.emplace_back(new (std::nothrow) IsdbtMux);
            if (!m_pIsdbtMux.back())
                return NURVO_E_OUT_OF_MEM;
        }
        // FIFO m belongs to transport stream m of the parameters. A multiplexer object exists for
        // every FIFO, but only those with m_DoMux are initialised, and IsDoMux sends data only to
        // these.
        for (int m = 0; m < m_NumFifos && m < 14; ++m)
        {
            KyIsdbtPars& ts = tmm.m_Tss[m];
            if (!ts.m_DoMux)
                continue;
            ModPars model;
            NURVO_RESULT r = model.SetModControl(NURVO_MOD_ISDBT, ts.m_ParXtra0, -1, -1, &ts);
            if (r >= 4096)
                return r;
            // The mode given to the multiplexer follows the packet size of the input. Data other
            // than 188- or 204-byte TS packets cannot be multiplexed.
            const int type = m < n ? static_cast<int>(inputs[m].m_DataType) : FIFO_UNUSED;
            if (type == FIFO_TS188)
                model.m_ModPars.m_TxMode = 17;
            else if (type == FIFO_TS204)
                model.m_ModPars.m_TxMode = 19;
            else
                return NURVO_E_INVALID_INP_TYPE;
            r = m_pIsdbtMux[static_cast<size_t>(m)]->IsdbtMuxInit(&model, &MplpSwMod::WriteIsdbtMuxData,
                                                                 &m_MuxTargets[static_cast<size_t>(m)]);
            if (r >= 4096)
                return r;
        }
    }
    return NURVO_OK;
}

// Sets noise and paths for each simulated output. It runs once from Init and again on the
// modulation thread after SetChannelModelling has changed the parameters.
NURVO_RESULT MplpSwMod::InitChannelSimulation()
{
    const KyModPars& p = m_ModPars.m_ModPars;
    const float r = static_cast<float>(static_cast<double>(m_ModPars.ComputeSampleRateHw()));
    for (int i = 0; i < m_NumSimOutputs && i < 16; ++i)
    {
        double a = p.m_ChanAttenEnable ? p.m_ChanAttenuation : 0.0;
        const bool enabled = p.m_CmEnable[i];
        const KyCmPars& cm = p.m_CmPars[i];
        if (enabled && cm.m_NoiseEnable)
        {
            const double s = cm.m_Snr;
            // e is the ratio of signal plus noise to noise in dB. Lowering the signal by e - s
            // makes room for the noise within the same total power: at an SNR of 0 dB e is 3.01,
            // so the signal drops by 3.01 dB, to half its power.
            const double e = 10.0 * std::log10(std::pow(10.0, s / 10.0) + 1.0);
            a += e - s;
            dvbmd_modulate_set_snr(m_hMod, i, 1, 1, static_cast<float>(e));
        }
        else
            dvbmd_modulate_set_snr(m_hMod, i, 0, 1, 0.0f);
        if (!enabled && !p.m_ChanAttenEnable)
            continue;
        std::vector<RvSimPath> paths;
        if (enabled && cm.m_PathsEnable)
        {
            for (const KyCmPath& cp : cm.m_Paths)
            {
                RvSimPath sp{};
                sp.kind = cp.m_Kind;
                // The delay is in microseconds and becomes whole samples, rounded by the added
                // 0.5: 5 at 10 million samples per second gives 50. Attenuation in dB becomes an
                // amplitude factor, 6 dB being about 0.501, degrees become radians, and
                // frequencies become fractions of the sample rate.
                sp.delay = static_cast<int>(1e-6 * cp.m_Delay * r + 0.5);
                sp.gain = static_cast<float>(std::pow(10.0, -(a + cp.m_Attenuation) / 20.0));
                sp.phase = static_cast<float>(M_PI * cp.m_Phase / 180.0);
                if (cp.m_Kind == 1)
                    sp.doppler = static_cast<float>(cp.m_Frequency / r);
                else if (cp.m_Kind == 2 || cp.m_Kind == 3)
                    sp.frequency = static_cast<float>(cp.m_Frequency / r);
                paths.push_back(sp);
            }
        }
        // With no path configured, a single undelayed path carries the attenuation; otherwise the
        // overall attenuation and the allowance for noise would be lost.
        if (paths.empty())
            paths.push_back(RvSimPath{0, 0, static_cast<float>(std::pow(10.0, -a / 20.0)), 0.0f, 0.0f, 0.0f});
        if (dvbmd_modulate_set_paths(m_hMod, i, paths.data(), static_cast<int>(paths.size())) < 0)
            return NURVO_E_INTERNAL;
    }
    return NURVO_OK;
}

NURVO_RESULT MplpSwMod::InitDvbT2MisoSim()
{
    KyModPars& p = m_ModPars.m_ModPars;
    const auto* t2 = static_cast<const KyDvbT2Pars*>(p.m_pXtraPars);
    if (t2 == nullptr)
        return NURVO_OK;
    // The simulation of two transmitters is set up only when m_Miso is 3 and channel modelling is
    // on in one of the first two slots. With a second component it is refused, not ignored.
    const bool miso = t2->m_Miso == 3 || (t2->m_NumOtherComps > 0 && t2->m_OtherComp.m_Miso == 3);
    if (!miso || !(p.m_CmEnable[0] || p.m_CmEnable[1]))
        return NURVO_OK;
    if (t2->m_NumOtherComps > 0)
        return NURVO_E_MULTI_COMPS;
    if (p.m_CmEnable[0] && p.m_CmPars[0].m_NoiseEnable)
    {
        KyCmPars lowered = p.m_CmPars[0];
        lowered.m_Snr -= 3.0;
        m_ModPars.SetChannelModelling(true, lowered, 0);
    }
    // Both transmitters need an enabled slot, so a slot that was off gets default channel
    // parameters.
    for (int slot = 0; slot < 2; ++slot)
        if (!p.m_CmEnable[slot])
        {
            KyCmPars neutral;
            m_ModPars.SetChannelModelling(true, neutral, slot);
        }
    m_MisoSim = true;
    return NURVO_OK;
}

NURVO_RESULT MplpSwMod::InitT2MiOutput()
{
    const auto* t2 = static_cast<const KyDvbT2Pars*>(m_ModPars.m_ModPars.m_pXtraPars);
    if (t2 == nullptr || !t2->m_T2Mi.m_Enabled)
        return NURVO_OK;
    const KyDvbT2MiPars& t = t2->m_T2Mi;
    // A rate of 0 also sets the second argument to true. The second PID is passed only when there
    // is another component; otherwise -1 takes its place.
    m_T2MiPost.Init(t.m_TsRate, t.m_TsRate == 0, t.m_Pid, t2->m_NumOtherComps > 0 ? t.m_Pid2 : -1, t.m_PcrPid,
                    t.m_PmtPid);
    m_T2MiPost.SetCallback(&MplpSwMod::WriteT2MiData, this);
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Modulation thread

void MplpSwMod::DoModulateBegin(void* context)
{
    auto* self = static_cast<MplpSwMod*>(context);
    if (self->m_pThread != nullptr)
        self->m_pThread->SetPriority(THREAD_PRIO_ABOVE_NORMAL);
    self->DoModulate();
}

// Returns true only if the kit took some bytes, and consumed may be less than length. A kit error
// costs a pause of 10 ms, so that a failure that persists does not keep the thread spinning.
bool MplpSwMod::OfferToKit(int stream, const uint8_t* data, int length, int& consumed)
{
    consumed = 0;
    const int r = MplpKitModulate(m_hMod, stream, data, length);
    if (r < 0)
    {
        MplpSleepMs(10);
        return false;
    }
    consumed = r;
    return r > 0;
}

// Blocks until the input has at least one packet, then stages as many whole packets as are loaded
// and fit. It returns false only when a stop comes while it waits.
bool MplpSwMod::RefillStaging(MplpInput& in)
{
    MplpFifo& f = *m_pFifos[static_cast<size_t>(in.m_FifoIdx)];
    const int reader = in.m_ReaderIdx;
    int load = f.Load(reader);
    while (load < in.m_PacketSize)
    {
        // Resynchronise on the next sync byte.
        while (load > 0)
        {
            uint8_t b = 0;
            f.Peek(reader, &b, 1);
            if (b == 0x47)
                break;
            f.Skip(reader, 1);
            --load;
        }
        if (load >= in.m_PacketSize)
            break;
        // The stop flag is tested on each round, as Stop would otherwise wait for a thread whose
        // input has run dry.
        if (m_Stop.load())
            return false;
        if (m_StatusPending)
            UpdateStatus(m_PendingProgress);
        MplpSleepMs(10);
        load = f.Load(reader);
    }
    // Only whole packets are taken: of 1000 loaded bytes with 188-byte packets, the remainder of
    // 60 stays in the FIFO and 940 are staged.
    int n = std::min(load, static_cast<int>(sizeof(in.m_Staging)));
    n -= n % in.m_PacketSize;
    f.Peek(reader, in.m_Staging, n);
    f.Skip(reader, n);
    // The splitter changes the packets in place. It works on the staged copy because other inputs
    // may still have to read the original bytes from the same FIFO.
    in.m_pSplitter->Split(in.m_Staging, n, in.m_PacketSize);
    if (m_pTpCallback != nullptr)
    {
        const int tp = m_ModPars.m_ModPars.IsDvbT2() ? 1 : (m_ModPars.m_ModPars.IsDvbC2() ? 17 : -1);
        if (tp > 0)
            m_pTpCallback(m_pTpContext, tp, in.m_StreamId, in.m_Staging, n);
    }
    if (m_KitPacketSize == in.m_PacketSize)
        in.m_StagedBytes = n;
    else if (m_KitPacketSize == 188 && in.m_PacketSize == 204)
    {
        // Cut each packet to its first 188 bytes, packed in place.
        int out = 0;
        // memmove is needed because source and target overlap: the second packet moves from 204 to
        // 188. Two packets shrink from 408 to 376 bytes.
        for (int pos = 0; pos + 204 <= n; pos += 204, out += 188)
            std::memmove(in.m_Staging + out, in.m_Staging + pos, 188);
        in.m_StagedBytes = out;
    }
    else
        in.m_StagedBytes = 0;
    in.m_StagedPos = 0;
    return true;
}

void MplpSwMod::DoModulate()
{
    // The kinds of FIFO decide how the loop drives the kit: TS data is pushed from the staging
    // buffers, and ISDB-S3 packets are pushed one record at a time.
    bool hasTs = false, hasType4 = false;
    for (int t : m_pFifoTypes)
    {
        hasTs = hasTs || t == FIFO_TS188 || t == FIFO_TS204;
        hasType4 = hasType4 || t == FIFO_ISDBS3;
    }
    std::vector<uint8_t> packet(ISDBS3_PACKET_SIZE);
    while (!m_Stop.load())
    {
        // The setters only store values and raise a flag; the kit calls are made here, between two
        // rounds of modulation. The lock keeps a setter from changing the values while they are
        // being applied.
        if (m_CmChanged || m_TimeChanged)
        {
            MplpLock lock(m_pLock);
            if (m_CmChanged)
            {
                InitChannelSimulation();
                m_CmChanged = false;
            }
            if (m_TimeChanged)
            {
                atsc3_set_time_info(m_hMod, static_cast<int>(m_TimeInfo.m_Seconds),
                                    static_cast<int>(m_TimeInfo.m_Nanoseconds));
                m_TimeChanged = false;
            }
        }
        bool progress = false;
        int consumed = 0;
        if (hasTs)
        {
            for (int i = 0; i < m_NumInputs && !m_Stop.load(); ++i)
            {
                MplpInput& in = *m_pInputs[static_cast<size_t>(i)];
                if (in.m_PacketSize < 0)
                    continue;
                // RefillStaging waits for data, so inputs are served strictly in turn and one that
                // receives nothing holds up the others. It fails only on a stop, which ends the
                // round.
                if (in.m_StagedPos >= in.m_StagedBytes && !RefillStaging(in))
                    break;
                if (in.m_StagedPos < in.m_StagedBytes
                    && OfferToKit(i, in.m_Staging + in.m_StagedPos, in.m_StagedBytes - in.m_StagedPos, consumed))
                {
                    // Whatever the kit did not take stays staged and is offered in the next round;
                    // the FIFO is read again only when all of it has gone.
                    in.m_StagedPos += consumed;
                    progress = true;
                }
            }
        }
        if (hasType4)
        {
            for (int i = 0; i < m_NumInputs && !m_Stop.load(); ++i)
            {
                if (m_pInputs[static_cast<size_t>(i)]->m_PacketSize >= 0)
                    continue;
                // With the largest possible time as now, any earlier schedule counts as due, so
                // ISDB-S3 packets are taken as soon as they are complete.
                const int len = ReadPacket(i, packet.data(), ISDBS3_PACKET_SIZE,
                                           KyFraction(0x7FFFFFFFFFFFFFFFLL, 1));
                if (len > 0 && OfferToKit(i, packet.data(), len, consumed))
                    progress = true;
            }
        }
        if (!hasTs && !m_Stop.load())
        {
            // With no TS data to push, the call with stream -1 and no data keeps the kit running.
            // GSE and ALP packets then reach it through ReadPacketData.
            if (MplpKitModulate(m_hMod, -1, nullptr, 0) < 0)
                MplpSleepMs(10);
            else
                progress = true;
        }
        UpdateStatus(progress);
    }
}

void MplpSwMod::UpdateStatus(bool progress)
{
    // This flag is raised before m_StatusReading is tested, and MplpStatusReader does the reverse.
    // At least one side therefore sees the other, and the figures are never copied while they are
    // being changed.
    m_StatusWriting.store(true);
    // Skipped while a reader copies; then done again when the thread next
    // waits for input, so that the last figures are not lost.
    m_StatusPending = m_StatusReading.load();
    m_PendingProgress = progress;
    if (!m_StatusPending)
    {
        m_NoProgress.store(!progress);
        const KyModPars& p = m_ModPars.m_ModPars;
        if (p.IsDvbC2())
        {
            RvDvbc2ModInfo info{};
            if (dvbc2_get_info(m_hMod, &info) >= 0)
                std::memcpy(m_C2Status, info.value, sizeof(m_C2Status));
        }
        else if (p.IsDvbT2())
        {
            const auto* t2 = static_cast<const KyDvbT2Pars*>(p.m_pXtraPars);
            // Cleared first, because both entries are copied below; with a single component the
            // second one then reports zeros.
            RvDvbt2ModInfo info[2] = {};
            int r = -1;
            if (t2 != nullptr && t2->m_NumOtherComps > 0)
                r = dvbt2_get_info2(m_hMod, &info[0], &info[1]);
            else
                r = dvbt2_get_info(m_hMod, 0, &info[0]);
            if (r >= 0)
                for (int c = 0; c < 2; ++c)
                {
                    std::memcpy(m_T2Status[c], info[c].value, sizeof(info[c].value));
                    m_T2StatusValue[c] = info[c].fill;
                }
        }
        else if (p.IsDvbS2Mux())
        {
            RvDvbs2MuxModInfo info{};
            if (dvbs2_mux_get_info(m_hMod, &info) >= 0)
                std::memcpy(m_S2Status, info.value, sizeof(m_S2Status));
        }
    }
    m_StatusWriting.store(false);
}

//-----------------------------------------------------------------------------
// Kit callbacks

int MplpSwMod::ReadPacketData(void* context, int stream, unsigned char* buffer, int maxLen, RvFrac now)
{
    auto* self = static_cast<MplpSwMod*>(context);
    if (self == nullptr)
        return -1;
    return self->ReadPacket(stream, buffer, maxLen, MplpReduced(now.num, now.den));
}

// Hands out the next packet record of a stream if it is due, and returns its length, or -1 if
// there is none to give. The record stays in the FIFO until it is both due and complete.
int MplpSwMod::ReadPacket(int stream, uint8_t* buffer, int maxLen, const KyFraction& now)
{
    if (stream < 0 || stream >= m_NumInputs)
        return -1;
    MplpInput& in = *m_pInputs[static_cast<size_t>(stream)];
    const int type = FifoType(in.m_FifoIdx);
    if (in.m_PacketSize >= 0 || (type != FIFO_GSE && type != FIFO_ALP && type != FIFO_ISDBS3))
        return -1;
    // The kit may ask several times for the same moment. The previous time moves on only when now
    // changes, so m_PrevNow is the last moment that differed.
    if (!(now == in.m_LastNow))
    {
        in.m_PrevNow = in.m_LastNow;
        in.m_LastNow = now;
    }
    MplpFifo& f = *m_pFifos[static_cast<size_t>(in.m_FifoIdx)];
    // This reader's own load: another reader of the FIFO may be ahead.
    const int load = f.Load(in.m_ReaderIdx);
    if (load <= PACKET_HDR_SIZE)
        return -1;
    uint8_t hdr[PACKET_HDR_SIZE];
    f.Peek(in.m_ReaderIdx, hdr, PACKET_HDR_SIZE);
    // This reads back the record header from WritePacket: the length in bytes 0 to 3, then the
    // numerator from byte 8 and the denominator from byte 16 of the time step.
    const int len = static_cast<int>(hdr[0] | (hdr[1] << 8) | (hdr[2] << 16) | (static_cast<uint32_t>(hdr[3]) << 24));
    const KyFraction d = MplpReduced(MplpRead64(hdr + 8), MplpRead64(hdr + 16));
    if (!(in.m_Schedule < in.m_LastNow))
        return -1;
    // WritePacket puts the header and payload in separately, so a header can be visible before its
    // payload; the record is left for a later call.
    if (len < 0 || load < len + PACKET_HDR_SIZE)
        return -1;
    f.Skip(in.m_ReaderIdx, PACKET_HDR_SIZE);
    // A packet longer than the buffer is cut, but its full length is skipped, so that the next
    // read starts at a header.
    const int copy = std::max(0, std::min(maxLen, len));
    f.Peek(in.m_ReaderIdx, buffer, copy);
    f.Skip(in.m_ReaderIdx, len);
    // The schedule advances by the packet's time step. If that still leaves it more than half a
    // time unit behind, it jumps to the previous time instead of releasing a burst. With schedule
    // 1, step 1/10 and previous time 5, 1.1 is below 4.5 and the schedule becomes 5.
    if (in.m_Schedule + d < in.m_PrevNow - KyFraction(1, 2))
        in.m_Schedule = in.m_PrevNow;
    else
        in.m_Schedule += d;
    return copy;
}

// Offers the data until the output function accepts it, pausing 10 ms after each refusal. This
// holds back the modulation thread, and a stop discards the block. Callers must have tested
// m_pOutFunc for null.
void MplpSwMod::Deliver(KyVirtualOutData& data)
{
    while (!m_Stop.load())
    {
        if (m_pOutFunc(m_pOutContext, &data))
            return;
        MplpSleepMs(10);
    }
}

void MplpSwMod::MplpSwmWriteSyms(void* context, const unsigned char* data, int length, const RvMetaData*)
{
    auto* self = static_cast<MplpSwMod*>(context);
    if (self == nullptr || self->m_Stop.load() || self->m_pOutFunc == nullptr)
        return;
    KyVirtualOutData out{};
    switch (self->m_OutDataType)
    {
    case KyVirtualOutData::IQ_INT16:
    case KyVirtualOutData::IQ_FLOAT32:
    {
        // With one output the data is the sample buffer itself and needs a pointer array around
        // it; with several, the kit already passes an array of buffers. The local array lives only
        // until Deliver returns, so the output function must not keep the pointer.
        unsigned char* one[1] = {const_cast<unsigned char*>(data)};
        out.m_DataType = static_cast<KyVirtualOutData::OutDataType>(self->m_OutDataType);
        out.u.m_Iq.m_pIqBuffers =
            self->m_NumOutputs > 1 ? reinterpret_cast<unsigned char**>(const_cast<unsigned char*>(data)) : one;
        out.u.m_Iq.m_NumIqBuffers = self->m_NumOutputs;
        out.u.m_Iq.m_NumIqBytes = length;
        self->Deliver(out);
        break;
    }
    case KyVirtualOutData::T2MI_TS188:
        // T2-MI bytes take a detour through the post-processor, which returns finished packets to
        // WriteT2MiData.
        self->m_T2MiPost.WriteT2Mi(data, length);
        break;
    case KyVirtualOutData::DVBS2_L3:
        out.m_DataType = KyVirtualOutData::DVBS2_L3;
        out.u.m_DvbS2L3.m_pData = const_cast<unsigned char*>(data);
        out.u.m_DvbS2L3.m_NumBytes = length;
        self->Deliver(out);
        break;
    default:
        break;
    }
}

void MplpSwMod::WriteT2MiData(void* context, const uint8_t* data, int length, long long time)
{
    auto* self = static_cast<MplpSwMod*>(context);
    if (self == nullptr || self->m_Stop.load() || self->m_pOutFunc == nullptr)
        return;
    KyVirtualOutData out{};
    out.m_DataType = KyVirtualOutData::T2MI_TS188;
    out.u.m_T2Mi.m_pData = const_cast<uint8_t*>(data);
    out.u.m_T2Mi.m_NumBytes = length;
    out.u.m_T2Mi.m_Timestamp = time;
    self->Deliver(out);
}

void MplpSwMod::WriteIsdbtMuxData(void* context, uint8_t* data, int length)
{
    auto* target = static_cast<MuxTarget*>(context);
    if (target == nullptr || target->m_pOwner == nullptr)
        return;
    // This callback returns nothing, so a stop is noted in the target, where Write finds it after
    // the multiplexer returns.
    if (!target->m_pOwner->PutBlocking(target->m_Fifo, data, length))
        target->m_Cancelled = true;
}

//-----------------------------------------------------------------------------
// Data calls

bool MplpSwMod::PutBlocking(int fifo, const uint8_t* data, int n)
{
    MplpFifo& f = *m_pFifos[static_cast<size_t>(fifo)];
    // Put may take only a part, so the rest is offered again every 10 ms. On a stop the bytes
    // already stored stay in the FIFO and false is returned.
    int done = f.Put(data, n);
    while (done < n)
    {
        if (m_Stop.load())
            return false;
        MplpSleepMs(10);
        done += f.Put(data + done, n - done);
    }
    return true;
}

bool MplpSwMod::IsDoMux(int fifo) const
{
    const KyModPars& p = m_ModPars.m_ModPars;
    if (!p.IsIsdbTmm() || p.m_pXtraPars == nullptr || fifo < 0 || fifo >= 14
        || fifo >= static_cast<int>(m_pIsdbtMux.size()))
        return false;
    return static_cast<const KyIsdbTmmPars*>(p.m_pXtraPars)->m_Tss[fifo].m_DoMux;
}

int MplpSwMod::DoMuxBytes(int fifo) const
{
    const IsdbtMux& mux = *m_pIsdbtMux[static_cast<size_t>(fifo)];
    // Estimates what the multiplexer still holds in terms of 204-byte packets, counting a started
    // one as whole: a sum of 400 gives 2 + 1 = 3 packets, or 612 bytes.
    return ((mux.m_FrameFill + mux.m_PartialLen) / 188 + 1) * 204;
}

NURVO_RESULT MplpSwMod::Write(int fifo, char* buffer, int numBytes)
{
    if (!EnterWriter())
        return NURVO_E_IDLE;
    NURVO_RESULT result = NURVO_OK;
    if (fifo < 0 || fifo >= m_NumFifos)
        result = NURVO_E_INVALID_FIFO_IDX;
    else if (FifoType(fifo) != FIFO_TS188 && FifoType(fifo) != FIFO_TS204)
        result = NURVO_E_INVALID_INP_TYPE;
    else if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
        result = NURVO_E_INVALID_ARG;
    else if (IsDoMux(fifo))
    {
        // The mark is cleared before each call, so that a cancellation from an earlier write does
        // not count for this one.
        MuxTarget& target = m_MuxTargets[static_cast<size_t>(fifo)];
        target.m_Cancelled = false;
        result = m_pIsdbtMux[static_cast<size_t>(fifo)]->IsdbtMuxWrite(reinterpret_cast<uint8_t*>(buffer), numBytes);
        if (result < 4096 && target.m_Cancelled)
            result = NURVO_E_CANCELLED;
    }
    else if (!PutBlocking(fifo, reinterpret_cast<uint8_t*>(buffer), numBytes))
        result = NURVO_E_CANCELLED;
    LeaveWriter();
    return result;
}

// Works out the length that the ALP header announces and accepts the packet only if it matches
// numBytes. This protects the record stream from packets whose header and size disagree.
NURVO_RESULT MplpSwMod::CheckAlpLength(const uint8_t* p, int numBytes) const
{
    if (numBytes < 2 || numBytes > MAX_PACKET_SIZE)
        return NURVO_E_INVALID_SIZE;
    const int b0 = p[0], b1 = p[1];
    const int b2 = numBytes > 2 ? p[2] : 0;
    const int type = b0 >> 5;
    const int l = (b0 & 7) * 256 + b1;
    long long expected = 0;
    if (type == 7)
    {
        // Type 7 carries TS packets, with a count of 0 meaning 16. A first byte of 0xE2 means one
        // packet and no second header byte, so 187 + 1 = 188 bytes are expected.
        int numTs = (b0 >> 1) & 15;
        if (numTs == 0)
            numTs = 16;
        if ((b0 & 1) == 0)
            expected = numTs * 187 + 1;
        else if ((b1 & 0x80) != 0 && numTs > 1)
            expected = (numTs - 1) * 184 + 189;
        else
            expected = numTs * 187 + 2;
        return numBytes == expected ? NURVO_OK : NURVO_E_INVALID_SIZE;
    }
    // The length field has 11 bits, and types 4 and 6 add a few fixed bytes. A first byte of 0 and
    // a second of 100 give 100 + 2 = 102.
    const int base = type == 4 ? l + 5 : (type == 6 ? l + 2 : l);
    int e = 3;
    switch (b0 & 0x18)
    {
    case 0x00:
        expected = base + 2;
        break;
    case 0x08:
        // The third header byte is missing and b2 is only a substitute zero, so no length can be
        // derived.
        if (numBytes == 2)
            return NURVO_E_INVALID_SIZE;
        // The upper five bits of the third byte extend the length above its 11 bits: 0x08 adds
        // 2048. When bit 1 is set, one more header byte follows, and e moves the place of the
        // extension by one.
        expected = base + ((b2 & 0xF8) << 8) + 3;
        if (b2 & 2)
        {
            e = 4;
            expected += 1;
        }
        break;
    case 0x10:
        if (numBytes == 2)
            return NURVO_E_INVALID_SIZE;
        expected = base + 3;
        if (b2 & 2)
        {
            e = 4;
            expected = base + 4;
        }
        break;
    default:
    {
        if (numBytes == 2)
            return NURVO_E_INVALID_SIZE;
        const int count = ((b2 >> 1) & 7) + 1;
        // Each component length takes 12 bits, and adding 4 rounds the total up to full bytes: one
        // needs 2 bytes, two need 3 and three need 5.
        expected = base + 3 + (count * 12 + 4) / 8 + ((b2 & 1) ? 1 : 0);
        break;
    }
    }
    if (((b0 & 0x18) == 0x08 || (b0 & 0x18) == 0x10) && (b2 & 1))
    {
        // The extension's length is at index e + 1, so the packet must reach beyond it before it
        // is read.
        if (numBytes <= e + 1)
            return NURVO_E_INVALID_SIZE;
        expected += p[e + 1] + 3;
    }
    if (numBytes == expected || (type == 4 && numBytes == l + 2))
        return NURVO_OK;
    return NURVO_E_INVALID_SIZE;
}

// Stores one packet as a record of header and payload. The time is the step by which ReadPacket
// moves the stream's schedule on after this packet, not a point in time.
NURVO_RESULT MplpSwMod::WritePacket(int fifo, char* buffer, int numBytes, const KyFraction& time)
{
    if (!EnterWriter())
        return NURVO_E_IDLE;
    NURVO_RESULT result = NURVO_OK;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    bool write = true;
    if (fifo < 0 || fifo >= m_NumFifos)
        result = NURVO_E_INVALID_FIFO_IDX;
    else if (numBytes > 0 && buffer == nullptr)
        result = NURVO_E_INVALID_ARG;
    else
    {
        switch (FifoType(fifo))
        {
        case FIFO_ALP:
            result = buffer == nullptr ? NURVO_E_INVALID_SIZE : CheckAlpLength(bytes, numBytes);
            break;
        // An empty GSE packet is accepted but stores nothing, as ReadPacket needs at least one
        // byte after the header.
        case FIFO_GSE:
            if (numBytes > GSE_MAX_SIZE)
                result = NURVO_E_INVALID_SIZE;
            else if (numBytes < 1)
                write = false;
            break;
        case FIFO_ISDBS3:
            if (numBytes != ISDBS3_PACKET_SIZE)
                result = NURVO_E_INVALID_SIZE;
            break;
        default:
            result = NURVO_E_INVALID_INP_TYPE;
            break;
        }
    }
    if (result == NURVO_OK && write)
    {
        uint8_t hdr[PACKET_HDR_SIZE] = {};
        hdr[0] = static_cast<uint8_t>(numBytes & 0xFF);
        hdr[1] = static_cast<uint8_t>((numBytes >> 8) & 0xFF);
        hdr[2] = static_cast<uint8_t>((numBytes >> 16) & 0xFF);
        hdr[3] = static_cast<uint8_t>((numBytes >> 24) & 0xFF);
        MplpWrite64(hdr + 8, time.m_Num);
        MplpWrite64(hdr + 16, time.m_Den);
        // Wait until the whole record fits, so that a stop never leaves a
        // header without its payload; the reader takes a record only once
        // its payload is in.
        MplpFifo& f = *m_pFifos[static_cast<size_t>(fifo)];
        while (f.Room() < PACKET_HDR_SIZE + numBytes && !m_Stop.load())
            MplpSleepMs(10);
        // The room is tested again rather than the stop flag, so a record that fits is still
        // stored in full when a stop arrives meanwhile.
        if (f.Room() < PACKET_HDR_SIZE + numBytes)
            result = NURVO_E_CANCELLED;
        else
        {
            f.Put(hdr, PACKET_HDR_SIZE);
            if (numBytes > 0)
                f.Put(bytes, numBytes);
        }
    }
    LeaveWriter();
    return result;
}

// Runs a small access on one FIFO while counted as a writer, so that Stop cannot free the FIFO in
// the middle of it. When not running it returns the same error as for a bad index.
template <class Access>
NURVO_RESULT MplpSwMod::AccessFifo(int fifo, Access access) const
{
    if (!EnterWriter())
        return NURVO_E_INVALID_FIFO_IDX;
    NURVO_RESULT result = NURVO_OK;
    if (fifo < 0 || fifo >= m_NumFifos)
        result = NURVO_E_INVALID_FIFO_IDX;
    else
        access(*m_pFifos[static_cast<size_t>(fifo)]);
    LeaveWriter();
    return result;
}

NURVO_RESULT MplpSwMod::GetFifoSize(int fifo, int& size) const
{
    return AccessFifo(fifo, [&size](MplpFifo&) { size = FIFO_SIZE - 4; });
}

NURVO_RESULT MplpSwMod::GetFifoFree(int fifo, int& free) const
{
    return AccessFifo(fifo, [this, fifo, &free](MplpFifo& f) {
        // Bytes still inside the multiplexer will need room later and are taken off. For GSE and
        // ALP the record header is also taken off when it fits, so that the result tells how much
        // payload can be written.
        int value = f.Room();
        if (IsDoMux(fifo))
            value -= DoMuxBytes(fifo);
        const int type = FifoType(fifo);
        if ((type == FIFO_GSE || type == FIFO_ALP) && value >= PACKET_HDR_SIZE)
            value -= PACKET_HDR_SIZE;
        free = value;
    });
}

NURVO_RESULT MplpSwMod::GetFifoLoad(int fifo, int& load) const
{
    return AccessFifo(fifo, [this, fifo, &load](MplpFifo& f) {
        // The slowest reader's load is reported, together with what the multiplexer has not yet
        // passed on.
        int value = f.MaxLoad();
        if (IsDoMux(fifo))
            value += DoMuxBytes(fifo);
        load = value;
    });
}

NURVO_RESULT MplpSwMod::ClearFifo()
{
    if (!EnterWriter())
        return NURVO_OK;
    for (auto& f : m_pFifos)
        f->Reset();
    LeaveWriter();
    return NURVO_OK;
}

NURVO_RESULT MplpSwMod::ClearFifo(int fifo)
{
    return AccessFifo(fifo, [](MplpFifo& f) { f.Reset(); });
}

NURVO_RESULT MplpSwMod::GetFlags(int& status, int& latched) const
{
    // Both results are zero when nothing runs, and the call still succeeds. Otherwise the flags of
    // all multiplexers are combined, so a set bit does not tell which stream it came from.
    status = 0;
    latched = 0;
    if (!EnterWriter())
        return NURVO_OK;
    for (const auto& mux : m_pIsdbtMux)
    {
        int s = 0, l = 0;
        if (mux && mux->GetFlags(s, l) < 4096)
        {
            status |= s;
            latched |= l;
        }
    }
    LeaveWriter();
    return NURVO_OK;
}

NURVO_RESULT MplpSwMod::ClearFlags(int flags)
{
    if (!EnterWriter())
        return NURVO_OK;
    for (auto& mux : m_pIsdbtMux)
        if (mux)
            mux->ClearFlags(flags);
    LeaveWriter();
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Status and run-time changes

namespace
{
// Holds the status hand-shake for a reader.
class MplpStatusReader
{
public:
    MplpStatusReader(std::atomic<bool>& reading, const std::atomic<bool>& writing, const std::atomic<bool>& stop)
        : m_Reading(reading)
    {
        // The flag goes up first, which makes UpdateStatus skip its next copy; then a copy already
        // under way is waited for. The stop flag ends this wait as well, and the destructor lets
        // the thread update again.
        m_Reading.store(true);
        while (writing.load() && !stop.load())
            std::this_thread::yield();
    }
    ~MplpStatusReader() { m_Reading.store(false); }
    MplpStatusReader(const MplpStatusReader&) = delete;
    MplpStatusReader& operator=(const MplpStatusReader&) = delete;

private:
    std::atomic<bool>& m_Reading;
};
} // namespace

// Shared by DVB-C2 and DVB-S2, whose status has two words each. The checks run in order: not
// running, wrong standard, null pointer.
template <class Status>
NURVO_RESULT MplpSwMod::ReadTwoWordStatus(bool standard, Status* status, const long long* words)
{
    if (!m_Started.load())
        return NURVO_E_IDLE;
    if (!standard)
        return NURVO_E_NOT_SUPPORTED;
    if (status == nullptr)
        return NURVO_E_INVALID_ARG;
    MplpStatusReader reader(m_StatusReading, m_StatusWriting, m_Stop);
    status->m_NoProgress = m_NoProgress.load() ? 1 : 0;
    status->m_Status[0] = words[0];
    status->m_Status[1] = words[1];
    return NURVO_OK;
}

NURVO_RESULT MplpSwMod::GetModStatus(KyDvbC2ModStatus* status)
{
    return ReadTwoWordStatus(m_ModPars.m_ModPars.IsDvbC2(), status, m_C2Status);
}

NURVO_RESULT MplpSwMod::GetModStatus(KyDvbS2ModStatus* status)
{
    return ReadTwoWordStatus(m_ModPars.m_ModPars.IsDvbS2Mux(), status, m_S2Status);
}

NURVO_RESULT MplpSwMod::GetModStatus(KyDvbT2ModStatus* status)
{
    // The figures of the second component go into a local record and are dropped, so this form
    // needs no second pointer.
    KyDvbT2ModStatus scratch{};
    return GetModStatus(status, &scratch);
}

NURVO_RESULT MplpSwMod::GetModStatus(KyDvbT2ModStatus* status, KyDvbT2ModStatus* status2)
{
    if (!m_Started.load())
        return NURVO_E_IDLE;
    if (!m_ModPars.m_ModPars.IsDvbT2())
        return NURVO_E_NOT_SUPPORTED;
    if (status == nullptr || status2 == nullptr)
        return NURVO_E_INVALID_ARG;
    MplpStatusReader reader(m_StatusReading, m_StatusWriting, m_Stop);
    KyDvbT2ModStatus* out[2] = {status, status2};
    for (int c = 0; c < 2; ++c)
    {
        out[c]->m_NoProgress = m_NoProgress.load() ? 1 : 0;
        for (int k = 0; k < 4; ++k)
            out[c]->m_Status[k] = m_T2Status[c][k];
        // The value is given in eighths and truncated: 1.5 becomes 12 and 0.3 becomes 2.
        out[c]->m_Value = static_cast<int>(8.0f * m_T2StatusValue[c]);
    }
    return NURVO_OK;
}

NURVO_RESULT MplpSwMod::SetTimeInfo(KyTimeOfDay time)
{
    if (!m_Started.load())
        return NURVO_E_IDLE;
    if (!m_ModPars.m_ModPars.IsAtsc3())
        return NURVO_E_NOT_SUPPORTED;
    // The time is only stored here; the modulation thread passes it to the kit at the start of its
    // next round. A second call before that replaces the first.
    MplpLock lock(m_pLock);
    m_TimeInfo = time;
    m_TimeChanged = true;
    return NURVO_OK;
}

NURVO_RESULT MplpSwMod::SetChannelModelling(bool enable, KyCmPars& pars, int output)
{
    if (!m_Started.load())
    {
        const NURVO_RESULT r = m_ModPars.SetChannelModelling(enable, pars, output);
        return r >= 4096 ? r : NURVO_OK;
    }
    // The unsigned comparison also refuses negative outputs.
    if (static_cast<unsigned int>(output) > 15)
        return NURVO_E_CM_CHANNEL;
    // Modelling cannot be switched on or off while running, because the kit got its channel_sim
    // setting when it was created. Only the parameters of an output that is already enabled can
    // change.
    if (enable != m_ModPars.m_ModPars.m_CmEnable[output])
        return NURVO_E_NOT_IDLE;
    if (!enable)
        return NURVO_OK;
    // InitChannelSimulation reads the same parameters on the modulation thread under this lock.
    // The flag is raised only after they have been accepted, so a refused set is never applied.
    MplpLock lock(m_pLock);
    const NURVO_RESULT r = m_ModPars.SetChannelModelling(true, pars, output);
    if (r >= 4096)
        return r;
    m_CmChanged = true;
    return NURVO_OK;
}
