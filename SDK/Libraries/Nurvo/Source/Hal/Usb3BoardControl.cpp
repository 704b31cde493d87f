/*
 * Maps each board-control operation to one row of a field table and hands it to the register
 * access, whose result goes back unchanged.
 */
#include "Hal/Usb3BoardControl.h"

namespace {

// Same order as the table rows, since the values index it.
enum Field
{
    GEN_ID,
    GEN_VERSION,
    GEN_TYPE_NUMBER,
    GEN_FW_VERSION,
    GEN_FW_VARIANT,
    GEN_FW_BUILD,
    GEN_FW_RESET,
};

// Register 8 packs three bytes: 0x00030201 reads as version 1, variant 2 and build 3.
const _KyFwField FwbUsb3GenReg[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {4, 0, 16, 0, FWB_READ_ONLY},
    {8, 0, 8, 0, FWB_READ_ONLY},
    {8, 8, 8, 0, FWB_READ_ONLY},
    {8, 16, 8, 0, FWB_READ_ONLY},
    {12, 0, 1, 1, FWB_STROBE},
};

} // namespace

NURVO_RESULT Usb3BoardControl::FwReset()
{
    return m_Access.Write(FwbUsb3GenReg[GEN_FW_RESET], 1);
}

NURVO_RESULT Usb3BoardControl::GetTypeNumber(int& typeNumber)
{
    return m_Access.Read(FwbUsb3GenReg[GEN_TYPE_NUMBER], typeNumber);
}

NURVO_RESULT Usb3BoardControl::GetFwVersion(int& version)
{
    return m_Access.Read(FwbUsb3GenReg[GEN_FW_VERSION], version);
}

NURVO_RESULT Usb3BoardControl::GetFwVariant(int& variant)
{
    return m_Access.Read(FwbUsb3GenReg[GEN_FW_VARIANT], variant);
}

NURVO_RESULT Usb3BoardControl::GetFwBuildNum(int& build)
{
    return m_Access.Read(FwbUsb3GenReg[GEN_FW_BUILD], build);
}
