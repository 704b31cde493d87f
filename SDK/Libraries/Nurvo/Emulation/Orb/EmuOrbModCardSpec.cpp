/*
 * Turns a set of card and port values into the line-based description text of a modulator card,
 * and supplies two ready-filled models. Synthesiser and RfDac return a spec by value, so a caller
 * can alter its copy before calling Text, which only formats and checks nothing. Text writes the
 * card section first, then port 1, then whatever m_After holds; a line belongs to the section
 * header above it, so the order of the pieces matters.
 */
#include "Orb/EmuOrbModCardSpec.h"

#include <sstream>

std::string EmuOrbModCardSpec::Text() const
{
    std::ostringstream text;
    text << "[card]\nname = " << m_Name << "\nfamily = orb\n";
    // A negative index writes no line at all, which leaves the choice of index to the reader of
    // the text.
    if (m_DeviceIndex >= 0)
        text << "device-index = " << m_DeviceIndex << "\n";
    text << "type-number = " << m_TypeNumber << "\nsub-type = 0\nserial = " << m_Serial
         << "\nfirmware-version = " << m_FirmwareVersion << "\nfirmware-variant = 0\n"
         << "driver-version = 4.28.0.170\npci-ids = " << m_PciIds << "\npci-location = " << m_PciLocation
         << "\nref-clock = 54000000\n";
    // An empty m_VpdId drops these lines and the VPD_ID property further down, so the text never
    // has one without the other.
    if (!m_VpdId.empty())
        text << "vpd-size = 512\nvpd-id = " << m_VpdId << "\nvpd = PN ORB-" << m_TypeNumber << "\nvpd = SN "
             << m_Serial << "\nvpd = EC Rev 1\n";
    text << "property = REF_CLK_SUPPORTS_CNT 1\nproperty = REF_CLK_WIDTH 54\n"
         << "property = DMA_READ_UP_TO_LAST_BYTE 1\nproperty = DMA_MEM_ALIGNMENT 32\n"
         << "property = PCB_LAST_REV 100\n";
    if (!m_VpdId.empty())
        text << "property = VPD_ID " << m_VpdId << "\n";
    // Has to come before the port header below, or these extra lines would fall into the port
    // section.
    text << m_CardLines;

    text << "\n[port 1]\ncaps = OUTPUT MOD";
    if (!m_Caps.empty())
        text << " " << m_Caps;
    text << "\nio-config = IODIR OUTPUT OUTPUT\nio-config = IOSTD MOD\nio-config = TSRATESEL INTTSRATE\n";
    if (!m_RfClkSel.empty())
        text << "io-config = RFCLKSEL " << m_RfClkSel << "\n";
    if (!m_Capture.empty())
        text << "capture = " << m_Capture << "\n";
    text << "property = REGISTERS_TX 0x1000\nproperty = REGISTERS_DMA 0x1100\n"
         << "property = REGISTERS_MOD 0x1200\nproperty = REGISTERS_RF 0x1300\n"
         << "property = MOD_LEVEL_MAX 0\nproperty = MOD_LEVEL_RANGE " << m_LevelRange
         << "\nproperty = MOD_LEVEL_STEP_SIZE " << m_LevelStep << "\nproperty = MOD_FREQ_ABSMAX " << m_FreqAbsMax
         << "\nproperty = MOD_FREQ_ABSMIN " << m_FreqAbsMin << "\nproperty = MOD_FREQ_MAX " << m_FreqMax
         << "\nproperty = MOD_FREQ_MIN " << m_FreqMin << "\n";
    // The names pair by position with m_HwRate and m_SrcRate, so both arrays must keep the order
    // absolute maximum, absolute minimum, maximum, minimum. For RfDac, i = 1 writes
    // "MOD_SAMPRATE_HW_ABSMIN 250000".
    const char* limits[4] = {"ABSMAX", "ABSMIN", "MAX", "MIN"};
    for (int i = 0; i < 4; ++i)
        text << "property = MOD_SAMPRATE_HW_" << limits[i] << " " << m_HwRate[i] << "\n";
    for (int i = 0; i < 4; ++i)
        text << "property = MOD_SAMPRATE_SRC_" << limits[i] << " " << m_SrcRate[i] << "\n";
    // The port's extra lines go directly before m_After, which may open new sections. No line
    // break is put between the two, so m_PortLines must end with its own when both are used.
    text << "property = MOD_HW_HAS_AD9789 " << (m_HasAd9789 ? 1 : 0) << "\nproperty = MOD_HW_HAS_SEL_INTPOL 0\n"
         << "property = MOD_HW_HAS_PROG_INTPOL 0\nproperty = MOD_HW_HAS_SYMIQ_MAPPING " << (m_SymIqMapping ? 1 : 0)
         << "\nproperty = MOD_HW_RFPLL " << m_RfPll << "\nproperty = MOD_HW_SYM_SAMP_GEN " << m_SymSampGen
         << "\nproperty = MOD_HW_SAMP_PACKING 0\nproperty = MOD_LEVEL_HAS_VGA 0\nproperty = MOD_LEVEL_NUM_ATTN "
         << m_NumAttn << "\n"
         << m_PortLines << m_After;
    return text.str();
}

