// Dolby metadata as the tests build it: a bit writer, segments, subframes
// and streams of RDD 6 bytes, their ST 2020 packets, and one sample stream
// with the record it must give.
#ifndef NURVO_AVIP_TESTS_RDD6TESTDATA_H
#define NURVO_AVIP_TESTS_RDD6TESTDATA_H

#include "Nurvo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Rdd6Test {

class BitWriter
{
public:
    void Put(int value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
        {
            if (m_Used % 8 == 0)
                m_Bytes.push_back(0);
            if (i < 31 && ((value >> i) & 1) != 0)
                m_Bytes.back() = static_cast<uint8_t>(m_Bytes.back() | (0x80 >> (m_Used % 8)));
            ++m_Used;
        }
    }
    std::vector<uint8_t> m_Bytes;
    int m_Used = 0;
};

// A segment: ID, length, payload, checksum (a wrong one when asked).
inline void AddSegment(std::vector<uint8_t>& out, int id, const std::vector<uint8_t>& payload,
                       bool badChecksum = false)
{
    out.push_back(static_cast<uint8_t>(id));
    out.push_back(static_cast<uint8_t>(payload.size()));
    unsigned sum = static_cast<unsigned>(payload.size());
    for (uint8_t b : payload)
    {
        out.push_back(b);
        sum += b;
    }
    out.push_back(static_cast<uint8_t>((256 - sum % 256) % 256 + (badChecksum ? 1 : 0)));
}

inline std::vector<uint8_t> Subframe(uint8_t first, uint8_t second, const std::vector<uint8_t>& segments,
                                     uint8_t byte2 = 0)
{
    std::vector<uint8_t> out = {first, second, byte2, 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), segments.begin(), segments.end());
    out.push_back(0);
    return out;
}

// The user bytes of one stream: two subframes and the closing pair.
inline std::vector<uint8_t> Stream(const std::vector<uint8_t>& segments1, const std::vector<uint8_t>& segments2)
{
    std::vector<uint8_t> s = Subframe(0xCF, 0xFC, segments1);
    const std::vector<uint8_t> s2 = Subframe(0x3F, 0xF3, segments2);
    s.insert(s.end(), s2.begin(), s2.end());
    s.push_back(0x0A);
    s.push_back(0x0A);
    return s;
}

// ST 2020 packets of SDID sdid carrying the bytes, at most 255 a packet.
inline std::vector<std::vector<uint8_t>> Packets(int sdid, const std::vector<uint8_t>& bytes)
{
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 0; at < bytes.size(); at += 200)
    {
        const size_t n = std::min<size_t>(200, bytes.size() - at);
        std::vector<uint8_t> p = {0x00, 0xFF, 0xFF, 0x45, static_cast<uint8_t>(sdid), static_cast<uint8_t>(n)};
        p.insert(p.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        p.push_back(0x5A);      // checksum word, not read
        packets.push_back(p);
    }
    return packets;
}

