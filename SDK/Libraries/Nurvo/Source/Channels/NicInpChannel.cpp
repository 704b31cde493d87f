/*
 * A receive thread takes datagrams from the network card, converts their packets and queues them
 * for Read. Buffers circulate: the thread takes one from m_Free, fills it and puts it into
 * m_Received, and Read hands it back once it is used up. m_Mutex guards both lists and
 * m_HeadConsumed, while load, flags and rate are atomics that can be read without it.
 * InitInpChannel comes first, then SetIpPars, then SetRxControl(1); mode and IP parameters can
 * change only while idle.
 */
#include "Channels/NicInpChannel.h"

#include "Channels/AttachedValue.h"

#include "Hal/NicHal.h"
#include "Xp/NwUtility.h"

#include <chrono>
#include <cstring>

namespace {

constexpr int Overflow = 0x2;
// Bounds the wait for a datagram, so that on a silent network ReceiveLoop soon sees m_Stop and the
// join in StopThread ends.
constexpr int ReadTimeoutMs = 100;
constexpr size_t MaxSamples = 10;
constexpr int TimeStampBit = 0x1000000;

void Pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

NicInpChannel::~NicInpChannel()
{
    StopThread();
}

NURVO_RESULT NicInpChannel::InitInpChannel(IDevice* device, bool exclusive)
{
    if (m_Attached)
        return NURVO_E_ATTACHED;
    if (!exclusive)
        return NURVO_E_EXCL_MANDATORY;
    NURVO_RESULT result = InpChannel::InitInpChannel(device, exclusive);
    if (result >= 4096)
        return result;
    m_pNic = dynamic_cast<INicHal*>(m_pHal);
    if (m_pNic == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    try
    {
        // The 2827 buffers of 1484 bytes hold 4195268 bytes, just above MaxFifoSize. m_Free and
        // m_Received point into this vector, so it must not be resized once they are filled.
        m_Buffers.assign(NumBuffers, Buffer());
        m_Free.clear();
        m_Free.reserve(NumBuffers);
        for (Buffer& buffer : m_Buffers)
            m_Free.push_back(&buffer);
    }
    catch (const std::bad_alloc&)
    {
        return NURVO_E_OUT_OF_MEM;
    }
    m_Received.clear();
    m_HeadConsumed = 0;
    m_Load = 0;
    m_Rate = 0;
    m_RxControl = 0;
    m_RxMode = 19;
    m_ParsSet = false;
    m_Protocol = 2;
    m_Attached = true;
    return NURVO_OK;
}

// Tries RTP first and falls back to plain UDP, which needs a length that is a multiple of 188 or
// 204. A raw packet with the sync byte 0x47 cannot pass as RTP, since its top two bits are 01 and
// not 10.
int NicInpChannel::DeduceProtocol(const uint8_t* data, int length, int& payloadOffset)
{
    auto whole = [](int n) { return n > 0 && (n % 188 == 0 || n % 204 == 0); };
    if (length >= 12 && (data[0] & 0xC0) == 0x80 && (data[1] & 0x7F) == 33)
    {
        // The low four bits count CSRC entries of 4 bytes each: two of them make a header of 12 +
        // 8 = 20 bytes.
        int header = 12 + 4 * (data[0] & 0x0F);
        bool fits = header <= length;
        if (fits && (data[0] & 0x10) != 0)
        {
            // The first 4 bytes of the extension must lie within the datagram before its length is
            // read. That length counts 32-bit words, so an extension of one word after 12 bytes
            // gives 12 + 4 + 4 = 20.
            fits = header + 4 <= length;
            if (fits)
                header += 4 + 4 * ((data[header + 2] << 8) | data[header + 3]);
            fits = fits && header <= length;
        }
        if (fits && whole(length - header))
        {
            payloadOffset = header;
            return 1;
        }
    }
    if (whole(length))
    {
        payloadOffset = 0;
        return 0;
    }
    return -1;
}

bool NicInpChannel::ParseDatagram(const uint8_t* data, int length, Datagram& datagram)
{
    int offset = 0;
    const int protocol = DeduceProtocol(data, length, offset);
    const int payload = length - offset;
    if (protocol < 0 || payload <= 0)
        return false;
    datagram.m_Protocol = protocol;
    datagram.m_Offset = offset;
    // The least common multiple of both sizes is 9588, more than BufferData, so the choice is
    // clear: 1316 bytes are 7 packets of 188, 1428 bytes are 7 of 204.
    datagram.m_PacketSize = payload % 188 == 0 ? 188 : 204;
    datagram.m_Packets = payload / datagram.m_PacketSize;
    return true;
}

size_t NicInpChannel::StorePackets(const uint8_t* data, const Datagram& datagram, int rxMode, uint32_t stamp,
                                   uint16_t& packetCounter, char* to)
{
    const int packetSize = datagram.m_PacketSize;
    const int mode = rxMode & 0x1F;
    const bool stamped = (rxMode & TimeStampBit) != 0;
    size_t out = 0;
    for (int p = 0; p < datagram.m_Packets; ++p)
    {
        const uint8_t* packet = data + datagram.m_Offset + p * packetSize;
        // Mode 17 cuts to 188 bytes, 18 pads to 204, 25 adds a 4-byte trailer to that, and the
        // others keep the incoming size. In the largest form exactly 7 packets fit: 7 * (4 + 208)
        // = 1484.
        const size_t need = (stamped ? 4 : 0) + (mode == 17 ? 188 : mode == 25 ? 208 : mode == 18 ? 204 : packetSize);
        if (out + need > BufferData)
            break;
        if (stamped)
        {
            std::memcpy(to + out, &stamp, 4);
            out += 4;
        }
        if (mode == 17)
        {
            std::memcpy(to + out, packet, 188);
            out += 188;
        }
        else if (mode == 18 || mode == 25)
        {
            std::memcpy(to + out, packet, packetSize);
            // Buffers are reused, so without the zeros the last 16 bytes would carry old data to
            // the reader.
            if (packetSize == 188)
                std::memset(to + out + 188, 0, 16);
            out += 204;
            if (mode == 25)
            {
                // The second byte is the incoming packet size, 0xBC being 188 and 0xCC 204. The
                // counter follows low byte first, grows by one per stored packet and wraps after
                // 65535.
                const uint8_t trailer[4] = {0x58, static_cast<uint8_t>(packetSize == 188 ? 0xBC : 0xCC),
                                            static_cast<uint8_t>(packetCounter),
                                            static_cast<uint8_t>(packetCounter >> 8)};
                std::memcpy(to + out, trailer, 4);
                out += 4;
                ++packetCounter;
            }
        }
        else
        {
            std::memcpy(to + out, packet, static_cast<size_t>(packetSize));
            out += static_cast<size_t>(packetSize);
        }
    }
    return out;
}

NURVO_RESULT NicInpChannel::SetRxMode(int mode)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    // ReceiveLoop reads m_RxMode for each datagram without a lock, so the mode may change only
    // while no thread runs.
    if (m_RxControl != 0)
        return NURVO_E_NOT_IDLE;
    const int packetMode = mode & 0x1F;
    if ((mode & ~(0x1F | TimeStampBit)) != 0 ||
        (packetMode != 17 && packetMode != 18 && packetMode != 19 && packetMode != 20 && packetMode != 25))
        return NURVO_E_NOT_SUPPORTED;
    m_RxMode = mode;
    return NURVO_OK;
}

NURVO_RESULT NicInpChannel::GetRxMode(int& mode)
{
    return AttachedValue(CheckAttached(), mode, m_RxMode);
}

NURVO_RESULT NicInpChannel::GetRxControl(int& control)
{
    return AttachedValue(CheckAttached(), control, m_RxControl);
}

NURVO_RESULT NicInpChannel::SetRxControl(int control)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    if (control == m_RxControl)
        return NURVO_OK;
    if (!m_ParsSet)
        return NURVO_E_NO_IPPARS;
    if (m_RxControl == 0 && control == 1)
    {
        // An earlier StopThread left this true, and the new loop would end at once. If the thread
        // cannot be created, m_RxControl stays 0.
        m_Stop = false;
        try
        {
            m_Thread = std::thread([this]() { ReceiveLoop(); });
        }
        catch (const std::system_error&)
        {
            return NURVO_E_OUT_OF_MEM;
        }
    }
    else if (m_RxControl == 1 && control == 0)
        StopThread();
    else
        return NURVO_OK;
    m_RxControl = control;
    return NURVO_OK;
}

