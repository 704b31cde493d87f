// The partner ports an output of a block-based device drives with its own
// signal (double-buffer partners and monitors): their function blocks taken
// exclusively, their configuration, pixel offsets and operational modes
// switched together with the main port. Ports are numbered from 1.
#ifndef NURVO_CHANNELS_ASISDITXSLAVEPORTS_BB2_H
#define NURVO_CHANNELS_ASISDITXSLAVEPORTS_BB2_H

#include "Device/IDevice.h"
#include "Proxies/KyProxy.h"

#include <map>
#include <utility>
#include <vector>

class KyAf;
class KyProxySDITXPHY;
class KyProxySDITXP;

class AsiSdiTxSlavePorts_Bb2
{
public:
    explicit AsiSdiTxSlavePorts_Bb2(IDevice* device);
    virtual ~AsiSdiTxSlavePorts_Bb2();
    AsiSdiTxSlavePorts_Bb2(const AsiSdiTxSlavePorts_Bb2&) = delete;
    AsiSdiTxSlavePorts_Bb2& operator=(const AsiSdiTxSlavePorts_Bb2&) = delete;

    // The ports configured as double buffer or monitor of the port.
    NURVO_RESULT GetDblBufPorts(int port, std::vector<int>& ports) const;
    NURVO_RESULT Init(const std::vector<int>& ports);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetIoConfig(const KyIoConfig& config);
    static NURVO_RESULT SetIoConfig(IDevice* device, const std::vector<int>& ports, const KyIoConfig& config);
    NURVO_RESULT SetPixelOffset(const std::vector<std::pair<int, int>>& offsets);
    NURVO_RESULT SetPixelOffset(int offset);
    void CleanUp();

    const std::vector<int>& Ports() const { return m_Ports; }

private:
    struct Slave
    {
        KyAf* m_pAf = nullptr;
        KyProxySDITXPHY* m_pPhy = nullptr;
        KyProxySDITXP* m_pProtocol = nullptr;
        KyIoConfig m_IoDir;
    };

    IDevice* m_pDevice;
    std::vector<int> m_Ports;
    std::map<int, Slave> m_Slaves;
};

#endif // NURVO_CHANNELS_ASISDITXSLAVEPORTS_BB2_H
