/*
 * Exercises the event registry through its process-wide instance, with real watcher threads and a
 * fake device instead of a driver. EventDevice queues the injected events and completes armed
 * requests with them, while Recorder stores what the callbacks receive. A test typically
 * subscribes, waits until requests are armed, injects events, waits for the callbacks to return
 * and then unsubscribes. The registry outlives the tests and its subscriptions point to recorders
 * on the stack, so a subscription has to end before its recorder goes out of scope.
 */
#include "Events/KyEvents.h"

#include "StubDevice.h"
#include "MemoryHal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Safety net only: every wait ends as soon as what it waits for happens.
constexpr auto Patience = std::chrono::seconds(20);

// A device whose driver events the test injects. Each sub-device has one
// event queue; a request of a sub-device completes when its queue holds an
// event. Cancelling a request is sticky, as in the driver layer.
class EventDevice : public StubDevice
{
public:
    EventDevice(int64_t serial, int subDevices) : m_Serial(serial), m_SubDevices(subDevices) {}

    // Behaviour
    std::set<int> m_NoEvents;               // sub-devices that answer NO_SUCH_DEVICE
    // -1 matches no request, as instance indexes count from 0. IoCtlAsync reads this without the
    // lock, so it has to be set before the subscription starts the thread.
    int m_ArmFailsAt = -1;                  // sub-device whose arming fails
    // Any value other than NURVO_OK comes back at once, before queues or cancelled requests are
    // looked at.
    NURVO_RESULT m_WaitResult = NURVO_OK;   // forced result of the wait
    IKyHal* m_pHal = nullptr;
    std::map<int, KyCaps> m_PortCaps;

