// Host modulation through the public output channel: an FFmpeg transport
// stream written to the emulated USB modulator (type 315) and to the
// block-based I/Q modulator (type 2116) lands in the device's capture file as
// whole frames of the port's packing; unpacked and demodulated by the kit's
// loop-back core it is the stream written. Also the FIFO load the channel
// reports while the device drains, and the channel simulator's noise.
#include "Modulation/ModOutpChannel.h"

#include "Core/EmuControl.h"
#include "ModOutpChannelFixture.h"
#include "SoftModem/PckIqFormat.h"
#include "TestFiles.h"
#include "Util/Int128.h"
#include "Xp/XpUtil.h"
#include "PeerCheck.h"
#include "PeerProgram.h"

#include <dvbmd.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "DefaultCards.h"

namespace {

constexpr int KitFrame = 1504;     // payload bytes of one loop-back frame

// Under AddressSanitizer (several times slower) the streams are an eighth as
// long; what they check is the same.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t StreamScale = 8;
#else
constexpr size_t StreamScale = 1;
#endif
#elif defined(__SANITIZE_ADDRESS__)
constexpr size_t StreamScale = 8;
#else
constexpr size_t StreamScale = 1;
#endif

// DVB-T 8 MHz, 8K, 64-QAM, code rate 2/3, guard 1/32.
KyDvbTPars Dvbt()
{
    KyDvbTPars pars;
    pars.m_Bandwidth = 4;
    pars.m_Constellation = 0x30;
    pars.m_CodeRateHp = 1;
    pars.m_GuardInterval = 0x100;
    pars.m_TransMode = 0x20000;
    return pars;
}

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    const size_t at = text.find(what);
    EXPECT_NE(std::string::npos, at) << what;
    if (at != std::string::npos)
        text.replace(at, what.size(), with);
    return text;
}

// A file's bytes; a test failure when it cannot be read.
std::vector<uint8_t> ReadExistingFile(const std::string& path)
{
    EXPECT_EQ(0, ::access(path.c_str(), R_OK)) << path;
    return ReadBytes(path);
}

// A transport stream of the given number of packets made by FFmpeg; empty
// when FFmpeg is not there.
std::vector<uint8_t> FfmpegTs(size_t packets)
{
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        return {};
    const std::string path = ::testing::TempDir() + "nurvo-swm-" + std::to_string(::getpid()) + ".ts";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 8 "
                            "-c:v mpeg2video -b:v 16M -maxrate 16M -minrate 16M -bufsize 4M -muxrate 20M "
                            "-f mpegts " + path + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return {};
    std::vector<uint8_t> ts = ReadExistingFile(path);
    std::remove(path.c_str());
    if (ts.size() < packets * 188)
        return {};
    ts.resize(packets * 188);
    return ts;
}

// The sign-extended field of bits at the top of a component's 16 bits.
short Widen(uint32_t field, int bits)
{
    const uint32_t sign = 1u << (bits - 1);
    const int32_t value = static_cast<int32_t>((field ^ sign) - sign);
    return static_cast<short>(value * (1 << (16 - bits)));
}

