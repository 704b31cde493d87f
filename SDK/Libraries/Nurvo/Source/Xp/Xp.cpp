// The factory of the operating-system layer, the shared request base and the
// driver-status mapping.
#include "Xp/Xp.h"

//-----------------------------------------------------------------------------
// Driver families

const _XpDriverIf _XpDriverIf::Orb = {"/dev/Orb", 50};
// Both members come from constant expressions, so these records are filled before dynamic
// initialisation runs, and static objects of other files can pass them to NewDriver. The 50 is a
// count, not a highest index: the instances are 0 to 49.
const _XpDriverIf _XpDriverIf::OrbPlus = {"/dev/OrbPlus", 50};
const _XpDriverIf _XpDriverIf::Yul = {"/dev/usb/Valmor/Yul", 50};
const _XpDriverIf _XpDriverIf::KyPcie = {"/dev/KyPcie", 50};

//-----------------------------------------------------------------------------
// Factory

Xp::Xp()
    : m_pLog(NewLog())
    , m_pNetwork(NewNetwork())
{
}

// For the object behind Instance this runs during static destruction. Statics whose constructors
// called Instance finish construction after it and are therefore destroyed before it, so their
// destructors can still use the factory.
Xp::~Xp()
{
    // The back-ends go in reverse order of their creation, so the log still exists while the
    // network back-end is destroyed. Either pointer may be null, which delete accepts.
    delete m_pNetwork;
    delete m_pLog;
}

// The language makes the initialisation of the local static thread-safe: threads that race on the
// first call wait until one of them has finished the constructor.
Xp* Xp::Instance()
{
    // Made on first use, so that static objects of other files that use the
    // factory while they are built always find it built.
    static Xp instance;
    // The pointer refers to static storage, so callers must not delete it.
    return &instance;
}

// Bound during static initialisation: the factory exists before main.
Xp& TheXpInstance = *Xp::Instance();

// No level is filtered here: level and threshold both go to the back-end along with the
// unformatted text and its arguments.
void Xp::DbgLog(LogLevel level, LogLevel threshold, const char* file, unsigned line,
                const char* format, ...)
{
    if (m_pLog == nullptr)
        return;
    va_list args;
    va_start(args, format);
    // The back-end consumes args, so the list must not be read again after this call; only va_end
    // may follow.
    m_pLog->DbgLog(level, threshold, file, line, format, args);
    va_end(args);
}

// A missing log back-end is reported as out of memory, whereas DbgLog and EventLog, which return
// nothing, drop their message silently.
NURVO_RESULT Xp::DbgPrint(const char* text)
{
    return m_pLog != nullptr ? m_pLog->DbgPrint(text) : NURVO_E_OUT_OF_MEM;
}

NURVO_RESULT Xp::EventLogOpen(const char* name, IXpEventLogStore* store)
{
    return m_pLog != nullptr ? m_pLog->EventLogOpen(name, store) : NURVO_E_OUT_OF_MEM;
}

// A va_list carries no length of its own, so count travels beside it to the back-end.
void Xp::EventLog(int id, int count, ...)
{
    if (m_pLog == nullptr)
        return;
    va_list args;
    va_start(args, count);
    m_pLog->EventLog(id, count, args);
    va_end(args);
}

NURVO_RESULT Xp::EventLogClose()
{
    return m_pLog != nullptr ? m_pLog->EventLogClose() : NURVO_E_OUT_OF_MEM;
}

// Like the other network calls that return a result code, this one fails before touching its
// output arguments when there is no back-end, so callers must check the result before reading
// them.
NURVO_RESULT Xp::GetBestRoute(unsigned ifIndex, bool ipv6, const unsigned char* srcAddr,
                              const unsigned char* srcMask, const unsigned char* dstAddr,
                              unsigned char* gateway)
{
    if (m_pNetwork == nullptr)
        return NURVO_E_OUT_OF_MEM;
    return m_pNetwork->GetBestRoute(ifIndex, ipv6, srcAddr, srcMask, dstAddr, gateway);
}

