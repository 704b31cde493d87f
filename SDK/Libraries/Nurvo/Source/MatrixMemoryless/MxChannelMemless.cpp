// What both directions of the memoryless SDI channel share.
#include "MatrixMemoryless/MxChannelMemless.h"

#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Matrix/HdChannel.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxySdiRx.h"
#include "Proxies/KyProxySdiTxBlocks.h"

#include <algorithm>
#include <cstring>

namespace {

// Packs and unpacks the receive and transmit frame headers, drives the channel's operating mode,
// lays out coded lines in a DMA ring and checks a set of ports. Start, Pause and Stop go through
// SetOperationMode, which runs one or two Do... steps; each passes through Transition, which
// records the mode reached. Frame numbering shares m_FrameCount and m_LastFrameId: StartOrPause
// seeds them and ExtendFrameId carries them on. InitCodedLineGeometry computes the CodedLineProps
// by which DescribeRingLines later splits ring memory into sections. Start and Pause need an
// attached port and valid m_CodedFrameProps first.
uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The low half goes first, so 0x11223344 is stored as 44 33 22 11 whatever the host's byte order.
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, static_cast<uint16_t>(v));
    Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Guards the narrowing casts in TxFrameHeader::Init, which would otherwise silently drop the high
// bits.
bool Fits16(int v)
{
    return v >= 0 && v <= 0xFFFF;
}

} // namespace

//-----------------------------------------------------------------------------
// Frame headers

void MxChannelMemless::RxFrameHeader::Decode(const uint8_t* bytes)
{
    m_SyncMarker = Get32(bytes);
    // The format sits in the high nibble of byte 4, so 0x30 gives 3. The low nibble and byte 5 are
    // ignored, and nothing is validated here; the caller needs at least 16 readable bytes.
    m_CodedLineFormat = bytes[4] >> 4;
    m_SeqNum = Get16(bytes + 6);
    m_Time = KyTimeOfDay(Get32(bytes + 8), Get32(bytes + 12));
}

void MxChannelMemless::RxFrameHeader::Encode(uint8_t* bytes) const
{
    // Clearing first gives the bytes that no field covers, such as byte 5, a defined value. A
    // format above 15 loses its high bits in the mask below.
    std::memset(bytes, 0, RX_HEADER_SIZE);
    Put32(bytes, m_SyncMarker);
    bytes[4] = static_cast<uint8_t>((m_CodedLineFormat & 0xF) << 4);
    Put16(bytes + 6, m_SeqNum);
    Put32(bytes + 8, m_Time.m_Seconds);
    Put32(bytes + 12, m_Time.m_Nanoseconds);
}

// Sizes are stored in units of the alignment so that they fit 16 bits: 70000 bytes do not fit at
// alignment 1, but at alignment 2 they become 35000 units. Only the first HANC section is
// recorded. On false the header keeps its old contents, because every check comes before the first
// assignment.
bool MxChannelMemless::TxFrameHeader::Init(int codedLineFormat, int numLines, const CodedLineProps& props,
                                           int alignment)
{
    const CodedSectionProps& hanc = props.m_HancSections[0];
    const CodedSectionProps& video = props.m_VideoSection;
    // The alignment test must stay first: the short circuit keeps the divisions after it from
    // dividing by zero.
    if (alignment < 1 || !Fits16(numLines) || !Fits16(hanc.m_NumBytes / alignment) ||
        !Fits16(hanc.m_NumSymbols) || !Fits16(video.m_NumBytes / alignment) || !Fits16(video.m_NumSymbols))
        return false;
    m_SyncMarker = SYNC_MARKER;
    m_CodedLineFormat = codedLineFormat;
    m_FrameNumber = 0;
    m_NumLines = static_cast<uint16_t>(numLines);
    m_HancUnits = static_cast<uint16_t>(hanc.m_NumBytes / alignment);
    m_HancSymbols = static_cast<uint16_t>(hanc.m_NumSymbols);
    m_VideoUnits = static_cast<uint16_t>(video.m_NumBytes / alignment);
    m_VideoSymbols = static_cast<uint16_t>(video.m_NumSymbols);
    return true;
}

