// The SDI receiver block and its detection layer.
#include "Proxies/KyProxySdiRx.h"
#include "Util/KyMxSmpte352.h"
#include "Util/MxVidStdPropsSdi.h"

#include <cstring>

namespace {

// Command numbers of the KyProxySDIRX block, fixed by the driver's side of the interface. They
// hold for this ioctl alone: reading the operational mode is 1 here but 3 for the framer further
// down, where the numbers are written out in the calls.
enum SdiRxCommand : int
{
    CMD_GET_MAX_SDI_RATE = 0,
    CMD_GET_OP_MODE = 1,
    CMD_GET_RX_MODE = 2,
    CMD_GET_SDI_RATE = 3,
    CMD_SET_OP_MODE = 5,
    CMD_SET_RX_MODE = 6,
    CMD_SET_SDI_RATE = 7,
    CMD_GET_SDI_STATUS = 8,
};

bool IsRate(int value)
{
    // Takes an int so that a raw word can be tested before it is cast to the enum. The test relies
    // on the rates from SD to 12G being numbered without gaps.
    return value >= KY_SDIRATE_SD && value <= KY_SDIRATE_12G;
}

} // namespace

NURVO_RESULT KyProxySDIRX::GetRate(int command, KySdiRate& rate)
{
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_SDIRX, command, value);
    if (result != NURVO_OK)
        return result;
    // A word outside the known rates is treated as a driver error, and rate is written only after
    // the check. The maximum and the current rate both come through here and differ in the command
    // alone.
    if (!IsRate(value))
        return NURVO_E_DEV_DRIVER;
    rate = static_cast<KySdiRate>(value);
    return NURVO_OK;
}

NURVO_RESULT KyProxySDIRX::GetMaxSdiRate(KySdiRate& rate)
{
    return GetRate(CMD_GET_MAX_SDI_RATE, rate);
}

NURVO_RESULT KyProxySDIRX::GetSdiRate(KySdiRate& rate)
{
    return GetRate(CMD_GET_SDI_RATE, rate);
}

NURVO_RESULT KyProxySDIRX::GetOperationalMode(KyOperationalMode& mode)
{
    // The final false excludes standby for this block, as it does in the model-specific blocks.
    // The framer, protocol and channel proxies below call the helper without it.
    return GetOpMode(KY_IOCTL_SDIRX, CMD_GET_OP_MODE, mode, false);
}

NURVO_RESULT KyProxySDIRX::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_SDIRX, CMD_SET_OP_MODE, mode, false);
}

NURVO_RESULT KyProxySDIRX::GetRxMode(RxMode& mode)
{
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_SDIRX, CMD_GET_RX_MODE, value);
    if (result != NURVO_OK)
        return result;
    // Checked before the cast so that mode cannot take a value without an enumerator.
    if (value != RXMODE_0 && value != RXMODE_1)
        return NURVO_E_DEV_DRIVER;
    mode = static_cast<RxMode>(value);
    return NURVO_OK;
}

NURVO_RESULT KyProxySDIRX::SetRxMode(RxMode mode)
{
    if (mode != RXMODE_0 && mode != RXMODE_1)
        return NURVO_E_INVALID_ARG;
    return SetWord(KY_IOCTL_SDIRX, CMD_SET_RX_MODE, mode);
}

NURVO_RESULT KyProxySDIRX::SetSdiRate(KySdiRate rate)
{
    if (!IsRate(rate))
        return NURVO_E_INVALID_ARG;
    return SetWord(KY_IOCTL_SDIRX, CMD_SET_SDI_RATE, rate);
}

