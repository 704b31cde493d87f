/*
 * Turns the frame operations of a channel into matrix requests to the hardware layer of a PCIe
 * card. Video, raw lines and sections share one path: the direction is checked, the caller's
 * record becomes a KyMatrixMemTrSetup, and Transfer asks the driver for the size and moves the
 * data, in several requests if one DMA can't hold it. Ancillary data takes its own path, with its
 * own buffer rules and no splitting. Sizes are rounded up to 32 bytes before they are compared
 * with the caller's buffer. Attach must come first, as the other card operations work through the
 * cloned layer it sets up.
 */
#include "Matrix/HdChannelPcie.h"

#include "Device/DeviceCodes.h"
#include "Device/IDevice.h"
#include "Hal/IKyHal.h"
#include "Hal/OrbHal.h"

#include <algorithm>

namespace {

// Computed in 64 bits so that adding 31 can't overflow. 100 becomes 131 / 32 * 32 = 128, 128 stays
// 128, and zero or a negative size gives 0.
int RoundUp32(int size) { return size <= 0 ? 0 : static_cast<int>((static_cast<int64_t>(size) + 31) / 32 * 32); }

// The last two types are not in order: section type 2 maps to 4, the type FillRawSetup uses, and 3
// stays 3. Section type 1 maps to 2, as for video. A type outside 0 to 3 gives 0.
int SectionTrType(int sectType)
{
    static const int Types[4] = {1, 2, 4, 3};
    return sectType >= 0 && sectType <= 3 ? Types[sectType] : 0;
}

// Lines of one request so that it moves at most the largest DMA and, except
// the last, a multiple of 32 bytes.
int LinesPerRequest(int lineBytes, int maxBytes)
{
    // lineBytes must be above 0, which Transfer checks. With lines of 5500 bytes and a limit of
    // 16777216, 3050 lines fit; 8 lines are the fewest that make a multiple of 32 (44000), so the
    // result is 3048 lines, or 16764000 bytes. If not even one such group fits, the result is 0
    // and Transfer refuses the request.
    int lines = maxBytes / lineBytes;
    int step = 1;
    // Ends after 32 rounds at the latest, since 32 lines of any length are a multiple of 32 bytes.
    while ((static_cast<int64_t>(lineBytes) * step) % 32 != 0)
        step++;
    return lines / step * step;
}

} // namespace

HdChannelPcie::HdChannelPcie(bool isOutput) : HdChannel(isOutput) {}

// The base destructor doesn't detach, so the clone, the exclusive access and the device reference
// are given up here. On a channel that is not attached, Detach returns at once.
HdChannelPcie::~HdChannelPcie() { Detach(); }

// Null when the channel is detached, as a cast of null gives null, and also when the cloned layer
// is not an IOrbHal.
IOrbHal* HdChannelPcie::OrbHal() const { return dynamic_cast<IOrbHal*>(m_pHal); }

NURVO_RESULT HdChannelPcie::Attach(IDevice* device, int port, int row, int delay, bool skipExclAccess)
{
    const NURVO_RESULT result = AttachPort(device, KY_CATEGORY_PCIE, port, row, delay, skipExclAccess, true);
    // If Configure fails, the port stays attached and its error is returned. Detach is then needed
    // before another try, or AttachPort answers that the channel is already attached.
    return NurvoFailed(result) ? result : Configure();
}

