/*
 * Turns typed calls on the test sink, the test source and the accumulation FIFO into numbered
 * commands under each block's ioctl code, and unpacks the replies. Single words and enums go
 * through the shared base helpers; 64-bit rates, test runs and measurement lists build or parse
 * their buffers here. Command numbers belong to one block: reading the data rate is 3 on the sink
 * but 1 on the source. Results are copied to the caller's variables after the status has been
 * checked, so the code that unpacks replies here leaves scalar outputs unchanged on failure.
 */
#include "Proxies/KyProxyTestBlocks.h"

namespace {

// A request with a 64-bit rate at byte 16 and, optionally, an interval at 24.
KyProxyRequest RateRequest(const KyProxy& proxy, int command, long long rate, const int* interval)
{
    // The size counts the payload behind the 16 leading bytes, while Put offsets count from the
    // start of the request. With an interval the payload is 16 bytes: 8 for the rate, 4 for the
    // interval and 4 left unset, which makes the 32 bytes encoded in both ioctl codes.
    KyProxyRequest request(proxy.InstanceUuid(), proxy.PortIndex(), command, interval != nullptr ? 16 : 8);
    // An invalid request is returned unfilled; the callers pass it to Send without a check of
    // their own and return what Send reports.
    if (request.Valid())
    {
        request.Put<int64_t>(16, rate);
        if (interval != nullptr)
            request.Put<int32_t>(24, *interval);
    }
    return request;
}

} // namespace

//-----------------------------------------------------------------------------
// KyProxyCONSTSINK

NURVO_RESULT KyProxyCONSTSINK::GetCheckData(bool& check)
{
    // Read into a local first, so that a failed query cannot change check; a nonzero word of
    // whatever value counts as true.
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_CONSTSINK, 0, value);
    if (result == NURVO_OK)
        check = value != 0;
    return result;
}

NURVO_RESULT KyProxyCONSTSINK::GetDataErrorCnt(unsigned& count)
{
    // The counter travels as a signed word and is cast back bit for bit, so a count above
    // 2147483647 survives: a word of -1 becomes 4294967295.
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_CONSTSINK, 1, value);
    if (result == NURVO_OK)
        count = static_cast<unsigned>(value);
    return result;
}

NURVO_RESULT KyProxyCONSTSINK::GetDataPattern(TestDataPattern& pattern)
{
    // 2 is the command; 0 and 1 are the lowest and highest pattern codes. A further pattern needs
    // new bounds here and in SetDataPattern.
    return GetEnum(KY_IOCTL_CONSTSINK, 2, 0, 1, pattern);
}

NURVO_RESULT KyProxyCONSTSINK::GetDataRate(long long& rate)
{
    // A rate takes 64 bits, more than GetWord can deliver, hence the explicit 8-byte reply.
    KyProxyBuffer reply(8);
    NURVO_RESULT result = Query(KY_IOCTL_CONSTSINK, 3, nullptr, 0, reply);
    if (result == NURVO_OK)
        rate = reply.Get<int64_t>(0);
    return result;
}

NURVO_RESULT KyProxyCONSTSINK::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_CONSTSINK, 4, mode);
}

NURVO_RESULT KyProxyCONSTSINK::GetTestInterval(int& interval)
{
    return GetWord(KY_IOCTL_CONSTSINK, 5, interval);
}

NURVO_RESULT KyProxyCONSTSINK::GetUnderflowCnt(unsigned& count)
{
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_CONSTSINK, 6, value);
    if (result == NURVO_OK)
        count = static_cast<unsigned>(value);
    return result;
}

