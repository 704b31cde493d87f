// The service client against the stand-in service serving "ZepRecvPipe".
#include "NetDevice/ZepListEnum.h"
#include "NetDevice/ZepSvcClient.h"

#include "PipeFixtures.h"
#include "Events/KyEvents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

const char* const kDevices = R"(
[card]
name = zepA
family = zep
type-number = 2160
serial = 3100000017
firmware-version = 12
firmware-variant = 1
ip = 127.0.0.23
mac = 00:14:f4:a1:b2:c3
op-mode = 2
property = MAX_BITRATE 72000000
property = BOARD_LABEL Studio A

[port 1]
caps = INPUT ASI DEMOD
property = MAX_BITRATE 1000

[port 2]
caps = OUTPUT ASI

[card]
name = zepB
family = zep
type-number = 2162
serial = 3100000018
ip = 127.0.0.24
mac = 00:14:f4:a1:b2:c4

[port 1]
caps = INPUT

[card]
name = zepC
family = zep
type-number = 2164
serial = 3100000019
ip = 127.0.0.25
mac = 00:14:f4:a1:b2:c5

[port 1]
caps = OUTPUT
)";

// The serials are above 2147483647, the largest signed 32-bit value, so they are carried as 64-bit
// integers.
constexpr int64_t kSerialA = 3100000017LL;
// Must stay equal to the ip of the first card, since Attach refuses an address that does not
// belong to the serial.
const unsigned char kIpA[4] = {127, 0, 0, 23};

// Keeps a private pipe directory, the description file in it and the service process, all made
// anew for each test.
class ZepServiceTest : public ::testing::Test
{
protected:
    // The service is not started here, so a test can still replace the description or choose
    // options. The temporary stream closes at the end of its statement, which leaves the file
    // complete on disk.
    void SetUp() override
    {
        m_pDir.reset(new TempPipeDir());
        m_Description = m_pDir->Base() + "/devices.ini";
        std::ofstream(m_Description) << kDevices;
        m_pService.reset(new ServiceStandIn(*m_pDir));
    }
    // The service goes before the directory it was built on. Tests may have stopped or killed the
    // process already, so Stop also runs on one that has ended.
    void TearDown() override
    {
        m_pService->Stop();
        m_pService.reset();
        m_pDir.reset();
    }

    // Replaces the whole description. Call it before Start, which hands the file to the process.
    void Describe(const char* text) { std::ofstream(m_Description) << text; }

    ::testing::AssertionResult Start(std::vector<std::string> options = {})
    {
        // The description comes first and the test's own options follow it.
        options.insert(options.begin(), {"--network-devices", m_Description});
        return m_pService->Start(options);
    }

    // The commands the stand-in received on the request pipe.
    std::vector<std::string> Commands() const
    {
        // Commands are numbers kept as text: InitClient sends "0", the integer PropertyGet "1",
        // VpdClearCache "8" and ForceDiscovery "11".
        std::vector<std::string> commands;
        for (const TranscriptEntry& entry : m_pService->Transcript())
        {
            if (entry.m_Pipe == "ZepRecvPipe")
                commands.push_back(entry.m_Cmd);
        }
        return commands;
    }

    // Declared before the service, so that it is also destroyed after it.
    std::unique_ptr<TempPipeDir> m_pDir;
    std::string m_Description;
    std::unique_ptr<ServiceStandIn> m_pService;
};

TEST_F(ZepServiceTest, ServiceVersions)
{
    struct Case
    {
        const char* Version;
        NURVO_RESULT Expected;
    };
    const Case cases[] = {
        {"3.2.0.0", NURVO_OK},
        {"4.0.0.0", NURVO_OK},
        {"3.1.9.0", NURVO_E_SERVICE_INCOMP},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(Start({"--zep-version", c.Version}));
        ZepSvcClient client;
        EXPECT_EQ(c.Expected, client.InitClient()) << c.Version;
        EXPECT_EQ(c.Expected == NURVO_OK, client.CommandIfInitialized()) << c.Version;
        if (c.Expected != NURVO_OK)
        {
            // Commands refuse without sending.
            const size_t before = Commands().size();
            // After a refused version the client counts as not initialized. The transcript still
            // ends with the "0" of InitClient, so the discovery was not sent.
            EXPECT_EQ(NURVO_E_NOT_INITIALIZED, client.ForceDiscovery());
            EXPECT_EQ(before, Commands().size());
            EXPECT_EQ("0", Commands().back());
        }
        // Each case gets a new process with its own version, so the client is closed and the
        // process stopped before the next Start.
        client.CloseClient();
        m_pService->Stop();
    }
}

