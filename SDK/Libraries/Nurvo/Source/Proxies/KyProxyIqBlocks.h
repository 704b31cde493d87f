// Proxies of the I/Q modulation-chain blocks of block-based I/Q modulators:
// unpacker, FIR filter, up-sampler with its NCO, output misc, noise
// generator, JESD204 link and SFN synchronisation. The I/Q modulator output
// channel obtains each with an empty role and drives the sample path.
//
// Every operation is one driver request; arguments outside the listed values
// give NURVO_E_INVALID_ARG with nothing sent, reply values outside them
// NURVO_E_DEV_DRIVER with no output written.
#ifndef NURVO_PROXIES_KYPROXYIQBLOCKS_H
#define NURVO_PROXIES_KYPROXYIQBLOCKS_H

#include "Proxies/KyProxy.h"

#include <vector>

constexpr unsigned KY_IOCTL_IQUNPCK = KyBlockIoctl(20, 0xA1);       // 0xC014CDA1
constexpr unsigned KY_IOCTL_IQFIR = KyBlockIoctl(20, 0xA3);         // 0xC014CDA3
constexpr unsigned KY_IOCTL_IQUP = KyBlockIoctl(28, 0xA7);          // 0xC01CCDA7
constexpr unsigned KY_IOCTL_IQMISC = KyBlockIoctl(24, 0xA5);        // 0xC018CDA5
constexpr unsigned KY_IOCTL_IQNOISE = KyBlockIoctl(20, 0xA4);       // 0xC014CDA4
constexpr unsigned KY_IOCTL_IQJESD = KyBlockIoctl(20, 0xA8);        // 0xC014CDA8
constexpr unsigned KY_IOCTL_IQSYNC = KyBlockIoctl(28, 0xA6);        // 0xC01CCDA6

// The largest request or reply of a block: it and the driver's 8-byte size
// header must fit the 32-bit counts of a driver request.
constexpr uint64_t KY_MAX_REQUEST_SIZE = 0xFFFFFFFFull - 8;

// Request forms shared by the blocks of this file and the model blocks.
template <KyProxyType T>
class KyProxyIqBase : public KyProxyBase<T>
{
public:
    using KyProxyBase<T>::KyProxyBase;

protected:
    // Consecutive 32-bit fields of the reply into the values, stored only on
    // success.
    template <class... W>
    NURVO_RESULT GetFields(unsigned code, int command, W&... values) const
    {
        KyProxyBuffer reply(4 * sizeof...(W));
        NURVO_RESULT result = this->Query(code, command, nullptr, 0, reply);
        if (result == NURVO_OK)
        {
            size_t offset = 0;
            ((values = reply.Get<W>(offset), offset += 4), ...);
        }
        return result;
    }
    // A boolean reply: true only when the word is 1.
    NURVO_RESULT GetFlag(unsigned code, int command, bool& value) const
    {
        int32_t word = 0;
        NURVO_RESULT result = this->GetWord(code, command, word);
        if (result == NURVO_OK)
            value = word == 1;
        return result;
    }
    // A 32-bit enumeration reply within min to max.
    template <class E>
    NURVO_RESULT GetEnum(unsigned code, int command, E& value, int min, int max) const
    {
        int32_t word = 0;
        NURVO_RESULT result = this->GetWord(code, command, word);
        if (result != NURVO_OK)
            return result;
        if (word < min || word > max)
            return NURVO_E_DEV_DRIVER;
        value = static_cast<E>(word);
        return NURVO_OK;
    }
    NURVO_RESULT SetEnum(unsigned code, int command, int value, int min, int max) const
    {
        if (value < min || value > max)
            return NURVO_E_INVALID_ARG;
        return this->SetWord(code, command, value);
    }
    // A request of the command alone.
    NURVO_RESULT Command(unsigned code, int command) const { return this->SetWords(code, command, nullptr, 0); }

    // Filter coefficients: a request of the count, a reply of one word that
    // is not interpreted and count coefficients. The vector is emptied before
    // the request and filled only on success.
    NURVO_RESULT GetCoefficientWords(unsigned code, int command, int count, std::vector<int>& coefficients) const
    {
        if (count < 0 || 4 + 4 * static_cast<uint64_t>(count) > KY_MAX_REQUEST_SIZE)
            return NURVO_E_INVALID_ARG;
        coefficients.clear();
        KyProxyBuffer reply(4 + 4 * static_cast<size_t>(count));
        if (!reply.Valid())
            return NURVO_E_OUT_OF_MEM;
        const int32_t words[1] = {count};
        NURVO_RESULT result = this->Query(code, command, words, 1, reply);
        if (result != NURVO_OK)
            return result;
        coefficients.resize(static_cast<size_t>(count));
        for (size_t i = 0; i < coefficients.size(); ++i)
            coefficients[i] = reply.Get<int32_t>(4 + 4 * i);
        return NURVO_OK;
    }
    // The number of coefficients, then the coefficients in vector order.
    NURVO_RESULT SetCoefficientWords(unsigned code, int command, const std::vector<int>& coefficients) const
    {
        if (20 + 4 * static_cast<uint64_t>(coefficients.size()) > KY_MAX_REQUEST_SIZE)
            return NURVO_E_INVALID_ARG;
        KyProxyRequest request = this->NewRequest(command, 4 + 4 * coefficients.size());
        if (!request.Valid())
            return NURVO_E_OUT_OF_MEM;
        request.Put<int32_t>(16, static_cast<int32_t>(coefficients.size()));
        for (size_t i = 0; i < coefficients.size(); ++i)
            request.Put<int32_t>(20 + 4 * i, coefficients[i]);
        return this->Send(code, request, nullptr);
    }
};

