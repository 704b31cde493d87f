/*
 * Moves received data from a port's DMA buffer into a byte ring that Read empties. InitInpChannel
 * gets the hardware objects and, for exclusive access, the ring and the worker's objects;
 * SetRxControl(1) then starts worker and hardware. From then on ProcessDmaBuf, run by the worker
 * and also by GetFifoLoad and GetFlags, hands DMA records to the converter, whose output arrives
 * through Write. One lock serialises these passes and the start and stop sequences, while two
 * atomic pointers pass the ring's bytes from writer to reader. Throughout, a result of 4096 or
 * more counts as failure.
 */
#include "Channels/AsiRxImpl_Bb2.h"

#include "Channels/ChannelCodes.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalFifo.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyCoreBlocks.h"
#include "Proxies/KyProxyTsBlocks.h"
#include "Util/Utility.h"
#include "Xp/Xp.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <cstring>

using namespace ChannelCodes;

namespace {

// A read that has to wait is served in pieces of at most 1 MiB, so it can ask for more than the
// ring holds.
constexpr int ReadStep = 0x100000;
constexpr int ReadPollMs = 5;
constexpr int WorkerPeriodMs = 10;

} // namespace

// A constructor has no result to return, so a lock that cannot be set up is left null and
// InitInpChannel reports it. The converter gets this object as its output.
AsiRxImpl_Bb2::AsiRxImpl_Bb2(IDevice* device, int index, KyProxyCORE* core)
    : AsiSdiRxImpl_Bb2(device, index, core), m_pLock(Xp::Instance()->NewCritSec()), m_Converter(*this)
{
    if (m_pLock != nullptr && m_pLock->Init() >= 4096)
    {
        delete m_pLock;
        m_pLock = nullptr;
    }
}

AsiRxImpl_Bb2::~AsiRxImpl_Bb2()
{
    // Set before anything is torn down, so that a Read waiting in its polling loop gives up.
    m_Closing = true;
    // Reception stops before the DMA buffer is cleaned up, and both must precede CleanUpAfs, which
    // clears m_pCdmac. The worker is stopped before the ring it writes to is freed.
    if (m_ExclAccess && m_pLock != nullptr)
    {
        SetRxControl(0);
        m_pCdmac->CleanUp();
    }
    StopWorker();
    delete m_pStopEvent;
    delete m_pThread;
    FreeFifo();
    CleanUpAfs();
    if (m_pLock != nullptr)
    {
        m_pLock->Close();
        delete m_pLock;
    }
}

void AsiRxImpl_Bb2::FreeFifo()
{
    Utility::FreeAligned(m_pFifoBuf);
    m_pFifoBuf = m_pFifoEnd = nullptr;
    m_pRead = m_pWrite = nullptr;
}

void AsiRxImpl_Bb2::StopWorker()
{
    // The event has to be set first, as it is what ends the worker's loop. The null checks allow
    // for an engine that was opened without a worker.
    if (m_pStopEvent != nullptr)
        m_pStopEvent->Set();
    if (m_pThread != nullptr)
        m_pThread->Close();
}

NURVO_RESULT AsiRxImpl_Bb2::CreateAfs(bool exclusive)
{
    m_pAfAsiSdiRx = new KyAf;
    m_pAfDma = new KyAf;
    NURVO_RESULT result = m_pAfAsiSdiRx->Init(KY_AF_ASISDIRX, m_pCore, m_Port);
    if (result < 4096)
        result = m_pAfDma->Init(KY_AF_DMA, m_pCore, m_Port);
    if (result < 4096 && exclusive)
    {
        // Exclusive access is taken on both objects or on neither: if the second refuses, the
        // first is given back.
        result = m_pAfAsiSdiRx->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
        if (result < 4096)
        {
            result = m_pAfDma->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
            if (result >= 4096)
                m_pAfAsiSdiRx->ExclAccess(KY_EXCL_ACCESS_RELEASE);
        }
    }
    if (result >= 4096)
    {
        CleanUpAfs();
        return result;
    }
    // Recorded only once both are acquired, because CleanUpAfs releases both on the strength of
    // this flag.
    m_ExclAccess = exclusive;
    return NURVO_OK;
}

