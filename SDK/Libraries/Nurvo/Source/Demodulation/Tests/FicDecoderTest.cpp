/*
 * Hand-made DAB FIBs go into a FicDecoder, and the ensemble it reports is compared field by field.
 * Fig, Label and Fib build the bytes, Feed passes each block in with its index, and
 * GetEnsembleInfo fills the structure that is checked. The decoder keeps state between blocks, so
 * order counts: a block with index 0 opens a new group, and items age by groups.
 */
#include "Demodulation/FicDecoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

// Hands a FIG straight to the decoder, without the 5-bit length field that limits one inside a FIB
// to 31 bytes; the component cap test needs 34.
struct FicDecoderPeer
{
    static void Fig0(FicDecoder& d, const std::vector<uint8_t>& fig)
    {
        d.DecodeFig0_x(fig.data(), static_cast<int>(fig.size()));
    }
};

namespace {

using Bytes = std::vector<uint8_t>;

// A FIG: header (type, length) and its data bytes.
Bytes Fig(int type, const Bytes& data)
{
    // The type takes the top 3 bits and the length the low 5, so data must stay within 31 bytes:
    // type 1 with 21 bytes gives 0x35.
    Bytes fig{static_cast<uint8_t>(type << 5 | data.size())};
    fig.insert(fig.end(), data.begin(), data.end());
    return fig;
}

// A FIB of FIGs, padded with the end marker.
Bytes Fib(std::initializer_list<Bytes> figs)
{
    Bytes fib;
    for (const Bytes& f : figs)
        fib.insert(fib.end(), f.begin(), f.end());
    EXPECT_LE(fib.size(), 30u);
    fib.resize(30, 0xFF);
    return fib;
}

Bytes Label(const Bytes& head, const Bytes& text, uint8_t pad = 0x20)
{
    Bytes data = head;
    Bytes label = text;
    label.resize(16, pad);
    data.insert(data.end(), label.begin(), label.end());
    data.push_back(0xFF);
    data.push_back(0x00);
    return data;
}

// 0x23 has the sign bit 0x20 over a value of 3, hence an m_Lto of -3. Sub-channel 1 uses the short
// form with table index 6. The others use the long form: 36 units at level 3-A make 36 / 6 * 8 =
// 48 kbit/s, 54 units at 1-B make 54 / 27 * 32 = 64.
const Bytes kEnsemble = Fib({
    Fig(0, {0x00, 0xE1, 0x23, 0x01, 0x05}),
    Fig(0, {0x09, 0x23, 0xE0, 0x01}),
    Fig(0, {0x01, 1 << 2, 0x00, 0x06, 2 << 2, 100, 0x88, 36, 3 << 2, 200, 0x90, 54}),
});

// 0x22 is extension 2 with the data-service bit 0x20, so its service id has 32 bits: 0xE2100002
// splits into ECC 0xE2, country 1 and reference 2. The last pair, 0xC0 0x1C, is mode 3 with
// component id 7.
const Bytes kServices = Fib({
    Fig(0, {0x02, 0xE0, 0x01, 0x01, 0x00, 0x06}),
    Fig(0, {0x05, 0x05, 0x09}),
    Fig(0, {0x0E, (1 << 2) | 1}),
    Fig(0, {0x22, 0xE2, 0x10, 0x00, 0x02, 0x02, 0x41, 0x14, 0xC0, 0x1C}),
});

const Bytes kEnsembleLabel = Fib({Fig(1, Label({0x00, 0xE1, 0x23}, {'N', 'u', 'r', 'v', 0xE9}))});
const Bytes kServiceLabel =
    Fib({Fig(1, Label({0x61, 0xE0, 0x01},
                      {0, 'R', 0, 'a', 0, 'd', 0, 'i', 0, 'o', 0x20, 0xAC, 0, 0x20, 0, 0x20}))});
const Bytes kDataLabel =
    Fib({Fig(1, Label({0xF5, 0xE2, 0x10, 0x00, 0x02}, {'D', 0xC3, 0xA4, 't', 'a'}))});
const Bytes kComponentLabel =
    Fib({Fig(1, Label({0x04, 0x00, 0xE0, 0x01}, {'C', 'o', 'm', 'p'}))});

void Feed(FicDecoder& d, const Bytes& fib, int index)
{
    d.DecodeFib(fib.data(), 0, index);
}

} // namespace

