// The firmware flash of the emulated card, through the SPI flash proxy alone.
#include "ProxyFixture.h"

#include "Markup.h"
#include "Proxies/KyProxyBoardBlocks.h"
#include "Proxies/KyProxyBusBlocks.h"

#include <openssl/evp.h>

#include <cstdio>

namespace {

// The result has the form of the package's md5_hash attribute, "0x" and two upper-case digits per
// byte, so the two can be compared as plain strings. The 16 bytes of an MD5 digest give 2 + 32 =
// 34 characters.
std::string Md5Text(const std::vector<unsigned char>& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    EVP_DigestUpdate(context, data.data(), data.size());
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    std::string text = "0x";
    char hex[3];
    for (unsigned i = 0; i < length; ++i)
    {
        std::snprintf(hex, sizeof(hex), "%02X", digest[i]);
        text += hex;
    }
    return text;
}

// Cuts each wide character down to one char, which keeps the value only for single-byte text such
// as the hex, decimal and mnemonic attributes read here.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

class KyProxySpiFlashTest : public ProxyFixture
{
protected:
    void SetUp() override
    {
        ProxyFixture::SetUp();
        OpenFlash();
    }
    // The function object was initialised with the core, so it goes first, then the core, and the
    // base fixture last.
    void TearDown() override
    {
        m_Af.reset();
        m_Core.reset();
        ProxyFixture::TearDown();
    }
    // Called by SetUp and again after a Reload. The old function object is dropped before its core
    // is replaced, and m_Flash is fetched anew because the earlier pointer belonged to the old
    // object. A fatal failure during SetUp keeps the test body from running.
    void OpenFlash()
    {
        m_Af.reset();
        m_Core = OpenCore();
        ASSERT_NE(nullptr, m_Core);
        m_Af.reset(new KyAf);
        ASSERT_EQ(NURVO_OK, m_Af->Init(KY_AF_SPIMF, "FPGA_FIRMWARE", m_Core.get(), -1));
        ASSERT_EQ(NURVO_OK, m_Af->GetProxy(m_Flash));
    }
    // The 0x5A filling differs from erased 0xFF and from programmed 0x00, so bytes the proxy
    // leaves alone are not taken for flash content. The count starts at -1 so that the call itself
    // has to set it.
    std::vector<unsigned char> ReadFlash(int start, int length)
    {
        std::vector<unsigned char> data(static_cast<size_t>(length), 0x5A);
        int read = -1;
        EXPECT_EQ(NURVO_OK, m_Flash->Read(data.data(), start, length, read));
        EXPECT_EQ(length, read);
        return data;
    }

    std::unique_ptr<KyPcieProxyCORE> m_Core;
    std::unique_ptr<KyAf> m_Af;
    // Not owned: it comes from m_Af and is stale from the moment m_Af is reset until OpenFlash
    // fetches it again.
    KyProxySPIMF* m_Flash = nullptr;
};

TEST_F(KyProxySpiFlashTest, LockEraseWriteAndReadBack)
{
    KyProxySPIMF::FlashProperties properties;
    ASSERT_EQ(NURVO_OK, m_Flash->GetProperties(properties));
    EXPECT_EQ(0x400000, properties.m_MemorySize);
    EXPECT_EQ(0x10000, properties.m_SectorSize);
    EXPECT_EQ(256, properties.m_PageSize);

    // Sector 48 of the 64 (0x300000 / 0x10000), clear of the boot code at 0 and the package
    // description at 0x10000.
    const int sector = 0x300000;
    std::vector<unsigned char> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 3);

