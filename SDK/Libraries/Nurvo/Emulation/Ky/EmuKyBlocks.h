// Firmware function blocks of the emulated block-based PCIe card.
//
// Each [block NAME] section of a card describes one block instance:
//   code = N | none   the block's driver code (NAME begins "BC_" for a
//                     block-controller code, "DF_" for a driver-function
//                     code); "none" publishes no NAME_TYPE property
//   uuid = N          instance uuid (default: 16 and up, in order)
//   role = TEXT       the block's role in its API function (default empty)
// plus the keys of its kind (below and in EmuSpiFlash.h). The block's port is
// the port of the [function] that lists it. A block whose code names a kind
// that is not emulated answers every request "not supported".
//
// The kinds, registered in EmuNewKyBlock (EmuKyBlocks.cpp):
//   GENLOCKCTRL   dco-clocks = N (default 2)
//   GPSTIME, TODCLKCTRL, KA, LEDB, REBOOT, LMH1981: no keys
//   SENSTEMP      sensor = NAME (default "FPGA"), temperature = C
//   TEMPFANMGR    fans = N, sensors = N (defaults 1, 2), temperature = C
//   SPIM          spi-properties = KIND V1 V2 MODE V3 (the reply words);
//                 the slave behind it is a register file of 4096 bytes:
//                 a transfer starts with a 16-bit big-endian command word
//                 (bit 15 read, bits 0-11 register), then data bytes to or
//                 from consecutive registers
//                 (slave = ad9163 or power-meter puts the model of
//                 EmuKyRfSlaves.h there instead)
//   I2CM          the card's [i2c ADDR] devices of the block's port
//   SPIPROM       size = bytes (default 65536); a byte store that only
//                 clears bits
//   DISEQC, SI2166ITF: no keys
//   SPIMF         see EmuSpiFlash.h
//   SDIRX         sdi-status = twelve words of the status reply (clock
//                 detect, three lock flags, HANC and active symbols per
//                 line, lines of fields 1 and 2, level-B flag, payload
//                 identifier, frame period in ns, SDI rate); default: no
//                 signal. sdi-input-std = CODE: the status of a locked
//                 receiver fed that NURVO_VIDSTD standard (-1 no signal;
//                 EmuControl::SetSdiInputStandard changes it); a sender on
//                 the port's SDI line comes first
#ifndef NURVO_EMULATION_EMUKYBLOCKS_H
#define NURVO_EMULATION_EMUKYBLOCKS_H

#include "Core/EmuCard.h"
#include "Proxies/KyProxy.h"
#include "Xp/XpDevIo.h"

#include <cerrno>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

class EmuKyPcieCard;

// One block request as the driver sees it: the header fields and the
// payload after the header.
struct EmuKyRequest
{
    EmuOpenFile* m_pFile = nullptr;
    unsigned m_Code = 0;
    int32_t m_Uuid = 0;
    int32_t m_Port = -1;
    int32_t m_Command = 0;
    int32_t m_Qualifier = -1;
    std::vector<uint8_t> m_In;          // payload
    uint32_t m_OutSize = 0;             // reply capacity
    std::vector<uint8_t> m_Reply;

    bool Has(size_t bytes) const { return m_In.size() >= bytes; }
    template <class T>
    T In(size_t offset) const
    {
        T value{};
        if (offset + sizeof(T) <= m_In.size())
            std::memcpy(&value, &m_In[offset], sizeof(T));
        return value;
    }
    template <class T>
    void Out(size_t offset, const T& value)
    {
        if (m_Reply.size() < offset + sizeof(T))
            m_Reply.resize(offset + sizeof(T), 0);
        std::memcpy(&m_Reply[offset], &value, sizeof(T));
    }
    // A reply of a 32-bit count and the bytes.
    void OutBytes(const uint8_t* data, size_t size);
};

class EmuKyBlock
{
public:
    virtual ~EmuKyBlock() {}

    // Reads the kind's keys of the block's section.
    virtual bool Load(const EmuSection& section, std::string& error);
    // Answers a request for the block: 0 or a driver status.
    virtual int Handle(EmuKyRequest& request) = 0;
    // Whether the block takes part in exclusive access.
    virtual bool TakesExclusiveAccess() const { return false; }
    // The firmware was rebooted.
    virtual void Reboot() {}
    // The card has read every block and function: the block knows its port.
    virtual void Placed() {}
    // Blocks that guard their own state are called without the card's block
    // lock, so that a request may wait (for an interval, an event) while
    // other requests are served.
    virtual bool LocksItself() const { return false; }
    // The operational mode the host last set, readable from a device thread
    // without the block lock; -1 for a block without one.
    virtual int OperationalMode() const { return -1; }
    // Memory of the block that the library maps from the device file at the
    // offset; 0 or an errno value.
    virtual int MapMemory(size_t, off_t, std::shared_ptr<IXpEmuWindow>&) { return ENODEV; }

    std::string m_Name;
    std::string m_Role;
    bool m_HasCode = true;
    int m_Code = 0;
    int m_Uuid = 0;
    int m_Port = -1;                    // driver port, -1 device-wide
    KyProxyType m_Type = KY_PROXY_NONE; // the kind the code names
    unsigned m_RequestCode = 0;         // 0: no request reaches it
    EmuKyPcieCard* m_pCard = nullptr;
};

// A block of the kind (an inert block for kinds that are not emulated).
std::unique_ptr<EmuKyBlock> EmuNewKyBlock(KyProxyType type);

#endif // NURVO_EMULATION_EMUKYBLOCKS_H
