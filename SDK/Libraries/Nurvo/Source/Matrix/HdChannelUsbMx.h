// The frame channel through which the classic matrix engine reads the input
// frames of the USB matrix devices. It receives the USB HD stream into the
// same ring as the USB HD-SDI channel, but runs only with slots the engine
// chooses, stamps each frame's end paced by the frame period, keeps the
// ancillary symbols of each line per stream (stream A luma, B chroma; SD
// lines stream A), and delivers ancillary data in the engine's raw line
// layout.
#ifndef NURVO_MATRIX_HDCHANNELUSBMX_H
#define NURVO_MATRIX_HDCHANNELUSBMX_H

#include "Matrix/HdChannelUsb.h"

// One slot of the USB matrix channel.
class MxUsbFrameBuf : public HdUsbSlot
{
public:
    static constexpr int NUM_LINE_ENTRIES = 1126;
    enum Kind
    {
        HANC_A = 0,
        HANC_B = 1,
        VANC_A = 2,
        VANC_B = 3,
    };

    MxUsbFrameBuf();
    ~MxUsbFrameBuf() override;
    MxUsbFrameBuf(const MxUsbFrameBuf&) = delete;
    MxUsbFrameBuf& operator=(const MxUsbFrameBuf&) = delete;

    // Grows, frees or keeps the buffers (HANC and VANC symbols per stream);
    // zeroes the line table. False when memory runs out.
    bool Init(int64_t payloadBytes, int hancSymbols, int vancSymbols);
    bool Prepare(const MxFramePropsSdi& props, int mode) override;

    uint16_t* Symbols(int kind) const { return m_pSymbols[kind]; }
    int Capacity(int kind) const { return kind < VANC_A ? m_HancCapacity : m_VancCapacity; }
    // Line L's symbols of a kind: [m_Lines[L - 1][kind], m_Lines[L][kind]).
    int32_t m_Lines[NUM_LINE_ENTRIES][4];
    int m_HancCapacity = 0;     // symbols per stream
    int m_VancCapacity = 0;

private:
    uint16_t* m_pSymbols[4] = {nullptr, nullptr, nullptr, nullptr};
};

namespace HdUsb {
// Stores one line's HANC or VANC segments in the slot per stream: HD
// (chroma, luma) pairs to streams B and A until each stream's end word, SD
// symbols to stream A; the line's end indices follow. False when a stream
// passes the line's room (a parse error).
bool StoreStreams(const MxFramePropsSdi& props, MxUsbFrameBuf& slot, int line, bool vanc, const uint16_t* symbols,
                  int count);
} // namespace HdUsb

class HdChannelUsbMx : public HdChannelUsb
{
public:
    // The reference clock's ticks a second, and how far before the clock a
    // frame after a gap in the stream is stamped (5 ms).
    static constexpr int64_t REF_CLOCK_HZ = 54000000;
    static constexpr int64_t GAP_STAMP_TICKS = 270000;

    explicit HdChannelUsbMx(const MxFramePropsSdi& props);
    ~HdChannelUsbMx() override;

    NURVO_RESULT AncRead(KyFrameBufTrParsAnc2& pars, int driverArg) override;
    NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsVideo& pars, int& size) override;
    NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsAnc2& pars, int& size, int& extra) override;
    NURVO_RESULT GetReqDmaSize(KyFrameBufTrParsRaw& pars, int& size) override;
    NURVO_RESULT ReadSdiLines(KyFrameBufTrParsRaw& pars, int driverArg) override;
    NURVO_RESULT ReadVideo(KyFrameBufTrParsVideo& pars, int driverArg) override;
    NURVO_RESULT RepeatFrame() override;
    NURVO_RESULT Start(int64_t startFrame, bool autoAdvance, bool multiLink, int pixelOffset,
                       unsigned vpid1, unsigned vpid2, bool flag3) override;
    NURVO_RESULT WaitFrame(int64_t& firstFrame, int64_t& lastFrame) override;
    using HdChannelUsb::WaitFrame;
    NURVO_RESULT SetBitstreamCallback(BitstreamCallback callback, void* context) override;

    int64_t FramePeriod() const { return m_FramePeriod; }

protected:
    HdUsbSlot* NewSlot() override;
    int64_t EndTimeStamp(const HdUsbSlot& slot, int64_t now) override;
    int BackOffRounds() override;
    void OnPass() override { m_BackOff = 1; }
    bool OnHeader(int sequence, int mode) override;
    bool OnAncSegments(int line, bool vanc, const uint16_t* symbols, int count) override;

private:
    std::atomic<bool> m_Discontinuity{true};
    std::atomic<int64_t> m_LastEnd{0};
    int64_t m_FramePeriod = 0;
    int m_BackOff = 1;
};

#endif // NURVO_MATRIX_HDCHANNELUSBMX_H