    // Changes need exclusive access, and an unlocked flash.
    EXPECT_EQ(NURVO_E_EXCL_ACCESS_REQD, m_Flash->Erase(sector, 0x10000));
    // The erase above was refused for missing access although the flash was locked as well, so
    // access is checked before the lock. From here on access is held and the lock alone is what
    // refuses.
    ASSERT_EQ(NURVO_OK, m_Flash->ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE));
    EXPECT_EQ(NURVO_E_LOCKED, m_Flash->Erase(sector, 0x10000));
    EXPECT_EQ(NURVO_E_LOCKED, m_Flash->Write(data.data(), sector, 16));
    ASSERT_EQ(NURVO_OK, m_Flash->DeviceLock(false));
    ASSERT_EQ(NURVO_OK, m_Flash->Erase(sector, 0x10000));
    EXPECT_EQ(std::vector<unsigned char>(0x10000, 0xFF), ReadFlash(sector, 0x10000));
    // Bytes 100 to 1099 of the sector cross the 256-byte page boundaries at 256, 512, 768 and
    // 1024, so one call has to cover five pages.
    ASSERT_EQ(NURVO_OK, m_Flash->Write(data.data(), sector + 100, static_cast<int>(data.size())));
    EXPECT_EQ(data, ReadFlash(sector + 100, static_cast<int>(data.size())));

    // Programming only clears bits; an erase brings the ones back.
    unsigned char pattern[2] = {0xF0, 0x0F};
    // The erased 0xFF becomes 0xF0 with the first byte, and 0xF0 & 0x0F leaves 0x00 after the
    // second.
    ASSERT_EQ(NURVO_OK, m_Flash->Write(pattern, sector, 1));
    ASSERT_EQ(NURVO_OK, m_Flash->Write(pattern + 1, sector, 1));
    EXPECT_EQ(std::vector<unsigned char>{0x00}, ReadFlash(sector, 1));
    // The start is a multiple of the page size but not of the sector size, and an erase takes
    // whole sectors only.
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Flash->Erase(sector + 256, 0x10000));
    ASSERT_EQ(NURVO_OK, m_Flash->DeviceLock(true));
    EXPECT_EQ(NURVO_E_LOCKED, m_Flash->Write(pattern, sector + 2, 1));
    ASSERT_EQ(NURVO_OK, m_Flash->ExclusiveAccess(KY_EXCL_ACCESS_RELEASE));

    // What was written outlives the process: a new one reads it back.
    m_Af.reset();
    m_Core.reset();
    // Both handles are gone before the reload; OpenFlash then builds new ones.
    Reload();
    OpenFlash();
    // The new handle has neither acquired access nor unlocked the flash: reading needs neither.
    EXPECT_EQ(data, ReadFlash(sector + 100, static_cast<int>(data.size())));
    EXPECT_EQ(std::vector<unsigned char>{0x00}, ReadFlash(sector, 1));
}

TEST_F(KyProxySpiFlashTest, WritesOutsideTheFlashChangeNothing)
{
    ASSERT_EQ(NURVO_OK, m_Flash->ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE));
    ASSERT_EQ(NURVO_OK, m_Flash->DeviceLock(false));
    std::vector<unsigned char> before = ReadFlash(0x400000 - 8, 8);
    // Programming zeros clears every bit that is still set, so a partly executed write would show
    // in the comparison with the bytes read before.
    unsigned char zeros[16] = {};
    // 0x3FFFF8 + 16 ends 8 bytes past the flash. The whole request is refused; the 8 bytes that
    // would fit are not written either.
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Flash->Write(zeros, 0x400000 - 8, 16));
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Flash->Write(zeros, -16, 16));
    // Aligned to a sector, but the first address behind the last one.
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Flash->Erase(0x400000, 0x10000));
    EXPECT_EQ(before, ReadFlash(0x400000 - 8, 8));
    unsigned char buffer[16];
    int read = 0;
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Flash->Read(buffer, 0x400000 - 8, 16, read));
    EXPECT_EQ(NURVO_E_INVALID_ARG, m_Flash->Write(zeros, 0, -1));
    EXPECT_EQ(NURVO_E_INVALID_BUF, m_Flash->Write(nullptr, 0, 4));
    ASSERT_EQ(NURVO_OK, m_Flash->DeviceLock(true));
}

TEST_F(KyProxySpiFlashTest, AReplyLongerThanAskedForCopiesNothing)
{
    // The block claims 9 bytes for a read of 8.
    std::vector<uint8_t> reply = Words({9, 0x11111111, 0x22222222});
    // One count word and 8 data bytes make 12 bytes, the regular reply size for a read of 8. Only
    // the count is wrong, so the proxy has to check it before copying.
    Tap(ReplyTo(0xC018CD78, reply));
    // The values 1 to 8, and -7 for the count, would be overwritten by a copy made before the
    // check.
    unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int read = -7;
    EXPECT_EQ(NURVO_E_OUTBUF_TOO_SMALL, m_Flash->Read(buffer, 0, 8, read));
    EXPECT_EQ(-7, read);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(i + 1, buffer[i]);
    // A read of nothing reports the block's count.
    Tap();
    EXPECT_EQ(NURVO_OK, m_Flash->Read(buffer, 0, 0, read));
    EXPECT_EQ(0, read);
    // The properties' reply words 4, 3 and 2 are memory, sector and page size.
    Tap(ReplyTo(0xC018CD78, Words({-1, -1, 11, 22, 33})));
    KyProxySPIMF::FlashProperties properties;
    // The first two reply words are -1 here and have no influence on the result.
    ASSERT_EQ(NURVO_OK, m_Flash->GetProperties(properties));
    EXPECT_EQ(33, properties.m_MemorySize);
    EXPECT_EQ(22, properties.m_SectorSize);
    EXPECT_EQ(11, properties.m_PageSize);
}

