// The SDI line into an input port of the memoryless SDI card: the signal
// its receive block sees. Until an output feeds the line, the port plays a
// file of coded frames (EmuSdiCodedFile.h) in a loop, at the rate of the
// standard the line is said to carry. Keys of the port's [port N] section:
//   sdi-input = FILE      a file of the emulation directory (absent: no
//                         signal); written at the card's stream alignment
//   sdi-input-std = VALUE SUBVALUE
//                         the line's I/O standard (names as in io-config,
//                         e.g. "3GSDI 1080P50"; "12GSDI 2160P50" for a 4K
//                         file on one link). A 4K file with an HD or 3G
//                         standard is a quad link: the four links' frames on
//                         the ports of a quad-link set.
// EmuControl::SetKySdiInput changes both at run time; InjectKySdiFault
// spoils the next frame sent (a corrupt header marker, a lost frame, half a
// frame).
// While an output that feeds the port runs (EmuKySdiTx.h), the line carries
// what it sends instead: the output's standard, and the frames it sent in
// the transmit-ring format, at most MaxFedFrames of them waiting (a frame
// sent to a full line is lost).
#ifndef NURVO_EMULATION_EMUKYSDILINE_H
#define NURVO_EMULATION_EMUKYSDILINE_H

#include "Core/EmuControl.h"
#include "Signals/EmuSdiCodedFile.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EmuKySdiLine
{
public:
    // What the line carries; a new one replaces it whole.
    struct Signal
    {
        std::shared_ptr<const EmuSdiCodedFile> m_File;
        std::vector<EmuSdiFrame::LineErrors> m_Errors;  // what each file frame holds
        MxFramePropsSdi m_Link;     // the SDI frame of one link
        int m_VidStd = -1;          // the I/O standard's video standard
        int m_SdiRate = 0;          // 0 SD, 1 HD, 2 3G, 3 6G, 4 12G on the line
        bool m_QuadLink = false;    // a 4K file on four HD or 3G links
        int64_t m_PeriodNs = 0;     // frame period
        bool m_Fed = false;         // an output's frames, not the file's
    };
    static constexpr size_t MaxFedFrames = 4;

    // The file (in the directory; empty for no signal) and the I/O standard
    // ("VALUE SUBVALUE"); false with a message, and the line unchanged, for
    // a file that cannot be read or does not carry that standard.
    bool Set(const std::string& dir, const std::string& file, const std::string& ioStd, int alignment,
             std::string& error);
    // Null without a signal.
    std::shared_ptr<const Signal> Current() const;

    // An output of that I/O standard ("VALUE SUBVALUE"; a quad link's is
    // its links') starts to feed the line; false, and no feed, for a
    // standard that is no SDI one. Unfeed gives the line back to its file.
    bool Feed(const std::string& ioStd, bool quadLink);
    void Unfeed();
    // A frame the output sent (header area and coded lines), its bytes
    // taken: frame then holds the bytes of a frame sent earlier that the
    // receiver is done with (Recycle), or none. False, and frame kept, when
    // the line is full (a line that no receiver takes keeps nothing).
    bool PutFrame(std::vector<uint8_t>& frame);
    // The bytes of a frame the receiver is done with, for PutFrame.
    void Recycle(std::vector<uint8_t>&& bytes);
    // The oldest frame sent and not taken yet; false when there is none.
    bool TakeFrame(std::vector<uint8_t>& frame);
    // Whether the line holds no frame, or MaxFedFrames.
    bool Empty() const;
    bool Full() const;
    // A receiver takes the output's frames (only then does an output on the
    // ideal clock wait for room on the line).
    // A receiver that starts takes the frames sent from then on; onFrame
    // (may be empty) is called as each comes, the line's lock held.
    void SetTaken(bool taken, std::function<void()> onFrame = nullptr);
    bool Taken() const { return m_Taken; }

    void InjectFault(EmuControl::KySdiFault fault);
    // The oldest fault not yet applied (None when there is none).
    EmuControl::KySdiFault TakeFault();

private:
    mutable std::mutex m_Mutex;
    std::shared_ptr<const Signal> m_Signal;
    std::shared_ptr<const Signal> m_FedSignal;
    std::deque<std::vector<uint8_t>> m_FedFrames;
    std::vector<std::vector<uint8_t>> m_Spare;
    std::deque<EmuControl::KySdiFault> m_Faults;
    std::atomic<bool> m_Taken{false};
    std::function<void()> m_OnFrame;
};

#endif // NURVO_EMULATION_EMUKYSDILINE_H
