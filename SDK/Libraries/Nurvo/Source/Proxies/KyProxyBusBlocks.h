// Proxies of the serial-bus and satellite front-end blocks: the SPI master in
// front of a serial flash (the firmware flash among them), the SPI master of a
// serial PROM, a general SPI master, a general I2C master, a DiSEqC controller
// and the interface block of an Si2166 demodulator.
//
// Byte transfers use one heap buffer of exactly the needed size; replies
// start with a 32-bit byte count, and a count larger than what the caller
// asked for gives 4155 with nothing copied.
#ifndef NURVO_PROXIES_KYPROXYBUSBLOCKS_H
#define NURVO_PROXIES_KYPROXYBUSBLOCKS_H

#include "Proxies/KyProxy.h"

constexpr unsigned KY_IOCTL_SPIMF = KyBlockIoctl(24, 0x78);         // 0xC018CD78
constexpr unsigned KY_IOCTL_SPIPROM = KyBlockIoctl(24, 0x79);       // 0xC018CD79
constexpr unsigned KY_IOCTL_SPIM = KyBlockIoctl(24, 0x77);          // 0xC018CD77
constexpr unsigned KY_IOCTL_I2CM = KyBlockIoctl(28, 0x6A);          // 0xC01CCD6A
constexpr unsigned KY_IOCTL_DISEQC = KyBlockIoctl(24, 0x9F);        // 0xC018CD9F
constexpr unsigned KY_IOCTL_SI2166ITF = KyBlockIoctl(24, 0x95);     // 0xC018CD95

// The SPI master in front of a serial flash. Callers read the properties,
// take exclusive access, unlock, erase and write or read whole sectors, lock
// again and give the access back; the block itself checks addresses, lengths
// and the lock state.
class KyProxySPIMF : public KyProxyBase<KY_PROXY_SPIMF>
{
public:
    struct FlashProperties
    {
        int m_MemorySize = 0;           // bytes
        int m_SectorSize = 0;
        int m_PageSize = 0;
    };

    using KyProxyBase::KyProxyBase;
    // true write-protects the flash, false allows erase and write.
    NURVO_RESULT DeviceLock(bool lock);
    NURVO_RESULT GetProperties(FlashProperties& properties);
    NURVO_RESULT Erase(int start, int length);
    NURVO_RESULT Read(unsigned char* buffer, int start, int length, int& read);
    NURVO_RESULT Write(const unsigned char* data, int start, int length);
};

class KyProxySPIPROM : public KyProxyBase<KY_PROXY_SPIPROM>
{
public:
    struct SpiPromProperties
    {
        int m_Value1 = 0;
        int m_Value2 = 0;
    };

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT DeviceLock(bool lock);
    NURVO_RESULT GetProperties(SpiPromProperties& properties);
    NURVO_RESULT Read(unsigned char* buffer, int start, int length, int& read);
    NURVO_RESULT Write(const unsigned char* data, int start, int length);
};

class KyProxySPIM : public KyProxyBase<KY_PROXY_SPIM>
{
public:
    struct SpiProperties
    {
        int m_DeviceKind = 0;           // 0 to 11
        int m_Value1 = 0;
        int m_Value2 = 0;
        int m_ModeFlag = 0;             // 0 or 1
        int m_Value3 = 0;
    };

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetProperties(SpiProperties& properties);
    NURVO_RESULT Read(int length, unsigned char* buffer, int& read);
    NURVO_RESULT Write(int length, const unsigned char* data);
    NURVO_RESULT WriteRead(int writeLength, const unsigned char* writeData, int readLength,
                           unsigned char* readBuffer, int& read);
};

// The bus address passes unchanged (the I2C controller hands the 7-bit
// address).
class KyProxyI2CM : public KyProxyBase<KY_PROXY_I2CM>
{
public:
    using KyProxyBase::KyProxyBase;
    NURVO_RESULT Read(int address, int length, unsigned char* buffer, int& read);
    NURVO_RESULT Write(int address, int length, const unsigned char* data);
    NURVO_RESULT WriteRead(int address, int writeLength, const unsigned char* writeData, int readLength,
                           unsigned char* readBuffer, int& read);
};

// The requests of a DiSEqC controller, shared by the blocks that carry one.
template <KyProxyType T, unsigned CODE>
class KyProxyDiseqcBase : public KyProxyBase<T>
{
public:
    using KyProxyBase<T>::KyProxyBase;
    // Tone burst 0 or 1.
    NURVO_RESULT SendBurst(int burst)
    {
        if (burst != 0 && burst != 1)
            return NURVO_E_INVALID_ARG;
        return this->SetWord(CODE, 0, burst);
    }
    NURVO_RESULT SendDiseqcMessage(const unsigned char* message, int length)
    {
        if (message == nullptr)
            return NURVO_E_INVALID_BUF;
        if (length <= 0)
            return NURVO_E_INVALID_ARG;
        const int32_t words[1] = {length};
        return this->Transfer(CODE, 1, words, 1, message, length, -1, nullptr, nullptr);
    }
    // replyLength in: the reply buffer's room; out: the reply's length.
    NURVO_RESULT SendDiseqcMessage(const unsigned char* message, int length, unsigned char* reply,
                                   int& replyLength)
    {
        if (message == nullptr || reply == nullptr)
            return NURVO_E_INVALID_BUF;
        if (length <= 0 || replyLength <= 0)
            return NURVO_E_INVALID_ARG;
        const int32_t words[2] = {length, replyLength};
        return this->Transfer(CODE, 2, words, 2, message, length, replyLength, reply, &replyLength);
    }
    NURVO_RESULT EnableTone(bool on) { return this->SetWord(CODE, 3, on ? 1 : 0); }
};

class KyProxyDISEQC : public KyProxyDiseqcBase<KY_PROXY_DISEQC, KY_IOCTL_DISEQC>
{
public:
    using KyProxyDiseqcBase::KyProxyDiseqcBase;
};

class KyProxySI2166ITF : public KyProxyBase<KY_PROXY_SI2166ITF>
{
public:
    struct Configuration
    {
        int m_Selector = 0;             // 0 or 1
        int m_Value = 0;
    };

    using KyProxyBase::KyProxyBase;
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    // Only idle and run.
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT GetConfiguration(Configuration& configuration);
    NURVO_RESULT SetConfiguration(const Configuration& configuration);
};

#endif // NURVO_PROXIES_KYPROXYBUSBLOCKS_H