void MxChannelMemless::TxFrameHeader::Decode(const uint8_t* bytes)
{
    m_SyncMarker = Get32(bytes);
    m_CodedLineFormat = bytes[4] >> 4;
    // The fields from here on start at byte 8; bytes 5 to 7 are skipped, and Encode leaves them
    // zero.
    m_FrameNumber = Get16(bytes + 8);
    m_NumLines = Get16(bytes + 10);
    m_HancUnits = Get16(bytes + 12);
    m_HancSymbols = Get16(bytes + 14);
    m_VideoUnits = Get16(bytes + 16);
    m_VideoSymbols = Get16(bytes + 18);
}

void MxChannelMemless::TxFrameHeader::Encode(uint8_t* bytes) const
{
    std::memset(bytes, 0, TX_HEADER_SIZE);
    Put32(bytes, m_SyncMarker);
    bytes[4] = static_cast<uint8_t>((m_CodedLineFormat & 0xF) << 4);
    Put16(bytes + 8, m_FrameNumber);
    Put16(bytes + 10, m_NumLines);
    Put16(bytes + 12, m_HancUnits);
    Put16(bytes + 14, m_HancSymbols);
    Put16(bytes + 16, m_VideoUnits);
    Put16(bytes + 18, m_VideoSymbols);
}

//-----------------------------------------------------------------------------
// Construction and the operations of both directions

MxChannelMemless::MxChannelMemless() : m_CodedFrameProps(KyVideoStandard{-1, 0})
{
}

// The fallback returns an error and leaves the caller's descriptors untouched.
NURVO_RESULT MxChannelMemless::GetLines(int, CodedLineDesc*) const
{
    return NURVO_E_NOT_IMPLEMENTED;
}

NURVO_RESULT MxChannelMemless::SetIoConfig(KyIoConfig& config)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    KyCaps caps;
    if (!m_Port.m_PhysPorts.empty())
    {
        const PhysPort& first = m_Port.m_PhysPorts.front();
        // Port numbers count from 1, but the device's capability index counts from 0.
        if (first.m_pDevice != nullptr)
            caps = first.m_pDevice->PortCaps(first.m_Port - 1);
    }
    // The check runs before any device is touched, against the capabilities of the first port
    // only; with no port or no device they stay default constructed.
    NURVO_RESULT result = HdChannel::CheckIoConfig(config, caps);
    if (result >= 4096)
        return result;
    for (const PhysPort& p : m_Port.m_PhysPorts)
    {
        if (config.m_Port != -1 && config.m_Port != p.m_Port)
            continue;
        config.m_Port = p.m_Port;
        if (p.m_pDevice == nullptr)
            return NURVO_E_DEVICE;
        result = p.m_pDevice->SetIoConfig(&config, 1);
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

// The frame counter is loaded only when m_ResetFrameCount is set, which Stop does. Going from
// Pause to Start therefore continues the running count and ignores the new startFrame.
NURVO_RESULT MxChannelMemless::StartOrPause(int64_t startFrame, KyOperationalMode mode)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (!m_CodedFrameProps.IsValid())
        return NURVO_E_NO_VIDSTD;
    if (m_ResetFrameCount)
    {
        m_FrameCount = startFrame;
        // Only the low 16 bits travel in a frame id: startFrame 65541 (0x10005) gives 5. Clearing
        // the valid flag below keeps the first event from being taken for a wrap.
        m_LastFrameId = static_cast<uint16_t>(startFrame & 0xFFFF);
        m_LastFrameIdValid = false;
        m_ResetFrameCount = false;
    }
    const NURVO_RESULT result = SetOperationMode(mode);
    // Codes below 4096 count as success, so a step's nonzero success code is reduced to plain
    // NURVO_OK here.
    return result >= 4096 ? result : NURVO_OK;
}

NURVO_RESULT MxChannelMemless::Start(int64_t startFrame)
{
    return StartOrPause(startFrame, KY_OPMODE_RUN);
}

