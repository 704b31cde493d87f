// Matrix ancillary-data builder: writes the HANC and VANC words of outgoing
// SDI lines (timing references, payload identifier, embedded audio and its
// control packets, the packets of the frame's table of contents, the SD
// vertical-interval waveforms and blanking), a whole frame at a time or line
// by line. All per-row and per-frame state lives in a build context.
#ifndef NURVO_MATRIXDATA_MXANCBUILDER_H
#define NURVO_MATRIXDATA_MXANCBUILDER_H

#include "MatrixData/MxAncTables.h"
#include "Util/MxFramePropsSdi.h"
#include "Util/MxVidStdPropsSdi.h"

#include <cstdint>
#include <vector>

class MxAncBuilder
{
public:
    enum MxBuilderType
    {
        BUILDER_SD = 0,
        BUILDER_HD = 1,
    };

    // Per line: 0 audio data allowed, 1 audio control line, 2/3 video index
    // line of field 1/2, 4 payload identifier line, 5 teletext line, 6/7
    // VITC line of field 1/2.
    struct LineProcessingFlags
    {
        bool m_Flags[8] = {};
        bool operator[](int i) const { return m_Flags[i]; }
        bool& operator[](int i) { return m_Flags[i]; }
    };

    class MxAudioChannelEmbedState
    {
    public:
        MxAudioChannelEmbedState() = default;
        MxAudioChannelEmbedState(const MxAudioChannelEmbedState& other);
        MxAudioChannelEmbedState& operator=(const MxAudioChannelEmbedState& other);
        virtual ~MxAudioChannelEmbedState() { Free(); }

        void Alloc(int n);
        void Free();
        void Init(const KyMxAudioChannel& record, bool own);

        KyMxAudioChannel m_Channel;
        int m_StatusBitIndex = 0;
        const int32_t* m_pNext = nullptr;
        int m_NumLeft = 0;
        int32_t* m_pOwned = nullptr;
        int m_OwnedSize = 0;
    };

    class MxAudioGroupEmbedState
    {
    public:
        // Starts the group's timing for a frame at sequence number q.
        NURVO_RESULT NewFrame(int q, const MxFramePropsSdi& props, int group);

        bool m_Active = false;
        MxAncDidInfoAudioGroup m_DidInfo;
        MxAncDidInfoAudioControl m_CtrlDidInfo;
        uint8_t m_Dbn = 1;
        int m_SeqNum = -1;
        int m_SampleRate = 48000;
        int m_ActiveMask = 0;
        MxAudioChannelEmbedState m_Channels[4];
        double m_X = 0;
        double m_FrameStartOffset = 0;
        double m_ClocksPerSample = 0;
        int m_ClocksPerLine = 0;
        int m_LineEndClock = 0;
        int m_NumLeft = 0;
        int m_NumDue = 0;
    };

    class MxBuildContext
    {
    public:
        MxBuildContext();

        NURVO_RESULT Init(const MxVidStdPropsSdi& props, const MxRowConfig& config, int link,
                          bool classic);
        // Classic engine: the frame's parts passed one by one.
        NURVO_RESULT NewFrame(IMxFrame& frame, MxDataBufAnc& buf, MxAncToc& toc,
                              std::vector<MxDataBufAudio*>& audio,
                              KyFixedVector<KyMxAudioService>& services,
                              std::vector<KyMxTeletextPacket>& teletext);
        // Memoryless engine: the parts taken from the frame.
        NURVO_RESULT NewFrame(IMxFrame& frame, MxDataBufAnc& buf);

