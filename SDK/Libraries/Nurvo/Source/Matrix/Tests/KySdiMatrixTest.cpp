// Tests of the older SDI matrix on the emulated SDI matrix card /dev/Orb7:
// rows and their limits, the common start and frame window, and the thread
// that keeps the inputs together.
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "Matrix/FrameBufImpl.h"
#include "Matrix/SdiMatrixImpl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// The card's frame clock at a quarter of real time, where a test compares
// the frames of two ports read one after the other.
std::string SlowCards(std::string cards)
{
    return ReplaceFirst(cards, "[sdi-matrix]\n", "[sdi-matrix]\nvideo-clock = 0.25\n") ? cards : std::string();
}

// The input rows of a start received frame 1003 first (the start frame 1000
// plus the input's 3): the frame before it was never received, and the
// last frame came whole periods of 1080i50 after it by the card's time
// stamps, however late the test looked.
void ExpectStartFrame(KyFrameBuffer& row, long long last)
{
    KyFrameInfo first, info;
    EXPECT_NE(NURVO_OK, row.GetFrameInfo(1002, info)) << "a frame before the start";
    ASSERT_EQ(NURVO_OK, row.GetFrameInfo(1003, first));
    ASSERT_EQ(NURVO_OK, row.GetFrameInfo(last, info));
    EXPECT_EQ((last - 1003) * 2160000, info.m_Timestamp - first.m_Timestamp);
}

class KySdiMatrixTest : public EmulationFixture
{
};

NURVO_RESULT RowCode(KySdiMatrix& matrix, int index)
{
    try
    {
        matrix.Row(index);
        return NURVO_OK;
    }
    catch (const KyExc& exception)
    {
        return exception.m_Code;
    }
}

TEST_F(KySdiMatrixTest, RowsOfTheAttachedDevices)
{
    KyDevice orb7, orb1, orb0;
    ASSERT_EQ(NURVO_OK, orb7.AttachToSerial(Orb7Serial));
    ASSERT_EQ(NURVO_OK, orb1.AttachToSerial(4702178000025LL));
    ASSERT_EQ(NURVO_OK, orb0.AttachToSerial(Orb0Serial));
    KySdiMatrix matrix;
    int rows = -1;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, matrix.Detach());
    EXPECT_EQ(NURVO_E_DEVICE, matrix.Attach(nullptr, rows));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, matrix.Attach(&orb0, rows));
    ASSERT_EQ(NURVO_OK, matrix.Attach(&orb7, rows));
    EXPECT_EQ(8, rows);
    ASSERT_EQ(NURVO_OK, matrix.Attach(&orb7, rows));
    EXPECT_EQ(8, rows);
    // Four more matrix ports would pass eight rows.
    EXPECT_EQ(NURVO_E_CONFIG, matrix.Attach(&orb1, rows));
    EXPECT_EQ(0, rows);
    EXPECT_EQ(NURVO_E_INVALID_ROW, RowCode(matrix, -1));
    EXPECT_EQ(NURVO_E_INVALID_ROW, RowCode(matrix, 8));
    EXPECT_EQ(NURVO_OK, RowCode(matrix, 7));
    KyMatrixInfo info;
    EXPECT_EQ(NURVO_E_NOT_IMPLEMENTED, matrix.GetMatrixInfo(info));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, matrix.SetIoConfig(0, 21, 21, -1, -1));
    // Nothing attached to a row yet.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, matrix.Start(true));
    // A row of the matrix refuses the stand-alone delays and flags.
    KyFrameBuffer& row = matrix.Row(4);
    EXPECT_EQ(NURVO_E_INVALID_DELAY, row.AttachToOutput(&orb7, 5, 2));
    EXPECT_EQ(NURVO_E_INVALID_DELAY, row.AttachToOutput(&orb7, 5, 17));
    ASSERT_EQ(NURVO_OK, row.AttachToOutput(&orb7, 5, 3));
    int status = 0, latched = 0;
    EXPECT_EQ(NURVO_E_EMBEDDED, row.GetFlags(status, latched));
    EXPECT_EQ(NURVO_OK, matrix.Detach());
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, matrix.Detach());
    // Orb1's four rows now fit.
    ASSERT_EQ(NURVO_OK, matrix.Attach(&orb1, rows));
    EXPECT_EQ(4, rows);
}

