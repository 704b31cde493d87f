// Dating of status datagrams by the device's time stamp (54,000 ticks per
// millisecond): a datagram that arrives late is given the time it should have
// arrived, measured from an anchor pair of receive time and time stamp.
#ifndef NURVO_NETDEVICE_VTLPRXTIMEANCHOR_H
#define NURVO_NETDEVICE_VTLPRXTIMEANCHOR_H

#include "NetDevice/VtlpMessage.h"

class VtlpRxTimeAnchor
{
public:
    // The next status datagram becomes the anchor.
    void Reset() { m_Reanchor = true; }
    // Corrects the message's receive time, or anchors on it.
    void Correct(VtlpMessage& message);

private:
    bool m_Reanchor = true;
    uint32_t m_RxTime = 0;
    uint32_t m_TimeStamp = 0;
};

#endif // NURVO_NETDEVICE_VTLPRXTIMEANCHOR_H
