/*
 * Turns transport stream bytes into ASI symbols and feeds them to the port's DMA channel. Write
 * copies into a ring; ConvertTsToAsi moves ring data through the converter into the DMA buffer,
 * called from Write while holding and from a worker thread while sending. SetTxControl steps
 * between idle, hold and send, and InitOutpChannel must have succeeded first. The state lock
 * covers mode changes and conversion; the ring lock makes the move from ring to DMA one step for
 * GetFifoLoad. Methods holding the state lock call others that take it again, so it must be
 * reentrant.
 */
#include "Channels/AsiTxImpl_Bb2.h"

#include "Channels/ChannelCodes.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalFifo.h"
#include "Proxies/KyProxySdiTxBlocks.h"
#include "Proxies/KyProxyTsBlocks.h"
#include "Util/Utility.h"
#include "Xp/Xp.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <cstring>

using namespace ChannelCodes;

namespace {

// Control states, used both for m_TxCtrl and for the DMA channel's own SetTxControl; the engine
// gets from idle to send, and back, only through hold.
constexpr int TxIdle = 1;
constexpr int TxHold = 2;
constexpr int TxSend = 3;
// Largest piece a write is split into once it does not fit the ring at once.
constexpr int Chunk = 1048576;
constexpr int MinDmaFree = 1048576;
// Ring load above which Write wakes the thread; smaller amounts wait for its 10 ms timeout.
constexpr int WakeLoad = 18800;

// PID 0x1FFF, payload only, continuity counter 0.
const unsigned char* NullPacket()
{
    // The bytes not listed are zero, and 204 are kept so that both packet sizes, 188 and 204, can
    // be read from the same array.
    static const struct Packet
    {
        unsigned char m_Bytes[204];
        Packet() : m_Bytes{0x47, 0x1F, 0xFF, 0x10} {}
    } packet;
    return packet.m_Bytes;
}

} // namespace

AsiTxImpl_Bb2::AsiTxImpl_Bb2(IDevice* device, int index, KyProxyCORE* core)
    : AsiSdiTxImpl_Bb2(device, index, core), m_SlavePorts(device)
{
    // A lock that cannot be initialised becomes null, which InitOutpChannel reports as
    // NURVO_E_OUT_OF_MEM.
    for (IXpCritSec** lock : {&m_pStateLock, &m_pRingLock})
    {
        *lock = Xp::Instance()->NewCritSec();
        if (*lock != nullptr && (*lock)->Init() >= 4096)
        {
            delete *lock;
            *lock = nullptr;
        }
    }
}

AsiTxImpl_Bb2::~AsiTxImpl_Bb2()
{
    // Order matters: transmission ends and the thread stops before the blocks it uses go idle, and
    // the proxies are used for the last time before CleanUpAfs deletes the blocks they came from.
    if (m_AfsAcquired)
        SetTxControl(TxIdle);
    StopThread();
    if (m_pCdmac != nullptr)
        m_pCdmac->CleanUp();
    if (m_pBurstFifo != nullptr)
        m_pBurstFifo->SetOperationalMode(KY_OPMODE_IDLE);
    if (m_pAsiSer != nullptr)
        m_pAsiSer->SetOperationalMode(KY_OPMODE_IDLE);
    if (m_pSdiPhy != nullptr)
        m_pSdiPhy->SetOperationalMode(KY_OPMODE_IDLE);
    if (m_pAsiTx != nullptr)
        m_pAsiTx->SetOperationalMode(KY_OPMODE_IDLE);
    FreeAll();
    CleanUpAfs();
    m_SlavePorts.CleanUp();
    for (IXpCritSec* lock : {m_pStateLock, m_pRingLock})
        if (lock != nullptr)
        {
            lock->Close();
            delete lock;
        }
}

void AsiTxImpl_Bb2::FreeAll()
{
    // Leaves all pointers null, so the destructor can call it again after a failed
    // InitOutpChannel.
    Utility::FreeAligned(m_pRing);
    m_pRing = m_pRingEnd = nullptr;
    m_pRead = m_pWrite = nullptr;
    delete m_pData;
    delete m_pStarted;
    delete m_pThread;
    delete m_pConverter;
    m_pData = m_pStarted = nullptr;
    m_pThread = nullptr;
    m_pConverter = nullptr;
}

