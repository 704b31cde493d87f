// The channel side of the network-device layer: the demodulator operations
// of an input port, each sent on the input-channel port with the channel's
// handle. Statistics the device cannot give by the library's numbering are
// read one by one and computed where the library defines them from others.
#include "NetDevice/ZepHal.h"

#include <iterator>
#include <vector>

namespace {

// The statistics the extended model gives with firmware before version 12.
const int BuiltInStatistics[] = {
    NURVO_STAT_LOCK,       NURVO_STAT_FEC_LOCK,    NURVO_STAT_MER,
    NURVO_STAT_SNR,        NURVO_STAT_AGC1,        NURVO_STAT_AGC2,
    NURVO_STAT_RFLVL_CHAN, NURVO_STAT_BER_PREVIT,  NURVO_STAT_BER_POSTVIT,
    NURVO_STAT_CNR,        NURVO_STAT_BER_PRERS,   NURVO_STAT_SPECTRUM_INV,
    NURVO_STAT_LINK_MARGIN, NURVO_STAT_ESN0,       NURVO_STAT_EBN0,
};

// Ten times a figure in dB, as the integer statistics carry it.
int Tenths(double value)
{
    // The cast cuts towards zero and does not round: 12.37 dB gives 123.7 and is stored as 123.
    return static_cast<int>(value * 10.0);
}

} // namespace

// For the methods that use m_pInpRpc directly and not through OnInput. It returns from the method
// it stands in, so it has to come before the first use of the port, and it works only in methods
// that return NURVO_RESULT.
#define ZEP_INPUT_CHANNEL_ATTACHED                                                                \
    if (!m_InpAttached)                                                                           \
        return NURVO_E_NOT_ATTACHED;

//-----------------------------------------------------------------------------
// Demodulation parameters and tuning

NURVO_RESULT ZepHal::DemodControlGet(int& modType, int& parXtra0, int& parXtra1, int& parXtra2)
{
    // Read into locals first, so that the caller's four variables keep their values when the
    // request fails.
    int type = 0, p0 = 0, p1 = 0, p2 = 0;
    const NURVO_RESULT result = OnInput([&](KyInpChannelRpc& rpc, uint32_t& r) {
        return rpc.GetDemodControl(m_InpHandle, r, type, p0, p1, p2);
    });
    if (NurvoFailed(result))
        return result;
    modType = type;
    parXtra0 = p0;
    // Only this parameter depends on the model and firmware. Callers that take its bits apart,
    // such as the spectrum inversion statistic, rely on the converted form.
    parXtra1 = ConvertDemodParXtra1(m_TypeNumber, m_FirmwareVersion, p1);
    parXtra2 = p2;
    return result;
}

NURVO_RESULT ZepHal::DemodControlGet(KyDemodPars& pars)
{
    int modType = 0, p0 = 0, p1 = 0, p2 = 0;
    const NURVO_RESULT result = DemodControlGet(modType, p0, p1, p2);
    if (NurvoFailed(result))
        return result;
    // The conversion can fail too, so a good answer from the device may still end in an error
    // here.
    return pars.FromOldStyle(modType, p0, p1, p2);
}

NURVO_RESULT ZepHal::DemodControlSet(int modType, int parXtra0, int parXtra1, int parXtra2)
{
    return OnInput([&](KyInpChannelRpc& rpc, uint32_t& r) {
        return rpc.SetDemodControl(m_InpHandle, modType, parXtra0, parXtra1, parXtra2, r);
    });
}

NURVO_RESULT ZepHal::DemodControlSet(KyDemodPars& pars)
{
    int modType = 0, p0 = 0, p1 = 0, p2 = 0;
    // Converted before anything is sent: parameters with no old-style form leave the device as it
    // was.
    const NURVO_RESULT result = pars.ToOldStyle(modType, p0, p1, p2);
    if (NurvoFailed(result))
        return result;
    return DemodControlSet(modType, p0, p1, p2);
}

