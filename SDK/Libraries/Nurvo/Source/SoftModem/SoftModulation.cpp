/*
 * Runs a software modulator from input bytes to packed I/Q frames in a device. Bytes written by
 * the owner wait in one m_PreMod buffer per path; a modulation thread hands them to the dvbmd kit,
 * whose callback SwmWriteSyms packs the samples into m_OFifo, and a copy thread moves whole chunks
 * from there to the control or the Hal. The owner calls SwmInit first, then steps through idle,
 * hold and send; each step is passed to the copy thread as a request and waited for. m_BalanceLock
 * guards the load bookkeeping that the owner and the copy thread share. With SFN timing, the copy
 * thread picks the moment of the first start from the block times seen by SwmWriteSyms.
 */
#include "SoftModem/SoftModulation.h"

#include "Device/IDevice.h"
#include "Hal/IKyHal.h"
#include "Hal/IModControl.h"
#include "Modulation/ModPars.h"
#include "Util/Int128.h"
#include "Util/KyDateTime.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
// Bounds each wait for room in m_OFifo, so that the loops in SwmWriteSyms come back to their test
// of m_ModStop.
constexpr int OFIFO_WAIT_MS = 10;
constexpr long long NS_PER_S = 1000000000LL;
constexpr double PI = 3.14159265358979323846;

// Stores byte by byte, so p needs no alignment and the result does not depend on the byte order of
// the host.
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

// Returns the component as an unsigned bit pattern because it serves as an index into the rounding
// table: -1 arrives as 65535.
inline uint16_t LoadComp(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Components of pairs pairs, each through the rounding table, concatenated
// most-significant bit first into little-endian words of W bits.
template <int B, bool IFirst, int W>
void PackComponents(const uint16_t* table, const uint8_t* src, uint8_t* dst, int pairs)
{
    // acc is a queue of bits whose lowest bits positions are still to be written. Before a pair is
    // added fewer than W are pending, so the largest case, 31 + 28, stays below 64 and nothing
    // pending is shifted out.
    uint64_t acc = 0;
    int bits = 0;
    for (int p = 0; p < pairs; ++p, src += 4)
    {
        const uint16_t i = table[LoadComp(src)];
        const uint16_t q = table[LoadComp(src + 2)];
        const uint64_t first = IFirst ? i : q;
        const uint64_t second = IFirst ? q : i;
        // The parts are joined with OR, so a table entry must fit in B bits; a wider one would run
        // into its neighbour.
        acc = (acc << (2 * B)) | (first << B) | second;
        bits += 2 * B;
        // One pair can complete two words. With B = 10 and W = 16, the first three pairs leave 4,
        // 8 and 12 bits pending, and the fourth brings 32, which gives two words and an empty
        // queue.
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
        // A leftover is aligned to the top of its word and filled up with zero bits.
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
        // The word is stored little-endian, so its low half comes first in memory. With IFirst
        // false the output bytes equal the input; with IFirst true the two components change
        // places.
        StoreLe32(dst, IFirst ? (i << 16) | q : (q << 16) | i);
    }
}
} // namespace

// Does not fail when a lock or the event cannot be created; the null pointer is kept and
// SwmInitSteps refuses to start with it. No buffer, kit or thread exists yet, and m_NumPaths of 0
// makes ValidPath refuse writes.
SoftModulation::SoftModulation()
    : m_PckCode(0), m_Format(PckIqFormat::Get(0)), m_FrameSize(4), m_PairsPerFrame(1),
      m_RoundTable(65536, 0), m_Staging(nullptr), m_StagedBytes(0), m_StagedTimeStamp(0),
      m_ChunkSize(-1), m_TransferSize(-1), m_SfnEnabled(false),
      m_SfnMode(0), m_SfnTimeOffsetNs(0), m_SfnUpConvDelayNs(0), m_StartTimeSec(0),
      m_StartTimeFrac(0, 1), m_HwSampleRate(0, 1), m_SfnModDelay(0), m_ModStop(false), m_Kit(nullptr),
      m_DevFifoLimit(0), m_PreModSize(-1), m_RefClkFreq(54000000), m_DevRefClk(false), m_Pars(nullptr),
      m_Hal(nullptr), m_Device(nullptr), m_Control(nullptr), m_NumPaths(0), m_SimSnr(100.0),
      m_OutByteRate(-1, 1), m_OFifoUnder(false), m_OFifoUnderLatched(false), m_DevUnder(false),
      m_DevUnderLatched(false), m_PreModUnder(false), m_PreModUnderLatched(false), m_PublishedOutLoad(0),
      m_DevLoad(0), m_BalanceLock(Xp::Instance()->NewCritSec()), m_RefClkAtRef(0), m_RefPtEveryTenth(false),
      m_CopyThread(nullptr), m_CopyStop(false), m_TxState(1), m_TxRequest(-1),
      m_RequestDone(Xp::Instance()->NewEvent()), m_ModThread(nullptr), m_ModStarted(false)
{
    m_pPathsLock = Xp::Instance()->NewCritSec();
    m_PathsChanged = false;
    m_RefEstablished = false;
    m_SamplesWithoutTime = 0;
    m_SfnAllowedDiffNs = 0;
    m_TargetTxState = 1;
    m_FirstStartDone = false;
    m_UtcClock = nullptr;
    // Sized for the largest DRM record that TakeRecord accepts: 10 header bytes, 65524 of payload
    // and 2 trailing bytes make 65536.
    m_Scratch.resize(65536);
    for (auto& e : m_SfnErrors)
        e = false;
    if (m_BalanceLock != nullptr)
        m_BalanceLock->Init();
    if (m_pPathsLock != nullptr)
        m_pPathsLock->Init();
    if (m_RequestDone != nullptr)
        m_RequestDone->Init(false);
}

// The threads use the kit, the buffers and the locks, so they are joined before these go. The
// order also works after SwmTxHold2Idle or SwmUnInit, which leave null pointers behind.
SoftModulation::~SoftModulation()
{
    SwmStopThreads();
    if (m_Kit != nullptr)
        dvbmd_modulate_end(m_Kit);
    SwmReleaseBuffers();
    for (IXpCritSec* l : {m_BalanceLock, m_pPathsLock})
    {
        if (l != nullptr)
        {
            l->Close();
            delete l;
        }
    }
    if (m_RequestDone != nullptr)
    {
        m_RequestDone->Close();
        delete m_RequestDone;
    }
}

