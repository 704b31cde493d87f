// Builders of a frame's HANC or VANC symbols from its ancillary cache: timing
// references (with the HD line-number and CRC words), embedded audio (ST 272
// in SD; ST 299-1 data and control packets in HD), the received packets not
// removed (deleted ones with DID 0x80), the added packets, the ST 352 payload
// identifier and blanking fill.
//
// The output is 16-bit symbols, one 10-bit word each; HD lines are built as a
// chroma and a luma stream and interleaved word by word, chroma first.
#ifndef NURVO_MATRIX_ANCBUILDER_H
#define NURVO_MATRIX_ANCBUILDER_H

#include "Matrix/AncCache.h"

#include <vector>

class HdChannel;

class AncBuilder
{
public:
    // Word with parity of every byte: bits 0-7 the byte, bit 8 even parity
    // over bits 0-8, bit 9 = NOT bit 8.
    static const uint16_t PARITY_TABLE256_DATA[256];
    // Channel-status blocks embedded in every channel (CRC in byte 23).
    static const uint8_t SD_AUDIO_STATUS_WORD[24];
    static const uint8_t HD_AUDIO_STATUS_WORD[24];
    static constexpr int MAX_STREAM_SYMBOLS = 2856;

    static uint16_t Par(int x) { return PARITY_TABLE256_DATA[x & 0xFF]; }

    // Packet checksum: bits 0-8 of every word from the DID on, modulo 512,
    // bit 9 = NOT bit 8.
    class ChecksumCalc
    {
    public:
        virtual ~ChecksumCalc() {}
        void Start() { m_Sum = 0; }
        void Add(unsigned word) { m_Sum = static_cast<uint16_t>(m_Sum + (word & 0x1FF)); }
        uint16_t Word() const
        {
            const unsigned s = m_Sum & 0x1FF;
            return static_cast<uint16_t>(s | ((~s & 0x100) << 1));
        }

    private:
        uint16_t m_Sum = 0;
    };

    // Embedding state of one audio group.
    class AudioEmbedState
    {
    public:
        virtual ~AudioEmbedState() {}
        void Init(const MxFramePropsSdi& props);
        void NewFrame(int64_t frame, const MxFramePropsSdi& props, const IAncCache::AudioCache& store);
        void Clear();
        // The next sample of the data, 24 bits left-justified.
        uint32_t NextSample();

        const uint8_t* m_pData = nullptr;
        int m_Format = 0;
        int m_BytesPerSample = 2;
        int m_Channels = 0;
        int m_Remaining = 0;
        int m_ChannelMask = 0;
        int m_Dbn = 1;
        double m_SamplesPerLine = 1.0;
        double m_FirstFrameOffset = 0;
        double m_Due = 0;
        double m_Phase = 0;
        double m_PhaseIncr = 0;
        double m_ClocksPerLine = 1;
        double m_LineStartClock = 0;
        int m_StatusPos[4] = {0, 0, 0, 0};
        const uint8_t* m_pStatus[4] = {nullptr, nullptr, nullptr, nullptr};
        int m_SeqPos = 0;
        std::vector<int> m_SeqSamples;         // per frame of the audio sequence
        std::vector<int> m_SeqMaxPerLine;

        void NextDbn() { m_Dbn = m_Dbn >= 255 ? 1 : m_Dbn + 1; }
    };

    // A run of 16-bit symbols being written, with its limit.
    struct Out
    {
        uint16_t* m_pSym;
        int m_Pos;
        int m_Limit;
        int Free() const { return m_Limit - m_Pos; }
        void Put(uint16_t w) { m_pSym[m_Pos++] = w; }
    };

    // An HD builder for HD properties, else SD; owned by the caller; null
    // when out of memory.
    static AncBuilder* Create(const MxFramePropsSdi& props, int space);
    AncBuilder(const MxFramePropsSdi& props, int space);
    AncBuilder(const AncBuilder&) = delete;
    AncBuilder& operator=(const AncBuilder&) = delete;

    virtual NURVO_RESULT Build(IAncCache& cache, bool noFill, int vpidMode, const KyVideoStandard& vidStd,
                               int vpidArg);
    // The first line of the area whose stream has room for a packet of the
    // given words behind everything a Build with these arguments puts on
    // the line (received and added packets, embedded audio, generated
    // packets); -1 when no line has. The next Build runs as if the call had
    // not been made.
    int FindLineWithRoom(IAncCache& cache, bool noFill, int vpidMode, const KyVideoStandard& vidStd, int vpidArg,
                         int stream, int words);
    // Lines [firstLine, firstLine + numLines) from the buffer's start; the
    // failing line's code is returned.
    virtual NURVO_RESULT BuildVanc(IAncCache& cache, int firstLine, int numLines);
    virtual NURVO_RESULT Init(int symbolFormat);
    // The built symbols; size in bytes of the symbol format, padded to the
    // alignment.
    virtual NURVO_RESULT GetBuf(uint16_t*& buffer, int& size, int alignment);
    // The built VANC lines into the frame of the output channel, one write
    // per block of vertical-blanking lines above and below each field's
    // picture (16-bit symbols).
    NURVO_RESULT WriteVancFields(HdChannel& channel, int64_t frame, int driverArg);
    virtual NURVO_RESULT BuildLine(int line, IAncCache& cache) = 0;
    virtual int ComputeMaxNumAudioSamplesPerLine();
    virtual int ComputeNumAudioSamplesToInsert(const AudioEmbedState& state);
    virtual ~AncBuilder();