    // An event injected while no request is armed stays in the queue, so nothing is lost between
    // two armings. One condition variable serves both the watcher's wait and the test's own waits,
    // hence notify_all here and at every other change.
    void Inject(int subDevice, int event, int value1, int value2)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Queues[subDevice].push_back({event, value1, value2});
        m_Changed.notify_all();
    }
    // Waits until the device has been registered count times and as often
    // unregistered as given.
    bool WaitRegistrations(int registered, int unregistered)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Both counts must match exactly: one registration too many keeps the condition false
        // until the wait runs out, so this also catches a thread that was started twice.
        return m_Changed.wait_for(lock, Patience, [&] {
            return m_Registered == registered && m_Unregistered == unregistered;
        });
    }
    // Waits until every sub-device that has events has an armed request.
    bool WaitArmed(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // A completed request leaves m_Armed until it is armed again. With two sub-devices the
        // size falls from 2 to 1 when an event is taken, and returns to 2 once the watcher has
        // armed that request anew.
        return m_Changed.wait_for(lock, Patience, [&] { return m_Armed.size() == count; });
    }
    int Registered()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Registered;
    }
    std::vector<int> Cancelled()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_CancelledLog;
    }

    int64_t Serial() override { return m_Serial; }
    int Category() override { return 0; }
    int NumSubDevices() override { return m_SubDevices; }
    int NumPorts() override { return static_cast<int>(m_PortCaps.size()); }
    // The lookup adds an empty entry for a port that is not in the map, which would also raise
    // NumPorts(). Tests therefore number the ports from 0 without gaps.
    KyCaps PortCaps(int port) override { return m_PortCaps[port]; }
    IKyHal* GetKyHal() override { return m_pHal; }
    // The clone is this same object with one more reference, so injected events reach whoever
    // holds the clone, and RefCount() shows whether it has been released.
    NURVO_RESULT Clone(IDevice*& clone, bool) override
    {
        AddRef();
        clone = this;
        return NURVO_OK;
    }
    NURVO_RESULT EventsRegister(int mask) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The device is registered for all event bits whatever masks the subscribers have; the
        // masks are applied later, for each subscriber, when an event is passed on.
        EXPECT_EQ(-1, mask);
        m_Registered++;
        m_Changed.notify_all();
        return NURVO_OK;
    }
    NURVO_RESULT EventsUnregister() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Unregistered++;
        m_Changed.notify_all();
        return NURVO_OK;
    }
    NURVO_RESULT PrepIoCtlEventsGetWait(IXpAsyncIoCtl* request) override
    {
        return m_NoEvents.count(request->m_InstanceIdx) ? NURVO_E_NO_SUCH_DEVICE : NURVO_OK;
    }
    NURVO_RESULT IoCtlAsync(IXpAsyncIoCtl* request) override
    {
        // Fails before the request enters m_Armed, so WaitArmed does not count it and it can never
        // complete.
        if (request->m_InstanceIdx == m_ArmFailsAt)
            return NURVO_E_INTERNAL;
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Armed.insert(request);
        m_Changed.notify_all();
        return NURVO_OK;
    }
    NURVO_RESULT CancelIoCtl(IXpAsyncIoCtl* request) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The entry is never taken out again. A cancel that arrives before the thread has begun to
        // wait therefore still ends that wait, which a stop right after a start depends on.
        m_CancelledRequests.insert(request);
        // The log keeps the sub-device index and not the pointer, because the index still means
        // something after the watcher has deleted its requests.
        m_CancelledLog.push_back(request->m_InstanceIdx);
        m_Changed.notify_all();
        return NURVO_OK;
    }
    NURVO_RESULT WaitIoCtl(IXpAsyncIoCtl* request) override
    {
        int index = -1;
        // The position is dropped, as a list of one request has only position 0. A request that
        // was cancelled before makes this return NURVO_E_CANCELLED without waiting.
        return WaitIoCtl(std::vector<IXpAsyncIoCtl*>(1, request), index);
    }
    NURVO_RESULT WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index) override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (m_WaitResult != NURVO_OK)
            return m_WaitResult;
        // Remains the result when neither an event nor a cancel turns up within Patience.
        NURVO_RESULT result = NURVO_E_TIMEOUT;
        // The condition does the work as well as the test: under the lock it takes the event out
        // of the queue and sets result and index, so no other wait can take the same event.
        // Requests are tried in list order, so with events queued for both sub-devices 0 and 1,
        // the one of sub-device 0 completes first and the other is left for the next wait.
        m_Changed.wait_for(lock, Patience, [&] {
            for (size_t i = 0; i < requests.size(); i++)
            {
                IXpAsyncIoCtl* request = requests[i];
                if (m_CancelledRequests.count(request))
                {
                    result = NURVO_E_CANCELLED;
                    return true;
                }
                std::deque<Event>& queue = m_Queues[request->m_InstanceIdx];
                if (m_Armed.count(request) && !queue.empty())
                {
                    // The event is parked under its request until EventsGetWaitGetResult fetches
                    // it, since the wait itself reports only a position.
                    m_Completed[request] = queue.front();
                    queue.pop_front();
                    // One arming gives one event: the next event of this sub-device completes only
                    // after IoCtlAsync has been called for the request again.
                    m_Armed.erase(request);
                    // This is the position in the caller's list, not the sub-device. Once the
                    // request of sub-device 0 has been dropped, an event of sub-device 2 is
                    // reported as index 1.
                    index = static_cast<int>(i);
                    result = NURVO_OK;
                    return true;
                }
            }
            return false;
        });
        return result;
    }
    NURVO_RESULT EventsGetWaitGetResult(IXpAsyncIoCtl* request, int& event, int& value1,
                                        int& value2) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Completed.find(request);
        if (it == m_Completed.end())
            return NURVO_E_INTERNAL;
        event = it->second.m_Event;
        value1 = it->second.m_Value1;
        value2 = it->second.m_Value2;
        // A result can be fetched once; a second fetch without a new completion gives
        // NURVO_E_INTERNAL.
        m_Completed.erase(it);
        return NURVO_OK;
    }

private:
    struct Event
    {
        int m_Event;
        int m_Value1;
        int m_Value2;
    };

    int64_t m_Serial;
    int m_SubDevices;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Registered = 0;
    int m_Unregistered = 0;
    std::map<int, std::deque<Event>> m_Queues;
    std::set<IXpAsyncIoCtl*> m_Armed;
    std::set<IXpAsyncIoCtl*> m_CancelledRequests;
    std::vector<int> m_CancelledLog;
    std::map<IXpAsyncIoCtl*, Event> m_Completed;
};

// One callback invocation as the subscriber saw it.
struct Call
{
    int m_Event;
    // A copy, because the callback is given only a pointer to arguments that belong to its caller.
    KyEventArgs m_Args;
};

// Collects the calls of its subscriptions; the opaque pointer of each
// subscription is a Recorder.
class Recorder
{
public:
    // Runs on the watcher's thread. It is read without a lock, so it has to be set before the
    // subscription is made.
    std::function<void(Recorder&, int)> m_OnCall;

