/*
 * Carries byte transfers from the public I2C and SPI controllers to a master block of a
 * block-based device. A public call passes through its facade to the implementation object, which
 * checks that a proxy is present and hands the transfer to it. Attach must succeed before any
 * transfer; it builds the API function, takes exclusive access, fetches the proxy and only then
 * records the device. Detach undoes this in reverse and also serves as the clean-up for a
 * half-finished Attach and for destruction.
 */
#include "Device/I2cControllerImpl.h"

#include "Device/IDevice.h"
#include "Proxies/KyProxyBusBlocks.h"

#include <new>

namespace {

// Keeps the low seven bits and does not shift: 0x50 stays 0x50, and 0xD0 also becomes 0x50.
// Callers therefore pass the plain 7-bit address, without a read/write bit.
constexpr int I2cAddressMask = 0x7F;

// Runs a read-type transfer into data: sized to length for the transfer,
// then to the count read; left at length when the transfer fails.
template <class Transfer>
NURVO_RESULT ReadInto(int length, std::vector<unsigned char>& data, Transfer transfer)
{
    // A negative length would turn into a huge size_t in the resize below. Zero passes and still
    // runs the transfer, with a buffer of no bytes.
    if (length < 0)
        return NURVO_E_INVALID_ARG;
    data.resize(static_cast<size_t>(length));
    int read = 0;
    const NURVO_RESULT result = transfer(data.data(), read);
    if (NurvoFailed(result))
        return result;
    // The count comes from the transfer, so it is checked before it sizes the vector; a larger one
    // would present bytes that were never read as data.
    if (read < 0 || read > length)
        return NURVO_E_INTERNAL;
    // A short read is no error: with length 16 and a count of 4, the caller gets a vector of 4
    // bytes.
    data.resize(static_cast<size_t>(read));
    return result;
}

int WriteLength(const std::vector<unsigned char>& data)
{
    return static_cast<int>(data.size());
}

} // namespace

//-----------------------------------------------------------------------------
// BusControllerImpl

template <class P, KyAfType Type>
BusControllerImpl<P, Type>::~BusControllerImpl()
{
    Detach();
}

