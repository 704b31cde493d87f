// API functions and protocol layers of block-based devices.
//
// An API function (KyAf) is one instance of a firmware function (a receiver,
// a DMA channel, an SPI flash controller, ...) on one port, made of several
// blocks. The driver's property store names the instances: the string
// property FUNCTION#n holds the role of the n-th instance of that function on
// a port, and FUNCTION#n is also the prefix under which the factory finds the
// instance's blocks. Users reach the blocks through proxies (GetProxy) or
// through protocol layers that add host-side state over a proxy (GetPal);
// both are created on first request, after a check of the driver version,
// and owned by the API function.
#ifndef NURVO_PROXIES_KYAF_H
#define NURVO_PROXIES_KYAF_H

#include "Proxies/KyProxyFactory.h"

#include <map>
#include <string>
#include <typeinfo>
#include <vector>

enum KyAfType : int
{
    KY_AF_NONE = 0,
    KY_AF_REBOOT = 1,
    KY_AF_SPIMF = 2,
    KY_AF_ASISDIRX = 3,
    KY_AF_CIDCHANNEL = 4,
    KY_AF_VALMORSTPROBE = 5,
    KY_AF_DMA = 6,
    KY_AF_DMAPERFACCU = 7,
    KY_AF_DDRFRONT = 8,
    KY_AF_ASISDITX = 9,
    KY_AF_GENLOCKCTRL = 10,
    KY_AF_GPSTIME = 11,
    KY_AF_I2CM = 12,
    KY_AF_IQMODCHAN = 13,
    KY_AF_SPIM = 14,
    KY_AF_LEDBOARD = 15,
    KY_AF_SFNCTRL = 17,
    KY_AF_TEMPFANMGR = 18,
    KY_AF_TODCLKCTRL = 19,
    KY_AF_TSTRPRX = 20,
    KY_AF_KEEPALIVE = 21,
    KY_AF_ASISDIMON = 22,
    KY_AF_SDIPHYONLYRX = 23,
    KY_AF_SDIPHYONLYTX = 24,
    KY_AF_NW = 25,
    KY_AF_ATTNCTRL = 26,
    KY_AF_IO = 27,
    KY_AF_DEMODCHANNEL = 28,
    KY_AF_DISEQCCONTROL = 29,
    KY_AF_AD5320 = 30,
    KY_AF_ADS4246 = 31,
    KY_AF_DATASTMUX = 32,
    KY_AF_IQCGRAB = 33,
    KY_AF_IQFIR = 34,
    KY_AF_IQPWR = 35,
    KY_AF_IQSRCOSPREY = 36,
    KY_AF_LNBH25 = 37,
    KY_AF_S2STATS = 38,
    KY_AF_AFS2CRDEMOD = 39,
};

struct KyAfInfo
{
    KyAfType m_Type;
    const char* m_pName;
    int m_Major;
    int m_Minor;
    int m_Micro;
    int m_Build;
};

// One row per API-function type; constant data, ready before any code runs.
extern const KyAfInfo AF_INFO[39];

class KyAfUtility
{
public:
    explicit KyAfUtility(KyProxyCORE* core) : m_pCore(core) {}
    virtual ~KyAfUtility() {}

    // 4140 for a type without row.
    static NURVO_RESULT GetAfInfo(KyAfType type, KyAfInfo& info);
    static NURVO_RESULT KyAfTypeToString(KyAfType type, std::string& name);
    NURVO_RESULT CheckDriverVersion(KyAfType type);
    // Fills the collection with the proxies of the instance with that role
    // (4118 when no instance on the port has it).
    NURVO_RESULT CreateProxies(KyAfType type, const std::string& role, int port, KyProxyCollection& proxies);
    // The roles of all instances of the function on the port, in order.
    NURVO_RESULT GetAfRoles(KyAfType type, int port, std::vector<std::string>& roles);

private:
    NURVO_RESULT ReadRole(const std::string& name, int instance, int port, std::string& role);

    KyProxyCORE* m_pCore;
};

//-----------------------------------------------------------------------------
// Protocol layers

class KyPal
{
public:
    virtual ~KyPal() {}
};

// A layer that is also a proxy of class P: a copy of the collection's proxy.
template <class P>
class KyPalTransparent : public KyPal, public P
{
public:
    typedef P PalProxy;

    // proxy must be of class P (anything else is a programming error).
    explicit KyPalTransparent(const KyProxy& proxy)
        : P(dynamic_cast<const P&>(proxy).Driver(), proxy.Role(), proxy.PortIndex(), proxy.InstanceUuid())
    {}
};

