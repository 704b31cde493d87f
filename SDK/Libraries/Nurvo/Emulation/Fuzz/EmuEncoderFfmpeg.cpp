// The encoder board's reader of ffmpeg's transport stream: any bytes are
// taken without a crash, PES packets of the known PIDs go to the
// multiplexer, which sends them as whole transport packets.
//
// Input: a transport stream (ffmpeg's PIDs 0x100 video, 0x101 and 0x102
// audio; the second audio output names no service the board has).
#include "Board/EmuEncoderFfmpeg.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto mux = std::make_shared<EmuEncoderMux>();
    EmuEncoderMux::Config config;
    config.m_Streams = {{0x100, 0x1B, {}}, {0x200, 0x81, {}}};
    mux->Configure(config, EmuEncoderMux::RUNNING);
    EmuEncoderFfmpeg reader(mux);
    reader.SetOutputs({{0x100, {0x100, 0xE0}}, {0x101, {0x200, 0xBD}}, {0x102, {0x201, 0xC0}}}, {0, 9});
    // In two pieces, as reads from a pipe come.
    const size_t first = size / 2;
    const size_t taken = reader.TakeTs(data, first);
    if (taken > first)
        std::abort();
    const size_t rest = reader.TakeTs(data + taken, size - taken);
    if (rest > size - taken)
        std::abort();
    reader.EndTs();
    uint8_t packet[EmuEncoderMux::PacketSize];
    const size_t queued = mux->Queued();
    for (size_t i = 0; i < queued + 8; ++i)
    {
        mux->Packet(packet);
        if (packet[0] != 0x47)
            std::abort();
    }
    if (mux->Queued() != 0)
        std::abort();
    return 0;
}
