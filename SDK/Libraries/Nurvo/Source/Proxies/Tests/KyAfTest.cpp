// API functions: instances by role, proxies and protocol layers, exclusive
// access with rollback, also against another process.
#include "ProxyFixture.h"
#include "TestChild.h"

#include "Proxies/KyProxyBoardBlocks.h"
#include "Proxies/KyProxyBusBlocks.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Three instances of the I2C master function, and an SPI function of three
// blocks that take part in exclusive access behind one that does not.
std::string FunctionsCard()
{
    // The uuids are what the tests use to tell blocks apart: 100 to 102 for roles a to c, 200 for
    // the LED block and 201 to 203 for the SPI blocks. Changing one, or the order of the SPI
    // blocks, breaks the expected request lists.
    return ProxyFixture::Card("",
                              "[function AF_I2CM]\nrole = a\nblocks = BC_I2C_A\n"
                              "[function AF_I2CM]\nrole = b\nblocks = BC_I2C_B\n"
                              "[function AF_I2CM]\nrole = c\nblocks = BC_I2C_C\n"
                              "[block BC_I2C_A]\ncode = 8\nuuid = 100\n"
                              "[block BC_I2C_B]\ncode = 8\nuuid = 101\n"
                              "[block BC_I2C_C]\ncode = 8\nuuid = 102\n"
                              "[function AF_SPIM]\nblocks = BC_LED BC_S1 BC_S2 BC_S3\n"
                              "[block BC_LED]\ncode = 11\nuuid = 200\n"
                              "[block BC_S1]\ncode = 22\nrole = one\nuuid = 201\n"
                              "[block BC_S2]\ncode = 22\nrole = two\nuuid = 202\n"
                              "[block BC_S3]\ncode = 22\nrole = three\nuuid = 203\n");
}

// A layer of another class over the I2C master's proxy.
class OtherI2cLayer : public KyPalSpecific<KyProxyI2CM>
{
public:
    using KyPalSpecific<KyProxyI2CM>::KyPalSpecific;
};

// Holds the opened card and a filter over the recorded driver requests. Tests that use the
// function card call Open first; the flash test opens its own core instead.
class KyAfTest : public ProxyFixture
{
protected:
    // The cards are written before the core is opened, so that it finds them. A failed ASSERT_NE
    // returns from this helper only, not from the calling test.
    void Open()
    {
        WriteCards(FunctionsCard());
        m_Core = OpenCore();
        ASSERT_NE(nullptr, m_Core);
    }
    // The uuids of the exclusive-access requests seen, with their commands.
    std::vector<std::pair<int, int>> ExclusiveRequests()
    {
        // Requests stay in the order they were seen, because the tests compare the sequence as
        // well as the contents. In the pairs, command 0 is an acquire and 1 a release.
        std::vector<std::pair<int, int>> requests;
        for (const SeenRequest& request : Seen())
            if (request.m_Code == 0xC010CD69)
                requests.emplace_back(request.Uuid(), request.Command());
        return requests;
    }

    // API functions receive the bare pointer, so the core must outlive them; as a fixture member
    // it outlasts the objects local to a test body.
    std::unique_ptr<KyPcieProxyCORE> m_Core;
};

TEST_F(KyAfTest, InstancesAreFoundByRole)
{
    Open();
    KyAfUtility utility(m_Core.get());
    // The stale entry shows that the list is replaced and not appended to.
    std::vector<std::string> roles(1, "stale");
    ASSERT_EQ(NURVO_OK, utility.GetAfRoles(KY_AF_I2CM, -1, roles));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), roles);
    // Port 0 has no such function on this card, which gives success with an empty list, not an
    // error.
    ASSERT_EQ(NURVO_OK, utility.GetAfRoles(KY_AF_I2CM, 0, roles));
    EXPECT_TRUE(roles.empty());
    EXPECT_EQ(NURVO_E_INVALID_ARG, utility.GetAfRoles(static_cast<KyAfType>(40), -1, roles));

    KyAf af;
    ASSERT_EQ(NURVO_OK, af.Init(KY_AF_I2CM, "b", m_Core.get(), -1));
    ASSERT_EQ(1, af.Proxies().Count());
    EXPECT_EQ(101, af.Proxies()[0]->InstanceUuid());
    // A failed Init on an object already in use also drops the proxy it held, so the count falls
    // from 1 to 0.
    EXPECT_EQ(NURVO_E_NOT_FOUND, af.Init(KY_AF_I2CM, "zz", m_Core.get(), -1));
    EXPECT_EQ(0, af.Proxies().Count());
    // Role a exists, but not on port 1: role and port must both match.
    EXPECT_EQ(NURVO_E_NOT_FOUND, af.Init(KY_AF_I2CM, "a", m_Core.get(), 1));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, af.Init(KY_AF_I2CM, "a", nullptr, -1));
}

