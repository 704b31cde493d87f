// Line descriptors, colour coefficients, packed-symbol access and the raw
// line joins and splits.
#include "PixelConversion/PxCnvMetadata.h"

#include "GuardedBuffer.h"
#include "PxSymbols.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

using namespace PixelConversions;
using namespace PxTest;

TEST(PxCnvInOut, ConstructionAndColourSpaces)
{
    // A new descriptor must start with no planes, null line pointers and zero counts, even in the
    // slots a conversion does not use.
    PxCnvInOut io;
    EXPECT_EQ(io.m_NumInPlanes, 0);
    EXPECT_EQ(io.m_NumOutPlanes, 0);
    EXPECT_EQ(io.m_Phase, 0);
    EXPECT_EQ(io.m_InPlanes[2].m_Lines[7], nullptr);
    EXPECT_EQ(io.m_OutPlanes[1].m_NumSymbols, 0);
    struct Row
    {
        KyColorSpace space;
        int16_t toRgb[8];
        int16_t fromRgb[9];
    };
    const Row rows[] = {
        {KY_COLORSPACE_BT601, {9539, 13084, -1783, -3207, -6658, 1085, 16534, -2214},
         {2104, 4130, 802, -1215, -2381, 3598, 3598, -3014, -582}},
        {KY_COLORSPACE_BT709, {9539, 14642, -1978, -1743, -4349, 613, 17305, -2311},
         {1496, 5032, 508, -842, -2836, 3680, 3680, -3342, -336}},
        {KY_COLORSPACE_BT2020, {9539, 13752, -1867, -1533, -5328, 709, 17545, -2341},
         {1848, 4770, 417, -1004, -2592, 3598, 3598, -3308, -288}},
    };
    for (const Row& r : rows)
    {
        // One object goes through all three colour spaces, so a coefficient left over from the
        // previous row would show as a mismatch.
        io.SetColorSpace(r.space);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(io.m_ToRgbFix[i], r.toRgb[i]) << r.space << " to RGB " << i;
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(io.m_FromRgbFix[i], r.fromRgb[i]) << r.space << " from RGB " << i;
    }
    PxCnvInOut fresh;
    // The second entry of the BT2020 row: a new object already holds that set before any call of
    // SetColorSpace.
    EXPECT_EQ(fresh.m_ToRgbFix[1], 13752);
    EXPECT_FLOAT_EQ(static_cast<float>(fresh.m_ToRgb[0]), 1.4746f);
}

TEST(PxCnvInOut, SequentialPackedAccess)
{
    Bytes b(7, 0);
    WrPtr10Exact wr(b.data(), 0);
    // Symbols are packed from the lowest bit up. The first 0x3FF fills bits 0-9 (FF 03), and the
    // third fills bits 20-29, giving F0 in byte 2 and 3F in byte 3. The zeros take the bits
    // between and after.
    for (int v : {0x3FF, 0x000, 0x3FF, 0x000})
        wr.Write(v);
    // Four symbols are 40 bits, so the writer must stand exactly five bytes on, with its phase
    // back at 0.
    EXPECT_EQ(wr.m_Cur, b.data() + 5);
    EXPECT_EQ(wr.m_Phase, 0);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 5), (Bytes{0xFF, 0x03, 0xF0, 0x3F, 0x00}));
    RdPtr10Exact rd(b.data(), 0);
    for (int v : {0x3FF, 0x000, 0x3FF, 0x000})
        EXPECT_EQ(rd.Read(), v);
    EXPECT_EQ(rd.m_Cur, b.data() + 5);
    // Every phase: what is written is read back.
    const std::vector<unsigned> values = {0x155, 0x2AA, 0x3FF, 0x001, 0x200, 0x0F0, 0x30F};
    Bytes line(16, 0);
    // The phase counts pairs of bits: phase 2 is bit 4, which is the offset Unpack10 gets below.
    // The seven symbols start at bits 4, 14, 24, 34, 44, 54 and 64, which covers all four phases.
    WrPtr10Exact w(line.data() + 1, 2);
    for (unsigned v : values)
        w.Write(static_cast<int>(v));
    EXPECT_EQ(Unpack10(line.data() + 1, values.size(), 4), values);
}

