// One frame time of a 1080p50 10-bit pass-through frame graph whose
// transforms all share memory (the collection's Init, which clears every
// part and action, then every decode and encode action; no DMA), beside one
// memcpy of the frame's video bytes in the same run. Goal: the frame time at
// most 0.02 times the memcpy (nothing is copied or allocated per frame).
#include "Matrix/MxDataBufVideo.h"
#include "Matrix/MxRowConfig.h"
#include "MatrixClassic/MxActionDma.h"
#include "MatrixClassic/MxFrameDecData.h"
#include "MatrixClassic/MxFrameDmaData.h"
#include "MatrixClassic/MxFrameEncData.h"
#include "MatrixClassic/MxFrameImpl.h"
#include "MatrixClassic/MxProcessImpl.h"
#include "MatrixData/MxActionTf.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Zod1_0;

namespace {

// An input stage whose DMA plan is one video transfer of the whole frame,
// decoded into the frame's video buffer.
class PassThroughInput : public MxPreProcess
{
public:
    PassThroughInput() : MxPreProcess(2) {}
    void BuildDmaActions(MxFrameImpl* frame, std::vector<MxRowConfig*>&, std::vector<MxActionDma*>& actions,
                         bool) override
    {
        actions.push_back(NewVideoDma(frame));
    }
    void BuildDecodeActions(MxFrameImpl* frame, MxRowConfig*, std::vector<MxActionList>& lists) override
    {
        MxActionDma* dma = frame->m_pInpDmaData->m_Actions[0];
        auto* tf = new MxActionTf();
        tf->AttachInData(dma->Data());
        tf->AttachData(frame->Dec()->m_VideoBuf[0]);
        tf->ComputeTransforms(frame);
        if (tf->CanTfThroughPointerMagic())
        {
            tf->m_PointerMagic = true;
            tf->SetOutputBufFromInput();
        }
        else
            tf->AllocDataBuf(frame);
        lists.back().push_back(tf);
    }
    static MxActionDma* NewVideoDma(MxFrameImpl* frame)
    {
        // The active picture, lines as the frame's own buffer lays them out.
        KyFrameBufTrParsVideo pars(1, 1, 1920 * 20 / 8, 0);
        pars.SetCommon(0, nullptr, 0, 64, frame->m_VidStdProps.m_FrameProps.FieldVideoStartLine(1), 1080);
        auto* buf = new MxDataBufVideo(1);
        buf->InitDesc(pars, frame->m_VidStdProps);
        buf->m_LinkIndex = 0;
        auto* dma = new MxActionDma();
        dma->AttachData(buf);
        buf->Release();
        dma->AttachTrPars(pars);
        dma->m_LinkIndex = 0;
        return dma;
    }
};

class PassThroughOutput : public MxOutpDma
{
public:
    void BuildDmaActions(MxFrameImpl* frame, MxRowConfig*, std::vector<MxActionDma*>& actions, bool,
                         std::vector<MxActionDma*>) override
    {
        actions.push_back(PassThroughInput::NewVideoDma(frame));
    }
};

struct PassThroughGraph
{
    PassThroughGraph()
    {
        m_Process.m_PreProcs[0].reset(new PassThroughInput());
        m_Process.m_PostProcs[0].reset(new MxPostProcess(2));
        m_Process.m_OutpDmas[0].reset(new PassThroughOutput());
        m_Process.m_NumInputs = 1;
        m_Process.m_NumEncoders = 1;
        m_Process.m_NumOutpDmas = 1;
        MxProcessImplRowData& rowData = m_Process.m_Rows[0];
        rowData.m_InputIdx = 0;
        rowData.m_EncodeIdx = 0;
        rowData.m_OutpDmaIdx.push_back(0);
        KyMxRowConfig c;
        c.m_Enable = true;
        c.m_VideoEnable = true;
        c.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_10B;
        KyVideoStandard std;
        std.m_VidStd = NURVO_VIDSTD_1080P50;
        auto* row = new MxRowConfig(c);
        row->Normalize(MxVidStdPropsSdi(std, -1));
        std::vector<MxFrameCollection::RowAllocData> rows(1);
        rows[0].m_pConfig = row;
        m_pColl.reset(new MxFrameCollection(&m_Process, MX_FRAMEBUF_INPUT_OUTPUT, rows, nullptr, 0, std, -1));
        row->Release();
    }
    int64_t Run(int64_t n)
    {
        m_pColl->Init(n, KY_FRMSTATUS_OK);
        MxFrameImpl* f = m_pColl->Frames()[0];
        for (const MxActionList& l : f->Dec()->m_DecodeLists)
            MxRunActionList(f, l);
        for (const MxActionList& l : f->Enc()->m_EncodeLists)
            MxRunActionList(f, l);
        f->Release();
        return n + 1;
    }
    MxProcessImpl m_Process;
    std::unique_ptr<MxFrameCollection> m_pColl;
};

const size_t kVideoBytes = size_t(1920) * 20 / 8 * 1080;

void BM_FrameTime_PassThrough1080p50(benchmark::State& state)
{
    PassThroughGraph graph;
    int64_t n = 1;
    for (auto _ : state)
        n = graph.Run(n);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FrameTime_PassThrough1080p50)->Unit(benchmark::kMicrosecond);

void BM_Memcpy_Video1080p50(benchmark::State& state)
{
    std::vector<unsigned char> a(kVideoBytes, 1), b(kVideoBytes);
    for (auto _ : state)
    {
        std::memcpy(b.data(), a.data(), kVideoBytes);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVideoBytes));
}
BENCHMARK(BM_Memcpy_Video1080p50)->Unit(benchmark::kMicrosecond);

} // namespace