NURVO_RESULT KyProxySDIRX::GetSdiStatus(SdiStatus& status)
{
    // One clock-detect word followed by the eleven words that Decode reads, 4 + 44 bytes.
    KyProxyBuffer reply(48);
    NURVO_RESULT result = Query(KY_IOCTL_SDIRX, CMD_GET_SDI_STATUS, nullptr, 0, reply);
    if (result != NURVO_OK)
        return result;
    status.m_ClockDetect = reply.Get<int32_t>(0) != 0;
    status.Decode(reply.Data() + 4);
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Status and detection

void KySdiRxStatus::Decode(const unsigned char* words)
{
    // Reads one 32-bit word by index. The copy avoids any demand on the alignment of the byte
    // pointer. The caller must supply at least 44 bytes, since the highest index used below is 10.
    auto word = [words](size_t index) {
        int32_t value;
        std::memcpy(&value, words + 4 * index, 4);
        return value;
    };
    m_Flag1 = word(0) != 0;
    m_Flag2 = word(1) != 0;
    m_Flag3 = word(2) != 0;
    m_HancSymbols = word(3);
    m_ActiveSymbols = word(4);
    m_Field1Lines = word(5);
    m_Field2Lines = word(6);
    m_LevelB = word(7) != 0;
    m_Vpid = word(8);
    const int32_t periodNs = word(9);
    // The block reports the frame period in nanoseconds: 40000000 gives 25 frames per second. A
    // zero or negative period means no usable rate and gives 0.0 instead of a division by zero.
    m_FrameRate = periodNs > 0 ? 1e9 / periodNs : 0.0;
    const int32_t rate = word(10);
    // An unknown rate code does not fail the decoding, unlike in GetRate; the remaining fields are
    // still of use to the caller.
    m_SdiRate = IsRate(rate) ? static_cast<KySdiRate>(rate) : KY_SDIRATE_UNKNOWN;
}

void KySdiDetectVidStd(const KySdiRxStatus& status, KyDetVidStd& detected, bool singleLink)
{
    // These values mean that nothing was detected. They are set first because the function returns
    // no result: both early exits below rely on them to tell the caller.
    detected.m_VidStd = KyVideoStandard{-1, 0};
    detected.m_LinkStd = -1;
    detected.m_LinkNr = -1;
    detected.m_Vpid = 0;
    detected.m_Vpid2 = 0;
    detected.m_AspectRatio = KY_AR_UNKNOWN;
    // Both flags must be set before the line and symbol counts are evaluated. m_Flag2 plays no
    // part in the decision.
    if (!status.m_Flag1 || !status.m_Flag3)
        return;
    // The standard is worked out from the measured counts together with the payload identifier. A
    // frame rate of 0.0 or an unknown SDI rate from Decode is passed on as it is, which leaves the
    // verdict to IsValid.
    const MxVidStdPropsSdi props = MxVidStdPropsSdi::Deduce(
        status.m_Field1Lines, status.m_Field2Lines, status.m_HancSymbols, status.m_ActiveSymbols,
        status.m_FrameRate, status.m_LevelB, status.m_Vpid, 0, status.m_SdiRate);
    if (!props.IsValid())
        return;
    detected.m_VidStd = props.m_VidStd;
    // The full pair keeps the standard as deduced. The plain pair starts out the same but may be
    // replaced at the end for a single link.
    detected.m_VidStdFull = props.m_VidStd;
    detected.m_LinkStd = props.m_LinkStd;
    detected.m_LinkStdFull = props.m_LinkStd;
    detected.m_Vpid = status.m_Vpid;
    // Zero stands for no payload identifier. Link number and aspect ratio then keep their unknown
    // values, although the standard itself is filled in.
    if (status.m_Vpid != 0)
    {
        const KyMxSmpte352 id(status.m_Vpid);
        // One is added so that link 0 is reported as 1, which keeps -1 free to mean that no link
        // number is known.
        detected.m_LinkNr = id.GetLinkNumber() + 1;
        detected.m_AspectRatio = static_cast<KyAspectRatio>(id.GetAspectRatio());
    }
    // For a caller that handles one link, a 4K signal on one physical link is described by its
    // frame's own standard with no link standard. The full pair still tells how it was carried.
    if (singleLink && props.Is4k() && props.NumPhysicalLinks() == 1)
    {
        detected.m_VidStd = props.m_FrameProps.m_VidStd;
        detected.m_LinkStd = -1;
    }
}

//-----------------------------------------------------------------------------
// KyPalSDIRX

NURVO_RESULT KyPalSDIRX::DetectVidStd(KyDetVidStd& detected, bool singleLink)
{
    // A failed query leaves detected untouched. A successful query without a recognised signal
    // still returns NURVO_OK, so callers must also look at m_VidStd, which is then -1.
    SdiStatus status;
    NURVO_RESULT result = GetSdiStatus(status);
    if (result == NURVO_OK)
        KySdiDetectVidStd(status, detected, singleLink);
    return result;
}

//-----------------------------------------------------------------------------
// KyProxySDIRXF

NURVO_RESULT KyProxySDIRXF::GetFmtEventTiming(int& value1, int& value2, int& value3)
{
    KyProxyBuffer reply(12);
    NURVO_RESULT result = Query(KY_IOCTL_SDIRXF, 0, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        value1 = reply.Get<int32_t>(0);
        value2 = reply.Get<int32_t>(4);
        value3 = reply.Get<int32_t>(8);
    }
    return result;
}

NURVO_RESULT KyProxySDIRXF::GetFrameProperties(int& value1, int& value2, int& value3, KySdiRate& rate, bool& flag)
{
    KyProxyBuffer reply(20);
    NURVO_RESULT result = Query(KY_IOCTL_SDIRXF, 1, nullptr, 0, reply);
    if (result != NURVO_OK)
        return result;
    // The rate is the fourth of five words but is checked first, so that an invalid reply leaves
    // all five outputs unchanged.
    const int32_t value = reply.Get<int32_t>(12);
    if (!IsRate(value))
        return NURVO_E_DEV_DRIVER;
    value1 = reply.Get<int32_t>(0);
    value2 = reply.Get<int32_t>(4);
    value3 = reply.Get<int32_t>(8);
    rate = static_cast<KySdiRate>(value);
    flag = reply.Get<int32_t>(16) != 0;
    return NURVO_OK;
}

NURVO_RESULT KyProxySDIRXF::GetMaxSdiRate(KySdiRate& rate)
{
    // This form of GetEnum takes the bounds before the output, the other way round from the calls
    // in the model-specific blocks.
    return GetEnum(KY_IOCTL_SDIRXF, 2, KY_SDIRATE_SD, KY_SDIRATE_12G, rate);
}

NURVO_RESULT KyProxySDIRXF::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_SDIRXF, 3, mode);
}

