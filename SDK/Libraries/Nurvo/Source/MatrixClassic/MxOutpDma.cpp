// The classic engine's output DMA stage: channels, threads, validation of
// output rows, the DMA plan of a row's frames and the black frame.
#include "Device/IDevice.h"
#include "Hal/IKyHal.h"
#include "Matrix/AncBuilder.h"
#include "Matrix/AncCache.h"
#include "Matrix/HdChannelPcie.h"
#include "Matrix/HdSdiUtil.h"
#include "Matrix/MxDataBufVideo.h"
#include "Matrix/MxRowConfig.h"
#include "MatrixClassic/MxActionDma.h"
#include "MatrixClassic/MxDmaActionFactory.h"
#include "MatrixClassic/MxFrameDmaData.h"
#include "MatrixClassic/MxFrameImpl.h"
#include "MatrixClassic/MxStages.h"
#include "MatrixClassic/MxThread.h"
#include "Util/MxVidStdPropsSdi.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace Zod1_0 {

namespace {

constexpr int IoStdGroup = 1;
constexpr int Io12GSdi = 31;
constexpr int Io3GSdi = 32;
constexpr int Io6GSdi = 33;
constexpr int IoHdSdi = 40;
constexpr int DriverArg = 200;

// Field 1 exists in every standard, field 2 only in interlaced ones. Loops over both fields use
// this to stop after the first on progressive pictures.
bool IsFieldPresent(const MxFramePropsSdi& props, int field)
{
    return field == 1 || props.IsInterlaced();
}

// The transfer format of a row's picture on one link; 16-bit formats go
// as 10 bits on 3G links.
KyMxPixelFormat TransferFormat(KyMxPixelFormat format, bool is3g)
{
    // Groups the formats by depth, because the transfer is packed UYVY whatever the layout in
    // memory: planar, YUYV and BGR 8-bit pictures all go as 8-bit UYVY. Formats not listed fall
    // back to 10 bits.
    switch (format)
    {
    case KY_PXFMT_UYVY422_8B:
    case KY_PXFMT_YUYV422_8B:
    case KY_PXFMT_Y_8B:
    case KY_PXFMT_YUV422P_8B:
    case KY_PXFMT_YUV422P2_8B:
    case KY_PXFMT_YUV420P2_8B:
    case KY_PXFMT_BGR_8B:
        return KY_PXFMT_UYVY422_8B;
    case KY_PXFMT_UYVY422_10B:
    case KY_PXFMT_YUYV422_10B:
    case KY_PXFMT_V210:
        return KY_PXFMT_UYVY422_10B;
    case KY_PXFMT_UYVY422_16B:
    case KY_PXFMT_YUYV422_16B:
    case KY_PXFMT_Y_16B:
    case KY_PXFMT_YUV422P_16B:
    case KY_PXFMT_YUV422P2_16B:
        return is3g ? KY_PXFMT_UYVY422_10B : KY_PXFMT_UYVY422_16B;
    default:
        return KY_PXFMT_UYVY422_10B;
    }
}

// The 1080-line standard of a 4K sub-value (-1 for another code).
int Hd1080Of(int code)
{
    // Relies on the 2160 codes from P50 to P60B being consecutive and in the same order as the
    // 1080 codes, so that one offset maps the range: 2160P50 + 1 becomes 1080P50 + 1. The slower
    // rates are mapped one by one.
    if (code >= NURVO_VIDSTD_2160P50 && code <= NURVO_VIDSTD_2160P60B)
        return code - NURVO_VIDSTD_2160P50 + NURVO_VIDSTD_1080P50;
    switch (code)
    {
    case NURVO_VIDSTD_2160P23_98: return NURVO_VIDSTD_1080P23_98;
    case NURVO_VIDSTD_2160P24: return NURVO_VIDSTD_1080P24;
    case NURVO_VIDSTD_2160P25: return NURVO_VIDSTD_1080P25;
    case NURVO_VIDSTD_2160P29_97: return NURVO_VIDSTD_1080P29_97;
    case NURVO_VIDSTD_2160P30: return NURVO_VIDSTD_1080P30;
    default: return -1;
    }
}

} // namespace

MxOutpDma::MxOutpDma() = default;

// Stop comes first because the threads work on the channels that Reset detaches.
MxOutpDma::~MxOutpDma()
{
    Stop();
    Reset();
}

void MxOutpDma::Init(MxMsgSink* process, int index, const KyMxThreadScheduling& scheduling)
{
    SetMsgSink(process, index);
    m_Scheduling = scheduling;
    m_Position = 0;
}

//-----------------------------------------------------------------------------
// Attach and video standard

NURVO_RESULT MxOutpDma::Attach(const MxPortImpl& ports, int row, int position)
{
    // Attaching twice is refused; Reset has to detach the old channels first.
    if (!m_HdChannels.empty())
        return NURVO_E_ATTACHED;
    const NURVO_RESULT result = MxAttachPorts(
        ports, m_HdChannels, [&](IDevice* device, int port) { return AttachHdChannel(device, port, row); });
    if (result >= 4096)
        return result;
    // Ports and position are stored only after success. The position is this stage's index into
    // each frame's list of output DMA data and is used again in StartDma.
    m_Ports = ports;
    m_Position = position;
    return result;
}

// Leaves the sharing and creation of channels to the common helper and supplies only the factory,
// which makes an output channel for the device or answers null where there is none.
NURVO_RESULT MxOutpDma::AttachHdChannel(IDevice* device, int port, int row)
{
    return MxAttachHdChannel(device, port, row, true, m_HdChannels, [](IDevice* d) -> HdChannel* {
        // No output channel of the USB matrix devices.
        const int type = d->TypeNumber();
        if (type >= MxPreProcess::UsbMatrixTypeFirst && type <= MxPreProcess::UsbMatrixTypeLast)
            return nullptr;
        return new HdChannelPcie(true);
    });
}

