// A receive port fed by a played file: the bytes arrive in order from the
// file's start, the file starts over at its end, an unread FIFO overflows
// and reception goes on; the built-in signal files, the DVB-T one joining
// its end to its start without a hole.
#include "Core/EmuPortStreams.h"
#include "PeerProgram.h"
#include "Signals/EmuSignalFiles.h"

#include <dvbmd_demod.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int PlayerInput = 7;
constexpr uint32_t PlayerReceive = 1u << 5;
constexpr std::chrono::milliseconds PlayerPatience(10000);

class EmuSignalPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/nurvo-player-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        m_Dir = pattern;
        m_Streams.reset(new EmuPortStreams([](int, uint32_t) { return EmuPortStreams::LineFormat(); }));
        m_Streams->AddPort(PlayerInput);
    }
    void TearDown() override
    {
        m_Streams.reset();
        for (const std::string& name : m_Files)
            std::remove((m_Dir + "/" + name).c_str());
        ::rmdir(m_Dir.c_str());
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        m_Files.push_back(name);
        std::ofstream out(m_Dir + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return m_Dir + "/" + name;
    }
    std::vector<uint8_t> Take(size_t count)
    {
        std::vector<uint8_t> bytes(count);
        EXPECT_TRUE(m_Streams->RxRead(PlayerInput, bytes.data(), count, PlayerPatience));
        return bytes;
    }

    std::string m_Dir;
    std::vector<std::string> m_Files;
    std::unique_ptr<EmuPortStreams> m_Streams;
};

TEST_F(EmuSignalPlayerTest, PlaysTheFileFromItsStartAndStartsItOver)
{
    std::vector<uint8_t> file(1000);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::string path = Write("play.bin", file);
    std::atomic<int> prepared{0};
    ASSERT_TRUE(m_Streams->Play(PlayerInput, path, 2000000.0, 4, [&]() { ++prepared; }));
    // A port is fed by one source only.
    EXPECT_FALSE(m_Streams->Play(PlayerInput, path, 2000000.0, 4, nullptr));

    // Nothing arrives before reception starts.
    EXPECT_EQ(0u, m_Streams->RxLoad(PlayerInput));
    m_Streams->RxControlWord(PlayerInput, PlayerReceive);
    const std::vector<uint8_t> got = Take(2500);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(file[i % file.size()], got[i]) << "byte " << i;
    EXPECT_GT(m_Streams->RxTsRate(PlayerInput), 0);

    // A new reception plays the file from its start again; the preparation
    // ran once.
    m_Streams->RxControlWord(PlayerInput, 0);
    m_Streams->RxControlWord(PlayerInput, PlayerReceive | (1u << 22));
    const std::vector<uint8_t> again = Take(8);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), file.begin()));
    EXPECT_EQ(1, prepared.load());
}

TEST_F(EmuSignalPlayerTest, AnUnreadFifoOverflowsAndReceptionGoesOn)
{
    std::vector<uint8_t> file(4096);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i / 4);
    const std::string path = Write("fast.bin", file);
    ASSERT_TRUE(m_Streams->Play(PlayerInput, path, 2.0e9, 4, nullptr));
    m_Streams->RxControlWord(PlayerInput, PlayerReceive);
    int32_t flags[2] = {0, 0};
    const auto deadline = std::chrono::steady_clock::now() + PlayerPatience;
    while ((flags[1] & 2) == 0 && std::chrono::steady_clock::now() < deadline)
        m_Streams->RxFlags(PlayerInput, flags);
    ASSERT_EQ(2, flags[1] & 2);
    EXPECT_EQ(EmuPortStreams::FifoMaxSize, m_Streams->RxLoad(PlayerInput));

    // Read it empty: the flag stays latched until cleared, data goes on
    // arriving in whole units.
    std::vector<uint8_t> drain(EmuPortStreams::FifoMaxSize);
    ASSERT_TRUE(m_Streams->RxRead(PlayerInput, drain.data(), drain.size(), PlayerPatience));
    m_Streams->RxClearFlags(PlayerInput, 2);
    const std::vector<uint8_t> more = Take(64);
    for (size_t i = 4; i < more.size(); i += 4)
        EXPECT_EQ(static_cast<uint8_t>(more[i - 4] + 1), more[i]);
}