    // Records the call, runs the hook and only then counts the call as returned, so WaitCalls(n)
    // also means that the hook of the nth call is over. The recorder's lock is free while the hook
    // runs, which lets the hook block or call the registry without holding up a test that reads
    // the calls.
    static void Callback(int event, const KyEventArgs* args)
    {
        Recorder* recorder = static_cast<Recorder*>(args->m_pContext);
        {
            std::lock_guard<std::mutex> lock(recorder->m_Mutex);
            recorder->m_Calls.push_back({event, *args});
        }
        if (recorder->m_OnCall)
            recorder->m_OnCall(*recorder, event);
        std::lock_guard<std::mutex> lock(recorder->m_Mutex);
        recorder->m_Returned++;
        recorder->m_Changed.notify_all();
    }

    bool WaitCalls(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The count runs over the recorder's whole life. A recorder used for a second device must
        // be waited for with the total, not with the calls of the new subscription.
        return m_Changed.wait_for(lock, Patience, [&] { return m_Returned >= count; });
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }
    std::vector<int> Events()
    {
        std::vector<int> events;
        // Calls() takes the lock and returns a copy. Locking here as well would deadlock, as
        // std::mutex is not recursive.
        for (const Call& call : Calls())
            events.push_back(call.m_Event);
        return events;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Call> m_Calls;
    size_t m_Returned = 0;
};

void* Subscribe(int eventClass, IDevice* device, Recorder& recorder, int mask)
{
    void* handle = nullptr;
    // EXPECT and not ASSERT, because googletest's fatal assertions need a function that returns
    // void. The helper is also called from callbacks and from a second thread.
    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Subscribe(eventClass, device, &Recorder::Callback,
                                                       mask, &recorder, handle));
    EXPECT_NE(nullptr, handle);
    return handle;
}

// Each test takes its own serial numbers, so that watchers of one test never
// serve another.
int64_t NextSerial()
{
    static std::atomic<int64_t> serial{4000000};
    return serial++;
}

// Devices are reference counted: the test's own reference goes at the end.
struct DeviceRef
{
    explicit DeviceRef(EventDevice* device) : m_pDevice(device) {}
    // Gives up only the test's reference. A watcher that still holds its own keeps the device
    // alive beyond this scope, also when a failed ASSERT leaves the test early.
    ~DeviceRef() { m_pDevice->Release(); }
    EventDevice* operator->() const { return m_pDevice; }
    EventDevice* get() const { return m_pDevice; }
    EventDevice* m_pDevice;
};

TEST(KyEventsTest, ArgumentsAndHandles)
{
    DeviceRef device(new EventDevice(NextSerial(), 1));
    KyEvents& events = KyEvents::Instance();
    // Starts out non-null, so that the null checks below prove that Subscribe wrote to it.
    void* handle = &events;
    for (int eventClass : {0, 4, -1})
    {
        EXPECT_EQ(NURVO_OK, events.Subscribe(eventClass, device.get(), &Recorder::Callback, 1,
                                             nullptr, handle));
        EXPECT_EQ(nullptr, handle);
    }
    EXPECT_EQ(NURVO_E_INVALID_ARG, events.Unsubscribe(nullptr));
    for (int eventClass : {1, 3})
    {
        handle = &events;
        EXPECT_EQ(NURVO_E_INVALID_ARG,
                  events.Subscribe(eventClass, nullptr, &Recorder::Callback, 1, nullptr, handle));
        EXPECT_EQ(nullptr, handle);
    }
    // A handle that was never given out, and one that was ended already.
    int notAHandle = 0;
    // The address belongs to a plain int, so the registry has to answer by looking the pointer up
    // among its handles, without reading a subscriber through it.
    EXPECT_EQ(NURVO_E_NOT_FOUND, events.Unsubscribe(&notAHandle));
    Recorder recorder;
    void* ended = Subscribe(1, device.get(), recorder, 1);
    EXPECT_EQ(NURVO_OK, events.Unsubscribe(ended));
    // The subscriber behind this handle is deleted already. Nothing has subscribed in between, so
    // its address cannot belong to a newer subscription.
    EXPECT_EQ(NURVO_E_NOT_FOUND, events.Unsubscribe(ended));
}