NURVO_RESULT HdChannelPcie::Configure()
{
    IOrbHal* orb = OrbHal();
    if (orb == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // An output with the genlock capability has its device notified before the port joins the
    // matrix row; a failure there keeps it out of the row.
    if (m_IsOutput && (m_PortCaps & KyCaps(DeviceCodes::CAP_GENLOCKED)) != 0)
    {
        const NURVO_RESULT result = m_pDevice->NotifyOfGenRefProps(m_Port - 1);
        if (NurvoFailed(result))
            return result;
    }
    return orb->HdMatrixAttachToRow(m_Row);
}

//-----------------------------------------------------------------------------
// DMA transfers

NURVO_RESULT HdChannelPcie::Transfer(bool read, KyMatrixMemTrSetup& setup, unsigned char* buffer,
                                     int& bufSize, bool storeSizeOnShort, bool splitByLines)
{
    IOrbHal* orb = OrbHal();
    int required = 0;
    NURVO_RESULT result = orb->HdMatrixGetReqDmaSize(setup, required);
    if (NurvoFailed(result))
        return result;
    const int rounded = RoundUp32(required);
    if (bufSize < rounded)
    {
        // Only section transfers hand the needed size back this way. Video and raw callers find
        // their size unchanged and can ask GetReqDmaSize.
        if (storeSizeOnShort)
            bufSize = rounded;
        return NURVO_E_BUF_TOO_SMALL;
    }
    char* data = reinterpret_cast<char*>(buffer);
    if (rounded <= MAX_DMA_SIZE)
    {
        // The request gets the rounded size, not the caller's larger one, so a bigger buffer
        // doesn't lead to a bigger transfer.
        bufSize = rounded;
        result = read ? orb->HdMatrixRead(data, bufSize, setup) : orb->HdMatrixWrite(data, bufSize, setup);
        if (NurvoFailed(result))
            return result;
        bufSize = RoundUp32(bufSize);
        return NURVO_OK;
    }
    // More than one DMA moves: whole lines a request, where the setup names
    // lines of equal size; otherwise nothing moves.
    const int lineBytes = setup.m_NumLines > 0 ? required / setup.m_NumLines : 0;
    // The division by the line count is only valid when that count is above 0. Otherwise lineBytes
    // and perRequest stay 0 and the test below refuses the transfer.
    const int perRequest = lineBytes > 0 ? LinesPerRequest(lineBytes, MAX_DMA_SIZE) : 0;
    if (!splitByLines || perRequest <= 0 || required % setup.m_NumLines != 0)
    {
        // Zero tells the caller that no bytes moved.
        bufSize = 0;
        return NURVO_E_BUF_TOO_LARGE;
    }
    // A copy, so that the caller's setup keeps its full line range while each request gets its own
    // start and count.
    KyMatrixMemTrSetup part = setup;
    int moved = 0;
    for (int line = 0; line < setup.m_NumLines; line += perRequest)
    {
        part.m_StartLine = setup.m_StartLine + line;
        // The last request takes what is left: 7000 lines at 3048 a request go as 3048, 3048 and
        // 904.
        part.m_NumLines = std::min(perRequest, setup.m_NumLines - line);
        int length = part.m_NumLines * lineBytes;
        // Lines lie in the buffer without gaps, so the offset is the line index times the line
        // size. Because perRequest covers a multiple of 32 bytes, each request starts at a
        // multiple of 32 from the start of the buffer.
        char* at = data + static_cast<int64_t>(line) * lineBytes;
        result = read ? orb->HdMatrixRead(at, length, part) : orb->HdMatrixWrite(at, length, part);
        if (NurvoFailed(result))
        {
            // On a failure part way, the size tells how many bytes the finished requests moved,
            // not rounded.
            bufSize = moved;
            return result;
        }
        moved += length;
    }
    bufSize = RoundUp32(moved);
    return NURVO_OK;
}

// The setup of a transfer from the record's common members; the caller
// sets the rest.
static void FillCommon(const KyFrameBufTrPars& pars, int trType, int driverArg, KyMatrixMemTrSetup& setup)
{
    setup.m_Frame = pars.m_Frame;
    setup.m_StartLine = pars.m_StartLine;
    setup.m_NumLines = pars.m_NumLines;
    setup.m_TrType = trType;
    setup.m_DataFormat = pars.m_DataFormat;
    setup.m_Stream = 0;
    setup.m_Extra = driverArg;
}

static void FillVideoSetup(const KyFrameBufTrParsVideo& pars, int driverArg, KyMatrixMemTrSetup& setup)
{
    FillCommon(pars, 2, driverArg, setup);
    setup.m_Mode = pars.m_Mode;
    setup.m_Scaling = pars.m_Scaling;
    setup.m_Stride = pars.m_Stride;
}

static void FillRawSetup(const KyFrameBufTrParsRaw& pars, int driverArg, KyMatrixMemTrSetup& setup)
{
    FillCommon(pars, 4, driverArg, setup);
    setup.m_Mode = pars.m_Mode;
    setup.m_Scaling = 1;
    setup.m_Stride = pars.m_Stride;
}

// The section record has no common base with the others.
static void FillSectSetup(const KyFrameBufTrParsSect& pars, int driverArg, KyMatrixMemTrSetup& setup)
{
    setup.m_Frame = pars.m_Frame;
    setup.m_StartLine = pars.m_StartLine;
    setup.m_NumLines = pars.m_NumLines;
    setup.m_TrType = SectionTrType(pars.m_SectType);
    setup.m_DataFormat = pars.m_DataFormat;
    setup.m_Mode = pars.m_Mode;
    setup.m_Scaling = pars.m_Scaling;
    setup.m_Stream = 0;
    setup.m_Stride = pars.m_Stride;
    setup.m_Extra = driverArg;
}

NURVO_RESULT HdChannelPcie::CheckedTransfer(bool read, const unsigned char* buffer, bool needBuffer) const
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // An output channel only writes and an input channel only reads, so the two flags must differ.
    if (m_IsOutput == read)
        return NURVO_E_INTERNAL;
    return needBuffer && buffer == nullptr ? NURVO_E_INVALID_BUF : NURVO_OK;
}

