// The emulated encoder board of /dev/Orb3 (port 8) as the encoder tests of
// both builds know it: its port, its boot wait and what it reports of itself.
#ifndef NURVO_ENCODER_TESTS_ENCBOARD_H
#define NURVO_ENCODER_TESTS_ENCBOARD_H

#include "Nurvo.h"

#include <gtest/gtest.h>

#include <string>

constexpr int EncPort = 8;
constexpr int BuildMar15_2019 = 2019 * 65536 + 3 * 256 + 15;
// A wait for the board's boot and discovery: it ends when they do; long,
// since a busy machine slows the many commands of the discovery.
constexpr int InitWaitMs = 30000;

// The versions of the booted board's firmware and codecs.
inline void ExpectTheBoardsVersions(KyEncControl& enc)
{
    int major = 0, minor = 0, bugfix = 0, build = 0;
    ASSERT_EQ(NURVO_OK, enc.GetEncVersion(major, minor, bugfix, build));
    EXPECT_EQ(10, major);
    EXPECT_EQ(2, minor);
    EXPECT_EQ(150, bugfix);
    EXPECT_EQ(BuildMar15_2019, build);
    std::wstring version;
    EXPECT_EQ(NURVO_OK, enc.GetCodecVersion(KY_AUDENCSTD_AC3, version));
    EXPECT_EQ(L"7.5.2", version);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, enc.GetCodecVersion(KY_VIDENCSTD_H264, version));
}

#endif // NURVO_ENCODER_TESTS_ENCBOARD_H