void AsiRxImpl_Bb2::CleanUpAfs()
{
    for (KyAf** af : {&m_pAfAsiSdiRx, &m_pAfDma})
    {
        if (*af != nullptr && m_ExclAccess)
            (*af)->ExclAccess(KY_EXCL_ACCESS_RELEASE);
        delete *af;
        *af = nullptr;
    }
    // These pointers were handed out by the two objects just deleted, so they are cleared rather
    // than deleted. The null values make the status methods answer NURVO_E_NOT_INITIALIZED.
    m_pCdmac = nullptr;
    m_pBurstFifo = nullptr;
    m_pAsiRx = nullptr;
    // Cleared last, since the loop above reads it.
    m_ExclAccess = false;
}

NURVO_RESULT AsiRxImpl_Bb2::InitInpChannel(bool exclusive)
{
    if (m_pLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    CritSecAutoLock lock(m_pLock);
    NURVO_RESULT result = CreateAfs(exclusive);
    if (result >= 4096)
        return result;
    result = m_pAfDma->GetPal(m_pCdmac);
    if (result < 4096)
        result = m_pAfDma->GetPal(m_pBurstFifo);
    if (result < 4096)
        result = m_pAfAsiSdiRx->GetProxy(m_pAsiRx);
    if (result >= 4096)
        return result;
    // Without exclusive access there is no ring and no worker. The status, rate and violation
    // queries work, while reading and receive control are refused.
    if (!exclusive)
        return NURVO_OK;

    // Puts the hardware into its idle state before the DMA buffer is set up. A failure here merely
    // skips the remaining steps and does not fail the call.
    if (m_pAsiRx->SetOperationalMode(KY_OPMODE_IDLE) < 4096 &&
        m_pBurstFifo->SetOperationalMode(KY_OPMODE_IDLE) < 4096 && m_pCdmac->SetRxControl(0) < 4096)
        m_pCdmac->IssueChannelFlush();
    result = m_pCdmac->Init(DMA_SIZE);
    if (result < 4096)
    {
        m_pFifoBuf = static_cast<unsigned char*>(Utility::MallocAligned(4096, FIFO_SIZE));
        if (m_pFifoBuf == nullptr)
            result = NURVO_E_OUT_OF_MEM;
        else
        {
            m_FifoSize = FIFO_SIZE;
            // m_pFifoEnd points one past the last byte. Equal read and write pointers mean an
            // empty ring.
            m_pFifoEnd = m_pFifoBuf + m_FifoSize;
            m_pRead = m_pWrite = m_pFifoBuf;
        }
    }
    if (result < 4096)
    {
        // The thread and event objects are created once here; the thread itself is started by
        // SetRxControl at each start.
        m_pThread = Xp::Instance()->NewThread();
        m_pStopEvent = Xp::Instance()->NewEvent();
        if (m_pThread == nullptr || m_pStopEvent == nullptr)
            result = NURVO_E_OUT_OF_MEM;
    }
    if (result < 4096)
        result = m_pAsiRx->SetPolarityCtrl(0);
    if (result < 4096)
        result = m_pAsiRx->SetSyncMode(KyProxyASIRX::SYNC_MODE_0);
    if (result < 4096)
        result = m_pAsiRx->SetPacketMode(KyProxyASIRX::PACKET_MODE_0);
    // -1 has every bit set, so no latched flag is left out.
    if (result < 4096)
        result = ClearFlags(-1);
    if (result < 4096)
        result = m_Converter.ClearFlags(-1);
    // Undoes the set-up. The DMA clean-up needs m_pCdmac, so it comes before CleanUpAfs, and the
    // cleared pointers keep the destructor from deleting the same objects again.
    if (result >= 4096)
    {
        FreeFifo();
        delete m_pStopEvent;
        delete m_pThread;
        m_pStopEvent = nullptr;
        m_pThread = nullptr;
        m_pCdmac->CleanUp();
        CleanUpAfs();
        return result;
    }
    return NURVO_OK;
}

NURVO_RESULT AsiRxImpl_Bb2::SetRxControl(int control)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    // Held across the whole start, so the new worker's first pass cannot run in the middle of it.
    // ClearFlags takes the same lock again below, so the lock must allow nested entry by one
    // thread.
    CritSecAutoLock lock(m_pLock);
    if (control == m_RxCtrl)
        return NURVO_OK;
    // 1 starts; any other value that differs from the current state goes through the stop sequence
    // below.
    if (control == 1)
    {
        // Starts with an empty ring. The converter is set up from m_RxMode here, which is why
        // SetRxMode refuses changes while receiving.
        m_pRead = m_pWrite = m_pFifoBuf;
        NURVO_RESULT result = ClearFlags(2);
        if (result < 4096)
            result = m_Converter.Init(m_RxMode);
        if (result < 4096)
            result = m_pStopEvent->Init(false);
        if (result >= 4096)
            return result;
        result = m_pThread->Create(&AsiRxImpl_Bb2::ProcessDmaBufThreadEntry, this);
        if (result >= 4096)
        {
            m_pStopEvent->Close();
            return result;
        }
        if (m_pCdmac->SetRxControl(1) < 4096)
            m_pCdmac->ClearReorderBufMinMax();
        // The stages are started from the memory side outwards, DMA, burst FIFO, then receiver, so
        // the later ones are ready when data begins to flow.
        result = m_pBurstFifo->SetOperationalMode(KY_OPMODE_RUN);
        if (result < 4096)
            result = m_pBurstFifo->ClearFifoMax(true, true);
        if (result < 4096)
            result = m_pAsiRx->SetOperationalMode(KY_OPMODE_RUN);
        if (result >= 4096)
        {
            // Rolls back in the opposite order, with the data source first. m_RxCtrl is still 0,
            // so a later start runs the full sequence again.
            m_pAsiRx->SetOperationalMode(KY_OPMODE_IDLE);
            m_pBurstFifo->SetOperationalMode(KY_OPMODE_IDLE);
            m_pCdmac->SetRxControl(0);
            // The worker takes this lock in each pass, so waiting for it to end with the lock held
            // could block both for good.
            lock.Unlock();
            StopWorker();
            m_pStopEvent->Close();
            return result;
        }
        // Set last: until now ProcessDmaBuf returns without touching the hardware.
        m_RxCtrl = 1;
        return NURVO_OK;
    }
    NURVO_RESULT result = NURVO_OK;
    // The list is evaluated from left to right before the loop starts, so all four steps run even
    // if an early one fails. The loop then keeps the first failure as the result.
    for (NURVO_RESULT step : {m_pAsiRx->SetOperationalMode(KY_OPMODE_IDLE),
                              m_pBurstFifo->SetOperationalMode(KY_OPMODE_IDLE), m_pCdmac->SetRxControl(0),
                              m_pCdmac->IssueChannelFlush()})
        if (result < 4096 && step >= 4096)
            result = step;
    // Changed under the lock, so a worker pass that gets the lock afterwards sees 0 and does
    // nothing.
    m_RxCtrl = 0;
    m_pRead = m_pWrite = m_pFifoBuf;
    const NURVO_RESULT cleared = ClearFlags(2);
    if (result < 4096)
        result = cleared;
    lock.Unlock();
    StopWorker();
    m_pStopEvent->Close();
    return result;
}

