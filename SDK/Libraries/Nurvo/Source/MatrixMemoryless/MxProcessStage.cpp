// What the input and output stages of the memoryless engine share.
#include "MatrixMemoryless/MxProcessStage.h"

#include <algorithm>
#include <memory>

// Holds the port and video standard of one row, checks row configurations against them, and starts
// and stops the stage. SetVideoStandard derives the frame properties, and the configuration checks
// read them, so a standard has to be in place before ValidateRowConfig. Start initialises an idle
// stage before it starts the threads, and Stop ends the threads before it cleans up. The direction
// given here decides several rules: an output port may be expanded to fit its standard, while
// input video may be scaled and takes more pixel formats.
MxProcessStage::MxProcessStage(MxProcess* process, const std::string& name, Handler handler,
                               bool input)
    : MxThreadWithMsgLoop(name, std::move(handler), 200), m_pProcess(process), m_IsInput(input)
{
}

int MxProcessStage::GetClockPrio()
{
    // The highest m_Param of the physical ports wins; -1 remains when there are none or none is
    // higher.
    int prio = -1;
    for (const PhysPort& port : m_Port.m_PhysPorts)
        prio = std::max(prio, port.m_Param);
    return prio;
}

NURVO_RESULT MxProcessStage::Init()
{
    m_Profile.Clear();
    // A single-port row keeps properties that are already valid, while a row on several ports is
    // worked out afresh at each Init.
    if (!m_VidStdProps.IsValid() || m_Port.m_PhysPorts.size() > 1)
    {
        const NURVO_RESULT result = SetVideoStandard(m_Port);
        if (result >= 4096)
            return result;
    }
    return ApplyVideoStandard();
}

void MxProcessStage::SetIsClockSource(bool isClockSource)
{
    m_ClockSource = isClockSource;
}

NURVO_RESULT MxProcessStage::SetVideoStandard(const KyVideoStandard& vidStd, int linkStd)
{
    // The arguments may be the port's own fields.
    const KyVideoStandard standard = vidStd;
    m_Port.m_VidStd = standard;
    m_Port.m_LinkStd = linkStd;
    NURVO_RESULT result = m_Port.Validate(m_IsInput);
    if (result >= 4096)
    {
        // An input port has to fit the standard as it is; only an output port gets a second try in
        // expanded form.
        if (m_IsInput)
            return result;
        // The expanded port is owned here and copied into m_Port. When there is none, the error of
        // the first validation is returned.
        std::unique_ptr<MxPortImpl> expanded(m_Port.Expand());
        if (!expanded)
            return result;
        m_Port = *expanded;
        result = m_Port.Validate(false);
        if (result >= 4096)
            return result;
    }
    if (!m_VidStdProps.Init(standard, linkStd))
        return NURVO_E_INVALID_VIDSTD;
    // The profile takes the frame rate from the properties, so it follows their Init.
    m_Profile.Init(m_VidStdProps.Fps());
    return NURVO_OK;
}

NURVO_RESULT MxProcessStage::SetVideoStandard(MxPortImpl& port)
{
    if (port.m_PhysPorts.empty())
        return NURVO_E_NOT_ATTACHED;
    const int linkStd = port.m_LinkStd;
    // A standard set on the port, that is anything but -1, goes before one deduced from the I/O
    // configuration.
    if (port.m_VidStd.m_VidStd != -1)
        return SetVideoStandard(port.m_VidStd, linkStd);
    // Across several ports a standard is deduced just for these two link standards; with others
    // the caller has to set it.
    if (port.m_PhysPorts.size() > 1 && linkStd != NURVO_VIDLNK_4K_SMPTE2081 &&
        linkStd != NURVO_VIDLNK_4K_SMPTE2082)
        return NURVO_E_NO_VIDSTD;
    KyVideoStandard deduced;
    const NURVO_RESULT result = port.DeduceVidStdFromIoConfig(deduced);
    if (result >= 4096)
        return result;
    return SetVideoStandard(deduced, linkStd);
}

