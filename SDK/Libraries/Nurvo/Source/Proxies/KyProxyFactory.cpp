/*
 * Finds out which blocks a device has and creates a proxy object for each supported one. The
 * factory reads role, type code and uuid of a named instance from the device properties, maps the
 * code to a KyProxyType through one of two tables, and a switch creates the matching class.
 * Collections hold the results by position and by id, and delete them when Destroy is called. The
 * minimum driver versions used by CheckDriverVersion are derived from the type table at compile
 * time.
 */
#include "Proxies/KyProxyFactory.h"

#include "Proxies/KyProxyBoardBlocks.h"
#include "Proxies/KyProxyBusBlocks.h"
#include "Proxies/KyProxyDataPath.h"
#include "Proxies/KyProxyIqBlocks.h"
#include "Proxies/KyProxyModelBlocks.h"
#include "Proxies/KyProxySdiRx.h"
#include "Proxies/KyProxySdiTxBlocks.h"
#include "Proxies/KyProxyTestBlocks.h"
#include "Proxies/KyProxyTsBlocks.h"

#include <cstdlib>
#include <new>

//-----------------------------------------------------------------------------
// Type tables

#define KY_NO_VERSION {-1, -1, -1, -1}

// The columns are the type, its class name, its code as a block and as a function (-1 where it has
// none), the minimum driver version and up to two ioctl codes. Core rows have neither code nor
// version. The explicit extern gives the table external linkage, which constexpr alone would not.
// To be created by the factory, a new type also needs a pair in BLOCK_PROXIES or FUNC_PROXIES and
// a case in one of the creation switches.
extern constexpr KyProxyTypeInfo KY_PROXY_TYPES[KY_PROXY_TYPE_COUNT] = {
    {KY_PROXY_CORE_DEBUG, "KyProxyCORE_DEBUG", -1, -1, KY_NO_VERSION, 0xC018CD67u, 0},
    {KY_PROXY_CORE_EVENT, "KyProxyCORE_EVENT", -1, -1, KY_NO_VERSION, 0xC020CC68u, 0},
    {KY_PROXY_CORE_IOCONFIG, "KyProxyCORE_IOCONFIG", -1, -1, KY_NO_VERSION, 0xC018CD6Bu, 0},
    {KY_PROXY_CORE_PROPS, "KyProxyCORE_PROPS", -1, -1, KY_NO_VERSION, 0xC070CD6Eu, 0},
    {KY_PROXY_CORE_TOD, "KyProxyCORE_TOD", -1, -1, KY_NO_VERSION, 0xC018CD7Bu, 0},
    {KY_PROXY_CORE_VPD, "KyProxyCORE_VPD", -1, -1, KY_NO_VERSION, 0xC030CD7Du, 0},
    {KY_PROXY_ACCUFIFO, "KyProxyACCUFIFO", 31, -1, {1, 0, 4, 48}, 0xC014CD8Du, 0},
    {KY_PROXY_ASIRX, "KyProxyASIRX", -1, 8, {1, 0, 4, 48}, 0xC014CD63u, 0},
    {KY_PROXY_ASITXG, "KyProxyASITXG", 2, -1, {1, 0, 4, 48}, 0xC014CD64u, 0},
    {KY_PROXY_ASITXSER, "KyProxyASITXSER", 3, -1, {1, 0, 4, 48}, 0xC014CD65u, 0},
    {KY_PROXY_BURSTFIFO, "KyProxyBURSTFIFO", 32, -1, {1, 0, 5, 50}, 0xC018CD8Eu, 0},
    {KY_PROXY_CDMAC, "KyProxyCDMAC", 4, -1, {1, 0, 4, 48}, 0xC020CD66u, 0},
    {KY_PROXY_CHSDIRX, "KyProxyCHSDIRX", -1, 55, {2, 0, 2, 328}, 0xC058CDADu, 0},
    {KY_PROXY_CHSDIRXPHYONLY, "KyProxyCHSDIRXPHYONLY", -1, 56, {2, 0, 2, 328}, 0xC058CDAEu, 0},
    {KY_PROXY_CONSTSINK, "KyProxyCONSTSINK", 29, -1, {1, 0, 4, 48}, 0xC020CD8Bu, 0},
    {KY_PROXY_CONSTSOURCE, "KyProxyCONSTSOURCE", 30, -1, {1, 0, 4, 48}, 0xC020CD8Cu, 0},
    {KY_PROXY_DISEQC, "KyProxyDISEQC", 50, -1, {2, 0, 0, 314}, 0xC018CD9Fu, 0},
    {KY_PROXY_DATACDC, "KyProxyDATACDC", 51, -1, {2, 0, 0, 314}, 0xC014CDA2u, 0},
    {KY_PROXY_DATAFIFO, "KyProxyDATAFIFO", -1, 54, {2, 0, 0, 314}, 0xC018CDABu, 0},
    {KY_PROXY_DDRFIFO, "KyProxyDDRFIFO", 52, -1, {2, 0, 0, 314}, 0xC014CDACu, 0},
    {KY_PROXY_DDRFRONT, "KyProxyDDRFRONT", 46, -1, {2, 0, 0, 314}, 0xC018CD9Du, 0},
    {KY_PROXY_GENLOCKCTRL, "KyProxyGENLOCKCTRL", -1, 32, {1, 11, 8, 270}, 0xC028CD90u, 0},
    {KY_PROXY_GPSTIME, "KyProxyGPSTIME", 54, -1, {2, 0, 0, 314}, 0xC014CDA0u, 0},
    {KY_PROXY_I2CM, "KyProxyI2CM", 8, -1, {1, 0, 4, 48}, 0xC01CCD6Au, 0},
    {KY_PROXY_IOSERIN, "KyProxyIOSERIN", 39, -1, {1, 11, 0, 262}, 0xC014CD9Eu, 0},
    {KY_PROXY_IQFIR, "KyProxyIQFIR", 56, -1, {2, 0, 0, 314}, 0xC014CDA3u, 0},
    {KY_PROXY_IQJESD, "KyProxyIQJESD", 61, -1, {2, 0, 0, 314}, 0xC014CDA8u, 0},
    {KY_PROXY_IQMISC, "KyProxyIQMISC", 58, -1, {2, 0, 0, 314}, 0xC018CDA5u, 0},
    {KY_PROXY_IQNOISE, "KyProxyIQNOISE", 57, -1, {2, 0, 0, 314}, 0xC014CDA4u, 0},
    {KY_PROXY_IQSYNC, "KyProxyIQSYNC", 59, -1, {2, 0, 0, 314}, 0xC01CCDA6u, 0},
    {KY_PROXY_IQUNPCK, "KyProxyIQUNPCK", 55, -1, {2, 0, 0, 314}, 0xC014CDA1u, 0},
    {KY_PROXY_IQUP, "KyProxyIQUP", 60, -1, {2, 0, 0, 314}, 0xC01CCDA7u, 0},
    {KY_PROXY_KA, "KyProxyKA", 10, -1, {1, 0, 4, 48}, 0xC018CD6Cu, 0},
    {KY_PROXY_LEDB, "KyProxyLEDB", 11, -1, {1, 0, 4, 48}, 0xC020CD6Du, 0},
    {KY_PROXY_NW, "KyProxyNw", -1, 46, {2, 0, 0, 1}, 0xC020CD97u, 0xC020CD98u},
    {KY_PROXY_LMH1981, "KyProxyLMH1981", 33, -1, {1, 0, 10, 56}, 0xC018CD8Fu, 0},
    {KY_PROXY_REBOOT, "KyProxyREBOOT", 13, -1, {1, 0, 4, 48}, 0xC014CD6Fu, 0},
    {KY_PROXY_S12GTO3G, "KyProxyS12GTO3G", 38, -1, {1, 7, 1, 154}, 0xC014CD94u, 0},
    {KY_PROXY_SDITXPHY, "KyProxySDITXPHY", -1, 20, {1, 5, 4, 143}, 0xC01CCD75u, 0},
    {KY_PROXY_SDIDMX12G, "KyProxySDIDMX12G", 35, -1, {1, 2, 1, 68}, 0xC014CD91u, 0},
    {KY_PROXY_SDIMUX12G, "KyProxySDIMUX12G", 36, -1, {1, 2, 1, 68}, 0xC014CD92u, 0},
    {KY_PROXY_SDIRX, "KyProxySDIRX", -1, 19, {1, 4, 0, 111}, 0xC030CD70u, 0},
    {KY_PROXY_SDIRXF, "KyProxySDIRXF", 14, -1, {1, 0, 4, 48}, 0xC024CD71u, 0},
    {KY_PROXY_SDIRXP, "KyProxySDIRXP", 15, -1, {1, 4, 0, 111}, 0xC02CCD72u, 0},
    {KY_PROXY_SDITXF, "KyProxySDITXF", 17, -1, {1, 0, 4, 48}, 0xC018CD73u, 0},
    {KY_PROXY_SDITXP, "KyProxySDITXP", 18, -1, {1, 0, 4, 48}, 0xC01CCD74u, 0},
    {KY_PROXY_SDIXCFG, "KyProxySDIXCFG", 21, -1, {1, 0, 4, 48}, 0xC018CD76u, 0},
    {KY_PROXY_SENSTEMP, "KyProxySENSTEMP", -1, 22, {1, 0, 4, 48}, 0xC068CD89u, 0},
    {KY_PROXY_SI2166ITF, "KyProxySI2166ITF", 40, -1, {1, 10, 3, 260}, 0xC018CD95u, 0},
    {KY_PROXY_SPIM, "KyProxySPIM", 22, -1, {1, 0, 4, 48}, 0xC018CD77u, 0},
    {KY_PROXY_SPIMF, "KyProxySPIMF", 24, -1, {1, 0, 4, 48}, 0xC018CD78u, 0},
    {KY_PROXY_SPIPROM, "KyProxySPIPROM", -1, 25, {1, 0, 4, 48}, 0xC018CD79u, 0},
    {KY_PROXY_ST425LR, "KyProxyST425LR", 37, -1, {1, 2, 1, 68}, 0xC014CD93u, 0},
    {KY_PROXY_SWITCH, "KyProxySWITCH", 25, -1, {1, 0, 4, 48}, 0xC018CD7Au, 0},
    {KY_PROXY_TEMPFANMGR, "KyProxyTEMPFANMGR", -1, 26, {1, 0, 4, 48}, 0xC068CD8Au, 0},
    {KY_PROXY_TODCLKCTRL, "KyProxyTODCLKCTRL", -1, 43, {1, 13, 19, 296}, 0xC020CD96u, 0},
    {KY_PROXY_TSRXFMT, "KyProxyTSRXFMT", 27, -1, {1, 0, 4, 48}, 0xC014CD7Cu, 0},
    {KY_PROXY_IO_KESTREL, "KyProxyIO_Kestrel", KyModelCode(KY_PROXY_IO_KESTREL), -1, {2, 0, 0, 314}, 0xC018CDAAu, 0},
    {KY_PROXY_ATTNCTRL_KESTREL, "KyProxyATTNCTRL_Kestrel", KyModelCode(KY_PROXY_ATTNCTRL_KESTREL), -1,
     {2, 0, 0, 314}, 0xC014CDA9u, 0},
    {KY_PROXY_AD5320_OSPREY, "KyProxyAD5320_Osprey", KyModelCode(KY_PROXY_AD5320_OSPREY), -1, {1, 0, 4, 48},
     0xC024CD7Fu, 0},
    {KY_PROXY_ADS4246_OSPREY, "KyProxyADS4246_Osprey", KyModelCode(KY_PROXY_ADS4246_OSPREY), -1, {1, 0, 4, 48},
     0xC014CD7Eu, 0},
    {KY_PROXY_DATASTMUX_OSPREY, "KyProxyDATASTMUX_Osprey", KyModelCode(KY_PROXY_DATASTMUX_OSPREY), -1,
     {1, 0, 4, 48}, 0xC014CD86u, 0},
    {KY_PROXY_IQFIR_OSPREY, "KyProxyIQFIR_Osprey", KyModelCode(KY_PROXY_IQFIR_OSPREY), -1, {1, 0, 4, 48},
     0xC014CD83u, 0},
    {KY_PROXY_IQCGRAB_OSPREY, "KyProxyIQCGRAB_Osprey", KyModelCode(KY_PROXY_IQCGRAB_OSPREY), -1, {1, 0, 4, 48},
     0xC018CD82u, 0},
    {KY_PROXY_IQPWR_OSPREY, "KyProxyIQPWR_Osprey", KyModelCode(KY_PROXY_IQPWR_OSPREY), -1, {1, 0, 4, 48},
     0xC014CD84u, 0},
    {KY_PROXY_IQSRCOSPREY_OSPREY, "KyProxyIQSRCOsprey_Osprey", KyModelCode(KY_PROXY_IQSRCOSPREY_OSPREY), -1,
     {1, 0, 4, 48}, 0xC018CD85u, 0},
    {KY_PROXY_LNBH25_OSPREY, "KyProxyLNBH25_Osprey", KyModelCode(KY_PROXY_LNBH25_OSPREY), -1, {1, 0, 4, 48},
     0xC018CD87u, 0},
    {KY_PROXY_S2STATS_OSPREY, "KyProxyS2STATS_Osprey", KyModelCode(KY_PROXY_S2STATS_OSPREY), -1, {1, 0, 4, 48},
     0xC014CD80u, 0},
    {KY_PROXY_S2CRDEMOD_OSPREY, "KyProxyS2CRDEMOD_Osprey", -1, KyModelCode(KY_PROXY_S2CRDEMOD_OSPREY),
     {1, 0, 4, 48}, 0xC01CCD81u, 0},
};

