// Encoder control is not part of the Windows build: the public control's
// entry points answer NURVO_E_NOT_SUPPORTED and it never attaches.
#include "Nurvo.h"

// Gives every method of the control a fixed answer without touching a device, so that code written
// against the class still links, and creates neither lock nor internal control, which leaves all
// pointers null for the object's whole life.
KyEncControl::KyEncControl()
    : m_HwFuncDesc(), m_pEnc(nullptr), m_pControlAccessLock(nullptr), m_pDetachLockCount(nullptr)
{
}

// Nothing was allocated, so there is nothing to detach or delete.
KyEncControl::~KyEncControl() = default;

// A probe gets the same answer as a real attach, so callers can use either to find out that there
// is no encoder control.
NURVO_RESULT KyEncControl::AttachToPort(KyDevice*, int, bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::Detach() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::GetDescriptor(KyHwFuncDesc&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::GetCodecVersion(KyAudEncStd, std::wstring&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::GetCodecVersion(KyVidEncStd, std::wstring&) { return NURVO_E_NOT_SUPPORTED; }
// Output arguments stay untouched here and in the methods below, so callers must test the result
// before reading them.
NURVO_RESULT KyEncControl::GetOperationalState(OpState&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::GetSupportedStatistics(int&, KyStatistic*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::WaitForInitialized(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::GetEncVersion(int&, int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::GetSourcePort(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::GetIoConfig(int, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::GetIoConfig(int, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::GetIoConfig(int, int&, int&, long long&) { return NURVO_E_NOT_SUPPORTED; }
// Does not preset the outputs to -1, unlike the implementation that drives a device.
NURVO_RESULT KyEncControl::GetIoConfig(int, int&, int&, long long&, long long&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::SetIoConfig(int, int, int, long long, long long) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::GetStatistics(int, KyStatistic*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::GetStatistic(int, bool&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::GetStatistic(int, double&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::GetStatistic(int, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::SetOperationalState(const OpState&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::EnableSettingsVerification(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::GetEncPars(KyEncPars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::SetEncPars(const KyEncPars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::IsSeamless(const KyEncPars&, bool&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyEncControl::Reboot() { return NURVO_E_NOT_SUPPORTED; }
// Neither lock can be obtained, so a caller that tests the result never enters the protected
// section.
NURVO_RESULT KyEncControl::DetachLock() { return NURVO_E_NOT_SUPPORTED; }
// Does nothing, as DetachLock never hands out a lock; ControlAccessUnlock is empty for the same
// reason.
void KyEncControl::DetachUnlock() {}
NURVO_RESULT KyEncControl::ControlAccessLock() { return NURVO_E_NOT_SUPPORTED; }
void KyEncControl::ControlAccessUnlock() {}
