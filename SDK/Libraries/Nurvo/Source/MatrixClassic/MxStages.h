// The stages of the classic engine as its frames see them: the input stage
// (DMA and decode threads), the output encode stage and the output DMA
// stages. Their threads are not here: this form gives the frames the number
// of workers that sizes their action lists, the ancillary parse and build
// contexts of the first worker (one per logical link), and the DMA and
// decode plan builders, which build nothing yet.
#ifndef NURVO_MATRIXCLASSIC_MXSTAGES_H
#define NURVO_MATRIXCLASSIC_MXSTAGES_H

#include "MatrixClassic/MxAction.h"
#include "MatrixData/MxAncBuilder.h"
#include "MatrixData/MxAncParser.h"

#include <vector>

class MxRowConfig;

namespace Zod1_0 {

class MxActionDma;

class MxPreProcess
{
public:
    explicit MxPreProcess(int numDecodeThreads = 1) : m_NumDecodeThreads(numDecodeThreads) {}
    virtual ~MxPreProcess() = default;

    int NumDecodeThreads() const { return m_NumDecodeThreads; }
    // Parse context of a logical link of the first decode thread.
    MxAncParser::MxParseContext& ParseContext(int link) { return m_ParseContexts[link & 3]; }

    // Appends the input DMA actions of the enabled rows of the frame.
    virtual void BuildDmaActions(MxFrameImpl* frame, std::vector<MxRowConfig*>& rows,
                                 std::vector<MxActionDma*>& actions, bool kindOne);
    // Appends the frame's decode work to its decode lists.
    virtual void BuildDecodeActions(MxFrameImpl* frame, MxRowConfig* row, std::vector<MxActionList>& lists);

private:
    int m_NumDecodeThreads;
    MxAncParser::MxParseContext m_ParseContexts[4];
};

class MxPostProcess
{
public:
    explicit MxPostProcess(int numEncodeThreads = 1) : m_NumEncodeThreads(numEncodeThreads) {}
    virtual ~MxPostProcess() = default;

    int NumEncodeThreads() const { return m_NumEncodeThreads; }
    // Build context of a logical link of the first encode thread.
    MxAncBuilder::MxBuildContext& BuildContext(int link) { return m_BuildContexts[link & 3]; }

private:
    int m_NumEncodeThreads;
    MxAncBuilder::MxBuildContext m_BuildContexts[4];
};

class MxOutpDma
{
public:
    virtual ~MxOutpDma() = default;

    // Appends the output DMA actions of the row for this stage.
    virtual void BuildDmaActions(MxFrameImpl* frame, MxRowConfig* row, std::vector<MxActionDma*>& actions,
                                 bool kindOneOrTwo, std::vector<MxActionDma*> inputActions);
};

} // namespace Zod1_0

#endif // NURVO_MATRIXCLASSIC_MXSTAGES_H
