// Files of coded SDI frames (Emulation/Signals/EmuSdiCodedFile.h gives the
// format) for the memoryless card: a writer that makes them from pictures
// and ancillary packets, for an input's "sdi-input", and a streaming reader
// that takes them apart again, for an output's capture.
//
// The SDI frames are those of the standard's links: timing references, HD
// line numbers and CRC-18 per stream, blanking 0x200/0x040, ancillary
// packets (000 3FF 3FF, DID, SDID, DC with parity, user words, checksum).
// A 4K picture is split per ST 425-5: two-sample interleave (link standards
// 0, 2, 3: sample pairs and lines alternate over the four sub-images) or
// square division (1: quadrants); links 0 and 1 go on even coded lines, 2
// and 3 on odd ones, their HANC sections in link order, their active
// samples pair by pair on video lines and half after half on VANC lines.
#ifndef NURVO_TESTSUPPORT_SDICODEDFILES_H
#define NURVO_TESTSUPPORT_SDICODEDFILES_H

#include "FfmpegVideo.h"
#include "Signals/EmuSdiCodedFile.h"
#include "Util/MxVidStdPropsSdi.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// One ancillary packet of a frame.
struct SdiAncPacket
{
    int m_Did = 0;                  // 8-bit values: parity is added
    int m_Sdid = 0;
    std::vector<uint16_t> m_Words;  // user words as they go on the line
    int m_Line = 0;                 // SDI line of the link
    bool m_Hanc = false;            // else VANC (active area of the line)
    int m_Link = 0;
    int m_Stream = 1;               // HD: 0 chroma, 1 luma; SD: one stream
    int m_Position = 0;             // stream words from the area's start
};

// An 8-bit value as a 10-bit ancillary word: bit 8 even parity, bit 9 not 8.
uint16_t SdiAncWord(int value);

// Clamps the samples of a picture to 4..1019: SDI carries no other codes in
// a picture (0-3 and 1020-1023 are for timing references), and FFmpeg's v210
// encoder clamps the same way.
void SdiLegalPicture(Yuv422p10Picture& picture);

// The coded frame of a picture and packets: the bytes of one frame of the
// file, at the alignment. The samples are written as they are: a picture
// with codes outside 4..1019 makes a line no SDI transmitter sends. spoil, when given, may change each link's SDI
// frame before it is coded (to break a CRC, for instance).
std::vector<uint8_t> SdiCodedFrame(const MxVidStdPropsSdi& props, int alignment, const Yuv422p10Picture& picture,
                                   const std::vector<SdiAncPacket>& packets, uint16_t frameNumber,
                                   const std::function<void(int link, EmuSdiFrame&)>& spoil = nullptr);

// Writes the frames of the pictures, frame i carrying packets(i), into the
// file; false when it cannot be written.
bool WriteSdiCodedFile(const std::string& path, const MxVidStdPropsSdi& props, int alignment,
                       const std::vector<Yuv422p10Picture>& pictures,
                       const std::function<std::vector<SdiAncPacket>(int frame)>& packets);

// The picture and the packets a coded frame carries.
Yuv422p10Picture SdiCodedPicture(const EmuSdiCodedFile& file, int frame, const MxVidStdPropsSdi& props);
std::vector<SdiAncPacket> SdiCodedPackets(const EmuSdiCodedFile& file, int frame, const MxVidStdPropsSdi& props);

// Reads a file frame by frame, holding one frame at a time.
class SdiCodedFileReader
{
public:
    explicit SdiCodedFileReader(int alignment) : m_Alignment(alignment) {}
    ~SdiCodedFileReader();
    SdiCodedFileReader(const SdiCodedFileReader&) = delete;
    SdiCodedFileReader& operator=(const SdiCodedFileReader&) = delete;

    bool Open(const std::string& path);
    // The next frame; false at the end of the file, or for a frame that is
    // not one (Error() says what).
    bool Next();
    const std::string& Error() const { return m_Error; }

    // The frame read (frame 0 of it) and its frame number.
    const EmuSdiCodedFile& Frame() const { return m_Frame; }
    uint16_t FrameNumber() const { return m_Frame.FrameNumber(0); }
    // The first byte of each coded line's prefix (4K only, else empty).
    const std::vector<uint8_t>& PrefixBytes() const { return m_Prefixes; }
    // The file's bytes of the frame.
    const std::vector<uint8_t>& Bytes() const { return m_Bytes; }
    Yuv422p10Picture Picture(const MxVidStdPropsSdi& props) const { return SdiCodedPicture(m_Frame, 0, props); }
    std::vector<SdiAncPacket> Packets(const MxVidStdPropsSdi& props) const
    {
        return SdiCodedPackets(m_Frame, 0, props);
    }

private:
    int m_Alignment;
    std::FILE* m_pFile = nullptr;
    std::vector<uint8_t> m_Bytes;
    std::vector<uint8_t> m_Prefixes;
    EmuSdiCodedFile m_Frame;
    std::string m_Error;
};

#endif // NURVO_TESTSUPPORT_SDICODEDFILES_H
