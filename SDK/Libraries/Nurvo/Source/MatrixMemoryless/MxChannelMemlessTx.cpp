// The memoryless SDI transmit channel.
#include "MatrixMemoryless/MxChannelMemlessTx.h"

#include "Channels/AsiSdiTxSlavePorts_Bb2.h"
#include "Device/DeviceCodes.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalCDMAC.h"
#include "Proxies/KyPalFifo.h"
#include "Proxies/KyProxySdiTxBlocks.h"
#include "Proxies/KyProxyTsBlocks.h"
#include "Util/Utility.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

using namespace DeviceCodes;

namespace {

constexpr int GROUP_DMATESTMODE = 12;
// This value and the 1080p50 subvalue below are what InitSlavePorts puts on the slaves of a quad
// link; SetVidStd later passes them the I/O standard of the real video format.
constexpr int VALUE_3GSDI = 32;
constexpr int SUBVALUE_1080P50 = 56;
// Alignment in bytes of both buffers Attach allocates, the bounce buffer as well as the header
// staging area.
constexpr int HEADER_ALIGN = 32;

// The port stays -1 unless the caller fills it in, as InitChannel does for the DMA test mode.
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
// SdiTxSimpleProps

NURVO_RESULT MxChannelMemlessTx::SdiTxSimpleProps::Init(const MxVidStdPropsSdi& props, int alignmentBits)
{
    // Everything is worked out in locals and stored only after the last check, so a failed Init
    // leaves the previous geometry as it was.
    int lines = 0, alignment = 0;
    CodedLineProps lineProps;
    NURVO_RESULT result =
        InitCodedLineGeometry(props, alignmentBits, true, BOUNCE_BUF_SIZE, lineProps, lines, alignment);
    if (result >= 4096)
        return result;
    // The header area is staged in its own room.
    const int header = RoundUpToAlignment(TX_HEADER_SIZE, alignment);
    // WriteFrameHeader sends m_FrameHeaderSize bytes straight from the staging buffer, so a larger
    // header area would make it read past the buffer's end.
    if (header > HEADER_STAGING_SIZE)
        return NURVO_E_NOT_SUPPORTED;
    m_FrameHeaderSize = header;
    m_StreamAlignment = alignment;
    m_NumCodedLinesPerFrame = lines;
    m_LineProps = lineProps;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// QuadlinkExtension

NURVO_RESULT MxChannelMemlessTx::QuadlinkExtension::Configure(const MxVidStdPropsSdi& props)
{
    // Only the two switches are needed here; the 12G demultiplexer between them gets its mode from
    // m_QuadLinkMode in the transitions.
    if (m_pDemuxIn == nullptr || m_pDemuxOut == nullptr)
        return NURVO_E_NOT_FOUND;
    // Mode 1 stands for a format on four physical links. With any other link count the mode is 0
    // and the 12G demultiplexer stays idle.
    m_QuadLinkMode = props.NumPhysicalLinks() == 4 ? 1 : 0;
    // The two switches are set as mirror images: the input switch varies its second argument, the
    // output switch its first, so both select the same branch. As in the rest of the class, a
    // result of 4096 or more is a failure, and a chain of steps stops at the first one and returns
    // its code.
    NURVO_RESULT result = m_pDemuxIn->SetPosition(0, m_QuadLinkMode == 1 ? 1 : 0);
    if (result < 4096)
        result = m_pDemuxOut->SetPosition(m_QuadLinkMode == 1 ? 1 : 0, 0);
    return result;
}

// Starts the blocks in the direction of the data, input switch first. It relies on the mode chosen
// by Configure, so the video standard has to be set before the transition.
NURVO_RESULT MxChannelMemlessTx::QuadlinkExtension::StandbyToRun()
{
    if (m_pDemuxIn == nullptr || m_pDmx12G == nullptr || m_pDemuxOut == nullptr)
        return NURVO_E_NOT_FOUND;
    NURVO_RESULT result = m_pDemuxIn->SetOperationalMode(KY_OPMODE_RUN);
    if (result < 4096)
        result = m_pDmx12G->SetOperationalMode(m_QuadLinkMode == 1 ? KY_OPMODE_RUN : KY_OPMODE_IDLE);
    if (result < 4096)
        result = m_pDemuxOut->SetOperationalMode(KY_OPMODE_RUN);
    return result;
}

// Standby stops only the output stage, so the blocks are set to run again rather than halted; the
// order is the reverse of StandbyToRun, from the output back to the input.
NURVO_RESULT MxChannelMemlessTx::QuadlinkExtension::RunToStandby()
{
    if (m_pDemuxIn == nullptr || m_pDmx12G == nullptr || m_pDemuxOut == nullptr)
        return NURVO_E_NOT_FOUND;
    NURVO_RESULT result = m_pDemuxOut->SetOperationalMode(KY_OPMODE_RUN);
    if (result < 4096)
        result = m_pDmx12G->SetOperationalMode(m_QuadLinkMode == 1 ? KY_OPMODE_RUN : KY_OPMODE_IDLE);
    if (result < 4096)
        result = m_pDemuxIn->SetOperationalMode(KY_OPMODE_RUN);
    return result;
}

// Here the 12G demultiplexer goes idle whatever the mode, and the output switch goes first so that
// each block stops before the one that feeds it.
NURVO_RESULT MxChannelMemlessTx::QuadlinkExtension::StandbyToIdle()
{
    if (m_pDemuxIn == nullptr || m_pDmx12G == nullptr || m_pDemuxOut == nullptr)
        return NURVO_E_NOT_FOUND;
    NURVO_RESULT result = m_pDemuxOut->SetOperationalMode(KY_OPMODE_IDLE);
    if (result < 4096)
        result = m_pDmx12G->SetOperationalMode(KY_OPMODE_IDLE);
    if (result < 4096)
        result = m_pDemuxIn->SetOperationalMode(KY_OPMODE_IDLE);
    return result;
}

//-----------------------------------------------------------------------------
// Attach and detach

MxChannelMemlessTx::MxChannelMemlessTx() = default;

// Gives back the exclusive access, the DMA ring and the buffers of a channel that is still
// attached.
MxChannelMemlessTx::~MxChannelMemlessTx()
{
    Detach();
}

// Takes the resources in the order buffers, function handles, exclusive access, proxies, channel
// setup. Each failure after the port check goes through Detach, which undoes whatever part was set
// up by then.
NURVO_RESULT MxChannelMemlessTx::Attach(const MxPortImpl& port)
{
    if (IsAttached())
        return NURVO_E_ATTACHED;
    int masterNumber = -1;
    const PhysPort* master = nullptr;
    NURVO_RESULT result = CheckPortSet(port, false, master, masterNumber);
    if (result >= 4096)
        return result;

    m_pBounceBuf = static_cast<uint8_t*>(Utility::MallocAligned(HEADER_ALIGN, BOUNCE_BUF_SIZE));
    m_pFrameHeader = static_cast<uint8_t*>(Utility::MallocAligned(HEADER_ALIGN, HEADER_STAGING_SIZE));
    if (m_pBounceBuf == nullptr || m_pFrameHeader == nullptr)
    {
        Detach();
        return NURVO_E_OUT_OF_MEM;
    }
    // The staging area is larger than the encoded header, and its padding is sent too, so it must
    // hold zeros and not leftover heap bytes.
    std::memset(m_pFrameHeader, 0, HEADER_STAGING_SIZE);
    KyProxyCORE* core = master->m_pDevice->GetProxyCore();
    m_pAfSdi = new KyAf();
    // Port numbers start at 1 and the function index at 0, so master port 3 uses index 2 of both
    // the SDI and the DMA function.
    result = m_pAfSdi->Init(KY_AF_ASISDITX, core, masterNumber - 1);
    if (result < 4096)
    {
        m_pAfDma = new KyAf();
        result = m_pAfDma->Init(KY_AF_DMA, core, masterNumber - 1);
    }
    if (result >= 4096)
    {
        Detach();
        return result;
    }
    result = m_pAfSdi->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
    if (result >= 4096)
    {
        Detach();
        return result;
    }
    result = m_pAfDma->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
    if (result >= 4096)
    {
        // m_ExclAccess is still false here, so Detach would not release the SDI function; it has
        // to be given back by hand before its handle is deleted.
        m_pAfSdi->ExclAccess(KY_EXCL_ACCESS_RELEASE);
        Detach();
        return result;
    }
    // Set only once both functions are held, because Detach releases both or neither on the
    // strength of this one flag.
    m_ExclAccess = true;
    // The port must be stored before GetProxies and InitChannel run, since InitChannel and
    // InitSlavePorts read the master port from it.
    m_Port = port;
    delete m_pQuadlink;
    // Only the first port's capability decides. A null m_pQuadlink is how the rest of the class
    // knows that there are no quad-link blocks to drive.
    m_pQuadlink = PortHasCap(port.m_PhysPorts[0], "QUADLINK") ? new QuadlinkExtension() : nullptr;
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

// Also serves as the clean-up for a partly finished Attach, so every pointer it deletes or drops
// is set to null and a second call finds nothing left to do.
NURVO_RESULT MxChannelMemlessTx::Detach()
{
    // The ring is cleaned up first, while the DMA function that supplied this proxy still exists
    // and is still held exclusively.
    if (m_pPalCdmac != nullptr)
        m_pPalCdmac->CleanUp();
    for (KyAf** af : {&m_pAfSdi, &m_pAfDma})
    {
        if (*af != nullptr && m_ExclAccess)
            (*af)->ExclAccess(KY_EXCL_ACCESS_RELEASE);
        delete *af;
        *af = nullptr;
    }
    m_ExclAccess = false;
    // These proxies were obtained from the two function handles deleted above; they are only
    // forgotten here, not deleted.
    m_pPalCdmac = nullptr;
    m_pPalBurstFifo = nullptr;
    m_pSdiTxf = nullptr;
    m_pQuadLinkSwitch = nullptr;
    m_pSdiTxp = nullptr;
    m_pSdiTxPhy = nullptr;
    delete m_pQuadlink;
    m_pQuadlink = nullptr;
    if (m_pSlavePorts != nullptr)
        m_pSlavePorts->CleanUp();
    delete m_pSlavePorts;
    m_pSlavePorts = nullptr;
    m_Port.Reset();
    m_OpMode = -1;
    // Video standard -1 marks the frame properties as unset; SetVidStd uses the same value while
    // it reconfigures.
    m_CodedFrameProps.Init(KyVideoStandard{-1, 0});
    m_SimpleProps = SdiTxSimpleProps();
    Utility::FreeAligned(m_pBounceBuf);
    Utility::FreeAligned(m_pFrameHeader);
    m_pBounceBuf = nullptr;
    m_pFrameHeader = nullptr;
    return NURVO_OK;
}

// The DMA function supplies the ring and the burst FIFO, the SDI function the formatter, the
// switches, the protocol block and the PHY. Apart from the switch to the quad-link master, a
// missing proxy makes the attach fail.
NURVO_RESULT MxChannelMemlessTx::GetProxies()
{
    NURVO_RESULT result = m_pAfDma->GetPal(m_pPalCdmac);
    if (result < 4096)
        result = m_pAfDma->GetPal(m_pPalBurstFifo);
    if (result < 4096)
        result = m_pAfSdi->GetProxy(m_pSdiTxf);
    if (result >= 4096)
        return result;
    // A port without the quad-link master's switch has none to set.
    if (m_pAfSdi->GetProxy(m_pQuadLinkSwitch, "FROM_QUAD_LINK_MASTER") >= 4096)
        m_pQuadLinkSwitch = nullptr;
    result = m_pAfSdi->GetProxy(m_pSdiTxp);
    if (result < 4096)
        result = m_pAfSdi->GetProxy(m_pSdiTxPhy);
    // Fills in the extension's block pointers; until this has succeeded its methods return
    // NURVO_E_NOT_FOUND.
    if (result < 4096 && m_pQuadlink != nullptr)
    {
        result = m_pAfSdi->GetProxy(m_pQuadlink->m_pDemuxIn, "SDI_DEMUX_IN");
        if (result < 4096)
            result = m_pAfSdi->GetProxy(m_pQuadlink->m_pDmx12G);
        if (result < 4096)
            result = m_pAfSdi->GetProxy(m_pQuadlink->m_pDemuxOut, "SDI_DEMUX_OUT");
    }
    return result;
}

// Brings a freshly attached port to a known idle state. The slave ports come first because the
// mode change and the I/O configuration that follow can reach them through m_pSlavePorts.
NURVO_RESULT MxChannelMemlessTx::InitChannel()
{
    NURVO_RESULT result = InitSlavePorts();
    if (result >= 4096)
        return result;
    m_OpMode = -1;
    result = SetOperationMode(KY_OPMODE_IDLE);
    if (result >= 4096)
        return result;
    if (PortHasCap(m_Port.m_PhysPorts[0], "DMATESTMODE"))
    {
        int number = -1;
        const PhysPort& master = m_Port.MasterPort(number);
        if (number < 1 || master.m_pDevice == nullptr)
            return NURVO_E_INVALID_PORT;
        KyIoConfig config = IoConfig(GROUP_DMATESTMODE, VALUE_FALSE, -1);
        config.m_Port = number;
        result = SetIoConfig(config);
        if (result >= 4096)
            return result;
    }
    // A provisional ring, so that the DMA proxy is usable before a format is known; SetVidStd
    // replaces it with one sized from the frame.
    result = m_pPalCdmac->Init(INITIAL_RING_SIZE);
    if (result >= 4096)
        return result;
    if (m_pQuadLinkSwitch != nullptr)
    {
        result = m_pQuadLinkSwitch->SetPosition(0, 0);
        if (result >= 4096)
            return result;
    }
    return m_pSdiTxp->SetGenerationMode(true, true, true);
}

// Rebuilds the slave list from the current port set, so it is run on attach and again for each new
// video standard. Modes -1 (not yet set) and idle are accepted; replacing the slave object while
// its ports are active is refused.
NURVO_RESULT MxChannelMemlessTx::InitSlavePorts()
{
    if (m_OpMode != -1 && m_OpMode != KY_OPMODE_IDLE)
        return NURVO_E_NOT_IDLE;
    int number = -1;
    const PhysPort& master = m_Port.MasterPort(number);
    if (number < 1 || master.m_pDevice == nullptr)
        return NURVO_E_INVALID_PORT;
    if (m_pSlavePorts != nullptr)
        m_pSlavePorts->CleanUp();
    delete m_pSlavePorts;
    m_pSlavePorts = new AsiSdiTxSlavePorts_Bb2(master.m_pDevice);
    std::vector<int> slaves;
    NURVO_RESULT result = NURVO_OK;
    // The sub-ports of a single 6G or 12G link are no slaves: the link's own
    // blocks carry them.
    const bool quad = m_Port.m_PhysPorts.size() == 4 &&
                      std::none_of(m_Port.m_PhysPorts.begin(), m_Port.m_PhysPorts.end(),
                                   [](const PhysPort& p) { return p.m_IsSubPort; });
    if (quad && m_pQuadlink != nullptr)
    {
        // For a quad link on ports 1 to 4 with master 1, the slaves are 2, 3 and 4. They must be
        // outputs with a 3G standard before the slave object is initialised with them.
        for (const PhysPort& p : m_Port.m_PhysPorts)
            if (p.m_Port != number)
                slaves.push_back(p.m_Port);
        if (!slaves.empty())
        {
            result = AsiSdiTxSlavePorts_Bb2::SetIoConfig(master.m_pDevice, slaves,
                                                         IoConfig(GROUP_IODIR, VALUE_OUTPUT, VALUE_OUTPUT));
            if (result < 4096)
                result = AsiSdiTxSlavePorts_Bb2::SetIoConfig(master.m_pDevice, slaves,
                                                             IoConfig(GROUP_IOSTD, VALUE_3GSDI, SUBVALUE_1080P50));
        }
    }
    else
        result = m_pSlavePorts->GetDblBufPorts(number, slaves);
    // In the other case the list holds the ports that GetDblBufPorts names for the master; an
    // empty list is passed on as well, so m_pSlavePorts exists for the transitions.
    if (result < 4096)
        result = m_pSlavePorts->Init(slaves);
    if (result < 4096)
        result = m_pSlavePorts->SetOperationalMode(KY_OPMODE_IDLE);
    return result;
}

//-----------------------------------------------------------------------------
// Configuration

NURVO_RESULT MxChannelMemlessTx::SetIoConfig(KyIoConfig& config)
{
    // The master port is configured first and a failure there leaves the slaves untouched. Only
    // the I/O standard is passed on to them; other groups concern the master alone.
    const NURVO_RESULT result = MxChannelMemless::SetIoConfig(config);
    if (result >= 4096)
        return result;
    if (m_pSlavePorts != nullptr && !m_pSlavePorts->Ports().empty() && config.m_Group == GROUP_IOSTD)
        return m_pSlavePorts->SetIoConfig(config);
    return result;
}

// Works only in idle because it rebuilds the slave ports and the DMA ring. Everything computed
// from the format is set here: I/O standard, event rate, line geometry, header template, pixel
// offsets and ring size. Pointers and offsets into the old ring are void afterwards.
NURVO_RESULT MxChannelMemlessTx::SetVidStd(const MxVidStdPropsSdi& props, int numFrames)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (m_OpMode != KY_OPMODE_IDLE)
        return NURVO_E_NOT_IDLE;
    if (!props.IsValid())
        return NURVO_E_NO_VIDSTD;
    m_Port.m_VidStd = props.m_VidStd;
    m_Port.m_LinkStd = props.m_LinkStd;
    NURVO_RESULT result = m_Port.Validate(false);
    if (result >= 4096)
        return result;
    const MxCodedFramePropsSdi coded(props);
    // Has to come before the I/O standard is set: it creates a new slave object and puts quad-link
    // slaves on 3G 1080p50, which SetIoConfig below then overwrites with the real standard.
    result = InitSlavePorts();
    if (result >= 4096)
        return result;
    // Cleared until the steps through the pixel offsets have passed, so a failure among them does
    // not leave the previous format's properties in place.
    m_CodedFrameProps.Init(KyVideoStandard{-1, 0});
    int value = -1, subValue = -1;
    result = NurvoVidStd2IoStd(coded.m_VidStd, props.m_LinkStd, value, subValue);
    if (result >= 4096)
        return result;
    KyIoConfig ioStd = IoConfig(GROUP_IOSTD, value, subValue);
    result = SetIoConfig(ioStd);
    if (result >= 4096)
        return result;
    const int lines = coded.NumLines();
    // A quarter of the frame's lines, rounded up, plus one: 1125 lines give 1128 / 4 + 1 = 283.
    result = m_pSdiTxf->SetFmtEventSetting((lines + 3) / 4 + 1);
    if (result >= 4096)
        return result;
    int alignmentBits = 0;
    result = m_pSdiTxf->GetStreamAlignment(alignmentBits);
    if (result >= 4096)
        return result;
    SdiTxSimpleProps simple;
    result = simple.Init(props, alignmentBits);
    if (result >= 4096)
        return result;
    m_SimpleProps = simple;
    // The header template: the frame number goes into bytes 8-9 per frame.
    TxFrameHeader header;
    if (!header.Init(MxCodedFramePropsSdi::ToDefaultCodedLineFormat(props.m_VidStd), lines, simple.m_LineProps,
                     simple.m_StreamAlignment))
        return NURVO_E_NOT_SUPPORTED;
    // Wipes the previous format's header, so that the bytes Encode does not write go out as zeros.
    std::memset(m_pFrameHeader, 0, HEADER_STAGING_SIZE);
    header.Encode(m_pFrameHeader);
    result = SetPixelOffsets(coded);
    if (result >= 4096)
        return result;
    m_CodedFrameProps = coded;
    // The ring layout is one header area followed by all coded lines, frame after frame.
    // GetLinesAt steps from frame to frame with the same sum, so the two must be changed together.
    const int frameSize = simple.m_FrameHeaderSize + lines * simple.m_LineProps.m_LineSize;
    // A ring already exists from InitChannel or an earlier standard and must be released before
    // one of the new size is set up.
    m_pPalCdmac->CleanUp();
    result = m_pPalCdmac->Init(NumFramesToDmaBufferSize(numFrames, frameSize));
    if (result >= 4096)
        return result;
    if (m_pQuadlink != nullptr)
        return m_pQuadlink->Configure(props);
    return NURVO_OK;
}

// Converts each port's pixel offset to time. With 5,940,000 symbols and a period of 40,000,000 ns,
// half the symbols is 2,970,000, the factor about 13.47 ns, and an offset of 10 pixels becomes 134
// ns after truncation. A frame without symbols gives offset 0 instead of a division by zero.
NURVO_RESULT MxChannelMemlessTx::SetPixelOffsets(const MxCodedFramePropsSdi& coded)
{
    const int halfSymbols = coded.FrameNumSymbols() / 2;
    const double factor = halfSymbols > 0 ? static_cast<double>(coded.m_FramePeriodNs) / halfSymbols : 0.0;
    int number = -1;
    const PhysPort& master = m_Port.MasterPort(number);
    NURVO_RESULT result = m_pSdiTxPhy->SetStartOfFrameOffset(static_cast<int>(master.m_PixelOffset * factor));
    if (result >= 4096)
        return result;
    std::vector<std::pair<int, int>> others;
    // Sub-ports are left out, since the blocks of their own link carry them and they are not
    // slaves.
    for (const PhysPort& p : m_Port.m_PhysPorts)
        if (p.m_Port != number && !p.m_IsSubPort)
            others.emplace_back(p.m_Port, static_cast<int>(p.m_PixelOffset * factor));
    if (!others.empty())
    {
        result = m_pSlavePorts->SetPixelOffset(others);
        if (result >= 4096)
            return result;
    }
    // Without the quad-link extension the slaves are the ports GetDblBufPorts named for the
    // master, so they take the master's offset.
    if (m_pQuadlink == nullptr)
        return m_pSlavePorts->SetPixelOffset(static_cast<int>(master.m_PixelOffset * factor));
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Lines

NURVO_RESULT MxChannelMemlessTx::GetLinesAt(unsigned offset, int maxLines, CodedLineDesc* descs, int& numLines,
                                            bool useMaxLoad) const
{
    numLines = 0;
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    const int size = m_SimpleProps.m_LineProps.m_LineSize;
    if (size <= 0 || descs == nullptr)
        return NURVO_E_NO_VIDSTD;
    // contig receives the bytes from this position to the ring end, which is what shows whether a
    // line fits in one piece.
    int contig = 0;
    uint8_t* at = m_pPalCdmac->GetAt(offset, contig);
    unsigned char* start = nullptr;
    NURVO_RESULT result = m_pPalCdmac->GetDmaBufPtr(start);
    if (result >= 4096)
        return result;
    int space = 0;
    // The free space limits lines that are to be written now. The maximum load also admits
    // positions that still hold unsent data, for callers that address a place in the ring rather
    // than the next free room.
    result = useMaxLoad ? m_pPalCdmac->GetMaxLoad(space) : m_pPalCdmac->GetFree(space);
    if (result >= 4096)
        return result;
    if (at == nullptr)
        return NURVO_E_INVALID_ARG;
    // Only whole lines count: 10,500 bytes with lines of 1,000 give at most 10. A negative request
    // or space gives 0 lines and still succeeds.
    const int n = std::max(0, std::min(maxLines, space / size));
    // A line across the ring end is described in the bounce buffer. There is only one such buffer,
    // so descriptors from a later call may share it; CommitLines copies the line into the ring.
    DescribeRingLines(at, contig, start, n, m_SimpleProps.m_LineProps, m_pBounceBuf, false, descs);
    numLines = n;
    return NURVO_OK;
}

NURVO_RESULT MxChannelMemlessTx::GetLines(int maxLines, CodedLineDesc* descs, int& numLines) const
{
    numLines = 0;
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    unsigned offset = 0;
    const NURVO_RESULT result = m_pPalCdmac->GetWriteOffset(offset);
    if (result >= 4096)
        return result;
    return GetLinesAt(offset, maxLines, descs, numLines, false);
}

// Describes lines from the write position up to the ring's maximum load, even where data is still
// waiting to be sent. The number described is not returned, so maxLines must not exceed what the
// ring can hold.
NURVO_RESULT MxChannelMemlessTx::GetLines(int maxLines, CodedLineDesc* descs) const
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    unsigned offset = 0;
    const NURVO_RESULT result = m_pPalCdmac->GetWriteOffset(offset);
    if (result >= 4096)
        return result;
    int numLines = 0;
    return GetLinesAt(offset, maxLines, descs, numLines, true);
}

// frameOffset is where a frame's header starts, as WriteFrameHeader reports it; frames counts
// whole frames forward, or backward when negative.
NURVO_RESULT MxChannelMemlessTx::GetLinesAt(unsigned frameOffset, int64_t frames, int maxLines,
                                            CodedLineDesc* descs) const
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    int ringSize = 0;
    const NURVO_RESULT result = m_pPalCdmac->GetBufSize(ringSize);
    if (result >= 4096)
        return result;
    if (ringSize <= 0)
        return NURVO_E_NOT_INITIALIZED;
    const int64_t header = m_SimpleProps.m_FrameHeaderSize;
    const int64_t frame = header + static_cast<int64_t>(m_SimpleProps.m_LineProps.m_LineSize) *
                                       m_SimpleProps.m_NumCodedLinesPerFrame;
    // The sum is 64-bit because frames times the frame size can exceed an int. With header 100,
    // frame 900 and ring 2000, offset 900 and frames 1 give 1900; frames -2 give -800, which the
    // correction below turns into 1200.
    int64_t at = (static_cast<int64_t>(frameOffset) + header + frames * frame) % ringSize;
    if (at < 0)
        at += ringSize;
    int numLines = 0;
    return GetLinesAt(static_cast<unsigned>(at), maxLines, descs, numLines, true);
}

// Hands filled lines to the DMA by moving the write pointer. The descriptors must be those of the
// next lines at the write position, in order, because only sizes are added up here. More lines
// than fit in the free space are refused before anything moves.
NURVO_RESULT MxChannelMemlessTx::CommitLines(int count, const CodedLineDesc* descs)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (count <= 0)
        return NURVO_OK;
    const int size = m_SimpleProps.m_LineProps.m_LineSize;
    int free = 0;
    NURVO_RESULT result = m_pPalCdmac->GetFree(free);
    if (result >= 4096)
        return result;
    if (static_cast<int64_t>(count) * size > free)
        return NURVO_E_BUF_TOO_LARGE;
    int64_t advance = 0;
    int left = count;
    for (int i = 0; i < count && left > 0;)
    {
        const CodedLineDesc& d = descs[i];
        if (d.m_InDmaBuf)
        {
            // One descriptor stands for a run of lines already in place, and the loop skips the
            // run's other entries. The lower bound of 1 keeps a zero count from looping forever,
            // the upper one stops at the requested count.
            const int k = std::max(1, std::min(d.m_NumContiguous, left));
            advance += static_cast<int64_t>(k) * size;
            left -= k;
            i += k;
            continue;
        }
        // The line across the ring end: its two pieces go where it belongs.
        m_pPalCdmac->Seek(static_cast<int>(advance));
        int room = 0, contig = 0;
        uint8_t* to = m_pPalCdmac->GetWritePointer(room, contig);
        // The line's data begins with its prefix if it has one, otherwise with the first HANC
        // piece.
        const uint8_t* from = d.m_Prefix != nullptr ? d.m_Prefix : d.m_Hanc[0].m_Data;
        const int first = std::min(size, contig);
        if (to != nullptr && first > 0)
            std::memcpy(to, from, static_cast<size_t>(first));
        if (size > first)
        {
            unsigned char* start = nullptr;
            result = m_pPalCdmac->GetDmaBufPtr(start);
            if (result >= 4096)
                return result;
            std::memcpy(start, from + first, static_cast<size_t>(size - first));
        }
        // The earlier lines are already committed, so the count restarts with just this line;
        // adding to the old value would move the pointer over them twice.
        advance = size;
        left--;
        i++;
    }
    if (advance > 0)
        m_pPalCdmac->Seek(static_cast<int>(advance));
    return NURVO_OK;
}

