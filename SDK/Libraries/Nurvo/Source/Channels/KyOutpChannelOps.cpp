// The operations of the public output channel: argument checks, the locks
// each takes and the forwarding to the implementation; the operations built
// on other operations of the channel.
#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"
#include "Channels/ChannelModels.h"
#include "Channels/KyFacadeCalls.h"

using namespace ChannelCodes;

namespace {

// Carries calls on the public output channel to the OutpChannel behind m_pOutp through
// KyFacadeCalls::Output. Each forwarded call names its lock: the detach lock only, or the
// write-access mutex as well, which the reset, FIFO size, rate, transmit control and write
// operations take. Some calls pass two lambdas, one that judges the request and one that carries
// it out. Others are built on methods of the channel itself, such as SetFifoSizeMax, and leave the
// locking to those.
constexpr bool W = true;    // with the write-access mutex
constexpr bool F = false;   // the detach lock only
// The transmit control value in which Write and WritePacket refuse data. KyOutpChannel::Detach
// sets the same value, 1, before it deletes the implementation.
constexpr int TxIdle = 1;

// Callers that take a rate from the user test for a zero denominator first; nothing is tested
// here.
KyFraction ToFraction(const KyFractionInt& rate)
{
    return KyFraction(rate.m_Num, rate.m_Den);
}

} // namespace

// Pastes the call text behind impl->, so it works only inside a KyOutpChannel member. Parameters
// are captured by reference, and the implementation writes straight to the caller's outputs.
#define NURVO_OUTP_FORWARD(lock, call)                                                             \
    KyFacadeCalls::Output(*this, lock, [&](OutpChannel* impl) { return impl->call; })

// Clearing the FIFO is a reset with mode 0, so it takes the write-access mutex through Reset and
// needs no lock of its own.
NURVO_RESULT KyOutpChannel::ClearFifo() { return Reset(0); }
NURVO_RESULT KyOutpChannel::ClearFlags(int flags) { return NURVO_OUTP_FORWARD(F, ClearFlags(flags)); }
NURVO_RESULT KyOutpChannel::ClearSfnErrors() { return NURVO_OUTP_FORWARD(F, ClearSfnErrors()); }

NURVO_RESULT KyOutpChannel::GetAttribute(int attribute, int& value)
{
    return NURVO_OUTP_FORWARD(F, GetAttribute(attribute, value));
}

NURVO_RESULT KyOutpChannel::GetAttribute(int attribute, KyModPars& modPars, int& value)
{
    return NURVO_OUTP_FORWARD(F, GetAttribute(attribute, modPars, value));
}

NURVO_RESULT KyOutpChannel::GetExtClkFreq(int& frequency)
{
    return KyFacadeCalls::Output(*this, F, [&](OutpChannel* impl) {
        const KyCaps caps = impl->Capabilities();
        // Either capability will do; only a port with neither is refused.
        if (!HasCap(caps, CAP_EXTTSRATE) && !HasCap(caps, CAP_EXTRATIO))
            return NURVO_E_NOT_SUPPORTED;
        return impl->GetExtClkFreq(frequency);
    });
}

NURVO_RESULT KyOutpChannel::GetFailsafeAlive(bool& alive)
{
    return KyFacadeCalls::Output(*this, F, [&](OutpChannel* impl) {
        // Reading the failsafe state is tied to CAP_FAILSAFE here, while SetFailsafeAlive and
        // SetFailsafeConfig are forwarded without this test.
        return HasCap(impl->Capabilities(), CAP_FAILSAFE) ? impl->GetFailsafeAlive(alive)
                                                          : NURVO_E_NOT_SUPPORTED;
    });
}

NURVO_RESULT KyOutpChannel::GetFailsafeConfig(bool& enable, int& timeOut)
{
    return KyFacadeCalls::Output(*this, F, [&](OutpChannel* impl) {
        return HasCap(impl->Capabilities(), CAP_FAILSAFE) ? impl->GetFailsafeConfig(enable, timeOut)
                                                          : NURVO_E_NOT_SUPPORTED;
    });
}

NURVO_RESULT KyOutpChannel::GetFifoLoad(int& load, int subFifo)
{
    return NURVO_OUTP_FORWARD(F, GetFifoLoad(load, subFifo));
}