// Leaves m_SrcRate at its zeros, so the four MOD_SAMPRATE_SRC properties are written as 0, and
// leaves m_RfClkSel empty, so no RFCLKSEL line appears. Both lower frequency limits stay at the
// default of 47.
EmuOrbModCardSpec EmuOrbModCardSpec::Synthesiser()
{
    EmuOrbModCardSpec spec;
    spec.m_Name = "orb111";
    spec.m_TypeNumber = 111;
    spec.m_Serial = "4700111000068";
    spec.m_FirmwareVersion = 3;
    spec.m_PciIds = "0xD8A3 0x1A0E 0x1A0E 0x08A3";
    spec.m_PciLocation = "7 0";
    spec.m_VpdId = "Orb-111 synthesiser modulator";
    spec.m_Caps = "ADJLVL MUTE TX_DVBS TX_QAMA TX_QAMB TX_QAMC";
    spec.m_Capture = "orb111-port1.ts";
    // In units of 0.1 dB, so 390 is a range of 39 dB.
    spec.m_LevelRange = 390;
    spec.m_LevelStep = 10;
    spec.m_FreqAbsMax = 1000;
    spec.m_FreqMax = 862;
    const int64_t hw[4] = {40000000, 100000, 35000000, 200000};
    for (int i = 0; i < 4; ++i)
        spec.m_HwRate[i] = hw[i];
    spec.m_RfPll = 111;
    spec.m_SymSampGen = 111;
    spec.m_NumAttn = 2;
    return spec;
}

// Differs from Synthesiser in having an RF clock selection, converter rates and tables of its own;
// the lower frequency limits again stay at 47.
EmuOrbModCardSpec EmuOrbModCardSpec::RfDac()
{
    EmuOrbModCardSpec spec;
    spec.m_Name = "orb112";
    spec.m_TypeNumber = 112;
    spec.m_Serial = "4700112000051";
    spec.m_FirmwareVersion = 4;
    spec.m_PciIds = "0xD8A4 0x1A0E 0x1A0E 0x08A4";
    spec.m_PciLocation = "6 0";
    spec.m_VpdId = "Orb-112 RF DAC modulator";
    spec.m_Caps = "ADJLVL ROLLOFF MUTE CW SNR TX_SFN RFCLKEXT TX_DVBS TX_DVBS2 TX_QAMA TX_QAMB TX_QAMC TX_IQ";
    spec.m_RfClkSel = "RFCLKINT";
    spec.m_Capture = "orb112-port1.ts";
    spec.m_LevelRange = 315;
    spec.m_LevelStep = 5;
    spec.m_FreqAbsMax = 2150;
    spec.m_FreqMax = 2150;
    const int64_t rates[4] = {80000000, 250000, 75000000, 500000};
    // Gives the hardware and the sample-rate converter the same four limits; a variant that
    // changes one array leaves the other as it is.
    for (int i = 0; i < 4; ++i)
        spec.m_HwRate[i] = spec.m_SrcRate[i] = rates[i];
    spec.m_SymIqMapping = true;
    spec.m_RfPll = 112;
    spec.m_SymSampGen = 112;
    spec.m_NumAttn = 3;
    // Each table is one line of index:value pairs and ends with a line break, so that further
    // lines can be appended. The filter tables with five entries are symmetrical about entry 2.
    // The MOD_FREQ_COMP points run from 47 to 2150, the same span as the frequency limits, so a
    // variant with a wider range may need more points.
    spec.m_PortLines = "table = MOD_ROLLOFF_NONE 0:16383\n"
                       "table = MOD_ROLLOFF_12PCT 0:-90 1:1800 2:16383 3:1800 4:-90\n"
                       "table = MOD_ROLLOFF_13PCT 0:-100 1:1900 2:16383 3:1900 4:-100\n"
                       "table = MOD_ROLLOFF_15PCT 0:-110 1:2000 2:16383 3:2000 4:-110\n"
                       "table = MOD_ROLLOFF_18PCT 0:-115 1:2200 2:16383 3:2200 4:-115\n"
                       "table = MOD_ROLLOFF_20PCT 0:-120 1:2400 2:16383 3:2400 4:-120\n"
                       "table = MOD_ROLLOFF_25PCT 0:-150 1:2700 2:16383 3:2700 4:-150\n"
                       "table = MOD_ROLLOFF_35PCT 0:-200 1:3000 2:16383 3:3000 4:-200\n"
                       "table = MOD_LOWPASS_0_754 0:-80 1:3700 2:16383 3:3700 4:-80\n"
                       "table = MOD_FREQ_COMP 47:0 1000:-30 2150:-90\n";
    return spec;
}
