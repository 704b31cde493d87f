/*
 * Turns demodulated stream data into what the write callback receives. The base decoder passes
 * data straight through. AacDecoder gathers five DAB+ logical frames into a superframe, corrects
 * it with Reed-Solomon, confirms its start with the Fire code and writes each intact access unit
 * with an ADTS header in front. It keeps partial superframes between calls, so frames must arrive
 * in order.
 */
#include "DemodDecoder.h"

#include <dvbmd_demod.h>

#include <cstring>

// Works from the top bit down, with each byte aligned to the top of the register, so m_Width must
// be at least 8. The mask drops bits shifted out above that width.
int CrcGenerator::ComputeCrc(const uint8_t* data, int length) const
{
    int reg = m_Init;
    for (int i = 0; i < length; ++i)
    {
        reg ^= static_cast<int>(data[i]) << (m_Width - 8);
        for (int k = 0; k < 8; ++k)
            reg = (reg & (1 << (m_Width - 1))) != 0 ? ((reg << 1) ^ m_Polynomial) & m_Mask : (reg << 1) & m_Mask;
    }
    return reg ^ m_FinalXor;
}

void DemodDecoder::Decode(const uint8_t* data, int length, DemodWriteFunc write, void* opaque, KyStreamSelPars& sel,
                          KyFractionInt64 time)
{
    if (write != nullptr)
        write(opaque, sel, data, length, time);
}

AacDecoder::AacDecoder(int bitRateKbps) : m_N(bitRateKbps / 8)
{
    m_AudioBytes = m_N * 110;
    // The 7 spare bytes in front leave room for an ADTS header: the first unit may start at offset
    // 5, which puts its header at offset -2.
    m_Buffer.assign(7 + static_cast<size_t>(m_N > 0 ? m_N : 0) * 120, 0);
    m_pRs = rs_init(8, 245, 0x11D, 0, 1);
}

AacDecoder::~AacDecoder()
{
    rs_end(m_pRs);
}

