// Feeds an arbitrary USB HD stream to the stream parser: the first byte
// picks the standard (625i50, 1080i50, 720p50) and the slot (the USB
// HD-SDI channel's, SD packets included, or the USB matrix channel's, the
// symbols of each stream), the second how the rest is cut into blocks
// (every 4 << n bytes); the parser stores into the slot as the channel
// does. A parse error starts a new search, as the channel's next pass would.
#include "Matrix/HdChannelUsbMx.h"
#include "Matrix/HdUsbStream.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class FuzzSink : public IHdUsbParserSink
{
public:
    FuzzSink(const MxFramePropsSdi& props, bool matrix) : m_Props(props), m_Matrix(matrix), m_Slot(props) {}
    bool OnHeader(int sequence, int mode) override
    {
        HdUsbSlot& slot = Slot();
        slot.m_Sequence = static_cast<uint8_t>(sequence);
        slot.m_FrameMode = mode;
        return slot.Prepare(m_Props, mode);
    }
    uint8_t* Payload(int64_t& capacity) override
    {
        capacity = Slot().m_PayloadCapacity;
        return Slot().m_pPayload;
    }
    bool OnAncSegments(int line, bool vanc, const uint16_t* symbols, int count) override
    {
        if (m_Matrix)
            return HdUsb::StoreStreams(m_Props, m_MxSlot, line, vanc, symbols, count);
        if (m_Props.IsSd())
            HdUsb::StoreSdPackets(m_Props, m_Slot, line, vanc, symbols, count);
        return true;
    }
    void OnFrameComplete() override {}

private:
    HdUsbSlot& Slot() { return m_Matrix ? static_cast<HdUsbSlot&>(m_MxSlot) : m_Slot; }

    const MxFramePropsSdi& m_Props;
    bool m_Matrix;
    KyFrameBuf m_Slot;
    MxUsbFrameBuf m_MxSlot;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const int Standards[3] = {NURVO_VIDSTD_625I50, NURVO_VIDSTD_1080I50, NURVO_VIDSTD_720P50};
    KyVideoStandard standard;
    standard.m_VidStd = Standards[data[0] % 3];
    const bool matrix = (data[0] / 3) % 2 != 0;
    const MxFramePropsSdi props(standard);
    const size_t block = static_cast<size_t>(4) << (data[1] % 12);
    data += 2;
    size -= 2;
    size &= ~static_cast<size_t>(3);
    FuzzSink sink(props, matrix);
    HdUsbStreamParser parser(props, sink);
    for (size_t at = 0; at < size; at += block)
    {
        const size_t take = size - at < block ? size - at : block;
        // Each block in a buffer of its own size: a read past it is caught.
        std::vector<uint8_t> copy(data + at, data + at + take);
        if (!parser.Parse(copy.data(), static_cast<int>(copy.size())))
            parser.Reset();
    }
    return 0;
}