NURVO_RESULT KyOutpChannel::GetFifoSize(int& size)
{
    return KyFacadeCalls::Output(*this, F, [&](OutpChannel* impl) {
        const NURVO_RESULT result = impl->GetFifoSize(size);
        // One model with firmware version 1 reports a size that is lowered by a fixed number of
        // bytes. All conditions must hold, and only an exact NURVO_OK counts, so size is not
        // altered after any other result.
        if (result == NURVO_OK &&
            m_HwFuncDesc.m_DvcDesc.m_TypeNumber == ChannelModels::FifoSizeAdjustModel &&
            m_HwFuncDesc.m_DvcDesc.m_FirmwareVersion == 1)
            size -= ChannelModels::FifoSizeAdjustBytes;
        return result;
    });
}

NURVO_RESULT KyOutpChannel::GetFifoSizeMax(int& size) { return NURVO_OUTP_FORWARD(F, GetFifoSizeMax(size)); }
NURVO_RESULT KyOutpChannel::GetFifoSizeTyp(int& size) { return NURVO_OUTP_FORWARD(F, GetFifoSizeTyp(size)); }
NURVO_RESULT KyOutpChannel::GetFlags(int& flags, int& latched)
{
    return NURVO_OUTP_FORWARD(F, GetFlags(flags, latched));
}

// The shorter forms hand the full one locals for what the caller left out and drop them
// afterwards.
NURVO_RESULT KyOutpChannel::GetIoConfig(int group, int& value)
{
    int subValue;
    long long parXtra0, parXtra1;
    return GetIoConfig(group, value, subValue, parXtra0, parXtra1);
}

NURVO_RESULT KyOutpChannel::GetIoConfig(int group, int& value, int& subValue)
{
    long long parXtra0, parXtra1;
    return GetIoConfig(group, value, subValue, parXtra0, parXtra1);
}

NURVO_RESULT KyOutpChannel::GetIoConfig(int group, int& value, int& subValue, long long& parXtra0)
{
    long long parXtra1;
    return GetIoConfig(group, value, subValue, parXtra0, parXtra1);
}

