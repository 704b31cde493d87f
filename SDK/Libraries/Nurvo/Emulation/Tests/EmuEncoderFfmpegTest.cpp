// What the emulated encoder board's encoder makes of the structures: the
// audio services the capture units and the audio selector give the enabled
// encoders, the codec and its options per encoder, the samples a packet
// carries.
#include "Board/EmuEncoderFfmpeg.h"
#include "Board/EmuEncoderMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using F = EmuEncoderFfmpeg;

// Board writes these values into the AEN entry m_Index, so the brace order matters: {0, 17, 0, 3}
// is encoder 0 of type 17, no pass-through, stereo mode 3. An encoder that is not listed gets no
// field written, and the cases count it as disabled.
struct Encoder
{
    int m_Index;
    // The cases expect 1 to give MP2, 3 AAC, 7 E-AC-3, 14 S302M and 17 AC-3.
    uint32_t m_Type;            // "AEN" ENCODER_TYPE
    // 1 makes the codec S302M and overrides m_Type.
    uint32_t m_PassThrough;
    // With 0 or 1 the encoder takes both channels of its pair, with 2 only the left one, with 3
    // only the right one.
    uint32_t m_StereoMode;
};

// Board memory with the capture modes and the encoders enabled.
EmuEncoderMemory Board(uint32_t mode0, uint32_t mode1, const std::vector<Encoder>& encoders)
{
    EmuEncoderMemory m;
    // Reset comes first so that the fields below are written over its defaults; whatever a case
    // does not name keeps the default.
    m.Reset(EmuEncoderMemory::Options());
    m.SetField("ACP", 0, "CAP_MODE", mode0);
    m.SetField("ACP", 1, "CAP_MODE", mode1);
    for (const Encoder& e : encoders)
    {
        m.SetField("AEN", e.m_Index, "ENCODER_TYPE", e.m_Type);
        m.SetField("AEN", e.m_Index, "PASS_THROUGH", e.m_PassThrough);
        m.SetField("AEN", e.m_Index, "STEREO_MODE", e.m_StereoMode);
    }
    return m;
}

struct ServiceCase
{
    const char* m_What;
    uint32_t m_Mode0, m_Mode1;
    std::vector<Encoder> m_Encoders;
    // Input pair p carries channels 2p and 2p+1. Capture unit 0 fills slot pairs 0 to 3, unit 1
    // slot pairs 4 to 7. In the first case slot pairs 0 to 2 select pairs 4, 5 and 6, so the 5.1
    // service gets channels 8 to 13; slot pair 4 selects pair 2, so the first service of unit 1
    // gets channels 4 and 5.
    std::vector<int> m_Pairs;           // the audio selector's input pair per slot pair
    // {0, 5, -1} is encoder 0 with channel 5 alone, {1, -1} is encoder 1 with no channel at all.
    std::vector<int> m_Expected;        // per service: its encoder, then its channels, then -1
    // In the order of the services; an encoder left without audio still has its entry here.
    std::vector<F::Codec> m_Codecs;
};