void AsiRxImpl_Bb2::ProcessDmaBufThreadEntry(void* engine)
{
    AsiRxImpl_Bb2* self = static_cast<AsiRxImpl_Bb2*>(engine);
    // Without the right to raise the priority the worker runs as it is.
    self->m_pThread->SetPriority(THREAD_PRIO_HIGHEST);
    // NURVO_OK means the stop event was set; any other result leads to one more pass. The result
    // of a pass is ignored, so after a failure the worker tries again in the next period.
    while (self->m_pStopEvent->WaitTimeout(WorkerPeriodMs) != NURVO_OK)
        self->ProcessDmaBuf();
}

NURVO_RESULT AsiRxImpl_Bb2::ProcessDmaBuf()
{
    // The worker and callers of GetFifoLoad and GetFlags both get here. The lock keeps them from
    // consuming the same DMA data twice or mixing their output.
    CritSecAutoLock lock(m_pLock);
    if (m_RxCtrl != 1)
        return NURVO_OK;
    constexpr int Record = TrpFmtConverter::RECORD_SIZE;
    int avail = 0;
    int contig = 0;
    const unsigned char* p = m_pCdmac->GetReadPointer(avail, contig);
    int ringSize = 0;
    m_pCdmac->GetBufSize(ringSize);
    // What the layer reports must lie in the ring before anything is copied.
    if (p == nullptr || avail < 0 || contig < 0 || avail > ringSize || contig > avail)
        return p == nullptr ? m_pBurstFifo->UpdateFlags() : NURVO_E_DEV_DRIVER;
    // While out of sync the converter is offered at least four records at once, otherwise one is
    // enough. Anything shorter stays in the DMA buffer for a later pass.
    int need = m_Converter.OutOfSync() ? 4 * Record : Record;
    while (avail >= need)
    {
        int used = 0;
        // The needed bytes run over the end of the DMA ring, so Peek first gathers them in the
        // converter's scratch buffer in one piece.
        if (contig < need)
        {
            NURVO_RESULT result = m_pCdmac->Peek(m_Converter.Scratch(), need);
            if (result >= 4096)
                return result;
            m_Converter.Convert(m_Converter.Scratch(), need, used);
        }
        else
            m_Converter.Convert(p, contig, used);
        if (used > 0)
        {
            // The DMA position moves by what the converter reports as used, and only after the
            // conversion, so unused bytes are offered again.
            NURVO_RESULT result = m_pCdmac->Seek(used);
            if (result >= 4096)
                return result;
        }
        avail -= used;
        // Without progress the same bytes would be offered forever, so the pass ends and leaves
        // them in the DMA ring.
        if (used == 0)
            break;
        if (avail >= need)
        {
            // Seek has moved the position, so the pointer and both sizes are fetched anew. The
            // sync state may have changed as well, and with it the number of bytes needed.
            p = m_pCdmac->GetReadPointer(avail, contig);
            if (p == nullptr || avail > ringSize || contig > avail || contig < 0)
                break;
            need = m_Converter.OutOfSync() ? 4 * Record : Record;
        }
    }
    return m_pBurstFifo->UpdateFlags();
}

