// DAB+ superframes through the superframe decoder as the demodulated stream
// delivers them (five logical frames each). The superframes carry a valid
// Fire code and RS parity and, unless the input says otherwise, access units
// laid out from the input with valid CRCs, so that the unit walk is reached;
// a few byte errors after the parity test the correction. Every ADTS frame
// that comes out is a whole one (header, length field equal to its length)
// within the audio bytes, at most six per superframe.
#include "Channels/Fuzz/ConverterRing.h"
#include "SoftModem/DemodDecoder.h"

#include <dvbmd_demod.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Out
{
    int audioBytes = 0;
    int frames = 0;
    static void Write(void* context, KyStreamSelPars&, const uint8_t* d, int n, KyFractionInt64)
    {
        Out& out = *static_cast<Out*>(context);
        if (d == nullptr || n < 8 || n > out.audioBytes + 5 || d[0] != 0xFF || d[1] != 0xF1)
            std::abort();
        const int length = ((d[3] & 3) << 11) | (d[4] << 3) | (d[5] >> 5);
        if (length != n)
            std::abort();
        volatile unsigned sum = 0;
        for (int i = 0; i < n; ++i)
            sum = sum + d[i];
        ++out.frames;
    }
};

void PutStart(std::vector<uint8_t>& sf, int u, int value)
{
    const int bit = 24 + 12 * (u - 1);
    if (bit % 8 == 0)
    {
        sf[static_cast<size_t>(bit / 8)] = static_cast<uint8_t>(value >> 4);
        sf[static_cast<size_t>(bit / 8 + 1)] =
            static_cast<uint8_t>((sf[static_cast<size_t>(bit / 8 + 1)] & 0x0F) | ((value & 0xF) << 4));
    }
    else
    {
        sf[static_cast<size_t>(bit / 8)] =
            static_cast<uint8_t>((sf[static_cast<size_t>(bit / 8)] & 0xF0) | ((value >> 8) & 0x0F));
        sf[static_cast<size_t>(bit / 8 + 1)] = static_cast<uint8_t>(value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    // Sub-channels of 8 to 192 kbit/s; mostly small ones, since every
    // column costs an RS decoding.
    const uint8_t rateByte = in.Byte();
    const int n = (rateByte & 0x80) != 0 ? 1 + rateByte % 24 : 1 + rateByte % 6;
    const int rate = 8 * n;
    const int audio = 110 * n;
    const uint8_t header = in.Byte();
    const uint8_t options = in.Byte();

    std::vector<uint8_t> sf(static_cast<size_t>(n) * 120, 0);
    sf[2] = header;
    const size_t body = std::min<size_t>(static_cast<size_t>(audio - 3), in.Left());
    std::memcpy(&sf[3], in.Rest(), body);
    in.Skip(body);

    const int h = header >> 6;
    const bool sbr = (header & 0x20) != 0;
    const int units = h == 0 && sbr ? 2 : h == 1 && sbr ? 3 : h == 0 ? 4 : 6;
    const int first = h == 0 && sbr ? 5 : h == 1 && sbr ? 6 : h == 0 ? 8 : 11;
    if ((options & 1) == 0)
    {
        // Unit lengths from the input, the last running to the audio end.
        int pos = first;
        for (int u = 0; u < units && pos < audio; ++u)
        {
            int len = u + 1 == units ? audio - pos : 3 + in.Int(audio);
            if (pos + len > audio)
                len = audio - pos;
            if (u > 0)
                PutStart(sf, u, pos);
            if (len >= 3)
            {
                const CrcGenerator auCrc{16, 0x1021, 0xFFFF, 0xFFFF, 0xFFFF};
                const int crc = auCrc.ComputeCrc(&sf[static_cast<size_t>(pos)], len - 2);
                sf[static_cast<size_t>(pos + len - 2)] = static_cast<uint8_t>(crc >> 8);
                sf[static_cast<size_t>(pos + len - 1)] = static_cast<uint8_t>(crc);
            }
            pos += len;
        }
    }
    const CrcGenerator fire{16, 0x782F, 0, 0, 0xFFFF};
    const int f = fire.ComputeCrc(&sf[2], 9);
    sf[0] = static_cast<uint8_t>(f >> 8);
    sf[1] = static_cast<uint8_t>(f);
    static RvRs* rs = rs_init(8, 245, 0x11D, 0, 1);
    uint8_t cw[120];
    for (int k = 0; k < n; ++k)
    {
        for (int i = 0; i < 110; ++i)
            cw[i] = sf[static_cast<size_t>(k + i * n)];
        rs_encode(rs, cw, 120);
        for (int i = 0; i < 10; ++i)
            sf[static_cast<size_t>(110 * n + k + i * n)] = cw[110 + i];
    }
    // Byte errors on the air.
    const int errors = (options >> 1) % 8;
    for (int e = 0; e < errors; ++e)
        sf[static_cast<size_t>(in.Int(n * 120))] ^= static_cast<uint8_t>(1 + in.Byte() % 255);

    // The stream: noise of a few logical frames, then the superframe (twice
    // if the input says so).
    const size_t logical = static_cast<size_t>(n) * 24;
    std::vector<uint8_t> air;
    const int noise = (options >> 4) % 4;
    for (int i = 0; i < noise; ++i)
        for (size_t b = 0; b < logical; ++b)
            air.push_back(in.Byte());
    air.insert(air.end(), sf.begin(), sf.end());
    if ((options & 0x80) != 0)
        air.insert(air.end(), sf.begin(), sf.end());

    AacDecoder decoder(rate);
    Out out;
    out.audioBytes = audio;
    KyStreamSelPars sel{};
    for (size_t at = 0; at + logical <= air.size(); at += logical)
        decoder.Decode(&air[at], static_cast<int>(logical), &Out::Write, &out, sel, KyFractionInt64{-1, 1});
    // Blocks of another size are refused whole.
    if ((options & 0x40) != 0)
        decoder.Decode(air.data(), static_cast<int>(std::min(air.size(), logical + 1)), &Out::Write, &out, sel,
                       KyFractionInt64{-1, 1});
    const int superframes = static_cast<int>(air.size() / (logical * 5)) + 1;
    if (out.frames > 6 * superframes)
        std::abort();
    return 0;
}