// A layer that refers to the collection's proxy of class P.
template <class P>
class KyPalSpecific : public KyPal
{
public:
    typedef P PalProxy;

    explicit KyPalSpecific(KyProxy& proxy) : m_pProxy(&dynamic_cast<P&>(proxy)) {}
    P* Proxy() const { return m_pProxy; }

protected:
    P* m_pProxy;
};

// The protocol layers of one API function, by proxy id; every operation runs
// under the collection's lock.
class KyPalCollection
{
public:
    KyPalCollection();
    virtual ~KyPalCollection();
    KyPalCollection(const KyPalCollection&) = delete;
    KyPalCollection& operator=(const KyPalCollection&) = delete;

    KyPal* Get(const KyProxyId& id);
    // Stores the layer (owned); one stored before under an equal id is
    // replaced without being deleted.
    void Add(const KyProxyId& id, KyPal* pal);
    void DeletePal(const KyProxyId& id);
    void DeletePals();
    // The lock (recursive), for steps that span several operations.
    IXpCritSec* CritSec() const { return m_pCritSec; }

private:
    std::map<KyProxyId, KyPal*> m_Pals;
    IXpCritSec* m_pCritSec;
};

//-----------------------------------------------------------------------------
class KyAf
{
public:
    KyAf() = default;
    virtual ~KyAf();
    KyAf(const KyAf&) = delete;
    KyAf& operator=(const KyAf&) = delete;

    // Drops what the function held and takes the proxies of the instance
    // with the role on the port; a failure leaves no proxies.
    NURVO_RESULT Init(KyAfType type, const std::string& role, KyProxyCORE* core, int port);
    NURVO_RESULT Init(KyAfType type, KyProxyCORE* core, int port) { return Init(type, std::string(), core, port); }

    // Exclusive access on every proxy; an acquire that fails part-way is
    // undone.
    NURVO_RESULT ExclAccess(KyExclAccessCmd cmd);

    // The proxy of class P with the role, served by a transparent layer.
    template <class P>
    NURVO_RESULT GetProxy(P*& proxy, const std::string& role = std::string());
    // The layer of class L over the proxy of L's proxy class with the role.
    template <class L>
    NURVO_RESULT GetPal(L*& layer, const std::string& role = std::string());

    const KyProxyCollection& Proxies() const { return m_Proxies; }
    KyPalCollection& Pals() { return m_Pals; }
    KyProxyCORE* Core() const { return m_pCore; }

private:
    template <class L, class Make>
    NURVO_RESULT FindOrMake(L*& layer, const KyProxyId& id, KyProxyType type, Make make);

    KyProxyCollection m_Proxies;
    KyPalCollection m_Pals;
    KyProxyCORE* m_pCore = nullptr;
};

template <class L, class Make>
NURVO_RESULT KyAf::FindOrMake(L*& layer, const KyProxyId& id, KyProxyType type, Make make)
{
    layer = nullptr;
    CritSecAutoLock lock(m_Pals.CritSec());
    if (KyPal* existing = m_Pals.Get(id))
    {
        layer = dynamic_cast<L*>(existing);
        return layer != nullptr ? NURVO_OK : NURVO_E_INTERNAL;
    }
    KyProxy* proxy = m_Proxies.Get(id);
    if (proxy == nullptr || dynamic_cast<typename L::PalProxy*>(proxy) == nullptr)
        return NURVO_E_NOT_FOUND;
    NURVO_RESULT result = KyProxyUtility::CheckDriverVersion(m_pCore, type);
    if (result != NURVO_OK)
        return result;
    L* made = make(*proxy);
    m_Pals.Add(id, made);
    layer = made;
    return NURVO_OK;
}

template <class P>
NURVO_RESULT KyAf::GetProxy(P*& proxy, const std::string& role)
{
    KyPalTransparent<P>* layer = nullptr;
    NURVO_RESULT result = FindOrMake(layer, KyProxyId(P::PROXY_TYPE, role), P::PROXY_TYPE,
                                     [](KyProxy& found) { return new KyPalTransparent<P>(found); });
    proxy = layer;
    return result;
}

template <class L>
NURVO_RESULT KyAf::GetPal(L*& layer, const std::string& role)
{
    typedef typename L::PalProxy P;
    return FindOrMake(layer, KyProxyId(P::PROXY_TYPE, role), P::PROXY_TYPE,
                      [](KyProxy& found) { return new L(found); });
}

#endif // NURVO_PROXIES_KYAF_H
