// Matrix ancillary-data parser: finds the packets of received HANC and VANC
// words, lists them in the frame's table of contents, de-embeds audio into
// the frame's channels as AES3 subframe words, reads HD audio control
// packets, follows each group's audio frame sequence, detects the 3G level-B
// link layout and decodes the SD vertical-interval waveforms; a whole buffer
// at a time or line by line. Per-row state lives in a parse context.
#ifndef NURVO_MATRIXDATA_MXANCPARSER_H
#define NURVO_MATRIXDATA_MXANCPARSER_H

#include "MatrixData/MxAncTables.h"
#include "Util/MxFramePropsSdi.h"
#include "Util/MxVidStdPropsSdi.h"

#include <cstdint>
#include <vector>

class MxAncParser
{
public:
    enum MxParserType
    {
        PARSER_SD = 0,
        PARSER_HD = 1,
    };

    struct MxAudioGroupParseState
    {
        int m_Channels[4] = {0, 1, 2, 3};
        int m_AudioDid = -1;
        int m_CtrlDid = -1;
        bool m_Keep = false;
        bool m_CtrlReceived = false;
        int m_AudioFrameNo = -1;
        int m_SampleRate = -1;
        bool m_Sync = true;
        int m_ActiveChannels = 0;
        bool m_Locked = false;
        int m_ExpectedSeq = 1;
    };

    // Per line: 0/1 video index line of field 1/2, 2 unused, 3 teletext
    // line, 4/5 VITC line of field 1/2.
    struct LineFlags
    {
        bool m_Flags[6] = {};
        bool operator[](int i) const { return m_Flags[i]; }
        bool& operator[](int i) { return m_Flags[i]; }
    };

    class MxParseContext
    {
    public:
        MxParseContext();

        NURVO_RESULT Init(const MxVidStdPropsSdi& props, const MxRowConfig& config, int link);
        // Classic engine: the frame's parts passed one by one.
        NURVO_RESULT SetData(IMxFrame& frame, MxDataBufAnc& buf, MxAncToc& toc,
                             std::vector<MxDataBufAudio*>& audio,
                             KyFixedVector<KyMxAudioService>& services);
        // Memoryless engine: the parts taken from the frame.
        NURVO_RESULT SetData(IMxFrame& frame, MxDataBufAnc& buf);
        // The flags of a line; none beyond the frame.
        const LineFlags& Flags(int line) const;

        bool m_Initialized = false;
        int m_CurLine = 1;
        std::vector<LineFlags> m_LineFlags;
        int m_CurStream = -1;
        bool m_Compact = false;
        int m_ChannelBase = 0;
        bool m_LevelB = false;
        std::vector<MxAudioGroupParseState> m_AudioGroups;
        int m_LevelBField = 2;
        int m_LevelBFieldDetected = 2;
        IMxFrame* m_pFrame = nullptr;
        MxDataBufAnc* m_pAncBuf = nullptr;
        MxAncToc* m_pToc = nullptr;
        std::vector<MxDataBufAudio*>* m_pAudioBufs = nullptr;
        KyFixedVector<KyMxAudioService>* m_pServices = nullptr;
        std::vector<KyMxTeletextPacket>* m_pTeletext = nullptr;
        const MxRowConfig* m_pRowConfig = nullptr;
    };

    // The caller owns the parser; the properties must outlive it.
    static MxAncParser* Create(const MxFramePropsSdi& props);
    virtual ~MxAncParser() {}

    NURVO_RESULT InitContext(MxParseContext& ctx, const MxRowConfig& config, int link);

    virtual NURVO_RESULT Parse(MxParseContext& ctx);
    virtual NURVO_RESULT ParseDone(MxParseContext& ctx);
    virtual NURVO_RESULT ParseLine(MxParseContext& ctx, const uint16_t* a, const uint16_t* b, int count);
    virtual NURVO_RESULT DeduceAudioFrameNumber(MxParseContext& ctx);
    virtual NURVO_RESULT ParseImpl(MxParseContext& ctx) = 0;
    virtual NURVO_RESULT ParseLineImpl(MxParseContext& ctx, const uint16_t* a, const uint16_t* b,
                                       int count) = 0;
    virtual NURVO_RESULT DeEmbedAudio(MxParseContext& ctx, MxAncToc::MxTocEntry& entry,
                                      const MxAncDidInfoGroupBase& info) = 0;
    virtual NURVO_RESULT ParseAudioControl(MxParseContext& ctx, MxAncToc::MxTocEntry& entry,
                                           const MxAncDidInfoGroupBase& info) = 0;