NURVO_RESULT AsiTxImpl_Bb2::CreateAfs()
{
    m_pAfAsiSdiTx = new KyAf;
    m_pAfDma = new KyAf;
    NURVO_RESULT result = m_pAfAsiSdiTx->Init(KY_AF_ASISDITX, m_pCore, m_Port);
    if (result < 4096)
        result = m_pAfDma->Init(KY_AF_DMA, m_pCore, m_Port);
    if (result < 4096)
    {
        result = m_pAfAsiSdiTx->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
        if (result < 4096)
        {
            result = m_pAfDma->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
            // m_AfsAcquired is still false here, so CleanUpAfs would not release the first block.
            if (result >= 4096)
                m_pAfAsiSdiTx->ExclAccess(KY_EXCL_ACCESS_RELEASE);
        }
    }
    if (result >= 4096)
    {
        CleanUpAfs();
        return result;
    }
    m_AfsAcquired = true;
    return NURVO_OK;
}

void AsiTxImpl_Bb2::CleanUpAfs()
{
    for (KyAf** af : {&m_pAfAsiSdiTx, &m_pAfDma})
    {
        if (*af != nullptr && m_AfsAcquired)
            (*af)->ExclAccess(KY_EXCL_ACCESS_RELEASE);
        delete *af;
        *af = nullptr;
    }
    // These were obtained from the blocks just deleted; null makes later calls such as
    // SetTxControl answer NURVO_E_NOT_INITIALIZED instead of using them.
    m_pCdmac = nullptr;
    m_pBurstFifo = nullptr;
    m_pAsiTx = nullptr;
    m_pAsiSer = nullptr;
    m_pSdiPhy = nullptr;
    m_AfsAcquired = false;
}

