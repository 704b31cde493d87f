// Implementations behind the public I2C and SPI controllers: each owns one
// API function of the I2C-master or SPI-master type of a block-based device,
// holds exclusive access to it while attached, and drives its block proxy.
#ifndef NURVO_DEVICE_I2CCONTROLLERIMPL_H
#define NURVO_DEVICE_I2CCONTROLLERIMPL_H

#include "Nurvo.h"
#include "Proxies/KyAf.h"

#include <string>
#include <vector>

class IDevice;
class KyProxyI2CM;
class KyProxySPIM;

// What both controllers share: the API function of type Type with its
// exclusive access, the block proxy P, and the device.
template <class P, KyAfType Type>
class BusControllerImpl
{
public:
    virtual ~BusControllerImpl();
    BusControllerImpl(const BusControllerImpl&) = delete;
    BusControllerImpl& operator=(const BusControllerImpl&) = delete;

    // Attaches to the named block on the port (1-based; 0 or below: the
    // device itself) and takes exclusive access to it.
    NURVO_RESULT Attach(const KyDevice& device, int port, const std::string& name);
    // Releases exclusive access, the API function and the device.
    NURVO_RESULT Detach();

protected:
    BusControllerImpl() = default;

    IDevice* m_pDevice = nullptr;
    KyAf* m_pAf = nullptr;
    P* m_pProxy = nullptr;
    bool m_ExclAccess = false;
};

class I2cControllerImpl : public BusControllerImpl<KyProxyI2CM, KY_AF_I2CM>
{
public:
    I2cControllerImpl() = default;

    NURVO_RESULT Write(int address, const std::vector<unsigned char>& data);
    NURVO_RESULT Read(int address, int length, std::vector<unsigned char>& data);
    NURVO_RESULT WriteRead(int address, const std::vector<unsigned char>& writeData,
                           int readLength, std::vector<unsigned char>& readData);
};

class SpiControllerImpl : public BusControllerImpl<KyProxySPIM, KY_AF_SPIM>
{
public:
    SpiControllerImpl() = default;

    NURVO_RESULT Write(const std::vector<unsigned char>& data);
    NURVO_RESULT Read(int length, std::vector<unsigned char>& data);
    NURVO_RESULT WriteRead(const std::vector<unsigned char>& writeData, int readLength,
                           std::vector<unsigned char>& readData);
};

#endif // NURVO_DEVICE_I2CCONTROLLERIMPL_H
