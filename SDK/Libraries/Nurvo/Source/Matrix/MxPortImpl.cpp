/*
 * Keeps the set of physical ports behind one matrix port and decides whether they can carry its
 * video standard. Every entry with a device holds one reference on it, so copying, assigning,
 * adding and clearing all have to keep the counts in step. A single 4K port first goes through
 * Expand, which returns a new set with the further ports or sub-ports; Validate then checks port
 * counts, capabilities and pixel offsets of the set as it stands. The remaining methods look up
 * ports or compare sets and change nothing in them.
 */
#include "Matrix/MxPortImpl.h"

#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Matrix/SdiFrameProps.h"
#include "Util/MxVidStdPropsSdi.h"

namespace {

constexpr int CAP_INTINPUT = 53;
constexpr int CAP_INTOUTPUT = 54;
constexpr int CAP_QUADLINK = 71;
constexpr int CAP_12GSDI = 83;
constexpr int CAP_6GSDI = 85;

bool Has(const KyCaps& caps, int index)
{
    return (caps & KyCaps(index)) != 0;
}

// Ports are numbered from 1 here and from 0 in the device call, hence the subtraction. An entry
// without a device or with a port below 1 gets a default capability set instead of a call.
KyCaps CapsOf(const PhysPort& p)
{
    return p.m_pDevice != nullptr && p.m_Port >= 1 ? p.m_pDevice->PortCaps(p.m_Port - 1) : KyCaps();
}

} // namespace

// The copied list holds the same device pointers, so each needs a reference of its own; both
// destructors will release them.
MxPortImpl::MxPortImpl(const MxPortImpl& other)
    : m_PhysPorts(other.m_PhysPorts), m_VidStd(other.m_VidStd), m_LinkStd(other.m_LinkStd),
      m_AttachFlag(other.m_AttachFlag)
{
    for (PhysPort& p : m_PhysPorts)
        if (p.m_pDevice != nullptr)
            p.m_pDevice->AddRef();
}

MxPortImpl& MxPortImpl::operator=(const MxPortImpl& other)
{
    // On self-assignment ReleasePorts would empty the very list that is copied next.
    if (this == &other)
        return *this;
    // References on the new devices first: a device may be in both sets.
    for (const PhysPort& p : other.m_PhysPorts)
        if (p.m_pDevice != nullptr)
            p.m_pDevice->AddRef();
    ReleasePorts();
    m_PhysPorts = other.m_PhysPorts;
    m_VidStd = other.m_VidStd;
    m_LinkStd = other.m_LinkStd;
    return *this;
}

MxPortImpl::~MxPortImpl()
{
    ReleasePorts();
}

void MxPortImpl::ReleasePorts()
{
    for (PhysPort& p : m_PhysPorts)
        if (p.m_pDevice != nullptr)
            p.m_pDevice->Release();
    // The pointers are no longer backed by a reference, so the entries must go with them; a
    // repeated call then finds nothing to release.
    m_PhysPorts.clear();
}

void MxPortImpl::Reset()
{
    ReleasePorts();
    m_VidStd = KyVideoStandard();
    m_LinkStd = -1;
}

void MxPortImpl::AddPort(IDevice* device, int port, bool isSubPort, int param, int pixelOffset)
{
    // An entry without a device is accepted and stored; Validate refuses it when it comes first.
    if (device != nullptr)
        device->AddRef();
    m_PhysPorts.push_back(PhysPort{device, port, isSubPort, param, pixelOffset});
}

