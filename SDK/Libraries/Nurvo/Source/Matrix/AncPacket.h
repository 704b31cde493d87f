// Codes of SDI ancillary data (ST 291) and the table of contents of the
// packets found in a received frame; AncPacket, the packet as applications
// hand it in and get it back, is declared in Nurvo.h.
//
// Symbols are 16-bit words holding one 10-bit SDI word each. A packet in a
// symbol stream is: ADF (0x000, 0x3FF, 0x3FF), DID, SDID or DBN, DC, DC user
// words, checksum: DC + 7 words.
#ifndef NURVO_MATRIX_ANCPACKET_H
#define NURVO_MATRIX_ANCPACKET_H

#include "Nurvo.h"

#include <cstdint>
#include <map>
#include <vector>

// Codes shared by the caches, parsers and builders.
namespace AncCode {
constexpr int SPACE_HANC = 2;
constexpr int SPACE_VANC = 4;
constexpr int STREAM_CHROMA = 1;
constexpr int STREAM_LUMA = 2;
constexpr int STREAM_SD = -1;
// Audio group codes: the SD audio DID of the group with parity.
constexpr int GROUP1 = 767;
constexpr int GROUP2 = 509;
constexpr int GROUP3 = 507;
constexpr int GROUP4 = 761;
constexpr int FMT_16 = 0;   // audio sample formats: 2, 3 or 4 bytes, little-endian
constexpr int FMT_24 = 1;
constexpr int FMT_32 = 2;
// DIDs per group index 0-3.
constexpr int SD_AUDIO_DID[4] = {0xFF, 0xFD, 0xFB, 0xF9};
constexpr int HD_AUDIO_DID[4] = {0xE7, 0xE6, 0xE5, 0xE4};
constexpr int SD_CONTROL_DID[4] = {0xEF, 0xEE, 0xED, 0xEC};
constexpr int HD_CONTROL_DID[4] = {0xE3, 0xE2, 0xE1, 0xE0};
constexpr int DELETED_DID_WORD = 0x180;
// A 10-bit word matches 0x000 or 0x3FF when its bits 2-9 do (8-bit data
// shifted into ten bits matches too).
inline bool Is000(unsigned w) { return (w & 0x3FC) == 0; }
inline bool Is3FF(unsigned w) { return (w & 0x3FC) == 0x3FC; }
// Bytes per sample of an audio format; -1 for another format.
inline int BytesPerSample(int format) { return format >= 0 && format <= 2 ? format + 2 : -1; }
// Writes a 24-bit sample in 2 (its upper 16 bits), 3 or 4 (shifted left by 8)
// little-endian bytes.
inline void PutSample(uint8_t* dst, uint32_t value24, int bytes)
{
    const uint32_t v = bytes == 2 ? value24 >> 8 : bytes == 3 ? value24 : value24 << 8;
    for (int i = 0; i < bytes; i++)
        dst[i] = static_cast<uint8_t>(v >> (8 * i));
}
} // namespace AncCode

// Table-of-contents record of one received packet.
struct AncPktInfo
{
    const uint16_t* m_pBuf = nullptr;   // the symbols holding the packet (not owned)
    int m_BufLen = 0;                   // symbols in that buffer
    // Index of the first ADF word: a symbol index in one-stream data, the
    // word-pair index in interleaved HD data.
    int m_Position = 0;
    int m_Did = -1;
    int m_SdidOrDbn = -1;
    int m_Length = 0;                   // DC + 7
    int m_Line = 1;
    int m_Stream = 1;
    int m_Space = 1;
    bool m_Deleted = false;             // output with DID word 0x180
    bool m_Removed = false;             // left out of the output
};

// Keys of the table of contents.
struct AncPktId
{
    static int LineKey(int line, int space, int stream);
    // Type-1 packets (DID 0x80 and above) are keyed by DID alone.
    static int IdKey(int did, int sdid, int stream);
};

class AncCacheToc
{
public:
    static constexpr int CAPACITY = 16384;
    static constexpr size_t KEPT_KEYS = 4096;     // per map, across Clear
    using PktList = std::vector<AncPktInfo*>;

    AncCacheToc();
    virtual ~AncCacheToc() {}
    AncCacheToc(const AncCacheToc&) = delete;
    AncCacheToc& operator=(const AncCacheToc&) = delete;

    // NURVO_E_INTERNAL when all records are in use.
    NURVO_RESULT AddPacket(const AncPktInfo& info);
    const PktList& GetLine(int line, int space, int stream) const;
    const PktList& GetPackets(int did, int sdid, int space, int stream) const;
    AncPktInfo* GetAllPackets(int& count)
    {
        count = m_NumUsed;
        return m_Records.data();
    }
    void Clear();

private:
    static const PktList& Find(const std::map<int, PktList>& map, int key);

    std::vector<AncPktInfo> m_Records;
    int m_NumUsed = 0;
    std::map<int, PktList> m_Hanc;      // by identity key
    std::map<int, PktList> m_Vanc;
    std::map<int, PktList> m_Lines;     // by line key
};

#endif // NURVO_MATRIX_ANCPACKET_H
