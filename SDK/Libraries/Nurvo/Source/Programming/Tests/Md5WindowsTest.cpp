// MD5 of firmware images in the Windows build: the system's CNG provider
// gives the reference digests and that of a 1 MiB image.
#include "Programming/FwImageHash.h"
#include "Programming/Md5.h"

#include <gtest/gtest.h>

#include <vector>

#include "Md5Cases.h"

namespace {

TEST(Md5WindowsTest, DigestsOfTheReferenceSuiteAndOfAnImage)
{
    for (const Md5Case& each : Md5Cases)
        EXPECT_EQ(each.m_Hash, Md5::ComputeHash(std::vector<uint8_t>(each.m_Data.begin(), each.m_Data.end())))
            << each.m_Data;
    std::vector<uint8_t> image(1u << 20);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ("CB73508B7CC9600CA4C6F3B3AAF32496", Md5::ComputeHash(image));
    EXPECT_EQ("0x900150983CD24FB0D6963F7D28E17F72", FwImageHashText({'a', 'b', 'c'}));
}

} // namespace
