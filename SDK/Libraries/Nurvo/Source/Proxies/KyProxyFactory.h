// The proxy factory, the type tables of the proxies and the proxy collections.
//
// The driver's property store lists, per API-function instance, its blocks:
//   PREFIX.1, PREFIX.2, ...   string: the name of block i (the first missing
//                             index ends the list)
//   NAME                      string: the block's role in its API function
//   NAME_TYPE                 integer: the block's driver code; "BC_" names
//                             hold a block-controller code, "DF_" names a
//                             driver-function code
//   NAME_UUID                 integer: the block's instance uuid
// The factory turns each block into the proxy of its class.
#ifndef NURVO_PROXIES_KYPROXYFACTORY_H
#define NURVO_PROXIES_KYPROXYFACTORY_H

#include "Proxies/KyProxyCORE.h"

#include <array>
#include <map>
#include <string>
#include <vector>

// Driver codes of a block: block-controller codes and driver-function codes.
typedef int _KyBcType;
typedef int _KyFunctionType;

// Codes that exist on one device model only (types 59-69 are block-controller
// codes, type 70 a driver-function code): settings of the device models.
constexpr int KY_MODEL_CODE_BASE = 1000;
constexpr int KyModelCode(KyProxyType type)
{
    return KY_MODEL_CODE_BASE + static_cast<int>(type);
}

// One row of the type table: class name, driver codes (-1 none), minimum
// driver version (core types have none) and request code(s).
struct KyProxyTypeInfo
{
    KyProxyType m_Type;
    const char* m_pClassName;
    int m_BcCode;
    int m_DfCode;
    int m_MinDriver[4];
    unsigned m_Code;
    unsigned m_Code2;               // 0 unless the block has a second code
};

// Every proxy type, in type order.
extern const KyProxyTypeInfo KY_PROXY_TYPES[];
constexpr int KY_PROXY_TYPE_COUNT = 69;
// The row of a type; null for a value without row.
const KyProxyTypeInfo* KyProxyTypeInfoOf(KyProxyType type);

struct KyProxyCodePair
{
    int m_Code;
    KyProxyType m_Type;             // KY_PROXY_NONE: a code the library does not serve
};
extern const KyProxyCodePair BLOCK_PROXIES[51];
extern const KyProxyCodePair FUNC_PROXIES[17];

struct KyProxyMinDrvVersion
{
    KyProxyType m_Type;
    int m_Major;
    int m_Minor;
    int m_Micro;
    int m_Build;
};
// One row per block type, in type order; constant data, ready before any
// code runs.
constexpr size_t KY_PROXY_BLOCK_TYPE_COUNT = 63;
extern const std::array<KyProxyMinDrvVersion, KY_PROXY_BLOCK_TYPE_COUNT> PROXY_MIN_DRV_VERSIONS;

//-----------------------------------------------------------------------------
// The proxies of one API function, in creation order.
class KyProxyCollection
{
public:
    KyProxyCollection() = default;
    // Frees the containers; the proxies are deleted only by Destroy.
    ~KyProxyCollection() = default;

    int Count() const { return static_cast<int>(m_Proxies.size()); }
    KyProxy* operator[](int index) const;
    KyProxyType GetType(int index) const;
    const std::string& GetRole(int index) const;
    int GetIndexOf(const KyProxyId& id) const;
    KyProxy* Get(const KyProxyId& id) const;
    // Appends; a second proxy under an id already present becomes the one
    // Get finds, the first stays reachable by position.
    void Add(const KyProxyId& id, KyProxy* proxy);
    // Appends the entries of another collection (ownership stays there).
    void Add(const KyProxyCollection& other);
    void Clear();
    // Deletes the proxies, then clears.
    void Destroy();

private:
    std::map<KyProxyId, int> m_Index;
    std::vector<KyProxy*> m_Proxies;
    std::vector<KyProxyId> m_Ids;
};

//-----------------------------------------------------------------------------
class KyProxyFactory
{
public:
    explicit KyProxyFactory(KyProxyCORE* core) : m_pCore(core) {}
    virtual ~KyProxyFactory() {}

    // Clears the collection and fills it with one proxy per block of the
    // API-function instance; blocks whose proxy cannot be made are skipped.
    // A block name that cannot be read destroys the collection.
    NURVO_RESULT CreateProxies(const std::string& prefix, int port, KyProxyCollection& proxies);
    // One proxy, owned by the caller.
    NURVO_RESULT CreateProxy(const std::string& name, int port, KyProxyId& id, KyProxy*& proxy);
    // The string property prefix + index (the prefix ends in ".").
    NURVO_RESULT GetChildInstance(const std::string& prefix, int index, int port, std::string& name);
    NURVO_RESULT GetProxyRole(const std::string& name, int port, std::string& role);
    NURVO_RESULT GetProxyType(const std::string& name, int port, KyProxyType& type);
    NURVO_RESULT GetInstanceUuid(const std::string& name, int port, int& uuid);

    static NURVO_RESULT BcType2Proxy(_KyBcType code, KyProxyType& type);
    static NURVO_RESULT DfType2Proxy(_KyFunctionType code, KyProxyType& type);
    // A proxy of the type's class; null for a type without class here.
    static KyProxy* NewProxy(KyProxyType type, IXpDriver* driver, const std::string& role, int port, int uuid);

private:
    NURVO_RESULT ReadString(const std::string& name, int port, std::string& value);
    NURVO_RESULT ReadInt(const std::string& name, int port, int& value);

    KyProxyCORE* m_pCore;
};

class KyProxyUtility
{
public:
    // 0 when the device's driver is new enough for the type; 4125 when it is
    // older or not the block-based PCIe driver; the version read's failure.
    static NURVO_RESULT CheckDriverVersion(KyProxyCORE* core, KyProxyType type);
    // The same against a given minimum.
    static NURVO_RESULT CheckDriverVersion(KyProxyCORE* core, const KyVersion& minimum);
};

#endif // NURVO_PROXIES_KYPROXYFACTORY_H
