// The service side of a test device: every operation of the internal
// device's service interface answers NURVO_E_NOT_SUPPORTED; test devices
// override the few a test needs.
#ifndef NURVO_TESTSUPPORT_STUBDEVICEINT_H
#define NURVO_TESTSUPPORT_STUBDEVICEINT_H

#include "Device/IDevice.h"

// Gives a test device a default answer for the service calls its test does not care about. No
// method keeps state, touches its arguments or calls another, so overriding one leaves the rest as
// they are: a device that overrides RegWrite still refuses RegRead. The override keyword on each
// method stops the build when its signature no longer matches the one in IDeviceInt.
class StubDeviceInt : public IDeviceInt
{
public:
    // The vector is not cleared: one passed in with 4 words comes back with the same 4, so callers
    // must look at the result before the data.
    NURVO_RESULT DdrFrontReadAddress(uint32_t, int, std::vector<uint32_t>&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT DdrFrontWriteAddress(uint32_t, const std::vector<uint32_t>&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT EepromProtect() override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT EepromProtectClear() override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetDdrFrontProperties(int&, long long&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetMacCounter(int, uint32_t, uint64_t&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetPhyRegister(int, uint32_t, uint32_t&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetTable(int, const char*, int, _KyTableEntry*, int&) override { return NURVO_E_NOT_SUPPORTED; }
    // Nothing records the lock, so I2cUnlock answers the same with or without it; a test of the
    // pairing has to override both.
    NURVO_RESULT I2cLock(int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT I2cRead(int, int, char*, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT I2cUnlock(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT I2cWrite(int, int, char*, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT I2cWriteRead(int, int, char*, int, int, char*, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RebootFirmware(int) override { return NURVO_E_NOT_SUPPORTED; }
    // The last argument keeps the caller's number: 64 passed in is still 64 afterwards and tells
    // nothing about a reply.
    NURVO_RESULT RegisterCmd(uint8_t*, uint32_t, uint8_t*, uint32_t&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RegBulkRead(uint32_t, int, std::vector<uint32_t>&, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RegRead(const std::vector<uint32_t>&, std::vector<KyAddrDataPair>&, int) override { return NURVO_E_NOT_SUPPORTED; }
    // A derived class that overrides one RegRead hides the other two for calls on its own type;
    // calls through IDeviceInt still reach all three.
    NURVO_RESULT RegRead(uint32_t, uint32_t&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RegRead(uint32_t, uint32_t&, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RegReadMasked(uint32_t, uint32_t, uint32_t, uint32_t&) override { return NURVO_E_NOT_SUPPORTED; }
    // Does not go through RegRead, so a device that imitates registers must override the masked
    // forms as well.
    NURVO_RESULT RegReadMasked(uint32_t, uint32_t, uint32_t, uint32_t&, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RegWriteMasked(uint32_t, uint32_t, uint32_t, uint32_t) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RegWriteMasked(uint32_t, uint32_t, uint32_t, uint32_t, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RegWrite(const std::vector<KyAddrDataPair>&, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RegWrite(uint32_t, uint32_t) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RegWrite(uint32_t, uint32_t, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT SetPhyRegister(int, uint32_t, uint32_t) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdDeleteInRoSection(const char*, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdFormat(int, bool, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdReadRaw(int, uint8_t*, int, int&, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWriteIdString(const char*, bool, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWriteInRoSection(const char*, const char*, bool, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWriteInRoSection(const char*, const char*, unsigned int, bool, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWriteRaw(int, const uint8_t*, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    // The buffer gets no terminator here, so its text may be used only after a success.
    NURVO_RESULT VpdRead(int, const char*, char*, int&) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdWrite(int, const char*, char*, int, int) override { return NURVO_E_NOT_SUPPORTED; }
};

#endif // NURVO_TESTSUPPORT_STUBDEVICEINT_H
