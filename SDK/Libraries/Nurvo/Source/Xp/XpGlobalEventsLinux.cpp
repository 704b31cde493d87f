// Source of global events on Linux.
#include "Xp/XpGlobalEventsLinux.h"

#include "Xp/XpUtil.h"

#include <new>

IXpGlobalEvents* Xp::NewGlobalEvents()
{
    return new (std::nothrow) XpGlobalEventsLinux();
}

XpGlobalEventsLinux::XpGlobalEventsLinux()
    : m_Cancel(false)
    , m_Initialized(false)
    , m_pMonitor(nullptr)
{
}

XpGlobalEventsLinux::~XpGlobalEventsLinux()
{
    UnInit();
}

// Only sets the flag; EventGetWait sees it after its current sleep. The flag stays set until the
// next Init, so later waits return at once.
NURVO_RESULT XpGlobalEventsLinux::EventGetCancel()
{
    m_Cancel = true;
    return NURVO_OK;
}

NURVO_RESULT XpGlobalEventsLinux::EventGetWait(int& event, KyEventArgs& args)
{
    const int sliceMs = 200;
    while (!m_Cancel)
    {
        if (m_Initialized && m_pMonitor->GetDeviceEvent(event, args))
            return NURVO_OK;
        XpUtil::Sleep(sliceMs);
    }
    return NURVO_E_CANCELLED;
}

NURVO_RESULT XpGlobalEventsLinux::Init()
{
    m_Cancel = false;
    m_Initialized = false;
    // Drops the monitor of an earlier Init, so calling Init again leaks nothing.
    UnInit();
    m_pMonitor = new (std::nothrow) Libudev();
    if (m_pMonitor == nullptr)
        return NURVO_E_OUT_OF_MEM;
    const NURVO_RESULT result = m_pMonitor->Init();
    // Results from 0x1000 up are failures. The monitor object then stays until UnInit, but with
    // m_Initialized false EventGetWait never asks it for events.
    if (result >= 0x1000)
        return result;
    m_Initialized = true;
    return NURVO_OK;
}

NURVO_RESULT XpGlobalEventsLinux::UnInit()
{
    m_Initialized = false;
    delete m_pMonitor;
    m_pMonitor = nullptr;
    return NURVO_OK;
}
