/*
 * Turns Windows device notifications into arrival and removal events that carry a device's family
 * and serial number. Init makes a hidden window, registers it for interface changes and records
 * the devices already present. System notifications reach WindowProc and OnDeviceChange, which
 * update the list of entries and post a private message to the same window; EventGetWait takes
 * that message off the queue and fills in the caller's arguments. A window's messages belong to
 * the thread that created it, so Init, EventGetWait and UnInit must run on one thread, while
 * EventGetCancel only posts a message.
 */
#include "Xp/XpGlobalEventsWindows.h"

#include "Xp/XpDriverWindows.h"
#include "Xp/XpUtil.h"

#include <commctrl.h>
#include <dbt.h>

#include <cstring>
#include <memory>
#include <new>

IXpGlobalEvents* Xp::NewGlobalEvents()
{
    return new (std::nothrow) XpGlobalEventsWindows();
}

namespace {

// Both messages carry the family in wParam and, in lParam, a pointer to a heap copy of the serial
// number, since a 32-bit LPARAM could not hold its 8 bytes. The queue owns that copy until
// WindowProc deletes it.
const UINT ArrivalMessage = WM_USER;
const UINT RemovalMessage = WM_USER + 1;

// Device requests of the three driver families.
const unsigned PciDeviceInfo = 0xB02C7076;
const unsigned PcieDeviceInfo = 0xAFC86EE6;
const unsigned UsbDeviceInfo = 0xB1BC76B6;
const unsigned PciProperty = 0xB02C7132;
const unsigned PciInfoBlockMap = 0xB02C7086;
const unsigned PciInfoBlockUnmap = 0xB02C708A;

// The serial number of an open device of a family; false when it cannot be
// read.
bool ReadSerial(XpDriverWindows& driver, const _XpDriverIf* family, int64_t& serial)
{
    unsigned char reply[96] = {};
    unsigned size = 0;
    // Where the serial number starts in the reply. The 40-byte reply just holds it (32 + 8); in
    // the 96-byte one it lies at bytes 16 to 23.
    unsigned offset = 32;
    NURVO_RESULT result;
    if (family == &_XpDriverIf::KyPcie)
    {
        const int32_t in[4] = {0, -1, -1, -1};
        size = 96;
        offset = 16;
        result = driver.IoCtl(PcieDeviceInfo, const_cast<int32_t*>(in), sizeof(in), reply, &size,
                              nullptr);
    }
    else
    {
        size = 40;
        result = driver.IoCtl(family == &_XpDriverIf::Yul ? UsbDeviceInfo : PciDeviceInfo,
                              nullptr, 0, reply, &size, nullptr);
    }
    // Results from 0x1000 up are failures. The size check refuses a reply too short to contain the
    // whole serial number, so a partly filled buffer is never taken for one.
    if (result >= 0x1000 || size < offset + 8)
        return false;
    std::memcpy(&serial, reply + offset, 8);
    return true;
}

// The key all sub-devices of a PCI card share; 0 when the card has no
// sub-devices or the key cannot be read.
int64_t ReadCardKey(XpDriverWindows& driver)
{
    unsigned char property[92] = {};
    const int32_t minusOne = -1;
    std::memcpy(property + 0, &minusOne, 4);
    std::memcpy(property + 16, &minusOne, 4);
    std::memcpy(property + 20, &minusOne, 4);
    std::strcpy(reinterpret_cast<char*>(property + 24), "SUBDVC_PORT_MAP");
    const uint32_t tail[4] = {20, 5, 51, 0};
    std::memcpy(property + 76, tail, sizeof(tail));
    unsigned char propertyReply[328] = {};
    unsigned propertySize = sizeof(propertyReply);
    // Only the success of this request matters; the reply's contents are not used. Failure ends
    // the function with key 0, which RegisterDevice treats as belonging to no shared card.
    if (driver.IoCtl(PciProperty, property, sizeof(property), propertyReply, &propertySize,
                     nullptr) >= 0x1000)
        return 0;
    const uint32_t in[2] = {0, 1};
    unsigned char reply[16] = {};
    unsigned size = sizeof(reply);
    if (driver.IoCtl(PciInfoBlockMap, const_cast<uint32_t*>(in), sizeof(in), reply, &size,
                     nullptr) >= 0x1000
        || size < 16)
        return 0;
    // The address of the mapped block: the 8 bytes from byte 8 on, whatever
    // the width of the process's pointers.
    uint64_t address = 0;
    std::memcpy(&address, reply + 8, sizeof(address));
    int64_t key = 0;
    const unsigned char* block = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(address));
    if (block != nullptr)
    {
        uint32_t type = 0;
        std::memcpy(&type, block + 256, 4);
        // The block's type word decides where the key lies: at 268 for these two types, else at
        // 260. The high half comes first, so halves of 1 and 2 give 0x100000002.
        const unsigned at = type == 0xCE58E5 || type == 0xCE58F0 ? 268 : 260;
        uint32_t high = 0;
        uint32_t low = 0;
        std::memcpy(&high, block + at, 4);
        std::memcpy(&low, block + at + 4, 4);
        key = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    }
    // The key has been copied out by now; the block must not be read after this request.
    driver.IoCtl(PciInfoBlockUnmap, const_cast<uint32_t*>(in), sizeof(in), nullptr, nullptr,
                 nullptr);
    return key;
}

