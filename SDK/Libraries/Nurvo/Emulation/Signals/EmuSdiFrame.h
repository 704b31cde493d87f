// One SDI frame as a card keeps it: the 10-bit symbols of every line in
// 16-bit words, lines from the frame's line 1, each line EAV (in HD with the
// line-number and CRC words of both streams), HANC, SAV and active area; HD
// and 3G carry two streams interleaved chroma first.
//
// Rules of the card (the request tables leave them open):
// - The HD line CRC (x^18 + x^5 + x^4 + 1, initial 0, least significant bit
//   first) of each stream covers that stream's active symbols of the line
//   followed by its first six EAV words (3FF 000 000 XYZ LN0 LN1) of the
//   same line; CRC0 holds bits 0-8, CRC1 bits 9-17, bit 9 the inverse of
//   bit 8.
// - Ancillary packets (000 3FF 3FF, DID, SDID, DC, user words, checksum) are
//   found per stream in the HANC area of every line and in the active area
//   of the vertical-blanking lines; the checksum is the 9-bit sum of DID to
//   the last user word with bit 9 the inverse of bit 8.
// - Buffers of symbols: format 32 holds the upper 8 bits of each symbol, 128
//   one little-endian 16-bit word a symbol, 64 the symbols packed 10 bits
//   each least significant bit first in little-endian 32-bit words, 256 the
//   same most significant bit first (byte 0 holds bits 9-2 of symbol 0).
// - A frame as the host writes it gets its CRCs and checksums when something
//   reads what they cover (Written, Settle); a frame shared between threads
//   settles under its own lock.
// - A copy (Copy) takes its lines from the frame it copies as they are
//   used: each part of a line (EAV, HANC, SAV with the active area) is
//   copied when it is first read or written, but for the words a write
//   overwrites whole (LineForWrite). The copied frame stays unchanged while
//   a copy holds it (the copy shares it), but for its settling: a line is
//   settled before it is copied, and a line written again as the copied
//   frame holds it settled (Wrote) is settled with nothing to do. A copy
//   keeps the frame it copied until it is whole and settled; copying the
//   copy makes that frame let go of its own (three generations at most).
// - An active area the host writes whole in format 32 (WriteActive8) is
//   kept as written: a read in that format (ReadActive8) copies it. Its
//   symbols are made with the write when it differs from the copied
//   frame's (its CRCs need them), else when something needs them (a read
//   of the line, a settle that covers it, a partial write), line by line.
#ifndef NURVO_EMULATION_EMUSDIFRAME_H
#define NURVO_EMULATION_EMUSDIFRAME_H