int AsiRxImpl_Bb2::Load() const
{
    unsigned char* read = m_pRead.load(std::memory_order_acquire);
    unsigned char* write = m_pWrite.load(std::memory_order_acquire);
    // With the write pointer behind the read pointer the data wraps: in a ring of 8388608 bytes,
    // read offset 8388600 and write offset 100 give 8388608 - 8388500 = 108.
    return write >= read ? static_cast<int>(write - read) : m_FifoSize - static_cast<int>(read - write);
}

int AsiRxImpl_Bb2::Free() const
{
    // Four bytes always stay unused. If the ring could fill completely, the pointers would be
    // equal and it would look empty.
    return m_FifoSize - Load() - 4;
}

void AsiRxImpl_Bb2::Write(KyTimeOfDay const&, int, unsigned char const* data, int length)
{
    // Bytes beyond the free space are dropped without notice, so a producer that must not lose any
    // has to ask Free first.
    int n = std::min(length, Free());
    unsigned char* write = m_pWrite.load(std::memory_order_relaxed);
    while (n > 0)
    {
        // Copies up to the end of the ring and continues at its start, so at most two pieces are
        // needed.
        const int piece = std::min(n, static_cast<int>(m_pFifoEnd - write));
        std::memcpy(write, data, piece);
        data += piece;
        n -= piece;
        write += piece;
        if (write == m_pFifoEnd)
            write = m_pFifoBuf;
    }
    // Published after the copying with release order; the acquire in Load then guarantees that the
    // reader sees the bytes this pointer covers.
    m_pWrite.store(write, std::memory_order_release);
}

