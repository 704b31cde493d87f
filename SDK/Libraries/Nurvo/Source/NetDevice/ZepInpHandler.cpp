/*
 * Receives an input port's datagrams and hands their payload to a reader through a FIFO. Attach
 * creates the FIFO and then opens the channel, whose callback leads to HandleVtlpMessage. That
 * method stores the status words in atomics, which the status getters read, and writes payload to
 * the FIFO while receive control is 1. Receive control starts at 0, so a caller has to attach and
 * then call SetRxControl(1) before Read can get new data. Every public operation except Attach and
 * the message handler fails with NURVO_E_NOT_ATTACHED until Attach has succeeded.
 */
#include "NetDevice/ZepInpHandler.h"

#include <new>

namespace {

const int InitialRxMode = 17;
const int RxModeNoFixedSize = 20;

} // namespace

ZepInpHandler::~ZepInpHandler()
{
    // Called here and not left to the base destructor, because by then virtual calls no longer
    // reach this class's ReleaseFifo.
    Detach();
}

void ZepInpHandler::ZepInpCallback(void* context, VtlpMessage& message)
{
    // The context has to be the handler itself, since the cast cannot check it.
    static_cast<ZepInpHandler*>(context)->HandleVtlpMessage(message);
}

void ZepInpHandler::ResetStatus()
{
    m_TsRate = 0;
    m_Statistics = 0;
    m_StatusBits = 0;
    // Receive control is cleared along with the status, so payload is ignored after Attach or
    // Reset until SetRxControl(1).
    m_RxControl = 0;
}

NURVO_RESULT ZepInpHandler::Attach(const unsigned char deviceIp[4], int portNumber,
                                   int maxFifoSize, int keepAliveMs, int noDataMs, int maxGap,
                                   int playoutDelayMs, unsigned char localIp[4], int& localPort)
{
    if (m_Attached)
        return NURVO_E_ATTACHED;
    // Keeps the UDP port within 16 bits: port 1 becomes 7000, and the highest accepted, 58536,
    // becomes 65535.
    if (portNumber < 1 || portNumber > 65535 - 6999)
        return NURVO_E_INVALID_ARG;
    // State and FIFO are made ready before OpenChannel, because the callback may use them as soon
    // as the channel is open.
    ResetStream(keepAliveMs, noDataMs);
    ResetStatus();
    m_MaxFifoSize = maxFifoSize;
    m_pFifo = new (std::nothrow) VtlpPckRcvFifo();
    if (m_pFifo == nullptr)
        return NURVO_E_OUT_OF_MEM;
    NURVO_RESULT r = m_pFifo->Init(maxFifoSize, maxGap, playoutDelayMs, InitialRxMode);
    if (r == NURVO_OK)
        r = OpenChannel(deviceIp, 6999 + portNumber, localIp, localPort, &ZepInpCallback);
    // Reached when either the FIFO or the channel fails. m_Attached is still false, so Attach can
    // be tried again.
    if (r != NURVO_OK)
    {
        delete m_pFifo;
        m_pFifo = nullptr;
        return r;
    }
    m_Attached = true;
    return NURVO_OK;
}

void ZepInpHandler::ReleaseFifo()
{
    delete m_pFifo;
    m_pFifo = nullptr;
}

NURVO_RESULT ZepInpHandler::Reset(int /*mode*/)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    // The channel stays open, but reception stops and a mode chosen with SetRxMode is lost.
    ResetStatus();
    m_RecvIdleMs = 0;
    m_pFifo->ClearFifo();
    m_pFifo->SetRxMode(InitialRxMode);
    return NURVO_OK;
}

NURVO_RESULT ZepInpHandler::SetRxControl(int rxControl)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    if (rxControl != 0 && rxControl != 1)
        return NURVO_E_INVALID_ARG;
    m_RxControl = rxControl;
    return NURVO_OK;
}

NURVO_RESULT ZepInpHandler::GetRxControl(int& rxControl)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    rxControl = m_RxControl;
    return NURVO_OK;
}

