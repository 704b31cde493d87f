// The multi-PLP output is not part of the Windows build: its entry points
// answer NURVO_E_NOT_SUPPORTED, and it is never attached.
#include "Nurvo.h"

// Sets both members as the full implementation does. Nothing in these functions changes them
// afterwards, so m_pMplp stays null.
KyMplpOutpChannel::KyMplpOutpChannel() : m_VirtualAttached(false), m_pMplp(nullptr) {}

// There is no helper to stop or delete and no call to wait for, so the default is enough; the base
// class destructor still runs.
KyMplpOutpChannel::~KyMplpOutpChannel() = default;

// A constant answer that matches the two attach functions, neither of which can succeed. Code that
// tests the attachment before using the channel therefore takes its unattached path.
bool KyMplpOutpChannel::IsAttached() { return false; }

// The base class is not called, so no port is taken and the device is not touched. A probe gets
// the same answer as a real attach.
NURVO_RESULT KyMplpOutpChannel::AttachToPort(KyDevice*, int, bool) { return NURVO_E_NOT_SUPPORTED; }
// Not passed on to the base class either, unlike in the full implementation, where the port's
// ClearFifo has the last word.
NURVO_RESULT KyMplpOutpChannel::ClearFifo() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::ClearFlags(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::ClearSfnErrors() { return NURVO_E_NOT_SUPPORTED; }
// Answers with an error although there is nothing to release, so cleanup code should not take the
// result as a sign that something is still held. A loop that repeats while IsAttached is true ends
// at once.
NURVO_RESULT KyMplpOutpChannel::Detach(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetAttribute(int, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetAttribute(int, KyModPars&, int&) { return NURVO_E_NOT_SUPPORTED; }
// The description is left as the caller had it. The full implementation always returns NURVO_OK
// here, so code shared between platforms must look at the result.
NURVO_RESULT KyMplpOutpChannel::GetDescriptor(KyHwFuncDesc&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetExtClkFreq(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetFailsafeAlive(bool&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetFailsafeConfig(bool&, int&) { return NURVO_E_NOT_SUPPORTED; }
// The number of the sub-FIFO is not examined: a non-zero value gives NURVO_E_NOT_SUPPORTED here,
// not NURVO_E_INVALID_ARG.
NURVO_RESULT KyMplpOutpChannel::GetFifoLoad(int&, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetFifoSize(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetFifoSizeMax(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetFifoSizeTyp(int&) { return NURVO_E_NOT_SUPPORTED; }
// Neither reference is written. A caller that passes uninitialised variables must check the result
// before reading them, and the same goes for the other getters in this list.
NURVO_RESULT KyMplpOutpChannel::GetFlags(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
// Each declared overload needs a definition of its own, even a constant one; otherwise code that
// uses it would compile but fail to link.
NURVO_RESULT KyMplpOutpChannel::GetIoConfig(int, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetIoConfig(int, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetIoConfig(int, int&, int&, long long&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetIoConfig(int, int&, int&, long long&, long long&)
{ return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetIpPars(KyIpPars*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetIpPars(KyIpPars2*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetMaxFifoSize(int&) { return NURVO_E_NOT_SUPPORTED; }
// The three integers are not set to -1 as in the full implementation, and the parameter pointer
// keeps its old value, so it must not be followed after this call.
NURVO_RESULT KyMplpOutpChannel::GetModControl(int&, int&, int&, int&, void*&)
{ return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetOutputLevel(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetRfControl(long long&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetRfControl(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetRfControl(double&, int&) { return NURVO_E_NOT_SUPPORTED; }
// The SFN calls never answer NURVO_E_NOT_ATTACHED here, although IsAttached is false.
NURVO_RESULT KyMplpOutpChannel::GetSfnMaxTimeDiff(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetSfnMinTriggerModeDelay(KyFractionInt, int&)
{ return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetSfnModDelay(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetSfnStatus(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetSpiClk(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetTargetId(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetTsRateBps(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetTsRateBps(KyFractionInt&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetTxControl(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetTxMode(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::LedControl(int) { return NURVO_E_NOT_SUPPORTED; }
// Nothing is stopped and no port is reset, whatever the mode.
NURVO_RESULT KyMplpOutpChannel::Reset(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetChannelModelling(bool, KyCmPars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetCustomRollOff(bool, KyFilterPars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetFailsafeAlive() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetFailsafeConfig(bool, int) { return NURVO_E_NOT_SUPPORTED; }
// The lower limit of 0x40000 is not applied: 0 and 0x40000 get the same answer.
NURVO_RESULT KyMplpOutpChannel::SetFifoSize(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetFifoSizeMax() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetFifoSizeTyp() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetIoConfig(int, int, int, long long, long long)
{ return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetIpPars(KyIpPars*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetIpPars(KyIpPars2*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetIsdbtCaptFile(void*) { return NURVO_E_NOT_SUPPORTED; }
// The parameter types that the helper accepts elsewhere are refused here in the same way as the
// others. The result therefore says nothing about a particular standard, and the parameters are
// not read.
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyAtsc3Pars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyAtsc3StltpPars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyCmmbPars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyDrmPars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyDvbC2Pars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyDvbCidPars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyDvbS2Pars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyDvbS2ModPars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyDvbTPars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyDvbT2Pars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyIqDirectPars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyIsdbsPars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyIsdbS3Pars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyIsdbtPars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyIsdbTmmPars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(int, int, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetModControl(unsigned char*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetMultiModConfig(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetOutputLevel(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetPhaseNoiseControl(KyPhaseNoisePars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetPower(int) { return NURVO_E_NOT_SUPPORTED; }
// The three frequency types are all present, so calls resolve to the same overloads as in the full
// implementation and shared code compiles unchanged.
NURVO_RESULT KyMplpOutpChannel::SetRfControl(long long) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetRfControl(double) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetRfControl(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetRfMode(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetRfMode(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetSfnAllowedTimeDiff(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetSfnControl(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetSnr(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetSpiClk(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetTsRateBps(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetTsRateBps(KyFractionInt) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetTsRateRatio(int, int) { return NURVO_E_NOT_SUPPORTED; }
// The value 1, which stops the transmission elsewhere, is refused like any other.
NURVO_RESULT KyMplpOutpChannel::SetTxControl(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetTxMode(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetTxPolarity(int) { return NURVO_E_NOT_SUPPORTED; }
// No byte is taken from the buffer, which remains the caller's to keep or free.
NURVO_RESULT KyMplpOutpChannel::Write(char*, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::WritePacket(char*, int, const KyFractionInt&)
{ return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetModBufLoads(bool&, int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetModBufLoadsRaw(bool&, int&, int&, int&, int&)
{ return NURVO_E_NOT_SUPPORTED; }
// The callback is neither stored nor called, and the context pointer is dropped. The caller can
// release both right after the call.
NURVO_RESULT KyMplpOutpChannel::AttachVirtual(KyDevice*, bool (*)(void*, KyVirtualOutData*), void*)
{ return NURVO_E_NOT_SUPPORTED; }
// The free space is not written. A writer that waits until enough room is reported has to stop on
// the error result, or it would test the same old value forever.
NURVO_RESULT KyMplpOutpChannel::GetMplpFifoFree(int, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetMplpFifoLoad(int, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetMplpFifoSize(int, int&) { return NURVO_E_NOT_SUPPORTED; }
// The status pointer is not used, so nothing is filled in and null makes no difference.
NURVO_RESULT KyMplpOutpChannel::GetMplpModStatus(KyDvbC2ModStatus*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetMplpModStatus(KyDvbS2ModStatus*) { return NURVO_E_NOT_SUPPORTED; }
// Answers directly and does not go through the two-status overload.
NURVO_RESULT KyMplpOutpChannel::GetMplpModStatus(KyDvbT2ModStatus*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::GetMplpModStatus(KyDvbT2ModStatus*, KyDvbT2ModStatus*)
{ return NURVO_E_NOT_SUPPORTED; }
// There is no capability test on this path; the answer is the same with enable true or false.
NURVO_RESULT KyMplpOutpChannel::SetMplpChannelModelling(bool, KyCmPars&, int)
{ return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::SetTimeInfo(KyTimeOfDay) { return NURVO_E_NOT_SUPPORTED; }
// Returns at once. The full implementation can block in a stream's FIFO until Detach releases it,
// which cannot happen here.
NURVO_RESULT KyMplpOutpChannel::WriteMplp(int, char*, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyMplpOutpChannel::WriteMplpPacket(int, char*, int) { return NURVO_E_NOT_SUPPORTED; }
// The time is not examined, so 0/0 gives NURVO_E_NOT_SUPPORTED here instead of
// NURVO_E_INVALID_ARG.
NURVO_RESULT KyMplpOutpChannel::WriteMplpPacket(int, char*, int, KyFractionInt)
{ return NURVO_E_NOT_SUPPORTED; }