TEST_F(EmuSignalPlayerTest, AMissingFilePlaysNothing)
{
    ASSERT_TRUE(m_Streams->Play(PlayerInput, m_Dir + "/absent.bin", 1.0e6, 4, nullptr));
    m_Streams->RxControlWord(PlayerInput, PlayerReceive);
    uint8_t byte = 0;
    EXPECT_FALSE(m_Streams->RxRead(PlayerInput, &byte, 1, std::chrono::milliseconds(50)));
}

TEST_F(EmuSignalPlayerTest, BuiltInSignalFiles)
{
    const std::vector<uint8_t> ts = EmuSignalFiles::TestStream(20, 250);
    ASSERT_EQ(20u * 188, ts.size());
    for (int p = 0; p < 20; ++p)
    {
        const uint8_t* packet = &ts[static_cast<size_t>(p) * 188];
        EXPECT_EQ(0x47, packet[0]);
        EXPECT_EQ(0x0100, (packet[1] & 0x1F) << 8 | packet[2]);
        EXPECT_EQ((250 + p) & 0xF, packet[3] & 0xF);
        EXPECT_EQ(static_cast<uint8_t>(250 + p), packet[187]);
    }

    std::string error;
    m_Files.push_back("stream.ts");
    const std::string path = m_Dir + "/stream.ts";
    ASSERT_TRUE(EmuSignalFiles::WriteIfMissing("ts", path, error)) << error;
    EXPECT_EQ(EmuSignalFiles::TestStream(EmuSignalFiles::TestPackets), ReadBytes(path));

    // A file that is there is kept.
    Write("kept.iq", {1, 2, 3});
    ASSERT_TRUE(EmuSignalFiles::WriteIfMissing("dvbt", m_Dir + "/kept.iq", error));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), ReadBytes(m_Dir + "/kept.iq"));

    EXPECT_FALSE(EmuSignalFiles::Known("noise"));
    EXPECT_FALSE(EmuSignalFiles::WriteIfMissing("noise", m_Dir + "/noise", error));
    EXPECT_NE(std::string::npos, error.find("noise"));
}

// The payload bytes of the test stream's packets as the kit's loop-back
// demodulator finds them.
void CollectPacketNumbers(void* context, int, unsigned, const unsigned char* data, int length)
{
    auto& numbers = *static_cast<std::vector<int>*>(context);
    for (int at = 0; at + 188 <= length; at += 188)
        numbers.push_back(data[at] == 0x47 && data[at + 187] == data[at + 4] ? data[at + 4] : -1);
}

TEST_F(EmuSignalPlayerTest, TheDvbtSignalLoopsWithoutAHole)
{
    std::string error;
    m_Files.push_back("dvbt.iq");
    const std::string path = m_Dir + "/dvbt.iq";
    ASSERT_TRUE(EmuSignalFiles::WriteIfMissing("dvbt", path, error)) << error;
    const std::vector<uint8_t> file = ReadBytes(path);
    ASSERT_EQ(0u, file.size() % 4);

    // The file's last and first 80,000 samples (about 17 frames each) as
    // the player plays them at its end: every packet number follows the one
    // before, across the join from 8,191 to 0 (0xFF to 0 in the payload).
    const size_t side = 80000 * 4;
    ASSERT_GT(file.size(), 2 * side);
    std::vector<int16_t> samples((2 * side) / 2);
    std::memcpy(samples.data(), file.data() + file.size() - side, side);
    std::memcpy(reinterpret_cast<uint8_t*>(samples.data()) + side, file.data(), side);
    std::vector<int> numbers;
    RvLoopDemod* demod = dvbmd_loop_demod_init_blind(&CollectPacketNumbers, &numbers);
    ASSERT_NE(nullptr, demod);
    dvbmd_loop_demod_write(demod, samples.data(), static_cast<int>(samples.size() / 2));
    dvbmd_loop_demod_end(demod);
    ASSERT_GE(numbers.size(), 200u);
    bool joined = false;
    for (size_t i = 1; i < numbers.size(); ++i)
    {
        ASSERT_NE(-1, numbers[i]) << i;
        ASSERT_EQ((numbers[i - 1] + 1) & 0xFF, numbers[i]) << "packet " << i << " of " << numbers.size();
        joined = joined || (numbers[i - 1] == 0xFF && numbers[i] == 0 && i > 100 && i + 100 < numbers.size());
    }
    EXPECT_TRUE(joined);
}

} // namespace
