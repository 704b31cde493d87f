// The profiling report of the memoryless engine.
#include "MatrixMemoryless/MxProfilingReport.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

namespace MxProfilingReport
{

namespace
{

// Field widths of a line, which add up to LINE_WIDTH.
constexpr int W_ROW = 5;
constexpr int W_PHASE = 10;
constexpr int W_VALUE = 9;
constexpr int W_IDLE = 11;
constexpr int W_FRAMES = 15;
constexpr int W_BUF = 9;
// Room of one field: the widest is #frames with two 64-bit numbers.
constexpr size_t FIELD_SIZE = 64;

// StrCen formats here before it copies into the caller's field, so two calls must not run at the
// same time. A formatted text beyond 255 characters is cut.
char g_WorkBuf[256];
// Kept apart from g_WorkBuf because StrCen reads a FmtTime result while it writes g_WorkBuf. A
// single StrCen call can take only one FmtTime result, since a second would overwrite the first.
char g_TimeBuf[64];

// One report line as padded texts, in heading order. PrintLine reads the fields as strings, so
// they must be filled first.
struct Line
{
    char m_Fields[11][FIELD_SIZE];
};

void PrintLine(std::FILE* out, const Line& line, const Layout& layout)
{
    const auto& f = line.m_Fields;
    // Without the lag column the eleventh field prints as nothing, not as blanks, so the line is
    // W_BUF characters shorter.
    std::fprintf(out, "%s%s%s%s%s%s%s%s%s%s%s\n", f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7],
                 f[8], f[9], layout.m_LagColumn ? f[10] : "");
}

void PrintRule(std::FILE* out, const Layout& layout)
{
    std::fprintf(out, "%s\n", std::string(static_cast<size_t>(layout.m_Width), '=').c_str());
}

// The values of one pair of records (elapsed, active) as milliseconds.
struct Values
{
    double m_Avg;
    double m_Max;
    double m_Min;
    double m_Sum;
};

// Dividing by 1000 turns microseconds into milliseconds. With no samples, average and minimum are
// given as 0, which also avoids a division by zero.
Values ToValues(const MxProfile::Stats& stats)
{
    const uint64_t count = stats.m_Count;
    Values v;
    v.m_Avg = count == 0 ? 0.0 : static_cast<double>(stats.m_Sum / count) / 1000.0;
    v.m_Max = static_cast<double>(stats.m_Max) / 1000.0;
    v.m_Min = count == 0 ? 0.0 : static_cast<double>(stats.m_Min) / 1000.0;
    v.m_Sum = static_cast<double>(stats.m_Sum) / 1000.0;
    return v;
}

// With pauses the main columns show the active times and the bracketed ones the elapsed times.
// Without pauses the main columns show the elapsed times, the idle columns are blank and the
// active record goes unused.
void FillLine(Line& line, const char* label, const char* name, const MxProfile::Stats& elapsed,
              const MxProfile::Stats& active, bool hadPauses, long long first, long long last)
{
    const Values e = ToValues(elapsed);
    const Values a = ToValues(active);
    const Values& shown = hadPauses ? a : e;
    auto& f = line.m_Fields;
    StrCen(W_ROW, f[0], FIELD_SIZE, "%s", label);
    StrCen(W_PHASE, f[1], FIELD_SIZE, "%s", name);
    StrCen(W_VALUE, f[2], FIELD_SIZE, "%s", FmtTime(shown.m_Avg, false));
    StrCen(W_VALUE, f[4], FIELD_SIZE, "%s", FmtTime(shown.m_Max, false));
    StrCen(W_VALUE, f[6], FIELD_SIZE, "%s", FmtTime(shown.m_Min, false));
    if (hadPauses)
    {
        StrCen(W_IDLE, f[3], FIELD_SIZE, "(%s)", FmtTime(e.m_Avg, false));
        StrCen(W_IDLE, f[5], FIELD_SIZE, "(%s)", FmtTime(e.m_Max, false));
        StrCen(W_IDLE, f[7], FIELD_SIZE, "(%s)", FmtTime(e.m_Min, false));
    }
    else
    {
        StrCen(W_IDLE, f[3], FIELD_SIZE, "%s", "");
        StrCen(W_IDLE, f[5], FIELD_SIZE, "%s", "");
        StrCen(W_IDLE, f[7], FIELD_SIZE, "%s", "");
    }
    StrCen(W_VALUE, f[8], FIELD_SIZE, "%s", FmtTime(shown.m_Sum, true));
    // A range wider than the field is kept whole and pushes the last column right:
    // 1000000..2000000 takes 16 characters, one more than W_FRAMES.
    StrCen(W_FRAMES, f[9], FIELD_SIZE, "%lld..%lld", first, last);
    // A period below 1 counts as 1 so that the division is defined. A peak lag of 50000 with a
    // period of 20000 prints as 2.5 frames.
    const double period = elapsed.m_FramePeriod < 1 ? 1.0 : static_cast<double>(elapsed.m_FramePeriod);
    StrCen(W_BUF, f[10], FIELD_SIZE, "%.1f", static_cast<double>(elapsed.m_PeakLag) / period);
}

} // namespace

