// Modulator output channel: modulation set-up, transmit control and the data
// path to the software modulator or the card.
#include "Channels/ChannelCodes.h"
#include "Device/IDevice.h"
#include "Hal/ModelTypes.h"
#include "Hal/YulHeronModControl.h"
#include "Modulation/ModOutpChannel.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// The states form a chain, idle to hold to send and back; ModSetTxControl passes through hold
// whenever it goes between the outer two.
constexpr int TxIdle = 1;
constexpr int TxHold = 2;
constexpr int TxSend = 3;
constexpr int FifoSizeTypMax = 16777216;
// Passed to ReqSwm and RequiresSrc where no new rate is being proposed; SetTsRate passes a real
// candidate rate to ReqSwm instead.
const KyFraction StoredRate(-1, 1);

// Euclid's method on absolute values, so 36 and -48 give 12. With one argument zero the size of
// the other is returned, and two zeros give 0, which the test for gcd > 1 in WritePacket keeps
// from becoming a divisor.
long long Gcd(long long a, long long b)
{
    a = std::llabs(a);
    b = std::llabs(b);
    while (b != 0)
    {
        const long long t = a % b;
        a = b;
        b = t;
    }
    return a;
}

} // namespace

// While m_SwmLatch is 1 or 2 the answer is fixed; at 0 it is worked out afresh from the
// parameters. The latch is set when the channel leaves idle and cleared by EnterIdle, so a
// parameter change during transmission cannot move the data to the other path halfway.
bool ModOutpChannel::IsSwmInUse()
{
    if (m_SwmLatch == 1)
        return true;
    if (m_SwmLatch == 2)
        return false;
    return m_ModPars.ReqSwm(StoredRate);
}

//-----------------------------------------------------------------------------
// Modulation set-up

NURVO_RESULT ModOutpChannel::SetModControl(int modType, int parXtra0, int parXtra1, int parXtra2, void* pars)
{
    if (m_TxState != TxIdle)
        return NURVO_E_IDLE;
    const NURVO_RESULT result = m_ModPars.SetModControl(modType, parXtra0, parXtra1, parXtra2, pars);
    if (result >= 4096)
        return result;
    // Support is judged once m_ModPars holds the new settings. On rejection the type is set to -1,
    // so the earlier modulation is gone as well.
    if (!IsModTypeSupported() || m_ModPars.m_ModPars.RequiresMplpMod())
    {
        m_ModPars.SetModControl(-1, -1, -1, -1, nullptr);
        return NURVO_E_NOT_SUPPORTED;
    }
    return result;
}

NURVO_RESULT ModOutpChannel::SetModControl(int modType, int parXtra0, int parXtra1, int parXtra2)
{
    return SetModControl(modType, parXtra0, parXtra1, parXtra2, nullptr);
}

// The typed overloads supply the type code that belongs to their structure and pass its address
// on; -1 fills the extra parameters they do not use.
NURVO_RESULT ModOutpChannel::SetModControl(KyAtsc3StltpPars& pars) { return SetModControl(72, -1, -1, -1, &pars); }
NURVO_RESULT ModOutpChannel::SetModControl(KyCmmbPars& pars) { return SetModControl(50, -1, -1, -1, &pars); }
NURVO_RESULT ModOutpChannel::SetModControl(KyDrmPars& pars) { return SetModControl(71, -1, -1, -1, &pars); }
NURVO_RESULT ModOutpChannel::SetModControl(KyDvbC2Pars& pars) { return SetModControl(52, -1, -1, -1, &pars); }
NURVO_RESULT ModOutpChannel::SetModControl(KyDvbS2Pars& pars) { return SetModControl(37, -1, -1, -1, &pars); }
NURVO_RESULT ModOutpChannel::SetModControl(KyDvbTPars& pars) { return SetModControl(9, -1, -1, -1, &pars); }
NURVO_RESULT ModOutpChannel::SetModControl(KyDvbT2Pars& pars) { return SetModControl(11, -1, -1, -1, &pars); }
NURVO_RESULT ModOutpChannel::SetModControl(KyIsdbsPars& pars) { return SetModControl(13, -1, -1, -1, &pars); }
NURVO_RESULT ModOutpChannel::SetModControl(KyIsdbS3Pars& pars) { return SetModControl(70, -1, -1, -1, &pars); }

