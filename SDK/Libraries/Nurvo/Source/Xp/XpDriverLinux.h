// Driver access on Linux: one device file of one of the kernel drivers, and
// the Linux form of an asynchronous driver request.
//
// Every system call on the device file goes through the device-file seam
// (XpDevIo), so the same code serves real and emulated devices.
#ifndef NURVO_XP_XPDRIVERLINUX_H
#define NURVO_XP_XPDRIVERLINUX_H

#include "Xp/Xp.h"

#include <atomic>

class XpDriverLinux : public IXpDriver
{
public:
    explicit XpDriverLinux(const char* devPrefix);
    ~XpDriverLinux() override;
    XpDriverLinux(const XpDriverLinux&) = delete;
    XpDriverLinux& operator=(const XpDriverLinux&) = delete;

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

    // Request types (bits 8-15 of a code) that carry the 8-byte size header.
    static bool HasSizeHeader(unsigned code);

    static constexpr unsigned PathSize = 256;
    static constexpr int WaitSliceMs = 200;

private:
    int m_Fd = -1;
    char m_DevicePath[PathSize] = {};
    const char* m_pDevPrefix;
};

class XpAsyncIoCtlLinux : public IXpAsyncIoCtl
{
public:
    std::atomic<bool> m_Cancel{false};
    int m_Fd = -1;                  // the descriptor of the driver that armed it
};

#endif // NURVO_XP_XPDRIVERLINUX_H
