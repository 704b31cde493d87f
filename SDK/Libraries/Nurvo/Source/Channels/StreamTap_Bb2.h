// What the stream probe and inject share: the probe function of a port,
// taken exclusively, with one DMA-channel layer set up and flushed.
#ifndef NURVO_CHANNELS_STREAMTAP_BB2_H
#define NURVO_CHANNELS_STREAMTAP_BB2_H

#include "Proxies/KyAf.h"
#include "Proxies/KyPalCDMAC.h"

namespace StreamTap_Bb2 {

// Gives the function back (released when held) and forgets it.
inline void Release(KyAf*& af, bool& exclusive)
{
    if (af != nullptr && exclusive)
        af->ExclAccess(KY_EXCL_ACCESS_RELEASE);
    exclusive = false;
    delete af;
    af = nullptr;
}

// Takes the function and sets up the DMA layer L (receive or transmit) with
// a ring of size bytes. A failure holds nothing (af null).
template <class L>
NURVO_RESULT Take(KyProxyCORE* core, int port, int size, KyAf*& af, bool& exclusive, L*& dma)
{
    af = new KyAf;
    NURVO_RESULT result = af->Init(KY_AF_VALMORSTPROBE, core, port);
    if (result == NURVO_OK)
    {
        result = af->ExclAccess(KY_EXCL_ACCESS_ACQUIRE);
        exclusive = result == NURVO_OK;
    }
    if (result == NURVO_OK)
        result = af->GetPal(dma);
    if (result == NURVO_OK && !NurvoFailed(result = dma->Init(size)))
    {
        result = dma->IssueChannelFlush();
        if (NurvoFailed(result))
            dma->CleanUp();
    }
    if (NurvoFailed(result))
    {
        Release(af, exclusive);
        dma = nullptr;
    }
    return result;
}

} // namespace StreamTap_Bb2

#endif // NURVO_CHANNELS_STREAMTAP_BB2_H