// Does no harm when no thread runs. The caller must not hold m_Mutex, because the loop may need it
// before it can end.
void NicInpChannel::StopThread()
{
    m_Stop = true;
    if (m_Thread.joinable())
        m_Thread.join();
}

NURVO_RESULT NicInpChannel::SetIpPars(KyIpPars2* pars)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    if (m_RxControl != 0)
        return NURVO_E_NOT_IDLE;
    if (pars->m_FecMode != 0)
        return NURVO_E_INVALID_ARG;
    if (pars->m_Mode != 0)
        return NURVO_E_INVALID_MODE;
    if (pars->m_Flags > 1)
        return NURVO_E_INVALID_FLAGS;
    if ((pars->m_Flags & 1) != 0 && !NwUtility::IpV6Supported())
        return NURVO_E_IPV6_NOT_SUPPORTED;
    // Leaves the old group while m_Pars still holds its address. m_ParsSet then stays false until
    // the new parameters are in place, so after a failure SetRxControl refuses to start.
    if (m_ParsSet)
        m_pNic->DropMultiCastMemberShip(&m_Pars);
    m_ParsSet = false;
    result = m_pHal->NwRxIpParsSet(-1, pars);
    if (result >= 4096)
        return result;
    const bool ipv6 = (pars->m_Flags & 1) != 0;
    if (ipv6 ? NwUtility::IsMulticastAddressV6(pars->m_Ip) : NwUtility::IsMulticastAddressV4(pars->m_Ip))
    {
        result = m_pNic->AddMultiCastMemberShip(pars);
        if (result >= 4096)
            return result;
    }
    m_Pars = *pars;
    m_ParsSet = true;
    return NURVO_OK;
}

