// The stages of the classic engine as its frames see them: the input stage
// (DMA and decode threads), the output encode stage and the output DMA
// stages. Their threads are not here: this form gives the frames the number
// of workers that sizes their action lists, the ancillary parse and build
// contexts of the first worker (one per logical link), and the DMA and
// decode plan builders, which build nothing yet.
#ifndef NURVO_MATRIXCLASSIC_MXSTAGES_H
#define NURVO_MATRIXCLASSIC_MXSTAGES_H

#include "MatrixClassic/MxAction.h"
#include "MatrixClassic/MxProcMsg.h"
#include "MatrixData/MxAncBuilder.h"
#include "MatrixData/MxAncParser.h"

#include <atomic>
#include <vector>

class MxRowConfig;

namespace Zod1_0 {

class MxActionDma;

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

class MxPreProcess : public MxDmaProcess, public MxStageDone
{
public:
    explicit MxPreProcess(int numDecodeThreads = 1) : m_NumDecodeThreads(numDecodeThreads) {}
    virtual ~MxPreProcess() = default;

    // Before the DMA or decode threads are woken: how many will answer.
    void ArmDma(int64_t threads) { m_PendingDma.store(threads); }
    void ArmDecode(int64_t threads) { m_PendingDecode.store(threads); }
    // Called by each DMA thread; the last posts "input DMA done".
    int64_t DmaDone(uint64_t value) override;
    // Called by each decode thread; the last posts "decode done".
    virtual int64_t DecodeDone();

    int NumDecodeThreads() const { return m_NumDecodeThreads; }
    // Parse context of a logical link of the first decode thread.
    MxAncParser::MxParseContext& ParseContext(int link) { return m_ParseContexts[link & 3]; }

    // Appends the input DMA actions of the enabled rows of the frame.
    virtual void BuildDmaActions(MxFrameImpl* frame, std::vector<MxRowConfig*>& rows,
                                 std::vector<MxActionDma*>& actions, bool kindOne);
    // Appends the frame's decode work to its decode lists.
    virtual void BuildDecodeActions(MxFrameImpl* frame, MxRowConfig* row, std::vector<MxActionList>& lists);

private:
    std::atomic<int64_t> m_PendingDma{0};
    std::atomic<int64_t> m_PendingDecode{0};
    int m_NumDecodeThreads;
    MxAncParser::MxParseContext m_ParseContexts[4];
};

class MxPostProcess : public MxStageDone
{
public:
    explicit MxPostProcess(int numEncodeThreads = 1) : m_NumEncodeThreads(numEncodeThreads) {}
    virtual ~MxPostProcess() = default;

    void ArmEncode(int64_t threads) { m_PendingEncode.store(threads); }
    // Called by each encode thread; the last posts "encode done".
    virtual int64_t EncodeDone();

    int NumEncodeThreads() const { return m_NumEncodeThreads; }
    // Build context of a logical link of the first encode thread.
    MxAncBuilder::MxBuildContext& BuildContext(int link) { return m_BuildContexts[link & 3]; }

private:
    std::atomic<int64_t> m_PendingEncode{0};
    int m_NumEncodeThreads;
    MxAncBuilder::MxBuildContext m_BuildContexts[4];
};

class MxOutpDma : public MxDmaProcess, public MxStageDone
{
public:
    virtual ~MxOutpDma() = default;

    void ArmDma(int64_t threads) { m_PendingDma.store(threads); }
    // Called by each DMA thread with its microseconds of DMA; the last posts
    // "output DMA done" with them.
    int64_t DmaDone(uint64_t dmaMicroseconds) override;

    // Appends the output DMA actions of the row for this stage.
    virtual void BuildDmaActions(MxFrameImpl* frame, MxRowConfig* row, std::vector<MxActionDma*>& actions,
                                 bool kindOneOrTwo, std::vector<MxActionDma*> inputActions);

private:
    std::atomic<int64_t> m_PendingDma{0};
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXSTAGES_H
