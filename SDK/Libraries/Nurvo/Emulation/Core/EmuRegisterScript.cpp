/*
 * Turns a register section of the description into read and write hooks on one sub-device's
 * window. Load checks and stores offset, sub-device and values; AddRegisters, which needs a
 * successful Load first, installs the hooks. The position in the value list is shared through
 * m_Script, so a read moves it on for later reads.
 */
#include "Core/EmuRegisterScript.h"

#include "Core/EmuCard.h"
#include "Core/EmuRegisters.h"

bool EmuRegisterScript::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    int64_t offset = 0;
    if (!EmuParseInt(section.m_Arg, offset) || offset < 0 || offset > 0xFFFFFFFFll || offset % 4 != 0)
    {
        error = section.Where() + ": the register is an offset that is a multiple of 4";
        return false;
    }
    m_Offset = static_cast<uint32_t>(offset);
    if (!section.GetInt("sub-device", m_SubDvc, error))
        return false;
    if (m_SubDvc < 0 || m_SubDvc >= card.NumInstances())
    {
        error = section.Where() + ": the card has no sub-device " + std::to_string(m_SubDvc);
        return false;
    }
    const EmuEntry* reads = section.Find("reads");
    std::vector<int64_t> values;
    if (reads == nullptr || !EmuParseInts(reads->m_Value, values) || values.empty())
    {
        error = section.Where() + ": \"reads\" lists the values the reads give";
        return false;
    }
    for (int64_t value : values)
    {
        // Signed and unsigned spellings are both accepted: -1 and 0xFFFFFFFF store the same word.
        if (value < -0x80000000ll || value > 0xFFFFFFFFll)
        {
            error = "line " + std::to_string(reads->m_Line) + ": the values are 32-bit words";
            return false;
        }
        m_Script->m_Reads.push_back(static_cast<uint32_t>(value));
    }
    return true;
}

void EmuRegisterScript::AddRegisters(EmuRegisterWindow& window, int subDvc)
{
    if (subDvc != m_SubDvc)
        return;
    std::shared_ptr<Script> script = m_Script;
    // Hooks alone would not do: bits the card fixed earlier would still be forced onto the
    // scripted values.
    window.ClearRules(m_Offset);
    window.OnRead(m_Offset, [script](uint32_t) {
        std::lock_guard<std::mutex> guard(script->m_Mutex);
        // With reads = 1 2 3, the reads give 1, 2, 3, 3 and so on, since m_Next stops at the last
        // index.
        const uint32_t value = script->m_Reads[script->m_Next];
        if (script->m_Next + 1 < script->m_Reads.size())
            ++script->m_Next;
        return value;
    });
    // Writes are kept but do not change what the reads give.
    window.OnWrite(m_Offset, [](uint32_t, uint32_t value) { return value; });
}