NURVO_RESULT AsiRxImpl_Bb2::GetFifoLoad(int& load)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    if (m_RxCtrl != 1)
    {
        load = 0;
        return NURVO_OK;
    }
    // Converts what has already arrived before counting, so the load does not lag behind by a
    // worker period.
    const NURVO_RESULT result = ProcessDmaBuf();
    if (result >= 4096)
        return result;
    load = Load();
    return NURVO_OK;
}

NURVO_RESULT AsiRxImpl_Bb2::Read(char* buffer, int numBytes)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    if (buffer == nullptr || numBytes < 0)
        return buffer == nullptr ? NURVO_E_INVALID_BUF : NURVO_E_INVALID_SIZE;
    int load = 0;
    NURVO_RESULT result = GetFifoLoad(load);
    if (result >= 4096)
        return result;
    // Nothing fills the FIFO while idle: such a wait would never end.
    if (load < numBytes && m_RxCtrl != 1)
        return NURVO_E_IDLE;
    // Takes n bytes, which must already be in the ring, in two pieces if they wrap; the second may
    // be empty. The read pointer moves after the copying, so the writer cannot reuse the space too
    // early. The relaxed load relies on a single reading thread.
    auto copy = [this](char* to, int n) {
        unsigned char* read = m_pRead.load(std::memory_order_relaxed);
        const int first = std::min(n, static_cast<int>(m_pFifoEnd - read));
        std::memcpy(to, read, first);
        std::memcpy(to + first, m_pFifoBuf, n - first);
        read += n;
        if (read >= m_pFifoEnd)
            read -= m_FifoSize;
        m_pRead.store(read, std::memory_order_release);
    };
    // A request the ring can already satisfy needs no waiting. Zero bytes succeed here even while
    // idle.
    if (load >= numBytes)
    {
        copy(buffer, numBytes);
        return NURVO_OK;
    }
    while (numBytes > 0)
    {
        // A request of 2.5 MiB is copied as 1, 1 and 0.5 MiB, each piece as soon as it is
        // complete. If a later wait fails, the earlier pieces have already left the ring.
        const int chunk = std::min(numBytes, ReadStep);
        for (;;)
        {
            result = GetFifoLoad(load);
            if (result >= 4096)
                return result;
            if (load >= chunk)
                break;
            // Checked after the load, so a piece that is already complete is still delivered
            // before the wait is given up.
            if (m_RxCtrl != 1 || m_Closing || Detaching())
                return NURVO_E_CANCELLED;
            XpUtil::Sleep(ReadPollMs);
        }
        copy(buffer, chunk);
        buffer += chunk;
        numBytes -= chunk;
    }
    return NURVO_OK;
}

NURVO_RESULT AsiRxImpl_Bb2::SetRxMode(int mode)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    // The low five bits select the packet mode and the others are kept in m_RxMode: 0x34 selects
    // 20 and is stored whole.
    const int packetMode = mode & 0x1F;
    if ((packetMode != 17 && packetMode != 18 && packetMode != 19 && packetMode != 20 && packetMode != 25) ||
        (mode & 0x2000000) != 0)
        return NURVO_E_INVALID_MODE;
    if (m_RxCtrl == 1)
        return NURVO_E_NOT_IDLE;
    const NURVO_RESULT result = m_pAsiRx->SetPacketMode(packetMode == 20 ? KyProxyASIRX::PACKET_MODE_1
                                                                        : KyProxyASIRX::PACKET_MODE_0);
    if (result >= 4096)
        return result;
    // Stored after the hardware has accepted the packet mode, so a failure leaves the old mode in
    // force.
    m_RxMode = mode;
    return NURVO_OK;
}

NURVO_RESULT AsiRxImpl_Bb2::GetRxMode(int& mode)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    mode = m_RxMode;
    return NURVO_OK;
}

NURVO_RESULT AsiRxImpl_Bb2::GetRxControl(int& control)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    control = m_RxCtrl;
    return NURVO_OK;
}

NURVO_RESULT AsiRxImpl_Bb2::GetMaxFifoSize(int& size)
{
    size = FIFO_SIZE;
    return NURVO_OK;
}