TEST_F(KyAfTest, ProxiesAndLayersAreMadeOnceAndOwned)
{
    Open();
    KyAf af;
    ASSERT_EQ(NURVO_OK, af.Init(KY_AF_I2CM, "c", m_Core.get(), -1));
    KyProxyI2CM* first = nullptr;
    KyProxyI2CM* second = nullptr;
    ASSERT_EQ(NURVO_OK, af.GetProxy(first));
    ASSERT_EQ(NURVO_OK, af.GetProxy(second));
    EXPECT_EQ(first, second);
    // The typed proxy is a separate object from the generic one in the list, although both address
    // block 102. Making it does not lengthen the list.
    EXPECT_NE(af.Proxies()[0], static_cast<KyProxy*>(first));
    EXPECT_EQ(102, first->InstanceUuid());
    EXPECT_EQ(1, af.Proxies().Count());
    KyPalTransparent<KyProxyI2CM>* layer = nullptr;
    ASSERT_EQ(NURVO_OK, af.GetPal(layer));
    // GetProxy has already made the transparent layer, and that layer is itself the proxy handed
    // out.
    EXPECT_EQ(static_cast<KyProxyI2CM*>(layer), first);

    // The pointer starts as a non-null dummy, never dereferenced, so that the null afterwards
    // proves the failed call reset it. The flash pointer below works the same way.
    OtherI2cLayer* other = reinterpret_cast<OtherI2cLayer*>(&af);
    EXPECT_EQ(NURVO_E_INTERNAL, af.GetPal(other));
    EXPECT_EQ(nullptr, other);
    KyProxySPIMF* flash = reinterpret_cast<KyProxySPIMF*>(&af);
    EXPECT_EQ(NURVO_E_NOT_FOUND, af.GetProxy(flash));
    EXPECT_EQ(nullptr, flash);
    EXPECT_EQ(NURVO_E_NOT_FOUND, af.GetProxy(second, "other role"));

    // A layer of another class made first blocks the transparent one.
    KyAf specific;
    ASSERT_EQ(NURVO_OK, specific.Init(KY_AF_I2CM, "a", m_Core.get(), -1));
    ASSERT_EQ(NURVO_OK, specific.GetPal(other));
    // The layer works on the generic proxy from the list, not on another proxy object.
    EXPECT_EQ(specific.Proxies()[0], other->Proxy());
    EXPECT_EQ(NURVO_E_INTERNAL, specific.GetProxy(second));

    // A driver too old for the block refuses the proxy.
    KyAf old;
    // Initialised before the version reply is replaced, so that Init succeeds and the refusal
    // comes from GetProxy.
    ASSERT_EQ(NURVO_OK, old.Init(KY_AF_I2CM, "a", m_Core.get(), -1));
    Tap(ReplyTo(0xC010CD60, Words({1, 0, 4, 47})));
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, old.GetProxy(second));
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, old.Init(KY_AF_NW, m_Core.get(), -1));
}

TEST_F(KyAfTest, AFailedAcquireReleasesWhatItTook)
{
    Open();
    KyAf af;
    ASSERT_EQ(NURVO_OK, af.Init(KY_AF_SPIM, m_Core.get(), -1));
    // The LED block counts too, although it takes no part in exclusive access.
    ASSERT_EQ(4, af.Proxies().Count());
    // Another user holds the second SPI block.
    std::unique_ptr<KyPcieProxyCORE> other = OpenCore();
    ASSERT_NE(nullptr, other);
    // Opened through a second core, so the driver sees a different user holding block 202.
    KyProxySPIM held(other->m_pDriver, "", -1, 202);
    ASSERT_EQ(NURVO_OK, held.ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE));

    // Tapped after the other user's acquire, which therefore does not appear in the list below.
    Tap();
    EXPECT_EQ(NURVO_E_IN_USE, af.ExclAccess(KY_EXCL_ACCESS_ACQUIRE));
    // The walk passes over 200, takes 201 and stops at 202, so 203 is never asked. The rollback
    // then releases the blocks before the failure in forward order, including 200, and leaves 202
    // to its holder.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{200, 0}, {201, 0}, {202, 0}, {200, 1}, {201, 1}}),
              ExclusiveRequests());
    KyProxySPIM firstBlock(other->m_pDriver, "", -1, 201);
    // A probe by the other user succeeds only if the rollback really freed 201.
    EXPECT_EQ(NURVO_OK, firstBlock.ExclusiveAccess(KY_EXCL_ACCESS_PROBE));

    // Once free, every block that takes part is acquired; the LED block's
    // "not supported" does not stop the walk.
    ASSERT_EQ(NURVO_OK, held.ExclusiveAccess(KY_EXCL_ACCESS_RELEASE));
    EXPECT_EQ(NURVO_OK, af.ExclAccess(KY_EXCL_ACCESS_ACQUIRE));
    EXPECT_EQ(NURVO_OK, af.ExclAccess(KY_EXCL_ACCESS_CHECK));
    // The roles are now reversed: the function holds 202, so the former holder is refused.
    EXPECT_EQ(NURVO_E_IN_USE, held.ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE));

    // A release calls every block and reports the first failure.
    ClearSeen();
    // Only requests for block 201 are answered here, with a failure; returning false lets the
    // others through to their normal handling.
    Tap([](const SeenRequest& request, int& result, std::vector<uint8_t>&) {
        if (request.m_Code != 0xC010CD69 || request.Uuid() != 201)
            return false;
        result = -65549;
        return true;
    });
    EXPECT_EQ(NURVO_E_DEV_DRIVER, af.ExclAccess(KY_EXCL_ACCESS_RELEASE));
    // Blocks 202 and 203 are still released after 201 has failed; stopping there would leave them
    // locked.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{200, 1}, {201, 1}, {202, 1}, {203, 1}}), ExclusiveRequests());
    // 0 and 5 lie just outside the valid commands 1 to 4.
    EXPECT_EQ(NURVO_E_INVALID_ARG, af.ExclAccess(static_cast<KyExclAccessCmd>(0)));
    EXPECT_EQ(NURVO_E_INVALID_ARG, af.ExclAccess(static_cast<KyExclAccessCmd>(5)));
}

