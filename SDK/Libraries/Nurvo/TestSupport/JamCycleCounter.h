// Hooks of the Jam player that clock no chain and only count the TCK
// cycles a program asks for (TDO reads 0), for benchmarks and tools that
// size a Jam program.
#ifndef NURVO_TESTSUPPORT_JAMCYCLECOUNTER_H
#define NURVO_TESTSUPPORT_JAMCYCLECOUNTER_H

#include "Programming/JbiPlayer.h"

#include <cstdint>

// The single-cycle and shift hooks; the other hooks stay null.
JbiHooks JamCountingHooks();
// The cycles the counting hooks saw since the last reset.
uint64_t JamCountedCycles();
void JamResetCountedCycles();

#endif // NURVO_TESTSUPPORT_JAMCYCLECOUNTER_H
