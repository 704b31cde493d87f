// Construction, common initialisation and the not-supported, pass-through and
// no-op defaults of the hardware-layer base. The register-level defaults are
// in KyHalRegisters.cpp.
#include "Hal/KyHal.h"

#include "Hal/IDemodService.h"

// Starts every field at a value that means "not known yet": false for the flags, -1 for the
// numbers. CommonInit and the family replace them later, so a layer that skips CommonInit reports
// no capability.
KyHal::KyHal()
    : m_pDemodSvcClient(NewDemodService()),
      m_TimeStamp64(false),
      m_SdiTime(false),
      m_DvbRaw10B(false),
      m_HasGpsRegs(false),
      m_TxOnTime(false),
      m_LoopBack32bTx(-1),
      m_LoopBack32bRx(-1),
      m_HwSupportsTxNull(false),
      m_RxFifoMaxSize(-1),
      m_TxFifoMaxSize(-1),
      m_TypeNumber(-1),
      m_DeviceId(-1)
{}

// The client came from NewDemodService in the constructor and copying is deleted, so exactly one
// object deletes it. IDemodService.h is included above because the header only forward-declares
// the type, and delete needs the complete one.
KyHal::~KyHal()
{
    delete m_pDemodSvcClient;
}

// Reads three groups of properties, each with its own answer to a failure. A failing capability
// read is returned at once, a failing loop-back read is swallowed, and for null packets only
// NURVO_E_NOT_FOUND is forgiven. The order matters: a capability failure leaves the later groups
// at their earlier values.
NURVO_RESULT KyHal::CommonInit(int port)
{
    // A device-level layer has no port to ask about, so this counts as success and the fields keep
    // the values of the constructor.
    if (port < 0)
        return NURVO_OK;
    // One scope serves all the reads below; only the property name changes between them.
    const KyPropScope scope(port, -1, -1, 0, 0, -1);

    // Capability flags: the first failing read ends the initialisation.
    static const struct
    {
        const char* m_Name;
        // A pointer to member lets the table name the field to fill, so a further capability needs
        // only a new row here and the field itself.
        bool KyHal::*m_Flag;
    } capabilities[] = {
        {"CAP_DVBRAW10B", &KyHal::m_DvbRaw10B},
        {"CAP_TIMESTAMP64", &KyHal::m_TimeStamp64},
        {"CAP_SDITIME", &KyHal::m_SdiTime},
        {"CAP_TXONTIME", &KyHal::m_TxOnTime},
    };
    for (const auto& capability : capabilities)
    {
        // Declared inside the loop, so that each property starts from zero and none inherits the
        // value of the one before.
        uint64_t value = 0;
        const NURVO_RESULT result =
            PropertyGet(capability.m_Name, scope, PROPERTY_VALUE_TYPE_BOOL, value);
        // The flag is stored before the result is tested. After a failing read it therefore holds
        // whatever PropertyGet left in value, which is false if the zero above was not touched.
        this->*capability.m_Flag = value != 0;
        if (NurvoFailed(result))
            return result;
    }

    // Loop-back data widths: a port without the property keeps -1.
    static const struct
    {
        const char* m_Name;
        int KyHal::*m_Mode;
    } loopBacks[] = {
        {"TESTING_LOOP_BACK_32B_TX", &KyHal::m_LoopBack32bTx},
        {"TESTING_LOOP_BACK_32B_RX", &KyHal::m_LoopBack32bRx},
    };
    // The results of these reads are not passed on: a failure of any kind, not just a missing
    // property, leaves the width at -1 and the initialisation continues.
    for (const auto& loopBack : loopBacks)
    {
        uint64_t value = 0;
        // Reset first, so that a second initialisation does not keep the width of an earlier one
        // when its read fails.
        this->*loopBack.m_Mode = -1;
        // The property is read as a boolean but kept as a number, because the field has three
        // states: -1 for none, 0 for bytes and 1 for 32-bit words.
        if (!NurvoFailed(PropertyGet(loopBack.m_Name, scope, PROPERTY_VALUE_TYPE_BOOL, value)))
            this->*loopBack.m_Mode = static_cast<int>(value);
    }

    // Null-packet support: a missing property means none.
    uint64_t value = 0;
    const NURVO_RESULT result =
        PropertyGet("HARDWARE_SUPPORTS_TXNULL", scope, PROPERTY_VALUE_TYPE_BOOL, value);
    // Tested before the general return, since here a missing property is a normal answer and must
    // not fail the whole initialisation.
    if (result == NURVO_E_NOT_FOUND)
    {
        m_HwSupportsTxNull = false;
        return NURVO_OK;
    }
    // Reached on success and on the remaining failures alike; a failure still goes back to the
    // caller as the result of CommonInit.
    m_HwSupportsTxNull = value != 0;
    return result;
}