// Anything but one port with a known 2160-line standard comes back as a plain copy, so a set that
// was already expanded is not expanded again.
MxPortImpl* MxPortImpl::Expand() const
{
    MxPortImpl* result = new MxPortImpl(*this);
    if (m_PhysPorts.size() != 1 || m_VidStd.m_VidStd == -1)
        return result;
    const KyMxVideoProps props(m_VidStd, KY_PXFMT_UYVY422_10B);
    if (!props.IsValid() || props.m_NumLines != 2160)
        return result;
    const PhysPort& first = m_PhysPorts[0];
    const KyCaps caps = CapsOf(first);
    int linkStd = m_LinkStd;
    if (linkStd == -1)
    {
        // Slow means at most 30 frames per second, compared without division: 30000/1001 gives
        // 30000 <= 30030 and is slow, 50/1 gives 50 <= 30 and is not. The product is taken in 64
        // bits, and a zero denominator counts as slow.
        const bool slow = props.m_Fps.m_Den == 0
                          || static_cast<long long>(props.m_Fps.m_Num) <= 30LL * props.m_Fps.m_Den;
        if (slow && Has(caps, CAP_6GSDI))
            linkStd = NURVO_VIDLNK_4K_SMPTE2081;
        else if (!slow && Has(caps, CAP_12GSDI))
            linkStd = NURVO_VIDLNK_4K_SMPTE2082;
        else if (Has(caps, CAP_QUADLINK))
            linkStd = NURVO_VIDLNK_4K_SMPTE425;
        // The chosen link standard is stored in the copy only. It stays -1 when the port has none
        // of the matching capabilities.
        result->m_LinkStd = linkStd;
    }
    if (linkStd == NURVO_VIDLNK_4K_SMPTE425 || linkStd == NURVO_VIDLNK_4K_SMPTE425B)
    {
        // Quad link uses the next three connectors: port 1 brings in 2, 3 and 4. The reference to
        // the first entry points into this set, not the copy, so growing the copy's list cannot
        // invalidate it.
        if (Has(caps, CAP_QUADLINK))
            for (int i = 1; i <= 3; i++)
                result->AddPort(first.m_pDevice, first.m_Port + i, false, first.m_Param - 1, first.m_PixelOffset);
    }
    else if (first.m_pDevice != nullptr && first.m_Port >= 1 && first.m_Port <= first.m_pDevice->NumPorts()
             && first.m_pDevice->HasSubPorts(first.m_Port - 1))
    {
        for (int sub : first.m_pDevice->GetSubPorts(first.m_Port - 1))
            result->AddPort(first.m_pDevice, sub, true, first.m_Param - 1, first.m_PixelOffset);
    }
    return result;
}

// The checks run from cheap to detailed: a device on the first port, the rule for the standard and
// link, the number of ports, each port's capabilities, and last the pixel offsets.
NURVO_RESULT MxPortImpl::Validate(bool input) const
{
    if (m_PhysPorts.empty() || m_PhysPorts[0].m_pDevice == nullptr)
        return NURVO_E_NOT_ATTACHED;
    const bool bb = m_PhysPorts[0].m_pDevice->IsBb20();
    KyCaps required(DeviceCodes::CAP_MATRIX2);
    const int code = m_VidStd.m_VidStd;
    const int L = m_LinkStd;
    enum Rule { Plain, Single, Quad } rule = Plain;
    int ports = 1, subPorts = 0;
    // One cable carries the whole 4K picture. The port then needs its three sub-ports as well,
    // which Expand adds, except on a device where IsBb20 holds: there the port stands alone.
    auto single = [&](int cap) {
        required = required | KyCaps(cap);
        if (bb)
            rule = Plain;
        else
        {
            rule = Single;
            subPorts = 3;
        }
    };
    if ((code >= 56 && code <= 61) || (code >= 67 && code <= 89))
        required = required | KyCaps(code + 52);
    else if (code >= 50 && code <= 55 && L == 3)
        single(code + 52);
    else if (code >= 50 && code <= 55)
    {
        // Each of the four ports needs only the capability of a smaller standard: code 50 asks for
        // 50 + 58 = 108, the same index that code 56 asks for on its own (56 + 52).
        required = required | KyCaps(code + 58);
        rule = Quad;
        ports = 4;
    }
    else if (code >= 62 && code <= 66 && L == 2)
        single(code + 52);
    else if (code >= 62 && code <= 66)
    {
        // The same scheme with another distance: code 62 asks each port for 122, as code 70 does
        // alone.
        required = required | KyCaps(code + 60);
        rule = Quad;
        ports = 4;
    }
    else if (code == -1 && L == 2)
        single(CAP_6GSDI);
    else if (code == -1 && L == 3)
        single(CAP_12GSDI);
    else if (code != -1)
        return NURVO_E_INVALID_VIDSTD;

    // A standard on a single plain link takes no link standard, except on a device where IsBb20
    // holds.
    if (rule == Plain && L != -1 && !bb)
        return NURVO_E_INVALID_LINKSTD;
    if (rule == Quad && L != 0 && L != 1)
        return NURVO_E_INVALID_LINKSTD;

    int numPorts = 0, numSub = 0;
    for (const PhysPort& p : m_PhysPorts)
        (p.m_IsSubPort ? numSub : numPorts)++;
    // The main ports must match exactly, while extra sub-ports are tolerated. A 4K set that was
    // not expanded fails here, with one port where four are needed.
    if (numPorts != ports || numSub < subPorts)
        return NURVO_E_INVALID_VIDSTD;

    for (const PhysPort& p : m_PhysPorts)
    {
        const KyCaps caps = CapsOf(p);
        // Every required capability must be present on every port, sub-ports included; a partial
        // match is not enough.
        if ((caps & required) != required)
            return NURVO_E_NOT_SUPPORTED;
        const bool dir = input ? (Has(caps, DeviceCodes::CAP_INPUT) || Has(caps, CAP_INTINPUT))
                               : (Has(caps, DeviceCodes::CAP_OUTPUT) || Has(caps, CAP_INTOUTPUT));
        if (!dir)
            return NURVO_E_NOT_SUPPORTED;
    }
    // Without a standard there is no line length to measure the offsets against.
    if (code == -1)
        return NURVO_OK;
    // A link standard on a standard that is not 4K (block-based ports take
    // one) does not change the line.
    SdiVideoProps video;
    if (!video.Init(m_VidStd, MxVidStdPropsSdi::Is4k(m_VidStd) ? m_LinkStd : -1))
        return NURVO_E_INVALID_VIDSTD;
    const SdiFrameProps& f = video.m_FrameProps;
    // Two symbols make one pixel in 4:2:2, so half the symbols of the full line, blanking
    // included, is the largest shift allowed either way.
    const int lineLength = (f.m_NumSymbolsActive + f.m_NumSymbolsHanc + f.m_NumSymbolsSav + f.m_NumSymbolsEav) / 2;
    for (const PhysPort& p : m_PhysPorts)
        if (p.m_PixelOffset > lineLength || p.m_PixelOffset < -lineLength)
            return NURVO_E_CONFIG;
    return NURVO_OK;
}

