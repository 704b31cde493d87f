// The shared value helpers in the Windows build: the detach lock on the
// 64-bit counter and numbers read in the "C" locale.
#include "Util/KyXmlSerializerBase.h"
#include "Util/Utility.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <memory>

namespace {

TEST(UtilWindowsTest, DetachLockCountsOnTheWhole64BitCounter)
{
    std::unique_ptr<int64_t> count(Utility::CreateDetachLockCount());
    ASSERT_NE(nullptr, count);
    // Detached is -1 in all 64 bits, not 0x00000000FFFFFFFF (a positive
    // count that would let calls into a deleted implementation).
    EXPECT_EQ(-1, *count);
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, Utility::DetachLock(count.get()));
    Utility::EnableDetachLockCount(count.get());
    ASSERT_EQ(NURVO_OK, Utility::DetachLock(count.get()));
    ASSERT_EQ(NURVO_OK, Utility::DetachLock(count.get()));
    EXPECT_EQ(2, *count);
    EXPECT_EQ(NURVO_OK, Utility::DetachUnlock(count.get()));
    EXPECT_EQ(NURVO_OK, Utility::DetachUnlock(count.get()));
    EXPECT_EQ(NURVO_OK, Utility::DetachLockWaitAndDisable(count.get(), [](int) {}));
    EXPECT_EQ(-1, *count);
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, Utility::DetachLock(count.get()));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED,
              Utility::DetachLockWaitAndDisable(count.get(), [](int) {}));
}

TEST(UtilWindowsTest, NumbersAreReadInTheCLocale)
{
    KyXmlSerializerBase s;
    // A locale with a decimal comma must not change the XML form.
    const bool german = std::setlocale(LC_NUMERIC, "German_Germany.1252") != nullptr;
    double value = 0;
    s.DoubleFromStr(L"1.5", value);
    EXPECT_EQ(1.5, value) << (german ? "German locale" : "C locale");
    s.DoubleFromStr(L"-2.25e3", value);
    EXPECT_EQ(-2250.0, value);
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace
