// The receive direction of the memoryless SDI channel.
#include "MatrixMemoryless/MxChannelMemlessRx.h"

#include "Channels/AsiSdiRxSlavePorts_Bb2.h"
#include "Channels/AsiSdiTxSlavePorts_Bb2.h"
#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Matrix/HdSdiUtil.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalSdiRx.h"
#include "Util/Utility.h"

#include <algorithm>
#include <cstring>

namespace {

// Attach compares the value the device reports for the downscale group with VALUE_SCALE_12GTO3G,
// so these numbers must agree with the device's own coding.
constexpr int GROUP_IODOWNSCALE = 2;
constexpr int GROUP_DMATESTMODE = 12;
constexpr int VALUE_3GSDI = 32;
constexpr int VALUE_1080P50 = 56;
constexpr int VALUE_SCALE_12GTO3G = 92;

// Port -1 lets MxChannelMemless::SetIoConfig pick the first physical port and write its number
// back into the record, which is why callers keep a non-const copy.
KyIoConfig IoConfig(int group, int value, int subValue)
{
    KyIoConfig config;
    config.m_Port = -1;
    config.m_Group = group;
    config.m_Value = value;
    config.m_SubValue = subValue;
    return config;
}

} // namespace

//-----------------------------------------------------------------------------
// Ring geometry

