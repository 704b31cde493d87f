// Conversion tasks of the memoryless input line processor.
#include "MatrixMemoryless/MxPreProcessMemlessPxCnvTask.h"

#include "MatrixClassic/MxActionLine21.h"
#include "MatrixClassic/MxActionWss.h"
#include "MatrixData/MxCommonData.h"
#include "MatrixMemoryless/MxPxCnvPlanes.h"
#include "PixelConversion/PxCnvMetadata.h"

#include <algorithm>

using PixelConversions::PxCnv;
using PixelConversions::PxCnvScript;
using PixelConversions::PxCnvScriptTask;
using PixelConversions::PxPlaneLines;

//-----------------------------------------------------------------------------
// PxCnvTask

MxPreProcessMemless::PxCnvTask::PxCnvTask(Type kind, PixelConversions::PxCnvScript* script, WaitFn wait)
    : PxCnvScriptTask(script), m_Kind(kind), m_WaitFn(std::move(wait))
{
}

// Run() already clears the task on the worker, so a later call normally finds m_Dirty false and
// returns without walking the operations. Whatever puts a line into an operation must therefore
// set m_Dirty, or old pointers would survive into the next use.
void MxPreProcessMemless::PxCnvTask::Clear()
{
    m_NumOps = 0;
    if (!m_Dirty)
        return;
    m_Dirty = false;
    for (InOutOperation& op : m_Ops)
    {
        MxClearPxCnvPlanes(op.m_InOut);
        op.m_PadIn = 0;
        op.m_PadOut = 0;
        // The items point into the table of line traits; nulling them keeps a reused operation
        // from picking up a previous line's traits.
        std::fill(op.m_Items.begin(), op.m_Items.end(), nullptr);
    }
    m_NumOps = 0;
}

// The script carries phase from one run to the next, so it is reset here and a new frame does not
// continue where the last one stopped.
void MxPreProcessMemless::PxCnvTask::SetFrame(MxFrame* frame)
{
    m_pFrame = frame;
    if (m_Script)
        m_Script->ResetPhasePerLevel();
}

NURVO_RESULT MxPreProcessMemless::PxCnvTask::Init(const MxVidStdPropsSdi&, const MxRowConfig&, int maxLines,
                                                  bool squareDiv)
{
    const int c = m_Props.m_NumLinesIn;
    const int g = m_Props.m_NumPhases;
    // One operation takes c input lines, and they must fit the script's fixed limit of lines per
    // plane.
    if (c <= 0 || m_Props.m_NumLinesOut <= 0 || c > PxCnvScript::kMaxLines)
        return NURVO_E_INIT_ERROR;
    int m = maxLines;
    // The task is cut to whole phase cycles, so that it ends on a cycle boundary. With 32 lines, 3
    // phases and 2 lines per operation, 32 % 6 = 2 lines are dropped, which leaves 30 lines or 15
    // operations. If a cycle is longer than maxLines, nothing is left and Init fails below.
    if (g >= 2)
        m -= m % (g * c);
    m_Ops.assign(static_cast<size_t>(std::max(0, m / c)), InOutOperation());
    if (m_Ops.empty())
        return NURVO_E_INIT_ERROR;
    for (InOutOperation& op : m_Ops)
    {
        op.m_Items.assign(static_cast<size_t>(c), nullptr);
        MxDescribePxCnvPlanes(op.m_InOut.m_InPlanes, op.m_InOut.m_NumInPlanes, m_Props.m_InPiece);
        MxDescribePxCnvPlanes(op.m_InOut.m_OutPlanes, op.m_InOut.m_NumOutPlanes, m_Props.m_OutPiece);
    }
    // One spare line per output plane. The script always needs somewhere to write, so output
    // without a place in the frame goes here and is discarded. The operations of a task share
    // these lines, which works because they run one after another.
    m_ScratchLines.clear();
    for (const KyMxPlaneProps& plane : m_Props.m_OutPiece.m_Planes)
        m_ScratchLines.emplace_back(static_cast<size_t>(std::max(0, plane.NumBytesPerLine(1))), 0);
    m_NumOps = 0;
    m_Dirty = false;
    m_SquareDiv = squareDiv;
    // The subclass hook comes last, when the properties have been checked and the operations
    // exist.
    Init_Specific();
    return NURVO_OK;
}

