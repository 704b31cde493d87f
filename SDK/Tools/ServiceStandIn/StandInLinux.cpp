// The stand-in's end requests on Linux: SIGTERM and SIGINT, taken by the
// main thread alone.
#include "StandIn.h"

#include "LeftoverReaper.h"
#include "Xp/XpNamedMutexLinux.h"
#include "Xp/XpSharedMemLinux.h"

#include <csignal>

#include <pthread.h>

namespace StandIn {

namespace {
sigset_t g_EndSignals;
} // namespace

void TakeEndRequests()
{
    sigemptyset(&g_EndSignals);
    sigaddset(&g_EndSignals, SIGTERM);
    sigaddset(&g_EndSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &g_EndSignals, nullptr);
}

void WaitForEndRequest()
{
    int signal = 0;
    while (sigwait(&g_EndSignals, &signal) != 0)
    {
    }
}

void ReapListMutex(const std::string& name, const std::string& key)
{
    LeftoverReaper::Semaphore(key);
    LeftoverReaper::File(XpNamedMutexLinux::m_pPrefix + name);
}

void ReapListMemory(const std::string& name, const std::string& key)
{
    LeftoverReaper::File(XpSharedMemLinux::m_pPrefix + name);
    LeftoverReaper::Segment(key);
}

} // namespace StandIn
