// The PCIe card layer: the network ports of cards with Ethernet ports (port
// settings, PHY registers, MAC counters, loop-back) and the driver's transmit
// and receive channels (flags, resets, modes, rates, IP parameters, receive
// statistics, raw packets).
#include "Hal/OrbHal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Turns network calls into driver requests and the replies back into the caller's numbering. Port
// calls go through NwCommand, which takes the port as an argument; channel calls with at most one
// argument word go through NwChanRequest, which uses m_PortIndex and picks the transmit or receive
// ioctl. Calls with larger inputs build their own block and hand it to Request directly. The small
// converters here translate codes in both directions. Getters copy their results out only after
// the request has succeeded, so on failure the caller's variables keep their old values.
constexpr int MaxSrcFltPerBlock = 4;
// The driver counts time in ticks of 54 MHz.
constexpr double TicksPerUs = 54.0;
constexpr double TicksPerMs = 54000.0;

// Driver speeds 0 to 5 become 1 to 6, which leaves 0 free to mean a speed outside the known range.
int OrbNwSpeedToKyNwSpeed(int speed) { return speed >= 0 && speed <= 5 ? speed + 1 : 0; }
// Inverse of the mapping above: 3 goes out as 2 and comes back as 3. Anything outside 1 to 6,
// including 0, goes out as 6, just past the driver's range.
int KyNwSpeedToOrbNwSpeed(int speed) { return speed >= 1 && speed <= 6 ? speed - 1 : 6; }
// Codes 0 and 1 are the same on both sides and every other value collapses to 2, so one function
// serves both directions.
int KyProtocolToOrbProtocol(int protocol) { return protocol == 0 || protocol == 1 ? protocol : 2; }
int OrbProtocolToKyProtocol(int protocol) { return KyProtocolToOrbProtocol(protocol); }

// Folds five cases into three: 1 and 3 give 1, 2 and 4 give 2, and the rest give 0. The mapping
// loses information, so the original mode cannot be recovered from the driver's value.
int KyFecModeToOrbFecMode(int mode)
{
    if (mode == 1 || mode == 3)
        return 1;
    if (mode == 2 || mode == 4)
        return 2;
    return 0;
}

// Bit 0 selects between two driver bits, so exactly one of 1 and 2 is set; 0x10 then adds 4 and
// 0x20 adds 8. For example, flags 0x21 give 2 + 8 = 10, and flags 0 give 1, not 0. Other input
// bits are dropped.
int KyIpParsFlagsToOrbIpParsFlags(int flags)
{
    int driver = (flags & 1) != 0 ? 2 : 1;
    if (flags & 0x10)
        driver += 4;
    if (flags & 0x20)
        driver += 8;
    return driver;
}

// The driver's numbering has a gap: 1, 2 and 3 become 0, 1 and 3. The result -1 marks a value with
// no counterpart, and the caller must test for it before sending.
int KyTxControlToOrbTxControl(int control)
{
    switch (control)
    {
    case 1: return 0;
    case 2: return 1;
    case 3: return 3;
    default: return -1;
    }
}

int KyRxControlToOrbRxControl(int control) { return control == 0 || control == 1 ? control : -1; }
// Counter numbers 1 to 20 pass unchanged and anything else becomes 0. GetMacCounter still sends
// the request in that case, so the driver decides what 0 yields.
uint32_t KyMacCounterToOrbMacCounter(uint32_t counter) { return counter >= 1 && counter <= 20 ? counter : 0; }

// The receive status of a network channel: 0, 2 and 3 pass, anything else
// is -1.
int NwRxStatusOf(int status) { return status == 0 || status == 2 || status == 3 ? status : -1; }

// Copying with memcpy lets a reply field be read at any offset without alignment or aliasing
// trouble. The value is taken in the host's byte order, and the caller must make sure that four
// bytes exist at the offset.
uint32_t Word(const uint8_t* reply, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, reply + offset, sizeof(value));
    return value;
}

