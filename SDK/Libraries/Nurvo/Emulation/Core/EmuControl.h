// Control of the emulated hardware from tests and tools: the emulation
// directory, event injection and the request tap.
//
// The emulation is active while the environment variable NURVO_EMULATION
// names a directory. On first use a directory that does not exist is created
// and filled with the default card set (the description file "cards.ini"
// and, per card, its persistent state files).
#ifndef NURVO_EMULATION_EMUCONTROL_H
#define NURVO_EMULATION_EMUCONTROL_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class EmuControl
{
public:
    // The environment variable and the description file in its directory.
    static constexpr const char* EnvVar = "NURVO_EMULATION";
    static constexpr const char* DescriptionFile = "cards.ini";

    // The description of the default card set.
    static const char* DefaultDescription();

    // Forgets the loaded cards, so that the next open reads the environment
    // variable and the directory again. Files that are open keep their card.
    static void Reset();

    // Loads the emulation directory now; false with a message when it cannot
    // be used (also when the variable is not set).
    static bool Load(std::string& error);

    // Queues a driver event on every open file of the device that registered
    // for its type, which makes the file readable. Returns the number of
    // files, or -1 when the path names no emulated device.
    static int InjectEvent(const char* devicePath, uint32_t type, int32_t value, uint32_t value2);

    // The words written to a register of a device's register window that the
    // card keeps for tests (the bytes sent to serial parts, such as the
    // DDS behind the SPI block or the ADC's SPI); the log starts anew. False
    // when the path names no loaded emulated device with a register window.
    static bool TakeRegisterWrites(const char* devicePath, uint32_t offset, std::vector<uint32_t>& writes);
    // Every write to a device's register window in order, (offset, word),
    // from the call with on = true until the journal is taken (which starts
    // it anew) or switched off. False without such a loaded device.
    static bool JournalRegisterWrites(const char* devicePath, bool on);
    static bool TakeRegisterJournal(const char* devicePath, std::vector<std::pair<uint32_t, uint32_t>>& writes);
    // The word a register holds, without the side effects of a read.
    static bool PeekRegister(const char* devicePath, uint32_t offset, uint32_t& value);
    // The fastest a block-based card's DMA test runs on a port (numbered
    // from 1), bytes per second (-1: as fast as the host ring allows), as if
    // the port's path got slower or faster. False when the path names no
    // loaded block-based card or the port is not on it.
    static bool SetTestTopRate(const char* devicePath, int port, int64_t bytesPerSecond);
    // Replaces a field of a named block of a block-based card's device (the
    // I/Q and model blocks' fields of EmuKyIqBlocks.h, in 32-bit words), as
    // the hardware would change it: the counters of a synchronisation
    // block's status, for instance. False without such a loaded device,
    // block or field.
    // The built-in stream of a demodulator port (numbered from 1) of a
    // block-based card carries that many junk bytes next, so that its
    // receiver loses record alignment. False without such a loaded card or
    // port.
    static bool InjectKySyncLoss(const char* devicePath, int port, int64_t bytes);
    static bool SetKyBlockField(const char* devicePath, const char* block, const char* field,
                                const std::vector<int32_t>& words);
    // The video standard (a NURVO_VIDSTD code, -1 for no signal) that the SDI
    // receiver of a block-based card's port (numbered from 1) is fed, as its
    // "sdi-input-std" key sets it. False without such a card or receiver.
    static bool SetSdiInputStandard(const char* devicePath, int port, int vidStd);
    // The memoryless SDI output of a block-based card's port (numbered from
    // 1, EmuKySdiTx.h) drops the lines of its next frame, which goes out
    // black: its FIFO runs empty for one frame. False without such a card or
    // output.
    static bool InjectKyUnderflow(const char* devicePath, int port);
    // What such an output has sent since the card was loaded.
    struct KySdiTxCounters
    {
        uint64_t m_Frames = 0;          // frames sent
        uint64_t m_BlackFrames = 0;     // of them sent black (no header in time, bad header, injection)
        uint64_t m_BadHeaders = 0;
        uint64_t m_UnderflowLines = 0;  // lines sent black because the FIFO held none
        uint64_t m_LostOnLine = 0;      // frames the fed input's line had no room for
        int m_LastFrameNumber = -1;     // low 16 bits of the last frame sent
    };
    static bool GetKySdiTxCounters(const char* devicePath, int port, KySdiTxCounters& counters);
    // What the SDI line into an input port (numbered from 1) of the
    // memoryless SDI card carries, as its "sdi-input" and "sdi-input-std"
    // keys set it (Ky/EmuKySdiLine.h): a file of coded frames in the
    // emulation directory and its I/O standard ("3GSDI 1080P50"); an empty
    // file name takes the signal away. False with a message for a card,
    // port, file or standard that is not one.
    static bool SetKySdiInput(const char* devicePath, int port, const std::string& file, const std::string& ioStd,
                              std::string& error);
    // What spoils the next frame the line sends.
    enum class KySdiFault
    {
        None,
        CorruptMarker,      // the frame header's sync marker is wrong
        LostFrame,          // the frame does not arrive
        HalfFrame,          // only its header and first half of lines arrive
    };
    static bool InjectKySdiFault(const char* devicePath, int port, KySdiFault fault);
    // What the receive block of that input counts since it was configured.
    struct KySdiRxCounters
    {
        uint64_t m_Frames = 0;          // written into the ring
        uint64_t m_Dropped = 0;         // without room in the ring, dropped whole
        uint64_t m_Lost = 0;            // that did not arrive on the line
        uint64_t m_Invalid = 0;         // frame periods without a signal of the configured format
        uint64_t m_TimingErrors = 0;    // lines' EAV/SAV words
        uint64_t m_LineNumberErrors = 0;
        uint64_t m_CrcErrors = 0;
    };
    static bool GetKySdiRxCounters(const char* devicePath, int port, KySdiRxCounters& counters);
    // The video clock of a loaded video card, as its `video-clock` key sets
    // it ("real", "ideal" or a factor); card time goes on from where it
    // stands. False without such a card, or for a text that is not a clock.
    static bool SetVideoClock(const char* devicePath, const std::string& clock);
    // The SDI loop that output port `output` (numbered from 1) of a classic
    // matrix card feeds: cut, as by a pulled cable (its input receives
    // nothing, detects no standard and its frame waits time out), or joined
    // again. False without such a card or loop.
    static bool SetSdiLoopConnected(const char* devicePath, int output, bool connected);
    // The time stamps a classic matrix card's port (numbered from 1) reports
    // moved by that many ticks of the reference clock (0 again: none).
    // False without such a card or port.
    static bool SetSdiStampSkew(const char* devicePath, int port, int64_t ticks);
    // What an output port (numbered from 1) of a classic matrix card that
    // feeds an input played in each frame period its input received, oldest
    // first, the last 4096: the reference-clock count at the period's start
    // and the frame (the buffer index when the port runs without
    // auto-advance). A frame played in two periods in a row is one the card
    // played again. False without such a card or output.
    static bool GetSdiPlayedFrames(const char* devicePath, int port,
                                   std::vector<std::pair<int64_t, int64_t>>& played);
    // The state flags the USB driver reports for a device's port (numbered
    // from 1) or, with port -1, for the device (EmuYulCard.h). False without
    // such a loaded USB device or port.
    static bool SetUsbStateFlags(const char* devicePath, int port, int32_t flags);

    // The request tap sees every request of an emulated device file before
    // the emulated driver does; it returns true to answer the request itself
    // with the result (the ioctl return value), or false to let the driver
    // answer. An empty tap removes it.
    struct Request
    {
        const char* m_pPath;
        unsigned long m_Code;
        void* m_pArgument;
    };
    using Tap = std::function<bool(const Request& request, int& result)>;
    static void SetRequestTap(Tap tap);
};

#endif // NURVO_EMULATION_EMUCONTROL_H