#include "Util/MxFramePropsSdi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class EmuSdiFrame
{
public:
    explicit EmuSdiFrame(const MxFramePropsSdi& props);
    EmuSdiFrame(const EmuSdiFrame& other);
    EmuSdiFrame& operator=(const EmuSdiFrame&) = delete;
    // A copy in the memory of a frame no longer used, when one of that size
    // is kept (frames are copied on every write to a frame an input still
    // holds; fresh memory costs its page faults each time). Its lines come
    // from other as they are used; other must not change meanwhile.
    static std::shared_ptr<EmuSdiFrame> Copy(std::shared_ptr<const EmuSdiFrame> other);
    // Memory for count copies of frames of the properties, kept while the
    // result lives (a card's memory for the frames of a port): the frames
    // missing are made at once beside the caller, their memory touched, so
    // that the first copies of a stream cost no page faults.
    static std::shared_ptr<void> Reserve(const MxFramePropsSdi& props, int count);

    // Black with correct timing words, line numbers and CRCs.
    void MakeBlack();
    // Rewrites the HD line CRCs and the ancillary checksums of every line.
    void FixTimingAndChecksums();
    // The same for lines first .. last only.
    void FixLines(int first, int last);
    // Lines first .. last were written: their CRCs and checksums are
    // rewritten when they are settled.
    void Written(int first, int last);
    // Settles the written lines among first .. last (with activeArea, only
    // those whose active area carries ancillary data: what a read of the
    // active area sees; without crcs, the checksums only: what a read that
    // does not cover the EAV's CRC words sees).
    void Settle(int first, int last, bool activeArea = false, bool crcs = true) const;
    // The CRCs and checksums of one line of a frame of the properties, its
    // symbols at words (EAV, HANC, SAV, active area).
    static void FixLine(const MxFramePropsSdi& props, int line, uint16_t* words);

    // What a receiver finds wrong in a line: timing references (EAV and SAV
    // words), and in HD the line-number words and the line CRCs, counted
    // per wrong word group of each stream.
    struct LineErrors
    {
        uint32_t m_TimingRefs = 0;
        uint32_t m_LineNumbers = 0;
        uint32_t m_Crcs = 0;
        uint32_t Total() const { return m_TimingRefs + m_LineNumbers + m_Crcs; }
    };
    LineErrors CheckLine(int line) const;
    // The same for the words of a line of a frame of the properties (EAV,
    // HANC, SAV, active area; only the HANC words between the EAV and the
    // SAV are not read).
    static LineErrors CheckLine(const MxFramePropsSdi& props, int line, const uint16_t* words);
    // The timing-reference words of a line: EAV (with HD line numbers) and
    // SAV, each two interleaved streams in HD (SD: the first four of each).
    static void TimingRefs(const MxFramePropsSdi& props, int line, uint16_t eav[12], uint16_t sav[8]);

    uint16_t* Line(int line)
    {
        return m_HasSource.load(std::memory_order_acquire) || m_AnyHost.load(std::memory_order_acquire)
                   ? ChangeLine(line, 0, 0, false)
                   : MutableLine(line);
    }
    const uint16_t* Line(int line) const { return Line(line, 0, m_LineSymbols); }
    // The line for a read of its words from .. to - 1 only: the others may
    // not be made yet.
    const uint16_t* Line(int line, int from, int to) const
    {
        return !m_Lazy.load(std::memory_order_acquire) &&
                       (!m_AnyHost.load(std::memory_order_acquire) || to <= ActiveStart() ||
                        (Form(line) & StaleSymbols) == 0)
                   ? MutableLine(line)
                   : SymbolsOf(line, from, to);
    }
    // The line for a write that overwrites its words from .. to - 1 whole:
    // those are not copied first. Wrote(line, from, to) follows the write;
    // a line that then equals the copied frame's settled line is settled.
    uint16_t* LineForWrite(int line, int from, int to)
    {
        return m_HasSource.load(std::memory_order_acquire) || m_AnyHost.load(std::memory_order_acquire)
                   ? ChangeLine(line, from, to, true)
                   : MutableLine(line);
    }
    void Wrote(int line, int from, int to);
    // The same for lines first .. last at once, before their writes.
    void LinesForWrite(int first, int last, int from, int to);
    // The whole active area of a line written in format 32 (bytes: one per
    // symbol), kept as written; a line that equals the copied frame's there
    // keeps its CRCs and checksums as Wrote does.
    void WriteActive8(int line, const uint8_t* bytes);
    // The active area of a line in format 32 when the line keeps it as
    // written (false: read its symbols).
    bool ReadActive8(int line, uint8_t* out) const;
    // Every line whose active symbols are whole bytes (bits 0-1 clear) also
    // keeps its active area in format 32, as if written so: writes of its
    // copies compare bytes with bytes. For a frame not shared yet.
    void KeepActive8();
    const MxFramePropsSdi& Props() const { return m_Props; }
    int LineSymbols() const { return m_LineSymbols; }
    bool IsHd() const { return m_Props.m_NumSymbolsEav == 16; }
    // Offsets of the parts of a line.
    int HancStart() const { return m_Props.m_NumSymbolsEav; }
    int SavStart() const { return m_Props.m_NumSymbolsEav + m_Props.m_NumSymbolsHanc; }
    int ActiveStart() const { return SavStart() + m_Props.m_NumSymbolsSav; }

    // Bytes of a run of n symbols in a data format, 10-bit runs ending on a
    // whole 32-bit word (0 for another format); LineBytes of one line.
    static int64_t RunBytes(int64_t symbols, int format);
    static int LineBytes(int symbols, int format);
    static void Pack(const uint16_t* symbols, int count, int format, uint8_t* out);
    static void Unpack(const uint8_t* in, int count, int format, uint16_t* symbols);
    // Symbols as in format 64 from out on, without padding: the bits of a
    // last byte beyond the last symbol are kept.
    static void Pack10(const uint16_t* symbols, int count, uint8_t* out);
    // Format 64 from in on: reads the (count x 10 + 7) / 8 bytes of the
    // symbols only.
    static void Unpack10(const uint8_t* in, int count, uint16_t* symbols);

private:
    void CopyFrom(std::shared_ptr<const EmuSdiFrame> other);
    // Copies the parts of lines first .. last still in m_Source, but for the
    // words from .. to - 1 (a write, from < to, takes only the parts those
    // words lie in); OwnLocked with m_Lock held.
    void Own(int first, int last, int from, int to) const;
    void OwnLocked(int first, int last, int from, int to) const;
    uint16_t* ChangeLine(int line, int from, int to, bool whole);
    const uint16_t* SymbolsOf(int line, int from, int to) const;
    // The host's bytes of a line's active area (m_Host sized on first use),
    // its symbols made from them; with m_Lock held.
    uint8_t* HostLine(int line) const;
    // What Reserve returns.
    class FrameReservation;
    void MakeSymbolsLocked(int line) const;
    // Whether the active area of a line equals the bytes in format 32.
    bool SameActive8(int line, const uint8_t* bytes) const;
    void DropSource() const;
    void DropSourceLocked() const;
    void TimingRefs(int line, uint16_t eav[12], uint16_t sav[8]) const;
    void WriteTimingRefs(int line);
    // What a written line still needs when it is settled.
    enum Pending : uint8_t
    {
        PendingChecksums = 1,
        PendingCrcs = 2,
    };
    // What a full settle of a line clears (SD lines have no CRC).
    uint8_t AllPending() const
    {
        return static_cast<uint8_t>(IsHd() ? PendingChecksums | PendingCrcs : PendingChecksums);
    }
    // One line's settle, with m_Lock held.
    void SettleLine(int line, uint8_t needed, bool activeArea) const;
    static void FixLineChecksums(const MxFramePropsSdi& props, int line, uint16_t* words, bool hanc = true,
                                 bool active = true);
    // The two words of each stream's CRC.
    static void LineCrcs(const MxFramePropsSdi& props, const uint16_t* words, uint16_t crcs[4]);
    static void FixChecksums(uint16_t* words, int count, int step);
    uint16_t* MutableLine(int line) const { return &m_Symbols[static_cast<size_t>(line - 1) * m_LineSymbols]; }

    MxFramePropsSdi m_Props;
    int m_LineSymbols;
    // Settling changes only the CRC and checksum words of written lines.
    mutable std::vector<uint16_t> m_Symbols;
    mutable std::vector<uint8_t> m_Written;     // Pending bits per line
    mutable bool m_AnyWritten = false;
    mutable std::mutex m_Lock;
    // The frame copied, until this one is whole and settled. Per line, the
    // parts still to be copied from it (m_FromSource: bit 0 EAV, bit 1
    // HANC, bit 2 SAV and the active area), and whether the line equals
    // its settled line there (m_Same, the same bits; Unchecked while a
    // write is not compared yet).
    static constexpr uint8_t EavPart = 1;
    static constexpr uint8_t HancPart = 2;
    static constexpr uint8_t ActivePart = 4;
    static constexpr uint8_t AllParts = 7;
    static constexpr uint8_t Unchecked = 8;
    mutable std::shared_ptr<const EmuSdiFrame> m_Source;
    mutable std::vector<uint8_t> m_FromSource;
    mutable std::vector<uint8_t> m_Same;
    mutable size_t m_SourceParts = 0;
    mutable std::atomic<bool> m_HasSource{false};
    mutable std::atomic<bool> m_Lazy{false};
    // Per line, whether the active area is kept as the host wrote it
    // (HostBytes, in m_Host) and whether its symbols are still to be made
    // from those bytes (StaleSymbols); m_AnyHost once any line is.
    // The host's bytes do not change while the frame is shared, and a
    // shared frame's forms only lose StaleSymbols or, in a settle, end
    // (under m_Lock; a reader settles first), so reads need no lock.
    static constexpr uint8_t HostBytes = 1;
    static constexpr uint8_t StaleSymbols = 2;
    uint8_t Form(int line) const
    {
        return line >= 1 && line <= m_FormLines ? m_Form[static_cast<size_t>(line)].load(std::memory_order_acquire)
                                                : 0;
    }
    void SetForm(int line, uint8_t form) const
    {
        m_Form[static_cast<size_t>(line)].store(form, std::memory_order_release);
    }
    void ResetForms(int lines) const;
    mutable std::unique_ptr<std::atomic<uint8_t>[]> m_Form;
    mutable int m_FormLines = 0;
    mutable std::vector<uint8_t> m_Host;
    mutable std::atomic<bool> m_AnyHost{false};
};

#endif // NURVO_EMULATION_EMUSDIFRAME_H