// Answers true when the other row uses the same pair of ports, and then gives the row of the first
// channel as the one to share with. Without channels there is no buffer to share, so row stays
// untouched.
bool MxOutpDma::CanShareFrameBuffer(const MxPortImpl& other, int& row) const
{
    if (!MxSamePortPair(m_Ports, other) || m_HdChannels.empty())
        return false;
    row = m_HdChannels[0]->Row();
    return true;
}

// Works in two directions. With no standard set it reads the port's I/O setting and derives the
// standard from it; with one set it writes the matching setting to every channel. Ports must be
// attached in both cases.
NURVO_RESULT MxOutpDma::InitVidStd()
{
    if (m_Ports.m_PhysPorts.empty())
        return NURVO_E_NOT_ATTACHED;
    int value = -1;
    int subValue = -1;
    if (m_Ports.m_VidStd.m_VidStd == -1)
    {
        // With several channels, the setting of the first port alone is accepted only for link
        // standards 2 and 3. Other multi-link set-ups have to name their standard.
        if (m_HdChannels.size() >= 2 && m_Ports.m_LinkStd != 2 && m_Ports.m_LinkStd != 3)
            return NURVO_E_NO_VIDSTD;
        const PhysPort& first = m_Ports.m_PhysPorts[0];
        NURVO_RESULT result = first.m_pDevice->GetIoConfig(first.m_Port - 1, IoStdGroup, value, subValue);
        if (result >= 4096)
            return result;
        result = NurvoIoStd2VidStd(value, subValue, m_Ports.m_VidStd, m_Ports.m_LinkStd);
        if (result >= 4096)
            return result;
        result = m_Ports.Validate(false);
        return result >= 4096 ? result : NURVO_OK;
    }
    NURVO_RESULT result = NurvoVidStd2IoStd(m_Ports.m_VidStd, m_Ports.m_LinkStd, value, subValue);
    if (result >= 4096)
        return result;
    // All links must carry the same setting. A failure returns at once and leaves the channels
    // before it already changed.
    for (HdChannel* c : m_HdChannels)
    {
        KyIoConfig config;
        config.m_Port = -1;
        config.m_Group = IoStdGroup;
        config.m_Value = value;
        config.m_SubValue = subValue;
        result = c->SetIoConfig(config);
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

// A standard of -1 skips the check, because InitVidStd then fills it in from the hardware and
// validates the result itself.
NURVO_RESULT MxOutpDma::SetVidStd(const KyVideoStandard& vidStd)
{
    m_Ports.m_VidStd = vidStd;
    if (vidStd.m_VidStd != -1)
    {
        const NURVO_RESULT result = m_Ports.Validate(false);
        if (result >= 4096)
            return result;
    }
    return InitVidStd();
}

int MxOutpDma::GetBufNumFrames()
{
    // All channels are driven with the same buffer numbers, so the first one speaks for the stage;
    // 0 means nothing is attached.
    return m_HdChannels.empty() ? 0 : m_HdChannels[0]->GetBufNumFrames();
}

//-----------------------------------------------------------------------------
// Validation

NURVO_RESULT MxOutpDma::ValidateRowConfig(MxRowConfig& row)
{
    if (!row.m_Enable)
        return NURVO_E_NOT_SUPPORTED;
    // Raw data covers complete lines of the frame, so it cannot be combined with parts that would
    // write into the same lines.
    if (row.m_RawDataEnable && (row.m_AudioEnable || row.m_AuxDataEnable || row.m_VideoEnable))
        return NURVO_E_CONFIG;
    MxVidStdPropsSdi props;
    if (!props.Init(GetVidStd(), GetLinkStd()))
        return NURVO_E_INVALID_VIDSTD;
    // Each part is checked only when it is enabled, and the first failure is returned. Results
    // below 4096 count as success and are reported as plain NURVO_OK.
    NURVO_RESULT result = NURVO_OK;
    if (row.m_RawDataEnable && (result = ValidateRowConfigRaw(row, props)) >= 4096)
        return result;
    if (row.m_VideoEnable && (result = ValidateRowConfigVideo(row, props)) >= 4096)
        return result;
    if (row.m_AudioEnable && (result = ValidateRowConfigAudio(row, props)) >= 4096)
        return result;
    if (row.m_AuxDataEnable && (result = ValidateRowConfigAux(row, props)) >= 4096)
        return result;
    return NURVO_OK;
}

NURVO_RESULT MxOutpDma::ValidateRowConfigRaw(const MxRowConfig& row, const MxVidStdPropsSdi& props)
{
    return MxValidateRawPart(row, props.m_FrameProps.NumLines());
}

NURVO_RESULT MxOutpDma::ValidateRowConfigVideo(const MxRowConfig& row, const MxVidStdPropsSdi& props)
{
    const KyMxVideoConfig& video = row.m_Video;
    if (video.m_Scaling != 1)
        return NURVO_E_CONFIG;
    // The limits come from the whole picture and not from one link, so for a 4K standard the line
    // numbers run over the full picture height.
    const KyMxVideoProps picture = props.VideoProps(video.m_PixelFormat);
    for (int field = 1; field <= (picture.IsInterlaced() ? 2 : 1); field++)
    {
        const int start = field == 1 ? video.m_StartLine1 : video.m_StartLine2;
        const int count = field == 1 ? video.m_NumLines1 : video.m_NumLines2;
        if (!MxLinesFit(start, count, picture.NumLines(field)))
            return NURVO_E_CONFIG;
    }
    // The line alignment may go up to 512 and the buffer alignment up to 4096, both judged by the
    // same helper.
    if (!MxIsAlignment(video.m_LineAlignment, 512) || !MxIsAlignment(video.m_BufAlignment, 4096))
        return NURVO_E_CONFIG;
    // The formats an output row may use. TransferFormat knows further ones, such as the Y-only
    // formats, which are turned down here.
    switch (video.m_PixelFormat)
    {
    case KY_PXFMT_UYVY422_8B:
    case KY_PXFMT_UYVY422_10B:
    case KY_PXFMT_UYVY422_16B:
    case KY_PXFMT_YUYV422_8B:
    case KY_PXFMT_YUYV422_10B:
    case KY_PXFMT_YUYV422_16B:
    case KY_PXFMT_YUV422P_8B:
    case KY_PXFMT_YUV422P_16B:
    case KY_PXFMT_YUV422P2_8B:
    case KY_PXFMT_YUV422P2_16B:
    case KY_PXFMT_YUV420P2_8B:
    case KY_PXFMT_BGR_8B:
    case KY_PXFMT_V210:
        break;
    default:
        return NURVO_E_CONFIG;
    }
    return video.m_Option ? NURVO_E_CONFIG : NURVO_OK;
}

NURVO_RESULT MxOutpDma::ValidateRowConfigAudio(const MxRowConfig& row, const MxVidStdPropsSdi& props)
{
    // Works on a copy, so that missing audio properties can be filled in without changing the
    // caller's standard. The channel limit is per link: 16 channels on each of four links would
    // allow 64.
    MxFramePropsSdi link = props.m_FrameProps;
    if (link.m_AudioProps.m_NumAudioChannels == 0)
        link.InitAudioProps();
    return MxPreProcess::ValidateRowConfigAudio(row, link.m_AudioProps.m_NumAudioChannels * props.NumLogicalLinks());
}

NURVO_RESULT MxOutpDma::ValidateRowConfigAux(const MxRowConfig& row, const MxVidStdPropsSdi& props)
{
    const KyMxAuxConfigSdi& aux = row.m_AuxData.m_Sdi;
    if (row.m_AuxData.m_Type != 0)
        return NURVO_E_CONFIG;
    const KyMxAuxObjConfig* objects[] = {&aux.m_AncPackets, &aux.m_VideoIndex, &aux.m_Wss,
                                         &aux.m_Line21,     &aux.m_Teletext,   &aux.m_Vitc};
    // Every object's output mode must be 0, 1 or 2, even if the object is otherwise not used.
    for (const KyMxAuxObjConfig* o : objects)
        if (o->m_OutputMode < 0 || o->m_OutputMode > 2)
            return NURVO_E_CONFIG;
    // An empty set means no raw VBI; otherwise there must be exactly one entry per logical link,
    // so four for a quad-link standard.
    if (!aux.m_RawVbiSet.empty() && static_cast<int>(aux.m_RawVbiSet.size()) != props.NumLogicalLinks())
        return NURVO_E_CONFIG;
    const MxFramePropsSdi& frame = props.m_FrameProps;
    // A line of -1 leaves the choice open and passes. A given line must lie in the vertical
    // ancillary space and in the field asked for, so a field 2 line is refused as m_Line1.
    auto lineOf = [&](int line, int field) {
        return line == -1 || (line > 0 && frame.IsVancLine(line) && frame.Line2Field(line) == field);
    };
    // Lines matter only when the object is encoded; in the other output modes they are not looked
    // at.
    auto check = [&](const KyMxAuxObjConfig& o, int line1, int line2) {
        return o.m_OutputMode != KY_MXOUTMODE_ENCODE || (lineOf(line1, 1) && lineOf(line2, 2));
    };
    if (!check(aux.m_VideoIndex, aux.m_VideoIndex.m_Line1, aux.m_VideoIndex.m_Line2) ||
        !check(aux.m_Vitc, aux.m_Vitc.m_Line1, aux.m_Vitc.m_Line2))
        return NURVO_E_CONFIG;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Start and stop

NURVO_RESULT MxOutpDma::Start(int64_t startFrame, std::vector<std::pair<unsigned, unsigned>>& vpids, bool startFlag)
{
    // Needs attached channels and no threads left from an earlier start. A failure further down
    // leaves the channels and threads reached so far as they are, and Stop takes them down.
    if (m_HdChannels.empty())
        return NURVO_E_NOT_ATTACHED;
    if (!m_DmaThreads.empty() || m_IntThread != nullptr)
        return NURVO_E_STARTED;
    // A list whose length differs from the number of channels is replaced as a whole by computed
    // values, so an empty list asks for defaults. The caller sees the values used, as the list is
    // passed by reference.
    if (vpids.size() != m_HdChannels.size())
    {
        vpids.clear();
        for (size_t i = 0; i < m_HdChannels.size(); i++)
        {
            const int link = static_cast<int>(i);
            vpids.emplace_back(
                static_cast<unsigned>(HdSdiUtil::ComputeVpid(m_Ports.m_VidStd, m_Ports.m_LinkStd, link, false)),
                static_cast<unsigned>(HdSdiUtil::ComputeVpid(m_Ports.m_VidStd, m_Ports.m_LinkStd, link, true)));
        }
    }
    // Every channel is told whether it is part of a group, which is the case from two channels up.
    const bool multiLink = m_HdChannels.size() >= 2;
    for (size_t i = 0; i < m_HdChannels.size(); i++)
    {
        HdChannel* c = m_HdChannels[i];
        const NURVO_RESULT result = c->Start(startFrame, false, multiLink, m_Ports.GetPixelOffset(c->Port()),
                                             vpids[i].first, vpids[i].second, startFlag);
        if (result >= 4096)
            return result;
    }
    // Sized before the threads are created: each thread keeps a pointer to its entry, and a later
    // resize could move the entries.
    m_DmaProfiles.resize(m_HdChannels.size());
    for (size_t i = 0; i < m_HdChannels.size(); i++)
    {
        auto* t = new MxThreadDma(m_pSink, this, m_HdChannels[i], static_cast<int>(i));
        t->m_Profile = &m_DmaProfiles[i];
        m_DmaThreads.push_back(t);
    }
    // Only the stage chosen as clock source runs an interrupt thread. It watches all channels of
    // the stage and is started before the DMA threads.
    if (m_IsClockSource)
    {
        m_IntThread = new MxThreadOutpInt(m_pSink);
        m_IntThread->m_Channels = m_HdChannels;
        XpUtil::Sleep(50);
        const NURVO_RESULT result = m_IntThread->Start(m_Scheduling.m_IoThreads);
        if (result >= 4096)
            return result;
    }
    for (MxThreadDma* t : m_DmaThreads)
    {
        const NURVO_RESULT result = t->Start(m_Scheduling.m_IoThreads);
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

NURVO_RESULT MxOutpDma::Stop()
{
    // Threads are ended before the channels stop, because both kinds of thread hold pointers to
    // the channels and may still be using them.
    MxStopThread(m_IntThread);
    MxStopThreads(m_DmaThreads);
    for (HdChannel* c : m_HdChannels)
        c->Stop();
    return NURVO_OK;
}

NURVO_RESULT MxOutpDma::Reset()
{
    // Undoes Attach, so that the stage can be attached again. The threads must have been stopped
    // before.
    MxDetachChannels(m_HdChannels);
    m_Ports.Reset();
    m_IsClockSource = false;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Black frame

NURVO_RESULT MxOutpDma::InitBlackFrame(int buffer)
{
    // Writes the same buffer number on every link; a failure ends the loop, so later links may be
    // left without their black frame.
    for (HdChannel* c : m_HdChannels)
    {
        const NURVO_RESULT result = InitBlackFrame(c, buffer);
        if (result >= 4096)
            return result;
    }
    return NURVO_OK;
}

// Fills one frame buffer of the channel with horizontal ancillary data, vertical ancillary data
// and black video, in that order. Every step runs only if the ones before it succeeded, and a port
// that was switched for the writing is set back at the end in either case.
NURVO_RESULT MxOutpDma::InitBlackFrame(HdChannel* channel, int buffer)
{
    IDevice* device = channel->Device();
    if (device == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // The original pair is kept unchanged in these two variables, since it is needed again to
    // restore the port.
    int value = -1;
    int subValue = -1;
    NURVO_RESULT result = device->GetIoConfig(channel->Port() - 1, IoStdGroup, value, subValue);
    if (result >= 4096)
        return result;
    // A 12G or 6G port takes the frame as the 1080-line link it splits into.
    int written = subValue;
    const bool switched = value == Io12GSdi || value == Io6GSdi;
    if (switched)
    {
        // Done before the port is touched, so a standard without a 1080-line match returns with
        // the setting unchanged.
        written = Hd1080Of(subValue);
        if (written < 0)
            return NURVO_E_NOT_SUPPORTED;
        KyIoConfig config;
        config.m_Port = -1;
        config.m_Group = IoStdGroup;
        // The port is set to the rate of one of the four links: 2160P50 on 12G is written as
        // 1080P50 on 3G, and 2160P25 on 6G as 1080P25 on HD.
        config.m_Value = value == Io12GSdi ? Io3GSdi : IoHdSdi;
        config.m_SubValue = written;
        if ((result = channel->SetIoConfig(config)) >= 4096)
            return result;
    }
    KyVideoStandard std;
    std.m_VidStd = written;
    MxFramePropsSdi props;
    // From here on errors are kept in result and not returned, because a switched port must still
    // reach the restore step below.
    if (!props.Init(std))
        result = NURVO_E_INVALID_VIDSTD;
    const KyVideoStandard none;
    // An empty cache makes the builders produce a frame without any packets, audio or other
    // ancillary data.
    AncCacheEmpty cache(props);
    if (result < 4096)
    {
        std::unique_ptr<AncBuilder> hanc(AncBuilder::Create(props, 2));
        uint16_t* symbols = nullptr;
        int size = 0;
        result = hanc == nullptr ? NURVO_E_OUT_OF_MEM : hanc->Init(HdSdiUtil::FMT_16B);
        if (result < 4096)
            result = hanc->Build(cache, true, 0, none, -1);
        if (result < 4096)
            result = hanc->GetBuf(symbols, size, 32);
        if (result < 4096)
        {
            KyFrameBufTrParsAnc2 pars(2, 1, false);
            pars.SetCommon(buffer, reinterpret_cast<unsigned char*>(symbols), size, HdSdiUtil::FMT_16B, 1,
                           props.NumLines());
            result = channel->AncWrite(pars, DriverArg);
        }
    }
    if (result < 4096)
    {
        // Area 4 is the vertical ancillary space. The builder writes it field by field itself, so
        // no buffer is fetched here.
        std::unique_ptr<AncBuilder> vanc(AncBuilder::Create(props, 4));
        result = vanc == nullptr ? NURVO_E_OUT_OF_MEM : vanc->Init(HdSdiUtil::FMT_16B);
        if (result < 4096)
            result = vanc->Build(cache, false, 0, none, -1);
        if (result < 4096)
            result = vanc->WriteVancFields(*channel, buffer, DriverArg);
    }
    for (int field = 1; field <= 2 && result < 4096; field++)
    {
        if (!IsFieldPresent(props, field))
            break;
        const int lines = props.NumLinesVideo(field);
        // At 8 bits a symbol takes one byte, and the size is rounded up to a multiple of 32: 100
        // bytes become (100 + 31) / 32 * 32 = 128.
        const size_t bytes = (static_cast<size_t>(props.LineNumSymbolsVideo()) * lines + 31) / 32 * 32;
        // Memory from the aligned form of new has to be freed with the same alignment, hence the
        // custom deleter. The nothrow form gives null instead of an exception, which is tested
        // below.
        std::unique_ptr<unsigned char, void (*)(unsigned char*)> black(
            static_cast<unsigned char*>(::operator new(bytes, std::align_val_t(32), std::nothrow)),
            [](unsigned char* p) { ::operator delete(p, std::align_val_t(32)); });
        if (black == nullptr)
        {
            result = NURVO_E_OUT_OF_MEM;
            break;
        }
        // In UYVY order the even bytes are chroma and the odd ones luma, so 0x80 and 0x10 together
        // give video black. The size is even, so the pairs fill the buffer completely.
        for (size_t i = 0; i + 1 < bytes; i += 2)
        {
            black.get()[i] = 0x80;
            black.get()[i + 1] = 0x10;
        }
        KyFrameBufTrParsVideo pars(field, 1, -1, 0);
        pars.SetCommon(buffer, black.get(), static_cast<int>(bytes), HdSdiUtil::FMT_8B,
                       props.FieldVideoStartLine(field), lines);
        result = channel->WriteVideo(pars, DriverArg);
    }
    // Runs after failures too, so the port does not stay at the 1080-line setting. The result of
    // restoring counts only if nothing failed before, which keeps the first error.
    if (switched)
    {
        KyIoConfig config;
        config.m_Port = -1;
        config.m_Group = IoStdGroup;
        config.m_Value = value;
        config.m_SubValue = subValue;
        const NURVO_RESULT restored = channel->SetIoConfig(config);
        if (result < 4096)
            result = restored;
    }
    return result >= 4096 ? result : NURVO_OK;
}

//-----------------------------------------------------------------------------
// DMA plan

MxActionDma* MxOutpDma::CreateVidDmaActionFromInput(const MxVidStdPropsSdi& props,
                                                    const std::vector<MxActionDma*>& inputActions, int field,
                                                    int link, int first, int last)
{
    // Looks for the input's own transfer of this field and link, so that the output can send lines
    // the row does not supply from the picture the input has put into memory. The first match is
    // used; null tells the caller to use black.
    for (MxActionDma* in : inputActions)
    {
        if (in == nullptr || in->m_LinkIndex != link || in->DataType() != MX_DATABUF_VIDEO)
            continue;
        const auto* buf = static_cast<const MxDataBufVideo*>(in->Data());
        if (buf->m_Field != field || buf->m_pVideo == nullptr)
            continue;
        const KyMxVideoPlaneBuf& plane = buf->m_pVideo->m_Planes[0];
        if (plane.m_StartLine > last || plane.m_StartLine + plane.m_NumLines - 1 < first)
            continue;
        // The stride must equal the one the input wrote with. It stays -1, the default, when the
        // input action has no video parameters.
        int stride = -1;
        if (in->TrPars() != nullptr && in->TrPars()->m_ParsType == KyFrameBufTrPars::PARS_VIDEO)
            stride = static_cast<const KyFrameBufTrParsVideo*>(in->TrPars())->m_Stride;
        const MxFramePropsSdi& frame = props.m_FrameProps;
        return MxDmaActionFactory::Video(Channel0(), props, field, -1, link, 1, stride, 0,
                                         MxUtility::PixelFmt2DataFormat(buf->m_pVideo->m_PixelFormat),
                                         first + frame.FieldVideoStartLine(field) - 1, last - first + 1);
    }
    return nullptr;
}

MxActionDma* MxOutpDma::CreateRawDmaAction(const MxFramePropsSdi& props, bool withLink, int link, int stride,
                                           int dataFormat, int start, int count)
{
    return MxDmaActionFactory::Raw(Channel0(), props, withLink, link, start, count, dataFormat, 0, stride);
}

// Makes an 8-bit transfer with default stride for the given lines, converting them to frame lines
// in the same way as the transfer from the input.
MxActionDma* MxOutpDma::CreateBlackVidDmaAction(const MxVidStdPropsSdi& props, int field, int link, int first,
                                                int last)
{
    return MxDmaActionFactory::Video(Channel0(), props, field, -1, link, 1, -1, 0, HdSdiUtil::FMT_8B,
                                     first + props.m_FrameProps.FieldVideoStartLine(field) - 1, last - first + 1);
}

// The 4K standards handled here are progressive, so the field is fixed at 1 and only the link
// changes.
MxActionDma* MxOutpDma::Create4kVidDmaAction(int link, const MxVidStdPropsSdi& props, int start, int count,
                                             int dataFormat, int mode)
{
    return MxDmaActionFactory::Video(Channel0(), props, 1, link, link, 1, -1, mode, dataFormat,
                                     start + props.m_FrameProps.FieldVideoStartLine(1) - 1, count);
}

void MxOutpDma::AddFromInputOrBlack(const MxVidStdPropsSdi& props, const std::vector<MxActionDma*>& inputActions,
                                    int field, int link, int first, int last, std::vector<MxActionDma*>& actions)
{
    if (last < first)
        return;
    MxActionDma* a = CreateVidDmaActionFromInput(props, inputActions, field, link, first, last);
    actions.push_back(a != nullptr ? a : CreateBlackVidDmaAction(props, field, link, first, last));
}

// Plans all transfers of one frame for this stage. With wholeFrame set, the parts of the frame
// that the row leaves out are planned too. Without it, only the row's own data is transferred.
void MxOutpDma::BuildDmaActions(MxFrameImpl* frame, MxRowConfig* row, std::vector<MxActionDma*>& actions,
                                bool wholeFrame, std::vector<MxActionDma*> inputActions)
{
    if (frame == nullptr || row == nullptr || !row->m_Enable)
        return;
    const MxVidStdPropsSdi& props = frame->m_VidStdProps;
    // The planning below reads line ranges from the row, so defaults have to be resolved for this
    // standard first. This changes the row itself.
    if (!row->IsNormalized())
        row->Normalize(props);
    // Raw and 4K rows have their own planners and return here; what follows is for single-link
    // pictures.
    if (row->m_RawDataEnable)
    {
        BuildRawDmaActions(frame, *row, actions, wholeFrame);
        return;
    }
    if (props.Is4k())
    {
        Build4kDmaActions(frame, *row, actions, wholeFrame, inputActions);
        return;
    }
    // A row without video still needs this call for a whole frame, as the picture must then come
    // from the input or be black.
    if (row->m_VideoEnable || wholeFrame)
        BuildVidDmaActions(frame, *row, actions, wholeFrame, inputActions);
    bool anc = row->m_AudioEnable;
    if (row->m_AuxDataEnable)
    {
        BuildAuxDmaActions(frame, *row, actions);
        const KyMxAuxConfigSdi& aux = row->m_AuxData.m_Sdi;
        if (aux.m_AncPackets.m_OutputMode != KY_MXOUTMODE_NONE || aux.m_VideoIndex.m_OutputMode != KY_MXOUTMODE_NONE ||
            (aux.m_Teletext.m_OutputMode == KY_MXOUTMODE_ENCODE && props.IsVidStd(NURVO_VIDSTD_625I50)) ||
            aux.m_Vitc.m_OutputMode != KY_MXOUTMODE_NONE)
            anc = true;
    }
    if (anc || wholeFrame)
        BuildAncDmaActions(frame, 0, actions);
}

// Plans the transfers of a row that supplies complete lines, blanking included. With no lines
// requested nothing is planned, even for a whole frame.
void MxOutpDma::BuildRawDmaActions(MxFrameImpl* frame, MxRowConfig& row, std::vector<MxActionDma*>& actions,
                                   bool wholeFrame)
{
    const KyMxRawConfigSdi& raw = row.m_RawData.m_Sdi;
    if (raw.m_NumLines == 0)
        return;
    const MxVidStdPropsSdi& props = frame->m_VidStdProps;
    const MxFramePropsSdi& link = props.m_FrameProps;
    const int total = link.NumLines();
    // An alignment of -1 leaves the stride to the default. The symbols are halved because the
    // stride is computed from pixels, and each pixel has two symbols.
    const int stride =
        raw.m_LineAlignment == -1 ? -1 : MxUtility::ToStride(raw.m_Format, 0, link.LineNumSymbols() / 2, raw.m_LineAlignment);
    const int dataFormat = MxUtility::PixelFmt2DataFormat(raw.m_Format);
    const int links = props.Is4k_2SI() ? 4 : 1;
    const bool withLink = props.Is4k();
    const int start = raw.m_StartLine;
    const int count = raw.m_NumLines == -1 ? total - start + 1 : raw.m_NumLines;
    auto add = [&](int first, int lines) {
        for (int l = 0; l < links; l++)
            actions.push_back(CreateRawDmaAction(link, withLink, l, stride, dataFormat, first, lines));
    };
    if (wholeFrame)
    {
        if (start >= 2)
            add(1, start - 1);
        const int64_t end = MxLinesEnd(start, count);
        if (end <= total)
            add(static_cast<int>(end), total - static_cast<int>(end) + 1);
    }
    add(start, count);
}

// Goes over the fields twice: first for the lines the row does not supply, then for the row's own,
// so the fill actions stand before the row's in the list.
void MxOutpDma::BuildVidDmaActions(MxFrameImpl* frame, MxRowConfig& row, std::vector<MxActionDma*>& actions,
                                   bool wholeFrame, const std::vector<MxActionDma*>& inputActions)
{
    const MxVidStdPropsSdi& props = frame->m_VidStdProps;
    const MxFramePropsSdi& link = props.m_FrameProps;
    const KyMxVideoConfig& video = row.m_Video;
    const bool enabled = row.m_VideoEnable;
    for (int field = 1; field <= 2; field++)
    {
        if (!IsFieldPresent(link, field))
            break;
        const int lines = link.NumLinesVideo(field);
        const int start = field == 1 ? video.m_StartLine1 : video.m_StartLine2;
        const int count = field == 1 ? video.m_NumLines1 : video.m_NumLines2;
        if (!wholeFrame)
            continue;
        // With the row's video off, the complete field is taken from the input or sent black.
        if (!enabled)
        {
            AddFromInputOrBlack(props, inputActions, field, 0, 1, lines, actions);
            continue;
        }
        const int n = count == -1 ? lines - start + 1 : count;
        if (start > 1)
            AddFromInputOrBlack(props, inputActions, field, 0, 1, std::min(start - 1, lines), actions);
        const int64_t end = MxLinesEnd(start, n);
        if (end <= lines)
            AddFromInputOrBlack(props, inputActions, field, 0, static_cast<int>(end), lines, actions);
    }
    // The row's own lines; a row without a video part has none.
    if (!enabled)
        return;
    // The stride is that of the transfer format and not of the row's own format, since a planar or
    // YUYV picture has already become packed UYVY at this point.
    const KyMxPixelFormat transfer = TransferFormat(video.m_PixelFormat, link.Is3g());
    const int stride = video.m_LineAlignment == -1
                           ? -1 : MxUtility::ToStride(transfer, 0, link.LineNumSymbolsVideo() / 2, video.m_LineAlignment);
    const int dataFormat = MxUtility::PixelFmt2DataFormat(transfer);
    for (int field = 1; field <= 2; field++)
    {
        if (!IsFieldPresent(link, field))
            break;
        const int start = field == 1 ? video.m_StartLine1 : video.m_StartLine2;
        const int count = field == 1 ? video.m_NumLines1 : video.m_NumLines2;
        // A row may use only one of the two fields; the other then gets no action of its own.
        if (count == 0)
            continue;
        actions.push_back(MxDmaActionFactory::Video(Channel0(), props, field, -1, 0, video.m_Scaling, stride, 0,
                                                    dataFormat, link.FieldVideoStartLine(field) + start - 1, count));
    }
}

void MxOutpDma::BuildAuxDmaActions(MxFrameImpl* frame, MxRowConfig& row, std::vector<MxActionDma*>& actions)
{
    const MxVidStdPropsSdi& props = frame->m_VidStdProps;
    const MxFramePropsSdi& link = props.m_FrameProps;
    const KyMxAuxConfigSdi& aux = row.m_AuxData.m_Sdi;
    const bool line21 = aux.m_Line21.m_OutputMode == KY_MXOUTMODE_ENCODE && props.IsVidStd(NURVO_VIDSTD_525I59_94);
    const bool wss = aux.m_Wss.m_OutputMode == KY_MXOUTMODE_ENCODE && props.IsVidStd(NURVO_VIDSTD_625I50);
    if (!line21 && !wss)
        return;
    // Uses its own 8-bit format with 32-byte alignment, independent of the row's video format,
    // because these lines are written separately from the picture.
    const int stride = MxUtility::ToStride(KY_PXFMT_UYVY422_8B, 0, link.LineNumSymbolsVideo() / 2, 32);
    for (int field = 1; field <= 2; field++)
    {
        if (!IsFieldPresent(link, field))
            break;
        auto add = [&](int line, bool isLine21) {
            MxActionDma* a = MxDmaActionFactory::Video(Channel0(), props, field, -1, 0, 1, stride, 0,
                                                       HdSdiUtil::FMT_8B, line, 1);
            // The buffer is marked with what it carries, so that the two uses of a single video
            // line can be told apart later. The cast relies on Video creating a video buffer.
            auto* buf = static_cast<MxDataBufVideo*>(a->Data());
            buf->m_Line21 = isLine21;
            buf->m_Wss = !isLine21;
            actions.push_back(a);
        };
        if (line21)
            add(link.FieldVideoStartLine(field) + 1, true);
        if (wss)
            add(link.FieldVideoStartLine(field), false);
    }
}

// Plans the ancillary space of one link: per field one vertical part above the picture and one
// below it, then a single horizontal part over all lines of the frame.
void MxOutpDma::BuildAncDmaActions(MxFrameImpl* frame, int link, std::vector<MxActionDma*>& actions)
{
    const MxFramePropsSdi& props = frame->m_VidStdProps.m_FrameProps;
    HdChannel* channel = Channel0();
    for (int field = 1; field <= 2; field++)
    {
        if (!IsFieldPresent(props, field))
            break;
        actions.push_back(MxDmaActionFactory::Anc(channel, props, link, 4, 0, false, props.FieldStartLine(field),
                                                  props.FieldVideoStartLine(field) - 1, HdSdiUtil::FMT_16B));
        actions.push_back(MxDmaActionFactory::Anc(channel, props, link, 4, 0, false,
                                                  props.FieldVideoEndLine(field) + 1, props.FieldEndLine(field),
                                                  HdSdiUtil::FMT_16B));
    }
    // The horizontal part goes as 10 bits on 3G links and as 16 bits on the others, while the
    // vertical parts use 16 bits throughout.
    const bool is3g = props.Is3g();
    actions.push_back(MxDmaActionFactory::Anc(channel, props, link, 2, is3g ? 0 : 1, false, 1, props.NumLines(),
                                              is3g ? HdSdiUtil::FMT_10B : HdSdiUtil::FMT_16B));
}

// Spreads one 4K picture over four links. In the square layout links 0 and 1 carry the upper half
// and links 2 and 3 the lower half; in the other layout each link carries every second line pair's
// share, so all four get the same range.
void MxOutpDma::Build4kDmaActions(MxFrameImpl* frame, MxRowConfig& row, std::vector<MxActionDma*>& actions,
                                  bool wholeFrame, const std::vector<MxActionDma*>& inputActions)
{
    const MxVidStdPropsSdi& props = frame->m_VidStdProps;
    const KyMxVideoConfig& video = row.m_Video;
    // h is the number of picture lines on one link and p that of the whole picture, such as 1080
    // and 2160.
    const int h = props.m_FrameProps.NumLinesVideo(1);
    const int p = props.VideoProps(video.m_PixelFormat).NumLines(1);
    const bool enabled = row.m_VideoEnable;
    const int start = enabled ? video.m_StartLine1 : 1;
    const int count = enabled ? (video.m_NumLines1 == -1 ? p - start + 1 : video.m_NumLines1) : 0;
    const bool square = props.IsValid() && props.m_LinkStd == 1;
    auto fill = [&](int firstLink, int lastLink, int first, int last) {
        for (int l = firstLink; l <= lastLink; l++)
            AddFromInputOrBlack(props, inputActions, 1, l, first, last, actions);
    };
    if (wholeFrame && square)
    {
        if (start > 1)
            fill(0, 1, 1, std::min(h, start - 1));
        if (start - 1 > h)
            fill(2, 3, 1, start - 1 - h);
        const int64_t e = MxLinesEnd(start, count);
        if (e <= h)
            fill(0, 1, static_cast<int>(e), h);
        if (e <= p)
            fill(2, 3, std::max(1, static_cast<int>(e) - h), h);
    }
    else if (wholeFrame)
    {
        if (start >= 2)
            fill(0, 3, 1, start / 2);
        const int64_t e = MxLinesEnd(start, count);
        if (e <= p)
            fill(0, 3, static_cast<int>((e + 1) / 2), h);
    }
    if (enabled && count > 0)
    {
        const int dataFormat = MxUtility::PixelFmt2DataFormat(TransferFormat(video.m_PixelFormat,
                                                                             props.m_FrameProps.Is3g()));
        if (square)
        {
            // A range may cross the middle and is then split. With h = 1080, start 1000 and 200
            // lines, the upper links get 81 lines from 1000 and the lower ones 119 lines from 1,
            // which adds up to 200.
            if (start <= h)
                for (int l = 0; l < 2; l++)
                    actions.push_back(Create4kVidDmaAction(l, props, start, std::min(count, h - start + 1),
                                                           dataFormat, 0));
            const int64_t last = MxLinesEnd(start, count) - 1;
            if (last > h)
            {
                const int s2 = std::max(1, start - h);
                for (int l = 2; l < 4; l++)
                    actions.push_back(Create4kVidDmaAction(l, props, s2, static_cast<int>(last - h - s2 + 1),
                                                           dataFormat, 0));
            }
        }
        else
        {
            for (int l = 0; l < 4; l++)
                actions.push_back(Create4kVidDmaAction(l, props, static_cast<int>(MxLinesEnd(start, 1) / 2), count / 2,
                                                       dataFormat, 0));
        }
    }
    const KyMxAuxConfigSdi& aux = row.m_AuxData.m_Sdi;
    // Decided once for the frame and then applied to all four links, so that each link has its
    // complete ancillary space.
    const bool anc = wholeFrame || row.m_AudioEnable ||
                     (row.m_AuxDataEnable && (aux.m_VideoIndex.m_OutputMode != KY_MXOUTMODE_NONE ||
                                              aux.m_Vitc.m_OutputMode != KY_MXOUTMODE_NONE ||
                                              aux.m_AncPackets.m_OutputMode != KY_MXOUTMODE_NONE));
    if (anc)
        for (int l = 0; l < 4; l++)
            BuildAncDmaActions(frame, l, actions);
}

//-----------------------------------------------------------------------------
// Per frame

void MxOutpDma::StartDma(int buffer, MxFrameImpl* frame)
{
    // The position from Attach picks this stage's entry. A frame without one, as for a disabled
    // row, returns without waking a thread.
    if (frame == nullptr || m_Position < 0 || static_cast<size_t>(m_Position) >= frame->m_OutpDmaData.size())
        return;
    MxDmaData* data = frame->m_OutpDmaData[static_cast<size_t>(m_Position)];
    if (data == nullptr)
        return;
    // The target buffer must be set before any thread is woken, as all threads work from this same
    // data object.
    data->SetDmaFrame(buffer);
    // Set to the full number of threads before the first wake. Otherwise a thread that finishes
    // quickly would count down from an old value.
    m_PendingDma.store(static_cast<int64_t>(m_DmaThreads.size()));
    for (MxThreadDma* t : m_DmaThreads)
        t->Wake(data);
}

// All links get the same buffer number, so that together they show parts of one picture.
void MxOutpDma::SetNextOutputFrame(int buffer)
{
    for (HdChannel* c : m_HdChannels)
        c->SetNextFrame(buffer);
}

// Counts against the number set in StartDma. The message carries this stage's index and the DMA
// time, so that the receiver can tell several output stages apart.
int64_t MxOutpDma::DmaDone(uint64_t dmaMicroseconds)
{
    ProcMsg msg;
    msg.m_Type = PROCMSG_OUTP_DMA_DONE;
    msg.m_Index = m_Index;
    msg.m_DmaTime = dmaMicroseconds;
    return CountDown(m_PendingDma, m_pSink, msg);
}

int MxOutpDma::GetClockPrio() const
{
    return MxClockPrio(m_Ports);
}

NURVO_RESULT MxOutpDma::GetRefClkCnt(uint64_t& count)
{
    return MxReadRefClk(Channel0(), count);
}

int64_t MxOutpDma::GetRefClkFreq(int64_t& frequency)
{
    // Without a channel or device the argument keeps its value and is returned as it is, so the
    // caller should set it to a sensible default first.
    if (!m_HdChannels.empty() && m_HdChannels[0]->Device() != nullptr)
        frequency = static_cast<int64_t>(m_HdChannels[0]->Device()->RefClkFreqHz());
    return frequency;
}

} // namespace Zod1_0