NURVO_RESULT HdChannelPcie::VideoTransfer(bool read, KyFrameBufTrParsVideo& pars, int driverArg)
{
    NURVO_RESULT result = CheckedTransfer(read, pars.m_pBuf, true);
    if (NurvoFailed(result))
        return result;
    KyMatrixMemTrSetup setup;
    FillVideoSetup(pars, driverArg, setup);
    return Transfer(read, setup, pars.m_pBuf, pars.m_BufSize, false, true);
}

NURVO_RESULT HdChannelPcie::RawTransfer(bool read, KyFrameBufTrParsRaw& pars, int driverArg)
{
    NURVO_RESULT result = CheckedTransfer(read, pars.m_pBuf, true);
    if (NurvoFailed(result))
        return result;
    KyMatrixMemTrSetup setup;
    FillRawSetup(pars, driverArg, setup);
    return Transfer(read, setup, pars.m_pBuf, pars.m_BufSize, false, true);
}

// A null buffer passes the check here, so a caller can give null with size 0 to learn the size:
// Transfer then fails with a too small buffer and stores the rounded size in m_BufSize. Sections
// are not split by lines, so one above MAX_DMA_SIZE is refused.
NURVO_RESULT HdChannelPcie::SectionTransfer(bool read, KyFrameBufTrParsSect& pars, int driverArg)
{
    NURVO_RESULT result = CheckedTransfer(read, pars.m_pBuf, false);
    if (NurvoFailed(result))
        return result;
    KyMatrixMemTrSetup setup;
    FillSectSetup(pars, driverArg, setup);
    return Transfer(read, setup, pars.m_pBuf, pars.m_BufSize, true, false);
}

NURVO_RESULT HdChannelPcie::ReadVideo(KyFrameBufTrParsVideo& pars, int driverArg)
{
    return VideoTransfer(true, pars, driverArg);
}

NURVO_RESULT HdChannelPcie::WriteVideo(KyFrameBufTrParsVideo& pars, int driverArg)
{
    return VideoTransfer(false, pars, driverArg);
}

NURVO_RESULT HdChannelPcie::ReadSdiLines(KyFrameBufTrParsRaw& pars, int driverArg)
{
    return RawTransfer(true, pars, driverArg);
}

NURVO_RESULT HdChannelPcie::WriteSdiLines(KyFrameBufTrParsRaw& pars, int driverArg)
{
    return RawTransfer(false, pars, driverArg);
}

NURVO_RESULT HdChannelPcie::ReadSection(KyFrameBufTrParsSect& pars, int driverArg)
{
    return SectionTransfer(true, pars, driverArg);
}

NURVO_RESULT HdChannelPcie::WriteSection(KyFrameBufTrParsSect& pars, int driverArg)
{
    return SectionTransfer(false, pars, driverArg);
}

//-----------------------------------------------------------------------------
// Ancillary data

