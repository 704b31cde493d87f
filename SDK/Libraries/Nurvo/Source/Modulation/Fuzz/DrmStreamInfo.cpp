// A sample of a DRM input stream (AF packets around the multiplex
// distribution interface's tag items) as the modulator's parameter check
// hands it over: the walk reads only the sample, and stream information it
// reports valid has a robustness mode and a bandwidth of those that exist.
#include "Nurvo.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    // The sample is the caller's buffer, exactly as long as it says.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size == 0 ? 1 : size]);
    std::memcpy(buffer.get(), data, size);
    KyDrmPars pars;
    KyDrmInfo info{};
    const NURVO_RESULT result = pars.RetrieveDrmInfoFromStream(buffer.get(), static_cast<int>(size), info);
    if (result != NURVO_OK && result != NURVO_E_INVALID_STREAM)
        std::abort();
    if (info.m_Valid)
    {
        if (result != NURVO_OK || info.m_Robustness < 0 || info.m_Robustness > 4 ||
            info.m_RobustnessMode != info.m_Robustness)
            std::abort();
        static const int Bandwidths[] = {4500, 5000, 9000, 10000, 18000, 20000};
        bool known = info.m_Robustness == 4 ? info.m_Bandwidth == 100000 : false;
        for (int bw : Bandwidths)
            known = known || (info.m_Robustness < 4 && info.m_Bandwidth == bw);
        if (!known)
            std::abort();
    }
    // The input is only read.
    if (std::memcmp(buffer.get(), data, size) != 0)
        std::abort();
    return 0;
}
