// The classic engine's input stage.
#include "Device/IDevice.h"
#include "Hal/IKyHal.h"
#include "Matrix/HdChannelPcie.h"
#include "Matrix/HdChannelUsbMx.h"
#include "Matrix/MxRowConfig.h"
#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufRawSdi.h"
#include "Matrix/MxDataBufVideo.h"
#include "MatrixClassic/MxAction4k.h"
#include "MatrixClassic/MxActionAnc.h"
#include "MatrixClassic/MxActionDma.h"
#include "MatrixClassic/MxActionLine21.h"
#include "MatrixClassic/MxActionWss.h"
#include "MatrixClassic/MxDmaActionFactory.h"
#include "MatrixClassic/MxFrameDecData.h"
#include "MatrixData/MxActionTf.h"
#include "MatrixClassic/MxFrameDmaData.h"
#include "MatrixClassic/MxFrameImpl.h"
#include "MatrixClassic/MxStages.h"
#include "MatrixClassic/MxThread.h"
#include "Util/MxVidStdPropsSdi.h"

#include <algorithm>

namespace Zod1_0 {

namespace {

// Receive modes that row validation hands to channel 0. Which one applies depends on whether the
// row takes raw data, video, ancillary data or a mix, and on whether the video format needs more
// than 8 bits.
constexpr int RxModeRaw = 0x10002;
constexpr int RxModeAncVideo10 = 0x10003;
constexpr int RxModeAncVideo8 = 0x10004;
constexpr int RxModeVideo10 = 0x10007;
constexpr int RxModeVideo8 = 0x10008;

bool IsSd(const KyVideoStandard& vidStd)
{
    return vidStd.m_VidStd == NURVO_VIDSTD_525I59_94 || vidStd.m_VidStd == NURVO_VIDSTD_625I50;
}

bool ValidMode(int mode)
{
    return mode >= 0 && mode <= 2;
}

} // namespace

MxPreProcess::MxPreProcess(int numDecodeThreads)
    : m_FrameProps(KyVideoStandard()), m_NumDecodeThreads(numDecodeThreads)
{
}

MxPreProcess::~MxPreProcess()
{
    // Stop comes first because the threads hold pointers to the channels that Reset detaches.
    Stop();
    Reset();
}

void MxPreProcess::Init(MxMsgSink* process, int index, const KyMxThreadScheduling& scheduling)
{
    SetMsgSink(process, index);
    m_Scheduling = scheduling;
}

//-----------------------------------------------------------------------------
// Attach and video standard

NURVO_RESULT MxPreProcess::Attach(const MxPortImpl& ports, int row)
{
    // Attaching needs an empty channel list, so ports can't be added to an input that already has
    // some.
    if (!m_HdChannels.empty())
        return NURVO_E_ATTACHED;
    // A USB channel is constructed from m_FrameProps, so the properties get a provisional standard
    // before the channels are made. InitVidStd later replaces it with the one actually in use.
    KyVideoStandard placeholder;
    placeholder.m_VidStd = NURVO_VIDSTD_1080I50;
    m_FrameProps.Init(placeholder);
    const NURVO_RESULT result = MxAttachPorts(
        ports, m_HdChannels, [&](IDevice* device, int port) { return AttachHdChannel(device, port, row); });
    if (result >= 4096)
        return result;
    // The ports are stored only after success. After a failed attach m_Ports keeps its former
    // value, and that is what InitVidStd tests to tell whether anything is attached.
    m_Ports = ports;
    return result;
}

NURVO_RESULT MxPreProcess::AttachHdChannel(IDevice* device, int port, int row)
{
    // The shared helper does the attaching; the lambda only picks the channel class, from the
    // range the device's type number falls in.
    return MxAttachHdChannel(device, port, row, false, m_HdChannels, [this](IDevice* d) -> HdChannel* {
        const int type = d->TypeNumber();
        if (type >= UsbMatrixTypeFirst && type <= UsbMatrixTypeLast)
            return new HdChannelUsbMx(m_FrameProps);
        return new HdChannelPcie(false);
    });
}

bool MxPreProcess::CanShareFrameBuffer(const MxPortImpl& other, int& index) const
{
    if (!MxSamePortPair(m_Ports, other) || m_HdChannels.empty())
        return false;
    // index is written only on success, so a caller must not read it after false.
    index = m_HdChannels[0]->Row();
    return true;
}

// Ports count from 1, and the result is the number of matrix-capable ports in front of the given
// one. If ports 1 and 3 of three are capable, port 3 gives 1, while port 2 gives -1. A port number
// outside the device also gives -1.
int MxPreProcess::Port2RowIdx(IDevice* device, int port)
{
    if (device == nullptr)
        return -1;
    int count = 0;
    for (int p = 0; p < device->NumPorts(); p++)
    {
        const bool matrix = (device->PortCaps(p) & KyCaps(MatrixCap)) != 0;
        if (p == port - 1)
            return matrix ? count : -1;
        if (matrix)
            count++;
    }
    return -1;
}

// Works in two directions. With m_VidStd at -1 the standard is read from the first port and stored
// in m_Ports; otherwise the stored standard is written to the channels. Both ways leave the I/O
// value and sub-value behind, and the sub-value sets up m_FrameProps at the end.
NURVO_RESULT MxPreProcess::InitVidStd()
{
    if (m_Ports.m_PhysPorts.empty())
        return NURVO_E_NOT_ATTACHED;
    int value = -1;
    int subValue = -1;
    if (m_Ports.m_VidStd.m_VidStd == -1)
    {
        // Detection looks at the first port alone, so with two or more channels it is allowed just
        // for link standards 2 and 3.
        if (m_HdChannels.size() >= 2 && m_Ports.m_LinkStd != 2 && m_Ports.m_LinkStd != 3)
            return NURVO_E_NO_VIDSTD;
        const PhysPort& first = m_Ports.m_PhysPorts[0];
        NURVO_RESULT result = first.m_pDevice->GetIoConfig(first.m_Port - 1, 1, value, subValue);
        if (result >= 4096)
            return result;
        // This replaces the -1 in m_Ports, so a later call takes the writing branch unless
        // SetVidStd puts -1 back first.
        result = NurvoIoStd2VidStd(value, subValue, m_Ports.m_VidStd, m_Ports.m_LinkStd);
        if (result >= 4096)
            return result;
        result = m_Ports.Validate(true);
        if (result >= 4096)
            return result;
    }
    else
    {
        NURVO_RESULT result = NurvoVidStd2IoStd(m_Ports.m_VidStd, m_Ports.m_LinkStd, value, subValue);
        if (result >= 4096)
            return result;
        // An error part of the way through leaves the channels before it already configured.
        for (HdChannel* c : m_HdChannels)
        {
            KyIoConfig config;
            config.m_Port = -1;
            config.m_Group = 1;     // IOSTD
            config.m_Value = value;
            config.m_SubValue = subValue;
            result = c->SetIoConfig(config);
            if (result >= 4096)
                return result;
        }
    }
    // The frame properties describe the standard given by the I/O sub-value, which need not be the
    // same as m_Ports.m_VidStd when the picture is spread over several links.
    KyVideoStandard link;
    link.m_VidStd = subValue;
    if (!m_FrameProps.Init(link))
        return NURVO_E_INTERNAL;
    return NURVO_OK;
}

NURVO_RESULT MxPreProcess::SetVidStd(const KyVideoStandard& vidStd)
{
    // The standard is stored before it is checked, so a refused one remains in m_Ports. A value of
    // -1 skips the check here because InitVidStd validates whatever it detects.
    m_Ports.m_VidStd = vidStd;
    if (vidStd.m_VidStd != -1)
    {
        const NURVO_RESULT result = m_Ports.Validate(true);
        if (result >= 4096)
            return result;
    }
    return InitVidStd();
}

//-----------------------------------------------------------------------------
// Row validation

NURVO_RESULT MxPreProcess::ValidateRowConfig(MxRowConfig& row)
{
    // Checking a row is not free of side effects: the helpers also set the receive mode of channel
    // 0 to suit the row. Raw data excludes audio, auxiliary data and video in the same row, so a
    // row that passes the raw check skips the later sections.
    if (!row.m_Enable)
        return NURVO_E_NOT_SUPPORTED;
    if (row.m_RawDataEnable && (row.m_AudioEnable || row.m_AuxDataEnable || row.m_VideoEnable))
        return NURVO_E_CONFIG;
    MxVidStdPropsSdi geometry;
    if (!geometry.Init(GetVidStd(), GetLinkStd()))
        return NURVO_E_INVALID_VIDSTD;
    const MxFramePropsSdi& props = geometry.m_FrameProps;
    if (row.m_RawDataEnable)
    {
        const NURVO_RESULT result = ValidateRowConfigRaw(row, props);
        if (result >= 4096)
            return result;
    }
    const KyMxAuxConfigSdi& aux = row.m_AuxData.m_Sdi;
    const bool ancNeeded =
        row.m_AudioEnable ||
        (row.m_AuxDataEnable && row.m_AuxData.m_Type == 0 &&
         (row.m_AuxData.m_AllDefaults || aux.m_AncPackets.m_Enable || aux.m_VideoIndex.m_Enable ||
          aux.m_Teletext.m_Enable || aux.m_Vitc.m_Enable || aux.m_RawVbi.m_Enable));
    if (row.m_VideoEnable)
    {
        const NURVO_RESULT result = ValidateRowConfigVideo(row, props, ancNeeded);
        if (result >= 4096)
            return result;
    }
    else if (ancNeeded && !m_HdChannels.empty())
    {
        // With no video there is no pixel format to choose by, and the 8-bit mode with ancillary
        // data is used.
        int64_t unused = 0;
        m_HdChannels[0]->SetRxMode(RxModeAncVideo8, unused);
    }
    if (row.m_AudioEnable)
    {
        // props is const, so default audio properties are filled in on a copy. The channel count
        // is per link: 16 channels on each of 4 logical links let the row use indexes 0 to 63.
        MxFramePropsSdi audio = props;
        if (audio.m_AudioProps.m_NumAudioChannels == 0)
            audio.InitAudioProps();
        const NURVO_RESULT result =
            ValidateRowConfigAudio(row, audio.m_AudioProps.m_NumAudioChannels * geometry.NumLogicalLinks());
        if (result >= 4096)
            return result;
    }
    if (row.m_AuxDataEnable)
        return ValidateRowConfigAuxData(row, props);
    return NURVO_OK;
}

NURVO_RESULT MxPreProcess::ValidateRowConfigRaw(const MxRowConfig& row, const MxFramePropsSdi& props)
{
    const NURVO_RESULT result = MxValidateRawPart(row, props.NumLines());
    if (result >= 4096)
        return result;
    // The receive mode changes only after the line range has passed, so a refused row leaves the
    // channel as it was.
    if (!m_HdChannels.empty())
    {
        int64_t unused = 0;
        m_HdChannels[0]->SetRxMode(RxModeRaw, unused);
    }
    return NURVO_OK;
}

NURVO_RESULT MxPreProcess::ValidateRowConfigVideo(const MxRowConfig& row, const MxFramePropsSdi& props,
                                                  bool ancNeeded)
{
    const KyMxVideoConfig& video = row.m_Video;
    if (video.m_Scaling < 1 || video.m_Scaling > 3)
        return NURVO_E_CONFIG;
    // A progressive standard has just field 1, so its m_StartLine2 and m_NumLines2 are not looked
    // at. A count of 0 switches a field off, and then its start line isn't checked either.
    const int fields = props.IsInterlaced() ? 2 : 1;
    for (int field = 1; field <= fields; field++)
    {
        const int start = field == 1 ? video.m_StartLine1 : video.m_StartLine2;
        const int count = field == 1 ? video.m_NumLines1 : video.m_NumLines2;
        const int lines = props.NumLinesVideo(field);
        if (count == 0)
            continue;
        if (!MxLinesFit(start, count, lines))
            return NURVO_E_CONFIG;
        // Scaling works on complete fields. With 540 video lines in the field, start 1 with a
        // count of 540 or -1 passes, while a count of 270 is refused.
        if (video.m_Scaling != 1 && (start != 1 || (count != -1 && count != lines)))
            return NURVO_E_CONFIG;
    }
    if (!MxIsAlignment(video.m_LineAlignment, 512) || !MxIsAlignment(video.m_BufAlignment, 4096))
        return NURVO_E_CONFIG;
    if (video.m_Option)
        return NURVO_E_CONFIG;
    // The pixel format picks the depth and ancNeeded picks the variant that also receives
    // ancillary data. The 16-bit formats share the 10-bit modes: KY_PXFMT_Y_16B together with
    // audio gives RxModeAncVideo10. A format outside both groups is refused.
    int mode = 0;
    switch (video.m_PixelFormat)
    {
    case KY_PXFMT_UYVY422_10B:
    case KY_PXFMT_UYVY422_16B:
    case KY_PXFMT_YUYV422_10B:
    case KY_PXFMT_YUYV422_16B:
    case KY_PXFMT_Y_16B:
    case KY_PXFMT_YUV422P_16B:
    case KY_PXFMT_YUV422P2_16B:
    case KY_PXFMT_V210:
        mode = ancNeeded ? RxModeAncVideo10 : RxModeVideo10;
        break;
    case KY_PXFMT_UYVY422_8B:
    case KY_PXFMT_YUYV422_8B:
    case KY_PXFMT_Y_8B:
    case KY_PXFMT_YUV422P_8B:
    case KY_PXFMT_YUV422P2_8B:
    case KY_PXFMT_YUV420P2_8B:
    case KY_PXFMT_BGR_8B:
        mode = ancNeeded ? RxModeAncVideo8 : RxModeVideo8;
        break;
    default:
        return NURVO_E_CONFIG;
    }
    if (!m_HdChannels.empty())
    {
        int64_t unused = 0;
        m_HdChannels[0]->SetRxMode(mode, unused);
    }
    return NURVO_OK;
}

NURVO_RESULT MxPreProcess::ValidateRowConfigAudio(const MxRowConfig& row, int numChannels)
{
    if (numChannels <= 0)
        return NURVO_E_CONFIG;
    // Channels start out with the row's default, and the entries in m_Audio then override single
    // ones. An index that is out of range or given twice is refused, so the order of the entries
    // has no influence on the result.
    std::vector<KyMxAudioConfig> channels(static_cast<size_t>(numChannels), row.m_AudioDefault);
    std::vector<bool> seen(static_cast<size_t>(numChannels), false);
    for (const KyMxAudioConfig& c : row.m_Audio)
    {
        if (c.m_Index < 0 || c.m_Index >= numChannels || seen[static_cast<size_t>(c.m_Index)])
            return NURVO_E_CONFIG;
        seen[static_cast<size_t>(c.m_Index)] = true;
        channels[static_cast<size_t>(c.m_Index)] = c;
    }
    for (const KyMxAudioConfig& c : channels)
    {
        if (!ValidMode(c.m_OutputMode))
            return NURVO_E_CONFIG;
        // m_Mode matters for a channel that is enabled or has output mode 0. A disabled channel
        // with output mode 1 may hold any value there.
        if ((c.m_Enable || c.m_OutputMode == 0) && !ValidMode(c.m_Mode))
            return NURVO_E_CONFIG;
    }
    // Output mode 1 applies to groups of four: either none or all four channels of a group use it.
    // Writing the bound as g + 3 keeps the index inside the vector, and a shorter group at the end
    // is not checked: with 6 channels just 0 to 3 are.
    for (size_t g = 0; g + 3 < channels.size(); g += 4)
    {
        int copies = 0;
        for (size_t i = g; i < g + 4; i++)
            copies += channels[i].m_OutputMode == 1 ? 1 : 0;
        if (copies != 0 && copies != 4)
            return NURVO_E_CONFIG;
    }
    return NURVO_OK;
}

NURVO_RESULT MxPreProcess::ValidateRowConfigAuxData(const MxRowConfig& row, const MxFramePropsSdi& props)
{
    const KyMxAuxConfigSdi& aux = row.m_AuxData.m_Sdi;
    if (row.m_AuxData.m_Type != 0)
        return NURVO_E_CONFIG;
    // The output modes are checked for disabled objects as well, so a leftover value outside 0 to
    // 2 fails the row.
    const KyMxAuxObjConfig* objects[] = {&aux.m_AncPackets, &aux.m_VideoIndex, &aux.m_Wss, &aux.m_Line21,
                                         &aux.m_Teletext, &aux.m_Vitc, &aux.m_RawVbi};
    for (const KyMxAuxObjConfig* o : objects)
        if (!ValidMode(o->m_OutputMode))
            return NURVO_E_CONFIG;
    // A line of -1 leaves the choice open. Any other line must lie in the vertical ancillary space
    // and belong to the field it is configured for, so a field 2 line given as m_Line1 is refused.
    auto vancOf = [&](int line, int field) {
        return line == -1 || (props.IsVancLine(line) && props.Line2Field(line) == field);
    };
    if (aux.m_VideoIndex.m_Enable && (!vancOf(aux.m_VideoIndex.m_Line1, 1) || !vancOf(aux.m_VideoIndex.m_Line2, 2)))
        return NURVO_E_CONFIG;
    if (aux.m_Vitc.m_Enable && (!vancOf(aux.m_Vitc.m_Line1, 1) || !vancOf(aux.m_Vitc.m_Line2, 2)))
        return NURVO_E_CONFIG;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Start and stop

int MxPreProcess::GetBufNumFrames()
{
    return m_HdChannels.empty() ? 0 : m_HdChannels[0]->GetBufNumFrames();
}

// Starts in the order channels, interrupt thread, DMA threads, decode threads. One row is
// supported, and the channels must have been attached beforehand.
NURVO_RESULT MxPreProcess::Start(int numRows, int numDecodeThreads)
{
    if (numRows != 1)
        return NURVO_E_NOT_SUPPORTED;
    if (m_HdChannels.empty())
        return NURVO_E_NOT_ATTACHED;
    if (numDecodeThreads < 1)
        return NURVO_E_INVALID_ARG;
    if (m_IntThread != nullptr)
        return NURVO_E_STARTED;
    // A failure here returns before any thread exists, so m_IntThread is still null and the call
    // can be repeated.
    for (HdChannel* c : m_HdChannels)
    {
        const NURVO_RESULT result = c->Start(0, false, false, 0, 0, 0, false);
        if (result >= 4096)
            return result;
    }
    m_IntThread = new MxThreadInpInt(m_pSink, m_Index);
    m_IntThread->m_Channels = m_HdChannels;
    // The profiles get their final size before the threads are made, since each DMA thread keeps a
    // pointer to its element. Growing the vector later could move the elements and leave those
    // pointers dangling.
    m_DmaProfiles.resize(m_HdChannels.size());
    for (size_t i = 0; i < m_HdChannels.size(); i++)
    {
        auto* t = new MxThreadDma(m_pSink, this, m_HdChannels[i], static_cast<int>(i));
        t->m_Profile = &m_DmaProfiles[i];
        m_DmaThreads.push_back(t);
    }
    m_NumDecodeThreads = numDecodeThreads;
    for (int k = 0; k < numDecodeThreads; k++)
        m_DecThreads.push_back(new MxThreadInpDecode(m_pSink, this, k));
    // The first failure ends the starting, but the thread objects stay in their members. Stop has
    // to be called then, because a further Start returns NURVO_E_STARTED while m_IntThread is set.
    // Interrupt and DMA threads use the I/O scheduling, decode threads the processing one.
    NURVO_RESULT result = m_IntThread->Start(m_Scheduling.m_IoThreads);
    for (size_t i = 0; i < m_DmaThreads.size() && result < 4096; i++)
        result = m_DmaThreads[i]->Start(m_Scheduling.m_IoThreads);
    for (size_t k = 0; k < m_DecThreads.size() && result < 4096; k++)
        result = m_DecThreads[k]->Start(m_Scheduling.m_ProcThreads);
    return result;
}

// Threads are stopped along the path of the data: the interrupt thread, then DMA, then decoding.
// The channels come last because the interrupt and DMA threads work with them until they have
// ended.
NURVO_RESULT MxPreProcess::Stop()
{
    MxStopThread(m_IntThread);
    MxStopThreads(m_DmaThreads);
    MxStopThreads(m_DecThreads);
    for (HdChannel* c : m_HdChannels)
        c->Stop();
    return NURVO_OK;
}

NURVO_RESULT MxPreProcess::Reset()
{
    // Nothing is stopped here, so the threads must have ended before the channels are detached.
    MxDetachChannels(m_HdChannels);
    m_Ports.Reset();
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Per frame

void MxPreProcess::StartDma(int64_t hwFrame, const std::vector<MxFrameImpl*>& frames)
{
    // The frames share their DMA data; a disabled row's frame has none.
    MxDmaData* data = nullptr;
    for (MxFrameImpl* f : frames)
        if (data == nullptr && f != nullptr)
            data = f->m_pInpDmaData;
    // No DMA thread is woken in this case, so no PROCMSG_INP_DMA_DONE results from this call.
    if (data == nullptr)
        return;
    // The frame number and the counter are both in place before the first Wake, since a woken
    // thread may read the one and count down the other right away.
    data->SetDmaFrame(static_cast<int>(hwFrame));
    m_PendingDma.store(static_cast<int64_t>(m_DmaThreads.size()));
    for (MxThreadDma* t : m_DmaThreads)
        t->Wake(data);
}

// Called once per DMA thread and transfer. The result is the number of threads still busy or, for
// the last one, the outcome of sending the message.
int64_t MxPreProcess::DmaDone(uint64_t)
{
    // fetch_sub returns the value before the subtraction, hence the extra - 1. With two channels
    // the first caller gets 1 and leaves; the second gets 0 and goes on to send the message. As
    // the step is atomic, two threads can't both see 0.
    const int64_t left = m_PendingDma.fetch_sub(1) - 1;
    if (left != 0)
        return left;
    // The profile is stopped ahead of the message, so the time the receiver spends on it isn't
    // measured.
    if (m_pDmaProfile != nullptr)
        m_pDmaProfile->Stop();
    ProcMsg msg;
    msg.m_Type = PROCMSG_INP_DMA_DONE;
    msg.m_Index = m_Index;
    return m_pSink != nullptr ? m_pSink->NewMsg(msg) : NURVO_OK;
}

void MxPreProcess::StartDecode(const std::vector<MxFrameImpl*>& frames)
{
    // Decoding is driven by the first frame. If it is missing no thread is woken, and no
    // PROCMSG_DECODE_DONE results from this call.
    if (frames.empty() || frames[0] == nullptr)
        return;
    // Set before waking for the same reason as in StartDma. Every decode thread is woken with the
    // same frame, and the count is the number of threads, not of frames.
    m_PendingDecode.store(static_cast<int64_t>(m_DecThreads.size()));
    for (MxThreadInpDecode* t : m_DecThreads)
        t->Wake(frames[0]);
}

int64_t MxPreProcess::DecodeDone()
{
    ProcMsg msg;
    msg.m_Type = PROCMSG_DECODE_DONE;
    msg.m_Index = m_Index;
    return CountDown(m_PendingDecode, m_pSink, msg);
}

void MxPreProcess::SetNextInputFrame(int64_t frame)
{
    for (HdChannel* c : m_HdChannels)
        c->SetNextFrame(frame);
}

NURVO_RESULT MxPreProcess::GetRefClkCnt(uint64_t& count)
{
    return MxReadRefClk(Channel0(), count);
}

void MxPreProcess::GetRefClkFreq(int64_t& frequency)
{
    // frequency is left untouched without a channel or a device, so the caller has to give it a
    // starting value.
    if (!m_HdChannels.empty() && m_HdChannels[0]->Device() != nullptr)
        frequency = static_cast<int64_t>(m_HdChannels[0]->Device()->RefClkFreqHz());
}

int MxPreProcess::GetClockPrio() const
{
    return MxClockPrio(m_Ports);
}

//-----------------------------------------------------------------------------
// Capabilities of channel 0

bool MxPreProcess::IsUsbHdSdi() const
{
    return !m_HdChannels.empty() && m_HdChannels[0]->TypeNumber() == UsbHdSdiTypeNumber;
}

bool MxPreProcess::SupportsSymfltSwap(const KyVideoStandard& vidStd) const
{
    return !m_HdChannels.empty() && !IsUsbHdSdi() && !IsSd(vidStd);
}

bool MxPreProcess::Support10BNbo() const
{
    return !m_HdChannels.empty() && (m_HdChannels[0]->PortCaps() & KyCaps(73)) != 0;
}

bool MxPreProcess::SupportPlanarDma(const KyVideoStandard& vidStd) const
{
    // The empty test must stay in front, as it guards the access to element 0. The other
    // capability queries here rely on the same order.
    return !m_HdChannels.empty() && dynamic_cast<HdChannelUsbMx*>(m_HdChannels[0]) != nullptr && !IsSd(vidStd);
}

bool MxPreProcess::StampsAreBoundaries() const
{
    // Unlike the other queries, this one answers true when no channel is attached.
    return m_HdChannels.empty() || dynamic_cast<HdChannelUsbMx*>(m_HdChannels[0]) == nullptr;
}

bool MxPreProcess::Support16BRaw() const
{
    return !m_HdChannels.empty() && !IsUsbHdSdi();
}

bool MxPreProcess::SupportHwScaling() const
{
    if (m_HdChannels.empty() || IsUsbHdSdi())
        return false;
    HdChannel* c = m_HdChannels[0];
    // Only firmware 0 and 1 of the one device type rule out scaling. Without a device the version
    // becomes -1, which matches neither and so doesn't rule it out.
    const int fw = c->Device() != nullptr ? c->Device()->FirmwareVersion() : -1;
    return !(c->TypeNumber() == NoEarlyScalingTypeNumber && (fw == 0 || fw == 1));
}

//-----------------------------------------------------------------------------
// Plans

namespace {

// KY_PXFMT_YUYV422_8B is left out because both users treat it separately: BuildVideoDmaActions
// raises it to 10 bits in its own symbol order.
bool Is8Bit(KyMxPixelFormat f)
{
    return f == KY_PXFMT_UYVY422_8B || f == KY_PXFMT_Y_8B || f == KY_PXFMT_YUV422P_8B ||
           f == KY_PXFMT_YUV422P2_8B || f == KY_PXFMT_YUV420P2_8B || f == KY_PXFMT_BGR_8B;
}

// Whether the field is configured as all its lines.
bool WholeField(int start, int count, int lines)
{
    return start == 1 && (count == -1 || count == lines);
}

} // namespace

MxActionDma* MxPreProcess::CreateRawDmaAction(const MxFramePropsSdi& props, bool withLink, int link, int start,
                                              int count, int dataFormat, int mode, int stride)
{
    return MxDmaActionFactory::Raw(Channel0(), props, withLink, link, start, count, dataFormat, mode, stride);
}

// Lowers the requested format, in place, to one the channel can deliver, then plans the transfer.
// The wanted format isn't lost, as BuildDecodeActions puts a transform between the DMA buffer and
// the buffer of the frame.
void MxPreProcess::BuildRawDmaActions(MxFrameImpl* frame, std::vector<MxActionDma*>& actions,
                                      KyMxRawConfigSdi& raw)
{
    const MxVidStdPropsSdi& vs = frame->m_VidStdProps;
    const KyVideoStandard& vidStd = vs.m_VidStd;
    int mode = 0;
    switch (raw.m_Format)
    {
    case KY_PXFMT_UYVY422_10B:
        break;
    case KY_PXFMT_UYVY422_16B:
        if (!Support16BRaw())
            raw.m_Format = KY_PXFMT_UYVY422_10B;
        break;
    case KY_PXFMT_UYVY422_10B_NBO:
        if (!Support10BNbo())
            raw.m_Format = KY_PXFMT_UYVY422_10B;
        break;
    case KY_PXFMT_YUYV422_10B:
        if (SupportsSymfltSwap(vidStd))
            mode = 3;
        else
            raw.m_Format = KY_PXFMT_UYVY422_10B;
        break;
    // Two capabilities are needed here, and what is missing decides the substitute. For an SD
    // standard on a channel with 16-bit raw support the swap is unavailable, so the format becomes
    // UYVY422_16B with mode 0; without 16-bit support it becomes UYVY422_10B.
    case KY_PXFMT_YUYV422_16B:
        if (Support16BRaw() && SupportsSymfltSwap(vidStd))
            mode = 3;
        else
            raw.m_Format = Support16BRaw() ? KY_PXFMT_UYVY422_16B : KY_PXFMT_UYVY422_10B;
        break;
    default:    // 8-bit symbols and codes above 6
        if (SupportsSymfltSwap(vidStd))
            mode = 3;
        else
            raw.m_Format = KY_PXFMT_UYVY422_16B;
        break;
    }
    const MxFramePropsSdi& props = vs.m_FrameProps;
    // A stride of -1 stands when no line alignment is asked for or strides aren't supported. In
    // 4:2:2 a pixel takes two symbols, so 4400 symbols per line are passed on as 2200 pixels.
    int stride = -1;
    if (raw.m_LineAlignment != -1 && SupportsStride())
        stride = MxUtility::ToStride(raw.m_Format, 0, props.LineNumSymbols() / 2, raw.m_LineAlignment);
    const int dataFormat = MxUtility::PixelFmt2DataFormat(raw.m_Format);
    // The four links each get an action with the same line range.
    if (vs.Is4k_2SI())
    {
        for (int link = 0; link < 4; link++)
            actions.push_back(
                CreateRawDmaAction(props, true, link, raw.m_StartLine, raw.m_NumLines, dataFormat, mode, stride));
    }
    else
        actions.push_back(
            CreateRawDmaAction(props, false, 0, raw.m_StartLine, raw.m_NumLines, dataFormat, mode, stride));
}

// Works in three steps: settle which lines are needed, replace the pixel format by one the channel
// can transfer, then add one action per field. It changes video in place, and the later steps
// depend on those changes.
void MxPreProcess::BuildVideoDmaActions(MxFrameImpl* frame, std::vector<MxActionDma*>& actions,
                                        KyMxVideoConfig& video, bool wholeFrame, bool videoWanted, bool wss,
                                        bool line21)
{
    const MxVidStdPropsSdi& vs = frame->m_VidStdProps;
    const MxFramePropsSdi& props = vs.m_FrameProps;
    const bool interlaced = props.IsInterlaced();
    const int lines1 = props.NumLinesVideo(1);
    const int lines2 = interlaced ? props.NumLinesVideo(2) : 0;
    if (wholeFrame)
    {
        if (videoWanted)
        {
            const bool whole = WholeField(video.m_StartLine1, video.m_NumLines1, lines1) &&
                               (!interlaced || WholeField(video.m_StartLine2, video.m_NumLines2, lines2));
            // A partial request is about to be widened to the whole frame, and 8-bit formats are
            // raised to 10 bits along with it. YUYV422_8B keeps its symbol order. A request that
            // already covers all lines keeps its 8-bit format.
            if (!whole)
            {
                if (Is8Bit(video.m_PixelFormat))
                    video.m_PixelFormat = KY_PXFMT_UYVY422_10B;
                else if (video.m_PixelFormat == KY_PXFMT_YUYV422_8B)
                    video.m_PixelFormat = KY_PXFMT_YUYV422_10B;
            }
        }
        else
        {
            video.m_PixelFormat = KY_PXFMT_UYVY422_10B;
            video.m_LineAlignment = -1;
        }
        video.m_Scaling = 1;
        video.m_StartLine1 = 1;
        video.m_NumLines1 = lines1;
        if (interlaced)
        {
            video.m_StartLine2 = 1;
            video.m_NumLines2 = lines2;
        }
    }
    else if (wss || line21)
    {
        if (videoWanted)
        {
            auto extend = [](int& start, int& count, int lines) {
                if (count == 0)
                    return;
                if (count == -1)
                    count = lines - start + 1;
                if (start > 1)
                {
                    count = static_cast<int>(std::min<int64_t>(MxLinesEnd(start, count) - 1, lines));
                    start = 1;
                }
                if (count < 2)
                    count = 2;
            };
            extend(video.m_StartLine1, video.m_NumLines1, lines1);
            if (interlaced)
                extend(video.m_StartLine2, video.m_NumLines2, lines2);
        }
        else
        {
            video.m_PixelFormat = KY_PXFMT_Y_8B;
            video.m_StartLine1 = 1;
            video.m_NumLines1 = 2;
            if (interlaced)
            {
                video.m_StartLine2 = 1;
                video.m_NumLines2 = 2;
            }
            video.m_LineAlignment = -1;
            video.m_Option = false;
        }
        // The line decoders need the lines in full size, so their presence overrides the row's
        // scaling.
        video.m_Scaling = 1;
    }
    else if (video.m_Scaling != 1 && !SupportHwScaling())
        video.m_Scaling = 1;

    int mode = 0;
    // From here on the format is that of the transfer. Planar formats and BGR are fetched as
    // packed UYVY of the same depth and V210 as 10-bit UYVY; the transform in BuildDecodeActions
    // makes the wanted format from it.
    switch (video.m_PixelFormat)
    {
    case KY_PXFMT_UYVY422_8B:
    case KY_PXFMT_UYVY422_10B:
    case KY_PXFMT_UYVY422_16B:
        break;
    case KY_PXFMT_YUYV422_8B:
    case KY_PXFMT_YUYV422_10B:
    case KY_PXFMT_YUYV422_16B:
        mode = SupportsSymfltSwap(vs.m_VidStd) ? 3 : 0;
        break;
    case KY_PXFMT_Y_8B:
        // Luma alone can be transferred when the channel supports it and no scaling is active.
        // Otherwise the chroma comes along in UYVY.
        if (SupportsSymfltLum() && video.m_Scaling == 1)
            mode = 1;
        else
            video.m_PixelFormat = KY_PXFMT_UYVY422_8B;
        break;
    case KY_PXFMT_Y_16B:
        if (SupportsSymfltLum() && video.m_Scaling == 1)
            mode = 1;
        else
            video.m_PixelFormat = KY_PXFMT_UYVY422_16B;
        break;
    case KY_PXFMT_YUV422P_8B:
    case KY_PXFMT_YUV422P2_8B:
    case KY_PXFMT_YUV420P2_8B:
    case KY_PXFMT_BGR_8B:
        video.m_PixelFormat = KY_PXFMT_UYVY422_8B;
        break;
    case KY_PXFMT_YUV422P_16B:
    case KY_PXFMT_YUV422P2_16B:
        video.m_PixelFormat = KY_PXFMT_UYVY422_16B;
        break;
    case KY_PXFMT_V210:
        video.m_PixelFormat = KY_PXFMT_UYVY422_10B;
        break;
    default:
        return;     // refused by the validation
    }
    int stride = -1;
    if (video.m_LineAlignment != -1 && SupportsStride())
    {
        // Two symbols make a pixel, and scaling 2 and 3 divide the width by a further 2 and 4. A
        // line of 3840 symbols thus counts as 1920, 960 or 480 pixels.
        const int divisor = video.m_Scaling == 2 ? 4 : video.m_Scaling == 3 ? 8 : 2;
        stride = MxUtility::ToStride(video.m_PixelFormat, 0, props.LineNumSymbolsVideo() / divisor,
                                     video.m_LineAlignment);
    }
    const int dataFormat = MxUtility::PixelFmt2DataFormat(video.m_PixelFormat);
    for (int field = 1; field <= (interlaced ? 2 : 1); field++)
    {
        const int start = field == 1 ? video.m_StartLine1 : video.m_StartLine2;
        const int count = field == 1 ? video.m_NumLines1 : video.m_NumLines2;
        if (count == 0)
            continue;
        actions.push_back(MxDmaActionFactory::Video(Channel0(), vs, field, -1, 0, video.m_Scaling, stride, mode,
                                                    dataFormat, props.FieldVideoStartLine(field) + start - 1,
                                                    count));
    }
}

// Plans the ancillary transfers of one link: two blanking ranges per field and one transfer over
// all lines. That makes three actions for a progressive standard and five for an interlaced one.
void MxPreProcess::BuildAncDmaActions(MxFrameImpl* frame, int link, std::vector<MxActionDma*>& actions)
{
    const MxVidStdPropsSdi& vs = frame->m_VidStdProps;
    const MxFramePropsSdi& props = vs.m_FrameProps;
    const bool planar = SupportPlanarDma(vs.m_VidStd);
    auto add = [&](int ancType, int stream, int start, int end, int dataFormat) {
        actions.push_back(
            MxDmaActionFactory::Anc(Channel0(), props, link, ancType, stream, planar, start, end, dataFormat));
    };
    for (int field = 1; field <= (props.IsInterlaced() ? 2 : 1); field++)
    {
        add(4, 0, props.FieldStartLine(field), props.FieldVideoStartLine(field) - 1, 128);
        add(4, 0, props.FieldVideoEndLine(field) + 1, props.FieldEndLine(field), 128);
    }
    add(2, 1, 1, props.NumLines(), props.Is3g() ? 64 : 128);
}

// Plans one link's share of a 4K picture. start and count are lines within that link, already
// converted by Build4kDmaActions, and the transfer is unscaled with no stride.
MxActionDma* MxPreProcess::Create4kVidDmaAction(int link, const MxVidStdPropsSdi& vs, int start, int count,
                                                int dataFormat, int mode)
{
    return MxDmaActionFactory::Video(Channel0(), vs, 1, link, link, 1, -1, mode, dataFormat,
                                     vs.m_FrameProps.FieldVideoStartLine(1) + start - 1, count);
}

// Settles the range in lines of the whole picture, chooses a transfer format, and then splits the
// range over four links according to how the picture is divided. Ancillary transfers are added per
// link at the end.
void MxPreProcess::Build4kDmaActions(MxFrameImpl* frame, std::vector<MxActionDma*>& actions, bool wholeFrame,
                                     bool videoWanted, KyMxVideoConfig& video, bool ancNeeded)
{
    const MxVidStdPropsSdi& vs = frame->m_VidStdProps;
    const int linkHeight = vs.m_FrameProps.NumLinesVideo(1);
    // If neither video nor the whole frame is wanted, the count stays 0 and no video action is
    // made, which leaves just the ancillary ones.
    int start = 0;
    int count = 0;
    if (!videoWanted)
    {
        video.m_PixelFormat = KY_PXFMT_UYVY422_10B;
        video.m_LineAlignment = 1;
    }
    const int pictureLines = vs.VideoProps(video.m_PixelFormat).NumLines(1);
    if (!videoWanted)
    {
        if (wholeFrame)
        {
            start = 1;
            count = pictureLines;
        }
    }
    else
    {
        start = video.m_StartLine1;
        // A count of -1 means up to the end of the picture: with 2160 lines, a start of 101 gives
        // 2060 lines. The value has to be resolved here, since the splitting below calculates with
        // it.
        count = video.m_NumLines1 == -1 ? pictureLines - start + 1 : video.m_NumLines1;
        if (wholeFrame)
        {
            // Follows the rule of BuildVideoDmaActions: an 8-bit format survives if the row
            // already asked for the complete picture. Here YUYV422_8B becomes UYVY422_10B too.
            if ((start != 1 || count != pictureLines) && (Is8Bit(video.m_PixelFormat) ||
                                                          video.m_PixelFormat == KY_PXFMT_YUYV422_8B))
                video.m_PixelFormat = KY_PXFMT_UYVY422_10B;
            start = 1;
            count = pictureLines;
        }
    }
    const bool is3g = vs.m_FrameProps.Is3g();
    // The transfer format is kept apart from video.m_PixelFormat, which the switch doesn't alter.
    // On 3G links the 16-bit formats are fetched with 10 bits.
    KyMxPixelFormat transfer = video.m_PixelFormat;
    switch (video.m_PixelFormat)
    {
    case KY_PXFMT_UYVY422_8B:
    case KY_PXFMT_UYVY422_10B:
        break;
    case KY_PXFMT_UYVY422_16B:
        transfer = is3g ? KY_PXFMT_UYVY422_10B : KY_PXFMT_UYVY422_16B;
        break;
    case KY_PXFMT_YUYV422_8B:
    case KY_PXFMT_Y_8B:
    case KY_PXFMT_YUV422P_8B:
    case KY_PXFMT_YUV422P2_8B:
    case KY_PXFMT_YUV420P2_8B:
    case KY_PXFMT_BGR_8B:
        transfer = KY_PXFMT_UYVY422_8B;
        break;
    case KY_PXFMT_YUYV422_10B:
    case KY_PXFMT_V210:
        transfer = KY_PXFMT_UYVY422_10B;
        break;
    default:
        transfer = is3g ? KY_PXFMT_UYVY422_10B : KY_PXFMT_UYVY422_16B;
        break;
    }
    const int dataFormat = MxUtility::PixelFmt2DataFormat(transfer);
    if (count > 0)
    {
        // With link standard 1, links 0 and 1 carry the upper half of the picture and links 2 and
        // 3 the lower half. For 1080 lines per link, start 1000 and 200 lines, the upper links get
        // 81 lines from 1000 and the lower ones 119 lines from 1.
        if (vs.IsValid() && vs.m_LinkStd == 1)
        {
            if (start <= linkHeight)
                for (int link = 0; link < 2; link++)
                    actions.push_back(Create4kVidDmaAction(link, vs, start, std::min(linkHeight - start + 1, count),
                                                           dataFormat, 0));
            const int64_t last = MxLinesEnd(start, count) - 1;
            if (last > linkHeight)
            {
                const int s2 = std::max(1, start - linkHeight);
                const int c2 = static_cast<int>(last - linkHeight - s2 + 1);
                for (int link = 2; link < 4; link++)
                    actions.push_back(Create4kVidDmaAction(link, vs, s2, c2, dataFormat, 0));
            }
        }
        else
        {
            for (int link = 0; link < 4; link++)
                actions.push_back(Create4kVidDmaAction(link, vs, static_cast<int>(MxLinesEnd(start, 1) / 2), count / 2,
                                                       dataFormat, 0));
        }
    }
    if (wholeFrame || ancNeeded)
        for (int link = 0; link < 4; link++)
            BuildAncDmaActions(frame, link, actions);
}

// Folds the needs of the enabled rows into one set of transfers, so rows that share an input don't
// fetch the same data twice. Raw data takes precedence, then 4K, then separate video and ancillary
// transfers. The actions are appended to the caller's list.
void MxPreProcess::BuildDmaActions(MxFrameImpl* frame, std::vector<MxRowConfig*>& rows,
                                   std::vector<MxActionDma*>& actions, bool wholeFrame)
{
    if (frame == nullptr)
        return;
    const MxVidStdPropsSdi& vs = frame->m_VidStdProps;
    const bool sd = IsSd(vs.m_VidStd);
    bool any = false;
    bool rawWanted = false;
    bool videoWanted = false;
    bool ancNeeded = false;
    bool wss = false;
    bool line21 = false;
    KyMxRawConfigSdi raw;
    KyMxVideoConfig video;
    for (MxRowConfig* row : rows)
    {
        if (row == nullptr || !row->m_Enable)
            continue;
        any = true;
        // Normalising changes the caller's row in place and has to come before its line ranges are
        // read and merged below.
        if (!row->IsNormalized())
            row->Normalize(vs);
        if (row->m_AudioEnable)
            ancNeeded = true;
        if (row->m_AuxDataEnable)
        {
            const KyMxAuxDataConfig& a = row->m_AuxData;
            const KyMxAuxConfigSdi& aux = a.m_Sdi;
            // An object counts only where the standard can carry it: video index and VITC for SD,
            // teletext for 625 lines. Enabling teletext on a 1080 line standard therefore plans no
            // transfer.
            if (a.m_AllDefaults || aux.m_AncPackets.m_Enable || (sd && aux.m_VideoIndex.m_Enable) ||
                (vs.m_VidStd.m_VidStd == NURVO_VIDSTD_625I50 && aux.m_Teletext.m_Enable) ||
                (sd && aux.m_Vitc.m_Enable))
                ancNeeded = true;
            if (sd && (a.m_AllDefaults || aux.m_Wss.m_Enable))
                wss = true;
            if (vs.m_VidStd.m_VidStd == NURVO_VIDSTD_525I59_94 && (a.m_AllDefaults || aux.m_Line21.m_Enable))
                line21 = true;
        }
        if (row->m_VideoEnable)
        {
            // The first row with video is copied as it stands and later ones are merged into it.
            // videoWanted tells the two cases apart, so it is set after the choice.
            video = videoWanted ? MxRowConfig::Merge(video, row->m_Video, KY_PXFMT_UYVY422_10B) : row->m_Video;
            videoWanted = true;
        }
        if (row->m_RawDataEnable)
        {
            raw = rawWanted ? MxRowConfig::Merge(raw, row->m_RawData.m_Sdi) : row->m_RawData.m_Sdi;
            rawWanted = true;
        }
    }
    // Without an enabled row nothing is planned, even if wholeFrame is set.
    if (!any)
        return;
    if (rawWanted)
    {
        // One row can't mix raw with other data, but different rows can. Raw data contains
        // everything else, so it is widened to all lines in 10 bits and no further transfers are
        // planned.
        if (ancNeeded || videoWanted || wss || line21 || wholeFrame)
        {
            raw.m_Format = KY_PXFMT_UYVY422_10B;
            raw.m_StartLine = 1;
            raw.m_NumLines = vs.m_FrameProps.NumLines();
        }
        BuildRawDmaActions(frame, actions, raw);
        return;
    }
    if (vs.Is4k())
    {
        Build4kDmaActions(frame, actions, wholeFrame, videoWanted, video, ancNeeded);
        return;
    }
    if (videoWanted || wss || line21 || wholeFrame)
        BuildVideoDmaActions(frame, actions, video, wholeFrame, videoWanted, wss, line21);
    if (ancNeeded || wholeFrame)
        BuildAncDmaActions(frame, 0, actions);
}

namespace {

// Output of the transform shares its input's memory when nothing needs
// converting and the input may be handed on; else memory of its own.
void ZeroCopyOrAlloc(MxFrameImpl* frame, MxActionTf* tf)
{
    // If the frame has a post-process stage, access for reuse is requested instead of mere
    // reading. The request is made only once the transform is known to need no conversion, since
    // the && below stops at the first failure.
    const MxAccessMode mode = frame->PostProcess() != nullptr ? MX_ACCESS_REUSE : MX_ACCESS_READ;
    if (tf->CanTfThroughPointerMagic() && tf->RequestInAccess(mode))
    {
        tf->m_PointerMagic = true;
        tf->SetOutputBufFromInput();
    }
    else
        tf->AllocDataBuf(frame);
}

// Both buffers are attached before ComputeTransforms, which works on the pair, and callers ask
// CanTfThroughPointerMagic after that. The output has no memory yet: the caller must either share
// the input's or allocate. The prerequisite holds the transform back until the DMA action has
// finished.
MxActionTf* NewTf(MxFrameImpl* frame, MxDataBuf* from, MxDataBuf* to, MxAction* prerequisite)
{
    auto* tf = new MxActionTf();
    tf->AttachInData(from);
    tf->AttachData(to);
    tf->ComputeTransforms(frame);
    tf->AddPrerequisite(prerequisite);
    return tf;
}

} // namespace

// Turns the finished DMA plan into the actions that fill the frame for one row. Order is enforced
// through prerequisites: a transform waits for its DMA, a decoder for its transform, and the audio
// post-processing for the ancillary decoders.
void MxPreProcess::BuildDecodeActions(MxFrameImpl* frame, MxRowConfig* row, std::vector<MxActionList>& lists)
{
    if (frame == nullptr || row == nullptr || !row->m_Enable || lists.empty() || frame->Dec() == nullptr)
        return;
    // Ancillary and audio work goes to the first list, video to the last, so with several lists
    // the two are kept apart. With a single list both names refer to the same one.
    MxActionList& first = lists.front();
    MxActionList& last = lists.back();
    DecData* dec = frame->Dec();
    const MxVidStdPropsSdi& vs = frame->m_VidStdProps;
    const bool is4k = vs.Is4k();
    std::vector<MxActionDma*> dmas;
    if (frame->m_pInpDmaData != nullptr)
        dmas = frame->m_pInpDmaData->m_Actions;

    if (row->m_RawDataEnable)
    {
        MxActionCombine4kRaw* combine = nullptr;
        for (MxActionDma* a : dmas)
        {
            if (a == nullptr || a->DataType() != MX_DATABUF_RAWSDI || dec->m_RawSdiBuf == nullptr)
                continue;
            auto* buf = static_cast<MxDataBufRawSdi*>(a->Data());
            if (is4k)
            {
                // The links of a 4K frame feed one combining action, made when the first matching
                // buffer turns up. It waits for the DMA of each buffer added to it.
                if (combine == nullptr)
                {
                    combine = new MxActionCombine4kRaw(dec->m_RawSdiBuf);
                    last.push_back(combine);
                }
                combine->AddInputBuf(buf);
                combine->AddPrerequisite(a);
            }
            else
            {
                MxActionTf* tf = NewTf(frame, buf, dec->m_RawSdiBuf, a);
                ZeroCopyOrAlloc(frame, tf);
                first.push_back(tf);
            }
        }
        // The transforms are computed after the loop, when the inputs of the links have all been
        // added. The video part below does the same.
        if (combine != nullptr)
            combine->ComputeTransforms(frame);
    }

    bool wss = false;
    bool line21 = false;
    if (row->m_AuxDataEnable)
    {
        const KyMxAuxDataConfig& aux = row->m_AuxData;
        const bool sd = vs.m_FrameProps.IsSd();
        const bool is525 = vs.IsVidStd(NURVO_VIDSTD_525I59_94);
        wss = sd && (aux.m_AllDefaults || aux.m_Sdi.m_Wss.m_Enable);
        line21 = is525 && (aux.m_AllDefaults || aux.m_Sdi.m_Line21.m_Enable);
    }
    if (row->m_VideoEnable || wss || line21)
    {
        MxActionCombine4k* combine = nullptr;
        for (MxActionDma* a : dmas)
        {
            if (a == nullptr || a->DataType() != MX_DATABUF_VIDEO)
                continue;
            auto* buf = static_cast<MxDataBufVideo*>(a->Data());
            if (is4k)
            {
                if (dec->m_VideoBuf[0] == nullptr)
                    continue;
                if (combine == nullptr)
                {
                    combine = new MxActionCombine4k(dec->m_VideoBuf[0]);
                    last.push_back(combine);
                }
                combine->AddInputBuf(buf);
                combine->AddPrerequisite(a);
                continue;
            }
            const int field = buf->m_Field;
            if (field < 1 || field > 2 || buf->m_pVideo == nullptr)
                continue;
            const int f = buf->m_pVideo->m_Planes[0].m_StartLine;
            const int n = buf->m_pVideo->m_Planes[0].m_NumLines;
            // Sets up a chain of two: a transform brings the lines into a buffer of the decoder's
            // format, and the decoder reads the transform's output. Without the prerequisite
            // between them the decoder could run on a buffer not yet filled.
            auto lineDecoder = [&](MxDataBufVideo* line, MxAction* decoder) {
                MxActionTf* tf = NewTf(frame, buf, line, a);
                if (tf->CanTfThroughPointerMagic())
                    tf->m_PointerMagic = true;
                tf->AllocDataBuf(frame);
                decoder->AttachData(tf->Data());
                decoder->AddPrerequisite(tf);
                last.push_back(tf);
                last.push_back(decoder);
            };
            if (wss && f == 1 && dec->m_WssBufs[field - 1] != nullptr)
                lineDecoder(dec->m_WssBufs[field - 1], new MxActionWssDec(frame->m_Wss[field - 1]));
            if (line21 && f <= 2 && 2 < f + n && dec->m_Line21Bufs[field - 1] != nullptr)
                lineDecoder(dec->m_Line21Bufs[field - 1], new MxActionLine21Dec(frame->m_Line21[field - 1]));
            if (dec->m_VideoBuf[field - 1] != nullptr)
            {
                MxActionTf* tf = NewTf(frame, buf, dec->m_VideoBuf[field - 1], a);
                ZeroCopyOrAlloc(frame, tf);
                last.push_back(tf);
            }
        }
        if (combine != nullptr)
            combine->ComputeTransforms(frame);
    }

    if (!row->m_AudioEnable && !row->m_AuxDataEnable)
        return;
    // Audio can be finished only after the packets of all ancillary buffers are decoded, so this
    // one action collects each decoder as a prerequisite in the loop and is added to the list
    // last.
    MxActionAudioPostProc* post = row->m_AudioEnable ? new MxActionAudioPostProc() : nullptr;
    const KyMxPixelFormat format = vs.m_FrameProps.IsSd() ? KY_PXFMT_UYVY422_16B : KY_PXFMT_YUV422P2_16B;
    for (MxActionDma* a : dmas)
    {
        if (a == nullptr || a->DataType() != MX_DATABUF_ANC)
            continue;
        auto* src = static_cast<MxDataBufAnc*>(a->Data());
        auto* out = new MxDataBufAnc();
        out->InitDesc(*src, format, src->m_LinkIndex);
        auto* tf = new MxActionTf();
        tf->AttachInData(src);
        tf->AttachData(out);
        // The transform holds the buffer from here on, so the local reference is given up. Later
        // steps reach the buffer through tf->Data().
        out->Release();
        tf->ComputeTransforms(frame);
        // Sharing the input needs both a transform without conversion and granted read access. If
        // access is refused the flag has to be cleared, or the transform would still count as
        // shared although it gets memory of its own.
        if (tf->m_PointerMagic && src->RequestAccess(MX_ACCESS_READ, 1, -1))
            tf->SetOutputBufFromInput();
        else
        {
            tf->m_PointerMagic = false;
            tf->AllocDataBuf(frame);
        }
        tf->AddPrerequisite(a);
        auto* ancDec = new MxActionAncDec(frame);
        ancDec->AttachData(tf->Data());
        ancDec->AddPrerequisite(tf);
        first.push_back(tf);
        first.push_back(ancDec);
        if (post != nullptr)
            post->AddPrerequisite(ancDec);
    }
    if (post != nullptr)
        first.push_back(post);
}

} // namespace Zod1_0