TEST_F(ZepServiceTest, IntegerAndTextProperties)
{
    ASSERT_TRUE(Start());
    ZepSvcClient client;
    ASSERT_EQ(NURVO_OK, client.InitClient());
    struct Case
    {
        const char* Name;
        int TypeNumber, Port;
        NURVO_RESULT Expected;
        uint64_t Value;
    };
    // Ports count from 0 here, so port 0 is the section [port 1] of the description. A capability
    // the port lacks is reported as not found instead of as a value of 0. A port's own property
    // hides the card's property of the same name, and a port without one falls back to the card's.
    const Case cases[] = {
        {"PORT_COUNT", 2160, 0, NURVO_OK, 2},
        {"CAP_DEMOD", 2160, 0, NURVO_OK, 1},
        {"CAP_DEMOD", 2160, 1, NURVO_E_NOT_FOUND, 0},
        {"MAX_BITRATE", 2160, 0, NURVO_OK, 1000},       // the port's own
        {"MAX_BITRATE", 2160, 1, NURVO_OK, 72000000},   // the card's
        {"PORT_COUNT", 9999, 0, NURVO_E_NOT_FOUND, 0},
    };
    for (const Case& c : cases)
    {
        // 77 has to be overwritten in each case: a lookup that fails sets the value to 0.
        uint64_t value = 77;
        _KyPropertyValueType type = PROPERTY_VALUE_TYPE_BOOL;
        int scope = -1;
        EXPECT_EQ(c.Expected, client.PropertyGet(c.Name, c.TypeNumber, 12, -1, c.Port, value,
                                                 type, scope))
            << c.Name << " port " << c.Port;
        EXPECT_EQ(c.Value, value) << c.Name;
    }

    char text[96];
    int length = sizeof(text);
    int scope = -1;
    EXPECT_EQ(NURVO_OK, client.PropertyGet(2160, -1, 12, "BOARD_LABEL", 0, text, length, scope));
    // The length counts the eight characters of the text without its terminator.
    EXPECT_EQ(8, length);
    EXPECT_STREQ("Studio A", text);
    EXPECT_EQ(0, scope);
    // Capacity 8 leaves no room for the terminator.
    length = 8;
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL,
              client.PropertyGet(2160, -1, 12, "BOARD_LABEL", 0, text, length, scope));
    EXPECT_EQ(8, length);
    // An error of the service leaves the length 0.
    length = sizeof(text);
    EXPECT_EQ(NURVO_E_NOT_FOUND, client.PropertyGet(2160, -1, 12, "NOPE", 0, text, length, scope));
    EXPECT_EQ(0, length);
}

TEST_F(ZepServiceTest, PropertyNamesUpTo49Characters)
{
    ASSERT_TRUE(Start());
    ZepSvcClient client;
    ASSERT_EQ(NURVO_OK, client.InitClient());
    uint64_t value = 0;
    _KyPropertyValueType type = PROPERTY_VALUE_TYPE_BOOL;
    int scope = 0;
    // 49 characters is the longest name that is sent. The service answers that it does not know
    // the property, which shows that the request reached it.
    const std::string longest(49, 'N');
    EXPECT_EQ(NURVO_E_NOT_FOUND, client.PropertyGet(longest.c_str(), 2160, 0, 0, 0, value, type,
                                                    scope));
    // Waits for two entries, the one of InitClient and the one of the property request.
    const std::vector<TranscriptEntry> sent = m_pService->WaitTranscript(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("1", sent[1].m_Cmd);
    EXPECT_EQ(72, sent[1].m_Length);
    ASSERT_EQ(1u, sent[1].m_Fields.size());
    // The name arrives as wide characters and uncut.
    EXPECT_EQ(std::wstring(49, L'N'), sent[1].m_Fields[0]);

    const std::string tooLong(50, 'N');
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL,
              client.PropertyGet(tooLong.c_str(), 2160, 0, 0, 0, value, type, scope));
    char text[8];
    int length = sizeof(text);
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL,
              client.PropertyGet(2160, 0, 0, tooLong.c_str(), 0, text, length, scope));
    EXPECT_EQ(NURVO_OK, client.ForceDiscovery());   // a marker after the refused two
    // The marker directly follows the "1" of the longest name, so neither of the 50-character
    // names was sent.
    EXPECT_EQ(std::vector<std::string>({"0", "1", "11"}), Commands());
}

