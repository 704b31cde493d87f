// The public frame buffer: attach checks, then every call goes to the
// implementation, made on first use.
#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Matrix/FrameBufImpl.h"

using namespace DeviceCodes;

KyFrameBuffer::KyFrameBuffer() : m_pImpl(nullptr) {}

KyFrameBuffer::~KyFrameBuffer()
{
    delete m_pImpl;
}

// The forwarding calls reach the implementation through here, so they work on a buffer that was
// never attached; what they return then is up to the implementation. The destructor deletes the
// object.
FrameBufImpl* KyFrameBuffer::Impl()
{
    if (m_pImpl == nullptr)
        m_pImpl = new FrameBufImpl(nullptr);
    return m_pImpl;
}

namespace {

// Tests run from the device inwards, since each step needs the one before: the internal device
// must exist before its firmware, port count and capabilities can be asked for. The caller
// supplies noPort, so input and output report different errors through the same checks.
NURVO_RESULT CheckAttach(KyDevice* device, int port, int direction, NURVO_RESULT noPort)
{
    if (device == nullptr || !device->IsAttached() || device->m_pDevice == nullptr)
        return NURVO_E_DEVICE;
    IDevice* internal = device->m_pDevice;
    const NURVO_RESULT result = internal->CheckFirmwareStatus();
    // A firmware failure is passed on unchanged, so the caller sees the device's own code.
    if (NurvoFailed(result))
        return result;
    if (port < 1 || port > internal->NumPorts())
        return NURVO_E_NO_SUCH_PORT;
    // Ports count from 1 in the public interface and from 0 inside: port 1 reads the capabilities
    // of index 0.
    const KyCaps caps = internal->PortCaps(port - 1);
    // The port needs both the requested direction and matrix support; lacking either gives the
    // same error.
    if ((caps & KyCaps(direction)) == 0 || (caps & KyCaps(CAP_MATRIX)) == 0)
        return noPort;
    return NURVO_OK;
}

} // namespace

NURVO_RESULT KyFrameBuffer::AncAddAudio(long long frame, unsigned char* buffer, int& bufferSize, int format,
                                       int channelMask, int group)
{
    return Impl()->AncAddAudio(frame, buffer, bufferSize, format, channelMask, group);
}

