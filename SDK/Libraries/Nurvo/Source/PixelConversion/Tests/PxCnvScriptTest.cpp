// Conversion scripts: binding and running, phases carried across runs,
// shared 4:2:0 chroma lines, refusals.
#include "PxFrames.h"
#include "PxSymbols.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace PixelConversions;
using namespace PxTest;

KyMxFramePieceProps ScPiece(KyMxPixelFormat f, int w, int h)
{
    return KyMxFramePieceProps(KyMxFramePieceProps::PIECE_VIDEO, f, w, h, 0);
}

TEST(PxCnvScript, OneStepScriptBindsAndRuns)
{
    PxCnvScript fresh;
    const auto empty = fresh.GetProperties();
    EXPECT_EQ(empty.m_NumLinesIn, 0);
    EXPECT_EQ(empty.m_NumLinesOut, 0);
    EXPECT_EQ(empty.m_NumPhases, 1);
    PxCnvInOut nothing;
    // A script with no steps may be run: it reports no lines and does not look for planes.
    EXPECT_EQ(fresh.Run(nothing).m_NumLinesIn, 0);

    PxCnvScriptGen gen;
    PxCnvScript script;
    ASSERT_EQ(gen.Generate(ScPiece(KY_PXFMT_UYVY422_10B, 8, 1), ScPiece(KY_PXFMT_UYVY422_16B, 8, 1), script), NURVO_OK);
    EXPECT_EQ(script.m_NumSteps, 1);
    // The only step reads the caller's input and writes the caller's output, so no intermediate
    // line is needed.
    EXPECT_EQ(script.m_NumNodeBuffers, 0);
    EXPECT_EQ(script.m_PhasePerLevel.size(), 1u);
    EXPECT_EQ(script.m_NumLinesIn, 1);
    EXPECT_EQ(script.m_NumLinesOut, 1);

    // 8 pixels are 16 symbols: 20 bytes packed at 10 bits, 32 bytes at 16 bits. The 0xEE fill
    // shows whether a byte has been written.
    Bytes in = Pack10(Iota(100, 16)), out(32, 0xEE);
    Call call;
    call.In({&in}, 16).Out({&out}, 16);
    const auto rep = script.Run(call.io);
    EXPECT_EQ(rep.m_NumLinesIn, 1);
    EXPECT_EQ(rep.m_NumLinesOut, 1);
    // The values 100 to 115 come out unchanged, so widening to 16 bits does not scale them.
    EXPECT_EQ(Read16(out), Iota(100, 16));

    // Too few lines, or planes that are not the script's: nothing runs.
    Bytes untouched(32, 0xEE);
    Call few;
    few.In({&in}, 16).Out({&untouched}, 16);
    // The pointer is still set. It is the line count of 0, below the one line the script needs,
    // that has the run refused.
    few.io.m_InPlanes[0].m_NumLines = 0;
    EXPECT_EQ(script.Run(few.io).m_NumLinesOut, 0);
    Call twoPlanes;
    twoPlanes.In({&in}, 16).In({&in}, 16).Out({&untouched}, 16);
    EXPECT_EQ(script.Run(twoPlanes.io).m_NumLinesIn, 0);
    Call noOut;
    noOut.In({&in}, 16);
    EXPECT_EQ(script.Run(noOut.io).m_NumLinesIn, 0);
    // The first two refused calls shared this buffer, so one check covers both.
    EXPECT_EQ(untouched, Bytes(32, 0xEE));

    // Init again: the same steps, the first buffers released.
    ASSERT_EQ(gen.Generate(ScPiece(KY_PXFMT_UYVY422_10B, 8, 1), ScPiece(KY_PXFMT_UYVY422_16B, 8, 1), script), NURVO_OK);
    EXPECT_EQ(script.m_NumSteps, 1);
    EXPECT_EQ(script.m_NumLinesIn, 1);

}