int MxChannelMemlessTx::GetNumLinesAvail() const
{
    int loaded = 0;
    return GetNumLinesAvail(loaded);
}

// Returns the whole lines that can be written now; loaded receives the whole lines still waiting.
// With a maximum load of 10,000, 3,500 bytes free and lines of 1,000, that is 3 and 6. Both are 0
// when not attached, without a format, or when a reading fails.
int MxChannelMemlessTx::GetNumLinesAvail(int& loaded) const
{
    loaded = 0;
    const int size = m_SimpleProps.m_LineProps.m_LineSize;
    if (!IsAttached() || size <= 0)
        return 0;
    int free = 0, maxLoad = 0;
    if (m_pPalCdmac->GetFree(free) >= 4096 || m_pPalCdmac->GetMaxLoad(maxLoad) >= 4096)
        return 0;
    loaded = std::max(0, maxLoad - free) / size;
    return free / size;
}

// Meaningful only while running; a failed reading counts as no underflow. The flag stays latched
// until DoStandbyToRunImpl clears it for the next run.
bool MxChannelMemlessTx::HasUnderflowed() const
{
    if (!IsAttached() || m_OpMode != KY_OPMODE_RUN)
        return false;
    bool underflow = false;
    return m_pSdiTxPhy->GetUnderflowFlag(underflow) < 4096 && underflow;
}

