/*
 * Turns the board's structures into an ffmpeg command line, runs ffmpeg as a child process and
 * hands the elementary streams it makes to the multiplexer. Arguments also lists the audio
 * services, and Start needs that same list, because ffmpeg's PIDs are matched to the board's by
 * position. A reader thread takes the transport stream from the child's output; TakeTs gathers it
 * into PES packets by PID, and Deliver sets the stream id, counts each packet and queues it. Start
 * calls Stop first, so it fills the output tables only while no reader thread uses them.
 */
#include "Board/EmuEncoderFfmpeg.h"

#include "Board/EmuEncoderMemory.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int FirstPid = 0x100;     // ffmpeg's PIDs: the video, then the audio in order

// The 1001 rates stay fractions so that ffmpeg keeps them exact. Code 0 and codes above 7 give 25.
const char* FrameRate(uint32_t code)
{
    static const char* const Rates[] = {"25", "24000/1001", "24", "25", "30000/1001", "30", "50", "60000/1001"};
    return code < 8 ? Rates[code] : "25";
}

// The table is searched by code, not indexed, since the codes have a gap at 16 and 17 is lower
// than 15. An unknown code gives 192000 bits per second, the same as code 9.
int AudioBitrate(uint32_t code)
{
    static const int Rates[][2] = {
        {1, 48000},   {2, 56000},   {3, 64000},   {4, 80000},   {5, 96000},   {6, 112000},
        {7, 128000},  {8, 160000},  {9, 192000},  {10, 224000}, {11, 256000}, {12, 320000},
        {13, 384000}, {14, 448000}, {15, 576000}, {17, 512000}, {18, 640000},
    };
    for (const auto& r : Rates)
        if (static_cast<uint32_t>(r[0]) == code)
            return r[1];
    return 192000;
}

// Levels of the AC-3 BSI mix-level codes, as the encoder's options take them.
const char* const CenterLevels[] = {"0.707", "0.595", "0.5"};
// The code is the index. Code 3 has no entry here or in the table above, and Ac3Metadata leaves
// the option out for it.
const char* const SurroundLevels[] = {"0.707", "0.5", "0"};
const char* const ExtendedLevels[] = {"1.414", "1.189", "1.0", "0.841", "0.707", "0.595", "0.5", "0"};

// The services capture unit u takes, as the input channels of their slots.
void Capture(const EmuEncoderMemory& memory, int unit, const std::vector<int>& slots,
             std::vector<std::vector<int>>& out)
{
    // Unit 0 works on slots 0 to 7 and unit 1 on 8 to 15, so slots must hold 16 entries. Mode 10
    // on unit 1 gives one service of slots 8 to 13 and one of 14 and 15.
    const int base = 8 * unit;
    auto take = [&](int first, int count) {
        out.emplace_back(slots.begin() + base + first, slots.begin() + base + first + count);
    };
    int pairs = 0;
    switch (memory.Field("ACP", unit, "CAP_MODE"))
    {
    case 1: pairs = 1; break;
    case 2: pairs = 2; break;
    case 5: pairs = 3; break;
    case 6: pairs = 4; break;
    case 9: take(0, 6); break;
    case 10:
        take(0, 6);
        take(6, 2);
        break;
    default: break;
    }
    // Mode 5, for example, gives three stereo services from the unit's slots 0-1, 2-3 and 4-5.
    // Modes not listed above add nothing.
    for (int k = 0; k < pairs; ++k)
        take(2 * k, 2);
}

// Services have 1, 2 or 6 channels: units capture 2 or 6, and the stereo mode can cut 2 down to 1.
const char* Layout(size_t channels)
{
    return channels == 1 ? "mono" : channels == 6 ? "5.1" : "stereo";
}

