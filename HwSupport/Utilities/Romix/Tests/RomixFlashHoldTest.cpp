// The tool gives the flash back on every way out of a run that took it: a
// failed check, a busy port, an interrupt. Runs the tool's main flow in this
// process and watches the requests to the emulated driver.
#include "EmulationFixture.h"
#include "Hal/OrbIoctl.h"
#include "Romix.h"
#include "RomixProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

constexpr int EmuStatusInUse = 65546;

class RomixFlashHold : public EmulationFixture
{
protected:
    void TearDown() override
    {
        EmuControl::SetRequestTap(nullptr);
        EmulationFixture::TearDown();
    }

    // Runs the tool here; returns its exit code and keeps its output.
    int Run(const std::vector<std::string>& args) { return RunRomixHere(args, m_Output); }
    std::string Index(const std::string& typeName)
    {
        Run({"-d", "0"});
        return std::to_string(CardIndex(m_Output, typeName));
    }

    // Watches the programming-interface requests (acquire 1, release 2,
    // check 4) and answers the channel-access probes of ports (3) with
    // "in use" when busyPorts is set; onAcquire runs at the acquire.
    void Watch(bool busyPorts, void (*onAcquire)() = nullptr)
    {
        EmuControl::SetRequestTap([this, busyPorts, onAcquire](const EmuControl::Request& r,
                                                               int& result) {
            if (r.m_Code != ORB_IOCTL_PROGITF_CMD && r.m_Code != ORB_IOCTL_GEN_CMD)
                return false;
            _OrbIoctlExclAccessInput input;
            std::memcpy(&input, static_cast<const char*>(r.m_pArgument) + 8, sizeof input);
            std::lock_guard<std::mutex> guard(m_Mutex);
            if (r.m_Code == ORB_IOCTL_PROGITF_CMD)
            {
                m_ProgItf.push_back(static_cast<int>(input.m_SubCmd));
                if (input.m_SubCmd == ORB_EXCL_ACQUIRE && onAcquire != nullptr)
                    onAcquire();
                return false;
            }
            if (input.m_Hdr.m_Cmd != ORB_GEN_CMD_EXCL_ACCESS || input.m_SubCmd != ORB_EXCL_PROBE)
                return false;
            m_Probes++;
            if (!busyPorts)
                return false;
            result = -EmuStatusInUse;
            return true;
        });
    }
    // Whether the flash was taken and then given back.
    bool TakenAndGivenBack()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        bool taken = false;
        for (int command : m_ProgItf)
        {
            if (command == ORB_EXCL_ACQUIRE)
                taken = true;
            if (command == ORB_EXCL_RELEASE && taken)
                return true;
        }
        return false;
    }

    std::string m_Output;
    std::mutex m_Mutex;
    std::vector<int> m_ProgItf;
    int m_Probes = 0;
};

TEST_F(RomixFlashHold, GivenBackWhenTheInterfaceCheckFails)
{
    const std::string card = Index("ORB-2144");
    Watch(false);
    EXPECT_EQ(Run({"-d", card, "-rs", PathOf("read.rpd")}), -1);
    EXPECT_TRUE(EndsWith(m_Output, "ORB-2144 does not support SPI based programming.\nQuitting...\n"))
        << m_Output;
    EXPECT_TRUE(TakenAndGivenBack());
}

TEST_F(RomixFlashHold, GivenBackWhenAPortIsBusy)
{
    const std::string card = Index("ORB-2144");

    // A short check that stops at its first byte, which the flash does not hold.
    const std::string file = "/tmp/romix-hold-" + std::to_string(getpid()) + ".bin";
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputc(0xA5, f);
    std::fclose(f);

    Watch(false);
    EXPECT_EQ(Run({"-d", card, "-cc", file}), -1);
    EXPECT_NE(m_Output.find("Found data mismatch!"), std::string::npos) << m_Output;
    EXPECT_EQ(m_Probes, 4);     // every port, none busy

    m_ProgItf.clear();
    Watch(true);
    EXPECT_EQ(Run({"-d", card, "-cc", file}), -1);
    std::remove(file.c_str());
    EXPECT_TRUE(EndsWith(m_Output, "Device is in use, please close the applications.\nQuitting...\n"))
        << m_Output;
    EXPECT_TRUE(TakenAndGivenBack());
}

TEST_F(RomixFlashHold, GivenBackOnInterrupt)
{
    const std::string card = Index("ORB-2178");
    Watch(false, [] { std::raise(SIGINT); });
    // The check ends on the interrupt, found nothing wrong: the run asks
    // the program to end as the interrupt would have ended it.
    EXPECT_EQ(Run({"-d", card, "-cs"}), RomixStopped);
    EXPECT_EQ(m_Output.find("Quitting..."), std::string::npos) << m_Output;
    EXPECT_TRUE(TakenAndGivenBack());

    // The process's own handling of the signal is back.
    struct sigaction current;
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

} // namespace