std::pair<MxPreProcessMemless::PxCnvTask::RunReport, PxCnvScriptTask*> MxPreProcessMemless::PxCnvTask::Run()
{
    // A task with a wait function first passes it the sequence number before its own, so task 7
    // names task 6. This comes before any operation, because the ancillary parsers carry state
    // from line to line and need the lines in order.
    if (m_WaitFn)
        m_WaitFn(m_SeqNum - 1);
    RunReport total{0, 0};
    for (size_t i = 0; i < m_NumOps && i < m_Ops.size(); i++)
    {
        InOutOperation& op = m_Ops[i];
        // The order is fixed: Run_Prep sets the output pointers and the padding counts, Run_Script
        // subtracts that padding from its report, and Run_Post reads the lines the script has
        // written.
        Run_Prep(op);
        const RunReport r = Run_Script(op);
        Run_Post(op);
        total.m_NumLinesIn += r.m_NumLinesIn;
        total.m_NumLinesOut += r.m_NumLinesOut;
    }
    // Emptied here, where its operations are in this worker's cache: the
    // stage thread that recycles the task then has nothing left to clear.
    PxCnvTask::Clear();
    // The totals were summed before the clear; from here on Held() would report zero lines for
    // this task.
    return {total, this};
}

MxPreProcessMemless::PxCnvTask::RunReport MxPreProcessMemless::PxCnvTask::Run_Script(InOutOperation& op)
{
    const RunReport r = m_Script->Run(op.m_InOut);
    // Padding is not real work and must not be counted. If the script reports 4 lines in and 2 out
    // for an operation padded by 2 and 1, the result is 2 in and 1 out.
    return {r.m_NumLinesIn - op.m_PadIn, r.m_NumLinesOut - op.m_PadOut};
}

// Counts the lines of the queued operations without running them. It has to be asked before the
// task runs, since Run() empties the task.
MxPreProcessMemless::PxCnvTask::RunReport MxPreProcessMemless::PxCnvTask::Held() const
{
    const int c = std::max(1, m_Props.m_NumLinesIn);
    const int o = m_Props.m_NumLinesOut;
    RunReport held{0, 0};
    for (size_t i = 0; i < m_NumOps && i < m_Ops.size(); i++)
    {
        const InOutOperation& op = m_Ops[i];
        if (m_Kind == TYPE_VIDEO)
        {
            const int lines = op.m_InOut.m_InPlanes[0].m_NumLines - op.m_PadIn;
            held.m_NumLinesIn += lines;
            // Multiplying before dividing keeps short operations right: 2 lines of a 4-to-2
            // conversion give 2 * 2 / 4 = 1 output line, whereas 2 / 4 first would give 0.
            held.m_NumLinesOut += lines * o / c;
        }
        else
        {
            held.m_NumLinesIn++;
            held.m_NumLinesOut++;
        }
    }
    return held;
}

// Queues one line as one operation and returns whether the task is now full. A task that is
// already full also returns true, but without taking the line, so the caller has to schedule a
// task as soon as it gets true.
bool MxPreProcessMemless::PxCnvTask::EnqueueLine(const MxCodedLineTraits& traits, uint8_t* data, int symbols)
{
    if (m_NumOps >= m_Ops.size())
        return true;
    m_Dirty = true;
    InOutOperation& op = m_Ops[m_NumOps];
    op.m_LineSize = symbols;
    PxPlaneLines& in = op.m_InOut.m_InPlanes[0];
    // Only the pointer is stored, so the coded line must stay in place until the task has run. The
    // same goes for the traits referenced below.
    in.m_Lines[0] = data;
    in.m_NumLines = 1;
    in.m_NumSymbols = symbols;
    op.m_Items[0] = &traits;
    m_NumOps++;
    return IsFull();
}

//-----------------------------------------------------------------------------
// PxCnvTaskAnc

