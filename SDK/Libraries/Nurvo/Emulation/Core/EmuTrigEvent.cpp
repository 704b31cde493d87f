/*
 * Holds one host registration and turns Fire into a queued signal for the thread that registered.
 * Register must run on the thread that is to be signalled, because it records the caller's thread
 * id.
 */
#include "Core/EmuTrigEvent.h"

#include "Xp/XpTrigEvtDriverLinux.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

bool EmuTrigEvent::Register(const uint8_t* record, size_t size)
{
    if (record == nullptr || size < sizeof(m_Record))
        return false;
    std::memcpy(&m_Record, record, sizeof(m_Record));
    // A record with object address 0 is accepted but leaves the event unregistered, so Fire does
    // nothing.
    m_Registered = m_Record.m_Object != 0;
    m_Waiter = static_cast<pid_t>(syscall(SYS_gettid));
    m_Pending = false;
    return true;
}

void EmuTrigEvent::Unregister()
{
    m_Registered = false;
    m_Pending = false;
    m_Record = _KyTrigEvtDriver{};
}

void EmuTrigEvent::Fire()
{
    if (!m_Registered || m_Pending)
        return;
    siginfo_t info;
    std::memset(&info, 0, sizeof(info));
    info.si_signo = XpTrigEvtDriverLinux::kSignal;
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_ptr = reinterpret_cast<void*>(static_cast<uintptr_t>(m_Record.m_Object));
    // The signal information is filled by hand because sigqueue can address a process but not one
    // thread.
    long result = syscall(SYS_rt_tgsigqueueinfo, getpid(), m_Waiter, XpTrigEvtDriverLinux::kSignal, &info);
    if (result != 0 && errno == ESRCH)
        result = sigqueue(getpid(), XpTrigEvtDriverLinux::kSignal, info.si_value);
    m_Pending = result == 0;
}