NURVO_RESULT HdChannelPcie::AncTransfer(bool read, KyFrameBufTrParsAnc2& pars, int driverArg)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (m_IsOutput == read)
        return NURVO_E_INTERNAL;
    if (pars.m_AltFormat)
        return NURVO_E_NOT_SUPPORTED;
    IOrbHal* orb = OrbHal();
    KyMatrixMemTrSetup setup;
    setup.Init(pars, driverArg);
    // A failing size request is returned, not taken as an empty area.
    int required = 0;
    const NURVO_RESULT sizeResult = orb->HdMatrixGetReqDmaSize(setup, required);
    if (NurvoFailed(sizeResult))
        return sizeResult;
    const int rounded = RoundUp32(required);
    // A null buffer is a question for the size and moves nothing. It must come with size 0; with
    // another size it is taken as a mistake.
    if (pars.m_pBuf == nullptr)
    {
        if (pars.m_BufSize != 0)
            return NURVO_E_INVALID_BUF;
        pars.m_BufSize = rounded;
        return NURVO_OK;
    }
    int length = 0;
    // Reads, and writes of stream 0, move the whole area and need a buffer of at least the rounded
    // size.
    if (read || pars.m_Stream == 0)
    {
        if (pars.m_BufSize < rounded)
        {
            pars.m_BufSize = rounded;
            return NURVO_E_BUF_TOO_SMALL;
        }
        length = rounded;
    }
    else
    {
        // Writes of other streams may be shorter than the area but not longer. With 100 bytes
        // required, so 128 rounded, a buffer of 64 moves 64 bytes and one of 160 is refused.
        if (pars.m_BufSize > rounded)
            return NURVO_E_BUF_TOO_LARGE;
        length = pars.m_BufSize;
    }
    // Unlike Transfer, a larger move is not split into several requests.
    if (length > MAX_DMA_SIZE)
        return NURVO_E_BUF_TOO_LARGE;
    char* data = reinterpret_cast<char*>(pars.m_pBuf);
    const NURVO_RESULT result = read ? orb->HdMatrixRead(data, length, setup) : orb->HdMatrixWrite(data, length, setup);
    if (NurvoFailed(result))
        return result;
    pars.m_BufSize = RoundUp32(length);
    return NURVO_OK;
}

NURVO_RESULT HdChannelPcie::AncRead(KyFrameBufTrParsAnc2& pars, int driverArg)
{
    return AncTransfer(true, pars, driverArg);
}

NURVO_RESULT HdChannelPcie::AncWrite(KyFrameBufTrParsAnc2& pars, int driverArg)
{
    return AncTransfer(false, pars, driverArg);
}

// Uses the hardware layer without a check, so callers test IsAttached first. On failure the
// caller's size is left as it was.
NURVO_RESULT HdChannelPcie::RequiredSize(const KyMatrixMemTrSetup& setup, int& size)
{
    int required = 0;
    const NURVO_RESULT result = OrbHal()->HdMatrixGetReqDmaSize(setup, required);
    if (NurvoFailed(result))
        return result;
    size = RoundUp32(required);
    return NURVO_OK;
}

NURVO_RESULT HdChannelPcie::GetReqDmaSize(KyFrameBufTrParsVideo& pars, int& size)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    KyMatrixMemTrSetup setup;
    // A size question has no driver argument from the caller, so -1 goes in its place.
    FillVideoSetup(pars, -1, setup);
    return RequiredSize(setup, size);
}

NURVO_RESULT HdChannelPcie::GetReqDmaSize(KyFrameBufTrParsRaw& pars, int& size)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    KyMatrixMemTrSetup setup;
    FillRawSetup(pars, -1, setup);
    return RequiredSize(setup, size);
}

NURVO_RESULT HdChannelPcie::GetReqDmaSize(KyFrameBufTrParsAnc2& pars, int& size, int& extra)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    if (pars.m_AltFormat)
        return NURVO_E_NOT_SUPPORTED;
    extra = 0;
    KyMatrixMemTrSetup setup;
    setup.Init(pars, -1);
    return RequiredSize(setup, size);
}

//-----------------------------------------------------------------------------
// Frames

NURVO_RESULT HdChannelPcie::WaitFrame(int64_t& firstFrame, int64_t& lastFrame)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    int64_t frame = -1;
    const NURVO_RESULT result = OrbHal()->HdWaitFrame(m_Port - 1, frame, 100);
    if (NurvoFailed(result))
        return result;
    const int numFrames = GetBufNumFrames();
    // The window spans one frame less than the ring holds. With 8 frames and boundary frame 100,
    // an output may write 102 to 108 and an input may read 94 to 100. An output's window lies
    // ahead of the boundary frame, an input's ends with it.
    if (m_IsOutput)
    {
        firstFrame = frame + 2;
        lastFrame = frame + numFrames;
    }
    else
    {
        firstFrame = frame - numFrames + 2;
        lastFrame = frame;
    }
    return NURVO_OK;
}

