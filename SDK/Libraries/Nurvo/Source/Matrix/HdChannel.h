// The frame channel of one SDI port of a classic device: it reaches the
// port's ring of frames in card memory, moves video, raw lines, sections and
// ancillary data between frames and caller buffers, waits for frame
// boundaries and starts and stops the port's frame engine.
#ifndef NURVO_MATRIX_HDCHANNEL_H
#define NURVO_MATRIX_HDCHANNEL_H

#include "Matrix/AncCache.h"
#include "Matrix/KyFrameBufTrParsSect.h"
#include "Nurvo.h"

#include <cstdint>

class IDevice;
class IKyHal;
struct KyDmaStats;

class HdChannel : public IAncCacheChannel
{
public:
    // Whether a port of the capabilities takes the I/O configuration: the
    // direction is never set from a channel (not supported), the value must
    // be one, and its capabilities the port's.
    static NURVO_RESULT CheckIoConfig(const KyIoConfig& config, const KyCaps& portCaps);

    explicit HdChannel(bool isOutput);
    HdChannel(const HdChannel&) = delete;
    HdChannel& operator=(const HdChannel&) = delete;

    virtual NURVO_RESULT AncRead(KyFrameBufTrParsAnc2& pars, int driverArg) = 0;
    virtual NURVO_RESULT AncWrite(KyFrameBufTrParsAnc2& pars, int driverArg) = 0;
    // One area of a frame for an ancillary cache, through AncRead above.
    NURVO_RESULT AncRead(int64_t frame, unsigned char* buffer, int& size, int dataFormat, int startLine,
                         int numLines, int ancType, int stream) override;
    virtual NURVO_RESULT Attach(IDevice* device, int port, int row, int delay, bool skipExclAccess) = 0;
    virtual NURVO_RESULT ClearFlags(int latched) = 0;
    virtual NURVO_RESULT Configure() = 0;
    virtual NURVO_RESULT Detach();
    virtual NURVO_RESULT DetectedVidStd(KyVideoStandard& vidStd) = 0;
    virtual int GetBufNumFrames() = 0;
    virtual NURVO_RESULT GetCurFrame(int64_t& frame) = 0;
    virtual NURVO_RESULT GetFlags(int& status, int& latched) = 0;
    virtual NURVO_RESULT GetFrameStatus(int64_t frame, int& status, int& rxMode, int64_t& timestamp1,
                                        int64_t& timestamp2) = 0;
    virtual NURVO_RESULT GetLastDmaStats(KyDmaStats& stats) = 0;
    virtual NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsVideo& pars, int& size) = 0;
    virtual NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsAnc2& pars, int& size, int& extra) = 0;
    virtual NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsRaw& pars, int& size) = 0;
    virtual NURVO_RESULT ReadSdiLines(KyFrameBufTrParsRaw& pars, int driverArg) = 0;
    virtual NURVO_RESULT ReadSection(KyFrameBufTrParsSect& pars, int driverArg) = 0;
    virtual NURVO_RESULT ReadVideo(KyFrameBufTrParsVideo& pars, int driverArg) = 0;
    virtual NURVO_RESULT RepeatFrame() = 0;
    virtual NURVO_RESULT ResetSdiFrontend() = 0;
    virtual NURVO_RESULT SetIoConfig(KyIoConfig& config) = 0;
    virtual NURVO_RESULT SetRxMode(int rxMode, int64_t& frame) = 0;
    virtual NURVO_RESULT Start(int64_t startFrame, bool autoAdvance, bool multiLink, int pixelOffset,
                               unsigned vpid1, unsigned vpid2, bool flag3) = 0;
    virtual NURVO_RESULT SetNextFrame(int64_t frame) = 0;
    virtual NURVO_RESULT Stop() = 0;
    // The window of frames that may be accessed after the next boundary.
    virtual NURVO_RESULT WaitFrame(int64_t& firstFrame, int64_t& lastFrame) = 0;
    virtual NURVO_RESULT WaitFrame(int64_t& bufIndex, int64_t& timestamp1, int64_t& timestamp2,
                                   int64_t& frame, int& status) = 0;
    virtual NURVO_RESULT WriteSection(KyFrameBufTrParsSect& pars, int driverArg) = 0;
    virtual NURVO_RESULT WriteSdiLines(KyFrameBufTrParsRaw& pars, int driverArg) = 0;
    virtual NURVO_RESULT WriteVideo(KyFrameBufTrParsVideo& pars, int driverArg) = 0;
    ~HdChannel() override;

    bool IsAttached() const { return m_pHal != nullptr; }
    bool IsOutput() const { return m_IsOutput; }
    int Port() const { return m_Port; }
    int Delay() const { return m_Delay; }
    // The matrix row the channel was attached for.
    int Row() const { return m_Row; }
    int TypeNumber() const { return m_TypeNumber; }
    IDevice* Device() const { return m_pDevice; }
    const KyCaps& PortCaps() const { return m_PortCaps; }

protected:
    // The attach steps every channel shares: the device of the category, its
    // firmware, the port, the checks of the channel (precheck, before any
    // reference is taken), a private hardware layer (cloned with the flag)
    // and the port's exclusive access. A refused exclusive access leaves the
    // channel attached.
    NURVO_RESULT AttachPort(IDevice* device, int category, int port, int row, int delay, bool skipExclAccess,
                            bool cloneFlag, NURVO_RESULT precheck = NURVO_OK);
    // The checks of an I/O configuration against the port, then the request.
    NURVO_RESULT SetPortIoConfig(KyIoConfig& config);

    KyCaps m_PortCaps;
    int m_Category = -1;
    IDevice* m_pDevice = nullptr;       // one reference while attached
    int m_FwVersion = -1;
    IKyHal* m_pHal = nullptr;           // private to the port, owned
    int m_Port = -1;                    // 1-based
    int m_TypeNumber = -1;
    bool m_ExclAccess = false;          // held, released at detach
    bool m_IsOutput;
    int m_Row = -1;
    int m_Delay = -1;
};

#endif // NURVO_MATRIX_HDCHANNEL_H