// The AC-3 metadata options of "DMD" encoder i for output n of that many
// channels.
void Ac3Metadata(const EmuEncoderMemory& memory, int i, const std::string& n, size_t channels,
                 std::vector<std::string>& a)
{
    auto field = [&memory, i](const char* name) { return memory.Field("DMD", i, name); };
    auto option = [&a, &n](const char* name, const std::string& value) {
        a.insert(a.end(), {std::string("-") + name + ":a:" + n, value});
    };
    // The field holds the level without its sign: 31 is passed as -31.
    option("dialnorm", "-" + std::to_string(field("DIALNORM_INIT")));
    // The encoder takes bit-stream modes 5 to 7 only for one channel; mode
    // 7 of more channels is karaoke.
    uint32_t bsmod = field("BS_MODE");
    if (channels != 1 && (bsmod == 5 || bsmod == 6))
        bsmod = 0;
    // With two channels, mode 6 has become 0 and mode 7 is passed as 8; with one channel both go
    // through unchanged.
    option("audio_service_type", std::to_string(bsmod == 7 && channels != 1 ? 8 : bsmod));
    option("copyright", std::to_string(field("COPYRIGHT_BIT")));
    option("original", std::to_string(field("ORIGINAL_BS")));
    if (field("AUD_PROD_INFO_FLAG") != 0)
    {
        // The field counts up from 80 dB: 25 gives 105.
        option("mixing_level", std::to_string(80 + field("MIXING_LEVEL")));
        option("room_type", std::to_string(field("ROOM_TYPE")));
    }
    // The test also keeps the index inside the table of three.
    if (field("C_MIX_LEVEL") < 3)
        option("center_mixlev", CenterLevels[field("C_MIX_LEVEL")]);
    if (field("SUR_MIX_LEVEL") < 3)
        option("surround_mixlev", SurroundLevels[field("SUR_MIX_LEVEL")]);
    if (field("X_BS_I1_EX") != 0)
    {
        option("dmix_mode", std::to_string(field("D_MIX_MODE")));
        const struct
        {
            const char* m_Field;
            const char* m_Option;
        } levels[] = {{"LT_RT_C_MIX_LEVEL", "ltrt_cmixlev"},
                      {"LT_RT_SUR_MIX_LEVEL", "ltrt_surmixlev"},
                      {"LO_RO_C_MIX_LEVEL", "loro_cmixlev"},
                      {"LO_RO_SUR_MIX_LEVEL", "loro_surmixlev"}};
        // A code of 8 or more has no entry in the table, so its option is left out and ffmpeg
        // keeps its default.
        for (const auto& l : levels)
            if (field(l.m_Field) < 8)
                option(l.m_Option, ExtendedLevels[field(l.m_Field)]);
    }
}

} // namespace

// PASS_THROUGH wins over the encoder type, and types not listed are also carried as S302M. The
// board uses this for the PMT and Services for the ffmpeg codec, so both agree on what a PID
// carries.
EmuEncoderFfmpeg::Codec EmuEncoderFfmpeg::CodecOf(const EmuEncoderMemory& memory, int encoder)
{
    if (memory.Field("AEN", encoder, "PASS_THROUGH") != 0)
        return S302M;
    switch (memory.Field("AEN", encoder, "ENCODER_TYPE"))
    {
    case 17: return AC3;
    case 7: return EAC3;
    case 3: return AAC;
    case 1: return MP2;
    default: return S302M;
    }
}

// Clears descriptors on entry, so a caller can reuse the vector; only S302M puts something in it,
// as stream type 0x06 alone does not tell what the private data is.
int EmuEncoderFfmpeg::StreamType(Codec codec, std::vector<uint8_t>& descriptors)
{
    descriptors.clear();
    switch (codec)
    {
    case AC3: return 0x81;
    case EAC3: return 0x87;
    case AAC: return 0x0F;         // in ADTS
    case MP2: return 0x03;
    default:
        // SMPTE 302M: registration "BSSD".
        descriptors = {0x05, 0x04, 'B', 'S', 'S', 'D'};
        return 0x06;
    }
}

