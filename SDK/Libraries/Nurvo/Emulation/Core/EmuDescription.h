// The description of the emulated cards: a human-readable text file
// ("cards.ini") in the emulation directory.
//
//   # comment (a "#" at the start of a line or after a blank)
//   [card]                  starts a card; every later section belongs to it
//   name = orb2144          key = value; some keys may repeat
//   [port 1]                a section with an argument
//
// The parser knows no keys: each emulated family and feature reads the
// sections it owns, and the loader reports every key that nobody read, so a
// misspelt key is an error with its line number rather than silently ignored.
#ifndef NURVO_EMULATION_EMUDESCRIPTION_H
#define NURVO_EMULATION_EMUDESCRIPTION_H

#include <cstdint>
#include <string>
#include <vector>

struct EmuEntry
{
    std::string m_Key;
    std::string m_Value;
    int m_Line = 0;
    mutable bool m_Used = false;
};

class EmuSection
{
public:
    std::string m_Kind;         // "card", "port", ...
    std::string m_Arg;          // the text after the kind, may be empty
    int m_Line = 0;
    std::vector<EmuEntry> m_Entries;
    mutable bool m_Claimed = false;     // a family or feature read the section

    // The last entry of the key (null when absent), marked as read.
    const EmuEntry* Find(const char* key) const;
    // Every entry of the key in order, marked as read.
    std::vector<const EmuEntry*> FindAll(const char* key) const;

    // Typed reads. A missing key leaves the value and succeeds; a malformed
    // value fails with a message that names the line.
    bool GetString(const char* key, std::string& value, std::string& error) const;
    bool GetInt(const char* key, int64_t& value, std::string& error) const;
    bool GetInt(const char* key, int& value, std::string& error) const;
    bool GetBool(const char* key, bool& value, std::string& error) const;
    // A key that must be present.
    bool Require(const char* key, std::string& error) const;

    // The first key that was never read, or null.
    const EmuEntry* FirstUnused() const;
    std::string Where() const;  // "[port 1] (line 12)"
};

struct EmuCardDesc
{
    EmuSection m_Card;
    std::vector<EmuSection> m_Parts;   // the sections after [card], in order
};

bool EmuParseDescription(const std::string& text, std::vector<EmuCardDesc>& cards,
                         std::string& error);

// Number parsing shared by the description readers: decimal, or hexadecimal
// with "0x"; an optional leading "-".
bool EmuParseInt(const std::string& text, int64_t& value);
// Splits at blanks.
std::vector<std::string> EmuSplit(const std::string& text);
// Reads a list of numbers; false on the first malformed one.
bool EmuParseInts(const std::string& text, std::vector<int64_t>& values);

#endif // NURVO_EMULATION_EMUDESCRIPTION_H
