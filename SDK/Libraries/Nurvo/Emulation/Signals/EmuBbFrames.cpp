/*
 * Builds a complete receive stream of DVB-S2 baseband frames in memory during construction and
 * then hands it out in order, once. Transport packets are read or made for each input stream,
 * packed into one continuous data field per stream, and the fields are cut in turn into stamped
 * frames. Alongside the bytes it keeps a record of each frame and the packets a receiver should
 * recover. Configured faults fall on fixed counts, not at random. The cutting relies on the ranges
 * that Load checks. After construction just the read position changes, under the mutex.
 */
#include "Signals/EmuBbFrames.h"

#include "Orb/EmuOrbMemless.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr int PacketSize = 188;
constexpr int HeaderBytes = 14;         // L3 header and baseband header
constexpr int DummySymbols = 3330;
constexpr double StartSeconds = 1000.0;

// Goes by the 13-bit PID alone, 0x1FFF for a null packet; the flag bits above it are masked off
// and the payload is not looked at.
bool IsNull(const uint8_t* packet)
{
    return ((packet[1] & 0x1F) << 8 | packet[2]) == 0x1FFF;
}

void NullPacket(uint8_t* packet)
{
    std::memset(packet, 0, PacketSize);
    packet[0] = 0x47;
    packet[1] = 0x1F;
    packet[2] = 0xFF;
    packet[3] = 0x10;
}

void PutBe16(uint8_t* to, unsigned value)
{
    to[0] = static_cast<uint8_t>(value >> 8);
    to[1] = static_cast<uint8_t>(value);
}

void PutLe32(uint8_t* to, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        to[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

// CRC-8 with polynomial 0xD5, most significant bit first, starting from 0. It covers the 187 bytes
// after a packet's sync byte in Pack and the first nine bytes of the baseband header in EmitFrame.
uint8_t EmuBbFrames::Crc8(const uint8_t* data, size_t size)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) != 0 ? static_cast<uint8_t>((crc << 1) ^ 0xD5) : static_cast<uint8_t>(crc << 1);
    }
    return crc;
}

bool EmuBbFrames::Load(const EmuSection& section, Config& config, std::string& error)
{
    if (!section.GetBool("bb-frames", config.m_Enabled, error))
        return false;
    const char* intKeys[] = {"bb-packets", "bb-nulls", "bb-modcod", "bb-frame-bytes", "bb-symbols",
                             "bb-symbol-rate", "bb-data-bytes", "bb-stamp", "bb-dummy-every", "bb-dummy-run",
                             "bb-crc-error-every", "bb-header-error-every", "bb-garbage-every",
                             "bb-garbage-bytes"};
    // Paired with intKeys by position, so a new key needs its entry at the same place in both
    // arrays.
    int64_t* intValues[] = {&config.m_Packets, &config.m_NullsPerTen, &config.m_ModCod, &config.m_FrameBytes,
                            &config.m_Symbols, &config.m_SymbolRate, &config.m_DataBytes, &config.m_StampBytes,
                            &config.m_DummyEvery, &config.m_DummyRun, &config.m_CrcErrorEvery,
                            &config.m_HeaderErrorEvery, &config.m_GarbageEvery, &config.m_GarbageBytes};
    for (size_t i = 0; i < sizeof(intKeys) / sizeof(intKeys[0]); ++i)
        if (!section.GetInt(intKeys[i], *intValues[i], error))
            return false;
    if (!section.GetString("bb-input", config.m_Input, error) || !section.GetBool("bb-npd", config.m_Npd, error) ||
        !section.GetBool("bb-issy", config.m_Issy, error) ||
        !section.GetBool("bb-full-frame", config.m_FullFrame, error))
        return false;
    if (const EmuEntry* streams = section.Find("bb-streams"))
    {
        if (!EmuParseInts(streams->m_Value, config.m_Streams) || config.m_Streams.empty())
        {
            error = section.Where() + ": \"bb-streams\" lists input stream identifiers";
            return false;
        }
    }
    const int64_t unit = PacketSize + (config.m_Npd ? 1 : 0) + (config.m_Issy ? 2 : 0);
    // Zero data bytes means a full frame: what the 10-byte baseband header leaves free.
    const int64_t data = config.m_DataBytes != 0 ? config.m_DataBytes : config.m_FrameBytes - 10;
    // Data above one unit keeps the cursor moving forward even when EmitFrame trims a frame's end.
    // The limit of 7274 frame bytes leaves 7264 for data, or 58112 bits, which still fits the
    // header's 16-bit length.
    bool ok = config.m_Packets >= 1 && config.m_Packets <= 1000000 && config.m_NullsPerTen >= 0 &&
              config.m_NullsPerTen <= 9 && config.m_ModCod >= 0 && config.m_ModCod <= 255 &&
              config.m_FrameBytes > 10 && config.m_FrameBytes <= 7274 && config.m_Symbols > 0 &&
              config.m_SymbolRate > 0 && data > unit && data <= config.m_FrameBytes - 10 &&
              (config.m_StampBytes == 4 || config.m_StampBytes == 8) && config.m_DummyEvery >= 0 &&
              config.m_DummyRun >= 1 && config.m_DummyRun <= 255 && config.m_CrcErrorEvery >= 0 &&
              config.m_HeaderErrorEvery >= 0 && config.m_GarbageEvery >= 0 && config.m_GarbageBytes >= 0 &&
              config.m_GarbageBytes <= 65536;
    for (int64_t isi : config.m_Streams)
        ok = ok && isi >= 0 && isi <= 255;
    if (!ok)
    {
        error = section.Where() + ": a baseband-frame key out of range (data bytes above one packet, within "
                                  "the frame bytes up to 7274; stamp 4 or 8; stream identifiers 0 to 255)";
        return false;
    }
    return true;
}

