// Romix: text helpers shared by the tool's files.
#ifndef ROMIX_ROMIXTEXT_H
#define ROMIX_ROMIXTEXT_H

#include <string>

// printf-style formatting into a string.
std::string RomixFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif // ROMIX_ROMIXTEXT_H
