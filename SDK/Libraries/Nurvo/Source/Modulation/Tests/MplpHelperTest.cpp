// The transport-stream output paths of the multi-PLP channel against a
// stand-in port: the staging ring's size and the port's set-up per standard,
// and that a block is either taken whole or offered again, so no byte is
// lost when the port's FIFO is full or refuses a write.
#include "Modulation/MplpHelper.h"

#include "Device/DeviceCodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int MplpHelperCapTxT2Mi = 172;
constexpr int MplpHelperCapTxDvbT2 = 159;
constexpr int MplpHelperCapTxAtsc3 = 149;
constexpr int MplpHelperCapTxDvbC2 = 154;

} // namespace

// A transport-stream port whose FIFO the test fills and empties.
class MplpHelperPort : public KyOutpChannel
{
public:
    NURVO_RESULT GetDescriptor(KyHwFuncDesc& desc) override
    {
        desc = KyHwFuncDesc();
        return NURVO_OK;
    }
    NURVO_RESULT GetFifoSize(int& size) override
    {
        size = m_FifoSize;
        return NURVO_OK;
    }
    NURVO_RESULT GetFifoLoad(int& load, int) override
    {
        load = m_Load;
        return NURVO_OK;
    }
    NURVO_RESULT GetTxControl(int& control) override
    {
        control = m_Tx;
        return NURVO_OK;
    }
    NURVO_RESULT SetTsRateBps(int rate) override
    {
        m_Rates.push_back(rate);
        return NURVO_OK;
    }
    NURVO_RESULT SetTxControl(int control) override
    {
        m_Tx = control;
        return NURVO_OK;
    }
    NURVO_RESULT SetTxMode(int txMode, int stuffMode) override
    {
        m_TxMode = txMode;
        m_StuffMode = stuffMode;
        return NURVO_OK;
    }
    NURVO_RESULT Write(char* buffer, int numBytes, int) override
    {
        if (m_Refuse > 0)
        {
            --m_Refuse;
            return NURVO_E_BUF_TOO_LARGE;
        }
        m_Data.insert(m_Data.end(), buffer, buffer + numBytes);
        m_Load += numBytes;
        m_Writes++;
        return NURVO_OK;
    }

    int m_FifoSize = 8 << 20;
    int m_Load = 0;
    int m_Tx = 1;
    int m_TxMode = -1;
    int m_StuffMode = -1;
    int m_Refuse = 0;
    int m_Writes = 0;
    std::vector<int> m_Rates;
    std::vector<uint8_t> m_Data;
};

class MplpHelperTest : public ::testing::Test
{
protected:
    // A helper on a new stand-in port with the capabilities.
    MplpHelper& Make(std::initializer_list<int> caps, int fifoSize = 8 << 20)
    {
        KyCaps set(DeviceCodes::CAP_ASI);
        for (int cap : caps)
            set |= KyCaps(cap);
        auto port = std::make_unique<MplpHelperPort>();
        port->m_FifoSize = fifoSize;
        m_pPort = port.get();
        m_pHelper.reset(new MplpHelper(std::move(port), nullptr, set));
        return *m_pHelper;
    }
    // DVB-T2 with one PLP and T2-MI output at the rate.
    static KyDvbT2Pars T2Mi(int rate)
    {
        KyDvbT2Pars pars;
        pars.m_T2Mi.m_Enabled = true;
        pars.m_T2Mi.m_TsRate = rate;
        return pars;
    }
    static KyAtsc3Pars Atsc3(int bandwidth)
    {
        KyAtsc3Pars pars;
        pars.SetDefaultPars();
        pars.m_Bandwidth = bandwidth;
        return pars;
    }
    static KyVirtualOutData T2MiBlock(std::vector<uint8_t>& bytes)
    {
        KyVirtualOutData data{};
        data.m_DataType = KyVirtualOutData::T2MI_TS188;
        data.u.m_T2Mi.m_pData = bytes.data();
        data.u.m_T2Mi.m_NumBytes = static_cast<int>(bytes.size());
        return data;
    }
    // Bytes start, start + 1, ... (mod 256).
    static std::vector<uint8_t> Counting(int n, int start)
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        for (int i = 0; i < n; i++)
            bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(start + i);
        return bytes;
    }

    // The port has what was taken, in order, but for what the ring holds.
    void ExpectSentInOrder(MplpHelper& helper, const std::vector<uint8_t>& taken)
    {
        const std::vector<uint8_t>& sent = m_pPort->m_Data;
        ASSERT_EQ(taken.size(), sent.size() + static_cast<size_t>(helper.TsRingLoad()));
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), taken.begin()));
    }

    MplpHelperPort* m_pPort = nullptr;
    std::unique_ptr<MplpHelper> m_pHelper;
};

//-----------------------------------------------------------------------------
// Set-up of the transport-stream outputs

