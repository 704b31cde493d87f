// The partner ports a receive channel of a block-based device runs next to
// its master port (double-buffered and multi-link SDI inputs): their I/O
// configuration, their PHY-only SDI receive layers, the SDI rate and the
// operational mode switched together with the master. Ports are numbered
// from 1 throughout.
#ifndef NURVO_CHANNELS_ASISDIRXSLAVEPORTS_BB2_H
#define NURVO_CHANNELS_ASISDIRXSLAVEPORTS_BB2_H

#include "Device/IDevice.h"
#include "Proxies/KyProxy.h"
#include "Proxies/KyProxySdiRx.h"

#include <map>
#include <vector>

class KyAf;
class KyPalCHSDIRXPHYONLY;

class AsiSdiRxSlavePorts_Bb2
{
public:
    explicit AsiSdiRxSlavePorts_Bb2(IDevice* device);
    virtual ~AsiSdiRxSlavePorts_Bb2();
    AsiSdiRxSlavePorts_Bb2(const AsiSdiRxSlavePorts_Bb2&) = delete;
    AsiSdiRxSlavePorts_Bb2& operator=(const AsiSdiRxSlavePorts_Bb2&) = delete;

    // Applies the configuration to every port in one device call; an input
    // direction becomes the internal input on a port that only has that.
    static NURVO_RESULT SetIoConfig(IDevice* device, const std::vector<int>& ports, const KyIoConfig& config);
    NURVO_RESULT SetIoConfig(const KyIoConfig& config);
    // Attaches and configures every port's PHY-only receive layer; all or
    // nothing. 4104 while the set holds anything.
    NURVO_RESULT Init(const std::vector<int>& ports, KySdiRate rate, bool exclusive);
    // Standby of the master runs the slaves.
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    void CleanUp();

    bool InUse() const;
    const std::vector<int>& Ports() const { return m_Ports; }
    // The port's direction as last read (false when the set does not hold it).
    bool IoConfigOf(int port, KyIoConfig& config) const;

private:
    std::vector<int> m_Ports;
    std::map<int, KyAf*> m_Afs;
    std::map<int, KyPalCHSDIRXPHYONLY*> m_Pals;
    std::map<int, KyIoConfig> m_IoConfigs;
    IDevice* m_pDevice;
};

#endif // NURVO_CHANNELS_ASISDIRXSLAVEPORTS_BB2_H
