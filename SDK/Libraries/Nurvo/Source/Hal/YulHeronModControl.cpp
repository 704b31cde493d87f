/*
 * Drives a USB modulator through one driver object per firmware block and feeds its samples
 * through a ring buffer shared with the driver. Init must come first, because it records the power
 * mode from which PrepareFirmware picks a firmware variant; a newly loaded variant is followed by
 * InitChannel, which brings up the synthesiser and the DAC. The loaded variant then decides the
 * sample-rate divider and the reported capabilities. SetTxControl creates the ring on leaving idle
 * and gives it up on returning there; Write only appends to an existing ring. The filter and I/Q
 * tables are cached so that unchanged tables are not written again.
 */
#include "Hal/YulHeronModControl.h"

#include "Hal/ChannelFilter.h"
#include "Hal/Dat31R5Atten.h"
#include "Hal/Hmc839RfPllControl.h"
#include "Hal/IqScaler.h"
#include "Hal/IqUnpacker.h"
#include "Hal/Max5868Control.h"
#include "Hal/MemLessFifo.h"
#include "Hal/NoiseGenerator.h"
#include "Hal/TestPatternControl.h"
#include "Hal/Usb3BoardControl.h"
#include "Hal/VsrcControl.h"
#include "Hal/Yul3xxFx3.h"
#include "Hal/YulHal.h"
#include "Util/Utility.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Block bases of the modulator's register space.
constexpr uint32_t AttenuatorBase = 0x400;
constexpr uint32_t BoardControlBase = 0x000;
constexpr uint32_t ChannelFilterBase = 0x330;
constexpr uint32_t IqScalerBase = 0x360;
constexpr uint32_t IqUnpackerBase = 0x300;
constexpr uint32_t FifoBase = 0x200;
constexpr uint32_t NoiseBase = 0x340;
constexpr uint32_t SynthesiserBase = 0x410;
constexpr uint32_t DacBase = 0x420;
constexpr uint32_t DacRegistersBase = 0x3000000;
constexpr uint32_t TestPatternBase = 0x320;
constexpr uint32_t ConverterBase = 0x350;
constexpr uint32_t ControllerBase = 0x1000000;

// Sample rates that choose the firmware variant in the MODHQ power mode.
const KyFraction MODHQ_HIGHSYMRATE_LOW(45000000);
// About 47.917 MHz: the 4.6 GHz synthesiser over 24 and over the divider 4, which is the rate
// GetSampleRate computes for variant 2 at a converter ratio of 1.
const KyFraction MODHQ_MIDSYMRATE_HIGH(4600000000LL, 96);

constexpr int64_t SynthesiserLowPower = 4200000000LL;
constexpr int64_t SynthesiserHq = 4600000000LL;
// Ten polls of 20 ms give the synthesiser about 200 ms to lock.
constexpr int LockPolls = 10;
constexpr int LockPollMs = 20;
constexpr int SettleMs = 20;
constexpr int TempErrorWaitMs = 100;
constexpr int PowerOnWaitMs = 100;
constexpr double OutputGainDb = -3.0;
constexpr double NoiseReferenceDb = 6.0;
constexpr int SpectrumInvSelector = 0x100;

// Both copies of a table hold the same entries.
template <class Entry>
bool SameTable(const Entry* copy, int copyCount, const Entry* table, int count)
{
    // A null copy counts as different, so the first table after FreeTables is written, even an
    // empty one.
    return copy != nullptr && copyCount == count &&
           std::memcmp(copy, table, sizeof(Entry) * static_cast<size_t>(count)) == 0;
}

// Keeps a copy of the table written last, and writes a table only when it
// differs from the copy.
template <class Entry, class WriteTable>
NURVO_RESULT WriteChangedTable(Entry*& copy, int& copyCount, Entry* table, int count, WriteTable write)
{
    // An empty table may come with a null pointer; a table with entries may not.
    if (count < 0 || (count > 0 && table == nullptr))
        return NURVO_E_INVALID_ARG;
    if (SameTable(copy, copyCount, table, count))
        return NURVO_OK;
    // At least one entry is allocated, so that an empty table also leaves a non-null copy and
    // compares equal next time. The old copy is still in place here, so running out of memory
    // changes nothing.
    Entry* fresh = new (std::nothrow) Entry[count > 0 ? count : 1];
    if (fresh == nullptr)
        return NURVO_E_OUT_OF_MEM;
    std::copy(table, table + count, fresh);
    delete[] copy;
    copy = fresh;
    copyCount = count;
    NURVO_RESULT result = write(table, count);
    // Results that do not count as failures are folded into NURVO_OK.
    return NurvoFailed(result) ? result : NURVO_OK;
}

} // namespace

