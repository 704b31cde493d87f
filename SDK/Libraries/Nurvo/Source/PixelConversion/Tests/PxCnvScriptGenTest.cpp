// The script generator: chains and their instruction sets per processor
// (under the test cap), refusals, and the scripts it builds.
#include "PixelConversion/PxCnvScriptGen.h"

#include "PxLines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace PixelConversions;
using namespace PxTest;


KyMxFramePieceProps GenPiece(KyMxPixelFormat f, int w, int h)
{
    return KyMxFramePieceProps(KyMxFramePieceProps::PIECE_VIDEO, f, w, h, 0);
}

// Writes the chain as name@set, steps in order and parted by one space, for example
// "Uyvy10_Y10@SSSE3 Cnv10_8@SSSE3". This makes a whole chain comparable with one string in the
// table.
std::string GenChainText(const std::vector<PxCnvFuncEx>& chain)
{
    std::string s;
    for (const PxCnvFuncEx& step : chain)
    {
        if (!s.empty())
            s += " ";
        const std::wstring set = PxCnvMetadata::InstrSetToStr(step.m_InstrSet);
        s += std::string(step.m_Metadata->m_Name.begin(), step.m_Metadata->m_Name.end()) + "@" +
             std::string(set.begin(), set.end());
    }
    return s;
}