NURVO_RESULT MxChannelMemless::Pause(int64_t startFrame)
{
    return StartOrPause(startFrame, KY_OPMODE_STANDBY);
}

NURVO_RESULT MxChannelMemless::Stop()
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Set before the mode change, so the next start reloads the counter even if going idle fails.
    m_ResetFrameCount = true;
    const NURVO_RESULT result = SetOperationMode(KY_OPMODE_IDLE);
    return result >= 4096 ? result : NURVO_OK;
}

//-----------------------------------------------------------------------------
// State machine

NURVO_RESULT MxChannelMemless::SetOperationMode(KyOperationalMode mode)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (mode < KY_OPMODE_IDLE || mode > KY_OPMODE_RUN)
        return NURVO_E_INVALID_MODE;
    // Asking for the current mode succeeds without running any step; the cases below rely on the
    // two modes being different.
    if (m_OpMode == mode)
        return NURVO_OK;
    NURVO_RESULT result = NURVO_OK;
    // Idle and run are never joined directly; the way leads through standby. If the second step
    // fails, the channel stays in standby, because Transition has already recorded the first.
    switch (m_OpMode)
    {
    case -1:
        // The side's standby-to-idle work leaves the blocks idle first.
        m_OpMode = KY_OPMODE_STANDBY;
        result = SetOperationMode(KY_OPMODE_IDLE);
        if (result >= 4096)
            return result;
        // From the unknown mode -1 a request for run thus goes standby, idle, standby, run. A
        // request for idle returns at once here, as idle has just been reached.
        return SetOperationMode(mode);
    case KY_OPMODE_IDLE:
        result = DoIdleToStandy();
        if (result < 4096 && mode == KY_OPMODE_RUN)
            result = DoStandbyToRun();
        return result;
    case KY_OPMODE_STANDBY:
        // Standby itself was handled above, so a mode other than idle can only be run.
        return mode == KY_OPMODE_IDLE ? DoStandbyToIdle() : DoStandbyToRun();
    case KY_OPMODE_RUN:
        result = DoRunToStandby();
        if (result < 4096 && mode == KY_OPMODE_IDLE)
            result = DoStandbyToIdle();
        return result;
    default:
        return NURVO_OK;
    }
}

// The mode changes only after the step has succeeded; on failure m_OpMode still names the mode the
// channel was leaving, and a later request starts from there. The step's own success code is
// passed up.
NURVO_RESULT MxChannelMemless::Transition(NURVO_RESULT (MxChannelMemless::*step)(), int32_t target)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT result = (this->*step)();
    if (result >= 4096)
        return result;
    m_OpMode = target;
    return result;
}

NURVO_RESULT MxChannelMemless::DoIdleToStandy()
{
    return Transition(&MxChannelMemless::DoIdleToStandyImpl, KY_OPMODE_STANDBY);
}

NURVO_RESULT MxChannelMemless::DoStandbyToIdle()
{
    return Transition(&MxChannelMemless::DoStandbyToIdleImpl, KY_OPMODE_IDLE);
}

NURVO_RESULT MxChannelMemless::DoStandbyToRun()
{
    return Transition(&MxChannelMemless::DoStandbyToRunImpl, KY_OPMODE_RUN);
}

NURVO_RESULT MxChannelMemless::DoRunToStandby()
{
    return Transition(&MxChannelMemless::DoRunToStandbyImpl, KY_OPMODE_STANDBY);
}

// Widens the 16-bit id of an event to the 64-bit frame count by replacing the low 16 bits. With a
// count of 0x1FFFE and id 1 this first gives 0x10001, and the wrap then adds 0x10000 for 0x20001.
void MxChannelMemless::ExtendFrameId(FormatEventStatus& status)
{
    const uint16_t id = static_cast<uint16_t>(status.m_FrameId & 0xFFFF);
    m_FrameCount = (m_FrameCount & ~int64_t(0xFFFF)) | id;
    // A smaller id counts as a wrap only if the last one was among the top 16 values, 0xFFF0 to
    // 0xFFFF. After any other id a smaller one, such as 0x7FFF after 0x8000, moves the count back
    // within the same block of 65536.
    if (m_LastFrameIdValid && id < m_LastFrameId && m_LastFrameId > 0xFFEF)
        m_FrameCount += 0x10000;
    m_LastFrameId = id;
    m_LastFrameIdValid = true;
    status.m_FrameCount = m_FrameCount;
}

