// Exclusive-access probes of a card's API functions and ports, as another
// process sees them: the demodulator tests check that a port holds its
// functions and gives every one back.
#ifndef NURVO_DEMODULATION_TESTS_AFPROBES_H
#define NURVO_DEMODULATION_TESTS_AFPROBES_H

#include "Demodulation/DemodInpChannel_Bb2.h"
#include "Device/IDevice.h"
#include "Nurvo.h"
#include "Proxies/KyAf.h"
#include "TestChild.h"

#include <cstdint>
#include <string>

// An API function of a zero-based port.
struct AfPortFunction
{
    int m_Index;
    KyAfType m_Type;
};

// For a test child role: reports the probe of each function of the card with
// the serial, one result code each, blank-separated; 2 when the card cannot
// be attached, else 0.
template <size_t N>
int ReportFunctionProbes(int64_t serial, const AfPortFunction (&functions)[N])
{
    KyDevice device;
    if (device.AttachToSerial(serial) != NURVO_OK)
        return 2;
    std::string line;
    for (const AfPortFunction& f : functions)
    {
        KyAf af;
        NURVO_RESULT result = af.Init(f.m_Type, device.m_pDevice->GetProxyCore(), f.m_Index);
        if (result == NURVO_OK)
            result = af.ExclAccess(KY_EXCL_ACCESS_PROBE);
        line += (line.empty() ? "" : " ") + std::to_string(result);
    }
    TestChildReport(line);
    return 0;
}

// For a test child role: reports the block-based demodulator channel's
// access probe of a zero-based port of the card with the serial; 2 when the
// card cannot be attached, else 0.
inline int ReportPortProbe(int64_t serial, int index)
{
    KyDevice device;
    if (device.AttachToSerial(serial) != NURVO_OK)
        return 2;
    TestChildReport(std::to_string(DemodInpChannel_Bb2::ProbeAccess(device.m_pDevice, index)));
    return 0;
}

#endif // NURVO_DEMODULATION_TESTS_AFPROBES_H