NURVO_RESULT KyProxyCONSTSINK::RunTest(long long rate, int interval, unsigned& underflows, unsigned& errors)
{
    // Passing the interval's address selects the long request. Rate and interval travel with the
    // run command itself, so no separate SetDataRate or SetTestInterval call is made.
    KyProxyRequest request = RateRequest(*this, 7, rate, &interval);
    KyProxyBuffer reply(8);
    NURVO_RESULT result = Send(KY_IOCTL_CONSTSINK, request, &reply);
    if (result == NURVO_OK)
    {
        // Two unsigned words come back: underflows in bytes 0 to 3, pattern errors in bytes 4 to
        // 7.
        underflows = reply.Get<uint32_t>(0);
        errors = reply.Get<uint32_t>(4);
    }
    return result;
}

NURVO_RESULT KyProxyCONSTSINK::SetCheckData(bool check)
{
    return SetWord(KY_IOCTL_CONSTSINK, 8, check ? 1 : 0);
}

NURVO_RESULT KyProxyCONSTSINK::SetDataPattern(TestDataPattern pattern)
{
    return SetEnum(KY_IOCTL_CONSTSINK, 9, 0, 1, pattern);
}

NURVO_RESULT KyProxyCONSTSINK::SetDataRate(long long rate)
{
    // The null interval selects the 8-byte payload. The rate is not range-checked here, so -1 for
    // the fastest rate passes through unchanged.
    KyProxyRequest request = RateRequest(*this, 10, rate, nullptr);
    return Send(KY_IOCTL_CONSTSINK, request, nullptr);
}

NURVO_RESULT KyProxyCONSTSINK::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_CONSTSINK, 11, mode);
}

NURVO_RESULT KyProxyCONSTSINK::SetTestInterval(int interval)
{
    return SetWord(KY_IOCTL_CONSTSINK, 12, interval);
}

// Carries neither rate nor interval, unlike RunTest, which sends both in its own request.
NURVO_RESULT KyProxyCONSTSINK::StartTestInterval()
{
    return Command(KY_IOCTL_CONSTSINK, 13);
}

NURVO_RESULT KyProxyCONSTSINK::WaitForTestIntervalDone()
{
    return Command(KY_IOCTL_CONSTSINK, 14);
}

//-----------------------------------------------------------------------------
// KyProxyCONSTSOURCE

NURVO_RESULT KyProxyCONSTSOURCE::GetDataRate(long long& rate)
{
    KyProxyBuffer reply(8);
    NURVO_RESULT result = Query(KY_IOCTL_CONSTSOURCE, 1, nullptr, 0, reply);
    if (result == NURVO_OK)
        rate = reply.Get<int64_t>(0);
    return result;
}

NURVO_RESULT KyProxyCONSTSOURCE::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_CONSTSOURCE, 2, mode);
}

NURVO_RESULT KyProxyCONSTSOURCE::GetOverflowCnt(unsigned& count)
{
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_CONSTSOURCE, 3, value);
    if (result == NURVO_OK)
        count = static_cast<unsigned>(value);
    return result;
}

NURVO_RESULT KyProxyCONSTSOURCE::GetTestInterval(int& interval)
{
    return GetWord(KY_IOCTL_CONSTSOURCE, 4, interval);
}

NURVO_RESULT KyProxyCONSTSOURCE::RunTest(long long rate, int interval, unsigned& overflows)
{
    KyProxyRequest request = RateRequest(*this, 5, rate, &interval);
    // The source reports one count, so its reply is half the size of the sink's.
    KyProxyBuffer reply(4);
    NURVO_RESULT result = Send(KY_IOCTL_CONSTSOURCE, request, &reply);
    if (result == NURVO_OK)
        overflows = reply.Get<uint32_t>(0);
    return result;
}

// The pattern can be set but not read back through this class; the sink offers both directions.
NURVO_RESULT KyProxyCONSTSOURCE::SetDataPattern(TestDataPattern pattern)
{
    return SetEnum(KY_IOCTL_CONSTSOURCE, 6, 0, 1, pattern);
}

NURVO_RESULT KyProxyCONSTSOURCE::SetDataRate(long long rate)
{
    KyProxyRequest request = RateRequest(*this, 7, rate, nullptr);
    return Send(KY_IOCTL_CONSTSOURCE, request, nullptr);
}

