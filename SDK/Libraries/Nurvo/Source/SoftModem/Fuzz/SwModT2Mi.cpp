// The T2-MI output of the software modulator as the modulation thread hands
// it on: arbitrary blocks of packets (mostly on the T2-MI PID) with the
// settings a T2-MI parameter set can give. Every packet passed on is one
// whole packet, at most four leave for each one that came in, and the
// superframe count never goes back.
#include "Channels/Fuzz/ConverterRing.h"
#include "SoftModem/T2MiPostProcessor.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Out
{
    long long packets = 0;
    long long lastSuperframes = 0;
    static void Write(void* context, const uint8_t* packet, int length, long long superframes)
    {
        Out& out = *static_cast<Out*>(context);
        if (packet == nullptr || length != TS_PACKET_SIZE || superframes < out.lastSuperframes)
            std::abort();
        volatile unsigned sum = 0;
        for (int i = 0; i < length; ++i)
            sum = sum + packet[i];
        out.lastSuperframes = superframes;
        ++out.packets;
    }
};

int Pid(fuzz::Input& in, bool none)
{
    const int v = in.Int(8192 + 1);
    return none && v == 8192 ? -1 : v % 8192;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t setup = in.Byte();
    const int tsRate = (setup & 1) != 0 ? 0 : 15040 * (1 + in.Int(4000));
    const int t2miPid = Pid(in, false);
    const int extraPid = Pid(in, true);
    const int pcrPid = (setup & 2) != 0 ? -1 : Pid(in, true);
    const int pmtPid = (setup & 4) != 0 ? -1 : Pid(in, false);

    T2MiPostProcessor post;
    post.Init(tsRate, tsRate == 0, t2miPid, extraPid, pcrPid, pmtPid);
    Out out;
    post.SetCallback(&Out::Write, &out);

    // Blocks of packets, mostly on the T2-MI PID.
    std::vector<uint8_t> block;
    long long inPackets = 0;
    while (in.Left() > 0)
    {
        const int packets = fuzz::TsBlock(in, block, TS_PACKET_SIZE, 0xFF, [&](uint8_t sel) {
            return sel % 4 == 3 ? TS_NULL_PID : sel % 4 == 2 && extraPid >= 0 ? extraPid : t2miPid;
        });
        const long long before = out.packets;
        post.WriteT2Mi(block.data(), static_cast<int>(block.size()));
        inPackets += packets;
        if (out.packets - before > 4LL * packets)
            std::abort();
        // A superframe needs a six-byte T2-MI header at the least.
        if (post.SuperframeCount() < 0 || post.SuperframeCount() > inPackets * TS_PACKET_SIZE / 6 + 1)
            std::abort();
    }
    return 0;
}
