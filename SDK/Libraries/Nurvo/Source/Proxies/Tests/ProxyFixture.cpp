/*
 * Puts a request tap between the proxy tests and the emulated driver. Tap installs a callback that
 * copies each request into a list guarded by a mutex, then lets an optional answer supply the
 * ioctl result and reply before the emulated driver gets its turn. Seen returns a copy of that
 * list, and ReplyTo and FailWith build answers bound to one request code. The callback points back
 * at the fixture, so TearDown removes it.
 */
#include "ProxyFixture.h"

void ProxyFixture::SetUp()
{
    EmulationFixture::SetUp();
}

void ProxyFixture::TearDown()
{
    EmuControl::SetRequestTap(nullptr);
    EmulationFixture::TearDown();
}

std::unique_ptr<KyPcieProxyCORE> ProxyFixture::OpenCore(int index)
{
    std::unique_ptr<KyPcieProxyCORE> core(new KyPcieProxyCORE);
    NURVO_RESULT result = core->Open(index, true);
    EXPECT_EQ(NURVO_OK, result) << "/dev/KyPcie" << index;
    // EXPECT_EQ records the failure but lets the test run on, so callers can receive null.
    if (result != NURVO_OK)
        return nullptr;
    return core;
}

void ProxyFixture::Tap(Answer answer)
{
    EmuControl::SetRequestTap([this, answer](const EmuControl::Request& raw, int& result) {
        SeenRequest seen;
        seen.m_Code = static_cast<unsigned>(raw.m_Code);
        // Bits 8 to 15 of the code select the layout: a code ending in 0xCD05 is framed, one
        // ending in 0xCE05 is not.
        seen.m_Framed = ((raw.m_Code >> 8) & 0xFF) == 0xCD;
        const uint8_t* buffer = static_cast<const uint8_t*>(raw.m_pArgument);
        // Unframed requests carry no size, so just the four words that Uuid to Qualifier read are
        // copied.
        size_t size = 16;
        if (seen.m_Framed)
        {
            std::memcpy(&seen.m_InSize, buffer, 4);
            std::memcpy(&seen.m_OutSize, buffer + 4, 4);
            // Skipping the two size words puts the common header at offset 0 in both layouts.
            buffer += 8;
            size = seen.m_InSize;
        }
        seen.m_Request.assign(buffer, buffer + size);
        {
            // The lock ends before the answer runs, so an answer may itself call Seen or ClearSeen
            // without deadlock.
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Seen.push_back(seen);
        }
        std::vector<uint8_t> reply;
        if (!answer || !answer(seen, result, reply))
            return false;
        if (!reply.empty())
            std::memcpy(raw.m_pArgument, reply.data(), reply.size());
        return true;
    });
}

std::vector<SeenRequest> ProxyFixture::Seen()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Seen;
}

void ProxyFixture::ClearSeen()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Seen.clear();
}

std::string ProxyFixture::Card(const std::string& cardKeys, const std::string& sections)
{
    // The extra keys come before the first port section, otherwise they would belong to a port
    // instead of the card.
    return "[card]\nname = test\nfamily = kypcie\ntype-number = 2180\nserial = 77\n" + cardKeys + "\n" +
           "[port 1]\ncaps = INPUT ASI\n[port 2]\ncaps = OUTPUT ASI\n" + sections;
}

ProxyFixture::Answer ReplyTo(unsigned code, std::vector<uint8_t> reply)
{
    return [code, reply](const SeenRequest& request, int& result, std::vector<uint8_t>& out) {
        if (request.m_Code != code)
            return false;
        result = 0;
        out = reply;
        return true;
    };
}

ProxyFixture::Answer FailWith(unsigned code, int failure)
{
    return [code, failure](const SeenRequest& request, int& result, std::vector<uint8_t>&) {
        if (request.m_Code != code)
            return false;
        result = failure;
        return true;
    };
}

std::vector<uint8_t> Words(std::initializer_list<int32_t> words)
{
    std::vector<uint8_t> bytes(4 * words.size());
    size_t offset = 0;
    for (int32_t word : words)
    {
        std::memcpy(&bytes[offset], &word, 4);
        offset += 4;
    }
    return bytes;
}
