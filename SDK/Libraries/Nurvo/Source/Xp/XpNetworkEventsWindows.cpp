/*
 * Reports host-network changes on Windows, one event for each wait. Init arms an address-change
 * notification on the auto-reset event in m_Overlapped, and EventGetWait waits on it in 100 ms
 * steps. After about two seconds without such a change it polls the watched ports and compares
 * each with the state stored in its entry. EventGetCancel sets a flag that the wait reads before
 * each step, and Init clears it.
 */
#include "Xp/XpNetworkEventsWindows.h"

#include <iphlpapi.h>

#include <cstring>
#include <new>

IXpNetworkEvents* Xp::NewNetworkEvents()
{
    return new (std::nothrow) XpNetworkEventsWindows();
}

XpNetworkEventsWindows::XpNetworkEventsWindows()
    : m_Stop(false)
    , m_Ports()
    , m_Overlapped()
{
}

XpNetworkEventsWindows::~XpNetworkEventsWindows()
{
    if (m_Overlapped.hEvent != nullptr)
    {
        // The pending notification refers to m_Overlapped, so it is withdrawn before the event and
        // the memory go.
        CancelIPChangeNotify(&m_Overlapped);
        CloseHandle(m_Overlapped.hEvent);
    }
}

NURVO_RESULT XpNetworkEventsWindows::EventGetCancel()
{
    m_Stop = true;
    return NURVO_OK;
}

NURVO_RESULT XpNetworkEventsWindows::Init()
{
    if (m_Overlapped.hEvent != nullptr)
        CancelIPChangeNotify(&m_Overlapped);    // armed by an earlier Init
    else
        m_Overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_Overlapped.hEvent == nullptr)
        return NURVO_E_OUT_OF_RESOURCES;
    HANDLE notify = nullptr;
    NotifyAddrChange(&notify, &m_Overlapped);
    m_Stop = false;
    return NURVO_OK;
}

NURVO_RESULT XpNetworkEventsWindows::AddPortToWatch(int port, const unsigned char* mac,
                                                    bool adminUp)
{
    if (mac == nullptr)
        return NURVO_E_INVALID_ARG;
    WatchedPort entry;
    entry.m_Port = port;
    std::memcpy(entry.m_Mac, mac, 6);
    entry.m_AdminUp = adminUp;
    entry.m_IfIndex = 0;
    try
    {
        m_Ports.push_back(entry);
    }
    catch (const std::bad_alloc&)
    {
        return NURVO_E_OUT_OF_MEM;
    }
    return NURVO_OK;
}

NURVO_RESULT XpNetworkEventsWindows::EventGetWait(int& event, KyEventArgs& args)
{
    if (m_Overlapped.hEvent == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    for (;;)
    {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100
        // gives 0x200, or 512 ms.
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 2000)
        {
            if (m_Stop)
                return NURVO_E_CANCELLED;
            const DWORD answer = WaitForSingleObject(m_Overlapped.hEvent, 100);
            if (answer == WAIT_OBJECT_0)
            {
                HANDLE notify = nullptr;
                // A notification fires once. It is armed again before returning, so that a change
                // between two waits sets the event for the next one.
                NotifyAddrChange(&notify, &m_Overlapped);
                args.m_Category = CategoryNetwork;
                event = EventAddressChanged;
                return NURVO_OK;
            }
            // A failed wait returns at once; the pause keeps the loop from spinning.
            if (answer != WAIT_TIMEOUT)
                Sleep(100);
        }
        for (WatchedPort& port : m_Ports)
        {
            bool up = false;
            if (TheXpInstance.GetAdminStatus(port.m_Mac, 0, nullptr, up, &port.m_IfIndex)
                    != NURVO_OK
                || up == port.m_AdminUp)
                continue;
            port.m_AdminUp = up;
            args.m_Category = CategoryNetwork;
            args.m_Value1 = port.m_Port;
            args.m_Value2 = up ? 1 : 0;
            event = EventAdminStatus;
            return NURVO_OK;
        }
    }
}
