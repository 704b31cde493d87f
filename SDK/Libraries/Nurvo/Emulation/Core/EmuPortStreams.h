// The data plane of an emulated card's ASI/SDI ports: per port a transmit
// FIFO that drains while the port sends, at the rate of its NCO, into the
// receive FIFO of the input it feeds, and a receive FIFO that the host reads.
//
// The card names each port by a key of its own and tells the streams what
// the host writes into the port's registers (control words, NCO, FIFO size);
// the streams answer the registers the host reads (loads, status) and the
// driver's data and flag requests.
//
// Transmit: the control word (bits 6:5: 0 idle, 1 hold, 2 idle sending null
// packets, 3 send; bit 22 FIFO reset, bit 23 full reset) decides whether the
// FIFO drains. While sending it drains at increment x 27 MHz / 2^32 bytes per
// second (with a phase modulus: increment / modulus x 27 MHz; an SDI line at
// its frame rate), in order. A
// sending port with nothing to send raises flag 0x002 (current, and latched
// until cleared).
//
// Receive: bytes arrive only while the receive control (bit 5) is on;
// reception starts at the start of a unit of the line: a packet (ASI), a
// frame (SDI) or a word (compressed SDI).
// A full FIFO drops what arrives and raises flag 2 (current and latched). The
// status word gives clock detect (bit 14), ASI lock (bit 15) and the packet
// size code (bits 1:0: 2 188-byte, 3 204-byte packets; SDI 1 525 lines, 2
// 625 lines) while the feeding output is not idle; the measured rate is the
// feeding output's line rate in bits per second.
//
// Capture: an output that feeds no input (a modulator's transmit FIFO) may
// drain into a capture file instead, at a fixed byte rate. Each transmission
// (the control word leaving idle) starts the file anew; the bytes follow in
// the order they were written.
//
// Play: an input may instead be fed by a file, played from its start at a
// fixed byte rate while the input receives (a receiver's sample or packet
// source); after its end the file starts over. The file is read at the first
// receive start, after the card's preparation (which may write it).
//
// The streams live in the process, as the kernel driver's state would; a
// pump thread runs while any port sends.
#ifndef NURVO_EMULATION_EMUPORTSTREAMS_H
#define NURVO_EMULATION_EMUPORTSTREAMS_H

#include "Core/EmuByteFifo.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class EmuRegisterWindow;

class EmuPortStreams
{
public:
    static constexpr size_t FifoMaxSize = 8u << 20;

    // What one output puts on the line: the unit that reception aligns to
    // (packet or frame bytes) and the receiver's packet size code for it.
    struct LineFormat
    {
        size_t m_Unit = 188;
        uint32_t m_SizeCode = 2;
        // Bytes per second of a line whose rate is fixed (SDI); 0: the NCO's.
        double m_FixedRate = 0.0;
    };
    // The card's answer for an output from its control word (and its own
    // I/O configuration).
    using FormatOf = std::function<LineFormat(int key, uint32_t controlWord)>;

    // The line of an ASI output from its transmit control word: the packet
    // size of its transport-stream mode (bits 1:0 and bit 3).
    static LineFormat AsiFormat(uint32_t controlWord);

    // The register hooks a port window of either card family shares:
    // receive +0x04 control and +0x18 FIFO load; transmit +0x04 control,
    // +0x0C NCO phase increment, +0x2C phase modulus, +0x14 FIFO size and
    // +0x18 FIFO load.
    static void AddReceiveRegisters(const std::shared_ptr<EmuPortStreams>& streams,
                                    EmuRegisterWindow& model, int key, uint32_t base);
    static void AddTransmitRegisters(const std::shared_ptr<EmuPortStreams>& streams,
                                     EmuRegisterWindow& model, int key, uint32_t base);

    explicit EmuPortStreams(FormatOf formatOf);
    ~EmuPortStreams();
    EmuPortStreams(const EmuPortStreams&) = delete;
    EmuPortStreams& operator=(const EmuPortStreams&) = delete;