void MxPreProcessMemless::PxCnvTaskAnc::Run_Prep(InOutOperation& op)
{
    // Picks the output for the line: its row in the frame's ancillary buffer if there is one,
    // otherwise the scratch lines. The script runs either way, so a line without a row is still
    // reported as done; m_Parse tells Run_Post whether there is anything to parse.
    const MxCodedLineTraits* traits = op.m_Items[0];
    const int row = traits != nullptr ? Row(*traits) : -1;
    const MxDataBufAnc* buf = m_pCtx != nullptr ? m_pCtx->m_pAncBuf : nullptr;
    const int numOut = static_cast<int>(op.m_InOut.m_NumOutPlanes);
    m_Parse = buf != nullptr && row >= 0 && row < buf->m_Buf.m_NumLines && buf->m_Buf.m_NumPlanes >= numOut;
    for (int p = 0; p < numOut; p++)
    {
        PxPlaneLines& out = op.m_InOut.m_OutPlanes[p];
        out.m_NumLines = 1;
        // Output symbols are 16-bit words, hence two bytes each.
        const size_t bytes = static_cast<size_t>(out.m_NumSymbols) * 2;
        uint8_t* base = m_Parse ? buf->m_Buf.m_Planes[p].m_pBuf : nullptr;
        // The check covers the end of the row, not just its start. With 1000 symbols a row is 2000
        // bytes, so row 3 starts at byte 6000 and needs a buffer of at least 8000.
        if (base != nullptr && bytes * static_cast<size_t>(row + 1) <= static_cast<size_t>(buf->m_Buf.m_Planes[p].m_BufSize))
            out.m_Lines[0] = base + static_cast<size_t>(row) * bytes;
        else
        {
            m_Parse = false;
            out.m_Lines[0] = m_ScratchLines[static_cast<size_t>(p)].data();
        }
    }
    // One plane that does not fit rules out the whole line. Planes before it may already point
    // into the frame, so they are turned back to scratch and the frame does not receive half a
    // line.
    if (!m_Parse)
        for (int p = 0; p < numOut; p++)
            op.m_InOut.m_OutPlanes[p].m_Lines[0] = m_ScratchLines[static_cast<size_t>(p)].data();
}

void MxPreProcessMemless::PxCnvTaskAnc::Run_Post(InOutOperation& op)
{
    const MxCodedLineTraits* traits = op.m_Items[0];
    // m_Parse also vouches for m_pCtx: it is true only if Run_Prep found a buffer through that
    // context, so the context needs no check of its own below.
    if (!m_Parse || traits == nullptr || m_pParser == nullptr)
        return;
    if (m_Kind == TYPE_VANC && traits->m_IsRawVbi && m_pFrame != nullptr && m_pFrame->m_pCommon != nullptr)
    {
        auto& lines = m_pFrame->m_pCommon->m_RawVbiLines;
        auto it = lines.find(traits->m_SdiLine);
        // The entry is merely flagged here; no samples are copied into it, unlike in DoRawVbi.
        if (it != lines.end() && it->second != nullptr)
            it->second->m_Valid = 1;
    }
    // The context is shared by the tasks of a link, so the line number must be set right before
    // the parser is called.
    m_pCtx->m_CurLine = traits->m_SdiLine;
    const auto* p0 = reinterpret_cast<const uint16_t*>(op.m_InOut.m_OutPlanes[0].m_Lines[0]);
    // With two planes, plane 1 is passed first and plane 0 second; with a single plane the second
    // pointer is null.
    if (op.m_InOut.m_NumOutPlanes < 2)
        m_pParser->ParseLine(*m_pCtx, p0, nullptr, op.m_LineSize);
    else
        m_pParser->ParseLine(*m_pCtx, reinterpret_cast<const uint16_t*>(op.m_InOut.m_OutPlanes[1].m_Lines[0]), p0,
                             op.m_LineSize);
}

//-----------------------------------------------------------------------------
// PxCnvTaskRaw