NURVO_RESULT MxChannelMemlessTx::WaitFormatEvent(FormatEventStatus& status, int timeoutMs)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    int counter = 0, value = 0;
    bool flag = false;
    const NURVO_RESULT result = m_pSdiTxf->WaitForFmtEvent(timeoutMs, counter, value, flag);
    if (result >= 4096)
        return result;
    // status is written only after a successful wait, and ExtendFrameId needs the fresh counter,
    // so it comes last.
    status.m_FrameId = counter;
    status.m_EventType = value;
    status.m_IsValid = flag;
    ExtendFrameId(status);
    return NURVO_OK;
}

// Patches the low 16 bits of the number into the template, low byte first, then writes the whole
// header area to the ring. Frame 70000 (0x11170) is stored as 0x70, 0x11. The header must go in
// before the frame's lines are committed.
NURVO_RESULT MxChannelMemlessTx::WriteFrameHeader(int frameNumber)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    m_pFrameHeader[8] = static_cast<uint8_t>(frameNumber);
    m_pFrameHeader[9] = static_cast<uint8_t>(frameNumber >> 8);
    return m_pPalCdmac->Write(m_pFrameHeader, m_SimpleProps.m_FrameHeaderSize);
}

NURVO_RESULT MxChannelMemlessTx::WriteFrameHeader(int frameNumber, unsigned& offset)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Read before the write moves the pointer, so offset is the start of the header, the value the
    // frame-based GetLinesAt expects.
    const NURVO_RESULT result = m_pPalCdmac->GetWriteOffset(offset);
    if (result >= 4096)
        return result;
    return WriteFrameHeader(frameNumber);
}

