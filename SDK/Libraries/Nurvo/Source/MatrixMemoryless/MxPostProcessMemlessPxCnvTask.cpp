// Conversion tasks of the memoryless output line processor.
#include "MatrixMemoryless/MxPostProcessMemlessPxCnvTask.h"

#include "MatrixClassic/MxActionLine21.h"
#include "MatrixClassic/MxActionWss.h"
#include "MatrixData/MxCommonData.h"
#include "MatrixMemoryless/MxPxCnvPlanes.h"
#include "PixelConversion/PxCnvMetadata.h"
#include "PixelConversion/PxLineKernels.h"

#include <algorithm>
#include <cstring>

using PixelConversions::PxCnv;
using PixelConversions::PxCnvInOut;
using PixelConversions::PxCnvScript;
using PixelConversions::PxCnvScriptTask;
using PixelConversions::PxPlaneLines;

namespace {

// One 10-bit symbol of a packed line, the bits around it kept.
void Set10(uint8_t* line, int i, unsigned v)
{
    // Symbols are packed least significant bit first, and ten bits that begin at shift 0, 2, 4 or
    // 6 end within two bytes, so rewriting two bytes is enough. Symbol 3 starts at bit 30: byte 3,
    // shift 6, mask 0xFFC0, and the low six bits of that byte, which belong to symbol 2, are kept.
    const long long bit = 10LL * i;
    uint8_t* p = line + (bit >> 3);
    const int shift = static_cast<int>(bit & 7);
    const unsigned mask = 0x3FFu << shift;
    const unsigned w = ((p[0] | p[1] << 8) & ~mask) | ((v << shift) & mask);
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
}

// The inverse of Set10, with the same addressing. It reads two bytes whatever the shift, so both
// must lie within the line.
unsigned Get10(const uint8_t* line, int i)
{
    const long long bit = 10LL * i;
    const uint8_t* p = line + (bit >> 3);
    return ((p[0] | p[1] << 8) >> (bit & 7)) & 0x3FF;
}

// Blanking (0x200, 0x040 pairs) for count symbols of a packed line from
// symbol `from` (even).
void Blank(uint8_t* line, int from, int count)
{
    if (count <= 0)
        return;
    const long long bit = 10LL * from;
    uint8_t* at = line + (bit >> 3);
    const int shift = static_cast<int>(bit & 7);
    // Without the kernel, or for a single symbol, the symbols are set one at a time. The pattern
    // starts with 0x200 at `from`, whatever its position in the line.
    if (PxCnv::Blank_Uyvy10 == nullptr || count < 2)
    {
        for (int i = 0; i < count; i++)
            Set10(line, from + i, (i & 1) ? 0x040 : 0x200);
        return;
    }
    // Whole pairs from an even symbol go to the line kernel; what is left below is an odd start or
    // an odd count.
    if (count % 2 == 0 && from % 2 == 0)
    {
        PxLine::Blank10(line, from, count);
        return;
    }
    // The writer ORs into the first byte: the symbol's bits there start clear.
    at[0] = static_cast<uint8_t>(at[0] & ((1u << shift) - 1));
    PxCnvInOut io;
    io.m_NumInPlanes = 0;
    io.m_NumOutPlanes = 1;
    io.m_OutPlanes[0].m_NumLines = 1;
    io.m_OutPlanes[0].m_Lines[0] = at;
    io.m_OutPlanes[0].m_NumSymbols = count & ~1;
    // A group of four symbols fills five bytes, and the phase is the symbol's place in that group:
    // symbol 3 has shift 6 and so phase 3.
    io.m_Phase = shift / 2;
    PxCnv::Blank_Uyvy10(io);
    // The kernel was given an even count, so an odd last symbol is added here; it would open a new
    // pair and therefore takes 0x200.
    if (count & 1)
        Set10(line, from + count - 1, 0x200);
}

// 16-bit samples into 10-bit symbols.
void Samples16To10(const uint8_t* in, int count, uint8_t* out)
{
    if (count <= 0)
        return;
    // The kernel is used when the output ends on a byte boundary, that is for counts divisible by
    // four: 1440 symbols make 1800 bytes. Other counts go symbol by symbol, which keeps the bits
    // that follow the last symbol in its byte.
    if (PxCnv::Cnv16_10 == nullptr || (count * 10) % 8 != 0)
    {
        for (int i = 0; i < count; i++)
            Set10(out, i, (in[2 * i] | in[2 * i + 1] << 8) & 0x3FF);
        return;
    }
    PxCnvInOut io;
    io.m_NumInPlanes = 1;
    io.m_InPlanes[0].m_NumLines = 1;
    io.m_InPlanes[0].m_Lines[0] = const_cast<uint8_t*>(in);
    io.m_InPlanes[0].m_NumSymbols = count;
    io.m_NumOutPlanes = 1;
    io.m_OutPlanes[0].m_NumLines = 1;
    io.m_OutPlanes[0].m_Lines[0] = out;
    io.m_OutPlanes[0].m_NumSymbols = count;
    io.m_Phase = 0;
    PxCnv::Cnv16_10(io);
}

// Asks for the first bytes of an operation's output lines to be brought into
// the cache for writing: the coded lines are cold, and each is a short run
// that the processor's own prefetching does not see coming.
void PrefetchOutput(const PxCnvInOut& io, int symbols)
{
    // At most 1 KiB of a line is requested: 1440 symbols are 1800 bytes, cut to 1024, which gives
    // 16 requests of 64 bytes per output line.
    const size_t bytes = std::min<size_t>(static_cast<size_t>(std::max(0, symbols)) * 10 / 8, 1024);
    const PxPlaneLines& out = io.m_OutPlanes[0];
    for (int l = 0; l < out.m_NumLines && l < PxCnvScript::kMaxLines; l++)
        if (out.m_Lines[l] != nullptr)
            for (size_t b = 0; b < bytes; b += 64)
                __builtin_prefetch(out.m_Lines[l] + b, 1, 3);
}

// Looks up the frame's raw line for an SDI line number. Null means there is none to use: no frame
// or common data, no entry, or an entry without its valid mark or its buffer. The pixel format is
// left for the caller to check.
const KyMxRawVbiLine* ValidRawVbiLine(const MxFrame* frame, int sdiLine)
{
    if (frame == nullptr || frame->m_pCommon == nullptr)
        return nullptr;
    const auto& lines = frame->m_pCommon->m_RawVbiLines;
    auto it = lines.find(sdiLine);
    if (it == lines.end() || it->second == nullptr || it->second->m_Valid == 0 || it->second->m_pBuf == nullptr)
        return nullptr;
    return it->second;
}

} // namespace

