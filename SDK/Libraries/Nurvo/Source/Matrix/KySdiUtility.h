// Whole SD-SDI frames (525 or 625 lines) in a buffer: their sizes, the
// frame-sync check, a table of contents of active lines and ancillary packets,
// and the extraction of active video, packets and embedded audio; black frames
// and the conversion between the 10-bit packed and 16-bit symbol forms.
//
// A utility holds at most one parsed frame (the caller's buffer, not copied)
// and serves one thread at a time. Format flags: see SdSdiFormat.h.
#ifndef NURVO_MATRIX_KYSDIUTILITY_H
#define NURVO_MATRIX_KYSDIUTILITY_H

#include "Nurvo.h"
#include "Matrix/KySdiSymbolPtr.h"
#include "Matrix/SdSdiFormat.h"

#include <cstdint>
#include <memory>

class KySdiCompress;
class KySdiDecompress;

class KySdiUtility
{
public:
    static constexpr int TocCapacity = 16384;

    // withoutCodec: true makes neither the compressor nor the decompressor.
    explicit KySdiUtility(bool withoutCodec = false);
    virtual ~KySdiUtility();
    KySdiUtility(const KySdiUtility&) = delete;
    KySdiUtility& operator=(const KySdiUtility&) = delete;

    static int GetFrameSizeBytes(int flags) { return SdSdi::FrameSizeBytes(flags); }

    // NURVO_OK when the buffer starts with a frame of the format in sync: a
    // full frame with the EAV and blanking SAV of field 1 on line 1 and of
    // field 2 on the last line, an active-video frame with a SAV.
    NURVO_RESULT CheckFrameSync(const unsigned int* frame, int size, int flags) const;

    // Parses an uncompressed 8-bit or 10-bit full frame of exactly its size.
    // Options: 0x01 active-video entries, 0x02 ancillary-packet entries (10-bit
    // frames only). On a timing-reference error the entries of the lines
    // before stay readable.
    NURVO_RESULT ParseFrame(const unsigned int* frame, int size, int flags, int options, KySdiTocEntry*& toc,
                            int& numEntries);
    NURVO_RESULT GetTableOfContents(KySdiTocEntry*& toc, int& numEntries);
    NURVO_RESULT GetActiveVideo(const KySdiTocEntry& entry, unsigned short* buffer, int& size);
    NURVO_RESULT GetActiveVideo(unsigned short* buffer, int& size, int field, int stride);
    NURVO_RESULT GetAncillaryData(const KySdiTocEntry& entry, unsigned short* buffer, int& size);
    NURVO_RESULT GetAudio(int didWord, int& channelMask, short* buffer, int& size);

    // A black frame: timing references of each line, chroma 512 and luma 64
    // elsewhere (8-bit: 128 and 16). size: capacity in, bytes written out.
    static NURVO_RESULT CreateBlackFrame(unsigned int* frame, int& size, int flags);
    // Unpacks a 10-bit packed frame of the format into 16-bit words, or packs
    // it back. size: the input's bytes; it must hold the frame's symbols. The
    // output must hold the frame size of its form; outBytes: the bytes of
    // the symbols (for 10-bit the exact count, the last word zero-padded).
    static NURVO_RESULT ConvertSdi10ToUInt16(const unsigned int* frame, int size, int flags, unsigned short* out,
                                             int& outBytes);
    static NURVO_RESULT ConvertSdiUInt16To10(const unsigned short* frame, int size, int flags, unsigned int* out,
                                             int& outBytes);
    // The 8 most significant bits of count packed 10-bit symbols, two to a
    // word (the earlier in the low byte); size: capacity in words in, words
    // written out.
    static NURVO_RESULT ConvertTwo10bTo16b(const unsigned int* symbols, int count, unsigned short* out, int& size);

    const KySdiCompress* Compressor() const { return m_pCompress.get(); }
    const KySdiDecompress* Decompressor() const { return m_pDecompress.get(); }

private:
    // Whether the symbols at the pointer are a timing reference; its XYZ.
    static bool CheckPreamble(const KySdiSymbolPtr& ptr, int flags, unsigned& xyz);
    // The packet at the pointer when its header and all its words lie before
    // areaEnd (a symbol of the line); the pointer moves past it.
    bool CreateAncDataTocEntry(KySdiSymbolPtr& ptr, int type, int areaEnd, KySdiTocEntry& entry) const;
    NURVO_RESULT CreateTableOfContents();
    void CollectPackets(KySdiSymbolPtr& ptr, int type, int areaEnd);
    void Append(const KySdiTocEntry& entry);
    void Forget();
    // Whether an entry's symbols lie in a line of the parsed frame.
    bool InFrame(const KySdiTocEntry& entry, int first, int count) const;
    KySdiSymbolPtr FramePtr() const;

    std::unique_ptr<KySdiCompress> m_pCompress;
    std::unique_ptr<KySdiDecompress> m_pDecompress;
    const unsigned int* m_pFrame = nullptr;
    int m_FrameSize = 0;
    int m_Flags = 0;
    int m_Options = 0;
    int m_Line = 0;
    int m_Field = 0;
    std::unique_ptr<KySdiTocEntry[]> m_pToc;
    int m_NumEntries = 0;
    int m_TocCapacity = TocCapacity;
};

#endif // NURVO_MATRIX_KYSDIUTILITY_H