TEST(EmuEncoderFfmpeg, CaptureUnitsAndTheSelectorGiveTheServices)
{
    const std::vector<int> identity = {0, 1, 2, 3, 4, 5, 6, 7};
    // The capture modes as the cases use them: 1 is one pair, 2 two pairs, 6 four pairs, 9 a 5.1
    // group, 10 a 5.1 group and then a pair; 0, 3 and 7 give nothing. Services go to the enabled
    // encoders in rising order, those of unit 0 first, so with encoders 0 and 2 enabled the second
    // pair lands on encoder 2.
    const ServiceCase cases[] = {
        {"5.1 and a pair in unit 0, two pairs in unit 1", 10, 2,
         {{0, 17, 0, 0}, {1, 3, 0, 0}, {2, 1, 0, 0}, {3, 14, 0, 0}},
         {4, 5, 6, 0, 2, 3, 0, 0},
         {0, 8, 9, 10, 11, 12, 13, -1, 1, 0, 1, -1, 2, 4, 5, -1, 3, 6, 7, -1},
         {F::AC3, F::AAC, F::MP2, F::S302M}},
        {"two 5.1 and two pairs", 10, 10,
         {{0, 17, 0, 0}, {1, 17, 0, 0}, {2, 17, 0, 0}, {3, 17, 0, 0}},
         {4, 5, 6, 7, 0, 1, 2, 3},
         {0, 8, 9, 10, 11, 12, 13, -1, 1, 14, 15, -1, 2, 0, 1, 2, 3, 4, 5, -1, 3, 6, 7, -1},
         {F::AC3, F::AC3, F::AC3, F::AC3}},
        // What the assignment makes of two 5.1 services alone: the second
        // starts at slot 8, where capture unit 1 takes it.
        {"two 5.1 services in units of their own", 9, 9, {{0, 17, 0, 0}, {1, 17, 0, 0}},
         {4, 5, 6, 0, 0, 1, 2, 0},
         {0, 8, 9, 10, 11, 12, 13, -1, 1, 0, 1, 2, 3, 4, 5, -1},
         {F::AC3, F::AC3}},
        {"four pairs in each unit", 6, 6,
         {{0, 1, 0, 0}, {1, 1, 0, 0}, {2, 1, 0, 0}, {3, 1, 0, 0}, {4, 1, 0, 0}, {5, 1, 0, 0}, {6, 1, 0, 0},
          {7, 1, 0, 0}},
         identity,
         {0, 0, 1, -1, 1, 2, 3, -1, 2, 4, 5, -1, 3, 6, 7, -1, 4, 8, 9, -1, 5, 10, 11, -1, 6, 12, 13, -1, 7, 14, 15, -1},
         std::vector<F::Codec>(8, F::MP2)},
        {"mono: the right channel of its pair", 1, 0, {{0, 17, 0, 3}}, {2, 0, 0, 0, 0, 0, 0, 0}, {0, 5, -1},
         {F::AC3}},
        {"mono: the left channel of its pair", 1, 0, {{0, 3, 0, 2}}, {2, 0, 0, 0, 0, 0, 0, 0}, {0, 4, -1},
         {F::AAC}},
        {"dual mono keeps the pair", 1, 0, {{0, 17, 0, 1}}, identity, {0, 0, 1, -1}, {F::AC3}},
        {"pass-through: the pair's bits whatever the type", 2, 0, {{0, 17, 1, 0}, {1, 15, 1, 0}}, {3, 6, 0, 0, 0, 0, 0, 0},
         {0, 6, 7, -1, 1, 12, 13, -1}, {F::S302M, F::S302M}},
        {"E-AC-3 coded", 1, 0, {{0, 7, 0, 0}}, identity, {0, 0, 1, -1}, {F::EAC3}},
        {"disabled encoders take nothing", 2, 0, {{0, 17, 0, 0}, {2, 17, 0, 0}}, identity,
         {0, 0, 1, -1, 2, 2, 3, -1}, {F::AC3, F::AC3}},
        {"more encoders than services: silence", 1, 0, {{0, 17, 0, 0}, {1, 17, 0, 0}}, identity,
         {0, 0, 1, -1, 1, -1}, {F::AC3, F::AC3}},
        {"modes that capture nothing", 3, 7, {{0, 17, 0, 0}}, identity, {0, -1}, {F::AC3}},
    };
    for (const ServiceCase& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        const EmuEncoderMemory m = Board(c.m_Mode0, c.m_Mode1, c.m_Encoders);
        const std::vector<F::Service> services = F::Services(m, c.m_Pairs);
        std::vector<int> got;
        std::vector<F::Codec> codecs;
        // Flattens the services into the form of m_Expected. The -1 after each is needed because
        // the channel lists differ in length, and it makes a missing, extra or reordered service
        // show up in one comparison.
        for (const F::Service& s : services)
        {
            got.push_back(s.m_Encoder);
            got.insert(got.end(), s.m_Channels.begin(), s.m_Channels.end());
            got.push_back(-1);
            codecs.push_back(s.m_Codec);
        }
        EXPECT_EQ(c.m_Expected, got);
        EXPECT_EQ(c.m_Codecs, codecs);
    }
}