// Sets the leading words of the two timing references in a packed section of n symbols back to
// 0x3FF, since samples widened from 8 bits can lack the two low bits. For SD these are symbols 0
// and n - 4; otherwise the words come in pairs, at 0, 1 and n - 8, n - 7. Sections under 8 symbols
// cannot hold both references and are left alone.
void MxPostProcessMemless::RepairHancEavSav(uint8_t* line, int n, bool sd)
{
    if (line == nullptr || n < 8)
        return;
    line[0] = 0xFF;
    if (sd)
    {
        Set10(line, n - 4, 0x3FF);
        return;
    }
    // Byte 1 holds the top two bits of symbol 0 and the low six of symbol 1. The top four bits of
    // symbol 1 are in byte 2 and are taken as already set.
    line[1] = 0xFF;
    Set10(line, n - 8, 0x3FF);
    Set10(line, n - 7, 0x3FF);
}

//-----------------------------------------------------------------------------
// PxCnvTask

MxPostProcessMemless::PxCnvTask::PxCnvTask(Type kind, PixelConversions::PxCnvScript* script, WaitFn wait)
    : PxCnvScriptTask(script), m_Kind(kind), m_WaitFn(std::move(wait))
{
}

// Makes the task ready to be filled again. The operations and their item arrays keep their size,
// so reuse allocates nothing here; the pad counts must go back to zero because Held() subtracts
// them even before a run.
void MxPostProcessMemless::PxCnvTask::Clear()
{
    for (InOutOperation& op : m_Ops)
    {
        MxClearPxCnvPlanes(op.m_InOut);
        op.m_PadIn = 0;
        op.m_PadOut = 0;
        std::fill(op.m_Items.begin(), op.m_Items.end(), nullptr);
    }
    m_NumOps = 0;
}

// The script carries a phase from run to run, so it is reset when the task is given a frame;
// otherwise the new frame would start from the last one's phase.
void MxPostProcessMemless::PxCnvTask::SetFrame(const MxFrame* frame)
{
    m_pFrame = frame;
    if (m_Script)
        m_Script->ResetPhasePerLevel();
}

// Sizes the task for up to maxLines output lines, with one operation per script step of
// m_NumLinesOut lines. It fails when the step's line counts are outside 1 to kMaxLines, or when
// not even one operation fits.
NURVO_RESULT MxPostProcessMemless::PxCnvTask::Init(const MxVidStdPropsSdi& props, const MxRowConfig& config,
                                                   int maxLines, bool pairing)
{
    const int in = m_Props.m_NumLinesIn;
    const int out = m_Props.m_NumLinesOut;
    const int phases = m_Props.m_NumPhases;
    if (in <= 0 || out <= 0 || in > PxCnvScript::kMaxLines || out > PxCnvScript::kMaxLines)
        return NURVO_E_INIT_ERROR;
    // With several phases, the line count is rounded down so that a full task ends on a whole
    // phase cycle. For 32 lines, 2 phases and 3 lines per step, n becomes 30 and the task gets 10
    // operations; a cycle longer than maxLines gives 0 and the set-up fails below.
    int n = maxLines;
    if (phases >= 2)
        n = phases * out * (n / (phases * out));
    m_SquareDiv = pairing;
    m_Ops.assign(static_cast<size_t>(std::max(0, n / out)), InOutOperation());
    if (m_Ops.empty())
        return NURVO_E_INIT_ERROR;
    for (InOutOperation& op : m_Ops)
    {
        op.m_Items.assign(static_cast<size_t>(out), nullptr);
        MxDescribePxCnvPlanes(op.m_InOut.m_InPlanes, op.m_InOut.m_NumInPlanes, m_Props.m_InPiece);
        MxDescribePxCnvPlanes(op.m_InOut.m_OutPlanes, op.m_InOut.m_NumOutPlanes, m_Props.m_OutPiece);
    }
    // One spare line per output plane, with 8 bytes of slack. Padding lines of a short operation
    // are written there instead of into the ring.
    m_ScratchLines.clear();
    for (const KyMxPlaneProps& plane : m_Props.m_OutPiece.m_Planes)
        m_ScratchLines.emplace_back(static_cast<size_t>(std::max(0, plane.NumBytesPerLine(1))) + 8, 0);
    m_NumOps = 0;
    Init_Specific(props, config);
    return NURVO_OK;
}

