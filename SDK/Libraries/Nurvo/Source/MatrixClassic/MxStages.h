// The stages of the classic engine: the input stage (its frame channels,
// interrupt, DMA and decode threads, row validation and frame plans), the
// output encode stage and the output DMA stages. Each counts the threads
// that work on a frame and posts one message to the control thread when the
// last of them is done.
#ifndef NURVO_MATRIXCLASSIC_MXSTAGES_H
#define NURVO_MATRIXCLASSIC_MXSTAGES_H

#include "MatrixClassic/MxAction.h"
#include "MatrixClassic/MxProcMsg.h"
#include "MatrixData/MxAncBuilder.h"
#include "Matrix/MxPortImpl.h"
#include "Matrix/MxUtility.h"
#include "MatrixData/MxAncParser.h"
#include "Util/MxFramePropsSdi.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class HdChannel;
class IDevice;
class IKyHal;
class MxRowConfig;
class MxVidStdPropsSdi;

namespace Zod1_0 {

class MxActionDma;
class MxThreadDma;
class MxThreadInpDecode;
class MxThreadInpInt;

// Whether the port (1-based) of the device may run in a matrix process:
// its capabilities hold MATRIX2.
bool MxIsBoardSupported(IDevice* device, int port);
// Value -1, or 1 to max and a power of two.
bool MxIsAlignment(int value, int max);
// Lines start .. start + count - 1 within 1 .. total (count 0: none; -1:
// to the end).
bool MxLinesFit(int start, int count, int total);
// The line after start .. start + count - 1, in 64 bits: no sum of a row's
// line numbers can overflow.
inline int64_t MxLinesEnd(int start, int count) { return static_cast<int64_t>(start) + count; }
// The raw part of a row against a frame of numLines lines: SDI, its lines,
// its alignment and a 10- or 16-bit symbol format; NURVO_E_CONFIG else.
NURVO_RESULT MxValidateRawPart(const MxRowConfig& row, int numLines);
// The highest clock priority of the set's physical ports; -1 without ports.
int MxClockPrio(const MxPortImpl& ports);
// The hardware layer whose reference-clock counter the channel reads; null
// without an attached device.
IKyHal* MxRefClkHal(HdChannel* channel);
// The reference-clock counter through the channel's hardware layer.
NURVO_RESULT MxReadRefClk(HdChannel* channel, uint64_t& count);
// The stage's channel of one port: the port's direction set, the port's
// matrix capability checked, the channel made (null: no channel of the
// device's kind, NURVO_E_NOT_SUPPORTED), attached for the row (-1: the
// port's place among the device's matrix ports) and appended.
NURVO_RESULT MxAttachHdChannel(IDevice* device, int port, int row, bool output, std::vector<HdChannel*>& channels,
                               const std::function<HdChannel*(IDevice*)>& make);
// One channel per physical port through attach; a failure detaches and
// deletes the channels made so far (the first failing result returned).
NURVO_RESULT MxAttachPorts(const MxPortImpl& ports, std::vector<HdChannel*>& channels,
                           const std::function<NURVO_RESULT(IDevice*, int)>& attach);
void MxDetachChannels(std::vector<HdChannel*>& channels);

// Stops and deletes a stage's worker thread or threads; none left after.
template <class Thread>
void MxStopThread(Thread*& thread)
{
    if (thread != nullptr)
    {
        thread->Stop();
        delete thread;
        thread = nullptr;
    }
}
template <class Thread>
void MxStopThreads(std::vector<Thread*>& threads)
{
    for (Thread*& t : threads)
        MxStopThread(t);
    threads.clear();
}

// Whether both sets hold one physical port, of one device (by serial
// number) and one port pair (ports 1-2, 3-4, ...).
bool MxSamePortPair(const MxPortImpl& a, const MxPortImpl& b);

// Completion counting shared by the stages: the owner arms the count with
// the number of threads it wakes; the thread that brings it to 0 posts the
// stage's message.
class MxStageDone
{
public:
    // The receiver of the stage's messages and the stage's index in them.
    void SetMsgSink(MxMsgSink* sink, int index)
    {
        m_pSink = sink;
        m_Index = index;
    }
    MxMsgSink* MsgSink() const { return m_pSink; }
    int Index() const { return m_Index; }

protected:
    // The remaining count, or the result of NewMsg for the last one.
    static int64_t CountDown(std::atomic<int64_t>& pending, MxMsgSink* sink, const ProcMsg& msg);

