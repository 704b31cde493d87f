// Feeds arbitrary symbols as a frame's received HANC and VANC to a PCIe
// ancillary cache: the first byte picks the standard (625 lines, 1080i50 or
// 720p50), the second how the rest splits between HANC and VANC. The cache
// parses them, every group's audio is extracted, received packets are marked,
// and the frame is rebuilt from the cache, so that the sanitizers catch a
// read past the received symbols in the parse, the extraction or the copy of
// cached packets.
#include "Matrix/AncBuilder.h"
#include "Matrix/AncParser.h"
#include "Matrix/Tests/AncTestData.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Std
{
    explicit Std(int code)
        : m_Props(KyVideoStandard{code, 0}), m_Hanc(AncBuilder::Create(m_Props, 2)),
          m_Vanc(AncBuilder::Create(m_Props, 4)), m_Parser(AncParser::Create(KyVideoStandard{code, 0})),
          m_Cache(m_Props)
    {
        m_Hanc->Init(0x80);
        m_Vanc->Init(0x80);
    }
    MxFramePropsSdi m_Props;
    std::unique_ptr<AncBuilder> m_Hanc, m_Vanc;
    std::unique_ptr<AncParser> m_Parser;
    AncCachePcie m_Cache;
};

Std& Standard(int i)
{
    static Std s625(NURVO_VIDSTD_625I50), s1080(NURVO_VIDSTD_1080I50), s720(NURVO_VIDSTD_720P50);
    return i == 0 ? s625 : i == 1 ? s1080 : s720;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Std& s = Standard(data[0] % 3);
    const int mode = data[0] / 3;
    const size_t words = (size - 2) / 2;
    const size_t hancWords = words * data[1] / 255;
    AncTest::MemChannel ch;
    ch.m_Hanc.resize(hancWords);
    if (hancWords)
        std::memcpy(ch.m_Hanc.data(), data + 2, hancWords * 2);
    AncTest::Words vanc(words - hancWords);
    if (!vanc.empty())
        std::memcpy(vanc.data(), data + 2 + hancWords * 2, vanc.size() * 2);
    ch.m_Vanc[s.m_Props.FieldStartLine(1)] = vanc;

    static int64_t frame = 0;
    s.m_Cache.SetFrame(++frame);
    // A failing parse leaves what it recorded before to build from.
    s.m_Cache.Cache(&ch, s.m_Parser.get());
    uint8_t audio[8192 * 4];
    for (int g : {AncCode::GROUP1, AncCode::GROUP2, AncCode::GROUP3, AncCode::GROUP4})
    {
        int bytes = static_cast<int>(sizeof(audio)), mask = 0xF;
        s.m_Cache.GetAudio(s.m_Parser.get(), audio, bytes, mode % 3, mask, g);
    }
    if (mode & 1)
        s.m_Cache.DelPacket(0x41, 0x01, 6, s.m_Props.IsHd() ? 2 : -1, 1, 1125, 1);
    s.m_Hanc->Build(s.m_Cache, (mode & 2) != 0, mode & 4 ? 2 : 0, KyVideoStandard(), 0);
    s.m_Vanc->Build(s.m_Cache, false, 0, KyVideoStandard(), 0);
    return 0;
}
