// The advanced demodulator is not part of the Windows build: its entry
// points answer NURVO_E_NOT_SUPPORTED.
#include "Nurvo.h"

// All pointers are null and no mutex or detach counter is created, so building the object takes no
// resources and cannot fail for lack of them.
KyAdvDemod::KyAdvDemod()
    : m_HwFuncDesc()
    , m_pAdvDemod(nullptr)
    , m_pBbDemod(nullptr)
    , m_pChannel(nullptr)
    , m_Virtual(false)
    , m_pReadAccessLock(nullptr)
    , m_pDetachLockCount(nullptr)
{
}

// The constructor allocates nothing and the attach calls below set nothing, so there is nothing to
// release. A stub that starts to allocate would need a real destructor.
KyAdvDemod::~KyAdvDemod() = default;

// Since neither attach call stores a channel, an object can never become attached and the pointers
// stay null for its whole life.
NURVO_RESULT KyAdvDemod::AttachToPort(KyDevice*, int, bool, bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::AttachVirtual(KyDevice*, ReadFunc, void*) { return NURVO_E_NOT_SUPPORTED; }
// Answers neither NURVO_E_NOT_ATTACHED nor NURVO_E_TIMEOUT, so a caller that repeats Detach while
// it times out stops after the first try.
NURVO_RESULT KyAdvDemod::Detach(int) { return NURVO_E_NOT_SUPPORTED; }
// The descriptor is left untouched, as are the output arguments of the getters below. Callers must
// check the result before using them.
NURVO_RESULT KyAdvDemod::GetDescriptor(KyHwFuncDesc&) { return NURVO_E_NOT_SUPPORTED; }
// No count is raised, so a caller must treat this as a lock not taken.
NURVO_RESULT KyAdvDemod::DetachLock() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::DetachUnlock() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::ReadAccessLock() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::ReadAccessUnlock() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::ClearFlags(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::CloseStream(long long) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::GetDemodControl(KyDemodPars*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::GetFlags(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
// Each overload answers directly instead of calling the longest one, and none sets its outputs to
// -1.
NURVO_RESULT KyAdvDemod::GetIoConfig(int, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::GetIoConfig(int, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::GetIoConfig(int, int&, int&, long long&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::GetIoConfig(int, int&, int&, long long&, long long&)
{ return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::GetPars(int, KyPar*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::GetRxControl(int&) { return NURVO_E_NOT_SUPPORTED; }
// The caller's value stays as it was, whichever type is asked for.
NURVO_RESULT KyAdvDemod::GetStatistic(int, bool&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::GetStatistic(int, double&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::GetStatistic(int, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::GetStatistics(int, KyStatistic*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::GetStreamSelection(std::vector<KyStreamSelPars>&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::GetSupportedPars(int&, KyPar*) { return NURVO_E_NOT_SUPPORTED; }
// The count is not set to zero, so a caller must not size an array from it after this result.
NURVO_RESULT KyAdvDemod::GetSupportedStatistics(int&, KyStatistic*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::GetTsRateBps(long long, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::GetTunerFrequency(long long&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::LedControl(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::OpenStream(KyStreamSelPars) { return NURVO_E_NOT_SUPPORTED; }
// The function and its opaque pointer are dropped, not stored, so a registered callback is never
// called.
NURVO_RESULT KyAdvDemod::RegisterCallback(RateFunc, void*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::RegisterCallback(MeasFunc, void*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::RegisterCallback(StreamTimeFunc, void*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::RegisterCallback(StreamFunc, void*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::Reset(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::SetAntPower(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::SetDemodControl(KyDemodPars*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::SetIoConfig(int, int, int, long long, long long) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::SetPars(int, KyPar*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::SetRxControl(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::SetSpectrumInversion(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::SetTunerFrequency(long long) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyAdvDemod::Tune(long long, int, int, int, int) { return NURVO_E_NOT_SUPPORTED; }
// Overloads are separate symbols to the linker, so each one that is declared and called needs its
// own definition here.
NURVO_RESULT KyAdvDemod::Tune(long long, KyDemodPars*) { return NURVO_E_NOT_SUPPORTED; }
