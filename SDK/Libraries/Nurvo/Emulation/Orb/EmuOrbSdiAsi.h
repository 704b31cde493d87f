// The ASI data plane of a classic card's SDI matrix ports (EmuOrbSdiMatrix.h):
// a port whose IOSTD is ASI runs its FIFO, and an output feeds the input its
// SDI loop joins it to, as the port streams of EmuPortStreams.h carry them.
//
// Requests of a port in ASI (others fail with "not supported"):
// - the matrix FIFO requests: load (bytes in the port's FIFO), size (the
//   value last set), maximum (8 MiB) and size set, whose value counts twice
//   the transmit FIFO's bytes, as the library sends it (at most 16 MiB);
// - ASI control: an input 0 off, 1 receive (a new reception: its FIFO is
//   emptied and fills from the next packet); an output 0 idle (its FIFO
//   emptied), 1 hold, 3 send;
// - DMA transfer types 3 (read the receive FIFO) and 5 (write the transmit
//   FIFO): a read waits for its bytes, a write for room, at most DmaPatience,
//   then fails with "time-out";
// - the receive and transmit flag requests: overflow (2) of a full receive
//   FIFO, underflow (2) of a sending output with nothing to send; status
//   and latched until cleared.
// Registers of the port's receive block (REGISTERS_RX): +0x7C of an output
// takes the transmit rate (word x 216 MHz / 2^32 bits per second); of an
// input it reads the bits per second arriving; +0x08 of an input reads
// clock detect (bit 10), ASI lock (bit 9) and the packet size code (bits
// 26:25: 2 for 188-byte, 3 for 204-byte packets) while its output sends.
// The packet size an output's line carries is that of the packets written
// before it left idle the last time (sync bytes 204 apart: 204, else 188).
#ifndef NURVO_EMULATION_EMUORBSDIASI_H
#define NURVO_EMULATION_EMUORBSDIASI_H

#include "Core/EmuPortStreams.h"
#include "Core/EmuWire.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class EmuRegisterWindow;

class EmuOrbSdiAsi
{
public:
    static constexpr std::chrono::milliseconds DmaPatience{5000};

    EmuOrbSdiAsi();

    // Ports by their public number.
    void AddPort(int port, bool output);
    void Connect(int output, int input);
    void AddRegisters(EmuRegisterWindow& window, int port, uint32_t rxBase);

    // A matrix request of a port in ASI: 0 or a driver status; -1 for a
    // request that is not one of the ASI requests.
    int MatrixRequest(EmuRequest& req, int port, uint32_t command);
    // A receive (transmit) flag request; -1 for another command.
    int FlagRequest(EmuRequest& req, int port, bool transmit);

private:
    struct Port
    {
        bool m_Output = false;
        int32_t m_FifoSize = 0;
        std::vector<uint8_t> m_Head;    // first bytes written since idle
        size_t m_Unit = 188;            // of the line, fixed when it leaves idle
    };
    Port* Find(int port);
    EmuPortStreams::LineFormat Format(int port);
    int Transfer(EmuRequest& req, int port, bool read);

    std::mutex m_Mutex;                 // guards m_Ports' members
    std::map<int, Port> m_Ports;
    std::shared_ptr<EmuPortStreams> m_Streams;
};

#endif // NURVO_EMULATION_EMUORBSDIASI_H
