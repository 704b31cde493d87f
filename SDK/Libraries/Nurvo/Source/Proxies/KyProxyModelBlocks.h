// Proxies of blocks that exist on one device model only (the model's name
// ends the class name): the board I/O and step attenuators of an RF
// modulator model (_Kestrel), and the DVB-S2 receive blocks of a satellite
// receiver model (_Osprey). Their block codes are model-specific rows of the
// factory's tables (KyModelCode).
//
// Blocks with an operational mode here know only idle and run: standby is
// refused on a set (NURVO_E_INVALID_ARG) and fails a get (NURVO_E_DEV_DRIVER).
#ifndef NURVO_PROXIES_KYPROXYMODELBLOCKS_H
#define NURVO_PROXIES_KYPROXYMODELBLOCKS_H

#include "Proxies/KyProxyBusBlocks.h"
#include "Proxies/KyProxyIqBlocks.h"

#include <vector>

constexpr unsigned KY_IOCTL_IO_KESTREL = KyBlockIoctl(24, 0xAA);            // 0xC018CDAA
constexpr unsigned KY_IOCTL_ATTNCTRL_KESTREL = KyBlockIoctl(20, 0xA9);      // 0xC014CDA9
constexpr unsigned KY_IOCTL_AD5320_OSPREY = KyBlockIoctl(36, 0x7F);         // 0xC024CD7F
constexpr unsigned KY_IOCTL_ADS4246_OSPREY = KyBlockIoctl(20, 0x7E);        // 0xC014CD7E
constexpr unsigned KY_IOCTL_DATASTMUX_OSPREY = KyBlockIoctl(20, 0x86);      // 0xC014CD86
constexpr unsigned KY_IOCTL_IQFIR_OSPREY = KyBlockIoctl(20, 0x83);          // 0xC014CD83
constexpr unsigned KY_IOCTL_IQCGRAB_OSPREY = KyBlockIoctl(24, 0x82);        // 0xC018CD82
constexpr unsigned KY_IOCTL_IQPWR_OSPREY = KyBlockIoctl(20, 0x84);          // 0xC014CD84
constexpr unsigned KY_IOCTL_IQSRCOSPREY_OSPREY = KyBlockIoctl(24, 0x85);    // 0xC018CD85
constexpr unsigned KY_IOCTL_LNBH25_OSPREY = KyBlockIoctl(24, 0x87);         // 0xC018CD87
constexpr unsigned KY_IOCTL_S2STATS_OSPREY = KyBlockIoctl(20, 0x80);        // 0xC014CD80
constexpr unsigned KY_IOCTL_S2CRDEMOD_OSPREY = KyBlockIoctl(28, 0x81);      // 0xC01CCD81

//-----------------------------------------------------------------------------
// RF modulator model

class KyProxyIO_Kestrel : public KyProxyIqBase<KY_PROXY_IO_KESTREL>
{
public:
    // The two sources of the 10 MHz reference.
    enum ClockSelect10Mhz : int
    {
        CLOCK_SELECT_10MHZ_0 = 0,
        CLOCK_SELECT_10MHZ_1 = 1,
    };

    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT DacReset();
    NURVO_RESULT Get10MhzClockSelect(ClockSelect10Mhz& select);
    NURVO_RESULT GetCalibrationSwitch(bool& calibrationPath, bool& outputPath);
    NURVO_RESULT GetClockGenStatus(bool& locked);
    NURVO_RESULT GetDacTxEnable(bool& enabled);
    NURVO_RESULT GetOnePpsTermination(bool& terminated);
    NURVO_RESULT Set10MhzClockSelect(ClockSelect10Mhz select);
    NURVO_RESULT SetCalibrationSwitch(bool calibrationPath, bool outputPath);
    NURVO_RESULT SetDacTxEnable(bool enable);
    NURVO_RESULT SetOnePpsTermination(bool terminate);
    NURVO_RESULT InitClockGen();
};

// Three step attenuators in the RF output, 0-63 steps each.
class KyProxyATTNCTRL_Kestrel : public KyProxyIqBase<KY_PROXY_ATTNCTRL_KESTREL>
{
public:
    static constexpr unsigned char MAX_STEPS = 63;

    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT GetAttenuators(unsigned char& first, unsigned char& second, unsigned char& third);
    NURVO_RESULT SetAttenuators(unsigned char first, unsigned char second, unsigned char third);
};

//-----------------------------------------------------------------------------
// Satellite receiver model

class KyProxyAD5320_Osprey : public KyProxyIqBase<KY_PROXY_AD5320_OSPREY>
{
public:
    enum DacGainMode : int
    {
        DAC_GAIN_MODE_0 = 0,
        DAC_GAIN_MODE_1 = 1,
    };
    enum DacGainStatus : int
    {
        DAC_GAIN_STATUS_0 = 0,
        DAC_GAIN_STATUS_1 = 1,
    };

    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT GetGainControl(DacGainMode& mode, int& value);
    NURVO_RESULT GetGainCtrlPars(int& par1, int& par2, int& par3, int& par4, unsigned& par5);
    NURVO_RESULT GetGainStatus(DacGainStatus& status, int& value);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetGainControl(DacGainMode mode, int value);
    NURVO_RESULT SetGainCtrlPars(int par1, int par2, int par3, int par4, unsigned par5);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
};

class KyProxyADS4246_Osprey : public KyProxyIqBase<KY_PROXY_ADS4246_OSPREY>
{
public:
    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
};