NURVO_RESULT KyProxySDIRXF::SetFmtEventTiming(int value1, int value2, int value3)
{
    const int32_t words[3] = {value1, value2, value3};
    return SetWords(KY_IOCTL_SDIRXF, 4, words, 3);
}

NURVO_RESULT KyProxySDIRXF::SetFrameProperties(int value1, int value2, int value3, KySdiRate rate, bool flag)
{
    if (!IsRate(rate))
        return NURVO_E_DEV_DRIVER;
    // The same order as in the reply of GetFrameProperties, with the rate as the fourth word and
    // the flag as the fifth.
    const int32_t words[5] = {value1, value2, value3, rate, flag ? 1 : 0};
    return SetWords(KY_IOCTL_SDIRXF, 5, words, 5);
}

NURVO_RESULT KyProxySDIRXF::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_SDIRXF, 6, mode);
}

namespace {

// The format-event reply of the framer and the channel: counter, value, flag.
NURVO_RESULT DecodeFmtEvent(NURVO_RESULT result, const KyProxyBuffer& reply, int& counter, int& value, bool& flag)
{
    // Takes the query's result along with the reply so that a wait can be written as one
    // expression. After a failure the reply is not read and the outputs keep their values.
    if (result == NURVO_OK)
    {
        counter = reply.Get<int32_t>(0);
        value = reply.Get<int32_t>(4);
        flag = reply.Get<int32_t>(8) != 0;
    }
    return result;
}

} // namespace

