// The internal HDMI output: EDID data, the forced monitor-detected state and
// the choice, at attach, whether forced states are released at the end.
#ifndef NURVO_PROGRAMMING_KYAVOUTPUTINT_H
#define NURVO_PROGRAMMING_KYAVOUTPUTINT_H

#include "Nurvo.h"

#include <cstdint>

class KyAvOutputInt : public KyAvOutput
{
public:
    using KyAvOutput::AttachToPort;

    // A release flag that cannot be set detaches again and is returned.
    NURVO_RESULT AttachToPort(KyDevice* device, int port, bool exclusive, bool releaseForcedStates);
    // NURVO_E_NOT_ATTACHED while detached.
    NURVO_RESULT GetHdmiEdidData(int block, uint8_t* buffer);
    NURVO_RESULT SetHdmiEdidData(int block, uint8_t* data, int length);
    NURVO_RESULT ForceHdmiMonitorDetected(bool force);
};

#endif // NURVO_PROGRAMMING_KYAVOUTPUTINT_H
