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

    // Blocks: a length byte (in packets, plus a part packet now and then),
    // then per packet a selector byte and its bytes after the header.
    std::vector<uint8_t> block;
    long long inPackets = 0;
    while (in.Left() > 0)
    {
        const uint8_t head = in.Byte();
        const int packets = head % 8;
        const int tail = (head & 0x80) != 0 ? in.Int(TS_PACKET_SIZE) : 0;
        block.assign(static_cast<size_t>(packets * TS_PACKET_SIZE + tail), 0xFF);
        for (int p = 0; p < packets; ++p)
        {
            uint8_t* pkt = &block[static_cast<size_t>(p * TS_PACKET_SIZE)];
            const uint8_t sel = in.Byte();
            const int pid = sel % 4 == 3 ? TS_NULL_PID : sel % 4 == 2 && extraPid >= 0 ? extraPid : t2miPid;
            pkt[0] = (sel & 0x80) != 0 ? in.Byte() : 0x47;
            pkt[1] = static_cast<uint8_t>(((sel & 0x40) != 0 ? 0x40 : 0) | (pid >> 8));
            pkt[2] = static_cast<uint8_t>(pid);
            pkt[3] = (sel & 0x20) != 0 ? in.Byte() : static_cast<uint8_t>(0x10 | (p & 0x0F));
            const size_t body = std::min<size_t>(TS_PACKET_SIZE - 4, in.Left());
            std::memcpy(pkt + 4, in.Rest(), body);
            in.Skip(body);
        }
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
