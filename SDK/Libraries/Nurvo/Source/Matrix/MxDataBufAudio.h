// The samples of one audio channel of a matrix frame.
#ifndef NURVO_MATRIX_MXDATABUFAUDIO_H
#define NURVO_MATRIX_MXDATABUFAUDIO_H

#include "Matrix/MxDataBuf.h"
#include "Util/MxFramePropsSdi.h"

class MxDataBufAudio : public MxDataBuf
{
public:
    // Over the frame's channel, or over a channel of its own (null).
    explicit MxDataBufAudio(KyMxAudioChannel* channel = nullptr);
    ~MxDataBufAudio() override;

    // Room for the largest frame of the standard's audio cadence.
    int ComputeSize(const MxFramePropsSdi& props) const;
    // Channel number and its configuration; memory is needed only for a
    // channel that is encoded or enabled.
    NURVO_RESULT InitDesc(int channel, const KyMxAudioConfig& config, const MxFramePropsSdi& props);

    NURVO_RESULT OnNewBuf(unsigned char* memory, int size) override;
    // Audio moves through the frame's ancillary data, never in a transfer of
    // its own: NURVO_E_NOT_SUPPORTED.
    NURVO_RESULT InitTrParsBufAndSize(KyFrameBufTrPars&, bool) override { return NURVO_E_NOT_SUPPORTED; }

    KyMxAudioChannel* m_pChannel;
    int m_Mode = 1;
    KyMxOutputMode m_OutputMode = KY_MXOUTMODE_COPY;
    bool m_Enable = false;

private:
    KyMxAudioChannel* m_pOwnChannel = nullptr;
};

#endif // NURVO_MATRIX_MXDATABUFAUDIO_H
