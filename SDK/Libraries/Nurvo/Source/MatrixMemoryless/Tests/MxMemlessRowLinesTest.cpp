// Rows of the public matrix process on /dev/KyPcie4 by the lines they ask:
// a row whose video field or raw part would hold no line is refused at
// start with the configuration code and a line naming the row, as the
// classic engine does; the narrowest rows that hold lines run, and their
// frames marked valid have their buffers.
#include "MxMemlessRowRig.h"
#include "MxRowLineCases.h"

#include <string>

namespace {

class MxMemlessRowLines : public MemlessInputFixture
{
};

// Row 0 is output 5, row 1 input 1.
TEST_F(MxMemlessRowLines, RowsWithoutLinesAreRefusedAtStart)
{
    UseCard(MemlessClock(0.25));
    for (const MxRowLineCase& c : MxRowLineCases())
    {
        SCOPED_TRACE(c.m_What);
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
            continue;
        // Until a received frame of the row came (the first ones may carry
        // no picture yet).
        const auto received = [&] {
            for (const MemlessSeen& f : seen.Row(row))
                if (f.m_Status == KY_FRMSTATUS_OK)
                    return true;
            return false;
        };
        for (size_t n = 4; !received() && n <= 100; n += 4)
            if (!seen.WaitFor(n))
                break;
        seen.Freeze();
        EXPECT_EQ(NURVO_OK, process.Stop());
        int whole = 0;
        for (const MemlessSeen& f : seen.Row(row))
            if (f.m_Status == KY_FRMSTATUS_OK)
            {
                EXPECT_TRUE(f.m_PictureOk) << "frame " << f.m_FrameNo;
                whole++;
            }
        EXPECT_GT(whole, 0);
    }
}

} // namespace
