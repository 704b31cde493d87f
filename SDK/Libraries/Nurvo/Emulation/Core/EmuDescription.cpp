/*
 * Turns the description text into cards with their sections and entries, and gives typed reads of
 * those entries. Parsing goes line by line, drops comments and blanks, adds each entry to the
 * section opened last and stops at the first error. Find and FindAll mark what they return as
 * read, even on a const section, and FirstUnused looks at these marks, so it means something only
 * after the readers have run.
 */
#include "Core/EmuDescription.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// The line without its comment.
std::string StripComment(const std::string& line)
{
    // A "#" inside a word is kept: "a#b" stays whole, while "a #b" is cut to "a ".
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1]))))
            return line.substr(0, i);
    return line;
}

std::string LineText(int line)
{
    return "line " + std::to_string(line);
}

} // namespace

const EmuEntry* EmuSection::Find(const char* key) const
{
    const EmuEntry* found = nullptr;
    // Runs to the end so that the last of several equal keys wins and the earlier ones count as
    // read too. With "rate = 1" and then "rate = 2" the caller gets 2, and neither entry is left
    // unused.
    for (const EmuEntry& entry : m_Entries)
        if (entry.m_Key == key)
        {
            entry.m_Used = true;
            found = &entry;
        }
    return found;
}

// The pointers lead into m_Entries and hold only until that vector changes.
std::vector<const EmuEntry*> EmuSection::FindAll(const char* key) const
{
    std::vector<const EmuEntry*> found;
    for (const EmuEntry& entry : m_Entries)
        if (entry.m_Key == key)
        {
            entry.m_Used = true;
            found.push_back(&entry);
        }
    return found;
}

// Cannot fail, as any text is a valid string; the error parameter is there to match the other
// reads.
bool EmuSection::GetString(const char* key, std::string& value, std::string&) const
{
    if (const EmuEntry* entry = Find(key))
        value = entry->m_Value;
    return true;
}

bool EmuSection::GetInt(const char* key, int64_t& value, std::string& error) const
{
    const EmuEntry* entry = Find(key);
    if (entry == nullptr)
        return true;
    if (EmuParseInt(entry->m_Value, value))
        return true;
    error = LineText(entry->m_Line) + ": \"" + key + "\" needs a number, not \"" + entry->m_Value + "\"";
    return false;
}

bool EmuSection::GetInt(const char* key, int& value, std::string& error) const
{
    // Starts from the caller's value, so an absent key passes the range check and the same value
    // is written back.
    int64_t wide = value;
    if (!GetInt(key, wide, error))
        return false;
    // 0xFFFFFFFF reads as 4294967295, which fits the wide value but not an int, and is refused
    // rather than cut to -1.
    if (wide < INT32_MIN || wide > INT32_MAX)
    {
        // Find cannot give null here: without an entry, wide would still hold an int's value and
        // pass the check.
        error = LineText(Find(key)->m_Line) + ": \"" + key + "\" is out of range";
        return false;
    }
    value = static_cast<int>(wide);
    return true;
}

bool EmuSection::GetBool(const char* key, bool& value, std::string& error) const
{
    const EmuEntry* entry = Find(key);
    if (entry == nullptr)
        return true;
    const std::string& text = entry->m_Value;
    if (text == "yes" || text == "true" || text == "1")
        value = true;
    else if (text == "no" || text == "false" || text == "0")
        value = false;
    else
    {
        error = LineText(entry->m_Line) + ": \"" + key + "\" needs yes or no";
        return false;
    }
    return true;
}

bool EmuSection::Require(const char* key, std::string& error) const
{
    if (Find(key) != nullptr)
        return true;
    error = Where() + ": \"" + key + "\" is missing";
    return false;
}

const EmuEntry* EmuSection::FirstUnused() const
{
    for (const EmuEntry& entry : m_Entries)
        if (!entry.m_Used)
            return &entry;
    return nullptr;
}

std::string EmuSection::Where() const
{
    std::string text = "[" + m_Kind;
    if (!m_Arg.empty())
        text += " " + m_Arg;
    return text + "] (" + LineText(m_Line) + ")";
}