TEST_F(KySdiMatrixTest, AFifthDeviceIsRefused)
{
    std::string cards;
    for (int i = 0; i < 5; ++i)
    {
        const std::string serial = std::to_string(4702188000100LL + i);
        cards += "[card]\nname = matrix" + std::to_string(i) + "\nfamily = orb\ntype-number = 2188\nserial = " +
                 serial + "\ndriver-version = 4.28.0.170\nproperty = REF_CLK_SUPPORTS_CNT 0\n\n"
                 "[port 1]\ncaps = INPUT SDI HDSDI MATRIX 1080I50\n"
                 "io-config = IODIR INPUT INPUT\nio-config = IOSTD HDSDI 1080I50\n\n";
    }
    WriteCards(cards);
    KySdiMatrix matrix;
    KyDevice devices[5];
    int rows = -1;
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_EQ(NURVO_OK, devices[i].AttachToSerial(4702188000100LL + i)) << i;
        EXPECT_EQ(i < 4 ? NURVO_OK : NURVO_E_CONFIG, matrix.Attach(&devices[i], rows)) << i;
    }
    EXPECT_EQ(0, rows);
    EXPECT_EQ(NURVO_E_INVALID_ROW, RowCode(matrix, 4));
}

// The current frames of the rows, read until two reads agree.
std::vector<long long> CurrentFrames(KySdiMatrix& matrix, int rows)
{
    std::vector<long long> frames(static_cast<size_t>(rows)), again(frames.size());
    for (int tries = 0; tries < 10; ++tries)
    {
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < rows; ++i)
                matrix.Row(i).GetCurFrame((pass == 0 ? frames : again)[static_cast<size_t>(i)]);
        if (frames == again)
            break;
    }
    return frames;
}

// The thread that keeps the rows together leaves out a row whose frame did
// not move in its 250 ms: the card runs in real time.
TEST_F(KySdiMatrixTest, InputRowsStartTogetherAndStayTogether)
{
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb7Serial));
    KySdiMatrix matrix;
    int rows = 0;
    ASSERT_EQ(NURVO_OK, matrix.Attach(&device, rows));
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(NURVO_OK, matrix.Row(i).AttachToInput(&device, i + 1)) << i;
    ASSERT_EQ(NURVO_OK, matrix.Start(true));
    EXPECT_EQ(NURVO_OK, matrix.Start(true));
    long long first = 0, last = 0;
    ASSERT_EQ(NURVO_OK, matrix.WaitFrame(first, last));
    EXPECT_GE(last, 1003);
    EXPECT_EQ(last - 1, first);
    for (int i = 0; i < 4; ++i)
        ASSERT_NO_FATAL_FAILURE(ExpectStartFrame(matrix.Row(i), last)) << i;

    // Input 2 drops three frames: the row ahead drops one.
    auto& lagging = dynamic_cast<FrameBufImpl&>(matrix.Row(1));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(NURVO_OK, lagging.DropFrame(0));
    ASSERT_EQ(NURVO_OK, matrix.WaitFrame(first, last));
    const long long dropped = last;
    bool followed = false;
    std::vector<long long> frames;
    for (int waits = 0; waits < 100 && !followed; ++waits)
    {
        ASSERT_EQ(NURVO_OK, matrix.WaitFrame(first, last));
        frames = CurrentFrames(matrix, 4);
        followed = frames[2] - frames[0] == 1 && frames[3] == frames[2];
    }
    EXPECT_TRUE(followed) << frames[0] << " " << frames[1] << " " << frames[2] << " " << frames[3];
    EXPECT_LE(last - dropped, 50);      // frames of the card: the thread looks every 250 ms, 6 of them
    for (int i = 1; i < 4; ++i)
        EXPECT_LE(std::abs(frames[static_cast<size_t>(i)] - frames[0]), 2) << i;
    EXPECT_EQ(3, frames[2] - frames[1]);
    ASSERT_EQ(NURVO_OK, matrix.Start(false));
    EXPECT_EQ(NURVO_OK, matrix.Detach());
}