// The fixed sizes are the samples of one frame, which holds because Arguments asks ffmpeg for one
// audio frame a PES. Returns 0 when the samples cannot be told.
uint64_t EmuEncoderFfmpeg::PesSamples(Codec codec, const uint8_t* pes, size_t size)
{
    switch (codec)
    {
    case AC3:
    case EAC3: return 1536;
    case AAC: return 1024;
    case MP2: return 1152;
    default: break;
    }
    // SMPTE 302M: the payload's header gives its size, channels and sample
    // width; each pair of channels takes 5, 6 or 7 bytes a sample.
    if (size < 9 || size < 9u + pes[8] + 4)
        return 0;
    // Byte 8 of a PES is the length of its optional header fields, so the payload starts at 9 plus
    // that.
    const uint8_t* h = pes + 9 + pes[8];
    const uint32_t bytes = (uint32_t(h[0]) << 8) | h[1];
    const uint32_t pairs = (h[2] >> 6) + 1u;
    const uint32_t width = (h[3] >> 4) & 3;
    if (width > 2)
        return 0;
    // One pair of 16-bit channels takes 5 bytes a sample: 9600 bytes make 1920 samples, which is
    // 40 ms at 48 kHz.
    return bytes / (pairs * (5 + width));
}

// Works in two steps: the selector maps the 16 slots to input channels, then the services captured
// from them are dealt to the enabled encoders in order.
std::vector<EmuEncoderFfmpeg::Service> EmuEncoderFfmpeg::Services(const EmuEncoderMemory& memory,
                                                                  const std::vector<int>& pairs)
{
    std::vector<int> slots(16);
    for (int s = 0; s < 16; ++s)
    {
        const size_t k = static_cast<size_t>(s / 2);
        // With pairs[1] = 3, slots 2 and 3 take channels 6 and 7. A pair missing from the list
        // maps to itself.
        slots[static_cast<size_t>(s)] = 2 * (k < pairs.size() ? pairs[k] : static_cast<int>(k)) + (s & 1);
    }
    std::vector<std::vector<int>> captured;
    Capture(memory, 0, slots, captured);
    Capture(memory, 1, slots, captured);
    std::vector<Service> services;
    size_t next = 0;
    for (int i = 0; i < 8; ++i)
    {
        if (memory.Field("AEN", i, "ENCODER_TYPE") == 0)
            continue;
        Service s;
        s.m_Encoder = i;
        s.m_Codec = CodecOf(memory, i);
        // An encoder left over when the captured services run out keeps an empty channel list,
        // which Arguments turns into stereo silence. Captured services beyond the enabled encoders
        // are not used.
        if (next < captured.size())
            s.m_Channels = captured[next++];
        const uint32_t stereo = memory.Field("AEN", i, "STEREO_MODE");
        // Mode 2 keeps the first channel of the pair and mode 3 the second, making the service
        // mono. S302M is left out, as it carries channels in pairs.
        if (s.m_Codec != S302M && s.m_Channels.size() == 2 && (stereo == 2 || stereo == 3))
            s.m_Channels = {s.m_Channels[stereo - 2]};
        services.push_back(s);
    }
    return services;
}

