// The implementation behind KyFrameBuffer and the frame-buffer channels: one
// SDI input and any number of SDI outputs of one device, each through its
// frame channel, with the frame geometry of the port's video standard that
// every transfer is checked against.
#ifndef NURVO_MATRIX_FRAMEBUFIMPL_H
#define NURVO_MATRIX_FRAMEBUFIMPL_H

#include "Matrix/HdChannel.h"
#include "Matrix/KyFrameBufTrParsSect.h"
#include "Nurvo.h"
#include "Util/MxFramePropsSdi.h"

#include <map>
#include <vector>

class AncBuilder;
class AncCachePcie;
class AncParser;
class IAncCache;
class IDevice;
class SdiMatrixImpl;

// Called with the bytes of a bit stream as they arrive.
typedef void (*KyFrameBufBitstreamCallback)(unsigned char* data, int length, void* context);

class FrameBufImpl : public KyFrameBuffer
{
public:
    // Line areas and numberings of the line validation.
    enum : int
    {
        AREA_FRAME = 1,
        AREA_HANC = 2,
        AREA_VANC = 3,
        AREA_VIDEO = 4,
        NUMBERING_FRAME = 1,
        NUMBERING_FIELD = 2,
    };

    explicit FrameBufImpl(SdiMatrixImpl* matrix = nullptr);
    ~FrameBufImpl() override;

