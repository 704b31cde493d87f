// The line ranges and scalings of matrix rows that both engines run alike:
// a row whose video field or raw part would hold no line is refused at
// start with NURVO_E_CONFIG; the narrowest rows that hold lines start, and
// every frame they mark valid has its buffers.
#ifndef NURVO_TESTSUPPORT_MXROWLINECASES_H
#define NURVO_TESTSUPPORT_MXROWLINECASES_H

#include "Nurvo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct MxRowLineCase
{
    const char* m_What;
    int m_VidStd;
    bool m_OnInput;         // the case's row is an input (else an output)
    KyMxRowConfig m_Config;
    NURVO_RESULT m_Expected;
};

namespace MxRowLines {

inline KyMxRowConfig Video(KyMxPixelFormat format, int start1, int count1, int start2, int count2, int scaling = 1)
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_VideoEnable = true;
    c.m_Video.m_PixelFormat = format;
    c.m_Video.m_StartLine1 = start1;
    c.m_Video.m_NumLines1 = count1;
    c.m_Video.m_StartLine2 = start2;
    c.m_Video.m_NumLines2 = count2;
    c.m_Video.m_Scaling = scaling;
    return c;
}

inline KyMxRowConfig Raw(int start, int count)
{
    KyMxRowConfig c;
    c.m_Enable = true;
    c.m_RawDataEnable = true;
    c.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_16B;
    c.m_RawData.m_Sdi.m_StartLine = start;
    c.m_RawData.m_Sdi.m_NumLines = count;
    return c;
}

} // namespace MxRowLines

inline std::vector<MxRowLineCase> MxRowLineCases()
{
    using namespace MxRowLines;
    const KyMxPixelFormat uyvy = KY_PXFMT_UYVY422_8B;
    return {
        {"1080i field 1 without lines, input", NURVO_VIDSTD_1080I50, true, Video(uyvy, 1, 0, 1, -1), NURVO_E_CONFIG},
        {"1080i field 1 without lines, output", NURVO_VIDSTD_1080I50, false, Video(uyvy, 1, 0, 1, -1), NURVO_E_CONFIG},
        {"1080i field 2 without lines, input", NURVO_VIDSTD_1080I50, true, Video(uyvy, 1, -1, 1, 0), NURVO_E_CONFIG},
        {"1080i field 2 without lines, output", NURVO_VIDSTD_1080I50, false, Video(uyvy, 1, -1, 1, 0), NURVO_E_CONFIG},
        {"1080i no lines, starts beyond the fields", NURVO_VIDSTD_1080I50, true, Video(uyvy, 600, 0, 600, 0),
         NURVO_E_CONFIG},
        {"1080i half size, field 1 without lines", NURVO_VIDSTD_1080I50, true, Video(uyvy, 1, 0, 1, -1, 2),
         NURVO_E_CONFIG},
        {"625i quarter size, field 2 without lines", NURVO_VIDSTD_625I50, true,
         Video(KY_PXFMT_YUV420P2_8B, 1, -1, 1, 0, 3), NURVO_E_CONFIG},
        {"720p picture without lines, input", NURVO_VIDSTD_720P50, true, Video(uyvy, 1, 0, 1, -1), NURVO_E_CONFIG},
        {"720p picture without lines, output", NURVO_VIDSTD_720P50, false, Video(uyvy, 1, 0, 1, -1), NURVO_E_CONFIG},
        {"raw part without lines, input", NURVO_VIDSTD_1080I50, true, Raw(1, 0), NURVO_E_CONFIG},
        {"raw part without lines, output", NURVO_VIDSTD_1080I50, false, Raw(1, 0), NURVO_E_CONFIG},
        {"1080i one line per field, input", NURVO_VIDSTD_1080I50, true, Video(KY_PXFMT_YUV420P2_8B, 1, 1, 1, 1),
         NURVO_OK},
        {"1080i one line per field, output", NURVO_VIDSTD_1080I50, false, Video(KY_PXFMT_YUV420P2_8B, 1, 1, 1, 1),
         NURVO_OK},
        {"1080i last line of each field", NURVO_VIDSTD_1080I50, true, Video(uyvy, 540, -1, 540, -1), NURVO_OK},
        {"1080i half size", NURVO_VIDSTD_1080I50, true, Video(uyvy, 1, -1, 1, -1, 2), NURVO_OK},
        {"625i quarter size", NURVO_VIDSTD_625I50, true, Video(KY_PXFMT_YUV420P2_8B, 1, -1, 1, -1, 3), NURVO_OK},
        {"720p quarter size", NURVO_VIDSTD_720P50, true, Video(KY_PXFMT_V210, 1, -1, 1, -1, 3), NURVO_OK},
        {"raw last line", NURVO_VIDSTD_1080I50, true, Raw(1125, -1), NURVO_OK},
    };
}

// Every part the frame marks valid has memory and at least one line: each
// field of an interlaced standard, the one picture of a progressive one.
inline bool MxValidPartsHaveBuffers(const KyMxFrame& frame, bool interlaced)
{
    if (frame.m_VideoValid)
        for (int f = 0; f < (interlaced ? 2 : 1); f++)
        {
            const KyMxVideoBuf& video = frame.m_Video[f];
            if (video.m_NumPlanes < 1 || video.m_Height < 1 || video.m_Planes[0].m_pBuf == nullptr ||
                video.m_Planes[0].m_BufSize <= 0 || video.m_Planes[0].m_NumLines < 1)
                return false;
        }
    if (frame.m_RawDataValid &&
        (frame.m_RawData.m_pBuf == nullptr || frame.m_RawData.m_BufSize <= 0 || frame.m_RawData.m_NumLines < 1))
        return false;
    return true;
}

// Starts the process with the case's row; a refused start must answer the
// case's code, name the row in its log line and leave the process stopped.
// Whether the process started.
inline bool MxStartOrRefuseRow(KyMxProcess& process, int row, NURVO_RESULT expected)
{
    testing::internal::CaptureStderr();
    const NURVO_RESULT result = process.Start();
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, expected);
    if (result == NURVO_OK)
        return true;
    EXPECT_NE(message.find("row " + std::to_string(row)), std::string::npos) << message;
    EXPECT_FALSE(process.IsStarted());
    return false;
}

#endif // NURVO_TESTSUPPORT_MXROWLINECASES_H
