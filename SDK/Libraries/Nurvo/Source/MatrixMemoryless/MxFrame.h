// The memoryless engine's matrix frame: one row's data at one frame time,
// with its shared data (ancillary packets, audio, raw VBI lines), its
// input-side and its output-side buffers. Frames live in the collections of
// a row's cache and are set up once, before the engine runs.
#ifndef NURVO_MATRIXMEMORYLESS_MXFRAME_H
#define NURVO_MATRIXMEMORYLESS_MXFRAME_H

#include "Matrix/IMxFrame.h"
#include "Matrix/MxFrameData.h"
#include "Matrix/MxRowConfig.h"
#include "MatrixData/MxAncTables.h"
#include "MatrixData/MxCommonData.h"

#include <cstdint>
#include <map>
#include <vector>

// The pool a frame belongs to: regular frames, or frames whose output
// buffers hold a black picture from the start.
enum MxFrameType : int32_t
{
    MX_FRAMETYPE_REGULAR = 0,
    MX_FRAMETYPE_PREINIT = 1,
};

enum MxFrameBufType : int32_t
{
    MX_FRAMEBUF_DEFAULT = 0,
};

class MxFrame : public IMxFrame
{
public:
    class CommonData : public MxCommonData
    {
    public:
        explicit CommonData(IMxFrame* frame);
        ~CommonData() override;

        void Clear() override;
        NURVO_RESULT Init(IMxFrame* frame, MxRowConfig* config) override;

        MxAncToc m_Tocs[4];
        // The raw VBI line records the map points into.
        std::map<int, MxRawVbiLine> m_RawVbiStore;
        // Replaces the raw VBI map by the table.
        void SetRawVbiLines(const std::map<int, MxRawVbiLine>& table);
        // Adds the table's lines; lines already present take over the new record.
        void MergeRawVbiLines(const std::map<int, MxRawVbiLine>& table);

    private:
        NURVO_RESULT InitAudio(MxFrame& frame, const MxRowConfig& config);
        NURVO_RESULT InitAnc(MxFrame& frame, const MxRowConfig& config);
    };

    class DecData : public MxDecData
    {
    public:
        explicit DecData(IMxFrame* frame) : MxDecData(frame) {}
        NURVO_RESULT Init(IMxFrame* frame, MxRowConfig* config) override;
    };

    class EncData : public MxEncData
    {
    public:
        explicit EncData(IMxFrame* frame) : MxEncData(frame) {}
        NURVO_RESULT Init(IMxFrame* frame, MxRowConfig* config) override;
    };

    MxFrame(IMxFrameCollection* owner, int row, const KyVideoStandard& vidStd, int linkStd);
    MxFrame(IMxFrameCollection* owner, int row, const MxVidStdPropsSdi& props);
    ~MxFrame() override = default;

    // Sets up the data objects of the frames of one collection; the first
    // failing set-up ends it with its code.
    static NURVO_RESULT Init(const std::vector<IMxFrame*>& frames, MxFrameBufType bufType);

    // Makes the frame ready for a new frame time.
    void Clear() override;
    // Stores AudioFrameNumber() in the frame's audio services.
    void DeriveAudioFrameNumber() override;
    // 1-based place of the frame in its standard's audio cadence.
    int AudioFrameNumber() const;
    // The time of day and its 54 MHz reference-clock value.
    void SetTimestamp(const KyTimeOfDay& time);

    NURVO_RESULT AncAddPacket(KyMxAncPacket& packet, int hancVanc, int stream, int link) override;
    NURVO_RESULT AncDelPacket(int did, int sdid, int firstLine, int numLines, int hancVanc, int stream,
                              int mode, int link) override;
    NURVO_RESULT AncGetPacket(int did, int sdid, KyMxAncPacket* packets, int& num, int hancVanc,
                              int stream, int link, int firstLine, int numLines) override;
    NURVO_RESULT RawVbiMarkAsValid(const std::vector<int>& lines) override;
    NURVO_RESULT RawVbiGetLines(std::vector<const KyMxRawVbiLine*>& out) override;
    NURVO_RESULT RawVbiGetLines(const std::vector<int>& lines,
                                std::vector<const KyMxRawVbiLine*>& out) override;

    CommonData* Common() const { return static_cast<CommonData*>(m_pCommon); }
    DecData* Dec() const { return static_cast<DecData*>(m_pDec); }
    EncData* Enc() const { return static_cast<EncData*>(m_pEnc); }
    bool IsSetUp() const { return m_SetUp; }

    MxFrameType m_FrameType = MX_FRAMETYPE_REGULAR;
    bool m_SetUp = false;
    // Set by an output stage that sent a black frame in this frame's place.
    bool m_BlackFrame = false;
    // The frame went to the callbacks.
    bool m_CbHandedOver = false;
    // An output stage pointed the frame's video lines into its transmit ring
    // (zero-copy rows): the callbacks wrote the coded lines in place.
    bool m_ZeroCopyMapped = false;
    // The first plane's line pointers of the output video fields as the
    // frame's own memory holds them, kept while lines point into a ring.
    std::vector<unsigned char*> m_OwnVideoLines[2];
    // Microseconds the input stage, the callbacks and the output stage took
    // on their latest frames when this frame was queued.
    int64_t m_InpStageTime = 0;
    int64_t m_CbTime = 0;
    int64_t m_OutpStageTime = 0;
    bool m_TimingValid = false;

private:
    // Whether the stream may carry an added or deleted packet.
    bool IsStreamValidForEdit(int stream) const;
    // -1 means link 0; false beyond the logical links.
    bool ResolveLink(int& link) const;
};

#endif // NURVO_MATRIXMEMORYLESS_MXFRAME_H
