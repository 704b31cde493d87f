// Tests of the SDI receiver block proxy: its requests, the conversion of the
// status reply and the checks of its arguments.
#include "ProxyFixture.h"
#include "Proxies/KyProxySdiRx.h"

#include <gtest/gtest.h>

namespace {

// Drives the SDI receiver proxy against canned driver replies and checks both directions: the
// requests it sends and the values it hands back. Each test opens a core, builds a receiver on
// that core's driver, installs a reply with Tap and then reads the recorded requests through Seen.
class KyProxySdiRxTest : public ProxyFixture
{};

TEST_F(KyProxySdiRxTest, StatusReplyIsConverted)
{
    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    KyProxySDIRX receiver(core->m_pDriver, "", 1, 7);
    struct Case
    {
        int32_t m_PeriodNs;
        int32_t m_Rate;
        double m_FrameRate;
        KySdiRate m_SdiRate;
    };
    // Frame rate is 1e9 divided by the period in nanoseconds, so 40000000 gives 25.0; a zero or
    // negative period gives 0.0 instead. Rate codes 7 and -1 become KY_SDIRATE_UNKNOWN while the
    // call still succeeds.
    const Case cases[] = {
        {40000000, 2, 25.0, KY_SDIRATE_3G},
        {0, 4, 0.0, KY_SDIRATE_12G},
        {-5, 7, 0.0, KY_SDIRATE_UNKNOWN},
        {20000000, -1, 50.0, KY_SDIRATE_UNKNOWN},
    };
    for (const Case& c : cases)
    {
        // Twelve 32-bit words make up the 48-byte reply checked below. The 5 in the third word
        // shows that any nonzero value, not just 1, reads as true.
        Tap(ReplyTo(KY_IOCTL_SDIRX, Words({1, 0, 5, 1, 1440, 3840, 563, 562, 1, 0x4585,
                                            c.m_PeriodNs, c.m_Rate})));
        KyProxySDIRX::SdiStatus status;
        ASSERT_EQ(NURVO_OK, receiver.GetSdiStatus(status));
        EXPECT_TRUE(status.m_ClockDetect);
        EXPECT_FALSE(status.m_Flag1);
        EXPECT_TRUE(status.m_Flag2);
        EXPECT_TRUE(status.m_Flag3);
        EXPECT_EQ(1440, status.m_HancSymbols);
        EXPECT_EQ(3840, status.m_ActiveSymbols);
        EXPECT_EQ(563, status.m_Field1Lines);
        EXPECT_EQ(562, status.m_Field2Lines);
        EXPECT_TRUE(status.m_LevelB);
        EXPECT_EQ(0x4585, status.m_Vpid);
        EXPECT_DOUBLE_EQ(c.m_FrameRate, status.m_FrameRate);
        EXPECT_EQ(c.m_SdiRate, status.m_SdiRate);
        const std::vector<SeenRequest> seen = Seen();
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ(8, seen[0].Command());
        EXPECT_EQ(48u, seen[0].m_OutSize);
        EXPECT_EQ(1, seen[0].Port());
        EXPECT_EQ(7, seen[0].Uuid());
        // Without this, the next case would count this request too and fail the size check.
        ClearSeen();
    }
}

TEST_F(KyProxySdiRxTest, ArgumentsAndRepliesAreChecked)
{
    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    KyProxySDIRX receiver(core->m_pDriver, "", 1, 7);
    Tap(ReplyTo(KY_IOCTL_SDIRX, Words({1})));
    EXPECT_EQ(NURVO_E_INVALID_ARG, receiver.SetSdiRate(static_cast<KySdiRate>(5)));
    EXPECT_EQ(NURVO_E_INVALID_ARG, receiver.SetRxMode(static_cast<KyProxySDIRX::RxMode>(2)));
    EXPECT_EQ(NURVO_E_INVALID_ARG, receiver.SetOperationalMode(KY_OPMODE_STANDBY));
    // Bad arguments must be refused before any request goes out.
    EXPECT_TRUE(Seen().empty());
    EXPECT_EQ(NURVO_OK, receiver.SetSdiRate(KY_SDIRATE_12G));
    ASSERT_EQ(1u, Seen().size());
    EXPECT_EQ(7, Seen()[0].Command());
    EXPECT_EQ(4, Seen()[0].At<int32_t>(16));
    KyOperationalMode mode = KY_OPMODE_RUN;
    Tap(ReplyTo(KY_IOCTL_SDIRX, Words({1})));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, receiver.GetOperationalMode(mode));   // standby
    KySdiRate rate = KY_SDIRATE_SD;
    // Unlike GetSdiStatus, this getter fails on an unknown rate code and leaves the caller's
    // variable untouched, hence the SD check.
    Tap(ReplyTo(KY_IOCTL_SDIRX, Words({5})));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, receiver.GetSdiRate(rate));
    EXPECT_EQ(KY_SDIRATE_SD, rate);
    Tap(ReplyTo(KY_IOCTL_SDIRX, Words({3})));
    EXPECT_EQ(NURVO_OK, receiver.GetMaxSdiRate(rate));
    EXPECT_EQ(KY_SDIRATE_6G, rate);
}

} // namespace