    MxMsgSink* m_pSink = nullptr;
    int m_Index = 0;
};

// The input side of one input port set: a frame channel per physical port,
// the interrupt, DMA and decode threads, the row validation and the frame
// plans, and the completion counting of a frame's DMA and decode.
class MxPreProcess : public MxDmaProcess, public MxStageDone
{
public:
    // The USB HD-SDI model, and the PCIe model without hardware scaling in
    // its first two firmware versions.
    static constexpr int UsbHdSdiTypeNumber = 352;
    static constexpr int NoEarlyScalingTypeNumber = 2160;
    // Device type numbers read through the USB matrix channel.
    static constexpr int UsbMatrixTypeFirst = 300;
    static constexpr int UsbMatrixTypeLast = 399;
    // The capability of ports a matrix process may use.
    static constexpr int MatrixCap = 69;

    explicit MxPreProcess(int numDecodeThreads = 1);
    virtual ~MxPreProcess();
    MxPreProcess(const MxPreProcess&) = delete;
    MxPreProcess& operator=(const MxPreProcess&) = delete;

    // The receiver of the messages, this input's index in them, and the
    // scheduling of the threads.
    void Init(MxMsgSink* process, int index, const KyMxThreadScheduling& scheduling = KyMxThreadScheduling());
    void SetScheduling(const KyMxThreadScheduling& scheduling) { m_Scheduling = scheduling; }

    NURVO_RESULT Attach(const MxPortImpl& ports, int row);
    NURVO_RESULT AttachHdChannel(IDevice* device, int port, int row);
    static int Port2RowIdx(IDevice* device, int port);
    bool SamePorts(const MxPortImpl& other) const { return m_Ports.SamePorts(other); }
    // One physical port each, of one device and one port pair: the frame
    // buffer index channel 0 reports.
    bool CanShareFrameBuffer(const MxPortImpl& other, int& index) const;
    const MxPortImpl& Ports() const { return m_Ports; }
    KyVideoStandard GetVidStd() const { return m_Ports.m_VidStd; }
    int GetLinkStd() const { return m_Ports.m_LinkStd; }
    const MxFramePropsSdi& GetFrameProps() const { return m_FrameProps; }
    const std::vector<HdChannel*>& HdChannels() const { return m_HdChannels; }
    NURVO_RESULT InitVidStd();
    NURVO_RESULT SetVidStd(const KyVideoStandard& vidStd);

    NURVO_RESULT ValidateRowConfig(MxRowConfig& row);
    NURVO_RESULT ValidateRowConfigRaw(const MxRowConfig& row, const MxFramePropsSdi& props);
    NURVO_RESULT ValidateRowConfigVideo(const MxRowConfig& row, const MxFramePropsSdi& props, bool ancNeeded);
    static NURVO_RESULT ValidateRowConfigAudio(const MxRowConfig& row, int numChannels);
    static NURVO_RESULT ValidateRowConfigAuxData(const MxRowConfig& row, const MxFramePropsSdi& props);

    int GetBufNumFrames();
    NURVO_RESULT Start(int numRows, int numDecodeThreads);
    NURVO_RESULT Stop();
    NURVO_RESULT Reset();

    int NumDecodeThreads() const { return m_NumDecodeThreads; }
    // The profile whose measurement the last DMA thread of a frame ends.
    void SetDmaProfile(MxProfile* profile) { m_pDmaProfile = profile; }
    const std::vector<MxProfile>& DmaProfiles() const { return m_DmaProfiles; }
    // Parse context of a logical link of the first decode thread.
    MxAncParser::MxParseContext& ParseContext(int link) { return m_ParseContexts[link & 3]; }

    // Appends the input DMA actions of the enabled rows of the frame.
    virtual void BuildDmaActions(MxFrameImpl* frame, std::vector<MxRowConfig*>& rows,
                                 std::vector<MxActionDma*>& actions, bool kindOne);
    // Appends the frame's decode work to its decode lists.
    virtual void BuildDecodeActions(MxFrameImpl* frame, MxRowConfig* row, std::vector<MxActionList>& lists);