NURVO_RESULT MxProcessStage::Start(const KyMxSchedulingArgs& args, int a, int b)
{
    if (m_State == STATE_RUNNING)
        return NURVO_E_STARTED;
    // Start_Init runs only from the idle state; a stage that is already past it goes straight to
    // its threads.
    if (m_State == STATE_IDLE)
    {
        const NURVO_RESULT result = Start_Init(a, b);
        if (result >= 4096)
            return result;
    }
    return Start_Threads(args);
}

NURVO_RESULT MxProcessStage::Stop()
{
    // The threads end first, so that none is still running during the cleanup.
    Stop_Threads();
    Stop_Cleanup();
    return NURVO_OK;
}

void MxProcessStage::OnRefFrame(int64_t frame, const KyTimeOfDay& time)
{
    m_RefFrame = frame;
    m_RefTime = time;
}

//-----------------------------------------------------------------------------
// Row-configuration validation

NURVO_RESULT MxProcessStage::ValidateRowConfig(const MxRowConfig& config)
{
    if (!config.m_Enable)
        return NURVO_E_NOT_SUPPORTED;
    if (config.m_RawDataEnable &&
        (config.m_VideoEnable || config.m_AudioEnable || config.m_AuxDataEnable))
        return NURVO_E_CONFIG_RAW;
    // The checks below take line and channel numbers from these properties.
    if (!m_VidStdProps.IsValid())
        return NURVO_E_NO_VIDSTD;
    NURVO_RESULT result = NURVO_OK;
    if (config.m_RawDataEnable && (result = ValidateRowConfigRaw(config.m_RawData)) >= 4096)
        return result;
    if (config.m_VideoEnable && (result = ValidateRowConfigVideo(config.m_Video)) >= 4096)
        return result;
    if (config.m_AudioEnable &&
        (result = ValidateRowConfigAudio(config.m_AudioDefault, config.m_Audio)) >= 4096)
        return result;
    if (config.m_AuxDataEnable && (result = ValidateRowConfigAux(config.m_AuxData)) >= 4096)
        return result;
    return NURVO_OK;
}

NURVO_RESULT MxProcessStage::ValidateRowConfigRaw(const KyMxRawConfig& raw)
{
    if (raw.m_Type != 0)
        return NURVO_E_CONFIG_RAW;
    return ValidateRowConfigRaw(raw.m_Sdi);
}

NURVO_RESULT MxProcessStage::ValidateRowConfigRaw(const KyMxRawConfigSdi& raw)
{
    if (m_VidStdProps.Is4k() || m_VidStdProps.NumLogicalLinks() > 1)
        return NURVO_E_CONFIG_RAW_SDI;
    // Widened so that start + count - 1 cannot overflow an int.
    const long long lines = m_VidStdProps.m_FrameProps.NumLines();
    const long long start = raw.m_StartLine;
    const long long count = raw.m_NumLines;
    // A count below -1 would size the buffer from a negative number of lines.
    if (count < -1)
        return NURVO_E_CONFIG_RAW_SDI;
    if (count != 0 && (start < 1 || start > lines))
        return NURVO_E_CONFIG_RAW_SDI;
    if (count != -1 && start + count - 1 > lines)
        return NURVO_E_CONFIG_RAW_SDI;
    if (!IsAlignmentValid(raw.m_LineAlignment, 512))
        return NURVO_E_CONFIG_RAW_SDI;
    if (raw.m_Format != KY_PXFMT_UYVY422_10B && raw.m_Format != KY_PXFMT_UYVY422_16B)
        return NURVO_E_CONFIG_RAW_SDI;
    return NURVO_OK;
}

