// The internal output channel of an IP port: raw DVB and NDIS IP packets,
// and loop-back packets that carry data with a time stamp of a 54 MHz clock.
#ifndef NURVO_PROGRAMMING_NWOUTPCHANNELINT_H
#define NURVO_PROGRAMMING_NWOUTPCHANNELINT_H

#include "Nurvo.h"

#include <cstdint>

class NwOutpChannelInt : public KyOutpChannel
{
public:
    // Loop-back packet: a 32-byte header, then at most 1400 payload bytes.
    static constexpr uint32_t LOOPBACK_TAG = 0x4F5242A0u;
    static constexpr int LOOPBACK_HEADER_SIZE = 32;
    static constexpr int LOOPBACK_MAX_PAYLOAD = 1400;
    // 54 MHz ticks that 1316 bytes take at 1 bit/s.
    static constexpr uint64_t LOOPBACK_STEP_TICKS = 568512000000ull;

    NURVO_RESULT NwEnableLoopBack(bool on);
    // Switches loop-back off first when it is on.
    NURVO_RESULT Detach(int detachMode) override;
    NURVO_RESULT NwWriteDvb(char* data, int length);
    NURVO_RESULT NwWriteNdis(char* data, int length);
    NURVO_RESULT NwWriteLoopBackDvb(char* data, int length);
    NURVO_RESULT NwWriteLoopBackNdis(char* data, int length);
    // The data cut into loop-back packets, one time-stamp step apart at the
    // implementation's TS rate; NURVO_E_NO_TSRATE (nothing written) for a
    // rate that is not positive.
    NURVO_RESULT NwWriteLoopBack(char* data, int length, bool dvb);

    bool LoopBackEnabled() const { return m_LoopBackEnabled; }
    uint32_t LoopBackTimeStamp() const { return m_LoopBackTimeStamp; }

private:
    bool m_LoopBackEnabled = false;
    uint32_t m_LoopBackTimeStamp = 0;
};

#endif // NURVO_PROGRAMMING_NWOUTPCHANNELINT_H
