// Reads arbitrary bytes as an ISDB-T broadcast stream. Whatever the bytes,
// the record stays consistent: a successful read leaves multiplexing off, a
// filled-out configuration and a layer map within the PID range.
#include "Nurvo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Short inputs are repeated to a stream of at least 16 packets.
    std::vector<char> stream;
    if (size == 0)
        return 0;
    while (stream.size() < 3264 + 204)
        stream.insert(stream.end(), data, data + size);
    stream[0] = stream[204] = 0x47;
    KyIsdbtPars pars;
    NURVO_RESULT r = pars.RetrieveParsFromTs(stream.data(), static_cast<int>(stream.size()));
    if (r == NURVO_OK)
    {
        if (pars.m_DoMux || !pars.m_FilledOut)
            std::abort();
        for (const auto& entry : pars.m_Pid2Layer)
            if (entry.first < 0 || entry.first > 8190 || entry.second < 1 || entry.second > 7)
                std::abort();
    }
    else if (pars.m_DoMux)
        std::abort();
    return 0;
}
