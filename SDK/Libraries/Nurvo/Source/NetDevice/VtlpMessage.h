// One Vtlp datagram in decoded form, and the constants of the datagram
// format shared by the channel and the stream handlers.
#ifndef NURVO_NETDEVICE_VTLPMESSAGE_H
#define NURVO_NETDEVICE_VTLPMESSAGE_H

#include <cstdint>

namespace Vtlp {

const int MaxDatagram = 1500;
const int HeaderSize = 8;
const int StatusHeaderSize = 28;    // header with the status extension
const int PayloadSize = 1024;       // transport-stream bytes per datagram

// Flags.
const uint16_t FlagPayload = 0x10;
const uint16_t FlagPacketRequest = 0x20;
const uint16_t FlagKeepAlive = 0x40;
const uint16_t FlagStatus = 0x80;
const uint16_t FlagRepeated = 0x100;

// Slot rules of the receive and send FIFOs: one payload per slot; a FIFO for
// at most maxSize bytes has room for this many slots; its size is a whole
// number of slots (one more is kept in use) within that room; it starts at
// the maximum, at most 8 MiB.
inline int SlotCapacity(int maxSize)
{
    return static_cast<int>((static_cast<int64_t>(maxSize) + PayloadSize - 1) / PayloadSize) + 2;
}
inline bool ValidFifoSize(int bytes, int capacity)
{
    return bytes >= PayloadSize && bytes % PayloadSize == 0 && bytes / PayloadSize + 1 <= capacity;
}
inline int InitialFifoSize(int maxSize)
{
    const int size = maxSize / PayloadSize * PayloadSize;
    return size < 8 * 1024 * 1024 ? size : 8 * 1024 * 1024;
}

// Device status bits that the handlers turn into flags.
const uint16_t StatusBit9 = 1u << 9;
const uint16_t StatusBit10 = 1u << 10;

} // namespace Vtlp

struct VtlpMessage
{
    uint16_t m_PayloadLength = 0;
    uint16_t m_Flags = 0;
    uint16_t m_SeqNum = 0;
    uint16_t m_DevError = 0;        // device error word
    uint16_t m_DevStatus = 0;       // device status bits
    uint32_t m_DevTimeStamp = 0;
    uint32_t m_DevBufLoad = 0;      // bytes
    uint32_t m_StatusA = 0;         // input: transport-stream rate (bps)
    uint32_t m_StatusB = 0;         // input: statistics counter
    const unsigned char* m_pPayload = nullptr;  // into the datagram; null without 0x10
    uint32_t m_RxTime = 0;          // tick count (ms) at reception
};

#endif // NURVO_NETDEVICE_VTLPMESSAGE_H
