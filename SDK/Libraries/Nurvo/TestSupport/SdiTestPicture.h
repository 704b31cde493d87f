// SDI frames of test pictures in FFmpeg's yuv422p10le layout (planes Y, Cb,
// Cr of 16-bit little-endian samples): each picture row on its SDI line,
// black blanking with timing words and line CRCs.
#ifndef NURVO_TESTSUPPORT_SDITESTPICTURE_H
#define NURVO_TESTSUPPORT_SDITESTPICTURE_H

#include "Signals/EmuSdiFrame.h"
#include "Util/MxFramePropsSdi.h"

#include <cstdint>
#include <vector>

// The SDI line of each picture row: in interlaced frames field 1 holds the
// even rows and field 2 the odd ones.
inline std::vector<int> SdiPictureRowLines(const MxFramePropsSdi& props)
{
    std::vector<int> lines;
    const int first1 = props.FieldVideoStartLine(1);
    const int rows1 = props.FieldVideoEndLine(1) - first1 + 1;
    if (!props.IsInterlaced())
    {
        for (int r = 0; r < rows1; r++)
            lines.push_back(first1 + r);
        return lines;
    }
    const int first2 = props.FieldVideoStartLine(2);
    for (int r = 0; r < rows1; r++)
    {
        lines.push_back(first1 + r);
        lines.push_back(first2 + r);
    }
    return lines;
}

// The frame black, the picture (width x rowLines.size()) in its active
// video, timing words and checksums fixed.
inline void SdiPictureFrame(EmuSdiFrame& frame, const std::vector<int>& rowLines, int width, const uint8_t* planar)
{
    const int height = static_cast<int>(rowLines.size());
    auto sample = [&](size_t index) { return static_cast<uint16_t>(planar[2 * index] | planar[2 * index + 1] << 8); };
    const size_t ySize = static_cast<size_t>(width) * height, cSize = ySize / 2;
    frame.MakeBlack();
    for (int r = 0; r < height; r++)
    {
        uint16_t* out = frame.Line(rowLines[static_cast<size_t>(r)]) + frame.ActiveStart();
        for (int p = 0; p < width / 2; p++)
        {
            const size_t c = static_cast<size_t>(r) * (width / 2) + p;
            const size_t y = static_cast<size_t>(r) * width + 2 * p;
            out[4 * p] = sample(ySize + c);
            out[4 * p + 1] = sample(y);
            out[4 * p + 2] = sample(ySize + cSize + c);
            out[4 * p + 3] = sample(y + 1);
        }
    }
    frame.FixTimingAndChecksums();
}

#endif // NURVO_TESTSUPPORT_SDITESTPICTURE_H
