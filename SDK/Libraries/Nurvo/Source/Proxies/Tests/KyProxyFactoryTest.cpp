// The proxy factory, its type tables and the proxy collections.
#include "ProxyFixture.h"

#include "Proxies/KyProxyBoardBlocks.h"
#include "Proxies/KyProxyBusBlocks.h"

#include <set>

namespace {

// Tests that call WriteCards with SkippingCard before OpenCore run on that card; the others run on
// what the base fixture provides.
class KyProxyFactoryTest : public ProxyFixture
{
protected:
    // A card whose functions hold blocks the factory must skip.
    static std::string SkippingCard()
    {
        // Blocks count from 1 in list order, so BC_A is AF_TEST#1.1 and DF_UNSERVED is
        // AF_TEST#1.4. Code 24 is valid for a BC_ block, so XX_NOPREFIX fails by its prefix alone.
        // AF_DUP holds two blocks equal in code and role, and AF_EMPTY has no block list.
        return Card("",
                    "[function AF_TEST]\n"
                    "blocks = BC_A BC_NOTYPE BC_UNKNOWN DF_UNSERVED XX_NOPREFIX BC_ASITXG BC_B\n"
                    "[block BC_A]\ncode = 24\nrole = first\n"
                    "[block BC_NOTYPE]\ncode = none\n"
                    "[block BC_UNKNOWN]\ncode = 999\n"
                    "[block DF_UNSERVED]\ncode = 7\n"
                    "[block XX_NOPREFIX]\ncode = 24\n"
                    "[block BC_ASITXG]\ncode = 2\n"
                    "[block BC_B]\ncode = 13\nrole = second\nuuid = 40\n"
                    "[function AF_DUP]\nport = 2\nblocks = BC_D BC_E\n"
                    "[block BC_D]\ncode = 11\nrole = x\n"
                    "[block BC_E]\ncode = 11\nrole = x\n"
                    "[function AF_EMPTY]\n");
    }
};

TEST_F(KyProxyFactoryTest, TheDefaultCardsBlocksBecomeProxies)
{
    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    const struct
    {
        const char* m_Prefix;
        int m_Port;
        // The type must come from the block's code in the card, since the call passes only the
        // function name and the port.
        KyProxyType m_Type;
    } functions[] = {
        {"AF_SPIMF#1", -1, KY_PROXY_SPIMF},       {"AF_REBOOT#1", -1, KY_PROXY_REBOOT},
        {"AF_LEDBOARD#1", -1, KY_PROXY_LEDB},     {"AF_GENLOCKCTRL_AF#1", -1, KY_PROXY_GENLOCKCTRL},
        {"AF_TODCLKCTRL_AF#1", -1, KY_PROXY_TODCLKCTRL}, {"AF_GPSTIME#1", -1, KY_PROXY_GPSTIME},
        {"AF_TEMPFANMGR_AF#1", -1, KY_PROXY_TEMPFANMGR}, {"AF_KEEPALIVE#1", 1, KY_PROXY_KA},
        {"AF_I2CM#1", -1, KY_PROXY_I2CM},         {"AF_SPIM#1", -1, KY_PROXY_SPIM},
    };
    KyProxyFactory factory(core.get());
    std::set<int> uuids;
    for (const auto& function : functions)
    {
        SCOPED_TRACE(function.m_Prefix);
        KyProxyCollection proxies;
        // An ASSERT rather than an EXPECT, because the checks below index position 0 and would use
        // a null proxy if nothing had been created.
        ASSERT_EQ(NURVO_OK, factory.CreateProxies(function.m_Prefix, function.m_Port, proxies));
        ASSERT_EQ(1, proxies.Count());
        EXPECT_EQ(function.m_Type, proxies[0]->Type());
        EXPECT_EQ(function.m_Type, proxies.GetType(0));
        EXPECT_EQ(function.m_Port, proxies[0]->PortIndex());
        EXPECT_EQ(core->m_pDriver, proxies[0]->Driver());
        EXPECT_EQ(proxies[0], proxies.Get(KyProxyId(function.m_Type, "")));
        // The uuid is copied out before Destroy ends the proxy's life, so uniqueness can be judged
        // across all functions after the loop.
        uuids.insert(proxies[0]->InstanceUuid());
        proxies.Destroy();
    }
    // The set drops duplicates: ten rows with one proxy each give ten entries only if no two
    // proxies share a uuid. A row added to the table must raise this number.
    EXPECT_EQ(10u, uuids.size());
}

TEST_F(KyProxyFactoryTest, BlocksThatCannotBeServedAreSkipped)
{
    WriteCards(SkippingCard());
    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    KyProxyFactory factory(core.get());
    KyProxyCollection proxies;
    // Skipping a block is no failure: the call returns NURVO_OK although four of the seven blocks
    // yield no proxy.
    ASSERT_EQ(NURVO_OK, factory.CreateProxies("AF_TEST#1", -1, proxies));
    // The transmit generator is served; the blocks without type, with
    // unknown codes or without prefix are not.
    ASSERT_EQ(3, proxies.Count());
    // Positions close up over the skipped blocks: blocks 1, 6 and 7 of the card land at 0, 1 and
    // 2, still in card order.
    EXPECT_EQ(KY_PROXY_SPIMF, proxies.GetType(0));
    EXPECT_EQ("first", proxies.GetRole(0));
    EXPECT_EQ(KY_PROXY_ASITXG, proxies.GetType(1));
    EXPECT_EQ(KY_PROXY_REBOOT, proxies.GetType(2));
    EXPECT_EQ("second", proxies.GetRole(2));
    // BC_B names its uuid in the card, and that number must reach the proxy unchanged.
    EXPECT_EQ(40, proxies[2]->InstanceUuid());
    proxies.Destroy();

    // Asked for by name, the blocks skipped above report why they fail. A block that exists but
    // cannot be served gives NURVO_E_NOT_SUPPORTED, while a name absent from the card gives
    // NURVO_E_NOT_FOUND.
    const std::pair<const char*, NURVO_RESULT> blocks[] = {
        {"BC_A", NURVO_OK},
        {"BC_NOTYPE", NURVO_E_NOT_SUPPORTED},
        {"BC_UNKNOWN", NURVO_E_NOT_SUPPORTED},
        {"DF_UNSERVED", NURVO_E_NOT_SUPPORTED},
        {"XX_NOPREFIX", NURVO_E_NOT_SUPPORTED},
        {"BC_ASITXG", NURVO_OK},
        {"BC_MISSING", NURVO_E_NOT_FOUND},
    };
    for (const auto& block : blocks)
    {
        SCOPED_TRACE(block.first);
        KyProxyId id;
        // The start value is a non-null address that is no proxy, so a failing call is seen to
        // write null itself. The delete below relies on this too: it frees a proxy the caller
        // owns, or does nothing on null.
        KyProxy* proxy = reinterpret_cast<KyProxy*>(&id);
        EXPECT_EQ(block.second, factory.CreateProxy(block.first, -1, id, proxy));
        EXPECT_EQ(block.second == NURVO_OK, proxy != nullptr);
        delete proxy;
    }

    // An instance without block 1: empty, and no failure.
    ASSERT_EQ(NURVO_OK, factory.CreateProxies("AF_EMPTY#1", -1, proxies));
    EXPECT_EQ(0, proxies.Count());
    // Blocks of one type and role: the later one answers the id.
    ASSERT_EQ(NURVO_OK, factory.CreateProxies("AF_DUP#1", 1, proxies));
    ASSERT_EQ(2, proxies.Count());
    EXPECT_EQ(proxies[1], proxies.Get(KyProxyId(KY_PROXY_LEDB, "x")));
    // Both blocks stay in the collection, but a search by id yields the last match. The proxy at
    // position 0 can then be reached by position only.
    EXPECT_EQ(1, proxies.GetIndexOf(KyProxyId(KY_PROXY_LEDB, "x")));
    EXPECT_NE(proxies[0]->InstanceUuid(), proxies[1]->InstanceUuid());
    proxies.Destroy();
}

TEST_F(KyProxyFactoryTest, AFailingReadOfABlockNameDestroysTheCollection)
{
    WriteCards(SkippingCard());
    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    // The name of block 4 cannot be read: the two proxies made before go.
    Tap([](const SeenRequest& request, int& result, std::vector<uint8_t>&) {
        // The code is compared first, so the name at byte 40 is read only from requests of this
        // kind. Returning false leaves the request to the emulated driver; returning true answers
        // it with the result set here.
        if (request.m_Code != 0xC070CD6E ||
            std::string(reinterpret_cast<const char*>(request.m_Request.data() + 40)) != "AF_TEST#1.4")
            return false;
        result = -65549;
        return true;
    });
    KyProxyFactory factory(core.get());
    KyProxyCollection proxies;
    // BC_A stands before block 4, so a proxy already exists when the read fails. The caller gets
    // the driver's error and an empty collection, never a partly filled one.
    EXPECT_EQ(NURVO_E_DEV_DRIVER, factory.CreateProxies("AF_TEST#1", -1, proxies));
    EXPECT_EQ(0, proxies.Count());
}

TEST(KyProxyTypeTableTest, CodesLeadToTheirTypes)
{
    const struct
    {
        // Chooses the table, since one number can mean different things in each: 8 is
        // KY_PROXY_I2CM as a block code but KY_PROXY_ASIRX as a DF code, and 24 is known only as a
        // block code.
        bool m_Block;
        int m_Code;
        NURVO_RESULT m_Result;
        KyProxyType m_Type;
    } cases[] = {
        {true, 0, NURVO_E_NOT_SUPPORTED, KY_PROXY_NONE},  {true, 13, NURVO_OK, KY_PROXY_REBOOT},
        {true, 24, NURVO_OK, KY_PROXY_SPIMF},             {true, 8, NURVO_OK, KY_PROXY_I2CM},
        {true, 40, NURVO_OK, KY_PROXY_SI2166ITF},         {true, 999, NURVO_E_NOT_SUPPORTED, KY_PROXY_NONE},
        {false, 8, NURVO_OK, KY_PROXY_ASIRX},             {false, 7, NURVO_E_NOT_SUPPORTED, KY_PROXY_NONE},
        {false, 9, NURVO_E_NOT_SUPPORTED, KY_PROXY_NONE}, {false, 24, NURVO_E_NOT_SUPPORTED, KY_PROXY_NONE},
        {false, 0, NURVO_E_NOT_SUPPORTED, KY_PROXY_NONE}, {false, 25, NURVO_OK, KY_PROXY_SPIPROM},
        {false, 46, NURVO_OK, KY_PROXY_NW},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.m_Code);
        // No row expects KY_PROXY_SPIM, so the check below fails if a lookup leaves its output
        // unwritten. An unknown code must reset it to KY_PROXY_NONE.
        KyProxyType type = KY_PROXY_SPIM;
        EXPECT_EQ(test.m_Result, test.m_Block ? KyProxyFactory::BcType2Proxy(test.m_Code, type)
                                              : KyProxyFactory::DfType2Proxy(test.m_Code, type));
        EXPECT_EQ(test.m_Type, type);
    }
    // Every block type is reached from its code and has a minimum driver
    // version; its request code has the block type, except the event's.
    for (int i = 0; i < KY_PROXY_TYPE_COUNT; ++i)
    {
        const KyProxyTypeInfo& info = KY_PROXY_TYPES[i];
        SCOPED_TRACE(info.m_pClassName);
        // The block type is the second lowest byte of the request code: 0xC070CD6E shifted right
        // by 8 and masked gives 0xCD.
        EXPECT_EQ(info.m_Type == KY_PROXY_CORE_EVENT ? 0xCCu : 0xCDu, (info.m_Code >> 8) & 0xFF);
        EXPECT_EQ(0xC0000000u, info.m_Code & 0xC0000000u);
        // Types up to KY_PROXY_CORE_VPD in enum order need neither a block code nor a minimum
        // version. A new block type has to come after it to be covered by the checks below.
        if (info.m_Type <= KY_PROXY_CORE_VPD)
            continue;
        KyProxyType type = KY_PROXY_NONE;
        // A negative m_BcCode marks a type that is reached through its DF code instead.
        if (info.m_BcCode >= 0)
            EXPECT_EQ(NURVO_OK, KyProxyFactory::BcType2Proxy(info.m_BcCode, type));
        else
            EXPECT_EQ(NURVO_OK, KyProxyFactory::DfType2Proxy(info.m_DfCode, type));
        EXPECT_EQ(info.m_Type, type);
        bool found = false;
        for (const KyProxyMinDrvVersion& row : PROXY_MIN_DRV_VERSIONS)
            found = found || row.m_Type == info.m_Type;
        EXPECT_TRUE(found);
    }
}