TEST(KyEventsTest, EventsReachTheSubscribersWhoseMaskMeetsThem)
{
    const int64_t serial = NextSerial();
    DeviceRef device(new EventDevice(serial, 2));
    Recorder first;
    Recorder second;
    void* firstHandle = Subscribe(1, device.get(), first, 0x1);
    // A mask meets an event when they share a bit. Event 0x3 shares 0x1 with the first mask and
    // 0x2 with this one, 0x4 meets only this one, and 0x8 meets neither.
    void* secondHandle = Subscribe(1, device.get(), second, 0x6);
    ASSERT_TRUE(device->WaitArmed(2));

    device->Inject(1, 0x4, 7, 8);       // second only
    // Waiting here fixes the order across the two queues. Otherwise the events of sub-device 0,
    // which is tried first, could overtake this one and the second recorder might see 0x3 before
    // 0x4.
    ASSERT_TRUE(second.WaitCalls(1));
    device->Inject(0, 0x1, 1, 2);       // first only
    ASSERT_TRUE(first.WaitCalls(1));
    // Goes into the same queue as the next event. Once 0x3 has been reported this one has been
    // handled too, so its absence from both lists needs no timed wait.
    device->Inject(0, 0x8, 0, 0);       // nobody
    device->Inject(0, 0x3, 3, 4);       // both, in order of subscription
    ASSERT_TRUE(first.WaitCalls(2));
    ASSERT_TRUE(second.WaitCalls(2));

    EXPECT_EQ((std::vector<int>{0x1, 0x3}), first.Events());
    EXPECT_EQ((std::vector<int>{0x4, 0x3}), second.Events());
    const Call call = second.Calls()[0];
    EXPECT_EQ(0, call.m_Args.m_Category);
    EXPECT_EQ(serial, call.m_Args.m_Serial);
    EXPECT_EQ(7, call.m_Args.m_Value1);
    EXPECT_EQ(8, call.m_Args.m_Value2);
    EXPECT_EQ(&second, call.m_Args.m_pContext);
    EXPECT_EQ(&first, first.Calls()[1].m_Args.m_pContext);
    EXPECT_EQ(&second, second.Calls()[1].m_Args.m_pContext);

    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(firstHandle));
    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(secondHandle));
}

TEST(KyEventsTest, SubscriptionsOfOneDeviceShareOneWatcher)
{
    DeviceRef device(new EventDevice(NextSerial(), 1));
    Recorder first;
    Recorder second;
    void* firstHandle = Subscribe(1, device.get(), first, -1);
    void* secondHandle = Subscribe(1, device.get(), second, -1);
    ASSERT_TRUE(device->WaitArmed(1));
    EXPECT_EQ(1, device->Registered());
    // The watcher holds a reference of its own.
    EXPECT_EQ(2, device->RefCount());

    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(firstHandle));
    device->Inject(0, 1, 0, 0);
    ASSERT_TRUE(second.WaitCalls(1));
    // Subscribers are called in order of subscription, so had the first still been held, it would
    // have been called before the second, whose call has already returned.
    EXPECT_EQ(0u, first.Calls().size());
    EXPECT_TRUE(device->WaitRegistrations(1, 0));

    // The last one ends the thread and deletes the watcher.
    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(secondHandle));
    EXPECT_TRUE(device->WaitRegistrations(1, 1));
    // The reference is gone as soon as Unsubscribe returns, so the watcher is deleted within that
    // call and not at some later time.
    EXPECT_EQ(1, device->RefCount());

    // A new subscription makes a new watcher.
    void* third = Subscribe(1, device.get(), first, -1);
    // The device's counters run on across watchers: the second registration comes from a new
    // thread while the one unregistration is still that of the old watcher.
    EXPECT_TRUE(device->WaitRegistrations(2, 1));
    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(third));
    EXPECT_TRUE(device->WaitRegistrations(2, 2));
}

