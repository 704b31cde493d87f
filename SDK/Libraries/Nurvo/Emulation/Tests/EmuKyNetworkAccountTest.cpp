// The emulated AV-over-IP card's network block (/dev/KyPcie5, its ports'
// wires looped) accounts its own processor time: its device thread's copies
// from the transmit ring into the receive ring are the card's whole, and its
// handling of the host's pipe requests is the card's on the host's thread,
// the host's side of those requests not.
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "ThreadCpu.h"

#include "Core/EmuCpuAccount.h"
#include "Core/EmuDefaultCards.h"
#include "Device/IDevice.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyPalPipe_Nw.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int64_t Ms = 1000000;

class EmuKyNetworkAccount : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        std::string cards = EmuDefaultKyAvIpCard();
        ASSERT_TRUE(ReplaceFirst(cards, "wire = host", "wire = loop"));
        ASSERT_TRUE(ReplaceFirst(cards, "wire = host", "wire = loop"));
        WriteCards(cards);
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie5Serial));
        m_Rx = Open(m_RxAf, KyPalPipe_Nw::PIPE_RX_0);
        m_Tx = Open(m_TxAf, KyPalPipe_Nw::PIPE_TX_2);
        ASSERT_NE(nullptr, m_Rx);
        ASSERT_NE(nullptr, m_Tx);
    }
    void TearDown() override
    {
        for (KyPalPipe_Nw* pipe : {m_Tx, m_Rx})
            if (pipe != nullptr)
            {
                pipe->SetOperationalMode(KY_OPMODE_IDLE);
                pipe->ReleaseSharedBuffer();
                pipe->DetachPipe();
            }
        m_TxAf.reset();
        m_RxAf.reset();
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    // A pipe of port 1 on an AF of its own, with a ring of RingBytes.
    KyPalPipe_Nw* Open(std::unique_ptr<KyAf>& af, KyPalPipe_Nw::PipeType type)
    {
        af.reset(new KyAf);
        KyPalPipe_Nw* pipe = nullptr;
        KyProxyNw* nw = nullptr;
        int size = 0;
        if (KyPalPipe_Nw::OpenOnPort(*af, m_Device.m_pDevice->GetProxyCore(), 0, type, KyPalPipe_Nw::PIPE_NONE, pipe,
                                     nw) != NURVO_OK ||
            pipe->AllocateSharedBuffer(RingBytes, size) != NURVO_OK || size != RingBytes)
            return nullptr;
        return pipe;
    }

    static constexpr int RingBytes = 32 << 20;
    KyDevice m_Device;
    std::unique_ptr<KyAf> m_RxAf, m_TxAf;
    KyPalPipe_Nw* m_Rx = nullptr;
    KyPalPipe_Nw* m_Tx = nullptr;
};

TEST_F(EmuKyNetworkAccount, TheDeviceThreadsCopiesAreTheCards)
{
    ASSERT_EQ(NURVO_OK, m_Rx->SetOperationalMode(KY_OPMODE_RUN));
    ASSERT_EQ(NURVO_OK, m_Tx->SetOperationalMode(KY_OPMODE_RUN));
    const int64_t cardBefore = EmuCpuAccount::CardNs();
    const int64_t threadBefore = ThreadCpuNsByName("emu nw tx");
    // Rings full of bytes committed at once, the host looking rarely: the
    // copies are the device thread's alone.
    constexpr int Step = RingBytes - 4096;
    for (int round = 0; round < 8; ++round)
    {
        ASSERT_EQ(NURVO_OK, m_Tx->Seek(Step));
        int load = 0;
        for (int i = 0; i < 2000 && load < Step; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(NURVO_OK, m_Rx->GetLoad(load));
        }
        ASSERT_EQ(Step, load) << "the loop did not carry the ring's bytes";
        ASSERT_EQ(NURVO_OK, m_Rx->Seek(load));
    }
    const int64_t thread = ThreadCpuNsByName("emu nw tx") - threadBefore;
    const int64_t card = EmuCpuAccount::CardNs() - cardBefore;
    // 256 MiB copied: tens of milliseconds of the thread's time.
    ASSERT_GT(thread, 10 * Ms);
    EXPECT_GE(card, thread * 9 / 10) << "the device thread's time is not the card's";
}

TEST_F(EmuKyNetworkAccount, ThePipeRequestsAreTheCardsOnTheCallersThread)
{
    // No transmit pipe runs: no device thread, only the requests.
    ASSERT_EQ(NURVO_OK, m_Rx->SetOperationalMode(KY_OPMODE_RUN));
    const int64_t cardBefore = EmuCpuAccount::CardNs();
    const int64_t selfBefore = ThisThreadCpuNs();
    for (int i = 0; i < 20000; ++i)
    {
        int load = -1;
        int contiguous = 0;
        ASSERT_NE(nullptr, m_Rx->GetRxReadPointer(load, contiguous));
        ASSERT_EQ(0, load);
        ASSERT_EQ(NURVO_OK, m_Rx->Seek(0));
    }
    const int64_t self = ThisThreadCpuNs() - selfBefore;
    const int64_t card = EmuCpuAccount::CardNs() - cardBefore;
    EXPECT_GT(card, 0) << "the card's handling of the requests is not counted";
    // The host builds and sends each request: its part is not the card's.
    EXPECT_LT(card, self);
}

} // namespace
