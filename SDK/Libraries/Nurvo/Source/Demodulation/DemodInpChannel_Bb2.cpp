/*
 * Implements the shared part of the demodulator input channels: it selects the variant for a port,
 * controls the demodulator through a per-port service client and runs the common steps of the data
 * path. InitInpChannel has to succeed before the gated methods work; it binds the device, connects
 * the client, caches the tuning limits and then lets the variant set itself up. Control calls pass
 * a gate and go to m_pClient, while data calls pass a gate and end in a _Specific method of the
 * variant. A result of 4096 or more is an error, a lower one counts as success. m_DemodPars holds
 * the last accepted parameters, without which receiving cannot start. m_pChannelLock covers the
 * callback slots and the open-stream list, m_ReaderLock the reading side of the host FIFO.
 */
#include "Demodulation/DemodInpChannel_Bb2.h"

#include "Channels/ChannelFactory.h"
#include "Demodulation/DemodInpChannelCid_Bb2.h"
#include "Demodulation/DemodInpChannelIq_Bb2.h"
#include "Demodulation/DemodInpChannelL3_Bb2.h"
#include "Demodulation/DemodInpChannelPs_Bb2.h"
#include "Demodulation/DemodInpChannelTrp_Bb2.h"
#include "Demodulation/DemodSvcClient.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalFifo.h"
#include "Util/KyCircBuf.h"
#include "Xp/Xp.h"
#include "Xp/XpUtil.h"

#include <algorithm>

namespace {

// Capability indices of demodulator ports.
constexpr int CapVirtual = 82;
constexpr int CapL3Mode = 67;
constexpr int CapTrpMode = 79;
constexpr int CapRxAtsc = 189;
constexpr int CapRxAtsc3 = 190;
constexpr int CapRxCid = 192;
constexpr int CapRxDab = 194;
constexpr int CapRxDvbC2 = 196;
constexpr int CapRxDvbS = 197;
constexpr int CapRxDvbS2 = 198;
constexpr int CapRxDvbT = 200;
constexpr int CapRxDvbT2 = 201;
constexpr int CapRxIq = 203;
constexpr int CapRxIsdbt = 205;
constexpr int CapRxQamA = 208;
constexpr int CapRxQamB = 209;
constexpr int CapRxQamC = 210;

// GetStatus asks for this single statistic and reads its value as a bool.
constexpr int LockStatistic = 512;
// IsModTypeSupported accepts this type without looking at a capability.
constexpr int SecondIqModType = 78126315;
// Largest piece that Read waits for and copies at once when the FIFO does not yet hold the whole
// request. It is a multiple of 4, so the buffer keeps its 4-byte alignment from piece to piece.
constexpr int ReadChunk = 1048576;
constexpr int ReadPollMs = 5;
// Timeout of the worker's wait on the stop event, and thus the pause between two passes.
constexpr unsigned WorkerPeriodMs = 10;
// GetPars, SetPars and GetSupportedPars know no parameter of these ports.
constexpr NURVO_RESULT NoParameters = NURVO_E_NOT_SUPPORTED;

bool Holds(const std::vector<_KyPortDataType>& types, int value)
{
    return std::any_of(types.begin(), types.end(), [value](const _KyPortDataType& t) { return t.m_Type == value; });
}

// Ports count from 0, so a device with 4 ports accepts 0 to 3. The null test has to stay first
// because the last test calls the device.
bool ValidPort(IDevice* device, int port)
{
    return device != nullptr && port >= 0 && port < device->NumPorts();
}

// Asks whether exclusive access could be had, through a temporary KyAf that is gone on return. A
// failed Init is reported in place of the probe's result.
NURVO_RESULT ProbeAf(IDevice* device, int port, KyAfType type)
{
    KyAf af;
    const NURVO_RESULT result = af.Init(type, std::string(), device->GetProxyCore(), port);
    if (result >= 4096)
        return result;
    return af.ExclAccess(KY_EXCL_ACCESS_PROBE);
}

bool PlpInRange(int id)
{
    return id >= 0 && id <= 255;
}

// The PLP ids of a DVB-T2 or DVB-C2 selection: the common PLP 0 to 255, -1
// or -2, the data PLP 0 to 255 or -2.
bool PlpIdsInRange(int commonPlpId, int plpId)
{
    // The ids -1 and -2 are not interchangeable: common -1 with data PLP 5 passes, common 5 with
    // data PLP -1 does not.
    return (PlpInRange(commonPlpId) || commonPlpId == -1 || commonPlpId == -2) && (PlpInRange(plpId) || plpId == -2);
}

// SelectPlps reaches this overload or the DVB-C2 one through the type of its parameters, so a
// further PLP-based standard needs its own overload.
NURVO_RESULT CheckSelectionIds(const KyDvbT2StreamSelPars& pars)
{
    return PlpIdsInRange(pars.m_CommonPlpId, pars.m_PlpId) ? NURVO_OK : NURVO_E_PLP_ID;
}

// DVB-C2 also names a data slice: 0 to 255 or -2.
NURVO_RESULT CheckSelectionIds(const KyDvbC2StreamSelPars& pars)
{
    if (!PlpIdsInRange(pars.m_CommonPlpId, pars.m_PlpId))
        return NURVO_E_PLP_ID;
    // The PLP ids are tested first, so a selection with both a bad PLP id and a bad slice id
    // reports NURVO_E_PLP_ID.
    return PlpInRange(pars.m_DSliceId) || pars.m_DSliceId == -2 ? NURVO_OK : NURVO_E_DSLICE_ID;
}

// A PLP-based selection through the service once the gate passed and the ids
// are in range.
template <class Pars>
NURVO_RESULT SelectPlps(NURVO_RESULT gate, DemodSvcClient* client, Pars& pars)
{
    // The client may be touched only after the gate has passed, since Cleanup leaves the pointer
    // null.
    if (gate >= 4096)
        return gate;
    const NURVO_RESULT result = CheckSelectionIds(pars);
    return result >= 4096 ? result : client->StreamSelSet(pars);
}

// The id a stream-selection entry answers to; false for types without one.
bool StreamIdOf(const KyStreamSelPars& stream, int& id)
{
    switch (stream.m_StreamType)
    {
    case STREAM_ATSC:
    case STREAM_DVBS:
    case STREAM_DVBT:
    // These types have no id of their own in the entry, so they answer to 0. CallbackHelper
    // therefore finds them with stream id 0 or with its wildcard -1.
    case STREAM_QAM: id = 0; return true;
    case STREAM_ATSC3_ALP: id = stream.m_Atsc3.m_PlpId; return true;
    case STREAM_DVBT2: id = stream.m_DvbT2.m_PlpId; return true;
    case STREAM_DVBC2: id = stream.m_DvbC2.m_PlpId; return true;
    default: return false;
    }
}

} // namespace