TEST(KyEventsTest, SubDevicesWithoutEventsAndFailedArming)
{
    struct Case
    {
        const char* Name;
        int SubDevices;
        std::set<int> NoEvents;
        int ArmFailsAt;
        std::vector<int> CancelledBeforeStop;
    };
    // Requests are armed in order of sub-device. When arming fails at index 1 of 3, only request 0
    // is armed and has to be cancelled, and 2 is never tried; when it fails at index 0 there is
    // nothing to cancel.
    const Case cases[] = {
        {"no sub-devices", 0, {}, -1, {}},
        {"no sub-device has events", 2, {0, 1}, -1, {}},
        {"arming fails at the second", 3, {}, 1, {0}},
        {"arming fails at the first", 2, {}, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        DeviceRef device(new EventDevice(NextSerial(), c.SubDevices));
        device->m_NoEvents = c.NoEvents;
        device->m_ArmFailsAt = c.ArmFailsAt;
        Recorder recorder;
        void* handle = Subscribe(1, device.get(), recorder, -1);
        // The thread registers, gives up and unregisters at once.
        EXPECT_TRUE(device->WaitRegistrations(1, 1));
        // Compared before Unsubscribe, because stopping the watcher may cancel requests as well
        // and add to the log.
        EXPECT_EQ(c.CancelledBeforeStop, device->Cancelled());
        // A thread that gave up does not end the subscription: the handle stays valid and still
        // has to be given back.
        EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(handle));
    }

    // Requests of sub-devices without events leave; the others still serve.
    DeviceRef device(new EventDevice(NextSerial(), 3));
    device->m_NoEvents = {0};
    Recorder recorder;
    void* handle = Subscribe(1, device.get(), recorder, -1);
    ASSERT_TRUE(device->WaitArmed(2));
    device->Inject(2, 0x10, 2, 0);
    device->Inject(1, 0x20, 1, 0);
    ASSERT_TRUE(recorder.WaitCalls(2));
    std::vector<int> events = recorder.Events();
    // The order of the two events is open: it depends on whether the thread waits between the two
    // injections or finds both queued, in which case sub-device 1 comes first.
    std::sort(events.begin(), events.end());
    EXPECT_EQ((std::vector<int>{0x10, 0x20}), events);
    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(handle));
}

TEST(KyEventsTest, AnUnsupportedWaitEndsTheThread)
{
    DeviceRef device(new EventDevice(NextSerial(), 1));
    // A thread that tried again after this result would never unregister, and the check below
    // would run out of time.
    device->m_WaitResult = NURVO_E_NOT_SUPPORTED;
    Recorder recorder;
    void* handle = Subscribe(1, device.get(), recorder, -1);
    EXPECT_TRUE(device->WaitRegistrations(1, 1));
    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(handle));
}

TEST(KyEventsTest, StoppingAtOnceNeverHangs)
{
    DeviceRef device(new EventDevice(NextSerial(), 2));
    Recorder recorder;
    // The stop can reach the thread at any point between its start and its wait. Each round must
    // still add one registration and one unregistration, which the totals of 50 check.
    for (int round = 0; round < 50; round++)
    {
        void* handle = Subscribe(1, device.get(), recorder, -1);
        EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(handle));
    }
    EXPECT_TRUE(device->WaitRegistrations(50, 50));
    for (int round = 0; round < 5; round++)
    {
        // Global events have one watcher for the process, so here the same object is started and
        // stopped in each round, unlike the device watchers above.
        void* handle = Subscribe(2, nullptr, recorder, -1);
        EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(handle));
    }
}

TEST(KyEventsTest, ACallbackMayEndItsOwnSubscription)
{
    DeviceRef device(new EventDevice(NextSerial(), 1));
    Recorder staying;
    Recorder leaving;
    void* leavingHandle = nullptr;
    // The handle is captured by reference because it is assigned only after the hook is set. No
    // callback runs before the first Inject, so the hook finds it filled in.
    leaving.m_OnCall = [&](Recorder&, int) {
        EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(leavingHandle));
    };
    void* stayingHandle = Subscribe(1, device.get(), staying, -1);
    leavingHandle = Subscribe(1, device.get(), leaving, -1);
    ASSERT_TRUE(device->WaitArmed(1));
    device->Inject(0, 1, 0, 0);
    device->Inject(0, 2, 0, 0);
    ASSERT_TRUE(staying.WaitCalls(2));
    EXPECT_EQ((std::vector<int>{1}), leaving.Events());
    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(stayingHandle));
    EXPECT_TRUE(device->WaitRegistrations(1, 1));

    // The last subscription ends itself: the thread ends after the callback.
    DeviceRef alone(new EventDevice(NextSerial(), 1));
    leavingHandle = Subscribe(1, alone.get(), leaving, -1);
    ASSERT_TRUE(alone->WaitArmed(1));
    alone->Inject(0, 4, 0, 0);
    // The recorder already has one call from the first device, so 2 stands for the first call from
    // this one.
    ASSERT_TRUE(leaving.WaitCalls(2));
    EXPECT_TRUE(alone->WaitRegistrations(1, 1));
    // The watcher goes with a later call; the device keeps only the test's
    // reference then.
    Recorder other;
    DeviceRef third(new EventDevice(NextSerial(), 1));
    void* otherHandle = Subscribe(1, third.get(), other, -1);
    EXPECT_EQ(1, alone->RefCount());
    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(otherHandle));
}

