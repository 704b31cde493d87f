// Test frames of the USB HD-SDI tests: whole SDI frames of 16-bit symbols
// with a random picture and ancillary packets.
#ifndef NURVO_MATRIX_TESTS_HDUSBTESTFRAME_H
#define NURVO_MATRIX_TESTS_HDUSBTESTFRAME_H

#include "Signals/EmuSdiFrame.h"
#include "Util/MxFramePropsSdi.h"

#include <random>
#include <vector>

inline MxFramePropsSdi HdUsbTestProps(int vidStd)
{
    KyVideoStandard standard;
    standard.m_VidStd = vidStd;
    return MxFramePropsSdi(standard);
}

// A frame with a random picture, packets at the start of the HANC of some
// lines (SD: one or two in a row; HD: one per stream, luma longer) and of
// the VANC of every third vertical-blanking line; timing and checksums
// fixed.
inline std::vector<uint16_t> HdUsbTestFrame(const MxFramePropsSdi& props, unsigned seed)
{
    EmuSdiFrame frame(props);
    frame.MakeBlack();
    std::mt19937 rng(seed);
    const int step = frame.IsHd() ? 2 : 1;
    for (int line = 1; line <= props.NumLines(); line++)
    {
        uint16_t* symbols = frame.Line(line);
        if (props.IsVideoLine(line))
            for (int i = 0; i < props.LineNumSymbolsVideo(); i++)
                symbols[frame.ActiveStart() + i] = static_cast<uint16_t>(4 + rng() % 1016);
        auto packet = [&](int at, int did, int words) {
            const uint16_t head[] = {0x000, 0x3FF, 0x3FF, static_cast<uint16_t>(did), 0x101,
                                     static_cast<uint16_t>(words)};
            for (int k = 0; k < 6; k++)
                symbols[at + k * step] = head[k];
            for (int k = 0; k < words; k++)
                symbols[at + (6 + k) * step] = static_cast<uint16_t>(0x100 | ((line + k) & 0xFF));
            symbols[at + (6 + words) * step] = 0x200;
        };
        if (line % 7 == 0)
            packet(frame.HancStart(), 0x141, 3 + line % 5);
        if (!frame.IsHd() && line % 11 == 0)
            packet(frame.HancStart() + (line % 7 == 0 ? 7 + 3 + line % 5 : 0), 0x142, 2);
        if (frame.IsHd() && line % 7 == 0)
            packet(frame.HancStart() + 1, 0x143, 5);   // the luma stream, longer
        if (props.IsVancLine(line) && line % 3 == 0)
            packet(frame.ActiveStart(), 0x161, 9);
    }
    frame.FixTimingAndChecksums();
    return std::vector<uint16_t>(frame.Line(1), frame.Line(1) + props.FrameNumSymbols());
}

#endif // NURVO_MATRIX_TESTS_HDUSBTESTFRAME_H
