// The features every card family can have: request faults and I2C memory
// devices.
//
//   [fault]       a request that fails: request = NAME|CODE, command = N
//                 (the first word of the request's input), status = N (the
//                 driver status, returned negated) or errno = N (-1 and that
//                 errno), after = N (matching requests that pass first),
//                 count = N (how many fail; default every later one)
//   [i2c ADDR]    a memory device at the even 8-bit address ADDR: port = N
//                 (default -1, the device's bus), sub-device = N, size =
//                 bytes (default 256, erased to 0xFF). A write's first byte
//                 sets the memory pointer; reads and writes move it on.
#ifndef NURVO_EMULATION_EMUBASICFEATURES_H
#define NURVO_EMULATION_EMUBASICFEATURES_H

#include "Core/EmuFeature.h"

#include <mutex>
#include <vector>

class EmuFault : public EmuFeature
{
public:
    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;
    bool Request(EmuOpenFile& file, unsigned long code, void* argument, int& result) override;

private:
    EmuCard* m_pCard = nullptr;
    unsigned m_Code = 0;
    bool m_AnyCommand = true;
    uint32_t m_Command = 0;
    int m_Return = 0;
    int m_Errno = 0;
    int64_t m_After = 0;
    int64_t m_Count = -1;
    std::mutex m_Mutex;
    int64_t m_Seen = 0;
};

class EmuI2cMemory : public EmuFeature
{
public:
    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;
    bool I2cTransfer(int subDvc, int port, int address, bool read, uint8_t* data, int length,
                     int& status) override;

private:
    int m_SubDvc = 0;
    int m_Port = -1;
    int m_Address = 0;
    std::mutex m_Mutex;
    std::vector<uint8_t> m_Memory;
    size_t m_Pointer = 0;
};

#endif // NURVO_EMULATION_EMUBASICFEATURES_H
