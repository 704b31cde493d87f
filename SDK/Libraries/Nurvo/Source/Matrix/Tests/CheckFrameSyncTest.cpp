// Tests of the frame alignment check of buffers of SDI symbols in the four
// symbol forms, on SD and HD rasters.
#include "Matrix/HdSdiUtil.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SyncRaster
{
    int m_Lines;
    int m_LineSymbols;
    bool m_Hd;
};

// The symbols of a frame: every line begins with its EAV (ST 125: 3FF 000
// 000 XYZ; ST 292-1: both streams, then the line number LN0 LN1 of both);
// the rest is mid-grey video that never looks like a timing reference.
std::vector<unsigned> SyncFrame(const SyncRaster& r)
{
    std::vector<unsigned> s(static_cast<size_t>(r.m_Lines) * r.m_LineSymbols, 0x200);
    for (int line = 1; line <= r.m_Lines; line++)
    {
        unsigned* at = &s[static_cast<size_t>(line - 1) * r.m_LineSymbols];
        if (!r.m_Hd)
        {
            // Field 2 and blanking of the first and last lines of 625/525.
            const bool last = line == r.m_Lines;
            const unsigned words[4] = {0x3FF, 0, 0, last ? 0x3C4u : 0x2D8u};
            for (int i = 0; i < 4; i++)
                at[i] = words[i];
            continue;
        }
        const unsigned ln0 = (line & 0x7F) << 2;
        const unsigned words[6] = {0x3FF, 0, 0, 0x2D8, ln0 | ((ln0 & 0x100) != 0 ? 0 : 0x200),
                                   0x200u | ((line >> 7) & 0xF) << 2};
        for (int w = 0; w < 6; w++)
            at[2 * w] = at[2 * w + 1] = words[w];
    }
    return s;
}

// Packs symbols into bytes: 8-bit (upper eight bits), 10-bit least or most
// significant bit first, 16-bit little-endian words; exactly the bytes the
// symbols need.
std::vector<unsigned char> SyncPack(const std::vector<unsigned>& symbols, int bits, bool msbFirst)
{
    std::vector<unsigned char> bytes((symbols.size() * bits + 7) / 8, 0);
    for (size_t i = 0; i < symbols.size(); i++)
    {
        const unsigned v = symbols[i] & 0x3FF;
        if (bits == 8)
            bytes[i] = static_cast<unsigned char>(v >> 2);
        else if (bits == 16)
        {
            bytes[2 * i] = static_cast<unsigned char>(v);
            bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
        else
            for (int b = 0; b < 10; b++)
            {
                const size_t k = i * 10 + b;
                const unsigned bit = msbFirst ? (v >> (9 - b)) & 1 : (v >> b) & 1;
                bytes[k / 8] |= static_cast<unsigned char>(bit << (msbFirst ? 7 - k % 8 : k % 8));
            }
    }
    return bytes;
}

struct SyncForm
{
    int m_Flags;
    int m_Bits;
    bool m_MsbFirst;
};

const SyncForm SYNC_FORMS[] = {
    {HdSdiUtil::FMT_8B, 8, false},
    {HdSdiUtil::FMT_10B, 10, false},
    {HdSdiUtil::FMT_16B, 16, false},
    {HdSdiUtil::FMT_10B_MSB, 10, true},
    {HdSdiUtil::FMT_10B | HdSdiUtil::FMT_10B_MSB, 10, true},
};

TEST(HdSdiUtil, CheckFrameSyncOfSdAndHdFrames)
{
    struct Case
    {
        KyVideoStandard m_Std;
        SyncRaster m_Raster;
    };
    const Case cases[] = {
        {{89, 0}, {625, 1728, false}},
        {{88, 0}, {525, 1716, false}},
        {{67, 0}, {1125, 5280, true}},
        {{85, 0}, {750, 3960, true}},
    };
    for (const Case& c : cases)
    {
        const std::vector<unsigned> symbols = SyncFrame(c.m_Raster);
        for (const SyncForm& form : SYNC_FORMS)
        {
            SCOPED_TRACE(testing::Message() << c.m_Std.m_VidStd << " form " << form.m_Flags);
            // Exactly the frame's bytes, on the heap: a read past them is caught
            // by the sanitizer build.
            const std::vector<unsigned char> frame = SyncPack(symbols, form.m_Bits, form.m_MsbFirst);
            const int size = static_cast<int>(frame.size());
            EXPECT_EQ(NURVO_OK, HdSdiUtil::CheckFrameSync(frame.data(), size, c.m_Std, form.m_Flags));
            EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, HdSdiUtil::CheckFrameSync(frame.data(), size - 1, c.m_Std, form.m_Flags));
            EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, HdSdiUtil::CheckFrameSync(nullptr, 0, c.m_Std, form.m_Flags));
            // More than a frame is fine: the frame begins the buffer.
            std::vector<unsigned char> longer = frame;
            longer.resize(frame.size() + 100, 0);
            EXPECT_EQ(NURVO_OK, HdSdiUtil::CheckFrameSync(longer.data(), size + 100, c.m_Std, form.m_Flags));
        }
    }
}

