// The layer over the driver instances of one card: opening, cloning, the
// port table, property reads with their scope rewritten for the card, I/O
// configuration across instances, events and genlock reference properties.
#include "Hal/OrbMultiHal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The I/O configuration whose first extra parameter is the double-buffer
// buddy port.
constexpr int GroupIoDir = 0;
// Output value and sub-value count together: a configuration with value 25 but another sub-value
// keeps its first extra parameter as it is.
constexpr int ValueOutput = 25;
constexpr int SubValueDblBuf = 27;

// The event whose first value is a port counted from 1.
constexpr int EventIoDir = 16;

// Group, value and sub-value must all match, because m_ParXtra[0] is treated as a port number only
// for this combination and passes through untouched otherwise. IoConfigGet applies the test after
// the read, when the values are known, and IoConfigSet applies it before the write.
bool IsDblBufOutput(const KyIoConfig& config)
{
    return config.m_Group == GroupIoDir && config.m_Value == ValueOutput &&
           config.m_SubValue == SubValueDblBuf;
}

} // namespace

OrbMultiHal::OrbMultiHal() : m_CardTypeNumber(-1), m_OwnPort(-1) {}

OrbMultiHal::~OrbMultiHal()
{
    // Inside a destructor the call binds to this class's own Close, so the instances are released
    // even when the caller never closed the object. After an explicit Close the list is empty and
    // nothing happens here.
    Close();
}

bool OrbMultiHal::OrbHalComparer(OrbHal* a, OrbHal* b)
{
    // Both pointers are used unchecked, so the list has to be sorted before Open inserts the null
    // holes.
    return a->SubDvcIndex() < b->SubDvcIndex();
}

//-----------------------------------------------------------------------------
// Life cycle

NURVO_RESULT OrbMultiHal::Open(std::vector<int> indices)
{
    // Opening again first drops the earlier instances and the port table, so even a call refused
    // for an empty list leaves the object closed.
    Close();
    if (indices.empty())
        return NURVO_E_INVALID_ARG;

    for (int index : indices)
    {
        OrbHal* hal = new (std::nothrow) OrbHal;
        NURVO_RESULT result = NURVO_E_OUT_OF_MEM;
        if (hal != nullptr)
        {
            // The instance enters the list before it is opened, so that the Close in the failure
            // branch also deletes one whose own Open failed.
            m_Hals.push_back(hal);
            result = hal->Open(index, -1, false);
        }
        // A failed allocation takes this branch too, since result still holds NURVO_E_OUT_OF_MEM.
        // One failing instance undoes the whole opening.
        if (NurvoFailed(result))
        {
            Close();
            return result;
        }
    }

    // By sub-device number, with a hole wherever a number is missing.
    std::stable_sort(m_Hals.begin(), m_Hals.end(), OrbHalComparer);
    // Inserts one hole per step until each instance stands at its own number: sub-devices 0 and 3
    // become 0, null, 3 at i = 1 and 0, null, null, 3 at i = 2. Starting at 1 leaves a real
    // instance at position 0, which the reads through m_Hals[0] depend on.
    for (size_t i = 1; i < m_Hals.size(); ++i)
        if (m_Hals[i] != nullptr && m_Hals[i]->SubDvcIndex() > static_cast<int>(i))
            m_Hals.insert(m_Hals.begin() + static_cast<std::ptrdiff_t>(i), nullptr);

    std::vector<KyPortMap> map;
    // The first instance alone is asked, as each entry names the sub-device it belongs to.
    NURVO_RESULT result = m_Hals[0]->PortMapGet(map);
    if (NurvoFailed(result))
    {
        Close();
        return result;
    }
    for (const KyPortMap& entry : map)
    {
        // Entries without a public port or a sub-device are left out, which also keeps the casts
        // to size_t below from seeing a negative number.
        if (entry.m_Port == -1 || entry.m_Port < 0 || entry.m_SubDvc < 0)
            continue;
        // Entries may come in any port order. If port 3 comes first, the table grows to four
        // places and ports 0 to 2 stay at -1/-1 until an entry names them.
        if (m_PortToHal.size() < static_cast<size_t>(entry.m_Port) + 1)
            m_PortToHal.resize(static_cast<size_t>(entry.m_Port) + 1);
        // Adds holes for sub-devices the map names but the caller did not open: with instances 0
        // and 1 open and an entry for sub-device 2, position 2 becomes null. This keeps each
        // m_HalIndex in the table a valid index into m_Hals.
        while (m_Hals.size() <= static_cast<size_t>(entry.m_SubDvc))
            m_Hals.push_back(nullptr);
        m_PortToHal[static_cast<size_t>(entry.m_Port)] = {entry.m_SubDvc, entry.m_DvcPort};
    }

    m_CardTypeNumber = m_Hals[0]->TypeNumber();
    m_OwnPort = -1;
    // Runs last, once the instance list, port table, type number and own port are all set.
    return CommonInit(-1);
}

