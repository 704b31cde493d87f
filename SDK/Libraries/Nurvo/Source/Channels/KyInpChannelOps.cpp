// The operations of the public input channel: argument checks, the access
// each demands and the forwarding to the implementation; the read paths.
#include "Channels/ChannelCodes.h"
#include "Channels/ChannelFactory.h"
#include "Channels/ChannelModels.h"
#include "Channels/KyFacadeCalls.h"
#include "Util/Utility.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <type_traits>

using namespace ChannelCodes;
using In = KyFacadeCalls::In;

namespace {

// Carries calls on the public input channel to the InpChannel behind m_pInp. A typical method
// tests its arguments, then hands KyFacadeCalls::Input an access kind and a lambda that makes the
// call on the implementation. Where a feature depends on the hardware, the capabilities or the
// model are tested as well. Result codes from 4096 up are treated as failures and lower ones let a
// method go on, though a few places insist on NURVO_OK. The timed reads do more: they poll the
// FIFO load here, give up read access while they sleep and watch m_Detaching, and ReadFrame builds
// on that same loop to collect a whole frame.
constexpr int PollMs = 10;
// Upper limit, in 4-byte words, for one read of compressed frame data; 675000 words are 2700000
// bytes. ReadFrame goes round again for the rest.
constexpr int MaxFrameReadWords = 675000;

// Accepts 0, 1, 2, 3 and 5. The gap is deliberate in the test: 4 is refused, as is every negative
// value.
bool ValidLedState(int state)
{
    return (state >= 0 && state <= 3) || state == 5;
}

} // namespace

// Pastes the call text behind impl->, so it works only inside a KyInpChannel member, where *this
// and the parameters are in reach. The lambda captures by reference, which lets the implementation
// fill the caller's output parameters directly.
#define NURVO_INP_FORWARD(kind, call)                                                              \
    KyFacadeCalls::Input(*this, kind, [&](InpChannel* impl) { return impl->call; })

//-----------------------------------------------------------------------------
// Demodulation and tuning

NURVO_RESULT KyInpChannel::BlindScan(int numEntries, int& numFound, KyTransmitter* transmitters,
                                     long long freqStepHz, long long startFreqHz,
                                     long long endFreqHz)
{
    return NURVO_INP_FORWARD(In::X, BlindScan(numEntries, numFound, transmitters, freqStepHz,
                                              startFreqHz, endFreqHz));
}

NURVO_RESULT KyInpChannel::BlindScan(KyBsProgressCallback callback, void* opaque,
                                     const KyDemodPars& pars, long long freqStepHz,
                                     long long startFreqHz, long long endFreqHz)
{
    return NURVO_INP_FORWARD(
        In::X, BlindScan(callback, opaque, pars, freqStepHz, startFreqHz, endFreqHz));
}

NURVO_RESULT KyInpChannel::CancelBlindScan() { return NURVO_INP_FORWARD(In::X, CancelBlindScan()); }
NURVO_RESULT KyInpChannel::CancelSpectrumScan()
{
    return NURVO_INP_FORWARD(In::F, CancelSpectrumScan());
}

NURVO_RESULT KyInpChannel::GetConstellationPoints(int numPoints, KyConstelPoint* points,
                                                  int streamId)
{
    // The pointer is refused before any access is requested, so a null buffer gives
    // NURVO_E_INVALID_BUF even on a channel that is not attached. numPoints is left to the
    // implementation.
    if (points == nullptr)
        return NURVO_E_INVALID_BUF;
    return NURVO_INP_FORWARD(In::F, GetConstellationPoints(numPoints, points, streamId));
}

NURVO_RESULT KyInpChannel::GetDemodControl(int& modType, int& parXtra0, int& parXtra1,
                                           int& parXtra2)
{
    return NURVO_INP_FORWARD(In::F, GetDemodControl(modType, parXtra0, parXtra1, parXtra2));
}

NURVO_RESULT KyInpChannel::GetDemodControl(KyDemodPars* pars)
{
    return NURVO_INP_FORWARD(In::F, GetDemodControl(pars));
}

NURVO_RESULT KyInpChannel::GetPars(int count, KyPar* pars)
{
    return NURVO_INP_FORWARD(In::F, GetPars(count, pars));
}

NURVO_RESULT KyInpChannel::GetStatistics(int count, KyStatistic* statistics)
{
    return NURVO_INP_FORWARD(In::F, GetStatistics(count, statistics));
}

