// The data buffers of one side of a matrix frame: the input side's
// (MxDecData) and the output side's (MxEncData). Each buffer is held by one
// counted reference and released with the object.
#ifndef NURVO_MATRIX_MXFRAMEDATA_H
#define NURVO_MATRIX_MXFRAMEDATA_H

#include "Matrix/IMxFrame.h"
#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufRawSdi.h"
#include "Matrix/MxDataBufVideo.h"

class MxRowConfig;

class MxFrameSideData : public MxRefCountObject
{
public:
    explicit MxFrameSideData(IMxFrame* frame) : m_pFrame(frame) {}
    ~MxFrameSideData() override;
    MxFrameSideData(const MxFrameSideData&) = delete;
    MxFrameSideData& operator=(const MxFrameSideData&) = delete;

    // What the engines set up per frame time and clear after it.
    virtual void Clear() {}
    virtual NURVO_RESULT Init(IMxFrame*, MxRowConfig*) { return NURVO_OK; }
    // Line of a field buffer (0 or 1); NURVO_E_NOT_FOUND without that field.
    virtual NURVO_RESULT GetVideoLine(int field, int line, KyMxVideoLine& out);
    // Lines of both fields in one sequence, field 1 first.
    NURVO_RESULT GetVideoLine(int line, KyMxVideoLine& out);

    IMxFrame* m_pFrame;
    MxDataBufVideo* m_VideoBuf[2] = {nullptr, nullptr};
    MxDataBufAnc* m_pVbiBuf = nullptr;              // the raw VBI lines
    MxDataBufAnc* m_HancBufs[4] = {nullptr, nullptr, nullptr, nullptr};    // by link
    MxDataBufAnc* m_VancBufs[4] = {nullptr, nullptr, nullptr, nullptr};
    MxDataBufRawSdi* m_RawSdiBuf = nullptr;
    // The SD lines that carry WSS and line-21 data, per field.
    MxDataBufVideo* m_WssBufs[2] = {nullptr, nullptr};
    MxDataBufVideo* m_Line21Bufs[2] = {nullptr, nullptr};
};

class MxDecData : public MxFrameSideData
{
public:
    using MxFrameSideData::MxFrameSideData;
};

class MxEncData : public MxFrameSideData
{
public:
    using MxFrameSideData::MxFrameSideData;
};

#endif // NURVO_MATRIX_MXFRAMEDATA_H
