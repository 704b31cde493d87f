// The public HDMI output on port 4 of the emulated classic I/O card (with
// its monitor): what a user without exclusive access may do, the settings
// that reach the transmitter, exclusive access between users, forced states
// at detach, and a detach that waits for a call in progress.
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "NetNamespace.h"
#include "PeerCheck.h"
#include "PeerProgram.h"
#include "Programming/KyAvOutputInt.h"
#include "TestChild.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

namespace {

// The tests reach the port through output objects attached to one KyDevice, which the fixture
// opens before the test body and closes after it. Effects are judged by result codes and by
// reading the state back, either through the object that set it or through a second, non-exclusive
// one. A rival for exclusive access is a separate child process that reports its result as text.
// Each test makes its own output objects, so what one of them leaves behind is seen through the
// next one attached.
constexpr int OutHdmiPort = 4;

// Another process asks for exclusive access to the port.
NURVO_TEST_CHILD_ROLE(AvOutputSecondExclusive)
{
    KyDevice device;
    if (device.AttachToSerial(Orb3Serial) != NURVO_OK)
        return 1;
    KyAvOutput output;
    // The attach result goes back as text for the parent to compare. A refused attach still ends
    // with exit code 0; 1 means that the device itself could not be opened.
    TestChildReport(NurvoResult2Str(output.AttachToPort(&device, OutHdmiPort, true)));
    return 0;
}

class KyAvOutputTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb3Serial));
    }
    void TearDown() override
    {
        // Output objects local to a test body are already destroyed here, so the device closes
        // after its users and before the base fixture ends.
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // The test-picture flag as another, non-exclusive user reads it.
    bool TestPictureForced()
    {
        // A fresh reader per call can attach even while another object holds the port exclusively,
        // and it is gone again on return.
        KyAvOutput reader;
        EXPECT_EQ(NURVO_OK, reader.AttachToPort(&m_Device, OutHdmiPort, false));
        KyHdmiTxStatus status;
        EXPECT_EQ(NURVO_OK, reader.GetHdmiStatus(status));
        return status.m_Flags[2];
    }
    KyDevice m_Device;
};

TEST_F(KyAvOutputTest, WithoutExclusiveAccessOnlyReads)
{
    KyAvOutputInt output;
    // Before any attach the missing attachment is reported, not the missing exclusive access.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, output.SetHdmiVideoMode(1));
    ASSERT_EQ(NURVO_OK, output.AttachToPort(&m_Device, OutHdmiPort, false));
    KyHdmiTxStatus status;
    EXPECT_EQ(NURVO_OK, output.GetHdmiStatus(status));
    EXPECT_TRUE(status.m_Flags[0]);
    int a = -1, b = -1;
    EXPECT_EQ(NURVO_OK, output.GetHdmiColorimetry(a, b));
    EXPECT_EQ(NURVO_OK, output.GetHdmiAudioChannel(a, b));
    uint8_t edid[128] = {};
    EXPECT_EQ(NURVO_OK, output.GetHdmiEdidData(0, edid));
    // The lambdas hold the output by reference and run only in the loop below; the label names the
    // setter that failed.
    const std::pair<const char*, std::function<NURVO_RESULT()>> setters[] = {
        {"video mode", [&] { return output.SetHdmiVideoMode(1); }},
        {"colorimetry", [&] { return output.SetHdmiColorimetry(1, 0); }},
        {"audio channel", [&] { return output.SetHdmiAudioChannel(1, 0); }},
        {"test picture", [&] { return output.ForceHdmiTestPicture(true); }},
        {"EDID check", [&] { return output.DisableHdmiEdidCheck(true); }},
        {"output", [&] { return output.DisableHdmiOutput(true); }},
        {"monitor detected", [&] { return output.ForceHdmiMonitorDetected(true); }},
    };
    for (const auto& setter : setters)
        EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, setter.second()) << setter.first;

    // Ports that are no HDMI outputs cannot be attached.
    KyAvOutput modulator;
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, modulator.AttachToPort(&m_Device, 3, false));
    EXPECT_EQ(NURVO_E_NO_SUCH_PORT, modulator.AttachToPort(&m_Device, 99, false));
}