NURVO_RESULT NicInpChannel::GetIpPars(KyIpPars2* pars)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    *pars = m_ParsSet ? m_Pars : KyIpPars2();
    return NURVO_OK;
}

NURVO_RESULT NicInpChannel::CheckReadParameters(char* buffer, int numBytes)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    if (numBytes < 0 || numBytes % 4 != 0)
        return NURVO_E_INVALID_SIZE;
    if (numBytes > 0 && (reinterpret_cast<uintptr_t>(buffer) & 3) != 0)
        return NURVO_E_INVALID_BUF;
    return NURVO_OK;
}

NURVO_RESULT NicInpChannel::GetFifoLoad(int& load)
{
    return AttachedValue(CheckAttached(), load, m_Load);
}

NURVO_RESULT NicInpChannel::GetMaxFifoSize(int& size)
{
    return AttachedValue(CheckAttached(), size, MaxFifoSize);
}

NURVO_RESULT NicInpChannel::GetFlags(int& status, int& latched)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    status = m_Status;
    latched = m_Latched;
    return NURVO_OK;
}

NURVO_RESULT NicInpChannel::ClearFlags(int mask)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    if ((mask & Overflow) != 0)
    {
        m_Status &= ~Overflow;
        m_Latched &= ~Overflow;
    }
    return NURVO_OK;
}

NURVO_RESULT NicInpChannel::GetStatus(int& packetSize, int& unused1, int& rateOk, int& unused2, int& rateHigh,
                                      int& unused3)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    // The code is 2 for packets of 188 bytes and 3 for 204; it is 0 until ReceiveLoop has accepted
    // a datagram.
    packetSize = m_SizeCode;
    rateOk = m_RatePresent ? 1 : 0;
    rateHigh = m_Rate > 9999 ? 1 : 0;
    unused1 = unused2 = unused3 = -1;
    return NURVO_OK;
}