// A lock that cannot be initialised is deleted again, so a null m_pChannelLock is the one sign of
// failure. The constructor cannot return an error; InitInpChannel and the methods that need the
// lock report NURVO_E_OUT_OF_MEM instead.
DemodInpChannel_Bb2::DemodInpChannel_Bb2(int port) : InpChannel(port), m_pChannelLock(Xp::Instance()->NewCritSec())
{
    if (m_pChannelLock != nullptr && m_pChannelLock->Init() >= 4096)
    {
        delete m_pChannelLock;
        m_pChannelLock = nullptr;
    }
    // IsModTypeSupported knows no type -1, so SetRxControl(1) is refused until SetDemodControl or
    // Tune has stored real parameters.
    m_DemodPars.SetModType(-1);
}

// The variant part of the object is already destroyed here, so a Cleanup call from this destructor
// could not reach the variant's Cleanup_Specific. A new variant has to call Cleanup in its own
// destructor.
DemodInpChannel_Bb2::~DemodInpChannel_Bb2()
{
    // The variants' destructors have run Cleanup; a failed initialisation
    // leaves nothing behind either.
    delete m_pClient;
    if (m_pChannelLock != nullptr)
    {
        // Only a lock whose Init succeeded gets here, because the constructor deletes one that
        // failed.
        m_pChannelLock->Close();
        delete m_pChannelLock;
    }
}

// Derives a single entry from the port's capabilities. The first match wins, so a port with both
// CapRxIq and CapTrpMode becomes an IQ port. An invalid port gives an empty list; a valid port
// without these capabilities gives one entry with its default type.
std::vector<_KyPortDataType> DemodInpChannel_Bb2::DeducePortDataTypes(IDevice* device, int port)
{
    std::vector<_KyPortDataType> types;
    if (!ValidPort(device, port))
        return types;
    const KyCaps caps = device->PortCaps(port);
    _KyPortDataType type;
    if (HasCap(caps, CapL3Mode))
        type.m_Type = KY_PORT_DATATYPE_L3;
    else if (HasCap(caps, CapRxIq))
        type.m_Type = KY_PORT_DATATYPE_IQ;
    else if (HasCap(caps, CapTrpMode))
        type.m_Type = KY_PORT_DATATYPE_TRP;
    types.push_back(type);
    return types;
}

// The device's own list takes precedence; capabilities are consulted only if it is empty or its
// first entry is KY_PORT_DATATYPE_NONE. The device must not be null, which Make and ProbeAccess
// ensure through ValidPort.
std::vector<_KyPortDataType> DemodInpChannel_Bb2::PortDataTypes(IDevice* device, int port)
{
    std::vector<_KyPortDataType> types = device->GetPortDataTypes(port);
    if (types.empty() || types[0].m_Type == KY_PORT_DATATYPE_NONE)
        types = DeducePortDataTypes(device, port);
    return types;
}

// Creates the variant for the port's data type, or returns null for an invalid port or a type
// without a variant. The caller owns the object and still has to call InitInpChannel on it. A port
// listing both IQ and L3 gets the L3 variant, wherever L3 stands in the list.
DemodInpChannel_Bb2* DemodInpChannel_Bb2::Make(IDevice* device, int port)
{
    if (!ValidPort(device, port))
        return nullptr;
    const std::vector<_KyPortDataType> types = PortDataTypes(device, port);
    // The order of the tests decides, not the order of the list.
    if (Holds(types, KY_PORT_DATATYPE_L3))
        return new DemodInpChannelL3_Bb2(port);
    if (Holds(types, KY_PORT_DATATYPE_IQ))
    {
        // The CID capability matters only on a port that already counts as IQ; by itself it
        // selects nothing.
        if (HasCap(device->PortCaps(port), CapRxCid))
            return new DemodInpChannelCid_Bb2(port);
        return new DemodInpChannelIq_Bb2(port);
    }
    if (Holds(types, KY_PORT_DATATYPE_TRP))
        return new DemodInpChannelTrp_Bb2(port);
    // DeducePortDataTypes assigns only L3, IQ or TRP, so this type has to come from the device's
    // own list.
    if (Holds(types, KY_PORT_DATATYPE_PS))
        return new DemodInpChannelPs_Bb2(port);
    return nullptr;
}

// Tests the data types in the same order as Make, so that the probe concerns the variant Make
// would create. A change to the order or the conditions in one has to be repeated in the other.
NURVO_RESULT DemodInpChannel_Bb2::ProbeAccess(IDevice* device, int port)
{
    if (!ValidPort(device, port))
        return NURVO_E_INVALID_ARG;
    const std::vector<_KyPortDataType> types = PortDataTypes(device, port);
    if (Holds(types, KY_PORT_DATATYPE_L3))
        return ProbeAf(device, port, KY_AF_DMA);
    if (Holds(types, KY_PORT_DATATYPE_IQ))
    {
        // Such a port needs two functions. The CID function is probed first, and the DMA function
        // decides the result only if that probe passed.
        if (HasCap(device->PortCaps(port), CapRxCid))
        {
            const NURVO_RESULT result = ProbeAf(device, port, KY_AF_CIDCHANNEL);
            if (result >= 4096)
                return result;
        }
        return ProbeAf(device, port, KY_AF_DMA);
    }
    if (Holds(types, KY_PORT_DATATYPE_TRP))
        return ProbeAf(device, port, KY_AF_TSTRPRX);
    if (Holds(types, KY_PORT_DATATYPE_PS))
        return ProbeAf(device, port, KY_AF_DEMODCHANNEL);
    // Make returns null in this case.
    return NURVO_E_NO_SUCH_INPUT;
}

// Uses no state of the channel, so it works before initialisation: a temporary client serves this
// one question. Unlike the member form below it passes the attribute number on without limiting it
// to 4 to 7.
NURVO_RESULT DemodInpChannel_Bb2::GetAttribute(IDevice* device, int port, int attribute, int& value)
{
    if (device == nullptr)
        return NURVO_E_INVALID_ARG;
    DemodSvcClient client;
    const NURVO_RESULT result = client.Init(device->Serial(), port, device->TypeNumber());
    if (result >= 4096)
        return result;
    return client.GetAttribute(attribute, value);
}

//-----------------------------------------------------------------------------
// Lifecycle

