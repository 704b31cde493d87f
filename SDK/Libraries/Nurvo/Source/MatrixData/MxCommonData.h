// The data of a matrix frame that both its sides share: the ancillary
// tables of contents of its links, the store of packets added to the frame,
// the audio buffers of its channels and its raw VBI lines.
#ifndef NURVO_MATRIXDATA_MXCOMMONDATA_H
#define NURVO_MATRIXDATA_MXCOMMONDATA_H

#include "Matrix/IMxFrame.h"
#include "Matrix/MxDataBufAnc.h"
#include "Matrix/MxDataBufAudio.h"
#include "Matrix/MxRowConfig.h"

#include <cstdint>
#include <map>
#include <vector>

class MxAncToc;

class MxCommonData : public MxRefCountObject
{
public:
    MxCommonData() = default;
    explicit MxCommonData(IMxFrame* frame) : m_pFrame(frame) {}
    ~MxCommonData() override = default;

    // What the engines set up per frame time and clear after it.
    virtual void Clear() {}
    virtual NURVO_RESULT Init(IMxFrame*, MxRowConfig*) { return NURVO_OK; }

    IMxFrame* m_pFrame = nullptr;
    MxAncToc* m_AncToc[4] = {nullptr, nullptr, nullptr, nullptr};   // by link; the engine's
    std::vector<MxDataBufAudio*> m_AudioBufs;
    uint16_t* m_pAncWords = nullptr;    // store of added packets, from the collection
    int m_AncWordsSize = 0;
    uint16_t* m_pAncWrite = nullptr;
    std::map<int, KyMxRawVbiLine*> m_RawVbiLines;
};

#endif // NURVO_MATRIXDATA_MXCOMMONDATA_H