namespace {

// One statistic read through the implementation's GetStatistics. An id the
// statistic table does not know, or one whose kind the value cannot hold,
// is refused before anything is locked or asked.
template <class T>
NURVO_RESULT ReadStatistic(KyInpChannel& channel, int id, T& value)
{
    KyStatistic stat;
    // SetId has to come first: the value type tested below is the one the statistic holds after
    // its id is set.
    if (stat.SetId(id) != NURVO_OK)
        return NURVO_E_INVALID_ARG;
    const int kind = stat.m_ValueType;
    const bool isDouble = std::is_same<T, double>::value;
    // Which kinds are allowed follows from the overload the caller picked. A bool takes only
    // STAT_VT_BOOL and an int only STAT_VT_INT, while a double takes STAT_VT_DOUBLE and
    // STAT_VT_INT. Reading a double statistic through the int overload is therefore refused
    // instead of losing its fraction.
    const bool fits = std::is_same<T, bool>::value ? kind == STAT_VT_BOOL
        : isDouble                                 ? kind == STAT_VT_DOUBLE || kind == STAT_VT_INT
                                                   : kind == STAT_VT_INT;
    if (!fits)
        return NURVO_E_INVALID_ARG;
    // The double form asks for a double whatever the table's kind.
    if (isDouble)
        stat.m_ValueType = STAT_VT_DOUBLE;
    // stat is a local captured by reference; the implementation fills it in and the lambda then
    // copies the one wanted member to value.
    return KyFacadeCalls::Input(channel, In::F, [&](InpChannel* impl) {
        NURVO_RESULT result = impl->GetStatistics(1, &stat);
        // Any code but NURVO_OK ends the read here, so unlike the methods that test against 4096,
        // even a lower non-zero code leaves value untouched.
        if (result != NURVO_OK)
            return result;
        // A statistic carries its own result beside that of the call. The call can succeed while
        // this one entry failed, and then the entry's code is what the caller gets.
        if (stat.m_NurvoResult != NURVO_OK)
            return stat.m_NurvoResult;
        // The switch goes by the type stat carries after the call, not by the kind tested before
        // it, so the member read matches what the implementation says it filled. A type outside
        // the three leaves value unchanged.
        switch (stat.m_ValueType)
        {
        case STAT_VT_BOOL: value = static_cast<T>(stat.m_ValueBool); break;
        case STAT_VT_INT: value = static_cast<T>(stat.m_ValueInt); break;
        case STAT_VT_DOUBLE: value = static_cast<T>(stat.m_ValueDouble); break;
        default: return NURVO_E_INVALID_TYPE;
        }
        return NURVO_OK;
    });
}

} // namespace

// The type of value selects the ReadStatistic instance and with it the accepted kinds; the three
// overloads differ in nothing else.
NURVO_RESULT KyInpChannel::GetStatistic(int id, bool& value)
{
    return ReadStatistic(*this, id, value);
}

NURVO_RESULT KyInpChannel::GetStatistic(int id, double& value)
{
    return ReadStatistic(*this, id, value);
}

NURVO_RESULT KyInpChannel::GetStatistic(int id, int& value)
{
    return ReadStatistic(*this, id, value);
}

// Defines the Get and Set pair for one parameter type. The overload set of the implementation does
// the rest, so each type named below needs matching declarations in KyInpChannel and InpChannel.
#define NURVO_INP_STREAM_SELECTION(Type)                                                           \
    NURVO_RESULT KyInpChannel::GetStreamSelection(Type& pars)                                      \
    {                                                                                              \
        return NURVO_INP_FORWARD(In::F, GetStreamSelection(pars));                                 \
    }                                                                                              \
    NURVO_RESULT KyInpChannel::SetStreamSelection(Type& pars)                                      \
    {                                                                                              \
        return NURVO_INP_FORWARD(In::F, SetStreamSelection(pars));                                 \
    }
NURVO_INP_STREAM_SELECTION(KyAtsc3StreamSelPars)
NURVO_INP_STREAM_SELECTION(KyDabStreamSelPars)
NURVO_INP_STREAM_SELECTION(KyDabEtiStreamSelPars)
NURVO_INP_STREAM_SELECTION(KyDvbC2StreamSelPars)
NURVO_INP_STREAM_SELECTION(KyDvbS2StreamSelPars)
NURVO_INP_STREAM_SELECTION(KyDvbTStreamSelPars)
NURVO_INP_STREAM_SELECTION(KyDvbT2StreamSelPars)
NURVO_INP_STREAM_SELECTION(KyIsdbtStreamSelPars)
NURVO_INP_STREAM_SELECTION(KyT2MiStreamSelPars)
#undef NURVO_INP_STREAM_SELECTION

NURVO_RESULT KyInpChannel::GetSupportedStatistics(int& count, KyStatistic* statistics)
{
    return NURVO_INP_FORWARD(In::F, GetSupportedStatistics(count, statistics));
}

