// A bound matrix frame for the ancillary-data tests: row configuration,
// standard, tables of contents with their packet store, audio channels with
// their buffers, and ANC buffers laid out like the engines lay them out.
#ifndef NURVO_MATRIXDATA_TESTS_MXANCTESTRIG_H
#define NURVO_MATRIXDATA_TESTS_MXANCTESTRIG_H

#include "MxTestFrame.h"
#include "MatrixData/MxAncBuilder.h"
#include "MatrixData/MxAncTables.h"

#include <deque>
#include <algorithm>
#include <memory>
#include <vector>

// The constructor links the members by raw address: the frame points at the configuration and the
// common data, which point at the tables, the packet store and the audio buffers. A copied rig
// would still point into the old one, hence the deleted copy operations.
struct MxAncTestRig
{
    MxTestFrame m_Frame;
    MxRowConfig& m_Config = *new MxRowConfig(KyMxRowConfig());   // the frame's reference
    MxCommonData m_Common;
    MxAncToc m_Toc[4];
    // One store of 65536 words serves all four tables. The write pointer in m_Common starts at its
    // first word.
    std::vector<uint16_t> m_Store = std::vector<uint16_t>(1 << 16);
    // A deque can be resized without moving its elements, so the addresses collected in
    // m_AudioPtrs stay good.
    std::deque<MxDataBufAudio> m_AudioBufs;
    std::vector<MxDataBufAudio*> m_AudioPtrs;
    std::vector<std::vector<int32_t>> m_Samples;

    explicit MxAncTestRig(int vidStd, int linkStd = -1)
    {
        m_Frame.m_VidStdProps = MxVidStdPropsSdi(KyVideoStandard{vidStd, 0}, linkStd);
        m_Frame.m_RowConfig = &m_Config;
        m_Frame.m_FrameNo = 0;
        m_Frame.m_pCommon = &m_Common;
        for (int i = 0; i < 4; i++)
            m_Common.m_AncToc[i] = &m_Toc[i];
        m_Common.m_pAncWords = m_Store.data();
        m_Common.m_AncWordsSize = static_cast<int>(m_Store.size());
        m_Common.m_pAncWrite = m_Store.data();
        // Needs the standard set above. With 16 channels per link and two logical links, for
        // example, this gives 32 channels, numbered through across the links.
        const int channels = Props().m_AudioProps.m_NumAudioChannels * m_Frame.m_VidStdProps.NumLogicalLinks();
        // Sized once, before the loop takes element addresses. Growing this vector later would
        // leave each m_pChannel dangling.
        m_Frame.m_Audio.m_Channels.resize(static_cast<size_t>(channels));
        m_AudioBufs.resize(static_cast<size_t>(channels));
        m_Samples.resize(static_cast<size_t>(channels));
        for (int c = 0; c < channels; c++)
        {
            m_Frame.m_Audio.m_Channels[static_cast<size_t>(c)].m_Index = c;
            m_AudioBufs[static_cast<size_t>(c)].m_pChannel = &m_Frame.m_Audio.m_Channels[static_cast<size_t>(c)];
            m_AudioBufs[static_cast<size_t>(c)].m_Enable = true;
            m_AudioBufs[static_cast<size_t>(c)].m_OutputMode = KY_MXOUTMODE_ENCODE;   // embedded and de-embedded
            m_AudioPtrs.push_back(&m_AudioBufs[static_cast<size_t>(c)]);
        }
        m_Common.m_AudioBufs = m_AudioPtrs;
    }
    MxAncTestRig(const MxAncTestRig&) = delete;
    MxAncTestRig& operator=(const MxAncTestRig&) = delete;

    const MxFramePropsSdi& Props() const { return m_Frame.m_VidStdProps.m_FrameProps; }
    bool IsSd() const { return Props().IsSd(); }

