// Romix: the tool's main flow.
#ifndef ROMIX_ROMIX_H
#define ROMIX_ROMIX_H

// Runs the tool with the program's arguments and returns its exit code:
// 0 on success, -1 on failure. Prints everything to standard output.
int RomixRun(int argc, const char* const* argv);

// RomixRun's result when an interrupt or a termination request ended a
// continuous check, the way such a check ends, with nothing found wrong and
// the flash given back: the program then ends as the request asks
// (RomixEndAsStopped), not with a failure code.
constexpr int RomixStopped = 130;

#endif // ROMIX_ROMIX_H
