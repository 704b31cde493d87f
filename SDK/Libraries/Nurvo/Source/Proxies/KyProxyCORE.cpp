/*
 * Owns the driver object of one device together with the core proxies that work through it, and
 * answers device-wide queries such as identity and versions. Open or Clone supplies the driver and
 * builds the proxies; Close, also run by the destructor, takes both down again. Queries send a
 * request through the driver and decode the reply at fixed offsets, with the PCIe class adding its
 * own part of the device information. The driver pointer is null while nothing is open, and most
 * calls then return NURVO_E_DEV_DRIVER.
 */
#include "Proxies/KyProxyCORE.h"

#include <new>

const _XpDriverIf KyPcieProxyCORE::m_DriverIf = {"/dev/KyPcie", 50};

//-----------------------------------------------------------------------------
// KyProxyCORE

KyProxyCORE::~KyProxyCORE()
{
    Close();
}

NURVO_RESULT KyProxyCORE::Open(int index, bool flag)
{
    // Releases what an earlier Open left behind, so the same object can be reopened on another
    // index.
    Close();
    m_pDriver = Xp::Instance()->NewDriver(pXpDriverIf());
    if (m_pDriver == nullptr)
        return NURVO_E_OUT_OF_RESOURCES;
    NURVO_RESULT result = CreateCoreProxies();
    // The negative index is caught before the cast, which would turn -1 into 4294967295. The
    // proxies already exist at this point, so this failure also needs the Close below to remove
    // them and the driver object.
    if (result == NURVO_OK)
        result = index < 0 ? NURVO_E_NOT_FOUND
                           : m_pDriver->Open(static_cast<unsigned>(index), flag, true, nullptr, nullptr);
    if (result != NURVO_OK)
        Close();
    return result;
}

NURVO_RESULT KyProxyCORE::Close()
{
    if (m_pDriver != nullptr)
        m_pDriver->Close();
    // The proxies were constructed with the driver pointer, so they go before the driver object is
    // deleted. Clearing the pointer afterwards makes a second Close harmless, which matters
    // because the destructor calls it again.
    DeleteCoreProxies();
    delete m_pDriver;
    m_pDriver = nullptr;
    return NURVO_OK;
}