NURVO_RESULT MxProcessStage::ValidateRowConfigAudio(const KyMxAudioConfig& defaults,
                                                    const std::vector<KyMxAudioConfig>& channels)
{
    const int numChannels = m_VidStdProps.m_FrameProps.m_AudioProps.m_NumAudioChannels *
                            m_VidStdProps.NumLogicalLinks();
    // Every channel starts from the defaults, and a listed one replaces its entry whole. With 16
    // channels and an entry for channel 3, the other 15 are checked with the defaults.
    std::vector<KyMxAudioConfig> all(static_cast<size_t>(std::max(numChannels, 0)), defaults);
    std::vector<bool> seen(all.size(), false);
    for (const KyMxAudioConfig& channel : channels)
    {
        // An index out of range or listed twice is refused, so the order of the entries does not
        // matter.
        const int n = channel.m_Index;
        if (n < 0 || n >= numChannels || seen[static_cast<size_t>(n)])
            return NURVO_E_CONFIG_AUDIO;
        seen[static_cast<size_t>(n)] = true;
        all[static_cast<size_t>(n)] = channel;
    }
    const auto inRange = [](int value) { return value >= 0 && value <= 2; };
    for (const KyMxAudioConfig& channel : all)
    {
        if (!inRange(channel.m_OutputMode))
            return NURVO_E_CONFIG_AUDIO;
        // A disabled channel with a nonzero output mode is not checked for m_Mode; other channels
        // need a mode from 0 to 2.
        const bool skipsMode = !channel.m_Enable && channel.m_OutputMode != 0;
        if (!skipsMode && !inRange(channel.m_Mode))
            return NURVO_E_CONFIG_AUDIO;
    }
    // Copied channels go by groups of four.
    for (size_t group = 0; group + 4 <= all.size(); group += 4)
    {
        int copied = 0;
        for (size_t i = group; i < group + 4; i++)
            copied += all[i].m_OutputMode == KY_MXOUTMODE_COPY ? 1 : 0;
        // All four or none: copying only channels 0 and 1 counts 2 and is refused.
        if (copied != 0 && copied != 4)
            return NURVO_E_CONFIG_AUDIO;
    }
    return NURVO_OK;
}

NURVO_RESULT MxProcessStage::ValidateRowConfigAux(const KyMxAuxDataConfig& aux)
{
    if (aux.m_Type != 0)
        return NURVO_E_CONFIG_AUX;
    return ValidateRowConfigAux(aux.m_Sdi);
}

//-----------------------------------------------------------------------------
// Shared rules

bool MxProcessStage::IsLineRangeValid(int start, int count, int numLines)
{
    // With no lines asked for, the start is not looked at.
    if (count == 0)
        return true;
    // A count below -1 would size the buffers from a negative number of lines.
    if (count < -1)
        return false;
    if (start < 1 || start > numLines)
        return false;
    // With 1080 lines, start 1001 and count 80 end exactly at 1080 and pass; count 81 does not.
    // The sum is widened against overflow.
    return count == -1 || static_cast<long long>(start) + count - 1 <= numLines;
}

bool MxProcessStage::IsAlignmentValid(int alignment, int max)
{
    if (alignment == -1)
        return true;
    // A power of two shares no bit with the number below it: 64 & 63 is 0, but 48 & 47 is 32. Zero
    // would pass that test, so the lower bound of 1 is what refuses it.
    return alignment >= 1 && alignment <= max && (alignment & (alignment - 1)) == 0;
}

bool MxProcessStage::IsVancLineOfField(int line, int field) const
{
    // -1 names no particular line and fits either field.
    if (line == -1)
        return true;
    const MxFramePropsSdi& frame = m_VidStdProps.m_FrameProps;
    // The lower bound comes first, so the frame properties are not asked about zero or negative
    // lines.
    return line >= 1 && frame.IsVancLine(line) && frame.Line2Field(line) == field;
}

bool MxProcessStage::AreRawVbiLinesValid(const std::vector<int>& lines) const
{
    const int numLines = m_VidStdProps.m_FrameProps.NumLines();
    // An empty list is valid.
    return std::all_of(lines.begin(), lines.end(),
                       [numLines](int line) { return line >= 1 && line <= numLines; });
}