NURVO_RESULT OrbMultiHal::Close()
{
    for (OrbHal* hal : m_Hals)
        if (hal != nullptr)
        {
            // The result is dropped, so an instance that fails to close does not keep the others
            // from being closed and deleted.
            hal->Close();
            delete hal;
        }
    m_Hals.clear();
    m_PortToHal.clear();
    return NURVO_OK;
}

NURVO_RESULT OrbMultiHal::Clone(IKyHal*& clone, int port, bool exclusive)
{
    // Port -1 asks for another object for the whole card. Any other port needs an instance that is
    // present, or there would be nothing to make a port-level clone of.
    if (port != -1 && Owner(port) == nullptr)
        return NURVO_E_NO_SUCH_PORT;
    std::unique_ptr<OrbMultiHal> multi(new (std::nothrow) OrbMultiHal);
    if (!multi)
        return NURVO_E_OUT_OF_MEM;
    // The clone translates public ports by itself, with the same numbering as the original.
    multi->m_PortToHal = m_PortToHal;

    for (size_t i = 0; i < m_Hals.size(); ++i)
    {
        if (m_Hals[i] == nullptr)
        {
            // The hole is copied so that position i remains sub-device i and the copied port table
            // still fits the list.
            multi->m_Hals.push_back(nullptr);
            continue;
        }
        // The owner of the port clones for its driver port, the others for
        // their device.
        int dvcPort = -1;
        // With public port 5 stored as {1, 2}, instance 1 is cloned for its driver port 2 and
        // instance 0 for -1.
        if (port != -1 && m_PortToHal[static_cast<size_t>(port)].m_HalIndex == static_cast<int>(i))
            dvcPort = m_PortToHal[static_cast<size_t>(port)].m_DvcPort;
        IKyHal* instance = nullptr;
        const NURVO_RESULT result = m_Hals[i]->Clone(instance, dvcPort, exclusive);
        // Any code but NURVO_OK ends the cloning, and one that does not count as a failure is
        // turned into NURVO_E_INTERNAL so that the caller never takes it for success. Leaving here
        // destroys multi, which closes and deletes the clones made so far.
        if (result != NURVO_OK)
            return NurvoFailed(result) ? result : NURVO_E_INTERNAL;
        multi->m_Hals.push_back(static_cast<OrbHal*>(instance));
    }
    multi->m_OwnPort = port;
    multi->m_CardTypeNumber = m_CardTypeNumber;
    // The register-level operations of the base need the port's
    // capabilities, as on a card of one instance.
    const NURVO_RESULT result = multi->CommonInit(port);
    if (NurvoFailed(result))
        return result;
    // Ownership passes to the caller only now; on the failing paths clone is not written.
    clone = multi.release();
    return NURVO_OK;
}

NURVO_RESULT OrbMultiHal::Open(int, int, bool) { return NURVO_E_NOT_SUPPORTED; }

