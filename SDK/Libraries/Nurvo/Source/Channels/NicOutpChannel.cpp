/*
 * Write puts transport stream packets into a ring buffer, and a transmit thread sends them as
 * datagrams, plain or with an RTP header, paced by the reference clock. SetTxControl moves between
 * state 1, idle, state 2, which accepts data without sending, and state 3, in which the thread
 * runs. Write advances m_Write and TransmitLoop advances m_Read, while m_FlagMutex guards the
 * flags. State 3 needs a rate and IP parameters; the parameters and the FIFO size can change only
 * in state 1.
 */
#include "Channels/NicOutpChannel.h"

#include "Channels/AttachedValue.h"

#include "Hal/NicHal.h"

#include <chrono>
#include <cstring>

namespace {

constexpr int PacketSize = 188;
constexpr int RtpHeader = 12;
constexpr int SendTimeoutMs = 500;

} // namespace

NicOutpChannel::~NicOutpChannel()
{
    StopThread();
}

NURVO_RESULT NicOutpChannel::InitOutpChannel(IDevice* device)
{
    if (m_Attached)
        return NURVO_E_ATTACHED;
    NURVO_RESULT result = OutpChannel::InitOutpChannel(device);
    if (result >= 4096)
        return result;
    m_pNic = dynamic_cast<INicHal*>(m_pHal);
    if (m_pNic == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    m_TxControl = 1;
    m_TsRate = 0;
    m_ParsSet = false;
    m_FifoSize = FifoSizeTyp;
    m_Status = m_Latched = 0;
    m_Attached = true;
    return NURVO_OK;
}

void NicOutpChannel::RaiseFlag(int flag)
{
    std::lock_guard<std::mutex> guard(m_FlagMutex);
    m_Status |= flag;
    m_Latched |= flag;
}

void NicOutpChannel::ClearCurrent(int flag)
{
    std::lock_guard<std::mutex> guard(m_FlagMutex);
    m_Status &= ~flag;
}

NURVO_RESULT NicOutpChannel::ClearFlags(int mask)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    std::lock_guard<std::mutex> guard(m_FlagMutex);
    // Clears latched bits alone; the current ones follow what TransmitLoop last saw.
    m_Latched &= ~(mask & (Underflow | SyncError | TxError));
    return NURVO_OK;
}

NURVO_RESULT NicOutpChannel::GetFlags(int& status, int& latched)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    std::lock_guard<std::mutex> guard(m_FlagMutex);
    status = m_Status;
    latched = m_Latched;
    return NURVO_OK;
}

NURVO_RESULT NicOutpChannel::GetFifoLoad(int& load)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    if (m_TxControl == 1 || m_Fifo.empty())
    {
        load = 0;
        return NURVO_OK;
    }
    // Equal positions mean empty. After a wrap, size 1000 with read 900 and write 100 gives 1000 -
    // 900 + 100 = 200.
    const size_t read = m_Read.load(), write = m_Write.load();
    load = static_cast<int>(write >= read ? write - read : m_Fifo.size() - read + write);
    return NURVO_OK;
}

NURVO_RESULT NicOutpChannel::GetFifoSize(int& size)
{
    return AttachedValue(CheckAttached(), size, m_FifoSize);
}

NURVO_RESULT NicOutpChannel::GetFifoSizeMax(int& size)
{
    return AttachedValue(CheckAttached(), size, FifoSizeMax);
}

NURVO_RESULT NicOutpChannel::GetFifoSizeTyp(int& size)
{
    return AttachedValue(CheckAttached(), size, FifoSizeTyp);
}

NURVO_RESULT NicOutpChannel::SetFifoSize(int size)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    // The ring is allocated on the way from state 1 to 2, and from then on m_FifoSize has to match
    // its size.
    if (m_TxControl != 1)
        return NURVO_E_NOT_IDLE;
    if (size <= 0 || size > FifoSizeMax)
        return NURVO_E_INVALID_SIZE;
    m_FifoSize = size;
    return NURVO_OK;
}

NURVO_RESULT NicOutpChannel::GetTsRate(int& rate)
{
    return AttachedValue(CheckAttached(), rate, m_TsRate);
}

NURVO_RESULT NicOutpChannel::SetTsRate(int rate)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    // The cast turns negative rates into huge values, which are refused as well. Zero passes here,
    // but SetTxControl does not start sending with it.
    if (static_cast<unsigned int>(rate) > 1000000000u)
        return NURVO_E_INVALID_RATE;
    // A running thread keeps its old rate, as TransmitLoop derives its timing once at the start.
    m_TsRate = rate;
    return NURVO_OK;
}

