// The channel adaptor's receive FIFO emptied by Reset and SetRxControl(0)
// while another thread reads: a reset never leaves the reader's position
// behind, so reads only ever return whole packets that were written.
#include "SoftModem/BasicSwDemod.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(BasicSwDemod, ResetWhileReadingKeepsTheFifoConsistent)
{
    BasicSwDemod sw(nullptr, -1);
    KyDemodPars dvbt;
    dvbt.SetModType(NURVO_MOD_DVBT);
    ASSERT_EQ(sw.SetDemodControl(dvbt, false, 0, 64e6 / 7), NURVO_OK);
    ASSERT_EQ(sw.SetRxMode(17), NURVO_OK);      // packets as they are
    ASSERT_EQ(sw.SetRxControl(1), NURVO_OK);

    // Each round the reader starts reading a large batch and the reset
    // follows at once, so that it lands while the read copies.
    constexpr int kPackets = 1000;
    constexpr int kBatchBytes = kPackets * 188;
    constexpr int kRounds = 300;
    std::atomic<int> go{-1};
    std::atomic<int> reading{-1};
    std::atomic<int> done{-1};
    std::atomic<long long> badPackets{0};
    std::thread reader([&] {
        std::vector<unsigned char> buf(kBatchBytes);
        for (int round = 0; round < kRounds; ++round)
        {
            while (go != round && go < kRounds)
                std::this_thread::yield();
            if (go >= kRounds)
                break;
            int load = 0;
            sw.GetFifoLoad(load);
            reading = round;
            // Refused when the reset came first; else whole packets.
            if (load > 0 && sw.Read(reinterpret_cast<char*>(buf.data()), load) == NURVO_OK)
                for (int at = 0; at + 188 <= load; at += 188)
                    if (buf[static_cast<size_t>(at)] != 0x47 || buf[static_cast<size_t>(at) + 187] != (round & 0xFF))
                        ++badPackets;
            done = round;
        }
    });

    KyStreamSelPars sel{};
    std::vector<unsigned char> batch(kBatchBytes);
    for (int round = 0; round < kRounds; ++round)
    {
        for (int p = 0; p < kPackets; ++p)
        {
            unsigned char* pk = &batch[static_cast<size_t>(p) * 188];
            pk[0] = 0x47;
            std::fill(pk + 1, pk + 188, static_cast<unsigned char>(round));
        }
        EXPECT_EQ(sw.SetRxControl(1), NURVO_OK);
        BasicSwDemod::WriteDataFunc(&sw, sel, batch.data(), kBatchBytes, KyFractionInt64{-1, 1});
        go = round;
        while (reading != round)
            std::this_thread::yield();
        EXPECT_EQ(round % 2 == 0 ? sw.Reset(0) : sw.SetRxControl(0), NURVO_OK);
        while (done != round)
            std::this_thread::yield();
        int load = -1;
        sw.GetFifoLoad(load);
        if (load != 0)
        {
            ADD_FAILURE() << "the FIFO holds " << load << " bytes after the reset of round " << round;
            go = kRounds;
            break;
        }
    }
    reader.join();
    EXPECT_EQ(badPackets, 0);
    sw.SetRxControl(0);
}