// Scans the table from the front; a type without a row, such as KY_PROXY_NONE, gives null. The
// pointer leads into the static table, so it stays valid and must not be deleted.
const KyProxyTypeInfo* KyProxyTypeInfoOf(KyProxyType type)
{
    for (const KyProxyTypeInfo& info : KY_PROXY_TYPES)
        if (info.m_Type == type)
            return &info;
    return nullptr;
}

// Used for instances named BC_. Block and function codes overlap: 8 is KY_PROXY_I2CM here but
// KY_PROXY_ASIRX in FUNC_PROXIES, and 46 is KY_PROXY_DDRFRONT here but KY_PROXY_NW there.
// Model-specific entries use the same KyModelCode expression as the type table, which keeps the
// two in step.
const KyProxyCodePair BLOCK_PROXIES[51] = {
    {0, KY_PROXY_NONE},
    {31, KY_PROXY_ACCUFIFO},
    {2, KY_PROXY_ASITXG},
    {3, KY_PROXY_ASITXSER},
    {32, KY_PROXY_BURSTFIFO},
    {4, KY_PROXY_CDMAC},
    {29, KY_PROXY_CONSTSINK},
    {30, KY_PROXY_CONSTSOURCE},
    {50, KY_PROXY_DISEQC},
    {51, KY_PROXY_DATACDC},
    {52, KY_PROXY_DDRFIFO},
    {46, KY_PROXY_DDRFRONT},
    {13, KY_PROXY_REBOOT},
    {54, KY_PROXY_GPSTIME},
    {8, KY_PROXY_I2CM},
    {39, KY_PROXY_IOSERIN},
    {56, KY_PROXY_IQFIR},
    {61, KY_PROXY_IQJESD},
    {58, KY_PROXY_IQMISC},
    {57, KY_PROXY_IQNOISE},
    {59, KY_PROXY_IQSYNC},
    {55, KY_PROXY_IQUNPCK},
    {60, KY_PROXY_IQUP},
    {10, KY_PROXY_KA},
    {11, KY_PROXY_LEDB},
    {33, KY_PROXY_LMH1981},
    {38, KY_PROXY_S12GTO3G},
    {35, KY_PROXY_SDIDMX12G},
    {36, KY_PROXY_SDIMUX12G},
    {14, KY_PROXY_SDIRXF},
    {15, KY_PROXY_SDIRXP},
    {17, KY_PROXY_SDITXF},
    {18, KY_PROXY_SDITXP},
    {21, KY_PROXY_SDIXCFG},
    {22, KY_PROXY_SPIM},
    {24, KY_PROXY_SPIMF},
    {37, KY_PROXY_ST425LR},
    {25, KY_PROXY_SWITCH},
    {27, KY_PROXY_TSRXFMT},
    {40, KY_PROXY_SI2166ITF},
    {KyModelCode(KY_PROXY_IO_KESTREL), KY_PROXY_IO_KESTREL},
    {KyModelCode(KY_PROXY_ATTNCTRL_KESTREL), KY_PROXY_ATTNCTRL_KESTREL},
    {KyModelCode(KY_PROXY_AD5320_OSPREY), KY_PROXY_AD5320_OSPREY},
    {KyModelCode(KY_PROXY_ADS4246_OSPREY), KY_PROXY_ADS4246_OSPREY},
    {KyModelCode(KY_PROXY_DATASTMUX_OSPREY), KY_PROXY_DATASTMUX_OSPREY},
    {KyModelCode(KY_PROXY_IQFIR_OSPREY), KY_PROXY_IQFIR_OSPREY},
    {KyModelCode(KY_PROXY_IQCGRAB_OSPREY), KY_PROXY_IQCGRAB_OSPREY},
    {KyModelCode(KY_PROXY_IQPWR_OSPREY), KY_PROXY_IQPWR_OSPREY},
    {KyModelCode(KY_PROXY_IQSRCOSPREY_OSPREY), KY_PROXY_IQSRCOSPREY_OSPREY},
    {KyModelCode(KY_PROXY_LNBH25_OSPREY), KY_PROXY_LNBH25_OSPREY},
    {KyModelCode(KY_PROXY_S2STATS_OSPREY), KY_PROXY_S2STATS_OSPREY},
};