NURVO_RESULT NicInpChannel::GetTsRateBps(int& rate)
{
    return AttachedValue(CheckAttached(), rate, m_Rate);
}

NURVO_RESULT NicInpChannel::Reset(int)
{
    // The thread has to end first, or it could queue buffers and raise flags while the state is
    // being cleared.
    NURVO_RESULT result = SetRxControl(0);
    if (result >= 4096 && result != NURVO_E_NO_IPPARS)
        return result;
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (Buffer* buffer : m_Received)
        m_Free.push_back(buffer);
    m_Received.clear();
    m_HeadConsumed = 0;
    m_Load = 0;
    m_Status = 0;
    m_Latched = 0;
    return NURVO_OK;
}

NURVO_RESULT NicInpChannel::Read(char* buffer, int numBytes)
{
    NURVO_RESULT result = CheckAttached();
    if (result >= 4096)
        return result;
    if (numBytes < 0 || (numBytes > 0 && buffer == nullptr))
        return NURVO_E_INVALID_ARG;
    if (numBytes > MaxFifoSize - 256)
        return NURVO_E_BUF_TOO_LARGE;
    // Nothing more arrives once receiving stopped: no endless wait then.
    while (m_Load < numBytes)
    {
        if (m_RxControl != 1)
            return NURVO_E_IDLE;
        Pause(5);
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    size_t done = 0;
    const size_t wanted = static_cast<size_t>(numBytes);
    while (done < wanted && !m_Received.empty())
    {
        Buffer* head = m_Received.front();
        // m_HeadConsumed marks how far the oldest buffer was read. With 1316 bytes per buffer, a
        // Read of 1000 leaves 316; the next Read of 1316 takes these, frees the buffer and takes
        // 1000 from the following one.
        const size_t left = head->m_Length - m_HeadConsumed;
        const size_t take = std::min(left, wanted - done);
        std::memcpy(buffer + done, head->m_Data + m_HeadConsumed, take);
        done += take;
        m_Load -= static_cast<int>(take);
        if (take == left)
        {
            m_Received.pop_front();
            m_Free.push_back(head);
            m_HeadConsumed = 0;
        }
        else
            m_HeadConsumed += take;
    }
    return NURVO_OK;
}

// Appends a filled buffer; an RTP buffer moves back past newer neighbours,
// but not before the one partly read.
void NicInpChannel::Queue(Buffer* buffer)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    auto at = m_Received.end();
    if (buffer->m_Protocol == 1)
    {
        const auto stop = m_Received.begin() + (m_HeadConsumed != 0 ? 1 : 0);
        // The 16-bit difference tells old from new across the wrap: 5 after 7 gives 65534 and
        // moves back, 2 after 65535 gives 3 and stays. A duplicate gives 0 and is queued behind
        // its twin.
        while (at != stop &&
               static_cast<uint16_t>(buffer->m_Sequence - (*(at - 1))->m_Sequence) > 32766)
            --at;
    }
    m_Received.insert(at, buffer);
    m_Load += static_cast<int>(buffer->m_Length);
}

// Runs on each pass of ReceiveLoop, even after a timeout, so that on a silent input the old
// samples drop out, the total falls to zero and m_RatePresent becomes false.
void NicInpChannel::SampleRate(uint32_t now)
{
    const uint32_t ticksPerMs = m_pDevice->RefClkFreqHz() / 1000;
    if (ticksPerMs == 0 || (now - m_SampleStart) / ticksPerMs < 100)
        return;
    m_Samples.push_back(Sample{m_SampleStart, now, m_SampleBytes});
    if (m_Samples.size() > MaxSamples)
        m_Samples.pop_front();
    m_SampleStart = now;
    m_SampleBytes = 0;
    uint64_t total = 0;
    for (const Sample& sample : m_Samples)
        total += sample.m_Bytes;
    m_RatePresent = total > 0;
    if (m_Samples.size() < 2)
        return;
    // Each sample begins where the one before ended, so the oldest start to now covers them all:
    // 1250000 bytes in 1000 ms give 10000000 bit/s.
    const uint32_t ms = (now - m_Samples.front().m_Start) / ticksPerMs;
    if (ms == 0)
        return;
    double rate = static_cast<double>(total) * 8 * 1000 / ms;
    // The counted bytes include all 204 of each packet; the factor reduces the rate to their
    // 188-byte part, except in mode 20.
    if (m_Rate204 && (m_RxMode & 0x1F) != 20)
        rate *= 188.0 / 204.0;
    m_Rate = static_cast<int>(rate);
}

