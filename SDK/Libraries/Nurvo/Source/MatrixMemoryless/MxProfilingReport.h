// The profiling reports of the matrix engines: fixed-width text lines with
// the frame timing of every stage and callback phase, times in milliseconds.
// The memoryless engine's lines end in a column of the peak lag in frames;
// the classic engine's have no such column.
#ifndef NURVO_MATRIXMEMORYLESS_MXPROFILINGREPORT_H
#define NURVO_MATRIXMEMORYLESS_MXPROFILINGREPORT_H

#include "Matrix/MxUtility.h"

#include <cstddef>
#include <cstdio>
#include <vector>

namespace MxProfilingReport
{

// Width of a report line.
constexpr int LINE_WIDTH = 108;

struct Layout
{
    int m_Width;                    // of a line, and of the rules
    bool m_LagColumn;               // the "#buf" column
    const char* m_ConfigLabel;      // of the configuration line
};
// The memoryless engine's lines, and the classic engine's.
const Layout& MemlessLayout();
const Layout& ClassicLayout();

// Formats the arguments and centres the text in a field of width characters
// (more spaces on the left); a longer text is kept whole as far as the
// buffer of size bytes holds it. Answers buffer, or null for a null buffer.
char* StrCen(int width, char* buffer, size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// A duration in milliseconds as text: minutes, whole or tenth seconds,
// hundredth seconds (also when seconds is true), else milliseconds. The text
// lives in a shared buffer that the next call overwrites.
const char* FmtTime(double ms, bool seconds);

// The lines before the rows: rule, title, configuration and headings.
void PrintHeader(std::FILE* out, int numRows, int numPhases, int delay, const Layout& layout = MemlessLayout());
// The lines of one profile: the warm-up line and, once there are samples
// after the warm-up, the steady line.
void PrintEntry(std::FILE* out, const char* label, const char* name, const MxProfile& profile,
                const Layout& layout = MemlessLayout());
// The block of a row (0-based): its input and output stage's entries (null:
// no such stage).
void PrintRow(std::FILE* out, int row, const MxProfile* input, const MxProfile* output);
// The block of the callback phases.
void PrintPhases(std::FILE* out, const std::vector<const MxProfile*>& phases);
// The closing rule.
void PrintFooter(std::FILE* out, const Layout& layout = MemlessLayout());

struct RowProfiles
{
    const MxProfile* m_pInput;      // null: the row has no input stage
    const MxProfile* m_pOutput;     // null: the row has no output stage
};
// The whole report of the rows in use and the phases.
void PrintReport(std::FILE* out, int delay, const std::vector<RowProfiles>& rows,
                 const std::vector<const MxProfile*>& phases);

} // namespace MxProfilingReport

#endif // NURVO_MATRIXMEMORYLESS_MXPROFILINGREPORT_H
