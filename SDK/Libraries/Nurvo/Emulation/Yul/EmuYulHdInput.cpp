/*
 * A device thread wakes once per frame period, takes a frame from the output's queue, the input
 * file or plain black, encodes it into 32-bit words for the current receive mode and copies these
 * into a block ring shared with the host. Callers reach it through Register, SetRxMode,
 * WriteOutput and Unregister, which share its state under m_Mutex and signal through m_Wake.
 * Encoding and ring writes run without that lock: m_Generation tells a running write that its
 * stream has ended, and m_Writing makes Unregister wait for it. Streaming needs both a registered
 * ring and a nonzero mode; until then the thread only drains the output queue.
 */
#include "Yul/EmuYulHdInput.h"

#include "Core/EmuCpuAccount.h"
#include "Core/EmuFiles.h"
#include "Signals/EmuSdiFrame.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t SyncWord = 0x000FFFFFu;
constexpr uint32_t MarkerWord = 0xF0000000u;
constexpr uint32_t BadMarkerWord = 0x12345678u;
constexpr uint16_t SegmentEnd = 0x3FE;
constexpr size_t MaxWaitingFrames = 8;
// How long WriteOutput waits for room in the queue before it reports failure.
constexpr std::chrono::milliseconds OutputPatience(5000);
// Measured on the steady clock, so a scaled video clock does not change how long the host may hold
// a block.
constexpr std::chrono::milliseconds BlockPatience(200);

// An empty name passes because both file keys are optional. Separators and the dot names are
// refused, since the constructor appends the name to the directory as it stands.
bool NameInDir(const std::string& name)
{
    return name.empty() ||
           (name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name != "." &&
            name != "..");
}

// Packs 10-bit symbols and bytes into little-endian words.
class WordWriter
{
public:
    explicit WordWriter(std::vector<uint32_t>& words) : m_Words(words) {}
    // At most 31 bits wait between calls, so adding 10 never overflows the 64-bit accumulator, and
    // one push per call is enough.
    void Symbol(uint32_t symbol)
    {
        m_Acc |= static_cast<uint64_t>(symbol & 0x3FF) << m_Bits;
        m_Bits += 10;
        if (m_Bits >= 32)
        {
            m_Words.push_back(static_cast<uint32_t>(m_Acc));
            m_Acc >>= 32;
            m_Bits -= 32;
        }
    }
    // A run of symbols: whole groups of 16 (five words) packed at once
    // while the writer stands on a word boundary.
    void Symbols(const uint16_t* symbols, size_t count)
    {
        // Bits left by earlier symbols or bytes would shift the packed run, so symbols go singly
        // until the accumulator is empty. After 8 waiting bits, for example, that takes 12
        // symbols: 8 + 120 = 128 bits, four full words.
        size_t i = 0;
        for (; i < count && m_Bits != 0; i++)
            Symbol(symbols[i]);
        // 16 symbols of 10 bits are 160 bits, exactly five words, so the bulk run also ends on a
        // word boundary and m_Acc stays empty.
        const size_t whole = (count - i) / 16 * 16;
        if (whole > 0)
        {
            // Little-endian words: their bytes are the packed bytes.
            const size_t at = m_Words.size();
            m_Words.resize(at + whole / 16 * 5);
            EmuSdiFrame::Pack(symbols + i, static_cast<int>(whole), 64, reinterpret_cast<uint8_t*>(&m_Words[at]));
            i += whole;
        }
        for (; i < count; i++)
            Symbol(symbols[i]);
    }
    void Byte(uint8_t byte)
    {
        m_Acc |= static_cast<uint64_t>(byte) << m_Bits;
        m_Bits += 8;
        if (m_Bits >= 32)
        {
            m_Words.push_back(static_cast<uint32_t>(m_Acc));
            m_Acc >>= 32;
            m_Bits -= 32;
        }
    }
    // The rest of the word is left zero.
    void Flush()
    {
        // On a word boundary nothing is pushed, so flushing twice adds no padding word.
        if (m_Bits > 0)
            m_Words.push_back(static_cast<uint32_t>(m_Acc));
        m_Acc = 0;
        m_Bits = 0;
    }

private:
    std::vector<uint32_t>& m_Words;
    uint64_t m_Acc = 0;
    // Number of valid low bits in m_Acc, below 32 between calls.
    int m_Bits = 0;
};

