// Modulator output channel: construction, initialisation from the driver's
// properties and tables, destruction, attributes and small overrides.
#include "Modulation/ModOutpChannel.h"

#include "Channels/ChannelCodes.h"
#include "Device/IDevice.h"
#include "Hal/ModelTypes.h"
#include "Device/YulDevice.h"
#include "Hal/OrbHal.h"
#include "Hal/YulHeronModControl.h"
#include "Modulation/IqModChannel.h"
#include "Modulation/KyRfCalV1.h"

#include <cstring>
#include <string>

using namespace ChannelCodes;

namespace {

constexpr int GroupPwrMode = 3;
constexpr int GroupRfClkSel = 4;
// Default clock selection, set by the constructor and again in InitOutpChannel before the
// configured value is read.
constexpr int ValueRfClkInt = 97;

// The driver property of an attribute code; nullptr for an unknown code.
const char* AttributeProperty(int code)
{
    // The codes have gaps: 10 and 17 to 20 fall to the default, which GetAttribute reports as not
    // supported.
    switch (code)
    {
    case 1: return "MOD_LEVEL_MAX";
    case 2: return "MOD_LEVEL_RANGE";
    case 3: return "MOD_LEVEL_STEP_SIZE";
    case 4: return "MOD_FREQ_ABSMAX";
    case 5: return "MOD_FREQ_ABSMIN";
    case 6: return "MOD_FREQ_MAX";
    case 7: return "MOD_FREQ_MIN";
    case 8: return "MOD_SAMPRATE_HW_ABSMAX";
    case 9: return "MOD_SAMPRATE_HW_ABSMIN";
    case 11: return "MOD_SAMPRATE_HW_MAX";
    case 12: return "MOD_SAMPRATE_HW_MIN";
    case 13: return "MOD_SAMPRATE_SRC_ABSMAX";
    case 14: return "MOD_SAMPRATE_SRC_ABSMIN";
    case 15: return "MOD_SAMPRATE_SRC_MAX";
    case 16: return "MOD_SAMPRATE_SRC_MIN";
    case 21: return "MOD_LEVEL_RANGE_DIGITAL";
    default: return nullptr;
    }
}

// Picks the codes whose property has a second variant for ports with CAP_TX_16MHZ. Code 10 is left
// out because it has no property.
bool IsSampleRateCode(int code)
{
    return (code >= 8 && code <= 9) || (code >= 11 && code <= 16);
}

// Asks the HAL when there is one and the static IqModChannel lookup otherwise. Results from 4096
// up count as errors throughout this code; in that case value keeps its old content.
NURVO_RESULT ReadPortInt(IKyHal* hal, int port, const char* name, int& value)
{
    const KyPropScope scope(port);
    NURVO_RESULT result;
    long long read = 0;
    if (hal != nullptr)
    {
        uint64_t raw = 0;
        result = hal->PropertyGet(name, scope, PROPERTY_VALUE_TYPE_INT, raw);
        read = static_cast<long long>(raw);
    }
    else
    {
        // A separate variable because the two lookups take references to differently named 64-bit
        // types, which need not be the same type on every platform.
        unsigned long long raw = 0;
        result = IqModChannel::PropertyGet(name, scope, PROPERTY_VALUE_TYPE_INT, raw);
        read = static_cast<long long>(raw);
    }
    if (result < 4096)
        value = static_cast<int>(read);
    return result;
}

// Builds a set with the one capability and checks that masking caps with it leaves it whole.
bool HasCapIn(const KyCaps& caps, int index)
{
    const KyCaps one(index);
    return (caps & one) == one;
}

// Maps the number read from MOD_HW_RFPLL to a kind from 1 to 7; 0 stands for any other number.
int PllKindOf(int type)
{
    switch (type)
    {
    case ModelTypes::WREN: return 1;
    case ModelTypes::EGRET: return 2;
    case ModelTypes::PLOVER: return 3;
    case ModelTypes::FALCON: return 4;
    case ModelTypes::MERLIN: return 5;
    case ModelTypes::HERON: return 6;
    case ModelTypes::KESTREL: return 7;
    default: return 0;
    }
}

} // namespace

//-----------------------------------------------------------------------------
// Tables of filters and curves

