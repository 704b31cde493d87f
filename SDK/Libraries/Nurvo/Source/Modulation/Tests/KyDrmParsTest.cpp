// DRM stream information from a sample of the input stream: AF packets whose
// payloads carry the multiplex distribution interface's tag items.
#include "Nurvo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Writes a tag item: a four-character name, the length in bits as 32 bits with the high byte
// first, then the value. Nine FAC bytes give 72, stored as 00 00 00 48.
Bytes Tag(const char* name, const Bytes& value)
{
    Bytes item(name, name + 4);
    const uint32_t bits = static_cast<uint32_t>(value.size() * 8);
    for (int shift = 24; shift >= 0; shift -= 8)
        item.push_back(static_cast<unsigned char>(bits >> shift));
    item.insert(item.end(), value.begin(), value.end());
    return item;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An AF packet around the payload; length overrides the length field.
Bytes Af(const Bytes& payload, int64_t length = -1, unsigned char protocol = 'T')
{
    // Any length from 0 up replaces the real size. The parameter is 64 bits wide so that a value
    // such as 0xFFFFFFF5 does not turn negative and select the default.
    const uint32_t l = length < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(length);
    Bytes packet = {'A', 'F', static_cast<unsigned char>(l >> 24), static_cast<unsigned char>(l >> 16),
                    static_cast<unsigned char>(l >> 8), static_cast<unsigned char>(l), 0x00, 0x01, 0x80, protocol};
    packet.insert(packet.end(), payload.begin(), payload.end());
    // These two closing bytes are fixed and not computed from the payload. With the 10 header
    // bytes they make a packet 12 bytes longer than its payload.
    packet.push_back(0x12);
    packet.push_back(0x34);
    return packet;
}

// FAC bytes: spectrum occupancy in bits 3-1 of the first.
Bytes Fac(int occupancy, unsigned char second = 0x5A, unsigned char third = 0xC3)
{
    // Occupancy 3 gives 0x10 | 6 = 0x16. The next two bytes come back as m_Info0 and m_Info1.
    return {static_cast<unsigned char>(0x10 | (occupancy << 1)), second, third, 0, 0, 0, 0, 0, 0};
}

Bytes WithoutLast(Bytes bytes, size_t count)
{
    // count must not exceed the size, or the unsigned subtraction wraps.
    bytes.resize(bytes.size() - count);
    return bytes;
}

// A complete frame: the two items the result depends on, fac_ and robm, lie between others that
// the parser has to step over by their lengths.
Bytes Frame(int robustness, int occupancy)
{
    return Af(Concat({Tag("*ptr", {'D', 'M', 'D', 'I', 0, 0, 0, 0}), Tag("dlfc", {0, 0, 0, 7}),
                      Tag("fac_", Fac(occupancy)), Tag("robm", {static_cast<unsigned char>(robustness)}),
                      Tag("str0", Bytes(40, 0xAB))}));
}

TEST(KyDrmPars, StreamInformationFromAfPackets)
{
    // A value out of range is an error, while missing or broken data returns NURVO_OK with m_Valid
    // false. Robustness 4 gives 100 kHz even with occupancy 0, which means 4.5 kHz in mode A. The
    // wrapping length plus 12 bytes of framing is 1 in 32 bits; the good frame behind it is not
    // expected to be found.
    const struct
    {
        const char* m_Name;
        Bytes m_Stream;
        NURVO_RESULT m_Result;
        bool m_Valid;
        int m_Robustness;
        int m_Bandwidth;
    } cases[] = {
        {"DRM mode B, 10 kHz", Concat({Frame(1, 3), Frame(1, 3)}), NURVO_OK, true, 1, 10000},
        {"DRM mode A, 4.5 kHz", Frame(0, 0), NURVO_OK, true, 0, 4500},
        {"DRM mode D, 20 kHz", Frame(3, 5), NURVO_OK, true, 3, 20000},
        {"DRM+", Frame(4, 0), NURVO_OK, true, 4, 100000},
        {"the latest frame counts", Concat({Frame(0, 1), Frame(2, 4)}), NURVO_OK, true, 2, 18000},
        {"occupancy 6", Frame(2, 6), NURVO_E_INVALID_STREAM, false, 0, 0},
        {"robustness 5", Frame(5, 0), NURVO_E_INVALID_STREAM, false, 0, 0},
        {"no robustness item", Af(Tag("fac_", Fac(3))), NURVO_OK, false, 0, 0},
        {"no FAC item", Af(Tag("robm", {1})), NURVO_OK, false, 0, 0},
        {"other protocol", Af(Concat({Tag("fac_", Fac(3)), Tag("robm", {1})}), -1, 'X'), NURVO_OK, false, 0, 0},
        {"packet cut short", WithoutLast(Frame(1, 3), 2), NURVO_OK, false, 0, 0},
        {"an item past its payload", Af(Concat({Tag("robm", {1}), Bytes{'f', 'a', 'c', '_', 0, 0, 1, 0}})), NURVO_OK,
         false, 0, 0},
        {"a length that wraps 32 bits", Concat({Af(Bytes(16, 0), 0xFFFFFFF5), Frame(1, 3)}), NURVO_OK, false, 0, 0},
        {"garbage", Bytes(300, 0x41), NURVO_OK, false, 0, 0},
        {"empty", Bytes(), NURVO_OK, false, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        KyDrmPars pars;
        KyDrmInfo info;
        // Preset to the opposite of what the failing cases expect, and the numbers to -7, so a
        // field the call leaves alone is noticed.
        info.m_Valid = true;
        info.m_Robustness = info.m_Bandwidth = info.m_RobustnessMode = -7;
        // The table is const, so the call, which is given a pointer to writable bytes, works on a
        // copy.
        Bytes stream = c.m_Stream;
        EXPECT_EQ(c.m_Result, pars.RetrieveDrmInfoFromStream(stream.data(), static_cast<int>(stream.size()), info));
        EXPECT_EQ(c.m_Valid, info.m_Valid);
        if (!c.m_Valid)
            continue;
        EXPECT_EQ(c.m_Robustness, info.m_Robustness);
        EXPECT_EQ(c.m_Robustness, info.m_RobustnessMode);
        EXPECT_EQ(c.m_Bandwidth, info.m_Bandwidth);
        EXPECT_EQ(0x5A, info.m_Info0);
        EXPECT_EQ(0xC3, info.m_Info1);
    }
}

TEST(KyDrmPars, NullBufferTellsNothing)
{
    KyDrmPars pars;
    KyDrmInfo info;
    info.m_Valid = true;
    // A null buffer is accepted even with a length of 100, and the preset m_Valid must still be
    // cleared.
    EXPECT_EQ(NURVO_OK, pars.RetrieveDrmInfoFromStream(nullptr, 100, info));
    EXPECT_FALSE(info.m_Valid);
}

} // namespace
