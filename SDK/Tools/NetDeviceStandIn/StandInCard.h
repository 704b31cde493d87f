// The identity of one network-attached device of an emulation description
// ("family = zep" card): name, address, serial and type number, firmware,
// MAC, operation mode, ports and properties. The device stand-in's devices
// (StandInDevice.h) and the service stand-in's published list both read it.
#ifndef NURVO_TOOLS_STANDINCARD_H
#define NURVO_TOOLS_STANDINCARD_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct EmuCardDesc;

struct StandInPort
{
    int m_Number = 0;               // counted from 1
    std::vector<std::string> m_Caps;
    // Device code: 0 disabled, 1 input, 2 output, 3 double-buffered
    // output, 7 looping-through output (io-config = IODIR <value> [<sub>],
    // or io-code = N for any code).
    int m_IoConfig = 0;
    int m_ParXtra = 0;
    // "property = NAME VALUE" entries of the port's section.
    std::vector<std::pair<std::string, std::string>> m_Properties;
};

class StandInCard
{
public:
    // Reads the card's keys: name, type-number, serial, firmware-version,
    // firmware-variant, ip, mac (six hex bytes with colons), op-mode and the
    // [port N] sections with caps, io-config and properties.
    bool Load(const EmuCardDesc& card, std::string& error);

    const std::string& Name() const { return m_Name; }
    const std::string& Ip() const { return m_Ip; }
    int64_t Serial() const { return m_Serial; }
    int TypeNumber() const { return m_TypeNumber; }
    const std::vector<StandInPort>& Ports() const { return m_Ports; }
    // "property = NAME VALUE" entries of the card's section.
    const std::vector<std::pair<std::string, std::string>>& Properties() const
    {
        return m_Properties;
    }
    int FirmwareVersion() const { return m_FirmwareVersion; }

    struct Descriptor
    {
        int64_t m_Serial;
        int m_TypeNumber, m_FirmwareVersion, m_FirmwareVariant, m_OpMode, m_Port;
        uint8_t m_Ip[4];
        uint8_t m_Mac[6];
    };
    Descriptor GetDescriptor() const;

protected:
    std::string m_Name;
    std::string m_Ip;
    int64_t m_Serial = 0;
    int m_TypeNumber = 0;
    int m_FirmwareVersion = 0;
    int m_FirmwareVariant = 0;
    int m_OpMode = 0;
    uint8_t m_Mac[6] = {};
    // Identity is fixed at Load; a port's I/O configuration may change later
    // under the owner's lock.
    std::vector<StandInPort> m_Ports;
    std::vector<std::pair<std::string, std::string>> m_Properties;
};

#endif // NURVO_TOOLS_STANDINCARD_H