TEST_F(KyProxySpiFlashTest, TheFlashHoldsTheFirmwarePackage)
{
    // The description: single-byte XML text from 0x10000 up to a zero byte.
    std::vector<unsigned char> sector = ReadFlash(0x10000, 0x10000);
    auto end = std::find(sector.begin(), sector.end(), 0);
    // Without a zero byte in the sector, end would be the sector's end and the text would have no
    // known length.
    ASSERT_NE(sector.end(), end);
    std::wstring text(sector.begin(), end);
    Markup document;
    ASSERT_TRUE(document.SetDoc(text));
    ASSERT_TRUE(document.FindElem(L"FpgaInfo"));
    EXPECT_EQ(L"PACKAGE", document.Attrib(L"kind"));
    ASSERT_TRUE(document.IntoElem());
    ASSERT_TRUE(document.FindElem(L"Version"));
    EXPECT_EQ(L"5", document.Attrib(L"version"));
    EXPECT_EQ(16u, document.Attrib(L"build_date").size());
    ASSERT_TRUE(document.FindElem(L"Variants"));
    ASSERT_TRUE(document.IntoElem());

    // As long as one boot code: 66 characters less "0x" are 64 hex digits, or 32 bytes.
    std::vector<unsigned char> running = ReadFlash(0, 32);
    int variants = 0;
    bool bootCodeFound = false;
    // Each search goes on from the Variant found last, so the OutOfElem at the bottom is needed to
    // get back to that level.
    while (document.FindElem(L"Variant"))
    {
        ++variants;
        std::string mnemonic = Narrow(document.Attrib(L"mnem"));
        SCOPED_TRACE(mnemonic);
        ASSERT_GE(mnemonic.size(), 5u);
        // The last character is the variant number, as in "ASIMON_2" with the underscore at index
        // 6 of 8.
        EXPECT_EQ('_', mnemonic[mnemonic.size() - 2]);
        ASSERT_TRUE(document.IntoElem());
        ASSERT_TRUE(document.FindElem(L"Name"));
        ASSERT_TRUE(document.FindElem(L"Image"));
        std::string address = Narrow(document.Attrib(L"address"));
        ASSERT_EQ("0x", address.substr(0, 2));
        int start = static_cast<int>(std::stol(address, nullptr, 16));
        int size = std::stoi(Narrow(document.Attrib(L"size")));
        std::string hash = Narrow(document.Attrib(L"md5_hash"));
        EXPECT_EQ(34u, hash.size());
        EXPECT_EQ(Md5Text(ReadFlash(start, size)), hash);
        ASSERT_TRUE(document.FindElem(L"BootCode"));
        std::string boot = Narrow(document.Attrib(L"data"));
        ASSERT_EQ(66u, boot.size());
        std::vector<unsigned char> code;
        for (size_t i = 2; i < boot.size(); i += 2)
            code.push_back(static_cast<unsigned char>(std::stoi(boot.substr(i, 2), nullptr, 16)));
        // The flag is carried through the loop because one variant alone matches the running code;
        // a later one must not clear it.
        bootCodeFound = bootCodeFound || (code == running && mnemonic.back() == '1');
        ASSERT_TRUE(document.OutOfElem());
    }
    EXPECT_EQ(2, variants);
    EXPECT_TRUE(bootCodeFound) << "sector 0 starts with the boot code of the running variant 1";
}