//-----------------------------------------------------------------------------
// The ring buffer

uint32_t YulTxRing::Word(uint32_t offset) const
{
    // Acquire order keeps the ring accesses that follow from moving ahead of this read, so Put
    // fills space only after it has seen the read offset that frees it.
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(m_pBuffer + offset), __ATOMIC_ACQUIRE);
}

// Release order makes the bytes Put has copied visible before the write offset that announces
// them.
void YulTxRing::SetWord(uint32_t offset, uint32_t value)
{
    __atomic_store_n(reinterpret_cast<uint32_t*>(m_pBuffer + offset), value, __ATOMIC_RELEASE);
}

// Rewrites the header only; the ring's bytes stay as they are. SetTxControl calls this before it
// hands the buffer to the driver, so the driver gets a complete header.
void YulTxRing::Reset(uint32_t transfer, uint32_t exitLoad)
{
    SetWord(0, 0);
    SetWord(4, 0);
    SetWord(8, HeaderSize);
    SetWord(12, RingSize());
    SetWord(16, transfer);
    SetWord(20, exitLoad);
}

uint32_t YulTxRing::ExitLoad() const
{
    return Word(20);
}

uint32_t YulTxRing::Load() const
{
    // The device may advance the read offset after this load. Put then sees too high a load rather
    // than too low a one, and so never overwrites bytes still waiting.
    const uint32_t read = Word(0);
    const uint32_t write = Word(4);
    // Past the wrap the two pieces are added: with a ring size of 16777220, read 16777200 and
    // write 100 give 20 + 100 = 120 bytes.
    return write >= read ? write - read : RingSize() - read + write;
}

// The ring keeps Gap bytes free, so that a full ring is never read = write.
uint32_t YulTxRing::FreeSpace() const
{
    // The clamp keeps the unsigned subtraction below from wrapping if the offsets yield a load
    // above the ring size. An empty ring has exactly the FIFO size free; a load equal to the FIFO
    // size leaves only the gap, so the result is 0.
    const uint32_t load = std::min(Load(), RingSize());
    return RingSize() - load > Gap ? RingSize() - load - Gap : 0;
}

bool YulTxRing::Put(const char* data, uint32_t length)
{
    // All or nothing: a block that does not fit leaves the ring and the write offset untouched.
    if (length > FreeSpace())
        return false;
    uint8_t* ring = m_pBuffer + HeaderSize;
    const uint32_t write = Word(4);
    // The comparison is strict so that the write offset never equals the ring size. Data ending
    // exactly at the end takes the path below, where the second copy has length 0 and the offset
    // becomes 0.
    if (write + length < RingSize())
    {
        std::memcpy(ring + write, data, length);
        // The offset moves only after the copy, because the device may read everything before it.
        SetWord(4, write + length);
        return true;
    }
    // Up to the end, then from the start.
    const uint32_t first = RingSize() - write;
    // Here the length is at least the first part, so the subtraction cannot wrap. With ring size
    // 2097156, write offset 2097100 and length 100, 56 bytes go to the end, 44 to the start, and
    // the new offset is 44.
    std::memcpy(ring + write, data, first);
    std::memcpy(ring, data + first, length - first);
    SetWord(4, length - first);
    return true;
}

//-----------------------------------------------------------------------------
// Life cycle