TEST(PxCnvScriptGen, ChainsPerInstructionSet)
{
    const KyMxPixelFormat U10 = KY_PXFMT_UYVY422_10B;
    struct Row
    {
        InstrSet cap;
        KyMxPixelFormat in;
        int inW, inH;
        KyMxPixelFormat out;
        int outW, outH;
        // Extra primitives asked for on the input and output side, beyond what the two formats and
        // sizes call for. 0 asks for none.
        uint64_t inPrim, outPrim;
        NURVO_RESULT result;
        // Compared only when result is NURVO_OK; the refused rows leave it empty.
        const char* chain;
    };
    // The set after each @ is that of the kernel chosen, not the cap. The cap can also change the
    // length of a chain: UYVY 10-bit to YUYV 8-bit is one SSSE3 step, but under OPT_C that entry
    // has no kernel and the work is split into a reorder and a narrowing step.
    const Row rows[] = {
        {AVX2, U10, 1920, 1080, U10, 1920, 1080, 0, 0, NURVO_OK, "Copy10@SSSE3"},
        {SSSE3, U10, 1920, 1080, U10, 1920, 1080, 0, 0, NURVO_OK, "Copy10@SSSE3"},
        {OPT_C, U10, 1920, 1080, U10, 1920, 1080, 0, 0, NURVO_OK, "Copy10@OPT_C"},
        {AVX2, U10, 1920, 1, KY_PXFMT_YUYV422_8B, 1920, 1, 0, 0, NURVO_OK, "Uyvy10_Yuyv8@SSSE3"},
        {OPT_C, U10, 1920, 1, KY_PXFMT_YUYV422_8B, 1920, 1, 0, 0, NURVO_OK, "Uyvy10_Yuyv10@OPT_C Cnv10_8@OPT_C"},
        {AVX2, KY_PXFMT_YUV422P_8B, 1920, 1, U10, 1920, 1, 0, 0, NURVO_OK, "Yuv422P8_Uyvy10@SSSE3"},
        {OPT_C, KY_PXFMT_YUV422P_8B, 1920, 1, U10, 1920, 1, 0, 0, NURVO_OK, "Cnv8_10@OPT_C Yuv422P10_Uyvy10@OPT_C"},
        {AVX2, U10, 1920, 1, KY_PXFMT_Y_8B, 1920, 1, 0, 0, NURVO_OK, "Uyvy10_Y10@SSSE3 Cnv10_8@SSSE3"},
        {AVX2, KY_PXFMT_V210, 1920, 1, U10, 1920, 1, PRIM_UNPACK_REQUEST, 0, NURVO_OK, "Unpack_V210@OPT_C V210_Uyvy10@AVX2"},
        {SSSE3, KY_PXFMT_V210, 1920, 1, U10, 1920, 1, PRIM_UNPACK_REQUEST, 0, NURVO_OK, "Unpack_V210@OPT_C V210_Uyvy10@OPT_C"},
        {AVX2, U10, 1920, 1, KY_PXFMT_V210, 1920, 1, 0, PRIM_PACK_REQUEST, NURVO_OK, "Uyvy10_V210@AVX2 Pack_V210@OPT_C"},
        {SSE4_1, U10, 1920, 1, KY_PXFMT_V210, 1920, 1, 0, PRIM_PACK_V210, NURVO_OK, "Uyvy10_V210@SSE4.1 Pack_V210@OPT_C"},
        {AVX2, KY_PXFMT_BGR_10B, 1920, 1, U10, 1920, 1, PRIM_UNPACK_REQUEST, 0, NURVO_OK, "Rgb10_Uyvy10@SSSE3"},
        {AVX2, U10, 1920, 1, U10, 1920, 1, PRIM_UNPACK_REQUEST, 0, NURVO_E_INTERNAL, ""},
        {AVX2, U10, 1920, 1080, U10, 480, 270, 0, 0, NURVO_OK, "Uyvy10_Scale4@SSSE3"},
        {AVX2, U10, 1920, 1080, KY_PXFMT_YUV420P2_10B, 960, 540, 0, 0, NURVO_OK,
         "Uyvy10_Scale2@SSSE3 Uyvy10_Yuv420P2_10@AVX2"},
        {AVX2, KY_PXFMT_YUV420P2_16B, 1920, 1080, U10, 1920, 1080, 0, 0, NURVO_OK,
         "Cnv16_10@AVX2 Yuv420P2_10_Uyvy10@SSSE3"},
        {AVX2, U10, 1920, 1, KY_PXFMT_BGR_8B, 1920, 1, 0, 0, NURVO_OK, "Uyvy10_Rgb10@AVX2 Cnv10_8@AVX2"},
        // The interleave keeps UYVY422_10B: after a planar output no step fits.
        {AVX2, U10, 1920, 1, KY_PXFMT_YUV422P_10B, 1920, 1, 0, PRIM_CNVFULL_Q2SI, NURVO_E_INTERNAL, ""},
        {AVX2, U10, 1920, 1, U10, 1920, 1, PRIM_CNVQ2SI_FULL, PRIM_CNVFULL_Q2SI, NURVO_OK,
         "CnvQ2si_Full@OPT_C CnvFull_Q2si@OPT_C"},
        // Refused: nothing to do with UYVY422_10B, extras out of range.
        {AVX2, KY_PXFMT_V210, 1920, 1, KY_PXFMT_Y_8B, 1920, 1, 0, 0, NURVO_E_INVALID_FORMAT, ""},
        {AVX2, U10, 1920, 1, U10, 1920, 1, 0x40, 0, NURVO_E_NOT_SUPPORTED, ""},
        {AVX2, U10, 1920, 1, U10, 1920, 1, 0, 0x20, NURVO_E_NOT_SUPPORTED, ""},
        {AVX2, KY_PXFMT_UYVY422_10B_NBO, 1920, 1, U10, 1920, 1, 0, 0, NURVO_E_INTERNAL, ""},
        // A chain that would end in another format or width is refused.
        {AVX2, U10, 1920, 1, KY_PXFMT_BGRX_8B, 1920, 1, 0, 0, NURVO_E_NOT_SUPPORTED, ""},
        {AVX2, U10, 1920, 1, KY_PXFMT_UYVY422_10B_NBO, 1920, 1, 0, 0, NURVO_E_NOT_SUPPORTED, ""},
        {OPT_C, U10, 1920, 1, KY_PXFMT_BGRX_10B, 1920, 1, 0, 0, NURVO_E_NOT_SUPPORTED, ""},
        {AVX2, U10, 1920, 1080, U10, 960, 1080, 0, 0, NURVO_E_NOT_SUPPORTED, ""},
        {AVX2, U10, 1920, 1080, KY_PXFMT_Y_10B, 960, 540, 0, 0, NURVO_OK, "Uyvy10_Scale2@SSSE3 Uyvy10_Y10@SSSE3"},
    };
    for (const Row& r : rows)
    {
        if (!Runs(r.cap))
            continue;
        // Must stay alive through Generate, because the kernels, and with them the chain, are
        // chosen there.
        CapScope cap(r.cap);
        // A new generator for each row, so no row depends on what the one before it left behind.
        PxCnvScriptGen gen;
        PxCnvScriptGen::ScriptParamaters params;
        params.m_InPiece = GenPiece(r.in, r.inW, r.inH);
        params.m_OutPiece = GenPiece(r.out, r.outW, r.outH);
        params.m_InPrim = r.inPrim;
        params.m_OutPrim = r.outPrim;
        PxCnvScript script;
        const std::string what = std::string(KyMxPixelFormatProps::ToName(r.in)) + " -> " +
                                 KyMxPixelFormatProps::ToName(r.out) + " under " + std::to_string(r.cap);
        EXPECT_EQ(gen.Generate(params, script), r.result) << what;
        if (r.result == NURVO_OK)
        {
            EXPECT_EQ(GenChainText(gen.Chain()), r.chain) << what;
        }
    }
}

