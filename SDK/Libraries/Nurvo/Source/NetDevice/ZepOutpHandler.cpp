/*
 * Sends a caller's byte stream to a device as numbered datagrams and estimates how full the
 * device's buffer is. Write gathers bytes into whole blocks, and SendBlock stores a block in the
 * FIFO before sending it, so that HandleVtlpMessage can repeat it on request. Status datagrams
 * arriving there update the sequence number, load and time from which EstimateLoad works, under
 * the status lock. Attach comes first, then SetTxControl must leave the idle state before Write
 * accepts data.
 */
#include "NetDevice/ZepOutpHandler.h"

#include "Xp/XpUtil.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

const int Slot = Vtlp::PayloadSize;

} // namespace

ZepOutpHandler::ZepOutpHandler()
    : m_pStatusLock(Xp::Instance()->NewCritSec())
{
    if (m_pStatusLock != nullptr)
        m_pStatusLock->Init();
}

ZepOutpHandler::~ZepOutpHandler()
{
    // Has to happen here: Detach calls ReleaseFifo, which the base class leaves pure, so the base
    // destructor could not free the FIFO. The channel also stops before the lock its callback uses
    // goes away.
    Detach();
    if (m_pStatusLock != nullptr)
        m_pStatusLock->Close();
    delete m_pStatusLock;
}

void ZepOutpHandler::ZepOutpCallback(void* context, VtlpMessage& message)
{
    static_cast<ZepOutpHandler*>(context)->HandleVtlpMessage(message);
}

NURVO_RESULT ZepOutpHandler::Attach(const unsigned char deviceIp[4], int portNumber,
                                    int maxFifoSize, int keepAliveMs, int noDataPar,
                                    int /*maxGap*/, int pacingDelayMs, unsigned char localIp[4],
                                    int& localPort)
{
    if (m_Attached)
        return NURVO_E_ATTACHED;
    if (m_pStatusLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // The largest number allowed is 58436, which gives UDP port 65535.
    if (portNumber < 1 || portNumber > 65535 - 7099)
        return NURVO_E_INVALID_ARG;
    ResetStream(keepAliveMs, 10 * noDataPar);
    m_TsRate = 0;
    m_UnderflowSeen = false;
    m_TxControl = TxIdle;
    m_HoldPacing = false;
    m_PacingDelayMs = pacingDelayMs;
    m_MaxFifoSize = maxFifoSize;
    m_pFifo = new (std::nothrow) VtlpPckSndFifo();
    if (m_pFifo == nullptr)
        return NURVO_E_OUT_OF_MEM;
    NURVO_RESULT r = m_pFifo->Init(maxFifoSize);
    int size = 0;
    if (r == NURVO_OK)
        r = m_pFifo->GetFifoSize(size);
    if (r == NURVO_OK)
        r = OpenChannel(deviceIp, 7099 + portNumber, localIp, localPort, &ZepOutpCallback);
    // OpenChannel frees its own channel when it fails, so the FIFO is what remains to undo.
    // m_Attached is still false and Attach can be tried again.
    if (r != NURVO_OK)
    {
        delete m_pFifo;
        m_pFifo = nullptr;
        return r;
    }
    m_LoadLimit = size;
    m_Attached = true;
    // Must follow m_Attached = true, since ClearFifo refuses while detached. It sets the status
    // fields so that the load estimate starts at 0.
    ClearFifo();
    return NURVO_OK;
}

void ZepOutpHandler::ReleaseFifo()
{
    delete m_pFifo;
    m_pFifo = nullptr;
}

NURVO_RESULT ZepOutpHandler::Reset(int /*mode*/)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    // Restarts the no-data time-out, giving the device the full interval again.
    m_RecvIdleMs = 0;
    m_TxControl = TxIdle;
    m_HoldPacing = false;
    return ClearFifo();
}

NURVO_RESULT ZepOutpHandler::SetTxControl(int txControl)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    m_TxControl = txControl;
    // Choosing hold arms one pacing pause, which Write uses up; choosing hold again arms another.
    m_HoldPacing = txControl == TxHold;
    return NURVO_OK;
}

NURVO_RESULT ZepOutpHandler::GetTxControl(int& txControl)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    txControl = m_TxControl;
    return NURVO_OK;
}