// The words of every 000 3FF 3FF packet of one stream in [from, to) of the
// line, step 1 (SD) or 2 (one HD stream).
std::vector<uint16_t> Packets(const uint16_t* line, int from, int to, int step)
{
    std::vector<uint16_t> out;
    auto at = [&](int i) { return line[from + i * step]; };
    // Rounds up, so a last symbol that starts inside the range still counts: 7 positions at step 2
    // give 4 symbols.
    const int n = (to - from + step - 1) / step;
    int i = 0;
    while (i + 7 <= n)
    {
        if (at(i) == 0 && at(i + 1) == 0x3FF && at(i + 2) == 0x3FF)
        {
            // The low 8 bits of the sixth word are the data count. The other 7 words are the
            // three-word header, two identifiers, the count itself and the checksum, so a count of
            // 4 makes a packet of 11 words.
            const int length = (at(i + 5) & 0xFF) + 7;
            // A packet that would run past the range is not copied; the search goes on one symbol
            // later.
            if (i + length <= n)
            {
                for (int k = 0; k < length; k++)
                    out.push_back(at(i + k));
                i += length;
                continue;
            }
        }
        i++;
    }
    return out;
}

// Writes one ancillary segment. The end word is sent even when no packet was found, so a reader
// can find the end of an empty segment: one end word for SD, two for HD.
void AncSegments(WordWriter& out, const uint16_t* line, int from, int to, bool hd)
{
    if (!hd)
    {
        for (uint16_t w : Packets(line, from, to, 1))
            out.Symbol(w);
        out.Symbol(SegmentEnd);
        return;
    }
    // HD lines alternate chroma and luma symbols, so the two streams start one symbol apart and
    // are both read at step 2.
    const std::vector<uint16_t> c = Packets(line, from, to, 2);
    const std::vector<uint16_t> y = Packets(line, from + 1, to, 2);
    size_t i = 0;
    while (i < c.size() && i < y.size())
    {
        out.Symbol(c[i]);
        out.Symbol(y[i]);
        i++;
    }
    // This branch also takes streams of equal length, which then end with two end words in a row.
    // With 2 chroma and 3 luma words the output is c0 y0 c1 y1 3FE y2 3FE.
    if (i == c.size())
    {
        // Chroma ended: its end word in the first place, then the luma alone.
        out.Symbol(SegmentEnd);
        for (; i < y.size(); i++)
            out.Symbol(y[i]);
        out.Symbol(SegmentEnd);
    }
    else
    {
        // Luma ended first, so its end word takes the second place of the pair. With 3 chroma
        // words and 1 luma word the output is c0 y0 c1 3FE c2 3FE.
        out.Symbol(c[i++]);
        out.Symbol(SegmentEnd);
        for (; i < c.size(); i++)
            out.Symbol(c[i]);
        out.Symbol(SegmentEnd);
    }
}

// Picks the last line of each block of divisor video lines, counted from the start of its field.
// Divisor 4 takes offsets 3, 7, 11 and so on, which guarantees ScaledRow the lines above it in the
// same field; divisor 1 takes every video line.
bool Selected(const MxFramePropsSdi& props, int line, int divisor)
{
    const int field = props.Line2Field(line);
    return props.IsVideoLine(line) && (line - props.FieldVideoStartLine(field)) % divisor == divisor - 1;
}

} // namespace

bool EmuYulHdInput::ReadConfig(const EmuSection& section, Config& config, std::string& error)
{
    int64_t vidStd = NURVO_VIDSTD_1080I50;
    if (!section.GetInt("port", config.m_Port, error) || !section.GetInt("output", config.m_Output, error) ||
        !section.GetInt("sdi-input-std", vidStd, error) || !section.GetString("sdi-input", config.m_InputFile, error) ||
        !section.GetString("stream-dump", config.m_DumpFile, error) ||
        !section.GetInt("block-fill", config.m_BlockFill, error) ||
        !section.GetInt("fault-bad-mode", config.m_FaultBadMode, error) ||
        !section.GetInt("fault-no-marker", config.m_FaultNoMarker, error) ||
        !section.GetInt("fault-lost-blocks", config.m_FaultLost, error) ||
        !section.GetInt("fault-bad-count", config.m_FaultBadCount, error) ||
        !section.GetInt("fault-first-block", config.m_FaultFirstBlock, error) || !config.m_Clock.Load(section, error))
        return false;
    KyVideoStandard standard;
    standard.m_VidStd = static_cast<int>(vidStd);
    // Checked here because the constructor calls Init with the same code and does not look at the
    // result.
    if (!MxFramePropsSdi().Init(standard))
    {
        error = section.Where() + ": \"sdi-input-std\" is the code of an SDI video standard";
        return false;
    }
    config.m_VidStd = static_cast<int>(vidStd);
    if (!NameInDir(config.m_InputFile) || !NameInDir(config.m_DumpFile))
    {
        error = section.Where() + ": \"sdi-input\" and \"stream-dump\" name files in the emulation directory";
        return false;
    }
    // Keeps the 32-bit words of the stream whole within a block. Zero passes and makes WriteRing
    // fill blocks to the full block size.
    if (config.m_BlockFill < 0 || config.m_BlockFill % 4 != 0)
    {
        error = section.Where() + ": \"block-fill\" is a multiple of 4 bytes";
        return false;
    }
    return true;
}