uint64_t Long(const uint8_t* reply, size_t offset)
{
    uint64_t value = 0;
    std::memcpy(&value, reply + offset, sizeof(value));
    return value;
}

// a / b, 1 when only b is 0, 0 when both are.
double Ratio(uint32_t a, uint32_t b)
{
    if (b == 0)
        return a != 0 ? 1.0 : 0.0;
    return static_cast<double>(a) / static_cast<double>(b);
}

} // namespace

//-----------------------------------------------------------------------------
// Port operations

NURVO_RESULT OrbHal::NwCommand(uint32_t command, int port, int32_t word1, int32_t word2, void* reply,
                               unsigned replySize)
{
    _OrbIoctlPortCmdInput input = {{command, port}, {word1, word2}};
    return Request(ORB_IOCTL_NW_CMD, &input, sizeof(input), reply, replySize);
}

// The reply is received in a zeroed 8-byte buffer and only ORB_MAC_ADDRESS_SIZE bytes are handed
// on, so the caller's array needs room for the address alone.
NURVO_RESULT OrbHal::NwMacAddressGet(int port, uint8_t* mac)
{
    if (mac == nullptr)
        return NURVO_E_INVALID_ARG;
    uint8_t output[8] = {};
    const NURVO_RESULT result = NwCommand(ORB_NW_CMD_MAC_ADDRESS, port, 0, 0, output, sizeof(output));
    if (!NurvoFailed(result))
        std::memcpy(mac, output, ORB_MAC_ADDRESS_SIZE);
    return result;
}