TEST(PxCnvScriptGen, ScaledFourTwoZeroScript)
{
    PxCnvScriptGen gen;
    PxCnvScript script;
    // The picture is halved both ways and its chroma then halved again in height. One batch thus
    // takes four lines in and gives two luma lines and one chroma line.
    ASSERT_EQ(gen.Generate(GenPiece(KY_PXFMT_UYVY422_10B, 1920, 1080), GenPiece(KY_PXFMT_YUV420P2_10B, 960, 540), script),
              NURVO_OK);
    // Two scaling steps, each making one line out of two, and one 4:2:0 step that takes both
    // results.
    EXPECT_EQ(script.m_NumSteps, 3);
    // The one intermediate buffer lies between the scaler and the 4:2:0 step. The ends of the
    // chain use the caller's lines.
    EXPECT_EQ(script.m_NumNodeBuffers, 1);
    EXPECT_EQ(script.m_NumLinesIn, 4);
    EXPECT_EQ(script.m_NumLinesOut, 2);
    EXPECT_EQ(script.m_NumPhases, 1);
    EXPECT_EQ(script.m_PhasePerLevel, (std::vector<int>{0, 0}));
    const auto props = script.GetProperties();
    // Caller lines per line of each plane: plane 0 has a line for every output line, plane 1 one
    // for every two.
    EXPECT_EQ(props.m_OutPlaneRatios, (std::vector<int>{1, 2}));
    EXPECT_EQ(props.m_InPlaneRatios, (std::vector<int>{1}));
    EXPECT_EQ(script.m_Steps[0].m_DstLine, 0);
    EXPECT_EQ(script.m_Steps[1].m_DstLine, 1);
    // The 4:2:0 step is a level later, as it needs the lines of both scaling steps first.
    EXPECT_EQ(script.m_Steps[2].m_Level, 1);
    // Steps 1 and 2 read caller lines 0-1 and 2-3; both write node lines.
    EXPECT_EQ(script.m_InSlots[0][2], &script.m_Steps[1].m_InOut.m_InPlanes[0].m_Lines[0]);
    // These compare addresses, not contents: what one step writes is read in place by the next,
    // with no copy between them.
    EXPECT_EQ(script.m_Steps[0].m_InOut.m_OutPlanes[0].m_Lines[0], script.m_Steps[2].m_InOut.m_InPlanes[0].m_Lines[0]);
    EXPECT_EQ(script.m_Steps[1].m_InOut.m_OutPlanes[0].m_Lines[0], script.m_Steps[2].m_InOut.m_InPlanes[0].m_Lines[1]);

    // A second request on the same generator gives an independent script.
    PxCnvScript other;
    ASSERT_EQ(gen.Generate(GenPiece(KY_PXFMT_UYVY422_10B, 1920, 1), GenPiece(KY_PXFMT_UYVY422_16B, 1920, 1), other), NURVO_OK);
    EXPECT_EQ(other.m_NumSteps, 1);
    // The first script must keep its three steps after the generator has been used again.
    EXPECT_EQ(script.m_NumSteps, 3);
}