//-----------------------------------------------------------------------------
// The stream writer

void EmuYulHdInput::ScaledRow(const MxFramePropsSdi& props, const std::vector<uint16_t>& frame, int line, int divisor,
                              uint8_t* out)
{
    // Lines are numbered from 1 and stored one after another, with the active video as the last a
    // symbols of each line. The caller must pass a line with divisor - 1 lines before it, as
    // Selected ensures.
    const int ls = props.LineNumSymbols();
    const int a = props.LineNumSymbolsVideo();
    const int active = ls - a;
    // Each group gives 4 output bytes, so a row holds a / divisor bytes. With 3840 active symbols
    // and divisor 2 that is 480 groups and 1920 bytes.
    const int groups = a / divisor / 4;
    const uint16_t* last = &frame[static_cast<size_t>(line - 1) * ls + active];
    for (int g = 0; g < groups; g++)
    {
        const int base = 4 * divisor * g;
        unsigned y1 = 0;
        unsigned y2 = 0;
        for (int k = 0; k < divisor; k++)
        {
            const uint16_t* row = &frame[static_cast<size_t>(line - divisor + k) * ls + active + base];
            for (int j = 0; j < divisor; j++)
            {
                // Luma sits at the odd offsets; the first divisor samples of the group go to y1
                // and the next divisor samples to y2, summed over all lines of the block.
                y1 += row[1 + 2 * j];
                y2 += row[1 + 2 * (divisor + j)];
            }
        }
        const unsigned samples = static_cast<unsigned>(divisor * divisor);
        out[4 * g] = static_cast<uint8_t>(last[base] >> 2);
        // The mean is truncated before the shift to 8 bits. With divisor 2 and samples 400, 401,
        // 402 and 404 the sum is 1607, the mean 401 and the byte 100.
        out[4 * g + 1] = static_cast<uint8_t>((y1 / samples) >> 2);
        out[4 * g + 2] = static_cast<uint8_t>(last[base + 2] >> 2);
        out[4 * g + 3] = static_cast<uint8_t>((y2 / samples) >> 2);
    }
}

