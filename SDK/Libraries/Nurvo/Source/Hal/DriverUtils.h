// Conversions between the library's and the classic drivers' forms of I/O
// configurations and video standards.
#ifndef NURVO_HAL_DRIVERUTILS_H
#define NURVO_HAL_DRIVERUTILS_H

#include "Nurvo.h"

#include <cstddef>
#include <cstdint>

// The drivers' I/O-configuration record (200 bytes, little-endian).
struct _KyIoctlIoConfig
{
    int32_t m_PortIndex;         // zero-based port
    char m_Group[50];            // names, NUL-terminated
    char m_Value[50];
    char m_SubValue[50];         // empty when there is no sub-value
    uint8_t m_Reserved1[6];
    int64_t m_ParXtra[4];        // the two extra parameters, then -1, -1
    uint8_t m_OwnPort;           // set by the family when it sends the record
    uint8_t m_Reserved2[7];
};
static_assert(offsetof(_KyIoctlIoConfig, m_Group) == 4, "driver record layout");
static_assert(offsetof(_KyIoctlIoConfig, m_Value) == 54, "driver record layout");
static_assert(offsetof(_KyIoctlIoConfig, m_SubValue) == 104, "driver record layout");
static_assert(offsetof(_KyIoctlIoConfig, m_ParXtra) == 160, "driver record layout");
static_assert(offsetof(_KyIoctlIoConfig, m_OwnPort) == 192, "driver record layout");
static_assert(sizeof(_KyIoctlIoConfig) == 200, "driver record layout");

class DriverUtils
{
public:
    // Library configuration to driver record: zero-based port, code names,
    // source-port parameters counted from 0.
    static NURVO_RESULT PrepIoConfigForDriver(const KyIoConfig& config, _KyIoctlIoConfig& record);
    // Driver port, names and two extra parameters to a library configuration.
    static NURVO_RESULT PrepIoConfigForNurvo(int driverPort, const char* group, const char* value,
                                             const char* subValue, const int64_t* extra,
                                             KyIoConfig& config);
    // Driver video-standard code to the library's; -1 when unknown.
    static int KyVidStd2NurvoVidStd(int driverCode);
    // Library video-standard code to the driver's; 0 when unknown.
    static int NurvoVidStd2KyVidStd(int libraryCode);
};

#endif // NURVO_HAL_DRIVERUTILS_H