TEST(KyAfEmptyTest, AFunctionWithoutProxiesGrantsEverything)
{
    KyAf af;
    // With no blocks to ask, all four commands succeed; the command itself is still checked, as
    // the 0 below shows.
    for (int command = 1; command <= 4; ++command)
        EXPECT_EQ(NURVO_OK, af.ExclAccess(static_cast<KyExclAccessCmd>(command)));
    EXPECT_EQ(NURVO_E_INVALID_ARG, af.ExclAccess(static_cast<KyExclAccessCmd>(0)));
    KyProxyI2CM* proxy = nullptr;
    EXPECT_EQ(NURVO_E_NOT_FOUND, af.GetProxy(proxy));
}

// The child side: takes the firmware flash's API function and holds it.
NURVO_TEST_CHILD_ROLE(HoldFirmwareFlash)
{
    KyPcieProxyCORE core;
    KyAf af;
    // The conditions run in order and stop at the first failure, so the child ends with 2 without
    // having reported.
    if (core.Open(0, true) != NURVO_OK || af.Init(KY_AF_SPIMF, "FPGA_FIRMWARE", &core, -1) != NURVO_OK ||
        af.ExclAccess(KY_EXCL_ACCESS_ACQUIRE) != NURVO_OK)
        return 2;
    // Sent only once the lock is held; an earlier report would let the parent race for the flash.
    TestChildReport("holding");
    // The child never lets go by itself, so the lock lasts until the parent kills it.
    for (;;)
        ::pause();
}

TEST_F(KyAfTest, AnotherProcessIsRefusedTheFlashWhileOneHoldsIt)
{
    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    TestChild child;
    ASSERT_TRUE(child.Start("HoldFirmwareFlash"));
    std::string line;
    ASSERT_TRUE(child.WaitReport(line));
    ASSERT_EQ("holding", line);

    KyAf af;
    // Init succeeds while the flash is held elsewhere; only the access requests and the read are
    // refused.
    ASSERT_EQ(NURVO_OK, af.Init(KY_AF_SPIMF, "FPGA_FIRMWARE", core.get(), -1));
    EXPECT_EQ(NURVO_E_IN_USE, af.ExclAccess(KY_EXCL_ACCESS_ACQUIRE));
    EXPECT_EQ(NURVO_E_IN_USE, af.ExclAccess(KY_EXCL_ACCESS_PROBE));
    KyProxySPIMF* flash = nullptr;
    ASSERT_EQ(NURVO_OK, af.GetProxy(flash, ""));
    unsigned char byte = 0;
    int read = 0;
    // The lock also covers plain reads, not just attempts to acquire it.
    EXPECT_EQ(NURVO_E_IN_USE, flash->Read(&byte, 0, 1, read));

    // SIGKILL gives the child no chance to release anything, so the lock has to go with the
    // process.
    child.Kill(SIGKILL);
    // Waiting first makes sure the child is gone; without it the next acquire could still meet the
    // old lock.
    int status = child.Wait();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(NURVO_OK, af.ExclAccess(KY_EXCL_ACCESS_ACQUIRE));
    EXPECT_EQ(NURVO_OK, flash->Read(&byte, 0, 1, read));
    EXPECT_EQ(NURVO_OK, af.ExclAccess(KY_EXCL_ACCESS_RELEASE));
}

} // namespace
