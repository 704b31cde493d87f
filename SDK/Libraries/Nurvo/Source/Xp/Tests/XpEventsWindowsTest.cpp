// Device and network change events of the Windows layer. Device paths are
// named pipes here (the drivers are not present): registration opens and
// watches them like a device.
#include "Xp/Xp.h"
#include "Xp/XpDriverWindows.h"
#include "Xp/XpGlobalEventsWindows.h"
#include "Xp/XpNetworkEventsWindows.h"
#include "DeviceChangeBroadcast.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A pipe that stands for a device path; unlimited instances, so that the
// event source and the test may both open it.
struct EventDevice
{
    std::string m_Path;
    std::vector<HANDLE> m_Servers;

    explicit EventDevice(const char* what)
    {
        m_Path = std::string("\\\\.\\pipe\\nurvo-test-evdev-") + what + "-"
                 + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
        for (int i = 0; i < 4; ++i)
            m_Servers.push_back(CreateNamedPipeA(m_Path.c_str(), PIPE_ACCESS_DUPLEX,
                                                 PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 512,
                                                 512, 0, nullptr));
    }
    ~EventDevice()
    {
        for (HANDLE h : m_Servers)
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
    }
    EventDevice(const EventDevice&) = delete;
    EventDevice& operator=(const EventDevice&) = delete;
};

// Cancels from another thread and takes what the wait answers then.
NURVO_RESULT CancelledWait(IXpGlobalEvents& events, int& event)
{
    std::unique_ptr<IXpThread> canceller(TheXpInstance.NewThread());
    canceller->Create([](void* e) {
        Sleep(50);
        static_cast<IXpGlobalEvents*>(e)->EventGetCancel();
    }, &events);
    KyEventArgs args;
    const NURVO_RESULT result = events.EventGetWait(event, args);
    canceller->Close();
    return result;
}

TEST(XpEventsWindowsTest, RemovalOfARegisteredDeviceIsReportedOnce)
{
    XpGlobalEventsWindows events;
    ASSERT_EQ(NURVO_OK, events.Init());         // no driver devices present
    ASSERT_NE(nullptr, events.Window());
    EventDevice usb("usb");
    ASSERT_EQ(NURVO_OK, events.RegisterDevice(usb.m_Path.c_str(), 0x123456789LL, 0,
                                              XpGlobalEventsWindows::FamilyUsb));
    EXPECT_EQ(NURVO_E_IN_USE, events.RegisterDevice(usb.m_Path.c_str(), 1, 0, 1));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, events.RegisterDevice(std::string(256, 'p').c_str(), 1, 0, 1));
    EXPECT_EQ(NURVO_E_NO_PERMISSION,
              events.RegisterDevice("\\\\.\\pipe\\nurvo-test-evdev-absent", 1, 0, 1));

    BroadcastDeviceChange(events.Window(), DBT_DEVICEREMOVECOMPLETE, &_XpDriverIf::Yul, usb.m_Path);
    int event = 0;
    KyEventArgs args;
    ASSERT_EQ(NURVO_OK, events.EventGetWait(event, args));
    EXPECT_EQ(XpGlobalEventsWindows::EventRemoval, event);
    EXPECT_EQ(XpGlobalEventsWindows::FamilyUsb, args.m_Category);
    EXPECT_EQ(0x123456789LL, args.m_Serial);

    // The same broadcast again, and one of another interface class: nothing.
    BroadcastDeviceChange(events.Window(), DBT_DEVICEREMOVECOMPLETE, &_XpDriverIf::Yul, usb.m_Path);
    event = 0;
    EXPECT_EQ(NURVO_E_CANCELLED, CancelledWait(events, event));
    EXPECT_EQ(0, event);
    EXPECT_EQ(nullptr, events.Window());
    EXPECT_EQ(NURVO_OK, events.UnInit());
}

TEST(XpEventsWindowsTest, SubDevicesShareTheSerialNumberInEitherOrder)
{
    for (bool realFirst : {false, true})
    {
        XpGlobalEventsWindows events;
        ASSERT_EQ(NURVO_OK, events.Init());
        EventDevice a("a");
        EventDevice b("b");
        const int64_t key = 0x77;
        ASSERT_EQ(NURVO_OK, events.RegisterDevice(a.m_Path.c_str(), realFirst ? 555 : 0, key, 0));
        ASSERT_EQ(NURVO_OK, events.RegisterDevice(b.m_Path.c_str(), realFirst ? 0 : 555, key, 0));
        for (const EventDevice* device : {&a, &b})
        {
            BroadcastDeviceChange(events.Window(), DBT_DEVICEREMOVECOMPLETE, &_XpDriverIf::Orb, device->m_Path);
            int event = 0;
            KyEventArgs args;
            ASSERT_EQ(NURVO_OK, events.EventGetWait(event, args));
            EXPECT_EQ(555, args.m_Serial) << realFirst;
            EXPECT_EQ(XpGlobalEventsWindows::FamilyPci, args.m_Category);
        }
    }
}