TEST_F(KyProxySpiFlashTest, RebootBootsTheVariantOfTheBootCode)
{
    // Variant 2's boot code, from the package description.
    std::vector<unsigned char> sector = ReadFlash(0x10000, 0x10000);
    std::string text(sector.begin(), std::find(sector.begin(), sector.end(), 0));
    size_t variant2 = text.find("ASIMON_2");
    ASSERT_NE(std::string::npos, variant2);
    size_t data = text.find("data=\"0x", variant2);
    ASSERT_NE(std::string::npos, data);
    std::vector<unsigned char> code;
    // The searched text data="0x has 8 characters, so the digits start at data + 8, and 64 of them
    // give 32 bytes.
    for (size_t i = data + 8; i < data + 8 + 64; i += 2)
        code.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));

    ASSERT_EQ(NURVO_OK, m_Flash->ExclusiveAccess(KY_EXCL_ACCESS_ACQUIRE));
    ASSERT_EQ(NURVO_OK, m_Flash->DeviceLock(false));
    // Writing can only clear bits, so the old boot code has to be erased before the new one goes
    // in.
    ASSERT_EQ(NURVO_OK, m_Flash->Erase(0, 0x10000));
    ASSERT_EQ(NURVO_OK, m_Flash->Write(code.data(), 0, static_cast<int>(code.size())));
    ASSERT_EQ(NURVO_OK, m_Flash->DeviceLock(true));
    ASSERT_EQ(NURVO_OK, m_Flash->ExclusiveAccess(KY_EXCL_ACCESS_RELEASE));

    KyPcieDeviceInfo info;
    ASSERT_EQ(NURVO_OK, m_Core->GetDeviceInfo(info));
    // The new boot code is already in the flash, but the running variant changes only with the
    // reboot.
    EXPECT_EQ(1, info.m_FirmwareVariant);
    KyAf reboot;
    ASSERT_EQ(NURVO_OK, reboot.Init(KY_AF_REBOOT, m_Core.get(), -1));
    KyProxyREBOOT* proxy = nullptr;
    ASSERT_EQ(NURVO_OK, reboot.GetProxy(proxy));
    ASSERT_EQ(NURVO_OK, proxy->Reboot(0));
    // The same core is used again after the reboot without being reopened.
    ASSERT_EQ(NURVO_OK, m_Core->GetDeviceInfo(info));
    EXPECT_EQ(2, info.m_FirmwareVariant);
    EXPECT_EQ(3, info.m_FirmwareVersion);
}

} // namespace

namespace {

// Opens nothing in SetUp, because the card description with the faults has to be written before
// the core is opened.
class KyProxyFlashFaultTest : public ProxyFixture
{
};

TEST_F(KyProxyFlashFaultTest, InjectedFlashFaultsReachTheCaller)
{
    // Two sectors (0x20000), with bit 0x01 of address 0x10 stuck at one. The cut comes after two
    // changes: the write and the erase below count, the unlocking does not.
    WriteCards(Card("", "[function AF_SPIMF]\nrole = FPGA_FIRMWARE\nblocks = BC_F\n"
                        "[block BC_F]\ncode = 24\nsize = 0x20000\nstuck = 0x10 0x01\ncut-after = 2\n"));
    std::unique_ptr<KyPcieProxyCORE> core = OpenCore();
    ASSERT_NE(nullptr, core);
    KyAf af;
    ASSERT_EQ(NURVO_OK, af.Init(KY_AF_SPIMF, "FPGA_FIRMWARE", core.get(), -1));
    KyProxySPIMF* flash = nullptr;
    ASSERT_EQ(NURVO_OK, af.GetProxy(flash));
    ASSERT_EQ(NURVO_OK, af.ExclAccess(KY_EXCL_ACCESS_ACQUIRE));
    ASSERT_EQ(NURVO_OK, flash->DeviceLock(false));

    // A stuck bit: the write reports success, only a read-back finds it.
    const unsigned char zero = 0;
    ASSERT_EQ(NURVO_OK, flash->Write(&zero, 0x10, 1));
    // Starts as 0, so the 0x01 expected below can only come from the flash.
    unsigned char back = 0;
    int read = 0;
    ASSERT_EQ(NURVO_OK, flash->Read(&back, 0x10, 1, read));
    EXPECT_EQ(0x01, back);
    // The third change is cut, and every later one fails.
    EXPECT_EQ(NURVO_OK, flash->Erase(0x10000, 0x10000));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, flash->Write(&zero, 0x20, 1));
    EXPECT_EQ(NURVO_E_DEV_DRIVER, flash->Erase(0, 0x10000));
    EXPECT_EQ(NURVO_OK, af.ExclAccess(KY_EXCL_ACCESS_RELEASE));
}

} // namespace