int OrbMultiHal::NumSubDevices() { return static_cast<int>(m_Hals.size()); }

bool OrbMultiHal::AllSubdvcsPresent()
{
    return std::find(m_Hals.begin(), m_Hals.end(), nullptr) == m_Hals.end();
}

//-----------------------------------------------------------------------------
// Routing

OrbHal* OrbMultiHal::Owner(int port) const
{
    // The range check comes before the lookup, so callers may pass -1 or a 1-based port minus one
    // without testing it. Null also results when the port is unmapped or its sub-device is a hole.
    if (port < 0 || static_cast<size_t>(port) >= m_PortToHal.size())
        return nullptr;
    const int index = m_PortToHal[static_cast<size_t>(port)].m_HalIndex;
    if (index < 0 || static_cast<size_t>(index) >= m_Hals.size())
        return nullptr;
    return m_Hals[static_cast<size_t>(index)];
}

int OrbMultiHal::PublicPort(int halIndex, int dvcPort) const
{
    // A linear search in rising order, so if two public ports share a driver port the lower number
    // is returned.
    for (size_t port = 0; port < m_PortToHal.size(); ++port)
        if (m_PortToHal[port].m_HalIndex == halIndex && m_PortToHal[port].m_DvcPort == dvcPort)
            return static_cast<int>(port);
    return -1;
}

NURVO_RESULT OrbMultiHal::FirstHal(OrbHal*& hal) const
{
    hal = m_Hals.empty() ? nullptr : m_Hals[0];
    return hal != nullptr ? NURVO_OK : NURVO_E_NOT_INITIALIZED;
}

NURVO_RESULT OrbMultiHal::OwnPortHal(OrbHal*& hal) const
{
    if (m_OwnPort == -1)
        return FirstHal(hal);
    hal = Owner(m_OwnPort);
    return hal != nullptr ? NURVO_OK : NURVO_E_NO_SUCH_PORT;
}

NURVO_RESULT OrbMultiHal::PortHal(int& port, OrbHal*& hal) const
{
    if (port == -1)
        return FirstHal(hal);
    hal = Owner(port);
    if (hal == nullptr)
        return NURVO_E_NO_SUCH_PORT;
    // Written only on success; after a failure the caller still holds the public port.
    port = m_PortToHal[static_cast<size_t>(port)].m_DvcPort;
    return NURVO_OK;
}

NURVO_RESULT OrbMultiHal::SubDvcHal(int subDvc, OrbHal*& hal) const
{
    if (subDvc == -1)
        subDvc = 0;
    hal = subDvc >= 0 && static_cast<size_t>(subDvc) < m_Hals.size()
              ? m_Hals[static_cast<size_t>(subDvc)]
              : nullptr;
    return hal != nullptr ? NURVO_OK : NURVO_E_NO_SUCH_DEVICE;
}

NURVO_RESULT OrbMultiHal::RequestHal(const IXpAsyncIoCtl* request, OrbHal*& hal) const
{
    hal = nullptr;
    if (request == nullptr)
        return NURVO_E_INVALID_ARG;
    const int index = request->m_InstanceIdx;
    // An index outside the list gives a different code from a hole in it, which is reported as
    // NURVO_E_NO_SUCH_DEVICE.
    if (index < 0 || static_cast<size_t>(index) >= m_Hals.size())
        return NURVO_E_INTERNAL;
    hal = m_Hals[static_cast<size_t>(index)];
    return hal != nullptr ? NURVO_OK : NURVO_E_NO_SUCH_DEVICE;
}

//-----------------------------------------------------------------------------
// Properties and tables: the first instance's driver holds the whole card's
// property store, keyed by the scope.

namespace {

bool IsPortCount(const char* name)
{
    return std::strcmp(name, "PORT_COUNT") == 0 || std::strcmp(name, "MAIN_PORT_COUNT") == 0;
}

} // namespace

