// Windows tests: the device-change broadcast the system sends a window when
// a device interface of a driver family arrives or leaves.
#ifndef NURVO_XP_TESTS_DEVICECHANGEBROADCAST_H
#define NURVO_XP_TESTS_DEVICECHANGEBROADCAST_H

#include "Xp/XpDriverWindows.h"

#include <windows.h>
#include <dbt.h>

#include <string>
#include <vector>

// what: DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE.
inline void BroadcastDeviceChange(HWND window, WPARAM what, const _XpDriverIf* family,
                                  const std::string& path)
{
    std::vector<unsigned char> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)
                                      + 2 * (path.size() + 1));
    DEV_BROADCAST_DEVICEINTERFACE_W* b
        = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
    b->dbcc_size = static_cast<DWORD>(buffer.size());
    b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    b->dbcc_classguid = XpDriverWindows::InterfaceClassOf(family);
    for (size_t i = 0; i <= path.size(); ++i)
        b->dbcc_name[i] = static_cast<wchar_t>(i < path.size() ? path[i] : 0);
    SendMessageW(window, WM_DEVICECHANGE, what, reinterpret_cast<LPARAM>(b));
}

#endif // NURVO_XP_TESTS_DEVICECHANGEBROADCAST_H
