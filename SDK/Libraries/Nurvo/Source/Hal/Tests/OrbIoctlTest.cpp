/*
 * Pins the request codes of the driver interface. One test compares a hand-kept list of codes and
 * types with ORB_IOCTL_TABLE and the helpers that take a code apart; the other looks up names by
 * literal code values, so a constant whose value changes is noticed.
 */
#include "Hal/OrbIoctl.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The codes of the request table, each with its type (bits 8-15): 0xBB goes
// to the driver as it is, 0xBC carries the size header.
TEST(OrbIoctl, EveryRequestHasItsTypeAndANumberOfItsOwn)
{
    struct Expected
    {
        unsigned m_Code;
        unsigned m_Type;
    };
    const Expected table[] = {
        {ORB_IOCTL_GET_DEV_INFO, 0xBB},       {ORB_IOCTL_VPD_CMD, 0xBC},
        {ORB_IOCTL_GET_DRIVER_VERSION, 0xBB}, {ORB_IOCTL_GET_DRIVER_VERSION_OLD, 0xBB},
        {ORB_IOCTL_I2C_CMD, 0xBB},            {ORB_IOCTL_GET_ADDRESS_REGS, 0xBB},
        {ORB_IOCTL_RELEASE_ADDRESS_REGS, 0xBB}, {ORB_IOCTL_GET_EVENT, 0xBB},
        {ORB_IOCTL_REGISTER_EVENTS, 0xBB},    {ORB_IOCTL_UNREGISTER_EVENTS, 0xBB},
        {ORB_IOCTL_DMA_READ, 0xBB},           {ORB_IOCTL_DMA_WRITE, 0xBB},
        {ORB_IOCTL_SHARED_BUF_CMD, 0xBB},     {ORB_IOCTL_GET_IOCONFIG, 0xBC},
        {ORB_IOCTL_SET_IOCONFIG, 0xBC},       {ORB_IOCTL_GEN_CMD, 0xBC},
        {ORB_IOCTL_TX_CMD, 0xBB},             {ORB_IOCTL_RX_CMD, 0xBB},
        {ORB_IOCTL_NW_CMD, 0xBB},             {ORB_IOCTL_NWTX_CMD, 0xBB},
        {ORB_IOCTL_NWRX_CMD, 0xBB},           {ORB_IOCTL_REBOOT_FIRMWARE, 0xBB},
        {ORB_IOCTL_GET_NW_DRIVER_VERSION, 0xBB}, {ORB_IOCTL_MATRIX_CMD, 0xBC},
        {ORB_IOCTL_GET_DEV_SUBTYPE, 0xBB},    {ORB_IOCTL_SET_MEMTEST_MODE, 0xBB},
        {ORB_IOCTL_GET_GENLOCK_STATE, 0xBB},  {ORB_IOCTL_GET_DEV_INFO2, 0xBB},
        {ORB_IOCTL_RS422_CMD, 0xBC},          {ORB_IOCTL_GET_DEV_INFO3, 0xBB},
        {ORB_IOCTL_VCXO_CMD, 0xBB},           {ORB_IOCTL_SDIAV_CMD, 0xBC},
        {ORB_IOCTL_ENDEC_CMD, 0xBC},          {ORB_IOCTL_VEXOR_CMD, 0xBC},
        {ORB_IOCTL_SPIMF_CMD, 0xBC},          {ORB_IOCTL_GET_DEV_INFO4, 0xBB},
        {ORB_IOCTL_PROGITF_CMD, 0xBC},        {ORB_IOCTL_MULTIMOD_CMD, 0xBC},
        {ORB_IOCTL_GET_PROPERTY, 0xBB},       {ORB_IOCTL_GET_STR_PROPERTY, 0xBB},
        {ORB_IOCTL_GET_TABLE, 0xBC},          {ORB_IOCTL_HDMI_TX_CMD, 0xBB},
    };
    // A request added to ORB_IOCTL_TABLE needs a row here too: differing lengths end the test
    // before the loop runs.
    ASSERT_EQ(sizeof(table) / sizeof(table[0]), sizeof(ORB_IOCTL_TABLE) / sizeof(ORB_IOCTL_TABLE[0]));
    std::set<unsigned> codes;
    for (const Expected& entry : table)
    {
        SCOPED_TRACE(std::to_string(entry.m_Code));
        EXPECT_EQ(entry.m_Type, OrbIoctlType(entry.m_Code));
        EXPECT_NE(nullptr, OrbIoctlName(entry.m_Code));
        // insert() reports false for a code that is already in the set, so two request names
        // sharing one value fail at the second of them.
        EXPECT_TRUE(codes.insert(entry.m_Code).second);
    }
}

TEST(OrbIoctl, NamesFollowTheCodes)
{
    // In 0xC058BB7E bits 8-15 hold the type 0xBB and the lowest byte holds the number 0x7E, which
    // OrbIoctlNumber must return below.
    EXPECT_STREQ("ORB_IOCTL_GET_PROPERTY", OrbIoctlName(0xC058BB7E));
    EXPECT_STREQ("ORB_IOCTL_GET_DRIVER_VERSION", OrbIoctlName(0xC010BB53));
    EXPECT_STREQ("ORB_IOCTL_UNREGISTER_EVENTS", OrbIoctlName(0x0000BB58));
    // This differs from the code of ORB_IOCTL_GET_PROPERTY by its number alone, 0x7D instead of
    // 0x7E; an unknown code gives null, not a substitute text.
    EXPECT_EQ(nullptr, OrbIoctlName(0xC058BB7D));
    EXPECT_EQ(0x7Eu, OrbIoctlNumber(ORB_IOCTL_GET_PROPERTY));
}

} // namespace
