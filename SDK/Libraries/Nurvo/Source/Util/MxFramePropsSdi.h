// SDI frame geometry of one video standard on one link: frame rate, fields
// with their line ranges, the symbols of each part of a line and the audio
// cadence of embedded 48 kHz audio.
//
// Lines are frame lines counted from 1. Symbols are the 10-bit words of the
// interleaved luma and chroma stream of one link: one pixel of active video is
// two symbols. The properties are plain values, copied into every user.
#ifndef NURVO_UTIL_MXFRAMEPROPSSDI_H
#define NURVO_UTIL_MXFRAMEPROPSSDI_H

#include "Nurvo.h"

#include <vector>

class MxFramePropsSdi
{
public:
    struct FieldProps
    {
        int m_StartLine;        // the field's frame lines, inclusive
        int m_EndLine;
        int m_VideoStartLine;   // its active-video lines, inclusive
        int m_VideoEndLine;
        int m_SwitchingLine;    // -1 for none
    };

    struct AudioProps
    {
        struct FrameSequenceProps
        {
            int m_NumSamples = 0;           // 48 kHz samples in the frame
            int m_MaxSamplesPerLine = 0;    // most samples one line carries
        };
        int m_NumAudioGroups = 0;           // 4 or 8
        int m_NumAudioChannels = 0;         // 16 or 32
        std::vector<FrameSequenceProps> m_FrameSeq;  // one per frame of the cadence
    };

    // Invalid properties: rate 0/1, no fields, no audio.
    MxFramePropsSdi();
    explicit MxFramePropsSdi(const KyVideoStandard& vidStd);
    virtual ~MxFramePropsSdi() {}
    MxFramePropsSdi(const MxFramePropsSdi&) = default;
    MxFramePropsSdi& operator=(const MxFramePropsSdi&) = default;

    // Sets up the properties of a valid standard; 4K codes describe one link.
    bool Init(const KyVideoStandard& vidStd);
    // Marks the properties invalid; the stored geometry stays.
    void Clear();

    // Whether the frame has these lines per field and symbols per line (HANC
    // with the timing references).
    bool HasGeometry(int field1Lines, int field2Lines, int hancSymbols, int activeSymbols) const;
    // The standard whose frame matches what a receiver measured: lines per
    // field, HANC symbols per line with the timing references, active
    // symbols per line, frame rate, the 3G level-B flag, the payload
    // identifier (0 none) and the SDI rate (6G and 12G only match 4K
    // standards, each described as one link). Invalid when nothing matches.
    // The eighth argument is not read.
    static MxFramePropsSdi Deduce(int field1Lines, int field2Lines, int hancSymbols,
                                  int activeSymbols, double frameRate, bool levelB, int vpid,
                                  int spare, int sdiRate);
    bool IsValid() const { return m_VidStd.m_VidStd != -1; }

    bool IsFractional() const;
    bool IsInterlaced() const;
    bool IsPsF() const;
    bool IsSd() const;
    bool IsHd() const;
    bool Is4k() const;
    bool Is3g() const;
    bool Is3gLevelB() const;

    // Field 1 or 2 (field 2 only when interlaced); -1 otherwise.
    int FieldStartLine(int field) const;
    int FieldEndLine(int field) const;
    int FieldVideoStartLine(int field) const;
    int FieldVideoEndLine(int field) const;

    int NumLines() const;
    int NumLinesHanc() const;
    // Bit 0 selects field 1, bit 1 field 2.
    int NumLinesVideo(int fieldMask) const;
    int NumLinesVanc(int fieldMask) const;
    int NumSwitchingLines() const;
    bool IsSwitchingLine(int line) const;
    bool IsVideoLine(int line) const;
    bool IsVancLine(int line) const;
    // 1 or 2; -1 when invalid or beyond the frame.
    int Line2Field(int line) const;
    // The 10-bit timing-reference status word (XYZ) of the line's EAV or SAV.
    int ComputeStatusWord(int line, bool eav) const;

    int LineNumSymbolsHanc(bool withTimingRefs) const;
    int LineNumSymbolsVanc() const { return m_NumSymbolsVideo; }
    int LineNumSymbolsVideo() const { return m_NumSymbolsVideo; }
    int LineNumSymbols() const;
    int FrameNumSymbols() const;

    // Word rate of one of the two interleaved streams; -1/1 when invalid.
    KyFraction FrameSampleRateHz() const;
    // Sample clocks of one stream per 48 kHz sample period (1080I50:
    // 12375/8); -1/1 when invalid.
    KyFraction AudioClockPhaseIncr() const;
    // Audio groups, channels and cadence; false only for invalid properties.
    bool InitAudioProps();

    KyFractionInt m_Fps;
    int m_FramePeriodNs;
    int m_NumSymbolsEav;
    int m_NumSymbolsHanc;
    int m_NumSymbolsSav;
    int m_NumSymbolsVideo;
    std::vector<FieldProps> m_Fields;
    AudioProps m_AudioProps;
    KyVideoStandard m_VidStd;

private:
    const FieldProps* Field(int field) const;
    int FieldLine(int field, int FieldProps::*line) const;
    static bool InField(const FieldProps& field, int line)
    {
        return line >= field.m_StartLine && line <= field.m_EndLine;
    }
    static bool InVideo(const FieldProps& field, int line)
    {
        return line >= field.m_VideoStartLine && line <= field.m_VideoEndLine;
    }
};

#endif // NURVO_UTIL_MXFRAMEPROPSSDI_H
