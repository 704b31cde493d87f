/*
 * Turns an API-function type, a role and a port into the proxies of one firmware instance, and
 * keeps the layers built over them. KyAf::Init hands the request to KyAfUtility, which looks up
 * the type's row, checks the driver version and walks the numbered role properties until one
 * matches. The factory then fills the proxy collection under that instance's name. KyPalCollection
 * owns the layers by proxy id behind one lock. Layers can point into the proxy collection, so they
 * are deleted before the proxies.
 */
#include "Proxies/KyAf.h"

// The type values skip 16, so a row's position is not its type: KY_AF_SFNCTRL is 17 but sits at
// index 16. Rows must be found by m_Type. The names become property names, so irregular spellings
// such as AF_GENLOCKCTRL_AF and AF_IQSRCOsprey matter.
const KyAfInfo AF_INFO[39] = {
    {KY_AF_NONE, "", 0, 0, 1, 0},
    {KY_AF_REBOOT, "AF_REBOOT", 0, 0, 1, 0},
    {KY_AF_SPIMF, "AF_SPIMF", 0, 0, 1, 0},
    {KY_AF_ASISDIRX, "AF_ASISDIRX", 0, 0, 1, 0},
    {KY_AF_CIDCHANNEL, "AF_CIDCHANNEL", 2, 0, 0, 314},
    {KY_AF_VALMORSTPROBE, "AF_VALMORSTPROBE", 0, 0, 1, 0},
    {KY_AF_DMA, "AF_DMA", 1, 0, 5, 50},
    {KY_AF_DMAPERFACCU, "AF_DMAPERFACCU", 1, 0, 5, 50},
    {KY_AF_DDRFRONT, "AF_DDRFRONT", 2, 0, 0, 314},
    {KY_AF_ASISDITX, "AF_ASISDITX", 0, 0, 1, 0},
    {KY_AF_GENLOCKCTRL, "AF_GENLOCKCTRL_AF", 1, 1, 0, 60},
    {KY_AF_GPSTIME, "AF_GPSTIME", 2, 0, 0, 314},
    {KY_AF_I2CM, "AF_I2CM", 0, 0, 1, 0},
    {KY_AF_IQMODCHAN, "AF_IQMODCHAN", 2, 0, 0, 314},
    {KY_AF_SPIM, "AF_SPIM", 0, 0, 1, 0},
    {KY_AF_LEDBOARD, "AF_LEDBOARD", 0, 0, 1, 0},
    {KY_AF_SFNCTRL, "AF_SFNCTRL", 2, 0, 0, 314},
    {KY_AF_TEMPFANMGR, "AF_TEMPFANMGR_AF", 0, 2, 0, 0},
    {KY_AF_TODCLKCTRL, "AF_TODCLKCTRL_AF", 1, 13, 19, 296},
    {KY_AF_TSTRPRX, "AF_TSTRPRX", 0, 0, 1, 0},
    {KY_AF_KEEPALIVE, "AF_KEEPALIVE", 1, 2, 2, 69},
    {KY_AF_ASISDIMON, "AF_ASISDIMON", 1, 3, 0, 91},
    {KY_AF_SDIPHYONLYRX, "AF_SDIPHYONLYRX", 1, 5, 1, 129},
    {KY_AF_SDIPHYONLYTX, "AF_SDIPHYONLYTX", 1, 5, 1, 129},
    {KY_AF_NW, "AF_NW", 2, 0, 0, 1},
    {KY_AF_ATTNCTRL, "AF_ATTNCTRL", 2, 0, 0, 314},
    {KY_AF_IO, "AF_IO", 2, 0, 0, 314},
    {KY_AF_DEMODCHANNEL, "AF_DEMODCHANNEL", 2, 0, 0, 314},
    {KY_AF_DISEQCCONTROL, "AF_DISEQCCONTROL", 2, 0, 0, 314},
    {KY_AF_AD5320, "AF_AD5320", 0, 0, 1, 0},
    {KY_AF_ADS4246, "AF_ADS4246", 0, 0, 1, 0},
    {KY_AF_DATASTMUX, "AF_DATASTMUX", 0, 0, 1, 0},
    {KY_AF_IQCGRAB, "AF_IQCGRAB", 0, 0, 1, 0},
    {KY_AF_IQFIR, "AF_IQFIR", 0, 0, 1, 0},
    {KY_AF_IQPWR, "AF_IQPWR", 0, 0, 1, 0},
    {KY_AF_IQSRCOSPREY, "AF_IQSRCOsprey", 0, 0, 1, 0},
    {KY_AF_LNBH25, "AF_LNBH25", 0, 0, 1, 0},
    {KY_AF_S2STATS, "AF_S2STATS", 0, 0, 1, 0},
    {KY_AF_AFS2CRDEMOD, "AF_AFS2CRDEMOD", 0, 0, 1, 0},
};

