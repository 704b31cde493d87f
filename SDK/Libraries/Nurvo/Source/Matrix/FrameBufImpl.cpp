/*
 * Ties at most one input channel and a set of output channels, keyed by port number, to one device
 * and runs them as a unit. Attaching checks the port's direction, takes over its video standard,
 * binds the device and row, then creates the channel, the ancillary data builders for outputs, and
 * the cache list. Starting sets m_Started, which blocks attaching, detaching and configuration
 * until a stop. With a matrix the buffer also joins it, must share its standard and may have input
 * and outputs together; without one it holds either an input or outputs.
 */
#include "Matrix/FrameBufImpl.h"

#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Matrix/AncBuilder.h"
#include "Matrix/AncCache.h"
#include "Matrix/AncParser.h"
#include "Matrix/HdChannelPcie.h"
#include "Matrix/HdChannelUsb.h"
#include "Matrix/HdSdiUtil.h"
#include "Matrix/SdiMatrixImpl.h"

#include <cstdint>

using namespace DeviceCodes;

namespace {

constexpr int GROUP_GENLOCKED = 15;

int CapIndex(const char* name)
{
    int index = -1;
    KyCapDefs::Instance()->GetCapIdx(name, index);
    return index;
}

int ConfigCode(const char* name)
{
    int code = -1;
    KyConfigDefs::Instance()->GetCode(name, code);
    return code;
}

// The lookups above start from -1, and a negative index counts as a capability the port lacks.
bool HasCapIdx(const KyCaps& caps, int index) { return index >= 0 && (caps & KyCaps(index)) != 0; }

} // namespace

FrameBufImpl::FrameBufImpl(SdiMatrixImpl* matrix) : m_pMatrix(matrix) {}

// Stops first because Detach refuses while m_Started is set. The cache list is destroyed here as
// well, since Detach returns early when nothing is attached.
FrameBufImpl::~FrameBufImpl()
{
    Start(false, -1, 0, 0, 0);
    Detach();
    DestroyCacheList();
    delete m_pAncParser;
    delete m_pHancBuilder;
    delete m_pVancBuilder;
}

//-----------------------------------------------------------------------------
// Attaching

NURVO_RESULT FrameBufImpl::AttachToInput(KyDevice* device, int port)
{
    // A null wrapper is passed on as a null device, which the overload below turns into an error
    // code.
    return AttachToInput(device != nullptr ? device->m_pDevice : nullptr, port, false);
}

NURVO_RESULT FrameBufImpl::AttachToOutput(KyDevice* device, int port, int delay)
{
    return AttachToOutput(device != nullptr ? device->m_pDevice : nullptr, port, delay, false);
}

NURVO_RESULT FrameBufImpl::AttachToInput(IDevice* device, int port, bool skipExclAccess)
{
    if (m_Started)
        return NURVO_E_STARTED;
    // Input and output exclude each other without a matrix; a second input is refused in either
    // case.
    if ((m_pMatrix == nullptr && OutputAttached()) || m_pInput != nullptr)
        return NURVO_E_ATTACHED;
    if (device == nullptr)
        return NURVO_E_DEVICE;
    int value = -1, subValue = -1;
    // Ports count from 1 for callers and from 0 in the device's own calls, hence the port - 1 here
    // and elsewhere.
    NURVO_RESULT result = device->GetIoConfig(port - 1, GROUP_IODIR, value, subValue);
    if (NurvoFailed(result))
        return result;
    // The value and the subvalue must both say input, so a port configured with some other
    // subvalue is refused as well.
    if (value != VALUE_INPUT || subValue != VALUE_INPUT)
        return NURVO_E_NO_SUCH_INPUT;
    result = InitVidStd(device, port);
    if (!NurvoFailed(result))
        result = AttachToDevice(device);
    if (NurvoFailed(result))
        return result;
    // The first port attached sets the row; a later one must fall in the same pair. With row 0,
    // port 2 gives 1 / 2 = 0 and passes, while port 3 gives 2 / 2 = 1 and is refused.
    if (m_RowIdx == -1)
        m_RowIdx = Port2RowIdx(device, port);
    else if ((port - 1) / 2 != m_RowIdx / 2)
        return NURVO_E_CONFIG;
    // The device's type number selects the channel class; outputs use the PCIe channel throughout.
    HdChannel* channel = HdUsbModels::IsUsbHdSdi(device->TypeNumber())
                             ? static_cast<HdChannel*>(new HdChannelUsb(m_FrameProps))
                             : new HdChannelPcie(false);
    result = channel->Attach(device, port, m_RowIdx, -1, skipExclAccess);
    if (NurvoFailed(result))
    {
        // The channel has not been stored in m_pInput yet, so it must be deleted here.
        delete channel;
        if (m_RowIdx == port - 1)
            m_RowIdx = -1;
        return result;
    }
    m_pInput = channel;
    if (m_pMatrix != nullptr)
    {
        result = m_pMatrix->Join(device->Serial(), port, true, -1, this);
        if (NurvoFailed(result))
            return result;
    }
    return CreateCacheList(1);
}