// Whether the argument vector holds the option followed by the value.
bool Has(const std::vector<std::string>& args, const std::string& option, const std::string& value)
{
    // Writing the bound as i + 1 < size() keeps args[i + 1] inside the vector and also holds for
    // an empty one, where size() - 1 would wrap. An option given several times, such as -i,
    // matches if one of its values does.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == option && args[i + 1] == value)
            return true;
    return false;
}

// Used for options that must be absent: the form with a value would also be false for an option
// present with another value.
bool Has(const std::vector<std::string>& args, const std::string& option)
{
    return std::find(args.begin(), args.end(), option) != args.end();
}

TEST(EmuEncoderFfmpeg, TheEncodersOptionsFollowTheStructures)
{
    // AC-3 5.1 with its metadata, AAC, PCM at 20 and 24 bits.
    EmuEncoderMemory m = Board(10, 2, {{0, 17, 0, 0}, {1, 3, 0, 0}, {2, 14, 0, 0}, {3, 14, 0, 0}});
    // A code, not a rate: 14 is expected as 448000 on the AC-3 encoder, and 7 on the AAC encoder
    // below as 128000.
    m.SetField("AEN", 0, "BITRATE", 14);
    // The field holds the level without its sign: 20 becomes -20.
    m.SetField("DMD", 0, "DIALNORM_INIT", 20);
    m.SetField("DMD", 0, "BS_MODE", 7);
    m.SetField("DMD", 0, "COPYRIGHT_BIT", 1);
    m.SetField("DMD", 0, "ORIGINAL_BS", 0);
    m.SetField("DMD", 0, "AUD_PROD_INFO_FLAG", 1);
    // The option counts from 80 dB: 80 + 25 = 105.
    m.SetField("DMD", 0, "MIXING_LEVEL", 25);
    m.SetField("DMD", 0, "ROOM_TYPE", 2);
    m.SetField("DMD", 0, "C_MIX_LEVEL", 1);
    m.SetField("DMD", 0, "SUR_MIX_LEVEL", 2);
    // Switches on the extended downmix fields that follow; the second call below clears it and
    // expects -dmix_mode to be gone.
    m.SetField("DMD", 0, "X_BS_I1_EX", 1);
    m.SetField("DMD", 0, "D_MIX_MODE", 2);
    m.SetField("DMD", 0, "LT_RT_C_MIX_LEVEL", 5);
    m.SetField("DMD", 0, "LT_RT_SUR_MIX_LEVEL", 8);
    m.SetField("DMD", 0, "LO_RO_C_MIX_LEVEL", 7);
    m.SetField("DMD", 0, "LO_RO_SUR_MIX_LEVEL", 3);
    m.SetField("AEN", 1, "BITRATE", 7);
    m.SetField("AAC", 1, "PROFILE", 1);          // HE: coded as LC
    // 0 stands for 16 bits, 1 for 20 and 2 for 24. The AE3 entry has the number of its encoder.
    m.SetField("AE3", 2, "BITS_PER_SAMP", 1);
    m.SetField("AE3", 3, "BITS_PER_SAMP", 2);
    const std::vector<int> pairs = {4, 5, 6, 0, 2, 3, 0, 0};
    std::vector<F::Service> services;
    // Fills services as well as returning the arguments. The second parameter is the source port:
    // 1 gives a tone per channel, 2 gives silence.
    std::vector<std::string> a = F::Arguments(m, 1, pairs, services);
    ASSERT_EQ(4u, services.size());
    // Channel n sounds at 250 * (n + 1) Hz, so the frequencies reveal which channels were routed:
    // the 5.1 service has channels 8 to 13, hence 2250 to 3500 Hz.
    EXPECT_TRUE(Has(a, "-i",
                    "aevalsrc=0.5*sin(2*PI*2250*t)|0.5*sin(2*PI*2500*t)|0.5*sin(2*PI*2750*t)|0.5*sin(2*PI*3000*t)|"
                    "0.5*sin(2*PI*3250*t)|0.5*sin(2*PI*3500*t):s=48000:c=5.1"));
    // The number that ends each option is that of the audio stream; on this board service N is
    // also encoder N.
    const std::pair<const char*, const char*> options[] = {
        {"-c:a:0", "ac3"},
        {"-b:a:0", "448000"},
        {"-dialnorm:a:0", "-20"},
        {"-audio_service_type:a:0", "8"},  // mode 7 of more channels: karaoke
        {"-copyright:a:0", "1"},
        {"-original:a:0", "0"},
        {"-mixing_level:a:0", "105"},
        {"-room_type:a:0", "2"},
        {"-center_mixlev:a:0", "0.595"},
        {"-surround_mixlev:a:0", "0"},
        {"-dmix_mode:a:0", "2"},
        {"-ltrt_cmixlev:a:0", "0.595"},
        {"-loro_cmixlev:a:0", "0"},
        {"-loro_surmixlev:a:0", "0.841"},
        {"-c:a:1", "aac"},
        {"-profile:a:1", "aac_low"},
        {"-b:a:1", "128000"},
        {"-c:a:2", "s302m"},
        {"-sample_fmt:a:2", "s32"},
        {"-bits_per_raw_sample:a:2", "20"},
        {"-bits_per_raw_sample:a:3", "24"},
    };
    for (const auto& o : options)
        EXPECT_TRUE(Has(a, o.first, o.second)) << o.first;
    EXPECT_FALSE(Has(a, "-ltrt_surmixlev:a:0"));  // 8: not indicated
    // ffmpeg refuses encoders it marks as experimental, s302m among them, unless this is given.
    EXPECT_TRUE(Has(a, "-strict", "-2"));

    // No production information, bit-stream modes the encoder takes for one
    // channel only, 16-bit PCM, source port 2.
    m.SetField("DMD", 0, "AUD_PROD_INFO_FLAG", 0);
    // From here on only the changed fields differ; everything set above still applies to the later
    // calls.
    m.SetField("DMD", 0, "BS_MODE", 5);
    m.SetField("DMD", 0, "C_MIX_LEVEL", 3);
    m.SetField("DMD", 0, "X_BS_I1_EX", 0);
    m.SetField("AE3", 2, "BITS_PER_SAMP", 0);
    a = F::Arguments(m, 2, pairs, services);
    EXPECT_FALSE(Has(a, "-mixing_level:a:0"));
    EXPECT_FALSE(Has(a, "-room_type:a:0"));
    EXPECT_FALSE(Has(a, "-center_mixlev:a:0"));
    EXPECT_FALSE(Has(a, "-dmix_mode:a:0"));
    EXPECT_TRUE(Has(a, "-audio_service_type:a:0", "0"));
    EXPECT_TRUE(Has(a, "-sample_fmt:a:2", "s16"));
    // 20 and 24 bits share the s32 sample format and need the raw width to tell them apart; s16
    // does not.
    EXPECT_FALSE(Has(a, "-bits_per_raw_sample:a:2"));
    EXPECT_TRUE(Has(a, "-i", "anullsrc=r=48000:cl=5.1"));
    EXPECT_TRUE(Has(a, "-i", "anullsrc=r=48000:cl=stereo"));
    // Four services take the indexes 0 to 3, so an index 4 would mean a stream too many.
    EXPECT_FALSE(Has(a, "-c:a:4"));

    // MPEG-2 video: intra DC precision 0 to 3 is passed, 4 left to the
    // encoder.
    m.SetField("VEN", 0, "ENC_TYPE", 1);
    m.SetField("MP2", 0, "INTRA_DC_PRECISION", 2);
    a = F::Arguments(m, 1, pairs, services);
    EXPECT_TRUE(Has(a, "-c:v", "mpeg2video"));
    EXPECT_TRUE(Has(a, "-dc", "2"));
    m.SetField("MP2", 0, "INTRA_DC_PRECISION", 4);
    a = F::Arguments(m, 1, pairs, services);
    EXPECT_FALSE(Has(a, "-dc"));

    // A mono service takes bit-stream mode 7 as voice-over.
    EmuEncoderMemory mono = Board(1, 0, {{0, 17, 0, 2}});
    // The same mode 7 gave 8 for the 5.1 service above, so the result depends on the channel
    // count.
    mono.SetField("DMD", 0, "BS_MODE", 7);
    a = F::Arguments(mono, 1, {1, 0, 0, 0, 0, 0, 0, 0}, services);
    // Slot pair 0 selects input pair 1, channels 2 and 3; stereo mode 2 keeps the left one,
    // channel 2, at 250 * 3 = 750 Hz.
    EXPECT_TRUE(Has(a, "-i", "aevalsrc=0.5*sin(2*PI*750*t):s=48000:c=mono"));
    EXPECT_TRUE(Has(a, "-audio_service_type:a:0", "7"));
}

