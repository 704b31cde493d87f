/*
 * Simulates the SPI devices behind a block's SPI master, configured from a description section.
 * The factory at the end picks a model by the section's "slave" key, loads it from that same
 * section and hands it over only once loading succeeds. From then on transfers drive the model:
 * the converter decodes a header and keeps a register map, while the power meter ignores what is
 * sent and asks the card for the state of another block on the master's port.
 */
#include "Ky/EmuKyRfSlaves.h"

#include "Ky/EmuKyIqBlocks.h"
#include "Ky/EmuKyPcieCard.h"

#include <map>
#include <set>
#include <sstream>

namespace {

// Computed registers take priority over the map in Read, so a write to one of them is stored but
// does not change what is read back.
class Ad9163Model : public EmuSpiSlave
{
public:
    bool Load(const EmuSection& section, std::string& error)
    {
        int64_t id = 0x9163;
        if (!section.GetInt("product-id", id, error) || !section.GetInt("sysref-count", m_SysrefCount, error))
            return false;
        m_ProductId = static_cast<uint16_t>(id);
        if (const EmuEntry* entry = section.Find("fail"))
        {
            std::istringstream words(entry->m_Value);
            std::string word;
            while (words >> word)
            {
                if (word != "boot" && word != "dll" && word != "pll" && word != "nco-ack")
                {
                    error = "line " + std::to_string(entry->m_Line) + ": \"fail\" takes boot, dll, pll, nco-ack";
                    return false;
                }
                m_Failures.insert(word);
            }
        }
        if (const EmuEntry* entry = section.Find("sysref-phase"))
        {
            std::vector<int64_t> values;
            if (!EmuParseInts(entry->m_Value, values) || values.size() != 2)
            {
                error = "line " + std::to_string(entry->m_Line) + ": \"sysref-phase\" is two numbers";
                return false;
            }
            // Only 12 bits are kept and later read as two bytes: 0x1234 becomes 0x234, seen as
            // 0x34 and 0x02.
            m_PhaseA = static_cast<uint16_t>(values[0] & 0xFFF);
            m_PhaseB = static_cast<uint16_t>(values[1] & 0xFFF);
        }
        Reboot();
        return true;
    }
    // Only written registers are lost; identity, phases and chosen failures come from the
    // description and survive.
    void Reboot() override { m_Registers.clear(); }
    void Transfer(const uint8_t* data, size_t length, int32_t readLength, std::vector<uint8_t>& read) override
    {
        if (length < 2)
            return;
        // The top bit of the first byte selects a read, the other 15 bits are the address: 0x01
        // 0x13 0x01 writes 1 to 0x113.
        const uint16_t address = static_cast<uint16_t>((data[0] & 0x7F) << 8 | data[1]);
        if ((data[0] & 0x80) == 0)
        {
            if (length >= 3)
                Write(address, data[2]);
            return;
        }
        // The address rises with each byte, so two bytes from 0x004 give 0x63, 0x91 with the
        // default identity.
        for (int32_t i = 0; i < readLength; ++i)
            read.push_back(Read(static_cast<uint16_t>(address + i)));
    }

private:
    bool Fails(const char* what) const { return m_Failures.count(what) != 0; }
    void Write(uint16_t address, uint8_t value)
    {
        m_Registers[address] = value;
        // A written bit 1 is dropped and derived again: 0x01 is stored as 0x03, or stays 0x01 when
        // "nco-ack" fails.
        if (address == 0x113)
            // The load request (bit 0) is acknowledged in bit 1.
            m_Registers[address] = static_cast<uint8_t>((value & ~0x02) | ((value & 0x01) && !Fails("nco-ack") ? 0x02 : 0));
        else if (address == 0x604 && value == 0x01)
            m_Registers[address] = Fails("boot") ? 0x01 : 0x03;
    }
    uint8_t Read(uint16_t address)
    {
        switch (address)
        {
        case 0x004: return static_cast<uint8_t>(m_ProductId);
        case 0x005: return static_cast<uint8_t>(m_ProductId >> 8);
        case 0x092: return Fails("dll") ? 0 : 1;
        // Worked out at read time: 0x280 must hold both low bits, so 0x03 there gives 1 and 0x01
        // gives 0.
        case 0x281: return !Fails("pll") && (m_Registers[0x280] & 0x03) == 0x03 ? 1 : 0;
        case 0x034: return static_cast<uint8_t>(m_PhaseB);
        case 0x035: return static_cast<uint8_t>(m_PhaseB >> 8);
        case 0x036: return static_cast<uint8_t>(m_SysrefCount);
        case 0x037: return static_cast<uint8_t>(m_PhaseA);
        case 0x038: return static_cast<uint8_t>(m_PhaseA >> 8);
        default: break;
        }
        auto it = m_Registers.find(address);
        return it == m_Registers.end() ? 0 : it->second;
    }

    uint16_t m_ProductId = 0x9163;
    std::set<std::string> m_Failures;
    uint16_t m_PhaseA = 0;
    uint16_t m_PhaseB = 0;
    int m_SysrefCount = 0;
    std::map<uint16_t, uint8_t> m_Registers;
};

class PowerMeterModel : public EmuSpiSlave
{
public:
    // Only a reference is kept, so the master must outlive this model.
    explicit PowerMeterModel(EmuKyBlock& master) : m_Master(master) {}

    bool Load(const EmuSection& section, std::string& error)
    {
        return section.GetInt("reading", m_Reading, error) && section.GetInt("idle-reading", m_IdleReading, error);
    }
    void Transfer(const uint8_t*, size_t, int32_t readLength, std::vector<uint8_t>& read) override
    {
        // The switch is checked on every transfer, so a change shows in the next reading.
        const int value = OnMeter() ? m_Reading : m_IdleReading;
        // Low byte first, then zeros: 30000 (0x7530) is sent as 0x30, 0x75, 0.
        for (int32_t i = 0; i < readLength; ++i)
            read.push_back(i < 2 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
    }

private:
    // The RF switch of the port's I/O block routes the signal to the meter.
    bool OnMeter() const
    {
        EmuKyBlock* io = m_Master.m_pCard == nullptr
                             ? nullptr
                             : m_Master.m_pCard->BlockOfKind(KY_PROXY_IO_KESTREL, m_Master.m_Port);
        std::vector<uint8_t> bytes;
        // A missing block, field or short value counts as not routed, which yields the idle
        // reading.
        if (io == nullptr || !EmuKyIqField(*io, "calibration-switch", bytes) || bytes.size() < 4)
            return false;
        return bytes[0] != 0;
    }

    EmuKyBlock& m_Master;
    int m_Reading = 30000;
    int m_IdleReading = 0;
};

} // namespace

bool EmuNewSpiSlave(const EmuSection& section, EmuKyBlock& master, std::unique_ptr<EmuSpiSlave>& slave,
                    std::string& error)
{
    slave.reset();
    const EmuEntry* kind = section.Find("slave");
    // No "slave" key is a success with a null slave, so callers must check the pointer as well as
    // the result.
    if (kind == nullptr)
        return true;
    if (kind->m_Value == "ad9163")
    {
        std::unique_ptr<Ad9163Model> dac(new Ad9163Model);
        if (!dac->Load(section, error))
            return false;
        slave = std::move(dac);
        return true;
    }
    if (kind->m_Value == "power-meter")
    {
        std::unique_ptr<PowerMeterModel> meter(new PowerMeterModel(master));
        if (!meter->Load(section, error))
            return false;
        slave = std::move(meter);
        return true;
    }
    error = "line " + std::to_string(kind->m_Line) + ": \"slave\" is ad9163 or power-meter";
    return false;
}
