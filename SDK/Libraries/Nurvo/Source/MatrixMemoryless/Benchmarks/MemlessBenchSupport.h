// What the memoryless engine's benchmarks share: the card set with
// /dev/KyPcie4 on the `ideal` (or another) video clock, the process's CPU
// time, the processors it may use and their busy and stolen time, and
// FFmpeg's v210 codecs.
#ifndef NURVO_MATRIXMEMORYLESS_BENCHMARKS_MEMLESSBENCHSUPPORT_H
#define NURVO_MATRIXMEMORYLESS_BENCHMARKS_MEMLESSBENCHSUPPORT_H

#include "Core/EmuControl.h"
#include "FfmpegVideo.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#ifdef NURVO_HAVE_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#endif

// The default card set, /dev/KyPcie4 on the video clock given ("real",
// "ideal" or a factor of real time).
inline std::string ClockCards(const std::string& clock)
{
    std::string cards = EmuControl::DefaultDescription();
    const size_t card = cards.find("kypcie2174");
    cards.replace(cards.find("video-clock = real", card), 18, "video-clock = " + clock);
    return cards;
}

// The default card set, /dev/KyPcie4 on the `ideal` clock (a frame goes out
// as soon as it is committed and the fed input has room).
inline std::string IdealClockCards()
{
    return ClockCards("ideal");
}

// Seconds of user and system time of the whole process (getrusage).
inline double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The processors this process may use, in order.
inline std::vector<int> UsableCpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    return cpus;
}

// Seconds the given processors have been busy (user, nice, system,
// interrupts) and stolen by the host since boot, from /proc/stat; zero where
// it cannot be read.
struct ProcessorTimes
{
    double m_Busy = 0;
    double m_Steal = 0;
};
inline ProcessorTimes ReadProcessorTimes(const std::vector<int>& cpus)
{
    ProcessorTimes t;
    std::ifstream stat("/proc/stat");
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::string line;
    while (hz > 0 && std::getline(stat, line))
    {
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        int cpu = -1;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system,
                        &idle, &iowait, &irq, &softirq, &steal) != 9 ||
            std::find(cpus.begin(), cpus.end(), cpu) == cpus.end())
            continue;
        t.m_Busy += static_cast<double>(user + nice + system + irq + softirq) / hz;
        t.m_Steal += static_cast<double>(steal) / hz;
    }
    return t;
}

#ifdef NURVO_HAVE_AVCODEC
// One of FFmpeg's v210 codecs on one thread, fed the same picture each call.
class FfmpegV210
{
public:
    FfmpegV210(bool encoder, const Yuv422p10Picture& picture, const std::vector<uint8_t>& v210) : m_Encoder(encoder)
    {
        const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_V210) : avcodec_find_decoder(AV_CODEC_ID_V210);
        m_Ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        if (m_Ctx == nullptr)
            return;
        m_Ctx->width = picture.m_Width;
        m_Ctx->height = picture.m_Height;
        m_Ctx->pix_fmt = AV_PIX_FMT_YUV422P10LE;
        m_Ctx->time_base = AVRational{1, 50};
        m_Ctx->thread_count = 1;
        m_Frame = av_frame_alloc();
        m_Packet = av_packet_alloc();
        m_Input = av_packet_alloc();
        if (m_Frame == nullptr || m_Packet == nullptr || m_Input == nullptr || avcodec_open2(m_Ctx, codec, nullptr) != 0)
            return;
        if (encoder)
        {
            m_Frame->format = m_Ctx->pix_fmt;
            m_Frame->width = picture.m_Width;
            m_Frame->height = picture.m_Height;
            if (av_frame_get_buffer(m_Frame, 0) != 0)
                return;
            const std::vector<uint16_t>* planes[3] = {&picture.m_Y, &picture.m_Cb, &picture.m_Cr};
            for (int p = 0; p < 3; p++)
            {
                const int w = p == 0 ? picture.m_Width : picture.m_Width / 2;
                for (int y = 0; y < picture.m_Height; y++)
                    std::memcpy(m_Frame->data[p] + y * m_Frame->linesize[p],
                                planes[p]->data() + static_cast<size_t>(y) * static_cast<size_t>(w), 2 * static_cast<size_t>(w));
            }
        }
        else
        {
            // A reference-counted packet: the decoder takes a reference to
            // it, as to a demuxer's, instead of a copy.
            if (av_new_packet(m_Input, static_cast<int>(v210.size())) != 0)
                return;
            std::memcpy(m_Input->data, v210.data(), v210.size());
        }
        m_Ok = true;
    }
    ~FfmpegV210()
    {
        av_packet_free(&m_Input);
        av_packet_free(&m_Packet);
        av_frame_free(&m_Frame);
        avcodec_free_context(&m_Ctx);
    }
    bool Ok() const { return m_Ok; }
    bool Run()
    {
        if (!m_Ok)
            return false;
        if (m_Encoder)
        {
            m_Frame->pts = m_Pts++;
            m_Ok = avcodec_send_frame(m_Ctx, m_Frame) == 0 && avcodec_receive_packet(m_Ctx, m_Packet) == 0;
            av_packet_unref(m_Packet);
            return m_Ok;
        }
        m_Ok = avcodec_send_packet(m_Ctx, m_Input) == 0 && avcodec_receive_frame(m_Ctx, m_Frame) == 0;
        av_frame_unref(m_Frame);
        return m_Ok;
    }

private:
    bool m_Encoder;
    AVCodecContext* m_Ctx = nullptr;
    AVFrame* m_Frame = nullptr;
    AVPacket* m_Packet = nullptr;
    AVPacket* m_Input = nullptr;
    int64_t m_Pts = 0;
    bool m_Ok = false;
};
#endif

#endif // NURVO_MATRIXMEMORYLESS_BENCHMARKS_MEMLESSBENCHSUPPORT_H
