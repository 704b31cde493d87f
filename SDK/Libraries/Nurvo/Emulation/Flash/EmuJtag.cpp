/*
 * Turns host accesses to the JTAG registers into TCK cycles for a modelled TAP, whose instructions
 * erase, program and verify a flash image. EmuJtag checks the section, opens the image and hooks
 * the register handlers; these reach the TAP under m_Mutex, either one cycle per control write or
 * a whole word per data write. EmuJtagTap then does the work of the state it leaves, moves through
 * the Next table, and carries out the instruction or data on entering an update state. A failed or
 * hung flash operation sets m_Dead, which stops the TAP from there on.
 */
#include "Flash/EmuJtag.h"

#include "Core/EmuCard.h"
#include "Core/EmuRegisters.h"

namespace {

// The state after a rising TCK edge with TMS 0 and with TMS 1 (IEEE 1149.1).
const EmuJtagTap::State Next[16][2] = {
    {EmuJtagTap::Idle, EmuJtagTap::Reset},         {EmuJtagTap::Idle, EmuJtagTap::DrSelect},
    {EmuJtagTap::DrCapture, EmuJtagTap::IrSelect}, {EmuJtagTap::DrShift, EmuJtagTap::DrExit1},
    {EmuJtagTap::DrShift, EmuJtagTap::DrExit1},    {EmuJtagTap::DrPause, EmuJtagTap::DrUpdate},
    {EmuJtagTap::DrPause, EmuJtagTap::DrExit2},    {EmuJtagTap::DrShift, EmuJtagTap::DrUpdate},
    {EmuJtagTap::Idle, EmuJtagTap::DrSelect},      {EmuJtagTap::IrCapture, EmuJtagTap::Reset},
    {EmuJtagTap::IrShift, EmuJtagTap::IrExit1},    {EmuJtagTap::IrShift, EmuJtagTap::IrExit1},
    {EmuJtagTap::IrPause, EmuJtagTap::IrUpdate},   {EmuJtagTap::IrPause, EmuJtagTap::IrExit2},
    {EmuJtagTap::IrShift, EmuJtagTap::IrUpdate},   {EmuJtagTap::Idle, EmuJtagTap::DrSelect},
};

// Tdo and BusyBit are worked out at each read and stripped from writes; the other bits come from
// the host.
constexpr uint32_t Tdo = 0x02;
constexpr uint32_t Tms = 0x04;
constexpr uint32_t Tck = 0x08;
constexpr uint32_t Tdi = 0x10;
constexpr uint32_t Enable = 0x20;
constexpr uint32_t BusyBit = 0x40;

} // namespace

//-----------------------------------------------------------------------------
// EmuJtagTap

EmuJtagTap::EmuJtagTap(EmuFlashImage& image, EmuFlashBehaviour& behaviour, uint32_t idcode)
    : m_Image(image), m_Behaviour(behaviour), m_Idcode(idcode)
{
}

