// Conversion scripts and their runs.
#include "PixelConversion/PxCnvScript.h"

#include "Util/Utility.h"

#include <cstring>

namespace PixelConversions {

namespace {

// Frame lines per plane line: 2 for the chroma plane of the 4:2:0 formats.
int LineRatio(const KyMxPlaneProps& plane)
{
    // Callers divide by the result, so it must not be 0: missing or negative ratios give 1, and so
    // does a fraction below one such as 1/2, which integer division turns into 0.
    if (plane.m_VerRatio.m_Den <= 0 || plane.m_VerRatio.m_Num <= 0)
        return 1;
    const int r = plane.m_VerRatio.m_Num / plane.m_VerRatio.m_Den;
    return r < 1 ? 1 : r;
}

// The lines first .. first + count - 1 of a node's batch as a step's planes
// (a 4:2:0 chroma line serving two frame lines).
NURVO_RESULT MapNodeLines(const PxCnvScript::NodeBuffer& b, const GraphNode& node, int first, int count,
                          int64_t& numPlanes, PxPlaneLines* planes)
{
    // A buffer without planes has not been allocated, which means no earlier step writes this
    // node. Steps must therefore be listed with the writer before the reader.
    if (b.m_NumPlanes == 0 || count > PxCnvScript::kMaxLines)
        return NURVO_E_NOT_SUPPORTED;
    numPlanes = b.m_NumPlanes;
    for (int k = 0; k < b.m_NumPlanes; ++k)
    {
        const int ratio = LineRatio(node.m_Props.m_Planes[static_cast<size_t>(k)]);
        PxPlaneLines& p = planes[k];
        for (int l = first; l < first + count; ++l)
        {
            if (l / ratio >= b.m_Planes[k].m_NumLines)
                return NURVO_E_NOT_SUPPORTED;
            p.m_Lines[l - first] = b.m_Planes[k].m_Lines[l / ratio];
        }
        p.m_NumLines = count / ratio;
        p.m_NumSymbols = b.m_Planes[k].m_NumSymbols;
    }
    return NURVO_OK;
}

// The planes of the first or last node as a step's planes whose lines the
// caller lends at run time: script lines `lines` on, through the slots.
NURVO_RESULT BindCaller(const GraphNode& node, int64_t& numPlanes, PxPlaneLines* planes, int& scriptPlanes,
                        int* ratios, uint8_t** (&slots)[3][PxCnvScript::kMaxLines], int& lines)
{
    const int count = node.m_Props.NumPlanes() > 3 ? 3 : node.m_Props.NumPlanes();
    const int batch = node.m_LinesPerBatch;
    // The slot table has room for kMaxLines lines, counted over all the steps that use the
    // caller's lines on this side.
    if (lines + batch > PxCnvScript::kMaxLines)
        return NURVO_E_NOT_SUPPORTED;
    scriptPlanes = count;
    numPlanes = count;
    for (int l = 0; l < count; ++l)
    {
        const KyMxPlaneProps& plane = node.m_Props.m_Planes[static_cast<size_t>(l)];
        ratios[l] = LineRatio(plane);
        planes[l].m_NumLines = batch;
        planes[l].m_NumSymbols = plane.m_NumSymbols;
        // Stores the address of the step's line pointer, not a line: Run later writes the caller's
        // pointers through these slots. The step must not move in memory after this.
        for (int j = 0; j < batch; ++j)
            slots[l][lines + j] = &planes[l].m_Lines[j];
    }
    lines += batch;
    return NURVO_OK;
}

} // namespace

//-----------------------------------------------------------------------------
// Node buffers

PxCnvScript::NodeBuffer::NodeBuffer() : m_NumPlanes(0)
{
    std::memset(m_Planes, 0, sizeof(m_Planes));
    for (void*& m : m_Mem)
        m = nullptr;
}

PxCnvScript::NodeBuffer::~NodeBuffer() { Free(); }

// Expects a buffer that holds no memory, since m_Mem is overwritten without being freed; Init
// calls it only while m_NumPlanes is 0.
NURVO_RESULT PxCnvScript::NodeBuffer::Alloc(int numLines, const KyMxFramePieceProps& piece)
{
    const int planes = piece.NumPlanes() > 3 ? 3 : piece.NumPlanes();
    for (int k = 0; k < planes; ++k)
    {
        const KyMxPlaneProps& plane = piece.m_Planes[static_cast<size_t>(k)];
        const int bytes = plane.NumBytesPerLine(16);
        // Converts frame lines to plane lines: 4 lines at a ratio of 2/1 need 2. A single line
        // would give 0, so at least one is allocated.
        int n = plane.m_VerRatio.m_Num > 0 ? numLines * plane.m_VerRatio.m_Den / plane.m_VerRatio.m_Num : numLines;
        if (n < 1)
            n = 1;
        // A plane line pointer set holds at most eight lines.
        if (n > kMaxLines)
            return NURVO_E_NOT_SUPPORTED;
        // One block holds all lines of the plane, spaced by the bytes per line, so a single
        // pointer per plane is enough to free them.
        void* mem = Utility::MallocAligned(16, n * bytes);
        if (mem == nullptr)
            return NURVO_E_OUT_OF_MEM;
        m_Mem[k] = mem;
        // Counted up plane by plane, because a nonzero count is what marks the buffer as allocated
        // for Init and MapNodeLines.
        m_NumPlanes = k + 1;
        PxPlaneLines& lines = m_Planes[k];
        lines.m_NumLines = n;
        lines.m_NumSymbols = plane.m_NumSymbols;
        for (int l = 0; l < n; ++l)
            lines.m_Lines[l] = static_cast<uint8_t*>(mem) + static_cast<size_t>(l) * static_cast<size_t>(bytes);
    }
    return NURVO_OK;
}

void PxCnvScript::NodeBuffer::Free()
{
    // Pointers and counts are cleared along with the memory, so the buffer reads as unallocated
    // and can be filled by Alloc again.
    for (void*& m : m_Mem)
    {
        Utility::FreeAligned(m);
        m = nullptr;
    }
    std::memset(m_Planes, 0, sizeof(m_Planes));
    m_NumPlanes = 0;
}

//-----------------------------------------------------------------------------
// Script

PxCnvScript::PxCnvScript()
    : m_NumPhases(1), m_NumLinesIn(0), m_NumLinesOut(0), m_NumSteps(0), m_NumNodeBuffers(0),
      m_NumInPlanes(0), m_NumOutPlanes(0)
{
    // A ratio of 1 is the neutral value; Run divides by these numbers.
    for (int k = 0; k < 3; ++k)
        m_InPlaneRatios[k] = m_OutPlaneRatios[k] = 1;
    ClearSlots();
}

PxCnvScript::~PxCnvScript() { Cleanup(); }

void PxCnvScript::ClearSlots()
{
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < kMaxLines; ++l)
            m_InSlots[k][l] = m_OutSlots[k][l] = nullptr;
}