TEST(HdSdiUtil, CheckFrameSyncFindsMisalignedFrames)
{
    const SyncRaster hd{1125, 5280, true};
    const KyVideoStandard std1080i50{67, 0};
    struct Fault
    {
        const char* m_What;
        size_t m_Symbol;
        unsigned m_Value;
        unsigned m_Result;
    };
    const size_t lastLine = 1124 * 5280;
    const Fault faults[] = {
        {"stream B of line 1 says line 2", 9, (2 << 2) | 0x200, NURVO_E_OUT_OF_SYNC},
        {"stream A of the last line says line 1124", lastLine + 8, (1124 & 0x7F) << 2 | 0x200, NURVO_E_OUT_OF_SYNC},
        {"no preamble on line 1", 2, 0x200, NURVO_E_OUT_OF_SYNC},
        {"no preamble on the last line", lastLine + 1, 0x200, NURVO_E_OUT_OF_SYNC},
        {"a middle line is not looked at", 600 * 5280, 0x200, NURVO_OK},
    };
    for (const Fault& f : faults)
    {
        SCOPED_TRACE(f.m_What);
        std::vector<unsigned> symbols = SyncFrame(hd);
        symbols[f.m_Symbol] = f.m_Value;
        const std::vector<unsigned char> frame = SyncPack(symbols, 16, false);
        EXPECT_EQ(f.m_Result, HdSdiUtil::CheckFrameSync(frame.data(), static_cast<int>(frame.size()), std1080i50,
                                                        HdSdiUtil::FMT_16B));
    }

    // A 625 frame that starts one line late, and a 625 frame checked as 525.
    std::vector<unsigned> sd = SyncFrame({625, 1728, false});
    std::vector<unsigned> late(sd.begin() + 1728, sd.end());
    late.insert(late.end(), sd.begin(), sd.begin() + 1728);
    std::vector<unsigned char> frame = SyncPack(late, 10, false);
    EXPECT_EQ(NURVO_E_OUT_OF_SYNC, HdSdiUtil::CheckFrameSync(frame.data(), static_cast<int>(frame.size()),
                                                             KyVideoStandard{89, 0}, HdSdiUtil::FMT_10B));
    frame = SyncPack(sd, 10, false);
    EXPECT_EQ(NURVO_E_OUT_OF_SYNC, HdSdiUtil::CheckFrameSync(frame.data(), static_cast<int>(frame.size()),
                                                             KyVideoStandard{88, 0}, HdSdiUtil::FMT_10B));
    // 4K standards and unknown codes have no geometry here; nothing is read.
    for (const KyVideoStandard std : {KyVideoStandard{50, 0}, KyVideoStandard{66, 0}, KyVideoStandard{49, 0},
                                      KyVideoStandard{-1, 0}, KyVideoStandard{89, 1}})
        EXPECT_EQ(NURVO_E_INVALID_VIDSTD, HdSdiUtil::CheckFrameSync(nullptr, 1 << 30, std, HdSdiUtil::FMT_10B))
            << std.m_VidStd;
}

} // namespace
