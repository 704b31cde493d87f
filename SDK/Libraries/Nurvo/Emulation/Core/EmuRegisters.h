// Register model of an emulated card's memory-mapped register window.
//
// By default a register keeps the last word written to it. Rules make the
// window behave like hardware: bits that always read as given (ready bits
// set, busy and self-clearing bits clear), and hooks that compute a read
// (counters, FIFO levels and data) or act on a write (start an operation).
// An access outside the window or not aligned to 4 bytes reads all ones and
// writes nothing, as a PCIe access that no device answers.
#ifndef NURVO_EMULATION_EMUREGISTERS_H
#define NURVO_EMULATION_EMUREGISTERS_H

#include "Xp/XpDevIo.h"

#include <cstdint>
#include <functional>
#include <deque>
#include <unordered_map>
#include <utility>
#include <mutex>
#include <vector>

class EmuRegisterWindow : public IXpEmuWindow
{
public:
    // A read hook gets the stored word and returns what the read sees; a
    // write hook gets the stored and the written word and returns the word
    // to store. Hooks run under the window's lock and may use Peek and Poke.
    using ReadHook = std::function<uint32_t(uint32_t stored)>;
    using WriteHook = std::function<uint32_t(uint32_t stored, uint32_t value)>;

    explicit EmuRegisterWindow(uint32_t size);

    uint32_t Read32(uint32_t offset) override;
    void Write32(uint32_t offset, uint32_t value) override;
    uint32_t Size() const { return m_Size; }

    // Bits under the mask read as the value whatever was written.
    void SetFixedBits(uint32_t offset, uint32_t mask, uint32_t value);
    void OnRead(uint32_t offset, ReadHook hook);
    void OnWrite(uint32_t offset, WriteHook hook);
    // Drops every rule of the register: it keeps what is written again.
    void ClearRules(uint32_t offset);
    // Keeps every word written to the register (at most 65536) for tests;
    // TakeWrites hands them over and starts a new log.
    void LogWrites(uint32_t offset);
    std::vector<uint32_t> TakeWrites(uint32_t offset);
    // Keeps every write to the window in order, (offset, word), at most
    // 1,048,576, while on; TakeJournal hands them over and starts anew.
    void JournalWrites(bool on);
    std::vector<std::pair<uint32_t, uint32_t>> TakeJournal();

    // The stored word without side effects, for the card's own logic.
    uint32_t Peek(uint32_t offset) const;
    void Poke(uint32_t offset, uint32_t value);
    // Power-on state: every stored word 0; the rules stay.
    void Reset();

private:
    struct Rule
    {
        uint32_t m_FixedMask = 0;
        uint32_t m_FixedValue = 0;
        ReadHook m_Read;
        WriteHook m_Write;
    };

    bool Valid(uint32_t offset) const { return offset % 4 == 0 && offset < m_Size; }

    // The rule of a register, created on first use; null when it has none.
    const Rule* Find(uint32_t offset) const
    {
        uint32_t index = m_RuleIndex[offset / 4];
        return index == 0 ? nullptr : &m_Rules[index - 1];
    }
    Rule& Make(uint32_t offset);

    uint32_t m_Size;
    mutable std::recursive_mutex m_Mutex;
    std::vector<uint32_t> m_Words;
    std::vector<uint32_t> m_RuleIndex;  // by word: 0 none, else rule number + 1
    std::deque<Rule> m_Rules;
    std::unordered_map<uint32_t, std::vector<uint32_t>> m_WriteLogs;
    bool m_Journal = false;
    std::vector<std::pair<uint32_t, uint32_t>> m_Journaled;
};

#endif // NURVO_EMULATION_EMUREGISTERS_H