        bool m_Initialized = false;
        int m_LinkIndex = 0;
        std::vector<LineProcessingFlags> m_LineFlags;
        IMxFrame* m_pFrame = nullptr;
        MxFramePropsSdi m_FrameProps;
        int m_CurLine = 1;
        int m_CurStream = -1;
        int m_CurPlane = 0;
        bool m_Compact = false;
        bool m_InsertSav = false;
        int m_LevelBField = 0;
        int m_TocPos[2][2] = {{0, 0}, {0, 0}};  // [HANC, VANC][plane]
        int m_VpidA = 0;
        int m_VpidB = 0;
        int m_VpidInsertA = 0;
        int m_VpidInsertB = 0;
        std::vector<MxAudioGroupEmbedState> m_AudioGroups;
        MxDataBufAnc* m_pAncBuf;
        MxAncToc* m_pToc;
        std::vector<MxDataBufAudio*>* m_pAudioBufs;
        KyFixedVector<KyMxAudioService>* m_pServices;
        std::vector<KyMxTeletextPacket>* m_pTeletext;
        const MxRowConfig* m_pRowConfig = nullptr;  // the bound frame's

        // The flags of a line; none beyond the frame.
        const LineProcessingFlags& Flags(int line) const;
    };

    static MxAncBuilder* Create(const MxFramePropsSdi& props);
    virtual ~MxAncBuilder() {}

    // Whole frame (classic engine).
    NURVO_RESULT Build(MxBuildContext& ctx);
    NURVO_RESULT PreProcessAudio(MxBuildContext& ctx);
    int ComputeNumAudioSamplesToInsert(MxAudioGroupEmbedState& group) const;
    static int ComputeXyzWord(const MxFramePropsSdi& props, int line, bool eav);

    // Table of operations; see the source for each.
    virtual NURVO_RESULT BuildLine(MxBuildContext& ctx, uint16_t* p0, uint16_t* p1, int& count,
                                   bool compact) = 0;
    virtual NURVO_RESULT BuildLine(MxBuildContext& ctx, uint16_t* p0, uint16_t* p1, int count);
    virtual NURVO_RESULT BuildSpecific(MxBuildContext& ctx) = 0;
    virtual NURVO_RESULT BuildLineVanc(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx);
    virtual void BlankSymbols(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx) = 0;
    virtual NURVO_RESULT EmbedAudio(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx) = 0;
    virtual NURVO_RESULT EmbedAudioControl(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx) = 0;
    virtual NURVO_RESULT EmbedVpid(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx) = 0;
    virtual NURVO_RESULT EmbedVpid(uint16_t*& cur, uint16_t* limit, uint32_t value);
    virtual uint32_t PcmToAes3(int32_t sample, int channel, MxAudioChannelEmbedState& state) = 0;
    virtual void InsertPreamble(uint16_t*& cur, uint16_t* limit);
    virtual void InsertEav(uint16_t*& cur, uint16_t* limit, int line) = 0;
    virtual void InsertSav(uint16_t*& cur, uint16_t* limit, int line) = 0;

    MxBuilderType m_Type;
    MxFramePropsSdi m_FrameProps;
    MxAudioStatusWordParser m_StatusParser;
    uint16_t m_XyzWords[1126][2] = {};  // per line: SAV, EAV status word

protected:
    MxAncBuilder(MxBuilderType type, const MxFramePropsSdi& props);
    NURVO_RESULT BuildLineHanc(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx);
    NURVO_RESULT AddPacketsFromToc(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx);
    // The SAV words a HANC line keeps free at its end.
    int SavReserve(const MxBuildContext& ctx) const;
    // The AES3 word of one PCM sample (channel-status bit, parity, block start).
    uint32_t ToAes3(int32_t sample, int channel, MxAudioChannelEmbedState& state);
    // The same for n samples in turn.
    void ToAes3(const int32_t* samples, int32_t* words, int n, int channel, MxAudioChannelEmbedState& state);
    uint16_t XyzWord(int line, bool eav) const;
};

class MxSdAncBuilder : public MxAncBuilder
{
public:
    explicit MxSdAncBuilder(const MxFramePropsSdi& props) : MxAncBuilder(BUILDER_SD, props) {}