    // The type of every received DID.
    static const MxAncDidLookUp DID_LOOKUP;

    const MxFramePropsSdi* m_pFrameProps;
    MxParserType m_Type;
    MxAudioStatusWordParser m_StatusParser;

protected:
    MxAncParser(const MxFramePropsSdi& props, MxParserType type) : m_pFrameProps(&props), m_Type(type) {}
    // Scans [cur, end) for packets; stops on a timing reference or the end
    // marker with cur on it, or at end.
    NURVO_RESULT ParseData(MxParseContext& ctx, const uint16_t*& cur, const uint16_t* end, int offset);
    // Compact VANC: a timing reference before each line's packets, the end
    // marker after the last line.
    NURVO_RESULT ParseCompactVanc(MxParseContext& ctx, const uint16_t* cur, const uint16_t* end, int plane);
    // Appends one AES3 word to channel c's record, when the buffer takes it.
    void AppendSample(MxParseContext& ctx, int channel, uint32_t word, bool v);
    // Reads an HD EAV at w: the line number, or -1 when w holds none.
    static int HdEavLine(const uint16_t* w, const uint16_t* end);
};

class MxSdAncParser : public MxAncParser
{
public:
    explicit MxSdAncParser(const MxFramePropsSdi& props) : MxAncParser(props, PARSER_SD) {}

    NURVO_RESULT ParseImpl(MxParseContext& ctx) override;
    NURVO_RESULT ParseLineImpl(MxParseContext& ctx, const uint16_t* a, const uint16_t* b, int count) override;
    NURVO_RESULT DeEmbedAudio(MxParseContext& ctx, MxAncToc::MxTocEntry& entry,
                              const MxAncDidInfoGroupBase& info) override;
    NURVO_RESULT ParseAudioControl(MxParseContext& ctx, MxAncToc::MxTocEntry& entry,
                                   const MxAncDidInfoGroupBase& info) override;

    // SD vertical-interval waveforms of one 1440-word line.
    NURVO_RESULT ParseRp186(MxParseContext& ctx, const uint16_t* words, const uint16_t* end,
                            KyMxSdVideoIndex& index);
    NURVO_RESULT ParseVitc(MxParseContext& ctx, const uint16_t* words, const uint16_t* end, KyMxSdVitc& vitc);
    NURVO_RESULT ParseTeletext(MxParseContext& ctx, const uint16_t* words, const uint16_t* end);

    static const double FilterCoeffs1[8];
    static const int StartCode[15];
};

class MxHdAncParser : public MxAncParser
{
public:
    explicit MxHdAncParser(const MxFramePropsSdi& props) : MxAncParser(props, PARSER_HD) {}

    NURVO_RESULT ParseImpl(MxParseContext& ctx) override;
    NURVO_RESULT ParseLineImpl(MxParseContext& ctx, const uint16_t* a, const uint16_t* b, int count) override;
    NURVO_RESULT DeEmbedAudio(MxParseContext& ctx, MxAncToc::MxTocEntry& entry,
                              const MxAncDidInfoGroupBase& info) override;
    NURVO_RESULT ParseAudioControl(MxParseContext& ctx, MxAncToc::MxTocEntry& entry,
                                   const MxAncDidInfoGroupBase& info) override;

    static int PlaneToStream(const MxParseContext& ctx, int plane);
    static const int UDW1_TABLE_BIT3_0[16];

private:
    NURVO_RESULT ParsePlane(MxParseContext& ctx, int plane);
    NURVO_RESULT ParseHancLine(MxParseContext& ctx, const uint16_t* w, const uint16_t* end);
};

#endif // NURVO_MATRIXDATA_MXANCPARSER_H