NURVO_RESULT NicOutpChannel::GetTxControl(int& control)
{
    return AttachedValue(CheckAttached(), control, m_TxControl);
}

NURVO_RESULT NicOutpChannel::GetTxMode(int& mode, int& stuffing)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    mode = 17;
    stuffing = 0;
    return NURVO_OK;
}

NURVO_RESULT NicOutpChannel::SetTxMode(int mode, int)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    if (m_TxControl != 1)
        return NURVO_E_NOT_IDLE;
    return mode == 17 ? NURVO_OK : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT NicOutpChannel::Reset(int)
{
    // The thread has ended when this succeeds, so it cannot raise flags again after they are
    // cleared.
    NURVO_RESULT result = SetTxControl(1);
    if (result >= 4096)
        return result;
    std::lock_guard<std::mutex> guard(m_FlagMutex);
    m_Status = m_Latched = 0;
    return NURVO_OK;
}

NURVO_RESULT NicOutpChannel::GetIpPars(KyIpPars2* pars)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    *pars = m_ParsSet ? m_Pars : KyIpPars2();
    return NURVO_OK;
}

NURVO_RESULT NicOutpChannel::SetIpPars(KyIpPars2* pars)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    if (m_TxControl != 1)
        return NURVO_E_NOT_IDLE;
    // Seven packets make 1316 bytes, which with headers fit the 1500 bytes of a usual Ethernet
    // frame; eight would already take 1504.
    if (pars->m_NumTpPerIp < 1 || pars->m_NumTpPerIp > 7 || pars->m_FecMode != 0)
        return NURVO_E_INVALID_ARG;
    if (pars->m_Mode != 0)
        return NURVO_E_INVALID_MODE;
    if (pars->m_Flags > 1)
        return NURVO_E_INVALID_FLAGS;
    result = m_pNic->NwTxIpParsSet(-1, pars);
    if (result >= 4096)
        return result;
    m_Pars = *pars;
    m_ParsSet = true;
    return NURVO_OK;
}

NURVO_RESULT NicOutpChannel::Write(char* buffer, int numBytes)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    if (m_TxControl == 1)
        return NURVO_E_IDLE;
    if (numBytes < 0 || (numBytes > 0 && buffer == nullptr))
        return NURVO_E_INVALID_ARG;
    int load = 0;
    GetFifoLoad(load);
    // Refuses instead of waiting. The 4 spare bytes keep a full ring from having equal positions
    // and looking empty: with size 1000 and load 600, up to 396 bytes fit.
    if (numBytes > m_FifoSize - load - 4)
        return NURVO_E_INTERNAL;
    const size_t size = m_Fifo.size();
    size_t write = m_Write.load();
    // Splits the data at the end of the ring: with size 1000 and position 900, 250 bytes go as 100
    // at the end and 150 at the start, and the position becomes 150.
    const size_t first = std::min(static_cast<size_t>(numBytes), size - write);
    std::memcpy(&m_Fifo[write], buffer, first);
    std::memcpy(&m_Fifo[0], buffer + first, static_cast<size_t>(numBytes) - first);
    write = (write + static_cast<size_t>(numBytes)) % size;
    // Stored after the copy, so that TransmitLoop does not send bytes that are not there yet.
    m_Write.store(write);
    return NURVO_OK;
}

NURVO_RESULT NicOutpChannel::SetTxControl(int control)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    if (control == m_TxControl)
        return NURVO_OK;
    if (m_TxControl == 1 && control == 3)
    {
        // State 2 sets up the ring. If the step to 3 then fails, the channel stays in state 2.
        result = SetTxControl(2);
        return result >= 4096 ? result : SetTxControl(3);
    }
    if (m_TxControl == 3 && control == 1)
    {
        result = SetTxControl(2);
        return result >= 4096 ? result : SetTxControl(1);
    }
    if (m_TxControl == 1 && control == 2)
    {
        try
        {
            // Swapping in a new vector leaves the old one and state 1 untouched if memory runs
            // out.
            if (m_Fifo.size() != static_cast<size_t>(m_FifoSize))
                std::vector<char>(static_cast<size_t>(m_FifoSize)).swap(m_Fifo);
        }
        catch (const std::bad_alloc&)
        {
            return NURVO_E_OUT_OF_MEM;
        }
        // Drops data left from an earlier run; going from 3 to 2 and back keeps it.
        m_Read.store(0);
        m_Write.store(0);
    }
    else if (m_TxControl == 2 && control == 3)
    {
        // Without a rate there is no datagram time to pace by.
        if (m_TsRate <= 0)
            return NURVO_E_NO_TSRATE;
        if (!m_ParsSet)
            return NURVO_E_NO_IPPARS;
        m_Stop = false;
        try
        {
            m_Thread = std::thread([this]() { TransmitLoop(); });
        }
        catch (const std::system_error&)
        {
            return NURVO_E_OUT_OF_MEM;
        }
    }
    else if (m_TxControl == 3 && control == 2)
        StopThread();
    m_TxControl = control;
    return NURVO_OK;
}