// The kit's 16-bit I/Q pairs back from whole frames of a packing code; false
// (with a message) when the bytes are not whole, well-formed frames.
::testing::AssertionResult Unpack(const std::vector<uint8_t>& bytes, int code, std::vector<short>& iq)
{
    const PckIqFormat* f = PckIqFormat::Get(code);
    if (f == nullptr)
        return ::testing::AssertionFailure() << "no code " << code;
    iq.clear();
    if (f->m_Header == PckHeader::None)
    {
        if (bytes.size() % 4 != 0)
            return ::testing::AssertionFailure() << "part pair";
        iq.resize(bytes.size() / 2);
        std::memcpy(iq.data(), bytes.data(), bytes.size());
        return ::testing::AssertionSuccess();
    }
    if (f->m_Header != PckHeader::Full16)
        return ::testing::AssertionFailure() << "code " << code << " not read here";
    if (bytes.size() % static_cast<size_t>(f->m_FrameBytes) != 0)
        return ::testing::AssertionFailure() << bytes.size() << " bytes are no whole frames of " << f->m_FrameBytes;
    iq.resize(bytes.size() / f->m_FrameBytes * f->m_PairsPerFrame * 2);
    short* out = iq.data();
    const uint32_t mask = (1u << f->m_Bits) - 1;
    for (size_t at = 0; at < bytes.size(); at += f->m_FrameBytes)
    {
        uint32_t words[4];
        std::memcpy(words, &bytes[at], sizeof words);
        const uint32_t expected = static_cast<uint32_t>(f->m_PairsPerFrame) << 16 | static_cast<uint32_t>(f->m_Bits);
        if (words[0] != PCK_IQ_MARKER || words[1] != expected || words[2] != 0 || words[3] != 0)
            return ::testing::AssertionFailure() << "frame header at " << at << ": " << std::hex << words[0] << ' '
                                                 << words[1] << ' ' << words[2] << ' ' << words[3];
        // Components most-significant bit first in little-endian words;
        // pairs go back I first.
        const uint8_t* word = &bytes[at + 16];
        uint64_t acc = 0;
        int held = 0;
        short pair[2];
        for (int c = 0; c < 2 * f->m_PairsPerFrame; ++c)
        {
            if (held < f->m_Bits)
            {
                uint32_t w;
                std::memcpy(&w, word, 4);
                word += 4;
                acc = acc << 32 | w;
                held += 32;
            }
            held -= f->m_Bits;
            pair[c & 1] = Widen(static_cast<uint32_t>(acc >> held) & mask, f->m_Bits);
            acc &= (uint64_t(1) << held) - 1;
            if (c & 1)
            {
                *out++ = f->m_IFirst ? pair[0] : pair[1];
                *out++ = f->m_IFirst ? pair[1] : pair[0];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The kit's parameter block of a channel's modulation, kept beyond it.
struct KitPars
{
    alignas(8) unsigned char area[RV_PARAMS_MAX_SIZE] = {};
    RvModulatorPars pars{};

    KitPars() = default;
    explicit KitPars(const RvModulatorPars* from) { Take(from); }
    KitPars(const KitPars& other) { *this = other; }
    KitPars& operator=(const KitPars& other)
    {
        std::memcpy(area, other.area, sizeof area);
        pars = other.pars;
        pars.params = area;
        return *this;
    }
    void Take(const RvModulatorPars* from)
    {
        EXPECT_NE(nullptr, from);
        if (from == nullptr)
            return;
        pars = *from;
        std::memcpy(area, from->params, static_cast<size_t>(from->modulator->params_size));
        pars.params = area;
    }
};

// What the loop-back core made of a capture: the payloads in order, each
// with its frame's sequence number, and the counts.
struct Demodulated
{
    std::vector<uint8_t> bytes;
    std::vector<unsigned> sequences;
    RvLoopStats stats{};
};

void OnPayload(void* ctx, int, unsigned sequence, const unsigned char* data, int length)
{
    auto* d = static_cast<Demodulated*>(ctx);
    d->bytes.insert(d->bytes.end(), data, data + length);
    d->sequences.push_back(sequence);
}

Demodulated Demodulate(const RvModulatorPars* pars, const std::vector<short>& iq)
{
    Demodulated d;
    RvLoopDemod* demod = dvbmd_loop_demod_init(pars->modulator, pars, &OnPayload, &d);
    EXPECT_NE(nullptr, demod);
    if (demod == nullptr)
        return d;
    dvbmd_loop_demod_write(demod, iq.data(), static_cast<int>(iq.size() / 2));
    dvbmd_loop_demod_stats(demod, &d.stats);
    dvbmd_loop_demod_end(demod);
    return d;
}

// One load reading between two looks at what the device has sent.
struct LoadSample
{
    long long written;      // input bytes written before the reading
    long long sentBefore;   // device bytes in the capture before it
    long long sentAfter;    // and after it
    int load;
    bool underRun;          // an under-run was flagged since the last reading
    double seconds;         // when, on the steady clock
};

// One DVB-T transmission through a channel and what the device captured.
struct Transmission
{
    int code = -1;
    RvFrac ratio{0, 1};
    double deviceByteRate = 0;
    KitPars kit;
    std::vector<uint8_t> input;     // the stream, then null packets
    std::vector<LoadSample> samples;
    std::vector<uint8_t> capture;
};

// The pairs that reach a device once input bytes (whole kit frames) have
// been modulated and everything whole has been copied: the kit's samples
// (frames x 1,504 x ratio) in blocks of 4,096 pairs, of which the copy
// thread passes whole chunks.
long long PairsAtDevice(long long inputBytes, const RvFrac& ratio, const PckIqFormat& format)
{
    const long long samples = static_cast<long long>(static_cast<Int128>(inputBytes) * ratio.num / ratio.den);
    const long long kitPairs = samples / 4096 * 4096;
    const long long chunkPairs = static_cast<long long>(format.ChunkSize()) / format.m_FrameBytes * format.m_PairsPerFrame;
    return kitPairs / chunkPairs * chunkPairs;
}

void CheckCapture(const Transmission& t, size_t streamBytes);
void CheckLoads(const Transmission& t);

class ModOutpChannelSwmTest : public ModOutpChannelFixture
{
protected:
    // Transmits the stream with DVB-T on port 1 of a device of the type
    // (with the channel model when given): the stream, then null packets up
    // to whole kit frames and a few more, so that the stream's own frames all
    // pass the kit; sending once 2 MB (or a quarter) are buffered, reading
    // the FIFO load every few writes; then until everything whole has been
    // sent.
    void Transmit(int type, const std::string& capture, const std::vector<uint8_t>& ts, KyCmPars* cm,
                  Transmission& t)
    {
        KyOutpChannel& channel = Attached(type);
        ModOutpChannel* impl = Impl(channel);
        ASSERT_NE(nullptr, impl);
        if (cm != nullptr)
        {
            ASSERT_EQ(NURVO_OK, channel.SetChannelModelling(true, *cm));
        }
        KyDvbTPars dvbt = Dvbt();
        ASSERT_EQ(NURVO_OK, channel.SetModControl(dvbt));
        ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
        ASSERT_EQ(NURVO_OK, channel.SetRfControl(474e6));
        t.code = impl->Model().DetermineIqPacking();
        const PckIqFormat* format = PckIqFormat::Get(t.code);
        ASSERT_NE(nullptr, format);
        const RvModulatorPars* pars = impl->Model().pRvPars();
        ASSERT_NE(nullptr, pars);
        ASSERT_EQ(0, dvbmd_get_output_ratio(pars->modulator, 0, pars, &t.ratio));
        t.kit.Take(pars);
        t.deviceByteRate = static_cast<double>(impl->Model().ComputeSampleRateHw()) * format->m_FrameBytes /
                           format->m_PairsPerFrame;

        t.input = ts;
        const uint8_t null[188] = {0x47, 0x1F, 0xFF, 0x10};
        while (t.input.size() % KitFrame != 0 || t.input.size() < ts.size() + 8 * KitFrame)
            t.input.insert(t.input.end(), null, null + 188);
        const size_t piece = 188 * 348;
        const size_t sendAt = std::min<size_t>(2u << 20, t.input.size() / 4);
        size_t at = 0;
        for (int n = 0; at < t.input.size(); ++n)
        {
            if (at >= sendAt && n % 4 == 0)
            {
                ASSERT_NO_FATAL_FAILURE(TrySend(channel));
                LoadSample s;
                s.written = static_cast<long long>(at);
                s.sentBefore = FileSize(capture);
                ASSERT_EQ(NURVO_OK, channel.GetFifoLoad(s.load));
                s.sentAfter = FileSize(capture);
                s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
                // Under-runs the engine saw, and those of the device itself.
                int status = 0, latched = 0, deviceFlags = 0, deviceLatched = 0;
                ASSERT_EQ(NURVO_OK, channel.GetFlags(status, latched));
                ASSERT_EQ(NURVO_OK, impl->ModControl()->GetTxFlags(deviceFlags, deviceLatched));
                s.underRun = (latched & 0x300) != 0 || (deviceLatched & 2) != 0;
                ASSERT_EQ(NURVO_OK, channel.ClearFlags(0x302));
                t.samples.push_back(s);
            }
            const size_t count = std::min(piece, t.input.size() - at);
            ASSERT_EQ(NURVO_OK, channel.Write(reinterpret_cast<char*>(&t.input[at]), static_cast<int>(count))) << at;
            at += count;
        }
        int state = 0;
        for (int i = 0; i < 100 && state != 3; ++i)
        {
            ASSERT_NO_FATAL_FAILURE(TrySend(channel));
            ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
        }
        ASSERT_EQ(3, state);
        ASSERT_TRUE(Drained(impl, format->ChunkSize()));
        // The writer has stopped: the engine flags the pre-modulation buffer
        // and the output FIFO as run dry; back in hold the flags are no
        // longer current but stay latched until cleared.
        int status = 0, latched = 0;
        for (int i = 0; i < 500 && (latched & 0x102) != 0x102; ++i)
        {
            XpUtil::Sleep(2);
            ASSERT_EQ(NURVO_OK, channel.GetFlags(status, latched));
        }
        EXPECT_EQ(0x102, latched & 0x102);
        ASSERT_EQ(NURVO_OK, channel.SetTxControl(2));
        ASSERT_EQ(NURVO_OK, channel.GetFlags(status, latched));
        EXPECT_EQ(0, status);
        EXPECT_EQ(0x102, latched & 0x102);
        ASSERT_EQ(NURVO_OK, channel.ClearFlags(0x302));
        ASSERT_EQ(NURVO_OK, channel.GetFlags(status, latched));
        EXPECT_EQ(0, latched);
        ASSERT_EQ(NURVO_OK, channel.SetTxControl(1));
        ASSERT_EQ(NURVO_OK, channel.Detach(0));
        t.capture = ReadExistingFile(capture);
    }

    // Starts sending unless the channel sends already. The engine may not yet
    // have filled the device's FIFO to its threshold within the time the
    // channel waits for it (a loaded host, a channel model): that refusal
    // leaves the channel holding, to be tried again.
    static void TrySend(KyOutpChannel& channel)
    {
        int state = 0;
        ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
        if (state == 3)
            return;
        const NURVO_RESULT result = channel.SetTxControl(3);
        if (result == NURVO_E_INSUF_LOAD)
        {
            ASSERT_EQ(NURVO_OK, channel.GetTxControl(state));
            ASSERT_EQ(2, state);
            return;
        }
        ASSERT_EQ(NURVO_OK, result);
    }

    // An FFmpeg stream of that many packets through port 1 of a device of the
    // type, packed with the code, and checked in the capture.
    void CaptureOutcome(int type, const std::string& capture, size_t packets, int code)
    {
        const std::vector<uint8_t> ts = FfmpegTs(packets / StreamScale);
        if (ts.empty())
            NURVO_PEER_MISSING() << "FFmpeg is not installed";
        Transmission t;
        ASSERT_NO_FATAL_FAILURE(Transmit(type, PathOf(capture), ts, nullptr, t));
        EXPECT_EQ(code, t.code);
        CheckCapture(t, ts.size());
        CheckLoads(t);
    }

    // Waits until everything the engine can pass on has gone to the device
    // and the device has sent it: nothing in the pre-modulation buffer, less
    // than one chunk in the output FIFO, the device empty.
    static bool Drained(ModOutpChannel* impl, int chunk)
    {
        for (int i = 0; i < 6000; ++i)
        {
            bool swm = false;
            int preMod = -1, out = -1, device = -1, limit = -1;
            if (impl->GetModBufLoadsRaw(swm, preMod, out, device, limit) != NURVO_OK)
                return false;
            if (preMod == 0 && out < chunk && device == 0)
                return true;
            XpUtil::Sleep(10);
        }
        return false;
    }

};

// The capture holds whole frames of the code, the pair count the ratio
// gives, and demodulated the input: all of the stream and of the padding
// what the device has.
void CheckCapture(const Transmission& t, size_t streamBytes)
{
    const PckIqFormat* format = PckIqFormat::Get(t.code);
    ASSERT_NE(nullptr, format);
    std::vector<short> iq;
    ASSERT_TRUE(Unpack(t.capture, t.code, iq));
    EXPECT_EQ(PairsAtDevice(static_cast<long long>(t.input.size()), t.ratio, *format),
              static_cast<long long>(iq.size() / 2));
    const Demodulated d = Demodulate(&t.kit.pars, iq);
    EXPECT_EQ(0, d.stats.frames_bad);
    EXPECT_GT(d.stats.mer_db, 40.0);
    ASSERT_GE(d.bytes.size(), streamBytes);
    ASSERT_LE(d.bytes.size(), t.input.size());
    EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), t.input.begin()));
}

// While the device drains at the modulation's rate the load is what was
// written less what the device has sent, in input bytes, within one
// transfer. The load counts the device as sending at its rate from the last
// reference point on, so the readings tell only when the whole transmission
// ran undisturbed: no under-run (the engine's or the device's own flag) and
// the emulated device's thread keeping to its clock between readings (on a
// busy host it is held up and makes that up later; the capture follows the
// thread, not the clock). Otherwise the readings are not checked. The first
// two readings, taken as sending starts, are left out.
void CheckLoads(const Transmission& t)
{
    const PckIqFormat* format = PckIqFormat::Get(t.code);
    ASSERT_NE(nullptr, format);
    const double inputPerDeviceByte =
        double(format->m_PairsPerFrame) / format->m_FrameBytes * double(t.ratio.den) / double(t.ratio.num);
    const double transfer = format->TransferSize() * inputPerDeviceByte;
    for (size_t i = 2; i < t.samples.size(); ++i)
    {
        const LoadSample& now = t.samples[i];
        const LoadSample& before = t.samples[i - 1];
        const double due = (now.seconds - before.seconds) * t.deviceByteRate;
        const double sent = static_cast<double>(now.sentAfter - before.sentAfter);
        if (now.underRun || std::fabs(sent - due) > format->TransferSize() / 4)
        {
            std::printf("load readings not checked: the transmission was disturbed at %lld bytes\n", now.written);
            return;
        }
    }
    for (size_t i = 2; i < t.samples.size(); ++i)
    {
        const LoadSample& s = t.samples[i];
        EXPECT_GE(s.load, s.written - s.sentAfter * inputPerDeviceByte - transfer) << s.written;
        EXPECT_LE(s.load, s.written - s.sentBefore * inputPerDeviceByte + transfer) << s.written;
    }
}

//-----------------------------------------------------------------------------

TEST_F(ModOutpChannelSwmTest, UsbModulatorCaptureDemodulatesToTheStreamWritten)
{
    // The device takes its frames at the modulation's byte rate: 64/7 MHz
    // of 16-bit frames, 2,040 pairs in 8,176 bytes.
    const double byteRate = 64e6 / 7 * 8176 / 2040;
    WriteCards(Replace(EmuControl::DefaultDescription(), "stream-rate = 40000000\n",
                       "stream-rate = " + std::to_string(std::llround(byteRate)) + "\ncapture = yul315.iq\n"));
    // 16 MB of FFmpeg stream.
    CaptureOutcome(HeronType, "yul315.iq", 89240, 1);
}

TEST_F(ModOutpChannelSwmTest, BlockBasedModulatorCaptureDemodulatesToTheStreamWritten)
{
    // Unpacked pairs at the up-sampler's sample rate.
    CaptureOutcome(KestrelType, "kypcie2116-port1.iq", 22310, 0);
}

TEST_F(ModOutpChannelSwmTest, ChannelSimulatorNoiseThroughTheChannel)
{
    // Packets of evenly spread bytes: the noise is set against the mean
    // power of the whole constellation, which such data has (a stream of
    // mostly stuffing would measure a higher MER).
    std::vector<uint8_t> ts(16000 / StreamScale * 188);
    unsigned x = 11;
    for (size_t i = 0; i < ts.size(); ++i)
    {
        x = x * 1103515245u + 12345u;
        ts[i] = i % 188 == 0 ? 0x47 : static_cast<uint8_t>(x >> 16);
    }
    struct Case
    {
        double snr;
        bool intact;
    } cases[] = {{30.0, true}, {10.0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.snr);
        KyCmPars cm;
        cm.m_NoiseEnable = true;
        cm.m_Snr = c.snr;
        Transmission t;
        ASSERT_NO_FATAL_FAILURE(Transmit(KestrelType, PathOf("kypcie2116-port1.iq"), ts, &cm, t));
        std::vector<short> iq;
        ASSERT_TRUE(Unpack(t.capture, t.code, iq));
        const Demodulated d = Demodulate(&t.kit.pars, iq);
        const long long frames = static_cast<long long>(ts.size() / KitFrame);
        if (c.intact)
        {
            EXPECT_EQ(0, d.stats.frames_bad);
            EXPECT_NEAR(c.snr, d.stats.mer_db, 0.5);
            ASSERT_GE(d.bytes.size(), ts.size());
            EXPECT_TRUE(std::equal(ts.begin(), ts.end(), d.bytes.begin()));
        }
        else
        {
            EXPECT_GT(d.stats.frames_bad, 0);
            EXPECT_GE(d.stats.frames_ok + d.stats.frames_bad, frames);
        }
        // What is delivered is always what was sent in that frame.
        ASSERT_EQ(d.sequences.size() * KitFrame, d.bytes.size());
        EXPECT_EQ(static_cast<size_t>(d.stats.frames_ok), d.sequences.size());
        for (size_t i = 0; i < d.sequences.size(); ++i)
        {
            const size_t from = static_cast<size_t>(d.sequences[i]) * KitFrame;
            ASSERT_LE(from + KitFrame, t.input.size());
            ASSERT_TRUE(std::equal(d.bytes.begin() + i * KitFrame, d.bytes.begin() + (i + 1) * KitFrame,
                                   t.input.begin() + from))
                << d.sequences[i];
        }
    }
}

} // namespace