// The result depends only on the memory, the source and the pairs, so the board can compare two
// lists to see whether the encoder must restart. Input 0 is the video and input k + 1 is service
// k; the -map options further down rely on that order.
std::vector<std::string> EmuEncoderFfmpeg::Arguments(const EmuEncoderMemory& memory, int source,
                                                     const std::vector<int>& pairs, std::vector<Service>& services)
{
    auto field = [&memory](const char* tag, int index, const char* name) {
        return memory.Field(tag, index, name);
    };
    const uint32_t rescale = field("VEN", 0, "HORZ_RESCALE");
    // A rescale of 0 means that the captured width is kept.
    const uint32_t width = rescale != 0 ? rescale : field("VCP", 0, "WIDTH");
    const uint32_t height = field("VCP", 0, "HEIGHT");
    const std::string rate = FrameRate(field("VCP", 0, "FRAME_RATE"));
    const bool interlaced = field("VCP", 0, "FORMAT") == 0;
    const bool h264 = field("VEN", 0, "ENC_TYPE") == 0;
    const std::string bitrate = std::to_string(field("VEN", 0, "VIDEO_BITRATE"));

    const std::string size = "size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + rate;
    // Source 2 stands for a lost signal: the picture becomes black or colour bars as
    // SYNC_LOSS_IMAGE says, and the audio falls silent.
    const bool signal = source != 2;
    const char* image = field("VEN", 0, "SYNC_LOSS_IMAGE") != 0 ? "color=c=black:" : "smptehdbars=";
    // -re makes ffmpeg read a generated input at its natural speed; without it the encoder would
    // run as fast as the host allows. It applies to the input that follows, so each audio input
    // below repeats it.
    std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi",
                                  "-i", (signal ? std::string("testsrc2=") : std::string(image)) + size};
    services = Services(memory, pairs);
    for (const Service& s : services)
    {
        const size_t channels = s.m_Channels.empty() ? 2 : s.m_Channels.size();
        std::string input;
        if (signal && !s.m_Channels.empty())
        {
            input = "aevalsrc=";
            // Each input channel has its own tone, so the routing can be heard: channel 0 gives
            // 250 Hz and channel 3 gives 1000 Hz. The bar separates the expressions of the output
            // channels.
            for (size_t c = 0; c < s.m_Channels.size(); ++c)
                input += (c > 0 ? "|" : "") + std::string("0.5*sin(2*PI*") +
                         std::to_string(250 * (s.m_Channels[c] + 1)) + "*t)";
            input += std::string(":s=48000:c=") + Layout(channels);
        }
        else
            input = std::string("anullsrc=r=48000:cl=") + Layout(channels);
        a.insert(a.end(), {"-re", "-f", "lavfi", "-i", input});
    }
    // The same number as target, maximum and buffer size holds the rate nearly constant over a
    // buffer of one second.
    a.insert(a.end(), {"-map", "0:v", "-pix_fmt", "yuv420p", "-b:v", bitrate, "-maxrate", bitrate, "-bufsize",
                       bitrate, "-r", rate});
    const uint32_t gop = field("VEN", 0, "GOP_SIZE");
    if (gop != 0)
        a.insert(a.end(), {"-g", std::to_string(gop)});
    const uint32_t structure = field("VEN", 0, "GOP_STRUCTURE");
    // B-frames are one fewer than the structure value: 3 gives 2, and 1 gives none. The test for 0
    // keeps the unsigned subtraction from wrapping.
    a.insert(a.end(), {"-bf", std::to_string(structure > 0 ? structure - 1 : 0)});
    if (interlaced)
        a.insert(a.end(), {"-flags", "+ildct+ilme", "-top", "1"});
    const uint32_t profile = field("VEN", 0, "PROFILE");
    const uint32_t level = field("VEN", 0, "LEVEL");
    if (h264)
    {
        const char* name = profile == 0 ? "baseline" : profile == 3 ? "main" : "high";
        // The 8x8 transform is allowed only when the profile name is "high", since baseline and
        // main do not have it. open-gop is the inverse of the CLOSED_GOP field.
        std::string params = std::string("cabac=") + (field("264", 0, "CABAC") != 0 ? "1" : "0") +
                             ":8x8dct=" + (field("264", 0, "TRANSF_8X8") != 0 && profile != 0 && profile != 3 ? "1" : "0") +
                             ":weightp=" + (field("VEN", 0, "WEIGHTED_PREDICTION") == 1 ? "2" : "0") +
                             ":open-gop=" + (field("VEN", 0, "CLOSED_GOP") != 0 ? "0" : "1");
        if (interlaced)
            params += ":tff=1";
        a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-profile:v", name, "-x264-params", params});
        // x264 takes the level with a point: 41 becomes "4.1". Level 0 leaves the choice to the
        // encoder.
        if (level != 0)
            a.insert(a.end(), {"-level:v", std::to_string(level / 10) + "." + std::to_string(level % 10)});
    }
    else
    {
        // Profile 5 simple, 4 main, 1 high, 0 4:2:2 in ffmpeg's numbering.
        const char* name = profile == 0 ? "5" : profile == 3 ? "4" : profile == 4 ? "1" : "0";
        a.insert(a.end(), {"-c:v", "mpeg2video", "-profile:v", name});
        // Intra DC precision 0 to 3 is 8 to 11 bits; 4 leaves it to the
        // encoder.
        const uint32_t dc = field("MP2", 0, "INTRA_DC_PRECISION");
        if (dc < 4)
            a.insert(a.end(), {"-dc", std::to_string(dc)});
        a.insert(a.end(), {"-non_linear_quant", field("MP2", 0, "QSCALE_TYPE") != 0 ? "1" : "0",
                           "-alternate_scan", field("MP2", 0, "ALTERNATE_SCAN") != 0 ? "1" : "0",
                           "-intra_vlc", field("MP2", 0, "INTRA_VLC_FMT") != 0 ? "1" : "0"});
        // The non-linear scale goes up to 28 in ffmpeg.
        if (field("MP2", 0, "QSCALE_TYPE") != 0)
            a.insert(a.end(), {"-qmax", "28"});
        if (level != 0)
            a.insert(a.end(), {"-level:v", std::to_string(level)});
    }
    // Gathered over the loop so that the option is added once; ffmpeg treats its s302m encoder as
    // experimental and refuses it without -strict -2.
    bool strict = false;
    for (size_t k = 0; k < services.size(); ++k)
    {
        const Service& s = services[k];
        const int i = s.m_Encoder;
        const std::string n = std::to_string(k);
        a.insert(a.end(), {"-map", std::to_string(k + 1) + ":a"});
        const std::string audioRate = std::to_string(AudioBitrate(field("AEN", i, "BITRATE")));
        // Must use the same default of two channels as the silent input above, as the metadata
        // options depend on the channel count.
        const size_t channels = s.m_Channels.empty() ? 2 : s.m_Channels.size();
        switch (s.m_Codec)
        {
        case AC3:
        case EAC3:
            a.insert(a.end(), {"-c:a:" + n, s.m_Codec == AC3 ? "ac3" : "eac3", "-b:a:" + n, audioRate});
            Ac3Metadata(memory, i, n, channels, a);
            break;
        case AAC: a.insert(a.end(), {"-c:a:" + n, "aac", "-profile:a:" + n, "aac_low", "-b:a:" + n, audioRate}); break;
        case MP2: a.insert(a.end(), {"-c:a:" + n, "mp2", "-b:a:" + n, audioRate}); break;
        case S302M:
        {
            const uint32_t bits = field("AE3", i, "BITS_PER_SAMP");
            // 20 and 24-bit samples both travel in 32-bit ones, and the raw sample size tells the
            // encoder how many bits count.
            a.insert(a.end(), {"-c:a:" + n, "s302m", "-sample_fmt:a:" + n, bits != 0 ? "s32" : "s16"});
            if (bits != 0)
                a.insert(a.end(), {"-bits_per_raw_sample:a:" + n, bits == 1 ? "20" : "24"});
            strict = true;
            break;
        }
        }
    }
    if (strict)
        a.insert(a.end(), {"-strict", "-2"});
    // One audio frame a PES, so that PES count frames.
    a.insert(a.end(), {"-pes_payload_size", "0", "-f", "mpegts", "-mpegts_start_pid", std::to_string(FirstPid), "pipe:1"});
    return a;
}

