/*
 * Turns each operation of the seven I/Q blocks into one driver request. A method pairs the control
 * code of its block with a command number and passes both to a request helper inherited from
 * KyProxyIqBase or its base, which does the transfer and decodes the reply. Command numbers count
 * from 0 separately in each block, so a number has meaning only together with its control code. No
 * method keeps a value in the proxy, so each getter asks the driver again. Result codes go back to
 * the caller unchanged.
 */
#include "Proxies/KyProxyIqBlocks.h"

//-----------------------------------------------------------------------------
// KyProxyIQUNPCK

NURVO_RESULT KyProxyIQUNPCK::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_IQUNPCK, 0, mode);
}

NURVO_RESULT KyProxyIQUNPCK::GetPacketMode(IqPacketMode& mode)
{
    // The bounds are the values of IQ_PACKET_MODE_0 and IQ_PACKET_MODE_1. A further mode needs a
    // wider range both here and in SetPacketMode.
    return GetEnum(KY_IOCTL_IQUNPCK, 1, mode, 0, 1);
}

NURVO_RESULT KyProxyIQUNPCK::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_IQUNPCK, 2, mode);
}

NURVO_RESULT KyProxyIQUNPCK::SetPacketMode(IqPacketMode mode)
{
    return SetEnum(KY_IOCTL_IQUNPCK, 3, mode, 0, 1);
}

//-----------------------------------------------------------------------------
// KyProxyIQFIR

NURVO_RESULT KyProxyIQFIR::GetConfig(int& first, int& second)
{
    // The two int arguments set the reply size: 8 bytes, with first read at offset 0 and second at
    // offset 4.
    return GetFields(KY_IOCTL_IQFIR, 0, first, second);
}

NURVO_RESULT KyProxyIQFIR::GetCoefficients(int count, std::vector<int>& coefficients)
{
    // For a count of 3 the reply is 4 + 12 = 16 bytes and the coefficients come from offsets 4, 8
    // and 12. A negative or too large count is rejected before the vector is cleared, so its old
    // contents then remain.
    return GetCoefficientWords(KY_IOCTL_IQFIR, 1, count, coefficients);
}

NURVO_RESULT KyProxyIQFIR::GetOperationalMode(KyOperationalMode& mode)
{
    // The command for the same operation differs by block: reading the operational mode is 2 here
    // but 0 in IQUNPCK and 3 in IQMISC, so a call copied between blocks needs its number changed
    // too.
    return GetOpMode(KY_IOCTL_IQFIR, 2, mode);
}

NURVO_RESULT KyProxyIQFIR::SetCoefficients(const std::vector<int>& coefficients)
{
    // Three coefficients give a 16-byte payload: the count at offset 16 of the request, then the
    // values at 20, 24 and 28. An empty vector still sends a request, holding the count 0.
    return SetCoefficientWords(KY_IOCTL_IQFIR, 3, coefficients);
}

NURVO_RESULT KyProxyIQFIR::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_IQFIR, 4, mode);
}

NURVO_RESULT KyProxyIQFIR::SetPrescale(int prescale)
{
    return SetWord(KY_IOCTL_IQFIR, 5, prescale);
}

//-----------------------------------------------------------------------------
// KyProxyIQUP

NURVO_RESULT KyProxyIQUP::GetNcoOffset(unsigned& offset)
{
    return GetFields(KY_IOCTL_IQUP, 0, offset);
}

NURVO_RESULT KyProxyIQUP::GetNcoRatio(unsigned& integer, unsigned& numerator, unsigned& denominator)
{
    return GetFields(KY_IOCTL_IQUP, 1, integer, numerator, denominator);
}

NURVO_RESULT KyProxyIQUP::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_IQUP, 2, mode);
}

NURVO_RESULT KyProxyIQUP::SetNcoOffset(unsigned offset)
{
    // The cast keeps the bit pattern: 0xFFFFFFFF travels as -1, and GetNcoOffset reads the word
    // back as unsigned.
    return SetWord(KY_IOCTL_IQUP, 3, static_cast<int32_t>(offset));
}

NURVO_RESULT KyProxyIQUP::SetNcoRatio(unsigned integer, unsigned numerator, unsigned denominator)
{
    // The word order must match the order in which GetNcoRatio reads the fields. One request
    // carries the whole ratio.
    const int32_t words[3] = {static_cast<int32_t>(integer), static_cast<int32_t>(numerator),
                              static_cast<int32_t>(denominator)};
    return SetWords(KY_IOCTL_IQUP, 4, words, 3);
}