NURVO_RESULT MxPreProcessMemless::PxCnvTaskRaw::Init(const MxVidStdPropsSdi& props, const MxRowConfig& config,
                                                     int maxLines, bool)
{
    // The conversion and its symbol width are chosen together, because Run() computes the position
    // of a line from the width. Any format other than the two listed is written as 8-bit.
    switch (config.m_RawData.m_Sdi.m_Format)
    {
    case KY_PXFMT_UYVY422_10B:
        m_Concat = &PxCnv::Concat_Uyvy10;
        m_BitsPerSymbol = 10;
        break;
    case KY_PXFMT_UYVY422_16B:
        m_Concat = &PxCnv::Concat_Uyvy10_Uyvy16;
        m_BitsPerSymbol = 16;
        break;
    default:
        m_Concat = &PxCnv::Concat_Uyvy10_Uyvy8;
        m_BitsPerSymbol = 8;
        break;
    }
    const MxFramePropsSdi& fp = props.m_FrameProps;
    // For 4K standards a coded line carries two links' worth of symbols, so both parts are twice
    // as long.
    const int links = props.Is4k() ? 2 : 1;
    const int hanc = fp.LineNumSymbolsHanc(true) * links;
    const int active = fp.LineNumSymbolsVanc() * links;
    m_Ops.assign(static_cast<size_t>(std::max(1, maxLines)), InOutOperation());
    for (InOutOperation& op : m_Ops)
    {
        op.m_Items.assign(1, nullptr);
        // The two input planes are the HANC part and the active part of one line; the conversion
        // joins them into a single output line.
        op.m_InOut.m_NumInPlanes = 2;
        op.m_InOut.m_InPlanes[0].m_NumSymbols = hanc;
        op.m_InOut.m_InPlanes[1].m_NumSymbols = active;
        op.m_InOut.m_NumOutPlanes = 1;
        op.m_InOut.m_OutPlanes[0].m_NumSymbols = hanc + active;
        MxClearPxCnvPlanes(op.m_InOut);
    }
    m_NumOps = 0;
    return NURVO_OK;
}

bool MxPreProcessMemless::PxCnvTaskRaw::EnqueueLineRaw(const MxCodedLineTraits& traits, uint8_t* hanc,
                                                      int hancSymbols, uint8_t* active, int activeSymbols)
{
    if (m_NumOps >= m_Ops.size())
        return true;
    m_Dirty = true;
    InOutOperation& op = m_Ops[m_NumOps];
    // The length of the joined line. Run() also uses it as the distance between rows, so the lines
    // of a frame must agree on it.
    op.m_LineSize = hancSymbols + activeSymbols;
    op.m_InOut.m_InPlanes[0].m_Lines[0] = hanc;
    op.m_InOut.m_InPlanes[0].m_NumLines = 1;
    op.m_InOut.m_InPlanes[0].m_NumSymbols = hancSymbols;
    op.m_InOut.m_InPlanes[1].m_Lines[0] = active;
    op.m_InOut.m_InPlanes[1].m_NumLines = 1;
    op.m_InOut.m_InPlanes[1].m_NumSymbols = activeSymbols;
    op.m_Items[0] = &traits;
    m_NumOps++;
    return IsFull();
}