TEST_F(ZepServiceTest, AttachAndExclusiveAccessAcrossClients)
{
    ASSERT_TRUE(Start());
    ZepSvcClient first;
    ZepSvcClient second;
    ASSERT_EQ(NURVO_OK, first.InitClient());
    ASSERT_EQ(NURVO_OK, second.InitClient());

    uint32_t channelId = 0;
    uint32_t handle = 0;
    ASSERT_EQ(NURVO_OK, first.Attach(kIpA, kSerialA, 1, channelId, handle));
    // The channel id counts from 1 while the port argument counts from 0, so port 1 gives channel
    // 2.
    EXPECT_EQ(2u, channelId);
    EXPECT_NE(0u, handle);
    // An address that is not in the description; the correct serial alone is not enough to attach.
    const unsigned char wrongIp[4] = {127, 0, 0, 99};
    uint32_t otherId = 0;
    uint32_t otherHandle = 0;
    EXPECT_EQ(NURVO_E_NOT_FOUND, second.Attach(wrongIp, kSerialA, 1, otherId, otherHandle));
    // The card has two ports, so only 0 and 1 are valid.
    EXPECT_EQ(NURVO_E_INVALID_PORT, second.Attach(kIpA, kSerialA, 5, otherId, otherHandle));

    // 1 takes, 2 releases, 3 asks.
    EXPECT_EQ(NURVO_OK, first.ExclusiveAccess(kSerialA, 1, 1, handle));
    // Taking and asking both report that the port is in use while another client holds it.
    EXPECT_EQ(NURVO_E_IN_USE, second.ExclusiveAccess(kSerialA, 1, 1, 0));
    EXPECT_EQ(NURVO_E_IN_USE, second.ExclusiveAccess(kSerialA, 1, 3, 0));
    EXPECT_EQ(NURVO_OK, second.ExclusiveAccess(kSerialA, 0, 1, 0));    // another port
    EXPECT_EQ(NURVO_OK, first.ExclusiveAccess(kSerialA, 1, 2, handle));
    // The release above makes the port free for the second client, which now holds it until it
    // closes.
    EXPECT_EQ(NURVO_OK, second.ExclusiveAccess(kSerialA, 1, 1, 0));

    // An unknown command goes nowhere.
    const size_t before = Commands().size();
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, first.ExclusiveAccess(kSerialA, 1, 4, handle));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, first.ExclusiveAccess(kSerialA, 1, 0, handle));
    EXPECT_EQ(before, Commands().size());

    // A handle counts only for the client that attached: the second client cannot detach with the
    // first one's, and the first can do so only once.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, second.Detach(kSerialA, 1, handle));
    EXPECT_EQ(NURVO_OK, first.Detach(kSerialA, 1, handle));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, first.Detach(kSerialA, 1, handle));

    // A client's goodbye releases what it held.
    const size_t sent = m_pService->Transcript().size();
    second.CloseClient();
    // The two clients use connections of their own, so the test waits until the goodbye is in the
    // transcript. Without this the next request could overtake it and still find the port in use.
    m_pService->WaitTranscript(sent + 1);
    EXPECT_EQ(NURVO_OK, first.ExclusiveAccess(kSerialA, 1, 1, 0));
}

