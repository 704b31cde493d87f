// Statistics, stream selection and the data path of the classic demodulator
// channel: the host demodulator serves them while it demodulates, the L3
// channel the data path while an L3 mode is set, the hardware otherwise.
#include "Demodulation/DemodInpChannel.h"

#include "Channels/ChannelFactory.h"
#include "Channels/L3InpChannel_Hal.h"
#include "SoftModem/BasicSwDemod.h"

namespace {

constexpr int DemodStatRfLvlChan = 5;
constexpr int DemodStatRfLvlUncalib = 7;
constexpr int DemodStatTempTuner = 9;
constexpr int DemodStatLock = 512;
constexpr int DemodCapRxT2Mi = 211;

// Identifier checks of the stream selections, as unsigned values after the
// allowed negative ones.
bool DemodIdInRange(int id, bool allowMinusOne, uint32_t max)
{
    // The cast turns the remaining negative values into huge ones, so one comparison checks both
    // ends: -3 becomes 4294967293 and fails.
    if (id == -2 || (allowMinusOne && id == -1))
        return true;
    return static_cast<uint32_t>(id) <= max;
}

} // namespace

//-----------------------------------------------------------------------------
// Statistics

NURVO_RESULT DemodInpChannel::GetDemodRfLevel(int& level)
{
    // Derives the calibrated level from the raw level and the tuner temperature, read together in
    // one request, and from the current tuner frequency. FillRfLevel uses it on ports with an RF
    // power meter.
    KyStatistic stats[2] = {KyStatistic(DemodStatRfLvlUncalib), KyStatistic(DemodStatTempTuner)};
    NURVO_RESULT result = m_pHal->DemodGetStatistics(2, stats);
    if (result >= 4096)
        return result;
    int values[2] = {0, 0};
    for (int i = 0; i < 2; ++i)
    {
        // The request as a whole can succeed while a single entry failed, so each entry's own
        // result is checked before its value is used.
        if (stats[i].m_NurvoResult >= 4096)
            return stats[i].m_NurvoResult;
        if ((result = stats[i].GetValue(values[i])) >= 4096)
            return result;
    }
    long long frequency = 0;
    if ((result = GetTunerFrequency(frequency, -1)) >= 4096)
        return result;
    const double mhz = static_cast<double>(frequency) / 1000000.0;
    // The offset depends on the frequency, but 488 is added back in both cases. A raw level of 600
    // enters the correction as 77 at 145.5 MHz and as 112 at 200 MHz. The correction gets the
    // frequency in whole MHz, cut off rather than rounded, so 145.5 becomes 145.
    const int uncalibrated = values[0] - ((mhz > 144.9 && mhz < 146.0) ? 523 : 488);
    level = m_RfCal.RfCalCorrection(uncalibrated, static_cast<unsigned>(static_cast<int>(mhz)), values[1]) + 488;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannel::FillRfLevel(KyStatistic& stat, bool& hwFailure)
{
    // Separates two kinds of failure. A failed power meter reading is stored in the entry and the
    // call still returns NURVO_OK; only a failure of the hardware layer's own statistics call sets
    // hwFailure and is returned.
    hwFailure = false;
    stat.SetId(DemodStatRfLvlChan);
    if (m_HasRpm)
    {
        int level = 0;
        const NURVO_RESULT result = GetDemodRfLevel(level);
        if (result < 4096)
            stat.SetValue(level);
        stat.m_NurvoResult = result;
        return NURVO_OK;
    }
    const NURVO_RESULT result = m_pHal->DemodGetStatistics(1, &stat);
    hwFailure = result >= 4096;
    return result;
}

NURVO_RESULT DemodInpChannel::GetStatistics(int count, KyStatistic* stats)
{
    // A null array is accepted when count is zero or negative.
    if (count > 0 && stats == nullptr)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = NURVO_OK;
    if (IsSwDemodulating())
    {
        if ((result = m_pSwDemod->GetStatistics(count, stats)) >= 4096)
            return result;
        // The host demodulator answers the whole list first, then the RF level entries are
        // overwritten, because that level is measured by the port and not by the host demodulator.
        return FillRfLevels(count, stats);
    }
    if ((result = m_pHal->DemodGetStatistics(count, stats)) >= 4096)
        return result;
    if (m_HasRpm)
        for (int i = 0; i < count; ++i)
            if (stats[i].m_StatisticId == DemodStatRfLvlChan)
            {
                bool hwFailure = false;
                // The flag can be ignored here: with a power meter present FillRfLevel keeps any
                // error in the entry and never sets it.
                FillRfLevel(stats[i], hwFailure);
            }
    if (!m_HasAdc)
        return NURVO_OK;
    // On ports with an IF ADC, lock means that the demodulator and the ADC are both locked. The
    // method returns the result of the last lock entry in the list, or NURVO_OK if there is none.
    NURVO_RESULT last = NURVO_OK;
    for (int i = 0; i < count; ++i)
    {
        if (stats[i].m_StatisticId != DemodStatLock)
            continue;
        bool locked = false;
        NURVO_RESULT entry = stats[i].GetValue(locked);
        int state = 0;
        if (entry < 4096)
            entry = m_pHal->DemodAdcLockGet(state);
        // A failed read or an ADC state other than 1 reports no lock, whatever the demodulator
        // said.
        stats[i].SetValue(entry < 4096 && state == 1 && locked);
        stats[i].m_NurvoResult = entry;
        last = entry;
    }
    return last;
}

NURVO_RESULT DemodInpChannel::GetSupportedStatistics(int& count, KyStatistic* stats)
{
    // Saved first because the calls below replace count, the array size on entry, with the number
    // of entries found.
    const int capacity = count;
    NURVO_RESULT result = NURVO_OK;
    if (IsSwDemodulating())
    {
        if ((result = m_pSwDemod->GetSupportedStatistics(count, stats)) >= 4096)
            return result;
    }
    else
    {
        if ((result = m_pHal->DemodGetSupportedStatistics(count, stats)) >= 4096)
            return result;
        // Without a power meter the hardware layer's list is passed on unchanged.
        if (!m_HasRpm)
            return NURVO_OK;
    }
    return AppendRfLevel(count, capacity, stats);
}

NURVO_RESULT DemodInpChannel::FillRfLevels(int count, KyStatistic* stats)
{
    for (int i = 0; i < count; ++i)
    {
        if (stats[i].m_StatisticId != DemodStatRfLvlChan)
            continue;
        bool hwFailure = false;
        const NURVO_RESULT result = FillRfLevel(stats[i], hwFailure);
        // Only a hardware layer failure ends the loop; a failed power meter reading stays in its
        // entry and the following entries are still filled.
        if (hwFailure)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannel::AppendRfLevel(int& count, int capacity, KyStatistic* stats)
{
    // The new entry needs a free place behind the existing ones: with capacity 8 and count 5 it
    // goes to index 5 and count becomes 6. With 8 of 8 used, count stays as it is and the error is
    // returned.
    if (count >= capacity || stats == nullptr)
        return NURVO_E_BUF_TOO_SMALL;
    stats[count].SetId(DemodStatRfLvlChan);
    count += 1;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Stream selection

NURVO_RESULT DemodInpChannel::SetStreamSelection(KyDvbT2StreamSelPars& sel)
{
    // The common PLP may be -2, -1 or 0 to 255, the data PLP only -2 or 0 to 255. Nothing reaches
    // either demodulator until both have passed.
    if (!DemodIdInRange(sel.m_CommonPlpId, true, 255) || !DemodIdInRange(sel.m_PlpId, false, 255))
        return NURVO_E_PLP_ID;
    return IsSwDemodulating() ? m_pSwDemod->SetStreamSelection(sel) : m_pHal->DemodStreamSelSet(sel);
}

NURVO_RESULT DemodInpChannel::SetStreamSelection(KyDvbC2StreamSelPars& sel)
{
    // PLP identifiers are checked before the data slice, so a selection with both wrong reports
    // NURVO_E_PLP_ID.
    if (!DemodIdInRange(sel.m_CommonPlpId, true, 255) || !DemodIdInRange(sel.m_PlpId, false, 255))
        return NURVO_E_PLP_ID;
    if (!DemodIdInRange(sel.m_DSliceId, false, 255))
        return NURVO_E_DSLICE_ID;
    return IsSwDemodulating() ? m_pSwDemod->SetStreamSelection(sel) : m_pHal->DemodStreamSelSet(sel);
}

NURVO_RESULT DemodInpChannel::SetStreamSelection(KyAtsc3StreamSelPars& sel)
{
    // The limit is 63 here, not 255, and there is no hardware path: without an active host
    // demodulator a valid selection is not supported.
    if (!DemodIdInRange(sel.m_PlpId, false, 63))
        return NURVO_E_PLP_ID;
    return IsSwDemodulating() ? m_pSwDemod->SetStreamSelection(sel) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannel::SetStreamSelection(KyT2MiStreamSelPars& sel)
{
    // A PID has 13 bits, hence 8191; the unsigned comparison also refuses negative values.
    if (static_cast<uint32_t>(sel.m_Pid) > 8191)
        return NURVO_E_INVALID_ARG;
    // -1 is the one value accepted outside 1 to 72000000; a bit rate of 0 is refused.
    if (sel.m_Bitrate != -1 && (sel.m_Bitrate < 1 || sel.m_Bitrate > 72000000))
        return NURVO_E_INVALID_ARG;
    // Besides an active host demodulator this needs the port's T2-MI receive capability. Argument
    // errors are reported before this one.
    if (!IsSwDemodulating() || !HasCap(m_Caps, DemodCapRxT2Mi))
        return NURVO_E_NOT_SUPPORTED;
    return m_pSwDemod->SetStreamSelection(sel);
}

NURVO_RESULT DemodInpChannel::SetStreamSelection(KyDvbTStreamSelPars& sel)
{
    // No identifier is checked at this level; the selection goes to the host demodulator as given.
    return IsSwDemodulating() ? m_pSwDemod->SetStreamSelection(sel) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannel::SetStreamSelection(KyDabStreamSelPars& sel)
{
    return IsSwDemodulating() ? m_pSwDemod->SetStreamSelection(sel) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannel::SetStreamSelection(KyDabEtiStreamSelPars& sel)
{
    return IsSwDemodulating() ? m_pSwDemod->SetStreamSelection(sel) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannel::SetStreamSelection(KyIsdbtStreamSelPars&)
{
    // The selection itself is not used. The call only tells whether the current parameters are
    // ISDB-T.
    return m_CurPars.IsIsdbt() ? NURVO_OK : NURVO_E_INVALID_MODE;
}

NURVO_RESULT DemodInpChannel::GetStreamSelection(KyDvbT2StreamSelPars& sel)
{
    // Reads from the same place SetStreamSelection writes to, so after a change between host and
    // hardware demodulation the answer comes from the other one.
    return IsSwDemodulating() ? m_pSwDemod->GetStreamSelection(sel) : m_pHal->DemodStreamSelGet(sel);
}

NURVO_RESULT DemodInpChannel::GetStreamSelection(KyDvbC2StreamSelPars& sel)
{
    return IsSwDemodulating() ? m_pSwDemod->GetStreamSelection(sel) : m_pHal->DemodStreamSelGet(sel);
}

NURVO_RESULT DemodInpChannel::GetStreamSelection(KyAtsc3StreamSelPars& sel)
{
    return IsSwDemodulating() ? m_pSwDemod->GetStreamSelection(sel) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannel::GetStreamSelection(KyT2MiStreamSelPars& sel)
{
    return IsSwDemodulating() ? m_pSwDemod->GetStreamSelection(sel) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannel::GetStreamSelection(KyDvbTStreamSelPars& sel)
{
    return IsSwDemodulating() ? m_pSwDemod->GetStreamSelection(sel) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannel::GetStreamSelection(KyDabStreamSelPars& sel)
{
    return IsSwDemodulating() ? m_pSwDemod->GetStreamSelection(sel) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannel::GetStreamSelection(KyDabEtiStreamSelPars& sel)
{
    return IsSwDemodulating() ? m_pSwDemod->GetStreamSelection(sel) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannel::GetStreamSelection(KyIsdbtStreamSelPars&)
{
    // The caller's structure is left untouched, even on success.
    return m_CurPars.IsIsdbt() ? NURVO_OK : NURVO_E_INVALID_MODE;
}

//-----------------------------------------------------------------------------
// Data path and receive state

NURVO_RESULT DemodInpChannel::Read(char* buffer, int numBytes)
{
    // The order of these checks matters and is the same in the methods below: the host demodulator
    // takes precedence over an L3 channel, and the base class serves what is left.
    if (IsSwDemodulating())
        return m_pSwDemod->Read(buffer, numBytes);
    if (IsL3Active())
        return m_pL3Channel->Read(buffer, numBytes);
    return NonIpInpChannel::Read(buffer, numBytes);
}

NURVO_RESULT DemodInpChannel::ClearFifo()
{
    // The host demodulator and the L3 channel are cleared through their Reset with mode 0; only
    // the hardware path has a separate clear operation.
    if (IsSwDemodulating())
        return m_pSwDemod->Reset(0);
    if (IsL3Active())
        return m_pL3Channel->Reset(0);
    return InpChannel::ClearFifo();
}

NURVO_RESULT DemodInpChannel::ClearFlags(int flags)
{
    if (IsSwDemodulating())
        return m_pSwDemod->ClearFlags(flags);
    if (IsL3Active())
        return m_pL3Channel->ClearFlags(flags);
    return NonIpInpChannel::ClearFlags(flags);
}

NURVO_RESULT DemodInpChannel::GetFlags(int& status, int& latched)
{
    if (IsSwDemodulating())
        return m_pSwDemod->GetFlags(status, latched);
    if (IsL3Active())
        return m_pL3Channel->GetFlags(status, latched);
    return NonIpInpChannel::GetFlags(status, latched);
}

NURVO_RESULT DemodInpChannel::GetFifoLoad(int& load)
{
    if (IsSwDemodulating())
        return m_pSwDemod->GetFifoLoad(load);
    if (IsL3Active())
        return m_pL3Channel->GetFifoLoad(load);
    return NonIpInpChannel::GetFifoLoad(load);
}

NURVO_RESULT DemodInpChannel::GetMaxFifoSize(int& size)
{
    if (IsSwDemodulating())
        return m_pSwDemod->GetMaxFifoSize(size);
    if (IsL3Active())
        return m_pL3Channel->GetMaxFifoSize(size);
    return NonIpInpChannel::GetMaxFifoSize(size);
}

NURVO_RESULT DemodInpChannel::GetRxMode(int& mode)
{
    if (IsSwDemodulating())
        return m_pSwDemod->GetRxMode(mode);
    if (IsL3Active())
        return m_pL3Channel->GetRxMode(mode);
    return NonIpInpChannel::GetRxMode(mode);
}

NURVO_RESULT DemodInpChannel::GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                                        int& asiInv)
{
    if (IsSwDemodulating())
        return m_pSwDemod->GetStatus(packetSize, numInv, clkDet, asiLock, rateOk, asiInv);
    // There is no L3 branch here or in GetTsRateBps, so the base class answers while an L3 mode is
    // set.
    return NonIpInpChannel::GetStatus(packetSize, numInv, clkDet, asiLock, rateOk, asiInv);
}

NURVO_RESULT DemodInpChannel::GetTsRateBps(int& rate)
{
    if (IsSwDemodulating())
        return m_pSwDemod->GetTsRateBps(rate);
    return NonIpInpChannel::GetTsRateBps(rate);
}

NURVO_RESULT DemodInpChannel::GetRxControl(int& control)
{
    if (IsSwDemodulating())
        return m_pSwDemod->GetRxControl(control);
    if (IsL3Active())
        return m_pL3Channel->GetRxControl(control);
    return m_pHal->RxControlGet(control);
}

NURVO_RESULT DemodInpChannel::SetRxControl(int control)
{
    // Only a start is checked against the current modulation type, so reception can still be
    // stopped when that type is not supported.
    if (control == 1 && !IsModTypeSupported(m_CurPars))
        return NURVO_E_INVALID_MODTYPE;
    if (IsSwDemodulating())
        return m_pSwDemod->SetRxControl(control);
    if (IsL3Active())
        return m_pL3Channel->SetRxControl(control);
    return NonIpInpChannel::SetRxControl(control);
}

NURVO_RESULT DemodInpChannel::Reset(int mode)
{
    // Other modes are refused before anything is reset.
    if (mode != 0 && mode != 1)
        return NURVO_E_INVALID_MODE;
    NURVO_RESULT result = NURVO_OK;
    if (IsSwDemodulating())
        result = m_pSwDemod->Reset(mode);
    else if (IsL3Active())
        result = m_pL3Channel->Reset(mode);
    else
        result = NonIpInpChannel::Reset(mode);
    if (result >= 4096)
        return result;
    // Mode 1 also sets up the port's front end again, whichever of the three paths did the reset.
    // It runs only after that reset succeeded.
    if (mode == 1 && (result = InitInpAfterReset()) >= 4096)
        return result;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannel::SetRxMode(int mode)
{
    // Creates and deletes the L3 channel, which this class owns through a raw pointer. While the
    // host demodulator is active the mode goes there and the L3 channel is not touched.
    if (IsSwDemodulating())
        return m_pSwDemod->SetRxMode(mode);
    if (IsL3Active())
    {
        const NURVO_RESULT result = m_pL3Channel->SetRxMode(mode);
        // While the L3 channel stays valid its result is final, errors included. Otherwise it is
        // deleted and the mode is set on the base class below.
        if (m_pL3Channel->IsValid())
            return result;
        delete m_pL3Channel;
        m_pL3Channel = nullptr;
    }
    else if ((mode & 0x1F) == 21 || (mode & 0x1F) == 22)
    {
        // Only the low five bits select an L3 mode, so flags above them do not matter: 53 (0x35)
        // gives 21. An inactive channel object that is still held is deleted before the pointer is
        // replaced.
        delete m_pL3Channel;
        m_pL3Channel = new L3InpChannel_Hal(m_pHal, m_Caps, m_TypeNumber, m_Port);
        const NURVO_RESULT result = m_pL3Channel->SetRxMode(mode);
        if (result < 4096)
            return NURVO_OK;
        // A channel that refused its first mode is not kept, so later calls do not find it. The
        // error is returned without trying the base class.
        delete m_pL3Channel;
        m_pL3Channel = nullptr;
        return result;
    }
    return NonIpInpChannel::SetRxMode(mode);
}
