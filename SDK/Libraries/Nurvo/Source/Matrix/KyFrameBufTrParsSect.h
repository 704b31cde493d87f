// Transfer parameters of one section of a frame in a frame buffer.
#ifndef NURVO_MATRIX_KYFRAMEBUFTRPARSSECT_H
#define NURVO_MATRIX_KYFRAMEBUFTRPARSSECT_H

#include <cstdint>

// The kind of section a transfer moves.
enum SectionParsType : int
{
    SECTION_PARS_NONE = 0,
};

class KyFrameBufTrParsSect
{
public:
    explicit KyFrameBufTrParsSect(SectionParsType type) : m_SectionType(type) {}
    virtual ~KyFrameBufTrParsSect() {}

    void SetCommon(int64_t frame, unsigned char* buffer, int bufferSize, int dataFormat, int startLine,
                   int numLines, int value1, int value2, int value3)
    {
        m_Frame = frame;
        m_pBuffer = buffer;
        m_BufferSize = bufferSize;
        m_StartLine = startLine;
        m_NumLines = numLines;
        m_DataFormat = dataFormat;
        m_Value1 = value1;
        m_Value2 = value2;
        m_Value3 = value3;
    }

    int64_t m_Frame = 0;
    unsigned char* m_pBuffer = nullptr;     // not owned
    int m_BufferSize = 0;
    int m_StartLine = 0;
    int m_NumLines = 0;
    int m_DataFormat = 0;
    int m_Value1 = 0;
    int m_Value2 = 0;
    int m_Value3 = 0;
    SectionParsType m_SectionType;
};

#endif // NURVO_MATRIX_KYFRAMEBUFTRPARSSECT_H