TEST_F(ZepServiceTest, VpdCache)
{
    ASSERT_TRUE(Start());
    ZepSvcClient client;
    ASSERT_EQ(NURVO_OK, client.InitClient());

    // 256 bytes is the largest item. Since 7 is odd, i * 7 taken modulo 256 gives 256 different
    // bytes, so a shifted or shortened copy is noticed.
    std::vector<unsigned char> full(256);
    for (size_t i = 0; i < full.size(); i++)
        full[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(NURVO_OK, client.VpdUpdateCache(kSerialA, 0, true, "VB", full.data(), 256));
    const unsigned char twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(NURVO_OK, client.VpdUpdateCache(kSerialA, 1, true, "PN", twelve, 12));
    // With false and no data the cache records that the device lacks this item; reading it below
    // gives not found.
    ASSERT_EQ(NURVO_OK, client.VpdUpdateCache(kSerialA, 1, false, "XX", nullptr, 0));

    std::vector<unsigned char> buffer(256, 0);
    int length = 0;     // 0: a buffer of 256 bytes
    ASSERT_EQ(NURVO_OK, client.VpdReadItem(kSerialA, 0, "VB", buffer.data(), length));
    EXPECT_EQ(256, length);
    EXPECT_EQ(full, buffer);

    length = 10;
    // An item of 12 bytes does not fit 10, and the length keeps the caller's capacity instead of
    // the size needed.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, client.VpdReadItem(kSerialA, 1, "PN", buffer.data(), length));
    EXPECT_EQ(10, length);
    // Exactly 12 is enough, because items are plain bytes without a terminator.
    length = 12;
    ASSERT_EQ(NURVO_OK, client.VpdReadItem(kSerialA, 1, "PN", buffer.data(), length));
    EXPECT_EQ(0, memcmp(twelve, buffer.data(), 12));

    // An item the device does not hold, and a cleared cache.
    length = 100;
    EXPECT_EQ(NURVO_E_NOT_FOUND, client.VpdReadItem(kSerialA, 1, "XX", buffer.data(), length));
    EXPECT_EQ(0, length);
    ASSERT_EQ(NURVO_OK, client.VpdClearCache(kSerialA));
    length = 0;
    // The item that was read a moment ago is gone once the cache of its serial is cleared.
    EXPECT_EQ(NURVO_E_NOT_FOUND, client.VpdReadItem(kSerialA, 1, "PN", buffer.data(), length));

    // Refused before sending.
    const size_t before = Commands().size();
    // A keyword of 16 characters is too long for reading and for updating. A data length of 257 or
    // -1 gets the same result, and the unchanged command count shows that none of the four was
    // sent.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL,
              client.VpdReadItem(kSerialA, 0, "KEYWORDOF16CHARS", buffer.data(), length));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL,
              client.VpdUpdateCache(kSerialA, 0, true, "KEYWORDOF16CHARS", twelve, 12));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, client.VpdUpdateCache(kSerialA, 0, true, "VB", full.data(), 257));
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, client.VpdUpdateCache(kSerialA, 0, true, "VB", full.data(), -1));
    EXPECT_EQ(before, Commands().size());
}

TEST_F(ZepServiceTest, RepliesOfTheWrongSize)
{
    ASSERT_TRUE(Start({"--zep-hook", "long-replies"}));
    ZepSvcClient client;
    // The handshake still succeeds with this hook; the requests after it fail.
    ASSERT_EQ(NURVO_OK, client.InitClient());
    EXPECT_EQ(NURVO_E_INTERNAL, client.ForceDiscovery());
    uint32_t channelId = 5;
    uint32_t handle = 6;
    EXPECT_EQ(NURVO_E_INTERNAL, client.Attach(kIpA, kSerialA, 0, channelId, handle));
    // A reply of the wrong size is refused before its fields are used, so the id keeps the 5 set
    // above.
    EXPECT_EQ(5u, channelId);
    char mutexKey[100];
    char memKey[100];
    EXPECT_EQ(NURVO_E_INTERNAL, client.GetDeviceListKeys(mutexKey, memKey));
}

TEST_F(ZepServiceTest, ASilentServiceTimesOutAndTheNextRequestIsAnswered)
{
    ASSERT_TRUE(Start({"--zep-delay", "11:1500"}));
    ZepSvcClient client;
    // The timeout of 200 is far below the delay of 1500 put on command 11, the discovery.
    client.SetReplyTimeout(200);
    ASSERT_EQ(NURVO_OK, client.InitClient());
    EXPECT_EQ(NURVO_E_TIMEOUT, client.ForceDiscovery());
    // A fresh connection: the late reply does not answer this request.
    char mutexKey[100];
    char memKey[100];
    EXPECT_EQ(NURVO_OK, client.GetDeviceListKeys(mutexKey, memKey));
    // Both keys must hold text; an empty key would mean that the late discovery reply was taken
    // for this one.
    EXPECT_NE('\0', mutexKey[0]);
    EXPECT_NE('\0', memKey[0]);
}

