/*
 * Translates I/O configurations and video-standard codes between the library's numbering and the
 * drivers'. Configurations carry numeric codes on the library side and names on the driver side,
 * so both directions go through the shared KyConfigDefs instance. Ports shift by one, and so does
 * the first extra parameter when ParXtra0IsPort says that it holds a port. Video standards are
 * looked up in one table, searched from either column.
 */
#include "Hal/DriverUtils.h"

#include <cstring>
#include <type_traits>

namespace {

const int NameFieldSize = 50;
// The same size is passed to GetName for all three name fields; this check ties it to the group
// field of the record.
static_assert(sizeof(_KyIoctlIoConfig::m_Group) == NameFieldSize, "name field size");

// Group IODIR and its codes whose first extra parameter names a port.
const int IoDir = 0;
// These numbers must agree with the codes that KyConfigDefs uses, since they are compared with
// codes it returns.
const int ValInput = 21;
const int ValIntOutput = 23;
const int ValMonitor = 24;
const int ValOutput = 25;
const int SubSharedAnt = 26;
const int SubDblBuf = 27;
const int SubLoopS2L3 = 28;
const int SubLoopS2Ts = 29;
const int SubLoopThr = 30;

// True when the configuration's first extra parameter is a port number,
// which the library counts from 1 and the driver from 0.
bool ParXtra0IsPort(int group, int value, int subValue)
{
    if (group != IoDir)
        return false;
    // The two output values carry a port only with these four sub-values, input only with the
    // shared-antenna one, and monitor with any sub-value.
    if (value == ValIntOutput || value == ValOutput)
        return subValue == SubDblBuf || subValue == SubLoopS2L3 || subValue == SubLoopS2Ts
            || subValue == SubLoopThr;
    return (value == ValInput && subValue == SubSharedAnt) || value == ValMonitor;
}

// Adds with wrap-around instead of overflow: ports and parameters are raw
// values from the caller or the driver.
template <class Int>
Int AddWrapping(Int value, Int delta)
{
    using Unsigned = typename std::make_unsigned<Int>::type;
    // Unsigned arithmetic wraps where signed overflow would be undefined, so the smallest int plus
    // -1 becomes the largest int. A port of 0 simply becomes -1; no range is checked here.
    return static_cast<Int>(static_cast<Unsigned>(value) + static_cast<Unsigned>(delta));
}

struct VidStdPair
{
    int m_Driver;
    int m_Library;
};

// The first row pairs driver code -1 with library code 0. These are also the two "unknown"
// results, so a lookup that returns one of them does not show whether a row matched.
const VidStdPair VidStdTable[] = {
    {-1, 0},
    {0x0001, NURVO_VIDSTD_1080PSF23_98},
    {0x0002, NURVO_VIDSTD_1080PSF24},
    {0x0003, NURVO_VIDSTD_1080PSF25},
    {0x0004, NURVO_VIDSTD_1080PSF29_97},
    {0x0005, NURVO_VIDSTD_1080PSF30},
    {0x0006, NURVO_VIDSTD_480P59_94},
    {0x0007, NURVO_VIDSTD_525P59_94},
    {0x0008, NURVO_VIDSTD_625P50},
    {0x0100, NURVO_VIDSTD_720P60},
    {0x0102, NURVO_VIDSTD_720P30},
    {0x0104, NURVO_VIDSTD_720P50},
    {0x0106, NURVO_VIDSTD_720P25},
    {0x0108, NURVO_VIDSTD_720P24},
    {0x010A, NURVO_VIDSTD_1080P60},
    {0x010B, NURVO_VIDSTD_1080P30},
    {0x010C, NURVO_VIDSTD_1080P50},
    {0x010D, NURVO_VIDSTD_1080P25},
    {0x0110, NURVO_VIDSTD_1080P24},
    {0x014A, NURVO_VIDSTD_1080I60},
    {0x014C, NURVO_VIDSTD_1080I50},
    {0x0158, NURVO_VIDSTD_625I50},
    {0x0180, NURVO_VIDSTD_720P59_94},
    {0x0182, NURVO_VIDSTD_720P29_97},
    {0x0188, NURVO_VIDSTD_720P23_98},
    {0x018A, NURVO_VIDSTD_1080P59_94},
    {0x018B, NURVO_VIDSTD_1080P29_97},
    {0x0190, NURVO_VIDSTD_1080P23_98},
    {0x01CA, NURVO_VIDSTD_1080I59_94},
    {0x01D6, NURVO_VIDSTD_525I59_94},
    {0x030A, NURVO_VIDSTD_1080P60B},
    {0x030C, NURVO_VIDSTD_1080P50B},
    {0x038A, NURVO_VIDSTD_1080P59_94B},
    {0x1001, NURVO_VIDSTD_2160P23_98},
    {0x1002, NURVO_VIDSTD_2160P24},
    {0x1003, NURVO_VIDSTD_2160P25},
    {0x1004, NURVO_VIDSTD_2160P29_97},
    {0x1005, NURVO_VIDSTD_2160P30},
    {0x1006, NURVO_VIDSTD_2160P50},
    {0x1007, NURVO_VIDSTD_2160P59_94},
    {0x1008, NURVO_VIDSTD_2160P60},
};

} // namespace