EmuBbFrames::EmuBbFrames(const Config& config, const std::string& dir)
    : m_Config(config), m_Unit(PacketSize + (config.m_Npd ? 1 : 0) + (config.m_Issy ? 2 : 0))
{
    std::vector<std::vector<uint8_t>> sources(config.m_Streams.size());
    std::vector<uint8_t> file;
    if (!config.m_Input.empty())
    {
        const std::string path = config.m_Input[0] == '/' ? config.m_Input : dir + "/" + config.m_Input;
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Drops a partial packet at the end: 400 bytes become 376.
        file.resize(file.size() / PacketSize * PacketSize);
    }
    for (size_t s = 0; s < sources.size(); ++s)
    {
        if (!config.m_Input.empty())
        {
            sources[s] = file;
            continue;
        }
        // Each stream its own packets: the built-in stream from another point.
        sources[s].resize(static_cast<size_t>(config.m_Packets) * PacketSize);
        for (int64_t k = 0; k < config.m_Packets; ++k)
        {
            uint8_t* packet = &sources[s][static_cast<size_t>(k) * PacketSize];
            // The nulls close each group of ten: with 3 per ten, packets 7, 8 and 9 are null, a
            // run that null deletion can remove.
            if (k % 10 >= 10 - config.m_NullsPerTen)
                NullPacket(packet);
            else
                EmuOrbMemless::BuiltInPacket(static_cast<uint64_t>(k) + 977 * s, 20000000, packet);
        }
    }
    Build(sources);
}

// Lays the source's packets out as one field and appends to expected what a receiver should give
// back: deleted nulls restored, packets with a damaged CRC left out.
void EmuBbFrames::Pack(const std::vector<uint8_t>& source, Stream& stream, std::vector<uint8_t>& expected)
{
    const int n = m_Config.m_Npd ? 1 : 0;
    const int i = m_Config.m_Issy ? 2 : 0;
    // The packets that travel, each with the nulls deleted before it.
    std::vector<std::pair<const uint8_t*, int>> sent;
    int deleted = 0;
    uint8_t null[PacketSize];
    NullPacket(null);
    for (size_t at = 0; at + PacketSize <= source.size(); at += PacketSize)
    {
        const uint8_t* packet = &source[at];
        // The count travels in one byte, so after 255 deleted nulls the next one is sent as a
        // packet. Nulls after the last packet sent have no carrier and appear neither in the field
        // nor in expected.
        if (m_Config.m_Npd && IsNull(packet) && deleted < 255)
        {
            ++deleted;
            continue;
        }
        sent.emplace_back(packet, deleted);
        deleted = 0;
    }
    stream.m_FirstStart = static_cast<size_t>(n + i);
    stream.m_Count = sent.size();
    // A packet's CRC, null count and ISSY bytes follow it, and the last of them falls on the sync
    // byte position of the next packet. The extra byte holds that overlap for the final packet;
    // the zeros before the first packet stand in for a predecessor's.
    stream.m_Field.assign(stream.m_FirstStart + sent.size() * static_cast<size_t>(m_Unit) + 1, 0);
    for (size_t k = 0; k < sent.size(); ++k)
    {
        uint8_t* p = &stream.m_Field[stream.m_FirstStart + k * static_cast<size_t>(m_Unit)];
        std::memcpy(p + 1, sent[k].first + 1, PacketSize - 1);
        p[188] = Crc8(p + 1, PacketSize - 1);
        // Counted from 1 in each stream: a value of 5 damages packets 5, 10 and so on.
        const bool bad = m_Config.m_CrcErrorEvery > 0 && (k + 1) % static_cast<size_t>(m_Config.m_CrcErrorEvery) == 0;
        if (bad)
            p[188] ^= 0x5A;
        if (n != 0)
            p[189] = static_cast<uint8_t>(sent[k].second);
        if (i != 0)
        {
            p[188 + n + 1] = static_cast<uint8_t>(k >> 8);
            p[188 + n + 2] = static_cast<uint8_t>(k);
        }
        // Restored nulls are the standard ones, whatever payload the deleted packets had. They are
        // expected even when the packet carrying their count is damaged.
        for (int z = 0; z < sent[k].second; ++z)
            expected.insert(expected.end(), null, null + PacketSize);
        if (!bad)
            expected.insert(expected.end(), sent[k].first, sent[k].first + PacketSize);
    }
}

