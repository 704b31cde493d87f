/*
 * Turns a field record and the block base into register calls on the hardware layer. Reads fetch
 * the whole register and cut the field out of it, while writes pick a plain or a masked register
 * write from the field's width and its m_Direct flag. Nothing is cached between calls, and
 * hardware errors go back to the caller unchanged.
 */
#include "Hal/BlockRegAccess.h"

#include <memory>
#include <new>

const _KyFwField FwbBlockId[2] = {FWB_BLOCK_ID, FWB_BLOCK_VERSION};

namespace {

// The field's bits, shifted down to bit 0.
uint32_t FieldMask(const _KyFwField& field)
{
    // Six bits give (1 << 6) - 1 = 0x3F.
    return field.m_NumBits >= 32 ? 0xFFFFFFFFu : static_cast<uint32_t>((uint64_t(1) << field.m_NumBits) - 1);
}

uint32_t Address(uint32_t base, const _KyFwField& field)
{
    return base + static_cast<uint32_t>(field.m_Offset);
}

} // namespace

NURVO_RESULT BlockRegAccess::Read(const _KyFwField& field, uint32_t& value)
{
    uint32_t reg = 0;
    NURVO_RESULT result = m_pHal->RegRead(Address(m_Base, field), reg);
    if (NurvoFailed(result))
        return result;
    // For the block version (low bit 24, 8 bits) a register of 0x02001234 gives 0x02.
    value = field.m_NumBits >= 32 ? reg : (reg >> field.m_LowBit) & FieldMask(field);
    return result;
}

NURVO_RESULT BlockRegAccess::Read(const _KyFwField& field, int& value)
{
    uint32_t field32 = 0;
    NURVO_RESULT result = Read(field, field32);
    if (!NurvoFailed(result))
        value = static_cast<int>(field32);
    return result;
}

NURVO_RESULT BlockRegAccess::Read(const _KyFwField& field, bool& value)
{
    uint32_t field32 = 0;
    NURVO_RESULT result = Read(field, field32);
    if (!NurvoFailed(result))
        value = field32 != 0;
    return result;
}

NURVO_RESULT BlockRegAccess::Write(const _KyFwField& field, uint32_t value)
{
    const uint32_t address = Address(m_Base, field);
    if (field.m_NumBits >= 32)
        return m_pHal->RegWrite(address, value);
    const uint32_t mask = FieldMask(field);
    // A plain write puts zeros in the register's other bits, so it suits only a field with no
    // neighbours to preserve.
    if (field.m_Direct)
        return m_pHal->RegWrite(address, (value & mask) << field.m_LowBit);
    // The mask is passed already in place, but the value goes unshifted, with its shift count
    // beside it.
    return m_pHal->RegWriteMasked(address, mask << field.m_LowBit, static_cast<uint32_t>(field.m_LowBit),
                                  value);
}

NURVO_RESULT BlockRegAccess::Clear(const _KyFwField& field)
{
    // The other bits go out as zeros; writing back what was read would also clear neighbouring
    // write-one-to-clear flags that were set.
    const uint32_t ones = field.m_NumBits >= 32 ? 0xFFFFFFFFu : FieldMask(field) << field.m_LowBit;
    return m_pHal->RegWrite(Address(m_Base, field), ones);
}

NURVO_RESULT BlockRegAccess::WriteBulk(const FieldDataPair* pairs, int count)
{
    if (count < 0 || (count > 0 && pairs == nullptr))
        return NURVO_E_INVALID_ARG;
    // A count of 0 still allocates one element, so a null pointer here means only that memory ran
    // out.
    std::unique_ptr<KyAddrDataPair[]> writes(new (std::nothrow) KyAddrDataPair[count > 0 ? count : 1]);
    if (!writes)
        return NURVO_E_OUT_OF_MEM;
    for (int i = 0; i < count; ++i)
    {
        writes[i].m_Address = m_Base + static_cast<uint32_t>(pairs[i].m_Offset);
        writes[i].m_Data = pairs[i].m_Value;
    }
    return m_pHal->RegBulkWrite(writes.get(), count);
}

uint32_t BlockBaseOfPort(IKyHal* hal, int port, const char* property)
{
    uint64_t value = 0;
    const KyPropScope scope(port, -1, -1, 0, 0, -1);
    if (hal == nullptr || NurvoFailed(hal->PropertyGet(property, scope, PROPERTY_VALUE_TYPE_UINT16, value)))
        return 0;
    return static_cast<uint32_t>(value & 0xFFFF);
}
