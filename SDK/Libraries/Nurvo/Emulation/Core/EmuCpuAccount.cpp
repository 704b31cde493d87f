/*
 * Sums thread CPU clocks into one process-wide total. An outermost scope adds its elapsed time to
 * an atomic when it closes, while a card thread puts its clock and a base reading into a
 * mutex-guarded list, so that any thread can sample it as it runs. When a card thread ends, its
 * time moves from the list to the ended sum under the same mutex, so a reader never counts it
 * twice or misses it.
 */
#include "Core/EmuCpuAccount.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <list>
#include <mutex>

namespace {

struct LiveThread
{
    clockid_t m_Clock;
    int64_t m_BaseNs;
};

struct Registry
{
    std::mutex m_Mutex;
    std::list<LiveThread> m_Live;
    int64_t m_EndedNs = 0;      // card threads that ended
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry();     // outlives every card thread
    return *registry;
}

std::atomic<int64_t> g_ScopesNs{0};
thread_local int t_Depth = 0;
thread_local bool t_CardThread = false;

int64_t ClockNs(clockid_t clock)
{
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

EmuCpuAccount::Scope::Scope()
{
    if (t_Depth++ == 0 && !t_CardThread)
        m_StartNs = ClockNs(CLOCK_THREAD_CPUTIME_ID);
}

EmuCpuAccount::Scope::~Scope()
{
    --t_Depth;
    if (m_StartNs >= 0)
        g_ScopesNs += ClockNs(CLOCK_THREAD_CPUTIME_ID) - m_StartNs;
}

EmuCpuAccount::CardThread::CardThread() : m_pEntry(nullptr)
{
    clockid_t clock;
    if (t_CardThread || pthread_getcpuclockid(pthread_self(), &clock) != 0)
        return;
    t_CardThread = true;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.m_Mutex);
    r.m_Live.push_back({clock, ClockNs(CLOCK_THREAD_CPUTIME_ID)});
    // List nodes stay in place, so this pointer survives other threads' entries coming and going.
    m_pEntry = &r.m_Live.back();
}

// Must run on the thread that constructed the object, since the flag and the clock are the calling
// thread's.
EmuCpuAccount::CardThread::~CardThread()
{
    if (m_pEntry == nullptr)
        return;
    t_CardThread = false;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.m_Mutex);
    for (auto it = r.m_Live.begin(); it != r.m_Live.end(); ++it)
        if (&*it == m_pEntry)
        {
            r.m_EndedNs += ClockNs(CLOCK_THREAD_CPUTIME_ID) - it->m_BaseNs;
            r.m_Live.erase(it);
            break;
        }
}

int64_t EmuCpuAccount::CardNs()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.m_Mutex);
    int64_t ns = r.m_EndedNs + g_ScopesNs.load();
    for (const LiveThread& t : r.m_Live)
        ns += ClockNs(t.m_Clock) - t.m_BaseNs;
    return ns;
}
