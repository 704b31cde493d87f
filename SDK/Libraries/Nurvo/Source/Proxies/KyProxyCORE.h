// The device core of a block-based device: opens the driver for one device,
// owns the driver object and the six core proxies, and reads the device's
// identity and driver versions. KyPcieProxyCORE is its form for the
// block-based PCIe driver ("/dev/KyPcie0" to "/dev/KyPcie49").
#ifndef NURVO_PROXIES_KYPROXYCORE_H
#define NURVO_PROXIES_KYPROXYCORE_H

#include "Proxies/KyProxyCoreBlocks.h"

#include <string>
#include <vector>

// The identity of a block-based device as its driver reports it.
class KyDeviceInfoBase
{
public:
    virtual ~KyDeviceInfoBase() {}

    uint16_t m_DeviceId = 0;
    int m_SubType = 0;
    uint16_t m_PciId1 = 0;
    uint16_t m_PciId2 = 0;
    uint16_t m_PciId3 = 0;
    int m_TypeNumber = -1;
    int m_IdentityWord1 = 0;        // hardware revision
    int m_IdentityWord2 = 0;        // qualifier: third selector of firmware property look-ups
    int m_FirmwareVersion = -1;
    int m_FirmwareVariant = -1;
    int m_IdentityWord3 = 0;        // firmware-package version
    int m_FirmwareStatus = -1;      // 0 to 5; -1 for anything else
    int m_IdentityHalfWord = 0;     // firmware build date: year,
    int m_IdentityBytes[4] = {};    // month, day, hour, minute
    int64_t m_Serial = -1;
};

class KyPcieDeviceInfo : public KyDeviceInfoBase
{
public:
    int m_BusNumber = -1;
    int m_SlotNumber = -1;
    int m_Location[6] = {};         // PCIe link and location words
};

class KyProxyCORE
{
public:
    KyProxyCORE() = default;
    virtual ~KyProxyCORE();
    KyProxyCORE(const KyProxyCORE&) = delete;
    KyProxyCORE& operator=(const KyProxyCORE&) = delete;

    // 0 for the block-based PCIe driver.
    virtual int GetDriverType() const = 0;
    virtual const _XpDriverIf* pXpDriverIf() const = 0;
    // The family-specific part of the 96-byte device-information reply.
    virtual NURVO_RESULT CopyDeviceTypeSpecificInfo(const unsigned char* reply, KyDeviceInfoBase* info) const = 0;
    // A new, closed core of the same family; null when out of memory.
    virtual KyProxyCORE* CreateNewDerived() const = 0;
    virtual NURVO_RESULT CreateDeviceTypeSpecificProxies() = 0;

    NURVO_RESULT Open(int index, bool flag);
    NURVO_RESULT Close();
    bool IsOpen() const { return m_pDriver != nullptr; }
    // A second, independent core on the same open device; the caller owns it.
    NURVO_RESULT Clone(KyProxyCORE*& copy, bool flag);
    NURVO_RESULT GetDevicePath(std::string& path);
    NURVO_RESULT GetDeviceInfo(KyDeviceInfoBase* info);
    NURVO_RESULT GetDeviceInfo(KyDeviceInfoBase& info) { return GetDeviceInfo(&info); }
    // On failure all four numbers are -1.
    NURVO_RESULT GetDeviceDriverVersion(KyVersion& version);
    NURVO_RESULT GetDeviceNwDriverVersion(KyVersion& version);
    NURVO_RESULT ExclusiveAccess(KyExclAccessCmd cmd, int port);

    NURVO_RESULT IoCtlAsync(IXpAsyncIoCtl* request);
    NURVO_RESULT CancelIoCtl(IXpAsyncIoCtl* request);
    NURVO_RESULT WaitIoCtl(IXpAsyncIoCtl* request);
    NURVO_RESULT WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index);

    // The core proxies (null while closed) and the driver object (owned).
    KyProxyCORE_DEBUG* m_pProxyDebug = nullptr;
    KyProxyCORE_EVENT* m_pProxyEvent = nullptr;
    KyProxyCORE_IOCONFIG* m_pProxyIoConfig = nullptr;
    KyProxyCORE_PROPS* m_pProxyProps = nullptr;
    KyProxyCORE_TOD* m_pProxyTod = nullptr;
    KyProxyCORE_VPD* m_pProxyVpd = nullptr;
    IXpDriver* m_pDriver = nullptr;

private:
    NURVO_RESULT CreateCoreProxies();
    void DeleteCoreProxies();
    NURVO_RESULT ReadVersion(unsigned code, KyVersion& version);
};

class KyPcieProxyCORE : public KyProxyCORE
{
public:
    static const _XpDriverIf m_DriverIf;

    int GetDriverType() const override { return 0; }
    const _XpDriverIf* pXpDriverIf() const override { return &m_DriverIf; }
    NURVO_RESULT CopyDeviceTypeSpecificInfo(const unsigned char* reply, KyDeviceInfoBase* info) const override;
    KyProxyCORE* CreateNewDerived() const override;
    NURVO_RESULT CreateDeviceTypeSpecificProxies() override { return NURVO_OK; }

    static int MaxDevicesSupported() { return 50; }
    // The version through a temporary core on the device file of the index;
    // an index without device file gives the open failure, version untouched.
    static NURVO_RESULT GetDeviceIndexDriverVersion(int index, KyVersion& version);
    static NURVO_RESULT GetDeviceIndexNwDriverVersion(int index, KyVersion& version);
};

#endif // NURVO_PROXIES_KYPROXYCORE_H