// Replaces the contents of words with a three-word header and the body for the mode. A mode
// without a case, such as the 12 that Run passes for a fault frame, yields the header alone.
void EmuYulHdInput::EncodeFrame(const MxFramePropsSdi& props, const std::vector<uint16_t>& frame, int mode,
                                int sequence, std::vector<uint32_t>& words)
{
    words.clear();
    words.push_back(SyncWord);
    words.push_back(MarkerWord);
    // Sequence byte in bits 0-7, mode in bits 8-11: sequence 5 in mode 3 gives 0x305.
    words.push_back(static_cast<uint32_t>(sequence & 0xFF) | (static_cast<uint32_t>(mode & 0xF) << 8));
    const int ls = props.LineNumSymbols();
    const int a = props.LineNumSymbolsVideo();
    const int active = ls - a;
    const int lines = props.NumLines();
    const bool hd = !props.IsSd();
    WordWriter out(words);
    auto line = [&](int l) { return &frame[static_cast<size_t>(l - 1) * ls]; };
    auto videoLines = [&](const std::function<void(int)>& each) {
        for (int l = 1; l <= lines; l++)
            if (props.IsVideoLine(l))
                each(l);
    };
    std::vector<uint8_t> row(static_cast<size_t>(a));
    switch (mode)
    {
    // The whole frame with blanking, as 10-bit symbols; mode 15 sends the same symbols cut to
    // their upper 8 bits.
    case 2:
        out.Symbols(frame.data(), frame.size());
        break;
    case 15:
        for (size_t i = 0; i < frame.size(); i++)
            out.Byte(static_cast<uint8_t>(frame[i] >> 2));
        break;
    // Active video only. Rows follow each other without padding here and in modes 9 and 10, so a
    // row need not start on a word boundary; only the final flush pads.
    case 7:
    case 8:
        videoLines([&](int l) {
            if (mode == 7)
                out.Symbols(line(l) + active, static_cast<size_t>(a));
            else
                for (int i = 0; i < a; i++)
                    out.Byte(static_cast<uint8_t>(line(l)[active + i] >> 2));
        });
        break;
    case 9:
    case 10:
    {
        const int d = mode == 9 ? 2 : 4;
        videoLines([&](int l) {
            if (!Selected(props, l, d))
                return;
            ScaledRow(props, frame, l, d, row.data());
            for (int i = 0; i < a / d; i++)
                out.Byte(row[static_cast<size_t>(i)]);
        });
        break;
    }
    // Modes with ancillary data go line by line: the HANC segment and a flag symbol, then either
    // the ancillary segment of a VANC line or, except in mode 1, the video row. Each part is
    // flushed, so the next one starts on a word boundary.
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    {
        const int d = mode == 5 ? 2 : mode == 6 ? 4 : 1;
        for (int l = 1; l <= lines; l++)
        {
            const uint16_t* symbols = line(l);
            AncSegments(out, symbols, props.m_NumSymbolsEav, props.m_NumSymbolsEav + props.m_NumSymbolsHanc, hd);
            const bool vanc = props.IsVancLine(l);
            // Tells the reader what follows on this line: 0x100 marks field 2 and 0x080 a VANC
            // line, so a VANC line of field 2 carries 0x180.
            out.Symbol((props.Line2Field(l) == 2 ? 0x100u : 0u) | (vanc ? 0x080u : 0u));
            out.Flush();
            if (vanc)
            {
                AncSegments(out, symbols, active, ls, hd);
                out.Flush();
                continue;
            }
            // Lines that scaling skips still send their HANC segment and flag symbol; only the
            // video row is left out. With d = 1 no video line is skipped.
            if (mode == 1 || !Selected(props, l, d))
                continue;
            if (mode == 3)
                out.Symbols(symbols + active, static_cast<size_t>(a));
            else if (mode == 4)
                for (int i = 0; i < a; i++)
                    out.Byte(static_cast<uint8_t>(symbols[active + i] >> 2));
            else
            {
                ScaledRow(props, frame, l, d, row.data());
                for (int i = 0; i < a / d; i++)
                    out.Byte(row[static_cast<size_t>(i)]);
            }
            out.Flush();
        }
        break;
    }
    default:
        break;
    }
    out.Flush();
}

//-----------------------------------------------------------------------------
// The device