TEST_F(ZepServiceTest, TheListsObjectsAndKeyFilesGoWithTheStandInHoweverItEnds)
{
    // Each case pairs the options for Start with the action that ends the process.
    struct Case
    {
        const char* m_Name;
        std::vector<std::string> m_Options;
        std::function<void(ZepSvcClient&)> m_End;
    };
    const Case cases[] = {
        {"SIGTERM", {}, [this](ZepSvcClient&) { m_pService->Stop(); }},
        {"SIGKILL", {}, [this](ZepSvcClient&) { m_pService->Kill(); }},
        {"_exit on a command", {"--exit-on", "ZepRecvPipe:8"},
         [this](ZepSvcClient& client) {
             // Command 8 only triggers the exit here, so its result does not matter.
             client.VpdClearCache(kSerialA);
             m_pService->WaitExit();
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        ASSERT_TRUE(Start(c.m_Options));
        // The object names contain the process id, so they can be built only after Start.
        const std::string name = "NurvoZepList_" + std::to_string(m_pService->Pid());
        // On Linux a named semaphore appears in /dev/shm with the prefix "sem.", and the other
        // file has the plain name.
        const std::vector<std::string> files = {"/dev/shm/sem." + name + "_Lock", "/dev/shm/" + name};
        ZepSvcClient client;
        ASSERT_EQ(NURVO_OK, client.InitClient());
        char mutexKey[100];
        char memKey[100];
        ASSERT_EQ(NURVO_OK, client.GetDeviceListKeys(mutexKey, memKey));
        // The service sends the keys as decimal text.
        const key_t semKey = static_cast<key_t>(std::atol(mutexKey));
        const key_t shmKey = static_cast<key_t>(std::atol(memKey));
        for (const std::string& file : files)
            EXPECT_EQ(0, access(file.c_str(), F_OK)) << file;
        // Without IPC_CREAT these calls only look a key up: an id of 0 or more means the object
        // exists, and a negative result means it does not.
        EXPECT_LE(0, semget(semKey, 0, 0));
        EXPECT_LE(0, shmget(shmKey, 0, 0));

        c.m_End(client);
        client.CloseClient();
        // The removal follows the end of the process (at most a few seconds).
        bool gone = false;
        // 500 rounds of 10 ms allow about five seconds. All four objects have to be missing in the
        // same round.
        for (int i = 0; i < 500 && !gone; ++i)
        {
            gone = semget(semKey, 0, 0) < 0 && shmget(shmKey, 0, 0) < 0 && access(files[0].c_str(), F_OK) != 0
                && access(files[1].c_str(), F_OK) != 0;
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone);
    }
}

TEST_F(ZepServiceTest, ABrokenPipeIsReconnected)
{
    ASSERT_TRUE(Start({"--exit-on", "ZepRecvPipe:8"}));
    ZepSvcClient client;
    ASSERT_EQ(NURVO_OK, client.InitClient());
    // The process exits on this command instead of answering, so the client finds its pipe broken.
    EXPECT_EQ(NURVO_E_INTERNAL, client.VpdClearCache(kSerialA));
    m_pService->WaitExit();
    // The service comes back; the next request reaches it.
    ASSERT_TRUE(Start());
    EXPECT_EQ(NURVO_E_INTERNAL, client.ForceDiscovery());   // the reconnect came too early
    // The same client object recovers without another InitClient, but only on the second call
    // after the service is back.
    EXPECT_EQ(NURVO_OK, client.ForceDiscovery());
}

TEST_F(ZepServiceTest, ListChangesAreEvents)
{
    ASSERT_TRUE(Start());
    ZepSvcClient client;
    ASSERT_EQ(NURVO_OK, client.InitClient());
    // Registering has to come before the discovery, or its event could be missed.
    ASSERT_EQ(NURVO_OK, client.RegisterCallback(1));
    ZepSvcClient other;
    ASSERT_EQ(NURVO_OK, other.InitClient());
    // The discovery of another client changes the list, so the event does not depend on who asked
    // for it.
    ASSERT_EQ(NURVO_OK, other.ForceDiscovery());
    int event = 0;
    KyEventArgs args = {};
    ASSERT_EQ(NURVO_OK, client.EventGetWait(event, args));
    EXPECT_EQ(1, event);
    // The event carries the serial of the first card in the description.
    EXPECT_EQ(kSerialA, args.m_Serial);
    EXPECT_EQ(NURVO_OK, client.RegisterCallback(0));
}

TEST_F(ZepServiceTest, ForceDiscoveryRefused)
{
    ASSERT_TRUE(Start({"--zep-hook", "refuse-discovery"}));
    ZepSvcClient client;
    ASSERT_EQ(NURVO_OK, client.InitClient());
    // The service's refusal reaches the caller as it is, unlike the internal error for a broken or
    // malformed answer.
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, client.ForceDiscovery());
}

using NurvoService::ZepListEntry;
using NurvoService::ZepListEnum;

// Takes the entry's raw memory, so that the comparison also covers field offsets, padding and byte
// order.
std::vector<unsigned char> EntryBytes(const ZepListEntry& entry)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&entry);
    return std::vector<unsigned char>(bytes, bytes + sizeof(entry));
}