// Waits for the task numbered one lower, if a wait function was given, then takes each queued
// operation through preparation, script and post step. The order matters: the preparation sets the
// input lines and pad counts that the script step uses, and the post step works on the converted
// output.
std::pair<MxPostProcessMemless::PxCnvTask::RunReport, PxCnvScriptTask*> MxPostProcessMemless::PxCnvTask::Run()
{
    if (m_WaitFn)
        m_WaitFn(m_SeqNum - 1);
    RunReport total{0, 0};
    for (size_t i = 0; i < m_NumOps && i < m_Ops.size(); i++)
    {
        InOutOperation& op = m_Ops[i];
        // The next operation's output is requested before this one is converted, so that the fetch
        // overlaps with useful work.
        if (i + 1 < m_NumOps && i + 1 < m_Ops.size())
            PrefetchOutput(m_Ops[i + 1].m_InOut, m_Ops[i + 1].m_LineSize);
        Run_Prep(op);
        const RunReport r = Run_Script(op);
        Run_Post(op);
        total.m_NumLinesIn += r.m_NumLinesIn;
        total.m_NumLinesOut += r.m_NumLinesOut;
    }
    return {total, this};
}

// The script counts padding as ordinary lines, so it is taken off here. A two-line step with one
// real line gives 2 - 1 = 1, and the totals match the coded lines queued.
MxPostProcessMemless::PxCnvTask::RunReport MxPostProcessMemless::PxCnvTask::Run_Script(InOutOperation& op)
{
    const RunReport r = m_Script->Run(op.m_InOut);
    return {r.m_NumLinesIn - op.m_PadIn, r.m_NumLinesOut - op.m_PadOut};
}

// As Run_Script, but converts just the first `symbols` symbols; used when the builder filled a
// part of the section.
MxPostProcessMemless::PxCnvTask::RunReport MxPostProcessMemless::PxCnvTask::Run_ScriptFirst(InOutOperation& op,
                                                                                          int symbols)
{
    const RunReport r = m_Script->RunFirst(op.m_InOut, symbols);
    return {r.m_NumLinesIn - op.m_PadIn, r.m_NumLinesOut - op.m_PadOut};
}

// The number of lines queued in the task, taken from its operations and not from a run. A video
// operation may hold several lines, and after its preparation also padding, which is subtracted;
// operations of the other kinds hold one line.
MxPostProcessMemless::PxCnvTask::RunReport MxPostProcessMemless::PxCnvTask::Held() const
{
    RunReport held{0, 0};
    for (size_t i = 0; i < m_NumOps && i < m_Ops.size(); i++)
    {
        const int lines = m_Kind == TYPE_VIDEO ? m_Ops[i].m_InOut.m_OutPlanes[0].m_NumLines - m_Ops[i].m_PadOut : 1;
        held.m_NumLinesIn += lines;
        held.m_NumLinesOut += lines;
    }
    return held;
}

// Binds one coded line to the next operation. The traits are kept by pointer and must outlive the
// run. True tells the caller that the task is full; a line offered when no operation is left is
// not stored.
bool MxPostProcessMemless::PxCnvTask::EnqueueLine(const MxCodedLineTraits& traits, uint8_t* data, int symbols)
{
    if (m_NumOps >= m_Ops.size())
        return true;
    InOutOperation& op = m_Ops[m_NumOps];
    op.m_LineSize = symbols;
    PxPlaneLines& out = op.m_InOut.m_OutPlanes[0];
    out.m_Lines[0] = data;
    out.m_NumLines = 1;
    out.m_NumSymbols = symbols;
    op.m_Items[0] = &traits;
    m_NumOps++;
    return IsFull();
}

//-----------------------------------------------------------------------------
// PxCnvTaskAnc

void MxPostProcessMemless::PxCnvTaskAnc::Build(InOutOperation& op, uint16_t* own)
{
    const MxCodedLineTraits* t = op.m_Items[0];
    const int k = static_cast<int>(op.m_InOut.m_NumInPlanes);
    MxDataBufAnc* buf = m_pCtx != nullptr ? m_pCtx->m_pAncBuf : nullptr;
    int s = op.m_LineSize;
    uint16_t* planes[2] = {nullptr, nullptr};
    // The builder needs a context buffer with one or two planes of 16-bit samples. Each plane
    // takes s / k samples, so 560 symbols over two planes need 2 * 280 = 560 bytes in each.
    bool room = buf != nullptr && t != nullptr && m_pBuilder != nullptr && k >= 1 && k <= 2 &&
                buf->m_Buf.m_NumPlanes >= k;
    for (int p = 0; room && p < k; p++)
    {
        const MxAncBuf::Plane& plane = buf->m_Buf.m_Planes[p];
        planes[p] = reinterpret_cast<uint16_t*>(plane.m_pBuf);
        room = planes[p] != nullptr && static_cast<long long>(plane.m_BufSize) >= 2LL * (s / k);
    }
    // With an own buffer the planes lie there one after the other, so the built words survive when
    // the next build reuses the context's buffer. The checks on the context's buffer above still
    // apply.
    if (room && own != nullptr)
        for (int p = 0; p < k; p++)
            planes[p] = own + p * (s / k);
    if (room)
    {
        // The context is shared by the link's tasks and moves on line by line, which is why builds
        // of one link must run one at a time and in line order.
        m_pCtx->m_CurLine = t->m_SdiLine;
        if (m_pBuilder->BuildLine(*m_pCtx, planes[0], k > 1 ? planes[1] : nullptr, s, k > 1) >= 4096)
            s = 0;
        // The count after the build is held within the section and cut to whole samples per plane:
        // with two planes, 101 becomes 100.
        s = std::max(0, std::min(s, op.m_LineSize)) / k * k;
    }
    else
        s = 0;
    // Input lines left from an earlier use are dropped first. On failure s is 0, so the planes set
    // below carry no symbols and the script is not run on them.
    for (int p = 0; p < 3; p++)
        op.m_InOut.m_InPlanes[p].m_NumLines = 0;
    for (int p = 0; p < k; p++)
    {
        PxPlaneLines& in = op.m_InOut.m_InPlanes[p];
        in.m_NumLines = 1;
        in.m_Lines[0] = reinterpret_cast<uint8_t*>(planes[p]);
        in.m_NumSymbols = s / std::max(k, 1);
    }
    // The output is shortened to what was built, and m_NeedsBlank records that the rest of the
    // section must still be filled.
    op.m_InOut.m_OutPlanes[0].m_NumSymbols = s;
    m_NumBuilt = s;
    m_NeedsBlank = s != op.m_LineSize;
}

