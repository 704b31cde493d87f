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

const char* FrameRate(uint32_t code)
{
    static const char* const Rates[] = {"25", "24000/1001", "24", "25", "30000/1001", "30", "50", "60000/1001"};
    return code < 8 ? Rates[code] : "25";
}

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

} // namespace

std::vector<std::string> EmuEncoderFfmpeg::Arguments(const EmuEncoderMemory& memory, int source,
                                                     const std::vector<int>& pairs, std::vector<int>& services)
{
    auto field = [&memory](const char* tag, int index, const char* name) {
        return memory.Field(tag, index, name);
    };
    const uint32_t rescale = field("VEN", 0, "HORZ_RESCALE");
    const uint32_t width = rescale != 0 ? rescale : field("VCP", 0, "WIDTH");
    const uint32_t height = field("VCP", 0, "HEIGHT");
    const std::string rate = FrameRate(field("VCP", 0, "FRAME_RATE"));
    const bool interlaced = field("VCP", 0, "FORMAT") == 0;
    const bool h264 = field("VEN", 0, "ENC_TYPE") == 0;
    const std::string bitrate = std::to_string(field("VEN", 0, "VIDEO_BITRATE"));

    const std::string size = "size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + rate;
    const bool signal = source != 2;
    const char* image = field("VEN", 0, "SYNC_LOSS_IMAGE") != 0 ? "color=c=black:" : "smptehdbars=";
    std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi",
                                  "-i", (signal ? std::string("testsrc2=") : std::string(image)) + size};
    services.clear();
    for (int i = 0; i < 8; ++i)
        if (field("AEN", i, "ENCODER_TYPE") != 0)
            services.push_back(i);
    for (size_t k = 0; k < services.size(); ++k)
    {
        // The service's slot pair, from the input pair the selector gives it.
        const int c = 2 * (k < pairs.size() ? pairs[k] : static_cast<int>(k));
        a.insert(a.end(), {"-re", "-f", "lavfi", "-i",
                           signal ? "aevalsrc=0.5*sin(2*PI*" + std::to_string(250 * (c + 1)) + "*t)|0.5*sin(2*PI*" +
                                        std::to_string(250 * (c + 2)) + "*t):s=48000:c=stereo"
                                  : std::string("anullsrc=r=48000:cl=stereo")});
    }
    a.insert(a.end(), {"-map", "0:v", "-pix_fmt", "yuv420p", "-b:v", bitrate, "-maxrate", bitrate, "-bufsize",
                       bitrate, "-r", rate});
    const uint32_t gop = field("VEN", 0, "GOP_SIZE");
    if (gop != 0)
        a.insert(a.end(), {"-g", std::to_string(gop)});
    const uint32_t structure = field("VEN", 0, "GOP_STRUCTURE");
    a.insert(a.end(), {"-bf", std::to_string(structure > 0 ? structure - 1 : 0)});
    if (interlaced)
        a.insert(a.end(), {"-flags", "+ildct+ilme", "-top", "1"});
    const uint32_t profile = field("VEN", 0, "PROFILE");
    const uint32_t level = field("VEN", 0, "LEVEL");
    if (h264)
    {
        const char* name = profile == 0 ? "baseline" : profile == 3 ? "main" : "high";
        std::string params = std::string("cabac=") + (field("264", 0, "CABAC") != 0 ? "1" : "0") +
                             ":8x8dct=" + (field("264", 0, "TRANSF_8X8") != 0 && profile != 0 && profile != 3 ? "1" : "0") +
                             ":weightp=" + (field("VEN", 0, "WEIGHTED_PREDICTION") == 1 ? "2" : "0") +
                             ":open-gop=" + (field("VEN", 0, "CLOSED_GOP") != 0 ? "0" : "1");
        if (interlaced)
            params += ":tff=1";
        a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-profile:v", name, "-x264-params", params});
        if (level != 0)
            a.insert(a.end(), {"-level:v", std::to_string(level / 10) + "." + std::to_string(level % 10)});
    }
    else
    {
        // Profile 5 simple, 4 main, 1 high, 0 4:2:2 in ffmpeg's numbering.
        const char* name = profile == 0 ? "5" : profile == 3 ? "4" : profile == 4 ? "1" : "0";
        a.insert(a.end(), {"-c:v", "mpeg2video", "-profile:v", name,
                           "-dc", std::to_string(field("MP2", 0, "INTRA_DC_PRECISION")),
                           "-non_linear_quant", field("MP2", 0, "QSCALE_TYPE") != 0 ? "1" : "0",
                           "-alternate_scan", field("MP2", 0, "ALTERNATE_SCAN") != 0 ? "1" : "0",
                           "-intra_vlc", field("MP2", 0, "INTRA_VLC_FMT") != 0 ? "1" : "0"});
        // The non-linear scale goes up to 28 in ffmpeg.
        if (field("MP2", 0, "QSCALE_TYPE") != 0)
            a.insert(a.end(), {"-qmax", "28"});
        if (level != 0)
            a.insert(a.end(), {"-level:v", std::to_string(level)});
    }
    for (size_t k = 0; k < services.size(); ++k)
    {
        const int i = services[k];
        const std::string n = std::to_string(k);
        a.insert(a.end(), {"-map", std::to_string(k + 1) + ":a"});
        const uint32_t type = field("AEN", i, "ENCODER_TYPE");
        const std::string audioRate = std::to_string(AudioBitrate(field("AEN", i, "BITRATE")));
        if (type == 17)
            a.insert(a.end(), {"-c:a:" + n, "ac3", "-b:a:" + n, audioRate});
        else if (type == 3)
            a.insert(a.end(), {"-c:a:" + n, "aac", "-b:a:" + n, audioRate});
        else if (type == 1)
            a.insert(a.end(), {"-c:a:" + n, "mp2", "-b:a:" + n, audioRate});
        else
            a.insert(a.end(), {"-c:a:" + n, "s302m", "-strict", "-2", "-sample_fmt:a:" + n,
                               field("AE3", i, "BITS_PER_SAMP") != 0 ? "s32" : "s16"});
    }
    // One audio frame a PES, so that PES count frames.
    a.insert(a.end(), {"-pes_payload_size", "0", "-f", "mpegts", "-mpegts_start_pid", std::to_string(FirstPid), "pipe:1"});
    return a;
}

