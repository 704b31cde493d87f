// The encoder tests' fixture on the emulated encoder board of /dev/Orb3
// (port 8), the reader of the stream port 8 delivers, and the peers' views
// of a capture (ffprobe, decoded tones, signalstats, the AC-3 BSI).
#ifndef NURVO_ENCODER_TESTS_ENCBOARDFIXTURE_H
#define NURVO_ENCODER_TESTS_ENCBOARDFIXTURE_H

#include "EncBoard.h"
#include "EncTestPars.h"
#include "Encoder/VexorEncControl.h"
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "PeerCheck.h"
#include "PeerProgram.h"
#include "TsScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace {

// The public control with its internal one in reach.
class EncControlProbe : public KyEncControl
{
public:
    EncControl* Impl() { return m_pEnc; }
};

class EncControlTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        m_Enc.Detach();
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // The default cards with keys added to the encoder board.
    void UseBoard(const std::string& keys)
    {
        std::string cards = EmuControl::DefaultDescription();
        ASSERT_TRUE(ReplaceFirst(cards, "[encoder-board]\n", "[encoder-board]\n" + keys + "\n"));
        WriteCards(cards);
    }
    void Attach(NURVO_RESULT ready = NURVO_OK, int waitMs = InitWaitMs)
    {
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
        ASSERT_EQ(NURVO_OK, m_Enc.AttachToPort(&m_Device, EncPort));
        ASSERT_EQ(ready, m_Enc.WaitForInitialized(waitMs));
    }
    int State()
    {
        KyEncControl::OpState s;
        EXPECT_EQ(NURVO_OK, m_Enc.GetOperationalState(s));
        return s.m_State;
    }
    void Run()
    {
        KyEncControl::OpState s;
        s.m_State = 3;
        ASSERT_EQ(NURVO_OK, m_Enc.SetOperationalState(s));
    }
    void Stop()
    {
        KyEncControl::OpState s;
        s.m_State = 2;
        ASSERT_EQ(NURVO_OK, m_Enc.SetOperationalState(s));
    }
    // Holds the encoder (no public state does): the multiplexer sends what
    // it queued, then PSI, PCR and nulls.
    void Hold()
    {
        KyEncControl::OpState s;
        s.m_State = 2;
        ASSERT_EQ(NURVO_OK, m_Enc.Impl()->SetOperationalState(s, EncControl::ES_HOLD));
    }
    // The board's journal lines since the last call.
    std::vector<std::string> Journal()
    {
        std::ifstream in(PathOf("encoder-board-orb2195.journal"));
        std::vector<std::string> lines;
        std::string line;
        for (size_t n = 0; std::getline(in, line); ++n)
            if (n >= m_JournalSeen)
                lines.push_back(line);
        m_JournalSeen += lines.size();
        return lines;
    }
    static std::string Commands(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& l : lines)
            if (l.compare(0, 8, "command ") == 0)
                text += l.substr(8);
        return text;
    }

    KyDevice m_Device;
    EncControlProbe m_Enc;
    size_t m_JournalSeen = 0;
};

// Reads port 8 through the memoryless TS input into a scan; pmt gets the
// first PMT packet on pmtPid since the last NewScan, lastPmt the latest.
class EncStreamReader
{
public:
    explicit EncStreamReader(KyDevice& device)
    {
        EXPECT_EQ(NURVO_OK, m_Inp.AttachToPort(&device, EncPort, true));
        EXPECT_EQ(NURVO_OK, m_Inp.SetRxMode(17));
        EXPECT_EQ(NURVO_OK, m_Inp.SetRxControl(1));
    }
    ~EncStreamReader() { m_Inp.Detach(0); }
    // Reads the bytes (whole packets) into the scan. The board's stream
    // waits for a starting encoder, which takes seconds on a busy machine:
    // each read may wait long, and ends as soon as its packets are there.
    NURVO_RESULT Read(size_t bytes, int timeOutMs = 60000)
    {
        std::vector<unsigned char> data;
        for (size_t done = 0; done < bytes; done += data.size())
        {
            data.resize(std::min<size_t>(ReadSize, (bytes - done + 187) / 188 * 188));
            if (NURVO_RESULT r = m_Inp.Read(reinterpret_cast<char*>(data.data()), static_cast<int>(data.size()),
                                            timeOutMs))
                return r;
            for (size_t at = 0; at < data.size(); at += 188)
            {
                const int pid = TsScan::PidOf(&data[at]);
                if (pid == m_PmtPid)
                {
                    m_LastPmt.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at) + 188);
                    if (m_Pmt.empty())
                        m_Pmt = m_LastPmt;
                }
                if (pid == 0)
                    m_Pats.push_back(m_Scan.m_Index);
                m_Scan.Take(&data[at]);
            }
            if (m_Out.is_open())
                m_Out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        }
        return NURVO_OK;
    }
    // Starts a new scan (and PMT and PAT record).
    void NewScan()
    {
        m_Scan = TsScan::Scan();
        m_Pmt.clear();
        m_LastPmt.clear();
        m_Pats.clear();
    }
    // Reads what the FIFO holds now.
    NURVO_RESULT ReadHeld()
    {
        int load = 0;
        if (NURVO_RESULT r = m_Inp.GetFifoLoad(load))
            return r;
        return Read(static_cast<size_t>(load) / 188 * 188);
    }
    // Reads the stream of that many milliseconds at the rate.
    NURVO_RESULT ReadMs(int ms, int64_t rate)
    {
        return Read(static_cast<size_t>(rate / 8 * ms / 1000) / 188 * 188);
    }

    static constexpr size_t ReadSize = 188 * 500;
    KyInpChannel m_Inp;
    std::ofstream m_Out;                // a capture, when open
    TsScan::Scan m_Scan;
    int m_PmtPid = 80;
    std::vector<unsigned char> m_Pmt;
    std::vector<unsigned char> m_LastPmt;
    std::vector<uint64_t> m_Pats;       // scan index of each PAT packet
};

