/*
 * Wraps a Win32 event handle, which is null until Init makes one and again after Close. Set, Reset
 * and the waits return NURVO_E_NOT_INITIALIZED while it is null, and the system does the
 * auto-reset when a wait succeeds.
 */
#include "Xp/XpEventWindows.h"

#include <new>

IXpEvent* Xp::NewEvent()
{
    return new (std::nothrow) XpEventWindows();
}

XpEventWindows::XpEventWindows()
    : m_Event(nullptr)
{
}

XpEventWindows::~XpEventWindows()
{
    Close();
}

NURVO_RESULT XpEventWindows::Init(bool manualReset)
{
    if (m_Event != nullptr)
        return NURVO_E_IN_USE;
    m_Event = CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr);
    return m_Event != nullptr ? NURVO_OK : NURVO_E_INTERNAL;
}

NURVO_RESULT XpEventWindows::Set()
{
    if (m_Event == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return SetEvent(m_Event) ? NURVO_OK : NURVO_E_INTERNAL;
}

NURVO_RESULT XpEventWindows::Reset()
{
    if (m_Event == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    return ResetEvent(m_Event) ? NURVO_OK : NURVO_E_INTERNAL;
}

NURVO_RESULT XpEventWindows::Wait()
{
    return WaitTimeout(INFINITE);
}

// A value of INFINITE (0xFFFFFFFF) never times out, which is how Wait uses this; 0 only tests the
// event.
NURVO_RESULT XpEventWindows::WaitTimeout(unsigned ms)
{
    if (m_Event == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    switch (WaitForSingleObject(m_Event, ms))
    {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        return NURVO_OK;
    case WAIT_TIMEOUT:
        return NURVO_E_TIMEOUT;
    default:
        return NURVO_E_INTERNAL;
    }
}

// Closing twice, or without Init, is harmless and returns NURVO_OK.
NURVO_RESULT XpEventWindows::Close()
{
    if (m_Event != nullptr)
        CloseHandle(m_Event);
    m_Event = nullptr;
    return NURVO_OK;
}