// Takes one frame from each unfinished stream per pass and stops after a pass that finds none.
// Frame counter, time and fault counts are shared by all streams.
void EmuBbFrames::Build(const std::vector<std::vector<uint8_t>>& sources)
{
    std::vector<Stream> streams(sources.size());
    m_Expected.resize(sources.size());
    for (size_t s = 0; s < sources.size(); ++s)
        Pack(sources[s], streams[s], m_Expected[s]);

    uint8_t counter = 0;
    double seconds = StartSeconds;
    int dummies = 0;
    size_t frames = 0;
    for (bool more = true; more;)
    {
        more = false;
        for (size_t s = 0; s < streams.size(); ++s)
        {
            Stream& stream = streams[s];
            if (stream.m_Cursor >= stream.m_Field.size())
                continue;
            more = true;
            ++frames;
            // Added before the frame is written, so its stamp is the time at which the frame ends.
            seconds += static_cast<double>(m_Config.m_Symbols) / static_cast<double>(m_Config.m_SymbolRate);
            const bool badHeader = m_Config.m_HeaderErrorEvery > 0 &&
                                   frames % static_cast<size_t>(m_Config.m_HeaderErrorEvery) == 0;
            EmitFrame(static_cast<int>(s), stream, counter, seconds, badHeader);
            m_Frames.back().m_DummiesBefore = dummies;
            dummies = 0;
            ++counter;
            // Dummy frames put no bytes in the stream; they show as a jump in counter and time.
            // With a run of 3 after every 4 frames, counters 0 to 3 are followed by 7, and that
            // frame records 3 dummies before it.
            if (m_Config.m_DummyEvery > 0 && frames % static_cast<size_t>(m_Config.m_DummyEvery) == 0)
            {
                dummies = static_cast<int>(m_Config.m_DummyRun);
                counter = static_cast<uint8_t>(counter + dummies);
                seconds += dummies * static_cast<double>(DummySymbols) / static_cast<double>(m_Config.m_SymbolRate);
            }
            if (m_Config.m_GarbageEvery > 0 && frames % static_cast<size_t>(m_Config.m_GarbageEvery) == 0)
                for (int64_t g = 0; g < m_Config.m_GarbageBytes; ++g)
                {
                    // Anything but the L3 sync byte.
                    const uint8_t byte = static_cast<uint8_t>(g * 37 + 11);
                    m_Bytes.push_back(byte == 0xB8 ? 0xB9 : byte);
                }
        }
    }
    // The FIFO data register takes four bytes at a time, so the stream is filled up to a whole
    // word: 10 bytes become 12.
    m_Bytes.resize((m_Bytes.size() + 3) / 4 * 4, 0);
}