TEST(PxCnvScript, RunFirstConvertsOnlyTheStartOfTheLine)
{
    // 40 pixels of two 16-bit planes into 80 packed 10-bit symbols.
    const int w = 40, full = 2 * w;
    PxCnvScriptGen gen;
    PxCnvScript script;
    ASSERT_EQ(gen.Generate(ScPiece(KY_PXFMT_YUV422P2_16B, w, 1), ScPiece(KY_PXFMT_UYVY422_10B, w, 1), script),
              NURVO_OK);
    ASSERT_EQ(script.m_NumSteps, 1);
    std::mt19937 rng(11);
    std::vector<unsigned> y(w), c(w);
    for (int i = 0; i < w; ++i)
    {
        // Masked to 10 bits, so that the values fit the packed output.
        y[static_cast<size_t>(i)] = rng() & 0x3FF;
        c[static_cast<size_t>(i)] = rng() & 0x3FF;
    }
    Bytes yl = Words16(y), cl = Words16(c);
    // 80 symbols of 10 bits fill exactly 100 bytes, so a whole run leaves no 0xEE fill behind.
    Bytes whole(100, 0xEE);
    Call ref;
    ref.In({&yl}, w).In({&cl}, w).Out({&whole}, full);
    // This full run is the reference that the partial runs below are measured against.
    ASSERT_EQ(script.Run(ref.io).m_NumLinesOut, 1);

    // n asked -> symbols written (a multiple of 8; the whole line where that
    // reaches it, or for a count that is no count).
    const struct
    {
        int n, written;
    } cases[] = {{1, 8}, {8, 8}, {9, 16}, {40, 40}, {72, 72}, {73, full}, {full, full}, {500, full}, {0, full}, {-3, full}};
    // For n = 9 the count goes up to 16 symbols, or 20 bytes. Those must equal the start of the
    // whole line and the other 80 bytes must keep their fill. For n = 73 the next multiple of 8 is
    // 80, the full line.
    for (const auto& k : cases)
    {
        Bytes out(100, 0xEE);
        Call call;
        call.In({&yl}, w).In({&cl}, w).Out({&out}, full);
        const auto rep = script.RunFirst(call.io, k.n);
        // A shortened run still reports its line as read and written; the report counts lines, not
        // symbols.
        EXPECT_EQ(rep.m_NumLinesIn, 1) << k.n;
        EXPECT_EQ(rep.m_NumLinesOut, 1) << k.n;
        // Eight 10-bit symbols take 10 bytes, so a multiple of 8 always ends on a byte boundary.
        const size_t bytes = static_cast<size_t>(10 * k.written / 8);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(bytes)),
                  Bytes(whole.begin(), whole.begin() + static_cast<long>(bytes)))
            << k.n;
        EXPECT_EQ(Bytes(out.begin() + static_cast<long>(bytes), out.end()), Bytes(out.size() - bytes, 0xEE)) << k.n;
    }
    // The script's own widths are back: a whole run writes the whole line.
    Bytes again(100, 0xEE);
    // RunFirst narrows the script for one call only. If the short width stayed, this ordinary run
    // would stop early.
    Call call;
    call.In({&yl}, w).In({&cl}, w).Out({&again}, full);
    ASSERT_EQ(script.Run(call.io).m_NumLinesOut, 1);
    EXPECT_EQ(again, whole);

    // A script that carries a phase from run to run (V210) always runs whole.
    PxCnvScriptGen::ScriptParamaters params;
    // 12 pixels are 24 symbols, or eight V210 words of three. The line takes 32 of the 64 bytes in
    // each buffer.
    params.m_InPiece = ScPiece(KY_PXFMT_UYVY422_10B, 12, 1);
    params.m_OutPiece = ScPiece(KY_PXFMT_V210, 12, 1);
    params.m_OutPrim = PRIM_PACK_REQUEST;
    PxCnvScript v210;
    ASSERT_EQ(gen.Generate(params, v210), NURVO_OK);
    ASSERT_GT(v210.m_NumPhases, 1);
    Bytes in = Pack10(Iota(1, 24));
    Bytes a(64, 0xEE), b(64, 0xEE);
    Call ca, cb;
    ca.In({&in}, 24).Out({&a}, 24);
    cb.In({&in}, 24).Out({&b}, 24);
    v210.ResetPhasePerLevel();
    ASSERT_EQ(v210.Run(ca.io).m_NumLinesOut, 1);
    // Both runs must start from the same phase, or their symbols would land in different places
    // and the buffers could not be compared.
    v210.ResetPhasePerLevel();
    ASSERT_EQ(v210.RunFirst(cb.io, 1).m_NumLinesOut, 1);
    // The whole buffers are compared, so the fill after the line has to match as well.
    EXPECT_EQ(a, b);
}

