/*
 * Emulates the network function of a card: requests open pipes, register a ring in the caller's
 * memory for each and move its offsets, and a thread copies what transmit rings hold into a
 * receive ring. In each ring m_Host is the caller's offset and m_Device the emulation's; equal
 * offsets mean empty. m_Mutex guards the pipes for requests and thread alike. A pipe is opened,
 * given a ring, set to mode 2 and then fed by new offsets, and the thread starts and ends as
 * transmit pipes enter and leave mode 2.
 */
#include "EmuKyNetwork.h"

#include "EmuKyPcieCard.h"
#include "EmuStatus.h"
#include "Proxies/KyProxyDataPath.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

// Where the layouts leave an effect open: pipe kinds 3 and 4 receive, 5 and
// 6 transmit; a ring registers once per pipe, page-aligned, in whole
// granules; offsets must lie in the ring and be multiples of 4; a flush
// drops what lies between the offsets; closing a pipe unregisters its ring.

EmuKyNetwork::~EmuKyNetwork()
{
    // Without pipes StartOrStop joins the thread; a std::thread destroyed while joinable would end
    // the program.
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Pipes.clear();
    StartOrStop(lock);
}

bool EmuKyNetwork::Load(const EmuSection& section, std::string& error)
{
    // The last three bytes of the address default to the low ones of m_Uuid, 0x00123456 giving
    // 12:34:56; a mac entry replaces all six.
    m_Mac[3] = static_cast<uint8_t>(m_Uuid >> 16);
    m_Mac[4] = static_cast<uint8_t>(m_Uuid >> 8);
    m_Mac[5] = static_cast<uint8_t>(m_Uuid);
    std::string mac;
    if (!section.GetString("mac", mac, error) || !section.GetInt("link-speed", m_LinkSpeed, error) ||
        !section.GetInt("granularity", m_Granularity, error) || !section.GetInt("reserve", m_Reserve, error))
        return false;
    unsigned bytes[6];
    char end;
    // The final %c catches trailing text: a seventh match makes the count differ from 6, and the
    // entry is refused.
    if (!mac.empty() && std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                                    &bytes[4], &bytes[5], &end) != 6)
    {
        error = section.Where() + ": \"mac\" is six hexadecimal bytes with colons";
        return false;
    }
    if (!mac.empty())
        for (int i = 0; i < 6; ++i)
            m_Mac[i] = static_cast<uint8_t>(bytes[i]);
    // The bounds keep granularity times 4096, the divisor for a ring's size, above 0 and at most
    // 4194304.
    if (m_Granularity < 1 || m_Granularity > 1024 || m_Reserve < 0)
    {
        error = section.Where() + ": granularity lies in 1 to 1024, the reserve is not negative";
        return false;
    }
    return true;
}

void EmuKyNetwork::Reboot()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (const auto& pipe : m_Pipes)
        m_pCard->ClosePipe(pipe.first);
    m_Pipes.clear();
    StartOrStop(lock);
}

int EmuKyNetwork::Handle(EmuKyRequest& request)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (request.m_Code == KY_IOCTL_NW)
    {
        switch (request.m_Command)
        {
        case 4:
            request.m_Reply.assign(m_Mac, m_Mac + 6);
            return 0;
        case 11: request.Out<int32_t>(0, m_LinkSpeed); return 0;
        default: return EMU_ST_NOT_SUPPORTED;
        }
    }
    if (request.m_Code == KY_IOCTL_NW_PIPE && request.m_Command == 2)
    {
        const int32_t first = request.In<int32_t>(0);
        const int32_t second = request.In<int32_t>(4);
        const bool receive = first == 3 || first == 4;
        // The optional second kind (-1 for none) must have the direction of the first: 3 with 4
        // fits, 3 with 5 does not.
        const bool secondFits = second == -1 || (receive ? second == 3 || second == 4 : second == 5 || second == 6);
        if (first < 3 || first > 6 || !secondFits)
            return EMU_ST_INVALID_ARG;
        const int id = m_pCard->OpenPipe(this);
        Pipe& pipe = m_Pipes[id];
        pipe.m_Codes[0] = first;
        pipe.m_Codes[1] = second;
        pipe.m_Receive = receive;
        request.Out<uint32_t>(0, static_cast<uint32_t>(id));
        return 0;
    }
    auto it = m_Pipes.find(request.m_Uuid);
    if (it == m_Pipes.end())
        return EMU_ST_NOT_FOUND;
    if (request.m_Code == KY_IOCTL_NW_PIPE && request.m_Command == 3)
    {
        m_pCard->ClosePipe(it->first);
        m_Pipes.erase(it);
        StartOrStop(lock);
        return 0;
    }
    if (request.m_Code != KY_IOCTL_NW_PIPE_OP)
        return EMU_ST_INVALID_ARG;
    // The status is taken first because StartOrStop may drop the mutex while it joins the thread,
    // after which the pipe reference might be stale.
    const int status = PipeRequest(request, it->second);
    StartOrStop(lock);
    return status;
}