    // The facade's operations.
    NURVO_RESULT AncAddAudio(long long frame, unsigned char* buffer, int& bufferSize, int format, int channelMask,
                             int group) override;
    NURVO_RESULT AncAddAudioStatusWord(long long frame, unsigned char* statusBytes, int channelMask,
                                       int group) override;
    NURVO_RESULT AncAddPacket(long long frame, AncPacket& packet, int ancType, int stream) override;
    NURVO_RESULT AncClear(long long frame, int ancType, int stream) override;
    NURVO_RESULT AncCommit(long long frame) override;
    NURVO_RESULT AncDelAudio(long long frame, int group, int mode) override;
    NURVO_RESULT AncDelPacket(long long frame, int did, int sdid, int startLine, int numLines, int ancTypeMask,
                              int stream, int mode) override;
    NURVO_RESULT AncGetAudio(long long frame, unsigned char* buffer, int& bufferSize, int format, int& channelMask,
                             int group) override;
    NURVO_RESULT AncGetPacket(long long frame, int did, int sdid, AncPacket* packets, int& count, int ancTypeMask,
                              int stream) override;
    NURVO_RESULT AncReadRaw(long long frame, unsigned char* buffer, int& bufferSize, int dataFormat, int startLine,
                            int numLines, int ancType, bool flag) override;
    NURVO_RESULT AncReadRaw(KyFrameBufTrParsAnc& pars) override;
    NURVO_RESULT AncWriteRaw(long long frame, unsigned char* buffer, int& bufferSize, int dataFormat,
                             int startLine, int numLines, int ancType, bool flag) override;
    NURVO_RESULT AncWriteRaw(KyFrameBufTrParsAnc& pars) override;
    NURVO_RESULT AttachToInput(KyDevice* device, int port) override;
    NURVO_RESULT AttachToOutput(KyDevice* device, int port, int delay) override;
    NURVO_RESULT ClearFlags(int latched) override;
    NURVO_RESULT Detach() override;
    NURVO_RESULT DetectIoStd(int& value, int& subValue) override;
    NURVO_RESULT GetBufferInfo(KyBufferInfo& info) override;
    NURVO_RESULT GetCurFrame(long long& frame) override;
    NURVO_RESULT GetFlags(int& status, int& latched) override;
    NURVO_RESULT GetFrameInfo(long long frame, KyFrameInfo& info) override;
    NURVO_RESULT GetStatistics(int count, KyStatistic* statistics) override;
    using KyFrameBuffer::ReadSdiLines;
    NURVO_RESULT ReadSdiLines(long long frame, unsigned char* buffer, int& bufferSize, int dataFormat,
                              int startLine, int& numLines) override;
    NURVO_RESULT ReadSdiLines(KyFrameBufTrParsRaw& pars) override;
    NURVO_RESULT ReadVideo(long long frame, unsigned char* buffer, int& bufferSize, int field, int scaling,
                           int dataFormat, int startLine, int& numLines) override;
    NURVO_RESULT ReadVideo(KyFrameBufTrParsVideo& pars) override;
    NURVO_RESULT SetRxMode(int rxMode, long long& frame) override;
    NURVO_RESULT Start(bool start) override;
    NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long parXtra0,
                             long long parXtra1) override;
    using KyFrameBuffer::WaitFrame;
    NURVO_RESULT WaitFrame(long long& firstFrame, long long& lastFrame) override;
    using KyFrameBuffer::WriteSdiLines;
    NURVO_RESULT WriteSdiLines(long long frame, unsigned char* buffer, int& bufferSize, int dataFormat,
                               int startLine, int& numLines) override;
    NURVO_RESULT WriteSdiLines(KyFrameBufTrParsRaw& pars) override;
    NURVO_RESULT WriteVideo(long long frame, unsigned char* buffer, int& bufferSize, int field,
                            int dataFormat, int startLine, int& numLines) override;
    NURVO_RESULT WriteVideo(KyFrameBufTrParsVideo& pars) override;

    // The implementation's own operations.
    virtual NURVO_RESULT AttachToInput(IDevice* device, int port, bool skipExclAccess);
    virtual NURVO_RESULT AttachToOutput(IDevice* device, int port, int delay, bool skipExclAccess);
    virtual NURVO_RESULT Start(bool start, long long firstFrame, int par1, int par2, int flag);
    virtual NURVO_RESULT SetBitstreamCallback(KyFrameBufBitstreamCallback callback, void* context);
    virtual NURVO_RESULT SetIoConfig(const KyIoConfig& config);
    virtual NURVO_RESULT SetVidStd(const KyVideoStandard& vidStd, int linkStd, bool forced);
    virtual NURVO_RESULT GetVidStd(KyVideoStandard& vidStd, int& linkStd);
    virtual NURVO_RESULT DropFrame(int unused);
    virtual NURVO_RESULT GetMinIn2OutDelay(int& delay);
    virtual NURVO_RESULT RepeatFrame(int port);
    virtual NURVO_RESULT ReadSection(KyFrameBufTrParsSect& pars);
    virtual NURVO_RESULT WriteSection(KyFrameBufTrParsSect& pars);
    virtual NURVO_RESULT AttachToDevice(IDevice* device);
    // Reads and parses the frame's ancillary data into its cache once.
    virtual NURVO_RESULT CacheFrame(long long frame, int unused);
    virtual NURVO_RESULT CreateCacheList(int count);
    virtual NURVO_RESULT DestroyCacheList();
    virtual NURVO_RESULT InitVidStd(IDevice* device, int port);
    virtual int Port2RowIdx(IDevice* device, int port);
    virtual NURVO_RESULT ValidateStartLine(int& startLine, int numbering, int area, int fieldSel);
    virtual NURVO_RESULT ValidateNumLines(int startLine, int& numLines, int area, int fieldSel);
    virtual NURVO_RESULT ValidateStartLineAndNumLinesHanc(int& startLine, int& numLines, int numbering,
                                                          int fieldSel);
    virtual NURVO_RESULT ValidateStartLineAndNumLinesVanc(int& startLine, int& numLines, int numbering,
                                                          int fieldSel);
    virtual NURVO_RESULT ValidateStartLineAndNumLinesVideo(int& startLine, int& numLines, int numbering,
                                                           int fieldSel);
    virtual NURVO_RESULT ValidateStartLineAndNumLinesFrame(int& startLine, int& numLines, int numbering,
                                                           int fieldSel);

    // A configuration of no particular port.
    static KyIoConfig PortlessIoConfig(int group, int value, int subValue, long long parXtra0, long long parXtra1);

    bool IsStarted() const { return m_Started; }
    int CacheListLength() const { return static_cast<int>(m_AncCaches.size()); }
    long long HighestCachedFrame() const { return m_HighestCachedFrame; }
    const MxFramePropsSdi& FrameProps() const { return m_FrameProps; }
    HdChannel* InputChannel() const { return m_pInput; }
    HdChannel* FirstOutputChannel() const { return m_pFirstOutput; }
    // The cache every ancillary operation on the frame works on: the input
    // cache with an input attached, else the list's entry; null for a
    // negative frame or without a cache.
    IAncCache* CacheFor(long long frame) const;