TEST_F(KyAvOutputTest, ExclusiveUserSetsAndForcedStatesEndWithIt)
{
    {
        // The inner scope matters: its end destroys the output without a Detach call, which must
        // both end the forced picture and free the exclusive access that the keeper needs later.
        KyAvOutput output;
        ASSERT_EQ(NURVO_OK, output.AttachToPort(&m_Device, OutHdmiPort, true));
        EXPECT_EQ("NURVO_E_IN_USE", TestChild::ReportOf("AvOutputSecondExclusive"));
        EXPECT_EQ(NURVO_OK, output.SetHdmiColorimetry(2, 1));
        // Starting at -1 exposes a getter that writes nothing, and the unequal values 2 and 1
        // expose swapped results.
        int colorimetry = -1, extended = -1;
        EXPECT_EQ(NURVO_OK, output.GetHdmiColorimetry(colorimetry, extended));
        EXPECT_EQ(2, colorimetry);
        EXPECT_EQ(1, extended);
        EXPECT_EQ(NURVO_OK, output.SetHdmiAudioChannel(3, 1));
        int channel = -1, standard = -1;
        EXPECT_EQ(NURVO_OK, output.GetHdmiAudioChannel(channel, standard));
        EXPECT_EQ(3, channel);
        EXPECT_EQ(1, standard);
        EXPECT_EQ(NURVO_OK, output.SetHdmiVideoMode(2));
        KyHdmiTxStatus status;
        EXPECT_EQ(NURVO_OK, output.GetHdmiStatus(status));
        EXPECT_EQ(2, status.m_VideoMode);
        EXPECT_EQ(NURVO_OK, output.ForceHdmiTestPicture(true));
        EXPECT_TRUE(TestPictureForced());
    }
    EXPECT_FALSE(TestPictureForced());

    // Unless the user keeps them.
    KyAvOutputInt keeper;
    // The fourth argument, false, keeps forced states at detach; the attach above left it out and
    // lost them.
    ASSERT_EQ(NURVO_OK, keeper.AttachToPort(&m_Device, OutHdmiPort, true, false));
    EXPECT_EQ(NURVO_OK, keeper.ForceHdmiTestPicture(true));
    // The keeper is still in scope, so only this explicit detach makes the next reading show what
    // survives one.
    EXPECT_EQ(NURVO_OK, keeper.Detach());
    EXPECT_TRUE(TestPictureForced());
}

TEST_F(KyAvOutputTest, DestructionWaitsForACallInProgress)
{
    KyAvOutput* output = new KyAvOutput;
    ASSERT_EQ(NURVO_OK, output->AttachToPort(&m_Device, OutHdmiPort, false));
    // While this lock is held, Detach gives up with a timeout and leaves the object attached, as
    // the status call in the thread relies on. The lock is released by a thread other than the one
    // that took it.
    ASSERT_EQ(NURVO_OK, output->DetachLock());
    EXPECT_EQ(NURVO_E_TIMEOUT, output->Detach());
    std::thread call([output] {
        // The pause lets the delete below begin first, so that the status call runs while the
        // destructor waits. After DetachUnlock the object may vanish, so the thread must not touch
        // it again.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        KyHdmiTxStatus status;
        EXPECT_EQ(NURVO_OK, output->GetHdmiStatus(status));
        output->DetachUnlock();
    });
    // Deleting before the join is deliberate: joining first would release the lock early and leave
    // nothing to wait for.
    delete output;
    call.join();
}

TEST_F(KyAvOutputTest, EdidBlocksReadByAnIndependentDecoder)
{
    if (!HaveProgram("edid-decode"))
        NURVO_PEER_MISSING() << "edid-decode is not installed";
    KyAvOutput plain;
    ASSERT_EQ(NURVO_OK, plain.AttachToPort(&m_Device, OutHdmiPort, false));
    KyAvOutputInt output;
    ASSERT_EQ(NURVO_OK, output.AttachToPort(&m_Device, OutHdmiPort, false));
    uint8_t blocks[256] = {};
    ASSERT_EQ(NURVO_OK, output.GetHdmiEdidData(0, blocks));
    ASSERT_EQ(NURVO_OK, output.GetHdmiEdidData(1, blocks + 128));
    const std::string path = PathOf("edid.bin");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // decoder opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(blocks), sizeof(blocks));
    std::string text;
    const int status = NetNamespace::RunCommand({"edid-decode", path}, text);
    EXPECT_EQ(0, status) << text;
    EXPECT_NE(std::string::npos, text.find("Nurvo HD-1")) << text;
    std::remove(path.c_str());
}

} // namespace
