// MD5 checks of the variant images in the firmware flash of the emulated
// block-based card, read through its SPI flash block: on their own and as
// operations of the internal device API.
#include "Device/PcieDevice.h"
#include "KyDeviceIntFixture.h"
#include "Markup.h"
#include "Programming/FwImageHash.h"
#include "Proxies/KyAf.h"
#include "Proxies/KyProxyBusBlocks.h"
#include "Proxies/KyProxyCORE.h"

#include <algorithm>
#include <memory>

namespace {

// The firmware flash through the SPI flash block of role "FPGA_FIRMWARE".
class ProxyImageFlash : public IFwImageFlash
{
public:
    // Keeps a reference only, so the proxy has to outlive this object.
    explicit ProxyImageFlash(KyProxySPIMF& flash) : m_Flash(flash) {}

    NURVO_RESULT ExclAccess(bool acquire) override
    {
        return m_Flash.ExclusiveAccess(acquire ? KY_EXCL_ACCESS_ACQUIRE : KY_EXCL_ACCESS_RELEASE);
    }
    NURVO_RESULT Read(uint32_t address, uint32_t length, uint8_t* buffer) override
    {
        int read = 0;
        NURVO_RESULT result = m_Flash.Read(buffer, static_cast<int>(address), static_cast<int>(length), read);
        // A read that reports success but delivers fewer bytes becomes an error, for instance 100
        // of 256; otherwise a digest would be taken over bytes that were never read. A failure of
        // the proxy itself is passed on unchanged.
        return result == NURVO_OK && read != static_cast<int>(length) ? NURVO_E_EEPROM_READ : result;
    }

private:
    KyProxySPIMF& m_Flash;
};

// Holds its own way to the firmware flash, from the core through KyAf to the SPI flash proxy,
// beside the devices of the base fixture. Tests use it to read the expected hashes and to alter
// the images behind the back of the code they check.
class FwImageHashEmuTest : public KyDeviceIntTest
{
protected:
    void SetUp() override
    {
        KyDeviceIntTest::SetUp();
        m_pCore.reset(new KyPcieProxyCORE);
        // The steps build on each other: KyAf is initialised on the opened core, and the proxy
        // comes from KyAf. A failed ASSERT in SetUp() keeps the test body from running with a null
        // m_pFlash.
        ASSERT_EQ(NURVO_OK, m_pCore->Open(0, true));
        m_pAf.reset(new KyAf);
        ASSERT_EQ(NURVO_OK, m_pAf->Init(KY_AF_SPIMF, "FPGA_FIRMWARE", m_pCore.get(), -1));
        ASSERT_EQ(NURVO_OK, m_pAf->GetProxy(m_pFlash));
    }
    void TearDown() override
    {
        KyDeviceIntTest::TearDown();
        // KyAf was initialised with the core's pointer, so it goes first and the core last.
        m_pAf.reset();
        m_pCore.reset();
    }

    // The variants' images and hashes from the package description at
    // 0x10000.
    KyFirmwarePackageDescInt ReadPackage()
    {
        std::vector<uint8_t> sector(0x10000);
        int read = 0;
        EXPECT_EQ(NURVO_OK, m_pFlash->Read(sector.data(), 0x10000, 0x10000, read));
        Markup document;
        // The text ends at the first zero byte, or at the end of the sector if there is none. Each
        // byte is widened to one character without decoding, which is right for plain ASCII.
        EXPECT_TRUE(document.SetDoc(std::wstring(sector.begin(), std::find(sector.begin(), sector.end(), 0))));
        EXPECT_TRUE(document.FindElem(L"FpgaInfo") && document.IntoElem() && document.FindElem(L"Variants") &&
                    document.IntoElem());
        KyFirmwarePackageDescInt package;
        // FindElem() moves on from the current position, so each turn takes the next variant. The
        // step into the element for its image has to be undone by OutOfElem() at the end of the
        // turn, or the next search would look among the children.
        while (document.FindElem(L"Variant"))
        {
            std::wstring mnemonic = document.Attrib(L"mnem");
            KyFirmwareVariantDescInt variant;
            // The variant number is the last character of the mnemonic, so a name ending in "2"
            // gives 2. This works for single digits only.
            variant.m_Variant = mnemonic.back() - L'0';
            EXPECT_TRUE(document.IntoElem() && document.FindElem(L"Image"));
            // The address is written in hexadecimal and the size in decimal, hence the different
            // conversions.
            variant.m_ImageAddress = static_cast<int32_t>(std::stol(document.Attrib(L"address"), nullptr, 16));
            variant.m_ImageSize = std::stoi(document.Attrib(L"size"));
            std::wstring hash = document.Attrib(L"md5_hash");
            variant.m_Md5Hash.assign(hash.begin(), hash.end());
            package.m_Variants[variant.m_Variant] = variant;
            document.OutOfElem();
        }
        return package;
    }

