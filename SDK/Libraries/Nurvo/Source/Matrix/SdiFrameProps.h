// SDI frame geometry of a video standard as the frame channels, the
// ancillary-data builders and the classic engine use it, and the same with a
// 4K link standard and the picture size. Both compare with the memoryless
// engine's model (MxFramePropsSdi, MxVidStdPropsSdi), which must agree.
#ifndef NURVO_MATRIX_SDIFRAMEPROPS_H
#define NURVO_MATRIX_SDIFRAMEPROPS_H

#include "Util/MxVidStdPropsSdi.h"

#include <vector>

class SdiFrameProps
{
public:
    struct AudioFrameProps
    {
        int m_NumSamples;           // 48 kHz samples in this frame
        int m_MaxSamplesPerLine;    // most samples on one line
    };

    SdiFrameProps() { Clear(); }
    virtual ~SdiFrameProps() {}

    // Geometry of codes 50 to 89 (4K codes: one link), then the audio
    // cadence of the audio rate code (1 = 48 kHz, the only one).
    bool Init(const KyVideoStandard& vidStd, int audioRate);
    bool InitAudioProperties(int audioRate);
    void Clear();
    bool IsValid() const { return m_VidStd.m_VidStd != -1 && m_AudioRate != -1; }

    // Field 1, 2 (interlaced only) or, where it applies, 3 for both.
    int FieldStartLine(int field) const;
    int FieldEndLine(int field) const;
    int FieldActVidStartLine(int field) const;
    int FieldActVidEndLine(int field) const;
    int NumVideoLines(int field) const;
    int NumVancLines(int field) const;
    int NumHancLines(int field) const;
    int NumSwitchingLines() const;
    int Line2Field(int line) const;
    // The timing-reference status word (XYZ) of a line's EAV or SAV.
    unsigned short ComputeStatusWord(int line, bool eav) const;

    int LineNumSymbols() const
    {
        return m_NumSymbolsHanc + m_NumSymbolsVanc + m_NumSymbolsSav + m_NumSymbolsEav;
    }

    static KyFraction FramePerSec(const KyVideoStandard& vidStd);
    KyFraction FramePerSec() const;
    KyFraction PicturePerSec() const;
    KyFraction FrameSampleRateHz() const;
    static KyFraction AudioSampleRateHz(int audioRate);
    KyFraction AudioSampleRateHz() const;
    // Sample clocks of one stream per audio sample.
    KyFraction AudioClockPhaseIncr() const;

    // Whether every derived quantity agrees with the memoryless model's.
    bool operator==(const MxFramePropsSdi& other) const;
    bool operator!=(const MxFramePropsSdi& other) const { return !(*this == other); }

    KyVideoStandard m_VidStd;
    int m_NumLines;
    int m_Field1Start, m_Field1End, m_Field1ActStart, m_Field1ActEnd;
    int m_Field2Start, m_Field2End, m_Field2ActStart, m_Field2ActEnd;
    int m_NumSymbolsActive;
    int m_NumSymbolsVanc;
    int m_NumSymbolsHanc;
    int m_NumSymbolsSav;
    int m_NumSymbolsEav;
    bool m_IsInterlaced;
    bool m_IsFractional;
    int m_SwitchingLine1;
    int m_SwitchingLine2;
    int m_AudioRate;
    std::vector<AudioFrameProps> m_AudioFrameProps;
    int m_MaxAudioGroups = 4;
    int m_MaxAudioChannels = 16;

private:
    bool IsVancLine(int line) const;
};

class SdiVideoProps
{
public:
    SdiVideoProps() { Clear(); }
    virtual ~SdiVideoProps() {}

    // A 4K code needs link standard 0 to 3, any other code -1.
    bool Init(const KyVideoStandard& vidStd, int linkStd);
    // The link standard stays.
    void Clear();
    bool IsValid() const { return m_VidStd.m_VidStd != -1 && m_FrameProps.IsValid(); }
    // A 4K picture's height; otherwise the frame's video lines of the field.
    int NumVideoLines(int field) const;
    int NumLinks() const { return m_LinkStd >= 0 && m_LinkStd <= 3 ? 4 : 1; }

    bool operator==(const MxVidStdPropsSdi& other) const;
    bool operator!=(const MxVidStdPropsSdi& other) const { return !(*this == other); }

    KyVideoStandard m_VidStd;
    int m_LinkStd = -1;
    SdiFrameProps m_FrameProps;
    int m_Width = -1;       // pixels per active line
    int m_Height = -1;      // active lines of the whole picture
};

#endif // NURVO_MATRIX_SDIFRAMEPROPS_H
