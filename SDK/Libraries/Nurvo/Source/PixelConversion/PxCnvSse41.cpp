// SSE4.1 kernels. Compiled with -msse4.1; chosen at run time only on
// processors that have SSE4.1.
#include "PixelConversion/PxSimdV210.h"

namespace PixelConversions {

int Uyvy10_V210_Sse41(const PxCnvInOut& io) { return Uyvy10ToV210(io); }

// 12 symbols a step while more than 12 are left (the 16-byte store's last
// byte is written again after it).
int V210_Uyvy10_Sse41(const PxCnvInOut& io)
{
    const uint8_t* in = io.m_InPlanes[0].m_Lines[0];
    uint8_t* out = io.m_OutPlanes[0].m_Lines[0];
    const int steps = Steps(io.m_InPlanes[0].m_NumSymbols, 12, 12);
    for (int k = 0; k < steps; ++k, in += 16, out += 15)
        V210ToUyvy10Step(in, out);
    return Body_V210_Uyvy10(Rest(io, {{12 * steps, 16 * steps}}, {{12 * steps, 15 * steps}}));
}

} // namespace PixelConversions