// Used for instances named DF_. Pairs with KY_PROXY_NONE, such as 7, 9 and 24, are codes without a
// proxy; LookUp answers NURVO_E_NOT_SUPPORTED for them, just as for a code that isn't listed.
const KyProxyCodePair FUNC_PROXIES[17] = {
    {0, KY_PROXY_NONE},
    {8, KY_PROXY_ASIRX},
    {9, KY_PROXY_NONE},
    {7, KY_PROXY_NONE},
    {55, KY_PROXY_CHSDIRX},
    {56, KY_PROXY_CHSDIRXPHYONLY},
    {54, KY_PROXY_DATAFIFO},
    {32, KY_PROXY_GENLOCKCTRL},
    {20, KY_PROXY_SDITXPHY},
    {22, KY_PROXY_SENSTEMP},
    {19, KY_PROXY_SDIRX},
    {24, KY_PROXY_NONE},
    {25, KY_PROXY_SPIPROM},
    {26, KY_PROXY_TEMPFANMGR},
    {43, KY_PROXY_TODCLKCTRL},
    {46, KY_PROXY_NW},
    {KyModelCode(KY_PROXY_S2CRDEMOD_OSPREY), KY_PROXY_S2CRDEMOD_OSPREY},
};

namespace {

// Counts the rows with a real version; the -1 that KY_NO_VERSION gives the core types is left out.
// BuildMinDrvVersions applies the same test, and the two must stay alike.
constexpr size_t CountBlockTypes()
{
    size_t count = 0;
    for (const KyProxyTypeInfo& info : KY_PROXY_TYPES)
        count += info.m_MinDriver[0] >= 0 ? 1 : 0;
    return count;
}
// Guards the size of the array filled below. If the constant were too small, rows would be written
// past the end; if too large, zeroed rows would be left over. Adding a block type therefore means
// raising KY_PROXY_BLOCK_TYPE_COUNT too.
static_assert(CountBlockTypes() == KY_PROXY_BLOCK_TYPE_COUNT, "one minimum version per block type");

constexpr std::array<KyProxyMinDrvVersion, KY_PROXY_BLOCK_TYPE_COUNT> BuildMinDrvVersions()
{
    std::array<KyProxyMinDrvVersion, KY_PROXY_BLOCK_TYPE_COUNT> rows{};
    // Counts rows written, not rows seen: after the six core rows, the ACCUFIFO row is the seventh
    // one read but goes to position 0.
    size_t next = 0;
    for (const KyProxyTypeInfo& info : KY_PROXY_TYPES)
        if (info.m_MinDriver[0] >= 0)
            rows[next++] = {info.m_Type, info.m_MinDriver[0], info.m_MinDriver[1], info.m_MinDriver[2],
                            info.m_MinDriver[3]};
    return rows;
}

NURVO_RESULT LookUp(const KyProxyCodePair* pairs, size_t count, int code, KyProxyType& type)
{
    // Set first, so that a failed lookup leaves KY_PROXY_NONE and not a stale type from the
    // caller.
    type = KY_PROXY_NONE;
    for (size_t i = 0; i < count; ++i)
        if (pairs[i].m_Code == code)
        {
            if (pairs[i].m_Type == KY_PROXY_NONE)
                return NURVO_E_NOT_SUPPORTED;
            type = pairs[i].m_Type;
            return NURVO_OK;
        }
    return NURVO_E_NOT_SUPPORTED;
}

// Gives the creation switches one call shape; each class must have a constructor taking driver,
// role, port and uuid. The object comes from plain new, so whoever ends up with the pointer has to
// delete it, for instance through KyProxyCollection::Destroy.
template <class P>
KyProxy* Make(IXpDriver* driver, const std::string& role, int port, int uuid)
{
    return new P(driver, role, port, uuid);
}

} // namespace

