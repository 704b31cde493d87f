#include "Hal/IqUnpacker.h"

#include <memory>
#include <new>

namespace {

// Each value indexes FwbUnpackerIqMapper, so both lists must keep the same order.
enum Field
{
    UNPACK_ID,
    UNPACK_VERSION,
    UNPACK_MOD_TYPE,
    UNPACK_MAP_ACCESS,
    UNPACK_MAP_READ_REQUEST,
    UNPACK_MAP_INDEX,
    UNPACK_MAP_WRITE_DATA,
    UNPACK_MAP_READ_DATA,
};

const _KyFwField FwbUnpackerIqMapper[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {4, 0, 4, 0, FWB_READ_WRITE},
    {8, 0, 10, 1, FWB_READ_WRITE},
    {8, 0, 1, 0, FWB_READ_WRITE},
    {8, 1, 9, 0, FWB_READ_WRITE},
    {12, 0, 32, 1, FWB_READ_WRITE},
    {16, 0, 32, 1, FWB_READ_ONLY},
};

// Field value and hardware modulation type.
const int ModTypes[] = {-1, 10, 11, 12, 15, 16, 17};
constexpr int NumModTypes = sizeof(ModTypes) / sizeof(ModTypes[0]);

int32_t SignExtend16(uint32_t value)
{
    // The 16-bit step makes bit 15 the sign: 0xFFFE becomes -2.
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

} // namespace

NURVO_RESULT IqUnpacker::GetModType(int& type)
{
    uint32_t field = 0;
    NURVO_RESULT result = m_Access.Read(FwbUnpackerIqMapper[UNPACK_MOD_TYPE], field);
    if (NurvoFailed(result))
        return result;
    // Bounds the table access: with seven entries, field values 0 to 6 pass.
    if (field >= static_cast<uint32_t>(NumModTypes))
        return NURVO_E_INTERNAL;
    type = ModTypes[field];
    return result;
}

NURVO_RESULT IqUnpacker::SetModType(int type)
{
    for (int field = 0; field < NumModTypes; ++field)
        if (ModTypes[field] == type)
            return m_Access.Write(FwbUnpackerIqMapper[UNPACK_MOD_TYPE], static_cast<uint32_t>(field));
    return NURVO_E_INTERNAL;
}

NURVO_RESULT IqUnpacker::GetIqMap(KyIqData* points, int count)
{
    if (count <= 0)
        return NURVO_OK;
    if (points == nullptr)
        return NURVO_E_INVALID_ARG;
    for (int i = 0; i < count; ++i)
    {
        // Bit 0 set requests a read and the index sits above it: point 3 gives 7.
        NURVO_RESULT result = m_Access.Write(FwbUnpackerIqMapper[UNPACK_MAP_ACCESS], 2u * i + 1);
        uint32_t word = 0;
        if (!NurvoFailed(result))
            result = m_Access.Read(FwbUnpackerIqMapper[UNPACK_MAP_READ_DATA], word);
        if (NurvoFailed(result))
            return result;
        points[i].m_I = SignExtend16(word & 0xFFFF);
        points[i].m_Q = SignExtend16(word >> 16);
    }
    return NURVO_OK;
}

NURVO_RESULT IqUnpacker::SetIqMap(KyIqData* points, int count)
{
    if (count < 0 || (count > 0 && points == nullptr))
        return NURVO_E_INVALID_ARG;
    if (count == 0)
        return NURVO_OK;
    std::unique_ptr<FieldDataPair[]> pairs(new (std::nothrow) FieldDataPair[2 * static_cast<size_t>(count)]);
    if (!pairs)
        return NURVO_E_OUT_OF_MEM;
    const int32_t data = FwbUnpackerIqMapper[UNPACK_MAP_WRITE_DATA].m_Offset;
    const int32_t access = FwbUnpackerIqMapper[UNPACK_MAP_ACCESS].m_Offset;
    for (int i = 0; i < count; ++i)
    {
        uint32_t word = (static_cast<uint32_t>(points[i].m_Q) << 16) | (static_cast<uint32_t>(points[i].m_I) & 0xFFFF);
        pairs[2 * i] = {data, word};
        // The data word precedes its access word, whose bit 0 stays clear for a write: point 3
        // gives 6.
        pairs[2 * i + 1] = {access, 2u * i};
    }
    return m_Access.WriteBulk(pairs.get(), 2 * count);
}
