/*
 * Delivers device, network and global events to subscribed callbacks on the watchers' own threads.
 * Subscribe finds or makes the watcher for a device serial and event class, and a watcher's first
 * subscriber starts its thread, which waits for events and hands them to InformSubscribers.
 * Unsubscribe goes the same way back, and removing the last subscriber stops the thread. The
 * registry's lock guards the watcher list and the handles, a watcher's m_pMutex its subscribers,
 * and m_RunLock starting and stopping. A running thread is closed without the registry's lock,
 * since one of its callbacks may be waiting for it.
 */
#include "Events/KyEvents.h"

#include "Device/IDevice.h"
#include "NetDevice/ZepSvcClient.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxyDataPath.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <new>

namespace {

// Pause between a failed event wait and the next try. A wait that fails at once would otherwise
// spin the thread; 10 ms keeps it to about 100 tries a second.
constexpr int RetryPauseMs = 10;
// Administrative-status change of a watched IP port (value 1 port, value 2
// 1 for up).
constexpr int NetworkEventAdminStatus = 0x2000000;
// Event mask the global watcher asks of the network-device service.
constexpr int ServiceEventMask = 3;

// The capability index of IP ports.
int IpCapIndex()
{
    int index = -1;
    KyCapDefs::Instance()->GetCapIdx("IP", index);
    return index;
}

} // namespace

//-----------------------------------------------------------------------------
// KyEventWatcher

KyEventWatcher::KyEventWatcher() : m_pMutex(Xp::Instance()->NewMutex())
{
    for (std::atomic<std::thread::id>& id : m_ThreadIds)
        id.store(std::thread::id());
}

// Frees the subscribers that were never removed. The threads must have ended by now: derived
// classes close them in their own destructors, because here their overrides no longer apply and
// their sources are gone.
KyEventWatcher::~KyEventWatcher()
{
    for (KyEventSubscriber* subscriber : m_Subscribers)
        delete subscriber;
    m_Subscribers.clear();
    if (m_pMutex != nullptr)
    {
        if (m_MutexReady)
            m_pMutex->Close();
        delete m_pMutex;
    }
}

NURVO_RESULT KyEventWatcher::Init()
{
    if (m_pMutex == nullptr)
        return NURVO_E_OUT_OF_MEM;
    if (m_MutexReady)
        return NURVO_OK;
    const NURVO_RESULT result = m_pMutex->Init();
    if (!NurvoFailed(result))
        m_MutexReady = true;
    return result;
}

// Adds a callback and makes sure the watcher's thread runs. The subscriber stays null on every
// failure. On success the watcher owns the entry until RemoveSubscriber deletes it, and the
// callback may be called before this method returns.
NURVO_RESULT KyEventWatcher::AddSubscriber(int64_t serial, KyEventSubscriber*& subscriber,
                                           pKyEventCallback callback, int eventClass, int mask,
                                           void* opaque)
{
    subscriber = nullptr;
    if (!m_MutexReady)
        return NURVO_E_NOT_INITIALIZED;
    KyEventSubscriber* added =
        new (std::nothrow) KyEventSubscriber(eventClass, serial, callback, mask, opaque);
    if (added == nullptr)
        return NURVO_E_OUT_OF_MEM;

    // Announced first, so that a Stop on another thread keeps the watcher
    // running for it; Start runs without the subscriber lock, which the
    // watcher's thread may be waiting for.
    m_Pending++;
    if (!HasSubscribers())
    {
        const NURVO_RESULT result = Start();
        if (NurvoFailed(result))
        {
            m_Pending--;
            delete added;
            return result;
        }
    }
    NURVO_RESULT result = m_pMutex->Lock();
    if (NurvoFailed(result))
    {
        m_Pending--;
        delete added;
        return result;
    }
    m_Subscribers.push_back(added);
    // Counted before m_Pending drops, so that Wanted stays true throughout. In the other order
    // both counts could read 0 for a moment, and a Stop on another thread would close the thread
    // just started.
    m_NumSubscribers++;
    m_Pending--;
    m_pMutex->Unlock();
    subscriber = added;
    return NURVO_OK;
}

