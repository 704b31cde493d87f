// Feeds an arbitrary USB HD stream to the stream parser: the first byte
// picks the standard (625i50, 1080i50, 720p50), the second how the rest is
// cut into blocks (every 4 << n bytes); the parser stores into frame slots
// as the USB channel does, SD packets included. A parse error starts a new
// search, as the channel's next pass would.
#include "Matrix/HdUsbStream.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class FuzzSink : public IHdUsbParserSink
{
public:
    explicit FuzzSink(const MxFramePropsSdi& props) : m_Props(props), m_Slot(props) {}
    bool OnHeader(int sequence, int mode) override
    {
        m_Slot.m_Sequence = static_cast<uint8_t>(sequence);
        m_Slot.m_FrameMode = mode;
        return m_Slot.Prepare(m_Props, mode);
    }
    uint8_t* Payload(int64_t& capacity) override
    {
        capacity = m_Slot.m_PayloadCapacity;
        return m_Slot.m_pPayload;
    }
    bool OnAncSegments(int line, bool vanc, const uint16_t* symbols, int count) override
    {
        if (m_Props.IsSd())
            HdUsb::StoreSdPackets(m_Props, m_Slot, line, vanc, symbols, count);
        return true;
    }
    void OnFrameComplete() override {}

private:
    const MxFramePropsSdi& m_Props;
    KyFrameBuf m_Slot;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const int Standards[3] = {NURVO_VIDSTD_625I50, NURVO_VIDSTD_1080I50, NURVO_VIDSTD_720P50};
    KyVideoStandard standard;
    standard.m_VidStd = Standards[data[0] % 3];
    const MxFramePropsSdi props(standard);
    const size_t block = static_cast<size_t>(4) << (data[1] % 12);
    data += 2;
    size -= 2;
    size &= ~static_cast<size_t>(3);
    FuzzSink sink(props);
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