NURVO_RESULT HdChannelPcie::WaitFrame(int64_t& bufIndex, int64_t& timestamp1, int64_t& timestamp2,
                                      int64_t& frame, int& status)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return OrbHal()->HdWaitFrame(m_Port - 1, bufIndex, 100, timestamp1, timestamp2, frame, status);
}

// Returns 0 both when detached and when the driver refuses the request, so callers can't tell the
// two apart.
int HdChannelPcie::GetBufNumFrames()
{
    if (!IsAttached())
        return 0;
    int vidStd = -1;
    int numFrames = 0;
    return NurvoFailed(OrbHal()->HdMatrixGetBufConf(vidStd, numFrames)) ? 0 : numFrames;
}

NURVO_RESULT HdChannelPcie::GetCurFrame(int64_t& frame)
{
    return IsAttached() ? OrbHal()->HdMatrixCurrFrameGet(frame) : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT HdChannelPcie::SetNextFrame(int64_t frame)
{
    return IsAttached() ? OrbHal()->HdMatrixNextFrameSet(frame) : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT HdChannelPcie::Stop()
{
    return IsAttached() ? OrbHal()->HdMatrixStop() : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT HdChannelPcie::Start(int64_t startFrame, bool autoAdvance, bool multiLink, int pixelOffset,
                                  unsigned vpid1, unsigned vpid2, bool flag3)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return OrbHal()->HdMatrixStart(startFrame, autoAdvance, multiLink, pixelOffset, vpid1, vpid2, flag3);
}

NURVO_RESULT HdChannelPcie::GetFrameStatus(int64_t frame, int& status, int& rxMode, int64_t& timestamp1,
                                           int64_t& timestamp2)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Only the timestamps come from the card. The status is a constant 0, and the mode is the
    // channel's m_RxMode, whichever frame is asked for.
    status = 0;
    rxMode = m_RxMode;
    return OrbHal()->HdMatrixFrameInfoGet(frame, timestamp1, timestamp2);
}

NURVO_RESULT HdChannelPcie::GetLastDmaStats(KyDmaStats& stats)
{
    return IsAttached() ? OrbHal()->GetLastDmaStats(m_Port - 1, stats) : NURVO_E_NOT_ATTACHED;
}

NURVO_RESULT HdChannelPcie::DetectedVidStd(KyVideoStandard& vidStd)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // The driver's call also fills these, but only the video standard goes back to the caller.
    unsigned vpid1 = 0, vpid2 = 0;
    KyAspectRatio aspect;
    return OrbHal()->DetectedVidStd(m_Port - 1, vidStd, vpid1, vpid2, aspect);
}

NURVO_RESULT HdChannelPcie::RepeatFrame()
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    OrbHal()->HdRepeatFrame();
    return NURVO_OK;
}

NURVO_RESULT HdChannelPcie::GetFlags(int& status, int& latched)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // No flags are read from the card, which is why ClearFlags has nothing to do beyond its attach
    // check.
    status = 0;
    latched = 0;
    return NURVO_OK;
}

NURVO_RESULT HdChannelPcie::ClearFlags(int) { return IsAttached() ? NURVO_OK : NURVO_E_NOT_ATTACHED; }

NURVO_RESULT HdChannelPcie::SetRxMode(int rxMode, int64_t& frame)
{
    // Only remembered for GetFrameStatus and not sent to the card, so it works on a detached
    // channel too. The frame handed back is -1.
    m_RxMode = rxMode;
    frame = -1;
    return NURVO_OK;
}

NURVO_RESULT HdChannelPcie::SetIoConfig(KyIoConfig& config) { return SetPortIoConfig(config); }

NURVO_RESULT HdChannelPcie::ResetSdiFrontend()
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    static const struct
    {
        uint32_t m_Address;
        int m_SubDvc;
    } Fronts[4] = {{0x304, 0}, {0x504, 0}, {0x304, 1}, {0x504, 1}};
    // Keeps the index into the four-entry table within range.
    if (m_Port < 1 || m_Port > 4)
        return NURVO_E_INTERNAL;
    IKyHalInt* hal = dynamic_cast<IKyHalInt*>(m_pHal);
    if (hal == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // Ports 1 and 2 use the two addresses on sub-device 0, and ports 3 and 4 the same two on
    // sub-device 1. Port 3, for example, takes entry 2: address 0x304, sub-device 1.
    const auto& front = Fronts[m_Port - 1];
    return hal->RegWriteMasked(front.m_Address, 0x100, 8, 1, front.m_SubDvc);
}