// services must come from the Arguments call that made args. The strings are taken by value
// because argv needs pointers to characters that may be written. On failure error is set, and
// neither a child nor a reader thread is left.
bool EmuEncoderFfmpeg::Start(const EmuEncoderMemory& memory, const std::vector<Service>& services,
                             std::vector<std::string> args, std::string& error)
{
    // Ends the old reader before the tables below change, since Deliver and TakeTs read them on
    // that thread.
    Stop();
    m_Services.clear();
    m_Outputs.clear();
    // The codec given for the video is not used: Deliver asks for samples only on the audio PIDs.
    m_Outputs[FirstPid] = {static_cast<int>(memory.Field("VEN", 0, "PID")),
                           static_cast<int>(memory.Field("VEN", 0, "STREAM_ID")), S302M};
    for (size_t k = 0; k < services.size(); ++k)
    {
        const int i = services[k].m_Encoder;
        m_Services.push_back(i);
        // Service k comes out of ffmpeg on PID 0x101 + k, because its streams are numbered in the
        // order they were mapped.
        m_Outputs[FirstPid + 1 + static_cast<int>(k)] = {static_cast<int>(memory.Field("AEN", i, "PID")),
                                                         static_cast<int>(memory.Field("AEN", i, "STREAM_ID")),
                                                         services[k].m_Codec};
    }
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on its
    // standard output does not inherit the flag.
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        error = "encoder: no pipe";
        return false;
    }
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end open, the reader would not see the end of the output
    // after ffmpeg exits.
    close(fds[1]);
    // posix_spawnp returns the error number instead of setting errno, hence strerror of the
    // result.
    if (spawned != 0)
    {
        close(fds[0]);
        error = "encoder: ffmpeg cannot be started (" + std::string(std::strerror(spawned)) + ")";
        return false;
    }
    m_Pid = pid;
    const int fd = fds[0];
    // The reader tells the end of the output; until the first packet the
    // stream waits (on a busy host that may take seconds).
    m_Mux->AwaitEncoder(StartTimeOutMs);
    // The thread now owns the read end, and Read closes it.
    m_Reader = std::thread([this, fd]() { Read(fd); });
    return true;
}