void MxPostProcessMemless::PxCnvTaskAnc::Run_Prep(InOutOperation& op)
{
    Build(op);
}

// Fills the section from symbol `from` to its end and restores the output's full length, which
// Build had cut to the built part.
void MxPostProcessMemless::PxCnvTaskAnc::BlankFrom(InOutOperation& op, int from) const
{
    Blank(op.m_InOut.m_OutPlanes[0].m_Lines[0], from, op.m_LineSize - from);
    op.m_InOut.m_OutPlanes[0].m_NumSymbols = op.m_LineSize;
}

// Converts the built words and, when they do not fill the section, moves the closing timing
// reference to the section's end and blanks the gap. A line with nothing built still counts as one
// line in and out.
MxPostProcessMemless::PxCnvTask::RunReport MxPostProcessMemless::PxCnvTaskHanc::Run_Script(InOutOperation& op)
{
    RunReport r{1, 1};
    if (m_NumBuilt > 0)
        r = m_NeedsBlank ? Run_ScriptFirst(op, m_NumBuilt) : PxCnvTask::Run_Script(op);
    if (!m_NeedsBlank)
        return r;
    uint8_t* line = op.m_InOut.m_OutPlanes[0].m_Lines[0];
    const int k = std::max(1, static_cast<int>(op.m_InOut.m_NumInPlanes));
    const int b = m_NumBuilt;
    const int size = op.m_LineSize;
    const int sav = 4 * k;
    if (line == nullptr || size < sav)
        return r;
    // The start-of-active-video reference: the built one, or the line's own
    // when the builder built too little to hold it.
    uint16_t words[8];
    // The reference is read back from the packed line before blanking, because the blanking starts
    // on top of it.
    if (b >= sav)
        for (int i = 0; i < sav; i++)
            words[i] = static_cast<uint16_t>(Get10(line, b - sav + i));
    else
    {
        const MxCodedLineTraits* t = op.m_Items[0];
        const int xyz = (t != nullptr && m_pBuilder != nullptr)
                            ? MxAncBuilder::ComputeXyzWord(m_pBuilder->m_FrameProps, t->m_SdiLine, false)
                            : 0x200;
        // With two planes each word is written twice, giving 0x3FF, 0x3FF, 0, 0, 0, 0, xyz, xyz;
        // with one plane the four words go out as they are.
        const uint16_t ref[4] = {0x3FF, 0, 0, static_cast<uint16_t>(xyz)};
        for (int i = 0; i < sav; i++)
            words[i] = ref[i / k];
    }
    // With two planes, size 560 and 100 symbols built, the reference is taken from symbols 92 to
    // 99, 460 symbols are blanked from 92, and it is rewritten at 552 to 559. When less than a
    // reference was built, the blanking starts at symbol 0.
    const int start = b >= sav ? b - sav : 0;
    Blank(line, start, size - sav - start);
    for (int i = 0; i < sav; i++)
        Set10(line, size - sav + i, words[i]);
    op.m_InOut.m_OutPlanes[0].m_NumSymbols = size;
    return r;
}

// The first half of a split run: builds the lines of all queued operations into buffers of the
// task's own. It touches the link's context and so waits for its predecessor; RunConvert then
// needs neither the context nor a wait, and can overlap with the next task's build.
void MxPostProcessMemless::PxCnvTaskHanc::RunBuild()
{
    if (m_WaitFn)
        m_WaitFn(m_SeqNum - 1);
    const size_t n = std::min(m_NumOps, m_Ops.size());
    if (m_Built.size() < n)
        m_Built.resize(m_Ops.size());
    // Build leaves its result in two members that the next operation overwrites, so both are saved
    // per operation for RunConvert.
    m_NumBuiltOf.assign(n, 0);
    m_NeedsBlankOf.assign(n, 0);
    for (size_t i = 0; i < n; i++)
    {
        InOutOperation& op = m_Ops[i];
        // Room for the whole section and a kernel's step past it.
        const size_t words = static_cast<size_t>(std::max(0, op.m_LineSize)) + 32;
        // The buffers grow when needed and are otherwise reused. One must not be resized between
        // its build and its conversion, as the operation's input planes point into it.
        if (m_Built[i].size() < words)
            m_Built[i].assign(words, 0);
        Build(op, m_Built[i].data());
        m_NumBuiltOf[i] = m_NumBuilt;
        m_NeedsBlankOf[i] = m_NeedsBlank ? 1 : 0;
    }
}