NURVO_RESULT KyProxyIQUP::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_IQUP, 5, mode);
}

//-----------------------------------------------------------------------------
// KyProxyIQMISC: getters first, then setters, each in name order.

NURVO_RESULT KyProxyIQMISC::GetIqMute(bool& iMuted, bool& qMuted)
{
    // GetFields takes the type of each field from its arguments, so 32-bit locals are passed and
    // converted afterwards; bool arguments would ask the reply for bool fields.
    int32_t words[2];
    NURVO_RESULT result = GetFields(KY_IOCTL_IQMISC, 0, words[0], words[1]);
    if (result == NURVO_OK)
    {
        // Only the value 1 counts as muted; a word of 2 reads as not muted.
        iMuted = words[0] == 1;
        qMuted = words[1] == 1;
    }
    return result;
}

NURVO_RESULT KyProxyIQMISC::GetNoiseLevel(int& level)
{
    return GetWord(KY_IOCTL_IQMISC, 1, level);
}

NURVO_RESULT KyProxyIQMISC::GetOffset(int& offset)
{
    return GetWord(KY_IOCTL_IQMISC, 2, offset);
}

NURVO_RESULT KyProxyIQMISC::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_IQMISC, 3, mode);
}

NURVO_RESULT KyProxyIQMISC::GetOutputLevel(int& level)
{
    return GetWord(KY_IOCTL_IQMISC, 4, level);
}

NURVO_RESULT KyProxyIQMISC::GetSpectrumInversion(bool& inverted)
{
    return GetFlag(KY_IOCTL_IQMISC, 5, inverted);
}

NURVO_RESULT KyProxyIQMISC::GetTestPattern(IqTestPattern& pattern)
{
    // Patterns 1 to 4 have no enumerator of their own, so a reply of 3 comes back as the plain
    // value 3 cast to IqTestPattern.
    return GetEnum(KY_IOCTL_IQMISC, 6, pattern, IQ_TEST_PATTERN_NONE, IQ_TEST_PATTERN_LAST);
}

NURVO_RESULT KyProxyIQMISC::SetIqMute(bool iMuted, bool qMuted)
{
    const int32_t words[2] = {iMuted ? 1 : 0, qMuted ? 1 : 0};
    return SetWords(KY_IOCTL_IQMISC, 7, words, 2);
}

NURVO_RESULT KyProxyIQMISC::SetNoiseLevel(int level)
{
    return SetWord(KY_IOCTL_IQMISC, 8, level);
}

NURVO_RESULT KyProxyIQMISC::SetOffset(int offset)
{
    return SetWord(KY_IOCTL_IQMISC, 9, offset);
}

NURVO_RESULT KyProxyIQMISC::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_IQMISC, 10, mode);
}

NURVO_RESULT KyProxyIQMISC::SetOutputLevel(int level)
{
    return SetWord(KY_IOCTL_IQMISC, 11, level);
}

NURVO_RESULT KyProxyIQMISC::SetSpectrumInversion(bool inverted)
{
    return SetWord(KY_IOCTL_IQMISC, 12, inverted ? 1 : 0);
}

NURVO_RESULT KyProxyIQMISC::SetTestPattern(IqTestPattern pattern)
{
    return SetEnum(KY_IOCTL_IQMISC, 13, pattern, IQ_TEST_PATTERN_NONE, IQ_TEST_PATTERN_LAST);
}

//-----------------------------------------------------------------------------
// KyProxyIQNOISE

NURVO_RESULT KyProxyIQNOISE::GetBitDepth(unsigned char& depth)
{
    // The reply is a single byte, not a 32-bit word, so this calls Query directly instead of
    // GetWord. On failure depth keeps its old value.
    KyProxyBuffer reply(1);
    NURVO_RESULT result = Query(KY_IOCTL_IQNOISE, 0, nullptr, 0, reply);
    if (result == NURVO_OK)
        depth = reply.Data()[0];
    return result;
}

NURVO_RESULT KyProxyIQNOISE::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_IQNOISE, 1, mode);
}

NURVO_RESULT KyProxyIQNOISE::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_IQNOISE, 2, mode);
}

