// The burst FIFO of a stream of the emulated block-based card: the buffer
// between the port's source or sink and its DMA channel. Its load, maxima and
// over/underflow count are the port's data path (EmuKyStream), which the DMA
// channel's device thread moves.
//
// Keys of its [block] section:
//   size = N     bytes (default 65536)
#ifndef NURVO_EMULATION_EMUKYBURSTFIFO_H
#define NURVO_EMULATION_EMUKYBURSTFIFO_H

#include "Ky/EmuKyBlocks.h"
#include "Ky/EmuKyStream.h"

class EmuKyBurstFifo : public EmuKyBlock
{
public:
    bool Load(const EmuSection& section, std::string& error) override;
    void Placed() override;
    bool LocksItself() const override { return true; }
    bool TakesExclusiveAccess() const override { return true; }
    void Reboot() override;
    int Handle(EmuKyRequest& request) override;

private:
    EmuKyStream* m_pStream = nullptr;
    int m_Size = 65536;
    int32_t m_Direction = 0;
    int32_t m_FlowControl = 0;
};

#endif // NURVO_EMULATION_EMUKYBURSTFIFO_H
