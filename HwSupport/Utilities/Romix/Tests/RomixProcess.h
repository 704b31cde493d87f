// Runs the Romix program as a user would and collects what it printed.
#ifndef ROMIX_TESTS_ROMIXPROCESS_H
#define ROMIX_TESTS_ROMIXPROCESS_H

#include <cstdint>
#include <string>
#include <vector>

struct RomixOutcome
{
    int m_ExitCode = -1000;     // the exit status (255 for -1); -1000 when it did not exit
    int m_Signal = 0;           // the signal that ended it; 0 when it exited
    std::string m_Output;       // standard output
};

// Runs the tool with the arguments in the current environment.
RomixOutcome RunRomix(const std::vector<std::string>& args);

// Runs the tool until its output holds the marker (that many times), then
// sends it the signal and collects the rest of the output.
RomixOutcome RunRomixAndSignal(const std::vector<std::string>& args, const std::string& marker,
                               int signal, int times = 1);

// The 1-based index of the first card of the type name ("ORB-2144") in a
// device list; 0 when there is none.
int CardIndex(const std::string& list, const std::string& typeName);

// How often the text holds the part.
int CountOf(const std::string& text, const std::string& part);

// Adds the keys to the first section of that name ("[cfi]") of the named
// card ("orb2144") of a card description; false when there is none.
bool AddToCardSection(std::string& cards, const std::string& card, const std::string& section,
                      const std::string& keys);

// Whether the text ends with the tail.
bool EndsWith(const std::string& text, const std::string& tail);

// Runs the tool's main flow in this process; returns its exit code and
// keeps what it printed in output.
int RunRomixHere(std::vector<std::string> args, std::string& output);

// size bytes of a pattern of the seed.
std::vector<uint8_t> RomixPattern(size_t size, uint32_t seed);
// A file of these bytes.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& data);

#endif // ROMIX_TESTS_ROMIXPROCESS_H