//-----------------------------------------------------------------------------
// KyProxyIQJESD

NURVO_RESULT KyProxyIQJESD::CalibrateAtxPll()
{
    // The request has no argument words and no reply data, so the result code is all the caller
    // learns.
    return Command(KY_IOCTL_IQJESD, 0);
}

NURVO_RESULT KyProxyIQJESD::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_IQJESD, 1, mode);
}

NURVO_RESULT KyProxyIQJESD::GetSysrefAlwaysOn(bool& on)
{
    return GetFlag(KY_IOCTL_IQJESD, 2, on);
}

NURVO_RESULT KyProxyIQJESD::ReInitializeCsrLink()
{
    return Command(KY_IOCTL_IQJESD, 3);
}

NURVO_RESULT KyProxyIQJESD::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_IQJESD, 4, mode);
}

NURVO_RESULT KyProxyIQJESD::SetSysrefAlwaysOn(bool on)
{
    return SetWord(KY_IOCTL_IQJESD, 5, on ? 1 : 0);
}

//-----------------------------------------------------------------------------
// KyProxyIQSYNC

NURVO_RESULT KyProxyIQSYNC::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_IQSYNC, 0, mode);
}

NURVO_RESULT KyProxyIQSYNC::GetSampleCounters(unsigned& integer, unsigned& numerator, unsigned& denominator)
{
    return GetFields(KY_IOCTL_IQSYNC, 1, integer, numerator, denominator);
}

NURVO_RESULT KyProxyIQSYNC::GetStatus(KyOperationalStatus& status, int& counter1, int& counter2, int& counter3)
{
    // The words land in locals first, so that the status can be checked before any of the four
    // outputs changes.
    int32_t words[4];
    NURVO_RESULT result = GetFields(KY_IOCTL_IQSYNC, 2, words[0], words[1], words[2], words[3]);
    if (result != NURVO_OK)
        return result;
    // This must precede the cast to KyOperationalStatus. A status word of 4 fails the whole call,
    // and the three counters are then dropped as well.
    if (words[0] < 0 || words[0] > 3)
        return NURVO_E_DEV_DRIVER;
    status = static_cast<KyOperationalStatus>(words[0]);
    counter1 = words[1];
    counter2 = words[2];
    counter3 = words[3];
    return NURVO_OK;
}

NURVO_RESULT KyProxyIQSYNC::GetSyncMode(IqSyncMode& mode)
{
    return GetEnum(KY_IOCTL_IQSYNC, 3, mode, IQ_SYNC_MODE_OFF, IQ_SYNC_MODE_2);
}

NURVO_RESULT KyProxyIQSYNC::GetTimeTolerance(int& tolerance)
{
    return GetWord(KY_IOCTL_IQSYNC, 4, tolerance);
}

NURVO_RESULT KyProxyIQSYNC::GetTriggerTimeOffset(int& offset)
{
    return GetWord(KY_IOCTL_IQSYNC, 5, offset);
}

NURVO_RESULT KyProxyIQSYNC::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_IQSYNC, 6, mode);
}

NURVO_RESULT KyProxyIQSYNC::SetSampleCounters(unsigned integer, unsigned numerator, unsigned denominator)
{
    // Same order as GetSampleCounters reads: integer part, numerator, denominator.
    const int32_t words[3] = {static_cast<int32_t>(integer), static_cast<int32_t>(numerator),
                              static_cast<int32_t>(denominator)};
    return SetWords(KY_IOCTL_IQSYNC, 7, words, 3);
}

NURVO_RESULT KyProxyIQSYNC::SetSyncMode(IqSyncMode mode)
{
    // The last enumerator is the upper bound here and in GetSyncMode; a new mode after it needs
    // both calls changed.
    return SetEnum(KY_IOCTL_IQSYNC, 8, mode, IQ_SYNC_MODE_OFF, IQ_SYNC_MODE_2);
}

NURVO_RESULT KyProxyIQSYNC::SetTimeTolerance(int tolerance)
{
    // Unlike the sync mode, the tolerance is not range-checked here.
    return SetWord(KY_IOCTL_IQSYNC, 9, tolerance);
}

NURVO_RESULT KyProxyIQSYNC::SetTriggerTimeOffset(int offset)
{
    return SetWord(KY_IOCTL_IQSYNC, 10, offset);
}