// Computed from KY_PROXY_TYPES, so a minimum version is changed in that table and not here.
extern constexpr std::array<KyProxyMinDrvVersion, KY_PROXY_BLOCK_TYPE_COUNT> PROXY_MIN_DRV_VERSIONS =
    BuildMinDrvVersions();

//-----------------------------------------------------------------------------
// KyProxyCollection

KyProxy* KyProxyCollection::operator[](int index) const
{
    // Tested while index is still signed, since a negative value cast to size_t would be huge. Get
    // relies on the null returned for -1, the index of an unknown id.
    if (index < 0 || index >= Count())
        return nullptr;
    return m_Proxies[static_cast<size_t>(index)];
}

KyProxyType KyProxyCollection::GetType(int index) const
{
    if (index < 0 || index >= Count())
        return KY_PROXY_NONE;
    return m_Ids[static_cast<size_t>(index)].m_Type;
}

const std::string& KyProxyCollection::GetRole(int index) const
{
    // Returning a reference needs an object that outlives the call, hence the static string for a
    // bad index. A reference to a real role should not be kept across changes to the collection.
    static const std::string s_Empty;
    if (index < 0 || index >= Count())
        return s_Empty;
    return m_Ids[static_cast<size_t>(index)].m_Role;
}

int KyProxyCollection::GetIndexOf(const KyProxyId& id) const
{
    auto it = m_Index.find(id);
    return it == m_Index.end() ? -1 : it->second;
}