TEST_F(MplpHelperTest, T2MiRingHoldsTenMillisecondsOfTheRate)
{
    const struct
    {
        int m_Rate;
        NURVO_RESULT m_Result;
        int m_RingSize;
    } cases[] = {
        {0, NURVO_E_INVALID_RATE, 0},          {-1, NURVO_E_INVALID_RATE, 0},
        {72000000, NURVO_E_INVALID_RATE, 0},   {1, NURVO_OK, 376},
        {200000, NURVO_OK, 376},               {1000000, NURVO_OK, 1128},
        {30000000, NURVO_OK, 37412},           {71999999, NURVO_OK, 478 * 188},
    };
    for (const auto& c : cases)
    {
        MplpHelper& helper = Make({MplpHelperCapTxT2Mi, MplpHelperCapTxDvbT2});
        KyDvbT2Pars pars = T2Mi(c.m_Rate);
        EXPECT_EQ(c.m_Result, helper.SetModControl(11, &pars)) << c.m_Rate;
        EXPECT_EQ(c.m_RingSize, helper.TsRingSize()) << c.m_Rate;
        if (c.m_Result == NURVO_OK)
            EXPECT_EQ(std::vector<int>{c.m_Rate}, m_pPort->m_Rates) << c.m_Rate;
        else
            EXPECT_TRUE(m_pPort->m_Rates.empty()) << c.m_Rate;
    }
}

TEST_F(MplpHelperTest, Atsc3PacksIqAtTheRateOfItsBandwidth)
{
    const struct
    {
        int m_Bandwidth;
        NURVO_RESULT m_Result;
        int m_TsRate;
        int m_RingSize;
    } cases[] = {
        {0, NURVO_OK, 170420459, 213004},
        {1, NURVO_OK, 198823868, 1321 * 188},
        {2, NURVO_OK, 227227278, 1510 * 188},
        {3, NURVO_E_INVALID_BANDWIDTH, 0, 0},
    };
    for (const auto& c : cases)
    {
        MplpHelper& helper = Make({MplpHelperCapTxAtsc3});
        KyAtsc3Pars pars = Atsc3(c.m_Bandwidth);
        EXPECT_EQ(c.m_Result, helper.SetModControl(69, &pars)) << c.m_Bandwidth;
        EXPECT_EQ(c.m_RingSize, helper.TsRingSize()) << c.m_Bandwidth;
        if (c.m_Result != NURVO_OK)
            continue;
        EXPECT_EQ(std::vector<int>{c.m_TsRate}, m_pPort->m_Rates);
        EXPECT_EQ(23, m_pPort->m_TxMode);
        EXPECT_EQ(0, m_pPort->m_StuffMode);
    }
}

TEST_F(MplpHelperTest, RingMustFitThePortsFifo)
{
    for (int fifo : {213003, 213004})
    {
        MplpHelper& helper = Make({MplpHelperCapTxAtsc3}, fifo);
        KyAtsc3Pars pars = Atsc3(0);
        EXPECT_EQ(fifo == 213004 ? NURVO_OK : NURVO_E_BUF_TOO_SMALL, helper.SetModControl(69, &pars));
    }
}

TEST_F(MplpHelperTest, StandardsWithoutATransportStreamFormAreRefused)
{
    // DVB-C2 may be modulated here but has no form for an ASI port.
    MplpHelper& helper = Make({MplpHelperCapTxDvbC2});
    KyDvbC2Pars c2;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, helper.SetModControl(52, &c2));
    // DVB-T2 without T2-MI output needs TX_DVBT2, and has no TS form either.
    MplpHelper& t2 = Make({MplpHelperCapTxDvbT2});
    KyDvbT2Pars plain;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, t2.SetModControl(11, &plain));
    // T2-MI output needs TX_T2MI.
    MplpHelper& noT2Mi = Make({MplpHelperCapTxDvbT2});
    KyDvbT2Pars t2mi = T2Mi(1000000);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, noT2Mi.SetModControl(11, &t2mi));
    EXPECT_EQ(0, noT2Mi.TsRingSize());
}

//-----------------------------------------------------------------------------
// Blocks are taken whole or offered again