TEST(EmuEncoderFfmpeg, StreamTypesAndSamplesOfAPacket)
{
    // Receives the stream's descriptors for the PMT. Only S302M needs one here: a registration
    // descriptor, tag 5, length 4, with the identifier BSSD.
    std::vector<uint8_t> d;
    EXPECT_EQ(0x81, F::StreamType(F::AC3, d));
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(0x87, F::StreamType(F::EAC3, d));
    EXPECT_EQ(0x0F, F::StreamType(F::AAC, d));
    EXPECT_EQ(0x03, F::StreamType(F::MP2, d));
    EXPECT_EQ(0x06, F::StreamType(F::S302M, d));
    EXPECT_EQ((std::vector<uint8_t>{0x05, 0x04, 'B', 'S', 'S', 'D'}), d);
    EmuEncoderMemory pass = Board(1, 0, {{0, 17, 1, 0}});
    EXPECT_EQ(F::S302M, F::CodecOf(pass, 0));

    // These codecs have a fixed frame length, so the count needs no data and a null pointer is
    // fine; S302M below has to be worked out from the packet.
    EXPECT_EQ(1536u, F::PesSamples(F::AC3, nullptr, 0));
    EXPECT_EQ(1024u, F::PesSamples(F::AAC, nullptr, 0));
    EXPECT_EQ(1152u, F::PesSamples(F::MP2, nullptr, 0));
    // SMPTE 302M: 2 channels of 24 bits (7 bytes a sample), 4 of 20 bits
    // (6 bytes a pair), a header with a reserved width, a cut packet.
    auto pes = [](uint16_t bytes, uint8_t channels, uint8_t width) {
        // Nine bytes of PES header, whose last says that 5 more follow, put the audio header at
        // byte 14: 16 bits of audio size, then the channel code in the top two bits of the third
        // byte and the width code in bits 4 and 5 of the fourth.
        std::vector<uint8_t> p = {0, 0, 1, 0xBD, 0, 0, 0x80, 0x80, 5, 0, 0, 0, 0, 0};
        p.insert(p.end(), {static_cast<uint8_t>(bytes >> 8), static_cast<uint8_t>(bytes),
                           static_cast<uint8_t>(channels << 6), static_cast<uint8_t>(width << 4)});
        p.resize(p.size() + bytes);
        return p;
    };
    // Each sample carries 4 extra bits: 2 * (24 + 4) = 56 bits are 7 bytes, so 700 bytes hold 100
    // samples.
    std::vector<uint8_t> p = pes(7 * 100, 0, 2);
    EXPECT_EQ(100u, F::PesSamples(F::S302M, p.data(), p.size()));
    // 4 * (20 + 4) = 96 bits are 12 bytes, so 600 bytes hold 50 samples of all four channels.
    p = pes(12 * 50, 1, 1);
    EXPECT_EQ(50u, F::PesSamples(F::S302M, p.data(), p.size()));
    p = pes(600, 0, 3);
    EXPECT_EQ(0u, F::PesSamples(F::S302M, p.data(), p.size()));
    EXPECT_EQ(0u, F::PesSamples(F::S302M, p.data(), 16));
}

} // namespace