// The order matters: the death of the child closes the pipe, which ends the reader's loop, so a
// join before the kill could wait for as long as ffmpeg runs. Calling it again, or with nothing
// started, does nothing.
void EmuEncoderFfmpeg::Stop()
{
    if (m_Pid > 0)
    {
        // What it still holds would not be sent: no need to let it flush.
        kill(m_Pid, SIGKILL);
        int status = 0;
        // Collects the child so that it does not stay a zombie; a signal that interrupts the wait
        // only repeats it.
        while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        m_Pid = -1;
    }
    // Also needed when ffmpeg ended by itself, because a finished thread must still be joined
    // before m_Reader takes a new one.
    if (m_Reader.joinable())
        m_Reader.join();
}

// Takes one whole PES and clears the buffer on each way out, so that the next PES of that PID
// starts empty. One with an unknown PID, a short header or no 00 00 01 start code is dropped
// uncounted.
void EmuEncoderFfmpeg::Deliver(int pid, std::vector<uint8_t>& pes)
{
    auto out = m_Outputs.find(pid);
    if (out == m_Outputs.end() || pes.size() < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1)
    {
        pes.clear();
        return;
    }
    pes[3] = static_cast<uint8_t>(out->second.m_StreamId);
    // With 5 bytes of optional fields the header is 14 bytes, so a PES of 1000 bytes counts as
    // 986.
    const size_t header = 9u + pes[8];
    const uint64_t bytes = pes.size() > header ? pes.size() - header : 0;
    uint64_t samples = 0;
    if (pid == FirstPid)
    {
        m_VideoFrames += 1;
        m_VideoBytes += bytes;
    }
    else
    {
        // PID 0x102 gives k = 1, the second service. The encoder number found there indexes the
        // per-encoder counters, so it has to be 0 to 7.
        const size_t k = static_cast<size_t>(pid - FirstPid - 1);
        if (k >= m_Services.size() || m_Services[k] < 0 || m_Services[k] >= 8)
        {
            pes.clear();
            return;
        }
        const int service = m_Services[k];
        m_AudioPes[service] += 1;
        m_AudioBytes[service] += bytes;
        samples = PesSamples(out->second.m_Codec, pes.data(), pes.size());
    }
    m_Mux->QueuePes(out->second.m_Pid, pes.data(), pes.size(), samples);
    pes.clear();
}

