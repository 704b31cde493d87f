// The modulator control of the USB modulator built from firmware blocks.
//
// It drives the modulator's blocks (RF synthesiser, RF DAC, attenuator,
// board control, channel filter, I/Q scaler, I/Q unpacker, memoryless FIFO,
// noise generator, test pattern, sample-rate converter, USB 3 controller)
// through the port's USB hardware layer, and streams the samples through a
// ring buffer in host memory that the driver empties (YulTxRing).
//
// The output channel makes it, runs Init with the port's power mode and
// PrepareFirmware before a modulation starts. The caller serialises Write,
// SetTxControl and TxReset on one object.
#ifndef NURVO_HAL_YULHERONMODCONTROL_H
#define NURVO_HAL_YULHERONMODCONTROL_H

#include "Hal/IKyHal.h"
#include "Hal/IModControl.h"

#include <cstdint>
#include <memory>

class IAttenuator;
class IGenBoardControl;
class IChannelFilter;
class IIqPostProcessor;
class IIqUnpacker;
class IMemLessFifo;
class INoiseGenerator;
class IRfDacClock;
class Max5868Control;
class ITestPatternControl;
class ISampleRateControl;
class Yul3xxFx3;

// The ring buffer the host shares with the driver: a header of 32-bit words
// (+0 read offset, advanced by the device; +4 write offset, advanced by the
// host; +8 data offset = 24; +12 ring size = FIFO size + 4; +16 transfer
// parameter; +20 exit load), then the ring's bytes. Read offset = write
// offset is an empty ring; the host always leaves 4 bytes free, so a full
// ring never looks empty.
class YulTxRing
{
public:
    static constexpr uint32_t HeaderSize = 24;
    static constexpr uint32_t Gap = 4;

    // The buffer (FIFO size + 28 bytes) stays the caller's.
    YulTxRing(uint8_t* buffer, uint32_t fifoSize) : m_pBuffer(buffer), m_FifoSize(fifoSize) {}

    // Writes a new header: both offsets 0.
    void Reset(uint32_t transfer, uint32_t exitLoad);
    uint32_t RingSize() const { return m_FifoSize + Gap; }
    uint32_t ExitLoad() const;
    // Bytes waiting for the device, and room for the host.
    uint32_t Load() const;
    uint32_t FreeSpace() const;
    // Appends the data; false (nothing written) when it does not fit.
    bool Put(const char* data, uint32_t length);

private:
    uint32_t Word(uint32_t offset) const;
    void SetWord(uint32_t offset, uint32_t value);

    uint8_t* m_pBuffer;
    uint32_t m_FifoSize;
};

class YulHeronModControl : public IModControl
{
public:
    // Power modes (the values of the PWRMODE I/O-configuration group).
    static constexpr int PowerModeHq = 94;
    static constexpr int PowerModeLow = 95;
    // Transmit-control states.
    static constexpr int TxIdle = 1;
    static constexpr int TxHold = 2;
    static constexpr int TxSend = 3;
    static constexpr int FifoSizeMax = 0x1000000;
    static constexpr int FifoSizeMin = 0x200000;

    // Makes the block drivers over the port's hardware layer (not owned).
    explicit YulHeronModControl(IKyHal* hal);
    ~YulHeronModControl() override;
    YulHeronModControl(const YulHeronModControl&) = delete;
    YulHeronModControl& operator=(const YulHeronModControl&) = delete;

    // Checks the temperature error (one clear, 100 ms, check again: 4096 when
    // it stays), records the power mode, switches the power on.
    using IModControl::Init;
    NURVO_RESULT Init(int powerMode);
    // Back to idle, power off.
    NURVO_RESULT Uninit();
    // Brings the RF chain up: DAC reset, synthesiser at 4.2 GHz (LOWPWR) or
    // 4.6 GHz, lock wait, DAC start, firmware reset, output gain and offset.
    NURVO_RESULT InitChannel(int powerMode);
    // Chooses the firmware variant for the modulation and sample rate, and
    // loads it (with InitChannel) unless it runs already.
    NURVO_RESULT PrepareFirmware(bool ofdm, KyFraction sampleRate);
    NURVO_RESULT GetFwVariant(int& variant);
    NURVO_RESULT SetFwVariant(int variant);
    NURVO_RESULT SetTestPattern(int mode);
    int GetPropSuppIqPacking();
    bool GetPropHasProgRollOff();
    bool GetPropHasProgLpFilter();
    bool GetPropWillHaveProgRollOff(bool ofdm);

