/*
 * Backs a hardware layer with arrays, so register code can run and be checked without a device.
 * The per-window overrides generated at the end forward to DoRead, DoWrite, DoReadMasked or
 * DoWriteMasked. Those four first ask Admit whether the access may happen, then touch the memory,
 * and log only an access that succeeded. Reg and SetReg go straight to the memory, so they consume
 * neither a scripted value nor a scheduled failure.
 */
#include "MemoryHal.h"

#include "Hal/IDemodService.h"

#include <gtest/gtest.h>

#include <utility>

MemoryHal::MemoryHal() = default;

RegBlock MemoryHal::Block(Window window) const
{
    // RegBlock takes a non-const pointer, while Reg must stay const, hence the cast. The byte
    // pointer makes register offsets count in bytes, although the array holds 32-bit words.
    auto* base = reinterpret_cast<const volatile unsigned char*>(m_Memory[window].data());
    return RegBlock(const_cast<volatile unsigned char*>(base));
}

uint32_t MemoryHal::Reg(Window window, uint32_t offset) const
{
    return Block(window).Read(offset);
}

void MemoryHal::SetReg(Window window, uint32_t offset, uint32_t value)
{
    Block(window).Write(offset, value);
}

void MemoryHal::ScriptReads(Window window, uint32_t offset, std::vector<uint32_t> values)
{
    // Values queue up behind those left from earlier calls. After scripting {1, 2}, three reads
    // deliver 1, 2 and 2, because Load stores each value in the register.
    auto& script = m_ScriptedReads[{window, offset}];
    script.insert(script.end(), values.begin(), values.end());
}

void MemoryHal::FailAccess(int index, NURVO_RESULT code)
{
    m_FailIndex = index;
    m_FailCode = code;
}

std::vector<MemoryHal::Access> MemoryHal::AccessesOf(AccessKind kind) const
{
    std::vector<Access> result;
    for (const Access& access : m_Accesses)
        if (access.m_Kind == kind)
            result.push_back(access);
    return result;
}

void MemoryHal::SetDemodSvcClient(IDemodService* client)
{
    delete m_pDemodSvcClient;
    m_pDemodSvcClient = client;
}

NURVO_RESULT MemoryHal::Admit(uint32_t offset)
{
    // A bad offset is refused before the countdown below, so it fails the running test without
    // using up a scheduled failure.
    if (offset >= WINDOW_SIZE || offset % 4 != 0)
    {
        ADD_FAILURE() << "register offset 0x" << std::hex << offset << " outside the window";
        return NURVO_E_INTERNAL;
    }
    // With index 2, two accesses pass (2 to 1, 1 to 0) and the third fails. The decrement then
    // leaves -1, which disarms the failure until FailAccess is called again.
    if (m_FailIndex >= 0 && m_FailIndex-- == 0)
        return m_FailCode;
    return NURVO_OK;
}

uint32_t MemoryHal::Load(Window window, uint32_t offset)
{
    auto script = m_ScriptedReads.find({window, offset});
    if (script != m_ScriptedReads.end() && !script->second.empty())
    {
        SetReg(window, offset, script->second.front());
        script->second.pop_front();
    }
    return Block(window).Read(offset);
}

NURVO_RESULT MemoryHal::DoRead(Window window, uint32_t offset, uint32_t& value)
{
    const NURVO_RESULT result = Admit(offset);
    if (result != NURVO_OK)
        return result;
    value = Load(window, offset);
    // The zeros stand in the mask and shift fields, which only masked accesses fill.
    m_Accesses.push_back({window, READ, offset, 0, 0, value});
    return NURVO_OK;
}

NURVO_RESULT MemoryHal::DoWrite(Window window, uint32_t offset, uint32_t value)
{
    const NURVO_RESULT result = Admit(offset);
    if (result != NURVO_OK)
        return result;
    Block(window).Write(offset, value);
    m_Accesses.push_back({window, WRITE, offset, 0, 0, value});
    return NURVO_OK;
}

NURVO_RESULT MemoryHal::DoReadMasked(Window window, uint32_t offset, uint32_t mask,
                                     uint32_t shift, uint32_t& value)
{
    const NURVO_RESULT result = Admit(offset);
    if (result != NURVO_OK)
        return result;
    // The log gets the extracted field, not the whole register word.
    value = RegFieldGet(Load(window, offset), mask, shift);
    m_Accesses.push_back({window, READ_MASKED, offset, mask, shift, value});
    return NURVO_OK;
}

NURVO_RESULT MemoryHal::DoWriteMasked(Window window, uint32_t offset, uint32_t mask,
                                      uint32_t shift, uint32_t value)
{
    const NURVO_RESULT result = Admit(offset);
    if (result != NURVO_OK)
        return result;
    // A masked write reads the register first, so it also consumes a scripted value, yet it logs
    // one WRITE_MASKED entry and no read.
    const uint32_t word = Load(window, offset);
    // In the loose form, word 0, mask 0xF0, shift 4 and value 0x1F give 0x1F0, so bit 8 changes
    // outside the field.
    const uint32_t updated = m_LooseMaskedWrite ? (word & ~mask) | (value << shift)
                                                : RegFieldSet(word, mask, shift, value);
    Block(window).Write(offset, updated);
    m_Accesses.push_back({window, WRITE_MASKED, offset, mask, shift, value});
    return NURVO_OK;
}

NURVO_RESULT MemoryHal::PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType,
                                    uint64_t& value)
{
    // Name and scope are recorded before the lookup, so failed and missing properties show up too,
    // and both lists match by index. The scope takes no part in the lookup.
    m_PropertiesRead.push_back(name);
    m_PropertyScopes.push_back(scope);
    // A scripted failure wins over a value set for the same name, and value stays untouched.
    auto failure = m_PropertyFailures.find(name);
    if (failure != m_PropertyFailures.end())
        return failure->second;
    auto property = m_Properties.find(name);
    if (property == m_Properties.end())
        return NURVO_E_NOT_FOUND;
    value = property->second;
    return NURVO_OK;
}

#define MEMORY_HAL_WINDOW(Prefix, window)                                                      \
    NURVO_RESULT MemoryHal::Prefix##RegRead(uint32_t offset, uint32_t& value)                 \
    {                                                                                          \
        return DoRead(window, offset, value);                                                  \
    }                                                                                          \
    NURVO_RESULT MemoryHal::Prefix##RegWrite(uint32_t offset, uint32_t value)                 \
    {                                                                                          \
        return DoWrite(window, offset, value);                                                 \
    }                                                                                          \
    NURVO_RESULT MemoryHal::Prefix##RegReadMasked(uint32_t offset, uint32_t mask,             \
                                                  uint32_t shift, uint32_t& value)             \
    {                                                                                          \
        return DoReadMasked(window, offset, mask, shift, value);                               \
    }                                                                                          \
    NURVO_RESULT MemoryHal::Prefix##RegWriteMasked(uint32_t offset, uint32_t mask,            \
                                                   uint32_t shift, uint32_t value)             \
    {                                                                                          \
        return DoWriteMasked(window, offset, mask, shift, value);                              \
    }

// The empty prefix yields the plain names, such as RegRead.
MEMORY_HAL_WINDOW(, GENERAL)
MEMORY_HAL_WINDOW(Rx, RX)
MEMORY_HAL_WINDOW(Tx, TX)
MEMORY_HAL_WINDOW(Mod, MOD)
MEMORY_HAL_WINDOW(Rf, RF)
MEMORY_HAL_WINDOW(Gps, GPS)
