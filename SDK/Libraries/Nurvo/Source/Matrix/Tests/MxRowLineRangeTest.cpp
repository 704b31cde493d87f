// The line ranges of a row's parts against both matrix engines: the classic
// engine on /dev/Orb7 and the memoryless engine on /dev/KyPcie4, each with a
// 1080i50 input row (port 1) or output row (port 5). A range that does not
// lie within the frame (or field) is refused when the process starts, also
// when start + count overflows an int; one that ends on the last line runs.
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

namespace MxRowLineRangeTests {

constexpr int FieldLines = 540;     // active lines of a 1080i50 field
constexpr int FrameLines = 1125;    // lines of a 1080i50 frame

// The part of a row whose first line and count a case sets.
enum class Part
{
    Field1,
    Field2,
    Raw
};

struct Engine
{
    const char* m_Name;
    int64_t m_Serial;
    // The engine's refusal of a bad video range and of a bad raw range.
    NURVO_RESULT m_VideoRefusal;
    NURVO_RESULT m_RawRefusal;
};

const Engine Engines[] = {
    {"classic", Orb7Serial, NURVO_E_CONFIG, NURVO_E_CONFIG},
    {"memoryless", KyPcie4Serial, NURVO_E_CONFIG_VIDEO, NURVO_E_CONFIG_RAW_SDI},
};

void Noop(KyMxData*, void*) {}

KyMxRowConfig RowOf(Part part, int start, int count)
{
    KyMxRowConfig config;
    config.m_Enable = true;
    if (part == Part::Raw)
    {
        config.m_RawDataEnable = true;
        config.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_10B;
        config.m_RawData.m_Sdi.m_StartLine = start;
        config.m_RawData.m_Sdi.m_NumLines = count;
        return config;
    }
    config.m_VideoEnable = true;
    config.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_8B;
    if (part == Part::Field1)
    {
        config.m_Video.m_StartLine1 = start;
        config.m_Video.m_NumLines1 = count;
    }
    else
    {
        config.m_Video.m_StartLine2 = start;
        config.m_Video.m_NumLines2 = count;
    }
    return config;
}

using MxRowLineRange = EmulationFixture;

// Start of the process with the row configuration on its row 0; a process
// that starts is stopped again.
NURVO_RESULT StartRow(KyMxProcess& process, const KyMxRowConfig& config)
{
    const NURVO_RESULT configured = process.SetRowConfig(0, config);
    if (configured != NURVO_OK)
        return configured;
    const NURVO_RESULT started = process.Start();
    if (started == NURVO_OK)
    {
        EXPECT_EQ(NURVO_OK, process.Stop());
    }
    return started;
}

TEST_F(MxRowLineRange, BothEnginesRefuseARangeBeyondTheFrameAndRunOneEndingOnItsLastLine)
{
    struct Range
    {
        int m_Start;
        int m_Count;
        bool m_Fits;
    };
    // Ranges in terms of the lines of the part (a field's or the frame's).
    const std::function<Range(int)> ranges[] = {
        [](int) { return Range{2, INT_MAX, false}; },
        [](int) { return Range{1, INT_MAX, false}; },
        [](int) { return Range{INT_MAX, INT_MAX, false}; },
        [](int lines) { return Range{lines, 2, false}; },
        [](int lines) { return Range{lines, 1, true}; },
    };
    const Part parts[] = {Part::Field1, Part::Field2, Part::Raw};
    for (const Engine& engine : Engines)
    {
        KyDevice device;
        ASSERT_EQ(NURVO_OK, device.AttachToSerial(engine.m_Serial)) << engine.m_Name;
        for (const bool input : {true, false})
        {
            // One process a side: its row 0 on input 1 or output 5.
            KyMxPort port(&device, input ? 1 : 5);
            ASSERT_EQ(NURVO_OK, port.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_1080I50, 0}, -1));
            KyMxProcess process;
            ASSERT_EQ(NURVO_OK, input ? process.AttachRowToInput(0, port) : process.AttachRowToOutput(0, port, 1));
            ASSERT_EQ(NURVO_OK, process.AddMatrixCbFunc(Noop, nullptr));
            for (const Part part : parts)
                for (const auto& range : ranges)
                {
                    const int lines = part == Part::Raw ? FrameLines : FieldLines;
                    const Range r = range(lines);
                    SCOPED_TRACE(std::string(engine.m_Name) + (input ? " input" : " output") +
                                 (part == Part::Raw ? " raw" : part == Part::Field1 ? " field 1" : " field 2") +
                                 " lines " + std::to_string(r.m_Start) + " + " + std::to_string(r.m_Count));
                    const NURVO_RESULT refusal = part == Part::Raw ? engine.m_RawRefusal : engine.m_VideoRefusal;
                    EXPECT_EQ(r.m_Fits ? NURVO_OK : refusal, StartRow(process, RowOf(part, r.m_Start, r.m_Count)));
                }
        }
        device.Detach();
    }
}

} // namespace MxRowLineRangeTests
