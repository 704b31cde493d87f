// A hardware layer for the firmware-block drivers: a sparse general register
// space that logs every access, with scripted reads and injected failures.
// The other windows and operations are those of MemoryHal.
#ifndef NURVO_HAL_TESTS_BLOCKTESTHAL_H
#define NURVO_HAL_TESTS_BLOCKTESTHAL_H

#include "MemoryHal.h"

#include "Hal/RegBlock.h"

#include <deque>
#include <map>
#include <vector>

// Single accesses and each pair of a bulk write pass through Admit, which logs them first and then
// decides whether they fail. A failed write is therefore in the log but not in m_Regs. Reg and
// SetReg go to the map directly and leave no log entry.
class BlockTestHal : public MemoryHal
{
public:
    enum Kind { READ, WRITE, MASKED_WRITE, BULK_WRITE };
    struct Access
    {
        Kind m_Kind;
        uint32_t m_Address;
        // The whole word for reads and plain writes; for masked writes the field value before
        // shifting.
        uint32_t m_Value;
        uint32_t m_Mask;    // masked writes
        uint32_t m_Shift;
    };

    uint32_t Reg(uint32_t address) const
    {
        auto it = m_Regs.find(address);
        return it == m_Regs.end() ? 0 : it->second;
    }
    void SetReg(uint32_t address, uint32_t value) { m_Regs[address] = value; }
    // The next reads of the register find these values, one per read.
    void ScriptReads(uint32_t address, std::vector<uint32_t> values)
    {
        // Replaces values still queued; once the queue is empty, reads return the stored word
        // again.
        m_Scripted[address].assign(values.begin(), values.end());
    }
    // The access with this index, counted from now, fails with the code.
    void FailAccess(int index, NURVO_RESULT code)
    {
        // The position in the log is absolute, so with three entries logged an index of 2 arms the
        // sixth access. It fails once, because the log then grows past that position.
        m_FailAt = static_cast<int>(m_Log.size()) + index;
        m_FailCode = code;
    }

    const std::vector<Access>& Log() const { return m_Log; }
    std::vector<Access> LogOf(Kind kind) const
    {
        std::vector<Access> found;
        for (const Access& access : m_Log)
            if (access.m_Kind == kind)
                found.push_back(access);
        return found;
    }
    // Positions restart at 0 here, so a pending failure is dropped as well; call FailAccess after
    // this.
    void ClearLog() { m_Log.clear(); m_FailAt = -1; }

    using MemoryHal::RegRead;
    using MemoryHal::RegReadMasked;
    using MemoryHal::RegWrite;
    using MemoryHal::RegWriteMasked;
    NURVO_RESULT RegRead(uint32_t address, uint32_t& value) override
    {
        uint32_t word = Reg(address);
        auto it = m_Scripted.find(address);
        if (it != m_Scripted.end() && !it->second.empty())
        {
            // A scripted word is used up even if the read then fails, and it does not change
            // m_Regs.
            word = it->second.front();
            it->second.pop_front();
        }
        if (NURVO_RESULT failure = Admit({READ, address, word, 0, 0}))
            return failure;
        value = word;
        return NURVO_OK;
    }
    // Logged as a plain READ without mask or shift; value stays as it was on failure.
    NURVO_RESULT RegReadMasked(uint32_t address, uint32_t mask, uint32_t shift, uint32_t& value) override
    {
        uint32_t word = 0;
        NURVO_RESULT result = RegRead(address, word);
        if (result == NURVO_OK)
            value = RegFieldGet(word, mask, shift);
        return result;
    }
    NURVO_RESULT RegWrite(uint32_t address, uint32_t value) override
    {
        if (NURVO_RESULT failure = Admit({WRITE, address, value, 0, 0}))
            return failure;
        m_Regs[address] = value;
        return NURVO_OK;
    }
    NURVO_RESULT RegWriteMasked(uint32_t address, uint32_t mask, uint32_t shift, uint32_t value) override
    {
        if (NURVO_RESULT failure = Admit({MASKED_WRITE, address, value, mask, shift}))
            return failure;
        // The old word comes from Reg, so the merge adds no READ entry and takes no scripted
        // value.
        m_Regs[address] = RegFieldSet(Reg(address), mask, shift, value);
        return NURVO_OK;
    }
    NURVO_RESULT RegBulkWrite(KyAddrDataPair* pairs, int count) override
    {
        if (pairs == nullptr || count <= 0)
            return NURVO_E_INVALID_ARG;
        for (int i = 0; i < count; ++i)
        {
            // A failure part way keeps the pairs before it written.
            if (NURVO_RESULT failure = Admit({BULK_WRITE, pairs[i].m_Address, pairs[i].m_Data, 0, 0}))
                return failure;
            m_Regs[pairs[i].m_Address] = pairs[i].m_Data;
        }
        return NURVO_OK;
    }

private:
    NURVO_RESULT Admit(const Access& access)
    {
        // Compared before the push, when the log size is this access's own index.
        bool fail = static_cast<int>(m_Log.size()) == m_FailAt;
        m_Log.push_back(access);
        return fail ? m_FailCode : NURVO_OK;
    }

    std::map<uint32_t, uint32_t> m_Regs;
    std::map<uint32_t, std::deque<uint32_t>> m_Scripted;
    std::vector<Access> m_Log;
    int m_FailAt = -1;
    NURVO_RESULT m_FailCode = NURVO_OK;
};

#endif // NURVO_HAL_TESTS_BLOCKTESTHAL_H
