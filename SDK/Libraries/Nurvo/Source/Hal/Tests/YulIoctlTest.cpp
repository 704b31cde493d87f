/*
 * Walks the request table and checks that the framing type, the driver access and the name lookup
 * agree on each code, using a set of header requests listed by hand.
 */
#include "Hal/YulIoctl.h"
#include "Xp/XpDriverLinux.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The requests that carry the size header are exactly those the driver
// access frames with it.
TEST(YulIoctl, TheSizeHeaderGoesWithTheRequestType)
{
    const std::set<unsigned> withHeader = {YUL_IOCTL_VPD_CMD, YUL_IOCTL_VENDOR_REQUEST, YUL_IOCTL_GET_TABLE,
                                           YUL_IOCTL_GET_IOCONFIG, YUL_IOCTL_SET_IOCONFIG};
    std::set<unsigned> codes;
    for (const YulIoctlInfo& info : YUL_IOCTL_TABLE)
    {
        SCOPED_TRACE(info.m_pName);
        bool header = withHeader.count(info.m_Code) != 0;
        EXPECT_EQ(header ? YUL_IOCTL_TYPE_HEADER : YUL_IOCTL_TYPE_PLAIN, YulIoctlType(info.m_Code));
        EXPECT_EQ(header, XpDriverLinux::HasSizeHeader(info.m_Code));
        EXPECT_STREQ(info.m_pName, YulIoctlName(info.m_Code));
        EXPECT_TRUE(codes.insert(info.m_Code).second) << "a code of its own";
    }
    // The set holds distinct codes, so adding a request to the table changes this count.
    EXPECT_EQ(33u, codes.size());
    EXPECT_EQ(nullptr, YulIoctlName(YUL_IOCTL_GET_DRIVER_VERSION_LEGACY)) << "not a request of the current driver";
    EXPECT_EQ(0x56u, YulIoctlNumber(YUL_IOCTL_UNREGISTER_EVENTS));
    // Both requests carry number 0x56, so a comparison of numbers alone cannot tell registering
    // from unregistering.
    EXPECT_EQ(YulIoctlNumber(YUL_IOCTL_REGISTER_EVENTS), YulIoctlNumber(YUL_IOCTL_UNREGISTER_EVENTS));
}

} // namespace
