// What the output rows of the memoryless loops write through the
// emulated /dev/KyPcie4, for the tests and benchmarks that loop an output
// into an input: V210 pictures with audio, packets and SD records, and raw
// SDI frames that carry a mark of their picture.
#ifndef NURVO_MATRIXMEMORYLESS_TESTS_MXLOOPSOURCES_H
#define NURVO_MATRIXMEMORYLESS_TESTS_MXLOOPSOURCES_H

#include "MxCodedFrameRig.h"
#include "MatrixMemoryless/MxFrame.h"
#include "Nurvo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

// Samples of a channel in a frame of 50 Hz at 48 kHz.
constexpr int LoopSamplesPerFrame = 960;

// The sample i of channel ch of frame n (of perFrame samples): a 1 kHz sine
// at 48 kHz, each channel at its own level, in the 24 upper bits.
inline int32_t LoopSample(int64_t n, int ch, int i, int perFrame = LoopSamplesPerFrame)
{
    const double t = static_cast<double>(n * perFrame + i) / 48000.0;
    const double level = 0x3FFFFF * (1.0 - ch / 32.0);
    return static_cast<int32_t>(std::lround(std::sin(2 * 3.14159265358979 * 1000 * t) * level)) * 256;
}

// Frame n's audio: perFrame samples of LoopSample on every channel, in 8
// services of two channels.
inline void LoopAudio(MxFrame& frame, int64_t n, int perFrame)
{
    for (size_t ch = 0; ch < frame.m_Audio.m_Channels.size(); ch++)
    {
        KyMxAudioChannel& c = frame.m_Audio.m_Channels[ch];
        const int count = std::min(perFrame, c.m_MaxNumSamples);
        for (int i = 0; i < count; i++)
            c.m_pSamples[i] = LoopSample(n, static_cast<int>(ch), i, perFrame);
        c.m_NumSamples = count;
        c.m_Valid = true;
    }
    for (size_t s = 0; s < 8 && s < frame.m_Audio.m_Services.size(); s++)
    {
        KyMxAudioService& service = frame.m_Audio.m_Services[s];
        service.m_Valid = true;
        service.m_Channels = {static_cast<int>(2 * s), static_cast<int>(2 * s + 1)};
    }
}

// Frame n's packets: two of DID 0x50 on line 12 that carry n, and one of
// DID 0x52 in the HANC of line 20; in the one ANC stream of SD (sd) or in
// Y and C.
inline void LoopPackets(MxFrame& frame, int64_t n, bool sd)
{
    uint16_t index[2] = {static_cast<uint16_t>(n & 0xFF), static_cast<uint16_t>((n >> 8) & 0xFF)};
    uint16_t hanc[4] = {0x11, 0x22, 0x33, 0x44};
    const auto packet = [](int did, int sdid, int dc, uint16_t* udw, int line)
    {
        KyMxAncPacket p;
        p.m_Did = did;
        p.m_SdidOrDbn = sdid;
        p.m_Dc = dc;
        p.m_pUdw = udw;
        p.m_Line = line;
        return p;
    };
    KyMxAncPacket p = packet(0x50, 0x01, 2, index, 12);
    frame.AncAddPacket(p, 4, sd ? -1 : 1, 0);
    frame.AncAddPacket(p, 4, sd ? -1 : 1, 0);
    KyMxAncPacket h = packet(0x52, 0x03, 4, hanc, 20);
    frame.AncAddPacket(h, 2, sd ? -1 : 2, 0);
}

// What the output rows' callback writes: into each output row, frame n
// carries picture n of the looped pictures, 960 samples per channel, and
// two packets of DID 0x50 on line 12 with n (and one in the HANC of line
// 20).
struct LoopSource
{
    std::vector<int> m_OutRows;
    std::vector<std::vector<uint8_t>> m_Pictures;   // V210 frames
    size_t m_LineBytes = 0;
    int m_Lines = 0;
    bool m_Audio = true;
    bool m_Sd = false;          // one stream of ANC (SD) instead of Y and C
    bool m_Wss = false;         // 625-line WSS of picture n % 8 in both fields
    bool m_Line21 = false;      // line-21 bytes of picture n % 8 in both fields
    std::atomic<int> m_StallMs{0};  // the next callback sleeps that long, once

    static void Fill(KyMxData* data, void* context)
    {
        LoopSource& source = *static_cast<LoopSource*>(context);
        if (const int ms = source.m_StallMs.exchange(0))
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        for (int r : source.m_OutRows)
            if (static_cast<size_t>(r) < data->m_Rows.size() && data->m_Rows[r].m_CurFrame != nullptr)
                source.FillFrame(*static_cast<MxFrame*>(data->m_Rows[r].m_CurFrame));
    }

