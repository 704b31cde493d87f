// A file of coded SDI frames as a memoryless card's transmit ring carries
// them (the file an input of the card plays, and the one an output
// captures). Frames follow each other without gaps; each is:
//   header area  20 bytes rounded up to the stream alignment A:
//                0 sync marker 0xFFEFFBFE (little-endian), 4 coded line
//                format in bits 4-7 (1: 4K), 8 frame number (16 bits),
//                10 coded lines per frame, 12 bytes of HANC section 1 / A,
//                14 its symbols, 16 bytes of the active part / A, 18 its
//                symbols; the rest zero
//   coded lines  each a prefix (4K only: 4 bytes rounded up to A), one HANC
//                section (4K: two, links 0 and 1 on even lines, 2 and 3 on
//                odd ones) and the active part (4K: the two links' active
//                samples: on video lines sample pair by sample pair, link
//                order within each two pairs; on the other lines, the VANC
//                space, one link's half after the other),
//                10-bit symbols packed least significant bit first, each
//                part padded with zeros to a multiple of A
// Every frame of a file has the geometry of the first.
#ifndef NURVO_EMULATION_EMUSDICODEDFILE_H
#define NURVO_EMULATION_EMUSDICODEDFILE_H

#include "Signals/EmuSdiFrame.h"
#include "Signals/EmuSdiPackedCrc.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class EmuSdiCodedFile
{
public:
    static constexpr uint32_t SyncMarker = 0xFFEFFBFEu;
    static constexpr int HeaderSize = 20;
    // Larger files are refused.
    static constexpr size_t MaxBytes = size_t(1) << 30;

    // The frames of the bytes, written at A bytes of alignment (a power of
    // two); false with a message when they are not such frames.
    bool Parse(const uint8_t* data, size_t size, int alignment, std::string& error);
    // The same for bytes the file takes: the lines stay in them (moved
    // together where a frame's header or line prefixes lie between).
    bool Parse(std::vector<uint8_t>&& bytes, int alignment, std::string& error);
    // The file's bytes (for another use; the file is empty then).
    std::vector<uint8_t> Release();

    int NumFrames() const { return static_cast<int>(m_FrameNumbers.size()); }
    int NumLines() const { return m_NumLines; }
    bool Is4k() const { return m_CodedLineFormat == 1; }
    int NumSections() const { return Is4k() ? 2 : 1; }
    int HancSymbols() const { return m_HancSymbols; }      // per section
    int VideoSymbols() const { return m_VideoSymbols; }    // the active part
    int HancBytes() const { return m_HancBytes; }
    int VideoBytes() const { return m_VideoBytes; }
    int Alignment() const { return m_Alignment; }
    // A coded line as a receive ring holds it: the sections without prefix.
    int LineSize() const { return NumSections() * m_HancBytes + m_VideoBytes; }
    uint16_t FrameNumber(int frame) const { return m_FrameNumbers[static_cast<size_t>(frame)]; }
    // The frame's coded lines, LineSize() bytes each.
    const uint8_t* FrameLines(int frame) const
    {
        return m_Lines.data() + m_LinesAt + static_cast<size_t>(frame) * static_cast<size_t>(m_NumLines) * LineSize();
    }

    // Whether the coded frames carry the SDI frames of that link frame (of
    // one link; four links for 4K): lines, symbols per line and format.
    bool Carries(const MxFramePropsSdi& link) const;
    // What a receiver finds wrong in the frame's lines, link by link (the
    // frame must be Carries' frame).
    EmuSdiFrame::LineErrors CheckLines(int frame, const MxFramePropsSdi& link) const;
    // The same with the HD checks of that link frame made already; of the
    // coded lines first to end (all by default).
    EmuSdiFrame::LineErrors CheckLines(int frame, const EmuSdiPackedLineCheck& check, int first = 0,
                                       int end = -1) const;
    // The SDI frame of one link (0 to 3 for 4K) of a frame; sdi is made for
    // the link frame that Carries() holds.
    void UnpackLink(int frame, int link, EmuSdiFrame& sdi) const;

private:
    // A link's active words (section 0 or 1) from a coded line's active
    // part unpacked.
    void LinkActive(const uint16_t* active, int section, bool videoLine, uint16_t* out) const;
    // Parse, the lines copied into m_Lines, or moved within inPlace (the
    // bytes at data).
    bool Parse(const uint8_t* data, size_t size, int alignment, std::string& error, uint8_t* inPlace);

    int m_Alignment = 0;
    int m_CodedLineFormat = 0;
    int m_NumLines = 0;
    int m_HancSymbols = 0;
    int m_HancBytes = 0;
    int m_VideoSymbols = 0;
    int m_VideoBytes = 0;
    std::vector<uint16_t> m_FrameNumbers;
    std::vector<uint8_t> m_Lines;
    size_t m_LinesAt = 0;                   // where the first line starts
};

#endif // NURVO_EMULATION_EMUSDICODEDFILE_H
