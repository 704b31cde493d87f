// What the matrix ancillary-data builder and parser share: the 10-bit word
// table, the audio DID tables and the look-up by DID, the table of contents
// of a frame's packets and the reader/writer of AES3 channel-status fields.
#ifndef NURVO_MATRIXDATA_MXANCTABLES_H
#define NURVO_MATRIXDATA_MXANCTABLES_H

#include "MatrixData/MxCommonData.h"
#include "Util/MxFramePropsSdi.h"

#include <cstdint>
#include <vector>

// Helpers the builder and the parser share.
namespace MxAnc {

// Whether n words fit in [cur, limit).
inline bool Room(const uint16_t* cur, const uint16_t* limit, int n)
{
    return cur <= limit && limit - cur >= n;
}

// Frames in the audio frame sequence (at least 1) and the 48 kHz samples of
// one of them (0 outside it).
inline int SeqLength(const MxFramePropsSdi& props)
{
    const int n = static_cast<int>(props.m_AudioProps.m_FrameSeq.size());
    return n > 0 ? n : 1;
}
const MxFramePropsSdi::AudioProps::FrameSequenceProps& SeqEntry(const MxFramePropsSdi& props, int index);

// |frame number| mod n + 1, also for the most negative frame number, which
// has no absolute value.
inline int SeqFromFrameNo(int64_t frameNo, int n)
{
    return static_cast<int>(frameNo < 0 ? -(frameNo % n) : frameNo % n) + 1;
}

// Stream code of plane 0 (Y) or 1 (C) of a line: without 3G level B 2 and
// 1; with it by the line's parity and the field layout.
inline int PlaneToStream(bool levelB, int layout, int line, int plane)
{
    if (!levelB)
        return plane == 1 ? 1 : 2;
    const bool odd = (line & 1) != 0;
    if (layout == 2)
        return plane == 1 ? (odd ? 1 : 4) : (odd ? 2 : 8);
    return plane == 1 ? (odd ? 4 : 1) : (odd ? 8 : 2);
}

} // namespace MxAnc

// The ancillary word of an 8-bit value: bits 0-7 the value, bit 8 its even
// parity, bit 9 the inverse of bit 8.
extern const uint16_t PARITY_TABLE256[256];

class MxAncDidInfo
{
public:
    enum Type
    {
        DID_UNKNOWN = 0,
        DID_DELETED = 1,
        DID_AUDIO = 2,
        DID_AUDIO_SD = 3,
        DID_AUDIO_HD = 4,
        DID_AUDIO_CTRL = 5,
        DID_AUDIO_CTRL_SD = 6,
        DID_AUDIO_CTRL_HD = 7,
    };
    MxAncDidInfo() = default;
    MxAncDidInfo(int did, int type) : m_Did(did), m_Type(type) {}
    virtual ~MxAncDidInfo() {}

    int m_Did = -1;
    int m_Type = DID_UNKNOWN;
};

// Shared by the audio-group and audio-control entries.
class MxAncDidInfoGroupBase : public MxAncDidInfo
{
public:
    int m_Group = 0;
    int m_FirstChannel = 0;
    int m_LastChannel = 3;
};

class MxAncDidInfoAudioGroup : public MxAncDidInfoGroupBase
{
public:
    MxAncDidInfoAudioGroup() { m_Type = DID_AUDIO; }
    static std::vector<MxAncDidInfoAudioGroup> InitLookUp(bool hd);
    static bool FindByDid(MxAncDidInfoAudioGroup& info, int did, bool hd);
    static bool FindByDid(MxAncDidInfoAudioGroup& info, int did);
    // Row k of the SD or HD table; null beyond it.
    static const MxAncDidInfoAudioGroup* ByGroup(int group, bool hd);

    static const std::vector<MxAncDidInfoAudioGroup> SD_LOOKUP;
    static const std::vector<MxAncDidInfoAudioGroup> HD_LOOKUP;
};

