// The SDI input of the emulated USB HD-SDI device: a frame engine that
// receives one frame per frame period of its standard (on the card's video
// clock) and streams it, in the receive mode the host chose, into the receive
// ring the host registered with the driver.
//
// Section [usb-hd-input] of a USB card (keys):
//   port = N              the input (public port number, default 1)
//   output = M            the output whose frames it receives (default 2;
//                         0 for none)
//   sdi-input-std = CODE  the NURVO_VIDSTD code of the signal (default
//                         1080I50); the detected standard answers it
//   sdi-input = FILE      raw frames of 16-bit symbols (little-endian, whole
//                         frames of the standard) played, looped, while the
//                         output sends nothing; without it black frames
//   video-clock = real | k | ideal   (Core/EmuVideoClock.h)
//   block-fill = BYTES    bytes the device writes into one block at most (a
//                         multiple of 4; default the driver's block size)
//   stream-dump = FILE    every block the device hands to the host, in order
//   fault-bad-mode = N    frame N (counted from the stream's start) carries
//                         frame mode 12 in its header
//   fault-no-marker = N   frame N has 0x12345678 in place of its marker
//   fault-lost-blocks = N frame N is lost (the ring's loss flag is set)
//   fault-bad-count = N   the first block of frame N reports 4 bytes more
//                         than a block holds
//   fault-first-block = I the stream's first start publishes block index I
//                         (later starts their true one)
//
// Where the driver's request tables leave things open, the device:
// - starts a stream at the next frame boundary; the reply of SetRxMode is
//   the sequence byte of the first frame in the new mode (frame N of the
//   stream has sequence byte N mod 256); mode 0 stops at once;
// - writes a frame's words in ring order from the block it published as
//   the first, filling each block up to the block fill and flushing the last
//   block of every frame;
// - waits for the next block while the host owns it, at most 200 ms (real
//   time); then it sets the loss flag and drops the rest of the frame;
// - sends in the ancillary modes each stream's packets of the line (the
//   words of every 000 3FF 3FF packet found in the line's HANC area, or in
//   the active area of a vertical-blanking line), for HD as (chroma, luma)
//   pairs: a stream that has ended sends 0x3FE in its place once, then the
//   other stream's remaining words follow alone, ended by 0x3FE;
// - builds the half- and quarter-size rows (modes 5, 6, 9, 10) of each
//   block of D lines of a field (D = 2 or 4, the block ending on the line
//   it sends): per group of D 4-symbol groups Cb and Cr of the block's first
//   group on its last line, and two luma values, each the truncated mean of
//   D x D luma samples (the first D lumas of the groups, then the next D),
//   as 8-bit values (10-bit mean shifted right by 2).
//
// Output M takes whole raw frames of the standard as 10-bit symbols packed
// least significant bit first (the ASI/SDI channel's 10-bit SDI form) by DMA
// writes; each frame period the input receives the oldest whole frame. A
// sending output with no frame waiting sends black and raises transmit flag
// bit 9 (register 8 of its "REGISTERS_TX" window). At most 8 frames wait; a
// write waits for room.
#ifndef NURVO_EMULATION_EMUYULHDINPUT_H
#define NURVO_EMULATION_EMUYULHDINPUT_H

#include "Core/EmuDescription.h"
#include "Core/EmuVideoClock.h"
#include "Util/MxFramePropsSdi.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class EmuYulHdInput
{
public:
    struct Config
    {
        int m_Port = 1;
        int m_Output = 2;
        int m_VidStd = -1;
        std::string m_InputFile;
        std::string m_DumpFile;
        EmuVideoClock m_Clock;
        int m_BlockFill = 0;
        int64_t m_FaultBadMode = -1;
        int64_t m_FaultNoMarker = -1;
        int64_t m_FaultLost = -1;
        int64_t m_FaultBadCount = -1;
        int64_t m_FaultFirstBlock = -1;
    };
    static bool ReadConfig(const EmuSection& section, Config& config, std::string& error);

    // The words of one frame of the stream in a mode (1-10, 15) with its
    // sequence byte; frame holds the 16-bit symbols of every line.
    static void EncodeFrame(const MxFramePropsSdi& props, const std::vector<uint16_t>& frame, int mode,
                            int sequence, std::vector<uint32_t>& words);
    // The scaled 8-bit row of the block of lines ending on the line.
    static void ScaledRow(const MxFramePropsSdi& props, const std::vector<uint16_t>& frame, int line, int divisor,
                          uint8_t* out);

    // dir: the emulation directory; blockSize: the driver's block size;
    // onUnderflow: raises the output's flag.
    EmuYulHdInput(const Config& config, const std::string& dir, int blockSize, std::function<void()> onUnderflow);
    ~EmuYulHdInput();
    EmuYulHdInput(const EmuYulHdInput&) = delete;
    EmuYulHdInput& operator=(const EmuYulHdInput&) = delete;

    int VidStd() const { return m_Config.m_VidStd; }
    // The ring: false when already registered or not a sane ring.
    bool Register(uint8_t* buffer, uint32_t size, const void* owner);
    // Ends the device's writes before the host frees the buffer.
    bool Unregister(const void* owner);
    // Driver mode 0-15; the sequence byte of the first frame in the mode.
    int SetRxMode(int mode);
    // A DMA write to the output: whole frames of 10-bit symbols; false when
    // no room came within the patience.
    bool WriteOutput(const uint8_t* data, size_t count, bool sending);

private:
    void Run();
    void NextFrame(std::vector<uint16_t>& frame);
    // Writes the words into the ring of the stream generation; false when
    // the host held a block too long (the loss flag is then set) or the
    // stream ended meanwhile.
    bool WriteRing(const std::vector<uint32_t>& words, uint8_t* ring, uint64_t generation, bool badCount);
    bool StreamGoes(uint64_t generation);
    bool RingSane() const;

    Config m_Config;
    MxFramePropsSdi m_Props;
    int m_BlockSize;
    std::function<void()> m_OnUnderflow;
    std::vector<std::vector<uint16_t>> m_FileFrames;
    size_t m_FilePos = 0;
    std::vector<uint16_t> m_Black;
    FILE* m_pDump = nullptr;

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stop = false;
    uint8_t* m_pRing = nullptr;
    uint32_t m_RingSize = 0;
    const void* m_pOwner = nullptr;
    int m_Mode = 0;
    uint64_t m_Generation = 0;      // counts stream starts and ring changes
    bool m_Writing = false;         // the device thread writes the ring
    bool m_Fresh = true;            // the stream starts: publish the first block
    bool m_FirstPublished = false;  // a stream published its first block
    int m_Cursor = 0;               // next block the device fills
    int64_t m_StreamFrame = 0;      // frames of the stream, the sequence byte's source
    std::deque<std::vector<uint16_t>> m_OutFrames;
    std::mutex m_OutPartialMutex;       // guards m_OutPartial (taken before m_Mutex)
    std::vector<uint8_t> m_OutPartial;
    bool m_OutSending = false;
    std::thread m_Thread;
};

#endif // NURVO_EMULATION_EMUYULHDINPUT_H