// The time of a packet of a scan by the PCRs around it, in ms of the
// stream's clock. The stream is of constant rate between PCRs but for one
// change of rate: in a PCR interval of neither its neighbours' rates, the
// packets before the change went at the earlier rate, the rest at the later.
double EncTimeMsOf(const TsScan::Scan& scan, uint64_t index)
{
    const auto& p = scan.m_Pcrs;
    if (p.size() < 2)
        return 0;
    size_t k = 1;
    while (k + 1 < p.size() && p[k].first < index)
        ++k;
    // Packets a second in the interval from PCR j - 1 to j.
    auto rate = [&p](size_t j) {
        return static_cast<double>(p[j].first - p[j - 1].first) * 27e6 / static_cast<double>(p[j].second - p[j - 1].second);
    };
    auto near = [](double a, double b) { return std::abs(a - b) <= a * 0.002; };
    const double t0 = static_cast<double>(p[k - 1].second) / 27e6;
    const double n = static_cast<double>(index) - static_cast<double>(p[k - 1].first);
    const double r = rate(k);
    if (k >= 2 && k + 1 < p.size() && !near(rate(k - 1), r) && !near(rate(k + 1), r))
    {
        const double r1 = rate(k - 1), r2 = rate(k + 1);
        const double ticks = static_cast<double>(p[k].second - p[k - 1].second) / 27e6;
        const double packets = static_cast<double>(p[k].first - p[k - 1].first);
        const double n1 = (ticks - packets / r2) / (1 / r1 - 1 / r2);
        return 1000 * (t0 + (n <= n1 ? n / r1 : n1 / r1 + (n - n1) / r2));
    }
    return 1000 * (t0 + n / r);
}

// The largest gap between the PAT packets a reader saw, in ms.
double EncMaxPatGapMs(const EncStreamReader& reader)
{
    double gap = 0;
    for (size_t i = 1; i < reader.m_Pats.size(); ++i)
        gap = std::max(gap, EncTimeMsOf(reader.m_Scan, reader.m_Pats[i]) -
                                EncTimeMsOf(reader.m_Scan, reader.m_Pats[i - 1]));
    return gap;
}

bool EncHaveFfmpeg()
{
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0 && std::system("ffprobe -version >/dev/null 2>&1") == 0;
}

// ffprobe's view of a capture: "section.key=value" lines of the entries.
std::map<std::string, std::string> EncProbe(const std::string& capture, const std::string& entries,
                                            const std::string& text)
{
    std::map<std::string, std::string> values;
    if (std::system(("ffprobe -v error -show_entries " + entries + " -of flat '" + capture + "' > '" + text + "'")
                        .c_str()) != 0)
        return values;
    std::ifstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    std::remove(text.c_str());
    return values;
}

// The ffprobe values of the stream on a PID ("codec_name" and so on, as
// asked for in EncProbe), found by its "id".
std::map<std::string, std::string> EncStreamOf(const std::map<std::string, std::string>& probe, int pid)
{
    char id[16];
    std::snprintf(id, sizeof(id), "0x%x", pid);
    std::map<std::string, std::string> stream;
    for (const auto& entry : probe)
    {
        const std::string& key = entry.first;
        if (key.compare(0, 15, "streams.stream.") != 0 || entry.second != id ||
            key.size() < 3 || key.compare(key.size() - 3, 3, ".id") != 0)
            continue;
        const std::string prefix = key.substr(0, key.size() - 2);
        for (const auto& field : probe)
            if (field.first.compare(0, prefix.size(), prefix) == 0)
                stream[field.first.substr(prefix.size())] = field.second;
    }
    return stream;
}

// Expects each field of the stream to hold its value.
void EncExpectFields(const std::map<std::string, std::string>& stream,
                     std::initializer_list<std::pair<const char*, const char*>> fields)
{
    for (const auto& f : fields)
    {
        const auto it = stream.find(f.first);
        EXPECT_EQ(f.second, it != stream.end() ? it->second : "(none)") << f.first;
    }
}

