/*
 * Brings an I/Q modulator port up and takes it down again. Init acquires the API functions,
 * fetches a proxy or protocol layer for each hardware block, sets the blocks to a known idle state
 * and only then builds the DAC control on top; a failure on the way releases everything again. The
 * control methods work through the proxy pointers set here, so Init has to succeed before they can
 * reach the hardware. Property values and the maximum level are static and shared by the channels
 * of the process. Driver tables can be read as they are or turned into a calibration record.
 */
#include "Modulation/IqModChannel.h"

#include "Device/IDevice.h"
#include "Hal/ModelTypes.h"
#include "Modulation/Ad9163Ctrl.h"
#include "Modulation/KyRfCalV1.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalFifo.h"
#include "Proxies/KyProxyBusBlocks.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyCoreBlocks.h"
#include "Proxies/KyProxyIqBlocks.h"
#include "Proxies/KyProxyModelBlocks.h"
#include "Xp/XpUtil.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

// InitProperties writes the entries under the once-flag and PropertyGet reads them without a lock,
// which holds as long as nothing adds entries later.
std::map<std::string, unsigned long long> IqModChannel::m_Properties;
// In 0.1 dBm. The static GetMaxLevel reads it, and Init replaces it with MOD_LEVEL_MAX for all
// channels at once.
int IqModChannel::m_RfMaxLevel = -20;

namespace {

std::once_flag s_PropertiesFilled;

// Sets the block's operational mode when the block is there.
template <class P>
void Idle(P* proxy)
{
    // The proxies are null in a channel whose Init failed or never ran, and the destructor passes
    // them in unchecked.
    if (proxy != nullptr)
        proxy->SetOperationalMode(KY_OPMODE_IDLE);
}

} // namespace

// Touches no hardware. A null device is accepted here and refused by Init. The port stays
// one-based and is reduced by one where the API functions are opened.
IqModChannel::IqModChannel(IDevice* device, int port) : m_Port(port), m_pDevice(device) {}

// Stops the users before what they use: first the DAC control, then the blocks, then the API
// functions. It also works after a failed Init, which leaves null pointers behind.
IqModChannel::~IqModChannel()
{
    // The DAC control was initialised with m_pIo and m_pDacSpi, so it goes while these are still
    // valid.
    delete m_pDacCtrl;
    m_pDacCtrl = nullptr;
    if (m_pCdmacTx != nullptr)
        m_pCdmacTx->CleanUp();
    Idle(m_pDdrFifoTx);
    Idle(m_pBurstFifoTx);
    Idle(m_pIqFir);
    Idle(m_pIqJesd);
    Idle(m_pIqMisc);
    Idle(m_pIqNoise);
    Idle(m_pIqDataCdc);
    Idle(m_pIqUnpck);
    Idle(m_pIqUp);
    Idle(m_pIqSync);
    Idle(m_pTimeStampCdc);
    // Exclusive access ends here, so the blocks must be idle by now.
    CleanupAfs();
    ClearProxies();
}

//-----------------------------------------------------------------------------
// Properties