    // IModControl
    NURVO_RESULT ClearTxFlags(int flags) override;
    NURVO_RESULT GetExitLoad(int& load) override;
    NURVO_RESULT GetFilterCoeffs(FiltCoeff* coeffs, int count) override;
    NURVO_RESULT GetHwModType(int& type) override;
    NURVO_RESULT GetIqMap(KyIqData* map, int count) override;
    NURVO_RESULT GetMute(bool& muteI, bool& muteQ) override;
    NURVO_RESULT GetRfFrequency(double& hz) override;
    NURVO_RESULT GetSampleRate(KyFraction& rate) override;
    NURVO_RESULT GetSnr(int& mode, double& snr) override;
    NURVO_RESULT GetSpectrumInv(bool& inverted) override;
    NURVO_RESULT GetTable(int port, int fwVariant, const char* name, _KyTableEntry*& entries, int& capacity,
                          int& count) override;
    NURVO_RESULT GetTxControl(int& state) override;
    NURVO_RESULT GetTxFifoLoad(int& bytes) override;
    NURVO_RESULT GetTxFifoSize(int& bytes) override;
    NURVO_RESULT GetTxFifoSizeMax(int& bytes) override;
    NURVO_RESULT GetTxFlags(int& flags, int& latched) override;
    NURVO_RESULT SetFilterCoeffs(FiltCoeff* coeffs, int count) override;
    NURVO_RESULT SetHwModType(int type) override;
    NURVO_RESULT SetIqMap(KyIqData* map, int count) override;
    NURVO_RESULT SetMute(bool muteI, bool muteQ) override;
    NURVO_RESULT SetOutputLevel(double maxLevel, double level, double rfFreqMhz) override;
    // The RF DAC's NCO over the synthesiser's frequency. The synthesiser
    // runs only after the first arm (SetModControl, then SetTxControl(2))
    // prepared the firmware: NURVO_E_IDLE before that.
    NURVO_RESULT SetRfFrequency(double hz) override;
    NURVO_RESULT SetRfMode(int selector, int mode) override;
    NURVO_RESULT SetSampleRate(KyFraction rate) override;
    NURVO_RESULT SetSnr(int mode, double snr, double reference) override;
    NURVO_RESULT SetSpectrumInv(bool inverted) override;
    NURVO_RESULT SetTxControl(int state, int rate) override;
    NURVO_RESULT SetTxFifoSize(int bytes) override;
    NURVO_RESULT TxLedControl(int led) override;
    NURVO_RESULT TxReset(int mode) override;
    NURVO_RESULT Write(char* data, int length, int* written) override;
    uint64_t OverriddenOps() const override;

private:
    // The variant a sample rate needs in the recorded power mode (-1 for a
    // power mode that has none).
    int WantedVariant(bool ofdm, const KyFraction& rate) const;
    int RateDivider() const { return m_FwVariant == 3 ? 2 : 4; }
    void FreeTables();
    void FreeRing();

    IAttenuator* m_pAttenuator;
    IGenBoardControl* m_pBoardControl;
    IChannelFilter* m_pChannelFilter;
    IIqPostProcessor* m_pIqScaler;
    IIqUnpacker* m_pIqUnpacker;
    IMemLessFifo* m_pFifo;
    INoiseGenerator* m_pNoise;
    IRfDacClock* m_pSynthesiser;
    Max5868Control* m_pDac;
    ITestPatternControl* m_pTestPattern;
    ISampleRateControl* m_pConverter;
    Yul3xxFx3* m_pController;
    IKyHal* m_pHal;
    FiltCoeff* m_pFilterCopy;
    int m_FilterCount;
    KyIqData* m_pIqMapCopy;
    int m_IqMapCount;
    int m_FwVariant;
    int m_PowerMode;
    int m_TxState;
    int m_FifoSize;
    int m_LatchedFlags;
    uint8_t* m_pRingBuffer;
    std::unique_ptr<YulTxRing> m_pRing;
};

#endif // NURVO_HAL_YULHERONMODCONTROL_H