    // Writes the packet (ADF, DID, SDID or DBN, DC, user words, checksum);
    // DC + 7, or -1 when it does not fit (nothing written).
    int AddPacket(const AncPacket& packet, Out& out);
    // The ST 352 packet of the stored standard; -1 when it does not fit.
    int EmbedVideoPayloadId(Out& out, int link, bool levelB);
    static constexpr int VPID_WORDS = 11;
    // An audio control packet: words user words of 0x200 but the sequence
    // position in word 0 and the channel mask in word maskWord.
    static void ControlPacket(AncPacket& packet, int did, int words, int maskWord, int mask, int seqPos);

    const MxFramePropsSdi* m_pProps;
    uint16_t m_SavWord[1126];
    uint16_t m_EavWord[1126];
    int m_Space;
    bool m_NoFill = false;
    int m_VpidMode = 0;
    KyVideoStandard m_VidStd;
    int m_VpidArg = 0;
    uint16_t* m_pOutBuf = nullptr;
    int m_OutCapacity = 0;                  // bytes
    int m_FrameSymbols = 0;
    int m_BitsPerSymbol = 16;
    int m_SymbolsWritten = 0;
    int m_SymbolsPerLine = 0;
    int m_SymbolFormat = -1;
    ChecksumCalc m_Checksum;
    int m_MaxSamplesPerLine = 0;
    AudioEmbedState m_Audio[4];

protected:
    int m_OutPos = 0;                       // next output symbol
    // Words left for more packets on the line built last, per stream (SD
    // index 0; HD chroma 0, luma 1); negative when the line failed.
    int m_Room[2] = {-1, -1};
    // A Build up to its first line.
    NURVO_RESULT BeginBuild(IAncCache& cache, bool noFill, int vpidMode, const KyVideoStandard& vidStd,
                            int vpidArg);
    // Whether the lines of the area include the line.
    bool BuildsLine(int line) const { return m_Space != AncCode::SPACE_VANC || m_pProps->IsVancLine(line); }
    // Whether a whole line fits behind the output position.
    bool LineFits(int symbols) const
    {
        return m_pOutBuf && static_cast<long long>(m_OutPos) + symbols <= m_OutCapacity / 2;
    }
    // Copies a received packet (not removed; deleted ones with DID 0x80);
    // false when it does not fit. A packet cut by its buffer's end is left out.
    bool CopyCachedPacket(const AncPktInfo& rec, int stride, int offset, Out& out);
    // Removes the received packets this build replaces.
    virtual void RemoveReplaced(IAncCache& cache);
    // The line's audio into out, for each group; NURVO_E_INTERNAL when it
    // does not fit.
    NURVO_RESULT EmbedLineAudio(int line, Out& out);
    virtual NURVO_RESULT EmbedAudio(Out& out, int did, AudioEmbedState& state, int n) = 0;
};

class SdAncBuilder : public AncBuilder
{
public:
    SdAncBuilder(const MxFramePropsSdi& props, int space) : AncBuilder(props, space) {}
    NURVO_RESULT BuildLine(int line, IAncCache& cache) override;
    static void CreateAudioControlPacket(AncPacket& packet, int group, int mask, int seqPos);

protected:
    NURVO_RESULT EmbedAudio(Out& out, int did, AudioEmbedState& state, int n) override;
};

class HdAncBuilder : public AncBuilder
{
public:
    // ST 299-1 error-correction words: six bytes side by side in a 48-bit
    // register, one multiply-and-shift step per word.
    class BchEncoder
    {
    public:
        void Reset() { m_Reg = 0; }
        void Add(unsigned word)
        {
            const uint64_t f = (m_Reg ^ (word & 0xFF)) & 0xFF;
            m_Reg = ((m_Reg >> 8) ^ (f * 0x10101010001ull)) & 0xFFFFFFFFFFFFull;
        }
        int Byte(int i) const { return static_cast<int>((m_Reg >> (8 * i)) & 0xFF); }

    private:
        uint64_t m_Reg = 0;
    };

    HdAncBuilder(const MxFramePropsSdi& props, int space) : AncBuilder(props, space) {}
    NURVO_RESULT BuildLine(int line, IAncCache& cache) override;
    static void CreateAudioControlPacket(AncPacket& packet, int group, int mask, int seqPos);

protected:
    void RemoveReplaced(IAncCache& cache) override;
    NURVO_RESULT EmbedAudio(Out& out, int did, AudioEmbedState& state, int n) override;

private:
    uint16_t m_Chroma[MAX_STREAM_SYMBOLS];
    uint16_t m_Luma[MAX_STREAM_SYMBOLS];
};

#endif // NURVO_MATRIX_ANCBUILDER_H