//-----------------------------------------------------------------------------
// Ring geometry

int MxChannelMemless::NumFramesToDmaBufferSize(int numFrames, int frameSize) const
{
    // In 64 bits: sizes above 2^30 would overflow before the cap.
    int64_t size = static_cast<int64_t>(std::max(numFrames, 0)) * std::max(frameSize, 0);
    // Rounds up to whole 4096-byte pages, then to a power of two: 3 frames of 5000000 bytes make
    // 15000000, then 15003648, then 16777216. The loop stops at 2^40, since larger sizes are
    // capped below anyway.
    size = (size + 4095) / 4096 * 4096;
    int64_t power = 1;
    while (power < size && power < (int64_t(1) << 40))
        power <<= 1;
    size = power;
    if (size < MIN_DMA_BUF_SIZE)
        return MIN_DMA_BUF_SIZE;
    // A capped ring can hold fewer frames than were asked for.
    if (size > MAX_DMA_BUF_SIZE)
        return MAX_DMA_BUF_SIZE;
    return static_cast<int>(size);
}

// Works out the size of each section of a coded line and of the whole line at the given alignment.
// The three outputs are written only after every check has passed, so an error leaves them as they
// were.
NURVO_RESULT MxChannelMemless::InitCodedLineGeometry(const MxVidStdPropsSdi& props, int alignmentBits,
                                                     bool withPrefix, int maxLineSize, CodedLineProps& lineProps,
                                                     int& numLines, int& alignment)
{
    if (!props.IsValid())
        return NURVO_E_INVALID_VIDSTD;
    // 128 bits give 16 bytes. Fewer than 8 bits give 0 and are refused, as is 24 bits: 3 & 2 is
    // not zero.
    const int a = alignmentBits / 8;
    // A mask of ~(A - 1) rounds offsets down: A must be a power of two.
    if (a < 1 || (a & (a - 1)) != 0)
        return NURVO_E_NOT_SUPPORTED;
    const MxCodedFramePropsSdi coded(props);
    if (!coded.IsValid())
        return NURVO_E_INVALID_VIDSTD;
    const KyMxHancProps hanc = props.HancProps(KY_PXFMT_UYVY422_10B);
    const KyMxVideoProps video = props.VideoProps(KY_PXFMT_UYVY422_10B);
    const std::vector<KyMxVancProps> vanc = props.VancProps(KY_PXFMT_UYVY422_10B);
    // The plane 0 accesses below depend on this check; VANC planes may be missing, and their
    // sections then keep their default sizes.
    if (hanc.NumPlanes() < 1 || video.NumPlanes() < 1)
        return NURVO_E_INVALID_VIDSTD;
    CodedLineProps p;
    const bool is4k = props.Is4k();
    // The prefix exists only for 4K and only on request: 4 bytes, padded to the alignment, so 16
    // bytes at alignment 16.
    p.m_PrefixSize = withPrefix && is4k ? RoundUpToAlignment(4, a) : 0;
    p.m_NumHancSections = coded.m_NumHancSections;
    for (int s = 0; s < p.m_NumHancSections && s < 2; s++)
    {
        p.m_HancSections[s].m_NumSymbols = hanc.m_Planes[0].m_NumSymbols;
        p.m_HancSections[s].m_NumBytes = hanc.m_Planes[0].NumBytesPerLine(a);
    }
    p.m_VideoSection.m_NumSymbols = video.m_Planes[0].m_NumSymbols;
    p.m_VideoSection.m_NumBytes = video.m_Planes[0].NumBytesPerLine(a);
    p.m_NumVancSections = coded.m_NumVancSections;
    if (!vanc.empty() && vanc[0].NumPlanes() >= 1)
        for (int s = 0; s < p.m_NumVancSections && s < 2; s++)
        {
            p.m_VancSections[s].m_NumSymbols = vanc[0].m_Planes[0].m_NumSymbols;
            p.m_VancSections[s].m_NumBytes = vanc[0].m_Planes[0].NumBytesPerLine(a);
        }
    // VANC is left out of the sum because it occupies the same bytes as the video section, as
    // DescribeLine shows. Summing in 64 bits lets the limit be tested before the size is narrowed
    // to 32 bits.
    const int64_t lineSize = static_cast<int64_t>(p.m_PrefixSize) + p.m_HancSections[0].m_NumBytes +
                             (p.m_NumHancSections == 2 ? p.m_HancSections[1].m_NumBytes : 0) +
                             p.m_VideoSection.m_NumBytes;
    // A line that straddles the ring end is handed out in the bounce buffer.
    if (lineSize > maxLineSize)
        return NURVO_E_NOT_SUPPORTED;
    p.m_LineSize = static_cast<int32_t>(lineSize);
    lineProps = p;
    numLines = coded.NumLines();
    alignment = a;
    return NURVO_OK;
}

