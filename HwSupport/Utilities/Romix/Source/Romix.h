// Romix: the tool's main flow.
#ifndef ROMIX_ROMIX_H
#define ROMIX_ROMIX_H

// Runs the tool with the program's arguments and returns its exit code:
// 0 on success, -1 on failure. Prints everything to standard output.
int RomixRun(int argc, const char* const* argv);

#endif // ROMIX_ROMIX_H
