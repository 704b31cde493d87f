// A device for JTAG runs over the register window of an emulated classic
// card (EmuJtag.h), for tests and benchmarks of the JTAG programming. As a
// network-attached device (category 3) it carries out the register command
// lists of the run on that window and keeps them for inspection.
#ifndef NURVO_TESTSUPPORT_JTAGTESTDEVICE_H
#define NURVO_TESTSUPPORT_JTAGTESTDEVICE_H

#include "Hal/OrbHal.h"
#include "Programming/JtagProgramming.h"

#include <cstdint>
#include <string>
#include <vector>

// One record of a register command list.
struct JtagCommandRecord
{
    uint8_t m_Opcode;
    uint32_t m_Offset;
    std::vector<uint32_t> m_Values;
};

class JtagTestDevice : public IJtagDevice
{
public:
    JtagTestDevice(OrbHal& hal, int category, int typeNumber, int primary, int secondary)
        : m_Hal(hal), m_Category(category), m_TypeNumber(typeNumber), m_Primary(primary), m_Secondary(secondary)
    {}

    int Category() override { return m_Category; }
    int TypeNumber() override { return m_TypeNumber; }
    NURVO_RESULT GetProgrammingInterface(int& primary, int& secondary) override;
    // Fail with m_ReadResult or m_WriteResult when they are set, and the
    // access m_FailAccess with m_FailResult.
    NURVO_RESULT RegRead(uint32_t offset, uint32_t& value) override;
    NURVO_RESULT RegWrite(uint32_t offset, uint32_t value) override;
    // Malformed lists, lists on other devices and replies that do not fit
    // are written to m_ListErrors.
    NURVO_RESULT RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply, uint32_t& replyLength) override;
    void LedControl(int mode) override { m_Leds.push_back(mode); }

    OrbHal& m_Hal;
    int m_Category;
    int m_TypeNumber;
    int m_Primary;
    int m_Secondary;
    NURVO_RESULT m_InterfaceResult = NURVO_OK;
    NURVO_RESULT m_ReadResult = NURVO_OK;
    NURVO_RESULT m_WriteResult = NURVO_OK;
    int m_Accesses = 0; // register reads and writes
    int m_FailAccess = -1;  // the access (counted from 0) that fails with m_FailResult
    NURVO_RESULT m_FailResult = NURVO_E_COMMUNICATION;
    std::vector<int> m_Leds;
    std::vector<std::vector<JtagCommandRecord>> m_Lists;
    std::string m_ListErrors;
};

#endif // NURVO_TESTSUPPORT_JTAGTESTDEVICE_H
