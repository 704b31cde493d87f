// Conversion scripts: a fixed sequence of kernel calls with the line
// buffers of their intermediate formats, built once and run for every
// group of lines.
#ifndef NURVO_PIXELCONVERSION_PXCNVSCRIPT_H
#define NURVO_PIXELCONVERSION_PXCNVSCRIPT_H

#include "PixelConversion/PxCnvMetadata.h"

#include <memory>
#include <utility>
#include <vector>

namespace PixelConversions {

// One chosen step: an entry and the instruction set of its kernel.
struct PxCnvFuncEx
{
    InstrSet m_InstrSet = UNDEFINED;
    const PxCnvMetadata* m_Metadata = nullptr;
};

// What the generator first works out for each node of the chain.
struct GraphNodeProps
{
    int m_Index = 0;
    PxCnvFuncEx m_NextStep;
    PxCnvFuncEx m_PrevStep;
    int m_LinesPerRun = 1;
    int m_LinesPerBatch = 1;
    KyMxFramePieceProps m_Props;
};

// A node of the conversion chain: one format at one width, with the kernel
// calls that read it during one run of the script.
class GraphNode : public GraphNodeProps
{
public:
    typedef GraphNodeProps NodeProps;

    // One kernel call of one run.
    struct Conversion
    {
        InstrSet m_InstrSet = UNDEFINED;
        const PxCnvMetadata* m_Metadata = nullptr;
        GraphNode* m_Src = nullptr;
        int m_SrcLine = 0;
        GraphNode* m_Dst = nullptr;
        int m_DstLine = 0;
        int m_Level = 0;
    };

    enum Type : int32_t
    {
        FIRST = 0,
        INTERMEDIATE = 1,
        LAST = 2,
    };

    Type m_Type = FIRST;
    std::vector<Conversion> m_Conversions;
    int m_Avail = 0;
    // The next conversion to make while the execution list is built.
    size_t m_Next = 0;
};

class PxCnvScript
{
public:
    // The most lines per plane of a run's input, output or node buffer.
    static const int kMaxLines = 8;

    struct ScriptProperties
    {
        KyMxFramePieceProps m_InPiece;
        KyMxFramePieceProps m_OutPiece;
        int m_NumLinesIn = 0;
        std::vector<int> m_InPlaneRatios;
        int m_NumLinesOut = 0;
        std::vector<int> m_OutPlaneRatios;
        int m_NumPhases = 1;
    };

    struct RunReport
    {
        int32_t m_NumLinesIn;
        int32_t m_NumLinesOut;
    };

    class NodeBuffer
    {
    public:
        NodeBuffer();
        virtual ~NodeBuffer();
        NodeBuffer(const NodeBuffer&) = delete;
        NodeBuffer& operator=(const NodeBuffer&) = delete;
        NURVO_RESULT Alloc(int numLines, const KyMxFramePieceProps& piece);
        void Free();

        int m_NumPlanes;
        PxPlaneLines m_Planes[3];
        void* m_Mem[3];
    };

    struct Step
    {
        PxCnvKernel m_Kernel = nullptr;
        PxCnvInOut m_InOut;
        int m_SrcLine = 0;
        int m_DstLine = 0;
        int m_Level = 0;
    };

    PxCnvScript();
    PxCnvScript(const PxCnvScript&) = delete;
    PxCnvScript& operator=(const PxCnvScript&) = delete;

    virtual ScriptProperties GetProperties() const;
    // Binds the caller's lines and runs every step once; 0 and 0 (and no
    // kernel called) when the planes or lines do not fit the script.
    virtual RunReport Run(const PxCnvInOut& io);
    // The same over only the first symbols of the line, at least n of the
    // output's (rounded up to a multiple of 8): for a script of one step,
    // one line each way and no phase carried between runs; any other script
    // runs whole.
    virtual RunReport RunFirst(const PxCnvInOut& io, int n);
    // Runs every step once with the lines bound last.
    virtual void Run();
    virtual void Cleanup();
    virtual NURVO_RESULT Init(const std::vector<GraphNode::Conversion>& list,
                              const KyMxFramePieceProps& inPiece, const KyMxFramePieceProps& outPiece);
    virtual ~PxCnvScript();

    void ResetPhasePerLevel();
    void SetPhasePerLevel_Consumed(int phase);
    void SetPhasePerLevel_Produced(int phase);

    KyMxFramePieceProps m_InPiece;
    KyMxFramePieceProps m_OutPiece;
    int m_NumPhases;
    int m_NumLinesIn;
    int m_InPlaneRatios[3];
    int m_NumLinesOut;
    int m_OutPlaneRatios[3];
    int m_NumSteps;
    std::unique_ptr<Step[]> m_Steps;
    int m_NumNodeBuffers;
    std::unique_ptr<NodeBuffer[]> m_NodeBuffers;
    int m_NumInPlanes;
    uint8_t** m_InSlots[3][kMaxLines];
    int m_NumOutPlanes;
    uint8_t** m_OutSlots[3][kMaxLines];
    std::vector<int> m_PhasePerLevel;

private:
    void ClearSlots();
};

// Base of the engine's line tasks: an owned script and its properties.
class PxCnvScriptTask
{
public:
    explicit PxCnvScriptTask(PxCnvScript* script);
    virtual ~PxCnvScriptTask() {}
    virtual void Clear() = 0;
    virtual std::pair<PxCnvScript::RunReport, PxCnvScriptTask*> Run() = 0;

    std::unique_ptr<PxCnvScript> m_Script;
    PxCnvScript::ScriptProperties m_Props;
};

} // namespace PixelConversions

#endif