void FilterData::Set(const _KyTableEntry* entries, int count)
{
    // Replaces the earlier contents. A null entries pointer or a count of 0 leaves the list empty.
    m_Coeffs.clear();
    for (int i = 0; entries != nullptr && i < count; ++i)
        m_Coeffs.push_back({static_cast<int32_t>(entries[i].m_Key), static_cast<int32_t>(entries[i].m_Value)});
}

void FreqCompTable::Set(const _KyTableEntry* entries, int count, int reference)
{
    // The old points go first, so a null table clears the curve while the reference level is still
    // updated.
    m_Points.clear();
    for (int i = 0; entries != nullptr && i < count; ++i)
        m_Points.emplace_back(static_cast<int>(entries[i].m_Key), static_cast<int>(entries[i].m_Value));
    m_RefLevel = reference;
}

//-----------------------------------------------------------------------------
// Construction and destruction

ModOutpChannel::ModOutpChannel(int port) : NonIpOutpChannel(port), m_RfClkSel(ValueRfClkInt)
{
}

// Switches the modulator power off if there is a HAL, then deletes the control object that
// InitOutpChannel created. Deleting a null control is harmless, so channels without one need no
// test.
ModOutpChannel::~ModOutpChannel()
{
    m_CompTables.clear();
    m_FilterMap.clear();
    FreeScratch();
    if (m_pHal != nullptr)
        m_pHal->ModPowerEnable(false);
    delete m_pModControl;
    m_pModControl = nullptr;
}

// Resets pointer and capacity together, so that it can run again: InitOutpChannel calls it at its
// end and the destructor once more.
void ModOutpChannel::FreeScratch()
{
    delete[] m_pScratch;
    m_pScratch = nullptr;
    m_ScratchCapacity = 0;
}

bool ModOutpChannel::Has(int cap) const
{
    return HasCapIn(m_PortCaps, cap);
}

// The cast is valid because InitOutpChannel stores a YulHeronModControl for this type number. The
// result is null for other types and while no control exists, so callers test it.
YulHeronModControl* ModOutpChannel::Heron() const
{
    return m_TypeNumber == ModelTypes::HERON ? static_cast<YulHeronModControl*>(m_pModControl) : nullptr;
}

// Reads a property of this channel's port. On an error value is left alone, so a default set by
// the caller survives.
NURVO_RESULT ModOutpChannel::ReadBool(const char* name, bool& value)
{
    unsigned long long raw = 0;
    const NURVO_RESULT result = PropertyGet(name, KyPropScope(m_Port), PROPERTY_VALUE_TYPE_BOOL, raw);
    if (result < 4096)
        value = raw != 0;
    return result;
}

NURVO_RESULT ModOutpChannel::ReadInt(const char* name, int& value)
{
    unsigned long long raw = 0;
    const NURVO_RESULT result = PropertyGet(name, KyPropScope(m_Port), PROPERTY_VALUE_TYPE_INT, raw);
    if (result < 4096)
        value = static_cast<int>(static_cast<long long>(raw));
    return result;
}

//-----------------------------------------------------------------------------
// Initialisation