TEST(FicDecoder, BuildsTheEnsembleFromHandMadeFibs)
{
    FicDecoder d;
    Feed(d, kEnsemble, 0);
    Feed(d, kServices, 1);
    Feed(d, kEnsembleLabel, 2);
    Feed(d, kServiceLabel, 0);
    Feed(d, kDataLabel, 1);
    Feed(d, kComponentLabel, 2);
    KyDabEnsembleInfo info;
    d.GetEnsembleInfo(info);
    EXPECT_EQ(0xE, info.m_CountryId);
    EXPECT_EQ(0x123, info.m_EnsembleRef);
    EXPECT_EQ(-3, info.m_Lto);
    EXPECT_EQ(0, info.m_LtoFlag);
    EXPECT_EQ(0xE0, info.m_Ecc);
    EXPECT_EQ(1, info.m_InterTableId);
    EXPECT_EQ(std::wstring(L"Nurv\u00E9"), info.m_Label);

    ASSERT_EQ(3u, info.m_SubChannels.size());
    const KyDabSubChannel& uep = info.m_SubChannels[1];
    EXPECT_EQ(29, uep.m_Size);
    EXPECT_EQ(4, uep.m_ProtectionLevel);
    EXPECT_EQ(48, uep.m_BitRate);
    EXPECT_EQ(0, uep.m_Eep);
    EXPECT_EQ(6, uep.m_TableIndex);
    EXPECT_EQ(1, uep.m_FecScheme);
    const KyDabSubChannel& eepA = info.m_SubChannels[2];
    EXPECT_EQ(48, eepA.m_BitRate);
    EXPECT_EQ(3, eepA.m_ProtectionLevel);
    EXPECT_EQ(100, eepA.m_StartAddress);
    EXPECT_EQ(-1, eepA.m_FecScheme);
    const KyDabSubChannel& eepB = info.m_SubChannels[3];
    EXPECT_EQ(64, eepB.m_BitRate);
    EXPECT_EQ(1, eepB.m_EepOption);

    ASSERT_EQ(2u, info.m_Services.size());
    const KyDabService& radio = info.m_Services[0];
    EXPECT_EQ(0xE, radio.m_CountryId);
    EXPECT_EQ(1, radio.m_ServiceRef);
    EXPECT_EQ(-1, radio.m_Ecc);
    EXPECT_EQ(std::wstring(L"Radio\u20AC"), radio.m_Label);
    ASSERT_EQ(1u, radio.m_Components.size());
    EXPECT_EQ(0, radio.m_Components[0].m_TmId);
    EXPECT_EQ(1, radio.m_Components[0].m_SubChId);
    EXPECT_TRUE(radio.m_Components[0].m_Primary);
    EXPECT_EQ(-1, radio.m_Components[0].m_Language);
    EXPECT_EQ(L"Comp", radio.m_Components[0].m_Label);

    const KyDabService& data = info.m_Services[1];
    EXPECT_EQ(0xE2, data.m_Ecc);
    EXPECT_EQ(1, data.m_CountryId);
    EXPECT_EQ(2, data.m_ServiceRef);
    EXPECT_EQ(std::wstring(L"D\u00E4ta"), data.m_Label);
    ASSERT_EQ(2u, data.m_Components.size());
    EXPECT_EQ(1, data.m_Components[0].m_TmId);
    EXPECT_EQ(5, data.m_Components[0].m_SubChId);
    EXPECT_EQ(9, data.m_Components[0].m_Language);
    EXPECT_EQ(3, data.m_Components[1].m_TmId);
    EXPECT_EQ(7, data.m_Components[1].m_ScId);
}

TEST(FicDecoder, ItemsLapseWhenNotRepeated)
{
    FicDecoder d;
    Bytes empty(30, 0xFF);
    for (int i = 0; i < 7; i++)
        Feed(d, empty, 0);
    Feed(d, kEnsemble, 0);          // group 8
    Feed(d, kServices, 1);
    Feed(d, kEnsembleLabel, 2);
    int now = 8;
    auto ageTo = [&](int group) {
        for (; now < group; now++)
            Feed(d, empty, 0);
        KyDabEnsembleInfo info;
        d.GetEnsembleInfo(info);
        return info;
    };
    // The data came in group 8, so 48 is an age of 40 groups, still held, and 56 an age of 48,
    // lapsed. The time offset lasts longer: held at 408 groups, gone at 416.
    KyDabEnsembleInfo info = ageTo(48);
    EXPECT_EQ(0x123, info.m_EnsembleRef);
    EXPECT_EQ(2u, info.m_Services.size());
    info = ageTo(56);
    EXPECT_EQ(-1, info.m_EnsembleRef);
    EXPECT_TRUE(info.m_Services.empty());
    EXPECT_TRUE(info.m_SubChannels.empty());
    EXPECT_EQ(-3, info.m_Lto);
    info = ageTo(416);
    EXPECT_EQ(-3, info.m_Lto);
    info = ageTo(424);
    EXPECT_EQ(-1, info.m_Lto);
    EXPECT_EQ(-1, info.m_Ecc);
    d.Clear();
    d.GetEnsembleInfo(info);
    EXPECT_TRUE(info.m_Label.empty());
}

TEST(FicDecoder, MalformedFigsAreIgnored)
{
    FicDecoder d;
    Bytes fib = kEnsemble;
    fib[0] = 0xFF;
    Feed(d, fib, 0);
    Feed(d, Fib({Fig(0, {0x00, 0xE1, 0x23, 0x01, 0x05, 0x00})}), 1);
    Bytes overlong = kEnsemble;
    // Length 31 runs past the end of the 30-byte block.
    overlong[0] = 0x1F;
    Feed(d, overlong, 2);
    // The top bit of 0x89 marks the next configuration, which must not alter the current one.
    Feed(d, Fib({Fig(0, {0x89, 0x23, 0xE0, 0x01})}), 0);
    KyDabEnsembleInfo info;
    d.GetEnsembleInfo(info);
    EXPECT_EQ(-1, info.m_EnsembleRef);
    EXPECT_EQ(-1, info.m_Lto);

    // Fifteen announced components are capped at twelve.
    Bytes fig{0x02, 0xE0, 0x07, 0x0F};
    // Each component names its own sub-channel, so the twelve left over come from the cap and not
    // from merging duplicates.
    for (int i = 0; i < 15; i++)
    {
        fig.push_back(0x00);
        fig.push_back(static_cast<uint8_t>(i << 2));
    }
    FicDecoderPeer::Fig0(d, fig);
    d.GetEnsembleInfo(info);
    ASSERT_EQ(1u, info.m_Services.size());
    EXPECT_EQ(12u, info.m_Services[0].m_Components.size());

    // The fixed seed makes every run see the same noise. Sub-channel ids have 6 bits, hence the
    // bound of 64.
    std::mt19937 rng(7);
    Bytes noise(30);
    for (int n = 0; n < 20000; n++)
    {
        for (uint8_t& b : noise)
            b = static_cast<uint8_t>(rng());
        Feed(d, noise, n % 3);
    }
    d.GetEnsembleInfo(info);
    EXPECT_LE(info.m_SubChannels.size(), 64u);
}
