// Writing an RF calibration record into a device's VPD goes through the
// internal device API, which writes the read-only section.
#include "Modulation/KyRfCalV1.h"

#include "Programming/KyDeviceInt.h"

NURVO_RESULT KyRfCalV1::RfCalWriteVpd(KyDeviceInt* device, unsigned port) const
{
    const std::vector<uint8_t> record = Serialize();
    return WithKeyword(device, port, [&record](KyDeviceInt& target, const char* keyword) {
        return target.VpdWriteInRoSection(keyword, reinterpret_cast<const char*>(record.data()),
                                          static_cast<unsigned>(record.size()), true, -1);
    });
}