NURVO_RESULT ZepInpHandler::SetRxMode(int rxMode)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    // Emptied first so that data stored under the old mode is not read under the new one. The data
    // is gone even when the new mode is refused.
    m_pFifo->ClearFifo();
    return m_pFifo->SetRxMode(rxMode);
}

NURVO_RESULT ZepInpHandler::GetRxMode(int& rxMode)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    return m_pFifo->GetRxMode(rxMode);
}

NURVO_RESULT ZepInpHandler::ClearFifo()
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    return m_pFifo->ClearFifo();
}

NURVO_RESULT ZepInpHandler::SetFifoSize(int bytes)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    // The size can change only while reception is off, when HandleVtlpMessage writes nothing to
    // the FIFO.
    if (m_RxControl != 0)
        return NURVO_E_IN_USE;
    return m_pFifo->SetFifoSize(bytes);
}

NURVO_RESULT ZepInpHandler::GetMaxFifoSize(int& bytes)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    bytes = m_MaxFifoSize;
    return NURVO_OK;
}

NURVO_RESULT ZepInpHandler::GetFifoLoad(int& load)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    return m_pFifo->GetFifoLoad(load);
}

NURVO_RESULT ZepInpHandler::Read(unsigned char* buffer, int n, int timeoutMs)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    return m_pFifo->Read(buffer, n, timeoutMs);
}

NURVO_RESULT ZepInpHandler::GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock,
                                      int& rateOk, int& asiInv)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    // Loaded once, so that all fields come from the same datagram. For example 0x1D gives packet
    // size 1, clock, lock and rate bits 1, and inversion 0. The bits hold nothing for numInv,
    // hence -1.
    const int bits = m_StatusBits;
    packetSize = bits & 3;
    numInv = -1;
    clkDet = (bits >> 2) & 1;
    asiLock = (bits >> 3) & 1;
    rateOk = (bits >> 4) & 1;
    asiInv = (bits >> 5) & 1;
    return NURVO_OK;
}

NURVO_RESULT ZepInpHandler::GetStatistics(int& count)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    count = static_cast<int>(m_Statistics.load());
    return NURVO_OK;
}

NURVO_RESULT ZepInpHandler::GetTsRateBps(int& bps)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    // 64 bits are needed for the scaling below: 40,800,000 * 188 exceeds 32 bits before the
    // division by 204 brings it to 37,600,000.
    int64_t rate = m_TsRate;
    int mode = 0;
    m_pFifo->GetRxMode(mode);
    // Rate of 204-byte packets, counted as their 188 bytes of data.
    if ((m_StatusBits & 3) == 3 && (mode & 0x1F) != RxModeNoFixedSize)
        rate = rate * 188 / 204;
    bps = static_cast<int>(rate);
    return NURVO_OK;
}

void ZepInpHandler::HandleVtlpMessage(VtlpMessage& message)
{
    // Called for every datagram, including those whose payload is dropped below.
    const int flags = NoteReceived(message);
    if (message.m_Flags & Vtlp::FlagStatus)
    {
        m_StatusBits = message.m_DevStatus & 0x3F;
        // The current flags are replaced by each status datagram, while the latched ones only
        // gather bits here.
        m_CurFlags = flags;
        m_LatchedFlags |= flags;
        m_TsRate = message.m_StatusA;
        m_Statistics = message.m_StatusB;
    }
    // A payload of any other size is dropped as lost: it is asked for again.
    if (message.m_pPayload == nullptr || message.m_PayloadLength != Vtlp::PayloadSize ||
        m_RxControl != 1)
        return;
    uint16_t first = 0;
    int missing = 0;
    m_pFifo->Write(message.m_SeqNum, message.m_RxTime, message.m_pPayload, first, missing);
    for (int i = 0; i < missing; i++)
    {
        VtlpMessage request;
        request.m_Flags = Vtlp::FlagPacketRequest;
        // The cast wraps the 16-bit sequence: first 65534 with 4 missing asks for 65534, 65535, 0
        // and 1.
        request.m_SeqNum = static_cast<uint16_t>(first + i);
        SendVtlpMessage(request);
    }
}