// The index is widened before it is multiplied and wraps at the image size: in a 64 KiB memory
// word 0x4000 is byte 0x10000, so word 0 again. Bytes are put together lowest first, the order in
// which Update stores them. The status of the read is not passed on; the buffer starts as 0xFF,
// the erased value.
uint32_t EmuJtagTap::MemoryWord(uint32_t index) const
{
    uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    m_Image.Read(static_cast<uint32_t>((uint64_t(index) * 4) % m_Image.Size()), 4, bytes);
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

uint32_t EmuJtagTap::Design() const
{
    return MemoryWord(0);
}

// The length belongs to the current instruction, so it must be asked after Update has set m_Ir.
// CfgErase and unknown codes take the one-bit default.
int EmuJtagTap::DrLength() const
{
    switch (m_Ir)
    {
    case Idcode:
    case Usercode:
    case CfgProgram:
    case CfgVerify: return 32;
    case CfgAddress: return 16;
    default: return 1;
    }
}

int EmuJtagTap::Tdo() const
{
    if (m_Dead)
        return 1;
    return (m_State == DrShift || m_State == IrShift) ? static_cast<int>(m_Shift & 1) : 0;
}

void EmuJtagTap::Capture(bool ir)
{
    if (ir)
    {
        m_Shift = 0x001;
        m_ShiftLength = IrLength;
        return;
    }
    // The length is fixed here for the whole scan, because Clock needs it to know where TDI
    // enters.
    m_ShiftLength = DrLength();
    switch (m_Ir)
    {
    case Idcode: m_Shift = m_Idcode; break;
    case Usercode: m_Shift = Design(); break;
    case CfgVerify: m_Shift = MemoryWord(m_Address); break;
    default: m_Shift = 0; break;
    }
}

void EmuJtagTap::Update(bool ir)
{
    EmuFlashBehaviour::Outcome outcome = EmuFlashBehaviour::Outcome::Done;
    if (ir)
    {
        // The host sends the code least significant bit first, so after ten shifts it stands in
        // bits 0 to 9. With fewer shifts, captured bits are still among them.
        m_Ir = static_cast<uint32_t>(m_Shift) & ((1u << IrLength) - 1);
        if (m_Ir == CfgErase)
            outcome = m_Behaviour.Erase(m_Image, 0, static_cast<uint32_t>(m_Image.Size()), 1);
    }
    else
    {
        // Both ways of setting the address reduce it by this count, so m_Address * 4 stays inside
        // the image. With 64 KiB there are 16384 words, and address 0x4001 becomes 1.
        uint32_t words = static_cast<uint32_t>(m_Image.Size() / 4);
        switch (m_Ir)
        {
        case CfgAddress: m_Address = static_cast<uint32_t>(m_Shift & 0xFFFF) % words; break;
        case CfgProgram:
        {
            // Lowest byte first, to match MemoryWord: 0x11223344 is stored as 44 33 22 11.
            uint8_t bytes[4];
            for (int i = 0; i < 4; ++i)
                bytes[i] = static_cast<uint8_t>(m_Shift >> (8 * i));
            outcome = m_Behaviour.Program(m_Image, m_Address * 4, bytes, 4, 1);
            m_Address = (m_Address + 1) % words;
            break;
        }
        // The address moves on after the scan, not at capture, so the first verify after
        // CfgAddress returns the addressed word itself.
        case CfgVerify: m_Address = (m_Address + 1) % words; break;
        default: break;
        }
    }
    // An image that another process held leaves the word unchanged: only a
    // verify finds it.
    if (outcome == EmuFlashBehaviour::Outcome::Failed || outcome == EmuFlashBehaviour::Outcome::Hang)
        m_Dead = true;
}

// The order matters: TDO is sampled first, then the state being left does its capture or shift,
// then the state changes. The cycle that leaves a shift state with TMS high therefore still shifts
// a bit, and a 32-bit scan takes 32 cycles there, the last one included.
int EmuJtagTap::Clock(int tms, int tdi)
{
    int tdo = Tdo();
    if (m_Dead)
        return tdo;
    if (m_State == DrCapture || m_State == IrCapture)
        Capture(m_State == IrCapture);
    else if (m_State == DrShift || m_State == IrShift)
    {
        // TDI enters at the top bit of the register and moves down one place per cycle. In a
        // 32-bit register the first bit enters at bit 31 and reaches bit 0 after 31 more cycles.
        m_Shift >>= 1;
        if (tdi)
            m_Shift |= uint64_t(1) << (m_ShiftLength - 1);
    }
    m_State = Next[m_State][tms ? 1 : 0];
    // Updates run on entry, once per pass through the state. Five cycles with TMS high lead to
    // Reset from every state, but from a shift state they pass an update state on the way, which
    // acts as usual.
    if (m_State == DrUpdate || m_State == IrUpdate)
        Update(m_State == IrUpdate);
    else if (m_State == Reset)
        m_Ir = Idcode;
    return tdo;
}

//-----------------------------------------------------------------------------
// EmuJtag

bool EmuJtag::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    if (!LoadChain(section, card.NumInstances(), card.Dir() + "/" + card.Name() + ".jtag", error))
        return false;
    // The lock word comes from the card, so a standalone chain has none set.
    m_Image.SetLockWord(card.ImageLockWord());
    return true;
}

bool EmuJtag::LoadStandalone(const EmuSection& section, const std::string& imagePath,
                             std::string& error)
{
    // One instance means that "sub-device" can only be 0.
    return LoadChain(section, 1, imagePath, error);
}