// An entry as the service lays it out, little-endian.
std::vector<unsigned char> Expected(int64_t serial, uint32_t type, uint32_t version,
                                    uint32_t variant, std::vector<unsigned char> ip,
                                    std::vector<unsigned char> mac, uint32_t mode)
{
    // Layout of the 40 bytes: serial at 0, type at 8, version at 12, variant at 16, ip at 20, mac
    // at 24, mode at 32 and a last word at 36. Bytes 30 and 31 stay zero behind the six bytes of
    // the mac.
    std::vector<unsigned char> entry(40, 0);
    // Lowest byte first: 3100000017 is 0xB8C63F11 and is stored as 11 3F C6 B8, followed by four
    // zero bytes.
    for (int i = 0; i < 8; i++)
        entry[static_cast<size_t>(i)] = static_cast<unsigned char>(static_cast<uint64_t>(serial) >> (8 * i));
    const uint32_t words[3] = {type, version, variant};
    for (size_t w = 0; w < 3; w++)
        for (size_t i = 0; i < 4; i++)
            entry[8 + 4 * w + i] = static_cast<unsigned char>(words[w] >> (8 * i));
    // Address bytes keep the order in which they are written and are not swapped like the numbers.
    // The vectors must hold four and six bytes, or they would run into the next field.
    std::copy(ip.begin(), ip.end(), entry.begin() + 20);
    std::copy(mac.begin(), mac.end(), entry.begin() + 24);
    for (size_t i = 0; i < 4; i++)
    {
        entry[32 + i] = static_cast<unsigned char>(mode >> (8 * i));
        // The last word is 8000 for each device here, stored as 40 1F 00 00, though the
        // description does not mention it.
        entry[36 + i] = static_cast<unsigned char>(8000u >> (8 * i));
    }
    return entry;
}

TEST_F(ZepServiceTest, TheSharedListHoldsThePublishedDevices)
{
    ASSERT_TRUE(Start());
    ZepListEnum list;
    ASSERT_TRUE(list.Init(false));
    // The entries follow the order of the description. The second and third card name no firmware
    // version, variant or mode, and these read as 0.
    const std::vector<std::vector<unsigned char>> expected = {
        Expected(kSerialA, 2160, 12, 1, {127, 0, 0, 23}, {0x00, 0x14, 0xf4, 0xa1, 0xb2, 0xc3}, 2),
        Expected(3100000018LL, 2162, 0, 0, {127, 0, 0, 24}, {0x00, 0x14, 0xf4, 0xa1, 0xb2, 0xc4}, 0),
        Expected(3100000019LL, 2164, 0, 0, {127, 0, 0, 25}, {0x00, 0x14, 0xf4, 0xa1, 0xb2, 0xc5}, 0),
    };
    // The second round shows that Reset goes back to the first entry.
    for (int round = 0; round < 2; round++)
    {
        for (const auto& bytes : expected)
        {
            ZepListEntry entry = {};
            ASSERT_TRUE(list.Next(entry)) << "round " << round;
            EXPECT_EQ(bytes, EntryBytes(entry));
        }
        ZepListEntry entry = {};
        EXPECT_FALSE(list.Next(entry));
        // Past the end Next keeps failing and does not start over by itself.
        EXPECT_FALSE(list.Next(entry));
        list.Reset();
    }
    // Opening again fails and leaves the open list alone.
    EXPECT_FALSE(list.Init(false));
    ZepListEntry entry = {};
    EXPECT_TRUE(list.Next(entry));

    // Lock and Unlock are the service's mutex: another reader waits.
    ASSERT_TRUE(list.Lock());
    EXPECT_TRUE(list.Unlock());
    list.Uninit();
    // After Uninit each call fails cleanly instead of touching the list that was released.
    EXPECT_FALSE(list.Next(entry));
    EXPECT_FALSE(list.Lock());
    EXPECT_FALSE(list.Unlock());
    list.Uninit();      // harmless twice
}