// Replaces the base Run(): there is no wait, since each line's place follows from its own line
// number, and the operations are not cleared here.
std::pair<MxPreProcessMemless::PxCnvTask::RunReport, PxCnvScriptTask*> MxPreProcessMemless::PxCnvTaskRaw::Run()
{
    const int n = static_cast<int>(m_NumOps);
    const KyMxRawDataSdi* raw = m_pFrame != nullptr ? &m_pFrame->m_RawData : nullptr;
    for (int i = 0; i < n; i++)
    {
        InOutOperation& op = m_Ops[static_cast<size_t>(i)];
        const MxCodedLineTraits* traits = op.m_Items[0];
        if (raw == nullptr || raw->m_pBuf == nullptr || traits == nullptr || m_Concat == nullptr)
            continue;
        // Only the lines of the buffer's range, and only within its memory.
        const int row = traits->m_SdiLine - raw->m_StartLine;
        if (row < 0 || row >= raw->m_NumLines)
            continue;
        // Rows follow each other without padding, so a row may start inside a byte. At 10 bits and
        // 2750 symbols a row has 27500 bits: row 1 starts at byte 3437, bit 4, and ends exactly at
        // byte 6875, the smallest buffer that passes the check below.
        const int64_t bitsPerLine = static_cast<int64_t>(m_BitsPerSymbol) * op.m_LineSize;
        const int64_t offset = row * bitsPerLine;
        if ((offset + bitsPerLine + 7) / 8 > raw->m_BufSize)
            continue;
        PxPlaneLines out{};
        out.m_NumLines = 1;
        out.m_Lines[0] = raw->m_pBuf + offset / 8;
        out.m_NumSymbols = op.m_LineSize;
        // The pointer is rounded down to a whole byte, and the remaining 0 to 7 bits are passed
        // separately.
        m_Concat(static_cast<int>(offset % 8), op.m_InOut.m_InPlanes, out);
    }
    // Skipped lines are counted too: their processing is over even though nothing was stored.
    return {{n, n}, this};
}

//-----------------------------------------------------------------------------
// PxCnvTaskVideo

void MxPreProcessMemless::PxCnvTaskVideo::Init_Specific()
{
    // One descriptor for each line an operation puts out; they are filled anew for every operation
    // in Run_Prep.
    m_OutLines.assign(static_cast<size_t>(m_Props.m_NumLinesOut), KyMxVideoLine());
}

bool MxPreProcessMemless::PxCnvTaskVideo::EnqueueLine(const MxCodedLineTraits& traits, uint8_t* data,
                                                      int symbols)
{
    const int c = m_Props.m_NumLinesIn;
    // With square division the operations are used in pairs, the first for first-half lines and
    // the next for second-half lines, while m_NumOps stays on the first. With 2 lines per
    // operation, the sequence first, second, first, second fills operations 0 and 1 side by side.
    const size_t index = m_NumOps + ((m_SquareDiv && traits.m_IsSecondHalf) ? 1 : 0);
    if (index >= m_Ops.size())
        return true;
    m_Dirty = true;
    InOutOperation& op = m_Ops[index];
    PxPlaneLines& in = op.m_InOut.m_InPlanes[0];
    if (in.m_NumLines < c)
    {
        op.m_LineSize = symbols;
        in.m_NumSymbols = symbols;
        op.m_Items[static_cast<size_t>(in.m_NumLines)] = &traits;
        in.m_Lines[in.m_NumLines++] = data;
    }
    const bool full = in.m_NumLines >= c;
    // The last video line closes the operation even if it is short; Run_Prep then pads it.
    const bool last = traits.m_LastVideo || traits.m_LastOfFrame;
    if (m_SquareDiv)
    {
        // A pair is closed when its second half is full, so the first half has to be complete by
        // then. The step of 2 is capped at the number of operations, because a short pair may be
        // the last.
        if ((index == m_NumOps + 1 && full) || last)
            m_NumOps = std::min(m_Ops.size(), m_NumOps + 2);
    }
    else if (full || last)
        m_NumOps++;
    return IsFull();
}

