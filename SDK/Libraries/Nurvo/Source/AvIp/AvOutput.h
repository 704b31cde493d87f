// The HDMI output behind KyAvOutput: a clone of the device's hardware layer
// for the port, and exclusive access to the port when it was asked for.
//
// Only the EDID, monitor-detect and forced-state operations are built so
// far; the other transmitter controls come with the HDMI output work.
#ifndef NURVO_AVIP_AVOUTPUT_H
#define NURVO_AVIP_AVOUTPUT_H

#include "Device/IDevice.h"
#include "Hal/IKyHal.h"

class AvOutput
{
public:
    explicit AvOutput(int port) : m_Port(port) {}
    // Releases forced states (unless told not to) and exclusive access.
    virtual ~AvOutput();
    AvOutput(const AvOutput&) = delete;
    AvOutput& operator=(const AvOutput&) = delete;

    // Clones the device's hardware layer for the port; with exclusive,
    // takes exclusive access to the port.
    NURVO_RESULT Init(IDevice* device, bool exclusive);
    virtual bool Exclusive() { return m_Exclusive; }

    // block: the 128-byte EDID block; data holds 128 bytes.
    NURVO_RESULT GetHdmiEdidData(int block, uint8_t* data);
    // mode -1, 0 or 1 as the transmitter defines them.
    NURVO_RESULT SetHdmiEdidData(int block, uint8_t* data, int mode);
    // Needs exclusive access.
    NURVO_RESULT ForceHdmiMonitorDetected(bool force);
    // Whether forced states are released at the end; true needs exclusive
    // access.
    NURVO_RESULT SetReleaseForcedStates(bool release);

private:
    // NURVO_E_NOT_SUPPORTED unless the port is an HDMI output or monitor.
    NURVO_RESULT CheckPort() const;

    KyCaps m_Caps;
    IKyHal* m_pHal = nullptr;
    int m_Port;
    bool m_Exclusive = false;
    bool m_ReleaseForcedStates = true;
};

#endif // NURVO_AVIP_AVOUTPUT_H
