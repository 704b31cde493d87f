/*
 * Translates between typed values and the driver words of small board blocks: clocking, time,
 * fail-safe, LEDs, reboot, temperature and fans. The methods keep no state: a getter sends its
 * command number and any argument words through the KyProxy base, then picks the fields out of the
 * reply at fixed byte offsets. Reply sizes and offsets must therefore match the driver's layout,
 * in which the 64-bit fields lie on multiples of 8. Getters store their outputs after a successful
 * driver call, except the DCO clock list, which clears its vector first and can set its count on
 * failure too.
 */
#include "Proxies/KyProxyBoardBlocks.h"

#include "Hal/DriverUtils.h"

namespace {

// The sensor-properties reply: two values and a name of at most 96 bytes.
void ReadSensorProperties(const KyProxyBuffer& reply, KyTempSensProperties& properties)
{
    // The reply must be the 104-byte form: two words, then 96 bytes of name from byte 8. strnlen
    // stops at 96, so a name that fills the field without a terminator is still read within the
    // reply.
    properties.m_Value1 = reply.Get<int32_t>(0);
    properties.m_Value2 = reply.Get<int32_t>(4);
    const char* name = reinterpret_cast<const char*>(reply.Data() + 8);
    properties.m_Name.assign(name, strnlen(name, 96));
}

// The four LED flags of each control value.
constexpr bool LedRows[6][4] = {
    {true, false, false, false}, {true, true, false, false}, {true, false, true, false},
    {true, true, true, false},   {true, false, false, true}, {false, false, false, false},
};

} // namespace

//-----------------------------------------------------------------------------
// KyProxyGENLOCKCTRL

NURVO_RESULT KyProxyGENLOCKCTRL::GetDcoClockProperties(std::vector<DcoClockProperties>& clocks, int& count)
{
    clocks.clear();
    // A negative count is taken as no room, which also keeps the size calculation below from going
    // wrong in the cast.
    int room = count < 0 ? 0 : count;
    // The reply is a 16-byte head, whose first word is the number of clocks, and 24 bytes per
    // clock: room for 4 takes 112 bytes.
    KyProxyBuffer reply(static_cast<size_t>(room) * 24 + 16);
    if (!reply.Valid())
        return NURVO_E_OUT_OF_MEM;
    const int32_t words[1] = {room};
    NURVO_RESULT result = Query(KY_IOCTL_GENLOCKCTRL, 4, words, 1, reply);
    // The block reports its number of clocks also when the room is too small.
    count = reply.Get<int32_t>(0);
    // If the driver wrote nothing before failing, the zero-filled reply has already set count to
    // 0.
    if (result != NURVO_OK)
        return result;
    // With room for 4 and 6 clocks reported, the vector stays empty and count is left at 6, the
    // room a repeated call needs. The check also keeps the loop from reading past the reply.
    if (count > room)
        return NURVO_E_OUTBUF_TOO_SMALL;
    for (int i = 0; i < count; ++i)
    {
        // Entry 0 starts at byte 16 and entry 1 at byte 40, which puts the flag of entry 1 at 44
        // and its frequency at 56.
        size_t entry = 16 + 24 * static_cast<size_t>(i);
        int32_t flag = reply.Get<int32_t>(entry + 4);
        // A flag other than 0 or 1 marks the whole call as failed but does not stop the loop, so
        // the error can come with a filled vector.
        if (flag != 0 && flag != 1)
            result = NURVO_E_DEV_DRIVER;
        DcoClockProperties clock;
        clock.m_ClockValueA = reply.Get<int32_t>(entry);
        clock.m_Available = flag == 0 ? 1 : 0;
        clock.m_Frequency = reply.Get<int64_t>(entry + 16);
        clock.m_RangeD = reply.Get<int32_t>(entry + 12);
        clock.m_RangeC = reply.Get<int32_t>(entry + 8);
        clocks.push_back(clock);
    }
    return result;
}

NURVO_RESULT KyProxyGENLOCKCTRL::GetDcoClockProperties(std::vector<DcoClockProperties>& clocks)
{
    int count = 4;
    NURVO_RESULT result = GetDcoClockProperties(clocks, count);
    if (result == NURVO_E_BUF_TOO_SMALL)
        result = GetDcoClockProperties(clocks, count);
    return result;
}

