// Rows of the public matrix process on /dev/KyPcie4 by the lines they ask:
// a row whose video field or raw part would hold no line is refused at
// start with the configuration code and a line naming the row, as the
// classic engine does; the narrowest rows that hold lines run, and their
// frames marked valid have their buffers.
#include "MxMemlessRowRig.h"
#include "MxRowLineCases.h"
#include "Starvation.h"

#include <map>
#include <string>

namespace {

class MxMemlessRowLines : public MemlessInputFixture
{
protected:
    // The callbacks within which a started row must deliver a whole frame
    // (the first ones may carry no picture yet).
    static constexpr size_t MaxCallbacks = 100;
    // A wait in which no callback came for this long has stalled.
    static constexpr int StallSeconds = 60;

    // Runs the case once: sets up rows 0 (output 5) and 1 (input 1) with the
    // case's configuration on its row and starts the process. A refused
    // start is checked and ends the run. A started one runs until a whole
    // frame of the row came or MaxCallbacks callbacks passed; every whole
    // frame must have its buffers. The run meets its bound when a whole
    // frame came.
    void RunCase(const MxRowLineCase& c, TimingRun& run)
    {
        const int row = c.m_OnInput ? 1 : 0;
        const KyMxRowConfig plain = MemlessVideoRow(KY_PXFMT_UYVY422_8B, false);
        KyMxPort out(&m_Device, 5), in(&m_Device, 1);
        ASSERT_EQ(NURVO_OK, out.SetVideoStandard(KyVideoStandard{c.m_VidStd, 0}, -1));
        ASSERT_EQ(NURVO_OK, in.SetVideoStandard(KyVideoStandard{c.m_VidStd, 0}, -1));
        const bool interlaced = MemlessProps(c.m_VidStd).m_FrameProps.IsInterlaced();
        MemlessCollector seen(2);
        seen.SetCheck(row, [interlaced](KyMxFrame& frame, int) { return MxValidPartsHaveBuffers(frame, interlaced); });
        KyMxProcess process;
        ASSERT_EQ(NURVO_OK, process.AttachRowToOutput(0, out, 0));
        ASSERT_EQ(NURVO_OK, process.AttachRowToInput(1, in));
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(0, row == 0 ? c.m_Config : plain));
        ASSERT_EQ(NURVO_OK, process.SetRowConfig(1, row == 1 ? c.m_Config : plain));
        ASSERT_EQ(NURVO_OK, process.SetThreadScheduling(MemlessTestScheduling()));
        ASSERT_EQ(NURVO_OK, process.AddMatrixCbFunc(MemlessCollector::Callback, &seen));
        if (!MxStartOrRefuseRow(process, row, c.m_Expected))
        {
            run.m_Met = true;
            return;
        }
        const bool whole =
            seen.WaitForFrame(row, [](const MemlessSeen& f) { return f.m_Status == KY_FRMSTATUS_OK; }, MaxCallbacks,
                              StallSeconds);
        seen.Freeze();
        // The waiting figures while the process's threads still run.
        run.End();
        EXPECT_EQ(NURVO_OK, process.Stop());
        const std::vector<MemlessSeen> frames = seen.Row(row);
        std::map<KyMxFrameStatus, int> statuses;
        for (const MemlessSeen& f : frames)
        {
            statuses[f.m_Status]++;
            if (f.m_Status == KY_FRMSTATUS_OK)
            {
                EXPECT_TRUE(f.m_PictureOk) << "frame " << f.m_FrameNo;
            }
        }
        run.m_Met = whole;
        run.m_Figure = (whole ? "a whole frame" : "no whole frame") + std::string(" of the row in ") +
                       std::to_string(frames.size()) + " callbacks" +
                       (whole || frames.size() >= MaxCallbacks
                            ? ""
                            : " (then none for " + std::to_string(StallSeconds) + " s)") +
                       ", statuses";
        for (const auto& s : statuses)
            run.m_Figure += std::string(" ") + NurvoMxFrameStatus2Str(s.first) + " " + std::to_string(s.second);
    }
};

// Row 0 is output 5, row 1 input 1. Whether a started row's whole frame
// comes within the callbacks is timing. A frame is lost to the host only
// when the process's threads are held up near it; taking a delay of half a
// frame period as enough to lose the two frames around it, losing all of
// the callbacks' frames takes waits of a quarter of a frame period per
// callback in all. A run without a whole frame whose threads waited more
// than that for a processor is starved and runs again, twice at most; the
// refusals and the buffers of whole frames are checked on every run.
TEST_F(MxMemlessRowLines, RowsWithoutLinesAreRefusedAtStart)
{
    const std::string clock = MemlessClock(0.25);
    UseCard(clock);
    for (const MxRowLineCase& c : MxRowLineCases())
    {
        SCOPED_TRACE(c.m_What);
        const double periodNs = MemlessProps(c.m_VidStd).m_FrameProps.m_FramePeriodNs / std::stod(clock);
        const int64_t starvedNs = static_cast<int64_t>(MaxCallbacks * periodNs / 4);
        EXPECT_TRUE(MeetsTimingUnlessStarved(3, starvedNs, [&](TimingRun& run) { RunCase(c, run); }));
    }
}

} // namespace
