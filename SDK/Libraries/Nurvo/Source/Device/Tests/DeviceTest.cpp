// Tests of the device base class.
#include "Device/Device.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(DeviceInterface, FamiliesSupplyTheirOwnOperations)
{
    EXPECT_TRUE(std::is_abstract<Device>::value);
    EXPECT_TRUE((std::is_base_of<IDevice, Device>::value));
    EXPECT_TRUE((std::is_base_of<IDeviceInt, Device>::value));
}

TEST(DeviceDescriptors, StartUndetermined)
{
    const KyDeviceDesc desc;
    EXPECT_EQ(-1, desc.m_Serial);
    EXPECT_EQ(-1, desc.m_FwStatus);
    EXPECT_EQ(0, desc.m_NumPorts);
    const KyHwFuncDesc port;
    EXPECT_EQ(-1, port.m_IndexOnDvc);
    EXPECT_TRUE(port.m_Flags == 0);
}

} // namespace