TEST(KyEventsTest, ACallbackMaySubscribeAgainAfterLeaving)
{
    DeviceRef device(new EventDevice(NextSerial(), 1));
    Recorder recorder;
    void* handle = nullptr;
    recorder.m_OnCall = [&](Recorder& self, int event) {
        // Only the first event switches the subscription; event 2 then shows that the new
        // subscription receives what was queued behind it.
        if (event != 1)
            return;
        // This leaves the watcher without subscribers on its own thread, which sets the stop flag.
        // The Subscribe that follows must withdraw the stop, or the thread would end after the
        // callback and event 2 would never arrive.
        EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(handle));
        handle = Subscribe(1, device.get(), self, -1);
    };
    handle = Subscribe(1, device.get(), recorder, -1);
    ASSERT_TRUE(device->WaitArmed(1));
    device->Inject(0, 1, 0, 0);
    device->Inject(0, 2, 0, 0);
    ASSERT_TRUE(recorder.WaitCalls(2));
    EXPECT_EQ((std::vector<int>{1, 2}), recorder.Events());
    // A single registration shows that the same thread went on and was not replaced by a new one.
    EXPECT_EQ(1, device->Registered());
    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(handle));
    EXPECT_TRUE(device->WaitRegistrations(1, 1));
}

TEST(KyEventsTest, CallbacksMayUseTheRegistryWhileOthersSubscribe)
{
    // While a callback runs, another thread subscribes to the same device
    // (and waits for the callback); the callback then subscribes to another
    // device. Neither may wait for the other.
    DeviceRef device(new EventDevice(NextSerial(), 1));
    DeviceRef otherDevice(new EventDevice(NextSerial(), 1));
    Recorder recorder;
    Recorder late;
    Recorder other;
    std::atomic<bool> lateStarted{false};
    void* lateHandle = nullptr;
    void* otherHandle = nullptr;
    std::thread subscriber;
    recorder.m_OnCall = [&](Recorder&, int event) {
        if (event != 1)
            return;
        subscriber = std::thread([&] {
            lateStarted = true;
            lateHandle = Subscribe(1, device.get(), late, -1);
        });
        while (!lateStarted.load())
            std::this_thread::yield();
        // The callback's thread holds the first watcher's subscriber lock, which the other thread
        // needs for its own subscription. If that thread kept the registry's lock while waiting,
        // this call would wait for it in turn and neither would go on.
        otherHandle = Subscribe(1, otherDevice.get(), other, -1);
    };
    void* handle = Subscribe(1, device.get(), recorder, -1);
    ASSERT_TRUE(device->WaitArmed(1));
    device->Inject(0, 1, 0, 0);
    ASSERT_TRUE(recorder.WaitCalls(1));
    // Has to come before the next Inject: only after the join is the late subscription certain to
    // be in place for event 2 and lateHandle safe to read.
    subscriber.join();
    device->Inject(0, 2, 0, 0);
    ASSERT_TRUE(late.WaitCalls(1));
    EXPECT_EQ((std::vector<int>{2}), late.Events());
    for (void* h : {handle, lateHandle, otherHandle})
        EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(h));
}

TEST(KyEventsTest, UnsubscribeWaitsForTheCallbackInProgress)
{
    DeviceRef device(new EventDevice(NextSerial(), 1));
    Recorder recorder;
    std::mutex gate;
    std::condition_variable changed;
    bool inCallback = false;
    bool release = false;
    recorder.m_OnCall = [&](Recorder&, int) {
        std::unique_lock<std::mutex> lock(gate);
        inCallback = true;
        changed.notify_all();
        // The wait frees the gate while it blocks, so the test can take it to see inCallback and
        // later to set release.
        changed.wait_for(lock, Patience, [&] { return release; });
    };
    void* handle = Subscribe(1, device.get(), recorder, -1);
    ASSERT_TRUE(device->WaitArmed(1));
    device->Inject(0, 1, 0, 0);
    {
        std::unique_lock<std::mutex> lock(gate);
        ASSERT_TRUE(changed.wait_for(lock, Patience, [&] { return inCallback; }));
    }
    std::atomic<bool> unsubscribed{false};
    // Unsubscribe runs on its own thread because it blocks until the callback returns, and the
    // callback returns only after this test has set release.
    std::thread leaver([&] {
        EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(handle));
        unsubscribed = true;
    });
    // The callback is still running, so the subscription cannot have ended.
    EXPECT_FALSE(unsubscribed.load());
    {
        std::lock_guard<std::mutex> lock(gate);
        release = true;
        changed.notify_all();
    }
    leaver.join();
    EXPECT_TRUE(recorder.WaitCalls(1));
}