    void FillFrame(MxFrame& frame) const
    {
        const int64_t n = frame.m_FrameNo;
        const std::vector<uint8_t>& picture = m_Pictures[static_cast<size_t>(n) % m_Pictures.size()];
        MxEncData* enc = frame.Enc();
        KyMxVideoLine line;
        // Both fields' lines, one field after the other.
        for (int l = 0; enc != nullptr && l < m_Lines && enc->GetVideoLine(l, line) == NURVO_OK; l++)
            std::memcpy(line.m_Planes[0].m_pData, picture.data() + m_LineBytes * static_cast<size_t>(l), m_LineBytes);
        frame.m_VideoValid = true;
        if (m_Audio)
        {
            LoopAudio(frame, n, LoopSamplesPerFrame);
            // PCM of 24 bits at 48 kHz.
            frame.m_Audio.InitChannelStatus();
            for (size_t ch = 0; ch < frame.m_Audio.m_Channels.size(); ch++)
                frame.m_Audio.m_Channels[ch].m_Status.SetPcmNumBits(24, 0);
            frame.m_AudioValid = true;
        }
        LoopPackets(frame, n, m_Sd);
        for (int f = 0; f < 2; f++)
        {
            if (m_Wss)
            {
                frame.m_Wss[f].m_Type = 1;
                frame.m_Wss[f].m_NumBits = 14;
                frame.m_Wss[f].m_Data = LoopWss(n % 8, f);
            }
            if (m_Line21)
            {
                frame.m_Line21[f].m_Byte1 = LoopCaption(n % 8, f, 0);
                frame.m_Line21[f].m_Byte2 = LoopCaption(n % 8, f, 1);
                frame.m_Line21[f].m_Valid = true;
            }
        }
        frame.m_AuxDataValid = true;
    }
    // Bits 0-10 (11-13 are reserved, 0).
    static int LoopWss(int64_t k, int field) { return static_cast<int>((k * 613 + field * 1031 + 0x155) & 0x7FF); }
    // Seven bits of text and odd parity, as captions carry them.
    static int LoopCaption(int64_t k, int field, int b)
    {
        const int v = 0x20 + static_cast<int>((k * 7 + field * 3 + b * 11) % 0x5F);
        int ones = 0;
        for (int i = 0; i < 7; i++)
            ones += (v >> i) & 1;
        return (ones % 2 == 0) ? v | 0x80 : v;
    }
};

// The raw rows' frames: black SDI frames of the standard whose active words
// carry a mark of the picture k (frame n sends k = n % 8), lines of 10-bit
// symbols packed least significant bit first.
struct RawLoopSource
{
    std::vector<int> m_OutRows;
    std::vector<std::vector<uint8_t>> m_Frames;
    size_t m_LineBytes = 0;
    int m_Lines = 0;
    int m_ActiveFrom = 0;       // first active symbol of a line

    static unsigned Mark(int k, int line, int i) { return static_cast<unsigned>((line * 7 + i * 3 + k * 101) % 876 + 64); }

    bool Make(int code)
    {
        KyVidStdInfo info;
        if (NurvoGetVidStdInfo(KyVideoStandard{code, 0}, -1, info) >= 4096)
            return false;
        const int symbols = info.m_LineNumSymbols;
        m_Lines = info.m_NumLines;
        m_LineBytes = static_cast<size_t>(symbols) * 10 / 8;
        m_ActiveFrom = symbols - info.m_VideoNumSymbols;
        for (int k = 0; k < 8; k++)
        {
            std::vector<uint8_t> frame(m_LineBytes * static_cast<size_t>(m_Lines) + 2);
            KyMxRawDataSdi black;
            black.m_pBuf = frame.data();
            black.m_BufSize = static_cast<int>(frame.size());
            black.m_Format = KY_PXFMT_UYVY422_10B;
            if (black.InitBuf(KY_MXPATTERN_BLACK, KyVideoStandard{code, 0}, -1) != NURVO_OK)
                return false;
            for (int l = 0; l < m_Lines; l++)
                for (int i = m_ActiveFrom; i < symbols; i++)
                    LpSet10(frame.data() + m_LineBytes * static_cast<size_t>(l), i, Mark(k, l + 1, i));
            frame.resize(m_LineBytes * static_cast<size_t>(m_Lines));
            m_Frames.push_back(std::move(frame));
        }
        return true;
    }
    static size_t Stride(const KyMxRawDataSdi& raw, size_t lineBytes)
    {
        return raw.m_Stride > 0 ? static_cast<size_t>(raw.m_Stride) : lineBytes;
    }
    static void Fill(KyMxData* data, void* context)
    {
        const RawLoopSource& source = *static_cast<RawLoopSource*>(context);
        for (int r : source.m_OutRows)
        {
            if (static_cast<size_t>(r) >= data->m_Rows.size() || data->m_Rows[r].m_CurFrame == nullptr)
                continue;
            KyMxFrame& frame = *data->m_Rows[r].m_CurFrame;
            const std::vector<uint8_t>& want =
                source.m_Frames[static_cast<size_t>(static_cast<IMxFrame&>(frame).m_FrameNo % 8)];
            KyMxRawDataSdi& raw = frame.m_RawData;
            const size_t stride = Stride(raw, source.m_LineBytes);
            for (int l = 0; l < raw.m_NumLines && raw.m_StartLine + l <= source.m_Lines; l++)
                std::memcpy(raw.m_pBuf + stride * static_cast<size_t>(l),
                            want.data() + source.m_LineBytes * static_cast<size_t>(raw.m_StartLine - 1 + l),
                            source.m_LineBytes);
            frame.m_RawDataValid = true;
        }
    }
    // Which frame k an input row's raw lines carry, unchanged; -1 none.
    int Which(const KyMxFrame& frame) const
    {
        const KyMxRawDataSdi& raw = frame.m_RawData;
        if (!frame.m_RawDataValid || raw.m_pBuf == nullptr || raw.m_StartLine != 1 || raw.m_NumLines != m_Lines)
            return -1;
        const size_t stride = Stride(raw, m_LineBytes);
        // The mark of line 30 names the candidate; all lines must be its.
        const unsigned first = LpGet10(raw.m_pBuf + stride * 29, m_ActiveFrom);
        for (int k = 0; k < 8; k++)
        {
            if (first != Mark(k, 30, m_ActiveFrom))
                continue;
            for (int l = 0; l < m_Lines; l++)
                if (std::memcmp(raw.m_pBuf + stride * static_cast<size_t>(l),
                                m_Frames[static_cast<size_t>(k)].data() + m_LineBytes * static_cast<size_t>(l),
                                m_LineBytes) != 0)
                    return -1;
            return k;
        }
        return -1;
    }
};

#endif // NURVO_MATRIXMEMORYLESS_TESTS_MXLOOPSOURCES_H