NURVO_RESULT KyInpChannel::GetTunerFrequency(long long& frequencyHz, int tunerId)
{
    return NURVO_INP_FORWARD(In::F, GetTunerFrequency(frequencyHz, tunerId));
}

NURVO_RESULT KyInpChannel::LnbEnable(bool enable) { return NURVO_INP_FORWARD(In::F, LnbEnable(enable)); }
NURVO_RESULT KyInpChannel::LnbEnableTone(bool enable)
{
    return NURVO_INP_FORWARD(In::F, LnbEnableTone(enable));
}

NURVO_RESULT KyInpChannel::LnbSendBurst(int burst)
{
    // Only 0 and 1 name a burst; anything else stops here and sends nothing.
    if (burst != 0 && burst != 1)
        return NURVO_E_INVALID_ARG;
    return NURVO_INP_FORWARD(In::F, LnbSendBurst(burst));
}

NURVO_RESULT KyInpChannel::LnbSendDiseqcMessage(const unsigned char* message, int length)
{
    // Tests the pointer only; the length goes to the implementation as given.
    if (message == nullptr)
        return NURVO_E_INVALID_BUF;
    return NURVO_INP_FORWARD(In::F, LnbSendDiseqcMessage(message, length));
}

NURVO_RESULT KyInpChannel::LnbSendDiseqcMessage(const unsigned char* message, int length,
                                                unsigned char* reply, int& replyLength)
{
    if (message == nullptr)
        return NURVO_E_INVALID_BUF;
    return NURVO_INP_FORWARD(In::F, LnbSendDiseqcMessage(message, length, reply, replyLength));
}

NURVO_RESULT KyInpChannel::LnbSetVoltage(int level)
{
    // Four levels, 0 to 3, are passed on; -1 and 4 are the first values refused on either side.
    if (level < 0 || level > 3)
        return NURVO_E_INVALID_ARG;
    return NURVO_INP_FORWARD(In::F, LnbSetVoltage(level));
}

NURVO_RESULT KyInpChannel::RegisterDemodCallback(IKyDemodEvent* callback, long long events)
{
    return NURVO_INP_FORWARD(In::F, RegisterDemodCallback(callback, events));
}

NURVO_RESULT KyInpChannel::SetAdcSampleRate(int rate)
{
    return NURVO_INP_FORWARD(In::X, SetAdcSampleRate(rate));
}