NURVO_RESULT KyProxyGENLOCKCTRL::GetDcoFreqOffset(int clock, int& offset, long long& value)
{
    // The 64-bit value comes first and the 32-bit offset follows at byte 8; the last four bytes
    // are not read.
    KyProxyBuffer reply(16);
    const int32_t words[1] = {clock};
    NURVO_RESULT result = Query(KY_IOCTL_GENLOCKCTRL, 5, words, 1, reply);
    if (result == NURVO_OK)
    {
        value = reply.Get<int64_t>(0);
        offset = reply.Get<int32_t>(8);
    }
    return result;
}

NURVO_RESULT KyProxyGENLOCKCTRL::SetDcoFreqOffset(int clock, int offset)
{
    const int32_t words[2] = {clock, offset};
    return SetWords(KY_IOCTL_GENLOCKCTRL, 6, words, 2);
}

NURVO_RESULT KyProxyGENLOCKCTRL::GetState(KyGenlockState& state)
{
    KyProxyBuffer reply(40);
    NURVO_RESULT result = Query(KY_IOCTL_GENLOCKCTRL, 7, nullptr, 0, reply);
    if (result != NURVO_OK)
        return result;
    // Indexed by the block's lock code: 0 gives 1, 1 gives 4, 2 gives 2, and both 3 and 4 give 3.
    // A code outside 0 to 4 is not an error but reads as 1, the same as code 0.
    static const int LockStates[5] = {1, 4, 2, 3, 3};
    int32_t lock = reply.Get<int32_t>(0);
    state.m_LockState = lock >= 0 && lock <= 4 ? LockStates[lock] : 1;
    state.m_VidStd = DriverUtils::KyVidStd2NurvoVidStd(reply.Get<int32_t>(4));
    state.m_VidStd2 = DriverUtils::KyVidStd2NurvoVidStd(reply.Get<int32_t>(8));
    state.m_Value64 = reply.Get<int64_t>(16);
    state.m_Flag = reply.Get<int32_t>(24) != 0;
    state.m_TimeOfDay = KyTimeOfDay(reply.Get<uint32_t>(28), reply.Get<uint32_t>(32));
    state.m_Value = reply.Get<int32_t>(36);
    return NURVO_OK;
}

//-----------------------------------------------------------------------------
// KyProxyGPSTIME

NURVO_RESULT KyProxyGPSTIME::GetStatus(int& ppsErrors, bool& ppsValid, int& value3, int& freq10MHzKHz)
{
    KyProxyBuffer reply(16);
    NURVO_RESULT result = Query(KY_IOCTL_GPSTIME, 0, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        ppsErrors = reply.Get<int32_t>(0);
        // Only the exact value 1 counts as valid, unlike the flags of other blocks here, where any
        // non-zero word is true.
        ppsValid = reply.Get<int32_t>(4) == 1;
        value3 = reply.Get<int32_t>(8);
        freq10MHzKHz = reply.Get<int32_t>(12);
    }
    return result;
}

NURVO_RESULT KyProxyGPSTIME::GetTime(int& time)
{
    return GetWord(KY_IOCTL_GPSTIME, 1, time);
}

NURVO_RESULT KyProxyGPSTIME::GetHoldOff(bool& holdOff)
{
    // The word is read into a local first, so holdOff keeps its old value when the request fails.
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_GPSTIME, 2, value);
    if (result == NURVO_OK)
        holdOff = value == 1;
    return result;
}

NURVO_RESULT KyProxyGPSTIME::SetHoldOff(bool holdOff)
{
    return SetWord(KY_IOCTL_GPSTIME, 3, holdOff ? 1 : 0);
}

//-----------------------------------------------------------------------------
// KyProxyTODCLKCTRL