const Layout& MemlessLayout()
{
    static const Layout layout = {LINE_WIDTH, true, "Configuration"};
    return layout;
}

const Layout& ClassicLayout()
{
    // 108 - 9 = 99, so the rules end where the shortened lines do.
    static const Layout layout = {LINE_WIDTH - W_BUF, false, "Config"};
    return layout;
}

char* StrCen(int width, char* buffer, size_t size, const char* format, ...)
{
    if (buffer == nullptr)
        return nullptr;
    if (size == 0)
        return buffer;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(g_WorkBuf, sizeof(g_WorkBuf), format, args);
    va_end(args);
    // After a failed format the buffer's content can't be relied on, so the field becomes blank.
    if (n < 0)
        g_WorkBuf[0] = '\0';
    const size_t length = std::strlen(g_WorkBuf);
    // Signed, because a text longer than the field must give a negative difference instead of
    // wrapping to a huge padding.
    const long long d = static_cast<long long>(width) - static_cast<long long>(length);
    // What does not fit in the buffer is cut at its end.
    std::string text;
    // An odd remainder puts the extra space on the left: "phase" in 10 characters leaves 5, giving
    // 3 before and 2 after.
    if (d <= 0)
        text = g_WorkBuf;
    else
        text = std::string(static_cast<size_t>(d - d / 2), ' ') + g_WorkBuf +
               std::string(static_cast<size_t>(d / 2), ' ');
    // One byte is held back for the terminator; size is at least 1 here because 0 returned
    // earlier.
    const size_t copied = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return buffer;
}

// The limits are tested from the largest down and are exclusive: 500 gives "500.00", 1500 "1.50s",
// 2500 "2.5s", 90900 "90s" (the fraction is dropped) and 600000 "10.0min". The seconds flag
// changes only values up to 500, so 40 becomes "0.04s".
const char* FmtTime(double ms, bool seconds)
{
    if (ms > 300000.0)
        std::snprintf(g_TimeBuf, sizeof(g_TimeBuf), "%.1fmin", ms / 60000.0);
    else if (ms > 60000.0)
        std::snprintf(g_TimeBuf, sizeof(g_TimeBuf), "%llds", static_cast<long long>(ms / 1000.0));
    else if (ms > 2000.0)
        std::snprintf(g_TimeBuf, sizeof(g_TimeBuf), "%.1fs", ms / 1000.0);
    else if (ms > 500.0 || seconds)
        std::snprintf(g_TimeBuf, sizeof(g_TimeBuf), "%.2fs", ms / 1000.0);
    else
        std::snprintf(g_TimeBuf, sizeof(g_TimeBuf), "%.2f", ms);
    return g_TimeBuf;
}