NURVO_RESULT ZepHal::DemodTune(int64_t frequencyHz, int modType, int parXtra0, int parXtra1,
                               int parXtra2)
{
    // The frequency goes first, and its failure ends the call before the modulation is sent.
    // Nothing is rolled back: when the second request fails, the new frequency has already been
    // sent. The -1 has no effect, since DemodTunerFrequencySet ignores that argument.
    NURVO_RESULT result = DemodTunerFrequencySet(frequencyHz, -1);
    if (NurvoFailed(result))
        return result;
    result = DemodControlSet(modType, parXtra0, parXtra1, parXtra2);
    // A result that is not OK but does not count as a failure is reported as plain NURVO_OK.
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT ZepHal::DemodTune(int64_t frequencyHz, KyDemodPars& pars)
{
    // The conversion comes before the tuning, so parameters that cannot be converted do not move
    // the tuner either.
    int modType = 0, p0 = 0, p1 = 0, p2 = 0;
    const NURVO_RESULT result = pars.ToOldStyle(modType, p0, p1, p2);
    if (NurvoFailed(result))
        return result;
    return DemodTune(frequencyHz, modType, p0, p1, p2);
}

NURVO_RESULT ZepHal::DemodTunerFrequencyGet(int64_t& frequencyHz, int)
{
    return OnInput([&](KyInpChannelRpc& rpc, uint32_t& r) {
        return rpc.GetTunerFrequency(m_InpHandle, r, frequencyHz);
    });
}

NURVO_RESULT ZepHal::DemodTunerFrequencySet(int64_t frequencyHz, int)
{
    return OnInput([&](KyInpChannelRpc& rpc, uint32_t& r) {
        return rpc.SetTunerFrequency(m_InpHandle, frequencyHz, r);
    });
}

//-----------------------------------------------------------------------------
// LNB, DiSEqC, antenna power and constellation

NURVO_RESULT ZepHal::DemodLnbEnable(bool enable)
{
    return OnInput([&](KyInpChannelRpc& rpc, uint32_t& r) {
        return rpc.LnbEnable(m_InpHandle, enable, r);
    });
}

NURVO_RESULT ZepHal::DemodLnbToneEnable(bool enable)
{
    return OnInput([&](KyInpChannelRpc& rpc, uint32_t& r) {
        return rpc.LnbEnableTone(m_InpHandle, enable, r);
    });
}

NURVO_RESULT ZepHal::DemodLnbVoltageSet(int voltage)
{
    return OnInput([&](KyInpChannelRpc& rpc, uint32_t& r) {
        return rpc.LnbSetVoltage(m_InpHandle, voltage, r);
    });
}

NURVO_RESULT ZepHal::DemodLnbBurstSend(int burst)
{
    return OnInput([&](KyInpChannelRpc& rpc, uint32_t& r) {
        return rpc.LnbSendBurst(m_InpHandle, burst, r);
    });
}

NURVO_RESULT ZepHal::DemodLnbDiseqcMessageSend(const uint8_t* message, int messageLength,
                                               uint8_t* reply, int& replyLength)
{
    return OnInput([&](KyInpChannelRpc& rpc, uint32_t& r) {
        return rpc.LnbSendDiseqcMessage(m_InpHandle, message, messageLength, r, reply,
                                        replyLength);
    });
}

NURVO_RESULT ZepHal::DemodAntPowerSet(int power)
{
    return OnInput([&](KyInpChannelRpc& rpc, uint32_t& r) {
        return rpc.SetAntPower(m_InpHandle, power, r);
    });
}

// The last argument is ignored; the caller's array must have room for numPoints points.
NURVO_RESULT ZepHal::DemodConstellationPointsGet(int numPoints, KyConstelPoint* points, int)
{
    return OnInput([&](KyInpChannelRpc& rpc, uint32_t& r) {
        return rpc.GetConstellationPoints(m_InpHandle, numPoints, r, points);
    });
}

//-----------------------------------------------------------------------------
// What only the extended model has from firmware version 12

NURVO_RESULT ZepHal::DemodErrorStatsModeSet(int mode1, int mode2)
{
    // Tested before OnInput, so that a device without the function gets NURVO_E_NOT_SUPPORTED and
    // no request is sent.
    if (!HasExtendedStatistics(m_TypeNumber, m_FirmwareVersion))
        return NURVO_E_NOT_SUPPORTED;
    return OnInput([&](KyInpChannelRpc& rpc, uint32_t& r) {
        return rpc.SetErrorStatMode(m_InpHandle, mode1, mode2, r);
    });
}

NURVO_RESULT ZepHal::DemodBlindScan(int maxTransmitters, int& count, KyTransmitter* transmitters,
                                    int64_t freqStepHz, int64_t startFreqHz, int64_t endFreqHz)
{
    if (!HasExtendedStatistics(m_TypeNumber, m_FirmwareVersion))
        return NURVO_E_NOT_SUPPORTED;
    return OnInput([&](KyInpChannelRpc& rpc, uint32_t& r) {
        return rpc.BlindScan(m_InpHandle, maxTransmitters, r, count, transmitters, freqStepHz,
                             startFreqHz, endFreqHz);
    });
}

//-----------------------------------------------------------------------------
// Link margin and Eb/N0 from the device's signal-to-noise figure

NURVO_RESULT ZepHal::DemodGetLinkMargin(double snr, double& margin)
{
    // The margin depends on the modulation and code rate in use, so each call first asks the
    // device for them. The code rate is the first extra parameter; the other two are read only
    // because the request returns them.
    int modType = 0, codeRate = 0, p1 = 0, p2 = 0;
    const NURVO_RESULT result = DemodControlGet(modType, codeRate, p1, p2);
    if (NurvoFailed(result))
        return result;
    return LinkMargin(modType, codeRate, snr, margin);
}

NURVO_RESULT ZepHal::DemodGetEbN0(double esN0, double& ebN0)
{
    // Only the modulation type enters the conversion, yet it costs a request to the device on each
    // call.
    int modType = 0, p0 = 0, p1 = 0, p2 = 0;
    const NURVO_RESULT result = DemodControlGet(modType, p0, p1, p2);
    if (NurvoFailed(result))
        return result;
    return EbN0(modType, esN0, ebN0);
}

//-----------------------------------------------------------------------------
// Statistics

NURVO_RESULT ZepHal::DemodGetStatistics(int count, KyStatistic* stats)
{
    // Two paths follow. A device with extended statistics answers the whole array in one request;
    // for others the loop further down handles one entry at a time. In the second path a refused
    // statistic shows only in its own m_NurvoResult, so callers have to look at each entry even
    // when the method returns NURVO_OK.
    ZEP_INPUT_CHANNEL_ATTACHED
    const bool extended = HasExtendedStatistics(m_TypeNumber, m_FirmwareVersion);
    if (extended)
    {
        // A null array is accepted with a count of 0, and the request is then still sent.
        if (count > 0 && stats == nullptr)
            return NURVO_E_INVALID_ARG;
        // The whole array in one request, in the device's numbering; the
        // caller's identifiers are given back whatever the answer.
        std::vector<int> ids(count > 0 ? static_cast<size_t>(count) : 0);
        for (size_t i = 0; i < ids.size(); i++)
        {
            // The request works on the caller's own array, so the identifiers are saved here
            // before the device's numbers overwrite them.
            ids[i] = stats[i].m_StatisticId;
            stats[i].m_StatisticId = KyToZepStatisticType(ids[i], true);
        }
        uint32_t device = NURVO_E_COMMUNICATION;
        const int call = m_pInpRpc->GetStatistics(m_InpHandle, count, device, stats);
        // Done before the call is judged, so that no return below can leave device numbers in the
        // caller's array.
        for (size_t i = 0; i < ids.size(); i++)
            stats[i].m_StatisticId = ids[i];
        // NoContext is handed on as it is; other call errors become NURVO_E_COMMUNICATION. Only a
        // completed call lets the device's own result through.
        if (call == ZepRpc::NoContext)
            return static_cast<NURVO_RESULT>(call);
        return call != 0 ? NURVO_E_COMMUNICATION : device;
    }
    // Unlike the path above, an empty list succeeds here without a request, even with a null
    // array.
    if (count < 1)
        return NURVO_OK;
    if (stats == nullptr)
        return NURVO_E_INVALID_ARG;

    // Set once a call itself fails, as opposed to the device refusing one statistic. It ends the
    // loop, so a dead connection is not tried again for each remaining entry, and it decides the
    // final result.
    bool failedCall = false;
    // The device's signal-to-noise figure; the integer and computed
    // statistics are derived from it.
    auto readSnr = [&](double& snr) {
        // Not kept between entries: a list with SNR, MER and CNR sends this request three times,
        // and the three values may differ slightly.
        uint32_t device = NURVO_E_COMMUNICATION;
        const int call = m_pInpRpc->GetStatistics(
            m_InpHandle, KyToZepStatisticType(NURVO_STAT_SNR, false), true, device, snr);
        failedCall |= call != 0;
        return Mapped(call, device);
    };
    // Frame lock, receiver lock and MER, read once (again while it fails).
    bool statusRead = false;
    uint32_t statusResult = NURVO_E_COMMUNICATION;
    int frameLock = 0, receiverLock = 0, mer = 0;
    auto readStatus = [&]() {
        if (statusRead)
            return;
        // An earlier refusal may have left its code here, so the failure default is set again
        // before each new attempt.
        statusResult = NURVO_E_COMMUNICATION;
        const int call =
            m_pInpRpc->GetDemodStatus(m_InpHandle, statusResult, frameLock, receiverLock, mer);
        failedCall |= call != 0;
        if (call != 0)
            statusResult = NURVO_E_COMMUNICATION;
        // Only a good answer is kept. It then serves both lock statistics, so that they describe
        // the same moment. After a refusal by the device the next lock entry asks again.
        statusRead = call == 0 && !NurvoFailed(statusResult);
    };

    // This is the answer for identifiers the switch does not know, and for entries never reached
    // because a call failed before them.
    for (int i = 0; i < count; i++)
        stats[i].m_NurvoResult = NURVO_E_NOT_SUPPORTED;
    for (int i = 0; i < count && !failedCall; i++)
    {
        KyStatistic& st = stats[i];
        const int id = st.m_StatisticId;
        const int zepId = KyToZepStatisticType(id, false);
        uint32_t device = NURVO_E_COMMUNICATION;
        NURVO_RESULT result;
        switch (id)
        {
        case NURVO_STAT_AGC1:
        case NURVO_STAT_AGC2:
        case NURVO_STAT_BADPCKCNT:
        {
            int value = 0;
            const int call = m_pInpRpc->GetStatistics(m_InpHandle, zepId, true, device, value);
            failedCall |= call != 0;
            // The assignment inside the test stores the entry's result in either case; the value
            // is set only on success.
            if (!NurvoFailed(st.m_NurvoResult = Mapped(call, device)))
                st.SetValue(value);
            break;
        }
        case NURVO_STAT_RFLVL_CHAN:
        case NURVO_STAT_RFLVL_NARROW:
        {
            int level = 0;
            // The second argument selects the measurement: 0 for the channel level, 1 for the
            // narrow one.
            const int call = m_pInpRpc->GetRfLevel(
                m_InpHandle, id == NURVO_STAT_RFLVL_CHAN ? 0 : 1, device, level);
            failedCall |= call != 0;
            result = Mapped(call, device);
            // For this model the channel level is converted from power to voltage, while the
            // narrow level stays as the device gave it. The model gets here only with firmware
            // that lacks the extended statistics. A failed conversion becomes the entry's result
            // and no value is set.
            if (!NurvoFailed(result) && id == NURVO_STAT_RFLVL_CHAN &&
                m_TypeNumber == ExtendedStatisticsModel)
            {
                int voltage = 0;
                result = NurvoPower2Voltage(level, voltage, false);
                level = voltage;
            }
            if (!NurvoFailed(st.m_NurvoResult = result))
                st.SetValue(level);
            break;
        }
        case NURVO_STAT_BER_POSTVIT:
        case NURVO_STAT_BER_PRERS:
        case NURVO_STAT_BER_PREVIT:
        {
            double value = 0;
            const int call = m_pInpRpc->GetStatistics(m_InpHandle, zepId, true, device, value);
            failedCall |= call != 0;
            if (!NurvoFailed(st.m_NurvoResult = Mapped(call, device)))
                st.SetValue(value);
            break;
        }
        case NURVO_STAT_CNR:
        case NURVO_STAT_MER:
        case NURVO_STAT_SNR:
        case NURVO_STAT_ESN0:
        case NURVO_STAT_LINK_MARGIN:
        case NURVO_STAT_EBN0:
        {
            double value = 0;
            // CNR, MER, SNR and Es/N0 all report this one figure; only link margin and Eb/N0 are
            // computed further. Both helpers take their input by value, so the same variable can
            // receive the result.
            result = readSnr(value);
            if (!NurvoFailed(result) && id == NURVO_STAT_LINK_MARGIN)
                result = DemodGetLinkMargin(value, value);
            else if (!NurvoFailed(result) && id == NURVO_STAT_EBN0)
                result = DemodGetEbN0(value, value);
            // The helpers send a request of their own, which readSnr does not see. Their
            // communication errors are caught here so that they end the loop as well.
            failedCall |= result == NURVO_E_COMMUNICATION;
            if (!NurvoFailed(st.m_NurvoResult = result))
                st.SetValue(Tenths(value));
            break;
        }
        case NURVO_STAT_LOCK:
        case NURVO_STAT_FEC_LOCK:
            readStatus();
            st.m_NurvoResult = statusResult;
            // FEC lock needs the frame lock alone, general lock needs both. With frameLock 1 and
            // receiverLock 0, FEC lock is true and lock is false.
            if (!NurvoFailed(statusResult))
                st.SetValue(id == NURVO_STAT_FEC_LOCK ? frameLock == 1
                                                      : frameLock == 1 && receiverLock == 1);
            break;
        case NURVO_STAT_SPECTRUM_INV:
        {
            int modType = 0, p0 = 0, p1 = 0, p2 = 0;
            // Inversion is read from the demodulation parameters, not from a statistic. Only types
            // 32 to 35 carry it, in bits 4 and 5 of the second extra parameter: 0x12 gives 1 and
            // so true, 0x20 gives 2 and so false. Other types keep the NURVO_E_NOT_SUPPORTED set
            // before the loop.
            result = DemodControlGet(modType, p0, p1, p2);
            failedCall |= result == NURVO_E_COMMUNICATION;
            if (NurvoFailed(result))
                st.m_NurvoResult = result;
            else if (modType >= 32 && modType <= 35)
            {
                st.m_NurvoResult = NURVO_OK;
                st.SetValue(((p1 >> 4) & 0x03) == 1);
            }
            break;
        }
        default: break;
        }
    }
    // Refusals of single statistics do not count here; only a failed call does.
    return failedCall ? NURVO_E_COMMUNICATION : NURVO_OK;
}

NURVO_RESULT ZepHal::DemodGetSupportedStatistics(int& count, KyStatistic* stats)
{
    // The model is tested before the connection, so other models get NURVO_E_NOT_SUPPORTED even
    // when nothing is attached.
    if (m_TypeNumber != ExtendedStatisticsModel)
        return NURVO_E_NOT_SUPPORTED;
    ZEP_INPUT_CHANNEL_ATTACHED
    if (m_FirmwareVersion >= 12)
    {
        uint32_t device = NURVO_E_COMMUNICATION;
        const NURVO_RESULT result =
            Mapped(m_pInpRpc->GetSupportedStatistics(m_InpHandle, count, device, stats), device);
        // The device answers in its own numbering, so each identifier is translated back. With a
        // null array there is nothing to translate and only the count is returned.
        if (!NurvoFailed(result) && stats != nullptr)
            for (int i = 0; i < count; i++)
                stats[i].m_StatisticId = ZepToKyStatisticType(stats[i].m_StatisticId);
        return result;
    }
    // Older firmware is not asked; the fixed table of 15 identifiers is the answer. A count of 10
    // is refused as too small, while 20 fills 15 entries and comes back as 15. The size is tested
    // before the pointer, so a null array with count 0 gives NURVO_E_BUF_TOO_SMALL.
    const int n = static_cast<int>(std::size(BuiltInStatistics));
    if (count < n)
        return NURVO_E_BUF_TOO_SMALL;
    if (stats == nullptr)
        return NURVO_E_INVALID_ARG;
    for (int i = 0; i < n; i++)
        stats[i].SetId(BuiltInStatistics[i]);
    count = n;
    return NURVO_OK;
}

#undef ZEP_INPUT_CHANNEL_ATTACHED

// Nothing to set up on the device.
NURVO_RESULT ZepHal::DemodInit(int64_t, int, int)
{
    return NURVO_OK;
}