// The second half of the split run, to be called after RunBuild on the same task. It goes over the
// operations that were built and skips the preparation, which would build the lines a second time.
MxPostProcessMemless::PxCnvTask::RunReport MxPostProcessMemless::PxCnvTaskHanc::RunConvert()
{
    RunReport total{0, 0};
    const size_t n = std::min(m_NumBuiltOf.size(), std::min(m_NumOps, m_Ops.size()));
    for (size_t i = 0; i < n; i++)
    {
        InOutOperation& op = m_Ops[i];
        if (i + 1 < n)
            PrefetchOutput(m_Ops[i + 1].m_InOut, m_Ops[i + 1].m_LineSize);
        // Puts back this operation's build result, which Run_Script reads from the members.
        m_NumBuilt = m_NumBuiltOf[i];
        m_NeedsBlank = m_NeedsBlankOf[i] != 0;
        const RunReport r = Run_Script(op);
        Run_Post(op);
        total.m_NumLinesIn += r.m_NumLinesIn;
        total.m_NumLinesOut += r.m_NumLinesOut;
    }
    return total;
}

// Chooses the source of a VANC line: the user's raw line if the traits mark it and its samples are
// 16-bit UYVY, otherwise the builder. A raw line bypasses the builder, so the link's context is
// not moved to that line.
void MxPostProcessMemless::PxCnvTaskVanc::Run_Prep(InOutOperation& op)
{
    const MxCodedLineTraits* t = op.m_Items[0];
    const KyMxRawVbiLine* raw = t != nullptr && t->m_IsRawVbi ? ValidRawVbiLine(m_pFrame, t->m_SdiLine) : nullptr;
    m_RawVbi = raw != nullptr && raw->m_Format == KY_PXFMT_UYVY422_16B;
    if (!m_RawVbi)
    {
        Build(op);
        return;
    }
    // The raw line's 16-bit samples, at most the section's.
    PxPlaneLines& in = op.m_InOut.m_InPlanes[0];
    in.m_NumLines = 1;
    in.m_Lines[0] = raw->m_pBuf;
    in.m_NumSymbols = std::min(raw->m_NumSymbols, op.m_LineSize);
    op.m_InOut.m_InPlanes[1].m_NumLines = 0;
    m_NumBuilt = in.m_NumSymbols;
    m_NeedsBlank = m_NumBuilt != op.m_LineSize;
}

// Raw samples are packed directly, without the script, and count as one line in and out, as does a
// line with nothing built.
MxPostProcessMemless::PxCnvTask::RunReport MxPostProcessMemless::PxCnvTaskVanc::Run_Script(InOutOperation& op)
{
    RunReport r{1, 1};
    uint8_t* line = op.m_InOut.m_OutPlanes[0].m_Lines[0];
    if (m_RawVbi)
        Samples16To10(op.m_InOut.m_InPlanes[0].m_Lines[0], m_NumBuilt, line);
    else if (m_NumBuilt > 0)
        r = m_NeedsBlank ? Run_ScriptFirst(op, m_NumBuilt) : PxCnvTask::Run_Script(op);
    // Blanking starts on an even symbol so that its pairs stay aligned. After 721 symbols it
    // starts at 720, and the unpaired last sample is replaced.
    if (m_NeedsBlank && line != nullptr)
        BlankFrom(op, m_NumBuilt & ~1);
    return r;
}

//-----------------------------------------------------------------------------
// PxCnvTaskRaw

NURVO_RESULT MxPostProcessMemless::PxCnvTaskRaw::Init(const MxVidStdPropsSdi& props, const MxRowConfig& config,
                                                      int maxLines, bool)
{
    // The split function and the sample size must agree, since Run computes line offsets from
    // m_BitsPerSymbol. Formats not named here are read as 8-bit.
    switch (config.m_RawData.m_Sdi.m_Format)
    {
    case KY_PXFMT_UYVY422_10B:
        m_Split = &PxCnv::Split_Uyvy10;
        m_BitsPerSymbol = 10;
        break;
    case KY_PXFMT_UYVY422_16B:
        m_Split = &PxCnv::Split_Uyvy16_Uyvy10;
        m_BitsPerSymbol = 16;
        break;
    default:
        m_Split = &PxCnv::Split_Uyvy8_Uyvy10;
        m_BitsPerSymbol = 8;
        break;
    }
    const MxFramePropsSdi& fp = props.m_FrameProps;
    m_IsSd = fp.IsSd();
    // For 4K the symbol counts of two links are handled together as one line.
    const int links = props.Is4k() ? 2 : 1;
    m_Ops.assign(static_cast<size_t>(std::max(1, maxLines)), InOutOperation());
    for (InOutOperation& op : m_Ops)
    {
        op.m_Items.assign(1, nullptr);
        op.m_InOut.m_NumInPlanes = 1;
        op.m_InOut.m_InPlanes[0].m_NumSymbols = fp.LineNumSymbols() * links;
        op.m_InOut.m_NumOutPlanes = 2;
        op.m_InOut.m_OutPlanes[0].m_NumSymbols = fp.LineNumSymbolsHanc(true) * links;
        op.m_InOut.m_OutPlanes[1].m_NumSymbols = fp.LineNumSymbolsVanc() * links;
        MxClearPxCnvPlanes(op.m_InOut);
    }
    m_NumOps = 0;
    // The black frame that lines outside the row's raw lines come from.
    m_Black = KyMxRawDataSdi();
    m_Black.m_Format = KY_PXFMT_UYVY422_10B;
    // The lines are packed without gaps, so bits are summed before rounding up. One link of 1716
    // symbols by 525 lines takes 9009000 bits, or 1126125 bytes, plus the 8 bytes of slack below.
    const long long bytes = (static_cast<long long>(fp.LineNumSymbols()) * links * fp.NumLines() * 10 + 7) / 8;
    m_BlackMem.assign(static_cast<size_t>(std::max(0LL, bytes)) + 8, 0);
    m_Black.m_pBuf = m_BlackMem.data();
    m_Black.m_BufSize = static_cast<int>(m_BlackMem.size());
    m_Black.m_NumLines = fp.NumLines();
    KyVideoStandard std = props.m_VidStd;
    // A failed fill does not fail the set-up. The memory is emptied instead, which Run takes as
    // having no black frame to copy from.
    if (m_Black.InitBuf(KY_MXPATTERN_BLACK, std, props.Is4k() ? props.m_LinkStd : -1) >= 4096)
        m_BlackMem.clear();
    return NURVO_OK;
}

