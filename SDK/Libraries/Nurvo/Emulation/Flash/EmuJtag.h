// A JTAG chain of one programmable device behind the JTAG control register
// of a classic card (and its data register for kind 4): an IEEE 1149.1 TAP
// controller with a 10-bit instruction register and a configuration memory
// that a Jam program erases, programs and verifies.
//
// Section [jtag]:
//   kind = 1 | 2 | 4            how the host reaches the chain (default 4)
//   control-register = OFFSET   default 0x08; kind 1 boards name theirs
//   data-register = OFFSET      kind 4: default 0x1C
//   design-register = OFFSET    a device register that reads word 0 of the
//                               configuration memory, the programmed design
//                               (default none)
//   idcode = N                  default 0x0A5C30DD
//   size = bytes                configuration memory, a multiple of 4
//                               (default 64 KiB, erased)
//   sub-device = N              the driver instance whose registers it has
//   and the timing and fault keys of EmuFlashPart.h (an erase of the whole
//   memory is one sector, each programmed word one page).
// Image file "<card>.jtag".
//
// Control register bits: 1 TDO (read), 2 TMS, 3 TCK, 4 TDI, 5 enable (the
// host drives the chain; no cycle without it), 6 busy (kind 4: while the
// configuration memory works), 8-13 bit count of a bulk shift (kind 4).
// Kinds 1 and 2: a write that raises TCK clocks one cycle with TMS and TDI.
// Kind 4: a write with TCK set clocks one cycle (TCK reads back 0); a write
// without it sets the bulk control word; a word written to the data register
// is shifted out on TDI, least significant bit first, with TMS high on the
// last bit when bit 2 of the control word is set; reading the data register
// gives the TDO bits of that shift in the same order. TDO shows bit 0 of the
// shift register in the Shift states and 0 elsewhere.
//
// Instructions (all other codes select BYPASS, 1 bit):
//   0x006 IDCODE      32 bits: the idcode
//   0x007 USERCODE    32 bits: word 0 of the configuration memory
//   0x2F2 CFG_ERASE   entering Update-IR erases the whole memory (1-bit DR)
//   0x2F4 CFG_ADDRESS 16 bits: Update-DR sets the word address
//   0x2F6 CFG_PROGRAM 32 bits: Update-DR programs the word at the address
//                     (NOR: bits only clear) and moves the address on
//   0x2F8 CFG_VERIFY  32 bits: Capture-DR loads the word at the address,
//                     Update-DR moves the address on
// The instruction register captures binary ...0001; Test-Logic-Reset selects
// IDCODE. A hung or cut memory leaves the chain dead: busy stays set (kind 4),
// cycles change nothing and TDO reads 1.
#ifndef NURVO_EMULATION_EMUJTAG_H
#define NURVO_EMULATION_EMUJTAG_H

#include "Core/EmuFeature.h"
#include "Flash/EmuFlashPart.h"

#include <mutex>

// The TAP controller and its registers, clocked one cycle at a time.
class EmuJtagTap
{
public:
    static constexpr int IrLength = 10;
    static constexpr uint32_t Idcode = 0x006;
    static constexpr uint32_t Usercode = 0x007;
    static constexpr uint32_t CfgErase = 0x2F2;
    static constexpr uint32_t CfgAddress = 0x2F4;
    static constexpr uint32_t CfgProgram = 0x2F6;
    static constexpr uint32_t CfgVerify = 0x2F8;
    static constexpr uint32_t Bypass = 0x3FF;

    // The TAP states in the player's numbering (0 Test-Logic-Reset, 1
    // Run-Test/Idle, 2-8 the DR column, 9-15 the IR column).
    enum State
    {
        Reset = 0,
        Idle,
        DrSelect,
        DrCapture,
        DrShift,
        DrExit1,
        DrPause,
        DrExit2,
        DrUpdate,
        IrSelect,
        IrCapture,
        IrShift,
        IrExit1,
        IrPause,
        IrExit2,
        IrUpdate,
    };

    EmuJtagTap(EmuFlashImage& image, EmuFlashBehaviour& behaviour, uint32_t idcode);

    // One rising TCK edge; returns TDO as it was before the edge.
    int Clock(int tms, int tdi);
    // TDO now (1 on a dead chain).
    int Tdo() const;
    bool Dead() const { return m_Dead; }
    State CurrentState() const { return m_State; }
    uint32_t Instruction() const { return m_Ir; }
    // The memory's word 0 (the design).
    uint32_t Design() const;

private:
    int DrLength() const;
    uint32_t MemoryWord(uint32_t index) const;
    void Capture(bool ir);
    void Update(bool ir);

    EmuFlashImage& m_Image;
    EmuFlashBehaviour& m_Behaviour;
    uint32_t m_Idcode;
    State m_State = Reset;
    uint32_t m_Ir = Idcode;
    uint64_t m_Shift = 0;
    int m_ShiftLength = 0;
    uint32_t m_Address = 0;
    bool m_Dead = false;
};

class EmuJtag : public EmuFeature
{
public:
    bool Load(EmuCard& card, const EmuSection& section, std::string& error) override;
    void AddRegisters(EmuRegisterWindow& window, int subDvc) override;
    // A chain outside a card (the register file of a network-device
    // stand-in): the image is the file at imagePath, the registers those of
    // sub-device 0.
    bool LoadStandalone(const EmuSection& section, const std::string& imagePath, std::string& error);

private:
    bool LoadChain(const EmuSection& section, int numInstances, const std::string& imagePath,
                   std::string& error);
    uint32_t ReadControl(uint32_t stored);
    uint32_t WriteControl(uint32_t stored, uint32_t value);
    uint32_t ShiftData(uint32_t control, uint32_t value);
    bool Busy() const;

    int m_Kind = 4;
    int m_SubDvc = 0;
    uint32_t m_Control = 0x08;
    uint32_t m_Data = 0x1C;
    int64_t m_DesignRegister = -1;
    EmuFlashImage m_Image;
    EmuFlashBehaviour m_Behaviour;
    std::unique_ptr<EmuJtagTap> m_pTap;

    std::mutex m_Mutex;
    uint32_t m_ShiftedOut = 0;
};

#endif // NURVO_EMULATION_EMUJTAG_H
