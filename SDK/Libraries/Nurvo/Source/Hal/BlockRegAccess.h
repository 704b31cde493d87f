// Register access to the firmware blocks of newer boards.
//
// A firmware block is a short run of 32-bit registers at a block base inside
// the device's register space. Its bit fields are described by a constant
// table of _KyFwField records, one table per block type; BlockRegAccess
// reads and writes those fields through any hardware layer. The block
// drivers (board control, FIFOs, RF and I/Q blocks, fans) each own one.
#ifndef NURVO_HAL_BLOCKREGACCESS_H
#define NURVO_HAL_BLOCKREGACCESS_H

#include "Hal/IKyHal.h"

#include <cstdint>

// Access kinds of a field (descriptive; the accessor does not consult them).
enum _KyFwAccess : int32_t
{
    FWB_READ_ONLY = 1,
    FWB_STROBE = 2,           // write-only, clears itself
    FWB_READ_WRITE = 3,
    FWB_READ_W1C = 5,         // read, and write one to clear
};

// One bit field of a block.
struct _KyFwField
{
    int32_t m_Offset;         // byte offset of the register inside the block
    int32_t m_LowBit;
    int32_t m_NumBits;        // 1 to 32
    int32_t m_Direct;         // 1: the field owns its register; writes need no read-modify-write
    int32_t m_Access;         // _KyFwAccess
};

// Every table but one starts with the block identity and version.
constexpr _KyFwField FWB_BLOCK_ID = {0, 0, 24, 0, FWB_READ_ONLY};
constexpr _KyFwField FWB_BLOCK_VERSION = {0, 24, 8, 0, FWB_READ_ONLY};
extern const _KyFwField FwbBlockId[2];

// One register write of a bulk write, by offset inside the block.
struct FieldDataPair
{
    int32_t m_Offset;
    uint32_t m_Value;
};

class BlockRegAccess
{
public:
    BlockRegAccess(uint32_t base, IKyHal* hal) : m_Base(base), m_pHal(hal) {}

    // The field's value: the register shifted down and cut to the field. The
    // int and bool forms write their output only when the read succeeds.
    NURVO_RESULT Read(const _KyFwField& field, uint32_t& value);
    NURVO_RESULT Read(const _KyFwField& field, int& value);
    NURVO_RESULT Read(const _KyFwField& field, bool& value);
    // A 32-bit field writes the register; a direct field writes the value cut
    // to the field and shifted into place; any other field is a masked write.
    NURVO_RESULT Write(const _KyFwField& field, uint32_t value);
    // Writes ones into exactly the field's bits (write-one-to-clear fields).
    NURVO_RESULT Clear(const _KyFwField& field);
    // One bulk write of the pairs, addressed from the block base.
    NURVO_RESULT WriteBulk(const FieldDataPair* pairs, int count);

    uint32_t Base() const { return m_Base; }
    IKyHal* Hal() const { return m_pHal; }

protected:
    uint32_t m_Base;
    IKyHal* m_pHal;           // not owned
};

// The block base that a port's property names, read as an unsigned 16-bit
// value with the port's scope; 0 when it cannot be read.
uint32_t BlockBaseOfPort(IKyHal* hal, int port, const char* property);

#endif // NURVO_HAL_BLOCKREGACCESS_H