private:
    bool InputAttached() const { return m_pInput != nullptr && m_pInput->IsAttached(); }
    bool OutputAttached() const { return m_pFirstOutput != nullptr && m_pFirstOutput->IsAttached(); }
    // The checks every transfer makes of its buffer and data format.
    NURVO_RESULT CheckBufAndFormat(const unsigned char* buffer, int dataFormat, const HdChannel& channel) const;
    NURVO_RESULT ValidateLines(int& startLine, int& numLines, int numbering, int area, int fieldSel);
    // The checks of a raw-line transfer after the frame properties, and of a
    // section transfer, on the channel that moves it.
    NURVO_RESULT CheckLines(HdChannel* channel, bool attached, const unsigned char* buffer, int format, int mode,
                            int stride);
    NURVO_RESULT CheckSection(HdChannel* channel, bool attached, KyFrameBufTrParsSect& pars);
    // Stops the channels already started by a start that failed part way.
    void StopChannels();
    void DeleteOutputs();
    // Parser and builders of the current standard; the builders only with
    // an output attached.
    NURVO_RESULT CreateBuilders();
    // The cache of a frame (null without a list); negative frames have none.
    AncCachePcie* CacheOf(long long frame) const;
    // The cache of an input frame: the USB HD-SDI channel's own, else the
    // list's entry.
    IAncCache* InputCacheOf(long long frame) const;
    // Runs an operation on the cache of the frame, locked and loaded: read
    // from the input when one is attached, else emptied for the frame when
    // it holds another.
    template <class Op>
    NURVO_RESULT WithCache(long long frame, Op op);
    NURVO_RESULT AncRawChecks(KyFrameBufTrParsAnc& pars, HdChannel* channel, bool attached);
    NURVO_RESULT CheckStream(int stream) const;
    // The builder of an area (2 HANC, 4 VANC) and the arguments a commit of
    // the frame builds it with; the builder is null without an output.
    struct AreaBuild
    {
        AncBuilder* m_pBuilder;
        bool m_NoFill;
        int m_VpidMode;
    };
    AreaBuild CommitBuild(long long frame, int ancType) const;
    // Puts a packet given without a line on the first line of its area
    // that has room for it, and writes that line into the packet.
    NURVO_RESULT AddPacketWithoutLine(IAncCache& cache, long long frame, AncPacket& packet, int ancType,
                                      int stream);
    NURVO_RESULT CommitVanc(long long frame);
    template <class P>
    NURVO_RESULT GetPackets(long long frame, int did, int sdid, AncPacket* packets, int& count, int ancTypeMask,
                            int stream);

    SdiMatrixImpl* m_pMatrix;
    bool m_Started = false;
    int m_RowIdx = -1;
    IDevice* m_pDevice = nullptr;
    HdChannel* m_pInput = nullptr;
    HdChannel* m_pFirstOutput = nullptr;
    std::map<int, HdChannel*> m_Outputs;
    MxFramePropsSdi m_FrameProps;
    int m_RxModeReport = 0;             // receive mode without an input: none
    int m_AudioEmbedding = 0;
    AncParser* m_pAncParser = nullptr;
    AncBuilder* m_pHancBuilder = nullptr;
    AncBuilder* m_pVancBuilder = nullptr;
    std::vector<AncCachePcie*> m_AncCaches;
    long long m_HighestCachedFrame = -1;
};

#endif // NURVO_MATRIX_FRAMEBUFIMPL_H
