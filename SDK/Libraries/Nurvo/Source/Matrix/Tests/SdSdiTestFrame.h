// SD-SDI frames for the tests, built by hand from the line structure of
// ST 125 / BT.656 (lines numbered from 1 here, field 2 of the 525-line frame
// from line 263), a 4:2:2 picture, ancillary packets and embedded audio of
// ST 272 group 1.
#ifndef NURVO_MATRIX_TESTS_SDSDITESTFRAME_H
#define NURVO_MATRIX_TESTS_SDSDITESTFRAME_H

#include "PeerProgram.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

struct SdTestRaster
{
    int m_Lines;
    int m_LineSymbols;
    int m_Sav;                // SAV's first symbol
    int m_Field2;             // first line of field 2
    int m_Act1First, m_Act1Last, m_Act2First, m_Act2Last;
    int m_ActiveLines;
    int m_FrameSamples;       // 48 kHz samples of the frame (525: the first of the cadence)
};

inline const SdTestRaster& SdTestRasterOf(bool is625)
{
    static const SdTestRaster r625 = {625, 1728, 284, 313, 23, 310, 336, 623, 576, 1920};
    static const SdTestRaster r525 = {525, 1716, 272, 263, 17, 260, 280, 522, 487, 1602};
    return is625 ? r625 : r525;
}

inline bool SdTestIsActive(const SdTestRaster& r, int line)
{
    return (line >= r.m_Act1First && line <= r.m_Act1Last) || (line >= r.m_Act2First && line <= r.m_Act2Last);
}

// XYZ from the protection-bit table: P3..P0 by (F, V) for EAV and SAV.
inline unsigned SdTestXyz(bool f, bool v, bool eav)
{
    static const unsigned eavP[2][2] = {{13, 6}, {10, 1}};
    static const unsigned savP[2][2] = {{0, 11}, {7, 12}};
    return 4 * (0x80u | f << 6 | v << 5 | eav << 4 | (eav ? eavP[f][v] : savP[f][v]));
}

// An 8-bit value as an ancillary word: even parity in bit 8, its inverse in 9.
inline uint16_t SdTestAnc8(unsigned v)
{
    unsigned ones = 0;
    for (int b = 0; b < 8; b++)
        ones += (v >> b) & 1;
    const unsigned p = ones & 1;
    return static_cast<uint16_t>((v & 0xFF) | p << 8 | (p ^ 1) << 9);
}

// A whole packet: flag, DID, SDID or DBN, data count, user words, checksum.
inline std::vector<uint16_t> SdTestPacket(unsigned did, unsigned sdid, const std::vector<uint16_t>& user)
{
    std::vector<uint16_t> p = {0x000, 0x3FF, 0x3FF, SdTestAnc8(did), SdTestAnc8(sdid),
                               SdTestAnc8(static_cast<unsigned>(user.size()))};
    p.insert(p.end(), user.begin(), user.end());
    unsigned sum = 0;
    for (size_t i = 3; i < p.size(); i++)
        sum += p[i] & 0x1FF;
    sum &= 0x1FF;
    p.push_back(static_cast<uint16_t>(sum | ((~sum >> 8) & 1) << 9));
    return p;
}

// The 20-bit samples of the test's audio: a 1 kHz tone on channels 1 and 3
// (index 0 and 2), constants on 2 and 4; the lowest 4 bits carry noise.
inline int SdTestSample16(int channel, int k)
{
    const double pi = 3.14159265358979323846;
    switch (channel)
    {
    case 0:
        return static_cast<int>(std::lround(20000.0 * std::sin(2 * pi * 1000.0 * k / 48000.0)));
    case 2:
        return static_cast<int>(std::lround(-9000.0 * std::sin(2 * pi * 1000.0 * k / 48000.0)));
    case 1:
        return 0x1357;
    default:
        return -0x2468;
    }
}

