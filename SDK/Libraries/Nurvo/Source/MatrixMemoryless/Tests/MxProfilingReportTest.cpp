// The profiling report: its exact lines for an input row, an output row and
// two phases, the warm-up and steady lines of an entry, a profile without
// samples, times with pauses, and the formatting of times and fields.
#include "MatrixMemoryless/MxProfilingReport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace MxProfilingReport;

// What the report writes, line by line.
template <typename F>
std::vector<std::string> ReportLines(F print)
{
    // The temporary file gives the print functions a real FILE* and is deleted by the system once
    // closed.
    std::FILE* out = std::tmpfile();
    if (out == nullptr)
        return {};
    print(out);
    // A stream opened for update needs a reposition between writing and reading; this also takes
    // the reading back to the first byte.
    std::rewind(out);
    std::vector<std::string> lines;
    std::string line;
    // The character stays an int so that EOF remains distinct from every byte value.
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out))
    {
        if (c == '\n')
        {
            lines.push_back(line);
            line.clear();
        }
        else
            line += static_cast<char>(c);
    }
    std::fclose(out);
    // Text after the last newline is not in the returned lines; it shows up only as this failure.
    EXPECT_TRUE(line.empty()) << "every line ends with a newline";
    return lines;
}

// The eleven fields of a line in their widths.
std::string ReportFields(const char* row, const char* phase, const char* avg, const char* idleAvg,
                         const char* max, const char* idleMax, const char* min, const char* idleMin,
                         const char* tot, const char* frames, const char* buf)
{
    // Nothing is put between the fields: each brings its own padding, so a field one space too
    // wide or narrow shifts the whole line and fails the comparison.
    return std::string(row) + phase + avg + idleAvg + max + idleMax + min + idleMin + tot + frames + buf;
}

// Eleven spaces, as wide as the "  (+idle)  " heading, for entries whose elapsed and active times
// are the same.
const char* const ReportNoIdle = "           ";

// Times are in microseconds: 20000 is reported as 20.00 ms. All samples are equal, so average,
// maximum and minimum must agree.
MxProfile ReportProfile(int samples, int64_t elapsed, int64_t active)
{
    MxProfile profile;
    profile.Init(KyFractionInt{50, 1});
    for (int i = 0; i < samples; i++)
        profile.AddSample(elapsed, active);
    return profile;
}

TEST(MxProfilingReport, FormatsTimesAndCentresFields)
{
    // The flag forces seconds even for short times. Otherwise 500 ms still prints as milliseconds,
    // and larger times lose decimals as they grow: 2.00s, 60.0s, 300s, then minutes.
    const struct
    {
        double m_Ms;
        bool m_Seconds;
        const char* m_Text;
    } times[] = {
        {250, false, "250.00"}, {250, true, "0.25s"},   {1500, false, "1.50s"},
        {30000, false, "30.0s"}, {90000, false, "90s"}, {600000, false, "10.0min"},
        {0, false, "0.00"},      {0, true, "0.00s"},    {500, false, "500.00"},
        {2000, false, "2.00s"},  {60000, false, "60.0s"}, {300000, false, "300s"},
    };
    for (const auto& t : times)
        EXPECT_STREQ(t.m_Text, FmtTime(t.m_Ms, t.m_Seconds)) << t.m_Ms << " " << t.m_Seconds;

    char field[32];
    EXPECT_STREQ("   min   ", StrCen(9, field, sizeof(field), "%s", "min"));
    // Five spaces surround four characters: the odd one goes to the left, three before and two
    // after.
    EXPECT_STREQ("   #buf  ", StrCen(9, field, sizeof(field), "%s", "#buf"));
    EXPECT_STREQ("exactly", StrCen(7, field, sizeof(field), "%s", "exactly"));
    // The width only pads. Text longer than it is kept whole as long as the buffer has room.
    EXPECT_STREQ("longer than the field", StrCen(5, field, sizeof(field), "%s", "longer than the field"));
    EXPECT_STREQ("     ", StrCen(5, field, sizeof(field), "%s", ""));
    EXPECT_EQ(nullptr, StrCen(5, nullptr, 10, "%s", "x"));
}

TEST(MxProfilingReport, ALongTextStaysWithinTheCallersBuffer)
{
    // Two 64-bit numbers do not fit a small field buffer; nothing is
    // written past it.
    char field[16 + 4];
    // The buffer has four bytes more than the size passed below; their '#' marks reveal a write
    // past that size.
    std::memset(field, '#', sizeof(field));
    // Of 16 bytes, 15 hold text and the last the terminator. The lowest 64-bit value is written as
    // a subtraction because its magnitude does not fit a long long literal.
    ASSERT_EQ(field, StrCen(15, field, 16, "%lld..%lld", -9223372036854775807LL - 1, 9223372036854775807LL));
    EXPECT_STREQ("-92233720368547", field);
    EXPECT_EQ(std::string(4, '#'), std::string(field + 16, 4));
    // A size of one leaves room for the terminator alone.
    char tiny[1] = {'x'};
    StrCen(9, tiny, sizeof(tiny), "%s", "min");
    EXPECT_EQ('\0', tiny[0]);
}

