// Writing power calibration data into a device's VPD goes through the
// internal device API, which writes the read-only section.
#include "Modulation/ModPowerCalibrationData.h"

#include "Programming/KyDeviceInt.h"

NURVO_RESULT ModPowerCalibrationData::WriteToVpd(KyDeviceInt& device, int port, std::string name) const
{
    if (m_Values.empty() ||
        static_cast<int64_t>(m_MeasuredCount) !=
            static_cast<int64_t>(m_FreqParams.NumFrequencies()) * static_cast<int64_t>(m_Values.size()))
        return NURVO_E_INIT_ERROR;
    std::vector<unsigned char> record;
    Serialize(record);
    return device.VpdWriteInRoSection(Keyword(port, name).c_str(), reinterpret_cast<const char*>(record.data()),
                                      static_cast<unsigned>(record.size()), true, -1);
}