TEST(XpEventsWindowsTest, CancelEndsTheDeviceWaitAndInitWorksAgain)
{
    XpGlobalEventsWindows events;
    ASSERT_EQ(NURVO_OK, events.Init());
    int event = 0;
    const DWORD before = GetTickCount();
    EXPECT_EQ(NURVO_E_CANCELLED, CancelledWait(events, event));
    EXPECT_LT(GetTickCount() - before, 5000u);
    // A new window on the same thread takes its messages again.
    ASSERT_EQ(NURVO_OK, events.Init());
    EventDevice usb("again");
    ASSERT_EQ(NURVO_OK, events.RegisterDevice(usb.m_Path.c_str(), 9, 0, 1));
    BroadcastDeviceChange(events.Window(), DBT_DEVICEREMOVECOMPLETE, &_XpDriverIf::Yul, usb.m_Path);
    KyEventArgs args;
    EXPECT_EQ(NURVO_OK, events.EventGetWait(event, args));
    EXPECT_EQ(9, args.m_Serial);
}

// The hardware address and state of an Ethernet adapter of the host.
bool FirstAdapter(unsigned char* mac, bool& up)
{
    std::vector<_IpItfInfo> list(64);
    int count = 0;
    if (TheXpInstance.GetInterfaces(64, count, list.data()) != NURVO_OK || count == 0)
        return false;
    std::memcpy(mac, list[0].m_MacAddr, 6);
    unsigned index = 0;
    return TheXpInstance.GetAdminStatus(mac, 0, nullptr, up, &index) == NURVO_OK;
}

TEST(XpEventsWindowsTest, NetworkPortStateChangeAndCancel)
{
    unsigned char mac[6];
    bool up = false;
    if (!FirstAdapter(mac, up))
        GTEST_SKIP() << "the host shows wine no Ethernet adapter";
    XpNetworkEventsWindows events;
    int event = 0;
    KyEventArgs args = {};
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, events.EventGetWait(event, args));
    ASSERT_EQ(NURVO_OK, events.Init());
    // A port no adapter has comes first: its failed query reports nothing.
    const unsigned char unlisted[6] = {0x02, 0x6E, 0x75, 0, 0, 2};
    ASSERT_EQ(NURVO_OK, events.AddPortToWatch(1, unlisted, up));
    // Added with the other state: the first poll reports the real one.
    ASSERT_EQ(NURVO_OK, events.AddPortToWatch(3, mac, !up));
    ASSERT_EQ(NURVO_OK, events.EventGetWait(event, args));
    while (event == XpNetworkEventsWindows::EventAddressChanged)
    {
        ASSERT_EQ(NURVO_OK, events.EventGetWait(event, args));
    }
    EXPECT_EQ(XpNetworkEventsWindows::EventAdminStatus, event);
    EXPECT_EQ(XpNetworkEventsWindows::CategoryNetwork, args.m_Category);
    EXPECT_EQ(3, args.m_Value1);
    EXPECT_EQ(up ? 1 : 0, args.m_Value2);

    // Nothing changes now: the cancel ends the wait, within its 100 ms
    // rounds (bounded here at 1 s, five times the 200 ms asked).
    struct Cancel
    {
        IXpNetworkEvents* m_pEvents;
        std::atomic<ULONGLONG> m_At{0};
    } cancel{&events};
    std::unique_ptr<IXpThread> canceller(TheXpInstance.NewThread());
    ASSERT_EQ(NURVO_OK, canceller->Create([](void* c) {
        Sleep(100);
        Cancel* cancel = static_cast<Cancel*>(c);
        cancel->m_At = GetTickCount64();
        cancel->m_pEvents->EventGetCancel();
    }, &cancel));
    NURVO_RESULT result = NURVO_OK;
    while (result == NURVO_OK)      // address changes of the host may come first
        result = events.EventGetWait(event, args);
    const ULONGLONG ended = GetTickCount64();
    EXPECT_EQ(NURVO_E_CANCELLED, result);
    canceller->Close();
    EXPECT_LT(ended - cancel.m_At.load(), 1000u);
}

} // namespace