NURVO_RESULT ModOutpChannel::SetModControl(KyDvbS2ModPars& pars)
{
    return SetModControl(pars.m_ModType, -1, -1, -1, &pars);
}

NURVO_RESULT ModOutpChannel::SetModControl(KyIsdbtPars& pars)
{
    return SetModControl(12, pars.m_ParXtra0, -1, -1, &pars);
}

NURVO_RESULT ModOutpChannel::SetModControl(KyIqDirectPars& pars)
{
    // The value 78126315 in m_Reserved0 is itself passed on as the type code; another value there
    // gives type 15.
    return SetModControl(pars.m_Reserved0 == 78126315 ? 78126315 : 15, -1, -1, -1, &pars);
}

NURVO_RESULT ModOutpChannel::SetModControl(KyDvbCidPars& pars)
{
    if (m_TxState != TxIdle)
        return NURVO_E_IDLE;
    // Only enabling needs the capability; a disabled setting gets past this check without it.
    if (!Has(CAP_DVBCID) && pars.m_Enable)
        return NURVO_E_CID_NOT_SUPPORTED;
    // When the caller gave no GUID, one is created by the device and written back into the
    // caller's structure as two halves: 0x0011223344556677 becomes 0x00112233 and 0x44556677.
    if (!pars.m_GuidGiven)
    {
        uint64_t guid = 0;
        const NURVO_RESULT result = m_pDevice->CreateDvbCidGuid(m_Port, guid);
        if (result >= 4096)
            return result;
        pars.m_GuidHigh = static_cast<unsigned int>(guid >> 32);
        pars.m_GuidLow = static_cast<unsigned int>(guid & 0xFFFFFFFFu);
    }
    const NURVO_RESULT result = m_ModPars.SetModControl(pars);
    return result >= 4096 ? result : NURVO_OK;
}

NURVO_RESULT ModOutpChannel::SetModControl(unsigned char* pars)
{
    return m_ModPars.SetModControl(pars);
}

NURVO_RESULT ModOutpChannel::SetMultiModConfig(int numChannels, int spacing)
{
    return m_ModPars.SetMultiModConfig(numChannels, spacing);
}

NURVO_RESULT ModOutpChannel::GetModControl(int& modType, int& parXtra0, int& parXtra1, int& parXtra2, void*& pars)
{
    return m_ModPars.GetModControl(modType, parXtra0, parXtra1, parXtra2, pars);
}

NURVO_RESULT ModOutpChannel::SetTsRate(int rate)
{
    return SetTsRate(KyFraction(rate, 1));
}

