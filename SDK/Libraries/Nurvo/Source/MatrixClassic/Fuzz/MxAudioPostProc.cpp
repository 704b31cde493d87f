// Feeds arbitrary de-embedded samples to the audio post-processing of a
// classic-engine frame: the first byte picks the standard and the channels'
// sample mode, the second is the frame number, then per channel one byte (bit 7: received, the rest a sample
// count) and the 32-bit sample words, as many as are left. Channel-status
// blocks, modes and the service walk must stay within the channels and their
// sample buffers.
#include "Matrix/MxDataBufAudio.h"
#include "Matrix/MxRowConfig.h"
#include "MatrixClassic/MxActionAnc.h"
#include "MatrixClassic/MxFrameCommonData.h"
#include "MatrixClassic/MxFrameImpl.h"
#include "MatrixClassic/MxProcessImpl.h"

#include <cstdint>
#include <cstring>
#include <memory>

using namespace Zod1_0;

namespace {

struct PostProcRig
{
    explicit PostProcRig(int vidStd, int mode)
    {
        m_Process.m_PreProcs[0].reset(new MxPreProcess(1));
        m_Process.m_NumInputs = 1;
        m_Process.m_Rows[0].m_InputIdx = 0;
        KyMxRowConfig c;
        c.m_Enable = true;
        c.m_AudioEnable = true;
        c.m_AudioDefault.m_Enable = true;
        c.m_AudioDefault.m_Mode = mode;
        auto* row = new MxRowConfig(c);
        KyVideoStandard std;
        std.m_VidStd = vidStd;
        row->Normalize(MxVidStdPropsSdi(std, -1));
        std::vector<MxFrameCollection::RowAllocData> rows(1);
        rows[0].m_pConfig = row;
        m_pColl.reset(new MxFrameCollection(&m_Process, MX_FRAMEBUF_INPUT, rows, nullptr, 0, std, -1));
        row->Release();
    }
    MxProcessImpl m_Process;
    std::unique_ptr<MxFrameCollection> m_pColl;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int STANDARDS[] = {NURVO_VIDSTD_625I50, NURVO_VIDSTD_525I59_94, NURVO_VIDSTD_1080I50,
                                    NURVO_VIDSTD_1080P50B};
    static std::unique_ptr<PostProcRig> rigs[4][3];
    if (size < 1)
        return 0;
    const int pick = data[0] % 12;
    std::unique_ptr<PostProcRig>& rig = rigs[pick % 4][pick / 4];
    if (rig == nullptr)
        rig.reset(new PostProcRig(STANDARDS[pick % 4], pick / 4));
    data++;
    size--;

    PostProcRig& r = *rig;
    int frameNo = 0;
    if (size != 0)
    {
        frameNo = *data++;
        size--;
    }
    r.m_pColl->Init(frameNo, KY_FRMSTATUS_OK);
    MxFrameImpl* frame = r.m_pColl->Frames()[0];
    for (MxDataBufAudio* b : frame->Common()->m_AudioBufs)
    {
        KyMxAudioChannel& ch = *b->m_pChannel;
        if (size == 0 || ch.m_pSamples == nullptr)
            break;
        const int head = *data++;
        size--;
        ch.m_Valid = (head & 0x80) != 0;
        int n = (head & 0x7F) * 4;
        n = std::min(n, ch.m_MaxNumSamples);
        n = std::min<int>(n, static_cast<int>(size / 4));
        std::memcpy(ch.m_pSamples, data, size_t(n) * 4);
        ch.m_NumSamples = n;
        data += size_t(n) * 4;
        size -= size_t(n) * 4;
    }
    MxActionAudioPostProc post;
    post.Execute(frame, true);
    for (MxFrameImpl* f : r.m_pColl->Frames())
        f->Release();
    return 0;
}