void NicInpChannel::ReceiveLoop()
{
    int start = 0;
    m_pHal->GetRefClkCnt(start);
    m_SampleStart = static_cast<uint32_t>(start);
    m_SampleBytes = 0;
    m_Samples.clear();
    m_RatePresent = false;
    uint8_t datagram[BufferData];
    while (!m_Stop)
    {
        int count = 0;
        m_pHal->GetRefClkCnt(count);
        const uint32_t now = static_cast<uint32_t>(count);
        SampleRate(now);
        Buffer* buffer = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            if (!m_Free.empty())
            {
                buffer = m_Free.back();
                m_Free.pop_back();
            }
        }
        if (buffer == nullptr)
        {
            // Nothing is read from the card until Read or Reset frees a buffer. The status bit
            // drops on the next pass that finds one, while the latched bit waits for ClearFlags or
            // Reset.
            m_Status |= Overflow;
            m_Latched |= Overflow;
            Pause(1);
            continue;
        }
        m_Status &= ~Overflow;
        // A pass that does not queue its buffer must hand it back, or the number of usable buffers
        // would shrink for good.
        auto giveBack = [this, buffer]() {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Free.push_back(buffer);
        };
        int received = 0;
        const NURVO_RESULT result =
            m_pNic->Read(reinterpret_cast<char*>(datagram), BufferData, received, ReadTimeoutMs);
        if (result >= 4096 || received <= 0)
        {
            giveBack();
            if (result >= 4096 && result != NURVO_E_TIMEOUT)
                Pause(1);
            continue;
        }
        Datagram d;
        if (!ParseDatagram(datagram, received, d))
        {
            giveBack();
            continue;
        }
        const int protocol = d.m_Protocol;
        const int packetSize = d.m_PacketSize;
        const int packets = d.m_Packets;
        m_Protocol = protocol;
        m_SizeCode = packetSize == 188 ? 2 : 3;
        m_Rate204 = packetSize == 204;
        // With a rate, stamps advance at the stream's rate.
        uint32_t stamp = now;
        // Adds the datagram's duration in clock ticks to the last stamp: 7 packets are 10528 bits,
        // which at 10528000 bit/s last 1 ms. This keeps arrival jitter out of the stamps; until a
        // rate is known, the clock count itself is used.
        if (m_RatePresent && m_Rate > 0)
            stamp = m_LastStamp + static_cast<uint32_t>(static_cast<uint64_t>(packets) *
                                                        m_pDevice->RefClkFreqHz() * 1504 / static_cast<unsigned>(m_Rate));
        m_LastStamp = stamp;
        const size_t out = StorePackets(datagram, d, m_RxMode, stamp, m_PacketCounter, buffer->m_Data);
        buffer->m_Length = static_cast<uint32_t>(out);
        buffer->m_TimeStamp = stamp;
        buffer->m_Protocol = static_cast<uint32_t>(protocol);
        buffer->m_Sequence = protocol == 1 ? static_cast<uint32_t>((datagram[2] << 8) | datagram[3]) : m_UdpCounter++;
        Queue(buffer);
        // Counts packet bytes as received, without the RTP header, so that stamps, padding and
        // trailers added by the mode do not change the measured rate.
        m_SampleBytes += static_cast<uint64_t>(packets) * static_cast<uint64_t>(packetSize);
    }
}