NURVO_RESULT ModOutpChannel::SetTsRate(KyFraction rate)
{
    if (!m_ModPars.m_ModPars.IsModTypeSet())
        return NURVO_E_MODPARS_NOT_SET;
    // The path is latched outside idle, so a rate that would need the software modulator cannot be
    // taken on while the card modulates.
    if (m_TxState != TxIdle && !IsSwmInUse() && m_ModPars.ReqSwm(rate))
        return NURVO_E_INVALID_RATE;
    const NURVO_RESULT result = m_ModPars.SetTsRate(rate);
    if (result >= 4096)
        return result;
    // In idle the rate is only stored; ModTxIdle2Hold programs it later.
    if (m_TxState != TxIdle)
        return SetSymOrSampRate();
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::GetTsRate(int& rate)
{
    rate = static_cast<int>(m_ModPars.ComputeTsRate(0).Round());
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::SetTxMode(int txMode, int stuffing)
{
    // Only the low five bits are checked, but the whole value is stored: 49 is checked as 17 and
    // kept as 49.
    const int packetMode = txMode & 0x1F;
    if (packetMode != 17 && packetMode != 19 && packetMode != 20 && packetMode != 21 && packetMode != 23)
        return NURVO_E_INVALID_MODE;
    if (m_TxState != TxIdle)
        return NURVO_E_NOT_IDLE;
    m_ModPars.m_ModPars.m_TxMode = txMode;
    m_ModPars.m_ModPars.m_StuffMode = stuffing;
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::GetTxMode(int& txMode, int& stuffing)
{
    txMode = m_ModPars.m_ModPars.m_TxMode;
    stuffing = m_ModPars.m_ModPars.m_StuffMode;
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::SetIqCaptFile(void* file)
{
    m_SoftMod.m_pIqCaptFile = file;
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::SetIsdbtCaptFile(void* file)
{
    m_SoftMod.m_pIsdbtCaptFile = file;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Transmit control

NURVO_RESULT ModOutpChannel::GetTxControl(int& txControl)
{
    txControl = m_TxState;
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::TxControlToHw(int txControl)
{
    if (m_pModControl != nullptr)
        return m_pModControl->SetTxControl(txControl, -1);
    return m_pHal != nullptr ? m_pHal->TxControlSet(txControl) : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT ModOutpChannel::SetTxControl(int txControl)
{
    return SetTxControl(txControl, false);
}

NURVO_RESULT ModOutpChannel::SetTxControlForSyncStart(int txControl)
{
    return SetTxControl(txControl, true);
}

// The state machine in ModSetTxControl runs first, then the card is told. The second part is
// skipped for the software modulator, whose own transitions are called from the state machine, and
// for a synchronised start, where the state is already send but the card has not been switched
// here.
NURVO_RESULT ModOutpChannel::SetTxControl(int txControl, bool syncStart)
{
    if (txControl == m_TxState)
        return NURVO_OK;
    NURVO_RESULT result = ModSetTxControl(txControl);
    if (result >= 4096)
        return result;
    if (IsSwmInUse())
        return result;
    if (syncStart && txControl == TxSend)
        return result;
    // Flags left from earlier must not be taken for events of this transmission.
    if (txControl == TxSend && !syncStart)
        ClearFlags(-1);
    result = TxControlToHw(txControl);
    if (txControl == TxSend && !syncStart && m_TypeNumber == ModelTypes::MERLIN)
    {
        // On this model, flags raised in the first 10 ms after the start are discarded as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ClearFlags(-1);
    }
    return result;
}

// The latch goes back to undecided together with the state, so the next start chooses its path
// from the parameters valid then.
void ModOutpChannel::EnterIdle()
{
    m_TxState = TxIdle;
    m_SwmLatch = 0;
}

// Runs one step of the chain and calls itself for the second when the target is two steps away.
// The state is updated after each step that succeeds, so a failed second step from idle to send
// leaves the channel in hold. A target outside the three known states is recorded without a
// transition.
NURVO_RESULT ModOutpChannel::ModSetTxControl(int target)
{
    NURVO_RESULT result = NURVO_OK;
    const int current = m_TxState;
    const bool known = current == TxIdle || current == TxHold || current == TxSend;
    if (target != TxIdle && target != TxHold && target != TxSend)
        m_TxState = target;
    else if (!known || target == current)
    {
        if (target == TxIdle)
            EnterIdle();
        else
            m_TxState = target;
    }
    else if (current == TxIdle)
    {
        if ((result = ModTxIdle2Hold()) >= 4096)
            return result;
        m_TxState = TxHold;
        if (target == TxSend)
        {
            // Latches the path before the step to send, so that ModTxHold2Send sees the same
            // choice as the later data calls.
            m_SwmLatch = IsSwmInUse() ? 1 : 2;
            if ((result = ModSetTxControl(TxSend)) >= 4096)
                return result;
        }
    }
    else if (current == TxHold)
    {
        if (target == TxIdle)
        {
            if ((result = ModTxHold2Idle()) >= 4096)
                return result;
            EnterIdle();
        }
        else
        {
            if ((result = ModTxHold2Send()) >= 4096)
                return result;
            m_TxState = TxSend;
        }
    }
    else
    {
        if ((result = ModTxSend2Hold()) >= 4096)
            return result;
        m_TxState = TxHold;
        if (target == TxIdle && (result = ModSetTxControl(TxIdle)) >= 4096)
            return result;
    }
    if (m_TxState != TxIdle && m_SwmLatch == 0)
        m_SwmLatch = m_ModPars.ReqSwm(StoredRate) ? 1 : 2;
    return result;
}

NURVO_RESULT ModOutpChannel::ModTxHold2Send()
{
    // Mode 0 is pattern 0 without muting; it undoes mode 1, which ModTxSend2Hold sets on the
    // software path.
    SetRfMode(0, 0);
    if (IsSwmInUse())
        return m_SoftMod.SwmTxHold2Send();
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::ModTxSend2Hold()
{
    if (!IsSwmInUse())
        return NURVO_OK;
    const NURVO_RESULT result = m_SoftMod.SwmTxSend2Hold();
    if (result >= 4096)
        return result;
    SetRfMode(0, 1);
    return result;
}

NURVO_RESULT ModOutpChannel::ModTxHold2Idle()
{
    return IsSwmInUse() ? m_SoftMod.SwmTxHold2Idle() : NURVO_OK;
}

// Does the whole set-up while m_TxState is still idle, so a failure leaves the channel in idle.
// The parameters are checked before the hardware is touched; then come firmware, transmitter
// reset, SFN, FIFO sizes and the modulation settings, and last the hand-over to the card or the
// software modulator.
NURVO_RESULT ModOutpChannel::ModTxIdle2Hold()
{
    KyModPars& p = m_ModPars.m_ModPars;
    if (!p.IsModTypeSet())
        return NURVO_E_MODPARS_NOT_SET;
    if (!IsModTypeSupported() || p.RequiresMplpMod())
        return NURVO_E_MODTYPE_UNSUP;
    NURVO_RESULT result = m_ModPars.CheckMultiModPars();
    if (result >= 4096 || (result = p.CheckPars()) >= 4096)
        return result;
    YulHeronModControl* heron = Heron();
    if (heron != nullptr)
    {
        // Provisional values: the rate is needed to prepare the firmware and so is computed before
        // the firmware can report its real properties. Those replace these values after
        // PrepareFirmware.
        m_ModPars.m_HasProgRollOff = heron->GetPropWillHaveProgRollOff(p.IsOfdm());
        m_ModPars.m_SuppIqPacking = 1 << 3;
    }
    if (m_ModPars.pRvPars() == nullptr)
        return NURVO_E_INVALID_MODPARS;
    KyFraction rate;
    if ((result = ComputeSymOrSampRate(rate)) >= 4096)
        return result;
    if (heron != nullptr)
    {
        if ((result = heron->PrepareFirmware(p.IsOfdm(), rate)) >= 4096)
            return result;
        m_ModPars.m_HasProgRollOff = heron->GetPropHasProgRollOff();
        m_ProgLpFilter = heron->GetPropHasProgLpFilter();
        m_ModPars.m_SuppIqPacking = heron->GetPropSuppIqPacking();
        if ((result = heron->GetFwVariant(m_FwVariant)) >= 4096 || (result = InitChannelFilters()) >= 4096)
            return result;
    }
    if (m_ModPars.m_NumMultiMod > 1 && m_ModPars.RequiresSrc(StoredRate))
        return p.HasSymRate() ? NURVO_E_INVALID_SYMRATE : NURVO_E_INVALID_SAMPRATE;

    // Transmitter reset, idle, SFN off and its flags cleared.
    if (m_pModControl != nullptr)
        result = m_pModControl->TxReset(0);
    else
        result = m_pHal->TxReset(SuppSfn() && p.IsSfnEnable() ? 1 : 0);
    if (result >= 4096 || (result = TxControlToHw(TxIdle)) >= 4096)
        return result;
    if (SuppSfn())
    {
        if (m_pModControl != nullptr)
        {
            if ((result = m_pModControl->SfnEnableSet(0)) >= 4096 ||
                (result = m_pModControl->SfnStatusFlagsClear(-1)) >= 4096)
                return result;
        }
        else if ((result = m_pHal->SfnEnableSet(false)) >= 4096 || (result = m_pHal->SfnStatusFlagsClear(-1)) >= 4096)
            return result;
    }
    // Must come after the block above, which would otherwise switch SFN off again.
    if (p.IsSfnEnable() && (result = SfnStartUp()) >= 4096)
        return result;
    SetSnr(m_SnrMode, m_SnrValue);

    const bool software = IsSwmInUse();
    if (software)
    {
        // The size chosen by the user goes to the software modulator through SwmInit; the card's
        // FIFO behind it gets its maximum.
        int maxSize = 0;
        if ((result = GetFifoSizeMax(maxSize)) >= 4096)
            return result;
        result = m_pModControl != nullptr ? m_pModControl->SetTxFifoSize(maxSize) : m_pHal->TxFifoSizeSet(maxSize);
        if (result >= 4096)
            return result;
        if ((result = m_SoftMod.SwmInit(m_pDevice, m_pHal, m_pModControl, &m_ModPars, m_Category == KY_CATEGORY_USB,
                                        m_FifoSize, maxSize)) >= 4096)
            return result;
    }
    else if (m_FifoSize > 0)
    {
        result = m_pModControl != nullptr ? m_pModControl->SetTxFifoSize(m_FifoSize) : m_pHal->TxFifoSizeSet(m_FifoSize);
        if (result >= 4096)
            return result;
    }
    m_ModPars.DetermineModMode(software);

    // Each step runs only if the ones before it succeeded. The error is held in hw rather than
    // returned at once, because on the software path SwmInit has to be undone first.
    NURVO_RESULT hw = SetModMode();
    if (hw < 4096)
        hw = SetRollOffOrLpFilter();
    if (hw < 4096)
        hw = SetInterpolationMode();
    if (hw < 4096)
        hw = SetRfFreqInHw(p.m_RfFreqHz);
    if (hw < 4096)
        hw = SetSymOrSampRate();
    if (hw < 4096)
        hw = SetOutputLevel(true);
    // Restores the remembered modes after the transmitter reset. As the state is still idle,
    // SetRfMode does not set the output level again.
    SetRfMode(0, m_RfMode);
    SetRfMode(0x100, m_SpecInvMode);

    if (!software)
    {
        if (hw >= 4096)
            return hw;
        if (m_pModControl != nullptr)
            return m_pModControl->SetTxMode(p.m_TxMode, p.m_StuffMode);
        return m_pHal->TxModeTsSet(p.m_TxMode, p.m_StuffMode);
    }
    if (hw >= 4096)
    {
        m_SoftMod.SwmUnInit();
        return hw;
    }
    result = m_SoftMod.SwmTxIdle2Hold();
    if (result >= 4096)
        m_SoftMod.SwmUnInit();
    return result;
}

//-----------------------------------------------------------------------------
// Data path

NURVO_RESULT ModOutpChannel::Write(char* buffer, int length, int input)
{
    // Only the software modulator is given an input number; the card paths accept input 0 alone.
    if (IsSwmInUse())
        return m_SoftMod.SwmWriteToPreMod(reinterpret_cast<unsigned char*>(buffer), length, input);
    if (input != 0)
        return NURVO_E_INVALID_ARG;
    if (m_pModControl != nullptr)
        return m_pModControl->Write(buffer, length, nullptr);
    return NonIpOutpChannel::Write(buffer, length);
}

// The time stamp is reduced to lowest terms and its sign moved to the numerator before it is
// passed on: 6 / -4 becomes 3 / -2 and then -3 / 2.
NURVO_RESULT ModOutpChannel::WritePacket(char* buffer, int length, const KyFractionInt& time)
{
    if (!IsSwmInUse())
        return NURVO_E_NOT_SUPPORTED;
    long long num = time.m_Num;
    long long den = time.m_Den;
    const long long gcd = Gcd(num, den);
    if (gcd > 1)
    {
        num /= gcd;
        den /= gcd;
    }
    if (den < 0)
    {
        num = -num;
        den = -den;
    }
    KyFraction stamp;
    stamp.m_Num = num;
    stamp.m_Den = den;
    return m_SoftMod.SwmWritePacketToPreMod(reinterpret_cast<unsigned char*>(buffer), length, stamp);
}

NURVO_RESULT ModOutpChannel::GetFifoLoad(int& load, int input)
{
    // In idle the load is 0 whatever input is named, as the input number is not checked here.
    if (m_TxState == TxIdle)
    {
        load = 0;
        return NURVO_OK;
    }
    if (IsSwmInUse())
        return m_SoftMod.SwmGetFifoLoad(load, input);
    if (input != 0)
        return NURVO_E_INVALID_ARG;
    if (m_pModControl != nullptr)
        return m_pModControl->GetTxFifoLoad(load);
    return NonIpOutpChannel::GetFifoLoad(load);
}

NURVO_RESULT ModOutpChannel::GetModBufLoads(bool& swm, int& a, int& b, int& c)
{
    // The caller must look at swm before using the loads: on the card path the other arguments are
    // left untouched and the call still returns OK.
    swm = IsSwmInUse();
    return swm ? m_SoftMod.GetSwmBufLoads(a, b, c) : NURVO_OK;
}

NURVO_RESULT ModOutpChannel::GetModBufLoadsRaw(bool& swm, int& a, int& b, int& c, int& d)
{
    swm = IsSwmInUse();
    return swm ? m_SoftMod.GetSwmBufLoadsRaw(a, b, c, d) : NURVO_OK;
}

NURVO_RESULT ModOutpChannel::GetFlags(int& status, int& latched)
{
    if (IsSwmInUse())
        return m_SoftMod.SwmGetFlags(status, latched);
    if (m_pModControl != nullptr)
        return m_pModControl->GetTxFlags(status, latched);
    return NonIpOutpChannel::GetFlags(status, latched);
}

NURVO_RESULT ModOutpChannel::ClearFlags(int flags)
{
    // The software modulator keeps flags of its own, so both sets are cleared, whereas GetFlags
    // reads only the set of the path in use.
    if (IsSwmInUse())
        m_SoftMod.SwmClearFlags(flags);
    if (m_pModControl != nullptr)
        return m_pModControl->ClearTxFlags(flags);
    return NonIpOutpChannel::ClearFlags(flags);
}

//-----------------------------------------------------------------------------
// FIFO size and reset

NURVO_RESULT ModOutpChannel::GetFifoSize(int& size)
{
    size = m_FifoSize;
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::GetFifoSizeMax(int& size)
{
    // A block-based channel has no size to report until it is initialised; the caller then gets 0
    // with OK.
    if (IsBlockBased() && !m_Initialised)
    {
        size = 0;
        return NURVO_OK;
    }
    if (m_pModControl != nullptr)
        return m_pModControl->GetTxFifoSizeMax(size);
    return NonIpOutpChannel::GetFifoSizeMax(size);
}

NURVO_RESULT ModOutpChannel::GetFifoSizeTyp(int& size)
{
    const NURVO_RESULT result = GetFifoSizeMax(size);
    // Caps the maximum at 16 MiB: 67108864 is returned as 16777216, while 8388608 stays as it is.
    if (result < 4096 && size > FifoSizeTypMax)
        size = FifoSizeTypMax;
    return result;
}

NURVO_RESULT ModOutpChannel::SetFifoSize(int size)
{
    if (m_TxState != TxIdle)
        return NURVO_E_IDLE;
    if (size == m_FifoSize)
        return NURVO_OK;
    // Stored before the path is looked at, because the software modulator and an uninitialised
    // block-based channel take the size only later, in ModTxIdle2Hold.
    m_FifoSize = size;
    if (IsSwmInUse())
        return NURVO_OK;
    if (m_pModControl != nullptr)
        return m_pModControl->SetTxFifoSize(size);
    if (IsBlockBased() && !m_Initialised)
        return NURVO_OK;
    return NonIpOutpChannel::SetFifoSize(size);
}

// A running software modulator is taken down through its regular transitions; on the card path the
// state is set to idle without them. The flags are cleared once more at the end, so that none
// raised by the reset itself remain.
NURVO_RESULT ModOutpChannel::Reset(int mode)
{
    if (!m_Initialised)
        return NURVO_OK;
    if (IsSwmInUse())
        SetTxControl(TxIdle);
    ClearFlags(-1);
    EnterIdle();
    NURVO_RESULT result;
    if (m_pModControl != nullptr)
    {
        if ((result = m_pModControl->TxReset(mode)) >= 4096 || (result = m_pModControl->SetTxControl(TxIdle, -1)) >= 4096)
            return result;
        return m_pModControl->ClearTxFlags(-1);
    }
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    if ((result = m_pHal->TxReset(mode)) >= 4096 || (result = m_pHal->TxControlSet(TxIdle)) >= 4096)
        return result;
    return m_pHal->TxClearFlags(-1);
}