// A stream of stream number 3 (channel pair 2) and the record it gives:
// Dolby E complete with one program, Dolby Digital essential and complete;
// an unknown segment and a Dolby Digital essential segment with a bad
// checksum between them are skipped.
inline std::vector<uint8_t> SampleStream(KyRdd6Data& expected)
{
    expected = KyRdd6Data();
    expected.m_ChannelPair = 2;      // stream 3
    // Dolby E complete, program configuration 11: one program.
    BitWriter ec;
    ec.Put(11, 6);
    ec.Put(9, 4);
    ec.Put(0xABC, 12);
    for (int i = 0; i < 8; ++i)
        ec.Put(10 + i, 8);
    ec.Put(77, 8);
    ec.Put(3, 2);
    expected.m_HasDolbyEComplete = true;
    expected.m_DolbyEComplete.m_ProgramConfig = 11;
    expected.m_DolbyEComplete.m_FrameRateCode = 9;
    expected.m_DolbyEComplete.m_Value12 = 0xABC;
    for (int i = 0; i < 8; ++i)
        expected.m_DolbyEComplete.m_Values[i] = static_cast<unsigned char>(10 + i);
    expected.m_DolbyEComplete.m_Programs = {77};
    // Dolby Digital essential: 13 fields.
    BitWriter de;
    const int widths[13] = {5, 5, 3, 3, 1, 5, 1, 8, 1, 8, 8, 8, 8};
    const int values[13] = {17, 6, 5, 7, 1, 27, 0, 200, 1, 11, 22, 33, 44};
    for (int i = 0; i < 13; ++i)
        de.Put(values[i], widths[i]);
    expected.m_HasDolbyDigitalEssential = true;
    KyDolbyDigitalEssentialMetadata& e = expected.m_DolbyDigitalEssential;
    e.m_ProgramId = 17, e.m_DataRate = 6, e.m_BsMod = 5, e.m_AcMod = 7, e.m_LfeOn = true, e.m_DialNorm = 27;
    e.m_CompPreOn = false, e.m_CompR1 = 200, e.m_DynRngPreOn = true;
    e.m_DynRng1 = 11, e.m_DynRng2 = 22, e.m_DynRng3 = 33, e.m_DynRng4 = 44;
    // Dolby Digital complete: 125 bits with 9 skipped, all fields 1.
    BitWriter dc;
    const int completeWidths[] = {5, 5, 3, 3, 2, 2, 2, 1, 5, 1, 8, 1, 5, 2, 1, 1, 1, 2, 3, 3, 3, 3, 1, 2, 2, 1};
    for (int w : completeWidths)
        dc.Put(1, w);
    dc.Put(0x1FF, 9);
    for (int i = 0; i < 7; ++i)
        dc.Put(1, 1);
    for (int w : {8, 1, 8, 8, 8, 8})
        dc.Put(1, w);
    expected.m_HasDolbyDigitalComplete = true;
    KyDolbyDigitalCompleteMetadata& c = expected.m_DolbyDigitalComplete;
    for (int* field : {&c.m_ProgramId, &c.m_DataRate, &c.m_BsMod, &c.m_AcMod, &c.m_CMixLev, &c.m_SurMixLev,
                       &c.m_DSurMod, &c.m_DialNorm, &c.m_LangCode, &c.m_MixLevel, &c.m_RoomType, &c.m_DMixMod,
                       &c.m_LtRtCMixLev, &c.m_LtRtSurMixLev, &c.m_LoRoCMixLev, &c.m_LoRoSurMixLev, &c.m_DSurExMod,
                       &c.m_DHeadphonMod, &c.m_AdConvTyp, &c.m_CompR1, &c.m_DynRng1, &c.m_DynRng2, &c.m_DynRng3,
                       &c.m_DynRng4})
        *field = 1;
    for (bool* flag : {&c.m_LfeOn, &c.m_LangCodeOn, &c.m_AudProdInfoOn, &c.m_Copyright, &c.m_OrigBs, &c.m_XBsi1On,
                       &c.m_XBsi2On, &c.m_HpfOn, &c.m_BwLpfOn, &c.m_LfeLpfOn, &c.m_Sur90On, &c.m_SurAttOn,
                       &c.m_RfPremphOn, &c.m_CompPreOn, &c.m_DynRngPreOn})
        *flag = true;

    std::vector<uint8_t> first, second;
    AddSegment(first, 1, ec.m_Bytes);
    AddSegment(first, 9, {1, 2, 3});                      // unknown: skipped
    AddSegment(first, 4, {0xFF, 0xFF}, true);             // bad checksum: skipped
    AddSegment(first, 4, de.m_Bytes);
    AddSegment(second, 3, dc.m_Bytes);
    return Stream(first, second);
}

} // namespace Rdd6Test

#endif // NURVO_AVIP_TESTS_RDD6TESTDATA_H