const _XpDriverIf* const kFamilies[] = {&_XpDriverIf::Orb, &_XpDriverIf::KyPcie,
                                        &_XpDriverIf::Yul};

// Both Orb and KyPcie count as the PCI family; this value becomes the category of the event.
int FamilyOf(const _XpDriverIf* family)
{
    return family == &_XpDriverIf::Yul ? XpGlobalEventsWindows::FamilyUsb
                                       : XpGlobalEventsWindows::FamilyPci;
}

bool SamePath(const char* a, const char* b)
{
    return XpUtil::Strnicmp(a, b, 256) == 0;
}

} // namespace

XpGlobalEventsWindows::XpGlobalEventsWindows()
    : m_Entries()
    , m_Window(nullptr)
    , m_InterfaceNotify(nullptr)
{
}

XpGlobalEventsWindows::~XpGlobalEventsWindows()
{
    UnInit();
}

NURVO_RESULT XpGlobalEventsWindows::Init()
{
    UnInit();
    m_Window = CreateWindowExA(WS_EX_APPWINDOW, "Static", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    if (m_Window == nullptr)
        return NURVO_E_OUT_OF_RESOURCES;
    // Passing this object as the reference data is how the static WindowProc finds it. The id 1
    // must match the one given to RemoveWindowSubclass.
    if (!SetWindowSubclass(m_Window, WindowProc, 1, reinterpret_cast<DWORD_PTR>(this)))
    {
        UnInit();
        return NURVO_E_OUT_OF_RESOURCES;
    }
    // The filter names no class because notifications for all interface classes are requested;
    // OnDeviceChange picks out the three families.
    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    m_InterfaceNotify = RegisterDeviceNotificationW(
        m_Window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    if (m_InterfaceNotify == nullptr)
    {
        UnInit();
        return NURVO_E_OUT_OF_RESOURCES;
    }
    // Comes after the registration, so a device plugged in during the scan is not missed. One seen
    // both ways still gets a single entry, because RegisterDevice refuses a known path.
    RegisterPresentDevices();
    return NURVO_OK;
}

// Tries indexes 0 to 49 of each family and goes on past those that do not open, so a gap hides no
// later device. Devices found here are only recorded; no arrival event is posted for them.
void XpGlobalEventsWindows::RegisterPresentDevices()
{
    for (const _XpDriverIf* family : kFamilies)
    {
        for (unsigned index = 0; index < 50; ++index)
        {
            XpDriverWindows driver(family);
            if (driver.Open(index, false, true, nullptr, nullptr) != NURVO_OK)
                continue;
            int64_t serial = 0;
            if (!ReadSerial(driver, family, serial))
                continue;
            // The path and the card key are read while the device is open; RegisterDevice then
            // opens its own handle by path.
            char path[XpDriverWindows::PathSize];
            driver.GetOpenedPath(path);
            const int64_t key = family == &_XpDriverIf::Orb ? ReadCardKey(driver) : 0;
            driver.Close();
            RegisterDevice(path, serial, key, FamilyOf(family));
        }
    }
}

NURVO_RESULT XpGlobalEventsWindows::UnInit()
{
    if (m_InterfaceNotify != nullptr)
        UnregisterDeviceNotification(m_InterfaceNotify);
    m_InterfaceNotify = nullptr;
    if (m_Window != nullptr)
    {
        // Must precede DestroyWindow: otherwise WindowProc would see WM_DESTROY and post a quit
        // message into the thread's queue.
        RemoveWindowSubclass(m_Window, WindowProc, 1);
        DestroyWindow(m_Window);
    }
    m_Window = nullptr;
    for (Entry& entry : m_Entries)
        ReleaseEntry(entry);
    m_Entries.clear();
    return NURVO_OK;
}

// Resets both handles after releasing them, so a second call on the same entry does nothing.
// Entries of emulated devices hold neither.
void XpGlobalEventsWindows::ReleaseEntry(Entry& entry)
{
    if (entry.m_Notify != nullptr)
        UnregisterDeviceNotification(entry.m_Notify);
    entry.m_Notify = nullptr;
    if (entry.m_File != INVALID_HANDLE_VALUE)
        CloseHandle(entry.m_File);
    entry.m_File = INVALID_HANDLE_VALUE;
}

// Adds a device to the watched list. The open handle kept in the entry lets Windows ask about the
// device's removal; the entry's path serves to match interface notifications and to refuse
// duplicates.
NURVO_RESULT XpGlobalEventsWindows::RegisterDevice(const char* path, int64_t serial,
                                                   int64_t cardKey, int family)
{
    if (path == nullptr)
        return NURVO_E_INVALID_ARG;
    for (const Entry& entry : m_Entries)
        if (SamePath(entry.m_Path, path))
            return NURVO_E_IN_USE;
    if (std::strlen(path) >= sizeof(Entry::m_Path))
        return NURVO_E_BUF_TOO_SMALL;
    Entry entry = {};
    std::strcpy(entry.m_Path, path);
    entry.m_File = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    if (entry.m_File == INVALID_HANDLE_VALUE)
    {
        // An emulated device has no system handle to watch; its removal is
        // known by its path alone.
        XpDriverWindows emulated(&_XpDriverIf::Orb);
        if (emulated.OpenByPath(path, false) != NURVO_OK || !emulated.IsEmulated())
            return NURVO_E_NO_PERMISSION;
    }
    else
    {
        DEV_BROADCAST_HANDLE filter = {};
        filter.dbch_size = sizeof(filter);
        filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
        filter.dbch_handle = entry.m_File;
        entry.m_Notify = RegisterDeviceNotificationW(m_Window, &filter,
                                                     DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    if (entry.m_File != INVALID_HANDLE_VALUE && entry.m_Notify == nullptr)
    {
        CloseHandle(entry.m_File);
        return NURVO_E_OUT_OF_RESOURCES;
    }
    // Sub-devices of one card share the serial number one of them reports.
    for (Entry& other : m_Entries)
    {
        if (cardKey == 0 || other.m_CardKey != cardKey)
            continue;
        if (serial == 0)
            serial = other.m_Serial;
        else if (other.m_Serial == 0)
            other.m_Serial = serial;
    }
    entry.m_Serial = serial;
    entry.m_CardKey = cardKey;
    entry.m_Family = family;
    m_Entries.push_back(entry);
    return NURVO_OK;
}

void XpGlobalEventsWindows::Remove(size_t index)
{
    // A copy, because the serial number and family are still needed once the entry has been
    // erased.
    Entry entry = m_Entries[index];
    ReleaseEntry(entry);
    m_Entries.erase(m_Entries.begin() + static_cast<std::ptrdiff_t>(index));
    int64_t* serial = new (std::nothrow) int64_t(entry.m_Serial);
    // A successful post hands the number over to WindowProc; after a failed one nobody else would
    // free it.
    if (serial != nullptr
        && !PostMessageA(m_Window, RemovalMessage, static_cast<WPARAM>(entry.m_Family),
                         reinterpret_cast<LPARAM>(serial)))
        delete serial;
}

// Returns TRUE when the notification has been dealt with and FALSE to leave it to the default
// procedure.
LRESULT XpGlobalEventsWindows::OnDeviceChange(WPARAM wParam, LPARAM lParam)
{
    const DEV_BROADCAST_HDR* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (header == nullptr)
        return TRUE;
    // Windows asks before a removal. Our own open handle would block it, so Remove closes the
    // handle and posts the event now. The later removal notice for the path finds no entry and
    // therefore reports nothing twice.
    if (wParam == DBT_DEVICEQUERYREMOVE && header->dbch_devicetype == DBT_DEVTYP_HANDLE)
    {
        const DEV_BROADCAST_HANDLE* h = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(header);
        for (size_t i = 0; i < m_Entries.size(); ++i)
            if (m_Entries[i].m_File == h->dbch_handle && m_Entries[i].m_Notify == h->dbch_hdevnotify)
            {
                Remove(i);
                break;
            }
        return TRUE;
    }
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE
        || (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE))
        return FALSE;
    const DEV_BROADCAST_DEVICEINTERFACE_W* itf
        = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    const _XpDriverIf* family = nullptr;
    for (const _XpDriverIf* candidate : {&_XpDriverIf::Orb, &_XpDriverIf::Yul,
                                         &_XpDriverIf::KyPcie})
    {
        const GUID guid = XpDriverWindows::InterfaceClassOf(candidate);
        if (std::memcmp(&guid, &itf->dbcc_classguid, sizeof(GUID)) == 0)
            family = candidate;
    }
    if (family == nullptr)
        return FALSE;
    char path[1025] = {};
    // Entries keep narrow paths, while this notification carries a wide one. The limit of 1024
    // leaves the last byte of the zeroed buffer as terminator.
    if (WideCharToMultiByte(CP_ACP, 0, itf->dbcc_name, -1, path, 1024, nullptr, nullptr) <= 0)
        return TRUE;
    if (wParam == DBT_DEVICEREMOVECOMPLETE)
    {
        for (size_t i = 0; i < m_Entries.size(); ++i)
            if (SamePath(m_Entries[i].m_Path, path))
            {
                Remove(i);
                break;
            }
        return TRUE;
    }
    XpDriverWindows driver(family);
    if (driver.OpenByPath(path, false) != NURVO_OK)
        return TRUE;
    int64_t serial = 0;
    const bool read = ReadSerial(driver, family, serial);
    const int64_t key = read && family == &_XpDriverIf::Orb ? ReadCardKey(driver) : 0;
    driver.Close();
    if (!read)
        return TRUE;
    RegisterDevice(path, serial, key, FamilyOf(family));
    // Registering may have replaced a serial number of 0 by that of another sub-device of the
    // card, so the event takes the recorded one.
    for (const Entry& entry : m_Entries)
        if (SamePath(entry.m_Path, path))
            serial = entry.m_Serial;
    int64_t* carried = new (std::nothrow) int64_t(serial);
    if (carried != nullptr
        && !PostMessageA(m_Window, ArrivalMessage, static_cast<WPARAM>(FamilyOf(family)),
                         reinterpret_cast<LPARAM>(carried)))
        delete carried;
    return TRUE;
}

LRESULT CALLBACK XpGlobalEventsWindows::WindowProc(HWND window, UINT message, WPARAM wParam,
                                                   LPARAM lParam, UINT_PTR /*id*/,
                                                   DWORD_PTR self)
{
    XpGlobalEventsWindows* events = reinterpret_cast<XpGlobalEventsWindows*>(self);
    switch (message)
    {
    case WM_DEVICECHANGE:
    {
        const LRESULT handled = events->OnDeviceChange(wParam, lParam);
        if (handled)
            return TRUE;
        break;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        break;
    // Frees the serial number that came with the message. EventGetWait must therefore read it
    // before dispatching.
    case ArrivalMessage:
    case RemovalMessage:
        delete reinterpret_cast<int64_t*>(lParam);
        return 0;
    default:
        break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

NURVO_RESULT XpGlobalEventsWindows::EventGetCancel()
{
    // Only the creating thread may destroy a window, so this posts a request instead. The waiting
    // thread dispatches it, the default procedure destroys the window, and later waits return
    // NURVO_E_CANCELLED until Init makes a new one.
    if (m_Window != nullptr)
        PostMessageA(m_Window, WM_CLOSE, 0, 0);
    return NURVO_OK;
}

NURVO_RESULT XpGlobalEventsWindows::EventGetWait(int& event, KyEventArgs& args)
{
    std::memset(&args, 0, sizeof(args));
    MSG message;
    // System notifications are sent rather than posted, so WindowProc runs for them inside
    // GetMessageA; the messages it posts are then picked up here. The loop also ends on a quit
    // message (0) or an error (-1).
    while (m_Window != nullptr && GetMessageA(&message, m_Window, 0, 0) > 0)
    {
        if (message.message == ArrivalMessage || message.message == RemovalMessage)
        {
            args.m_Category = static_cast<int>(message.wParam);
            const int64_t* serial = reinterpret_cast<const int64_t*>(message.lParam);
            // Copied out before the dispatch below, which deletes the number.
            args.m_Serial = serial != nullptr ? *serial : 0;
            event = message.message == ArrivalMessage ? EventArrival : EventRemoval;
            DispatchMessageA(&message);
            return NURVO_OK;
        }
        DispatchMessageA(&message);
        if (message.message == WM_CLOSE)
            break;
    }
    // Closed (or taking messages failed): the window is gone. Its quit
    // message must not end a later message loop of this thread.
    MSG quit;
    PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    m_Window = nullptr;
    return NURVO_E_CANCELLED;
}