    using MxAncBuilder::BuildLine;
    using MxAncBuilder::EmbedVpid;
    NURVO_RESULT BuildLine(MxBuildContext& ctx, uint16_t* p0, uint16_t* p1, int& count,
                           bool compact) override;
    NURVO_RESULT BuildSpecific(MxBuildContext& ctx) override;
    NURVO_RESULT BuildLineVanc(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx) override;
    void BlankSymbols(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx) override;
    NURVO_RESULT EmbedAudio(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx) override;
    // One packet of k sample sets (1 to 4) of a group; nothing without room.
    NURVO_RESULT EmbedAudio(uint16_t*& cur, uint16_t* limit, int k, MxAudioGroupEmbedState& group);
    NURVO_RESULT EmbedAudioControl(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx) override;
    NURVO_RESULT EmbedVpid(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx) override;
    uint32_t PcmToAes3(int32_t sample, int channel, MxAudioChannelEmbedState& state) override;
    void InsertEav(uint16_t*& cur, uint16_t* limit, int line) override;
    void InsertSav(uint16_t*& cur, uint16_t* limit, int line) override;

    // SD vertical-interval waveforms.
    NURVO_RESULT BuildRp186(MxBuildContext& ctx, uint16_t*& cur, uint16_t* limit,
                            const KyMxSdVideoIndex& index);
    NURVO_RESULT BuildVitc(MxBuildContext& ctx, uint16_t*& cur, uint16_t* limit,
                           const KyMxSdVitc& vitc);
    NURVO_RESULT AddTeletext(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx);
    static void InsertVitcBit(uint16_t*& cur, int i, int p, int v, int n);

    static const uint32_t INVALID_SAMPLE[4];
    static const double TxtFilterCoeffs[6];

private:
    NURVO_RESULT BuildVancLine(MxBuildContext& ctx, uint16_t*& cur, uint16_t* limit, bool useFlags);
};

class MxHdAncBuilder : public MxAncBuilder
{
public:
    // ECC of HD audio packets: for each of bits 0-7 of the words the BCH
    // check bits, six words.
    class MxBchEncoder
    {
    public:
        void Reset() { m_E = 0; }
        void Add(unsigned word)
        {
            m_E = (m_E >> 8) ^ (((word ^ m_E) & 0xFF) * 0x10101010001ULL);
        }
        unsigned Byte(int i) const { return static_cast<unsigned>((m_E >> (8 * i)) & 0xFF); }
        uint64_t m_E = 0;
    };

    explicit MxHdAncBuilder(const MxFramePropsSdi& props);

    using MxAncBuilder::BuildLine;
    using MxAncBuilder::EmbedVpid;
    NURVO_RESULT BuildLine(MxBuildContext& ctx, uint16_t* p0, uint16_t* p1, int& count,
                           bool compact) override;
    NURVO_RESULT BuildSpecific(MxBuildContext& ctx) override;
    void BlankSymbols(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx) override;
    NURVO_RESULT EmbedAudio(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx) override;
    // One packet of one sample set of a group; nothing without room.
    NURVO_RESULT EmbedAudio(uint16_t*& cur, uint16_t* limit, int k, MxAudioGroupEmbedState& group);
    NURVO_RESULT EmbedAudioControl(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx) override;
    NURVO_RESULT EmbedVpid(uint16_t*& cur, uint16_t* limit, MxBuildContext& ctx) override;
    uint32_t PcmToAes3(int32_t sample, int channel, MxAudioChannelEmbedState& state) override;
    void InsertEav(uint16_t*& cur, uint16_t* limit, int line) override;
    void InsertSav(uint16_t*& cur, uint16_t* limit, int line) override;
    virtual void InsertEndOfAncMarker(uint16_t*& cur, uint16_t* limit);

    static void BlankSymbols_Sse(uint16_t*& cur, uint16_t* limit, uint16_t value);
    static void BlankSymbols_Avx(uint16_t*& cur, uint16_t* limit, uint16_t value);
    static int PlaneToStream(const MxBuildContext& ctx, int plane);

    MxBchEncoder m_Bch;
    void (*m_pBlank)(uint16_t*&, uint16_t*, uint16_t);
};

#endif // NURVO_MATRIXDATA_MXANCBUILDER_H
