// A transmitted frame in memory as the output stage lays it into the
// transmit ring (4K lines with their prefix), and an output row's frame, a
// worker pool and an output line processor set up for it.
#ifndef NURVO_MATRIXMEMORYLESS_TESTS_MXTXFRAMERIG_H
#define NURVO_MATRIXMEMORYLESS_TESTS_MXTXFRAMERIG_H

#include "MatrixMemoryless/MxPostProcessMemlessLineProcessor.h"
#include "MatrixMemoryless/Tests/MxCodedFrameRig.h"
#include "MxMemlessTestRig.h"

#include <cstring>
#include <memory>
#include <vector>

struct TxCodedFrame
{
    TxCodedFrame(int code, int linkStd, int align = 16)
        : m_Props(LpStd(code), linkStd), m_Coded(m_Props), m_Align(align)
    {
        const MxFramePropsSdi& fp = m_Props.m_FrameProps;
        m_Sections = m_Coded.m_NumHancSections;
        m_Prefix = m_Sections == 2 ? RoundUp(4, align) : 0;
        m_HancSymbols = fp.LineNumSymbolsHanc(true);
        m_HancBytes = RoundUp((10 * m_HancSymbols + 7) / 8, align);
        m_VancSymbols = fp.LineNumSymbolsVanc();
        m_ActiveSymbols = m_VancSymbols * m_Sections;
        m_ActiveBytes = RoundUp((10 * m_ActiveSymbols + 7) / 8, align);
        m_LineSize = m_Prefix + m_HancBytes * m_Sections + m_ActiveBytes;
        m_NumLines = m_Coded.NumLines();
        // Old ring bytes that every line must overwrite.
        m_Mem.assign(static_cast<size_t>(m_LineSize) * static_cast<size_t>(m_NumLines), 0xEE);
    }
    uint8_t* Line(int t) { return m_Mem.data() + static_cast<size_t>(t) * static_cast<size_t>(m_LineSize); }
    uint8_t* Hanc(int t, int s = 0) { return Line(t) + m_Prefix + s * m_HancBytes; }
    uint8_t* Active(int t) { return Line(t) + m_Prefix + m_Sections * m_HancBytes; }
    // The descriptor the transmit channel hands out; with `receive`, the
    // same line as the receive channel describes it (no prefix).
    MxChannelMemless::CodedLineDesc Desc(int t, bool receive = false)
    {
        MxChannelMemless::CodedLineDesc d;
        d.m_Prefix = (m_Prefix > 0 && !receive) ? Line(t) : nullptr;
        d.m_NumHancSections = m_Sections;
        d.m_NumVancSections = m_Sections;
        for (int s = 0; s < 2; s++)
        {
            d.m_Hanc[s].m_NumSymbols = s < m_Sections ? m_HancSymbols : 0;
            d.m_Hanc[s].m_Data = Hanc(t, s);
            d.m_Vanc[s].m_NumSymbols = s < m_Sections ? m_VancSymbols : 0;
            d.m_Vanc[s].m_Data = Active(t) + s * RoundUp((10 * m_VancSymbols + 7) / 8, m_Align);
        }
        d.m_Video.m_NumSymbols = m_ActiveSymbols;
        d.m_Video.m_Data = Active(t);
        d.m_NumContiguous = m_NumLines - t;
        return d;
    }

    MxVidStdPropsSdi m_Props;
    MxCodedFramePropsSdi m_Coded;
    int m_Align;
    int m_Sections = 1;
    int m_Prefix = 0;
    int m_HancSymbols = 0;
    int m_HancBytes = 0;
    int m_VancSymbols = 0;
    int m_ActiveSymbols = 0;
    int m_ActiveBytes = 0;
    int m_LineSize = 0;
    int m_NumLines = 0;
    std::vector<uint8_t> m_Mem;
};

// An output row's frame, a pool and an output line processor set up for them.
struct TxRig
{
    TxRig(const KyMxRowConfig& config, TxCodedFrame& coded, size_t workers = 4, int preInit = 0)
        : m_Coded(coded),
          m_Cache(MemlessCache(config, coded.m_Props.m_VidStd.m_VidStd, coded.m_Props.m_LinkStd, 1, preInit)),
          m_Pool("MxPostProc Worker", workers)
    {
        m_Collection = static_cast<MxFrameCollection*>(m_Cache->GetFree(0, KY_FRMSTATUS_OK, MX_FRAMETYPE_REGULAR));
        m_Pool.Start(KyMxSchedulingArgs{{}, 0, 0});
    }
    ~TxRig()
    {
        m_Lp.reset();
        m_Pool.Stop();
        if (m_Collection != nullptr)
            m_Collection->Release();
    }
    MxFrame* Frame() const { return m_Collection != nullptr ? m_Collection->Frame(0) : nullptr; }
    NURVO_RESULT Init()
    {
        m_Lp.reset(new MxPostProcessMemless::LineProcessor());
        return m_Lp->Init(m_Pool, m_Coded.m_Props, *Frame()->m_RowConfig, *Frame());
    }
    // Feeds every coded line of the frame; the lines done after the last.
    // m_CountsOk tells whether the counts after each line made sense: every
    // line taken, the lines done never falling nor ahead of the lines taken.
    int RunFrame(MxFrame* frame = nullptr)
    {
        m_CountsOk = m_Lp->OnNewFrame(frame != nullptr ? frame : Frame()) == NURVO_OK;
        std::pair<int, int> done{0, 0};
        int prev = 0;
        for (int t = 0; t < m_Coded.m_NumLines; t++)
        {
            done = m_Lp->ProcessLine(t + 1, m_Coded.Desc(t));
            m_CountsOk = m_CountsOk && done.first == t + 1 && done.second >= prev && done.second <= t + 1;
            prev = done.second;
        }
        return done.second;
    }
    bool m_CountsOk = false;

    TxCodedFrame& m_Coded;
    std::unique_ptr<MxFrameCollCache> m_Cache;
    MxFrameCollection* m_Collection = nullptr;
    MxThreadPool m_Pool;
    std::unique_ptr<MxPostProcessMemless::LineProcessor> m_Lp;
};

#endif // NURVO_MATRIXMEMORYLESS_TESTS_MXTXFRAMERIG_H
