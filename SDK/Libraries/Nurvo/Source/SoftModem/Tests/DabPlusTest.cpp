// The DAB+ superframe decoder on AAC-LC units from FFmpeg packed into
// superframes (Fire code, unit CRCs, RS parity): its ADTS output equals
// FFmpeg's, also with byte errors that the columns correct.
#include "SoftModem/DemodDecoder.h"
#include "PeerCheck.h"
#include "PeerProgram.h"

#include <dvbmd_demod.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
constexpr int kRate = 192;          // sub-channel kbit/s
constexpr int kN = kRate / 8;

struct Out
{
    std::vector<std::vector<uint8_t>> frames;
    static void Write(void* ctx, KyStreamSelPars&, const uint8_t* d, int n, KyFractionInt64)
    {
        static_cast<Out*>(ctx)->frames.emplace_back(d, d + n);
    }
};

std::string TempDir()
{
    char tmpl[] = "/tmp/nurvo_dabplus_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d == nullptr ? std::string("/tmp") : std::string(d);
}

// Splits an ADTS stream (no CRC) into whole frames.
std::vector<std::vector<uint8_t>> AdtsFrames(const std::vector<uint8_t>& s)
{
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    while (at + 7 <= s.size() && s[at] == 0xFF && (s[at + 1] & 0xF6) == 0xF0)
    {
        const size_t len = (static_cast<size_t>(s[at + 3] & 3) << 11) | (static_cast<size_t>(s[at + 4]) << 3)
                           | (s[at + 5] >> 5);
        if (len < 7 || at + len > s.size())
            break;
        out.emplace_back(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + len));
        at += len;
    }
    return out;
}

// One superframe of n x 120 bytes carrying the units (header byte 2 as given).
std::vector<uint8_t> Superframe(const std::vector<std::vector<uint8_t>>& aus, uint8_t header, int first,
                                int start2 = -1)
{
    std::vector<uint8_t> sf(static_cast<size_t>(kN) * 120, 0);
    const CrcGenerator auCrc{16, 0x1021, 0xFFFF, 0xFFFF, 0xFFFF};
    const CrcGenerator fire{16, 0x782F, 0, 0, 0xFFFF};
    sf[2] = header;
    int pos = first;
    std::vector<int> starts;
    for (size_t i = 0; i < aus.size(); ++i)
    {
        // The last unit runs to the end of the audio bytes: padded with zeros.
        std::vector<uint8_t> au = aus[i];
        if (i + 1 == aus.size() && kN * 110 - 2 - pos >= static_cast<int>(au.size()))
            au.resize(static_cast<size_t>(kN * 110 - 2 - pos), 0);
        starts.push_back(pos);
        std::memcpy(&sf[static_cast<size_t>(pos)], au.data(), au.size());
        const int crc = auCrc.ComputeCrc(au.data(), static_cast<int>(au.size()));
        sf[static_cast<size_t>(pos) + au.size()] = static_cast<uint8_t>(crc >> 8);
        sf[static_cast<size_t>(pos) + au.size() + 1] = static_cast<uint8_t>(crc);
        pos += static_cast<int>(au.size()) + 2;
    }
    EXPECT_LE(pos, kN * 110);
    // Starts of units 2 on: 12 bits each from byte 3.
    for (size_t u = 1; u < starts.size(); ++u)
    {
        const int bit = 24 + 12 * static_cast<int>(u - 1);
        const int v = u == 1 && start2 >= 0 ? start2 : starts[u];
        if (bit % 8 == 0)
        {
            sf[static_cast<size_t>(bit / 8)] = static_cast<uint8_t>(v >> 4);
            sf[static_cast<size_t>(bit / 8 + 1)] |= static_cast<uint8_t>((v & 0xF) << 4);
        }
        else
        {
            sf[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(v >> 8);
            sf[static_cast<size_t>(bit / 8 + 1)] = static_cast<uint8_t>(v);
        }
    }
    const int f = fire.ComputeCrc(&sf[2], 9);
    sf[0] = static_cast<uint8_t>(f >> 8);
    sf[1] = static_cast<uint8_t>(f);
    RvRs* rs = rs_init(8, 245, 0x11D, 0, 1);
    uint8_t cw[120];
    for (int k = 0; k < kN; ++k)
    {
        for (int i = 0; i < 110; ++i)
            cw[i] = sf[static_cast<size_t>(k + i * kN)];
        rs_encode(rs, cw, 120);
        for (int i = 0; i < 10; ++i)
            sf[static_cast<size_t>(110 * kN + k + i * kN)] = cw[110 + i];
    }
    rs_end(rs);
    return sf;
}

void Feed(AacDecoder& dec, const std::vector<uint8_t>& bytes, Out& out)
{
    KyStreamSelPars sel{};
    const size_t frame = static_cast<size_t>(kN) * 24;
    for (size_t at = 0; at + frame <= bytes.size(); at += frame)
        dec.Decode(&bytes[at], static_cast<int>(frame), &Out::Write, &out, sel, KyFractionInt64{-1, 1});
}
} // namespace