// Answers directly without creating an implementation, whatever the arguments.
NURVO_RESULT KyFrameBuffer::AncAddAudioStatusWord(long long, unsigned char*, int, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT KyFrameBuffer::AncAddPacket(long long frame, AncPacket& packet, int ancType, int stream)
{
    return Impl()->AncAddPacket(frame, packet, ancType, stream);
}

NURVO_RESULT KyFrameBuffer::AncClear(long long frame, int ancType, int stream)
{
    return Impl()->AncClear(frame, ancType, stream);
}

NURVO_RESULT KyFrameBuffer::AncCommit(long long frame) { return Impl()->AncCommit(frame); }

NURVO_RESULT KyFrameBuffer::AncDelAudio(long long frame, int group, int mode)
{
    return Impl()->AncDelAudio(frame, group, mode);
}

NURVO_RESULT KyFrameBuffer::AncDelPacket(long long frame, int did, int sdid, int startLine, int numLines,
                                        int ancTypeMask, int stream, int mode)
{
    return Impl()->AncDelPacket(frame, did, sdid, startLine, numLines, ancTypeMask, stream, mode);
}

NURVO_RESULT KyFrameBuffer::AncGetAudio(long long frame, unsigned char* buffer, int& bufferSize, int format,
                                       int& channelMask, int group)
{
    return Impl()->AncGetAudio(frame, buffer, bufferSize, format, channelMask, group);
}

NURVO_RESULT KyFrameBuffer::AncGetPacket(long long frame, int did, int sdid, AncPacket* packets, int& count,
                                        int ancTypeMask, int stream)
{
    return Impl()->AncGetPacket(frame, did, sdid, packets, count, ancTypeMask, stream);
}

NURVO_RESULT KyFrameBuffer::AncReadRaw(long long frame, unsigned char* buffer, int& bufferSize, int dataFormat,
                                      int startLine, int numLines, int ancType, bool flag)
{
    return Impl()->AncReadRaw(frame, buffer, bufferSize, dataFormat, startLine, numLines, ancType, flag);
}

NURVO_RESULT KyFrameBuffer::AncReadRaw(KyFrameBufTrParsAnc& pars) { return Impl()->AncReadRaw(pars); }

NURVO_RESULT KyFrameBuffer::AncWriteRaw(long long frame, unsigned char* buffer, int& bufferSize, int dataFormat,
                                       int startLine, int numLines, int ancType, bool flag)
{
    return Impl()->AncWriteRaw(frame, buffer, bufferSize, dataFormat, startLine, numLines, ancType, flag);
}

NURVO_RESULT KyFrameBuffer::AncWriteRaw(KyFrameBufTrParsAnc& pars) { return Impl()->AncWriteRaw(pars); }

NURVO_RESULT KyFrameBuffer::AttachToInput(KyDevice* device, int port)
{
    // The check comes before Impl(), so a refused attach creates no implementation and leaves an
    // existing one as it was.
    const NURVO_RESULT result = CheckAttach(device, port, CAP_INPUT, NURVO_E_NO_KY_INPUT);
    return NurvoFailed(result) ? result : Impl()->AttachToInput(device, port);
}

NURVO_RESULT KyFrameBuffer::AttachToOutput(KyDevice* device, int port, int delay)
{
    // The same path as for an input, but with the output capability and error. The delay is not
    // checked here; it goes on to the implementation.
    const NURVO_RESULT result = CheckAttach(device, port, CAP_OUTPUT, NURVO_E_NO_KY_OUTPUT);
    return NurvoFailed(result) ? result : Impl()->AttachToOutput(device, port, delay);
}

NURVO_RESULT KyFrameBuffer::ClearFlags(int latched) { return Impl()->ClearFlags(latched); }

// Detaching a buffer that was never used succeeds without creating an implementation just for
// that.
NURVO_RESULT KyFrameBuffer::Detach() { return m_pImpl == nullptr ? NURVO_OK : m_pImpl->Detach(); }

NURVO_RESULT KyFrameBuffer::DetectIoStd(int& value, int& subValue) { return Impl()->DetectIoStd(value, subValue); }

NURVO_RESULT KyFrameBuffer::GetBufferInfo(KyBufferInfo& info) { return Impl()->GetBufferInfo(info); }

NURVO_RESULT KyFrameBuffer::GetCurFrame(long long& frame) { return Impl()->GetCurFrame(frame); }

NURVO_RESULT KyFrameBuffer::GetFlags(int& status, int& latched) { return Impl()->GetFlags(status, latched); }

NURVO_RESULT KyFrameBuffer::GetFrameInfo(long long frame, KyFrameInfo& info)
{
    return Impl()->GetFrameInfo(frame, info);
}

NURVO_RESULT KyFrameBuffer::GetStatistics(int count, KyStatistic* statistics)
{
    return Impl()->GetStatistics(count, statistics);
}

// Reads one integer statistic through the array call, using a single record on the stack.
NURVO_RESULT KyFrameBuffer::GetStatistic(int statisticId, int& value)
{
    KyStatistic statistic(statisticId);
    // The value is taken from m_ValueInt below, so a record with another value type is refused
    // before the query, as is one whose id is 0 after construction.
    if (statistic.m_StatisticId == 0 || statistic.m_ValueType != 3)
        return NURVO_E_INVALID_ARG;
    const NURVO_RESULT result = GetStatistics(1, &statistic);
    // The value is written on NURVO_OK alone; with any other result, even one that is not a
    // failure, the caller's variable keeps its old content.
    if (result == NURVO_OK)
        value = statistic.m_ValueInt;
    return result;
}

NURVO_RESULT KyFrameBuffer::ReadSdiLines(long long frame, unsigned char* buffer, int& bufferSize, int dataFormat,
                                         int startLine, int& numLines)
{
    return Impl()->ReadSdiLines(frame, buffer, bufferSize, dataFormat, startLine, numLines);
}

NURVO_RESULT KyFrameBuffer::ReadSdiLines(KyFrameBufTrParsRaw& pars) { return Impl()->ReadSdiLines(pars); }

NURVO_RESULT KyFrameBuffer::ReadSdiLines(long long frame, unsigned char* buffer, int& bufferSize, int dataFormat)
{
    int numLines = -1;
    return ReadSdiLines(frame, buffer, bufferSize, dataFormat, 1, numLines);
}

NURVO_RESULT KyFrameBuffer::ReadVideo(long long frame, unsigned char* buffer, int& bufferSize, int field,
                                      int scaling, int dataFormat, int startLine, int& numLines)
{
    return Impl()->ReadVideo(frame, buffer, bufferSize, field, scaling, dataFormat, startLine, numLines);
}

NURVO_RESULT KyFrameBuffer::ReadVideo(KyFrameBufTrParsVideo& pars) { return Impl()->ReadVideo(pars); }

NURVO_RESULT KyFrameBuffer::SetRxMode(int rxMode, long long& frame) { return Impl()->SetRxMode(rxMode, frame); }

// The implementation takes four further arguments, which this call fixes at -1, 0, 0 and 0.
NURVO_RESULT KyFrameBuffer::Start(bool start) { return Impl()->Start(start, -1, 0, 0, 0); }

NURVO_RESULT KyFrameBuffer::SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                        long long parXtra1)
{
    // The arguments are first packed into one configuration that names no port, since this call
    // has no port parameter.
    return Impl()->SetIoConfig(FrameBufImpl::PortlessIoConfig(group, value, subValue, parXtra0, parXtra1));
}

NURVO_RESULT KyFrameBuffer::WaitFrame(long long& lastFrame)
{
    // The first frame number is received here and dropped. A caller that must notice a range of
    // frames, not just the last, uses the overload with both numbers.
    long long firstFrame = -1;
    return WaitFrame(firstFrame, lastFrame);
}

NURVO_RESULT KyFrameBuffer::WaitFrame(long long& firstFrame, long long& lastFrame)
{
    return Impl()->WaitFrame(firstFrame, lastFrame);
}

NURVO_RESULT KyFrameBuffer::WriteSdiLines(long long frame, unsigned char* buffer, int& bufferSize, int dataFormat)
{
    int numLines = -1;
    return WriteSdiLines(frame, buffer, bufferSize, dataFormat, 1, numLines);
}

NURVO_RESULT KyFrameBuffer::WriteSdiLines(long long frame, unsigned char* buffer, int& bufferSize, int dataFormat,
                                          int startLine, int& numLines)
{
    return Impl()->WriteSdiLines(frame, buffer, bufferSize, dataFormat, startLine, numLines);
}

NURVO_RESULT KyFrameBuffer::WriteSdiLines(KyFrameBufTrParsRaw& pars) { return Impl()->WriteSdiLines(pars); }

NURVO_RESULT KyFrameBuffer::WriteVideo(long long frame, unsigned char* buffer, int& bufferSize, int field,
                                       int dataFormat, int startLine, int& numLines)
{
    return Impl()->WriteVideo(frame, buffer, bufferSize, field, dataFormat, startLine, numLines);
}

NURVO_RESULT KyFrameBuffer::WriteVideo(KyFrameBufTrParsVideo& pars) { return Impl()->WriteVideo(pars); }