KyProxy* KyProxyCollection::Get(const KyProxyId& id) const
{
    return (*this)[GetIndexOf(id)];
}

// Proxy and id must land at the same position in both lists, and m_Index records that position. A
// repeated id moves the map entry to the newer proxy: with the same id at 0 and 1, Get finds the
// one at 1, while the one at 0 can still be reached by index.
void KyProxyCollection::Add(const KyProxyId& id, KyProxy* proxy)
{
    m_Proxies.push_back(proxy);
    m_Ids.push_back(id);
    m_Index[id] = Count() - 1;
}

// Appends in the other's order. Only pointers are copied, so both collections then refer to the
// same proxies and just one of them may destroy them.
void KyProxyCollection::Add(const KyProxyCollection& other)
{
    // Without the copy, appending a collection to itself would not end, as Count() in the loop
    // condition grows with each Add. The copy takes the loop below and then has a fixed length.
    if (&other == this)
    {
        KyProxyCollection copy;
        copy.Add(other);
        Add(copy);
        return;
    }
    for (int i = 0; i < other.Count(); ++i)
        Add(other.m_Ids[static_cast<size_t>(i)], other.m_Proxies[static_cast<size_t>(i)]);
}

// Forgets the proxies without deleting them, which suits a collection that merely refers to
// proxies owned elsewhere. Where the collection is the owner, Destroy has to be used instead.
void KyProxyCollection::Clear()
{
    m_Index.clear();
    m_Proxies.clear();
    m_Ids.clear();
}

// Deletes first and then clears the lists and the index, so no dangling pointer can be looked up
// afterwards. A second call finds nothing to delete.
void KyProxyCollection::Destroy()
{
    for (KyProxy* proxy : m_Proxies)
        delete proxy;
    Clear();
}

//-----------------------------------------------------------------------------
// KyProxyFactory