NURVO_RESULT FrameBufImpl::AttachToOutput(IDevice* device, int port, int delay, bool skipExclAccess)
{
    if (m_Started)
        return NURVO_E_STARTED;
    // The delay has meaning between an input and an output of a matrix, where it must be 3 to 16.
    // A buffer on its own accepts no positive delay.
    if (m_pMatrix == nullptr)
    {
        if (InputAttached())
            return NURVO_E_ATTACHED;
        if (delay > 0)
            return NURVO_E_INVALID_DELAY;
    }
    else if (delay < 3 || delay > 16)
        return NURVO_E_INVALID_DELAY;
    if (device == nullptr)
        return NURVO_E_DEVICE;
    int value = -1, subValue = -1;
    NURVO_RESULT result = device->GetIoConfig(port - 1, GROUP_IODIR, value, subValue);
    if (NurvoFailed(result))
        return result;
    if (value != VALUE_OUTPUT || subValue != VALUE_OUTPUT)
        return NURVO_E_NO_SUCH_OUTPUT;
    // The port number is the key in m_Outputs, so a second attach would overwrite the pointer to
    // the first channel.
    if (m_Outputs.count(port) != 0)
        return NURVO_E_ATTACHED;
    result = InitVidStd(device, port);
    if (NurvoFailed(result))
        return result;
    if (m_RowIdx != -1 && (port - 1) / 2 != m_RowIdx / 2)
        return NURVO_E_CONFIG;
    if (!OutputAttached())
    {
        result = AttachToDevice(device);
        if (NurvoFailed(result))
            return result;
        if (m_RowIdx == -1)
            m_RowIdx = Port2RowIdx(device, port);
    }
    HdChannel* channel = new HdChannelPcie(true);
    result = channel->Attach(device, port, m_RowIdx, delay, skipExclAccess);
    if (NurvoFailed(result))
    {
        delete channel;
        if (port == m_RowIdx + 1)
            m_RowIdx = -1;
        return result;
    }
    m_Outputs[port] = channel;
    // The first output attached speaks for all of them in calls that report one position or one
    // set of flags.
    if (m_pFirstOutput == nullptr)
        m_pFirstOutput = channel;
    result = CreateBuilders();
    if (NurvoFailed(result))
        return result;
    if (m_pMatrix != nullptr)
    {
        result = m_pMatrix->Join(device->Serial(), port, false, delay, this);
        if (NurvoFailed(result))
            return result;
    }
    // The list is as long as the delay, with a minimum of one: a delay of 5 asks for 5, a delay of
    // 0 for 1.
    return CreateCacheList(delay > 1 ? delay : 1);
}

// Creates the builders that are absent and leaves existing ones alone, so it can run for every
// output attached. To get builders for another standard, SetVidStd first deletes both and sets
// them to null.
NURVO_RESULT FrameBufImpl::CreateBuilders()
{
    // Holds the addresses of the two members, so that the loop stores new builders straight into
    // them.
    AncBuilder** builders[2] = {&m_pHancBuilder, &m_pVancBuilder};
    const int spaces[2] = {AncCode::SPACE_HANC, AncCode::SPACE_VANC};
    for (int i = 0; i < 2; i++)
    {
        if (*builders[i] != nullptr)
            continue;
        *builders[i] = AncBuilder::Create(m_FrameProps, spaces[i]);
        if (*builders[i] == nullptr)
            return NURVO_E_OUT_OF_MEM;
        const NURVO_RESULT result = (*builders[i])->Init(HdSdiUtil::FMT_16B);
        if (NurvoFailed(result))
            return result;
    }
    return NURVO_OK;
}