class MxAncDidInfoAudioControl : public MxAncDidInfoGroupBase
{
public:
    MxAncDidInfoAudioControl() { m_Type = DID_AUDIO_CTRL; }
    static std::vector<MxAncDidInfoAudioControl> InitLookUp(bool hd);
    static bool FindByDid(MxAncDidInfoAudioControl& info, int did, bool hd);
    static bool FindByDid(MxAncDidInfoAudioControl& info, int did);
    static const MxAncDidInfoAudioControl* ByGroup(int group, bool hd);

    static const std::vector<MxAncDidInfoAudioControl> SD_LOOKUP;
    static const std::vector<MxAncDidInfoAudioControl> HD_LOOKUP;
};

// The DID information of every DID value, owned.
class MxAncDidLookUp
{
public:
    MxAncDidLookUp();
    ~MxAncDidLookUp();
    MxAncDidLookUp(const MxAncDidLookUp&) = delete;
    MxAncDidLookUp& operator=(const MxAncDidLookUp&) = delete;
    const MxAncDidInfo& operator[](int did) const { return *m_Entries[did & 0xFF]; }

private:
    std::vector<MxAncDidInfo*> m_Entries;
};

// The packets of one frame and one link, HANC and VANC.
class MxAncToc
{
public:
    struct MxTocEntry
    {
        const uint16_t* m_pWords = nullptr;   // first ADF word; not owned
        int m_Did = -1;
        int m_SdidOrDbn = -1;
        int m_NumWords = 0;         // data count + 7
        int m_Line = -1;
        int m_HorPos = -1;
        int m_Stream = -1;          // -1 SD; 1 C A, 2 Y A, 4 C B, 8 Y B
        bool m_Removed = false;
        bool m_MarkDeleted = false;
    };

    MxAncToc();
    virtual ~MxAncToc() {}

    NURVO_RESULT Add(const MxTocEntry& entry, int kind);
    // Formats the packet into the frame's packet store and lists it.
    // NURVO_E_INVALID_SIZE for a word count outside 0..255,
    // NURVO_E_INVALID_ANC when the user words are missing, and
    // NURVO_E_BUF_TOO_LARGE when the store has no room left for it; a
    // refused packet changes nothing.
    NURVO_RESULT AddPacket(const KyMxAncPacket& packet, int kind, int stream, MxCommonData& common);
    NURVO_RESULT GetPackets(int did, int sdid, KyMxAncPacket* out, int& count, int kind,
                            int streamMask, int firstLine, int lastLine) const;
    NURVO_RESULT DelPackets(int did, int sdid, int firstLine, int lastLine, int kind, int stream,
                            int mode);
    void Clear();
    // By line, ascending; packets of one line keep their order.
    void SortEntries();

    std::vector<MxTocEntry>& List(int kind) { return kind == 2 ? m_Hanc : m_Vanc; }
    const std::vector<MxTocEntry>& List(int kind) const { return kind == 2 ? m_Hanc : m_Vanc; }

    std::vector<MxTocEntry> m_Hanc;
    std::vector<MxTocEntry> m_Vanc;
};

// Sampling-frequency fields and CRC of a 24-byte AES3 channel-status block.
class MxAudioStatusWordParser
{
public:
    MxAudioStatusWordParser() = default;
    explicit MxAudioStatusWordParser(KyMxAudioChannelStatus& status) { Attach(status); }
    virtual ~MxAudioStatusWordParser() {}

    void Attach(unsigned char* block) { m_pData = block; }
    void Attach(KyMxAudioChannelStatus& status) { m_pData = status.m_Data; }

    int GetSamplingFreqHz() const;
    void SetSamplingFreqHz(int hz);
    int GetEncodedSamplingFreqHz() const;
    void SetEncodedSamplingFreqHz(int hz);
    // CRC-8 of bytes 0-22, for byte 23.
    unsigned char ComputeCrc8() const;

    static const uint32_t BIT_MASK[33];

    unsigned char* m_pData = nullptr;
};

#endif // NURVO_MATRIXDATA_MXANCTABLES_H