NURVO_RESULT MxProcessStage::ValidateVideo(const KyMxVideoConfig& video, bool input) const
{
    const bool scaled = video.m_Scaling != 1;
    // Input accepts the scaling values 1 to 3, output only 1.
    if (input ? (video.m_Scaling < 1 || video.m_Scaling > 3) : scaled)
        return NURVO_E_CONFIG_VIDEO;

    // The field lines do not depend on the format; an unknown one is refused
    // below.
    const KyMxPixelFormatProps requested(video.m_PixelFormat);
    const KyMxVideoProps props =
        m_VidStdProps.VideoProps(requested.IsValid() ? video.m_PixelFormat : KY_PXFMT_UYVY422_8B);
    const bool interlaced = props.IsInterlaced();
    const int lines1 = props.NumLines(1);
    // Without interlacing there is no second field, and the settings for it are not checked.
    const int lines2 = interlaced ? props.NumLines(2) : 0;
    const auto fieldValid = [&](int start, int count, int lines) {
        if (!IsLineRangeValid(start, count, lines))
            return false;
        // Scaled pictures are whole fields.
        return count == 0 || !input || !scaled || (start == 1 && (count == -1 || count == lines));
    };
    // For a field of 540 lines, start 1 with count -1 or 540 passes at any accepted scaling; start
    // 11 with count 100 passes only unscaled.
    if (!fieldValid(video.m_StartLine1, video.m_NumLines1, lines1))
        return NURVO_E_CONFIG_VIDEO;
    if (interlaced && !fieldValid(video.m_StartLine2, video.m_NumLines2, lines2))
        return NURVO_E_CONFIG_VIDEO;
    if (!IsAlignmentValid(video.m_LineAlignment, 512) || !IsAlignmentValid(video.m_BufAlignment, 4096))
        return NURVO_E_CONFIG_VIDEO;

    KyMxPixelFormat format = video.m_PixelFormat;
    const auto formatValid = [&](KyMxPixelFormat f) {
        if (input)
            return KyMxPixelFormatProps(f).IsValid();
        switch (f)
        {
        case KY_PXFMT_UYVY422_8B: case KY_PXFMT_UYVY422_10B: case KY_PXFMT_UYVY422_16B:
        case KY_PXFMT_YUYV422_8B: case KY_PXFMT_YUYV422_10B: case KY_PXFMT_YUYV422_16B:
        case KY_PXFMT_YUV422P_8B: case KY_PXFMT_YUV422P_16B: case KY_PXFMT_YUV422P2_8B:
        case KY_PXFMT_YUV422P2_16B: case KY_PXFMT_YUV420P2_8B: case KY_PXFMT_BGR_8B:
        case KY_PXFMT_V210:
            return true;
        default:
            return false;
        }
    };
    // The input side checks the format after the zero-copy rule.
    if (!input && !formatValid(format))
        return NURVO_E_CONFIG_VIDEO;
    if (video.m_Weave)
    {
        // Weaving needs both fields whole and an explicit line alignment: -1, which the alignment
        // check above lets through, is refused here.
        const bool whole1 = video.m_NumLines1 == -1 || video.m_NumLines1 == lines1;
        const bool whole2 = video.m_NumLines2 == -1 || video.m_NumLines2 == lines2;
        if (!interlaced || !whole1 || !whole2 || video.m_LineAlignment <= 0)
            return NURVO_E_CONFIG_VIDEO_WEAVE;
    }
    if (video.m_ZeroCopy)
    {
        // Alignments of -1 and 1 pass, as neither asks for padding; larger ones are refused, and
        // so is a scaled input.
        if (format != KY_PXFMT_UYVY422_10B || video.m_LineAlignment > 1 ||
            video.m_BufAlignment > 1 || (input && scaled))
            return NURVO_E_CONFIG_VIDEO_ZEROCOPY;
        format = KY_PXFMT_UYVY422_10B;
    }
    // Coming last, this reports an unknown input format with zero copy as a zero-copy error and
    // not as a video error.
    if (input && !formatValid(format))
        return NURVO_E_CONFIG_VIDEO;
    if (video.m_Option)
        return NURVO_E_CONFIG_VIDEO;
    return NURVO_OK;
}