// Binds the buffer to one device and takes a single reference, which Detach releases. Later calls
// compare serial numbers and add no reference; the device object bound first stays in use.
NURVO_RESULT FrameBufImpl::AttachToDevice(IDevice* device)
{
    if (device == nullptr)
        return NURVO_E_DEVICE;
    if (m_pMatrix != nullptr && !m_pMatrix->IsDeviceValid(device))
        return NURVO_E_DEVICE;
    if (m_pDevice != nullptr)
        return m_pDevice->Serial() == device->Serial() ? NURVO_OK : NURVO_E_DEVICE;
    device->AddRef();
    m_pDevice = device;
    return NURVO_OK;
}

// The row is the number of matrix-capable ports before this one. If ports 1, 3 and 4 are capable,
// port 4 gets row 2, and port 2 gets -1 because it is not capable itself.
int FrameBufImpl::Port2RowIdx(IDevice* device, int port)
{
    if (device == nullptr || port < 1 || port > device->NumPorts())
        return -1;
    const KyCaps matrix = KyCaps(CAP_MATRIX) | KyCaps(CAP_MATRIX2);
    int counted = 0;
    for (int index = 0; index < port - 1; index++)
        if ((device->PortCaps(index) & matrix) != 0)
            counted++;
    return (device->PortCaps(port - 1) & matrix) != 0 ? counted : -1;
}

// Takes the standard from the port's present configuration. The first port decides it for the
// buffer, or for the whole matrix, and later ports have to match.
NURVO_RESULT FrameBufImpl::InitVidStd(IDevice* device, int port)
{
    if (device == nullptr)
        return NURVO_E_DEVICE;
    int value = -1, subValue = -1;
    NURVO_RESULT result = device->GetIoConfig(port - 1, GROUP_IOSTD, value, subValue);
    if (NurvoFailed(result))
        return result;
    KyVideoStandard vidStd;
    if (NurvoFailed(NurvoIoStd2VidStd(value, subValue, vidStd)))
        return NURVO_E_INVALID_VIDSTD;
    if (m_pMatrix != nullptr)
    {
        // The matrix sets a first standard on every row, this one included.
        if (m_pMatrix->VidStd() == -1)
            return m_pMatrix->SetVidStd(vidStd);
        if (m_pMatrix->VidStd() != vidStd.m_VidStd)
            return NURVO_E_INVALID_VIDSTD;
        // Forced, so the parser, builders and channels are set up even if the buffer already holds
        // this standard.
        return SetVidStd(vidStd, 0, true);
    }
    // Without a matrix the standard stays until Detach clears the properties or SetIoConfig
    // changes it.
    if (m_FrameProps.IsValid())
        return m_FrameProps.m_VidStd.m_VidStd == vidStd.m_VidStd ? NURVO_OK : NURVO_E_INVALID_VIDSTD;
    return SetVidStd(vidStd, 0, true);
}

// Replaces everything that depends on the standard: frame properties, parser, builders and channel
// settings. Inside a matrix the matrix must already hold the new standard, or the call fails.
NURVO_RESULT FrameBufImpl::SetVidStd(const KyVideoStandard& vidStd, int linkStd, bool forced)
{
    if (m_Started)
        return NURVO_E_STARTED;
    // An unforced call with the present standard keeps the parser and builders as they are.
    if (!forced && m_FrameProps.IsValid() && m_FrameProps.m_VidStd.m_VidStd == vidStd.m_VidStd && linkStd == 0)
        return NURVO_OK;
    // Initialised in a local first, so a standard that is refused leaves m_FrameProps unchanged.
    MxFramePropsSdi props;
    if ((m_pMatrix != nullptr && m_pMatrix->VidStd() != vidStd.m_VidStd) || !props.Init(vidStd))
        return NURVO_E_INVALID_VIDSTD;
    m_FrameProps = props;
    m_AudioEmbedding = props.IsSd() ? 0 : 2;
    delete m_pAncParser;
    m_pAncParser = AncParser::Create(props.m_VidStd);
    if (m_pAncParser == nullptr)
        return NURVO_E_OUT_OF_MEM;
    if (OutputAttached())
    {
        // The builders were created from the old frame properties. The pointers must be null
        // before CreateBuilders, which skips those that are set.
        delete m_pHancBuilder;
        delete m_pVancBuilder;
        m_pHancBuilder = m_pVancBuilder = nullptr;
        const NURVO_RESULT result = CreateBuilders();
        if (NurvoFailed(result))
            return result;
    }
    if (InputAttached())
    {
        const NURVO_RESULT result = m_pInput->Configure();
        if (NurvoFailed(result))
            return result;
    }
    if (OutputAttached())
        return m_pFirstOutput->Configure();
    return NURVO_OK;
}