void IqModChannel::InitProperties()
{
    // Filled once, also when two channels initialise at the same time.
    std::call_once(s_PropertiesFilled, []() {
        const unsigned long long kestrel = static_cast<unsigned long long>(ModelTypes::KESTREL);
        const std::pair<const char*, long long> entries[] = {
            {"MOD_LEVEL_MAX", -20},
            {"MOD_LEVEL_RANGE", 700},
            {"MOD_LEVEL_RANGE_DIGITAL", 1300},
            {"MOD_LEVEL_STEP_SIZE", 1},
            {"MOD_FREQ_ABSMAX", 3275},
            {"MOD_FREQ_ABSMIN", 32},
            {"MOD_FREQ_MAX", 3225},
            {"MOD_FREQ_MIN", 32},
            {"MOD_SAMPRATE_SRC_ABSMAX", 125000000},
            {"MOD_SAMPRATE_SRC_MAX", 125000000},
            {"MOD_SAMPRATE_HW_ABSMAX", 125000000},
            {"MOD_SAMPRATE_HW_MAX", 125000000},
            {"MOD_SAMPRATE_SRC_ABSMIN", 100000},
            {"MOD_SAMPRATE_SRC_MIN", 100000},
            {"MOD_SAMPRATE_HW_ABSMIN", 100000},
            {"MOD_SAMPRATE_HW_MIN", 100000},
            {"MOD_HW_RFPLL", static_cast<long long>(kestrel)},
            {"MOD_HW_SYM_SAMP_GEN", static_cast<long long>(kestrel)},
            {"MOD_HW_SAMP_PACKING", static_cast<long long>(kestrel)},
            {"MOD_LEVEL_NUM_ATTN", 3},
            {"MOD_SFN_HW_DELAY", 0},
            {"MOD_SFN_FW_DELAY", 0},
            {"MOD_HW_HAS_AD9789", 0},
            {"MOD_HW_HAS_SEL_INTPOL", 0},
            {"MOD_HW_HAS_PROG_INTPOL", 0},
            {"MOD_HW_HAS_SYMIQ_MAPPING", 0},
            {"MOD_LEVEL_HAS_VGA", 0},
        };
        // A negative value wraps when stored: -20 becomes 2^64 - 20, and the cast to int in Init
        // turns it back into -20.
        for (const auto& entry : entries)
            m_Properties[entry.first] = static_cast<unsigned long long>(entry.second);
    });
}

