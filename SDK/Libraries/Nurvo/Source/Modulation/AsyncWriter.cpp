/*
 * Moves samples from a producer through a ring buffer to an output port on the worker thread.
 * WriteSamps alone advances the write pointer and Worker alone advances the read pointer while
 * running, each after its data is dealt with, so the fill level derives from the two pointers.
 * Start and Stop empty the ring, and the status flags pass between threads as atomics.
 */
#include "Modulation/AsyncWriter.h"

#include "Xp/XpUtil.h"

#include <cstdlib>
#include <cstring>

AsyncWriter::AsyncWriter(KyOutpChannel* outp)
    : m_pOutp(outp), m_pBuf(nullptr), m_pBufEnd(nullptr), m_BufSize(0), m_pRead(nullptr), m_pWrite(nullptr),
      m_Underflow(false), m_UnderflowLatched(false), m_WriteError(false), m_WriteErrorLatched(false)
{
    // A page-aligned ring; the allocation's own address sits in the 8 bytes
    // before it.
    void* block = std::malloc(static_cast<size_t>(RING_SIZE) + 4096 + 7);
    // Without a buffer the size stays 0, so RoomAvailable is false and WriteSamps refuses all
    // data.
    if (block == nullptr)
        return;
    const uintptr_t raw = reinterpret_cast<uintptr_t>(block);
    // Leaves at least 8 bytes in front: raw 0x1FF8 gives 0x2000, while 0x1FF9 moves on to 0x3000.
    // That worst case skips 4103 bytes, exactly the extra allocation.
    const uintptr_t aligned = (raw + 8 + 4095) & ~static_cast<uintptr_t>(4095);
    m_pBuf = reinterpret_cast<uint8_t*>(aligned);
    std::memcpy(m_pBuf - 8, &block, sizeof(block));
    m_BufSize = RING_SIZE;
    m_pBufEnd = m_pBuf + RING_SIZE;
    m_pRead = m_pBuf;
    m_pWrite = m_pBuf;
}

AsyncWriter::~AsyncWriter()
{
    AsyncWorker::Stop();
    if (m_pBuf != nullptr)
    {
        void* block = nullptr;
        std::memcpy(&block, m_pBuf - 8, sizeof(block));
        std::free(block);
    }
}

int AsyncWriter::Load() const
{
    if (m_BufSize == 0)
        return 0;
    const long d = static_cast<long>(m_pWrite.load() - m_pRead.load());
    // Negative once the writer has wrapped: read offset 1000000 and write offset 100 give -999900
    // + 1048576 = 48676 bytes.
    return static_cast<int>(d >= 0 ? d : d + m_BufSize);
}

int AsyncWriter::Room() const
{
    // Four bytes stay free because equal pointers mean empty; a completely full ring would look
    // the same.
    return m_BufSize == 0 ? 0 : m_BufSize - 4 - Load();
}

bool AsyncWriter::ItemAvailable(int n)
{
    return n <= Load();
}

bool AsyncWriter::RoomAvailable(int n)
{
    return m_BufSize > 0 && n <= Room();
}

NURVO_RESULT AsyncWriter::Start()
{
    if (m_pBuf != nullptr)
    {
        // Call Start only while stopped, since the pointers are reset before the base class checks
        // for a running thread.
        m_pRead = m_pBuf;
        m_pWrite = m_pBuf;
    }
    return AsyncWorker::Start();
}

NURVO_RESULT AsyncWriter::Stop()
{
    AsyncWorker::Stop();
    // Unsent samples are dropped, and only after the thread has ended, as it still uses the read
    // pointer until then.
    m_pRead = m_pBuf;
    m_pWrite = m_pBuf;
    return NURVO_OK;
}

bool AsyncWriter::WriteSamps(const uint8_t* data, int len)
{
    if (len < 0 || (data == nullptr && len > 0) || !PutItem(false, len))
        return false;
    uint8_t* w = m_pWrite;
    // With 1000 bytes left before the end, 4096 bytes split into 1000 there and 3096 at the start.
    const int first = static_cast<int>(m_pBufEnd - w) < len ? static_cast<int>(m_pBufEnd - w) : len;
    std::memcpy(w, data, static_cast<size_t>(first));
    std::memcpy(m_pBuf, data + first, static_cast<size_t>(len - first));
    w += len;
    if (w >= m_pBufEnd)
        w -= m_BufSize;
    // Published after the copy, so the worker never sees bytes that are not yet written.
    m_pWrite = w;
    PutItemFinished();
    return true;
}

void AsyncWriter::Worker()
{
    int fifoSize = 0;
    m_pOutp->GetFifoSize(fifoSize);
    while (!StopRequested())
    {
        if (!GetItem(true, MIN_PIECE))
            break;
        int load = 0;
        m_pOutp->GetFifoLoad(load, 0);
        if (fifoSize - load < MIN_PIECE)
        {
            XpUtil::Sleep(10);
            continue;
        }
        int tx = 0;
        m_pOutp->GetTxControl(tx);
        // A low FIFO counts as underflow only in transmit state 3. The latched flag stays until
        // MplpClearFlags, while the live one drops once the load recovers.
        if (load < LOW_LOAD && tx == 3)
            m_Underflow = m_UnderflowLatched = true;
        else if (load >= LOW_LOAD)
            m_Underflow = false;
        int n = Load();
        if (n > fifoSize - load)
            n = fifoSize - load;
        // Keeps whole 4-byte pairs: 300002 bytes become 300000, and the rest waits for the next
        // pass.
        n &= ~3;
        bool failed = false;
        while (n > 0)
        {
            uint8_t* r = m_pRead;
            const int piece = static_cast<int>(m_pBufEnd - r) < n ? static_cast<int>(m_pBufEnd - r) : n;
            // A refused piece stays in the ring and is offered again.
            if (m_pOutp->Write(reinterpret_cast<char*>(r), piece, 0) >= 4096)
            {
                failed = true;
                break;
            }
            r += piece;
            if (r >= m_pBufEnd)
                r -= m_BufSize;
            // Advanced only after the port has taken the piece, because this frees the space for
            // the producer.
            m_pRead = r;
            n -= piece;
        }
        if (failed)
        {
            m_WriteError = m_WriteErrorLatched = true;
            XpUtil::Sleep(10);
        }
        else
            m_WriteError = false;
        // Also needed after a failure, as an earlier piece of this pass may have freed room.
        GetItemFinished();
    }
}

NURVO_RESULT AsyncWriter::MplpGetFlags(int& status, int& latched)
{
    latched = (m_UnderflowLatched ? FLAG_UNDERFLOW : 0) | (m_WriteErrorLatched ? FLAG_WRITE_ERROR : 0);
    int tx = 0;
    m_pOutp->GetTxControl(tx);
    status = (m_Underflow && tx == 3 ? FLAG_UNDERFLOW : 0) | (m_WriteError ? FLAG_WRITE_ERROR : 0);
    return NURVO_OK;
}

NURVO_RESULT AsyncWriter::MplpClearFlags(int flags)
{
    if ((flags & FLAG_UNDERFLOW) != 0)
        m_Underflow = m_UnderflowLatched = false;
    if ((flags & FLAG_WRITE_ERROR) != 0)
        m_WriteError = m_WriteErrorLatched = false;
    return NURVO_OK;
}