TEST_F(KyProxyFactoryTest, DriverVersionsAreComparedPartByPart)
{
    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    const struct
    {
        std::vector<uint8_t> m_Driver;
        KyProxyType m_Type;
        NURVO_RESULT m_Result;
    } cases[] = {
        {Words({2, 0, 0, 313}), KY_PROXY_DISEQC, NURVO_E_DRIVER_INCOMP},
        {Words({2, 0, 0, 314}), KY_PROXY_DISEQC, NURVO_OK},
        {Words({1, 99, 0, 0}), KY_PROXY_GENLOCKCTRL, NURVO_OK},
        {Words({1, 11, 8, 269}), KY_PROXY_GENLOCKCTRL, NURVO_E_DRIVER_INCOMP},
        {Words({3, 0, 0, 0}), KY_PROXY_CHSDIRX, NURVO_OK},
        {Words({1, 0, 4, 47}), KY_PROXY_SPIMF, NURVO_E_DRIVER_INCOMP},
        {Words({0, 99, 99, 99}), KY_PROXY_SPIMF, NURVO_E_DRIVER_INCOMP},
    };
    for (const auto& test : cases)
    {
        Tap(ReplyTo(0xC010CD60, test.m_Driver));
        EXPECT_EQ(test.m_Result, KyProxyUtility::CheckDriverVersion(core.get(), test.m_Type)) << test.m_Type;
    }
    Tap(FailWith(0xC010CD60, -65542));
    // If the version cannot be read, the driver's own error is passed on instead of being reported
    // as an incompatible version.
    EXPECT_EQ(NURVO_E_NOT_FOUND, KyProxyUtility::CheckDriverVersion(core.get(), KY_PROXY_SPIMF));
    Tap(ReplyTo(0xC010CD60, Words({2, 0, 0, 0})));
    KyAfUtility utility(core.get());
    EXPECT_EQ(NURVO_E_DRIVER_INCOMP, utility.CheckDriverVersion(KY_AF_NW));
    EXPECT_EQ(NURVO_OK, utility.CheckDriverVersion(KY_AF_SPIMF));
    // The value 16 is no API function type, so it is refused as an argument, whatever the driver's
    // version.
    EXPECT_EQ(NURVO_E_INVALID_ARG, utility.CheckDriverVersion(static_cast<KyAfType>(16)));
}

