// Helpers shared by the constant definition tables of capabilities and
// I/O-configuration codes: set construction at compile time and look-up by
// name.
#ifndef NURVO_DEVICE_DEFTABLE_H
#define NURVO_DEVICE_DEFTABLE_H

#include "Nurvo.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

// Marks a definition whose initialiser must be a constant expression, so
// that it is in place before any dynamic initialisation; checked by clang.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::require_constant_initialization)
#define NURVO_CONSTANT_INIT [[clang::require_constant_initialization]]
#endif
#endif
#ifndef NURVO_CONSTANT_INIT
#define NURVO_CONSTANT_INIT
#endif

namespace DefTable {

// The set holding the listed indices.
template <class Set>
constexpr Set SetOf(std::initializer_list<int> indices)
{
    Set set;
    for (int index : indices)
        set |= Set(index);
    return set;
}

// The set holding first to last, both included.
template <class Set>
constexpr Set SetRange(int first, int last)
{
    Set set;
    for (int index = first; index <= last; index++)
        set |= Set(index);
    return set;
}

// Start of a text output: false for a missing buffer, else the buffer
// holds the empty text when it has room for it.
inline bool ClearText(char* buffer, int size)
{
    if (buffer == nullptr)
        return false;
    if (size > 0)
        buffer[0] = '\0';
    return true;
}

// Indices of the table's entries with a non-empty name, sorted by name;
// entries with equal names keep their index order.
template <class Def>
std::vector<int> SortByName(const Def* table, int count)
{
    std::vector<int> sorted;
    for (int i = 0; i < count; i++)
        if (table[i].m_Name[0] != '\0')
            sorted.push_back(i);
    std::stable_sort(sorted.begin(), sorted.end(), [table](int a, int b) {
        return std::strcmp(table[a].m_Name, table[b].m_Name) < 0;
    });
    return sorted;
}

// Index of the entry with exactly this name (the last one should several
// share it); -1 when there is none.
template <class Def>
int FindByName(const std::vector<int>& sorted, const Def* table, const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return -1;
    auto after = std::upper_bound(sorted.begin(), sorted.end(), name, [table](const char* n, int i) {
        return std::strcmp(n, table[i].m_Name) < 0;
    });
    if (after == sorted.begin() || std::strcmp(table[*(after - 1)].m_Name, name) != 0)
        return -1;
    return *(after - 1);
}

} // namespace DefTable

#endif // NURVO_DEVICE_DEFTABLE_H
