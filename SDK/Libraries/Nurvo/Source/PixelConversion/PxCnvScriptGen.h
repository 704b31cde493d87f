// The conversion-script generator: from a request (input and output frame
// piece, at most one extra primitive on each side) to a ready script.
#ifndef NURVO_PIXELCONVERSION_PXCNVSCRIPTGEN_H
#define NURVO_PIXELCONVERSION_PXCNVSCRIPTGEN_H

#include "PixelConversion/PxCnvScript.h"

#include "Util/CpuInfo.h"

#include <memory>
#include <vector>

namespace PixelConversions {

class PxCnvScriptGen
{
public:
    struct ScriptParamaters
    {
        KyMxFramePieceProps m_InPiece;
        KyMxFramePieceProps m_OutPiece;
        uint64_t m_InPrim = 0;
        uint64_t m_OutPrim = 0;
    };

    // Reads the processor's features (under the test cap) once.
    PxCnvScriptGen();
    virtual ~PxCnvScriptGen() {}

    NURVO_RESULT Generate(const ScriptParamaters& params, PxCnvScript& script);
    NURVO_RESULT Generate(const KyMxFramePieceProps& in, const KyMxFramePieceProps& out, PxCnvScript& script);

    // The steps of the last Generate, for inspection.
    const std::vector<PxCnvFuncEx>& Chain() const { return m_Chain; }

    // Internal operations, in the order Generate uses them.
    std::vector<uint64_t> ComputePrimitives() const;
    static uint64_t ToPrimitive_SymbolWidth(KyMxPixelFormat in, KyMxPixelFormat out);
    static uint64_t ToPrimitive_Format(KyMxPixelFormat in, KyMxPixelFormat out);
    static uint64_t ToPrimitive_Scaling(const KyMxFramePieceProps& in, const KyMxFramePieceProps& out);
    static uint64_t ToPrimitive_Smpte425();
    static std::vector<uint64_t> ToSubsets(const std::vector<uint64_t>& prims);
    std::vector<PxCnvFuncEx> ComputeOptimized(const std::vector<uint64_t>& prims) const;
    std::vector<PxCnvFuncEx> ComputeOptimized(std::vector<uint64_t> prims, const std::vector<InstrSet>& sets) const;
    std::vector<GraphNode::NodeProps> ComputeGraphNodeProps(const std::vector<PxCnvFuncEx>& chain) const;
    void ComputeGraph(const std::vector<GraphNode::NodeProps>& props);
    std::vector<GraphNode::Conversion> BuildExecutionList();

    uint64_t m_InPrim;
    KyMxFramePieceProps m_InPiece;
    KyMxFramePieceProps m_OutPiece;
    uint64_t m_OutPrim;
    CpuInfo m_CpuInfo;

private:
    void Visit(GraphNode& node, std::vector<GraphNode::Conversion>& list);

    std::vector<std::unique_ptr<GraphNode>> m_Graph;
    std::vector<PxCnvFuncEx> m_Chain;
};

} // namespace PixelConversions

#endif
