// The conversion tasks of the memoryless output line processor: a batch of
// coded lines of one kind written into their places in the transmit ring on
// a worker thread. HANC and VANC lines are built by the link's ancillary
// builder and packed to 10 bits, with blanking where the builder left room;
// raw lines are split from the user's raw SDI data; video lines are
// converted from the user's video buffers, then raw VBI lines, WSS and
// line-21 data are written over them.
#ifndef NURVO_MATRIXMEMORYLESS_MXPOSTPROCESSMEMLESSPXCNVTASK_H
#define NURVO_MATRIXMEMORYLESS_MXPOSTPROCESSMEMLESSPXCNVTASK_H

#include "MatrixData/MxAncBuilder.h"
#include "MatrixMemoryless/MxCodedLineTraits.h"
#include "MatrixMemoryless/MxFrame.h"
#include "MatrixMemoryless/MxPostProcessMemless.h"
#include "PixelConversion/PxCnvScript.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class MxPostProcessMemless::PxCnvTask : public PixelConversions::PxCnvScriptTask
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
        int m_PadIn = 0;        // input lines repeated to complete the run
        int m_PadOut = 0;       // output lines sent to the scratch lines
        int m_LineSize = 0;     // symbols of the coded section written
        PixelConversions::PxCnvInOut m_InOut;
    };

    // Takes the script (null for a task without one).
    PxCnvTask(Type kind, PixelConversions::PxCnvScript* script, WaitFn wait);

    void Clear() override;
    std::pair<RunReport, PxCnvScriptTask*> Run() override;
    virtual void SetFrame(const MxFrame* frame);
    // Sizes the operations for at most maxLines coded lines.
    virtual NURVO_RESULT Init(const MxVidStdPropsSdi& props, const MxRowConfig& config, int maxLines,
                              bool pairing);
    virtual void Init_Specific(const MxVidStdPropsSdi&, const MxRowConfig&) {}
    virtual void Run_Prep(InOutOperation&) {}
    virtual void Run_Post(InOutOperation&) {}
    virtual RunReport Run_Script(InOutOperation& op);
    // The script over the line's first `symbols` symbols only, where the
    // rest is written afterwards.
    RunReport Run_ScriptFirst(InOutOperation& op, int symbols);
    // One line per operation; true when the task is full.
    virtual bool EnqueueLine(const MxCodedLineTraits& traits, uint8_t* data, int symbols);

    // The lines the task holds, as a run would report them.
    RunReport Held() const;
    bool IsFull() const { return m_NumOps >= m_Ops.size(); }
    bool IsEmpty() const { return m_NumOps == 0; }

    Type m_Kind;
    int64_t m_SeqNum = -1;
    const MxFrame* m_pFrame = nullptr;
    std::vector<InOutOperation> m_Ops;
    size_t m_NumOps = 0;
    bool m_SquareDiv = false;
    std::vector<std::vector<uint8_t>> m_ScratchLines;   // one per output plane
    WaitFn m_WaitFn;
};

// HANC and VANC lines of one logical link, built into the link's ancillary
// buffer and packed into the ring.
class MxPostProcessMemless::PxCnvTaskAnc : public MxPostProcessMemless::PxCnvTask
{
public:
    PxCnvTaskAnc(Type kind, PixelConversions::PxCnvScript* script, WaitFn wait, int link, MxAncBuilder* builder,
                 MxAncBuilder::MxBuildContext* ctx)
        : PxCnvTask(kind, script, std::move(wait)), m_LinkIdx(link), m_pBuilder(builder), m_pCtx(ctx)
    {
    }

    void Run_Prep(InOutOperation& op) override;

    int m_LinkIdx;
    MxAncBuilder* m_pBuilder;
    MxAncBuilder::MxBuildContext* m_pCtx;
    bool m_NeedsBlank = false;
    int m_NumBuilt = 0;         // symbols the builder built for the operation

protected:
    // Builds the operation's line into the buffer's first line, or into
    // `own` (as many 16-bit words as the section has symbols) when set.
    void Build(InOutOperation& op, uint16_t* own = nullptr);
    // Blanking from symbol `from` to the end of the line.
    void BlankFrom(InOutOperation& op, int from) const;
};

class MxPostProcessMemless::PxCnvTaskHanc : public MxPostProcessMemless::PxCnvTaskAnc
{
public:
    PxCnvTaskHanc(PixelConversions::PxCnvScript* script, WaitFn wait, int link, MxAncBuilder* builder,
                  MxAncBuilder::MxBuildContext* ctx)
        : PxCnvTaskAnc(TYPE_HANC, script, std::move(wait), link, builder, ctx)
    {
    }

