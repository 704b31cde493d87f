// The raw SDI lines of a matrix frame (all links side by side).
#ifndef NURVO_MATRIX_MXDATABUFRAWSDI_H
#define NURVO_MATRIX_MXDATABUFRAWSDI_H

#include "Matrix/MxDataBuf.h"
#include "Util/MxFramePropsSdi.h"

class MxDataBufRawSdi : public MxDataBuf
{
public:
    // A raw transfer: mode 0 (UYVY order) or another (YUYV order), data
    // format 32, 64, 128 or 256, lines, stride in bytes (-1 packed) and a
    // size (0 or less: computed).
    struct Transfer
    {
        int m_Mode = 0;
        int m_DataFormat = 64;
        int m_StartLine = 1;
        int m_NumLines = -1;
        int m_Stride = -1;
        int m_BufSize = 0;
    };

    // Over the frame's raw data, or over raw data of its own (null).
    explicit MxDataBufRawSdi(KyMxRawDataSdi* raw = nullptr, int linkIndex = -1);
    ~MxDataBufRawSdi() override;

    // The configured lines of the frame over numLinks links.
    NURVO_RESULT InitDesc(const KyMxRawConfigSdi& config, const MxFramePropsSdi& props, int numLinks);
    NURVO_RESULT InitDesc(const Transfer& transfer, const MxFramePropsSdi& props, int numLinks);
    NURVO_RESULT InitDesc(const KyFrameBufTrParsRaw& pars, const MxFramePropsSdi& props, int numLinks);

    int ComputeSize() const;
    // This buffer's lines lie within the other's.
    bool IsWithinValidArea(const MxDataBufRawSdi& other) const;

    NURVO_RESULT OnNewBuf(unsigned char* memory, int size) override;
    NURVO_RESULT InitTrParsBufAndSize(KyFrameBufTrPars& pars, bool usedSymbols) override;

    // The pixel format of a transfer's mode and data format.
    static KyMxPixelFormat ToPixelFormat(int mode, int dataFormat);

    KyMxRawDataSdi* m_pRaw;
    int m_LinkIndex;

private:
    KyMxRawDataSdi* m_pOwnRaw = nullptr;
};

#endif // NURVO_MATRIX_MXDATABUFRAWSDI_H
