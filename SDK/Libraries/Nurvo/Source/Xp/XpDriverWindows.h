// Driver access on Windows: device interfaces found through the setup API,
// opened with CreateFileA and driven with DeviceIoControl, synchronously or
// with overlapped requests.
//
// While the environment variable NURVO_EMULATION names an emulation directory
// (as a Windows path), the devices are the emulated ones instead: every call
// goes to the emulation bridge (SDK/Tools/EmuBridge, wire format in
// Xp/XpEmuBridge.h) whose port the directory's "bridge.port" holds. Register
// windows of emulated devices are then mapped at addresses of the emulated
// range, and XpRegRead32/XpRegWrite32 forward their accesses to the bridge.
#ifndef NURVO_XP_XPDRIVERWINDOWS_H
#define NURVO_XP_XPDRIVERWINDOWS_H

#include "Xp/Xp.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <windows.h>

// A connection to the emulation bridge (one open emulated device handle).
class XpEmuLinkWindows;

class XpAsyncIoCtlWindows;

class XpDriverWindows : public IXpDriver
{
public:
    static const int PathSize = 256;

    explicit XpDriverWindows(const _XpDriverIf* driverIf);
    ~XpDriverWindows() override;
    XpDriverWindows(const XpDriverWindows&) = delete;
    XpDriverWindows& operator=(const XpDriverWindows&) = delete;

    NURVO_RESULT OpenSerial(const char* path) override;
    NURVO_RESULT Open(unsigned index, bool overlapped, bool shared, const char* friendlyName,
                      std::string* path) override;
    NURVO_RESULT Close() override;
    NURVO_RESULT GetDevicePath(std::string& path) override;
    NURVO_RESULT IoCtl(unsigned code, void* in, unsigned inSize, void* out, unsigned* outSize,
                       unsigned* osError) override;
    NURVO_RESULT IoCtlAsync(IXpAsyncIoCtl* request) override;
    NURVO_RESULT CancelIoCtl(IXpAsyncIoCtl* request) override;
    NURVO_RESULT WaitIoCtl(IXpAsyncIoCtl* request) override;
    NURVO_RESULT WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index) override;
    NURVO_RESULT MapMemory(unsigned size, void** address, uint64_t offset) override;
    NURVO_RESULT UnMapMemory(unsigned size, void* address) override;
    IXpDriver* Clone(bool overlapped) override;
    NURVO_RESULT Read(char* buffer, int size, int& read) override;
    NURVO_RESULT Write(const char* buffer, int size) override;

    // Windows only: open a device path (the device-change events know
    // devices by path), and the path that is open.
    NURVO_RESULT OpenByPath(const char* path, bool overlapped);
    void GetOpenedPath(char* buffer /* [PathSize] */);
    // True while an emulated device is open (NURVO_EMULATION).
    bool IsEmulated() const { return m_pEmu != nullptr; }

    // The device-interface class of a driver family.
    static GUID InterfaceClassOf(const _XpDriverIf* driverIf);

private:
    HANDLE m_Device;            // INVALID_HANDLE_VALUE while closed
    GUID m_InterfaceClass;
    const _XpDriverIf* m_pDriverIf;
    bool m_Overlapped;
    char m_OpenedPath[PathSize];
    std::unique_ptr<XpEmuLinkWindows> m_pEmu;  // set while an emulated device is open
    uint64_t m_EmuHandle;                       // its handle id at the bridge
    std::vector<unsigned char> m_InfoBlock;     // its mapped information block

    NURVO_RESULT EmuOpen(uint32_t op, uint32_t family, uint32_t index, const char* path,
                         std::string* openedPath);
    NURVO_RESULT EmuIoCtlAsync(XpAsyncIoCtlWindows* request);
    NURVO_RESULT EmuWaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index);
};

// An asynchronous request: its overlapped block (manual-reset completion
// event), a manual-reset cancel event and whether it was started and not yet
// waited for.
class XpAsyncIoCtlWindows : public IXpAsyncIoCtl
{
public:
    XpAsyncIoCtlWindows();
    ~XpAsyncIoCtlWindows() override;
    XpAsyncIoCtlWindows(const XpAsyncIoCtlWindows&) = delete;
    XpAsyncIoCtlWindows& operator=(const XpAsyncIoCtlWindows&) = delete;

    OVERLAPPED m_Overlapped;
    HANDLE m_CancelEvent;
    bool m_Pending;
    // An emulated request waits on its own bridge connection.
    std::unique_ptr<XpEmuLinkWindows> m_pEmu;
};

#endif // NURVO_XP_XPDRIVERWINDOWS_H