NURVO_RESULT KyProxyFactory::ReadString(const std::string& name, int port, std::string& value)
{
    // Without a core or its property proxy there is nothing to ask, which is reported as a driver
    // error. CreateProxy depends on this check when it later uses m_pCore.
    if (m_pCore == nullptr || m_pCore->m_pProxyProps == nullptr)
        return NURVO_E_DEV_DRIVER;
    return m_pCore->m_pProxyProps->GetProperty(name.c_str(), KyPropertyFilter(port), value);
}

NURVO_RESULT KyProxyFactory::ReadInt(const std::string& name, int port, int& value)
{
    if (m_pCore == nullptr || m_pCore->m_pProxyProps == nullptr)
        return NURVO_E_DEV_DRIVER;
    uint64_t number = 0;
    NURVO_RESULT result = m_pCore->m_pProxyProps->GetProperty(name.c_str(), KyPropertyFilter(port),
                                                              PROPERTY_VALUE_TYPE_INT32, number);
    // The inner cast takes the low 32 bits as a signed number, so 0xFFFFFFFF becomes -1. On
    // failure value stays as it was.
    if (result == NURVO_OK)
        value = static_cast<int>(static_cast<int32_t>(number));
    return result;
}

// The index is appended without a separator, so the prefix must already end in one: "X." with
// index 2 reads the property "X.2", whose value is the instance name.
NURVO_RESULT KyProxyFactory::GetChildInstance(const std::string& prefix, int index, int port, std::string& name)
{
    return ReadString(prefix + std::to_string(index), port, name);
}

// The role is stored under the bare instance name; type and uuid use the same name with a suffix.
NURVO_RESULT KyProxyFactory::GetProxyRole(const std::string& name, int port, std::string& role)
{
    return ReadString(name, port, role);
}

