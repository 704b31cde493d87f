/*
 * Describes a block of raw SDI lines and binds memory to it. The configuration and
 * transfer-parameter forms of InitDesc both reduce their input to a Transfer, and the Transfer
 * form alone fills the raw data and sets the size. OnNewBuf then attaches memory, and only after
 * that can InitTrParsBufAndSize pass pointer and size to a transfer. Each step checks the buffer's
 * state, so a description cannot be replaced while one is in place.
 */
#include "Matrix/MxDataBufRawSdi.h"

#include "Matrix/MxUtility.h"

MxDataBufRawSdi::MxDataBufRawSdi(KyMxRawDataSdi* raw, int linkIndex)
    : MxDataBuf(MX_DATABUF_RAWSDI), m_LinkIndex(linkIndex)
{
    if (raw == nullptr)
        raw = m_pOwnRaw = new KyMxRawDataSdi();
    m_pRaw = raw;
}

MxDataBufRawSdi::~MxDataBufRawSdi()
{
    delete m_pOwnRaw;
}

KyMxPixelFormat MxDataBufRawSdi::ToPixelFormat(int mode, int dataFormat)
{
    // Any mode other than 0 selects YUYV order, and there every data format but 32 and 64 ends as
    // 16-bit.
    if (mode != 0)
        return dataFormat == 32 ? KY_PXFMT_YUYV422_8B
             : dataFormat == 64 ? KY_PXFMT_YUYV422_10B
                                : KY_PXFMT_YUYV422_16B;
    switch (dataFormat)
    {
    case 32: return KY_PXFMT_UYVY422_8B;
    case 64: return KY_PXFMT_UYVY422_10B;
    case 128: return KY_PXFMT_UYVY422_16B;
    default: return KY_PXFMT_UYVY422_10B_NBO;
    }
}

NURVO_RESULT MxDataBufRawSdi::InitDesc(const KyMxRawConfigSdi& config, const MxFramePropsSdi& props,
                                       int numLinks)
{
    if (m_State != STATE_EMPTY)
        return NURVO_E_INIT_ERROR;
    if (!props.IsValid())
        return NURVO_E_NOT_INITIALIZED;
    Transfer transfer;
    const int alignment = config.m_LineAlignment;
    if (alignment > 0)
    {
        // Two symbols make a pixel and the links lie side by side: 2 links of 4400 symbols give
        // 4400 pixels per line. Without a line alignment the stride stays -1, meaning packed
        // lines.
        const int pixels = numLinks * props.LineNumSymbols() / 2;
        transfer.m_Stride = MxUtility::ToStride(config.m_Format, 0, pixels, alignment);
    }
    const bool yuyv = config.m_Format == KY_PXFMT_YUYV422_8B || config.m_Format == KY_PXFMT_YUYV422_10B
                   || config.m_Format == KY_PXFMT_YUYV422_16B;
    transfer.m_Mode = yuyv ? 3 : 0;
    transfer.m_DataFormat = MxUtility::PixelFmt2DataFormat(config.m_Format);
    transfer.m_StartLine = config.m_StartLine;
    transfer.m_NumLines = config.m_NumLines;
    const int oldAlignment = m_Alignment;
    // The alignment must be in place before the call below describes the buffer. If that call
    // fails, the old value returns, so a failed attempt leaves the object as it was.
    if (alignment > 32)
        m_Alignment = alignment;
    const NURVO_RESULT result = InitDesc(transfer, props, numLinks);
    if (result != NURVO_OK)
        m_Alignment = oldAlignment;
    return result;
}

NURVO_RESULT MxDataBufRawSdi::InitDesc(const Transfer& transfer, const MxFramePropsSdi& props, int numLinks)
{
    if (m_State != STATE_EMPTY)
        return NURVO_E_INIT_ERROR;
    if (!props.IsValid())
        return NURVO_E_NOT_INITIALIZED;
    // A line count is known once the configuration is normalised; a size
    // cannot come from -1.
    if (transfer.m_NumLines < 0 || numLinks < 1)
        return NURVO_E_NOT_INITIALIZED;
    m_pRaw->m_Format = ToPixelFormat(transfer.m_Mode, transfer.m_DataFormat);
    m_pRaw->m_StartLine = transfer.m_StartLine;
    m_pRaw->m_NumLines = transfer.m_NumLines;
    m_pRaw->m_Height = transfer.m_NumLines;
    m_pRaw->m_Stride = transfer.m_Stride;
    m_pRaw->m_LineWidth = numLinks * props.LineNumSymbols() / 2;
    m_pRaw->m_pBuf = nullptr;
    m_pRaw->m_BufSize = 0;
    // A positive size from the transfer wins over the computed one. ComputeSize reads m_pRaw, so
    // the fields above must be filled first.
    Described(transfer.m_BufSize > 0 ? transfer.m_BufSize : ComputeSize());
    return NURVO_OK;
}

NURVO_RESULT MxDataBufRawSdi::InitDesc(const KyFrameBufTrParsRaw& pars, const MxFramePropsSdi& props, int numLinks)
{
    Transfer transfer;
    transfer.m_Mode = pars.m_Mode;
    transfer.m_DataFormat = pars.m_DataFormat;
    transfer.m_StartLine = pars.m_StartLine;
    transfer.m_NumLines = pars.m_NumLines;
    transfer.m_Stride = pars.m_Stride;
    transfer.m_BufSize = pars.m_BufSize;
    return InitDesc(transfer, props, numLinks);
}

NURVO_RESULT MxDataBufRawSdi::InitTrParsBufAndSize(KyFrameBufTrPars& pars, bool)
{
    if (m_State != STATE_MEMORY)
        return NURVO_E_NOT_INITIALIZED;
    if (pars.m_ParsType != KyFrameBufTrPars::PARS_RAW)
        return NURVO_E_INVALID_TYPE;
    pars.m_pBuf = m_pRaw->m_pBuf;
    pars.m_BufSize = m_pRaw->m_BufSize;
    return NURVO_OK;
}

int MxDataBufRawSdi::ComputeSize() const
{
    const KyMxRawDataSdi& raw = *m_pRaw;
    return LinesSize(raw.m_Stride, raw.m_NumLines, raw.m_Format, 0, raw.m_LineWidth * raw.m_NumLines);
}

bool MxDataBufRawSdi::IsWithinValidArea(const MxDataBufRawSdi& other) const
{
    const KyMxRawDataSdi& a = *m_pRaw;
    const KyMxRawDataSdi& b = *other.m_pRaw;
    return a.m_StartLine >= b.m_StartLine
        && a.m_StartLine + a.m_NumLines <= b.m_StartLine + b.m_NumLines;
}

NURVO_RESULT MxDataBufRawSdi::OnNewBuf(unsigned char* memory, int size)
{
    if (m_State != STATE_DESCRIBED)
        return NURVO_E_NOT_INITIALIZED;
    if (memory == nullptr)
    {
        m_pRaw->m_pBuf = nullptr;
        m_pRaw->m_BufSize = 0;
        return NURVO_OK;
    }
    // The check uses the bytes the lines take, not m_MinSize, which may have come from the
    // transfer. The same figure becomes m_BufSize, so surplus memory is not reported to a
    // transfer.
    const int needed = ComputeSize();
    if (size < needed)
        return NURVO_E_BUF_TOO_SMALL;
    m_pRaw->m_pBuf = memory;
    m_pRaw->m_BufSize = needed;
    return NURVO_OK;
}
