// Feeds arbitrary bytes as a receive ring to the memoryless receive
// channel's parsing: the first byte picks the standard (1080p50, 625i50 or
// 4K) and the block's stream alignment, the second and third where the read
// position stands and how much of the ring was received. The header search
// scans the received part, every header candidate is decoded and checked,
// and the received lines are described (the one across the ring end in the
// bounce buffer) and every byte of their sections read, so that the
// sanitizers catch a read past the ring or the bounce buffer.
#include "MatrixMemoryless/MxChannelMemlessRx.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const MxChannelMemlessRx::SdiRxSimpleProps* Ring(int pick)
{
    static const int bits[] = {8, 16, 32, 128, 256, 4096};
    static std::vector<MxChannelMemlessRx::SdiRxSimpleProps> rings = [] {
        std::vector<MxChannelMemlessRx::SdiRxSimpleProps> all;
        const MxVidStdPropsSdi standards[] = {
            MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_1080P50, 0}, -1),
            MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_625I50, 0}, -1),
            MxVidStdPropsSdi(KyVideoStandard{NURVO_VIDSTD_2160P50, 0}, NURVO_VIDLNK_4K_SMPTE425),
        };
        for (const MxVidStdPropsSdi& props : standards)
            for (int b : bits)
            {
                MxChannelMemlessRx::SdiRxSimpleProps ring;
                if (ring.Init(props, b) == NURVO_OK)
                    all.push_back(ring);
            }
        return all;
    }();
    return rings.empty() ? nullptr : &rings[static_cast<size_t>(pick) % rings.size()];
}

unsigned Touch(const CodedSection& section, int bytes)
{
    unsigned sum = 0;
    for (int i = 0; i < bytes; ++i)
        sum += section.m_Data[i];
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const MxChannelMemlessRx::SdiRxSimpleProps* ring = Ring(data[0]);
    if (ring == nullptr)
        return 0;
    // An exact copy: the sanitizers see any read past its end.
    std::vector<uint8_t> bytes(data + 3, data + size);
    const int ringSize = static_cast<int>(bytes.size());
    if (ringSize == 0)
        return 0;
    const int at = ringSize * data[1] / 256;
    const int avail = std::min(ringSize - 1, ringSize * data[2] / 256);
    const int contig = std::min(avail, ringSize - at);

    // The search's in-place scan and the check of each candidate.
    int seq = data[2];
    KyTimeOfDay time;
    int scanned = 0;
    const int found = MxChannelMemlessRx::ScanFrameHeaders(*ring, bytes.data() + at, contig, seq, time, scanned);
    if (found >= 0 && (found + MxChannelMemless::RX_HEADER_SIZE > contig || found % ring->m_StreamAlignment != 0))
        __builtin_trap();
    if (scanned > contig)
        __builtin_trap();
    for (int o = 0; o + MxChannelMemless::RX_HEADER_SIZE <= ringSize; o += ring->m_StreamAlignment)
    {
        MxChannelMemlessRx::FrameHeader header;
        header.Decode(bytes.data() + o);
        int any = -1;
        MxChannelMemlessRx::CheckFrameHeader(*ring, header, any, time);
    }

    // The received lines, in place and across the ring end.
    const CodedLineProps& props = ring->m_LineProps;
    const int lines = props.m_LineSize > 0 ? avail / props.m_LineSize : 0;
    if (lines <= 0)
        return 0;
    std::vector<uint8_t> bounce(MxChannelMemlessRx::BOUNCE_BUF_SIZE);
    std::vector<MxChannelMemless::CodedLineDesc> descs(static_cast<size_t>(lines));
    MxChannelMemless::DescribeRingLines(bytes.data() + at, contig, bytes.data(), lines, props, bounce.data(), true,
                                        descs.data());
    unsigned sum = 0;
    for (const MxChannelMemless::CodedLineDesc& d : descs)
    {
        for (int s = 0; s < d.m_NumHancSections; ++s)
            sum += Touch(d.m_Hanc[s], props.m_HancSections[s].m_NumBytes);
        sum += Touch(d.m_Video, props.m_VideoSection.m_NumBytes);
    }
    return static_cast<int>(sum & 0);
}
