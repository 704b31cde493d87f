// The receive FIFO under arbitrary sequences of writes, reads, clears and
// mode changes: every operation keeps within its slots (the sanitizers
// watch), the load stays within the FIFO, and what it shows can be read at
// once.
#include "NetDevice/VtlpPckRcvFifo.h"
#include "Xp/XpUtil.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    VtlpPckRcvFifo fifo;
    // 2 to 17 slots, a maximum gap of 1 to 32, no playout delay.
    const int slots = 1 + (data[0] & 0x0F);
    if (fifo.Init(slots * 1024, 1 + (data[1] & 0x1F), 0, (data[1] & 0x20) ? 17 : 20) != NURVO_OK)
        std::abort();
    std::vector<unsigned char> payload(1024, 0x47);
    std::vector<unsigned char> out(slots * 1024);
    const uint32_t now = XpUtil::GetTickCount();
    for (size_t i = 2; i + 2 < size; i += 3)
    {
        const uint16_t value = static_cast<uint16_t>((data[i + 1] << 8) | data[i + 2]);
        switch (data[i] & 7)
        {
        case 0:
        case 1:
        case 2:
        {
            uint16_t first;
            int missing;
            // Times around now: some slots due, some not.
            const uint32_t t = now - 1000 + (data[i] >> 3) * 100;
            if (fifo.Write(value, t, payload.data(), first, missing) != NURVO_OK || missing < 0)
                std::abort();
            break;
        }
        case 3:
        {
            int load = 0;
            fifo.GetFifoLoad(load);
            if (load < 0 || load > slots * 1024)
                std::abort();
            // What the load shows is there at once.
            const int n = value % (load + 1);
            if (fifo.Read(out.data(), n, 1) != NURVO_OK)
                std::abort();
            break;
        }
        case 4:
            fifo.ClearFifo();
            break;
        case 5:
            fifo.ClearFifo();
            fifo.SetRxMode(value & 0x0300001F);
            break;
        case 6:
            fifo.SetFifoSize((value % (slots + 1)) * 1024);
            break;
        default:
            fifo.ClearFlags(value);
            break;
        }
    }
    return 0;
}
