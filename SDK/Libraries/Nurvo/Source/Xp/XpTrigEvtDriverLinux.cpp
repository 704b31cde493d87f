#include "Xp/XpTrigEvtDriverLinux.h"

#include "Xp/XpClockLinux.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <semaphore.h>

IXpTrigEvtDriver* Xp::NewTrigEvtDriver()
{
    return new (std::nothrow) XpTrigEvtDriverLinux();
}

namespace {

// One slot per initialised event. The owner is published only after the
// semaphore was made, and semaphores are never destroyed, so the handler can
// post whatever slot it finds without a lock.
struct TrigSlot
{
    std::atomic<const void*> owner{nullptr};
    bool made = false;          // semaphore initialised (under g_SlotMutex)
    sem_t sem;
};

TrigSlot g_Slots[XpTrigEvtDriverLinux::kMaxEvents];
std::mutex g_SlotMutex;         // claims, releases and the handler installation
int g_ActiveEvents = 0;

void OnTrigSignal(int, siginfo_t* info, void*)
{
    if (info == nullptr)
        return;
    const void* object = info->si_value.sival_ptr;
    if (object == nullptr)
        return;
    // Only addresses of live events are acted on; any other value is ignored.
    for (TrigSlot& slot : g_Slots)
    {
        if (slot.owner.load(std::memory_order_acquire) == object)
        {
            sem_post(&slot.sem);
            return;
        }
    }
}

} // namespace

XpTrigEvtDriverLinux::XpTrigEvtDriverLinux()
    : m_Initialized(false)
    , m_EventId(-1)
    , m_Slot(-1)
{
}

XpTrigEvtDriverLinux::~XpTrigEvtDriverLinux()
{
    Close();
}

NURVO_RESULT XpTrigEvtDriverLinux::Init(int id)
{
    if (id <= 0)
        return NURVO_E_INVALID_ARG;
    if (m_Initialized)
        return NURVO_E_IN_USE;

    std::lock_guard<std::mutex> lock(g_SlotMutex);
    int free = -1;
    for (int i = 0; i < kMaxEvents && free < 0; ++i)
    {
        if (g_Slots[i].owner.load(std::memory_order_relaxed) == nullptr)
            free = i;
    }
    if (free < 0)
        return NURVO_E_OUT_OF_RESOURCES;
    TrigSlot& slot = g_Slots[free];
    if (!slot.made)
    {
        if (sem_init(&slot.sem, 0, 0) != 0)
            return NURVO_E_INTERNAL;
        slot.made = true;
    }
    while (sem_trywait(&slot.sem) == 0)
    {
        // a signal left over from an earlier owner
    }

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = OnTrigSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(kSignal, &action, nullptr) != 0)
        return NURVO_E_INTERNAL;

    slot.owner.store(this, std::memory_order_release);
    ++g_ActiveEvents;
    m_Slot = free;
    m_EventId = id;
    m_Initialized = true;
    return NURVO_OK;
}

NURVO_RESULT XpTrigEvtDriverLinux::FillTrigEvtDriver(_KyTrigEvtDriver* record)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    if (record == nullptr)
        return NURVO_E_INVALID_ARG;
    std::memset(record, 0, sizeof(*record));
    record->m_EventId = m_EventId;
    record->m_Object = reinterpret_cast<uintptr_t>(this);
    return NURVO_OK;
}

NURVO_RESULT XpTrigEvtDriverLinux::WaitTimeout(unsigned ms)
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    sem_t* sem = &g_Slots[m_Slot].sem;
    const timespec deadline = XpDeadlineAfterMs(ms);
    for (;;)
    {
        if (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) == 0)
            break;
        if (errno == ETIMEDOUT)
            return NURVO_E_TIMEOUT;
        if (errno != EINTR)
            return NURVO_E_INTERNAL;
    }
    // An automatic-reset event: signals that came together count once.
    while (sem_trywait(sem) == 0)
    {
    }
    return NURVO_OK;
}

NURVO_RESULT XpTrigEvtDriverLinux::Close()
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    std::lock_guard<std::mutex> lock(g_SlotMutex);
    g_Slots[m_Slot].owner.store(nullptr, std::memory_order_release);
    // The default action of the signal ends the process: it comes back only
    // when no event is left to take the signal.
    if (--g_ActiveEvents == 0)
        std::signal(kSignal, SIG_DFL);
    m_Slot = -1;
    m_EventId = -1;
    m_Initialized = false;
    return NURVO_OK;
}