void NicOutpChannel::StopThread()
{
    m_Stop = true;
    if (m_Thread.joinable())
        m_Thread.join();
}

void NicOutpChannel::TransmitLoop()
{
    const int packets = m_Pars.m_NumTpPerIp;
    const bool rtp = m_Pars.m_Protocol == 1;
    const size_t payload = static_cast<size_t>(packets) * PacketSize;
    const double frequency = static_cast<double>(m_pDevice->RefClkFreqHz());
    const double duration = packets * 1504.0 / m_TsRate;
    // The RTP clock runs at 90 kHz: 7 packets of 1504 bits at 10528000 bit/s last 1 ms, so the
    // step is 90.
    const uint32_t timestampStep = static_cast<uint32_t>(packets * 1504ULL * 90000ULL / static_cast<unsigned>(m_TsRate));
    std::vector<char> datagram((rtp ? RtpHeader : 0) + payload);
    char* data = datagram.data() + (rtp ? RtpHeader : 0);
    // The 32-bit reference count: differences are taken modulo 2^32.
    int start = 0;
    m_pHal->GetRefClkCnt(start);
    double credit = 0;
    const size_t size = m_Fifo.size();
    while (!m_Stop)
    {
        int now = 0;
        m_pHal->GetRefClkCnt(now);
        const uint32_t elapsed = static_cast<uint32_t>(now) - static_cast<uint32_t>(start);
        const double available = static_cast<double>(elapsed) / frequency + credit;
        // Unused time is carried on in credit, so late wake-ups do not lower the average rate: at
        // 1 ms per datagram, 2.5 ms allow two at once and leave 0.5 ms.
        if (duration > available)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const size_t read = m_Read.load(), write = m_Write.load();
        const size_t load = write >= read ? write - read : size - read + write;
        if (load < payload)
        {
            RaiseFlag(Underflow);
            // Time goes on counting while data is short, and later datagrams follow without a
            // pause until it is used up. Moving start along keeps the 32-bit difference from
            // wrapping during a long wait.
            credit = available;
            start = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ClearCurrent(Underflow);
        credit = available - duration;
        start = now;
        const size_t first = std::min(payload, size - read);
        std::memcpy(data, &m_Fifo[read], first);
        std::memcpy(data + first, &m_Fifo[0], payload - first);
        // Frees the space after the copy; any earlier, Write could overwrite bytes still to be
        // sent.
        m_Read.store((read + payload) % size);
        // 0x47 is the transport stream sync byte. A payload that does not begin with it has
        // already left the ring and is dropped, without using up an RTP sequence number.
        if (data[0] != 0x47)
        {
            RaiseFlag(SyncError);
            continue;
        }
        ClearCurrent(SyncError);
        if (rtp)
        {
            // Version 2 without options and payload type 33, then sequence number and time stamp,
            // high byte first. The source identifier is zero.
            const char header[RtpHeader] = {static_cast<char>(0x80), 33,
                                            static_cast<char>(m_Sequence >> 8), static_cast<char>(m_Sequence),
                                            static_cast<char>(m_Timestamp >> 24), static_cast<char>(m_Timestamp >> 16),
                                            static_cast<char>(m_Timestamp >> 8), static_cast<char>(m_Timestamp),
                                            0, 0, 0, 0};
            std::memcpy(datagram.data(), header, RtpHeader);
            ++m_Sequence;
            m_Timestamp += timestampStep;
        }
        // A failed send is not repeated, and its payload is lost; the current flag drops with the
        // next send that works.
        if (m_pNic->Write(datagram.data(), static_cast<int>(datagram.size()), SendTimeoutMs) >= 4096)
            RaiseFlag(TxError);
        else
            ClearCurrent(TxError);
    }
}