EmuYulHdInput::EmuYulHdInput(const Config& config, const std::string& dir, int blockSize,
                             std::function<void()> onUnderflow)
    : m_Config(config), m_BlockSize(blockSize), m_OnUnderflow(std::move(onUnderflow))
{
    KyVideoStandard standard;
    standard.m_VidStd = config.m_VidStd;
    m_Props.Init(standard);
    EmuSdiFrame black(m_Props);
    black.MakeBlack();
    const size_t frameSymbols = static_cast<size_t>(m_Props.FrameNumSymbols());
    // Made once and copied whenever a black frame is needed. The copy relies on the lines of
    // EmuSdiFrame lying one after another in memory.
    m_Black.assign(black.Line(1), black.Line(1) + frameSymbols);
    if (!config.m_InputFile.empty())
    {
        std::string bytes;
        // Only whole frames are kept; a shorter tail is ignored. A file that can't be read or
        // holds less than one frame leaves the list empty, and NextFrame falls back to black.
        if (EmuReadTextFile(dir + "/" + config.m_InputFile, bytes))
            for (size_t at = 0; at + 2 * frameSymbols <= bytes.size(); at += 2 * frameSymbols)
            {
                std::vector<uint16_t> frame(frameSymbols);
                std::memcpy(frame.data(), bytes.data() + at, 2 * frameSymbols);
                m_FileFrames.push_back(std::move(frame));
            }
    }
    if (!config.m_DumpFile.empty())
    {
        // An existing dump is emptied, and a symbolic link in its place is not followed. When the
        // open fails, m_pDump stays null and the device streams without a dump.
        const int fd = ::open((dir + "/" + config.m_DumpFile).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            m_pDump = ::fdopen(fd, "wb");
    }
    // Started last, because Run uses the properties, frames and dump file set up above.
    m_Thread = std::thread([this]() { Run(); });
}

EmuYulHdInput::~EmuYulHdInput()
{
    {
        // The flag is set under the lock so that the thread can't miss it between testing m_Stop
        // and going to sleep.
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    // The dump is closed only after the join, because WriteRing writes to it on the device thread.
    m_Thread.join();
    if (m_pDump != nullptr)
        std::fclose(m_pDump);
}

bool EmuYulHdInput::Register(uint8_t* buffer, uint32_t size, const void* owner)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // One ring at a time: the present one has to be unregistered first.
    if (m_pRing != nullptr)
        return false;
    m_pRing = buffer;
    m_RingSize = size;
    m_pOwner = owner;
    // Makes Run publish the index of its first block in the new ring before it fills any.
    m_Fresh = true;
    return true;
}

bool EmuYulHdInput::Unregister(const void* owner)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // A null owner ends whichever registration is present; another owner's call changes nothing.
    if (m_pRing == nullptr || (owner != nullptr && owner != m_pOwner))
        return false;
    // The new generation makes a running WriteRing give up at its next check. The wait releases
    // the lock meanwhile, so the thread can clear m_Writing; only then is the pointer dropped and
    // the caller free to release the buffer.
    m_Generation++;
    m_Wake.wait(lock, [this]() { return !m_Writing; });
    m_pRing = nullptr;
    m_RingSize = 0;
    m_pOwner = nullptr;
    m_Mode = 0;
    return true;
}

int EmuYulHdInput::SetRxMode(int mode)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Only a start from mode 0 publishes a first block again. Switching between two nonzero modes
    // keeps the stream, its ring position and its generation.
    if (m_Mode == 0 && mode != 0)
        m_Fresh = true;
    if (m_Mode != 0 && mode == 0)
        m_Generation++;
    m_Mode = mode;
    // Run takes the mode and the frame number under this same lock, so the next frame to be
    // numbered carries this byte. At a count of 300 the result is 44. Stopping does not reset the
    // count.
    return static_cast<int>(m_StreamFrame & 0xFF);
}

bool EmuYulHdInput::WriteOutput(const uint8_t* data, size_t count, bool sending)
{
    const EmuCpuAccount::Scope card;
    const size_t frameSymbols = static_cast<size_t>(m_Props.FrameNumSymbols());
    const size_t frameBytes = static_cast<size_t>(EmuSdiFrame::RunBytes(static_cast<int64_t>(frameSymbols), 64));
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        // Set before any data is queued, so a call with no bytes can still switch the sending
        // state that NextFrame reads.
        m_OutSending = sending;
    }
    // Frames are unpacked outside the device's lock, which its frame clock
    // takes; only the queue needs it.
    std::lock_guard<std::mutex> partial(m_OutPartialMutex);
    m_OutPartial.insert(m_OutPartial.end(), data, data + count);
    size_t used = 0;
    bool ok = true;
    // A write need not end on a frame boundary: a remainder shorter than a frame stays in
    // m_OutPartial and is completed by the next write.
    while (ok && m_OutPartial.size() - used >= frameBytes)
    {
        std::vector<uint16_t> frame(frameSymbols);
        EmuSdiFrame::Unpack(m_OutPartial.data() + used, static_cast<int>(frameSymbols), 64, frame.data());
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Room appears when Run takes a frame, which it also does while nobody receives. The wait
        // ends early, and the call fails, when the device stops.
        ok = m_Wake.wait_for(lock, OutputPatience, [this]() { return m_Stop || m_OutFrames.size() < MaxWaitingFrames; }) &&
             !m_Stop;
        if (ok)
        {
            m_OutFrames.push_back(std::move(frame));
            used += frameBytes;
        }
    }
    // Drops only what was queued; after a timeout the frames that found no room stay here and go
    // first at the next write.
    m_OutPartial.erase(m_OutPartial.begin(), m_OutPartial.begin() + static_cast<long>(used));
    return ok;
}