NURVO_RESULT ModOutpChannel::InitOutpChannel(IDevice* device)
{
    // Brings the channel up in steps that build on each other: power and base class, control
    // object, properties, limits, chips, filters and finally a starting output state. The first
    // failing required step ends it with that step's code.
    if (device == nullptr)
        return NURVO_E_DEVICE;
    // Power goes on before the base class sets up the channel; a device without a HAL skips this.
    // The destructor switches it off again.
    if (IKyHal* hal = device->GetKyHal())
        hal->ModPowerEnable(true);
    NURVO_RESULT result = NonIpOutpChannel::InitOutpChannel(device);
    if (result >= 4096)
        return result;

    // The control has to exist before the property reads below, because PropertyGet on a channel
    // without a HAL needs an IqModChannel control. Types other than these two keep no control.
    if (m_TypeNumber == ModelTypes::KESTREL)
    {
        // IqModChannel is given the port counted from 1, so port 0 becomes 1.
        auto* control = new IqModChannel(device, m_Port + 1);
        if ((result = control->Init()) >= 4096)
        {
            delete control;
            return result;
        }
        // Stored only after Init succeeded; a control that failed was deleted above, so the member
        // never points to it.
        m_pModControl = control;
    }
    else if (m_TypeNumber == ModelTypes::HERON)
    {
        // The HERON control needs the configured power mode for its Init, so that is read first.
        int powerMode = -1;
        if ((result = device->GetIoConfig(m_Port, GroupPwrMode, powerMode)) >= 4096)
            return result;
        auto* control = new YulHeronModControl(m_pHal);
        if ((result = control->Init(powerMode)) >= 4096)
        {
            delete control;
            return result;
        }
        m_pModControl = control;
    }

    m_Initialised = true;
    Reset(0);
    SetFifoSizeTyp();

    bool flag = false;
    if ((result = ReadBool("MOD_HW_HAS_AD9789", flag)) >= 4096)
        return result;
    m_HasAd9789 = m_ModPars.m_HasAd9789 = flag;
    m_ModPars.m_HasProgRollOff = Has(CAP_ROLLOFF);
    m_ModPars.m_TypeNumber = m_TypeNumber;
    // True for the types that run without a separate control object.
    m_ModPars.m_ClassicHwMod = m_TypeNumber != ModelTypes::KESTREL && m_TypeNumber != ModelTypes::HERON;

    const bool merlin = m_TypeNumber == ModelTypes::MERLIN;
    m_HasAd9129 = m_HasTestTone = m_RfCalInVpd = merlin;
    m_ProgLpFilter = merlin || m_TypeNumber == ModelTypes::KESTREL;
    // Needs both the MERLIN type and firmware variant 1; other MERLIN variants keep the hardware
    // modulator possible below.
    m_HwInvertedSpectrum = merlin && m_FwVariant == 1;
    if (m_HwInvertedSpectrum || m_TypeNumber == ModelTypes::KESTREL)
    {
        m_ModPars.m_HwModPossible = false;
        // For the inverted MERLIN variant, port 0 is accepted as it is, while higher ports need
        // CAP_TX_HW8CH.
        if (m_HwInvertedSpectrum && m_Port > 0 && !Has(CAP_TX_HW8CH))
            return NURVO_E_NOT_SUPPORTED;
    }
    else
        m_ModPars.m_HwModPossible = true;

    // The || chain stops at the first error, so result holds the code of the read that failed.
    if ((result = ReadBool("MOD_HW_HAS_SEL_INTPOL", m_HasSelIntPol)) >= 4096 ||
        (result = ReadBool("MOD_HW_HAS_PROG_INTPOL", m_HasProgIntPol)) >= 4096 ||
        (result = ReadBool("MOD_HW_HAS_SYMIQ_MAPPING", m_HasSymIqMapping)) >= 4096)
        return result;
    int value = 0;
    if ((result = ReadInt("MOD_HW_RFPLL", value)) >= 4096)
        return result;
    m_RfPllKind = PllKindOf(value);
    m_SampleGen = 0;
    if ((result = ReadInt("MOD_HW_SYM_SAMP_GEN", m_SampleGen)) >= 4096)
        return result;
    if ((result = ReadBool("MOD_LEVEL_HAS_VGA", m_LevelVga)) >= 4096 ||
        (result = ReadInt("MOD_LEVEL_NUM_ATTN", value)) >= 4096)
        return result;
    // At most one of the three flags becomes true; a count of 0 or above 3 leaves them all false.
    m_SingleAttn = value == 1;
    m_DualAttn = value == 2;
    m_TripleAttn = value == 3;
    if ((result = ReadInt("MOD_HW_SAMP_PACKING", value)) >= 4096)
        return result;
    // Builds a bit mask of IQ packings. The property values 10 and 12 win over the type: 10 gives
    // 2 and 12 gives 5. Otherwise MERLIN gets 1 + 8 + 16 + 32 = 57, KESTREL 1 + 64 + 128 + 256 =
    // 449, and types not named here get 1.
    if (value == 10)
        m_ModPars.m_SuppIqPacking = 1 << 1;
    else if (value == 12)
        m_ModPars.m_SuppIqPacking = 1 << 0 | 1 << 2;
    else if (m_TypeNumber == ModelTypes::HERON)
        m_ModPars.m_SuppIqPacking = 1 << 3;
    else if (merlin)
        m_ModPars.m_SuppIqPacking = 1 << 0 | 1 << 3 | 1 << 4 | 1 << 5;
    else if (m_TypeNumber == ModelTypes::KESTREL)
        m_ModPars.m_SuppIqPacking = 1 << 0 | 1 << 6 | 1 << 7 | 1 << 8;
    else
        m_ModPars.m_SuppIqPacking = 1 << 0;
    // The HERON control knows its own features, so its answers replace the values set above. This
    // block must therefore stay after them.
    if (auto* heron = Heron())
    {
        m_ModPars.m_HasProgRollOff = heron->GetPropHasProgRollOff();
        m_ProgLpFilter = heron->GetPropHasProgLpFilter();
        m_ModPars.m_SuppIqPacking = heron->GetPropSuppIqPacking();
    }
    m_LevelAdjustable = Has(CAP_ADJLVL);

    LoadFreqCompTables();

    IKyHal* hal = m_pHal;
    m_FreqAbsMax = m_FreqAbsMin = m_FreqMax = m_FreqMin = 0;
    // Pairs attribute codes with the members they fill, so that one loop reads them all and stops
    // at the first error.
    const struct
    {
        int m_Code;
        int* m_pValue;
    } limits[] = {
        {4, &m_FreqAbsMax}, {5, &m_FreqAbsMin}, {6, &m_FreqMax}, {7, &m_FreqMin},
        {8, &m_ModPars.m_SampRateHwAbsMax}, {9, &m_ModPars.m_SampRateHwAbsMin},
        {11, &m_ModPars.m_SampRateHwMax}, {12, &m_ModPars.m_SampRateHwMin},
    };
    for (const auto& limit : limits)
        if ((result = GetAttribute(hal, m_Port, limit.m_Code, *limit.m_pValue, m_PortCaps)) >= 4096)
            return result;

    // -1 means that the bandwidth is not known. On PCIe a failed read is tolerated and leaves -1,
    // while on USB a failed speed read ends the initialisation.
    m_ModPars.m_BusBandwidthMbps = -1;
    if (m_Category == KY_CATEGORY_PCIE)
    {
        int bandwidth = 0;
        if (device->GetAttribute(19, bandwidth) < 4096)
            m_ModPars.m_BusBandwidthMbps = bandwidth;
    }
    else if (m_Category == KY_CATEGORY_USB)
    {
        auto* usb = dynamic_cast<IYulDevice*>(device);
        if (usb == nullptr)
            return NURVO_E_NOT_SUPPORTED;
        int speed = -1;
        if ((result = usb->GetUsbSpeed(speed)) >= 4096)
            return result;
        // Speed codes 0, 1 and 2 become 6, 240 and 1200; any other code gives -1.
        m_ModPars.m_BusBandwidthMbps = speed == 0 ? 6 : speed == 1 ? 240 : speed == 2 ? 1200 : -1;
    }

    const struct
    {
        int m_Code;
        int* m_pValue;
    } levels[] = {
        {13, &m_ModPars.m_SampRateSrcAbsMax}, {14, &m_ModPars.m_SampRateSrcAbsMin},
        {15, &m_ModPars.m_SampRateSrcMax}, {16, &m_ModPars.m_SampRateSrcMin},
        {1, &m_ModPars.m_LevelMax}, {2, &m_ModPars.m_LevelRange},
    };
    for (const auto& level : levels)
        if ((result = GetAttribute(hal, m_Port, level.m_Code, *level.m_pValue, m_PortCaps)) >= 4096)
            return result;
    // The digital range is optional. Its fallback, m_LevelRange, was filled by the loop above, so
    // this has to come after it.
    if (GetAttribute(hal, m_Port, 21, m_ModPars.m_LevelRangeDigital, m_PortCaps) >= 4096)
        m_ModPars.m_LevelRangeDigital = m_ModPars.m_LevelRange;
    if ((result = GetAttribute(hal, m_Port, 3, m_ModPars.m_LevelStepSize, m_PortCaps)) >= 4096)
        return result;

    // Ports without CAP_RFCLKEXT stay on the internal value; the others take over the selection
    // stored in the I/O configuration.
    m_RfClkSel = ValueRfClkInt;
    if (Has(CAP_RFCLKEXT) && (result = device->GetIoConfig(m_Port, GroupRfClkSel, m_RfClkSel)) >= 4096)
        return result;

    // Uses m_SampleGen, read earlier, to tell the chip code whether the sample generator is the
    // AD9789 board.
    if (m_HasAd9789 && (result = m_Ad9789.Init(m_pHal, m_SampleGen == ModelTypes::AD9789_BOARD)) >= 4096)
        return result;
    if (m_HasAd9129)
    {
        int status = 0;
        if ((result = m_Ad9129.Init(m_pHal)) >= 4096 || (result = m_Ad9129.GetDacIfStatus(status)) >= 4096)
            return result;
        // The full reset is run only when the DAC interface reports a status other than 0.
        if (status != 0 && (result = m_Ad9129.FullReset()) >= 4096)
            return result;
    }
    if (m_HasTestTone && (result = m_pHal->ModTestToneSet(false, 0)) >= 4096)
        return result;
    if (merlin)
    {
        // The reset call exists only in HALs that implement IOrbHal; with others the cast gives
        // null and the step is skipped.
        if (auto* orb = dynamic_cast<IOrbHal*>(m_pHal))
            orb->OrbMerlinTestChkReset();
        if ((result = m_pHal->ModPhaseNoiseGainSet(16)) >= 4096)
            return result;
    }
    if ((result = InitChannelFilters()) >= 4096)
        return result;

    // Starts from the lowest output level and the lowest frequency. m_FreqMin is scaled by a
    // million for SetRfControl, so 47 is passed as 47000000.
    m_ModPars.SetOutputLevel(OutputLevelMin(&m_ModPars));
    SetRfControl(static_cast<double>(m_FreqMin) * 1000000.0);
    SetRfMode(1);
    SetSnr(0, 0);
    FreeScratch();
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Probing, attributes, properties and tables

NURVO_RESULT ModOutpChannel::ProbeAccess(IDevice* device, int port)
{
    // Needs no initialised channel. Devices that are not Bb20, and a null device, get
    // NURVO_E_NOT_IMPLEMENTED.
    if (device != nullptr && device->IsBb20())
        return IqModChannel::ProbeAccess(device, port);
    return NURVO_E_NOT_IMPLEMENTED;
}

// Reads the attribute from the driver. With CAP_TX_16MHZ the sample-rate codes use a longer
// property name: code 11 reads MOD_SAMPRATE_HW_MAX_TX_16MHZ. If code 21 has no readable property,
// the full level range is returned in its place.
NURVO_RESULT ModOutpChannel::GetAttribute(IKyHal* hal, int port, int code, int& value, const KyCaps& caps)
{
    const char* name = AttributeProperty(code);
    if (name == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    std::string property = name;
    if (IsSampleRateCode(code) && HasCapIn(caps, CAP_TX_16MHZ))
        property += "_TX_16MHZ";
    NURVO_RESULT result = ReadPortInt(hal, port, property.c_str(), value);
    if (result >= 4096 && code == 21)
        result = ReadPortInt(hal, port, "MOD_LEVEL_RANGE", value);
    return result;
}

NURVO_RESULT ModOutpChannel::GetAttribute(IKyHal* hal, int port, int code, KyModPars& pars, int& value,
                                          const KyCaps& caps)
{
    NURVO_RESULT result = pars.CheckPars();
    if (result >= 4096)
        return result;
    // Only the maximum level depends on the modulation parameters; the other codes go to the
    // overload without them.
    if (code != 1)
        return GetAttribute(hal, port, code, value, caps);
    ModPars model(pars);
    int maxLevel = 0;
    int generator = 0;
    if ((result = ReadPortInt(hal, port, "MOD_LEVEL_MAX", maxLevel)) >= 4096 ||
        (result = ReadPortInt(hal, port, "MOD_HW_SYM_SAMP_GEN", generator)) >= 4096)
        return result;
    // For this generator the limit depends on the RF frequency, so the property value is replaced.
    // The division turns 474000000 Hz into 474.
    if (generator == ModelTypes::KESTREL)
        maxLevel = IqModChannel::GetMaxLevel(pars.m_RfFreqHz / 1e6, 0);
    value = maxLevel + OutputLevelOffset(&model, generator);
    return NURVO_OK;
}

// Answers from the values that InitOutpChannel stored, without asking the driver again. It accepts
// the same codes as AttributeProperty.
NURVO_RESULT ModOutpChannel::GetAttribute(int code, int& value)
{
    switch (code)
    {
    case 1: value = m_ModPars.m_LevelMax; return NURVO_OK;
    case 2: value = m_ModPars.m_LevelRange; return NURVO_OK;
    case 3: value = m_ModPars.m_LevelStepSize; return NURVO_OK;
    case 4: value = m_FreqAbsMax; return NURVO_OK;
    case 5: value = m_FreqAbsMin; return NURVO_OK;
    case 6: value = m_FreqMax; return NURVO_OK;
    case 7: value = m_FreqMin; return NURVO_OK;
    case 8: value = m_ModPars.m_SampRateHwAbsMax; return NURVO_OK;
    case 9: value = m_ModPars.m_SampRateHwAbsMin; return NURVO_OK;
    case 11: value = m_ModPars.m_SampRateHwMax; return NURVO_OK;
    case 12: value = m_ModPars.m_SampRateHwMin; return NURVO_OK;
    case 13: value = m_ModPars.m_SampRateSrcAbsMax; return NURVO_OK;
    case 14: value = m_ModPars.m_SampRateSrcAbsMin; return NURVO_OK;
    case 15: value = m_ModPars.m_SampRateSrcMax; return NURVO_OK;
    case 16: value = m_ModPars.m_SampRateSrcMin; return NURVO_OK;
    case 21: value = m_ModPars.m_LevelRangeDigital; return NURVO_OK;
    default: return NURVO_E_NOT_SUPPORTED;
    }
}

NURVO_RESULT ModOutpChannel::GetAttribute(int code, KyModPars& pars, int& value)
{
    const NURVO_RESULT result = pars.CheckPars();
    if (result >= 4096)
        return result;
    if (code != 1)
        return GetAttribute(code, value);
    // The model is built from the caller's parameters, which say nothing of this hardware. The
    // channel's level limits and type number are filled in before OutputLevelMax computes the
    // result.
    ModPars model(pars);
    model.m_LevelMax = m_ModPars.m_LevelMax;
    model.m_LevelRangeDigital = m_ModPars.m_LevelRangeDigital;
    model.m_TypeNumber = m_ModPars.m_TypeNumber;
    value = OutputLevelMax(&model);
    return NURVO_OK;
}

NURVO_RESULT ModOutpChannel::PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType type,
                                         unsigned long long& value)
{
    // The HAL answers when present. Without one the lookup works only for a channel whose control
    // is an IqModChannel; a null control makes the cast null and ends in NURVO_E_NOT_SUPPORTED.
    if (m_pHal != nullptr)
    {
        uint64_t raw = 0;
        const NURVO_RESULT result = m_pHal->PropertyGet(name, scope, type, raw);
        if (result < 4096)
            value = raw;
        return result;
    }
    if (dynamic_cast<IqModChannel*>(m_pModControl) != nullptr)
        return IqModChannel::PropertyGet(name, scope, type, value);
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT ModOutpChannel::GetTable(const char* name, _KyTableEntry*& entries, int& capacity, int& count)
{
    // Passes -1 as the filter number, for tables that do not belong to a particular filter.
    return GetTable(-1, name, entries, capacity, count);
}

NURVO_RESULT ModOutpChannel::GetTable(int filter, const char* name, _KyTableEntry*& entries, int& capacity,
                                      int& count)
{
    // A control object handles the whole request, including the caller's buffer.
    if (m_pModControl != nullptr)
        return m_pModControl->GetTable(m_Port, filter, name, entries, capacity, count);
    if (m_pHal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // The caller owns entries, which must be null or come from new[], because it may be deleted
    // and replaced here. After the call the caller has to use the returned pointer and capacity
    // and free the array with delete[].
    if (entries == nullptr || capacity < 1)
    {
        delete[] entries;
        entries = new _KyTableEntry[1];
        capacity = 1;
    }
    KyPropScope scope(m_Port);
    // The filter number travels to the HAL in the scope's firmware-variant field.
    scope.m_FwVariant = filter;
    uint32_t got = 0;
    NURVO_RESULT result = m_pHal->GetTable(scope, name, static_cast<uint32_t>(capacity), entries, got);
    count = static_cast<int>(got);
    // On a too-small buffer the HAL reports the needed count. If capacity is 1 and 5 entries are
    // needed, the first call returns 5, an array of 5 is allocated and the second call fills it.
    // There is one retry; its result is returned whatever it is.
    if (result == NURVO_E_BUF_TOO_SMALL)
    {
        // A layer that asks for less than one entry ends the read with its
        // code rather than an allocation of that count.
        if (count < 1)
            return result;
        delete[] entries;
        entries = new _KyTableEntry[count];
        capacity = count;
        result = m_pHal->GetTable(scope, name, static_cast<uint32_t>(capacity), entries, got);
        count = static_cast<int>(got);
    }
    return result;
}

bool ModOutpChannel::HasProgrammableLpFilter()
{
    // A HERON channel asks its control at the time of the call, while other types use the flag set
    // during initialisation.
    if (auto* heron = Heron())
        return heron->GetPropWillHaveProgRollOff(true);
    return m_ProgLpFilter;
}

bool ModOutpChannel::HwHasInvertedSpectrum()
{
    // Even on the inverted MERLIN variant the answer depends on the current modulation: it is true
    // only if IQ samples are used in the tested way or the type is QAM-B.
    if (m_TypeNumber != ModelTypes::MERLIN || !m_HwInvertedSpectrum)
        return false;
    return m_ModPars.IsIqSamplesUsed(KyFraction(-1, 1)) || m_ModPars.m_ModPars.IsQamB();
}

//-----------------------------------------------------------------------------
// Supported modulation types

bool ModOutpChannel::IsModTypeSupported()
{
    // More than one modulator on the channel needs CAP_TX_SWMC, whatever the modulation type.
    if (m_ModPars.m_NumMultiMod > 1 && !Has(CAP_TX_SWMC))
        return false;
    const KyModPars& p = m_ModPars.m_ModPars;
    // Each row pairs a type test with the capability it needs, and one fitting row is enough. A
    // type whose capability is missing does not fail here but falls through, which lets DVB-T2
    // reach the narrower check at the end.
    const struct
    {
        bool m_Type;
        int m_Cap;
    } rules[] = {
        {p.IsAdtbtDtmb(), CAP_TX_DTMB},
        {p.IsAtsc(), CAP_TX_ATSC},
        {p.IsAtsc3(), CAP_TX_ATSC3},
        {p.IsAtsc3Stltp(), CAP_TX_ATSC3},
        {p.IsAtscMh(), CAP_TX_MH},
        {p.IsCmmb(), CAP_TX_CMMB},
        {p.IsDab(), CAP_TX_DAB},
        {p.IsDrm(), CAP_TX_DRM},
        {p.IsDvbC2(), CAP_TX_DVBC2},
        {p.IsDvbS(), CAP_TX_DVBS},
        {p.IsDvbS2(), CAP_TX_DVBS2},
        {p.IsDvbS2Apsk() || p.IsDvbS2L3() || p.IsDvbS2Mux(), CAP_S2APSK},
        {p.IsDvbS2X() || p.IsDvbS2XL3(), CAP_TX_DVBS2X},
        {p.IsDvbT(), CAP_TX_DVBT},
        {p.IsDvbT2(), CAP_TX_DVBT2},
    };
    for (const auto& rule : rules)
        if (rule.m_Type && Has(rule.m_Cap))
            return true;
    // These two type numbers are accepted without any capability.
    if (p.m_ModType == 78126315 || p.m_ModType == 78126316)
        return true;
    // Direct IQ is decided here and does not reach the later rules.
    if (p.m_ModType == 15)
    {
        const auto* iq = static_cast<const KyIqDirectPars*>(p.m_pXtraPars);
        // Sample format 2 needs one of the packing bits 3 to 8 (0x1F8) and CAP_TX_SFN on top of
        // CAP_TX_IQ. A mask of 57 passes with 56 left, a mask of 5 does not. Without extra
        // parameters CAP_TX_IQ is sufficient.
        if (iq != nullptr && iq->m_SampFormat == 2)
            return Has(CAP_TX_IQ) && (m_ModPars.m_SuppIqPacking & 0x1F8) != 0 && Has(CAP_TX_SFN);
        return Has(CAP_TX_IQ);
    }
    const struct
    {
        bool m_Type;
        int m_Cap;
    } more[] = {
        {p.IsIsdbS(), CAP_TX_ISDBS}, {p.IsIsdbS3(), CAP_TX_ISDBS3}, {p.IsIsdbT(), CAP_TX_ISDBT},
        {p.IsIsdbTmm(), CAP_TX_ISDBTMM}, {p.IsQamA(), CAP_TX_QAMA}, {p.IsQamB(), CAP_TX_QAMB},
        {p.IsQamC(), CAP_TX_QAMC}, {p.IsT2Mi(), CAP_TX_DVBT2},
    };
    for (const auto& rule : more)
        if (rule.m_Type && Has(rule.m_Cap))
            return true;
    // Reached by DVB-T2 only when CAP_TX_DVBT2 is missing. CAP_TX_T2SPLP then covers a restricted
    // form: one PLP with payload type 3, profile 0, no test-point or virtual output and no other
    // components.
    if (p.IsDvbT2() && p.m_pXtraPars != nullptr)
    {
        const auto* t2 = static_cast<const KyDvbT2Pars*>(p.m_pXtraPars);
        // The test for an empty list guards the access to element 0, since m_NumPlps is a separate
        // field and may not agree with it.
        if (t2->m_NumPlps == 1 && !t2->m_Plps.empty() && t2->m_Plps[0].m_PayloadType == 3 && t2->m_T2Profile == 0 &&
            !t2->m_TestPointOutput.m_Enabled && !t2->m_VirtualOutput.m_Enabled && t2->m_NumOtherComps == 0)
            return Has(CAP_TX_T2SPLP);
    }
    return false;
}

//-----------------------------------------------------------------------------
// Small overrides

NURVO_RESULT ModOutpChannel::SetIoConfig(int group, int value, int subValue, long long parXtra0, long long parXtra1)
{
    // The RF clock selection is the one group handled here, and only on ports with CAP_RFCLKEXT.
    if (group != GroupRfClkSel || !Has(CAP_RFCLKEXT))
        return NURVO_E_NOT_SUPPORTED;
    const NURVO_RESULT result = NonIpOutpChannel::SetIoConfig(group, value, subValue, parXtra0, parXtra1);
    // Updated only after the base class accepted the value, so m_RfClkSel keeps the previous
    // selection on an error.
    if (result < 4096)
        m_RfClkSel = value;
    return result;
}

NURVO_RESULT ModOutpChannel::SetLoopBackMode(int mode)
{
    // Refused for channels with a control object and for block-based ones; the remaining channels
    // use the base class.
    if (m_pModControl != nullptr || IsBlockBased())
        return NURVO_E_NOT_SUPPORTED;
    return NonIpOutpChannel::SetLoopBackMode(mode);
}

NURVO_RESULT ModOutpChannel::SetTsRateRatio(int numerator, int denominator)
{
    if (m_pModControl != nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return NonIpOutpChannel::SetTsRateRatio(numerator, denominator);
}

NURVO_RESULT ModOutpChannel::GetExtClkFreq(int& frequency)
{
    // A control object, when present, takes over from the base class; LedControl and GetExitLoad
    // choose in the same way.
    if (m_pModControl != nullptr)
        return m_pModControl->GetExtClkFreq(frequency);
    return NonIpOutpChannel::GetExtClkFreq(frequency);
}

NURVO_RESULT ModOutpChannel::LedControl(int state)
{
    if (m_pModControl != nullptr)
        return m_pModControl->LedControl(state);
    return NonIpOutpChannel::LedControl(state);
}

NURVO_RESULT ModOutpChannel::GetExitLoad(int& load)
{
    if (m_pModControl != nullptr)
        return m_pModControl->GetExitLoad(load);
    return NonIpOutpChannel::GetExitLoad(load);
}

NURVO_RESULT ModOutpChannel::SetExclAccess(const char* name, bool exclusive)
{
    // Both conditions are needed for the cast below: KESTREL is the type whose control is an
    // IqModChannel, and the control is null until InitOutpChannel has created it.
    if (m_TypeNumber != ModelTypes::KESTREL || m_pModControl == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return static_cast<IqModChannel*>(m_pModControl)->SetExclAccess(name, exclusive);
}
