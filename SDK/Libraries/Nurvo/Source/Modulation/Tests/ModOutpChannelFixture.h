// Modulator output channels through the public output channel on the
// emulated cards: devices and channels attached by type number, detached
// again at the end of the test.
#ifndef NURVO_MODULATION_TESTS_MODOUTPCHANNELFIXTURE_H
#define NURVO_MODULATION_TESTS_MODOUTPCHANNELFIXTURE_H

#include "EmulationFixture.h"
#include "Modulation/ModOutpChannel.h"

#include <memory>
#include <string>
#include <vector>

// The public output channel with its implementation in view.
class TestOutp : public KyOutpChannel
{
public:
    OutpChannel* Impl() const { return m_pOutp; }
};

class ModOutpChannelFixture : public EmulationFixture
{
protected:
    void TearDown() override
    {
        for (auto& channel : m_Channels)
            channel->Detach(0);
        m_Channels.clear();
        for (auto& device : m_Devices)
            device->Detach();
        m_Devices.clear();
        EmulationFixture::TearDown();
    }

    KyDevice& Device(int type)
    {
        m_Devices.emplace_back(new KyDevice);
        EXPECT_EQ(NURVO_OK, m_Devices.back()->AttachToType(type));
        return *m_Devices.back();
    }
    // Port 1 of a new device of the type.
    KyOutpChannel& Attached(int type, NURVO_RESULT expected = NURVO_OK)
    {
        KyDevice& device = Device(type);
        m_Channels.emplace_back(new TestOutp);
        EXPECT_EQ(expected, m_Channels.back()->AttachToPort(&device, 1));
        return *m_Channels.back();
    }
    // The default cards with the block-based I/Q modulator taking samples as
    // fast as they come.
    static std::string UnpacedKestrelCards()
    {
        std::string cards = EmuControl::DefaultDescription();
        const std::string upsampler = "[block BC_IQUP_1]\ncode = 60\n";
        const size_t at = cards.find(upsampler);
        EXPECT_NE(std::string::npos, at);
        if (at != std::string::npos)
            cards.insert(at + upsampler.size(), "sample-pacing = 0\n");
        return cards;
    }
    static ModOutpChannel* Impl(KyOutpChannel& channel)
    {
        return dynamic_cast<ModOutpChannel*>(static_cast<TestOutp&>(channel).Impl());
    }

    std::vector<std::unique_ptr<TestOutp>> m_Channels;
    std::vector<std::unique_ptr<KyDevice>> m_Devices;
};

#endif // NURVO_MODULATION_TESTS_MODOUTPCHANNELFIXTURE_H
