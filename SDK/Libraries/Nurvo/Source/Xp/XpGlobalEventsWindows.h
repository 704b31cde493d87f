// Source of global (device arrival and removal) events on Windows: a hidden
// window that receives the system's device-change broadcasts.
#ifndef NURVO_XP_XPGLOBALEVENTSWINDOWS_H
#define NURVO_XP_XPGLOBALEVENTSWINDOWS_H

#include "Xp/Xp.h"

#include <winsock2.h>
#include <windows.h>

#include <vector>

class XpGlobalEventsWindows : public IXpGlobalEvents
{
public:
    // Event types and the families of the records.
    static constexpr int EventArrival = 1;
    static constexpr int EventRemoval = 2;
    static constexpr int FamilyPci = 0;     // PCI card and PCIe function-block drivers
    static constexpr int FamilyUsb = 1;

    XpGlobalEventsWindows();
    ~XpGlobalEventsWindows() override;
    XpGlobalEventsWindows(const XpGlobalEventsWindows&) = delete;
    XpGlobalEventsWindows& operator=(const XpGlobalEventsWindows&) = delete;

    NURVO_RESULT EventGetCancel() override;
    NURVO_RESULT EventGetWait(int& event, KyEventArgs& args) override;
    NURVO_RESULT Init() override;
    NURVO_RESULT UnInit() override;

    // Registers a device by path: opened and watched for removal; a
    // sub-device without a serial number shares its card's.
    NURVO_RESULT RegisterDevice(const char* path, int64_t serial, int64_t cardKey, int family);
    // The hidden window (null before Init).
    HWND Window() const { return m_Window; }

private:
    struct Entry
    {
        char m_Path[256];
        int64_t m_Serial;
        int64_t m_CardKey;
        int m_Family;
        HANDLE m_File;
        HDEVNOTIFY m_Notify;
    };

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);
    LRESULT OnDeviceChange(WPARAM wParam, LPARAM lParam);
    void RegisterPresentDevices();
    // Removes an entry and posts its removal.
    void Remove(size_t index);
    void ReleaseEntry(Entry& entry);

    std::vector<Entry> m_Entries;
    HWND m_Window;
    HDEVNOTIFY m_InterfaceNotify;
};

#endif // NURVO_XP_XPGLOBALEVENTSWINDOWS_H