void PxCnvScript::Cleanup()
{
    // The slots point into the steps released here, so they are cleared too. With m_NumSteps at 0,
    // Run(io) reports 0 and 0 until the next Init.
    m_Steps.reset();
    m_NodeBuffers.reset();
    m_NumSteps = 0;
    m_NumNodeBuffers = 0;
    m_NumLinesIn = 0;
    m_NumLinesOut = 0;
    ClearSlots();
}

NURVO_RESULT PxCnvScript::Init(const std::vector<GraphNode::Conversion>& list,
                               const KyMxFramePieceProps& inPiece, const KyMxFramePieceProps& outPiece)
{
    Cleanup();
    // A first pass checks the pointers and finds the highest index of any intermediate
    // destination. Indices start at 1, so this is also the number of buffers: destinations 1, 2, 2
    // need two.
    int buffers = 0;
    for (const auto& c : list)
    {
        if (c.m_Metadata == nullptr || c.m_Src == nullptr || c.m_Dst == nullptr)
            return NURVO_E_INTERNAL;
        if (c.m_Dst->m_Type == GraphNode::INTERMEDIATE && c.m_Dst->m_Index > buffers)
            buffers = c.m_Dst->m_Index;
    }
    m_NumNodeBuffers = buffers;
    if (buffers > 0)
        m_NodeBuffers.reset(new NodeBuffer[static_cast<size_t>(buffers)]);
    m_NumSteps = static_cast<int>(list.size());
    // Allocated once at its final size, because the slots keep addresses inside the steps.
    m_Steps.reset(new Step[list.size()]);
    m_NumPhases = 1;
    m_NumLinesIn = 0;
    m_NumLinesOut = 0;

    for (size_t i = 0; i < list.size(); ++i)
    {
        const GraphNode::Conversion& c = list[i];
        const PxCnvMetadata& e = *c.m_Metadata;
        Step& s = m_Steps[i];
        PxCnvInOut& io = s.m_InOut;
        const int nIn = e.m_NumLinesIn;
        const int nOut = e.m_NumLinesOut;
        s.m_Kernel = e.FindPxCnvFunc(c.m_InstrSet);
        s.m_SrcLine = c.m_SrcLine;
        s.m_DstLine = c.m_DstLine;
        s.m_Level = c.m_Level;
        // Levels index m_PhasePerLevel, which gets one more entry than there are node buffers, so
        // a level equal to the buffer count is still valid.
        if (s.m_Kernel == nullptr || c.m_Level < 0 || c.m_Level > m_NumNodeBuffers)
            return NURVO_E_INTERNAL;

        // Input side: node lines, or the caller's lines bound at run time.
        const GraphNode& src = *c.m_Src;
        NURVO_RESULT r = NURVO_OK;
        if (src.m_Type == GraphNode::INTERMEDIATE)
        {
            if (src.m_Index < 1 || src.m_Index > m_NumNodeBuffers)
                return NURVO_E_INTERNAL;
            // Index 1 is element 0 of the array. The call fails if no earlier conversion in the
            // list has filled this buffer.
            r = MapNodeLines(m_NodeBuffers[static_cast<size_t>(src.m_Index - 1)], src, c.m_SrcLine, nIn,
                             io.m_NumInPlanes, io.m_InPlanes);
        }
        else if (nIn > 0)
            r = BindCaller(src, io.m_NumInPlanes, io.m_InPlanes, m_NumInPlanes, m_InPlaneRatios, m_InSlots, m_NumLinesIn);
        if (r != NURVO_OK)
            return r;

        // Output side
        const GraphNode& dst = *c.m_Dst;
        if (dst.m_Type == GraphNode::LAST)
            r = BindCaller(dst, io.m_NumOutPlanes, io.m_OutPlanes, m_NumOutPlanes, m_OutPlaneRatios, m_OutSlots, m_NumLinesOut);
        else
        {
            if (dst.m_Index < 1 || dst.m_Index > m_NumNodeBuffers)
                return NURVO_E_INTERNAL;
            NodeBuffer& b = m_NodeBuffers[static_cast<size_t>(dst.m_Index - 1)];
            if (b.m_NumPlanes == 0)
                r = b.Alloc(dst.m_LinesPerBatch, dst.m_Props);
            if (r == NURVO_OK)
                r = MapNodeLines(b, dst, c.m_DstLine, nOut, io.m_NumOutPlanes, io.m_OutPlanes);
        }
        if (r != NURVO_OK)
            return r;
        // The product over all steps: a step with 4 phases and one with 3 give 12. RunFirst needs
        // it to be 1.
        m_NumPhases *= e.m_NumPhases;
    }
    // Every level starts at phase 0. The size is at least 1, even for a script without node
    // buffers.
    m_PhasePerLevel.assign(static_cast<size_t>(m_NumNodeBuffers + 1), 0);
    m_InPiece = inPiece;
    m_OutPiece = outPiece;
    return NURVO_OK;
}