TEST(PxCnvInOut, SymbolPointers)
{
    Bytes words(8, 0);
    std::unique_ptr<SymbolPtr> p(SymbolPtr::Create(10));
    // The fraction gives used bits over stored bits: 30 of each 32, so three 10-bit symbols share
    // a word and symbol 3 opens the second word at byte 4.
    p->Init(words.data(), 6, KyFractionInt{30, 32});
    p->Set(3, 0x3FF);
    EXPECT_EQ(words[4], 0xFF);
    EXPECT_EQ(words[5], 0x03);
    // 0x201 shifted up by 20 is 0x20100000, hence 0x10 in byte 2 and 0x20 in byte 3.
    p->Set(2, 0x201);
    EXPECT_EQ(words[2], 0x10); // bit 20
    EXPECT_EQ(words[3], 0x20);
    EXPECT_EQ(p->Get(2), 0x201u);
    EXPECT_EQ((*p)[3], 0x3FFu);
    // This cast relies on Create(10) returning exactly this implementation. Six symbols at three a
    // word take two 32-bit words, hence 64 bits.
    auto* impl = static_cast<SymbolPtrImpl<unsigned short, 10>*>(p.get());
    EXPECT_EQ(impl->m_NumBits, 64);
    EXPECT_EQ(impl->m_SymsPerGroup, 3);

    // A dense 10-bit symbol across two 16-bit words changes its 10 bits only.
    Bytes dense(4, 0xA5);
    std::unique_ptr<SymbolPtr> d(SymbolPtr::Create(10));
    d->Init(dense.data(), 3, KyFractionInt{10, 10});
    // Symbol 1 covers bits 10-19. Byte 1 keeps its lowest two bits (A5 becomes 01) and byte 2 its
    // upper four (A5 becomes A0).
    d->Set(1, 0);
    EXPECT_EQ(dense, (Bytes{0xA5, 0x01, 0xA0, 0xA5}));

    for (int bits : {8, 10, 16, 12})
    {
        std::unique_ptr<SymbolPtr> s(SymbolPtr::Create(bits));
        Bytes b(8, 0);
        // For 12 the storage is given as 8 bits, and the checks below then expect 8-bit behaviour.
        s->Init(b.data(), 3, KyFractionInt{bits == 12 ? 8 : bits, bits == 12 ? 8 : bits});
        // The value is wider than most of the symbols: it must be cut to the storage width without
        // spilling into symbols 0 and 2.
        s->Set(1, 0xFFFF);
        const int width = bits == 12 ? 8 : bits;
        EXPECT_EQ(s->Get(1), (1u << width) - 1) << bits;
        EXPECT_EQ(s->Get(0), 0u) << bits;
        EXPECT_EQ(s->Get(2), 0u) << bits;
    }
}

// Parts of a raw line and the joined line, each between guard pages, the
// joined line beginning at `offset` bits into its first byte.
struct JoinRig
{
    // Buffer sizes are rounded up to whole bytes: 5 symbols are 50 bits, so 7 bytes, and 5 + 7
    // symbols at offset 6 are 126 bits, so 16 bytes.
    JoinRig(int n0, int n1, int offset, GuardedBuffer::Placement at)
        : part0(new GuardedBuffer((10 * n0 + 7) / 8, at)), part1(new GuardedBuffer((10 * n1 + 7) / 8, at)),
          joined(new GuardedBuffer((offset + 10 * (n0 + n1) + 7) / 8, at))
    {
        parts[0] = {1, {part0->Data()}, n0};
        parts[1] = {1, {part1->Data()}, n1};
        line = {1, {joined->Data()}, n0 + n1};
    }
    // The descriptors below point into these buffers, so they are valid only while the rig exists.
    std::unique_ptr<GuardedBuffer> part0, part1, joined;
    PxPlaneLines parts[2];
    PxPlaneLines line;
};

