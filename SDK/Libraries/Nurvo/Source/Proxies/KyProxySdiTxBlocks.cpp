/*
 * Turns typed calls on the SDI transmit blocks into numbered driver commands made of 32-bit words,
 * and turns the reply words back into C++ values. Each proxy pairs one ioctl code with the command
 * numbers of its block, so the same number means different things in different classes. Simple
 * values go through the shared base helpers, while replies of several words are unpacked here by
 * byte offset. Enumerated values are range-checked on the way, and the results reach the caller as
 * NURVO_RESULT codes. The proxies here keep no copy of the settings, so a getter asks the driver
 * anew each time.
 */
#include "Proxies/KyProxySdiTxBlocks.h"

#include <new>

//-----------------------------------------------------------------------------
// KyProxySDITXF

NURVO_RESULT KyProxySDITXF::GetFmtEventSetting(int& first, int& second)
{
    // Two 32-bit words come back, at byte offsets 0 and 4. The caller's variables are written only
    // on success, so after a failure they keep their old values.
    KyProxyBuffer reply(8);
    NURVO_RESULT result = Query(KY_IOCTL_SDITXF, 0, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        first = reply.Get<int32_t>(0);
        second = reply.Get<int32_t>(4);
    }
    return result;
}

NURVO_RESULT KyProxySDITXF::GetFmtEventSetting(int& first)
{
    // The block always reports both words; this overload reads the pair and drops the second.
    int second = 0;
    return GetFmtEventSetting(first, second);
}

NURVO_RESULT KyProxySDITXF::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_SDITXF, 1, mode);
}

NURVO_RESULT KyProxySDITXF::SetFmtEventSetting(int first, int second)
{
    const int32_t words[2] = {first, second};
    return SetWords(KY_IOCTL_SDITXF, 2, words, 2);
}

NURVO_RESULT KyProxySDITXF::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_SDITXF, 3, mode);
}

NURVO_RESULT KyProxySDITXF::WaitForFmtEvent(int timeout, int& counter, int& value, bool& flag, KyTimeOfDay& time,
                                            bool& flag2)
{
    KyProxyBuffer reply(24);
    // The time-out is the command's only input word. The six reply words take 24 bytes, and a
    // failed wait returns before any output is touched.
    const int32_t word = timeout;
    NURVO_RESULT result = Query(KY_IOCTL_SDITXF, 4, &word, 1, reply);
    if (result != NURVO_OK)
        return result;
    counter = reply.Get<int32_t>(0);
    value = reply.Get<int32_t>(4);
    flag = reply.Get<int32_t>(8) != 0;
    // The reply order differs from the parameter order: the second flag sits at offset 12, ahead
    // of the two time words at 16 and 20.
    flag2 = reply.Get<int32_t>(12) != 0;
    time = KyTimeOfDay(reply.Get<uint32_t>(16), reply.Get<uint32_t>(20));
    return NURVO_OK;
}

NURVO_RESULT KyProxySDITXF::WaitForFmtEvent(int timeout, int& counter, int& value, bool& flag)
{
    // The time and second flag are still fetched, into locals that are thrown away, so both
    // overloads send the same command.
    KyTimeOfDay time;
    bool flag2 = false;
    return WaitForFmtEvent(timeout, counter, value, flag, time, flag2);
}

NURVO_RESULT KyProxySDITXF::GetMaxSdiRate(KySdiRate& rate)
{
    return GetEnum(KY_IOCTL_SDITXF, 5, KY_SDIRATE_SD, KY_SDIRATE_12G, rate);
}

NURVO_RESULT KyProxySDITXF::GetStreamAlignment(int& alignment)
{
    return GetWord(KY_IOCTL_SDITXF, 6, alignment);
}

//-----------------------------------------------------------------------------
// KyProxySDITXP

NURVO_RESULT KyProxySDITXP::GetGenerationMode(bool& flag1, bool& flag2, bool& flag3)
{
    // One word per flag, at offsets 0, 4 and 8; any non-zero word counts as true.
    KyProxyBuffer reply(12);
    NURVO_RESULT result = Query(KY_IOCTL_SDITXP, 1, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        flag1 = reply.Get<int32_t>(0) != 0;
        flag2 = reply.Get<int32_t>(4) != 0;
        flag3 = reply.Get<int32_t>(8) != 0;
    }
    return result;
}

NURVO_RESULT KyProxySDITXP::GetMaxSdiRate(KySdiRate& rate)
{
    return GetEnum(KY_IOCTL_SDITXP, 2, KY_SDIRATE_SD, KY_SDIRATE_12G, rate);
}

NURVO_RESULT KyProxySDITXP::GetOperationalMode(KyOperationalMode& mode)
{
    // The false argument goes with this block's restriction to idle and run; the setter passes it
    // too, so both directions accept the same modes.
    return GetOpMode(KY_IOCTL_SDITXP, 3, mode, false);
}