PxCnvScript::ScriptProperties PxCnvScript::GetProperties() const
{
    ScriptProperties p;
    p.m_InPiece = m_InPiece;
    p.m_OutPiece = m_OutPiece;
    p.m_NumLinesIn = m_NumLinesIn;
    // Copies only the ratios of planes in use, so the vector's length also tells the caller the
    // number of planes.
    p.m_InPlaneRatios.assign(m_InPlaneRatios, m_InPlaneRatios + m_NumInPlanes);
    p.m_NumLinesOut = m_NumLinesOut;
    p.m_OutPlaneRatios.assign(m_OutPlaneRatios, m_OutPlaneRatios + m_NumOutPlanes);
    p.m_NumPhases = m_NumPhases;
    return p;
}

PxCnvScript::RunReport PxCnvScript::Run(const PxCnvInOut& io)
{
    const RunReport none = {0, 0};
    // All checks come before the first slot is written, so a refused call leaves the lines of the
    // previous run bound.
    if (m_NumSteps == 0 || io.m_NumInPlanes != m_NumInPlanes || io.m_NumOutPlanes != m_NumOutPlanes)
        return none;
    // A plane shared by two frame lines (4:2:0 chroma) needs one line for
    // every two script lines, rounded up.
    for (int l = 0; l < m_NumInPlanes; ++l)
        if (io.m_InPlanes[l].m_NumLines < (m_NumLinesIn + m_InPlaneRatios[l] - 1) / m_InPlaneRatios[l])
            return none;
    for (int l = 0; l < m_NumOutPlanes; ++l)
        if (io.m_OutPlanes[l].m_NumLines < (m_NumLinesOut + m_OutPlaneRatios[l] - 1) / m_OutPlaneRatios[l])
            return none;
    for (int l = 0; l < m_NumInPlanes; ++l)
        for (int j = 0; j < m_NumLinesIn; ++j)
            if (m_InSlots[l][j] != nullptr)
                *m_InSlots[l][j] = io.m_InPlanes[l].m_Lines[j / m_InPlaneRatios[l]];
    for (int l = 0; l < m_NumOutPlanes; ++l)
        for (int j = 0; j < m_NumLinesOut; ++j)
            if (m_OutSlots[l][j] != nullptr)
                *m_OutSlots[l][j] = io.m_OutPlanes[l].m_Lines[j / m_OutPlaneRatios[l]];
    Run();
    const RunReport report = {m_NumLinesIn, m_NumLinesOut};
    return report;
}

