/*
 * Keeps a setting register and an enabled flag up to date for three ways of steering an
 * oscillator: a register write, a driver request and a two-byte I2C write. Load chooses the
 * sub-device and the DAC address; AddRegisters then remembers that sub-device's register window,
 * without which requests are passed on. The I2C path changes the setting but not the flag.
 */
#include "Board/EmuVcxo.h"

#include "Core/EmuCard.h"
#include "Core/EmuRegisters.h"
#include "Core/EmuStatus.h"
#include "Core/EmuWire.h"
#include "Hal/OrbIoctl.h"

#include <cstring>

namespace {

constexpr uint32_t ControlReg = 0x40;
constexpr uint32_t SettingReg = 0x60;

} // namespace

bool EmuVcxo::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    int64_t dac = -1;
    if (!section.GetInt("sub-device", m_SubDvc, error) || !section.GetInt("dac", dac, error))
        return false;
    // The parity test applies from 0 up, because -1, which stands for no DAC, is odd as well.
    if (m_SubDvc < 0 || m_SubDvc >= card.NumInstances() || dac < -1 || dac > 0xFE || (dac >= 0 && (dac & 1)))
    {
        error = section.Where() + ": \"sub-device\" names an instance, \"dac\" an even 8-bit I2C address";
        return false;
    }
    m_DacAddress = static_cast<int>(dac);
    return true;
}

void EmuVcxo::AddRegisters(EmuRegisterWindow& window, int subDvc)
{
    if (subDvc != m_SubDvc)
        return;
    m_pWindow = &window;
    EmuRegisterWindow* model = &window;
    window.OnWrite(ControlReg, [this, model](uint32_t, uint32_t value) {
        // Writing 0x00020001 stores the setting 0x200 and switches the oscillator on through bit
        // 0.
        model->Poke(SettingReg, (value >> 8) & 0x3FF);
        m_Enabled = (value & 1) != 0;
        return value;
    });
}

// The VCXO request: command 0 with the setting, or -1 when the VCXO is
// switched off (the last setting stays). The family answers it.
bool EmuVcxo::Request(EmuOpenFile& file, unsigned long code, void* argument, int& result)
{
    if (argument == nullptr || file.Instance() != m_SubDvc || m_pWindow == nullptr)
        return false;
    if (code == ORB_IOCTL_RX_CMD)
    {
        // The genlock reference state of driver port 0: locked, enabled.
        EmuRequest req;
        req.m_pFile = &file;
        req.m_Code = ORB_IOCTL_RX_CMD;
        req.m_pBuf = static_cast<uint8_t*>(argument);
        req.m_Header = OrbIoctlType(ORB_IOCTL_RX_CMD) == ORB_IOCTL_TYPE_HEADER;
        int failure = 0;
        if (!req.Start(true, failure) || req.NeedIn(sizeof(_OrbIoctlCmdHdr)) != 0 ||
            EmuWire::Get<uint32_t>(req.m_In, 0) != ORB_RX_CMD_GENREF_STATE_GET ||
            EmuWire::Get<int32_t>(req.m_In, 4) != 0)
            return false;
        const int32_t state = m_Enabled ? 1 : 0;
        // Enabled and locked are both taken from the one flag, so they never differ.
        const int32_t reply[2] = {state, state};
        result = EmuFail(req.Reply(reply, sizeof(reply)));
        return true;
    }
    if (code != ORB_IOCTL_VCXO_CMD)
        return false;
    _OrbIoctlVcxoInput input;
    std::memcpy(&input, argument, sizeof(input));
    if (input.m_Cmd == 0)
    {
        // The flag follows the request even when the setting is left as it was.
        m_Enabled = input.m_Value != -1;
        if (input.m_Value != -1)
            m_pWindow->Poke(SettingReg, static_cast<uint32_t>(input.m_Value));
    }
    return false;
}

bool EmuVcxo::I2cTransfer(int subDvc, int port, int address, bool read, uint8_t* data, int length, int& status)
{
    // The mask drops the read/write bit, so 0x98 and 0x99 both reach a DAC at 0x98.
    if (subDvc != m_SubDvc || port != -1 || m_DacAddress < 0 || (address & 0xFFE) != m_DacAddress)
        return false;
    // The DAC takes whole settings only; it has nothing to read.
    if (read || length != 2)
    {
        status = EMU_ST_DEVICE;
        return true;
    }
    if (m_pWindow != nullptr)
        m_pWindow->Poke(SettingReg, (static_cast<uint32_t>(data[0]) << 8) | data[1]);
    // The bytes 0x01 and 0x80 have made the setting 0x0180.
    status = 0;
    return true;
}
