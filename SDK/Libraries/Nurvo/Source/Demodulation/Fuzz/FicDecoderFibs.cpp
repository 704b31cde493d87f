// Feeds arbitrary bytes to the DAB FIC decoder as a sequence of FIBs and
// builds the ensemble after each group.
#include "Demodulation/FicDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FicDecoder decoder;
    KyDabEnsembleInfo info;
    for (size_t at = 0, n = 0; at + 30 <= size; at += 30, n++)
    {
        decoder.DecodeFib(data + at, 0, static_cast<int>(n % 3));
        if (n % 3 == 2)
            decoder.GetEnsembleInfo(info);
    }
    decoder.GetEnsembleInfo(info);
    for (const KyDabService& s : info.m_Services)
        if (s.m_Components.size() > 12 || s.m_Label.size() > 256)
            std::abort();
    return 0;
}
