// Transfers of video, raw lines and sections of FrameBufImpl, and the line
// validation that turns a record's line range into absolute frame lines.
#include "Matrix/FrameBufImpl.h"

#include <cstdint>

namespace {

// Format 256 passes here, but CheckBufAndFormat accepts it only if the channel also has the
// matching capability.
bool IsDataFormat(int format) { return format == 32 || format == 64 || format == 128 || format == 256; }

// The value -1 is let through as a special case. Otherwise a stride must be a non-negative
// multiple of 16, so 0 and 64 pass while 24 and -16 fail.
bool IsStride(int stride) { return stride == -1 || (stride >= 0 && stride % 16 == 0); }

bool IsVideoMode(int mode) { return mode == 0 || mode == 3 || mode == 4; }

// Maps a field number to its bit in the field selection, where 3 stands for both fields. Any value
// other than 2 gives bit 1, so callers must reject bad field numbers first.
int FieldBit(int field) { return field == 2 ? 2 : 1; }

int CapSdi10bNbo()
{
    // The lookup runs once, on the first call, and its result is kept for the life of the process.
    // Starting from -1 lets callers recognise an index that was not set.
    static const int index = [] {
        int found = -1;
        KyCapDefs::Instance()->GetCapIdx("SDI10BNBO", found);
        return found;
    }();
    return index;
}

} // namespace