NURVO_RESULT KyProxySDIRXF::WaitForFmtEvent(int timeout, int& counter, int& value, bool& flag)
{
    KyProxyBuffer reply(12);
    const int32_t word = timeout;
    // The reply is passed by reference and read inside the decoder, after Query has run, so the
    // order in which the arguments are evaluated does not matter.
    return DecodeFmtEvent(Query(KY_IOCTL_SDIRXF, 7, &word, 1, reply), reply, counter, value, flag);
}

NURVO_RESULT KyProxySDIRXF::GetStreamAlignment(int& alignment)
{
    return GetWord(KY_IOCTL_SDIRXF, 8, alignment);
}

//-----------------------------------------------------------------------------
// KyProxySDIRXP

NURVO_RESULT KyProxySDIRXP::GetCrcErrorCount(int& count)
{
    return GetWord(KY_IOCTL_SDIRXP, 0, count);
}

NURVO_RESULT KyProxySDIRXP::GetMaxSdiRate(KySdiRate& rate)
{
    return GetEnum(KY_IOCTL_SDIRXP, 1, KY_SDIRATE_SD, KY_SDIRATE_12G, rate);
}

NURVO_RESULT KyProxySDIRXP::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_SDIRXP, 2, mode);
}

NURVO_RESULT KyProxySDIRXP::GetSdiRate(KySdiRate& rate)
{
    return GetEnum(KY_IOCTL_SDIRXP, 3, KY_SDIRATE_SD, KY_SDIRATE_12G, rate);
}

NURVO_RESULT KyProxySDIRXP::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_SDIRXP, 5, mode);
}

NURVO_RESULT KyProxySDIRXP::SetSdiRate(KySdiRate rate)
{
    if (!IsRate(rate))
        return NURVO_E_DEV_DRIVER;
    return SetWord(KY_IOCTL_SDIRXP, 6, rate);
}

NURVO_RESULT KyProxySDIRXP::GetSdiStatus(SdiStatus& status)
{
    // Eleven words without the leading clock-detect word of the other status replies, so decoding
    // starts at byte 0. Decode does not touch m_ClockDetect, which keeps whatever the caller had
    // in it.
    KyProxyBuffer reply(44);
    NURVO_RESULT result = Query(KY_IOCTL_SDIRXP, 7, nullptr, 0, reply);
    if (result == NURVO_OK)
        status.Decode(reply.Data());
    return result;
}

//-----------------------------------------------------------------------------
// The receive channels

namespace {

// Four bytes longer than the longest accepted name, which leaves room for the terminating zero
// even at 64 characters.
constexpr size_t OwnerNameField = 68;       // bytes 20-87
constexpr size_t MaxOwnerName = 64;

// The attach request of both receive channels: the flag and the owner name
// with its terminating zero; an empty request for a name of the wrong length.
KyProxyRequest AttachRequest(const KyProxy& proxy, bool flag, const std::string& name)
{
    if (name.empty() || name.size() > MaxOwnerName)
        return KyProxyRequest(0, 0, 0, 0);
    // Built from the proxy's identity directly, with command 0, because this is a free function
    // shared by two classes. The payload of 72 bytes holds the flag word and the name field.
    KyProxyRequest request(proxy.InstanceUuid(), proxy.PortIndex(), 0, 4 + OwnerNameField);
    if (request.Valid())
    {
        request.Put<int32_t>(16, flag ? 1 : 0);
        // Copies the characters alone. The terminating zero is the untouched byte behind them, so
        // this relies on the request starting out zeroed: a three-letter name fills bytes 20-22
        // and ends at byte 23.
        request.PutBytes(20, name.data(), name.size());
    }
    return request;
}

bool ValidOwner(const std::string& name)
{
    // Lets the Attach methods answer a bad name with NURVO_E_INVALID_ARG before a request is
    // built. It must accept the same lengths as AttachRequest, 1 to 64.
    return !name.empty() && name.size() <= MaxOwnerName;
}

} // namespace

