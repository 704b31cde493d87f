/*
 * Builds the bytes of a named test signal in memory and puts them in a file when nothing is at
 * that path yet. The I/Q signal starts as the generated packet stream, runs through the dvbmd
 * modulator into a byte sink and is cut to the length of one loop; a mutex guards the one copy the
 * process keeps. The other two kinds are built anew on each write. Failure travels as an empty
 * vector up to the file writer, which turns it into an error text.
 */
#include "Signals/EmuSignalFiles.h"

#include <dvbmd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Payload bytes of one frame of the kit's waveform: eight packets.
constexpr size_t DvbtFrameBytes = 1504;

struct DvbtSink
{
    std::vector<uint8_t> m_Bytes;
};

// Gives an empty vector on failure. The modulator keeps its settings in a raw, aligned area, which
// must be filled before the state is made from it.
std::vector<uint8_t> ModulateDvbt(const std::vector<uint8_t>& ts)
{
    alignas(8) unsigned char area[RV_PARAMS_MAX_SIZE] = {};
    dvbmd_set_default_params(&dvbt_modulator, area);
    auto* pars = reinterpret_cast<RvDvbtPars*>(area);
    pars->c.input_format = RV_IN_TS188;
    pars->mode = 1;             // 8K
    pars->constellation = 2;    // 64-QAM
    pars->rate_hp = 1;          // 2/3
    pars->guard = 0;            // 1/32
    pars->bandwidth = 8;
    DvbtSink sink;
    RvModulatorPars mod{};
    mod.modulator = &dvbt_modulator;
    mod.params = area;
    // The lambda captures nothing, so it converts to a plain C callback; the sink reaches it
    // through ctx.
    mod.write_symbols = [](void* ctx, const unsigned char* b, int n, const RvMetaData*) {
        auto* s = static_cast<DvbtSink*>(ctx);
        s->m_Bytes.insert(s->m_Bytes.end(), b, b + n);
    };
    mod.write_context = &sink;
    RvState* state = dvbmd_modulate_init(mod.modulator, &mod);
    if (state == nullptr)
        return {};
    // The loop is the stream's frames (1,504 bytes each) and nothing more:
    // exactly their share of samples, so that the played file joins its end
    // to its start without a hole.
    RvFrac ratio{0, 0};
    // From here on the state exists, so each way out has to end it. The 8,192 test packets are
    // 1,540,096 bytes, 1,024 whole frames, and pass.
    if (ts.size() % DvbtFrameBytes != 0 || dvbmd_get_output_ratio(mod.modulator, 0, &mod, &ratio) != 0 ||
        ratio.num <= 0 || ratio.den <= 0)
    {
        dvbmd_modulate_end(state);
        return {};
    }
    const size_t loopBytes =
        static_cast<size_t>(static_cast<unsigned __int128>(ts.size()) * static_cast<unsigned long long>(ratio.num) /
                            static_cast<unsigned long long>(ratio.den)) * 4;
    dvbmd_modulate(state, 0, ts.data(), static_cast<int>(ts.size()));
    // The modulator hands out whole blocks of samples only: the stream's
    // start again, a frame at a time, pushes out the last frame's samples.
    for (size_t at = 0; sink.m_Bytes.size() < loopBytes && at < ts.size(); at += DvbtFrameBytes)
        dvbmd_modulate(state, 0, ts.data() + at, static_cast<int>(DvbtFrameBytes));
    dvbmd_modulate_end(state);
    if (sink.m_Bytes.size() < loopBytes)
        return {};
    sink.m_Bytes.resize(loopBytes);
    // A member of a local is not moved by itself on return; without the move the samples would be
    // copied.
    return std::move(sink.m_Bytes);
}

// The first caller modulates while others wait on the mutex. The vector is never replaced, so the
// reference stays good after the lock is gone. An empty result is kept as well.
const std::vector<uint8_t>& DvbtSignal()
{
    static std::mutex s_Mutex;
    static std::unique_ptr<std::vector<uint8_t>> s_Signal;
    std::lock_guard<std::mutex> guard(s_Mutex);
    if (!s_Signal)
        s_Signal.reset(new std::vector<uint8_t>(
            ModulateDvbt(EmuSignalFiles::TestStream(EmuSignalFiles::TestPackets))));
    return *s_Signal;
}

// Goes on after short writes and interrupted calls; a write of 0 bytes counts as failure, which
// keeps the loop from spinning.
bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

namespace EmuSignalFiles
{

// A count of zero or less gives an empty stream.
std::vector<uint8_t> TestStream(int count, int first)
{
    std::vector<uint8_t> ts(static_cast<size_t>(count > 0 ? count : 0) * 188);
    for (int p = 0; p < count; ++p)
    {
        uint8_t* packet = &ts[static_cast<size_t>(p) * 188];
        const int number = first + p;
        packet[0] = 0x47;
        packet[1] = static_cast<uint8_t>(TestPid >> 8);
        packet[2] = static_cast<uint8_t>(TestPid & 0xFF);
        // 0x10 marks a packet with payload only. Packet 300 gets 0x1C here (300 & 15 = 12) and
        // payload bytes of 0x2C.
        packet[3] = static_cast<uint8_t>(0x10 | (number & 0xF));
        std::memset(packet + 4, number & 0xFF, 184);
    }
    return ts;
}

bool Known(const std::string& kind)
{
    return kind == "dvbt" || kind == "ts" || kind == "silence";
}

bool WriteIfMissing(const std::string& kind, const std::string& path, std::string& error)
{
    struct stat st;
    // lstat, not stat: a link at the path counts as present even if its target is missing. The
    // kind is not looked at in this case.
    if (::lstat(path.c_str(), &st) == 0)
        return true;
    std::vector<uint8_t> silence;
    std::vector<uint8_t> ts;
    const std::vector<uint8_t>* data = nullptr;
    if (kind == "dvbt")
        data = &DvbtSignal();
    else if (kind == "ts")
    {
        ts = TestStream(TestPackets);
        data = &ts;
    }
    else if (kind == "silence")
    {
        silence.assign(1u << 20, 0);
        data = &silence;
    }
    if (data == nullptr || data->empty())
    {
        error = "no signal \"" + kind + "\" to write to " + path;
        return false;
    }
    // Written under a temporary name, so that a reader never sees a part.
    const std::string temp = path + ".part";
    // O_NOFOLLOW makes the open fail if the temporary name is a link, and O_TRUNC drops what an
    // earlier broken-off write left.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteAll(fd, data->data(), data->size());
    ::close(fd);
    // The rename stays within one directory and so swaps the whole file in at one stroke.
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0)
    {
        ::unlink(temp.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace EmuSignalFiles