NURVO_RESULT MxChannelMemlessRx::SdiRxSimpleProps::Init(const MxVidStdPropsSdi& props, int alignmentBits)
{
    // Works on locals until the geometry is accepted, so a failed Init leaves the members as they
    // were.
    CodedLineProps lineProps;
    int numLines = 0;
    int alignment = 0;
    const NURVO_RESULT result = InitCodedLineGeometry(props, alignmentBits, false, BOUNCE_BUF_SIZE, lineProps,
                                                      numLines, alignment);
    // Result codes from 4096 up are failures throughout; smaller ones count as success.
    if (result >= 4096)
        return result;
    m_StreamAlignment = alignment;
    // With an alignment of 8 bytes the 16-byte header keeps its size; with 32 it takes 32 bytes,
    // and the first coded line starts after the padding.
    m_FrameHeaderSize = RoundUpToAlignment(RX_HEADER_SIZE, alignment);
    m_NumCodedLinesPerFrame = numLines;
    m_LineProps = lineProps;
    m_CodedLineFormat = MxCodedFramePropsSdi::ToDefaultCodedLineFormat(props.m_VidStd);
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Attach and detach

MxChannelMemlessRx::MxChannelMemlessRx() = default;

// Detach leaves the slave ports object alone, so it is deleted here.
MxChannelMemlessRx::~MxChannelMemlessRx()
{
    Detach();
    delete m_pSlavePorts;
}

// Port checks come before anything is allocated. Once m_pAf exists, every failure goes through
// Detach, which undoes the partial attachment, so a failed Attach can be tried again.
NURVO_RESULT MxChannelMemlessRx::Attach(const MxPortImpl& port)
{
    if (IsAttached())
        return NURVO_E_ATTACHED;
    int masterNumber = -1;
    const PhysPort* found = nullptr;
    const NURVO_RESULT checked = CheckPortSet(port, true, found, masterNumber);
    if (checked >= 4096)
        return checked;
    const PhysPort& master = *found;

    m_pBounceBuf = static_cast<uint8_t*>(Utility::MallocAligned(32, BOUNCE_BUF_SIZE));
    if (m_pBounceBuf == nullptr)
        return NURVO_E_OUT_OF_MEM;
    m_pAf = new KyAf();
    // Port numbers count from 1, the device's indices from 0, hence the - 1 here and in
    // GetIoConfig below.
    NURVO_RESULT result = m_pAf->Init(KY_AF_ASISDIRX, master.m_pDevice->GetProxyCore(), masterNumber - 1);
    if (result >= 4096)
    {
        Detach();
        return result;
    }
    m_ExclAccess = !port.m_AttachFlag;
    m_Port = port;
    int downscale = -1;
    // The downscale setting is read from the device only if the port has the capability; a failed
    // read counts as no downscaling. SetIoConfig keeps the flag current afterwards.
    m_Downscale12gTo3g = PortHasCap(master, "SCALE_12GTO3G") &&
                         master.m_pDevice->GetIoConfig(masterNumber - 1, GROUP_IODOWNSCALE, downscale) < 4096 &&
                         downscale == VALUE_SCALE_12GTO3G;
    result = GetProxies();
    if (result < 4096)
        result = InitChannel();
    if (result >= 4096)
    {
        Detach();
        return result;
    }
    return NURVO_OK;
}

// The order matters: Stop still needs the proxy, and the proxy must be detached before m_pAf,
// which supplied it, is deleted. Results of the steps are ignored so that the teardown runs to its
// end, also from the destructor and after a half-finished Attach.
NURVO_RESULT MxChannelMemlessRx::Detach()
{
    if (IsAttached())
        Stop();
    if (m_pPalChSdiRx != nullptr)
        m_pPalChSdiRx->Detach();
    delete m_pAf;
    m_pAf = nullptr;
    // Dropped without a delete: the pointer was obtained from m_pAf in GetProxies.
    m_pPalChSdiRx = nullptr;
    m_ExclAccess = false;
    m_Port.Reset();
    Utility::FreeAligned(m_pBounceBuf);
    m_pBounceBuf = nullptr;
    // The next attachment configures its ring anew.
    m_CodedFrameProps.Init(KyVideoStandard{-1, 0});
    m_SimpleProps = SdiRxSimpleProps();
    return NURVO_OK;
}

// Needs an initialised m_pAf and must run before InitChannel, which uses the proxy at once.
NURVO_RESULT MxChannelMemlessRx::GetProxies()
{
    return m_pAf->GetPal(m_pPalChSdiRx);
}

NURVO_RESULT MxChannelMemlessRx::InitChannel()
{
    NURVO_RESULT result = m_pPalChSdiRx->Attach(m_ExclAccess, std::string());
    if (result >= 4096)
        return result;
    result = InitSlavePorts();
    if (result >= 4096)
        return result;
    // A mode left from an earlier attachment says nothing about the block just attached, so the
    // walk to idle starts from "not set".
    m_OpMode = -1;
    result = SetOperationMode(KY_OPMODE_IDLE);
    if (result >= 4096)
        return result;
    // The test mode group is touched only on ports that have the capability; others skip the step
    // and still succeed.
    if (!m_Port.m_PhysPorts.empty() && PortHasCap(m_Port.m_PhysPorts.front(), "DMATESTMODE"))
    {
        KyIoConfig config = IoConfig(GROUP_DMATESTMODE, DeviceCodes::VALUE_FALSE, -1);
        result = SetIoConfig(config);
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

// Runs on attachment and again for each new standard, replacing the slave ports object each time.
// It accepts the modes "not set" and idle, since InitChannel calls it before the first transition.
NURVO_RESULT MxChannelMemlessRx::InitSlavePorts()
{
    if (m_OpMode != -1 && m_OpMode != KY_OPMODE_IDLE)
        return NURVO_E_NOT_IDLE;
    int masterNumber = -1;
    const PhysPort& master = m_Port.MasterPort(masterNumber);
    if (masterNumber < 1)
        return NURVO_E_INVALID_PORT;
    delete m_pSlavePorts;
    m_pSlavePorts = new AsiSdiRxSlavePorts_Bb2(master.m_pDevice);
    // The sub-ports of a single 6G or 12G link belong to the master's own
    // link: only the ports of a quad link are slaves.
    std::vector<int> slaves;
    // With ports 1 to 4 and master 1, and no sub-ports among them, the slaves are 2, 3 and 4. Any
    // other port count leaves the list empty, yet the object is still initialised and set to idle
    // below.
    if (m_Port.m_PhysPorts.size() == 4)
        for (const PhysPort& p : m_Port.m_PhysPorts)
            if (p.m_Port != masterNumber && !p.m_IsSubPort)
                slaves.push_back(p.m_Port);
    if (!slaves.empty())
    {
        NURVO_RESULT result = AsiSdiRxSlavePorts_Bb2::SetIoConfig(
            master.m_pDevice, slaves, IoConfig(DeviceCodes::GROUP_IODIR, DeviceCodes::VALUE_INPUT,
                                               DeviceCodes::VALUE_INPUT));
        if (result >= 4096)
            return result;
        // The slaves get this fixed standard whatever the channel will receive; SetVidStd applies
        // the real one through SetIoConfig.
        result = AsiSdiTxSlavePorts_Bb2::SetIoConfig(master.m_pDevice, slaves,
                                                     IoConfig(DeviceCodes::GROUP_IOSTD, VALUE_3GSDI, VALUE_1080P50));
        if (result >= 4096)
            return result;
    }
    NURVO_RESULT result = m_pSlavePorts->Init(slaves, KY_SDIRATE_3G, m_ExclAccess);
    if (result >= 4096)
        return result;
    return m_pSlavePorts->SetOperationalMode(KY_OPMODE_IDLE);
}

//-----------------------------------------------------------------------------
// Configuration

NURVO_RESULT MxChannelMemlessRx::SetIoConfig(KyIoConfig& config)
{
    const NURVO_RESULT result = MxChannelMemless::SetIoConfig(config);
    // The flag follows the setting only once the device has accepted it. SetVidStd passes it to
    // the receive block and DetectVidStd to the detection.
    if (result < 4096 && config.m_Group == GROUP_IODOWNSCALE)
        m_Downscale12gTo3g = config.m_Value == VALUE_SCALE_12GTO3G;
    return result;
}

// Idle only, and needed before lines can be read, because it sets the ring geometry that the
// reading methods use. The steps build on each other: port validation, slaves, I/O standard,
// stream alignment, geometry, ring size, and last the block's configuration.
NURVO_RESULT MxChannelMemlessRx::SetVidStd(const MxVidStdPropsSdi& props, int numFrames)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (m_OpMode != KY_OPMODE_IDLE)
        return NURVO_E_NOT_IDLE;
    if (!props.IsValid())
        return NURVO_E_NO_VIDSTD;
    // The block maps its ring once per attachment: a ring of an earlier
    // standard (an earlier run) is given up with the attachment.
    const unsigned char* mapped = nullptr;
    if (m_pPalChSdiRx->GetDmaBufPtr(mapped) < 4096)
    {
        // A copy is needed because Detach resets m_Port, and Attach takes its argument by
        // reference. If the new Attach fails, the channel stays detached.
        const MxPortImpl port = m_Port;
        Detach();
        const NURVO_RESULT result = Attach(port);
        if (result >= 4096)
            return result;
    }
    m_Port.m_VidStd = props.m_VidStd;
    m_Port.m_LinkStd = props.m_LinkStd;
    NURVO_RESULT result = m_Port.Validate(true);
    if (result >= 4096)
        return result;
    const MxCodedFramePropsSdi coded(props);
    result = InitSlavePorts();
    if (result >= 4096)
        return result;
    // From here to the last step the channel reports no standard, so a failure in between does not
    // leave the old one standing beside a partly changed device.
    m_CodedFrameProps.Init(KyVideoStandard{-1, 0});

    int value = -1, subValue = -1;
    result = NurvoVidStd2IoStd(coded.m_VidStd, props.m_LinkStd, value, subValue);
    if (result >= 4096)
        return result;
    KyIoConfig ioStd = IoConfig(DeviceCodes::GROUP_IOSTD, value, subValue);
    result = SetIoConfig(ioStd);
    if (result >= 4096)
        return result;

    const bool is4k = props.Is4k();
    KyProxyCHSDIRX::Configuration config;
    for (const PhysPort& p : m_Port.m_PhysPorts)
        config.m_LinkPorts.push_back(p.m_Port);
    const KyFractionInt fps = coded.m_Fps;
    // The period is in units of 1/250000 second: 25/1 gives 10000, 30000/1001 gives 8341 with the
    // fraction dropped. A zero rate gives 0 instead of a division by zero.
    config.m_FramePeriod = fps.m_Num > 0 ? static_cast<int>(int64_t(fps.m_Den) * 250000 / fps.m_Num) : 0;
    config.m_ValueA = 200;
    config.m_ValueB = 4;
    // A 4K coded line carries two link sections, so the block is given twice the symbols per line
    // and half the lines: 2250 coded lines become 1125.
    config.m_HancSymbols = coded.LineNumSymbolsHanc(true) * (is4k ? 2 : 1);
    config.m_VideoSymbols = coded.LineNumSymbolsVideo() * (is4k ? 2 : 1);
    config.m_NumLines = coded.NumLines() / (is4k ? 2 : 1);
    int rate = HdSdiUtil::SdiRateFromVidStd(props.m_VidStd, props.m_LinkStd);
    // For a quad link the block gets the rate of the four links together: four HD links make 6G,
    // four 3G links 12G.
    if (is4k && props.NumPhysicalLinks() == 4)
        rate = rate == KY_SDIRATE_HD ? KY_SDIRATE_6G : KY_SDIRATE_12G;
    config.m_SdiRate = static_cast<KySdiRate>(rate);
    config.m_Interlaced = coded.IsInterlaced();
    config.m_ChannelFlag = m_Downscale12gTo3g;

    int alignmentBits = 0;
    result = m_pPalChSdiRx->GetStreamAlignment(alignmentBits);
    if (result >= 4096)
        return result;
    SdiRxSimpleProps simple;
    result = simple.Init(props, alignmentBits);
    if (result >= 4096)
        return result;
    m_SimpleProps = simple;
    // The product is formed in 64 bits and capped at INT32_MAX below, so an oversized frame cannot
    // wrap to a small or negative size.
    const int64_t frameSize =
        int64_t(m_SimpleProps.m_NumCodedLinesPerFrame) * m_SimpleProps.m_LineProps.m_LineSize +
        m_SimpleProps.m_FrameHeaderSize;
    config.m_BufferSize = NumFramesToDmaBufferSize(numFrames, static_cast<int>(std::min<int64_t>(frameSize, INT32_MAX)));
    result = m_pPalChSdiRx->Configure(config);
    if (result >= 4096)
        return result;
    // Set last, so a valid standard here means that the block took the whole configuration.
    m_CodedFrameProps = coded;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Transitions

NURVO_RESULT MxChannelMemlessRx::SlavesRunAndRx(int control)
{
    if (m_pSlavePorts != nullptr)
    {
        const NURVO_RESULT result = m_pSlavePorts->SetOperationalMode(KY_OPMODE_RUN);
        if (result >= 4096)
            return result;
    }
    return m_pPalChSdiRx != nullptr ? m_pPalChSdiRx->SetRxControl(control) : NURVO_OK;
}

NURVO_RESULT MxChannelMemlessRx::DoIdleToStandyImpl()
{
    return SlavesRunAndRx(KyPalCHSDIRX::RX_IDLE);
}

NURVO_RESULT MxChannelMemlessRx::DoRunToStandbyImpl()
{
    return SlavesRunAndRx(KyPalCHSDIRX::RX_IDLE);
}

// The one transition that lets the block receive; the other three leave it at RX_IDLE.
NURVO_RESULT MxChannelMemlessRx::DoStandbyToRunImpl()
{
    return SlavesRunAndRx(KyPalCHSDIRX::RX_RECEIVE);
}

NURVO_RESULT MxChannelMemlessRx::DoStandbyToIdleImpl()
{
    return SlavesRunAndRx(KyPalCHSDIRX::RX_IDLE);
}

//-----------------------------------------------------------------------------
// Reading the ring

const unsigned char* MxChannelMemlessRx::ReadPointer(int& avail, int& contig) const
{
    avail = contig = 0;
    if (!IsAttached())
        return nullptr;
    const unsigned char* pointer = m_pPalChSdiRx->GetReadPointer(avail, contig);
    if (pointer == nullptr)
        avail = contig = 0;
    return pointer;
}

// Counts from the read position and drops a partial line. The frame header must have been consumed
// first, or its bytes count as line data. Before SetVidStd the line size is 0, which the check
// keeps out of the division.
int MxChannelMemlessRx::GetNumLinesAvail() const
{
    int avail = 0, contig = 0;
    const int size = m_SimpleProps.m_LineProps.m_LineSize;
    if (ReadPointer(avail, contig) == nullptr || size <= 0)
        return 0;
    return avail / size;
}

NURVO_RESULT MxChannelMemlessRx::GetLines(int maxLines, CodedLineDesc* descs, int& numLines) const
{
    return GetLines(maxLines, descs, 0, numLines);
}

// Consumes nothing: the same lines come back until MarkAsProcessed moves the read position. descs
// must have room for maxLines entries. A line across the ring end is copied to the single bounce
// buffer, so its descriptor holds only until the next call. Having no lines is a success with
// numLines 0.
NURVO_RESULT MxChannelMemlessRx::GetLines(int maxLines, CodedLineDesc* descs, int skipLines, int& numLines) const
{
    numLines = 0;
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    const int64_t size = m_SimpleProps.m_LineProps.m_LineSize;
    int availBytes = 0, contigBytes = 0;
    const unsigned char* pointer = ReadPointer(availBytes, contigBytes);
    if (pointer == nullptr || size <= 0 || maxLines <= 0 || skipLines < 0)
        return NURVO_OK;
    const unsigned char* start = nullptr;
    NURVO_RESULT result = m_pPalChSdiRx->GetDmaBufPtr(start);
    if (result >= 4096)
        return result;
    int64_t avail = availBytes, contig = contigBytes;
    const int64_t skip = skipLines * size;
    if (skip >= avail)
        return NURVO_OK;
    if (skip > 0)
    {
        // With 100-byte lines, avail 1000 and contig 250, skipping 2 lines leaves contig 50 and
        // avail 800. Skipping 3 passes the ring end: reading goes on at start + 50, and the
        // remaining 700 bytes are one run.
        if (skip < contig)
        {
            pointer += skip;
            contig -= skip;
            avail -= skip;
        }
        else
        {
            pointer = start + (skip - contig);
            avail -= skip;
            contig = avail;
        }
    }
    const int n = static_cast<int>(std::min<int64_t>(maxLines, avail / size));
    // The ring is the device's: lines are only read through the descriptors.
    DescribeRingLines(const_cast<uint8_t*>(pointer), contig, const_cast<uint8_t*>(start), n,
                      m_SimpleProps.m_LineProps, m_pBounceBuf, true, descs);
    numLines = n;
    return NURVO_OK;
}

// seqNum carries the expected number in, -1 for any, and the found one out. A wrong marker leaves
// both outputs alone. A wrong number still updates them: expecting 7 and finding 9 returns
// NURVO_E_INVALID with seqNum 9. Numbers have 16 bits, so after 65535 the caller must expect 0,
// not 65536.
NURVO_RESULT MxChannelMemlessRx::CheckFrameHeader(const SdiRxSimpleProps& ring, const FrameHeader& header, int& seqNum,
                                                  KyTimeOfDay& time)
{
    if (header.m_SyncMarker != SYNC_MARKER)
        return NURVO_E_OUT_OF_SYNC;
    time = header.m_Time;
    const int expected = seqNum;
    seqNum = header.m_SeqNum;
    if (expected != -1 && expected != header.m_SeqNum)
        return NURVO_E_INVALID;
    if (header.m_CodedLineFormat != ring.m_CodedLineFormat)
        return NURVO_E_INVALID_FORMAT;
    return NURVO_OK;
}

// Without peek the read position moves past the header area before the header is judged, so a
// rejected header is consumed too. With peek it stays put.
NURVO_RESULT MxChannelMemlessRx::CheckFrameHeader(int& seqNum, KyTimeOfDay& time, bool peek)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    alignas(4) uint8_t bytes[RX_HEADER_SIZE];
    NURVO_RESULT result = m_pPalChSdiRx->Peek(bytes, RX_HEADER_SIZE);
    if (result >= 4096)
        return result;
    // The header area, not only the header: with an alignment above 16
    // bytes the first line starts after the padding.
    if (!peek && (result = m_pPalChSdiRx->Seek(m_SimpleProps.m_FrameHeaderSize)) >= 4096)
        return result;
    FrameHeader header;
    header.Decode(bytes);
    return CheckFrameHeader(header, seqNum, time);
}

// Returns the offset of the first matching header or -1. Steps by the alignment, since headers
// start on its multiples. scanned tells the caller how far it may move: to the match, or to the
// first offset not tested. With h 16, alignment 8 and contig 100, the last test is at 80 and
// scanned ends at 88.
int MxChannelMemlessRx::ScanFrameHeaders(const SdiRxSimpleProps& ring, const uint8_t* data, int contig, int& seqNum,
                                         KyTimeOfDay& time, int& scanned)
{
    const int h = ring.m_FrameHeaderSize;
    const int a = ring.m_StreamAlignment;
    scanned = 0;
    if (h <= 0 || a <= 0 || data == nullptr)
        return -1;
    // Each candidate against the caller's number; only those whose 16
    // bytes lie before the ring end are read in place.
    const int limit = contig / h * h;
    int offset = 0;
    for (; offset < limit && offset + RX_HEADER_SIZE <= contig; offset += a)
    {
        FrameHeader header;
        header.Decode(data + offset);
        // CheckFrameHeader overwrites its arguments even for some rejected headers, so each
        // candidate gets fresh copies and the caller's expected number survives.
        int found = seqNum;
        KyTimeOfDay at;
        if (CheckFrameHeader(ring, header, found, at) >= 4096)
            continue;
        scanned = offset;
        seqNum = found;
        time = at;
        return offset;
    }
    scanned = offset;
    return -1;
}

// On success the read position stands on the header, still to be consumed with CheckFrameHeader.
// On NURVO_E_NOT_FOUND the bytes already ruled out have been passed over, so a later call resumes
// from there. maxBytes -1 means no limit.
NURVO_RESULT MxChannelMemlessRx::FindFrameHeader(int& seqNum, KyTimeOfDay& time, int maxBytes)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    const int h = m_SimpleProps.m_FrameHeaderSize;
    const int a = m_SimpleProps.m_StreamAlignment;
    if (h <= 0 || a <= 0)
        return NURVO_E_NOT_FOUND;
    while (true)
    {
        int avail = 0, contig = 0;
        const unsigned char* pointer = ReadPointer(avail, contig);
        if (pointer == nullptr)
            return NURVO_E_NOT_FOUND;
        if (maxBytes != -1)
        {
            avail = std::min(avail, std::max(maxBytes, 0));
            contig = std::min(contig, avail);
        }
        int found = seqNum;
        KyTimeOfDay at;
        int offset = 0;
        if (ScanFrameHeaders(pointer, contig, found, at, offset) >= 0)
        {
            const NURVO_RESULT result = offset > 0 ? m_pPalChSdiRx->Seek(offset) : NURVO_OK;
            if (result < 4096)
            {
                seqNum = found;
                time = at;
            }
            return result;
        }
        if (offset > 0)
        {
            const NURVO_RESULT result = m_pPalChSdiRx->Seek(offset);
            if (result >= 4096)
                return result;
        }
        // Gives up when the wrapped part adds no whole header area, or too little is left for one.
        // With h and alignment 32, avail 320 and contig 40, offset is 32 and 288 bytes remain, so
        // the area across the end is tested.
        if (avail / h == contig / h || avail - offset < h)
            return NURVO_E_NOT_FOUND;
        // A header may straddle the ring end.
        std::vector<uint8_t> area(static_cast<size_t>(h), 0);
        NURVO_RESULT result = m_pPalChSdiRx->Peek(area.data(), h);
        if (result >= 4096)
            return result;
        FrameHeader header;
        header.Decode(area.data());
        found = seqNum;
        if (CheckFrameHeader(header, found, at) < 4096)
        {
            seqNum = found;
            time = at;
            return NURVO_OK;
        }
        result = m_pPalChSdiRx->Seek(a);
        if (result >= 4096)
            return result;
        // Limits the next pass to bytes already seen, so the search ends even while the device
        // keeps writing. The value cannot become -1, the "no limit" mark, because at least h bytes
        // were left and the alignment is not larger than h.
        maxBytes = avail - offset - a;
    }
}

// Gives lines back to the ring, after which their in-place descriptors must not be used. The frame
// header is not part of the count. -1 discards everything received so far; reading then has to
// find the next header with FindFrameHeader.
NURVO_RESULT MxChannelMemlessRx::MarkAsProcessed(int numLines)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (numLines == -1)
    {
        unsigned offset = 0;
        NURVO_RESULT result = m_pPalChSdiRx->GetWriteOffset(offset);
        if (result >= 4096)
            return result;
        // The mask rounds down to the alignment, a power of two: with 32, offset 1000 becomes 992.
        // The minimum of 1 keeps the mask valid before a ring is configured.
        const unsigned a = static_cast<unsigned>(std::max(m_SimpleProps.m_StreamAlignment, 1));
        return m_pPalChSdiRx->SetReadOffset(offset & ~(a - 1));
    }
    if (numLines < 0)
        return NURVO_E_INVALID_ARG;
    return m_pPalChSdiRx->Seek(numLines * m_SimpleProps.m_LineProps.m_LineSize);
}

// A failed wait leaves status untouched. The id must be stored before ExtendFrameId, which works
// from it to extend the count.
NURVO_RESULT MxChannelMemlessRx::WaitFormatEvent(FormatEventStatus& status, int timeoutMs)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    int frameId = 0, type = 0;
    bool valid = false;
    const NURVO_RESULT result = m_pPalChSdiRx->WaitForFmtEvent(timeoutMs, frameId, type, valid);
    if (result >= 4096)
        return result;
    status.m_FrameId = frameId;
    status.m_EventType = type;
    status.m_IsValid = valid;
    ExtendFrameId(status);
    return NURVO_OK;
}

// Needs an attachment but no standard, so it can be used to choose the one for SetVidStd.
NURVO_RESULT MxChannelMemlessRx::DetectVidStd(KyDetVidStd& detected) const
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pPalChSdiRx->DetectVidStd(detected, m_Downscale12gTo3g);
}