//-----------------------------------------------------------------------------
// KyProxyCHSDIRX

KyProxyCHSDIRX::~KyProxyCHSDIRX()
{
    // Releases a mapping that is still held when the proxy goes away without a Detach. A buffer
    // address supplied by the driver itself is not recorded in m_pMapped and is not unmapped here.
    if (m_pMapped != nullptr && m_pDriver != nullptr)
        m_pDriver->UnMapMemory(static_cast<unsigned>(m_MappedSize), m_pMapped);
}

NURVO_RESULT KyProxyCHSDIRX::Attach(bool flag, const std::string& name)
{
    if (!ValidOwner(name))
        return NURVO_E_INVALID_ARG;
    KyProxyRequest request = AttachRequest(*this, flag, name);
    return Send(KY_IOCTL_CHSDIRX, request, nullptr);
}

NURVO_RESULT KyProxyCHSDIRX::Configure(const Configuration& config)
{
    // The request has four port slots, at bytes 20 to 35. A fifth port would overwrite the buffer
    // size at byte 36.
    if (config.m_LinkPorts.size() > 4)
        return NURVO_E_INVALID_ARG;
    if (!IsRate(config.m_SdiRate))
        return NURVO_E_INVALID_RATE;
    // Fifteen words, at bytes 16 to 75. The offsets below are the driver's layout, so a field
    // cannot be moved or inserted without changing the driver too.
    KyProxyRequest request = NewRequest(1, 60);
    if (!request.Valid())
        return NURVO_E_OUT_OF_MEM;
    // The count tells how many of the four slots are in use; slots beyond it are not written.
    request.Put<int32_t>(16, static_cast<int32_t>(config.m_LinkPorts.size()));
    // Ports are counted from 1 in the configuration and from 0 in the request, so port 1 is sent
    // as 0.
    for (size_t i = 0; i < config.m_LinkPorts.size(); ++i)
        request.Put<int32_t>(20 + 4 * i, config.m_LinkPorts[i] - 1);
    request.Put<int32_t>(36, config.m_BufferSize);
    request.Put<int32_t>(40, config.m_FramePeriod);
    request.Put<int32_t>(44, config.m_ValueA);
    request.Put<int32_t>(48, config.m_ValueB);
    request.Put<int32_t>(52, config.m_HancSymbols);
    request.Put<int32_t>(56, config.m_VideoSymbols);
    request.Put<int32_t>(60, config.m_NumLines);
    request.Put<int32_t>(64, config.m_SdiRate);
    request.Put<int32_t>(68, config.m_Interlaced ? 1 : 0);
    request.Put<int32_t>(72, config.m_ChannelFlag ? 1 : 0);
    return Send(KY_IOCTL_CHSDIRX, request, nullptr);
}

NURVO_RESULT KyProxyCHSDIRX::Detach()
{
    NURVO_RESULT result = Command(KY_IOCTL_CHSDIRX, 2);
    // The mapping is removed once the driver has accepted the detach, and the result of the
    // unmapping becomes the result of the call. A pointer obtained through that mapping must not
    // be used afterwards.
    if (result == NURVO_OK && m_pMapped != nullptr)
        result = m_pDriver->UnMapMemory(static_cast<unsigned>(m_MappedSize), m_pMapped);
    m_pMapped = nullptr;
    m_MappedSize = 0;
    return result;
}

NURVO_RESULT KyProxyCHSDIRX::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_CHSDIRX, 3, mode);
}

NURVO_RESULT KyProxyCHSDIRX::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_CHSDIRX, 4, mode);
}

NURVO_RESULT KyProxyCHSDIRX::WaitForFmtEvent(int timeout, int& counter, int& value, bool& flag)
{
    KyProxyBuffer reply(12);
    const int32_t word = timeout;
    return DecodeFmtEvent(Query(KY_IOCTL_CHSDIRX, 5, &word, 1, reply), reply, counter, value, flag);
}