// A non-null device pointer marks the controller as attached, so a second Attach is refused until
// Detach has run.
template <class P, KyAfType Type>
NURVO_RESULT BusControllerImpl<P, Type>::Attach(const KyDevice& device, int port,
                                                const std::string& name)
{
    if (m_pDevice != nullptr)
        return NURVO_E_ATTACHED;
    if (!device.IsAttached() || device.m_pDevice == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if (!device.m_pDevice->IsBb20())
        return NURVO_E_NOT_SUPPORTED;
    KyAf* function = new (std::nothrow) KyAf();
    if (function == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // An earlier Attach whose Init failed leaves its function object here without a device; it is
    // freed before being replaced.
    delete m_pAf;
    m_pAf = function;
    // Public ports count from 1 and internal ones from 0: port 1 becomes 0, while 0 or below
    // becomes -1, the whole device.
    NURVO_RESULT result =
        m_pAf->Init(Type, name, device.m_pDevice->GetProxyCore(), port > 0 ? port - 1 : -1);
    if (NurvoFailed(result))
        return result;
    result = m_pAf->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
    if (!NurvoFailed(result))
    {
        // Set before the proxy is fetched, so that Detach gives the access back if that fetch
        // fails.
        m_ExclAccess = true;
        result = m_pAf->GetProxy(m_pProxy);
    }
    if (NurvoFailed(result))
    {
        // Not attached: nothing may stay held for a later attach to lose.
        Detach();
        return result;
    }
    // Recorded last, once nothing can fail any more. The added reference keeps the device alive
    // until Detach, even if the caller's device object lets go of it sooner.
    m_pDevice = device.m_pDevice;
    m_pDevice->AddRef();
    return NURVO_OK;
}

// Can be called in any state, since each part is tested before it is released. The order matters:
// access is given back through the function, so that comes before its deletion, and the device
// reference goes last.
template <class P, KyAfType Type>
NURVO_RESULT BusControllerImpl<P, Type>::Detach()
{
    m_pProxy = nullptr;
    if (m_pAf != nullptr)
    {
        if (m_ExclAccess)
            m_pAf->ExclAccess(KY_EXCL_ACCESS_RELEASE);
        delete m_pAf;
        m_pAf = nullptr;
    }
    m_ExclAccess = false;
    if (m_pDevice != nullptr)
    {
        m_pDevice->Release();
        m_pDevice = nullptr;
    }
    return NURVO_OK;
}

// The template's members are defined in this source file, so other sources can link only to the
// instantiations named here; a further bus type needs its own line.
template class BusControllerImpl<KyProxyI2CM, KY_AF_I2CM>;
template class BusControllerImpl<KyProxySPIM, KY_AF_SPIM>;

//-----------------------------------------------------------------------------
// I2cControllerImpl

NURVO_RESULT I2cControllerImpl::Write(int address, const std::vector<unsigned char>& data)
{
    if (m_pProxy == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pProxy->Write(address & I2cAddressMask, WriteLength(data), data.data());
}

NURVO_RESULT I2cControllerImpl::Read(int address, int length, std::vector<unsigned char>& data)
{
    if (m_pProxy == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return ReadInto(length, data, [&](unsigned char* buffer, int& read) {
        return m_pProxy->Read(address & I2cAddressMask, length, buffer, read);
    });
}

// The two vectors must be different objects: readData is resized before the transfer takes the
// pointer and length of writeData.
NURVO_RESULT I2cControllerImpl::WriteRead(int address, const std::vector<unsigned char>& writeData,
                                          int readLength, std::vector<unsigned char>& readData)
{
    if (m_pProxy == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return ReadInto(readLength, readData, [&](unsigned char* buffer, int& read) {
        return m_pProxy->WriteRead(address & I2cAddressMask, WriteLength(writeData),
                                   writeData.data(), readLength, buffer, read);
    });
}

//-----------------------------------------------------------------------------
// SpiControllerImpl

NURVO_RESULT SpiControllerImpl::Write(const std::vector<unsigned char>& data)
{
    if (m_pProxy == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pProxy->Write(WriteLength(data), data.data());
}

NURVO_RESULT SpiControllerImpl::Read(int length, std::vector<unsigned char>& data)
{
    if (m_pProxy == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return ReadInto(length, data, [&](unsigned char* buffer, int& read) {
        return m_pProxy->Read(length, buffer, read);
    });
}

NURVO_RESULT SpiControllerImpl::WriteRead(const std::vector<unsigned char>& writeData,
                                          int readLength, std::vector<unsigned char>& readData)
{
    if (m_pProxy == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return ReadInto(readLength, readData, [&](unsigned char* buffer, int& read) {
        return m_pProxy->WriteRead(WriteLength(writeData), writeData.data(), readLength, buffer,
                                   read);
    });
}

//-----------------------------------------------------------------------------
// Public facades

KyI2cController::KyI2cController() : m_pImpl(new I2cControllerImpl()) {}

// Deleting the implementation runs its Detach, so a controller destroyed while attached still
// gives up its access and its device reference.
KyI2cController::~KyI2cController()
{
    delete m_pImpl;
}

NURVO_RESULT KyI2cController::Attach(const KyDevice& device, int port, const std::string& name)
{
    return m_pImpl->Attach(device, port, name);
}

NURVO_RESULT KyI2cController::Detach()
{
    return m_pImpl->Detach();
}

NURVO_RESULT KyI2cController::Write(int address, const std::vector<unsigned char>& data)
{
    return m_pImpl->Write(address, data);
}

NURVO_RESULT KyI2cController::Read(int address, int length, std::vector<unsigned char>& data)
{
    return m_pImpl->Read(address, length, data);
}

NURVO_RESULT KyI2cController::WriteRead(int address, const std::vector<unsigned char>& writeData,
                                        int readLength, std::vector<unsigned char>& readData)
{
    return m_pImpl->WriteRead(address, writeData, readLength, readData);
}

KySpiController::KySpiController() : m_pImpl(new SpiControllerImpl()) {}

KySpiController::~KySpiController()
{
    delete m_pImpl;
}

NURVO_RESULT KySpiController::Attach(const KyDevice& device, int port, const std::string& name)
{
    return m_pImpl->Attach(device, port, name);
}

NURVO_RESULT KySpiController::Detach()
{
    return m_pImpl->Detach();
}

NURVO_RESULT KySpiController::Write(const std::vector<unsigned char>& data)
{
    return m_pImpl->Write(data);
}

NURVO_RESULT KySpiController::Read(int length, std::vector<unsigned char>& data)
{
    return m_pImpl->Read(length, data);
}

NURVO_RESULT KySpiController::WriteRead(const std::vector<unsigned char>& writeData, int readLength,
                                        std::vector<unsigned char>& readData)
{
    return m_pImpl->WriteRead(writeData, readLength, readData);
}