// The record is filled step by step, so after an error it may hold only part of the configuration.
// The stream-id test comes last and compares as unsigned, which rejects negative ids as well: -1
// turns into a huge number above 255.
NURVO_RESULT DriverUtils::PrepIoConfigForDriver(const KyIoConfig& config, _KyIoctlIoConfig& record)
{
    std::memset(&record, 0, sizeof(record));  // own-port flag and padding 0
    record.m_PortIndex = AddWrapping(config.m_Port, -1);
    KyConfigDefs* defs = KyConfigDefs::Instance();
    // The lookups stop at the first result other than NURVO_OK, and that result is returned.
    NURVO_RESULT result = defs->GetName(config.m_Group, record.m_Group, NameFieldSize);
    if (result == NURVO_OK)
        result = defs->GetName(config.m_Value, record.m_Value, NameFieldSize);
    if (result == NURVO_OK)
        result = defs->GetName(config.m_SubValue, record.m_SubValue, NameFieldSize);
    if (result != NURVO_OK)
        return result;
    record.m_ParXtra[0] = config.m_ParXtra[0];
    record.m_ParXtra[1] = config.m_ParXtra[1];
    record.m_ParXtra[2] = -1;
    record.m_ParXtra[3] = -1;
    if (!ParXtra0IsPort(config.m_Group, config.m_Value, config.m_SubValue))
        return NURVO_OK;
    // Source port 3 of the library goes to the driver as 2.
    record.m_ParXtra[0] = AddWrapping<int64_t>(record.m_ParXtra[0], -1);
    // Loop to TS: the second parameter is a stream id of 8 bits.
    if (config.m_SubValue == SubLoopS2Ts && static_cast<uint64_t>(config.m_ParXtra[1]) > 255)
        return NURVO_E_INVALID_ISI;
    return NURVO_OK;
}

NURVO_RESULT DriverUtils::PrepIoConfigForNurvo(int driverPort, const char* group, const char* value,
                                               const char* subValue, const int64_t* extra,
                                               KyIoConfig& config)
{
    // The array must hold at least two values, as both are read below.
    if (extra == nullptr)
        return NURVO_E_INVALID_ARG;
    // The port is stored before the names are looked up, so an unknown name leaves the
    // configuration partly changed.
    config.m_Port = AddWrapping(driverPort, 1);
    KyConfigDefs* defs = KyConfigDefs::Instance();
    NURVO_RESULT result = defs->GetCode(group, config.m_Group);
    if (result == NURVO_OK)
        result = defs->GetCode(value, config.m_Value);
    if (result == NURVO_OK)
        result = defs->GetCode(subValue, config.m_SubValue);
    if (result != NURVO_OK)
        return result;
    config.m_ParXtra[0] = extra[0];
    config.m_ParXtra[1] = extra[1];
    // This test needs the codes just looked up, so it has to follow all three lookups. It is the
    // same test as in the other direction, which keeps the two shifts inverse: driver port 2 comes
    // back as 3.
    if (ParXtra0IsPort(config.m_Group, config.m_Value, config.m_SubValue))
        config.m_ParXtra[0] = AddWrapping<long long>(config.m_ParXtra[0], 1);
    return NURVO_OK;
}

int DriverUtils::KyVidStd2NurvoVidStd(int driverCode)
{
    for (const VidStdPair& pair : VidStdTable)
        if (pair.m_Driver == driverCode)
            return pair.m_Library;
    return -1;
}

int DriverUtils::NurvoVidStd2KyVidStd(int libraryCode)
{
    // A linear search in table order: should two rows share a library code, the upper one decides
    // the driver code.
    for (const VidStdPair& pair : VidStdTable)
        if (pair.m_Library == libraryCode)
            return pair.m_Driver;
    return 0;
}