NURVO_RESULT KyProxyTODCLKCTRL::GetState(KyTimeOfDayState& state)
{
    KyProxyBuffer reply(32);
    NURVO_RESULT result = Query(KY_IOCTL_TODCLKCTRL, 0, nullptr, 0, reply);
    if (result != NURVO_OK)
        return result;
    // Clock codes 0, 1 and 2 become 4, 2 and 3; any other code becomes 1 without an error.
    static const int States[3] = {4, 2, 3};
    int32_t clockState = reply.Get<int32_t>(0);
    state.m_State = clockState >= 0 && clockState <= 2 ? States[clockState] : 1;
    state.m_Value = reply.Get<int32_t>(4);
    // This has no error case either: 1 selects 112 and every other word falls back to 111.
    state.m_ClockRef = reply.Get<int32_t>(8) == 1 ? 112 : 111;
    state.m_Time = KyTimeOfDay(static_cast<long long>(reply.Get<int64_t>(16)));
    state.m_Time2 = KyTimeOfDay(static_cast<long long>(reply.Get<int64_t>(24)));
    return NURVO_OK;
}

NURVO_RESULT KyProxyTODCLKCTRL::SetClockReference(int&)
{
    return NURVO_E_NOT_IMPLEMENTED;
}

//-----------------------------------------------------------------------------
// KyProxyKA

NURVO_RESULT KyProxyKA::GetFailSafeInfo(bool& enable, int& timeout, bool& alive)
{
    // Three words in the order enable, timeout, alive; the two flags are true for any non-zero
    // word.
    KyProxyBuffer reply(12);
    NURVO_RESULT result = Query(KY_IOCTL_KA, 0, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        enable = reply.Get<int32_t>(0) != 0;
        timeout = reply.Get<int32_t>(4);
        alive = reply.Get<int32_t>(8) != 0;
    }
    return result;
}

NURVO_RESULT KyProxyKA::Pulse()
{
    // The request is the bare 16-byte header, since the command carries no payload.
    return SetWords(KY_IOCTL_KA, 1, nullptr, 0);
}

NURVO_RESULT KyProxyKA::SetFailSafeConfig(bool enable, int timeout)
{
    // The timeout is passed on as given, with no range check and also when enable is false.
    const int32_t words[2] = {enable ? 1 : 0, timeout};
    return SetWords(KY_IOCTL_KA, 2, words, 2);
}

//-----------------------------------------------------------------------------
// KyProxyLEDB

NURVO_RESULT KyProxyLEDB::GetLedControl(bool& flag1, bool& flag2, bool& flag3, bool& flag4)
{
    KyProxyBuffer reply(16);
    NURVO_RESULT result = Query(KY_IOCTL_LEDB, 0, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        flag1 = reply.Get<int32_t>(0) != 0;
        flag2 = reply.Get<int32_t>(4) != 0;
        flag3 = reply.Get<int32_t>(8) != 0;
        flag4 = reply.Get<int32_t>(12) != 0;
    }
    return result;
}

NURVO_RESULT KyProxyLEDB::SetLedControl(bool flag1, bool flag2, bool flag3, bool flag4)
{
    // Each flag travels as a full 32-bit word of 0 or 1, in the order in which the getter reads
    // them back.
    const int32_t words[4] = {flag1 ? 1 : 0, flag2 ? 1 : 0, flag3 ? 1 : 0, flag4 ? 1 : 0};
    return SetWords(KY_IOCTL_LEDB, 1, words, 4);
}

NURVO_RESULT KyProxyLEDB::GetLedControl(int& value)
{
    bool flags[4] = {};
    NURVO_RESULT result = GetLedControl(flags[0], flags[1], flags[2], flags[3]);
    if (result != NURVO_OK)
        return result;
    // With the first flag off the other three do not matter: the result is 5, the row that
    // SetLedControl writes as all false.
    if (!flags[0])
    {
        value = 5;
        return NURVO_OK;
    }
    // Rows 0 to 4 all have the first flag set, so comparing the other three is enough. Flags true,
    // false, true, false match row 2 and give 2.
    for (int row = 0; row < 5; ++row)
        if (LedRows[row][1] == flags[1] && LedRows[row][2] == flags[2] && LedRows[row][3] == flags[3])
        {
            value = row;
            return NURVO_OK;
        }
    // Reached for combinations without a row, such as the second and fourth flags on together;
    // value is then left unchanged.
    return NURVO_E_INVALID;
}

NURVO_RESULT KyProxyLEDB::SetLedControl(int value)
{
    // The value is used as a row index into LedRows, so it must be checked before the lookup.
    if (value < 0 || value > 5)
        return NURVO_E_INVALID_ARG;
    const bool* row = LedRows[value];
    return SetLedControl(row[0], row[1], row[2], row[3]);
}

