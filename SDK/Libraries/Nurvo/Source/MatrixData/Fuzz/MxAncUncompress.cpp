// Feeds arbitrary words to the restoring of compressed horizontal-blanking
// lines (what an ancillary-data read of the card delivers): the first byte
// picks the standard, the rest are the 16-bit words, held in a block of
// their exact size so that the sanitizers catch a read past the delivered
// words. Every output line is whole and nothing is written past the frame.
#include "Matrix/MxDataBufAnc.h"
#include "MatrixData/MxActionTf.h"
#include "MxTestFrame.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int STANDARDS[] = {NURVO_VIDSTD_625I50, NURVO_VIDSTD_525I59_94, NURVO_VIDSTD_1080I50,
                                    NURVO_VIDSTD_720P50, NURVO_VIDSTD_1080P50};
    if (size < 1)
        return 0;
    MxTestFrame frame;
    frame.m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{STANDARDS[data[0] % 5], 0}, -1);
    const MxFramePropsSdi& props = frame.m_VidStdProps.m_FrameProps;
    const int L = props.LineNumSymbolsHanc(true), N = props.NumLines();
    data++;
    size--;
    const size_t words = size / 2;

    auto describe = [L, N](MxDataBufAnc* b, bool compact) {
        b->m_Buf.m_PixelFormat = KY_PXFMT_UYVY422_16B;
        b->m_Buf.m_NumPlanes = 1;
        b->m_Buf.m_StartLine = 1;
        b->m_Buf.m_NumLines = N;
        b->m_Buf.m_AncType = MxDataBufAnc::ANC_HANC;
        b->m_SymbolsPerLine = L;
        b->m_Compact = compact;
    };
    MxDataBufAnc* in = new MxDataBufAnc();
    MxDataBufAnc* out = new MxDataBufAnc();
    describe(in, true);
    describe(out, false);
    std::unique_ptr<uint8_t[]> inMem(new uint8_t[words * 2 + 1]);
    if (words > 0)
        std::memcpy(inMem.get(), data, words * 2);
    in->m_Buf.m_Planes[0].m_pBuf = inMem.get();
    in->m_Buf.m_Planes[0].m_BufSize = static_cast<int>(words * 2);
    in->m_Buf.m_Planes[0].m_NumSymbols = static_cast<int>(words);
    std::vector<uint16_t> outMem(static_cast<size_t>(L) * N + 8, 0xEEEE);
    out->m_Buf.m_Planes[0].m_pBuf = reinterpret_cast<uint8_t*>(outMem.data());
    out->m_Buf.m_Planes[0].m_BufSize = L * N * 2;

    Zod1_0::MxActionTf* tf = new Zod1_0::MxActionTf();
    tf->AttachInData(in);
    tf->AttachData(out);
    if (tf->ComputeTransforms(&frame) != NURVO_OK || tf->m_Transforms != Zod1_0::MxActionTf::MX_TF_UNCOMPRESS)
        __builtin_trap();
    if (tf->Run(&frame, true) != NURVO_OK || out->GetNumSymbols() != L * N)
        __builtin_trap();
    for (size_t k = static_cast<size_t>(L) * N; k < outMem.size(); k++)
        if (outMem[k] != 0xEEEE)
            __builtin_trap();
    tf->Release();
    in->Release();
    out->Release();
    return 0;
}
