// The modulation kit: modulator and demodulator descriptors, parameter
// blocks, modulation, rate queries, validators, FFT and allocation.
#ifndef DVBMD_H
#define DVBMD_H

#include <cstddef>

extern "C" {

// ---- Allocation ------------------------------------------------------------
// Memory handed to and taken from the kit.
void* dvbmd_malloc(size_t bytes);
void* dvbmd_mallocz(size_t bytes);
void dvbmd_free(void* p);

} // extern "C"

#endif