NURVO_RESULT AsiTxImpl_Bb2::InitOutpChannel()
{
    if (m_pStateLock == nullptr || m_pRingLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    CritSecAutoLock lock(m_pStateLock);
    NURVO_RESULT result = CreateAfs();
    if (result >= 4096)
        return result;
    m_pConverter = new TpToAsiConvertor;
    result = m_pAfDma->GetPal(m_pCdmac);
    if (result < 4096)
        result = m_pAfDma->GetPal(m_pBurstFifo);
    if (result < 4096)
        result = m_pBurstFifo->GetBurstFifoSize(m_BurstFifoSize);
    if (result < 4096)
        result = m_pAfAsiSdiTx->GetProxy(m_pAsiTx);
    if (result < 4096)
    {
        // A port with an ASI serialiser can do without the SDI PHY; without the serialiser the PHY
        // is required, and its lookup result becomes the result of init.
        const NURVO_RESULT phy = m_pAfAsiSdiTx->GetProxy(m_pSdiPhy);
        if (phy >= 4096)
            m_pSdiPhy = nullptr;
        if (m_pAfAsiSdiTx->GetProxy(m_pAsiSer) >= 4096)
        {
            m_pAsiSer = nullptr;
            result = phy;
        }
    }
    if (result < 4096)
        result = m_pCdmac->Init(DMA_SIZE);
    std::vector<int> partners;
    // Partner ports count from 1 while m_Port is zero-based: m_Port 0 looks for the partners of
    // port 1.
    if (result < 4096)
        result = m_SlavePorts.GetDblBufPorts(m_Port + 1, partners);
    if (result < 4096)
        result = m_SlavePorts.Init(partners);
    if (result < 4096)
        result = m_SlavePorts.SetIoConfig(KyIoConfig{m_Port + 1, GROUP_IOSTD, VALUE_ASI, -1, {-1, -1}});
    // Run-up: the transmitter in standby, the physical layers running.
    if (result < 4096)
        result = m_pCdmac->SetTxControl(TxIdle);
    if (result < 4096)
        result = m_pCdmac->IssueChannelFlush();
    if (result < 4096)
        result = m_pAsiTx->ClearInputState();
    if (result < 4096)
        result = m_pBurstFifo->SetOperationalMode(KY_OPMODE_IDLE);
    if (result < 4096)
        result = ForceBlocksToIdle(false);
    if (result < 4096)
        result = SetTxPolarity(0);
    // 0x31 has 17 in its low five bits, which the packet size checks below treat as 188-byte
    // packets; stuffing is off.
    if (result < 4096)
        result = SetTxMode(0x31, 0);
    if (result < 4096)
        result = SetTsRate(10000000);
    if (result < 4096)
    {
        m_pRing = static_cast<unsigned char*>(Utility::MallocAligned(4096, RING_SIZE));
        if (m_pRing == nullptr)
            result = NURVO_E_OUT_OF_MEM;
        else
        {
            m_pRingEnd = m_pRing + RING_SIZE;
            m_pRead = m_pWrite = m_pRing;
            m_FifoSize = RING_SIZE;
            m_HoldCount = 0;
        }
    }
    if (result < 4096)
    {
        m_pThread = Xp::Instance()->NewThread();
        m_pStarted = Xp::Instance()->NewEvent();
        m_pData = Xp::Instance()->NewEvent();
        if (m_pThread == nullptr || m_pStarted == nullptr || m_pData == nullptr)
            result = NURVO_E_OUT_OF_MEM;
    }
    if (result < 4096)
        result = ClearFlags(-1);
    if (result >= 4096)
    {
        // A failure at any step above gives back the ring, the events, the function blocks and the
        // partner ports together.
        FreeAll();
        CleanUpAfs();
        m_SlavePorts.CleanUp();
        return result;
    }
    return NURVO_OK;
}

// With force every block goes to idle, the transmitter last. Without it the transmitter stays in
// standby while the partner ports and the PHY pass through standby to run and the serialiser
// starts last; HoldToSend later moves the transmitter itself to run. Refused unless the engine is
// idle.
NURVO_RESULT AsiTxImpl_Bb2::ForceBlocksToIdle(bool force)
{
    if (m_TxCtrl != TxIdle)
        return NURVO_E_NOT_IDLE;
    if (m_pAsiTx == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    NURVO_RESULT result = NURVO_OK;
    auto step = [&result](NURVO_RESULT next) {
        if (result < 4096)
            result = next;
    };
    if (force)
    {
        if (m_pAsiSer != nullptr)
            step(m_pAsiSer->SetOperationalMode(KY_OPMODE_IDLE));
        if (m_pSdiPhy != nullptr && result < 4096)
            step(m_pSdiPhy->SetOperationalMode(KY_OPMODE_IDLE));
        if (result < 4096)
            step(m_SlavePorts.SetOperationalMode(KY_OPMODE_IDLE));
        if (result < 4096)
            step(m_pAsiTx->SetOperationalMode(KY_OPMODE_IDLE));
        return result;
    }
    step(m_pAsiTx->SetOperationalMode(KY_OPMODE_STANDBY));
    if (result < 4096)
        step(m_SlavePorts.SetOperationalMode(KY_OPMODE_STANDBY));
    if (m_pSdiPhy != nullptr && result < 4096)
        step(m_pSdiPhy->SetOperationalMode(KY_OPMODE_STANDBY));
    if (result < 4096)
        step(m_SlavePorts.SetOperationalMode(KY_OPMODE_RUN));
    if (m_pSdiPhy != nullptr && result < 4096)
        step(m_pSdiPhy->SetOperationalMode(KY_OPMODE_RUN));
    if (m_pAsiSer != nullptr && result < 4096)
        step(m_pAsiSer->SetOperationalMode(KY_OPMODE_RUN));
    return result;
}

//-----------------------------------------------------------------------------
// Transmit control

NURVO_RESULT AsiTxImpl_Bb2::SetTxControl(int control)
{
    if (control != TxIdle && control != TxHold && control != TxSend)
        return NURVO_E_INVALID_ARG;
    if (m_pStateLock == nullptr || m_pCdmac == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pStateLock);
    if (control == m_TxCtrl)
        return NURVO_OK;
    NURVO_RESULT result = NURVO_OK;
    // Idle to send takes both steps, as does send to idle. If the second fails, the engine stays
    // in hold and the caller gets the error.
    if (m_TxCtrl == TxIdle)
    {
        result = IdleToHold();
        if (result < 4096 && control == TxSend)
            result = HoldToSend();
    }
    else if (m_TxCtrl == TxHold)
        result = control == TxSend ? HoldToSend() : HoldToIdle();
    else
    {
        result = SendToHold();
        if (result < 4096 && control == TxIdle)
            result = HoldToIdle();
    }
    return result;
}

NURVO_RESULT AsiTxImpl_Bb2::IdleToHold()
{
    NURVO_RESULT result = m_pCdmac->IssueChannelFlush();
    if (result < 4096)
        result = m_pAsiTx->ClearInputState();
    // The DMA channel is set to send already in hold, ahead of the standby FIFO, because
    // HoldToSend waits for data to have arrived there.
    if (result < 4096)
        result = m_pCdmac->SetTxControl(TxSend);
    if (result < 4096)
        result = m_pBurstFifo->SetOperationalMode(KY_OPMODE_STANDBY);
    if (result < 4096)
        result = m_pConverter->Start();
    if (result >= 4096)
        return result;
    m_HoldCount = 0;
    m_Pending = 0;
    m_TxCtrl = TxHold;
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::HoldToSend()
{
    m_Stop = false;
    NURVO_RESULT result = m_pStarted->Init(false);
    if (result < 4096)
        result = m_pData->Init(false);
    if (result < 4096)
        result = m_pThread->Create(&AsiTxImpl_Bb2::ThreadEntry, this);
    if (result >= 4096)
    {
        m_pStarted->Close();
        m_pData->Close();
        return result;
    }
    m_ThreadRunning = true;
    // The thread signals before its first conversion, which needs the state lock held here;
    // waiting for anything later would stall until the timeout.
    m_pStarted->WaitTimeout(100);
    // The FIFO needs a fill before the transmitter runs; then the extremes and flags that filling
    // left behind are cleared, so they describe the transmission alone.
    result = WaitForBurstFifoFilled();
    if (result < 4096)
        result = m_pBurstFifo->ClearFifoMax(true, true);
    if (result < 4096)
        result = m_pBurstFifo->ClearFlags(KyFifoFlags::FIFO_FLAG);
    if (result < 4096)
        result = m_pCdmac->ClearReorderBufMinMax();
    if (result < 4096 && m_pSdiPhy != nullptr)
        result = m_pSdiPhy->ClearUnderflowFlag();
    // FIFO first, transmitter second, so that the transmitter finds a running source; SendToHold
    // stops them in the opposite order.
    if (result < 4096)
        result = m_pBurstFifo->SetOperationalMode(KY_OPMODE_RUN);
    if (result < 4096)
        result = m_pAsiTx->SetOperationalMode(KY_OPMODE_RUN);
    if (result >= 4096)
    {
        StopThread();
        return result;
    }
    m_TxCtrl = TxSend;
    return NURVO_OK;
}

void AsiTxImpl_Bb2::StopThread()
{
    if (!m_ThreadRunning)
        return;
    // Set before the event, so the thread woken by it sees the request; the events are closed
    // after the thread that waits on them.
    m_Stop = true;
    m_pData->Set();
    m_pThread->Close();
    m_pStarted->Close();
    m_pData->Close();
    m_ThreadRunning = false;
}

NURVO_RESULT AsiTxImpl_Bb2::SendToHold()
{
    NURVO_RESULT result = m_pAsiTx->SetOperationalMode(KY_OPMODE_STANDBY);
    if (result < 4096)
        result = m_pBurstFifo->SetOperationalMode(KY_OPMODE_STANDBY);
    if (result >= 4096)
        return result;
    // Read while m_TxCtrl is still send: in hold GetFifoLoad would return the old m_HoldCount. The
    // measured load is where the hold count goes on from.
    int load = 0;
    GetFifoLoad(load);
    m_HoldCount = load;
    // Hold is set before the lock is given up so that the thread, checking again under the lock,
    // inserts no more null packets.
    m_TxCtrl = TxHold;
    // A conversion pass in progress finishes before the thread ends.
    m_pStateLock->Unlock();
    // The thread may be waiting for the state lock, so it must be free here; it is taken back
    // because the caller's CritSecAutoLock releases it.
    StopThread();
    m_pStateLock->Lock();
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::HoldToIdle()
{
    NURVO_RESULT result = m_pBurstFifo->SetOperationalMode(KY_OPMODE_IDLE);
    if (result < 4096)
        result = m_pCdmac->SetTxControl(TxIdle);
    if (result < 4096)
        result = m_pCdmac->IssueChannelFlush();
    if (result < 4096)
        result = m_pAsiTx->ClearInputState();
    if (result >= 4096)
        return result;
    {
        // Data not yet sent is dropped; both pointers move under the ring lock.
        CritSecAutoLock ring(m_pRingLock);
        m_pRead = m_pWrite = m_pRing;
        m_Pending = 0;
    }
    ClearFlags(0x002);
    m_pConverter->Stop();
    m_HoldCount = 0;
    m_TxCtrl = TxIdle;
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::WaitForBurstFifoFilled()
{
    int size = 0;
    NURVO_RESULT result = m_pBurstFifo->GetBurstFifoSize(size);
    if (result >= 4096)
        return result;
    const bool reorder = size <= 0;
    int extreme = 0;
    if (reorder && (result = m_pCdmac->GetReorderBufSize(size)) >= 4096)
        return result;
    int dmaLoad = 0;
    if ((result = m_pCdmac->GetLoad(dmaLoad)) >= 4096)
        return result;
    // The target is about three quarters of the smaller of buffer size and DMA load, in units of
    // 32: 1000 gives 31 * 24 = 744. A DMA load of 0, with nothing written, gives 0 and succeeds at
    // once.
    const int target = std::min(size, dmaLoad) / 32 * 24;
    for (int attempt = 0; attempt < 6; attempt++)
    {
        int load = 0;
        result = reorder ? m_pCdmac->GetReorderBufLoad(load, extreme) : m_pBurstFifo->GetBurstFifoLoad(load);
        if (result >= 4096)
            return result;
        if (load >= target)
            return NURVO_OK;
        XpUtil::Sleep(1);
    }
    return NURVO_E_TIMEOUT;
}

//-----------------------------------------------------------------------------
// Data

int AsiTxImpl_Bb2::Used() const
{
    unsigned char* read = m_pRead.load(std::memory_order_acquire);
    unsigned char* write = m_pWrite.load(std::memory_order_acquire);
    // Equal pointers mean empty, which is why Write keeps 4 bytes free. Wrapped example: in a ring
    // of 100, read at 90 and write at 10 give 100 - 80 = 20.
    return write >= read ? static_cast<int>(write - read) : RING_SIZE - static_cast<int>(read - write);
}

void AsiTxImpl_Bb2::CopyIn(const char* data, int length)
{
    unsigned char* write = m_pWrite.load(std::memory_order_relaxed);
    // The caller has checked the space. With 10 bytes left before the end, a length of 30 puts 10
    // there and 20 at the start.
    const int first = std::min(length, static_cast<int>(m_pRingEnd - write));
    std::memcpy(write, data, first);
    std::memcpy(m_pRing, data + first, length - first);
    write += length;
    if (write >= m_pRingEnd)
        write -= RING_SIZE;
    m_pWrite.store(write, std::memory_order_release);
}

NURVO_RESULT AsiTxImpl_Bb2::Write(char* data, int length)
{
    if (data == nullptr || length < 0)
        return data == nullptr ? NURVO_E_INVALID_BUF : NURVO_E_INVALID_SIZE;
    if (m_pRing == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    if (m_TxCtrl == TxIdle)
        return NURVO_E_IDLE;
    constexpr int Capacity = RING_SIZE - 4;
    if (Capacity - Used() >= length)
    {
        if (m_TxCtrl == TxHold)
            m_HoldCount += length;
        CopyIn(data, length);
    }
    else
        while (length > 0)
        {
            // Larger writes go in pieces of up to Chunk bytes, each waiting for room: 2500000
            // becomes 1048576, 1048576 and 402848. An error leaves the earlier pieces queued.
            const int chunk = std::min(length, Chunk);
            int load = 0;
            NURVO_RESULT result = GetFifoLoad(load);
            if (result >= 4096)
                return result;
            while (Capacity - Used() < chunk)
            {
                // Nothing sends while holding: data beyond what the ring and
                // the DMA buffer take would wait for ever.
                if (m_TxCtrl == TxHold)
                {
                    result = ConvertTsToAsi();
                    if (result >= 4096)
                        return result;
                    if (Capacity - Used() < chunk)
                        return NURVO_E_FIFO_FULL;
                    continue;
                }
                if (m_TxCtrl != TxSend)
                    return NURVO_E_IDLE;
                XpUtil::Sleep(5);
            }
            if (m_TxCtrl == TxHold)
                m_HoldCount += chunk;
            CopyIn(data, chunk);
            data += chunk;
            length -= chunk;
        }
    // No thread runs in hold, so the caller's own thread does the conversion.
    if (m_TxCtrl == TxHold)
        return ConvertTsToAsi();
    if (Used() > WakeLoad && m_pData != nullptr)
        m_pData->Set();
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::Commit(int produced)
{
    const int total = m_Pending + produced;
    // The DMA is advanced in multiples of 4 bytes: with 2 pending, 1004 produced gives 1006, of
    // which 1004 are handed over and 2 stay pending. The pending bytes already lie at the write
    // pointer, so the next output goes behind them.
    const int whole = total & ~3;
    m_Pending = total - whole;
    return whole > 0 ? m_pCdmac->Seek(whole) : NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::CommitPending()
{
    // The last symbol written would wait for the next data: between packets
    // a comma after it completes the unit the channel takes; inside a packet
    // it waits, so that a packet leaves whole.
    if (m_Pending == 0 || m_pConverter->InPacket())
        return NURVO_OK;
    int free = 0;
    int contig = 0;
    unsigned char* out = m_pCdmac->GetWritePointer(free, contig);
    if (out == nullptr || contig < 4)
        return NURVO_OK;
    // Two bytes of comma behind two pending ones give the 4 that Commit hands over.
    m_pConverter->StuffComma(out + m_Pending);
    CritSecAutoLock ring(m_pRingLock);
    return Commit(2);
}

NURVO_RESULT AsiTxImpl_Bb2::ConvertTsToAsi()
{
    CritSecAutoLock lock(m_pStateLock);
    if (m_TxCtrl == TxIdle || Used() == 0)
        return NURVO_OK;
    int free = 0;
    int contig = 0;
    NURVO_RESULT result = m_pCdmac->GetFree(free, contig);
    // Below MinDmaFree nothing is converted and the call still succeeds; the data stays in the
    // ring for a later pass.
    if (result >= 4096 || free < MinDmaFree)
        return result >= 4096 ? result : NURVO_OK;
    for (;;)
    {
        const int used = Used();
        if (used == 0)
            return CommitPending();
        unsigned char* out = m_pCdmac->GetWritePointer(free, contig);
        if (out == nullptr || contig - m_Pending < 4)
            return NURVO_OK;
        unsigned char* read = m_pRead.load(std::memory_order_relaxed);
        const int inContig = std::min(used, static_cast<int>(m_pRingEnd - read));
        int consumed = 0;
        int produced = 0;
        // The output room is rounded down to an even count, 1001 to 1000, as a symbol takes two
        // bytes.
        result = m_pConverter->Convert(read, inContig, out + m_Pending, (contig - m_Pending) & ~1, consumed,
                                       produced);
        if (result >= 4096)
            return result;
        {
            // Read pointer and DMA position move together under the ring lock; in between,
            // GetFifoLoad would miss the bytes or count them twice.
            CritSecAutoLock ring(m_pRingLock);
            read += consumed;
            if (read >= m_pRingEnd)
                read -= RING_SIZE;
            m_pRead.store(read, std::memory_order_release);
            result = Commit(produced);
        }
        if (result >= 4096)
            return result;
        if (consumed == 0 && produced == 0)
            return NURVO_OK;
    }
}

NURVO_RESULT AsiTxImpl_Bb2::InsertNullPackets(int count)
{
    const int format = m_TxMode & 0x1F;
    // Size of a packet as the converter takes it in: formats 19 and 21 read 204 bytes, others 188.
    // ThreadMain counts in output packets, where 19 and 20 have 204.
    const int size = format == 19 || format == 21 ? 204 : 188;
    int done = 0;
    while (count > 0)
    {
        int free = 0;
        int contig = 0;
        unsigned char* out = m_pCdmac->GetWritePointer(free, contig);
        if (out == nullptr || contig - m_Pending < 4)
            break;
        int consumed = 0;
        int produced = 0;
        NURVO_RESULT result = m_pConverter->Convert(NullPacket() + done, size - done, out + m_Pending,
                                                    (contig - m_Pending) & ~1, consumed, produced);
        if (result < 4096)
        {
            CritSecAutoLock ring(m_pRingLock);
            result = Commit(produced);
        }
        if (result >= 4096)
            return result;
        // A packet may need several rounds when the contiguous room ends inside it; done keeps the
        // place.
        done += consumed;
        if (done == size)
        {
            done = 0;
            count--;
        }
        else if (consumed == 0 && produced == 0)
            break;
    }
    return CommitPending();
}

void AsiTxImpl_Bb2::ThreadEntry(void* engine)
{
    static_cast<AsiTxImpl_Bb2*>(engine)->ThreadMain();
}

void AsiTxImpl_Bb2::ThreadMain()
{
    // Without the right to real-time priority the thread runs as it is.
    m_pThread->SetPriority(THREAD_PRIO_TIME_CRITICAL);
    m_pStarted->Set();
    for (;;)
    {
        // The event or the 10 ms timeout starts a pass, so small writes and stuffing are served
        // without a signal.
        if (m_pData->WaitTimeout(10) == NURVO_OK && m_Stop)
            return;
        ConvertTsToAsi();
        if (m_Stuffing == 1 && m_TxCtrl == TxSend)
        {
            CritSecAutoLock lock(m_pStateLock);
            int load = 0;
            // Checked again under the lock, since SendToHold may have changed the state in
            // between.
            if (m_TxCtrl == TxSend && m_pCdmac->GetLoad(load) < 4096)
            {
                if (load >= STUFF_LEVEL)
                    m_Underflow = false;
                else
                {
                    m_Underflow = true;
                    m_UnderflowLatched = true;
                    int tsBytes = 0;
                    m_pConverter->ComputeTspLoad(STUFF_LEVEL - load, tsBytes);
                    const int format = m_TxMode & 0x1F;
                    const int packet = format == 19 || format == 20 ? 204 : 188;
                    // Rounded up to whole packets: 1000 bytes at 188 give (1000 + 187) / 188 = 6
                    // packets.
                    InsertNullPackets((tsBytes + packet - 1) / packet);
                }
            }
        }
        if (m_Stop)
            return;
    }
}

NURVO_RESULT AsiTxImpl_Bb2::GetFifoLoad(int& load)
{
    if (m_TxCtrl == TxIdle)
    {
        load = 0;
        return NURVO_OK;
    }
    if (m_TxCtrl == TxHold)
    {
        // In hold the count of written bytes is reported, capped at the set size, as converted
        // data no longer lies in the ring.
        load = std::min<int>(m_HoldCount, m_FifoSize);
        return NURVO_OK;
    }
    CritSecAutoLock ring(m_pRingLock);
    int dmaLoad = 0;
    NURVO_RESULT result = m_pCdmac->GetLoad(dmaLoad);
    if (result >= 4096)
        return result;
    // An empty DMA buffer counts as nothing queued; otherwise the burst FIFO is taken as full.
    if (dmaLoad != 0)
        dmaLoad += m_BurstFifoSize;
    int ts = 0;
    m_pConverter->ComputeTspLoad(dmaLoad, ts);
    const int format = m_TxMode & 0x1F;
    // Converts output bytes back to input bytes: format 21 turns 1880 into 2040, format 20 turns
    // 2040 into 1880. The 64-bit product avoids overflow above about 10.5 million bytes.
    if (format == 21)
        ts = static_cast<int>(static_cast<long long>(ts) * 204 / 188);
    else if (format == 20)
        ts = static_cast<int>(static_cast<long long>(ts) * 188 / 204);
    load = static_cast<int>(std::min<long long>(static_cast<long long>(Used()) + ts, m_FifoSize));
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Settings and flags

NURVO_RESULT AsiTxImpl_Bb2::SetTxMode(int mode, int stuffing)
{
    if (stuffing != 0 && stuffing != 1)
        return NURVO_E_INVALID_ARG;
    if ((mode & 0x1F) == 23 && stuffing == 1)
        return NURVO_E_INVALID_MODE;
    if (m_pConverter == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pStateLock);
    const NURVO_RESULT result = m_pConverter->SetTxMode(mode);
    if (result >= 4096)
        return result;
    m_TxMode = mode;
    m_Stuffing = stuffing;
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::GetTxMode(int& mode, int& stuffing)
{
    mode = m_TxMode;
    stuffing = m_Stuffing;
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::GetTxControl(int& control)
{
    control = m_TxCtrl;
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::SetTsRate(int bps)
{
    return SetTsRate(KyFraction(bps, 1));
}

NURVO_RESULT AsiTxImpl_Bb2::SetTsRate(KyFraction rate)
{
    if (m_pConverter == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    CritSecAutoLock lock(m_pStateLock);
    const NURVO_RESULT result = m_pConverter->SetBitrate(rate);
    if (result >= 4096)
        return result;
    m_TsRate = rate;
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::GetTsRate(int& rate)
{
    rate = static_cast<int>(m_TsRate.Round());
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::GetTsRate(KyFraction& rate)
{
    rate = m_TsRate;
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::GetFifoSize(int& size)
{
    size = m_FifoSize;
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::GetFifoSizeMax(int& size)
{
    size = RING_SIZE;
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::GetFifoSizeTyp(int& size)
{
    size = RING_SIZE;
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::SetFifoSize(int size)
{
    if (m_TxCtrl != TxIdle)
        return NURVO_E_NOT_IDLE;
    if (size < 1 || size > RING_SIZE)
        return NURVO_E_INVALID_ARG;
    // Only the reported size and the cap on the load change; the ring keeps RING_SIZE bytes and
    // Write goes by that.
    m_FifoSize = size;
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::GetFlags(int& status, int& latched)
{
    status = 0;
    latched = 0;
    if (m_pConverter == nullptr || m_pBurstFifo == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    int convStatus = 0;
    int convLatched = 0;
    {
        // The conversion thread sets the converter's flags under the state lock.
        CritSecAutoLock lock(m_pStateLock);
        m_pConverter->GetFlags(convStatus, convLatched);
    }
    int fifoStatus = 0;
    int fifoLatched = 0;
    NURVO_RESULT result = m_pBurstFifo->UpdateFlags();
    if (result < 4096)
        result = m_pBurstFifo->GetFlags(fifoStatus, fifoLatched);
    if (result >= 4096)
        return result;
    // The engine's own underflow, set by ThreadMain when it has to stuff, joins the bits of
    // converter and FIFO as 0x002.
    status = convStatus | fifoStatus | (m_Underflow ? 0x002 : 0);
    latched = convLatched | fifoLatched | (m_UnderflowLatched ? 0x002 : 0);
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::ClearFlags(int mask)
{
    if (m_pConverter == nullptr || m_pBurstFifo == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    NURVO_RESULT result = m_pBurstFifo->ClearFlags(mask);
    if (result >= 4096)
        return result;
    {
        CritSecAutoLock lock(m_pStateLock);
        m_pConverter->ClearFlags(mask);
    }
    if ((mask & 0x002) != 0)
        m_Underflow = m_UnderflowLatched = false;
    return NURVO_OK;
}

NURVO_RESULT AsiTxImpl_Bb2::Reset(int mode)
{
    if (mode > 1 || mode < 0)
        return NURVO_E_INVALID_MODE;
    const NURVO_RESULT result = SetTxControl(TxIdle);
    if (result >= 4096)
        return result;
    // Mode 0 clears just 0x002, mode 1 clears 0x004 as well; the queued data was already dropped
    // by the step to idle.
    return ClearFlags(mode == 1 ? 0x006 : 0x002);
}

NURVO_RESULT AsiTxImpl_Bb2::SetIoConfig(KyIoConfig& config)
{
    // Nothing is applied: the engine exists only for ASI, so it just confirms that standard and
    // refuses others.
    return config.m_Group == GROUP_IOSTD && config.m_Value == VALUE_ASI ? NURVO_OK : NURVO_E_INVALID_ARG;
}

NURVO_RESULT AsiTxImpl_Bb2::SetTxPolarity(int polarity)
{
    return m_pAsiTx == nullptr ? NURVO_E_NOT_INITIALIZED : m_pAsiTx->SetAsiPolarity(polarity);
}