    // Gives the channel room for n samples and sets its words.
    void SetSamples(int channel, const std::vector<int32_t>& words, int capacity = 0)
    {
        std::vector<int32_t>& s = m_Samples[static_cast<size_t>(channel)];
        s = words;
        // A capacity below the word count has no effect, and spare room is zero. Three words with
        // capacity 10 give m_MaxNumSamples 10 and m_NumSamples 3.
        s.resize(std::max<size_t>(words.size(), static_cast<size_t>(capacity)));
        KyMxAudioChannel& ch = m_Frame.m_Audio.m_Channels[static_cast<size_t>(channel)];
        // Taken after the resize, which may move the storage. A second call for the same channel
        // refreshes the pointer in the same way.
        ch.m_pSamples = s.data();
        ch.m_MaxNumSamples = static_cast<int>(s.size());
        ch.m_NumSamples = static_cast<int>(words.size());
        ch.m_Valid = true;
    }

    void AddService(std::vector<int> channels, int rate = 48000, int frameNo = 0)
    {
        KyMxAudioService s;
        s.m_Valid = true;
        s.m_Channels = std::move(channels);
        s.m_SampleRate = rate;
        s.m_AudioFrameNo = frameNo;
        m_Frame.m_Audio.m_Services.push_back(s);
    }

    // Picks the table by link, 0 to 3, and hands it m_Common for the store. The packet borrows udw
    // by pointer, so the vector must live through the call.
    NURVO_RESULT AddPacket(int did, int sdid, int line, const std::vector<uint16_t>& udw,
                           int kind, int stream, int link = 0)
    {
        KyMxAncPacket p;
        p.m_Did = did;
        p.m_SdidOrDbn = sdid;
        p.m_Dc = static_cast<int>(udw.size());
        p.m_pUdw = const_cast<uint16_t*>(udw.data());
        p.m_Line = line;
        return m_Toc[link].AddPacket(p, kind, stream, m_Common);
    }
};

// An ANC buffer with its own memory.
struct MxAncTestBuf
{
    MxDataBufAnc m_Desc;
    // One vector per plane; the descriptor's plane pointers lead into them, so they must not be
    // resized after construction.
    std::vector<uint16_t> m_Words[2];

    // kind 2 HANC (whole frame), 4 VANC lines [first, first + count).
    MxAncTestBuf(const MxFramePropsSdi& props, int kind, bool compact, int first = 1, int count = -1,
                 int link = -1)
    {
        const bool sd = props.IsSd();
        m_Desc.m_Buf.m_AncType = kind;
        m_Desc.m_Buf.m_StartLine = first;
        // A negative count means up to the last line of the frame: with 1125 lines and first = 10
        // that is 1116 lines.
        m_Desc.m_Buf.m_NumLines = count < 0 ? props.NumLines() - first + 1 : count;
        m_Desc.m_Compact = compact;
        m_Desc.m_Buf.m_NumPlanes = sd ? 1 : 2;
        m_Desc.m_SymbolsPerLine = kind == 2 ? props.LineNumSymbolsHanc(true) : props.LineNumSymbolsVanc();
        m_Desc.m_LinkIndex = link;
        // Symbols per line are shared among the planes: 536 symbols on two planes and 10 lines
        // need 2680 words each.
        const size_t perPlane = static_cast<size_t>(m_Desc.m_SymbolsPerLine / m_Desc.m_Buf.m_NumPlanes)
            * static_cast<size_t>(m_Desc.m_Buf.m_NumLines);
        for (int p = 0; p < m_Desc.m_Buf.m_NumPlanes; p++)
        {
            // ANC words have 10 bits, so a word still at 0xFFFF was not written.
            m_Words[p].assign(perPlane, 0xFFFF);
            m_Desc.m_Buf.m_Planes[p].m_pBuf = reinterpret_cast<unsigned char*>(m_Words[p].data());
        }
    }
    // With the single SD plane this is the whole line, not half of it.
    int Half() const { return m_Desc.m_SymbolsPerLine / m_Desc.m_Buf.m_NumPlanes; }
    // Words of one line of a plane of a fixed-length buffer.
    const uint16_t* Line(int plane, int line) const
    {
        return m_Words[plane].data() + static_cast<size_t>(line - m_Desc.m_Buf.m_StartLine) * static_cast<size_t>(Half());
    }
};

#endif // NURVO_MATRIXDATA_TESTS_MXANCTESTRIG_H