NURVO_RESULT KyOutpChannel::GetIoConfig(int group, int& value, int& subValue, long long& parXtra0,
                                        long long& parXtra1)
{
    KyCaps caps;
    // With -1 for value and sub-value the lookup is for the group as a whole, because a read does
    // not yet know the value.
    NURVO_RESULT result = KyConfigDefs::Instance()->GetReqCaps(group, -1, -1, caps);
    if (result >= 4096)
        return result;
    if (m_pOutp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // All required capabilities must be there, not just one of them.
    if ((m_pOutp->Capabilities() & caps) != caps)
        return NURVO_E_NOT_SUPPORTED;
    result = KyFacadeCalls::Output(*this, F, [&](OutpChannel* impl) {
        // The defaults are set inside the lambda, so a refusal before it leaves the caller's
        // variables as they were. The input channel sets them at the very start instead.
        value = subValue = -1;
        parXtra0 = parXtra1 = -1;
        return impl->GetIoConfig(group, value, subValue, parXtra0, parXtra1);
    });
    // Mirror image of the input channel: a port found set to input is not reported through an
    // output channel. This can be told only after the read, and the outputs keep the values read.
    if (result < 4096 && group == GROUP_IODIR && value == VALUE_INPUT)
        return NURVO_E_NOT_SUPPORTED;
    return result;
}

NURVO_RESULT KyOutpChannel::GetIpPars(KyIpPars* pars)
{
    // Goes through the KyIpPars2 form and assigns the answer back. With null pars the call is
    // still made and its result returned. The assignment happens whatever the result, so check
    // that before using pars.
    KyIpPars2 pars2;
    const NURVO_RESULT result = NURVO_OUTP_FORWARD(F, GetIpPars(&pars2));
    if (pars != nullptr)
        *pars = pars2;
    return result;
}

NURVO_RESULT KyOutpChannel::GetIpPars(KyIpPars2* pars) { return NURVO_OUTP_FORWARD(F, GetIpPars(pars)); }
NURVO_RESULT KyOutpChannel::GetMaxFifoSize(int& size) { return GetFifoSizeMax(size); }

NURVO_RESULT KyOutpChannel::GetModBufLoads(bool& enabled, int& load1, int& load2, int& load3)
{
    return KyFacadeCalls::Output(*this, F, [&](OutpChannel* impl) {
        // Preset so the caller sees modulation buffering off and empty loads if the implementation
        // returns without filling them in.
        enabled = false;
        load1 = load2 = load3 = 0;
        return impl->GetModBufLoads(enabled, load1, load2, load3);
    });
}

NURVO_RESULT KyOutpChannel::GetModBufLoadsRaw(bool& enabled, int& load1, int& load2, int& load3,
                                              int& load4)
{
    return KyFacadeCalls::Output(*this, F, [&](OutpChannel* impl) {
        enabled = false;
        load1 = load2 = load3 = load4 = 0;
        return impl->GetModBufLoadsRaw(enabled, load1, load2, load3, load4);
    });
}

NURVO_RESULT KyOutpChannel::GetModControl(int& modType, int& parXtra0, int& parXtra1,
                                          int& parXtra2, void*& xtraPars)
{
    return NURVO_OUTP_FORWARD(F, GetModControl(modType, parXtra0, parXtra1, parXtra2, xtraPars));
}

NURVO_RESULT KyOutpChannel::GetOutputLevel(int& level) { return NURVO_OUTP_FORWARD(F, GetOutputLevel(level)); }

NURVO_RESULT KyOutpChannel::GetRfControl(double& frequencyHz, int& lock)
{
    return NURVO_OUTP_FORWARD(F, GetRfControl(frequencyHz, lock));
}

NURVO_RESULT KyOutpChannel::GetRfControl(long long& frequencyHz, int& lock)
{
    // The type of this local picks the double overload, which does the actual call; with a long
    // long the method would call itself.
    double frequency = 0;
    const NURVO_RESULT result = GetRfControl(frequency, lock);
    // The cast drops the fraction: 474000000.7 Hz becomes 474000000. On failure the caller's
    // frequency is left alone.
    if (result < 4096)
        frequencyHz = static_cast<long long>(frequency);
    return result;
}

NURVO_RESULT KyOutpChannel::GetRfControl(int& frequencyHz, int& lock)
{
    double frequency = 0;
    const NURVO_RESULT result = GetRfControl(frequency, lock);
    // Same conversion to a narrower type; the caller's value is again changed only when the read
    // succeeded.
    if (result < 4096)
        frequencyHz = static_cast<int>(frequency);
    return result;
}

NURVO_RESULT KyOutpChannel::GetSfnMaxTimeDiff(int& timeDiff)
{
    return NURVO_OUTP_FORWARD(F, GetSfnMaxTimeDiff(timeDiff));
}

NURVO_RESULT KyOutpChannel::GetSfnMinTriggerModeDelay(KyFractionInt rate, int& delay)
{
    // A rate without denominator has no value.
    if (rate.m_Den == 0)
        return NURVO_E_INVALID_ARG;
    return NURVO_OUTP_FORWARD(F, GetSfnMinTriggerModeDelay(ToFraction(rate), delay));
}

NURVO_RESULT KyOutpChannel::GetSfnModDelay(int& delay) { return NURVO_OUTP_FORWARD(F, GetSfnModDelay(delay)); }
NURVO_RESULT KyOutpChannel::GetSfnStatus(int& status, int& errors)
{
    return NURVO_OUTP_FORWARD(F, GetSfnStatus(status, errors));
}
NURVO_RESULT KyOutpChannel::GetSpiClk(int& frequency) { return NURVO_OUTP_FORWARD(F, GetSpiClk(frequency)); }

NURVO_RESULT KyOutpChannel::GetTargetId(int& present, int& targetId)
{
    return KyFacadeCalls::Output(*this, F, [&](OutpChannel* impl) {
        // The model is taken from the descriptor stored at attach, and the test runs only once
        // Output has let the call in.
        if (m_HwFuncDesc.m_DvcDesc.m_TypeNumber != ChannelModels::TargetIdModel)
            return NURVO_E_NOT_SUPPORTED;
        return impl->GetTargetId(present, targetId);
    });
}

NURVO_RESULT KyOutpChannel::GetTsRateBps(int& rate) { return NURVO_OUTP_FORWARD(F, GetTsRate(rate)); }

NURVO_RESULT KyOutpChannel::GetTsRateBps(KyFractionInt& rate)
{
    // Starting from 0/1 gives a fraction with a non-zero denominator even if the call ends before
    // it sets one. That matters because the conversion below is done whatever the result.
    KyFraction fraction(0, 1);
    const NURVO_RESULT result = NURVO_OUTP_FORWARD(F, GetTsRate(fraction));
    // Has to come before the casts, which narrow numerator and denominator to int.
    fraction.MakeNumBits(32);
    rate.m_Num = static_cast<int>(fraction.m_Num);
    rate.m_Den = static_cast<int>(fraction.m_Den);
    return result;
}

NURVO_RESULT KyOutpChannel::GetTxControl(int& control) { return NURVO_OUTP_FORWARD(F, GetTxControl(control)); }
NURVO_RESULT KyOutpChannel::GetTxMode(int& txMode, int& stuffMode)
{
    return NURVO_OUTP_FORWARD(F, GetTxMode(txMode, stuffMode));
}

NURVO_RESULT KyOutpChannel::LedControl(int state)
{
    // The same states as on the input channel: 0 to 3 and 5, with 4 refused.
    if (!((state >= 0 && state <= 3) || state == 5))
        return NURVO_E_INVALID_MODE;
    return NURVO_OUTP_FORWARD(F, LedControl(state));
}

NURVO_RESULT KyOutpChannel::Reset(int resetMode) { return NURVO_OUTP_FORWARD(W, Reset(resetMode)); }

NURVO_RESULT KyOutpChannel::SetChannelModelling(bool enable, KyCmPars& pars)
{
    return NURVO_OUTP_FORWARD(F, SetChannelModelling(enable, pars));
}

NURVO_RESULT KyOutpChannel::SetCustomRollOff(bool enable, KyFilterPars& pars)
{
    return NURVO_OUTP_FORWARD(F, SetCustomRollOff(enable, pars));
}

NURVO_RESULT KyOutpChannel::SetFailsafeAlive() { return NURVO_OUTP_FORWARD(F, SetFailsafeAlive()); }

NURVO_RESULT KyOutpChannel::SetFailsafeConfig(bool enable, int timeOut)
{
    // Integer division rounds the time-out down to a multiple of 20: 59 becomes 40, 40 stays 40
    // and 19 becomes 0. No error tells the caller that the value was changed.
    const int rounded = timeOut / 20 * 20;
    return NURVO_OUTP_FORWARD(F, SetFailsafeConfig(enable, rounded));
}

NURVO_RESULT KyOutpChannel::SetFifoSize(int size)
{
    return KyFacadeCalls::Output(
        *this, W,
        [&](OutpChannel* impl) {
            // The upper limit is asked from the implementation for each call, since it is not a
            // constant of the channel.
            int max = 0;
            const NURVO_RESULT result = impl->GetFifoSizeMax(max);
            if (result >= 4096)
                return result;
            // A valid size is a multiple of 16 from 16 up to max. So 16 and 32 pass, 24 fails on
            // the remainder 8, and 0 fails on the lower bound although it is a multiple.
            return size < 16 || size % 16 != 0 || size > max ? NURVO_E_INVALID_SIZE : NURVO_OK;
        },
        [&](OutpChannel* impl) { return impl->SetFifoSize(size); });
}

// Two separate calls, each with its own locking. SetFifoSize applies its own checks to the value
// again, so the maximum must itself be a multiple of 16 to be accepted.
NURVO_RESULT KyOutpChannel::SetFifoSizeMax()
{
    int max = 0;
    const NURVO_RESULT result = GetFifoSizeMax(max);
    if (result >= 4096)
        return result;
    return SetFifoSize(max);
}

NURVO_RESULT KyOutpChannel::SetFifoSizeTyp() { return NURVO_OUTP_FORWARD(W, SetFifoSizeTyp()); }

NURVO_RESULT KyOutpChannel::SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                        long long parXtra1)
{
    // Validity comes before the capability lookup and both come before the attachment test, so a
    // malformed setting is reported even on an unattached channel.
    NURVO_RESULT result = KyConfigDefs::Instance()->IsValidConfig(group, value, subValue);
    if (result >= 4096)
        return result;
    KyCaps caps;
    result = KyConfigDefs::Instance()->GetReqCaps(group, value, subValue, caps);
    if (result >= 4096)
        return result;
    if (m_pOutp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if ((m_pOutp->Capabilities() & caps) != caps)
        return NURVO_E_NOT_SUPPORTED;
    // These two rates need IsBb20 hardware on top of the capabilities tested above.
    if (group == GROUP_IOSTD && (value == VALUE_12GSDI || value == VALUE_6GSDI) &&
        !m_pOutp->IsBb20())
        return NURVO_E_NOT_SUPPORTED;
    if (group == GROUP_IODIR)
    {
        // An output channel cannot turn its port into an input; the input channel refuses the
        // opposite.
        if (value == VALUE_INPUT)
            return NURVO_E_INVALID_ARG;
        // The range test relies on the numeric order of the sub-value constants: whatever lies
        // from VALUE_DBLBUF to VALUE_LOOPTHR needs a partner port in parXtra0. Ports count from 1,
        // so with 4 ports 1 to 4 pass and 0 or 5 fail.
        if (value == VALUE_OUTPUT && subValue >= VALUE_DBLBUF && subValue <= VALUE_LOOPTHR &&
            (parXtra0 < 1 || parXtra0 > m_pOutp->NumPorts()))
            return NURVO_E_INVALID_ARG;
    }
    return NURVO_OUTP_FORWARD(W, SetIoConfig(group, value, subValue, parXtra0, parXtra1));
}

NURVO_RESULT KyOutpChannel::SetIpPars(KyIpPars* pars)
{
    // Null is passed on for the implementation to judge, because the copy below would dereference
    // it.
    if (pars == nullptr)
        return NURVO_OUTP_FORWARD(F, SetIpPars(nullptr));
    KyIpPars2 pars2;
    pars2 = *pars;
    // The address is that of a local copy, good only during the call; changes made to it do not
    // reach the caller.
    return NURVO_OUTP_FORWARD(F, SetIpPars(&pars2));
}

NURVO_RESULT KyOutpChannel::SetIpPars(KyIpPars2* pars) { return NURVO_OUTP_FORWARD(F, SetIpPars(pars)); }
NURVO_RESULT KyOutpChannel::SetIsdbtCaptFile(void* file)
{
    return NURVO_OUTP_FORWARD(F, SetIsdbtCaptFile(file));
}

// Neither of these standards is set through this channel.
NURVO_RESULT KyOutpChannel::SetModControl(KyAtsc3Pars&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyOutpChannel::SetModControl(KyIsdbTmmPars&) { return NURVO_E_NOT_SUPPORTED; }

// Defines one forwarding overload per parameter type. Each type listed needs a matching
// declaration in KyOutpChannel and an overload in OutpChannel.
#define NURVO_OUTP_MOD_CONTROL(Type)                                                               \
    NURVO_RESULT KyOutpChannel::SetModControl(Type& pars)                                          \
    {                                                                                              \
        return NURVO_OUTP_FORWARD(F, SetModControl(pars));                                         \
    }
NURVO_OUTP_MOD_CONTROL(KyAtsc3StltpPars)
NURVO_OUTP_MOD_CONTROL(KyCmmbPars)
NURVO_OUTP_MOD_CONTROL(KyDrmPars)
NURVO_OUTP_MOD_CONTROL(KyDvbC2Pars)
NURVO_OUTP_MOD_CONTROL(KyDvbCidPars)
NURVO_OUTP_MOD_CONTROL(KyDvbS2Pars)
NURVO_OUTP_MOD_CONTROL(KyDvbS2ModPars)
NURVO_OUTP_MOD_CONTROL(KyDvbTPars)
NURVO_OUTP_MOD_CONTROL(KyDvbT2Pars)
NURVO_OUTP_MOD_CONTROL(KyIqDirectPars)
NURVO_OUTP_MOD_CONTROL(KyIsdbsPars)
NURVO_OUTP_MOD_CONTROL(KyIsdbS3Pars)
NURVO_OUTP_MOD_CONTROL(KyIsdbtPars)
#undef NURVO_OUTP_MOD_CONTROL

NURVO_RESULT KyOutpChannel::SetModControl(int modType, int parXtra0, int parXtra1, int parXtra2)
{
    return NURVO_OUTP_FORWARD(F, SetModControl(modType, parXtra0, parXtra1, parXtra2));
}

NURVO_RESULT KyOutpChannel::SetModControl(unsigned char* pars)
{
    return NURVO_OUTP_FORWARD(F, SetModControl(pars));
}

NURVO_RESULT KyOutpChannel::SetMultiModConfig(int numSubChannels, int subChannelSpacing)
{
    return NURVO_OUTP_FORWARD(F, SetMultiModConfig(numSubChannels, subChannelSpacing));
}

NURVO_RESULT KyOutpChannel::SetOutputLevel(int level) { return NURVO_OUTP_FORWARD(F, SetOutputLevel(level)); }
NURVO_RESULT KyOutpChannel::SetPhaseNoiseControl(KyPhaseNoisePars& pars)
{
    return NURVO_OUTP_FORWARD(F, SetPhaseNoiseControl(pars));
}

NURVO_RESULT KyOutpChannel::SetPower(int power)
{
    // The model is tested before the value, so any other model gets NURVO_E_NOT_SUPPORTED even for
    // a power that is neither 0 nor 1.
    if (m_HwFuncDesc.m_DvcDesc.m_TypeNumber != ChannelModels::TargetIdModel)
        return NURVO_E_NOT_SUPPORTED;
    if (power != 0 && power != 1)
        return NURVO_E_INVALID_MODE;
    return NURVO_OUTP_FORWARD(F, SetPower(power));
}

NURVO_RESULT KyOutpChannel::SetRfControl(double frequencyHz)
{
    return NURVO_OUTP_FORWARD(F, SetRfControl(frequencyHz));
}

NURVO_RESULT KyOutpChannel::SetRfControl(long long frequencyHz)
{
    // The cast selects the double overload; without it this method would call itself without end.
    // Whole numbers up to 2 to the power 53 convert exactly.
    return SetRfControl(static_cast<double>(frequencyHz));
}

NURVO_RESULT KyOutpChannel::SetRfControl(int frequencyHz)
{
    return SetRfControl(static_cast<double>(frequencyHz));
}

NURVO_RESULT KyOutpChannel::SetRfMode(int mode) { return NURVO_OUTP_FORWARD(F, SetRfMode(mode)); }
NURVO_RESULT KyOutpChannel::SetRfMode(int selection, int mode)
{
    return NURVO_OUTP_FORWARD(F, SetRfMode(selection, mode));
}
NURVO_RESULT KyOutpChannel::SetSfnAllowedTimeDiff(int timeDiff)
{
    return NURVO_OUTP_FORWARD(F, SetSfnAllowedTimeDiff(timeDiff));
}
NURVO_RESULT KyOutpChannel::SetSfnControl(int mode, int timeOffset)
{
    return NURVO_OUTP_FORWARD(F, SetSfnControl(mode, timeOffset));
}
NURVO_RESULT KyOutpChannel::SetSnr(int mode, int snr) { return NURVO_OUTP_FORWARD(F, SetSnr(mode, snr)); }
NURVO_RESULT KyOutpChannel::SetSpiClk(int frequency) { return NURVO_OUTP_FORWARD(W, SetSpiClk(frequency)); }
NURVO_RESULT KyOutpChannel::SetTsRateBps(int rate) { return NURVO_OUTP_FORWARD(W, SetTsRate(rate)); }

NURVO_RESULT KyOutpChannel::SetTsRateBps(KyFractionInt rate)
{
    // Same rule as in GetSfnMinTriggerModeDelay, applied before ToFraction and before any lock.
    if (rate.m_Den == 0)
        return NURVO_E_INVALID_ARG;
    return NURVO_OUTP_FORWARD(W, SetTsRate(ToFraction(rate)));
}

NURVO_RESULT KyOutpChannel::SetTsRateRatio(int numerator, int denominator)
{
    // The first lambda answers whether the port has CAP_EXTRATIO, the second sets the ratio.
    // Numerator and denominator are left to the implementation.
    return KyFacadeCalls::Output(
        *this, W,
        [](OutpChannel* impl) {
            return HasCap(impl->Capabilities(), CAP_EXTRATIO) ? NURVO_OK : NURVO_E_NOT_SUPPORTED;
        },
        [&](OutpChannel* impl) { return impl->SetTsRateRatio(numerator, denominator); });
}

NURVO_RESULT KyOutpChannel::SetTxControl(int control) { return NURVO_OUTP_FORWARD(W, SetTxControl(control)); }

NURVO_RESULT KyOutpChannel::SetTxMode(int txMode, int stuffMode)
{
    // Bits 0x10 and 0x1000 may not be set together. This depends on the argument alone, so it is
    // settled before any lock.
    if ((txMode & 0x1010) == 0x1010)
        return NURVO_E_INVALID_MODE;
    return KyFacadeCalls::Output(
        *this, W,
        [&](OutpChannel* impl) {
            // The two branches exclude each other: the one special model refuses bit 0x20 but is
            // not tested for packet mode 18, while the other models refuse packet mode 18 and may
            // have bit 0x20 set.
            if (m_HwFuncDesc.m_DvcDesc.m_TypeNumber == ChannelModels::TargetIdModel)
            {
                if ((txMode & 0x20) != 0)
                    return NURVO_E_INVALID_MODE;
            }
            else if ((txMode & 0x1F) == 18)
                return NURVO_E_INVALID_MODE;
            if ((txMode & 0x1000) != 0)
            {
                // A mode with bit 0x1000 whose next four bits are neither 1 nor 2 gets bit 0x100
                // added: 0x1000 becomes 0x1100, while 0x1200 stays. txMode is captured by
                // reference, so the second lambda forwards the completed value.
                if ((txMode & 0x1F00) != 0x1100 && (txMode & 0x1F00) != 0x1200)
                    txMode |= 0x1100;
                const KyCaps caps = impl->Capabilities();
                // Both capability tests apply only when 0x1000 is set; without it these two bits
                // go to the implementation untested.
                if (((txMode & 0x2000) != 0 && !HasCap(caps, CAP_HUFFMAN)) ||
                    ((txMode & 0x10000) != 0 && !HasCap(caps, CAP_SDI10BNBO)))
                    return NURVO_E_INVALID_MODE;
            }
            return NURVO_OK;
        },
        [&](OutpChannel* impl) { return impl->SetTxMode(txMode, stuffMode); });
}

NURVO_RESULT KyOutpChannel::SetTxPolarity(int polarity)
{
    return NURVO_OUTP_FORWARD(W, SetTxPolarity(polarity));
}

NURVO_RESULT KyOutpChannel::Write(char* buffer, int numBytes, int flags)
{
    // Only negative sizes stop here; 0 goes on through the checks below.
    if (numBytes < 0)
        return NURVO_E_INVALID_SIZE;
    return KyFacadeCalls::Output(
        *this, W,
        [&](OutpChannel* impl) {
            int control = 0;
            const NURVO_RESULT result = impl->GetTxControl(control);
            // Direct writing needs address and length in multiples of 4: 188 bytes pass, 190 do
            // not. This is tested before the result of GetTxControl, so a misaligned buffer is
            // reported first even if that call failed.
            if (impl->DirectWrite() &&
                (reinterpret_cast<uintptr_t>(buffer) % 4 != 0 || numBytes % 4 != 0))
                return NURVO_E_INVALID_BUF;
            if (result >= 4096)
                return result;
            // control is looked at only after the result is known to be below 4096. Data is
            // refused while transmission is idle, so SetTxControl must have left that state before
            // the first write.
            return control == TxIdle ? NURVO_E_IDLE : NURVO_OK;
        },
        [&](OutpChannel* impl) { return impl->Write(buffer, numBytes, flags); });
}

NURVO_RESULT KyOutpChannel::WritePacket(char* buffer, int numBytes, const KyFractionInt& rate)
{
    if (numBytes < 0)
        return NURVO_E_INVALID_SIZE;
    return KyFacadeCalls::Output(
        *this, W,
        [&](OutpChannel* impl) {
            // Same idle rule as in Write, but without the alignment test, so the address and
            // length need not be multiples of 4 to get past this check.
            int control = 0;
            const NURVO_RESULT result = impl->GetTxControl(control);
            if (result >= 4096)
                return result;
            return control == TxIdle ? NURVO_E_IDLE : NURVO_OK;
        },
        [&](OutpChannel* impl) { return impl->WritePacket(buffer, numBytes, rate); });
}

#undef NURVO_OUTP_FORWARD
