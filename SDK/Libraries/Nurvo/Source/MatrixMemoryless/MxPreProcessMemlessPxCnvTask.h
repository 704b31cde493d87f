// The conversion tasks of the memoryless input line processor: a batch of
// coded lines of one kind turned into frame data on a worker thread. HANC
// and VANC lines go to the frame's ancillary buffers and are parsed line by
// line, raw lines are packed into the raw SDI buffer, video lines are
// converted into the user's video buffers.
#ifndef NURVO_MATRIXMEMORYLESS_MXPREPROCESSMEMLESSPXCNVTASK_H
#define NURVO_MATRIXMEMORYLESS_MXPREPROCESSMEMLESSPXCNVTASK_H

#include "MatrixData/MxAncParser.h"
#include "MatrixMemoryless/MxCodedLineTraits.h"
#include "MatrixMemoryless/MxFrame.h"
#include "MatrixMemoryless/MxPreProcessMemless.h"
#include "PixelConversion/PxCnvScript.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class MxPreProcessMemless::PxCnvTask : public PixelConversions::PxCnvScriptTask
{
public:
    enum Type : int32_t
    {
        TYPE_ANY = -1,
        TYPE_HANC = 0,
        TYPE_RAW = 1,
        TYPE_VANC = 2,
        TYPE_VIDEO = 3,
    };
    using RunReport = PixelConversions::PxCnvScript::RunReport;
    using WaitFn = std::function<void(int64_t)>;

    // One script run.
    struct InOutOperation
    {
        std::vector<const MxCodedLineTraits*> m_Items;
        int m_PadIn = 0;        // input lines repeated to fill the run
        int m_PadOut = 0;       // output lines sent to the scratch lines
        int m_LineSize = 0;     // symbols of the lines it holds
        PixelConversions::PxCnvInOut m_InOut;
    };

    // Takes the script (null for a task without one).
    PxCnvTask(Type kind, PixelConversions::PxCnvScript* script, WaitFn wait);

    void Clear() override;
    std::pair<RunReport, PxCnvScriptTask*> Run() override;
    virtual void SetFrame(MxFrame* frame);
    // Sizes the operations for at most maxLines lines.
    virtual NURVO_RESULT Init(const MxVidStdPropsSdi& props, const MxRowConfig& config, int maxLines,
                              bool squareDiv);
    virtual void Init_Specific() {}
    virtual void Run_Prep(InOutOperation&) {}
    virtual void Run_Post(InOutOperation&) {}
    virtual RunReport Run_Script(InOutOperation& op);
    // One line per operation; true when the task is full.
    virtual bool EnqueueLine(const MxCodedLineTraits& traits, uint8_t* data, int symbols);

    // The coded and output lines the task holds, as a run would report them.
    RunReport Held() const;
    bool IsFull() const { return m_NumOps >= m_Ops.size(); }
    bool IsEmpty() const { return m_NumOps == 0; }

    Type m_Kind;
    int64_t m_SeqNum = -1;
    MxFrame* m_pFrame = nullptr;
    std::vector<InOutOperation> m_Ops;
    size_t m_NumOps = 0;
    // An operation holds lines or a run's state: Clear has work to do.
    bool m_Dirty = false;
    bool m_SquareDiv = false;
    std::vector<std::vector<uint8_t>> m_ScratchLines;   // one per output plane
    WaitFn m_WaitFn;
};

// HANC and VANC lines of one logical link: into the link's ancillary buffer
// at the line's row, then parsed.
class MxPreProcessMemless::PxCnvTaskAnc : public MxPreProcessMemless::PxCnvTask
{
public:
    PxCnvTaskAnc(Type kind, PixelConversions::PxCnvScript* script, WaitFn wait, int link, MxAncParser* parser,
                 MxAncParser::MxParseContext* ctx)
        : PxCnvTask(kind, script, std::move(wait)), m_LinkIdx(link), m_pParser(parser), m_pCtx(ctx)
    {
    }

    void Run_Prep(InOutOperation& op) override;
    void Run_Post(InOutOperation& op) override;