bool EmuJtag::LoadChain(const EmuSection& section, int numInstances, const std::string& imagePath,
                        std::string& error)
{
    // Registers and idcode are read as 64-bit values and narrowed only after the checks; otherwise
    // 0x100000008 would pass as offset 8.
    int64_t control = m_Control;
    int64_t data = m_Data;
    int64_t idcode = 0x0A5C30DD;
    uint32_t size = 0x10000;
    if (!section.GetInt("kind", m_Kind, error) || !section.GetInt("control-register", control, error) ||
        !section.GetInt("data-register", data, error) || !section.GetInt("design-register", m_DesignRegister, error) ||
        !section.GetInt("idcode", idcode, error) || !section.GetInt("sub-device", m_SubDvc, error) ||
        !EmuGetSize(section, "size", 0x1000000, size, error))
        return false;
    auto validRegister = [](int64_t offset) { return offset >= 0 && offset <= 0xFFFC && offset % 4 == 0; };
    if ((m_Kind != 1 && m_Kind != 2 && m_Kind != 4) || !validRegister(control) || !validRegister(data) ||
        (m_DesignRegister != -1 && !validRegister(m_DesignRegister)) || idcode < 0 || idcode > 0xFFFFFFFFll ||
        size % 4 != 0 || m_SubDvc < 0 || m_SubDvc >= numInstances)
    {
        error = section.Where() + ": \"kind\" is 1, 2 or 4, registers are aligned offsets, \"idcode\" 32 bits, "
                                  "\"size\" a multiple of 4, \"sub-device\" an instance";
        return false;
    }
    m_Control = static_cast<uint32_t>(control);
    m_Data = static_cast<uint32_t>(data);
    if (!m_Behaviour.Load(section, size, error) || !m_Image.Init(imagePath, size, nullptr, error))
        return false;
    // The TAP keeps references to the image and the behaviour, so both must be loaded first and
    // outlive it. The member order in the class sees to the latter.
    m_pTap.reset(new EmuJtagTap(m_Image, m_Behaviour, static_cast<uint32_t>(idcode)));
    return true;
}

// Kinds 1 and 2 have no busy bit, and their cycles are not held back while the memory works.
bool EmuJtag::Busy() const
{
    return m_Kind == 4 && (m_pTap->Dead() || m_Behaviour.Busy());
}

void EmuJtag::AddRegisters(EmuRegisterWindow& window, int subDvc)
{
    if (subDvc != m_SubDvc)
        return;
    window.OnRead(m_Control, [this](uint32_t stored) { return ReadControl(stored); });
    window.OnWrite(m_Control, [this](uint32_t stored, uint32_t value) { return WriteControl(stored, value); });
    if (m_Kind == 4)
    {
        EmuRegisterWindow* model = &window;
        uint32_t control = m_Control;
        // Count, enable and TMS come from the stored control word, so the host must write that
        // register before the data register.
        window.OnWrite(m_Data, [this, model, control](uint32_t, uint32_t value) {
            return ShiftData(model->Peek(control), value);
        });
        window.OnRead(m_Data, [this](uint32_t) {
            std::lock_guard<std::mutex> guard(m_Mutex);
            return m_ShiftedOut;
        });
    }
    if (m_DesignRegister >= 0)
        window.OnRead(static_cast<uint32_t>(m_DesignRegister), [this](uint32_t) {
            std::lock_guard<std::mutex> guard(m_Mutex);
            return m_pTap->Design();
        });
}

uint32_t EmuJtag::ReadControl(uint32_t stored)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return (stored & ~(Tdo | BusyBit)) | (m_pTap->Tdo() ? Tdo : 0) | (Busy() ? BusyBit : 0);
}

uint32_t EmuJtag::WriteControl(uint32_t stored, uint32_t value)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    value &= ~(Tdo | BusyBit);
    bool enabled = (value & Enable) != 0;
    if (m_Kind == 4)
    {
        // Each write with TCK set is a cycle of its own. While the chain is busy the cycle is
        // dropped, not queued, so the host has to poll the busy bit.
        if (enabled && (value & Tck) && !Busy())
            m_pTap->Clock((value & Tms) ? 1 : 0, (value & Tdi) ? 1 : 0);
        return value & ~Tck;
    }
    // Only a rise against the stored value counts. Starting with TCK low, writing 0x28, 0x20, 0x28
    // clocks twice, but 0x28, 0x28 only once.
    if (enabled && (value & Tck) && !(stored & Tck))
        m_pTap->Clock((value & Tms) ? 1 : 0, (value & Tdi) ? 1 : 0);
    return value;
}

uint32_t EmuJtag::ShiftData(uint32_t control, uint32_t value)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // A refused shift leaves the TDO bits of the previous one readable.
    if (!(control & Enable) || Busy())
        return value;
    // The field can hold up to 63, but a data word has 32 bits, and shifting it further would be
    // undefined. A control word of 0x0824 means 8 bits, enabled, with TMS high on the eighth.
    int count = static_cast<int>((control >> 8) & 0x3F);
    if (count > 32)
        count = 32;
    uint32_t out = 0;
    for (int i = 0; i < count; ++i)
    {
        int tms = (control & Tms) && i == count - 1 ? 1 : 0;
        if (m_pTap->Clock(tms, static_cast<int>((value >> i) & 1)))
            out |= 1u << i;
    }
    m_ShiftedOut = out;
    return value;
}
