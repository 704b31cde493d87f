/*
 * Keeps a window's registers as an array of words and lays optional rules over it. A read takes
 * the stored word, passes it through the read hook and then forces the fixed bits; a write is
 * logged as it arrived and then stored, directly or as the write hook decides. One recursive mutex
 * guards words, rules and logs, so a hook can call back into the window on its own thread.
 */
#include "Core/EmuRegisters.h"

#include <algorithm>

// A size that is not a multiple of 4 is rounded down, 4099 to 4096, so that each valid offset has
// a whole word.
EmuRegisterWindow::EmuRegisterWindow(uint32_t size) : m_Size(size & ~3u), m_Words(m_Size / 4, 0), m_RuleIndex(m_Size / 4, 0)
{
}

// The caller holds the lock and has checked the offset. The deque keeps references to older rules
// valid while it grows, so a hook may add a rule while Read32 or Write32 still uses its own.
EmuRegisterWindow::Rule& EmuRegisterWindow::Make(uint32_t offset)
{
    uint32_t& index = m_RuleIndex[offset / 4];
    if (index == 0)
    {
        m_Rules.emplace_back();
        index = static_cast<uint32_t>(m_Rules.size());
    }
    return m_Rules[index - 1];
}

uint32_t EmuRegisterWindow::Read32(uint32_t offset)
{
    if (!Valid(offset))
        return 0xFFFFFFFFu;
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    uint32_t word = m_Words[offset / 4];
    const Rule* rule = Find(offset);
    if (rule == nullptr)
        return word;
    if (rule->m_Read)
        word = rule->m_Read(word);
    // Fixed bits win over the hook's result: with mask 3 and value 1, a word of 0xFE reads as
    // 0xFD. The result is not stored, so Peek still gives the raw word.
    return (word & ~rule->m_FixedMask) | (rule->m_FixedValue & rule->m_FixedMask);
}

void EmuRegisterWindow::Write32(uint32_t offset, uint32_t value)
{
    if (!Valid(offset))
        return;
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    // Journal and log take the word before the write hook can change it. Once full they drop new
    // writes and keep the oldest.
    if (m_Journal && m_Journaled.size() < (1u << 20))
        m_Journaled.emplace_back(offset, value);
    if (!m_WriteLogs.empty())
    {
        auto log = m_WriteLogs.find(offset);
        if (log != m_WriteLogs.end() && log->second.size() < 65536)
            log->second.push_back(value);
    }
    uint32_t& word = m_Words[offset / 4];
    const Rule* rule = Find(offset);
    // The hook's return value is stored last, so it replaces whatever the hook itself poked into
    // this register.
    if (rule != nullptr && rule->m_Write)
        word = rule->m_Write(word, value);
    else
        word = value;
}

void EmuRegisterWindow::SetFixedBits(uint32_t offset, uint32_t mask, uint32_t value)
{
    if (!Valid(offset))
        return;
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    Rule& rule = Make(offset);
    // Calls add up: mask 1 with value 1, then mask 2 with value 0, leaves bit 0 set and bit 1
    // clear.
    rule.m_FixedValue = (rule.m_FixedValue & ~mask) | (value & mask);
    rule.m_FixedMask |= mask;
}

void EmuRegisterWindow::ClearRules(uint32_t offset)
{
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    if (!Valid(offset))
        return;
    uint32_t index = m_RuleIndex[offset / 4];
    // The emptied rule keeps its slot, which Make hands out again for this register.
    if (index != 0)
        m_Rules[index - 1] = Rule{};
}

void EmuRegisterWindow::LogWrites(uint32_t offset)
{
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    m_WriteLogs[offset];
}

std::vector<uint32_t> EmuRegisterWindow::TakeWrites(uint32_t offset)
{
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    std::vector<uint32_t> writes;
    auto it = m_WriteLogs.find(offset);
    // The swap leaves an empty log in the map, so logging goes on.
    if (it != m_WriteLogs.end())
        writes.swap(it->second);
    return writes;
}

void EmuRegisterWindow::OnRead(uint32_t offset, ReadHook hook)
{
    if (!Valid(offset))
        return;
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    Make(offset).m_Read = std::move(hook);
}

void EmuRegisterWindow::OnWrite(uint32_t offset, WriteHook hook)
{
    if (!Valid(offset))
        return;
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    Make(offset).m_Write = std::move(hook);
}

uint32_t EmuRegisterWindow::Peek(uint32_t offset) const
{
    if (!Valid(offset))
        return 0xFFFFFFFFu;
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    return m_Words[offset / 4];
}

void EmuRegisterWindow::Poke(uint32_t offset, uint32_t value)
{
    if (!Valid(offset))
        return;
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    m_Words[offset / 4] = value;
}

void EmuRegisterWindow::Reset()
{
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    std::fill(m_Words.begin(), m_Words.end(), 0);
}

void EmuRegisterWindow::JournalWrites(bool on)
{
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    m_Journal = on;
    if (!on)
        m_Journaled.clear();
}

std::vector<std::pair<uint32_t, uint32_t>> EmuRegisterWindow::TakeJournal()
{
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    std::vector<std::pair<uint32_t, uint32_t>> taken;
    taken.swap(m_Journaled);
    return taken;
}
