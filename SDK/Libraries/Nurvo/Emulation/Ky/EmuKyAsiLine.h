// The ASI line of the emulated block-based card: the code words an output
// port's transmit DMA channel moves through its burst FIFO are sent at
// 27,000,000 symbols per second, decoded (running disparity, K28.5; a group
// that is no code counts as a violation) and, at the receiver of the port the
// output feeds, turned into one transparent-packet record per packet (time
// of day of its first symbol, length, status, 16-bit sequence). The receiver
// finds the packets by their sync bytes (188 or 204 bytes apart), measures
// the rate and reports clock detect and lock.
//
// A line may repeat its symbols on a second line (a double-buffer partner
// port's output) while a condition holds.
//
// The ASI receiver block (ASIRX) answers from that receiver's state.
#ifndef NURVO_EMULATION_EMUKYASILINE_H
#define NURVO_EMULATION_EMUKYASILINE_H

#include "Ky/EmuKyBlocks.h"
#include "Ky/EmuKyStream.h"

#include <functional>
#include <vector>

class EmuKyAsiLine
{
public:
    EmuKyAsiLine(EmuKyPcieCard& card, EmuKyStream& receiver) : m_Card(card), m_Receiver(receiver) {}

    // Code-word bytes into the burst FIFO.
    void Push(const uint8_t* from, size_t size) { m_Fifo.insert(m_Fifo.end(), from, from + size); }
    size_t Pending() const { return m_Fifo.size(); }
    // One step of the line: bytes of code words leave the FIFO, the line
    // idles for the rest of due bytes. Takes the receiver's lock.
    void Send(size_t bytes, size_t due);
    // Whether the line stopped inside a packet (a starved FIFO there is an
    // underflow; between packets the line idles with commas).
    bool InPacket() const { return m_Locked && !m_Data.empty(); }
    // The transmitter stops: the receiver loses the signal.
    void Stop();
    // The FIFO is flushed.
    void Flush() { m_Fifo.clear(); }
    // Every symbol sent also leaves on the other line while on() holds (asked
    // at every step); the other line loses its signal when it stops holding.
    void Repeat(EmuKyAsiLine* other, std::function<bool()> on)
    {
        m_pRepeat = other;
        m_RepeatOn = std::move(on);
    }

private:
    void Symbol(uint16_t code);
    void Packets();
    void Emit(size_t size);

    EmuKyPcieCard& m_Card;
    EmuKyStream& m_Receiver;
    std::vector<uint8_t> m_Fifo;
    bool m_Running = false;
    int64_t m_OriginNs = 0;
    uint64_t m_Symbols = 0;
    int m_Rd = 0;
    // Data bytes since the last packet and the symbol of each.
    std::vector<uint8_t> m_Data;
    std::vector<uint64_t> m_At;
    bool m_Locked = false;
    size_t m_Size = 0;
    bool m_Bad = false;
    uint32_t m_Violations = 0;
    uint16_t m_Sequence = 0;
    uint64_t m_MarkSymbol = 0;
    int64_t m_MarkPackets = -1;
    int m_Rate = 0;
    std::vector<uint8_t>* m_pRecords = nullptr;     // records of the current step
    EmuKyAsiLine* m_pRepeat = nullptr;
    std::function<bool()> m_RepeatOn;
    bool m_Repeating = false;
};

std::unique_ptr<EmuKyBlock> EmuNewKyAsiReceiver();

#endif // NURVO_EMULATION_EMUKYASILINE_H