    void AddPort(int key);
    // The output feeds the input.
    void Connect(int output, int input);
    // The output drains at bytesPerSecond into the file at path.
    void Capture(int output, const std::string& path, double bytesPerSecond);
    // The input is fed by the file at path at bytesPerSecond, in units of
    // unit bytes (reception starts at a unit); prepare runs once before the
    // file is first read. False when the input is unknown or fed already.
    bool Play(int input, const std::string& path, double bytesPerSecond, size_t unit,
              std::function<void()> prepare);

    // Transmit side
    void TxControlWord(int key, uint32_t word);
    void TxIncrement(int key, uint32_t increment);
    void TxModulus(int key, uint32_t modulus);
    void TxFifoSize(int key, uint32_t size);
    // Bytes per second of the clock the NCO gates (an SPI output's DDS);
    // 0 (the default): the NCO's own 27 MHz.
    void TxClock(int key, double bytesPerSecond);
    uint32_t TxLoad(int key);
    // Takes all bytes, waiting for room; false when no room came for the
    // patience (the bytes taken stay taken).
    bool TxWrite(int key, const uint8_t* data, size_t count, std::chrono::milliseconds patience);
    void TxFlags(int key, int32_t flags[2]);
    void TxClearFlags(int key, int32_t mask);
    // Line rate in bits per second of an output while it sends, else 0.
    int64_t TxLineRate(int key);

    // Receive side
    void RxControlWord(int key, uint32_t word);
    uint32_t RxLoad(int key);
    uint32_t RxStatusWord(int key);
    int32_t RxTsRate(int key);
    // Gives count bytes once they are there; false when they did not come
    // for the patience (nothing is taken then).
    bool RxRead(int key, uint8_t* data, size_t count, std::chrono::milliseconds patience);
    // The FIFO data register: the next four bytes, as far as there are.
    uint32_t RxReadWord(int key);
    void RxFlags(int key, int32_t flags[2]);
    void RxClearFlags(int key, int32_t mask);

    // Power-on state of every port (a firmware reboot).
    void Reset();

private:
    struct Port
    {
        // Transmit
        EmuByteFifo m_TxFifo{FifoMaxSize};
        uint32_t m_TxWord = 0;
        LineFormat m_Format;            // of the last control word
        uint32_t m_Increment = 0;
        uint32_t m_Modulus = 0;
        double m_Clock = 0.0;
        double m_Credit = 0.0;
        uint64_t m_Sent = 0;            // bytes put on the line
        int32_t m_TxFlags[2] = {0, 0};
        int m_Feeds = -1;
        std::string m_CapturePath;
        double m_CaptureRate = 0.0;
        int m_CaptureFd = -1;
        // Receive
        EmuByteFifo m_RxFifo{FifoMaxSize};
        bool m_Receiving = false;
        bool m_Aligned = false;
        int32_t m_RxFlags[2] = {0, 0};
        int m_FedBy = -1;
        // A played file (an output that feeds its input from it)
        std::string m_PlayPath;
        std::function<void()> m_PlayPrepare;
        std::shared_ptr<const std::vector<uint8_t>> m_PlayData;
        size_t m_PlayAt = 0;
    };

    Port* Find(int key);
    static bool Sending(const Port& port);
    // A port the pump moves: a sending output, or a player whose input
    // receives.
    bool Moving(const Port& port);
    // Reads a player's file (once) before its input first receives.
    void LoadPlayer(int input);
    size_t TakePlayed(Port& player, size_t wanted);
    static bool LineOn(const Port& port);
    static double BytesPerSecond(const Port& port);
    void StartPump();
    void Run();
    // One round: every sending output moves what its rate allows.
    void Pump(double seconds);
    void Deliver(Port& output, const uint8_t* data, size_t count);
    static void OpenCapture(Port& output);

    FormatOf m_FormatOf;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;     // loads moved, state changed
    std::map<int, std::unique_ptr<Port>> m_Ports;
    std::vector<uint8_t> m_Scratch;
    bool m_Stop = false;
    std::thread m_Thread;
};

#endif // NURVO_EMULATION_EMUPORTSTREAMS_H