// Deletes a subscriber and stops the thread after the last one. On another thread it waits until a
// running round of callbacks is over, so after success the callback is no longer running; the
// caller must not hold a lock that the callback needs. From a callback it locks m_pMutex a second
// time on the same thread, which the mutex has to allow.
NURVO_RESULT KyEventWatcher::RemoveSubscriber(KyEventSubscriber* subscriber)
{
    if (!m_MutexReady)
        return NURVO_E_NOT_INITIALIZED;
    NURVO_RESULT result = m_pMutex->Lock();
    if (NurvoFailed(result))
        return result;
    // During a walk the list can hold null entries, so find may match a null subscriber; the check
    // below refuses it.
    auto it = std::find(m_Subscribers.begin(), m_Subscribers.end(), subscriber);
    if (subscriber == nullptr || it == m_Subscribers.end())
    {
        m_pMutex->Unlock();
        return NURVO_E_NOT_FOUND;
    }
    delete subscriber;
    // While callbacks are called the list is being walked: the entry is
    // dropped when the walk ends.
    if (m_Informing > 0)
        *it = nullptr;
    else
        m_Subscribers.erase(it);
    const bool empty = --m_NumSubscribers == 0;
    // Released before Stop, which may wait for the watcher's thread while that thread waits for
    // this lock in InformSubscribers.
    m_pMutex->Unlock();
    if (empty)
        Stop();
    return NURVO_OK;
}

// Calls, with the subscriber lock held, the callbacks whose mask shares a bit with the event.
// Event 4 reaches mask 6 (4 & 6 = 4) but not mask 3 (4 & 3 = 0), and mask 0 hears nothing. The
// arguments are one copy for the whole walk; just the context is set anew for each subscriber.
void KyEventWatcher::InformSubscribers(int event, KyEventArgs args)
{
    if (!m_MutexReady || NurvoFailed(m_pMutex->Lock()))
        return;
    // Changed under the lock, so a RemoveSubscriber that finds it above 0 runs inside a callback
    // on this same thread. As a depth it lets the outermost walk alone drop the null entries.
    m_Informing++;
    // Subscribers that a callback adds hear from the next event on.
    size_t count = m_Subscribers.size();
    // Counts steps instead of comparing with end(): with 2 entries and a third added by the first
    // callback, it still makes 2 steps. Appending to the list leaves the iterator valid.
    for (auto it = m_Subscribers.begin(); count > 0; ++it, count--)
    {
        KyEventSubscriber* subscriber = *it;
        if (subscriber == nullptr || (event & subscriber->m_EventMask) == 0
            || subscriber->m_pCallback == nullptr)
            continue;
        args.m_pContext = subscriber->m_pOpaque;
        // The callback may delete this subscriber, so it is not touched after the call.
        subscriber->m_pCallback(event, &args);
    }
    if (--m_Informing == 0)
        m_Subscribers.remove(nullptr);
    m_pMutex->Unlock();
}

bool KyEventWatcher::IsWatcherThread() const
{
    const std::thread::id self = std::this_thread::get_id();
    for (const std::atomic<std::thread::id>& id : m_ThreadIds)
        if (id.load() == self)
            return true;
    return false;
}

// Slot 0 is for a watcher's main thread, slot 1 for the global watcher's service thread. A thread
// enters before its first callback, or a Stop from that callback would try to close the thread it
// runs on.
void KyEventWatcher::EnterWatcherThread(int slot)
{
    m_ThreadIds[slot].store(std::this_thread::get_id());
}

void KyEventWatcher::LeaveWatcherThread(int slot)
{
    m_ThreadIds[slot].store(std::thread::id());
}

NURVO_RESULT KyEventWatcher::StartOnOwnThread()
{
    // A callback subscribes again after it ended the last subscription: the
    // thread it runs on goes on, unless a Stop is under way.
    std::unique_lock<std::mutex> lock(m_RunLock, std::try_to_lock);
    // Blocking here could deadlock, as the holder of m_RunLock may be closing this very thread.
    if (!lock.owns_lock())
        return NURVO_E_BUSY;
    // Takes back the stop set by the callback's own unsubscribe before the thread's loop looks at
    // the flag again.
    m_Stop = false;
    return NURVO_OK;
}