// Appends one frame, cut from the stream's field at its cursor, and moves the cursor to the
// frame's end. A field's last frame takes whatever is left.
void EmuBbFrames::EmitFrame(int index, Stream& stream, uint8_t counter, double endSeconds, bool badHeader)
{
    const size_t unit = static_cast<size_t>(m_Unit);
    const size_t cursor = stream.m_Cursor;
    const size_t nominal =
        static_cast<size_t>(m_Config.m_DataBytes != 0 ? m_Config.m_DataBytes : m_Config.m_FrameBytes - 10);
    size_t end = cursor + nominal;
    if (end >= stream.m_Field.size())
        end = stream.m_Field.size();
    else if (end > stream.m_FirstStart)
    {
        // Never end between a packet's CRC and the next packet's start.
        const size_t start = stream.m_FirstStart + (end - 1 - stream.m_FirstStart) / unit * unit;
        // With 191-byte units and packets starting at 3 and 194, an end at 384 moves back to 382.
        // The CRC and the bytes after it then open the next frame together.
        if (end - start > PacketSize)
            end = start + PacketSize;
    }
    const size_t data = end - cursor;
    // The first packet that starts at least n + i bytes into the field.
    const size_t lead = unit - PacketSize;
    size_t first = stream.m_FirstStart;
    if (cursor + lead > first)
        first += (cursor + lead - first + unit - 1) / unit * unit;
    // Distance in bits from the data's start to the CRC slot ahead of the first whole packet, or
    // 0xFFFF if none lies in this frame. With 188-byte units and a cursor at 1000, the next packet
    // starts at 1128, which gives 128 bytes or 1024.
    const unsigned syncd = first - lead - cursor < data ? static_cast<unsigned>((first - lead - cursor) * 8) : 0xFFFFu;

    const size_t h = static_cast<size_t>(m_Config.m_StampBytes);
    const size_t padding = m_Config.m_FullFrame ? static_cast<size_t>(m_Config.m_FrameBytes) - 10 - data : 0;
    Frame frame;
    frame.m_Offset = m_Bytes.size();
    frame.m_Length = h + HeaderBytes + data + padding;
    frame.m_DataBytes = data;
    frame.m_Stream = index;
    frame.m_Counter = counter;
    frame.m_BadHeader = badHeader;
    m_Bytes.resize(frame.m_Offset + frame.m_Length, 0);
    uint8_t* f = &m_Bytes[frame.m_Offset];
    const uint64_t ns = static_cast<uint64_t>(endSeconds * 1e9);
    // The short stamp counts 54 ticks a microsecond and keeps the low 32 bits, so it wraps about
    // every 80 seconds; the long one is seconds, then nanoseconds.
    if (h == 4)
        PutLe32(f, static_cast<uint32_t>(ns * 27 / 500));
    else
    {
        PutLe32(f, static_cast<uint32_t>(ns / 1000000000));
        PutLe32(f + 4, static_cast<uint32_t>(ns % 1000000000));
    }
    uint8_t* l3 = f + h;
    l3[0] = 0xB8;
    l3[1] = static_cast<uint8_t>(m_Config.m_ModCod);
    l3[2] = 0x30;
    l3[3] = counter;
    uint8_t* bb = l3 + 4;
    const bool single = m_Config.m_Streams.size() == 1;
    // Transport stream input with constant coding, plus flags for single stream, ISSY and null
    // deletion: a single stream with null deletion alone gives 0xF4.
    bb[0] = static_cast<uint8_t>(0xC0 | (single ? 0x20 : 0) | 0x10 | (m_Config.m_Issy ? 0x08 : 0) |
                                 (m_Config.m_Npd ? 0x04 : 0));
    // The identifier is sent only when there are several streams; a single stream sends 0 whatever
    // bb-streams lists.
    bb[1] = single ? 0 : static_cast<uint8_t>(m_Config.m_Streams[static_cast<size_t>(index)]);
    PutBe16(bb + 2, PacketSize * 8);
    // Counts the data without the padding, so a receiver can tell the zeros of a full frame from
    // packets.
    PutBe16(bb + 4, static_cast<unsigned>(data * 8));
    bb[6] = 0x47;
    PutBe16(bb + 7, syncd);
    bb[9] = Crc8(bb, 9);
    if (badHeader)
        bb[9] ^= 0x3C;
    std::memcpy(bb + 10, &stream.m_Field[cursor], data);
    stream.m_Cursor = end;
    m_Frames.push_back(frame);
}

size_t EmuBbFrames::Remaining() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Bytes.size() - m_Taken;
}

// Gives fewer bytes than asked at the stream's end, then 0, and leaves the rest of the buffer
// untouched, so a caller that needs a full word clears it first.
size_t EmuBbFrames::Take(uint8_t* to, size_t size)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const size_t count = std::min(size, m_Bytes.size() - m_Taken);
    std::memcpy(to, m_Bytes.data() + m_Taken, count);
    m_Taken += count;
    return count;
}
