// The AD9163 RF DAC of the block-based I/Q modulator: 6 GS/s, one JESD204B
// lane from the IQJESD block, a 48-bit NCO with an optional modulus for exact
// fractions, and a programmable full-scale current. Registers are reached
// through the SPI master of the "DAC_CTRL" function (write: address bits
// 14-8, bits 7-0, value; read: address bits 14-8 with bit 7 set, bits 7-0,
// then one byte), the reset and transmit-enable lines through the board I/O
// block. No lock: the I/Q modulator serialises calls.
#ifndef NURVO_MODULATION_AD9163CTRL_H
#define NURVO_MODULATION_AD9163CTRL_H

#include "Nurvo.h"

#include <cstdint>

class KyProxyIO_Kestrel;
class KyProxySPIM;

// JESD204B link parameters: L, F, M, S, HD, K, N, N', six bytes 0.
struct jesd_param_t
{
    uint8_t m_L, m_F, m_M, m_S, m_Hd, m_K, m_N, m_NP;
    uint8_t m_Reserved[6];
};

// The link status registers 0x470 to 0x473.
struct ad916x_jesd_link_stat_t
{
    uint8_t m_Status[4];
};

enum ad916x_jesd_sysref_mode_t : int
{
    SYSREF_MODE_1 = 1,
    SYSREF_MODE_2 = 2,
    SYSREF_MODE_3 = 3,
};

// Exact unsigned 128-bit arithmetic on (high, low) pairs.
void Mult128(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo);
// A divisor of 0 leaves the outputs untouched; rem may be null.
void Div128(uint64_t aHi, uint64_t aLo, uint64_t bHi, uint64_t bLo, uint64_t* qHi, uint64_t* qLo, uint64_t* rem);
void Rshift128(uint64_t& hi, uint64_t& lo);
// hz = floor(ftw x 6 GHz / 2^48).
NURVO_RESULT NcoCalcFreqIntMain(uint64_t ftw, uint64_t& hz);

class Ad9163Ctrl
{
public:
    static constexpr uint64_t DacClockHz = 6000000000ull;
    static constexpr uint16_t ProductId = 0x9163;

    Ad9163Ctrl() = default;
    virtual ~Ad9163Ctrl() {}

    // Resets and starts the chip: boot and init tables, product id, DLL,
    // JESD link, SERDES PLL, SYSREF, filters, NCO at 474 MHz, 40 mA, transmit.
    NURVO_RESULT Init(KyProxyIO_Kestrel* io, KyProxySPIM* spi, unsigned char linkDelay0, unsigned char linkDelay1);

    NURVO_RESULT SpiRegWrite(unsigned short address, unsigned char value);
    NURVO_RESULT SpiRegRead(unsigned short address, unsigned char& value);

    NURVO_RESULT InitSequence();
    bool WaitDacDllLocked();

    NURVO_RESULT JesdConfigDataPath(const jesd_param_t& parameters);
    NURVO_RESULT JesdEnableDataBlock();
    NURVO_RESULT JesdEnableSoftResetMode(bool on);
    NURVO_RESULT JesdSetSubClass1();
    NURVO_RESULT JesdSetVersionB();
    NURVO_RESULT JesdEnableScrambler(bool on);
    NURVO_RESULT JesdEnableLink(bool on);
    NURVO_RESULT JesdGetLinkStatus(ad916x_jesd_link_stat_t& status);
    NURVO_RESULT PowerDownUnusedLanes(unsigned char mask);
    NURVO_RESULT CalibSerdesPhyTermination();
    NURVO_RESULT OverrideSerdesPLLDefaults();
    NURVO_RESULT ResetCDR();
    NURVO_RESULT SetSyncDuration(unsigned char a, unsigned char b);
    NURVO_RESULT SetLinkDelay(unsigned char delay0, unsigned char delay1);
    NURVO_RESULT SetLmfcDelay(unsigned char delay0, unsigned char delay1);
    NURVO_RESULT EnableSerdesPll();
    NURVO_RESULT GetPllLock(bool& locked);
    NURVO_RESULT WaitPllLock();

    NURVO_RESULT SetSysRefMode(ad916x_jesd_sysref_mode_t mode, unsigned char count);
    NURVO_RESULT JesdGetSysRefStatus(unsigned char& count, unsigned short& phaseA, unsigned short& phaseB);
    // One DAC clock period per set bit of phase A, in picoseconds.
    NURVO_RESULT GetSysrefPhaseDelay(int& ps);

    NURVO_RESULT SetTransmitPinMode();
    NURVO_RESULT EnableTransmit(bool on);
    NURVO_RESULT EnableBw90Filter(bool on);
    NURVO_RESULT EnableFir85(bool on);
    NURVO_RESULT EnableInverseSync(bool on);
    NURVO_RESULT ClkAdjustPhase(bool on, unsigned char phase);
    // 8 to 40 mA.
    NURVO_RESULT SetFullScaleCurrent(unsigned char milliamperes);

    NURVO_RESULT SetNco(long long hz);
    NURVO_RESULT GetNco(long long& hz);
    NURVO_RESULT SetNcoFtw(unsigned long long ftw, unsigned long long delta, unsigned long long modulus);
    NURVO_RESULT GetNcoFtw(unsigned long long* ftw, unsigned long long* delta, unsigned long long* modulus);

private:
    NURVO_RESULT SetBit(unsigned short address, int bit, bool on);
    // register <- (register & keep) | bits.
    NURVO_RESULT Update(unsigned short address, unsigned char keep, unsigned char bits);
    NURVO_RESULT WriteTable(const unsigned short (*table)[2], size_t count);
    NURVO_RESULT WriteBytes(unsigned short first, unsigned long long value, int count);
    NURVO_RESULT ReadBytes(unsigned short first, unsigned long long& value, int count);

    KyProxyIO_Kestrel* m_pIo = nullptr;
    KyProxySPIM* m_pSpi = nullptr;
};

#endif // NURVO_MODULATION_AD9163CTRL_H