// Chooses the source by priority: a queued output frame, black with an underflow report while the
// output is sending, the next file frame, then black. Takes m_Mutex itself, so it must be called
// without it.
void EmuYulHdInput::NextFrame(std::vector<uint16_t>& frame)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_OutFrames.empty())
    {
        frame = std::move(m_OutFrames.front());
        m_OutFrames.pop_front();
        // Unlocked before the notify, which wakes a WriteOutput waiting for room.
        lock.unlock();
        m_Wake.notify_all();
        return;
    }
    if (m_OutSending)
    {
        frame = m_Black;
        // The callback runs without the lock, so it can take other locks or call back into the
        // device without a deadlock.
        lock.unlock();
        if (m_OnUnderflow)
            m_OnUnderflow();
        return;
    }
    if (!m_FileFrames.empty())
    {
        frame = m_FileFrames[m_FilePos];
        // The position moves only when a file frame is used, so output frames in between pause the
        // file and do not skip any of it.
        m_FilePos = (m_FilePos + 1) % m_FileFrames.size();
        return;
    }
    frame = m_Black;
}

// Call with m_Mutex held. The ring is a header of five 32-bit words, one 8-byte descriptor per
// block, then the blocks.
bool EmuYulHdInput::RingSane() const
{
    if (m_pRing == nullptr || m_RingSize < 20 || m_BlockSize <= 0)
        return false;
    uint32_t blocks = 0;
    std::memcpy(&blocks, m_pRing + 12, 4);
    // Computed in 64 bits so that a huge block count can't wrap and pass. Four blocks of 1024
    // bytes need 20 + 4 * 1032 = 4148 bytes.
    return blocks > 0 && 20 + static_cast<uint64_t>(blocks) * (static_cast<uint64_t>(m_BlockSize) + 8) <= m_RingSize;
}

// Takes m_Mutex, which is not recursive, so WriteRing must run without it.
bool EmuYulHdInput::StreamGoes(uint64_t generation)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return !m_Stop && m_Mode != 0 && m_Generation == generation;
}