TEST(PxCnvScript, TaskTakesTheScriptsProperties)
{
    // The smallest task that can run: it binds its own planes and returns itself with the report,
    // so a caller can tell which task has finished.
    struct Task : PxCnvScriptTask
    {
        using PxCnvScriptTask::PxCnvScriptTask;
        void Clear() override {}
        std::pair<PxCnvScript::RunReport, PxCnvScriptTask*> Run() override
        {
            return {m_Script->Run(m_Io), this};
        }
        PxCnvInOut m_Io;
    };
    // A null script is accepted as long as the task is not run. The properties are then those of
    // an empty script.
    Task none(nullptr);
    EXPECT_EQ(none.m_Props.m_NumLinesIn, 0);
    EXPECT_EQ(none.m_Props.m_NumPhases, 1);

    PxCnvScriptGen gen;
    PxCnvScript* script = new PxCnvScript;
    ASSERT_EQ(gen.Generate(ScPiece(KY_PXFMT_UYVY422_10B, 1920, 1080), ScPiece(KY_PXFMT_YUV420P2_10B, 960, 540), *script),
              NURVO_OK);
    // The script has to be generated first, because the task already holds its line counts once
    // constructed.
    Task task(script);
    EXPECT_EQ(task.m_Props.m_NumLinesIn, 4);
    EXPECT_EQ(task.m_Props.m_NumLinesOut, 2);
    // Only one batch high, four lines in and two out, although the script was made for 1920 by
    // 1080. A run handles one batch, not the frame.
    Picture in(KY_PXFMT_UYVY422_10B, 1920, 4), out(KY_PXFMT_YUV420P2_10B, 960, 2);
    in.Bind(task.m_Io.m_InPlanes, task.m_Io.m_NumInPlanes, 0, 4);
    out.Bind(task.m_Io.m_OutPlanes, task.m_Io.m_NumOutPlanes, 0, 2);
    const auto result = task.Run();
    EXPECT_EQ(result.second, &task);
    EXPECT_EQ(result.first.m_NumLinesIn, 4);
}

TEST(PxCnvScript, V210PhasesCarriedAcrossRunsMakeOneLine)
{
    // 10 lines of 8 symbols (4 pixels) into one V210 stream: 80 symbols.
    const int lines = 10, n = 8;
    std::mt19937 rng(5);
    std::vector<unsigned> all;
    for (int i = 0; i < lines * n; ++i)
        all.push_back(rng() & 0x3FF);

    PxCnvScriptGen gen;
    PxCnvScriptGen::ScriptParamaters params;
    params.m_InPiece = ScPiece(KY_PXFMT_UYVY422_10B, n / 2, 1);
    params.m_OutPiece = ScPiece(KY_PXFMT_V210, n / 2, 1);
    params.m_OutPrim = PRIM_PACK_REQUEST;
    PxCnvScript script;
    // V210 puts three 10-bit symbols in a 32-bit word, hence the three phases, one for each place
    // in the word.
    ASSERT_EQ(gen.Generate(params, script), NURVO_OK);
    EXPECT_EQ(script.m_NumPhases, 3);
    script.ResetPhasePerLevel();
    for (int start : {0, 2})
    {
        // Room for the words touched, rounded up, and one word more. With start 2 that is (2 + 80
        // + 2) / 3 = 28 words, so 116 bytes.
        Bytes stream(4 * ((start + lines * n + 2) / 3) + 4, 0);
        script.ResetPhasePerLevel();
        // Tells the script that the first word already holds this many symbols. With start 2 the
        // first new symbol goes into bits 20 to 29.
        script.SetPhasePerLevel_Produced(start);
        int slot = start;
        for (int l = 0; l < lines; ++l)
        {
            std::vector<unsigned> part(all.begin() + l * n, all.begin() + (l + 1) * n);
            Bytes in = Pack10(part);
            PxCnvInOut io;
            io.m_NumInPlanes = 1;
            io.m_InPlanes[0] = {1, {in.data()}, n};
            io.m_NumOutPlanes = 1;
            // Points at the word that holds the next free place, which may be partly filled. With
            // start 2, slot is 10 after one line, so the second run begins at byte 12 in place 1
            // and must keep the symbol already there.
            io.m_OutPlanes[0] = {1, {stream.data() + 4 * (slot / 3)}, n};
            ASSERT_EQ(script.Run(io).m_NumLinesOut, 1);
            slot += n;
            // The script's own phase must follow the symbol count. From start 0 it is 8 % 3 = 2
            // after one line, then 1, then 0.
            EXPECT_EQ(script.m_PhasePerLevel.back(), slot % 3);
        }
        // The stream read back from its start slot.
        for (int i = 0; i < lines * n; ++i)
        {
            const int s = start + i;
            // Builds the little-endian word byte by byte. The top byte is made unsigned before its
            // shift, since shifting it by 24 as an int could reach the sign bit.
            const uint32_t w = stream[static_cast<size_t>(4 * (s / 3))] | stream[static_cast<size_t>(4 * (s / 3) + 1)] << 8 |
                               stream[static_cast<size_t>(4 * (s / 3) + 2)] << 16 |
                               static_cast<uint32_t>(stream[static_cast<size_t>(4 * (s / 3) + 3)]) << 24;
            ASSERT_EQ((w >> (10 * (s % 3))) & 0x3FF, all[static_cast<size_t>(i)]) << "start " << start << " symbol " << i;
        }
    }
}

