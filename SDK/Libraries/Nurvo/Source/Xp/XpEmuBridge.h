// The wire format of the emulation bridge: the Windows build's driver seam
// (XpDriverWindows with NURVO_EMULATION set) sends its device-file calls to
// the Linux program SDK/Tools/EmuBridge, which serves them from the emulated
// drivers through the Linux driver class, over TCP on 127.0.0.1.
//
// One connection is one open device handle (exclusive access and locks end
// with it). Every call is a Request with its input bytes; every call but
// Cancel, Quit and Ring is answered by a Reply with its output bytes. All
// fields are little-endian, as both hosts are.
//
// Under wine every socket call costs a round trip through the wine server
// (about a millisecond), so a connection may also carry its calls through a
// channel: a file of the emulation directory that both sides map, and two
// FIFOs beside it that wake a side waiting for the other (Channel gives
// their common name; wine reads and writes FIFOs without its server). The
// caller writes the Request and its input at ChannelData and raises
// m_Posted; the bridge answers with the Reply and its output at ChannelData
// and raises m_Answered to the same number (also for calls that have no
// Reply on the socket). Each side watches the other's number for a while
// and then sleeps on its FIFO, saying so first (m_BridgeSleeps,
// m_CallerSleeps); the other side, having raised its number, then writes a
// byte into that FIFO. A woken side looks at the number again, so a stray
// byte costs one more look. Waits and cancels always go on the socket.
#ifndef NURVO_XP_XPEMUBRIDGE_H
#define NURVO_XP_XPEMUBRIDGE_H

#include <cstdint>

namespace XpEmuBridge {

enum Op : uint32_t
{
    OpOpen = 1,         // m_A family (FamilyOf), m_B index; reply: the device path
    OpOpenPath = 2,     // input: the device path
    OpClose = 3,
    OpIoCtl = 4,        // m_A request code, input, m_OutSize; reply: result, OS error, output
    OpRead = 5,         // m_OutSize bytes at most
    OpWrite = 6,        // input
    OpMap = 7,          // m_A size, m_Address offset; reply m_Value the window's address
    OpUnmap = 8,        // m_A size, m_Address the window's address
    OpRegRead = 9,      // m_Address; reply m_Value
    OpRegWrite = 10,    // m_Address, m_B the value; no reply
    OpWait = 11,        // arm and wait: m_A request code, input, m_OutSize; reply at completion
    OpCancel = 12,      // ends the connection's running wait (its reply follows); no reply
    OpDup = 13,         // m_Value the handle id of another connection: share its open file
    OpQuit = 14,        // the bridge ends; no reply
    OpChannel = 15,     // reply: the channel's name in the emulation directory
                        // (files <name>.chan, <name>.req, <name>.rep)
};

// The driver families, in the order of their numbers on the wire.
enum Family : uint32_t
{
    FamilyOrb = 0,
    FamilyOrbPlus = 1,
    FamilyYul = 2,
    FamilyKyPcie = 3,
    FamilyCount = 4,
};

struct Request
{
    uint32_t m_Op;
    uint32_t m_A;
    uint32_t m_B;
    uint32_t m_InSize;
    uint32_t m_OutSize;
    uint32_t m_Reserved;
    uint64_t m_Address;
    uint64_t m_Value;
};
static_assert(sizeof(Request) == 40, "layout");

struct Reply
{
    uint32_t m_Result;      // a NURVO_RESULT
    uint32_t m_OsError;
    uint32_t m_OutSize;     // output bytes that follow
    uint32_t m_Reserved;
    uint64_t m_Value;       // Open: the handle id; Map: the address; RegRead: the value
};
static_assert(sizeof(Reply) == 24, "layout");

// The request that maps the PCI card driver's information block into the
// process (16-byte reply, the block's address at 8): its reply carries the
// block's InfoBlockSize bytes after the 16, for the caller's seam to map.
constexpr uint32_t InfoBlockMapCode = 0xB02C7086u;
constexpr uint32_t InfoBlockSize = 512;

// The head of a channel file; the calls follow at ChannelData.
struct ChannelHead
{
    uint32_t m_Posted;          // the caller's last call
    uint32_t m_Answered;        // the bridge's last answer
    uint32_t m_BridgeSleeps;    // the bridge waits on <name>.req
    uint32_t m_CallerSleeps;    // the caller waits on <name>.rep
    uint32_t m_Reserved[12];
};
static_assert(sizeof(ChannelHead) == 64, "layout");
constexpr uint32_t ChannelData = 64;
constexpr uint32_t ChannelSize = ChannelData + (64u << 10);
// Room for a call's Request (or Reply) and its bytes.
constexpr uint32_t ChannelRoom = ChannelSize - ChannelData;

// Largest input or output of one call.
constexpr uint32_t MaxPayload = 64u << 20;

// The file of the emulation directory that holds the bridge's port (decimal).
constexpr const char* PortFile = "bridge.port";

} // namespace XpEmuBridge

#endif // NURVO_XP_XPEMUBRIDGE_H
