// The classic card's network channels account their threads' processor time
// as the card's: the receive thread that takes the port's frames, and the
// transmit thread that sends the ring's records.
#include "EmuNwRxRig.h"
#include "ThreadCpu.h"

#include "Core/EmuCpuAccount.h"
#include "Network/EmuOrbNwTx.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// The card's processor time and that of the threads started after `before`,
// from the mark to now.
struct CardAndThread
{
    explicit CardAndThread(const std::map<std::string, ThreadCpu>& before)
        : m_Before(before), m_Card0(EmuCpuAccount::CardNs()), m_Thread0(ThreadCpuNsSince(before))
    {
    }
    int64_t Card() const { return EmuCpuAccount::CardNs() - m_Card0; }
    int64_t Thread() const { return ThreadCpuNsSince(m_Before) - m_Thread0; }

    std::map<std::string, ThreadCpu> m_Before;
    int64_t m_Card0;
    int64_t m_Thread0;
};

TEST(EmuOrbNwAccount, TheReceiveThreadsTimeIsTheCards)
{
    EmuNwRxRig rig;
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds));
    // The channel takes over its end as the port's packet socket; its
    // thread starts.
    const auto before = ThreadCpuById();
    rig.Rx().SetControl(1, fds[0]);
    const CardAndThread mark(before);
    const std::vector<uint8_t> frame(1400, 0x5A);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(static_cast<ssize_t>(frame.size()), send(fds[1], frame.data(), frame.size(), 0));
    // The thread takes what is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t thread = mark.Thread();
    const int64_t card = mark.Card();
    rig.Rx().SetControl(0, -1);
    close(fds[1]);
    ASSERT_GT(thread, 0);
    EXPECT_GE(card, thread * 9 / 10) << "the receive thread's time is not the card's";
}

TEST(EmuOrbNwAccount, TheTransmitThreadsTimeIsTheCards)
{
    // Every record falls due at once; frames go nowhere (no socket). The
    // channel's thread starts with it.
    const auto before = ThreadCpuById();
    EmuOrbNwTx tx([] { return uint64_t(1) << 60; });
    constexpr int Header = 24;
    constexpr uint32_t Ring = 4 << 20;
    constexpr uint32_t Frame = 1400;
    constexpr uint32_t Record = 32 + Frame;
    constexpr uint32_t MaxRecord = 1646;
    std::vector<uint8_t> block(Header + Ring);
    std::memcpy(&block[16], &Ring, 4);
    tx.SetBuffer(block.data(), static_cast<int>(block.size()));
    tx.SetControl(3, -1);
    const CardAndThread mark(before);
    auto* read = reinterpret_cast<uint32_t*>(block.data());
    auto* write = reinterpret_cast<uint32_t*>(block.data() + 4);
    uint32_t at = 0;
    for (int round = 0; round < 40; ++round)
    {
        for (int r = 0; r < 1000; ++r)
        {
            uint8_t* record = &block[Header + at];
            std::memset(record, 0, 32);
            const uint32_t magic = 0x4F5242A0;
            std::memcpy(record, &magic, 4);
            record[4] = 32;
            record[16] = static_cast<uint8_t>(Frame);
            record[17] = static_cast<uint8_t>(Frame >> 8);
            std::memset(record + 32, r, Frame);
            at += Record;
            if (at > Ring - MaxRecord)
                at = 0;
        }
        __atomic_store_n(write, at, __ATOMIC_RELEASE);
        for (int i = 0; i < 2000 && __atomic_load_n(read, __ATOMIC_ACQUIRE) != at; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(at, __atomic_load_n(read, __ATOMIC_ACQUIRE)) << "the records were not sent";
    }
    const int64_t thread = mark.Thread();
    const int64_t card = mark.Card();
    tx.SetControl(0, -1);
    ASSERT_GT(thread, 0);
    EXPECT_GE(card, thread * 9 / 10) << "the transmit thread's time is not the card's";
}

} // namespace