TEST(DabPlus, SuperframesOfFfmpegUnitsComeOutAsFfmpegsAdts)
{
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0 || std::system("ffprobe -version >/dev/null 2>&1") != 0)
        NURVO_PEER_MISSING() << "FFmpeg is not installed";
    const std::string dir = TempDir();
    const std::string src = dir + "/in.aac";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -ac 2 -t 1 "
                            "-c:a aac -profile:a aac_low -b:a 64k -f adts " + src + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<uint8_t> adts = ReadBytes(src);
    const std::vector<std::vector<uint8_t>> frames = AdtsFrames(adts);
    ASSERT_GE(frames.size(), 24u);

    // Six units per superframe (48 kHz, no SBR, stereo), after one logical
    // frame of noise that the decoder must skip.
    std::vector<uint8_t> air(static_cast<size_t>(kN) * 24, 0x5A);
    const size_t superframes = frames.size() / 6;
    for (size_t s = 0; s < superframes; ++s)
    {
        std::vector<std::vector<uint8_t>> aus;
        for (size_t u = 0; u < 6; ++u)
        {
            const auto& fr = frames[s * 6 + u];
            aus.emplace_back(fr.begin() + 7, fr.end());
        }
        std::vector<uint8_t> sf = Superframe(aus, 0x50, 11);
        // Up to five byte errors in the columns of the odd superframes.
        if (s % 2 == 1)
            for (int k = 0; k < kN; ++k)
                for (int e = 0; e < 5; ++e)
                    sf[static_cast<size_t>(k + (e * 23 + k) % 120 * kN)] ^= static_cast<uint8_t>(0x11 + e);
        air.insert(air.end(), sf.begin(), sf.end());
    }
    AacDecoder dec(kRate);
    Out out;
    Feed(dec, air, out);
    ASSERT_EQ(out.frames.size(), superframes * 6);
    for (size_t i = 0; i < out.frames.size(); ++i)
    {
        if (i % 6 != 5)
        {
            ASSERT_EQ(out.frames[i], frames[i]) << i;
            continue;
        }
        // The last unit carries the superframe's padding behind FFmpeg's bytes.
        const auto& got = out.frames[i];
        ASSERT_GE(got.size(), frames[i].size());
        EXPECT_TRUE(std::equal(frames[i].begin() + 7, frames[i].end(), got.begin() + 7)) << i;
        EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(frames[i].size()), got.end(),
                                [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(got[2], frames[i][2]);
    }

    const std::string dst = dir + "/out.aac";
    std::ofstream o(dst, std::ios::binary);
    for (const auto& fr : out.frames)
        o.write(reinterpret_cast<const char*>(fr.data()), static_cast<long>(fr.size()));
    o.close();
    const std::string probe = "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
                              dst + " > " + dir + "/probe.txt";
    ASSERT_EQ(std::system(probe.c_str()), 0);
    std::ifstream pr(dir + "/probe.txt");
    std::string line;
    std::getline(pr, line);
    EXPECT_EQ(line, "aac,48000,2");
    std::system(("rm -rf " + dir).c_str());
}

TEST(DabPlus, HeaderGivesRateAndChannelsAndUnitsMustLieInTheAudio)
{
    AacDecoder dec(kRate);
    Out out;
    // 48 kHz with SBR, mono: three units from byte 6, AAC core at 24 kHz.
    const std::vector<std::vector<uint8_t>> aus = {std::vector<uint8_t>(50, 1), std::vector<uint8_t>(60, 2),
                                                   std::vector<uint8_t>(70, 3)};
    Feed(dec, Superframe(aus, 0x60, 6), out);
    ASSERT_EQ(out.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& fr = out.frames[i];
        EXPECT_EQ(fr[2], 0x40 | (6 << 2));          // LC, 24 kHz
        EXPECT_EQ(fr[3] >> 6, 1);                   // one channel
        if (i < 2)
        {
            EXPECT_EQ(fr.size(), aus[i].size() + 7);
        }
    }

    // A unit start beyond the audio bytes ends the superframe there.
    const std::vector<uint8_t> sf = Superframe(aus, 0x60, 6, 0xFFF);
    out.frames.clear();
    AacDecoder dec2(kRate);
    Feed(dec2, sf, out);
    EXPECT_TRUE(out.frames.empty());

    // Logical frames of the wrong size are ignored.
    std::vector<uint8_t> shortFrame(static_cast<size_t>(kN) * 24 - 1, 0);
    KyStreamSelPars sel{};
    dec2.Decode(shortFrame.data(), static_cast<int>(shortFrame.size()), &Out::Write, &out, sel, KyFractionInt64{-1, 1});
    EXPECT_TRUE(out.frames.empty());
}