//-----------------------------------------------------------------------------
// Transitions

NURVO_RESULT MxChannelMemlessTx::RunStreamBlocks()
{
    NURVO_RESULT result = m_pPalCdmac->SetTxControl(KyPalCDMAC_Tx::TX_SEND);
    if (result < 4096)
        result = m_pPalBurstFifo->SetOperationalMode(KY_OPMODE_RUN);
    if (result < 4096)
        result = m_pSdiTxf->SetOperationalMode(KY_OPMODE_RUN);
    if (result < 4096 && m_pQuadLinkSwitch != nullptr)
        result = m_pQuadLinkSwitch->SetOperationalMode(KY_OPMODE_RUN);
    if (result < 4096 && m_pQuadlink != nullptr)
        result = m_pQuadlink->StandbyToRun();
    if (result < 4096)
        result = m_pSdiTxp->SetOperationalMode(KY_OPMODE_RUN);
    return result;
}

// Flushes the channel before sending is enabled. In standby the stream blocks already run and can
// fill up, while the slaves and the PHY wait.
NURVO_RESULT MxChannelMemlessTx::DoIdleToStandyImpl()
{
    NURVO_RESULT result = m_pPalCdmac->IssueChannelFlush();
    if (result < 4096)
        result = RunStreamBlocks();
    if (result < 4096)
        result = m_pSlavePorts->SetOperationalMode(KY_OPMODE_STANDBY);
    if (result < 4096)
        result = m_pSdiTxPhy->SetOperationalMode(KY_OPMODE_STANDBY);
    return result;
}

