// Proxy of a network-attached device's device port (TCP 8000): attach, the
// descriptor, display, I/O configuration, reference clock, I2C and the VPD
// items of the read-write section.
//
// Each method is one SOAP call; it returns the call's code (0, a toolkit
// error, or 20 without a context) and hands the device's own result back in
// `result`. Lengths the device answers are bounded by the caller's buffer:
// anything longer gives the result 4097 (NURVO_E_BUF_TOO_SMALL) and nothing
// is copied.
#ifndef NURVO_NETDEVICE_KYDEVICERPC_H
#define NURVO_NETDEVICE_KYDEVICERPC_H

#include "NetDevice/ZepListEnum.h"
#include "NetDevice/ZepRpc.h"

class KyDeviceRpc : public ZepRpc
{
public:
    // The longest display name, without its terminator.
    static constexpr int MaxDisplayName = 15;

    KyDeviceRpc();

    virtual int Attach(uint32_t& result, uint32_t& deviceId);
    virtual int Detach(uint32_t deviceId, uint32_t& result);
    virtual int FlashDisplay(uint32_t deviceId, int numFlashes, int onTime, int offTime,
                             uint32_t& result);
    virtual int GetDescriptor(uint32_t& result, NurvoService::ZepListEntry& entry);
    // name: MaxDisplayName + 1 bytes; the empty text unless a name came.
    virtual int GetDisplayName(uint32_t deviceId, uint32_t& result, char* name);
    virtual int GetFirmwareVersion(uint32_t deviceId, uint32_t& result, int& version);
    virtual int GetIoConfig(uint32_t deviceId, int port, uint32_t& result, int& ioConfig,
                            int& parXtra);
    virtual int GetRefClkCnt(uint32_t deviceId, uint32_t& result, int& count);
    virtual int GetRefClkFreq(uint32_t deviceId, uint32_t& result, int& frequency);
    // count bytes into buffer; a shorter answer is a failure (4166).
    virtual int I2CRead(uint32_t deviceId, int address, int count, uint32_t& result,
                        char* buffer);
    virtual int I2CWrite(uint32_t deviceId, int address, int count, const char* data,
                         uint32_t& result);
    virtual int LedControl(uint32_t deviceId, int control, uint32_t& result);
    virtual int SetDisplayName(uint32_t deviceId, const char* name, uint32_t& result);
    virtual int SetIoConfig(uint32_t deviceId, int port, int ioConfig, int parXtra,
                            uint32_t& result);
    virtual int VpdDelete(uint32_t deviceId, const char* keyword, uint32_t& result);
    // length: in the item size asked for and the buffer's capacity (0: 256
    // bytes); out the item's size.
    virtual int VpdRead(uint32_t deviceId, const char* keyword, uint32_t& result, char* buffer,
                        int& length);
    // An item above 256 bytes is refused (4097) without sending.
    virtual int VpdWrite(uint32_t deviceId, const char* keyword, const char* data, int length,
                         uint32_t& result);
};

// The copy-out of a byte item answered by a device: false (and result 4097,
// nothing copied) when it holds more than `capacity` bytes or than
// ZepRpc::MaxVpdItem when the capacity is 0.
bool ZepCopyItem(const unsigned char* bytes, int size, char* buffer, int capacity,
                 uint32_t& result);

#endif // NURVO_NETDEVICE_KYDEVICERPC_H