    std::unique_ptr<KyPcieProxyCORE> m_pCore;
    std::unique_ptr<KyAf> m_pAf;
    // Obtained from m_pAf and not deleted here; it is usable only while m_pAf and m_pCore exist.
    KyProxySPIMF* m_pFlash = nullptr;
};

TEST_F(FwImageHashEmuTest, TheImagesMatchTheirPackageUntilOneChanges)
{
    KyFirmwarePackageDescInt package = ReadPackage();
    ASSERT_EQ(2u, package.m_Variants.size());
    ProxyImageFlash flash(*m_pFlash);
    std::vector<KyFirmwareVariantDescWithHash> records;
    ASSERT_EQ(NURVO_OK, CheckFwPackageHashes(flash, package, records));
    ASSERT_EQ(2u, records.size());
    for (const KyFirmwareVariantDescWithHash& record : records)
    {
        EXPECT_TRUE(record.m_HashCorrect);
        EXPECT_EQ(record.m_Variant.m_Md5Hash, record.m_Hash);
    }

    // Erase the last sector of the second image: only its check fails.
    const KyFirmwareVariantDescInt& second = package.m_Variants.rbegin()->second;
    KyProxySPIMF::FlashProperties properties;
    ASSERT_EQ(NURVO_OK, m_pFlash->GetProperties(properties));
    // Integer division rounds the image's last byte down to its sector. With 64 KiB sectors, an
    // image at 0x100000 of 0x20000 bytes ends at 0x11FFFF, which gives 0x110000. Without the - 1
    // such an image, ending on a border, would give the sector behind it.
    int sector = (second.m_ImageAddress + second.m_ImageSize - 1) / properties.m_SectorSize * properties.m_SectorSize;
    // Access is taken before the flash is unlocked and given back after it is locked again. The
    // release has to come before the next check, which acquires the access itself.
    ASSERT_EQ(NURVO_OK, m_pFlash->ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE));
    ASSERT_EQ(NURVO_OK, m_pFlash->DeviceLock(false));
    ASSERT_EQ(NURVO_OK, m_pFlash->Erase(sector, properties.m_SectorSize));
    ASSERT_EQ(NURVO_OK, m_pFlash->DeviceLock(true));
    ASSERT_EQ(NURVO_OK, m_pFlash->ExclusiveAccess(KY_EXCL_ACCESS_RELEASE));

    // The check appends to the vector, so old records would otherwise stay in front.
    records.clear();
    // One differing image makes the result of the whole package NURVO_E_INVALID, but both images
    // are still checked and recorded.
    EXPECT_EQ(NURVO_E_INVALID, CheckFwPackageHashes(flash, package, records));
    ASSERT_EQ(2u, records.size());
    EXPECT_TRUE(records[0].m_HashCorrect);
    EXPECT_FALSE(records[1].m_HashCorrect);
    EXPECT_NE(second.m_Md5Hash, records[1].m_Hash);
    // "0x" and 32 hexadecimal digits: the computed digest is handed out even when it does not
    // match.
    EXPECT_EQ(34u, records[1].m_Hash.size());
}