    // Per frame: the first frame's DMA work to every DMA thread, the first
    // frame to every decode thread.
    void StartDma(int64_t hwFrame, const std::vector<MxFrameImpl*>& frames);
    void StartDecode(const std::vector<MxFrameImpl*>& frames);
    void CancelDma() {}
    void CancelDecode() {}
    void SetNextInputFrame(int64_t frame);
    // Before the DMA or decode threads are woken: how many will answer.
    void ArmDma(int64_t threads) { m_PendingDma.store(threads); }
    void ArmDecode(int64_t threads) { m_PendingDecode.store(threads); }
    // Called by each DMA thread; the last posts "input DMA done".
    int64_t DmaDone(uint64_t value) override;
    // Called by each decode thread; the last posts "decode done".
    virtual int64_t DecodeDone();

    // The reference-clock counter of the input's card.
    virtual NURVO_RESULT GetRefClkCnt(uint64_t& count);
    IKyHal* RefClkHal() const { return MxRefClkHal(Channel0()); }
    void GetRefClkFreq(int64_t& frequency);
    int GetClockPrio() const;

    bool SupportsSymfltSwap(const KyVideoStandard& vidStd) const;
    bool Support10BNbo() const;
    bool SupportPlanarDma(const KyVideoStandard& vidStd) const;
    // The frame stamps are the card's frame boundaries (a USB device stamps
    // a frame when its data have arrived, at most a period after the last).
    bool StampsAreBoundaries() const;
    bool Support16BRaw() const;
    bool SupportsSymfltLum() const { return Support16BRaw(); }
    bool SupportsStride() const { return Support16BRaw(); }
    bool SupportHwScaling() const;

    // Steps of the DMA plan.
    MxActionDma* CreateRawDmaAction(const MxFramePropsSdi& props, bool withLink, int link, int start, int count,
                                    int dataFormat, int mode, int stride);
    void BuildRawDmaActions(MxFrameImpl* frame, std::vector<MxActionDma*>& actions, KyMxRawConfigSdi& raw);
    void BuildVideoDmaActions(MxFrameImpl* frame, std::vector<MxActionDma*>& actions, KyMxVideoConfig& video,
                              bool wholeFrame, bool videoWanted, bool wss, bool line21);
    void BuildAncDmaActions(MxFrameImpl* frame, int link, std::vector<MxActionDma*>& actions);
    MxActionDma* Create4kVidDmaAction(int link, const MxVidStdPropsSdi& vs, int start, int count, int dataFormat,
                                      int mode);
    void Build4kDmaActions(MxFrameImpl* frame, std::vector<MxActionDma*>& actions, bool wholeFrame,
                           bool videoWanted, KyMxVideoConfig& video, bool ancNeeded);

private:
    bool IsUsbHdSdi() const;
    HdChannel* Channel0() const { return m_HdChannels.empty() ? nullptr : m_HdChannels[0]; }

    std::vector<HdChannel*> m_HdChannels;       // owned; channel 0 answers the questions
    MxPortImpl m_Ports;
    MxFramePropsSdi m_FrameProps;
    MxThreadInpInt* m_IntThread = nullptr;
    std::atomic<int64_t> m_PendingDma{0};
    std::vector<MxThreadDma*> m_DmaThreads;
    std::vector<MxProfile> m_DmaProfiles;
    std::atomic<int64_t> m_PendingDecode{0};
    int m_NumDecodeThreads;
    std::vector<MxThreadInpDecode*> m_DecThreads;
    KyMxThreadScheduling m_Scheduling;
    MxProfile* m_pDmaProfile = nullptr;
    MxAncParser::MxParseContext m_ParseContexts[4];
};

class MxThreadOutpEncode;
class MxThreadOutpInt;

// The encode side of one output: its encode threads and the count-down of
// a frame's encode work.
class MxPostProcess : public MxStageDone
{
public:
    explicit MxPostProcess(int numEncodeThreads = 1) : m_NumEncodeThreads(numEncodeThreads) {}
    virtual ~MxPostProcess();
    MxPostProcess(const MxPostProcess&) = delete;
    MxPostProcess& operator=(const MxPostProcess&) = delete;