NURVO_RESULT ZepOutpHandler::SetTsRateBps(int bps)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    m_TsRate = bps;
    return NURVO_OK;
}

NURVO_RESULT ZepOutpHandler::ClearFifo()
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT r = m_pFifo->ClearFifo();
    {
        CritSecAutoLock lock(m_pStatusLock);
        // Acts as if the device had reported the last datagram sent. With 100 as the next number
        // this stores 99, so EstimateLoad counts 100 - 99 - 1 = 0 datagrams on the way. The cast
        // turns a next number of 0 into 65535.
        m_DevSeqNum = static_cast<uint16_t>(m_pFifo->NextSeqNum() - 1);
        m_StatusTime = XpUtil::GetTickCount();
        m_DevLoad = 0;
        m_StageFill = 0;
    }
    m_DataSent = false;
    m_UnderflowSeen = false;
    return r;
}

NURVO_RESULT ZepOutpHandler::SetFifoSize(int bytes)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    // The size can change only while idle. The cap used by EstimateLoad follows it once the FIFO
    // accepts.
    if (m_TxControl != TxIdle)
        return NURVO_E_IN_USE;
    const NURVO_RESULT r = m_pFifo->SetFifoSize(bytes);
    if (r == NURVO_OK)
        m_LoadLimit = bytes;
    return r;
}

NURVO_RESULT ZepOutpHandler::GetFifoSize(int& bytes)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    return m_pFifo->GetFifoSize(bytes);
}

NURVO_RESULT ZepOutpHandler::GetMaxFifoSize(int& bytes)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    bytes = m_MaxFifoSize;
    return NURVO_OK;
}

// Adds the datagrams sent since the last status, the load reported in it and the staged bytes,
// then while sending subtracts what has played out since. With next number 105, reported number
// 100, load 10000 and 500 staged, that is 4 * 1024 + 10000 + 500 = 14596; 5 ms later at 8,000,000
// bit/s, 5000 bytes are gone and 9596 remain.
int ZepOutpHandler::EstimateLoad()
{
    uint16_t devSeq;
    uint32_t devLoad, statusTime;
    int64_t load;
    {
        CritSecAutoLock lock(m_pStatusLock);
        devSeq = m_DevSeqNum;
        devLoad = m_DevLoad;
        statusTime = m_StatusTime;
        // Datagrams sent after the one the device reported.
        const int16_t after = static_cast<int16_t>(m_pFifo->NextSeqNum() - devSeq - 1);
        // The 16-bit signed difference survives the number's wrap: next 2 and reported 65534 give
        // 3.
        load = static_cast<int64_t>(after) * Slot + devLoad + m_StageFill;
    }
    // Dividing by 8000 turns bits per second times milliseconds into bytes. The signed time
    // difference keeps a status time slightly ahead of now from becoming a huge elapsed time.
    if (m_TxControl == TxSend)
        load -= static_cast<int64_t>(static_cast<int32_t>(XpUtil::GetTickCount() - statusTime)) *
                m_TsRate / 8000;
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(load, m_LoadLimit)));
}

NURVO_RESULT ZepOutpHandler::GetFifoLoad(int& load)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    load = EstimateLoad();
    return NURVO_OK;
}

NURVO_RESULT ZepOutpHandler::SendBlock(const unsigned char* block)
{
    uint16_t seq = 0;
    // The FIFO supplies the sequence number, so it comes before the send; if it refuses the block,
    // nothing goes out.
    NURVO_RESULT r = m_pFifo->WritePck(block, seq);
    if (r != NURVO_OK)
        return r;
    VtlpMessage message;
    message.m_Flags = Vtlp::FlagPayload;
    message.m_PayloadLength = Slot;
    message.m_SeqNum = seq;
    message.m_pPayload = block;
    m_DataSent = true;
    return SendVtlpMessage(message);
}