TEST_F(FwImageHashEmuTest, AFlashHeldByAnotherUserIsNotRead)
{
    // The description is read while the flash is still free; the other user takes it only
    // afterwards.
    KyFirmwarePackageDescInt package = ReadPackage();
    ASSERT_FALSE(package.m_Variants.empty());
    // A second open of the device holds the flash.
    KyPcieProxyCORE other;
    ASSERT_EQ(NURVO_OK, other.Open(0, true));
    KyAf otherAf;
    ASSERT_EQ(NURVO_OK, otherAf.Init(KY_AF_SPIMF, "FPGA_FIRMWARE", &other, -1));
    KyProxySPIMF* otherFlash = nullptr;
    ASSERT_EQ(NURVO_OK, otherAf.GetProxy(otherFlash));
    ASSERT_EQ(NURVO_OK, otherFlash->ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE));

    ProxyImageFlash flash(*m_pFlash);
    // A value left from before shows that a failing check empties the text, so a caller cannot
    // mistake an old hash for a new one.
    std::string hash = "stale";
    EXPECT_EQ(NURVO_E_IN_USE, CheckFwVariantHash(flash, package.m_Variants.begin()->second, hash));
    EXPECT_EQ("", hash);
    ASSERT_EQ(NURVO_OK, otherFlash->ExclusiveAccess(KY_EXCL_ACCESS_RELEASE));
    // The same call succeeds once the other user has let go, so the access alone was the cause of
    // the refusal.
    EXPECT_EQ(NURVO_OK, CheckFwVariantHash(flash, package.m_Variants.begin()->second, hash));
}

TEST_F(FwImageHashEmuTest, TheInternalDeviceApiChecksThroughItsFirmwareFlash)
{
    KyFirmwarePackageDescInt package = ReadPackage();
    ASSERT_EQ(2u, package.m_Variants.size());
    // Without a device every operation has to answer NURVO_E_NOT_ATTACHED, and a hash passed in
    // comes back empty.
    KyDeviceInt unattached;
    std::string hash = "stale";
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, unattached.CheckFirmwareVariantHash(package.m_Variants.begin()->second, hash));
    EXPECT_EQ("", hash);
    std::vector<KyFirmwareVariantDescWithHash> records;
    KyFirmwarePackageDescInt read;
    std::map<int, std::wstring> descriptions;
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, unattached.CheckFirmwarePackageHashes(records));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, unattached.CheckFirmwareVariantHash(1, hash));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, unattached.CheckFirmwareVariantHash(1));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, unattached.GetFirmwarePackageDesc(read, true));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, unattached.GetFirmwareDescriptions(descriptions, -1, -1));

    // A block-based device: the SPI flash block of the firmware flash.
    HalTestDevice* internal = new HalTestDevice(KY_CATEGORY_PCIE, nullptr);
    // The test device is given the fixture's flash proxy, so the checks below read the emulated
    // card's real images. Its role has to be the one under which the firmware flash is looked up.
    internal->m_pSpiMf = m_pFlash;
    internal->m_SpiMfRole = "FPGA_FIRMWARE";
    KyDeviceInt& device = AttachDevice(internal);
    for (const auto& entry : package.m_Variants)
    {
        EXPECT_EQ(NURVO_OK, device.CheckFirmwareVariantHash(entry.second, hash));
        EXPECT_EQ(entry.second.m_Md5Hash, hash);
    }
    KyFirmwareVariantDescInt wrong = package.m_Variants.begin()->second;
    // One byte less is still readable but gives another digest, so the result is a mismatch and
    // not a read error. The variant is a copy, which leaves the package as it was read.
    wrong.m_ImageSize -= 1;
    EXPECT_EQ(NURVO_E_INVALID, device.CheckFirmwareVariantHash(wrong, hash));
    EXPECT_EQ(34u, hash.size());
    EXPECT_NE(wrong.m_Md5Hash, hash);
}