NURVO_RESULT MxChannelMemlessTx::PrefillWait()
{
    int size = 0;
    NURVO_RESULT result = m_pPalBurstFifo->GetBurstFifoSize(size);
    if (result >= 4096)
        return result;
    // When the burst FIFO reports no size, the DMA's reorder buffer is measured instead.
    const bool reorder = size <= 0;
    if (reorder)
    {
        result = m_pPalCdmac->GetReorderBufSize(size);
        if (result >= 4096)
            return result;
    }
    // Ends early at three quarters full, for example at 768 of 1024. After five readings it
    // returns success whatever the load, so the caller must not take a full buffer for granted.
    for (int i = 0; i < 5; i++)
    {
        int load = 0, extreme = 0;
        result = reorder ? m_pPalCdmac->GetReorderBufLoad(load, extreme) : m_pPalBurstFifo->GetBurstFifoLoad(load);
        if (result >= 4096)
            return result;
        if (load >= size * 3 / 4)
            break;
    }
    return NURVO_OK;
}

// The buffers are checked first and the PHY starts last, so output begins only when everything
// feeding it is running. The load statistics are cleared in between so that they cover this run
// only.
NURVO_RESULT MxChannelMemlessTx::DoStandbyToRunImpl()
{
    NURVO_RESULT result = PrefillWait();
    if (result < 4096)
        result = RunStreamBlocks();
    if (result < 4096)
        result = m_pPalCdmac->ClearReorderBufMinMax();
    if (result < 4096)
        result = m_pPalBurstFifo->ClearFifoMax(true, true);
    if (result < 4096)
        result = m_pPalBurstFifo->ClearFlags(2);
    if (result < 4096)
        result = m_pSlavePorts->SetOperationalMode(KY_OPMODE_RUN);
    // The flag an earlier run latched would restart the output again.
    if (result < 4096)
        result = m_pSdiTxPhy->ClearUnderflowFlag();
    if (result < 4096)
        result = m_pSdiTxPhy->SetOperationalMode(KY_OPMODE_RUN);
    return result;
}

