#include "Signals/EmuSdiFrame.h"

#include <algorithm>
#include <cstring>

namespace {

// CRC-18 of ten bits at a time, least significant bit first.
struct CrcTable
{
    uint32_t m_Entries[1024];
    CrcTable()
    {
        for (uint32_t word = 0; word < 1024; ++word)
        {
            uint32_t crc = word;
            for (int bit = 0; bit < 10; ++bit)
                crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x23000u : crc >> 1;
            m_Entries[word] = crc;
        }
    }
};

const CrcTable& Crc()
{
    static const CrcTable table;
    return table;
}

uint32_t CrcWord(uint32_t crc, uint16_t word) { return (crc >> 10) ^ Crc().m_Entries[(crc ^ word) & 0x3FF]; }

uint16_t NineBits(uint32_t value)
{
    value &= 0x1FF;
    return static_cast<uint16_t>(value | ((~value & 0x100) << 1));
}

} // namespace

EmuSdiFrame::EmuSdiFrame(const MxFramePropsSdi& props)
    : m_Props(props), m_LineSymbols(props.LineNumSymbols()),
      m_Symbols(static_cast<size_t>(props.NumLines()) * static_cast<size_t>(props.LineNumSymbols()))
{
}

void EmuSdiFrame::TimingRefs(int line, uint16_t eav[12], uint16_t sav[8]) const
{
    const uint16_t e = static_cast<uint16_t>(m_Props.ComputeStatusWord(line, true));
    const uint16_t v = static_cast<uint16_t>(m_Props.ComputeStatusWord(line, false));
    if (IsHd())
    {
        const uint16_t ln0 = static_cast<uint16_t>(((line & 0x7F) << 2) | ((~line & 0x40) << 3));
        const uint16_t ln1 = static_cast<uint16_t>((((line >> 7) & 0xF) << 2) | 0x200);
        const uint16_t ref[12] = {0x3FF, 0x3FF, 0, 0, 0, 0, e, e, ln0, ln0, ln1, ln1};
        const uint16_t savRef[8] = {0x3FF, 0x3FF, 0, 0, 0, 0, v, v};
        std::memcpy(eav, ref, sizeof(ref));
        std::memcpy(sav, savRef, sizeof(savRef));
    }
    else
    {
        const uint16_t ref[4] = {0x3FF, 0, 0, e};
        const uint16_t savRef[4] = {0x3FF, 0, 0, v};
        std::memcpy(eav, ref, sizeof(ref));
        std::memcpy(sav, savRef, sizeof(savRef));
    }
}

void EmuSdiFrame::WriteTimingRefs(int line)
{
    uint16_t eav[12], sav[8];
    TimingRefs(line, eav, sav);
    uint16_t* words = Line(line);
    const int refs = IsHd() ? 8 : 4;
    std::memcpy(words, eav, sizeof(uint16_t) * static_cast<size_t>(IsHd() ? 12 : 4));
    std::memcpy(words + SavStart(), sav, sizeof(uint16_t) * static_cast<size_t>(refs));
}

EmuSdiFrame::LineErrors EmuSdiFrame::CheckLine(int line) const
{
    LineErrors errors;
    uint16_t eav[12], sav[8];
    TimingRefs(line, eav, sav);
    const uint16_t* words = Line(line);
    const int streams = IsHd() ? 2 : 1;
    const int refs = 4 * streams;
    for (int stream = 0; stream < streams; ++stream)
    {
        bool timing = true;
        for (int i = stream; i < refs; i += streams)
            timing = timing && words[i] == eav[i] && words[SavStart() + i] == sav[i];
        errors.m_TimingRefs += timing ? 0 : 1;
        if (!IsHd())
            continue;
        errors.m_LineNumbers += words[8 + stream] == eav[8 + stream] && words[10 + stream] == eav[10 + stream] ? 0 : 1;
    }
    if (IsHd())
    {
        uint16_t crcs[4];
        LineCrcs(line, crcs);
        for (int stream = 0; stream < 2; ++stream)
            errors.m_Crcs += words[12 + stream] == crcs[stream] && words[14 + stream] == crcs[2 + stream] ? 0 : 1;
    }
    return errors;
}

void EmuSdiFrame::MakeBlack()
{
    for (int line = 1; line <= m_Props.NumLines(); ++line)
    {
        uint16_t* words = Line(line);
        for (int i = 0; i < m_LineSymbols; ++i)
            words[i] = (i & 1) == 0 ? 0x200 : 0x040;
        WriteTimingRefs(line);
        if (IsHd())
            FixLineCrcs(line);
    }
}

void EmuSdiFrame::LineCrcs(int line, uint16_t crcs[4]) const
{
    LineCrcs(m_Props, Line(line), crcs);
}

void EmuSdiFrame::LineCrcs(const MxFramePropsSdi& props, const uint16_t* words, uint16_t crcs[4])
{
    const uint16_t* active = words + props.m_NumSymbolsEav + props.m_NumSymbolsHanc + props.m_NumSymbolsSav;
    const int count = props.m_NumSymbolsVideo;
    for (int stream = 0; stream < 2; ++stream)
    {
        uint32_t crc = 0;
        for (int i = stream; i < count; i += 2)
            crc = CrcWord(crc, active[i]);
        for (int i = stream; i < 12; i += 2)
            crc = CrcWord(crc, words[i]);
        crcs[stream] = NineBits(crc);
        crcs[2 + stream] = NineBits(crc >> 9);
    }
}