TEST_F(MplpHelperTest, T2MiBlockWaitsWhileThePortsFifoIsFull)
{
    MplpHelper& helper = Make({MplpHelperCapTxT2Mi, MplpHelperCapTxDvbT2});
    KyDvbT2Pars pars = T2Mi(1000000);
    ASSERT_EQ(NURVO_OK, helper.SetModControl(11, &pars));
    ASSERT_EQ(1128, helper.TsRingSize());
    std::vector<uint8_t> expected;

    // Fits the ring: staged, nothing sent yet.
    std::vector<uint8_t> first = Counting(500, 0);
    KyVirtualOutData block = T2MiBlock(first);
    ASSERT_TRUE(MplpHelper::WriteT2MiToOutp(&helper, &block));
    expected.insert(expected.end(), first.begin(), first.end());
    EXPECT_EQ(500, helper.TsRingLoad());
    EXPECT_TRUE(m_pPort->m_Data.empty());

    // Does not fit, and the port cannot take the ring: offered again, and
    // nothing of it staged.
    std::vector<uint8_t> second = Counting(700, 500);
    block = T2MiBlock(second);
    m_pPort->m_Load = m_pPort->m_FifoSize - 499;
    EXPECT_FALSE(MplpHelper::WriteT2MiToOutp(&helper, &block));
    EXPECT_EQ(500, helper.TsRingLoad());
    EXPECT_TRUE(m_pPort->m_Data.empty());
    // A refused port write keeps the ring as well.
    m_pPort->m_Load = 0;
    m_pPort->m_Refuse = 1;
    EXPECT_FALSE(MplpHelper::WriteT2MiToOutp(&helper, &block));
    EXPECT_EQ(500, helper.TsRingLoad());
    // Room again: the ring goes out, the block is staged whole.
    EXPECT_TRUE(MplpHelper::WriteT2MiToOutp(&helper, &block));
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(std::vector<uint8_t>(first), m_pPort->m_Data);
    EXPECT_EQ(700, helper.TsRingLoad());

    // Larger than the ring: it needs the port's room for ring and block.
    std::vector<uint8_t> large = Counting(5000, 1200);
    block = T2MiBlock(large);
    m_pPort->m_Load = m_pPort->m_FifoSize - 5000;
    EXPECT_FALSE(MplpHelper::WriteT2MiToOutp(&helper, &block));
    m_pPort->m_Load = 0;
    EXPECT_TRUE(MplpHelper::WriteT2MiToOutp(&helper, &block));
    expected.insert(expected.end(), large.begin(), large.end());

    // Whatever was taken is at the port or in the ring, in order: a block
    // that does not fit sends the ring out.
    ExpectSentInOrder(helper, expected);
    std::vector<uint8_t> last = Counting(helper.TsRingRoom(), 7);
    block = T2MiBlock(last);
    ASSERT_TRUE(MplpHelper::WriteT2MiToOutp(&helper, &block));
    EXPECT_EQ(static_cast<int>(last.size()), helper.TsRingLoad());
    expected.insert(expected.end(), last.begin(), last.end());
    ExpectSentInOrder(helper, expected);
}

TEST_F(MplpHelperTest, IqBlockIsPackedOnlyWhenItsPacketsCanBeStaged)
{
    MplpHelper& helper = Make({MplpHelperCapTxAtsc3}, 1 << 20);
    KyAtsc3Pars pars = Atsc3(0);
    ASSERT_EQ(NURVO_OK, helper.SetModControl(69, &pars));
    KyAtsc3ParamInfo info;
    ASSERT_EQ(NURVO_OK, pars.GetParamInfo(info));
    IqTsPacketizer reference;
    ASSERT_EQ(NURVO_OK, reference.Init(IqTsPacketizer::FORMAT_0, info.m_FrameLengthSamples, 1000));
    std::vector<uint8_t> expected;
    uint16_t next = 0;
    // Offers a block of pairs; when taken, the reference packs it too.
    auto offer = [&](int numPairs) {
        std::vector<uint16_t> samples(2 * static_cast<size_t>(numPairs));
        for (auto& s : samples)
            s = next++;
        unsigned char* buffers[] = {reinterpret_cast<unsigned char*>(samples.data())};
        KyVirtualOutData data{};
        data.m_DataType = KyVirtualOutData::IQ_INT16;
        data.u.m_Iq.m_pIqBuffers = buffers;
        data.u.m_Iq.m_NumIqBuffers = 1;
        data.u.m_Iq.m_NumIqBytes = 4 * numPairs;
        const bool taken = MplpHelper::WriteIqToTsOutp(&helper, &data);
        if (!taken)
        {
            next = static_cast<uint16_t>(next - samples.size());
            return false;
        }
        for (int done = 0; done < numPairs;)
        {
            int consumed = 0;
            uint8_t* packet = nullptr;
            reference.CreateTsp(samples.data() + 2 * done, numPairs - done, consumed, packet);
            done += consumed;
            if (packet != nullptr)
                expected.insert(expected.end(), packet, packet + 188);
        }
        return true;
    };

    // 213,000 bytes of room: 1,133 packets of 61 pairs stage at once.
    ASSERT_TRUE(offer(1133 * 61 - 7));
    EXPECT_TRUE(m_pPort->m_Data.empty());
    // Two more packets do not fit; the port is full: not taken.
    m_pPort->m_Load = m_pPort->m_FifoSize - 1000;
    EXPECT_FALSE(offer(2 * 61));
    EXPECT_TRUE(m_pPort->m_Data.empty());
    // The port drained: taken, and the ring went out first.
    m_pPort->m_Load = 0;
    EXPECT_TRUE(offer(2 * 61));
    ExpectSentInOrder(helper, expected);
    // A block larger than the ring passes through when the port has room.
    m_pPort->m_Load = m_pPort->m_FifoSize - 300000;
    EXPECT_FALSE(offer(100000));
    m_pPort->m_Load = 0;
    EXPECT_TRUE(offer(100000));
    EXPECT_TRUE(offer(5));
    ExpectSentInOrder(helper, expected);
}
