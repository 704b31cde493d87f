// The receive FIFO of the IP input channels: a header of 32-bit words (the
// read offset at word 0, the write offset at word 1, each written by one
// side only) and a ring of data behind it. The reading side's operations.
#ifndef NURVO_CHANNELS_IPRINGFIFO_H
#define NURVO_CHANNELS_IPRINGFIFO_H

#include "Nurvo.h"

#include <cstdint>

class IpRingFifo
{
public:
    // A negative length is refused before the facade waits for data.
    static NURVO_RESULT CheckReadParameters(int numBytes);
    // The bytes between the offsets; 0 without a FIFO or when an offset
    // lies outside the ring.
    static int Load(const uint8_t* header, int size);
    // Copies numBytes from the read offset, continuing at the ring's start,
    // and advances the read offset. At most the load is read; an offset
    // outside the ring is refused.
    static NURVO_RESULT Read(uint8_t* header, const uint8_t* data, int size, char* buffer, int numBytes);
};

#endif // NURVO_CHANNELS_IPRINGFIFO_H