// Replaces the tables that Start fills, without running a child. They are read while packets are
// parsed, so no reader thread may be running.
void EmuEncoderFfmpeg::SetOutputs(const std::map<int, Output>& outputs, const std::vector<int>& services)
{
    m_Outputs = outputs;
    m_Services = services;
}

// Parses whole 188-byte packets and returns the bytes used; the caller must present the rest again
// with more data behind it. Of 400 bytes, 376 are taken and 24 remain.
size_t EmuEncoderFfmpeg::TakeTs(const uint8_t* data, size_t size)
{
    size_t at = 0;
    for (; size - at >= 188; at += 188)
    {
        const uint8_t* p = data + at;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        // Skips packets without the sync byte or a payload, and those on PIDs that are not
        // outputs, such as ffmpeg's own PAT and PMT.
        if (p[0] != 0x47 || (p[3] & 0x10) == 0 || m_Outputs.count(pid) == 0)
            continue;
        size_t start = 4;
        // The adaptation field is one length byte plus that many bytes: a length of 7 puts the
        // payload at byte 12.
        if ((p[3] & 0x20) != 0)
            start += 1u + p[4];
        if (start >= 188)
            continue;
        std::vector<uint8_t>& pes = m_Pending[pid];
        // The length of a PES is not looked at: the start of the next one on the same PID is what
        // completes it.
        if ((p[1] & 0x40) != 0 && !pes.empty())
            Deliver(pid, pes);
        // Data that arrives before the first start on a PID is dropped, as it belongs to a PES
        // whose beginning was not seen.
        if ((p[1] & 0x40) != 0 || !pes.empty())
            pes.insert(pes.end(), p + start, p + 188);
    }
    return at;
}

// Must follow the last TakeTs, since the final PES of each PID has no later start to push it out.
void EmuEncoderFfmpeg::EndTs()
{
    // The last PES of each stream ends with the stream.
    for (auto& entry : m_Pending)
        if (!entry.second.empty())
            Deliver(entry.first, entry.second);
    m_Pending.clear();
}

// Body of the reader thread; it runs until the child's output ends or a read fails.
void EmuEncoderFfmpeg::Read(int fd)
{
    uint8_t buffer[188 * 64];
    size_t have = 0;
    for (;;)
    {
        // Fewer than 188 bytes are ever carried over, so there is room left and a result of 0
        // means the end of the output.
        const ssize_t n = read(fd, buffer + have, sizeof(buffer) - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
        const size_t taken = TakeTs(buffer, have);
        // Moves the incomplete packet to the front, where the next read completes it; memmove
        // because the two ranges may overlap.
        std::memmove(buffer, buffer + taken, have - taken);
        have -= taken;
    }
    // The last packets are queued before the multiplexer hears that the encoder has ended.
    EndTs();
    m_Mux->EncoderEnded();
    close(fd);
}

// The reader thread may be counting meanwhile, and the values are read one after another, so
// frames and bytes can be a packet apart.
EmuEncoderFfmpeg::Counts EmuEncoderFfmpeg::GetCounts() const
{
    Counts c;
    c.m_VideoFrames = m_VideoFrames;
    c.m_VideoBytes = m_VideoBytes;
    for (int i = 0; i < 8; ++i)
    {
        c.m_AudioBytes[i] = m_AudioBytes[i];
        c.m_AudioPes[i] = m_AudioPes[i];
    }
    return c;
}