// Binds both parts of a coded line at once, as the split writes them from one stretch of raw data:
// output plane 0 is the HANC section, plane 1 the active part. m_LineSize is their sum, which is
// also the length of a source line.
bool MxPostProcessMemless::PxCnvTaskRaw::EnqueueLineRaw(const MxCodedLineTraits& traits, uint8_t* hanc,
                                                       int hancSymbols, uint8_t* active, int activeSymbols)
{
    if (m_NumOps >= m_Ops.size())
        return true;
    InOutOperation& op = m_Ops[m_NumOps];
    op.m_LineSize = hancSymbols + activeSymbols;
    PxPlaneLines* out = op.m_InOut.m_OutPlanes;
    out[0].m_Lines[0] = hanc;
    out[0].m_NumLines = 1;
    out[0].m_NumSymbols = hancSymbols;
    out[1].m_Lines[0] = active;
    out[1].m_NumLines = 1;
    out[1].m_NumSymbols = activeSymbols;
    op.m_Items[0] = &traits;
    m_NumOps++;
    return IsFull();
}

// Cuts each queued line out of the frame's raw buffer, or out of the black frame, into its two
// parts. It uses neither the script nor the wait function, as raw lines do not depend on each
// other. The report is the number of operations queued.
std::pair<MxPostProcessMemless::PxCnvTask::RunReport, PxCnvScriptTask*> MxPostProcessMemless::PxCnvTaskRaw::Run()
{
    const int n = static_cast<int>(m_NumOps);
    const MxEncData* enc = m_pFrame != nullptr ? m_pFrame->Enc() : nullptr;
    const KyMxRawDataSdi* raw = enc != nullptr && enc->m_RawSdiBuf != nullptr ? enc->m_RawSdiBuf->m_pRaw : nullptr;
    for (int i = 0; i < n; i++)
    {
        InOutOperation& op = m_Ops[static_cast<size_t>(i)];
        const MxCodedLineTraits* t = op.m_Items[0];
        if (t == nullptr)
            continue;
        PxPlaneLines in{};
        in.m_NumLines = 1;
        in.m_NumSymbols = op.m_LineSize;
        // The raw buffer may start at a later SDI line than 1, so the row is relative to its
        // start; without a buffer, -1 fails the range check.
        const int row = raw != nullptr ? t->m_SdiLine - raw->m_StartLine : -1;
        const long long bitsPerLine = static_cast<long long>(m_BitsPerSymbol) * op.m_LineSize;
        // Lines follow each other without byte alignment. At 10 bits, 8250 symbols take 82500
        // bits, so row 1 starts at byte 10312, bit 4; the split function is given that bit offset.
        const long long bits = bitsPerLine * row;
        // The line must lie within the buffer's lines and its last bit, rounded up to a byte,
        // within the buffer's size.
        const bool inRange = raw != nullptr && raw->m_pBuf != nullptr && m_Split != nullptr && row >= 0 &&
                             row < raw->m_NumLines && (bits + bitsPerLine + 7) / 8 <= raw->m_BufSize;
        if (inRange)
        {
            in.m_Lines[0] = raw->m_pBuf + bits / 8;
            m_Split(static_cast<int>(bits % 8), in, op.m_InOut.m_OutPlanes);
            if (m_BitsPerSymbol == 8)
                RepairHancEavSav(op.m_InOut.m_OutPlanes[0].m_Lines[0], op.m_InOut.m_OutPlanes[0].m_NumSymbols,
                                 m_IsSd);
            continue;
        }
        // A line the row does not hold goes out black.
        const long long black = 10LL * op.m_LineSize * (t->m_SdiLine - 1);
        if (m_BlackMem.empty() || t->m_SdiLine < 1 || (black + 10LL * op.m_LineSize + 7) / 8 > m_Black.m_BufSize)
            continue;
        in.m_Lines[0] = m_BlackMem.data() + black / 8;
        PxCnv::Split_Uyvy10(static_cast<int>(black % 8), in, op.m_InOut.m_OutPlanes);
    }
    return {{n, n}, this};
}

//-----------------------------------------------------------------------------
// PxCnvTaskVideo

void MxPostProcessMemless::PxCnvTaskVideo::Init_Specific(const MxVidStdPropsSdi&, const MxRowConfig&)
{
    // One slot per input line of a script step, filled again for each operation by Run_Prep.
    m_VideoLines.assign(static_cast<size_t>(m_Props.m_NumLinesIn), KyMxVideoLine());
}