// Reads the code from the name plus _TYPE and lets the start of the name choose the table, because
// the same number stands for different types in the two. A name with neither prefix is not
// supported.
NURVO_RESULT KyProxyFactory::GetProxyType(const std::string& name, int port, KyProxyType& type)
{
    int code = 0;
    // Whatever made the read fail, the caller gets NURVO_E_NOT_SUPPORTED, and type is not touched.
    if (ReadInt(name + "_TYPE", port, code) != NURVO_OK)
        return NURVO_E_NOT_SUPPORTED;
    if (name.compare(0, 3, "BC_") == 0)
        return BcType2Proxy(code, type);
    if (name.compare(0, 3, "DF_") == 0)
        return DfType2Proxy(code, type);
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyProxyFactory::GetInstanceUuid(const std::string& name, int port, int& uuid)
{
    return ReadInt(name + "_UUID", port, uuid);
}

NURVO_RESULT KyProxyFactory::BcType2Proxy(_KyBcType code, KyProxyType& type)
{
    return LookUp(BLOCK_PROXIES, sizeof(BLOCK_PROXIES) / sizeof(BLOCK_PROXIES[0]), code, type);
}

NURVO_RESULT KyProxyFactory::DfType2Proxy(_KyFunctionType code, KyProxyType& type)
{
    return LookUp(FUNC_PROXIES, sizeof(FUNC_PROXIES) / sizeof(FUNC_PROXIES[0]), code, type);
}

namespace {

// The stream, SDI and data-path blocks.
KyProxy* NewDataPathProxy(KyProxyType type, IXpDriver* driver, const std::string& role, int port, int uuid)
{
    switch (type)
    {
    case KY_PROXY_ACCUFIFO: return Make<KyProxyACCUFIFO>(driver, role, port, uuid);
    case KY_PROXY_ASIRX: return Make<KyProxyASIRX>(driver, role, port, uuid);
    case KY_PROXY_ASITXG: return Make<KyProxyASITXG>(driver, role, port, uuid);
    case KY_PROXY_ASITXSER: return Make<KyProxyASITXSER>(driver, role, port, uuid);
    case KY_PROXY_BURSTFIFO: return Make<KyProxyBURSTFIFO>(driver, role, port, uuid);
    case KY_PROXY_CDMAC: return Make<KyProxyCDMAC>(driver, role, port, uuid);
    case KY_PROXY_CHSDIRX: return Make<KyProxyCHSDIRX>(driver, role, port, uuid);
    case KY_PROXY_CHSDIRXPHYONLY: return Make<KyProxyCHSDIRXPHYONLY>(driver, role, port, uuid);
    case KY_PROXY_CONSTSINK: return Make<KyProxyCONSTSINK>(driver, role, port, uuid);
    case KY_PROXY_CONSTSOURCE: return Make<KyProxyCONSTSOURCE>(driver, role, port, uuid);
    case KY_PROXY_DATACDC: return Make<KyProxyDATACDC>(driver, role, port, uuid);
    case KY_PROXY_DATAFIFO: return Make<KyProxyDATAFIFO>(driver, role, port, uuid);
    case KY_PROXY_DDRFIFO: return Make<KyProxyDDRFIFO>(driver, role, port, uuid);
    case KY_PROXY_IOSERIN: return Make<KyProxyIOSERIN>(driver, role, port, uuid);
    case KY_PROXY_S12GTO3G: return Make<KyProxyS12GTO3G>(driver, role, port, uuid);
    case KY_PROXY_SDIDMX12G: return Make<KyProxySDIDMX12G>(driver, role, port, uuid);
    case KY_PROXY_SDIMUX12G: return Make<KyProxySDIMUX12G>(driver, role, port, uuid);
    case KY_PROXY_SDIRXF: return Make<KyProxySDIRXF>(driver, role, port, uuid);
    case KY_PROXY_SDIRXP: return Make<KyProxySDIRXP>(driver, role, port, uuid);
    case KY_PROXY_SDITXF: return Make<KyProxySDITXF>(driver, role, port, uuid);
    case KY_PROXY_SDITXP: return Make<KyProxySDITXP>(driver, role, port, uuid);
    case KY_PROXY_SDITXPHY: return Make<KyProxySDITXPHY>(driver, role, port, uuid);
    case KY_PROXY_SDIXCFG: return Make<KyProxySDIXCFG>(driver, role, port, uuid);
    case KY_PROXY_ST425LR: return Make<KyProxyST425LR>(driver, role, port, uuid);
    case KY_PROXY_SWITCH: return Make<KyProxySWITCH>(driver, role, port, uuid);
    case KY_PROXY_TSRXFMT: return Make<KyProxyTSRXFMT>(driver, role, port, uuid);
    // Core types and KY_PROXY_NONE end up here, as neither switch has a case for them. CreateProxy
    // reports the null as NURVO_E_NOT_SUPPORTED.
    default: return nullptr;
    }
}

} // namespace

// The caller owns the returned object. Types without a case here go on to NewDataPathProxy through
// the default, so a type can be created if either switch lists it.
KyProxy* KyProxyFactory::NewProxy(KyProxyType type, IXpDriver* driver, const std::string& role, int port, int uuid)
{
    switch (type)
    {
    case KY_PROXY_DDRFRONT: return Make<KyProxyDDRFRONT>(driver, role, port, uuid);
    case KY_PROXY_DISEQC: return Make<KyProxyDISEQC>(driver, role, port, uuid);
    case KY_PROXY_GENLOCKCTRL: return Make<KyProxyGENLOCKCTRL>(driver, role, port, uuid);
    case KY_PROXY_GPSTIME: return Make<KyProxyGPSTIME>(driver, role, port, uuid);
    case KY_PROXY_I2CM: return Make<KyProxyI2CM>(driver, role, port, uuid);
    case KY_PROXY_KA: return Make<KyProxyKA>(driver, role, port, uuid);
    case KY_PROXY_LEDB: return Make<KyProxyLEDB>(driver, role, port, uuid);
    case KY_PROXY_NW: return Make<KyProxyNw>(driver, role, port, uuid);
    case KY_PROXY_LMH1981: return Make<KyProxyLMH1981>(driver, role, port, uuid);
    case KY_PROXY_REBOOT: return Make<KyProxyREBOOT>(driver, role, port, uuid);
    case KY_PROXY_SDIRX: return Make<KyProxySDIRX>(driver, role, port, uuid);
    case KY_PROXY_SENSTEMP: return Make<KyProxySENSTEMP>(driver, role, port, uuid);
    case KY_PROXY_SI2166ITF: return Make<KyProxySI2166ITF>(driver, role, port, uuid);
    case KY_PROXY_SPIM: return Make<KyProxySPIM>(driver, role, port, uuid);
    case KY_PROXY_SPIMF: return Make<KyProxySPIMF>(driver, role, port, uuid);
    case KY_PROXY_SPIPROM: return Make<KyProxySPIPROM>(driver, role, port, uuid);
    case KY_PROXY_TEMPFANMGR: return Make<KyProxyTEMPFANMGR>(driver, role, port, uuid);
    case KY_PROXY_TODCLKCTRL: return Make<KyProxyTODCLKCTRL>(driver, role, port, uuid);
    // The I/Q modulation chain.
    case KY_PROXY_IQFIR: return Make<KyProxyIQFIR>(driver, role, port, uuid);
    case KY_PROXY_IQJESD: return Make<KyProxyIQJESD>(driver, role, port, uuid);
    case KY_PROXY_IQMISC: return Make<KyProxyIQMISC>(driver, role, port, uuid);
    case KY_PROXY_IQNOISE: return Make<KyProxyIQNOISE>(driver, role, port, uuid);
    case KY_PROXY_IQSYNC: return Make<KyProxyIQSYNC>(driver, role, port, uuid);
    case KY_PROXY_IQUNPCK: return Make<KyProxyIQUNPCK>(driver, role, port, uuid);
    case KY_PROXY_IQUP: return Make<KyProxyIQUP>(driver, role, port, uuid);
    // Blocks of one device model.
    case KY_PROXY_IO_KESTREL: return Make<KyProxyIO_Kestrel>(driver, role, port, uuid);
    case KY_PROXY_ATTNCTRL_KESTREL: return Make<KyProxyATTNCTRL_Kestrel>(driver, role, port, uuid);
    case KY_PROXY_AD5320_OSPREY: return Make<KyProxyAD5320_Osprey>(driver, role, port, uuid);
    case KY_PROXY_ADS4246_OSPREY: return Make<KyProxyADS4246_Osprey>(driver, role, port, uuid);
    case KY_PROXY_DATASTMUX_OSPREY: return Make<KyProxyDATASTMUX_Osprey>(driver, role, port, uuid);
    case KY_PROXY_IQFIR_OSPREY: return Make<KyProxyIQFIR_Osprey>(driver, role, port, uuid);
    case KY_PROXY_IQCGRAB_OSPREY: return Make<KyProxyIQCGRAB_Osprey>(driver, role, port, uuid);
    case KY_PROXY_IQPWR_OSPREY: return Make<KyProxyIQPWR_Osprey>(driver, role, port, uuid);
    case KY_PROXY_IQSRCOSPREY_OSPREY: return Make<KyProxyIQSRCOsprey_Osprey>(driver, role, port, uuid);
    case KY_PROXY_LNBH25_OSPREY: return Make<KyProxyLNBH25_Osprey>(driver, role, port, uuid);
    case KY_PROXY_S2STATS_OSPREY: return Make<KyProxyS2STATS_Osprey>(driver, role, port, uuid);
    case KY_PROXY_S2CRDEMOD_OSPREY: return Make<KyProxyS2CRDEMOD_Osprey>(driver, role, port, uuid);
    default: return NewDataPathProxy(type, driver, role, port, uuid);
    }
}

// Reads role, type and uuid before anything is allocated, so an early failure has nothing to free.
// On success the caller owns proxy; when an error is returned it is null.
NURVO_RESULT KyProxyFactory::CreateProxy(const std::string& name, int port, KyProxyId& id, KyProxy*& proxy)
{
    proxy = nullptr;
    std::string role;
    NURVO_RESULT result = GetProxyRole(name, port, role);
    if (result != NURVO_OK)
        return result;
    KyProxyType type = KY_PROXY_NONE;
    result = GetProxyType(name, port, type);
    if (result != NURVO_OK)
        return result;
    int uuid = 0;
    result = GetInstanceUuid(name, port, uuid);
    if (result != NURVO_OK)
        return result;
    // The id is set even if NewProxy then has no class for the type, so callers must go by the
    // result. m_pCore can't be null here, since GetProxyRole would already have failed.
    id = KyProxyId(type, role);
    proxy = NewProxy(type, m_pCore->m_pDriver, role, port, uuid);
    return proxy != nullptr ? NURVO_OK : NURVO_E_NOT_SUPPORTED;
}

// Children are numbered from 1 and the first missing number ends the list. With prefix "X", the
// properties X.1, X.2 and X.3 are read in turn; if X.3 isn't found, the call succeeds with at most
// two proxies.
NURVO_RESULT KyProxyFactory::CreateProxies(const std::string& prefix, int port, KyProxyCollection& proxies)
{
    // Clear doesn't delete, so a caller reusing a collection that owns proxies must call Destroy
    // on it first.
    proxies.Clear();
    std::string childPrefix = prefix + ".";
    for (int i = 1;; ++i)
    {
        std::string name;
        NURVO_RESULT result = GetChildInstance(childPrefix, i, port, name);
        if (result == NURVO_E_NOT_FOUND)
            return NURVO_OK;
        // Another error may have cut the list short, so the proxies made so far are deleted and
        // the caller gets an empty collection along with the error.
        if (result != NURVO_OK)
        {
            proxies.Destroy();
            return result;
        }
        KyProxyId id;
        KyProxy* proxy = nullptr;
        // A child that can't be created is skipped without an error, so positions needn't match
        // child numbers: if child 2 has an unsupported type, child 3 lands at index 1.
        if (CreateProxy(name, port, id, proxy) == NURVO_OK)
            proxies.Add(id, proxy);
    }
}

//-----------------------------------------------------------------------------
// KyProxyUtility

NURVO_RESULT KyProxyUtility::CheckDriverVersion(KyProxyCORE* core, const KyVersion& minimum)
{
    // A missing core counts as a driver error. A driver type other than 0 is incompatible whatever
    // its version, so the version isn't read in that case.
    if (core == nullptr)
        return NURVO_E_DEV_DRIVER;
    if (core->GetDriverType() != 0)
        return NURVO_E_DRIVER_INCOMP;
    KyVersion version;
    NURVO_RESULT result = core->GetDeviceDriverVersion(version);
    if (result != NURVO_OK)
        return result;
    return version < minimum ? NURVO_E_DRIVER_INCOMP : NURVO_OK;
}

NURVO_RESULT KyProxyUtility::CheckDriverVersion(KyProxyCORE* core, KyProxyType type)
{
    for (const KyProxyMinDrvVersion& row : PROXY_MIN_DRV_VERSIONS)
        if (row.m_Type == type)
            return CheckDriverVersion(core, KyVersion(row.m_Major, row.m_Minor, row.m_Micro, row.m_Build));
    // A type without minimum (the core types) needs no particular driver.
    return CheckDriverVersion(core, KyVersion(0, 0, 0, 0));
}
