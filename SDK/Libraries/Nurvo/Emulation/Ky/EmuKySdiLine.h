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
#ifndef NURVO_EMULATION_EMUKYSDILINE_H
#define NURVO_EMULATION_EMUKYSDILINE_H

#include "Core/EmuControl.h"
#include "Signals/EmuSdiCodedFile.h"

#include <deque>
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
    };

    // The file (in the directory; empty for no signal) and the I/O standard
    // ("VALUE SUBVALUE"); false with a message, and the line unchanged, for
    // a file that cannot be read or does not carry that standard.
    bool Set(const std::string& dir, const std::string& file, const std::string& ioStd, int alignment,
             std::string& error);
    // Null without a signal.
    std::shared_ptr<const Signal> Current() const;

    void InjectFault(EmuControl::KySdiFault fault);
    // The oldest fault not yet applied (None when there is none).
    EmuControl::KySdiFault TakeFault();

private:
    mutable std::mutex m_Mutex;
    std::shared_ptr<const Signal> m_Signal;
    std::deque<EmuControl::KySdiFault> m_Faults;
};

#endif // NURVO_EMULATION_EMUKYSDILINE_H