TEST_F(ZepServiceTest, TheChangeCounterComparesSigned)
{
    ASSERT_TRUE(Start());
    ZepListEnum list;
    ASSERT_TRUE(list.Init(false));
    // The stand-in starts the counter at 1.
    EXPECT_FALSE(list.Changed(1));
    EXPECT_FALSE(list.Changed(LLONG_MAX));
    EXPECT_TRUE(list.Changed(0));
    // An unsigned comparison would take -1 for the largest number and report no change.
    EXPECT_TRUE(list.Changed(-1));
    EXPECT_TRUE(list.Changed(LLONG_MIN));
    ZepSvcClient client;
    ASSERT_EQ(NURVO_OK, client.InitClient());
    ASSERT_EQ(NURVO_OK, client.ForceDiscovery());
    // The discovery raised the counter from 1 to 2, so 1 is now old and 2 is current.
    EXPECT_TRUE(list.Changed(1));
    EXPECT_FALSE(list.Changed(2));
}

TEST_F(ZepServiceTest, ForcedDiscoveryIsAnsweredBeforeTheListIsRead)
{
    ASSERT_TRUE(Start());
    ZepListEnum list;
    ASSERT_TRUE(list.Init(true));
    // The discovery, "11", stands ahead of the last request, so the list opened afterwards already
    // has the raised counter checked next.
    EXPECT_EQ(std::vector<std::string>({"0", "11", "2"}), Commands());
    EXPECT_TRUE(list.Changed(1));
}

TEST_F(ZepServiceTest, AnEmptyList)
{
    Describe("");
    ASSERT_TRUE(Start());
    ZepListEnum list;
    // A list without devices is still a list: it opens, and only Next fails.
    ASSERT_TRUE(list.Init(false));
    ZepListEntry entry = {};
    EXPECT_FALSE(list.Next(entry));
}

TEST_F(ZepServiceTest, ListsThatCannotBeOpened)
{
    // A list of another version, no list at all, and a service too old for the client.
    const std::vector<std::vector<std::string>> cases = {
        {"--zep-hook", "list-version-2"},
        {"--zep-hook", "no-list"},
        {"--zep-version", "3.1.0.0"},
    };
    for (const auto& options : cases)
    {
        ASSERT_TRUE(Start(options));
        ZepListEnum list;
        EXPECT_FALSE(list.Init(false)) << options[1];
        ZepListEntry entry = {};
        EXPECT_FALSE(list.Next(entry)) << options[1];
        // On an open list -1 is older than the counter and would give true, so false here shows
        // that no list is open.
        EXPECT_FALSE(list.Changed(-1)) << options[1];
        EXPECT_FALSE(list.Lock()) << options[1];
        m_pService->Stop();
    }
    ASSERT_TRUE(Start({"--zep-hook", "refuse-discovery"}));
    ZepListEnum list;
    // Only the forced open needs the discovery and fails with it. The same object can then open
    // the list without forcing.
    EXPECT_FALSE(list.Init(true));
    EXPECT_TRUE(list.Init(false));
}

TEST_F(ZepServiceTest, NoServiceNoList)
{
    // Start is not called, so there is no process to answer either way of opening.
    ZepListEnum list;
    EXPECT_FALSE(list.Init(false));
    EXPECT_FALSE(list.Init(true));
}

} // namespace