NURVO_RESULT DemodInpChannel_Bb2::InitInpChannel(IDevice* device, bool exclusive, bool callbackDelivery)
{
    // A second initialisation is refused until Cleanup has run, so the client and the variant's
    // resources are not set up twice.
    if (m_Initialized)
        return NURVO_E_INIT_ERROR;
    if (m_pChannelLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    m_CallbackDelivery = callbackDelivery;
    // Parameters from an earlier session must not let SetRxControl start receiving in this one.
    m_DemodPars.SetModType(-1);
    // The device binding stays from an earlier initialisation.
    NURVO_RESULT result = m_pDevice == nullptr ? InpChannel::InitInpChannel(device, exclusive) : NURVO_OK;
    if (result < 4096)
    {
        // From here each step runs only if the ones before it succeeded, and the first error falls
        // through to the common cleanup below.
        delete m_pClient;
        m_pClient = new DemodSvcClient;
        result = m_pClient->Init(device->Serial(), m_Port, m_TypeNumber);
        // The service runs apart from this library, so its version is fetched and checked before
        // other operations are requested from it.
        int version[4] = {};
        if (result < 4096)
            result = m_pClient->ServiceVersionInt(version[0], version[1], version[2], version[3]);
        if (result < 4096)
            result = m_pClient->CheckNurvoServiceVersion(version[0], version[1], version[2], version[3]);
    }
    if (result < 4096)
        result = InitAttributes();
    // The variant comes last, when the device is bound, the client is connected and the attributes
    // are loaded.
    if (result < 4096)
        result = InitInpChannel_Specific(device, exclusive);
    if (result >= 4096)
    {
        // This also runs when InitInpChannel_Specific failed halfway or was not reached, so a
        // variant's Cleanup_Specific has to cope with resources that were not created.
        Cleanup();
        return result;
    }
    // Set only after full success. Until then the gates answer NURVO_E_NOT_INITIALIZED, so
    // InitInpChannel_Specific cannot go through gated methods.
    m_Exclusive = exclusive;
    m_Initialized = true;
    return NURVO_OK;
}

// The variant is taken down first, while the client still exists. The base state is reset even if
// that fails, and the variant's result is returned. It needs no prior initialisation, and the
// device binding stays for a later InitInpChannel.
NURVO_RESULT DemodInpChannel_Bb2::Cleanup()
{
    const NURVO_RESULT result = Cleanup_Specific();
    delete m_pClient;
    m_pClient = nullptr;
    m_Initialized = false;
    m_Exclusive = false;
    return result;
}

// Caches attributes 4 to 7 so that CheckFrequency and GetAttribute need no service call. Clearing
// first keeps values of an earlier session from surviving a failure partway.
NURVO_RESULT DemodInpChannel_Bb2::InitAttributes()
{
    std::fill(std::begin(m_Attributes), std::end(m_Attributes), 0);
    for (int i = 0; i < 4; i++)
    {
        // Slot i holds attribute 4 + i: attribute 4 lands in slot 0, the upper frequency limit,
        // and attribute 5 in slot 1, the lower one.
        const NURVO_RESULT result = m_pClient->GetAttribute(4 + i, m_Attributes[i]);
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

bool DemodInpChannel_Bb2::IsVirtual() const
{
    return HasCap(m_Caps, CapVirtual);
}

// m_Initialized is set only with a connected client and cleared when Cleanup deletes it, so code
// behind a passed gate may use m_pClient without a null test.
NURVO_RESULT DemodInpChannel_Bb2::GateI() const
{
    return m_Initialized ? NURVO_OK : NURVO_E_NOT_INITIALIZED;
}

// Guards the data path, where the channel must have been opened for exclusive use.
NURVO_RESULT DemodInpChannel_Bb2::GateIX() const
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return m_Exclusive ? NURVO_OK : NURVO_E_EXCL_ACCESS_REQD;
}

// Differs from GateIXV in which error comes first. For a shared channel on a virtual port this one
// returns NURVO_E_NOT_SUPPORTED, while GateIXV returns NURVO_E_EXCL_ACCESS_REQD.
NURVO_RESULT DemodInpChannel_Bb2::GateIVX() const
{
    const NURVO_RESULT result = GateIV();
    return result < 4096 && !m_Exclusive ? NURVO_E_EXCL_ACCESS_REQD : result;
}

NURVO_RESULT DemodInpChannel_Bb2::GateIXV() const
{
    const NURVO_RESULT result = GateIX();
    return result < 4096 && IsVirtual() ? NURVO_E_NOT_SUPPORTED : result;
}

// Guards service operations that a virtual port lacks but that do not need exclusive access.
NURVO_RESULT DemodInpChannel_Bb2::GateIV() const
{
    if (!m_Initialized)
        return NURVO_E_NOT_INITIALIZED;
    return IsVirtual() ? NURVO_E_NOT_SUPPORTED : NURVO_OK;
}

//-----------------------------------------------------------------------------
// Parameters and tuning

bool DemodInpChannel_Bb2::IsModTypeSupported(KyDemodPars* pars) const
{
    if (pars == nullptr)
        return false;
    const int type = pars->m_ModType;
    int cap = -1;
    if (type == 0)
        cap = CapRxDvbS;
    else if ((type >= 3 && type <= 8) || type == 54)
    {
        // The type number alone does not settle the capability for QAM; the annex does. Annex 2
        // needs CapRxQamA, annex 3 CapRxQamB and annex 1 CapRxQamC. Without QAM parameters the
        // annex counts as 0 and the type is unsupported.
        const KyDemodParsQam* qam = pars->Qam();
        const int annex = qam != nullptr ? qam->m_Annex : 0;
        cap = annex == 1 ? CapRxQamC : annex == 2 ? CapRxQamA : annex == 3 ? CapRxQamB : -1;
    }
    else if (type == 9)
        cap = CapRxDvbT;
    else if (type == 10)
        cap = CapRxAtsc;
    else if (type == 11)
        cap = CapRxDvbT2;
    else if (type == 12)
        cap = CapRxIsdbt;
    else if (type == 15)
        cap = CapRxIq;
    else if ((type >= 32 && type <= 35) || type == 37 || (type >= 60 && type <= 67))
        cap = CapRxDvbS2;
    else if (type == 52)
        cap = CapRxDvbC2;
    else if (type == 53)
        cap = CapRxDab;
    else if (type == 69)
        cap = CapRxAtsc3;
    else if (type == SecondIqModType)
        return true;
    // An unknown type leaves cap at -1, which must not reach HasCap as an index.
    return cap >= 0 && HasCap(m_Caps, cap);
}

// Judges the values of the parameters, not whether the port can receive the type; that is the task
// of IsModTypeSupported. Null is rejected here, so callers that run this check first may
// dereference the pointer afterwards.
NURVO_RESULT DemodInpChannel_Bb2::CheckDemodPars(KyDemodPars* pars)
{
    NURVO_RESULT result = GateI();
    if (result >= 4096)
        return result;
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    // IQ parameters on these two models have limits of their own and return from this block
    // without reaching CheckValidity.
    if (pars->IsIq() && (m_TypeNumber == WIDE_BAND_IQ_MODEL || m_TypeNumber == NARROW_BAND_IQ_MODEL))
    {
        const KyDemodParsIq* iq = pars->Iq();
        if (iq == nullptr || iq->m_IqDataType != 1)
            return NURVO_E_INVALID_ARG;
        // Both ends are included. A bandwidth of 60000000 passes here but is too small for the
        // physical wide-band port below.
        if (m_TypeNumber == NARROW_BAND_IQ_MODEL)
            return iq->m_Bandwidth >= 8000000 && iq->m_Bandwidth <= 90000000 ? NURVO_OK
                                                                            : NURVO_E_INVALID_BANDWIDTH;
        // The virtual wide-band port is limited by sample rate instead of bandwidth, and only the
        // listed rates will do: 20000000 passes, 25000000 gives NURVO_E_INVALID_SAMPRATE.
        if (IsVirtual())
        {
            static const int Rates[] = {160000000, 80000000, 40000000, 20000000, 10000000, 5000000};
            return std::find(std::begin(Rates), std::end(Rates), iq->m_SampleRate) != std::end(Rates)
                       ? NURVO_OK
                       : NURVO_E_INVALID_SAMPRATE;
        }
        return iq->m_Bandwidth >= 80000000 && iq->m_Bandwidth <= 248000000 ? NURVO_OK : NURVO_E_INVALID_BANDWIDTH;
    }
    result = pars->CheckValidity();
    // Nonzero results below 4096 are turned into NURVO_OK.
    return result >= 4096 ? result : NURVO_OK;
}

NURVO_RESULT DemodInpChannel_Bb2::CheckFrequency(long long freqHz)
{
    const NURVO_RESULT result = GateI();
    if (result >= 4096)
        return result;
    // The cached limits are in MHz, slot 1 the lower and slot 0 the upper, both included. With 950
    // and 2150 the range is 950000000 to 2150000000 Hz. The upper product exceeds a 32-bit int,
    // hence the widening before the multiplication.
    if (freqHz < static_cast<long long>(m_Attributes[1]) * 1000000 ||
        freqHz > static_cast<long long>(m_Attributes[0]) * 1000000)
        return NURVO_E_INVALID_FREQ;
    return NURVO_OK;
}

// Validity is checked before support because CheckDemodPars catches the null pointer that
// IsModTypeSupported would merely report as unsupported.
NURVO_RESULT DemodInpChannel_Bb2::SetDemodControl(KyDemodPars* pars)
{
    NURVO_RESULT result = CheckDemodPars(pars);
    if (result >= 4096)
        return result;
    if (!IsModTypeSupported(pars))
        return NURVO_E_NOT_SUPPORTED;
    result = m_pClient->ControlSet(*pars);
    // The copy is what SetRxControl checks before a start. It is taken only on exactly NURVO_OK,
    // so another result below 4096 is returned but leaves the old parameters in place.
    if (result == NURVO_OK)
        m_DemodPars = *pars;
    return result;
}

// Converts the old-style numbers and continues in the structured form. The conversion comes before
// the test for a virtual port, so bad numbers are reported there as well.
NURVO_RESULT DemodInpChannel_Bb2::SetDemodControl(int modType, int parXtra0, int parXtra1, int parXtra2)
{
    NURVO_RESULT result = GateI();
    if (result >= 4096)
        return result;
    KyDemodPars pars;
    result = pars.FromOldStyle(modType, parXtra0, parXtra1, parXtra2);
    if (result >= 4096)
        return result;
    if (IsVirtual())
        return NURVO_E_NOT_SUPPORTED;
    result = SetDemodControl(&pars);
    return result >= 4096 ? result : NURVO_OK;
}

// Asks the service rather than returning m_DemodPars, and does not update m_DemodPars with the
// answer.
NURVO_RESULT DemodInpChannel_Bb2::GetDemodControl(KyDemodPars* pars)
{
    const NURVO_RESULT result = GateI();
    if (result >= 4096)
        return result;
    if (pars == nullptr)
        return NURVO_E_INVALID_ARG;
    return m_pClient->ControlGet(*pars);
}

NURVO_RESULT DemodInpChannel_Bb2::GetDemodControl(int& modType, int& parXtra0, int& parXtra1, int& parXtra2)
{
    NURVO_RESULT result = GateI();
    if (result >= 4096)
        return result;
    if (!IsVirtual())
        return m_pClient->ControlGet(modType, parXtra0, parXtra1, parXtra2);
    // On a virtual port the four numbers are derived from the structured parameters. Setting them
    // to -1 first means a failed query leaves -1 throughout, and after success parXtra0 and
    // parXtra2 still read -1; parXtra1 carries the sample rate for IQ.
    modType = parXtra0 = parXtra1 = parXtra2 = -1;
    KyDemodPars pars;
    result = GetDemodControl(&pars);
    if (result < 4096)
    {
        modType = pars.m_ModType;
        if (pars.IsIq() && pars.Iq() != nullptr)
            parXtra1 = pars.Iq()->m_SampleRate;
    }
    return result;
}

// Sets frequency and parameters in one service call. The frequency is checked first, so its error
// hides one in the parameters, and nothing is sent unless both pass and the port supports the
// type.
NURVO_RESULT DemodInpChannel_Bb2::Tune(long long freqHz, KyDemodPars* pars)
{
    NURVO_RESULT result = CheckFrequency(freqHz);
    if (result < 4096)
        result = CheckDemodPars(pars);
    if (result >= 4096)
        return result;
    if (!IsModTypeSupported(pars))
        return NURVO_E_NOT_SUPPORTED;
    result = m_pClient->Tune(freqHz, *pars);
    if (result == NURVO_OK)
        m_DemodPars = *pars;
    return result;
}

// Unlike the old-style SetDemodControl, this refuses a virtual port before converting the numbers.
NURVO_RESULT DemodInpChannel_Bb2::Tune(long long freqHz, int modType, int parXtra0, int parXtra1, int parXtra2)
{
    const NURVO_RESULT result = GateIV();
    if (result >= 4096)
        return result;
    KyDemodPars pars;
    const NURVO_RESULT converted = pars.FromOldStyle(modType, parXtra0, parXtra1, parXtra2);
    return converted >= 4096 ? converted : Tune(freqHz, &pars);
}

// CheckFrequency includes the test for initialisation, so no separate gate is needed. The stored
// parameters stay as they are.
NURVO_RESULT DemodInpChannel_Bb2::SetTunerFrequency(long long freqHz, int tunerId)
{
    const NURVO_RESULT result = CheckFrequency(freqHz);
    return result >= 4096 ? result : m_pClient->TunerFrequencySet(freqHz, tunerId);
}

NURVO_RESULT DemodInpChannel_Bb2::GetTunerFrequency(long long& freqHz, int tunerId)
{
    const NURVO_RESULT result = GateI();
    if (result >= 4096)
        return result;
    // int64_t and long long can be distinct types of the same size, and a reference to one does
    // not bind to the other. The local also keeps freqHz unchanged on failure.
    int64_t value = 0;
    const NURVO_RESULT got = m_pClient->TunerFrequencyGet(value, tunerId);
    if (got < 4096)
        freqHz = value;
    return got;
}

NURVO_RESULT DemodInpChannel_Bb2::SetTuningMode(int mode)
{
    const NURVO_RESULT result = GateI();
    if (result >= 4096)
        return result;
    if (mode != 0 && mode != 1)
        return NURVO_E_INVALID_MODE;
    return m_pClient->TuningModeSet(mode);
}

NURVO_RESULT DemodInpChannel_Bb2::GetAttribute(int attribute, int& value)
{
    const NURVO_RESULT result = GateI();
    if (result >= 4096)
        return result;
    // Answers from the cache filled by InitAttributes, so a request for attribute 5 returns slot 1
    // without a service call.
    if (attribute < 4 || attribute > 7)
        return NURVO_E_NOT_SUPPORTED;
    value = m_Attributes[attribute - 4];
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Service operations passed on unchanged

#define NURVO_DEMOD_BB2_IV(call)                                                                                       \
    do                                                                                                                 \
    {                                                                                                                  \
        const NURVO_RESULT gate = GateIV();                                                                            \
        return gate >= 4096 ? gate : m_pClient->call;                                                                  \
    } while (false)

// The macro returns on both of its paths, so it is the last statement of each method that uses it.
// The client call and its arguments are evaluated only after GateIV has passed.
NURVO_RESULT DemodInpChannel_Bb2::GetConstellationPoints(int numPoints, KyConstelPoint* points, int streamId)
{
    NURVO_DEMOD_BB2_IV(ConstellationPointsGet(numPoints, points, streamId));
}

NURVO_RESULT DemodInpChannel_Bb2::GetStatistics(int count, KyStatistic* stats)
{
    NURVO_DEMOD_BB2_IV(GetStatistics(count, stats));
}

NURVO_RESULT DemodInpChannel_Bb2::GetSupportedStatistics(int& count, KyStatistic* stats)
{
    NURVO_DEMOD_BB2_IV(GetSupportedStatistics(count, stats));
}

NURVO_RESULT DemodInpChannel_Bb2::GetStreamSelection(KyDvbC2StreamSelPars& pars)
{
    NURVO_DEMOD_BB2_IV(StreamSelGet(pars));
}

NURVO_RESULT DemodInpChannel_Bb2::GetStreamSelection(KyDvbT2StreamSelPars& pars)
{
    NURVO_DEMOD_BB2_IV(StreamSelGet(pars));
}

NURVO_RESULT DemodInpChannel_Bb2::GetStreamSelection(std::vector<KyStreamSelPars>& list)
{
    NURVO_DEMOD_BB2_IV(StreamSelGet(list));
}

NURVO_RESULT DemodInpChannel_Bb2::LnbEnable(bool enable)
{
    NURVO_DEMOD_BB2_IV(LnbEnable(enable));
}

NURVO_RESULT DemodInpChannel_Bb2::LnbEnableTone(bool enable)
{
    NURVO_DEMOD_BB2_IV(LnbToneEnable(enable));
}

NURVO_RESULT DemodInpChannel_Bb2::LnbSendBurst(int burst)
{
    NURVO_DEMOD_BB2_IV(LnbBurstSend(burst));
}

NURVO_RESULT DemodInpChannel_Bb2::LnbSetVoltage(int voltage)
{
    NURVO_DEMOD_BB2_IV(LnbVoltageSet(voltage));
}

NURVO_RESULT DemodInpChannel_Bb2::LnbSendDiseqcMessage(const unsigned char* message, int length)
{
    // A message without a reply takes the same client call as the form below, with a null reply
    // buffer and a reply length of 0.
    int replyLength = 0;
    NURVO_DEMOD_BB2_IV(LnbDiseqcMessageSend(message, length, nullptr, replyLength));
}

NURVO_RESULT DemodInpChannel_Bb2::LnbSendDiseqcMessage(const unsigned char* message, int length,
                                                       unsigned char* reply, int& replyLength)
{
    NURVO_DEMOD_BB2_IV(LnbDiseqcMessageSend(message, length, reply, replyLength));
}

// These service events are separate from the data callbacks: the handler goes to the client and
// does not occupy a slot guarded by m_pChannelLock.
NURVO_RESULT DemodInpChannel_Bb2::RegisterDemodCallback(IKyDemodEvent* handler, long long events)
{
    NURVO_DEMOD_BB2_IV(CallbackRegisterEvents(handler, events));
}

NURVO_RESULT DemodInpChannel_Bb2::ResetAgc(int value)
{
    NURVO_DEMOD_BB2_IV(AgcReset(value));
}

NURVO_RESULT DemodInpChannel_Bb2::SetAntPower(int value)
{
    NURVO_DEMOD_BB2_IV(AntPowerSet(value));
}

NURVO_RESULT DemodInpChannel_Bb2::SetErrorStatsMode(int mode1, int mode2)
{
    NURVO_DEMOD_BB2_IV(StatsModeSet(mode1, mode2));
}

NURVO_RESULT DemodInpChannel_Bb2::StatisticsPollingEnable(bool enable)
{
    NURVO_DEMOD_BB2_IV(StatisticsPollingEnable(enable));
}

NURVO_RESULT DemodInpChannel_Bb2::SpectrumScan(KySpsProgressCallback callback, void* opaque, int scanType,
                                               long long freqStepHz, long long startFreqHz, long long endFreqHz)
{
    NURVO_DEMOD_BB2_IV(SpectrumScan(callback, opaque, scanType, freqStepHz, startFreqHz, endFreqHz));
}

#undef NURVO_DEMOD_BB2_IV

// This form is refused outright; the overload with a progress callback performs the scan.
NURVO_RESULT DemodInpChannel_Bb2::BlindScan(int, int&, KyTransmitter*, long long, long long, long long)
{
    return NURVO_E_NOT_SUPPORTED;
}

// Tests just for a client instead of using a gate, so neither exclusive access nor a physical port
// is demanded at this level.
NURVO_RESULT DemodInpChannel_Bb2::BlindScan(KyBsProgressCallback callback, void* opaque, const KyDemodPars& pars,
                                            long long freqStepHz, long long startFreqHz, long long endFreqHz)
{
    if (m_pClient == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    return m_pClient->BlindScan(callback, opaque, pars, freqStepHz, startFreqHz, endFreqHz);
}

// Takes none of the channel's locks, so a cancel from another thread is not held up in this class
// while a scan runs.
NURVO_RESULT DemodInpChannel_Bb2::CancelBlindScan()
{
    return m_pClient == nullptr ? NURVO_E_NOT_SUPPORTED : m_pClient->BlindScanCancel();
}

NURVO_RESULT DemodInpChannel_Bb2::CancelSpectrumScan()
{
    return m_pClient == nullptr ? NURVO_E_NOT_SUPPORTED : m_pClient->SpectrumScanCancel();
}

NURVO_RESULT DemodInpChannel_Bb2::GetPars(int, KyPar*)
{
    return NoParameters;
}

NURVO_RESULT DemodInpChannel_Bb2::SetPars(int, KyPar*)
{
    return NoParameters;
}

NURVO_RESULT DemodInpChannel_Bb2::GetSupportedPars(int&, KyPar*)
{
    return NoParameters;
}

//-----------------------------------------------------------------------------
// Stream selection

NURVO_RESULT DemodInpChannel_Bb2::GetStreamSelection(KyAtsc3StreamSelPars& pars)
{
    // There is no direct query for this type, so the first ATSC 3.0 entry of the service's list
    // supplies the PLP id. If there is none, pars stays unchanged and the mode is reported as
    // invalid.
    std::vector<KyStreamSelPars> list;
    const NURVO_RESULT result = GetStreamSelection(list);
    if (result >= 4096)
        return result;
    for (const KyStreamSelPars& entry : list)
        if (entry.m_StreamType == STREAM_ATSC3_ALP)
        {
            pars.m_PlpId = entry.m_Atsc3.m_PlpId;
            return result;
        }
    return NURVO_E_INVALID_MODE;
}

// There is nothing to fill in; the result alone tells whether the last accepted parameters were
// ISDB-T. The service is not asked.
NURVO_RESULT DemodInpChannel_Bb2::GetStreamSelection(KyIsdbtStreamSelPars&)
{
    if (IsVirtual())
        return NURVO_E_NOT_SUPPORTED;
    return m_DemodPars.IsIsdbt() ? NURVO_OK : NURVO_E_INVALID_MODE;
}

NURVO_RESULT DemodInpChannel_Bb2::GetStreamSelection(KyDvbS2StreamSelPars&)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT DemodInpChannel_Bb2::SetStreamSelection(KyDvbS2StreamSelPars&)
{
    return NURVO_E_NOT_SUPPORTED;
}

// Reaches the service's DVB-S2 selection, which the two methods above refuse. GateI suffices, so
// virtual ports and shared channels pass too.
NURVO_RESULT DemodInpChannel_Bb2::ServiceStreamSelGet(KyDvbS2StreamSelPars& pars)
{
    const NURVO_RESULT result = GateI();
    return result >= 4096 ? result : m_pClient->StreamSelGet(pars);
}

NURVO_RESULT DemodInpChannel_Bb2::ServiceStreamSelSet(KyDvbS2StreamSelPars& pars)
{
    const NURVO_RESULT result = GateI();
    return result >= 4096 ? result : m_pClient->StreamSelSet(pars);
}

// Errors are found in a fixed order: the gate, then the PLP ids, then the data slice. The service
// sees only selections that passed these checks.
NURVO_RESULT DemodInpChannel_Bb2::SetStreamSelection(KyDvbC2StreamSelPars& pars)
{
    return SelectPlps(GateIVX(), m_pClient, pars);
}

NURVO_RESULT DemodInpChannel_Bb2::SetStreamSelection(KyDvbT2StreamSelPars& pars)
{
    return SelectPlps(GateIVX(), m_pClient, pars);
}

NURVO_RESULT DemodInpChannel_Bb2::SetStreamSelection(KyAtsc3StreamSelPars& pars)
{
    const NURVO_RESULT result = GateIVX();
    if (result >= 4096)
        return result;
    // The range is narrower than for DVB-T2 and DVB-C2: 63 is the highest PLP id, and -2 is the
    // one special value.
    if (!((pars.m_PlpId >= 0 && pars.m_PlpId <= 63) || pars.m_PlpId == -2))
        return NURVO_E_PLP_ID;
    // The selection occupies stream id 1, so an earlier one is closed before the new one is opened
    // under the same id. The result is not examined, so a failure to close does not prevent the
    // attempt to open.
    m_pClient->CloseStream(1);
    KyStreamSelPars stream{};
    stream.m_Id = 1;
    stream.m_StreamType = STREAM_ATSC3_ALP;
    stream.m_Atsc3.m_PlpId = pars.m_PlpId;
    return m_pClient->OpenStream(stream);
}

// The caller must hold m_pChannelLock, because CallbackHelper walks the same list from the data
// path. A failed query leaves the old list in place.
NURVO_RESULT DemodInpChannel_Bb2::RefreshOpenStreams()
{
    std::vector<KyStreamSelPars> list;
    const NURVO_RESULT result = m_pClient->StreamSelGet(list);
    if (result < 4096)
        m_OpenStreams = list;
    return result;
}

NURVO_RESULT DemodInpChannel_Bb2::OpenStream(KyStreamSelPars& pars)
{
    if (m_pChannelLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // Held across the service call and the refresh, so CallbackHelper does not see the list while
    // it is being replaced.
    CritSecAutoLock lock(m_pChannelLock);
    NURVO_RESULT result = GateIXV();
    if (result >= 4096)
        return result;
    result = m_pClient->OpenStream(pars);
    // The list is read back from the service rather than extended here, so it shows the streams as
    // the service knows them.
    if (result < 4096)
        RefreshOpenStreams();
    return result;
}

NURVO_RESULT DemodInpChannel_Bb2::CloseStream(long long streamId)
{
    if (m_pChannelLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    CritSecAutoLock lock(m_pChannelLock);
    NURVO_RESULT result = GateIXV();
    if (result >= 4096)
        return result;
    result = m_pClient->CloseStream(static_cast<long>(streamId));
    // Once the closed stream has left the list, CallbackHelper drops data that still arrives for
    // it.
    if (result < 4096)
        RefreshOpenStreams();
    return result;
}

// Builds the old-style status from the lock statistic alone. With lock, clkDet and rateOk become 1
// and packetSize 2; without it they stay 0. The result is NURVO_OK either way.
NURVO_RESULT DemodInpChannel_Bb2::GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                                            int& asiInv)
{
    NURVO_RESULT result = GateIV();
    if (result >= 4096)
        return result;
    // Set after the gate, so a refused call leaves the caller's variables alone, while a failed
    // query leaves these defaults.
    asiLock = asiInv = -1;
    numInv = clkDet = rateOk = packetSize = 0;
    KyStatistic lock(LockStatistic);
    result = m_pClient->GetStatistics(1, &lock);
    if (result >= 4096)
        return result;
    bool locked = false;
    // The query can succeed while the statistic itself carries an error, so both are tested. An
    // unreadable value counts as not locked.
    if (lock.m_NurvoResult == NURVO_OK && lock.GetValue(locked) == NURVO_OK && locked)
    {
        clkDet = rateOk = 1;
        packetSize = 2;
    }
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Data callbacks

NURVO_RESULT DemodInpChannel_Bb2::RegisterCallback(DataCallback callback, void* opaque)
{
    // The plain and the stamped callback exclude each other, so each registration passes its own
    // slot along with the other kind's for the test.
    return StoreCallback(m_pCallback, m_pOpaque, callback, opaque, m_pStampedCallback, m_pStampedOpaque);
}

NURVO_RESULT DemodInpChannel_Bb2::RegisterCallback(StampedDataCallback callback, void* opaque)
{
    return StoreCallback(m_pStampedCallback, m_pStampedOpaque, callback, opaque, m_pCallback, m_pOpaque);
}

// The slots come in by reference so that they are read under the lock, not at the call.
// Registering the same kind again replaces the callback. Registering null with a null opaque
// pointer empties the slot and lets the other kind in; a leftover opaque pointer alone still
// blocks it.
template <class Callback, class Other>
NURVO_RESULT DemodInpChannel_Bb2::StoreCallback(Callback& slot, void*& slotOpaque, Callback callback, void* opaque,
                                                const Other& other, void* const& otherOpaque)
{
    if (m_pChannelLock == nullptr)
        return NURVO_E_OUT_OF_MEM;
    CritSecAutoLock lock(m_pChannelLock);
    if (other != nullptr || otherOpaque != nullptr)
        return NURVO_E_IN_USE;
    slot = callback;
    slotOpaque = opaque;
    return NURVO_OK;
}

void DemodInpChannel_Bb2::CallbackHelper(const KyTimeOfDay& time, int streamId, const unsigned char* data,
                                         int length)
{
    if (m_pChannelLock == nullptr)
        return;
    // Held while the user's callback runs. Registering, opening or closing from another thread
    // waits for it, so a callback removed that way is no longer running once RegisterCallback
    // returns.
    CritSecAutoLock lock(m_pChannelLock);
    const KyStreamSelPars* match = nullptr;
    // The first match wins. With DVB-T2 entries for PLP 3 and PLP 5, stream id 5 selects the
    // second, -1 selects the first whatever its type, and 7 matches nothing and is dropped.
    for (const KyStreamSelPars& stream : m_OpenStreams)
    {
        int id = 0;
        if (streamId == -1 || (StreamIdOf(stream, id) && id == streamId))
        {
            match = &stream;
            break;
        }
    }
    if (match == nullptr)
        return;
    // The callback gets a copy, so nothing it does to the entry reaches m_OpenStreams.
    KyStreamSelPars copy = *match;
    if (m_pCallback != nullptr)
        m_pCallback(m_pOpaque, copy, data, length);
    else if (m_pStampedCallback != nullptr)
    {
        // Converts the time to 54 MHz ticks: 2 s and 500000 ns give 108000000 + 27000 = 108027000.
        // The nanoseconds are multiplied before the division to keep precision, and in 64 bits
        // because 999999999 * 54 does not fit in 32.
        const long long ticks = static_cast<long long>(time.m_Seconds) * 54000000 +
                                static_cast<long long>(time.m_Nanoseconds) * 54 / 1000;
        m_pStampedCallback(m_pStampedOpaque, copy, data, length, ticks);
    }
}

//-----------------------------------------------------------------------------
// Data path

NURVO_RESULT DemodInpChannel_Bb2::AcquireFunction(KyAf*& af, KyAfType type, bool& held)
{
    // The object stays allocated when a step fails, and held records whether access was gained.
    // ReleaseFunction therefore has to follow in either case, and af must not own an object on
    // entry.
    af = new KyAf;
    NURVO_RESULT result = af->Init(type, m_pCore, m_Port);
    if (result < 4096)
        result = af->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
    held = result < 4096;
    return result;
}

// Undoes AcquireFunction after full, partial or no success. The caller passes in its result so
// far, and a release error replaces it only if it was not already an error. A second call finds
// null and does nothing.
NURVO_RESULT DemodInpChannel_Bb2::ReleaseFunction(KyAf*& af, bool& held, NURVO_RESULT result)
{
    if (af != nullptr && held)
    {
        const NURVO_RESULT released = af->ExclAccess(KY_EXCL_ACCESS_RELEASE);
        if (released >= 4096 && result < 4096)
            result = released;
    }
    held = false;
    // The API function owns the layers taken from it.
    delete af;
    af = nullptr;
    return result;
}

// On failure the objects created so far stay in the members for StopWorker to remove, so a failed
// start still needs that call.
NURVO_RESULT DemodInpChannel_Bb2::StartWorker()
{
    m_pStopEvent = Xp::Instance()->NewEvent();
    m_pThread = Xp::Instance()->NewThread();
    if (m_pStopEvent == nullptr || m_pThread == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // The event has to be ready before the thread exists, since the worker waits on it at once.
    NURVO_RESULT result = m_pStopEvent->Init(false);
    if (result < 4096)
        result = m_pThread->Create(&DemodInpChannel_Bb2::WorkerEntry, this);
    if (result >= 4096)
    {
        // A thread that never started has nothing to wait for.
        delete m_pThread;
        // The null pointer tells StopWorker to skip the wait and just remove the event.
        m_pThread = nullptr;
    }
    return result;
}

// Runs WorkerPass after each wait that ends without the stop event. Once the event is set the loop
// ends without a further pass, so data not yet handled by then stays where it is.
void DemodInpChannel_Bb2::WorkerEntry(void* channel)
{
    DemodInpChannel_Bb2* self = static_cast<DemodInpChannel_Bb2*>(channel);
    // Without the right to raise the priority the worker runs as it is.
    self->m_pThread->SetPriority(THREAD_PRIO_HIGHEST);
    while (self->m_pStopEvent->WaitTimeout(WorkerPeriodMs) != NURVO_OK)
        self->WorkerPass();
}

// Copes with a start that failed partway and with repeated calls. It must not be called from the
// worker, which would wait for itself, nor while holding a lock that WorkerPass needs.
void DemodInpChannel_Bb2::StopWorker()
{
    if (m_pStopEvent != nullptr && m_pThread != nullptr)
    {
        // The order matters: the worker uses the event until it finishes, so the event may be
        // closed and deleted only after the wait.
        m_pStopEvent->Set();
        m_pThread->WaitFinished();
        m_pThread->Close();
    }
    delete m_pThread;
    m_pThread = nullptr;
    if (m_pStopEvent != nullptr)
        m_pStopEvent->Close();
    delete m_pStopEvent;
    m_pStopEvent = nullptr;
}

// Shares m_ReaderLock with ReadHostFifo, so a reset cannot fall between that method's load test
// and its copy.
void DemodInpChannel_Bb2::ResetHostFifo(KyCircBuf* fifo)
{
    std::lock_guard<std::mutex> reader(m_ReaderLock);
    if (fifo != nullptr)
        fifo->Reset();
}

NURVO_RESULT DemodInpChannel_Bb2::ReadHostFifo(KyCircBuf* fifo, char* buffer, int length)
{
    std::lock_guard<std::mutex> reader(m_ReaderLock);
    // The bytes asked for are gone, and a short copy would pass for data.
    if (fifo == nullptr || fifo->Load() < length)
        return NURVO_E_IDLE;
    // Copies the full length or nothing: with 100 bytes loaded, a request for 188 returns
    // NURVO_E_IDLE and leaves the 100 in the FIFO.
    fifo->Read(reinterpret_cast<unsigned char*>(buffer), length);
    return NURVO_OK;
}

// Brings the DMA channel and its burst FIFO to a known idle state. Reception is stopped and the
// FIFO idled before the flush, so that no new data follows it, and the flags are cleared last, so
// that none raised on the way remain. The first error ends the sequence.
NURVO_RESULT DemodInpChannel_Bb2::InitDma(KyPalCDMAC_Rx* dma, KyPalBURSTFIFO_Rx* fifo, int bufferSize)
{
    if (dma == nullptr || fifo == nullptr)
        return NURVO_E_INVALID_ARG;
    NURVO_RESULT result = dma->Init(bufferSize);
    if (result < 4096)
        result = dma->SetRxControl(0);
    if (result < 4096)
        result = fifo->SetOperationalMode(KY_OPMODE_IDLE);
    if (result < 4096)
        result = dma->IssueChannelFlush();
    if (result < 4096)
        result = fifo->ClearFlags(255);
    return result;
}

// Transfers work in 32-bit units: a length of 188 passes, 190 does not, and the buffer must start
// on a 4-byte boundary. A length of 0 is accepted.
NURVO_RESULT DemodInpChannel_Bb2::CheckReadParameters(char* buffer, int length)
{
    if (length < 0 || length % 4 != 0)
        return NURVO_E_INVALID_SIZE;
    if (reinterpret_cast<uintptr_t>(buffer) % 4 != 0)
        return NURVO_E_INVALID_BUF;
    return NURVO_OK;
}

// Blocks until the whole length has been delivered, receiving stops or an error occurs; there is
// no timeout. If it ends early, pieces already copied are gone from the FIFO, and the result does
// not tell how many there were.
NURVO_RESULT DemodInpChannel_Bb2::Read(char* buffer, int length)
{
    NURVO_RESULT result = GateIX();
    if (result >= 4096)
        return result;
    if (m_RxControl != 1)
        return NURVO_E_IDLE;
    int load = 0;
    result = GetFifoLoad(load);
    if (result >= 4096)
        return result;
    // If the data is already there, one call delivers it without splitting.
    if (load >= length)
        return Read_Specific(buffer, length);
    while (length > 0)
    {
        // Working in pieces lets a request exceed what the FIFO holds at one time. A length of
        // 2500000 is read as 1048576, 1048576 and 402848 bytes.
        const int chunk = std::min(length, ReadChunk);
        for (;;)
        {
            result = GetFifoLoad(load);
            if (result >= 4096)
                return result;
            if (load >= chunk)
                break;
            // A stop from another thread ends the wait.
            if (m_RxControl != 1)
                return NURVO_E_IDLE;
            // No lock is held during the pause, so another thread can stop the channel meanwhile.
            XpUtil::Sleep(ReadPollMs);
        }
        result = Read_Specific(buffer, chunk);
        if (result >= 4096)
            return result;
        buffer += chunk;
        length -= chunk;
    }
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannel_Bb2::GetFifoLoad(int& load)
{
    const NURVO_RESULT result = GateIX();
    if (result >= 4096)
        return result;
    // An idle channel reports 0 whatever its buffers still hold, and the variant is not asked.
    if (m_RxControl == 0)
    {
        load = 0;
        return NURVO_OK;
    }
    return GetFifoLoad_Specific(load);
}

// This and the similar forwards below keep the variant's code from running before initialisation
// or without exclusive access, so the _Specific methods need not repeat those tests.
NURVO_RESULT DemodInpChannel_Bb2::GetFlags(int& flags, int& latched)
{
    const NURVO_RESULT result = GateIX();
    return result >= 4096 ? result : GetFlags_Specific(flags, latched);
}

NURVO_RESULT DemodInpChannel_Bb2::ClearFlags(int flags)
{
    const NURVO_RESULT result = GateIX();
    return result >= 4096 ? result : ClearFlags_Specific(flags);
}

NURVO_RESULT DemodInpChannel_Bb2::GetMaxFifoSize(int& size)
{
    const NURVO_RESULT result = GateIX();
    return result >= 4096 ? result : GetMaxFifoSize_Specific(size);
}

NURVO_RESULT DemodInpChannel_Bb2::GetTsRateBps(int& rate)
{
    const NURVO_RESULT result = GateIX();
    return result >= 4096 ? result : GetTsRateBps_Specific(rate);
}

NURVO_RESULT DemodInpChannel_Bb2::SetSpectrumInversion(bool inversion)
{
    const NURVO_RESULT result = GateIX();
    return result >= 4096 ? result : SetSpectrumInversion_Specific(inversion);
}

// Returns the state kept by SetRxControl without asking the variant; on failure the caller's
// variable stays unchanged.
NURVO_RESULT DemodInpChannel_Bb2::GetRxControl(int& control)
{
    const NURVO_RESULT result = GateIX();
    if (result < 4096)
        control = m_RxControl;
    return result;
}

NURVO_RESULT DemodInpChannel_Bb2::GetRxMode(int& mode)
{
    const NURVO_RESULT result = GateIX();
    if (result < 4096)
        mode = m_RxMode;
    return result;
}

NURVO_RESULT DemodInpChannel_Bb2::SetRxControl(int control)
{
    NURVO_RESULT result = GateIX();
    if (result >= 4096)
        return result;
    // Repeating the current state succeeds without reaching the variant. Reset relies on this when
    // the channel is already stopped.
    if (control == m_RxControl)
        return NURVO_OK;
    if (control == 1)
    {
        // Only a start needs usable parameters; a stop must work whatever m_DemodPars holds.
        result = CheckDemodPars(&m_DemodPars);
        if (result >= 4096)
            return result;
        if (!IsModTypeSupported(&m_DemodPars))
            return NURVO_E_NOT_SUPPORTED;
    }
    result = SetRxControl_Specific(control);
    if (result >= 4096)
        return result;
    // Changed only after the variant has succeeded, so a failed switch leaves the old state on
    // record. A Read waiting in another thread sees a stop once the variant has completed it.
    m_RxControl = control;
    return NURVO_OK;
}

NURVO_RESULT DemodInpChannel_Bb2::SetRxMode(int mode)
{
    NURVO_RESULT result = GateIX();
    if (result >= 4096)
        return result;
    // The mode may change only while receiving is stopped, and m_RxMode follows only if the
    // variant accepts it.
    if (m_RxControl != 0)
        return NURVO_E_NOT_IDLE;
    result = SetRxMode_Specific(mode);
    if (result < 4096)
        m_RxMode = mode;
    return result;
}

// The mode is checked before the gate, so a bad one is reported even on an uninitialised channel.
// Receiving is stopped before the variant resets and is not resumed, so the caller has to call
// SetRxControl(1) again.
NURVO_RESULT DemodInpChannel_Bb2::Reset(int mode)
{
    if (mode != 0 && mode != 1)
        return NURVO_E_INVALID_MODE;
    NURVO_RESULT result = GateIX();
    if (result < 4096)
        result = SetRxControl(0);
    return result >= 4096 ? result : Reset_Specific(mode);
}