void PrintHeader(std::FILE* out, int numRows, int numPhases, int delay, const Layout& layout)
{
    std::fprintf(out, "\n");
    PrintRule(out, layout);
    std::fprintf(out, "== Profiling Info. NOTE: time unit is ms, unless specified otherwise\n");
    std::fprintf(out, "==\n");
    std::fprintf(out, "== %s: #rows=%d, #phases=%d, delay=%d\n", layout.m_ConfigLabel, numRows, numPhases, delay);
    std::fprintf(out, "\n");
    static const char* const HEADINGS[11] = {"row", "phase", "avg", "(+idle)", "max", "(+idle)",
                                              "min", "(+idle)", "tot", "#frames", "#buf"};
    // Headings, widths and the fields set in FillLine share one order; a new column has to be
    // added to all three and to PrintLine.
    static const int WIDTHS[11] = {W_ROW, W_PHASE, W_VALUE, W_IDLE, W_VALUE, W_IDLE,
                                   W_VALUE, W_IDLE, W_VALUE, W_FRAMES, W_BUF};
    Line line;
    for (int i = 0; i < 11; i++)
        StrCen(WIDTHS[i], line.m_Fields[i], FIELD_SIZE, "%s", HEADINGS[i]);
    PrintLine(out, line, layout);
}

void PrintEntry(std::FILE* out, const char* label, const char* name, const MxProfile& profile, const Layout& layout)
{
    const MxProfile::Stats* s = profile.m_Stats;
    // Records: 0 warm-up elapsed, 1 steady elapsed, 2 warm-up active, 3 steady active.
    const long long n0 = static_cast<long long>(s[0].m_Count);
    const long long n1 = static_cast<long long>(s[1].m_Count);
    Line line;
    // Frames are numbered from 1 across both lines: 100 warm-up and 400 steady samples give 1..100
    // and 101..500. An empty warm-up still prints its line, with the range 1..0.
    FillLine(line, label, name, s[0], s[2], profile.m_HadPauses, 1, n0);
    PrintLine(out, line, layout);
    if (n1 > 0)
    {
        // Label and name stay blank to show that this line continues the entry above.
        FillLine(line, "", "", s[1], s[3], profile.m_HadPauses, n0 + 1, n0 + n1);
        PrintLine(out, line, layout);
    }
}

void PrintRow(std::FILE* out, int row, const MxProfile* input, const MxProfile* output)
{
    char label[16];
    // Rows are counted from 1 in the report, so row 0 is labelled "1", on both of its entries.
    std::snprintf(label, sizeof(label), "%d", row + 1);
    if (input != nullptr)
        PrintEntry(out, label, "PREPROC", *input);
    if (output != nullptr)
        PrintEntry(out, label, "POSTPROC", *output);
}

void PrintPhases(std::FILE* out, const std::vector<const MxProfile*>& phases)
{
    for (size_t p = 0; p < phases.size(); p++)
    {
        // A missing phase is skipped but keeps its number: with the second of three null, PHASE-0
        // and PHASE-2 are printed.
        if (phases[p] == nullptr)
            continue;
        char name[16];
        std::snprintf(name, sizeof(name), "PHASE-%d", static_cast<int>(p));
        PrintEntry(out, "-", name, *phases[p]);
    }
}

void PrintFooter(std::FILE* out, const Layout& layout)
{
    PrintRule(out, layout);
    std::fprintf(out, "\n");
}

void PrintReport(std::FILE* out, int delay, const std::vector<RowProfiles>& rows,
                 const std::vector<const MxProfile*>& phases)
{
    // The counts are the vector sizes, so null phases and rows without stages are included. Such a
    // row leaves just its blank line.
    PrintHeader(out, static_cast<int>(rows.size()), static_cast<int>(phases.size()), delay);
    for (size_t row = 0; row < rows.size(); row++)
    {
        PrintRow(out, static_cast<int>(row), rows[row].m_pInput, rows[row].m_pOutput);
        std::fprintf(out, "\n");
    }
    PrintPhases(out, phases);
    std::fprintf(out, "\n");
    PrintFooter(out);
}

} // namespace MxProfilingReport