//-----------------------------------------------------------------------------
// KyAfUtility

NURVO_RESULT KyAfUtility::GetAfInfo(KyAfType type, KyAfInfo& info)
{
    for (const KyAfInfo& row : AF_INFO)
        if (row.m_Type == type)
        {
            info = row;
            return NURVO_OK;
        }
    return NURVO_E_INVALID_ARG;
}

NURVO_RESULT KyAfUtility::KyAfTypeToString(KyAfType type, std::string& name)
{
    KyAfInfo info;
    NURVO_RESULT result = GetAfInfo(type, info);
    if (result == NURVO_OK)
        name = info.m_pName;
    return result;
}

NURVO_RESULT KyAfUtility::CheckDriverVersion(KyAfType type)
{
    KyAfInfo info;
    NURVO_RESULT result = GetAfInfo(type, info);
    if (result != NURVO_OK)
        return result;
    return KyProxyUtility::CheckDriverVersion(m_pCore, KyVersion(info.m_Major, info.m_Minor, info.m_Micro,
                                                                 info.m_Build));
}

// Instance 2 of AF_DMA is read from the property "AF_DMA#2", filtered by port.
NURVO_RESULT KyAfUtility::ReadRole(const std::string& name, int instance, int port, std::string& role)
{
    if (m_pCore == nullptr || m_pCore->m_pProxyProps == nullptr)
        return NURVO_E_DEV_DRIVER;
    std::string property = name + "#" + std::to_string(instance);
    return m_pCore->m_pProxyProps->GetProperty(property.c_str(), KyPropertyFilter(port), role);
}

NURVO_RESULT KyAfUtility::CreateProxies(KyAfType type, const std::string& role, int port,
                                        KyProxyCollection& proxies)
{
    // Cleared before any check, so an early failure cannot leave proxies of a previous call.
    proxies.Clear();
    NURVO_RESULT result = CheckDriverVersion(type);
    if (result != NURVO_OK)
        return result;
    std::string name;
    // The result can be ignored: CheckDriverVersion has already failed for a type without a row.
    KyAfTypeToString(type, name);
    // Instances count from 1 without a fixed end. The loop stops at the first matching role or the
    // first failed read, whose code is returned, so a gap in the numbering hides the instances
    // after it.
    for (int instance = 1;; ++instance)
    {
        std::string found;
        result = ReadRole(name, instance, port, found);
        if (result != NURVO_OK)
            return result;
        if (found == role)
        {
            KyProxyFactory factory(m_pCore);
            return factory.CreateProxies(name + "#" + std::to_string(instance), port, proxies);
        }
    }
}

NURVO_RESULT KyAfUtility::GetAfRoles(KyAfType type, int port, std::vector<std::string>& roles)
{
    roles.clear();
    std::string name;
    NURVO_RESULT result = KyAfTypeToString(type, name);
    if (result != NURVO_OK)
        return result;
    for (int instance = 1;; ++instance)
    {
        std::string role;
        result = ReadRole(name, instance, port, role);
        // Running out of instances is the normal end here, whereas CreateProxies reports the same
        // code as a failure. Other errors leave the roles read so far in the vector.
        if (result == NURVO_E_NOT_FOUND)
            return NURVO_OK;
        if (result != NURVO_OK)
            return result;
        roles.push_back(role);
    }
}

