// A monitor on the HDMI output of a classic PCIe card.
//
//   [hdmi-monitor PORT]  name = text (the monitor name in its EDID, at most
//                        13 characters), standard = BIT VIDSTD ASPECT
//                        (repeatable: bit BIT of the transmitter's standards
//                        mask stands for the driver video-standard code
//                        VIDSTD with the aspect-ratio code ASPECT)
//
// With the monitor the port's HDMI status reports a monitor (word 0), the
// forced states and the video mode as set, the first standard as the one
// sent and the standards mask; the video-standard index command answers each
// set bit of the mask ("not found" for another); EDID reads give the
// monitor's two blocks (a base block and an extension, valid checksums)
// unless an EDID write with mode 0 or 1 replaced a block; a write with mode
// -1 gives the block back to the monitor. The other commands go to the
// card.
#ifndef NURVO_EMULATION_EMUHDMIMONITOR_H
#define NURVO_EMULATION_EMUHDMIMONITOR_H

#include "Orb/EmuPortFeature.h"

#include <map>
#include <mutex>
#include <vector>

class EmuHdmiMonitor : public EmuPortFeature
{
public:
    bool Request(EmuOpenFile& file, unsigned long code, void* argument, int& result) override;

    // The monitor's EDID blocks.
    static std::vector<uint8_t> EdidBlock(int block, const std::string& name);

protected:
    bool LoadPort(const EmuSection& section, std::string& error) override;

private:
    struct Standard
    {
        int32_t m_VidStd;
        int32_t m_AspectRatio;
    };

    std::string m_Name = "Nurvo monitor";
    std::map<int, Standard> m_Standards;    // by mask bit
    std::mutex m_Mutex;
    int32_t m_VideoMode = 0;
    int32_t m_Forced[2] = {};               // test picture, monitor detected
    std::map<int32_t, std::vector<uint8_t>> m_Written;
};

#endif // NURVO_EMULATION_EMUHDMIMONITOR_H
