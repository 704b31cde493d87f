// Driver I/O-configuration replies: names and parameters as the driver sends
// them. Input: driver port (4 bytes), two extra parameters (8 bytes each),
// then group, value and sub-value names separated by newlines.
#include "Hal/DriverUtils.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t head = sizeof(int32_t) + 2 * sizeof(int64_t);
    if (size < head)
        return 0;
    int32_t port;
    int64_t extra[2];
    std::memcpy(&port, data, sizeof(port));
    std::memcpy(extra, data + sizeof(port), sizeof(extra));

    std::string names[3];
    int field = 0;
    for (size_t i = head; i < size && field < 3; i++)
    {
        if (data[i] == '\n')
            field++;
        else
            names[field] += static_cast<char>(data[i]);
    }

    KyIoConfig config;
    if (DriverUtils::PrepIoConfigForNurvo(port, names[0].c_str(), names[1].c_str(), names[2].c_str(), extra,
                                          config) != NURVO_OK)
        return 0;

    // Whatever the library accepted goes back to the driver unchanged.
    _KyIoctlIoConfig record;
    const NURVO_RESULT result = DriverUtils::PrepIoConfigForDriver(config, record);
    if (result != NURVO_OK && result != NURVO_E_INVALID_ISI)
        __builtin_trap();
    if (record.m_PortIndex != port || std::strcmp(names[0].c_str(), record.m_Group) != 0
        || std::strcmp(names[1].c_str(), record.m_Value) != 0 || std::strcmp(names[2].c_str(), record.m_SubValue) != 0
        || record.m_ParXtra[0] != extra[0] || record.m_ParXtra[1] != extra[1])
        __builtin_trap();
    return 0;
}