// The three words of one ST 272 sample.
inline void SdTestAudioWords(int channel, int k, bool invalid, uint16_t* w)
{
    const uint32_t a = (static_cast<uint32_t>(SdTestSample16(channel, k)) << 4 | (k & 0xF)) & 0xFFFFF;
    unsigned x = static_cast<unsigned>(channel) << 1 | (a & 0x3F) << 3;
    unsigned x1 = (a >> 6) & 0x1FF;
    unsigned x2 = (a >> 15) & 0x1F;
    if (invalid)
        x2 |= 0x20;
    unsigned ones = 0;
    for (int b = 0; b < 9; b++)
        ones += ((x >> b) & 1) + ((x1 >> b) & 1) + (b < 8 ? (x2 >> b) & 1 : 0);
    x2 |= (ones & 1) << 8;
    auto bit9 = [](unsigned v) { return static_cast<uint16_t>(v | ((~v >> 8) & 1) << 9); };
    w[0] = bit9(x);
    w[1] = bit9(x1);
    w[2] = bit9(x2);
}

struct SdTestFrame
{
    bool m_625 = true;
    std::vector<uint16_t> m_Symbols;        // the full frame, 10-bit values
    std::vector<short> m_Expected[4];       // the 16 most significant bits per channel
    int m_AudioPackets = 0;
    int m_LastLine = 0;                     // the line of the two back-to-back packets
    std::vector<uint16_t> m_Hanc1, m_Hanc2, m_Vanc;
};

constexpr int SdTestVancLine = 12;
constexpr unsigned SdTestAudioDid = 0x2FF;

// A full frame of a picture of 720 x active lines in uyvy422 bytes; the
// sample with index invalidSample of channel 0 carries the validity bit.
inline SdTestFrame SdTestBuild(bool is625, const std::vector<uint8_t>& uyvy, int invalidSample = -1)
{
    const SdTestRaster& r = SdTestRasterOf(is625);
    SdTestFrame t;
    t.m_625 = is625;
    t.m_Symbols.assign(static_cast<size_t>(r.m_Lines) * r.m_LineSymbols, 0);
    for (int line = 1; line <= r.m_Lines; line++)
    {
        uint16_t* s = t.m_Symbols.data() + static_cast<size_t>(line - 1) * r.m_LineSymbols;
        const bool f = line >= r.m_Field2;
        const bool v = !SdTestIsActive(r, line);
        for (int at : {0, r.m_Sav})
        {
            s[at] = 0x3FF;
            s[at + 1] = 0;
            s[at + 2] = 0;
            s[at + 3] = static_cast<uint16_t>(SdTestXyz(f, v, at == 0));
        }
        for (int i = 4; i < r.m_LineSymbols; i++)
            if (i < r.m_Sav || i >= r.m_Sav + 4)
                s[i] = (i % 2) == 0 ? 512 : 64;
        if (!v)
        {
            const int row = f ? 2 * (line - r.m_Act2First) + 1 : 2 * (line - r.m_Act1First);
            for (int i = 0; i < 1440; i++)
                s[r.m_Sav + 4 + i] = static_cast<uint16_t>(uyvy[static_cast<size_t>(row) * 1440 + i] << 2);
        }
    }
    auto place = [&](int line, int at, const std::vector<uint16_t>& p) {
        for (size_t i = 0; i < p.size(); i++)
            t.m_Symbols[static_cast<size_t>(line - 1) * r.m_LineSymbols + at + i] = p[i];
    };
    // Audio: packets of up to four samples of the four channels, one a line
    // from line 1.
    int line = 1;
    for (int k = 0; k < r.m_FrameSamples; k += 4, line++)
    {
        std::vector<uint16_t> user;
        for (int j = k; j < k + 4 && j < r.m_FrameSamples; j++)
            for (int c = 0; c < 4; c++)
            {
                uint16_t w[3];
                const bool invalid = c == 0 && j == invalidSample;
                SdTestAudioWords(c, j, invalid, w);
                user.insert(user.end(), w, w + 3);
                if (!invalid)
                    t.m_Expected[c].push_back(static_cast<short>(SdTestSample16(c, j)));
            }
        place(line, 4, SdTestPacket(0xFF, static_cast<unsigned>(t.m_AudioPackets % 255 + 1), user));
        t.m_AudioPackets++;
    }
    // Two packets back to back from the start of the last line's HANC.
    t.m_Hanc1 = SdTestPacket(0x41, 0x01, {SdTestAnc8(0x81), SdTestAnc8(0x05), SdTestAnc8(0x00), SdTestAnc8(0x01)});
    std::vector<uint16_t> caption;
    for (unsigned i = 0; i < 20; i++)
        caption.push_back(SdTestAnc8(0x30 + i));
    t.m_Hanc2 = SdTestPacket(0x61, 0x01, caption);
    t.m_LastLine = r.m_Lines;
    place(r.m_Lines, 4, t.m_Hanc1);
    place(r.m_Lines, 4 + static_cast<int>(t.m_Hanc1.size()), t.m_Hanc2);
    // One packet in the active part of a blanking line.
    t.m_Vanc = SdTestPacket(0x43, 0x02, {SdTestAnc8(0x11), SdTestAnc8(0x22), SdTestAnc8(0x33)});
    place(SdTestVancLine, r.m_Sav + 4, t.m_Vanc);
    return t;
}

