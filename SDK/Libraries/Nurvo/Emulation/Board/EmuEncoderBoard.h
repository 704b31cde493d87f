// The encoder board of a classic PCIe encoder card, reached through the
// driver's encoder-board request on any port of the instance that carries
// it.
//
//   [encoder-board]  sub-device = N (default 0), firmware = MAJOR.MINOR.BUGFIX
//                    (10.2.150), date = text of the directory (Mar 15 2019),
//                    boot-ms = N (200: status 0 until then, then 5),
//                    boot-status = N (the status after the boot instead of 5),
//                    power-fail-after-ms = N, fan-fail-after-ms = N (the
//                    status counters a and b change that long after the boot),
//                    no-answer = true (commands are never answered),
//                    shrink = TAG BYTES (that structure holds fewer
//                    configuration bytes), duplicate = TAG (the directory
//                    lists the tag twice), omit = TAG (the directory leaves
//                    it out), instances = TAG N (the directory gives the tag
//                    N instances; addresses past its own repeat the last),
//                    magic = TEXT (the directory's first bytes instead of
//                    "DIR"), temperatures = T1 T2 ("HW0" readings; 54950
//                    100000, which give 45 degrees), debug = text (what a
//                    debug read returns)
//
// A command carries one 36-byte DMA request of nine host-order words {0 read
// or 1 write, 0x1234, board address, byte count, 0...}, a write followed by
// its bytes. A read is answered with the bytes followed by the 36 request
// bytes, a write with the 36 request bytes; both are cut to the room the
// caller gave. Writing 3 to the doorbell makes the board take the structure
// image of its command area (Board/EmuEncoderMemory.h); the command status
// word shows bit 1 (taken) or bit 30 (refused, with the error text) a few
// milliseconds later. Every structure write, refusal, command and reboot is
// appended to "encoder-board-CARD.journal" in the emulation directory.
// Status words: {status, a, b, c}; a reboot restarts the boot and the board.
//
// Data plane: from the encoder's first run on, the board's multiplexer
// (Board/EmuEncoderMux.h) replaces the stream of the card's memoryless
// receiver on the encoder port of its instance: the "TMX" rate, PAT and PMT
// of "TMX"/"TPG", PCR on "TPG" PCR_PID, the "VEN" and enabled "AEN" PIDs in
// the PMT; holding it sends PSI, PCR, nulls and what was queued, stopped it
// sends nothing. While it runs, ffmpeg (Board/EmuEncoderFfmpeg.h) encodes
// the elementary streams into it, the audio services as the capture units
// and the audio selector give them; without ffmpeg the error text says so.
// The status words count what left the multiplexer ("VEN" frames, "AEN"
// frames and samples, "TMX" bytes) and what the encoder took in and made
// ("VCP" frames, "VEN" bytes).
#ifndef NURVO_EMULATION_EMUENCODERBOARD_H
#define NURVO_EMULATION_EMUENCODERBOARD_H

#include "Board/EmuEncoderMemory.h"
#include "Board/EmuEncoderFfmpeg.h"
#include "Board/EmuEncoderMux.h"
#include "Core/EmuFeature.h"

#include <chrono>
#include <memory>
#include <mutex>

class EmuOrbCard;
struct EmuPort;

class EmuEncoderBoard : public EmuFeature
{
public:
    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;
    bool Request(EmuOpenFile& file, unsigned long code, void* argument, int& result) override;

private:
    using Clock = std::chrono::steady_clock;

    // 0 or a driver status; reply gets the answer.
    int Dma(const uint8_t* command, size_t length, std::vector<uint8_t>& reply);
    void Journal(const std::vector<std::string>& lines);
    void Reboot();
    int64_t MsSinceBoot() const;
    // Follows the structures and the encoder's state after a change.
    void UpdateDataPlane();
    // The card's encoder port of the board's instance; null when none.
    const EmuPort* EncoderPort(EmuOrbCard*& orb) const;
    // The input pair of each slot pair, as the audio selector routes them.
    std::vector<int> SelectedPairs() const;
    // The status words of the counters, as a read sees them.
    void RefreshStatus();

    int m_SubDvc = 0;
    std::string m_Debug = "encoder board ready";
    EmuEncoderMemory::Options m_Options;
    int64_t m_BootMs = 200;
    int m_BootStatus = 5;
    int64_t m_PowerFailMs = -1;
    int64_t m_FanFailMs = -1;
    bool m_NoAnswer = false;
    std::string m_JournalPath;
    EmuCard* m_pCard = nullptr;
    std::shared_ptr<EmuEncoderMux> m_Mux = std::make_shared<EmuEncoderMux>();
    bool m_Fed = false;                 // the receiver takes the multiplexer's stream
    bool m_Watching = false;            // the card tells the board of source settings
    std::unique_ptr<EmuEncoderFfmpeg> m_Encoder = std::make_unique<EmuEncoderFfmpeg>(m_Mux);
    std::vector<std::string> m_EncoderArgs;     // of the running encoder

    std::mutex m_Mutex;
    EmuEncoderMemory m_Memory;
    Clock::time_point m_BootStart;
    Clock::time_point m_AnswerAt;       // when the command status word shows the answer
    uint32_t m_Answer = 0;              // bit 1 taken, bit 30 refused; 0 none pending
};

#endif // NURVO_EMULATION_EMUENCODERBOARD_H
