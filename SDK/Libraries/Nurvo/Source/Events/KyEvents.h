// The process-wide registry of event subscriptions and its watcher threads.
//
// A subscriber names an event class (1 device events, 2 global events, 3
// network events of a device), the device for classes 1 and 3, a callback,
// an event mask and an opaque pointer, and gets a handle back that ends the
// subscription. For every device (by serial number) and class there is one
// watcher with its own thread that waits for events and calls the
// subscribers whose mask meets the event; global events have one watcher for
// the process. A watcher starts its thread with its first subscriber and
// stops it when the last one leaves.
//
// Callbacks run on the watcher's thread while the watcher's subscriber lock
// is held: a subscription added or ended on another thread waits until the
// callbacks in progress have returned, so once Unsubscribe has returned the
// callback is not called again. A callback may end its own subscription (or
// another one of the same watcher); that takes effect at once, and a watcher
// left without subscribers that way ends its thread after the callback and
// is deleted by a later call of the registry.
#ifndef NURVO_EVENTS_KYEVENTS_H
#define NURVO_EVENTS_KYEVENTS_H

#include "Nurvo.h"
#include "Xp/Xp.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class IDevice;
class ZepSvcClient;

// Event classes of a subscription.
enum KyEventClass : int
{
    KY_EVENT_CLASS_DEVICE = 1,
    KY_EVENT_CLASS_GLOBAL = 2,
    KY_EVENT_CLASS_NETWORK = 3,
};

// One subscription; the handle given to the subscriber.
class KyEventSubscriber
{
public:
    KyEventSubscriber(int eventClass, int64_t serial, pKyEventCallback callback, int mask,
                      void* opaque)
        : m_EventMask(mask), m_EventClass(eventClass), m_pOpaque(opaque), m_pCallback(callback),
          m_Serial(serial)
    {}

    int64_t Serial() const { return m_Serial; }

    int m_EventMask;
    int m_EventClass;
    void* m_pOpaque;
    pKyEventCallback m_pCallback;

private:
    int64_t m_Serial;   // -1 for global subscriptions
};

//-----------------------------------------------------------------------------
// A watcher: the subscribers of one event source, in order of subscription.
class KyEventWatcher
{
public:
    KyEventWatcher();
    virtual ~KyEventWatcher();
    KyEventWatcher(const KyEventWatcher&) = delete;
    KyEventWatcher& operator=(const KyEventWatcher&) = delete;

    virtual int EventClass() = 0;
    // Start runs when the first subscriber comes, Stop when the last one
    // leaves (without the subscriber lock held). Stop ends the threads
    // unless a subscriber is about to come; on the watcher's own thread (a
    // callback) it only sets the stop flag, as a thread cannot wait for
    // itself.
    virtual NURVO_RESULT Start() = 0;
    virtual NURVO_RESULT Stop();

    // Makes a subscriber and appends it, starting the watcher when it is the
    // first; on failure nothing is kept and subscriber is null.
    NURVO_RESULT AddSubscriber(int64_t serial, KyEventSubscriber*& subscriber,
                               pKyEventCallback callback, int eventClass, int mask,
                               void* opaque);
    // Deletes the subscriber and stops the watcher when it was the last.
    // NURVO_E_NOT_FOUND for a subscriber the watcher does not hold.
    NURVO_RESULT RemoveSubscriber(KyEventSubscriber* subscriber);
    bool HasSubscribers() const { return m_NumSubscribers.load() > 0; }
    // Initialises the subscriber lock.
    NURVO_RESULT Init();
    // Calls each subscriber whose mask meets the event, with its own opaque
    // pointer in the context field.
    void InformSubscribers(int event, KyEventArgs args);

    // Whether the caller runs on one of the watcher's threads.
    bool IsWatcherThread() const;
    // Whether the watcher has subscribers or is about to get one.
    bool Wanted() const;

    // Counts the registry's calls that work on the watcher without the
    // registry's lock held; the registry deletes the watcher only at 0.
    int m_Users = 0;

protected:
    // The thread functions mark the threads they run on.
    void EnterWatcherThread(int slot);
    void LeaveWatcherThread(int slot);
    // Start on the watcher's own thread (a callback that subscribes again):
    // keeps the thread going.
    NURVO_RESULT StartOnOwnThread();
    // Sets the stop flag, wakes the threads and waits for them; called with
    // the run lock held.
    virtual void CloseThreadsLocked() = 0;

    IXpMutex* m_pMutex;
    bool m_MutexReady = false;
    std::list<KyEventSubscriber*> m_Subscribers;
    std::atomic<int> m_NumSubscribers{0};
    // Subscribers being added: a Stop leaves the threads running for them.
    std::atomic<int> m_Pending{0};
    // Nesting of InformSubscribers; entries removed meanwhile are left null
    // and dropped when the outermost call ends.
    int m_Informing = 0;
    std::atomic<std::thread::id> m_ThreadIds[2];
    // Serialises starting and stopping the threads.
    std::mutex m_RunLock;
    std::atomic<bool> m_Stop{false};
};

