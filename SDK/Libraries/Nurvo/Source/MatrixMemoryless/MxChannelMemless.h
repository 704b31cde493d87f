// The ring format of the memoryless SDI channels: the geometry of one coded
// line and the descriptor of one coded line in a DMA ring. The channel class
// itself (state machine, frame counter, ring sizing) comes with the receive
// channel; only the line descriptor is declared here.
#ifndef NURVO_MATRIXMEMORYLESS_MXCHANNELMEMLESS_H
#define NURVO_MATRIXMEMORYLESS_MXCHANNELMEMLESS_H

#include <cstdint>

// The size of one section of a coded line.
struct CodedSectionProps
{
    int32_t m_NumSymbols = 0;
    int32_t m_NumBytes = 0;
};

// The geometry of one coded line in a DMA ring.
struct CodedLineProps
{
    int32_t m_PrefixSize = 0;
    int32_t m_NumHancSections = 1;
    CodedSectionProps m_HancSections[2];
    int32_t m_NumVancSections = 1;
    CodedSectionProps m_VancSections[2];
    CodedSectionProps m_VideoSection;
    int32_t m_LineSize = 0;     // stride from line to line
};

// One section of a coded line in memory.
struct CodedSection
{
    int32_t m_NumSymbols = 0;
    uint8_t* m_Data = nullptr;
};

class MxChannelMemless
{
public:
    // One coded line handed out by a channel. The VANC sections are the
    // active part seen as ancillary space: m_Video and m_Vanc[0] start at
    // the same byte.
    struct CodedLineDesc
    {
        uint8_t* m_Prefix = nullptr;
        int32_t m_NumHancSections = 1;
        CodedSection m_Hanc[2];
        int32_t m_NumVancSections = 1;
        CodedSection m_Vanc[2];
        CodedSection m_Video;
        bool m_InDmaBuf = true;
        int32_t m_NumContiguous = 0;
    };
};

#endif // NURVO_MATRIXMEMORYLESS_MXCHANNELMEMLESS_H
