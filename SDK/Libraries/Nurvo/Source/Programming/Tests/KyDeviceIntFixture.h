// Fixture of the internal device API tests: a KyDeviceInt attached to a
// classic card of the emulated driver, with the messages and progress of
// the flash operations collected.
#ifndef NURVO_PROGRAMMING_TESTS_KYDEVICEINTFIXTURE_H
#define NURVO_PROGRAMMING_TESTS_KYDEVICEINTFIXTURE_H

#include "EmulationFixture.h"
#include "HalTestDevice.h"
#include "Programming/KyDeviceInt.h"

#include <memory>
#include <string>
#include <vector>

// Messages and progress of one flash operation.
struct FlashLog
{
    std::vector<std::wstring> m_Messages;
    std::vector<int> m_Progress;

    static void Message(void* context, const wchar_t* text)
    {
        static_cast<FlashLog*>(context)->m_Messages.push_back(text);
    }
    static void Progress(void* context, int percentage)
    {
        static_cast<FlashLog*>(context)->m_Progress.push_back(percentage);
    }
    bool Has(const std::wstring& text) const
    {
        for (const std::wstring& message : m_Messages)
            if (message == text)
                return true;
        return false;
    }
};

class KyDeviceIntTest : public EmulationFixture
{
protected:
    void TearDown() override
    {
        for (auto& device : m_Devices)
            Detach(*device);
        m_Devices.clear();
        EmulationFixture::TearDown();
    }

    // A device object attached to the driver instance /dev/Orb<index>.
    KyDeviceInt& Attach(int index, int category = KY_CATEGORY_PCIE)
    {
        std::unique_ptr<OrbHal> hal(new OrbHal);
        const NURVO_RESULT result = hal->Open(index, -1, false);
        EXPECT_EQ(NURVO_OK, result) << "/dev/Orb" << index << ": " << NurvoResult2Str(result);
        return AttachDevice(new HalTestDevice(category, result == NURVO_OK ? hal.release() : nullptr));
    }
    KyDeviceInt& AttachDevice(HalTestDevice* device)
    {
        m_Devices.emplace_back(new KyDeviceInt);
        m_Devices.back()->m_pDevice = device;
        return *m_Devices.back();
    }
    static HalTestDevice& TestDevice(KyDeviceInt& device)
    {
        return *static_cast<HalTestDevice*>(device.m_pDevice);
    }
    static void Detach(KyDeviceInt& device)
    {
        if (device.m_pDevice != nullptr)
            device.m_pDevice->Release();
        device.m_pDevice = nullptr;
    }

    // One classic card with the given [card] lines and sections after it;
    // cards of one description need numbers of their own.
    static std::string Card(const std::string& lines, const std::string& sections, int number = 0)
    {
        return "[card]\nname = test" + std::to_string(number) +
               "\nfamily = orb\ntype-number = 2100\nserial = " + std::to_string(1234 + number) +
               "\nfirmware-version = 2\nproperty = DMA_READ_UP_TO_LAST_BYTE 1\n" + lines + "\n" +
               sections;
    }

    // count bytes of a pattern that differs from sector to sector.
    static std::vector<unsigned char> Pattern(size_t count, unsigned seed = 1)
    {
        std::vector<unsigned char> data(count);
        uint32_t state = 0x9E3779B9u * seed;
        for (auto& byte : data)
        {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<unsigned char>(state >> 24);
        }
        return data;
    }

    std::vector<std::unique_ptr<KyDeviceInt>> m_Devices;
};

#endif // NURVO_PROGRAMMING_TESTS_KYDEVICEINTFIXTURE_H