YulHeronModControl::YulHeronModControl(IKyHal* hal)
    : m_pAttenuator(new Dat31R5Atten(AttenuatorBase, hal)),
      m_pBoardControl(new Usb3BoardControl(BoardControlBase, hal)),
      m_pChannelFilter(new ChannelFilter(ChannelFilterBase, hal)),
      m_pIqScaler(new IqScaler(IqScalerBase, hal)),
      m_pIqUnpacker(new IqUnpacker(IqUnpackerBase, hal)),
      m_pFifo(new MemLessFifo(FifoBase, hal)),
      m_pNoise(new NoiseGenerator(NoiseBase, hal)),
      m_pSynthesiser(new Hmc839RfPllControl(SynthesiserBase, hal)),
      m_pDac(new Max5868Control(DacBase, DacRegistersBase, hal)),
      m_pTestPattern(new TestPatternControl(TestPatternBase, hal)),
      m_pConverter(new VsrcControl(ConverterBase, hal)),
      m_pController(new Yul3xxFx3(ControllerBase, hal)),
      m_pHal(hal),
      m_pFilterCopy(nullptr),
      m_FilterCount(0),
      m_pIqMapCopy(nullptr),
      m_IqMapCount(0),
      m_FwVariant(-1),
      m_PowerMode(-1),
      m_TxState(TxIdle),
      m_FifoSize(FifoSizeMax),
      m_LatchedFlags(0),
      m_pRingBuffer(nullptr)
{}

YulHeronModControl::~YulHeronModControl()
{
    // Uninit still calls the hardware layer, which this object does not own, so that layer must
    // outlive it.
    Uninit();
    delete m_pAttenuator;
    delete m_pBoardControl;
    delete m_pChannelFilter;
    delete m_pIqScaler;
    delete m_pIqUnpacker;
    delete m_pFifo;
    delete m_pNoise;
    delete m_pSynthesiser;
    delete m_pDac;
    delete m_pTestPattern;
    delete m_pConverter;
    delete m_pController;
}

NURVO_RESULT YulHeronModControl::Init(int powerMode)
{
    bool tempError = false;
    NURVO_RESULT result = m_pController->GetTempError(tempError);
    if (NurvoFailed(result))
        return result;
    if (tempError)
    {
        result = m_pController->ClearTempError();
        if (NurvoFailed(result))
            return result;
        XpUtil::Sleep(TempErrorWaitMs);
        // The second reading decides. An error that is still set ends Init before the power mode
        // is recorded or the power switched on.
        result = m_pController->GetTempError(tempError);
        if (NurvoFailed(result))
            return result;
        if (tempError)
            return NURVO_E_ATTACHED;
    }
    // Until this is recorded the mode is -1, for which WantedVariant finds no variant and
    // PrepareFirmware returns NURVO_E_INVALID_MODE.
    m_PowerMode = powerMode;
    result = m_pHal->PowerCtrl(true, 0);
    if (NurvoFailed(result))
        return result;
    XpUtil::Sleep(PowerOnWaitMs);
    // Init may run again on an object in use, so a running transmission is stopped first.
    if (m_TxState != TxIdle)
        SetTxControl(TxIdle, -1);
    m_TxState = TxIdle;
    // A size chosen with SetTxFifoSize before Init is lost and has to be set again.
    m_FifoSize = FifoSizeMax;
    m_LatchedFlags = 0;
    return NURVO_OK;
}

NURVO_RESULT YulHeronModControl::Uninit()
{
    FreeTables();
    // Transmission stops while the device still has power. From idle this returns at once without
    // touching the hardware layer.
    SetTxControl(TxIdle, 0);
    if (m_pHal == nullptr)
        return NURVO_OK;
    NURVO_RESULT result = m_pHal->PowerCtrl(false, 0);
    return NurvoFailed(result) ? result : NURVO_OK;
}

// With the copies gone, the next SetFilterCoeffs and SetIqMap reach the device even if the tables
// have not changed.
void YulHeronModControl::FreeTables()
{
    delete[] m_pFilterCopy;
    m_pFilterCopy = nullptr;
    m_FilterCount = 0;
    delete[] m_pIqMapCopy;
    m_pIqMapCopy = nullptr;
    m_IqMapCount = 0;
}