NURVO_RESULT KyProxyCHSDIRX::GetWriteOffset(unsigned& offset)
{
    // The word helper works on signed values; the cast restores offsets of 2^31 and above, and
    // SetReadOffset makes the opposite conversion.
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_CHSDIRX, 6, value);
    if (result == NURVO_OK)
        offset = static_cast<unsigned>(value);
    return result;
}

NURVO_RESULT KyProxyCHSDIRX::SetReadOffset(unsigned offset)
{
    return SetWord(KY_IOCTL_CHSDIRX, 7, static_cast<int32_t>(offset));
}

NURVO_RESULT KyProxyCHSDIRX::GetProperties(ChannelProperties& properties)
{
    KyProxyBuffer reply(20);
    NURVO_RESULT result = Query(KY_IOCTL_CHSDIRX, 8, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        // Keeps the two lowest bits and drops the rest: a word of 7 is stored as 3.
        properties.m_Flags = reply.Get<int32_t>(0) & 3;
        properties.m_Value1 = reply.Get<int32_t>(4);
        properties.m_Value2 = reply.Get<int32_t>(8);
        properties.m_Value3 = reply.Get<int32_t>(12);
        properties.m_StreamAlignment = reply.Get<int32_t>(16);
    }
    return result;
}

NURVO_RESULT KyProxyCHSDIRX::GetSdiStatus(SdiStatus& status)
{
    KyProxyBuffer reply(48);
    NURVO_RESULT result = Query(KY_IOCTL_CHSDIRX, 9, nullptr, 0, reply);
    // Decoding starts behind the first word, which is not stored, so m_ClockDetect in status is
    // left as the caller had it.
    if (result == NURVO_OK)
        status.Decode(reply.Data() + 4);
    return result;
}

NURVO_RESULT KyProxyCHSDIRX::MapDmaBufferToUser(unsigned char*& buffer, int& size, int& maxLoad)
{
    // A 64-bit buffer address, then the size and the maximum load as 32-bit words.
    KyProxyBuffer reply(16);
    NURVO_RESULT result = Query(KY_IOCTL_CHSDIRX, 10, nullptr, 0, reply);
    if (result != NURVO_OK)
    {
        buffer = nullptr;
        size = 0;
        maxLoad = 0;
        return result;
    }
    // The address arrives as 64 bits whatever the size of a pointer in this process, hence the
    // step through uintptr_t.
    buffer = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(reply.Get<uint64_t>(0)));
    size = reply.Get<int32_t>(8);
    maxLoad = reply.Get<int32_t>(12);
    // A nonzero address can be used directly. Zero means that the buffer still has to be mapped
    // from here, using the size just received.
    if (buffer != nullptr)
        return NURVO_OK;
    void* mapped = nullptr;
    // The offset selects the port's buffer: port index 0 maps at one step and index 1 at two, so
    // offset 0 is not used. The cast comes before the multiplication to keep the product in 64
    // bits.
    const uint64_t offset = static_cast<uint64_t>(m_PortIndex + 1) * KY_CHSDIRX_MAP_STEP;
    // If the mapping fails, buffer is still null, while size and maxLoad already hold the values
    // of the reply.
    result = m_pDriver->MapMemory(static_cast<unsigned>(size), &mapped, offset);
    if (result != NURVO_OK)
        return result;
    buffer = static_cast<unsigned char*>(mapped);
    // Remembered with its size for Detach and the destructor. The proxy owns the mapping, and the
    // caller must not unmap it.
    m_pMapped = buffer;
    m_MappedSize = size;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// KyProxyCHSDIRXPHYONLY

NURVO_RESULT KyProxyCHSDIRXPHYONLY::Attach(bool flag, const std::string& name)
{
    if (!ValidOwner(name))
        return NURVO_E_INVALID_ARG;
    KyProxyRequest request = AttachRequest(*this, flag, name);
    return Send(KY_IOCTL_CHSDIRXPHYONLY, request, nullptr);
}

