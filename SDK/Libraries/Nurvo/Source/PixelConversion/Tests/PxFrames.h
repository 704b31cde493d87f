// Whole pictures for the script tests: planes of lines in one block each,
// run through a script group of lines by group of lines.
#ifndef NURVO_PIXELCONVERSION_TESTS_PXFRAMES_H
#define NURVO_PIXELCONVERSION_TESTS_PXFRAMES_H

#include "PixelConversion/PxCnvScriptGen.h"

#include "PxLines.h"

#include <cstdint>
#include <vector>

namespace PxTest {

using namespace PixelConversions;

struct Picture
{
    Picture(KyMxPixelFormat format, int width, int height, int align = 1, uint8_t fill = 0)
        : m_Piece(KyMxFramePieceProps::PIECE_VIDEO, format, width, height, 0)
    {
        for (const KyMxPlaneProps& p : m_Piece.m_Planes)
        {
            const int ratio = p.m_VerRatio.m_Den > 0 ? p.m_VerRatio.m_Num / p.m_VerRatio.m_Den : 1;
            m_Ratio.push_back(ratio);
            m_Stride.push_back(static_cast<size_t>(p.NumBytesPerLine(align)));
            m_Planes.emplace_back(m_Stride.back() * static_cast<size_t>((height + ratio - 1) / ratio), fill);
        }
    }
    uint8_t* Line(size_t plane, int frameLine)
    {
        return m_Planes[plane].data() + m_Stride[plane] * static_cast<size_t>(frameLine / m_Ratio[plane]);
    }
    // Binds `count` frame lines from `first` on as one side of a run.
    void Bind(PxPlaneLines* planes, int64_t& numPlanes, int first, int count)
    {
        numPlanes = static_cast<int64_t>(m_Planes.size());
        for (size_t k = 0; k < m_Planes.size(); ++k)
        {
            const int ratio = m_Ratio[k];
            planes[k].m_NumLines = (count + ratio - 1) / ratio;
            planes[k].m_NumSymbols = m_Piece.m_Planes[k].m_NumSymbols;
            for (int j = 0; j < planes[k].m_NumLines; ++j)
                planes[k].m_Lines[j] = Line(k, first + j * ratio);
        }
    }

    KyMxFramePieceProps m_Piece;
    std::vector<int> m_Ratio;
    std::vector<size_t> m_Stride;
    std::vector<std::vector<uint8_t>> m_Planes;
};

// Converts the whole picture; false when a run does not take its lines.
inline bool RunScript(PxCnvScript& script, Picture& in, Picture& out)
{
    const int linesIn = script.m_NumLinesIn, linesOut = script.m_NumLinesOut;
    if (linesIn <= 0 || linesOut <= 0)
        return false;
    for (int r = 0; (r + 1) * linesIn <= in.m_Piece.m_NumLines && (r + 1) * linesOut <= out.m_Piece.m_NumLines; ++r)
    {
        PxCnvInOut io;
        in.Bind(io.m_InPlanes, io.m_NumInPlanes, r * linesIn, linesIn);
        out.Bind(io.m_OutPlanes, io.m_NumOutPlanes, r * linesOut, linesOut);
        const PxCnvScript::RunReport rep = script.Run(io);
        if (rep.m_NumLinesIn != linesIn || rep.m_NumLinesOut != linesOut)
            return false;
    }
    return true;
}

// The script of the generator's last search run: reference kernels only
// wherever an entry has one.
inline NURVO_RESULT RefScript(PxCnvScriptGen& gen, const KyMxFramePieceProps& in, const KyMxFramePieceProps& out,
                              PxCnvScript& script)
{
    PxCnvScriptGen::ScriptParamaters params;
    params.m_InPiece = in;
    params.m_OutPiece = out;
    PxCnvScript probe;
    const NURVO_RESULT r = gen.Generate(params, probe);
    if (r != NURVO_OK)
        return r;
    const std::vector<PxCnvFuncEx> chain = gen.ComputeOptimized(gen.ComputePrimitives(), {REF});
    if (chain.empty())
        return NURVO_E_INTERNAL;
    gen.ComputeGraph(gen.ComputeGraphNodeProps(chain));
    return script.Init(gen.BuildExecutionList(), in, out);
}

} // namespace PxTest

#endif