// A picture of the size without FFmpeg: a pattern of legal values.
inline std::vector<uint8_t> SdTestPattern(int lines)
{
    std::vector<uint8_t> p(static_cast<size_t>(lines) * 1440);
    for (size_t i = 0; i < p.size(); i++)
        p[i] = static_cast<uint8_t>(16 + (i * 7 + i / 1440 * 3) % 220);
    return p;
}

// FFmpeg's testsrc2 picture of 720 x lines as uyvy422 bytes; empty on failure.
// FFmpeg makes pictures of an even height: 487 lines are the first of 488.
inline std::vector<uint8_t> SdTestFfmpegPicture(int lines)
{
    const int height = (lines + 1) / 2 * 2;
    const std::string command = "ffmpeg -v error -f lavfi -i testsrc2=size=720x" + std::to_string(height) +
                                ":rate=25 -frames:v 1 -pix_fmt uyvy422 -f rawvideo -";
    std::vector<uint8_t> bytes = CommandOutput(command);
    if (bytes.size() != static_cast<size_t>(height) * 1440)
        bytes.clear();
    else
        bytes.resize(static_cast<size_t>(lines) * 1440);
    return bytes;
}

// The symbols in the three stored forms.
inline std::vector<uint8_t> SdTestPack10(const std::vector<uint16_t>& symbols)
{
    // Whole 32-bit words; stream bit k is bit k mod 8 of byte k / 8.
    std::vector<uint8_t> out((symbols.size() * 10 + 31) / 32 * 4 + 2, 0);
    for (size_t i = 0; i < symbols.size(); i++)
    {
        const size_t k = i * 10;
        const unsigned v = static_cast<unsigned>(symbols[i] & 0x3FF) << (k % 8);
        out[k / 8] = static_cast<uint8_t>(out[k / 8] | (v & 0xFF));
        out[k / 8 + 1] = static_cast<uint8_t>(out[k / 8 + 1] | (v >> 8));
    }
    out.resize(out.size() - 2);
    return out;
}
inline std::vector<uint8_t> SdTestTo8(const std::vector<uint16_t>& symbols)
{
    std::vector<uint8_t> out(symbols.size());
    for (size_t i = 0; i < symbols.size(); i++)
        out[i] = static_cast<uint8_t>(symbols[i] >> 2);
    return out;
}
inline std::vector<uint8_t> SdTestTo16(const std::vector<uint16_t>& symbols)
{
    std::vector<uint8_t> out(symbols.size() * 2);
    for (size_t i = 0; i < symbols.size(); i++)
    {
        out[2 * i] = static_cast<uint8_t>(symbols[i]);
        out[2 * i + 1] = static_cast<uint8_t>(symbols[i] >> 8);
    }
    return out;
}
// The active-video form: per active line its SAV and 1440 symbols.
inline std::vector<uint16_t> SdTestActiveOnly(const SdTestFrame& t)
{
    const SdTestRaster& r = SdTestRasterOf(t.m_625);
    std::vector<uint16_t> out;
    for (int line = 1; line <= r.m_Lines; line++)
        if (SdTestIsActive(r, line))
        {
            const uint16_t* s = t.m_Symbols.data() + static_cast<size_t>(line - 1) * r.m_LineSymbols + r.m_Sav;
            out.insert(out.end(), s, s + 1444);
        }
    return out;
}

#endif // NURVO_MATRIX_TESTS_SDSDITESTFRAME_H