//-----------------------------------------------------------------------------
// Driver events of one device: a thread that waits on one asynchronous event
// request per sub-device.
class KyDeviceEventWatcher : public KyEventWatcher
{
public:
    KyDeviceEventWatcher();
    ~KyDeviceEventWatcher() override;

    int EventClass() override { return KY_EVENT_CLASS_DEVICE; }
    NURVO_RESULT Start() override;
    // Takes a reference of the device and makes its event requests.
    virtual NURVO_RESULT Init(IDevice* device);
    // The device's serial number; -1 without a device.
    virtual int64_t Serial();

protected:
    // Starts the thread unless it runs; from the thread itself (a callback
    // that subscribes again) it only keeps the thread going.
    NURVO_RESULT StartThread();
    // Ends the thread: sets the stop flag, wakes the thread and waits for it.
    void CloseThread();
    void CloseThreadsLocked() override;
    // Makes the thread's wait return.
    virtual void WakeThread();
    virtual void Run();

    IDevice* m_pDevice = nullptr;
    IXpThread* m_pThread;
    bool m_ThreadCreated = false;
    std::atomic<bool> m_Running{false};

private:
    static void ThreadEntry(void* arg);
    // One request per sub-device, each with its position as instance index.
    NURVO_RESULT MakeRequests();
    void DeleteRequests();
    // Arms every request; false when no request is left or arming failed
    // (then the armed ones were cancelled and waited for).
    bool ArmRequests();

    // The thread drops requests of sub-devices without events while a Stop
    // may cancel them.
    std::mutex m_RequestLock;
    std::vector<IXpAsyncIoCtl*> m_Requests;
    // Set once the requests were armed or cancelled.
    bool m_RequestsUsed = false;
};

//-----------------------------------------------------------------------------
// Host-network events of a device's IP ports.
class KyNetworkEventWatcher : public KyDeviceEventWatcher
{
public:
    KyNetworkEventWatcher();
    ~KyNetworkEventWatcher() override;

    int EventClass() override { return KY_EVENT_CLASS_NETWORK; }
    NURVO_RESULT Start() override;
    // Adds the device's IP ports with their MAC address and administrative
    // state to the network event source.
    NURVO_RESULT Init(IDevice* device) override;

protected:
    void WakeThread() override;
    void Run() override;

private:
    // The MAC address of a port of a block-based device, through its network
    // block.
    NURVO_RESULT BlockMacAddress(int port, unsigned char* mac);

    IXpNetworkEvents* m_pSource;
};

//-----------------------------------------------------------------------------
// Global events: device arrival and removal (none on Linux) and the events of
// the background network-device service.
class KyGlobalEventWatcher : public KyEventWatcher
{
public:
    KyGlobalEventWatcher();
    ~KyGlobalEventWatcher() override;

    int EventClass() override { return KY_EVENT_CLASS_GLOBAL; }
    NURVO_RESULT Start() override;

private:
    static void GlobalThreadEntry(void* arg);
    static void ServiceThreadEntry(void* arg);
    void CloseThreadsLocked() override;

    bool m_Started = false;
    IXpThread* m_pGlobalThread;
    bool m_GlobalThreadCreated = false;
    IXpGlobalEvents* m_pGlobalSource;
    IXpEvent* m_pStartEvent;
    IXpThread* m_pServiceThread;
    bool m_ServiceThreadCreated = false;
    ZepSvcClient* m_pSvcClient;
};

//-----------------------------------------------------------------------------
class KyEvents
{
public:
    static KyEvents& Instance();

    // NURVO_OK with the handle, or an error with a null handle. Classes 1 and
    // 3 need a device (NURVO_E_INVALID_ARG without one); any other class
    // than 1, 2 and 3 gives NURVO_OK with a null handle.
    NURVO_RESULT Subscribe(int eventClass, IDevice* device, pKyEventCallback callback, int mask,
                           void* opaque, void*& handle);
    // Ends the subscription and deletes the handle: a handle must not be
    // passed twice. NURVO_E_INVALID_ARG for a null handle, NURVO_E_NOT_FOUND
    // for a subscription the registry does not hold.
    NURVO_RESULT Unsubscribe(void* handle);

    KyEvents(const KyEvents&) = delete;
    KyEvents& operator=(const KyEvents&) = delete;

private:
    KyEvents();
    ~KyEvents();

    KyDeviceEventWatcher* FindWatcher(int64_t serial, int eventClass);
    // Takes the watchers out of the list that have no subscribers and that
    // no call uses; the caller deletes them without the lock held (which
    // waits for their threads). A watcher is left alone on its own thread.
    void CollectUnused(std::vector<KyEventWatcher*>& unused);
    static void DeleteAll(std::vector<KyEventWatcher*>& watchers);

    IXpMutex* m_pMutex;
    KyGlobalEventWatcher m_GlobalWatcher;
    std::list<KyDeviceEventWatcher*> m_Watchers;
    // The subscriptions given out and not yet ended.
    std::set<KyEventSubscriber*> m_Handles;
};

#endif // NURVO_EVENTS_KYEVENTS_H