void AacDecoder::Decode(const uint8_t* data, int length, DemodWriteFunc write, void* opaque, KyStreamSelPars& sel,
                        KyFractionInt64 time)
{
    const int m = length / 24;
    // Accepts only frames of exactly 24 x m_N bytes. At 64 kbit/s m_N is 8, so a frame is 192
    // bytes and a superframe 960, of which 880 are audio.
    if (m_N <= 0 || m * 110 != m_AudioBytes || m * 120 != 5 * length || m_NumBytes + length > m * 120)
        return;
    uint8_t* sf = m_Buffer.data() + 7;
    std::memcpy(sf + m_NumBytes, data, static_cast<size_t>(length));
    m_NumBytes += length;
    if (m_NumBytes < m_N * 120)
        return;

    // Reed-Solomon columns.
    bool uncorrectable = false;
    uint8_t cw[120];
    // Codewords are interleaved over m_N columns. With m_N = 8, column 3 takes bytes 3, 11, 19 and
    // so on, and its ten parity bytes start at 883.
    for (int k = 0; k < m_N; ++k)
    {
        for (int i = 0; i < 110; ++i)
            cw[i] = sf[k + i * m_N];
        for (int i = 0; i < 10; ++i)
            cw[110 + i] = sf[110 * m_N + k + i * m_N];
        int corrected = 0;
        const int rc = rs_decode(m_pRs, &corrected, cw, 120, nullptr, 0);
        if (rc == 0 && corrected > 0)
            for (int i = 0; i < 110; ++i)
                sf[k + i * m_N] = cw[i];
        if (k == m_N - 1)
            uncorrectable = rc != 0;
    }

    // Fire code over bytes 2 to 10.
    const CrcGenerator fire{16, 0x782F, 0, 0, 0xFFFF};
    const int stored = (sf[0] << 8) | sf[1];
    const int computed = fire.ComputeCrc(sf + 2, 9);
    // All-zero data gives a computed code of 0 and so matches a stored 0; that match is refused
    // when uncorrectable is set.
    if (stored != computed || (stored == 0 && uncorrectable))
    {
        // Look for the superframe start one logical frame later.
        std::memmove(sf, sf + length, static_cast<size_t>(4 * length));
        m_NumBytes -= length;
        return;
    }
    // The start has been confirmed, so the buffer is released even if the contents are dropped,
    // and the next frame begins a new superframe.
    m_NumBytes = 0;
    if (uncorrectable)
        return;

    const int h = sf[2] >> 6;
    const bool sbr = (sf[2] & 0x20) != 0;
    const bool stereo = (sf[2] & 0x10) != 0;
    // first is the header length: 3 bytes plus 12 bits for each start after the first, rounded up.
    // Four units need 3 + 4.5 bytes, hence 8.
    int units, first;
    if (h == 0 && sbr)
        units = 2, first = 5;
    else if (h == 1 && sbr)
        units = 3, first = 6;
    else if (h == 0)
        units = 4, first = 8;
    else
        units = 6, first = 11;
    int starts[7];
    starts[0] = first;
    for (int u = 1; u < units; ++u)
    {
        // Starts are packed 12-bit values. For u = 1 the bit is 24, giving byte 3 and the upper
        // half of byte 4; for u = 2 it is 36, giving the lower half of byte 4 and byte 5.
        const int bit = 24 + 12 * (u - 1);       // from byte 3 on
        const int byte = bit / 8;
        starts[u] = (bit % 8) == 0 ? (sf[byte] << 4) | (sf[byte + 1] >> 4) : ((sf[byte] & 0x0F) << 8) | sf[byte + 1];
    }
    // An end marker, so the last unit's length comes from the same subtraction as the others.
    starts[units] = m_AudioBytes;

    // Core sample rate: 32 or 48 kHz by the DAC rate, halved with SBR.
    const bool dac48 = (sf[2] & 0x40) != 0;
    // ADTS frequency indexes: 3 is 48 kHz, 5 is 32 kHz, 6 is 24 kHz and 8 is 16 kHz.
    const int sfIndex = dac48 ? (sbr ? 6 : 3) : (sbr ? 8 : 5);
    const int channels = stereo ? 2 : 1;
    const CrcGenerator auCrc{16, 0x1021, 0xFFFF, 0xFFFF, 0xFFFF};
    for (int u = 0; u < units; ++u)
    {
        const int start = starts[u];
        const int len = starts[u + 1] - start;
        // Every unit lies inside the audio bytes, after the header.
        if (len <= 2 || len >= m_AudioBytes || start < first || start + len > m_AudioBytes)
            return;
        uint8_t* au = sf + start;
        const int crc = (au[len - 2] << 8) | au[len - 1];
        // A checksum failure costs only this unit, whereas a bad offset above abandons the rest of
        // the superframe.
        if (auCrc.ComputeCrc(au, len - 2) != crc)
            continue;
        // The two CRC bytes are left out and seven header bytes added: len = 200 gives 205, stored
        // as 25 in hdr[4] and a remainder of 5 in the top bits of hdr[5].
        const int l = len + 5;
        // The header overwrites the 7 bytes before the unit, which belong to the superframe header
        // or the previous unit. All starts are therefore decoded beforehand, units go out in
        // ascending order, and the callback must finish with the data before it returns.
        uint8_t* hdr = au - 7;
        hdr[0] = 0xFF;
        hdr[1] = 0xF1;
        hdr[2] = static_cast<uint8_t>(0x40 | (sfIndex << 2) | (channels >> 2));
        hdr[3] = static_cast<uint8_t>(((channels & 3) << 6) | (l / 2048));
        hdr[4] = static_cast<uint8_t>((l / 8) & 0xFF);
        hdr[5] = static_cast<uint8_t>(((l & 7) * 32) | 0x1F);
        hdr[6] = 0xFC;
        if (write != nullptr)
            write(opaque, sel, hdr, l, time);
    }
}