void EmuSdiFrame::FixLineCrcs(int line)
{
    uint16_t crcs[4];
    LineCrcs(line, crcs);
    uint16_t* words = Line(line);
    words[12] = crcs[0];
    words[13] = crcs[1];
    words[14] = crcs[2];
    words[15] = crcs[3];
}

void EmuSdiFrame::FixChecksums(uint16_t* words, int count, int step)
{
    for (int i = 0; i + 6 * step < count; i += step)
    {
        if (words[i] != 0 || words[i + step] != 0x3FF || words[i + 2 * step] != 0x3FF)
            continue;
        const int dataCount = words[i + 5 * step] & 0xFF;
        const int csAt = i + (6 + dataCount) * step;
        if (csAt >= count)
            break;
        uint32_t sum = 0;
        for (int k = i + 3 * step; k < csAt; k += step)
            sum += words[k];
        words[csAt] = NineBits(sum);
        i = csAt;
    }
}

void EmuSdiFrame::FixTimingAndChecksums()
{
    for (int line = 1; line <= m_Props.NumLines(); ++line)
        FixLine(m_Props, line, Line(line));
}

void EmuSdiFrame::FixLine(const MxFramePropsSdi& props, int line, uint16_t* words)
{
    const bool hd = props.m_NumSymbolsEav == 16;
    const int streams = hd ? 2 : 1;
    const int active = props.m_NumSymbolsEav + props.m_NumSymbolsHanc + props.m_NumSymbolsSav;
    for (int stream = 0; stream < streams; ++stream)
    {
        FixChecksums(words + props.m_NumSymbolsEav + stream, props.m_NumSymbolsHanc - stream, streams);
        if (props.IsVancLine(line))
            FixChecksums(words + active + stream, props.m_NumSymbolsVideo - stream, streams);
    }
    if (!hd)
        return;
    uint16_t crcs[4];
    LineCrcs(props, words, crcs);
    std::copy(crcs, crcs + 4, words + 12);
}

int EmuSdiFrame::LineBytes(int symbols, int format)
{
    switch (format)
    {
    case 32: return symbols;
    case 128: return symbols * 2;
    case 64:
    case 256: return static_cast<int>((static_cast<int64_t>(symbols) * 10 + 31) / 32 * 4);
    default: return 0;
    }
}

void EmuSdiFrame::Pack(const uint16_t* symbols, int count, int format, uint8_t* out)
{
    switch (format)
    {
    case 32:
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<uint8_t>(symbols[i] >> 2);
        return;
    case 128:
        for (int i = 0; i < count; ++i)
        {
            out[2 * i] = static_cast<uint8_t>(symbols[i]);
            out[2 * i + 1] = static_cast<uint8_t>(symbols[i] >> 8);
        }
        return;
    case 64:
    {
        uint64_t bits = 0;
        int have = 0;
        size_t at = 0;
        for (int i = 0; i < count; ++i)
        {
            bits |= static_cast<uint64_t>(symbols[i] & 0x3FF) << have;
            have += 10;
            while (have >= 8)
            {
                out[at++] = static_cast<uint8_t>(bits);
                bits >>= 8;
                have -= 8;
            }
        }
        const size_t total = static_cast<size_t>(LineBytes(count, 64));
        if (have > 0)
            out[at++] = static_cast<uint8_t>(bits);
        while (at < total)
            out[at++] = 0;
        return;
    }
    case 256:
    {
        uint64_t bits = 0;
        int have = 0;
        size_t at = 0;
        for (int i = 0; i < count; ++i)
        {
            bits = (bits << 10) | (symbols[i] & 0x3FF);
            have += 10;
            while (have >= 8)
            {
                out[at++] = static_cast<uint8_t>(bits >> (have - 8));
                have -= 8;
            }
        }
        const size_t total = static_cast<size_t>(LineBytes(count, 256));
        if (have > 0)
            out[at++] = static_cast<uint8_t>(bits << (8 - have));
        while (at < total)
            out[at++] = 0;
        return;
    }
    default: return;
    }
}

void EmuSdiFrame::Unpack(const uint8_t* in, int count, int format, uint16_t* symbols)
{
    switch (format)
    {
    case 32:
        for (int i = 0; i < count; ++i)
            symbols[i] = static_cast<uint16_t>(in[i] << 2);
        return;
    case 128:
        for (int i = 0; i < count; ++i)
            symbols[i] = static_cast<uint16_t>((in[2 * i] | (in[2 * i + 1] << 8)) & 0x3FF);
        return;
    case 64:
    {
        uint64_t bits = 0;
        int have = 0;
        size_t at = 0;
        for (int i = 0; i < count; ++i)
        {
            while (have < 10)
            {
                bits |= static_cast<uint64_t>(in[at++]) << have;
                have += 8;
            }
            symbols[i] = static_cast<uint16_t>(bits & 0x3FF);
            bits >>= 10;
            have -= 10;
        }
        return;
    }
    case 256:
    {
        uint64_t bits = 0;
        int have = 0;
        size_t at = 0;
        for (int i = 0; i < count; ++i)
        {
            while (have < 10)
            {
                bits = (bits << 8) | in[at++];
                have += 8;
            }
            symbols[i] = static_cast<uint16_t>((bits >> (have - 10)) & 0x3FF);
            have -= 10;
        }
        return;
    }
    default: return;
    }
}
