// Tests of the PCIe card layers on the emulated classic PCIe driver.
//
// The default card set: /dev/Orb0 is a card of four ports (type 2144);
// /dev/Orb1 and /dev/Orb2 are the two driver instances of one card (type
// 2178): sub-device 0 serves public ports 1 and 2, sub-device 1 ports 3 and 4.
#ifndef NURVO_HAL_TESTS_ORBHALFIXTURE_H
#define NURVO_HAL_TESTS_ORBHALFIXTURE_H

#include "EmulationFixture.h"
#include "Hal/OrbHal.h"
#include "OrbRequestLog.h"

#include <memory>
#include <string>

class OrbHalFixture : public EmulationFixture
{
protected:
    // A layer opened on a driver instance for a port (-1: the device).
    std::unique_ptr<OrbHal> OpenHal(int index, int port = -1)
    {
        std::unique_ptr<OrbHal> hal(new OrbHal);
        const NURVO_RESULT result = hal->Open(index, port, false);
        EXPECT_EQ(NURVO_OK, result) << "/dev/Orb" << index << " port " << port << ": "
                                    << NurvoResult2Str(result);
        return result == NURVO_OK ? std::move(hal) : nullptr;
    }

    // One card of the classic family with the given [card] lines and
    // sections after it.
    // The driver of every classic card tells whether its DMA runs up to the
    // last byte; the card says so unless the lines do.
    static std::string Card(const std::string& lines, const std::string& sections)
    {
        const bool dmaToLastByte = lines.find("DMA_READ_UP_TO_LAST_BYTE") != std::string::npos;
        return "[card]\nname = test\nfamily = orb\ntype-number = 2100\nserial = 1234\n"
               "firmware-version = 2\n" +
               std::string(dmaToLastByte ? "" : "property = DMA_READ_UP_TO_LAST_BYTE 1\n") + lines +
               "\n" + sections;
    }
    static KyIoConfig IoConfig(int port, int group, int value, int subValue, long long par0 = -1)
    {
        KyIoConfig config;
        config.m_Port = port;
        config.m_Group = group;
        config.m_Value = value;
        config.m_SubValue = subValue;
        config.m_ParXtra[0] = par0;
        return config;
    }
    static std::string AsiPort(int number, const std::string& extra = std::string())
    {
        return "[port " + std::to_string(number) +
               "]\ncaps = INPUT OUTPUT ASI\nio-config = IODIR INPUT\n" + extra;
    }
};

#endif // NURVO_HAL_TESTS_ORBHALFIXTURE_H
