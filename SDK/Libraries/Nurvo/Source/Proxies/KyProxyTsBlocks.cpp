/*
 * Maps the calls on the ASI, transport-stream, serial-input and switch blocks to their numbered
 * commands. Simple words, enums and operational modes are left to the base helpers; the code here
 * adds what these cannot express, namely packet-size codes, polarity values with a gap, and
 * replies of several words. Values that fail the local checks are reported as NURVO_E_DEV_DRIVER
 * when they come from the driver and as NURVO_E_INVALID_ARG when they come from the caller. No
 * state is kept here between calls.
 */
#include "Proxies/KyProxyTsBlocks.h"

namespace {

// The packet-size code of the receivers: 0 → 0, 1 → 2, 2 → 3.
bool PacketSizeOf(int32_t code, int& size)
{
    static const int Sizes[3] = {0, 2, 3};
    // Guards the table index. On false, size is left alone, and both callers report a driver
    // error.
    if (code < 0 || code > 2)
        return false;
    size = Sizes[code];
    return true;
}

} // namespace

//-----------------------------------------------------------------------------
// KyProxyASIRX

NURVO_RESULT KyProxyASIRX::GetOperationalStatus(KyOperationalStatus& status)
{
    // The final false goes with blocks that know idle and run only; the receiver and the switch
    // pass it for reading and setting alike.
    return GetOpMode(KY_IOCTL_ASIRX, 0, status, false);
}

NURVO_RESULT KyProxyASIRX::GetPacketMode(PacketMode& mode)
{
    return GetEnum(KY_IOCTL_ASIRX, 1, 0, 1, mode);
}

NURVO_RESULT KyProxyASIRX::GetPolarityCtrl(int& control)
{
    // Kept in a local until checked, so an unexpected value never reaches control.
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_ASIRX, 2, value);
    if (result != NURVO_OK)
        return result;
    // The accepted values skip 1, so a lowest-to-highest range as used for the enums would let a
    // wrong value through.
    if (value != 0 && value != 2 && value != 3)
        return NURVO_E_DEV_DRIVER;
    control = value;
    return NURVO_OK;
}

NURVO_RESULT KyProxyASIRX::GetStatus(int& packetSize, int& clockDetect, int& asiLock, int& asiInversion)
{
    // Four words: packet-size code at 0, clock detect at 4, lock at 8, polarity at 12.
    KyProxyBuffer reply(16);
    NURVO_RESULT result = Query(KY_IOCTL_ASIRX, 3, nullptr, 0, reply);
    if (result != NURVO_OK)
        return result;
    int size = 0;
    const int32_t polarity = reply.Get<int32_t>(12);
    // Both coded fields are checked before the first output is written, so a bad reply changes
    // none of the four.
    if (!PacketSizeOf(reply.Get<int32_t>(0), size) || polarity < 1 || polarity > 3)
        return NURVO_E_DEV_DRIVER;
    packetSize = size;
    // Nonzero words are reduced to 1, so callers may compare with 1: a reply of 5 yields 1.
    clockDetect = reply.Get<int32_t>(4) != 0 ? 1 : 0;
    asiLock = reply.Get<int32_t>(8) != 0 ? 1 : 0;
    // Polarity 2 gives 0, 3 gives 1 and the remaining value 1 gives -1, unknown. The status word
    // thus allows 1 and refuses 0, the reverse of the polarity control.
    asiInversion = polarity == 2 ? 0 : polarity == 3 ? 1 : -1;
    return NURVO_OK;
}

NURVO_RESULT KyProxyASIRX::GetSyncMode(TsSyncMode& mode)
{
    return GetEnum(KY_IOCTL_ASIRX, 4, 0, 2, mode);
}

NURVO_RESULT KyProxyASIRX::GetTsBitrate(int& bitrate)
{
    return GetWord(KY_IOCTL_ASIRX, 5, bitrate);
}

NURVO_RESULT KyProxyASIRX::GetViolCount(int& count)
{
    return GetWord(KY_IOCTL_ASIRX, 6, count);
}

NURVO_RESULT KyProxyASIRX::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_ASIRX, 7, mode, false);
}

NURVO_RESULT KyProxyASIRX::SetPacketMode(PacketMode mode)
{
    return SetEnum(KY_IOCTL_ASIRX, 8, 0, 1, mode);
}

NURVO_RESULT KyProxyASIRX::SetPolarityCtrl(int control)
{
    // The same set as GetPolarityCtrl accepts, tested before anything is sent; the two must change
    // together.
    if (control != 0 && control != 2 && control != 3)
        return NURVO_E_INVALID_ARG;
    return SetWord(KY_IOCTL_ASIRX, 9, control);
}

NURVO_RESULT KyProxyASIRX::SetSyncMode(TsSyncMode mode)
{
    return SetEnum(KY_IOCTL_ASIRX, 10, 0, 2, mode);
}