// Collects coded lines until an operation has its m_NumLinesOut lines, then moves on to the next
// one. With square division two neighbouring operations are filled side by side, one for each half
// of the picture's lines, as a script step must take its lines from one half.
bool MxPostProcessMemless::PxCnvTaskVideo::EnqueueLine(const MxCodedLineTraits& traits, uint8_t* data,
                                                       int symbols)
{
    const int lines = m_Props.m_NumLinesOut;
    const size_t index = m_NumOps + ((m_SquareDiv && traits.m_IsSecondHalf) ? 1 : 0);
    if (index >= m_Ops.size())
        return true;
    InOutOperation& op = m_Ops[index];
    PxPlaneLines& out = op.m_InOut.m_OutPlanes[0];
    if (out.m_NumLines < lines)
    {
        op.m_LineSize = symbols;
        out.m_NumSymbols = symbols;
        op.m_Items[static_cast<size_t>(out.m_NumLines)] = &traits;
        out.m_Lines[out.m_NumLines++] = data;
    }
    const bool full = out.m_NumLines >= lines;
    // The last line closes its operation even if it is short; Run_Prep pads what is missing.
    const bool last = traits.m_LastVideo || traits.m_LastOfFrame;
    if (m_SquareDiv)
    {
        // The pair is left when its second operation is full, so first-half lines must come before
        // their second-half partners. The limit keeps m_NumOps within the operations when their
        // number is odd.
        if ((index == m_NumOps + 1 && full) || last)
            m_NumOps = std::min(m_Ops.size(), m_NumOps + 2);
    }
    else if (full || last)
        m_NumOps++;
    return IsFull();
}

// Brings an operation to the full line counts that the script needs and points its inputs at the
// user's lines. Take a two-line step with one line queued: one scratch line is added to the
// output, the fetched line is used twice, and both pad counts are 1.
void MxPostProcessMemless::PxCnvTaskVideo::Run_Prep(InOutOperation& op)
{
    const int numIn = m_Props.m_NumLinesIn;
    const int numOut = m_Props.m_NumLinesOut;
    PxPlaneLines& out = op.m_InOut.m_OutPlanes[0];
    // Taken before padding: the scratch lines added next have no traits to fetch a user line by.
    const int real = out.m_NumLines;
    op.m_PadOut = 0;
    while (out.m_NumLines < numOut)
    {
        // The padding lines can share one scratch buffer because their content is never used.
        out.m_Lines[out.m_NumLines++] = m_ScratchLines[0].data();
        op.m_PadOut++;
    }
    // The user's lines: as many as were fetched, the last one repeated.
    MxEncData* enc = m_pFrame != nullptr ? m_pFrame->Enc() : nullptr;
    const size_t planes = static_cast<size_t>(std::max<int64_t>(0, op.m_InOut.m_NumInPlanes));
    int got = 0;
    // Fetching stops at the first line that is not available, so the lines obtained are a prefix
    // and the last of them can stand in for the rest.
    for (int i = 0; i < real && i < numIn; i++)
    {
        const MxCodedLineTraits* t = op.m_Items[static_cast<size_t>(i)];
        if (enc == nullptr || t == nullptr || t->m_Field < 0 || t->m_Field > 1 ||
            enc->GetVideoLine(t->m_Field, t->m_LineInField, m_VideoLines[static_cast<size_t>(i)]) != NURVO_OK ||
            m_VideoLines[static_cast<size_t>(i)].m_Planes.size() < planes)
            break;
        got++;
    }
    // With no user line there is nothing to repeat, and Run_Script writes blanking instead. This
    // also covers an operation of a square division pair that received no lines.
    m_Black = got == 0;
    op.m_PadIn = 0;
    if (m_Black)
        return;
    for (int j = got; j < numIn; j++)
    {
        m_VideoLines[static_cast<size_t>(j)] = m_VideoLines[static_cast<size_t>(j - 1)];
        op.m_PadIn++;
    }
    for (size_t p = 0; p < planes; p++)
    {
        PxPlaneLines& in = op.m_InOut.m_InPlanes[p];
        const int step = (p < m_Props.m_InPlaneRatios.size() && m_Props.m_InPlaneRatios[p] > 0)
                             ? m_Props.m_InPlaneRatios[p] : 1;
        in.m_NumLines = 0;
        // A plane with ratio 2 has one line for two picture lines: out of four input lines it
        // takes those of 0 and 2, while a plane with ratio 1 takes all four.
        for (int k = 0; k < numIn && in.m_NumLines < PxCnvScript::kMaxLines; k += step)
            in.m_Lines[in.m_NumLines++] = m_VideoLines[static_cast<size_t>(k)].m_Planes[p].m_pData;
    }
    // The phase follows the symbol offset of the first line's first plane, so it is set anew for
    // each operation that has user lines.
    m_Script->SetPhasePerLevel_Consumed(
        m_VideoLines[0].m_Planes.empty() ? 0 : m_VideoLines[0].m_Planes[0].m_SymbolOffset);
}

MxPostProcessMemless::PxCnvTask::RunReport MxPostProcessMemless::PxCnvTaskVideo::Run_Script(InOutOperation& op)
{
    if (!m_Black)
        return PxCnvTask::Run_Script(op);
    // No user line: the lines go out black.
    const PxPlaneLines& out = op.m_InOut.m_OutPlanes[0];
    // Padding is left out both from the blanking and from the report.
    const int real = out.m_NumLines - op.m_PadOut;
    for (int i = 0; i < real; i++)
        Blank(out.m_Lines[i], 0, op.m_LineSize);
    return {real, real};
}

void MxPostProcessMemless::PxCnvTaskVideo::Run_Post(InOutOperation& op)
{
    const PxPlaneLines& out = op.m_InOut.m_OutPlanes[0];
    const int real = out.m_NumLines - op.m_PadOut;
    for (int i = 0; i < real; i++)
    {
        const MxCodedLineTraits* t = op.m_Items[static_cast<size_t>(i)];
        uint8_t* line = out.m_Lines[i];
        if (t == nullptr)
            continue;
        if (t->m_IsRawVbi && DoRawVbi(*t, line, op.m_LineSize))
            continue;
        if (t->m_IsWss)
            DoWss(*t, line, op.m_LineSize);
        if (t->m_IsLine21)
            DoLine21(*t, line, op.m_LineSize);
    }
}

