// The receive FIFO: lifecycle, the device's receive filter, the receive
// thread that walks the ring record by record.
#include "AvIp/AvFifoImpl.h"

#include "Proxies/KyAf.h"
#include "Xp/NwUtility.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace AvFifo {

namespace {

// Addresses lie in 16-byte fields; for IPv4 the first 4 bytes count and the rest is ignored.
bool SameAddress(const unsigned char* a, const unsigned char* b, bool ipv6)
{
    return std::memcmp(a, b, ipv6 ? 16 : 4) == 0;
}

// Converts the source filters for the multicast calls. Start and LeaveGroup both build the list
// from m_IpPars, so the group is left with the filters it was joined with. A negative port, such
// as -1, becomes 0.
std::vector<_KyIpSrcFlt> PlatformFilters(const IpPars& pars)
{
    std::vector<_KyIpSrcFlt> filters;
    for (const IpSrcFlt& filter : pars.SrcFlt)
    {
        _KyIpSrcFlt entry = {};
        std::memcpy(entry.m_Ip, filter.SrcIp, 16);
        entry.m_Port = static_cast<unsigned short>(filter.SrcPort < 0 ? 0 : filter.SrcPort);
        filters.push_back(entry);
    }
    return filters;
}

bool IsMulticast(const IpPars& pars)
{
    return pars.Protocol == 1 ? NwUtility::IsMulticastAddressV6(pars.Ip) : NwUtility::IsMulticastAddressV4(pars.Ip);
}

} // namespace

RxFifo::Impl::~Impl()
{
    Stop();
    if (m_Attached)
        Detach();
    // The queued frames' buffers go with the data interface's pool.
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_Queue.clear();
}

// Attaching again first drops the old attachment. If AttachCore throws halfway, Detach undoes what
// it had set up and the caller sees the same exception.
void RxFifo::Impl::Attach(KyDevice* device, int port, HwOrSwPipe choice)
{
    if (m_Attached)
        Detach();
    try
    {
        AttachCore(device, port, choice);
    }
    catch (const Exception&)
    {
        Detach();
        throw;
    }
}

void RxFifo::Impl::Detach()
{
    // Must come first: it ends the thread that uses the pipe and clears m_Started, on which
    // ClearFifo would throw.
    Stop();
    if (m_pData != nullptr)
        ClearFifo();
    ReleasePipe();
    DeleteAf();
}

void RxFifo::Impl::Configure(const std::function<RxDataInterface*()>& make)
{
    if (m_Started)
        throw Exception("Already started");
    // Queued frames belong to the pool of the old data interface and must go back before that
    // interface is replaced.
    if (m_pData != nullptr)
        ClearFifo();
    m_pData.reset(make());
    Adopt(*m_pData);
}

void RxFifo::Impl::SetIpPars(const IpPars& pars)
{
    if (!m_Attached)
        throw Exception("Not attached");
    // LeaveGroup reads m_IpPars again, so a change while running would make it leave a group other
    // than the one joined.
    if (m_Started)
        throw Exception("Already started");
    m_IpPars = pars;
    m_IpParsSet = true;
}

void RxFifo::Impl::SetMaxSize(int frames)
{
    StoreMaxSize(m_pData.get(), frames);
}

void RxFifo::Impl::SetDmaBufferSize(int bytes)
{
    StoreDmaBufferSize(m_pData.get(), bytes);
}

// Builds the receive path from the pipe upwards: ring, socket, filter, group membership, run mode,
// thread. It needs Configure and SetIpPars first. The pipe pair comes from the preference of the
// data interface and the choice made in ChoosePipes.
void RxFifo::Impl::Start()
{
    if (m_Started)
        throw Exception("Already started");
    if (m_pData == nullptr)
        throw Exception("Missing configuration");
    if (!m_IpParsSet)
        throw Exception("Missing IpPars");
    KyPalPipe_Nw::PipeType kind[2];
    m_pData->GetPreferredPipeType(kind[0], kind[1]);
    KyPalPipe_Nw::PipeType pair[2];
    ChoosePipes(kind, true, pair);
    try
    {
        AttachPipe(pair);
    }
    catch (const Exception&)
    {
        Detach();
        throw;
    }
    // Later failures leave the pipe attached; a later Start detaches.
    AllocateRing(m_pData->GetSharedBufSize());
    const bool ipv6 = m_IpPars.Protocol == 1;
    // Cleared so that an error number reported below stems from this call and not from an earlier
    // one.
    errno = 0;
    NURVO_RESULT result =
        NwUtility::PrepareInputChannel(ipv6, m_OwnMac, m_IpPars.VlanId, m_LocalIp, m_Mask, m_IpPars.Ip,
                                       static_cast<unsigned short>(m_IpPars.Port), m_pSocket, m_IfIndex);
    // Saved at once, before another call can overwrite errno.
    const int error = errno;
    if (result != NURVO_OK)
        ThrowHostFailure("preparing the input channel", "NwUtility::PrepareInputChannel", result, error);
    // Programmed before the group is joined, so the filter is in place when the stream arrives,
    // and a filter list that cannot be programmed throws before there is a membership to undo.
    ProgramIpFilter(true);
    if (IsMulticast(m_IpPars))
    {
        errno = 0;
        result = NwUtility::AddMultiCastMemberShip(ipv6, m_IfIndex, m_pSocket, m_LocalIp, m_IpPars.Ip,
                                                   PlatformFilters(m_IpPars));
        if (result != NURVO_OK)
            ThrowHostFailure("joining the stream's multicast group", "NwUtility::AddMultiCastMemberShip", result,
                             errno);
        // Set after success, so LeaveGroup does not drop a membership that was never gained.
        m_Joined = true;
    }
    m_pData->ClearStatistics();
    m_pPipe->SetOperationalMode(KY_OPMODE_RUN);
    // Must be set before the thread starts, whose loop would otherwise end at its first test.
    m_Started = true;
    m_Thread = std::thread(&RxFifo::Impl::RxDataThread, this);
}