// A port of this card (type number -1) becomes the driver port of its
// instance, named by the card's type number and sub-device and by the first
// instance's identity, firmware version and variant.
NURVO_RESULT OrbMultiHal::RewriteScope(KyPropScope& scope) const
{
    OrbHal* first = nullptr;
    const NURVO_RESULT routing = FirstHal(first);
    // A scope that names a type number itself, or no port, is left unchanged. In that case routing
    // is NURVO_OK unless there is no first instance.
    if (NurvoFailed(routing) || scope.m_TypeNumber != -1 || scope.m_Port == -1)
        return routing;
    // A port of a missing sub-device keeps its place: its capabilities read
    // as absent below.
    if (scope.m_Port < 0 || static_cast<size_t>(scope.m_Port) >= m_PortToHal.size() ||
        m_PortToHal[static_cast<size_t>(scope.m_Port)].m_HalIndex < 0)
        return NURVO_E_NO_SUCH_PORT;
    const KyPortToHal& where = m_PortToHal[static_cast<size_t>(scope.m_Port)];
    // Public port 4 stored as {1, 0} becomes driver port 0 of sub-device 1. The type number is no
    // longer -1 afterwards, so a second rewrite would change nothing.
    scope = KyPropScope(where.m_DvcPort, m_CardTypeNumber, where.m_HalIndex, first->IdentityWord(),
                        first->FirmwareVersion(), first->FirmwareVariant());
    return NURVO_OK;
}

NURVO_RESULT OrbMultiHal::PropertyGet(const char* name, KyPropScope scope,
                                      _KyPropertyValueType type, uint64_t& value)
{
    if (name == nullptr)
        return NURVO_E_INVALID_ARG;
    // The card's port count is that of its combined port list.
    if ((scope.m_TypeNumber == -1 || scope.m_TypeNumber == m_CardTypeNumber) && IsPortCount(name))
    {
        // This is the highest mapped public port plus one, gaps included: ports 0, 1 and 3 give 4.
        // It is answered before the rewrite, so the port in the scope does not matter.
        value = m_PortToHal.size();
        return NURVO_OK;
    }
    const NURVO_RESULT rewritten = RewriteScope(scope);
    if (NurvoFailed(rewritten))
        return rewritten;
    if (scope.m_SubDvc != -1)
    {
        // The sub-device may come from the caller's own scope and not only from the rewrite, so it
        // is checked before it is used as an index.
        if (scope.m_SubDvc < 0 || static_cast<size_t>(scope.m_SubDvc) >= m_Hals.size())
            return NURVO_E_INTERNAL;
        // A capability of a sub-device that is not there reads as absent.
        if (m_Hals[static_cast<size_t>(scope.m_SubDvc)] == nullptr)
        {
            if (std::strncmp(name, "CAP_", 4) != 0)
                return NURVO_E_NOT_FOUND;
            value = 0;
            return NURVO_OK;
        }
    }
    // The first instance exists here, because RewriteScope fails without one.
    return m_Hals[0]->PropertyGet(name, scope, type, value);
}

NURVO_RESULT OrbMultiHal::PropertyGet(const char* name, KyPropScope scope, char* buffer,
                                      int& length)
{
    const NURVO_RESULT rewritten = RewriteScope(scope);
    return NurvoFailed(rewritten) ? rewritten : m_Hals[0]->PropertyGet(name, scope, buffer, length);
}

NURVO_RESULT OrbMultiHal::GetTable(KyPropScope scope, const char* name, uint32_t maxEntries,
                                   _KyTableEntry* entries, uint32_t& count)
{
    const NURVO_RESULT rewritten = RewriteScope(scope);
    return NurvoFailed(rewritten) ? rewritten
                                  : m_Hals[0]->GetTable(scope, name, maxEntries, entries, count);
}

//-----------------------------------------------------------------------------
// I/O configuration