// A hardware layer with two IP ports whose MAC address and administrative
// state it reports, and which hears of state changes.
class NetworkHal : public MemoryHal
{
public:
    NURVO_RESULT NwMacAddressGet(int port, uint8_t* mac) override
    {
        for (int i = 0; i < 6; i++)
            mac[i] = static_cast<uint8_t>(0x02 + port);
        return m_MacResult;
    }
    NURVO_RESULT NwAdminStatusGet(int, bool& up) override
    {
        up = true;
        return NURVO_OK;
    }
    NURVO_RESULT NwAdminStatusSet(int port, bool up) override
    {
        m_Set.push_back({port, up});
        return NURVO_OK;
    }
    NURVO_RESULT m_MacResult = NURVO_OK;
    std::vector<std::pair<int, bool>> m_Set;
};

TEST(KyEventsTest, NetworkWatcherSetUp)
{
    int ipIndex = -1;
    ASSERT_EQ(NURVO_OK, KyCapDefs::Instance()->GetCapIdx("IP", ipIndex));
    NetworkHal hal;
    struct Case
    {
        const char* Name;
        bool WithHal;
        NURVO_RESULT MacResult;
        NURVO_RESULT Expected;
    };
    const Case cases[] = {
        {"hardware layer", true, NURVO_OK, NURVO_OK},
        {"MAC address fails", true, NURVO_E_INTERNAL, NURVO_E_INTERNAL},
        {"neither a hardware layer nor a core", false, NURVO_OK, NURVO_E_NOT_IMPLEMENTED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        DeviceRef device(new EventDevice(NextSerial(), 1));
        // The IP ports are 0 and 2 with a port without the capability between them, so port
        // numbers and the count of IP ports do not coincide.
        device->m_PortCaps = {{0, KyCaps(ipIndex)}, {1, KyCaps()}, {2, KyCaps(ipIndex)}};
        device->m_pHal = c.WithHal ? &hal : nullptr;
        // The hardware layer is shared by all cases, so its result is set anew in each round.
        hal.m_MacResult = c.MacResult;
        Recorder recorder;
        // Non-null at first, so that a failed Subscribe is seen to clear the handle.
        void* handle = &recorder;
        EXPECT_EQ(c.Expected, KyEvents::Instance().Subscribe(3, device.get(), &Recorder::Callback,
                                                             0x1000000, &recorder, handle));
        EXPECT_EQ(c.Expected == NURVO_OK, handle != nullptr);
        if (handle != nullptr)
        {
            EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(handle));
        }
        // A failed set-up keeps no reference of the device.
        EXPECT_EQ(1, device->RefCount());
    }
    // A device without IP ports watches nothing but still subscribes.
    DeviceRef device(new EventDevice(NextSerial(), 1));
    Recorder recorder;
    // This device has no hardware layer either, yet the subscription succeeds: without ports there
    // is no MAC address to ask for, unlike in the last case above.
    void* handle = Subscribe(3, device.get(), recorder, -1);
    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(handle));
}

TEST(KyEventsTest, GlobalSubscriptionsWithoutTheService)
{
    // Without the network-device service and without a hot-plug monitor the
    // subscriptions are kept and nothing is reported.
    Recorder first;
    Recorder second;
    void* firstHandle = Subscribe(2, nullptr, first, -1);
    void* secondHandle = Subscribe(2, nullptr, second, -1);
    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(firstHandle));
    EXPECT_EQ(NURVO_OK, KyEvents::Instance().Unsubscribe(secondHandle));
    // Read after both subscriptions have ended, when no callback can add a call any more.
    EXPECT_TRUE(first.Calls().empty());
    EXPECT_TRUE(second.Calls().empty());
}

} // namespace