//-----------------------------------------------------------------------------
// KyProxyREBOOT

NURVO_RESULT KyProxyREBOOT::Reboot(int argument)
{
    return SetWord(KY_IOCTL_REBOOT, 0, argument);
}

//-----------------------------------------------------------------------------
// KyProxySENSTEMP, KyProxyTEMPFANMGR

NURVO_RESULT KyProxySENSTEMP::GetProperties(TempSensProperties& properties)
{
    // 104 bytes are the two words and the 96-byte name that ReadSensorProperties expects.
    KyProxyBuffer reply(104);
    NURVO_RESULT result = Query(KY_IOCTL_SENSTEMP, 0, nullptr, 0, reply);
    if (result == NURVO_OK)
        ReadSensorProperties(reply, properties);
    return result;
}

NURVO_RESULT KyProxySENSTEMP::GetTemperature(int& temperature)
{
    return GetWord(KY_IOCTL_SENSTEMP, 1, temperature);
}

NURVO_RESULT KyProxyTEMPFANMGR::GetFanStatus(int fan, FanStatus& status)
{
    KyProxyBuffer reply(16);
    // The fan number goes to the driver unchecked; GetNumFans gives the count.
    const int32_t words[1] = {fan};
    NURVO_RESULT result = Query(KY_IOCTL_TEMPFANMGR, 0, words, 1, reply);
    if (result == NURVO_OK)
    {
        status.m_Value1 = reply.Get<int32_t>(0);
        status.m_FanSpeed = reply.Get<int32_t>(4);
        status.m_Flag1 = reply.Get<int32_t>(8) != 0;
        status.m_Flag2 = reply.Get<int32_t>(12) != 0;
    }
    return result;
}

NURVO_RESULT KyProxyTEMPFANMGR::GetNumFans(int& count)
{
    return GetWord(KY_IOCTL_TEMPFANMGR, 1, count);
}

NURVO_RESULT KyProxyTEMPFANMGR::GetNumTempSensors(int& count)
{
    return GetWord(KY_IOCTL_TEMPFANMGR, 2, count);
}

NURVO_RESULT KyProxyTEMPFANMGR::GetTempProperties(int sensor, TempSensProperties& properties)
{
    // Same reply layout as for the single sensor block, so both share ReadSensorProperties; here
    // the sensor number goes along as an argument word.
    KyProxyBuffer reply(104);
    const int32_t words[1] = {sensor};
    NURVO_RESULT result = Query(KY_IOCTL_TEMPFANMGR, 3, words, 1, reply);
    if (result == NURVO_OK)
        ReadSensorProperties(reply, properties);
    return result;
}

NURVO_RESULT KyProxyTEMPFANMGR::GetTemperature(int sensor, int& temperature)
{
    // The sensor number is the last argument of this GetWord form: it is sent as payload, while
    // temperature receives the reply.
    return GetWord(KY_IOCTL_TEMPFANMGR, 4, temperature, sensor);
}

//-----------------------------------------------------------------------------
// KyProxyLMH1981

NURVO_RESULT KyProxyLMH1981::GetInputStatus(LmhInpStatus& status)
{
    KyProxyBuffer reply(24);
    NURVO_RESULT result = Query(KY_IOCTL_LMH1981, 0, nullptr, 0, reply);
    if (result != NURVO_OK)
        return result;
    // The format is the last word of the reply but is tested first, so a value outside 0 to 10
    // leaves status untouched.
    int32_t format = reply.Get<int32_t>(20);
    if (format < 0 || format > 10)
        return NURVO_E_DEV_DRIVER;
    status.m_InputFlag = reply.Get<int32_t>(0) != 0;
    // Dividing by the floating-point 1e6 keeps the fraction: a raw 2500000 becomes 2.5.
    status.m_Timing1 = reply.Get<int32_t>(4) / 1e6;
    status.m_Timing2 = reply.Get<int32_t>(8) / 1e6;
    status.m_Value3 = reply.Get<int32_t>(12);
    status.m_Value4 = reply.Get<int32_t>(16);
    status.m_Format = format;
    return NURVO_OK;
}