// The reply holds the speed first and the forced flag second, the same order in which NwSpeedSet
// sends them. A driver speed outside 0 to 5 is reported as 0 while the call still succeeds.
NURVO_RESULT OrbHal::NwSpeedGet(int port, bool& forced, int& speed)
{
    int32_t output[2] = {};
    const NURVO_RESULT result = NwCommand(ORB_NW_CMD_SPEED_GET, port, 0, 0, output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    speed = OrbNwSpeedToKyNwSpeed(output[0]);
    forced = output[1] != 0;
    return result;
}

NURVO_RESULT OrbHal::NwSpeedSet(int port, bool forced, int speed)
{
    return NwCommand(ORB_NW_CMD_SPEED_SET, port, KyNwSpeedToOrbNwSpeed(speed), forced ? 1 : 0, nullptr, 0);
}

NURVO_RESULT OrbHal::NwAdminStatusGet(int port, bool& up)
{
    int32_t output = 0;
    const NURVO_RESULT result = NwCommand(ORB_NW_CMD_ADMIN_STATUS_GET, port, 0, 0, &output, sizeof(output));
    if (!NurvoFailed(result))
        up = output != 0;
    return result;
}

NURVO_RESULT OrbHal::NwAdminStatusSet(int port, bool up)
{
    return NwCommand(ORB_NW_CMD_ADMIN_STATUS_SET, port, up ? 1 : 0, 0, nullptr, 0);
}

NURVO_RESULT OrbHal::GetPhyRegister(int port, uint32_t address, uint32_t& value)
{
    uint32_t output = 0;
    const NURVO_RESULT result =
        NwCommand(ORB_NW_CMD_PHY_READ, port, static_cast<int32_t>(address), 0, &output, sizeof(output));
    if (!NurvoFailed(result))
        value = output;
    return result;
}

// Address and value travel as signed words; the casts keep the 32-bit pattern, so values with the
// top bit set arrive intact.
NURVO_RESULT OrbHal::SetPhyRegister(int port, uint32_t address, uint32_t value)
{
    return NwCommand(ORB_NW_CMD_PHY_WRITE, port, static_cast<int32_t>(address), static_cast<int32_t>(value),
                     nullptr, 0);
}

NURVO_RESULT OrbHal::GetMacCounter(int port, uint32_t counter, uint64_t& value)
{
    uint64_t output = 0;
    const NURVO_RESULT result = NwCommand(ORB_NW_CMD_MAC_COUNTER, port,
                                          static_cast<int32_t>(KyMacCounterToOrbMacCounter(counter)), 0,
                                          &output, sizeof(output));
    if (!NurvoFailed(result))
        value = output;
    return result;
}

// Unlike the other port commands here, this one takes no port argument and acts on the object's
// own m_PortIndex.
NURVO_RESULT OrbHal::NwLoopbackEnable(bool enable)
{
    return NwCommand(ORB_NW_CMD_LOOPBACK, m_PortIndex, enable ? 1 : 0, 0, nullptr, 0);
}

//-----------------------------------------------------------------------------
// Channels

NURVO_RESULT OrbHal::NwChanRequest(bool transmit, uint32_t command, int channel, int32_t word,
                                   void* reply, unsigned replySize)
{
    _OrbIoctlNwChanInput input = {{command, m_PortIndex}, channel, word};
    if (transmit)
        return Request(ORB_IOCTL_NWTX_CMD, &input, sizeof(input), reply, replySize);
    // Every receive command has a reply buffer of the statistics' size.
    uint8_t output[ORB_NWRX_OUTPUT_SIZE] = {};
    const NURVO_RESULT result = Request(ORB_IOCTL_NWRX_CMD, &input, sizeof(input), output, sizeof(output));
    if (!NurvoFailed(result) && reply != nullptr)
        std::memcpy(reply, output, replySize);
    return result;
}

// Attaching sends channel 0 as a placeholder and gets the channel number back in the reply; the
// later calls take that number. The transmit command code is used for both directions, which
// relies on the receive side having the same number for it.
NURVO_RESULT OrbHal::NwChanAttach(bool transmit, int& channel)
{
    int32_t output = 0;
    const NURVO_RESULT result = NwChanRequest(transmit, ORB_NWTX_CMD_ATTACH, 0, 0, &output, sizeof(output));
    if (!NurvoFailed(result))
        channel = output;
    return result;
}

NURVO_RESULT OrbHal::NwChanFlagsGet(bool transmit, int channel, int& status, int& latched)
{
    int32_t output[2] = {};
    const NURVO_RESULT result =
        NwChanRequest(transmit, ORB_NWTX_CMD_FLAGS_GET, channel, 0, output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    // Transmit keeps bits 1, 2, 3 and 5 (0x2E) and receive only bits 1 to 3 (0xE); other driver
    // bits are hidden from callers. The two flag-clearing methods use the same masks, so keep them
    // in step.
    const int mask = transmit ? 0x2E : 0xE;
    status = output[0] & mask;
    latched = output[1] & mask;
    return result;
}

NURVO_RESULT OrbHal::NwTxChannelAttach(int& channel) { return NwChanAttach(true, channel); }
NURVO_RESULT OrbHal::NwRxChannelAttach(int& channel) { return NwChanAttach(false, channel); }

// Bits outside 0x2E are dropped without an error, so flags of 0x11 reach the driver as 0 and the
// call can still succeed.
NURVO_RESULT OrbHal::NwTxFlagsClear(int channel, int flags)
{
    return NwChanRequest(true, ORB_NWTX_CMD_FLAGS_CLEAR, channel, flags & 0x2E, nullptr, 0);
}

NURVO_RESULT OrbHal::NwRxFlagsClear(int channel, int flags)
{
    return NwChanRequest(false, ORB_NWRX_CMD_FLAGS_CLEAR, channel, flags & 0xE, nullptr, 0);
}

NURVO_RESULT OrbHal::NwTxChannelDetach(int channel) { return NwChanRequest(true, ORB_NWTX_CMD_DETACH, channel, 0, nullptr, 0); }
NURVO_RESULT OrbHal::NwRxChannelDetach(int channel) { return NwChanRequest(false, ORB_NWRX_CMD_DETACH, channel, 0, nullptr, 0); }
NURVO_RESULT OrbHal::NwTxFlagsGet(int channel, int& status, int& latched) { return NwChanFlagsGet(true, channel, status, latched); }
NURVO_RESULT OrbHal::NwRxFlagsGet(int channel, int& status, int& latched) { return NwChanFlagsGet(false, channel, status, latched); }
NURVO_RESULT OrbHal::NwTxReset(int channel) { return NwChanRequest(true, ORB_NWTX_CMD_RESET, channel, 0, nullptr, 0); }
NURVO_RESULT OrbHal::NwRxReset(int channel) { return NwChanRequest(false, ORB_NWRX_CMD_RESET, channel, 0, nullptr, 0); }

// An unknown control value is refused here, before anything reaches the driver, so the channel
// keeps its current state.
NURVO_RESULT OrbHal::NwTxTxControlSet(int channel, int control)
{
    const int driver = KyTxControlToOrbTxControl(control);
    if (driver == -1)
        return NURVO_E_INTERNAL;
    return NwChanRequest(true, ORB_NWTX_CMD_TX_CONTROL, channel, driver, nullptr, 0);
}

NURVO_RESULT OrbHal::NwRxRxControlSet(int channel, int control)
{
    const int driver = KyRxControlToOrbRxControl(control);
    if (driver == -1)
        return NURVO_E_INTERNAL;
    return NwChanRequest(false, ORB_NWRX_CMD_RX_CONTROL, channel, driver, nullptr, 0);
}

NURVO_RESULT OrbHal::NwRxStatusGet(int channel, int& status, int& second)
{
    int32_t output[2] = {};
    const NURVO_RESULT result = NwChanRequest(false, ORB_NWRX_CMD_STATUS, channel, 0, output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    // An unexpected first word becomes -1 while the call still returns success, so callers have to
    // check the value as well as the result. The second word is passed on unconverted.
    status = NwRxStatusOf(output[0]);
    second = output[1];
    return result;
}

NURVO_RESULT OrbHal::NwRxTsRateGet(int channel, int& rate)
{
    int32_t output = 0;
    const NURVO_RESULT result = NwChanRequest(false, ORB_NWRX_CMD_TS_RATE, channel, 0, &output, sizeof(output));
    if (!NurvoFailed(result))
        rate = output;
    return result;
}

// Builds the driver's mode word from two alternative fields and some option bits. If bits 8 to 12
// are non-zero they decide and the low five bits are ignored; otherwise the low five bits pick the
// code. For example, 0x01000013 has 19 in the low bits, giving 2, and bit 24 adds 8, so 10 is
// sent.
NURVO_RESULT OrbHal::NwRxModeSet(int channel, int mode)
{
    int driver = 0;
    if ((mode & 0x1F00) != 0)
    {
        // The only value accepted in this field is 0x11. Thus 0x21100 passes, and its bit 17 turns
        // the driver word into 0x1000.
        if (((mode >> 8) & 0x1F) != 0x11)
            return NURVO_E_NOT_SUPPORTED;
        driver = (mode & (1 << 17)) != 0 ? 0x1000 : 0;
    }
    else
    {
        // The driver codes have gaps: 23 becomes 5 and 25 becomes 7, while 21, 22 and 24 are
        // refused. The highest code is 7, so the 8 and 16 added below never collide with it.
        switch (mode & 0x1F)
        {
        case 17: driver = 0; break;
        case 18: driver = 1; break;
        case 19: driver = 2; break;
        case 20: driver = 3; break;
        case 23: driver = 5; break;
        case 25: driver = 7; break;
        default: return NURVO_E_NOT_SUPPORTED;
        }
        // Bit 17 has a driver equivalent only in the branch above, so here it is refused rather
        // than silently lost.
        if (mode & (1 << 17))
            return NURVO_E_NOT_SUPPORTED;
    }
    if (mode & (1 << 24))
        driver += 8;
    if (mode & (1 << 25))
        driver += 16;
    return NwChanRequest(false, ORB_NWRX_CMD_RX_MODE, channel, driver, nullptr, 0);
}

// Five parameters do not fit the single word of NwChanRequest, hence the local structure. Its size
// is checked at compile time because the driver reads it by layout. The reply is received and
// discarded.
NURVO_RESULT OrbHal::NwRxSetupBuffers(int channel, int par1, int par2, int par3, int par4, int par5)
{
    struct
    {
        _OrbIoctlCmdHdr m_Hdr;
        int32_t m_Channel;
        int32_t m_Pars[5];
    } input = {{ORB_NWRX_CMD_SETUP_BUFFERS, m_PortIndex}, channel, {par1, par2, par3, par4, par5}};
    static_assert(sizeof(input) == ORB_NWRX_SETUP_BUFFERS_SIZE, "layout");
    uint8_t output[ORB_NWRX_OUTPUT_SIZE] = {};
    return Request(ORB_IOCTL_NWRX_CMD, &input, sizeof(input), output, sizeof(output));
}

NURVO_RESULT OrbHal::NwRxIpStatGet(int channel, KyIpStat* stat)
{
    if (stat == nullptr)
        return NURVO_E_INVALID_ARG;
    uint8_t r[ORB_NWRX_OUTPUT_SIZE] = {};
    const NURVO_RESULT result = NwChanRequest(false, ORB_NWRX_CMD_IP_STAT, channel, 0, r, sizeof(r));
    if (NurvoFailed(result))
        return result;
    // The offsets are not contiguous: the word at 12 is skipped.
    const size_t counters[7] = {0, 4, 8, 16, 20, 24, 28};
    for (int i = 0; i < 7; ++i)
        stat->m_Counters[i] = static_cast<int>(Word(r, counters[i]));
    // The order here is the order of m_Values, not that of the reply, so moving an entry changes
    // what callers read at that index. Tick counts become microseconds or milliseconds: 5400 ticks
    // are 100 us and 108000 ticks are 2 ms. The last field read starts at 200, so the reply must
    // hold at least 208 bytes.
    const double values[22] = {
        Ratio(Word(r, 56), Word(r, 48)), Ratio(Word(r, 60), Word(r, 52)), Ratio(Word(r, 36), Word(r, 32)),
        Long(r, 80) / TicksPerUs,        Long(r, 88) / TicksPerUs,        Long(r, 176) / TicksPerMs,
        Long(r, 184) / TicksPerMs,       Long(r, 112) / TicksPerMs,       Long(r, 120) / TicksPerMs,
        Long(r, 128) / TicksPerMs,       Long(r, 136) / TicksPerMs,       Ratio(Word(r, 72), Word(r, 64)),
        Ratio(Word(r, 76), Word(r, 68)), Ratio(Word(r, 44), Word(r, 40)), Long(r, 96) / TicksPerUs,
        Long(r, 104) / TicksPerUs,       Long(r, 192) / TicksPerMs,       Long(r, 200) / TicksPerMs,
        Long(r, 144) / TicksPerMs,       Long(r, 152) / TicksPerMs,       Long(r, 160) / TicksPerMs,
        Long(r, 168) / TicksPerMs,
    };
    for (int i = 0; i < 22; ++i)
        stat->m_Values[i] = values[i];
    return result;
}

NURVO_RESULT OrbHal::NwRxIpParsSet(int channel, KyIpPars2* pars)
{
    // The list sizes are sent as 16-bit counts, so longer lists are refused before the casts could
    // cut them short.
    if (pars == nullptr || pars->m_SrcFlt.size() > 0xFFFF || pars->m_SrcFlt2.size() > 0xFFFF)
        return NURVO_E_INVALID_ARG;
    _OrbIoctlNwRxIpParsInput input = {};
    input.m_Hdr = {ORB_NWRX_CMD_IP_PARS_SET, m_PortIndex};
    input.m_Channel = channel;
    std::memcpy(input.m_Ip, pars->m_Ip, sizeof(input.m_Ip));
    input.m_Port = pars->m_Port;
    input.m_VlanId = pars->m_VlanId;
    std::memcpy(input.m_Ip2, pars->m_Ip2, sizeof(input.m_Ip2));
    input.m_Port2 = pars->m_Port2;
    input.m_VlanId2 = pars->m_VlanId2;
    input.m_Mode = pars->m_Mode;
    input.m_Flags = KyIpParsFlagsToOrbIpParsFlags(pars->m_Flags);
    input.m_Protocol = KyProtocolToOrbProtocol(pars->m_Protocol);
    input.m_FecMode = KyFecModeToOrbFecMode(pars->m_FecMode);
    input.m_NumSrcFlt = static_cast<uint16_t>(pars->m_SrcFlt.size());
    input.m_NumSrcFlt2 = static_cast<uint16_t>(pars->m_SrcFlt2.size());
    input.m_VidStd = NurvoVidStd2KyVidStd(pars->m_IpProfile.m_VideoStd);
    input.m_Profile[0] = pars->m_IpProfile.m_MaxBitrate;
    input.m_Profile[1] = pars->m_IpProfile.m_MaxSkew;
    uint8_t output[ORB_NWRX_OUTPUT_SIZE] = {};
    // The parameters go first and announce both filter counts; the filters follow in blocks. A
    // failure further down returns at once and does not undo what was already sent.
    NURVO_RESULT result = Request(ORB_IOCTL_NWRX_CMD, &input, sizeof(input), output, sizeof(output));
    if (NurvoFailed(result))
        return result;

    // The source filters, four to a block; the last block of the last
    // non-empty list carries the flag.
    const std::vector<_KyIpSrcFlt>* lists[2] = {&pars->m_SrcFlt, &pars->m_SrcFlt2};
    // With six filters in the first list and three in the second, the blocks hold 4, 2 and 3
    // entries and only the third is flagged. If both lists are empty the loops send nothing, so no
    // flagged block follows.
    const int lastList = !pars->m_SrcFlt2.empty() ? 1 : 0;
    for (int list = 0; list < 2; ++list)
    {
        const std::vector<_KyIpSrcFlt>& filters = *lists[list];
        for (size_t first = 0; first < filters.size(); first += MaxSrcFltPerBlock)
        {
            _OrbIoctlNwRxSrcFltInput block = {};
            // The second list is told apart from the first by the port field, which is one higher.
            block.m_Hdr = {ORB_NWRX_CMD_SRC_FILTER, m_PortIndex + list};
            block.m_Channel = channel;
            const size_t count = std::min<size_t>(MaxSrcFltPerBlock, filters.size() - first);
            block.m_NumEntries = static_cast<int32_t>(count);
            block.m_FirstIndex = static_cast<int32_t>(first);
            block.m_LastBlock = list == lastList && first + count == filters.size() ? 1 : 0;
            for (size_t i = 0; i < count; ++i)
            {
                block.m_Ports[i] = filters[first + i].m_Port;
                std::memcpy(block.m_Ips[i], filters[first + i].m_Ip, sizeof(block.m_Ips[i]));
            }
            result = Request(ORB_IOCTL_NWRX_CMD, &block, sizeof(block), output, sizeof(output));
            if (NurvoFailed(result))
                return result;
        }
    }
    return NURVO_OK;
}

// Fills only the protocol, the FEC dimensions, the packets-per-IP count and the video standard;
// every other field of pars keeps what the caller had in it.
NURVO_RESULT OrbHal::NwRxIpParsGet(int channel, KyIpPars2* pars)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    _OrbIoctlNwRxIpParsOutput output = {};
    const NURVO_RESULT result =
        NwChanRequest(false, ORB_NWRX_CMD_IP_PARS_GET, channel, 0, &output, sizeof(output));
    if (NurvoFailed(result))
        return result;
    pars->m_Protocol = OrbProtocolToKyProtocol(output.m_Protocol);
    pars->m_FecNumRows = output.m_FecNumRows;
    pars->m_FecNumCols = output.m_FecNumCols;
    pars->m_NumTpPerIp = output.m_NumTpPerIp;
    pars->m_IpProfile.m_VideoStd = KyVidStd2NurvoVidStd(output.m_VidStd);
    return result;
}

NURVO_RESULT OrbHal::NwTxIpParsSet(int channel, KyIpPars2* pars, uint8_t* dstMac1, uint8_t* dstMac2)
{
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    // The block is assembled by byte offset in a zeroed buffer, so any field that is not written
    // reaches the driver as 0. That covers a null MAC address and an empty source filter list.
    uint8_t input[ORB_NWTX_IP_PARS_SIZE] = {};
    auto put32 = [&input](size_t offset, int32_t value) { std::memcpy(input + offset, &value, 4); };
    auto put16 = [&input](size_t offset, uint16_t value) { std::memcpy(input + offset, &value, 2); };
    put32(0, static_cast<int32_t>(ORB_NWTX_CMD_IP_PARS));
    put32(4, m_PortIndex);
    put32(8, channel);
    put32(28, pars->m_Mode);
    if (pars->m_Mode == 1)
    {
        put32(12, pars->m_VlanId2);
        put32(16, pars->m_VlanAux2);
        put16(20, pars->m_Port2);
        put16(24, pars->m_Port);
        put32(32, KyIpParsFlagsToOrbIpParsFlags(pars->m_Flags));
        put32(36, KyProtocolToOrbProtocol(pars->m_Protocol));
        put32(40, KyFecModeToOrbFecMode(pars->m_FecMode));
        if (dstMac2 != nullptr)
            std::memcpy(input + 48, dstMac2, ORB_MAC_ADDRESS_SIZE);
        std::memcpy(input + 54, pars->m_Ip2, sizeof(pars->m_Ip2));
        if (dstMac1 != nullptr)
            std::memcpy(input + 70, dstMac1, ORB_MAC_ADDRESS_SIZE);
        // Only the first entry of the list is used; its port goes to offset 22, between the two
        // ports written above.
        if (!pars->m_SrcFlt2.empty())
        {
            put16(22, pars->m_SrcFlt2[0].m_Port);
            std::memcpy(input + 76, pars->m_SrcFlt2[0].m_Ip, sizeof(pars->m_SrcFlt2[0].m_Ip));
        }
    }
    return Request(ORB_IOCTL_NWTX_CMD, input, sizeof(input), nullptr, 0);
}

// Sends one block made of a short header and the packet bytes behind it. A null packet is accepted
// only with length 0, in which case the header goes out alone.
NURVO_RESULT OrbHal::NwTxNdisRawIpPcktWrite(uint8_t* packet, int length)
{
    if (length < 0 || (packet == nullptr && length > 0))
        return NURVO_E_INVALID_ARG;
    const size_t size = ORB_NWTX_RAW_PACKET_HDR_SIZE + static_cast<size_t>(length);
    // The non-throwing form of new lets a failed allocation come back as a result code instead of
    // an exception, and the smart pointer frees the block on every return path.
    std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[size]());
    if (!input)
        return NURVO_E_OUT_OF_MEM;
    // The packet length takes the slot that other commands use for the channel number.
    _OrbIoctlNwChanInput header = {{ORB_NWTX_CMD_RAW_IP_PACKET, m_PortIndex}, length, 0};
    std::memcpy(input.get(), &header, ORB_NWTX_RAW_PACKET_HDR_SIZE);
    if (length > 0)
        std::memcpy(input.get() + ORB_NWTX_RAW_PACKET_HDR_SIZE, packet, static_cast<size_t>(length));
    return Request(ORB_IOCTL_NWTX_CMD, input.get(), static_cast<unsigned>(size), nullptr, 0);
}