    void Init(MxMsgSink* process, int index, const KyMxThreadScheduling& scheduling = KyMxThreadScheduling());
    void SetScheduling(const KyMxThreadScheduling& scheduling) { m_Scheduling = scheduling; }
    // n threads; none for n of 0 or less.
    NURVO_RESULT Start(int numEncodeThreads);
    NURVO_RESULT Stop();
    NURVO_RESULT Reset() { return NURVO_E_NOT_IMPLEMENTED; }
    // Hands the frame to every encode thread.
    void StartEncode(MxFrameImpl* frame);
    void CancelEncode() {}

    int NumEncodeThreads() const { return m_NumEncodeThreads; }
    // Build context of a logical link of the first encode thread.
    MxAncBuilder::MxBuildContext& BuildContext(int link) { return m_BuildContexts[link & 3]; }

    void ArmEncode(int64_t threads) { m_PendingEncode.store(threads); }
    // Called by each encode thread; the last posts "encode done".
    virtual int64_t EncodeDone();

private:
    std::atomic<int64_t> m_PendingEncode{0};
    int m_NumEncodeThreads;
    std::vector<MxThreadOutpEncode*> m_EncThreads;
    KyMxThreadScheduling m_Scheduling;
    MxAncBuilder::MxBuildContext m_BuildContexts[4];
};

// The DMA side of one output port set: a frame channel per physical port,
// a DMA thread per channel and, for the clock source, the interrupt thread;
// the output row validation, the DMA plan of a row's frames and the black
// frame the output plays before its first frame.
class MxOutpDma : public MxDmaProcess, public MxStageDone
{
public:
    MxOutpDma();
    virtual ~MxOutpDma();
    MxOutpDma(const MxOutpDma&) = delete;
    MxOutpDma& operator=(const MxOutpDma&) = delete;

    // The receiver of the messages, this output's index in them, and the
    // scheduling of the threads; the position becomes 0.
    void Init(MxMsgSink* process, int index, const KyMxThreadScheduling& scheduling = KyMxThreadScheduling());
    void SetScheduling(const KyMxThreadScheduling& scheduling) { m_Scheduling = scheduling; }
    // The stage's place among its row's output stages (which of a frame's
    // output DMA data it transfers).
    void SetPosition(int position) { m_Position = position; }
    int Position() const { return m_Position; }

    // One output channel per physical port; position as SetPosition.
    NURVO_RESULT Attach(const MxPortImpl& ports, int row, int position = 0);
    NURVO_RESULT AttachHdChannel(IDevice* device, int port, int row);
    bool CanShareFrameBuffer(const MxPortImpl& other, int& row) const;
    const MxPortImpl& Ports() const { return m_Ports; }
    KyVideoStandard GetVidStd() const { return m_Ports.m_VidStd; }
    int GetLinkStd() const { return m_Ports.m_LinkStd; }
    NURVO_RESULT InitVidStd();
    NURVO_RESULT SetVidStd(const KyVideoStandard& vidStd);
    int GetBufNumFrames();
    const std::vector<HdChannel*>& HdChannels() const { return m_HdChannels; }
    const std::vector<MxProfile>& DmaProfiles() const { return m_DmaProfiles; }

    NURVO_RESULT ValidateRowConfig(MxRowConfig& row);
    static NURVO_RESULT ValidateRowConfigRaw(const MxRowConfig& row, const MxVidStdPropsSdi& props);
    static NURVO_RESULT ValidateRowConfigVideo(const MxRowConfig& row, const MxVidStdPropsSdi& props);
    static NURVO_RESULT ValidateRowConfigAudio(const MxRowConfig& row, const MxVidStdPropsSdi& props);
    static NURVO_RESULT ValidateRowConfigAux(const MxRowConfig& row, const MxVidStdPropsSdi& props);

    // Starts the channels (with the payload identifiers, computed when the
    // caller gives none per channel) and the threads.
    NURVO_RESULT Start(int64_t startFrame, std::vector<std::pair<unsigned, unsigned>>& vpids, bool startFlag);
    NURVO_RESULT Stop();
    NURVO_RESULT Reset();
    // A whole black frame (timing words, blanking, black picture) into that
    // device buffer of every channel.
    NURVO_RESULT InitBlackFrame(int buffer);

