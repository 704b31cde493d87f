// Reads a USB frame slot out into an arbitrary transfer record, as the USB
// frame channels do once a slot is complete: the slot prepared for a frame
// mode and filled with the input's bytes (SD packets stored as the USB
// HD-SDI channel stores them), the record's size checked against the
// required size the way the channels check it, and the caller's buffer a
// block of exactly the record's size.
//   byte 0: standard and slot kind (the USB HD-SDI channel's, or the USB
//           matrix channel's, which has no stored ancillary data);
//   1: frame mode; 2: the read (video, SDI lines, HANC or VANC) and the
//      record's field and scaling; 3: data format; 4-5: first line; 6-7:
//      lines (a set high bit picks one of the extreme values); 8: bytes the
//      buffer has beyond the required size (a set high bit: fewer); 9:
//      stride and mode (a set bit: not the default);
//   then the payload's bytes, and after a 0xFF 0xFF 0xFF 0xFF marker SD
//   packets: line (2 bytes), HANC or VANC, symbol count, the symbols.
#include "Matrix/HdChannelUsbMx.h"
#include "Matrix/HdUsbReadOut.h"
#include "Matrix/HdUsbStream.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

int LineValue(const uint8_t* p, int lines)
{
    static const int Extremes[] = {INT_MAX, INT_MIN, -1, 0, INT_MAX - 1, 1 << 30, -(1 << 30), 2};
    const int v = p[0] | p[1] << 8;
    if ((v & 0x8000) != 0)
        return Extremes[v % 8];
    return v % (lines + 3) - 1;
}

template <class Pars>
void SetLines(Pars& pars, const uint8_t* data, int lines)
{
    pars.m_StartLine = LineValue(data + 4, lines);
    pars.m_NumLines = LineValue(data + 6, lines);
    pars.m_Frame = 0;
}

// A caller's buffer of the record's size: its size from the required size
// and the input's slack; false when the channel would refuse the record.
template <class Pars>
bool GiveBuffer(Pars& pars, int required, uint8_t slack, std::unique_ptr<uint8_t[]>& block)
{
    const int64_t size = (slack & 0x80) != 0 ? static_cast<int64_t>(required) - (slack & 0x7F)
                                             : static_cast<int64_t>(required) + slack;
    if (size < required || size <= 0 || size > (16 << 20))
        return false;
    block.reset(new uint8_t[static_cast<size_t>(size)]);
    std::memset(block.get(), 0xA5, static_cast<size_t>(size));
    pars.m_pBuf = block.get();
    pars.m_BufSize = static_cast<int>(size);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 10)
        return 0;
    static const int Standards[] = {NURVO_VIDSTD_625I50, NURVO_VIDSTD_525I59_94, NURVO_VIDSTD_1080I50,
                                    NURVO_VIDSTD_720P50};
    static const int Modes[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 1, 0};
    static const int Formats[] = {32, 64, 128, 256, 0};
    KyVideoStandard standard;
    standard.m_VidStd = Standards[data[0] % 4];
    const bool matrix = (data[0] / 4) % 2 != 0;
    const MxFramePropsSdi props(standard);
    const int mode = Modes[data[1] % 12];
    const int read = data[2] % 4;
    const int field = (data[2] >> 2) & 1 ? 2 : 1;
    const int scaling = 1 + (data[2] >> 3) % 3;
    const int format = Formats[data[3] % 5];
    const uint8_t slack = data[8];
    const int stride = (data[9] & 1) != 0 ? 64 : -1;
    const int recordMode = (data[9] & 2) != 0 ? 3 : 0;

    KyFrameBuf frameBuf(props);
    MxUsbFrameBuf mxBuf;
    HdUsbSlot& slot = matrix ? static_cast<HdUsbSlot&>(mxBuf) : static_cast<HdUsbSlot&>(frameBuf);
    if (!slot.Prepare(props, mode))
        return 0;
    slot.m_FrameMode = mode;
    // The payload, then the SD packets.
    size_t at = 10;
    const size_t payloadEnd = [&] {
        for (size_t i = at; i + 4 <= size; i++)
            if (data[i] == 0xFF && data[i + 1] == 0xFF && data[i + 2] == 0xFF && data[i + 3] == 0xFF)
                return i;
        return size;
    }();
    if (slot.m_pPayload != nullptr && slot.m_PayloadCapacity > 0)
    {
        // The input's payload bytes over and over (a frame holds megabytes).
        const size_t capacity = static_cast<size_t>(slot.m_PayloadCapacity);
        const size_t chunk = std::min(payloadEnd - at, capacity);
        std::memset(slot.m_pPayload, 0, capacity);
        if (chunk > 0)
        {
            std::memcpy(slot.m_pPayload, data + at, chunk);
            for (size_t filled = chunk; filled < capacity; filled *= 2)
                std::memcpy(slot.m_pPayload + filled, slot.m_pPayload, std::min(filled, capacity - filled));
        }
    }
    at = payloadEnd + 4;
    while (!matrix && props.IsSd() && at + 4 <= size)
    {
        const int line = data[at] | data[at + 1] << 8;
        const bool vanc = (data[at + 2] & 1) != 0;
        const int count = data[at + 3];
        at += 4;
        std::vector<uint16_t> symbols;
        for (int i = 0; i < count && at + 2 <= size; i++, at += 2)
            symbols.push_back(static_cast<uint16_t>((data[at] | data[at + 1] << 8) & 0x3FF));
        if (!symbols.empty())
            HdUsb::StoreSdPackets(props, frameBuf, line, vanc, symbols.data(), static_cast<int>(symbols.size()));
    }
    const HdUsbReadOut::Slot stored{slot.m_pPayload, slot.m_PayloadCapacity, mode};

    std::unique_ptr<uint8_t[]> block;
    int required = 0;
    if (read == 0)
    {
        KyFrameBufTrParsVideo pars(field, scaling, stride, recordMode);
        pars.m_DataFormat = format;
        SetLines(pars, data, props.NumLines());
        if (NurvoFailed(HdUsbReadOut::VideoSize(props, pars, required)) || format == 256 ||
            !GiveBuffer(pars, required, slack, block))
            return 0;
        if (matrix && (mode < 3 || mode > 10))
            return 0;
        HdUsbReadOut::ReadVideo(props, stored, pars, required);
    }
    else if (read == 1)
    {
        KyFrameBufTrParsRaw pars(recordMode, stride);
        pars.m_DataFormat = format;
        SetLines(pars, data, props.NumLines());
        if (NurvoFailed(HdUsbReadOut::RawSize(props, pars, required)) || !GiveBuffer(pars, required, slack, block))
            return 0;
        if (mode == 2 || mode == 15)
            HdUsbReadOut::ReadCompleteLines(props, stored, pars, required);
        else if (!matrix && (mode == 3 || mode == 4))
            HdUsbReadOut::RebuildLines(props, frameBuf, pars, required);
    }
    else
    {
        KyFrameBufTrParsAnc2 pars(read == 2 ? 2 : 4, 0, false);
        pars.m_DataFormat = format;
        SetLines(pars, data, props.NumLines());
        required = HdUsbReadOut::AncSize(props, pars);
        if (format == 256 || !GiveBuffer(pars, required, slack, block))
            return 0;
        if (mode == 2 || mode == 15)
            HdUsbReadOut::ReadCompleteAnc(props, stored, pars);
    }
    return 0;
}
