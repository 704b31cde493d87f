// The facade's operations on the multi-PLP output: those that would bypass
// the multi-PLP path are refused, the port's own operations need a port, and
// the rest pass through to the port unchanged.
#include "Nurvo.h"

// The port's operation, or NURVO_E_NOT_SUPPORTED without a port.
#define MPLP_PORT_ONLY(call)                                                                       \
    do                                                                                             \
    {                                                                                              \
        if (m_VirtualAttached)                                                                     \
            return NURVO_E_NOT_SUPPORTED;                                                          \
        return KyOutpChannel::call;                                                                \
    } while (false)

// SFN operations: also NURVO_E_NOT_ATTACHED before the facade is asked.
#define MPLP_SFN(call)                                                                             \
    do                                                                                             \
    {                                                                                              \
        if (m_VirtualAttached)                                                                     \
            return NURVO_E_NOT_SUPPORTED;                                                          \
        if (!IsAttached())                                                                         \
            return NURVO_E_NOT_ATTACHED;                                                           \
        return KyOutpChannel::call;                                                                \
    } while (false)

//-----------------------------------------------------------------------------
// Not supported

NURVO_RESULT KyMplpOutpChannel::ClearSfnErrors()
{
    // Refused even with a port attached, unlike the SFN operations at the end of the file, which
    // reach the port.
    return NURVO_E_NOT_SUPPORTED;
}