//-----------------------------------------------------------------------------
// KyPalCollection

KyPalCollection::KyPalCollection() : m_pCritSec(Xp::Instance()->NewCritSec())
{
    if (m_pCritSec != nullptr)
        m_pCritSec->Init();
}

KyPalCollection::~KyPalCollection()
{
    // DeletePals takes the lock, so it must run before the lock is closed and deleted.
    DeletePals();
    if (m_pCritSec != nullptr)
    {
        m_pCritSec->Close();
        delete m_pCritSec;
    }
}

KyPal* KyPalCollection::Get(const KyProxyId& id)
{
    CritSecAutoLock lock(m_pCritSec);
    auto it = m_Pals.find(id);
    return it == m_Pals.end() ? nullptr : it->second;
}

void KyPalCollection::Add(const KyProxyId& id, KyPal* pal)
{
    CritSecAutoLock lock(m_pCritSec);
    m_Pals[id] = pal;
}

// Pointers to this layer obtained earlier through GetPal or GetProxy are invalid afterwards.
void KyPalCollection::DeletePal(const KyProxyId& id)
{
    CritSecAutoLock lock(m_pCritSec);
    auto it = m_Pals.find(id);
    if (it == m_Pals.end())
        return;
    delete it->second;
    m_Pals.erase(it);
}

void KyPalCollection::DeletePals()
{
    CritSecAutoLock lock(m_pCritSec);
    for (auto& entry : m_Pals)
        delete entry.second;
    m_Pals.clear();
}

//-----------------------------------------------------------------------------
// KyAf

KyAf::~KyAf()
{
    // A KyPalSpecific layer keeps a pointer to its proxy, and KyPalCDMAC still calls it while
    // being destroyed. The proxies must therefore outlive the layers.
    m_Pals.DeletePals();
    m_Proxies.Destroy();
}

NURVO_RESULT KyAf::Init(KyAfType type, const std::string& role, KyProxyCORE* core, int port)
{
    m_Pals.DeletePals();
    m_Proxies.Destroy();
    m_pCore = core;
    if (core == nullptr)
        return NURVO_E_DEV_DRIVER;
    KyAfUtility utility(core);
    NURVO_RESULT result = utility.CreateProxies(type, role, port, m_Proxies);
    if (result != NURVO_OK)
        m_Proxies.Destroy();
    return result;
}

// A proxy that answers NURVO_E_NOT_SUPPORTED counts as success. Release visits every proxy and
// returns the first error; acquire and check stop at the first one.
NURVO_RESULT KyAf::ExclAccess(KyExclAccessCmd cmd)
{
    if (cmd < KY_EXCL_ACCESS_ACQUIRE || cmd > KY_EXCL_ACCESS_CHECK)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT first = NURVO_OK;
    for (int i = 0; i < m_Proxies.Count(); ++i)
    {
        NURVO_RESULT result = m_Proxies[i]->ExclusiveAccess(cmd);
        if (result == NURVO_OK || result == NURVO_E_NOT_SUPPORTED)
            continue;
        if (cmd == KY_EXCL_ACCESS_RELEASE)
        {
            if (first == NURVO_OK)
                first = result;
            continue;
        }
        // If the proxy at index 2 refuses, those at 0 and 1 are released again. The results of
        // these releases are dropped, so the caller sees the original error.
        if (cmd == KY_EXCL_ACCESS_ACQUIRE)
            for (int k = 0; k < i; ++k)
                m_Proxies[k]->ExclusiveAccess(KY_EXCL_ACCESS_RELEASE);
        return result;
    }
    return first;
}
