// What the input and output channel bases share: the channel's own access to
// its device (a clone of the hardware layer or of the block-based core), the
// watch on the device's power and removal events, and the port's I/O
// configuration through whichever access the channel has.
#ifndef NURVO_CHANNELS_CHANNELBINDING_H
#define NURVO_CHANNELS_CHANNELBINDING_H

#include "Device/IDevice.h"

#include <atomic>

class IKyHalInt;
class KyProxyCORE;

// Clones the device's hardware layer for the zero-based port, or its core;
// on failure nothing is left made.
NURVO_RESULT CloneChannelAccess(IDevice* device, int port, IKyHal*& hal, KyProxyCORE*& core);

// Subscribes the callback to global removal events, then to the device's
// power events; when one fails the other is undone.
NURVO_RESULT SubscribeChannelEvents(IDevice* device, pKyEventCallback callback, void* opaque,
                                    void*& globalSub, void*& deviceSub);
void UnsubscribeChannelEvents(void*& globalSub, void*& deviceSub);

// The event flags of a channel: set by the event callback, read by every
// call of the public channel.
struct ChannelEvents
{
    std::atomic<bool> m_Power{false};
    std::atomic<bool> m_Removal{false};
    int64_t m_Serial = 0;

    void Clear(int64_t serial);
    void Note(int eventType, const KyEventArgs& args);
    // NURVO_E_EVENT_REMOVAL, NURVO_E_EVENT_POWER or NURVO_OK.
    NURVO_RESULT State() const;
};

// I/O-configuration records of the device through the channel's access; the
// records of a block-based core's answer are copied back whatever it says.
NURVO_RESULT ChannelIoConfigGet(IKyHal* hal, KyProxyCORE* core, KyIoConfig* configs, int count);
NURVO_RESULT ChannelIoConfigSet(IKyHal* hal, KyProxyCORE* core, KyIoConfig* configs, int count);

// One record for a zero-based port.
KyIoConfig ChannelIoConfig(int port, int group, int value = -1, int subValue = -1,
                           long long parXtra0 = -1, long long parXtra1 = -1);

// The register window and loop-back of one direction of a channel's hardware
// layer, through its internal interface, found once when the channel binds.
// Without that interface every operation answers NURVO_E_NOT_SUPPORTED.
class ChannelRegisters
{
public:
    enum Direction { Rx, Tx };

    explicit ChannelRegisters(Direction direction) : m_Direction(direction) {}
    void Bind(IKyHal* hal);

    NURVO_RESULT Read(unsigned int offset, unsigned int& value);
    NURVO_RESULT ReadMasked(unsigned int offset, unsigned int mask, unsigned int shift,
                            unsigned int& value);
    NURVO_RESULT Write(unsigned int offset, unsigned int value);
    NURVO_RESULT WriteMasked(unsigned int offset, unsigned int mask, unsigned int shift,
                             unsigned int value);
    NURVO_RESULT SetLoopBackMode(int mode);
    // Receive side: data written into the loop; transmit side: data read from it.
    NURVO_RESULT LoopBackData(char* buffer, int length);

private:
    const Direction m_Direction;
    IKyHalInt* m_pHalInt = nullptr;
};

#endif // NURVO_CHANNELS_CHANNELBINDING_H