// Scope and type are ignored, so all ports get the same value. For a null or unknown name the
// output value is left as it was.
NURVO_RESULT IqModChannel::PropertyGet(const char* name, KyPropScope, _KyPropertyValueType, unsigned long long& value)
{
    InitProperties();
    if (name == nullptr)
        return NURVO_E_INVALID_ARG;
    auto it = m_Properties.find(name);
    if (it == m_Properties.end())
        return NURVO_E_NOT_SUPPORTED;
    value = it->second;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// API functions and proxies

NURVO_RESULT IqModChannel::CreateAfs()
{
    KyProxyCORE* core = m_pDevice->GetProxyCore();
    if (core == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // The role string tells the two SPI functions apart, as they have the same type.
    const struct
    {
        // Address of the member to fill, so that the loop can store each object where CleanupAfs
        // looks for it.
        KyAf** m_pMember;
        KyAfType m_Type;
        const char* m_pRole;
    } functions[] = {
        {&m_pAfIqMod, KY_AF_IQMODCHAN, ""}, {&m_pAfSfn, KY_AF_SFNCTRL, ""},
        {&m_pAfAttn, KY_AF_ATTNCTRL, ""},   {&m_pAfIo, KY_AF_IO, ""},
        {&m_pAfDacSpi, KY_AF_SPIM, "DAC_CTRL"}, {&m_pAfPowerSpi, KY_AF_SPIM, "RF_POWER_CTRL"},
        {&m_pAfDma, KY_AF_DMA, ""},
    };
    for (const auto& function : functions)
    {
        // Stored before Init and the acquire, so that CleanupAfs also deletes the function that
        // failed. The members after it stay null.
        KyAf* af = new KyAf;
        *function.m_pMember = af;
        // API functions count ports from zero: port 1 opens index 0.
        NURVO_RESULT result = af->Init(function.m_Type, function.m_pRole, core, m_Port - 1);
        if (result == NURVO_OK)
            result = af->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
        if (result != NURVO_OK)
            return result;
    }
    return NURVO_OK;
}

// CreateAfs must have succeeded, as the API functions are used without a null check. The first
// failure ends the chain and its code is returned. Because of ClearProxies, the proxies not
// reached are then null and not left over from an earlier call.
NURVO_RESULT IqModChannel::GetProxies()
{
    ClearProxies();
    NURVO_RESULT result = NURVO_OK;
    // The two clock-domain proxies have the same type, so each is asked for by name: IQ_DATA_PATH
    // from the modulator function and TIME_STAMP from the SFN function.
    if ((result = m_pAfIqMod->GetProxy(m_pIqFir)) != NURVO_OK ||
        (result = m_pAfIqMod->GetProxy(m_pIqJesd)) != NURVO_OK ||
        (result = m_pAfIqMod->GetProxy(m_pIqMisc)) != NURVO_OK ||
        (result = m_pAfIqMod->GetProxy(m_pIqNoise)) != NURVO_OK ||
        (result = m_pAfIqMod->GetProxy(m_pIqDataCdc, "IQ_DATA_PATH")) != NURVO_OK ||
        (result = m_pAfIqMod->GetProxy(m_pIqUnpck)) != NURVO_OK ||
        (result = m_pAfIqMod->GetProxy(m_pIqUp)) != NURVO_OK ||
        (result = m_pAfSfn->GetProxy(m_pIqSync)) != NURVO_OK ||
        (result = m_pAfSfn->GetProxy(m_pTimeStampCdc, "TIME_STAMP")) != NURVO_OK ||
        (result = m_pAfIo->GetProxy(m_pIo)) != NURVO_OK || (result = m_pAfAttn->GetProxy(m_pAttnCtrl)) != NURVO_OK ||
        (result = m_pAfDacSpi->GetProxy(m_pDacSpi)) != NURVO_OK ||
        (result = m_pAfPowerSpi->GetProxy(m_pPowerSpi)) != NURVO_OK ||
        (result = m_pAfDma->GetPal(m_pCdmacTx)) != NURVO_OK ||
        (result = m_pAfDma->GetPal(m_pDdrFifoTx)) != NURVO_OK ||
        (result = m_pAfDma->GetPal(m_pBurstFifoTx)) != NURVO_OK)
        return result;
    return NURVO_OK;
}

// Handles only the functions that exist, so it can follow a half-finished CreateAfs, and a second
// call does nothing. A failed release does not stop the loop; the code returned comes from the
// last function handled.
NURVO_RESULT IqModChannel::CleanupAfs()
{
    NURVO_RESULT result = NURVO_OK;
    for (KyAf** member : {&m_pAfIqMod, &m_pAfSfn, &m_pAfAttn, &m_pAfIo, &m_pAfDacSpi, &m_pAfPowerSpi, &m_pAfDma})
    {
        if (*member == nullptr)
            continue;
        // NURVO_E_EXCL_ACCESS_REQD means that this object does not hold the access, for instance
        // after a refused acquire, and then there is nothing to release.
        result = (*member)->ExclAccess(KY_EXCL_ACCESS_CHECK);
        if (result != NURVO_E_EXCL_ACCESS_REQD)
            result = (*member)->ExclAccess(KY_EXCL_ACCESS_RELEASE);
        delete *member;
        *member = nullptr;
    }
    return result;
}

// Only forgets the pointers and deletes nothing. It belongs after CleanupAfs, so that no pointer
// outlives the function it came from.
NURVO_RESULT IqModChannel::ClearProxies()
{
    m_pDacSpi = m_pPowerSpi = nullptr;
    m_pIqSync = nullptr;
    m_pTimeStampCdc = m_pIqDataCdc = nullptr;
    m_pIqFir = nullptr;
    m_pIqJesd = nullptr;
    m_pIqMisc = nullptr;
    m_pIqNoise = nullptr;
    m_pIqUnpck = nullptr;
    m_pIqUp = nullptr;
    m_pIo = nullptr;
    m_pAttnCtrl = nullptr;
    m_pCdmacTx = nullptr;
    m_pBurstFifoTx = nullptr;
    m_pDdrFifoTx = nullptr;
    return NURVO_OK;
}

// One function is enough for true, so a partly set-up channel also counts.
bool IqModChannel::HasApiFunctions() const
{
    return m_pAfIqMod != nullptr || m_pAfSfn != nullptr || m_pAfAttn != nullptr || m_pAfIo != nullptr ||
           m_pAfDacSpi != nullptr || m_pAfPowerSpi != nullptr || m_pAfDma != nullptr;
}

//-----------------------------------------------------------------------------
// Init

NURVO_RESULT IqModChannel::Init()
{
    InitProperties();
    if (m_pDevice == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    const KyPropScope scope(m_Port - 1);
    unsigned long long values[4] = {};
    const char* names[4] = {"MOD_SFN_HW_DELAY", "MOD_SFN_FW_DELAY", "MOD_LEVEL_MAX", "MOD_LEVEL_RANGE"};
    for (int i = 0; i < 4; ++i)
    {
        const NURVO_RESULT result = PropertyGet(names[i], scope, PROPERTY_VALUE_TYPE_INT, values[i]);
        if (result != NURVO_OK)
            return result;
    }
    m_SfnHwDelay = static_cast<int32_t>(values[0]);
    m_SfnFwDelay = static_cast<int32_t>(values[1]);
    m_RfMaxLevel = static_cast<int>(values[2]);
    m_LevelRange = static_cast<int32_t>(values[3]);
    // Defaults for the power meter, which InitPowerMeasureValues replaces further down if the
    // calibration items can be read.
    m_PowerSlope = DefaultPowerSlope;
    m_PowerOffset = DefaultPowerOffset;

    // Hardware is claimed from here on, so each later failure has to go through CleanupAfs and
    // ClearProxies.
    NURVO_RESULT result = CreateAfs();
    if (result == NURVO_OK)
        result = GetProxies();
    if (result == NURVO_OK)
    {
        // Run in this order until one fails. The DMA layer is initialised before its transmit
        // control is set and its channel flushed. An output level of 65536 is a gain of one, and
        // the prescale of 28000 holds until the loss calibration supplies its own.
        const std::function<NURVO_RESULT()> steps[] = {
            [&]() { return m_pIqJesd->SetOperationalMode(KY_OPMODE_IDLE); },
            [&]() { return m_pIqSync->SetOperationalMode(KY_OPMODE_IDLE); },
            [&]() { return m_pIqUp->SetOperationalMode(KY_OPMODE_IDLE); },
            [&]() { return m_pIqUp->SetNcoRatio(0x80000000u, 1, 0); },
            [&]() { return m_pIqMisc->SetOperationalMode(KY_OPMODE_IDLE); },
            [&]() { return m_pIqMisc->SetOutputLevel(65536); },
            [&]() { return SetSpectrumInv(false); },
            [&]() { return m_pIqFir->SetOperationalMode(KY_OPMODE_IDLE); },
            [&]() { return m_pIqFir->SetPrescale(28000); },
            [&]() { return m_pIqDataCdc->SetOperationalMode(KY_OPMODE_IDLE); },
            [&]() { return m_pIqUnpck->SetOperationalMode(KY_OPMODE_IDLE); },
            [&]() { return m_pTimeStampCdc->SetOperationalMode(KY_OPMODE_IDLE); },
            [&]() { return SfnStatusFlagsClear(3); },
            [&]() { return m_pCdmacTx->Init(TxFifoSizeMax); },
            [&]() { return m_pCdmacTx->SetTxControl(KyPalCDMAC_Tx::TX_IDLE); },
            [&]() { return m_pCdmacTx->IssueChannelFlush(); },
            [&]() { return m_pBurstFifoTx->SetOperationalMode(KY_OPMODE_IDLE); },
            [&]() { return m_pDdrFifoTx->SetOperationalMode(KY_OPMODE_IDLE); },
        };
        for (const auto& step : steps)
            if ((result = step()) != NURVO_OK)
                break;
    }
    if (result == NURVO_OK)
    {
        // Comes last because it works through the I/O and SPI proxies. RF is switched to the
        // output only once the DAC is up.
        m_pDacCtrl = new Ad9163Ctrl;
        result = m_pDacCtrl->Init(m_pIo, m_pDacSpi, 28, 8);
        if (result == NURVO_OK)
            result = RfSwitch(SWITCH_OUTPUT);
        if (result != NURVO_OK)
        {
            // CleanupAfs does not know the DAC control, so it is deleted here, before its proxies
            // go.
            delete m_pDacCtrl;
            m_pDacCtrl = nullptr;
        }
    }
    if (result != NURVO_OK)
    {
        CleanupAfs();
        ClearProxies();
        return result;
    }
    // A failure here does not fail Init; values that could not be read keep their defaults.
    InitPowerMeasureValues();
    m_RestoreLevel = false;
    // Missing tables do not fail Init either. SetOutputLevel then falls back to
    // SetDefaultOutputLevel, and the filter keeps its start prescale.
    m_LevelTablesOk = InitRfLevelTables() == NURVO_OK;
    if (!m_LevelTablesOk)
        return NURVO_OK;
    // Needs the loss table read just before. A refusal undoes the whole set-up.
    result = m_pIqFir->SetPrescale(static_cast<uint16_t>(m_LossCal.GetIqPrescale()));
    if (result != NURVO_OK)
    {
        delete m_pDacCtrl;
        m_pDacCtrl = nullptr;
        CleanupAfs();
        ClearProxies();
    }
    return result;
}

// The port is zero-based here, unlike in the constructor. The probe uses a local API function, so
// it needs no channel and changes none.
NURVO_RESULT IqModChannel::ProbeAccess(IDevice* device, int port)
{
    if (device == nullptr)
        return NURVO_E_INVALID_ARG;
    KyAf af;
    NURVO_RESULT result = af.Init(KY_AF_DMA, std::string(), device->GetProxyCore(), port);
    if (result != NURVO_OK)
        return result;
    result = af.ExclAccess(KY_EXCL_ACCESS_PROBE);
    // Codes below 0x1000 count as free; only those from 0x1000 upwards reach the caller.
    return result < 0x1000u ? NURVO_OK : result;
}

//-----------------------------------------------------------------------------
// Tables and exclusive access

NURVO_RESULT IqModChannel::GetTable(int port, int, const char* name, _KyTableEntry*& entries, int& capacity,
                                    int& count)
{
    // Without a caller's array the first read has room for one entry, and a larger table then
    // takes the retry below.
    if (entries == nullptr)
        capacity = 1;
    if (m_pDevice == nullptr || m_pDevice->GetProxyCore() == nullptr ||
        m_pDevice->GetProxyCore()->m_pProxyProps == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    KyProxyCORE_PROPS* props = m_pDevice->GetProxyCore()->m_pProxyProps;
    const KyPropertyFilter filter(port);
    std::vector<_KyTableEntry> read;
    NURVO_RESULT result = props->GetTable(name, filter, capacity, read, count);
    // count now holds the number of entries needed. The caller's array is given up and the read
    // repeated with that capacity, so an array passed in must come from new[].
    if (result == NURVO_E_BUF_TOO_SMALL)
    {
        delete[] entries;
        entries = nullptr;
        capacity = count;
        read.resize(static_cast<size_t>(count < 0 ? 0 : count));
        result = props->GetTable(name, filter, capacity, read, count);
    }
    if (result != NURVO_OK)
        return result;
    // At least one element, so that an empty table also gives an array. The caller owns it and
    // frees it with delete[].
    if (entries == nullptr)
        entries = new _KyTableEntry[count > 0 ? count : 1];
    for (int i = 0; i < count && static_cast<size_t>(i) < read.size(); ++i)
        entries[i] = read[static_cast<size_t>(i)];
    return NURVO_OK;
}

// Names must match exactly. Another name or null is an invalid argument, while a known name before
// Init gives NURVO_E_NOT_INITIALIZED.
NURVO_RESULT IqModChannel::SetExclAccess(const char* name, bool acquire)
{
    KyProxySPIM* spi = nullptr;
    if (name != nullptr && std::strcmp(name, "DAC_CTRL") == 0)
        spi = m_pDacSpi;
    else if (name != nullptr && std::strcmp(name, "RF_POWER_CTRL") == 0)
        spi = m_pPowerSpi;
    else
        return NURVO_E_INVALID_ARG;
    if (spi == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // A refusal means another process drives the bus.
    return spi->ExclusiveAccess(acquire ? KY_EXCL_ACCESS_ACQUIRE : KY_EXCL_ACCESS_RELEASE);
}

// Reads the list of tables and then each table it names. The record is zeroed first, and the first
// failure ends the loop with the tables read so far still in it.
NURVO_RESULT IqModChannel::GetAttnTablesDriver(int port, KyRfCalV1* cal)
{
    if (cal == nullptr)
        return NURVO_E_INVALID_ARG;
    cal->RfCalZero();
    _KyTableEntry* list = nullptr;
    int capacity = 0, count = 0;
    NURVO_RESULT result = GetTable(port - 1, -1, "ATTN_FREQ_COMP_TABLES", list, capacity, count);
    for (int i = 0; result == NURVO_OK && i < count; ++i)
    {
        char name[32];
        // The key in the list is the number in the table's name: key 3 gives ATTN_FREQ_COMP03.
        XpUtil::Sprintf(name, sizeof(name), "ATTN_FREQ_COMP%02d", static_cast<int>(list[i].m_Key));
        _KyTableEntry* table = nullptr;
        int tableCapacity = 0, tableCount = 0;
        result = GetTable(port - 1, -1, name, table, tableCapacity, tableCount);
        if (result == NURVO_OK)
        {
            if (i == 0)
            {
                // The first table fixes the frequency grid. Later tables are stored by row index
                // alone, so they must list the same frequencies. Keys 50 and 75 give a start of 50
                // and a step of 25; a single row gives a step of 0.
                cal->RfCalNTables(static_cast<unsigned char>(count));
                cal->m_StartFrequency = tableCount > 0 ? static_cast<uint16_t>(table[0].m_Key) : 0;
                cal->m_FrequencyStep =
                    tableCount > 1 ? static_cast<uint8_t>(table[1].m_Key - table[0].m_Key) : 0;
                cal->RfCalNFrequency(static_cast<unsigned short>(tableCount));
            }
            // A list value of 250 is stored as 25. The offsets below are rounded and not cut: 26
            // becomes 3 and -25 becomes -3.
            cal->RfCalPower(static_cast<unsigned char>(i), static_cast<short>(list[i].m_Value / 10));
            for (int j = 0; j < tableCount; ++j)
                cal->RfCalOffset(static_cast<unsigned char>(i), static_cast<unsigned short>(j),
                                 static_cast<signed char>(std::lround(table[j].m_Value / 10.0)));
        }
        delete[] table;
    }
    delete[] list;
    return result;
}

uint64_t IqModChannel::OverriddenOps() const
{
    // Lists the IModControl methods that this class overrides. Adding or removing an override
    // means changing this list as well.
    typedef ModControlOp Op;
    return ModControlOps({Op::Init, Op::ClearTxFlags, Op::GetExitLoad, Op::GetFilterCoeffs, Op::GetHwModType,
                          Op::GetMute, Op::GetRfFrequency, Op::GetSampleRate, Op::GetSpectrumInv, Op::GetTable,
                          Op::GetTxControl, Op::GetTxFifoLoad, Op::GetTxFifoSize, Op::GetTxFifoSizeMax,
                          Op::GetTxFlags, Op::RestoreOutpLvlRequired, Op::SetAttnControl, Op::SetFilterCoeffs,
                          Op::SetHwModType, Op::SetMute, Op::SetOutputLevel, Op::SetRfFrequency, Op::SetRfMode,
                          Op::SetSampleRate, Op::SetSnr, Op::SetSpectrumInv, Op::SetSfnFixedDelay, Op::SetTxControl,
                          Op::SetTxFifoSize, Op::SetTxMode, Op::SfnAllowedTimeDiffSet, Op::SfnApplyDelay,
                          Op::SfnEnableSet, Op::SfnMinTriggerModeDelayGet, Op::SfnSetParams, Op::SfnStatusFlagsClear,
                          Op::SfnStatusFlagsGet, Op::TxReset, Op::Write});
}
