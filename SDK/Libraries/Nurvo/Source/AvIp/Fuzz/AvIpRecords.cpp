// Receive ring records of the AV-over-IP FIFOs, parsed by the stream kind
// the first byte selects (video in output formats 0, 2, 3 and 4, audio,
// ancillary data, SDI over IP). Each record lies in a buffer of exactly its size, so a
// read past it is caught; every frame handed out lies inside its buffer.
//
// Input: kind byte, then records of a 16-bit little-endian length and the
// bytes.
#include "AvIp/AvSt2022.h"
#include "AvIp/AvSt2110AudioAnc.h"
#include "AvIp/AvSt2110Video.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<AvFifo::RxDataInterface> MakeKind(uint8_t selector)
{
    switch (selector % 8)
    {
    case 0:
    case 1:
    case 2:
    case 3:
    {
        AvFifo::St2110::RxConfigVideo config;
        config.OutputFormat = selector % 8 == 1 ? 4 : selector % 8;
        return std::unique_ptr<AvFifo::RxDataInterface>(new AvFifo::St2110::VideoRx(config));
    }
    case 4: return std::unique_ptr<AvFifo::RxDataInterface>(new AvFifo::St2110::AudioRx(AvFifo::St2110::RxConfigAudio{}));
    case 5: return std::unique_ptr<AvFifo::RxDataInterface>(new AvFifo::St2110::AncRx(AvFifo::St2110::RxConfigAnc{}));
    default: return std::unique_ptr<AvFifo::RxDataInterface>(new AvFifo::St2022::St2022Rx(AvFifo::St2022::RxConfig{}));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::unique_ptr<AvFifo::RxDataInterface> kind = MakeKind(data[0]);
    kind->SetMaxSize(2);
    size_t at = 1;
    while (at + 2 <= size)
    {
        const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        if (length < 18)
        {
            at += length;
            continue;
        }
        std::vector<uint8_t> record(data + at, data + at + length);
        at += length;
        try
        {
            const AvFifo::Frame frame = kind->ParseData(record.data(), static_cast<int>(record.size()));
            if (frame.Data != nullptr)
            {
                if (frame.Size < 0 || frame.Size > AvFifo::FrameBuffer::Capacity(frame))
                    std::abort();
                volatile unsigned sum = 0;
                for (int i = 0; i < frame.Size; ++i)
                    sum = sum + frame.Data[i];
                kind->ReturnToMemPool(frame);
            }
        }
        catch (const AvFifo::Exception&)
        {
        }
    }
    return 0;
}