// The card with ports 2 and 4 made outputs: each pair of ports 1-2 and 3-4
// then holds an input and an output, as a row with both needs.
std::string PairedCard()
{
    std::string cards = EmuControl::DefaultDescription();
    const size_t card = cards.find("type-number = 2188");
    for (const char* port : {"[port 2]", "[port 4]"})
    {
        const size_t at = card == std::string::npos ? card : cards.find(port, card);
        if (at == std::string::npos ||
            !ReplaceFirst(cards, "caps = INPUT MATRIX MATRIX2 SDIRX", "caps = OUTPUT MATRIX MATRIX2 FRACMODE GENLOCKED", at) ||
            !ReplaceFirst(cards, "io-config = IODIR INPUT INPUT\n",
                          "io-config = IODIR OUTPUT OUTPUT\nio-config = FRACMODE FALSE\nio-config = GENLOCKED FALSE\n", at))
            return "";
    }
    return cards;
}

// Rows with an input and an output each: the matrix's window starts at the
// last frame plus 2 less the smallest delay (3 and 5: first = last - 1).
TEST_F(KySdiMatrixTest, RowsWithOutputsReportTheirWindow)
{
    const std::string cards = SlowCards(PairedCard());
    ASSERT_FALSE(cards.empty());
    WriteCards(cards);
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb7Serial));
    KySdiMatrix matrix;
    int rows = 0;
    ASSERT_EQ(NURVO_OK, matrix.Attach(&device, rows));
    ASSERT_EQ(8, rows);
    ASSERT_EQ(NURVO_OK, matrix.Row(0).AttachToInput(&device, 1));
    ASSERT_EQ(NURVO_OK, matrix.Row(0).AttachToOutput(&device, 2, 3));
    ASSERT_EQ(NURVO_OK, matrix.Row(1).AttachToInput(&device, 3));
    ASSERT_EQ(NURVO_OK, matrix.Row(1).AttachToOutput(&device, 4, 5));
    // A port of another pair does not join a row.
    EXPECT_EQ(NURVO_E_CONFIG, matrix.Row(1).AttachToOutput(&device, 6, 3));
    ASSERT_EQ(NURVO_OK, matrix.Start(true));
    long long first = 0, last = 0;
    ASSERT_EQ(NURVO_OK, matrix.WaitFrame(first, last));
    EXPECT_GE(last, 1003);
    EXPECT_EQ(last - 1, first);
    // The outputs run their delays behind the input's frames.
    auto& row = dynamic_cast<FrameBufImpl&>(matrix.Row(1));
    int delay = 0;
    ASSERT_EQ(NURVO_OK, row.GetMinIn2OutDelay(delay));
    EXPECT_EQ(5, delay);
    int64_t input = 0, output = 0;
    ASSERT_EQ(NURVO_OK, row.InputChannel()->GetCurFrame(input));
    ASSERT_EQ(NURVO_OK, row.FirstOutputChannel()->GetCurFrame(output));
    EXPECT_LE(std::abs((input - output) - 5), 1);
    ASSERT_EQ(NURVO_OK, matrix.Start(false));
}

// A start that fails on a row stops the rows started before it; the next
// start runs them all.
TEST_F(KySdiMatrixTest, AStartThatFailsPartWayStopsTheRows)
{
    std::string cards = EmuControl::DefaultDescription();
    ASSERT_TRUE(ReplaceFirst(cards, "[sdi-matrix]\n",
                             "[fault]\nrequest = ORB_IOCTL_MATRIX_CMD\ncommand = 24\nafter = 1\ncount = 1\n"
                             "status = 65541\n\n[sdi-matrix]\n"));
    WriteCards(cards);
    KyDevice device;
    ASSERT_EQ(NURVO_OK, device.AttachToSerial(Orb7Serial));
    KySdiMatrix matrix;
    int rows = 0;
    ASSERT_EQ(NURVO_OK, matrix.Attach(&device, rows));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(NURVO_OK, matrix.Row(i).AttachToInput(&device, i + 1));
    EXPECT_TRUE(NurvoFailed(matrix.Start(true)));
    auto& row = dynamic_cast<FrameBufImpl&>(matrix.Row(0));
    int64_t frame = 0;
    EXPECT_TRUE(NurvoFailed(row.InputChannel()->GetCurFrame(frame))) << "row 0 still runs";
    ASSERT_EQ(NURVO_OK, matrix.Start(true));
    long long first = 0, last = 0;
    ASSERT_EQ(NURVO_OK, matrix.WaitFrame(first, last));
    EXPECT_GE(last, 1003);
    ASSERT_NO_FATAL_FAILURE(ExpectStartFrame(matrix.Row(0), last));
    ASSERT_EQ(NURVO_OK, matrix.Start(false));
}

} // namespace
