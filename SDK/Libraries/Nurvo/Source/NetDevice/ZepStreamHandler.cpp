/*
 * Runs the link under a stream handler: it opens the channel, starts a poll thread beside the
 * channel's receiving, and shuts both down again. The thread and the receiving side meet in atomic
 * idle counters and flag words: traffic sets a counter to zero, while PollLoop adds elapsed time
 * and acts when an interval is exceeded. A derived class resets the stream, opens the channel and
 * sets m_Attached before Start can succeed.
 */
#include "NetDevice/ZepStreamHandler.h"

#include "Xp/XpUtil.h"

#include <new>

ZepStreamHandler::ZepStreamHandler()
    : m_pPollThread(Xp::Instance()->NewThread())
{
}

ZepStreamHandler::~ZepStreamHandler()
{
    // Does nothing if Detach already ran. The FIFO is not released here, so a derived destructor
    // has to call Detach itself.
    CloseChannel();
    delete m_pPollThread;
}

void ZepStreamHandler::ResetStream(int keepAliveMs, int noDataMs)
{
    m_KeepAliveMs = keepAliveMs;
    m_NoDataMs = noDataMs;
    m_CurFlags = 0;
    m_LatchedFlags = 0;
    m_RecvIdleMs = 0;
    m_SendIdleMs = 0;
    m_Anchor.Reset();
}

NURVO_RESULT ZepStreamHandler::OpenChannel(const unsigned char deviceIp[4], int udpPort,
                                           unsigned char localIp[4], int& localPort,
                                           VtlpCallback callback)
{
    m_pChannel = new (std::nothrow) VtlpChannel();
    if (m_pChannel == nullptr)
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT r =
        m_pChannel->InitClient(deviceIp, udpPort, localIp, localPort, callback, this);
    if (r != NURVO_OK)
    {
        delete m_pChannel;
        m_pChannel = nullptr;
    }
    return r;
}

void ZepStreamHandler::CloseChannel()
{
    // The poll thread goes first because it sends keep-alives through m_pChannel, which is deleted
    // below.
    if (m_Polling)
    {
        m_StopPoll = true;
        m_pPollThread->Close();
        m_Polling = false;
    }
    if (m_pChannel != nullptr)
    {
        m_pChannel->Stop();
        delete m_pChannel;
        m_pChannel = nullptr;
    }
}

NURVO_RESULT ZepStreamHandler::Start()
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    if (m_Polling)
        return NURVO_E_INTERNAL;
    m_StopPoll = false;
    if (m_pPollThread == nullptr || m_pPollThread->Create(&ZepStreamHandler::PollMain, this))
        return NURVO_E_INTERNAL;
    // Set before receiving starts, so CloseChannel still ends the thread if StartReceiving fails.
    m_Polling = true;
    return m_pChannel->StartReceiving();
}

NURVO_RESULT ZepStreamHandler::Detach()
{
    if (!m_Attached)
        return NURVO_OK;
    CloseChannel();
    ReleaseFifo();
    m_Attached = false;
    return NURVO_OK;
}

NURVO_RESULT ZepStreamHandler::GetFlags(int& flags, int& latched)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    flags = m_CurFlags;
    latched = m_LatchedFlags | FifoFlags();
    return NURVO_OK;
}

NURVO_RESULT ZepStreamHandler::ClearFlags(int mask)
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    m_CurFlags = 0;
    m_LatchedFlags &= ~mask;
    ClearFifoFlags(mask);
    return NURVO_OK;
}

NURVO_RESULT ZepStreamHandler::SendVtlpMessage(const VtlpMessage& message)
{
    m_SendIdleMs = 0;
    return m_pChannel->Send(message);
}

int ZepStreamHandler::NoteReceived(VtlpMessage& message)
{
    // Any datagram proves the device alive; one without a status extension yields no flags and is
    // not dated.
    m_RecvIdleMs = 0;
    if ((message.m_Flags & Vtlp::FlagStatus) == 0)
        return 0;
    m_Anchor.Correct(message);
    return ((message.m_DevStatus & Vtlp::StatusBit9) ? FlagStatusBit9 : 0) |
           ((message.m_DevStatus & Vtlp::StatusBit10) ? FlagStatusBit10 : 0) |
           (message.m_DevError != 0 ? FlagDevError : 0);
}

void ZepStreamHandler::RaiseFlags(int bits)
{
    m_CurFlags |= bits;
    m_LatchedFlags |= bits;
}

void ZepStreamHandler::PollMain(void* self)
{
    static_cast<ZepStreamHandler*>(self)->PollLoop();
}

void ZepStreamHandler::PollLoop()
{
    uint32_t last = XpUtil::GetTickCount();
    while (!m_StopPoll)
    {
        XpUtil::Sleep(10);
        const uint32_t now = XpUtil::GetTickCount();
        // Real elapsed time is measured, since a sleep may last longer than 10 ms.
        const int elapsed = static_cast<int>(now - last);
        last = now;
        // fetch_add returns the old value, so elapsed is added again for the test. The flag is
        // raised anew on each silent pass, so clearing it does not last until a datagram arrives.
        if (m_RecvIdleMs.fetch_add(elapsed) + elapsed > m_NoDataMs)
            RaiseFlags(FlagNoData);
        else
            m_CurFlags &= ~FlagNoData;
        // With a 100 ms interval, 95 ms idle plus 10 elapsed sends a keep-alive, and
        // SendVtlpMessage sets the count back to 0.
        if (m_SendIdleMs.fetch_add(elapsed) + elapsed > m_KeepAliveMs)
        {
            VtlpMessage keepAlive;
            keepAlive.m_Flags = Vtlp::FlagKeepAlive;
            SendVtlpMessage(keepAlive);
        }
    }
}