bool EmuYulHdInput::WriteRing(const std::vector<uint32_t>& words, uint8_t* ring, uint64_t generation, bool badCount)
{
    uint32_t blocks = 0;
    std::memcpy(&blocks, ring + 12, 4);
    uint32_t* header = reinterpret_cast<uint32_t*>(ring);
    uint32_t* desc = header + 5;
    uint8_t* data = ring + 20 + 8 * static_cast<size_t>(blocks);
    const size_t fill = static_cast<size_t>(m_Config.m_BlockFill > 0 ? std::min(m_Config.m_BlockFill, m_BlockSize)
                                                                      : m_BlockSize);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words.data());
    const size_t total = words.size() * 4;
    // A newly registered ring may have fewer blocks than the one the cursor was left in.
    if (m_Cursor >= static_cast<int>(blocks))
        m_Cursor = 0;
    // Each pass fills one block. With a fill of 4096, a frame of 10000 bytes takes three blocks of
    // 4096, 4096 and 1808 bytes, and the next frame starts in a fresh block.
    for (size_t at = 0; at < total; at += fill)
    {
        const size_t block = static_cast<size_t>(m_Cursor);
        const auto giveUp = std::chrono::steady_clock::now() + BlockPatience;
        // The first descriptor word is nonzero while the host owns the block. The acquire load
        // keeps the copy below from starting before the host's release of the block is seen.
        while (__atomic_load_n(&desc[2 * block], __ATOMIC_ACQUIRE) != 0)
        {
            if (!StreamGoes(generation))
                return false;
            if (std::chrono::steady_clock::now() >= giveUp)
            {
                // Header word 1 is the loss flag. The cursor stays on this block, so the next
                // frame resumes here and the host still finds the blocks in ring order.
                __atomic_store_n(&header[1], 1u, __ATOMIC_RELEASE);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Checked again because a free block skips the loop above, and the stream may have ended
        // since the last block.
        if (!StreamGoes(generation))
            return false;
        const size_t count = std::min(fill, total - at);
        std::memcpy(data + block * static_cast<size_t>(m_BlockSize), bytes + at, count);
        if (m_pDump != nullptr)
            std::fwrite(bytes + at, 1, count, m_pDump);
        // The fault changes only the reported count; the bytes copied stay within the block.
        const uint32_t reported = badCount && at == 0 ? static_cast<uint32_t>(m_BlockSize) + 4 : static_cast<uint32_t>(count);
        __atomic_store_n(&desc[2 * block + 1], reported, __ATOMIC_RELEASE);
        // Stored last: once the host sees the 1, the release order guarantees that it also sees
        // the data and the count.
        __atomic_store_n(&desc[2 * block], 1u, __ATOMIC_RELEASE);
        m_Cursor = (m_Cursor + 1) % static_cast<int>(blocks);
    }
    // Flushed after each complete frame, so the dump can be read while the device still runs.
    if (m_pDump != nullptr)
        std::fflush(m_pDump);
    return true;
}

void EmuYulHdInput::Run()
{
    const EmuCpuAccount::CardThread card;
    const int64_t start = m_Config.m_Clock.NowNs();
    const int64_t num = m_Props.m_Fps.m_Num;
    const int64_t den = m_Props.m_Fps.m_Den;
    std::vector<uint16_t> frame;
    std::vector<uint32_t> words;
    for (int64_t tick = 1;; tick++)
    {
        // Counted from the start and not from the previous tick, so truncation never adds up. At
        // 30000/1001 tick 1 falls at 33366666 ns, yet tick 3 at exactly 100100000 ns.
        const int64_t due = start + tick * 1000000000LL * den / num;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            // m_Wake is also signalled for queue room and finished writes, so the remaining time
            // is worked out anew after each wake-up.
            while (!m_Stop)
            {
                const int64_t left = due - m_Config.m_Clock.NowNs();
                if (left <= 0)
                    break;
                m_Wake.wait_for(lock, m_Config.m_Clock.RealOf(left));
            }
            if (m_Stop)
                return;
        }
        int mode = 0;
        int64_t index = 0;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            const bool streaming = m_Mode != 0 && RingSane();
            if (!streaming)
            {
                // Nobody receives: the output's waiting frame still goes.
                if (!m_OutFrames.empty())
                {
                    // Dropping one frame per period lets WriteOutput keep its pace without a
                    // receiver.
                    m_OutFrames.pop_front();
                    lock.unlock();
                    m_Wake.notify_all();
                }
                continue;
            }
        }
        NextFrame(frame);
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            // The lock was free during NextFrame, so the stream may have stopped. The frame taken
            // is then lost, but no sequence number is used up.
            if (m_Mode == 0 || !RingSane())
                continue;
            mode = m_Mode;
            index = m_StreamFrame++;
        }
        // Encoding is slow and runs unlocked. An unset fault is -1 and never matches, because
        // frame numbers start at 0.
        EncodeFrame(m_Props, frame, index == m_Config.m_FaultBadMode ? 12 : mode, static_cast<int>(index & 0xFF),
                    words);
        if (index == m_Config.m_FaultNoMarker)
            words[1] = BadMarkerWord;
        uint8_t* ring = nullptr;
        uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            // The mode or the ring may have changed meanwhile: the frame goes
            // only to the stream it was made for.
            if (m_Mode == 0 || !RingSane())
                continue;
            ring = m_pRing;
            generation = m_Generation;
            if (index == m_Config.m_FaultLost)
            {
                __atomic_store_n(reinterpret_cast<uint32_t*>(ring) + 1, 1u, __ATOMIC_RELEASE);
                // The number is already used, so the host sees a gap: with frame 5 lost, byte 6
                // follows 4.
                continue;
            }
            if (m_Fresh)
            {
                uint32_t blocks = 0;
                std::memcpy(&blocks, ring + 12, 4);
                // The same wrap as in WriteRing, done earlier so that the published index is the
                // block it will really fill first.
                if (m_Cursor >= static_cast<int>(blocks))
                    m_Cursor = 0;
                // Only the published index is falsified, and only at the very first start; the
                // writing still begins at m_Cursor.
                const bool fault = !m_FirstPublished && m_Config.m_FaultFirstBlock >= 0;
                __atomic_store_n(reinterpret_cast<uint32_t*>(ring) + 4,
                                 static_cast<uint32_t>(fault ? m_Config.m_FaultFirstBlock : m_Cursor), __ATOMIC_RELEASE);
                m_Fresh = false;
                m_FirstPublished = true;
            }
            // Set under the same lock that read the ring pointer, so Unregister can't drop the
            // ring between this step and the write.
            m_Writing = true;
        }
        // The result is not needed: a frame cut short is simply abandoned, and the next period
        // brings a new one.
        WriteRing(words, ring, generation, index == m_Config.m_FaultBadCount);
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Writing = false;
        }
        // Wakes an Unregister that waits for m_Writing to clear.
        m_Wake.notify_all();
    }
}