class KyProxyIQUNPCK : public KyProxyIqBase<KY_PROXY_IQUNPCK>
{
public:
    enum IqPacketMode : int
    {
        IQ_PACKET_MODE_0 = 0,
        IQ_PACKET_MODE_1 = 1,
    };

    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT GetPacketMode(IqPacketMode& mode);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetPacketMode(IqPacketMode mode);
};

class KyProxyIQFIR : public KyProxyIqBase<KY_PROXY_IQFIR>
{
public:
    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT GetConfig(int& first, int& second);
    // count coefficients in reply order; a failure leaves the vector empty.
    NURVO_RESULT GetCoefficients(int count, std::vector<int>& coefficients);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetCoefficients(const std::vector<int>& coefficients);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetPrescale(int prescale);
};

// NCO ratio: integer part, fraction numerator and denominator.
class KyProxyIQUP : public KyProxyIqBase<KY_PROXY_IQUP>
{
public:
    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT GetNcoOffset(unsigned& offset);
    NURVO_RESULT GetNcoRatio(unsigned& integer, unsigned& numerator, unsigned& denominator);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetNcoOffset(unsigned offset);
    NURVO_RESULT SetNcoRatio(unsigned integer, unsigned numerator, unsigned denominator);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
};

class KyProxyIQMISC : public KyProxyIqBase<KY_PROXY_IQMISC>
{
public:
    // 0 normal sample output, 1-5 the block's test patterns.
    enum IqTestPattern : int
    {
        IQ_TEST_PATTERN_NONE = 0,
        IQ_TEST_PATTERN_LAST = 5,
    };

    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT GetIqMute(bool& iMuted, bool& qMuted);
    NURVO_RESULT GetNoiseLevel(int& level);
    NURVO_RESULT GetOffset(int& offset);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    // 65536 is unity gain.
    NURVO_RESULT GetOutputLevel(int& level);
    NURVO_RESULT GetSpectrumInversion(bool& inverted);
    NURVO_RESULT GetTestPattern(IqTestPattern& pattern);
    NURVO_RESULT SetIqMute(bool iMuted, bool qMuted);
    NURVO_RESULT SetNoiseLevel(int level);
    NURVO_RESULT SetOffset(int offset);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetOutputLevel(int level);
    NURVO_RESULT SetSpectrumInversion(bool inverted);
    NURVO_RESULT SetTestPattern(IqTestPattern pattern);
};

class KyProxyIQNOISE : public KyProxyIqBase<KY_PROXY_IQNOISE>
{
public:
    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT GetBitDepth(unsigned char& depth);
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
};

class KyProxyIQJESD : public KyProxyIqBase<KY_PROXY_IQJESD>
{
public:
    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT CalibrateAtxPll();
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT GetSysrefAlwaysOn(bool& on);
    NURVO_RESULT ReInitializeCsrLink();
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetSysrefAlwaysOn(bool on);
};

// Sample counters: integer part, fraction numerator and denominator.
class KyProxyIQSYNC : public KyProxyIqBase<KY_PROXY_IQSYNC>
{
public:
    // 0 no synchronisation, 1 and 2 the block's two modes.
    enum IqSyncMode : int
    {
        IQ_SYNC_MODE_OFF = 0,
        IQ_SYNC_MODE_1 = 1,
        IQ_SYNC_MODE_2 = 2,
    };

    using KyProxyIqBase::KyProxyIqBase;
    NURVO_RESULT GetOperationalMode(KyOperationalMode& mode);
    NURVO_RESULT GetSampleCounters(unsigned& integer, unsigned& numerator, unsigned& denominator);
    // Status 0-3 (2 running) and three event counters.
    NURVO_RESULT GetStatus(KyOperationalStatus& status, int& counter1, int& counter2, int& counter3);
    NURVO_RESULT GetSyncMode(IqSyncMode& mode);
    NURVO_RESULT GetTimeTolerance(int& tolerance);
    NURVO_RESULT GetTriggerTimeOffset(int& offset);
    NURVO_RESULT SetOperationalMode(KyOperationalMode mode);
    NURVO_RESULT SetSampleCounters(unsigned integer, unsigned numerator, unsigned denominator);
    NURVO_RESULT SetSyncMode(IqSyncMode mode);
    NURVO_RESULT SetTimeTolerance(int tolerance);
    NURVO_RESULT SetTriggerTimeOffset(int offset);
};

#endif // NURVO_PROXIES_KYPROXYIQBLOCKS_H