// Random contents make a changed neighbouring bit visible where a zeroed buffer could hide it.
void JoinFill(GuardedBuffer& b, std::mt19937& rng)
{
    for (size_t i = 0; i < b.Size(); ++i)
        b.Data()[i] = static_cast<uint8_t>(rng());
}

TEST(PxCnvInOut, ConcatAndSplitRoundTripKeepingTheBitsAround)
{
    std::mt19937 rng(7);
    // The small sizes reach the edges: parts that end inside a byte, and an empty first part.
    const int sizes[][2] = {{1440, 3840}, {560, 3840}, {2, 1}, {5, 7}, {0, 4}};
    // A 10-bit symbol moves the position within a byte by two bits, so these are the offsets a
    // packed line can reach from a byte border.
    for (const auto& size : sizes)
        for (int offset : {0, 2, 4, 6})
            for (auto at : {GuardedBuffer::AT_END, GuardedBuffer::AT_START})
            {
                JoinRig rig(size[0], size[1], offset, at);
                JoinFill(*rig.part0, rng);
                JoinFill(*rig.part1, rng);
                JoinFill(*rig.joined, rng);
                // Copied before the join, because the bits around the line can only be checked
                // against their old values.
                const Bytes before(rig.joined->Data(), rig.joined->Data() + rig.joined->Size());
                const auto a = Unpack10(rig.part0->Data(), static_cast<size_t>(size[0]));
                const auto b = Unpack10(rig.part1->Data(), static_cast<size_t>(size[1]));
                PxCnv::Concat_Uyvy10(offset, rig.parts, rig.line);
                auto joined = Unpack10(rig.joined->Data(), static_cast<size_t>(size[0] + size[1]), offset);
                std::vector<unsigned> want = a;
                want.insert(want.end(), b.begin(), b.end());
                ASSERT_EQ(joined, want) << size[0] << "+" << size[1] << " at bit " << offset;
                // The bits below the offset and above the last symbol.
                const int endBit = offset + 10 * (size[0] + size[1]);
                // Offset 6 gives the mask 0x3F; offset 0 gives 0, as no bits lie below the line
                // then.
                const uint8_t low = static_cast<uint8_t>((1u << offset) - 1);
                EXPECT_EQ(rig.joined->Data()[0] & low, before[0] & low);
                // When the line ends on a byte border there are no spare bits, and the index
                // endBit / 8 would lie past the buffer. With 2 + 1 symbols at offset 6 the end is
                // bit 36, so the mask is 0xF0 on byte 4.
                if (endBit % 8 != 0)
                {
                    const uint8_t high = static_cast<uint8_t>(0xFF << (endBit % 8));
                    EXPECT_EQ(rig.joined->Data()[endBit / 8] & high, before[static_cast<size_t>(endBit / 8)] & high);
                }
                // And back: the parts keep the bits above their last symbols.
                JoinFill(*rig.part0, rng);
                JoinFill(*rig.part1, rng);
                // An empty part has no last byte to save. Its bit count is 0, so the check that
                // uses this value is skipped too.
                const uint8_t last0 = rig.part0->Size() ? rig.part0->Data()[rig.part0->Size() - 1] : 0;
                PxCnv::Split_Uyvy10(offset, rig.line, rig.parts);
                EXPECT_EQ(Unpack10(rig.part0->Data(), static_cast<size_t>(size[0])), a);
                EXPECT_EQ(Unpack10(rig.part1->Data(), static_cast<size_t>(size[1])), b);
                if ((10 * size[0]) % 8 != 0)
                {
                    const uint8_t high = static_cast<uint8_t>(0xFF << ((10 * size[0]) % 8));
                    EXPECT_EQ(rig.part0->Data()[rig.part0->Size() - 1] & high, last0 & high);
                }
            }
}

