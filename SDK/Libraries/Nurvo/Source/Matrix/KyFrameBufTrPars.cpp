// Transfer-parameter records of the frame buffers and the matrix DMA setup.
#include "Matrix/KyFrameBufTrParsSect.h"
#include "Nurvo.h"

// Stores the values unchecked. The buffer is kept as a pointer, so it must outlive the transfer.
NURVO_RESULT KyFrameBufTrPars::SetCommon(long long frame, unsigned char* buffer, int bufferSize,
                                         int dataFormat, int startLine, int numLines)
{
    m_Frame = frame;
    m_pBuf = buffer;
    m_BufSize = bufferSize;
    m_DataFormat = dataFormat;
    m_StartLine = startLine;
    m_NumLines = numLines;
    return NURVO_OK;
}

// Each override copies its own concrete type, so a copy made through a base pointer keeps the
// derived fields. The caller must delete it.
KyFrameBufTrPars* KyFrameBufTrParsVideo::Clone() const { return new KyFrameBufTrParsVideo(*this); }
KyFrameBufTrPars* KyFrameBufTrParsRaw::Clone() const { return new KyFrameBufTrParsRaw(*this); }
KyFrameBufTrPars* KyFrameBufTrParsAnc::Clone() const { return new KyFrameBufTrParsAnc(*this); }
KyFrameBufTrPars* KyFrameBufTrParsAnc2::Clone() const { return new KyFrameBufTrParsAnc2(*this); }

// The type tag becomes PARS_ANC2 instead of being taken from the source, and the shared fields go
// through SetCommon.
KyFrameBufTrParsAnc2::KyFrameBufTrParsAnc2(const KyFrameBufTrParsAnc& pars)
    : KyFrameBufTrPars(PARS_ANC2), m_AncType(pars.m_AncType), m_Stream(pars.m_Stream), m_AltFormat(false)
{
    SetCommon(pars.m_Frame, pars.m_pBuf, pars.m_BufSize, pars.m_DataFormat, pars.m_StartLine, pars.m_NumLines);
}

void KyMatrixMemTrSetup::Init(const KyFrameBufTrParsAnc2& pars, int extra)
{
    m_Frame = pars.m_Frame;
    m_StartLine = pars.m_StartLine;
    m_NumLines = pars.m_NumLines;
    // Types 2 and 4 map to 1 and 2; everything else, including a combined value such as 6, maps to
    // 0.
    m_TrType = pars.m_AncType == 2 ? 1 : pars.m_AncType == 4 ? 2 : 0;
    m_DataFormat = pars.m_DataFormat;
    m_Mode = 0;
    m_Scaling = 1;
    m_Stream = pars.m_Stream;
    m_Stride = -1;
    m_Extra = extra;
}

// The constructor sets nothing but the section type, so the other fields are indeterminate until
// this has run.
NURVO_RESULT KyFrameBufTrParsSect::SetCommon(long long frame, unsigned char* buffer, int bufferSize,
                                             int dataFormat, int startLine, int numLines, int stride,
                                             int mode, int scaling)
{
    m_Frame = frame;
    m_pBuf = buffer;
    m_BufSize = bufferSize;
    m_DataFormat = dataFormat;
    m_StartLine = startLine;
    m_NumLines = numLines;
    m_Stride = stride;
    m_Mode = mode;
    m_Scaling = scaling;
    return NURVO_OK;
}