void MxPreProcessMemless::PxCnvTaskVideo::Run_Prep(InOutOperation& op)
{
    const int c = m_Props.m_NumLinesIn;
    const int o = m_Props.m_NumLinesOut;
    const int r = std::max(1, c / std::max(1, o));
    PxPlaneLines& in = op.m_InOut.m_InPlanes[0];
    // A short run repeats its last line; only the real lines are reported.
    const int real = in.m_NumLines;
    op.m_PadIn = 0;
    if (real > 0)
        while (in.m_NumLines < c)
        {
            in.m_Lines[in.m_NumLines] = in.m_Lines[real - 1];
            in.m_NumLines++;
            op.m_PadIn++;
        }

    size_t next = 0;
    MxDecData* dec = m_pFrame != nullptr ? m_pFrame->Dec() : nullptr;
    for (int i = 0; i < real && next < m_OutLines.size(); i++)
    {
        if (i % r != 0)
            continue;
        const MxCodedLineTraits* t = op.m_Items[static_cast<size_t>(i)];
        // The search stops at the first line without a target instead of skipping it. The outputs
        // found so far stay consecutive, and the rest go to scratch.
        if (dec == nullptr || t == nullptr || t->m_Field < 0 || t->m_Field > 1 || dec->m_VideoBuf[t->m_Field] == nullptr)
            break;
        if (dec->GetVideoLine(t->m_Field, t->m_LineInField / r, m_OutLines[next]) != NURVO_OK)
            break;
        // A line with fewer planes than the script writes is no target.
        if (static_cast<int64_t>(m_OutLines[next].m_Planes.size()) < op.m_InOut.m_NumOutPlanes)
            break;
        next++;
    }
    op.m_PadOut = 0;
    // Output lines without a place in the frame are pointed at scratch and counted in m_PadOut, so
    // they are written but not reported. This also overwrites a descriptor that was fetched and
    // then rejected above.
    for (size_t k = next; k < m_OutLines.size(); k++)
    {
        KyMxVideoLine& line = m_OutLines[k];
        line.m_Planes.resize(m_ScratchLines.size());
        for (size_t p = 0; p < m_ScratchLines.size(); p++)
        {
            line.m_Planes[p].m_pData = m_ScratchLines[p].data();
            line.m_Planes[p].m_NumSymbols = 0;
            line.m_Planes[p].m_SymbolOffset = 0;
        }
        op.m_PadOut++;
    }
    for (int p = 0; p < op.m_InOut.m_NumOutPlanes; p++)
    {
        PxPlaneLines& out = op.m_InOut.m_OutPlanes[p];
        // A plane with ratio 2 has one line for every two output lines, so of 4 output lines it
        // gets numbers 0 and 2. A missing or non-positive ratio counts as 1.
        const int step = (static_cast<size_t>(p) < m_Props.m_OutPlaneRatios.size() && m_Props.m_OutPlaneRatios[static_cast<size_t>(p)] > 0)
            ? m_Props.m_OutPlaneRatios[static_cast<size_t>(p)] : 1;
        out.m_NumLines = 0;
        for (int k = 0; k < o && out.m_NumLines < PxCnvScript::kMaxLines; k += step)
            out.m_Lines[out.m_NumLines++] = m_OutLines[static_cast<size_t>(k)].m_Planes[static_cast<size_t>(p)].m_pData;
    }
    // This has to precede the script run. The phase is taken from the symbol offset of the first
    // output line, which is 0 if that line is scratch.
    m_Script->SetPhasePerLevel_Produced(
        (!m_OutLines.empty() && !m_OutLines[0].m_Planes.empty()) ? m_OutLines[0].m_Planes[0].m_SymbolOffset : 0);
}

void MxPreProcessMemless::PxCnvTaskVideo::Run_Post(InOutOperation& op)
{
    // Padding repeats the last line, so it is left out here; otherwise that line would be decoded
    // more than once.
    const int real = op.m_InOut.m_InPlanes[0].m_NumLines - op.m_PadIn;
    for (int i = 0; i < real; i++)
    {
        const MxCodedLineTraits* t = op.m_Items[static_cast<size_t>(i)];
        // The services are read from the coded input, not from the converted output, so they are
        // found even when the picture line went to scratch.
        const uint8_t* line = op.m_InOut.m_InPlanes[0].m_Lines[i];
        if (t == nullptr)
            continue;
        if (t->m_IsWss)
            DoWss(*t, line, op.m_LineSize);
        if (t->m_IsLine21)
            DoLine21(*t, line, op.m_LineSize);
        if (t->m_IsRawVbi)
            DoRawVbi(*t, line, op.m_LineSize);
    }
}