    int m_LinkIdx;
    MxAncParser* m_pParser;
    MxAncParser::MxParseContext* m_pCtx;

private:
    // The row of the line in the ancillary buffer.
    int Row(const MxCodedLineTraits& traits) const
    {
        return m_Kind == TYPE_HANC ? traits.m_SdiLineIdx : traits.m_VancIdx;
    }
    bool m_Parse = false;   // the operation's output went to the buffer
};

class MxPreProcessMemless::PxCnvTaskHanc : public MxPreProcessMemless::PxCnvTaskAnc
{
public:
    PxCnvTaskHanc(PixelConversions::PxCnvScript* script, WaitFn wait, int link, MxAncParser* parser,
                  MxAncParser::MxParseContext* ctx)
        : PxCnvTaskAnc(TYPE_HANC, script, std::move(wait), link, parser, ctx)
    {
    }
};

class MxPreProcessMemless::PxCnvTaskVanc : public MxPreProcessMemless::PxCnvTaskAnc
{
public:
    PxCnvTaskVanc(PixelConversions::PxCnvScript* script, WaitFn wait, int link, MxAncParser* parser,
                  MxAncParser::MxParseContext* ctx)
        : PxCnvTaskAnc(TYPE_VANC, script, std::move(wait), link, parser, ctx)
    {
    }
};

// Whole SDI lines packed into the frame's raw SDI buffer; only the lines of
// the buffer's range are written.
class MxPreProcessMemless::PxCnvTaskRaw : public MxPreProcessMemless::PxCnvTask
{
public:
    using ConcatFn = void (*)(int, const PixelConversions::PxPlaneLines*, const PixelConversions::PxPlaneLines&);

    PxCnvTaskRaw() : PxCnvTask(TYPE_RAW, nullptr, WaitFn()) {}

    NURVO_RESULT Init(const MxVidStdPropsSdi& props, const MxRowConfig& config, int maxLines,
                      bool squareDiv) override;
    std::pair<RunReport, PxCnvScriptTask*> Run() override;
    bool EnqueueLineRaw(const MxCodedLineTraits& traits, uint8_t* hanc, int hancSymbols, uint8_t* active,
                        int activeSymbols);

    ConcatFn m_Concat = nullptr;
    int m_BitsPerSymbol = 10;
};

// Video lines converted into the frame's video field buffers.
class MxPreProcessMemless::PxCnvTaskVideo : public MxPreProcessMemless::PxCnvTask
{
public:
    explicit PxCnvTaskVideo(PixelConversions::PxCnvScript* script) : PxCnvTask(TYPE_VIDEO, script, WaitFn()) {}

    void Init_Specific() override;
    void Run_Prep(InOutOperation& op) override;
    // WSS, line-21 data and raw VBI lines of the operation's lines.
    void Run_Post(InOutOperation& op) override;
    bool EnqueueLine(const MxCodedLineTraits& traits, uint8_t* data, int symbols) override;

    void DoWss(const MxCodedLineTraits& traits, const uint8_t* line, int symbols);
    void DoLine21(const MxCodedLineTraits& traits, const uint8_t* line, int symbols);
    void DoRawVbi(const MxCodedLineTraits& traits, const uint8_t* line, int symbols);

    std::vector<KyMxVideoLine> m_OutLines;
};

// The user's video lines point into the DMA ring: nothing is converted.
class MxPreProcessMemless::PxCnvTaskVideo_ZeroCopy : public MxPreProcessMemless::PxCnvTaskVideo
{
public:
    using PxCnvTaskVideo::PxCnvTaskVideo;

    void Init_Specific() override;
    void Run_Prep(InOutOperation& op) override;
    RunReport Run_Script(InOutOperation& op) override;
    void Run_Post(InOutOperation& op) override;
    bool EnqueueLine(const MxCodedLineTraits& traits, uint8_t* data, int symbols) override;
};

#endif // NURVO_MATRIXMEMORYLESS_MXPREPROCESSMEMLESSPXCNVTASK_H