//-----------------------------------------------------------------------------
// Operations no family has, or that a family adds only where it has them

NURVO_RESULT KyHal::RegRead(uint32_t, uint32_t&, int) { return NURVO_E_NOT_SUPPORTED; }

// As in the other defaults of this section, the parameters are unnamed and the output is not
// written. A caller must test the result before it uses the value.
NURVO_RESULT KyHal::RegReadMasked(uint32_t, uint32_t, uint32_t, uint32_t&, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyHal::RegWrite(uint32_t, uint32_t, int) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::RegWriteMasked(uint32_t, uint32_t, uint32_t, uint32_t, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

// The reply length is an output too and keeps the caller's number here.
NURVO_RESULT KyHal::RegisterCmd(uint8_t*, uint32_t, uint8_t*, uint32_t&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyHal::MemTestInit(uint16_t, uint32_t, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::MemTestErrorsGet(uint16_t&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::MemTestStart() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::MemTestStop() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::MemTestWaitReady(int) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::NwTxNdisRawIpPcktWrite(uint8_t*, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::NwLoopbackEnable(bool) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::ExecuteTest(uint32_t, uint32_t, uint32_t, uint32_t&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyHal::GetApplication(uint32_t&) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::GetMacCounter(int, uint32_t, uint64_t&) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::GetPhyRegister(int, uint32_t, uint32_t&) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::SetApplication(uint32_t, uint32_t) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::SetPhyRegister(int, uint32_t, uint32_t) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::RebootFirmware(int) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::SetMemoryTestMode(bool) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::UploadFirmware(uint8_t*, uint32_t, uint32_t, uint32_t&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyHal::WriteLoopBackData(char*, int) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::GetFanSpeed(int, int&) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::GetTemperature(int, int&) { return NURVO_E_NOT_SUPPORTED; }

// The vector is neither filled nor cleared, so entries the caller already had in it remain.
NURVO_RESULT KyHal::PortMapGet(std::vector<KyPortMap>&) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::PortMapGet(int, std::vector<KyPortMap>&) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::PortMapGet(int, int, std::vector<KyPortMap>&)
{
    return NURVO_E_NOT_SUPPORTED;
}

// Only this form, which fills an array of transmitters, is unsupported by default. The overload
// with a progress callback goes to the demodulation-service client.
NURVO_RESULT KyHal::DemodBlindScan(int, int&, KyTransmitter*, int64_t, int64_t, int64_t)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyHal::HdmiTxGetStatus(KyHdmiTxStatus&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::HdmiTxGetVidStdIndex(int, KyHdmiVidStd&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::HdmiTxSetVidMod(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::HdmiTxSetColorimetry(int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::HdmiTxGetColorimetry(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::HdmiTxForceTestPicture(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::HdmiTxForceMonitorDetected(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::HdmiTxReleaseForcedStates(uint32_t) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::HdmiTxSetAudioChannel(int, int, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::HdmiTxGetAudioChannel(int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::HdmiTxDisableEdidCheck(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::HdmiTxDisableOutput(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::HdmiTxGetEdidData(int, uint8_t*) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::HdmiTxSetEdidData(int, uint8_t*, int) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::ModOutputGainGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::ModOutputGainSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::ModRfPllLockLikeHeronGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::ModRfPllNDivGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KyHal::ModRfPllNDivSet(int) { return NURVO_E_NOT_SUPPORTED; }

NURVO_RESULT KyHal::NwTxIpParsSet(int, KyIpPars2*, uint8_t*, uint8_t*)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyHal::NwRxSetupBuffers(int, int, int, int, int, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

// Families that need a per-port opening override this.
NURVO_RESULT KyHal::OpenPort(int, bool) { return NURVO_OK; }

//-----------------------------------------------------------------------------
// Demodulator operations of the demodulation-service client

NURVO_RESULT KyHal::DemodInit(int64_t serial, int port, int typeNumber)
{
    // Init comes first, then the version query, then the check of that version. Each step runs
    // only if the one before succeeded, and the caller gets the code of the step that failed.
    NURVO_RESULT result = m_pDemodSvcClient->Init(serial, port, typeNumber);
    if (NurvoFailed(result))
        return result;
    // The four numbers live only for this call; a caller that wants them asks again through
    // DemodServiceVersion.
    int major = 0, minor = 0, bugFix = 0, build = 0;
    result = m_pDemodSvcClient->ServiceVersionInt(major, minor, bugFix, build);
    if (NurvoFailed(result))
        return result;
    // The verdict of the check becomes the result, so a version the client rejects makes DemodInit
    // fail although Init itself succeeded.
    return m_pDemodSvcClient->CheckNurvoServiceVersion(major, minor, bugFix, build);
}

// From here on each method hands its arguments to the client and returns the client's result
// unchanged. Arguments are not checked and nothing is cached in this class.
NURVO_RESULT KyHal::DemodAgcReset(int value) { return m_pDemodSvcClient->AgcReset(value); }

// The callback and its opaque pointer are passed straight on and not stored here. The base
// therefore has nothing to clear when the scan ends or is cancelled.
NURVO_RESULT KyHal::DemodBlindScan(KyBsProgressCallback callback, void* opaque,
                                   const KyDemodPars& pars, int64_t freqStepHz,
                                   int64_t startFreqHz, int64_t endFreqHz)
{
    return m_pDemodSvcClient->BlindScan(callback, opaque, pars, freqStepHz, startFreqHz,
                                        endFreqHz);
}

NURVO_RESULT KyHal::DemodBlindScanCancel() { return m_pDemodSvcClient->BlindScanCancel(); }

NURVO_RESULT KyHal::DemodConstellationPointsGet(int numPoints, KyConstelPoint* points,
                                                int streamId)
{
    return m_pDemodSvcClient->ConstellationPointsGet(numPoints, points, streamId);
}

NURVO_RESULT KyHal::DemodControlGet(int& modType, int& parXtra0, int& parXtra1, int& parXtra2)
{
    return m_pDemodSvcClient->ControlGet(modType, parXtra0, parXtra1, parXtra2);
}

// The overload by KyDemodPars carries the parameters as one object; the four-integer form above
// reaches a different overload of ControlGet.
NURVO_RESULT KyHal::DemodControlGet(KyDemodPars& pars)
{
    return m_pDemodSvcClient->ControlGet(pars);
}

NURVO_RESULT KyHal::DemodControlSet(int modType, int parXtra0, int parXtra1, int parXtra2)
{
    return m_pDemodSvcClient->ControlSet(modType, parXtra0, parXtra1, parXtra2);
}

// The parameters travel as a non-const reference down to the client, so a caller should not assume
// they come back unchanged.
NURVO_RESULT KyHal::DemodControlSet(KyDemodPars& pars)
{
    return m_pDemodSvcClient->ControlSet(pars);
}

NURVO_RESULT KyHal::DemodEqualise(int setting) { return m_pDemodSvcClient->Equalise(setting); }

// Reaches the client under a shorter name, StatsModeSet, with both modes in the same order.
NURVO_RESULT KyHal::DemodErrorStatsModeSet(int mode1, int mode2)
{
    return m_pDemodSvcClient->StatsModeSet(mode1, mode2);
}

// The base keeps neither the handler nor the mask, so its destructor does not unregister the
// handler itself.
NURVO_RESULT KyHal::DemodCallbackRegisterEvents(IKyDemodEvent* handler, int64_t mask)
{
    return m_pDemodSvcClient->CallbackRegisterEvents(handler, mask);
}

NURVO_RESULT KyHal::DemodGetStatistics(int count, KyStatistic* stats)
{
    return m_pDemodSvcClient->GetStatistics(count, stats);
}

// The count is a reference here, unlike in DemodGetStatistics, so the client can change it.
NURVO_RESULT KyHal::DemodGetSupportedStatistics(int& count, KyStatistic* stats)
{
    return m_pDemodSvcClient->GetSupportedStatistics(count, stats);
}

NURVO_RESULT KyHal::DemodLnbBurstSend(int burst) { return m_pDemodSvcClient->LnbBurstSend(burst); }

NURVO_RESULT KyHal::DemodLnbDiseqcMessageSend(const uint8_t* message, int messageLength,
                                              uint8_t* reply, int& replyLength)
{
    return m_pDemodSvcClient->LnbDiseqcMessageSend(message, messageLength, reply, replyLength);
}

NURVO_RESULT KyHal::DemodLnbEnable(bool enable) { return m_pDemodSvcClient->LnbEnable(enable); }

NURVO_RESULT KyHal::DemodLnbToneEnable(bool enable)
{
    return m_pDemodSvcClient->LnbToneEnable(enable);
}

NURVO_RESULT KyHal::DemodLnbVoltageSet(int voltage)
{
    return m_pDemodSvcClient->LnbVoltageSet(voltage);
}

// Makes the same query as DemodInit but returns the numbers without checking whether the version
// is acceptable.
NURVO_RESULT KyHal::DemodServiceVersion(int& major, int& minor, int& bugFix, int& build)
{
    return m_pDemodSvcClient->ServiceVersionInt(major, minor, bugFix, build);
}

NURVO_RESULT KyHal::DemodSpectrumScan(KySpsProgressCallback callback, void* opaque, int scanType,
                                      int64_t freqStepHz, int64_t startFreqHz, int64_t endFreqHz)
{
    return m_pDemodSvcClient->SpectrumScan(callback, opaque, scanType, freqStepHz, startFreqHz,
                                           endFreqHz);
}

NURVO_RESULT KyHal::DemodSpectrumScanCancel() { return m_pDemodSvcClient->SpectrumScanCancel(); }

// The type of the parameter object alone picks the DVB-C2 or the DVB-T2 selection, here and in the
// three methods that follow.
NURVO_RESULT KyHal::DemodStreamSelGet(KyDvbC2StreamSelPars& pars)
{
    return m_pDemodSvcClient->StreamSelGet(pars);
}

NURVO_RESULT KyHal::DemodStreamSelGet(KyDvbT2StreamSelPars& pars)
{
    return m_pDemodSvcClient->StreamSelGet(pars);
}

NURVO_RESULT KyHal::DemodStreamSelSet(KyDvbC2StreamSelPars& pars)
{
    return m_pDemodSvcClient->StreamSelSet(pars);
}

NURVO_RESULT KyHal::DemodStreamSelSet(KyDvbT2StreamSelPars& pars)
{
    return m_pDemodSvcClient->StreamSelSet(pars);
}

NURVO_RESULT KyHal::DemodStatisticsPollingEnable(bool enable)
{
    return m_pDemodSvcClient->StatisticsPollingEnable(enable);
}

NURVO_RESULT KyHal::DemodTuneParsGet(KyTunePars* pars)
{
    return m_pDemodSvcClient->TuneParsGet(pars);
}

NURVO_RESULT KyHal::DemodTuneParsSet(KyTunePars* pars)
{
    return m_pDemodSvcClient->TuneParsSet(pars);
}

NURVO_RESULT KyHal::DemodTunerFrequencyGet(int64_t& frequencyHz, int tunerId)
{
    return m_pDemodSvcClient->TunerFrequencyGet(frequencyHz, tunerId);
}

NURVO_RESULT KyHal::DemodTunerFrequencySet(int64_t frequencyHz, int tunerId)
{
    return m_pDemodSvcClient->TunerFrequencySet(frequencyHz, tunerId);
}

// The modulation is given along with the frequency, so both reach the client in a single call; the
// overload below does the same with a KyDemodPars object.
NURVO_RESULT KyHal::DemodTune(int64_t frequencyHz, int modType, int parXtra0, int parXtra1,
                              int parXtra2)
{
    return m_pDemodSvcClient->Tune(frequencyHz, modType, parXtra0, parXtra1, parXtra2);
}

NURVO_RESULT KyHal::DemodTune(int64_t frequencyHz, KyDemodPars& pars)
{
    return m_pDemodSvcClient->Tune(frequencyHz, pars);
}

NURVO_RESULT KyHal::DemodTuningModeSet(int mode) { return m_pDemodSvcClient->TuningModeSet(mode); }
