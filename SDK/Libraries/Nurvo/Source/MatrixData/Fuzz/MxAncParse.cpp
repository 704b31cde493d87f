// Feeds arbitrary words to the matrix ancillary-data parser: the first byte
// picks the standard and the first line, the second the buffer (HANC or
// VANC, compact or not, whole buffer or line by line) and the row settings;
// the rest are the 10-bit words of the plane(s), each plane allocated to its
// exact size so that the sanitizers catch a read past it. SD VANC lines 9,
// 10 and 6-22 of 625 carry the VITC, video index and teletext decoders
// (the corpus holds one line of each, parsed line by line).
#include "MxTestFrame.h"
#include "MatrixData/MxAncParser.h"

#include <deque>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int STANDARDS[] = {NURVO_VIDSTD_625I50, NURVO_VIDSTD_525I59_94, NURVO_VIDSTD_1080I50,
                                    NURVO_VIDSTD_720P50, NURVO_VIDSTD_1080P50,   NURVO_VIDSTD_1080P50B};
    if (size < 2)
        return 0;
    const int std = STANDARDS[data[0] % 6];
    const int pick = data[0] / 6;
    const int mode = data[1];
    data += 2;
    size -= 2;

    MxTestFrame frame;
    MxRowConfig& config = *new MxRowConfig(KyMxRowConfig());     // the frame's reference
    config.m_AuxDataEnable = (mode & 0x10) != 0;
    config.m_AuxData.m_AllDefaults = (mode & 0x20) != 0;
    config.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = static_cast<KyMxOutputMode>((mode >> 6) % 3);
    config.m_AuxData.m_Sdi.m_Vitc.m_Line1 = 9;
    config.m_AuxData.m_Sdi.m_VideoIndex.m_Line1 = 10;
    frame.m_RowConfig = &config;
    frame.m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{std, 0}, -1);
    frame.m_FrameNo = pick % 8;
    frame.m_LevelBField = mode & 1 ? 2 : 1;
    MxAncToc toc;
    MxCommonData common;
    common.m_AncToc[0] = &toc;
    frame.m_pCommon = &common;
    const MxFramePropsSdi& props = frame.m_VidStdProps.m_FrameProps;
    const int channels = props.m_AudioProps.m_NumAudioChannels;
    frame.m_Audio.m_Channels.resize(static_cast<size_t>(channels));
    std::deque<MxDataBufAudio> bufs(static_cast<size_t>(channels));
    std::vector<std::vector<int32_t>> samples(static_cast<size_t>(channels), std::vector<int32_t>(64));
    for (int c = 0; c < channels; c++)
    {
        KyMxAudioChannel& ch = frame.m_Audio.m_Channels[static_cast<size_t>(c)];
        ch.m_pSamples = samples[static_cast<size_t>(c)].data();
        ch.m_MaxNumSamples = 64;
        bufs[static_cast<size_t>(c)].m_pChannel = &ch;
        bufs[static_cast<size_t>(c)].m_Enable = true;
        bufs[static_cast<size_t>(c)].m_OutputMode = KY_MXOUTMODE_ENCODE;
        bufs[static_cast<size_t>(c)].m_Mode = (mode >> 2) & 1;
        common.m_AudioBufs.push_back(&bufs[static_cast<size_t>(c)]);
    }

    const bool sd = props.IsSd();
    const int planes = sd ? 1 : 2;
    const size_t words = size / 2;
    const size_t perPlane = words / static_cast<size_t>(planes);
    std::vector<std::unique_ptr<uint16_t[]>> plane;
    MxDataBufAnc buf;
    buf.m_Buf.m_AncType = (mode & 2) ? 4 : 2;
    buf.m_Compact = (mode & 8) != 0;
    buf.m_Buf.m_NumPlanes = planes;
    buf.m_Buf.m_StartLine = 1 + pick % 16;
    buf.m_Buf.m_NumLines = props.NumLines();
    buf.m_SymbolsPerLine = buf.m_Buf.m_AncType == 2 ? props.LineNumSymbolsHanc(true) : props.LineNumSymbolsVanc();
    for (int p = 0; p < planes; p++)
    {
        plane.emplace_back(new uint16_t[perPlane]);
        for (size_t i = 0; i < perPlane; i++)
        {
            const size_t at = 2 * (static_cast<size_t>(p) * perPlane + i);
            plane.back()[i] = static_cast<uint16_t>((data[at] | data[at + 1] << 8) & 0x3FF);
        }
        buf.m_Buf.m_Planes[p].m_pBuf = reinterpret_cast<unsigned char*>(plane.back().get());
        buf.m_Buf.m_Planes[p].m_NumSymbols = static_cast<int>(perPlane);
    }

    std::unique_ptr<MxAncParser> parser(MxAncParser::Create(props));
    MxAncParser::MxParseContext ctx;
    if (ctx.SetData(frame, buf) != NURVO_OK)
        return 0;
    if (mode & 4)
    {
        // Line by line: the words as one line of the planes.
        ctx.m_CurLine = buf.m_Buf.m_StartLine;
        parser->ParseLine(ctx, reinterpret_cast<uint16_t*>(buf.m_Buf.m_Planes[planes - 1].m_pBuf), reinterpret_cast<uint16_t*>(buf.m_Buf.m_Planes[0].m_pBuf), static_cast<int>(perPlane) * planes);
        parser->ParseDone(ctx);
    }
    else
        parser->Parse(ctx);
    // Read back what the table of contents lists.
    int count = 0;
    toc.GetPackets(-1, -1, nullptr, count, 2, -1, -1, -1);
    std::vector<KyMxAncPacket> out(static_cast<size_t>(count) + 1);
    toc.GetPackets(-1, -1, out.data(), count, 2, -1, -1, -1);
    unsigned sum = 0;
    for (int i = 0; i < count; i++)
        for (int k = 0; k < out[static_cast<size_t>(i)].m_Dc; k++)
            sum += out[static_cast<size_t>(i)].m_pUdw[k];
    return static_cast<int>(sum & 0);
}
