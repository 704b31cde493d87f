// The time the emulated cards keep: the host's UTC clock, the same clock the
// library reads for the host time. A GPS-locked card's second starts with the
// host's UTC second, so the nanoseconds it reports within its second are
// those of the host's clock.
#ifndef NURVO_EMULATION_EMUCLOCK_H
#define NURVO_EMULATION_EMUCLOCK_H

#include <cstdint>

namespace EmuClock {

// Nanoseconds since 1970-01-01 00:00 UTC.
int64_t UtcNanoseconds();
// Whole seconds since 1970-01-01 00:00 UTC.
int64_t UtcSeconds();
// Nanoseconds within the current second (0 to 999,999,999).
int32_t NanosecondsInSecond();

} // namespace EmuClock

#endif // NURVO_EMULATION_EMUCLOCK_H
