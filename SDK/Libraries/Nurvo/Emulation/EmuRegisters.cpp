/*
 * Emulates a window of 32-bit registers backed by a zero-filled word array, to which each offset
 * can add its own behaviour. A read takes the stored word, passes it through the offset's read
 * hook and then forces the fixed bits; a write is first logged if asked for, then stored directly
 * or through the write hook. Peek and Poke go straight to the stored words. Hooks run while the
 * recursive mutex is held, so a hook may call back into the same window from its own thread.
 */
#include "EmuRegisters.h"

#include <algorithm>

// The size is rounded down to whole words, so 10 bytes become 8 and give two registers. m_Size
// must be initialised before m_Words, which takes its length from it.
EmuRegisterWindow::EmuRegisterWindow(uint32_t size) : m_Size(size & ~3u), m_Words(m_Size / 4, 0) {}

uint32_t EmuRegisterWindow::Read32(uint32_t offset)
{
    if (!Valid(offset))
        return 0xFFFFFFFFu;
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    uint32_t word = m_Words[offset / 4];
    auto rule = m_Rules.find(offset);
    if (rule == m_Rules.end())
        return word;
    if (rule->second.m_Read)
        word = rule->second.m_Read(word);
    // Fixed bits are applied last and so win over the hook: word 0x1234 with mask 0xFF and value
    // 0x56 reads as 0x1256.
    return (word & ~rule->second.m_FixedMask) | (rule->second.m_FixedValue & rule->second.m_FixedMask);
}

void EmuRegisterWindow::Write32(uint32_t offset, uint32_t value)
{
    if (!Valid(offset))
        return;
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    auto log = m_WriteLogs.find(offset);
    // The log holds the value as the caller wrote it, before any hook. Once it has 65536 entries
    // further values are not logged, but they still reach the register.
    if (log != m_WriteLogs.end() && log->second.size() < 65536)
        log->second.push_back(value);
    uint32_t& word = m_Words[offset / 4];
    auto rule = m_Rules.find(offset);
    if (rule != m_Rules.end() && rule->second.m_Write)
        word = rule->second.m_Write(word, value);
    else
        word = value;
}

void EmuRegisterWindow::SetFixedBits(uint32_t offset, uint32_t mask, uint32_t value)
{
    if (!Valid(offset))
        return;
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    Rule& rule = m_Rules[offset];
    // Calls add up: mask 0x0F with value 0x05, then mask 0xF0 with value 0xA0, leave mask 0xFF and
    // value 0xA5. The stored word is not touched, so Peek does not show these bits.
    rule.m_FixedValue = (rule.m_FixedValue & ~mask) | (value & mask);
    rule.m_FixedMask |= mask;
}

void EmuRegisterWindow::ClearRules(uint32_t offset)
{
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    m_Rules.erase(offset);
}

void EmuRegisterWindow::LogWrites(uint32_t offset)
{
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    // Indexing creates an empty log, and its presence is what makes Write32 record; an existing
    // log keeps its values.
    m_WriteLogs[offset];
}

std::vector<uint32_t> EmuRegisterWindow::TakeWrites(uint32_t offset)
{
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    std::vector<uint32_t> writes;
    auto it = m_WriteLogs.find(offset);
    if (it != m_WriteLogs.end())
        writes.swap(it->second);
    return writes;
}

void EmuRegisterWindow::OnRead(uint32_t offset, ReadHook hook)
{
    if (!Valid(offset))
        return;
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    m_Rules[offset].m_Read = std::move(hook);
}

void EmuRegisterWindow::OnWrite(uint32_t offset, WriteHook hook)
{
    if (!Valid(offset))
        return;
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    m_Rules[offset].m_Write = std::move(hook);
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
    // Only the stored words return to zero; rules, hooks and write logs stay in place.
    std::fill(m_Words.begin(), m_Words.end(), 0);
}