// Stops the output end first, then sets the stream blocks to run again and the DMA to send, so the
// buffers stay filled for a quick return to run.
NURVO_RESULT MxChannelMemlessTx::DoRunToStandbyImpl()
{
    NURVO_RESULT result = m_pSdiTxPhy->SetOperationalMode(KY_OPMODE_STANDBY);
    if (result < 4096)
        result = m_pSlavePorts->SetOperationalMode(KY_OPMODE_STANDBY);
    if (result < 4096)
        result = m_pSdiTxp->SetOperationalMode(KY_OPMODE_RUN);
    if (result < 4096 && m_pQuadLinkSwitch != nullptr)
        result = m_pQuadLinkSwitch->SetOperationalMode(KY_OPMODE_RUN);
    if (result < 4096 && m_pQuadlink != nullptr)
        result = m_pQuadlink->RunToStandby();
    if (result < 4096)
        result = m_pSdiTxf->SetOperationalMode(KY_OPMODE_RUN);
    if (result < 4096)
        result = m_pPalBurstFifo->SetOperationalMode(KY_OPMODE_RUN);
    if (result < 4096)
        result = m_pPalCdmac->SetTxControl(KyPalCDMAC_Tx::TX_SEND);
    return result;
}

// Shuts down from the PHY back to the DMA, the reverse of the start, so that no block is still
// drawing data when its source stops.
NURVO_RESULT MxChannelMemlessTx::DoStandbyToIdleImpl()
{
    NURVO_RESULT result = m_pSdiTxPhy->SetOperationalMode(KY_OPMODE_IDLE);
    if (result < 4096)
        result = m_pSlavePorts->SetOperationalMode(KY_OPMODE_IDLE);
    if (result < 4096)
        result = m_pSdiTxp->SetOperationalMode(KY_OPMODE_IDLE);
    if (result < 4096 && m_pQuadLinkSwitch != nullptr)
        result = m_pQuadLinkSwitch->SetOperationalMode(KY_OPMODE_IDLE);
    if (result < 4096 && m_pQuadlink != nullptr)
        result = m_pQuadlink->StandbyToIdle();
    if (result < 4096)
        result = m_pSdiTxf->SetOperationalMode(KY_OPMODE_IDLE);
    if (result < 4096)
        result = m_pPalBurstFifo->SetOperationalMode(KY_OPMODE_IDLE);
    if (result < 4096)
        result = m_pPalCdmac->SetTxControl(KyPalCDMAC_Tx::TX_IDLE);
    return result;
}
