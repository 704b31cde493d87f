// The I/O configuration of the slave ports of a block-based channel: one
// record per port applied in one device call, each record adapted to what
// the port can do, and a port's direction read back whole.
#ifndef NURVO_CHANNELS_SLAVEPORTCONFIG_H
#define NURVO_CHANNELS_SLAVEPORTCONFIG_H

#include "Device/IDevice.h"

#include <functional>
#include <vector>

namespace SlavePortConfig {

// Adapts the record of one port (a copy of the asked configuration with the
// port's number) to the port's capabilities.
using Adapt = std::function<void(const KyIoConfig& asked, const KyCaps& caps, KyIoConfig& record)>;

// An empty list succeeds without a device call. Ports are numbered from 1.
NURVO_RESULT Apply(IDevice* device, const std::vector<int>& ports, const KyIoConfig& config, const Adapt& adapt);
// The port's direction with both parameters.
NURVO_RESULT ReadIoDir(IDevice* device, int port, KyIoConfig& config);
// Apply, and for a direction each port's direction read back and kept.
NURVO_RESULT ApplyAndReadBack(IDevice* device, const std::vector<int>& ports, const KyIoConfig& config,
                              const Adapt& adapt, const std::function<void(const KyIoConfig& read)>& keep);

} // namespace SlavePortConfig

#endif // NURVO_CHANNELS_SLAVEPORTCONFIG_H