// Tops up the staged block first, then sends whole blocks, then stages the tail. With 1000 bytes
// staged and 2100 new ones, 24 complete the first block, 2048 go out as two more and 28 wait. A
// failed send returns at once, without staging what is left.
NURVO_RESULT ZepOutpHandler::Write(const unsigned char* data, int n, int /*unused*/)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    if (m_TxControl == TxIdle)
        return NURVO_E_IDLE;
    if (m_CurFlags & FlagNoData)
        return NURVO_E_NO_LINK;
    if (n < 0 || (data == nullptr && n > 0))
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT r;
    const int fill = m_StageFill;
    if (fill > 0 || n < Slot)
    {
        const int take = std::min(n, Slot - fill);
        std::memcpy(m_Staging + fill, data, static_cast<size_t>(take));
        data += take;
        n -= take;
        if (fill + take < Slot)
            m_StageFill = fill + take;
        else
        {
            // Emptied before sending, so these bytes are not counted both as staged and as sent.
            m_StageFill = 0;
            if ((r = SendBlock(m_Staging)) != NURVO_OK)
                return r;
        }
    }
    // Whole blocks go out from the caller's buffer.
    for (; n >= Slot; data += Slot, n -= Slot)
        if ((r = SendBlock(data)) != NURVO_OK)
            return r;
    if (n > 0)
    {
        std::memcpy(m_Staging, data, static_cast<size_t>(n));
        m_StageFill = n;
    }
    // Pauses once per arming, when the load reaches what the stream uses in the pacing delay:
    // 20000 bytes for 8,000,000 bit/s and 20 ms. While the rate is still 0 the threshold is 0, so
    // the first write pauses.
    if (m_TxControl == TxHold && m_HoldPacing &&
        EstimateLoad() >= m_TsRate * m_PacingDelayMs / 8000)
    {
        XpUtil::Sleep(m_PacingDelayMs);
        m_HoldPacing = false;
    }
    return NURVO_OK;
}

int ZepOutpHandler::TakeStaged(unsigned char* out)
{
    CritSecAutoLock lock(m_pStatusLock);
    const int fill = m_StageFill;
    std::memcpy(out, m_Staging, static_cast<size_t>(fill));
    m_StageFill = 0;
    return fill;
}

// Packets are counted from `used`, not from the start of the buffer. With 940 used of 1024, the 84
// bytes left get the 4 header bytes and 80 bytes of 0xFF.
void ZepOutpHandler::PadWithNullPackets(unsigned char* buffer, int used, int size)
{
    static const unsigned char header[4] = {0x47, 0x1F, 0xFF, 0x10};
    for (int i = used; i < size; i++)
    {
        const int inPacket = (i - used) % 188;
        buffer[i] = inPacket < 4 ? header[inPacket] : 0xFF;
    }
}

void ZepOutpHandler::HandleVtlpMessage(VtlpMessage& message)
{
    const int deviceFlags = NoteReceived(message);
    const bool request = (message.m_Flags & Vtlp::FlagPacketRequest) != 0;
    if (message.m_Flags & Vtlp::FlagStatus)
    {
        int flags = deviceFlags & ~FlagStatusBit9;
        // A zero load counts as an underflow only while sending and with a nonzero sequence
        // number, so an empty buffer before that raises nothing.
        if ((deviceFlags & FlagStatusBit9) ||
            (message.m_DevBufLoad == 0 && message.m_SeqNum != 0 && m_TxControl == TxSend))
        {
            flags |= FlagStatusBit9;
            m_UnderflowSeen = true;
        }
        // Replaces the whole word, so a status also drops a FlagNoData set by the poll loop and
        // Write can go on.
        m_CurFlags = flags;
        m_LatchedFlags |= flags;
        // In a request the sequence number names the datagram wanted, so it must not overwrite the
        // reported position.
        if (!request)
        {
            CritSecAutoLock lock(m_pStatusLock);
            m_DevSeqNum = message.m_SeqNum;
            m_DevLoad = message.m_DevBufLoad;
            m_StatusTime = message.m_RxTime;
            return;
        }
    }
    if (!request || m_TxControl == TxIdle)
        return;
    unsigned char block[Slot];
    // A datagram the FIFO cannot supply gets no answer. The repeat goes through SendVtlpMessage
    // directly, so it keeps its old number and does not set m_DataSent.
    if (m_pFifo->ReadPck(message.m_SeqNum, block) != NURVO_OK)
        return;
    VtlpMessage repeat;
    repeat.m_Flags = Vtlp::FlagPayload | Vtlp::FlagRepeated;
    repeat.m_PayloadLength = Slot;
    repeat.m_SeqNum = message.m_SeqNum;
    repeat.m_pPayload = block;
    SendVtlpMessage(repeat);
}