class KyProxyDATASTMUX_Osprey : public KyProxyIqBase<KY_PROXY_DATASTMUX_OSPREY>
{
public:
    // The two selectable streams.
    enum StMuxSelect : int
    {
        ST_MUX_SELECT_0 = 0,
        ST_MUX_SELECT_1 = 1,
    };

    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT GetSelection(StMuxSelect& select);
    NURVO_RESULT SetSelection(StMuxSelect select);
};

// The filter of KyProxyIQFIR without operational mode and prescale.
class KyProxyIQFIR_Osprey : public KyProxyIqBase<KY_PROXY_IQFIR_OSPREY>
{
public:
    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT GetConfig(int& first, int& second);
    NURVO_RESULT GetCoefficients(int count, std::vector<int>& coefficients);
    NURVO_RESULT SetCoefficients(const std::vector<int>& coefficients);
};

class KyProxyIQCGRAB_Osprey : public KyProxyIqBase<KY_PROXY_IQCGRAB_OSPREY>
{
public:
    using KyProxyIqBase::KyProxyIqBase;
    // count points; the selector passes through. A failure leaves the vector
    // empty.
    NURVO_RESULT GetIqConstPoints(int selector, int count, std::vector<KyConstelPoint>& points);
};

class KyProxyIQPWR_Osprey : public KyProxyIqBase<KY_PROXY_IQPWR_OSPREY>
{
public:
    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT GetEstPower(unsigned& power);
    NURVO_RESULT GetEstWindow(int& window);
    NURVO_RESULT SetEstWindow(int window);
};

// Division factor of the I/Q sample rate: 1, 2, 4, 8, 16 or 32.
class KyProxyIQSRCOsprey_Osprey : public KyProxyIqBase<KY_PROXY_IQSRCOSPREY_OSPREY>
{
public:
    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT GetDivisionFactor(int& factor);
    NURVO_RESULT SetDivisionFactor(int factor);
};

// The LNB supply and DiSEqC controller: the requests of KyProxyDISEQC.
class KyProxyLNBH25_Osprey : public KyProxyDiseqcBase<KY_PROXY_LNBH25_OSPREY, KY_IOCTL_LNBH25_OSPREY>
{
public:
    using KyProxyDiseqcBase::KyProxyDiseqcBase;
};

class KyProxyS2STATS_Osprey : public KyProxyIqBase<KY_PROXY_S2STATS_OSPREY>
{
public:
    // One received frame.
    struct S2FrameStatus
    {
        int m_Value1 = 0;
        int m_Value2 = 0;
        bool m_Flag3 = false;
        bool m_Flag4 = false;
        int m_Value5 = 0;               // 0 or 1
        int m_Value6 = 0;
    };

    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT ClearStatistics();
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT GetStatisticsStatus(int& count1, int& count2, bool& flag);
    // count records in reply order; a failure leaves the vector empty.
    NURVO_RESULT ReadStatistics(std::vector<S2FrameStatus>& frames, int count);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
};

// The DVB-S2 demodulator core. Sample and symbol rates are in Hz.
class KyProxyS2CRDEMOD_Osprey : public KyProxyIqBase<KY_PROXY_S2CRDEMOD_OSPREY>
{
public:
    enum CrS2PlMode : int
    {
        CR_S2_PL_MODE_0 = 0,
        CR_S2_PL_MODE_1 = 1,
        CR_S2_PL_MODE_2 = 2,
    };
    // Sent and received with 1 and 2 exchanged.
    enum CrS2SpecInv : int
    {
        CR_S2_SPEC_INV_0 = 0,
        CR_S2_SPEC_INV_1 = 1,
        CR_S2_SPEC_INV_2 = 2,
    };
    struct CrS2Status
    {
        bool m_Flag1 = false;
        int m_Value2 = 0;               // 0 or 1
        bool m_Flag3 = false;
        int m_Value4 = 0;
    };

    // Symbol rates the core can be set to, and the sample rates it runs at.
    static constexpr int MIN_SYMBOL_RATE = 80001;
    static constexpr int MAX_SYMBOL_RATE = 72000000;
    static constexpr int MAX_SAMPLE_RATE = 160000000;

    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    // The roll-off code of the modulation parameters (0x300-0x800, 0xFF00).
    NURVO_RESULT GetRollOff(int& rollOff);
    // In dB.
    NURVO_RESULT GetSnr(double& snr);
    NURVO_RESULT GetSpectrumInversion(CrS2SpecInv& inversion);
    NURVO_RESULT GetStatus(CrS2Status& status);
    NURVO_RESULT GetSymbolRate(int sampleRate, int& symbolRate);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetSpectrumInversion(CrS2SpecInv inversion);
    // NURVO_E_INVALID_SYMRATE for rates the core cannot be set to.
    NURVO_RESULT SetSymbolRate(int sampleRate, int symbolRate);
    NURVO_RESULT SoftReset();
    NURVO_RESULT GetCounters(unsigned& counter1, unsigned& counter2, unsigned& counter3, unsigned& counter4,
                             unsigned& counter5);
    NURVO_RESULT GetFreqOffset(int sampleRate, int& offset);
    NURVO_RESULT DemodReset();
    NURVO_RESULT GetPlInformation(CrS2PlMode& mode, unsigned& value);
    NURVO_RESULT SetPlInformation(CrS2PlMode mode, unsigned value);

    // The words SetSymbolRate sends: decimation, rate ratio, inverse ratio.
    static NURVO_RESULT SymbolRateWords(int sampleRate, int symbolRate, int32_t words[3]);
};

#endif // NURVO_PROXIES_KYPROXYMODELBLOCKS_H
