// The access probe of a block-based port's function blocks.
#ifndef NURVO_CHANNELS_CHANNELPROBE_H
#define NURVO_CHANNELS_CHANNELPROBE_H

#include "Device/IDevice.h"
#include "Proxies/KyAf.h"

// Probes the blocks of the API function types in order on one temporary
// group, which acquires nothing; the first failure is the result, else
// NURVO_OK.
NURVO_RESULT ProbeFunctionBlocks(IDevice* device, int port, const KyAfType* types, int count);

#endif // NURVO_CHANNELS_CHANNELPROBE_H