NURVO_RESULT KyProxySDITXP::GetSdiRateAndLvlA2BEna(KySdiRate& rate, bool& levelAToB)
{
    KyProxyBuffer reply(8);
    NURVO_RESULT result = Query(KY_IOCTL_SDITXP, 4, nullptr, 0, reply);
    if (result != NURVO_OK)
        return result;
    // The rate is checked as a plain integer before the cast, so a number outside 0-4 never
    // becomes a KySdiRate. A reply of 5, for example, gives NURVO_E_DEV_DRIVER and leaves both
    // outputs unchanged.
    const int32_t value = reply.Get<int32_t>(0);
    if (value < KY_SDIRATE_SD || value > KY_SDIRATE_12G)
        return NURVO_E_DEV_DRIVER;
    rate = static_cast<KySdiRate>(value);
    levelAToB = reply.Get<int32_t>(4) != 0;
    return NURVO_OK;
}

NURVO_RESULT KyProxySDITXP::SetGenerationMode(bool flag1, bool flag2, bool flag3)
{
    const int32_t words[3] = {flag1 ? 1 : 0, flag2 ? 1 : 0, flag3 ? 1 : 0};
    return SetWords(KY_IOCTL_SDITXP, 5, words, 3);
}

NURVO_RESULT KyProxySDITXP::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_SDITXP, 6, mode, false);
}

NURVO_RESULT KyProxySDITXP::SetSdiRateAndLvlA2BEna(KySdiRate rate, bool levelAToB)
{
    // A bad rate from the caller, KY_SDIRATE_UNKNOWN (-1) included, is refused before anything is
    // sent. It gives NURVO_E_INVALID_ARG, whereas a bad rate in a reply counts as a driver error.
    if (rate < KY_SDIRATE_SD || rate > KY_SDIRATE_12G)
        return NURVO_E_INVALID_ARG;
    const int32_t words[2] = {rate, levelAToB ? 1 : 0};
    return SetWords(KY_IOCTL_SDITXP, KY_SDITXP_CMD_SET_RATE_LVLA2B, words, 2);
}

//-----------------------------------------------------------------------------
// KyProxySDITXPHY

NURVO_RESULT KyProxySDITXPHY::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_SDITXPHY, 0, mode);
}

NURVO_RESULT KyProxySDITXPHY::GetSdiRate(KySdiRate& rate, bool& flag)
{
    KyProxyBuffer reply(8);
    NURVO_RESULT result = Query(KY_IOCTL_SDITXPHY, 1, nullptr, 0, reply);
    if (result != NURVO_OK)
        return result;
    // Same rule as in the protocol block: rate and flag are handed over together, and only once
    // the rate is known to lie within 0-4.
    const int32_t value = reply.Get<int32_t>(0);
    if (value < KY_SDIRATE_SD || value > KY_SDIRATE_12G)
        return NURVO_E_DEV_DRIVER;
    rate = static_cast<KySdiRate>(value);
    flag = reply.Get<int32_t>(4) != 0;
    return NURVO_OK;
}

NURVO_RESULT KyProxySDITXPHY::GetSdiStatus(SdiStatus& status)
{
    // The whole status is one word, read into a local first so that the caller's structure changes
    // only on success.
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_SDITXPHY, 2, value);
    if (result == NURVO_OK)
        status.m_Flag = value != 0;
    return result;
}

NURVO_RESULT KyProxySDITXPHY::GetTxMode(TxMode& mode)
{
    return GetEnum(KY_IOCTL_SDITXPHY, 3, 0, 1, mode);
}

NURVO_RESULT KyProxySDITXPHY::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_SDITXPHY, 4, mode);
}

NURVO_RESULT KyProxySDITXPHY::SetOperationalMode(KyOperationalMode mode, const KyTimeOfDay& time)
{
    // The timed variant has its own command, 10, and sends three words rather than going through
    // SetOpMode, so it has to check the mode range itself.
    if (mode < KY_OPMODE_IDLE || mode > KY_OPMODE_RUN)
        return NURVO_E_INVALID_ARG;
    const int32_t words[3] = {mode, static_cast<int32_t>(time.m_Seconds), static_cast<int32_t>(time.m_Nanoseconds)};
    return SetWords(KY_IOCTL_SDITXPHY, 10, words, 3);
}

NURVO_RESULT KyProxySDITXPHY::SetSdiRate(KySdiRate rate, bool flag)
{
    if (rate < KY_SDIRATE_SD || rate > KY_SDIRATE_12G)
        return NURVO_E_INVALID_ARG;
    const int32_t words[2] = {rate, flag ? 1 : 0};
    return SetWords(KY_IOCTL_SDITXPHY, 5, words, 2);
}

NURVO_RESULT KyProxySDITXPHY::SetTxMode(TxMode mode)
{
    return SetEnum(KY_IOCTL_SDITXPHY, 6, 0, 1, mode);
}

NURVO_RESULT KyProxySDITXPHY::ClearUnderflowFlag()
{
    // Clearing is a command of its own without data; GetUnderflowFlag sends only the read command,
    // 8.
    return Command(KY_IOCTL_SDITXPHY, 7);
}

