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

// What both controllers share: attaching to a block of the API-function type
// and releasing it.
class BusControllerBase
{
public:
    virtual ~BusControllerBase();

protected:
    BusControllerBase() = default;
    BusControllerBase(const BusControllerBase&) = delete;
    BusControllerBase& operator=(const BusControllerBase&) = delete;

    // Attaches to the named block of the type on the port (1-based; 0 or
    // below: the device itself) and takes exclusive access; the block proxy
    // is fetched by the caller's getter.
    template <class P>
    NURVO_RESULT AttachTo(const KyDevice& device, int port, const std::string& name, KyAfType type,
                          P*& proxy);
    // Releases exclusive access, the API function and the device.
    void Release();

    IDevice* m_pDevice = nullptr;
    KyAf* m_pAf = nullptr;
    bool m_ExclAccess = false;

private:
    NURVO_RESULT Prepare(const KyDevice& device, int port, const std::string& name,
                         KyAfType type);
    void Hold(const KyDevice& device);
};

class I2cControllerImpl : public BusControllerBase
{
public:
    I2cControllerImpl() = default;
    ~I2cControllerImpl() override;

    NURVO_RESULT Attach(const KyDevice& device, int port, const std::string& name);
    NURVO_RESULT Detach();
    NURVO_RESULT Write(int address, const std::vector<unsigned char>& data);
    NURVO_RESULT Read(int address, int length, std::vector<unsigned char>& data);
    NURVO_RESULT WriteRead(int address, const std::vector<unsigned char>& writeData,
                           int readLength, std::vector<unsigned char>& readData);

private:
    KyProxyI2CM* m_pProxy = nullptr;
};

class SpiControllerImpl : public BusControllerBase
{
public:
    SpiControllerImpl() = default;
    ~SpiControllerImpl() override;

    NURVO_RESULT Attach(const KyDevice& device, int port, const std::string& name);
    NURVO_RESULT Detach();
    NURVO_RESULT Write(const std::vector<unsigned char>& data);
    NURVO_RESULT Read(int length, std::vector<unsigned char>& data);
    NURVO_RESULT WriteRead(const std::vector<unsigned char>& writeData, int readLength,
                           std::vector<unsigned char>& readData);

private:
    KyProxySPIM* m_pProxy = nullptr;
};

#endif // NURVO_DEVICE_I2CCONTROLLERIMPL_H