// Only computes pointers and reads no line data. The order in memory is prefix, one or two HANC
// sections, then video: a 16-byte prefix and two HANC sections of 400 bytes put the video at
// offset 816.
void MxChannelMemless::DescribeLine(uint8_t* line, const CodedLineProps& props, CodedLineDesc& desc)
{
    desc.m_Prefix = props.m_PrefixSize > 0 ? line : nullptr;
    uint8_t* at = line + props.m_PrefixSize;
    desc.m_NumHancSections = props.m_NumHancSections;
    desc.m_Hanc[0] = CodedSection{props.m_HancSections[0].m_NumSymbols, at};
    at += props.m_HancSections[0].m_NumBytes;
    const bool twoHanc = props.m_NumHancSections == 2;
    // Without a second HANC section this entry has no symbols and its pointer coincides with the
    // video start.
    desc.m_Hanc[1] = CodedSection{twoHanc ? props.m_HancSections[1].m_NumSymbols : 0, at};
    if (twoHanc)
        at += props.m_HancSections[1].m_NumBytes;
    desc.m_NumVancSections = props.m_NumVancSections;
    desc.m_Video = CodedSection{props.m_VideoSection.m_NumSymbols, at};
    // VANC and video share one address; which of them a line carries is not decided here. A second
    // VANC section follows the first within the same area.
    desc.m_Vanc[0] = CodedSection{props.m_VancSections[0].m_NumSymbols, at};
    const bool twoVanc = props.m_NumVancSections == 2;
    desc.m_Vanc[1] = CodedSection{twoVanc ? props.m_VancSections[1].m_NumSymbols : 0,
                                  at + props.m_VancSections[0].m_NumBytes};
}

// Describes lines in up to three stretches: whole lines before the ring end, one line across it in
// the bounce buffer, and the rest from the ring start. With 100-byte lines, 250 contiguous bytes
// and 5 lines, two lie in place, the third joins 50 bytes from either end, and the last two begin
// at start + 50. The caller provides numLines descriptors and a bounce buffer of at least one
// line.
void MxChannelMemless::DescribeRingLines(uint8_t* at, int64_t contig, uint8_t* start, int numLines,
                                         const CodedLineProps& props, uint8_t* bounce, bool copyIn,
                                         CodedLineDesc* descs)
{
    const int64_t size = props.m_LineSize;
    if (size <= 0 || numLines <= 0)
        return;
    const int contigLines = static_cast<int>(std::min<int64_t>(contig / size, numLines));
    int n = 0;
    auto run = [&](uint8_t* from, int count) {
        for (int i = 0; i < count; i++, n++)
        {
            DescribeLine(from + i * size, props, descs[n]);
            descs[n].m_InDmaBuf = true;
            // Counts the lines left in this unbroken stretch, this one included: three lines get
            // 3, 2 and 1.
            descs[n].m_NumContiguous = count - i;
        }
    };
    run(at, contigLines);
    // Bytes may remain before the ring end here, but they belong to no requested line; going on
    // would write a descriptor past the array.
    if (n == numLines)
        return;
    const int64_t rest = contig - static_cast<int64_t>(contigLines) * size;
    uint8_t* next = start;
    if (rest > 0)
    {
        // Without copyIn the bounce buffer is handed out with whatever it holds, and nothing here
        // copies it back to the ring.
        if (copyIn)
        {
            std::memcpy(bounce, at + contigLines * size, static_cast<size_t>(rest));
            std::memcpy(bounce + rest, start, static_cast<size_t>(size - rest));
        }
        DescribeLine(bounce, props, descs[n]);
        // Zero contiguous lines and a false m_InDmaBuf mark a line that stands alone outside the
        // ring.
        descs[n].m_InDmaBuf = false;
        descs[n].m_NumContiguous = 0;
        n++;
        next = start + (size - rest);
    }
    run(next, numLines - n);
}