TEST(PxCnvInOut, ConcatAtOffsetSixOfTwoAndOneSymbols)
{
    // The output is 6 + 30 = 36 bits, so five bytes, prefilled with 0x3F so that the bits on both
    // sides of the line have a known value.
    Bytes p0 = Pack10({0x3FF, 0x155}), p1 = Pack10({0x2AA}), out(5, 0x3F);
    PxPlaneLines parts[2] = {{1, {p0.data()}, 2}, {1, {p1.data()}, 1}};
    const PxPlaneLines line = {1, {out.data()}, 3};
    PxCnv::Concat_Uyvy10(6, parts, line);
    EXPECT_EQ(out[0] & 0x3F, 0x3F);
    EXPECT_EQ(Unpack10(out.data(), 3, 6), (std::vector<unsigned>{0x3FF, 0x155, 0x2AA}));
    // 36 bits: the upper four bits of byte 4 are not part of the line.
    EXPECT_EQ(out[4] & 0xF0, 0x30);
    // The third symbol starts at bit 6 + 20 = 26, where the second part must follow the first
    // without a gap.
    EXPECT_EQ(Unpack10(out.data(), 1, 26)[0], 0x2AAu);
}

TEST(PxCnvInOut, ConcatAndSplitThroughOtherWidths)
{
    std::mt19937 rng(3);
    std::vector<unsigned> a(560), b(3840);
    for (auto& v : a)
        v = rng() & 0x3FF;
    for (auto& v : b)
        v = rng() & 0x3FF;
    Bytes pa = Pack10(a), pb = Pack10(b);
    PxPlaneLines parts[2] = {{1, {pa.data()}, 560}, {1, {pb.data()}, 3840}};
    for (int offset : {0, 6})
    {
        // One extra sample of 0xEE after the 4400 shows whether a join writes past the end of its
        // line.
        Bytes w16(2 * 4400 + 2, 0xEE), w8(4400 + 1, 0xEE);
        PxCnv::Concat_Uyvy10_Uyvy16(offset, parts, PxPlaneLines{1, {w16.data()}, 4400});
        PxCnv::Concat_Uyvy10_Uyvy8(offset, parts, PxPlaneLines{1, {w8.data()}, 4400});
        const auto words = Read16(w16);
        for (int i = 0; i < 4400; ++i)
        {
            const unsigned want = i < 560 ? a[static_cast<size_t>(i)] : b[static_cast<size_t>(i - 560)];
            ASSERT_EQ(words[static_cast<size_t>(i)], want) << i;
            // The 8-bit join drops the two lowest bits: 0x2AB becomes 0xAA.
            ASSERT_EQ(w8[static_cast<size_t>(i)], want >> 2) << i;
        }
        EXPECT_EQ(words[4400], 0xEEEEu);
        EXPECT_EQ(w8[4400], 0xEE);

        Bytes ra(pa.size(), 0), rb(pb.size(), 0);
        PxPlaneLines back[2] = {{1, {ra.data()}, 560}, {1, {rb.data()}, 3840}};
        PxCnv::Split_Uyvy16_Uyvy10(offset, PxPlaneLines{1, {w16.data()}, 4400}, back);
        EXPECT_EQ(Unpack10(ra, 560), a);
        EXPECT_EQ(Unpack10(rb, 3840), b);
        // The split from 8 bits reuses the same two parts, and the dropped bits come back as
        // zeros, so 0x2AB returns as 0x2A8.
        PxCnv::Split_Uyvy8_Uyvy10(offset, PxPlaneLines{1, {w8.data()}, 4400}, back);
        for (size_t i = 0; i < 560; ++i)
            ASSERT_EQ(Unpack10(ra, 560)[i], a[i] & ~3u);
    }
}

} // namespace