void RxFifo::Impl::LeaveGroup()
{
    if (!m_Joined)
        return;
    NwUtility::DropMultiCastMemberShip(m_IpPars.Protocol == 1, m_IfIndex, m_pSocket, m_LocalIp, m_IpPars.Ip,
                                       PlatformFilters(m_IpPars));
    m_Joined = false;
}

// Takes the path down in the order its parts depend on each other. The thread is joined before the
// pipe goes, leaving the group needs the socket, and the filter can be cleared only while the pipe
// is attached. The join may last until the thread's current event wait ends. It also works without
// a Start, as the destructor and Detach rely on.
void RxFifo::Impl::Stop()
{
    {
        // Under the queue's lock: a Read that is about to wait sees it.
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_Started = false;
    }
    m_Queued.notify_all();
    if (m_Thread.joinable())
        m_Thread.join();
    LeaveGroup();
    if (m_pPipe != nullptr && m_pPipe->IsAttached())
        ProgramIpFilter(false);
    ReleasePipe();
    delete m_pSocket;
    m_pSocket = nullptr;
}

// Turns the filter off with null addresses and ports, or programs it from m_IpPars. The pipe takes
// one source address with up to three source ports, so all source filters must share the address
// of the first. Two filters on one address with ports 5000 and 5002 fill slots 0 and 1 and leave
// slot 2 null.
void RxFifo::Impl::ProgramIpFilter(bool on)
{
    if (!on)
    {
        m_pPipe->SetIpFilter(nullptr, nullptr, nullptr, nullptr, false, false, false, 0, 0);
        return;
    }
    const bool ipv6 = m_IpPars.Protocol == 1;
    const std::vector<IpSrcFlt>& filters = m_IpPars.SrcFlt;
    if (filters.size() > 3)
        throw Exception("Too much source filters. Max = 3.");
    for (const IpSrcFlt& filter : filters)
        if (!SameAddress(filter.SrcIp, filters[0].SrcIp, ipv6))
            throw Exception("Different source IP addresses");
    // srcPorts points into srcPortValues, so both must live until SetIpFilter returns. A port of
    // -1 leaves its slot null.
    unsigned short srcPortValues[3] = {};
    const unsigned short* srcPorts[3] = {};
    for (size_t i = 0; i < filters.size(); ++i)
        if (filters[i].SrcPort != -1)
        {
            srcPortValues[i] = static_cast<unsigned short>(filters[i].SrcPort);
            srcPorts[i] = &srcPortValues[i];
        }
    const unsigned short dstPort = static_cast<unsigned short>(m_IpPars.Port);
    const unsigned short* dstPorts[3] = {&dstPort, nullptr, nullptr};
    const NURVO_RESULT result =
        m_pPipe->SetIpFilter(filters.empty() ? nullptr : filters[0].SrcIp, m_IpPars.Ip, srcPorts, dstPorts, true,
                             ipv6, ipv6, m_IpPars.VlanId, 0);
    if (result != NURVO_OK)
        throw Exception("Error programming IP filter");
}

int RxFifo::Impl::GetFifoLoad()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return static_cast<int>(m_Queue.size());
}

// Refused while running. The buffers go back to the pool before the queue is emptied, since the
// queue entries are what still refers to them.
void RxFifo::Impl::ClearFifo()
{
    if (m_Started)
        throw Exception("Already started");
    if (m_pData == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        for (const Frame& frame : m_Queue)
            m_pData->ReturnToMemPool(frame);
        m_Queue.clear();
    }
    m_pData->ClearFifo();
}

