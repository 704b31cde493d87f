// Transfer parameters of one section of a frame in a frame buffer.
#ifndef NURVO_MATRIX_KYFRAMEBUFTRPARSSECT_H
#define NURVO_MATRIX_KYFRAMEBUFTRPARSSECT_H

#include "Nurvo.h"

// The section a transfer moves.
enum SectionParsType : int
{
    SECTION_HANC = 0,           // the horizontal ancillary space
    SECTION_ACTIVE = 1,         // the active area
    SECTION_LINES = 2,          // whole lines
    SECTION_FOURTH = 3,         // the fourth kind, interpreted by the driver
};

class KyFrameBufTrParsSect
{
public:
    explicit KyFrameBufTrParsSect(SectionParsType type) : m_SectType(type) {}
    virtual ~KyFrameBufTrParsSect() {}

    NURVO_RESULT SetCommon(long long frame, unsigned char* buffer, int bufferSize, int dataFormat,
                           int startLine, int numLines, int stride, int mode, int scaling);

    long long m_Frame;
    unsigned char* m_pBuf;      // not owned
    int m_BufSize;
    int m_StartLine;
    int m_NumLines;
    int m_DataFormat;
    int m_Stride;
    int m_Mode;
    int m_Scaling;
    SectionParsType m_SectType; // more than 3 is refused
};

#endif // NURVO_MATRIX_KYFRAMEBUFTRPARSSECT_H
