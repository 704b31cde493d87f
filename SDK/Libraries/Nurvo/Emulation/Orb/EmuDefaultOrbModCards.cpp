/*
 * Joins the texts of two modulator cards once, on the first call, with the RF-DAC card placed at
 * device index 5; the returned pointer refers to a static string and stays valid between calls.
 */
#include "Core/EmuDefaultCards.h"
#include "Orb/EmuOrbModCardSpec.h"

#include <string>

const char* EmuDefaultOrbModCards()
{
    static const std::string text = [] {
        EmuOrbModCardSpec rfDac = EmuOrbModCardSpec::RfDac();
        rfDac.m_DeviceIndex = 5;
        return std::string(R"(
# Two classic PCIe modulator cards of one driver instance each, from
# /dev/Orb5 on: the card with an RF DAC (AD9129 behind the RF block, three
# step attenuators, sample-rate converter) and the card with its own
# fractional-N synthesiser, rate DDS and two step attenuators. Each
# modulator's transmit FIFO drains into its capture file.
)") + rfDac.Text() + "\n" + EmuOrbModCardSpec::Synthesiser().Text();
    }();
    return text.c_str();
}
