#include "Device/I2cControllerImpl.h"

#include "EmulationFixture.h"
#include "Proxies/KyProxyCORE.h"
#include "StubDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// An internal device over the core of the emulated block-based card (or a
// classic one without a core).
class CoreDevice : public StubDevice
{
public:
    explicit CoreDevice(KyProxyCORE* core) : m_pCore(core) {}
    bool IsBb20() override { return m_pCore != nullptr; }
    KyProxyCORE* GetProxyCore() override { return m_pCore; }

private:
    KyProxyCORE* m_pCore;
};

// The default card's I2C master holds an EEPROM at address 0x50 (the first
// byte written sets its address pointer); its SPI master a register file (a
// write is a command word 0x00 and the register, then data; a read is 0x80
// and the register).
class I2cControllerTest : public EmulationFixture
{
protected:
    void SetUp() override
    {
        EmulationFixture::SetUp();
        m_Core.reset(new KyPcieProxyCORE);
        ASSERT_EQ(NURVO_OK, m_Core->Open(0, true));
        m_pInternal = new CoreDevice(m_Core.get());
        m_Device.m_pDevice = m_pInternal;
    }
    void TearDown() override
    {
        m_Device.m_pDevice = nullptr;
        if (m_pInternal != nullptr)
            m_pInternal->Release();
        m_Core.reset();
        EmulationFixture::TearDown();
    }

    std::unique_ptr<KyPcieProxyCORE> m_Core;
    CoreDevice* m_pInternal = nullptr;
    KyDevice m_Device;
};

TEST_F(I2cControllerTest, AttachRules)
{
    KyI2cController i2c;
    KySpiController spi;
    KyDevice unattached;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, i2c.Attach(unattached, 0, ""));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, spi.Attach(unattached, 0, ""));

    KyDevice classic;
    classic.m_pDevice = new CoreDevice(nullptr);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, i2c.Attach(classic, 0, ""));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, spi.Attach(classic, 0, ""));
    classic.m_pDevice->Release();
    classic.m_pDevice = nullptr;

    // No such block: the name, or the port, does not match.
    EXPECT_NE(NURVO_OK, i2c.Attach(m_Device, 0, "NO_SUCH_BLOCK"));
    EXPECT_NE(NURVO_OK, spi.Attach(m_Device, 3, ""));

    ASSERT_EQ(NURVO_OK, i2c.Attach(m_Device, 0, ""));
    ASSERT_EQ(NURVO_OK, spi.Attach(m_Device, -1, ""));
    EXPECT_EQ(NURVO_E_ATTACHED, i2c.Attach(m_Device, 0, ""));
    EXPECT_EQ(NURVO_E_ATTACHED, spi.Attach(m_Device, 0, ""));

    // Detach always succeeds; afterwards the transfers are refused.
    EXPECT_EQ(NURVO_OK, i2c.Detach());
    EXPECT_EQ(NURVO_OK, i2c.Detach());
    EXPECT_EQ(NURVO_OK, spi.Detach());
    Bytes data;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, i2c.Write(0x50, {1}));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, i2c.Read(0x50, 1, data));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, i2c.WriteRead(0x50, {0}, 1, data));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, spi.Write({1}));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, spi.Read(1, data));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, spi.WriteRead({0}, 1, data));
}

TEST_F(I2cControllerTest, I2cTransfersUseTheSevenBitAddress)
{
    KyI2cController i2c;
    ASSERT_EQ(NURVO_OK, i2c.Attach(m_Device, 0, ""));
    // 0xD0 reaches the EEPROM at 0x50.
    ASSERT_EQ(NURVO_OK, i2c.Write(0xD0, {0x20, 'x', 'y', 'z'}));
    Bytes read;
    ASSERT_EQ(NURVO_OK, i2c.WriteRead(0x50, {0x20}, 3, read));
    EXPECT_EQ((Bytes{'x', 'y', 'z'}), read);
    ASSERT_EQ(NURVO_OK, i2c.Write(0x50, {0x21}));
    ASSERT_EQ(NURVO_OK, i2c.Read(0xD0, 2, read));
    EXPECT_EQ((Bytes{'y', 'z'}), read);

    // A failed read leaves the vector at the length asked for; a negative
    // length is refused before anything is sent.
    read.assign(1, 0xEE);
    EXPECT_NE(NURVO_OK, i2c.Read(0x51, 4, read));
    EXPECT_EQ(4u, read.size());
    read.assign(1, 0xEE);
    EXPECT_EQ(NURVO_E_INVALID_ARG, i2c.Read(0x50, -1, read));
    EXPECT_EQ(NURVO_E_INVALID_ARG, i2c.WriteRead(0x50, {0x20}, -1, read));
    EXPECT_EQ((Bytes{0xEE}), read);
}

TEST_F(I2cControllerTest, SpiTransfers)
{
    KySpiController spi;
    ASSERT_EQ(NURVO_OK, spi.Attach(m_Device, 0, ""));
    ASSERT_EQ(NURVO_OK, spi.Write({0x00, 0x20, 0x5A}));
    Bytes read;
    ASSERT_EQ(NURVO_OK, spi.WriteRead({0x80, 0x20}, 1, read));
    EXPECT_EQ((Bytes{0x5A}), read);
    EXPECT_EQ(NURVO_E_INVALID_ARG, spi.Read(-2, read));
    EXPECT_EQ((Bytes{0x5A}), read);
}

TEST_F(I2cControllerTest, ExclusiveWhileAttached)
{
    // A second user of the card: its own open of the driver.
    KyPcieProxyCORE otherCore;
    ASSERT_EQ(NURVO_OK, otherCore.Open(0, true));
    KyDevice other;
    other.m_pDevice = new CoreDevice(&otherCore);

    KyI2cController first;
    KyI2cController second;
    ASSERT_EQ(NURVO_OK, first.Attach(m_Device, 0, ""));
    EXPECT_NE(NURVO_OK, second.Attach(other, 0, ""));
    // The refused controller holds nothing: it attaches once the block is
    // free, and then keeps the first one out.
    EXPECT_EQ(NURVO_OK, first.Detach());
    EXPECT_EQ(NURVO_OK, second.Attach(other, 0, ""));
    EXPECT_NE(NURVO_OK, first.Attach(m_Device, 0, ""));
    EXPECT_EQ(NURVO_OK, second.Detach());
    other.m_pDevice->Release();
    other.m_pDevice = nullptr;
}

TEST_F(I2cControllerTest, TheControllerKeepsTheDevice)
{
    std::unique_ptr<KyI2cController> i2c(new KyI2cController);
    ASSERT_EQ(NURVO_OK, i2c->Attach(m_Device, 0, ""));
    EXPECT_EQ(2, m_pInternal->RefCount());
    // The device's public object lets go: the controller still works.
    m_Device.m_pDevice = nullptr;
    m_pInternal->Release();
    EXPECT_EQ(NURVO_OK, i2c->Write(0x50, {0x00, 1}));
    // Destruction detaches and releases the last reference.
    m_pInternal->AddRef();
    i2c.reset();
    EXPECT_EQ(1, m_pInternal->RefCount());
}

} // namespace