NURVO_RESULT FrameBufImpl::GetVidStd(KyVideoStandard& vidStd, int& linkStd)
{
    // Succeeds without a standard too, and then hands back a default-constructed KyVideoStandard.
    vidStd = m_FrameProps.IsValid() ? m_FrameProps.m_VidStd : KyVideoStandard();
    linkStd = 0;
    return NURVO_OK;
}

// m_pFirstOutput points at one of the channels deleted here, so it is cleared along with the map.
void FrameBufImpl::DeleteOutputs()
{
    for (auto& output : m_Outputs)
        delete output.second;
    m_Outputs.clear();
    m_pFirstOutput = nullptr;
}

// Undoes attaching and returns the buffer to its unbound state. It reports an error if nothing is
// attached or the buffer is running.
NURVO_RESULT FrameBufImpl::Detach()
{
    if (InputAttached())
    {
        if (m_Started)
            return NURVO_E_STARTED;
    }
    else
    {
        if (!OutputAttached())
            return NURVO_E_NOT_ATTACHED;
        if (m_Started)
            return NURVO_E_STARTED;
    }
    // The channels were attached to the device, so they are deleted before its reference is
    // released.
    delete m_pInput;
    m_pInput = nullptr;
    DeleteOutputs();
    if (m_pDevice != nullptr)
        m_pDevice->Release();
    m_pDevice = nullptr;
    m_RowIdx = -1;
    DestroyCacheList();
    // With the properties cleared, the next port attached may bring a different standard.
    m_FrameProps.Clear();
    m_FrameProps.m_VidStd = KyVideoStandard();
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Starting and waiting

void FrameBufImpl::StopChannels()
{
    // Results are ignored, because the caller is already returning the error that made the start
    // fail.
    if (m_pInput != nullptr)
        m_pInput->Stop();
    for (auto& output : m_Outputs)
        output.second->Stop();
}

NURVO_RESULT FrameBufImpl::Start(bool start) { return Start(start, -1, 0, 0, 0); }

// Starts or stops all channels together. On a stop the first failure ends the call with m_Started
// still set, so the buffer counts as running and the stop can be repeated.
NURVO_RESULT FrameBufImpl::Start(bool start, long long firstFrame, int par1, int par2, int flag)
{
    NURVO_RESULT result = NURVO_OK;
    if (!start)
    {
        if (InputAttached())
        {
            result = m_pInput->Stop();
            if (NurvoFailed(result))
                return result;
        }
        else
        {
            if (!OutputAttached())
                return NURVO_E_NOT_ATTACHED;
            if (m_pInput != nullptr)
                m_pInput->Stop();
        }
        for (auto& output : m_Outputs)
        {
            result = output.second->Stop();
            if (NurvoFailed(result))
                return result;
        }
        m_Started = false;
        if (m_pInput != nullptr)
        {
            // No cached ancillary data survives a stop.
            const int length = CacheListLength();
            // The length was read before this call, so the new list is as long as the one
            // destroyed.
            DestroyCacheList();
            if (length > 0)
                return CreateCacheList(length);
        }
        return NURVO_OK;
    }
    if (m_Started)
        return NURVO_E_STARTED;
    if (!InputAttached() && !OutputAttached())
        return NURVO_E_NOT_ATTACHED;
    KyBufferInfo info;
    GetBufferInfo(info);
    if (OutputAttached())
    {
        const int fracCap = CapIndex("FRACMODE");
        for (auto& output : m_Outputs)
        {
            HdChannel& channel = *output.second;
            // The longest delay is the buffer's frame count plus 3: with 8 frames, 11 passes and
            // 12 fails. The count comes from the input when there is one.
            if (channel.Delay() > info.m_NumFrames + 3)
                return NURVO_E_INTERNAL;
            // Ports without the capability skip this check. On the others the setting must agree
            // with the standard: true for a fractional frame rate, false otherwise.
            if (HasCapIdx(channel.PortCaps(), fracCap))
            {
                int value = -1;
                result = m_pDevice->GetIoConfig(channel.Port() - 1, ConfigCode("FRACMODE"), value);
                if (NurvoFailed(result))
                    return result;
                if (value != (m_FrameProps.IsFractional() ? VALUE_TRUE : VALUE_FALSE))
                    return NURVO_E_CONFIG;
            }
        }
    }
    // A start that fails part way stops what it started.
    if (m_pInput != nullptr)
    {
        // A first frame of -1 means no set position and becomes 0. Otherwise input and outputs are
        // offset against each other: firstFrame 100 starts the input at 103.
        result = m_pInput->Start(firstFrame == -1 ? 0 : firstFrame + 3, true, false, 0, 0, 0, false);
        if (NurvoFailed(result))
        {
            StopChannels();
            return result;
        }
    }
    for (auto& output : m_Outputs)
    {
        HdChannel& channel = *output.second;
        // For firstFrame 100 and a delay of 5 this is 98, which is the delay of 5 frames below the
        // input's 103.
        const int64_t frame = firstFrame == -1 ? 0 : firstFrame - channel.Delay() + 3;
        result = channel.Start(frame, true, false, 0, static_cast<unsigned>(par1), static_cast<unsigned>(par2),
                               flag != 0);
        if (NurvoFailed(result))
        {
            StopChannels();
            return result;
        }
    }
    // Set after the last channel has started, so a failed start leaves the buffer open to
    // attaching and configuration.
    m_Started = true;
    return NURVO_OK;
}

NURVO_RESULT FrameBufImpl::WaitFrame(long long& firstFrame, long long& lastFrame)
{
    if (!m_Started)
        return NURVO_E_NOT_STARTED;
    // Waiting follows the input when there is one, while GetCurFrame and the flag calls ask the
    // first output before the input.
    HdChannel* channel = InputAttached() ? m_pInput : OutputAttached() ? m_pFirstOutput : nullptr;
    if (channel == nullptr)
        return NURVO_E_NOT_ATTACHED;
    int64_t first = -1, last = -1;
    NURVO_RESULT result = channel->WaitFrame(first, last);
    firstFrame = first;
    lastFrame = last;
    // A negative last frame means no frame has arrived. This is reported as a timeout whatever
    // result the channel returned.
    if (lastFrame < 0)
        return NURVO_E_TIMEOUT;
    // Early on the range can begin before frame 0: a range from -2 to 3 is reported as 0 to 3.
    if (!NurvoFailed(result) && firstFrame < 0)
        firstFrame = 0;
    return result;
}

NURVO_RESULT FrameBufImpl::GetCurFrame(long long& frame)
{
    HdChannel* channel = OutputAttached() ? m_pFirstOutput : InputAttached() ? m_pInput : nullptr;
    if (channel == nullptr)
        return NURVO_E_NOT_ATTACHED;
    int64_t current = -1;
    const NURVO_RESULT result = channel->GetCurFrame(current);
    // Assigned on failure too, so the caller must check the result before using the frame.
    frame = current;
    return result;
}

NURVO_RESULT FrameBufImpl::GetFlags(int& status, int& latched)
{
    // Inside a matrix a single buffer does not give out flags or clear them.
    if (m_pMatrix != nullptr)
        return NURVO_E_EMBEDDED;
    HdChannel* channel = OutputAttached() ? m_pFirstOutput : InputAttached() ? m_pInput : nullptr;
    return channel == nullptr ? NURVO_E_NOT_ATTACHED : channel->GetFlags(status, latched);
}

NURVO_RESULT FrameBufImpl::ClearFlags(int latched)
{
    if (m_pMatrix != nullptr)
        return NURVO_E_EMBEDDED;
    HdChannel* channel = OutputAttached() ? m_pFirstOutput : InputAttached() ? m_pInput : nullptr;
    // With no channel there is nothing to clear, so this succeeds where GetFlags returns an error.
    return channel == nullptr ? NURVO_OK : channel->ClearFlags(latched);
}

// Works before anything is attached: the standard is then -1 and the frame count 0. Start relies
// on this count for its delay check.
NURVO_RESULT FrameBufImpl::GetBufferInfo(KyBufferInfo& info)
{
    info = KyBufferInfo();
    info.m_VidStd = m_FrameProps.IsValid() ? m_FrameProps.m_VidStd.m_VidStd : -1;
    info.m_LinkStd = 0;
    HdChannel* channel = m_pInput != nullptr ? m_pInput : m_pFirstOutput;
    info.m_NumFrames = channel != nullptr ? channel->GetBufNumFrames() : 0;
    return NURVO_OK;
}

NURVO_RESULT FrameBufImpl::GetFrameInfo(long long frame, KyFrameInfo& info)
{
    if (!m_FrameProps.IsValid())
        return NURVO_E_INVALID_VIDSTD;
    // The caller's record changes only when the channel knows the frame.
    KyFrameInfo filled;
    filled.m_VidStd = m_FrameProps.m_VidStd.m_VidStd;
    filled.m_LinkStd = 0;
    filled.m_Frame = frame;
    filled.m_Timestamp = 0;
    filled.m_Reserved = 0;
    if (InputAttached())
    {
        int64_t stamp1 = 0, stamp2 = 0;
        const NURVO_RESULT result = m_pInput->GetFrameStatus(frame, filled.m_FrameStatus, filled.m_RxMode, stamp1,
                                                             stamp2);
        if (NurvoFailed(result))
            return result;
        // The channel supplies two time stamps, and the record takes the first.
        filled.m_Timestamp = stamp1;
    }
    else
    {
        // Without an input there is no received frame to describe, so the mode comes from
        // m_RxModeReport and the status is 0.
        filled.m_RxMode = m_RxModeReport;
        filled.m_FrameStatus = 0;
    }
    info = filled;
    return NURVO_OK;
}

NURVO_RESULT FrameBufImpl::SetRxMode(int rxMode, long long& frame)
{
    if (m_pInput == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // Bit 16 must be set, and besides it the lowest four bits alone may be used: 0x10005 passes,
    // 0x5 and 0x10010 are refused.
    if ((rxMode & 0x10000) == 0 || (rxMode & ~0x1000F) != 0)
        return NURVO_E_INVALID_ARG;
    int64_t first = -1;
    const NURVO_RESULT result = m_pInput->SetRxMode(rxMode, first);
    frame = first;
    return result;
}

NURVO_RESULT FrameBufImpl::DetectIoStd(int& value, int& subValue)
{
    if (!InputAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->DetectIoStd(m_pInput->Port() - 1, value, subValue);
}

NURVO_RESULT FrameBufImpl::DropFrame(int)
{
    if (!InputAttached())
        return NURVO_E_NOT_ATTACHED;
    // The argument is ignored, as there is a single input. The request goes through the same
    // channel method that RepeatFrame calls on an output.
    m_pInput->RepeatFrame();
    return NURVO_OK;
}

NURVO_RESULT FrameBufImpl::RepeatFrame(int port)
{
    if (!OutputAttached())
        return NURVO_E_NOT_ATTACHED;
    auto found = m_Outputs.find(port);
    if (found == m_Outputs.end())
        return NURVO_E_NO_SUCH_OUTPUT;
    found->second->RepeatFrame();
    return NURVO_OK;
}

NURVO_RESULT FrameBufImpl::GetMinIn2OutDelay(int& delay)
{
    if (!InputAttached() || !OutputAttached())
        return NURVO_E_NOT_ATTACHED;
    // Starts above any delay possible here: input and output together need a matrix, where delays
    // end at 16. Delays of 5 and 3 give 3.
    delay = 999;
    for (auto& output : m_Outputs)
        if (output.second->Delay() < delay)
            delay = output.second->Delay();
    return NURVO_OK;
}

KyIoConfig FrameBufImpl::PortlessIoConfig(int group, int value, int subValue, long long parXtra0,
                                          long long parXtra1)
{
    KyIoConfig config;
    // No port is named, since SetIoConfig applies the record to the attached channels.
    config.m_Port = -1;
    config.m_Group = group;
    config.m_Value = value;
    config.m_SubValue = subValue;
    config.m_ParXtra[0] = parXtra0;
    config.m_ParXtra[1] = parXtra1;
    return config;
}

NURVO_RESULT FrameBufImpl::SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                       long long parXtra1)
{
    return SetIoConfig(PortlessIoConfig(group, value, subValue, parXtra0, parXtra1));
}

// Applies one setting to the input and then to every output, stopping at the first failure.
// Channels configured before a failure keep the new setting.
NURVO_RESULT FrameBufImpl::SetIoConfig(const KyIoConfig& config)
{
    if (!InputAttached() && !OutputAttached())
        return NURVO_E_NOT_ATTACHED;
    if (m_Started)
        return NURVO_E_STARTED;
    // A channel is created for one direction, so the direction cannot change while it is attached.
    if (config.m_Group == GROUP_IODIR)
        return NURVO_E_NOT_SUPPORTED;
    NURVO_RESULT result = NURVO_OK;
    if (InputAttached())
    {
        // This group concerns outputs: the input is passed over, and a buffer with an input alone
        // refuses it.
        if (config.m_Group == GROUP_GENLOCKED)
        {
            if (!OutputAttached())
                return NURVO_E_NOT_SUPPORTED;
        }
        else
        {
            KyIoConfig copy = config;
            result = m_pInput->SetIoConfig(copy);
            if (NurvoFailed(result))
                return result;
        }
    }
    for (auto& output : m_Outputs)
    {
        // Each channel gets its own copy, so nothing it changes in the record reaches the next
        // one.
        KyIoConfig copy = config;
        result = output.second->SetIoConfig(copy);
        if (NurvoFailed(result))
            return result;
    }
    // The ports now run the new standard, so the buffer has to follow. The unforced call does
    // nothing if the standard is the same as before.
    if (config.m_Group == GROUP_IOSTD)
    {
        KyVideoStandard vidStd;
        if (NurvoFailed(NurvoIoStd2VidStd(config.m_Value, config.m_SubValue, vidStd)))
            return NURVO_E_INVALID_VIDSTD;
        return SetVidStd(vidStd, 0, false);
    }
    return NURVO_OK;
}

NURVO_RESULT FrameBufImpl::SetBitstreamCallback(KyFrameBufBitstreamCallback callback, void* context)
{
    if (!InputAttached())
        return NURVO_E_NOT_ATTACHED;
    if (m_Started)
        return NURVO_E_STARTED;
    // Only the USB HD-SDI channel delivers a bit stream.
    HdChannelUsb* usb = dynamic_cast<HdChannelUsb*>(m_pInput);
    // The cast yields null for a PCIe input, which is reported as not supported.
    return usb == nullptr ? NURVO_E_NOT_SUPPORTED : usb->SetBitstreamCallback(callback, context);
}

NURVO_RESULT FrameBufImpl::GetStatistics(int count, KyStatistic* statistics)
{
    if (!InputAttached())
        return NURVO_E_NOT_ATTACHED;
    // Only the USB HD-SDI channel counts errors.
    const HdChannelUsb* usb = dynamic_cast<const HdChannelUsb*>(m_pInput);
    if (usb == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // A null array is accepted when count is zero or negative, because the loop then does not run.
    if (count > 0 && statistics == nullptr)
        return NURVO_E_INVALID_BUF;
    for (int i = 0; i < count; i++)
    {
        KyStatistic& statistic = statistics[i];
        // Success or failure is recorded per entry. The call returns NURVO_OK even if it knows
        // none of the requested numbers, so callers must look at m_NurvoResult in each record.
        if (statistic.m_StatisticId == 276 || statistic.m_StatisticId == 277)
        {
            statistic.m_ValueType = STAT_VT_INT;
            statistic.m_ValueInt = statistic.m_StatisticId == 276 ? usb->SyncErrorCount() : usb->OverflowCount();
            statistic.m_NurvoResult = NURVO_OK;
        }
        else
            statistic.m_NurvoResult = NURVO_E_NOT_SUPPORTED;
    }
    return NURVO_OK;
}