// Hands out the oldest frame; the caller gives its buffer back through ReturnToMemPool. A timeout
// of -1 waits without limit, while 0 and other negative values give a deadline of now. The
// deadline is fixed once, so wakeups that bring no frame do not extend the wait.
Frame RxFifo::Impl::Read(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    for (;;)
    {
        // Tested before the queue: after Stop a waiting reader wakes and gets this exception, even
        // if frames are still queued.
        if (!m_Started)
            throw Exception("Not started");
        if (!m_Queue.empty())
        {
            const Frame frame = m_Queue.front();
            m_Queue.pop_front();
            return frame;
        }
        if (timeoutMs == -1)
            m_Queued.wait(lock);
        else if (m_Queued.wait_until(lock, deadline) == std::cv_status::timeout && m_Queue.empty() && m_Started)
            throw Exception("Timeout");
    }
}

void RxFifo::Impl::ReturnToMemPool(const Frame& frame)
{
    if (m_pData == nullptr)
        throw Exception("Missing configuration");
    m_pData->ReturnToMemPool(frame);
}

// Runs on the receive thread. An exception leaving that thread would end the program, so a record
// that ParseData rejects is dropped here and the walk goes on.
void RxFifo::Impl::ProcessDmaBuf(const unsigned char* record, int length)
{
    try
    {
        const Frame frame = m_pData->ParseData(record, length);
        // Null data means that the record completed no frame.
        if (frame.Data != nullptr)
        {
            {
                std::lock_guard<std::mutex> lock(m_QueueMutex);
                m_Queue.push_back(frame);
            }
            m_Queued.notify_one();
        }
    }
    catch (const Exception&)
    {
        // The counters of the kind record the cause.
    }
}

void RxFifo::Impl::RxDataThread()
{
    std::vector<unsigned char> scratch(RxScratchSize);
    IXpTrigEvtDriver* event = Xp::Instance()->NewTrigEvtDriver();
    if (event != nullptr && event->Init(m_PipeType == KyPalPipe_Nw::PIPE_RX_1 ? 2 : 1) == NURVO_OK)
        m_pPipe->RegisterEvent(event, 1);
    const unsigned char* base = m_pPipe->GetSharedBufPtr();
    const auto process = [this](const unsigned char* record, int length) { ProcessDmaBuf(record, length); };
    while (m_Started)
    {
        int available = 0;
        int contiguous = 0;
        const unsigned char* at = m_pPipe->GetRxReadPointer(available, contiguous);
        // The walk hands each record to ProcessDmaBuf and reports either a loss of step or the
        // number of bytes that may be released to the device.
        const RxRingWalk walk = WalkRxRing(base, m_RingSize, at, available, scratch.data(), process);
        if (walk.m_Resync)
        {
            // Out of step with the device: on from where it writes now.
            unsigned device = 0;
            if (m_pPipe->GetWriteOffset(device) == NURVO_OK)
                m_pPipe->SetReadOffset(device);
            m_pData->CountResync();
        }
        else if (walk.m_Committed != 0)
            m_pPipe->Seek(walk.m_Committed);
        // The card raises the event once for all that it stores until the
        // walk has read where it writes to; a resynchronisation read it too.
        if (event != nullptr)
            event->WaitTimeout(1000);
    }
    if (event != nullptr)
    {
        // The pipe must let go of the event before it is closed and deleted.
        m_pPipe->DeregisterEvent(event);
        event->Close();
        delete event;
    }
}

//-----------------------------------------------------------------------------
// The public facade

RxFifo::RxFifo() : m_pImpl(new Impl) {}
RxFifo::~RxFifo()
{
    // The Impl destructor stops the thread and detaches.
    delete m_pImpl;
}
void RxFifo::Attach(KyDevice* device, int port, HwOrSwPipe pipe)
{
    // Callers count ports from 1, Impl from 0: port 1 becomes 0.
    m_pImpl->Attach(device, port - 1, pipe);
}
void RxFifo::Detach()
{
    m_pImpl->Detach();
}
void RxFifo::SetIpPars(const IpPars& pars)
{
    m_pImpl->SetIpPars(pars);
}
void RxFifo::Start()
{
    m_pImpl->Start();
}
void RxFifo::Stop()
{
    m_pImpl->Stop();
}
bool RxFifo::UsesHwPipe()
{
    return m_pImpl->UsesHwPipe();
}
int RxFifo::GetMaxSize()
{
    return m_pImpl->GetMaxSize();
}
void RxFifo::SetMaxSize(int frames)
{
    m_pImpl->SetMaxSize(frames);
}
int RxFifo::GetDmaBufferSize()
{
    return m_pImpl->GetDmaBufferSize();
}
void RxFifo::SetDmaBufferSize(int bytes)
{
    m_pImpl->SetDmaBufferSize(bytes);
}
int RxFifo::GetFifoLoad()
{
    return m_pImpl->GetFifoLoad();
}
RxStatistics RxFifo::GetStatistics()
{
    return m_pImpl->GetStatistics();
}
void RxFifo::ClearFifo()
{
    m_pImpl->ClearFifo();
}
Frame RxFifo::Read(int timeoutMs)
{
    return m_pImpl->Read(timeoutMs);
}
void RxFifo::ReturnToMemPool(const Frame& frame)
{
    m_pImpl->ReturnToMemPool(frame);
}

} // namespace AvFifo
