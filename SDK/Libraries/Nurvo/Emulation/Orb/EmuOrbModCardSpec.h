// The description text of a classic PCIe modulator card: the card section
// and its modulator port (port 1) with the register blocks, modulator
// properties and filter tables the output channel reads. The default card
// set's modulator cards are built from it, and tests build their variants
// (other models, generators, capabilities) from the same two starting points.
#ifndef NURVO_EMULATION_EMUORBMODCARDSPEC_H
#define NURVO_EMULATION_EMUORBMODCARDSPEC_H

#include <cstdint>
#include <string>

struct EmuOrbModCardSpec
{
    // Card section.
    std::string m_Name;
    int m_TypeNumber = 0;
    int m_DeviceIndex = -1;             // -1: the next free index
    std::string m_Serial;
    int m_FirmwareVersion = 0;
    std::string m_PciIds;
    std::string m_PciLocation;
    std::string m_VpdId;                // empty: no VPD
    std::string m_CardLines;            // further lines of the card section

    // The modulator port.
    std::string m_Caps;                 // after "OUTPUT MOD"
    std::string m_RfClkSel;             // RF clock selection; empty: none
    std::string m_Capture;              // capture file; empty: none
    int m_LevelRange = 0;               // 0.1 dB
    int m_LevelStep = 0;
    int m_FreqAbsMax = 0;               // MHz
    int m_FreqAbsMin = 47;
    int m_FreqMax = 0;
    int m_FreqMin = 47;
    int64_t m_HwRate[4] = {};           // absolute max, absolute min, max, min
    int64_t m_SrcRate[4] = {};          // the same of the sample-rate converter
    bool m_SymIqMapping = false;
    bool m_HasAd9789 = false;           // the AD9789 RF DAC instead of the generator
    int m_RfPll = 0;                    // "MOD_HW_RFPLL"
    int m_SymSampGen = 0;               // "MOD_HW_SYM_SAMP_GEN"
    int m_NumAttn = 2;
    std::string m_PortLines;            // further lines of the port section

    // Sections after the port ([port 2], [register ...]).
    std::string m_After;

    std::string Text() const;

    // The model with its own fractional-N synthesiser and rate DDS, and the
    // model with an RF DAC, as the default set has them.
    static EmuOrbModCardSpec Synthesiser();
    static EmuOrbModCardSpec RfDac();
};

#endif // NURVO_EMULATION_EMUORBMODCARDSPEC_H