TEST(KyProxyCollectionTest, PositionsIdsAndOwnership)
{
    KyProxyCollection collection;
    // The first argument can be null here because the test only stores the proxies and sends
    // nothing through them.
    KyProxy* a = new KyProxyLEDB(nullptr, "a", -1, 1);
    KyProxy* b = new KyProxyLEDB(nullptr, "b", -1, 2);
    collection.Add(KyProxyId(KY_PROXY_LEDB, "a"), a);
    collection.Add(KyProxyId(KY_PROXY_LEDB, "b"), b);
    EXPECT_EQ(2, collection.Count());
    EXPECT_EQ(nullptr, collection[-1]);
    EXPECT_EQ(nullptr, collection[2]);
    EXPECT_EQ("", collection.GetRole(5));
    EXPECT_EQ(KY_PROXY_NONE, collection.GetType(-3));
    EXPECT_EQ(-1, collection.GetIndexOf(KyProxyId(KY_PROXY_LEDB, "c")));
    // The role "a" exists, but under another type: an id matches only when both type and role
    // agree.
    EXPECT_EQ(nullptr, collection.Get(KyProxyId(KY_PROXY_REBOOT, "a")));

    KyProxyCollection other;
    other.Add(collection);
    // Adding a collection to itself must append its two entries once and stop, giving a, b, a, b.
    // The later b at position 3 is then the one found by id.
    other.Add(other);
    ASSERT_EQ(4, other.Count());
    EXPECT_EQ(b, other[3]);
    EXPECT_EQ(3, other.GetIndexOf(KyProxyId(KY_PROXY_LEDB, "b")));
    other.Clear();              // the proxies stay with the first collection
    EXPECT_EQ(0, other.Count());
    EXPECT_EQ(a, collection[0]);
    // The proxies are deleted here, once. The other collection held each pointer twice and was
    // therefore cleared, not destroyed.
    collection.Destroy();
    EXPECT_EQ(0, collection.Count());
}

} // namespace