// One-line steps before a two-line step: each refill of the intermediate
// line carries on with the next conversion, so both lines of the scaler's
// batch are written.
TEST(PxCnvScriptGen, OneLineStepsFillEveryLineOfATwoLineBatch)
{
    PxCnvScriptGen gen;
    PxCnvScript script;
    // Reordering, widening from 8 to 10 bits and halving the size take three kernels. The first
    // two work on one line at a time and the scaler on two.
    ASSERT_EQ(gen.Generate(GenPiece(KY_PXFMT_YUYV422_8B, 1920, 1080), GenPiece(KY_PXFMT_UYVY422_10B, 960, 540), script),
              NURVO_OK);
    // Only the first eight characters are compared. No cap is set here, so the instruction set
    // after the @ depends on the processor.
    EXPECT_EQ(GenChainText(gen.Chain()).substr(0, 8), "Cnv8_10@");
    // Two one-line conversions for each of two lines, then the scaler: 2 * 2 + 1 = 5. Steps 0 and
    // 1 make the first line, 2 and 3 the second.
    ASSERT_EQ(script.m_NumSteps, 5);
    EXPECT_EQ(script.m_NumLinesIn, 2);
    EXPECT_EQ(script.m_Steps[1].m_DstLine, 0);
    EXPECT_EQ(script.m_Steps[3].m_DstLine, 1);
    // If both steps wrote to the same line, the second would overwrite the first before the scaler
    // in step 4 had read either.
    EXPECT_NE(script.m_Steps[1].m_InOut.m_OutPlanes[0].m_Lines[0], script.m_Steps[3].m_InOut.m_OutPlanes[0].m_Lines[0]);
    EXPECT_EQ(script.m_Steps[4].m_InOut.m_InPlanes[0].m_Lines[1], script.m_Steps[3].m_InOut.m_OutPlanes[0].m_Lines[0]);
}

TEST(PxCnvScriptGen, PrimitivesAndSubsets)
{
    // 1920 / 480 and 1080 / 270 are both 4. The next case halves only the width, and since no
    // scaler does that the primitive is 0.
    EXPECT_EQ(PxCnvScriptGen::ToPrimitive_Scaling(GenPiece(KY_PXFMT_UYVY422_10B, 1920, 1080), GenPiece(KY_PXFMT_UYVY422_10B, 480, 270)),
              PRIM_UYVY10_SCALE4);
    EXPECT_EQ(PxCnvScriptGen::ToPrimitive_Scaling(GenPiece(KY_PXFMT_UYVY422_10B, 1920, 1080), GenPiece(KY_PXFMT_UYVY422_10B, 960, 1080)),
              0u);
    // Every combination of the bits in ascending order, the empty one included: 0x40 and 0x2
    // together give 0x42.
    EXPECT_EQ(PxCnvScriptGen::ToSubsets({0x40, 0x2}), (std::vector<uint64_t>{0, 0x2, 0x40, 0x42}));
    // Values are joined by OR and not added, so 0x2 with 0x2 stays 0x2. Repeated results are kept,
    // which leaves four entries here too.
    EXPECT_EQ(PxCnvScriptGen::ToSubsets({0x2, 0x2}), (std::vector<uint64_t>{0, 0x2, 0x2, 0x2}));
    EXPECT_EQ(PxCnvScriptGen::ToPrimitive_Format(KY_PXFMT_UYVY422_10B, KY_PXFMT_BGRX_8B), 0x40u);
    EXPECT_EQ(PxCnvScriptGen::ToPrimitive_Format(KY_PXFMT_V210, KY_PXFMT_UYVY422_10B), 0x200000u);
    // Only the bits per symbol count: V210 and UYVY422_10B are both 10-bit, so the result is 0
    // although their layouts differ. Widening to 16 bits and narrowing from 16 give two different
    // bits, 0x4 and 0x8.
    EXPECT_EQ(PxCnvScriptGen::ToPrimitive_SymbolWidth(KY_PXFMT_V210, KY_PXFMT_UYVY422_10B), 0u);
    EXPECT_EQ(PxCnvScriptGen::ToPrimitive_SymbolWidth(KY_PXFMT_UYVY422_10B, KY_PXFMT_Y_16B), 0x4u);
    EXPECT_EQ(PxCnvScriptGen::ToPrimitive_SymbolWidth(KY_PXFMT_BGR_16B, KY_PXFMT_UYVY422_10B), 0x8u);
}

} // namespace