NURVO_RESULT KyProxyCORE::Clone(KyProxyCORE*& copy, bool flag)
{
    // Virtual creation gives the copy the same concrete class as this object. The old value of the
    // caller's pointer is overwritten without being deleted, and on success the caller owns the
    // new object.
    copy = CreateNewDerived();
    if (copy == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // The copy gets its driver from the driver's own Clone and does not go through Open. A source
    // that is not open ends in NURVO_E_OUT_OF_RESOURCES, the same result as a failed driver clone.
    copy->m_pDriver = m_pDriver != nullptr ? m_pDriver->Clone(flag) : nullptr;
    NURVO_RESULT result = copy->m_pDriver == nullptr ? NURVO_E_OUT_OF_RESOURCES : copy->CreateCoreProxies();
    if (result != NURVO_OK)
    {
        // The destructor releases the driver and any proxies already built, so the caller receives
        // a null pointer and has nothing to free.
        delete copy;
        copy = nullptr;
    }
    return result;
}

NURVO_RESULT KyProxyCORE::CreateCoreProxies()
{
    // Keeps a repeated call from leaking the previous set.
    DeleteCoreProxies();
    m_pProxyDebug = new KyProxyCORE_DEBUG(m_pDriver, "", -1, 0);
    m_pProxyEvent = new KyProxyCORE_EVENT(m_pDriver, "", -1, 0);
    m_pProxyIoConfig = new KyProxyCORE_IOCONFIG(m_pDriver, "", -1, 0);
    m_pProxyProps = new KyProxyCORE_PROPS(m_pDriver, "", -1, 0);
    m_pProxyTod = new KyProxyCORE_TOD(m_pDriver, "", -1, 0);
    m_pProxyVpd = new KyProxyCORE_VPD(m_pDriver, "", -1, 0);
    return CreateDeviceTypeSpecificProxies();
}

void KyProxyCORE::DeleteCoreProxies()
{
    delete m_pProxyDebug;
    delete m_pProxyEvent;
    delete m_pProxyIoConfig;
    delete m_pProxyProps;
    delete m_pProxyTod;
    delete m_pProxyVpd;
    // Cleared because CreateCoreProxies and Close both come through here, and a stale pointer
    // would be deleted twice.
    m_pProxyDebug = nullptr;
    m_pProxyEvent = nullptr;
    m_pProxyIoConfig = nullptr;
    m_pProxyProps = nullptr;
    m_pProxyTod = nullptr;
    m_pProxyVpd = nullptr;
}

NURVO_RESULT KyProxyCORE::GetDevicePath(std::string& path)
{
    if (m_pDriver == nullptr)
        return NURVO_E_DEV_DRIVER;
    return m_pDriver->GetDevicePath(path);
}

NURVO_RESULT KyProxyCORE::GetDeviceInfo(KyDeviceInfoBase* info)
{
    if (m_pDriver == nullptr)
        return NURVO_E_DEV_DRIVER;
    KyProxyRequest request(0, -1, -1, 0);
    KyProxyBuffer reply(KY_DEVICE_INFO_SIZE);
    if (!request.Valid() || !reply.Valid())
        return NURVO_E_OUT_OF_MEM;
    unsigned size = reply.Size();
    NURVO_RESULT result = m_pDriver->IoCtl(KY_IOCTL_DEVICE_INFO, request.Data(), request.Size(), reply.Data(),
                                           &size, nullptr);
    if (result != NURVO_OK)
        return result;
    if (info != nullptr)
    {
        info->m_TypeNumber = reply.Get<int32_t>(0);
        info->m_SubType = reply.Get<int32_t>(4);
        info->m_IdentityWord1 = reply.Get<int32_t>(8);
        // A 64-bit field at byte 16; bytes 12 to 15 before it are not read.
        info->m_Serial = reply.Get<int64_t>(16);
        info->m_IdentityWord2 = reply.Get<int32_t>(24);
        info->m_FirmwareVersion = reply.Get<int32_t>(28);
        info->m_FirmwareVariant = reply.Get<int32_t>(32);
        info->m_IdentityWord3 = reply.Get<int32_t>(36);
        int32_t status = reply.Get<int32_t>(40);
        // Codes outside 0 to 5 become -1, so a reply of 6 is stored as -1.
        info->m_FirmwareStatus = status >= 0 && status <= 5 ? status : -1;
        info->m_IdentityHalfWord = reply.Get<uint16_t>(44);
        for (int i = 0; i < 4; ++i)
            info->m_IdentityBytes[i] = reply.Get<uint8_t>(46 + static_cast<size_t>(i));
        info->m_PciId1 = reply.Get<uint16_t>(50);
        info->m_DeviceId = reply.Get<uint16_t>(52);
        info->m_PciId2 = reply.Get<uint16_t>(54);
        info->m_PciId3 = reply.Get<uint16_t>(56);
    }
    // Runs even when info is null, so the PCIe class answers a null info with NURVO_E_INVALID_ARG
    // although the request succeeded.
    return CopyDeviceTypeSpecificInfo(reply.Data(), info);
}

NURVO_RESULT KyProxyCORE::ReadVersion(unsigned code, KyVersion& version)
{
    // Reset first, so after a failure the caller holds a default version and not one from an
    // earlier call.
    version = KyVersion();
    if (m_pDriver == nullptr)
        return NURVO_E_DEV_DRIVER;
    KyProxyRequest request(0, -1, -1, 0);
    KyProxyBuffer reply(16);
    if (!request.Valid() || !reply.Valid())
        return NURVO_E_OUT_OF_MEM;
    unsigned size = reply.Size();
    NURVO_RESULT result = m_pDriver->IoCtl(code, request.Data(), request.Size(), reply.Data(), &size, nullptr);
    if (result == NURVO_OK)
        version = KyVersion(reply.Get<int32_t>(0), reply.Get<int32_t>(4), reply.Get<int32_t>(8),
                            reply.Get<int32_t>(12));
    return result;
}

NURVO_RESULT KyProxyCORE::GetDeviceDriverVersion(KyVersion& version)
{
    return ReadVersion(KY_IOCTL_DRIVER_VERSION, version);
}

NURVO_RESULT KyProxyCORE::GetDeviceNwDriverVersion(KyVersion& version)
{
    return ReadVersion(KY_IOCTL_NW_DRIVER_VERSION, version);
}

NURVO_RESULT KyProxyCORE::ExclusiveAccess(KyExclAccessCmd cmd, int port)
{
    return KyProxy::ExclusiveAccess(m_pDriver, 0, port, cmd);
}

NURVO_RESULT KyProxyCORE::IoCtlAsync(IXpAsyncIoCtl* request)
{
    return m_pDriver == nullptr ? NURVO_E_DEV_DRIVER : m_pDriver->IoCtlAsync(request);
}

NURVO_RESULT KyProxyCORE::CancelIoCtl(IXpAsyncIoCtl* request)
{
    return m_pDriver == nullptr ? NURVO_E_DEV_DRIVER : m_pDriver->CancelIoCtl(request);
}

NURVO_RESULT KyProxyCORE::WaitIoCtl(IXpAsyncIoCtl* request)
{
    return m_pDriver == nullptr ? NURVO_E_DEV_DRIVER : m_pDriver->WaitIoCtl(request);
}

NURVO_RESULT KyProxyCORE::WaitIoCtl(const std::vector<IXpAsyncIoCtl*>& requests, int& index)
{
    return m_pDriver == nullptr ? NURVO_E_DEV_DRIVER : m_pDriver->WaitIoCtl(requests, index);
}

//-----------------------------------------------------------------------------
// KyPcieProxyCORE

NURVO_RESULT KyPcieProxyCORE::CopyDeviceTypeSpecificInfo(const unsigned char* reply, KyDeviceInfoBase* info) const
{
    // The cast gives null for a null info as well as for one of another type. In the latter case
    // the common fields have already been filled when the error is returned.
    KyPcieDeviceInfo* pcie = dynamic_cast<KyPcieDeviceInfo*>(info);
    if (pcie == nullptr)
        return NURVO_E_INVALID_ARG;
    int32_t words[8];
    // Eight words from byte 60 take up bytes 60 to 91, so the reply must be at least 92 bytes
    // long. The bus number is at 60, the slot at 64 and the six location words start at 68.
    std::memcpy(words, reply + 60, sizeof(words));
    pcie->m_BusNumber = words[0];
    pcie->m_SlotNumber = words[1];
    for (int i = 0; i < 6; ++i)
        pcie->m_Location[i] = words[2 + i];
    return NURVO_OK;
}

KyProxyCORE* KyPcieProxyCORE::CreateNewDerived() const
{
    // Without the non-throwing form a failed allocation would throw, and Clone's null check could
    // not report NURVO_E_OUT_OF_MEM.
    return new (std::nothrow) KyPcieProxyCORE;
}

namespace {

NURVO_RESULT IndexVersion(int index, KyVersion& version, bool network)
{
    // A temporary object opens the device just for this query, so callers need no open proxy of
    // their own. If Open fails, version is left untouched, unlike a failure inside ReadVersion,
    // which leaves it reset.
    KyPcieProxyCORE core;
    NURVO_RESULT result = core.Open(index, true);
    if (result != NURVO_OK)
        return result;
    result = network ? core.GetDeviceNwDriverVersion(version) : core.GetDeviceDriverVersion(version);
    core.Close();
    return result;
}

} // namespace

NURVO_RESULT KyPcieProxyCORE::GetDeviceIndexDriverVersion(int index, KyVersion& version)
{
    return IndexVersion(index, version, false);
}

NURVO_RESULT KyPcieProxyCORE::GetDeviceIndexNwDriverVersion(int index, KyVersion& version)
{
    return IndexVersion(index, version, true);
}