NURVO_RESULT Xp::GetIpAddress(const unsigned char* mac, int vlanId, KyAddressType type,
                              unsigned char* ip, unsigned char* mask, unsigned char* gateway,
                              unsigned* ifIndex)
{
    if (m_pNetwork == nullptr)
        return NURVO_E_OUT_OF_MEM;
    return m_pNetwork->GetIpAddress(mac, vlanId, type, ip, mask, gateway, ifIndex);
}

NURVO_RESULT Xp::GetDstMacAddress(const unsigned char* srcAddr, const unsigned char* dstAddr,
                                  bool ipv6, unsigned ifIndex, unsigned char* mac)
{
    if (m_pNetwork == nullptr)
        return NURVO_E_OUT_OF_MEM;
    return m_pNetwork->GetDstMacAddress(srcAddr, dstAddr, ipv6, ifIndex, mac);
}

NURVO_RESULT Xp::GetInterfaces(int max, int& count, _IpItfInfo* list)
{
    if (m_pNetwork == nullptr)
        return NURVO_E_OUT_OF_MEM;
    return m_pNetwork->GetInterfaces(max, count, list);
}

NURVO_RESULT Xp::GetAdminStatus(const unsigned char* mac, int vlanId, IXpSocket* socket,
                                bool& up, unsigned* ifIndex)
{
    if (m_pNetwork == nullptr)
        return NURVO_E_OUT_OF_MEM;
    return m_pNetwork->GetAdminStatus(mac, vlanId, socket, up, ifIndex);
}

NURVO_RESULT Xp::GetLinkStatus(const unsigned char* mac, int vlanId, IXpSocket* socket,
                               bool& up)
{
    if (m_pNetwork == nullptr)
        return NURVO_E_OUT_OF_MEM;
    return m_pNetwork->GetLinkStatus(mac, vlanId, socket, up);
}

// False covers two cases that the caller cannot tell apart: the back-end says no, or there is no
// back-end.
bool Xp::IpV6Supported()
{
    return m_pNetwork != nullptr && m_pNetwork->IpV6Supported();
}

NURVO_RESULT Xp::IsOwnIpAddressValid(bool ipv6, const unsigned char* mac, int vlanId,
                                     const unsigned char* ip)
{
    if (m_pNetwork == nullptr)
        return NURVO_E_OUT_OF_MEM;
    return m_pNetwork->IsOwnIpAddressValid(ipv6, mac, vlanId, ip);
}

bool Xp::SSMSupported(bool ipv6)
{
    return m_pNetwork != nullptr && m_pNetwork->SSMSupported(ipv6);
}

NURVO_RESULT Xp::GetOrbNwApDriverVersion(int& major, int& minor, int& bugFix, int& build)
{
    if (m_pNetwork == nullptr)
        return NURVO_E_OUT_OF_MEM;
    return m_pNetwork->GetOrbNwApDriverVersion(major, minor, bugFix, build);
}

//-----------------------------------------------------------------------------
// Asynchronous request buffers

namespace {

// Shared by both getters so that they treat an empty buffer alike.
unsigned char* BufferOf(std::vector<unsigned char>& buffer, unsigned& size)
{
    size = static_cast<unsigned>(buffer.size());
    // data() of an empty vector may be non-null, so null is returned explicitly.
    return buffer.empty() ? nullptr : buffer.data();
}

} // namespace

unsigned char* IXpAsyncIoCtl::GetInputBuf(unsigned& size)
{
    return BufferOf(m_InBuf, size);
}

unsigned char* IXpAsyncIoCtl::GetOutputBuf(unsigned& size)
{
    return BufferOf(m_OutBuf, size);
}

// Existing bytes up to the new length are kept: going from 4 to 8 keeps the first 4 and zeroes the
// last 4. Growing can move the storage, so set the size first and call GetInputBuf afterwards; an
// address fetched earlier may no longer be valid.
void IXpAsyncIoCtl::SetInputSize(unsigned size)
{
    m_InBuf.resize(size, 0);
}