int EmuKyNetwork::PipeRequest(EmuKyRequest& request, Pipe& pipe)
{
    const int32_t value = request.In<int32_t>(0);
    switch (request.m_Command)
    {
    case 0:
    {
        const uint64_t address = request.In<uint64_t>(0);
        const int32_t size = request.In<int32_t>(8);
        if (pipe.m_pRing != nullptr)
            return EMU_ST_BUSY;
        if (address == 0 || address % 4096 != 0 || size <= 0 || size % (m_Granularity * 4096) != 0)
            return EMU_ST_INVALID_ARG;
        // The address is used directly as a pointer in this process. The ring stays the caller's
        // memory and must remain valid until it is unregistered or its pipe is closed.
        pipe.m_pRing = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
        pipe.m_Size = static_cast<uint32_t>(size);
        pipe.m_Host = 0;
        pipe.m_Device = 0;
        request.Out<int32_t>(0, 0);
        return 0;
    }
    case 2:
        pipe.m_pRing = nullptr;
        pipe.m_Size = 0;
        pipe.m_Mode = 0;
        return 0;
    case 3:
        request.Out<int32_t>(0, pipe.m_Receive ? 1 : 2);
        request.Out<int32_t>(4, m_Granularity);
        request.Out<int32_t>(8, m_Reserve);
        request.Out<int32_t>(12, pipe.m_Codes[0]);
        return 0;
    case 4:
        request.Out<int32_t>(0, pipe.m_Mode);
        request.Out<int32_t>(4, 0);
        request.Out<int32_t>(8, 0);
        return 0;
    case 5:
        if (pipe.m_Mode == 2)
            return EMU_ST_BUSY;
        pipe.m_Device = pipe.m_Host;
        return 0;
    case 6:
        if (value < 0 || value > 2)
            return EMU_ST_INVALID_ARG;
        // Loop divides by the ring size of pipes in mode 2, so that mode needs a ring; command 2
        // resets the mode for the same reason.
        if (value == 2 && pipe.m_pRing == nullptr)
            return EMU_ST_NOT_INITIALIZED;
        pipe.m_Mode = value;
        return 0;
    case 7:
    case 9:
        if (pipe.m_pRing == nullptr)
            return EMU_ST_NOT_INITIALIZED;
        // The cast turns a negative offset into one above any ring size, so one comparison covers
        // both ends. Command 7 is for receive pipes, 9 for transmit pipes.
        if (static_cast<uint32_t>(value) >= pipe.m_Size || value % 4 != 0 || pipe.m_Receive != (request.m_Command == 7))
            return EMU_ST_INVALID_ARG;
        pipe.m_Host = static_cast<uint32_t>(value);
        m_Wake.notify_all();
        return 0;
    case 8:
    case 10: request.Out<uint32_t>(0, pipe.m_Device); return 0;
    case 11:
    case 12:
        if (!request.Has(32))
            return EMU_ST_INVALID_ARG;
        if (request.m_Command == 11)
            pipe.m_Event.assign(request.m_In.begin(), request.m_In.end());
        else
            pipe.m_Event.clear();
        return 0;
    case 13:
        if (!request.Has(56))
            return EMU_ST_INVALID_ARG;
        pipe.m_Filter.assign(request.m_In.begin(), request.m_In.end());
        return 0;
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

void EmuKyNetwork::StartOrStop(std::unique_lock<std::mutex>& lock)
{
    bool running = false;
    for (const auto& pipe : m_Pipes)
        running = running || (pipe.second.m_Mode == 2 && !pipe.second.m_Receive);
    if (running && !m_Thread.joinable())
    {
        m_Stopping = false;
        m_Thread = std::thread(&EmuKyNetwork::Run, this);
    }
    else if (!running && m_Thread.joinable())
    {
        m_Stopping = true;
        m_Wake.notify_all();
        // Run needs the mutex to see m_Stopping and leave, so joining with it held would hang.
        lock.unlock();
        m_Thread.join();
        lock.lock();
    }
}

void EmuKyNetwork::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stopping)
    {
        Loop();
        // Gives the mutex up while waiting, so requests get in between passes. The timeout picks
        // up changes that notify nobody, such as a new mode.
        m_Wake.wait_for(lock, std::chrono::milliseconds(1));
    }
}

void EmuKyNetwork::Loop()
{
    // The first receive pipe in mode 2 gets the data of all senders. Without one the data is
    // dropped, and the senders' offsets still move on.
    Pipe* receiver = nullptr;
    for (auto& pipe : m_Pipes)
        if (pipe.second.m_Receive && pipe.second.m_Mode == 2 && receiver == nullptr)
            receiver = &pipe.second;
    for (auto& entry : m_Pipes)
    {
        Pipe& sender = entry.second;
        if (sender.m_Receive || sender.m_Mode != 2 || sender.m_pRing == nullptr)
            continue;
        // Modulo handles the wrap: size 4096, host 100 and device 4000 give 196 bytes, taken as 96
        // up to the ring's end and then 100 from its start.
        uint32_t avail = (sender.m_Size + sender.m_Host - sender.m_Device) % sender.m_Size;
        while (avail > 0)
        {
            uint32_t piece = std::min(avail, sender.m_Size - sender.m_Device);
            if (receiver != nullptr)
            {
                Pipe& to = *receiver;
                const uint32_t used = (to.m_Size + to.m_Device - to.m_Host) % to.m_Size;
                // Four bytes stay free, since a full ring would have equal offsets and look empty.
                // As offsets are multiples of 4, used is at most size - 4 and room cannot wrap
                // below 0.
                const uint32_t room = to.m_Size - 4 - used;
                piece = std::min({piece, room, to.m_Size - to.m_Device});
                // A full receiver leaves the rest in the sender's ring for a later pass.
                if (piece == 0)
                    break;
                std::memcpy(to.m_pRing + to.m_Device, sender.m_pRing + sender.m_Device, piece);
                to.m_Device = (to.m_Device + piece) % to.m_Size;
            }
            sender.m_Device = (sender.m_Device + piece) % sender.m_Size;
            avail -= piece;
        }
    }
}
