// The copies of the card's DMA engines into memory that the card does not
// read again soon (the host's receive rings): large ones go past the
// processor's caches (non-temporal stores), which write about half again as
// fast as copies through the caches and leave the caches to the data that
// is read next.
#ifndef NURVO_EMULATION_EMUKYDMACOPY_H
#define NURVO_EMULATION_EMUKYDMACOPY_H

#include <cstddef>
#include <cstdint>

// The same bytes as std::memcpy (the ranges do not overlap).
void EmuKyDmaCopy(uint8_t* to, const uint8_t* from, size_t size);

#endif // NURVO_EMULATION_EMUKYDMACOPY_H