NURVO_RESULT KyProxyCONSTSOURCE::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_CONSTSOURCE, 8, mode);
}

NURVO_RESULT KyProxyCONSTSOURCE::SetTestInterval(int interval)
{
    return SetWord(KY_IOCTL_CONSTSOURCE, 9, interval);
}

NURVO_RESULT KyProxyCONSTSOURCE::StartTestInterval()
{
    return Command(KY_IOCTL_CONSTSOURCE, 10);
}

NURVO_RESULT KyProxyCONSTSOURCE::WaitForTestIntervalDone()
{
    return Command(KY_IOCTL_CONSTSOURCE, 11);
}

//-----------------------------------------------------------------------------
// KyProxyACCUFIFO

NURVO_RESULT KyProxyACCUFIFO::GetAccuPeriod(int& period)
{
    return GetWord(KY_IOCTL_ACCUFIFO, 0, period);
}

NURVO_RESULT KyProxyACCUFIFO::GetMaxNumMeasurements(int& count)
{
    return GetWord(KY_IOCTL_ACCUFIFO, 1, count);
}

NURVO_RESULT KyProxyACCUFIFO::GetMeasurementStatus(int& available, bool& flag)
{
    // Both values come from a single query: the number available at byte 0 and the flag at byte 4.
    KyProxyBuffer reply(8);
    NURVO_RESULT result = Query(KY_IOCTL_ACCUFIFO, 2, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        available = reply.Get<int32_t>(0);
        flag = reply.Get<int32_t>(4) != 0;
    }
    return result;
}

NURVO_RESULT KyProxyACCUFIFO::GetNumMeasurements(int& count)
{
    return GetWord(KY_IOCTL_ACCUFIFO, 3, count);
}

NURVO_RESULT KyProxyACCUFIFO::ReadMeasurements(std::vector<int>& measurements, int maximum)
{
    // Cleared before the first check, so an error return leaves an empty vector and not the
    // results of an earlier read.
    measurements.clear();
    // Must precede the cast below, which would turn -1 into an enormous size.
    if (maximum < 0)
        return NURVO_E_INVALID_ARG;
    // One count word followed by room for maximum values: a maximum of 3 gives 16 bytes. A maximum
    // of 0 still sends the query, with room for the count alone.
    KyProxyBuffer reply(4 + 4 * static_cast<size_t>(maximum));
    if (!reply.Valid())
        return NURVO_E_OUT_OF_MEM;
    const int32_t word = maximum;
    NURVO_RESULT result = Query(KY_IOCTL_ACCUFIFO, 4, &word, 1, reply);
    if (result != NURVO_OK)
        return result;
    const int32_t count = reply.Get<int32_t>(0);
    // The count comes from the driver and must not exceed the space reserved. With a maximum of 3,
    // a count of 5 would make the loop read at offset 20 of a 16-byte reply.
    if (count > maximum)
        return NURVO_E_OUTBUF_TOO_SMALL;
    // A negative count passes the test above, but would become a huge size in the resize.
    if (count < 0)
        return NURVO_E_DEV_DRIVER;
    measurements.resize(static_cast<size_t>(count));
    // Value i follows the count word: with three values the offsets are 4, 8 and 12.
    for (size_t i = 0; i < measurements.size(); ++i)
        measurements[i] = reply.Get<int32_t>(4 + 4 * i);
    return NURVO_OK;
}

NURVO_RESULT KyProxyACCUFIFO::RestartMeasurement()
{
    return Command(KY_IOCTL_ACCUFIFO, 5);
}

NURVO_RESULT KyProxyACCUFIFO::SetAccuPeriod(int period)
{
    return SetWord(KY_IOCTL_ACCUFIFO, 6, period);
}

NURVO_RESULT KyProxyACCUFIFO::SetNumMeasurements(int count)
{
    return SetWord(KY_IOCTL_ACCUFIFO, 7, count);
}