//-----------------------------------------------------------------------------
// KyProxyASITXG

NURVO_RESULT KyProxyASITXG::GetAsiPolarity(int& polarity)
{
    // The polarity is a plain int, but takes the enum helper for its bounds of 0 and 1.
    return GetEnum(KY_IOCTL_ASITXG, 0, 0, 1, polarity);
}

NURVO_RESULT KyProxyASITXG::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_ASITXG, 1, mode);
}

NURVO_RESULT KyProxyASITXG::SetAsiPolarity(int polarity)
{
    return SetEnum(KY_IOCTL_ASITXG, 2, 0, 1, polarity);
}

NURVO_RESULT KyProxyASITXG::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_ASITXG, 3, mode);
}

NURVO_RESULT KyProxyASITXG::ClearInputState()
{
    return Command(KY_IOCTL_ASITXG, 4);
}

//-----------------------------------------------------------------------------
// KyProxyASITXSER

NURVO_RESULT KyProxyASITXSER::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_ASITXSER, 0, mode);
}

NURVO_RESULT KyProxyASITXSER::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_ASITXSER, 1, mode);
}

//-----------------------------------------------------------------------------
// KyProxyTSRXFMT

NURVO_RESULT KyProxyTSRXFMT::GetOperationalStatus(KyOperationalStatus& status)
{
    // No final false here, unlike the ASI receiver: the formatter uses the helper's default set of
    // modes.
    return GetOpMode(KY_IOCTL_TSRXFMT, 0, status);
}

NURVO_RESULT KyProxyTSRXFMT::GetPacketMode(PacketMode& mode)
{
    return GetEnum(KY_IOCTL_TSRXFMT, 1, 0, 1, mode);
}

NURVO_RESULT KyProxyTSRXFMT::GetPacketSize(int& packetSize)
{
    // The word is a code, not a size: 1 is returned as 2 and 2 as 3, while a 3 from the driver is
    // an error.
    int32_t code = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_TSRXFMT, 2, code);
    if (result != NURVO_OK)
        return result;
    int size = 0;
    if (!PacketSizeOf(code, size))
        return NURVO_E_DEV_DRIVER;
    packetSize = size;
    return NURVO_OK;
}

NURVO_RESULT KyProxyTSRXFMT::GetSyncMode(TsSyncMode& mode)
{
    // Three synchronisation modes, so the upper bound is 2; SetSyncMode uses the same bounds.
    return GetEnum(KY_IOCTL_TSRXFMT, 3, 0, 2, mode);
}

NURVO_RESULT KyProxyTSRXFMT::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_TSRXFMT, 4, mode);
}

NURVO_RESULT KyProxyTSRXFMT::SetPacketMode(PacketMode mode)
{
    return SetEnum(KY_IOCTL_TSRXFMT, 5, 0, 1, mode);
}

NURVO_RESULT KyProxyTSRXFMT::SetSyncMode(TsSyncMode mode)
{
    return SetEnum(KY_IOCTL_TSRXFMT, 6, 0, 2, mode);
}

//-----------------------------------------------------------------------------
// KyProxyIOSERIN

NURVO_RESULT KyProxyIOSERIN::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_IOSERIN, 0, mode);
}

NURVO_RESULT KyProxyIOSERIN::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_IOSERIN, 1, mode);
}

//-----------------------------------------------------------------------------
// KyProxySWITCH

NURVO_RESULT KyProxySWITCH::GetPair(int command, int& first, int& second)
{
    KyProxyBuffer reply(8);
    NURVO_RESULT result = Query(KY_IOCTL_SWITCH, command, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        // Both halves come from one reply and are written together, so a failure cannot leave a
        // mixed pair.
        first = reply.Get<int32_t>(0);
        second = reply.Get<int32_t>(4);
    }
    return result;
}

NURVO_RESULT KyProxySWITCH::GetConfiguration(int& first, int& second)
{
    return GetPair(0, first, second);
}

NURVO_RESULT KyProxySWITCH::GetPosition(int& first, int& second)
{
    return GetPair(1, first, second);
}

NURVO_RESULT KyProxySWITCH::SetPosition(int first, int second)
{
    const int32_t words[2] = {first, second};
    // The first 2 is the command, the last one the number of words. The pair is sent in argument
    // order with no range check here.
    return SetWords(KY_IOCTL_SWITCH, 2, words, 2);
}

NURVO_RESULT KyProxySWITCH::Clear()
{
    return Command(KY_IOCTL_SWITCH, 3);
}

NURVO_RESULT KyProxySWITCH::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_SWITCH, 4, mode, false);
}

NURVO_RESULT KyProxySWITCH::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_SWITCH, 5, mode, false);
}