bool MxPostProcessMemless::PxCnvTaskVideo::DoRawVbi(const MxCodedLineTraits& traits, uint8_t* line, int symbols)
{
    const KyMxRawVbiLine* raw = ValidRawVbiLine(m_pFrame, traits.m_SdiLine);
    if (raw == nullptr || raw->m_Format != KY_PXFMT_UYVY422_16B)
        return false;
    // At most the coded line's symbols.
    Samples16To10(raw->m_pBuf, std::min(raw->m_NumSymbols, symbols), line);
    return true;
}

namespace {

// The first line of an 8-bit two-plane buffer into one UYVY422_10B line.
void FromSdDataLine(MxDataBufVideo* buf, uint8_t* line, int symbols)
{
    KyMxVideoLine in;
    if (buf == nullptr || buf->GetLine(0, in) != NURVO_OK || in.m_Planes.size() < 2 || PxCnv::Yuv422P2_8_Uyvy10 == nullptr)
        return;
    // A pixel gives two symbols, so a line of 1440 symbols takes at most 720 pixels; a shorter
    // source line leaves the rest of the output as it was.
    const int pixels = std::min(symbols / 2, in.m_Planes[0].m_NumSymbols);
    if (pixels <= 0)
        return;
    PxCnvInOut io;
    io.m_NumInPlanes = 2;
    for (int p = 0; p < 2; p++)
    {
        io.m_InPlanes[p].m_NumLines = 1;
        io.m_InPlanes[p].m_Lines[0] = in.m_Planes[static_cast<size_t>(p)].m_pData;
        io.m_InPlanes[p].m_NumSymbols = pixels;
    }
    io.m_NumOutPlanes = 1;
    io.m_OutPlanes[0].m_NumLines = 1;
    io.m_OutPlanes[0].m_Lines[0] = line;
    io.m_OutPlanes[0].m_NumSymbols = 2 * pixels;
    io.m_Phase = 0;
    PxCnv::Yuv422P2_8_Uyvy10(io);
}

} // namespace

// Encodes the field's WSS data into that field's buffer of the frame and converts the buffer's
// first line over the coded line. Without valid data, or if the encoding fails, the line keeps its
// pixels.
void MxPostProcessMemless::PxCnvTaskVideo::DoWss(const MxCodedLineTraits& traits, uint8_t* line, int symbols)
{
    const int f = traits.m_Field;
    if (m_pFrame == nullptr || !m_pFrame->m_AuxDataValid || f < 0 || f > 1 || m_pFrame->m_Wss[f].m_NumBits <= 0 ||
        m_pFrame->Enc() == nullptr)
        return;
    MxDataBufVideo* buf = m_pFrame->Enc()->m_WssBufs[f];
    if (buf != nullptr && Zod1_0::MxActionWssEnc::Encode(m_pFrame->m_Wss[f], buf) == NURVO_OK)
        FromSdDataLine(buf, line, symbols);
}

void MxPostProcessMemless::PxCnvTaskVideo::DoLine21(const MxCodedLineTraits& traits, uint8_t* line, int symbols)
{
    const int f = traits.m_Field;
    if (m_pFrame == nullptr || !m_pFrame->m_AuxDataValid || f < 0 || f > 1 || !m_pFrame->m_Line21[f].m_Valid ||
        m_pFrame->Enc() == nullptr)
        return;
    MxDataBufVideo* buf = m_pFrame->Enc()->m_Line21Bufs[f];
    if (buf != nullptr && Zod1_0::MxActionLine21Enc::Encode(m_pFrame->m_Line21[f], buf) == NURVO_OK)
        FromSdDataLine(buf, line, symbols);
}

//-----------------------------------------------------------------------------
// PxCnvTaskVideo_ZeroCopy

bool MxPostProcessMemless::PxCnvTaskVideo_ZeroCopy::Mapped() const
{
    // Decided per frame, so one task can switch between writing in place and the normal conversion
    // when it is given another frame.
    return m_pFrame != nullptr && m_pFrame->m_FrameType != MX_FRAMETYPE_PREINIT && m_pFrame->m_ZeroCopyMapped;
}

// For a mapped frame an operation holds one coded line, and the task reports itself full at once,
// without gathering lines for a batch. Other frames take the base class's path.
bool MxPostProcessMemless::PxCnvTaskVideo_ZeroCopy::EnqueueLine(const MxCodedLineTraits& traits, uint8_t* data,
                                                                int symbols)
{
    if (!Mapped())
        return PxCnvTaskVideo::EnqueueLine(traits, data, symbols);
    if (m_NumOps >= m_Ops.size())
        return true;
    InOutOperation& op = m_Ops[m_NumOps++];
    op.m_LineSize = symbols;
    PxPlaneLines& out = op.m_InOut.m_OutPlanes[0];
    out.m_Lines[0] = data;
    out.m_NumLines = 1;
    out.m_NumSymbols = symbols;
    op.m_Items[0] = &traits;
    return true;
}

MxPostProcessMemless::PxCnvTask::RunReport MxPostProcessMemless::PxCnvTaskVideo_ZeroCopy::Run_Script(
    InOutOperation& op)
{
    // Must give the same answer as EnqueueLine did, so the frame's mapping may not change between
    // queueing and running.
    if (!Mapped())
        return PxCnvTaskVideo::Run_Script(op);
    // The callbacks wrote the pixels in place.
    return {m_Props.m_NumLinesIn - op.m_PadIn, m_Props.m_NumLinesOut - op.m_PadOut};
}