// The same rules hold as for SetInputSize. Setting an unchanged length clears nothing, so a reused
// request still holds its previous output bytes.
void IXpAsyncIoCtl::SetOutputSize(unsigned size)
{
    m_OutBuf.resize(size, 0);
}

//-----------------------------------------------------------------------------
// Scope guard

CritSecAutoLock::CritSecAutoLock(IXpCritSec* critSec)
    : m_pCritSec(critSec)
    , m_Locked(false)
{
    // A null lock is accepted and leaves a guard that does nothing.
    if (m_pCritSec != nullptr)
    {
        m_pCritSec->Lock();
        // The flag is set only on this path, so m_Locked being true implies a non-null m_pCritSec;
        // Unlock relies on that and tests the flag alone.
        m_Locked = true;
    }
}

// After an early Unlock this does nothing. The guard does not own the lock, which must therefore
// outlive it.
CritSecAutoLock::~CritSecAutoLock()
{
    Unlock();
}

void CritSecAutoLock::Unlock()
{
    // Only a lock that this guard holds is released: a second Unlock must not
    // release a level that belongs to an outer owner of the recursive lock.
    if (m_Locked)
    {
        m_pCritSec->Unlock();
        m_Locked = false;
    }
}

//-----------------------------------------------------------------------------
// Driver status to result code

NURVO_RESULT KyResultToNurvoResult(unsigned driverStatus)
{
    // Indexed by driverStatus - 0x10002.
    static const NURVO_RESULT kTable[] = {
        NURVO_E_OUT_OF_MEM,         // 0x10002
        NURVO_E_TOO_LONG,
        NURVO_E_INVALID_ARG,
        NURVO_E_NOT_SUPPORTED,
        NURVO_E_NOT_FOUND,
        NURVO_E_TIMEOUT,
        NURVO_E_NOT_INITIALIZED,
        NURVO_E_CONFIG,
        NURVO_E_IN_USE,             // 0x1000A
        NURVO_E_OUT_OF_RESOURCES,
        NURVO_E_EVENT_POWER,
        NURVO_E_DEV_DRIVER,
        NURVO_E_DEV_DRIVER,
        NURVO_E_BUSY,               // 0x1000F
        NURVO_E_NOT_SUPPORTED,
        NURVO_E_NOT_STARTED,
        NURVO_E_OUT_OF_RESOURCES,
        NURVO_E_DRIVER_INCOMP,
        NURVO_E_BUF_TOO_SMALL,      // 0x10014
        NURVO_E_BUF_TOO_LARGE,
        NURVO_E_DEV_DRIVER,
        NURVO_E_NO_POWER,
        NURVO_E_EXCL_ACCESS_REQD,
        NURVO_E_LOCKED,             // 0x10019
        NURVO_E_NOT_IMPLEMENTED,
        NURVO_E_NOT_IMPLEMENTED,
        NURVO_E_INVALID_MODE,
        NURVO_E_DEV_DRIVER,
        NURVO_E_INVALID_MODE,       // 0x1001E
        NURVO_E_NOT_FOUND,          // 0x1001F
    };
    const unsigned first = 0x10002;
    const unsigned count = sizeof(kTable) / sizeof(kTable[0]);
    // The table covers 0x10002 to 0x1001F, 30 entries. 0x10014 gives index 18,
    // NURVO_E_BUF_TOO_SMALL; 0x10001 fails the first test, and 0x10020 gives 30 and fails the
    // second. Everything outside, zero included, becomes NURVO_E_DEV_DRIVER, so a caller must
    // recognise success before calling this. New entries go at the end, since each position
    // encodes a status.
    if (driverStatus < first || driverStatus - first >= count)
        return NURVO_E_DEV_DRIVER;
    return kTable[driverStatus - first];
}