NURVO_RESULT OrbMultiHal::IoConfigGet(KyIoConfig* configs, int count)
{
    if (count < 1)
        return NURVO_OK;
    if (configs == nullptr)
        return NURVO_E_INVALID_ARG;
    for (int i = 0; i < count; ++i)
    {
        KyIoConfig& config = configs[i];
        const int publicPort = config.m_Port;
        // Configurations count ports from 1 and the table from 0. A port of 0 becomes -1, for
        // which Owner returns null.
        OrbHal* owner = Owner(publicPort - 1);
        if (owner == nullptr)
            return NURVO_E_NO_SUCH_DEVICE;
        const KyPortToHal& where = m_PortToHal[static_cast<size_t>(publicPort - 1)];
        config.m_Port = where.m_DvcPort + 1;
        const NURVO_RESULT result = owner->IoConfigGet(&config, 1);
        // Put back before the result is checked, so the caller's entry keeps its public port
        // number even when the read fails.
        config.m_Port = publicPort;
        if (NurvoFailed(result))
            return result;
        // The buddy of a double-buffered output is a port of the same
        // instance.
        if (IsDblBufOutput(config))
        {
            // Translates back from the instance's numbering: for instance 1, buddy 2 is driver
            // port 1, and if the table holds {1, 1} at public port 5 the caller gets 6. A buddy
            // without a public port is reported as -1.
            const int buddy = PublicPort(where.m_HalIndex, static_cast<int>(config.m_ParXtra[0] - 1));
            config.m_ParXtra[0] = buddy >= 0 ? buddy + 1 : -1;
        }
    }
    return NURVO_OK;
}