// Tests shared by the video, raw line and section transfers. The buffer is tested before the
// format, so a record with both wrong reports the buffer. The buffer's size is not looked at here.
NURVO_RESULT FrameBufImpl::CheckBufAndFormat(const unsigned char* buffer, int dataFormat,
                                             const HdChannel& channel) const
{
    // The address must be a multiple of 32: 0x1020 passes, 0x1010 does not.
    if (buffer == nullptr || reinterpret_cast<uintptr_t>(buffer) % 32 != 0)
        return NURVO_E_INVALID_BUF;
    if (!IsDataFormat(dataFormat))
        return NURVO_E_INVALID_FORMAT;
    // The index is tested first so that a negative one is not used to build a capability mask.
    if (dataFormat == 256 && (CapSdi10bNbo() < 0 || (channel.PortCaps() & KyCaps(CapSdi10bNbo())) == 0))
        return NURVO_E_INVALID_FORMAT;
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// Video

NURVO_RESULT FrameBufImpl::ReadVideo(KyFrameBufTrParsVideo& pars)
{
    if (!m_Started)
        return NURVO_E_NOT_STARTED;
    if (m_pInput == nullptr)
        return NURVO_E_NOT_ATTACHED;
    // The null test above has to come first, because the channel is dereferenced here to read its
    // capabilities.
    NURVO_RESULT result = CheckBufAndFormat(pars.m_pBuf, pars.m_DataFormat, *m_pInput);
    if (NurvoFailed(result))
        return result;
    // This must precede FieldBit, which would turn a field number such as 5 into field 1.
    if (pars.m_Field != 1 && pars.m_Field != 2)
        return NURVO_E_INVALID_FIELD;
    if (pars.m_Scaling < 1 || pars.m_Scaling > 3 || !IsVideoMode(pars.m_Mode))
        return NURVO_E_INVALID_MODE;
    if (!IsStride(pars.m_Stride))
        return NURVO_E_INVALID_ARG;
    const int fieldSel = FieldBit(pars.m_Field);
    result = ValidateStartLineAndNumLinesVideo(pars.m_StartLine, pars.m_NumLines, NUMBERING_FIELD, fieldSel);
    if (NurvoFailed(result))
        return result;
    if (pars.m_Scaling != 1)
    {
        // A scaled read takes one whole field's active video.
        const int field = m_FrameProps.IsInterlaced() ? pars.m_Field : 1;
        const int first = m_FrameProps.FieldVideoStartLine(field);
        const int count = m_FrameProps.FieldVideoEndLine(field) - first + 1;
        if (pars.m_StartLine != first || pars.m_NumLines != count)
            return NURVO_E_INVALID_LINE;
    }
    return m_pInput->ReadVideo(pars, -1);
}

NURVO_RESULT FrameBufImpl::WriteVideo(KyFrameBufTrParsVideo& pars)
{
    if (!m_Started)
        return NURVO_E_NOT_STARTED;
    if (!OutputAttached())
        return NURVO_E_NOT_ATTACHED;
    if (pars.m_pBuf == nullptr || reinterpret_cast<uintptr_t>(pars.m_pBuf) % 32 != 0)
        return NURVO_E_INVALID_BUF;
    if (pars.m_Field != 1 && pars.m_Field != 2)
        return NURVO_E_INVALID_FIELD;
    // The format is judged by the first output's capabilities, since that is the channel which
    // carries out the write.
    NURVO_RESULT result = CheckBufAndFormat(pars.m_pBuf, pars.m_DataFormat, *m_pFirstOutput);
    if (NurvoFailed(result))
        return result;
    if (!IsStride(pars.m_Stride))
        return NURVO_E_INVALID_ARG;
    if (!IsVideoMode(pars.m_Mode) || pars.m_Scaling != 1)
        return NURVO_E_INVALID_MODE;
    result = ValidateStartLineAndNumLinesVideo(pars.m_StartLine, pars.m_NumLines, NUMBERING_FIELD,
                                               FieldBit(pars.m_Field));
    if (NurvoFailed(result))
        return result;
    return m_pFirstOutput->WriteVideo(pars, -1);
}

// Packs the arguments into a record with stride -1 and mode 0, then runs the record overload, so
// both forms share the same checks.
NURVO_RESULT FrameBufImpl::ReadVideo(long long frame, unsigned char* buffer, int& bufferSize, int field,
                                     int scaling, int dataFormat, int startLine, int& numLines)
{
    KyFrameBufTrParsVideo pars(field, scaling, -1, 0);
    pars.SetCommon(frame, buffer, bufferSize, dataFormat, startLine, numLines);
    const NURVO_RESULT result = ReadVideo(pars);
    // Size and line count are copied back whatever the result, so a caller must not assume they
    // are unchanged after a failure. The start line is passed by value, so its absolute form is
    // not returned.
    bufferSize = pars.m_BufSize;
    numLines = pars.m_NumLines;
    return result;
}

NURVO_RESULT FrameBufImpl::WriteVideo(long long frame, unsigned char* buffer, int& bufferSize, int field,
                                      int dataFormat, int startLine, int& numLines)
{
    // Scaling is fixed at 1, the one value the record overload accepts for a write.
    KyFrameBufTrParsVideo pars(field, 1, -1, 0);
    pars.SetCommon(frame, buffer, bufferSize, dataFormat, startLine, numLines);
    const NURVO_RESULT result = WriteVideo(pars);
    bufferSize = pars.m_BufSize;
    numLines = pars.m_NumLines;
    return result;
}

//-----------------------------------------------------------------------------
// Raw lines

NURVO_RESULT FrameBufImpl::CheckLines(HdChannel* channel, bool attached, const unsigned char* buffer, int format,
                                      int mode, int stride)
{
    // Attachment is tested before the channel pointer is dereferenced below, so callers may pass a
    // null channel as long as they report it as not attached.
    if (!attached)
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT result = CheckBufAndFormat(buffer, format, *channel);
    if (NurvoFailed(result))
        return result;
    // Raw lines accept mode 0 alone, whereas video transfers also take 3 and 4.
    if (mode != 0)
        return NURVO_E_INVALID_MODE;
    return IsStride(stride) ? NURVO_OK : NURVO_E_INVALID_ARG;
}

NURVO_RESULT FrameBufImpl::ReadSdiLines(KyFrameBufTrParsRaw& pars)
{
    // The line validation below takes its limits from the frame properties, so they must be valid
    // before it runs.
    if (!m_FrameProps.IsValid())
        return NURVO_E_INVALID_VIDSTD;
    NURVO_RESULT result = CheckLines(m_pInput, InputAttached(), pars.m_pBuf, pars.m_DataFormat, pars.m_Mode,
                                     pars.m_Stride);
    // Frame numbering leaves the start line as given, and selection 3 lets one run of lines cross
    // from field 1 into field 2.
    if (!NurvoFailed(result))
        result = ValidateStartLineAndNumLinesFrame(pars.m_StartLine, pars.m_NumLines, NUMBERING_FRAME, 3);
    return NurvoFailed(result) ? result : m_pInput->ReadSdiLines(pars, -1);
}

NURVO_RESULT FrameBufImpl::WriteSdiLines(KyFrameBufTrParsRaw& pars)
{
    if (!m_FrameProps.IsValid())
        return NURVO_E_INVALID_VIDSTD;
    NURVO_RESULT result = CheckLines(m_pFirstOutput, OutputAttached(), pars.m_pBuf, pars.m_DataFormat, pars.m_Mode,
                                     pars.m_Stride);
    if (!NurvoFailed(result))
        result = ValidateStartLineAndNumLinesFrame(pars.m_StartLine, pars.m_NumLines, NUMBERING_FRAME, 3);
    return NurvoFailed(result) ? result : m_pFirstOutput->WriteSdiLines(pars, -1);
}

NURVO_RESULT FrameBufImpl::ReadSdiLines(long long frame, unsigned char* buffer, int& bufferSize,
                                        int dataFormat, int startLine, int& numLines)
{
    // Mode 0 and stride -1 are values that CheckLines accepts.
    KyFrameBufTrParsRaw pars(0, -1);
    pars.SetCommon(frame, buffer, bufferSize, dataFormat, startLine, numLines);
    const NURVO_RESULT result = ReadSdiLines(pars);
    bufferSize = pars.m_BufSize;
    numLines = pars.m_NumLines;
    return result;
}

NURVO_RESULT FrameBufImpl::WriteSdiLines(long long frame, unsigned char* buffer, int& bufferSize,
                                         int dataFormat, int startLine, int& numLines)
{
    KyFrameBufTrParsRaw pars(0, -1);
    pars.SetCommon(frame, buffer, bufferSize, dataFormat, startLine, numLines);
    const NURVO_RESULT result = WriteSdiLines(pars);
    bufferSize = pars.m_BufSize;
    numLines = pars.m_NumLines;
    return result;
}

//-----------------------------------------------------------------------------
// Sections

NURVO_RESULT FrameBufImpl::CheckSection(HdChannel* channel, bool attached, KyFrameBufTrParsSect& pars)
{
    // As in CheckLines, this guards the dereference of the channel on the next step.
    if (!attached)
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT result = CheckBufAndFormat(pars.m_pBuf, pars.m_DataFormat, *channel);
    if (NurvoFailed(result))
        return result;
    if (pars.m_SectType < 0 || pars.m_SectType > 3)
        return NURVO_E_INVALID_TRANSMODE;
    // Runs last because it writes to the record: a record refused by an earlier test keeps its
    // line range as the caller set it.
    return ValidateStartLineAndNumLinesFrame(pars.m_StartLine, pars.m_NumLines, NUMBERING_FRAME, 3);
}

NURVO_RESULT FrameBufImpl::ReadSection(KyFrameBufTrParsSect& pars)
{
    const NURVO_RESULT result = CheckSection(m_pInput, InputAttached(), pars);
    return NurvoFailed(result) ? result : m_pInput->ReadSection(pars, -1);
}

NURVO_RESULT FrameBufImpl::WriteSection(KyFrameBufTrParsSect& pars)
{
    if (!m_FrameProps.IsValid())
        return NURVO_E_INVALID_VIDSTD;
    const NURVO_RESULT result = CheckSection(m_pFirstOutput, OutputAttached(), pars);
    return NurvoFailed(result) ? result : m_pFirstOutput->WriteSection(pars, -1);
}

//-----------------------------------------------------------------------------
// Line validation

NURVO_RESULT FrameBufImpl::ValidateStartLine(int& startLine, int numbering, int area, int fieldSel)
{
    // These range tests rely on the order of the enumerators. A new area placed between the two
    // ends would pass and fall into the default branch of the switch below.
    if (numbering < NUMBERING_FRAME || numbering > NUMBERING_FIELD || area < AREA_FRAME || area > AREA_VIDEO)
        return NURVO_E_INTERNAL;
    const MxFramePropsSdi& p = m_FrameProps;
    // A progressive frame is handled as field 1 alone, so a selection of field 2 is checked
    // against the same single field.
    if (!p.IsInterlaced())
        fieldSel = 1;
    // Work is done on a copy, so the caller's start line stays untouched when the range is
    // refused.
    int line = startLine;
    if (numbering == NUMBERING_FIELD)
    {
        // Field numbering needs one field to count from. If both bits are set, field 1 is used; if
        // neither is, the call fails.
        const int field = (fieldSel & 1) != 0 ? 1 : (fieldSel & 2) != 0 ? 2 : 0;
        if (field == 0)
            return NURVO_E_INTERNAL;
        line += (area == AREA_VIDEO ? p.FieldVideoStartLine(field) : p.FieldStartLine(field)) - 1;
    }
    // These whole-frame limits remain in force when no field bit is set.
    int low = 1, high = p.NumLines();
    bool inRange = false;
    switch (area)
    {
    case AREA_VIDEO:
        // With both bits set, video is checked against field 1 only, unlike the frame and HANC
        // areas, which then span both fields.
        if ((fieldSel & 1) != 0)
            low = p.FieldVideoStartLine(1), high = p.FieldVideoEndLine(1);
        else if ((fieldSel & 2) != 0)
            low = p.FieldVideoStartLine(2), high = p.FieldVideoEndLine(2);
        inRange = line >= low && line <= high;
        break;
    case AREA_FRAME:
    case AREA_HANC:
        if ((fieldSel & 3) == 3)
            low = p.FieldStartLine(1), high = p.FieldEndLine(2);
        else if ((fieldSel & 1) != 0)
            low = p.FieldStartLine(1), high = p.FieldEndLine(1);
        else if ((fieldSel & 2) != 0)
            low = p.FieldStartLine(2), high = p.FieldEndLine(2);
        inRange = line >= low && line <= high;
        break;
    default:    // VANC: outside the active video of a selected field
    {
        const int field = p.Line2Field(line);
        if (field >= 1 && (fieldSel & FieldBit(field)) != 0)
            inRange = (line >= p.FieldStartLine(field) && line < p.FieldVideoStartLine(field))
                || (line > p.FieldVideoEndLine(field) && line <= p.FieldEndLine(field));
        else
            inRange = line >= 1 && line <= p.NumLines();
        break;
    }
    }
    if (!inRange)
        return NURVO_E_INVALID_LINE;
    startLine = line;
    return NURVO_OK;
}

// Finds the last line the area allows from this start line, then resolves and checks the count.
// The start line must already be absolute, so ValidateStartLine has to run first.
NURVO_RESULT FrameBufImpl::ValidateNumLines(int startLine, int& numLines, int area, int fieldSel)
{
    if (area < AREA_FRAME || area > AREA_VIDEO)
        return NURVO_E_INTERNAL;
    const MxFramePropsSdi& p = m_FrameProps;
    // Repeated here because ValidateStartLine changes only its own copy of the selection.
    if (!p.IsInterlaced())
        fieldSel = 1;
    const int sel = fieldSel & 3;
    // The end of VANC from a start line in field 1 or 2 alone.
    auto vancEnd1 = [&] {
        return startLine >= p.FieldVideoStartLine(1) ? p.FieldEndLine(1) : p.FieldVideoStartLine(1) - 1;
    };
    auto vancEnd2 = [&] {
        return startLine < p.FieldVideoStartLine(2) ? p.FieldVideoStartLine(2) - 1 : p.FieldEndLine(2);
    };
    int end = p.NumLines();
    if (!p.IsInterlaced())
    {
        end = area == AREA_VIDEO ? p.FieldVideoEndLine(1) : area == AREA_VANC ? vancEnd1() : p.NumLines();
    }
    else if (area == AREA_VIDEO)
    {
        end = (sel & 1) != 0 ? p.FieldVideoEndLine(1) : (sel & 2) != 0 ? p.FieldVideoEndLine(2) : p.NumLines();
    }
    else if (area == AREA_FRAME || area == AREA_HANC)
    {
        // Selection 3 takes the field 2 branch, so a run over both fields may reach the end of
        // field 2.
        end = sel == 1 ? p.FieldEndLine(1) : (sel & 2) != 0 ? p.FieldEndLine(2) : p.NumLines();
    }
    else if (sel == 1)
        end = vancEnd1();
    else if (sel == 2)
        end = vancEnd2();
    else if (sel == 3)
        end = startLine < p.FieldVideoStartLine(1) ? p.FieldVideoStartLine(1) - 1 : vancEnd2();
    // A count of -1 asks for everything up to the limit: start 10 with limit 20 gives 11 lines. A
    // start beyond the limit gives zero or less, which is refused below.
    if (numLines == -1)
        numLines = end - startLine + 1;
    // The sum is made in 64 bits because a large count would overflow an int: start 10 with
    // 2147483647 lines ends at 2147483656.
    const int64_t last = static_cast<int64_t>(startLine) + numLines - 1;
    // The limit alone does not keep a VANC run within one field. With both fields selected, field
    // 2 starting at 564 and its video at 584, a start at 562 has limit 583, yet five lines from
    // there would cross into field 2.
    if (area == AREA_VANC && numLines > 0 && p.Line2Field(startLine) != p.Line2Field(static_cast<int>(last)))
        return NURVO_E_INVALID_LINE;
    if (numLines <= 0 || last > end)
        return NURVO_E_INVALID_LINE;
    return NURVO_OK;
}

NURVO_RESULT FrameBufImpl::ValidateLines(int& startLine, int& numLines, int numbering, int area, int fieldSel)
{
    // The order matters: this call turns the start line into the absolute line that the count
    // check measures from.
    const NURVO_RESULT result = ValidateStartLine(startLine, numbering, area, fieldSel);
    return NurvoFailed(result) ? result : ValidateNumLines(startLine, numLines, area, fieldSel);
}

NURVO_RESULT FrameBufImpl::ValidateStartLineAndNumLinesHanc(int& startLine, int& numLines, int numbering,
                                                            int fieldSel)
{
    return ValidateLines(startLine, numLines, numbering, AREA_HANC, fieldSel);
}

NURVO_RESULT FrameBufImpl::ValidateStartLineAndNumLinesVanc(int& startLine, int& numLines, int numbering,
                                                            int fieldSel)
{
    return ValidateLines(startLine, numLines, numbering, AREA_VANC, fieldSel);
}

NURVO_RESULT FrameBufImpl::ValidateStartLineAndNumLinesVideo(int& startLine, int& numLines, int numbering,
                                                             int fieldSel)
{
    return ValidateLines(startLine, numLines, numbering, AREA_VIDEO, fieldSel);
}

NURVO_RESULT FrameBufImpl::ValidateStartLineAndNumLinesFrame(int& startLine, int& numLines, int numbering,
                                                             int fieldSel)
{
    // The frame area takes in active and blanking lines alike, which is why raw line and section
    // transfers use it.
    return ValidateLines(startLine, numLines, numbering, AREA_FRAME, fieldSel);
}