namespace
{
// Holds a critical section for a scope.
class Guard
{
public:
    // The pointer must not be null, as both ends use it unchecked. The lock is held until the
    // enclosing block ends, so the position of a Guard decides which steps run under it.
    explicit Guard(IXpCritSec* l) : m_L(l) { m_L->Lock(); }
    ~Guard() { m_L->Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    IXpCritSec* m_L;
};
} // namespace

// Guards the index into m_PreMod. It is also false after a failed SwmInit, which leaves m_NumPaths
// at 0.
bool SoftModulation::ValidPath(int path) const
{
    return m_Pars != nullptr && path >= 0 && path < m_NumPaths;
}

// ---- Owner's operations -----------------------------------------------------

NURVO_RESULT SoftModulation::SwmInit(IDevice* device, IKyHal* hal, IModControl* control, ModPars* pars,
                                     bool refPtEveryTenth, int preModSize, int devFifoLimit)
{
    // Until it succeeds the engine has no path to write to.
    m_NumPaths = 0;
    const NURVO_RESULT rc = SwmInitSteps(device, hal, control, pars, refPtEveryTenth, preModSize, devFifoLimit);
    // The steps set m_NumPaths before buffers and threads exist. Without this reset, a later
    // failure would leave ValidPath accepting writes to paths that were never completed.
    if (rc != NURVO_OK)
        m_NumPaths = 0;
    return rc;
}

// The order matters: packing gives the chunk and transfer sizes that the SFN delay and the buffers
// need, the kit must exist before SwmInitRvPaths fetches its modulators, and the threads come last
// because they use everything before them.
NURVO_RESULT SoftModulation::SwmInitSteps(IDevice* device, IKyHal* hal, IModControl* control, ModPars* pars,
                                          bool refPtEveryTenth, int preModSize, int devFifoLimit)
{
    // One of hal and control is enough. Where both are given, device access goes through control
    // and hal stays unused.
    if (pars == nullptr || (hal == nullptr && control == nullptr) || m_BalanceLock == nullptr
        || m_pPathsLock == nullptr || m_RequestDone == nullptr)
        return pars == nullptr ? NURVO_E_INVALID_ARG : NURVO_E_OUT_OF_MEM;
    m_Hal = hal;
    m_Device = device;
    m_Control = control;
    m_RefPtEveryTenth = refPtEveryTenth;
    // A device clock of 0 Hz cannot be divided by: the 54 MHz tick count
    // serves then.
    int count = 0;
    m_DevRefClk = device != nullptr && device->GetRefClkCnt(count) == NURVO_OK && device->RefClkFreqHz() > 0;
    m_RefClkFreq = m_DevRefClk ? device->RefClkFreqHz() : 54000000u;
    m_Pars = pars;
    m_PreModSize = preModSize;
    m_DevFifoLimit = devFifoLimit;

    const KyModPars& mp = pars->m_ModPars;

    NURVO_RESULT rc = SetupPacking(pars->DetermineIqPacking());
    if (rc != NURVO_OK)
        return rc;
    const KyFraction packing = m_Format->PackingRatio();
    // The path count is forced into 1 to MAX_PATHS, so a configured 0 still gives one path.
    m_NumPaths = pars->m_NumMultiMod < 1 ? 1 : (pars->m_NumMultiMod > MAX_PATHS ? MAX_PATHS : pars->m_NumMultiMod);
    for (int i = 0; i < m_NumPaths; ++i)
    {
        rc = m_PreMod[i].Init(pars, i, packing);
        if (rc != NURVO_OK)
            return rc;
    }
    m_HwSampleRate = pars->ComputeSampleRateHw();
    // packing is the number of unpacked bytes per packed byte, hence the division. With a type
    // size of 32, a ratio of 1 and 8,000,000 samples per second the result is 32,000,000 bytes per
    // second.
    m_OutByteRate = m_HwSampleRate * KyFraction(pars->GetOutputTypeSize(), 8) / packing;

    m_SfnEnabled = mp.IsSfnEnable();
    m_SfnMode = mp.m_SfnMode;
    m_SfnTimeOffsetNs = mp.m_SfnTimeOffset;
    m_SfnAllowedDiffNs = mp.m_SfnAllowedTimeDiff;
    m_SfnUpConvDelayNs = pars->m_SfnUpConvDelay;
    m_StagedTimeStamp = 0;
    if (m_SfnEnabled && !pars->IsSfnTriggerMode())
    {
        if (m_SfnMode == 1)
        {
            int ns = 0;
            SfnTime now;
            rc = device != nullptr ? device->GetGpsTime(ns) : NURVO_E_NOT_SUPPORTED;
            if (rc != NURVO_OK)
                return rc;
            SfnNow(ns, now);
            // The block time starts at the first second whose offset still lies ahead. At 900 ms
            // into a second, an offset of 500 ms has passed and the next second is taken; an
            // offset of 950 ms keeps the present one. The offset itself is added later, in
            // SfnBlockTime.
            m_StartTimeSec = now.sec + (m_SfnTimeOffsetNs < ns ? 1 : 0);
            m_StartTimeFrac = KyFraction(0, 1);
        }
        // Transfer to the device, up-conversion and a margin, in ms.
        const KyFraction transfer = KyFraction(m_TransferSize / 4) * packing * KyFraction(1000) / m_HwSampleRate;
        // An unpacked pair has 4 bytes. A transfer of 1,048,576 bytes at ratio 1 holds 262,144
        // pairs, which last 32.768 ms at 8,000,000 samples per second and round up to 33; with an
        // up-conversion delay of 2,000,000 ns the sum is 33 + 2 + 30 = 65 ms.
        m_SfnModDelay = static_cast<int>(std::ceil(static_cast<double>(transfer)))
                        + static_cast<int>(m_SfnUpConvDelayNs / 1000000) + 30;
    }
    m_RefEstablished = false;
    m_SamplesWithoutTime = 0;
    m_FirstStartDone = false;
    m_TargetTxState = 1;
    ClearSfnErrors();

    rc = SwmInitModulate();
    if (rc != NURVO_OK)
        return rc;
    SwmInitRvPaths();
    rc = SwmAllocateBuffers();
    if (rc != NURVO_OK)
        return rc;

    for (std::atomic<bool>* f : {&m_OFifoUnder, &m_OFifoUnderLatched, &m_DevUnder, &m_DevUnderLatched,
                                 &m_PreModUnder, &m_PreModUnderLatched})
        *f = false;
    // -1 has all bits set, so every hardware flag left from an earlier run is cleared.
    SwmClearHwFlags(-1);
    m_CopyStop = false;
    m_ModStop = false;
    m_ModStarted = false;

    // The copy thread finds this request in its first round, applies state 1 and sets
    // m_RequestDone. The wait below therefore returns once the thread is running and the device
    // has been put into that state.
    m_TxRequest = 1;
    m_CopyThread = Xp::Instance()->NewThread();
    rc = m_CopyThread == nullptr ? NURVO_E_OUT_OF_MEM : m_CopyThread->Create(&SoftModulation::SwmThrCopyBegin, this);
    if (rc != NURVO_OK)
    {
        delete m_CopyThread;
        m_CopyThread = nullptr;
        SwmReleaseBuffers();
        return rc;
    }
    m_RequestDone->Wait();

    m_ModThread = Xp::Instance()->NewThread();
    rc = m_ModThread == nullptr ? NURVO_E_OUT_OF_MEM : m_ModThread->Create(&SoftModulation::SwmThrModBegin, this);
    if (rc != NURVO_OK)
    {
        delete m_ModThread;
        m_ModThread = nullptr;
        // The copy thread is already running here and uses m_OFifo, so it has to be stopped before
        // the buffers are released.
        SwmStopThreads();
        SwmReleaseBuffers();
        return rc;
    }
    // The modulation thread sets this flag as it enters its loop function, so a successful return
    // means that both threads are running.
    while (!m_ModStarted)
        XpUtil::Sleep(1);
    return NURVO_OK;
}

// Connects the kit to this object: the context pointers stored here come back as the engine
// argument of the static callbacks. The object must therefore stay at the same address as long as
// the kit exists.
NURVO_RESULT SoftModulation::SwmInitModulate()
{
    RvModulatorPars* block = m_Pars->pRvPars();
    if (block == nullptr)
        return NURVO_E_INTERNAL;
    const KyModPars& mp = m_Pars->m_ModPars;
    // Plain attenuation needs the simulator too, because SwmInitRvPaths applies it as the gain of
    // a simulated path.
    const int sim = mp.IsCmEnable(0) || mp.IsChanAttenEnable() ? 1 : 0;
    block->channel_sim = sim;
    block->write_symbols = &SoftModulation::SwmWriteSyms;
    block->write_context = this;
    // In this mode the kit fetches its packets through a callback instead of being handed bytes;
    // SwmThreadModGseLite drives it.
    if (mp.IsDvbS2XGseLiteHem())
    {
        block->read_packet = &SoftModulation::ReadGseLiteDataPacket;
        block->read_context = this;
    }
    // Each carrier has parameters of its own, so the simulation flag has to be copied into every
    // one of them and not just into the outer block.
    if (block->modulator != nullptr && block->modulator->kind == RV_MOD_MULTIMOD)
    {
        auto* mm = static_cast<RvMultimodPars*>(block->params);
        for (int i = 0; i < mm->num_carriers && mm->carriers != nullptr; ++i)
            mm->carriers[i].channel_sim = sim;
    }
    m_Kit = dvbmd_modulate_init(block->modulator, block);
    return m_Kit == nullptr ? NURVO_E_INTERNAL : NURVO_OK;
}

// Translates the channel settings into the kit's units. It runs once during SwmInit and again on
// the modulation thread when m_PathsChanged is set, so it does not run alongside dvbmd_modulate.
// With neither model nor attenuation enabled, the kit is left as it is.
void SoftModulation::SwmInitRvPaths()
{
    const KyModPars& mp = m_Pars->m_ModPars;
    m_SimSnr = 100.0;
    double atten = mp.IsChanAttenEnable() ? mp.m_ChanAttenuation : 0.0;
    const bool model = mp.IsCmEnable(0);
    const KyCmPars& cm = mp.m_CmPars[0];
    if (!model && !mp.IsChanAttenEnable())
        return;
    const bool noise = model && cm.m_NoiseEnable;
    if (noise)
    {
        // Adding noise raises the total power, so the signal is lowered to make up for it. An SNR
        // of 0 dB gives 10 * log10(2) = 3.01 dB here and 3.01 dB of extra attenuation; an SNR of
        // 10 dB gives 10.41 dB and just 0.41 dB of attenuation.
        m_SimSnr = 10.0 * std::log10(std::pow(10.0, cm.m_Snr / 10.0) + 1.0);
        atten += m_SimSnr - cm.m_Snr;
        if (mp.IsIqDirect())
            m_SimSnr -= 80.1;
    }
    const double fs = static_cast<double>(m_HwSampleRate);
    m_SimPaths.clear();
    // When the model has no paths, or only attenuation is on, the else branch makes one path with
    // zero delay that carries nothing but the gain.
    if (model && cm.m_PathsEnable && !cm.m_Paths.empty())
    {
        // At most 32 paths reach the kit; further ones are ignored.
        for (size_t i = 0; i < cm.m_Paths.size() && i < 32; ++i)
        {
            const KyCmPath& p = cm.m_Paths[i];
            RvSimPath r{};
            r.kind = p.m_Kind;
            // The delay goes from microseconds to the nearest whole sample: 1.5 at 8,000,000
            // samples per second gives 12.
            r.delay = static_cast<int>(std::floor(p.m_Delay * 1e-6 * fs + 0.5));
            // The divisor 20 turns decibels into an amplitude factor: 20 dB gives 0.1. The common
            // attenuation, with its share for noise, is added to that of the path.
            r.gain = static_cast<float>(std::pow(10.0, -(atten + p.m_Attenuation) / 20.0));
            r.phase = static_cast<float>(p.m_Phase * PI / 180.0);
            // Frequencies are passed as a fraction of the sample rate, so a rate of 0 must not be
            // divided by. 800 Hz at 8,000,000 samples per second becomes 0.0001. Kinds other than
            // 1, 2 and 3 keep zero in both fields.
            if (fs > 0)
            {
                if (p.m_Kind == 1)
                    r.doppler = static_cast<float>(p.m_Frequency / fs);
                else if (p.m_Kind == 2 || p.m_Kind == 3)
                    r.frequency = static_cast<float>(p.m_Frequency / fs);
            }
            m_SimPaths.push_back(r);
        }
    }
    else
        m_SimPaths.push_back(RvSimPath{0, 0, static_cast<float>(std::pow(10.0, -atten / 20.0)), 0.0f, 0.0f, 0.0f});
    for (int i = 0; i < m_NumPaths; ++i)
    {
        RvState* k = dvbmd_multimod_get_mod(m_Kit, i);
        if (k == nullptr)
            continue;
        dvbmd_modulate_set_snr(k, 0, noise ? 1 : 0, 1, noise ? static_cast<float>(m_SimSnr) : 0.0f);
        dvbmd_modulate_set_paths(k, 0, m_SimPaths.data(), static_cast<int>(m_SimPaths.size()));
    }
}

// Allocates the output ring, limits how far the device may be filled, then allocates each path's
// buffer. SetupPacking and the Init of each path must have run, since their sizes and ratios are
// used here.
NURVO_RESULT SoftModulation::SwmAllocateBuffers()
{
    NURVO_RESULT rc = AllocateOutput();
    if (rc != NURVO_OK)
        return rc;
    const int oSize = m_Format->OutputFifoSize();
    // Finds the smallest input per output byte of all paths, which gives the largest quotient in
    // the limit below.
    KyFraction r(0, 1);
    for (int i = 0; i < m_NumPaths; ++i)
        if (i == 0 || m_PreMod[i].InPerOutByte() < r)
            r = m_PreMod[i].InPerOutByte();
    // The limit is the output that the pre-modulation data can yield, less the output ring, but at
    // least four transfers. With 8,388,608 bytes before modulation, a ratio of 0.5 and a ring of
    // 4,194,304, it is 7,340,032 / 0.5 - 4,194,304 = 10,485,760.
    long long limit = 4LL * m_TransferSize;
    if (r.m_Num > 0)
    {
        const long long fromPreMod = static_cast<long long>(std::floor((m_PreModSize - 1048576) / static_cast<double>(r))) - oSize;
        limit = fromPreMod > limit ? fromPreMod : limit;
    }
    // The limit is lowered where needed and never raised, and it is rounded down to a multiple of
    // 262,144. The 10,485,760 above is exactly 40 times that.
    if (limit < m_DevFifoLimit)
        m_DevFifoLimit = static_cast<int>(limit / 262144 * 262144);
    for (int i = 0; i < m_NumPaths; ++i)
    {
        long long size = static_cast<long long>(m_PreModSize) + 1048576;
        // Multiplexing 188-byte packets scales the buffer by 204 / 188, so that it holds the same
        // number of packets in the longer form.
        if (m_PreMod[i].Muxing() && m_Pars->GetTpSizeSrc() == 188)
            size = size / 188 * 204;
        // Rounding down to 4096 and adding 8192 leaves more than 4096 spare bytes above the wanted
        // size. The sum is kept in 64 bits so that the range test comes before the cast to int.
        const long long alloc = size / 4096 * 4096 + 8192;
        if (alloc > 0x7FFFFFFF)
            return NURVO_E_OUT_OF_MEM;
        rc = m_PreMod[i].AllocateBuffers(static_cast<int>(alloc));
        if (rc != NURVO_OK)
            return rc;
    }
    return NURVO_OK;
}

void SoftModulation::SwmReleaseBuffers()
{
    ReleaseOutput();
    for (PreModBuffer& b : m_PreMod)
        b.ReleaseBuffers();
}

// Both flags go up before the first wait. Once the copy thread has ended nobody empties m_OFifo,
// and the modulation thread gets out of a full ring by seeing m_ModStop. The pointers are cleared,
// so calling this again does nothing.
void SoftModulation::SwmStopThreads()
{
    m_CopyStop = true;
    m_ModStop = true;
    for (IXpThread** t : {&m_CopyThread, &m_ModThread})
    {
        if (*t != nullptr)
        {
            (*t)->WaitFinished();
            (*t)->Close();
            delete *t;
            *t = nullptr;
        }
    }
}

// Returns a 32-bit tick count that wraps, after about 79.5 s at 54 MHz. Callers must work with
// unsigned differences, which stay right across one wrap. Without a device clock, milliseconds
// times 54000 give the 54 MHz scale.
unsigned SoftModulation::SwmGetRefClkCnt()
{
    int count = 0;
    if (m_DevRefClk && m_Device != nullptr && m_Device->GetRefClkCnt(count) == NURVO_OK)
        return static_cast<unsigned>(count);
    return static_cast<unsigned>(static_cast<uint64_t>(XpUtil::GetTickCount()) * 54000u);
}

// Reads the fill level on the device side, not that of m_OFifo. A failed query through control
// counts as an empty device.
int SoftModulation::SwmGetOFifoLoad()
{
    int load = 0;
    if (m_Control != nullptr)
    {
        if (m_Control->GetTxFifoLoad(load) != NURVO_OK)
            load = 0;
    }
    else if (m_Hal != nullptr)
        m_Hal->TxFifoLoadGet(load);
    return load;
}

void SoftModulation::SwmClearHwFlags(int flags)
{
    if (m_Control != nullptr)
        m_Control->ClearTxFlags(flags);
    else if (m_Hal != nullptr)
        m_Hal->TxClearFlags(flags);
}

// Takes a new base for the load estimates: device load and clock are read together, and
// SwmGetFifoLoad later works from the time passed since then. The caller must hold m_BalanceLock.
void SoftModulation::SwmCreateRefPt()
{
    const int load = SwmGetOFifoLoad();
    m_DevLoad = load;
    m_RefClkAtRef = SwmGetRefClkCnt();
    for (int i = 0; i < m_NumPaths; ++i)
        m_PreMod[i].CreateRefPt(load, m_Kit);
}

// Runs on the copy thread, from the request handling or from SfnTimedStart, so state changes and
// writes to the device do not overlap. The control also gets the output byte rate, rounded down to
// a whole number.
void SoftModulation::SwmApplyTxState(int state)
{
    m_TxState = state;
    if (m_Control != nullptr)
    {
        if (m_Control->Overrides(ModControlOp::SetTxControl))
            m_Control->SetTxControl(state, static_cast<int>(std::floor(static_cast<double>(m_OutByteRate))));
    }
    else if (m_Hal != nullptr)
        m_Hal->TxControlSet(state);
}

// Hands a state to the copy thread and waits until it has been taken. Do not call it with
// m_BalanceLock held: the copy thread takes that lock after each transfer and could then never
// reach the request. There is one request slot, so two callers at once would overwrite each other.
// Without a copy thread it returns at once.
void SoftModulation::SwmSetTxControlInCopyThread(int state)
{
    if (m_CopyThread == nullptr)
        return;
    m_TxRequest = state;
    m_RequestDone->Wait();
}

void SoftModulation::SwmThrCopyBegin(void* engine)
{
    static_cast<SoftModulation*>(engine)->SwmThreadCopy();
}

void SoftModulation::SwmThrModBegin(void* engine)
{
    SoftModulation* e = static_cast<SoftModulation*>(engine);
    if (e->m_Pars->m_ModPars.IsDvbS2XGseLiteHem())
        e->SwmThreadModGseLite();
    else
        e->SwmThreadMod();
}

// Each round serves a pending request, tries the timed start, updates the underflow flags and then
// moves at most one transfer. The wait for ring data is short, so that a new request is noticed
// soon.
void SoftModulation::SwmThreadCopy()
{
    // Counts transfers per reference point. Taking one at every tenth transfer saves device
    // queries, while the estimates rest longer on the same base.
    const int period = m_RefPtEveryTenth ? 10 : 1;
    const bool sfnTiming = m_SfnEnabled && m_SfnMode != 5;
    m_DevLoad = SwmGetOFifoLoad();
    int round = 0;
    while (!m_CopyStop)
    {
        const int request = m_TxRequest;
        if (request != -1)
        {
            // Before the first timed start a send request only sets the target.
            if (sfnTiming && !m_FirstStartDone && request == 3)
                m_TargetTxState = 3;
            else
            {
                m_TargetTxState = request;
                SwmApplyTxState(request);
            }
            // The slot is emptied before the event is set. In the other order, the woken caller
            // could post its next request and have it erased here.
            m_TxRequest = -1;
            m_RequestDone->Set();
        }
        if (sfnTiming && !m_FirstStartDone)
            SfnTimedStart();
        // With SFN timing, the comparison of loads below is not used and the two flags of the
        // software stages stay down.
        if (sfnTiming)
        {
            m_PreModUnder = false;
            m_OFifoUnder = false;
        }
        else if (m_TxState == 3 && m_DevLoad < m_ChunkSize / 2)
        {
            bool preModLow = false;
            for (int i = 0; i < m_NumPaths; ++i)
                preModLow = preModLow || m_PreMod[i].Fifo().GetLoad() <= 262143;
            if (preModLow)
                m_PreModUnder = m_PreModUnderLatched = true;
            if (m_OFifo.GetLoad() < m_ChunkSize)
                m_OFifoUnder = m_OFifoUnderLatched = true;
            else
                m_DevUnder = m_DevUnderLatched = true;
        }
        else
        {
            m_PreModUnder = false;
            m_OFifoUnder = false;
        }
        m_PublishedOutLoad = m_OFifo.GetLoad();
        // Pauses while a full transfer would not fit below the limit, or in state 1. State 2
        // passes this test, which is how the device fills up before sending begins.
        if (m_DevFifoLimit - m_DevLoad <= m_TransferSize || m_TxState == 1)
        {
            XpUtil::Sleep(10);
            m_DevLoad = SwmGetOFifoLoad();
            continue;
        }
        uint8_t* ptr = nullptr;
        int count = 0;
        // On a timeout the round ends without a transfer. The load is read anew, since the device
        // may have drained in the meantime.
        if (m_OFifo.GetReadPtr(ptr, count, m_ChunkSize, 10) != NURVO_OK)
        {
            m_DevLoad = SwmGetOFifoLoad();
            continue;
        }
        // Whole chunks are taken, up to one transfer. With a chunk of 1000 bytes and 3500 ready,
        // 3000 go out and 500 stay in the ring.
        int n = count / m_ChunkSize * m_ChunkSize;
        if (n > m_TransferSize)
            n = m_TransferSize;
        if (m_Control != nullptr)
        {
            // A control without a Write of its own still has the ring emptied, because the release
            // below does not depend on this test.
            if (m_Control->Overrides(ModControlOp::Write))
                m_Control->Write(reinterpret_cast<char*>(ptr), n, nullptr);
        }
        else
            m_Hal->Write(reinterpret_cast<char*>(ptr), n, nullptr);
        m_OFifo.ReleaseReadPtr(n);
        // Between reference points the load is an estimate that grows with each transfer;
        // SwmCreateRefPt replaces it with a real reading.
        m_DevLoad += n;
        // Held to the end of the round, so that the balance update and the new reference point
        // appear to other threads as one step.
        Guard g(m_BalanceLock);
        for (int i = 0; i < m_NumPaths; ++i)
            m_PreMod[i].UpdateBalanceHwOut(n);
        if (++round >= period)
        {
            int flags = 0, latched = 0;
            if (m_Control != nullptr && m_Control->Overrides(ModControlOp::GetTxFlags)
                && m_Control->GetTxFlags(flags, latched) == NURVO_OK)
            {
                // The live flag follows the device in both directions, whereas the latched one is
                // just raised here and waits for SwmClearFlags.
                m_DevUnder = (flags & 2) != 0;
                if ((latched & 2) != 0)
                    m_DevUnderLatched = true;
            }
            SwmCreateRefPt();
            round = 0;
        }
    }
}

// Serves the paths in turn and gives each at most one unit or one piece per pass, so that a busy
// path cannot hold up the others.
void SoftModulation::SwmThreadMod()
{
    m_ModStarted = true;
    int lastPath = 0;
    while (!m_ModStop)
    {
        // New channel settings are applied between two kit calls, with m_pPathsLock held while the
        // settings are read.
        if (m_PathsChanged)
        {
            Guard g(m_pPathsLock);
            SwmInitRvPaths();
            m_PathsChanged = false;
        }
        const KyModPars& mp = m_Pars->m_ModPars;
        // Input that already consists of samples needs no kit when there is one path and no
        // channel simulation; it goes straight to SwmWriteSyms.
        const bool bypass = !mp.IsCmEnable(0) && !mp.IsChanAttenEnable() && m_NumPaths == 1 && mp.IsIqDirect();
        bool consumed = false;
        for (int i = 0; i < m_NumPaths && !m_ModStop; ++i)
        {
            // -1 means that the mode has no unit reader and the plain byte route below applies. 0
            // means a unit reader found nothing to do, and a positive value is the number of bytes
            // it removed.
            int taken = -1;
            if (mp.IsAtsc3Stltp())
                taken = SwmModDataPackets(i);
            else if (mp.IsIsdbS3())
                taken = SwmModIsdbS3(i);
            else if (mp.IsDrm())
                taken = SwmModDrm(i);
            if (taken >= 0)
            {
                if (taken > 0)
                {
                    consumed = true;
                    lastPath = i;
                }
                continue;
            }
            uint8_t* ptr = nullptr;
            int count = 0;
            ModFifo& f = m_PreMod[i].Fifo();
            // The timeout is 0 because waiting on one empty path would delay those that have data.
            if (f.GetReadPtr(ptr, count, 1, 0) != NURVO_OK)
                continue;
            if (count > 16384)
                count = 16384;
            int used = count;
            if (bypass)
                SwmWriteSyms(ptr, count, nullptr);
            else
            {
                const int r = dvbmd_modulate(m_Kit, i, ptr, count);
                // With several paths the kit may take less than it was offered. Just the bytes it
                // reports are released, and the rest is offered again in the next pass.
                if (m_NumPaths > 1)
                    used = r > 0 ? r : 0;
            }
            f.ReleaseReadPtr(used);
            if (used > 0)
            {
                consumed = true;
                lastPath = i;
            }
        }
        // When no path had data, the thread waits for up to 10 ms on the path that last delivered,
        // instead of spinning. New data on another path may have to wait that long.
        if (!consumed && !m_ModStop)
        {
            uint8_t* ptr = nullptr;
            int count = 0;
            m_PreMod[lastPath].Fifo().GetReadPtr(ptr, count, 1, 10);
        }
    }
}

void SoftModulation::ModulateUnit(int path, const uint8_t* data, int length)
{
    if (m_Kit != nullptr)
        dvbmd_modulate(m_Kit, path, data, length);
}

// Finds the next record at the head of the FIFO, dropping bytes until a header fits. The record
// itself is not released: the caller does that with total once it is done with the pointer. False
// means that no complete record is there; discarded still tells how many bytes were dropped.
bool SoftModulation::TakeRecord(int path, bool drm, int waitMs, const uint8_t*& record, int& headerLen,
                                int& payloadLen, int& total, int& discarded)
{
    ModFifo& f = m_PreMod[path].Fifo();
    headerLen = drm ? 10 : PreModBuffer::RECORD_HEADER;
    const int maxPayload = drm ? 65524 : PreModBuffer::MAX_RECORD_PAYLOAD;
    discarded = 0;
    uint8_t h[PreModBuffer::RECORD_HEADER];
    for (;;)
    {
        if (f.Peek(h, headerLen) != NURVO_OK)
            return false;
        if (drm)
        {
            // The length is big-endian and built in 64 bits, so that a large first byte cannot
            // turn it negative. Bytes 0, 0, 1, 44 give 300, and total becomes 10 + 300 + 2 = 312.
            const long long len = (static_cast<long long>(h[2]) << 24) | (h[3] << 16) | (h[4] << 8) | h[5];
            payloadLen = h[0] == 'A' && h[1] == 'F' && h[9] == 'T' && len <= maxPayload ? static_cast<int>(len) : -1;
        }
        else
        {
            // This length is in host byte order and may be unaligned in the buffer, hence the
            // copy.
            uint16_t len;
            std::memcpy(&len, h + 2, 2);
            payloadLen = h[0] == 'D' && h[1] == 'P' && len <= maxPayload ? len : -1;
        }
        if (payloadLen >= 0)
            break;
        // Drops one byte, not a whole header, since a real header may begin at the very next byte.
        f.ReleaseReadPtr(1);
        ++discarded;
    }
    total = headerLen + payloadLen + (drm ? 2 : 0);
    uint8_t* ptr = nullptr;
    int count = 0;
    // If the rest of the record has not arrived, the header stays in the FIFO and the next call
    // finds it again.
    if (f.GetReadPtr(ptr, count, total, waitMs) != NURVO_OK)
        return false;
    // count covers the stretch that can be read in one piece. A record that runs past the end of
    // the ring is gathered in m_Scratch, where it lasts until the next record is copied there.
    if (count >= total)
        record = ptr;
    else
    {
        f.Peek(m_Scratch.data(), total);
        record = m_Scratch.data();
    }
    return true;
}

// Returns all bytes removed, dropped ones included, so that a pass which just skipped damaged data
// still counts as progress in SwmThreadMod. The release follows the kit call because rec may point
// into the ring.
int SoftModulation::ModRecord(int path, bool drm)
{
    const uint8_t* rec = nullptr;
    int hdr = 0, len = 0, total = 0, discarded = 0;
    if (!TakeRecord(path, drm, 1, rec, hdr, len, total, discarded))
        return discarded;
    ModulateUnit(path, rec + hdr, len);
    m_PreMod[path].Fifo().ReleaseReadPtr(total);
    return discarded + total;
}

int SoftModulation::SwmModDataPackets(int path)
{
    return ModRecord(path, false);
}

int SoftModulation::SwmModDrm(int path)
{
    return ModRecord(path, true);
}

int SoftModulation::SwmModIsdbS3(int path)
{
    const int unit = 5810;
    ModFifo& f = m_PreMod[path].Fifo();
    uint8_t* ptr = nullptr;
    int count = 0;
    // Less than a full unit stays in the FIFO, since the kit is given complete units of 5810 bytes
    // here.
    if (f.GetReadPtr(ptr, count, unit, 0) != NURVO_OK)
        return 0;
    if (count < unit)
    {
        f.Peek(m_Scratch.data(), unit);
        ptr = m_Scratch.data();
    }
    ModulateUnit(path, ptr, unit);
    f.ReleaseReadPtr(unit);
    return unit;
}

void SoftModulation::SwmThreadModGseLite()
{
    // Sets the release clock to its start. Because released and current time are both 0,
    // ReadGseLite hands out nothing until the kit reports a time above 0.
    m_GsePrevKit = KyFraction(-1, 1);
    m_GseCurKit = KyFraction(0, 1);
    m_GseReleased = KyFraction(0, 1);
    m_ModStarted = true;
    while (!m_ModStop)
    {
        if (m_PathsChanged)
        {
            Guard g(m_pPathsLock);
            SwmInitRvPaths();
            m_PathsChanged = false;
        }
        // No data is passed in: the kit calls ReadGseLiteDataPacket for it during this call. A
        // result of 0 or less makes the thread pause instead of spinning.
        if (dvbmd_modulate(m_Kit, -1, nullptr, 0) <= 0)
            XpUtil::Sleep(10);
    }
}

int SoftModulation::ReadGseLiteDataPacket(void* engine, int, unsigned char* dest, int capacity, RvFrac now)
{
    return engine != nullptr ? static_cast<SoftModulation*>(engine)->ReadGseLite(dest, capacity, now) : 0;
}

// Paces packets by the kit's own time. A packet is handed out while the sum of released packet
// times is behind the kit; otherwise, or when there is no packet or no room, the result is 0.
int SoftModulation::ReadGseLite(unsigned char* dest, int capacity, RvFrac now)
{
    if (now.den == 0 || dest == nullptr || m_NumPaths < 1)
        return 0;
    const KyFraction t(now.num, now.den);
    // The kit may ask several times at the same moment, so the previous time moves on when the
    // value really changes.
    if (!(t == m_GseCurKit))
    {
        m_GsePrevKit = m_GseCurKit;
        m_GseCurKit = t;
    }
    if (!(m_GseReleased < m_GseCurKit))
        return 0;
    const uint8_t* rec = nullptr;
    int hdr = 0, len = 0, total = 0, discarded = 0;
    if (!TakeRecord(0, false, 0, rec, hdr, len, total, discarded))
        return 0;
    // A record that does not fit stays for a caller with room.
    if (len > capacity)
        return 0;
    // The duration lies in the record header as two 64-bit numbers. They are copied out before the
    // release, since rec may point into the ring. A denominator of 0 or less counts as no
    // duration.
    long long num, den;
    std::memcpy(&num, rec + 16, 8);
    std::memcpy(&den, rec + 24, 8);
    std::memcpy(dest, rec + hdr, static_cast<size_t>(len));
    m_PreMod[0].Fifo().ReleaseReadPtr(total);
    const KyFraction packetTime = den > 0 ? KyFraction(num, den) : KyFraction(0, 1);
    // After a gap in the input the released time jumps forward, or the backlog of time would let
    // packets out in a burst. With 2.0 released, a packet of 0.1 and a previous time of 3.0, 2.1
    // is below 2.5 and 3.0 is taken; with 2.5 as previous time it becomes 2.1.
    if (m_GseReleased + packetTime < m_GsePrevKit - KyFraction(1, 2))
        m_GseReleased = m_GsePrevKit;
    else
        m_GseReleased += packetTime;
    return len;
}

NURVO_RESULT SoftModulation::SwmTxIdle2Hold()
{
    // The request comes before the lock, as the copy thread needs m_BalanceLock to finish its
    // round. State 2 lets it begin to fill the device.
    SwmSetTxControlInCopyThread(2);
    Guard g(m_BalanceLock);
    for (int i = 0; i < m_NumPaths; ++i)
        m_PreMod[i].TxIdle2Hold();
    return NURVO_OK;
}

// Needs data in two places: each path must hold the input for threshold output bytes, and the
// device must hold threshold bytes. If either is short, NURVO_E_INSUF_LOAD is returned with the
// state unchanged, so the caller can try again. With SFN enabled the threshold is 0 and neither
// test holds up the start.
NURVO_RESULT SoftModulation::SwmTxHold2Send()
{
    const int threshold = m_SfnEnabled ? 0
                                       : std::min(static_cast<int>(0.6 * m_DevFifoLimit), m_ChunkSize);
    for (int i = 0; i < m_NumPaths; ++i)
    {
        int load = 0;
        NURVO_RESULT rc = SwmGetFifoLoad(load, i);
        if (rc != NURVO_OK)
            return rc;
        const double need = std::floor(static_cast<double>(m_PreMod[i].InPerOutByte()) * threshold);
        if (need > load)
            return NURVO_E_INSUF_LOAD;
    }
    const unsigned first = SwmGetRefClkCnt();
    // The wait for the device is limited to 0.2 s: 10,800,000 ticks at 54 MHz, scaled to the clock
    // in use.
    const unsigned limit = static_cast<unsigned>(10800000ULL * m_RefClkFreq / 54000000ULL);
    while ((m_DevLoad = SwmGetOFifoLoad()) < threshold)
    {
        if (SwmGetRefClkCnt() - first >= limit)
            return NURVO_E_INSUF_LOAD;
        XpUtil::Sleep(10);
    }
    // With a timed SFN start this returns as soon as the target is noted; SfnTimedStart applies
    // the state later.
    SwmSetTxControlInCopyThread(3);
    Guard g(m_BalanceLock);
    m_RefClkAtRef = SwmGetRefClkCnt();
    for (int i = 0; i < m_NumPaths; ++i)
        m_PreMod[i].TxHold2Send();
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::SwmTxSend2Hold()
{
    SwmSetTxControlInCopyThread(2);
    // Read after the device has been put on hold, so that the paths get the load it stopped with.
    const int load = SwmGetOFifoLoad();
    Guard g(m_BalanceLock);
    for (int i = 0; i < m_NumPaths; ++i)
        m_PreMod[i].TxSend2Hold(load);
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::SwmTxHold2Idle()
{
    // Goes through the copy thread and so has to come before the threads are stopped. Kit and
    // buffers follow after the join. Afterwards there are no threads left, and SwmInit is needed
    // before the next start.
    SwmSetTxControlInCopyThread(1);
    SwmStopThreads();
    if (m_Kit != nullptr)
        dvbmd_modulate_end(m_Kit);
    m_Kit = nullptr;
    m_PublishedOutLoad = 0;
    m_DevLoad = 0;
    m_OFifoUnder = m_DevUnder = m_PreModUnder = false;
    ClearSfnErrors();
    SwmReleaseBuffers();
    return NURVO_OK;
}

// The same teardown as in SwmTxHold2Idle, but without changing the transmit state or the SFN
// errors.
NURVO_RESULT SoftModulation::SwmUnInit()
{
    SwmStopThreads();
    if (m_Kit != nullptr)
        dvbmd_modulate_end(m_Kit);
    m_Kit = nullptr;
    SwmReleaseBuffers();
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::SwmWriteToPreMod(const uint8_t* data, int length, int path)
{
    if (!ValidPath(path))
        return NURVO_E_NUM_CHAN;
    {
        Guard g(m_BalanceLock);
        // The lock covers the count and not the Write below, so the copy thread can go on updating
        // its balance however long the write takes.
        m_PreMod[path].UpdateBalancePreModWritten(length);
    }
    // The multiplexer runs on this thread; the owner may set its capture
    // at any time.
    m_PreMod[path].Mux().m_pCaptFile = static_cast<std::FILE*>(m_pIsdbtCaptFile);
    return m_PreMod[path].Write(data, length);
}

NURVO_RESULT SoftModulation::SwmWritePacketToPreMod(const uint8_t* data, int length, KyFraction time)
{
    // Packets go to path 0, which is also the one ReadGseLite reads from.
    if (!ValidPath(0))
        return NURVO_E_NUM_CHAN;
    {
        Guard g(m_BalanceLock);
        m_PreMod[0].UpdateBalancePreModWritten(length);
    }
    return m_PreMod[0].WritePacket(data, length, time);
}

NURVO_RESULT SoftModulation::SwmGetFifoLoad(int& load, int path)
{
    if (!ValidPath(path))
        return NURVO_E_NUM_CHAN;
    Guard g(m_BalanceLock);
    // The unsigned difference survives a wrap of the counter: from 4,294,967,290 to 10 it gives 16
    // ticks. Dividing by the clock frequency turns it into seconds.
    const unsigned elapsed = SwmGetRefClkCnt() - m_RefClkAtRef;
    return m_PreMod[path].GetFifoLoad(load, static_cast<double>(elapsed) / m_RefClkFreq);
}

// Returns the figures last stored by the copy thread, without asking the device. GetSwmBufLoadsRaw
// reads the levels at the time of the call and includes samples still waiting in m_Staging.
NURVO_RESULT SoftModulation::GetSwmBufLoads(int& outLoad, int& devLoad, int& devLimit)
{
    outLoad = m_PublishedOutLoad;
    devLoad = m_DevLoad;
    devLimit = m_DevFifoLimit;
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::GetSwmBufLoadsRaw(int& preModLoad, int& outLoad, int& devLoad, int& devLimit)
{
    preModLoad = m_PreMod[0].Fifo().GetLoad();
    outLoad = m_OFifo.GetLoad() + m_StagedBytes;
    devLoad = SwmGetOFifoLoad();
    devLimit = m_DevFifoLimit;
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::SwmGetFlags(int& status, int& latched)
{
    status = (m_OFifoUnder ? 0x100 : 0) | (m_DevUnder ? 0x200 : 0) | (m_PreModUnder ? 2 : 0);
    latched = (m_OFifoUnderLatched ? 0x100 : 0) | (m_DevUnderLatched ? 0x200 : 0) | (m_PreModUnderLatched ? 2 : 0);
    for (int i = 0; i < m_NumPaths; ++i)
        if (m_PreMod[i].Muxing())
            m_PreMod[i].Mux().GetFlags(status, latched);
    // Live flags are reported in state 3 alone, since low buffers are normal in the other states.
    // The latched ones are returned in any state.
    if (m_TxState != 3)
        status = 0;
    return NURVO_OK;
}

// Clears the live and the latched form of each named flag, then passes the whole mask on, because
// the multiplexers and the hardware keep flags of their own.
NURVO_RESULT SoftModulation::SwmClearFlags(int flags)
{
    if ((flags & 0x100) != 0)
        m_OFifoUnder = m_OFifoUnderLatched = false;
    if ((flags & 0x200) != 0)
        m_DevUnder = m_DevUnderLatched = false;
    if ((flags & 2) != 0)
        m_PreModUnder = m_PreModUnderLatched = false;
    for (int i = 0; i < m_NumPaths; ++i)
        m_PreMod[i].Mux().ClearFlags(flags);
    SwmClearHwFlags(flags);
    return NURVO_OK;
}

// New rates and a new reference point are set under one lock. Otherwise SwmGetFifoLoad could apply
// the new rate to time that passed under the old one.
NURVO_RESULT SoftModulation::SwmSetSymRate()
{
    Guard g(m_BalanceLock);
    for (int i = 0; i < m_NumPaths; ++i)
        m_PreMod[i].ComputeNewInRate();
    SwmCreateRefPt();
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::GetSfnStatus(int& status, int& errors)
{
    // Bit for each entry of m_SfnErrors: 4 for a time far off the clock, 8 for a missing or
    // jumping time once running, 16 for no time at all before the start, 32 for a start that is
    // too late or cannot be placed.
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
    // Formats with 16 bits are packed by Pack16, which does not use the table, so its old content
    // may stay.
    if (f->m_Bits == 16)
        return NURVO_OK;
    // One entry for each 16-bit pattern turns rounding into a lookup. The index is read back as a
    // signed value: 65535 stands for -1.
    for (int x = 0; x < 65536; ++x)
        m_RoundTable[static_cast<size_t>(x)] = PackAndRoundEven(static_cast<short>(x), f->m_Bits);
    return NURVO_OK;
}

// Uses m_RoundTable, so InitPckRoundingTable must have run for the same component width. dst needs
// room for header and payload. The header is written before the pair count is checked, so a
// refused count still changes dst.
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
        // The low half holds the component width and the high half the pair count. 12 bits and
        // 1000 pairs give 0x03E8000C before the time stamp bit is added. A count above 0xFFFF does
        // not fit and is left at 0.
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
    // The code decides component width, component order and word size. These arguments must agree
    // with the entries of PckIqFormat, from which the header and frame sizes are taken.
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

// Sets all values that depend on the packing code together. It must run before AllocateOutput,
// which sizes the ring and the staging buffer from them.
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
    // Codes from 4096 up count as failure here; lower ones let the allocation go on.
    if (rc >= 4096)
        return rc;
    // Staging holds the unpacked pairs of one frame, 4 bytes each. Code 0 has no frames and writes
    // straight to the ring, so it needs none.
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

void SoftModulation::SfnTime::Add(const KyFraction& d)
{
    // Carries whole seconds from the fraction into sec. With 10 s and 0.75, adding 0.5 gives 1.25,
    // which becomes 11 s and 0.25.
    frac += d;
    const KyFraction part = frac % KyFraction(1);
    const KyFraction whole = frac - part;
    sec += whole.m_Num / whole.m_Den;
    frac = part;
}

double SoftModulation::SfnTime::Minus(const SfnTime& other) const
{
    // The seconds are subtracted as integers first, so that large absolute times do not cost the
    // fraction its precision in the double.
    return static_cast<double>(sec - other.sec) + static_cast<double>(frac - other.frac);
}

// Joins two sources: the UTC clock, or m_UtcClock where set, for the second, and the device's GPS
// count for the position within it. On failure now is left unchanged.
bool SoftModulation::SfnNow(int& gpsNs, SfnTime& now)
{
    if (m_Device == nullptr || m_Device->GetGpsTime(gpsNs) != NURVO_OK)
        return false;
    KyFraction clock;
    if (m_UtcClock != nullptr)
        clock = m_UtcClock();
    else
    {
        KyDateTime dt;
        dt.FromUtcNow();
        clock = dt.m_Time;
    }
    KyFraction aligned;
    if (KyDateTimeAlignToSubSecond(clock, gpsNs, aligned) != NURVO_OK)
        return false;
    now = SfnTime();
    now.Add(aligned);
    return true;
}

// Mode 1 uses the running time kept by SwmWriteSyms; other modes need a time in the block's meta
// data. False means that the block has no time. relative marks a time that cannot be compared with
// the full clock.
bool SoftModulation::SfnBlockTime(const RvMetaData* meta, SfnTime& t, bool& relative)
{
    relative = false;
    if (!m_SfnEnabled || m_SfnMode == 5)
        return false;
    t = SfnTime();
    if (m_SfnMode == 1)
    {
        t.sec = m_StartTimeSec;
        t.frac = m_StartTimeFrac;
    }
    else if (meta != nullptr && meta->kind != 0 && meta->den > 0)
    {
        t.Add(KyFraction(meta->num, meta->den));
        if (meta->kind == 2)
        {
            // Kind 2 counts from a later starting point; the constant moves it to the scale of the
            // clock in SfnNow. An offset of 0xFFFF means that none is given, any other value is
            // taken off in seconds.
            t.sec += 946684800LL;
            if (meta->offset != 0xFFFF)
                t.sec -= meta->offset;
        }
        else
            relative = true;
    }
    else
        return false;
    // The up-conversion delay is subtracted because the samples must leave that much earlier. An
    // offset of 500,000,000 ns and a delay of 2,000,000 ns add 0.498 s.
    t.Add(KyFraction(m_SfnTimeOffsetNs - m_SfnUpConvDelayNs, NS_PER_S));
    return true;
}

// The first block with a time fixes the start reference; later ones are compared with the time
// expected from the samples before them. False tells the caller to drop the block, which happens
// just before a reference exists.
bool SoftModulation::SfnBlock(const RvMetaData* meta, long long n, KyFraction& frac)
{
    frac = KyFraction(0, 1);
    SfnTime t;
    bool relative = false;
    const bool timed = SfnBlockTime(meta, t, relative);
    if (timed)
        frac = t.frac;
    if (!m_SfnEnabled || m_SfnMode == 5 || m_HwSampleRate.m_Num <= 0)
        return true;
    const KyFraction duration = KyFraction(n) / m_HwSampleRate;
    if (!m_RefEstablished)
    {
        if (!timed)
        {
            m_SamplesWithoutTime += n;
            const KyFraction secs = KyFraction(m_SamplesWithoutTime) / m_HwSampleRate;
            // The division drops the fraction, so the error is raised once three full seconds of
            // samples have come without a time.
            if (secs.m_Num / secs.m_Den > 2)
                m_SfnErrors[2] = true;
            return false;
        }
        int g = 0;
        SfnTime now;
        SfnNow(g, now);
        SfnTime partOnly;
        partOnly.frac = t.frac;
        const double tv = static_cast<double>(t.sec) + static_cast<double>(t.frac);
        // By default the reference keeps just the fraction, which SfnTimedStart takes as the next
        // moment with that position in a second. A relative time below 1 or a full time from 0 to
        // 100 s ahead is used whole. With the clock at 50.0, a time of 50.3 is kept, while 49.5
        // sets error 3 and leaves the fraction 0.5.
        SfnTime ref = partOnly;
        if (t.sec < -1 || (t.sec == -1 && t.frac.m_Num > 0))
            m_SfnErrors[0] = true;
        else if (relative && tv < 0)
            ;
        else if (relative && tv < 1)
            ref = t;
        else if (relative && tv < 2)
        {
            ref.sec = now.sec;
            ref.frac = t.frac;
            ref.sec += t.sec;
        }
        else if (relative)
            m_SfnErrors[3] = true;
        else if (t.Minus(now) < -1.0)
            m_SfnErrors[0] = true;
        else if (t.Minus(now) < 0.0)
            m_SfnErrors[3] = true;
        else if (t.Minus(now) > 100.0)
            m_SfnErrors[0] = true;
        else
            ref = t;
        m_StartRef = ref;
        m_ExpectedTime = t;
        m_ExpectedTime.Add(duration);
        if (m_Control != nullptr && m_SfnMode == 1 && m_Control->Overrides(ModControlOp::SfnApplyDelay))
        {
            const long long ns = (m_StartRef.frac * KyFraction(NS_PER_S)).Round();
            // Passes the distance to the next multiple of 4 ns: a fraction of 10 ns gives 12 - 10
            // = 2. The result is from 0 to 3.
            m_Control->SfnApplyDelay(static_cast<int>(4 * ((ns + 3) / 4) - ns));
        }
        m_RefEstablished = true;
        return true;
    }
    // Once started, a block without a time is still sent, since dropping it would shift all that
    // follows; it just sets the error.
    if (!timed)
    {
        m_SfnErrors[1] = true;
        return true;
    }
    double d = std::fabs(t.Minus(m_ExpectedTime));
    // Whole seconds are removed because relative times are compared by their position within a
    // second.
    if (relative)
        d -= std::floor(d);
    if (d * 1e9 > static_cast<double>(m_SfnAllowedDiffNs))
    {
        m_SfnErrors[1] = true;
        // Continues from the new time, so that one jump is reported once and not again with each
        // following block.
        m_ExpectedTime = t;
    }
    m_ExpectedTime.Add(duration);
    return true;
}

// Called in each round of the copy thread until the start has happened. It waits for a state to be
// requested, for SfnBlock to set the reference and for the device to hold data.
void SoftModulation::SfnTimedStart()
{
    if (m_TargetTxState == m_TxState || !m_RefEstablished || m_DevLoad <= 0)
        return;
    int g = 0;
    SfnTime now;
    if (!SfnNow(g, now))
        return;
    long long d;
    // A full reference gives the distance directly. Otherwise it is the time to the next moment
    // with the same fraction: 0.2 s against a GPS count of 900,000,000 ns gives 300,000,000 ns.
    if (m_StartRef.Above(1))
        d = static_cast<long long>(std::floor(m_StartRef.Minus(now) * 1e9));
    else
        d = (((m_StartRef.frac * KyFraction(NS_PER_S)).Round() - g + NS_PER_S) % NS_PER_S + NS_PER_S) % NS_PER_S;
    // With less than 1 ms left the start is marked as late but still made. With 400 ms or more
    // left, nothing happens and a later round tries again.
    if (d <= 999999)
        m_SfnErrors[3] = true;
    else if (d > 399999999)
        return;
    SwmApplyTxState(m_TargetTxState);
    m_FirstStartDone = true;
}

// Gives the time of pair k of a block as nanoseconds within a second. A fraction of 0.5 and k =
// 2,000,000 at 8,000,000 samples per second give 0.75, thus 750,000,000.
int SoftModulation::FrameTimeStamp(const KyFraction& frac, long long k) const
{
    KyFraction t = frac;
    if (k != 0 && m_HwSampleRate.m_Num > 0)
        t += KyFraction(k) / m_HwSampleRate;
    t %= KyFraction(1);
    // round(t * 1e9) without overflow: t < 1.
    Int128 num = static_cast<Int128>(t.m_Num) * NS_PER_S;
    Int128 den = t.m_Den;
    // Adds half before dividing, to round to the nearest value. A time just below one second can
    // round up to 1,000,000,000, which the next line brings back to 0.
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

// Runs on the modulation thread, called by the kit or directly in bypass. Blocks and frames need
// not line up: pairs that do not fill a frame wait in m_Staging for the next block. If the ring is
// full it waits, which in turn holds back the modulation.
void SoftModulation::SwmWriteSyms(const uint8_t* bytes, int length, const RvMetaData* meta)
{
    if (bytes == nullptr || length <= 0 || m_OFifo.Size() == 0)
        return;
    if (m_pIqCaptFile != nullptr)
        std::fwrite(bytes, 1, static_cast<size_t>(length), static_cast<std::FILE*>(m_pIqCaptFile));

    // Without frames there is no place for a time stamp, so this route skips the SFN handling and
    // copies the bytes as they are.
    if (m_PckCode == 0)
    {
        // Pieces the ring can hold, so that a long block cannot wait forever.
        const int piece = m_OFifo.Size() - 4;
        while (length > 0 && !m_ModStop)
        {
            const int n = length < piece ? length : piece;
            NURVO_RESULT rc;
            // A timeout is no error here; the same piece is tried again until it fits or a stop is
            // requested.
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
    if (!SfnBlock(meta, length / 4, blockFrac))
        return;   // before the start and without a time: no frames
    const int frameIn = m_PairsPerFrame * 4;
    const long long blockPairs = length / 4;
    int pos = 0;
    while (pos < length && !m_ModStop)
    {
        uint8_t* dst = nullptr;
        int count = 0;
        // Room for a whole frame is obtained before any input is used. After a timeout pos is
        // therefore unchanged, and the loop condition tests m_ModStop again.
        NURVO_RESULT rc = m_OFifo.GetWritePtr(dst, count, m_FrameSize, OFIFO_WAIT_MS);
        if (rc == NURVO_E_TIMEOUT)
            continue;
        if (rc != NURVO_OK)
            return;
        const int stamp = m_SfnEnabled ? FrameTimeStamp(blockFrac, pos / 4) : 0;
        const int remaining = length - pos;
        // The rest cannot fill a frame and is put aside. The write pointer obtained above is not
        // released, so the ring does not advance.
        if (m_StagedBytes + remaining < frameIn)
        {
            // The stamp of a frame is that of its first pair, so it is recorded when staging
            // begins and kept while more pairs are added.
            if (m_StagedBytes == 0)
                m_StagedTimeStamp = stamp;
            std::memcpy(m_Staging + m_StagedBytes, bytes + pos, static_cast<size_t>(remaining));
            m_StagedBytes += remaining;
            pos = length;
            break;
        }
        if (m_StagedBytes > 0)
        {
            // Takes just what the frame lacks: with 400 bytes per frame and 160 staged, 240 come
            // from this block. The frame began in an earlier block and so gets the stored stamp.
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
    // Advances the running time of mode 1 by the whole block, staged pairs included, for the next
    // call of SfnBlockTime. 6,000,000 pairs at 8,000,000 per second turn a fraction of 0.5 into
    // 1.25: one more second and 0.25.
    if (m_SfnEnabled && m_SfnMode == 1 && m_HwSampleRate.m_Num > 0)
    {
        KyFraction t = m_StartTimeFrac + KyFraction(blockPairs) / m_HwSampleRate;
        KyFraction frac = t % KyFraction(1);
        KyFraction whole = t - frac;
        m_StartTimeSec += whole.m_Num / whole.m_Den;
        m_StartTimeFrac = frac;
    }
}