    // The start-of-active-video reference goes to the end of the section.
    RunReport Run_Script(InOutOperation& op) override;
    // Run in two parts, so that another worker can pack while the link's
    // next task builds. The part that runs in turn with the link's other
    // tasks: waits for the predecessor and builds every line into the
    // task's own buffers.
    void RunBuild();
    // Packs the built lines into the ring, blanking what was not built; any
    // worker, after RunBuild.
    RunReport RunConvert();

private:
    std::vector<std::vector<uint16_t>> m_Built;  // per operation
    std::vector<int> m_NumBuiltOf;
    std::vector<char> m_NeedsBlankOf;
};

class MxPostProcessMemless::PxCnvTaskVanc : public MxPostProcessMemless::PxCnvTaskAnc
{
public:
    PxCnvTaskVanc(PixelConversions::PxCnvScript* script, WaitFn wait, int link, MxAncBuilder* builder,
                  MxAncBuilder::MxBuildContext* ctx)
        : PxCnvTaskAnc(TYPE_VANC, script, std::move(wait), link, builder, ctx)
    {
    }

    // A valid raw VBI line of the frame is converted in place of a build.
    void Run_Prep(InOutOperation& op) override;
    RunReport Run_Script(InOutOperation& op) override;

private:
    bool m_RawVbi = false;
};

// Whole SDI lines split from the frame's raw SDI buffer; lines outside its
// range go out black.
class MxPostProcessMemless::PxCnvTaskRaw : public MxPostProcessMemless::PxCnvTask
{
public:
    using SplitFn = void (*)(int, const PixelConversions::PxPlaneLines&, const PixelConversions::PxPlaneLines*);

    PxCnvTaskRaw() : PxCnvTask(TYPE_RAW, nullptr, WaitFn()) {}

    NURVO_RESULT Init(const MxVidStdPropsSdi& props, const MxRowConfig& config, int maxLines,
                      bool pairing) override;
    std::pair<RunReport, PxCnvScriptTask*> Run() override;
    bool EnqueueLineRaw(const MxCodedLineTraits& traits, uint8_t* hanc, int hancSymbols, uint8_t* active,
                        int activeSymbols);

    SplitFn m_Split = nullptr;
    int m_BitsPerSymbol = 10;
    bool m_IsSd = false;

private:
    // A black frame of the standard, 10-bit packed, line by line.
    KyMxRawDataSdi m_Black;
    std::vector<uint8_t> m_BlackMem;
};

// Video lines converted from the frame's video buffers.
class MxPostProcessMemless::PxCnvTaskVideo : public MxPostProcessMemless::PxCnvTask
{
public:
    explicit PxCnvTaskVideo(PixelConversions::PxCnvScript* script) : PxCnvTask(TYPE_VIDEO, script, WaitFn()) {}

    void Init_Specific(const MxVidStdPropsSdi& props, const MxRowConfig& config) override;
    void Run_Prep(InOutOperation& op) override;
    RunReport Run_Script(InOutOperation& op) override;
    // Raw VBI lines, WSS and line-21 data over the converted lines.
    void Run_Post(InOutOperation& op) override;
    bool EnqueueLine(const MxCodedLineTraits& traits, uint8_t* data, int symbols) override;

    bool DoRawVbi(const MxCodedLineTraits& traits, uint8_t* line, int symbols);
    void DoWss(const MxCodedLineTraits& traits, uint8_t* line, int symbols);
    void DoLine21(const MxCodedLineTraits& traits, uint8_t* line, int symbols);

    std::vector<KyMxVideoLine> m_VideoLines;
    // No user line of the operation could be fetched: its lines go out black.
    bool m_Black = false;
};

// Rows whose callbacks write the video straight into the ring: a frame that
// was mapped keeps its lines as they are; any other is converted.
class MxPostProcessMemless::PxCnvTaskVideo_ZeroCopy : public MxPostProcessMemless::PxCnvTaskVideo
{
public:
    using PxCnvTaskVideo::PxCnvTaskVideo;

    RunReport Run_Script(InOutOperation& op) override;
    bool EnqueueLine(const MxCodedLineTraits& traits, uint8_t* data, int symbols) override;

private:
    bool Mapped() const;
};

#endif // NURVO_MATRIXMEMORYLESS_MXPOSTPROCESSMEMLESSPXCNVTASK_H
