// The HDMI output behind KyAvOutput: a clone of the device's hardware layer
// for the port, and exclusive access to the port when it was asked for.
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

    NURVO_RESULT GetHdmiStatus(KyHdmiTxStatus& status);
    // Setters need exclusive access (NURVO_E_EXCL_ACCESS_REQD without).
    NURVO_RESULT SetHdmiVideoMode(int mode);
    NURVO_RESULT SetHdmiColorimetry(int colorimetry, int extended);
    NURVO_RESULT GetHdmiColorimetry(int& colorimetry, int& extended);
    NURVO_RESULT SetHdmiAudioChannel(int channel, int standard, int rate);
    NURVO_RESULT GetHdmiAudioChannel(int& channel, int& standard, int& rate);
    NURVO_RESULT ForceHdmiTestPicture(bool force);
    NURVO_RESULT DisableHdmiEdidCheck(bool disable);
    NURVO_RESULT DisableHdmiOutput(bool disable);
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
    // NURVO_E_NOT_SUPPORTED unless the port is an HDMI output or monitor;
    // with needsExclusive also NURVO_E_EXCL_ACCESS_REQD without exclusive
    // access.
    NURVO_RESULT CheckPort(bool needsExclusive = false) const;

    KyCaps m_Caps;
    IKyHal* m_pHal = nullptr;
    int m_Port;
    bool m_Exclusive = false;
    bool m_ReleaseForcedStates = true;
};

#endif // NURVO_AVIP_AVOUTPUT_H