PxCnvScript::RunReport PxCnvScript::RunFirst(const PxCnvInOut& io, int n)
{
    if (m_NumSteps != 1 || m_NumLinesIn != 1 || m_NumLinesOut != 1 || m_NumPhases != 1 || n <= 0)
        return Run(io);
    PxCnvInOut& step = m_Steps[0].m_InOut;
    const int full = step.m_NumOutPlanes >= 1 ? step.m_OutPlanes[0].m_NumSymbols : 0;
    // Rounds up to a multiple of 8: n = 13 gives 20 / 8 * 8 = 16.
    const int part = (n + 7) / 8 * 8;
    if (full <= 0 || part >= full)
        return Run(io);
    // Every plane, input and output, narrowed in the same proportion, or the
    // script runs whole.
    int* widths[6] = {};
    int narrowed[6] = {};
    int k = 0;
    for (int l = 0; l < step.m_NumInPlanes && l < 3; ++l)
        widths[k++] = &step.m_InPlanes[l].m_NumSymbols;
    for (int l = 0; l < step.m_NumOutPlanes && l < 3; ++l)
        widths[k++] = &step.m_OutPlanes[l].m_NumSymbols;
    for (int i = 0; i < k; ++i)
    {
        // Scales each width by part / full, in 64 bits so that the product doesn't overflow. With
        // full = 3840 and part = 16, an input of 1920 symbols gives 30720 / 3840 = 8. A remainder
        // means the whole line is run, and no width has been changed at that point.
        const long long w = 1LL * *widths[i] * part;
        if (w % full != 0)
            return Run(io);
        narrowed[i] = static_cast<int>(w / full);
    }
    // After the swap the step has the narrow widths and the array holds the original ones, which
    // are put back once the run is over.
    for (int i = 0; i < k; ++i)
        std::swap(*widths[i], narrowed[i]);
    const RunReport report = Run(io);
    for (int i = 0; i < k; ++i)
        *widths[i] = narrowed[i];
    // The report counts lines, not symbols, so a narrowed run reports the same numbers as a full
    // one.
    return report;
}

void PxCnvScript::Run()
{
    for (int i = 0; i < m_NumSteps; ++i)
    {
        Step& s = m_Steps[static_cast<size_t>(i)];
        // Taken by reference: the kernel gets the phase left by the last call at its level, and
        // its return value replaces it. Steps of one level thus continue each other within a run
        // and from one run to the next, so the list order matters.
        int& phase = m_PhasePerLevel[static_cast<size_t>(s.m_Level)];
        s.m_InOut.m_Phase = phase;
        phase = s.m_Kernel(s.m_InOut);
    }
}

void PxCnvScript::ResetPhasePerLevel()
{
    for (int& p : m_PhasePerLevel)
        p = 0;
}

void PxCnvScript::SetPhasePerLevel_Consumed(int phase)
{
    // The first entry is level 0. Before the first Init the vector is empty and the call does
    // nothing.
    if (!m_PhasePerLevel.empty())
        m_PhasePerLevel.front() = phase;
}

void PxCnvScript::SetPhasePerLevel_Produced(int phase)
{
    // The last entry is the highest level. In a script without node buffers it is the same entry
    // that SetPhasePerLevel_Consumed sets, so the later call wins.
    if (!m_PhasePerLevel.empty())
        m_PhasePerLevel.back() = phase;
}

// Takes ownership of the script and copies its properties once, so a later Init of the script
// doesn't show in m_Props. A null script leaves them at their defaults.
PxCnvScriptTask::PxCnvScriptTask(PxCnvScript* script) : m_Script(script)
{
    if (m_Script)
        m_Props = m_Script->GetProperties();
}

} // namespace PixelConversions