// The frequency of each channel of the capture's stream on a PID, from its
// upward zero crossings after the first 0.2 s; empty when it cannot decode.
// samples gets the samples per channel decoded.
std::vector<double> EncTones(const std::string& capture, int pid, int channels, size_t* samples = nullptr)
{
    const std::string pcm = capture + ".pcm";
    const std::string command = "ffmpeg -v error -y -i '" + capture + "' -map 0:i:" + std::to_string(pid) +
                                " -f s16le -ac " + std::to_string(channels) + " -ar 48000 '" + pcm + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::vector<char> bytes = ReadFile(pcm);
    std::remove(pcm.c_str());
    const size_t frames = bytes.size() / (2u * static_cast<size_t>(channels));
    if (samples != nullptr)
        *samples = frames;
    const size_t skip = 48000 / 5;
    if (frames <= skip + 4800)
        return {};
    std::vector<double> tones;
    for (int c = 0; c < channels; ++c)
    {
        auto sample = [&](size_t f) {
            int16_t v = 0;
            std::memcpy(&v, bytes.data() + (f * static_cast<size_t>(channels) + static_cast<size_t>(c)) * 2, 2);
            return v;
        };
        int crossings = 0;
        for (size_t f = skip + 1; f < frames; ++f)
            crossings += sample(f - 1) < 0 && sample(f) >= 0 ? 1 : 0;
        tones.push_back(crossings * 48000.0 / static_cast<double>(frames - skip - 1));
    }
    return tones;
}

// The tone of input audio channel c of source port 1.
inline double EncTone(int c)
{
    return 250.0 * (c + 1);
}

// The last value of each signalstats key over the video of a capture (the
// mean of the last four frames).
std::map<std::string, double> EncSignalStats(const std::string& capture, const std::string& text)
{
    std::map<std::string, double> last;
    const std::string command = "ffmpeg -v error -i '" + capture + "' -map 0:v:0 -vf signalstats,metadata=print:file='" +
                                text + "' -f null - 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return last;
    std::ifstream in(text);
    std::map<std::string, std::vector<double>> values;
    std::string line;
    while (std::getline(in, line))
    {
        const size_t key = line.find("signalstats.");
        const size_t eq = line.find('=');
        if (key != std::string::npos && eq != std::string::npos)
            values[line.substr(key + 12, eq - key - 12)].push_back(std::atof(line.c_str() + eq + 1));
    }
    std::remove(text.c_str());
    for (const auto& v : values)
    {
        const size_t n = std::min<size_t>(4, v.second.size());
        double sum = 0;
        for (size_t i = v.second.size() - n; i < v.second.size(); ++i)
            sum += v.second[i];
        last[v.first] = n > 0 ? sum / static_cast<double>(n) : 0;
    }
    return last;
}

// The bit-stream information of the first AC-3 sync frame of a capture's
// stream on a PID (A/52 5.3.2).
struct EncAc3Bsi
{
    bool m_Found = false;
    int m_Bsid = -1, m_Bsmod = -1, m_Acmod = -1, m_Lfeon = -1, m_Dialnorm = -1;
    int m_Copyright = -1, m_Original = -1;
};

EncAc3Bsi EncAc3BsiOf(const std::string& capture, int pid)
{
    EncAc3Bsi bsi;
    const std::string raw = capture + ".ac3";
    if (std::system(("ffmpeg -v error -y -i '" + capture + "' -map 0:i:" + std::to_string(pid) +
                     " -c copy -f ac3 '" + raw + "'")
                        .c_str()) != 0)
        return bsi;
    std::vector<unsigned char> b = ReadBytes(raw);
    std::remove(raw.c_str());
    size_t at = 0;
    while (at + 16 <= b.size() && !(b[at] == 0x0B && b[at + 1] == 0x77))
        ++at;
    if (at + 16 > b.size())
        return bsi;
    size_t bit = (at + 4) * 8;      // after syncword and crc1
    auto get = [&](int n) {
        int v = 0;
        for (int i = 0; i < n; ++i, ++bit)
            v = (v << 1) | ((b[bit / 8] >> (7 - bit % 8)) & 1);
        return v;
    };
    get(8);                         // fscod, frmsizecod
    bsi.m_Bsid = get(5);
    bsi.m_Bsmod = get(3);
    bsi.m_Acmod = get(3);
    if ((bsi.m_Acmod & 1) != 0 && bsi.m_Acmod != 1)
        get(2);                     // cmixlev
    if ((bsi.m_Acmod & 4) != 0)
        get(2);                     // surmixlev
    if (bsi.m_Acmod == 2)
        get(2);                     // dsurmod
    bsi.m_Lfeon = get(1);
    bsi.m_Dialnorm = get(5);
    for (int pass = 0; pass < (bsi.m_Acmod == 0 ? 2 : 1); ++pass)
    {
        if (pass == 1)
            get(5);                 // dialnorm2
        if (get(1))
            get(8);                 // compr
        if (get(1))
            get(8);                 // langcod
        if (get(1))
            get(7);                 // mixlevel, roomtyp
    }
    bsi.m_Copyright = get(1);
    bsi.m_Original = get(1);
    bsi.m_Found = true;
    return bsi;
}

} // namespace

#endif // NURVO_ENCODER_TESTS_ENCBOARDFIXTURE_H
