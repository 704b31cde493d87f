// Board-level firmware blocks of the USB 3 devices: the board control.
#ifndef NURVO_HAL_USB3BOARDCONTROL_H
#define NURVO_HAL_USB3BOARDCONTROL_H

#include "Hal/BlockRegAccess.h"

// General board control: identity of the loaded firmware and its reset.
class IGenBoardControl
{
public:
    virtual NURVO_RESULT FwReset() { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetTypeNumber(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFwVersion(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFwVariant(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFwBuildNum(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual ~IGenBoardControl() {}
};

// Used through IGenBoardControl.
class Usb3BoardControl : public IGenBoardControl
{
public:
    Usb3BoardControl(uint32_t base, IKyHal* hal) : m_Access(base, hal) {}

private:
    NURVO_RESULT FwReset() override;
    NURVO_RESULT GetTypeNumber(int& typeNumber) override;
    NURVO_RESULT GetFwVersion(int& version) override;
    NURVO_RESULT GetFwVariant(int& variant) override;
    NURVO_RESULT GetFwBuildNum(int& build) override;

    BlockRegAccess m_Access;
};

#endif // NURVO_HAL_USB3BOARDCONTROL_H