NURVO_RESULT OrbMultiHal::IoConfigSet(KyIoConfig* configs, int count)
{
    if (count < 1)
        return NURVO_OK;
    if (configs == nullptr)
        return NURVO_E_INVALID_ARG;
    // One list per instance, collected in full before anything is written, so a bad entry anywhere
    // in the array is refused with no instance changed.
    std::vector<std::vector<KyIoConfig>> lists(m_Hals.size());
    for (int i = 0; i < count; ++i)
    {
        const int port = configs[i].m_Port - 1;
        if (port < 0 || static_cast<size_t>(port) >= m_PortToHal.size() ||
            m_PortToHal[static_cast<size_t>(port)].m_HalIndex < 0)
            return NURVO_E_NO_SUCH_PORT;
        const KyPortToHal& where = m_PortToHal[static_cast<size_t>(port)];
        // Works on a copy, as the caller's array must keep its public port numbers.
        KyIoConfig copy = configs[i];
        copy.m_Port = where.m_DvcPort + 1;
        if (IsDblBufOutput(copy))
        {
            const long long buddy = copy.m_ParXtra[0];
            // The buddy must be a mapped port of the same instance, since an instance knows only
            // its own driver ports. An unmapped port has index -1 and so fails the comparison.
            if (buddy < 1 || buddy > static_cast<long long>(m_PortToHal.size()) ||
                m_PortToHal[static_cast<size_t>(buddy - 1)].m_HalIndex != where.m_HalIndex)
                return NURVO_E_CONFIG;
            copy.m_ParXtra[0] = m_PortToHal[static_cast<size_t>(buddy - 1)].m_DvcPort + 1;
        }
        lists[static_cast<size_t>(where.m_HalIndex)].push_back(copy);
    }
    // Checks for holes before the first write, for the same reason that the lists are built first.
    for (size_t i = 0; i < lists.size(); ++i)
        if (!lists[i].empty() && m_Hals[i] == nullptr)
            return NURVO_E_NO_SUCH_PORT;
    for (size_t i = 0; i < lists.size(); ++i)
    {
        if (lists[i].empty())
            continue;
        // Each instance gets its entries in one call and in the caller's order. A failure ends the
        // loop, and the instances before it keep what they were given.
        const NURVO_RESULT result =
            m_Hals[i]->IoConfigSet(lists[i].data(), static_cast<int>(lists[i].size()));
        if (NurvoFailed(result))
            return result;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Paths, events, genlock reference, matrix rows

NURVO_RESULT OrbMultiHal::GetDevicePath(std::vector<std::string>& paths)
{
    paths.clear();
    for (OrbHal* hal : m_Hals)
    {
        if (hal == nullptr)
            continue;
        std::vector<std::string> own;
        const NURVO_RESULT result = hal->GetDevicePath(own);
        // Added before the result is checked, so paths found by a failing instance are still
        // handed over.
        paths.insert(paths.end(), own.begin(), own.end());
        if (NurvoFailed(result))
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT OrbMultiHal::EventsRegister(int mask)
{
    for (OrbHal* hal : m_Hals)
        if (hal != nullptr)
        {
            const NURVO_RESULT result = hal->EventsRegister(mask);
            if (NurvoFailed(result))
                return result;
        }
    return NURVO_OK;
}

NURVO_RESULT OrbMultiHal::EventsUnregister()
{
    for (OrbHal* hal : m_Hals)
        if (hal != nullptr)
        {
            const NURVO_RESULT result = hal->EventsUnregister();
            if (NurvoFailed(result))
                return result;
        }
    return NURVO_OK;
}

NURVO_RESULT OrbMultiHal::EventsGetWaitGetResult(IXpAsyncIoCtl* request, int& event,
                                                 int& value1, int& value2)
{
    OrbHal* hal = nullptr;
    NURVO_RESULT result = RequestHal(request, hal);
    if (NurvoFailed(result))
        return result;
    result = hal->EventsGetWaitGetResult(request, event, value1, value2);
    // Other events pass through unchanged, as their values are not known here to be ports.
    if (NurvoFailed(result) || event != EventIoDir)
        return result;
    // The instance's port, counted from 1, becomes the card's.
    const int port = PublicPort(request->m_InstanceIdx, value1 - 1);
    // With public port 4 stored as {1, 0}, a value of 1 from instance 1 becomes 5. A port without
    // a public number keeps the value the instance gave.
    if (port >= 0)
        value1 = port + 1;
    return result;
}

NURVO_RESULT OrbMultiHal::GenRefPropsGet(KyGenRefProps& props)
{
    OrbHal* hal = nullptr;
    const NURVO_RESULT routing = OwnPortHal(hal);
    if (NurvoFailed(routing))
        return routing;
    // Indexing with the own port is valid because OwnPortHal has already found its owner.
    const int halIndex =
        m_OwnPort == -1 ? 0 : m_PortToHal[static_cast<size_t>(m_OwnPort)].m_HalIndex;
    const NURVO_RESULT result = hal->GenRefPropsGet(props);
    // Ports count from 0 here, so no adjustment by one is made as for I/O configurations and
    // events.
    if (!NurvoFailed(result))
        props.m_Port = PublicPort(halIndex, props.m_Port);
    return result;
}

NURVO_RESULT OrbMultiHal::GenRefPropsNotify(const KyGenRefProps& props)
{
    KyGenRefProps copy = props;
    // Port -1 is passed on as it is, while any other must have an instance that is present.
    if (copy.m_Port != -1)
    {
        if (Owner(copy.m_Port) == nullptr)
            return NURVO_E_NO_SUCH_PORT;
        copy.m_Port = m_PortToHal[static_cast<size_t>(copy.m_Port)].m_DvcPort;
    }
    return OnOwnPort([&](OrbHal& hal) { return hal.GenRefPropsNotify(copy); });
}

NURVO_RESULT OrbMultiHal::HdMatrixAttachToRow(int row)
{
    // Rows count the matrix-capable ports of the instance.
    OrbHal* hal = Owner(m_OwnPort);
    if (hal == nullptr)
        return NURVO_E_NO_SUCH_PORT;
    const int rows = hal->NumMatrixPorts();
    // With 4 matrix ports, row 6 becomes row 2 of the instance. A count of 0 would make the
    // remainder undefined, so the row is then passed on unchanged.
    return hal->HdMatrixAttachToRow(rows > 0 ? row % rows : row);
}