// The order of the ports counts, but the standards are not compared. Two device objects with the
// same serial number are taken as the same device.
bool MxPortImpl::SamePorts(const MxPortImpl& other) const
{
    if (m_PhysPorts.size() != other.m_PhysPorts.size())
        return false;
    for (size_t i = 0; i < m_PhysPorts.size(); i++)
    {
        const PhysPort& a = m_PhysPorts[i];
        const PhysPort& b = other.m_PhysPorts[i];
        if (a.m_Port != b.m_Port)
            return false;
        if (a.m_pDevice != b.m_pDevice
            && (a.m_pDevice == nullptr || b.m_pDevice == nullptr || a.m_pDevice->Serial() != b.m_pDevice->Serial()))
            return false;
    }
    return true;
}

// The first port with the quad-link capability leads, or else the first of the set. An empty set
// gives port -1 and a static blank entry; otherwise the reference points into the list and lasts
// only until the list changes.
const PhysPort& MxPortImpl::MasterPort(int& port) const
{
    static const PhysPort None;
    port = -1;
    if (m_PhysPorts.empty())
        return None;
    for (const PhysPort& p : m_PhysPorts)
        if (Has(CapsOf(p), CAP_QUADLINK))
        {
            port = p.m_Port;
            return p;
        }
    port = m_PhysPorts[0].m_Port;
    return m_PhysPorts[0];
}

bool MxPortImpl::IsMaster(int port) const
{
    // An empty set reports master -1, which would otherwise match a caller asking for port -1.
    if (port <= 0)
        return false;
    int master = -1;
    MasterPort(master);
    return master == port;
}

// Only the number is compared, so the first entry with it wins even when several devices are in
// the set.
int MxPortImpl::GetPixelOffset(int port) const
{
    for (const PhysPort& p : m_PhysPorts)
        if (p.m_Port == port)
            return p.m_PixelOffset;
    return 0;
}

NURVO_RESULT MxPortImpl::DeduceVidStdFromIoConfig(KyVideoStandard& vidStd) const
{
    // Cleared first, so that the early error returns leave no old standard with the caller.
    vidStd = KyVideoStandard();
    if (m_PhysPorts.size() > 1)
        return NURVO_E_NOT_SUPPORTED;
    if (m_PhysPorts.empty() || m_PhysPorts[0].m_pDevice == nullptr)
        return NURVO_E_NOT_ATTACHED;
    int value = -1, subValue = -1;
    const NURVO_RESULT r =
        m_PhysPorts[0].m_pDevice->GetIoConfig(m_PhysPorts[0].m_Port - 1, DeviceCodes::GROUP_IOSTD, value, subValue);
    // Results below 4096 do not stop the lookup; codes from 4096 up are handed back as failures.
    if (r >= 4096)
        return r;
    return NurvoIoStd2VidStd(value, subValue, vidStd);
}
