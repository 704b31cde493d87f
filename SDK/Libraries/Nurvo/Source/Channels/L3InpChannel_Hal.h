// The baseband-frame (L3) input channel of classic devices: reads the frame
// stream through the port's HAL when the application polls (no thread) and
// passes the frames of L3 mode 21, or 22 with the dummy frames the
// demodulator dropped, to the FIFO; without time stamps (bit 24 of the mode)
// each frame loses its 4-byte prefix. Valid only after a successful
// SetRxMode to mode 21 or 22; any other packet mode makes it invalid.
#ifndef NURVO_CHANNELS_L3INPCHANNEL_HAL_H
#define NURVO_CHANNELS_L3INPCHANNEL_HAL_H

#include "Channels/L3InpChannel.h"

class IKyHal;

class L3InpChannel_Hal : public L3InpChannel
{
public:
    // hal is not owned.
    L3InpChannel_Hal(IKyHal* hal, KyCaps caps, int typeNumber, int port);

    NURVO_RESULT SetRxMode(int mode) override;

    // The demodulator (type number, zero-based port) whose frames carry no
    // usable PL-frame counter: the channel numbers its frames itself there.
    // None by default.
    static void SetSoftwareFrameCounterPort(int typeNumber, int port);

protected:
    NURVO_RESULT ClearFlagsHw(int flags) override;
    NURVO_RESULT ReadL3FramesFromHw() override;
    NURVO_RESULT GetFlagsHw(int& flags, int& latched) override;
    NURVO_RESULT ResetHw(int mode) override;
    NURVO_RESULT SetRxControlHw(int control) override;

private:
    bool m_SwFrameCounter = false;
    IKyHal* m_pHal;
    unsigned char m_FrameCounter = 0;
};

#endif // NURVO_CHANNELS_L3INPCHANNEL_HAL_H
