/*
 * Checks KyDjb2 against fixed 32-bit hashes, null and empty text included, and checks that bytes
 * behind the terminator don't count.
 */
#include "Xp/KyDjb2.h"

#include <gtest/gtest.h>

namespace {

TEST(KyDjb2Test, KnownHashes)
{
    struct Case
    {
        const char* Text;
        unsigned int Hash;
    };
    // Null and empty text give the start value 5381, and "a" gives 5381 * 33 + 97 = 177670.
    const Case cases[] = {
        {nullptr, 5381u},
        {"", 5381u},
        {"a", 177670u},
        {"abc", 193485963u},
        {"\x80", 177445u},            // 5381 * 33 - 128: bytes count as signed
        {"\xff", 177572u},            // 5381 * 33 - 1
        {"eth0", 2090233046u},
        // long enough to wrap around 32 bits many times
        {"Any local NIC", 1788658706u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text == nullptr ? "(null)" : c.Text);
        EXPECT_EQ(c.Hash, KyDjb2(c.Text));
    }
}

TEST(KyDjb2Test, StopsAtTheTerminator)
{
    const char text[] = {'a', 'b', 'c', '\0', 'x', 'y', '\0'};
    EXPECT_EQ(KyDjb2("abc"), KyDjb2(text));
}

} // namespace
