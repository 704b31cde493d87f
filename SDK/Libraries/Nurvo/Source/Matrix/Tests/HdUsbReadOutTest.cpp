// The read-out of a USB frame slot with records whose first line and count
// reach past the frame however large they are: refused before any byte is
// read or written, and sizes that no int counts given as INT_MAX.
#include "Matrix/HdUsbConvert.h"
#include "Matrix/HdUsbReadOut.h"
#include "Matrix/HdUsbStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace HdUsbReadOutTests {

TEST(HdUsbReadOut, RecordsPastTheFrameAreRefusedWhateverTheirSums)
{
    KyVideoStandard standard;
    standard.m_VidStd = NURVO_VIDSTD_1080I50;
    const MxFramePropsSdi props(standard);
    KyFrameBuf slot(props);
    ASSERT_TRUE(slot.Prepare(props, 2));
    const HdUsbReadOut::Slot complete{slot.m_pPayload, slot.m_PayloadCapacity, 2};
    std::vector<uint8_t> buffer(1 << 16, 0xA5);
    struct Range
    {
        int start, lines;
    } ranges[] = {{2, INT_MAX}, {INT_MAX, INT_MAX}, {INT_MAX, 2}, {props.NumLines(), 2}};
    for (const Range& r : ranges)
    {
        SCOPED_TRACE(testing::Message() << "lines " << r.start << " + " << r.lines);
        KyFrameBufTrParsVideo video(1, 1, -1, 0);
        KyFrameBufTrParsRaw raw(0, -1);
        KyFrameBufTrParsAnc2 anc(2, 0, false);
        for (KyFrameBufTrPars* pars : {static_cast<KyFrameBufTrPars*>(&video), static_cast<KyFrameBufTrPars*>(&raw),
                                       static_cast<KyFrameBufTrPars*>(&anc)})
            ASSERT_EQ(NURVO_OK, pars->SetCommon(0, buffer.data(), int(buffer.size()), 128, r.start, r.lines));
        EXPECT_EQ(NURVO_E_INVALID_ARG, HdUsbReadOut::ReadVideo(props, complete, video, int(buffer.size())));
        EXPECT_EQ(NURVO_E_INVALID_ARG, HdUsbReadOut::ReadCompleteLines(props, complete, raw, int(buffer.size())));
        EXPECT_EQ(NURVO_E_INVALID_ARG, HdUsbReadOut::ReadCompleteAnc(props, complete, anc));
        EXPECT_EQ(NURVO_E_INVALID_ARG, HdUsbReadOut::RebuildLines(props, slot, raw, int(buffer.size())));
    }
    for (uint8_t b : buffer)
        ASSERT_EQ(0xA5, b);

    // The size of INT_MAX lines.
    KyFrameBufTrParsVideo video(1, 1, -1, 0);
    video.m_DataFormat = 128;
    video.m_NumLines = INT_MAX;
    int size = 0;
    ASSERT_EQ(NURVO_OK, HdUsbReadOut::VideoSize(props, video, size));
    EXPECT_EQ(INT_MAX, size);
    EXPECT_EQ(INT_MAX, HdUsbTransferBytes(int64_t(INT_MAX) * 4000, 128));
    EXPECT_EQ(32, HdUsbTransferBytes(16, 128));
}

} // namespace HdUsbReadOutTests