// Ends the threads if they are no longer wanted. Wanted is asked under m_RunLock, since a
// subscriber may have been announced after the caller saw the count reach 0.
NURVO_RESULT KyEventWatcher::Stop()
{
    if (IsWatcherThread())
    {
        // From a callback: the thread ends when the callback returns. A Stop
        // or Start under way on another thread decides instead.
        std::unique_lock<std::mutex> lock(m_RunLock, std::try_to_lock);
        if (lock.owns_lock() && !Wanted())
            m_Stop = true;
        return NURVO_OK;
    }
    std::lock_guard<std::mutex> lock(m_RunLock);
    if (!Wanted())
        CloseThreadsLocked();
    return NURVO_OK;
}

bool KyEventWatcher::Wanted() const
{
    return m_NumSubscribers.load() > 0 || m_Pending.load() > 0;
}

//-----------------------------------------------------------------------------
// KyDeviceEventWatcher

KyDeviceEventWatcher::KyDeviceEventWatcher() : m_pThread(Xp::Instance()->NewThread()) {}

// The thread ends first, as it uses the requests and the device, and the requests go before the
// device they were issued on.
KyDeviceEventWatcher::~KyDeviceEventWatcher()
{
    CloseThread();
    DeleteRequests();
    delete m_pThread;
    if (m_pDevice != nullptr)
        m_pDevice->Release();
}

// The watcher holds a clone of the device and releases it in its destructor. A repeated Init keeps
// the clone but makes the requests anew, so it must not be called while the thread runs.
NURVO_RESULT KyDeviceEventWatcher::Init(IDevice* device)
{
    if (device == nullptr)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = KyEventWatcher::Init();
    if (NurvoFailed(result))
        return result;
    if (m_pDevice == nullptr)
    {
        result = device->Clone(m_pDevice, false);
        if (NurvoFailed(result))
        {
            m_pDevice = nullptr;
            return result;
        }
    }
    return MakeRequests();
}

int64_t KyDeviceEventWatcher::Serial()
{
    return m_pDevice != nullptr ? m_pDevice->Serial() : -1;
}

NURVO_RESULT KyDeviceEventWatcher::MakeRequests()
{
    // Called before the lock is taken: DeleteRequests locks the same std::mutex, which a thread
    // may not lock twice.
    DeleteRequests();
    const int count = m_pDevice->NumSubDevices();
    std::lock_guard<std::mutex> lock(m_RequestLock);
    for (int i = 0; i < count; i++)
    {
        IXpAsyncIoCtl* request = Xp::Instance()->NewAsyncIoCtl();
        if (request == nullptr)
            return NURVO_E_OUT_OF_MEM;
        request->m_InstanceIdx = i;
        m_Requests.push_back(request);
    }
    m_RequestsUsed = false;
    return NURVO_OK;
}

void KyDeviceEventWatcher::DeleteRequests()
{
    std::lock_guard<std::mutex> lock(m_RequestLock);
    for (IXpAsyncIoCtl* request : m_Requests)
        delete request;
    m_Requests.clear();
}

