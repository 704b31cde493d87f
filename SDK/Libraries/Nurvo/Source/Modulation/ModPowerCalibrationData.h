// Measured attenuations (or losses) of a modulator's output path over a grid
// of frequencies (whole MHz) and attenuator settings (hundredths of a dB),
// kept in the device's VPD as one keyword item "<name>_P<port>", and
// interpolated for any frequency.
//
// VPD record (16-bit fields big-endian): version (1), averaged measurement
// byte (1), maximum attenuation, IQ prescale, frequency start, stop,
// sequence start, step, attenuation start, stop, step (2 each), then per
// attenuation in increasing order its values in frequency-index order:
// 20 + 2 NF NA bytes.
//
// Value markers: NotMeasured after SetCalibrationConfig, NoValue skipped by
// interpolation. Plain data: the owner serialises access.
#ifndef NURVO_MODULATION_MODPOWERCALIBRATIONDATA_H
#define NURVO_MODULATION_MODPOWERCALIBRATIONDATA_H

#include "Nurvo.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class IDevice;
class KyDeviceInt;

class ModPowerCalibrationData
{
public:
    static constexpr short NotMeasured = 32766;
    static constexpr short NoValue = 32767;
    static constexpr int HeaderSize = 20;

    // The frequency grid: start, the sequence from the sequence start in
    // steps up to the stop, and the stop.
    struct FrequencyParams
    {
        short m_Start = 0;
        short m_Stop = 0;
        short m_SeqStart = 0;
        short m_Step = 0;

        int NumSequenceItems() const;
        int NumFrequencies() const;
        int IndexToFreq(int index) const;
        // -1 off the grid.
        int FreqToIndex(int frequency) const;
        void GetFrequencies(std::vector<short>& frequencies) const;
    };

    // The attenuation grid: start, start + step, ... and the stop.
    struct AttenuationParams
    {
        short m_Start = 0;
        short m_Stop = 0;
        short m_Step = 0;

        int NumAttn() const;
        int IndexToAttn(int index) const;
        int AttnToIndex(int attenuation) const;
        void GetAttenuations(std::vector<short>& attenuations) const;
        // A grid the counting rules can serve: start at most stop, and a
        // step unless start and stop are equal.
        bool Valid() const;
    };

    struct Coordinate
    {
        double x;
        double y;
    };

    ModPowerCalibrationData() = default;

    // Empties the values and zeroes the grids and the mean; version, maximum
    // attenuation and IQ prescale stay.
    void Clear();
    NURVO_RESULT SetCalibrationConfig(const FrequencyParams& frequencies, const AttenuationParams& attenuations,
                                      short maxAttn, signed char version);
    NURVO_RESULT AddMeasuredAttn(short frequency, short attenuation, short value, signed char measurementByte);
    NURVO_RESULT GetMeasuredAttn(short frequency, short attenuation, short& value) const;
    NURVO_RESULT GetInterpolAttn(short frequency, short attenuation, short& value) const;
    // The attenuation whose interpolated value lies closest to the target
    // from below, among the settings up to the first one at or above limit.
    NURVO_RESULT FindAttnIdLessOrEqual(short frequency, short target, short limit, short& attenuation) const;
    static double LagrangeIntPol(std::vector<Coordinate>& points, double x);

    NURVO_RESULT Serialize(std::vector<unsigned char>& record) const;
    NURVO_RESULT DeSerialize(const std::vector<unsigned char>& record);
    NURVO_RESULT WriteToVpd(KyDeviceInt& device, int port, std::string name) const;
    NURVO_RESULT ReadFromVpd(IDevice& device, int port, std::string name);
    void DbgAttnValues(int port, std::string name) const;

    signed char GetVersion() const { return static_cast<signed char>(m_Version); }
    short GetMaxAttn() const { return m_MaxAttn; }
    short GetIqPrescale() const { return m_IqPrescale; }
    FrequencyParams GetFrequencyParams() const { return m_FreqParams; }
    AttenuationParams GetAttenuationParams() const { return m_AttnParams; }

private:
    static std::string Keyword(int port, const std::string& name);

    uint8_t m_Version = 0;
    int8_t m_MeasurementByte = 0;
    short m_MaxAttn = 0;
    short m_IqPrescale = 0;
    FrequencyParams m_FreqParams;
    AttenuationParams m_AttnParams;
    std::map<short, std::vector<short>> m_Values;
    int m_MeasuredCount = 0;
    int m_MeanCount = 0;
    double m_Mean = 0;
};

#endif // NURVO_MODULATION_MODPOWERCALIBRATIONDATA_H