TEST(MxProfilingReport, AnInputRowAnOutputRowAndTwoPhases)
{
    // The first 100 samples form the warm-up line, 100 x 20 ms = 2.00s; the other 50 form the
    // steady line, 50 x 20 ms = 1.00s.
    const MxProfile input = ReportProfile(150, 20000, 20000);   // warm-up and steady
    const MxProfile output = ReportProfile(100, 4000, 4000);    // warm-up only
    // Without samples the entry still prints one line, with zero times and the empty frame range
    // 1..0.
    const MxProfile phase0;                                      // no samples
    // Longer than a frame period: the lag grows by 9,998 us per sample.
    const MxProfile phase1 = ReportProfile(101, 30000, 30000);
    const std::vector<std::string> lines = ReportLines([&](std::FILE* out) {
        PrintReport(out, 4, {{&input, nullptr}, {nullptr, &output}}, {&phase0, &phase1});
    });

    const std::string rule(108, '=');
    const std::vector<std::string> expected = {
        "",
        rule,
        "== Profiling Info. NOTE: time unit is ms, unless specified otherwise",
        "==",
        "== Configuration: #rows=2, #phases=2, delay=4",
        "",
        ReportFields(" row ", "   phase  ", "   avg   ", "  (+idle)  ", "   max   ", "  (+idle)  ",
                     "   min   ", "  (+idle)  ", "   tot   ", "    #frames    ", "   #buf  "),
        ReportFields("  1  ", "  PREPROC ", "  20.00  ", ReportNoIdle, "  20.00  ", ReportNoIdle,
                     "  20.00  ", ReportNoIdle, "  2.00s  ", "     1..100    ", "   1.0   "),
        ReportFields("     ", "          ", "  20.00  ", ReportNoIdle, "  20.00  ", ReportNoIdle,
                     "  20.00  ", ReportNoIdle, "  1.00s  ", "    101..150   ", "   1.0   "),
        "",
        ReportFields("  2  ", " POSTPROC ", "   4.00  ", ReportNoIdle, "   4.00  ", ReportNoIdle,
                     "   4.00  ", ReportNoIdle, "  0.40s  ", "     1..100    ", "   1.0   "),
        "",
        ReportFields("  -  ", "  PHASE-0 ", "   0.00  ", ReportNoIdle, "   0.00  ", ReportNoIdle,
                     "   0.00  ", ReportNoIdle, "  0.00s  ", "      1..0     ", "   0.0   "),
        ReportFields("  -  ", "  PHASE-1 ", "  30.00  ", ReportNoIdle, "  30.00  ", ReportNoIdle,
                     "  30.00  ", ReportNoIdle, "   3.0s  ", "     1..100    ", "   50.5  "),
        ReportFields("     ", "          ", "  30.00  ", ReportNoIdle, "  30.00  ", ReportNoIdle,
                     "  30.00  ", ReportNoIdle, "  0.03s  ", "    101..101   ", "   1.0   "),
        "",
        rule,
        "",
    };
    EXPECT_EQ(expected, lines);
    // The first six lines are the title block and have no fixed width. From the headings on, the
    // field widths add up to the rule: 5 + 10 + 5 x 9 + 3 x 11 + 15 = 108.
    for (size_t i = 6; i < lines.size(); i++)
    {
        if (!lines[i].empty())
        {
            EXPECT_EQ(108u, lines[i].size()) << i;
        }
    }
}

TEST(MxProfilingReport, PausedTimeShowsTheActiveTimeWithTheElapsedBeside)
{
    // The total counts active time: 3 x 10 ms = 0.03s, where elapsed time would give 0.09s.
    MxProfile profile = ReportProfile(3, 30000, 10000);
    profile.m_HadPauses = true;
    const std::vector<std::string> lines =
        ReportLines([&](std::FILE* out) { PrintEntry(out, "-", "PHASE-0", profile); });
    // Three samples do not get past the warm-up, so there is no steady line. The assertion also
    // guards the access to lines[0].
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(ReportFields("  -  ", "  PHASE-0 ", "  10.00  ", "  (30.00)  ", "  10.00  ", "  (30.00)  ",
                           "  10.00  ", "  (30.00)  ", "  0.03s  ", "      1..3     ", "   2.0   "),
              lines[0]);
}

TEST(MxProfilingReport, NoPhasesPrintNothing)
{
    // An empty list writes not even a blank separator line, and neither does a row with no input
    // and no output profile.
    EXPECT_TRUE(ReportLines([](std::FILE* out) { PrintPhases(out, {}); }).empty());
    EXPECT_TRUE(ReportLines([](std::FILE* out) { PrintRow(out, 3, nullptr, nullptr); }).empty());
}

} // namespace
