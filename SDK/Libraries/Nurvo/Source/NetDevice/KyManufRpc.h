// Proxy of a network-attached device's manufacturing port (TCP 8001):
// attach by key, production tests, application, firmware upload and the VPD
// of every section with raw access.
//
// Every request after Attach carries the handle in its scrambled form
// (ZepHandleScramble.h). Methods return the call's code and hand the
// device's result back in `result`, as the other port proxies do.
#ifndef NURVO_NETDEVICE_KYMANUFRPC_H
#define NURVO_NETDEVICE_KYMANUFRPC_H

#include "NetDevice/ZepRpc.h"

class KyManufRpc : public ZepRpc
{
public:
    KyManufRpc();

    // The handle as a request carries it.
    virtual uint32_t ScrambleDeviceId(uint32_t deviceId, uint32_t second);

    // key: the device's IPv4 address, its four bytes read as a little-endian
    // word. The handle is set when the device answers 0 or 1.
    virtual int Attach(uint32_t key, uint32_t& result, uint32_t& deviceId);
    virtual int Detach(uint32_t deviceId, uint32_t& result);
    virtual int ExecuteTest(uint32_t deviceId, uint32_t command, uint32_t argument,
                            uint32_t flags, uint32_t& result, uint32_t& code);
    virtual int GetApplication(uint32_t deviceId, uint32_t& result, uint32_t& application);
    virtual int SetApplication(uint32_t deviceId, uint32_t application, uint32_t flags,
                               uint32_t& result);
    virtual int UploadFirmware(uint32_t deviceId, const uint8_t* data, uint32_t length,
                               uint32_t flags, uint32_t second, uint32_t& result,
                               uint32_t& progress);
    virtual int VpdDelete(uint32_t deviceId, uint32_t section, uint32_t flags,
                          const char* keyword, uint32_t second, uint32_t& result);
    // length: in the item size asked for and the capacity (0: 256 bytes);
    // out the item's size. A longer item gives 4097 with nothing copied.
    virtual int VpdRead(uint32_t deviceId, uint32_t section, uint32_t flags, const char* keyword,
                        uint32_t& result, char* buffer, int& length);
    // length: in the bytes asked for and the capacity; out the size answered.
    virtual int VpdReadRaw(uint32_t deviceId, uint32_t section, uint32_t flags, uint32_t offset,
                           uint32_t& result, uint8_t* buffer, int& length);
    // An item above 256 bytes is refused (4097) without sending.
    virtual int VpdWrite(uint32_t deviceId, uint32_t section, uint32_t flags, const char* keyword,
                         const char* data, int length, uint32_t second, uint32_t& result);
    virtual int VpdWriteRaw(uint32_t deviceId, uint32_t section, uint32_t flags, uint32_t offset,
                            const uint8_t* data, int length, uint32_t second, uint32_t& result);

private:
    uint32_t m_ScrambleSeed;
};

#endif // NURVO_NETDEVICE_KYMANUFRPC_H
