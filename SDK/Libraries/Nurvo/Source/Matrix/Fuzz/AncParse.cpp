// Feeds arbitrary symbols to the ancillary-data parsers: the first byte picks
// SD or HD, HANC or VANC and a start position; the rest are 16-bit symbols in
// a buffer of their exact size. Every packet found is then read back and,
// for audio DIDs, its samples extracted, so that the sanitizers catch a read
// past the buffer anywhere on the way.
#include "Matrix/AncCache.h"
#include "Matrix/AncParser.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

AncCacheToc& Toc()
{
    static AncCacheToc toc;
    return toc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int sel = data[0];
    data++;
    size--;
    const bool hd = sel & 1;
    const int space = (sel & 2) ? 4 : 2;
    const int n = static_cast<int>(size / 2);
    std::vector<uint16_t> sym(static_cast<size_t>(n));
    if (n > 0)
        std::memcpy(sym.data(), data, static_cast<size_t>(n) * 2);
    const int start = n > 0 ? (sel >> 2) % (n + 1) : 0;

    AncCacheToc& toc = Toc();
    toc.Clear();
    SdAncParser sd;
    HdAncParser hdp;
    AncParser& parser = hd ? static_cast<AncParser&>(hdp) : sd;
    parser.Parse(n > 0 ? sym.data() : nullptr, n, 0x80, space, toc, 1, start);

    int count = 0;
    AncPktInfo* recs = toc.GetAllPackets(count);
    AncPacket packet;
    uint8_t audio[64];
    for (int i = 0; i < count; i++)
    {
        const AncPktInfo& r = recs[i];
        if (hd)
        {
            const int off = r.m_Stream == 2 ? 1 : 0;
            KySdiSymbolPtr16bBase<SdiSymbolPropHD> ptr(sym.data() + off, (n - off + 1) / 2);
            ptr += r.m_Position;
            AncParser::GetPacket(packet, ptr);
            int mask = 0;
            HdAncParser::GetAudioChannels(ptr, mask);
        }
        else
        {
            KySdiSymbolPtr16bBase<SdiSymbolPropSD> ptr(sym.data(), n);
            ptr += r.m_Position;
            AncParser::GetPacket(packet, ptr);
            int cap = static_cast<int>(sizeof(audio) / 4);
            int mask = 0xF;
            SdAncParser::GetAudio(audio, cap, mask, 2, ptr);
        }
    }
    return 0;
}