TEST(PxCnvScript, FourTwoZeroChromaLineServesBothSteps)
{
    PxCnvScriptGen gen;
    PxCnvScript script;
    ASSERT_EQ(gen.Generate(ScPiece(KY_PXFMT_YUV420P2_16B, 16, 2), ScPiece(KY_PXFMT_UYVY422_10B, 16, 2), script), NURVO_OK);
    ASSERT_EQ(script.m_NumSteps, 3);
    EXPECT_EQ(script.m_NumLinesIn, 2);
    // Plane 1 needs one line for every two of luma, so this batch of two lines takes a single
    // chroma line.
    EXPECT_EQ(script.GetProperties().m_InPlaneRatios, (std::vector<int>{1, 2}));
    Picture in(KY_PXFMT_YUV420P2_16B, 16, 2), out(KY_PXFMT_UYVY422_10B, 16, 2);
    // Sets the low byte of each 16-bit chroma sample to its byte offset, so sample 5, at byte 10,
    // holds 10.
    for (size_t i = 0; i < in.m_Planes[1].size(); i += 2)
        in.m_Planes[1][i] = static_cast<uint8_t>(i);
    PxCnvInOut io;
    in.Bind(io.m_InPlanes, io.m_NumInPlanes, 0, 2);
    out.Bind(io.m_OutPlanes, io.m_NumOutPlanes, 0, 2);
    ASSERT_EQ(script.Run(io).m_NumLinesOut, 2);
    // The bound addresses remain in the steps after the run. Both steps point at the same caller
    // line; stepping on to a second chroma line would read past the batch.
    EXPECT_EQ(script.m_Steps[0].m_InOut.m_InPlanes[1].m_Lines[0], in.Line(1, 0));
    EXPECT_EQ(script.m_Steps[1].m_InOut.m_InPlanes[1].m_Lines[0], in.Line(1, 0));
    // Both output lines carry the one chroma line.
    const auto a = Unpack10(out.Line(0, 0), 32), b = Unpack10(out.Line(0, 1), 32);
    // Chroma sits in the even symbols, so symbol 10 of each output line must be sample 5 with the
    // value 10.
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(a[static_cast<size_t>(2 * i)], static_cast<unsigned>(2 * i) & 0x3FF);
        EXPECT_EQ(b[static_cast<size_t>(2 * i)], a[static_cast<size_t>(2 * i)]);
    }
}

TEST(PxCnvScript, InitRefusesMoreThanEightLinesPerPlane)
{
    // The two end nodes are built by hand to reach Init without the generator. The conversions
    // below hold pointers to them, so they must live through both Init calls.
    GraphNode first, last;
    first.m_Type = GraphNode::FIRST;
    first.m_Props.Init(KY_PXFMT_UYVY422_10B, 16, 1, -1);
    last.m_Type = GraphNode::LAST;
    last.m_Index = 1;
    last.m_Props.Init(KY_PXFMT_UYVY422_16B, 16, 1, -1);
    std::vector<GraphNode::Conversion> list;
    for (int i = 0; i < 9; ++i)
    {
        GraphNode::Conversion c;
        c.m_InstrSet = OPT_C;
        c.m_Metadata = &Entries::Cnv10_16;
        c.m_Src = &first;
        c.m_Dst = &last;
        c.m_SrcLine = 0;
        c.m_DstLine = i;
        list.push_back(c);
    }
    PxCnvScript script;
    EXPECT_EQ(script.Init(list, first.m_Props, last.m_Props), NURVO_E_NOT_SUPPORTED);
    list.resize(8);
    EXPECT_EQ(script.Init(list, first.m_Props, last.m_Props), NURVO_OK);
    // Eight lines in, although each conversion gives 0 as its m_SrcLine, so the count does not
    // come from that field alone.
    EXPECT_EQ(script.m_NumLinesIn, 8);
    EXPECT_EQ(script.m_NumLinesOut, 8);
}

} // namespace
