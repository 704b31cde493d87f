// The DVB-S2 baseband-frame (L3 frame) stream an emulated demodulator port
// delivers: a transport stream (built in, or a file) packed into the data
// fields of baseband frames, one input stream or several, as a demodulator
// hands them over.
//
// A frame: a time-stamp prefix (4 bytes: 54 MHz ticks, little-endian; or 8
// bytes: seconds and nanoseconds, two little-endian words), the 4-byte L3
// header (0xB8, MODCOD byte, CNI, 8-bit PL-frame counter), the 10-byte
// baseband header (MATYPE-1/2, UPL, DFL, SYNC, SYNCD, CRC-8 of polynomial
// 0xD5) and the data field; with full frames the data field is padded to the
// MODCOD's frame bytes. The time stamp marks the end of the frame on a clock
// that runs at the symbol rate.
//
// The data field carries the user packets back to back, 188 + n + i bytes
// each (n = 1 with null-packet deletion, i = 2 with ISSY): counted from a
// packet's start p, p[0] is the sync slot, p[1..187] the packet after its sync
// byte, p[188] the CRC-8 of p[1..187], p[189] (with deletion) the number of
// null packets deleted before the packet, then the ISSY bytes; the last byte
// of a packet's unit is the next packet's sync slot. SYNCD points at the CRC
// byte of the packet that a frame start cut, so the first packet the frame
// starts begins n + i bytes behind it. A frame never ends between a packet's
// CRC and its successor's sync slot.
//
// Dummy PL frames are not delivered: they advance the frame counter and the
// clock only. The stream is finite: it ends after the last packet.
//
// Keys (of the section that carries the stream; all optional but the first):
//   bb-frames = true          the port delivers baseband frames
//   bb-input = FILE           the transport stream (whole packets; relative
//                             to the emulation directory); else a built-in
//                             stream of bb-packets packets (PAT, PMT, PES)
//   bb-packets = N            built-in stream length (default 2000)
//   bb-nulls = N              built-in: the last N of every 10 packets are
//                             null packets (default 0)
//   bb-streams = ISI...       input stream identifiers; more than one: a
//                             multiple-stream signal, frames taking turns
//   bb-npd = true             null packets deleted (at most 255 in a row)
//   bb-issy = true            two ISSY bytes per packet
//   bb-modcod = N             MODCOD byte (default 0x20: QPSK 1/2, normal)
//   bb-frame-bytes = N        its frame bytes (K_bch / 8; default 4026)
//   bb-symbols = N            its PL-frame symbols (default 32490)
//   bb-symbol-rate = N        symbols per second (default 27500000)
//   bb-data-bytes = N         data-field bytes per frame (default the frame
//                             bytes less the 10-byte header)
//   bb-stamp = 4 | 8          prefix bytes (default 4)
//   bb-full-frame = true      data fields padded to the frame bytes
//   bb-dummy-every = N        after every N-th frame bb-dummy-run dummy
//                             frames (default run 1) are dropped
//   bb-crc-error-every = N    every N-th packet of a stream gets a bad CRC
//   bb-header-error-every = N every N-th frame gets a bad header CRC
//   bb-garbage-every = N      after every N-th frame bb-garbage-bytes
//                             (default 100) bytes of garbage
#ifndef NURVO_EMULATION_EMUBBFRAMES_H
#define NURVO_EMULATION_EMUBBFRAMES_H

#include "Core/EmuDescription.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class EmuBbFrames
{
public:
    struct Config
    {
        bool m_Enabled = false;
        std::string m_Input;
        int64_t m_Packets = 2000;
        int64_t m_NullsPerTen = 0;
        std::vector<int64_t> m_Streams{0};
        bool m_Npd = false;
        bool m_Issy = false;
        int64_t m_ModCod = 0x20;
        int64_t m_FrameBytes = 4026;
        int64_t m_Symbols = 32490;
        int64_t m_SymbolRate = 27500000;
        int64_t m_DataBytes = 0;
        int64_t m_StampBytes = 4;
        bool m_FullFrame = false;
        int64_t m_DummyEvery = 0;
        int64_t m_DummyRun = 1;
        int64_t m_CrcErrorEvery = 0;
        int64_t m_HeaderErrorEvery = 0;
        int64_t m_GarbageEvery = 0;
        int64_t m_GarbageBytes = 100;
    };
    // Reads the bb- keys; a section without bb-frames leaves m_Enabled false.
    static bool Load(const EmuSection& section, Config& config, std::string& error);

    // One delivered frame.
    struct Frame
    {
        size_t m_Offset = 0;            // in the byte stream
        size_t m_Length = 0;            // prefix, headers, data field, padding
        size_t m_DataBytes = 0;
        int m_Stream = 0;               // index into the stream list
        uint8_t m_Counter = 0;
        int m_DummiesBefore = 0;        // dropped right before this frame
        bool m_BadHeader = false;
    };

    // dir: the emulation directory (for a relative input).
    EmuBbFrames(const Config& config, const std::string& dir);

    // Bytes not yet taken; the stream is padded to a multiple of 4.
    size_t Remaining() const;
    // The next bytes; fewer at the end.
    size_t Take(uint8_t* to, size_t size);

    const std::vector<uint8_t>& Bytes() const { return m_Bytes; }
    const std::vector<Frame>& Frames() const { return m_Frames; }
    // The transport stream of stream index s as a receiver rebuilds it:
    // deleted null packets as 47 1F FF 10 and zeros, packets with a bad CRC
    // left out.
    const std::vector<uint8_t>& Expected(int s) const { return m_Expected[static_cast<size_t>(s)]; }

    static uint8_t Crc8(const uint8_t* data, size_t size);

private:
    struct Stream
    {
        std::vector<uint8_t> m_Field;   // the data-field bytes, end to end
        size_t m_Cursor = 0;
        size_t m_FirstStart = 0;        // of packet 0
        size_t m_Count = 0;             // packets
    };
    void Build(const std::vector<std::vector<uint8_t>>& sources);
    void Pack(const std::vector<uint8_t>& source, Stream& stream, std::vector<uint8_t>& expected);
    void EmitFrame(int index, Stream& stream, uint8_t counter, double endSeconds, bool badHeader);

    const Config m_Config;
    const int m_Unit;                   // 188 + n + i
    std::vector<uint8_t> m_Bytes;
    std::vector<Frame> m_Frames;
    std::vector<std::vector<uint8_t>> m_Expected;
    mutable std::mutex m_Mutex;
    size_t m_Taken = 0;
};

#endif // NURVO_EMULATION_EMUBBFRAMES_H