// Channel modelling on this path goes through SetMplpChannelModelling, which also takes an output
// number and checks the capability first.
NURVO_RESULT KyMplpOutpChannel::SetChannelModelling(bool, KyCmPars&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyMplpOutpChannel::SetIsdbtCaptFile(void*)
{
    return NURVO_E_NOT_SUPPORTED;
}

// The overloads refused here are the parameter types for which the helper is given no number.
// Which answer a caller gets is settled by the argument's type at compile time; the parameters
// themselves are not read.
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyAtsc3StltpPars&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyMplpOutpChannel::SetModControl(KyCmmbPars&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyMplpOutpChannel::SetModControl(KyDrmPars&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyMplpOutpChannel::SetModControl(KyDvbCidPars&)
{
    return NURVO_E_NOT_SUPPORTED;
}

// Easily mistaken for the overload taking KyDvbS2Pars, which is accepted and reaches the helper.
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyDvbS2ModPars&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyMplpOutpChannel::SetModControl(KyIqDirectPars&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyMplpOutpChannel::SetModControl(KyIsdbsPars&)
{
    return NURVO_E_NOT_SUPPORTED;
}

// KyIsdbTmmPars is the ISDB type that is accepted along with KyIsdbS3Pars; this one is not.
NURVO_RESULT KyMplpOutpChannel::SetModControl(KyIsdbtPars&)
{
    return NURVO_E_NOT_SUPPORTED;
}

// A modulation cannot be chosen by plain numbers. SetModControl(9, 0, 0, 0) is refused, although
// the KyDvbTPars overload passes 9 to the helper itself.
NURVO_RESULT KyMplpOutpChannel::SetModControl(int, int, int, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyMplpOutpChannel::SetModControl(unsigned char*)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyMplpOutpChannel::SetPhaseNoiseControl(KyPhaseNoisePars&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyMplpOutpChannel::SetMultiModConfig(int, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

// The signal-to-noise setting is refused with and without a port, so a caller cannot change it on
// the port behind the helper.
NURVO_RESULT KyMplpOutpChannel::SetSnr(int, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

// Only setting the rate is refused. The GetTsRateBps overloads below still ask the port.
NURVO_RESULT KyMplpOutpChannel::SetTsRateBps(int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyMplpOutpChannel::SetTsRateBps(KyFractionInt)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyMplpOutpChannel::SetTsRateRatio(int, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

// Data for this path belongs to a numbered stream and enters through WriteMplp or WriteMplpPacket.
// This signature has no stream number, and the buffer is not touched.
NURVO_RESULT KyMplpOutpChannel::Write(char*, int, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

//-----------------------------------------------------------------------------
// Port only

NURVO_RESULT KyMplpOutpChannel::GetAttribute(int attribute, int& value)
{
    // Both branches of the macro return, so nothing follows it. A channel with no attachment at
    // all is not caught by the virtual test: the call reaches the base class, which gives the
    // answer.
    MPLP_PORT_ONLY(GetAttribute(attribute, value));
}

NURVO_RESULT KyMplpOutpChannel::GetAttribute(int attribute, KyModPars& modPars, int& value)
{
    MPLP_PORT_ONLY(GetAttribute(attribute, modPars, value));
}

NURVO_RESULT KyMplpOutpChannel::GetExtClkFreq(int& frequency)
{
    MPLP_PORT_ONLY(GetExtClkFreq(frequency));
}

NURVO_RESULT KyMplpOutpChannel::GetFailsafeAlive(bool& alive)
{
    MPLP_PORT_ONLY(GetFailsafeAlive(alive));
}

NURVO_RESULT KyMplpOutpChannel::GetFailsafeConfig(bool& enable, int& timeOut)
{
    MPLP_PORT_ONLY(GetFailsafeConfig(enable, timeOut));
}

NURVO_RESULT KyMplpOutpChannel::GetFifoLoad(int& load, int subFifo)
{
    // This test comes before the one for a port, so a non-zero subFifo gives NURVO_E_INVALID_ARG
    // in virtual mode too. The load of a single stream comes from GetMplpFifoLoad instead.
    if (subFifo != 0)
        return NURVO_E_INVALID_ARG;
    MPLP_PORT_ONLY(GetFifoLoad(load, subFifo));
}

// This is the size of the port's own FIFO. The per-stream FIFOs live behind the helper and are
// asked through GetMplpFifoSize, which also works without a port.
NURVO_RESULT KyMplpOutpChannel::GetFifoSize(int& size)
{
    MPLP_PORT_ONLY(GetFifoSize(size));
}

NURVO_RESULT KyMplpOutpChannel::GetFifoSizeMax(int& size)
{
    MPLP_PORT_ONLY(GetFifoSizeMax(size));
}

NURVO_RESULT KyMplpOutpChannel::GetFifoSizeTyp(int& size)
{
    MPLP_PORT_ONLY(GetFifoSizeTyp(size));
}

// The GetIoConfig overloads differ only in how many values they return. Each forwards to the base
// overload with the same argument list, so a new one needs a forwarding function of its own.
NURVO_RESULT KyMplpOutpChannel::GetIoConfig(int group, int& value)
{
    MPLP_PORT_ONLY(GetIoConfig(group, value));
}

NURVO_RESULT KyMplpOutpChannel::GetIoConfig(int group, int& value, int& subValue)
{
    MPLP_PORT_ONLY(GetIoConfig(group, value, subValue));
}

NURVO_RESULT KyMplpOutpChannel::GetIoConfig(int group, int& value, int& subValue, long long& parXtra0)
{
    MPLP_PORT_ONLY(GetIoConfig(group, value, subValue, parXtra0));
}

NURVO_RESULT KyMplpOutpChannel::GetIoConfig(int group, int& value, int& subValue, long long& parXtra0,
                                            long long& parXtra1)
{
    MPLP_PORT_ONLY(GetIoConfig(group, value, subValue, parXtra0, parXtra1));
}

NURVO_RESULT KyMplpOutpChannel::GetIpPars(KyIpPars* pars)
{
    MPLP_PORT_ONLY(GetIpPars(pars));
}

NURVO_RESULT KyMplpOutpChannel::GetMaxFifoSize(int& size)
{
    MPLP_PORT_ONLY(GetMaxFifoSize(size));
}

NURVO_RESULT KyMplpOutpChannel::GetModBufLoads(bool& enabled, int& load1, int& load2, int& load3)
{
    MPLP_PORT_ONLY(GetModBufLoads(enabled, load1, load2, load3));
}

NURVO_RESULT KyMplpOutpChannel::GetModBufLoadsRaw(bool& enabled, int& load1, int& load2, int& load3,
                                                  int& load4)
{
    MPLP_PORT_ONLY(GetModBufLoadsRaw(enabled, load1, load2, load3, load4));
}

NURVO_RESULT KyMplpOutpChannel::GetOutputLevel(int& level)
{
    MPLP_PORT_ONLY(GetOutputLevel(level));
}

// The type of the caller's variable picks the overload, because a non-const reference accepts no
// conversion. A 32-bit int ends at 2147483647, so a frequency such as 2200000000 Hz needs the long
// long or the double form.
NURVO_RESULT KyMplpOutpChannel::GetRfControl(long long& frequencyHz, int& lock)
{
    MPLP_PORT_ONLY(GetRfControl(frequencyHz, lock));
}

NURVO_RESULT KyMplpOutpChannel::GetRfControl(int& frequencyHz, int& lock)
{
    MPLP_PORT_ONLY(GetRfControl(frequencyHz, lock));
}

NURVO_RESULT KyMplpOutpChannel::GetRfControl(double& frequencyHz, int& lock)
{
    MPLP_PORT_ONLY(GetRfControl(frequencyHz, lock));
}

NURVO_RESULT KyMplpOutpChannel::GetSpiClk(int& frequency)
{
    MPLP_PORT_ONLY(GetSpiClk(frequency));
}

NURVO_RESULT KyMplpOutpChannel::GetTargetId(int& present, int& targetId)
{
    MPLP_PORT_ONLY(GetTargetId(present, targetId));
}

NURVO_RESULT KyMplpOutpChannel::GetTsRateBps(int& rate)
{
    MPLP_PORT_ONLY(GetTsRateBps(rate));
}

NURVO_RESULT KyMplpOutpChannel::GetTsRateBps(KyFractionInt& rate)
{
    MPLP_PORT_ONLY(GetTsRateBps(rate));
}

// Reads the state of the port, while SetTxControl goes to the helper. In virtual mode transmission
// can therefore be controlled but not queried here.
NURVO_RESULT KyMplpOutpChannel::GetTxControl(int& control)
{
    MPLP_PORT_ONLY(GetTxControl(control));
}

NURVO_RESULT KyMplpOutpChannel::GetTxMode(int& txMode, int& stuffMode)
{
    MPLP_PORT_ONLY(GetTxMode(txMode, stuffMode));
}

NURVO_RESULT KyMplpOutpChannel::LedControl(int state)
{
    MPLP_PORT_ONLY(LedControl(state));
}

NURVO_RESULT KyMplpOutpChannel::SetCustomRollOff(bool enable, KyFilterPars& pars)
{
    MPLP_PORT_ONLY(SetCustomRollOff(enable, pars));
}

NURVO_RESULT KyMplpOutpChannel::SetFailsafeConfig(bool enable, int timeOut)
{
    MPLP_PORT_ONLY(SetFailsafeConfig(enable, timeOut));
}

NURVO_RESULT KyMplpOutpChannel::SetFailsafeAlive()
{
    MPLP_PORT_ONLY(SetFailsafeAlive());
}

// Written out instead of using MPLP_PORT_ONLY, because the size is tested between the virtual
// check and the forwarding.
NURVO_RESULT KyMplpOutpChannel::SetFifoSize(int size)
{
    if (m_VirtualAttached)
        return NURVO_E_NOT_SUPPORTED;
    // The limit is 262144: 262143 and any negative size are refused, 262144 goes on to the port.
    // The test runs before the base class is asked, so a small size gives this error on an
    // unattached channel as well.
    if (size < 0x40000)
        return NURVO_E_INVALID_SIZE;
    return KyOutpChannel::SetFifoSize(size);
}

// Takes no size, so the lower limit of SetFifoSize is not applied here.
NURVO_RESULT KyMplpOutpChannel::SetFifoSizeMax()
{
    MPLP_PORT_ONLY(SetFifoSizeMax());
}

NURVO_RESULT KyMplpOutpChannel::SetFifoSizeTyp()
{
    MPLP_PORT_ONLY(SetFifoSizeTyp());
}

NURVO_RESULT KyMplpOutpChannel::SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                            long long parXtra1)
{
    MPLP_PORT_ONLY(SetIoConfig(group, value, subValue, parXtra0, parXtra1));
}

NURVO_RESULT KyMplpOutpChannel::SetIpPars(KyIpPars* pars)
{
    MPLP_PORT_ONLY(SetIpPars(pars));
}

// The pointer type selects between this overload and the one for KyIpPars. A bare nullptr fits
// both equally well and does not compile.
NURVO_RESULT KyMplpOutpChannel::SetIpPars(KyIpPars2* pars)
{
    MPLP_PORT_ONLY(SetIpPars(pars));
}

NURVO_RESULT KyMplpOutpChannel::SetOutputLevel(int level)
{
    MPLP_PORT_ONLY(SetOutputLevel(level));
}

NURVO_RESULT KyMplpOutpChannel::SetPower(int power)
{
    MPLP_PORT_ONLY(SetPower(power));
}

// Here the frequency is passed by value, so conversions are allowed. An unsigned int converts
// equally well to long long, double and int, which makes the call ambiguous; such callers need a
// cast.
NURVO_RESULT KyMplpOutpChannel::SetRfControl(long long frequencyHz)
{
    MPLP_PORT_ONLY(SetRfControl(frequencyHz));
}

NURVO_RESULT KyMplpOutpChannel::SetRfControl(double frequencyHz)
{
    MPLP_PORT_ONLY(SetRfControl(frequencyHz));
}

NURVO_RESULT KyMplpOutpChannel::SetRfControl(int frequencyHz)
{
    MPLP_PORT_ONLY(SetRfControl(frequencyHz));
}

NURVO_RESULT KyMplpOutpChannel::SetRfMode(int mode)
{
    MPLP_PORT_ONLY(SetRfMode(mode));
}

// The two-argument form names a selection as well as a mode; both forms go to the matching base
// overload.
NURVO_RESULT KyMplpOutpChannel::SetRfMode(int selection, int mode)
{
    MPLP_PORT_ONLY(SetRfMode(selection, mode));
}

NURVO_RESULT KyMplpOutpChannel::SetSpiClk(int frequency)
{
    MPLP_PORT_ONLY(SetSpiClk(frequency));
}

NURVO_RESULT KyMplpOutpChannel::SetTxMode(int txMode, int stuffMode)
{
    MPLP_PORT_ONLY(SetTxMode(txMode, stuffMode));
}

NURVO_RESULT KyMplpOutpChannel::SetTxPolarity(int polarity)
{
    MPLP_PORT_ONLY(SetTxPolarity(polarity));
}

//-----------------------------------------------------------------------------
// SFN

NURVO_RESULT KyMplpOutpChannel::GetSfnMaxTimeDiff(int& timeDiff)
{
    // The virtual test has to be explicit: IsAttached answers true in virtual mode, so the second
    // test alone would let the call through to a port that is not there. The outcomes are
    // NURVO_E_NOT_SUPPORTED when virtual, NURVO_E_NOT_ATTACHED when unattached, and otherwise the
    // port's own result.
    MPLP_SFN(GetSfnMaxTimeDiff(timeDiff));
}

NURVO_RESULT KyMplpOutpChannel::GetSfnMinTriggerModeDelay(KyFractionInt rate, int& delay)
{
    MPLP_SFN(GetSfnMinTriggerModeDelay(rate, delay));
}

NURVO_RESULT KyMplpOutpChannel::GetSfnModDelay(int& delay)
{
    MPLP_SFN(GetSfnModDelay(delay));
}

NURVO_RESULT KyMplpOutpChannel::GetSfnStatus(int& status, int& errors)
{
    MPLP_SFN(GetSfnStatus(status, errors));
}

NURVO_RESULT KyMplpOutpChannel::SetSfnAllowedTimeDiff(int timeDiff)
{
    MPLP_SFN(SetSfnAllowedTimeDiff(timeDiff));
}

// Like the other SFN calls, this one is settled before the base class sees the values, so mode and
// timeOffset don't matter unless a port is attached.
NURVO_RESULT KyMplpOutpChannel::SetSfnControl(int mode, int timeOffset)
{
    MPLP_SFN(SetSfnControl(mode, timeOffset));
}

//-----------------------------------------------------------------------------
// The facade's own

// Without a port the facade has nothing to forward to.

NURVO_RESULT KyMplpOutpChannel::GetIpPars(KyIpPars2* pars)
{
    // The answer in virtual mode differs from that of the KyIpPars overload, which gives
    // NURVO_E_NOT_SUPPORTED. Callers that use both forms have to expect both codes.
    if (m_VirtualAttached)
        return NURVO_E_NOT_ATTACHED;
    return KyOutpChannel::GetIpPars(pars);
}

NURVO_RESULT KyMplpOutpChannel::WritePacket(char* buffer, int numBytes, const KyFractionInt& rate)
{
    // Unlike Write, which is refused outright, this call reaches the port when there is one.
    // Without a port it answers as if unattached, not as unsupported.
    if (m_VirtualAttached)
        return NURVO_E_NOT_ATTACHED;
    return KyOutpChannel::WritePacket(buffer, numBytes, rate);
}