TEST_F(FwImageHashEmuTest, TheBlockBasedDeviceChecksItsPackage)
{
    // The block-based card as the family finds it.
    std::vector<KyDeviceDesc> descs(16);
    int found = 0;
    int typeCount = -1;
    ASSERT_EQ(NURVO_OK, PcieDevice::DeviceScan(Utility::SCAN_ALL, 0, 16, found, descs.data(), nullptr, -1, -1, -1,
                                               -1, typeCount, -1, true));
    // descs[0] supplies the serial number for the second scan, so at least one card must have been
    // found.
    ASSERT_GE(found, 1);
    IDevice* internal = nullptr;
    typeCount = -1;
    // The first scan only described the cards; this one, limited to the serial number of the
    // first, hands out the device object itself.
    ASSERT_EQ(NURVO_OK, PcieDevice::DeviceScan(Utility::SCAN_SERIAL, 0, 0, found, nullptr, &internal, -1, -1, -1, -1,
                                               typeCount, descs[0].m_Serial, true));
    ASSERT_NE(nullptr, internal);
    m_Devices.emplace_back(new KyDeviceInt);
    KyDeviceInt& device = *m_Devices.back();
    // The found device is put straight into the wrapper, which the fixture's list keeps until the
    // test ends.
    device.m_pDevice = internal;

    KyFirmwarePackageDescInt package;
    ASSERT_EQ(NURVO_OK, device.GetFirmwarePackageDesc(package, true));
    ASSERT_EQ(2u, package.m_Variants.size());
    EXPECT_EQ(NURVO_OK, device.ReadFwPackageDesc(package, false));
    std::vector<KyFirmwareVariantDescWithHash> records;
    ASSERT_EQ(NURVO_OK, device.CheckFirmwarePackageHashes(records));
    ASSERT_EQ(2u, records.size());
    EXPECT_TRUE(records[0].m_HashCorrect && records[1].m_HashCorrect);

    const int first = package.m_Variants.begin()->first;
    // A reference into the map, taken after the last call that refills the package, so it stays
    // valid for the steps below.
    const KyFirmwareVariantDescInt& second = package.m_Variants.rbegin()->second;
    std::string hash;
    EXPECT_EQ(NURVO_OK, device.CheckFirmwareVariantHash(first, hash));
    EXPECT_EQ(package.m_Variants.begin()->second.m_Md5Hash, hash);
    // Variant 0 is refused as an argument, while 99 is a possible number that the package does not
    // contain. The hash of the successful call before is cleared.
    EXPECT_EQ(NURVO_E_INVALID_ARG, device.CheckFirmwareVariantHash(0, hash));
    EXPECT_EQ(NURVO_E_NOT_FOUND, device.CheckFirmwareVariantHash(99, hash));
    EXPECT_EQ("", hash);

    // One bit of the second image's first byte flips: its sector is read,
    // erased and written back changed.
    ASSERT_EQ(NURVO_OK, m_pFlash->ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE));
    ASSERT_EQ(NURVO_OK, m_pFlash->DeviceLock(false));
    int read = 0;
    KyProxySPIMF::FlashProperties properties;
    ASSERT_EQ(NURVO_OK, m_pFlash->GetProperties(properties));
    // Erasing works on whole sectors, so the image's start is rounded down to its sector; the
    // difference is then the offset of the first byte in the buffer.
    int sector = second.m_ImageAddress / properties.m_SectorSize * properties.m_SectorSize;
    std::vector<uint8_t> cells(static_cast<size_t>(properties.m_SectorSize));
    // The sector has to be in memory before the erase, because it may hold other bytes than the
    // one to be changed. Programming flash can only clear bits, so a flip from 0 to 1 needs the
    // erase.
    ASSERT_EQ(NURVO_OK, m_pFlash->Read(cells.data(), sector, properties.m_SectorSize, read));
    cells[static_cast<size_t>(second.m_ImageAddress - sector)] ^= 0x01;
    ASSERT_EQ(NURVO_OK, m_pFlash->Erase(sector, properties.m_SectorSize));
    ASSERT_EQ(NURVO_OK, m_pFlash->Write(cells.data(), sector, properties.m_SectorSize));
    ASSERT_EQ(NURVO_OK, m_pFlash->DeviceLock(true));
    ASSERT_EQ(NURVO_OK, m_pFlash->ExclusiveAccess(KY_EXCL_ACCESS_RELEASE));

    // The change made through the fixture's proxy is seen by the scanned device, since both work
    // on the same card. The overload without a hash has to come to the same verdict.
    EXPECT_EQ(NURVO_E_INVALID, device.CheckFirmwareVariantHash(second.m_Variant, hash));
    EXPECT_EQ(34u, hash.size());
    EXPECT_EQ(NURVO_E_INVALID, device.CheckFirmwareVariantHash(second.m_Variant));
    records.clear();
    EXPECT_EQ(NURVO_E_INVALID, device.CheckFirmwarePackageHashes(records));
    ASSERT_EQ(2u, records.size());
    EXPECT_TRUE(records[0].m_HashCorrect);
    EXPECT_FALSE(records[1].m_HashCorrect);

    // A classic card keeps no package description.
    KyDeviceInt& classic = Attach(0);
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, classic.GetFirmwarePackageDesc(package, true));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, classic.ReadFwPackageDesc(package, true));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, classic.CheckFirmwarePackageHashes(records));
}

} // namespace