bool EmuEncoderFfmpeg::Start(const EmuEncoderMemory& memory, std::vector<std::string> args, std::string& error)
{
    Stop();
    m_Services.clear();
    for (int i = 0; i < 8; ++i)
        if (memory.Field("AEN", i, "ENCODER_TYPE") != 0)
            m_Services.push_back(i);
    m_Outputs.clear();
    m_Outputs[FirstPid] = {static_cast<int>(memory.Field("VEN", 0, "PID")),
                           static_cast<int>(memory.Field("VEN", 0, "STREAM_ID"))};
    for (size_t k = 0; k < m_Services.size(); ++k)
        m_Outputs[FirstPid + 1 + static_cast<int>(k)] = {static_cast<int>(memory.Field("AEN", m_Services[k], "PID")),
                                                         static_cast<int>(memory.Field("AEN", m_Services[k], "STREAM_ID"))};
    int fds[2];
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
    close(fds[1]);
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
    m_Reader = std::thread([this, fd]() { Read(fd); });
    return true;
}

void EmuEncoderFfmpeg::Stop()
{
    if (m_Pid > 0)
    {
        // What it still holds would not be sent: no need to let it flush.
        kill(m_Pid, SIGKILL);
        int status = 0;
        while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        m_Pid = -1;
    }
    if (m_Reader.joinable())
        m_Reader.join();
}

void EmuEncoderFfmpeg::Deliver(int pid, std::vector<uint8_t>& pes)
{
    auto out = m_Outputs.find(pid);
    if (out == m_Outputs.end() || pes.size() < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1)
    {
        pes.clear();
        return;
    }
    pes[3] = static_cast<uint8_t>(out->second.m_StreamId);
    const size_t header = 9u + pes[8];
    const uint64_t bytes = pes.size() > header ? pes.size() - header : 0;
    if (pid == FirstPid)
    {
        m_VideoFrames += 1;
        m_VideoBytes += bytes;
    }
    else
    {
        const size_t k = static_cast<size_t>(pid - FirstPid - 1);
        if (k >= m_Services.size() || m_Services[k] < 0 || m_Services[k] >= 8)
        {
            pes.clear();
            return;
        }
        const int service = m_Services[k];
        m_AudioPes[service] += 1;
        m_AudioBytes[service] += bytes;
    }
    m_Mux->QueuePes(out->second.m_Pid, pes.data(), pes.size());
    pes.clear();
}

void EmuEncoderFfmpeg::SetOutputs(const std::map<int, Output>& outputs, const std::vector<int>& services)
{
    m_Outputs = outputs;
    m_Services = services;
}

size_t EmuEncoderFfmpeg::TakeTs(const uint8_t* data, size_t size)
{
    size_t at = 0;
    for (; size - at >= 188; at += 188)
    {
        const uint8_t* p = data + at;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        if (p[0] != 0x47 || (p[3] & 0x10) == 0 || m_Outputs.count(pid) == 0)
            continue;
        size_t start = 4;
        if ((p[3] & 0x20) != 0)
            start += 1u + p[4];
        if (start >= 188)
            continue;
        std::vector<uint8_t>& pes = m_Pending[pid];
        if ((p[1] & 0x40) != 0 && !pes.empty())
            Deliver(pid, pes);
        if ((p[1] & 0x40) != 0 || !pes.empty())
            pes.insert(pes.end(), p + start, p + 188);
    }
    return at;
}

void EmuEncoderFfmpeg::EndTs()
{
    // The last PES of each stream ends with the stream.
    for (auto& entry : m_Pending)
        if (!entry.second.empty())
            Deliver(entry.first, entry.second);
    m_Pending.clear();
}

void EmuEncoderFfmpeg::Read(int fd)
{
    uint8_t buffer[188 * 64];
    size_t have = 0;
    for (;;)
    {
        const ssize_t n = read(fd, buffer + have, sizeof(buffer) - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
        const size_t taken = TakeTs(buffer, have);
        std::memmove(buffer, buffer + taken, have - taken);
        have -= taken;
    }
    EndTs();
    m_Mux->EncoderEnded();
    close(fd);
}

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
