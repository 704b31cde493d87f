/*
 * Runs an entry function on a pthread and gives its creator a thread whose kernel id is already
 * known. Create holds m_StartMutex while it starts ThreadMain, which records the id and signals;
 * Create returns only after that, so the priority calls can use the id at once. Close joins the
 * thread and frees the object for another Create. Without a thread, the affinity and name calls do
 * nothing and report success, while the priority and wait calls report an error.
 */
#include "Xp/XpThreadLinux.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

IXpThread* Xp::NewThread()
{
    return new (std::nothrow) XpThreadLinux();
}

XpThreadLinux::XpThreadLinux()
    : m_Thread()
    , m_pEntry(nullptr)
    , m_pArg(nullptr)
    , m_Created(false)
    , m_Started(false)
    , m_Tid(0)
{
    pthread_mutex_init(&m_StartMutex, nullptr);
    pthread_cond_init(&m_StartCond, nullptr);
}

XpThreadLinux::~XpThreadLinux()
{
    // Comes first, because ThreadMain uses the mutex and condition until it has unlocked; the join
    // ends that use before they are destroyed.
    Close();
    pthread_cond_destroy(&m_StartCond);
    pthread_mutex_destroy(&m_StartMutex);
}

// Blocks on m_StartMutex until Create waits on the condition, so m_Thread and m_Created are set
// before the entry runs.
void* XpThreadLinux::ThreadMain(void* self)
{
    XpThreadLinux* thread = static_cast<XpThreadLinux*>(self);
    pthread_mutex_lock(&thread->m_StartMutex);
    // The scheduler calls in SetPriority take this kernel id, not the pthread_t.
    thread->m_Tid = static_cast<pid_t>(syscall(SYS_gettid));
    thread->m_Started = true;
    pthread_cond_signal(&thread->m_StartCond);
    // Entry and argument are read before the creator may return.
    void (*entry)(void*) = thread->m_pEntry;
    void* arg = thread->m_pArg;
    pthread_mutex_unlock(&thread->m_StartMutex);
    entry(arg);
    return nullptr;
}

NURVO_RESULT XpThreadLinux::Create(void (*entry)(void*), void* arg)
{
    if (entry == nullptr)
        return NURVO_E_INVALID_ARG;
    if (m_Created)
        return NURVO_E_IN_USE;
    const int rc = pthread_mutex_lock(&m_StartMutex);
    if (rc != 0)
        return rc == EDEADLK ? NURVO_E_LOCKED : NURVO_E_INTERNAL;
    m_pEntry = entry;
    m_pArg = arg;
    // Forgets the id of an earlier thread; otherwise the wait below would end at once when the
    // object is used again.
    m_Tid = 0;
    if (pthread_create(&m_Thread, nullptr, ThreadMain, this) != 0)
    {
        pthread_mutex_unlock(&m_StartMutex);
        return NURVO_E_INTERNAL;
    }
    m_Created = true;
    // The recorded id, not the started flag: a short entry may already have
    // joined (cleared the flag) by the time this thread looks.
    while (m_Tid == 0)
        pthread_cond_wait(&m_StartCond, &m_StartMutex);
    pthread_mutex_unlock(&m_StartMutex);
    return NURVO_OK;
}

NURVO_RESULT XpThreadLinux::SetAffinity(const std::vector<int>& cpus)
{
    if (!m_Created)
        return NURVO_OK;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
    {
        // Numbers outside the set are skipped: {-1, 2} selects CPU 2 alone.
        if (cpu >= 0 && cpu < CPU_SETSIZE)
            CPU_SET(cpu, &set);
    }
    pthread_setaffinity_np(m_Thread, sizeof(set), &set);
    return NURVO_OK;
}

NURVO_RESULT XpThreadLinux::SetName(const char* name)
{
    typedef int (*SetNameFn)(pthread_t, const char*);
    static const SetNameFn setName =
        reinterpret_cast<SetNameFn>(dlsym(RTLD_DEFAULT, "pthread_setname_np"));
    if (!m_Created || name == nullptr || setName == nullptr)
        return NURVO_OK;
    // Linux takes at most 15 characters and the terminator and refuses longer names, so
    // "NurvoReceiveThread" is cut to "NurvoReceiveThr".
    char shortName[16];
    std::strncpy(shortName, name, sizeof(shortName) - 1);
    shortName[sizeof(shortName) - 1] = '\0';
    setName(m_Thread, shortName);
    return NURVO_OK;
}

NURVO_RESULT XpThreadLinux::SetPriority(ThreadPrioLevel level)
{
    if (!m_Created)
        return NURVO_E_NOT_INITIALIZED;
    // Nice values run backwards: level 0 gets 19, the least favoured, and level 4 gets -20. Level
    // 5 leaves the nice scale for SCHED_FIFO at 50.
    static const int kNice[] = {19, 10, 0, -10, -20};
    const int index = static_cast<int>(level);
    if (index >= 0 && index < 5)
        return SetPriority(0, kNice[index]);
    if (index == 5)
        return SetPriority(1, 50);
    return NURVO_E_INVALID_ARG;
}

NURVO_RESULT XpThreadLinux::SetPriority(int policy, int priority)
{
    if (!m_Created)
        return NURVO_E_NOT_INITIALIZED;
    int osPolicy;
    switch (policy)
    {
    case 0: osPolicy = SCHED_OTHER; break;
    case 1: osPolicy = SCHED_FIFO; break;
    case 2: osPolicy = SCHED_RR; break;
    default: return NURVO_E_INVALID_ARG;
    }
    sched_param param;
    std::memset(&param, 0, sizeof(param));
    // SCHED_OTHER accepts only 0 here; the caller's number becomes the nice value below. Policy 0
    // with -10 thus sets priority 0, then nice -10.
    param.sched_priority = policy == 0 ? 0 : priority;
    if (sched_setscheduler(m_Tid, osPolicy, &param) != 0)
        return NURVO_E_INTERNAL;
    // Linux keeps the nice value per thread, so the thread id changes this thread alone.
    if (policy == 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(m_Tid), priority) != 0)
        return NURVO_E_INTERNAL;
    return NURVO_OK;
}

NURVO_RESULT XpThreadLinux::WaitFinished()
{
    if (!m_Created)
        return NURVO_E_NOT_INITIALIZED;
    // A pthread may be joined only once; later calls find the flag cleared and return success at
    // once.
    if (m_Started)
    {
        // A thread that closes its own object cannot join itself.
        if (pthread_equal(m_Thread, pthread_self()))
            pthread_detach(m_Thread);
        else
            pthread_join(m_Thread, nullptr);
        m_Started = false;
    }
    return NURVO_OK;
}

NURVO_RESULT XpThreadLinux::Close()
{
    const NURVO_RESULT result = WaitFinished();
    m_Created = false;
    return result;
}