NURVO_RESULT AsiRxImpl_Bb2::ClearFlags(int latched)
{
    // The start sequence, Reset and InitInpChannel rely on this to clear both sources of flags,
    // the burst FIFO and the converter.
    if (m_pBurstFifo == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pLock);
    const NURVO_RESULT result = m_pBurstFifo->ClearFlags(latched);
    if (result >= 4096)
        return result;
    return m_Converter.ClearFlags(latched);
}

NURVO_RESULT AsiRxImpl_Bb2::GetFlags(int& status, int& latched)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    status = 0;
    latched = 0;
    // Runs a pass first so that the flags are current while receiving. If it fails, both outputs
    // are already 0.
    NURVO_RESULT result = ProcessDmaBuf();
    if (result >= 4096)
        return result;
    CritSecAutoLock lock(m_pLock);
    result = m_pBurstFifo->GetFlags(status, latched);
    if (result >= 4096)
        return result;
    int convStatus = 0;
    int convLatched = 0;
    m_Converter.GetFlags(convStatus, convLatched);
    // The caller sees one set of flags, in which a bit is set if either source reports it.
    status |= convStatus;
    latched |= convLatched;
    return NURVO_OK;
}

NURVO_RESULT AsiRxImpl_Bb2::Reset(int mode)
{
    if (!m_ExclAccess)
        return NURVO_E_EXCL_ACCESS_REQD;
    // The cast turns negative modes into large numbers, so a single comparison leaves just 0 and
    // 1.
    if (static_cast<unsigned>(mode) > 1)
        return NURVO_E_INVALID_MODE;
    const NURVO_RESULT result = SetRxControl(0);
    if (result >= 4096)
        return result;
    // Both modes stop reception and empty the ring; mode 1 clears bit value 4 in addition to 2.
    return ClearFlags(mode == 1 ? 6 : 2);
}

NURVO_RESULT AsiRxImpl_Bb2::GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                                      int& asiInv)
{
    if (m_pAsiRx == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // The receiver's status call delivers no such count, so -1 is returned in every case.
    numInv = -1;
    NURVO_RESULT result = m_pAsiRx->GetStatus(packetSize, clkDet, asiLock, asiInv);
    if (result >= 4096)
        return result;
    rateOk = 0;
    // The rate is looked at only with a lock; without one rateOk stays 0.
    if (asiLock == 1)
    {
        int rate = 0;
        result = GetTsRateBps(rate);
        if (result >= 4096)
            return result;
        rateOk = rate > 900 ? 1 : 0;
    }
    return NURVO_OK;
}

NURVO_RESULT AsiRxImpl_Bb2::GetTsRateBps(int& rate)
{
    if (m_pAsiRx == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    NURVO_RESULT result = m_pAsiRx->GetTsBitrate(rate);
    // In packet mode 20 the measured rate is returned as it is, without the scaling below.
    if (result >= 4096 || (m_RxMode & 0x1F) == 20)
        return result;
    int packetSize = 0;
    int clkDet = 0;
    int lock = 0;
    int inv = 0;
    result = m_pAsiRx->GetStatus(packetSize, clkDet, lock, inv);
    if (result >= 4096)
        return result;
    if (packetSize == 3)
        rate = static_cast<int>(static_cast<long long>(rate) * 188 / 204);
    return NURVO_OK;
}

NURVO_RESULT AsiRxImpl_Bb2::GetViolCount(int& count)
{
    return m_pAsiRx == nullptr ? NURVO_E_NOT_INITIALIZED : m_pAsiRx->GetViolCount(count);
}

NURVO_RESULT AsiRxImpl_Bb2::PolarityControl(int polarity)
{
    return m_pAsiRx == nullptr ? NURVO_E_NOT_INITIALIZED : m_pAsiRx->SetPolarityCtrl(polarity);
}

NURVO_RESULT AsiRxImpl_Bb2::SetIoConfig(KyIoConfig& config)
{
    // Confirms the one I/O standard this engine handles and changes nothing.
    return config.m_Group == GROUP_IOSTD && config.m_Value == VALUE_ASI ? NURVO_OK : NURVO_E_INVALID_ARG;
}