NURVO_RESULT YulHeronModControl::InitChannel(int powerMode)
{
    // The chain is set up anew, so the copies no longer count as proof of what the blocks hold.
    FreeTables();
    // The DAC stays in reset while the synthesiser changes frequency and is released only after
    // the lock has been seen.
    NURVO_RESULT result = m_pDac->Reset(true);
    if (NurvoFailed(result))
        return result;
    XpUtil::Sleep(SettleMs);
    result = m_pSynthesiser->SetFrequency(powerMode == PowerModeLow ? SynthesiserLowPower : SynthesiserHq);
    if (NurvoFailed(result))
        return result;

    bool locked = false;
    for (int poll = 0; poll < LockPolls && !locked; ++poll)
    {
        // The wait precedes each reading, so the loop takes at least 20 ms. A failed reading ends
        // it at once; it is not counted as "not locked yet".
        XpUtil::Sleep(LockPollMs);
        result = m_pSynthesiser->GetLock(locked);
        if (NurvoFailed(result))
            return result;
    }
    // On this way out the DAC is left in reset.
    if (!locked)
        return NURVO_E_INIT_ERROR;

    result = m_pDac->Reset(false);
    if (NurvoFailed(result))
        return result;
    XpUtil::Sleep(SettleMs);
    result = m_pDac->Init();
    // From here each step runs only if the one before succeeded, and the first failure is the
    // result. Gain and offset follow the firmware reset, so the reset cannot undo them.
    if (!NurvoFailed(result))
        result = m_pBoardControl->FwReset();
    if (!NurvoFailed(result))
        result = m_pIqScaler->SetOutputGain(OutputGainDb);
    if (!NurvoFailed(result))
        result = m_pIqScaler->SetOutputLevelOffset(0);
    return NurvoFailed(result) ? result : NURVO_OK;
}

//-----------------------------------------------------------------------------
// Firmware variants

int YulHeronModControl::WantedVariant(bool ofdm, const KyFraction& rate) const
{
    // In low-power mode only the modulation counts and the rate is ignored; in HQ mode it is the
    // reverse.
    if (m_PowerMode == PowerModeLow)
        return ofdm ? 1 : 0;
    if (m_PowerMode != PowerModeHq)
        return -1;
    if (rate < MODHQ_HIGHSYMRATE_LOW)
        return 2;
    // Hysteresis that spares a firmware load when the rate moves slightly around the limit. At 46
    // MHz a loaded variant 2 stays, while any other state gives 3; at 48 MHz the answer is 3 in
    // both cases, and below 45 MHz it is 2.
    if (m_FwVariant == 2)
        return rate < MODHQ_MIDSYMRATE_HIGH ? 2 : 3;
    return 3;
}