//-----------------------------------------------------------------------------
// Port sets

NURVO_RESULT MxChannelMemless::CheckPortSet(const MxPortImpl& port, bool input, const PhysPort*& master,
                                            int& masterNumber)
{
    // The master pointer stays null on every error, whereas masterNumber may already be set when a
    // later check fails.
    master = nullptr;
    masterNumber = -1;
    if (port.m_PhysPorts.empty())
        return NURVO_E_INVALID_PORT;
    int64_t serial = 0;
    for (size_t i = 0; i < port.m_PhysPorts.size(); i++)
    {
        IDevice* device = port.m_PhysPorts[i].m_pDevice;
        if (device == nullptr || device->Category() != KY_CATEGORY_PCIE)
            return NURVO_E_DEVICE;
        const NURVO_RESULT result = device->CheckFirmwareStatus();
        if (result >= 4096)
            return result;
        // All ports must be on one card; the serial is compared, not the pointer, so separate
        // device objects of the same card pass.
        if (i == 0)
            serial = device->Serial();
        else if (device->Serial() != serial)
            return NURVO_E_DEVICE;
        const int number = port.m_PhysPorts[i].m_Port;
        if (number < 1 || number > device->NumPorts())
            return NURVO_E_NO_SUCH_PORT;
    }
    const PhysPort& found = port.MasterPort(masterNumber);
    if (masterNumber < 1 || found.m_pDevice == nullptr)
        return NURVO_E_INVALID_PORT;
    // Only the master port needs the SDI function for the wanted direction; the others are checked
    // for device, firmware, serial and port number.
    if (!HasSdiFunction(found, input))
        return NURVO_E_NOT_SUPPORTED;
    master = &found;
    return NURVO_OK;
}

// Probes by setting up a temporary KyAf on the port and looking for the receive or transmit proxy
// in it. A missing device, a missing core and a failed Init all count as not having the function.
bool MxChannelMemless::HasSdiFunction(const PhysPort& port, bool input)
{
    KyProxyCORE* core = port.m_pDevice != nullptr ? port.m_pDevice->GetProxyCore() : nullptr;
    if (core == nullptr)
        return false;
    KyAf af;
    if (af.Init(input ? KY_AF_ASISDIRX : KY_AF_ASISDITX, core, port.m_Port - 1) >= 4096)
        return false;
    const KyProxyType type = input ? KyProxyCHSDIRX::PROXY_TYPE : KyProxySDITXF::PROXY_TYPE;
    return af.Proxies().Get(KyProxyId(type, std::string())) != nullptr;
}

// An unknown capability name and a missing device give false just like an absent capability, so
// the caller cannot tell them apart.
bool MxChannelMemless::PortHasCap(const PhysPort& port, const char* name)
{
    int index = -1;
    if (port.m_pDevice == nullptr || KyCapDefs::Instance()->GetCapIdx(name, index) >= 4096 || index < 0)
        return false;
    return (port.m_pDevice->PortCaps(port.m_Port - 1) & KyCaps(index)) != 0;
}