namespace {

// One UYVY422_10B line into the first line of an 8-bit two-plane buffer;
// its luma and number of pixels. The decoders read the luma alone.
bool ToSdDataLine(MxDataBufVideo* buf, const uint8_t* line, int symbols, const uint8_t*& luma, int& pixels)
{
    KyMxVideoLine out;
    if (buf == nullptr || buf->GetLine(0, out) != NURVO_OK || out.m_Planes.size() < 2)
        return false;
    // In UYVY every second symbol is luma, so 1440 symbols are 720 pixels; the width of the buffer
    // caps the count.
    pixels = std::min(symbols / 2, out.m_Planes[0].m_NumSymbols);
    if (pixels <= 0)
        return false;
    luma = out.m_Planes[0].m_pData;
    PixelConversions::PxCnvInOut io;
    io.m_NumInPlanes = 1;
    io.m_InPlanes[0].m_NumLines = 1;
    io.m_InPlanes[0].m_Lines[0] = const_cast<uint8_t*>(line);
    // The input length follows the capped pixel count, so the conversion does not write past the
    // end of a narrower buffer.
    io.m_InPlanes[0].m_NumSymbols = 2 * pixels;
    io.m_NumOutPlanes = 2;
    for (int p = 0; p < 2; p++)
    {
        io.m_OutPlanes[p].m_NumLines = 1;
        io.m_OutPlanes[p].m_Lines[0] = out.m_Planes[static_cast<size_t>(p)].m_pData;
        // In 4:2:2 the chroma plane interleaves Cb and Cr, so it has as many symbols as the luma
        // plane.
        io.m_OutPlanes[p].m_NumSymbols = pixels;
    }
    if (PxCnv::Uyvy10_Yuv422P2_8 == nullptr)
        return false;
    PxCnv::Uyvy10_Yuv422P2_8(io);
    return true;
}

} // namespace

void MxPreProcessMemless::PxCnvTaskVideo::DoWss(const MxCodedLineTraits& traits, const uint8_t* line, int symbols)
{
    // The field indexes both the work buffers and the results, so anything but 0 or 1 is turned
    // away first.
    if (m_pFrame == nullptr || m_pFrame->Dec() == nullptr || traits.m_Field < 0 || traits.m_Field > 1)
        return;
    MxDataBufVideo* buf = m_pFrame->Dec()->m_WssBufs[traits.m_Field];
    const uint8_t* luma = nullptr;
    int pixels = 0;
    // luma and pixels may be used only after success; on failure the frame's WSS entry is left as
    // it was.
    if (ToSdDataLine(buf, line, symbols, luma, pixels))
        Zod1_0::MxActionWssDec::DecodeLine(m_pFrame->m_Wss[traits.m_Field], luma, pixels);
}

void MxPreProcessMemless::PxCnvTaskVideo::DoLine21(const MxCodedLineTraits& traits, const uint8_t* line, int symbols)
{
    if (m_pFrame == nullptr || m_pFrame->Dec() == nullptr || traits.m_Field < 0 || traits.m_Field > 1)
        return;
    // Works like DoWss, with a buffer of its own: a line marked for both services is converted
    // twice, and neither conversion overwrites the other's luma.
    MxDataBufVideo* buf = m_pFrame->Dec()->m_Line21Bufs[traits.m_Field];
    const uint8_t* luma = nullptr;
    int pixels = 0;
    if (ToSdDataLine(buf, line, symbols, luma, pixels))
        Zod1_0::MxActionLine21Dec::DecodeLine(m_pFrame->m_Line21[traits.m_Field], luma, pixels);
}

void MxPreProcessMemless::PxCnvTaskVideo::DoRawVbi(const MxCodedLineTraits& traits, const uint8_t* line, int symbols)
{
    if (m_pFrame == nullptr || m_pFrame->m_pCommon == nullptr)
        return;
    auto& lines = m_pFrame->m_pCommon->m_RawVbiLines;
    // find() is used rather than operator[], which would insert an entry and so change the map
    // from a worker thread.
    auto it = lines.find(traits.m_SdiLine);
    if (it == lines.end() || it->second == nullptr)
        return;
    KyMxRawVbiLine& entry = *it->second;
    // 16-bit entries only; the symbols of the entry, at most the line's.
    if (entry.m_Format != KY_PXFMT_UYVY422_16B || entry.m_pBuf == nullptr || PxCnv::Cnv10_16 == nullptr)
        return;
    PixelConversions::PxCnvInOut io;
    io.m_NumInPlanes = 1;
    io.m_InPlanes[0].m_NumLines = 1;
    io.m_InPlanes[0].m_Lines[0] = const_cast<uint8_t*>(line);
    io.m_InPlanes[0].m_NumSymbols = std::min(entry.m_NumSymbols, symbols);
    io.m_NumOutPlanes = 1;
    io.m_OutPlanes[0].m_NumLines = 1;
    io.m_OutPlanes[0].m_Lines[0] = entry.m_pBuf;
    io.m_OutPlanes[0].m_NumSymbols = io.m_InPlanes[0].m_NumSymbols;
    PxCnv::Cnv10_16(io);
    // Set last, after the samples are in place; the early returns above leave the flag unchanged.
    entry.m_Valid = 1;
}