NURVO_RESULT YulHeronModControl::PrepareFirmware(bool ofdm, KyFraction sampleRate)
{
    const int wanted = WantedVariant(ofdm, sampleRate);
    if (wanted < 0)
        return NURVO_E_INVALID_MODE;
    // The board is asked as well, because the recorded variant alone does not show what is running
    // there now.
    int boardVariant = -1;
    int boardType = -1;
    NURVO_RESULT result = m_pBoardControl->GetFwVariant(boardVariant);
    if (!NurvoFailed(result))
        result = m_pBoardControl->GetTypeNumber(boardType);
    if (NurvoFailed(result))
        return result;
    // Loading is skipped only if the record, the board's variant and the board's type all agree.
    // In that case InitChannel does not run either, and the RF settings stay as they are.
    if (wanted == m_FwVariant && wanted == boardVariant && boardType == YulHal::m_ModBlocksModel)
        return NURVO_OK;
    result = SetFwVariant(wanted);
    if (!NurvoFailed(result))
        result = InitChannel(m_PowerMode);
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT YulHeronModControl::GetFwVariant(int& variant)
{
    variant = m_FwVariant;
    return NURVO_OK;
}

NURVO_RESULT YulHeronModControl::SetFwVariant(int variant)
{
    NURVO_RESULT result = m_pHal->LoadPldFirmwareVariant(variant);
    if (NurvoFailed(result))
        return result;
    // Recorded only after a successful load, since RateDivider, WantedVariant and the capability
    // queries all rely on it. This method does not run InitChannel; PrepareFirmware does that
    // after it.
    m_FwVariant = variant;
    return result;
}

NURVO_RESULT YulHeronModControl::SetTestPattern(int mode)
{
    return m_pTestPattern->SetMode(mode);
}

int YulHeronModControl::GetPropSuppIqPacking()
{
    // Follows the loaded variant, so the answer can change with PrepareFirmware; before the first
    // load it is 8.
    return m_FwVariant == 2 ? 56 : 8;
}

bool YulHeronModControl::GetPropHasProgRollOff()
{
    return m_FwVariant == 0 || m_FwVariant == 2 || m_FwVariant == 3;
}

bool YulHeronModControl::GetPropHasProgLpFilter()
{
    return m_FwVariant == 2 || m_FwVariant == 3;
}

bool YulHeronModControl::GetPropWillHaveProgRollOff(bool ofdm)
{
    // Answers from the power mode, before any variant is loaded. OFDM in low-power mode leads to
    // variant 1, which GetPropHasProgRollOff reports as having no programmable roll-off.
    return !(m_PowerMode != PowerModeHq && ofdm);
}

//-----------------------------------------------------------------------------
// Blocks

NURVO_RESULT YulHeronModControl::GetFilterCoeffs(FiltCoeff* coeffs, int count)
{
    // Reads from the filter block, not from the cached copy.
    return m_pChannelFilter->GetCoeffs(0, coeffs, count);
}

NURVO_RESULT YulHeronModControl::SetFilterCoeffs(FiltCoeff* coeffs, int count)
{
    return WriteChangedTable(m_pFilterCopy, m_FilterCount, coeffs, count, [this](FiltCoeff* table, int n) {
        return m_pChannelFilter->SetCoeffs(0, table, n);
    });
}

NURVO_RESULT YulHeronModControl::GetIqMap(KyIqData* map, int count)
{
    return m_pIqUnpacker->GetIqMap(map, count);
}

NURVO_RESULT YulHeronModControl::SetIqMap(KyIqData* map, int count)
{
    return WriteChangedTable(m_pIqMapCopy, m_IqMapCount, map, count, [this](KyIqData* table, int n) {
        return m_pIqUnpacker->SetIqMap(table, n);
    });
}

NURVO_RESULT YulHeronModControl::GetHwModType(int& type)
{
    return m_pIqUnpacker->GetModType(type);
}

NURVO_RESULT YulHeronModControl::SetHwModType(int type)
{
    return m_pIqUnpacker->SetModType(type);
}

NURVO_RESULT YulHeronModControl::GetMute(bool& muteI, bool& muteQ)
{
    return m_pIqScaler->GetMute(muteI, muteQ);
}

NURVO_RESULT YulHeronModControl::SetMute(bool muteI, bool muteQ)
{
    return m_pIqScaler->SetMute(muteI, muteQ);
}

NURVO_RESULT YulHeronModControl::GetSpectrumInv(bool& inverted)
{
    return m_pIqScaler->GetSpectrumInv(inverted);
}

NURVO_RESULT YulHeronModControl::SetSpectrumInv(bool inverted)
{
    return m_pIqScaler->SetSpectrumInv(inverted);
}

NURVO_RESULT YulHeronModControl::GetSnr(int& mode, double& snr)
{
    return m_pNoise->GetSnr(mode, snr);
}

NURVO_RESULT YulHeronModControl::SetSnr(int mode, double snr, double reference)
{
    return m_pNoise->SetSnr(mode, snr, reference + NoiseReferenceDb);
}

NURVO_RESULT YulHeronModControl::SetOutputLevel(double maxLevel, double level, double)
{
    // The level is reached by attenuating from the maximum: a maximum of 2.0 and a level of -5.5
    // give 7.5.
    return m_pAttenuator->SetAttenuation(maxLevel - level);
}

NURVO_RESULT YulHeronModControl::GetRfFrequency(double& hz)
{
    int64_t fs = 0;
    NURVO_RESULT result = m_pSynthesiser->GetFrequency(fs);
    // The DAC's NCO works relative to its clock, so the synthesiser frequency has to be known
    // before the RF frequency can be worked out.
    if (!NurvoFailed(result))
        result = m_pDac->GetNcoFrequency(static_cast<double>(fs), hz);
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT YulHeronModControl::SetRfFrequency(double hz)
{
    int64_t fs = 0;
    NURVO_RESULT result = m_pSynthesiser->GetFrequency(fs);
    if (NurvoFailed(result))
        return result;
    // The synthesiser runs once an arm has prepared the firmware.
    if (fs <= 0)
        return NURVO_E_IDLE;
    // The setting holds for the synthesiser frequency just read; if that changes, the same setting
    // gives another RF frequency.
    result = m_pDac->SetNcoFrequency(static_cast<double>(fs), hz);
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT YulHeronModControl::GetSampleRate(KyFraction& rate)
{
    int64_t fs = 0;
    KyFraction ratio;
    NURVO_RESULT result = m_pSynthesiser->GetFrequency(fs);
    if (!NurvoFailed(result))
        result = m_pConverter->GetSampleRate(ratio);
    if (NurvoFailed(result))
        return result;
    // For example, 4.2 GHz / 24 = 175 MHz; a converter ratio of 2 and the divider 4 give 21.875
    // MHz. Fractions avoid rounding in the division.
    rate = KyFraction(fs) / KyFraction(24) / ratio / KyFraction(RateDivider());
    return NURVO_OK;
}

NURVO_RESULT YulHeronModControl::SetSampleRate(KyFraction rate)
{
    int64_t fs = 0;
    NURVO_RESULT result = m_pSynthesiser->GetFrequency(fs);
    if (NurvoFailed(result))
        return result;
    // The variant cannot change while transmitting.
    if (m_TxState != TxIdle && m_PowerMode == PowerModeHq && WantedVariant(false, rate) != m_FwVariant)
        return NURVO_E_NOT_IDLE;
    // The inverse of GetSampleRate: 175 MHz / (21.875 MHz * 4) = 2. The ratio fits the divider of
    // the variant loaded now. Going from a variant with divider 4 to variant 3 with divider 2
    // makes the same ratio stand for twice the rate, so the rate must be set again.
    const KyFraction ratio = KyFraction(fs) / KyFraction(24) / (rate * KyFraction(RateDivider()));
    result = m_pConverter->SetSampleRate(ratio);
    return NurvoFailed(result) ? result : NURVO_OK;
}

NURVO_RESULT YulHeronModControl::SetRfMode(int selector, int mode)
{
    if (selector == SpectrumInvSelector)
        return SetSpectrumInv(mode != 0);
    if (selector != 0)
        return NURVO_E_NOT_SUPPORTED;
    // Mode: the test pattern, and whether the output is muted.
    static const int patterns[5] = {0, 0, 3, 4, 5};
    // This check also guards the table index below. Mode 3, for instance, selects pattern 4 with
    // the output on.
    if (mode < 0 || mode > 4)
        return NURVO_E_NOT_SUPPORTED;
    NURVO_RESULT result = m_pTestPattern->SetMode(patterns[mode]);
    if (NurvoFailed(result))
        return result;
    return mode == 1 ? SetMute(true, true) : SetMute(false, false);
}

NURVO_RESULT YulHeronModControl::GetTable(int port, int fwVariant, const char* name, _KyTableEntry*& entries,
                                          int& capacity, int& count)
{
    if (capacity < 0)
        return NURVO_E_INVALID_ARG;
    // Without an array the passed capacity is ignored and a one-entry array is made. The array
    // belongs to the caller, who must free it with delete[] and expect the pointer to change.
    if (entries == nullptr)
    {
        entries = new (std::nothrow) _KyTableEntry[1];
        if (entries == nullptr)
            return NURVO_E_OUT_OF_MEM;
        capacity = 1;
    }
    const KyPropScope scope(port, -1, -1, 0, 0, fwVariant);
    uint32_t found = 0;
    NURVO_RESULT result = m_pHal->GetTable(scope, name, static_cast<uint32_t>(capacity), entries, found);
    // The reported count is taken as the size needed: with capacity 1 and 40 entries found, an
    // array of 40 is made and the call repeated. The upper limit keeps the count within an int.
    if (result == NURVO_E_BUF_TOO_SMALL && found > 0 && found <= 0x7FFFFFF)
    {
        // The larger array is made before the old one goes, so on failure the caller's pointer and
        // capacity remain valid.
        _KyTableEntry* larger = new (std::nothrow) _KyTableEntry[found];
        if (larger == nullptr)
            return NURVO_E_OUT_OF_MEM;
        delete[] entries;
        entries = larger;
        capacity = static_cast<int>(found);
        result = m_pHal->GetTable(scope, name, found, entries, found);
    }
    // Also set when the call failed, so the result has to be checked before the count is used.
    count = static_cast<int>(found);
    return result;
}

//-----------------------------------------------------------------------------
// Transmit path

NURVO_RESULT YulHeronModControl::GetTxControl(int& state)
{
    state = m_TxState;
    return NURVO_OK;
}

NURVO_RESULT YulHeronModControl::GetTxFifoSize(int& bytes)
{
    bytes = m_FifoSize;
    return NURVO_OK;
}

NURVO_RESULT YulHeronModControl::GetTxFifoSizeMax(int& bytes)
{
    bytes = FifoSizeMax;
    return NURVO_OK;
}

NURVO_RESULT YulHeronModControl::GetTxFifoLoad(int& bytes)
{
    // There is no ring in idle, so the load is 0 there.
    bytes = m_TxState == TxIdle || !m_pRing ? 0 : static_cast<int>(m_pRing->Load());
    return NURVO_OK;
}

NURVO_RESULT YulHeronModControl::GetExitLoad(int& load)
{
    load = m_pRing ? static_cast<int>(m_pRing->ExitLoad()) : 0;
    return NURVO_OK;
}

NURVO_RESULT YulHeronModControl::SetTxFifoSize(int bytes)
{
    // The ring buffer is allocated and shared with the size valid on leaving idle, so the size
    // must not change while it exists.
    if (m_TxState != TxIdle)
        return NURVO_E_NOT_IDLE;
    // -1 asks for the maximum. Otherwise 2097152 to 16777216 bytes are accepted, both limits
    // included.
    if (bytes == -1)
        bytes = FifoSizeMax;
    if (bytes < FifoSizeMin || bytes > FifoSizeMax)
        return NURVO_E_INVALID_SIZE;
    m_FifoSize = bytes;
    return NURVO_OK;
}

NURVO_RESULT YulHeronModControl::GetTxFlags(int& flags, int& latched)
{
    int current = 0;
    NURVO_RESULT result = m_pFifo->GetFlags(current);
    if (NurvoFailed(result))
        return result;
    // Flags gather here from call to call: a reading of 2 followed by one of 1 gives current 1 and
    // latched 3.
    m_LatchedFlags |= current;
    flags = current;
    latched = m_LatchedFlags;
    return result;
}

NURVO_RESULT YulHeronModControl::ClearTxFlags(int flags)
{
    m_LatchedFlags = 0;
    return m_pFifo->ClearFlags(flags);
}

// The ring object points into the buffer, so it goes first. Call this only when the driver does
// not hold the buffer.
void YulHeronModControl::FreeRing()
{
    m_pRing.reset();
    Utility::FreeAligned(m_pRingBuffer);
    m_pRingBuffer = nullptr;
}

// Leaving idle creates the ring; changes between hold and send keep it with its data; returning to
// idle drops it together with unsent data. The rate matters only on leaving idle, and a call for
// the current state does nothing.
NURVO_RESULT YulHeronModControl::SetTxControl(int state, int rate)
{
    if (state == m_TxState)
        return NURVO_OK;
    if (state != TxIdle && state != TxHold && state != TxSend)
        return NURVO_E_INVALID_ARG;
    const bool leavingIdle = m_TxState == TxIdle;
    if (leavingIdle)
    {
        if (m_FifoSize < FifoSizeMin)
            return NURVO_E_INTERNAL;
        // The FIFO size plus 28 bytes, 24 for the header and 4 for the gap: 16777244 for the
        // largest FIFO.
        const int size = m_FifoSize + static_cast<int>(YulTxRing::HeaderSize + YulTxRing::Gap);
        m_pRingBuffer = static_cast<uint8_t*>(Utility::MallocAligned(XpUtil::GetPageSize(), size));
        if (m_pRingBuffer == nullptr)
            return NURVO_E_OUT_OF_MEM;
        m_pRing.reset(new YulTxRing(m_pRingBuffer, static_cast<uint32_t>(m_FifoSize)));
        // The device's transfer steps for the rate.
        uint32_t transfer = 8;
        // These defaults apply for a rate of 0 or below, and for rates so high that t does not
        // exceed 1. They match what the formula below gives at t = 1.
        uint32_t exitLoad = 0x40000;
        if (rate > 0)
        {
            // The first division is an integer one. A rate of 5000000 gives 419 and t = 2.095,
            // hence transfer = ceil(3.82) = 4 and an exit load of ceil(244.4) * 1024 = 250880. As
            // t * transfer is at least 8, the exit load stays within the default of 262144.
            const double t = (2097152000 / rate) / 200.0;
            if (t > 1.0)
            {
                transfer = static_cast<uint32_t>(std::ceil(8.0 / t));
                exitLoad = static_cast<uint32_t>(std::ceil(2048.0 / (t * transfer))) * 1024;
            }
        }
        m_pRing->Reset(transfer, exitLoad);
        NURVO_RESULT result = m_pHal->SharedBufAlloc(0, 0, 0, size, reinterpret_cast<char*>(m_pRingBuffer));
        // The state is still idle, so after freeing the ring a later call can start afresh.
        if (NurvoFailed(result))
        {
            FreeRing();
            return result;
        }
    }

    NURVO_RESULT result = NURVO_OK;
    if (state == TxSend)
    {
        result = m_pHal->TxControlSet(TxSend);
        if (NurvoFailed(result))
        {
            // A ring set up for a state not reached is given up again.
            if (leavingIdle)
            {
                // The driver lets go of the buffer before its memory is freed. If sending was
                // requested from hold, the ring and its data stay and the state remains hold.
                m_pHal->SharedBufFree(0, 0);
                FreeRing();
            }
            return result;
        }
    }
    else
    {
        // Only a sending device has to be stopped. For hold the device also gets TxIdle; the
        // difference is that the ring is kept.
        if (m_TxState == TxSend)
        {
            result = m_pHal->TxControlSet(TxIdle);
            // The state stays at send and the ring is kept, because the device may still be
            // reading from it.
            if (NurvoFailed(result))
                return result;
        }
        if (state == TxIdle)
        {
            result = m_pHal->SharedBufFree(0, 0);
            FreeRing();
        }
    }
    m_TxState = state;
    return result;
}

NURVO_RESULT YulHeronModControl::Write(char* data, int length, int* written)
{
    // Cleared first, so every error path reports 0 bytes written.
    if (written != nullptr)
        *written = 0;
    // Hold is enough for writing, so the ring can be filled before sending starts.
    if (m_TxState == TxIdle || !m_pRing)
        return NURVO_E_INTERNAL;
    if (length < 0 || (length > 0 && data == nullptr))
        return NURVO_E_INVALID_ARG;
    // Nothing is taken in part. The same block may fit once the device has read more, but a block
    // larger than the FIFO size never will.
    if (!m_pRing->Put(data, static_cast<uint32_t>(length)))
        return NURVO_E_BUF_TOO_LARGE;
    if (written != nullptr)
        *written = length;
    return NURVO_OK;
}

NURVO_RESULT YulHeronModControl::TxReset(int mode)
{
    NURVO_RESULT result = m_pBoardControl->FwReset();
    if (NurvoFailed(result))
        return result;
    // The ring is released with whatever it still holds, so the next start begins with an empty
    // one.
    result = SetTxControl(TxIdle, -1);
    if (NurvoFailed(result))
        return result;
    m_pHal->TxReset(mode);
    // -1 has all bits set and so selects every flag.
    ClearTxFlags(-1);
    return NURVO_OK;
}

NURVO_RESULT YulHeronModControl::TxLedControl(int)
{
    return NURVO_E_NOT_IMPLEMENTED;
}

uint64_t YulHeronModControl::OverriddenOps() const
{
    // Must be kept in step with the IModControl operations overridden in the class: one that is
    // added or removed there has to be added or removed here by hand.
    typedef ModControlOp Op;
    return ModControlOps({Op::ClearTxFlags, Op::GetExitLoad, Op::GetFilterCoeffs, Op::GetHwModType, Op::GetIqMap,
                          Op::GetMute, Op::GetRfFrequency, Op::GetSampleRate, Op::GetSnr, Op::GetSpectrumInv,
                          Op::GetTable, Op::GetTxControl, Op::GetTxFifoLoad, Op::GetTxFifoSize,
                          Op::GetTxFifoSizeMax, Op::GetTxFlags, Op::SetFilterCoeffs, Op::SetHwModType, Op::SetIqMap,
                          Op::SetMute, Op::SetOutputLevel, Op::SetRfFrequency, Op::SetRfMode, Op::SetSampleRate,
                          Op::SetSnr, Op::SetSpectrumInv, Op::SetTxControl, Op::SetTxFifoSize, Op::TxLedControl,
                          Op::TxReset, Op::Write});
}
