// The test-pattern generator of the USB modulator: pattern modes 0 to 5.
#ifndef NURVO_HAL_TESTPATTERNCONTROL_H
#define NURVO_HAL_TESTPATTERNCONTROL_H

#include "Hal/BlockRegAccess.h"

class ITestPatternControl
{
public:
    virtual NURVO_RESULT GetMode(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetMode(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual ~ITestPatternControl() {}
};

class TestPatternControl : public ITestPatternControl
{
public:
    static constexpr int MaxMode = 5;

    TestPatternControl(uint32_t base, IKyHal* hal) : m_Access(base, hal) {}

    // A mode beyond 0 to 5, read or asked for, gives NURVO_E_INTERNAL.
    NURVO_RESULT GetMode(int& mode) override;
    NURVO_RESULT SetMode(int mode) override;

private:
    BlockRegAccess m_Access;
};

#endif // NURVO_HAL_TESTPATTERNCONTROL_H