//-----------------------------------------------------------------------------
// PxCnvTaskVideo_ZeroCopy

void MxPreProcessMemless::PxCnvTaskVideo_ZeroCopy::Init_Specific()
{
    // A single descriptor with one plane is enough, since one coded line is one picture line here.
    m_OutLines.assign(1, KyMxVideoLine());
    m_OutLines[0].m_Planes.resize(1);
}

bool MxPreProcessMemless::PxCnvTaskVideo_ZeroCopy::EnqueueLine(const MxCodedLineTraits& traits, uint8_t* data,
                                                               int symbols)
{
    if (m_NumOps >= m_Ops.size())
        return true;
    m_Dirty = true;
    // Each line closes its own operation, so neither the end of the picture nor square division
    // needs special treatment.
    InOutOperation& op = m_Ops[m_NumOps++];
    op.m_LineSize = symbols;
    PxPlaneLines& in = op.m_InOut.m_InPlanes[0];
    in.m_Lines[0] = data;
    in.m_NumLines = 1;
    in.m_NumSymbols = symbols;
    op.m_Items[0] = &traits;
    return IsFull();
}

void MxPreProcessMemless::PxCnvTaskVideo_ZeroCopy::Run_Prep(InOutOperation& op)
{
    KyMxVideoLine::Plane& plane = m_OutLines[0].m_Planes[0];
    // The output descriptor refers to the coded line itself; there is no separate target and no
    // padding.
    plane.m_pData = op.m_InOut.m_InPlanes[0].m_Lines[0];
    plane.m_NumSymbols = op.m_LineSize;
    plane.m_SymbolOffset = 0;
    m_Script->SetPhasePerLevel_Produced(0);
}

MxPreProcessMemless::PxCnvTask::RunReport MxPreProcessMemless::PxCnvTaskVideo_ZeroCopy::Run_Script(InOutOperation& op)
{
    // One coded line, one picture line: that is what is done.
    const int lines = op.m_InOut.m_InPlanes[0].m_NumLines > 0 ? 1 : 0;
    // The script is not run. An operation without a line reports 0 and 0.
    return {lines, lines};
}

void MxPreProcessMemless::PxCnvTaskVideo_ZeroCopy::Run_Post(InOutOperation& op)
{
    PxCnvTaskVideo::Run_Post(op);
    const MxCodedLineTraits* t = op.m_Items[0];
    MxDecData* dec = m_pFrame != nullptr ? m_pFrame->Dec() : nullptr;
    if (t == nullptr || dec == nullptr || t->m_Field < 0 || t->m_Field > 1 || dec->m_VideoBuf[t->m_Field] == nullptr)
        return;
    std::vector<KyMxVideoLine>& lines = dec->m_VideoBuf[t->m_Field]->m_LineDescs;
    if (t->m_LineInField < 0 || static_cast<size_t>(t->m_LineInField) >= lines.size()
        || lines[static_cast<size_t>(t->m_LineInField)].m_Planes.empty())
        return;
    // The frame's line descriptor now points straight at the coded line. That memory therefore has
    // to stay untouched for as long as the picture is read, not just until the task is finished.
    lines[static_cast<size_t>(t->m_LineInField)].m_Planes[0].m_pData = op.m_InOut.m_InPlanes[0].m_Lines[0];
}