NURVO_RESULT KyProxySDITXPHY::GetUnderflowFlag(bool& underflow)
{
    int32_t value = 0;
    NURVO_RESULT result = GetWord(KY_IOCTL_SDITXPHY, 8, value);
    if (result == NURVO_OK)
        underflow = value != 0;
    return result;
}

NURVO_RESULT KyProxySDITXPHY::GetGenLockStatus(GenLockStatus& status)
{
    return GetEnum(KY_IOCTL_SDITXPHY, 9, 0, 1, status);
}

NURVO_RESULT KyProxySDITXPHY::GetMaxSdiRate(KySdiRate& rate)
{
    return GetEnum(KY_IOCTL_SDITXPHY, 11, KY_SDIRATE_SD, KY_SDIRATE_12G, rate);
}

NURVO_RESULT KyProxySDITXPHY::GetStartOfFrameOffset(int& offset)
{
    return GetWord(KY_IOCTL_SDITXPHY, 12, offset);
}

NURVO_RESULT KyProxySDITXPHY::SetStartOfFrameOffset(int offset)
{
    return SetWord(KY_IOCTL_SDITXPHY, 13, offset);
}

//-----------------------------------------------------------------------------
// KyProxySDIDMX12G, KyProxySDIMUX12G

NURVO_RESULT KyProxySDIDMX12G::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_SDIDMX12G, 0, mode);
}

NURVO_RESULT KyProxySDIDMX12G::GetSdiRate(KySdiRate& rate)
{
    return GetEnum(KY_IOCTL_SDIDMX12G, 1, KY_SDIRATE_SD, KY_SDIRATE_12G, rate);
}

NURVO_RESULT KyProxySDIDMX12G::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_SDIDMX12G, 2, mode);
}

NURVO_RESULT KyProxySDIDMX12G::SetSdiRate(KySdiRate rate)
{
    return SetEnum(KY_IOCTL_SDIDMX12G, 3, KY_SDIRATE_SD, KY_SDIRATE_12G, rate);
}

NURVO_RESULT KyProxySDIMUX12G::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_SDIMUX12G, 0, mode);
}

NURVO_RESULT KyProxySDIMUX12G::SetOperationalMode(KyOperationalMode mode)
{
    // Command 2 sets the mode here as in the demultiplexer, although this proxy has no use of
    // command 1.
    return SetOpMode(KY_IOCTL_SDIMUX12G, 2, mode);
}

//-----------------------------------------------------------------------------
// KyProxySDIXCFG

NURVO_RESULT KyProxySDIXCFG::GetConfig(std::vector<ChannelConfig>& configs)
{
    // Emptied before the query, so entries from an earlier call do not survive a failure.
    configs.clear();
    constexpr int Capacity = 10;
    // The reply is a count word followed by 12-byte entries: 4 + 12 * 10 = 124 bytes for ten
    // channels.
    KyProxyBuffer reply(4 + 12 * Capacity);
    if (!reply.Valid())
        return NURVO_E_OUT_OF_MEM;
    // The driver is told how many entries the reply can hold.
    const int32_t capacity = Capacity;
    NURVO_RESULT result = Query(KY_IOCTL_SDIXCFG, 0, &capacity, 1, reply);
    if (result != NURVO_OK)
        return result;
    const int32_t count = reply.Get<int32_t>(0);
    // Must come before the loop, because a larger count would take the reads past the end of the
    // reply buffer.
    if (count > Capacity)
        return NURVO_E_OUTBUF_TOO_SMALL;
    // The driver numbers the modes differently from the set.
    static const RxTxMode Modes[4] = {RXTX_MODE_3, RXTX_MODE_0, RXTX_MODE_1, RXTX_MODE_2};
    // Entry 2, for example, starts at 4 + 24 = 28, with its mode at 32 and its second value at 36.
    // Driver mode 0 becomes RXTX_MODE_3, and 1 to 3 become RXTX_MODE_0 to RXTX_MODE_2.
    for (int32_t i = 0; i < count; ++i)
    {
        const size_t entry = 4 + 12 * static_cast<size_t>(i);
        const int32_t mode = reply.Get<int32_t>(entry + 4);
        // Guards the table index. Entries before the bad one are already in the list, so its
        // contents count only when the result is NURVO_OK.
        if (mode < 0 || mode > 3)
            return NURVO_E_DEV_DRIVER;
        ChannelConfig config;
        config.m_Value1 = reply.Get<int32_t>(entry);
        config.m_Mode = Modes[mode];
        config.m_Value2 = reply.Get<int32_t>(entry + 8);
        configs.push_back(config);
    }
    return NURVO_OK;
}

NURVO_RESULT KyProxySDIXCFG::SetMode(RxTxMode mode, int value)
{
    if (mode != RXTX_MODE_0 && mode != RXTX_MODE_1)
        return NURVO_E_INVALID_ARG;
    // The value goes first and the mode second, the reverse of the parameter order.
    const int32_t words[2] = {value, mode};
    return SetWords(KY_IOCTL_SDIXCFG, 1, words, 2);
}
