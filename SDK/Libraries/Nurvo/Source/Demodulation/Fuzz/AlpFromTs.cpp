// TS packets of ATSC 3.0 link-layer data as the transparent-packet channel
// hands them to the extractor: every ALP packet it passes on lies within the
// bytes collected, and it never holds more than its buffer.
#include "Channels/Fuzz/ConverterRing.h"
#include "Demodulation/TsToAlp.h"

#include <cstdint>
#include <cstdlib>

namespace {

class AlpSink : public IConverterOutput
{
public:
    int Free() const override { return 1 << 30; }
    void Write(KyTimeOfDay const&, int plp, unsigned char const* data, int length) override
    {
        if (data == nullptr || length <= 0 || length > TsToAlp::BUFFER_SIZE || plp < -1 || plp > 63)
            std::abort();
        volatile unsigned sum = 0;
        for (int i = 0; i < length; ++i)
            sum = sum + data[i];
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t setup = in.Byte();
    const bool ainca = (setup & 1) != 0;
    AlpSink sink;
    TsToAlp extractor(sink);
    // Each packet: a selector byte, then the packet's bytes after its header.
    // The selector makes most packets PID 0x2D ones, with or without a start.
    unsigned char packet[188];
    int count = 0;
    while (in.Left() > 0)
    {
        const uint8_t sel = in.Byte();
        if ((sel & 0xC0) == 0xC0)
        {
            packet[0] = in.Byte();
            packet[1] = in.Byte();
            packet[2] = in.Byte();
        }
        else
        {
            packet[0] = 0x47;
            packet[1] = static_cast<unsigned char>((sel & 0x40) != 0 ? 0x40 : 0x00);
            packet[2] = TsToAlp::ALP_PID;
        }
        const size_t body = std::min<size_t>(185, in.Left());
        std::memcpy(packet + 3, in.Rest(), body);
        std::memset(packet + 3 + body, 0xFF, 185 - body);
        in.Skip(body);
        // A start after a stop forgets what came before it.
        if ((sel & 0x3F) == 0x3F)
            extractor.Restart();
        // Now and then one packet many times over, to fill the buffer.
        const int repeats = (sel & 0x3F) == 0x3E ? 400 : 1;
        for (int r = 0; r < repeats; ++r)
        {
            extractor.ExtractAlp(packet, KyTimeOfDay(count, 0), ainca);
            if (extractor.Fill() < 0 || extractor.Fill() > TsToAlp::BUFFER_SIZE)
                std::abort();
            ++count;
        }
    }
    extractor.ForwardAlp(ainca);
    return 0;
}