NURVO_RESULT KyProxyCHSDIRXPHYONLY::Configure(const Configuration& config)
{
    // This channel takes nothing but the rate from its configuration, so a single word is enough
    // where KyProxyCHSDIRX sends fifteen.
    if (!IsRate(config.m_SdiRate))
        return NURVO_E_INVALID_RATE;
    return SetWord(KY_IOCTL_CHSDIRXPHYONLY, 1, config.m_SdiRate);
}

NURVO_RESULT KyProxyCHSDIRXPHYONLY::Detach()
{
    return Command(KY_IOCTL_CHSDIRXPHYONLY, 2);
}

NURVO_RESULT KyProxyCHSDIRXPHYONLY::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_CHSDIRXPHYONLY, 3, mode);
}

NURVO_RESULT KyProxyCHSDIRXPHYONLY::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_CHSDIRXPHYONLY, 4, mode);
}

NURVO_RESULT KyProxyCHSDIRXPHYONLY::GetSdiStatus(SdiStatus& status)
{
    KyProxyBuffer reply(48);
    NURVO_RESULT result = Query(KY_IOCTL_CHSDIRXPHYONLY, 5, nullptr, 0, reply);
    // The same layout as the status reply of KyProxyCHSDIRX, with eleven words behind a leading
    // one that is not stored.
    if (result == NURVO_OK)
        status.Decode(reply.Data() + 4);
    return result;
}

//-----------------------------------------------------------------------------
// KyProxyST425LR

NURVO_RESULT KyProxyST425LR::GetLinkOrder(std::vector<int>& order)
{
    KyProxyBuffer reply(4);
    NURVO_RESULT result = Query(KY_IOCTL_ST425LR, 0, nullptr, 0, reply);
    if (result != NURVO_OK)
        return result;
    // Sized after the query has succeeded, so a failure leaves the caller's vector as it was. Each
    // link takes one byte of the reply and comes back as 0 to 255.
    order.resize(4);
    for (size_t i = 0; i < 4; ++i)
        order[i] = reply.Data()[i];
    return NURVO_OK;
}

NURVO_RESULT KyProxyST425LR::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_ST425LR, KY_ST425LR_CMD_GET_OPMODE, mode);
}

NURVO_RESULT KyProxyST425LR::SetLinkOrder(const std::vector<int>& order)
{
    // The reply and the request both hold exactly four entries, and a shorter vector would be read
    // past its end below.
    if (order.size() != 4)
        return NURVO_E_INVALID_ARG;
    // One byte per link from byte 16 on. Entries are cut to their low eight bits and not checked
    // for range, so 256 would be sent as 0.
    KyProxyRequest request = NewRequest(2, 4);
    if (request.Valid())
        for (size_t i = 0; i < 4; ++i)
            request.Data()[16 + i] = static_cast<unsigned char>(order[i] & 0xFF);
    return Send(KY_IOCTL_ST425LR, request, nullptr);
}

NURVO_RESULT KyProxyST425LR::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_ST425LR, 3, mode);
}

//-----------------------------------------------------------------------------
// KyProxyS12GTO3G

NURVO_RESULT KyProxyS12GTO3G::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_S12GTO3G, 0, mode);
}

NURVO_RESULT KyProxyS12GTO3G::GetScalingEnable(bool& enable)
{
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_S12GTO3G, 1, value);
    // Only a word of exactly 1 reads as enabled, matching the 1 or 0 that SetScalingEnable sends.
    // On failure enable is not written.
    if (result == NURVO_OK)
        enable = value == 1;
    return result;
}

NURVO_RESULT KyProxyS12GTO3G::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_S12GTO3G, 2, mode);
}

NURVO_RESULT KyProxyS12GTO3G::SetScalingEnable(bool enable)
{
    return SetWord(KY_IOCTL_S12GTO3G, 3, enable ? 1 : 0);
}