    // Appends the output DMA actions of the row for this stage; the whole
    // frame (kinds 1 and 2) takes the lines the row leaves from the input
    // actions, or black.
    virtual void BuildDmaActions(MxFrameImpl* frame, MxRowConfig* row, std::vector<MxActionDma*>& actions,
                                 bool kindOneOrTwo, std::vector<MxActionDma*> inputActions);
    bool SupportsDmaActions(const std::vector<MxActionDma*>&) const { return false; }

    // Parts of the plan.
    void BuildRawDmaActions(MxFrameImpl* frame, MxRowConfig& row, std::vector<MxActionDma*>& actions,
                            bool wholeFrame);
    void BuildVidDmaActions(MxFrameImpl* frame, MxRowConfig& row, std::vector<MxActionDma*>& actions,
                            bool wholeFrame, const std::vector<MxActionDma*>& inputActions);
    void BuildAuxDmaActions(MxFrameImpl* frame, MxRowConfig& row, std::vector<MxActionDma*>& actions);
    void BuildAncDmaActions(MxFrameImpl* frame, int link, std::vector<MxActionDma*>& actions);
    void Build4kDmaActions(MxFrameImpl* frame, MxRowConfig& row, std::vector<MxActionDma*>& actions,
                           bool wholeFrame, const std::vector<MxActionDma*>& inputActions);
    // One action each (field lines first .. last, 1-based in the field's
    // active video); null from the input when no input action of the link
    // and field captured an overlapping range.
    MxActionDma* CreateVidDmaActionFromInput(const MxVidStdPropsSdi& props,
                                             const std::vector<MxActionDma*>& inputActions, int field, int link,
                                             int first, int last);
    MxActionDma* CreateRawDmaAction(const MxFramePropsSdi& props, bool withLink, int link, int stride,
                                    int dataFormat, int start, int count);
    MxActionDma* CreateBlackVidDmaAction(const MxVidStdPropsSdi& props, int field, int link, int first, int last);
    MxActionDma* Create4kVidDmaAction(int link, const MxVidStdPropsSdi& props, int start, int count,
                                      int dataFormat, int mode);

    // Per frame: the frame's DMA work of this stage into device buffer b.
    void StartDma(int buffer, MxFrameImpl* frame);
    void CancelDma() {}
    // The hardware plays that buffer from the next frame boundary.
    void SetNextOutputFrame(int buffer);
    void ArmDma(int64_t threads) { m_PendingDma.store(threads); }
    // Called by each DMA thread; the last posts "output DMA done" with the
    // value it was given.
    int64_t DmaDone(uint64_t dmaMicroseconds) override;

    void SetIsClockSource(bool isClockSource) { m_IsClockSource = isClockSource; }
    bool IsClockSource() const { return m_IsClockSource; }
    int GetClockPrio() const;
    // The reference-clock counter of the output's card.
    virtual NURVO_RESULT GetRefClkCnt(uint64_t& count);
    IKyHal* RefClkHal() const { return MxRefClkHal(Channel0()); }
    int64_t GetRefClkFreq(int64_t& frequency);

private:
    HdChannel* Channel0() const { return m_HdChannels.empty() ? nullptr : m_HdChannels[0]; }
    // From the input or black.
    void AddFromInputOrBlack(const MxVidStdPropsSdi& props, const std::vector<MxActionDma*>& inputActions,
                             int field, int link, int first, int last, std::vector<MxActionDma*>& actions);
    NURVO_RESULT InitBlackFrame(HdChannel* channel, int buffer);

    int m_Position = 0;
    std::vector<HdChannel*> m_HdChannels;       // owned
    MxPortImpl m_Ports;
    bool m_IsClockSource = false;
    MxThreadOutpInt* m_IntThread = nullptr;
    std::atomic<int64_t> m_PendingDma{0};
    std::vector<MxThreadDma*> m_DmaThreads;
    std::vector<MxProfile> m_DmaProfiles;
    KyMxThreadScheduling m_Scheduling;
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXSTAGES_H