NURVO_RESULT KyDeviceEventWatcher::Start()
{
    if (m_pDevice == nullptr || m_pThread == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return StartThread();
}

// Leaves a running thread alone unless it has been told to stop. A thread that ended by itself, or
// was stopped from a callback, is closed before a new one is created.
NURVO_RESULT KyDeviceEventWatcher::StartThread()
{
    if (IsWatcherThread())
        return StartOnOwnThread();
    std::lock_guard<std::mutex> lock(m_RunLock);
    if (m_Running.load() && !m_Stop.load())
        return NURVO_OK;
    CloseThreadsLocked();
    // Cancelled requests stay cancelled: a new run needs new ones.
    if (m_RequestsUsed)
    {
        const NURVO_RESULT result = MakeRequests();
        if (NurvoFailed(result))
            return result;
    }
    m_Stop = false;
    // Set before Create: a thread that ends at once sets it to false, and setting it afterwards
    // would hide that.
    m_Running = true;
    const NURVO_RESULT result = m_pThread->Create(&KyDeviceEventWatcher::ThreadEntry, this);
    if (NurvoFailed(result))
    {
        m_Running = false;
        m_pThread->Close();
        return result;
    }
    m_ThreadCreated = true;
    return NURVO_OK;
}

void KyDeviceEventWatcher::CloseThread()
{
    std::lock_guard<std::mutex> lock(m_RunLock);
    CloseThreadsLocked();
}

void KyDeviceEventWatcher::CloseThreadsLocked()
{
    if (!m_ThreadCreated)
        return;
    // The flag first: a thread that has not armed its wait yet sees it
    // before it waits.
    m_Stop = true;
    WakeThread();
    m_pThread->Close();
    m_ThreadCreated = false;
}

// Cancels the requests to end the wait in Run. Under m_RequestLock this falls either before the
// arming, and Run then sees m_Stop before it waits, or after it, when the issued requests can be
// cancelled.
void KyDeviceEventWatcher::WakeThread()
{
    std::lock_guard<std::mutex> lock(m_RequestLock);
    for (IXpAsyncIoCtl* request : m_Requests)
        m_pDevice->CancelIoCtl(request);
    m_RequestsUsed = true;
}

void KyDeviceEventWatcher::ThreadEntry(void* arg)
{
    KyDeviceEventWatcher* watcher = static_cast<KyDeviceEventWatcher*>(arg);
    watcher->EnterWatcherThread(0);
    watcher->Run();
    watcher->LeaveWatcherThread(0);
    // Cleared also when Run gave up by itself, so that the next StartThread does not take the
    // ended thread for a live one.
    watcher->m_Running = false;
}

// Issues an event wait on each sub-device and drops those without events. Returns false if none is
// left or a wait cannot be issued; after such a failure the earlier waits are cancelled and
// awaited, so that none is left pending.
bool KyDeviceEventWatcher::ArmRequests()
{
    std::lock_guard<std::mutex> lock(m_RequestLock);
    m_RequestsUsed = true;
    size_t i = 0;
    while (i < m_Requests.size())
    {
        NURVO_RESULT result = m_pDevice->PrepIoCtlEventsGetWait(m_Requests[i]);
        if (result == NURVO_E_NO_SUCH_DEVICE)
        {
            // This sub-device has no events: the last request takes its place.
            delete m_Requests[i];
            // The index stays put, so the request moved here is tried next. With requests 0, 1 and
            // 2 and no events on 1, request 2 moves to slot 1 and the size becomes 2. If this is
            // the last slot, pop_back removes the deleted pointer itself.
            m_Requests[i] = m_Requests.back();
            m_Requests.pop_back();
            continue;
        }
        if (!NurvoFailed(result))
            result = m_pDevice->IoCtlAsync(m_Requests[i]);
        if (NurvoFailed(result))
        {
            for (size_t j = 0; j < i; j++)
            {
                m_pDevice->CancelIoCtl(m_Requests[j]);
                m_pDevice->WaitIoCtl(m_Requests[j]);
            }
            return false;
        }
        i++;
    }
    return !m_Requests.empty();
}

void KyDeviceEventWatcher::Run()
{
    const int category = m_pDevice->Category();
    const int64_t serial = m_pDevice->Serial();
    m_pDevice->EventsRegister(-1);
    if (ArmRequests())
    {
        // The set no longer changes while the thread runs.
        const std::vector<IXpAsyncIoCtl*> requests = m_Requests;
        while (!m_Stop.load())
        {
            int index = -1;
            // Waits without m_RequestLock, which WakeThread needs to cancel the wait; hence the
            // local copy of the list.
            const NURVO_RESULT result = m_pDevice->WaitIoCtl(requests, index);
            if (m_Stop.load() || result == NURVO_E_NOT_SUPPORTED)
                break;
            if (NurvoFailed(result) || index < 0 || index >= static_cast<int>(requests.size()))
            {
                XpUtil::Sleep(RetryPauseMs);
                continue;
            }
            IXpAsyncIoCtl* request = requests[static_cast<size_t>(index)];
            int event = 0;
            int value1 = 0;
            int value2 = 0;
            if (!NurvoFailed(m_pDevice->EventsGetWaitGetResult(request, event, value1, value2)))
            {
                KyEventArgs args = {category, serial, value1, value2, nullptr};
                InformSubscribers(event, args);
            }
            // A callback may have ended the last subscription; the request is then not issued
            // again.
            if (m_Stop.load())
                break;
            if (NurvoFailed(m_pDevice->PrepIoCtlEventsGetWait(request))
                || NurvoFailed(m_pDevice->IoCtlAsync(request)))
                break;
        }
    }
    m_pDevice->EventsUnregister();
}

//-----------------------------------------------------------------------------
// KyNetworkEventWatcher

KyNetworkEventWatcher::KyNetworkEventWatcher() : m_pSource(Xp::Instance()->NewNetworkEvents())
{}

// Closes the thread here rather than leaving it to the base destructor: there WakeThread would be
// the base version, which does not cancel m_pSource, and the source would already be deleted.
KyNetworkEventWatcher::~KyNetworkEventWatcher()
{
    CloseThread();
    delete m_pSource;
}

// Gives the event source each IP port with its MAC address and starting status. Ports without the
// IP capability are skipped, and a failure on an IP port fails the whole Init.
// KyDeviceEventWatcher::Init is not called, so no sub-device requests are made.
NURVO_RESULT KyNetworkEventWatcher::Init(IDevice* device)
{
    if (device == nullptr)
        return NURVO_E_INVALID_ARG;
    if (m_pSource == nullptr)
        return NURVO_E_OUT_OF_MEM;
    NURVO_RESULT result = KyEventWatcher::Init();
    if (NurvoFailed(result))
        return result;
    if (m_pDevice == nullptr)
    {
        result = device->Clone(m_pDevice, false);
        if (NurvoFailed(result))
        {
            m_pDevice = nullptr;
            return result;
        }
    }
    IKyHal* hal = m_pDevice->GetKyHal();
    KyProxyCORE* core = m_pDevice->GetProxyCore();
    const KyCaps ipCap(IpCapIndex());
    for (int port = 0; port < m_pDevice->NumPorts(); port++)
    {
        if ((m_pDevice->PortCaps(port) & ipCap) == 0)
            continue;
        unsigned char mac[6] = {};
        // Stays true without a HAL, as only the HAL path reads the status.
        bool up = true;
        if (hal != nullptr)
        {
            result = hal->NwMacAddressGet(port, mac);
            if (!NurvoFailed(result))
                result = hal->NwAdminStatusGet(port, up);
        }
        else if (core == nullptr)
            result = NURVO_E_NOT_IMPLEMENTED;
        else
            result = BlockMacAddress(port, mac);
        if (NurvoFailed(result))
            return result;
        result = m_pSource->AddPortToWatch(port, mac, up);
        if (NurvoFailed(result))
            return result;
    }
    return NURVO_OK;
}

// Reads the MAC address through the proxy when there is no HAL. The proxy comes from the local
// function object and is used only while that exists.
NURVO_RESULT KyNetworkEventWatcher::BlockMacAddress(int port, unsigned char* mac)
{
    KyAf function;
    NURVO_RESULT result = function.Init(KY_AF_NW, m_pDevice->GetProxyCore(), port);
    if (NurvoFailed(result))
        return result;
    KyProxyNw* proxy = nullptr;
    result = function.GetProxy(proxy);
    if (NurvoFailed(result))
        return result;
    return proxy->GetMacAddress(mac);
}

NURVO_RESULT KyNetworkEventWatcher::Start()
{
    if (m_pDevice == nullptr || m_pThread == nullptr || m_pSource == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return StartThread();
}

void KyNetworkEventWatcher::WakeThread()
{
    m_pSource->EventGetCancel();
}

void KyNetworkEventWatcher::Run()
{
    // The stop flag is looked at after the source's initialisation, which
    // clears an earlier cancellation.
    if (NurvoFailed(m_pSource->Init()))
        return;
    IKyHal* hal = m_pDevice->GetKyHal();
    while (!m_Stop.load())
    {
        int event = 0;
        KyEventArgs args = {};
        const NURVO_RESULT result = m_pSource->EventGetWait(event, args);
        if (m_Stop.load())
            break;
        if (NurvoFailed(result))
        {
            XpUtil::Sleep(RetryPauseMs);
            continue;
        }
        // The HAL gets the new status before the callbacks run. Value 1 = 2 with value 2 = 0, for
        // example, marks port 2 as down.
        if (event == NetworkEventAdminStatus && hal != nullptr)
            hal->NwAdminStatusSet(args.m_Value1, args.m_Value2 == 1);
        InformSubscribers(event, args);
    }
}

//-----------------------------------------------------------------------------
// KyGlobalEventWatcher

KyGlobalEventWatcher::KyGlobalEventWatcher()
    : m_pGlobalThread(Xp::Instance()->NewThread())
    , m_pGlobalSource(Xp::Instance()->NewGlobalEvents())
    , m_pStartEvent(Xp::Instance()->NewEvent())
    , m_pServiceThread(Xp::Instance()->NewThread())
    , m_pSvcClient(new (std::nothrow) ZepSvcClient())
{
    // A start event that fails to initialise is dropped, which makes Start return
    // NURVO_E_OUT_OF_MEM and keeps the destructor from closing it.
    if (m_pStartEvent != nullptr && NurvoFailed(m_pStartEvent->Init(false)))
    {
        delete m_pStartEvent;
        m_pStartEvent = nullptr;
    }
}

KyGlobalEventWatcher::~KyGlobalEventWatcher()
{
    {
        // The threads use the sources, the event and the client, so they end before any of these
        // is deleted.
        std::lock_guard<std::mutex> lock(m_RunLock);
        CloseThreadsLocked();
    }
    delete m_pGlobalThread;
    delete m_pServiceThread;
    delete m_pGlobalSource;
    if (m_pStartEvent != nullptr)
        m_pStartEvent->Close();
    delete m_pStartEvent;
    delete m_pSvcClient;
}

// Starts the thread for global events and, where possible, one for the network-device service. The
// service is optional: if its client or thread cannot be set up, the result is still NURVO_OK and
// the global thread runs alone. The service is then not tried again until the threads have been
// closed and started anew.
NURVO_RESULT KyGlobalEventWatcher::Start()
{
    if (m_pGlobalThread == nullptr || m_pGlobalSource == nullptr || m_pStartEvent == nullptr
        || m_pServiceThread == nullptr || m_pSvcClient == nullptr)
        return NURVO_E_OUT_OF_MEM;
    if (IsWatcherThread())
        return StartOnOwnThread();
    std::lock_guard<std::mutex> lock(m_RunLock);
    if (m_Started && !m_Stop.load())
        return NURVO_OK;
    CloseThreadsLocked();

    m_Stop = false;
    NURVO_RESULT result = m_pGlobalThread->Create(&KyGlobalEventWatcher::GlobalThreadEntry, this);
    if (NurvoFailed(result))
    {
        m_pGlobalThread->Close();
        return result;
    }
    m_GlobalThreadCreated = true;
    m_Started = true;
    // Returns once the thread has been through the source's Init. As m_RunLock is still held, a
    // cancel from CloseThreadsLocked cannot come before that Init.
    m_pStartEvent->Wait();

    if (!m_pSvcClient->CommandIfInitialized() && NurvoFailed(m_pSvcClient->InitClient()))
        return NURVO_OK;
    if (NurvoFailed(m_pSvcClient->RegisterCallback(ServiceEventMask)))
    {
        // The service may have restarted since the client connected: its
        // pipes are gone, so the client starts over once.
        m_pSvcClient->CloseClient();
        if (NurvoFailed(m_pSvcClient->InitClient())
            || NurvoFailed(m_pSvcClient->RegisterCallback(ServiceEventMask)))
            return NURVO_OK;
    }
    if (NurvoFailed(m_pServiceThread->Create(&KyGlobalEventWatcher::ServiceThreadEntry, this)))
    {
        m_pServiceThread->Close();
        return NURVO_OK;
    }
    m_ServiceThreadCreated = true;
    return NURVO_OK;
}

// The caller holds m_RunLock. The flag is set before either cancel, so that a woken thread finds
// it set. The threads are handled separately because the service thread may not have been created.
void KyGlobalEventWatcher::CloseThreadsLocked()
{
    m_Stop = true;
    if (m_GlobalThreadCreated)
    {
        m_pGlobalSource->EventGetCancel();
        m_pGlobalThread->Close();
        m_GlobalThreadCreated = false;
    }
    if (m_ServiceThreadCreated)
    {
        m_pSvcClient->EventGetCancel();
        m_pServiceThread->Close();
        m_ServiceThreadCreated = false;
    }
    m_Started = false;
}

void KyGlobalEventWatcher::GlobalThreadEntry(void* arg)
{
    KyGlobalEventWatcher* watcher = static_cast<KyGlobalEventWatcher*>(arg);
    watcher->EnterWatcherThread(0);
    const NURVO_RESULT result = watcher->m_pGlobalSource->Init();
    // Set after a failed Init as well, or Start would wait for ever.
    watcher->m_pStartEvent->Set();
    if (!NurvoFailed(result))
    {
        while (!watcher->m_Stop.load())
        {
            int event = 0;
            KyEventArgs args = {};
            if (NurvoFailed(watcher->m_pGlobalSource->EventGetWait(event, args)))
                continue;
            if (watcher->m_Stop.load())
                break;
            watcher->InformSubscribers(event, args);
        }
        watcher->m_pGlobalSource->UnInit();
    }
    watcher->LeaveWatcherThread(0);
}

void KyGlobalEventWatcher::ServiceThreadEntry(void* arg)
{
    KyGlobalEventWatcher* watcher = static_cast<KyGlobalEventWatcher*>(arg);
    // A slot of its own, as the global thread may be running in slot 0. The subscriber lock keeps
    // callbacks of the two threads from overlapping.
    watcher->EnterWatcherThread(1);
    while (!watcher->m_Stop.load())
    {
        int event = 0;
        KyEventArgs args = {};
        const NURVO_RESULT result = watcher->m_pSvcClient->EventGetWait(event, args);
        if (watcher->m_Stop.load())
            break;
        if (NurvoFailed(result))
        {
            XpUtil::Sleep(RetryPauseMs);
            continue;
        }
        watcher->InformSubscribers(event, args);
    }
    watcher->LeaveWatcherThread(1);
}

//-----------------------------------------------------------------------------
// KyEvents

KyEvents& KyEvents::Instance()
{
    static KyEvents events;
    return events;
}

KyEvents::KyEvents() : m_pMutex(Xp::Instance()->NewMutex())
{
    if (m_pMutex != nullptr && NurvoFailed(m_pMutex->Init()))
    {
        delete m_pMutex;
        m_pMutex = nullptr;
    }
    // AddSubscriber checks m_MutexReady itself, so after a failure here global subscriptions are
    // refused while device and network ones still work.
    m_GlobalWatcher.Init();
}

KyEvents::~KyEvents()
{
    // The watchers go before the mutex, because a callback still running on one of their threads
    // may be using it.
    for (KyDeviceEventWatcher* watcher : m_Watchers)
        delete watcher;
    m_Watchers.clear();
    if (m_pMutex != nullptr)
    {
        m_pMutex->Close();
        delete m_pMutex;
    }
}

// The class is part of the key, since one device can have both a device and a network watcher. The
// caller holds the registry lock; after unlocking, a raised m_Users keeps the watcher from being
// deleted.
KyDeviceEventWatcher* KyEvents::FindWatcher(int64_t serial, int eventClass)
{
    for (KyDeviceEventWatcher* watcher : m_Watchers)
        if (watcher->Serial() == serial && watcher->EventClass() == eventClass)
            return watcher;
    return nullptr;
}

// Takes idle watchers out of the list and leaves their deletion to the caller, who does it after
// releasing the registry lock. A watcher that a call is using, or whose thread is the current one,
// stays listed; a thread cannot wait for its own end.
void KyEvents::CollectUnused(std::vector<KyEventWatcher*>& unused)
{
    for (auto it = m_Watchers.begin(); it != m_Watchers.end();)
    {
        KyDeviceEventWatcher* watcher = *it;
        if (watcher->m_Users == 0 && !watcher->Wanted() && !watcher->IsWatcherThread())
        {
            unused.push_back(watcher);
            it = m_Watchers.erase(it);
        }
        else
            ++it;
    }
}

void KyEvents::DeleteAll(std::vector<KyEventWatcher*>& watchers)
{
    for (KyEventWatcher* watcher : watchers)
        delete watcher;
    watchers.clear();
}

// Registers a callback and hands out its handle. An unknown class gives NURVO_OK with a null
// handle, so the result alone does not prove a subscription. Subscriptions for the same serial and
// class share one watcher, and the global class ignores the device.
NURVO_RESULT KyEvents::Subscribe(int eventClass, IDevice* device, pKyEventCallback callback,
                                 int mask, void* opaque, void*& handle)
{
    handle = nullptr;
    if (eventClass != KY_EVENT_CLASS_DEVICE && eventClass != KY_EVENT_CLASS_GLOBAL
        && eventClass != KY_EVENT_CLASS_NETWORK)
        return NURVO_OK;
    if ((eventClass == KY_EVENT_CLASS_DEVICE || eventClass == KY_EVENT_CLASS_NETWORK)
        && device == nullptr)
        return NURVO_E_INVALID_ARG;
    if (m_pMutex == nullptr)
        return NURVO_E_NOT_INITIALIZED;

    std::vector<KyEventWatcher*> unused;
    NURVO_RESULT result = m_pMutex->Lock();
    if (NurvoFailed(result))
        return result;
    CollectUnused(unused);
    KyEventWatcher* watcher = &m_GlobalWatcher;
    int64_t serial = -1;
    if (eventClass != KY_EVENT_CLASS_GLOBAL)
    {
        serial = device->Serial();
        KyDeviceEventWatcher* deviceWatcher = FindWatcher(serial, eventClass);
        if (deviceWatcher == nullptr)
        {
            if (eventClass == KY_EVENT_CLASS_DEVICE)
                deviceWatcher = new (std::nothrow) KyDeviceEventWatcher();
            else
                deviceWatcher = new (std::nothrow) KyNetworkEventWatcher();
            result = deviceWatcher == nullptr ? NURVO_E_OUT_OF_MEM : deviceWatcher->Init(device);
            if (NurvoFailed(result))
            {
                // It is not in m_Watchers yet and its thread was never started, so it can be
                // deleted under the lock.
                delete deviceWatcher;
                m_pMutex->Unlock();
                DeleteAll(unused);
                return result;
            }
            m_Watchers.push_back(deviceWatcher);
        }
        watcher = deviceWatcher;
    }
    // The watcher stays registered while it is in use here; its own lock is
    // taken without the registry's, which its callbacks may need.
    watcher->m_Users++;
    m_pMutex->Unlock();
    DeleteAll(unused);

    KyEventSubscriber* subscriber = nullptr;
    // The callback can run as soon as the subscriber is listed, which may be before the handle is
    // stored for the caller.
    result = watcher->AddSubscriber(serial, subscriber, callback, eventClass, mask, opaque);

    m_pMutex->Lock();
    watcher->m_Users--;
    if (!NurvoFailed(result))
    {
        m_Handles.insert(subscriber);
        handle = subscriber;
    }
    m_pMutex->Unlock();
    return result;
}

// Takes the handle out of m_Handles first, so of two calls with the same handle one gets
// NURVO_E_NOT_FOUND. This also comes before the subscriber is deleted: a new one that gets the
// same address then cannot lose its entry to this call.
NURVO_RESULT KyEvents::Unsubscribe(void* handle)
{
    if (handle == nullptr)
        return NURVO_E_INVALID_ARG;
    if (m_pMutex == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    KyEventSubscriber* subscriber = static_cast<KyEventSubscriber*>(handle);

    std::vector<KyEventWatcher*> unused;
    NURVO_RESULT result = m_pMutex->Lock();
    if (NurvoFailed(result))
        return result;
    // A handle that was never given out, or was ended already, is not
    // looked at.
    if (m_Handles.erase(subscriber) == 0)
    {
        m_pMutex->Unlock();
        return NURVO_E_NOT_FOUND;
    }
    CollectUnused(unused);
    KyEventWatcher* watcher = &m_GlobalWatcher;
    KyDeviceEventWatcher* deviceWatcher = nullptr;
    if (subscriber->m_EventClass != KY_EVENT_CLASS_GLOBAL)
    {
        deviceWatcher = FindWatcher(subscriber->Serial(), subscriber->m_EventClass);
        if (deviceWatcher == nullptr)
        {
            m_pMutex->Unlock();
            DeleteAll(unused);
            return NURVO_E_NOT_FOUND;
        }
        watcher = deviceWatcher;
    }
    watcher->m_Users++;
    m_pMutex->Unlock();
    DeleteAll(unused);

    // On success the subscriber is gone, so the code below works with deviceWatcher. On failure
    // its handle is put back and can be used again.
    result = watcher->RemoveSubscriber(subscriber);

    m_pMutex->Lock();
    watcher->m_Users--;
    if (NurvoFailed(result))
        m_Handles.insert(subscriber);
    // A watcher left without subscribers goes, unless this call comes from
    // one of its callbacks: then it goes with a later call.
    if (deviceWatcher != nullptr && deviceWatcher->m_Users == 0 && !deviceWatcher->Wanted()
        && !deviceWatcher->IsWatcherThread())
    {
        m_Watchers.remove(deviceWatcher);
        unused.push_back(deviceWatcher);
    }
    m_pMutex->Unlock();
    DeleteAll(unused);
    return result;
}