bool EmuParseDescription(const std::string& text, std::vector<EmuCardDesc>& cards,
                         std::string& error)
{
    cards.clear();
    // Points into the vectors being filled. Adding an element may move the others, so each
    // addition below sets it anew.
    EmuSection* current = nullptr;
    size_t pos = 0;
    int lineNumber = 0;
    while (pos < text.size())
    {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = Trim(StripComment(text.substr(pos, end - pos)));
        pos = end + 1;
        ++lineNumber;
        if (line.empty())
            continue;

        if (line[0] == '[')
        {
            // This also refuses a lone "[", so the header cut below always has two brackets to
            // remove.
            if (line.back() != ']')
            {
                error = LineText(lineNumber) + ": a section header ends with \"]\"";
                return false;
            }
            // "[port 1]" gives the kind "port" and the argument "1". Without a blank, substr takes
            // the whole header as the kind.
            std::string header = Trim(line.substr(1, line.size() - 2));
            size_t blank = header.find_first_of(" \t");
            EmuSection section;
            section.m_Kind = header.substr(0, blank);
            section.m_Arg = blank == std::string::npos ? "" : Trim(header.substr(blank));
            section.m_Line = lineNumber;
            if (section.m_Kind.empty())
            {
                error = LineText(lineNumber) + ": empty section header";
                return false;
            }
            if (section.m_Kind == "card")
            {
                cards.emplace_back();
                cards.back().m_Card = section;
                current = &cards.back().m_Card;
            }
            else if (cards.empty())
            {
                error = LineText(lineNumber) + ": [" + section.m_Kind + "] before the first [card]";
                return false;
            }
            else
            {
                cards.back().m_Parts.push_back(section);
                current = &cards.back().m_Parts.back();
            }
            continue;
        }

        // Only the first "=" splits the line: "a = b=c" gives the key "a" and the value "b=c". A
        // value may be empty, a key may not.
        size_t equals = line.find('=');
        if (equals == std::string::npos || current == nullptr)
        {
            error = LineText(lineNumber) + ": expected \"key = value\" inside a section";
            return false;
        }
        EmuEntry entry;
        entry.m_Key = Trim(line.substr(0, equals));
        entry.m_Value = Trim(line.substr(equals + 1));
        entry.m_Line = lineNumber;
        if (entry.m_Key.empty())
        {
            error = LineText(lineNumber) + ": missing key";
            return false;
        }
        current->m_Entries.push_back(entry);
    }
    return true;
}

// Writes the value only on success, which lets the typed reads leave the caller's default alone on
// an error.
bool EmuParseInt(const std::string& text, int64_t& value)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    bool negative = *begin == '-';
    const char* digits = negative ? begin + 1 : begin;
    int base = 10;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    {
        base = 16;
        digits += 2;
    }
    // strtoull would itself skip blanks and accept a sign, so a digit must come first; this
    // refuses "--5" and "- 5". A letter in a decimal number passes here but stops the conversion
    // early and fails the end check.
    if (*digits == '\0' || !std::isxdigit(static_cast<unsigned char>(*digits)))
        return false;
    // strtoull reports overflow only through errno, and does not clear an older value.
    errno = 0;
    char* end = nullptr;
    unsigned long long magnitude = std::strtoull(digits, &end, base);
    if (errno != 0 || *end != '\0')
        return false;
    if (negative)
    {
        // The magnitude may be one above INT64_MAX, so that -9223372036854775808 is accepted. The
        // negation is done in unsigned arithmetic, where it cannot overflow.
        if (magnitude > static_cast<unsigned long long>(INT64_MAX) + 1)
            return false;
        value = static_cast<int64_t>(0 - magnitude);
    }
    else
        value = static_cast<int64_t>(magnitude);   // u64 values keep their bits
    return true;
}

std::vector<std::string> EmuSplit(const std::string& text)
{
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size())
    {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
        size_t end = pos;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        // Blanks at the end of the text leave an empty word, which is dropped.
        if (end > pos)
            words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// An empty text succeeds with an empty list. After a failure the list holds the numbers before the
// malformed word.
bool EmuParseInts(const std::string& text, std::vector<int64_t>& values)
{
    values.clear();
    for (const std::string& word : EmuSplit(text))
    {
        int64_t value = 0;
        if (!EmuParseInt(word, value))
            return false;
        values.push_back(value);
    }
    return true;
}