NURVO_RESULT KyInpChannel::SetAntPower(int mode)
{
    // The attachment test must come before Capabilities(), which is called through m_pInp. The
    // order also fixes which error wins: mode 7 on a port without CAP_ANTPWR gives
    // NURVO_E_NOT_SUPPORTED, not NURVO_E_INVALID_ARG.
    if (m_pInp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if (!HasCap(m_pInp->Capabilities(), CAP_ANTPWR))
        return NURVO_E_NOT_SUPPORTED;
    if (mode != 0 && mode != 1)
        return NURVO_E_INVALID_ARG;
    return NURVO_INP_FORWARD(In::X, SetAntPower(mode));
}

NURVO_RESULT KyInpChannel::SetDemodControl(int modType, int parXtra0, int parXtra1, int parXtra2)
{
    return NURVO_INP_FORWARD(In::R, SetDemodControl(modType, parXtra0, parXtra1, parXtra2));
}

NURVO_RESULT KyInpChannel::SetDemodControl(KyDemodPars* pars)
{
    return NURVO_INP_FORWARD(In::R, SetDemodControl(pars));
}

NURVO_RESULT KyInpChannel::SetErrorStatsMode(int mode1, int mode2)
{
    return NURVO_INP_FORWARD(In::F, SetErrorStatsMode(mode1, mode2));
}

NURVO_RESULT KyInpChannel::SetPars(int count, KyPar* pars)
{
    return NURVO_INP_FORWARD(In::F, SetPars(count, pars));
}

NURVO_RESULT KyInpChannel::SetSpectrumInversion(bool inversion)
{
    return NURVO_INP_FORWARD(In::F, SetSpectrumInversion(inversion));
}

NURVO_RESULT KyInpChannel::SetTunerFrequency(long long frequencyHz, int tunerId)
{
    return NURVO_INP_FORWARD(In::R, SetTunerFrequency(frequencyHz, tunerId));
}

NURVO_RESULT KyInpChannel::SetTuningMode(int mode)
{
    return KyFacadeCalls::Input(*this, In::F, [&](InpChannel* impl) {
        // The model test sits inside the lambda, so it runs only once Input has let the call
        // through, and an error Input finds itself takes precedence over NURVO_E_NOT_SUPPORTED.
        if (!ChannelModels::TuningModeAllowed(m_HwFuncDesc.m_DvcDesc.m_TypeNumber,
                                              m_HwFuncDesc.m_DvcDesc.m_SubType))
            return NURVO_E_NOT_SUPPORTED;
        return impl->SetTuningMode(mode);
    });
}

NURVO_RESULT KyInpChannel::SpectrumScan(KySpsProgressCallback callback, void* opaque,
                                        int scanType, long long freqStepHz, long long startFreqHz,
                                        long long endFreqHz)
{
    return NURVO_INP_FORWARD(
        In::F, SpectrumScan(callback, opaque, scanType, freqStepHz, startFreqHz, endFreqHz));
}

NURVO_RESULT KyInpChannel::StatisticsPollingEnable(bool enable)
{
    return NURVO_INP_FORWARD(In::F, StatisticsPollingEnable(enable));
}

NURVO_RESULT KyInpChannel::Tune(long long frequencyHz, int modType, int parXtra0, int parXtra1,
                                int parXtra2)
{
    return NURVO_INP_FORWARD(In::R, Tune(frequencyHz, modType, parXtra0, parXtra1, parXtra2));
}

NURVO_RESULT KyInpChannel::Tune(long long frequencyHz, KyDemodPars* pars)
{
    return NURVO_INP_FORWARD(In::R, Tune(frequencyHz, pars));
}

//-----------------------------------------------------------------------------
// Port state

NURVO_RESULT KyInpChannel::ClearFifo() { return NURVO_INP_FORWARD(In::XR, ClearFifo()); }
NURVO_RESULT KyInpChannel::ClearFlags(int latched)
{
    return NURVO_INP_FORWARD(In::X, ClearFlags(latched));
}

NURVO_RESULT KyInpChannel::DetectIoStd(int& value, int& subValue)
{
    if (m_pInp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    const KyCaps caps = m_pInp->Capabilities();
    // One of the six capabilities is enough. The call is refused only when the port has none of
    // them, since there is then no serial or parallel standard to detect.
    if (!HasCap(caps, CAP_ASI) && !HasCap(caps, CAP_SDI) && !HasCap(caps, CAP_HDSDI) &&
        !HasCap(caps, CAP_3GSDI) && !HasCap(caps, CAP_SPI) && !HasCap(caps, CAP_SPISDI))
        return NURVO_E_NOT_SUPPORTED;
    return NURVO_INP_FORWARD(In::X, DetectIoStd(value, subValue));
}

NURVO_RESULT KyInpChannel::Equalise(int mode)
{
    // Here the mode is tested first, the reverse of SetAntPower: mode 2 on an unattached channel
    // gives NURVO_E_INVALID_MODE.
    if (mode != 0 && mode != 1)
        return NURVO_E_INVALID_MODE;
    if (m_pInp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // Support depends on the firmware as well as on the model, so the same type number can be
    // accepted with one firmware version and refused with another.
    if (!ChannelModels::EqualiseAllowed(m_pInp->TypeNumber(), m_pInp->FirmwareVersion()))
        return NURVO_E_NOT_SUPPORTED;
    return NURVO_INP_FORWARD(In::X, Equalise(mode));
}

NURVO_RESULT KyInpChannel::GetFifoLoad(int& load) { return NURVO_INP_FORWARD(In::X, GetFifoLoad(load)); }
NURVO_RESULT KyInpChannel::GetFlags(int& flags, int& latched)
{
    return NURVO_INP_FORWARD(In::X, GetFlags(flags, latched));
}

// The shorter forms call the full one with locals for the values the caller did not ask for. Those
// locals need no initial value, because the full form sets all four outputs before it does
// anything else.
NURVO_RESULT KyInpChannel::GetIoConfig(int group, int& value)
{
    int subValue;
    long long parXtra0, parXtra1;
    return GetIoConfig(group, value, subValue, parXtra0, parXtra1);
}

NURVO_RESULT KyInpChannel::GetIoConfig(int group, int& value, int& subValue)
{
    long long parXtra0, parXtra1;
    return GetIoConfig(group, value, subValue, parXtra0, parXtra1);
}

NURVO_RESULT KyInpChannel::GetIoConfig(int group, int& value, int& subValue, long long& parXtra0)
{
    long long parXtra1;
    return GetIoConfig(group, value, subValue, parXtra0, parXtra1);
}

NURVO_RESULT KyInpChannel::GetIoConfig(int group, int& value, int& subValue, long long& parXtra0,
                                       long long& parXtra1)
{
    // Set before the first test, so a caller that is refused below finds -1 in all four outputs
    // and not an old value.
    value = subValue = -1;
    parXtra0 = parXtra1 = -1;
    KyCaps caps;
    // The -1 pair stands for no particular value or sub-value: a read asks what the group as a
    // whole requires.
    NURVO_RESULT result = KyConfigDefs::Instance()->GetReqCaps(group, -1, -1, caps);
    if (result >= 4096)
        return result;
    if (m_pInp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // Every required capability must be present. With two bits in caps and only one on the port,
    // the masked value differs from caps and the call is refused.
    if ((m_pInp->Capabilities() & caps) != caps)
        return NURVO_E_NOT_SUPPORTED;
    result = NURVO_INP_FORWARD(In::X, GetIoConfig(group, value, subValue, parXtra0, parXtra1));
    // An input channel does not report a port that is set to output. The test needs the value just
    // read, so it can only follow the call, and the outputs keep what was read even though the
    // result is an error.
    if (result < 4096 && group == GROUP_IODIR && value == VALUE_OUTPUT)
        return NURVO_E_NOT_SUPPORTED;
    return result;
}

NURVO_RESULT KyInpChannel::SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                       long long parXtra1)
{
    // The combination is validated before its capabilities are looked up, so a malformed setting
    // is reported as such even when no channel is attached.
    NURVO_RESULT result = KyConfigDefs::Instance()->IsValidConfig(group, value, subValue);
    if (result >= 4096)
        return result;
    KyCaps caps;
    result = KyConfigDefs::Instance()->GetReqCaps(group, value, subValue, caps);
    if (result >= 4096)
        return result;
    if (m_pInp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if ((m_pInp->Capabilities() & caps) != caps)
        return NURVO_E_NOT_SUPPORTED;
    // These two rates are refused for input whatever the capabilities say. The output channel
    // makes an exception for IsBb20 hardware; this one has none.
    if (group == GROUP_IOSTD && (value == VALUE_12GSDI || value == VALUE_6GSDI))
        return NURVO_E_NOT_SUPPORTED;
    if (group == GROUP_IODIR)
    {
        if (value == VALUE_OUTPUT)
            return NURVO_E_INVALID_ARG;
        // For a shared antenna parXtra0 is a port number counted from 1. On a device with 4 ports,
        // 1 to 4 pass and 0 or 5 are refused.
        if (value == VALUE_INPUT && subValue == VALUE_SHAREDANT &&
            (parXtra0 < 1 || parXtra0 > m_pInp->NumPorts()))
            return NURVO_E_INVALID_ARG;
    }
    return NURVO_INP_FORWARD(In::XR, SetIoConfig(group, value, subValue, parXtra0, parXtra1));
}

NURVO_RESULT KyInpChannel::GetIpPars(KyIpPars* pars)
{
    // The implementation is asked through the KyIpPars2 form and the answer is then assigned to
    // the caller's structure. A null pars still makes the call and returns its result, with
    // nothing stored. The assignment does not depend on the result, so read pars only after
    // checking it.
    KyIpPars2 pars2;
    const NURVO_RESULT result = NURVO_INP_FORWARD(In::X, GetIpPars(&pars2));
    if (pars != nullptr)
        *pars = pars2;
    return result;
}

NURVO_RESULT KyInpChannel::GetIpPars(KyIpPars2* pars)
{
    return NURVO_INP_FORWARD(In::X, GetIpPars(pars));
}

NURVO_RESULT KyInpChannel::GetIpStat(KyIpStat* stat) { return NURVO_INP_FORWARD(In::X, GetIpStat(stat)); }
NURVO_RESULT KyInpChannel::GetMaxFifoSize(int& size)
{
    return NURVO_INP_FORWARD(In::F, GetMaxFifoSize(size));
}
NURVO_RESULT KyInpChannel::GetRxClkFreq(int& frequency)
{
    return NURVO_INP_FORWARD(In::X, GetClkFreq(frequency));
}
NURVO_RESULT KyInpChannel::GetRxControl(int& control)
{
    return NURVO_INP_FORWARD(In::C, GetRxControl(control));
}
NURVO_RESULT KyInpChannel::GetRxMode(int& mode) { return NURVO_INP_FORWARD(In::X, GetRxMode(mode)); }

NURVO_RESULT KyInpChannel::GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock,
                                     int& rateOk, int& asiInv)
{
    return NURVO_INP_FORWARD(In::C,
                             GetStatus(packetSize, numInv, clkDet, asiLock, rateOk, asiInv));
}

NURVO_RESULT KyInpChannel::GetTargetId(int& present, int& targetId)
{
    return KyFacadeCalls::Input(*this, In::X, [&](InpChannel* impl) {
        // Only one model answers this. The type number comes from the implementation object
        // itself, whereas the output channel takes it from its stored descriptor.
        if (impl->TypeNumber() != ChannelModels::TargetIdModel)
            return NURVO_E_NOT_SUPPORTED;
        return impl->GetTargetId(present, targetId);
    });
}

NURVO_RESULT KyInpChannel::GetTsRateBps(int& rate) { return NURVO_INP_FORWARD(In::C, GetTsRateBps(rate)); }
NURVO_RESULT KyInpChannel::GetViolCount(int& count)
{
    return NURVO_INP_FORWARD(In::X, GetViolCount(count));
}

NURVO_RESULT KyInpChannel::I2CLock(int timeout)
{
    // -1 is the lowest time-out let through; how -1 and 0 are treated is up to the implementation.
    if (timeout < -1)
        return NURVO_E_INVALID_ARG;
    return NURVO_INP_FORWARD(In::F, I2CLock(timeout));
}

NURVO_RESULT KyInpChannel::I2CUnlock() { return NURVO_INP_FORWARD(In::F, I2CUnlock()); }

NURVO_RESULT KyInpChannel::I2CRead(int address, char* buffer, int length)
{
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    // Nothing to read counts as success without reaching the implementation, attached or not. The
    // null test comes first, so a null buffer is an error even with length 0.
    if (length == 0)
        return NURVO_OK;
    return NURVO_INP_FORWARD(In::F, I2CRead(address, buffer, length));
}

NURVO_RESULT KyInpChannel::I2CWrite(int address, char* buffer, int length)
{
    if (buffer == nullptr)
        return NURVO_E_INVALID_BUF;
    if (length == 0)
        return NURVO_OK;
    return NURVO_INP_FORWARD(In::F, I2CWrite(address, buffer, length));
}

NURVO_RESULT KyInpChannel::I2CWriteRead(int addressWrite, char* bufferWrite, int lengthWrite,
                                        int addressRead, char* bufferRead, int lengthRead)
{
    // Each half may have a null buffer as long as its length is not positive, which allows a
    // transfer in one direction only. Unlike I2CRead and I2CWrite, zero lengths are still
    // forwarded.
    if ((lengthWrite > 0 && bufferWrite == nullptr) || (lengthRead > 0 && bufferRead == nullptr))
        return NURVO_E_INVALID_BUF;
    return NURVO_INP_FORWARD(In::F, I2CWriteRead(addressWrite, bufferWrite, lengthWrite,
                                                 addressRead, bufferRead, lengthRead));
}

NURVO_RESULT KyInpChannel::LedControl(int state)
{
    if (!ValidLedState(state))
        return NURVO_E_INVALID_MODE;
    return NURVO_INP_FORWARD(In::X, LedControl(state));
}

NURVO_RESULT KyInpChannel::PolarityControl(int polarity)
{
    // Accepts 0, 2 and 3; the value 1 is refused along with everything outside that range.
    if (polarity != 0 && polarity != 2 && polarity != 3)
        return NURVO_E_INVALID_MODE;
    return NURVO_INP_FORWARD(In::X, PolarityControl(polarity));
}

NURVO_RESULT KyInpChannel::Reset(int resetMode) { return NURVO_INP_FORWARD(In::XR, Reset(resetMode)); }
NURVO_RESULT KyInpChannel::SetFifoSize(int size) { return NURVO_INP_FORWARD(In::X, SetFifoSize(size)); }

NURVO_RESULT KyInpChannel::SetIpPars(KyIpPars* pars)
{
    // Null is forwarded as null, leaving the verdict to the implementation; the copy below would
    // dereference it.
    if (pars == nullptr)
        return NURVO_INP_FORWARD(In::X, SetIpPars(nullptr));
    KyIpPars2 pars2;
    pars2 = *pars;
    // The implementation gets the address of a local that ends with this method. Whatever it
    // writes there does not come back to the caller's structure.
    return NURVO_INP_FORWARD(In::X, SetIpPars(&pars2));
}

NURVO_RESULT KyInpChannel::SetIpPars(KyIpPars2* pars)
{
    return NURVO_INP_FORWARD(In::X, SetIpPars(pars));
}

NURVO_RESULT KyInpChannel::SetRxControl(int control)
{
    return NURVO_INP_FORWARD(In::XR, SetRxControl(control));
}

NURVO_RESULT KyInpChannel::SetRxMode(int mode)
{
    // When bit 0x1000 is set and the four bits below it are all clear, bit 0x100 is filled in:
    // 0x1005 becomes 0x1105. This has to precede the tests, and the completed mode is also what is
    // forwarded at the end.
    if ((mode & 0x1F00) == 0x1000)
        mode |= 0x1100;
    const int packetMode = mode & 0x1F;
    // These combinations are refused on any hardware, so no lock is needed yet: 0x10 together with
    // 0x1000, all three bits of 0x7000000 at once, any of those bits with packet mode 20, and
    // 0x1200 without 0x2000. So 0x1200 is refused while 0x3200 passes this step.
    if ((mode & 0x1010) == 0x1010 || (mode & 0x7000000) == 0x7000000 ||
        ((mode & 0x7000000) != 0 && packetMode == 20) || (mode & 0x3F00) == 0x1200)
        return NURVO_E_INVALID_MODE;
    // The detach lock covers the use of m_pInp below. Its failure is returned as it is, and no
    // unlock may follow in that case.
    const NURVO_RESULT result = DetachLock();
    if (result != NURVO_OK)
        return result;
    const KyCaps caps = m_pInp->Capabilities();
    // Each optional mode bit or packet mode needs its own capability; bit 0x8000 is also accepted
    // on IsBb20 hardware without CAP_MATRIX. The verdict is kept in a flag instead of returned at
    // once, so that the single DetachUnlock below serves both outcomes.
    const bool refused =
        ((mode & 0x2000000) != 0 && !HasCap(caps, CAP_TIMESTAMP64)) ||
        ((mode & 0x2000) != 0 && !HasCap(caps, CAP_HUFFMAN)) ||
        ((packetMode == 21 || packetMode == 22) && !HasCap(caps, CAP_L3MODE)) ||
        (packetMode == 25 && !HasCap(caps, CAP_TRPMODE)) ||
        ((mode & 0x8000) != 0 && !m_pInp->IsBb20() && !HasCap(caps, CAP_MATRIX)) ||
        ((mode & 0x10000) != 0 && !HasCap(caps, CAP_SDI10BNBO));
    DetachUnlock();
    if (refused)
        return NURVO_E_INVALID_MODE;
    return NURVO_INP_FORWARD(In::XR, SetRxMode(mode));
}

//-----------------------------------------------------------------------------
// Reads

NURVO_RESULT KyInpChannel::Read(char* buffer, int numBytes)
{
    // Time-out 0 means no time limit, not an immediate return.
    return Read(buffer, numBytes, 0);
}

NURVO_RESULT KyInpChannel::Read(char* buffer, int numBytes, int timeOut)
{
    // An empty read succeeds before anything else is looked at, so even a time-out of -5 goes
    // unnoticed with numBytes 0.
    if (numBytes == 0)
        return NURVO_OK;
    if (timeOut < -1)
        return NURVO_E_INVALID_TIMEOUT;
    return KyFacadeCalls::Input(*this, In::XR, [&](InpChannel*) {
        return ReadWithTimeOut(buffer, numBytes, timeOut);
    });
}

// Time-out 0 waits here without limit too, so that a Detach ends it; only a
// read the FIFO cannot hold at once goes to the implementation to wait.
NURVO_RESULT KyInpChannel::ReadWithTimeOut(char* buffer, int numBytes, int timeOut)
{
    // The caller must hold read access when it calls this, because the loop below releases it and
    // takes it again. Buffer and size are judged by the implementation before any waiting starts.
    NURVO_RESULT result = m_pInp->CheckReadParameters(buffer, numBytes);
    if (result >= 4096)
        return result;
    int maxSize = 0;
    result = m_pInp->GetMaxFifoSize(maxSize);
    // Polling could never succeed for more bytes than the FIFO holds. With a maximum of 1000
    // bytes, a read of 1500 goes to the implementation when timeOut is 0 and gives
    // NURVO_E_INVALID_SIZE when it is -1 or 50. An unknown maximum takes the same path: time-out 0
    // reads anyway, the others return the error.
    if (result >= 4096 || numBytes > maxSize)
    {
        if (timeOut == 0)
            return Utility::IsDetaching(&m_Detaching) ? NURVO_E_CANCELLED : m_pInp->Read(buffer, numBytes);
        return result >= 4096 ? result : NURVO_E_INVALID_SIZE;
    }
    // The elapsed time is an unsigned difference from this value, which stays right when the tick
    // counter wraps round.
    const uint32_t start = XpUtil::GetTickCount();
    int load = 0;
    // The load is read once before the loop, so data already waiting is returned without a sleep.
    result = m_pInp->GetFifoLoad(load);
    if (result >= 4096)
        return result;
    for (;;)
    {
        // Tested on every pass and before the data, so a detach in progress wins even when enough
        // bytes have arrived.
        if (Utility::IsDetaching(&m_Detaching))
            return NURVO_E_CANCELLED;
        if (load >= numBytes)
            return m_pInp->Read(buffer, numBytes);
        // Read access is free during the sleep, so another call that needs it can get in. It is
        // taken again before any return below, because the caller releases it once more.
        ReadAccessUnlock();
        XpUtil::Sleep(PollMs);
        ReadAccessLock();
        // Only a positive time-out can expire; 0 and -1 both keep polling. With timeOut 25 and
        // sleeps of exactly 10 ms, the elapsed times 10 and 20 pass and the third, 30, ends the
        // wait.
        if (timeOut > 0 && XpUtil::GetTickCount() - start > static_cast<uint32_t>(timeOut))
            return NURVO_E_TIMEOUT;
        result = m_pInp->GetFifoLoad(load);
        if (result >= 4096)
            return result;
    }
}

// On entry frameSize is the buffer size in bytes; on return from the forwarded call it is the size
// of the frame, or 0 on failure. The argument tests above that call return with frameSize
// unchanged.
NURVO_RESULT KyInpChannel::ReadFrame(unsigned int* frame, int& frameSize, int timeOut)
{
    if (frameSize == 0)
        return NURVO_E_BUF_TOO_SMALL;
    // Time-out 0 is refused here, unlike in Read; -1 is the way to ask for no limit.
    if (timeOut <= 0 && timeOut != -1)
        return NURVO_E_INVALID_TIMEOUT;
    // The buffer is filled in 4-byte words, so its size must be a multiple of 4 and its address
    // aligned to 4.
    if (frameSize < 0 || frameSize % 4 != 0)
        return NURVO_E_INVALID_SIZE;
    if (reinterpret_cast<uintptr_t>(frame) % 4 != 0 || frame == nullptr)
        return NURVO_E_INVALID_BUF;
    // Lives outside the lambda because the final frameSize is worked out from it after the call
    // has returned.
    int count = 0;
    const NURVO_RESULT result = KyFacadeCalls::Input(*this, In::XR, [&](InpChannel* impl) {
        const uint32_t start = XpUtil::GetTickCount();
        const int maxWords = frameSize / 4;
        int mode = 0;
        NURVO_RESULT r = impl->GetRxMode(mode);
        if (r >= 4096)
            return r;
        // Bit 0x1000 of the receive mode marks SDI; without it there are no frames to look for.
        if ((mode & 0x1000) == 0)
            return NURVO_E_NOT_SDI_MODE;
        // count goes in as the room in words and afterwards stands for the words held in the
        // buffer. If GetFrame already finds a frame, the loop below is skipped.
        count = maxWords;
        bool found = false;
        r = impl->GetFrame(frame, count, found);
        if (r >= 4096)
            return r;
        // Kept apart because count changes in the loop, while each uncompressed pass must read the
        // same number of words.
        const int firstCount = count;
        const bool compressed = (mode & 0x2000) != 0;
        while (!found)
        {
            unsigned int* dest;
            int words;
            if (compressed)
            {
                // Compressed data is appended to what the buffer holds, a limited portion at a
                // time. With room for 1000000 words and 100000 held, the passes read 675000 and
                // then 225000 words, provided FindFrame leaves count alone. After that no room is
                // left and the buffer is reported as too small.
                dest = frame + count;
                words = std::min(maxWords - count, MaxFrameReadWords);
                if (words <= 0)
                    return NURVO_E_BUF_TOO_SMALL;
            }
            else
            {
                // Uncompressed data starts again at the front, overwriting the previous attempt.
                dest = frame;
                words = firstCount;
                // A frame of no words would be looked for without end.
                if (words <= 0)
                    return NURVO_E_INVALID_VIDSTD;
            }
            int remaining = -1;
            if (timeOut != -1)
            {
                // The time-out covers the whole call, so each read gets only what is left: 60
                // after 40 of 100 ms. A remainder of 0 must not be passed on, since
                // ReadWithTimeOut would take it as no limit.
                remaining = timeOut - static_cast<int>(XpUtil::GetTickCount() - start);
                if (remaining <= 0)
                    return NURVO_E_TIMEOUT;
            }
            r = ReadWithTimeOut(reinterpret_cast<char*>(dest), words * 4, remaining);
            if (r >= 4096)
                return r;
            // Words in front of dest plus those just read. For uncompressed data dest equals
            // frame, so this is simply words.
            count = static_cast<int>(dest - frame) + words;
            r = impl->FindFrame(frame, dest, count, found);
            if (r >= 4096)
                return r;
            // A frame found is returned, even when the time ran out with it.
            if (!found && timeOut != -1 &&
                XpUtil::GetTickCount() - start > static_cast<uint32_t>(timeOut))
                return NURVO_E_TIMEOUT;
        }
        return NURVO_OK;
    });
    // Converts words to bytes. A failure reports 0, so a partly filled buffer is not taken for a
    // frame.
    frameSize = result < 4096 ? count * 4 : 0;
    return result;
}

#undef NURVO_INP_FORWARD
