/*
 * Answers driver requests about the incoming reference and video signal from values read once from
 * the card description. Loading fills the members, with the defaults standing for absent keys;
 * after that, requests and receiver registers only read them. A request handler returns false for
 * a request that is not its own, and true with the outcome in result once it has answered.
 */
#include "Signals/EmuVideoSignal.h"

#include "Core/EmuRegisters.h"
#include "Core/EmuStatus.h"
#include "Hal/OrbIoctl.h"

#include <cstring>

//-----------------------------------------------------------------------------
// EmuGenlock

bool EmuGenlock::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    if (!section.GetInt("sub-device", m_SubDvc, error) || !section.GetInt("state", m_State, error) ||
        !section.GetInt("vidstd", m_VidStd, error))
        return false;
    // Checked at load, so that Request can hand out the state unchecked.
    if (m_SubDvc < 0 || m_SubDvc >= card.NumInstances() || m_State < 1 || m_State > 3)
    {
        error = section.Where() + ": \"sub-device\" names an instance, \"state\" is 1, 2 or 3";
        return false;
    }
    return true;
}

bool EmuGenlock::Request(EmuOpenFile& file, unsigned long code, void* argument, int& result)
{
    if (code != ORB_IOCTL_GET_GENLOCK_STATE || argument == nullptr || file.Instance() != m_SubDvc)
        return false;
    const _OrbIoctlGenlockStateOutput output = {m_State, m_VidStd};
    std::memcpy(argument, &output, sizeof(output));
    result = 0;
    return true;
}

//-----------------------------------------------------------------------------
// EmuSdiSignal

bool EmuSdiSignal::LoadPort(const EmuSection& section, std::string& error)
{
    if (!section.GetInt("vidstd", m_VidStd, error) || !section.GetInt("payload", m_Payload[0], error) ||
        !section.GetInt("payload2", m_Payload[1], error) || !section.GetInt("aspect-ratio", m_AspectRatio, error) ||
        !section.GetInt("ts-rate", m_TsRate, error))
        return false;
    // Both flags first follow from whether a standard is given, then their own keys may override
    // them. This must come after vidstd is read and before the two GetBool calls.
    m_Lock = m_ClockDetect = m_VidStd != -1;
    if (!section.GetBool("lock", m_Lock, error) || !section.GetBool("clock-detect", m_ClockDetect, error))
        return false;
    return true;
}

void EmuSdiSignal::AddRegisters(EmuRegisterWindow& window, int subDvc)
{
    uint32_t rx = 0;
    // Only the instance that owns the port, and only a port with a receive block, gets the bits.
    if (subDvc != m_pPort->m_SubDvc || !PortProperty("REGISTERS_RX", rx))
        return;
    // With a standard given and lock = 0, only bit 10 is set: 0x400.
    const uint32_t status = (m_Lock ? 1u << 9 : 0) | (m_ClockDetect ? 1u << 10 : 0);
    window.SetFixedBits(rx + 0x08, (1u << 9) | (1u << 10), status);
    // The default of -1 leaves the rate register alone; a rate of 0 is still shown.
    if (m_TsRate >= 0)
        window.SetFixedBits(rx + 0x7C, 0xFFFFFFFFu, static_cast<uint32_t>(m_TsRate));
}

bool EmuSdiSignal::Request(EmuOpenFile& file, unsigned long code, void* argument, int& result)
{
    EmuRequest req;
    uint32_t command = 0;
    if (!Mine(file, code, argument, ORB_IOCTL_GEN_CMD, req, command) || command != ORB_GEN_CMD_DETECTED_VIDSTD)
        return false;
    const _OrbIoctlDetectedVidStdOutput output = {m_VidStd, static_cast<int32_t>(m_Payload[0]),
                                                  static_cast<int32_t>(m_Payload[1]), m_AspectRatio};
    // A reply that fails still counts as handled: the error goes into result.
    result = EmuFail(req.Reply(&output, sizeof(output)));
    return true;
}
