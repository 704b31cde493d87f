// The data of one side of a matrix frame: lines of both fields in one
// sequence, and the buffers released with the object.
#include "Matrix/MxFrameData.h"
#include "MxDataBufTestFrame.h"

#include <gtest/gtest.h>

namespace {

KyMxVideoConfig FrameDataConfig(int lines1, int lines2)
{
    KyMxVideoConfig c;
    c.m_PixelFormat = KY_PXFMT_UYVY422_8B;
    c.m_NumLines1 = lines1;
    c.m_NumLines2 = lines2;
    return c;
}

TEST(MxFrameData, LinesOfBothFieldsInOneSequence)
{
    DataBufTestFrame frame;
    const KyMxVideoProps props(KyVideoStandard{NURVO_VIDSTD_625I50, 0}, KY_PXFMT_UYVY422_8B);
    MxDataBufVideo* f1 = new MxDataBufVideo(1);
    MxDataBufVideo* f2 = new MxDataBufVideo(2);
    ASSERT_EQ(NURVO_OK, f1->InitDesc(FrameDataConfig(288, 288), props));
    ASSERT_EQ(NURVO_OK, f2->InitDesc(FrameDataConfig(288, 288), props));
    ASSERT_EQ(NURVO_OK, f1->AllocMinSize(&frame, *f2, false));
    f1->AddRef();
    f2->AddRef();
    {
        MxDecData dec(&frame);
        KyMxVideoLine line;
        EXPECT_EQ(NURVO_E_NOT_FOUND, dec.GetVideoLine(0, line));
        dec.m_VideoBuf[0] = f1;
        EXPECT_EQ(NURVO_OK, dec.GetVideoLine(287, line));
        // One past field 1 is field 2's first line, missing on a
        // progressive frame.
        EXPECT_EQ(NURVO_E_NOT_FOUND, dec.GetVideoLine(288, line));
        dec.m_VideoBuf[1] = f2;
        KyMxVideoLine direct;
        ASSERT_EQ(NURVO_OK, dec.GetVideoLine(288, line));
        ASSERT_EQ(NURVO_OK, f2->GetLine(0, direct));
        ASSERT_FALSE(line.m_Planes.empty());
        EXPECT_EQ(direct.m_Planes[0].m_pData, line.m_Planes[0].m_pData);
        EXPECT_EQ(NURVO_E_NOT_FOUND, dec.GetVideoLine(2, 0, line));
        EXPECT_EQ(NURVO_E_NOT_FOUND, dec.GetVideoLine(576, line));
    }
    // The side data released its references.
    EXPECT_EQ(1, f2->RefCount());
    f2->Release();
    f1->Release();
}

} // namespace
